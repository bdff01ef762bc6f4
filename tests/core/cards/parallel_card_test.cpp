#include "core/cards/parallel_card.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/card_helpers.h"

namespace k7m {
namespace {

using tessan::test::parallelReady;

// A PROM image whose slot page (bytes $100-$1FF) holds each byte's own index
// inverted, so a wrong rearrangement shows as a wrong value.
std::vector<uint8_t> makeImage() {
  std::vector<uint8_t> image(ParallelCard::ROM_SIZE, 0xEE);
  for (int i = 0; i < 256; ++i) image[0x100 + i] = static_cast<uint8_t>(~i);
  return image;
}

struct ParallelFixture : ::testing::Test {
  std::vector<uint8_t> image = makeImage();
  ParallelCard card{image};
  std::vector<uint8_t> printed;
  void SetUp() override {
    card.setParallelTxCallback([this](uint8_t b) { printed.push_back(b); });
  }
  // The slot page as the card keeps it: the PROM's order, with address
  // line 6 swapped against the image, which reads straight when ready.
  uint8_t page(int i) const { return image[0x100 + (i ^ 0x40)]; }
};

TEST_F(ParallelFixture, ByteReachesHostAndBusyLastsSixtyFourCycles) {
  EXPECT_EQ(card.readIO(1), 0xD0);
  card.writeIO(0, 0xC1);
  EXPECT_EQ(printed, std::vector<uint8_t>{0xC1});
  EXPECT_EQ(card.readIO(0), 0xC1);
  for (int i = 0; i < 63; ++i) {
    card.update(1);
    ASSERT_EQ(card.readIO(1), 0x10) << "cycle " << i + 1;
  }
  card.update(1);
  EXPECT_EQ(card.readIO(1), 0xD0);
  EXPECT_EQ(card.readIO(4), 0xD0);
  EXPECT_EQ(card.readIO(6), 0xD0);

  // Larger steps: 63 leaves one cycle, the next step of any size ends it.
  card.writeIO(0, 0x8D);
  card.update(63);
  EXPECT_EQ(card.statusWithBusy(), 0x10);
  card.update(5);
  EXPECT_EQ(card.statusWithBusy(), 0xD0);
}

TEST_F(ParallelFixture, WritesWhileBusyStillPrintAndRestartTheTime) {
  card.writeIO(0, 0x01);
  card.update(40);
  card.writeIO(0, 0x02);
  card.update(40);
  EXPECT_EQ(card.statusWithBusy(), 0x10);
  card.update(24);
  EXPECT_EQ(card.statusWithBusy(), 0xD0);
  EXPECT_EQ(printed, (std::vector<uint8_t>{0x01, 0x02}));

  card.setParallelTxCallback(nullptr);
  card.writeIO(0, 0x03);
  EXPECT_EQ(printed.size(), 2u);
  EXPECT_EQ(card.readIO(0), 0x03);
}

TEST_F(ParallelFixture, RegisterSevenReleasesBusyButPeekDoesNot) {
  card.writeIO(0, 0x41);
  EXPECT_EQ(card.peekIO(7), 0xFF);
  EXPECT_EQ(card.peekIO(6), 0xFF);
  EXPECT_EQ(card.peekIO(1), 0x10);
  EXPECT_FALSE(parallelReady(card));
  EXPECT_EQ(card.readIO(7), 0xD0);
  EXPECT_TRUE(parallelReady(card));
  EXPECT_EQ(card.readIO(1), 0xD0);
}

TEST_F(ParallelFixture, RegisterMap) {
  card.writeIO(2, 0x3B);
  EXPECT_EQ(card.readIO(2), 0x3B);
  EXPECT_EQ(card.peekIO(2), 0x3B);
  for (uint8_t reg : {3, 5, 8, 9, 0xA, 0xF}) {
    card.writeIO(reg, 0x00);
    EXPECT_EQ(card.readIO(reg), 0xFF) << int(reg);
    EXPECT_EQ(card.peekIO(reg), 0xFF) << int(reg);
  }
  EXPECT_TRUE(printed.empty());
  card.writeIO(0x10, 0x66);  // only the low four bits select
  EXPECT_EQ(printed, std::vector<uint8_t>{0x66});
}

TEST_F(ParallelFixture, SlotPageRearrangementFollowsBusy) {
  // Ready.
  EXPECT_EQ(card.readROM(0x05), page(0x45));
  EXPECT_EQ(card.readROM(0x45), page(0x05));
  EXPECT_EQ(card.readROM(0x85), page(0xC5));
  EXPECT_EQ(card.readROM(0xC5), page(0x85));
  // Busy: only the top quarter changes.
  card.writeIO(0, 0x20);
  EXPECT_EQ(card.readROM(0x05), page(0x45));
  EXPECT_EQ(card.readROM(0x45), page(0x05));
  EXPECT_EQ(card.readROM(0x85), page(0xC5));
  EXPECT_EQ(card.readROM(0xC5), page(0xC5));
  for (int off = 0; off < 256; ++off) {
    int expected = (off >= 0xC0) ? off : off ^ 0x40;
    ASSERT_EQ(card.readROM(static_cast<uint8_t>(off)), page(expected)) << off;
  }
}

TEST_F(ParallelFixture, ReadyPageReadsAsTheImageAndBusyRepeatsTheThirdQuarter) {
  for (int off = 0; off < 256; ++off) {
    ASSERT_EQ(card.readROM(static_cast<uint8_t>(off)), image[0x100 + off]) << off;
  }
  card.writeIO(0, 0x0D);
  for (int off = 0; off < 256; ++off) {
    int from = off >= 0xC0 ? off - 0x40 : off;
    ASSERT_EQ(card.readROM(static_cast<uint8_t>(off)), image[0x100 + from]) << off;
  }
}

TEST_F(ParallelFixture, NoExpansionRomAndFixedIdentity) {
  EXPECT_TRUE(card.hasROM());
  EXPECT_FALSE(card.hasExpansionROM());
  EXPECT_EQ(card.readExpansionROM(0x123), 0xFF);
  EXPECT_FALSE(card.isIRQActive());
  EXPECT_STREQ(card.getName(), "Parallel Card");
  EXPECT_EQ(card.getPreferredSlot(), 1);

  ParallelCard bare{std::span<const uint8_t>{}};
  EXPECT_EQ(bare.readROM(0), 0xFF);
}

// In a machine the card keeps no count of its own: its busy time follows
// the cycle the running instruction began at whenever it is looked at. Driven
// alike, it must answer, print and save exactly as a card counted down after
// every instruction, including across a state restored and a clock set back.
TEST_F(ParallelFixture, FollowingTheClockMatchesCountingDownAfterEveryInstruction) {
  ParallelCard counted{image};
  ParallelCard clocked{image};
  uint64_t instructionStart = 5000;
  clocked.setCycleCallback([&instructionStart] { return instructionStart; });
  std::vector<uint8_t> printedByClocked;
  clocked.setParallelTxCallback([&printedByClocked](uint8_t b) { printedByClocked.push_back(b); });
  counted.setParallelTxCallback([this](uint8_t b) { printed.push_back(b); });
  uint32_t x = 3;
  int busyReads = 0;
  for (int step = 0; step < 40000; ++step) {
    x = x * 1664525u + 1013904223u;
    // What the instruction does with the card, at the cycle it began.
    switch ((x >> 10) % 24) {
      case 0:
      case 1:
        counted.writeIO(0, static_cast<uint8_t>(x >> 20));
        clocked.writeIO(0, static_cast<uint8_t>(x >> 20));
        break;
      case 2:
        ASSERT_EQ(counted.readIO(7), clocked.readIO(7)) << step;
        break;
      case 3: {
        const uint8_t offset = static_cast<uint8_t>(0xC0 | (x >> 24));
        ASSERT_EQ(counted.readROM(offset), clocked.readROM(offset)) << step;
        break;
      }
      case 4:
        ASSERT_EQ(counted.peekIO(1), clocked.peekIO(1)) << step;
        break;
      default: {
        const uint8_t status = counted.readIO(1);
        ASSERT_EQ(status, clocked.readIO(1)) << step;
        busyReads += status == ParallelCard::STATUS_BUSY;
        break;
      }
    }
    const int cycles = 2 + static_cast<int>((x >> 28) % 6);
    instructionStart += static_cast<uint64_t>(cycles);
    counted.update(cycles);
    if (step % 500 == 250) {
      uint8_t a[ParallelCard::STATE_SIZE], b[ParallelCard::STATE_SIZE];
      ASSERT_EQ(counted.serialize(a, sizeof a), clocked.serialize(b, sizeof b));
      ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << step;
      if (step % 3000 == 250) {
        // A restored state (with the clock moved on, or set back) counts its
        // busy time from the moment it is restored.
        instructionStart = step % 6000 == 250 ? instructionStart + 100000 : 1000;
        ASSERT_EQ(clocked.deserialize(a, sizeof a), sizeof a);
        ASSERT_EQ(counted.deserialize(a, sizeof a), sizeof a);
      }
    }
  }
  EXPECT_EQ(printed, printedByClocked);
  EXPECT_GT(busyReads, 1000);
  EXPECT_GT(printed.size(), 1000u);
}

TEST_F(ParallelFixture, StateRoundTrip) {
  card.setSlotNumber(6);
  card.writeIO(2, 0x0E);
  card.writeIO(0, 0x7F);
  uint8_t first[ParallelCard::STATE_SIZE];
  ASSERT_EQ(card.getStateSize(), 9u);
  ASSERT_EQ(card.serialize(first, sizeof first), 9u);
  // Busy for the whole 64 cycles after the data write.
  const uint8_t expected[9] = {0x7F, 0x50, 0x0E, 0x00, 0x06, 0x00, 0x00, 0x81, 64};
  EXPECT_EQ(0, std::memcmp(first, expected, 9));

  std::vector<uint8_t> otherImage = makeImage();
  ParallelCard other{otherImage};
  ASSERT_EQ(other.deserialize(first, sizeof first), 9u);
  uint8_t second[ParallelCard::STATE_SIZE];
  ASSERT_EQ(other.serialize(second, sizeof second), 9u);
  EXPECT_EQ(0, std::memcmp(first, second, 9));
  EXPECT_EQ(other.slotNumber(), 6);
  EXPECT_FALSE(parallelReady(other));
  other.update(63);
  EXPECT_FALSE(parallelReady(other));
  other.update(1);
  EXPECT_TRUE(parallelReady(other));

  // A state from before the busy line was kept leaves it as it is.
  uint8_t older[9];
  std::memcpy(older, first, 9);
  older[7] = older[8] = 0;
  ASSERT_EQ(card.deserialize(older, 9), 9u);
  EXPECT_FALSE(parallelReady(card));
  // A busy time longer than the printer's is refused.
  older[7] = 0x81;
  older[8] = 65;
  EXPECT_EQ(card.deserialize(older, 9), 0u);

  // The second bank is a valid state too (high byte first).
  uint8_t bank[9];
  std::memcpy(bank, first, 9);
  bank[5] = 0x08;
  EXPECT_EQ(other.deserialize(bank, 9), 9u);
  ASSERT_EQ(other.serialize(second, 9), 9u);
  EXPECT_EQ(second[5], 0x08);
  EXPECT_EQ(second[6], 0x00);
  EXPECT_EQ(other.readExpansionROM(0xFFFF), 0xFF);
}

TEST_F(ParallelFixture, StateShortOrWithAForeignBankIsRefused) {
  uint8_t good[ParallelCard::STATE_SIZE];
  ASSERT_EQ(card.serialize(good, sizeof good), 9u);
  EXPECT_EQ(card.serialize(good, 8), 0u);
  EXPECT_EQ(card.deserialize(good, 8), 0u);

  card.writeIO(2, 0x44);
  for (uint16_t bank : {0x0001, 0x0400, 0x0801, 0x1000, 0xFFFF, 0x0008}) {
    uint8_t bad[9];
    std::memcpy(bad, good, 9);
    bad[0] = 0x99;
    bad[5] = static_cast<uint8_t>(bank >> 8);
    bad[6] = static_cast<uint8_t>(bank & 0xFF);
    EXPECT_EQ(card.deserialize(bad, 9), 0u) << std::hex << bank;
  }
  EXPECT_EQ(card.readIO(2), 0x44);
  EXPECT_NE(card.readIO(0), 0x99);
  for (uint32_t a = 0; a < 0x10000; a += 0x1FF) {
    ASSERT_EQ(card.readExpansionROM(static_cast<uint16_t>(a)), 0xFF);
  }
}

TEST_F(ParallelFixture, ResetValues) {
  card.writeIO(0, 0x12);
  card.writeIO(2, 0x00);
  card.reset();
  EXPECT_EQ(card.readIO(0), 0x00);
  EXPECT_EQ(card.readIO(2), 0x0C);
  EXPECT_EQ(card.readIO(1), 0xD0);
  uint8_t state[9];
  ASSERT_EQ(card.serialize(state, 9), 9u);
  EXPECT_EQ(state[1], 0x50);
  EXPECT_EQ(state[3], 1);
}

}  // namespace
}  // namespace k7m
