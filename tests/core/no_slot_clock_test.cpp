#include "core/no_slot_clock.h"

#include <array>
#include <vector>

#include <gtest/gtest.h>

namespace k7m {
namespace {

std::tm millenniumEve() {
  std::tm t{};
  t.tm_year = 1999 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 58;
  t.tm_wday = 5;  // a Friday
  return t;
}

// ROM contents that differ from address to address, with bit 0 both ways.
uint8_t romAt(uint16_t address) { return static_cast<uint8_t>(address * 37 + 11); }

class NoSlotClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.setTimeSource(millenniumEve);
    clock.setEnabled(true);
  }

  // One read of $C300 or $C301 per sequence bit; every result must be the ROM byte.
  void enterSequence(uint64_t sequence, int bits = 64) {
    for (int i = 0; i < bits; ++i) {
      auto address = static_cast<uint16_t>(0xC300 | ((sequence >> i) & 1) | (i & 0x3E) << 1);
      ASSERT_EQ(clock.interceptRead(address, romAt(address)), romAt(address)) << "bit " << i;
    }
  }

  std::array<uint8_t, 8> readTime() {
    std::array<uint8_t, 8> bytes{};
    for (int i = 0; i < 64; ++i) {
      auto address = static_cast<uint16_t>(0xC304 + (i & 0x7E));
      uint8_t result = clock.interceptRead(address, romAt(address));
      EXPECT_EQ(result & 0xFE, romAt(address) & 0xFE) << "only bit 0 carries the time";
      bytes[i / 8] |= static_cast<uint8_t>((result & 1) << (i % 8));
    }
    return bytes;
  }

  NoSlotClock clock;
};

TEST_F(NoSlotClockTest, RecognitionSequenceThenTheTime) {
  enterSequence(NoSlotClock::RECOGNITION_SEQUENCE);
  EXPECT_EQ(clock.state(), NoSlotClock::Delivering);
  const std::array<uint8_t, 8> expected = {0x00, 0x58, 0x59, 0x23, 0x06, 0x31, 0x12, 0x99};
  EXPECT_EQ(readTime(), expected);
  EXPECT_EQ(clock.state(), NoSlotClock::Idle);
  // Idle again: the ROM shows through unchanged.
  EXPECT_EQ(clock.interceptRead(0xC380, romAt(0xC380)), romAt(0xC380));
  // And the clock answers a second time.
  enterSequence(NoSlotClock::RECOGNITION_SEQUENCE);
  EXPECT_EQ(readTime(), expected);
}

TEST_F(NoSlotClockTest, AnyWrongBitReturnsToIdle) {
  for (int wrong : {1, 2, 31, 32, 63}) {
    SCOPED_TRACE(wrong);
    clock.reset();
    enterSequence(NoSlotClock::RECOGNITION_SEQUENCE ^ (1ull << wrong), wrong + 1);
    EXPECT_EQ(clock.state(), NoSlotClock::Idle);
    EXPECT_EQ(clock.bitIndex(), 0);
  }
  // A first bit of 0 never starts matching.
  clock.interceptRead(0xC300, 0);
  EXPECT_EQ(clock.state(), NoSlotClock::Idle);
  // After a mismatch the whole pattern is needed again.
  enterSequence(NoSlotClock::RECOGNITION_SEQUENCE ^ (1ull << 40), 41);
  enterSequence(NoSlotClock::RECOGNITION_SEQUENCE);
  EXPECT_EQ(clock.state(), NoSlotClock::Delivering);
}

