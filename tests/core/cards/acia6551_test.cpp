/*
 * Drives an emulated serial chip through its four registers (0 data, 1 status, 2 command, 3
 * control) and through receiveData, the host's way in. Two callbacks report back: one hands over
 * transmitted bytes, the other the interrupt line's level. The fixture records both, so a test can
 * check what was reported as well as what the registers read. A received byte lands in the data
 * register, or in a 256-byte ring behind it when that is occupied, and reading register 0 pulls
 * the next one up. The last two tests save and restore this state as a fixed-size block.
 */
#include "core/cards/acia6551.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace k7m {
namespace {

// An ACIA with its two callbacks recorded.
struct AciaFixture : ::testing::Test {
  ACIA6551 acia;
  std::vector<uint8_t> sent;
  std::vector<bool> levels;

  void SetUp() override {
    acia.setTxCallback([this](uint8_t b) { sent.push_back(b); });
    acia.setIRQCallback([this](bool level) { levels.push_back(level); });
    // The reset itself reports a level to the callback, so the record is cleared afterwards and
    // each test starts with an empty one.
    acia.reset();
    levels.clear();
  }
};

TEST_F(AciaFixture, ResetLeavesTransmitterEmptyAndReportsLowLine) {
  ACIA6551 fresh;
  std::vector<bool> seen;
  fresh.setIRQCallback([&](bool l) { seen.push_back(l); });
  fresh.write(2, 0x00);
  fresh.receiveData(0x41);
  // The received byte has already raised the line; dropping that entry leaves only what reset
  // reports.
  seen.clear();
  fresh.reset();
  EXPECT_EQ(fresh.peek(1), 0x10);
  EXPECT_EQ(fresh.peek(0), 0x00);
  EXPECT_EQ(fresh.peek(2), 0x00);
  EXPECT_EQ(fresh.peek(3), 0x00);
  EXPECT_FALSE(fresh.irqState());
  EXPECT_EQ(seen, std::vector<bool>{false});
}

TEST_F(AciaFixture, TransmitReachesHostWithoutTouchingInterrupt) {
  acia.write(2, 0x02);  // receiver interrupt off, transmitter interrupt off
  acia.write(0, 0x55);
  acia.write(0, 0xAA);
  EXPECT_EQ(sent, (std::vector<uint8_t>{0x55, 0xAA}));
  EXPECT_EQ(acia.lastTransmitted(), 0xAA);
  EXPECT_TRUE(acia.read(1) & ACIA6551::STATUS_TX_EMPTY);
  // The transmitter counts as empty again straight after a write, and with its interrupt off the
  // callback does not run at all, not even to repeat a low level.
  EXPECT_TRUE(levels.empty());

  // With the callback gone the byte is simply dropped.
  acia.setTxCallback(nullptr);
  acia.write(0, 0x01);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(AciaFixture, TransmitInterruptFollowsEmptyTransmitter) {
  // The transmitter is already empty, so enabling its interrupt raises the line at this write,
  // before any byte is sent.
  acia.write(2, 0x06);  // rx interrupt disabled, tx control 01
  EXPECT_TRUE(acia.irqState());
  EXPECT_TRUE(acia.read(1) & ACIA6551::STATUS_IRQ);
  EXPECT_EQ(levels, std::vector<bool>{true});
  acia.write(2, 0x02);
  EXPECT_FALSE(acia.irqState());
  EXPECT_FALSE(acia.read(1) & ACIA6551::STATUS_IRQ);
  EXPECT_EQ(levels, (std::vector<bool>{true, false}));
}

TEST_F(AciaFixture, ReceiveRaisesInterruptAndQueuedBytesRaiseItAgain) {
  acia.write(2, 0x00);  // receiver interrupt enabled
  EXPECT_TRUE(levels.empty());
  acia.receiveData(0x41);
  // The data register still holds 0x41, so this byte waits in the ring and causes no second
  // report.
  acia.receiveData(0x42);
  EXPECT_EQ(levels, std::vector<bool>{true});
  uint8_t st = acia.read(1);
  EXPECT_TRUE(st & ACIA6551::STATUS_RX_FULL);
  EXPECT_TRUE(st & ACIA6551::STATUS_IRQ);

  EXPECT_EQ(acia.read(0), 0x41);
  // The queued byte moved up and asserted the line once more.
  EXPECT_EQ(levels, (std::vector<bool>{true, true}));
  EXPECT_TRUE(acia.irqState());
  EXPECT_EQ(acia.read(0), 0x42);
  // The last read lowers the line without a callback: levels still has two entries below, both
  // true.
  EXPECT_FALSE(acia.irqState());
  st = acia.read(1);
  EXPECT_FALSE(st & ACIA6551::STATUS_RX_FULL);
  EXPECT_FALSE(st & ACIA6551::STATUS_IRQ);
  EXPECT_EQ(levels.size(), 2u);
}

TEST_F(AciaFixture, ReceiveWithInterruptDisabledOnlySetsStatus) {
  acia.write(2, 0x02);
  acia.receiveData(0x10);
  EXPECT_TRUE(levels.empty());
  EXPECT_FALSE(acia.irqState());
  // 0x88 selects the interrupt bit (0x80) and the receiver-full bit (0x08); only the second may be
  // set.
  EXPECT_EQ(acia.read(1) & 0x88, 0x08);
  EXPECT_EQ(acia.read(0), 0x10);
}

TEST_F(AciaFixture, OverrunAfter257BytesKeepsTheFirstInOrder) {
  acia.write(2, 0x02);
  // One byte fits the data register and 256 fit the ring, so byte 257, the 258th, is lost and sets
  // overrun.
  for (int i = 0; i < 258; ++i) acia.receiveData(static_cast<uint8_t>(i));
  EXPECT_TRUE(acia.read(1) & ACIA6551::STATUS_OVERRUN);
  EXPECT_EQ(acia.queuedBytes(), 256);
  // The values wrap at 8 bits: the last byte kept is number 256 and reads as 0x00. Had the lost
  // byte replaced an older one, the order would break here.
  for (int i = 0; i < 257; ++i) {
    ASSERT_EQ(acia.read(0), static_cast<uint8_t>(i)) << "byte " << i;
    if (i == 0) {
      EXPECT_FALSE(acia.read(1) & ACIA6551::STATUS_OVERRUN) << "read clears overrun";
    }
  }
  EXPECT_FALSE(acia.read(1) & ACIA6551::STATUS_RX_FULL);
  EXPECT_EQ(acia.queuedBytes(), 0);
}

TEST_F(AciaFixture, ProgrammedResetDropsInterruptSilently) {
  acia.write(2, 0x0B);  // DTR, rx interrupt off, tx control 10
  acia.write(2, 0x00);
  acia.receiveData(0x33);
  ASSERT_TRUE(acia.irqState());
  levels.clear();
  // A write to the status register is the programmed reset, and its value does not matter: 0xFF
  // here and 0x00 below act alike. Unlike reset(), it lowers the line without a callback and keeps
  // the received byte.
  acia.write(1, 0xFF);
  EXPECT_FALSE(acia.irqState());
  EXPECT_TRUE(levels.empty());
  EXPECT_EQ(acia.read(1) & 0x87, 0x00);
  EXPECT_TRUE(acia.read(1) & ACIA6551::STATUS_RX_FULL);

  // 0x0F sets the four low command bits. The reset clears bits 2 and 3, the transmitter control,
  // and keeps bits 0 and 1, which leaves 0x03.
  acia.write(2, 0x0F);
  acia.write(1, 0x00);
  EXPECT_EQ(acia.read(2), 0x03) << "programmed reset clears transmitter control";
}

TEST_F(AciaFixture, PeekHasNoSideEffects) {
  acia.write(2, 0x00);
  acia.receiveData(0x61);
  acia.receiveData(0x62);
  acia.write(3, 0x1E);
  levels.clear();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(acia.peek(0), 0x61);
    // Register numbers wrap at four, so 4 is the data register again. A peek that consumed the
    // byte would show 0x62 on the next pass.
    EXPECT_EQ(acia.peek(4), 0x61);
  }
  EXPECT_EQ(acia.peek(3), 0x1E);
  EXPECT_EQ(acia.peek(2), 0x00);
  EXPECT_EQ(acia.queuedBytes(), 1);
  EXPECT_TRUE(acia.irqState());
  EXPECT_TRUE(levels.empty());
}

TEST_F(AciaFixture, StateRoundTripIsByteExact) {
  acia.write(2, 0x09);
  acia.write(3, 0x1F);
  acia.write(0, 0x77);
  // Of 300 bytes, 257 are kept: one in the data register and 256 in the ring. Each of the five
  // reads below pulls one up, so 251 stay queued, the count found at offset 10, low byte first.
  for (int i = 0; i < 300; ++i) acia.receiveData(static_cast<uint8_t>(i * 3));
  for (int i = 0; i < 5; ++i) acia.read(0);

  uint8_t first[ACIA6551::STATE_SIZE + 4];
  ASSERT_EQ(acia.serialize(first, sizeof first), ACIA6551::STATE_SIZE);
  EXPECT_EQ(first[0], 0x77);
  EXPECT_EQ(first[3], 0x09);
  EXPECT_EQ(first[4], 0x1F);
  EXPECT_EQ(first[10] | (first[11] << 8), 251);

  ACIA6551 other;
  std::vector<bool> otherLevels;
  other.setIRQCallback([&](bool l) { otherLevels.push_back(l); });
  ASSERT_EQ(other.deserialize(first, ACIA6551::STATE_SIZE), ACIA6551::STATE_SIZE);
  EXPECT_TRUE(otherLevels.empty()) << "restoring never calls back";
  uint8_t second[ACIA6551::STATE_SIZE];
  ASSERT_EQ(other.serialize(second, sizeof second), ACIA6551::STATE_SIZE);
  EXPECT_EQ(0, std::memcmp(first, second, ACIA6551::STATE_SIZE));

  // The restored ring delivers what the original would.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(other.read(0), acia.read(0));
}

TEST_F(AciaFixture, StateShortOrOutOfRangeIsRefused) {
  acia.write(2, 0x02);
  acia.receiveData(0x12);
  acia.receiveData(0x34);
  uint8_t good[ACIA6551::STATE_SIZE];
  ASSERT_EQ(acia.serialize(good, sizeof good), ACIA6551::STATE_SIZE);
  EXPECT_EQ(acia.serialize(good, ACIA6551::STATE_SIZE - 1), 0u);
  EXPECT_EQ(acia.serialize(nullptr, 1000), 0u);

  ACIA6551 target;
  // The control value is a marker: acia's own is 0x00, so a block taken even in part could
  // overwrite 0x5A.
  target.write(3, 0x5A);
  EXPECT_EQ(target.deserialize(good, ACIA6551::STATE_SIZE - 1), 0u);
  EXPECT_EQ(target.deserialize(nullptr, 1000), 0u);

  // The offset names the low byte of a 16-bit little-endian field; 256 is stored as 0x00, 0x01.
  struct Case {
    int offset;
    int value;
  };
  const Case cases[] = {
      {6, 256},     // write position past the ring
      {8, 0xFFFF},  // read position past the ring
      {10, 257},    // more bytes than the ring holds
      {10, 0x8000},
  };
  for (const Case& c : cases) {
    uint8_t bad[ACIA6551::STATE_SIZE];
    std::memcpy(bad, good, sizeof bad);
    bad[c.offset] = static_cast<uint8_t>(c.value & 0xFF);
    bad[c.offset + 1] = static_cast<uint8_t>(c.value >> 8);
    EXPECT_EQ(target.deserialize(bad, sizeof bad), 0u) << "offset " << c.offset;
  }
  // Nothing of the refused blocks reached the chip.
  EXPECT_EQ(target.peek(3), 0x5A);
  EXPECT_EQ(target.queuedBytes(), 0);

  // A full ring is a valid state.
  uint8_t full[ACIA6551::STATE_SIZE];
  std::memcpy(full, good, sizeof full);
  // 0x0100 is 256, the largest count accepted; the table above refuses 257.
  full[10] = 0x00;
  full[11] = 0x01;
  EXPECT_EQ(target.deserialize(full, sizeof full), ACIA6551::STATE_SIZE);
  EXPECT_EQ(target.queuedBytes(), 256);
}

}  // namespace
}  // namespace k7m
