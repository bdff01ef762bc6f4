// ctest-labels: display real
// The program as assembled, used as a person uses it over a session: a long
// run of clicks, drags, keys and menu entries over every window of the
// window table, with windows closed while they record or step, model
// switches, state saves and loads, and builds. The run is seeded; its length
// and seed come from TESSAN_SESSION_ACTIONS (or TESSAN_SESSION_SECONDS) and
// TESSAN_SESSION_SEED, so the sanitizer script can drive it for minutes.
// Then what a session must survive: a crash, and a quit at a breakpoint.
#include <SDL.h>
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/main/display/session_program.h"
#include "app/main/shell_hooks.h"
#include "app/platform/shell.h"
#include "app/platform/file_helpers.h"
#include "core/machine/emulator.h"
#include "core/machine_debug.h"
#include "support/temp_folder.h"

namespace k7m::native {
namespace {

using test::AssembledProgram;

class Session : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    openGlWindow(AssembledProgram::WIDTH, AssembledProgram::HEIGHT, window, context);
  }
  static void TearDownTestSuite() { closeGlWindow(window, context); }
  void SetUp() override {
    ASSERT_NE(window, nullptr);
    if (!Emulator::isMachineRunnable(MachineId::AppleIIe)) GTEST_SKIP() << "missing firmware for the IIe";
  }

  static SDL_Window* window;
  static SDL_GLContext context;
  tessan::test::TempFolder folder;
};

SDL_Window* Session::window = nullptr;
SDL_GLContext Session::context = nullptr;

uint64_t fromEnvironment(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 0);
}

