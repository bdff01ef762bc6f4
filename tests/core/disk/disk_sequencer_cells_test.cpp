// ctest-labels: real
// The sequencer takes whole bit cells at once while reading; these cases run
// the same disk through register catch-ups of uneven lengths and through
// single sequencer steps, and expect the same latch at every point.
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/disk_controller.h"
#include "core/disk/woz_disk_image.h"
#include "core/roms/roms.h"
#include "disk_test_support.h"

namespace {

using k7m::Disk2Card;
using k7m::DiskImage;

std::vector<uint8_t> patternedSectors() {
  std::vector<uint8_t> bytes(DiskImage::SECTOR_IMAGE_SIZE);
  uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

std::vector<uint8_t> blankWozFile() {
  Disk2Card card;
  EXPECT_TRUE(card.insertBlankDisk(0));
  size_t size = 0;
  const uint8_t* data = card.exportDiskData(0, &size);
  return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>{};
}

struct Case {
  const char* name;
  const char* file;
  bool woz;
  int quarterTrack;        // -1 keeps the head where it is
  uint32_t turnTicks = 0;  // the drive's present turn; 0 leaves it
};

// A track whose cells fill a turn of 300 rpm so nearly that a turn may fit
// them exactly, at quarter track 0, and nothing mapped beside it.
std::vector<uint8_t> nearlyATurnWozFile() {
  disktest::TrackCells track;
  uint32_t x = 5;
  while (track.count < 51'136) {
    x = x * 1664525u + 1013904223u;
    track.bit(static_cast<int>(x >> 31));
  }
  return disktest::wozFile({track.bits}, {track.count}, {{0, 0}});
}

TEST(DiskIISequencerCells, CatchUpsMatchSingleSteps) {
  if (roms::ROM_DISK2_SEQUENCER.size() != 256) GTEST_SKIP() << "sequencer PROM not built in";
  const std::vector<uint8_t> dsk = patternedSectors();
  const std::vector<uint8_t> woz = blankWozFile();
  const std::vector<uint8_t> nearly = nearlyATurnWozFile();
  const Case cases[] = {
      {"sectors", "a.dsk", false, -1},
      {"sectors, track 17", "a.dsk", false, 68},
      {"woz", "b.woz", true, -1},
      {"woz, off the tracks (noise)", "b.woz", true, k7m::WozDiskImage::MAX_QUARTER_TRACK},
      {"woz, over nothing recorded in a turn its neighbour's cells fill exactly", "c.woz", true, 2, 8 * 51'136},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t>& file = !c.woz ? dsk : c.turnTicks != 0 ? nearly : woz;
    Disk2Card lazy;
    Disk2Card stepped;
    ASSERT_TRUE(lazy.insertDisk(0, file.data(), file.size(), c.file));
    ASSERT_TRUE(stepped.insertDisk(0, file.data(), file.size(), c.file));
    if (c.quarterTrack >= 0) {
      lazy.getMutableDiskImage(0)->setQuarterTrack(c.quarterTrack);
      stepped.getMutableDiskImage(0)->setQuarterTrack(c.quarterTrack);
    }
    if (c.turnTicks != 0) {
      lazy.turnTicks = c.turnTicks;
      stepped.turnTicks = c.turnTicks;
    }
    lazy.readIO(9);
    stepped.readIO(9);
    uint32_t x = 99;
    int distinct = 0;
    uint8_t previous = 0;
    for (int i = 0; i < 20000; ++i) {
      x = x * 1664525u + 1013904223u;
      // Mostly short gaps, as between the reads of a polling loop, and now
      // and then a long one.
      const int cycles = (i % 97 == 0) ? static_cast<int>(x >> 22) : static_cast<int>(1 + ((x >> 24) % 13));
      lazy.update(cycles);
      const uint8_t value = lazy.readIO(0xC);
      for (int k = 0; k < 2 * cycles; ++k) stepped.clockLSS();
      ASSERT_EQ(value, stepped.peekIO(0xC)) << "step " << i;
      ASSERT_EQ(lazy.sequencerState, stepped.sequencerState) << "step " << i;
      ASSERT_EQ(lazy.tickPhase, stepped.tickPhase) << "step " << i;
      ASSERT_EQ(lazy.turnTicks, stepped.turnTicks) << "step " << i;
      ASSERT_EQ(lazy.speedState, stepped.speedState) << "step " << i;
      if (value != previous) ++distinct;
      previous = value;
    }
    EXPECT_GT(distinct, 1000);
  }
}

}  // namespace

namespace equivalence {

// Two cards on one clock: `bulk` catches up at each register access as the
// machine runs it, `stepped` is clocked one sequencer step at a time up to
// each access, so its own catch-up has nothing left to do.
struct Pair {
  uint64_t clock = 0;
  Disk2Card bulk;
  Disk2Card stepped;

  bool insert(const std::vector<uint8_t>& file, const char* name) {
    bulk.setCycleCallback([this] { return clock; });
    stepped.setCycleCallback([this] { return clock; });
    if (!bulk.insertDisk(0, file.data(), file.size(), name)) return false;
    if (!stepped.insertDisk(0, file.data(), file.size(), name)) return false;
    bulk.getMutableDiskImage(0)->setWriteProtected(false);
    stepped.getMutableDiskImage(0)->setWriteProtected(false);
    return true;
  }

  void stepSteppedToClock() {
    if (!stepped.isMotorOn() || !stepped.hasDisk(static_cast<int>(stepped.selectedDrive))) return;
    for (uint64_t k = 0; k < 2 * (clock - stepped.lastSequencerCycle); ++k) stepped.clockLSS();
    stepped.lastSequencerCycle = clock;
  }

  // One register access on both cards after `cycles`; the two values read.
  std::pair<uint8_t, uint8_t> access(uint64_t cycles, uint8_t reg, bool write = false, uint8_t value = 0) {
    clock += cycles;
    // Switching the motor on does not catch the sequencer up.
    if (reg != 9) stepSteppedToClock();
    if (write) {
      bulk.writeIO(reg, value);
      stepped.writeIO(reg, value);
      return {0, 0};
    }
    return {bulk.readIO(reg), stepped.readIO(reg)};
  }
};

struct Sample {
  const char* file;
  bool writes;
  uint8_t tickPhase;                         // odd phases come only from saved states
  std::vector<uint8_t> (*make)() = nullptr;  // a made disk instead of a file
  bool recorded = false;                     // tracks that turn with the drive's speed
};

// Zero runs of every length at every offset in a byte: random cells, and
// address fields behind sync groups with three zeros and runs of three and
// five zeros, as bit and as flux tracks, over every quarter track.
std::vector<uint8_t> zeroRunsWozFile() {
  disktest::TrackCells random;
  std::mt19937 bits(4u);
  for (int i = 0; i < 6000; ++i) random.bit(static_cast<int>(bits() & 1));
  random.byte(0xFF);  // ends on a flux change, so the flux form keeps every cell
  const disktest::TrackCells sync3 = disktest::addressFieldTrack(true, 5);
  const disktest::TrackCells sync2 = disktest::addressFieldTrack(false, 3);
  const std::vector<uint8_t> flux[2] = {disktest::fluxFromBits(random.bits, random.count),
                                        disktest::fluxFromBits(sync3.bits, sync3.count)};
  std::vector<std::pair<int, int>> map;
  for (int q = 0; q < k7m::WozDiskImage::QUARTER_TRACKS; ++q) map.emplace_back(q, q % 5);
  return disktest::wozFile({random.bits, sync3.bits, sync2.bits, flux[0], flux[1]},
                           {random.count, sync3.count, sync2.count, static_cast<uint32_t>(flux[0].size()),
                            static_cast<uint32_t>(flux[1].size())},
                           map, {3, 4});
}

// Tracks of random cells a little longer and shorter than the drive's turn,
// whose cells pass in seven or eight ticks and in eight or nine, one whose
// cells fill a turn of 300 rpm so nearly that the drive's wander makes them
// longer on some turns and shorter on others, over every quarter track.
std::vector<uint8_t> unevenWozFile() {
  std::mt19937 bits(9u);
  disktest::TrackCells tracks[4];
  const uint32_t counts[4] = {53'700, 49'000, 51'200, 51'137};
  for (int k = 0; k < 4; ++k) {
    while (tracks[k].count < counts[k]) tracks[k].bit(static_cast<int>(bits() & 1));
  }
  // Standard tracks between them, for the head to land on in a ninth tick.
  std::vector<std::pair<int, int>> map;
  for (int q = 0; q < k7m::WozDiskImage::QUARTER_TRACKS; q += 2) map.emplace_back(q, (q / 2) % 4);
  return disktest::wozFile({tracks[0].bits, tracks[1].bits, tracks[2].bits, tracks[3].bits},
                           {tracks[0].count, tracks[1].count, tracks[2].count, tracks[3].count}, map);
}

// Quarter tracks the map leaves without a track, the head reading only what
// the amplifier hears there, beside a track whose cells fill a turn of 300
// rpm so nearly that a turn may fit them exactly.
std::vector<uint8_t> holesWozFile() {
  std::mt19937 bits(13u);
  disktest::TrackCells track;
  while (track.count < 51'136) track.bit(static_cast<int>(bits() & 1));
  std::vector<std::pair<int, int>> map;
  for (int q = 0; q < k7m::WozDiskImage::QUARTER_TRACKS; q += 4) map.emplace_back(q, 0);
  return disktest::wozFile({track.bits, {}}, {track.count, 0}, map);
}

// Random guest access patterns over real disks: latch polling at the gaps of
// read loops, pauses of up to a fifth of a second, head moves over bit,
// flux and unrecorded quarter tracks, write-protect sensing, bursts of
// writes, the second (empty) drive and the motor's run-on. Every value read
// and the sequencer after every access must agree, and so must the disks.
TEST(DiskIISequencerCells, BulkCatchUpMatchesSingleStepsOnRealDisks) {
  if (roms::ROM_DISK2_SEQUENCER.size() != 256) GTEST_SKIP() << "sequencer PROM not built in";
  const Sample samples[] = {
      {"dos33-master-woz2.woz", false, 0, nullptr, true},
      {"dos33-master-woz2.woz", true, 3, nullptr, true},
      {"prodos-flux-woz21.woz", false, 0},
      {"prodos-flux-woz21.woz", true, 5},
      {"dos33-system-master.dsk", true, 0},
      {"dos33-system-master.dsk", false, 1},
      {"zero-runs.woz", false, 0, zeroRunsWozFile},
      {"zero-runs.woz", true, 6, zeroRunsWozFile},
      {"uneven.woz", false, 7, unevenWozFile, true},
      {"uneven.woz", true, 8, unevenWozFile, true},
      {"holes.woz", false, 2, holesWozFile, true},
      {"holes.woz", true, 8, holesWozFile, true},
  };
  for (const Sample& sample : samples) {
    SCOPED_TRACE(std::string(sample.file) + (sample.writes ? " with writes" : ""));
    if (!sample.make) REQUIRE_SAMPLE(sample.file);
    const std::vector<uint8_t> file = sample.make ? sample.make() : disktest::sample(sample.file);
    Pair pair;
    ASSERT_TRUE(pair.insert(file, sample.file));
    pair.bulk.tickPhase = sample.tickPhase;
    pair.stepped.tickPhase = sample.tickPhase;
    std::mt19937 random(1977u + sample.tickPhase);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    pair.access(0, 9);
    pair.access(4, 0xE);
    int distinct = 0;
    int writes = 0;
    int quarterTracks = 0;
    uint8_t previous = 0;
    int lastQuarterTrack = -1;
    int turns = 0;
    uint32_t lastSpeed = pair.bulk.speedState;
    for (int i = 0; i < 12000; ++i) {
      SCOPED_TRACE(i);
      const uint32_t pick = below(1000);
      std::pair<uint8_t, uint8_t> values{0, 0};
      if (pick < 800) {
        values = pair.access(1 + below(12), 0xC);
        if (values.first != previous) ++distinct;
        previous = values.first;
      } else if (pick < 860) {
        // A magnet on or off; the head follows whichever are on.
        values = pair.access(1 + below(40), static_cast<uint8_t>(below(8)));
      } else if (pick < 880) {
        values = pair.access(2 + below(6), 0xD);
        ASSERT_EQ(values.first, values.second);
        values = pair.access(2 + below(6), 0xC);
      } else if (pick < 885) {
        values = pair.access(10'000 + below(190'000), 0xC);
      } else if (pick < 910 && sample.writes) {
        // A burst of disk bytes, one every 32 cycles, as a write loop does.
        pair.access(3, 0xD, true, static_cast<uint8_t>(random()));
        pair.access(4, 0xF);
        for (uint32_t n = 1 + below(40); n != 0; --n) {
          pair.access(28 + below(8), 0xD, true, static_cast<uint8_t>(random() | 0x80));
          pair.access(4, 0xC);
          ++writes;
        }
        pair.access(5, 0xE);
        values = pair.access(3, 0xC);
      } else if (pick < 915) {
        pair.access(3 + below(20), 0xB);
        values = pair.access(3 + below(2000), 0xA);
      } else if (pick < 918) {
        // Off, then on again inside the run-on, or once the motor has
        // stopped.
        pair.access(2, 0x8);
        if (below(2)) {
          pair.access(below(190'000), 0x9);
        } else {
          pair.access(k7m::DiskController::MOTOR_RUN_ON_CYCLES + below(5000), 0xC);
          EXPECT_FALSE(pair.bulk.isMotorOn());
          pair.access(1 + below(5000), 0x9);
        }
        values = pair.access(2, 0xC);
      } else {
        values = pair.access(1 + below(4), 0xC);
      }
      ASSERT_EQ(values.first, values.second);
      ASSERT_EQ(pair.bulk.dataLatch, pair.stepped.dataLatch);
      ASSERT_EQ(pair.bulk.sequencerState, pair.stepped.sequencerState);
      ASSERT_EQ(pair.bulk.tickPhase, pair.stepped.tickPhase);
      ASSERT_EQ(pair.bulk.quietTicks, pair.stepped.quietTicks);
      ASSERT_EQ(pair.bulk.recentCells, pair.stepped.recentCells);
      ASSERT_EQ(pair.bulk.noiseState, pair.stepped.noiseState);
      ASSERT_EQ(pair.bulk.turnTicks, pair.stepped.turnTicks);
      ASSERT_EQ(pair.bulk.turnElevenths, pair.stepped.turnElevenths);
      ASSERT_EQ(pair.bulk.speedState, pair.stepped.speedState);
      if (pair.bulk.speedState != lastSpeed) ++turns;
      lastSpeed = pair.bulk.speedState;
      ASSERT_EQ(pair.bulk.getQuarterTrack(), pair.stepped.getQuarterTrack());
      ASSERT_EQ(pair.bulk.getDiskImage(0)->getRotation(), pair.stepped.getDiskImage(0)->getRotation());
      if (pair.bulk.getQuarterTrack() != lastQuarterTrack) ++quarterTracks;
      lastQuarterTrack = pair.bulk.getQuarterTrack();
    }
    EXPECT_GT(distinct, 2000);
    EXPECT_GT(quarterTracks, 20);
    if (sample.recorded) {
      EXPECT_GT(turns, 10);
    }
    if (sample.writes) {
      EXPECT_GT(writes, 100);
      EXPECT_TRUE(pair.bulk.getDiskImage(0)->isModified());
    }
    // The same bits on every quarter track (a sector image's written tracks
    // need not read back as sectors, so the tracks are compared, not files).
    for (int q = 0; q < k7m::WozDiskImage::QUARTER_TRACKS; ++q) {
      DiskImage::TrackView bulkTrack;
      DiskImage::TrackView steppedTrack;
      ASSERT_EQ(pair.bulk.getMutableDiskImage(0)->inspectQuarterTrack(q, bulkTrack),
                pair.stepped.getMutableDiskImage(0)->inspectQuarterTrack(q, steppedTrack));
      ASSERT_EQ(bulkTrack.bitCount, steppedTrack.bitCount) << "quarter track " << q;
      ASSERT_TRUE(bulkTrack.bits == steppedTrack.bits) << "quarter track " << q;
    }
  }
}

}  // namespace equivalence
