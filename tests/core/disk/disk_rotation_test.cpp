#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/disk_controller.h"
#include "core/disk/dsk_disk_image.h"
#include "core/disk/gcr.h"
#include "core/disk/woz_disk_image.h"
#include "core/machine_profile.h"
#include "core/roms/roms.h"
#include "disk_test_support.h"

// The disk under a Disk II head: it turns with time whatever the head is
// over, and the read amplifier turns long runs of zero cells into noise.

namespace {

using namespace k7m;
using disktest::bitAt;
using disktest::fluxFromBits;
using disktest::fromFourAndFour;
using disktest::wozFile;

#define REQUIRE_SEQUENCER() \
  if (roms::ROM_DISK2_SEQUENCER.size() != 256) GTEST_SKIP() << "sequencer PROM not built in"

// A card whose clock is its own cycle counter, started past cycle 0.
struct Card : Disk2Card {
  Card() { update(100); }
};

// The bytes a polling loop sees: one each time bit 7 of the latch rises.
struct Poller {
  Card& card;
  uint8_t last = 0;
  uint8_t next() {
    for (;;) {
      card.update(3);
      const uint8_t value = card.readIO(0xC);
      const bool rose = (value & 0x80) && !(last & 0x80);
      last = value;
      if (rose) return value;
    }
  }
  // Cycles from one pass of `sector`'s address field to the next, and the
  // track it names.
  std::pair<uint64_t, int> turnOf(int sector) {
    std::pair<int, int> field;
    do field = nextAddress();
    while (field.second != sector);
    const uint64_t first = card.ownCycles;
    do field = nextAddress();
    while (field.second != sector);
    return {card.ownCycles - first, field.first};
  }
  // Track and sector of the next address field whose checksum holds.
  std::pair<int, int> nextAddress() {
    for (;;) {
      if (next() != 0xD5 || next() != 0xAA || next() != 0x96) continue;
      uint8_t field[8];
      for (uint8_t& b : field) b = next();
      const int volume = fromFourAndFour(field[0], field[1]);
      const int track = fromFourAndFour(field[2], field[3]);
      const int sector = fromFourAndFour(field[4], field[5]);
      if ((volume ^ track ^ sector) == fromFourAndFour(field[6], field[7])) return {track, sector};
    }
  }
};

// The first tracks of a sector image as a drive sees them.
std::vector<WozDiskImage::BitTrack> standardTracks(int count) {
  std::vector<uint8_t> sectors(DiskImage::SECTOR_IMAGE_SIZE);
  for (size_t i = 0; i < sectors.size(); ++i) sectors[i] = static_cast<uint8_t>(i * 13 + i / 256);
  DskDiskImage dsk;
  EXPECT_TRUE(dsk.load(sectors.data(), sectors.size(), "tracks.dsk"));
  std::vector<WozDiskImage::BitTrack> tracks(static_cast<size_t>(count));
  for (int t = 0; t < count; ++t) EXPECT_TRUE(dsk.getTrackBits(t, tracks[t].bits, tracks[t].bitCount));
  return tracks;
}

// Bit offsets at which address fields start (D5 AA 96), with their sectors.
std::vector<std::pair<uint32_t, int>> addressFields(const WozDiskImage::BitTrack& track) {
  std::vector<std::pair<uint32_t, int>> found;
  auto byteAt = [&](uint32_t offset) {
    uint8_t v = 0;
    for (int k = 0; k < 8; ++k) v = static_cast<uint8_t>((v << 1) | bitAt(track.bits, (offset + k) % track.bitCount));
    return v;
  };
  for (uint32_t o = 0; o < track.bitCount; ++o) {
    if (byteAt(o) == 0xD5 && byteAt(o + 8) == 0xAA && byteAt(o + 16) == 0x96) {
      found.emplace_back(o, fromFourAndFour(byteAt(o + 56), byteAt(o + 64)));
    }
  }
  return found;
}

// Cells from `position` forward to the next address field, and its sector.
std::pair<uint32_t, int> nextFieldAfter(const WozDiskImage::BitTrack& track, uint32_t position) {
  std::pair<uint32_t, int> best{UINT32_MAX, -1};
  for (const auto& [offset, sector] : addressFields(track)) {
    const uint32_t distance = (offset + track.bitCount - position) % track.bitCount;
    if (distance < best.first) best = {distance, sector};
  }
  return best;
}

TEST(DiskRotation, ALoaderSteppingToTheNextTrackFindsTheSectorTheElapsedTimeBrings) {
  REQUIRE_SEQUENCER();
  // Data only on whole tracks: the step from track 0 to track 1 passes a
  // quarter track with nothing recorded, as on most WOZ files.
  const auto tracks = standardTracks(2);
  ASSERT_EQ(tracks[0].bitCount, tracks[1].bitCount);
  const uint32_t cells = tracks[1].bitCount;
  const auto file =
      wozFile({tracks[0].bits, tracks[1].bits}, {tracks[0].bitCount, tracks[1].bitCount}, {{0, 0}, {4, 1}});
  for (const int pauseOverTheGap : {0, 6'000, 17'000, 41'000}) {
    SCOPED_TRACE(pauseOverTheGap);
    Card card;
    ASSERT_TRUE(card.insertDisk(0, file.data(), file.size(), "whole-tracks.woz"));
    card.readIO(0xE);
    card.readIO(9);
    const uint64_t motorOn = card.ownCycles;
    Poller poller{card};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(poller.nextAddress().first, 0);
    // Half a track out, a pause over the empty quarter track, then the
    // second half; the loader waits for the head to settle and reads on.
    card.readIO(3);
    ASSERT_EQ(card.getQuarterTrack(), 2);
    ASSERT_FALSE(card.getDiskImage(0)->hasData());
    card.update(2'000 + pauseOverTheGap);
    card.readIO(5);
    card.readIO(2);
    ASSERT_EQ(card.getQuarterTrack(), 4);
    // Settle so that the head lands well inside a sector's data.
    uint64_t settle = 20'000;
    for (;; settle += 200) {
      const uint32_t at = static_cast<uint32_t>(((card.ownCycles + settle - motorOn) / 4) % cells);
      const uint32_t ahead = nextFieldAfter(tracks[1], at).first;
      if (ahead > 400 && ahead < 2'000) break;
    }
    card.update(static_cast<int>(settle));
    card.readIO(4);
    const uint64_t elapsedCells = (card.ownCycles - motorOn) / 4;
    const uint32_t due = static_cast<uint32_t>(elapsedCells % cells);
    EXPECT_NEAR(card.getDiskImage(0)->getRotation(), double(due) / cells, 8.0 / cells);
    const int expected = nextFieldAfter(tracks[1], due).second;
    const auto [track, sector] = poller.nextAddress();
    EXPECT_EQ(track, 1);
    EXPECT_EQ(sector, expected);
  }
}

// A real Disk II turns at 300 rpm, and so does a sector image's standard
// track: the same address field comes round every 200 ms of the machine's
// clock, on track 0 with its wider gaps as on the others.
TEST(DiskRotation, ASectorImageTurnsOnceIn200Milliseconds) {
  REQUIRE_SEQUENCER();
  const std::vector<uint8_t> sectors = disktest::randomBytes(DiskImage::SECTOR_IMAGE_SIZE, 300);
  for (const int track : {0, 17, 34}) {
    SCOPED_TRACE(track);
    Card card;
    ASSERT_TRUE(card.insertDisk(0, sectors.data(), sectors.size(), "turning.dsk"));
    card.getMutableDiskImage(0)->setQuarterTrack(track * 4);
    card.readIO(0xE);
    card.readIO(9);
    Poller poller{card};
    for (const int sector : {0, 9}) {
      const auto [cycles, named] = poller.turnOf(sector);
      ASSERT_EQ(named, track);
      const double milliseconds = double(cycles) * 1000.0 / NTSC_CLOCK_HZ;
      EXPECT_NEAR(milliseconds, 200.0, 1.0) << "sector " << sector << ": " << cycles << " cycles";
    }
  }
}

TEST(DiskRotation, TheDiskTurnsWhateverTheHeadDoes) {
  // Over a stretch of time the disk must have turned as far, whether the
  // drive read it, stood over nothing, or was in write mode without writing.
  const auto tracks = standardTracks(1);
  const auto file = wozFile({tracks[0].bits}, {tracks[0].bitCount}, {{0, 0}});
  struct Case {
    const char* what;
    void (*during)(Card&);
    int pauses;
    int pause;  // cycles between two register accesses
  };
  const Case cases[] = {
      {"reading", [](Card&) {}, 100, 1'000},
      {"over an empty quarter track", [](Card& c) { c.getMutableDiskImage(0)->setQuarterTrack(2); }, 100, 1'000},
      {"write mode on a protected disk",
       [](Card& c) {
         c.getMutableDiskImage(0)->setWriteProtected(true);
         c.readIO(0xF);
       },
       100, 1'000},
      {"write mode in the run-on",
       [](Card& c) {
         c.readIO(8);
         c.readIO(0xF);
       },
       100, 1'000},
      {"pauses longer than one catch-up", [](Card&) {}, 3, 333'333},
      {"long pauses over an empty quarter track", [](Card& c) { c.getMutableDiskImage(0)->setQuarterTrack(2); }, 3,
       333'333},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Card card;
    ASSERT_TRUE(card.insertDisk(0, file.data(), file.size(), "one.woz"));
    card.readIO(0xE);
    card.readIO(9);
    c.during(card);
    for (int i = 0; i < c.pauses; ++i) {
      card.update(c.pause);
      card.readIO(0xC);
    }
    card.readIO(0xE);
    card.getMutableDiskImage(0)->setQuarterTrack(0);
    EXPECT_FALSE(card.getDiskImage(0)->isModified());
    const uint32_t cells = tracks[0].bitCount;
    const double due = double((uint64_t(c.pauses) * c.pause / 4) % cells) / cells;
    EXPECT_NEAR(card.getDiskImage(0)->getRotation(), due, 2.0 / cells);
  }
}

// A track of address fields that all name `number` as their track.
std::vector<uint8_t> fieldsNaming(int number, uint32_t& count) {
  disktest::TrackCells t;
  for (int sector = 0; sector < 8; ++sector) {
    for (int i = 0; i < 8; ++i) {
      t.byte(0xFF);
      t.zeros(2);
    }
    for (uint8_t v : {0xD5, 0xAA, 0x96}) t.byte(v);
    for (int v : {254, number, sector, 254 ^ number ^ sector}) {
      t.byte(static_cast<uint8_t>((v >> 1) | 0xAA));
      t.byte(static_cast<uint8_t>(v | 0xAA));
    }
    for (uint8_t v : {0xDE, 0xAA, 0xEB, 0xFF}) t.byte(v);
  }
  count = t.count;
  return t.bits;
}

// A spiral, as some protected disks lay their data: a track of its own on
// every quarter track from 0 to 39, each naming its quarter track. The
// loader walks it a quarter track at a time, switching the next magnet on,
// then the last one off, and reads on every stop, also the stops between
// two poles; it is saved and restored on one of those.
TEST(DiskStepper, ALoaderReadsASpiralOnEveryQuarterTrack) {
  REQUIRE_SEQUENCER();
  constexpr int QUARTER_TRACKS = 40;
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<uint32_t> counts;
  std::vector<std::pair<int, int>> map;
  for (int q = 0; q < QUARTER_TRACKS; ++q) {
    uint32_t count = 0;
    payloads.push_back(fieldsNaming(q, count));
    counts.push_back(count);
    map.emplace_back(q, q);
  }
  const auto file = wozFile(payloads, counts, map);
  Card card;
  ASSERT_TRUE(card.insertDisk(0, file.data(), file.size(), "spiral.woz"));
  card.readIO(0xE);
  card.readIO(9);
  card.readIO(1);  // magnet 0: the head stays on quarter track 0
  for (int q = 0;; ++q) {
    ASSERT_EQ(card.getQuarterTrack(), q);
    ASSERT_EQ(Poller{card}.nextAddress().first, q) << "read on quarter track " << q;
    if (q == 21) {
      // A state saved between two poles brings the head back there.
      std::vector<uint8_t> state(card.getStateSize());
      ASSERT_EQ(card.serialize(state.data(), state.size()), state.size());
      for (const size_t length : {state.size(), DiskController::STATE_SIZE}) {
        SCOPED_TRACE(length);
        Card restored;
        ASSERT_TRUE(restored.insertDisk(0, file.data(), file.size(), "spiral.woz"));
        ASSERT_EQ(restored.deserialize(state.data(), length), length);
        EXPECT_EQ(restored.getQuarterTrack(), 21);
        EXPECT_EQ(Poller{restored}.nextAddress().first, 21);
      }
    }
    if (q + 1 == QUARTER_TRACKS) break;
    const int pole = q / 2;
    if (q % 2 == 0) {
      card.readIO(static_cast<uint8_t>(2 * ((pole + 1) & 3) + 1));  // the next magnet on as well
    } else {
      card.readIO(static_cast<uint8_t>(2 * (pole & 3)));  // the last one off
    }
  }
  // And back down the same way, to quarter track 0.
  for (int q = QUARTER_TRACKS - 1; q > 0; --q) {
    const int pole = (q + 1) / 2;
    if (q % 2 == 0) {
      card.readIO(static_cast<uint8_t>(2 * ((pole - 1) & 3) + 1));
    } else {
      card.readIO(static_cast<uint8_t>(2 * (pole & 3)));
    }
    ASSERT_EQ(card.getQuarterTrack(), q - 1);
    ASSERT_EQ(Poller{card}.nextAddress().first, q - 1);
  }
}

// Sixteen sectors of track 0 stretched to `cells` cells by their gaps, as a
// drive a little slower or faster than ours would have written them; sector
// s holds bytes s x 16 + i.
WozDiskImage::BitTrack stretchedTrack(uint32_t cells) {
  constexpr uint32_t SECTOR_CELLS = (3 + 8 + 3) * 8 + 5 * 10 + (3 + 343 + 3) * 8;
  const uint32_t gap = (cells - 16 * SECTOR_CELLS - 40) / 160;
  disktest::TrackCells t;
  auto syncs = [&t](uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      t.byte(0xFF);
      t.zeros(2);
    }
  };
  for (int sector = 0; sector < 16; ++sector) {
    syncs(gap);
    for (uint8_t v : {0xD5, 0xAA, 0x96}) t.byte(v);
    for (int v : {254, 0, sector, 254 ^ sector}) {
      t.byte(GCR::encode4and4High(static_cast<uint8_t>(v)));
      t.byte(GCR::encode4and4Low(static_cast<uint8_t>(v)));
    }
    for (uint8_t v : {0xDE, 0xAA, 0xEB}) t.byte(v);
    syncs(5);
    uint8_t data[256];
    for (int i = 0; i < 256; ++i) data[i] = static_cast<uint8_t>(sector * 16 + i);
    uint8_t encoded[GCR::ENCODED_SECTOR_SIZE];
    GCR::encode6and2(data, encoded);
    for (uint8_t v : {0xD5, 0xAA, 0xAD}) t.byte(v);
    for (uint8_t v : encoded) t.byte(v);
    for (uint8_t v : {0xDE, 0xAA, 0xEB}) t.byte(v);
  }
  // The rest in sync bytes of ten cells and plain ones of eight.
  uint32_t rest = cells - t.count;
  while (rest % 10 != 0) {
    t.byte(0xFF);
    rest -= 8;
  }
  syncs(rest / 10);
  EXPECT_EQ(t.count, cells);
  return {t.bits, t.count};
}

// Fills a track with sync groups (eight ones, two zeros) and plain ones up to
// `cells` cells.
void fillWithSync(disktest::TrackCells& t, uint32_t cells) {
  while (t.count + 10 <= cells && (cells - t.count - 10) % 8 != 0) {
    t.byte(0xFF);
    t.zeros(2);
  }
  while (t.count + 8 <= cells) t.byte(0xFF);
  while (t.count < cells) t.bit(1);
}

// Two turns of a drive in cycles, and more: what a loader waits at most for
// what comes round once a turn, so that a fault cannot hang a test.
constexpr uint64_t TWO_TURNS = 420'000;

// A loader's reads: it polls the data register every 7 cycles (LDA, BPL)
// from `first` cycles after its last read, and takes the first value with
// bit 7 set; 0 when none comes in two turns.
uint8_t pollFrom(Card& card, int first) {
  card.update(first);
  for (const uint64_t giveUp = card.ownCycles + TWO_TURNS; card.ownCycles < giveUp; card.update(7)) {
    const uint8_t value = card.readIO(0xC);
    if (value & 0x80) return value;
  }
  return 0;
}

// A loader's mark search: compares each nibble it takes, 10 cycles after the
// last, with the next byte of the mark; false when none passes in two turns.
bool findMark(Card& card, const uint8_t (&mark)[3]) {
  const uint64_t giveUp = card.ownCycles + TWO_TURNS;
  for (int matched = 0; matched < 3;) {
    if (card.ownCycles >= giveUp) return false;
    const uint8_t value = pollFrom(card, 10);
    matched = value == mark[matched] ? matched + 1 : value == mark[0] ? 1 : 0;
  }
  return true;
}

// 0.2 s of the machine's 1.0227 MHz clock (14.31818 MHz / 14): a drive's
// turn at 300 rpm.
constexpr double TURN_AT_300_RPM = 2'250'000.0 / 11.0;

// A drive turns every recorded track in the same time, however many cells
// the drive that wrote it put there: 0.2 s, give or take the hundredth of a
// percent its speed wanders from turn to turn. The program's own standard
// track (51,200 cells) passes at the write clock, 204,800 cycles, and so
// does a track far longer or shorter than any drive could write (a made-up
// one), a cell every 4 cycles.
TEST(DiskRotation, EveryRecordedTrackTurnsInTheSameTimeAndReadsWhole) {
  REQUIRE_SEQUENCER();
  const disktest::TrackCells madeUp = disktest::addressFieldTrack(false, 3);
  struct Case {
    WozDiskImage::BitTrack track;
    double turn;
    bool sectors;  // data fields to decode
  };
  const Case cases[] = {
      {stretchedTrack(49'000), TURN_AT_300_RPM, true},
      {stretchedTrack(51'004), TURN_AT_300_RPM, true},
      {stretchedTrack(51'136), TURN_AT_300_RPM, true},
      {stretchedTrack(51'200), 204'800, true},
      {stretchedTrack(53'700), TURN_AT_300_RPM, true},
      // 6 % longer or shorter than the turn: no drive of ours would have
      // written it.
      {stretchedTrack(54'400), 54'400 * 4, true},
      {stretchedTrack(48'100), 48'100 * 4, true},
      {{madeUp.bits, madeUp.count}, madeUp.count * 4.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.track.bitCount);
    const auto file = wozFile({c.track.bits}, {c.track.bitCount}, {{0, 0}});
    Card card;
    ASSERT_TRUE(card.insertDisk(0, file.data(), file.size(), "stretched.woz"));
    card.readIO(0xE);
    card.readIO(9);
    Poller poller{card};
    for (const int sector : {0, 9}) {
      EXPECT_NEAR(double(poller.turnOf(sector).first), double(c.turn), 40.0) << "sector " << sector;
    }
    if (!c.sectors) continue;
    std::vector<uint8_t> bytes;
    const uint64_t end = card.ownCycles + static_cast<uint64_t>(2 * c.turn);
    while (card.ownCycles < end) bytes.push_back(poller.next());
    uint8_t sectors[16][256] = {};
    EXPECT_EQ(disktest::decodeTrack(bytes, 0, sectors), 0xFFFFu);
    for (int s = 0; s < 16; ++s) EXPECT_EQ(sectors[s][255], static_cast<uint8_t>(s * 16 + 255)) << s;
  }
}

// In write mode the cells of a track written by a faster or slower drive pass
// at the write clock, a cell every 4 cycles, whether the drive writes or the
// disk is protected, and over the start of a pause longer than one catch-up,
// which the disk passes unread, as well; read, the same track turns in 0.2 s.
TEST(DiskRotation, AnUnevenTrackPassesAtTheWriteClockInWriteMode) {
  REQUIRE_SEQUENCER();
  constexpr uint32_t cells = 49'000;
  const WozDiskImage::BitTrack track = stretchedTrack(cells);
  const auto file = wozFile({track.bits}, {track.bitCount}, {{0, 0}});
  struct Case {
    const char* what;
    bool writeMode;
    bool writeProtected;
    int pauses;
    int pause;     // cycles between two register accesses
    double slack;  // cells: reading, the drive's speed wanders
  };
  const Case cases[] = {
      {"reading", false, false, 100, 1'000, 8},
      {"writing", true, false, 100, 1'000, 3},
      {"write mode on a protected disk", true, true, 100, 1'000, 3},
      {"reading, long pauses", false, false, 3, 333'333, 40},
      {"writing, long pauses", true, false, 3, 333'333, 3},
      {"write mode on a protected disk, long pauses", true, true, 3, 333'333, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Card card;
    ASSERT_TRUE(card.insertDisk(0, file.data(), file.size(), "uneven.woz"));
    card.getMutableDiskImage(0)->setWriteProtected(c.writeProtected);
    card.readIO(0xE);
    card.readIO(9);
    const double from = card.getDiskImage(0)->getRotation();
    if (c.writeMode) card.readIO(0xF);
    for (int i = 0; i < c.pauses; ++i) {
      card.update(c.pause);
      card.readIO(0xC);
    }
    const double elapsed = double(c.pauses) * c.pause;
    const double passed = c.writeMode ? std::floor(elapsed / 4) : elapsed * cells / TURN_AT_300_RPM;
    const double turned = card.getDiskImage(0)->getRotation() - from;
    const double due = std::fmod(passed, double(cells)) / cells;
    EXPECT_NEAR(std::remainder(turned - due, 1.0), 0.0, c.slack / cells);
    EXPECT_EQ(card.getDiskImage(0)->isModified(), c.writeMode && !c.writeProtected);
  }
}

// A head stepped, during the ninth tick of a longer cell, onto a track that
// passes at the write clock ends that cell there: the sequencer's next step
// begins a cell of eight.
TEST(DiskRotation, ALongerCellLeftInItsNinthTickEndsWithIt) {
  REQUIRE_SEQUENCER();
  const WozDiskImage::BitTrack uneven = stretchedTrack(49'000);
  const WozDiskImage::BitTrack standard = standardTracks(1)[0];
  const auto file = wozFile({uneven.bits, standard.bits}, {uneven.bitCount, standard.bitCount}, {{0, 0}, {1, 1}});
  Card card;
  ASSERT_TRUE(card.insertDisk(0, file.data(), file.size(), "two.woz"));
  card.readIO(0xE);
  card.readIO(9);
  card.readIO(1);  // magnet 0: the head stays on quarter track 0
  for (int i = 0; i < 100'000 && card.tickPhase != DiskController::LONG_CELL_TICK; ++i) {
    card.update(1);
    card.readIO(0xC);
  }
  ASSERT_EQ(card.tickPhase, DiskController::LONG_CELL_TICK);
  card.readIO(3);  // magnet 1 as well: quarter track 1
  ASSERT_EQ(card.getQuarterTrack(), 1);
  card.clockLSS();
  EXPECT_EQ(card.tickPhase, 0);
}

// In write mode the sequencer does not listen to the read amplifier: over
// an empty stretch none of its noise is drawn while the drive writes (or
// would, on a protected disk), so what a later read of empty cells hears
// does not depend on how long the drive stood in write mode.
TEST(DiskRotation, WriteModeDrawsNoNoiseFromTheReadAmplifier) {
  REQUIRE_SEQUENCER();
  disktest::TrackCells t;
  t.byte(0xFF);
  t.zeros(50'992);
  const auto file = wozFile({t.bits}, {t.count}, {{0, 0}});
  for (const bool writeProtected : {false, true}) {
    SCOPED_TRACE(writeProtected ? "protected" : "writing");
    Card card;
    ASSERT_TRUE(card.insertDisk(0, file.data(), file.size(), "quiet.woz"));
    card.getMutableDiskImage(0)->setWriteProtected(writeProtected);
    card.readIO(0xE);
    card.readIO(9);
    card.update(1'000);
    card.readIO(0xC);
    ASSERT_EQ(card.recentCells & 7, 0) << "the head is over empty cells";
    const uint32_t noise = card.noiseState;
    card.readIO(0xF);
    for (int i = 0; i < 40; ++i) {
      card.update(50);
      card.readIO(0xC);
    }
    EXPECT_EQ(card.noiseState, noise);
  }
}

// A drive at 300 rpm turns once in 0.2 s on average: over an hour of
// 18,000 turns its wander (a fortieth of a cycle a turn on average, up to
// twenty cycles one way or the other each turn) leaves the disk within a few
// hundred cells of where that speed brings it. And no two turns are quite
// alike: the mark of a track comes round after turns of several lengths.
TEST(DiskRotation, TheDriveTurnsAt300RpmOnAverageButNoTwoTurnsAlike) {
  REQUIRE_SEQUENCER();
  constexpr uint32_t CELLS = 50'944;
  disktest::TrackCells t;
  for (int i = 0; i < 40; ++i) {
    t.byte(0xFF);
    t.zeros(2);
  }
  for (uint8_t v : {0xD5, 0xAA, 0x96}) t.byte(v);
  fillWithSync(t, CELLS);
  const auto file = wozFile({t.bits}, {t.count}, {{0, 0}});
  Card card;
  ASSERT_TRUE(card.insertDisk(0, file.data(), file.size(), "turns.woz"));
  card.readIO(0xE);
  card.readIO(9);
  // The cycle at which the mark's last byte is seen, a read every cycle.
  uint8_t last[3] = {};
  auto nextMark = [&] {
    for (const uint64_t giveUp = card.ownCycles + TWO_TURNS; card.ownCycles < giveUp;) {
      card.update(1);
      const uint8_t value = card.readIO(0xC);
      if (!(value & 0x80) || value == last[2]) continue;
      last[0] = last[1];
      last[1] = last[2];
      last[2] = value;
      if (last[0] == 0xD5 && last[1] == 0xAA && last[2] == 0x96) return card.ownCycles;
    }
    ADD_FAILURE() << "no mark in two turns";
    return card.ownCycles;
  };
  std::vector<uint64_t> turns;
  for (uint64_t at = nextMark(), previous = at; turns.size() < 12; previous = at) {
    at = nextMark();
    turns.push_back(at - previous);
  }
  const auto [shortest, longest] = std::minmax_element(turns.begin(), turns.end());
  EXPECT_GT(*longest - *shortest, 4u);
  for (const uint64_t turn : turns) EXPECT_NEAR(double(turn), TURN_AT_300_RPM, 21.0);

  const double from = card.getDiskImage(0)->getRotation();
  constexpr int TURNS = 18'000;
  uint64_t pause = static_cast<uint64_t>(std::llround(TURNS * TURN_AT_300_RPM));
  for (; pause > 1'000'000'000; pause -= 1'000'000'000) card.update(1'000'000'000);
  card.update(static_cast<int>(pause));
  card.readIO(0xC);
  const double drift = std::remainder(card.getDiskImage(0)->getRotation() - from, 1.0) * CELLS;
  EXPECT_NEAR(drift, 0.0, 1'000.0);
}

// Eleven turns at 300 rpm are 4,500,000 ticks of the sequencer's clock:
// each turn's wander aside, the turns keep that pace exactly however many
// pass (a tick lost now and then is a drift the wander hides over an hour).
TEST(DiskRotation, ElevenTurnsLast4500000TicksBesideTheirWander) {
  REQUIRE_SEQUENCER();
  disktest::TrackCells t;
  t.byte(0xFF);
  fillWithSync(t, 50'944);
  const auto file = wozFile({t.bits}, {t.count}, {{0, 0}});
  Card card;
  ASSERT_TRUE(card.insertDisk(0, file.data(), file.size(), "turns.woz"));
  card.readIO(0xE);
  card.readIO(9);
  card.update(100'000);
  card.readIO(0xC);
  constexpr int32_t wander = DiskController::TURN_WANDER_TICKS;
  int64_t beside = 0;
  for (int turn = 0; turn < 11 * 20; ++turn) {
    uint32_t speed = card.speedState;
    card.update(static_cast<int>(TURN_AT_300_RPM));
    card.readIO(0xC);
    speed ^= speed << 13;
    speed ^= speed >> 17;
    speed ^= speed << 5;
    ASSERT_EQ(card.speedState, speed) << "one turn began in turn " << turn;
    beside += int64_t{card.turnTicks} - (static_cast<int32_t>(speed % (2 * wander + 1)) - wander);
  }
  EXPECT_EQ(beside, 20 * int64_t{4'500'000});
}

// A state saved in any of the eleven turns whose spare elevenths of a tick
// make up a whole one restores a drive that goes on turning as the saved one
// does: no turn is given its tick late, where a state would not carry it.
TEST(DiskRotation, AStateSavedInAnyTurnGoesOnTurningAsTheDriveDoes) {
  REQUIRE_SEQUENCER();
  disktest::TrackCells t;
  t.byte(0xFF);
  fillWithSync(t, 50'944);
  const auto file = wozFile({t.bits}, {t.count}, {{0, 0}});
  Card card;
  ASSERT_TRUE(card.insertDisk(0, file.data(), file.size(), "turns.woz"));
  card.readIO(0xE);
  card.readIO(9);
  card.update(100'000);
  card.readIO(0xC);
  for (int turn = 0; turn < 12; ++turn) {
    SCOPED_TRACE(turn);
    card.update(static_cast<int>(TURN_AT_300_RPM));
    card.readIO(0xC);
    std::vector<uint8_t> state(card.getStateSize());
    ASSERT_EQ(card.serialize(state.data(), state.size()), state.size());
    Card restored;
    ASSERT_TRUE(restored.insertDisk(0, file.data(), file.size(), "turns.woz"));
    ASSERT_EQ(restored.deserialize(state.data(), state.size()), state.size());
    for (int next = 0; next < 2; ++next) {
      for (Card* c : {&card, &restored}) {
        c->update(static_cast<int>(TURN_AT_300_RPM));
        c->readIO(0xC);
      }
      EXPECT_EQ(restored.turnTicks, card.turnTicks) << "turn " << next << " after the load";
      EXPECT_EQ(restored.getDiskImage(0)->getRotation(), card.getDiskImage(0)->getRotation());
    }
  }
}

// A pause longer than one catch-up whose unread start ends just as a turn
// begins, or a tick or a few before or after, leaves the drive in the turn
// reading all through it would have: the same place, phase and turn. The
// unread ticks are always even, so the present turn is given both an even
// and an odd length for them to meet its end exactly.
TEST(DiskRotation, APauseEndingAsATurnBeginsLeavesTheDriveInThatTurn) {
  REQUIRE_SEQUENCER();
  const WozDiskImage::BitTrack track = stretchedTrack(50'944);
  const auto file = wozFile({track.bits}, {track.bitCount}, {{0, 0}});
  for (const uint32_t turn : {409'090u, 409'091u}) {
    SCOPED_TRACE(turn);
    auto started = [&](Card& card) {
      ASSERT_TRUE(card.insertDisk(0, file.data(), file.size(), "boundary.woz"));
      card.turnTicks = turn;
      card.readIO(0xE);
      card.readIO(9);
      card.update(37);
      card.readIO(0xC);
    };
    // The cycle in which the next turn begins, read a cycle at a time.
    Card probe;
    started(probe);
    const uint32_t firstTurn = probe.speedState;
    int turnBegins = 0;
    while (probe.speedState == firstTurn && turnBegins < static_cast<int>(TWO_TURNS)) {
      probe.update(1);
      probe.readIO(0xC);
      ++turnBegins;
    }
    ASSERT_NE(probe.speedState, firstTurn) << "no turn begins";
    // One catch-up reads the last MAX_CATCH_UP_STEPS ticks of a pause; the
    // disk turns unread over the rest.
    const int unreadTo = turnBegins + static_cast<int>(DiskController::MAX_CATCH_UP_STEPS / 2);
    for (int pause = unreadTo - 2; pause <= unreadTo + 1; ++pause) {
      SCOPED_TRACE(pause);
      Card paused;
      Card reading;
      started(paused);
      started(reading);
      paused.update(pause);
      paused.readIO(0xC);
      for (int left = pause; left > 0; left -= 1'000) {
        reading.update(std::min(left, 1'000));
        reading.readIO(0xC);
      }
      EXPECT_EQ(paused.getDiskImage(0)->getRotation(), reading.getDiskImage(0)->getRotation());
      EXPECT_EQ(paused.tickPhase, reading.tickPhase);
      EXPECT_EQ(paused.turnTicks, reading.turnTicks);
      EXPECT_EQ(paused.speedState, reading.speedState);
      EXPECT_EQ(paused.turnElevenths, reading.turnElevenths);
    }
  }
}

// A pause longer than one catch-up leaves the disk where reading all through
// it would have, on tracks whose cells pass in eight or nine ticks and in
// seven or eight.
TEST(DiskRotation, ALongPauseTurnsTheDiskAsFarAsReadingThroughIt) {
  REQUIRE_SEQUENCER();
  for (const uint32_t cells : {49'000u, 53'700u}) {
    SCOPED_TRACE(cells);
    const WozDiskImage::BitTrack track = stretchedTrack(cells);
    const auto file = wozFile({track.bits}, {track.bitCount}, {{0, 0}});
    Card paused;
    Card reading;
    for (Card* card : {&paused, &reading}) {
      ASSERT_TRUE(card->insertDisk(0, file.data(), file.size(), "paused.woz"));
      card->readIO(0xE);
      card->readIO(9);
      card->update(37);
      card->readIO(0xC);
    }
    for (int k = 0; k < 16; ++k) {
      const int pause = 250'000 + 37'777 * k;
      paused.update(pause);
      paused.readIO(0xC);
      for (int left = pause; left > 0; left -= 1'000) {
        reading.update(std::min(left, 1'000));
        reading.readIO(0xC);
      }
      EXPECT_EQ(paused.getDiskImage(0)->getRotation(), reading.getDiskImage(0)->getRotation()) << pause;
      EXPECT_EQ(paused.tickPhase, reading.tickPhase) << pause;
    }
  }
}

// A loader that found its place on a track and then tries, again and again
// at a pace of its own, to read a marker that passes only in a short window
// of the turn. Its pace is a whole number of turns of the track at the write
// clock, so a drive turning at exactly that speed would bring it to the
// same point of the turn on every try; a real drive's turn slips against it
// and a try soon starts inside the window.
TEST(DiskRotation, ALoaderRetryingAtItsOwnPaceMeetsTheTrackFurtherOnEachTime) {
  REQUIRE_SEQUENCER();
  constexpr uint32_t CELLS = 51'004;
  constexpr int WINDOW_BYTES = 23;
  disktest::TrackCells window;
  for (int i = 0; i < 2'500; ++i) {
    window.byte(0xFF);
    window.zeros(2);
  }
  for (uint8_t v : {0xD5, 0xAA, 0x96}) window.byte(v);
  while (window.count < CELLS) {
    window.byte(0xFF);
    window.zeros(2);
  }
  ASSERT_EQ(window.count, CELLS);
  const WozDiskImage::BitTrack home = stretchedTrack(51'200);
  const auto file = wozFile({home.bits, window.bits}, {home.bitCount, window.count}, {{0, 0}, {28, 1}});
  for (const int turnsPerTry : {1, 2}) {
    SCOPED_TRACE(turnsPerTry);
    const uint64_t pace = uint64_t{CELLS} * 4 * turnsPerTry;
    Card card;
    ASSERT_TRUE(card.insertDisk(0, file.data(), file.size(), "window.woz"));
    card.readIO(0xE);
    card.readIO(9);
    card.readIO(1);
    // Out to quarter track 28 a half track at a time.
    for (int half = 0; half < 14; ++half) {
      card.readIO(static_cast<uint8_t>(2 * ((half + 1) & 3) + 1));
      card.update(2'000);
      card.readIO(static_cast<uint8_t>(2 * (half & 3)));
      card.update(2'000);
    }
    ASSERT_EQ(card.getQuarterTrack(), 28);
    Poller poller{card};
    auto marker = [&](int bytes) {
      uint8_t last[3] = {};
      for (int i = 0; i < bytes; ++i) {
        last[0] = last[1];
        last[1] = last[2];
        last[2] = poller.next();
        if (last[0] == 0xD5 && last[1] == 0xAA && last[2] == 0x96) return true;
      }
      return false;
    };
    ASSERT_TRUE(marker(CELLS));
    card.update(3'000);
    int passedOn = -1;
    double previous = -1;
    for (int attempt = 0; attempt < 40 && passedOn < 0; ++attempt) {
      const uint64_t start = card.ownCycles;
      card.readIO(0xE);  // the disk catches up
      const double rotation = card.getDiskImage(0)->getRotation();
      if (previous >= 0) {
        // Each try starts where the drive's turn has brought the track in
        // the loader's pace: a little further on in the turn every time,
        // give or take the drive's wander, up to five cells a turn.
        const double turns = double(pace) / TURN_AT_300_RPM;
        EXPECT_NEAR(std::remainder(rotation - previous - turns, 1.0), 0.0, (4.0 + 6.0 * turnsPerTry) / CELLS)
            << "attempt " << attempt;
      }
      previous = rotation;
      if (marker(WINDOW_BYTES)) passedOn = attempt;
      card.update(static_cast<int>(start + pace - card.ownCycles));
    }
    EXPECT_GT(passedOn, 0) << "the first try starts past the window";
  }
}

// A short track: sync bytes, a marker, bytes whose zero runs are one or two
// cells long, a second marker, a long run of zero cells and sync bytes.
constexpr uint8_t CLEAN[] = {0x96, 0xA6, 0xAD, 0xB5, 0xCB, 0xE5, 0xF2, 0xFF, 0xD6, 0xEA, 0xDB, 0x9A};

WozDiskImage::BitTrack weakTrack() {
  disktest::TrackCells cells;
  for (int i = 0; i < 16; ++i) {
    cells.byte(0xFF);
    cells.zeros(2);
  }
  for (uint8_t v : {0xD5, 0xAA, 0x96}) cells.byte(v);
  for (int r = 0; r < 4; ++r) {
    for (uint8_t v : CLEAN) cells.byte(v);
  }
  for (uint8_t v : {0xDE, 0xAA, 0xEB}) cells.byte(v);
  cells.zeros(240);
  // The track ends on a flux change so that its flux form keeps every cell.
  for (int i = 0; i < 8; ++i) cells.byte(0xFF);
  WozDiskImage::BitTrack track;
  track.bits = std::move(cells.bits);
  track.bitCount = cells.count;
  return track;
}

// The bytes read after each marker over `turns` revolutions: the clean run
// and whatever comes out of the zero run, with the cycles from the marker to
// each of those.
struct Turn {
  std::vector<uint8_t> clean;
  std::vector<uint8_t> weak;
  std::vector<uint64_t> weakAt;
};

std::vector<Turn> readTurns(Card& card, int turns) {
  Poller poller{card};
  std::vector<Turn> out;
  while (static_cast<int>(out.size()) < turns) {
    if (poller.next() != 0xD5 || poller.next() != 0xAA || poller.next() != 0x96) continue;
    Turn turn;
    const uint64_t marker = card.ownCycles;
    for (size_t i = 0; i < 4 * sizeof(CLEAN); ++i) turn.clean.push_back(poller.next());
    for (uint8_t b = poller.next(); b != 0xFF; b = poller.next()) {
      turn.weak.push_back(b);
      turn.weakAt.push_back(card.ownCycles - marker);
    }
    out.push_back(turn);
  }
  return out;
}

// A WOZ of one track, read on track 0, of `count` cells stored as bits or
// as flux (each change `late` ticks late).
std::vector<uint8_t> oneTrackWoz(const std::vector<uint8_t>& bits, uint32_t count, bool flux, double late = 0) {
  const std::vector<uint8_t> payload = flux ? fluxFromBits(bits, count, late) : bits;
  const uint32_t stored = flux ? static_cast<uint32_t>(payload.size()) : count;
  return wozFile({payload}, {stored}, {{0, 0}}, flux ? std::vector<int>{0} : std::vector<int>{});
}

// The card's drive 1 turning over `file`, in read mode.
::testing::AssertionResult spinningOver(Card& card, const std::vector<uint8_t>& file, const char* name) {
  if (!card.insertDisk(0, file.data(), file.size(), name)) return ::testing::AssertionFailure() << name << " refused";
  card.readIO(0xE);
  card.readIO(9);
  return ::testing::AssertionSuccess();
}

TEST(DiskRotation, LongRunsOfZeroCellsReadAsNoiseAndShortOnesExactly) {
  REQUIRE_SEQUENCER();
  const WozDiskImage::BitTrack track = weakTrack();
  std::vector<uint8_t> clean;
  for (int r = 0; r < 4; ++r) {
    for (uint8_t v : CLEAN) clean.push_back(v);
  }
  for (const bool flux : {false, true}) {
    SCOPED_TRACE(flux ? "flux track" : "bit track");
    const auto file = oneTrackWoz(track.bits, track.bitCount, flux);
    Card card;
    ASSERT_TRUE(card.insertDisk(0, file.data(), file.size(), "weak.woz"));
    ASSERT_EQ(card.getDiskImage(0)->isTickTimed(), flux);
    card.readIO(0xE);
    card.readIO(9);
    const std::vector<Turn> turns = readTurns(card, 4);
    int differing = 0;
    for (size_t i = 0; i < turns.size(); ++i) {
      EXPECT_EQ(turns[i].clean, clean) << "turn " << i;
      EXPECT_EQ(turns[i].weak.front(), 0xDE);
      // The amplifier fires every other cell once its gain is back, never
      // twice within sixteen cells: each pulse frames one byte, some twelve
      // to fifteen over the run's 240 cells (after the marker's three).
      EXPECT_GE(turns[i].weak.size(), 3u + 11) << "turn " << i;
      EXPECT_LE(turns[i].weak.size(), 3u + 240 / 16) << "turn " << i;
      // Its pulses come at other cells from turn to turn.
      if (i > 0 && turns[i].weakAt != turns[i - 1].weakAt) ++differing;
    }
    EXPECT_GE(differing, 2);
  }
}

// The bytes a polling loop sees over `turns` revolutions of a track of
// `cells` cells, from the card's present position on.
std::vector<uint8_t> latchBytesOver(Card& card, uint32_t cells, int turns) {
  Poller poller{card};
  std::vector<uint8_t> out;
  const uint64_t end = card.ownCycles + uint64_t(cells) * 4 * turns;
  while (card.ownCycles < end) out.push_back(poller.next());
  return out;
}

// The address fields whose checksum holds, as (offset in the bytes, sector).
std::vector<std::pair<size_t, int>> addressFieldsIn(const std::vector<uint8_t>& bytes) {
  std::vector<std::pair<size_t, int>> found;
  for (size_t i = 0; i + 11 <= bytes.size(); ++i) {
    if (bytes[i] != 0xD5 || bytes[i + 1] != 0xAA || bytes[i + 2] != 0x96) continue;
    const int volume = fromFourAndFour(bytes[i + 3], bytes[i + 4]);
    const int track = fromFourAndFour(bytes[i + 5], bytes[i + 6]);
    const int sector = fromFourAndFour(bytes[i + 7], bytes[i + 8]);
    if ((volume ^ track ^ sector) == fromFourAndFour(bytes[i + 9], bytes[i + 10]) && sector < 16)
      found.emplace_back(i, sector);
  }
  return found;
}

// Over a long empty stretch the read amplifier gets one chance to fire each
// cell once four empty ones have passed, on a flux track as on a bit track:
// the noise generator is drawn once a cell over either.
TEST(DiskRotation, TheAmplifierGetsOneChanceAnEmptyCellOnFluxAndBitTracksAlike) {
  REQUIRE_SEQUENCER();
  disktest::TrackCells t;
  t.byte(0xFF);
  t.zeros(51'200 - 16);
  t.byte(0xFF);  // a flux track ends on a change
  auto drawsBetween = [](uint32_t from, uint32_t to) {
    int draws = 0;
    for (uint32_t s = from; s != to && draws < 100'000; ++draws) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
    }
    return draws;
  };
  for (const bool flux : {false, true}) {
    SCOPED_TRACE(flux ? "flux track" : "bit track");
    const auto file = oneTrackWoz(t.bits, t.count, flux);
    Card card;
    ASSERT_TRUE(spinningOver(card, file, "quiet.woz"));
    card.update(1'000);
    card.readIO(0xC);
    const uint32_t before = card.noiseState;
    // 4,000 cycles: a thousand cells.
    for (int i = 0; i < 100; ++i) {
      card.update(40);
      card.readIO(0xC);
    }
    EXPECT_NEAR(drawsBetween(before, card.noiseState), 1'000, 1);
  }
}

// A drive's amplifier reads up to four zero cells in a row as they are, so
// sync groups of seven ones and three zeros, runs of four, and a run of four
// right before a prologue (the first cell of its D5 the change that ends the
// run) frame the bytes as written on every revolution: noise never comes in
// the cell of a real change. Only in an empty cell after four others is its
// gain up far enough to fire on noise, and a longer run of zeros reads
// differently from one revolution to the next.
TEST(DiskRotation, RunsOfUpToFourZeroCellsReadExactlyAndLongerRunsWithNoise) {
  REQUIRE_SEQUENCER();
  struct Case {
    const char* what;
    bool threeZeroSync;
    int zeroRun;
    int zerosBeforePrologue = 0;
  };
  const Case cases[] = {
      {"sync FF + two zeros, runs of 2", false, 2},
      {"sync FF + two zeros, runs of 3", false, 3},
      {"sync seven ones + three zeros, runs of 3", true, 3},
      {"sync FF + two zeros, runs of 4", false, 4},
      {"sync seven ones + three zeros, runs of 4", true, 4},
      {"sync FF + two zeros, four zeros before the prologue", false, 2, 4},
      {"sync seven ones + three zeros, four zeros before the prologue", true, 3, 4},
      {"sync FF + two zeros, runs of 5", false, 5},
      {"sync seven ones + three zeros, runs of 5", true, 5},
      {"sync FF + two zeros, runs of 20", false, 20},
      {"sync seven ones + three zeros, runs of 20", true, 20},
  };
  constexpr int TURNS = 20;
  // A flux track also with each change after a quiet run a tick late.
  const struct {
    const char* what;
    bool flux;
    double late;
  } kinds[] = {{"bit track, ", false, 0}, {"flux track, ", true, 0}, {"flux track, changes two ticks late, ", true, 8}};
  // Whether a track of the late kind holds a change that comes late.
  bool lateChanges = false;
  for (const auto& kind : kinds) {
    const bool flux = kind.flux;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.what) + c.what);
      const disktest::TrackCells track = disktest::addressFieldTrack(c.threeZeroSync, c.zeroRun, c.zerosBeforePrologue);
      const auto file = oneTrackWoz(track.bits, track.count, flux, kind.late);
      if (kind.late != 0 && file != oneTrackWoz(track.bits, track.count, flux)) lateChanges = true;
      Card card;
      ASSERT_TRUE(card.insertDisk(0, file.data(), file.size(), "runs.woz"));
      ASSERT_EQ(card.getDiskImage(0)->isTickTimed(), flux);
      card.readIO(0xE);
      card.readIO(9);
      const std::vector<uint8_t> bytes = latchBytesOver(card, track.count, TURNS);
      const auto fields = addressFieldsIn(bytes);
      // What each sector's gap (from its epilogue to the next prologue) read
      // as, revolution by revolution.
      std::vector<std::vector<std::vector<uint8_t>>> gaps(16);
      for (size_t i = 0; i + 1 < fields.size(); ++i) {
        const auto from = bytes.begin() + std::ptrdiff_t(fields[i].first + 11);
        const auto to = bytes.begin() + std::ptrdiff_t(fields[i + 1].first);
        if (from < to) gaps[size_t(fields[i].second)].emplace_back(from, to);
      }
      int sectorsReadAlike = 0;
      for (const auto& readings : gaps) {
        bool alike = !readings.empty();
        for (const auto& r : readings) alike = alike && r == readings.front();
        sectorsReadAlike += alike;
      }
      if (std::max(c.zeroRun, c.zerosBeforePrologue) <= 4) {
        // Every field, in order, on every revolution, and every gap alike.
        ASSERT_GE(fields.size(), size_t(16 * TURNS - 1));
        EXPECT_EQ(fields.front().second, 0);
        for (size_t i = 1; i < fields.size(); ++i)
          ASSERT_EQ(fields[i].second, (fields[i - 1].second + 1) % 16) << "field " << i;
        EXPECT_EQ(sectorsReadAlike, 16);
      } else {
        // The fifth zero may read as a one; on a flux track a run of five
        // ends in a real change half a cell after the first random pulse,
        // which the sequencer often takes as the same one bit (and a pulse
        // holds the next fifteen chances back). A long run reads otherwise
        // in every sector.
        EXPECT_LE(sectorsReadAlike, c.zeroRun > 5 ? 1 : 12);
      }
    }
  }
  EXPECT_TRUE(lateChanges) << "no case of the late kind has a change that comes late";
}

// The amplifier's first chance in a quiet run, in the fifth empty cell, is
// taken now and then (one time in eight), not as often as later ones (every
// other cell). After a byte ending in a one, five empty cells and $AA read as
// $AA, or, where noise fills the fifth, as $D5 framed a cell early; the
// fifteen runs after one read early (a chance each) read as written, the
// amplifier's gain still down.
TEST(DiskRotation, TheFirstChanceOfNoiseInAQuietRunIsTakenOneTimeInEight) {
  REQUIRE_SEQUENCER();
  disktest::TrackCells t;
  while (t.count < 50'000) {
    t.byte(0xFF);
    t.zeros(5);
    t.byte(0xAA);
    for (int i = 0; i < 2; ++i) {
      t.byte(0xFF);
      t.zeros(2);
    }
  }
  for (const bool flux : {false, true}) {
    SCOPED_TRACE(flux ? "flux track" : "bit track");
    const auto file = oneTrackWoz(t.bits, t.count, flux);
    Card card;
    ASSERT_TRUE(spinningOver(card, file, "first.woz"));
    const std::vector<uint8_t> bytes = latchBytesOver(card, t.count, 4);
    int plain = 0;
    int early = 0;
    int held = 0;
    int heldEarly = 0;
    int heldRuns = 0;
    for (const uint8_t b : bytes) {
      if (b != 0xAA && b != 0xD5) continue;
      if (held > 0) {
        --held;
        ++heldRuns;
        heldEarly += b == 0xD5;
        continue;
      }
      plain += b == 0xAA;
      early += b == 0xD5;
      if (b == 0xD5) held = 15;
    }
    if (flux) {
      // On a flux track the run's real change comes half a cell after a
      // pulse in its fifth cell, and the sequencer often takes the two as one
      // bit: a pulse unseen here holds the next ones back all the same, so
      // only the share over every run is known, a third of what no hold
      // would give.
      const int all = plain + early + heldRuns;
      const double share = double(early + heldEarly) / all;
      ASSERT_GT(all, 4'000);
      EXPECT_GT(share, 0.02) << early + heldEarly << " of " << all;
      EXPECT_LT(share, 0.06) << early + heldEarly << " of " << all;
      continue;
    }
    EXPECT_EQ(heldEarly, 0);
    ASSERT_GT(plain + early, 1'200);
    const double share = double(early) / (plain + early);
    EXPECT_GT(share, 0.07) << early << " of " << plain + early;
    EXPECT_LT(share, 0.18) << early << " of " << plain + early;
  }
}

// After a pulse of noise the amplifier's gain is down: over a long empty
// stretch its pulses come sixteen cells apart at the least, and every other
// time at that least once the gain is back. Each pulse frames a byte of its
// own, $80 (the pulse and seven empty cells), seen sixteen cells or more
// after the one before.
TEST(DiskRotation, PulsesOfNoiseComeSixteenCellsApartAtTheLeast) {
  REQUIRE_SEQUENCER();
  disktest::TrackCells t;
  while (t.count < 50'000) {
    t.byte(0xFF);
    t.zeros(2'000);
  }
  t.byte(0xFF);  // a flux track ends on a change
  for (const bool flux : {false, true}) {
    SCOPED_TRACE(flux ? "flux track" : "bit track");
    const auto file = oneTrackWoz(t.bits, t.count, flux);
    Card card;
    ASSERT_TRUE(spinningOver(card, file, "spacing.woz"));
    // Each rise of the latch's bit 7, to the cycle.
    std::vector<std::pair<uint64_t, uint8_t>> rises;
    uint8_t last = 0;
    const uint64_t end = card.ownCycles + uint64_t(t.count) * 4 * 2;
    while (card.ownCycles < end) {
      card.update(1);
      const uint8_t value = card.readIO(0xC);
      if ((value & 0x80) && !(last & 0x80)) rises.emplace_back(card.ownCycles, value);
      last = value;
    }
    // The track's cells share the turn: a few last nine ticks, not eight.
    const double cellCycles = double(DiskController::ELEVEN_TURNS_TICKS) / 11 / 2 / t.count;
    // Where the stretch ends, a pulse in the last cells before the sync
    // byte frames it otherwise: only gaps with $80 on both sides count.
    std::vector<int> gaps;
    size_t plain = 0;
    for (size_t i = 2; i + 1 < rises.size(); ++i) {
      plain += rises[i].second == 0x80;
      bool inside = true;
      for (size_t j = i - 2; j <= i + 1; ++j) inside = inside && rises[j].second == 0x80;
      if (inside) gaps.push_back(static_cast<int>(std::lround(double(rises[i].first - rises[i - 1].first) / cellCycles)));
    }
    EXPECT_GT(double(plain) / double(rises.size()), 0.95);
    ASSERT_GT(gaps.size(), 4'000u);
    EXPECT_EQ(*std::min_element(gaps.begin(), gaps.end()), 16);
    const double atLeast = double(std::count(gaps.begin(), gaps.end(), 16)) / double(gaps.size());
    EXPECT_GT(atLeast, 0.4);
    EXPECT_LT(atLeast, 0.6);
  }
}

// A protected track counts the nibbles between two $D7 marks; the first
// follows a `100000` and a long run of ones. In a run of ones the sequencer
// never finds its framing again, so the mark comes framed as written only
// when the read amplifier, its gain up after four empty cells, fires on
// noise in the fifth, just before the run's first change: on some turns,
// never on all.
// The loader looks for the first mark, counts to the next and tries again
// until the count is the written one.
TEST(DiskRotation, AMarkAfterFiveEmptyCellsAndALongRunOfOnesIsFramedOnSomeTurns) {
  REQUIRE_SEQUENCER();
  constexpr int BETWEEN = 26;  // nibbles between the two marks as written
  disktest::TrackCells t;
  for (int i = 0; i < 40; ++i) {
    t.byte(0xFF);
    t.zeros(2);
  }
  t.byte(0x96);  // a byte ends here, its last cell empty
  t.zeros(4);
  for (int i = 0; i < 7 + 8 * 1214; ++i) t.bit(1);
  t.byte(0xD7);
  for (int i = 0; i < 20; ++i) t.byte(CLEAN[i % sizeof(CLEAN)]);
  for (int i = 0; i < 6; ++i) {
    t.byte(0xFF);
    t.zeros(2);
  }
  t.byte(0xD7);
  fillWithSync(t, 51'000);
  for (const bool flux : {false, true}) {
    SCOPED_TRACE(flux ? "flux track" : "bit track");
    const auto file = oneTrackWoz(t.bits, t.count, flux);
    Card card;
    ASSERT_TRUE(spinningOver(card, file, "marks.woz"));
    Poller poller{card};
    int passed = 0;
    constexpr int TRIES = 48;
    // A turn holds some 6,400 nibbles.
    constexpr int TWO_TURNS_OF_NIBBLES = 12'800;
    for (int attempt = 0; attempt < TRIES; ++attempt) {
      int skipped = 0;
      while (poller.next() != 0xD7 && skipped < TWO_TURNS_OF_NIBBLES) ++skipped;
      int counted = 0;
      while (poller.next() != 0xD7 && counted < TWO_TURNS_OF_NIBBLES) ++counted;
      if (counted == BETWEEN) ++passed;
    }
    EXPECT_GT(passed, 0) << "the first mark is never framed as written";
    EXPECT_LT(passed, TRIES) << "the five empty cells read alike on every turn";
  }
}

// A loader reads a block of 4-and-4 nibbles in a loop whose reads fall 30
// or 37 cycles apart, then polls for the checksum 36 cycles after the last.
// Whether the checksum nibble is still in the data register then depends on
// where the loop's reads fell against the bit cells, which the poll that
// found the mark decides. The loader tries again at its own pace; a drive
// turning in the same whole number of cycles as that pace brings every try
// to the same point, and a loader that missed once would miss for ever. A
// real drive's turn is not a whole number of cycles and never quite the same
// twice.
TEST(DiskRotation, ALoaderRetryingAWholeTrackCatchesItsLateChecksumOnSomeTry) {
  REQUIRE_SEQUENCER();
  constexpr int BYTES = 256;
  const uint8_t mark[3] = {0xD5, 0xAA, 0xAD};
  disktest::TrackCells t;
  for (int i = 0; i < 40; ++i) {
    t.byte(0xFF);
    t.zeros(2);
  }
  for (uint8_t v : mark) t.byte(v);
  uint8_t sum = 0;
  for (int i = 0; i < BYTES; ++i) {
    const uint8_t v = static_cast<uint8_t>(i * 37 + 11);
    sum ^= v;
    t.byte(GCR::encode4and4High(v));
    t.byte(GCR::encode4and4Low(v));
  }
  t.byte(GCR::encode4and4High(sum));
  t.byte(GCR::encode4and4Low(sum));
  fillWithSync(t, 51'000);
  const auto file = wozFile({t.bits}, {t.count}, {{0, 0}});
  struct Pace {
    const char* what;
    uint64_t cycles;
  };
  const Pace paces[] = {
      {"a whole number of the write clock's turns", 204'800},
      {"a turn of 300 rpm to the nearest cycle", 204'545},
  };
  int missedTries = 0;
  for (const Pace& pace : paces) {
    for (int offset = 0; offset < 14; ++offset) {
      SCOPED_TRACE(std::string(pace.what) + ", first try " + std::to_string(offset) + " cycles in");
      Card card;
      ASSERT_TRUE(card.insertDisk(0, file.data(), file.size(), "checksum.woz"));
      card.readIO(0xE);
      card.readIO(9);
      card.update(offset);
      int passedOn = -1;
      for (int attempt = 0; attempt < 8 && passedOn < 0; ++attempt) {
        const uint64_t start = card.ownCycles;
        ASSERT_TRUE(findMark(card, mark));
        uint8_t read = 0;
        for (int i = 0; i < BYTES; ++i) {
          const uint8_t high = pollFrom(card, i == 0 ? 10 : 30);
          const uint8_t low = pollFrom(card, 30);
          read ^= fromFourAndFour(high, low);
        }
        const uint8_t high = pollFrom(card, 36);
        const uint8_t low = pollFrom(card, 30);
        if (fromFourAndFour(high, low) == read) {
          passedOn = attempt;
        } else {
          ++missedTries;
        }
        card.update(static_cast<int>(start + pace.cycles - card.ownCycles));
      }
      EXPECT_GE(passedOn, 0) << "eight tries in a row miss the checksum";
    }
  }
  // The checksum's window is narrow enough for tries to miss it.
  EXPECT_GT(missedTries, 0);
}

// A publisher's check finds a mark with a polling loop and, a fixed number
// of cycles later, expects the nibble $C9 in the data register: as many
// cycles as the 800 cells from the mark to $C9 take on a drive turning at
// 300 rpm. Its poll finds the mark a few cycles after it completes, so the
// read comes a few cycles after $C9 does ($C9 then stays 16 cycles: two
// empty cells follow it). On a drive turning a tenth of a percent slower
// $C9 comes four cycles later, and the read finds it a bit short ($64)
// whenever the poll found the mark early.
TEST(DiskRotation, ATimingCheckMadeOnADriveAt300RpmPassesAtItsFirstTry) {
  REQUIRE_SEQUENCER();
  constexpr uint32_t CELLS = 51'050;
  constexpr int BETWEEN = 99;  // nibbles between the mark and $C9
  const uint8_t mark[3] = {0xD5, 0xAA, 0x96};
  disktest::TrackCells t;
  for (int i = 0; i < 40; ++i) {
    t.byte(0xFF);
    t.zeros(2);
  }
  for (uint8_t v : mark) t.byte(v);
  for (int i = 0; i < BETWEEN; ++i) t.byte(CLEAN[i % sizeof(CLEAN)]);
  t.byte(0xC9);
  t.zeros(2);
  fillWithSync(t, CELLS);
  const auto file = wozFile({t.bits}, {t.count}, {{0, 0}});
  // From the mark's last cell to $C9's, at 300 rpm: a turn of 0.2 s is
  // 4,500,000 / 11 ticks of the sequencer's clock, two ticks a cycle.
  constexpr double afterMark = 8.0 * (BETWEEN + 1) * 4'500'000.0 / 11.0 / CELLS / 2.0;
  const int delay = static_cast<int>(std::ceil(afterMark));
  for (int offset = 0; offset < 14; ++offset) {
    SCOPED_TRACE(offset);
    Card card;
    ASSERT_TRUE(card.insertDisk(0, file.data(), file.size(), "timing.woz"));
    card.readIO(0xE);
    card.readIO(9);
    card.update(offset);
    ASSERT_TRUE(findMark(card, mark));
    card.update(delay);
    EXPECT_EQ(card.readIO(0xC), 0xC9);
  }
}

// Q6 high with Q7 low senses the write protection: every step of the
// sequencer's PROM then shifts the sense into the latch and sends the
// sequencer to state 0, so after eight steps the latch holds $00 (a
// writable disk) or $FF. As Q6 drops, the sequencer starts a byte at once
// with a 1 that no cell brought (with $FF, at the next pulse) and frames
// the cells after it from there. A protection finds the $AA closing an
// address field, senses for 4 or 11 cycles and must then read $BB within
// three bytes, then $F9: its cells give them only where that 1 stands for
// the 4th to 6th cell after the $AA. Its loop reads the $AA up to 6 cycles
// after it completes: the shorter sense meets the framing at every
// lateness but the one that reads $BB twice, the longer only where the $AA
// was read within a cycle.
TEST(DiskRotation, AWriteProtectSenseStartsAByteWithAOneAsQ6Drops) {
  REQUIRE_SEQUENCER();
  disktest::TrackCells t;
  for (int i = 0; i < 40; ++i) {
    t.byte(0xFF);
    t.zeros(2);
  }
  for (const uint8_t v : {0xD5, 0xAA, 0x96, 0xAA, 0xAB, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAB, 0xDE, 0xAA, 0xEB}) t.byte(v);
  // The cells that follow on the disk that carries the check.
  t.zeros(2);
  t.byte(0x97);
  t.zeros(1);
  t.byte(0xDF);
  t.zeros(2);
  fillWithSync(t, DiskController::STANDARD_TRACK_CELLS);
  const auto file = wozFile({t.bits}, {t.count}, {{0, 0}});
  // Reads every cycle up to the first at which the $AA after $DE is there.
  auto toTheAA = [](Card& card) {
    uint8_t previous = 0;
    for (const uint64_t giveUp = card.ownCycles + TWO_TURNS; card.ownCycles < giveUp;) {
      card.update(1);
      const uint8_t value = card.readIO(0xC);
      if (value == 0xAA && previous == 0xDE) return true;
      if ((value & 0x80) && value != 0xAA) previous = value;
    }
    return false;
  };
  // The bytes the check's loop takes after the sense, as "B2 BB F9": the
  // read that drops Q6 is its first; each byte but $BB costs a try.
  auto afterTheSense = [](Card& card) {
    std::string seen;
    for (int tries = 3; tries > 0; --tries) {
      const uint8_t value = pollFrom(card, seen.empty() ? 0 : 15);
      char text[4];
      std::snprintf(text, sizeof text, "%s%02X", seen.empty() ? "" : " ", value);
      seen += text;
      if (value == 0xBB) {
        std::snprintf(text, sizeof text, " %02X", pollFrom(card, 11));
        return seen + text;
      }
    }
    return seen;
  };
  const struct {
    bool writeProtected;
    int pause;
    const char* seen[7];  // for the $AA read 0 to 6 cycles late
  } cases[] = {
      {false, 4, {"D9 D9 BB F9", "B2 BB F9", "B2 BB F9", "B2 BB BB", "B2 BB F9", "E4 BB F9", "E4 BB F9"}},
      {false, 11, {"E4 BB F9", "E4 BB F9", "C9 ED F3", "C9 ED F3", "C9 ED F3", "C9 ED F3", "92 ED F3"}},
      {true, 4, {"FF B2 BB F9", "FF B2 BB F9", "FF B2 BB BB", "FF B2 BB F9", "FF E4 BB F9", "FF E4 BB F9", "FF E4 BB F9"}},
      {true, 11, {"FF E4 BB F9", "FF C9 ED", "FF C9 ED", "FF C9 ED", "FF C9 ED", "FF 92 ED", "FF 92 ED"}},
  };
  for (const auto& c : cases) {
    for (int late = 0; late < 7; ++late) {
      SCOPED_TRACE(testing::Message() << (c.writeProtected ? "protected" : "writable") << ", sensing " << c.pause
                                      << " cycles, the $AA read " << late << " cycles late");
      Card card;
      ASSERT_TRUE(card.insertDisk(0, file.data(), file.size(), "sense.woz"));
      card.getMutableDiskImage(0)->setWriteProtected(c.writeProtected);
      card.readIO(0xE);
      card.readIO(9);
      ASSERT_TRUE(toTheAA(card));
      card.update(late);
      ASSERT_EQ(card.readIO(0xC), 0xAA);
      // BPL, CMP, BEQ, LDY, then LDA $C08D,X.
      card.update(13);
      card.readIO(0xD);
      card.update(c.pause);
      EXPECT_EQ(afterTheSense(card), c.seen[late]);
    }
  }
}

}  // namespace
