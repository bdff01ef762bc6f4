// ctest-labels: real
// The chips as a program measures them on the machine: the Mockingboard's
// 6522 timer seen through counter reads and interrupt entries, and the NMOS
// processor's false read on the language-card switches.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu6502.h"
#include "core/machine/emulator.h"
#include "core/mmu.h"

namespace {

using k7m::CPU6502;
using k7m::Emulator;
using k7m::MachineId;
using k7m::VideoStandard;

constexpr uint16_t ORIGIN = 0x0300;

std::unique_ptr<Emulator> settledMachine(MachineId id) {
  auto machine = std::make_unique<Emulator>(id, VideoStandard::NTSC);
  machine->init();
  if (!machine->hasSystemRom()) return nullptr;
  machine->runCycles(20000);
  machine->cpu().P |= CPU6502::FLAG_I;
  return machine;
}

// The instructions that write T1C-H ($C405) in their last cycle, with X = Y
// = 5, ($06) = $C400 and ($0D) = $C405.
struct Store {
  const char* name;
  std::vector<uint8_t> code;
};
const Store STA_ABS{"STA $C405", {0x8D, 0x05, 0xC4}};
const Store STA_ABS_X{"STA $C400,X", {0x9D, 0x00, 0xC4}};
const Store STA_IND_Y{"STA ($06),Y", {0x91, 0x06}};
const Store STA_X_IND{"STA ($08,X)", {0x81, 0x08}};

// Padding of a given number of cycles: NOPs and a zero-page load.
std::vector<uint8_t> padding(int cycles) {
  std::vector<uint8_t> code;
  if (cycles % 2) {
    code.insert(code.end(), {0xA5, 0xFF});  // LDA $FF
    cycles -= 3;
  }
  for (; cycles > 0; cycles -= 2) code.push_back(0xEA);
  return code;
}

struct Program {
  std::vector<uint8_t> code;
  uint16_t storeAt = 0;
  uint16_t endAt = 0;
};

// One-shot timer 1 with latch N, started by the store; `after` follows it.
Program timerProgram(const Store& store, uint16_t latch, bool interrupts, const std::vector<uint8_t>& after) {
  Program p;
  auto add = [&p](const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) p.code.push_back(b);
  };
  add({0xA9, 0x00, 0x85, 0x06, 0xA9, 0xC4, 0x85, 0x07});  // ($06) = $C400
  add({0xA9, 0x05, 0x85, 0x0D, 0xA9, 0xC4, 0x85, 0x0E});  // ($0D) = $C405
  add({0xA9, 0x7F, 0x8D, 0x0E, 0xC4, 0x8D, 0x0D, 0xC4});  // IER and IFR cleared
  add({0xA9, 0x00, 0x8D, 0x0B, 0xC4});                    // ACR: one-shot
  add({0xA9, static_cast<uint8_t>(latch), 0x8D, 0x04, 0xC4, 0xA2, 0x05, 0xA0, 0x05});
  if (interrupts) add({0xA9, 0xC0, 0x8D, 0x0E, 0xC4, 0x58});  // IER: timer 1; CLI
  add({0xA9, static_cast<uint8_t>(latch >> 8)});
  p.storeAt = static_cast<uint16_t>(ORIGIN + p.code.size());
  add(store.code);
  add(after);
  p.endAt = static_cast<uint16_t>(ORIGIN + p.code.size());
  add({0x4C, static_cast<uint8_t>(p.endAt), static_cast<uint8_t>(p.endAt >> 8)});
  return p;
}

struct RunResult {
  uint64_t storeStart = 0;  // the cycle the store instruction began
  uint64_t entry = 0;       // the cycle the interrupt entry began; 0: none
};

RunResult runProgram(Emulator& machine, const Program& p) {
  for (size_t i = 0; i < p.code.size(); ++i) machine.writeMemory(static_cast<uint16_t>(ORIGIN + i), p.code[i]);
  CPU6502& cpu = machine.cpu();
  cpu.PC = ORIGIN;
  RunResult result;
  for (int i = 0; i < 200 && cpu.PC != p.endAt; ++i) {
    const uint64_t start = machine.currentCycle();
    if (cpu.PC == p.storeAt) result.storeStart = start;
    const uint32_t entries = cpu.interruptCount;
    machine.stepInstruction();
    if (cpu.interruptCount != entries) {
      result.entry = start;
      break;
    }
  }
  return result;
}

