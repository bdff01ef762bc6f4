/*
 * Checks the analysis that turns a track's raw cells into disk bytes labelled by role and into
 * decoded sectors, for 5.25-inch and 3.5-inch recordings. Standard tracks come from the disk
 * encoders, while damaged or unusual ones are put together cell by cell with a small builder. The
 * tests then compare the sectors with their source data and count the labels, so a byte given the
 * wrong role shows up as a wrong total.
 */
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/dsk_disk_image.h"
#include "core/disk/gcr.h"
#include "core/disk/gcr35.h"
#include "core/disk/track_analysis.h"
#include "disk_test_support.h"

namespace {

using namespace k7m;
using namespace k7m::inspect;

// A track assembled from disk bytes, each written as its eight bits or, for
// a self-sync byte, as $FF and two zero cells.
struct TrackBuilder {
  std::vector<uint8_t> bits;
  uint32_t count = 0;
  // A new byte is begun whenever count reaches a multiple of 8, and cells fill it from the top bit
  // down. Sync bytes take ten cells, so later disk bytes need not start on a byte boundary.
  void bit(int b) {
    if ((count & 7) == 0) bits.push_back(0);
    if (b) bits.back() |= uint8_t(0x80 >> (count & 7));
    ++count;
  }
  void byte(uint8_t v) {
    for (int i = 7; i >= 0; --i) bit((v >> i) & 1);
  }
  void bytes(const std::vector<uint8_t>& v) {
    for (uint8_t b : v) byte(b);
  }
  void sync(int n) {
    for (int i = 0; i < n; ++i) {
      byte(0xFF);
      bit(0);
      bit(0);
    }
  }
  // A 5.25-inch sector: address field with the given third mark, then a
  // data field of `field` (343 bytes of 6-and-2, or whatever is given).
  void sector525(uint8_t mark, uint8_t track, uint8_t sector, const std::vector<uint8_t>& field,
                 bool goodAddress = true) {
    sync(20);
    bytes({0xD5, 0xAA, mark});
    const uint8_t volume = 254;
    // The address checksum is the exclusive or of the three values. Flipping its lowest bit makes
    // the address wrong while its bytes stay readable.
    const uint8_t check = uint8_t(volume ^ track ^ sector ^ (goodAddress ? 0 : 1));
    for (uint8_t v : {volume, track, sector, check}) bytes({GCR::encode4and4High(v), GCR::encode4and4Low(v)});
    bytes({0xDE, 0xAA, 0xEB});
    sync(6);
    // An empty field leaves out the data marks as well, giving an address with no data behind it.
    if (field.empty()) return;
    bytes({0xD5, 0xAA, 0xAD});
    bytes(field);
    bytes({0xDE, 0xAA, 0xEB});
  }
};

std::vector<uint8_t> sectorData(uint8_t seed) {
  std::vector<uint8_t> d(256);
  // Since 3 is odd, the 256 values are all different, so a byte decoded into the wrong place is
  // noticed.
  for (int i = 0; i < 256; ++i) d[size_t(i)] = uint8_t(i * 3 + seed);
  return d;
}

int countKind(const TrackAnalysis& a, uint8_t kind) {
  int n = 0;
  // The kinds must match exactly. A data byte also flagged for a bad checksum is not counted as a
  // plain data byte.
  for (const Nibble& x : a.nibbles) n += x.kind == kind;
  return n;
}

TEST(TrackAnalysis, EmptyAndShortTracks) {
  TrackAnalysis empty = analyzeTrack(nullptr, 1000, Recording::FiveInch);
  EXPECT_EQ(empty.bitCount, 1000u);
  EXPECT_TRUE(empty.nibbles.empty() && empty.sectors.empty());
  uint8_t one = 0xFF;
  EXPECT_TRUE(analyzeTrack(&one, 0, Recording::FiveInch).nibbles.empty());

  // Too few disk bytes for a field search, even with marks among them.
  for (auto [recording, count] : {std::pair{Recording::FiveInch, 15}, std::pair{Recording::ThreeAndHalfInch, 719}}) {
    TrackBuilder t;
    t.bytes({0xD5, 0xAA, 0x96});
    t.sync(count - 5);
    t.bytes({0x80, 0xAB});
    const TrackAnalysis a = analyzeTrack(t.bits.data(), t.count, recording);
    ASSERT_EQ(a.nibbles.size(), size_t(count));
    EXPECT_TRUE(a.sectors.empty());
    for (const Nibble& n : a.nibbles) {
      EXPECT_TRUE(n.kind == KIND_SYNC || n.kind == KIND_UNKNOWN || n.kind == KIND_NOISE) << int(n.kind);
    }
    EXPECT_EQ(countKind(a, KIND_SYNC), count - 5);
    EXPECT_EQ(countKind(a, KIND_NOISE), 1);  // $80: a run of seven zero cells
  }
}

TEST(TrackAnalysis, StandardSixteenSectorTrack) {
  std::vector<uint8_t> disk(143360);
  for (size_t i = 0; i < disk.size(); ++i) disk[i] = uint8_t(i * 13 + i / 256);
  DskDiskImage image;
  ASSERT_TRUE(image.loadAs(disk.data(), disk.size(), "t.dsk", DiskImage::FormatDo));
  std::vector<uint8_t> bits;
  uint32_t count = 0;
  ASSERT_TRUE(image.getTrackBits(5, bits, count));
  const TrackAnalysis a = analyzeTrack(bits.data(), count, Recording::FiveInch);
  ASSERT_EQ(a.sectors.size(), 16u);
  for (const Sector& s : a.sectors) {
    EXPECT_TRUE(s.addressOk);
    EXPECT_EQ(s.format, 16);
    EXPECT_EQ(s.track, 5);
    EXPECT_EQ(s.volume, 254);
    EXPECT_EQ(s.dataStatus, DATA_GOOD);
    // Track 5 starts at 5 * 4096 = 20,480. The address field gives the physical sector, which has
    // to be mapped to its place in the DOS-ordered file.
    const size_t at = 5 * 4096 + size_t(GCR::DOS_PHYSICAL_TO_LOGICAL[s.sector]) * 256;
    EXPECT_TRUE(std::equal(s.data.begin(), s.data.end(), disk.begin() + at)) << "sector " << int(s.sector);
    EXPECT_EQ(a.nibbles[s.addressNibble].value, 0xD5);
    EXPECT_EQ(a.nibbles[s.dataNibble + 2].value, 0xAD);
  }
  // Each data field has 343 disk bytes: 342 of data and one checksum.
  EXPECT_EQ(countKind(a, KIND_DATA_FIELD), 16 * 343);
  EXPECT_EQ(countKind(a, KIND_ADDRESS_FIELD), 16 * 8);
  EXPECT_EQ(countKind(a, KIND_DATA_EPILOGUE), 16 * 3);
  // The self-sync bytes, ten cells long, are sync; nothing is noise.
  EXPECT_EQ(countKind(a, KIND_SYNC), 472);
  EXPECT_EQ(countKind(a, KIND_NOISE), 0);
  uint32_t length = 0;
  // The lengths add up to the whole track, so no cell is lost or counted twice, even where the
  // last disk byte meets the first.
  for (const Nibble& n : a.nibbles) length += n.length;
  EXPECT_EQ(length, count);
}

TEST(TrackAnalysis, ThirteenSectorsBadChecksumsAndMissingDataMarks) {
  const auto good = GCR::encode6and2(sectorData(1).data());
  auto badSum = GCR::encode6and2(sectorData(2).data());
  // Byte 342 is the checksum. It is exchanged for another valid disk byte, so the sum is wrong but
  // the byte can still be decoded.
  badSum[342] = badSum[342] == 0x96 ? 0x97 : 0x96;
  TrackBuilder t;
  t.sector525(0xB5, 3, 0, std::vector<uint8_t>(411, 0xAB));  // 13-sector
  t.sector525(0x96, 3, 1, good);
  t.sector525(0x96, 3, 2, badSum);
  // D5 AA then something else: the search for the data mark ends there.
  t.sector525(0x96, 3, 3, {});
  // This new address mark comes between sector 3 and the next data field, so that field must not
  // be credited to sector 3.
  t.bytes({0xD5, 0xAA, 0x96});
  t.sync(4);
  t.bytes({0xD5, 0xAA, 0xAD});
  t.bytes(good);
  t.sync(40);
  const TrackAnalysis a = analyzeTrack(t.bits.data(), t.count, Recording::FiveInch);
  ASSERT_GE(a.sectors.size(), 4u);
  EXPECT_EQ(a.sectors[0].format, 13);
  EXPECT_EQ(a.sectors[0].dataStatus, DATA_NOT_DECODED);
  EXPECT_EQ(a.sectors[0].data, (std::array<uint8_t, 256>{}));
  // Its field is 410 disk bytes of 5-and-3 and a checksum byte, then the
  // closing marks.
  const size_t field = a.sectors[0].dataNibble + 3;
  EXPECT_EQ(a.nibbles[field].kind, KIND_DATA_FIELD);
  EXPECT_EQ(a.nibbles[field + 410].kind, KIND_DATA_FIELD);
  for (size_t k = 411; k < 414; ++k) EXPECT_EQ(a.nibbles[field + k].kind, KIND_DATA_EPILOGUE) << k;
  EXPECT_EQ(a.sectors[1].dataStatus, DATA_GOOD);
  EXPECT_EQ(a.sectors[2].dataStatus, DATA_BAD_CHECKSUM);
  const auto expected = sectorData(2);
  // A bad checksum is reported, but the decoded bytes are still handed over.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), a.sectors[2].data.begin()));
  EXPECT_EQ(a.nibbles[a.sectors[2].dataNibble + 3].kind, KIND_DATA_FIELD | KIND_BAD_CHECKSUM);
  EXPECT_EQ(a.sectors[3].dataStatus, DATA_NONE);
  // The index stays 0 when there is no data field, so dataStatus has to be looked at first.
  EXPECT_EQ(a.sectors[3].dataNibble, 0u);
  EXPECT_EQ(countKind(a, KIND_DATA_FIELD | KIND_BAD_CHECKSUM), 343);
}

TEST(TrackAnalysis, TrackWithOnlyBadAddressesIsUnformatted) {
  TrackBuilder t;
  for (uint8_t s = 0; s < 3; ++s) t.sector525(0x96, 0, s, GCR::encode6and2(sectorData(s).data()), false);
  t.sync(30);
  const TrackAnalysis a = analyzeTrack(t.bits.data(), t.count, Recording::FiveInch);
  EXPECT_TRUE(a.sectors.empty());
  for (const Nibble& n : a.nibbles) {
    EXPECT_EQ(n.sectorIndex, NO_SECTOR);
    EXPECT_TRUE(n.kind == KIND_SYNC || n.kind == KIND_UNKNOWN || n.kind == KIND_NOISE);
  }
  // Each sector has 14 address bytes and 349 data field bytes, marks included: 363, or 1,089 for
  // three. Other bytes may be unknown too, hence at least.
  EXPECT_GE(countKind(a, KIND_UNKNOWN), 3 * (3 + 8 + 3 + 3 + 343 + 3));
}

TEST(TrackAnalysis, AFieldAcrossTheEndOfTheTrackIsFound) {
  TrackBuilder t;
  t.sector525(0x96, 9, 4, GCR::encode6and2(sectorData(4).data()));
  t.sync(30);
  // Rotate so the track starts inside the data field: the address marks sit
  // at the end of the nibble list and the data at its start.
  const uint32_t shift = 20 * 10 + 14 * 8 + 60 + 100 * 8;
  // The shift is 200 + 112 + 60 + 800 = 1,172 cells, which lands 97 bytes into the data field,
  // past its three marks.
  std::vector<uint8_t> rotated((t.count + 7) / 8, 0);
  for (uint32_t i = 0; i < t.count; ++i) {
    if (disktest::bitAt(t.bits, (i + shift) % t.count)) rotated[i >> 3] |= uint8_t(0x80 >> (i & 7));
  }
  const TrackAnalysis a = analyzeTrack(rotated.data(), t.count, Recording::FiveInch);
  ASSERT_EQ(a.sectors.size(), 1u);
  EXPECT_EQ(a.sectors[0].dataStatus, DATA_GOOD);
  EXPECT_GT(a.sectors[0].dataNibble + 3 + 343, a.nibbles.size());  // the field wraps
  const auto expected = sectorData(4);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), a.sectors[0].data.begin()));
}

