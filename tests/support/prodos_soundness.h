#pragma once

// Whether a ProDOS volume written by a test is whole, read block by block as
// ProDOS reads it, independently of the program's own ProDOS reader.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tessan::test {

// The blocks of a ProDOS volume in the image: a block image (.po, .hdv) of
// 512-byte blocks in order, or a 2IMG's data in ProDOS order.
inline std::vector<uint8_t> prodosBlocks(const std::vector<uint8_t>& image) {
  if (image.size() >= 64 && image[0] == '2' && image[1] == 'I' && image[2] == 'M' && image[3] == 'G') {
    const auto u32 = [&image](size_t at) {
      return uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
             uint32_t(image[at + 3]) << 24;
    };
    const uint64_t offset = u32(24), length = u32(28);
    if (offset + length > image.size()) return {};
    return std::vector<uint8_t>(image.begin() + static_cast<ptrdiff_t>(offset),
                                image.begin() + static_cast<ptrdiff_t>(offset + length));
  }
  return image;
}

// The first fault found in a ProDOS volume of 512-byte blocks in order, or
// an empty string for a sound one: the volume directory's header and chain,
// each directory's header, entries and live-entry count, each file's key,
// index and data blocks (seedling, sapling, tree) and each subdirectory in
// turn; every block a file or directory uses being in range, used once and
// marked used in the volume bitmap; each entry's block count matching what
// it uses and its end of file fitting in what it can address.
inline std::string prodosFault(const std::vector<uint8_t>& volume) {
  constexpr size_t BLOCK = 512;
  const size_t blocks = volume.size() / BLOCK;
  if (blocks < 7 || volume.size() % BLOCK != 0) return "not a volume of whole 512-byte blocks";
  const auto block = [&volume](size_t b) { return volume.data() + b * BLOCK; };
  const auto word = [](const uint8_t* at) { return unsigned(at[0]) | unsigned(at[1]) << 8; };
  const uint8_t* key = block(2);
  if (word(key) != 0 || (key[4] >> 4) != 0xF || (key[4] & 15) == 0) return "block 2 is no volume directory";
  if (key[0x23] != 0x27 || key[0x24] != 0x0D) return "the volume directory's entry size is wrong";
  const unsigned total = word(key + 0x29), bitmap = word(key + 0x27);
  if (total == 0 || total > blocks) return "the volume counts " + std::to_string(total) + " blocks";
  const unsigned bitmapBlocks = (total + 4095) / 4096;
  if (bitmap < 3 || bitmap + bitmapBlocks > total) return "the bitmap lies outside the volume";
  const auto markedFree = [&](unsigned b) { return (block(bitmap)[b / 8] >> (7 - b % 8) & 1) != 0; };
  std::set<unsigned> used;
  const auto use = [&](unsigned b, const std::string& what) -> std::string {
    if (b == 0 || b >= total) return what + " points outside the volume (block " + std::to_string(b) + ")";
    if (!used.insert(b).second) return what + " uses block " + std::to_string(b) + ", which is used already";
    if (markedFree(b)) return what + " uses block " + std::to_string(b) + ", which the bitmap marks free";
    return {};
  };
  if (markedFree(0) || markedFree(1)) return "the bitmap marks a boot block free";
  used.insert(0);
  used.insert(1);
  for (unsigned b = 0; b < bitmapBlocks; ++b)
    if (std::string fault = use(bitmap + b, "the bitmap"); !fault.empty()) return fault;

  // A directory: its chain of blocks from `first`, walked entry by entry;
  // subdirectories are walked after it.
  std::vector<std::pair<unsigned, std::string>> directories = {{2, "/"}};
  for (size_t d = 0; d < directories.size(); ++d) {
    const auto [first, path] = directories[d];
    if (directories.size() > 4096) return "the directories do not end";
    unsigned live = 0, expected = 0;
    unsigned previous = 0;
    int chain = 0;
    for (unsigned b = first; b != 0;) {
      if (++chain > 4096) return path + "'s blocks do not end";
      if (std::string fault = use(b, path); !fault.empty()) return fault;
      const uint8_t* dir = block(b);
      if (word(dir) != previous) return path + "'s block " + std::to_string(b) + " does not point back";
      for (int e = 0; e < 13; ++e) {
        const uint8_t* entry = dir + 4 + e * 0x27;
        const unsigned storage = entry[0] >> 4, nameLength = entry[0] & 15;
        if (b == first && e == 0) {
          if (storage != (first == 2 ? 0xFu : 0xEu)) return path + " has no directory header";
          expected = word(entry + 0x21);
          continue;
        }
        if (storage == 0) continue;
        ++live;
        if (nameLength == 0) return path + " holds an entry without a name";
        std::string name(reinterpret_cast<const char*>(entry + 1), nameLength);
        for (char c : name)
          if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'))
            return path + " holds an entry with a broken name";
        if (word(entry + 0x25) != first) return path + name + " does not point at its directory";
        const std::string where = path + name;
        const unsigned keyBlock = word(entry + 0x11), count = word(entry + 0x13);
        const uint32_t eof = uint32_t(entry[0x15]) | uint32_t(entry[0x16]) << 8 | uint32_t(entry[0x17]) << 16;
        unsigned own = 0;
        // Data blocks by their index entries: a zero pointer is a hole.
        const auto indexed = [&](unsigned index, unsigned count256, const std::string& what) -> std::string {
          if (std::string fault = use(index, what + "'s index"); !fault.empty()) return fault;
          ++own;
          const uint8_t* at = block(index);
          for (unsigned i = 0; i < count256; ++i) {
            const unsigned data = unsigned(at[i]) | unsigned(at[256 + i]) << 8;
            if (data == 0) continue;
            if (std::string fault = use(data, what); !fault.empty()) return fault;
            ++own;
          }
          return {};
        };
        if (storage == 1) {
          if (eof > BLOCK) return where + " is a seedling of " + std::to_string(eof) + " bytes";
          if (std::string fault = use(keyBlock, where); !fault.empty()) return fault;
          own = 1;
        } else if (storage == 2) {
          if (eof > 256u * BLOCK) return where + " is a sapling of " + std::to_string(eof) + " bytes";
          if (std::string fault = indexed(keyBlock, 256, where); !fault.empty()) return fault;
        } else if (storage == 3) {
          if (std::string fault = use(keyBlock, where + "'s master index"); !fault.empty()) return fault;
          ++own;
          const uint8_t* master = block(keyBlock);
          for (unsigned i = 0; i < 128; ++i) {
            const unsigned index = unsigned(master[i]) | unsigned(master[256 + i]) << 8;
            if (index == 0) continue;
            if (std::string fault = indexed(index, 256, where); !fault.empty()) return fault;
          }
        } else if (storage == 0xD) {
          directories.emplace_back(keyBlock, where + "/");
          // Its blocks are counted as its own walk takes them.
          unsigned dirBlocks = 0;
          for (unsigned c = keyBlock, guard = 0; c != 0 && c < total && guard < 4096; ++guard) {
            ++dirBlocks;
            c = word(block(c) + 2);
          }
          own = dirBlocks;
          if (eof != dirBlocks * BLOCK) return where + " is a directory of " + std::to_string(eof) + " bytes";
          const uint8_t* header = block(keyBlock) + 4;
          if (keyBlock < total && word(header + 0x23) != b) return where + "'s header does not point at its entry";
        } else {
          return where + " has storage type " + std::to_string(storage);
        }
        if (own != count) return where + " counts " + std::to_string(count) + " blocks but uses " + std::to_string(own);
      }
      previous = b;
      b = word(dir + 2);
    }
    if (live != expected) return path + " counts " + std::to_string(expected) + " entries but holds " + std::to_string(live);
  }
  return {};
}

// The names in the volume directory, in its order.
inline std::vector<std::string> prodosNames(const std::vector<uint8_t>& volume) {
  std::vector<std::string> names;
  constexpr size_t BLOCK = 512;
  for (unsigned b = 2, guard = 0; b != 0 && (b + 1) * BLOCK <= volume.size() && guard < 64; ++guard) {
    const uint8_t* dir = volume.data() + b * BLOCK;
    for (int e = b == 2 ? 1 : 0; e < 13; ++e) {
      const uint8_t* entry = dir + 4 + e * 0x27;
      if ((entry[0] >> 4) != 0) names.emplace_back(reinterpret_cast<const char*>(entry + 1), entry[0] & 15);
    }
    b = unsigned(dir[2]) | unsigned(dir[3]) << 8;
  }
  return names;
}

}  // namespace tessan::test