bool writeText(const std::string& path, const std::string& text) {
  return writeFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Every entry of the menus, depth first.
void collectEntries(const std::vector<MenuItem>& items, std::vector<std::string>& out) {
  for (const MenuItem& item : items) {
    if (!item.id.empty() && item.children.empty()) out.push_back(item.id);
    collectEntries(item.children, out);
  }
}

// One person at the keyboard and mouse, choosing at random among what a
// programmer does with the workbench.
class RandomUser {
 public:
  RandomUser(AssembledProgram& program, const std::string& folder, uint32_t seed)
      : p(program), folder(folder), random(seed) {}

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
  bool chance(int percent) { return below(100) < percent; }
  float between(float a, float b) { return std::uniform_real_distribution<float>(a, b)(random); }

  // A window the table lists and the model offers.
  const ToolWindow* someWindow() {
    std::vector<const ToolWindow*> rows;
    for (const ToolWindow& row : p.app->toolWindows)
      if (row.draw && row.available()) rows.push_back(&row);
    return rows.empty() ? nullptr : rows[size_t(below(int(rows.size())))];
  }
  // A window drawn now, tool window or dialog.
  const ImGuiWindow* someDrawnWindow() {
    std::vector<const ImGuiWindow*> shown;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && !w->Hidden && w->ParentWindow == nullptr && w->Size.x > 20 && w->Size.y > 20)
        shown.push_back(w);
    return shown.empty() ? nullptr : shown[size_t(below(int(shown.size())))];
  }
  ImVec2 pointIn(const ImGuiWindow* w) {
    const float x0 = std::max(w->Pos.x, 0.0f), y0 = std::max(w->Pos.y, 0.0f);
    const float x1 = std::min(w->Pos.x + w->Size.x, float(AssembledProgram::WIDTH) - 1);
    const float y1 = std::min(w->Pos.y + w->Size.y, float(AssembledProgram::HEIGHT) - 1);
    if (x1 <= x0 || y1 <= y0) return ImVec2(between(0, AssembledProgram::WIDTH), between(0, AssembledProgram::HEIGHT));
    return ImVec2(between(x0, x1), between(y0, y1));
  }

  void toggleWindow() {
    if (const ToolWindow* row = someWindow()) p.choose(row->action);
  }
  void closeByItsButton(const char* name) {
    const ImVec2 at = AssembledProgram::closeButtonOf(name);
    if (at.x >= 0) p.click(at);
  }
  void clickSomewhere() {
    const ImGuiWindow* w = someDrawnWindow();
    const ImVec2 at = w ? pointIn(w) : ImVec2(between(0, AssembledProgram::WIDTH), between(0, AssembledProgram::HEIGHT));
    const int roll = below(10);
    p.click(at, roll == 0 ? 1 : 0, roll == 1 ? 2 : 1);
  }
  void dragSomewhere() {
    const ImGuiWindow* w = someDrawnWindow();
    if (w == nullptr) return;
    const ImVec2 from = pointIn(w);
    p.drag(from, from + ImVec2(between(-200, 200), between(-150, 150)), 1 + below(5));
  }
  void pressSomeKey() {
    static const ImGuiKey keys[] = {
        ImGuiKey_Enter,     ImGuiKey_Escape,   ImGuiKey_Tab,      ImGuiKey_Backspace, ImGuiKey_Delete,
        ImGuiKey_UpArrow,   ImGuiKey_DownArrow, ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_PageUp,
        ImGuiKey_PageDown,  ImGuiKey_Home,     ImGuiKey_End,      ImGuiKey_Space,     ImGuiKey_A,
        ImGuiKey_C,         ImGuiKey_V,        ImGuiKey_X,        ImGuiKey_Z,         ImGuiKey_F5,
        ImGuiKey_F6,        ImGuiKey_F7,       ImGuiKey_F8,       ImGuiKey_F10,       ImGuiKey_F11};
    // Not Control-Q: the quit is the test's own, at the end.
    p.key(keys[below(int(std::size(keys)))], chance(25), chance(20), chance(10));
  }
  void typeSomething() {
    static const char* texts[] = {"10 PRINT \"HI\"\n20 GOTO 10\n", "RUN\n", "m 300\n", "r\n", "l 300 8\n", "bp 300\n",
                                  "s 3\n", "bl\n", "bd all\n", "trace\n", "help\n", "CALL -151\n", "LIST\n",
                                  "w 300 a9 c1 8d 00 04 4c 00 03\n", "g 300\n", "pause\n", "find a9\n", "sym 300\n"};
    p.type(texts[below(int(std::size(texts)))]);
  }
  void chooseSomeEntry() {
    std::vector<std::string> entries;
    collectEntries(p.app->menus, entries);
    std::erase_if(entries, [](const std::string& id) {
      // Switching the model is an action of its own, with its cost in mind;
      // the guide opens another program.
      return id.rfind("machine.select.", 0) == 0 || id == "help.book";
    });
    if (!entries.empty()) p.choose(entries[size_t(below(int(entries.size())))]);
  }
  void profile() {
    // Record for a moment, then close the window while it records.
    p.choose("debug.profile");
    p.frames(1 + below(12));
    if (chance(50)) p.click(AssembledProgram::closeButtonOf("Profiler"));
    else p.choose("debug.profiler");
    p.frames(1 + below(4));
    if (chance(50)) p.choose("debug.profile");
  }
  void step() {
    if (!p.app->settings.showCpuDebugger) p.choose("debug.cpu");
    static const char* steps[] = {"debug.stepinto", "debug.stepover", "debug.stepout", "debug.continue"};
    for (int i = 0, n = 1 + below(8); i < n; ++i) p.choose(steps[below(4)]);
    if (chance(40)) closeByItsButton("CPU Debugger");
  }
  void watch() {
    if (!p.app->settings.showCpuDebugger) p.choose("debug.cpu");
    p.windows->cpu.watches.push_back({});
    p.windows->cpu.watches.back().expression = chance(50) ? "A" : "PEEK($300)";
    p.frames(2);
    if (chance(50)) closeByItsButton("CPU Debugger");
  }
  void saveOrLoad() {
    const std::string key = "slot-" + std::to_string(1 + below(3));
    if (chance(50)) {
      p.app->saveStates->saveTo(key, chance(30));
    } else if (auto bytes = p.app->saveStates->store.load(key)) {
      p.app->saveStates->loadBytes(*bytes, key);
    }
    p.frames(2);
  }
  void switchModel() {
    static const char* keys[] = {"apple2e", "apple2plus", "apple2c", "apple2gs"};
    p.choose(std::string("machine.select.") + keys[below(int(std::size(keys)))]);
    p.frames(3);
  }
  void build() {
    const std::string project = folder + "/hello.tessan";
    if (!p.windows->develop.project) p.windows->openFile(project);
    static const char* ids[] = {"develop.build", "develop.run", "develop.watch", "develop.window", "develop.close"};
    p.choose(ids[below(int(std::size(ids)))]);
    p.frames(2);
  }

  void act() {
    switch (below(16)) {
      case 0: case 1: toggleWindow(); break;
      case 2: case 3: case 4: clickSomewhere(); break;
      case 5: dragSomewhere(); break;
      case 6: case 7: pressSomeKey(); break;
      case 8: typeSomething(); break;
      case 9: chooseSomeEntry(); break;
      case 10: profile(); break;
      case 11: step(); break;
      case 12: watch(); break;
      case 13: saveOrLoad(); break;
      case 14: if (chance(30)) switchModel(); break;
      default: build(); break;
    }
    p.frames(1 + below(3));
  }

  AssembledProgram& p;
  std::string folder;
  std::mt19937 random;
};

