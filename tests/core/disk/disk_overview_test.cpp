// ctest-labels: real
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/disk_overview.h"
#include "core/disk/dsk_disk_image.h"
#include "core/disk/gcr.h"
#include "core/disk/gcr35.h"
#include "core/disk/sony_drive.h"
#include "core/disk/track_analysis.h"
#include "core/disk/woz_disk_image.h"
#include "disk_test_support.h"

namespace {

using namespace k7m;
using namespace k7m::inspect;

struct Row {
  const uint8_t* at;
  int n;
  uint8_t flags() const { return at[0]; }
  uint8_t track() const { return at[1]; }
  uint8_t sectors() const { return at[2]; }
  uint8_t good() const { return at[3]; }
  uint8_t badAddress() const { return at[4]; }
  uint8_t badData() const { return at[5]; }
  uint32_t bits() const { return uint32_t(at[8] | at[9] << 8 | at[10] << 16 | uint32_t(at[11]) << 24); }
  uint8_t kind(int c) const { return at[12 + c]; }
  uint8_t sector(int c) const { return at[12 + n + c]; }
  uint8_t timing(int c) const { return at[12 + 2 * n + c]; }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(at, at + 3 * n + 12); }
};

Row row(const std::vector<uint8_t>& record, int i) {
  const int n = int(disktest::get16(record, 8));
  return Row{record.data() + 16 + size_t(i) * size_t(3 * n + 12), n};
}

DskDiskImage& sampleDsk(std::vector<uint8_t>& disk) {
  static DskDiskImage image;
  disk.resize(143360);
  for (size_t i = 0; i < disk.size(); ++i) disk[i] = uint8_t(i * 7 + i / 4096);
  image.loadAs(disk.data(), disk.size(), "sample.dsk", DiskImage::FormatDo);
  return image;
}

TEST(DiskOverview, RecordSizesAndEmptyRows) {
  std::vector<uint8_t> disk;
  DskDiskImage& image = sampleDsk(disk);
  struct Case {
    int width, n, rowSize;
  };
  for (const Case& c : {Case{10, 16, 60}, Case{5000, 2048, 6156}, Case{720, 720, 2172}}) {
    const auto record = buildOverview(image, c.width);
    ASSERT_EQ(record.size(), 16u + 160u * unsigned(c.rowSize)) << c.width;
    EXPECT_EQ(std::memcmp(record.data(), "DINS", 4), 0);
    EXPECT_EQ(disktest::get16(record, 4), 1u);
    EXPECT_EQ(disktest::get16(record, 6), 160u);
    EXPECT_EQ(disktest::get16(record, 8), unsigned(c.n));
    EXPECT_EQ(disktest::get16(record, 10), unsigned(c.rowSize));
  }
  EXPECT_EQ(buildOverview(image, 720).size(), 347536u);

  WozDiskImage nothing;
  const auto record = buildOverview(nothing, 100);
  for (int i = 0; i < 160; ++i) {
    const auto bytes = row(record, i).bytes();
    for (size_t k = 0; k < bytes.size(); ++k) ASSERT_EQ(bytes[k], k == 1 ? 255 : 0) << i << "/" << k;
  }
}

