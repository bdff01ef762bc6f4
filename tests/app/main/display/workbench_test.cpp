// ctest-labels: display real
// The workbench under a programmer's hands, in the program as assembled:
// text fields own their keys, windows come forward when a link or a click
// asks for them, every pop-up opens by the click that opens it.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/main/display/assembled_program.h"
#include "app/platform/host_services.h"
#include "support/temp_folder.h"

namespace k7m::native {
namespace {

class Workbench : public Assembled {
 protected:
  // Where the pointer meets the item with this label in the window or one of
  // its children (directly, or under an index the window pushed), scanning
  // the window's frame; (-1, -1) when nowhere.
  ImVec2 findItem(const char* root, const char* label, float step = 8.0f) {
    const ImGuiWindow* window = ImGui::FindWindowByName(root);
    if (window == nullptr) return ImVec2(-1, -1);
    // An inactive window shows no hover.
    ImGui::SetWindowFocus(root);
    frame();
    std::vector<ImGuiID> ids;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      if (w->RootWindow == nullptr || w->RootWindow->ID != window->ID) continue;
      ids.push_back(w->GetID(label));
      for (int index = 0; index < 4; ++index) ids.push_back(ImHashStr(label, 0, ImHashData(&index, sizeof index, w->ID)));
    }
    for (float y = window->Pos.y + 2; y < window->Pos.y + window->Size.y; y += step) {
      for (float x = window->Pos.x + 2; x < window->Pos.x + window->Size.x; x += step) {
        moveTo(ImVec2(x, y), false);
        const ImGuiID hovered = ImGui::GetCurrentContext()->HoveredId;
        if (hovered != 0 && std::find(ids.begin(), ids.end(), hovered) != ids.end()) return ImVec2(x, y);
      }
    }
    return ImVec2(-1, -1);
  }
  // Control-Reset until Applesoft's prompt shows: the firmware takes it
  // only once its start-up has gone far enough.
  void atApplesoftPrompt() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string text = app->emulation.withMachine([](host::MachineHost& host) { return host.screenText(); });
      if (text.find(']') != std::string::npos) return;
      choose("machine.ctrlreset");
      const uint64_t from = app->emulation.chunkCount.load();
      for (int i = 0; i < 500 && app->emulation.chunkCount.load() < from + 10; ++i) frame();
    }
    ADD_FAILURE() << "no Applesoft prompt";
  }

  // The BASIC window opened and its editor clicked; returns where.
  ImVec2 clickBasicEditor() {
    choose("debug.basic");
    EXPECT_TRUE(drawn("Applesoft BASIC"));
    ImGui::SetWindowPos("Applesoft BASIC", ImVec2(20, 80));
    ImGui::SetWindowSize("Applesoft BASIC", ImVec2(1100, 800));
    frames(2);
    const ImGuiWindow* editor = child("Applesoft BASIC", "##basiceditor");
    EXPECT_NE(editor, nullptr);
    if (editor == nullptr) return ImVec2(-1, -1);
    const ImVec2 at = editor->Pos + ImVec2(200, 40);
    click(at);
    return at;
  }
};

// The code editor's Command keys, with Control (the keyboard is not the
// screen's) and with Super (the Command key): select all, copy, cut, paste,
// undo and redo. None of them reaches the machine or a menu entry: Paste to
// Machine shares Command-V.
TEST_F(Workbench, TheEditorsCommandKeysWorkWithControlAndSuper) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  for (const int command : {int(ImGuiMod_Ctrl), int(ImGuiMod_Super)}) {
    SCOPED_TRACE(command == ImGuiMod_Ctrl ? "Control" : "Super");
    start("apple2e");
    clickBasicEditor();
    CodeEditor& editor = windows->basic.editor;
    ImGui::SetClipboardText("10 HOME");
    press(ImGuiKey_V, command);
    EXPECT_EQ(editor.text(), "10 HOME") << "paste";
    if (command == ImGuiMod_Ctrl) screenshot("workbench-basic-control-v");
    press(ImGuiKey_A, command);
    press(ImGuiKey_C, command);
    EXPECT_STREQ(ImGui::GetClipboardText(), "10 HOME") << "select all and copy";
    press(ImGuiKey_X, command);
    EXPECT_EQ(editor.text(), "") << "cut";
    EXPECT_STREQ(ImGui::GetClipboardText(), "10 HOME");
    press(ImGuiKey_Z, command);
    EXPECT_EQ(editor.text(), "10 HOME") << "undo";
    press(ImGuiKey_Z, command | ImGuiMod_Shift);
    EXPECT_EQ(editor.text(), "") << "redo";
    frames(3);
    const bool machinePasting = app->emulation.withMachine([](host::MachineHost& host) { return host.pastePending(); });
    EXPECT_FALSE(machinePasting) << "Paste to Machine took the key";
    EXPECT_LT(app->emulation.withMachine([](host::MachineHost& host) { return host.peek(0xC000); }), 0x80)
        << "a key reached the machine";
  }
}

