// ctest-labels: real
#include "app/debugger/cpu_debugger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/platform/platform.h"
#include "app/screen/screen_renderer.h"
#include "core/machine/emulator.h"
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

// $0300: prints "A" through the monitor's COUT, then works a little and calls
// a subroutine before it settles in a loop.
const uint8_t PROGRAM[] = {
    0xA9, 0xC1,        // 0300 LDA #$C1
    0x20, 0xED, 0xFD,  // 0302 JSR COUT
    0xA2, 0x05,        // 0305 LDX #$05
    0xE8,              // 0307 INX
    0x8D, 0x30, 0x03,  // 0308 STA $0330
    0x20, 0x20, 0x03,  // 030B JSR $0320
    0x4C, 0x0E, 0x03,  // 030E JMP $030E
    0x00,              // 0311
};
const uint8_t SUBROUTINE[] = {0xA0, 0x07, 0x60};  // 0320 LDY #$07 / RTS

class CpuDebuggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!isMachineRunnable(MachineId::AppleIIe)) return;
    emulation.withMachine([](host::MachineHost& host) {
      host.setMachine(MachineId::AppleIIe);
      host.reset();
      host.runCycles(200000);
    });
    load();
    debugger.setMachine(machineProfileFor(MachineId::AppleIIe, VideoStandard::NTSC));
  }

  // Loads the program and runs past the reset's beep (which prints through
  // COUT as well) to its first instruction, leaving the machine running.
  void load() {
    emulation.withMachine([](host::MachineHost& host) {
      uint8_t image[0x24] = {};
      std::copy(std::begin(PROGRAM), std::end(PROGRAM), image);
      std::copy(std::begin(SUBROUTINE), std::end(SUBROUTINE), image + 0x20);
      host.startProgram(image, sizeof image, 0x0300, 0x0300);
      host.debug()->setTempBreakpoint(0x0300);
      host.runCycles(600000);
      host.debug()->clearTempBreakpoint();
      host.setPaused(false);
    });
  }

  // One interface frame: arm the list, run the machine a little, look.
  void frame(int cycles = 20000) {
    emulation.withMachine([&](host::MachineHost& host) {
      if (list.needsApply()) list.apply(*host.debug(), host.softSwitches());
      host.runCycles(cycles);
    });
    debugger.update();
  }

  host::CpuState registers() {
    return emulation.withMachine([](host::MachineHost& host) { return host.cpuState(); });
  }

  tessan::test::SwitchedOnEmulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger{emulation, platform, list};
};

TEST_F(CpuDebuggerTest, StopsAtCoutAndStepsThroughTheProgram) {
  REQUIRE_IIE_ROM();
  debugger.watches.push_back({"PEEK($330)", 0, false});
  debugger.watches.push_back({"X", 0, false});
  const auto cout = debugger.resolve("COUT");
  ASSERT_TRUE(cout);
  list.toggleExec(*cout);  // as a click in the listing's gutter does
  frame();
  ASSERT_TRUE(debugger.snap.paused);
  EXPECT_EQ(debugger.status, "Breakpoint at FDED");
  EXPECT_EQ(debugger.stopSerial, 1);
  EXPECT_EQ(list.items[0].hits, 1u);
  EXPECT_EQ(debugger.stopBreakpointId, int32_t(list.items[0].id));
  EXPECT_EQ(debugger.snap.cpu.pc, 0xFDEDu);
  EXPECT_EQ(debugger.snap.cpu.a, 0xC1);
  EXPECT_EQ(debugger.snap.cpu.a, registers().a);
  // The listing holds the PC, and the stack shows where COUT returns to.
  const auto& lines = debugger.snap.lines;
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const host::Instruction& l) { return l.address == 0xFDED; }));
  ASSERT_FALSE(debugger.snap.stack.empty());
  EXPECT_TRUE(debugger.snap.stack[0].returnLow);
  EXPECT_EQ(debugger.snap.stack[0].target, 0x0305u);

  // Staying paused: nothing new is reported.
  EXPECT_FALSE(debugger.watches[0].changed);  // the first stop marks nothing
  frame();
  EXPECT_EQ(debugger.stopSerial, 1);

  debugger.stepOut();
  frame();
  EXPECT_EQ(debugger.status, "Reached 0305");
  EXPECT_EQ(debugger.snap.cpu.pc, 0x0305u);
  EXPECT_EQ(debugger.stopBreakpointId, 0);

  debugger.stepInto();  // LDX #5
  debugger.stepInto();  // INX
  frame();
  EXPECT_EQ(debugger.status, "Stepped");
  EXPECT_EQ(debugger.snap.cpu.pc, 0x0308u);
  EXPECT_EQ(debugger.snap.cpu.x, 6);
  EXPECT_TRUE(debugger.watches[1].changed);
  EXPECT_EQ(debugger.watches[1].value, 6);
  EXPECT_FALSE(debugger.watches[0].changed);

  debugger.stepInto();  // STA $0330: the guest's write lights the watch
  frame();
  EXPECT_EQ(debugger.watches[0].value, 0xC1);
  EXPECT_TRUE(debugger.watches[0].changed);
  EXPECT_FALSE(debugger.watches[1].changed);

  const int serial = debugger.stopSerial;
  debugger.stepOver();  // JSR $0320 runs through to its return
  EXPECT_EQ(debugger.stopSerial, serial);
  frame();
  EXPECT_EQ(debugger.status, "Reached 030E");
  EXPECT_EQ(debugger.snap.cpu.y, 7);

  debugger.stepOver();  // not a call: done at once
  EXPECT_EQ(debugger.status, "Stepped");

  debugger.continueOrPause();
  frame();
  EXPECT_FALSE(debugger.snap.paused);
  EXPECT_EQ(debugger.status, "Running");
  debugger.continueOrPause();
  EXPECT_EQ(debugger.status, "Paused");
  EXPECT_TRUE(debugger.follow);
}