TEST(DiskOverview, SectorImageRowsAndTrackDetail) {
  std::vector<uint8_t> disk;
  DskDiskImage& image = sampleDsk(disk);
  const auto record = buildOverview(image, 256);
  for (int q = 0; q < 140; ++q) {
    const Row r = row(record, q);
    EXPECT_EQ(r.flags(), 1);
    EXPECT_EQ(r.track(), q / 4);
    EXPECT_EQ(r.sectors(), 16);
    EXPECT_EQ(r.good(), 16);
    EXPECT_EQ(r.badAddress() + r.badData(), 0);
    EXPECT_EQ(r.bits(), 51200u);
    EXPECT_EQ(r.timing(0), 0);  // no flux, no timing
    if (q % 4) {
      EXPECT_EQ(r.bytes(), row(record, q - q % 4).bytes()) << q;
    }
  }
  EXPECT_EQ(row(record, 140).track(), 255);
  // Around the revolution the columns hold mostly data, and each sector's
  // number appears in its stretch.
  const Row r = row(record, 20);
  int data = 0;
  std::vector<bool> seen(16, false);
  for (int c = 0; c < 256; ++c) {
    data += r.kind(c) == KIND_DATA_FIELD;
    if (r.sector(c) < 16) seen[r.sector(c)] = true;
  }
  EXPECT_NEAR(data, 256 * 16 * 343 * 8 / 51200, 6);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 16);

  const auto detail = buildTrackDetail(image, 20, 100);
  ASSERT_EQ(std::memcmp(detail.data(), "DTRK", 4), 0);
  const uint32_t nibbles = disktest::get32(detail, 12);
  const uint32_t sectors = disktest::get16(detail, 16);
  EXPECT_EQ(detail[6], 1);
  EXPECT_EQ(disktest::get32(detail, 8), 51200u);
  EXPECT_EQ(nibbles, 6282u);
  EXPECT_EQ(sectors, 16u);
  EXPECT_EQ(detail[20], 5);
  ASSERT_EQ(detail.size(), 24 + 8 * nibbles + 272 * sectors + 100);
  const uint8_t* first = detail.data() + 24 + 8 * nibbles;
  EXPECT_EQ(first[1], 5);  // the track its address field names
  EXPECT_EQ(first[4], 1);
  EXPECT_EQ(first[5], DATA_GOOD);
  const size_t at = 5 * 4096 + size_t(GCR::DOS_PHYSICAL_TO_LOGICAL[first[2]]) * 256;
  EXPECT_EQ(std::memcmp(first + 16, disk.data() + at, 256), 0);

  const auto none = buildTrackDetail(image, 150, 5);
  ASSERT_EQ(none.size(), 24u + 16u);
  EXPECT_EQ(none[6], 0);
  EXPECT_EQ(none[20], 255);
  EXPECT_EQ(disktest::get32(none, 8), 0u);
  EXPECT_EQ(disktest::get32(none, 12), 0u);
  EXPECT_EQ(disktest::get16(none, 18), 16u);
  for (size_t i = 24; i < none.size(); ++i) EXPECT_EQ(none[i], 0);
}

TEST(DiskOverview, ABadDataFieldShowsAsBadChecksumColumns) {
  std::vector<uint8_t> disk;
  DskDiskImage& image = sampleDsk(disk);
  std::vector<uint8_t> bits;
  uint32_t count = 0;
  ASSERT_TRUE(image.getTrackBits(3, bits, count));
  // Flip one bit deep inside the first sector's data field (its address
  // field ends at byte 128 + 14, the data at about byte 150).
  const uint32_t flip = (128 * 10 + 20 * 8 + 200 * 8);
  bits[flip >> 3] ^= uint8_t(0x80 >> (flip & 7));
  WozDiskImage woz;
  std::vector<WozDiskImage::BitTrack> tracks(35);
  for (int t = 0; t < 35; ++t) image.getTrackBits(t, tracks[size_t(t)].bits, tracks[size_t(t)].bitCount);
  tracks[3].bits = bits;
  ASSERT_TRUE(woz.createFromTrackBits(tracks));
  const auto record = buildOverview(woz, 128);
  const Row r = row(record, 12);
  EXPECT_EQ(r.badData(), 1);
  EXPECT_EQ(r.good(), 15);
  const int c = int(uint64_t(flip) * 128 / count);
  EXPECT_EQ(r.kind(c), KIND_DATA_FIELD | KIND_BAD_CHECKSUM);
  EXPECT_EQ(r.sector(c), 0);
  EXPECT_EQ(r.kind(127), KIND_SYNC);
}

