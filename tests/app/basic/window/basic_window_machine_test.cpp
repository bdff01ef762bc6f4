// ctest-labels: real
// The BASIC window against a running II Plus and enhanced IIe: programs typed
// in the editor run in the machine, stop at breakpoints and rules, step, show
// their variables and come back out of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/basic/basic_lines.h"
#include "app/basic/window/basic_window.h"
#include "app/headless_ui.h"
#include "app/basic/window/basic_window_model.h"
#include "app/debugger/console_window.h"
#include "app/debugger/cpu_debugger.h"
#include "app/debugger/recording_navigator.h"
#include "core/machine_profile.h"
#include "app/platform/platform.h"
#include "app/screen/screen_renderer.h"
#include "core/condition_evaluator.h"
#include "core/machine/emulator.h"
#include "core/mmu.h"
#include "host/emulation.h"
#include "support/machine_reads.h"
#include "support/testdata.h"
#include "support/waiting.h"

namespace {

using k7m::MachineId;
using k7m::native::BasicWindow;
using k7m::native::CodeEditor;
using k7m::native::Emulation;
namespace basicwin = k7m::native::basicwin;

class BasicWindowMachine : public ::testing::TestWithParam<MachineId> {
 protected:
  void SetUp() override {
    if (!emulation.setMachine(GetParam())) GTEST_SKIP() << tessan::test::switchNoticeOf(emulation);
    emulation.setPowered(true);
    window = std::make_unique<BasicWindow>(emulation, platform);
    window->clock = [this] { return time; };
    window->settingsChanged = [] {};
    // No disk: the start-up waits for a drive, and Control-Reset enters BASIC.
    pump(1.0);
    emulation.withMachine([](k7m::host::MachineHost& host) { host.warmReset(); });
    ASSERT_TRUE(pumpUntil([this] { return window->snapshot.atPrompt; }, 3.0)) << screen();
  }

  // One chunk of machine time (1/60 s) followed by the window's frame.
  void chunk() {
    std::vector<float> audio(800 * 2);
    emulation.withMachine([&](k7m::host::MachineHost& host) { host.generateStereoAudioSamples(audio.data(), 800); });
    time += 1.0 / 60.0;
    window->update(true);
  }
  void pump(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 60); ++i) chunk();
  }
  template <typename Done>
  bool pumpUntil(Done done, double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 60); ++i) {
      chunk();
      if (done()) return true;
    }
    return false;
  }
  bool pausedAt(double seconds = 10.0) {
    return pumpUntil([this] { return window->snapshot.running && window->snapshot.paused; }, seconds);
  }
  // The machine run alone, the window making no frame, until it pauses.
  bool pausedWithNoFrame(double seconds = 30.0) {
    std::vector<float> audio(800 * 2);
    for (int i = 0; i < static_cast<int>(seconds * 60); ++i) {
      const bool paused = emulation.withMachine([&](k7m::host::MachineHost& host) {
        host.generateStereoAudioSamples(audio.data(), 800);
        return host.isPaused();
      });
      if (paused) return true;
    }
    return false;
  }
  bool backAtPrompt(double seconds = 10.0) {
    return pumpUntil([this] { return !window->snapshot.running && window->snapshot.atPrompt; }, seconds);
  }
  void type(const char* text) {
    emulation.withMachine([text](k7m::host::MachineHost& host) { host.pasteText(text); });
    pumpUntil([this] { return !emulation.withMachine([](k7m::host::MachineHost& h) { return h.pastePending(); }); },
              20.0);
    pump(0.3);
  }
  std::string screen() {
    return emulation.withMachine([](k7m::host::MachineHost& host) { return host.screenText(); });
  }
  // The text written into memory and run by the window, running.
  ::testing::AssertionResult runningText(const char* text) {
    window->editor.setText(text);
    if (!window->write()) return ::testing::AssertionFailure() << "not written: " << window->messageText;
    window->run();
    if (!pumpUntil([this] { return window->snapshot.running; }, 5.0))
      return ::testing::AssertionFailure() << "not running: " << window->messageText;
    return ::testing::AssertionSuccess();
  }
  // Runs f on the emulator under the machine lock.
  template <class F>
  auto onMachine(F&& f) {
    return emulation.withMachine([&](k7m::host::MachineHost& host) { return f(*host.emulator); });
  }
  // The lines of the BASIC breakpoints the machine checks, in its order.
  std::string armedLines() {
    return onMachine([](k7m::Emulator& m) {
      std::string lines;
      for (const auto& b : m.basicBreakpoints) lines += std::to_string(b.line) + " ";
      return lines;
    });
  }
  // The window's settings keep no renumbering for the next start.
  ::testing::AssertionResult keepsNoRenumbering() {
    std::string settings;
    window->writeSettings(settings);
    if (settings.find("Renumbered=") == std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << settings;
  }
  const k7m::BasicVariableInfo* variable(const std::string& name) {
    for (const auto& v : window->variables)
      if (v.name == name) return &v;
    return nullptr;
  }
  std::uint8_t peek(std::uint16_t address) {
    return emulation.withMachine([address](k7m::host::MachineHost& host) { return host.emulator->peekMemory(address); });
  }

  Emulation emulation;
  k7m::native::Platform platform;
  std::unique_ptr<BasicWindow> window;
  double time = 100.0;
};

TEST_P(BasicWindowMachine, TypedProgramRunsAndAnErrorMarksItsLine) {
  window->editor.setText("10 PRINT \"HELLO FROM TESSAN\"\n20 X = 1: Y = X / 0\n30 PRINT \"NOT HERE\"");
  window->run();  // memory is empty: the editor's program is written first
  ASSERT_TRUE(window->memoryText.has_value()) << window->messageText;
  ASSERT_TRUE(pumpUntil([this] { return window->snapshot.running; }, 5.0));
  ASSERT_TRUE(backAtPrompt());
  pump(0.2);
  const std::string text = screen();
  EXPECT_NE(text.find("HELLO FROM TESSAN"), std::string::npos) << text;
  EXPECT_EQ(text.find("NOT HERE"), std::string::npos) << text;
  ASSERT_TRUE(window->error.has_value());
  EXPECT_EQ(window->error->line, 20);
  EXPECT_EQ(window->error->statement, 1);
  EXPECT_EQ(window->error->message, "DIVISION BY ZERO");
  EXPECT_EQ(window->error->lineText, window->editor.lines[static_cast<std::size_t>(window->textLineFor(20))]);
  EXPECT_FALSE(window->snapshot.paused);
  EXPECT_FALSE(onMachine([](k7m::Emulator& m) { return m.basicErrorSeen; })) << "the window takes the error once";
}

// A key left on the prompt's line (Control-R typed to the machine shows
// nothing) would go in front of the RUN the window types, and Applesoft
// would report an error of that line instead of running the program: Run
// waits until the line is empty again. The variables stay listed meanwhile.
TEST_P(BasicWindowMachine, RunWaitsForAnEmptyPromptLine) {
  type("A = 5\r");
  window->editor.setText("10 PRINT \"MINE\"\n20 PRINT N +");
  emulation.withMachine([](k7m::host::MachineHost& host) { host.emulator->pasteKey(0x12); });
  time += 1.0;
  pump(0.2);
  EXPECT_FALSE(window->snapshot.atPrompt);
  ASSERT_NE(variable("A"), nullptr) << "the variables went with the typed key";
  window->run();
  EXPECT_EQ(window->messageText, "The machine must be at the ] prompt to run a program");
  pump(0.5);
  EXPECT_EQ(screen().find("?SYNTAX ERROR"), std::string::npos) << screen();

  emulation.withMachine([](k7m::host::MachineHost& host) { host.emulator->pasteKey(0x18); });  // Control-X
  pump(0.3);
  ASSERT_TRUE(window->snapshot.atPrompt) << screen();
  window->run();
  ASSERT_TRUE(pumpUntil([this] { return window->error.has_value(); }, 5.0)) << screen();
  EXPECT_EQ(window->error->line, 20);
  EXPECT_NE(screen().find("?SYNTAX ERROR IN 20"), std::string::npos) << screen();
}

TEST_P(BasicWindowMachine, BreakpointsRulesStepsAndVariables) {
  window->editor.setText(
      "10 A% = 5: B = 2.5: C$ = \"HI\"\n"
      "20 DIM D(3),E%(1,2): D(2) = 7: E%(1,2) = -3\n"
      "30 FOR I = 1 TO 3: A% = A% + 1: NEXT I\n"
      "40 POKE 768,42: PRINT A%\n"
      "50 END");
  ASSERT_TRUE(window->write()) << window->messageText;
  EXPECT_EQ(basicwin::syncState({false, window->memoryText, window->editor.text(), window->memoryHash,
                                 window->programHashNow}),
            basicwin::SyncState::InMemory);
  window->toggleBreakpoint(20, -1);
  window->toggleBreakpoint(30, 1);
  // A whole-line breakpoint whose condition does not hold never stops.
  window->toggleBreakpoint(10, -1);
  window->ruleTarget = 0;
  window->applyRuleResult("1==0");

  window->run();
  ASSERT_TRUE(pausedAt());
  EXPECT_EQ(window->statusText, "Breakpoint");
  EXPECT_EQ(window->shownLine, 20);
  EXPECT_TRUE(window->stoppedAtBreakpoint);
  EXPECT_EQ(window->breakpoints[0].hits, 0u);
  EXPECT_EQ(window->breakpoints[1].hits, 1u);
  EXPECT_EQ(window->hitIndex, 1);

  window->run();  // Continue
  ASSERT_TRUE(pausedAt());
  EXPECT_EQ(window->shownLine, 30);
  EXPECT_EQ(window->shownStatement, 1);
  EXPECT_EQ(window->breakpoints[2].hits, 1u);
  time += 1.0;
  pump(0.1);
  ASSERT_NE(variable("A%"), nullptr);
  EXPECT_EQ(variable("A%")->intValue, 5);
  ASSERT_NE(variable("B"), nullptr);
  EXPECT_DOUBLE_EQ(variable("B")->realValue, 2.5);
  ASSERT_NE(variable("C$"), nullptr);
  EXPECT_EQ(variable("C$")->stringValue, "HI");
  ASSERT_EQ(window->arrays.size(), 2u);
  EXPECT_EQ(window->arrays[0].name, "D");
  ASSERT_EQ(window->arrays[0].realValues.size(), 4u);
  EXPECT_DOUBLE_EQ(window->arrays[0].realValues[2], 7.0);
  EXPECT_EQ(window->arrays[1].elementCount, 6);
  EXPECT_EQ(window->arrays[1].intValues[1 + 2 * 2], -3) << "first subscript varies fastest";

  // Values written while paused reach the program.
  const std::uint16_t a = static_cast<std::uint16_t>(variable("A%")->address + 2);
  window->editValue(a, k7m::BasicVarType::Integer, "40000");
  EXPECT_EQ(peek(a + 1), 5) << "out of range: nothing written";
  window->editValue(a, k7m::BasicVarType::Integer, "-1");
  EXPECT_EQ(peek(a), 0xFF);
  EXPECT_EQ(peek(a + 1), 0xFF);
  EXPECT_FALSE(window->changedAt.contains("A%")) << "a first sighting is no change";
  const double editedAt = time;
  window->editValue(a, k7m::BasicVarType::Integer, "10");
  window->editValue(static_cast<std::uint16_t>(variable("C$")->address + 2), k7m::BasicVarType::String,
                    "\"HELLO{ctrl-g}\"");
  time += 1.0;
  pump(0.1);
  EXPECT_EQ(variable("C$")->stringValue, "HELLO\x07");
  ASSERT_TRUE(window->changedAt.contains("A%"));
  EXPECT_GT(window->changedAt["A%"], editedAt);

  window->step(false);
  ASSERT_TRUE(pausedAt());
  EXPECT_EQ(window->statusText, "Step");
  EXPECT_EQ(window->shownLine, 30);
  EXPECT_EQ(window->snapshot.statementIndex, 2);
  EXPECT_EQ(window->snapshot.statementCount, 3);
  EXPECT_FALSE(window->stoppedAtBreakpoint);

  window->step(true);
  ASSERT_TRUE(pausedAt());
  EXPECT_EQ(window->shownLine, 40) << "a line step runs the loop to its end";
  time += 1.0;
  pump(0.1);
  EXPECT_EQ(variable("A%")->intValue, 13);

  // A rule: stop wherever the condition becomes true.
  window->ruleTarget = -1;
  window->applyRuleResult("PEEK(768)==42");
  window->run();
  ASSERT_TRUE(pausedAt());
  EXPECT_EQ(window->statusText, "Rule");
  EXPECT_EQ(window->breakpoints[0].line, -1);
  EXPECT_EQ(window->breakpoints[0].hits, 1u);
  EXPECT_EQ(window->shownLine, 40);

  // The rule still holds: disabled, it no longer stops the program.
  window->breakpoints[0].enabled = false;
  window->applyBreakpoints();
  EXPECT_TRUE(onMachine([](k7m::Emulator& m) { return m.basicConditionRules.empty(); }));
  window->run();
  ASSERT_TRUE(backAtPrompt());
  EXPECT_FALSE(window->snapshot.paused);
  EXPECT_NE(screen().find("13"), std::string::npos);
}

