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
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/main/display/session_program.h"
#include "app/main/shell_hooks.h"
#include "app/platform/sdl_audio_device.h"
#include "app/platform/shell.h"
#include "app/platform/file_helpers.h"
#include "core/machine/emulator.h"
#include "core/machine_debug.h"
#include "core/mmu.h"
#include "support/temp_folder.h"
#include "support/testdata.h"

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
  // The profiler looked through while it records: its views, rows clicked
  // and double-clicked (which opens the CPU debugger at the routine), the
  // recording cleared, stopped or started again, and the window closed by
  // its close button with the recording still going.
  void lookThroughTheProfiler() {
    if (!p.windows->profiler.recording) p.choose("debug.profile");
    if (!p.app->settings.showProfiler) p.choose("debug.profiler");
    p.frames(1 + below(20));
    for (int i = 0, n = 1 + below(6); i < n; ++i) {
      const ImGuiWindow* w = AssembledProgram::drawnWindow("Profiler");
      if (w == nullptr) break;
      switch (below(6)) {
        case 0: p.app->settings.profilerView = below(4); break;
        case 1: p.click(pointIn(w), 0, 2); break;
        case 2: p.click(pointIn(w)); break;
        case 3: p.windows->profiler.clearRecording(); break;
        case 4: p.choose("debug.profile"); break;
        default: p.frames(1 + below(30)); break;
      }
      p.frames(1 + below(3));
    }
    if (chance(60)) p.click(AssembledProgram::closeButtonOf("Profiler"));
    p.frames(1 + below(6));
  }
  // The console runs a routine that calls another, stops in it at a
  // breakpoint, goes on, steps and pauses.
  void useTheConsole() {
    if (!p.app->settings.showConsole) p.choose("debug.console");
    static const char* lines[] = {"w 300 20 10 03 e6 06 4c 00 03\n", "w 310 a2 10 ca d0 fd 60\n", "g 300\n",
                                  "bp 312\n", "bp 310 if x==0\n", "g\n", "bd all\n", "pause\n", "finish\n",
                                  "until 303\n", "n\n", "s 20\n", "trace\n", "g 300\n"};
    for (int i = 0, n = 1 + below(4); i < n; ++i) {
      p.type(lines[below(int(std::size(lines)))]);
      p.frames(below(4));
    }
  }
  // The BASIC window: a program put in the editor, written into memory,
  // run, paused, stepped, stopped and read back.
  void useBasic() {
    if (!p.app->settings.showBasic) p.choose("debug.basic");
    BasicWindow& basic = p.windows->basic;
    for (int i = 0, n = 1 + below(5); i < n; ++i) {
      switch (below(8)) {
        case 0:
          basic.editor.setText("10 FOR I = 1 TO 300\n20 PRINT I;\n30 GOSUB 100\n40 NEXT\n50 GOTO 10\n"
                               "100 X = I * 2: RETURN\n");
          break;
        case 1: basic.write(); break;
        case 2: basic.run(); break;
        case 3: basic.pause(); break;
        case 4: basic.step(chance(50)); break;
        case 5: basic.stop(); break;
        case 6: basic.read(); break;
        default:
          if (const ImGuiWindow* w = AssembledProgram::drawnWindow("Applesoft BASIC")) p.click(pointIn(w));
          break;
      }
      p.frames(1 + below(8));
    }
  }
  // The BASIC window's editor used as a programmer types into it: lines
  // typed, some in one burst, the caret moved and text selected by keys, cut,
  // copied, pasted, undone and redone, completions taken with Tab.
  void editBasic() {
    if (!p.app->settings.showBasic) p.choose("debug.basic");
    const ImGuiWindow* w = AssembledProgram::drawnWindow("Applesoft BASIC");
    if (w == nullptr) return;
    p.click(ImVec2(w->Pos.x + w->Size.x * between(0.1f, 0.6f), w->Pos.y + w->Size.y * between(0.3f, 0.9f)));
    static const char* texts[] = {"10 HOME\n", "20 FOR I = 1 TO 10: PRINT I: NEXT I\n", "PRINT \"HELLO\"", "GOSUB 100",
                                  "REM ", "30 IF X > 3 THEN 20\n", "\n", "100 RETURN\n", "PR", "HT", "25 A$ = \"",
                                  ": ", "\"\n", "40 DIM A(20)\n50 A(I) = I * I\n60 GOTO 20\n"};
    static const ImGuiKey keys[] = {ImGuiKey_Enter,    ImGuiKey_Backspace, ImGuiKey_Delete, ImGuiKey_LeftArrow,
                                    ImGuiKey_RightArrow, ImGuiKey_UpArrow, ImGuiKey_DownArrow, ImGuiKey_Home,
                                    ImGuiKey_End,      ImGuiKey_PageUp,    ImGuiKey_PageDown, ImGuiKey_Tab,
                                    ImGuiKey_Escape,   ImGuiKey_A,         ImGuiKey_C,        ImGuiKey_V,
                                    ImGuiKey_X,        ImGuiKey_Z,         ImGuiKey_Y};
    for (int i = 0, n = 5 + below(30); i < n; ++i) {
      const int roll = below(10);
      if (roll < 3) {
        p.type(texts[below(int(std::size(texts)))]);
      } else if (roll < 4) {
        // A burst: every character of the line handed over before one frame.
        for (const char c : std::string(texts[below(int(std::size(texts)))])) {
          if (c == '\n') {
            ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
            ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
          } else {
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
          }
        }
        p.frame();
      } else {
        p.key(keys[below(int(std::size(keys)))], chance(40), chance(30));
      }
    }
  }
  // A programmer's stretch of work in the order of the session that went
  // wrong: the console, the BASIC window, a build with Watch on, a run, then
  // the profiler recording, double-clicked into the debugger and closed by
  // its close button while it records.
  void programmerSession() {
    useTheConsole();
    useBasic();
    if (!p.windows->develop.project) p.windows->openFile(folder + "/hello.tessan");
    p.choose("develop.build");
    for (int i = 0; i < 2000 && p.windows->develop.building(); ++i) p.frame();
    if (!p.windows->develop.watch) p.choose("develop.watch");
    p.choose("develop.run");
    p.frames(1 + below(10));
    lookThroughTheProfiler();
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
    const std::string project = folder + (chance(30) ? "/hello-disk.tessan" : "/hello.tessan");
    if (!p.windows->develop.project || chance(10)) p.windows->openFile(project);
    static const char* ids[] = {"develop.build", "develop.run", "develop.watch", "develop.window", "develop.close"};
    p.choose(ids[below(int(std::size(ids)))]);
    p.frames(2);
  }

  void act() {
    // Weighted towards what ran before the profiler brought the program
    // down once: the profiler, the console, the BASIC window and builds.
    switch (below(22)) {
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
      case 15: lookThroughTheProfiler(); break;
      case 16: case 17: useTheConsole(); break;
      case 18: if (chance(50)) useBasic(); else editBasic(); break;
      case 19: programmerSession(); break;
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
    // The same program started from a ProDOS volume the run puts in a drive.
    writeText(folder + "/hello-disk.tessan",
              "{\"build\": \"cl65 -t apple2 -g -Wl --dbgfile,hello.dbg -o hello hello.c\", \"output\": \"hello\","
              " \"symbols\": \"hello.dbg\", \"start\": \"disk\"}");
  } else {
    writeText(folder + "/hello", std::string("\xA9\xC1\x8D\x00\x04\x4C\x00\x03", 8));
    writeText(folder + "/hello.tessan", "{\"output\": \"hello\", \"load\": \"$0300\", \"start\": \"memory\"}");
  }
}