TEST(TrackAnalysis, ThreeAndHalfInchTrack) {
  std::vector<uint8_t> blocks(819200);
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t(i * 5 + i / 512);
  std::vector<uint8_t> bits;
  const uint32_t count = GCR35::encodeTrack(blocks.data(), 2, 1, 2, bits);
  const TrackAnalysis a = analyzeTrack(bits.data(), count, Recording::ThreeAndHalfInch);
  ASSERT_EQ(a.sectors.size(), 12u);
  for (const Sector& s : a.sectors) {
    EXPECT_TRUE(s.addressOk);
    EXPECT_EQ(s.format, 12);
    EXPECT_EQ(s.track, 2);
    // On a 3.5-inch track the volume field carries the side.
    EXPECT_EQ(s.volume, 1);
    EXPECT_EQ(s.dataStatus, DATA_GOOD);
    const size_t at = size_t(GCR35::blockFor(2, 1, s.sector, 2)) * 512;
    EXPECT_TRUE(std::equal(s.data.begin(), s.data.end(), blocks.begin() + at));
  }
  EXPECT_EQ(countKind(a, KIND_DATA_FIELD), 12 * 704);
  EXPECT_EQ(countKind(a, KIND_SYNC), 64 + 12 * (5 + 36));
  // An address field claiming a track past the disk is still reported, with
  // the sector count of the first zone.
  std::vector<uint8_t> field = {0xD5, 0xAA, 0x96};
  // The track number is split: $3F gives its low six bits and the 1 in the third value adds 64,
  // making 127. The last value is the exclusive or of the others, $1C, so the address itself is
  // valid.
  const uint8_t values[5] = {0x3F, 0, 0x01, 0x22, uint8_t((0x3F ^ 0x01 ^ 0x22) & 0x3F)};
  TrackBuilder t;
  t.sync(80);
  t.bytes(field);
  for (uint8_t v : values) t.byte(GCR::ENCODE_6_AND_2[v]);
  // The long run of sync brings the track above the 719 disk bytes that are too few for a search.
  t.sync(700);
  const TrackAnalysis high = analyzeTrack(t.bits.data(), t.count, Recording::ThreeAndHalfInch);
  ASSERT_EQ(high.sectors.size(), 1u);
  EXPECT_EQ(high.sectors[0].track, 127);
  EXPECT_EQ(high.sectors[0].format, 12);
  EXPECT_TRUE(high.sectors[0].addressOk);
}

}  // namespace
