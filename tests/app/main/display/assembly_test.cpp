// ctest-labels: display real
// The program as it ships: the real controller with every window and link
// made by the assembly, driven frame by frame in an OpenGL window under a
// virtual X server, with the platform stand-in the window tests use. Checks
// that every window the menus list is in the table and opens for the models
// that offer it, that every required link is set, and a few links end to
// end; writes screenshots for a person to look at.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/main/display/assembled_program.h"
#include "app/platform/file_helpers.h"
#include "app/platform/settings_file.h"
#include "core/mmu.h"
#include "support/testdata.h"
#include "support/waiting.h"

namespace k7m::native {
namespace {

// The entries of the Window, Debug and Develop menus that are not windows.
const std::set<std::string> kNotWindows = {
    "window.docking",       "debug.profile",  "debug.continue",       "debug.continue.xcode", "debug.stepover",
    "debug.stepover.xcode", "debug.stepinto", "debug.stepinto.xcode", "debug.stepout",        "debug.stepout.xcode",
    "debug.back",           "debug.forward",  "develop.open",         "develop.build",        "develop.run",
    "develop.watch",        "develop.close"};

// Every window entry of the Window, Debug and Develop menus is a row of the
// table and opens its window, for each model with the cards it offers.
TEST_F(Assembled, EveryWindowTheMenusListOpensOnEveryModel) {
  struct Model {
    const char* key;
    MachineId id;
    std::string slots;
    std::vector<std::string> offered;  // windows only some machines have
    std::vector<std::string> absent;
  };
  const Model models[] = {
      {"apple2e",
       MachineId::AppleIIe,
       "[TessanSlots][apple2e]\nSlot2=mouse\nSlot4=mockingboard\nSlot7=smartport\n\n",
       {"window.harddrives", "window.slots", "debug.basic", "debug.mockingboard", "debug.mouse"},
       {"window.disk35", "debug.ensoniq"}},
      {"apple2gs",
       MachineId::AppleIIgs,
       "[TessanSlots][apple2gs]\nSlot4=mockingboard\nSocket4=1\n\n",
       {"window.disk35", "window.harddrives", "window.slots", "debug.ensoniq", "debug.mockingboard"},
       {"debug.basic"}},
      {"apple2c", MachineId::AppleIIc, "", {"debug.basic", "debug.mouse"}, {"window.slots", "window.disk35"}},
      {"apple2plus", MachineId::AppleIIPlus, "", {"window.slots", "debug.basic"}, {"window.disk35", "debug.ensoniq"}},
  };
  for (const Model& model : models) {
    SCOPED_TRACE(model.key);
    if (!isMachineRunnable(model.id)) continue;
    // Each model starts afresh: the session kept when the last one quit
    // would bring that model back.
    close();
    std::filesystem::remove(folder / "States/resume.a2state");
    start(model.key, model.slots);
    // The inspectors look at the machine within a few frames.
    frames(10);
    std::set<std::string> listed;
    for (const char* title : {"Window", "Debug", "Develop"}) {
      ASSERT_NE(menu(title), nullptr) << title;
      // A copy: every frame builds the menus anew.
      const std::vector<MenuItem> entries = menu(title)->children;
      for (const MenuItem& entry : entries) {
        if (entry.id.empty() || kNotWindows.count(entry.id) != 0) continue;
        listed.insert(entry.id);
        const ToolWindow* row = rowFor(entry.id);
        ASSERT_NE(row, nullptr) << entry.id << " is in no row of the window table";
        EXPECT_TRUE(entry.enabled) << entry.id;
        EXPECT_EQ(entry.title, row->title);
        if (!row->draw) continue;  // the screen, which the controller draws
        app->settings.*(row->open) = false;
        frames(1);
        std::vector<std::string> others;
        for (const ToolWindow& other : app->toolWindows)
          if (other.name != row->name && drawn(other.name)) others.push_back(other.name);
        choose(entry.id);
        EXPECT_TRUE(app->settings.*(row->open)) << entry.id;
        EXPECT_TRUE(drawn(row->name)) << entry.id << " did not open " << row->name;
        // That window alone.
        for (const ToolWindow& other : app->toolWindows) {
          if (other.name == row->name) continue;
          const bool before = std::find(others.begin(), others.end(), other.name) != others.end();
          EXPECT_EQ(drawn(other.name), before) << entry.id << " changed " << other.name;
        }
        choose(entry.id);
        EXPECT_FALSE(drawn(row->name)) << entry.id << " did not close " << row->name;
      }
    }
    // Every row the model offers has its entry, and only those.
    for (const ToolWindow& row : app->toolWindows)
      EXPECT_EQ(listed.count(row.action) != 0, row.available()) << row.action;
    for (const std::string& id : model.offered) EXPECT_EQ(listed.count(id), 1u) << id;
    for (const std::string& id : model.absent) EXPECT_EQ(listed.count(id), 0u) << id;

    if (model.id == MachineId::AppleIIe || model.id == MachineId::AppleIIgs) {
      const ImVec2 at = menuTitle("Window");
      ASSERT_GE(at.x, 0.0f);
      click(at);
      screenshot(std::string("assembly-window-menu-") + model.key);
      ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, true);
      frame();
      ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, false);
      frame();
    }
  }
}

