#pragma once

// Whether a DOS 3.3 disk written by a test is whole, read sector by sector as
// DOS reads it, independently of the program's own DOS 3.3 reader.
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tessan::test {

// The first fault found in a 143,360-byte DOS-order image, or an empty string
// for a sound disk: the VTOC's geometry, the catalog's chain of sectors, each
// live entry's name and track/sector list chain, every sector a file uses
// being in range, used once and marked used in the VTOC, and each entry's
// sector count matching what its lists hold.
inline std::string dos33Fault(const std::vector<uint8_t>& image) {
  constexpr int TRACKS = 35, SECTORS = 16, SECTOR = 256;
  if (image.size() != static_cast<size_t>(TRACKS * SECTORS * SECTOR)) return "not a 140K DOS-order image";
  const auto sector = [&image](int t, int s) { return image.data() + (t * SECTORS + s) * SECTOR; };
  // Appended piece by piece: GCC 12 sees a false overlap in a chain of
  // string additions once it is inlined.
  const auto where = [](int t, int s) {
    std::string text = "T";
    text += std::to_string(t);
    text += " S";
    text += std::to_string(s);
    return text;
  };
  const uint8_t* vtoc = sector(17, 0);
  if (vtoc[0x27] != 122 || vtoc[0x34] != TRACKS || vtoc[0x35] != SECTORS || vtoc[0x36] != 0 || vtoc[0x37] != 1)
    return "the VTOC's geometry is wrong";
  const auto markedFree = [vtoc](int t, int s) {
    const uint8_t* bits = vtoc + 0x38 + t * 4;
    const int bit = s < 8 ? s : s - 8;
    return ((s < 8 ? bits[1] : bits[0]) >> bit & 1) != 0;
  };
  std::set<std::pair<int, int>> used;
  const auto use = [&](int t, int s, const std::string& what) -> std::string {
    if (t < 0 || t >= TRACKS || s < 0 || s >= SECTORS) return what + " points outside the disk (" + where(t, s) + ")";
    if (!used.insert({t, s}).second) return what + " uses " + where(t, s) + ", which is used already";
    if (markedFree(t, s)) return what + " uses " + where(t, s) + ", which the VTOC marks free";
    return {};
  };
  used.insert({17, 0});
  int t = vtoc[1], s = vtoc[2];
  int catalogSectors = 0;
  while (t != 0) {
    if (++catalogSectors > SECTORS) return "the catalog chain does not end";
    if (std::string fault = use(t, s, "the catalog"); !fault.empty()) return fault;
    const uint8_t* cat = sector(t, s);
    for (int e = 0; e < 7; ++e) {
      const uint8_t* entry = cat + 0x0B + e * 35;
      if (entry[0] == 0x00 || entry[0] == 0xFF) continue;
      std::string name;
      for (int i = 0; i < 30; ++i) {
        if ((entry[3 + i] & 0x80) == 0 || (entry[3 + i] & 0x7F) < 0x20) return "a catalog entry has a broken name";
        name += static_cast<char>(entry[3 + i] & 0x7F);
      }
      while (!name.empty() && name.back() == ' ') name.pop_back();
      int listT = entry[0], listS = entry[1];
      int sectors = 0, lists = 0;
      while (listT != 0) {
        if (++lists > 64) return name + "'s track/sector lists do not end";
        if (std::string fault = use(listT, listS, name + "'s track/sector list"); !fault.empty()) return fault;
        ++sectors;
        const uint8_t* list = sector(listT, listS);
        for (int p = 0; p < 122; ++p) {
          const int dataT = list[0x0C + p * 2], dataS = list[0x0D + p * 2];
          if (dataT == 0 && dataS == 0) continue;
          if (std::string fault = use(dataT, dataS, name); !fault.empty()) return fault;
          ++sectors;
        }
        listT = list[1];
        listS = list[2];
      }
      if (lists == 0) return name + " has no track/sector list";
      if (entry[0x21] + entry[0x22] * 256 != sectors)
        return name + " counts " + std::to_string(entry[0x21] + entry[0x22] * 256) + " sectors but uses " +
               std::to_string(sectors);
    }
    t = cat[1];
    s = cat[2];
  }
  if (catalogSectors == 0) return "there is no catalog";
  return {};
}

// The names in the catalog, in its order.
inline std::vector<std::string> dos33Names(const std::vector<uint8_t>& image) {
  std::vector<std::string> names;
  if (image.size() != 143360) return names;
  const auto sector = [&image](int t, int s) { return image.data() + (t * 16 + s) * 256; };
  int t = sector(17, 0)[1], s = sector(17, 0)[2];
  for (int guard = 0; t != 0 && t < 35 && s < 16 && guard < 16; ++guard) {
    const uint8_t* cat = sector(t, s);
    for (int e = 0; e < 7; ++e) {
      const uint8_t* entry = cat + 0x0B + e * 35;
      if (entry[0] == 0x00 || entry[0] == 0xFF) continue;
      std::string name;
      for (int i = 0; i < 30; ++i) name += static_cast<char>(entry[3 + i] & 0x7F);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      names.push_back(name);
    }
    t = cat[1];
    s = cat[2];
  }
  return names;
}

}  // namespace tessan::test