// Where a statement's own breakpoint and its line's both stand, the hit is
// counted on the one whose condition made the machine stop: the statement's
// when both hold, the line's when only it does. A disabled entry is never
// the one.
TEST_P(BasicWindowMachine, AStopIsCountedOnTheEntryWhoseConditionHeld) {
  window->editor.setText("10 FOR I = 1 TO 4\n20 X = I : Y = I\n30 NEXT");
  ASSERT_TRUE(window->write()) << window->messageText;
  window->toggleBreakpoint(20, -1);
  window->toggleBreakpoint(20, 0);
  window->toggleBreakpoint(20, 1);
  ASSERT_EQ(window->breakpoints.size(), 3u);
  window->breakpoints[2].enabled = false;  // 20:1
  window->ruleTarget = 0;                  // the whole line: passes 2 and 4
  window->applyRuleResult("BV(73,0)==2 || BV(73,0)==4");
  window->ruleTarget = 1;                  // statement 0: pass 4
  window->applyRuleResult("BV(73,0)==4");
  window->run();
  struct Stop {
    int pass;
    int entry;
  };
  for (const Stop expected : {Stop{2, 0}, Stop{4, 1}}) {
    SCOPED_TRACE(expected.pass);
    ASSERT_TRUE(pausedAt());
    EXPECT_EQ(onMachine([](k7m::Emulator& m) { return k7m::ConditionEvaluator::evaluateNumeric("BV(73,0)", m); }),
              expected.pass);
    EXPECT_EQ(window->hitIndex, expected.entry);
    window->run();
  }
  ASSERT_TRUE(backAtPrompt());
  EXPECT_EQ(window->breakpoints[0].hits, 1u);
  EXPECT_EQ(window->breakpoints[1].hits, 1u);
  EXPECT_EQ(window->breakpoints[2].hits, 0u);
}

// A breakpoint stays on the statement of the program in memory while the
// editor renumbers or loses its line: the machine stops where it stopped,
// the editor marks the line that holds that statement (or none, and says
// so), and only a write aims it at the editor's numbering.
TEST_P(BasicWindowMachine, ABreakpointStaysOnTheStatementMemoryHolds) {
  window->editor.setText("10 FOR I = 1 TO 4\n15 Y = I * 2\n20 X = I\n30 NEXT I");
  ASSERT_TRUE(window->write()) << window->messageText;
  window->toggleBreakpoint(20, -1);
  window->run();
  const auto pass = [this] {
    return onMachine([](k7m::Emulator& m) { return k7m::ConditionEvaluator::evaluateNumeric("BV(73,0)", m); });
  };
  ASSERT_TRUE(pausedAt());
  ASSERT_EQ(window->snapshot.hitLine, 20);
  ASSERT_EQ(pass(), 1);

  // Renumbered during the run: the editor's 15, 20 and 30 become 20, 30 and 40.
  window->renumberNow();
  ASSERT_EQ(window->editor.text(), "10 FOR I = 1 TO 4\n20   Y = I * 2\n30   X = I\n40 NEXT I");
  ASSERT_EQ(window->breakpoints.size(), 1u);
  EXPECT_EQ(window->breakpoints[0].line, 30);
  EXPECT_EQ(window->entryLabel(window->breakpoints[0]), "Line 30 (20 in memory)");
  // One put on a renumbered line is on the statement memory holds there.
  window->toggleBreakpoint(20, -1);
  ASSERT_EQ(window->breakpoints.size(), 2u);
  EXPECT_EQ(window->entryLabel(window->breakpoints[0]), "Line 20 (15 in memory)");
  window->toggleBreakpoint(20, -1);
  ASSERT_EQ(window->breakpoints.size(), 1u);
  window->run();
  ASSERT_TRUE(pausedAt());
  EXPECT_EQ(window->snapshot.hitLine, 20) << "the machine stopped on another statement";
  EXPECT_EQ(pass(), 2);
  EXPECT_EQ(window->hitIndex, 0);
  EXPECT_EQ(window->breakpoints[0].hits, 2u);
  ASSERT_TRUE(window->shownLine);
  EXPECT_EQ(window->rowForMemoryLine(*window->shownLine), 2) << "the arrow is not on the editor's 30 X = I";
  EXPECT_EQ(window->rowForMemoryLine(30), 3);
  EXPECT_EQ(window->rowForMemoryLine(15), 1);

  // The editor's line of that statement deleted: the machine still stops on
  // it, and the window says the editor does not hold it.
  window->editor.setText("10 FOR I = 1 TO 4\n20   Y = I * 2\n40 NEXT I");
  window->run();
  ASSERT_TRUE(pausedAt());
  EXPECT_EQ(window->snapshot.hitLine, 20);
  EXPECT_EQ(pass(), 3);
  EXPECT_EQ(window->rowForMemoryLine(20), -1);
  EXPECT_NE(window->messageText.find("Stopped on line 20 of the program in memory, which the editor's text does not hold"),
            std::string::npos)
      << window->messageText;
  // Renumbered again, the breakpoint of the deleted line goes, and is
  // named: no statement of the new numbering is its own.
  window->renumberNow();
  EXPECT_TRUE(window->breakpoints.empty());
  EXPECT_EQ(window->rowForMemoryLine(30), 2) << "memory's 30 NEXT I is the editor's third line";
  EXPECT_NE(window->messageText.find("the breakpoint on line 30, which the editor no longer has, is removed"),
            std::string::npos)
      << window->messageText;
  window->run();
  ASSERT_TRUE(backAtPrompt()) << "the machine stopped on another statement";

  // Written again, a breakpoint is on the editor's line.
  ASSERT_TRUE(window->write()) << window->messageText;
  window->toggleBreakpoint(20, -1);
  EXPECT_EQ(window->entryLabel(window->breakpoints[0]), "Line 20");
  window->run();
  ASSERT_TRUE(pausedAt());
  EXPECT_EQ(window->snapshot.hitLine, 20);
  EXPECT_EQ(window->rowForMemoryLine(20), 1);
  window->stop();
  ASSERT_TRUE(backAtPrompt());
}

// The toolbar's state pill names the stop by the number the editor shows
// that statement under, and memory's where the two differ, as the
// breakpoints panel does; where the editor does not hold it, memory's alone.
TEST_P(BasicWindowMachine, TheStatePillNamesTheStopAsTheEditorShowsIt) {
  window->editor.setText("10 FOR I = 1 TO 4\n15 Y = I * 2\n20 X = I\n30 NEXT I");
  ASSERT_TRUE(window->write()) << window->messageText;
  window->toggleBreakpoint(20, -1);
  window->run();
  ASSERT_TRUE(pausedAt());
  EXPECT_EQ(window->stateText(), "Breakpoint at 20");
  window->renumberNow();
  EXPECT_EQ(window->stateText(), "Breakpoint at 30 (20 in memory)");
  window->step(false);
  ASSERT_TRUE(pausedAt());
  ASSERT_EQ(window->shownLine, 30);
  EXPECT_EQ(window->stateText(), "Step at 40 (30 in memory)");
  window->run();
  ASSERT_TRUE(pausedAt());
  window->editor.setText("10 FOR I = 1 TO 4\n20   Y = I * 2\n40 NEXT I");
  EXPECT_EQ(window->stateText(), "Breakpoint at 20 in memory") << "the editor's 20 is memory's 15";
  window->stop();
  ASSERT_TRUE(backAtPrompt());
  EXPECT_EQ(window->stateText(), "Idle");
}

// The pill says "Paused" only for a program the machine holds: the machine
// paused at the prompt (the debugger's Pause) runs no program, and a Pause
// asked of the window that the debugger's Pause overtook names the stop as
// a pause, not as the request still on its way.
TEST_P(BasicWindowMachine, TheStatePillSaysPausedOnlyForAProgramHeldStill) {
  const auto hold = [this](bool paused) {
    emulation.withMachine([paused](k7m::host::MachineHost& host) { host.setPaused(paused); });
    chunk();
  };
  hold(true);
  EXPECT_EQ(window->stateText(), "Idle");
  hold(false);
  ASSERT_TRUE(runningText("10 GOTO 10"));
  pump(0.2);
  EXPECT_EQ(window->stateText(), "Running");
  window->pause();
  hold(true);
  EXPECT_EQ(window->stateText(), "Paused at 10");
  hold(false);
  ASSERT_TRUE(pausedAt());
  EXPECT_EQ(window->stateText(), "Paused at 10");
  window->stop();
  ASSERT_TRUE(backAtPrompt());
  EXPECT_EQ(window->stateText(), "Idle");
}