// The windows open when the program quits are open again at its next start,
// and so are the drive panel's inspector and the profiler's view.
TEST_F(Assembled, TheWindowsOpenAtQuitOpenAgainAtTheNextStart) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e", "[TessanSlots][apple2e]\nSlot2=mouse\nSlot4=mockingboard\nSlot7=smartport\n\n");
  frames(10);
  std::vector<std::string> opened;
  for (const ToolWindow& row : app->toolWindows) {
    if (!row.draw || !row.available()) continue;
    if (!drawn(row.name)) choose(row.action);
    ASSERT_TRUE(drawn(row.name)) << row.name;
    opened.push_back(row.name);
  }
  app->media.diskDrives->showInspector = true;  // as its switch sets it
  // The profiler's Flame Graph view, picked with the pointer: the third of
  // the four parts of the picker in its top row, 380 points wide and 170
  // points left of the window's right edge.
  ImGui::SetWindowFocus("Profiler");
  frames(2);
  const ImGuiWindow* profiler = ImGui::FindWindowByName("Profiler");
  ASSERT_NE(profiler, nullptr);
  click(ImVec2(profiler->ContentRegionRect.Max.x - 170 - 12 - 380 + 95 * 2.5f,
               profiler->ContentRegionRect.Min.y + ImGui::GetFrameHeight() * 0.5f));
  frames(2);
  ASSERT_EQ(windows->profiler.view, 2);
  restart();
  // What every window wrote is read back whole.
  const auto written = readFile(app->iniPath);
  ASSERT_TRUE(written);
  EXPECT_EQ(firstDamagedSettingsLine(std::string(written->begin(), written->end())), 0u);
  EXPECT_EQ(app->dialogs.settingsErrorText, "");
  frames(10);
  for (const std::string& name : opened) EXPECT_TRUE(drawn(name)) << name;
  EXPECT_TRUE(app->media.diskDrives->showInspector);
  EXPECT_EQ(windows->profiler.view, 2);
}

// The profiler's four views, as its window's row draws them over a second
// of recording: each picked with the pointer from the picker in the
// window's top row (four parts of a control 380 points wide, 170 points left
// of the right edge) stays picked, is what the settings keep, and is the one
// the window shows; a view the settings name at the start is the one shown.
TEST_F(Assembled, EachOfTheProfilersViewsIsShownAsPicked) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e", "ProfilerView=3\n");
  ASSERT_TRUE(profileASecond());
  ImGui::SetWindowPos("Profiler", ImVec2(10, 80));
  ImGui::SetWindowSize("Profiler", ImVec2(1180, 760));
  ImGui::SetWindowFocus("Profiler");
  frames(3);
  // The view the window draws: the one whose part it shows.
  const auto shown = [] {
    std::vector<int> views;
    const char* const PARTS[] = {"##routines", "##tree", "##flame", "##hot"};
    for (int view = 0; view < 4; ++view) {
      for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (w->Active && std::string(w->Name).rfind("Profiler/", 0) == 0 &&
            std::string(w->Name).find(PARTS[view]) != std::string::npos) {
          views.push_back(view);
          break;
        }
      }
    }
    return views;
  };
  EXPECT_EQ(windows->profiler.view, 3);
  EXPECT_EQ(shown(), std::vector<int>{3});
  for (const int view : {0, 1, 2, 3, 0}) {
    SCOPED_TRACE(view);
    const ImGuiWindow* profiler = ImGui::FindWindowByName("Profiler");
    ASSERT_NE(profiler, nullptr);
    click(ImVec2(profiler->ContentRegionRect.Max.x - 170 - 12 - 380 + 95 * (view + 0.5f),
                 profiler->ContentRegionRect.Min.y + ImGui::GetFrameHeight() * 0.5f));
    frames(3);
    EXPECT_EQ(windows->profiler.view, view);
    EXPECT_EQ(app->settings.profilerView, view);
    EXPECT_EQ(shown(), std::vector<int>{view});
    if (view == 1) screenshot("assembly-profiler-call-tree");
  }
}

