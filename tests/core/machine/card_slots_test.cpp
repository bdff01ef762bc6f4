#include <cstdint>
#include <gtest/gtest.h>

#include "core/cards/mockingboard_card.h"
#include "core/cpu6502.h"
#include "core/machine/card_slots.h"
#include "core/machine_profile.h"
#include "core/mmu.h"

namespace k7m {
namespace {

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

}  // namespace
}  // namespace k7m
