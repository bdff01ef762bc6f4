#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace k7m
