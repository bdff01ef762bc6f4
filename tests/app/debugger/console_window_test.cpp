// ctest-labels: real
#include "app/debugger/console_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "app/debugger/cpu_debugger.h"
#include "app/debugger/recording_navigator.h"
#include "app/platform/platform.h"
#include "app/screen/screen_renderer.h"
#include "core/machine_debug.h"
#include "core/machine_profile.h"
#include "host/emulation.h"
#include "support/machine_reads.h"
#include "support/switched_on.h"
#include "support/testdata.h"
#include "support/waiting.h"

namespace k7m::native {
namespace {

#define REQUIRE_IIE_ROM()                                                                             \
  do {                                                                                                \
    if (!isMachineRunnable(MachineId::AppleIIe))                                                      \
      GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2e-enhanced.rom").string(); \
  } while (0)

using Style = ConsoleWindow::Line::Style;

// $0300: a subroutine that loads A and X and returns; $0310 the caller's
// loop, where the machine sits paused.
const uint8_t PROGRAM[] = {0xA9, 0x42, 0xA2, 0x07, 0x60};  // LDA #$42 / LDX #$07 / RTS

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!isMachineRunnable(MachineId::AppleIIe)) return;
    emulation.withMachine([](host::MachineHost& host) {
      host.setMachine(MachineId::AppleIIe);
      host.reset();
      host.runCycles(600000);
      uint8_t image[0x20] = {};
      std::copy(std::begin(PROGRAM), std::end(PROGRAM), image);
      image[0x10] = 0x4C;  // 0310 JMP $0310
      image[0x11] = 0x10;
      image[0x12] = 0x03;
      host.startProgram(image, sizeof image, 0x0300, 0x0310);
      host.debug()->setTempBreakpoint(0x0310);
      host.runCycles(600000);
      host.debug()->clearTempBreakpoint();
      host.setPaused(true);
      host.setRegister(host::CpuRegister::A, 0);
      host.setRegister(host::CpuRegister::X, 0);
      host.setRegister(host::CpuRegister::Y, 0);
      host.setRegister(host::CpuRegister::P, 0x30);
      host.setRegister(host::CpuRegister::S, 0x1FF);
    });
    debugger.setMachine(machineProfileFor(MachineId::AppleIIe, VideoStandard::NTSC));
    console.setMachine(machineProfileFor(MachineId::AppleIIe, VideoStandard::NTSC));
    console.lines.clear();
  }

  // Runs a line and returns what it printed after the echo.
  std::vector<ConsoleWindow::Line> run(const std::string& line) {
    const size_t before = console.lines.size();
    console.run(line);
    std::vector<ConsoleWindow::Line> out(console.lines.begin() + long(before), console.lines.end());
    EXPECT_FALSE(out.empty());
    if (!out.empty()) {
      EXPECT_EQ(out[0].style, Style::Input);
      EXPECT_EQ(out[0].text, "* " + line);
      out.erase(out.begin());
    }
    return out;
  }

  void frame(int cycles = 20000) {
    emulation.withMachine([&](host::MachineHost& host) {
      if (list.needsApply()) list.apply(*host.debug(), host.softSwitches());
      host.runCycles(cycles);
    });
    debugger.update();
    console.update();
  }

  host::CpuState cpu() {
    return emulation.withMachine([](host::MachineHost& host) { return host.cpuState(); });
  }
  uint8_t peek(uint32_t a) {
    return emulation.withMachine([a](host::MachineHost& host) { return host.peek(a); });
  }

  tessan::test::SwitchedOnEmulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger{emulation, platform, list};
  RecordingNavigator navigator;
  ConsoleWindow console{emulation, debugger, list, navigator};
};

struct Case {
  const char* typed;
  std::vector<std::pair<Style, std::string>> shown;
};

// g from a running machine: the machine goes on running as soon as the
// routine comes back, its A, X, Y and P put back, with no frame of the
// interface between (a minimised window draws none); the next frame tells
// the return with the registers the routine left.
TEST(ConsoleEmulation, AGoFromARunningMachineGoesOnWithoutAFrame) {
  REQUIRE_IIE_ROM();
  Emulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger{emulation, platform, list};
  RecordingNavigator navigator;
  ConsoleWindow console{emulation, debugger, list, navigator};
  emulation.start(MachineId::AppleIIe, 262144);
  emulation.setPowered(true);
  const MachineProfile& profile = machineProfileFor(MachineId::AppleIIe, VideoStandard::NTSC);
  debugger.setMachine(profile);
  console.setMachine(profile);
  // $0300 LDA #$42 / LDX #$07 / RTS; $0310 INC $0330 / JMP $0310.
  const auto machine = [&](auto read) { return emulation.withMachine([&](host::MachineHost& host) { return read(host); }); };
  machine([](host::MachineHost& host) {
    uint8_t image[0x20] = {0xA9, 0x42, 0xA2, 0x07, 0x60};
    const uint8_t loop[] = {0xEE, 0x30, 0x03, 0x4C, 0x10, 0x03};
    std::copy(std::begin(loop), std::end(loop), image + 0x10);
    host.startProgram(image, sizeof image, 0x0300, 0x0310);
    return 0;
  });
  ASSERT_TRUE(tessan::test::eventually([&] {
    return machine([](host::MachineHost& host) {
      const uint32_t pc = host.cpuState().pc;
      return pc >= 0x0310 && pc < 0x0316;
    });
  }));
  const host::CpuState before = machine([](host::MachineHost& host) {
    host.setRegister(host::CpuRegister::A, 0x11);
    host.setRegister(host::CpuRegister::X, 0x22);
    return host.cpuState();
  });
  console.lines.clear();
  console.run("g 300");
  ASSERT_EQ(console.lines.back().text, "Running from 0300; its RTS comes back here");
  const uint8_t count = machine([](host::MachineHost& host) { return host.peek(0x0330); });
  // The loop counts again, or the machine stands at the return for good.
  ASSERT_TRUE(tessan::test::eventually([&] {
    return machine([&](host::MachineHost& host) { return host.isPaused() || host.peek(0x0330) != count; });
  }));
  const host::CpuState after = machine([](host::MachineHost& host) { return host.cpuState(); });
  EXPECT_FALSE(machine([](host::MachineHost& host) { return host.isPaused(); }));
  EXPECT_EQ(after.a, before.a);
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.s, before.s);

  debugger.update();
  console.update();
  ASSERT_GE(console.lines.size(), 3u);
  EXPECT_EQ(console.lines[console.lines.size() - 2].text, "Returned from 0300");
  char left[32];
  std::snprintf(left, sizeof left, "PC=%04X A=42 X=07", unsigned(before.pc));
  EXPECT_EQ(console.lines.back().text.substr(0, 17), left);
  EXPECT_FALSE(debugger.snap.paused);
  emulation.stop();
}

