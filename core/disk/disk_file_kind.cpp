#include "core/disk/disk_file_kind.h"

#include <cctype>
#include <cstring>

#include "core/disk/disk_image.h"

namespace k7m {

std::string diskFileExtension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || name.find_first_of("/\\", dot) != std::string::npos) return {};
  std::string extension = name.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

DiskFileKind identifyDiskFile(const uint8_t* data, size_t size, const std::string& name) {
  if (data == nullptr || size == 0) return DiskFileKind::Unknown;
  static constexpr uint8_t WOZ_SIGNATURE[4] = {0xFF, 0x0A, 0x0D, 0x0A};
  if (size >= 8 && (std::memcmp(data, "WOZ1", 4) == 0 || std::memcmp(data, "WOZ2", 4) == 0) &&
      std::memcmp(data + 4, WOZ_SIGNATURE, 4) == 0) {
    return DiskFileKind::Woz;
  }
  if (size >= 4 && std::memcmp(data, "2IMG", 4) == 0) return DiskFileKind::TwoImg;
  if (size == DiskImage::SECTOR_IMAGE_SIZE) return DiskFileKind::SectorImage;
  const std::string extension = diskFileExtension(name);
  if (extension == ".woz") return DiskFileKind::Woz;
  if (extension == ".dsk" || extension == ".do" || extension == ".po") return DiskFileKind::SectorImage;
  if (extension == ".2mg" || extension == ".2img") return DiskFileKind::TwoImg;
  return DiskFileKind::Unknown;
}

}  // namespace k7m
