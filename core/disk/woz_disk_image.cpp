/*
 * Loads WOZ 1 and 2 files and plays them as a turning disk under a movable head. load checks the
 * file and fills tracks, and tmap sends each quarter track to an entry or to NO_TRACK. Reads,
 * writes and turns work at bitPosition, counted in cells on a bit track and in finer ticks on a
 * flux track, and a move rescales it to keep the angle. Flux stays as recorded until the first
 * write turns that track into bits. Decoded sectors are a cache built from the tracks on request
 * and dropped by a write.
 */
#include "core/disk/woz_disk_image.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/disk/gcr.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

// A WOZ 1 record is 6,646 bytes of bits, followed by the byte count at offset 6646 and the bit
// count at 6648.
constexpr size_t WOZ1_TRACK_RECORD = 6656;
constexpr size_t WOZ1_TRACK_BITS_BYTES = 6646;
// 160 entries of 8 bytes: first block, block count and bit count.
constexpr size_t WOZ2_TRK_TABLE = 1280;
constexpr size_t BLOCK = 512;
// Block numbers are 16 bits and the track data starts at block 3, so no WOZ 2
// file can carry more track data than this; a disk that loads must export.
constexpr uint64_t FIRST_TRACK_BLOCK = 3;
constexpr uint64_t MAX_TRACK_BLOCKS = 65535 - FIRST_TRACK_BLOCK;
// A flux track longer than this (half a second of 125 ns ticks, two and a
// half revolutions of a 5.25-inch disk) is not a capture of one track.
constexpr uint64_t MAX_FLUX_TICKS = 4000000;
// Cells read from one track when decoding its sectors.
constexpr uint64_t MAX_SCAN_CELLS = 2 * 65536;
// Flux ticks to sequencer ticks: 176 / 45 ticks of 125 ns per half cycle.
constexpr uint64_t TICKS_NUMERATOR = 45;
constexpr uint64_t TICKS_DENOMINATOR = 176;
// 1,408 / 45 flux ticks per 4-microsecond bit cell.
constexpr uint64_t CELL_DENOMINATOR = 1408;

}  // namespace

// CRC-32 in its usual reflected form; the table is built on the first call. load and
// markWriteProtected pass the bytes from offset 12 on, so the header with the stored value stays
// out of the sum.
uint32_t wozCrc32(const uint8_t* data, size_t size) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

namespace {

// Bit cells in the interval between two flux changes. Rounded to the
// nearest cell: real intervals scatter around whole cells, and truncating
// turns a slightly short two-cell gap into one.
uint64_t cellsInInterval(uint64_t ticks) { return (ticks * TICKS_NUMERATOR + CELL_DENOMINATOR / 2) / CELL_DENOMINATOR; }

// The number of bits fluxToBits makes of these flux bytes.
uint64_t fluxBitCount(const uint8_t* bytes, size_t size) {
  uint64_t bits = 0;
  uint64_t ticks = 0;
  for (size_t i = 0; i < size; ++i) {
    // A 255 is not a flux change but 255 ticks carried into the next byte: 255 then 65 is one gap
    // of 320 ticks, or 10 cells. Trailing 255s with no change after them make no bits.
    ticks += bytes[i];
    if (bytes[i] == 255) continue;
    // Up to 15 ticks round to 0 cells, yet the flux change still makes its 1 bit, as in
    // fluxToBits. The two have to agree, because parseTrksChunkWoz2 reserves blocks for the
    // converted track from this count.
    bits += std::max<uint64_t>(cellsInInterval(ticks), 1);
    ticks = 0;
  }
  return bits;
}

// Appends bits to a packed, most-significant-first vector.
struct BitAppender {
  std::vector<uint8_t>& bits;
  uint32_t count = 0;
  void push(uint8_t bit) {
    // Every eighth push opens a zero byte, and bits are set in it from the top: with count at 9 a
    // 1 goes into the second byte as 0x40.
    if ((count & 7) == 0) bits.push_back(0);
    if (bit) bits.back() |= static_cast<uint8_t>(0x80 >> (count & 7));
    ++count;
  }
};

}  // namespace

WozDiskImage::WozDiskImage() { tmap.fill(NO_TRACK); }

void WozDiskImage::reset() {
  format = FormatNone;
  loaded = false;
  modified = false;
  exportBuffer.clear();
  sectorCache.clear();
  sectorCacheBuilt = false;
  sectorsDecoded = 0;
  info.fill(0);
  tmap.fill(NO_TRACK);
  tracks.clear();
  keptChunks.clear();
  hasFluxTracks = false;
  phases = 0;
  quarterTrack = 0;
  bitPosition = 0;
  // Has to stay above zero, because moves and turns over blank surface divide by it.
  unrecordedTurnCells = UNRECORDED_TRACK_BITS;
}

// ---------------------------------------------------------------------------
// Reading a file

