// ctest-labels: real
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/cards/mockingboard_card.h"
#include "core/cpu6502.h"
#include "core/condition_evaluator.h"
#include "core/machine/emulator.h"
#include "support/emulator_helpers.h"
#include "support/testdata.h"

namespace k7m {
namespace {

constexpr uint64_t SECOND = 1023000;
constexpr uint16_t COUT = 0xFDED;

std::unique_ptr<Emulator> makeIIe(VideoStandard standard = VideoStandard::NTSC) {
  auto machine = std::make_unique<Emulator>(MachineId::AppleIIe, standard);
  machine->init();
  return machine;
}

#define REQUIRE_IIE_ROM(machine)                                                                           \
  do {                                                                                                     \
    if (!(machine).hasSystemRom()) {                                                                       \
      GTEST_SKIP() << "missing test material: " << tessan::test::romPath("apple2e-enhanced.rom").string(); \
    }                                                                                                      \
  } while (0)

void poke(Emulator& machine, uint16_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) machine.writeMemory(static_cast<uint16_t>(address + i), bytes[i]);
}

// Runs in 1/60-second chunks until the machine pauses or the time is up.
bool runUntilPaused(Emulator& machine, double seconds = 1.0) {
  std::vector<float> audio(1600);
  const uint64_t limit = machine.currentCycle() + static_cast<uint64_t>(seconds * SECOND);
  while (!machine.isPaused() && machine.currentCycle() < limit) machine.generateStereoAudioSamples(audio.data(), 800);
  return machine.isPaused();
}

std::string screen(Emulator& machine) { return machine.readScreenText(0, 0, 23, 39); }

// A IIe at the Applesoft prompt with the processor's program at $300, paused.
class DebugOps : public ::testing::Test {
 protected:
  void SetUp() override {
    machine = makeIIe();
    REQUIRE_IIE_ROM(*machine);
    machine->runUntil(SECOND);
    machine->warmReset();
    machine->runUntil(machine->currentCycle() + SECOND / 2);
  }
  void startAt300(const std::vector<uint8_t>& code) {
    poke(*machine, 0x300, code);
    machine->cpu().PC = 0x300;
    machine->cpu().SP = 0xF0;
    machine->setPaused(true);
  }
  std::unique_ptr<Emulator> machine;
};

TEST(EmulatorBeam, QueriesFollowTheCurrentCycle) {
  struct Case {
    VideoStandard standard;
    uint64_t cycle;
    uint32_t frameCycle;
    int32_t line, hpos, column;
    bool vbl, hblank;
  };
  const Case cases[] = {
      {VideoStandard::NTSC, 17030, 0, 0, 0, -1, false, true},
      {VideoStandard::NTSC, 3 * 17030 + 100 * 65 + 25, 100 * 65 + 25, 100, 25, 0, false, false},
      {VideoStandard::NTSC, 17030 + 192 * 65 + 64, 192 * 65 + 64, 192, 64, 39, true, false},
      {VideoStandard::PAL, 20280 + 311 * 65 + 3, 311 * 65 + 3, 311, 3, -1, true, true},
  };
  for (const Case& c : cases) {
    auto machine = makeIIe(c.standard);
    machine->cpu().totalCycles = c.cycle;
    const BeamPosition beam = tessan::test::beamOf(*machine);
    EXPECT_EQ(tessan::test::frameCycleOf(*machine), c.frameCycle) << c.cycle;
    EXPECT_EQ(beam.scanline, c.line) << c.cycle;
    EXPECT_EQ(beam.hpos, c.hpos) << c.cycle;
    EXPECT_EQ(beam.column, c.column) << c.cycle;
    EXPECT_EQ(beam.inVBL, c.vbl) << c.cycle;
    EXPECT_EQ(beam.inHBLANK, c.hblank) << c.cycle;
  }
}

TEST_F(DebugOps, StepOverCallsToTheMonitorAndThroughAJumpTable) {
  // $300: LDA #$C1; JSR COUT; LDX #1; JSR $340; NOP; JMP $30B
  // $340: LDA $358,X; PHA; LDA $350,X; PHA; RTS   (dispatch through RTS)
  // $350 and $358: low and high bytes of the entries less one ($35F twice)
  // $360: INC $10; RTS
  startAt300({0xA9, 0xC1, 0x20, 0xED, 0xFD, 0xA2, 0x01, 0x20, 0x40, 0x03, 0xEA, 0x4C, 0x0B, 0x03});
  poke(*machine, 0x340, {0xBD, 0x58, 0x03, 0x48, 0xBD, 0x50, 0x03, 0x48, 0x60});
  poke(*machine, 0x350, {0x5F, 0x5F});
  poke(*machine, 0x358, {0x03, 0x03});
  poke(*machine, 0x360, {0xE6, 0x10, 0x60});
  machine->writeMemory(0x10, 0);

  // Anything but a call is one instruction.
  EXPECT_EQ(machine->stepOver(), 0);
  EXPECT_EQ(machine->cpu().PC, 0x302);
  EXPECT_TRUE(machine->isPaused());

  const std::string before = screen(*machine);
  EXPECT_EQ(machine->stepOver(), 0x305);
  EXPECT_FALSE(machine->isPaused());
  ASSERT_TRUE(runUntilPaused(*machine));
  EXPECT_EQ(machine->cpu().PC, 0x305);
  EXPECT_TRUE(machine->debug().tempHit);
  EXPECT_FALSE(machine->debug().tempArmed);
  EXPECT_EQ(machine->cpu().SP, 0xF0);
  EXPECT_NE(screen(*machine), before);  // COUT printed its "A"

  EXPECT_EQ(machine->stepOver(), 0);  // LDX
  EXPECT_EQ(machine->stepOver(), 0x30A);
  ASSERT_TRUE(runUntilPaused(*machine));
  EXPECT_EQ(machine->cpu().PC, 0x30A);
  EXPECT_EQ(machine->peekMemory(0x10), 1);
  EXPECT_EQ(machine->cpu().SP, 0xF0);
}

// BRK pushes the address past its signature byte: stepping over it runs the
// handler the firmware reaches through the user's vector at $3F0 and stops
// where the handler comes back to.
TEST_F(DebugOps, StepOverABrkStopsPastItsSignatureByte) {
  // $300: BRK; signature $42; INX; JMP $0303
  // $370: INC $10; JMP ($003A)   (the monitor left the pushed address there)
  startAt300({0x00, 0x42, 0xE8, 0x4C, 0x03, 0x03});
  poke(*machine, 0x370, {0xE6, 0x10, 0x6C, 0x3A, 0x00});
  poke(*machine, 0x3F0, {0x70, 0x03});
  machine->writeMemory(0x10, 0);

  EXPECT_EQ(machine->stepOver(), 0x302);
  EXPECT_FALSE(machine->isPaused());
  ASSERT_TRUE(runUntilPaused(*machine));
  EXPECT_EQ(machine->cpu().PC, 0x302);
  EXPECT_TRUE(machine->debug().tempHit);
  EXPECT_EQ(machine->peekMemory(0x10), 1);
}

TEST_F(DebugOps, StepOutOfNestedSubroutines) {
  // $300: JSR $310; NOP; JMP $303    $310: JSR $320; RTS    $320: INX; RTS
  startAt300({0x20, 0x10, 0x03, 0xEA, 0x4C, 0x03, 0x03});
  poke(*machine, 0x310, {0x20, 0x20, 0x03, 0x60});
  poke(*machine, 0x320, {0xE8, 0x60});
  machine->debug().addBreakpoint(0x320);
  machine->setPaused(false);
  ASSERT_TRUE(runUntilPaused(*machine));
  ASSERT_EQ(machine->cpu().PC, 0x320);
  machine->debug().removeBreakpoint(0x320);

  EXPECT_EQ(machine->stepOut(), 0x313);
  ASSERT_TRUE(runUntilPaused(*machine));
  EXPECT_EQ(machine->cpu().PC, 0x313);
  EXPECT_EQ(machine->stepOut(), 0x303);
  ASSERT_TRUE(runUntilPaused(*machine));
  EXPECT_EQ(machine->cpu().PC, 0x303);
  EXPECT_EQ(machine->cpu().SP, 0xF0);

  // With $FF $FF on top of an untouched stack there is no caller: one
  // instruction.
  for (uint16_t a = 0x1F1; a <= 0x1FF; ++a) machine->writeMemory(a, 0xFF);
  EXPECT_EQ(machine->stepOut(), 0);
  EXPECT_EQ(machine->cpu().PC, 0x304);
  // At SP $FF the return address wraps to the bottom of the page.
  machine->cpu().SP = 0xFF;
  machine->writeMemory(0x100, 0x34);
  machine->writeMemory(0x101, 0x12);
  EXPECT_EQ(machine->stepOut(), 0x1235);
  EXPECT_EQ(machine->debug().tempAddress, 0x1235u);
  machine->setPaused(true);  // pausing disarms it
  EXPECT_FALSE(machine->debug().tempArmed);
  machine->setPaused(false);
  machine->stepOut();
  machine->debug().clearTempBreakpoint();
  EXPECT_FALSE(machine->debug().tempArmed);
}

// Stepping out of a routine stopped after it has pushed, called or recursed:
// the machine runs until the routine's own return, found by the stack.
TEST_F(DebugOps, StepOutReturnsFromTheRoutineWhateverItPushed) {
  struct Case {
    const char* name;
    std::vector<uint8_t> routine;  // at $310
    uint16_t stopAt;
    int hits;  // times the breakpoint is reached before stepping out
    uint16_t returnsTo;
    uint8_t sp;
  };
  const Case cases[] = {
      // PHA; TXA; PHA; INX; PLA; TAX; PLA; RTS, stopped at the INX.
      {"saved registers", {0x48, 0x8A, 0x48, 0xE8, 0x68, 0xAA, 0x68, 0x60}, 0x313, 1, 0x303, 0xF0},
      // PHA; NOP; PLA; JSR $330; RTS: the call after the pull comes back to
      // where the pushed byte was, and must not count as the return.
      {"a call after the pulls", {0x48, 0xEA, 0x68, 0x20, 0x30, 0x03, 0x60}, 0x311, 1, 0x303, 0xF0},
      // DEX; BEQ $316; JSR $310; RTS with X = 3, stopped in the second
      // call: the third returns to $316 first, a level too deep.
      {"recursion", {0xCA, 0xF0, 0x03, 0x20, 0x10, 0x03, 0x60}, 0x310, 2, 0x316, 0xEE},
      // LDA #$03; PHA; LDA #$3F; PHA; RTS: dispatch through RTS to $340.
      {"dispatch through RTS", {0xA9, 0x03, 0x48, 0xA9, 0x3F, 0x48, 0x60}, 0x310, 1, 0x303, 0xF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startAt300({0x20, 0x10, 0x03, 0xEA, 0x4C, 0x03, 0x03});
    poke(*machine, 0x310, c.routine);
    poke(*machine, 0x330, {0xE8, 0x60});        // INX; RTS
    poke(*machine, 0x340, {0xE6, 0x10, 0x60});  // INC $10; RTS
    machine->writeMemory(0x10, 0);
    machine->cpu().X = 3;
    machine->debug().addBreakpoint(c.stopAt);
    for (int hit = 0; hit < c.hits; ++hit) {
      machine->setPaused(false);
      ASSERT_TRUE(runUntilPaused(*machine));
      ASSERT_EQ(machine->cpu().PC, c.stopAt);
    }
    machine->debug().removeBreakpoint(c.stopAt);

    EXPECT_NE(machine->stepOut(), 0);
    ASSERT_TRUE(runUntilPaused(*machine));
    EXPECT_EQ(machine->cpu().PC, c.returnsTo);
    EXPECT_EQ(machine->cpu().SP, c.sp);
    EXPECT_TRUE(machine->debug().tempHit);
    EXPECT_FALSE(machine->debug().temporaryArmed());
  }
  EXPECT_EQ(machine->peekMemory(0x10), 1) << "the last routine dispatched to $340";
}

TEST_F(DebugOps, BreakpointsWatchpointsAndBeamBreakpointsStopAtTheirCycle) {
  // $300: INX; LDA $2000; STA $2001; JMP $300   (2 + 4 + 4 + 3 cycles)
  startAt300({0xE8, 0xAD, 0x00, 0x20, 0x8D, 0x01, 0x20, 0x4C, 0x00, 0x03});
  uint64_t start = machine->currentCycle();

  machine->debug().addBreakpoint(0x304);
  machine->setPaused(false);
  ASSERT_TRUE(runUntilPaused(*machine));
  EXPECT_EQ(machine->cpu().PC, 0x304);
  EXPECT_EQ(machine->currentCycle(), start + 6);
  // A disabled breakpoint lets the loop run; enabled again, it stops it.
  machine->debug().enableBreakpoint(0x304, false);
  machine->setPaused(false);
  machine->runUntil(machine->currentCycle() + 100);
  EXPECT_FALSE(machine->isPaused());
  machine->debug().enableBreakpoint(0x304, true);
  ASSERT_TRUE(runUntilPaused(*machine));
  EXPECT_EQ(machine->cpu().PC, 0x304);
  machine->debug().removeBreakpoint(0x304);

  // A read watchpoint stops after the reading instruction, a write one after
  // the writing instruction.
  struct WatchCase {
    uint16_t address;
    MachineDebug::WatchpointType type;
    uint16_t stopsAt;
    uint64_t cycles;  // from $300
  };
  for (const WatchCase& c : {WatchCase{0x2000, MachineDebug::WatchpointType::Read, 0x304, 6},
                             WatchCase{0x2001, MachineDebug::WatchpointType::Write, 0x307, 10},
                             WatchCase{0x2000, MachineDebug::WatchpointType::Write, 0, 0}}) {
    machine->cpu().PC = 0x300;
    start = machine->currentCycle();
    machine->debug().addWatchpoint(c.address, c.address, c.type);
    machine->setPaused(false);
    machine->runUntil(start + 200);
    if (c.stopsAt == 0) {
      EXPECT_FALSE(machine->isPaused()) << c.address;
    } else {
      ASSERT_TRUE(machine->isPaused()) << c.address;
      EXPECT_EQ(machine->cpu().PC, c.stopsAt);
      EXPECT_EQ(machine->currentCycle(), start + c.cycles);
      EXPECT_EQ(machine->debug().watchHitAddress, c.address);
    }
    machine->debug().removeWatchpoint(c.address);
    machine->setPaused(true);
  }
  machine->debug().addWatchpoint(0x2000, 0x2001, MachineDebug::WatchpointType::ReadWrite);
  machine->debug().clearWatchpoints();
  machine->setPaused(false);
  machine->runUntil(machine->currentCycle() + 200);
  EXPECT_FALSE(machine->isPaused());

  // A beam breakpoint stops at the first instruction boundary at or past its
  // position, once a frame.
  const int32_t id = machine->debug().addBeamBreakpoint(100, 30);
  EXPECT_GT(id, 0);
  ASSERT_TRUE(runUntilPaused(*machine));
  const BeamPosition stop = tessan::test::beamOf(*machine);
  EXPECT_EQ(stop.scanline, 100);
  EXPECT_GE(stop.hpos, 30);
  EXPECT_LT(stop.hpos, 30 + 4);
  EXPECT_EQ(tessan::test::frameCycleOf(*machine), static_cast<uint32_t>(100 * 65 + stop.hpos));
  const uint64_t firstStop = machine->currentCycle();
  machine->setPaused(false);
  ASSERT_TRUE(runUntilPaused(*machine));
  EXPECT_GE(machine->currentCycle() - firstStop, 17030u - 4);
  EXPECT_LE(machine->currentCycle() - firstStop, 17030u + 4);
  machine->debug().enableBeamBreakpoint(id, false);
  machine->setPaused(false);
  machine->runUntil(machine->currentCycle() + 20000);
  EXPECT_FALSE(machine->isPaused());
  machine->debug().enableBeamBreakpoint(id, true);
  for (int i = 0; i < 15; ++i) EXPECT_GT(machine->debug().addBeamBreakpoint(static_cast<int16_t>(i), -1), 0);
  EXPECT_EQ(machine->debug().addBeamBreakpoint(1, 1), -1);
  machine->debug().clearBeamBreakpoints();
  EXPECT_TRUE(machine->debug().beamBreakpoints.empty());
  machine->debug().removeBeamBreakpoint(id);
  machine->runUntil(machine->currentCycle() + 20000);
  EXPECT_FALSE(machine->isPaused());
}

// A stack breakpoint disabled lets the stack pointer come and go through
// its range; enabled again, it stops the next entry, as the other kinds do.
TEST_F(DebugOps, AStackBreakpointIsDisabledAndEnabledAgain) {
  // $300: JSR $310; JMP $300   $310: RTS  (the JSR takes SP from $F0 to $EE)
  startAt300({0x20, 0x10, 0x03, 0x4C, 0x00, 0x03});
  poke(*machine, 0x310, {0x60});
  MachineDebug& debug = machine->debug();
  debug.addStackBreakpoint(0xEE, 0xEF, false);
  machine->setPaused(false);
  ASSERT_TRUE(runUntilPaused(*machine));
  EXPECT_TRUE(debug.stackHit);
  EXPECT_EQ(debug.stackHitLow, 0xEEu);
  EXPECT_EQ(machine->cpu().PC, 0x310);

  debug.enableStackBreakpoint(0xEE, false);
  machine->setPaused(false);
  machine->runUntil(machine->currentCycle() + 2000);
  EXPECT_FALSE(machine->isPaused()) << "the disabled range stopped the machine";
  EXPECT_EQ(debug.stackRanges.size(), 1u);

  debug.enableStackBreakpoint(0xEE, true);
  ASSERT_TRUE(runUntilPaused(*machine));
  EXPECT_TRUE(debug.stackHit);
  EXPECT_EQ(machine->cpu().PC, 0x310);
}

// A breakpoint's condition decides inside the processor's run when it can:
// every stop it makes is the one the run loop's own look at the condition
// makes (the same text written so that only that look can read it), on the
// same instruction and cycle with the same registers, and a false one never
// stops. Each case changes the condition of the one breakpoint the run has.
TEST_F(DebugOps, ConditionsDecidedInTheRunStopWhereTheFullLookStops) {
  // $300: INX; INY; STX $FF; TXA; JMP $300. At $302 on pass n: X = n,
  // Y = $80 + n, A and [$FF] = n - 1; INY sets N and Z.
  startAt300({0xE8, 0xC8, 0x86, 0xFF, 0x8A, 0x4C, 0x00, 0x03});
  struct Case {
    const char* text;
    int stopsWithX;  // -1: never stops
  };
  const Case cases[] = {
      {"X == 200", 200},
      {"X > 5 && Y < $90", 6},
      {"PEEK($FF) == 77 && A == 77", 78},
      {"Z", 128},
      {"C || X == 250", 250},
      {"N == 0 || X == 3", 3},
      {"PEEK($C000) < $100 && X == 40", 40},  // the keyboard is no plain memory
      {"A == $1234", -1},
      {"X == (", 1},  // an error stops at once
      {"X + 0 == 9", 9},
  };
  struct Report {
    bool paused = false;
    uint16_t pc = 0;
    uint64_t cycles = 0;
    uint8_t a = 0, x = 0, y = 0, p = 0;
    bool hit = false;
    uint32_t hitAddress = 0;
    bool operator==(const Report&) const = default;
  };
  MachineDebug& debug = machine->debug();
  debug.addBreakpoint(0x302);
  auto run = [&](const std::string& text) {
    CPU6502& cpu = machine->cpu();
    cpu.PC = 0x300;
    cpu.A = 0;
    cpu.X = 0;
    cpu.Y = 0x80;
    cpu.P = 0x24;  // I set, C clear
    machine->writeMemory(0xFF, 0);
    debug.clearHits();
    debug.setBreakpointCondition(0x302, text);
    const uint64_t start = machine->currentCycle();
    machine->setPaused(false);
    runUntilPaused(*machine, 0.05);
    Report r{machine->isPaused(), cpu.PC, machine->currentCycle() - start, cpu.A, cpu.X, cpu.Y, cpu.P,
             debug.breakpointHit, debug.breakpointHitAddress};
    machine->setPaused(true);
    return r;
  };
  for (const bool profiling : {false, true}) {
    debug.profiler.recording = profiling;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.text) + (profiling ? ", profiling" : ""));
      const Report quick = run(c.text);
      const Report full = run(std::string("0 + (") + c.text + ")");
      EXPECT_EQ(quick.paused, full.paused);
      EXPECT_EQ(quick.cycles, full.cycles);
      EXPECT_EQ(quick.x, full.x);
      EXPECT_TRUE(quick == full);
      if (c.stopsWithX < 0) {
        EXPECT_FALSE(quick.paused);
        EXPECT_FALSE(quick.hit);
        EXPECT_GE(quick.cycles, SECOND / 20);
        continue;
      }
      ASSERT_TRUE(quick.paused);
      EXPECT_EQ(quick.pc, 0x302);
      EXPECT_EQ(quick.x, c.stopsWithX);
      EXPECT_EQ(quick.cycles, 4 + 12 * uint64_t(c.stopsWithX - 1));
      EXPECT_TRUE(quick.hit);
      EXPECT_EQ(quick.hitAddress, 0x302u);
    }
  }
}

