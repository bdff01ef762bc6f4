#include "core/disk/disk_overview.h"

#include <algorithm>
#include <cstdint>
#include <array>

#include "core/disk/track_analysis.h"
#include "core/state_stream.h"

namespace k7m::inspect {

namespace {

constexpr uint16_t RECORD_VERSION = 1;
constexpr uint8_t ROW_HAS_TRACK = 1;
constexpr uint8_t ROW_FROM_FLUX = 2;
constexpr uint8_t ROW_THIRTEEN_SECTOR = 4;
constexpr uint8_t NO_TRACK_INDEX = 255;
constexpr size_t ROW_HEADER = 12;
constexpr int KINDS = 10;

uint8_t trackByte(int trackIndex) {
  return trackIndex < 0 ? NO_TRACK_INDEX : static_cast<uint8_t>(std::min(trackIndex, 254));
}

uint8_t rowFlags(const DiskImage::TrackView& view, const TrackAnalysis& analysis) {
  uint8_t flags = ROW_HAS_TRACK;
  if (view.fromFlux) flags |= ROW_FROM_FLUX;
  for (const Sector& s : analysis.sectors) {
    if (s.format == 13) flags |= ROW_THIRTEEN_SECTOR;
  }
  return flags;
}

// Mean flux timing over `width` columns of a revolution.
std::vector<uint8_t> bucketTimes(const std::vector<uint8_t>& timing, uint32_t bitCount, int width) {
  std::vector<uint8_t> out(static_cast<size_t>(width), 0);
  if (bitCount == 0 || timing.empty()) return out;
  std::vector<uint64_t> sum(out.size(), 0);
  std::vector<uint32_t> count(out.size(), 0);
  const uint64_t bits = std::min<uint64_t>(bitCount, timing.size());
  for (uint64_t i = 0; i < bits; ++i) {
    const size_t c = static_cast<size_t>(i * static_cast<uint64_t>(width) / bitCount);
    sum[c] += timing[i];
    ++count[c];
  }
  for (size_t c = 0; c < out.size(); ++c) {
    if (count[c] != 0) out[c] = static_cast<uint8_t>(sum[c] / count[c]);
  }
  return out;
}

// The sector whose fields, from its address mark to its data epilogue, pass
// the head at bit `head`, or NO_SECTOR. The drive is inside it: a write seen
// there is half done, the new bits before the head and the old after.
uint8_t sectorUnderHead(const TrackAnalysis& analysis, uint32_t head) {
  const size_t count = analysis.nibbles.size();
  if (count == 0 || analysis.bitCount == 0) return NO_SECTOR;
  for (size_t i = 0; i < analysis.sectors.size(); ++i) {
    const Sector& s = analysis.sectors[i];
    // The last nibble of the sector: its data field's epilogue, or its
    // address field's when no data field was found.
    const size_t last = s.dataStatus != DATA_NONE
                            ? s.dataNibble + 3 + (s.format == 13 ? 411 : 343) + 2
                            : s.addressNibble + 13;
    const Nibble& first = analysis.nibbles[s.addressNibble % count];
    const Nibble& end = analysis.nibbles[last % count];
    const uint64_t span = (uint64_t(end.position) + end.length + analysis.bitCount - first.position) % analysis.bitCount;
    if ((uint64_t(head) + analysis.bitCount - first.position) % analysis.bitCount < span)
      return static_cast<uint8_t>(i);
  }
  return NO_SECTOR;
}

// `passing` is the sector under the head, which is not counted bad: the drive
// has not yet read it whole.
void appendRow(std::vector<uint8_t>& out, const DiskImage::TrackView& view, const TrackAnalysis& analysis,
               int columns, uint8_t passing) {
  StateWriter w(out);
  int good = 0, badAddress = 0, badData = 0;
  for (size_t i = 0; i < analysis.sectors.size(); ++i) {
    const Sector& s = analysis.sectors[i];
    if (s.dataStatus == DATA_GOOD) ++good;
    if (i == passing) continue;
    if (s.dataStatus == DATA_BAD_CHECKSUM) ++badData;
    if (!s.addressOk) ++badAddress;
  }
  w.u8(rowFlags(view, analysis));
  w.u8(trackByte(view.trackIndex));
  w.u8(static_cast<uint8_t>(std::min<size_t>(analysis.sectors.size(), 255)));
  w.u8(static_cast<uint8_t>(std::min(good, 255)));
  w.u8(static_cast<uint8_t>(std::min(badAddress, 255)));
  w.u8(static_cast<uint8_t>(std::min(badData, 255)));
  w.u16(0);
  w.u32(view.bitCount);

  // Ten kind counters and a bad-checksum weight per column.
  const size_t n = static_cast<size_t>(columns);
  std::vector<std::array<uint32_t, KINDS + 1>> counters(n, std::array<uint32_t, KINDS + 1>{});
  std::vector<uint8_t> sectorAt(n, NO_SECTOR);
  const uint64_t bitCount = view.bitCount;
  for (const Nibble& nibble : analysis.nibbles) {
    const uint8_t sectorNumber =
        nibble.sectorIndex < analysis.sectors.size() ? analysis.sectors[nibble.sectorIndex].sector : NO_SECTOR;
    const unsigned kind = nibble.kind & 0x0F;
    const bool bad = (nibble.kind & KIND_BAD_CHECKSUM) != 0 && nibble.sectorIndex != passing;
    for (unsigned j = 0; j < nibble.length; ++j) {
      const uint64_t b = (uint64_t(nibble.position) + j) % bitCount;
      const size_t c = static_cast<size_t>(n * b / bitCount);
      if (bad) {
        counters[c][KINDS] += 2;
      } else if (kind < KINDS) {
        counters[c][kind] += 1;
      }
      if (b == bitCount * (2 * c + 1) / (2 * n)) sectorAt[c] = sectorNumber;
    }
  }
  for (size_t c = 0; c < n; ++c) {
    const auto& k = counters[c];
    const auto best = std::max_element(k.begin(), k.begin() + KINDS);  // first of equals wins
    w.u8(k[KINDS] > *best ? static_cast<uint8_t>(KIND_DATA_FIELD | KIND_BAD_CHECKSUM)
                          : static_cast<uint8_t>(best - k.begin()));
  }
  w.bytes(sectorAt.data(), sectorAt.size());
  const std::vector<uint8_t> times = bucketTimes(view.timing, view.bitCount, columns);
  w.bytes(times.data(), times.size());
}

void appendHeader(std::vector<uint8_t>& out, int columns, size_t rowSize) {
  out.reserve(16 + OVERVIEW_ROWS * rowSize);
  StateWriter w(out);
  w.bytes("DINS", 4);
  w.u16(RECORD_VERSION);
  w.u16(OVERVIEW_ROWS);
  w.u16(static_cast<uint16_t>(columns));
  w.u16(static_cast<uint16_t>(rowSize));
  w.u32(0);
}

int quarterTrackForRow(int row, int side) { return side < 0 ? row : (row & ~1) | (side & 1); }

bool sameTrack(const DiskImage::TrackView& a, const DiskImage::TrackView& b) {
  return a.bitCount == b.bitCount && a.fromFlux == b.fromFlux && a.bits == b.bits && a.timing == b.timing;
}

}  // namespace

std::vector<uint8_t> buildOverview(DiskImage& image, int width) { return OverviewRows().build(image, -1, width); }

std::vector<uint8_t> buildOverview35(DiskImage& image, int side, int width) {
  return OverviewRows().build(image, side & 1, width);
}

std::vector<uint8_t> OverviewRows::build(DiskImage& image, int side, int width) {
  const int columns = std::clamp(width, OVERVIEW_MIN_WIDTH, OVERVIEW_MAX_WIDTH);
  // Rows are kept by stored track, so the two sides of a 3.5-inch disk keep
  // theirs; another recording or width starts afresh.
  if ((side < 0) != (builtSide < 0) || columns != builtWidth) tracks.clear();
  builtSide = side;
  builtWidth = columns;
  analysedTracks = 0;
  const Recording recording = side < 0 ? Recording::FiveInch : Recording::ThreeAndHalfInch;
  const size_t rowSize = 3 * static_cast<size_t>(columns) + ROW_HEADER;
  std::vector<uint8_t> out;
  appendHeader(out, columns, rowSize);
  // The track under a 5.25-inch head and how far round it the head is.
  int headTrack = -1;
  double turned = 0.0;
  DiskImage::TrackView view;
  if (side < 0 && image.inspectQuarterTrack(image.getQuarterTrack(), view) && view.bitCount != 0) {
    headTrack = view.trackIndex;
    turned = image.getRotation();
  }
  // Each stored track is analysed once, however many rows show it, and only
  // when its bits differ from those it had when last analysed; the head's
  // track again while a sector was left uncounted under the head.
  std::array<bool, 256> seen{};
  for (int i = 0; i < OVERVIEW_ROWS; ++i) {
    const size_t rowStart = out.size();
    if (!image.inspectQuarterTrack(quarterTrackForRow(i, side), view) || view.bitCount == 0) {
      out.resize(rowStart + rowSize, 0);
      out[rowStart + 1] = NO_TRACK_INDEX;
      continue;
    }
    const bool cacheable = view.trackIndex >= 0 && view.trackIndex < 256;
    // The track has been written since the last build, or the head was
    // inside a sector then: the drive may be writing it now (a write of the
    // bits already there changes none).
    bool writing = false;
    if (cacheable) {
      const auto known = tracks.find(view.trackIndex);
      if (known != tracks.end()) {
        const bool same = sameTrack(known->second.view, view);
        if (seen[static_cast<size_t>(view.trackIndex)] || (same && !known->second.passing)) {
          seen[static_cast<size_t>(view.trackIndex)] = true;
          out.insert(out.end(), known->second.row.begin(), known->second.row.end());
          continue;
        }
        writing = !same || known->second.passing;
      }
    }
    const TrackAnalysis analysis = analyzeTrack(view.bits.data(), view.bitCount, recording);
    ++analysedTracks;
    const uint8_t passing =
        writing && view.trackIndex == headTrack && !view.fromFlux
            ? sectorUnderHead(analysis, static_cast<uint32_t>(turned * view.bitCount) % view.bitCount)
            : NO_SECTOR;
    appendRow(out, view, analysis, columns, passing);
    if (cacheable) {
      seen[static_cast<size_t>(view.trackIndex)] = true;
      Track& track = tracks[view.trackIndex];
      track.passing = passing != NO_SECTOR;
      track.row.assign(out.begin() + static_cast<std::ptrdiff_t>(rowStart), out.end());
      track.view = std::move(view);
      view = DiskImage::TrackView{};
    }
  }
  return out;
}

std::vector<uint8_t> buildTrackDetail(DiskImage& image, int quarterTrack, int width) {
  const int columns = std::clamp(width, OVERVIEW_MIN_WIDTH, DETAIL_MAX_WIDTH);
  DiskImage::TrackView view;
  const bool hasTrack = image.inspectQuarterTrack(quarterTrack, view) && view.bitCount != 0;
  TrackAnalysis analysis;
  if (hasTrack) analysis = analyzeTrack(view.bits.data(), view.bitCount, Recording::FiveInch);
  std::vector<uint8_t> out;
  out.reserve(24 + 8 * analysis.nibbles.size() + 272 * analysis.sectors.size() + static_cast<size_t>(columns));
  StateWriter w(out);
  w.bytes("DTRK", 4);
  w.u16(RECORD_VERSION);
  w.u8(hasTrack ? rowFlags(view, analysis) : 0);
  w.u8(0);
  w.u32(hasTrack ? view.bitCount : 0);
  w.u32(static_cast<uint32_t>(analysis.nibbles.size()));
  w.u16(static_cast<uint16_t>(analysis.sectors.size()));
  w.u16(static_cast<uint16_t>(columns));
  w.u8(hasTrack ? trackByte(view.trackIndex) : NO_TRACK_INDEX);
  w.u8(0);
  w.u16(0);
  for (const Nibble& n : analysis.nibbles) {
    w.u32(n.position);
    w.u8(n.value);
    w.u8(n.kind);
    w.u8(n.sectorIndex);
    w.u8(n.length);
  }
  for (const Sector& s : analysis.sectors) {
    w.u8(s.volume);
    w.u8(s.track);
    w.u8(s.sector);
    w.u8(s.format);
    w.u8(s.addressOk ? 1 : 0);
    w.u8(s.dataStatus);
    w.u16(0);
    w.u32(s.addressNibble);
    w.u32(s.dataNibble);
    w.bytes(s.data.data(), s.data.size());
  }
  const std::vector<uint8_t> times = hasTrack ? bucketTimes(view.timing, view.bitCount, columns)
                                              : std::vector<uint8_t>(static_cast<size_t>(columns), 0);
  w.bytes(times.data(), times.size());
  return out;
}

}  // namespace k7m::inspect