// A timer loaded with N reads N, N-1, ... on the cycles after the write,
// $FFFF as it passes zero, then N again: one-shot mode reloads too. The
// write counts from its own cycle, whichever cycle of the store that is.
TEST(MockingboardTimerOnTheMachine, CounterReadsFollowTheWriteCycle) {
  struct Case {
    const Store& store;
    int pad;        // cycles between the store and LDA $C404 (read on its 4th cycle)
    uint8_t value;  // T1C-L as read, with latch 6
  };
  const Case cases[] = {
      {STA_ABS, 0, 3},   {STA_ABS, 2, 1},   {STA_ABS, 3, 0},      {STA_ABS, 4, 0xFF},
      {STA_ABS, 5, 6},   {STA_ABS, 6, 5},   {STA_ABS_X, 0, 3},    {STA_ABS_X, 3, 0},
      {STA_IND_Y, 0, 3}, {STA_IND_Y, 5, 6}, {STA_X_IND, 4, 0xFF}, {STA_X_IND, 2, 1},
  };
  auto machine = settledMachine(MachineId::AppleIIe);
  if (!machine) GTEST_SKIP() << "missing firmware: enhanced IIe ROM";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.store.name << ", " << c.pad << " cycles");
    std::vector<uint8_t> after = padding(c.pad);
    after.insert(after.end(), {0xAD, 0x04, 0xC4, 0x85, 0x10});  // LDA $C404; STA $10
    const Program p = timerProgram(c.store, 6, false, after);
    const RunResult r = runProgram(*machine, p);
    ASSERT_NE(r.storeStart, 0u);
    EXPECT_EQ(machine->cpu().PC, p.endAt);
    EXPECT_EQ(machine->peekMemory(0x10), c.value);
  }
}

// The interrupt output rises as the counter passes zero, N + 2 cycles after
// the write cycle; the processor takes it after the instruction whose last
// cycle comes after the rise (a rise in an instruction's own last cycle
// waits one more instruction). NOPs follow the store.
TEST(MockingboardTimerOnTheMachine, InterruptEntryCycle) {
  struct Case {
    const Store& store;
    uint16_t latch;
    uint64_t entry;  // cycles from the start of the store to the entry
  };
  const Case cases[] = {
      {STA_ABS, 0, 8},    {STA_ABS, 1, 8},    {STA_ABS, 2, 10},   {STA_ABS, 5, 12},   {STA_ABS_X, 0, 9},
      {STA_ABS_X, 3, 11}, {STA_IND_Y, 0, 10}, {STA_IND_Y, 1, 10}, {STA_IND_Y, 4, 14}, {STA_X_IND, 2, 12},
  };
  auto machine = settledMachine(MachineId::AppleIIe);
  if (!machine) GTEST_SKIP() << "missing firmware: enhanced IIe ROM";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.store.name << ", latch " << c.latch);
    const Program p = timerProgram(c.store, c.latch, true, padding(40));
    const RunResult r = runProgram(*machine, p);
    ASSERT_NE(r.storeStart, 0u);
    ASSERT_NE(r.entry, 0u) << "no interrupt";
    EXPECT_EQ(r.entry - r.storeStart, c.entry);
    // Leave the handler's business aside: mask, clear the source.
    machine->cpu().P |= CPU6502::FLAG_I;
    machine->writeMemory(0xC40E, 0x7F);
  }
}

// INC $C083,X on the II Plus: the NMOS false read at $C083 and the real read
// are two reads in a row, which write-enable language-card RAM. The plain
// INC $C083 reads once and does not.
TEST(NmosFalseReadOnTheMachine, IncAbsoluteXWriteEnablesTheLanguageCard) {
  struct Case {
    std::vector<uint8_t> code;
    uint8_t writeEnabled;
  };
  const Case cases[] = {
      {{0xAD, 0x82, 0xC0, 0xA2, 0x00, 0xFE, 0x83, 0xC0}, 1},  // LDA $C082; LDX #0; INC $C083,X
      {{0xAD, 0x82, 0xC0, 0xEE, 0x83, 0xC0}, 0},              // LDA $C082; INC $C083
  };
  for (const Case& c : cases) {
    auto machine = settledMachine(MachineId::AppleIIPlus);
    if (!machine) GTEST_SKIP() << "missing firmware: Apple II Plus ROM";
    Program p;
    p.code = c.code;
    p.endAt = static_cast<uint16_t>(ORIGIN + p.code.size());
    p.code.insert(p.code.end(), {0x4C, static_cast<uint8_t>(p.endAt), static_cast<uint8_t>(p.endAt >> 8)});
    runProgram(*machine, p);
    EXPECT_EQ(machine->cpu().PC, p.endAt);
    EXPECT_EQ(machine->mmu().switches().lcWriteEnable, c.writeEnabled);
  }
}

}  // namespace