// Closing the memory viewer from its menu entry switches the machine's
// record of memory activity off: a closed window costs the machine nothing.
TEST_F(Assembled, ClosingTheMemoryViewerStopsItsActivityRecord) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  const auto recording = [this] {
    return app->emulation.withMachine(
        [](host::MachineHost& host) { return host.emulator != nullptr && host.emulator->mmu().trackingEnabled; });
  };
  choose("debug.memory");
  ASSERT_TRUE(drawn("Memory Viewer"));
  windows->memory.activitySwitch = true;  // as the Activity switch sets it
  frames(3);
  EXPECT_TRUE(recording());
  choose("debug.memory");
  EXPECT_FALSE(drawn("Memory Viewer"));
  frames(3);
  EXPECT_FALSE(recording());
}

// Every link a window cannot work without is set, and every row but the
// screen's draws its window.
TEST_F(Assembled, EveryRequiredLinkIsSet) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  EXPECT_EQ(windows->unsetLinks(), std::vector<std::string>{});
  ASSERT_FALSE(app->toolWindows.empty());
  for (const ToolWindow& row : app->toolWindows) {
    EXPECT_FALSE(row.name.empty());
    EXPECT_NE(row.open, nullptr) << row.name;
    EXPECT_FALSE(row.action.empty()) << row.name;
    EXPECT_EQ(static_cast<bool>(row.draw), row.name != "Screen") << row.name;
    EXPECT_TRUE(row.available) << row.name;
  }
  // The About box, as Tessan ▸ About Tessan opens it.
  app->dialogs.about = true;
  frames(3);
  EXPECT_TRUE(drawn("About Tessan"));
  screenshot("assembly-about");
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, true);
  frame();
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, false);
  frames(2);
  EXPECT_FALSE(app->dialogs.about);
}

// The user guide that ships with the program tells of every window.
TEST_F(Assembled, TheUserGuideTellsOfEveryWindow) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  const auto bytes = readFile(std::string(TESSAN_SOURCE_RESOURCES_DIR) + "/help/index.html");
  ASSERT_TRUE(bytes);
  const std::string guide(bytes->begin(), bytes->end());
  for (const ToolWindow& row : app->toolWindows) {
    const std::string name = row.name.substr(0, row.name.find("###"));
    EXPECT_TRUE(guide.find(row.title) != std::string::npos || guide.find(name) != std::string::npos) << row.title;
  }
}

// Profiling started from the Debug menu, then the profiler closed and the
// model switched: the new machine records nothing, and the menu says so and
// starts it at the first choice.
TEST_F(Assembled, TheProfilingEntryFollowsAMachineBuiltWhileTheProfilerIsClosed) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  REQUIRE_MODEL(MachineId::AppleIIPlus);
  start("apple2e");
  const auto machineRecords = [&] {
    return app->emulation.withMachine(
        [](host::MachineHost& host) { return host.debug() != nullptr && host.debug()->profiler.recording; });
  };
  const auto profileEntry = [&]() -> std::string {
    for (const MenuItem& top : app->menus)
      for (const MenuItem& item : top.children)
        if (item.id == "debug.profile") return item.title;
    return {};
  };
  choose("debug.profile");
  ASSERT_TRUE(app->settings.showProfiler);
  ASSERT_TRUE(machineRecords());
  EXPECT_EQ(profileEntry(), "Stop Profiling");
  choose("debug.profiler");
  ASSERT_FALSE(app->settings.showProfiler);

  choose("machine.select.apple2plus");
  ASSERT_TRUE(chooseEntry("Switch"));
  ASSERT_EQ(app->settings.machineKey, "apple2plus");
  ASSERT_FALSE(machineRecords());
  frames(2);
  EXPECT_EQ(profileEntry(), "Start Profiling");
  choose("debug.profile");
  EXPECT_TRUE(machineRecords());
  EXPECT_TRUE(app->settings.showProfiler);
  EXPECT_EQ(profileEntry(), "Stop Profiling");
}

