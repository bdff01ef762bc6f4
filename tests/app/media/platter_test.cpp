// ctest-labels: real
#include "app/media/platter.h"

#include <gtest/gtest.h>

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

const std::array<const Ring*, kPlatterRows> kNoRings{};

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
  std::array<const Ring*, kPlatterRows> rings{};
  rings[0] = &ring;
  std::vector<uint8_t> rgba;
  PlatterView zoomed{40.0, 0.0, -platter::radiusOf(0), 0.0};
  paintPlatter(rgba, 224, &*overview, PlatterMode::Structure, zoomed, rings);
  EXPECT_EQ(rgba.size(), 224u * 224 * 4);
}
