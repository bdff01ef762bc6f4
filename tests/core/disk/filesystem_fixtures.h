#pragma once

// Freshly formatted volumes built byte by byte from the published layouts,
// for the DOS 3.3 and ProDOS tests.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fsfixture {

constexpr size_t FLOPPY = 143360;

inline size_t dosOffset(int track, int sector) { return size_t(track) * 4096 + size_t(sector) * 256; }

inline void dosMark(std::vector<uint8_t>& disk, int track, int sector, bool free) {
  uint8_t& byte = disk[dosOffset(17, 0) + 0x38 + 4 * track + (sector >= 8 ? 0 : 1)];
  const uint8_t mask = uint8_t(1u << (sector & 7));
  byte = free ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
}

inline bool dosFree(const std::vector<uint8_t>& disk, int track, int sector) {
  return (disk[dosOffset(17, 0) + 0x38 + 4 * track + (sector >= 8 ? 0 : 1)] >> (sector & 7)) & 1;
}

// An initialised DOS 3.3 disk in DOS order: VTOC at T17 S0, a catalog of
// 15 sectors from T17 S15 down to S1, tracks 0 and 17 in use, the rest free.
inline std::vector<uint8_t> dos33Disk() {
  std::vector<uint8_t> disk(FLOPPY, 0);
  uint8_t* vtoc = &disk[dosOffset(17, 0)];
  vtoc[0x01] = 17;
  vtoc[0x02] = 15;
  vtoc[0x03] = 3;
  vtoc[0x06] = 254;
  vtoc[0x27] = 122;
  vtoc[0x34] = 35;
  vtoc[0x35] = 16;
  vtoc[0x37] = 1;
  for (int t = 1; t < 35; ++t) {
    if (t == 17) continue;
    for (int s = 0; s < 16; ++s) dosMark(disk, t, s, true);
  }
  for (int s = 15; s >= 1; --s) {
    uint8_t* catalog = &disk[dosOffset(17, s)];
    catalog[1] = s > 1 ? 17 : 0;
    catalog[2] = uint8_t(s > 1 ? s - 1 : 0);
  }
  return disk;
}

inline void storeLE16(std::vector<uint8_t>& image, size_t at, int value) {
  image[at] = uint8_t(value & 0xFF);
  image[at + 1] = uint8_t((value >> 8) & 0xFF);
}

inline int loadLE16(const std::vector<uint8_t>& image, size_t at) { return image[at] | (image[at + 1] << 8); }

// A formatted ProDOS volume as a linear image of `blocks` blocks (280 makes
// a 5.25-inch disk in ProDOS order): volume directory in blocks 2-5, the
// bitmap from block 6, every later block free.
inline std::vector<uint8_t> prodosVolume(int blocks, const std::string& name = "TEST") {
  std::vector<uint8_t> image(size_t(blocks) * 512, 0);
  for (int b = 2; b <= 5; ++b) {
    storeLE16(image, size_t(b) * 512, b == 2 ? 0 : b - 1);
    storeLE16(image, size_t(b) * 512 + 2, b == 5 ? 0 : b + 1);
  }
  uint8_t* header = &image[2 * 512 + 4];
  header[0] = uint8_t(0xF0 | name.size());
  std::memcpy(header + 1, name.data(), name.size());
  header[0x1F] = 0x27;
  header[0x20] = 0x0D;
  storeLE16(image, 2 * 512 + 4 + 0x23, 6);
  storeLE16(image, 2 * 512 + 4 + 0x25, blocks);
  const int bitmapBlocks = (blocks + 4095) / 4096;
  for (int b = 6 + bitmapBlocks; b < blocks; ++b) {
    image[6 * 512 + size_t(b) / 8] |= uint8_t(0x80 >> (b % 8));
  }
  return image;
}

inline bool prodosFree(const std::vector<uint8_t>& image, int block) {
  return (image[6 * 512 + size_t(block) / 8] >> (7 - block % 8)) & 1;
}

// Offset of entry `index` (0 = the header) of directory block `block`.
inline size_t entryOffset(int block, int index) { return size_t(block) * 512 + 4 + size_t(index) * 0x27; }

// Writes a directory entry by hand.
inline void putEntry(std::vector<uint8_t>& image, int block, int index, uint8_t storage, const std::string& name,
                     uint8_t type, int key, uint32_t eof, uint8_t access = 0xC3) {
  const size_t at = entryOffset(block, index);
  std::memset(&image[at], 0, 0x27);
  image[at] = uint8_t((storage << 4) | name.size());
  std::memcpy(&image[at + 1], name.data(), name.size());
  image[at + 0x10] = type;
  storeLE16(image, at + 0x11, key);
  image[at + 0x15] = uint8_t(eof & 0xFF);
  image[at + 0x16] = uint8_t((eof >> 8) & 0xFF);
  image[at + 0x17] = uint8_t((eof >> 16) & 0xFF);
  image[at + 0x1E] = access;
}

inline std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> data(length);
  for (size_t i = 0; i < length; ++i) data[i] = uint8_t(seed + i * 7 + (i >> 8));
  return data;
}

}  // namespace fsfixture
