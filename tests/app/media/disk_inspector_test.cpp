// ctest-labels: real
#include "app/media/disk_inspector.h"
#include "app/screen/screen_renderer.h"

#include <gtest/gtest.h>

#include "core/disk/disk_overview.h"
#include "core/disk/track_analysis.h"
#include "core/disk/woz_disk_image.h"
#include "support/testdata.h"

using namespace k7m::native;
using k7m::inspect::Recording;

namespace {

// Builds a loaded drive in a known state. With the default version of 0, repeated calls describe
// the same unchanged disk, so a test sees reads caused only by what it varies.
InspectedDisk drive(int index, int head, int version = 0) {
  InspectedDisk d;
  d.drive = index;
  d.hasDisk = true;
  d.title = "Drive " + std::to_string(index + 1);
  d.headRing = head;
  d.contentVersion = version;
  return d;
}

// A reader that records which rings were read and says which ring it read.
struct Reader {
  std::vector<int> asked;
  // The returned function holds this Reader by pointer, so the Reader must outlive it. The bit
  // count identifies the ring: ring 20 gives track 5 and 1020 bits. quarterTrack is left alone, so
  // a test that finds it set has seen the inspector's own value.
  DiskInspector::RingReader fn() {
    return [this](int ring) {
      asked.push_back(ring);
      TrackDetail t;
      t.present = true;
      t.track = ring / 4;
      t.bits = 1000 + uint32_t(ring);
      return t;
    };
  }
};

// As a drive panel does: the frame's state, then the reads it asks for.
void update(DiskInspector& in, const InspectedDisk& d, const DiskInspector::RingReader& read, double now) {
  if (in.update(d, now)) in.readTracks(read);
}

// Fills in the path before reading, so the caller can still check or name the file when the result
// is empty.
std::optional<std::vector<uint8_t>> material(const char* name, std::filesystem::path& path) {
  path = tessan::test::testdataPath(std::string("disks/") + name);
  return tessan::test::readBytes(path);
}

}  // namespace

TEST(DiskInspector, ShownRingFollowsTheHeadOnceItRests) {
  Platform platform;
  DiskInspector in(platform);
  Reader r;
  update(in, drive(0, 8), r.fn(), 10.0);
  EXPECT_EQ(in.shownRingNow(), 8);  // a new drive shows its head ring at once
  EXPECT_EQ(in.shownDetail().bits, 1008u);
  // The head seeks across several rings: the view stays until it rests.
  update(in, drive(0, 12), r.fn(), 10.1);
  update(in, drive(0, 16), r.fn(), 10.2);
  // Ring 20 is first seen here, so the rest is timed from 10.45. At 10.74 it has lasted 0.29 s and
  // the view stays; at 10.76 it has lasted 0.31 s and the view moves.
  update(in, drive(0, 20), r.fn(), 10.45);
  EXPECT_EQ(in.shownRingNow(), 8);
  update(in, drive(0, 20), r.fn(), 10.74);
  EXPECT_EQ(in.shownRingNow(), 8);
  update(in, drive(0, 20), r.fn(), 10.76);
  EXPECT_EQ(in.shownRingNow(), 20);
  EXPECT_EQ(in.shownDetail().quarterTrack, 20);
  EXPECT_EQ(in.shownDetail().bits, 1020u);
  // Rings 12 and 16 were only passed over, so they must cost no read.
  EXPECT_EQ(r.asked, (std::vector<int>{8, 20}));
}

TEST(DiskInspector, SwitchingDrivesResetsFollowAndZoom) {
  Platform platform;
  DiskInspector in(platform);
  Reader r;
  update(in, drive(0, 8), r.fn(), 1.0);
  // Only 0.01 s later, far too soon for the resting rule: another drive's ring must show without
  // that wait.
  update(in, drive(1, 40), r.fn(), 1.01);
  EXPECT_EQ(in.shownRingNow(), 40);
  EXPECT_TRUE(in.following());
  EXPECT_EQ(in.platterView().zoom, 1.0);
  EXPECT_EQ(in.shownDetail().bits, 1040u);
}

TEST(DiskInspector, ChangedDiskIsReReadAtMostTwiceASecond) {
  Platform platform;
  DiskInspector in(platform);
  Reader r;
  // The panel copies the image whenever the inspector asks for reads, so it
  // must ask only when it reads.
  int wanted = 0;
  // Every update brings a new version. Multiplying gives exactly 0.5 and 1.0, where adding 0.1
  // repeatedly would fall just short of 1.0 and could shift the last read.
  for (int i = 0; i <= 11; ++i) {
    if (in.update(drive(0, 4, 1 + i), i * 0.1)) {
      ++wanted;
      in.readTracks(r.fn());
    }
  }
  // Reads at 0.0, then once 0.5 s had passed (0.5), then at 1.0.
  EXPECT_EQ(r.asked.size(), 3u);
  EXPECT_EQ(wanted, 3);
}

TEST(DiskInspector, EmptyDriveShowsNothingAndReadsNothing) {
  Platform platform;
  DiskInspector in(platform);
  Reader r;
  update(in, drive(0, 4), r.fn(), 0.0);
  // Only hasDisk differs. Head and version stay the same throughout, so the later second read can
  // come only from the disk's absence.
  InspectedDisk empty = drive(0, 4);
  empty.hasDisk = false;
  update(in, empty, r.fn(), 1.0);
  EXPECT_EQ(in.shownDetail().quarterTrack, -1);
  EXPECT_FALSE(in.shownDetail().present);
  EXPECT_EQ(r.asked.size(), 1u);
  // The disk coming back is read again.
  update(in, drive(0, 4), r.fn(), 2.0);
  EXPECT_EQ(r.asked.size(), 2u);
}