// A condition given in place of another holds from the moment it is given:
// the machine stops by it, and the stop stands, with no frame of the
// interface between (a minimised window draws none).
TEST(ConsoleEmulation, AReplacedConditionDecidesTheNextStopWithoutAFrame) {
  REQUIRE_IIE_ROM();
  Emulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger{emulation, platform, list};
  RecordingNavigator navigator;
  ConsoleWindow console{emulation, debugger, list, navigator};
  emulation.start(MachineId::AppleIIe, 262144);
  emulation.setPowered(true);
  const MachineProfile& profile = machineProfileFor(MachineId::AppleIIe, VideoStandard::NTSC);
  debugger.setMachine(profile);
  console.setMachine(profile);
  const auto machine = [&](auto read) { return emulation.withMachine([&](host::MachineHost& host) { return read(host); }); };
  // $0300 INX / JMP $0300, with A at 0.
  machine([](host::MachineHost& host) {
    const uint8_t image[] = {0xE8, 0x4C, 0x00, 0x03};
    host.startProgram(image, sizeof image, 0x0300, 0x0300);
    return 0;
  });
  ASSERT_TRUE(tessan::test::eventually(
      [&] { return machine([](host::MachineHost& host) { return (host.cpuState().pc & 0xFFF0) == 0x0300; }); }));
  machine([](host::MachineHost& host) {
    host.setRegister(host::CpuRegister::A, 0);
    return 0;
  });
  console.run("bp 300 if A==99");
  debugger.update();
  console.update();
  ASSERT_FALSE(debugger.snap.paused);
  console.run("bp 300 if X==5");
  ASSERT_TRUE(console.replacing);
  console.replaceCondition();
  const uint64_t runs = machine([](host::MachineHost& host) { return host.debug()->runCount; });
  ASSERT_TRUE(tessan::test::eventually([&] {
    return machine([&](host::MachineHost& host) { return host.isPaused() || host.debug()->runCount != runs; });
  }));
  const auto [paused, runsAfter, cpu] = machine([](host::MachineHost& host) {
    return std::make_tuple(host.isPaused(), host.debug()->runCount, host.cpuState());
  });
  emulation.stop();
  EXPECT_TRUE(paused);
  EXPECT_EQ(runsAfter, runs) << "a stop by the new condition was let go";
  EXPECT_EQ(cpu.pc, 0x0300u);
  EXPECT_EQ(cpu.x, 5);
}

// Each line runs on a fresh machine; the table is what the console shows.
TEST_F(ConsoleTest, CommandLinesAndTheirOutput) {
  REQUIRE_IIE_ROM();
  const Case CASES[] = {
      {"w 300 C1 C2 80 FF", {{Style::Output, "0300- C1 C2 80 FF               AB.."}}},
      {"m 301.310",
       {{Style::Output, "0301- 42 A2 07 60 00 00 00      B\".`..."},
        {Style::Output, "0308- 00 00 00 00 00 00 00 00   ........"},
        {Style::Output, "0310- 4C                        L"}}},
      {"300.302", {{Style::Output, "0300- A9 42 A2                  )B\""}}},
      {"m 2000.1000", {{Style::Error, "A range runs upwards: 300.3FF"}}},
      {"m nowhere", {{Style::Error, "No address \"nowhere\""}}},
      {"m 10000", {{Style::Error, "No address \"10000\""}}},
      {"m FFFC", {{Style::Output, "FFFC- 62 FA FA C3               bzzC"}}},
      {"w C000 00", {{Style::Error, "1 of 1 not written: ROM or I/O"}}},
      {"w 300 100", {{Style::Error, "Not a byte: \"100\""}}},
      {"w FFFF 00 00", {{Style::Error, "No room for 2 bytes at FFFF"}}},
      {"f 2000.3FFF 00", {{Style::Note, "Filled 2000.3FFF"}}},
      {"f 3FFF.2000 00", {{Style::Error, "Fill a range that runs upwards: f $2000.$3FFF 00"}}},
      {"f BFF0.C00F 00", {{Style::Error, "16 of 32 not written: ROM or I/O"}}},
      {"? -1", {{Style::Output, "= $FFFFFF  -1"}}},
      {"? 10", {{Style::Output, "= $10  16"}}},
      {"? #300", {{Style::Output, "= $012C  300"}}},
      {"? $12345", {{Style::Output, "= $012345  74565"}}},
      {"l 300 2",
       {{Style::Output, "0300   A9 42          LDA #$42"}, {Style::Output, "0302   A2 07          LDX #$07"}}},
      {"l 310 1", {{Style::Output, "0310 > 4C 10 03       JMP $0310"}}},
      {"r", {{Style::Output, "PC=0310 A=00 X=00 Y=00 SP=FF P=30 nv-Bdizc"}}},
      {"r pbr=1", {{Style::Error, "A 6502 has no PBR"}}},
      {"r a=zz x=1", {{Style::Error, "Not a value: \"zz\""}}},
      {"r a=100", {{Style::Error, "Not a value: \"100\""}}},
      {"r pc=10000", {{Style::Error, "Not a value: \"10000\""}}},
      {"sym COUT", {{Style::Output, "COUT = FDED  Print a character, through CSW"}}},
      {"sym FDED", {{Style::Output, "FDED is COUT  Print a character, through CSW"}}},
      {"sym 0301", {{Style::Note, "0301 has no name"}}},
      {"sym nosuch", {{Style::Error, "No name or address \"nosuch\""}}},
      {"stack", {{Style::Note, "The stack is empty"}}},
      {"bl", {{Style::Note, "No breakpoints"}}},
      {"bp 300", {{Style::Output, "1    exec  0300"}}},
      {"bp w 400-7FF", {{Style::Output, "1    write 0400-07FF TXTPG1"}}},
      {"bp 400-300", {{Style::Error, "No end \"300\", or it is below the start"}}},
      {"bp sp 1FF", {{Style::Error, "The stack pointer is one byte on this machine: for $01FF type \"bp sp FF\""}}},
      {"bp sp 100", {{Style::Error, "The stack pointer is one byte on this machine: for $0100 type \"bp sp 00\""}}},
      {"bp sp 200", {{Style::Error, "No address \"200\""}}},
      {"bp sp 301", {{Style::Error, "No address \"301\""}}},
      {"bp sp F0", {{Style::Output, "1    sp    SP $F0"}}},
      {"bp 300 if A ==", {{Style::Error, "Condition: "}}},
      {"bp 300 if BV(65,128) == 5", {{Style::Error, "Condition: \"A$\" is a string: a rule compares numbers only"}}},
      {"bp 300 if X == 1 || BA(87,128,3) > 0",
       {{Style::Error, "Condition: \"W$\" is a string: a rule compares numbers only"}}},
      {"bp 300 if BV(73,0) == 5", {{Style::Output, "1    exec  0300 "}}},
      {"bp sw nosuch",
       {{Style::Note, "No switch \"nosuch\" on this machine; kept for one that has it"},
        {Style::Output, "1    switch NOSUCH changes"}}},
      {"bp beam line 262", {{Style::Error, "Line 0 to 261"}}},
      {"bp beam col 40", {{Style::Error, "Column 0 to 39"}}},
      {"bp beam col 39", {{Style::Output, "1    beam  column 39, every line"}}},
      {"bp beam vbl", {{Style::Output, "1    beam  vertical blank (line 192)"}}},
      {"bd 4", {{Style::Error, "No breakpoint 4; bl lists them"}}},
      {"find 4C 10 03", {{Style::Output, "0310"}}},
      {"find 4C 10 #300", {{Style::Error, "Bytes in hex, ?? for any: find A9 ?? 8D"}}},
      {"find 4C 10 03 ?? ??", {{Style::Output, "0310"}}},
      {"find 12 34 56 78 9A", {{Style::Note, "Not found"}}},
      {"trace", {{Style::Note, "Nothing recorded: turn on Record in the CPU debugger's Trace tab"}}},
      {"help nosuch", {{Style::Error, "No command \"nosuch\""}}},
      {"zz", {{Style::Error, "No command \"zz\"; help lists them"}}},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.typed);
    SetUp();
    list = Breakpoints{};
    const auto out = run(c.typed);
    ASSERT_EQ(out.size(), c.shown.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].style, c.shown[i].first);
      // An entry ending in a space, or one with a free-form tail, is matched
      // by its start.
      const std::string& want = c.shown[i].second;
      if (want.back() == ' ' || want == "Condition: ") {
        EXPECT_EQ(out[i].text.rfind(want, 0), 0u) << out[i].text;
      } else {
        EXPECT_EQ(out[i].text, want);
      }
    }
  }
}

