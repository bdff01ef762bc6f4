// ctest-labels: real
// The CPU debugger on the IIgs: 16-bit registers, calls across banks and a
// listing that follows the PC from bank to bank.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/debugger/cpu_debugger.h"
#include "app/platform/platform.h"
#include "app/screen/screen_renderer.h"
#include "core/iigs/iigs_machine.h"
#include "core/machine_debug.h"
#include "core/machine_profile.h"
#include "host/emulation.h"
#include "support/machine_reads.h"
#include "support/switched_on.h"
#include "support/testdata.h"

namespace k7m::native {
namespace {

// $00/0300: goes native with 16-bit registers, calls a subroutine in bank $00
// and one at the top of bank $02, then loops.
const uint8_t PROGRAM[] = {
    0x78,              // 0300 SEI
    0x18,              // 0301 CLC
    0xFB,              // 0302 XCE
    0xC2, 0x30,        // 0303 REP #$30
    0xA9, 0x34, 0x12,  // 0305 LDA #$1234
    0xA2, 0xEF, 0xBE,  // 0308 LDX #$BEEF
    0x20, 0x30, 0x03,  // 030B JSR $0330
    0x22, 0xF0, 0xFF, 0x02,  // 030E JSL $02/FFF0
    0x80, 0xFE,        // 0312 BRA $0312
};
const uint8_t SUBROUTINE[] = {0xA0, 0x21, 0x43, 0x60};  // 0330 LDY #$4321 / RTS
// $02/FFF0: INX / INX / RTL, near the top of its bank (banks $00 and $01 show
// the ROM or the language card there).
const uint8_t FAR[] = {0xE8, 0xE8, 0x6B};

class CpuDebuggerIIgsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!isMachineRunnable(MachineId::AppleIIgs))
      GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2gs-rom01.rom").string();
    const bool built = emulation.withMachine([](host::MachineHost& host) {
      if (!host.setMachine(MachineId::AppleIIgs)) return false;
      host.runCycles(2000000);  // the ROM sets up its screen and I/O
      host.setPaused(true);
      uint8_t image[0x34] = {};
      std::copy(std::begin(PROGRAM), std::end(PROGRAM), image);
      std::copy(std::begin(SUBROUTINE), std::end(SUBROUTINE), image + 0x30);
      if (!host.startProgram(image, sizeof image, 0x0300, 0x0300)) return false;
      host.debug()->setTempBreakpoint(0x000300);
      host.runCycles(2000000);
      host.debug()->clearTempBreakpoint();
      // Bank $02 is written once the ROM has finished setting up memory.
      const auto spaces = host.memorySpaces();
      if (spaces.size() < 3 || spaces[2].base != 0x020000) return false;
      for (uint32_t i = 0; i < sizeof FAR; ++i)
        if (!host.pokeSpace(spaces[2], 0x02FFF0 + i, FAR[i])) return false;
      const bool there = host.cpuState().pc == 0x000300;
      host.setPaused(false);
      return there;
    });
    ASSERT_TRUE(built) << "the program did not start at 00/0300";
    debugger.setMachine(tessan::test::profileOf(emulation));
  }

  void frame(int cycles = 20000) {
    emulation.withMachine([&](host::MachineHost& host) {
      if (list.needsApply()) list.apply(*host.debug(), host.softSwitches());
      host.runCycles(cycles);
    });
    debugger.update();
  }

  tessan::test::SwitchedOnEmulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger{emulation, platform, list};
};

