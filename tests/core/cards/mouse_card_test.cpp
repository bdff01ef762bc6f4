#include "core/cards/mouse_card.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/machine_profile.h"

namespace k7m {
namespace {

constexpr uint8_t PORT_A = 0, CTRL_A = 1, PORT_B = 2, CTRL_B = 3;
constexpr uint8_t WRITE_STROBE = 0x20, READ_STROBE = 0x10;
constexpr uint64_t LINE = 65;

// Talks to the card's microcontroller the way the firmware does: port A
// carries the data byte, port B bits 5 and 4 are the write and read strobes,
// bits 1-3 pick the firmware bank.
struct MouseFixture : ::testing::Test {
  std::vector<uint8_t> image;
  MouseCard card{std::span<const uint8_t>{}};
  uint8_t bankBits = 0;
  uint8_t portBValue = 0;
  uint64_t cycle = 0;
  int irqCalls = 0;

  void SetUp() override {
    card.setCycleCallback([this] { return cycle; });
    card.setIRQCallback([this] { ++irqCalls; });
    card.writeIO(CTRL_A, 0x00);
    card.writeIO(PORT_A, 0xFF);  // port A out
    card.writeIO(CTRL_B, 0x00);
    card.writeIO(PORT_B, 0x3E);  // strobes and bank out
    card.writeIO(CTRL_A, 0x04);
    card.writeIO(CTRL_B, 0x04);
  }

