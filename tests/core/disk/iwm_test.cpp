#include <functional>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/gcr35.h"
#include "core/disk/iwm.h"
#include "core/disk/woz_disk_image.h"
#include "disk_test_support.h"

namespace {

using namespace k7m;

constexpr uint8_t PHASE1_ON = 0x3, LSTRB_ON = 0x7, LSTRB_OFF = 0x6, MOTOR_OFF = 0x8, MOTOR_ON = 0x9, DRIVE_1 = 0xA,
                  DRIVE_2 = 0xB, Q6_LOW = 0xC, Q6_HIGH = 0xD, Q7_LOW = 0xE, Q7_HIGH = 0xF;

std::vector<uint8_t> blocks800(uint32_t seed) { return disktest::randomBytes(819200, seed); }

struct Bench {
  IWM iwm;
  uint64_t cycle = 0;
  Bench() {
    iwm.setCycleCallback([this] { return cycle; });
    iwm.reset();
  }
  uint8_t read(uint8_t reg, uint64_t advance = 0) {
    cycle += advance;
    return iwm.readIO(reg);
  }
  // The IIgs's way in: the 3.5-inch drives selected, the IWM motor on, and
  // the drive's own motor started by command 4 (CA1 up, a strobe on LSTRB).
  void spin35(const std::vector<uint8_t>& disk) {
    ASSERT_TRUE(iwm.drive1.insert(disk.data(), disk.size(), "disk.po"));
    iwm.setDiskRegister(0x40);
    read(MOTOR_ON);
    read(PHASE1_ON);
    read(LSTRB_ON);
    read(LSTRB_OFF);
    ASSERT_TRUE(iwm.drive1.isSpinning(cycle));
    read(Q7_LOW);
    read(Q6_LOW);
  }
  uint32_t position() const {
    DiskImage::TrackView view;
    iwm.drive1.image->inspectQuarterTrack(iwm.drive1.image->getQuarterTrack(), view);
    return uint32_t(iwm.drive1.image->getRotation() * view.bitCount + 0.5) % view.bitCount;
  }
};

TEST(IwmFiveInch, StatusHandshakeAndModeRegisters) {
  Bench b;
  ASSERT_TRUE(b.iwm.insertBlankDisk(0));
  b.iwm.getMutableDiskImage(0)->setWriteProtected(true);
  // Motor off: a write with Q6 and Q7 high sets the mode (five bits).
  b.read(Q6_HIGH);
  b.iwm.writeIO(Q7_HIGH, 0xFF);
  EXPECT_EQ(b.iwm.mode, 0x1F);
  b.iwm.writeIO(Q7_HIGH, 0x0B);
  EXPECT_EQ(b.iwm.mode, 0x0B);
  EXPECT_EQ(b.read(Q7_HIGH), b.iwm.dataLatch);  // register 3 on the 5.25-inch side
  b.read(Q6_LOW);
  EXPECT_EQ(b.read(Q7_HIGH), 0xC0);  // handshake
  // Touching $C0ED and reading $C0EE gives the status register.
  b.read(MOTOR_ON);
  b.read(Q6_HIGH);
  EXPECT_EQ(b.read(Q7_LOW), 0x80 | 0x20 | 0x0B);
  b.iwm.getMutableDiskImage(0)->setWriteProtected(false);
  EXPECT_EQ(b.read(Q7_LOW), 0x20 | 0x0B);
  // Motor on: the same write goes to the 5.25-inch write register.
  b.read(Q7_HIGH);
  b.iwm.writeIO(Q7_HIGH, 0x96);
  EXPECT_EQ(b.iwm.mode, 0x0B);
  EXPECT_EQ(b.iwm.dataRegister, 0x96);
  // Any other latch setting stores nothing.
  b.iwm.writeIO(Q6_LOW, 0x55);
  EXPECT_EQ(b.iwm.dataRegister, 0x96);
}

// The disk port's SmartPort bus is written through the 5.25-inch side in
// asynchronous mode: the engine sends each byte and then underruns, whatever
// drive is there. (The firmware's bus probe waits for that underrun; a
// write-protected 5.25-inch disk answers the probe as a device would.)
TEST(IwmFiveInch, AsynchronousWritesSendEachByteAndThenUnderrun) {
  Bench b;
  ASSERT_TRUE(b.iwm.insertBlankDisk(0));
  b.iwm.getMutableDiskImage(0)->setWriteProtected(true);
  b.read(Q6_HIGH);
  b.iwm.writeIO(Q7_HIGH, IWM::MODE_ASYNC);
  b.read(Q7_LOW);
  b.read(MOTOR_ON);
  b.read(Q6_HIGH);
  b.read(Q7_HIGH);
  b.iwm.writeIO(Q7_HIGH, 0xC3);
  b.read(Q6_LOW);
  EXPECT_EQ(b.read(Q7_HIGH), 0x40);  // handshake: buffer full, no underrun
  EXPECT_EQ(b.read(Q7_HIGH, 2), 0xC0);
  EXPECT_EQ(b.read(Q7_HIGH, 16), 0x80);
  // The next byte starts again.
  b.read(Q6_HIGH);
  b.iwm.writeIO(Q6_HIGH, 0xFF);
  b.read(Q6_LOW);
  EXPECT_EQ(b.read(Q7_HIGH), 0x40);
  EXPECT_EQ(b.read(Q7_HIGH, 100), 0x80);
  // With the motor stopped nothing is sent.
  b.iwm.stopMotor();
  EXPECT_EQ(b.read(Q7_HIGH, 100), 0xC0);
}

TEST(IwmFiveInch, MotorOffWithAndWithoutTheImmediateBit) {
  for (uint64_t start : {0ull, 5000ull}) {
    Bench b;
    b.cycle = start;
    b.read(MOTOR_ON);
    b.read(MOTOR_OFF);
    b.read(Q6_HIGH);
    EXPECT_EQ(b.read(Q7_LOW) & 0x20, 0x20);
    b.cycle = start + DiskController::MOTOR_RUN_ON_CYCLES - 1;
    EXPECT_TRUE(b.iwm.isFiveInchMotorOn());
    b.cycle = start + DiskController::MOTOR_RUN_ON_CYCLES + 1;
    // A motor switched off at cycle 0 stops like any other.
    EXPECT_FALSE(b.iwm.isFiveInchMotorOn()) << "switched off at " << start;
    EXPECT_EQ(b.read(Q7_LOW) & 0x20, 0) << "switched off at " << start;
  }
  Bench b;
  b.read(Q6_HIGH);
  b.iwm.writeIO(Q7_HIGH, IWM::MODE_IMMEDIATE_OFF);
  b.read(MOTOR_ON);
  b.read(MOTOR_OFF);
  b.read(Q7_LOW);
  EXPECT_EQ(b.read(Q6_HIGH), IWM::MODE_IMMEDIATE_OFF);
}

// Reading a 5.25-inch disk the IWM keeps each finished byte in its data
// register, apart from the shift register, for the processor to take while
// the next one shifts in; the Disk II's latch is its shift register, and has
// let a byte go a few cycles after the next one's first bit. A track of
// D5 AA 96 FF over and over, no sync bits: a byte every 32 cycles. The
// reads time themselves from the 96 taken as it is finished.
// An IWM or a Disk II card, just reset, on the test's clock.
std::unique_ptr<DiskController> controllerOn(const uint64_t& cycle, bool iwm) {
  std::unique_ptr<DiskController> controller;
  if (iwm) {
    controller = std::make_unique<IWM>();
  } else {
    controller = std::make_unique<Disk2Card>();
  }
  controller->setCycleCallback([&cycle] { return cycle; });
  controller->reset();
  return controller;
}

// A WOZ of one track of D5 AA 96 FF over and over.
std::vector<uint8_t> repeatingBytesWoz() {
  disktest::TrackCells track;
  while (track.count < DiskController::STANDARD_TRACK_CELLS) {
    for (const uint8_t v : {0xD5, 0xAA, 0x96, 0xFF}) track.byte(v);
  }
  return disktest::wozFile({track.bits}, {track.count}, {{0, 0}});
}

// The controller's drive 1 turning over `file` in read mode, its data
// register read a cycle apart until it gives a 96; `cycle` is left at
// that read.
::testing::AssertionResult readUntil96(DiskController& controller, uint64_t& cycle, const std::vector<uint8_t>& file) {
  if (!controller.insertDisk(0, file.data(), file.size(), "bytes.woz"))
    return ::testing::AssertionFailure() << "the disk was refused";
  controller.readIO(MOTOR_ON);
  controller.readIO(Q7_LOW);
  controller.readIO(Q6_LOW);
  for (int polls = 0; controller.readIO(Q6_LOW) != 0x96; ++cycle)
    if (++polls >= 1000) return ::testing::AssertionFailure() << "no 96 in 1000 reads";
  return ::testing::AssertionSuccess();
}

TEST(IwmFiveInch, AFinishedByteWaitsInTheDataRegisterUntilTaken) {
  const auto file = repeatingBytesWoz();
  // What happens as the FF is finished, before the late read: nothing,
  // another switch (a drive selected), Q6 high (sensing write protection),
  // a reset, or a state loaded from a drive at rest.
  enum class Between { Nothing, Select, Sense, Reset, Load };
  struct Case {
    const char* what;
    bool iwm;
    // Cycles after the FF following the 96 is finished; then, at `again`
    // cycles after that (0: no), a second read.
    uint64_t late;
    uint64_t again;
    Between between;
    // Whether each read gives the FF.
    bool firstGivesFF;
    bool againGivesFF;
    // The switch of the late read.
    uint8_t reg = Q6_LOW;
  } cases[] = {
      {"IWM, read at once and again within the byte", true, 1, 2, Between::Nothing, true, true},
      {"Disk II, read at once", false, 1, 0, Between::Nothing, true, false},
      {"IWM, late for the byte", true, 12, 0, Between::Nothing, true, false},
      {"Disk II, late for the byte", false, 12, 0, Between::Nothing, false, false},
      {"IWM, late for the byte, read at $C0EE", true, 12, 0, Between::Nothing, true, false, Q7_LOW},
      {"IWM, late for the byte, read at $C0E8", true, 12, 0, Between::Nothing, true, false, MOTOR_OFF},
      {"IWM, late, and again: the byte is given once", true, 12, 13, Between::Nothing, true, false},
      {"IWM, taken as it is finished, and again late", true, 0, 12, Between::Nothing, true, false},
      {"IWM, too late: held no longer", true, 24, 0, Between::Nothing, false, false},
      // A byte is held for 16 cycles from the look that found it.
      {"IWM, late by the longest hold", true, 16, 0, Between::Nothing, true, false},
      {"IWM, late by more than the longest hold", true, 20, 0, Between::Nothing, false, false},
      {"IWM, late after another switch", true, 12, 0, Between::Select, true, false},
      {"IWM, late after sensing write protection", true, 12, 0, Between::Sense, false, false},
      {"IWM, late after a reset", true, 12, 0, Between::Reset, false, false},
      {"IWM, late after a state is loaded", true, 12, 0, Between::Load, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t cycle = 1000;
    const std::unique_ptr<DiskController> controller = controllerOn(cycle, c.iwm);
    // The 96, taken the cycle it is finished.
    ASSERT_TRUE(readUntil96(*controller, cycle, file));
    const uint64_t finishedFF = cycle + 32;
    cycle = finishedFF;
    if (c.between == Between::Sense) {
      controller->readIO(Q6_HIGH);
    } else if (c.between != Between::Nothing) {
      controller->readIO(DRIVE_1);
      if (c.between == Between::Reset) {
        controller->reset();
      } else if (c.between == Between::Load) {
        IWM resting;
        resting.setCycleCallback([&cycle] { return cycle; });
        ASSERT_TRUE(resting.insertDisk(0, file.data(), file.size(), "bytes.woz"));
        std::vector<uint8_t> state(resting.getStateSize());
        state.resize(resting.serialize(state.data(), state.size()));
        ASSERT_NE(controller->deserialize(state.data(), state.size()), 0u);
      }
    }
    cycle = finishedFF + c.late;
    const uint8_t first = controller->readIO(c.reg);
    EXPECT_EQ(first == 0xFF, c.firstGivesFF) << std::hex << int(first);
    // What is not the byte is the shift register on its way to the D5.
    if (!c.firstGivesFF) {
      EXPECT_EQ(first & 0x80, 0) << std::hex << int(first);
    }
    if (c.again != 0) {
      cycle = finishedFF + c.again;
      const uint8_t second = controller->readIO(Q6_LOW);
      EXPECT_EQ(second == 0xFF, c.againGivesFF) << std::hex << int(second);
    }
  }
}

// The watched stretch is looked at a bit cell at a time, so a finished byte
// is found in the cell that finishes it and held from there, whatever the
// access before the late read: another switch read `between` cycles after
// the 96 was taken (the FF finished 32 cycles after it) moves the stretch's
// start, and so which cycles the looks fall on.
TEST(IwmFiveInch, AFinishedByteIsHeldFromTheCellItIsFinishedInWhereverTheLooksBegin) {
  const auto file = repeatingBytesWoz();
  const struct {
    uint64_t between;
    uint64_t late;  // after the FF is finished
    bool givesFF;
  } cases[] = {
      {16, 16, true}, {16, 17, false}, {16, 19, false}, {24, 17, false}, {26, 19, false}, {15, 19, true}, {8, 19, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("a switch read " + std::to_string(c.between) + " cycles after the 96, the FF read " +
                 std::to_string(c.late) + " cycles late");
    uint64_t cycle = 1000;
    const std::unique_ptr<DiskController> controller = controllerOn(cycle, true);
    ASSERT_TRUE(readUntil96(*controller, cycle, file));
    const uint64_t finishedFF = cycle + 32;
    cycle += c.between;
    controller->readIO(Q7_LOW);
    cycle = finishedFF + c.late;
    const uint8_t read = controller->readIO(Q6_LOW);
    EXPECT_EQ(read == 0xFF, c.givesFF) << std::hex << int(read);
  }
}

// A state saved as the processor takes a byte does not give it again once
// loaded: the shift register's byte counts as seen.
TEST(IwmFiveInch, AByteTakenBeforeASaveIsNotGivenAgainAfterTheLoad) {
  const auto file = repeatingBytesWoz();
  uint64_t cycle = 1000;
  IWM saved;
  saved.setCycleCallback([&cycle] { return cycle; });
  ASSERT_TRUE(saved.insertDisk(0, file.data(), file.size(), "bytes.woz"));
  saved.readIO(MOTOR_ON);
  int polls = 0;
  while (saved.readIO(Q6_LOW) != 0x96) {
    ++cycle;
    ASSERT_LT(++polls, 1000);
  }
  std::vector<uint8_t> state(saved.getStateSize());
  state.resize(saved.serialize(state.data(), state.size()));
  IWM loaded;
  loaded.setCycleCallback([&cycle] { return cycle; });
  ASSERT_TRUE(loaded.insertDisk(0, file.data(), file.size(), "bytes.woz"));
  ASSERT_NE(loaded.deserialize(state.data(), state.size()), 0u);
  cycle += 12;
  EXPECT_EQ(loaded.readIO(Q6_LOW) & 0x80, 0);
  EXPECT_EQ(saved.readIO(Q6_LOW) & 0x80, 0);
}

// Switching the motor on runs no catch-up, on the IWM as on the Disk II: a
// run-on that has expired unseen is cancelled, and the disk turns on from
// where the last access left it.
TEST(IwmFiveInch, TheMotorSwitchLeavesTheDiskWhereTheDiskIIDoes) {
  disktest::TrackCells track;
  while (track.count < DiskController::STANDARD_TRACK_CELLS) track.byte(0xFF);
  const auto file = disktest::wozFile({track.bits}, {track.count}, {{0, 0}});
  uint32_t positions[2] = {};
  for (const bool iwm : {false, true}) {
    uint64_t cycle = 1000;
    const std::unique_ptr<DiskController> controller = controllerOn(cycle, iwm);
    ASSERT_TRUE(controller->insertDisk(0, file.data(), file.size(), "ones.woz"));
    controller->readIO(MOTOR_ON);
    controller->readIO(Q6_LOW);
    cycle += 5000;
    controller->readIO(MOTOR_OFF);
    cycle += DiskController::MOTOR_RUN_ON_CYCLES + 5000;
    controller->readIO(MOTOR_ON);
    cycle += 100;
    controller->readIO(Q6_LOW);
    positions[iwm ? 1 : 0] = controller->getDiskImage(0)->headState().position;
  }
  EXPECT_EQ(positions[1], positions[0]);
}

// The IWM's drives are left alone by side: selecting the 3.5-inch drives
// lets go of the 5.25-inch one the motor ran, and back; with the immediate
// bit the switch-off leaves no run-on, without it the drive runs on, left
// alone either way.
TEST(IwmThreeAndHalf, EachSideIsLeftAloneFromItsOwnRelease) {
  for (const bool immediate : {false, true}) {
    SCOPED_TRACE(immediate ? "immediate" : "running on");
    Bench b;
    b.cycle = 100;
    if (immediate) {
      b.read(Q6_HIGH);
      b.iwm.writeIO(Q7_HIGH, IWM::MODE_IMMEDIATE_OFF);
      b.read(Q7_LOW);
    }
    b.read(MOTOR_ON);
    b.cycle += 400;
    EXPECT_EQ(b.iwm.quietCycles(false, 0), 0u);
    EXPECT_EQ(b.iwm.quietCycles(true, 0), 400u);  // from the reset, first looked at by the switch-on
    b.iwm.setDiskRegister(0x40);
    b.cycle += 60;
    EXPECT_EQ(b.iwm.quietCycles(false, 0), 60u);
    EXPECT_EQ(b.iwm.quietCycles(true, 0), 0u);
    EXPECT_EQ(b.iwm.quietCycles(true, 1), 460u);
    b.read(DRIVE_2, 10);
    b.cycle += 5;
    EXPECT_EQ(b.iwm.quietCycles(true, 0), 5u);
    EXPECT_EQ(b.iwm.quietCycles(true, 1), 0u);
    b.read(MOTOR_OFF, 20);
    b.cycle += 30;
    EXPECT_EQ(b.iwm.quietCycles(true, 1), 30u);
    EXPECT_EQ(b.iwm.isMotorOn(), !immediate);
    b.read(MOTOR_ON);
    b.iwm.setDiskRegister(0x00);
    b.cycle += 8;
    EXPECT_EQ(b.iwm.quietCycles(true, 1), 8u);
    EXPECT_EQ(b.iwm.quietCycles(false, 1), 0u);
    EXPECT_EQ(b.iwm.quietCycles(false, 0), 133u);
  }
}

TEST(IwmThreeAndHalf, TheBitEngineMovesTwoCyclesABit) {
  Bench b;
  b.spin35(blocks800(1));
  const uint32_t start = b.position();
  b.read(Q6_LOW, 7);
  EXPECT_EQ(b.position(), start + 3);
  b.read(Q6_LOW, 1);  // the carried cycle makes one more bit
  EXPECT_EQ(b.position(), start + 4);
  b.read(Q6_LOW, 1000000);
  EXPECT_EQ(b.position(), (start + 4 + 160000) % 74584);
}

// Bits taken straight off the track, many at a step, leave the shifter and
// the latch where shifting the drive's bits in one by one does: from every
// kind of shifter (empty, part-filled, and a restored one with bit 7 set),
// over runs that cross words, bytes of zeros and the end of the track.
TEST(IwmThreeAndHalf, BitsTakenOffTheTrackInPlaceShiftAsOneByOne) {
  Bench fast;
  Bench slow;
  const std::vector<uint8_t> disk = blocks800(7);
  fast.spin35(disk);
  slow.spin35(disk);
  std::mt19937 random(36);
  auto pick = [&random](int most) { return std::uniform_int_distribution<int>(0, most)(random); };
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(step);
    const auto shifter = static_cast<uint8_t>(pick(3) == 0 ? 0 : pick(255));
    const auto latch = static_cast<uint8_t>(pick(255));
    const uint64_t bits = pick(9) == 0 ? static_cast<uint64_t>(pick(5000)) : static_cast<uint64_t>(pick(70));
    fast.iwm.shifter = shifter;
    fast.iwm.latch35 = latch;
    ASSERT_TRUE(fast.iwm.readTrackInPlace(fast.iwm.drive1, bits, false));
    uint8_t shift = shifter;
    uint8_t expectedLatch = latch;
    for (uint64_t i = 0; i < bits; ++i) {
      shift = static_cast<uint8_t>((shift << 1) | slow.iwm.drive1.readBit());
      if (shift & 0x80) {
        expectedLatch = shift;
        shift = 0;
      }
    }
    ASSERT_EQ(fast.iwm.shifter, shift);
    ASSERT_EQ(fast.iwm.latch35, expectedLatch);
    ASSERT_EQ(fast.position(), slow.position());
  }
}

// Polls of the data register that leave their bits to a later access (with
// bits in the shifter, or none and a run of zeros ahead) read what polls
// taking them at once read: two IWMs run side by side at random
// gaps, through status reads, line and head-select changes, motor run-ons
// and pauses longer than one access reads, give the same byte at every
// read and, once settled, save the same state.
TEST(IwmThreeAndHalf, PollsLeavingTheirBitsReadWhatPollsTakingThemRead) {
  for (const uint8_t mode : {uint8_t{0}, IWM::MODE_LATCH}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Bench lazy;
    Bench eager;
    lazy.iwm.pollsMayOweBits = true;
    for (Bench* b : {&lazy, &eager}) {
      b->spin35(blocks800(6));
      b->read(Q6_HIGH);
      b->iwm.stopMotor();
      b->iwm.writeIO(Q7_HIGH, mode);
      b->read(MOTOR_ON);
      b->read(Q7_LOW);
      b->read(Q6_LOW);
    }
    auto sameState = [&] {
      lazy.iwm.settleBits();
      std::vector<uint8_t> a(IWM::STATE_SIZE);
      std::vector<uint8_t> b(IWM::STATE_SIZE);
      lazy.iwm.serialize(a.data(), a.size());
      eager.iwm.serialize(b.data(), b.size());
      return a == b;
    };
    std::mt19937 random(35);
    auto pick = [&random](int most) {
      return static_cast<uint64_t>(std::uniform_int_distribution<int>(1, most)(random));
    };
    int owed = 0;
    // Polls that left their bits with the shifter empty, waiting for a byte
    // after a run of zeros.
    int owedEmpty = 0;
    bool runningOn = false;
    for (int step = 0; step < 60000; ++step) {
      const uint64_t choice = pick(1000);
      uint8_t reg = Q6_LOW;
      uint64_t gap = pick(24);
      if (choice > 995) {
        gap = 330000 + pick(1000);  // more than one access reads
      } else if (choice > 985) {
        reg = runningOn ? MOTOR_ON : MOTOR_OFF;
        runningOn = !runningOn;
      } else if (choice > 975) {
        reg = PHASE1_ON;
      } else if (choice > 965) {
        const uint8_t value = choice & 1 ? 0xC0 : 0x40;
        lazy.cycle += gap;
        eager.cycle += gap;
        lazy.iwm.setDiskRegister(value);
        eager.iwm.setDiskRegister(value);
        continue;
      } else if (choice > 950) {
        ASSERT_EQ(lazy.read(Q6_HIGH, gap), eager.read(Q6_HIGH, gap)) << "status at step " << step;
        gap = pick(24);
      }
      ASSERT_EQ(lazy.read(reg, gap), eager.read(reg, gap)) << "step " << step;
      if (lazy.iwm.bitsOwedTo != 0) ++owed;
      if (lazy.iwm.bitsOwedTo != 0 && lazy.iwm.shifter == 0) ++owedEmpty;
      if (step % 1000 == 999) {
        ASSERT_TRUE(sameState()) << "step " << step;
      }
    }
    EXPECT_TRUE(sameState());
    EXPECT_GT(owed, 5000) << "the polls took their bits at once";
    EXPECT_GT(owedEmpty, 1000) << "an empty shifter took its bits at once";
  }
}

// The drive let go runs on for half a second and stops between two polls
// of the other: polls that leave their bits see it stop where polls taking
// them at once do, byte for byte and in the drive's own state, wherever the
// stop falls among the polls.
TEST(IwmThreeAndHalf, PollsLeavingTheirBitsSeeTheOtherDriveStop) {
  Bench lazy;
  Bench eager;
  lazy.iwm.pollsMayOweBits = true;
  const std::vector<uint8_t> second = blocks800(9);
  for (Bench* b : {&lazy, &eager}) {
    b->spin35(blocks800(8));
    b->read(Q6_HIGH);
    b->iwm.stopMotor();
    b->iwm.writeIO(Q7_HIGH, IWM::MODE_LATCH);
    b->read(MOTOR_ON);
    b->read(Q7_LOW);
    b->read(Q6_LOW);
    ASSERT_TRUE(b->iwm.drive2.insert(second.data(), second.size(), "second.po"));
    b->read(DRIVE_2);
    b->read(PHASE1_ON);
    b->read(DRIVE_1);
  }
  std::mt19937 random(37);
  int owedAtStop = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // The second drive started by command 4 and let go again.
    for (Bench* b : {&lazy, &eager}) {
      b->read(DRIVE_2);
      b->read(LSTRB_ON);
      b->read(LSTRB_OFF);
      ASSERT_TRUE(b->iwm.drive2.isSpinning(b->cycle));
      b->read(DRIVE_1);
      b->read(Q6_LOW);
    }
    const uint64_t stop = lazy.iwm.drive2.motorOffAt;
    ASSERT_NE(stop, 0u);
    // Most of the run-on passes in one long pause.
    const uint64_t pause = stop - 200 - static_cast<uint64_t>(round) - lazy.cycle;
    ASSERT_EQ(lazy.read(Q6_LOW, pause), eager.read(Q6_LOW, pause));
    while (lazy.cycle < stop + 200) {
      const auto gap = static_cast<uint64_t>(std::uniform_int_distribution<int>(1, 8)(random));
      ASSERT_EQ(lazy.read(Q6_LOW, gap), eager.read(Q6_LOW, gap)) << "cycle " << lazy.cycle;
      ASSERT_EQ(lazy.iwm.drive2.motorOn, eager.iwm.drive2.motorOn) << "cycle " << lazy.cycle;
      ASSERT_EQ(lazy.iwm.drive2.motorOffAt, eager.iwm.drive2.motorOffAt) << "cycle " << lazy.cycle;
      if (lazy.cycle >= stop && lazy.cycle - gap < stop && lazy.iwm.bitsOwedTo != 0) ++owedAtStop;
    }
    EXPECT_FALSE(lazy.iwm.drive2.motorOn);
  }
  EXPECT_GT(owedAtStop, 5) << "no poll leaving its bits came just after a stop";
}

// Status reads and control lines set with Q6 high leave the bits under the
// head to a later access as quiet polls do: two IWMs run side by side over
// random accesses (status reads, control lines and the commands they strobe,
// polls, SEL turning the head to the other side under the sense line, the
// tachometer, drive and motor changes, pauses longer than one access reads)
// give the same value at every read and, once settled, save the same state.
TEST(IwmThreeAndHalf, StatusReadsLeavingTheirBitsReadWhatReadsTakingThemRead) {
  for (const uint8_t mode : {uint8_t{0}, IWM::MODE_LATCH}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Bench lazy;
    Bench eager;
    lazy.iwm.pollsMayOweBits = true;
    const std::vector<uint8_t> second = blocks800(11);
    for (Bench* b : {&lazy, &eager}) {
      b->spin35(blocks800(10));
      ASSERT_TRUE(b->iwm.drive2.insert(second.data(), second.size(), "second.po"));
      b->read(Q6_HIGH);
      b->iwm.stopMotor();
      b->iwm.writeIO(Q7_HIGH, mode);
      b->read(MOTOR_ON);
      b->read(Q7_LOW);
    }
    auto sameState = [&] {
      lazy.iwm.settleBits();
      std::vector<uint8_t> a(IWM::STATE_SIZE);
      std::vector<uint8_t> b(IWM::STATE_SIZE);
      lazy.iwm.serialize(a.data(), a.size());
      eager.iwm.serialize(b.data(), b.size());
      return a == b;
    };
    std::mt19937 random(38);
    auto pick = [&random](int most) { return std::uniform_int_distribution<int>(0, most)(random); };
    bool runningOn = false;
    int owedStatus = 0;
    int sideChanges = 0;
    for (int step = 0; step < 60000; ++step) {
      SCOPED_TRACE(step);
      const int choice = pick(99);
      auto gap = static_cast<uint64_t>(1 + pick(40));
      if (pick(300) == 0) gap = 330000 + static_cast<uint64_t>(pick(1000));  // more than one access reads
      uint8_t reg;
      if (choice < 45) {
        reg = lazy.iwm.q6 ? static_cast<uint8_t>(pick(1) ? Q6_HIGH : Q7_LOW) : Q6_HIGH;
      } else if (choice < 65) {
        const SonyDrive& drive = lazy.iwm.drive35(static_cast<int>(lazy.iwm.selectedDrive));
        reg = static_cast<uint8_t>(pick(7));
        // No eject: command 14 (CA0, CA1, CA2 up, SEL low) strobed.
        if (reg == LSTRB_ON && drive.ca0 && drive.ca1 && drive.ca2 && !drive.sel) reg = LSTRB_OFF;
      } else if (choice < 80) {
        reg = Q6_LOW;
      } else if (choice < 88) {
        const auto value = static_cast<uint8_t>(pick(1) ? 0xC0 : 0x40);
        lazy.cycle += gap;
        eager.cycle += gap;
        const int side = lazy.iwm.drive1.side + lazy.iwm.drive2.side;
        lazy.iwm.setDiskRegister(value);
        eager.iwm.setDiskRegister(value);
        sideChanges += side != lazy.iwm.drive1.side + lazy.iwm.drive2.side;
        continue;
      } else if (choice < 93) {
        reg = pick(1) ? DRIVE_1 : DRIVE_2;
      } else if (choice < 96) {
        reg = runningOn ? MOTOR_ON : MOTOR_OFF;
        runningOn = !runningOn;
      } else if (choice == 96 && pick(9) == 0) {
        // The motor let go, its run-on running out between two status
        // reads.
        ASSERT_EQ(lazy.read(MOTOR_OFF, gap), eager.read(MOTOR_OFF, gap));
        ASSERT_EQ(lazy.read(Q6_HIGH), eager.read(Q6_HIGH));
        const uint64_t stop = lazy.iwm.motorOffCycle + DiskController::MOTOR_RUN_ON_CYCLES;
        const uint64_t pause = stop - 100 - static_cast<uint64_t>(pick(100)) - lazy.cycle;
        ASSERT_EQ(lazy.read(Q7_LOW, pause), eager.read(Q7_LOW, pause));
        while (lazy.cycle < stop + 100) {
          const auto small = static_cast<uint64_t>(1 + pick(7));
          ASSERT_EQ(lazy.read(Q7_LOW, small), eager.read(Q7_LOW, small)) << "cycle " << lazy.cycle;
        }
        reg = MOTOR_ON;
        runningOn = false;
      } else {
        reg = 0xC;  // the data register, Q6 as it is
      }
      const int side = lazy.iwm.drive1.side + lazy.iwm.drive2.side;
      ASSERT_EQ(lazy.read(reg, gap), eager.read(reg, gap)) << "register " << int(reg);
      sideChanges += side != lazy.iwm.drive1.side + lazy.iwm.drive2.side;
      if (lazy.iwm.q6 && lazy.iwm.bitsOwedTo != 0) ++owedStatus;
      if (step % 1000 == 999) {
        ASSERT_TRUE(sameState());
      }
    }
    EXPECT_TRUE(sameState());
    EXPECT_GT(owedStatus, 5000) << "the status reads took their bits at once";
    EXPECT_GT(sideChanges, 100) << "the sense line never turned the head to the other side";
  }
}

TEST(IwmThreeAndHalf, LatchModeAndTheDataRegister) {
  Bench b;
  b.spin35(blocks800(2));
  // The track starts with self-sync groups; a complete byte arrives within
  // sixteen bits.
  const uint8_t first = b.read(Q6_LOW, 40);
  EXPECT_EQ(first & 0x80, 0x80);
  EXPECT_EQ(b.read(Q6_LOW), first);  // not latch mode: it stays
  b.read(Q6_HIGH);
  b.iwm.writeIO(Q7_HIGH, 0);  // the motor runs: not a mode write
  EXPECT_EQ(b.iwm.mode, 0);
  b.iwm.stopMotor();
  b.iwm.writeIO(Q7_HIGH, IWM::MODE_LATCH | IWM::MODE_ASYNC);
  EXPECT_EQ(b.iwm.mode, IWM::MODE_LATCH | IWM::MODE_ASYNC);
  b.read(MOTOR_ON);
  b.read(Q7_LOW);
  b.read(Q6_LOW);
  EXPECT_EQ(b.read(Q6_LOW, 40) & 0x80, 0x80);
  EXPECT_EQ(b.read(Q6_LOW), 0);  // latch mode clears it once read
  // The status register carries the drive's sense line: register 12 (CA2,
  // CA1 up) reads 1 for a double-sided drive.
  b.read(0x5);
  b.read(PHASE1_ON);
  b.read(Q6_HIGH);
  EXPECT_EQ(b.read(Q7_LOW), 0x80 | 0x20 | 0x03);
  EXPECT_EQ(b.iwm.peekIO(0), 0x80 | 0x20 | 0x03);
}

TEST(IwmThreeAndHalf, HandshakeAndTheWriteEngine) {
  Bench b;
  b.spin35(blocks800(3));
  b.read(Q6_HIGH);
  b.iwm.stopMotor();
  b.iwm.writeIO(Q7_HIGH, IWM::MODE_ASYNC);
  b.read(MOTOR_ON);
  b.read(Q6_LOW);
  EXPECT_EQ(b.read(Q7_HIGH), 0xC0);  // handshake: buffer free, no underrun
  b.read(Q6_HIGH);
  b.iwm.writeIO(Q6_HIGH, 0xD5);
  EXPECT_TRUE(b.iwm.writeBufferFull);
  b.read(Q6_LOW);
  EXPECT_EQ(b.read(Q7_HIGH), 0x40);
  // The engine takes the byte at once and shifts it out in sixteen cycles;
  // then, with nothing more, it underruns.
  EXPECT_EQ(b.read(Q7_HIGH, 2), 0xC0);
  EXPECT_EQ(b.read(Q7_HIGH, 16), 0x80);
  // Toggling Q7 clears the write engine.
  b.read(Q7_LOW);
  EXPECT_FALSE(b.iwm.underrun);
  EXPECT_EQ(b.iwm.writeBitsLeft, 0);
  EXPECT_EQ(b.iwm.shifter, 0);
}

TEST(IwmThreeAndHalf, LeavingTheThreeAndHalfSideRestartsTheSequencerClock) {
  Bench b;
  b.spin35(blocks800(4));
  b.cycle = 900000;
  b.iwm.setDiskRegister(0x00);
  EXPECT_EQ(b.iwm.lastSequencerCycle, 900000u);
  EXPECT_TRUE(b.iwm.fiveInchSelected());
  // The drive is let go and runs on for half a second.
  EXPECT_FALSE(b.iwm.drive1.enabled);
  EXPECT_TRUE(b.iwm.drive1.motorOn);
}

TEST(IwmState, RoundTripAndShortBlocks) {
  Bench b;
  b.spin35(blocks800(5));
  b.read(Q6_LOW, 12345);
  b.iwm.setDiskRegister(0xC0);
  b.iwm.noiseHold = 7;
  std::vector<uint8_t> state(IWM::STATE_SIZE, 0xEE);
  const size_t written = b.iwm.serialize(state.data(), state.size());
  ASSERT_EQ(written, IWM::STATE_SIZE);
  EXPECT_EQ(state[13], IWM::BLOCK_MARKER);
  EXPECT_EQ(state[14] & 3, 3);  // select35 and the head select
  EXPECT_EQ(state[96], IWM::RUN_STATE_VERSION);

  Bench copy;
  ASSERT_TRUE(copy.iwm.drive1.insert(blocks800(5).data(), blocks800(5).size(), "disk.po"));
  ASSERT_EQ(copy.iwm.deserialize(state.data(), written), written);
  EXPECT_EQ(copy.iwm.drive1.image->headState().position, b.iwm.drive1.image->headState().position);
  std::vector<uint8_t> again(IWM::STATE_SIZE);
  ASSERT_EQ(copy.iwm.serialize(again.data(), again.size()), written);
  EXPECT_EQ(again, state);
  // A block from an older state ends after the drive records.
  Bench older;
  ASSERT_EQ(older.iwm.deserialize(state.data(), 96), 96u);
  EXPECT_TRUE(older.iwm.select35);
  // One from before the drive kept its turn holds the run state without it.
  std::vector<uint8_t> version1(state);
  version1[96] = 1;
  const auto turnAt = version1.begin() + 97 + k7m::DiskController::RUN_STATE_SIZE_V1;
  version1.erase(turnAt, turnAt + k7m::DiskController::TURN_STATE_SIZE + 1);
  ASSERT_EQ(version1.size(), 178u);
  Bench beforeTurns;
  ASSERT_TRUE(beforeTurns.iwm.drive1.insert(blocks800(5).data(), blocks800(5).size(), "disk.po"));
  const uint32_t speed = beforeTurns.iwm.speedState;
  ASSERT_EQ(beforeTurns.iwm.deserialize(version1.data(), version1.size()), version1.size());
  EXPECT_EQ(beforeTurns.iwm.drive1.image->headState().position, b.iwm.drive1.image->headState().position);
  EXPECT_EQ(beforeTurns.iwm.noiseState, b.iwm.noiseState);
  EXPECT_EQ(beforeTurns.iwm.speedState, speed);
  EXPECT_EQ(copy.iwm.noiseHold, 7);
  // One from before the read amplifier's hold: the turn, then the heads.
  std::vector<uint8_t> version2(state);
  version2[96] = 2;
  version2.erase(version2.begin() + 97 + k7m::DiskController::RUN_STATE_SIZE_V2);
  Bench beforeHold;
  ASSERT_TRUE(beforeHold.iwm.drive1.insert(blocks800(5).data(), blocks800(5).size(), "disk.po"));
  ASSERT_EQ(beforeHold.iwm.deserialize(version2.data(), version2.size()), version2.size());
  EXPECT_EQ(beforeHold.iwm.drive1.image->headState().position, b.iwm.drive1.image->headState().position);
  EXPECT_EQ(beforeHold.iwm.speedState, b.iwm.speedState);
  EXPECT_EQ(beforeHold.iwm.noiseHold, 0);
  EXPECT_TRUE(copy.iwm.select35);
  EXPECT_TRUE(copy.iwm.headSelect);
  EXPECT_EQ(copy.iwm.latch35, b.iwm.latch35);
  EXPECT_EQ(copy.iwm.lastBitCycle, b.iwm.lastBitCycle);
  EXPECT_TRUE(copy.iwm.drive1.motorOn);
  EXPECT_TRUE(copy.iwm.drive1.enabled);
  EXPECT_EQ(copy.iwm.drive1.sel, true);

  // A buffer that ends with the controller's twelve bytes: nothing past it is read.
  std::vector<uint8_t> twelve(state.begin(), state.begin() + 12);
  Bench shortest;
  shortest.iwm.mode = 0x1F;
  EXPECT_EQ(shortest.iwm.deserialize(twelve.data(), twelve.size()), 12u);
  EXPECT_FALSE(shortest.iwm.select35);
  EXPECT_EQ(shortest.iwm.mode, 0);
  // Ending after the mode byte: select35 clear.
  std::vector<uint8_t> thirteen(state.begin(), state.begin() + 13);
  Bench modeOnly;
  EXPECT_EQ(modeOnly.iwm.deserialize(thirteen.data(), thirteen.size()), 13u);
  EXPECT_FALSE(modeOnly.iwm.select35);
  // A block whose drive records or run state are cut short fails and
  // changes nothing.
  for (const size_t length : {size_t{95}, written - 1, size_t{97}}) {
    SCOPED_TRACE(length);
    Bench cut;
    cut.iwm.mode = 0x07;
    cut.iwm.q6 = true;
    EXPECT_EQ(cut.iwm.deserialize(state.data(), length), 0u);
    EXPECT_EQ(cut.iwm.mode, 0x07);
    EXPECT_TRUE(cut.iwm.q6);
    EXPECT_FALSE(cut.iwm.select35);
  }
  // Too small for even the mode byte when saving: the controller's part
  // only; too small for the run state: an older state's block.
  std::vector<uint8_t> small(12);
  EXPECT_EQ(b.iwm.serialize(small.data(), small.size()), 12u);
  std::vector<uint8_t> middle(40);
  EXPECT_EQ(b.iwm.serialize(middle.data(), middle.size()), 13u);
  std::vector<uint8_t> block(IWM::STATE_SIZE - 1);
  EXPECT_EQ(b.iwm.serialize(block.data(), block.size()), 96u);
  EXPECT_EQ(b.iwm.serialize(nullptr, IWM::STATE_SIZE), 0u);
}

// Bytes of a block from outside are bounded before the IWM uses them.
TEST(IwmState, DamagedFieldsAreBoundedOnLoad) {
  Bench b;
  b.spin35(blocks800(5));
  std::vector<uint8_t> good(IWM::STATE_SIZE);
  ASSERT_EQ(b.iwm.serialize(good.data(), good.size()), good.size());
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    std::function<bool(const IWM&)> bounded;
  };
  const Case cases[] = {
      {"write bit count", 19, 200, [](const IWM& i) { return i.writeBitsLeft <= 8; }},
      {"mode", 12, 0xFF, [](const IWM& i) { return i.mode == 0x1F; }},
      {"drive 1's track", 28, 200, [](const IWM& i) { return i.drive1.track == 0; }},
      {"drive 1's side", 29, 3, [](const IWM& i) { return i.drive1.side == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    bad[c.at] = c.value;
    Bench copy;
    ASSERT_EQ(copy.iwm.deserialize(bad.data(), bad.size()), bad.size());
    EXPECT_TRUE(c.bounded(copy.iwm));
  }
}

TEST(IwmState, ACopyAnswersTheGuestAsTheOriginalDoes) {
  const auto disk = blocks800(6);
  Bench original;
  original.spin35(disk);
  // Step a few tracks in and leave the lines mid-way.
  for (int i = 0; i < 3; ++i) {
    original.read(0x3);  // CA1 up: register 2, step
    original.read(0x7);
    original.read(0x6);
    original.read(0x2);
    original.cycle += 3000;
  }
  original.read(0x1);
  std::vector<uint8_t> state(IWM::STATE_SIZE);
  state.resize(original.iwm.serialize(state.data(), state.size()));

  Bench copy;
  ASSERT_TRUE(copy.iwm.drive1.insert(disk.data(), disk.size(), "disk.po"));
  copy.cycle = original.cycle;
  ASSERT_EQ(copy.iwm.deserialize(state.data(), state.size()), state.size());
  EXPECT_EQ(copy.iwm.drive1.track, original.iwm.drive1.track);
  EXPECT_EQ(copy.iwm.drive1.image->getQuarterTrack(), original.iwm.drive1.image->getQuarterTrack());

  // The same accesses at the same cycles: the sense lines through the
  // status register, the handshake, and more steps.
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) {
    const uint64_t gap = rng() % 4000;
    uint8_t reg = uint8_t(rng() % 16);
    if (reg == 0x4 || reg == 0x5) continue;  // keep CA2 low: no eject, no tachometer
    original.cycle += gap;
    copy.cycle += gap;
    ASSERT_EQ(original.read(reg), copy.read(reg)) << "access " << i << " reg " << int(reg);
    ASSERT_EQ(original.read(Q6_HIGH), copy.read(Q6_HIGH)) << "access " << i;
    ASSERT_EQ(original.read(Q7_LOW), copy.read(Q7_LOW)) << "status, access " << i;
  }
  EXPECT_EQ(copy.iwm.drive1.track, original.iwm.drive1.track);
}

}  // namespace