TEST_F(CpuDebuggerIIgsTest, StopsStepsAndFollowsTheWideProcessorAcrossBanks) {
  ASSERT_TRUE(debugger.wide);
  EXPECT_EQ(debugger.addressMask(), 0xFFFFFFu);
  list.toggleExec(0x00030B);  // the JSR, reached with 16-bit registers
  frame();
  ASSERT_TRUE(debugger.snap.paused);
  EXPECT_EQ(debugger.status, "Breakpoint at 00/030B");
  EXPECT_EQ(list.items[0].hits, 1u);
  const host::CpuState& cpu = debugger.snap.cpu;
  EXPECT_EQ(cpu.pc, 0x00030Bu);
  EXPECT_EQ(cpu.widths, 0) << "native, 16-bit accumulator and index registers";
  EXPECT_EQ(cpu.a, 0x1234);
  EXPECT_EQ(cpu.x, 0xBEEF);
  const host::CpuState live = emulation.withMachine([](host::MachineHost& host) { return host.cpuState(); });
  EXPECT_EQ(cpu.a, live.a);
  EXPECT_EQ(cpu.x, live.x);
  EXPECT_EQ(cpu.s, live.s);
  EXPECT_EQ(cpu.d, live.d);
  EXPECT_EQ(cpu.dbr, live.dbr);

  // Step over the JSR: the subroutine runs through and loads a 16-bit Y.
  debugger.stepOver();
  frame();
  EXPECT_EQ(debugger.status, "Reached 00/030E");
  EXPECT_EQ(debugger.snap.cpu.y, 0x4321);

  // Step into the JSL: the PC and the listing move to bank $02.
  debugger.stepInto();
  frame();
  EXPECT_EQ(debugger.status, "Stepped");
  EXPECT_EQ(debugger.snap.cpu.pc, 0x02FFF0u);
  EXPECT_EQ(debugger.snap.cpu.pbr, 0x02);
  EXPECT_EQ(debugger.formatAddress(debugger.snap.cpu.pc), "02/FFF0");
  const auto& lines = debugger.snap.lines;
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const host::Instruction& l) { return l.address == 0x02FFF0; }));
  // Nothing of bank $03 is listed: the listing ends with its bank.
  for (const host::Instruction& line : lines) EXPECT_EQ(line.address >> 16, 0x02u) << std::hex << line.address;
  // The stack holds the three-byte return address of the JSL.
  ASSERT_FALSE(debugger.snap.stack.empty());
  EXPECT_TRUE(std::any_of(debugger.snap.stack.begin(), debugger.snap.stack.end(),
                          [](const CpuDebugger::StackEntry& e) { return e.wideReturn && e.target == 0x000312; }));

  debugger.stepInto();  // INX: a 16-bit increment
  frame();
  EXPECT_EQ(debugger.snap.cpu.x, 0xBEF0);
  // Two of the 65C816's cycles, at whatever speed the ROM left it: the
  // label's "+2 cycles" and the clock move together.
  EXPECT_EQ(debugger.currentCpu.cycles - debugger.previousCycles, 2u);
  EXPECT_EQ(debugger.previousCpu.cycles, debugger.previousCycles);
  // The frame cycle goes by the 1 MHz clock the frames keep.
  const uint64_t slowClock = emulation.withMachine([](host::MachineHost& host) { return host.iigs->memory->cycles; });
  EXPECT_EQ(debugger.snap.cpu.frameCycle, slowClock % 17030);

  // Step out through the RTL, back to bank $00.
  debugger.stepOut();
  frame();
  EXPECT_EQ(debugger.snap.cpu.pc, 0x000312u);
  EXPECT_EQ(debugger.status, "Reached 00/0312");
  EXPECT_EQ(debugger.snap.cpu.x, 0xBEF1);
  EXPECT_EQ(debugger.snap.cpu.pbr, 0x00);
  for (const host::Instruction& line : debugger.snap.lines) EXPECT_EQ(line.address >> 16, 0x00u);

  debugger.continueOrPause();
  frame();
  EXPECT_FALSE(debugger.snap.paused);
  EXPECT_EQ(debugger.snap.cpu.pc, 0x000312u);  // the loop
}

// A breakpoint set by name in another bank stops there, and a breakpoint set
// with a 16-bit address is read in bank $00.
TEST_F(CpuDebuggerIIgsTest, BreakpointsAreBankAddresses) {
  EXPECT_EQ(debugger.resolve("02/FFF0"), std::optional<uint32_t>(0x02FFF0));
  list.toggleExec(0x02FFF1);
  frame();
  ASSERT_TRUE(debugger.snap.paused);
  EXPECT_EQ(debugger.status, "Breakpoint at 02/FFF1");
  EXPECT_EQ(debugger.snap.cpu.x, 0xBEF0);
  // The listing around a bank's end, scrolled to the top of bank $02.
  debugger.goTo(0x02FFFF);
  frame(0);
  ASSERT_FALSE(debugger.snap.lines.empty());
  for (const host::Instruction& line : debugger.snap.lines) EXPECT_EQ(line.address >> 16, 0x02u);
}