// A sector is counted bad once the drive has passed it whole: one that fails
// its check under a head at rest is counted; one the head is inside on a
// track written since the last build is not (the write may be half done),
// nor while the head stays inside it, and is counted once the head has left.
TEST(DiskOverview, TheSectorBeingWrittenIsNotCountedBadUntilTheHeadLeavesIt) {
  std::vector<uint8_t> disk;
  DskDiskImage& image = sampleDsk(disk);
  std::vector<WozDiskImage::BitTrack> tracks(35);
  for (int t = 0; t < 35; ++t) image.getTrackBits(t, tracks[size_t(t)].bits, tracks[size_t(t)].bitCount);
  // One bit flipped inside track 3's first data field, as in the test above.
  const uint32_t flip = (128 * 10 + 20 * 8 + 200 * 8);
  tracks[3].bits[flip >> 3] ^= uint8_t(0x80 >> (flip & 7));
  WozDiskImage woz;
  ASSERT_TRUE(woz.createFromTrackBits(tracks));
  const uint32_t count = tracks[3].bitCount;
  const auto headAt = [&](uint32_t bit) { woz.restoreHeadState({0, 12, bit, count}); };
  OverviewRows rows;
  const int column = int(uint64_t(flip) * 128 / count);
  uint8_t shown = 0;  // what the column of the flipped bit shows
  const auto badOnTrack3 = [&](DiskImage& disk) {
    const std::vector<uint8_t> record = rows.build(disk, -1, 128);
    const Row r = row(record, 12);
    shown = r.kind(column);
    return r.badData() + r.badAddress();
  };
  headAt(flip);
  EXPECT_EQ(badOnTrack3(woz), 1) << "a head at rest in a bad sector";
  // The drive writes 40 cells of the field and stops inside it.
  headAt(flip - 100);
  for (int i = 0; i < 40; ++i) woz.writeBit(uint8_t(i & 1));
  EXPECT_EQ(badOnTrack3(woz), 0) << "caught writing";
  EXPECT_EQ(shown, KIND_DATA_FIELD) << "nor painted bad";
  EXPECT_EQ(badOnTrack3(woz), 0) << "the head still inside it";
  EXPECT_EQ(rows.analysed(), 1) << "the head's track is read again while a sector waits";
  // On to the next sector's address field, a sixteenth of a turn on.
  headAt(flip + count / 16);
  EXPECT_EQ(badOnTrack3(woz), 1) << "passed whole";
  EXPECT_EQ(shown, KIND_DATA_FIELD | KIND_BAD_CHECKSUM);
  // The head on the last cell of the field's epilogue is still inside the
  // sector; on the cell after it, it has passed it whole.
  DiskImage::TrackView view;
  ASSERT_TRUE(woz.inspectQuarterTrack(12, view));
  const TrackAnalysis now = analyzeTrack(view.bits.data(), view.bitCount, Recording::FiveInch);
  ASSERT_EQ(now.sectors.size(), 16u);
  const Nibble& epilogueEnd = now.nibbles[now.sectors[0].dataNibble + 3 + 343 + 2];
  const uint32_t after = epilogueEnd.position + epilogueEnd.length;
  for (const auto& [head, bad] : {std::pair{after - 1, 0}, std::pair{after, 1}}) {
    headAt(flip - 100);
    woz.writeBit(uint8_t(head & 1));
    headAt(head);
    EXPECT_EQ(badOnTrack3(woz), bad) << "the head at cell " << head << ", the epilogue ending at " << after;
  }
  // A sound sector the head is inside is counted good: a sync byte before
  // the ninth sector written, and the head inside that sector.
  const auto flipAt = [&](uint32_t cell) {  // the cell written over with its opposite
    headAt(cell);
    woz.writeBit(uint8_t(((view.bits[cell >> 3] >> (7 - (cell & 7))) & 1) ^ 1));
  };
  const Nibble& sync = now.nibbles[now.sectors[8].addressNibble - 4];
  flipAt(sync.position + 2);
  headAt(now.nibbles[now.sectors[8].dataNibble + 20].position);
  {
    const std::vector<uint8_t> record = rows.build(woz, -1, 128);
    EXPECT_EQ(row(record, 12).good(), 15);
    EXPECT_EQ(row(record, 12).badData(), 1);
  }
  // Caught writing the ninth sector's address field, as a format does.
  const Nibble& volume = now.nibbles[now.sectors[8].addressNibble + 3];
  flipAt(volume.position + 1);  // a cell of the volume number, not a filler
  EXPECT_EQ(badOnTrack3(woz), 1) << "the address field under the head";
  // Track 3 written while the head is on another track, at the same point
  // of its turn: nothing on track 3 is passing the head.
  tracks[3].bits[(flip + 100) >> 3] ^= uint8_t(0x80 >> ((flip + 100) & 7));
  WozDiskImage changed;
  ASSERT_TRUE(changed.createFromTrackBits(tracks));
  changed.restoreHeadState({0, 20, flip, count});
  changed.writeBit(1);
  EXPECT_EQ(badOnTrack3(changed), 1) << "the head is on another track";
}

