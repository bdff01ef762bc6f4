// Writing WOZ 2 files and building new disks.
#include <algorithm>
#include <cstring>

#include "core/disk/woz_disk_image.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

// Turns the disk held in memory into a WOZ 2 file image, and replaces that disk with a blank one
// or one made from a caller's bit tracks. The export measures the tracks first, sizes one zeroed
// buffer from the totals, then fills in header, INFO, TMAP, TRKS, an optional FLUX chunk and the
// kept chunks, with the checksum last. Both builders from bit tracks start with createBlank and
// override its track list, quarter-track map and INFO fields, which have to agree with each other.
constexpr size_t BLOCK = 512;
constexpr size_t HEADER_BLOCKS = 3;  // header, INFO, TMAP and the TRK table
constexpr size_t FLUX_CHUNK_SIZE = 8 + 160;

// Gives a track handed in by a caller a count its bytes can hold.
bool takeTrack(const WozDiskImage::BitTrack& given, WozDiskImage::TrackData& track) {
  if (given.bitCount == 0 || given.bits.empty()) return false;
  track.bits = given.bits;
  // The product is 64-bit so that it cannot wrap where size_t has 32 bits. Ten bytes given with a
  // count of 100 are stored as 80 bits.
  track.bitCount =
      static_cast<uint32_t>(std::min<uint64_t>(given.bitCount, static_cast<uint64_t>(given.bits.size()) * 8));
  track.present = true;
  track.isFlux = false;
  track.flux.clear();
  return true;
}

uint16_t largestTrackBlocks(const std::vector<WozDiskImage::TrackData>& tracks) {
  size_t largest = 0;
  for (const auto& track : tracks) {
    if (track.present) largest = std::max(largest, (track.bits.size() + BLOCK - 1) / BLOCK);
  }
  // The result goes into a 16-bit INFO field, so a larger count saturates instead of wrapping.
  return static_cast<uint16_t>(std::min<size_t>(largest, 0xFFFF));
}

}  // namespace