// At the Applesoft prompt the firmware waits for a key with LDA $C000. A
// breakpoint there on PEEK($C000) >= $80 stops when a key comes, before the
// read takes it: the condition reads the keyboard as the processor would,
// without taking the key. The same in the form the run decides and in the
// form only the full look reads.
TEST_F(DebugOps, AConditionOnTheKeyboardStopsTheWaitWhenAKeyComes) {
  // The wait loop's read of the keyboard: the instruction the prompt comes
  // back to that loads $C000.
  uint16_t wait = 0;
  for (int i = 0; i < 2000 && wait == 0; ++i) {
    const uint16_t pc = machine->cpu().PC;
    if (machine->peekMemory(pc) == 0xAD && machine->peekMemory(pc + 1) == 0x00 && machine->peekMemory(pc + 2) == 0xC0)
      wait = pc;
    machine->stepInstruction();
  }
  ASSERT_NE(wait, 0) << "no LDA $C000 at the prompt";
  MachineDebug& debug = machine->debug();
  debug.addBreakpoint(wait);
  struct Case {
    const char* text;
    char key;
  };
  for (const Case c : {Case{"PEEK($C000) >= $80", 'Q'}, Case{"0 + (PEEK($C000) >= $80)", 'W'}}) {
    SCOPED_TRACE(c.text);
    debug.setBreakpointCondition(wait, c.text);
    machine->setPaused(false);
    EXPECT_FALSE(runUntilPaused(*machine, 0.1)) << "stopped with no key";
    const std::string before = screen(*machine);
    machine->keyDown(c.key);
    ASSERT_TRUE(runUntilPaused(*machine, 0.1));
    EXPECT_EQ(machine->cpu().PC, wait);
    EXPECT_TRUE(debug.breakpointHit);
    EXPECT_EQ(machine->peekMemory(0xC000), 0x80 | c.key) << "the key was taken";
    EXPECT_EQ(screen(*machine), before) << "the key was echoed";
    // The key goes on to the prompt, which waits again.
    debug.setBreakpointCondition(wait, "0");
    machine->setPaused(false);
    runUntilPaused(*machine, 0.1);
    EXPECT_NE(screen(*machine).find(c.key), std::string::npos);
  }
}

