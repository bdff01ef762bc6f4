/*
 * Reads a ProDOS volume's name, file count and free space from a block image and condenses its
 * bitmap into a row of cells showing how full each stretch is. summariseVolume() checks the header
 * before trusting its fields; on failure `valid` stays false and totalBlocks holds the image's own
 * size. cellForBlock() and cellFirstBlock() convert between blocks and cells and must agree.
 */
#include "app/media/volume_summary.h"

#include <algorithm>

namespace k7m::native {

namespace {

constexpr size_t BLOCK = 512;
constexpr size_t HEADER = 2 * BLOCK + 4;  // the volume directory header of block 2

uint32_t word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

}  // namespace

uint32_t cellForBlock(uint32_t block, uint32_t totalBlocks, int cells) {
  if (totalBlocks == 0 || cells <= 0) return 0;
  return uint32_t(uint64_t(cells) * std::min(block, totalBlocks - 1) / totalBlocks);
}

uint32_t cellFirstBlock(int cell, uint32_t totalBlocks, int cells) {
  if (cells <= 0 || cell <= 0) return 0;
  // Rounds up to be the inverse of cellForBlock(). With 280 blocks in 3 cells, cell 1 starts at
  // block 94: 3 * 94 / 280 is 1, while block 93 still gives 0.
  return uint32_t((uint64_t(totalBlocks) * uint64_t(cell) + uint64_t(cells) - 1) / uint64_t(cells));
}

VolumeSummary summariseVolume(const uint8_t* image, size_t size, int cells) {
  VolumeSummary s;
  const size_t imageBlocks = size / BLOCK;
  s.totalBlocks = uint32_t(std::min<size_t>(imageBlocks, UINT32_MAX));
  if (!image || imageBlocks < 3) return s;

  const uint8_t* h = image + HEADER;
  const int nameLength = h[0] & 0x0F;
  if ((h[0] >> 4) != 0xF || nameLength == 0 || h[31] != 0x27 || h[32] != 0x0D) return s;
  const uint32_t headerBlocks = word(h + 37);
  const uint32_t bitmap = word(h + 35);
  // A truncated image is counted only as far as it reaches.
  const uint32_t n = uint32_t(std::min<size_t>(imageBlocks, headerBlocks));
  if (n == 0 || bitmap == 0) return s;
  const size_t bitmapStart = size_t(bitmap) * BLOCK;
  if (size < bitmapStart + (n + 7) / 8) return s;

  s.valid = true;
  std::string name(size_t(nameLength) + 1, '/');
  for (int i = 0; i < nameLength; ++i) name[size_t(i) + 1] = char(h[1 + i] & 0x7F);
  s.name = std::move(name);
  s.totalBlocks = n;
  s.fileCount = int(word(h + 33));

  const uint8_t* map = image + bitmapStart;
  // A set bit means free, with the lowest block in the highest bit.
  auto isFree = [map](uint32_t b) { return (map[b / 8] & (0x80 >> (b % 8))) != 0; };
  std::vector<uint32_t> total(size_t(std::max(cells, 0)), 0), used(total.size(), 0);
  for (uint32_t b = 0; b < n; ++b) {
    const bool free = isFree(b);
    if (free) ++s.freeBlocks;
    if (cells > 0) {
      const uint32_t c = cellForBlock(b, n, cells);
      ++total[c];
      if (!free) ++used[c];
    }
  }
  if (cells > 0) {
    s.cellUse.assign(size_t(cells), 0.0f);
    for (size_t c = 0; c < s.cellUse.size(); ++c)
      if (total[c]) s.cellUse[c] = float(used[c]) / float(total[c]);
  }
  return s;
}

}  // namespace k7m::native