// Disks for the open panel, copies the session may write to.
void copyDisks(const std::filesystem::path& folder) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"disks/dos33-system-master.dsk", "dos.dsk"},
                                 {"disks/prodos-2.4.3.po", "prodos.po"}}) {
    std::error_code ignored;
    std::filesystem::copy_file(tessan::test::testdataPath(from), folder / to, ignored);
    std::filesystem::permissions(folder / to, std::filesystem::perms::owner_write, std::filesystem::perm_options::add,
                                 ignored);
  }
}

TEST_F(Session, ARandomSessionOverEveryWindowEndsCleanly) {
  const uint32_t seed = uint32_t(fromEnvironment("TESSAN_SESSION_SEED", 1969));
  const uint64_t actions = fromEnvironment("TESSAN_SESSION_ACTIONS", 120);
  const uint64_t seconds = fromEnvironment("TESSAN_SESSION_SECONDS", 0);
  std::printf("session seed %u\n", seed);
  writeProject(folder.path());
  copyDisks(folder.path());
  // The open and save panels answer inside the test's folder, or are cancelled.
  std::mt19937 panels(seed ^ 0x5EEDu);
  const std::string dir = folder.path();
  AssembledProgram program(window, folder.path(), "[Tessan][Settings]\nMachine=apple2e\nAutosave=1\n\n", false,
                           [&panels, dir](Platform& platform) {
                             platform.openPanel = [&panels, dir](const std::string&, const std::vector<std::string>&,
                                                                 std::function<void(const std::string&)> done) {
                               // The volume a run from disk leaves is a SmartPort drive's image.
                               static const char* names[] = {"",         "slot.a2state", "hello.tessan",
                                                             "hello",    "shot.png",     "dos.dsk",
                                                             "prodos.po", ".tessan/boot-hd.po"};
                               done(panels() % 2 ? dir + "/" + names[panels() % std::size(names)] : "");
                             };
                             platform.savePanel = [&panels, dir](const std::string&, const std::string& name,
                                                                 const std::vector<std::string>&,
                                                                 std::function<void(const std::string&)> done) {
                               done(panels() % 2 ? dir + "/" + name : "");
                             };
                           });
  // The sound device is in place before the first frame starts the machine,
  // as the shell puts it there: SDL's silent one unless SDL_AUDIODRIVER names
  // another, so the render thread calls back while the session runs.
  ASSERT_FALSE(program.app->started);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  program.app->emulation.audio.setDevice(makeSdlAudioDevice());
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

// A programmer's stretch of work, step by step, with the sound device
// calling back: a routine run from the console, a BASIC program typed and
// run, the project built with Watch on and run, then the profiler recording,
// a routine double-clicked into the CPU debugger, and the profiler closed by
// its close button while it records. The program goes on and quits cleanly.
TEST_F(Session, TheProfilerClosedByItsButtonWhileItRecordsAfterAStretchOfWork) {
  writeProject(folder.path());
  AssembledProgram program(window, folder.path(), IIE_SETTINGS);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  program.app->emulation.audio.setDevice(makeSdlAudioDevice());
  ASSERT_TRUE(framesUntil(program, [&] { return program.screenText().find("Apple") != std::string::npos; }));
  WindowSet& windows = *program.windows;

  program.choose("debug.console");
  // $0300 calls $0310, which counts X down, then counts its loops in $06.
  program.type("w 6 00\nw 300 20 10 03 e6 06 4c 00 03\nw 310 a2 10 ca d0 fd 60\ng 300\n");
  ASSERT_TRUE(framesUntil(program, [&] { return peek(program, 0x0006) != 0; })) << "the routine did not run";

  program.choose("debug.basic");
  const ImGuiWindow* basic = AssembledProgram::drawnWindow("Applesoft BASIC");
  ASSERT_NE(basic, nullptr);
  program.click(basic->Pos + basic->Size * 0.5f);
  program.type("10 FOR I = 1 TO 50: PRINT I: NEXT\n20 GOTO 10\n");
  program.key(ImGuiKey_R, true);
  program.frames(30);

  ASSERT_TRUE(windows.openFile(folder / "hello.tessan"));
  program.choose("develop.build");
  ASSERT_TRUE(framesUntil(program, [&] { return !windows.develop.building(); }));
  program.choose("develop.watch");
  ASSERT_TRUE(windows.develop.watch);
  program.choose("develop.run");
  ASSERT_EQ(windows.develop.status, Develop::Running) << windows.develop.message;
  program.frames(20);

  program.choose("debug.profile");
  ASSERT_TRUE(windows.profiler.recording);
  ASSERT_TRUE(program.app->settings.showProfiler);
  // Long enough for the window to copy the recording a few times.
  ASSERT_TRUE(framesUntil(program, [&] { return windows.profiler.model.frames.size() > 10; }));
  // The hottest line double-clicked: the first row under the table's header
  // of the Hot Lines view, where every row has an address.
  program.app->settings.profilerView = 3;
  ASSERT_TRUE(framesUntil(program, [&] { return !windows.profiler.hotLines.empty(); }));
  program.frames(2);
  const ImGuiWindow* hot = nullptr;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::string(w->Name).find("##hot") != std::string::npos) hot = w;
  ASSERT_NE(hot, nullptr);
  const float row = ImGui::GetTextLineHeight() + 8;
  ASSERT_FALSE(program.app->settings.showCpuDebugger);
  program.click(ImVec2(hot->Pos.x + 40, hot->Pos.y + ImGui::GetFrameHeight() + row * 0.5f + 2), 0, 2);
  program.frames(2);
  EXPECT_TRUE(program.app->settings.showCpuDebugger) << "the double-click did not open the debugger";
  // The debugger came to the front: the profiler is clicked back over it by
  // its title bar, then closed by its button.
  const ImGuiWindow* profiler = AssembledProgram::drawnWindow("Profiler");
  ASSERT_NE(profiler, nullptr);
  program.click(ImVec2(std::min(profiler->Pos.x + profiler->Size.x, float(AssembledProgram::WIDTH)) - 40,
                       profiler->Pos.y + profiler->TitleBarHeight * 0.5f));
  program.click(AssembledProgram::closeButtonOf("Profiler"));
  program.frames(3);
  EXPECT_FALSE(program.app->settings.showProfiler);
  EXPECT_EQ(AssembledProgram::drawnWindow("Profiler"), nullptr);
  // Closed, it goes on recording until it is stopped.
  const bool recording = program.app->emulation.withMachine(
      [](host::MachineHost& host) { return host.debug() != nullptr && host.debug()->profiler.recording; });
  EXPECT_TRUE(recording);
  program.frames(30);
  ASSERT_TRUE(program.app->started);
  program.quit();
}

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