// A column shows a bad checksum when its bad bits, counted twice, outweigh
// the most common other kind; an equal weight leaves the other kind. Each
// track holds one sector whose data field has a bad checksum, placed so that
// one column of 32 takes the field's last 40 bits and then 70 (or 80) bits of
// sync.
TEST(DiskOverview, BadChecksumBitsWeighTwiceAndMustOutweighTheRest) {
  const struct {
    uint32_t syncBits;
    uint8_t kind;
  } cases[] = {{70, KIND_DATA_FIELD | KIND_BAD_CHECKSUM}, {80, KIND_SYNC}};
  constexpr int kColumns = 32;
  constexpr uint32_t kBadBits = 40;
  std::vector<WozDiskImage::BitTrack> tracks(35);
  std::vector<int> columnOf;
  for (size_t t = 0; t < std::size(cases); ++t) {
    const uint32_t width = kBadBits + cases[t].syncBits;
    disktest::TrackCells cells;
    auto sync = [&cells](uint32_t count) {
      for (uint32_t i = 0; i < count; ++i) {
        cells.byte(0xFF);
        cells.zeros(2);
      }
    };
    // From the sector's first sync byte to the end of its data field: 20
    // sync bytes, the address field and its marks, 6 sync bytes, the data
    // mark and 343 data bytes.
    const uint32_t sectorBits = 20 * 10 + 14 * 8 + 6 * 10 + 3 * 8 + 343 * 8;
    uint32_t lead = 0;
    while ((lead * 10 + sectorBits) % width != kBadBits) ++lead;
    sync(lead + 20);
    for (uint8_t v : {0xD5, 0xAA, 0x96}) cells.byte(v);
    for (int v : {254, int(t), 0, 254 ^ int(t)}) {
      cells.byte(GCR::encode4and4High(uint8_t(v)));
      cells.byte(GCR::encode4and4Low(uint8_t(v)));
    }
    for (uint8_t v : {0xDE, 0xAA, 0xEB}) cells.byte(v);
    sync(6);
    for (uint8_t v : {0xD5, 0xAA, 0xAD}) cells.byte(v);
    std::vector<uint8_t> data(256, 0x3C);
    std::vector<uint8_t> field = GCR::encode6and2(data.data());
    field[342] = field[342] == 0x96 ? 0x97 : 0x96;
    for (uint8_t v : field) cells.byte(v);
    columnOf.push_back(int((cells.count - kBadBits) / width));
    sync(cases[t].syncBits / 10);
    sync((kColumns * width - cells.count) / 10);
    ASSERT_EQ(cells.count, kColumns * width);
    tracks[t].bits = cells.bits;
    tracks[t].bitCount = cells.count;
  }
  for (size_t t = std::size(cases); t < tracks.size(); ++t) tracks[t] = tracks[0];
  WozDiskImage woz;
  ASSERT_TRUE(woz.createFromTrackBits(tracks));
  const auto record = buildOverview(woz, kColumns);
  for (size_t t = 0; t < std::size(cases); ++t) {
    SCOPED_TRACE(cases[t].syncBits);
    const Row r = row(record, int(t) * 4);
    ASSERT_EQ(r.sectors(), 1);
    EXPECT_EQ(r.badData(), 1);
    EXPECT_EQ(r.kind(columnOf[t] - 1), KIND_DATA_FIELD | KIND_BAD_CHECKSUM);
    EXPECT_EQ(r.kind(columnOf[t]), cases[t].kind);
    EXPECT_EQ(r.kind(columnOf[t] + 1), KIND_SYNC);
  }
}

TEST(DiskOverview, WozDisksPerTrack) {
  REQUIRE_SAMPLE("dos33-master-woz2.woz");
  const auto file = disktest::sample("dos33-master-woz2.woz");
  WozDiskImage image;
  ASSERT_TRUE(image.load(file.data(), file.size(), "dos33.woz"));
  const auto record = buildOverview(image, 720);
  for (int t = 0; t < 35; ++t) {
    const Row r = row(record, t * 4);
    EXPECT_EQ(r.flags() & 1, 1) << t;
    EXPECT_EQ(r.sectors(), 16) << t;
    EXPECT_EQ(r.good(), 16) << t;
  }
}

TEST(DiskOverview, FluxTracksCarryTheirCellTiming) {
  REQUIRE_SAMPLE("prodos-flux-woz21.woz");
  const auto file = disktest::sample("prodos-flux-woz21.woz");
  WozDiskImage image;
  ASSERT_TRUE(image.load(file.data(), file.size(), "flux.woz"));
  const auto record = buildOverview(image, 200);
  int fluxRows = 0;
  for (int q = 0; q < 140; q += 4) {
    const Row r = row(record, q);
    if (!(r.flags() & 1)) continue;
    EXPECT_EQ(r.sectors(), 16) << q;
    if (!(r.flags() & 2)) {
      EXPECT_EQ(r.timing(100), 0) << q;
      continue;
    }
    ++fluxRows;
    // A 5.25-inch cell is four microseconds: about 128 quarter ticks.
    for (int c = 0; c < 200; ++c) {
      EXPECT_GE(r.timing(c), 110) << q << "/" << c;
      EXPECT_LE(r.timing(c), 145) << q << "/" << c;
    }
  }
  EXPECT_GT(fluxRows, 10);
  const auto detail = buildTrackDetail(image, 0, 64);
  EXPECT_EQ(detail[6] & 2, 2);
  const uint8_t* timing = detail.data() + detail.size() - 64;
  for (int c = 0; c < 64; ++c) EXPECT_NEAR(timing[c], 128, 16);
}