// The returned bytes belong to exportBuffer, so a caller must be done with them before exporting
// again. On a null return *size, when given, is 0.
const uint8_t* WozDiskImage::exportData(size_t* size) {
  if (size) *size = 0;
  if (!loaded) return nullptr;

  const size_t count = std::min<size_t>(tracks.size(), QUARTER_TRACKS);
  struct Placement {
    const uint8_t* payload = nullptr;
    size_t bytes = 0;
    uint32_t blocks = 0;
    uint32_t countField = 0;
  };
  std::vector<Placement> placements(count);
  bool fluxRemains = false;
  uint64_t totalBlocks = 0;
  uint32_t largestBits = 0;
  uint32_t largestFlux = 0;
  for (size_t i = 0; i < count; ++i) {
    const TrackData& track = tracks[i];
    if (!track.present) continue;
    // Set ahead of the empty checks because the map loop below moves a present flux track to the
    // FLUX map even when it has no data, and the chunk must then exist.
    if (track.isFlux) fluxRemains = true;
    if (track.bitCount == 0) continue;
    Placement& place = placements[i];
    if (track.isFlux) {
      if (track.flux.empty()) continue;
      place.payload = track.flux.data();
      place.bytes = track.flux.size();
      place.countField = static_cast<uint32_t>(track.flux.size());
    } else {
      place.payload = track.bits.data();
      // Rounded up to whole bytes, then capped at the stored bytes so the copy below stays inside
      // the vector. 51200 bits give 6400 bytes, which take 13 blocks.
      place.bytes = std::min<size_t>((static_cast<size_t>(track.bitCount) + 7) / 8, track.bits.size());
      place.countField = track.bitCount;
    }
    place.blocks = static_cast<uint32_t>((place.bytes + BLOCK - 1) / BLOCK);
    totalBlocks += place.blocks;
    if (track.isFlux) {
      largestFlux = std::max(largestFlux, place.blocks);
    } else {
      largestBits = std::max(largestBits, place.blocks);
    }
  }
  // Block numbers are 16 bits; loading caps the track data so this holds.
  if (totalBlocks + HEADER_BLOCKS > 0xFFFF) return nullptr;

  size_t keptSize = 0;
  for (const std::vector<uint8_t>& chunk : keptChunks) keptSize += chunk.size();
  const size_t fileSize =
      BLOCK * (static_cast<size_t>(totalBlocks) + HEADER_BLOCKS) + (fluxRemains ? FLUX_CHUNK_SIZE : 0) + keptSize;
  // The zero fill supplies the padding behind a track's last byte and the table entries of tracks
  // without data, which nothing below writes.
  exportBuffer.assign(fileSize, 0);
  uint8_t* out = exportBuffer.data();

  std::memcpy(out, "WOZ2", 4);
  out[4] = 0xFF;
  out[5] = 0x0A;
  out[6] = 0x0D;
  out[7] = 0x0A;

  std::memcpy(out + 12, "INFO", 4);
  storeLE32(out + 16, INFO_SIZE);
  uint8_t* infoOut = out + 20;
  std::memcpy(infoOut, info.data(), INFO_SIZE);
  if (fluxRemains && infoOut[0] < 3) infoOut[0] = 3;
  storeLE16(infoOut + 44, static_cast<uint16_t>(largestBits));
  // The FLUX chunk starts right behind the last track block, so this is the same sum that places
  // it below: 455 track blocks put it at block 458.
  storeLE16(infoOut + 46, fluxRemains ? static_cast<uint16_t>(totalBlocks + HEADER_BLOCKS) : 0);
  storeLE16(infoOut + 48, fluxRemains ? static_cast<uint16_t>(largestFlux) : 0);

  std::memcpy(out + 80, "TMAP", 4);
  storeLE32(out + 84, QUARTER_TRACKS);
  uint8_t* tmapOut = out + 88;
  uint8_t fluxMap[QUARTER_TRACKS];
  std::memset(fluxMap, NO_TRACK, sizeof fluxMap);
  for (size_t q = 0; q < QUARTER_TRACKS; ++q) {
    const uint8_t index = tmap[q];
    tmapOut[q] = index;
    // A quarter track on a flux track moves from TMAP to the FLUX map under the same index, so it
    // is never listed in both.
    if (index != NO_TRACK && index < tracks.size() && tracks[index].present && tracks[index].isFlux) {
      tmapOut[q] = NO_TRACK;
      fluxMap[q] = index;
    }
  }

  std::memcpy(out + 248, "TRKS", 4);
  // 1280 bytes are 160 entries of 8, so the table that begins at byte 256 ends at 1536, where
  // block 3 starts.
  storeLE32(out + 252, static_cast<uint32_t>(1280 + BLOCK * totalBlocks));
  uint32_t nextBlock = HEADER_BLOCKS;
  for (size_t i = 0; i < count; ++i) {
    const Placement& place = placements[i];
    // A skipped track still keeps its table slot, because the maps refer to tracks by position;
    // only the data blocks are packed together.
    if (place.blocks == 0) continue;
    uint8_t* entry = out + 256 + 8 * i;
    storeLE16(entry, static_cast<uint16_t>(nextBlock));
    storeLE16(entry + 2, static_cast<uint16_t>(place.blocks));
    storeLE32(entry + 4, place.countField);
    std::memcpy(out + static_cast<size_t>(nextBlock) * BLOCK, place.payload, place.bytes);
    nextBlock += place.blocks;
  }

  if (fluxRemains) {
    uint8_t* flux = out + BLOCK * (static_cast<size_t>(totalBlocks) + HEADER_BLOCKS);
    std::memcpy(flux, "FLUX", 4);
    storeLE32(flux + 4, QUARTER_TRACKS);
    std::memcpy(flux + 8, fluxMap, QUARTER_TRACKS);
  }
  size_t at = BLOCK * (static_cast<size_t>(totalBlocks) + HEADER_BLOCKS) + (fluxRemains ? FLUX_CHUNK_SIZE : 0);
  for (const std::vector<uint8_t>& chunk : keptChunks) {
    std::memcpy(out + at, chunk.data(), chunk.size());
    at += chunk.size();
  }
  // The checksum covers everything from byte 12 on, so it must be taken after the last chunk is
  // written.
  storeLE32(out + 8, wozCrc32(out + 12, exportBuffer.size() - 12));

  if (size) *size = exportBuffer.size();
  return exportBuffer.data();
}