DiskLoadResult WozDiskImage::load(const uint8_t* data, size_t size, const std::string& name) {
  // The old contents are gone from here on, even if the load fails, so a caller that must keep its
  // disk loads into a fresh image.
  reset();
  fileName = name;
  auto fail = [this, &name](DiskLoadError reason) {
    reset();
    fileName = name;
    return DiskLoadResult(reason);
  };
  if (data == nullptr || size == 0) return fail(DiskLoadError::Empty);
  if (size < 12) return fail(DiskLoadError::WozHeader);
  if (std::memcmp(data, "WOZ1", 4) == 0) {
    format = FormatWoz1;
  } else if (std::memcmp(data, "WOZ2", 4) == 0) {
    format = FormatWoz2;
  } else {
    return fail(DiskLoadError::WozHeader);
  }
  // These four bytes show up a copy that lost the high bit or had its line endings translated.
  if (data[4] != 0xFF || data[5] != 0x0A || data[6] != 0x0D || data[7] != 0x0A) return fail(DiskLoadError::WozHeader);
  if (size < 20) return fail(DiskLoadError::WozDamaged);
  // A zero CRC means the writer did not compute one.
  const uint32_t storedCrc = loadLE32(data + 8);
  if (storedCrc != 0 && storedCrc != wozCrc32(data + 12, size - 12)) return fail(DiskLoadError::WozChecksum);

  bool haveInfo = false;
  bool haveTmap = false;
  const uint8_t* trks = nullptr;
  size_t trksSize = 0;
  const uint8_t* fluxMap = nullptr;
  size_t c = 12;
  // c moves only past bodies that were checked to fit, so size - c cannot wrap. Up to seven bytes
  // left over at the end are ignored.
  while (size - c >= 8) {
    const uint8_t* header = data + c;
    const uint64_t chunkSize = loadLE32(header + 4);
    // A chunk that claims more than the file holds means the file is cut short.
    if (chunkSize > size - c - 8) return fail(DiskLoadError::WozDamaged);
    const uint8_t* body = header + 8;
    const size_t bodySize = static_cast<size_t>(chunkSize);
    if (std::memcmp(header, "INFO", 4) == 0) {
      if (!parseInfoChunk(body, bodySize)) return fail(DiskLoadError::WozDamaged);
      haveInfo = true;
    } else if (std::memcmp(header, "TMAP", 4) == 0) {
      if (!parseTmapChunk(body, bodySize)) return fail(DiskLoadError::WozDamaged);
      haveTmap = true;
    } else if (std::memcmp(header, "TRKS", 4) == 0) {
      // TRKS is just noted here: parsing it needs TMAP and FLUX, which may come later in the file.
      trks = body;
      trksSize = bodySize;
    } else if (std::memcmp(header, "FLUX", 4) == 0) {
      if (bodySize >= QUARTER_TRACKS) fluxMap = body;
    } else {
      // META, WRIT and whatever else the file carries go back with it.
      keptChunks.emplace_back(header, body + bodySize);
    }
    c += 8 + bodySize;
  }
  if (!haveInfo || !haveTmap || trks == nullptr) return fail(DiskLoadError::WozDamaged);
  if (format == FormatWoz1) {
    if (!parseTrksChunkWoz1(trks, trksSize)) return fail(DiskLoadError::WozDamaged);
  } else {
    if (!parseTrksChunkWoz2(data, size, trks, trksSize, fluxMap)) return fail(DiskLoadError::WozDamaged);
  }
  // A map that sends a quarter track past the file's table of tracks (160
  // entries, or the records a WOZ 1 file holds), or to an entry of it with
  // no bits, is no map of this file: a quarter track with nothing recorded
  // is mapped to no track.
  for (const uint8_t entry : tmap)
    if (entry != NO_TRACK && (entry >= tracks.size() || tracks[entry].bitCount == 0))
      return fail(DiskLoadError::WozDamaged);
  // Set after the last check; getSectorData, decodedSectorCount, sameDiskAs and writeNibble refuse
  // an image without it.
  loaded = true;
  return {};
}

bool WozDiskImage::sameDiskAs(const WozDiskImage& other) const {
  if (!loaded || !other.loaded || getDiskType() != other.getDiskType() ||
      getOptimalBitTiming() != other.getOptimalBitTiming())
    return false;
  // Tracks are looked up by quarter track through each disk's own map, so the same tracks stored
  // in another order still match. Of INFO, the disk type and bit timing count; the write-protect
  // mark does not.
  const auto trackAt = [](const WozDiskImage& disk, int q) -> const TrackData* {
    const uint8_t index = disk.tmap[static_cast<size_t>(q)];
    return index != NO_TRACK && index < disk.tracks.size() && disk.tracks[index].present ? &disk.tracks[index] : nullptr;
  };
  for (int q = 0; q < QUARTER_TRACKS; ++q) {
    const TrackData* a = trackAt(*this, q);
    const TrackData* b = trackAt(other, q);
    if (a == nullptr || b == nullptr) {
      // Two blank quarter tracks are equal; a blank one against a recorded one is a difference.
      if (a != b) return false;
      continue;
    }
    if (a->isFlux != b->isFlux || a->bitCount != b->bitCount) return false;
    if (a->isFlux) {
      if (a->flux != b->flux) return false;
      continue;
    }
    // The bits of the track; what pads its last byte is no part of it.
    const size_t whole = a->bitCount / 8;
    if (a->bits.size() < whole + (a->bitCount % 8 != 0) || b->bits.size() < whole + (a->bitCount % 8 != 0)) return false;
    if (!std::equal(a->bits.begin(), a->bits.begin() + static_cast<ptrdiff_t>(whole), b->bits.begin())) return false;
    if (const uint32_t rest = a->bitCount % 8; rest != 0) {
      // With 50,003 bits the rest is 3 and the mask is 0xE0, so the low five bits of the last byte
      // are ignored.
      const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
      if ((a->bits[whole] & mask) != (b->bits[whole] & mask)) return false;
    }
  }
  return true;
}