TEST(DiskOverview, ThreeAndHalfInchSides) {
  REQUIRE_SAMPLE("iigs-system-35.woz");
  const auto file = disktest::sample("iigs-system-35.woz");
  SonyDrive drive;
  ASSERT_TRUE(drive.insert(file.data(), file.size(), "system.woz"));
  for (int side = 0; side < 2; ++side) {
    const auto record = drive.overview(side, 720);
    ASSERT_EQ(record.size(), 347536u);
    for (int t = 0; t < 80; ++t) {
      const Row r = row(record, 2 * t);
      EXPECT_EQ(r.sectors(), GCR35::sectorsOnTrack(t)) << side << "/" << t;
      EXPECT_EQ(r.good(), GCR35::sectorsOnTrack(t)) << side << "/" << t;
      EXPECT_EQ(r.bytes(), row(record, 2 * t + 1).bytes());
    }
  }
  SonyDrive empty;
  EXPECT_TRUE(empty.overview(0, 720).empty());
}

// Built again after a change, the overview analyses only the tracks whose
// bits changed and comes out as a whole build of the disk would: a sector
// written changes its own track, a new width or another side starts afresh.
TEST(DiskOverview, RowsAreBuiltAgainOnlyForTracksThatChanged) {
  std::vector<uint8_t> disk;
  DskDiskImage image;
  disk.resize(143360);
  for (size_t i = 0; i < disk.size(); ++i) disk[i] = uint8_t(i * 7 + i / 4096);
  ASSERT_TRUE(image.loadAs(disk.data(), disk.size(), "sample.dsk", DiskImage::FormatDo));
  OverviewRows rows;
  EXPECT_EQ(rows.build(image, -1, 720), buildOverview(image, 720));
  EXPECT_EQ(rows.analysed(), 35);
  EXPECT_EQ(rows.build(image, -1, 720), buildOverview(image, 720));
  EXPECT_EQ(rows.analysed(), 0) << "nothing changed";

  struct Case {
    const char* what;
    std::vector<int> tracks;  // whose sector 3 is written
    int analysed;
  };
  const Case cases[] = {{"one track", {17}, 1}, {"two tracks", {0, 34}, 2}, {"the same track twice", {5, 5}, 1}};
  uint8_t fill = 0x40;
  for (const Case& c : cases) {
    std::vector<uint8_t> sector(256, fill++);
    for (int t : c.tracks) ASSERT_TRUE(image.writeSectorData(size_t(t) * 4096 + 3 * 256, sector.data(), 256));
    const std::vector<uint8_t> record = rows.build(image, -1, 720);
    EXPECT_EQ(rows.analysed(), c.analysed) << c.what;
    EXPECT_EQ(record, buildOverview(image, 720)) << c.what;
  }
  rows.build(image, -1, 360);
  EXPECT_EQ(rows.analysed(), 35) << "another width";
}

TEST(DiskOverview, ThreeAndAHalfInchRowsAreBuiltAgainPerSide) {
  REQUIRE_SAMPLE("iigs-system-35.woz");
  const auto file = disktest::sample("iigs-system-35.woz");
  WozDiskImage image;
  ASSERT_TRUE(image.load(file.data(), file.size(), "system.woz"));
  OverviewRows rows;
  EXPECT_EQ(rows.build(image, 0, 720), buildOverview35(image, 0, 720));
  EXPECT_EQ(rows.analysed(), 80);
  EXPECT_EQ(rows.build(image, 0, 720), buildOverview35(image, 0, 720));
  EXPECT_EQ(rows.analysed(), 0);
  EXPECT_EQ(rows.build(image, 1, 720), buildOverview35(image, 1, 720));
  EXPECT_EQ(rows.analysed(), 80);
  // The head back on the first side: its rows are still known.
  EXPECT_EQ(rows.build(image, 0, 720), buildOverview35(image, 0, 720));
  EXPECT_EQ(rows.analysed(), 0);
}

}  // namespace