// The trace counts cycles as the processor does, on past 32 bits.
TEST_F(DebugOps, TheTracesCycleCountGoesOnPastThirtyTwoBits) {
  startAt300({0xE8, 0xE8, 0xE8});  // INX; INX; INX
  machine->cpu().totalCycles = (uint64_t{1} << 32) - 1;
  machine->debug().tracing = true;
  for (int i = 0; i < 3; ++i) machine->stepInstruction();
  const MachineDebug& d = machine->debug();
  ASSERT_EQ(d.traceCount, 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(d.trace[i].cycle, (uint64_t{1} << 32) - 1 + 2 * i) << i;
}

TEST_F(DebugOps, TraceHoldsTheLastInstructionsWithTheirRegisters) {
  // $300: INX; TXA; JMP $300
  startAt300({0xE8, 0x8A, 0x4C, 0x00, 0x03});
  machine->cpu().X = 0;
  machine->debug().tracing = true;
  machine->setPaused(false);
  // 12,000 instructions, more than the ring holds: 4,000 passes of 7 cycles.
  machine->runUntil(machine->currentCycle() + 4000 * 7);
  machine->debug().tracing = false;
  const MachineDebug& d = machine->debug();
  ASSERT_EQ(d.traceCount, MachineDebug::TRACE_SIZE);
  const size_t size = MachineDebug::TRACE_SIZE;
  // The newest entry is the JMP that ended the last pass, after TXA copied X.
  const auto entry = [&](size_t back) { return d.trace[(d.traceNext + size - 1 - back) % size]; };
  const MachineDebug::TraceEntry jmp = entry(0);
  EXPECT_EQ(jmp.address, 0x302u);
  EXPECT_EQ(jmp.opcode, 0x4C);
  EXPECT_EQ(jmp.length, 3);
  EXPECT_EQ(jmp.operands[0], 0x00);
  EXPECT_EQ(jmp.operands[1], 0x03);
  EXPECT_EQ(jmp.x, machine->cpu().X);
  EXPECT_EQ(jmp.a, machine->cpu().X);
  EXPECT_EQ(jmp.widthBits, 7);
  EXPECT_EQ(jmp.cycle, static_cast<uint32_t>(machine->currentCycle() - 3));
  const MachineDebug::TraceEntry txa = entry(1);
  EXPECT_EQ(txa.address, 0x301u);
  EXPECT_EQ(txa.length, 1);
  EXPECT_EQ(txa.x, machine->cpu().X);
  EXPECT_EQ(txa.cycle + 2, jmp.cycle);
  const MachineDebug::TraceEntry inx = entry(2);
  EXPECT_EQ(inx.address, 0x300u);
  EXPECT_EQ(static_cast<uint8_t>(inx.x + 1), machine->cpu().X);
  // The oldest entry kept is 9,999 instructions before the newest.
  EXPECT_EQ(entry(size - 1).cycle, jmp.cycle - 3333 * 7);

  // The recorder fills an entry for the instruction at PC.
  machine->setPaused(true);
  machine->debug().tracing = true;
  machine->recordTrace();
  machine->debug().tracing = false;
  EXPECT_EQ(entry(0).address, machine->cpu().PC);
  EXPECT_EQ(entry(0).cycle, static_cast<uint32_t>(machine->currentCycle()));
}

// Puts an interrupt handler at $380 behind the IIe's $3FE vector (it clears
// the Mockingboard timer's flag and returns), runs a one-shot timer out so
// that it holds the interrupt line, and lets interrupts in.
bool holdMockingboardInterrupt(Emulator& machine) {
  poke(machine, 0x380, {0xAD, 0x04, 0xC4, 0xA5, 0x45, 0x40});
  poke(machine, 0x3FE, {0x80, 0x03});
  poke(machine, 0xC40E, {0xC0});
  poke(machine, 0xC40B, {0x00});
  poke(machine, 0xC404, {0x02, 0x00});
  // Ten cycles pass with the processor between instructions; the card
  // follows the machine's clock.
  machine.cpu().totalCycles += 10;
  machine.mockingboard()->update(10);
  machine.cpu().P &= static_cast<uint8_t>(~CPU6502::FLAG_I);
  return machine.mockingboard()->isIRQActive();
}

TEST_F(DebugOps, ABreakpointMetAsAnInterruptIsTakenStopsOnce) {
  ASSERT_NE(machine->mockingboard(), nullptr);
  // $300: INX; JMP $300, with the interrupt line held as it is reached; the
  // machine runs on, so no resume lets the first visit pass.
  poke(*machine, 0x300, {0xE8, 0x4C, 0x00, 0x03});
  machine->cpu().PC = 0x300;
  machine->cpu().X = 0;
  ASSERT_FALSE(machine->isPaused());
  machine->debug().addBreakpoint(0x300);
  ASSERT_TRUE(holdMockingboardInterrupt(*machine));
  const uint32_t interrupts = machine->cpu().interruptCount;
  ASSERT_TRUE(runUntilPaused(*machine));
  // The handler ran first; the stop comes as INX is really about to run.
  EXPECT_EQ(machine->cpu().PC, 0x300);
  EXPECT_EQ(machine->cpu().interruptCount, interrupts + 1);
  EXPECT_EQ(machine->cpu().X, 0);
  machine->setPaused(false);
  ASSERT_TRUE(runUntilPaused(*machine));
  EXPECT_EQ(machine->cpu().X, 1);

  // Resumed at the breakpoint as an interrupt comes: the handler runs, and
  // the instruction it returns to still passes once.
  ASSERT_TRUE(holdMockingboardInterrupt(*machine));
  machine->setPaused(false);
  ASSERT_TRUE(runUntilPaused(*machine));
  EXPECT_EQ(machine->cpu().PC, 0x300);
  EXPECT_EQ(machine->cpu().interruptCount, interrupts + 2);
  EXPECT_EQ(machine->cpu().X, 2);
}

// A IIe at the Applesoft prompt that takes typed programs.
class BasicDebugOps : public DebugOps {
 protected:
  // Types the text and runs until it is all taken and `seconds` more have
  // passed, or the machine pauses.
  void type(const char* text, double seconds = 0.5) {
    machine->pasteText(text);
    std::vector<float> audio(1600);
    uint64_t limit = machine->currentCycle() + 10 * SECOND;
    bool typed = false;
    while (machine->currentCycle() < limit && !machine->isPaused()) {
      machine->generateStereoAudioSamples(audio.data(), 800);
      if (!typed && machine->pasteQueueSize() == 0) {
        typed = true;
        limit = machine->currentCycle() + static_cast<uint64_t>(seconds * SECOND);
      }
    }
  }
  uint16_t curlin() const {
    return static_cast<uint16_t>(machine->peekMemory(0x75) | (machine->peekMemory(0x76) << 8));
  }
  int32_t variable(const char* name) {
    return ConditionEvaluator::evaluateNumeric((std::string("BV($") + name + ",0)").c_str(), *machine);
  }
  // Resumes and returns the line of the next stop (-1 when none came).
  int resume() {
    machine->setPaused(false);
    return runUntilPaused(*machine) ? machine->basicHitLine : -1;
  }
  // Steps and returns {line, statement} of the stop (line -1 when none came).
  std::pair<int, int> step(bool byLine) {
    if (byLine) {
      machine->stepBasicLine();
    } else {
      machine->stepBasicStatement();
    }
    if (!runUntilPaused(*machine) || !machine->basicBreakHit) return {-1, -1};
    return {machine->basicHitLine, static_cast<int>(tessan::test::basicStatementIndex(*machine))};
  }
};

TEST_F(BasicDebugOps, ProgramWalksCountStatementsOutsideStringsAndRemarks) {
  type("10 PRINT \"A:B\": X = 1: REM C:D\r20 PRINT \"E:F\" : REM G:H\r");
  EXPECT_TRUE(machine->isAtBasicPrompt());
  const uint16_t start = machine->findCurrentLineStart(10);
  ASSERT_NE(start, 0);
  EXPECT_EQ(machine->getBasicStatementCountForLine(10), 3u);
  EXPECT_EQ(machine->getBasicStatementCountForLine(20), 2u);
  EXPECT_EQ(machine->findCurrentLineStart(99), 0);
  EXPECT_EQ(machine->getBasicStatementCountForLine(99), 1u);

  // The separators' addresses, found from the stored line.
  std::vector<uint16_t> colons;
  for (uint16_t p = start; machine->peekMemory(p) != 0; ++p) {
    if (machine->peekMemory(p) == ':') colons.push_back(p);
  }
  ASSERT_EQ(colons.size(), 4u);  // "A:B", two separators, "C:D"
  const uint16_t first = colons[1];
  const uint16_t second = colons[2];
  EXPECT_EQ(machine->findNextColonAfter(start, start), first);
  EXPECT_EQ(machine->findNextColonAfter(start, 0), first);
  EXPECT_EQ(machine->findNextColonAfter(start, first), first);
  EXPECT_EQ(machine->findNextColonAfter(start, first + 1), second);
  EXPECT_EQ(machine->findNextColonAfter(start, second + 1), 0);
  EXPECT_EQ(machine->findNextColonAfter(0, start), 0);
  EXPECT_EQ(machine->findNextColonAfter(start, colons[0] + 1), first) << "from inside the quotes";
  EXPECT_EQ(machine->countColonsBetween(start, second + 1), 2u);
  EXPECT_EQ(machine->getBasicStatementIndexForLine(10, start), 0u);
  EXPECT_EQ(machine->getBasicStatementIndexForLine(10, first + 1), 1u);
  EXPECT_EQ(machine->getBasicStatementIndexForLine(10, second + 1), 2u);
  EXPECT_EQ(machine->getBasicStatementIndexForLine(10, 0x1000), 2u);
  EXPECT_EQ(machine->getBasicStatementIndexForLine(99, second), 0u);

  // The prompt needs the line-input call's return address above SP, both
  // of its bytes within the stack page.
  const uint8_t sp = machine->cpu().SP;
  const uint8_t top[3] = {machine->peekMemory(0x01FE), machine->peekMemory(0x01FF), machine->peekMemory(0x0200)};
  const struct {
    uint8_t sp;
    uint16_t at;  // where the address's low byte lies
    bool prompt;
  } stacks[] = {{0xFD, 0x01FE, true}, {0xFE, 0x01FE, false}, {0xFE, 0x01FF, false}, {0xFD, 0x01FF, false}};
  for (const auto& c : stacks) {
    machine->writeMemory(0x01FE, 0);
    machine->writeMemory(0x01FF, 0);
    machine->writeMemory(0x0200, 0);
    machine->writeMemory(c.at, 0x43);
    machine->writeMemory(static_cast<uint16_t>(c.at + 1), 0xD4);
    machine->cpu().SP = c.sp;
    EXPECT_EQ(machine->isAtBasicPrompt(), c.prompt) << "SP " << int(c.sp) << ", address at " << c.at;
  }
  for (int i = 0; i < 3; ++i) machine->writeMemory(static_cast<uint16_t>(0x01FE + i), top[i]);
  machine->cpu().SP = sp;
  EXPECT_TRUE(machine->isAtBasicPrompt());
  machine->writeMemory(0x33, 0xBE);
  EXPECT_FALSE(machine->isAtBasicPrompt());
  machine->writeMemory(0x33, 0xDD);
}

// Ready for a command only while Applesoft's line input waits for the first
// key of its line: not while keys are still being typed into it, nor with a
// key already on the line that would go in front of the command (a control
// key there shows nothing on the screen).
TEST_F(BasicDebugOps, ThePromptIsReadyOnlyForTheFirstKeyOfALine) {
  ASSERT_TRUE(machine->isAtBasicPrompt());
  machine->pasteText("A = 1\r");
  EXPECT_FALSE(machine->isAtBasicPrompt()) << "keys still to be typed";
  type("");
  EXPECT_TRUE(machine->isAtBasicPrompt());

  constexpr int CONTROL_R = 0x12, BACKSPACE = 0x08, CONTROL_X = 0x18;
  const auto press = [this](std::initializer_list<int> keys) {
    for (const int key : keys) machine->pasteKey(key);
    type("", 0.2);
  };
  const struct {
    std::vector<int> keys;
    bool ready;
  } lines[] = {{{CONTROL_R}, false}, {{'B'}, false}, {{'B', BACKSPACE}, true}, {{'B', CONTROL_X}, true}};
  for (const auto& line : lines) {
    for (const int key : line.keys) press({key});
    EXPECT_EQ(machine->isAtBasicPrompt(), line.ready) << "first key " << line.keys[0];
    press({CONTROL_X});
  }
  // A key in the latch that the guest has not taken yet goes in front of a
  // command too.
  machine->keyDown('B');
  EXPECT_FALSE(machine->isAtBasicPrompt()) << "a key waits in the latch";
  type("", 0.2);
  press({CONTROL_X});
  ASSERT_TRUE(machine->isAtBasicPrompt());

  // What a command typed after the invisible key makes of it.
  press({CONTROL_R});
  type("RUN\r");
  const std::string screen = machine->readScreenText(0, 0, 23, 39);
  EXPECT_NE(screen.find("?SYNTAX ERROR"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("?SYNTAX ERROR IN"), std::string::npos) << screen;
  EXPECT_TRUE(machine->isAtBasicPrompt());

  // A state saved at an empty line and loaded over a line with a key on it
  // is at the prompt again as soon as it polls the keyboard.
  size_t length = 0;
  const uint8_t* data = machine->exportState(length);
  const std::vector<uint8_t> empty(data, data + length);
  press({'B'});
  ASSERT_FALSE(machine->isAtBasicPrompt());
  ASSERT_TRUE(machine->importState(empty.data(), empty.size()));
  type("", 0.1);
  EXPECT_TRUE(machine->isAtBasicPrompt()) << "the loaded line is empty";
}

// DOS 3.3 starts up from its keyboard hook inside Applesoft's first line
// input: it loads HELLO from the disk and runs it there, with the ] prompt
// on the screen and the line input under way for seconds. Only the prompt
// after that waits for a command; a program written before would be gone.
// Each model waits for its keys in firmware of its own (the IIc's keyboard
// read goes the long way, through its mouse chip's page).
TEST(BasicPrompt, DosStartingUpIsNotThePrompt) {
  const auto master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const auto bytes = tessan::test::readBytes(master);
  ASSERT_TRUE(bytes.has_value());
  for (const MachineId model : {MachineId::AppleIIe, MachineId::AppleIIPlus, MachineId::AppleIIc}) {
    SCOPED_TRACE(static_cast<int>(model));
    Emulator machine(model, VideoStandard::NTSC);
    machine.init();
    if (!machine.hasSystemRom()) GTEST_SKIP() << "missing firmware for model " << static_cast<int>(model);
    ASSERT_TRUE(machine.insertDisk(0, bytes->data(), bytes->size(), "master.dsk"));
    std::vector<float> audio(1600);
    int shown = -1;
    int ready = -1;
    for (int chunk = 0; chunk < 60 * 30 && ready < 0; ++chunk) {
      machine.generateStereoAudioSamples(audio.data(), 800);
      if (shown < 0 && std::string(machine.readScreenText(0, 0, 23, 39)).find(']') != std::string::npos) shown = chunk;
      if (machine.isAtBasicPrompt()) ready = chunk;
    }
    const std::string screen = machine.readScreenText(0, 0, 23, 39);
    ASSERT_GE(shown, 0) << "no prompt on the screen";
    ASSERT_GE(ready, 0) << screen;
    EXPECT_GT(ready, shown + 60) << "DOS takes a while in its hook";
    EXPECT_NE(screen.find("DOS VERSION 3.3  SYSTEM MASTER"), std::string::npos) << "ready before HELLO ran:\n"
                                                                                 << screen;
  }
}

// The prompt is told by the keyboard being read at most 4,096 cycles apart.
// Each model's firmware, waiting at the ] prompt with its cursor blinking,
// reads it far more often than that: the longest gap between two reads over
// two seconds is under a quarter of it, and the prompt is seen after every
// instruction.
TEST(BasicPrompt, EachFirmwareReadsTheKeyboardWellWithinTheGapThePromptAllows) {
  constexpr uint64_t KEY_WAIT_GAP = 4096;
  for (const MachineId model : {MachineId::AppleIIe, MachineId::AppleIIPlus, MachineId::AppleIIc}) {
    SCOPED_TRACE(static_cast<int>(model));
    Emulator machine(model, VideoStandard::NTSC);
    machine.init();
    if (!machine.hasSystemRom()) GTEST_SKIP() << "missing firmware for model " << static_cast<int>(model);
    machine.runUntil(SECOND);
    machine.warmReset();
    machine.runUntil(machine.currentCycle() + SECOND / 2);
    ASSERT_TRUE(machine.isAtBasicPrompt()) << machine.readScreenText(0, 0, 23, 39);
    uint64_t last = machine.cpu().latchReadCycle();
    uint64_t longest = 0;
    int reads = 0;
    int notAtPrompt = 0;
    const uint64_t end = machine.currentCycle() + 2 * SECOND;
    while (machine.currentCycle() < end) {
      machine.stepInstruction();
      if (!machine.isAtBasicPrompt()) ++notAtPrompt;
      const uint64_t read = machine.cpu().latchReadCycle();
      if (read == last) continue;
      longest = std::max(longest, read - last);
      last = read;
      ++reads;
    }
    longest = std::max(longest, machine.currentCycle() - last);
    EXPECT_GT(reads, 1000);
    EXPECT_LT(longest * 4, KEY_WAIT_GAP) << "longest gap " << longest << " cycles";
    EXPECT_EQ(notAtPrompt, 0) << "instructions after which the prompt was not seen";
    std::printf("model %d: longest gap between keyboard reads %llu cycles\n", static_cast<int>(model),
                static_cast<unsigned long long>(longest));
  }
}

// A breakpoint given the tokens of the line it was put on stops only where
// memory's line of its number holds them, whole and nothing more (another
// program may have been loaded since); one given none stops on whatever
// that line holds.
TEST_F(BasicDebugOps, ABreakpointGivenItsLinesTokensStopsOnlyWhereMemoryHoldsThem) {
  type("10 X = 1\r20 X = X + 1: Y = 2\r30 END\r");
  const std::string held = "X\xD0X\xC8" "1:Y\xD0" "2";
  const struct {
    const char* name;
    std::optional<std::string> tokens;
    bool stops;
  } cases[] = {
      {"none", std::nullopt, true},
      {"the line's", held, true},
      {"its first statement alone", held.substr(0, 5), false},
      {"the line's and more", held + ":Z", false},
      {"another line's", "Y\xD0" "2", false},
      {"another first letter", std::string(1, 'Z').append(held, 1), false},
      {"empty", std::string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine->clearBasicBreakpoints();
    machine->addBasicBreakpoint(20, -1, {}, c.tokens);
    type("RUN\r", 0.3);
    EXPECT_EQ(machine->isPaused(), c.stops);
    if (machine->isPaused()) {
      EXPECT_EQ(machine->basicHitLine, 20);
      EXPECT_EQ(variable("58"), 1);
      machine->clearBasicBreakpoints();
      EXPECT_EQ(resume(), -1);
      machine->clearBasicBreakpointHit();
    }
    EXPECT_EQ(variable("58"), 2);
    EXPECT_TRUE(machine->isAtBasicPrompt());
  }
}

// A program started with no RUN (a GOTO typed at the prompt, as DOS's RUN
// and CHAIN start one) is running, with no error but its own.
TEST_F(BasicDebugOps, AProgramStartedWithoutRunIsRunningWithNoEarlierError) {
  type("10 X = 1 / 0\rRUN\r", 0.3);
  ASSERT_TRUE(machine->basicErrorSeen);
  ASSERT_FALSE(machine->basicRunArmed);
  type("NEW\r10 FOR I = 1 TO 3000: NEXT\r20 END\rGOTO 10\r", 0.2);
  EXPECT_TRUE(machine->basicRunArmed);
  EXPECT_FALSE(machine->basicErrorSeen) << "the earlier program's error";
  type("", 5.0);
  EXPECT_FALSE(machine->basicRunArmed);
  EXPECT_TRUE(machine->isAtBasicPrompt());
}

TEST_F(BasicDebugOps, LineAndStatementBreakpointsAndConditionRules) {
  type("10 FOR I = 1 TO 3\r20 PRINT \"A:B\": X = I: REM C:D\r30 NEXT\r");
  machine->addBasicBreakpoint(20, -1);
  machine->addBasicBreakpoint(20, -1);
  EXPECT_EQ(machine->basicBreakpoints.size(), 1u);
  type("RUN\r", 0.5);
  ASSERT_TRUE(machine->isPaused());
  EXPECT_TRUE(machine->basicBreakHit);
  EXPECT_EQ(machine->basicHitLine, 20);
  EXPECT_EQ(tessan::test::basicStatementIndex(*machine), 0u);
  EXPECT_FALSE(machine->isAtBasicPrompt());
  machine->removeBasicBreakpoint(20, -1);

  // The statement after the first real colon; the REM is the last statement,
  // and nothing lies beyond it.
  machine->addBasicBreakpoint(20, 1);
  machine->addBasicBreakpoint(20, 3);
  EXPECT_EQ(resume(), 20);
  EXPECT_EQ(tessan::test::basicStatementIndex(*machine), 1u);
  EXPECT_EQ(machine->peekMemory(machine->getBasicTxtptr()), 'X');
  EXPECT_EQ(variable("58"), 1);
  EXPECT_EQ(resume(), 20);
  EXPECT_EQ(variable("58"), 2);
  machine->clearBasicBreakpoints();
  EXPECT_TRUE(machine->basicBreakpoints.empty());
  EXPECT_TRUE(machine->basicBreakHit) << "the stop stands";

  // Rules: the same id replaces the older one and goes to the end.
  machine->addBasicConditionRule(4, "BV($58,0) == 99");
  machine->addBasicConditionRule(5, "BV($49,0) == 3");
  machine->addBasicConditionRule(4, "BV($58,0) == 3");
  ASSERT_EQ(machine->basicConditionRules.size(), 2u);
  EXPECT_EQ(machine->basicConditionRules[0].id, 5);
  EXPECT_EQ(machine->basicConditionRules[1].expression, "BV($58,0) == 3");
  machine->removeBasicConditionRule(5);
  EXPECT_EQ(resume(), 20);  // at the REM after X became 3
  EXPECT_EQ(machine->basicHitRuleId, 4);
  EXPECT_EQ(variable("49"), 3);
  machine->clearBasicBreakpointHit();
  EXPECT_EQ(machine->basicHitRuleId, -1);
  EXPECT_FALSE(machine->basicBreakHit);
  machine->clearBasicConditionRules();
  EXPECT_TRUE(machine->basicConditionRules.empty());
  EXPECT_EQ(resume(), -1);
  EXPECT_TRUE(machine->isAtBasicPrompt());
}

TEST_F(BasicDebugOps, LineStepsWalkALoopAndASubroutine) {
  type("10 FOR I = 1 TO 2\r20 X = I\r30 NEXT I\r40 GOSUB 100\r50 END\r100 Y = 5\r110 RETURN\r");
  machine->addBasicBreakpoint(10, -1);
  type("RUN\r", 0.5);
  ASSERT_TRUE(machine->isPaused());
  machine->clearBasicBreakpoints();
  std::vector<int> lines;
  for (int i = 0; i < 12; ++i) {
    const int line = step(true).first;
    lines.push_back(line);
    if (line <= 0) break;
  }
  // The step from the last line ends with the program: no stop.
  EXPECT_EQ(lines, (std::vector<int>{20, 30, 20, 30, 40, 100, 110, 50, -1}));
  EXPECT_TRUE(machine->isAtBasicPrompt());
  EXPECT_FALSE(machine->isPaused());
}

TEST_F(BasicDebugOps, StatementStepsWalkALoopAndASubroutine) {
  type("10 FOR I = 1 TO 2: X = I: NEXT\r20 GOSUB 100: Z = 1\r30 END\r100 Y = 5: RETURN\r");
  machine->addBasicBreakpoint(10, -1);
  type("RUN\r", 0.5);
  ASSERT_TRUE(machine->isPaused());
  machine->clearBasicBreakpoints();
  std::vector<std::pair<int, int>> stops;
  for (int i = 0; i < 14; ++i) {
    const auto stop = step(false);
    stops.push_back(stop);
    if (stop.first <= 0) break;
  }
  const std::vector<std::pair<int, int>> expected = {{10, 1},  {10, 2},  {10, 1}, {10, 2}, {20, 0},
                                                     {100, 0}, {100, 1}, {20, 1}, {30, 0}, {-1, -1}};
  EXPECT_EQ(stops, expected);
  EXPECT_TRUE(machine->isAtBasicPrompt());
  EXPECT_FALSE(machine->isPaused());
}

TEST_F(BasicDebugOps, ALineStepPassesAnAddressBreakpointWhereItStands) {
  type("10 X = 1\r20 X = 2\r30 X = 3\r");
  // The debugger stops the interpreter as line 10 starts.
  machine->addBasicBreakpoint(10, -1);
  type("RUN\r", 0.5);
  ASSERT_TRUE(machine->isPaused());
  ASSERT_EQ(machine->cpu().PC, ApplesoftDebugger::STATEMENT_ENTRY);
  machine->clearBasicBreakpoints();
  machine->debug().addBreakpoint(ApplesoftDebugger::STATEMENT_ENTRY);

  for (uint16_t next : {20, 30}) {
    machine->stepBasicLine();
    ASSERT_TRUE(runUntilPaused(*machine));
    // The breakpoint stops at the next statement's start, not where it began.
    EXPECT_EQ(machine->cpu().PC, ApplesoftDebugger::STATEMENT_ENTRY);
    EXPECT_EQ(curlin(), next);
    EXPECT_TRUE(machine->debug().breakpointHit);
  }
}

TEST_F(BasicDebugOps, TheHeatMapCountsEachLinesStatements) {
  type("10 FOR I = 1 TO 5\r20 X = X + I\r30 NEXT\r");
  machine->basicHeatMapEnabled = true;
  // Stopping at line 20 and resuming counts each start once.
  machine->addBasicBreakpoint(20, -1);
  type("RUN\r", 0.5);
  ASSERT_TRUE(machine->isPaused());
  for (int pass = 2; pass <= 5; ++pass) ASSERT_EQ(resume(), 20) << pass;
  machine->clearBasicBreakpoints();
  EXPECT_EQ(resume(), -1);
  EXPECT_EQ(variable("58"), 15);

  std::vector<uint16_t> lines(8);
  std::vector<uint32_t> counts(8);
  const int32_t n = machine->getBasicHeatMapData(lines.data(), counts.data(), 8);
  std::map<uint16_t, uint32_t> heat;
  for (int32_t i = 0; i < n; ++i) heat[lines[i]] = counts[i];
  EXPECT_EQ(heat, (std::map<uint16_t, uint32_t>{{10, 1}, {20, 5}, {30, 5}}));
  EXPECT_EQ(machine->getBasicHeatMapData(lines.data(), counts.data(), 2), 2);
  EXPECT_EQ(machine->getBasicHeatMapData(lines.data(), counts.data(), 0), 0);
}

}  // namespace
}  // namespace k7m