// A program that never waits for a key, edited while it runs: renumbered
// with its lines moving down and then up, a line typed under a number memory
// gives another statement, a line deleted and typed again, a condition
// changed. Each breakpoint stays on the statement of the program in memory
// it was put on; one on a line memory does not hold is checked nowhere and
// says so, rather than stopping on memory's line of that number.
TEST_P(BasicWindowMachine, ARunningProgramsBreakpointsStayOnItsStatementsWhateverTheEditorDoes) {
  ASSERT_TRUE(runningText("10 I = I + 1\n100 Y = I * 2\n200 X = I\n300 GOTO 10"));
  pump(0.2);
  const auto value = [this](const char* expression) {
    return onMachine([expression](k7m::Emulator& m) { return k7m::ConditionEvaluator::evaluateNumeric(expression, m); });
  };
  const auto label = [this](int line) {
    for (const BasicWindow::Breakpoint& b : window->breakpoints)
      if (b.line == line) return window->entryLabel(b);
    return std::string("none");
  };
  // Stopped on memory's 200 X = I: X is still the pass before's.
  const auto stoppedOnX = [&](int shown) {
    ASSERT_TRUE(pausedAt());
    EXPECT_EQ(window->snapshot.hitLine, 200) << "stopped on another statement";
    EXPECT_EQ(value("BV(88,0)"), value("BV(73,0)") - 1);
    ASSERT_TRUE(window->shownLine);
    EXPECT_EQ(window->rowForMemoryLine(*window->shownLine), window->textLineFor(shown));
    EXPECT_EQ(window->stateText(), "Breakpoint at " + std::to_string(shown) + " (200 in memory)");
  };

  // A line of the editor's own, then the lines moving down.
  window->editor.setText(window->editor.text() + "\n150 PRINT I;");
  window->toggleBreakpoint(150, -1);
  window->renumberNow();
  ASSERT_EQ(window->editor.text(), "10 I = I + 1\n20 Y = I * 2\n30 PRINT I;\n40 X = I\n50 GOTO 10");
  EXPECT_EQ(label(30), "Line 30 (not in memory)");
  window->toggleBreakpoint(30, -1);
  window->toggleBreakpoint(30, -1);
  EXPECT_EQ(label(30), "Line 30 (not in memory)") << "put there again";
  window->toggleBreakpoint(40, -1);
  EXPECT_EQ(label(40), "Line 40 (200 in memory)");
  stoppedOnX(40);

  // A new line under memory's number of 20 Y = I * 2.
  window->editor.setText(window->editor.text() + "\n100 PRINT I");
  window->toggleBreakpoint(100, -1);
  EXPECT_EQ(label(100), "Line 100 (not in memory)");
  window->toggleBreakpoint(40, -1);
  EXPECT_EQ(onMachine([](k7m::Emulator& m) { return m.basicBreakpoints.size(); }), 0u)
      << "the machine checks a line memory does not hold";
  window->run();
  pump(0.5);
  EXPECT_FALSE(window->snapshot.paused) << "stopped on line " << window->snapshot.hitLine << " of memory";

  // 40 X = I deleted and typed again; its breakpoint armed with a condition
  // that never holds, then one that does, while the program runs.
  const std::string whole = window->editor.text();
  window->editor.setText("10 I = I + 1\n20 Y = I * 2\n30 PRINT I;\n50 GOTO 10\n100 PRINT I");
  pump(0.1);
  window->editor.setText(whole);
  window->toggleBreakpoint(40, -1);
  window->ruleTarget = 1;
  ASSERT_EQ(window->breakpoints[1].line, 40);
  window->applyRuleResult("BV(73,0)<0");
  pump(0.3);
  EXPECT_FALSE(window->snapshot.paused);
  window->ruleTarget = 1;
  window->applyRuleResult("BV(88,0)>0");
  stoppedOnX(40);
  EXPECT_EQ(window->hitIndex, 1);
  EXPECT_EQ(window->breakpoints[1].hits, 1u);

  // A line put first: the others move up.
  window->editor.setText("5 PRINT\n" + window->editor.text());
  window->renumberNow();
  ASSERT_EQ(window->textLineFor(50), 4);
  EXPECT_EQ(label(50), "Line 50 (200 in memory)");
  EXPECT_EQ(label(40), "Line 40 (not in memory)");
  EXPECT_EQ(label(70), "Line 70 (not in memory)");
  window->toggleBreakpoint(10, -1);
  EXPECT_EQ(label(10), "Line 10 (not in memory)") << "memory's 10 is the editor's 20";
  window->run();
  stoppedOnX(50);
  EXPECT_EQ(window->breakpoints[2].hits, 2u);

  // Written, the breakpoints are the editor's lines.
  window->stop();
  ASSERT_TRUE(backAtPrompt());
  ASSERT_TRUE(window->write()) << window->messageText;
  EXPECT_EQ(label(10), "Line 10");
  EXPECT_EQ(label(50), "Line 50");
}

// A session ended at a moment chosen at random while a renumbered program
// runs, stopping now and then at a breakpoint on a statement memory holds
// under another number: started again on what it left (the machine's state
// and the settings), the window goes on stopping on that statement and
// marks the editor's line of it. A machine that holds another program
// takes the breakpoints as the editor's lines.
TEST_P(BasicWindowMachine, ASessionEndedAfterARenumberingStopsOnTheSameStatementWhenResumed) {
  ASSERT_TRUE(runningText("10 I = I + 1\n100 Y = I * 2\n200 X = I\n300 GOTO 10"));
  window->renumberNow();
  ASSERT_EQ(window->editor.text(), "10 I = I + 1\n20 Y = I * 2\n30 X = I\n40 GOTO 10");
  window->toggleBreakpoint(30, -1);
  window->ruleTarget = 0;
  window->applyRuleResult("BV(73,0)/64*64==BV(73,0)");
  // Beside it, one on a line memory holds under its own number, disabled,
  // and one on a line of the editor's own.
  window->editor.setText(window->editor.text() + "\n50 PRINT");
  window->toggleBreakpoint(10, -1);
  window->breakpoints[0].enabled = false;
  window->toggleBreakpoint(50, -1);
  ASSERT_EQ(window->entryLabel(window->breakpoints[2]), "Line 50 (not in memory)");
  std::mt19937 random(0x5E55);
  for (int round = 0; round < 4; ++round) {
    const int chunks = std::uniform_int_distribution<int>(1, 60)(random);
    SCOPED_TRACE(testing::Message() << "ended after " << chunks << " more chunks");
    for (int i = 0; i < chunks; ++i) {
      if (window->snapshot.paused) window->run();
      chunk();
    }
    const std::vector<std::uint8_t> state = tessan::test::stateOf(emulation);
    std::string settings;
    window->writeSettings(settings);

    for (const bool sameProgram : {true, false}) {
      SCOPED_TRACE(sameProgram ? "the same program" : "another program");
      Emulation resumed;
      ASSERT_TRUE(resumed.setMachine(GetParam()));
      resumed.setPowered(true);
      if (sameProgram) {
        ASSERT_TRUE(tessan::test::loadState(resumed, state));
      }
      BasicWindow opened(resumed, platform);
      opened.clock = [this] { return time; };
      opened.settingsChanged = [] {};
      for (std::size_t at = 0; at < settings.size();) {
        const std::size_t end = settings.find('\n', at);
        opened.readSetting(settings.substr(at, end - at).c_str());
        at = end + 1;
      }
      // Settings written before a machine was there to check them against
      // keep what was read.
      std::string unchecked;
      opened.writeSettings(unchecked);
      EXPECT_EQ(unchecked, settings);
      std::vector<float> audio(800 * 2);
      const auto frame = [&] {
        resumed.withMachine([&](k7m::host::MachineHost& host) { host.generateStereoAudioSamples(audio.data(), 800); });
        time += 1.0 / 60.0;
        opened.update(true);
      };
      frame();
      ASSERT_EQ(opened.breakpoints.size(), 3u);
      const auto labels = [&opened] {
        std::string all;
        for (const BasicWindow::Breakpoint& b : opened.breakpoints) all += opened.entryLabel(b) + "; ";
        return all;
      };
      if (!sameProgram) {
        // The editor's lines, none of which a machine holding no program has.
        EXPECT_EQ(labels(), "Line 10 (not in memory); Line 30 (not in memory); Line 50 (not in memory); ");
        continue;
      }
      EXPECT_EQ(labels(), "Line 10; Line 30 (200 in memory); Line 50 (not in memory); ");
      if (opened.snapshot.paused) opened.run();
      for (int i = 0; i < 600 && !(opened.snapshot.running && opened.snapshot.paused); ++i) frame();
      ASSERT_TRUE(opened.snapshot.paused) << "never stopped";
      EXPECT_EQ(opened.snapshot.hitLine, 200) << "stopped on another statement";
      const auto value = [&resumed](const char* expression) {
        return resumed.withMachine([expression](k7m::host::MachineHost& host) {
          return k7m::ConditionEvaluator::evaluateNumeric(expression, *host.emulator);
        });
      };
      EXPECT_EQ(value("BV(88,0)"), value("BV(73,0)") - 1);
      ASSERT_TRUE(opened.shownLine);
      EXPECT_EQ(opened.rowForMemoryLine(*opened.shownLine), 2) << "the arrow is not on the editor's 30 X = I";
      EXPECT_EQ(opened.stateText(), "Breakpoint at 30 (200 in memory)");
      EXPECT_EQ(opened.breakpoints[1].hits, opened.snapshot.paused && opened.hitIndex == 1 ? 1u : 0u);
      // Renumbered again in the resumed session, a line put first.
      opened.editor.setText("5 REM\n" + opened.editor.text());
      opened.renumberNow();
      EXPECT_EQ(labels(), "Line 20 (10 in memory); Line 40 (200 in memory); Line 60 (not in memory); ");
      EXPECT_EQ(opened.rowForMemoryLine(200), opened.textLineFor(40));
      EXPECT_EQ(opened.stateText(), "Breakpoint at 40 (200 in memory)");
    }
  }
}

// The editor's whole text replaced (a file opened, or New and a program
// typed) while a renumbered program runs: the renumbering was the replaced
// text's. A breakpoint put on the new text is its own line, never the
// statement of memory the old numbering gave that number; one put before
// goes with the replaced text, as the new one holds none of its statement.
TEST_P(BasicWindowMachine, ATextInTheEditorsPlaceTakesNothingOfTheRenumberingItReplaced) {
  const char* other = "10 PRINT\n20 X = 5\n30 Y = 7\n40 END";
  const std::vector<std::pair<const char*, std::function<void()>>> replacements = {
      {"Open", [&] { window->openText("other.bas", std::string(other) + "\n"); }},
      {"New", [&] {
         window->newProgram();
         window->editor.setText(other);
       }},
  };
  for (const auto& [name, replace] : replacements) {
    SCOPED_TRACE(name);
    window->breakpoints.clear();
    ASSERT_TRUE(runningText("10 I = I + 1\n100 Y = I * 2\n200 X = I\n300 GOTO 10"));
    window->renumberNow();
    window->toggleBreakpoint(30, -1);
    ASSERT_EQ(window->entryLabel(window->breakpoints[0]), "Line 30 (200 in memory)");

    replace();
    ASSERT_EQ(window->editor.text(), other);
    window->toggleBreakpoint(20, -1);
    ASSERT_EQ(window->breakpoints.size(), 1u);
    EXPECT_EQ(window->entryLabel(window->breakpoints[0]), "Line 20 (not in memory)")
        << "aimed by the replaced text's numbering";
    EXPECT_EQ(armedLines(), "");
    EXPECT_TRUE(keepsNoRenumbering());

    pump(0.5);
    EXPECT_FALSE(window->snapshot.paused) << "stopped on line " << window->snapshot.hitLine << " of memory";
    window->stop();
    ASSERT_TRUE(backAtPrompt());
  }
}

// Another machine built in its place holds none of the program the
// renumbering was made against: the breakpoints are the editor's lines.
TEST_P(BasicWindowMachine, AMachineBuiltAnewTakesTheBreakpointsAsTheEditorsLines) {
  window->editor.setText("10 I = I + 1\n100 Y = I * 2\n200 X = I\n300 GOTO 10");
  ASSERT_TRUE(window->write()) << window->messageText;
  window->renumberNow();
  window->toggleBreakpoint(30, -1);
  ASSERT_EQ(window->entryLabel(window->breakpoints[0]), "Line 30 (200 in memory)");
  // After it, one on a line of the editor's own, which no machine holds.
  window->editor.setText(window->editor.text() + "\n50 PRINT");
  window->toggleBreakpoint(50, -1);
  ASSERT_EQ(window->entryLabel(window->breakpoints[1]), "Line 50 (not in memory)");

  const MachineId other = GetParam() == MachineId::AppleIIe ? MachineId::AppleIIPlus : MachineId::AppleIIe;
  if (!emulation.setMachine(other)) GTEST_SKIP() << tessan::test::switchNoticeOf(emulation);
  int marked = 0;
  window->settingsChanged = [&marked] { ++marked; };
  emulation.setPowered(true);
  // Its first frame, before the window's look at memory falls due, arms
  // none of the old program's numbers.
  window->lastHashTime = time;
  chunk();
  EXPECT_EQ(onMachine([](k7m::Emulator& m) { return m.basicBreakpoints.size(); }), 0u);
  pump(1.0);
  emulation.withMachine([](k7m::host::MachineHost& host) { host.warmReset(); });
  ASSERT_TRUE(pumpUntil([this] { return window->snapshot.atPrompt; }, 3.0)) << screen();
  // The editor's lines, which a machine holding no program does not have.
  EXPECT_EQ(window->entryLabel(window->breakpoints[0]), "Line 30 (not in memory)");
  EXPECT_EQ(marked, 1) << "the settings keep the renumbering";
  window->toggleBreakpoint(20, -1);
  EXPECT_EQ(window->entryLabel(window->breakpoints[0]), "Line 20 (not in memory)");
  EXPECT_EQ(armedLines(), "");
  EXPECT_TRUE(keepsNoRenumbering());
  // Built anew again, with nothing renumbered: nothing to drop.
  marked = 0;
  ASSERT_TRUE(emulation.setMachine(GetParam()));
  pump(0.1);
  EXPECT_EQ(marked, 0);
  window->settingsChanged = [] {};
}