  void setPortB(uint8_t v) {
    portBValue = v;
    card.writeIO(PORT_B, v);
  }
  void portADirection(uint8_t ddr) {
    card.writeIO(CTRL_A, 0x00);
    card.writeIO(PORT_A, ddr);
    card.writeIO(CTRL_A, 0x04);
  }
  void sendByte(uint8_t b) {
    card.writeIO(PORT_A, b);
    setPortB(portBValue | WRITE_STROBE);
    setPortB(portBValue & ~WRITE_STROBE);
  }
  void send(std::initializer_list<uint8_t> bytes) {
    portADirection(0xFF);
    for (uint8_t b : bytes) sendByte(b);
  }
  // Sends a command and takes `count` result bytes back.
  std::vector<uint8_t> query(uint8_t command, int count) {
    send({command});
    portADirection(0x00);
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i) {
      out.push_back(card.readIO(PORT_A));
      setPortB(portBValue | READ_STROBE);
      setPortB(portBValue & ~READ_STROBE);
    }
    return out;
  }
  struct Reading {
    int x, y;
    uint8_t status;
  };
  Reading readMouse() {
    std::vector<uint8_t> r = query(0x10, 5);
    return {int16_t(r[0] | r[1] << 8), int16_t(r[2] | r[3] << 8), r[4]};
  }
  // Runs the beam to the start of the next vertical blank.
  void toVerticalBlank() {
    cycle = (cycle / 17030) * 17030 + 17030 + 10 * LINE;  // line 10 of the next frame
    card.update(1);
    cycle += 182 * LINE;  // line 192
    card.update(1);
  }
  void clamp(uint8_t command, int lo, int hi) {
    send({command, uint8_t(lo & 0xFF), uint8_t(hi & 0xFF), uint8_t((lo >> 8) & 0xFF), uint8_t((hi >> 8) & 0xFF)});
  }
};

TEST_F(MouseFixture, PositionAndButtonThroughReadCommand) {
  card.addDelta(10, 20);
  card.setMouseButton(true);
  Reading r = readMouse();
  EXPECT_EQ(r.x, 10);
  EXPECT_EQ(r.y, 20);
  EXPECT_EQ(r.status, 0xA0);  // down, was up, moved
  EXPECT_EQ(card.lastCommand(), 0x10);
  EXPECT_EQ(card.lastX(), 10);

  r = readMouse();
  EXPECT_EQ(r.status, 0xC0) << "moved reported once; previous button now down";
  card.setMouseButton(false);
  card.addDelta(-4, 0);
  r = readMouse();
  EXPECT_EQ(r.x, 6);
  EXPECT_EQ(r.status, 0x60);
  // Zero movement is no movement.
  card.addDelta(0, 0);
  EXPECT_EQ(readMouse().status, 0x00);
}

TEST_F(MouseFixture, MovementIsClampedToTheWindow) {
  card.addDelta(-50, 5000);
  EXPECT_EQ(card.x(), 0);
  EXPECT_EQ(card.y(), 1023);

  clamp(0x60, 100, 300);  // X only
  EXPECT_EQ(card.minX(), 100);
  EXPECT_EQ(card.maxX(), 300);
  EXPECT_EQ(card.x(), 100) << "the position moves into the new window";
  EXPECT_EQ(card.y(), 1023);
  EXPECT_EQ(card.maxY(), 1023);

  clamp(0x61, -20, 40);  // Y only, negative minimum
  EXPECT_EQ(card.minY(), -20);
  EXPECT_EQ(card.y(), 40);
  EXPECT_EQ(card.minX(), 100);
  card.addDelta(1000, -1000);
  Reading r = readMouse();
  EXPECT_EQ(r.x, 300);
  EXPECT_EQ(r.y, -20);

  // An inverted window leaves the position at its maximum.
  clamp(0x60, 500, 200);
  card.addDelta(-1, 0);
  EXPECT_EQ(card.x(), 200);
  card.addDelta(9000, 0);
  EXPECT_EQ(card.x(), 200);
}

TEST_F(MouseFixture, PositionHomeClearAndInitialiseCommands) {
  send({0x40, 0x34, 0x02, 0x10, 0x00});  // x = $234, y = $10
  EXPECT_EQ(card.x(), 0x234);
  EXPECT_EQ(card.y(), 0x10);
  send({0x40, 0x00, 0x08, 0xFF, 0xFF});  // beyond the window: clamped
  EXPECT_EQ(card.x(), 1023);
  EXPECT_EQ(card.y(), 0);

  card.addDelta(-23, 5);
  send({0x70});  // home
  EXPECT_EQ(card.x(), 0);
  EXPECT_EQ(card.y(), 0);

  clamp(0x60, 10, 20);
  card.addDelta(3, 3);
  card.setMouseButton(true);
  send({0x30});  // clear
  EXPECT_EQ(card.x(), 0);
  EXPECT_FALSE(card.moved());
  EXPECT_FALSE(card.prevButton());

  send({0x50, 0x00, 0x00});  // initialise, completed by its two data bytes
  EXPECT_EQ(card.minX(), 0);
  EXPECT_EQ(card.maxX(), 1023);
  EXPECT_EQ(card.x(), 0);
  EXPECT_EQ(card.mcuPos(), 0);
}

TEST_F(MouseFixture, EveryVerticalBlankInterruptsInModeF) {
  send({0x0F});
  EXPECT_EQ(card.mode(), 0x0F);
  cycle = 100 * LINE;
  card.update(1);
  EXPECT_FALSE(card.isIRQActive());
  cycle = 192 * LINE;
  card.update(1);
  EXPECT_TRUE(card.isIRQActive());
  EXPECT_EQ(irqCalls, 1);
  EXPECT_EQ(card.cra() & 0x80, 0x80);
  cycle += 5 * LINE;  // still blanking: no second edge
  card.update(1);
  EXPECT_EQ(irqCalls, 1);

  std::vector<uint8_t> status = query(0x20, 1);
  EXPECT_EQ(status[0], 0x08);
  EXPECT_FALSE(card.isIRQActive());
  EXPECT_EQ(card.cra() & 0xC0, 0);

  toVerticalBlank();
  EXPECT_EQ(irqCalls, 2);
  EXPECT_TRUE(card.isIRQActive());
}

TEST_F(MouseFixture, MoveInterruptWaitsForVerticalBlank) {
  send({0x03});
  toVerticalBlank();
  EXPECT_EQ(irqCalls, 0) << "no movement, no interrupt";
  card.addDelta(1, 1);
  EXPECT_FALSE(card.isIRQActive());
  toVerticalBlank();
  EXPECT_TRUE(card.isIRQActive());
  EXPECT_EQ(query(0x20, 1)[0], 0x02);
  EXPECT_FALSE(card.isIRQActive());

  // moved stays set until a read, so the next blank reports it again.
  toVerticalBlank();
  EXPECT_EQ(irqCalls, 2);
  readMouse();
  query(0x20, 1);
  toVerticalBlank();
  EXPECT_EQ(irqCalls, 2);
}

TEST_F(MouseFixture, ButtonInterruptAndMouseOffGate) {
  send({0x05});
  card.setMouseButton(true);
  toVerticalBlank();
  EXPECT_EQ(irqCalls, 1);
  EXPECT_EQ(query(0x20, 1)[0], 0x04);
  toVerticalBlank();
  EXPECT_EQ(irqCalls, 1) << "a button change is reported once";

  // Without bit 0 causes gather but nothing interrupts.
  send({0x0E});
  card.setMouseButton(false);
  card.addDelta(2, 0);
  toVerticalBlank();
  EXPECT_EQ(irqCalls, 1);
  EXPECT_FALSE(card.isIRQActive());
  EXPECT_TRUE(card.vblPending());
  EXPECT_EQ(query(0x20, 1)[0], 0x0E);
}

TEST_F(MouseFixture, NoCycleCallbackNoVerticalBlank) {
  MouseCard bare{std::span<const uint8_t>{}};
  bare.addDelta(1, 0);
  bare.update(100000);
  EXPECT_FALSE(bare.isIRQActive());
}

TEST_F(MouseFixture, PalTimingMovesTheBlank) {
  send({0x09});
  cycle = 17030 + 10 * LINE;  // line 10 of an NTSC frame, line 272 of a PAL one
  card.update(1);
  EXPECT_FALSE(card.isIRQActive());
  card.setMachine(APPLE_IIE_PAL_PROFILE);
  card.update(1);
  EXPECT_TRUE(card.isIRQActive());

  query(0x20, 1);
  card.setMachine(APPLE_IIE_PROFILE);
  cycle = 2 * 17030 + 10 * LINE;
  card.update(1);
  cycle += 182 * LINE;
  card.update(1);
  EXPECT_TRUE(card.isIRQActive());
}

TEST_F(MouseFixture, ReadingPortAAcknowledgesTheInterrupt) {
  send({0x09});
  toVerticalBlank();
  ASSERT_TRUE(card.isIRQActive());
  EXPECT_EQ(card.peekIO(CTRL_A) & 0x80, 0x80);
  card.peekIO(PORT_A);
  EXPECT_TRUE(card.isIRQActive()) << "a peek acknowledges nothing";
  card.readIO(PORT_A);
  EXPECT_FALSE(card.isIRQActive());
  EXPECT_EQ(card.readIO(CTRL_A) & 0xC0, 0);

  // Control writes keep the flags and never set them.
  toVerticalBlank();
  card.writeIO(CTRL_A, 0xFF);
  EXPECT_EQ(card.cra(), 0xBF);
  card.writeIO(CTRL_A, 0x04);
  EXPECT_TRUE(card.isIRQActive());
  EXPECT_EQ(card.cra(), 0x84);
}

TEST_F(MouseFixture, FirmwareBankFollowsPortB) {
  image.assign(MouseCard::ROM_SIZE, 0);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i >> 8) * 0x10 + (i & 0x0F));
  MouseCard banked{image};
  banked.writeIO(CTRL_B, 0x00);
  banked.writeIO(PORT_B, 0x3E);
  banked.writeIO(CTRL_B, 0x04);
  for (int bank = 0; bank < 8; ++bank) {
    banked.writeIO(PORT_B, static_cast<uint8_t>(bank << 1));
    EXPECT_EQ(banked.romBank(), bank);
    EXPECT_EQ(banked.readROM(0x03), bank * 0x10 + 3) << "bank " << bank;
    EXPECT_EQ(banked.peekROM(0xF5), bank * 0x10 + 5);
  }
  // Bits 0, 6 and 7 are not the microcontroller's: nothing moves.
  banked.writeIO(PORT_B, 0x04);
  uint8_t before = banked.portBState();
  banked.writeIO(PORT_B, 0xC5);
  EXPECT_EQ(banked.portBState(), before);
  EXPECT_EQ(banked.romBank(), 2);
  EXPECT_EQ(banked.peekIO(PORT_B) & ~banked.ddrb(), before & ~banked.ddrb());

  EXPECT_EQ(card.readROM(0), 0xFF) << "no image, no firmware";
}