TEST_F(ConsoleTest, MemoryLinesLinkAndLongRangesAreCut) {
  REQUIRE_IIE_ROM();
  auto out = run("m 0.FFFF");
  ASSERT_EQ(out.size(), 513u);
  EXPECT_EQ(out[0].text, "Showing the first 4K");
  EXPECT_EQ(out[1].address, 0u);
  EXPECT_EQ(out.back().text.substr(0, 5), "0FF8-");
  EXPECT_EQ(out.back().address, 0x0FF8u);
  out = run("m FFF8.FFFF");
  ASSERT_EQ(out.size(), 1u);
}

TEST_F(ConsoleTest, WritesFillsAndRegistersReachTheMachine) {
  REQUIRE_IIE_ROM();
  run("f 2000.20FF EA");
  EXPECT_EQ(peek(0x2000), 0xEA);
  EXPECT_EQ(peek(0x20FF), 0xEA);
  EXPECT_NE(peek(0x2100), 0xEA);
  run("w 2000 #10 COUT");  // decimal, and a name too big for a byte
  EXPECT_EQ(peek(0x2000), 0xEA);
  run("w 2000 #10");
  EXPECT_EQ(peek(0x2000), 10);

  auto out = run("r a=1 y=2");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text.substr(0, 24), "PC=0310 A=01 X=00 Y=02 S");
  run("r a=zz x=1");
  EXPECT_EQ(cpu().x, 0);
  run("r pc=COUT");
  EXPECT_EQ(cpu().pc, 0xFDEDu);
}

TEST_F(ConsoleTest, GoRunsARoutineAndComesBack) {
  REQUIRE_IIE_ROM();
  const host::CpuState before = cpu();
  auto out = run("g 300");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "Running from 0300; its RTS comes back here");
  // The return address 030F went onto the stack as a JSR leaves it.
  EXPECT_EQ(peek(0x1FF), 0x03);
  EXPECT_EQ(peek(0x1FE), 0x0F);
  EXPECT_EQ(cpu().s & 0xFF, (before.s - 2) & 0xFF);
  frame();
  const auto& lines = console.lines;
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].text, "Returned from 0300");
  EXPECT_EQ(lines[lines.size() - 2].style, Style::Event);
  EXPECT_EQ(lines.back().text.substr(0, 24), "PC=0310 A=42 X=07 Y=00 S");
  // A, X, Y and P are as they were; the machine stays paused as it was.
  const host::CpuState after = cpu();
  EXPECT_EQ(after.pc, 0x0310u);
  EXPECT_EQ(after.a, before.a);
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.s, before.s);
  EXPECT_TRUE(emulation.withMachine([](host::MachineHost& host) { return host.isPaused(); }));
}

TEST_F(ConsoleTest, StepsAndStopsAreReported) {
  REQUIRE_IIE_ROM();
  run("w 1FE 0F 03");  // the routine returns to 0310
  run("r pc=300 s=FD");
  auto out = run("s");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text.substr(0, 7), "0302 > ");
  out = run("s 2");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "Stepped 2");
  EXPECT_EQ(out[1].text.substr(0, 7), "0310 > ");
  console.update();  // the step's own stop prints nothing more
  EXPECT_EQ(console.lines.back().text, out[1].text);

  run("bp 300");
  run("g");
  frame();
  emulation.withMachine([](host::MachineHost& host) { host.setRegister(host::CpuRegister::PC, 0x0300); });
  frame();
  ASSERT_GE(console.lines.size(), 2u);
  EXPECT_EQ(console.lines[console.lines.size() - 2].style, Style::Event);
  EXPECT_EQ(console.lines[console.lines.size() - 2].text.rfind("Stopped: ", 0), 0u);
  EXPECT_EQ(console.lines.back().text.substr(0, 7), "0300 > ");
  out = run("bl");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "1    exec  0300  (1 hit)");
}

// The Breakpoints panel takes a condition as it is typed, and keeps a
// breakpoint whose rule reads a string unarmed: `bl` lists it as such, with
// the reason the panel's field gives, and a condition that does not read
// with its fault; a rule on a number is listed as armed.
TEST_F(ConsoleTest, TheListSaysWhichConditionsThePanelKeepsUnarmed) {
  REQUIRE_IIE_ROM();
  run("bp 300");
  run("bp 302");
  run("bp 304");
  run("bp 310");
  // As the panel's field leaves them.
  list.items[0].condition = "BV(65,128) > 5";
  list.items[1].condition = "BV(73,0) > 5";
  list.items[2].condition = "A ==";
  list.items[3].condition = "X == 1 || BA(87,128,3) > 0";
  list.items[3].enabled = false;
  frame();
  ASSERT_FALSE(list.items[0].armed());
  ASSERT_TRUE(list.items[1].armed());
  const std::string fault = Breakpoints::conditionProblem("A ==", debugger.symbols);
  ASSERT_FALSE(fault.empty());
  const std::vector<std::pair<Style, std::string>> shown = {
      {Style::Output, "1    exec  0300  if BV(65,128) > 5"},
      {Style::Error, "    Not armed: \"A$\" is a string: a rule compares numbers only"},
      {Style::Output, "2    exec  0302  if BV(73,0) > 5"},
      {Style::Output, "3    exec  0304  if A =="},
      {Style::Error, "    Condition: " + fault},
      {Style::Note, "4  - exec  0310  if X == 1 || BA(87,128,3) > 0"},
      {Style::Error, "    Not armed: \"W$\" is a string: a rule compares numbers only"},
  };
  const auto out = run("bl");
  ASSERT_EQ(out.size(), shown.size());
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].text, shown[i].second) << i;
    EXPECT_EQ(out[i].style, shown[i].first) << i;
  }
}