bool WozDiskImage::sameDisk(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize) {
  WozDiskImage first, second;
  // A file that does not load matches nothing, not even itself.
  return first.load(a, aSize, "") && second.load(b, bSize, "") && first.sameDiskAs(second);
}

size_t WozDiskImage::infoBodyAt(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 12 || (std::memcmp(data, "WOZ1", 4) != 0 && std::memcmp(data, "WOZ2", 4) != 0) ||
      data[4] != 0xFF || data[5] != 0x0A || data[6] != 0x0D || data[7] != 0x0A)
    return 0;
  // Finds the INFO body without checking the CRC or the contents of other chunks. 0 can stand for
  // "none" because the earliest body starts at 20. The three bytes asked for reach the
  // write-protect mark at offset 2.
  for (size_t c = 12; size - c >= 8;) {
    const uint64_t bodySize = loadLE32(data + c + 4);
    if (std::memcmp(data + c, "INFO", 4) == 0) return bodySize >= 3 && size - c - 8 >= 3 ? c + 8 : 0;
    if (bodySize > size - c - 8) return 0;
    c += 8 + static_cast<size_t>(bodySize);
  }
  return 0;
}

bool WozDiskImage::markedWriteProtected(const uint8_t* data, size_t size) {
  const size_t body = infoBodyAt(data, size);
  return body != 0 && data[body + 2] != 0;
}

bool WozDiskImage::markWriteProtected(std::vector<uint8_t>& file, bool on) {
  const size_t body = infoBodyAt(file.data(), file.size());
  if (body == 0) return false;
  const uint8_t mark = on ? 1 : 0;
  // A file already marked as asked stays byte for byte the same, its CRC included.
  if (file[body + 2] == mark) return true;
  file[body + 2] = mark;
  // A nonzero stored CRC would no longer match and load would refuse the file. A stored zero is
  // replaced by a computed value too.
  storeLE32(file.data() + 8, wozCrc32(file.data() + 12, file.size() - 12));
  return true;
}

bool WozDiskImage::parseInfoChunk(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 37) return false;
  info.fill(0);
  // A short chunk leaves the rest of info zero, and a long one is cut at INFO_SIZE.
  std::memcpy(info.data(), data, std::min(size, INFO_SIZE));
  return info[1] == 1 || info[1] == 2;
}

bool WozDiskImage::parseTmapChunk(const uint8_t* data, size_t size) {
  if (data == nullptr || size < QUARTER_TRACKS) return false;
  // The entries are copied unchecked; load tests them once the number of tracks is known.
  std::memcpy(tmap.data(), data, QUARTER_TRACKS);
  return true;
}

bool WozDiskImage::parseTrksChunkWoz1(const uint8_t* data, size_t size) {
  // An incomplete record at the end is not counted, and a map entry that names it makes load fail.
  const size_t records = std::min<size_t>(size / WOZ1_TRACK_RECORD, QUARTER_TRACKS);
  tracks.assign(records, TrackData{});
  for (size_t i = 0; i < records; ++i) {
    const uint8_t* record = data + i * WOZ1_TRACK_RECORD;
    const uint16_t bytesUsed = loadLE16(record + 6646);
    const uint16_t bitCount = loadLE16(record + 6648);
    if (bytesUsed == 0) continue;  // a track the file leaves empty
    // 6,400 used bytes allow at most 51,200 bits. This keeps reads by bit position inside
    // track.bits.
    if (bytesUsed > WOZ1_TRACK_BITS_BYTES || bitCount > static_cast<uint32_t>(bytesUsed) * 8) return false;
    TrackData& track = tracks[i];
    track.bits.assign(record, record + bytesUsed);
    track.bitCount = bitCount;
    track.present = true;
  }
  return true;
}