// Lines typed faster than the frames come read as they read typed slowly:
// every key and Return of a frame arrives, in order.
TEST_F(Workbench, ABurstOfTypedLinesKeepsItsReturns) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  const std::string typed = "10 FOR I = 1 TO 3\nPRINT I\nNEXT I\nEND\n";
  start("apple2e");
  clickBasicEditor();
  for (const char c : typed) typeBurst(std::string(1, c));
  settle();
  const std::string slowly = windows->basic.editor.text();
  ASSERT_NE(slowly.find("NEXT I\n"), std::string::npos) << slowly;

  start("apple2e");
  clickBasicEditor();
  typeBurst(typed);
  settle();
  EXPECT_EQ(windows->basic.editor.text(), slowly);
}

// A click into the console (its input line, its output, its title bar) and
// the keys typed right after it, handed over in one batch of events while
// the screen had the keyboard: the console's input line takes them all,
// the machine none.
TEST_F(Workbench, KeysTypedRightAfterAClickGoToTheConsole) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  struct Target {
    const char* name;
    float x, y;  // fractions of the console's frame
  };
  for (const Target target : {Target{"input line", 0.5f, -20.0f}, Target{"output", 0.5f, 0.4f},
                              Target{"title bar", 0.5f, 12.0f}}) {
    SCOPED_TRACE(target.name);
    start("apple2e");
    choose("debug.console");
    ImGui::SetWindowPos("Console", ImVec2(1100, 100));
    ImGui::SetWindowSize("Console", ImVec2(680, 500));
    frames(2);
    // The screen takes the keyboard; away from the drive windows over it.
    const ImGuiWindow* screenWindow = ImGui::FindWindowByName("Screen");
    ASSERT_NE(screenWindow, nullptr);
    click(screenWindow->Pos + ImVec2(40, 60));
    frames(2);
    ASSERT_TRUE(app->input.keyboardToMachine);
    const ImGuiWindow* console = ImGui::FindWindowByName("Console");
    ASSERT_NE(console, nullptr);
    const auto along = [](float fraction, float from, float size) {
      return fraction < 0.0f ? from + size + fraction : fraction > 1.0f ? from + fraction : from + size * fraction;
    };
    const ImVec2 at(along(target.x, console->Pos.x, console->Size.x), along(target.y, console->Pos.y, console->Size.y));
    const size_t before = windows->console.lines.size();
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(at.x, at.y);
    io.AddMouseButtonEvent(0, true);
    io.AddMouseButtonEvent(0, false);
    for (const char c : std::string("bx 6\n")) {
      io.AddKeyEvent(keyFor(c), true);
      if (c != '\n') io.AddInputCharacter(static_cast<unsigned char>(c));
      io.AddKeyEvent(keyFor(c), false);
    }
    frame();
    settle();
    EXPECT_FALSE(app->input.keyboardToMachine);
    EXPECT_LT(app->emulation.withMachine([](host::MachineHost& host) { return host.peek(0xC000); }), 0x80)
        << "a key reached the machine";
    ASSERT_GT(windows->console.lines.size(), before) << "the console ran nothing";
    EXPECT_EQ(windows->console.lines[before].text, "* bx 6");
  }
}