// A project for the Develop menu: cc65's C program when cc65 is installed,
// else a binary that is already built.
void writeProject(const std::string& folder) {
  writeText(folder + "/hello.c", "#include <stdio.h>\nint main(void) { puts(\"HELLO\"); return 0; }\n");
  if (std::system("command -v cl65 >/dev/null 2>&1") == 0) {
    writeText(folder + "/hello.tessan",
              "{\"build\": \"cl65 -t apple2 -g -Wl --dbgfile,hello.dbg -o hello hello.c\", \"output\": \"hello\","
              " \"symbols\": \"hello.dbg\", \"start\": \"memory\"}");
  } else {
    writeText(folder + "/hello", std::string("\xA9\xC1\x8D\x00\x04\x4C\x00\x03", 8));
    writeText(folder + "/hello.tessan", "{\"output\": \"hello\", \"load\": \"$0300\", \"start\": \"memory\"}");
  }
}

TEST_F(Session, ARandomSessionOverEveryWindowEndsCleanly) {
  const uint32_t seed = uint32_t(fromEnvironment("TESSAN_SESSION_SEED", 1969));
  const uint64_t actions = fromEnvironment("TESSAN_SESSION_ACTIONS", 120);
  const uint64_t seconds = fromEnvironment("TESSAN_SESSION_SECONDS", 0);
  std::printf("session seed %u\n", seed);
  writeProject(folder.path());
  // The open and save panels answer inside the test's folder, or are cancelled.
  std::mt19937 panels(seed ^ 0x5EEDu);
  const std::string dir = folder.path();
  AssembledProgram program(window, folder.path(), "[Tessan][Settings]\nMachine=apple2e\nAutosave=1\n\n", false,
                           [&panels, dir](Platform& platform) {
                             platform.openPanel = [&panels, dir](const std::string&, const std::vector<std::string>&,
                                                                 std::function<void(const std::string&)> done) {
                               static const char* names[] = {"", "slot.a2state", "hello.tessan", "hello", "shot.png"};
                               done(panels() % 2 ? dir + "/" + names[panels() % 5] : "");
                             };
                             platform.savePanel = [&panels, dir](const std::string&, const std::string& name,
                                                                 const std::vector<std::string>&,
                                                                 std::function<void(const std::string&)> done) {
                               done(panels() % 2 ? dir + "/" + name : "");
                             };
                           });
  program.frames(3);
  ASSERT_TRUE(program.app->started);
  RandomUser user(program, folder.path(), seed);
  const auto begun = std::chrono::steady_clock::now();
  uint64_t done = 0;
  // The length of the run, not a wait: the run goes on while it is asked to.
  const auto more = [&] {
    if (seconds > 0) return std::chrono::steady_clock::now() - begun < std::chrono::seconds(seconds);
    return done < actions;
  };
  while (more()) {
    user.act();
    ++done;
    ASSERT_TRUE(program.app->started);
  }
  std::printf("session of %llu actions\n", static_cast<unsigned long long>(done));
  EXPECT_EQ(program.windows->unsetLinks(), std::vector<std::string>{});
  program.quit();
}

// Frames until the condition holds; the time limit only guards against a
// hang, the machine keeps its own pace on a loaded host.
template <class F>
bool framesUntil(AssembledProgram& program, F&& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    program.frame();
  }
  return true;
}