// A double-click on a routine of the profiler shows it in the CPU debugger,
// which opens and takes the focus.
TEST_F(Assembled, AProfilerDoubleClickShowsTheRoutineInTheDebugger) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  ASSERT_TRUE(profileASecond());
  ASSERT_FALSE(windows->profiler.model.functions.empty());
  ImGui::SetWindowPos("Profiler", ImVec2(10, 80));
  ImGui::SetWindowSize("Profiler", ImVec2(780, 880));
  frames(3);

  // The routines table of the profiler's window.
  const ImGuiTable* table = nullptr;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
    const ImGuiTable* t = g.Tables.TryGetMapData(i);
    if (t != nullptr && t->ColumnsCount == 6 && t->OuterWindow != nullptr &&
        std::string(t->OuterWindow->RootWindow->Name) == "Profiler")
      table = t;
  }
  ASSERT_NE(table, nullptr);
  const float header = ImGui::GetTextLineHeight() + 2 * ImGui::GetStyle().CellPadding.y;
  const float rowHeight = ImGui::GetTextLineHeight() + 10;
  // The first row that is a routine (not the top level) is double-clicked.
  ImVec2 row(table->OuterRect.Min.x + 60, table->OuterRect.Min.y + header + rowHeight * 0.5f);
  for (int r = 0; r < 4; ++r, row.y += rowHeight) {
    click(row);
    if (windows->profiler.selection && *windows->profiler.selection != ProfileModel::NONE) break;
  }
  EXPECT_FALSE(app->settings.showCpuDebugger) << "a single click only selects";
  click(row, 2);
  frames(3);
  ASSERT_TRUE(windows->profiler.selection);
  const uint32_t routine = *windows->profiler.selection;
  EXPECT_TRUE(app->settings.showCpuDebugger);
  EXPECT_TRUE(drawn("CPU Debugger"));
  EXPECT_TRUE(focused("CPU Debugger"));
  EXPECT_GT(displayOrder("CPU Debugger"), displayOrder("Profiler")) << "the debugger opened behind the profiler";
  EXPECT_EQ(windows->cpu.selected, routine);
  EXPECT_TRUE(windows->cpu.hasSelected);
  // The listing shows the routine's first instruction.
  bool listed = false;
  for (const auto& [address, top] : windows->cpu.rowPositions) listed = listed || address == routine;
  EXPECT_TRUE(listed);
  // Side by side for the picture.
  ImGui::SetWindowPos("CPU Debugger", ImVec2(800, 80));
  ImGui::SetWindowSize("CPU Debugger", ImVec2(990, 880));
  frames(2);
  screenshot("assembly-profiler-to-debugger");
}

// A breakpoint added in the memory viewer is the debugger's: it is in the
// one list, reaches the machine, and the viewer's grid and map mark it.
TEST_F(Assembled, MemoryViewerBreakpointsAreTheDebuggers) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  choose("debug.memory");
  ASSERT_TRUE(drawn("Memory Viewer"));
  ImGui::SetWindowPos("Memory Viewer", ImVec2(10, 80));
  ImGui::SetWindowSize("Memory Viewer", ImVec2(1200, 900));
  MemoryViewer& viewer = windows->memory;
  viewer.follow = MemoryViewer::FollowOff;
  viewer.goTo(0x0300, true);
  viewer.setCaret(0x0310, false);
  viewer.setCaret(0x031F, true);
  viewer.addBreakpoint(2, false);  // "Break on Write"
  viewer.setCaret(0x0300, false);
  viewer.addBreakpoint(0, false);  // "Break on Execute"
  viewer.setCaret(0x0340, false);
  viewer.setCaret(0x0347, true);
  viewer.addBreakpoint(1, false);  // "Break on Read"
  frames(3);
  const std::vector<Breakpoint>& list = windows->breakpoints.items;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].kind, Breakpoint::Write);
  EXPECT_EQ(list[0].start, 0x0310u);
  EXPECT_EQ(list[0].end, 0x031Fu);
  EXPECT_EQ(list[1].kind, Breakpoint::Exec);
  EXPECT_EQ(list[1].start, 0x0300u);
  EXPECT_EQ(list[2].kind, Breakpoint::Read);
  EXPECT_FALSE(windows->breakpoints.needsApply()) << "the frame hands the list to the machine";
  EXPECT_EQ(windows->cpu.panelTab, 0) << "the debugger shows its breakpoints";
  viewer.setCaret(0x0330, false);
  screenshot("assembly-memory-breakpoints");
  screenshotPart("assembly-memory-breakpoints-grid", 20, 190, 660, 300);
}