// A window a link opens comes to the front and takes the keyboard: the CPU
// debugger a profiler double-click shows, whether it was never open, open
// under the profiler, or closed where the profiler now lies.
TEST_F(Workbench, AProfilerDoubleClickBringsTheDebuggerToTheFront) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  enum Before { NeverOpen, OpenUnder, ClosedUnder, DockedUnder };
  for (const Before before : {NeverOpen, OpenUnder, ClosedUnder, DockedUnder}) {
    SCOPED_TRACE(before);
    start("apple2e");
    if (before != NeverOpen) {
      choose("debug.cpu");
      ImGui::SetWindowPos("CPU Debugger", ImVec2(200, 120));
      ImGui::SetWindowSize("CPU Debugger", ImVec2(1000, 800));
      frames(2);
      if (before == ClosedUnder) choose("debug.cpu");
      if (before == DockedUnder) {
        if (!app->settings.windowDocking) choose("window.docking");
        // Nothing floats between the debugger and the screen it docks beside.
        if (app->settings.showDiskDrives) choose("window.drives");
        ASSERT_TRUE(dockBesideScreen("CPU Debugger", ImGuiDir_Right));
      }
    }
    // A program that calls the monitor's HOME over and over, recorded until
    // the profiler has seen a routine.
    atApplesoftPrompt();
    app->emulation.withMachine([](host::MachineHost& host) {
      host.pasteText("10 HOME : GOTO 10\rRUN\r");
      return 0;
    });
    const auto routineSeen = [this] {
      for (const ProfileModel::Function& f : windows->profiler.model.functions)
        if (f.address != ProfileModel::NONE) return true;
      return false;
    };
    for (int attempt = 0; attempt < 20 && !routineSeen(); ++attempt) {
      choose("debug.profile");
      const uint64_t from = app->emulation.chunkCount.load();
      for (int i = 0; i < 2000 && app->emulation.chunkCount.load() < from + 40; ++i) frame();
      choose("debug.profile");
      frames(3);
    }
    ASSERT_TRUE(routineSeen()) << windows->profiler.model.functions.size() << " paused " << windows->cpu.snap.paused << " chunks " << app->emulation.chunkCount.load();
    ASSERT_FALSE(windows->profiler.model.functions.empty());
    ImGui::SetWindowPos("Profiler", ImVec2(300, 160));
    ImGui::SetWindowSize("Profiler", ImVec2(780, 800));
    ImGui::SetWindowFocus("Profiler");
    frames(3);
    ASSERT_TRUE(focused("Profiler"));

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
    ASSERT_TRUE(focused("Profiler"));
    // Past the double-click time, so the selecting click does not pair with the next.
    frames(30);
    click(row, 2);
    EXPECT_EQ(windows->cpu.selected, *windows->profiler.selection);
    frames(3);
    EXPECT_TRUE(drawn("CPU Debugger"));
    EXPECT_TRUE(focused("CPU Debugger")) << ImGui::GetCurrentContext()->NavWindow->Name;
    EXPECT_GT(displayOrder("CPU Debugger"), displayOrder("Profiler")) << "the debugger stays under the profiler";
    // What the pointer meets where both lie is the debugger.
    const ImGuiWindow* debugger = ImGui::FindWindowByName("CPU Debugger");
    moveTo(debugger->Rect().GetCenter());
    ASSERT_NE(g.HoveredWindow, nullptr);
    EXPECT_STREQ(g.HoveredWindow->RootWindow->Name, "CPU Debugger");
    if (before == OpenUnder) screenshot("workbench-profiler-raises-debugger");
    if (before == DockedUnder) screenshot("workbench-profiler-raises-docked-debugger");
  }
}

// A stop the user asked for in the console brings the CPU debugger forward,
// but not over the console: its answer stays in sight and it keeps the
// keyboard.
TEST_F(Workbench, AStopDoesNotCoverTheConsoleThatAskedForIt) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  atApplesoftPrompt();
  app->emulation.withMachine([](host::MachineHost& host) {
    host.pasteText("10 HOME : GOTO 10\rRUN\r");
    return 0;
  });
  choose("debug.cpu");
  ImGui::SetWindowPos("CPU Debugger", ImVec2(100, 80));
  ImGui::SetWindowSize("CPU Debugger", ImVec2(1100, 800));
  choose("debug.console");
  ImGui::SetWindowPos("Console", ImVec2(700, 400));
  ImGui::SetWindowSize("Console", ImVec2(800, 420));
  frames(3);
  ASSERT_TRUE(focused("Console"));
  ASSERT_FALSE(windows->cpu.snap.paused);
  typeBurst("bp FC58\n");
  for (int i = 0; i < 600 && !windows->cpu.snap.paused; ++i) frame();
  ASSERT_TRUE(windows->cpu.snap.paused) << "the breakpoint did not stop the machine";
  frames(3);
  EXPECT_TRUE(focused("Console"));
  EXPECT_GT(displayOrder("Console"), displayOrder("CPU Debugger")) << "the debugger covers the console";
  EXPECT_GT(displayOrder("CPU Debugger"), displayOrder("5.25\" Drives###Disk Drives")) << "the debugger stayed back";
  screenshot("workbench-stop-beside-console");
}