// Two breakpoints met by one stop: a step over's end at a breakpoint of the
// user's, and a breakpoint with a stack range entered by the same call. The
// stop names each and counts each, and is told by the first it names.
TEST_F(CpuDebuggerTest, EveryBreakpointAStopMeetsIsNamedCountedAndTheFirstTellsIt) {
  REQUIRE_IIE_ROM();
  Breakpoint call;
  call.start = call.end = 0x030B;  // JSR $0320
  list.add(call);
  frame();
  ASSERT_TRUE(debugger.snap.paused);
  ASSERT_EQ(debugger.snap.cpu.pc, 0x030Bu);
  const uint16_t sp = debugger.snap.cpu.s;

  Breakpoint after;
  after.start = after.end = 0x030E;  // where the JSR returns to
  list.add(after);
  frame();
  debugger.stepOver();
  frame();
  ASSERT_TRUE(debugger.snap.paused);
  EXPECT_EQ(debugger.snap.cpu.pc, 0x030Eu);
  EXPECT_NE(debugger.status.find("Breakpoint at 030E"), std::string::npos) << debugger.status;
  EXPECT_EQ(list.items[1].hits, 1u);
  EXPECT_EQ(debugger.stopBreakpointId, int32_t(list.items[1].id));

  load();
  list.items.erase(list.items.begin() + 1);
  Breakpoint routine;
  routine.start = routine.end = 0x0320;
  list.add(routine);
  Breakpoint stack;
  stack.kind = Breakpoint::Stack;
  stack.start = stack.end = uint32_t((sp - 2) & 0xFF);
  stack.condition = "PC == $0320";  // not the JSR COUT before, at the same depth
  list.add(stack);
  list.items[0].enabled = false;
  frame();
  ASSERT_TRUE(debugger.snap.paused);
  EXPECT_EQ(debugger.snap.cpu.pc, 0x0320u);
  EXPECT_EQ(debugger.status.rfind("Breakpoint at 0320; Stack pointer reached", 0), 0u) << debugger.status;
  EXPECT_EQ(list.items[1].hits, 1u);
  EXPECT_EQ(list.items[2].hits, 1u);
  EXPECT_EQ(debugger.stopBreakpointId, int32_t(list.items[1].id));
}

// A step over that ends where an address breakpoint stands stops for both;
// a state saved there comes back naming both.
TEST_F(CpuDebuggerTest, AStateSavedWhereAStepAndABreakpointMeetNamesBoth) {
  REQUIRE_IIE_ROM();
  Breakpoint call;
  call.start = call.end = 0x030B;  // JSR $0320
  list.add(call);
  Breakpoint after;
  after.start = after.end = 0x030E;  // where the JSR returns to
  list.add(after);
  frame();
  ASSERT_EQ(debugger.snap.cpu.pc, 0x030Bu);
  debugger.stepOver();
  frame();
  ASSERT_EQ(debugger.snap.cpu.pc, 0x030Eu);
  const std::string both = "Reached 030E; Breakpoint at 030E";
  ASSERT_EQ(debugger.status.rfind(both, 0), 0u) << debugger.status;

  const std::vector<uint8_t> state = emulation.withMachine([](host::MachineHost& host) {
    size_t count = 0;
    const uint8_t* bytes = host.exportState(&count);
    return std::vector<uint8_t>(bytes, bytes + count);
  });
  load();
  frame();
  ASSERT_TRUE(emulation.withMachine(
      [&](host::MachineHost& host) { return host.importState(state.data(), state.size()); }));
  frame(0);
  EXPECT_EQ(debugger.snap.cpu.pc, 0x030Eu);
  EXPECT_EQ(debugger.status.rfind(both, 0), 0u) << debugger.status;
}