TEST_F(NoSlotClockTest, WritesAndDisablingCancel) {
  enterSequence(NoSlotClock::RECOGNITION_SEQUENCE);
  clock.interceptRead(0xC300, 0);
  clock.interceptWrite(0xC3FF);
  EXPECT_EQ(clock.state(), NoSlotClock::Idle);
  EXPECT_EQ(clock.interceptRead(0xC301, 0x40), 0x40);  // recognition starts again
  EXPECT_EQ(clock.state(), NoSlotClock::Matching);

  enterSequence(NoSlotClock::RECOGNITION_SEQUENCE >> 1, 20);  // continue from bit 1
  clock.setEnabled(false);
  EXPECT_EQ(clock.state(), NoSlotClock::Idle);
  EXPECT_EQ(clock.timeBits(), 0u);
  clock.setEnabled(true);
  EXPECT_EQ(clock.bitIndex(), 0);

  // A disabled clock sees nothing.
  NoSlotClock off;
  off.setTimeSource(millenniumEve);
  for (int i = 0; i < 64; ++i) {
    auto address = static_cast<uint16_t>(0xC300 | ((NoSlotClock::RECOGNITION_SEQUENCE >> i) & 1));
    EXPECT_EQ(off.interceptRead(address, 0x55), 0x55);
  }
  EXPECT_EQ(off.state(), NoSlotClock::Idle);
  EXPECT_EQ(off.interceptRead(0xC300, 0x55), 0x55);
}

TEST_F(NoSlotClockTest, StateBytesRoundTripAndBadBytesAreRefused) {
  enterSequence(NoSlotClock::RECOGNITION_SEQUENCE, 10);
  std::vector<uint8_t> out = {0xEE};
  clock.serialize(out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], NoSlotClock::Matching);
  EXPECT_EQ(out[3], 10);

  NoSlotClock restored;
  restored.setTimeSource(millenniumEve);
  size_t offset = 1;
  ASSERT_TRUE(restored.deserialize(out.data(), out.size(), offset));
  EXPECT_EQ(offset, 4u);
  EXPECT_TRUE(restored.isEnabled());
  // The restored clock carries on where the saved one stopped.
  for (int i = 10; i < 64; ++i) {
    restored.interceptRead(static_cast<uint16_t>(0xC300 | ((NoSlotClock::RECOGNITION_SEQUENCE >> i) & 1)), 0);
  }
  EXPECT_EQ(restored.state(), NoSlotClock::Delivering);

  const std::vector<std::vector<uint8_t>> bad = {{1, 3, 0}, {1, 1, 64}, {1, 0xFF, 0xFF}, {1, 1}};
  for (const auto& bytes : bad) {
    NoSlotClock target;
    size_t at = 0;
    EXPECT_FALSE(target.deserialize(bytes.data(), bytes.size(), at));
    EXPECT_EQ(at, 0u);
    EXPECT_FALSE(target.isEnabled());
  }
  size_t past = 5;
  EXPECT_FALSE(clock.deserialize(out.data(), out.size(), past));
}

// The three state bytes carry no time bits: a clock restored halfway through
// delivering must go on with the time, not with whatever bits it held.
TEST_F(NoSlotClockTest, RestoredMidDeliveryGoesOnWithTheTime) {
  enterSequence(NoSlotClock::RECOGNITION_SEQUENCE);
  for (int i = 0; i < 12; ++i) clock.interceptRead(0xC304, 0);
  std::vector<uint8_t> out;
  clock.serialize(out);

  NoSlotClock restored;
  restored.setTimeSource(millenniumEve);
  size_t offset = 0;
  ASSERT_TRUE(restored.deserialize(out.data(), out.size(), offset));
  EXPECT_EQ(restored.timeBits(), NoSlotClock::encodeTime(millenniumEve()));
  for (int i = 12; i < 64; ++i) {
    EXPECT_EQ(restored.interceptRead(0xC304, 0), clock.interceptRead(0xC304, 0)) << "bit " << i;
  }
}

TEST(NoSlotClockTime, EncodingOfOtherDates) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 4;
  t.tm_hour = 7;
  t.tm_min = 5;
  t.tm_sec = 9;
  t.tm_wday = 0;  // Sunday
  EXPECT_EQ(NoSlotClock::encodeTime(t), 0x2601040107050900ull);
  t.tm_year = 2000 - 1900;
  EXPECT_EQ(NoSlotClock::encodeTime(t) >> 56, 0x00u);
  // The host clock gives a plausible time.
  std::tm now = NoSlotClock::hostLocalTime();
  EXPECT_GE(now.tm_year, 120);
}

}  // namespace
}  // namespace k7m