// A breakpoint typed with names keeps them at either end, follows them to
// the next symbols, and one whose name is gone is told and listed as kept
// but not armed.
TEST_F(ConsoleTest, BreakpointsTypedWithNamesFollowThem) {
  REQUIRE_IIE_ROM();
  debugger.importSymbols("_a EQU $0310\n_b EQU $0320\n", "apple2e");
  struct Case {
    const char* typed;
    const char* start;
    const char* end;
  };
  const Case cases[] = {
      {"bp _a-_b", "_a", "_b"},
      {"bp rw 300-_b", "", "_b"},
      {"bp w _a", "_a", "_a"},
      {"bp r 310", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_EQ(run(c.typed).size(), 1u);
    EXPECT_EQ(list.items.back().startName, c.start);
    EXPECT_EQ(list.items.back().endName, c.end);
  }
  EXPECT_TRUE(list.followNames(0xFFFF).empty());
  debugger.importSymbols("_a EQU $0340\n", "apple2e");
  const size_t before = console.lines.size();
  console.namesLost(list.followNames(0xFFFF));
  ASSERT_EQ(console.lines.size(), before + 2);
  EXPECT_EQ(console.lines[before].text, "Breakpoint 1 kept, not armed: _b: not in the symbols");
  EXPECT_EQ(console.lines[before + 1].text, "Breakpoint 2 kept, not armed: _b: not in the symbols");
  EXPECT_EQ(list.items[2].start, 0x0340u);
  EXPECT_EQ(list.items[2].end, 0x0340u);
  const auto listed = run("bl");
  ASSERT_EQ(listed.size(), 4u);
  for (size_t i = 0; i < listed.size(); ++i)
    EXPECT_EQ(listed[i].text.find("_b: not in the symbols, not armed") != std::string::npos, i < 2) << listed[i].text;
}

// A name the program gives two places (an assembler's local label in two
// routines) is refused with the places and the names that tell them apart,
// which are taken; a range whose named end a build puts before its start is
// kept unarmed, and the console says why.
TEST_F(ConsoleTest, NamesThatNoLongerTellOnePlaceAreRefusedWithTheReason) {
  REQUIRE_IIE_ROM();
  // As ld65 describes `first: LDX #2 / @loop: DEX / BNE @loop / RTS` and
  // `second:` the same with Y, at $2000.
  const std::string twoLoops =
      "seg\tid=0,name=\"CODE\",start=0x002000,size=0x000C,addrsize=absolute,type=rw\n"
      "scope\tid=0,name=\"\",mod=0,size=12,span=7\n"
      "sym\tid=0,name=\"@loop\",addrsize=absolute,size=1,parent=1,def=7,val=0x2008,seg=0,type=lab\n"
      "sym\tid=1,name=\"second\",addrsize=absolute,size=2,scope=0,def=2,val=0x2006,seg=0,type=lab\n"
      "sym\tid=2,name=\"@loop\",addrsize=absolute,size=1,parent=3,def=1,val=0x2002,seg=0,type=lab\n"
      "sym\tid=3,name=\"first\",addrsize=absolute,size=2,scope=0,def=0,val=0x2000,seg=0,type=lab\n";
  debugger.importSymbols(twoLoops, "apple2e");
  const char* const refusal = "\"@loop\" names 2 places: first+2 ($2002), second+2 ($2008); type one of those";
  for (const char* typed : {"bp @loop", "bp r @loop+1", "m @loop"}) {
    SCOPED_TRACE(typed);
    const auto out = run(typed);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].style, Style::Error);
    EXPECT_EQ(out[0].text, refusal);
  }
  // The same of a name a condition or an expression could hold.
  debugger.importSymbols("_dup EQU $0340\n_dup EQU $0350\n", "apple2e");
  for (const char* typed : {"bp _dup", "bp w _dup+1"}) {
    SCOPED_TRACE(typed);
    const auto out = run(typed);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, "\"_dup\" names 2 places: $0340, $0350; type one of those");
  }
  EXPECT_TRUE(list.items.empty());
  debugger.importSymbols(twoLoops, "apple2e");
  auto out = run("bp second+2");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].style, Style::Output);
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].start, 0x2008u);

  debugger.importSymbols("_scores EQU $0900\n_guard EQU $0908\n", "apple2e");
  list = Breakpoints{};
  list.symbols = &debugger.symbols;
  list.followNames(0xFFFF);
  ASSERT_EQ(run("bp w _scores-_guard").size(), 1u);
  EXPECT_EQ(list.items[0].end, 0x0908u);
  debugger.importSymbols("_guard EQU $0900\n_scores EQU $0901\n", "apple2e");
  const size_t before = console.lines.size();
  console.namesLost(list.followNames(0xFFFF));
  ASSERT_EQ(console.lines.size(), before + 1);
  EXPECT_EQ(console.lines[before].text, "Breakpoint 1 kept, not armed: _guard now lies before _scores");
  EXPECT_TRUE(list.items[0].nameLost);
  EXPECT_EQ(list.items[0].start, 0x0900u);
  EXPECT_EQ(list.items[0].end, 0x0908u);
}

// A machine that is off runs nothing: the console's steps and the
// debugger's are refused with a message, and the processor stays.
TEST_F(ConsoleTest, StepsOnAMachineThatIsOffAreRefused) {
  REQUIRE_IIE_ROM();
  run("r pc=300 s=FD");
  emulation.setPowered(false);
  for (const char* typed : {"s", "s 5", "n", "finish"}) {
    SCOPED_TRACE(typed);
    const auto out = run(typed);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].style, Style::Error);
    EXPECT_EQ(out[0].text, CpuDebugger::STEP_WHILE_OFF);
    EXPECT_EQ(cpu().pc, 0x0300u);
  }
  debugger.stepInto();
  debugger.stepOver();
  debugger.stepOut();
  EXPECT_EQ(debugger.status, CpuDebugger::STEP_WHILE_OFF);
  EXPECT_EQ(cpu().pc, 0x0300u);
  EXPECT_TRUE(emulation.withMachine([](host::MachineHost& host) { return host.isPaused(); }));
  // Switched on, it steps again.
  emulation.setPowered(true);
  const auto out = run("s");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].style, Style::Error) << out[0].text;
}

TEST_F(ConsoleTest, BreakpointListEdits) {
  REQUIRE_IIE_ROM();
  run("bp 300");
  EXPECT_EQ(run("bp 300")[0].text, "That breakpoint is already set");
  run("bp r COUT");
  auto out = run("bx 1");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "1  - exec  0300");
  EXPECT_EQ(out[0].style, Style::Note);
  EXPECT_EQ(out[1].text, "2    read  FDED COUT");
  EXPECT_EQ(out[1].address, 0xFDEDu);
  run("be all");
  EXPECT_TRUE(list.items[0].enabled);
  out = run("bd 1");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text.substr(0, 1), "2");
  run("bd all");
  EXPECT_TRUE(list.items.empty());
  for (int i = 0; i < 16; ++i) run("bp beam line " + std::to_string(i));
  EXPECT_EQ(run("bp beam line 100")[0].text, "No room for another beam breakpoint");
}

TEST_F(ConsoleTest, StackNamesReturnAddressesAndFindStopsAt32) {
  REQUIRE_IIE_ROM();
  debugger.symbols.setLabel(0x0330, "BACK");
  run("w 1FE 2F 03");
  run("r s=FD");
  auto out = run("stack");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "01FE  2F    RTS to BACK");
  EXPECT_EQ(out[1].text, "01FF  03");

  run("w 5000 C8 C5 CC CC CF");
  out = run("find \"HELLO\"");
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].text, "5000");

  run("f 4000.40FF 5A");
  out = run("find 5A 5A");
  ASSERT_EQ(out.size(), 33u);
  EXPECT_EQ(out[32].text, "And more; showing the first 32");
}