// The memory viewer's context menu opens with a right-click in the hex grid,
// and each of its entries does its work when clicked.
TEST_F(Workbench, TheMemoryViewersContextMenuOpensAndEveryEntryWorks) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  choose("debug.memory");
  ASSERT_TRUE(drawn("Memory Viewer"));
  ImGui::SetWindowPos("Memory Viewer", ImVec2(10, 80));
  ImGui::SetWindowSize("Memory Viewer", ImVec2(1200, 900));
  MemoryViewer& viewer = windows->memory;
  viewer.follow = MemoryViewer::FollowOff;
  viewer.goTo(0x0300, true);
  frames(3);
  const ImGuiWindow* grid = child("Memory Viewer", "##grid");
  ASSERT_NE(grid, nullptr);
  // The cell of $0300, as the pointer finds it: its row, then its column.
  ImVec2 cell(grid->Pos.x + 16 + 8 * ImGui::GetFontSize() * 0.6f, -1);
  for (float y = grid->Pos.y + 8; y < grid->Pos.y + grid->Size.y && cell.y < 0; y += 6) {
    moveTo(ImVec2(cell.x, y));
    if (viewer.hoveredValid && (viewer.hovered & ~0xFu) == 0x0300) cell.y = y;
  }
  ASSERT_GE(cell.y, 0.0f) << "no row of the grid shows $0300";
  for (float x = grid->Pos.x + 16; x < grid->Pos.x + grid->Size.x * 0.5f; x += 4) {
    moveTo(ImVec2(x, cell.y));
    if (viewer.hoveredValid && viewer.hovered == 0x0300) {
      cell.x = x;
      break;
    }
  }
  ASSERT_EQ(viewer.hovered, 0x0300u);
  rightClick(cell);
  EXPECT_NE(openPopup(), nullptr) << "a right-click in the grid opened no menu";
  EXPECT_EQ(viewer.menuAddress, 0x0300u);
  closePopups();
  const auto openMenu = [&] {
    rightClick(cell);
    return openPopup() != nullptr;
  };
  const auto peek = [this](uint32_t address) {
    return app->emulation.withMachine([address](host::MachineHost& host) { return host.peek(address); });
  };

  ASSERT_TRUE(openMenu());
  screenshot("workbench-memory-context-menu");
  ASSERT_TRUE(chooseEntry("Copy Address"));
  EXPECT_STREQ(ImGui::GetClipboardText(), "$0300");

  ASSERT_TRUE(openMenu());
  const ImVec2 copyAs = menuEntry(openPopup(), "Copy As");
  ASSERT_GE(copyAs.x, 0.0f);
  click(copyAs);
  frames(2);
  ImGui::SetClipboardText("");
  ASSERT_TRUE(chooseEntry("Hex Bytes")) << "the Copy As submenu";
  EXPECT_STRNE(ImGui::GetClipboardText(), "");

  // Paste Hex writes the bytes at the address; Undo and Redo take them back
  // and again.
  const uint8_t before[2] = {peek(0x0300), peek(0x0301)};
  const uint8_t pasted[2] = {uint8_t(before[0] ^ 0x5A), uint8_t(before[1] ^ 0xA5)};
  char hex[16];
  std::snprintf(hex, sizeof hex, "%02X %02X", pasted[0], pasted[1]);
  ImGui::SetClipboardText(hex);
  ASSERT_TRUE(openMenu());
  ASSERT_TRUE(chooseEntry("Paste Hex"));
  frames(3);
  EXPECT_EQ(peek(0x0300), pasted[0]);
  EXPECT_EQ(peek(0x0301), pasted[1]);
  ASSERT_TRUE(openMenu());
  ASSERT_TRUE(chooseEntry("Undo"));
  frames(3);
  EXPECT_EQ(peek(0x0300), before[0]);
  EXPECT_EQ(peek(0x0301), before[1]);
  ASSERT_TRUE(openMenu());
  ASSERT_TRUE(chooseEntry("Redo"));
  frames(3);
  EXPECT_EQ(peek(0x0300), pasted[0]);

  // Each kind of breakpoint, for the one address.
  const struct {
    const char* entry;
    Breakpoint::Kind kind;
  } breaks[] = {{"Break on Read", Breakpoint::Read},
                {"Break on Write", Breakpoint::Write},
                {"Break on Access", Breakpoint::ReadWrite},
                {"Break on Execute", Breakpoint::Exec}};
  for (const auto& b : breaks) {
    SCOPED_TRACE(b.entry);
    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(chooseEntry(b.entry));
    ASSERT_FALSE(windows->breakpoints.items.empty());
    EXPECT_EQ(windows->breakpoints.items.back().kind, b.kind);
    EXPECT_EQ(windows->breakpoints.items.back().start, 0x0300u);
  }
  EXPECT_EQ(windows->breakpoints.items.size(), 4u);

  ASSERT_TRUE(openMenu());
  ASSERT_TRUE(chooseEntry("Disassemble Here"));
  frames(3);
  EXPECT_TRUE(drawn("CPU Debugger"));
  EXPECT_TRUE(focused("CPU Debugger"));
  EXPECT_EQ(windows->cpu.selected, 0x0300u);
}

