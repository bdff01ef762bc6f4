#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace k7m {

// What a disk file holds.
enum class DiskFileKind {
  Unknown,
  Woz,          // WOZ 1, 2 or 2.1
  SectorImage,  // 143,360 bytes of 5.25-inch sectors (".dsk", ".do", ".po")
  TwoImg,       // a 2IMG container
};

// The extension at the very end of a file name, lower-cased and with its
// dot (".woz"); empty when the last part of the name has none.
std::string diskFileExtension(const std::string& name);

// Judged by the content first (the WOZ and 2IMG signatures, the size of a
// sector image) and only then by the extension at the end of the name, so
// that "My.Woz.Games.dsk" is a sector image and a WOZ file keeps being one
// under any name.
DiskFileKind identifyDiskFile(const uint8_t* data, size_t size, const std::string& name);
// The same from the start of a file of `fileSize` bytes; the first 64 bytes
// hold every signature looked at.
DiskFileKind identifyDiskFile(const uint8_t* head, size_t headSize, uint64_t fileSize, const std::string& name);
// How much of the start of a file the judgements here read.
inline constexpr size_t DISK_FILE_HEAD_SIZE = 64;

// Whether the start of a 2IMG file (its 64-byte header) says only what a
// 2IMG header can: an image format of DOS order, ProDOS order or nibbles,
// and a header that ends before its data begins.
bool twoImgHeaderSound(const uint8_t* head, size_t headSize);
// The header's write-protect flag (bit 31 of its flags); false for a file
// that is no 2IMG.
bool twoImgLocked(const uint8_t* head, size_t headSize);
// The length of a 2IMG's data: the header's, or, for a ProDOS-order image
// whose header gives none (some tools write 0), its count of 512-byte blocks.
uint64_t twoImgDataLength(const uint8_t* head, size_t headSize);

// Where a 2IMG holds a 5.25-inch disk: 143,360 bytes of sectors in DOS or
// ProDOS order, whole inside the file.
struct TwoImgSectors {
  size_t offset = 0;
  bool prodosOrder = false;
  bool locked = false;
};
// The sectors of a 2IMG file of `fileSize` bytes, from its first
// DISK_FILE_HEAD_SIZE bytes (or all of a shorter file); none for any other
// file or a 2IMG of another size or of nibbles.
std::optional<TwoImgSectors> twoImgSectors(const uint8_t* head, size_t headSize, uint64_t fileSize);

// The kinds of drive a disk file goes to.
enum class DriveKind { None, FiveInch, ThreeAndAHalfInch, SmartPort };

// Which kind of drive a file is offered to, from the start of the file (at
// least DISK_FILE_HEAD_SIZE bytes, or the whole file when shorter), its size
// and its name; the drive itself then takes or refuses it. Content first: a
// 3.5-inch disk goes to a 3.5-inch drive where the machine has one, a WOZ to
// a 5.25-inch drive (which tells why a 3.5-inch one cannot go in), a 2IMG of
// a 5.25-inch disk's sectors to a 5.25-inch drive, where DOS 3.3 can read
// it, and any other 2IMG to a SmartPort device, whatever their names; then the extension, as the
// list of disk file types says, with a ".po" larger than a 5.25-inch disk
// going to SmartPort; then a 5.25-inch sector image by its size alone.
DriveKind driveKindFor(const uint8_t* head, size_t headSize, uint64_t fileSize, const std::string& name,
                       bool has35Drives);

// One extension the program opens disk files by, and the kinds of drive
// whose open panels offer it.
struct DiskFileType {
  const char* extension;  // without its dot, lower-cased
  bool fiveInch;
  bool threeAndAHalfInch;
  bool smartPort;
  // Claimed for the program in the desktop's file types; a name many other
  // programs use as well is only offered by the open panels.
  bool claimed;
  // What a file of this name is taken for when its content does not say.
  DiskFileKind kind;
};
std::span<const DiskFileType> diskFileTypes();
// The extensions (without their dots) of the files a kind of drive takes,
// its usual one first: the one a disk saved under a name without one gets.
std::vector<std::string> diskExtensionsFor(DriveKind drive);

}  // namespace k7m