bool WozDiskImage::parseTrksChunkWoz2(const uint8_t* file, size_t fileSize, const uint8_t* trks, size_t trksSize,
                                      const uint8_t* fluxMap) {
  if (file == nullptr || trks == nullptr || trksSize < WOZ2_TRK_TABLE) return false;
  std::array<bool, QUARTER_TRACKS> fluxIndex{};
  if (fluxMap != nullptr) {
    for (int i = 0; i < QUARTER_TRACKS; ++i) {
      // A FLUX entry overrides TMAP for its quarter track. fluxIndex is kept by table entry, not
      // by quarter track, because the loop that reads the tracks walks the table.
      if (fluxMap[i] == NO_TRACK) continue;
      tmap[i] = fluxMap[i];
      if (fluxMap[i] < QUARTER_TRACKS) fluxIndex[fluxMap[i]] = true;
    }
  }
  int count = 0;
  for (uint8_t entry : tmap) {
    if (entry != NO_TRACK) count = std::max(count, entry + 1);
  }
  // Capping at 160 keeps the 8-byte entries inside the 1,280 bytes checked above. A map entry
  // beyond that is left for load to refuse.
  count = std::min(count, QUARTER_TRACKS);
  tracks.assign(static_cast<size_t>(count), TrackData{});
  // Each track has its own blocks: entries sharing blocks would let a small
  // file stand for many times its size in tracks.
  std::vector<std::pair<uint64_t, uint64_t>> regions;
  for (int j = 0; j < count; ++j) {
    const uint64_t start = loadLE16(trks + 8 * j);
    const uint64_t blocks = loadLE16(trks + 8 * j + 2);
    if (start != 0 && blocks != 0) regions.emplace_back(start, start + blocks);
  }
  std::sort(regions.begin(), regions.end());
  // After sorting, an overlap anywhere shows up between neighbours. Ends are exclusive: 3 to 16
  // and 16 to 29 touch without sharing a block.
  for (size_t k = 1; k < regions.size(); ++k) {
    if (regions[k].first < regions[k - 1].second) return false;
  }
  uint64_t totalBlocks = 0;
  for (int j = 0; j < count; ++j) {
    const uint8_t* entry = trks + 8 * j;
    const uint64_t start = loadLE16(entry);
    const uint64_t blocks = loadLE16(entry + 2);
    const uint32_t bitCount = loadLE32(entry + 4);
    if (start == 0 || blocks == 0) continue;  // a track the file leaves empty
    // Blocks 0 to 2 hold the header, INFO, TMAP and the table of tracks.
    if (start < FIRST_TRACK_BLOCK) return false;
    const uint64_t offset = start * BLOCK;
    const uint64_t length = blocks * BLOCK;
    if (offset > fileSize || length > fileSize - offset) return false;
    TrackData& track = tracks[static_cast<size_t>(j)];
    const uint8_t* payload = file + offset;
    if (fluxIndex[static_cast<size_t>(j)]) {
      // The count field of a flux track counts flux bytes.
      if (bitCount > length) return false;
      uint64_t ticks = 0;
      for (uint32_t k = 0; k < bitCount; ++k) ticks += payload[k];
      if (ticks > MAX_FLUX_TICKS) return false;
      // The first write turns the track into bits, which may need more
      // blocks than the flux did; the disk must still export then.
      const uint64_t bitBytes = (fluxBitCount(payload, bitCount) + 7) / 8;
      totalBlocks += std::max<uint64_t>(blocks, (bitBytes + BLOCK - 1) / BLOCK);
      if (totalBlocks > MAX_TRACK_BLOCKS) return false;
      // Flux without a single change leaves the entry empty, and load then fails if the map points
      // to it.
      fluxToPulses(payload, bitCount, track);
      if (track.present) hasFluxTracks = true;
    } else {
      totalBlocks += blocks;
      if (totalBlocks > MAX_TRACK_BLOCKS) return false;
      // A 512-byte block holds 4,096 bits.
      if (bitCount > blocks * 4096) return false;
      track.bits.assign(payload, payload + length);
      track.bitCount = bitCount;
      track.present = true;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Flux

void WozDiskImage::fluxToPulses(const uint8_t* bytes, size_t size, TrackData& track) {
  track.bits.clear();
  track.bitCount = 0;
  track.present = false;
  track.isFlux = false;
  // The raw bytes stay with the track beside the pulse map, because fluxToBits works from them
  // later.
  track.flux.assign(bytes, bytes + size);
  uint64_t total = 0;
  size_t transitions = 0;
  for (size_t i = 0; i < size; ++i) {
    total += bytes[i];
    if (bytes[i] != 255) ++transitions;
  }
  // 1,600,000 ticks, a turn of 200 ms, give 1,600,000 * 45 / 176 = 409,090 positions.
  const uint64_t length = total * TICKS_NUMERATOR / TICKS_DENOMINATOR;
  if (transitions == 0 || length == 0 || length > UINT32_MAX) return;
  track.bits.assign(static_cast<size_t>((length + 7) / 8), 0);
  uint64_t running = 0;
  for (size_t i = 0; i < size; ++i) {
    running += bytes[i];
    if (bytes[i] == 255) continue;
    // Each position comes from the running total, so rounding does not add up around the track. A
    // change at the very end falls on length itself and wraps to 0.
    const uint64_t position = (running * TICKS_NUMERATOR / TICKS_DENOMINATOR) % length;
    track.bits[position >> 3] |= static_cast<uint8_t>(0x80 >> (position & 7));
  }
  track.bitCount = static_cast<uint32_t>(length);
  track.present = true;
  track.isFlux = true;
}

void WozDiskImage::fluxToBits(const uint8_t* bytes, size_t size, TrackData& track, std::vector<uint8_t>* timing) {
  track.bits.clear();
  track.bitCount = 0;
  track.present = false;
  track.isFlux = false;
  if (timing) timing->clear();
  BitAppender out{track.bits};
  uint64_t ticks = 0;
  for (size_t i = 0; i < size; ++i) {
    ticks += bytes[i];
    if (bytes[i] == 255) continue;
    const uint64_t cells = cellsInInterval(ticks);
    const uint64_t emitted = cells <= 1 ? 1 : cells;
    // A gap of n cells is n - 1 zeros and a 1: 96 ticks round to 3 cells and become 001.
    for (uint64_t z = 1; z < emitted; ++z) out.push(0);
    out.push(1);
    if (timing) {
      // Counted in quarters of a flux tick per cell: those 96 ticks give 96 * 4 / 3 = 128, an
      // exact 4-microsecond cell. One entry goes in for every bit, so timing and bits stay in
      // step.
      const uint64_t cellLength = ticks * 4 / std::max<uint64_t>(cells, 1);
      timing->insert(timing->end(), static_cast<size_t>(emitted),
                     static_cast<uint8_t>(std::min<uint64_t>(255, cellLength)));
    }
    ticks = 0;
  }
  track.bitCount = out.count;
  track.present = out.count > 0;
}

void WozDiskImage::convertFluxTrackToBits(TrackData& track) {
  if (!track.isFlux) return;
  const bool current = getCurrentTrackData() == &track;
  const uint32_t oldCount = track.bitCount;
  // The bytes move into a local first, as the track gives up its flux and is a plain bit track
  // from here on.
  std::vector<uint8_t> flux = std::move(track.flux);
  track.flux.clear();
  fluxToBits(flux.data(), flux.size(), track, nullptr);
  if (current && oldCount != 0 && track.bitCount != 0) {
    // Keeps the head at the same angle: halfway round, tick 204,545 of 409,090 becomes cell 25,600
    // of 51,200.
    bitPosition = static_cast<uint32_t>(static_cast<uint64_t>(track.bitCount) * (bitPosition % oldCount) / oldCount);
  }
}

// ---------------------------------------------------------------------------
// The head

const WozDiskImage::TrackData* WozDiskImage::getCurrentTrackData() const {
  if (quarterTrack > MAX_QUARTER_TRACK) return nullptr;
  const uint8_t index = tmap[quarterTrack];
  if (index == NO_TRACK || index >= tracks.size()) return nullptr;
  const TrackData& track = tracks[index];
  // A track returned here can still have no bits, so callers that divide by bitCount test both.
  return track.present ? &track : nullptr;
}

WozDiskImage::TrackData* WozDiskImage::getMutableCurrentTrackData() {
  return const_cast<TrackData*>(std::as_const(*this).getCurrentTrackData());
}

bool WozDiskImage::isFluxAt(int q) const {
  if (q < 0 || q > MAX_QUARTER_TRACK) return false;
  const uint8_t index = tmap[static_cast<size_t>(q)];
  if (index == NO_TRACK || index >= tracks.size()) return false;
  return tracks[index].present && tracks[index].isFlux;
}

const WozDiskImage::TrackData* WozDiskImage::recordedTrackAt(int q) const {
  if (q < 0 || q > MAX_QUARTER_TRACK) return nullptr;
  const uint8_t index = tmap[static_cast<size_t>(q)];
  if (index == NO_TRACK || index >= tracks.size()) return nullptr;
  const TrackData& track = tracks[index];
  // Tracks of zero length count as unrecorded here, so rescaleForMove can divide by bitCount.
  return track.present && track.bitCount != 0 ? &track : nullptr;
}

void WozDiskImage::rescaleForMove(int from, int to) {
  // The disk turns on whatever the head is over, so the head lands at the
  // same fraction of a revolution. Flux tracks count ticks and bit tracks
  // cells; over nothing recorded the disk keeps the cell count of the last
  // track the head left, so that it turns at the same speed there.
  const TrackData* fromTrack = recordedTrackAt(from);
  const uint64_t fromLength = fromTrack ? fromTrack->bitCount : unrecordedTurnCells;
  const uint64_t position = bitPosition % fromLength;
  if (fromTrack) {
    // Eight flux ticks make a cell: 409,090 ticks leave 51,136 cells.
    unrecordedTurnCells = std::max<uint32_t>(fromTrack->isFlux ? fromTrack->bitCount / 8 : fromTrack->bitCount, 1);
  }
  const TrackData* toTrack = recordedTrackAt(to);
  const uint64_t toLength = toTrack ? toTrack->bitCount : unrecordedTurnCells;
  // Cell 12,800 of 51,200 moving to a flux track of 409,090 ticks lands on 12,800 * 409,090 /
  // 51,200 = 102,272, a quarter turn in both. The product is taken in 64 bits, as it would not fit
  // in 32.
  bitPosition = static_cast<uint32_t>(fromLength == toLength ? position : position * toLength / fromLength);
}

void WozDiskImage::moveHeadTo(int q) {
  const int from = static_cast<int>(quarterTrack);
  quarterTrack = static_cast<uint32_t>(q);
  rescaleForMove(from, q);
}

void WozDiskImage::setPhase(int phase, bool on) {
  if (!switchMagnet(phases, phase, on)) return;
  const int from = static_cast<int>(std::min<uint32_t>(quarterTrack, MAX_QUARTER_TRACK));
  const int to = stepHead(phases, from, MAX_QUARTER_TRACK);
  if (to != static_cast<int>(quarterTrack)) moveHeadTo(to);
}

void WozDiskImage::setQuarterTrack(int q) { moveHeadTo(std::clamp(q, 0, MAX_QUARTER_TRACK)); }

DiskImage::HeadState WozDiskImage::headState() const {
  return HeadState{phases, static_cast<uint16_t>(quarterTrack), bitPosition, unrecordedTurnCells};
}

void WozDiskImage::restoreHeadState(const HeadState& state) {
  phases = static_cast<uint8_t>(state.phases & 0x0F);
  quarterTrack = std::min<uint32_t>(state.quarterTrack, MAX_QUARTER_TRACK);
  // Every reader takes the position modulo the length of what is under the
  // head, so any value is safe.
  bitPosition = state.position;
  // At least 1, since the value is used as a divisor over blank surface.
  unrecordedTurnCells = std::max<uint32_t>(state.revolutionCells, 1);
}

void WozDiskImage::resetState() {
  phases = 0;
  quarterTrack = 0;
  bitPosition = 0;
  unrecordedTurnCells = UNRECORDED_TRACK_BITS;
}

// ---------------------------------------------------------------------------
// The live disk

void WozDiskImage::advanceBitPosition(uint64_t cycles) {
  const TrackData* track = getCurrentTrackData();
  if (track == nullptr || track->bitCount == 0) {
    bitPosition = static_cast<uint32_t>((bitPosition % unrecordedTurnCells + (cycles / 4) % unrecordedTurnCells) %
                                        unrecordedTurnCells);
    return;
  }
  const uint64_t count = track->bitCount;
  // Flux moves two ticks per cycle, a bit track one cell per four cycles. On a bit track 7 cycles
  // move one cell and the other three are not remembered here. Taking the flux cycles modulo the
  // track first keeps the doubling from overflowing.
  const uint64_t step = track->isFlux ? (cycles % count) * 2 : cycles / 4;
  bitPosition = static_cast<uint32_t>((bitPosition % count + step % count) % count);
}

void WozDiskImage::turnCells(uint64_t cells) {
  const TrackData* track = getCurrentTrackData();
  const uint64_t count = track != nullptr && track->bitCount != 0 ? track->bitCount : unrecordedTurnCells;
  const uint64_t step = track != nullptr && track->isFlux ? (cells % count) * 8 : cells;
  bitPosition = static_cast<uint32_t>((bitPosition % count + step % count) % count);
}

DiskImage::TurnPlace WozDiskImage::turnPlace() const {
  const TrackData* track = getCurrentTrackData();
  if (track == nullptr || track->bitCount == 0) return {unrecordedTurnCells, bitPosition % unrecordedTurnCells};
  // A flux position counts ticks, not cells, so a default place is returned instead.
  if (track->isFlux) return {};
  return {track->bitCount, bitPosition % track->bitCount};
}

bool WozDiskImage::beginCellRun(CellRun& run) {
  const TrackData* track = getCurrentTrackData();
  if (track == nullptr || track->bitCount == 0) return false;
  // Points into the track itself, so it goes stale once the bits are replaced, as by a load or by
  // the first write to a flux track. The head is not moved here.
  run.bits = track->bits.data();
  run.count = track->bitCount;
  // The position is kept within the track: no division on the way.
  run.position = bitPosition < track->bitCount ? bitPosition : bitPosition % track->bitCount;
  run.ticks = track->isFlux;
  return true;
}

void WozDiskImage::passUnrecordedCell() {
  const uint32_t next = bitPosition % unrecordedTurnCells + 1;
  bitPosition = next == unrecordedTurnCells ? 0 : next;
}

uint8_t WozDiskImage::readTick() {
  const TrackData* track = getCurrentTrackData();
  if (track == nullptr || track->bitCount == 0) return 0;
  uint32_t position = bitPosition % track->bitCount;
  const uint8_t bit = trackBit(track->bits, position);
  ++position;
  bitPosition = position == track->bitCount ? 0 : position;
  return bit;
}

uint8_t WozDiskImage::readBit() {
  const TrackData* track = getCurrentTrackData();
  if (track == nullptr || track->bitCount == 0) {
    passUnrecordedCell();
    return 0;
  }
  if (!track->isFlux) return readTick();  // a bit track moves one cell per position
  uint8_t pulse = 0;
  // All eight ticks are read even after a pulse, since the head has to pass the whole cell; a
  // pulse in any of them makes the bit 1.
  for (int i = 0; i < 8; ++i) pulse |= readTick();
  return pulse;
}

void WozDiskImage::writeBitInternal(uint8_t bit) {
  TrackData* track = getMutableCurrentTrackData();
  if (track == nullptr || track->bitCount == 0) return;
  storeTrackBit(track->bits, bitPosition % track->bitCount, bit);
}

void WozDiskImage::writeBit(uint8_t bit) {
  TrackData* track = getMutableCurrentTrackData();
  if (track == nullptr || track->bitCount == 0) {
    passUnrecordedCell();
    return;
  }
  if (track->isFlux) {
    // A single cell cannot be stored among ticks, so the whole track becomes bits on its first
    // write. It changes in place, which keeps track valid, and bitPosition is rescaled with it.
    convertFluxTrackToBits(*track);
    if (!track->present || track->bitCount == 0) return;
  }
  // Write protection is not tested here; SonyDrive::writeBit and writeNibble do that before they
  // call.
  writeBitInternal(bit);
  const uint32_t next = bitPosition % track->bitCount + 1;
  bitPosition = next == track->bitCount ? 0 : next;
  modified = true;
  // Sectors decoded before this write may no longer match the track.
  invalidateSectors();
}

uint8_t WozDiskImage::readNibble() {
  const TrackData* track = getCurrentTrackData();
  if (track == nullptr || track->bitCount == 0) return 0;
  uint32_t shift = 0;
  // Skips leading zeros and stops once the top bit of a byte is set. The limit of 64 bits ends the
  // search in a long run of zeros; a result below 0x80 then means that no complete byte was found.
  for (int i = 0; i < 64 && !(shift & 0x80); ++i) shift = (shift << 1) | readBit();
  return static_cast<uint8_t>(shift);
}

void WozDiskImage::writeNibble(uint8_t value) {
  if (!loaded || isWriteProtected()) return;
  TrackData* track = getMutableCurrentTrackData();
  if (track == nullptr || track->bitCount == 0) return;
  if (track->isFlux) {
    convertFluxTrackToBits(*track);
    if (!track->present || track->bitCount == 0) return;
  }
  for (int b = 7; b >= 0; --b) writeBit(static_cast<uint8_t>((value >> b) & 1));
}

bool WozDiskImage::isTickTimed() const {
  const TrackData* track = getCurrentTrackData();
  return track != nullptr && track->isFlux;
}

double WozDiskImage::getRotation() const {
  const TrackData* track = getCurrentTrackData();
  if (track == nullptr || track->bitCount == 0) return 0.0;
  return static_cast<double>(bitPosition % track->bitCount) / static_cast<double>(track->bitCount);
}

uint32_t WozDiskImage::getCurrentNibblePosition() const {
  const TrackData* track = getCurrentTrackData();
  // 64 ticks are eight cells of eight ticks.
  return (track != nullptr && track->isFlux) ? bitPosition / 64 : bitPosition / 8;
}

std::string WozDiskImage::getFormatName() const {
  if (format == FormatWoz1) return "WOZ 1.0";
  if (format == FormatWoz2) return hasFluxTracks ? "WOZ 2.1 (flux)" : "WOZ 2.0";
  return "Unknown";
}

std::string WozDiskImage::getDiskTypeString() const {
  if (info[1] == 1) return "5.25\"";
  if (info[1] == 2) return "3.5\"";
  return "Unknown";
}

bool WozDiskImage::inspectQuarterTrack(int q, TrackView& view) {
  // Cleared first so that a caller can reuse one view for many tracks, as SonyDrive's export does.
  view.bits.clear();
  view.bitCount = 0;
  view.timing.clear();
  view.trackIndex = -1;
  view.fromFlux = false;
  if (q < 0 || q > MAX_QUARTER_TRACK) return false;
  const uint8_t index = tmap[static_cast<size_t>(q)];
  if (index == NO_TRACK || index >= tracks.size() || !tracks[index].present) return false;
  const TrackData& track = tracks[index];
  view.trackIndex = index;
  if (track.isFlux) {
    TrackData decoded;
    // Decodes into a temporary, so looking at a flux track does not convert it. timing stays empty
    // for a bit track.
    fluxToBits(track.flux.data(), track.flux.size(), decoded, &view.timing);
    view.bits = std::move(decoded.bits);
    view.bitCount = decoded.bitCount;
    view.fromFlux = true;
  } else {
    view.bits = track.bits;
    view.bitCount = track.bitCount;
  }
  return view.bitCount != 0;
}

// ---------------------------------------------------------------------------
// Sector decoding

std::vector<uint8_t> WozDiskImage::readTrackNibbles(size_t trackIndex) const {
  std::vector<uint8_t> out;
  if (trackIndex >= tracks.size() || !tracks[trackIndex].present) return out;
  const TrackData* track = &tracks[trackIndex];
  // Declared outside the branch because track may point to it until the end.
  TrackData decoded;
  if (track->isFlux) {
    fluxToBits(track->flux.data(), track->flux.size(), decoded, nullptr);
    track = &decoded;
  }
  const uint32_t count = track->bitCount;
  if (count == 0) return out;
  // Two turns, but never more cells than two turns of a long real track: a
  // track of zeros yields no bytes, so the byte cap alone would not stop it.
  const uint64_t total = std::min<uint64_t>(static_cast<uint64_t>(count) * 2, MAX_SCAN_CELLS);
  out.reserve(std::min<uint64_t>(total / 8 + 1, 8200));
  uint32_t shift = 0;
  int taken = 0;
  // The second turn yields a field that crosses the seam in one piece.
  for (uint64_t n = 0; n < total && out.size() <= 8192; ++n) {
    const uint8_t bit = trackBit(track->bits, static_cast<uint32_t>(n % count));
    if (shift == 0 && bit == 0) continue;
    shift = (shift << 1) | bit;
    ++taken;
    if (shift & 0x80) {
      out.push_back(static_cast<uint8_t>(shift));
      shift = 0;
      taken = 0;
    } else if (taken > 16) {
      shift = 0;
      taken = 0;
    }
  }
  return out;
}

int WozDiskImage::decodeSectorsFromNibbles(const std::vector<uint8_t>& nibbles, int track,
                                           uint8_t sectors[16][256]) const {
  const size_t length = nibbles.size();
  if (length < 351) return 0;
  const uint8_t* n = nibbles.data();
  bool done[16] = {};
  int count = 0;
  for (size_t i = 0; i + 351 <= length && count < 16; ++i) {
    if (n[i] != 0xD5 || n[i + 1] != 0xAA || n[i + 2] != 0x96) continue;
    const uint8_t vol = GCR::decode4and4(n[i + 3], n[i + 4]);
    const uint8_t trk = GCR::decode4and4(n[i + 5], n[i + 6]);
    const uint8_t sec = GCR::decode4and4(n[i + 7], n[i + 8]);
    const uint8_t chk = GCR::decode4and4(n[i + 9], n[i + 10]);
    // sec has to be known to be below 16 before it indexes done. The first copy that decodes wins.
    if (static_cast<uint8_t>(vol ^ trk ^ sec) != chk || sec > 15 || done[sec]) continue;
    // For track 17, addresses that claim 16, 17 or 18 pass.
    if (trk + 1 < track || trk > track + 1) continue;
    for (size_t k = 0; k <= 48 && i + k + 13 < length; ++k) {
      if (n[i + 11 + k] != 0xD5 || n[i + 12 + k] != 0xAA || n[i + 13 + k] != 0xAD) continue;
      // 357 is the 14 bytes up to the field plus the field's 343. A field that fails leaves done
      // unset, so the copy from the second turn gets its try.
      if (i + k + 357 <= length && GCR::decode6and2(n + i + k + 14, sectors[sec], true)) {
        done[sec] = true;
        ++count;
      }
      // The search ends at the first data mark, decoded or not, so an address does not go on to
      // take a later sector's data.
      break;
    }
  }
  return count;
}

bool WozDiskImage::decodeSectors() const {
  sectorCache.assign(SECTOR_IMAGE_SIZE, 0);
  int total = 0;
  for (int t = 0; t < TRACK_COUNT; ++t) {
    // Whole tracks lie four quarter tracks apart: track 17 is entry 68.
    const uint8_t index = tmap[static_cast<size_t>(4 * t)];
    if (index == NO_TRACK || index >= tracks.size()) continue;
    uint8_t sectors[16][256] = {};
    total += decodeSectorsFromNibbles(readTrackNibbles(index), t, sectors);
    for (int s = 0; s < 16; ++s) {
      // Each sector goes to its DOS logical place within the track, and one whose address was not
      // found stays zero.
      const size_t offset =
          static_cast<size_t>(t) * TRACK_BYTES + static_cast<size_t>(GCR::DOS_PHYSICAL_TO_LOGICAL[s]) * 256;
      std::memcpy(&sectorCache[offset], sectors[s], 256);
    }
  }
  sectorsDecoded = total;
  // Set even when the result is not valid, so a disk without readable sectors is not decoded again
  // on every call.
  sectorCacheBuilt = true;
  return sectorCacheValid();
}

int WozDiskImage::decodedSectorCount() const {
  if (!loaded) return 0;
  if (!sectorCacheBuilt) decodeSectors();
  return sectorsDecoded;
}

const uint8_t* WozDiskImage::getSectorData(size_t* size) const {
  if (size) *size = 0;
  if (!loaded) return nullptr;
  if (!sectorCacheBuilt) decodeSectors();
  if (!sectorCacheValid()) return nullptr;
  if (size) *size = SECTOR_IMAGE_SIZE;
  // Points into the cache itself, which a reset clears and the next decode refills.
  return sectorCache.data();
}

}  // namespace k7m