TEST_F(MouseFixture, IdentityAndResetValues) {
  EXPECT_STREQ(card.getName(), "Mouse");
  EXPECT_EQ(card.getPreferredSlot(), 4);
  EXPECT_TRUE(card.hasROM());
  EXPECT_FALSE(card.hasExpansionROM());
  EXPECT_EQ(card.readExpansionROM(0), 0xFF);
  card.addDelta(5, 5);
  send({0x0F});
  card.reset();
  EXPECT_EQ(card.irb(), 0x40);
  EXPECT_EQ(card.portBState(), 0x40);
  EXPECT_EQ(card.mcuLength(), 1);
  EXPECT_EQ(card.mode(), 0);
  EXPECT_EQ(card.x(), 0);
  EXPECT_EQ(card.maxY(), 1023);
}

TEST_F(MouseFixture, StateRoundTrip) {
  card.setSlotNumber(2);
  clamp(0x61, -5, 700);
  card.addDelta(-300, 650);
  card.setMouseButton(true);
  send({0x0F});
  toVerticalBlank();
  send({0x40, 0x11});  // a position command halfway through

  uint8_t first[MouseCard::STATE_SIZE];
  ASSERT_EQ(card.getStateSize(), 36u);
  ASSERT_EQ(card.serialize(first, sizeof first), 36u);
  EXPECT_EQ(first[12] | first[13] << 8, 0);
  EXPECT_EQ(int16_t(first[16] | first[17] << 8), -5);
  EXPECT_EQ(first[20], 0x05);  // button, moved (buttonChanged went to pending)
  EXPECT_EQ(first[21] & 0x03, 0x03);
  EXPECT_EQ(first[22], 0x40);
  EXPECT_EQ(first[23], 0x0F);
  EXPECT_EQ(first[24], 2);
  EXPECT_EQ(first[28], 2);
  EXPECT_EQ(first[29], 5);

  MouseCard other{std::span<const uint8_t>{}};
  ASSERT_EQ(other.deserialize(first, sizeof first), 36u);
  uint8_t second[MouseCard::STATE_SIZE];
  ASSERT_EQ(other.serialize(second, sizeof second), 36u);
  EXPECT_EQ(0, std::memcmp(first, second, sizeof first));
  EXPECT_EQ(other.lastX(), other.x());
  EXPECT_EQ(other.lastY(), 650);
  EXPECT_TRUE(other.isIRQActive());
}