// One person at the keyboard and mouse of the program in its own shell: the
// pointer moved on the X display, buttons, wheel, keys and text handed in as
// SDL events to the window under the pointer or with the keyboard, windows
// dragged out of the main window into windows of the desktop's own and
// closed there, docked and undocked, alongside what the Develop and Machine
// menus do.
class ShellUser {
 public:
  ShellUser(std::unique_ptr<Shell>& shell, std::unique_ptr<App>& app, const std::string& folder, uint32_t seed)
      : shell(shell), app(app), folder(folder), random(seed), nudge(SDL_RegisterEvents(1)) {}

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
  bool chance(int percent) { return below(100) < percent; }
  float between(float a, float b) { return std::uniform_real_distribution<float>(a, b)(random); }

  // One turn of the loop; an event of the test's own makes sure it has one
  // to handle, so a still workbench does not wait for the next.
  bool steps(int n) {
    for (int i = 0; i < n; ++i) {
      SDL_Event event{};
      event.type = nudge;
      SDL_PushEvent(&event);
      if (ended || !shell->step()) {
        ended = true;
        return false;
      }
    }
    return true;
  }

  static SDL_Window* sdlWindowOf(const ImGuiViewport* viewport) {
    return SDL_GetWindowFromID(static_cast<Uint32>(reinterpret_cast<intptr_t>(viewport->PlatformHandle)));
  }
  // The program's window at a point of the desktop: the one of its own a
  // window was moved into, the last focused first, else the main window.
  SDL_Window* windowAt(ImVec2 point) const {
    const ImGuiViewport* best = nullptr;
    for (const ImGuiViewport* viewport : ImGui::GetPlatformIO().Viewports) {
      const auto* v = static_cast<const ImGuiViewportP*>(viewport);
      if (v == ImGui::GetMainViewport() || !v->PlatformWindowCreated || (v->Flags & ImGuiViewportFlags_IsMinimized))
        continue;
      if (!ImRect(v->Pos, v->Pos + v->Size).Contains(point)) continue;
      if (best == nullptr || v->LastFocusedStampCount > static_cast<const ImGuiViewportP*>(best)->LastFocusedStampCount)
        best = v;
    }
    SDL_Window* window = best != nullptr ? sdlWindowOf(best) : nullptr;
    return window != nullptr ? window : shell->window();
  }
  Uint32 keyboardWindow() const {
    SDL_Window* focus = SDL_GetKeyboardFocus();
    return SDL_GetWindowID(focus != nullptr ? focus : shell->window());
  }

  void moveTo(ImVec2 point) {
    pointer = point;
    SDL_WarpMouseGlobal(static_cast<int>(point.x), static_cast<int>(point.y));
    steps(1);
  }
  void button(int which, bool down) {
    SDL_Window* window = SDL_GetMouseFocus();
    if (window == nullptr) window = windowAt(pointer);
    int x = 0, y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = SDL_GetWindowID(window);
    event.button.button = static_cast<Uint8>(which == 1 ? SDL_BUTTON_RIGHT : SDL_BUTTON_LEFT);
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = static_cast<int>(pointer.x) - x;
    event.button.y = static_cast<int>(pointer.y) - y;
    SDL_PushEvent(&event);
    steps(1);
    // A window manager gives the keyboard to the window clicked.
    if (down && window != SDL_GetKeyboardFocus()) SDL_SetWindowInputFocus(window);
  }
  void click(ImVec2 point, int which = 0, int times = 1) {
    moveTo(point);
    for (int i = 0; i < times; ++i) {
      button(which, true);
      button(which, false);
    }
  }
  void drag(ImVec2 from, ImVec2 to, int count) {
    moveTo(from);
    button(0, true);
    for (int s = 1; s <= count; ++s) moveTo(from + (to - from) * (static_cast<float>(s) / static_cast<float>(count)));
    steps(1);
    button(0, false);
  }
  void key(SDL_Scancode scancode, Uint16 mods) {
    for (const bool down : {true, false}) {
      SDL_Event event{};
      event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
      event.key.windowID = keyboardWindow();
      event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
      event.key.keysym.scancode = scancode;
      event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
      event.key.keysym.mod = mods;
      SDL_PushEvent(&event);
      steps(1);
    }
  }
  void text(const std::string& line) {
    for (const char c : line) {
      if (c == '\n') {
        key(SDL_SCANCODE_RETURN, KMOD_NONE);
        continue;
      }
      SDL_Event event{};
      event.type = SDL_TEXTINPUT;
      event.text.windowID = keyboardWindow();
      event.text.text[0] = c;
      SDL_PushEvent(&event);
      steps(1);
    }
  }

