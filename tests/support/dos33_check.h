#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/disk/dos33.h"

namespace tessan::test {

// What is wrong with a DOS 3.3 disk in DOS order, as CATALOG, a LOAD of
// every file and the next SAVE would find it: the VTOC, every catalog
// sector, every file's track/sector lists, and no sector a file uses free in
// the VTOC or used twice. Empty when the disk is whole.
inline std::string dos33Damage(const std::vector<uint8_t>& image) {
  using k7m::DOS33;
  if (image.size() != DOS33::IMAGE_SIZE) return "the image holds " + std::to_string(image.size()) + " bytes";
  const auto sector = [&image](int track, int s) { return &image[DOS33::getSectorOffset(track, s)]; };
  const uint8_t* vtoc = sector(DOS33::VTOC_TRACK, 0);
  if (vtoc[0x34] != DOS33::TRACKS || vtoc[0x35] != DOS33::SECTORS) return "the VTOC is damaged";
  std::set<std::pair<int, int>> used;
  const auto where = [](int track, int s) { return "T" + std::to_string(track) + " S" + std::to_string(s); };
  // Claims one sector for `what`; the reason it may not be, else empty.
  const auto claim = [&](int track, int s, const std::string& what) -> std::string {
    if (track >= DOS33::TRACKS || s >= DOS33::SECTORS) return "bad T/S link in " + what + ": " + where(track, s);
    if (!used.insert({track, s}).second) return "sector " + where(track, s) + " used twice, by " + what;
    if (DOS33::isSectorFree(vtoc, track, s)) return "sector " + where(track, s) + " of " + what + " in use but free in VTOC";
    return {};
  };
  int track = vtoc[1], s = vtoc[2];
  while (track != 0) {
    if (std::string why = claim(track, s, "the catalog"); !why.empty()) return why;
    const uint8_t* catalog = sector(track, s);
    for (int entry = 0; entry < DOS33::ENTRIES_PER_CATALOG_SECTOR; ++entry) {
      const uint8_t* e = catalog + 0x0B + entry * 35;
      if (e[0] == 0 || e[0] == 0xFF) continue;  // never used, deleted
      char name[31];
      DOS33::parseFilename(e + 3, name, sizeof name);
      const std::string file = std::string("file ") + name;
      const int counted = e[0x21] | (e[0x22] << 8);
      int sectors = 0, listTrack = e[0], listSector = e[1];
      while (listTrack != 0) {
        if (std::string why = claim(listTrack, listSector, file + "'s track/sector list"); !why.empty()) return why;
        ++sectors;
        const uint8_t* list = sector(listTrack, listSector);
        for (int pair = 0; pair < DOS33::PAIRS_PER_LIST; ++pair) {
          const int t = list[0x0C + 2 * pair], ss = list[0x0D + 2 * pair];
          if (t == 0 && ss == 0) continue;  // a hole, or past the end
          if (std::string why = claim(t, ss, file); !why.empty()) return why;
          ++sectors;
        }
        listTrack = list[1];
        listSector = list[2];
      }
      if (sectors != counted)
        return file + " counts " + std::to_string(counted) + " sectors and uses " + std::to_string(sectors);
    }
    track = catalog[1];
    s = catalog[2];
  }
  return {};
}

}  // namespace tessan::test