// A state taken halfway through a read-mouse transfer, restored into a card
// whose buffer holds something else, hands the firmware the rest of the
// bytes it was reading.
TEST_F(MouseFixture, StateKeepsATransferInProgress) {
  card.addDelta(300, 200);
  send({0x10});
  portADirection(0x00);
  std::vector<uint8_t> got;
  auto take = [&] {
    got.push_back(card.readIO(PORT_A));
    setPortB(portBValue | READ_STROBE);
    setPortB(portBValue & ~READ_STROBE);
  };
  take();
  take();
  uint8_t saved[MouseCard::STATE_SIZE];
  ASSERT_EQ(card.serialize(saved, sizeof saved), 36u);

  card.reset();
  ASSERT_EQ(card.deserialize(saved, sizeof saved), 36u);
  take();
  take();
  take();
  EXPECT_EQ(got, (std::vector<uint8_t>{0x2C, 0x01, 0xC8, 0x00, 0x20}));
}

TEST_F(MouseFixture, StateShortOrWithAWildBufferPosition) {
  uint8_t good[MouseCard::STATE_SIZE];
  ASSERT_EQ(card.serialize(good, sizeof good), 36u);
  EXPECT_EQ(card.serialize(good, 35), 0u);
  card.addDelta(9, 9);
  EXPECT_EQ(card.deserialize(good, 35), 0u);
  EXPECT_EQ(card.x(), 9) << "a short block changes nothing";

  for (uint8_t pos : {8, 9, 0x80, 0xFF}) {
    uint8_t bad[MouseCard::STATE_SIZE];
    std::memcpy(bad, good, sizeof bad);
    bad[28] = pos;
    bad[29] = 0xFF;  // a length the position never reaches
    ASSERT_EQ(card.deserialize(bad, sizeof bad), 36u);
    EXPECT_LT(card.mcuPos(), 8) << int(pos);
    // Many write strobes run the position round the buffer, never past it.
    send({0x40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    EXPECT_LT(card.mcuPos(), 8);
    query(0x10, 12);
    EXPECT_LT(card.mcuPos(), 8);
  }
}

}  // namespace
}  // namespace k7m