// Written again, a breakpoint put on a line memory did not hold is checked,
// though no other breakpoint changed its aim.
TEST_P(BasicWindowMachine, WrittenAgainABreakpointOnALineMemoryDidNotHoldIsChecked) {
  window->editor.setText("10 I = 1\n20 END");
  ASSERT_TRUE(window->write()) << window->messageText;
  window->editor.setText("10 I = 1\n15 PRINT I\n20 END");
  window->renumberNow();
  window->toggleBreakpoint(20, -1);
  ASSERT_EQ(window->entryLabel(window->breakpoints[0]), "Line 20 (not in memory)");
  ASSERT_TRUE(window->write()) << window->messageText;
  EXPECT_EQ(window->entryLabel(window->breakpoints[0]), "Line 20");
  EXPECT_EQ(onMachine([](k7m::Emulator& m) { return m.basicBreakpoints.size(); }), 1u);
  window->run();
  ASSERT_TRUE(pausedAt());
  EXPECT_EQ(window->snapshot.hitLine, 20);
  window->stop();
  ASSERT_TRUE(backAtPrompt());
}

// A disabled entry on the very statement where its line's entry stops the
// program is not the one: each stop is counted on the line's.
TEST_P(BasicWindowMachine, ADisabledStatementEntryIsNotCountedForItsLinesStop) {
  window->editor.setText("10 FOR I = 1 TO 2\n20 X = I : Y = I\n30 NEXT");
  ASSERT_TRUE(window->write()) << window->messageText;
  window->toggleBreakpoint(20, -1);
  window->toggleBreakpoint(20, 0);
  ASSERT_EQ(window->breakpoints.size(), 2u);
  ASSERT_EQ(window->breakpoints[1].statement, 0);
  window->breakpoints[1].enabled = false;
  window->run();
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_TRUE(pausedAt());
    EXPECT_EQ(window->hitIndex, 0);
    window->run();
  }
  ASSERT_TRUE(backAtPrompt());
  EXPECT_EQ(window->breakpoints[0].hits, 2u);
  EXPECT_EQ(window->breakpoints[1].hits, 0u);
}

TEST_P(BasicWindowMachine, PausingAtABreakpointLineReadsPaused) {
  window->editor.setText("10 FOR I = 1 TO 30000\n20 NEXT I");
  ASSERT_TRUE(window->write());
  window->toggleBreakpoint(20, -1);
  window->breakpoints[0].enabled = false;
  window->applyBreakpoints();
  window->startRun();
  ASSERT_TRUE(pumpUntil([this] { return window->snapshot.running; }, 5.0));
  pump(0.2);
  window->breakpoints[0].enabled = true;
  window->pause();
  EXPECT_EQ(window->statusText, "Pausing");
  ASSERT_TRUE(pausedAt());
  EXPECT_EQ(window->statusText, "Paused") << "a request wins over an entry at the same place";
  EXPECT_FALSE(window->stoppedAtBreakpoint);
  window->stop();
  ASSERT_TRUE(backAtPrompt());
  EXPECT_FALSE(window->snapshot.paused);
}

