// ctest-labels: real
#include "app/media/platter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/disk/disk_overview.h"
#include "core/disk/dsk_disk_image.h"
#include "support/testdata.h"

using namespace k7m::native;

namespace {

// A "DINS" record of `rows` rows of width n, every row empty.
std::vector<uint8_t> record(int rows, int n, int rowSize = -1) {
  if (rowSize < 0) rowSize = 3 * n + 12;
  std::vector<uint8_t> r(16 + size_t(rows) * rowSize, 0);
  std::memcpy(r.data(), "DINS", 4);
  r[4] = 1;
  r[6] = uint8_t(rows), r[7] = uint8_t(rows >> 8);
  r[8] = uint8_t(n), r[9] = uint8_t(n >> 8);
  r[10] = uint8_t(rowSize), r[11] = uint8_t(rowSize >> 8);
  for (int i = 0; i < rows; ++i) r[16 + size_t(i) * rowSize + 1] = 255;
  return r;
}

void setRow(std::vector<uint8_t>& r, int n, int row, uint8_t flags, uint8_t track, uint8_t sectors, uint8_t kind) {
  uint8_t* p = r.data() + 16 + size_t(row) * (3 * n + 12);
  p[0] = flags;
  p[1] = track;
  p[2] = sectors;
  p[3] = sectors;
  std::memset(p + 12, kind, n);
}

uint32_t pixel(const std::vector<uint8_t>& rgba, int size, int x, int y) {
  const uint8_t* p = &rgba[(size_t(y) * size + x) * 4];
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

const std::array<const Ring*, PLATTER_ROWS> kNoRings{};

}  // namespace

TEST(Overview, RecordsAreCheckedBeforeUse) {
  EXPECT_TRUE(parseOverview(record(160, 16)));
  EXPECT_FALSE(parseOverview(record(160, 16, 59)));
  auto shortRecord = record(160, 16);
  shortRecord.pop_back();
  EXPECT_FALSE(parseOverview(shortRecord));
  auto version = record(160, 16);
  version[4] = 2;
  EXPECT_FALSE(parseOverview(version));
  // More rows than rings would have the painter index past its 160.
  EXPECT_FALSE(parseOverview(record(161, 16)));
  EXPECT_FALSE(parseOverview(record(160, 0)));
  EXPECT_FALSE(parseOverview(std::vector<uint8_t>(15, 0)));
  // Fewer rows parse and paint without reading past them.
  auto few = parseOverview(record(3, 16));
  ASSERT_TRUE(few);
  std::vector<uint8_t> rgba;
  paintPlatter(rgba, 64, &*few, PlatterMode::Structure, PlatterView{}, kNoRings);
  EXPECT_EQ(rgba.size(), 64u * 64 * 4);
}

TEST(Overview, SummaryCountsEachPhysicalTrackOnce) {
  const int n = 16;
  auto r = record(160, n);
  EXPECT_EQ(summariseDisk(*parseOverview(r)).format, "Empty");
  setRow(r, n, 0, 1, 0, 0, 1);
  EXPECT_EQ(summariseDisk(*parseOverview(r)).format, "Unknown format");
  setRow(r, n, 0, 1, 0, 16, 6);
  setRow(r, n, 1, 1, 0, 16, 6);  // the same track seen a quarter-track further in
  setRow(r, n, 4, 1 | 2, 1, 16, 6);
  DiskSummary s = summariseDisk(*parseOverview(r));
  EXPECT_EQ(s.tracks, 2);
  EXPECT_EQ(s.sectors, 32);
  EXPECT_EQ(s.fluxTracks, 1);
  EXPECT_EQ(s.format, "16 sector");
  setRow(r, n, 8, 1 | 4, 2, 13, 6);
  EXPECT_EQ(summariseDisk(*parseOverview(r)).format, "13 and 16 sector");
}

TEST(Overview, LabelsNamesAndGeometry) {
  EXPECT_EQ(trackLabel(0), "0");
  EXPECT_EQ(trackLabel(5), "1.25");
  EXPECT_EQ(trackLabel(159), "39.75");
  EXPECT_EQ(kindName(0x86), "Data field (bad checksum)");
  EXPECT_EQ(kindName(12), "Unknown");
  EXPECT_EQ(platter::quarterTrackAt(0.95f), 0);
  EXPECT_EQ(platter::quarterTrackAt(0.3601f), 159);
  EXPECT_EQ(platter::quarterTrackAt(0.3f), -1);
  std::vector<k7m::inspect::Nibble> nibbles(3);
  nibbles[0].position = 10, nibbles[1].position = 20, nibbles[2].position = 30;
  EXPECT_EQ(nibbleAtCell(nibbles, 5), 2u);  // before the first: the last wraps round
  EXPECT_EQ(nibbleAtCell(nibbles, 25), 1u);
  EXPECT_EQ(nibbleAtCell({}, 5), 0xFFFFFFFFu);
}

TEST(Overview, TimingColours) {
  EXPECT_EQ(timeColour(0), 0u);
  const uint32_t nominal = timeColour(125);
  // 125 is 0.12 % fast: a few steps towards the fast colour at most.
  for (int shift : {16, 8, 0}) EXPECT_LE(std::abs(int(nominal >> shift & 0xFF) - int(0x585A5B >> shift & 0xFF)), 3);
  EXPECT_EQ(timeColour(118), 0x009DDCu);  // 5.7 % fast
  EXPECT_EQ(timeColour(140), 0xF5821Fu);
  // A 3.5-inch disk has its own nominal 2 us cell: 64 is on time there and
  // far too fast on a 5.25-inch disk.
  const auto threeAndHalf = k7m::inspect::Recording::ThreeAndHalfInch;
  EXPECT_EQ(timeColour(64, threeAndHalf), 0x585A5Bu);
  EXPECT_EQ(timeColour(64), 0x009DDCu);
  EXPECT_EQ(timeColour(125, threeAndHalf), 0xF5821Fu);
  EXPECT_EQ(tileColour(6, 64, true, PlatterMode::Timing, threeAndHalf), 0x585A5Bu);
  EXPECT_EQ(tileColour(6, 0, false, PlatterMode::Timing), 0x585A5Bu);
  EXPECT_EQ(tileColour(9, 0, false, PlatterMode::Structure), 0x535453u);
  EXPECT_EQ(tileColour(0x89, 0, false, PlatterMode::Structure), 0xE03A3Eu);
  EXPECT_TRUE(wantsDarkText(0xFDB827));
  EXPECT_FALSE(wantsDarkText(0x1A1308));
}

TEST(Overview, TheTimingLegendSpansEachDrivesOwnCells) {
  using k7m::inspect::Recording;
  struct Case {
    Recording recording;
    const char* nominal;
  };
  for (const Case c : {Case{Recording::FiveInch, "Nominal 3.91µs"}, Case{Recording::ThreeAndHalfInch, "Nominal 1.96µs"}}) {
    SCOPED_TRACE(c.nominal);
    const auto entries = legendEntries(PlatterMode::Timing, c.recording);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_STREQ(entries[0].label, "Fast cells");
    EXPECT_EQ(entries[0].colour, 0x009DDCu);
    EXPECT_STREQ(entries[1].label, c.nominal);
    for (int shift : {16, 8, 0})
      EXPECT_LE(std::abs(int(entries[1].colour >> shift & 0xFF) - int(0x585A5B >> shift & 0xFF)), 3);
    EXPECT_STREQ(entries[2].label, "Slow cells");
    EXPECT_EQ(entries[2].colour, 0xF5821Fu);
  }
  const auto kinds = legendEntries(PlatterMode::Structure, Recording::ThreeAndHalfInch);
  ASSERT_EQ(kinds.size(), 8u);
  EXPECT_STREQ(kinds[5].label, "Bad checksum");
  EXPECT_EQ(kinds[5].colour, 0xE03A3Eu);
}

// A track whose first disk byte starts a few cells in, as every track of a
// flux image does: a view from cell 0 starts with that first byte, while the
// cells before it still belong to the last byte, which wraps round.
TEST(Overview, AViewFromBeforeTheFirstNibbleStartsWithIt) {
  std::vector<uint8_t> bits;
  uint32_t count = 0;
  auto put = [&](uint8_t v, int cells) {
    for (int b = cells - 1; b >= 0; --b, ++count) {
      if ((count & 7) == 0) bits.push_back(0);
      if ((v >> b) & 1) bits.back() |= uint8_t(0x80 >> (count & 7));
    }
  };
  put(0, 3);
  for (int i = 0; i < 40; ++i) put(0xFF, 8), put(0, 2);
  for (uint8_t v : {0xD5, 0xAA, 0x96, 0xAA, 0xAA, 0xAB, 0xAB, 0xDE, 0xAA, 0xEB}) put(v, 8);
  for (int i = 0; i < 20; ++i) put(0xFF, 8);
  const auto analysis = k7m::inspect::analyzeTrack(bits.data(), count, k7m::inspect::Recording::FiveInch);
  ASSERT_GT(analysis.nibbles.size(), 50u);
  ASSERT_EQ(analysis.nibbles.front().position, 3u);
  const uint32_t last = uint32_t(analysis.nibbles.size() - 1);
  for (uint32_t bit : {0u, 1u, 2u}) {
    EXPECT_EQ(firstNibbleFrom(analysis.nibbles, bit), 0u) << bit;
    EXPECT_EQ(nibbleAtCell(analysis.nibbles, bit), last) << bit;
  }
  EXPECT_EQ(firstNibbleFrom(analysis.nibbles, 3), 0u);
  EXPECT_EQ(firstNibbleFrom(analysis.nibbles, 14), 1u);
  EXPECT_EQ(firstNibbleFrom(analysis.nibbles, count - 1), last);
}

TEST(Platter, AnEmptyPictureShowsHubIndexAndTransparentEdges) {
  const int size = 200;
  std::vector<uint8_t> rgba;
  paintPlatter(rgba, size, nullptr, PlatterMode::Structure, PlatterView{}, kNoRings);
  EXPECT_EQ(pixel(rgba, size, 0, 0) & 0xFF, 0u);             // outside the disk
  EXPECT_EQ(pixel(rgba, size, 100, 100) & 0xFF, 0u);         // the hole
  EXPECT_EQ(pixel(rgba, size, 100, 100 - 22), 0xD8D4C8FFu);  // the hub ring at radius 0.22
  EXPECT_EQ(pixel(rgba, size, 100, 100 - 60), 0x1A1308FFu);  // the band, radius 0.6
  // The index dot, at radius 0.3 straight up, darkens the hub colour.
  const uint32_t dot = pixel(rgba, size, 100, 100 - 30);
  EXPECT_LT(dot >> 24, 0x1Au);
}

TEST(Platter, AMissingQuarterTrackShowsItsOuterNeighbourDimmed) {
  const int n = 16;
  auto r = record(160, n);
  setRow(r, n, 41, 1, 10, 16, 6);  // Data field green
  const auto overview = parseOverview(r);
  const int size = 800;
  std::vector<uint8_t> rgba;
  paintPlatter(rgba, size, &*overview, PlatterMode::Structure, PlatterView{}, kNoRings);
  // Rings 41, 42 and 45 straight up from the centre, away from the track lines.
  auto rowAt = [&](int q) { return int(400 - platter::radiusOf(q) * 400); };
  EXPECT_EQ(pixel(rgba, size, 400, rowAt(41)), 0x61BB46FFu);
  const uint32_t dim = pixel(rgba, size, 400, rowAt(42));
  EXPECT_EQ(dim >> 24, uint32_t(0x1A + std::lround((0x61 - 0x1A) * 0.45)));
  EXPECT_EQ(pixel(rgba, size, 400, rowAt(45)), 0x1A1308FFu);  // no neighbour recorded: nothing
}

// The DOS 3.3 master seen the way the drive panel shows it.
TEST(Platter, TheDos33MasterIsSixteenSectorsOnThirtyFiveTracks) {
  const auto path = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(path);
  const auto bytes = tessan::test::readBytes(path);
  ASSERT_TRUE(bytes);
  k7m::DskDiskImage image;
  ASSERT_TRUE(image.load(bytes->data(), bytes->size(), "dos33-system-master.dsk"));
  const auto overview = parseOverview(k7m::inspect::buildOverview(image, 256));
  ASSERT_TRUE(overview);
  const DiskSummary s = summariseDisk(*overview);
  EXPECT_EQ(s.tracks, 35);
  EXPECT_EQ(s.sectors, 35 * 16);
  EXPECT_EQ(s.good, 35 * 16);
  EXPECT_EQ(s.bad, 0);
  EXPECT_EQ(s.format, "16 sector");
  const TrackDetail detail = readTrackDetail(image, 0, k7m::inspect::Recording::FiveInch);
  EXPECT_TRUE(detail.present);
  EXPECT_EQ(detail.sectors.size(), 16u);
  const Ring ring = makeRing(detail);
  EXPECT_EQ(ring.kindAt.size(), ring.detail.bits);
  std::array<const Ring*, PLATTER_ROWS> rings{};
  rings[0] = &ring;
  std::vector<uint8_t> rgba;
  PlatterView zoomed{40.0, 0.0, -platter::radiusOf(0), 0.0};
  paintPlatter(rgba, 224, &*overview, PlatterMode::Structure, zoomed, rings);
  EXPECT_EQ(rgba.size(), 224u * 224 * 4);
}

// The values of the nibbles written along a ring of the platter zoomed far
// in, each at the angle of its middle bit on the outer part of the ring, as
// far as the view's square reaches; too little zoom writes none.
TEST(Platter, ZoomedRingsCarryTheirNibbleValues) {
  const auto path = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(path);
  const auto bytes = tessan::test::readBytes(path);
  ASSERT_TRUE(bytes);
  k7m::DskDiskImage image;
  ASSERT_TRUE(image.load(bytes->data(), bytes->size(), "dos33-system-master.dsk"));
  const Ring ring = makeRing(readTrackDetail(image, 0, k7m::inspect::Recording::FiveInch));
  const TrackDetail& d = ring.detail;
  ASSERT_FALSE(d.nibbles.empty());
  std::array<const Ring*, PLATTER_ROWS> rings{};
  rings[0] = &ring;
  const std::vector<int> shown{0, 1, 2};
  // A square of 260 points, radius 128 points, the "FF" text 18 pixels wide.
  const float half = 130, radius = 128, labelWidth = 18;
  auto labelsAt = [&](double zoom, double rotation) {
    const PlatterView view{zoom, 0.0, -platter::radiusOf(0), rotation};
    const float scale = float(zoom) * radius;
    if (ringLabelSize(scale * 0.0036875f) == 0) return std::vector<RingLabel>{};
    return ringLabels(rings, shown, view, {half, half, scale, half}, labelWidth, PlatterMode::Structure,
                      k7m::inspect::Recording::FiveInch);
  };
  EXPECT_EQ(ringLabelSize(40 * radius * 0.0036875f), 0.0f);  // 7 pixels of text need rings 20 pixels wide
  EXPECT_EQ(ringLabelSize(400 * radius * 0.0036875f), 15.0f);
  EXPECT_TRUE(labelsAt(40, 0).empty());
  EXPECT_TRUE(labelsAt(100, 0).empty());  // the text would not fit in a nibble's length

  const double zoom = 400, scale = zoom * radius;
  const double labelRadius = 0.95 - 0.3 * 0.0036875;
  const double perBit = scale * 2 * 3.14159265358979 * labelRadius / d.bits;
  for (const double rotation : {0.0, 0.25, 0.999}) {
    SCOPED_TRACE(rotation);
    const std::vector<RingLabel> labels = labelsAt(zoom, rotation);
    // The nibbles whose middles lie within 150 pixels of the top of the
    // ring, where the square's centre is, as the rotation brings them.
    std::vector<const k7m::inspect::Nibble*> expected;
    for (const auto& nib : d.nibbles) {
      double offset = nib.position + nib.length / 2.0 - rotation * d.bits;
      offset -= std::round(offset / d.bits) * d.bits;
      if (std::abs(offset * perBit) <= half + 20 && nib.length * perBit >= labelWidth + 4) expected.push_back(&nib);
    }
    ASSERT_GE(expected.size(), 4u);
    ASSERT_EQ(labels.size(), expected.size());
    for (const RingLabel& label : labels) {
      // Above the ring's middle, where the centre of the square is.
      EXPECT_NEAR(label.y, half - 0.2 * 0.0036875 * scale, 1.0);
      const auto match = std::find_if(expected.begin(), expected.end(), [&](const k7m::inspect::Nibble* nib) {
        double offset = nib->position + nib->length / 2.0 - rotation * d.bits;
        offset -= std::round(offset / d.bits) * d.bits;
        return std::abs(half + offset * perBit - label.x) < 0.5;
      });
      ASSERT_NE(match, expected.end()) << label.x;
      EXPECT_EQ(label.value, (*match)->value);
      if ((*match)->kind == k7m::inspect::KIND_SYNC) {
        EXPECT_FALSE(label.darkText);
      } else if ((*match)->kind == k7m::inspect::KIND_DATA_FIELD) {
        EXPECT_TRUE(label.darkText);
      }
    }
  }
}
