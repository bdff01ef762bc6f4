#pragma once

// What tests read of disk images beyond what the program asks of them,
// through the images' own public parts.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/disk/dos33.h"
#include "core/disk/woz_disk_image.h"

namespace tessan::test {

// Whether any track of the image is held as flux timing rather than bits.
inline bool holdsFluxTrack(const k7m::WozDiskImage& image) {
  const auto& tracks = image.getTracks();
  return std::any_of(tracks.begin(), tracks.end(), [](const auto& track) { return track.present && track.isFlux; });
}

// What is wrong with a DOS 3.3 image in DOS order, empty when nothing is: a
// VTOC of 35 tracks of 16 sectors, a catalog chain that ends, and for every
// file a chain of track/sector lists that ends, whose sectors are on the disk,
// in use by the VTOC and claimed by no other file or list.
inline std::string dos33Fault(const std::vector<uint8_t>& image) {
  using k7m::DOS33;
  if (image.size() != DOS33::IMAGE_SIZE) return "the image holds " + std::to_string(image.size()) + " bytes";
  const uint8_t* vtoc = image.data() + DOS33::getSectorOffset(DOS33::VTOC_TRACK, 0);
  if (vtoc[0x34] != DOS33::TRACKS || vtoc[0x35] != DOS33::SECTORS || vtoc[0x36] != 0 || vtoc[0x37] != 1 ||
      vtoc[0x27] != DOS33::PAIRS_PER_LIST)
    return "the VTOC does not describe a 35-track disk";
  std::vector<bool> claimed(DOS33::TRACKS * DOS33::SECTORS, false);
  // A sector another chain has not claimed, on the disk and in use.
  const auto claim = [&](int track, int sector, const std::string& what) -> std::string {
    if (track >= DOS33::TRACKS || sector >= DOS33::SECTORS)
      return what + " points off the disk, at " + std::to_string(track) + "/" + std::to_string(sector);
    const std::string at = " " + std::to_string(track) + "/" + std::to_string(sector);
    if (claimed[track * DOS33::SECTORS + sector]) return what + " claims" + at + " twice";
    claimed[track * DOS33::SECTORS + sector] = true;
    if (DOS33::isSectorFree(vtoc, track, sector)) return what + ": the VTOC has" + at + " free";
    return {};
  };
  int track = vtoc[1];
  int sector = vtoc[2];
  while (track != 0) {
    if (std::string fault = claim(track, sector, "the catalog"); !fault.empty()) return fault;
    const uint8_t* catalog = image.data() + DOS33::getSectorOffset(track, sector);
    for (int entry = 0; entry < DOS33::ENTRIES_PER_CATALOG_SECTOR; ++entry) {
      const uint8_t* file = catalog + 0x0B + entry * 35;
      if (file[0] == 0 || file[0] == 0xFF) continue;
      std::string name(reinterpret_cast<const char*>(file + 3), DOS33::NAME_LENGTH);
      for (char& c : name) c = static_cast<char>(c & 0x7F);
      name.erase(name.find_last_not_of(' ') + 1);
      int listTrack = file[0];
      int listSector = file[1];
      while (listTrack != 0) {
        if (std::string fault = claim(listTrack, listSector, name + "'s track/sector list"); !fault.empty())
          return fault;
        const uint8_t* list = image.data() + DOS33::getSectorOffset(listTrack, listSector);
        for (int pair = 0; pair < DOS33::PAIRS_PER_LIST; ++pair) {
          const int t = list[0x0C + pair * 2];
          const int s = list[0x0D + pair * 2];
          if (t == 0 && s == 0) continue;
          if (std::string fault = claim(t, s, name); !fault.empty()) return fault;
        }
        listTrack = list[1];
        listSector = list[2];
      }
    }
    track = catalog[1];
    sector = catalog[2];
  }
  return {};
}

}  // namespace tessan::test