uint8_t peek(AssembledProgram& program, uint16_t address) {
  return program.app->emulation.withMachine([address](host::MachineHost& host) { return host.peek(address); });
}

const char* const IIE_SETTINGS = "[Tessan][Settings]\nMachine=apple2e\n\n";

// The program ends without its quit path after a start that resumed the
// session before: the next start resumes that session again.
TEST_F(Session, ACrashDoesNotCostTheSessionResumedAtStart) {
  {
    AssembledProgram first(window, folder.path(), IIE_SETTINGS);
    first.frames(3);
    ASSERT_TRUE(first.app->started);
    // What this session leaves in memory, where the boot loop leaves it alone.
    first.choose("debug.console");
    first.type("w 9000 5a a5 c3\n");
    ASSERT_EQ(peek(first, 0x9000), 0x5A) << "the console did not take the line";
    first.quit();
  }
  ASSERT_TRUE(std::filesystem::exists(folder / "States/resume.a2state"));
  {
    AssembledProgram second(window, folder.path());
    second.frames(3);
    ASSERT_EQ(peek(second, 0x9001), 0xA5) << "the session did not resume";
    second.crash();
  }
  AssembledProgram third(window, folder.path());
  third.frames(3);
  EXPECT_EQ(peek(third, 0x9000), 0x5A);
  EXPECT_EQ(peek(third, 0x9001), 0xA5);
  EXPECT_EQ(peek(third, 0x9002), 0xC3);
}

// A start resumes the session, the user switches to another model and the
// program ends without its quit path once the settings name that model: the
// next start resumes the session on the model it was made on.
TEST_F(Session, ACrashAfterAModelSwitchDoesNotCostTheSessionResumedAtStart) {
  if (!Emulator::isMachineRunnable(MachineId::AppleIIc)) GTEST_SKIP() << "missing firmware for the IIc";
  {
    AssembledProgram first(window, folder.path(), IIE_SETTINGS);
    first.frames(3);
    first.choose("debug.console");
    first.type("w 9000 5a a5 c3\n");
    ASSERT_EQ(peek(first, 0x9000), 0x5A) << "the console did not take the line";
    first.quit();
  }
  {
    AssembledProgram second(window, folder.path());
    second.frames(3);
    ASSERT_EQ(peek(second, 0x9001), 0xA5) << "the session did not resume";
    // As the Switch button of the Machine menu's question does.
    ASSERT_TRUE(second.app->switchMachine(MachineId::AppleIIc));
    second.frames(3);
    // As Dear ImGui's delay after a change writes them.
    ASSERT_TRUE(second.app->saveSettings());
    second.crash();
  }
  AssembledProgram third(window, folder.path());
  third.frames(3);
  EXPECT_EQ(third.app->currentProfile->key, std::string("apple2e"));
  EXPECT_EQ(peek(third, 0x9000), 0x5A);
  EXPECT_EQ(peek(third, 0x9001), 0xA5);
  EXPECT_EQ(peek(third, 0x9002), 0xC3);
  EXPECT_TRUE(std::filesystem::exists(folder / "States/resume.a2state"));
}