// Every pop-up a window opens from a click (right-click menus and buttons
// that open a list) opens, by that click, and is drawn.
TEST_F(Workbench, EveryPopupOpensFromTheClickThatOpensIt) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  struct Row {
    const char* name;
    std::function<ImVec2()> place;  // opens what is needed, says where to click
    int button;
  };
  const Row rows[] = {
      {"the toolbar's machine choice",
       [this] {
         ImGuiWindow* bar = ImGui::FindWindowByName("##Toolbar");
         if (bar == nullptr) return ImVec2(-1, -1);
         const ImGuiID id = bar->GetID("##machine");
         for (float x = bar->Pos.x; x < bar->Pos.x + bar->Size.x; x += 10) {
           moveTo(ImVec2(x, bar->Pos.y + bar->Size.y * 0.5f));
           if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, bar->Pos.y + bar->Size.y * 0.5f);
         }
         return ImVec2(-1, -1);
       },
       0},
      {"the CPU debugger's line menu",
       [this] {
         choose("debug.cpu");
         ImGui::SetWindowPos("CPU Debugger", ImVec2(100, 80));
         ImGui::SetWindowSize("CPU Debugger", ImVec2(1100, 800));
         frames(3);
         const ImGuiWindow* code = child("CPU Debugger", "##code");
         return code == nullptr ? ImVec2(-1, -1) : code->Rect().GetCenter();
       },
       1},
      {"the memory viewer's grid menu",
       [this] {
         choose("debug.memory");
         ImGui::SetWindowPos("Memory Viewer", ImVec2(10, 80));
         ImGui::SetWindowSize("Memory Viewer", ImVec2(1200, 900));
         frames(3);
         const ImGuiWindow* grid = child("Memory Viewer", "##grid");
         return grid == nullptr ? ImVec2(-1, -1) : grid->Pos + ImVec2(grid->Size.x * 0.25f, grid->Size.y * 0.5f);
       },
       1},
      {"the 5.25-inch drives' Recent list",
       [this] {
         if (!app->settings.showDiskDrives) choose("window.drives");
         frames(2);
         return findItem("5.25\" Drives###Disk Drives", "Recent", 12.0f);
       },
       0},
      {"the full page's menu",
       [this] {
         choose("view.fullpage");
         frames(3);
         // Clear of the tool windows that float over the page.
         return ImGui::GetMainViewport()->Pos + ImVec2(40, 40);
       },
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    start("apple2e");
    const ImVec2 at = row.place();
    ASSERT_GE(at.x, 0.0f) << "found nowhere to click";
    // A first click activates the window, the next reaches what is under i
    click(at);
    closePopups();
    if (row.button == 1)
      rightClick(at);
    else
      click(at);
    EXPECT_NE(openPopup(), nullptr) << "the click opened no pop-up";
    screenshot(std::string("workbench-popup-") + std::to_string(&row - rows));
    closePopups();
  }
}