// A state saved at a BASIC breakpoint comes back at that stop, over whatever
// the machine was doing: the BASIC window marks its line and the debugger
// and the console tell it as BASIC's, and no one counts another hit, as the
// machine ran nothing. A hit after it counts again.
TEST_P(BasicWindowMachine, AStateSavedAtABasicBreakpointIsToldAgainWithoutAnotherHit) {
  k7m::native::Breakpoints list;
  k7m::native::CpuDebugger debugger{emulation, platform, list};
  RecordingNavigator navigator;
  k7m::native::ConsoleWindow console{emulation, debugger, list, navigator};
  const k7m::MachineProfile& profile = k7m::machineProfileFor(GetParam(), k7m::VideoStandard::NTSC);
  debugger.setMachine(profile);
  console.setMachine(profile);
  const auto frames = [&](int count) {
    for (int i = 0; i < count; ++i) {
      chunk();
      debugger.update();
      console.update();
    }
  };
  const auto lastStop = [&] {
    for (auto line = console.lines.rbegin(); line != console.lines.rend(); ++line)
      if (line->text.rfind("Stopped: ", 0) == 0) return line->text;
    return std::string();
  };
  window->editor.setText("10 POKE 768,0\n20 A = 2\n30 POKE 768,3\n40 END");
  ASSERT_TRUE(window->write()) << window->messageText;
  window->toggleBreakpoint(20, -1);
  window->toggleBreakpoint(30, -1);
  window->run();
  ASSERT_TRUE(pausedAt());
  frames(3);
  ASSERT_EQ(window->shownLine, 20);
  ASSERT_EQ(lastStop(), "Stopped: Applesoft BASIC at line 20");
  const std::vector<std::uint8_t> state = tessan::test::stateOf(emulation);

  struct Case {
    const char* over;
    std::function<void()> before;
  };
  const Case cases[] = {
      {"a stop at another line",
       [&] {
         window->run();
         ASSERT_TRUE(pausedAt());
         frames(3);
         ASSERT_EQ(window->shownLine, 30);
       }},
      {"its own stop", [] {}},
      {"a machine back at the prompt",
       [&] {
         window->stop();
         ASSERT_TRUE(backAtPrompt());
         frames(3);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.over);
    c.before();
    console.lines.clear();
    ASSERT_TRUE(tessan::test::loadState(emulation, state));
    frames(3);
    EXPECT_TRUE(window->snapshot.paused);
    EXPECT_EQ(window->shownLine, 20);
    EXPECT_EQ(window->statusText, "Breakpoint");
    EXPECT_TRUE(window->stoppedAtBreakpoint);
    EXPECT_EQ(window->hitIndex, 0);
    EXPECT_EQ(window->breakpoints[0].hits, 1u);
    EXPECT_EQ(window->breakpoints[1].hits, 1u);
    EXPECT_EQ(debugger.status, "Applesoft BASIC at line 20");
    EXPECT_EQ(lastStop(), "Stopped: Applesoft BASIC at line 20");
  }

  window->run();
  ASSERT_TRUE(pausedAt());
  frames(3);
  EXPECT_EQ(window->shownLine, 30);
  EXPECT_EQ(window->breakpoints[1].hits, 2u);
  EXPECT_EQ(lastStop(), "Stopped: Applesoft BASIC at line 30");

  // A rule's stop comes back as the rule's.
  window->stop();
  ASSERT_TRUE(backAtPrompt());
  for (auto& entry : window->breakpoints) entry.enabled = false;
  window->applyBreakpoints();
  window->ruleTarget = -1;
  window->applyRuleResult("PEEK(768)==3");
  window->run();
  ASSERT_TRUE(pausedAt());
  frames(3);
  ASSERT_EQ(window->statusText, "Rule");
  const std::optional<int> ruleLine = window->shownLine;
  const std::vector<std::uint8_t> atRule = tessan::test::stateOf(emulation);
  window->stop();
  ASSERT_TRUE(backAtPrompt());
  ASSERT_TRUE(tessan::test::loadState(emulation, atRule));
  frames(3);
  EXPECT_EQ(window->statusText, "Rule");
  EXPECT_EQ(window->shownLine, ruleLine);
  EXPECT_EQ(window->breakpoints[0].hits, 1u);
}

// A window opened anew on a machine that already holds the editor's program
// (resumed as it was left) finds it in memory; another program is not.
TEST_P(BasicWindowMachine, TheProgramAResumedMachineHoldsIsInMemory) {
  window->editor.setText("10 PRINT 1\n20 GOTO 10");
  ASSERT_TRUE(window->write());
  struct Case {
    std::vector<std::string> saved;  // the editor's lines, as the settings keep them
    basicwin::SyncState state;
  };
  for (const Case& c : {Case{{"10  PRINT 1", "20 GOTO   10"}, basicwin::SyncState::InMemory},
                        Case{{"10 PRINT 2", "20 GOTO 10"}, basicwin::SyncState::NotInMemory}}) {
    SCOPED_TRACE(c.saved[0]);
    BasicWindow resumed(emulation, platform);
    resumed.clock = [this] { return time; };
    resumed.settingsChanged = [] {};
    for (const std::string& line : c.saved) resumed.readSetting(("Text=" + line).c_str());
    std::vector<float> audio(800 * 2);
    for (int i = 0; i < 60; ++i) {
      emulation.withMachine([&](k7m::host::MachineHost& host) { host.generateStereoAudioSamples(audio.data(), 800); });
      time += 1.0 / 60.0;
      resumed.update(true);
    }
    EXPECT_EQ(basicwin::syncState({false, resumed.memoryText, resumed.editor.text(), resumed.memoryHash,
                                   resumed.programHashNow}),
              c.state);
  }
}

// A program stopped at a breakpoint, its session ended there and resumed, or
// its state loaded into a machine whose list is then armed anew, or a
// breakpoint toggled at the stop: the first Continue goes on from the
// statement it stands at to the next breakpoint, rather than stopping there
// again.
TEST_P(BasicWindowMachine, TheFirstContinueGoesOnFromTheStopWhereverItWasArmedAgain) {
  window->editor.setText("10 A = 1 : B = 2\n20 C = 3\n30 D = 4\n40 END");
  ASSERT_TRUE(window->write()) << window->messageText;
  window->toggleBreakpoint(10, 1);
  window->toggleBreakpoint(30, -1);
  window->run();
  ASSERT_TRUE(pausedAt());
  ASSERT_EQ(window->shownLine, 10);
  ASSERT_EQ(window->snapshot.statementIndex, 1);
  const std::vector<std::uint8_t> state = tessan::test::stateOf(emulation);
  std::string settings;
  window->writeSettings(settings);

  // The window of a program started anew on the settings it left.
  const auto windowFor = [&](Emulation& on) {
    auto made = std::make_unique<BasicWindow>(on, platform);
    made->clock = [this] { return time; };
    made->settingsChanged = [] {};
    for (std::size_t at = 0; at < settings.size();) {
      const std::size_t end = settings.find('\n', at);
      made->readSetting(settings.substr(at, end - at).c_str());
      at = end + 1;
    }
    return made;
  };
  struct Case {
    const char* name;
    bool fresh;                       // a program started anew, its machine built for it
    std::function<void()> beforeLoad;  // on the test's own emulation
    std::function<void(BasicWindow&)> atStop;
  };
  const Case cases[] = {
      {"the session resumed", true, [] {}, [](BasicWindow&) {}},
      {"a state loaded over a machine built anew", false,
       [&] {
         ASSERT_TRUE(emulation.setMachine(GetParam()));
         emulation.setPowered(true);
       },
       [](BasicWindow&) {}},
      {"a breakpoint toggled at the stop", false, [] {}, [](BasicWindow& at) { at.toggleBreakpoint(40, -1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Emulation fresh;
    Emulation& on = c.fresh ? fresh : emulation;
    if (c.fresh) {
      ASSERT_TRUE(fresh.setMachine(GetParam()));
      fresh.setPowered(true);
    }
    c.beforeLoad();
    std::unique_ptr<BasicWindow> resumed = windowFor(on);
    ASSERT_TRUE(tessan::test::loadState(on, state));
    std::vector<float> audio(800 * 2);
    const auto frame = [&] {
      on.withMachine([&](k7m::host::MachineHost& host) { host.generateStereoAudioSamples(audio.data(), 800); });
      time += 1.0 / 60.0;
      resumed->update(true);
    };
    for (int i = 0; i < 3; ++i) frame();
    c.atStop(*resumed);
    ASSERT_TRUE(resumed->snapshot.paused);
    EXPECT_EQ(resumed->shownLine, 10);
    resumed->run();  // Continue
    for (int i = 0; i < 120; ++i) {
      frame();
      if (resumed->snapshot.paused && resumed->snapshot.running) break;
    }
    ASSERT_TRUE(resumed->snapshot.paused);
    EXPECT_EQ(resumed->shownLine, 30) << "stopped again where it stood";
    resumed->stop();
    for (int i = 0; i < 120 && resumed->snapshot.running; ++i) frame();
  }
}

// A session ended at a random moment of a program that never stops, and
// resumed: the window opened on the settings it left finds the editor's
// program in the machine it resumes, running as it is.
TEST_P(BasicWindowMachine, TheProgramAResumedMachineRunsIsInMemory) {
  window->editor.setText("10 FOR I = 1 TO 20\n20 PRINT I;\n30 NEXT\n40 GOTO 10");
  window->run();
  ASSERT_TRUE(window->memoryText.has_value()) << window->messageText;
  ASSERT_TRUE(pumpUntil([this] { return window->snapshot.running; }, 5.0));
  std::mt19937 random(0x7E55A);
  for (int round = 0; round < 4; ++round) {
    const int chunks = std::uniform_int_distribution<int>(1, 90)(random);
    SCOPED_TRACE(testing::Message() << "ended after " << chunks << " more chunks");
    pump(chunks / 60.0 + 0.001);
    const std::vector<std::uint8_t> state = tessan::test::stateOf(emulation);
    std::string settings;
    window->writeSettings(settings);

    Emulation resumed;
    ASSERT_TRUE(resumed.setMachine(GetParam()));
    resumed.setPowered(true);
    ASSERT_TRUE(tessan::test::loadState(resumed, state));
    BasicWindow opened(resumed, platform);
    opened.clock = [this] { return time; };
    opened.settingsChanged = [] {};
    for (std::size_t at = 0; at < settings.size();) {
      const std::size_t end = settings.find('\n', at);
      opened.readSetting(settings.substr(at, end - at).c_str());
      at = end + 1;
    }
    std::vector<float> audio(800 * 2);
    for (int i = 0; i < 60; ++i) {
      resumed.withMachine([&](k7m::host::MachineHost& host) { host.generateStereoAudioSamples(audio.data(), 800); });
      time += 1.0 / 60.0;
      opened.update(true);
    }
    EXPECT_TRUE(opened.snapshot.running && !opened.snapshot.paused) << "the program runs on";
    EXPECT_EQ(basicwin::syncState({false, opened.memoryText, opened.editor.text(), opened.memoryHash,
                                   opened.programHashNow}),
              basicwin::SyncState::InMemory);
  }
}

// The line Return numbers after the last one, left empty, is no line of
// the program: Run and Write leave it out without a word against it, and the
// editor keeps the program as written; a bare number typed by hand is still
// named as not written.
TEST_P(BasicWindowMachine, AnEmptyAutomaticLineIsNoLineOfTheProgram) {
  struct Case {
    const char* name;
    CodeEditor::Position caret;  // where Return is pressed
    std::function<bool()> command;
    const char* said;
  };
  const auto run = [this] {
    window->run();
    return backAtPrompt();
  };
  const Case cases[] = {
      {"Run after the last line", {1, 8}, run, "Wrote 2 lines into memory"},
      {"Write after the first line", {0, 10}, [this] { return window->write(); }, "Wrote 2 lines into memory"},
      // Memory holds the program written last: Run runs it, writing nothing.
      {"Run of the program memory holds", {1, 6}, run, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window->editor.setText("10 PRINT 7\n20 END");
    window->editor.setCaret(c.caret, false);
    ASSERT_TRUE(window->onKey(ImGuiKey_Enter, false));
    ASSERT_EQ(window->editor.lines.size(), 3u);
    window->message("", false);
    ASSERT_TRUE(c.command());
    EXPECT_EQ(window->messageText, c.said);
    EXPECT_FALSE(window->messageIsError);
    EXPECT_EQ(window->editor.text(), "10 PRINT 7\n20 END");
    EXPECT_EQ(window->memoryText, std::optional<std::string>("10 PRINT 7\n20 END"));
  }
  // Text typed after the automatic number makes it a line of the program.
  window->editor.setText("10 PRINT 7");
  window->editor.setCaret({0, 10}, false);
  ASSERT_TRUE(window->onKey(ImGuiKey_Enter, false));
  window->editor.insert("END");
  window->onTyped("END");
  ASSERT_TRUE(window->write());
  EXPECT_EQ(window->messageText, "Wrote 2 lines into memory");
  EXPECT_EQ(window->editor.text(), "10 PRINT 7\n20 END");
  window->newProgram();
  window->editor.setText("10 PRINT 7\n20");
  window->editor.setCaret({1, 2}, false);
  ASSERT_TRUE(window->write());
  EXPECT_TRUE(window->messageIsError) << window->messageText;
}

// The number Return put on an empty editor's first line is forgotten once
// Read replaces the text: a line of the program read there that starts with
// the same number, typed on, keeps its number.
TEST_P(BasicWindowMachine, ReadForgetsTheAutomaticNumber) {
  window->editor.setText("10 1");
  ASSERT_TRUE(window->write()) << window->messageText;
  window->editor.setText("");
  window->editor.setCaret({0, 0}, false);
  ASSERT_TRUE(window->onKey(ImGuiKey_Enter, false));
  ASSERT_EQ(window->editor.caret.line, window->autoNumberedLine);
  ASSERT_TRUE(window->read()) << window->messageText;
  ASSERT_EQ(window->editor.lines[0], "10 1");
  window->afterEditorDraw(false);
  window->editor.setCaret({0, 4}, false);
  window->editor.insert("5");
  window->onTyped("5");
  EXPECT_EQ(window->editor.lines[0], "10 15");
}

TEST_P(BasicWindowMachine, ReadTakesTheProgramTheGuestChanged) {
  window->editor.setText("10 PRINT 1\n20 GOTO 10");
  ASSERT_TRUE(window->write());
  const std::string before = window->editor.text();
  type("15 PRINT \"TWO\":A=2\r");
  time += 1.0;
  pump(0.1);
  EXPECT_EQ(basicwin::syncState({false, window->memoryText, window->editor.text(), window->memoryHash,
                                 window->programHashNow}),
            basicwin::SyncState::MemoryChanged);
  ASSERT_TRUE(window->read()) << window->messageText;
  EXPECT_EQ(window->messageText, "Read 3 lines from memory");
  ASSERT_EQ(window->editor.lines.size(), 3u);
  EXPECT_EQ(window->editor.lines[1], "15 PRINT \"TWO\" : A = 2");

  // The machine's own LIST shows the same lines the editor holds.
  type("HOME:LIST\r");
  const std::string listing = screen();
  for (const char* line : {"10  PRINT 1", "15  PRINT \"TWO\":A = 2", "20  GOTO 10"})
    EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
  EXPECT_NE(before, window->editor.text());
}

// Lines a write leaves out are named (after the write's own formatting has
// put the unnumbered one first), so the count never hides them.
TEST_P(BasicWindowMachine, WriteNamesTheLinesItLeftOut) {
  window->editor.setText("10 PRINT 1\nHOME\n20 END\n30");
  ASSERT_TRUE(window->write()) << window->messageText;
  EXPECT_EQ(window->editor.lines[0], "HOME");
  EXPECT_EQ(window->messageText,
            "Wrote 2 lines into memory; editor lines 1, 4 were not written: they have no line number from 0 to "
            "63999 followed by a statement");
  EXPECT_TRUE(window->messageIsError);
}

TEST_P(BasicWindowMachine, ProgramTooLargeForMemoryIsRefusedWhole) {
  window->editor.setText("10 PRINT 1");
  ASSERT_TRUE(window->write());
  const std::uint32_t hash = emulation.withMachine(
      [](k7m::host::MachineHost& host) { return k7m::native::programHash(*host.emulator); });
  type("HIMEM: 2200\r");
  std::string big;
  for (int line = 10; line <= 200; line += 10) big += std::to_string(line) + " PRINT \"A LONG LINE OF TEXT\"\n";
  window->editor.setText(big);
  EXPECT_FALSE(window->write());
  EXPECT_TRUE(window->messageIsError);
  EXPECT_NE(window->messageText.find("HIMEM at $0898 leaves room for 151: nothing was written"), std::string::npos)
      << window->messageText;
  EXPECT_EQ(hash, emulation.withMachine(
                      [](k7m::host::MachineHost& host) { return k7m::native::programHash(*host.emulator); }));
}

// The end of a program lets the machine go on, but a stop of the CPU
// debugger in the same moment stays.
TEST_P(BasicWindowMachine, ProgramEndNeverCancelsADebuggerStop) {
  window->editor.setText("10 FOR I = 1 TO 300: NEXT I");
  ASSERT_TRUE(window->write());
  for (const bool debuggerStop : {true, false}) {
    window->startRun();
    ASSERT_TRUE(pumpUntil([this] { return window->snapshot.running; }, 5.0));
    std::vector<float> audio(800 * 2);
    for (int i = 0; i < 600 && onMachine([](k7m::Emulator& m) { return m.basicRunArmed; }); ++i)
      emulation.withMachine([&](k7m::host::MachineHost& host) { host.generateStereoAudioSamples(audio.data(), 800); });
    ASSERT_FALSE(onMachine([](k7m::Emulator& m) { return m.basicRunArmed; }));
    emulation.withMachine([&](k7m::host::MachineHost& host) {
      host.setPaused(true);
      // A BASIC stop (a step that reached the prompt) is BASIC's own.
      if (!debuggerStop) host.emulator->basicBreakHit = true;
    });
    window->update(true);
    EXPECT_EQ(emulation.withMachine([](k7m::host::MachineHost& host) { return host.isPaused(); }), debuggerStop);
    emulation.withMachine([](k7m::host::MachineHost& host) { host.setPaused(false); });
    pump(0.2);
  }
}

TEST_P(BasicWindowMachine, RunChoosesBetweenTheEditorAndMemory) {
  window->editor.setText("10 PRINT 1");
  ASSERT_TRUE(window->write());
  // Only the editor changed: Run writes it again, then runs.
  window->editor.setText("10 PRINT 2");
  window->run();
  EXPECT_EQ(window->memoryText, "10 PRINT 2");
  ASSERT_TRUE(pumpUntil([this] { return window->snapshot.running; }, 5.0) || window->snapshot.atPrompt);
  ASSERT_TRUE(backAtPrompt());

  // Both changed: Run asks.
  type("20 PRINT 3\r");
  window->editor.setText("10 PRINT 4");
  window->run();
  EXPECT_TRUE(window->confirmRun);
  EXPECT_EQ(window->memoryText, "10 PRINT 2");

  // An empty editor runs what memory holds.
  window->confirmRun = false;
  window->editor.setText("");
  type("HOME\r");
  window->run();
  EXPECT_FALSE(window->confirmRun);
  ASSERT_TRUE(backAtPrompt());
  pump(0.2);
  EXPECT_NE(screen().find("3"), std::string::npos) << screen();
}

TEST_P(BasicWindowMachine, HeatFollowsTheLinesThatRun) {
  window->editor.setText("5 HOME\n10 FOR I = 1 TO 400\n20 X = X + 1\n30 NEXT I\n40 END");
  ASSERT_TRUE(window->write());
  window->heat = true;
  window->startRun();
  ASSERT_TRUE(pumpUntil([this] { return window->snapshot.running; }, 5.0));
  ASSERT_TRUE(pumpUntil([this] { return window->heatMap.size() >= 4; }, 5.0));
  EXPECT_FLOAT_EQ(window->heatMap[20], 1.0f) << "the most-run line is the hot end";
  EXPECT_LT(window->heatMap[5], 0.95f) << "a line that no longer runs fades";
  ASSERT_TRUE(backAtPrompt());
  const float before = window->heatMap[20];
  EXPECT_GT(before, 0.0f);
  // Switched off, the machine's counts go.
  window->heat = false;
  pump(0.1);
  EXPECT_TRUE(onMachine([](k7m::Emulator& m) { return m.basicHeatMap.empty(); }));
  EXPECT_FALSE(onMachine([](k7m::Emulator& m) { return m.basicHeatMapEnabled; }));
}

// Every entry of the breakpoints panel as it reads, and the lines the
// machine checks.
std::string labelsOf(const BasicWindow& window) {
  std::string all;
  for (const BasicWindow::Breakpoint& b : window.breakpoints) all += window.entryLabel(b) + "; ";
  return all;
}
// A window started afresh on `emulation` from the settings another left.
std::unique_ptr<BasicWindow> windowFromSettings(Emulation& emulation, k7m::native::Platform& platform,
                                                const std::string& settings, const double& time) {
  auto opened = std::make_unique<BasicWindow>(emulation, platform);
  opened->clock = [&time] { return time; };
  opened->settingsChanged = [] {};
  for (std::size_t at = 0; at < settings.size();) {
    const std::size_t end = std::min(settings.find('\n', at), settings.size());
    opened->readSetting(settings.substr(at, end - at).c_str());
    at = end + 1;
  }
  return opened;
}
std::string checkedLines(Emulation& emulation) {
  return emulation.withMachine([](k7m::host::MachineHost& host) {
    std::string lines;
    for (const auto& b : host.emulator->basicBreakpoints) lines += std::to_string(b.line) + " ";
    return lines;
  });
}

// The editor's text is not the program that runs (another file opened, New
// and a program typed, a session started afresh on a machine running
// another): a breakpoint on one of its lines is checked where memory holds
// that very statement under that number, and nowhere else; a stop on a
// statement the text does not hold marks none of its lines.
TEST_P(BasicWindowMachine, ABreakpointOnATextNotInMemoryIsCheckedOnlyWhereMemoryHoldsItsStatement) {
  const std::string other = "10 I = I + 1\n100 PRINT I\n200 X = I\n300 GOTO 10";
  const std::vector<std::pair<const char*, std::function<void()>>> replacements = {
      {"Open", [&] { window->openText("other.bas", other + "\n"); }},
      {"New", [&] {
         window->newProgram();
         window->editor.setText(other);
       }},
      {"a session started afresh", [&] {
         std::string settings;
         for (const std::string& line : k7m::native::basic::splitLines(other)) settings += "Text=" + line + "\n";
         window = windowFromSettings(emulation, platform, settings, time);
         chunk();
       }},
  };
  for (const auto& [name, replace] : replacements) {
    SCOPED_TRACE(name);
    window->breakpoints.clear();
    window->applyBreakpoints();
    ASSERT_TRUE(runningText("10 I = I + 1\n100 Y = I * 2\n200 X = I\n300 GOTO 10"));
    replace();
    ASSERT_EQ(window->editor.text(), other);
    window->toggleBreakpoint(200, -1);
    window->toggleBreakpoint(100, -1);
    EXPECT_EQ(labelsOf(*window), "Line 100 (not in memory); Line 200; ");
    EXPECT_EQ(checkedLines(emulation), "200 ") << "memory's 100 is Y = I * 2";
    ASSERT_TRUE(pausedAt());
    EXPECT_EQ(window->snapshot.hitLine, 200);
    ASSERT_TRUE(window->shownLine);
    EXPECT_EQ(window->rowForMemoryLine(*window->shownLine), 2);
    EXPECT_EQ(window->stateText(), "Breakpoint at 200");

    // Stepped from 10 onto memory's 100, which the text does not hold.
    window->toggleBreakpoint(200, -1);
    window->toggleBreakpoint(10, -1);
    EXPECT_EQ(labelsOf(*window), "Line 10; Line 100 (not in memory); ");
    window->run();
    ASSERT_TRUE(pausedAt());
    ASSERT_EQ(window->snapshot.hitLine, 10);
    window->step(false);
    ASSERT_TRUE(pausedAt());
    ASSERT_EQ(window->shownLine, 100);
    EXPECT_EQ(window->rowForMemoryLine(100), -1) << "the arrow is on the text's 100 PRINT I";
    EXPECT_EQ(window->stateText(), "Step at 100 in memory");
    window->stop();
    ASSERT_TRUE(backAtPrompt());
  }
}

// The program in memory changes under the window while it runs (a line the
// program rewrites, another program loaded over it): a breakpoint typed
// into the Breakpoints panel's line entry is aimed by the editor's text at
// the program memory holds now, not through the renumbering made against
// the one before, and the machine checks nothing the editor's line is not.
TEST_P(BasicWindowMachine, ALineEnteredAfterTheProgramInMemoryChangedIsAimedAtItAsItIs) {
  ASSERT_TRUE(runningText("10 I = I + 1\n100 Y = I * 2\n200 X = I\n300 GOTO 10"));
  window->renumberNow();
  ASSERT_EQ(window->editor.text(), "10 I = I + 1\n20 Y = I * 2\n30 X = I\n40 GOTO 10");
  // Memory's 200 X = I becomes 200 X = J: its number, X, the = token, I.
  ASSERT_TRUE(onMachine([](k7m::Emulator& m) {
    const std::uint16_t start = static_cast<std::uint16_t>(m.peekMemory(0x67) | m.peekMemory(0x68) << 8);
    for (std::uint16_t a = start; a < 0x9000; ++a) {
      if (m.peekMemory(a) == 200 && m.peekMemory(a + 1) == 0 && m.peekMemory(a + 2) == 'X' &&
          m.peekMemory(a + 3) == 0xD0 && m.peekMemory(a + 4) == 'I') {
        m.writeMemory(static_cast<std::uint16_t>(a + 4), 'J');
        return true;
      }
    }
    return false;
  }));
  pump(0.5);
  ASSERT_TRUE(window->snapshot.running);
  std::snprintf(window->newLineInput, sizeof window->newLineInput, "30");
  window->addFromLineEntry();
  ASSERT_EQ(window->breakpoints.size(), 1u);
  EXPECT_EQ(window->entryLabel(window->breakpoints[0]), "Line 30 (not in memory)");
  EXPECT_EQ(armedLines(), "");
  // A line memory holds as the editor has it is checked there at once.
  std::snprintf(window->newLineInput, sizeof window->newLineInput, "10");
  window->addFromLineEntry();
  ASSERT_EQ(window->breakpoints.size(), 2u);
  EXPECT_EQ(window->entryLabel(window->breakpoints[0]), "Line 10");
  EXPECT_EQ(armedLines(), "10 ");
  window->stop();
  ASSERT_TRUE(backAtPrompt());
}

// A text that is not the program in memory, renumbered while the program
// runs: its breakpoints go along with their lines on the screen, and the
// machine goes on checking the statements they were on.
TEST_P(BasicWindowMachine, ARenumberingOfATextNotInMemoryLeavesWhatTheMachineChecks) {
  ASSERT_TRUE(runningText("10 I = I + 1\n20 Y = I * 2\n30 X = I\n40 GOTO 10"));
  window->openText("edited.bas", "10 I = I + 1\n15 PRINT I;\n20 Y = I * 2\n30 X = I\n40 GOTO 10\n");
  window->toggleBreakpoint(20, -1);
  window->toggleBreakpoint(15, -1);
  EXPECT_EQ(labelsOf(*window), "Line 15 (not in memory); Line 20; ");

  window->renumberNow();
  ASSERT_EQ(window->editor.text(), "10 I = I + 1\n20 PRINT I;\n30 Y = I * 2\n40 X = I\n50 GOTO 10");
  EXPECT_EQ(labelsOf(*window), "Line 20 (not in memory); Line 30 (20 in memory); ");
  EXPECT_EQ(checkedLines(emulation), "20 ") << "memory's 30 is X = I";
  ASSERT_TRUE(pausedAt());
  EXPECT_EQ(window->snapshot.hitLine, 20) << "stopped on another statement";
  const auto value = [this](const char* expression) {
    return onMachine([expression](k7m::Emulator& m) { return k7m::ConditionEvaluator::evaluateNumeric(expression, m); });
  };
  EXPECT_EQ(value("BV(89,0)"), 2 * (value("BV(73,0)") - 1)) << "Y is not the pass before's";
  EXPECT_EQ(window->rowForMemoryLine(20), -1) << "the arrow is on the text's 20 PRINT I;";
  EXPECT_EQ(window->stateText(), "Breakpoint at 20 in memory");
  EXPECT_EQ(window->hitIndex, 1);

  // Renumbered again with a line put first: the lines move up.
  window->editor.setText("5 REM\n" + window->editor.text());
  window->renumberNow();
  EXPECT_EQ(labelsOf(*window), "Line 30 (not in memory); Line 40 (20 in memory); ");
  EXPECT_EQ(checkedLines(emulation), "20 ");
  window->run();
  ASSERT_TRUE(pausedAt());
  EXPECT_EQ(window->snapshot.hitLine, 20);
  EXPECT_EQ(window->breakpoints[1].hits, 2u);

  // A session ended here and started again on the machine as it is goes on
  // checking that statement.
  std::string settings;
  window->writeSettings(settings);
  window = windowFromSettings(emulation, platform, settings, time);
  chunk();
  EXPECT_EQ(labelsOf(*window), "Line 30 (not in memory); Line 40 (20 in memory); ");
  EXPECT_EQ(checkedLines(emulation), "20 ");
  EXPECT_FALSE(window->memoryText) << "the badge calls the text an edit of the program in memory";
  // One put now on the editor's 10 REM is not on memory's 10 I = I + 1.
  window->toggleBreakpoint(10, -1);
  EXPECT_EQ(labelsOf(*window), "Line 10 (not in memory); Line 30 (not in memory); Line 40 (20 in memory); ");
  EXPECT_EQ(checkedLines(emulation), "20 ");

  // Written, the breakpoints are the text's lines.
  window->stop();
  ASSERT_TRUE(backAtPrompt());
  ASSERT_TRUE(window->write()) << window->messageText;
  EXPECT_EQ(labelsOf(*window), "Line 10; Line 30; Line 40; ");
  EXPECT_EQ(checkedLines(emulation), "10 30 40 ");
}

// Breakpoints put on a text replaced by Open… or New belong to statements of
// the program in memory or to the replaced text: none is drawn on a line of
// the new text that holds another statement. One whose statement the new
// text holds under the same number (memory's program opened) stays there.
TEST_P(BasicWindowMachine, BreakpointsOfAReplacedTextStayOnlyWhereTheNewTextHoldsTheirStatements) {
  const std::string inMemory = "10 I = I + 1\n100 Y = I * 2\n200 X = I\n300 GOTO 10";
  struct Replacement {
    const char* name;
    std::function<void()> replace;
    const char* labels;
    const char* checked;
  };
  const std::vector<Replacement> replacements = {
      {"another program opened", [&] { window->openText("other.bas", "10 PRINT\n20 X = 5\n30 Y = 7\n40 END\n"); },
       "I < 0; ", ""},
      {"memory's program opened", [&] { window->openText("same.bas", inMemory + "\n"); }, "I < 0; Line 10; Line 200; ",
       "10 200 "},
      {"the editor's text opened again", [&] { window->openText("edited.bas", window->editor.text() + "\n"); },
       "I < 0; Line 10; Line 30 (200 in memory); Line 50 (not in memory); ", "10 200 "},
      {"a text with the editor's 50 opened", [&] { window->openText("fifty.bas", "10 PRINT\n50 PRINT\n"); },
       "I < 0; Line 50 (not in memory); ", ""},
      {"New", [&] { window->newProgram(); }, "I < 0; ", ""},
  };
  for (const Replacement& r : replacements) {
    SCOPED_TRACE(r.name);
    window->breakpoints.clear();
    window->applyBreakpoints();
    window->editor.setText(inMemory);
    ASSERT_TRUE(window->write()) << window->messageText;
    window->run();
    ASSERT_TRUE(pumpUntil([this] { return window->snapshot.running; }, 5.0));
    window->renumberNow();
    window->editor.setText(window->editor.text() + "\n50 PRINT");
    window->toggleBreakpoint(30, -1);
    window->toggleBreakpoint(10, -1);
    window->toggleBreakpoint(50, -1);
    window->ruleTarget = -1;
    window->applyRuleResult("BV(73,0)<0");
    ASSERT_EQ(labelsOf(*window), "I < 0; Line 10; Line 30 (200 in memory); Line 50 (not in memory); ");

    r.replace();
    EXPECT_EQ(labelsOf(*window), r.labels);
    EXPECT_EQ(checkedLines(emulation), r.checked);
    for (const BasicWindow::Breakpoint& b : window->breakpoints) {
      if (b.line < 0 || BasicWindow::machineLine(b) < 0) continue;
      EXPECT_EQ(window->rowForMemoryLine(BasicWindow::machineLine(b)), window->textLineFor(b.line))
          << "drawn on another statement";
    }
    if (std::string(r.checked) != "") {
      ASSERT_TRUE(pausedAt());
      ASSERT_GE(window->hitIndex, 0);
      const BasicWindow::Breakpoint& hit = window->breakpoints[static_cast<std::size_t>(window->hitIndex)];
      EXPECT_EQ(window->rowForMemoryLine(window->snapshot.hitLine), window->textLineFor(hit.line));
    } else {
      EXPECT_NE(window->messageText.find("are removed"), std::string::npos) << window->messageText;
      pump(0.5);
      EXPECT_FALSE(window->snapshot.paused) << "stopped on line " << window->snapshot.hitLine << " of memory";
    }
    window->stop();
    ASSERT_TRUE(backAtPrompt());
  }
}

// The program in memory changed at the prompt or by a state of the same
// model loaded, with no machine built anew: the renumbering was made for
// the program that was there. The breakpoints are the editor's lines, each
// checked where memory now holds its statement.
TEST_P(BasicWindowMachine, AnotherProgramInTheSameMachineTakesTheBreakpointsAsTheEditorsLines) {
  // The other program: the editor's 30 X = I, and memory's old number 200 on
  // another statement.
  type("NEW\r10 I = I + 1\r30 X = I\r200 Y = I\r300 GOTO 10\r");
  const std::vector<std::uint8_t> state = tessan::test::stateOf(emulation);
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"NEW and lines typed", [&] { type("NEW\r10 I = I + 1\r30 X = I\r200 Y = I\r300 GOTO 10\r"); }},
      {"lines typed", [&] { type("100\r30 X = I\r200 Y = I\r"); }},
      {"a state loaded", [&] { ASSERT_TRUE(tessan::test::loadState(emulation, state)); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    window->breakpoints.clear();
    window->applyBreakpoints();
    window->editor.setText("10 I = I + 1\n100 Y = I * 2\n200 X = I\n300 GOTO 10");
    ASSERT_TRUE(window->write()) << window->messageText;
    window->renumberNow();
    window->editor.setText(window->editor.text() + "\n50 PRINT");
    window->toggleBreakpoint(30, -1);
    window->toggleBreakpoint(20, -1);
    window->toggleBreakpoint(50, -1);
    ASSERT_EQ(labelsOf(*window), "Line 20 (100 in memory); Line 30 (200 in memory); Line 50 (not in memory); ");
    std::string before;
    window->writeSettings(before);

    change();
    // Put there again at once, before the window's frame has looked.
    window->toggleBreakpoint(30, -1);
    window->toggleBreakpoint(30, -1);
    EXPECT_EQ(window->entryLabel(window->breakpoints[1]), "Line 30");
    pump(1.0);
    EXPECT_EQ(labelsOf(*window), "Line 20 (not in memory); Line 30; Line 50 (not in memory); ");
    EXPECT_EQ(checkedLines(emulation), "30 ");
    std::string settings;
    window->writeSettings(settings);
    EXPECT_EQ(settings.find("Renumbered="), std::string::npos) << settings;
    // A session ended before the change, started again on it, sees the same.
    window = windowFromSettings(emulation, platform, before, time);
    chunk();
    EXPECT_EQ(labelsOf(*window), "Line 20 (not in memory); Line 30; Line 50 (not in memory); ");
    EXPECT_EQ(checkedLines(emulation), "30 ");
    type("RUN\r");
    ASSERT_TRUE(pausedAt());
    EXPECT_EQ(window->snapshot.hitLine, 30) << "stopped on another statement";
    EXPECT_EQ(window->rowForMemoryLine(30), 2);
    EXPECT_EQ(window->stateText(), "Breakpoint at 30");
    window->stop();
    ASSERT_TRUE(backAtPrompt());
    // Renumbered now, the text is not the program in memory: each breakpoint
    // stays on what it was on.
    window->editor.setText("5 REM\n" + window->editor.text());
    window->renumberNow();
    EXPECT_EQ(labelsOf(*window), "Line 30 (not in memory); Line 40 (30 in memory); Line 60 (not in memory); ");
    EXPECT_EQ(checkedLines(emulation), "30 ");
  }
}

// A state loaded while a renumbered program runs puts another program
// running in its place, with no frame at the prompt between: its first stop
// is told against the program that stopped, and the breakpoints are aimed
// by the editor's lines from there on.
TEST_P(BasicWindowMachine, AnotherProgramRunningFromAStateIsToldAsItself) {
  type("NEW\r10 I = I + 1\r30 X = I\r200 Y = I\r300 GOTO 10\rRUN\r");
  ASSERT_TRUE(pumpUntil([this] { return window->snapshot.running; }, 5.0));
  const std::vector<std::uint8_t> state = tessan::test::stateOf(emulation);
  window->stop();
  ASSERT_TRUE(backAtPrompt());

  ASSERT_TRUE(runningText("10 I = I + 1\n100 Y = I * 2\n200 X = I\n300 GOTO 10"));
  window->renumberNow();
  window->toggleBreakpoint(30, -1);
  ASSERT_EQ(labelsOf(*window), "Line 30 (200 in memory); ");
  ASSERT_TRUE(tessan::test::loadState(emulation, state));
  ASSERT_TRUE(pausedAt());
  if (window->snapshot.hitLine == 200) {
    // Armed as it was for the program before: memory's 200 is Y = I now.
    EXPECT_EQ(window->rowForMemoryLine(200), -1) << "the arrow is on the editor's 30 X = I";
    EXPECT_EQ(window->stateText(), "Breakpoint at 200 in memory");
    window->run();
    ASSERT_TRUE(pausedAt());
  }
  EXPECT_EQ(labelsOf(*window), "Line 30; ");
  EXPECT_EQ(window->snapshot.hitLine, 30);
  EXPECT_EQ(window->rowForMemoryLine(30), 2);
  EXPECT_EQ(window->stateText(), "Breakpoint at 30");
  window->stop();
  ASSERT_TRUE(backAtPrompt());
}

// A renumbering rewrites the line a GOTO names: the stop on memory's line is
// marked on the editor's line of that statement all the same.
TEST_P(BasicWindowMachine, AStopOnARenumberedLineThatNamesAnotherIsMarkedOnIt) {
  ASSERT_TRUE(runningText("5 I = I + 1\n100 GOTO 200\n150 PRINT\n200 X = I\n300 GOTO 5"));
  window->renumberNow();
  ASSERT_EQ(window->textLineFor(20), 1) << window->editor.text();
  ASSERT_NE(window->editor.lines[1].find("GOTO 40"), std::string::npos) << window->editor.text();
  window->toggleBreakpoint(20, -1);
  EXPECT_EQ(labelsOf(*window), "Line 20 (100 in memory); ");
  ASSERT_TRUE(pausedAt());
  EXPECT_EQ(window->snapshot.hitLine, 100);
  EXPECT_EQ(window->rowForMemoryLine(100), 1);
  EXPECT_EQ(window->stateText(), "Breakpoint at 20 (100 in memory)");
  window->stop();
  ASSERT_TRUE(backAtPrompt());
}

// Read takes the program memory holds: a renumbering made at once, before
// the window's frame has looked at memory, is made against it.
TEST_P(BasicWindowMachine, ARenumberingRightAfterReadIsMadeAgainstTheProgramRead) {
  type("NEW\r10 I = I + 1\r100 Y = I * 2\r200 GOTO 10\r");
  ASSERT_TRUE(window->read()) << window->messageText;
  window->renumberNow();
  window->toggleBreakpoint(20, -1);
  EXPECT_EQ(labelsOf(*window), "Line 20 (100 in memory); ");
  EXPECT_EQ(checkedLines(emulation), "100 ");
}

// A program loaded and run with no moment at the prompt between (HELLO run
// at a disk's start, or by RUN typed, and RUNning another) runs before the
// window looks at memory again: a breakpoint on the written program's line
// 20 stops on no other program's line 20, and on its own where that one
// runs it, though HELLO's begins with the same statement. No frame comes
// between the command and the stop.
TEST_P(BasicWindowMachine, ABreakpointStopsOnNoOtherProgramsLineOfItsNumber) {
  const auto master = tessan::test::readBytes(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  if (!master) GTEST_SKIP() << "no DOS 3.3 master";
  ASSERT_TRUE(emulation.withMachine([&](k7m::host::MachineHost& host) {
    return static_cast<bool>(host.insertDisk(0, master->data(), master->size(), "master.dsk"));
  }));
  type("PR#6\r");
  ASSERT_TRUE(pumpUntil([this] { return window->snapshot.atPrompt && screen().find("DOS VERSION") != std::string::npos; },
                        30.0))
      << screen();
  const char* const program = "10 X = 1\n20 X = X + 1\n30 END";
  type("NEW\r10 X = 1\r20 X = X + 1\r30 END\rSAVE B\r");
  type("NEW\r10 Y = 1\r20 X = X + 1: PRINT \"HELLO PASSED ITS 20\"\r30 PRINT CHR$(4);\"RUN B\"\rUNLOCK HELLO\rSAVE HELLO\r");
  ASSERT_TRUE(pumpUntil([this] { return window->snapshot.atPrompt; }, 10.0)) << screen();

  for (const char* command : {"PR#6\r", "RUN HELLO\r"}) {
    SCOPED_TRACE(command);
    type("HOME\r");
    window->editor.setText(program);
    ASSERT_TRUE(window->write()) << window->messageText;
    if (window->breakpoints.empty()) window->toggleBreakpoint(20, -1);
    ASSERT_EQ(checkedLines(emulation), "20 ");
    const std::uint32_t hits = window->breakpoints[0].hits;
    emulation.withMachine([command](k7m::host::MachineHost& host) { host.pasteText(command); });
    ASSERT_TRUE(pausedWithNoFrame()) << screen();
    EXPECT_NE(screen().find("HELLO PASSED ITS 20"), std::string::npos) << screen();
    const auto held = onMachine([](k7m::Emulator& m) { return k7m::native::programStatements(m); });
    ASSERT_TRUE(held.contains(20));
    EXPECT_EQ(held.at(20), k7m::native::lineTokens("20 X = X + 1")) << "stopped in HELLO";
    EXPECT_EQ(onMachine([](k7m::Emulator& m) { return m.basicHitLine; }), 20);
    chunk();
    EXPECT_EQ(window->stateText(), "Breakpoint at 20");
    EXPECT_EQ(window->breakpoints[0].hits, hits + 1);
    EXPECT_EQ(window->rowForMemoryLine(20), 1);
    window->run();
    ASSERT_TRUE(backAtPrompt()) << screen();
  }

  // A rule that holds in HELLO stops it on its line 20 before the window
  // looks again (it looked just before the command): the stop is told as
  // the line of the program that stopped, which the editor does not hold.
  window->breakpoints.clear();
  type("HOME\r");
  window->editor.setText(program);
  ASSERT_TRUE(window->write()) << window->messageText;
  window->ruleTarget = -1;
  window->applyRuleResult("BV(89,0)==1");
  window->lastHashTime = time;
  emulation.withMachine([](k7m::host::MachineHost& host) { host.pasteText("RUN HELLO\r"); });
  ASSERT_TRUE(pausedWithNoFrame()) << screen();
  chunk();
  EXPECT_EQ(window->stateText(), "Rule at 20 in memory");
  window->stop();
  ASSERT_TRUE(backAtPrompt()) << screen();
}

// A breakpoint goes with the statements of the program memory holds: a line
// changed and written again is checked as it now reads, and a number typed
// in the panel that the editor has no line for stops on the line of that
// number of another program typed at the prompt.
TEST_P(BasicWindowMachine, ABreakpointIsCheckedOnTheProgramWrittenOrTypedAnew) {
  window->editor.setText("10 X = 1\n20 Y = 2\n30 END");
  ASSERT_TRUE(window->write()) << window->messageText;
  window->toggleBreakpoint(20, -1);
  window->editor.setText("10 X = 1\n20 Y = 3\n30 END");
  ASSERT_TRUE(window->write()) << window->messageText;
  window->run();
  ASSERT_TRUE(pausedAt());
  EXPECT_EQ(window->snapshot.hitLine, 20);
  window->run();
  ASSERT_TRUE(backAtPrompt());

  window->breakpoints.clear();
  type("NEW\r10 Z = 1\r40 Z = 2\r50 END\r");
  std::snprintf(window->newLineInput, sizeof window->newLineInput, "40");
  window->addFromLineEntry();
  ASSERT_EQ(labelsOf(*window), "Line 40; ");
  type("NEW\r10 Q = 1\r40 Q = 5\r50 END\r");
  pump(1.0);
  type("RUN\r");
  ASSERT_TRUE(pausedAt()) << screen();
  EXPECT_EQ(window->snapshot.hitLine, 40);
  window->run();
  ASSERT_TRUE(backAtPrompt());
}

// The breakpoints list names an entry on memory's line under another
// number short, "Line 20 → 15", and one memory does not hold "(not armed)";
// its tooltip says each whole, in the words of the state pill.
TEST_P(BasicWindowMachine, TheListNamesAnEntryAimedElsewhereShortAndItsTooltipWhole) {
  window->editor.setText("10 A = 1\n15 B = 2: C = 3\n17 GOTO 10");
  ASSERT_TRUE(window->write()) << window->messageText;
  window->toggleBreakpoint(10, -1);
  window->toggleBreakpoint(15, -1);
  window->toggleBreakpoint(15, 1);
  window->renumberNow();
  window->editor.setText(window->editor.text() + "\n25 D = 4");
  window->toggleBreakpoint(25, -1);
  const struct {
    std::size_t entry;
    const char* shortLabel;
    const char* aim;
  } cases[] = {
      {0, "Line 10", ""},
      {1, "Line 20 \u2192 15",
       "Line 20 (15 in memory): the program stops on line 15 of the program in memory, which the editor shows as "
       "line 20"},
      {2, "Line 20 : 1 \u2192 15",
       "Line 20 : 1 (15 in memory): the program stops on line 15 of the program in memory, which the editor shows "
       "as line 20"},
      {3, "Line 25 (not armed)",
       "Line 25 (not in memory): the program in memory does not hold this line, so nothing stops there until the "
       "program is written"},
  };
  ASSERT_EQ(window->breakpoints.size(), 4u);
  for (const auto& c : cases) {
    const BasicWindow::Breakpoint& b = window->breakpoints[c.entry];
    EXPECT_EQ(window->entryShortLabel(b), c.shortLabel);
    EXPECT_EQ(window->entryAim(b), c.aim);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, BasicWindowMachine, ::testing::Values(MachineId::AppleIIe, MachineId::AppleIIPlus),
                         [](const auto& info) { return info.param == MachineId::AppleIIe ? "IIe" : "IIPlus"; });

TEST(BasicWindowRebuild, ANewMachineGetsEveryEnabledEntryAgain) {
  Emulation emulation;
  if (!emulation.setMachine(MachineId::AppleIIe)) GTEST_SKIP() << tessan::test::switchNoticeOf(emulation);
  k7m::native::Platform platform;
  BasicWindow window(emulation, platform);
  window.settingsChanged = [] {};
  window.readSetting("Breakpoint=10\t-1\t1\t");
  window.readSetting("Breakpoint=20\t1\t0\t");
  window.readSetting("Breakpoint=-1\t4\t1\tPEEK(0)==1");
  window.update(false);
  EXPECT_EQ(emulation.withMachine([&](k7m::host::MachineHost& host) { return host.emulator->basicBreakpoints.size(); }),
            1u);
  EXPECT_EQ(
      emulation.withMachine([&](k7m::host::MachineHost& host) { return host.emulator->basicConditionRules.size(); }),
      1u);
  if (!emulation.setMachine(MachineId::AppleIIPlus)) GTEST_SKIP() << tessan::test::switchNoticeOf(emulation);
  EXPECT_TRUE(
      emulation.withMachine([&](k7m::host::MachineHost& host) { return host.emulator->basicBreakpoints.empty(); }));
  window.update(false);
  ASSERT_EQ(emulation.withMachine([&](k7m::host::MachineHost& host) { return host.emulator->basicBreakpoints.size(); }),
            1u);
  EXPECT_EQ(emulation.withMachine(
                [&](k7m::host::MachineHost& host) { return host.emulator->basicBreakpoints.begin()->line; }),
            10);
  ASSERT_EQ(
      emulation.withMachine([&](k7m::host::MachineHost& host) { return host.emulator->basicConditionRules.size(); }),
      1u);
  EXPECT_EQ(
      emulation.withMachine([&](k7m::host::MachineHost& host) { return host.emulator->basicConditionRules[0].id; }), 4);
}

// A line breakpoint whose condition is never true, on the body of a loop the
// program runs 600 times: the machine decides it where the statement starts,
// so the program runs to its end with no frame of the window's after Run (a
// minimised window draws none), never stopping, and the machine was never
// paused for the status bar to tell.
TEST(BasicWindowEmulation, AFalseLineConditionNeverWaitsForAFrame) {
  if (!k7m::isMachineRunnable(MachineId::AppleIIe)) GTEST_SKIP() << "missing firmware: apple2e-enhanced.rom";
  Emulation emulation;
  k7m::native::Platform platform;
  BasicWindow window(emulation, platform);
  double time = 100.0;
  window.clock = [&time] { return time; };
  window.settingsChanged = [] {};
  emulation.start(MachineId::AppleIIe, 262144);
  emulation.setPowered(true);
  const auto machine = [&](auto read) {
    return emulation.withMachine([&](k7m::host::MachineHost& host) { return read(*host.emulator); });
  };
  // No disk: Control-Reset enters BASIC once the firmware has started.
  ASSERT_TRUE(tessan::test::eventually([&] {
    return machine([](k7m::Emulator& m) { return m.currentCycle() > 1023000; });
  }));
  emulation.withMachine([](k7m::host::MachineHost& host) { host.warmReset(); });
  ASSERT_TRUE(tessan::test::eventually([&] {
    time += 1.0 / 60.0;
    window.update(true);
    return window.snapshot.atPrompt;
  }));
  window.editor.setText("10 FOR I = 1 TO 600\n20 X = X + I\n30 NEXT\n40 POKE 768,42");
  window.toggleBreakpoint(20, -1);
  window.ruleTarget = 0;
  window.applyRuleResult("BV(73,0)==601");
  const uint64_t resumes = machine([](k7m::Emulator& m) { return m.debug().runCount; });
  window.run();
  ASSERT_TRUE(window.memoryText.has_value()) << window.messageText;

  // From here the window draws nothing. The program ends, or the machine
  // stops for good, as nothing would let it go.
  ASSERT_TRUE(tessan::test::eventually([&] {
    return machine([](k7m::Emulator& m) { return m.peekMemory(768) == 42 || m.isPaused(); });
  }));
  EXPECT_FALSE(machine([](k7m::Emulator& m) { return m.isPaused(); }));
  EXPECT_EQ(machine([](k7m::Emulator& m) { return k7m::ConditionEvaluator::evaluateNumeric("BV(88,0)", m); }),
            600 * 601 / 2);
  EXPECT_EQ(machine([](k7m::Emulator& m) { return m.debug().runCount; }), resumes) << "stopped and let go";
  // What the status bar reads: the machine as the last chunk left it.
  const uint64_t chunks = emulation.chunkCount.load();
  ASSERT_TRUE(tessan::test::eventually([&] { return emulation.chunkCount.load() > chunks; }));
  EXPECT_FALSE(emulation.machinePaused.load());
  emulation.stop();
  EXPECT_EQ(window.breakpoints[0].hits, 0u);
}

// The window works with the 8-bit machines only: on the IIgs it draws no
// window, reads nothing, and a write says the machine is off. Its breakpoints
// wait for the next 8-bit machine.
TEST(BasicWindowOnIIgs, DrawsNothingAndSaysTheMachineIsOff) {
  Emulation emulation;
  if (!emulation.setMachine(MachineId::AppleIIe)) GTEST_SKIP() << tessan::test::switchNoticeOf(emulation);
  if (!k7m::isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware: apple2gs-rom01.rom";
  emulation.setPowered(true);
  k7m::native::Platform platform;
  BasicWindow window(emulation, platform);
  double time = 100.0;
  window.clock = [&time] { return time; };
  window.settingsChanged = [] {};
  window.readSetting("Breakpoint=10\t-1\t1\t");
  std::vector<float> audio(1600);
  auto pump = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      emulation.withMachine([&](k7m::host::MachineHost& host) { host.generateStereoAudioSamples(audio.data(), 800); });
      time += 1.0 / 60.0;
      window.update(true);
    }
  };
  // The IIe at its ] prompt: the last snapshot the window keeps.
  pump(60);
  emulation.withMachine([](k7m::host::MachineHost& host) { host.warmReset(); });
  for (int i = 0; i < 180 && !window.snapshot.atPrompt; ++i) pump(1);
  ASSERT_TRUE(window.snapshot.atPrompt);
  EXPECT_TRUE(window.haveMachine);
  const BasicWindow::Snapshot before = window.snapshot;

  ASSERT_TRUE(emulation.setMachine(MachineId::AppleIIgs)) << tessan::test::switchNoticeOf(emulation);
  pump(30);
  EXPECT_FALSE(window.haveMachine);
  EXPECT_EQ(window.snapshot.powered, before.powered) << "the snapshot keeps its old values";
  EXPECT_EQ(window.snapshot.atPrompt, before.atPrompt);

  HeadlessUi ui;
  bool open = true;
  ui.frame([&] { window.draw(&open); });
  EXPECT_EQ(ImGui::FindWindowByName("Applesoft BASIC"), nullptr);
  EXPECT_TRUE(open);

  window.editor.setText("10 PRINT \"HELLO\"");
  EXPECT_FALSE(window.write());
  EXPECT_EQ(window.messageText, "The machine is off");
  EXPECT_TRUE(window.messageIsError);
  EXPECT_EQ(window.breakpoints.size(), 1u);

  ASSERT_TRUE(emulation.setMachine(MachineId::AppleIIe));
  window.update(true);
  EXPECT_TRUE(window.haveMachine);
  EXPECT_EQ(emulation.withMachine([&](k7m::host::MachineHost& host) { return host.emulator->basicBreakpoints.size(); }),
            1u);
}

}  // namespace