// The trace of the wide processor as the tab gives it: the bank in the
// address, the registers in four digits, and the flags as the processor
// reads them: B where it emulates the 6502, M and X once it runs native.
TEST_F(CpuDebuggerIIgsTest, TheTraceShowsTheWideProcessorsRegistersAndFlags) {
  emulation.withMachine([](host::MachineHost& host) {
    host.debug()->tracing = true;
    host.debug()->setTempBreakpoint(0x00030B);
    host.runCycles(100000);
    host.debug()->clearTempBreakpoint();
    host.debug()->tracing = false;
    return 0;
  });
  const std::string text = debugger.traceText();
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
  }
  const char* const rows[] = {
      "00/0300  SEI                      A=8406 X=0060 Y=0038 SP=01FD  nv-BdIzc",
      "00/0301  CLC                      A=8406 X=0060 Y=0038 SP=01FD  nv-BdIzc",
      "00/0302  XCE                      A=8406 X=0060 Y=0038 SP=01FD  nv-BdIzc",
      "00/0303  REP  #$30                A=8406 X=0060 Y=0038 SP=01FD  nvMXdIzC",
      "00/0305  LDA  #$1234              A=8406 X=0060 Y=0038 SP=01FD  nvmxdIzC",
      "00/0308  LDX  #$BEEF              A=1234 X=0060 Y=0038 SP=01FD  nvmxdIzC",
  };
  ASSERT_EQ(lines.size(), std::size(rows)) << text;
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_GT(lines[i].size(), 12u) << lines[i];
    EXPECT_EQ(lines[i].substr(12), rows[i]) << "line " << i;
  }
}

// The trace's cycle column counts the 65C816's own cycles, the count the
// CLOCK tile gives, whatever the speed: from 00/0300 SEI, CLC and XCE take 2
// each, REP 3 and LDA # with the accumulator now 16 bits 3; LDX #$BEEF takes
// its 3 up to the stop at the JSR. The count goes on past 32 bits, as the
// tile's does.
TEST_F(CpuDebuggerIIgsTest, TheTraceCountsTheProcessorsOwnCyclesAtEitherSpeed) {
  struct Case {
    const char* name;
    uint8_t speed;
    uint64_t from;  // the processor's count at the start; 0: as it stands
  };
  const Case cases[] = {
      {"1 MHz", 0x00, 0},
      {"2.8 MHz", 0x80, 0},
      {"2.8 MHz across 2^32 cycles", 0x80, (uint64_t{1} << 32) - 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t speed = c.speed;
    const bool fast = emulation.withMachine([&c](host::MachineHost& host) {
      iigs::IIgsMemory& memory = *host.iigs->memory;
      memory.speed = static_cast<uint8_t>((memory.speed & 0x7F) | c.speed);
      if (c.from) host.iigs->cpu->totalCycles = c.from;
      // Again from the top: native by now, the same instructions take the
      // same cycles.
      host.iigs->cpu->pc = 0x0300;
      MachineDebug& debug = *host.debug();
      debug.traceNext = debug.traceCount = 0;
      debug.tracing = true;
      debug.setTempBreakpoint(0x00030B);
      host.setPaused(false);
      host.runCycles(100000);
      debug.clearTempBreakpoint();
      debug.tracing = false;
      return memory.isFastSpeed();
    });
    EXPECT_EQ(fast, speed != 0);
    frame(0);
    ASSERT_EQ(debugger.snap.cpu.pc, 0x00030Bu);
    const std::string text = debugger.traceText();
    std::vector<uint64_t> stamps;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      stamps.push_back(std::stoull(text.substr(at, 12)));
    }
    ASSERT_EQ(stamps.size(), 6u) << text;
    const uint64_t spent[] = {2, 2, 2, 3, 3};
    for (size_t i = 0; i < std::size(spent); ++i)
      EXPECT_EQ(stamps[i + 1] - stamps[i], spent[i]) << "line " << i << "\n" << text;
    EXPECT_EQ(debugger.snap.cpu.cycles - stamps.back(), 3u) << text;
  }
}

}  // namespace
}  // namespace k7m::native