void WozDiskImage::createBlank() {
  // Saved around reset() so that the new disk keeps the current name.
  const std::string name = fileName;
  reset();
  fileName = name;
  format = FormatWoz2;
  info[0] = 2;  // version
  info[1] = 1;  // 5.25-inch
  info[2] = 0;  // not write protected
  info[3] = 0;  // not synchronized
  info[4] = 1;  // cleaned
  static constexpr char CREATOR[] = "K7M Emulator";
  std::memcpy(&info[5], CREATOR, sizeof CREATOR - 1);
  info[37] = 1;   // one side
  info[38] = 0;   // boot sector format unknown
  info[39] = 32;  // 4-microsecond bit cells
  info[44] = 13;  // largest track in blocks
  for (int t = 0; t < TRACK_COUNT; ++t) {
    // Four neighbouring quarter tracks share one track: 4 to 7 all lead to track 1.
    for (int q = 0; q < 4; ++q) tmap[static_cast<size_t>(4 * t + q)] = static_cast<uint8_t>(t);
  }
  tracks.assign(TRACK_COUNT, TrackData{});
  for (TrackData& track : tracks) {
    track.bits.assign(6400, 0xFF);
    // Exactly the bits of 6400 bytes, which round up to the 13 blocks entered in INFO above.
    track.bitCount = 51200;
    track.present = true;
  }
  loaded = true;
  modified = false;
  invalidateSectors();
}

bool WozDiskImage::createFromTrackBits(const std::vector<BitTrack>& given) {
  createBlank();
  if (given.empty()) return false;
  const size_t count = std::min<size_t>(given.size(), 40);
  tracks.assign(count, TrackData{});
  bool stored = false;
  // With |= takeTrack runs for each track; a short-circuiting || would stop storing after the
  // first success.
  for (size_t i = 0; i < count; ++i) stored |= takeTrack(given[i], tracks[i]);
  // The map from createBlank is replaced whole, since its tracks may not exist here. Quarter track
  // 9 leads to track 2, or to NO_TRACK if that one was missing or empty.
  for (size_t q = 0; q < QUARTER_TRACKS; ++q) {
    const size_t t = q / 4;
    tmap[q] = (t < tracks.size() && tracks[t].present) ? static_cast<uint8_t>(t) : NO_TRACK;
  }
  storeLE16(&info[44], largestTrackBlocks(tracks));
  loaded = stored;
  modified = false;
  return stored;
}

bool WozDiskImage::createFrom35Tracks(const std::vector<BitTrack>& given, int sides) {
  createBlank();
  info[1] = 2;
  info[37] = static_cast<uint8_t>(sides);
  // In the units of createBlank's 32, this is a 2-microsecond bit cell.
  info[39] = 16;
  const size_t count = std::min<size_t>(given.size(), QUARTER_TRACKS);
  tracks.assign(count, TrackData{});
  tmap.fill(NO_TRACK);
  bool stored = false;
  for (size_t i = 0; i < count; ++i) {
    if (takeTrack(given[i], tracks[i])) {
      // Unlike the 5.25-inch map, this one has a single entry per track, so list position and map
      // position are the same.
      tmap[i] = static_cast<uint8_t>(i);
      stored = true;
    }
  }
  storeLE16(&info[44], largestTrackBlocks(tracks));
  loaded = stored;
  modified = false;
  return stored;
}

}  // namespace k7m