TEST_F(ConsoleTest, TraceShowsTheNewestEntriesOldestFirst) {
  REQUIRE_IIE_ROM();
  emulation.withMachine([](host::MachineHost& host) { host.debug()->tracing = true; });
  run("r pc=300");
  run("s 3");
  const auto out = run("trace 2");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text.substr(0, 13), "0302  LDX #$0");
  EXPECT_EQ(out[1].text.substr(0, 9), "0304  RTS");
}

// A cc65 program's names, as ld65 writes them, in every place that takes an
// expression: the console's ?, a breakpoint's condition (which must stop
// exactly where it turns true), a watch, and the listing's operands. Names
// keep their case and underscore; a label spelt as a register stays the
// register.
const char CC65_SYMBOLS[] =
    "sym\tid=0,name=\"_px\",addrsize=absolute,val=0xB46,type=lab\n"
    "sym\tid=1,name=\"_py\",addrsize=absolute,val=0xB47,type=lab\n"
    "sym\tid=2,name=\"_plot\",addrsize=absolute,val=0x340,type=lab\n";

TEST_F(ConsoleTest, ACProgramsNamesServeInExpressionsConditionsWatchesAndTheListing) {
  REQUIRE_IIE_ROM();
  ASSERT_EQ(debugger.symbols.importSymbols(CC65_SYMBOLS), 3u);
  debugger.symbols.setLabel(0x0330, "A");
  // 0320 INC _py / JSR _plot / JMP $0320; 0340 LDA _px / RTS.
  run("w 320 EE 47 0B 20 40 03 4C 20 03");
  run("w 340 AD 46 0B 60");
  run("w B46 07 B4");
  const struct {
    const char* typed;
    Style style;
    const char* shown;
  } CASES[] = {
      {"? PEEK(_py)", Style::Output, "= $B4  180"},
      {"? _px + 1", Style::Output, "= $0B47  2887"},
      {"? DEEK(_px)", Style::Output, "= $B407  46087"},
      {"? A", Style::Output, "= $00  0"},
      {"? PEEK(_pz)", Style::Error, "Unknown name: _PZ"},
      {"l 340 1", Style::Output, "0340   AD 46 0B       LDA _px           ; _plot:"},
      {"l 323 1", Style::Output, "0323   20 40 03       JSR $0340         ; _plot"},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.typed);
    const auto out = run(c.typed);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].style, c.style);
    EXPECT_EQ(out[0].text, c.shown);
  }
  {
    // An address inside a sized symbol goes by the symbol and how far in.
    DebugSymbols sized;
    sized.importSymbols("sym\tid=0,name=\"_total\",addrsize=absolute,size=2,val=0x1121,type=lab\n");
    std::swap(sized, debugger.symbols);
    const auto out = run("sym 1122");
    std::swap(sized, debugger.symbols);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, "1122 is _total+1  Imported symbol");
  }

  const auto set = run("bp _plot if PEEK(_py) > 191");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].style, Style::Output) << set[0].text;
  debugger.watches.push_back({"PEEK(_py)"});
  run("r pc=320");
  run("g");
  for (int i = 0; i < 50 && !debugger.snap.paused; ++i) frame();
  ASSERT_TRUE(debugger.snap.paused) << debugger.status;
  EXPECT_EQ(cpu().pc, 0x0340u);
  EXPECT_EQ(peek(0x0B47), 192) << "stopped elsewhere than where the condition first held";
  EXPECT_EQ(list.items[0].hits, 1u);
  ASSERT_EQ(debugger.snap.watchValues.size(), 1u);
  EXPECT_EQ(debugger.snap.watchValues[0], 192);
  EXPECT_EQ(debugger.snap.watchErrors[0], "");
}

// g to an address with a breakpoint stops there before its first
// instruction runs, paused or running before.
TEST_F(ConsoleTest, GoStopsAtABreakpointOnItsAddress) {
  REQUIRE_IIE_ROM();
  run("bp 300");
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "running" : "paused");
    emulation.withMachine([running](host::MachineHost& host) {
      host.setRegister(host::CpuRegister::PC, 0x310);
      host.setRegister(host::CpuRegister::A, 0);
      host.setPaused(!running);
    });
    list.items[0].hits = 0;
    run("g 300");
    frame();
    EXPECT_TRUE(debugger.snap.paused);
    EXPECT_EQ(cpu().pc, 0x300u);
    EXPECT_EQ(cpu().a, 0);  // LDA #$42 has not run
    EXPECT_EQ(list.items[0].hits, 1u);
  }
}

// A machine that is off runs nothing the console asks: g, with an address
// or without, and until are refused with the reason, as the steps are, and
// neither the PC nor the stack moves.
TEST_F(ConsoleTest, AMachineThatIsOffRunsNothingTheConsoleAsks) {
  REQUIRE_IIE_ROM();
  for (const bool paused : {true, false}) {
    SCOPED_TRACE(paused ? "paused" : "running");
    emulation.setPowered(true);
    emulation.withMachine([paused](host::MachineHost& host) { host.setPaused(paused); });
    emulation.setPowered(false);
    const host::CpuState before = cpu();
    for (const char* typed : {"g", "g 300", "until 300", "s", "n", "finish"}) {
      SCOPED_TRACE(typed);
      const auto out = run(typed);
      ASSERT_EQ(out.size(), 1u);
      const bool step = typed[0] == 's' || typed[0] == 'n' || typed[0] == 'f';
      EXPECT_EQ(out[0].text, step ? CpuDebugger::STEP_WHILE_OFF : CpuDebugger::RUN_WHILE_OFF);
      EXPECT_EQ(out[0].style, Style::Error);
      EXPECT_EQ(cpu().pc, before.pc);
      EXPECT_EQ(cpu().s, before.s);
      EXPECT_FALSE(emulation.withMachine([](host::MachineHost& host) { return host.debug()->tempArmed; }));
    }
  }
  emulation.setPowered(true);
}

// With the stack pointer at the foot of page one, the return address g
// pushes wraps to its top, and the RTS still comes back.
TEST_F(ConsoleTest, GoWithTheStackPointerWrapping) {
  REQUIRE_IIE_ROM();
  run("r sp=0");
  ASSERT_EQ(run("g 300").size(), 1u);
  EXPECT_EQ(peek(0x100), 0x03);
  EXPECT_EQ(peek(0x1FF), 0x0F);
  EXPECT_EQ(cpu().s & 0xFF, 0xFE);
  frame();
  const auto& lines = console.lines;
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].text, "Returned from 0300");
  EXPECT_EQ(cpu().pc, 0x0310u);
  EXPECT_EQ(cpu().s & 0xFF, 0x00);
}

// g into code that loops through the address it would return to is no
// return and no stop: the machine runs on until the routine's RTS.
TEST_F(ConsoleTest, GoIntoALoopThroughTheReturnAddressRunsOn) {
  REQUIRE_IIE_ROM();
  run("w 320 E8 4C 20 03");  // INX / JMP $0320
  run("r pc=321");
  const auto out = run("g 320");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "Running from 0320; its RTS comes back here");
  const size_t shown = console.lines.size();
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_FALSE(debugger.snap.paused) << debugger.status;
  EXPECT_EQ(console.lines.size(), shown) << console.lines.back().text;
  // Its RTS still comes back.
  run("w 320 60");
  const size_t written = console.lines.size();
  for (int i = 0; i < 5 && console.lines.size() == written; ++i) frame();
  ASSERT_GT(console.lines.size(), written);
  EXPECT_EQ(console.lines[written].text, "Returned from 0320");
}

