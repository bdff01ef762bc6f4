// ctest-labels: real
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/disk_controller.h"
#include "core/disk/dsk_disk_image.h"
#include "core/disk/woz_disk_image.h"
#include "core/roms/roms.h"
#include "core/state_stream.h"

namespace {

using k7m::Disk2Card;
using k7m::DiskController;
using k7m::DiskImage;
using k7m::DiskLoadError;

std::vector<uint8_t> blankSectors() { return std::vector<uint8_t>(DiskImage::SECTOR_IMAGE_SIZE, 0); }

std::vector<uint8_t> blankWozFile() {
  Disk2Card card;
  EXPECT_TRUE(card.insertBlankDisk(0));
  size_t size = 0;
  const uint8_t* data = card.exportDiskData(0, &size);
  return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>{};
}

// A card whose clock is its own cycle counter, started past cycle 0.
struct Card : Disk2Card {
  Card() { update(100); }
};

TEST(DiskIIMotor, RunsOnForOneSecondOfCyclesAfterSwitchOff) {
  Card card;
  card.readIO(9);
  card.readIO(8);
  EXPECT_TRUE(card.isMotorOn());
  card.update(static_cast<int>(DiskController::MOTOR_RUN_ON_CYCLES - 1));
  EXPECT_EQ(card.peekIO(9), 0x80);
  EXPECT_TRUE(card.isFiveInchMotorOn());
  card.update(1);
  EXPECT_EQ(card.peekIO(8), 0x00);
  EXPECT_FALSE(card.motorOn);
  EXPECT_EQ(card.motorOffCycle, 0u);
}

TEST(DiskIIMotor, SwitchingOnDuringTheRunOnCancelsIt) {
  Card card;
  card.readIO(9);
  card.readIO(8);
  card.update(500'000);
  card.readIO(9);
  card.update(2'000'000);
  EXPECT_TRUE(card.isMotorOn());
  // A second switch-off starts a fresh run-on from its own cycle.
  card.readIO(8);
  card.update(1'000'000);
  card.readIO(8);  // already running on: does not restart the count
  card.update(23'000);
  EXPECT_FALSE(card.isMotorOn());
}

TEST(DiskIIMotor, StopMotorAndEjectingTheSelectedDiskStopAtOnce) {
  const auto sectors = blankSectors();
  Card card;
  ASSERT_TRUE(card.insertDisk(0, sectors.data(), sectors.size(), "a.dsk"));
  ASSERT_TRUE(card.insertDisk(1, sectors.data(), sectors.size(), "b.dsk"));
  card.readIO(9);
  card.ejectDisk(1);  // not the selected drive
  EXPECT_TRUE(card.isMotorOn());
  card.ejectDisk(0);
  EXPECT_FALSE(card.isMotorOn());
  EXPECT_FALSE(card.hasDisk(0));
  card.readIO(9);
  card.readIO(8);
  card.stopMotor();
  EXPECT_FALSE(card.isMotorOn());
}

// How long the guest has left each drive alone: from the switch-off with the
// drive selected, through the motor's run-on, or from the other drive's
// selection while the motor was on; 0 while it has the drive switched on. A
// reset and a loaded state count from the first look after them (a load
// sets the machine's clock after the controller).
TEST(DiskIIRest, EachDriveIsLeftAloneFromItsSwitchOffOrTheOtherDrivesSelection) {
  constexpr int STOP = -1, NOTHING = -2;
  struct Step {
    int reg;          // the register the guest reads, or STOP (stopMotor)
    uint64_t cycles;  // then this many cycles pass
    uint64_t quiet[2];
    const char* what;
  };
  const Step steps[] = {
      {NOTHING, 0, {100, 100}, "never switched on"},
      {9, 500, {0, 600}, "drive 1 switched on"},
      {8, 300, {300, 900}, "switched off: it runs on, left alone"},
      {9, 50, {0, 950}, "on again within the run-on"},
      {11, 200, {200, 0}, "drive 2 selected with the motor on"},
      {10, 30, {0, 30}, "drive 1 again"},
      {11, 20, {20, 0}, "drive 2 again"},
      {8, 2'000'000, {2'000'020, 2'000'000}, "off, the run-on over"},
      {10, 40, {2'000'060, 2'000'040}, "drive 1 selected with the motor off"},
      {9, 10, {0, 2'000'050}, "on"},
      {STOP, 70, {70, 2'000'120}, "stopped at once"},
      {8, 5, {75, 2'000'125}, "off while off"},
  };
  Card card;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.reg == STOP) card.stopMotor();
    if (step.reg >= 0) card.readIO(static_cast<uint8_t>(step.reg));
    card.update(static_cast<int>(step.cycles));
    EXPECT_EQ(card.quietCycles(false, 0), step.quiet[0]);
    EXPECT_EQ(card.quietCycles(false, 1), step.quiet[1]);
  }

  card.readIO(9);
  card.readIO(8);
  card.update(1000);
  std::vector<uint8_t> state(card.getStateSize());
  ASSERT_EQ(card.serialize(state.data(), state.size()), state.size());
  Card other;
  other.update(5000);
  ASSERT_EQ(other.deserialize(state.data(), state.size()), state.size());
  other.update(20);
  EXPECT_EQ(other.quietCycles(false, 1), 0u);
  other.update(300);
  EXPECT_EQ(other.quietCycles(false, 0), 300u);
  EXPECT_EQ(other.quietCycles(false, 1), 300u);
  card.update(400);
  card.reset();
  card.update(10);
  EXPECT_EQ(card.quietCycles(false, 0), 0u);
  card.update(70);
  EXPECT_EQ(card.quietCycles(false, 0), 70u);
  EXPECT_EQ(card.quietCycles(false, 1), 70u);
}

TEST(DiskIIWrite, NothingIsWrittenDuringTheRunOnOrToAProtectedDisk) {
  const auto sectors = blankSectors();
  Card card;
  ASSERT_TRUE(card.insertDisk(0, sectors.data(), sectors.size(), "a.dsk"));
  card.readIO(9);
  card.readIO(0xF);  // write mode
  const uint32_t before = card.changeCounts[0];
  card.update(1000);
  card.readIO(0xC);
  EXPECT_EQ(card.changeCounts[0] - before, 250u);  // one bit per 4 cycles
  EXPECT_TRUE(card.getDiskImage(0)->isModified());

  card.readIO(8);
  const uint32_t runOn = card.changeCounts[0];
  card.update(1000);
  card.readIO(0xC);
  EXPECT_EQ(card.changeCounts[0], runOn);
  EXPECT_TRUE(card.isMotorOn());

  card.readIO(9);
  card.getMutableDiskImage(0)->setWriteProtected(true);
  const uint32_t protectedCount = card.changeCounts[0];
  card.update(1000);
  card.readIO(0xC);
  EXPECT_EQ(card.changeCounts[0], protectedCount);
}

TEST(DiskIIWrite, ADiskInsertedWhileTheMotorRunsTurnsFromItsInsertion) {
  // The drive stood empty in write mode for a while: none of that time may
  // be written onto the disk that goes in.
  const auto sectors = blankSectors();
  struct Case {
    const char* what;
    bool (*insert)(Disk2Card&, const std::vector<uint8_t>&);
  };
  const Case cases[] = {
      {"blank disk", [](Disk2Card& c, const std::vector<uint8_t>&) { return c.insertBlankDisk(0); }},
      {"sector image",
       [](Disk2Card& c, const std::vector<uint8_t>& s) { return bool(c.insertDisk(0, s.data(), s.size(), "a.dsk")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Card card;
    card.readIO(9);
    card.readIO(0xF);  // write mode, no disk yet
    card.update(100'000);
    ASSERT_TRUE(c.insert(card, sectors));
    const uint32_t inserted = card.changeCounts[0];
    card.readIO(0xC);
    EXPECT_EQ(card.changeCounts[0], inserted);
    EXPECT_FALSE(card.getDiskImage(0)->isModified());
    card.update(1000);
    card.readIO(0xC);
    EXPECT_EQ(card.changeCounts[0] - inserted, 250u);
  }
}

// The count says when the disk's bits changed: handing the image out or
// copying it is no change, and a copy keeps the bits it was taken with.
TEST(DiskIIWrite, OnlyChangesToTheDiskAreCounted) {
  const auto sectors = blankSectors();
  Card card;
  ASSERT_TRUE(card.insertDisk(0, sectors.data(), sectors.size(), "a.dsk"));
  const uint32_t inserted = card.changeCounts[0];
  ASSERT_NE(card.getMutableDiskImage(0), nullptr);
  ASSERT_NE(card.getDiskImage(0), nullptr);
  const std::unique_ptr<k7m::DiskImage> copy = card.getDiskImage(0)->copy();
  EXPECT_EQ(card.changeCounts[0], inserted);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getQuarterTrack(), card.getDiskImage(0)->getQuarterTrack());

  card.readIO(9);
  card.readIO(0xF);  // write mode
  card.update(1000);
  card.readIO(0xC);
  EXPECT_NE(card.changeCounts[0], inserted);
  EXPECT_TRUE(card.getDiskImage(0)->isModified());
  EXPECT_FALSE(copy->isModified());
  size_t size = 0;
  const uint8_t* kept = copy->getSectorData(&size);
  ASSERT_EQ(size, sectors.size());
  EXPECT_TRUE(std::equal(sectors.begin(), sectors.end(), kept));

  const uint32_t written = card.changeCounts[0];
  card.ejectDisk(0);
  EXPECT_NE(card.changeCounts[0], written);
}

TEST(DiskIIRegisters, WriteProtectSense) {
  const auto sectors = blankSectors();
  Card card;
  EXPECT_EQ(card.readIO(0xD), 0x00);  // no disk
  ASSERT_TRUE(card.insertDisk(0, sectors.data(), sectors.size(), "a.dsk"));
  card.readIO(0xE);
  EXPECT_EQ(card.readIO(0xD), 0x00);
  card.getMutableDiskImage(0)->setWriteProtected(true);
  EXPECT_EQ(card.readIO(0xD), 0x80);
  EXPECT_EQ(card.peekIO(0xD), 0x80);
  card.readIO(0xF);  // Q7 on: the sense is not presented
  EXPECT_EQ(card.readIO(0xD), 0x00);
  EXPECT_EQ(card.peekIO(0xF), 0x80);
  EXPECT_EQ(card.peekIO(0xE), 0x00);
  // Writes switch the same way and keep their byte for the sequencer.
  card.writeIO(0xE, 0x5A);
  EXPECT_FALSE(card.q7);
  EXPECT_EQ(card.dataRegister, 0x5A);
  card.readIO(0xB);
  EXPECT_EQ(card.selectedDrive, 1u);
  EXPECT_EQ(card.peekIO(0xA), 0x80);
  EXPECT_EQ(card.readIO(0xD), 0x00);  // drive 1 is empty
}

TEST(DiskIIMedia, TheFileDecidesTheImageKind) {
  const auto sectors = blankSectors();
  const auto woz = blankWozFile();
  ASSERT_GT(woz.size(), 12u);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* data;
    DiskLoadError error;
    bool woz;
  };
  const std::vector<uint8_t> tooLong(232'960, 0);
  const std::vector<uint8_t> tiny(11, 'W');
  const Case cases[] = {
      {"disk.dsk", &sectors, DiskLoadError::None, false},
      {"DISK.PO", &sectors, DiskLoadError::None, false},
      {"noextension", &sectors, DiskLoadError::None, false},
      {"noextension", &woz, DiskLoadError::None, true},
      {"disk.woz", &woz, DiskLoadError::None, true},
      {"disk.dsk", &tooLong, DiskLoadError::WrongSize, false},
      {"noextension", &tooLong, DiskLoadError::UnknownFormat, false},
      {"noextension", &tiny, DiskLoadError::UnknownFormat, false},
      // The content decides first, then only the extension at the end.
      {"My.Woz.Games.dsk", &sectors, DiskLoadError::None, false},
      {"master.docs.bin", &woz, DiskLoadError::None, true},
      {"game.dsk", &woz, DiskLoadError::None, true},
      {"disk.woz.bak", &tooLong, DiskLoadError::UnknownFormat, false},
      {"disk.dsk.woz", &tooLong, DiskLoadError::WozHeader, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Card card;
    ASSERT_TRUE(card.insertDisk(0, sectors.data(), sectors.size(), "previous.dsk"));
    const DiskImage* previous = card.getDiskImage(0);
    EXPECT_EQ(card.insertDisk(0, c.data->data(), c.data->size(), c.name).error, c.error);
    const DiskImage* now = card.getDiskImage(0);
    ASSERT_NE(now, nullptr);
    if (c.error != DiskLoadError::None) {
      EXPECT_EQ(now, previous);
      EXPECT_EQ(now->fileName, "previous.dsk");
      continue;
    }
    EXPECT_EQ(dynamic_cast<const k7m::WozDiskImage*>(now) != nullptr, c.woz);
    EXPECT_EQ(dynamic_cast<const k7m::DskDiskImage*>(now) != nullptr, !c.woz);
  }
  Card card;
  EXPECT_FALSE(card.insertDisk(2, sectors.data(), sectors.size(), "a.dsk"));
  EXPECT_FALSE(card.insertBlankDisk(-1));
  EXPECT_EQ(card.getDiskImage(2), nullptr);
  EXPECT_EQ(card.getMutableDiskImage(5), nullptr);
  size_t size = 99;
  EXPECT_EQ(card.getDiskData(0, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(card.getCurrentTrack(), -1);
  EXPECT_EQ(card.getQuarterTrack(), -1);
}

TEST(DiskIIState, SizesAgreeAndTheStateRoundTrips) {
  const auto sectors = blankSectors();
  Card card;
  ASSERT_TRUE(card.insertDisk(0, sectors.data(), sectors.size(), "a.dsk"));
  ASSERT_TRUE(card.insertDisk(1, sectors.data(), sectors.size(), "b.dsk"));
  card.readIO(9);
  card.readIO(1);  // magnet 0 on
  card.readIO(3);  // magnet 1 on: the head moves toward track 0.5
  card.readIO(0);
  card.readIO(0xD);
  card.writeIO(0xC, 0xA5);
  card.update(37);
  card.readIO(0xC);

  const size_t size = card.getStateSize();
  ASSERT_EQ(size, 12u + 1 + k7m::DiskController::RUN_STATE_SIZE);
  std::vector<uint8_t> state(size, 0xEE);
  EXPECT_EQ(card.serialize(state.data(), 11), 0u);
  EXPECT_EQ(card.serialize(nullptr, size), 0u);
  EXPECT_EQ(state[0], 0xEE);
  ASSERT_EQ(card.serialize(state.data(), size - 1), 12u);  // the record alone, as older states hold
  ASSERT_EQ(card.serialize(state.data(), state.size()), size);
  EXPECT_EQ(state[0], 1);
  EXPECT_EQ(state[4], 0x02);
  EXPECT_EQ(state[6], card.getDiskImage(0)->getQuarterTrack());
  EXPECT_NE(state[6], 0);
  EXPECT_EQ(state[9], 0xA5);
  EXPECT_EQ(state[12], k7m::DiskController::RUN_STATE_VERSION);

  Card other;
  ASSERT_TRUE(other.insertDisk(0, sectors.data(), sectors.size(), "a.dsk"));
  ASSERT_TRUE(other.insertDisk(1, sectors.data(), sectors.size(), "b.dsk"));
  const uint32_t changes = other.changeCounts[0];
  EXPECT_EQ(other.deserialize(state.data(), 7), 0u);
  // A run state cut short is refused whole.
  EXPECT_EQ(other.deserialize(state.data(), size - 1), 0u);
  EXPECT_EQ(other.changeCounts[0], changes);
  ASSERT_EQ(other.deserialize(state.data(), state.size()), size);
  EXPECT_GT(other.changeCounts[0], changes);
  std::vector<uint8_t> again(size);
  ASSERT_EQ(other.serialize(again.data(), again.size()), size);
  EXPECT_EQ(again, state);
  EXPECT_EQ(other.lastSequencerCycle, card.lastSequencerCycle);
  EXPECT_EQ(other.noiseState, card.noiseState);

  // The ninth tick of a longer cell comes back as such.
  card.tickPhase = k7m::DiskController::LONG_CELL_TICK;
  ASSERT_EQ(card.serialize(state.data(), state.size()), size);
  ASSERT_EQ(other.deserialize(state.data(), state.size()), size);
  EXPECT_EQ(other.tickPhase, k7m::DiskController::LONG_CELL_TICK);

  // Shorter records from older states.
  const uint8_t nine[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0x01};
  EXPECT_EQ(other.deserialize(nine, sizeof(nine)), 9u);
  EXPECT_EQ(other.lastWriteLevel, 1);
  EXPECT_EQ(other.deserialize(nine, 8), 8u);
}

// The drive's turn is part of the run state since version 2, the read
// amplifier's hold after a pulse of noise since version 3. A state of
// version 1 loads as it was saved and leaves the turn as it is, one of
// version 2 leaves the amplifier ready to fire; damaged turn fields are
// bounded to turns the drive can make, a damaged hold to the longest.
TEST(DiskIIState, OlderRunStatesLoadAndADamagedTurnIsBounded) {
  using k7m::DiskController;
  const auto sectors = blankSectors();
  Card card;
  ASSERT_TRUE(card.insertDisk(0, sectors.data(), sectors.size(), "a.dsk"));
  card.readIO(9);
  card.update(1'000);
  card.readIO(0xC);
  card.turnTicks = 409'111;
  card.turnElevenths = 4;
  card.speedState = 0x12345678;
  card.noiseHold = 9;
  std::vector<uint8_t> state(card.getStateSize());
  ASSERT_EQ(card.serialize(state.data(), state.size()), state.size());
  constexpr size_t turnAt = DiskController::STATE_SIZE + 1 + DiskController::RUN_STATE_SIZE_V1;
  constexpr size_t holdAt = turnAt + DiskController::TURN_STATE_SIZE;
  ASSERT_EQ(state.size(), holdAt + 1);

  std::vector<uint8_t> older(state.begin(), state.begin() + turnAt);
  older[DiskController::STATE_SIZE] = 1;
  Card restored;
  ASSERT_TRUE(restored.insertDisk(0, sectors.data(), sectors.size(), "a.dsk"));
  const uint32_t ticks = restored.turnTicks;
  const uint32_t speed = restored.speedState;
  ASSERT_EQ(restored.deserialize(older.data(), older.size()), older.size());
  EXPECT_EQ(restored.lastSequencerCycle, card.lastSequencerCycle);
  EXPECT_EQ(restored.noiseState, card.noiseState);
  EXPECT_EQ(restored.turnTicks, ticks);
  EXPECT_EQ(restored.speedState, speed);
  // Cut inside the older run state: refused whole.
  EXPECT_EQ(restored.deserialize(older.data(), older.size() - 1), 0u);
  // A version no reader knows: the record alone.
  std::vector<uint8_t> unknown = state;
  unknown[DiskController::STATE_SIZE] = 9;
  EXPECT_EQ(restored.deserialize(unknown.data(), unknown.size()), DiskController::STATE_SIZE);

  ASSERT_EQ(restored.deserialize(state.data(), state.size()), state.size());
  EXPECT_EQ(restored.turnTicks, 409'111u);
  EXPECT_EQ(restored.turnElevenths, 4);
  EXPECT_EQ(restored.speedState, 0x12345678u);
  EXPECT_EQ(restored.noiseHold, 9);

  // Version 2: the turn, but no hold.
  std::vector<uint8_t> version2(state.begin(), state.begin() + holdAt);
  version2[DiskController::STATE_SIZE] = 2;
  ASSERT_EQ(restored.deserialize(version2.data(), version2.size()), version2.size());
  EXPECT_EQ(restored.turnTicks, 409'111u);
  EXPECT_EQ(restored.speedState, 0x12345678u);
  EXPECT_EQ(restored.noiseHold, 0);
  EXPECT_EQ(restored.deserialize(version2.data(), version2.size() - 1), 0u);
  // Cut before the hold, or taken as version 2: refused.
  EXPECT_EQ(restored.deserialize(state.data(), state.size() - 1), 0u);
  std::vector<uint8_t> longHold = state;
  longHold[holdAt] = 0xFF;
  ASSERT_EQ(restored.deserialize(longHold.data(), longHold.size()), longHold.size());
  EXPECT_EQ(restored.noiseHold, DiskController::NOISE_SPACING_CELLS - 1);
  // The record alone, as the oldest states hold: the amplifier ready too.
  ASSERT_EQ(restored.deserialize(state.data(), DiskController::STATE_SIZE), DiskController::STATE_SIZE);
  EXPECT_EQ(restored.noiseHold, 0);

  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
  };
  const Damage damages[] = {
      {"a turn of 4,000 million ticks", turnAt + 3, 0xEE},
      {"a turn of a few ticks", turnAt + 2, 0x00},
      {"elevenths past ten", turnAt + 4, 0xFF},
      {"a stuck wander generator", turnAt + 5, 0x00},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> bad = state;
    bad[d.at] = d.value;
    if (d.at == turnAt + 2) bad[turnAt + 1] = bad[turnAt] = 0;
    if (d.at == turnAt + 5) std::fill(bad.begin() + turnAt + 5, bad.begin() + turnAt + 9, 0);
    ASSERT_EQ(restored.deserialize(bad.data(), bad.size()), bad.size());
    constexpr uint32_t mean = DiskController::ELEVEN_TURNS_TICKS / 11;
    EXPECT_GE(restored.turnTicks, mean - DiskController::TURN_WANDER_TICKS);
    EXPECT_LE(restored.turnTicks, mean + 1 + DiskController::TURN_WANDER_TICKS);
    EXPECT_LT(restored.turnElevenths, 11);
    EXPECT_NE(restored.speedState, 0u);
  }
}

// The shortest and the longest turn the drive draws (the wander either way,
// the longest with the tick its spare elevenths made up) load as saved; a
// tick beyond either is damage and bounded.
TEST(DiskIIState, EveryTurnTheDriveDrawsLoadsAsSaved) {
  using k7m::DiskController;
  constexpr uint32_t mean = DiskController::ELEVEN_TURNS_TICKS / 11;
  constexpr uint32_t wander = DiskController::TURN_WANDER_TICKS;
  const struct {
    uint32_t saved;
    uint32_t loaded;
  } turns[] = {
      {mean - wander, mean - wander},         {mean, mean},
      {mean + 1 + wander, mean + 1 + wander}, {mean - wander - 1, mean - wander},
      {mean + 2 + wander, mean + 1 + wander},
  };
  const auto sectors = blankSectors();
  for (const auto& turn : turns) {
    SCOPED_TRACE(turn.saved);
    Card card;
    ASSERT_TRUE(card.insertDisk(0, sectors.data(), sectors.size(), "a.dsk"));
    card.readIO(9);
    card.update(1'000);
    card.readIO(0xC);
    card.turnTicks = turn.saved;
    std::vector<uint8_t> state(card.getStateSize());
    ASSERT_EQ(card.serialize(state.data(), state.size()), state.size());
    Card restored;
    ASSERT_TRUE(restored.insertDisk(0, sectors.data(), sectors.size(), "a.dsk"));
    ASSERT_EQ(restored.deserialize(state.data(), state.size()), state.size());
    EXPECT_EQ(restored.turnTicks, turn.loaded);
  }
}

TEST(DiskIIState, AnyByteFromAStateGivesAValidDriveAndHead) {
  // Zero selects drive 0, every other byte drive 1; quarter tracks are kept
  // on the disk's own range.
  const auto sectors = blankSectors();
  struct Case {
    uint8_t driveByte;
    uint32_t drive;
    uint8_t quarterTrack;
  };
  const Case cases[] = {{0, 0, 0}, {1, 1, 12}, {2, 1, 139}, {0x80, 1, 140}, {0xFF, 1, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.driveByte));
    Card card;
    ASSERT_TRUE(card.insertDisk(0, sectors.data(), sectors.size(), "a.dsk"));
    ASSERT_TRUE(card.insertBlankDisk(1));
    card.getMutableDiskImage(1)->setWriteProtected(true);
    const uint8_t state[12] = {1, c.driveByte, 0, 0, 0, 0, c.quarterTrack, c.quarterTrack, 0x1F, 0, 0xFF, 0xFF};
    ASSERT_EQ(card.deserialize(state, sizeof state), 12u);
    EXPECT_EQ(card.selectedDrive, c.drive);
    EXPECT_EQ(card.readIO(0xD), c.drive == 1 ? 0x80 : 0x00);  // drive 1's disk is protected
    EXPECT_LE(card.getDiskImage(0)->getQuarterTrack(), k7m::DskDiskImage::MAX_QUARTER_TRACK);
    EXPECT_LE(card.getDiskImage(1)->getQuarterTrack(), k7m::WozDiskImage::MAX_QUARTER_TRACK);
    EXPECT_LE(card.sequencerState, 15);
    EXPECT_LE(card.tickPhase, 7);
    // It runs, and saves the drive as 0 or 1.
    card.update(5'000);
    card.readIO(0xC);
    std::vector<uint8_t> again(12);
    ASSERT_EQ(card.serialize(again.data(), again.size()), 12u);
    EXPECT_EQ(again[1], c.drive);
    // A stream carries the same record.
    std::vector<uint8_t> stream;
    k7m::StateWriter writer(stream);
    card.serialize(writer);
    EXPECT_EQ(stream, again);
  }
}

TEST(DiskIIState, TheStreamRecordEndsWhereItDoes) {
  Card card;
  card.readIO(9);
  card.readIO(0xB);
  std::vector<uint8_t> stream;
  k7m::StateWriter writer(stream);
  card.serialize(writer);
  writer.u8(0xA5);
  ASSERT_EQ(stream.size(), 13u);
  Card other;
  k7m::StateReader reader(stream.data(), stream.size());
  ASSERT_TRUE(other.deserialize(reader));
  EXPECT_EQ(reader.u8(), 0xA5);
  EXPECT_EQ(other.selectedDrive, 1u);
  EXPECT_TRUE(other.isMotorOn());
  // A short stream changes nothing.
  Card untouched;
  k7m::StateReader cut(stream.data(), 11);
  EXPECT_FALSE(untouched.deserialize(cut));
  EXPECT_EQ(untouched.selectedDrive, 0u);
  EXPECT_FALSE(untouched.isMotorOn());
}

TEST(DiskIIState, AHeadSteppedPastTheLastTrackKeepsItsPlace) {
  const auto sectors = blankSectors();
  for (const bool woz : {false, true}) {
    SCOPED_TRACE(woz ? "WOZ" : "sector image");
    Card card;
    if (woz) {
      ASSERT_TRUE(card.insertBlankDisk(0));
    } else {
      ASSERT_TRUE(card.insertDisk(0, sectors.data(), sectors.size(), "a.dsk"));
    }
    card.readIO(9);
    // Pull the head outward, one magnet after the next, as far as it goes.
    for (int step = 0; step < 90; ++step) {
      card.readIO(static_cast<uint8_t>(2 * ((step + 1) & 3) + 1));
      card.readIO(static_cast<uint8_t>(2 * (step & 3)));
    }
    const int outermost = card.getQuarterTrack();
    ASSERT_GT(outermost, 136);
    std::vector<uint8_t> state(card.getStateSize());
    ASSERT_EQ(card.serialize(state.data(), state.size()), state.size());

    Card other;
    if (woz) {
      ASSERT_TRUE(other.insertBlankDisk(0));
    } else {
      ASSERT_TRUE(other.insertDisk(0, sectors.data(), sectors.size(), "a.dsk"));
    }
    ASSERT_EQ(other.deserialize(state.data(), state.size()), state.size());
    EXPECT_EQ(other.getQuarterTrack(), outermost);
    std::vector<uint8_t> again(state.size());
    ASSERT_EQ(other.serialize(again.data(), again.size()), again.size());
    EXPECT_EQ(again, state);
  }
}

TEST(DiskIIState, AMotorSavedInItsRunOnStillStops) {
  Card card;
  card.readIO(9);
  card.readIO(8);  // the run-on starts
  card.update(500'000);
  std::vector<uint8_t> state(card.getStateSize());
  ASSERT_EQ(card.serialize(state.data(), state.size()), state.size());

  Card other;
  other.readIO(9);
  ASSERT_EQ(other.deserialize(state.data(), state.size()), state.size());
  EXPECT_TRUE(other.isMotorOn());
  std::vector<uint8_t> again(state.size());
  ASSERT_EQ(other.serialize(again.data(), again.size()), again.size());
  EXPECT_EQ(again, state);
  other.update(static_cast<int>(DiskController::MOTOR_RUN_ON_CYCLES));
  EXPECT_FALSE(other.isMotorOn());

  // A motor saved running keeps running, whatever run-on the card had.
  card.readIO(9);
  ASSERT_EQ(card.serialize(state.data(), state.size()), state.size());
  other.readIO(9);
  other.readIO(8);
  ASSERT_EQ(other.deserialize(state.data(), state.size()), state.size());
  other.update(static_cast<int>(DiskController::MOTOR_RUN_ON_CYCLES));
  EXPECT_TRUE(other.isMotorOn());
}

TEST(DiskIIState, ResetParksTheHeadsAndKeepsTheDisks) {
  const auto sectors = blankSectors();
  Card card;
  ASSERT_TRUE(card.insertDisk(0, sectors.data(), sectors.size(), "a.dsk"));
  card.getMutableDiskImage(0)->setQuarterTrack(40);
  card.readIO(9);
  card.readIO(0xB);
  card.readIO(0xF);
  card.noiseHold = 9;
  card.reset();
  EXPECT_FALSE(card.isMotorOn());
  // The read amplifier starts afresh, ready to fire on noise.
  EXPECT_EQ(card.noiseHold, 0);
  EXPECT_EQ(card.selectedDrive, 0u);
  EXPECT_FALSE(card.q7);
  EXPECT_EQ(card.ownCycles, 0u);
  EXPECT_TRUE(card.hasDisk(0));
  EXPECT_EQ(card.getQuarterTrack(), 0);
}

TEST(DiskIISequencer, AHeadOffTheRecordedTracksReadsNoise) {
  if (roms::ROM_DISK2_SEQUENCER.size() != 256) GTEST_SKIP() << "sequencer PROM not built in";
  const auto woz = blankWozFile();
  Card card;
  ASSERT_TRUE(card.insertDisk(0, woz.data(), woz.size(), "blank.woz"));
  card.getMutableDiskImage(0)->setQuarterTrack(k7m::WozDiskImage::MAX_QUARTER_TRACK);
  ASSERT_FALSE(card.getDiskImage(0)->hasData());
  card.readIO(9);
  int distinct = 0;
  uint8_t previous = card.readIO(0xC);
  for (int i = 0; i < 4000; ++i) {
    card.update(3);
    const uint8_t value = card.readIO(0xC);
    if (value != previous) ++distinct;
    previous = value;
  }
  EXPECT_GT(distinct, 500);
}

TEST(DiskIISequencer, ALongPauseRunsAtMostOneCatchUp) {
  const auto sectors = blankSectors();
  Card card;
  ASSERT_TRUE(card.insertDisk(0, sectors.data(), sectors.size(), "a.dsk"));
  card.readIO(9);
  card.readIO(0xF);
  const uint32_t before = card.changeCounts[0];
  card.update(50'000'000);
  card.readIO(0xC);
  // 424,000 steps are 53,000 bit cells.
  EXPECT_EQ(card.changeCounts[0] - before, DiskController::MAX_CATCH_UP_STEPS / 8);
  EXPECT_EQ(card.lastSequencerCycle, card.ownCycles);
}

TEST(Disk2Card, BootRomPage) {
  const uint8_t image[3] = {0xA2, 0x20, 0xA0};
  Disk2Card card(image, sizeof(image));
  EXPECT_EQ(card.readROM(0), 0xA2);
  EXPECT_EQ(card.readROM(2), 0xA0);
  EXPECT_EQ(card.readROM(3), 0xFF);
  EXPECT_EQ(card.peekROM(1), 0x20);
  card.loadROM(nullptr, 0);
  EXPECT_EQ(card.readROM(0), 0xFF);
  EXPECT_STREQ(card.getName(), "Disk II");
  EXPECT_EQ(card.getPreferredSlot(), 6);
  EXPECT_FALSE(card.isIRQActive());
}

}  // namespace