TEST(DiskInspector, TextScaleAndRingNames) {
  Platform platform;
  DiskInspector in(platform);
  // Twenty steps of 1.15 make a factor of about 16, well beyond either limit, so both loops end on
  // a clamp.
  for (int i = 0; i < 20; ++i) in.zoomPane(1.15f);
  EXPECT_FLOAT_EQ(in.paneTextScale(), 2.0f);
  for (int i = 0; i < 20; ++i) in.zoomPane(1 / 1.15f);
  EXPECT_FLOAT_EQ(in.paneTextScale(), 0.78f);

  EXPECT_EQ(in.ringName(8), trackLabel(8));
  InspectedDisk d = drive(0, 24);
  d.is35 = true;
  d.side = 1;
  // Only the names matter here, so there is no reader. A new drive asks for reads at once, so
  // readTracks must accept an empty one.
  update(in, d, nullptr, 0.0);
  // Two rings share a 3.5-inch track: 24 / 2 and 25 / 2 are both 12. The side comes from the
  // disk's state, not from the ring being odd or even.
  EXPECT_EQ(in.ringName(24), "12, side 1");
  EXPECT_EQ(in.ringName(25), "12, side 1");
}

// Every track of a real WOZ, stepped through as the head would, shows the same
// figures as track analysis run directly on the image's bits.
TEST(DiskInspector, FiguresAgreeWithTrackAnalysisOnRealWoz) {
  struct Case {
    const char* file;
    bool is35;
  };
  for (const Case c : {Case{"dos33-master-woz2.woz", false}, Case{"prodos-flux-woz21.woz", false},
                       Case{"iigs-system-35.woz", true}}) {
    SCOPED_TRACE(c.file);
    std::filesystem::path path;
    const auto bytes = material(c.file, path);
    TESSAN_REQUIRE_FILE(path);
    ASSERT_TRUE(bytes);
    k7m::WozDiskImage image;
    ASSERT_TRUE(image.load(bytes->data(), bytes->size(), c.file));
    const Recording rec = c.is35 ? Recording::ThreeAndHalfInch : Recording::FiveInch;
    const int side = c.is35 ? 1 : 0;
    Platform platform;
    DiskInspector in(platform);
    auto read = [&](int ring) {
      // Either row of a 3.5-inch track leads to the chosen side's position: with side 1, rows 40
      // and 41 both read 41.
      return readTrackDetail(image, c.is35 ? (ring / 2) * 2 + side : ring, rec);
    };
    int withSectors = 0;
    double now = 0;
    const int rows = c.is35 ? 160 : 140;
    // Visits whole tracks only: 160 / 2 = 80 on a 3.5-inch side, 140 / 4 = 35 on a 5.25-inch disk.
    for (int ring = 0; ring < rows; ring += c.is35 ? 2 : 4) {
      InspectedDisk d = drive(0, c.is35 ? ring + 1 : ring);
      d.is35 = c.is35;
      d.side = side;
      update(in, d, read, now);
      // The second update, 0.31 s on, lets the head count as rested. Without it the inspector
      // would still show the previous track.
      update(in, d, read, now + 0.31);
      now += 1.0;
      const TrackDetail& shown = in.shownDetail();
      ASSERT_EQ(in.shownRingNow(), d.headRing);

      k7m::DiskImage::TrackView view;
      const int position = c.is35 ? ring + side : ring;
      // A position without bits must show as absent, and is skipped before the analysis runs on
      // it.
      if (!image.inspectQuarterTrack(position, view) || view.bitCount == 0) {
        EXPECT_FALSE(shown.present) << ring;
        continue;
      }
      const auto direct = k7m::inspect::analyzeTrack(view.bits.data(), view.bitCount, rec);
      ASSERT_TRUE(shown.present) << ring;
      EXPECT_EQ(shown.bits, view.bitCount) << ring;
      EXPECT_EQ(shown.flux, view.fromFlux) << ring;
      ASSERT_EQ(shown.nibbles.size(), direct.nibbles.size()) << ring;
      // Must stop the test on a mismatch, because the loop below indexes both lists by the shown
      // one's size.
      ASSERT_EQ(shown.sectors.size(), direct.sectors.size()) << ring;
      int good = 0, directGood = 0;
      for (size_t i = 0; i < shown.sectors.size(); ++i) {
        EXPECT_EQ(shown.sectors[i].sector, direct.sectors[i].sector);
        EXPECT_EQ(shown.sectors[i].data, direct.sectors[i].data);
        good += shown.sectors[i].dataStatus == k7m::inspect::DATA_GOOD;
        directGood += direct.sectors[i].dataStatus == k7m::inspect::DATA_GOOD;
      }
      EXPECT_EQ(good, directGood) << ring;
      if (!shown.sectors.empty()) ++withSectors;
    }
    // Keeps the comparison from passing on empty lists: more than 60 of 80 tracks, or 30 of 35,
    // must have sectors.
    EXPECT_GT(withSectors, c.is35 ? 60 : 30);
  }
}
