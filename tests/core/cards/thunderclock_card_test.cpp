/*
 * Drives a clock card through port 0 as slot firmware would and checks the time it shifts out. A
 * write carries a command in bits 3 to 5 with a strobe and a clock line, and a read gives the
 * current data bit in bit 7. A rising strobe with command 3 latches the host time, after which
 * each rising clock moves on one bit. The helpers turn those pulses into 40 bits and then ten
 * 4-bit groups, while a fake clock supplies the time and counts requests. The remaining tests
 * cover the ROM windows, saved state and reset.
 */
#include "core/cards/thunderclock_card.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace k7m {
namespace {

constexpr uint8_t STROBE = 0x04;
constexpr uint8_t CLOCK = 0x02;
// Places the command above the two control lines: cmd(3) is 0x18, and 0x1C with the strobe raised.
constexpr uint8_t cmd(int c) { return static_cast<uint8_t>(c << 3); }

// month1 counts from 1 while tm_mon counts from 0, so December is passed as 12 and stored as 11.
// The weekday is stored as given, not worked out from the date.
std::tm makeTime(int hour, int minute, int second, int mday, int month1, int wday) {
  std::tm t{};
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_mday = mday;
  t.tm_mon = month1 - 1;
  t.tm_wday = wday;
  t.tm_year = 126;
  return t;
}

// A clock whose time the test sets, counting how often the card asks.
struct FakeClock {
  std::tm now{};
  bool available = true;
  int reads = 0;
  ThunderclockCard::TimeSource source() {
    // The lambda holds this, so the FakeClock must outlive the card and stay where it is; the
    // tests declare it first. A failed request still counts in reads and leaves out untouched.
    return [this](std::tm& out) {
      ++reads;
      if (!available) return false;
      out = now;
      return true;
    };
  }
};

// Strobes the read-time command in and clocks out all 40 bits as the
// firmware does, one bit per pulse on bit 7.
std::vector<int> readTimeBits(ThunderclockCard& card, bool strobe = true) {
  if (strobe) {
    card.writeIO(0, cmd(3) | STROBE);
    // Dropping the strobe makes the next command's strobe a rising edge again.
    card.writeIO(0, cmd(3));
  }
  std::vector<int> bits;
  for (int i = 0; i < 40; ++i) {
    // Read before pulsing: the strobe already puts bit 0 on the port, so pulsing first would lose
    // it.
    bits.push_back(card.readIO(0) >> 7);
    card.writeIO(0, cmd(3) | CLOCK);
    card.writeIO(0, cmd(3));
  }
  return bits;
}

// Needs at least 40 bits. Each group arrives lowest bit first, so December comes in as 0, 0, 1, 1
// and adds up to 4 + 8 = 12.
std::array<int, 10> groups(const std::vector<int>& bits) {
  std::array<int, 10> g{};
  for (int i = 0; i < 10; ++i) {
    for (int b = 0; b < 4; ++b) g[i] |= bits[i * 4 + b] << b;
  }
  return g;
}

TEST(ThunderclockCard, LastSecondOfTheYearReadsAsTenGroups) {
  FakeClock clock;
  clock.now = makeTime(23, 59, 59, 31, 12, 4);  // Thursday 31 December 2026
  ThunderclockCard card({}, clock.source());
  // Units come before tens for seconds, minutes, hours and day, then weekday and month take one
  // group each. The month is plain binary, so 12 fits in a single group.
  std::array<int, 10> expected{9, 5, 9, 5, 3, 2, 1, 3, 4, 12};
  EXPECT_EQ(groups(readTimeBits(card)), expected);
}

TEST(ThunderclockCard, TimeTableOfGroups) {
  struct Case {
    std::tm t;
    std::array<int, 10> g;
  };
  const Case cases[] = {
      {makeTime(0, 0, 0, 1, 1, 0), {0, 0, 0, 0, 0, 0, 1, 0, 0, 1}},
      {makeTime(12, 34, 56, 15, 6, 1), {6, 5, 4, 3, 2, 1, 5, 1, 1, 6}},
      {makeTime(9, 7, 3, 29, 2, 6), {3, 0, 7, 0, 9, 0, 9, 2, 6, 2}},
  };
  FakeClock clock;
  ThunderclockCard card({}, clock.source());
  // One card serves all the cases, so each strobe must both take the new time and go back to the
  // first bit.
  for (const Case& c : cases) {
    clock.now = c.t;
    EXPECT_EQ(groups(readTimeBits(card)), c.g) << c.t.tm_hour << ":" << c.t.tm_min;
  }
}

TEST(ThunderclockCard, ClockingPastTheEndReadsZeroAndHoldsTheLatch) {
  FakeClock clock;
  clock.now = makeTime(23, 59, 59, 31, 12, 4);
  ThunderclockCard card({}, clock.source());
  readTimeBits(card);
  // The fortieth bit was a 1, the top bit of month 12, so a 0 here shows that the position has
  // moved past the data.
  EXPECT_EQ(card.readIO(0), 0x00);
  for (int i = 0; i < 1000; ++i) {
    card.writeIO(0, cmd(3) | CLOCK);
    card.writeIO(0, cmd(3));
    ASSERT_EQ(card.readIO(0) & 0x80, 0);
  }

  // A shift command latches nothing; the next read-time strobe takes the
  // host's new time.
  int readsBefore = clock.reads;
  clock.now = makeTime(1, 2, 3, 4, 5, 6);
  card.writeIO(0, cmd(1) | STROBE);
  card.writeIO(0, cmd(1));
  EXPECT_EQ(clock.reads, readsBefore);
  std::array<int, 10> fresh = groups(readTimeBits(card));
  EXPECT_EQ(fresh, (std::array<int, 10>{3, 0, 2, 0, 1, 0, 4, 0, 6, 5}));
}

TEST(ThunderclockCard, OnlyShiftAndReadCommandsMoveTheBit) {
  FakeClock clock;
  clock.now = makeTime(23, 59, 59, 31, 12, 4);
  ThunderclockCard card({}, clock.source());
  card.writeIO(0, cmd(3) | STROBE);
  EXPECT_EQ(card.bitPos(), 0);
  // The strobe stays high during the clock pulse, so only the command can decide whether the bit
  // moves.
  for (int c : {0, 2, 4, 7}) {
    card.writeIO(0, cmd(c));  // strobe falls
    card.writeIO(0, cmd(c) | STROBE);
    card.writeIO(0, cmd(c) | STROBE | CLOCK);
    card.writeIO(0, cmd(c) | STROBE);
    EXPECT_EQ(card.command(), c);
    EXPECT_EQ(card.bitPos(), 0) << "command " << c;
  }
}

TEST(ThunderclockCard, OnlyRisingStrobeTakesACommand) {
  FakeClock clock;
  ThunderclockCard card({}, clock.source());
  card.writeIO(0, cmd(1) | STROBE);
  EXPECT_EQ(card.command(), 1);
  card.writeIO(0, cmd(3) | STROBE);  // strobe still high
  EXPECT_EQ(card.command(), 1);
  // Held-high clock likewise counts once.
  card.writeIO(0, cmd(1) | STROBE | CLOCK);
  card.writeIO(0, cmd(1) | STROBE | CLOCK);
  EXPECT_EQ(card.bitPos(), 1);
}

TEST(ThunderclockCard, FirmwareSitsInSlotPageAndExpansionSpace) {
  std::vector<uint8_t> image(2048);
  // Adding the page number keeps pages apart: i * 7 alone repeats every 256 bytes, and a read from
  // the wrong page would still match.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  FakeClock clock;
  ThunderclockCard card(image, clock.source());
  EXPECT_TRUE(card.hasROM());
  EXPECT_TRUE(card.hasExpansionROM());
  EXPECT_EQ(card.readROM(0x12), image[0x12]);
  EXPECT_EQ(card.readExpansionROM(0x7FF), image[0x7FF]);
  EXPECT_EQ(card.readExpansionROM(0x800), 0xFF);

  ThunderclockCard bare({}, clock.source());
  EXPECT_EQ(bare.readROM(0), 0xFF);
  EXPECT_EQ(bare.readExpansionROM(0), 0xFF);
  EXPECT_STREQ(bare.getName(), "Thunderclock");
  EXPECT_EQ(bare.getPreferredSlot(), 5);
}

TEST(ThunderclockCard, MissingHostTimeKeepsThePreviousLatch) {
  FakeClock clock;
  clock.now = makeTime(12, 34, 56, 15, 6, 1);
  ThunderclockCard card({}, clock.source());
  // The card already latched 12:34:56 when it was built. The strobe's request now fails, but
  // reading still starts from the first bit of that time.
  clock.available = false;
  EXPECT_EQ(groups(readTimeBits(card)), (std::array<int, 10>{6, 5, 4, 3, 2, 1, 5, 1, 1, 6}));
}

TEST(ThunderclockCard, StateRoundTripKeepsTheLatchedTime) {
  FakeClock clock;
  clock.now = makeTime(23, 59, 59, 31, 12, 4);
  ThunderclockCard card({}, clock.source());
  card.writeIO(0, cmd(3) | STROBE);
  card.writeIO(0, cmd(3));
  for (int i = 0; i < 7; ++i) {
    card.writeIO(0, cmd(3) | CLOCK);
    card.writeIO(0, cmd(3));
  }
  uint8_t first[ThunderclockCard::STATE_SIZE];
  ASSERT_EQ(card.getStateSize(), 72u);
  ASSERT_EQ(card.serialize(first, sizeof first), 72u);
  // Byte 2 holds the command, byte 4 the number of latched bits and byte 5 the position after
  // seven pulses.
  EXPECT_EQ(first[2], 3);
  EXPECT_EQ(first[4], 40);
  EXPECT_EQ(first[5], 7);

  FakeClock other;
  other.now = makeTime(1, 1, 1, 1, 1, 1);
  ThunderclockCard restored({}, other.source());
  ASSERT_EQ(restored.deserialize(first, sizeof first), 72u);
  uint8_t second[ThunderclockCard::STATE_SIZE];
  ASSERT_EQ(restored.serialize(second, sizeof second), 72u);
  EXPECT_EQ(0, std::memcmp(first, second, sizeof first));

  // The rest of the saved time comes out, not the new card's clock.
  std::vector<int> all = readTimeBits(card, false);
  // No strobe here, since it would latch each card's own clock. Both continue from bit 7, giving
  // 33 saved bits and then zeros.
  std::vector<int> fromRestored = readTimeBits(restored, false);
  EXPECT_EQ(all, fromRestored);
}

TEST(ThunderclockCard, StateShortOrOutOfRange) {
  FakeClock clock;
  clock.now = makeTime(23, 59, 59, 31, 12, 4);
  ThunderclockCard card({}, clock.source());
  uint8_t good[ThunderclockCard::STATE_SIZE];
  ASSERT_EQ(card.serialize(good, sizeof good), 72u);
  EXPECT_EQ(card.serialize(good, 71), 0u);
  EXPECT_EQ(card.deserialize(good, 71), 0u);

  // A bit count beyond the 64-entry table is refused and changes nothing.
  uint8_t bad[ThunderclockCard::STATE_SIZE];
  std::memcpy(bad, good, sizeof bad);
  bad[4] = 200;
  // The command is changed as well, so a load that stored some fields before refusing the count
  // would show up below.
  bad[2] = 1;
  EXPECT_EQ(card.deserialize(bad, sizeof bad), 0u);
  EXPECT_EQ(card.bitCount(), 40);
  EXPECT_EQ(card.command(), 0);

  // A position far past the table is never used to index it: pulses keep
  // reading 0.
  std::memcpy(bad, good, sizeof bad);
  bad[2] = 3;
  bad[4] = 64;
  bad[5] = 250;
  // With every table entry set to 1, any read from inside the table would raise bit 7.
  std::memset(bad + 6, 1, 64);
  ASSERT_EQ(card.deserialize(bad, sizeof bad), 72u);
  // Ten pulses carry the position from 250 past 255. If it wrapped as a byte, the sixth pulse
  // would bring it to 0 and a 1 would appear.
  for (int i = 0; i < 10; ++i) {
    card.writeIO(0, cmd(3) | CLOCK);
    card.writeIO(0, cmd(3));
    ASSERT_EQ(card.readIO(0) & 0x80, 0);
  }
}

TEST(ThunderclockCard, ResetRelatchesAndClearsTheRegister) {
  FakeClock clock;
  clock.now = makeTime(23, 59, 59, 31, 12, 4);
  ThunderclockCard card({}, clock.source());
  card.writeIO(0, cmd(3) | STROBE);
  // The first bit out is the lowest bit of the seconds digit 9, which is 1.
  EXPECT_EQ(card.readIO(0), 0x80);
  EXPECT_EQ(card.peekIO(0xF), 0x80);
  card.reset();
  EXPECT_EQ(card.readIO(0), 0x00);
  EXPECT_EQ(card.command(), 0);
  // A full 40-bit time is latched, yet the port reads 0 after the reset.
  EXPECT_EQ(card.bitCount(), 40);
  EXPECT_EQ(card.bitPos(), 0);
}

}  // namespace
}  // namespace k7m
