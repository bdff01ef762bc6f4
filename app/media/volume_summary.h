#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace k7m::native {

// A ProDOS volume as the drive panels show it, read from an image of
// 512-byte blocks in ProDOS order.
struct VolumeSummary {
  bool valid = false;
  std::string name;
  uint32_t totalBlocks = 0;
  uint32_t freeBlocks = 0;
  int fileCount = 0;
  std::vector<float> cellUse;
};

// Reads only the volume directory header and the bitmap; never writes.
VolumeSummary summariseVolume(const uint8_t* image, size_t size, int cells);
uint32_t cellForBlock(uint32_t block, uint32_t totalBlocks, int cells);
uint32_t cellFirstBlock(int cell, uint32_t totalBlocks, int cells);

}  // namespace k7m::native