// A docked window's tab bar: the strip under the tabs is the tab bar's own
// colour across the node, with no black band under the tab.
TEST_F(Workbench, ADockedWindowsTabBarHasNoBlackStrip) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e", "[Tessan][Settings]\nWindowDocking=1\n\n");
  if (app->settings.showDiskDrives) choose("window.drives");
  choose("debug.console");
  ImGui::SetWindowPos("Console", ImVec2(300, 200));
  ImGui::SetWindowSize("Console", ImVec2(700, 400));
  frames(2);
  ASSERT_TRUE(dockBesideScreen("Console", ImGuiDir_Right));
  choose("debug.memory");
  ImGui::SetWindowPos("Memory Viewer", ImVec2(300, 200));
  frames(2);
  ASSERT_TRUE(dockAsTab("Memory Viewer", "Console"));
  frames(2);
  const ImGuiWindow* memory = ImGui::FindWindowByName("Memory Viewer");
  ASSERT_TRUE(memory->DockIsActive);
  const ImRect node = memory->DockNode->Rect();
  // No row from the top of the node to a little below the tabs is dark
  // across most of its width.
  const auto darkRows = [&] {
    int rows = 0;
    for (int y = int(node.Min.y); y < int(node.Min.y) + int(ImGui::GetFrameHeight()) + 12; ++y) {
      int dark = 0, all = 0;
      for (int x = int(node.Min.x) + 2; x < int(node.Max.x) - 2; ++x, ++all) {
        const uint8_t* p = &pixels[(size_t(y) * WIDTH + size_t(x)) * 4];
        if (p[0] < 0x14 && p[1] < 0x14 && p[2] < 0x14) ++dark;
      }
      if (dark * 5 > all * 4) ++rows;
    }
    return rows;
  };
  screenshot("workbench-docked-tab-bar");
  EXPECT_EQ(darkRows(), 0);
  ui::applyTheme(false, ui::systemColours(false));
  frames(2);
  screenshot("workbench-docked-tab-bar-light");
  EXPECT_EQ(darkRows(), 0);
}

// The BASIC window's rule builder, opened by its "if…" button: a rule on a
// variable typed by name shows the name in the preview, and Apply hands the
// machine the condition it evaluates.
TEST_F(Workbench, TheRulePreviewNamesTheBasicVariable) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  clickBasicEditor();
  const ImVec2 button = findItem("Applesoft BASIC", "if\u2026", 6.0f);
  ASSERT_GE(button.x, 0.0f);
  click(button);
  ImGuiWindow* builder = openPopup();
  ASSERT_NE(builder, nullptr) << "the if\u2026 button opened no rule builder";
  const std::string name = builder->Name;
  const ImVec2 variable = findItem(name.c_str(), "##var", 6.0f);
  ASSERT_GE(variable.x, 0.0f);
  click(variable);
  typeBurst("I");
  settle();
  const ImVec2 value = findItem(name.c_str(), "##value", 6.0f);
  ASSERT_GE(value.x, 0.0f);
  click(value);
  typeBurst("4");
  settle();
  EXPECT_EQ(windows->basic.ruleBuilder.preview(AddressResolver(), false), "I==4");
  screenshot("workbench-rule-preview");
  const ImVec2 apply = findItem(name.c_str(), "Apply", 6.0f);
  ASSERT_GE(apply.x, 0.0f);
  click(apply);
  frames(2);
  ASSERT_FALSE(windows->basic.breakpoints.empty());
  EXPECT_EQ(windows->basic.breakpoints.back().condition, "BV(73,0)==4");
}

