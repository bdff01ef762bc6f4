/*
 * Exercises the game port's button inputs, with plain buttons and with a Joyport attached, and the
 * mouse's interrupt logic. Time is passed in as a cycle number, so the tests step through
 * lockouts, movement spacing and vertical blank without running a processor. For the mouse, deltas
 * pile up in accumulators, update turns them into flags and interrupts, and register accesses
 * enable, acknowledge or disable those. The last test saves that state, restores it and feeds it
 * short and out-of-range blocks.
 */
#include "core/game_port.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/state_stream.h"

namespace {

using k7m::GamePort;
using k7m::GamePortDevice;
using k7m::Joyport;
using k7m::MouseIOU;

TEST(Joyport, AnnunciatorsSelectStickAndAxis) {
  struct Case {
    uint8_t stick0, stick1;
    int button;
    bool an0, an1;
    uint8_t expected;
  };
  // Joyport switches read active low: closed gives $00, open or unselected gives $80. an0 picks
  // the stick, and for buttons 1 and 2 an1 picks the axis. With both false, stick 0's UP is not
  // seen on button 1; with an1 true it closes that button.
  const Case cases[] = {
      {0, Joyport::RIGHT, 2, true, false, 0x00},  // stick 1, horizontal: right closes button 2
      {0, Joyport::RIGHT, 1, true, false, 0x80}, {Joyport::RIGHT, 0, 2, true, false, 0x80},  // stick 0 is not selected
      {Joyport::LEFT, 0, 1, false, false, 0x00}, {Joyport::UP, 0, 1, false, true, 0x00},     // vertical: up on button 1
      {Joyport::UP, 0, 1, false, false, 0x80},   {Joyport::DOWN, 0, 2, false, true, 0x00},
      {0, Joyport::FIRE, 0, true, true, 0x00},   {0, Joyport::FIRE, 0, false, true, 0x80},
      {0x1F, 0x1F, 3, false, false, 0x80},  // no such button
      {0x1F, 0x1F, -1, true, true, 0x80},
  };
  for (const Case& c : cases) {
    Joyport port;
    port.sticks[0] = c.stick0;
    port.sticks[1] = c.stick1;
    EXPECT_EQ(port.readPushButton(c.button, c.an0, c.an1), c.expected)
        << "button " << c.button << " an0 " << c.an0 << " an1 " << c.an1;
  }
}

TEST(GamePort, JoyportButtonsAreLockedOutAfterReset) {
  GamePort port;
  port.setDevice(GamePortDevice::Joyport);
  // The lock lasts 50,000 cycles from the cycle given here: 1000 + 50000 = 51000, so 50999 is
  // still locked and 51000 is not.
  port.resetInputs(1000);
  port.setJoyportStick(0, Joyport::FIRE | Joyport::LEFT | Joyport::RIGHT);
  EXPECT_EQ(port.readButton(0, false, false, 1000), 0);
  EXPECT_EQ(port.readButton(1, false, false, 50999), 0);
  EXPECT_EQ(port.readButton(2, false, false, 1000), 0x00);   // button 2 is never locked
  EXPECT_EQ(port.readButton(0, false, false, 51000), 0x00);  // fire closed
  EXPECT_EQ(port.readButton(1, false, false, 51000), 0x00);  // left closed
  // A locked button and a closed one both read 0, so it is the opened stick reading $80 at the
  // same cycle that proves the lock has ended.
  port.setJoyportStick(0, 0);
  EXPECT_EQ(port.readButton(0, false, false, 51000), 0x80);
}

TEST(GamePort, DeviceChangeReleasesEverything) {
  GamePort port;
  port.setButton(0, true);
  port.setButton(2, true);
  port.setButton(3, true);  // ignored
  // Plain buttons are active high, the opposite of the Joyport: pressed reads $80.
  EXPECT_EQ(port.readButton(0, false, false, 0), 0x80);
  EXPECT_EQ(port.readButton(1, false, false, 0), 0x00);
  EXPECT_EQ(port.readButton(5, false, false, 0), 0x00);

  port.resetInputs(0);  // buttons 0 and 1 released, 2 kept
  EXPECT_EQ(port.readButton(0, false, false, 0), 0x00);
  EXPECT_EQ(port.readButton(2, false, false, 0), 0x80);

  // A stick keeps five switch bits, so $FF is stored as $1F.
  port.setJoyportStick(1, 0xFF);
  EXPECT_EQ(port.joyport.sticks[1], 0x1F);
  port.setJoyportStick(2, 0x1F);
  port.setDevice(GamePortDevice::Joyport);
  EXPECT_FALSE(port.buttons[2]);
  EXPECT_EQ(port.joyport.sticks[1], 0);
  port.setButton(2, true);
  port.setDevice(GamePortDevice::Joyport);  // no change, nothing released
  EXPECT_TRUE(port.buttons[2]);
}

TEST(MouseIOU, HandledAddresses) {
  for (int low = 0; low < 256; ++low) {
    const bool always = low == 0x15 || low == 0x17 || (low >= 0x40 && low <= 0x43) || (low >= 0x48 && low <= 0x4F) ||
                        low == 0x63 || low == 0x66 || low == 0x67;
    const bool annunciator = low >= 0x58 && low <= 0x5F;
    EXPECT_EQ(MouseIOU::handles(static_cast<uint8_t>(low), false), always || annunciator) << low;
    EXPECT_EQ(MouseIOU::handles(static_cast<uint8_t>(low), true), always) << low;
  }
}

TEST(MouseIOU, MovementArrivesOneUnitPerInterrupt) {
  MouseIOU iou;
  int interrupts = 0;
  iou.onInterrupt = [&] { ++interrupts; };
  iou.addDelta(2000, -3);
  // Each sum is clamped to 1024 either way: 0 + 2000 stops at 1024, then 1024 - 5000 = -3976 stops
  // at -1024.
  EXPECT_EQ(iou.accumulatedX, 1024);
  iou.addDelta(-5000, 0);
  EXPECT_EQ(iou.accumulatedX, -1024);
  iou.accumulatedX = 3;
  iou.accumulatedY = 0;

  iou.update(10, false);  // movement interrupts still off
  EXPECT_EQ(interrupts, 0);
  iou.write(0x59);

  // Polls every 50 cycles. A pending X flag holds back the next unit even at cycle + 1000, well
  // past the 256-cycle spacing, until the read of $48 clears it. Three units therefore give three
  // interrupts.
  uint64_t cycle = 100;
  std::vector<uint64_t> seen;
  while (cycle < 5000) {
    iou.update(cycle, false);
    if (iou.xIrqFlag) {
      EXPECT_TRUE(iou.isIRQActive());
      EXPECT_TRUE(iou.xDirection);
      seen.push_back(cycle);
      // Without the $C048 access no further unit arrives.
      iou.update(cycle + 1000, false);
      EXPECT_EQ(iou.accumulatedX, static_cast<int32_t>(3 - seen.size()));
      iou.read(0x48);
      EXPECT_FALSE(iou.isIRQActive());
    }
    cycle += 50;
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_GE(seen[1], seen[0] + 256);
  EXPECT_GE(seen[2], seen[1] + 256);
  EXPECT_EQ(iou.accumulatedX, 0);
  EXPECT_EQ(interrupts, 3);

  // Negative Y reads as direction 1.
  iou.addDelta(0, -1);
  iou.update(cycle + 1000, false);
  EXPECT_TRUE(iou.yIrqFlag);
  EXPECT_TRUE(iou.yDirection);
  EXPECT_EQ(iou.peek(0x17), 0x80);
  EXPECT_EQ(iou.peek(0x67), 0x80);
}

TEST(MouseIOU, OneVerticalBlankInterruptPerFrame) {
  MouseIOU iou;
  int interrupts = 0;
  iou.onInterrupt = [&] { ++interrupts; };
  iou.update(0, true);  // disabled: nothing
  iou.write(0x5B);
  for (int frame = 0; frame < 3; ++frame) {
    iou.update(frame * 17030 + 100, false);
    // The change into vertical blank raises the interrupt: 12480 does, while 12500, still inside
    // the blank, adds none.
    iou.update(frame * 17030 + 12480, true);
    iou.update(frame * 17030 + 12500, true);
    EXPECT_TRUE(iou.isIRQActive());
    iou.clearVerticalBlankFlag();  // what a read of $C019 does
  }
  EXPECT_EQ(interrupts, 3);
  iou.vblIrqFlag = true;
  iou.read(0x5A);
  EXPECT_FALSE(iou.vblIrqFlag);
  EXPECT_FALSE(iou.vblIrqEnabled);
  EXPECT_EQ(iou.peek(0x41), 0x80);
}

TEST(MouseIOU, StateBlockRoundTripsAndRejectsShortData) {
  MouseIOU iou;
  iou.movementIrqEnabled = true;
  iou.y0Edge = true;
  iou.yIrqFlag = true;
  iou.button = true;
  iou.shift = true;
  iou.accumulatedX = -700;
  iou.accumulatedY = 12;
  // This value needs more than 32 bits, so a truncated cycle field would fail the round trip.
  iou.nextEventCycle = 0x123456789ull;
  iou.wasInVerticalBlank = true;

  std::vector<uint8_t> bytes;
  k7m::StateWriter writer(bytes);
  iou.serialize(writer);
  ASSERT_EQ(bytes.size(), MouseIOU::STATE_SIZE);
  EXPECT_EQ(bytes[3], 1);  // Y0 edge
  // The accumulator is stored low byte first from byte 10: -700 is $FFFFFD44, so this byte is $44.
  EXPECT_EQ(bytes[10], static_cast<uint8_t>(-700 & 0xFF));

  MouseIOU copy;
  k7m::StateReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(copy.deserialize(reader));
  EXPECT_FALSE(copy.shift);  // not part of the block
  std::vector<uint8_t> again;
  k7m::StateWriter writer2(again);
  copy.serialize(writer2);
  EXPECT_EQ(again, bytes);

  // One byte short: false and nothing changed.
  MouseIOU untouched;
  untouched.accumulatedX = 5;
  k7m::StateReader shortReader(bytes.data(), bytes.size() - 1);
  EXPECT_FALSE(untouched.deserialize(shortReader));
  EXPECT_EQ(untouched.accumulatedX, 5);
  EXPECT_FALSE(untouched.movementIrqEnabled);

  // Accumulators out of range are brought back into it.
  std::vector<uint8_t> wild = bytes;
  // Bytes 10 to 13 become $7FFFFFFF, the largest signed 32-bit value.
  wild[10] = 0xFF;
  wild[11] = 0xFF;
  wild[12] = 0xFF;
  wild[13] = 0x7F;
  k7m::StateReader wildReader(wild.data(), wild.size());
  ASSERT_TRUE(copy.deserialize(wildReader));
  EXPECT_EQ(copy.accumulatedX, 1024);

  iou.reset();
  EXPECT_TRUE(iou.shift);  // reset keeps the shift state
  EXPECT_FALSE(iou.button);
  EXPECT_EQ(iou.accumulatedX, 0);
}

}  // namespace
