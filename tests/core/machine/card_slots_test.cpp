#include <cstdint>
#include <gtest/gtest.h>

#include "core/cards/mockingboard_card.h"
#include "core/cpu6502.h"
#include "core/machine/card_slots.h"
#include "core/machine_profile.h"
#include "core/mmu.h"

namespace k7m {
namespace {

// The machine's parts the slots work with, on the IIe.
struct SlotsRig {
  const MachineProfile& profile = machineProfileFor(MachineId::AppleIIe, VideoStandard::NTSC);
  MMU mmu{profile};
  CPU6502 cpu{[this](uint16_t a) { return mmu.read(a); }, [this](uint16_t a, uint8_t v) { mmu.write(a, v); },
              profile.cpuVariant};
  CardSlots slots{profile, mmu, cpu};
  uint64_t now = 100;

  void serve(uint64_t cycles) {
    now += cycles;
    cpu.totalCycles = now;
    slots.serviceDevices(static_cast<int>(cycles), now);
  }
  // Timer 1 of the Mockingboard's first 6522, free-running and interrupting.
  void startTimer() {
    MockingboardCard& card = *slots.mockingboard();
    card.writeROM(0x0B, 0x40);
    card.writeROM(0x0E, 0xC0);
    card.writeROM(0x04, 0x20);
    card.writeROM(0x05, 0x00);
  }
};

// A 6522 timer started by a register write can run out before the run loop
// would next look at the cards: the write brings the slots' next service
// forward to the timer's end, so the quiet stretch ends in time.
TEST(CardSlotsSchedule, ATimerStartedMidRunBringsTheNextServiceForward) {
  const MachineProfile& profile = machineProfileFor(MachineId::AppleIIe, VideoStandard::NTSC);
  MMU mmu(profile);
  CPU6502 cpu([&mmu](uint16_t a) { return mmu.read(a); }, [&mmu](uint16_t a, uint8_t v) { mmu.write(a, v); },
              profile.cpuVariant);
  CardSlots slots(profile, mmu, cpu);
  MockingboardCard& card = *slots.mockingboard();
  // Served until the cards are at rest: nothing due for a while.
  uint64_t now = 100;
  for (int i = 0; i < 8 && slots.nextCatchUp() <= now + 40; ++i) {
    now += 10;
    cpu.totalCycles = now;
    slots.serviceDevices(10, now);
  }
  ASSERT_GT(slots.nextCatchUp(), now + 40);
  // Timer 1 of the first 6522: interrupt enabled, a count of 16 started.
  card.writeROM(0x0E, 0xC0);
  card.writeROM(0x04, 0x10);
  card.writeROM(0x05, 0x00);
  EXPECT_LE(slots.nextCatchUp(), now + 20);
  EXPECT_LE(slots.nextScheduledCatchUp(), now + 20);
}

// A card taken out of its slot is served no more: the parked Mockingboard's
// interrupt does not reach the machine until the card is back.
TEST(CardSlotsService, ACardTakenOutOfItsSlotIsNoLongerServed) {
  SlotsRig rig;
  rig.startTimer();
  for (int i = 0; i < 20 && !rig.slots.irqLineActive(); ++i) rig.serve(10);
  ASSERT_TRUE(rig.slots.irqLineActive());
  MockingboardCard* parked = rig.slots.mockingboard();
  ASSERT_TRUE(rig.slots.setSlotCard(4, "empty"));
  EXPECT_FALSE(rig.slots.irqLineActive());
  for (int i = 0; i < 50; ++i) rig.serve(7);
  EXPECT_FALSE(rig.slots.irqLineActive());
  ASSERT_TRUE(rig.slots.setSlotCard(4, "mockingboard"));
  EXPECT_EQ(rig.slots.mockingboard(), parked);
  EXPECT_TRUE(rig.slots.irqLineActive());
}

// A state load sets the clock back: the scheduled cards are brought to the
// new time at the next service, not when their due time on the old clock
// comes round.
TEST(CardSlotsSchedule, ACardIsServedAtOnceWhenTheClockGoesBack) {
  SlotsRig rig;
  rig.now = 5'000'000;
  for (int i = 0; i < 8; ++i) rig.serve(10);
  ASSERT_GT(rig.slots.nextCatchUp(), 5'000'000u);
  rig.now = 1'000;
  rig.serve(1);
  EXPECT_LT(rig.slots.nextCatchUp(), 1'000'000u);
  EXPECT_LT(rig.slots.nextScheduledCatchUp(), 1'000'000u);
}

}  // namespace
}  // namespace k7m