// Quit while stopped at a breakpoint, start again: the screen shows what the
// machine's memory holds, the machine stays where it stopped, and the
// debugger tells the same stop with the same registers.
TEST_F(Session, AQuitAtABreakpointResumesAtTheSameStop) {
  // $0300: put "A" at the top left, count the loops in $0402, clear A, and
  // stop at $0310 before A becomes $42.
  const std::string program =
      "w 300 a9 c1 8d 00 04 ee 02 04 a9 00 ea ea ea ea ea ea a9 42 8d 01 04 4c 00 03\n";
  host::CpuState stop;
  std::vector<uint8_t> picture;
  std::string text;
  {
    AssembledProgram first(window, folder.path(), IIE_SETTINGS, true);
    // The IIe's start-up screen, with the drive looking for a disk.
    ASSERT_TRUE(framesUntil(first, [&] { return first.screenText().find("Apple") != std::string::npos; }));
    first.choose("debug.console");
    first.type(program);
    first.type("w 402 b0\n");
    first.type("bp 310\n");
    ASSERT_EQ(first.windows->breakpoints.items.size(), 1u) << "the console did not take the breakpoint";
    first.type("g 300\n");
    first.choose("debug.cpu");
    ASSERT_TRUE(framesUntil(first, [&] { return first.windows->cpu.status == "Breakpoint at 0310"; }))
        << first.windows->cpu.status;
    first.frames(5);
    stop = first.app->emulation.withMachine([](host::MachineHost& host) { return host.cpuState(); });
    ASSERT_EQ(stop.pc, 0x0310u);
    ASSERT_EQ(stop.a, 0x00);
    ASSERT_EQ(peek(first, 0x0402), 0xB1) << "one loop, counted on the screen as \"1\"";
    text = first.screenText();
    // The picture the machine's memory makes now.
    picture = first.app->emulation.withMachine([](host::MachineHost& host) {
      host.forceRenderFrame();
      return std::vector<uint8_t>(host.framebuffer(), host.framebuffer() + host.framebufferSize());
    });
    first.screenshot("session-breakpoint-before-quit");
    first.quit();
  }
  AssembledProgram second(window, folder.path(), "", true);
  // The picture of the resumed machine reaches the screen.
  EXPECT_TRUE(framesUntil(second, [&] { return second.renderer->uploads > 0 && second.renderer->shown == picture; }))
      << "the screen does not show the machine's picture";
  second.frames(10);
  const host::CpuState now = second.app->emulation.withMachine([](host::MachineHost& host) { return host.cpuState(); });
  EXPECT_EQ(now.pc, stop.pc);
  EXPECT_EQ(now.a, stop.a);
  EXPECT_EQ(now.x, stop.x);
  EXPECT_EQ(now.y, stop.y);
  EXPECT_EQ(now.s, stop.s);
  EXPECT_EQ(now.p, stop.p);
  EXPECT_EQ(peek(second, 0x0402), 0xB1) << "the machine ran on";
  EXPECT_EQ(second.screenText(), text);
  EXPECT_TRUE(second.renderer->shown == picture);
  EXPECT_TRUE(second.windows->cpu.snap.paused);
  EXPECT_EQ(second.windows->cpu.status, "Breakpoint at 0310");
  second.screenshot("session-breakpoint-resumed-debugger");
  // The screen alone, as the machine left it.
  second.choose("debug.console");
  second.choose("debug.cpu");
  second.frames(2);
  second.screenshot("session-breakpoint-resumed-screen");
}

// The program in its own shell, where a window moved off the main window
// gets a window of the desktop's own: the profiler, recording, is moved out
// and closed while it goes on recording, twice.
TEST(ShellSession, TheProfilerClosedInAWindowOfItsOwnWhileItRecords) {
  if (!Emulator::isMachineRunnable(MachineId::AppleIIe)) GTEST_SKIP() << "missing firmware for the IIe";
  tessan::test::TempFolder folder;
  writeText(folder / "layout.ini", IIE_SETTINGS);
  setenv("TESSAN_SETTINGS_DIR", folder.path().c_str(), 1);
  std::unique_ptr<App> app;
  {
    Shell shell(shellHooksFor(app));
    ASSERT_TRUE(shell.open()) << shell.error();
    const auto steps = [&](int n) {
      for (int i = 0; i < n; ++i) ASSERT_TRUE(shell.step());
    };
    steps(5);
    for (int round = 0; round < 2; ++round) {
      // Recording starts once and goes on; the window opens from its menu.
      app->menuChosen(round == 0 ? "debug.profile" : "debug.profiler");
      steps(3);
      ASSERT_TRUE(app->settings.showProfiler);
      const ImGuiViewport* main = ImGui::GetMainViewport();
      ImGui::SetWindowPos("Profiler", ImVec2(main->Pos.x + main->Size.x + 40 + 10 * round, main->Pos.y + 60));
      steps(30);
      const ImGuiWindow* profiler = ImGui::FindWindowByName("Profiler");
      ASSERT_NE(profiler, nullptr);
      // Moved off the main window, it has a window of its own.
      EXPECT_NE(profiler->Viewport, main);
      // As its close button does.
      app->settings.showProfiler = false;
      steps(10);
    }
  }
  unsetenv("TESSAN_SETTINGS_DIR");
}

}  // namespace
}  // namespace k7m::native