// Stops where g would come back to that are not its routine's return: a jump
// there with the routine's frame still on the stack, and, after a stop
// inside the routine dropped the g, the RTS reached by a later Continue.
// Each is told as a stop, no return, and the registers stay as the routine
// left them.
TEST_F(ConsoleTest, StopsAtTheReturnAddressThatAreNoReturnOfTheGo) {
  REQUIRE_IIE_ROM();
  const auto returned = [this](const char* from) {
    return std::any_of(console.lines.begin(), console.lines.end(),
                       [&](const ConsoleWindow::Line& line) { return line.text == std::string("Returned from ") + from; });
  };
  const auto stopped = [this] {
    frame();
    for (int i = 0; i < 5 && !debugger.snap.paused; ++i) frame();
    return debugger.snap.paused;
  };
  {
    SCOPED_TRACE("a jump to the return address");
    run("w 320 E8 4C 10 03");  // INX / JMP $0310, the frame left on the stack
    run("bp 310");
    const host::CpuState before = cpu();
    ASSERT_EQ(run("g 320").size(), 1u);
    ASSERT_TRUE(stopped());
    EXPECT_EQ(cpu().pc, 0x0310u);
    EXPECT_EQ(cpu().x, before.x + 1) << "X went back as at a return";
    EXPECT_EQ(cpu().s & 0xFF, (before.s - 2) & 0xFF);
    EXPECT_FALSE(returned("0320"));
    EXPECT_EQ(console.lines[console.lines.size() - 2].text.rfind("Stopped: ", 0), 0u);
  }
  SetUp();
  list = Breakpoints{};
  {
    SCOPED_TRACE("a stop inside the routine, then Continue");
    run("bp 302");
    const host::CpuState before = cpu();
    ASSERT_EQ(run("g 300").size(), 1u);
    ASSERT_TRUE(stopped());
    ASSERT_EQ(cpu().pc, 0x0302u);
    run("bd 1");
    run("g");
    // The RTS comes back to 0310, where the machine loops; paused there.
    for (int i = 0; i < 5; ++i) frame();
    emulation.withMachine([](host::MachineHost& host) { host.setPaused(true); });
    frame();
    EXPECT_EQ(cpu().pc, 0x0310u);
    EXPECT_EQ(cpu().s, before.s);
    EXPECT_EQ(cpu().a, 0x42) << "A went back as at a return";
    EXPECT_EQ(cpu().x, 0x07);
    EXPECT_FALSE(returned("0300"));
  }
}

// A condition given in place of another starts its count afresh, and the
// refusal that offered the change is gone.
TEST_F(ConsoleTest, ReplacingAConditionClearsItsHitsAndTheRefusal) {
  REQUIRE_IIE_ROM();
  run("bp 310 if Y == 0");
  run("g");
  for (int i = 0; i < 5 && !debugger.snap.paused; ++i) frame();
  ASSERT_EQ(list.items[0].hits, 1u);
  const auto refused = run("bp 310 if X == 0");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].style, Style::Error);
  ASSERT_TRUE(console.replacing);
  console.replaceCondition();
  EXPECT_EQ(list.items[0].condition, "X == 0");
  EXPECT_EQ(list.items[0].hits, 0u);
  for (const ConsoleWindow::Line& line : console.lines) EXPECT_NE(line.style, Style::Error) << line.text;
  EXPECT_EQ(console.lines.back().text, "1    exec  0310  if X == 0");
}

TEST(ConsoleHistory, RepeatsLimitsBrowsingAndSettings) {
  Emulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger{emulation, platform, list};
  RecordingNavigator navigator;
  ConsoleWindow console{emulation, debugger, list, navigator};
  EXPECT_FALSE(console.historyUp("typed"));
  for (int i = 0; i < 201; ++i) {
    console.run("? " + std::to_string(i));
    console.run("? " + std::to_string(i));
  }
  console.run("");
  ASSERT_EQ(console.history.size(), 200u);
  EXPECT_EQ(console.history.front(), "? 1");
  EXPECT_EQ(console.history.back(), "? 200");

  EXPECT_EQ(console.historyUp("draft"), "? 200");
  EXPECT_EQ(console.historyUp("? 200"), "? 199");
  EXPECT_EQ(console.historyDown("? 199"), "? 200");
  EXPECT_EQ(console.historyDown("? 200"), "draft");
  EXPECT_EQ(console.historyPos, -1);
  console.historyPos = 0;
  EXPECT_EQ(console.historyUp("x"), "? 1");  // the oldest stays

  std::string saved;
  console.writeSettings(saved);
  ConsoleWindow restarted{emulation, debugger, list, navigator};
  size_t from = 0;
  for (size_t end; (end = saved.find('\n', from)) != std::string::npos; from = end + 1)
    restarted.readSetting(saved.substr(from, end - from).c_str());
  restarted.readSetting("History=");
  restarted.readSetting("Other=1");
  ASSERT_EQ(restarted.history.size(), 100u);
  EXPECT_EQ(restarted.history.front(), "? 101");
  EXPECT_EQ(restarted.history.back(), "? 200");
}

TEST(ConsoleOutput, KeepsTheNewest4000Lines) {
  Emulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger{emulation, platform, list};
  RecordingNavigator navigator;
  ConsoleWindow console{emulation, debugger, list, navigator};
  for (int i = 0; i < 4005; ++i) console.print(std::to_string(i), ConsoleWindow::Line::Output);
  ASSERT_EQ(console.lines.size(), 4000u);
  EXPECT_EQ(console.lines.front().text, "5");
  EXPECT_TRUE(console.scrollToEnd);
}

TEST(ConsoleCompletion, CommandsAndNames) {
  DebugSymbols symbols;
  symbols.setLabel(0x0330, "CountDown");
  struct Row {
    const char* text;
    const char* becomes;
    std::vector<std::string> candidates;
  };
  const Row ROWS[] = {
      {"b", "b", {"bd", "be", "bl", "bp", "bx"}},
      {"fi", "fin", {"find", "finish"}},
      {"fin", "fin", {"find", "finish"}},
      {"fini", "finish ", {}},
      {"m cou", "m cou", {"COUT", "COUT1", "CountDown"}},
      {"m cout1", "m COUT1 ", {}},
      {"m countd", "m CountDown ", {}},
      {"m zzz", "m zzz", {}},
      {"", "", {}},
      {"m ", "m ", {}},
  };
  for (const Row& row : ROWS) {
    SCOPED_TRACE(row.text);
    const std::string text = row.text;
    const Completion done = completeConsoleInput(text, int(text.size()), symbols);
    EXPECT_EQ(done.text, row.becomes);
    EXPECT_EQ(done.cursor, int(done.text.size()));
    EXPECT_EQ(done.candidates, row.candidates);
  }
  // Only the word before the cursor is completed; what follows stays.
  const Completion middle = completeConsoleInput("m fini 300", 6, symbols);
  EXPECT_EQ(middle.text, "m fini 300");
}

}  // namespace
}  // namespace k7m::native