// A project's symbols reach the debugger as its own import does: the
// settings are marked changed, so the names are written with them and are
// there when the program starts again.
TEST_F(Assembled, AProjectsSymbolsAreKeptWithTheDebuggersSettings) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  const std::string project = folder.path() + "/loop";
  const auto write = [](const std::string& path, const std::string& text) {
    return writeFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  ASSERT_TRUE(write(project + ".bin", std::string("\x4C\x00\x03", 3)));  // JMP $0300
  ASSERT_TRUE(write(project + ".sym", "LOOP EQU $0300\n"));
  ASSERT_TRUE(write(project + ".tessan", R"({"output": "loop.bin", "symbols": "loop.sym", "load": "$0300",)"
                                         R"( "start": "memory", "machine": "apple2e"})"));
  ASSERT_TRUE(windows->openFile(project + ".tessan"));
  frames(3);
  ASSERT_TRUE(windows->develop.project) << windows->develop.message;

  // Nothing else is waiting to be written.
  ImGuiContext& g = *ImGui::GetCurrentContext();
  g.SettingsDirtyTimer = 0.0f;
  windows->develop.run();
  ASSERT_EQ(windows->develop.status, Develop::Running) << windows->develop.message;
  EXPECT_GT(g.SettingsDirtyTimer, 0.0f) << "the import did not mark the settings changed";
  const auto named = windows->cpu.symbols.lookup(0x0300);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "LOOP");

  // The debugger's section of the settings file, read by the program anew.
  size_t length = 0;
  const std::string ini = ImGui::SaveIniSettingsToMemory(&length);
  const size_t begin = ini.find("[TessanDebugger]");
  ASSERT_NE(begin, std::string::npos) << ini;
  const size_t end = ini.find("\n\n", begin);
  start("apple2e", ini.substr(begin, end == std::string::npos ? std::string::npos : end + 2 - begin));
  const auto kept = windows->cpu.symbols.lookup(0x0300);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->name, "LOOP");
}

// While the debugger holds the machine paused, the beam it marks reaches
// the screen renderer; running again takes the mark away.
TEST_F(Assembled, TheBeamReachesTheRendererWhileTheDebuggerIsPaused) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  choose("debug.cpu");
  EXPECT_EQ(renderer->params.beamX, -1.0f);
  EXPECT_EQ(renderer->params.beamY, -1.0f);
  choose("debug.continue");  // pause
  ASSERT_TRUE(windows->cpu.snap.paused);
  // Step until the beam is on the visible picture.
  bool marked = false;
  for (int i = 0; i < 400 && !marked; ++i) {
    choose("debug.stepinto");
    marked = renderer->params.beamY >= 0.0f && renderer->params.beamX >= 0.0f;
  }
  ASSERT_TRUE(marked);
  EXPECT_LE(renderer->params.beamY, 1.0f);
  EXPECT_LE(renderer->params.beamX, 1.0f);
  choose("debug.continue");  // run again
  frames(3);
  EXPECT_EQ(renderer->params.beamX, -1.0f);
  EXPECT_EQ(renderer->params.beamY, -1.0f);
}

// The status bar's speed is what the machine did in real time. With a clock
// of the test's own that moves three chunks' worth for every chunk the
// machine runs, the machine keeps up with a third of real time: the bar
// says so instead of the nominal clock. Paused from the Debug menu, it says
// it is paused.
TEST_F(Assembled, TheStatusBarShowsTheSpeedTheMachineMakes) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  auto chunks = std::make_shared<std::atomic<int>>(0);
  app->emulation.setSpeedClock([chunks] { return chunks->fetch_add(1) * 3.0 * 800.0 / 48000.0; });
  auto speed = [this] { return statusTexts(app->statusFacts()).speed; };
  // Waits for the text; the deadline only guards against a hang.
  auto waitFor = [&](const std::string& text) {
    tessan::test::eventually([&] {
      frame();
      return speed() == text;
    });
    return speed();
  };
  EXPECT_EQ(waitFor("0.341 MHz"), "0.341 MHz");
  const float barTop = HEIGHT - ImGui::GetFrameHeight() - 2.0f;
  screenshot("status_bar_third_of_real_time");
  screenshotPart("status_bar_third_of_real_time_part", WIDTH - 500, int(barTop) - 4, 500, HEIGHT - int(barTop) + 4);

  choose("debug.continue");  // pause
  ASSERT_TRUE(windows->cpu.snap.paused);
  EXPECT_EQ(waitFor("Paused"), "Paused");
  screenshot("status_bar_paused");
  screenshotPart("status_bar_paused_part", WIDTH - 500, int(barTop) - 4, 500, HEIGHT - int(barTop) + 4);

  choose("debug.continue");  // and on again
  EXPECT_EQ(waitFor("0.341 MHz"), "0.341 MHz");
}

}  // namespace
}  // namespace k7m::native
