#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/disk/disk_image.h"

namespace k7m {

// Turns whatever 5.25-inch image a drive holds into a file in a chosen format.
// A conversion that could not carry everything on the disk fails rather than
// writing a partial copy; WOZ always carries what the drive holds.
class DiskConverter {
 public:
  static DiskSaveFormat nativeFormat(const DiskImage& image);
  static bool canConvert(DiskImage& image, DiskSaveFormat format);
  static bool convert(DiskImage& image, DiskSaveFormat format, std::vector<uint8_t>& out);
  // Exchanges the 256-byte pieces of every whole 4,096-byte track between
  // DOS and ProDOS order (the same permutation both ways).
  static void reorderSectors(const uint8_t* data, size_t size, bool toProDOS, std::vector<uint8_t>& out);
};

}  // namespace k7m