  // A window drawn now, tool window, dialog or pop-up.
  const ImGuiWindow* someDrawnWindow() {
    std::vector<const ImGuiWindow*> shown;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->WasActive && !w->Hidden && w->ParentWindow == nullptr && w->Size.x > 20 && w->Size.y > 20)
        shown.push_back(w);
    return shown.empty() ? nullptr : shown[size_t(below(int(shown.size())))];
  }
  ImVec2 pointIn(const ImGuiWindow* w) {
    return ImVec2(between(w->Pos.x, w->Pos.x + w->Size.x), between(w->Pos.y, w->Pos.y + w->Size.y));
  }
  // Somewhere on the X display, on the main window or off it.
  ImVec2 somewhereOnTheDisplay() {
    SDL_Rect bounds{0, 0, 1920, 1080};
    SDL_GetDisplayBounds(0, &bounds);
    return ImVec2(between(float(bounds.x), float(bounds.x + bounds.w - 60)),
                  between(float(bounds.y), float(bounds.y + bounds.h - 40)));
  }
  const ToolWindow* someWindow() {
    std::vector<const ToolWindow*> rows;
    for (const ToolWindow& row : app->toolWindows)
      if (row.draw && row.available()) rows.push_back(&row);
    return rows.empty() ? nullptr : rows[size_t(below(int(rows.size())))];
  }
  static ImVec2 titleBarOf(const ImGuiWindow* w, float along) {
    return ImVec2(w->Pos.x + 40 + (w->Size.x - 60) * along, w->Pos.y + w->TitleBarHeight * 0.5f);
  }

  void clickSomewhere() {
    const ImGuiWindow* w = someDrawnWindow();
    const int roll = below(10);
    click(w != nullptr ? pointIn(w) : somewhereOnTheDisplay(), roll == 0 ? 1 : 0, roll == 1 ? 2 : 1);
  }
  void scrollSomewhere() {
    if (const ImGuiWindow* w = someDrawnWindow()) moveTo(pointIn(w));
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.windowID = SDL_GetWindowID(windowAt(pointer));
    event.wheel.y = below(7) - 3;
    event.wheel.preciseY = float(event.wheel.y);
    SDL_PushEvent(&event);
    steps(1);
  }
  // A window taken by its title bar (or its tab) somewhere else: out of the
  // main window, onto another window to dock there, or back.
  void moveAWindow() {
    const ImGuiWindow* w = someDrawnWindow();
    if (w == nullptr) return;
    ImVec2 to = somewhereOnTheDisplay();
    if (chance(30)) {
      if (const ImGuiWindow* other = someDrawnWindow()) to = other->Pos + other->Size * 0.5f;
    }
    const ImVec2 from = w->DockIsActive && w->DC.DockTabItemRect.GetWidth() > 0 ? w->DC.DockTabItemRect.GetCenter()
                                                                            : titleBarOf(w, between(0.2f, 0.8f));
    drag(from, to, 2 + below(8));
  }
  void closeByItsButton(const std::string& name) {
    const ImGuiWindow* w = AssembledProgram::drawnWindow(name);
    if (w == nullptr) return;
    click(ImVec2(w->Pos.x + 18, w->Pos.y + w->TitleBarHeight / 2));
  }
  void toggleWindow() {
    if (const ToolWindow* row = someWindow()) choose(row->action);
  }
  void choose(const std::string& id) {
    app->menuChosen(id);
    steps(2);
  }
  void chooseSomeEntry() {
    std::vector<std::string> entries;
    collectEntries(app->menus, entries);
    std::erase_if(entries, [](const std::string& id) {
      return id.rfind("machine.select.", 0) == 0 || id == "help.book" || id == "view.fullpage" ||
             id.rfind("view.appearance.", 0) == 0;
    });
    if (!entries.empty()) choose(entries[size_t(below(int(entries.size())))]);
  }
  void pressSomeKey() {
    static const SDL_Scancode keys[] = {
        SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE, SDL_SCANCODE_TAB,   SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_DELETE,
        SDL_SCANCODE_UP,     SDL_SCANCODE_DOWN,   SDL_SCANCODE_LEFT,  SDL_SCANCODE_RIGHT,     SDL_SCANCODE_PAGEUP,
        SDL_SCANCODE_PAGEDOWN, SDL_SCANCODE_HOME, SDL_SCANCODE_END,   SDL_SCANCODE_SPACE,     SDL_SCANCODE_A,
        SDL_SCANCODE_C,      SDL_SCANCODE_V,      SDL_SCANCODE_X,     SDL_SCANCODE_Z,         SDL_SCANCODE_F5,
        SDL_SCANCODE_F6,     SDL_SCANCODE_F7,     SDL_SCANCODE_F8,    SDL_SCANCODE_F10,       SDL_SCANCODE_F11,
        SDL_SCANCODE_F12,    SDL_SCANCODE_W,      SDL_SCANCODE_K,     SDL_SCANCODE_P,         SDL_SCANCODE_B};
    Uint16 mods = KMOD_NONE;
    if (chance(25)) mods |= KMOD_LCTRL;
    if (chance(20)) mods |= KMOD_LSHIFT;
    if (chance(10)) mods |= KMOD_LALT;
    if (chance(5)) mods |= KMOD_LGUI;
    // Control stays down after the key, as a hand holding it does, until the
    // next key says otherwise. (No Q: a quit would be only a restart here.)
    key(keys[below(int(std::size(keys)))], mods);
  }
  void typeSomething() {
    static const char* texts[] = {"10 PRINT \"HI\"\n20 GOTO 10\n", "RUN\n", "m 300\n", "r\n", "l 300 8\n", "bp 300\n",
                                  "s 3\n", "bl\n", "bd all\n", "trace\n", "help\n", "CALL -151\n", "LIST\n",
                                  "w 300 a9 c1 8d 00 04 4c 00 03\n", "g 300\n", "pause\n", "find a9\n", "sym 300\n",
                                  "g\n", "300G\n"};
    text(texts[below(int(std::size(texts)))]);
  }
  // The console, clicked at its input line, runs a line.
  void useTheConsole() {
    if (!app->settings.showConsole) choose("debug.console");
    const ImGuiWindow* w = AssembledProgram::drawnWindow("Console");
    if (w == nullptr) return;
    click(ImVec2(w->Pos.x + w->Size.x * 0.5f, w->Pos.y + w->Size.y - 14));
    typeSomething();
  }
  // Recording, the profiler is moved out of the main window into one of its
  // own and closed there while it records.
  void profile() {
    choose("debug.profile");
    steps(1 + below(6));
    if (const ImGuiWindow* w = AssembledProgram::drawnWindow("Profiler")) {
      if (chance(70)) {
        const ImGuiViewport* main = ImGui::GetMainViewport();
        const ImVec2 to(main->Pos.x + main->Size.x + between(-200, 300), main->Pos.y + between(-40, 300));
        drag(titleBarOf(w, 0.5f), to, 2 + below(6));
        steps(2 + below(10));
      }
    }
    switch (below(3)) {
      case 0:
        closeByItsButton("Profiler");
        break;
      case 1:
        choose("debug.profiler");
        break;
      default:
        // The desktop's own close button of the window it was moved into.
        if (const ImGuiWindow* w = AssembledProgram::drawnWindow("Profiler");
            w != nullptr && w->Viewport != ImGui::GetMainViewport()) {
          SDL_Event event{};
          event.type = SDL_WINDOWEVENT;
          event.window.event = SDL_WINDOWEVENT_CLOSE;
          event.window.windowID = SDL_GetWindowID(sdlWindowOf(w->Viewport));
          SDL_PushEvent(&event);
        }
        break;
    }
    steps(1 + below(4));
    if (chance(50)) choose("debug.profile");
  }
  void step() {
    if (!app->settings.showCpuDebugger) choose("debug.cpu");
    static const char* ids[] = {"debug.stepinto", "debug.stepover", "debug.stepout", "debug.continue"};
    for (int i = 0, n = 1 + below(8); i < n; ++i) choose(ids[below(4)]);
    if (chance(40)) closeByItsButton("CPU Debugger");
  }
  void saveOrLoad() {
    const std::string slot = "slot-" + std::to_string(1 + below(3));
    if (chance(50)) {
      app->saveStates->saveTo(slot, chance(30));
    } else if (auto bytes = app->saveStates->store.load(slot)) {
      app->saveStates->loadBytes(*bytes, slot);
    }
    steps(2);
  }
  // The Machine menu's model, and the question's Switch button or Escape.
  void switchModel() {
    static const char* models[] = {"apple2e", "apple2plus", "apple2c", "apple2gs"};
    choose(std::string("machine.select.") + models[below(int(std::size(models)))]);
    steps(2);
    const ImGuiWindow* question = AssembledProgram::drawnWindow("Switch Machine?");
    if (question == nullptr) return;
    if (chance(25)) {
      key(SDL_SCANCODE_ESCAPE, KMOD_NONE);
    } else {
      const ImGuiStyle& style = ImGui::GetStyle();
      click(ImVec2(question->Pos.x + style.WindowPadding.x + 60,
                   question->Pos.y + question->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() * 0.5f));
    }
    steps(3);
  }
  void build() {
    if (!chance(20) && app->workbench != nullptr) {
      static const char* ids[] = {"develop.build", "develop.run", "develop.watch", "develop.window", "develop.close"};
      choose(ids[below(int(std::size(ids)))]);
    } else {
      app->openFiles({folder + "/hello.tessan"});
    }
    steps(2);
  }
  // A programmer's stretch of work, in the order one goes through it: a
  // routine run from the console, a BASIC program typed and run, the project
  // built with Watch on and run, then the profiler recording while it runs,
  // in a window of its own past the main window's right edge, closed there.
  void programmerSession() {
    WindowSet& windows = static_cast<WindowSet&>(*app->workbench);
    if (!app->settings.showConsole) choose("debug.console");
    if (const ImGuiWindow* w = AssembledProgram::drawnWindow("Console")) {
      click(ImVec2(w->Pos.x + w->Size.x * 0.5f, w->Pos.y + w->Size.y - 14));
      text("w 300 a9 c1 8d 00 04 ee 01 04 4c 00 03\ng 300\n");
    }
    if (ended) return;
    if (!app->settings.showBasic) choose("debug.basic");
    if (const ImGuiWindow* w = AssembledProgram::drawnWindow("Applesoft BASIC")) {
      click(pointIn(w));
      text("10 FOR I = 1 TO 50: PRINT I: NEXT\n20 GOTO 10\n");
      key(SDL_SCANCODE_R, KMOD_LCTRL);
    }
    if (ended) return;
    if (!windows.develop.project) app->openFiles({folder + "/hello.tessan"});
    choose("develop.build");
    for (int i = 0; i < 400 && !ended && windows.develop.building(); ++i) steps(1);
    if (!windows.develop.watch) choose("develop.watch");
    choose("develop.run");
    if (ended) return;
    if (!app->settings.showProfiler) choose("debug.profile");
    steps(2 + below(10));
    if (const ImGuiWindow* w = AssembledProgram::drawnWindow("Profiler")) {
      const ImGuiViewport* main = ImGui::GetMainViewport();
      drag(titleBarOf(w, 0.5f), ImVec2(main->Pos.x + main->Size.x - between(0, 200), main->Pos.y + between(20, 200)),
           2 + below(4));
      steps(5 + below(30));
      closeByItsButton("Profiler");
    }
  }

  // The desktop takes the keyboard away and gives it back, or the main
  // window changes size.
  void desktop() {
    switch (below(3)) {
      case 0:
        SDL_SetWindowInputFocus(windowAt(somewhereOnTheDisplay()));
        break;
      case 1: {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
        event.window.windowID = SDL_GetWindowID(shell->window());
        SDL_PushEvent(&event);
        SDL_SetWindowInputFocus(shell->window());
        break;
      }
      default:
        SDL_SetWindowSize(shell->window(), 900 + below(700), 600 + below(400));
        break;
    }
    steps(2);
  }

  const char* act() {
    const char* what = "none";
    switch (below(21)) {
      case 0: case 1: what = "window"; toggleWindow(); break;
      case 2: case 3: case 4: what = "click"; clickSomewhere(); break;
      case 5: case 6: what = "move"; moveAWindow(); break;
      case 7: what = "wheel"; scrollSomewhere(); break;
      case 8: case 9: what = "key"; pressSomeKey(); break;
      case 10: what = "type"; typeSomething(); break;
      case 11: what = "console"; useTheConsole(); break;
      case 12: what = "menu"; chooseSomeEntry(); break;
      case 13: case 14: what = "profile"; profile(); break;
      case 15: what = "step"; step(); break;
      case 16: what = "state"; saveOrLoad(); break;
      case 17:
        if (chance(30)) {
          what = "model";
          switchModel();
        }
        break;
      case 18: what = "build"; build(); break;
      case 19: what = "desktop"; desktop(); break;
      default: what = "programmer"; programmerSession(); break;
    }
    steps(1 + below(3));
    return what;
  }

  std::unique_ptr<Shell>& shell;
  // The program quit (a menu entry or a key the user gave).
  bool ended = false;
  std::unique_ptr<App>& app;
  std::string folder;
  std::mt19937 random;
  Uint32 nudge;
  ImVec2 pointer{0, 0};
};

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
    auto shell = std::make_unique<Shell>(shellHooksFor(app));
    ASSERT_TRUE(shell->open()) << shell->error();
    ShellUser user(shell, app, folder.path(), 1);
    const auto steps = [&](int n) { ASSERT_TRUE(user.steps(n)); };
    steps(5);
    for (int round = 0; round < 2; ++round) {
      // Recording starts once and goes on; the window opens from its menu.
      app->menuChosen(round == 0 ? "debug.profile" : "debug.profiler");
      steps(3);
      ASSERT_TRUE(app->settings.showProfiler);
      const ImGuiViewport* main = ImGui::GetMainViewport();
      // Dragged by its title bar past the main window's right edge, as only
      // the user takes a window out.
      const ImGuiWindow* shown = ImGui::FindWindowByName("Profiler");
      ASSERT_NE(shown, nullptr);
      const ImVec2 grip = ShellUser::titleBarOf(shown, 0.5f);
      user.drag(grip, ImVec2(main->Pos.x + main->Size.x + 40 + 10 * round, grip.y), 4);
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

// Control-Tab picks a window of the desktop's own and the user, Control
// still held, closes it: letting Control go focuses what is left, and the
// program goes on.
TEST(ShellSession, AWindowClosedWhileControlTabHoldsItLeavesTheProgramRunning) {
  if (!Emulator::isMachineRunnable(MachineId::AppleIIe)) GTEST_SKIP() << "missing firmware for the IIe";
  tessan::test::TempFolder folder;
  writeText(folder / "layout.ini", IIE_SETTINGS);
  setenv("TESSAN_SETTINGS_DIR", folder.path().c_str(), 1);
  std::unique_ptr<App> app;
  {
    auto shell = std::make_unique<Shell>(shellHooksFor(app));
    ASSERT_TRUE(shell->open()) << shell->error();
    ShellUser user(shell, app, folder.path(), 1);
    const auto control = [&](bool down) {
      SDL_Event event{};
      event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
      event.key.windowID = user.keyboardWindow();
      event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
      event.key.keysym.scancode = SDL_SCANCODE_LCTRL;
      event.key.keysym.sym = SDLK_LCTRL;
      event.key.keysym.mod = down ? KMOD_LCTRL : KMOD_NONE;
      SDL_PushEvent(&event);
    };
    ASSERT_TRUE(user.steps(5));
    user.choose("debug.console");
    const ImGuiViewport* main = ImGui::GetMainViewport();
    ASSERT_TRUE(user.steps(3));
    // Dragged by its title bar past the main window's right edge, as only the
    // user takes a window out.
    const ImGuiWindow* shown = AssembledProgram::drawnWindow("Console");
    ASSERT_NE(shown, nullptr);
    const ImVec2 grip = ShellUser::titleBarOf(shown, 0.5f);
    user.drag(grip, ImVec2(main->Pos.x + main->Size.x + 40, grip.y), 4);
    ASSERT_TRUE(user.steps(10));
    const ImGuiWindow* console = AssembledProgram::drawnWindow("Console");
    ASSERT_NE(console, nullptr);
    ASSERT_NE(console->Viewport, main) << "the console has no window of its own";
    // The console had the focus before the screen: Control-Tab goes back to it.
    ImGui::SetWindowFocus("Console");
    ASSERT_TRUE(user.steps(2));
    ImGui::SetWindowFocus("Screen");
    ASSERT_TRUE(user.steps(2));
    control(true);
    user.key(SDL_SCANCODE_TAB, KMOD_LCTRL);
    ASSERT_EQ(ImGui::GetCurrentContext()->NavWindowingTarget, console) << "Control-Tab did not pick the console";
    // As its close button does, Control held.
    app->settings.showConsole = false;
    ASSERT_TRUE(user.steps(5));
    control(false);
    ASSERT_TRUE(user.steps(3));
    EXPECT_EQ(AssembledProgram::drawnWindow("Console"), nullptr);
    EXPECT_EQ(ImGui::GetCurrentContext()->NavWindowingTarget, nullptr);
  }
  unsetenv("TESSAN_SETTINGS_DIR");
}

// The program in its own shell used at random for a while, as the random
// session above uses the assembled program, with what only the shell has:
// windows of the desktop's own for the tool windows moved off the main
// window, the CRT renderer drawing the screen, SDL's sound device, frames
// drawn only when they change. A quit the user gives (a menu entry, a key)
// is followed by a new start on the same settings folder.
TEST(ShellSession, ARandomSessionInTheProgramsOwnWindowsEndsCleanly) {
  if (!Emulator::isMachineRunnable(MachineId::AppleIIe)) GTEST_SKIP() << "missing firmware for the IIe";
  const uint32_t seed = uint32_t(fromEnvironment("TESSAN_SESSION_SEED", 1969));
  const uint64_t actions = fromEnvironment("TESSAN_SESSION_ACTIONS", 40);
  const uint64_t seconds = fromEnvironment("TESSAN_SESSION_SECONDS", 0);
  const bool log = fromEnvironment("TESSAN_SESSION_LOG", 0) != 0;
  std::printf("shell session seed %u\n", seed);
  tessan::test::TempFolder folder;
  writeProject(folder.path());
  copyDisks(folder.path());
  writeText(folder / "layout.ini", "[Tessan][Settings]\nMachine=apple2e\nAutosave=1\n\n");
  setenv("TESSAN_SETTINGS_DIR", folder.path().c_str(), 1);
  std::unique_ptr<App> app;
  std::unique_ptr<Shell> shell;
  // The open and save panels answer inside the test's folder, or are
  // cancelled; nothing opens another program.
  std::mt19937 panels(seed ^ 0x5EEDu);
  const std::string dir = folder.path();
  const auto startShell = [&] {
    Shell::Hooks hooks = shellHooksFor(app);
    hooks.start = [start = hooks.start, &panels, dir](std::string settingsDir, Platform platform) {
      platform.openPanel = [&panels, dir](const std::string&, const std::vector<std::string>&,
                                          std::function<void(const std::string&)> done) {
        static const char* names[] = {"", "slot.a2state", "hello.tessan", "hello", "shot.png", "dos.dsk", "prodos.po"};
        done(panels() % 2 ? dir + "/" + names[panels() % std::size(names)] : "");
      };
      platform.savePanel = [&panels, dir](const std::string&, const std::string& name, const std::vector<std::string>&,
                                          std::function<void(const std::string&)> done) {
        done(panels() % 2 ? dir + "/" + name : "");
      };
      platform.openURL = [](const std::string&) {};
      platform.openPath = [](const std::string&) {};
      platform.openAtLine = [](const std::string&, int) { return std::optional<std::string>(); };
      platform.showHelp = [] { return std::optional<std::string>(); };
      // The window stays in sight: a minimised window makes no frames until
      // the user brings it back, which nobody here does.
      platform.minimise = nullptr;
      start(std::move(settingsDir), std::move(platform));
    };
    shell = std::make_unique<Shell>(std::move(hooks));
    if (!shell->open()) return false;
    SDL_SetWindowInputFocus(shell->window());
    return true;
  };
  ASSERT_TRUE(startShell()) << shell->error();
  ShellUser user(shell, app, folder.path(), seed);
  ASSERT_TRUE(user.steps(5));
  const auto begun = std::chrono::steady_clock::now();
  uint64_t done = 0, starts = 1;
  // The length of the run, not a wait: the run goes on while it is asked to.
  const auto more = [&] {
    if (seconds > 0) return std::chrono::steady_clock::now() - begun < std::chrono::seconds(seconds);
    return done < actions;
  };
  while (more()) {
    const char* what = user.act();
    if (log && !user.ended)
      std::printf("%llu %s, %d windows of the desktop's\n", static_cast<unsigned long long>(done), what,
                  ImGui::GetPlatformIO().Viewports.Size);
    if (log) std::fflush(stdout);
    ++done;
    if (user.ended) {
      shell.reset();
      ASSERT_EQ(app, nullptr);
      ASSERT_TRUE(startShell()) << shell->error();
      user.ended = false;
      ++starts;
      ASSERT_TRUE(user.steps(3));
    }
  }
  std::printf("shell session of %llu actions, %llu starts\n", static_cast<unsigned long long>(done),
              static_cast<unsigned long long>(starts));
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(static_cast<WindowSet&>(*app->workbench).unsetLinks(), std::vector<std::string>{});
  shell.reset();
  unsetenv("TESSAN_SETTINGS_DIR");
}


// A project started from disk, run as a programmer runs it: Build and Run
// three times over a changed program, Run Again, Watch taking two builds made
// outside the program, and Build and Run after a restart, when the last run's
// volume is back in SmartPort device 1. Each start boots the new program, and
// the Build window says it runs.
TEST_F(Session, ADiskProjectRunsAsOftenAsItIsAsked) {
  if (std::system("command -v cl65 >/dev/null 2>&1") != 0) GTEST_SKIP() << "cl65 (Debian's cc65) is not installed";
  const std::string project = folder / "game";
  std::filesystem::create_directories(project);
  const std::string build = "cl65 -t apple2 -o game game.c";
  const auto source = [&](const std::string& words) {
    ASSERT_TRUE(writeText(project + "/game.c", "#include <conio.h>\nint main(void) { cputs(\"" + words +
                                                   "\"); for (;;) {} }\n"));
  };
  writeText(project + "/game.tessan", "{\"build\": \"" + build + "\", \"output\": \"game\", \"start\": \"disk\"}");
  const std::string settings = "[Tessan][Settings]\nMachine=apple2e\nDevProject=" + project +
                               "/game.tessan\n\n[TessanSlots][apple2e]\nSlot7=smartport\n\n";
  // The ProDOS system disk the volumes are made from, where the shared
  // material keeps the program's resources.
  const std::filesystem::path shared = tessan::test::testdataDir().parent_path() / "resources";
  TESSAN_REQUIRE_FILE(shared / "disks" / "ProDOS 2.4.3.po");
  const auto resources = [shared](Platform& platform) { platform.resourcePath = shared.string(); };
  // Until the program shows the words, or the Build window an error.
  const auto starts = [](AssembledProgram& program, const std::string& words) {
    const Develop& develop = program.windows->develop;
    const bool ended = framesUntil(program, [&] {
      return develop.messageIsError || (develop.status == Develop::Running &&
                                        program.screenText().find(words) != std::string::npos);
    });
    EXPECT_TRUE(ended) << words << ": " << develop.message << "\n" << program.screenText();
    EXPECT_FALSE(develop.messageIsError) << develop.message;
    EXPECT_EQ(develop.message, "Starting GAME from ProDOS, on the SmartPort.");
    return ended && !develop.messageIsError;
  };
  {
    AssembledProgram program(window, folder.path(), settings, false, resources);
    ASSERT_TRUE(framesUntil(program, [&] { return program.app->started; }));
    ASSERT_TRUE(program.windows->develop.project) << program.windows->develop.message;
    for (const char* words : {"FIRST RUN", "SECOND RUN", "THIRD RUN"}) {
      source(words);
      program.choose("develop.build");
      ASSERT_TRUE(starts(program, words));
    }
    EXPECT_EQ(program.app->media.hardDrives->shownName(0), "boot-hd.po");
    program.screenshot("session-project-third-run");
    // The text screen wiped: the words seen next come from a new start.
    program.app->emulation.withMachine([](host::MachineHost& host) {
      for (uint16_t a = 0x400; a < 0x800; ++a) host.emulator->mmu().writeRAM(a, 0xA0, false);
      return 0;
    });
    program.choose("develop.run");
    ASSERT_TRUE(starts(program, "THIRD RUN"));

    program.choose("develop.watch");
    ASSERT_TRUE(program.windows->develop.watch);
    for (const char* words : {"FIRST WATCH", "SECOND WATCH"}) {
      source(words);
      ASSERT_EQ(std::system(("cd '" + project + "' && " + build).c_str()), 0);
      ASSERT_TRUE(starts(program, words));
    }
    program.choose("develop.watch");
    program.quit();
  }
  AssembledProgram again(window, folder.path(), "", false, resources);
  ASSERT_TRUE(framesUntil(again, [&] { return again.app->started; }));
  ASSERT_EQ(again.app->media.hardDrives->shownName(0), "boot-hd.po");
  source("AFTER A RESTART");
  again.choose("develop.build");
  ASSERT_TRUE(starts(again, "AFTER A RESTART"));
  again.quit();
}

// Build and Run of one project, then of another, then of the first again:
// each run's volume is the runner's own, so the next run takes it out of
// SmartPort device 1 and starts its own at once, whichever project made it,
// without asking. A hard-disk image of the user's own in device 1, which the
// system started from, is asked about before the runner takes it out.
TEST_F(Session, EachProjectRunsFromDiskInTurnWithoutAQuestionAboutTheLastOnesVolume) {
  if (std::system("command -v cl65 >/dev/null 2>&1") != 0) GTEST_SKIP() << "cl65 (Debian's cc65) is not installed";
  const std::filesystem::path shared = tessan::test::testdataDir().parent_path() / "resources";
  TESSAN_REQUIRE_FILE(shared / "disks" / "ProDOS 2.4.3.po");
  const auto makeProject = [&](const std::string& name, const std::string& words) {
    const std::string project = folder / name;
    std::filesystem::create_directories(project);
    EXPECT_TRUE(writeText(project + "/game.c", "#include <conio.h>\nint main(void) { cputs(\"" + words +
                                                   "\"); for (;;) {} }\n"));
    EXPECT_TRUE(writeText(project + "/game.tessan",
                          "{\"build\": \"cl65 -t apple2 -o game game.c\", \"output\": \"game\", \"start\": \"disk\"}"));
    return project + "/game.tessan";
  };
  const std::string first = makeProject("first", "FIRST PROJECT"), second = makeProject("second", "SECOND PROJECT");
  const std::string settings = "[Tessan][Settings]\nMachine=apple2e\nDevProject=" + first +
                               "\n\n[TessanSlots][apple2e]\nSlot7=smartport\n\n";
  const auto resources = [shared](Platform& platform) { platform.resourcePath = shared.string(); };
  AssembledProgram program(window, folder.path(), settings, false, resources);
  ASSERT_TRUE(framesUntil(program, [&] { return program.app->started; }));
  const Develop& develop = program.windows->develop;
  auto& devices = *program.app->media.hardDrives;
  const auto question = [] {
    const ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
    return modal != nullptr ? std::string(modal->Name) : std::string();
  };
  // Until the program shows the words, or a question or an error stops it.
  const auto runs = [&](const std::string& project, const std::string& words) {
    program.windows->develop.openProject(project);
    program.choose("develop.build");
    framesUntil(program, [&] {
      return develop.messageIsError || !question().empty() ||
             (develop.status == Develop::Running && program.screenText().find(words) != std::string::npos);
    });
    EXPECT_EQ(question(), "") << words;
    EXPECT_FALSE(develop.messageIsError) << develop.message;
    EXPECT_EQ(develop.message, "Starting GAME from ProDOS, on the SmartPort.") << words;
    EXPECT_NE(program.screenText().find(words), std::string::npos) << words << "\n" << program.screenText();
    EXPECT_EQ(devices.filePath(0).value_or(""),
              (std::filesystem::path(project).parent_path() / ".tessan" / "boot-hd.po").string());
  };
  runs(first, "FIRST PROJECT");
  ASSERT_TRUE(devices.usedByMachine(0));
  runs(second, "SECOND PROJECT");
  runs(first, "FIRST PROJECT");
  program.screenshot("session-project-each-in-turn");

  // The user's own volume, put in at once and started from.
  const std::string own = folder / "own.po";
  std::filesystem::copy_file(shared / "disks" / "ProDOS 2.4.3.po", own);
  const std::vector<uint8_t> ownBytes = *readFile(own);
  devices.insertFile(0, own);
  devices.replaceInUse();
  ASSERT_TRUE(framesUntil(program, [&] { return question().empty(); }));
  ASSERT_EQ(devices.filePath(0), own);
  program.app->emulation.withMachine([](host::MachineHost& host) {
    host.reset();
    return 0;
  });
  ASSERT_TRUE(framesUntil(program, [&] { return devices.usedByMachine(0); }));
  program.windows->develop.openProject(second);
  program.choose("develop.build");
  ASSERT_TRUE(framesUntil(program, [&] { return !question().empty() || develop.messageIsError; }));
  EXPECT_EQ(question().rfind("Drive In Use", 0), 0u) << question();
  EXPECT_EQ(devices.filePath(0), own);
  devices.replaceInUse();
  ASSERT_TRUE(framesUntil(program, [&] {
    return develop.messageIsError ||
           (develop.status == Develop::Running && program.screenText().find("SECOND PROJECT") != std::string::npos);
  }));
  EXPECT_EQ(*readFile(own), ownBytes);
  program.quit();
}

}  // namespace
}  // namespace k7m::native