// Read replaces unsaved work in the BASIC window's editor only once the
// user has said so.
TEST_F(Workbench, ReadAsksBeforeReplacingUnsavedWork) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  atApplesoftPrompt();
  app->emulation.withMachine([](host::MachineHost& host) {
    host.pasteText("10 HOME\r");
    return 0;
  });
  for (int i = 0; i < 600 && app->emulation.withMachine([](host::MachineHost& host) { return host.pastePending(); });
       ++i)
    frame();
  clickBasicEditor();
  typeBurst("20 END");
  settle();
  const std::string typed = windows->basic.editor.text();
  ASSERT_NE(typed.find("20 END"), std::string::npos);
  const ImVec2 read = findItem("Applesoft BASIC", "Read");
  ASSERT_GE(read.x, 0.0f);
  click(read);
  ImGuiWindow* question = openPopup();
  ASSERT_NE(question, nullptr) << "Read replaced the editor's text without asking";
  EXPECT_EQ(windows->basic.editor.text(), typed);
  screenshot("workbench-basic-read-question");
  const std::string name = question->Name;
  const ImVec2 cancel = findItem(name.c_str(), "Cancel", 6.0f);
  ASSERT_GE(cancel.x, 0.0f);
  click(cancel);
  EXPECT_EQ(openPopup(), nullptr);
  EXPECT_EQ(windows->basic.editor.text(), typed);

  click(read);
  ASSERT_NE(openPopup(), nullptr);
  const ImVec2 confirm = findItem(openPopup()->Name, "Read", 6.0f);
  ASSERT_GE(confirm.x, 0.0f);
  click(confirm);
  frames(2);
  EXPECT_EQ(windows->basic.editor.text(), "10 HOME");
}

// The panel Develop ▸ Open Project… shows asks in plain English.
TEST_F(Workbench, TheOpenProjectPanelSaysATessanProject) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  choose("develop.open");
  frames(2);
  const ImGuiWindow* panel = openPopup();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(std::string(panel->Name).substr(0, std::string(panel->Name).find("###")), "Open a Tessan project");
}

// A window the program places for the first time opens inside the main
// window, even one wider than the room to its right: the profiler in a main
// window of the size the program first opens.
TEST_F(Workbench, AWindowOpensInsideTheMainWindow) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  displaySize = ImVec2(1280, 860);
  start("apple2e");
  choose("debug.profiler");
  frames(2);
  const ImGuiWindow* profiler = ImGui::FindWindowByName("Profiler");
  ASSERT_NE(profiler, nullptr);
  const ImGuiViewport* main = ImGui::GetMainViewport();
  EXPECT_GE(profiler->Pos.x, main->WorkPos.x);
  EXPECT_GE(profiler->Pos.y, main->WorkPos.y);
  EXPECT_LE(profiler->Pos.x + profiler->Size.x, main->WorkPos.x + main->WorkSize.x);
  EXPECT_LE(profiler->Pos.y + profiler->Size.y, main->WorkPos.y + main->WorkSize.y);
  screenshotPart("workbench-profiler-first-place", 0, HEIGHT - 860, 1280, 860);
}

// The notice that the help could not be shown stays inside the main window
// when the screen it is centred on is narrow, docked at the window's edge.
TEST_F(Workbench, TheHelpNoticeStaysInsideTheMainWindow) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  displaySize = ImVec2(1280, 860);
  start("apple2e", "[Tessan][Settings]\nWindowDocking=1\n\n");
  if (app->settings.showDiskDrives) choose("window.drives");
  choose("debug.cpu");
  ImGui::SetWindowPos("CPU Debugger", ImVec2(200, 120));
  ImGui::SetWindowSize("CPU Debugger", ImVec2(1000, 700));
  frames(2);
  ASSERT_TRUE(dockBesideScreen("CPU Debugger", ImGuiDir_Right));
  // The splitter between the screen and the debugger dragged to the left.
  const ImGuiWindow* screenWindow = ImGui::FindWindowByName("Screen");
  const ImVec2 splitter(screenWindow->Pos.x + screenWindow->Size.x + 1.0f, screenWindow->Pos.y + screenWindow->Size.y * 0.5f);
  moveTo(splitter);
  ImGui::GetIO().AddMouseButtonEvent(0, true);
  frame();
  for (int step = 1; step <= 6; ++step) moveTo(splitter - ImVec2(60.0f * float(step), 0));
  ImGui::GetIO().AddMouseButtonEvent(0, false);
  frames(3);
  ASSERT_LT(screenWindow->Size.x, 400.0f) << "the screen is not narrow";
  // The shell's own hook, on a system without xdg-open.
  tessan::test::TempFolder emptyPath;
  const std::string guide = std::string(TESSAN_SOURCE_RESOURCES_DIR) + "/help/index.html";
  app->platform.showHelp = [&emptyPath, guide] {
    const char* path = std::getenv("PATH");
    const std::string kept = path != nullptr ? path : "";
    setenv("PATH", emptyPath.path().c_str(), 1);
    std::optional<std::string> failure = showUserGuide(guide, std::chrono::seconds(5));
    setenv("PATH", kept.c_str(), 1);
    return failure;
  };
  choose("help.book");
  frames(2);
  ASSERT_FALSE(app->dialogs.noticeText.empty());
  const ImDrawList* notice = ImGui::GetForegroundDrawList(ImGui::GetMainViewport());
  ASSERT_FALSE(notice->VtxBuffer.empty());
  for (const ImDrawVert& v : notice->VtxBuffer) {
    EXPECT_GE(v.pos.x, 0.0f);
    EXPECT_LE(v.pos.x, displaySize.x);
    if (v.pos.x < 0.0f || v.pos.x > displaySize.x) break;
  }
  screenshotPart("workbench-help-notice", 0, HEIGHT - 860, 1280, 860);
}

