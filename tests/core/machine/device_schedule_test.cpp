// ctest-labels: real
// Devices that keep their own time are served only when they say they are
// due, and a free run takes whole stretches of instructions between those
// moments. Stepping one instruction at a time serves every device after
// every instruction: a free run must end each chunk at the same cycle with
// the same registers, memory, interrupts taken and device state.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/cards/mockingboard_card.h"
#include "core/cards/mouse_card.h"
#include "core/cards/parallel_card.h"
#include "core/cpu6502.h"
#include "core/game_port.h"
#include "core/machine/emulator.h"
#include "core/state_stream.h"
#include "support/cpu_registers.h"

namespace k7m {
namespace {

constexpr uint16_t ORIGIN = 0x0800;
constexpr uint16_t HANDLER = 0x0840;

// JMP to an address.
void appendJump(std::vector<uint8_t>& code, uint16_t address) {
  code.insert(code.end(), {0x4C, static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8)});
}

// Common start: interrupts off, the language card's RAM read and written so
// the IRQ vector can point at the handler, then the part of each case.
std::vector<uint8_t> withVector(std::vector<uint8_t> enable) {
  std::vector<uint8_t> code = {0x78};  // SEI
  code.insert(code.end(), enable.begin(), enable.end());
  const uint8_t rest[] = {0xAD, 0x8B, 0xC0, 0xAD, 0x8B, 0xC0,  // LDA $C08B twice
                          0xA9, 0x40, 0x8D, 0xFE, 0xFF,        // vector low
                          0xA9, 0x08, 0x8D, 0xFF, 0xFF,        // vector high
                          0x58};                               // CLI
  code.insert(code.end(), std::begin(rest), std::end(rest));
  return code;
}

// The IIc: the mouse interface's movement and blanking interrupts on; the
// main loop counts, and the handler notes where each interrupt landed,
// reads the X flag and clears the movement and blanking flags.
const std::vector<uint8_t> IIC_MAIN = [] {
  std::vector<uint8_t> code = withVector({0xAD, 0x79, 0xC0,    // LDA $C079: the interface's switches
                                          0x8D, 0x59, 0xC0,    // STA $C059: movement interrupts on
                                          0x8D, 0x5B, 0xC0});  // STA $C05B: blanking interrupts on
  const uint16_t loop = static_cast<uint16_t>(ORIGIN + code.size());
  const uint8_t body[] = {0xE6, 0x10,   // INC $10
                          0xD0, 0xFC,   // BNE loop
                          0xE6, 0x11};  // INC $11
  code.insert(code.end(), std::begin(body), std::end(body));
  appendJump(code, loop);
  return code;
}();
const std::vector<uint8_t> IIC_HANDLER = {0x48,              // PHA
                                          0xE6, 0x12,        // INC $12
                                          0xA6, 0x12,        // LDX $12
                                          0xA5, 0x10,        // LDA $10
                                          0x9D, 0x00, 0x03,  // STA $0300,X
                                          0xAD, 0x15, 0xC0,  // LDA $C015
                                          0x85, 0x14,        // STA $14
                                          0x8D, 0x48, 0xC0,  // STA $C048: movement flags clear
                                          0xAD, 0x19, 0xC0,  // LDA $C019: blanking flag clear
                                          0x68,              // PLA
                                          0x40};             // RTI

// The IIe with a mouse card in slot 4 and a parallel card in slot 1: every
// eighth pass prints the counter, and every pass reads the quarter of the
// slot page that follows the printer's busy line. The handler notes where
// each interrupt landed and acknowledges the mouse card through port A.
const std::vector<uint8_t> IIE_MAIN = [] {
  std::vector<uint8_t> code = withVector({});
  const uint16_t loop = static_cast<uint16_t>(ORIGIN + code.size());
  const uint8_t body[] = {0xE6, 0x10,         // INC $10
                          0xA5, 0x10,         // LDA $10
                          0x29, 0x07,         // AND #7
                          0xD0, 0x05,         // BNE +5
                          0xA5, 0x10,         // LDA $10
                          0x8D, 0x90, 0xC0,   // STA $C090: print
                          0xAD, 0xC1, 0xC1,   // LDA $C1C1
                          0x85, 0x13,         // STA $13
                          0xA6, 0x10,         // LDX $10
                          0x9D, 0x00, 0x03};  // STA $0300,X
  code.insert(code.end(), std::begin(body), std::end(body));
  appendJump(code, loop);
  return code;
}();
const std::vector<uint8_t> IIE_HANDLER = {0x48,              // PHA
                                          0xE6, 0x12,        // INC $12
                                          0xA4, 0x12,        // LDY $12
                                          0xA5, 0x10,        // LDA $10
                                          0x99, 0x00, 0x02,  // STA $0200,Y
                                          0xAD, 0xC0, 0xC0,  // LDA $C0C0: port A acknowledges the card
                                          0x68,              // PLA
                                          0x40};             // RTI

// The IIe with a Mockingboard whose timers run (see mockingboardTimersOn):
// the main loop loads the second 6522's timer 1 with a latch of 0-7, due
// within the next instructions, every fourth time with interrupts masked
// until it has run out. The handler counts and clears each timer's flag by
// reading its counter, or for timer 2 by starting it again.
const std::vector<uint8_t> MOCKINGBOARD_MAIN = [] {
  std::vector<uint8_t> code = withVector({});
  const uint16_t loop = static_cast<uint16_t>(ORIGIN + code.size());
  const uint8_t body[] = {0xE6, 0x10,              // INC $10
                          0xD0, 0xFC,              // BNE loop
                          0xE6, 0x11,              // INC $11
                          0xA5, 0x11,              // LDA $11
                          0x29, 0x03,              // AND #3
                          0xD0, 0x01,              // BNE +1
                          0x78,                    // SEI
                          0xA5, 0x11,              // LDA $11
                          0x29, 0x07,              // AND #7
                          0x8D, 0x84, 0xC4,        // STA $C484: second timer 1 latch
                          0xA9, 0x00,              // LDA #0
                          0x8D, 0x85, 0xC4,        // STA $C485: and going
                          0xEA, 0xEA, 0xEA, 0x58};  // NOP x3; CLI
  code.insert(code.end(), std::begin(body), std::end(body));
  appendJump(code, loop);
  return code;
}();
const std::vector<uint8_t> MOCKINGBOARD_HANDLER = {0x48,              // PHA
                                                   0xE6, 0x12,        // INC $12
                                                   0xAD, 0x0D, 0xC4,  // LDA $C40D: first IFR
                                                   0x29, 0x40,        // AND #$40
                                                   0xF0, 0x05,        // BEQ second
                                                   0xAD, 0x04, 0xC4,  // LDA $C404: T1C-L clears the flag
                                                   0xE6, 0x20,        // INC $20
                                                   0xAD, 0x8D, 0xC4,  // second: LDA $C48D
                                                   0x29, 0x20,        // AND #$20
                                                   0xF0, 0x0C,        // BEQ timer1
                                                   0xE6, 0x21,        // INC $21
                                                   0xA5, 0x21,        // LDA $21
                                                   0x8D, 0x88, 0xC4,  // STA $C488: T2 latch
                                                   0xA9, 0x02,        // LDA #2
                                                   0x8D, 0x89, 0xC4,  // STA $C489: going again
                                                   0xAD, 0x8D, 0xC4,  // timer1: LDA $C48D
                                                   0x29, 0x40,        // AND #$40
                                                   0xF0, 0x05,        // BEQ out
                                                   0xAD, 0x84, 0xC4,  // LDA $C484
                                                   0xE6, 0x22,        // INC $22
                                                   0x68,              // out: PLA
                                                   0x40};             // RTI

// The first 6522's timer 1 free-running at $0834 with its interrupt on, the
// second's timers 1 and 2 interrupting, timer 2 started at $0350.
void mockingboardTimersOn(MockingboardCard& card) {
  for (auto [offset, value] :
       {std::pair{0x0B, 0x40}, {0x04, 0x34}, {0x05, 0x08}, {0x0E, 0xC0}, {0x8E, 0xE0}, {0x88, 0x50}, {0x89, 0x03}}) {
    card.writeROM(static_cast<uint8_t>(offset), static_cast<uint8_t>(value));
  }
}

// The mouse card's microcontroller told, as its firmware would, to turn the
// mouse on with interrupts on movement, button and vertical blanking.
void mouseCardInterruptsOn(MouseCard& card) {
  for (auto [reg, value] :
       {std::pair{1, 0x00}, {0, 0xFF}, {3, 0x00}, {2, 0x3E}, {1, 0x04}, {3, 0x04}, {0, 0x0F}, {2, 0x20}, {2, 0x00}}) {
    card.writeIO(static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
  }
}

template <typename Device>
std::vector<uint8_t> stateOf(const Device& device) {
  std::vector<uint8_t> bytes;
  StateWriter out(bytes);
  device.serialize(out);
  return bytes;
}

struct ScheduleCase {
  const char* name;
  MachineId id;
  std::function<void(Emulator&)> fit;
  const std::vector<uint8_t>* main;
  const std::vector<uint8_t>* handler;
  std::function<std::vector<uint8_t>(const Emulator&)> deviceState;
};

std::unique_ptr<Emulator> preparedMachine(const ScheduleCase& c) {
  auto machine = std::make_unique<Emulator>(c.id, VideoStandard::NTSC);
  machine->init();
  c.fit(*machine);
  for (size_t i = 0; i < c.main->size(); ++i) machine->writeMemory(static_cast<uint16_t>(ORIGIN + i), (*c.main)[i]);
  for (size_t i = 0; i < c.handler->size(); ++i)
    machine->writeMemory(static_cast<uint16_t>(HANDLER + i), (*c.handler)[i]);
  machine->cpu().PC = ORIGIN;
  return machine;
}

TEST(DeviceSchedule, FreeRunMatchesServingEveryDeviceAfterEveryInstruction) {
  const ScheduleCase cases[] = {
      {"IIc mouse interface", MachineId::AppleIIc, [](Emulator&) {}, &IIC_MAIN, &IIC_HANDLER,
       [](const Emulator& m) { return stateOf(*m.mouseIOU()); }},
      {"IIe mouse and parallel cards", MachineId::AppleIIe,
       [](Emulator& m) {
         ASSERT_TRUE(m.setSlotCard(4, "mouse"));
         ASSERT_TRUE(m.setSlotCard(1, "parallel"));
         mouseCardInterruptsOn(*m.mouseCard());
       },
       &IIE_MAIN, &IIE_HANDLER,
       [](const Emulator& m) {
         std::vector<uint8_t> bytes = stateOf(*m.mouseCard());
         const std::vector<uint8_t> parallel = stateOf(*m.parallelCard());
         bytes.insert(bytes.end(), parallel.begin(), parallel.end());
         return bytes;
       }},
      {"IIe Mockingboard timers", MachineId::AppleIIe,
       [](Emulator& m) {
         ASSERT_TRUE(m.setSlotCard(4, "mockingboard"));
         mockingboardTimersOn(*m.mockingboard());
       },
       &MOCKINGBOARD_MAIN, &MOCKINGBOARD_HANDLER, [](const Emulator& m) { return stateOf(*m.mockingboard()); }},
  };
  for (const ScheduleCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto freeRun = preparedMachine(c);
    if (!freeRun->hasSystemRom()) GTEST_SKIP() << "no system ROM built in for " << c.name;
    auto stepped = preparedMachine(c);
    uint32_t x = 7;
    for (int chunk = 0; chunk < 400; ++chunk) {
      x = x * 1664525u + 1013904223u;
      const uint64_t target = freeRun->currentCycle() + 1 + (x >> 18) % 12000;
      freeRun->runUntil(target);
      while (stepped->currentCycle() < target) stepped->stepInstruction();
      ASSERT_EQ(freeRun->currentCycle(), stepped->currentCycle()) << chunk;
      const CPU6502& a = freeRun->cpu();
      const CPU6502& b = stepped->cpu();
      ASSERT_TRUE(tessan::test::sameRegisters(a, b)) << chunk;
      ASSERT_EQ(a.interruptCount, b.interruptCount) << chunk;
      for (uint16_t address = 0; address < 0x400; ++address) {
        ASSERT_EQ(freeRun->peekMemory(address), stepped->peekMemory(address)) << chunk << " at " << address;
      }
      ASSERT_EQ(c.deviceState(*freeRun), c.deviceState(*stepped)) << chunk;
      // The host moves the mouse and presses its button now and then.
      if (chunk % 3 == 0) {
        const int dx = static_cast<int>((x >> 8) % 9) - 4;
        const int dy = static_cast<int>((x >> 12) % 7) - 3;
        freeRun->mouseMove(dx, dy);
        stepped->mouseMove(dx, dy);
      }
      if (chunk % 17 == 5) {
        freeRun->mouseButton((chunk / 17) % 2 == 0);
        stepped->mouseButton((chunk / 17) % 2 == 0);
      }
    }
    // The program really was interrupted.
    EXPECT_GT(freeRun->cpu().interruptCount, 100u);
    EXPECT_GT(freeRun->peekMemory(0x12), 0);
  }
}

// Pasted keys come at their own pace: the next is due only once the guest
// has taken the last and the pause after it has run. A free run takes them
// at the same instruction as a run that looks after every instruction
// (which a breakpoint that never fires forces).
TEST(DeviceSchedule, PastedKeysArriveAsWhenLookedForAfterEveryInstruction) {
  // Waits for a key counting the polls, takes it, and keeps the key and
  // the count.
  const uint8_t program[] = {0xA2, 0x00,         // LDX #0
                             0xE6, 0x10,         // wait: INC $10
                             0xAD, 0x00, 0xC0,   // LDA $C000
                             0x10, 0xF9,         // BPL wait
                             0x8D, 0x10, 0xC0,   // STA $C010
                             0x9D, 0x00, 0x03,   // STA $0300,X
                             0xA5, 0x10,         // LDA $10
                             0x9D, 0x00, 0x02,   // STA $0200,X
                             0xE8,               // INX
                             0x4C, 0x02, 0x08};  // JMP wait
  std::unique_ptr<Emulator> machines[2];
  for (auto& machine : machines) {
    machine = std::make_unique<Emulator>(MachineId::AppleIIe, VideoStandard::NTSC);
    machine->init();
    for (size_t i = 0; i < sizeof program; ++i) machine->writeMemory(static_cast<uint16_t>(ORIGIN + i), program[i]);
    machine->cpu().PC = ORIGIN;
  }
  if (!machines[0]->hasSystemRom()) GTEST_SKIP() << "no system ROM built in for the IIe";
  Emulator& freeRun = *machines[0];
  Emulator& watched = *machines[1];
  watched.debug().addBreakpoint(0x0000);
  const char* texts[] = {"10 PRINT \"HELLO\"\rRUN\r", "CATALOG\r", "ABCDEFGHIJ"};
  uint32_t x = 5;
  for (int chunk = 0; chunk < 600; ++chunk) {
    if (chunk % 200 == 0) {
      freeRun.pasteText(texts[chunk / 200]);
      watched.pasteText(texts[chunk / 200]);
    }
    x = x * 1664525u + 1013904223u;
    const uint64_t target = freeRun.currentCycle() + 1 + (x >> 18) % 12000;
    freeRun.runUntil(target);
    watched.runUntil(target);
    ASSERT_EQ(freeRun.currentCycle(), watched.currentCycle()) << chunk;
    ASSERT_EQ(freeRun.cpu().PC, watched.cpu().PC) << chunk;
    ASSERT_EQ(freeRun.cpu().X, watched.cpu().X) << chunk;
    for (uint16_t address = 0; address < 0x400; ++address) {
      ASSERT_EQ(freeRun.peekMemory(address), watched.peekMemory(address)) << chunk << " at " << address;
    }
  }
  EXPECT_FALSE(watched.isPaused());
  // Every key of the three texts was taken.
  EXPECT_EQ(freeRun.cpu().X, 39);
}

}  // namespace
}  // namespace k7m
