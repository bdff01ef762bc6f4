#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/cards/ay8910.h"
#include "core/cards/mockingboard_card.h"
#include "core/cards/via6522.h"

namespace {

using k7m::AY8910;
using k7m::VIA6522;

constexpr uint8_t ORB = 0, ORA = 1, DDRB = 2, DDRA = 3, T1CL = 4, T1CH = 5, T1LL = 6, T1LH = 7, T2CL = 8, T2CH = 9,
                  ACR = 11, IFR = 13, IER = 14, ORA_NH = 15;

void loadT1(VIA6522& via, uint16_t latch) {
  via.write(T1CL, static_cast<uint8_t>(latch));
  via.write(T1CH, static_cast<uint8_t>(latch >> 8));
}

// Cycles until the flag appears, stepping one cycle at a time.
int cyclesUntilFlag(VIA6522& via, uint8_t flag, int limit) {
  for (int c = 1; c <= limit; ++c) {
    via.update(1);
    if (via.peek(IFR) & flag) return c;
  }
  return -1;
}

TEST(VIA6522, Timer1OneShotFiresOnceAtLatchPlusTwo) {
  for (uint16_t latch : {0, 1, 5, 300, 0x1234}) {
    VIA6522 via;
    loadT1(via, latch);
    EXPECT_EQ(cyclesUntilFlag(via, 0x40, 70000), latch + 2) << "latch " << latch;
    // Just past zero the counter reads $FFFF, then reloads from the latch
    // and counts it down again, as in free-running mode.
    EXPECT_EQ(via.peek(T1CL), 0xFF);
    EXPECT_EQ(via.peek(T1CH), 0xFF);
    via.update(1);
    EXPECT_EQ(via.peek(T1CL), latch & 0xFF);
    EXPECT_EQ(via.peek(T1CH), latch >> 8);
    via.update(latch + 1);
    EXPECT_EQ(via.peek(T1CH), 0xFF) << "past zero again";
    via.update(3);
    EXPECT_EQ(via.getT1Counter(), latch >= 2 ? latch - 2 : -latch) << "reloaded again";
    via.read(T1CL);  // clears the flag
    EXPECT_EQ(via.peek(IFR) & 0x40, 0);
    EXPECT_EQ(cyclesUntilFlag(via, 0x40, 140000), -1) << "one-shot fired twice";
    loadT1(via, latch);
    EXPECT_EQ(cyclesUntilFlag(via, 0x40, 70000), latch + 2) << "reload, latch " << latch;
  }
}

// One long update lands where single cycles do, in both modes.
TEST(VIA6522, Timer1OneShotReloadsInLongUpdates) {
  for (int span : {1, 7, 9, 10, 25, 1000}) {
    VIA6522 stepped, jumped;
    loadT1(stepped, 7);
    loadT1(jumped, 7);
    for (int i = 0; i < span; ++i) stepped.update(1);
    jumped.update(span);
    EXPECT_EQ(jumped.getT1Counter(), stepped.getT1Counter()) << "span " << span;
    EXPECT_EQ(jumped.peek(IFR), stepped.peek(IFR)) << "span " << span;
  }
}

// The reset line clears registers and interrupts; the timers' counters and
// latches survive and keep counting, but nothing is armed.
TEST(VIA6522, ResetKeepsTimerCountersAndLatches) {
  VIA6522 via;
  via.write(ACR, 0x40);
  via.write(IER, 0xC0);
  loadT1(via, 0x1234);
  via.write(T2CL, 0x78);
  via.write(T2CH, 0x05);
  via.update(0x10);
  via.reset();
  EXPECT_EQ(via.peek(T1CL), 0x25);
  EXPECT_EQ(via.peek(T1CH), 0x12);
  EXPECT_EQ(via.peek(T1LL), 0x34);
  EXPECT_EQ(via.peek(T1LH), 0x12);
  EXPECT_EQ(via.getT2Counter(), 0x0579 - 0x10);
  EXPECT_EQ(via.getACR(), 0);
  EXPECT_EQ(via.getIER(), 0);
  EXPECT_EQ(via.getIFR(), 0);
  via.update(0x1300);
  EXPECT_NE(via.getT1Counter(), 0x1225) << "still counting";
  EXPECT_EQ(via.getIFR(), 0) << "not armed: no flag";
  // A T1C-H write arms timer 1 again with the kept low latch byte.
  via.write(T1CH, 0x00);
  EXPECT_EQ(via.getT1Counter(), 0x35);
}

TEST(VIA6522, Timer1FreeRunningRepeatsEveryLatchPlusTwo) {
  for (uint16_t latch : {0, 3, 100}) {
    VIA6522 via;
    via.write(ACR, 0x40);
    loadT1(via, latch);
    for (int period = 0; period < 5; ++period) {
      EXPECT_EQ(cyclesUntilFlag(via, 0x40, 1000), latch + 2) << "latch " << latch;
      via.write(IFR, 0x40);
    }
  }
}

// One long update must leave the timers where single cycles would have.
TEST(VIA6522, LongUpdatesMatchSingleCycles) {
  for (uint8_t acr : {0x00, 0x40}) {
    for (int span : {1, 2, 7, 9, 12, 50, 70000, 140001}) {
      VIA6522 a, b;
      for (VIA6522* v : {&a, &b}) {
        v->write(ACR, acr);
        loadT1(*v, 5);
        v->write(T2CL, 20);
        v->write(T2CH, 0);
      }
      a.update(span);
      for (int i = 0; i < span; ++i) b.update(1);
      EXPECT_EQ(a.getT1Counter(), b.getT1Counter()) << "acr " << int(acr) << " span " << span;
      EXPECT_EQ(a.getT2Counter(), b.getT2Counter()) << span;
      EXPECT_EQ(a.peek(IFR), b.peek(IFR)) << "acr " << int(acr) << " span " << span;
    }
  }
}

TEST(VIA6522, FreeRunningFlagSetWhenOneUpdateSpansPeriods) {
  VIA6522 via;
  via.write(ACR, 0x40);
  loadT1(via, 10);
  via.update(12);
  ASSERT_TRUE(via.peek(IFR) & 0x40);
  via.write(IFR, 0x40);
  via.update(36);  // three whole periods from the -1 point
  EXPECT_TRUE(via.peek(IFR) & 0x40);
  EXPECT_EQ(via.getT1Counter(), -1);
}

TEST(VIA6522, Timer2OneShotAndPulseCountingMode) {
  VIA6522 via;
  via.write(T2CL, 10);
  via.write(T2CH, 0);
  EXPECT_EQ(cyclesUntilFlag(via, 0x20, 100), 12);
  via.read(T2CL);
  EXPECT_EQ(cyclesUntilFlag(via, 0x20, 140000), -1);

  VIA6522 full;
  full.write(T2CL, 0xFF);
  full.write(T2CH, 0xFF);
  EXPECT_EQ(full.getT2Counter(), 0);
  full.update(1);
  EXPECT_TRUE(full.peek(IFR) & 0x20);

  VIA6522 counting;
  counting.write(ACR, 0x20);
  counting.write(T2CL, 1);
  counting.write(T2CH, 0);
  counting.update(1000);
  EXPECT_EQ(counting.getT2Counter(), 2);
  EXPECT_EQ(counting.peek(IFR) & 0x20, 0);
}

TEST(VIA6522, InterruptRegistersAndCallbackOnRiseOnly) {
  VIA6522 via;
  int calls = 0;
  via.setIRQCallback([&] { ++calls; });
  loadT1(via, 0);
  via.update(2);
  EXPECT_EQ(via.read(IFR), 0x40);  // flag without bit 7: not enabled
  EXPECT_FALSE(via.isIRQActive());
  EXPECT_EQ(calls, 0);

  via.write(IER, 0xC0);  // enabling a pending flag raises the output
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(via.isIRQActive());
  EXPECT_EQ(via.read(IER), 0xC0);
  EXPECT_EQ(via.read(IFR), 0xC0);
  via.write(IER, 0xC0);  // already high: no second call
  EXPECT_EQ(calls, 1);

  via.read(T1CL);  // clears the flag; the fall makes no call
  EXPECT_FALSE(via.isIRQActive());
  EXPECT_EQ(via.read(IFR), 0x00);
  EXPECT_EQ(calls, 1);

  loadT1(via, 0);
  via.update(2);
  EXPECT_EQ(calls, 2);
  via.write(IFR, 0x40);
  EXPECT_FALSE(via.isIRQActive());
  via.write(IER, 0x40);  // bit 7 clear: disables
  EXPECT_EQ(via.read(IER), 0x80);

  // Set and clear act on the named bits alone.
  via.write(IER, 0xC0);
  via.write(IER, 0xA0);
  EXPECT_EQ(via.read(IER), 0xE0);
  via.write(IER, 0x40);
  EXPECT_EQ(via.read(IER), 0xA0);
}

TEST(VIA6522, PeekChangesNothing) {
  VIA6522 via;
  via.write(IER, 0xC0);
  loadT1(via, 0);
  via.update(2);
  for (int reg = 0; reg < 16; ++reg) via.peek(static_cast<uint8_t>(reg));
  EXPECT_TRUE(via.isIRQActive());
  EXPECT_EQ(via.read(T1CL), 0xFF);
  EXPECT_FALSE(via.isIRQActive());
}

// Drives the bus the way Mockingboard software does: function on port B,
// data on port A, then back to inactive.
struct Bus {
  VIA6522 via;
  AY8910 ay;
  Bus() {
    via.setHooks(soundChipBus(ay));
    via.write(DDRA, 0xFF);
    via.write(DDRB, 0x07);
    via.write(ORB, 0x04);
  }
  void latch(uint8_t reg) {
    via.write(ORA, reg);
    via.write(ORB, 0x07);
    via.write(ORB, 0x04);
  }
  void write(uint8_t value) {
    via.write(ORA, value);
    via.write(ORB, 0x06);
    via.write(ORB, 0x04);
  }
  void set(uint8_t reg, uint8_t value) {
    latch(reg);
    write(value);
  }
};

TEST(VIA6522, BusLatchesRegistersIntoTheSoundChip) {
  Bus bus;
  bus.set(7, 0x3E);
  bus.set(0, 0x55);
  bus.set(1, 0x0F);
  EXPECT_EQ(bus.ay.getRegister(7), 0x3E);
  EXPECT_EQ(bus.ay.getRegister(0), 0x55);
  EXPECT_EQ(bus.ay.getRegister(1), 0x0F);
  EXPECT_EQ(bus.ay.getWriteCount(), 3);

  // Read back: latch R7, switch port A to input, read function.
  bus.latch(7);
  bus.via.write(DDRA, 0x00);
  bus.via.write(ORB, 0x05);
  EXPECT_EQ(bus.via.read(ORA), 0x3E);
  EXPECT_EQ(bus.via.read(ORA_NH), 0x3E);
  bus.via.write(ORB, 0x04);
  EXPECT_EQ(bus.via.read(ORA), 0xFF);  // nobody drives the bus
}

TEST(VIA6522, RepeatedOperationsAndDeselectedWrites) {
  Bus bus;
  bus.via.write(ORA, 0x3E);
  bus.via.write(ORB, 0x06);  // write with no register latched yet
  EXPECT_EQ(bus.ay.getWriteCount(), 0);
  bus.via.write(ORB, 0x04);

  bus.latch(8);
  bus.via.write(ORA, 0x0A);
  bus.via.write(ORB, 0x06);
  bus.via.write(ORB, 0x06);  // same function, same data: one write only
  EXPECT_EQ(bus.ay.getWriteCount(), 1);
  bus.via.write(ORB, 0x04);

  bus.latch(0x20);  // out of range: deselects
  EXPECT_FALSE(bus.via.isChipSelected());
  bus.write(0x0C);
  EXPECT_EQ(bus.ay.getRegister(8), 0x0A);
  EXPECT_EQ(bus.ay.getWriteCount(), 1);
}

TEST(VIA6522, ResetLineResetsTheChipOnceOnItsFallingEdge) {
  Bus bus;
  bus.set(8, 0x0F);
  bus.set(11, 0x20);
  bus.via.write(ORB, 0x00);
  EXPECT_EQ(bus.ay.getRegister(8), 0);
  EXPECT_EQ(bus.ay.getRegister(11), 0);
  bus.ay.applyRegisterWrite(9, 0x0C);
  bus.via.write(ORA, 0x09);
  bus.via.write(ORB, 0x03);  // still held low: no second reset, no latch
  bus.via.write(ORB, 0x02);
  EXPECT_EQ(bus.ay.getRegister(9), 0x0C);
  EXPECT_EQ(bus.via.getBusFunction(), 0);
  bus.via.write(ORB, 0x04);
  bus.set(10, 0x07);
  EXPECT_EQ(bus.ay.getRegister(10), 0x07);
}

// After a reset the chip has no register address: a data write before the
// next latch goes nowhere, not into R0.
TEST(VIA6522, WriteAfterResetWithoutLatchGoesNowhere) {
  Bus bus;
  bus.set(8, 0x0F);
  bus.via.write(ORB, 0x00);  // reset
  bus.via.write(ORB, 0x04);
  const int writes = bus.ay.getWriteCount();
  bus.via.write(ORA, 0x5A);
  bus.via.write(ORB, 0x06);  // write, nothing latched since the reset
  bus.via.write(ORB, 0x04);
  EXPECT_EQ(bus.ay.getRegister(0), 0);
  EXPECT_EQ(bus.ay.getWriteCount(), writes);
  EXPECT_FALSE(bus.via.isChipSelected());
  bus.set(0, 0x5A);
  EXPECT_EQ(bus.ay.getRegister(0), 0x5A);
}

TEST(VIA6522, StateRoundTrip) {
  Bus bus;
  bus.via.write(ACR, 0x40);
  loadT1(bus.via, 7);
  bus.via.write(T2CL, 0x34);
  bus.via.write(T2CH, 0x12);
  bus.via.write(IER, 0xE0);
  bus.set(3, 0x0B);
  bus.via.update(9);  // timer 1 sits at -1
  ASSERT_EQ(bus.via.getT1Counter(), -1);
  uint8_t saved[VIA6522::STATE_SIZE];
  ASSERT_EQ(bus.via.exportState(saved), 32);
  EXPECT_EQ(saved[25], 1);

  VIA6522 copy;
  int calls = 0;
  copy.setIRQCallback([&] { ++calls; });
  copy.importState(saved);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(copy.isIRQActive());
  uint8_t again[VIA6522::STATE_SIZE];
  copy.exportState(again);
  EXPECT_EQ(std::memcmp(saved, again, sizeof saved), 0);
  for (int i = 0; i < 40; ++i) {
    bus.via.update(3);
    copy.update(3);
    ASSERT_EQ(bus.via.getT1Counter(), copy.getT1Counter());
    ASSERT_EQ(bus.via.getT2Counter(), copy.getT2Counter());
  }
}

// Writing T1C-H with latch $FFFF starts the count at 65,536, one past what
// sixteen bits hold; a state saved at that moment must not restart it at 0.
TEST(VIA6522, StateKeepsTheFullTimer1Count) {
  VIA6522 via;
  loadT1(via, 0xFFFF);
  ASSERT_EQ(via.getT1Counter(), 65536);
  uint8_t saved[VIA6522::STATE_SIZE];
  via.exportState(saved);

  VIA6522 copy;
  copy.importState(saved);
  EXPECT_EQ(copy.getT1Counter(), 65536);
  copy.update(1000);
  EXPECT_EQ(copy.peek(IFR) & 0x40, 0);
  copy.update(65537 - 1000);
  EXPECT_EQ(copy.peek(IFR) & 0x40, 0x40);
}

}  // namespace