namespace k7m::native {
namespace {

using Style = ConsoleWindow::Line::Style;

// The console on the IIgs, paused in a native-mode loop at $00/0310 with
// 16-bit registers.
class ConsoleIIgsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!isMachineRunnable(MachineId::AppleIIgs))
      GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2gs-rom01.rom").string();
    const bool ready = emulation.withMachine([](host::MachineHost& host) {
      if (!host.setMachine(MachineId::AppleIIgs)) return false;
      host.runCycles(2000000);
      // SEI / CLC / XCE / REP #$30 / LDA #$1234 / LDX #$BEEF / 0310 BRA $0310
      uint8_t image[0x12] = {0x78, 0x18, 0xFB, 0xC2, 0x30, 0xA9, 0x34, 0x12, 0xA2, 0xEF, 0xBE};
      image[0x10] = 0x80;
      image[0x11] = 0xFE;
      for (size_t i = 11; i < 0x10; ++i) image[i] = 0xEA;  // NOP
      if (!host.startProgram(image, sizeof image, 0x0300, 0x0300)) return false;
      host.debug()->setTempBreakpoint(0x000310);
      host.runCycles(2000000);
      host.debug()->clearTempBreakpoint();
      host.setPaused(true);
      host.setRegister(host::CpuRegister::Y, 0);
      return host.cpuState().pc == 0x000310;
    });
    ASSERT_TRUE(ready) << "the program did not reach 00/0310";
    debugger.setMachine(tessan::test::profileOf(emulation));
    console.setMachine(tessan::test::profileOf(emulation));
    console.lines.clear();
  }

  std::vector<ConsoleWindow::Line> run(const std::string& line) {
    const size_t before = console.lines.size();
    console.run(line);
    std::vector<ConsoleWindow::Line> out(console.lines.begin() + long(before), console.lines.end());
    if (!out.empty()) out.erase(out.begin());  // the echo
    return out;
  }

  uint8_t peek(uint32_t a) {
    return emulation.withMachine([a](host::MachineHost& host) { return host.peek(a); });
  }
  static std::string formatted(uint32_t a) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X/%04X", unsigned(a >> 16), unsigned(a & 0xFFFF));
    return text;
  }

  tessan::test::SwitchedOnEmulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger{emulation, platform, list};
  RecordingNavigator navigator;
  ConsoleWindow console{emulation, debugger, list, navigator};
};

struct IIgsCase {
  const char* typed;
  std::vector<std::pair<Style, std::string>> shown;
};

// Each line runs on a freshly set-up machine; the table is what the console
// shows with bank/address forms and 16-bit registers.
TEST_F(ConsoleIIgsTest, CommandLinesAndTheirOutput) {
  const IIgsCase CASES[] = {
      {"w E1/2000 12 34 C1", {{Style::Output, "E1/2000- 12 34 C1                  .4A"}}},
      {"m 00/0310", {{Style::Output, "00/0310- 80 FE 00 00 00 00 00 00   .~......"}}},
      // Bank $01 shows the ROM above $D000 while the language card reads it.
      {"m 01/FFFC.01/FFFF", {{Style::Output, "01/FFFC- 62 FA 74 C0               bzt@"}}},
      {"m FF/FFFC", {{Style::Output, "FF/FFFC- 62 FA 74 C0               bzt@"}}},
      {"m 1000000", {{Style::Error, "No address \"1000000\""}}},
      {"w FF/0000 00", {{Style::Error, "1 of 1 not written: ROM or I/O"}}},
      {"w FF/FFFF 00 00", {{Style::Error, "No room for 2 bytes at FF/FFFF"}}},
      {"l 00/0310 1", {{Style::Output, "00/0310 > 80 FE         BRA $0310"}}},
      {"r", {{Style::Output, "PC=00/0310 A=1234 X=BEEF Y=0000 "}}},
      {"r a=10000", {{Style::Error, "Not a value: \"10000\""}}},
      {"find 80 FE", {{Style::Output, "00/0310"}}},
      {"find 12 34 C1", {{Style::Note, "Not found in this bank"}}},
      {"f 02/0000.03/FFFF 5A", {{Style::Note, "Filled 02/0000.03/FFFF"}}},
      // 256K of fast RAM: bank $04 is not fitted and takes nothing.
      {"f 03/FFFE.04/0001 5A", {{Style::Error, "2 of 4 not written: ROM or I/O"}}},
  };
  for (const IIgsCase& c : CASES) {
    SCOPED_TRACE(c.typed);
    SetUp();
    list = Breakpoints{};
    const auto out = run(c.typed);
    ASSERT_EQ(out.size(), c.shown.size()) << (out.empty() ? "" : out[0].text);
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].style, c.shown[i].first) << out[i].text;
      const std::string& want = c.shown[i].second;
      if (want.back() == ' ') {
        EXPECT_EQ(out[i].text.rfind(want, 0), 0u) << out[i].text;
      } else {
        EXPECT_EQ(out[i].text, want);
      }
    }
  }
}

// A fill over several banks reaches every one of them (it is written in
// slices, each under its own hold of the machine) and stops at its end;
// registers take 16-bit values.
TEST_F(ConsoleIIgsTest, LargeFillsAndWideRegistersReachTheMachine) {
  const uint8_t before = peek(0x01FFFF);
  auto out = run("f 02/0000.03/FFFF A5");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "Filled 02/0000.03/FFFF");
  for (uint32_t a : {0x020000u, 0x02FFFFu, 0x030000u, 0x038000u, 0x03FFFFu}) EXPECT_EQ(peek(a), 0xA5) << std::hex << a;
  EXPECT_EQ(peek(0x01FFFF), before);

  run("r x=1234 y=FFFF");
  const host::CpuState cpu = emulation.withMachine([](host::MachineHost& host) { return host.cpuState(); });
  EXPECT_EQ(cpu.x, 0x1234);
  EXPECT_EQ(cpu.y, 0xFFFF);
  EXPECT_EQ(cpu.widths, 0);
}

// As on the IIe, a loop through the address g would return to is no return
// on the IIgs, with its 16-bit stack.
TEST_F(ConsoleIIgsTest, GoIntoALoopThroughTheReturnAddressRunsOn) {
  run("w 00/0320 E8 80 FD");  // INX / BRA $0320
  run("r pc=321");
  ASSERT_EQ(run("g 320").size(), 1u);
  const size_t shown = console.lines.size();
  for (int i = 0; i < 5; ++i) {
    emulation.withMachine([](host::MachineHost& host) { host.runCycles(20000); });
    debugger.update();
    console.update();
  }
  EXPECT_FALSE(debugger.snap.paused) << debugger.status;
  EXPECT_EQ(console.lines.size(), shown) << console.lines.back().text;
}

