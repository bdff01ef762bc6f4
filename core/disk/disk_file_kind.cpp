/*
 * Sorts disk files by their leading bytes, size and name, and picks the drive that should receive
 * them. Signatures are tested first, then sizes, and the extension table settles what is left,
 * except that a SmartPort extension can outrank the size when a drive is chosen. The 2IMG helpers
 * read fixed header fields and check the head's length before they do. Nothing is kept between
 * calls; the one shared piece is a constant table, which also supplies the extension lists.
 */
#include "core/disk/disk_file_kind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "core/disk/disk_image.h"
#include "core/disk/sony_drive.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

// Each length test comes before its memcmp, so a null head with size 0 is never read. A WOZ name
// whose next four bytes differ gives Unknown, leaving the callers to go by size or extension.
DiskFileKind signatureOf(const uint8_t* head, size_t headSize) {
  static constexpr uint8_t WOZ_SIGNATURE[4] = {0xFF, 0x0A, 0x0D, 0x0A};
  if (headSize >= 8 && (std::memcmp(head, "WOZ1", 4) == 0 || std::memcmp(head, "WOZ2", 4) == 0) &&
      std::memcmp(head + 4, WOZ_SIGNATURE, 4) == 0) {
    return DiskFileKind::Woz;
  }
  if (headSize >= 4 && std::memcmp(head, "2IMG", 4) == 0) return DiskFileKind::TwoImg;
  return DiskFileKind::Unknown;
}

// The one list of the extensions disk files go by.
constexpr std::array<DiskFileType, 7> DISK_FILE_TYPES = {{
    {"dsk", true, true, false, true, DiskFileKind::SectorImage},
    {"do", true, false, false, true, DiskFileKind::SectorImage},
    {"po", true, true, true, true, DiskFileKind::SectorImage},
    {"woz", true, true, false, true, DiskFileKind::Woz},
    {"2mg", true, true, true, true, DiskFileKind::TwoImg},
    {"hdv", false, true, true, true, DiskFileKind::Unknown},
    {"img", false, true, false, false, DiskFileKind::Unknown},
}};

// Expects the lower-cased, dotted form diskFileExtension returns. The size test matters: compare
// from position 1 would throw on an empty string.
const DiskFileType* typeOf(const std::string& extension) {
  for (const DiskFileType& type : DISK_FILE_TYPES)
    if (extension.size() > 1 && extension.compare(1, std::string::npos, type.extension) == 0) return &type;
  return nullptr;
}

}  // namespace

// The 2IMG header: its size at 8, the order at 12 (0 DOS, 1 ProDOS, 2
// nibbles), the flags at 16, the data's offset at 24 and its length at 28.
bool twoImgHeaderSound(const uint8_t* head, size_t headSize) {
  if (head == nullptr || headSize < DISK_FILE_HEAD_SIZE || signatureOf(head, headSize) != DiskFileKind::TwoImg)
    return false;
  return loadLE32(head + 12) <= 2 && loadLE16(head + 8) <= loadLE32(head + 24);
}

bool twoImgLocked(const uint8_t* head, size_t headSize) {
  return head != nullptr && headSize >= DISK_FILE_HEAD_SIZE &&
         signatureOf(head, headSize) == DiskFileKind::TwoImg && (loadLE32(head + 16) & 0x80000000u) != 0;
}

uint64_t twoImgDataLength(const uint8_t* head, size_t headSize) {
  if (head == nullptr || headSize < DISK_FILE_HEAD_SIZE) return 0;
  const uint64_t length = loadLE32(head + 28);
  // Only order 1 falls back to the block count: 280 blocks give 280 * 512 = 143,360 bytes.
  // Widening before the multiplication keeps large counts from wrapping at 32 bits. The signature
  // is not checked here.
  if (length != 0 || loadLE32(head + 12) != 1) return length;
  return uint64_t{loadLE32(head + 20)} * 512;
}

std::optional<TwoImgSectors> twoImgSectors(const uint8_t* head, size_t headSize, uint64_t fileSize) {
  if (!twoImgHeaderSound(head, headSize)) return std::nullopt;
  const uint32_t order = loadLE32(head + 12), offset = loadLE32(head + 24), length = loadLE32(head + 28);
  // The sum is taken in 64 bits, so an offset near the 32-bit limit cannot wrap and pass. With
  // data at offset 64 the file must hold at least 143,424 bytes.
  if (order > 1 || length != DiskImage::SECTOR_IMAGE_SIZE || uint64_t{offset} + length > fileSize)
    return std::nullopt;
  return TwoImgSectors{offset, order == 1, twoImgLocked(head, headSize)};
}