// A state saved at a breakpoint comes back at that stop, over whatever the
// machine was doing, named as it was, and counts no hit: the machine ran
// nothing. A hit after it counts again.
TEST_F(CpuDebuggerTest, AStateSavedAtABreakpointIsToldAgainWithoutAnotherHit) {
  REQUIRE_IIE_ROM();
  Breakpoint call;
  call.start = call.end = 0x030B;  // JSR $0320
  list.add(call);
  Breakpoint routine;
  routine.start = routine.end = 0x0320;
  list.add(routine);
  frame();
  ASSERT_EQ(debugger.snap.cpu.pc, 0x030Bu);
  const std::vector<uint8_t> state = tessan::test::stateOf(emulation);

  struct Case {
    const char* over;
    std::function<void()> before;
  };
  const Case cases[] = {
      {"another stop",
       [&] {
         debugger.continueOrPause();
         frame();
         ASSERT_EQ(debugger.snap.cpu.pc, 0x0320u);
       }},
      {"its own stop", [] {}},
      {"a running machine", [&] { load(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.over);
    c.before();
    const int serial = debugger.stopSerial;
    ASSERT_TRUE(tessan::test::loadState(emulation, state));
    frame(0);
    ASSERT_TRUE(debugger.snap.paused);
    EXPECT_EQ(debugger.snap.cpu.pc, 0x030Bu);
    EXPECT_EQ(debugger.status.rfind("Breakpoint at 030B", 0), 0u) << debugger.status;
    EXPECT_EQ(debugger.stopBreakpointId, int32_t(list.items[0].id));
    EXPECT_EQ(debugger.stopSerial, serial + 1) << "told once";
    EXPECT_EQ(list.items[0].hits, 1u);
    EXPECT_EQ(list.items[1].hits, 1u);
  }

  debugger.continueOrPause();
  frame();
  ASSERT_EQ(debugger.snap.cpu.pc, 0x0320u);
  EXPECT_EQ(list.items[1].hits, 2u);
}

TEST_F(CpuDebuggerTest, ConditionsDecideWhetherAStopStands) {
  REQUIRE_IIE_ROM();
  Breakpoint store;
  store.start = store.end = 0x0308;
  store.condition = "X==7";
  list.add(store);
  frame();
  EXPECT_FALSE(debugger.snap.paused);  // X is 6 there: it runs on
  EXPECT_EQ(debugger.stopSerial, 0);
  EXPECT_EQ(list.items[0].hits, 0u);
  EXPECT_EQ(debugger.status, "Running");

  // A condition the evaluator cannot read stops and says why.
  load();
  list.items[0].condition = "X==(";
  frame();
  ASSERT_TRUE(debugger.snap.paused);
  EXPECT_NE(debugger.status.find("Breakpoint at 0308 (condition: "), std::string::npos) << debugger.status;
  EXPECT_EQ(list.items[0].hits, 1u);

  // A condition of blanks is no condition: the breakpoint simply stops.
  load();
  list.items[0].condition = "  ";
  frame();
  ASSERT_TRUE(debugger.snap.paused);
  EXPECT_EQ(debugger.status, "Breakpoint at 0308");
}

// The program's final loop passes its breakpoint every three cycles, far
// more than 100,000 times a second. With a false condition the machine does
// all the time it is given, frame after frame, without a stop; with a true
// one it stops there with the report the breakpoint alone gives.
TEST_F(CpuDebuggerTest, AFalseConditionOnAHotAddressLeavesTheMachineAtSpeed) {
  REQUIRE_IIE_ROM();
  debugger.runTo(0x030E);
  frame();
  ASSERT_EQ(debugger.status, "Reached 030E");
  debugger.continueOrPause();
  Breakpoint loop;
  loop.start = loop.end = 0x030E;
  loop.condition = "Y == 8";  // Y is 7 there
  list.add(loop);
  const int serial = debugger.stopSerial;
  const auto progress = [this] {
    return emulation.withMachine([](host::MachineHost& host) { return host.totalCycles(); });
  };
  const uint64_t start = progress();
  constexpr int FRAMES = 60;
  for (int i = 0; i < FRAMES; ++i) frame(17030);
  EXPECT_GE(progress(), start + uint64_t(FRAMES) * 17030) << "the machine fell behind";
  EXPECT_FALSE(debugger.snap.paused);
  EXPECT_EQ(debugger.status, "Running");
  EXPECT_EQ(debugger.stopSerial, serial);
  EXPECT_EQ(list.items[0].hits, 0u);
  EXPECT_EQ(registers().pc, 0x030Eu);

  list.items[0].condition = "Y == 7";
  frame(17030);
  ASSERT_TRUE(debugger.snap.paused);
  EXPECT_EQ(debugger.status, "Breakpoint at 030E");
  EXPECT_EQ(debugger.stopSerial, serial + 1);
  EXPECT_EQ(list.items[0].hits, 1u);
  EXPECT_EQ(debugger.stopBreakpointId, int32_t(list.items[0].id));
  frame(17030);  // staying there counts nothing more
  EXPECT_EQ(list.items[0].hits, 1u);
  EXPECT_EQ(debugger.stopSerial, serial + 1);
}

// A watch that does not evaluate carries the reason instead of a value.
TEST_F(CpuDebuggerTest, WatchesThatDoNotEvaluateSayWhy) {
  REQUIRE_IIE_ROM();
  debugger.watches = {{"PEEK((", 0, false}, {"X+1", 0, false}};
  debugger.runTo(0x030E);
  frame();
  ASSERT_EQ(debugger.snap.watchErrors.size(), 2u);
  EXPECT_NE(debugger.snap.watchErrors[0], "");
  EXPECT_EQ(debugger.snap.watchErrors[1], "");
  EXPECT_EQ(debugger.snap.watchValues[1], 7);
}

// The texts the rule tree writes are the machine's condition language: each
// is evaluated on the machine stopped in the program's final loop.
TEST_F(CpuDebuggerTest, ConditionTextsHoldOnTheRunningMachine) {
  REQUIRE_IIE_ROM();
  debugger.runTo(0x030E);
  frame();
  ASSERT_EQ(debugger.status, "Reached 030E");
  struct Case {
    const char* text;
    bool holds;
  };
  const Case cases[] = {
      {"A==$C1", true},
      {"A==193", true},
      {"X==6 && Y==7", true},
      {"X==5 || Y==8", false},
      {"(X<7 || Y>9) && A!=0", true},
      {"PEEK($330)==#$C1", true},
      {"PEEK($330)>=200", false},
      {"DEEK($0330)<=$C1", true},
      {"Z==0 && N==0", true},
      {"PC==782", true},
      {"BV(65,0)==0", true},
  };
  for (const Case& c : cases) {
    const auto tree = fromExpression(c.text);
    ASSERT_TRUE(tree) << c.text;
    const std::string written = toExpression(*tree, {}, false);
    const auto [original, rewritten, error] = emulation.withMachine([&](host::MachineHost& host) {
      const bool a = host.evaluateCondition(c.text);
      const bool b = host.evaluateCondition(written);
      return std::make_tuple(a, b, host.conditionError());
    });
    EXPECT_EQ(original, c.holds) << c.text;
    EXPECT_EQ(rewritten, c.holds) << written;
    EXPECT_EQ(error, "") << written;
  }
  // A rule built in the builder with a symbol name and bare hexadecimal.
  ConditionNode rule = ConditionNode::rule(ConditionNode::Byte);
  rule.name = "CH";
  rule.value = "1F";
  rule.op = "<=";
  const std::string text = toExpression(
      rule, [this](const std::string& t) { return debugger.resolve(t); }, false);
  EXPECT_EQ(text, "PEEK($0024)<=#$1F");
  const bool holds = emulation.withMachine([&](host::MachineHost& host) { return host.evaluateCondition(text); });
  const uint8_t ch = emulation.withMachine([](host::MachineHost& host) { return host.peek(0x24); });
  EXPECT_EQ(holds, ch <= 0x1F);
}

TEST_F(CpuDebuggerTest, RegisterMemoryRangeAndStackStops) {
  REQUIRE_IIE_ROM();
  struct Case {
    Breakpoint::Kind kind;
    uint32_t start, end;
    const char* condition;
    const char* status;
    uint32_t pc;
  };
  // Each stops the program at the instruction named by its PC.
  const Case cases[] = {
      {Breakpoint::Exec, 0x0307, 0x0307, "X==5", "Breakpoint at 0307", 0x0307},
      {Breakpoint::Exec, 0x0320, 0x0322, "", "Entered 0320-0322 at 0320", 0x0320},
      {Breakpoint::Write, 0x0330, 0x0330, "PEEK($330)==$C1", "Write 0330 \xE2\x86\x90 $C1", 0x030B},
      {Breakpoint::Exec, 0x030E, 0x030E, "Y==7 && A==$C1", "Breakpoint at 030E", 0x030E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    SetUp();
    list.items.clear();
    Breakpoint b;
    b.kind = c.kind;
    b.start = c.start;
    b.end = c.end;
    b.condition = c.condition;
    list.add(b);
    frame();
    ASSERT_TRUE(debugger.snap.paused);
    EXPECT_EQ(debugger.status, c.status);
    EXPECT_EQ(debugger.snap.cpu.pc, c.pc);
  }
  // The stack pointer entering a range: inside COUT's JSR.
  SetUp();
  list.items.clear();
  const uint8_t s = registers().s;
  Breakpoint stack;
  stack.kind = Breakpoint::Stack;
  stack.start = uint8_t(s - 2);
  stack.end = uint8_t(s - 1);
  list.add(stack);
  frame();
  ASSERT_TRUE(debugger.snap.paused);
  EXPECT_EQ(debugger.status.rfind("Stack pointer reached $", 0), 0u) << debugger.status;
}

TEST_F(CpuDebuggerTest, BeamBreakpointStopsAtItsLine) {
  REQUIRE_IIE_ROM();
  Breakpoint beam;
  beam.kind = Breakpoint::Beam;
  beam.beamLine = 100;
  list.add(beam);
  frame(40000);
  ASSERT_TRUE(debugger.snap.paused);
  EXPECT_EQ(debugger.snap.cpu.beam.line, 100);
  EXPECT_EQ(debugger.status.rfind("Beam at line 100", 0), 0u) << debugger.status;
  EXPECT_EQ(debugger.stopBeamId, int32_t(list.items[0].id));
  float x = 0, y = 0;
  debugger.beamOnScreen(true, x, y);
  EXPECT_NEAR(y, (100.5f * 384.0f / 192.0f) / 384.0f, 1e-4);
  debugger.beamOnScreen(false, x, y);
  EXPECT_EQ(y, -1.0f);
}

// A beam stop is told by the column the breakpoint is given in, the visible
// byte column counted after horizontal blanking: its first cycle is column
// 0, the cycle before it still in blanking.
TEST_F(CpuDebuggerTest, ABeamStopIsToldByItsVisibleColumn) {
  REQUIRE_IIE_ROM();
  const int hblank = machineProfileFor(MachineId::AppleIIe, VideoStandard::NTSC).timing.hblankCycles;
  Breakpoint beam;
  beam.kind = Breakpoint::Beam;
  beam.beamMode = BeamMode::LineAndColumn;
  beam.beamLine = 100;
  beam.beamColumn = hblank;
  list.add(beam);
  frame(0);
  struct Case {
    int hpos;
    const char* told;
  };
  const Case cases[] = {
      {0, "Beam at line 100, in horizontal blanking"},
      {hblank - 1, "Beam at line 100, in horizontal blanking"},
      {hblank, "Beam at line 100, column 0"},
      {hblank + 1, "Beam at line 100, column 1"},
      {hblank + 39, "Beam at line 100, column 39"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hpos);
    // The machine stands at a stop of that breakpoint met at that cycle.
    emulation.withMachine([&](host::MachineHost& host) {
      host.setPaused(false);
      host.setPaused(true);
      MachineDebug& debug = *host.debug();
      debug.beamHit = true;
      debug.beamHitId = list.items[0].coreId;
      debug.beamHitLine = 100;
      debug.beamHitHpos = int16_t(c.hpos);
    });
    debugger.update();
    EXPECT_EQ(debugger.status, c.told);
    EXPECT_EQ(debugger.stopBeamId, int32_t(list.items[0].id));
  }
}

// A machine that is off is told so, not as running nor as standing at the
// stop it had when it went off; a step refused meanwhile is told until the
// machine is on again, and then it runs.
TEST_F(CpuDebuggerTest, AMachineThatIsOffIsToldOff) {
  REQUIRE_IIE_ROM();
  using Pill = CpuDebugger::StatusPill;
  const auto pill = [&](const std::string& text, Pill::Colour colour, bool pulses) {
    const Pill shown = debugger.statusPill();
    EXPECT_EQ(shown.text, text);
    EXPECT_EQ(shown.colour, colour) << text;
    EXPECT_EQ(shown.pulses, pulses) << text;
  };
  list.toggleExec(0x0305);
  frame();
  ASSERT_EQ(debugger.status, "Breakpoint at 0305");
  pill("Breakpoint at 0305", Pill::AtBreakpoint, false);
  for (const bool paused : {true, false}) {
    SCOPED_TRACE(paused ? "stopped at a breakpoint" : "running");
    emulation.withMachine([paused](host::MachineHost& host) { host.setPaused(paused); });
    emulation.setPowered(false);
    debugger.update();
    EXPECT_EQ(debugger.status, CpuDebugger::MACHINE_OFF);
    EXPECT_EQ(debugger.stopBreakpointId, 0);
    pill("Off", Pill::Off, false);
    debugger.stepInto();
    debugger.update();
    EXPECT_EQ(debugger.status, CpuDebugger::STEP_WHILE_OFF);
    pill(CpuDebugger::STEP_WHILE_OFF, Pill::AtBreakpoint, false);
    emulation.setPowered(true);
    debugger.update();
    EXPECT_EQ(debugger.status, "Running");
    pill("Running", Pill::Running, true);
    load();
    frame();
  }
  // At the breakpoint again: Continue, then Pause.
  debugger.continueOrPause();
  debugger.continueOrPause();
  pill("Paused", Pill::Paused, false);

  // Switched on and stopped at a BASIC line before the debugger looks again:
  // the stop is the BASIC window's to tell first, and the machine is paused,
  // not off, however the step was told.
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "a step refused while off" : "off");
    emulation.setPowered(false);
    if (refused) debugger.stepInto();
    debugger.update();
    emulation.setPowered(true);
    emulation.withMachine([](host::MachineHost& host) {
      host.setPaused(true);
      host.emulator->basicBreakHit = true;
    });
    debugger.update();
    EXPECT_NE(debugger.status, CpuDebugger::MACHINE_OFF);
    EXPECT_NE(debugger.status, CpuDebugger::STEP_WHILE_OFF);
    EXPECT_EQ(debugger.statusPill().colour, Pill::Paused);
  }
}

TEST_F(CpuDebuggerTest, RunToIsDroppedWhenAnotherBreakpointStopsFirst) {
  REQUIRE_IIE_ROM();
  list.toggleExec(0x0305);
  frame(0);
  debugger.runTo(0x030E);
  frame();
  EXPECT_EQ(debugger.status, "Breakpoint at 0305");
  const bool armed = emulation.withMachine([](host::MachineHost& host) { return host.debug()->tempArmed; });
  EXPECT_FALSE(armed);
}

// A false condition must not leave the machine waiting for an interface
// frame (with the window minimised none comes): the machine decides it where
// it would stop, at every pass of the program's final loop, and never stops.
TEST(CpuDebuggerEmulation, FalseConditionRunsOnWithoutInterfaceFrames) {
  REQUIRE_IIE_ROM();
  Emulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger(emulation, platform, list);
  emulation.start(MachineId::AppleIIe, 262144);
  emulation.setPowered(true);
  debugger.setMachine(machineProfileFor(MachineId::AppleIIe, VideoStandard::NTSC));
  Breakpoint loop;
  loop.start = loop.end = 0x030E;
  loop.condition = "Y==8";
  list.add(loop);
  const uint64_t runs = emulation.withMachine([&](host::MachineHost& host) {
    uint8_t image[0x24] = {};
    std::copy(std::begin(PROGRAM), std::end(PROGRAM), image);
    std::copy(std::begin(SUBROUTINE), std::end(SUBROUTINE), image + 0x20);
    host.startProgram(image, sizeof image, 0x0300, 0x0300);
    list.apply(*host.debug(), host.softSwitches());
    return host.debug()->runCount;
  });
  debugger.update();  // the last frame before the window goes away
  // Half a second of the machine's time, well past the reset's beep and into
  // the loop; the limit only guards against a hang.
  const uint64_t start = emulation.withMachine([](host::MachineHost& host) { return host.totalCycles(); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  uint64_t now = start;
  while (now < start + 511500 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    now = emulation.withMachine([](host::MachineHost& host) { return host.totalCycles(); });
  }
  const auto [pc, paused, runsAfter] = emulation.withMachine([](host::MachineHost& host) {
    return std::make_tuple(host.cpuState().pc, host.isPaused(), host.debug()->runCount);
  });
  emulation.stop();
  EXPECT_GE(now, start + 511500) << "the machine stalled";
  EXPECT_FALSE(paused);
  EXPECT_EQ(runsAfter, runs) << "the machine stopped and was let go";
  EXPECT_EQ(pc, 0x030Eu);
  EXPECT_EQ(list.items[0].hits, 0u);
}

// A debugger that goes away takes its own listener and no other.
TEST(CpuDebuggerEmulation, ClosingLeavesOtherChunkListeners) {
  REQUIRE_IIE_ROM();
  Emulation emulation;
  Platform platform;
  Breakpoints list;
  std::atomic<uint64_t> chunks{0};
  const uint64_t other = emulation.addAfterChunk([&](host::MachineHost&) { chunks.fetch_add(1); });
  { CpuDebugger debugger(emulation, platform, list); }
  emulation.start(MachineId::AppleIIe, 262144);
  emulation.setPowered(true);
  EXPECT_TRUE(tessan::test::eventually([&] { return chunks.load() >= 3; }));
  emulation.stop();
  EXPECT_TRUE(emulation.removeAfterChunk(other));
}

TEST(CpuDebuggerSettings, ReadsAndWritesItsSection) {
  Emulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger(emulation, platform, list);
  for (const char* line :
       {"Tab=7", "PanelHeight=50", "PanelFolded=1", "Heat=1", "Bookmark=0300", "Bookmark=000300", "Bookmark=E12000",
        "Watch=", "Watch=PEEK($24)", "Breakpoint=exec\t300\t300\t1\t", "Label=300\tSTART\t"}) {
    EXPECT_TRUE(debugger.readSetting(line)) << line;
  }
  EXPECT_FALSE(debugger.readSetting("Unknown=1"));
  EXPECT_EQ(debugger.panelTab, 3);
  EXPECT_EQ(debugger.panelHeight, 120.0f);
  EXPECT_TRUE(debugger.panelFolded);
  EXPECT_TRUE(debugger.heat);
  EXPECT_EQ(debugger.bookmarks, (std::vector<uint32_t>{0x0300, 0xE12000}));
  ASSERT_EQ(debugger.watches.size(), 2u);
  EXPECT_EQ(debugger.watches[0].expression, "");
  EXPECT_EQ(list.items.size(), 1u);
  EXPECT_EQ(debugger.symbols.lookup(0x300)->name, "START");

  std::string out;
  debugger.writeSettings(out);
  EXPECT_EQ(out,
            "Tab=3\nPanelHeight=120\nPanelFolded=1\nHeat=1\nBreakpoint=exec\t300\t300\t1\t\nWatch=\nWatch=PEEK($24)\n"
            "Bookmark=000300\nBookmark=E12000\nLabel=300\tSTART\t\n");
}

TEST(CpuDebuggerNavigation, HistoryAndTargets) {
  Emulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger(emulation, platform, list);
  debugger.top = 0x1000;
  debugger.navigate(0x2000);
  EXPECT_TRUE(debugger.gotoPending);
  EXPECT_FALSE(debugger.follow);
  debugger.top = 0x2000;
  debugger.back();
  EXPECT_EQ(debugger.restoreTop, 0x1000u);
  debugger.top = 0x1000;
  debugger.forward();
  EXPECT_EQ(debugger.restoreTop, 0x2000u);
  debugger.showInListing(0x12FDED);
  EXPECT_EQ(debugger.gotoTarget, 0xFDEDu);
  EXPECT_TRUE(debugger.addBreakpoint(Breakpoint::Read, 0x12300, 0x12200));
  EXPECT_EQ(list.items[0].start, 0x2300u);
  EXPECT_EQ(list.items[0].end, 0x2300u);
  EXPECT_FALSE(debugger.addBreakpoint(Breakpoint::Read, 0x2300, 0x2300));
}

// One instruction that reaches a beam breakpoint's position and turns a soft
// switch on stops the machine once for both, on the 8-bit machine and on the
// IIgs: the stop names the two in the order of its reasons and counts a hit
// on each.
TEST(CpuDebuggerStops, BothBreakpointsOneInstructionHitsAreNamedAndCounted) {
  // $0300 LDA $C055 (PAGE2 on), $0303 LDA $C054 (off), $0306 JMP $0306.
  const uint8_t code[] = {0xAD, 0x55, 0xC0, 0xAD, 0x54, 0xC0, 0x4C, 0x06, 0x03};
  const int line = 100, position = 40;
  int ran = 0;
  for (const MachineId model : {MachineId::AppleIIe, MachineId::AppleIIgs}) {
    if (!isMachineRunnable(model)) continue;
    ++ran;
    const bool wide = model == MachineId::AppleIIgs;
    SCOPED_TRACE(wide ? "IIgs" : "IIe");
    tessan::test::SwitchedOnEmulation emulation;
    Platform platform;
    Breakpoints list;
    CpuDebugger debugger(emulation, platform, list);
    // The program run to its loop with PAGE2 off; then, a step at a time,
    // the beam brought to just before the position, and the PC to the
    // LDA $C055, which runs across it.
    const bool placed = emulation.withMachine([&](host::MachineHost& host) {
      if (!host.setMachine(model)) return false;
      host.reset();
      host.runCycles(2000000);
      if (!host.startProgram(code, sizeof code, 0x0300, 0x0300)) return false;
      host.debug()->setTempBreakpoint(0x0306);
      host.runCycles(2000000);
      host.debug()->clearTempBreakpoint();
      if (host.cpuState().pc != 0x0306) return false;
      const int window = wide ? 1 : 3;
      for (int i = 0; i < 100000; ++i) {
        const host::CpuState::Beam beam = host.cpuState().beam;
        if (beam.line == line && beam.cycle >= position - window && beam.cycle < position) {
          host.setRegister(host::CpuRegister::PC, 0x0300);
          return true;
        }
        host.stepInstruction();
      }
      return false;
    });
    ASSERT_TRUE(placed);
    debugger.setMachine(tessan::test::profileOf(emulation));
    Breakpoint beam;
    beam.kind = Breakpoint::Beam;
    beam.beamMode = BeamMode::LineAndColumn;
    beam.beamLine = line;
    beam.beamColumn = position;
    list.add(beam);
    Breakpoint page2;
    page2.kind = Breakpoint::Switch;
    page2.switchName = "page2";
    page2.switchEquals = 1;
    page2.switchValue = 1;
    list.add(page2);
    debugger.update();
    emulation.withMachine([&](host::MachineHost& host) {
      list.apply(*host.debug(), host.softSwitches());
      host.setPaused(false);
      host.runCycles(20);
    });
    debugger.update();
    ASSERT_TRUE(debugger.snap.paused);
    EXPECT_EQ(debugger.snap.cpu.pc, 0x0303u) << "the stop is not after the LDA";
    const std::string beamText = "Beam at line 100, column ";
    const std::string switchText = std::string("PAGE2 on, by ") + (wide ? "00/0300" : "$0300");
    EXPECT_EQ(debugger.status.rfind(beamText, 0), 0u) << debugger.status;
    const size_t named = debugger.status.find(switchText);
    EXPECT_NE(named, std::string::npos) << debugger.status;
    EXPECT_EQ(list.items[0].hits, 1u);
    EXPECT_EQ(list.items[1].hits, 1u);
    EXPECT_EQ(debugger.stopBeamId, int32_t(list.items[0].id));
    // Going on, neither stops again before the next frame's line 100.
    const uint64_t stoppedAt = debugger.snap.cpu.cycles;
    debugger.continueOrPause();
    emulation.withMachine([&](host::MachineHost& host) { host.runCycles(10000); });
    debugger.update();
    ASSERT_FALSE(debugger.snap.paused) << debugger.status << " after " << debugger.snap.cpu.cycles - stoppedAt;
  }
  if (ran == 0) GTEST_SKIP() << "missing firmware for the IIe and the IIgs";
}

}  // namespace
}  // namespace k7m::native

namespace k7m::native {
namespace {

// Operands name what they reach; $C08x,X reaches the card in the slot X
// holds, not the language card.
TEST(CpuDebuggerListing, OperandsNamedBySymbolsAndSlots) {
  Emulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger(emulation, platform, list);
  struct Case {
    const char* operand;
    std::optional<uint16_t> x;
    const char* shown;
  };
  const Case cases[] = {
      {"$C08C,X", 0x60, "Q6L,X"},        // the Disk II's data latch in slot 6
      {"$C08C,X", std::nullopt, "$C08C,X"},
      {"$C08C,X", 0x05, "$C08C,X"},      // X holds no slot
      {"$C08C,X", 0x50, "$C08C,X"},      // slot 5: nothing named there
      {"$C08C,Y", 0x60, "$C08C,Y"},
      {"$C08C", 0x60, "LCRAMRD1"},       // without an index it is the language card
      {"$C0EC", std::nullopt, "Q6L"},
      {"($0036)", std::nullopt, "(CSWL)"},
      {"$FDED", 0x60, "COUT"},
  };
  for (const Case& c : cases) {
    host::Instruction line;
    line.mnemonic = "LDA";
    line.operandText = c.operand;
    line.mode = 1;
    EXPECT_EQ(debugger.symbolised(line, nullptr, c.x), c.shown) << c.operand;
  }
}

// An operand is named after the symbol whose extent holds the address it
// reaches, with how far in; outside every extent it stays a number. A
// branch's target is named as its own operand is.
TEST(CpuDebuggerListing, OperandsAreNamedWithinTheirSymbolsExtents) {
  Emulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger(emulation, platform, list);
  debugger.symbols.importSymbols(
      "seg\tid=0,name=\"CODE\",start=0x0007F0,size=0x0040,addrsize=absolute,type=ro\n"
      "seg\tid=2,name=\"BSS\",start=0x001121,size=0x0004,addrsize=absolute,type=rw\n"
      "scope\tid=1,name=\"_main\",mod=0,type=scope,size=32,parent=0,sym=1\n"
      "sym\tid=1,name=\"_main\",addrsize=absolute,size=32,scope=0,val=0x7F0,seg=0,type=lab\n"
      "sym\tid=2,name=\"_total\",addrsize=absolute,scope=0,val=0x1121,seg=2,type=lab\n"
      "sym\tid=3,name=\"_i\",addrsize=absolute,scope=0,val=0x1123,seg=2,type=lab\n"
      "sym\tid=4,name=\"ptr\",addrsize=zeropage,scope=0,val=0xFB,type=equ\n"
      "sym\tid=5,name=\"last\",addrsize=zeropage,scope=0,val=0xFF,type=equ\n");
  struct Case {
    const char* mnemonic;
    const char* operand;
    uint8_t flow;
    uint32_t target;
    const char* shown;
  };
  const Case cases[] = {
      {"STZ", "$1122", 0, 0, "_total+1"},
      {"LDA", "$1121,X", 0, 0, "_total,X"},
      {"STA", "$1123", 0, 0, "_i"},
      {"STA", "$1124", 0, 0, "_i+1"},
      {"STA", "$1125", 0, 0, "$1125"},
      {"LDA", "($FB),Y", 0, 0, "(ptr),Y"},
      {"LDA", "$FC", 0, 0, "$FC"},
      {"STA", "$FF", 0, 0, "last"},
      {"JSR", "$07FB", 3, 0x07FB, "_main+$B"},
      {"BNE", "$0801", 1, 0x0801, "_main+$11"},
      {"JMP", "$0810", 2, 0x0810, "$0810"},
      {"LDA", "$C0EF", 0, 0, "Q7H"},
      {"JSR", "$E909", 3, 0xE909, "$E909"},
  };
  for (const Case& c : cases) {
    host::Instruction line;
    line.address = 0x0800;
    line.mnemonic = c.mnemonic;
    line.operandText = c.operand;
    line.flow = c.flow;
    line.operand = c.target;
    EXPECT_EQ(debugger.symbolised(line), c.shown) << c.mnemonic << " " << c.operand;
  }
}

// On the IIgs a long operand (JML, JSL, a long address) is named as the
// address it gives, in its own bank.
TEST(CpuDebuggerListing, LongOperandsAreNamedInTheirOwnBank) {
  Emulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger(emulation, platform, list);
  debugger.wide = true;
  debugger.symbols.importSymbols(
      "seg\tid=0,name=\"CODE\",start=0x002000,size=0x0040,addrsize=absolute,type=ro\n"
      "scope\tid=1,name=\"_main\",mod=0,type=scope,size=32,parent=0,sym=1\n"
      "sym\tid=1,name=\"_main\",addrsize=absolute,size=32,scope=0,val=0x2010,seg=0,type=lab\n");
  debugger.symbols.setLabel(0x02FFF0, "far");
  struct Case {
    const char* mnemonic;
    const char* operand;
    uint8_t flow;
    uint32_t target;
    const char* shown;
  };
  const Case cases[] = {
      {"JML", "$00201C", 2, 0x00201C, "_main+$C"},
      {"JSL", "$02FFF0", 3, 0x02FFF0, "far"},
      {"LDA", "$00202F,X", 0, 0, "_main+$1F,X"},
      {"LDA", "$002030,X", 0, 0, "$002030,X"},
      {"JSL", "$01201C", 3, 0x01201C, "$01201C"},
      {"LDA", "$E1C000", 0, 0, "$E1C000"},
  };
  for (const Case& c : cases) {
    host::Instruction line;
    line.address = 0x012000;
    line.mnemonic = c.mnemonic;
    line.operandText = c.operand;
    line.flow = c.flow;
    line.operand = c.target;
    bool substituted = false;
    EXPECT_EQ(debugger.symbolised(line, &substituted), c.shown) << c.mnemonic << " " << c.operand;
    EXPECT_EQ(substituted, std::string(c.shown) != c.operand) << c.operand;
  }
}

// A return address on the stack names the routine it returns into, and
// the loop's label inside it where that holds it; past every name's
// extent, and past a well-known name's own address, it is bare.
TEST(CpuDebuggerListing, ReturnAddressesNameTheirRoutine) {
  Emulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger(emulation, platform, list);
  debugger.symbols.importSymbols(
      "scope\tid=0,name=\"\",mod=0,size=64\n"
      "scope\tid=1,name=\"_main\",mod=0,type=scope,size=32,parent=0,sym=1\n"
      "sym\tid=0,name=\"L0005\",addrsize=absolute,size=3,scope=1,val=0x818,seg=0,type=lab\n"
      "sym\tid=1,name=\"_main\",addrsize=absolute,size=32,scope=0,val=0x810,seg=0,type=lab\n");
  struct Case {
    uint32_t target;
    bool wide;
    const char* note;
  };
  const Case cases[] = {
      {0x0823, false, "RTS \xE2\x86\x92 0823  _main+$13"},
      {0x0810, true, "RTL \xE2\x86\x92 0810  _main"},
      {0x0700, false, "RTS \xE2\x86\x92 0700"},  // before any routine
      {0xFDED, false, "RTS \xE2\x86\x92 FDED  COUT"},
      {0xFDEF, false, "RTS \xE2\x86\x92 FDEF"},
      {0x0811, false, "RTS \xE2\x86\x92 0811  _main+1"},
      {0x0819, false, "RTS \xE2\x86\x92 0819  L0005+1"},
      {0x081B, false, "RTS \xE2\x86\x92 081B  _main+$B"},  // past the loop's label
      {0x082F, false, "RTS \xE2\x86\x92 082F  _main+$1F"},
      {0x0830, false, "RTS \xE2\x86\x92 0830"},  // past _main's end
  };
  for (const Case& c : cases) {
    CpuDebugger::StackEntry entry;
    entry.target = c.target;
    entry.wideReturn = c.wide;
    entry.returnLow = true;
    EXPECT_EQ(debugger.returnNote(entry), c.note) << std::hex << c.target;
  }
}

TEST(CpuDebuggerListing, CycleTooltips) {
  struct Case {
    CycleTipFacts facts;
    const char* text;
  };
  auto facts = [](uint8_t min, uint8_t max, bool block) {
    CycleTipFacts f;
    f.cost = {min, max, block};
    return f;
  };
  CycleTipFacts atPc = facts(2, 4, false);
  atPc.asRegistersStand = true;
  CycleTipFacts moved = facts(7, 7, true);
  moved.asRegistersStand = true;
  moved.wide = true;
  CycleTipFacts heated = facts(1, 1, false);
  heated.heatData = true;
  heated.spent = 12345;
  heated.total = 50000;
  CycleTipFacts guessed = facts(3, 3, false);
  guessed.guessed = true;
  guessed.wide = true;
  CycleTipFacts cold = facts(3, 3, false);
  cold.heatData = true;
  cold.neverRun = true;
  const Case cases[] = {
      {facts(4, 4, false), "4 cycles"},
      {atPc, "2 to 4 cycles: a page crossed or a branch taken costs more, as the registers stand"},
      {moved, "7 cycles for every byte moved\nProcessor cycles: a Mega II access stretches one to the 1 MHz clock"},
      {heated, "1 cycle\n12,345 cycles spent here (24.69%)"},
      {cold, "3 cycles\n0 cycles spent here (0.00%)\nNot run since heat was switched on"},
      {guessed, "3 cycles\nThe processor's widths here are not known: this line is read with a guess, as are those its "
                "length placed\nProcessor cycles: a Mega II access stretches one to the 1 MHz clock"},
  };
  for (const Case& c : cases) EXPECT_EQ(cycleTip(c.facts), c.text);
  // The cell itself: a line read with guessed widths is marked.
  struct Cell {
    host::CycleCost cost;
    bool guessed;
    const char* text;
  };
  const Cell cells[] = {{{4, 4, false}, false, "4"},
                        {{2, 4, false}, false, "2-4"},
                        {{7, 7, true}, false, "7/b"},
                        {{3, 3, false}, true, "3?"},
                        {{2, 3, false}, true, "2-3?"}};
  for (const Cell& c : cells) EXPECT_EQ(cycleText(c.cost, c.guessed), c.text);
}

}  // namespace
}  // namespace k7m::native

#include "app/headless_ui.h"

namespace k7m::native {
namespace {

// A breakpoint hit while another window has the focus brings the debugger to
// the front with the keyboard; while the user types in another window it
// comes forward under that window, which keeps the keyboard.
TEST_F(CpuDebuggerTest, ABreakpointHitBringsTheWindowForward) {
  REQUIRE_IIE_ROM();
  for (const bool typing : {false, true}) {
    SCOPED_TRACE(typing ? "typing elsewhere" : "another window focused");
    load();
    HeadlessUi ui;
    bool open = true;
    char text[16] = "";
    bool focusField = typing;
    auto draw = [&] {
      ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
      ImGui::SetNextWindowSize(ImVec2(1000, 700), ImGuiCond_Always);
      debugger.draw(&open);
      ImGui::SetNextWindowPos(ImVec2(300, 300), ImGuiCond_Always);
      ImGui::Begin("Other");
      if (focusField) ImGui::SetKeyboardFocusHere();
      focusField = false;
      ImGui::InputText("##field", text, sizeof text);
      ImGui::End();
    };
    ui.frame(draw);
    ui.frame([&] {
      ImGui::SetWindowFocus("Other");
      draw();
    });
    ui.frame(draw);
    ui.frame(draw);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_STREQ(g.NavWindow->RootWindow->Name, "Other");
    ASSERT_EQ(ImGui::GetIO().WantTextInput, typing);

    Breakpoint stop;
    stop.start = stop.end = 0x0308;
    list.items.clear();
    list.add(stop);
    frame();
    ASSERT_TRUE(debugger.snap.paused);
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_STREQ(g.NavWindow->RootWindow->Name, typing ? "Other" : "CPU Debugger");
    std::vector<std::string> roots;
    for (const ImGuiWindow* w : g.Windows)
      if (w == w->RootWindow && w->Active) roots.push_back(w->Name);
    ASSERT_GE(roots.size(), 2u);
    if (typing) {
      EXPECT_EQ(roots.back(), "Other") << "the debugger covers the window typed in";
      EXPECT_EQ(roots[roots.size() - 2], "CPU Debugger") << "not forward";
    } else {
      EXPECT_EQ(roots.back(), "CPU Debugger") << "not in front";
    }
  }
}

}  // namespace
}  // namespace k7m::native