// As on the IIe, g stops at a breakpoint on its own address, in the bank it
// runs in (its RTS comes back) or in another (it only jumps there), from a
// machine paused or running.
TEST_F(ConsoleIIgsTest, GoStopsAtABreakpointOnItsAddress) {
  struct Case {
    const char* typed;
    uint32_t address;
    bool running;
  };
  const Case cases[] = {
      {"g 320", 0x000320, false},
      {"g 320", 0x000320, true},
      {"g 02/0320", 0x020320, false},
      {"g 02/0320", 0x020320, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.typed << (c.running ? ", running" : ", paused"));
    list.items.clear();
    run("w " + formatted(c.address) + " E8 60");  // INX / RTS
    run("bp " + formatted(c.address));
    emulation.withMachine([&c](host::MachineHost& host) {
      host.setRegister(host::CpuRegister::PC, 0x000310);
      host.setPaused(!c.running);
    });
    const uint16_t x = emulation.withMachine([](host::MachineHost& host) { return host.cpuState().x; });
    ASSERT_EQ(run(c.typed).size(), 1u);
    for (int i = 0; i < 3; ++i) {
      emulation.withMachine([&](host::MachineHost& host) {
        if (list.needsApply()) list.apply(*host.debug(), host.softSwitches());
        host.runCycles(20000);
      });
      debugger.update();
      console.update();
    }
    const host::CpuState cpu = emulation.withMachine([](host::MachineHost& host) { return host.cpuState(); });
    EXPECT_TRUE(debugger.snap.paused);
    EXPECT_EQ(cpu.pc, c.address);
    EXPECT_EQ(cpu.x, x) << "INX has run";
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].hits, 1u);
  }
}

// The symbols a project's build gives start the listing's rows on the model
// they were built for, and on no other.
TEST_F(ConsoleIIgsTest, ListingRowsStartAtTheProjectsSymbols) {
  run("w 00/1FF0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 18 60");
  for (const char* model : {"apple2gs", "apple2e"}) {
    SCOPED_TRACE(model);
    debugger.importSymbols("start EQU $2000\n", model);
    debugger.update();
    bool clc = false;
    for (const ConsoleWindow::Line& line : run("l 1FF1 9")) clc = clc || line.text.rfind("00/2000", 0) == 0;
    EXPECT_EQ(clc, std::string(model) == "apple2gs");
  }
}

// Code that changes the processor's widths is listed with the widths it runs
// with: forward from the PC before it runs, through SEC/CLC and XCE, REP and
// SEP; after it has run, from where the widths are set again, or from the
// trace where it was recorded. Where nothing tells, the immediate operand is
// marked rather than read with a silent guess.
TEST_F(ConsoleIIgsTest, WidthsSetByTheCodeDecideItsListing) {
  // SEC / XCE / CLC / XCE / REP #$30 / LDA #$1234 / LDX #$ABCD / STA $2000 /
  // SEP #$30 / LDA #$56 / BRA $0313
  run("w 00/0300 38 FB 18 FB C2 30 A9 34 12 A2 CD AB 8D 00 20 E2 30 A9 56 80 FE");
  const std::vector<std::string> code = {
      "00/0300 > 38 SEC",          "00/0301 FB XCE",          "00/0302 18 CLC",
      "00/0303 FB XCE",            "00/0304 C2 30 REP #$30",  "00/0306 A9 34 12 LDA #$1234",
      "00/0309 A2 CD AB LDX #$ABCD", "00/030C 8D 00 20 STA HIRPG1", "00/030F E2 30 SEP #$30",
      "00/0311 A9 56 LDA #$56",    "00/0313 80 FE BRA $0313",
  };
  // The lines with their runs of spaces made one.
  auto texts = [&](const std::vector<ConsoleWindow::Line>& out) {
    std::vector<std::string> shown;
    for (const ConsoleWindow::Line& line : out) {
      std::string text;
      for (char c : line.text) {
        if (c != ' ' || (!text.empty() && text.back() != ' ')) text += c;
      }
      while (!text.empty() && text.back() == ' ') text.pop_back();
      shown.push_back(text);
    }
    return shown;
  };
  for (const char* widths : {"r p=30", "r p=00"}) {
    SCOPED_TRACE(widths);
    run(widths);
    run("r pc=300");
    EXPECT_EQ(texts(run("l 300 11")), code);
  }

  emulation.withMachine([](host::MachineHost& host) { host.debug()->tracing = true; });
  run("s 9");
  ASSERT_EQ(emulation.withMachine([](host::MachineHost& host) { return host.cpuState().pc; }), 0x0311u);
  std::vector<std::string> ran = code;
  ran[0] = "00/0300 38 SEC";
  ran[9] = "00/0311 > A9 56 LDA #$56";
  EXPECT_EQ(texts(run("l 300 11")), ran);
  // Mid-way in: the trace has the widths the code ran with.
  EXPECT_EQ(texts(run("l 306 2")), std::vector<std::string>(ran.begin() + 5, ran.begin() + 7));
  // With nothing recorded, nothing tells the widths at $0306: the guess is
  // the processor's present ones, and it is marked.
  emulation.withMachine([](host::MachineHost& host) {
    host.debug()->tracing = false;
    host.debug()->traceCount = 0;
  });
  EXPECT_EQ(texts(run("l 306 1")), std::vector<std::string>{"00/0306 A9 34 LDA #$34?"});

  // The CPU debugger's listing around the PC, after the code has run.
  debugger.update();
  std::vector<std::string> listed;
  for (const host::Instruction& line : debugger.snap.lines) {
    if (line.address >= 0x0304 && line.address < 0x0311) listed.push_back(line.mnemonic + " " + line.operandText);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"REP #$30", "LDA #$1234", "LDX #$ABCD", "STA $2000", "SEP #$30"}));
}

}  // namespace
}  // namespace k7m::native

#include "app/headless_ui.h"

namespace k7m::native {
namespace {

// Keys typed right after Enter, in the same frame as it or the next, belong
// to the next line: none may be lost while the line before runs.
TEST_F(ConsoleTest, KeysTypedRightAfterEnterStartTheNextLine) {
  REQUIRE_IIE_ROM();
  HeadlessUi ui;
  bool open = true;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    console.draw(&open);
  };
  ui.frame(draw);
  ui.frame(draw);
  ImGuiIO& io = ImGui::GetIO();
  struct Case {
    const char* name;
    bool sameFrame;  // the next line's keys arrive with the Enter
  };
  for (const Case& c : {Case{"with the Enter", true}, Case{"in the frame after", false}}) {
    SCOPED_TRACE(c.name);
    io.AddInputCharactersUTF8("300.307");
    ui.frame(draw);
    ASSERT_STREQ(console.input, "300.307");
    io.AddKeyEvent(ImGuiKey_Enter, true);
    if (c.sameFrame) io.AddInputCharactersUTF8("6010:");
    io.AddKeyEvent(ImGuiKey_Enter, false);
    ui.frame(draw);
    if (!c.sameFrame) io.AddInputCharactersUTF8("6010:");
    for (int i = 0; i < 3; ++i) ui.frame(draw);
    EXPECT_STREQ(console.input, "6010:");
    EXPECT_EQ(console.history.back(), "300.307");
    // The typed line is finished: the input empties again for the next case.
    io.AddKeyEvent(ImGuiKey_Escape, true);
    io.AddKeyEvent(ImGuiKey_Escape, false);
    for (int i = 0; i < 3; ++i) ui.frame(draw);
    ASSERT_STREQ(console.input, "");
  }
}

}  // namespace
}  // namespace k7m::native