std::string diskFileExtension(const std::string& name) {
  // A dot that starts the last part of the name (".dsk") makes no extension.
  const size_t slash = name.find_last_of("/\\");
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.find_last_of('.');
  // Also rejects a dot in a folder name: in "a.b/disk" the dot is at 1 and the last part starts at
  // 4.
  if (dot == std::string::npos || dot <= start) return {};
  std::string extension = name.substr(dot);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

DiskFileKind identifyDiskFile(const uint8_t* data, size_t size, const std::string& name) {
  if (data == nullptr || size == 0) return DiskFileKind::Unknown;
  return identifyDiskFile(data, size, size, name);
}

DiskFileKind identifyDiskFile(const uint8_t* head, size_t headSize, uint64_t fileSize, const std::string& name) {
  if (head == nullptr && headSize != 0) return DiskFileKind::Unknown;
  if (const DiskFileKind signed_ = signatureOf(head, headSize); signed_ != DiskFileKind::Unknown) return signed_;
  // Size outranks the name: an unsigned file of 143,360 bytes called "x.woz" is a sector image.
  if (fileSize == DiskImage::SECTOR_IMAGE_SIZE) return DiskFileKind::SectorImage;
  const DiskFileType* type = typeOf(diskFileExtension(name));
  return type != nullptr ? type->kind : DiskFileKind::Unknown;
}

DriveKind driveKindFor(const uint8_t* head, size_t headSize, uint64_t fileSize, const std::string& name,
                       bool has35Drives) {
  if (head == nullptr && headSize != 0) return DriveKind::None;
  // Must precede the signature switch, which would otherwise send a 2IMG accepted here to another
  // kind of drive.
  if (has35Drives && SonyDrive::isDiskImage(head, headSize, fileSize)) return DriveKind::ThreeAndAHalfInch;
  switch (signatureOf(head, headSize)) {
    case DiskFileKind::Woz:
      return DriveKind::FiveInch;
    case DiskFileKind::TwoImg:
      return twoImgSectors(head, headSize, fileSize) ? DriveKind::FiveInch : DriveKind::SmartPort;
    default:
      break;
  }
  if (const DiskFileType* type = typeOf(diskFileExtension(name)); type != nullptr && type->smartPort) {
    // A container named so without its header: the SmartPort device says so.
    if (!type->fiveInch || fileSize > DiskImage::SECTOR_IMAGE_SIZE || type->kind == DiskFileKind::TwoImg)
      return DriveKind::SmartPort;
  }
  // No signature matched by now, so only size and extension still count.
  switch (identifyDiskFile(head, headSize, fileSize, name)) {
    case DiskFileKind::Woz:
    case DiskFileKind::SectorImage:
      return DriveKind::FiveInch;
    default:
      return DriveKind::None;
  }
}

std::span<const DiskFileType> diskFileTypes() { return DISK_FILE_TYPES; }

std::vector<std::string> diskExtensionsFor(DriveKind drive) {
  // The kind's usual extension leads: a name saved without one gets it.
  const std::string usual = drive == DriveKind::FiveInch            ? "dsk"
                            : drive == DriveKind::ThreeAndAHalfInch ? "po"
                            : drive == DriveKind::SmartPort         ? "hdv"
                                                                    : "";
  std::vector<std::string> out;
  for (const DiskFileType& type : DISK_FILE_TYPES) {
    const bool taken = drive == DriveKind::FiveInch            ? type.fiveInch
                       : drive == DriveKind::ThreeAndAHalfInch ? type.threeAndAHalfInch
                       : drive == DriveKind::SmartPort         ? type.smartPort
                                                               : false;
    if (taken) out.push_back(type.extension);
  }
  // Stable, so the other extensions keep their table order: SmartPort's po, 2mg, hdv becomes hdv,
  // po, 2mg. For DriveKind::None the list is empty.
  std::stable_partition(out.begin(), out.end(), [&usual](const std::string& extension) { return extension == usual; });
  return out;
}

}  // namespace k7m