// The console's help wraps at the window's right edge instead of running
// past it: no text is drawn beyond the output's right side.
TEST_F(Workbench, TheConsolesHelpWrapsAtTheWindowsEdge) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  choose("debug.console");
  ImGui::SetWindowPos("Console", ImVec2(100, 100));
  ImGui::SetWindowSize("Console", ImVec2(420, 600));
  frames(3);
  ASSERT_TRUE(focused("Console"));
  typeBurst("help\n");
  settle();
  const ImGuiWindow* output = child("Console", "##output");
  ASSERT_NE(output, nullptr);
  float right = 0.0f;
  const ImDrawList* list = output->DrawList;
  for (const ImDrawVert& v : list->VtxBuffer) right = std::max(right, v.pos.x);
  EXPECT_LE(right, output->Pos.x + output->Size.x) << "text runs past the console's right edge";
  EXPECT_FALSE(output->ScrollbarX) << "the help needs a horizontal scroll bar";
  screenshot("workbench-console-help");
}

// In the CPU debugger's listing an operand shown by its symbol name, on an
// instruction that does not jump, tells its plain operand when hovered.
TEST_F(Workbench, AListingOperandShownByNameTellsThePlainOperand) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  choose("debug.cpu");
  ImGui::SetWindowPos("CPU Debugger", ImVec2(100, 80));
  ImGui::SetWindowSize("CPU Debugger", ImVec2(1100, 800));
  choose("debug.continue");  // pause
  ASSERT_TRUE(windows->cpu.snap.paused);
  // HOME's neighbourhood writes the monitor's zero-page cells, which the
  // listing names (STA CH for STA $24).
  windows->cpu.showInListing(0xFC58);
  frames(3);
  const ImGuiWindow* code = child("CPU Debugger", "##code");
  ASSERT_NE(code, nullptr);
  const host::Instruction* named = nullptr;
  float top = -1.0f;
  for (const host::Instruction& line : windows->cpu.snap.lines) {
    if (line.operandText != "$24" || line.flow != 0) continue;
    for (const auto& [address, rowTop] : windows->cpu.rowPositions)
      if (address == line.address) top = rowTop;
    if (top >= 0.0f) {
      named = &line;
      break;
    }
  }
  ASSERT_NE(named, nullptr) << "no instruction on $24 in view";
  const std::string plain = named->operandText;
  const float y = top + ImGui::GetTextLineHeight() * 0.5f + 2.0f;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  bool shown = false;
  for (float x = code->Pos.x + 120; x < code->Pos.x + code->Size.x * 0.6f && !shown; x += 4) {
    moveTo(ImVec2(x, y), false);
    const ImGuiWindow* tip = nullptr;
    for (ImGuiWindow* w : g.Windows)
      if ((w->Flags & ImGuiWindowFlags_Tooltip) != 0 && w->Active) tip = w;
    if (tip == nullptr || !tip->Active) continue;
    ImGui::PushFont(nullptr, 0.0f);
    const float width = ImGui::CalcTextSize(plain.c_str()).x;
    ImGui::PopFont();
    // A tooltip as wide as the plain operand (the others, the cycles and
    // the links' "Go to", are far wider).
    shown = std::abs(tip->ContentSize.x - width) < 2.0f;
  }
  EXPECT_TRUE(shown) << "hovering the named operand did not tell " << plain;
  screenshot("workbench-listing-operand-tooltip");
}

}  // namespace
}  // namespace k7m::native
