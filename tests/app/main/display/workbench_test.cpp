// ctest-labels: display real
// The workbench under a programmer's hands, in the program as assembled:
// text fields own their keys, windows come forward when a link or a click
// asks for them, every pop-up opens by the click that opens it.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main/display/assembled_program.h"
#include "app/media/disk_drives.h"
#include "app/platform/host_services.h"
#include "app/states/save_states.h"
#include "app/ui/file_dialog.h"
#include "core/disk/disk_controller.h"
#include "core/disk/smartport_card.h"
#include "core/iigs/iigs_machine.h"
#include "core/iigs/iigs_memory.h"
#include "support/temp_folder.h"
#include "support/testdata.h"

namespace k7m::native {
namespace {

class Workbench : public Assembled {
 protected:
  // Control-Reset until Applesoft's prompt shows: the firmware takes it
  // only once its start-up has gone far enough.
  void atApplesoftPrompt() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string text = app->emulation.withMachine([](host::MachineHost& host) { return host.screenText(); });
      if (text.find(']') != std::string::npos) return;
      choose("machine.ctrlreset");
      const uint64_t from = app->emulation.chunkCount.load();
      waitFor([&] { return app->emulation.chunkCount.load() >= from + 10; });
    }
    ADD_FAILURE() << "no Applesoft prompt";
  }
  // Frames until the condition holds; the deadline only guards against a hang.
  bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      frame(false);
      std::this_thread::yield();
    }
    return true;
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
  // Clicks (twice for a double-click) the item with this id in the pop-up
  // drawn on top; false when it is not there.
  bool clickInPopup(ImGuiID id, int times = 1) {
    const ImVec2 at = pointIn(openPopup(), id, 4.0f);
    if (at.x < 0.0f) return false;
    click(at, times);
    frames(2);
    return true;
  }
  static ImGuiID popupId() {
    const ImGuiWindow* popup = openPopup();
    return popup == nullptr ? 0 : popup->ID;
  }
  // The id the menu bar gives an entry of a menu (found by the titles down
  // to it) in the pop-up that shows the menu: under the entry's place in it.
  ImGuiID menuBarEntryId(ImGuiID popup, const std::vector<std::string>& path, const std::string& title) const {
    const std::vector<MenuItem>* entries = &app->menus;
    for (const std::string& step : path) {
      const auto found = std::find_if(entries->begin(), entries->end(), [&](const MenuItem& m) { return m.title == step; });
      if (found == entries->end()) return 0;
      entries = &found->children;
    }
    for (size_t i = 0; i < entries->size(); ++i)
      if ((*entries)[i].title == title) return idOf(idOf(popup, static_cast<int>(i)), title.c_str());
    return 0;
  }
  static ImGuiID inPopup(const char* label) { return popupId() == 0 ? 0 : idOf(popupId(), label); }
  // A window shown by its menu entry unless it is, put in its place and
  // brought to the front by a click on its title.
  ImGuiWindow* show(const char* action, const char* name, ImVec2 place, ImVec2 size = ImVec2(0, 0)) {
    if (!drawn(name)) choose(action);
    ImGui::SetWindowPos(name, place);
    if (size.x > 0.0f) ImGui::SetWindowSize(name, size);
    frames(2);
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    if (w == nullptr || !w->Active) return nullptr;
    click(ImVec2(w->Pos.x + w->Size.x * 0.5f, w->Pos.y + ImGui::GetFrameHeight() * 0.5f));
    return w;
  }
  // Text typed into the field that has the keyboard, taken to the end.
  void type(const std::string& text) {
    typeBurst(text);
    settle();
  }
  // The cell of the memory viewer's grid that shows this address, as the
  // pointer finds it: its row, then its column; (-1, -1) when none does.
  ImVec2 memoryCell(uint32_t address) {
    MemoryViewer& viewer = windows->memory;
    viewer.follow = MemoryViewer::FollowOff;
    viewer.goTo(address, true);
    frames(3);
    const ImGuiWindow* grid = child("Memory Viewer", "##grid");
    if (grid == nullptr) return ImVec2(-1, -1);
    ImVec2 cell(grid->Pos.x + 16 + 8 * ImGui::GetFontSize() * 0.6f, -1);
    for (float y = grid->Pos.y + 8; y < grid->Pos.y + grid->Size.y && cell.y < 0; y += 6) {
      moveTo(ImVec2(cell.x, y), false);
      if (viewer.hoveredValid && (viewer.hovered & ~0xFu) == (address & ~0xFu)) cell.y = y;
    }
    if (cell.y < 0.0f) return ImVec2(-1, -1);
    for (float x = grid->Pos.x + 16; x < grid->Pos.x + grid->Size.x * 0.5f; x += 4) {
      moveTo(ImVec2(x, cell.y), false);
      if (viewer.hoveredValid && viewer.hovered == address) return ImVec2(x, cell.y);
    }
    return ImVec2(-1, -1);
  }
  uint8_t peek(uint32_t address) {
    return app->emulation.withMachine([address](host::MachineHost& host) { return host.peek(address); });
  }
  // A little-endian word, as Applesoft keeps its pointers.
  uint16_t word(uint16_t address) { return uint16_t(peek(address) | peek(uint16_t(address + 1)) << 8); }
  // The Memory Viewer's status line with the pointer over the byte.
  std::string said(uint32_t address) {
    if (memoryCell(address).x < 0.0f) return "no cell";
    return frameText();
  }
  // The CPU debugger's count of imported symbols as its listing's header
  // shows it, and its tooltip, found with the pointer just before the button
  // that forgets them; empty when there is none.
  std::pair<std::string, std::string> importedSymbolCount() {
    const ImGuiWindow* w = ImGui::FindWindowByName("CPU Debugger");
    if (w == nullptr) return {};
    const ImVec2 forget = pointIn(w, idOf(idOf(w->ID, "codeheader"), "##clearimported"), 2.0f);
    if (forget.x < 0.0f) return {};
    const std::string header = "{ Go to address or name } ";
    for (float x = forget.x - 4; x > forget.x - 40; x -= 2) {
      moveTo(ImVec2(x, forget.y), false);
      std::pair<std::string, std::string> found;
      std::istringstream text(frameText());
      for (std::string line; std::getline(text, line);) {
        if (line.rfind(header, 0) == 0) {
          found.first = line.substr(header.size());
        } else if (line.find("symbols") != std::string::npos && line.find("Forget") == std::string::npos) {
          found.second = line;
        }
      }
      if (!found.second.empty()) return found;
    }
    return {};
  }
  // The CPU debugger, and the console beside it with the keys.
  void debuggerAndConsole() {
    show("debug.cpu", "CPU Debugger", ImVec2(40, 80), ImVec2(1000, 800));
    choose("debug.console");
    ImGui::SetWindowPos("Console", ImVec2(1060, 80));
    ImGui::SetWindowSize("Console", ImVec2(700, 600));
    frames(3);
  }
  // The console's reports of a stop, oldest first.
  std::vector<std::string> toldStops() const {
    std::vector<std::string> told;
    for (const ConsoleWindow::Line& line : windows->console.lines)
      if (line.style == ConsoleWindow::Line::Event) told.push_back(line.text);
    return told;
  }
  // Continue from the Debug menu, and frames until the machine stops again.
  // The clock the frames keep: the 65C816's own cycles go as fast as its
  // speed, the IIgs's frames by its 1 MHz clock.
  uint64_t frameClock() {
    return app->emulation.withMachine([](host::MachineHost& host) {
      return host.iigs ? host.iigs->memory->cycles : host.cpuState().cycles;
    });
  }

  bool continueToTheNextStop() {
    const CpuDebugger& cpu = windows->cpu;
    const uint64_t from = cpu.snap.cpu.cycles;
    choose("debug.continue");
    return waitFor([&] { return cpu.snap.paused && cpu.snap.cpu.cycles != from && cpu.status != "Running"; });
  }
  // A click on slot 1 of the Save States window: on its card saves there
  // ("Save here"), on its "Load" button loads it.
  bool clickSlotOne(const char* item) {
    ImGuiWindow* w = show("window.states", "Save States", ImVec2(1060, 80), ImVec2(720, 880));
    const ImGuiWindow* slots = child("Save States", "##slots");
    if (w == nullptr || slots == nullptr) return false;
    const ImGuiID slot = idOf(slots->ID, "slot-1");
    const ImVec2 card = pointIn(slots, idOf(slot, "##card"), 16.0f);
    if (card.x < 0.0f) return false;
    if (std::string(item) == "##card") {
      click(card + ImVec2(0, 150));
    } else {
      const ImVec2 at = pointIn(slots, idOf(slot, item), 4.0f);
      if (at.x < 0.0f) return false;
      click(at);
    }
    frames(2);
    return true;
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

// Lines typed with Shift, its keys and characters handed over as the SDL
// backend hands them (Shift down, the key with its character, Shift up),
// however many of them one frame takes: a key at a time, or the whole burst
// in one frame as Dear ImGui gives it when it does not spread the queue over
// frames. Every character arrives in order, and each line reads as typed.
TEST_F(Workbench, ABurstOfShiftedKeysReachesTheEditorWhole) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  // After a Return the editor gives the next line its number.
  const std::string typed = "10 DIM A(5)\nFOR I = 1 TO 3\nNEXT\nPRINT \"HeLLo\"\n";
  const std::string wanted = "10 DIM A(5)\n20 FOR I = 1 TO 3\n30 NEXT\n40 PRINT \"HeLLo\"\n50 ";
  struct Event {
    ImGuiKey key;  // None for a character
    bool down;
    bool shift;  // the modifier state the event comes with
    char character;
  };
  std::vector<Event> events;
  for (const char c : typed) {
    const bool shifted = (c >= 'A' && c <= 'Z') || c == '(' || c == ')' || c == '"';
    const ImGuiKey key = c == '(' ? ImGuiKey_9 : c == ')' ? ImGuiKey_0 : keyFor(c);
    if (shifted) events.push_back({ImGuiKey_LeftShift, true, true, 0});
    events.push_back({key, true, shifted, 0});
    if (c != '\n') events.push_back({ImGuiKey_None, false, shifted, c});
    if (shifted) events.push_back({ImGuiKey_LeftShift, false, false, 0});
    events.push_back({key, false, false, 0});
  }
  for (const bool oneFrame : {false, true}) {
    SCOPED_TRACE(oneFrame ? "the whole burst in one frame" : "a key a frame");
    start("apple2e");
    clickBasicEditor();
    press(ImGuiKey_A, ImGuiMod_Ctrl);
    press(ImGuiKey_Backspace);
    ASSERT_EQ(windows->basic.editor.text(), "");
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigInputTrickleEventQueue = !oneFrame;
    for (const Event& e : events) {
      if (e.key == ImGuiKey_None) {
        io.AddInputCharacter(static_cast<unsigned char>(e.character));
        continue;
      }
      io.AddKeyEvent(ImGuiMod_Shift, e.shift);
      io.AddKeyEvent(e.key, e.down);
      if (!oneFrame && e.key != ImGuiKey_LeftShift) frame(false);
    }
    frame();
    settle();
    io.ConfigInputTrickleEventQueue = true;
    EXPECT_EQ(windows->basic.editor.text(), wanted);
    if (oneFrame) screenshot("workbench-basic-shifted-burst");
  }
}

// The chords the firmware reads at reset, and the IIgs desk accessories,
// chosen in the Machine menu with the pointer, as a user does where the
// desktop keeps Control+Alt with a function key for itself: each leads the
// firmware where its chord would, and its keys are let go afterwards.
TEST_F(Workbench, TheMachineMenusKeyCombinationsReachTheFirmware) {
  struct Case {
    const char* entry;
    const char* shown;  // what the screen then shows; null: the IIgs self-test's border instead
  };
  struct Model {
    const char* key;
    MachineId id;
    const char* ready;  // the screen before each choice
    std::vector<Case> cases;
  };
  const Model models[] = {
      {"apple2e",
       MachineId::AppleIIe,
       "]",
       {{"Control-Open Apple-Reset", "Apple //e"}, {"Control-Closed Apple-Reset", "System OK"}}},
      {"apple2gs",
       MachineId::AppleIIgs,
       "Check startup device",
       {{"Control-Open Apple-Reset", "ROM Version 01"},
        {"Control-Option-Reset", "Enter the Control Panel"},
        {"Control-Open Apple-Option-Reset", nullptr},
        {"Control-Open Apple-Escape", "Desk Accessories"}}},
  };
  const auto screenText = [this] {
    return app->emulation.withMachine([](host::MachineHost& host) { return host.screenText(); });
  };
  for (const Model& model : models) {
    SCOPED_TRACE(model.key);
    if (!isMachineRunnable(model.id)) continue;
    close();
    std::filesystem::remove(folder / "States/resume.a2state");
    start(model.key);
    const bool iigs = model.id == MachineId::AppleIIgs;
    const auto border = [this] {
      return app->emulation.withMachine([](host::MachineHost& host) { return host.iigs->memory->borderColour; });
    };
    const auto appleKeysDown = [this, iigs] {
      return app->emulation.withMachine([iigs](host::MachineHost& host) {
        if (iigs) return (host.iigs->memory->adb.modifiers & 0xC0) != 0;
        return (host.emulator->getButtonState(0) & 0x80) != 0 || (host.emulator->getButtonState(1) & 0x80) != 0;
      });
    };
    for (const Case& c : model.cases) {
      SCOPED_TRACE(c.entry);
      // From the boot screen or the prompt, afresh.
      if (iigs) {
        choose("machine.reboot");
        ASSERT_TRUE(waitFor([&] { return screenText().find(model.ready) != std::string::npos; })) << screenText();
      } else {
        atApplesoftPrompt();
      }
      const uint8_t borderBefore = iigs ? border() : 0;
      const ImVec2 machine = menuTitle("Machine");
      ASSERT_GE(machine.x, 0.0f);
      click(machine);
      const ImVec2 submenu = pointIn(openPopup(), menuBarEntryId(popupId(), {"Machine"}, "Key Combinations"), 4.0f);
      ASSERT_GE(submenu.x, 0.0f);
      moveTo(submenu);
      frames(2);
      const ImVec2 entry =
          pointIn(openPopup(), menuBarEntryId(popupId(), {"Machine", "Key Combinations"}, c.entry), 4.0f);
      ASSERT_GE(entry.x, 0.0f);
      if (iigs && c.shown == nullptr) screenshot("workbench-machine-key-combinations");
      click(entry);
      frames(2);
      EXPECT_TRUE(waitFor([&] {
        return c.shown != nullptr ? screenText().find(c.shown) != std::string::npos : border() != borderBefore;
      })) << screenText();
      if (!iigs && c.shown == std::string("Apple //e")) {
        EXPECT_EQ(screenText().find(']'), std::string::npos) << "the IIe did not start afresh";
      }
      EXPECT_TRUE(waitFor([&] { return app->input.chordKeys.empty(); }));
      EXPECT_FALSE(appleKeysDown()) << "a key of the chord is still down";
    }
  }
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
      waitFor([&] { return app->emulation.chunkCount.load() >= from + 40; });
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
  waitFor([&] { return windows->cpu.snap.paused; });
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
  const ImVec2 cell = memoryCell(0x0300);
  ASSERT_GE(cell.y, 0.0f) << "no cell of the grid shows $0300";
  ASSERT_EQ(viewer.hovered, 0x0300u);
  rightClick(cell);
  EXPECT_NE(openPopup(), nullptr) << "a right-click in the grid opened no menu";
  EXPECT_EQ(viewer.menuAddress, 0x0300u);
  closePopups();
  const auto openMenu = [&] {
    rightClick(cell);
    return openPopup() != nullptr;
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

// Every pop-up the program opens from a click (right-click menus, buttons
// that open a list or a question, pop-up buttons, the colour picker, the file
// panel), in one program as it ships: each row opens its window, clicks where
// the user clicks, takes a picture of what opened, chooses one entry by a
// click and looks for its effect. The rows after the machine choice run on
// the IIgs that choice switches to.
TEST_F(Workbench, EveryPopupOpensFromTheClickThatOpensIt) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  REQUIRE_MODEL(MachineId::AppleIIgs);
  struct Row {
    const char* name;
    const char* shot;               // the picture of the open pop-up
    const char* model;              // the machine the row needs
    const char* window;             // the menu entry that shows its window, if it has one
    std::function<ImVec2()> where;  // opens the window, says where to click
    int button;                     // 0 left, 1 right
    std::function<bool()> entry;    // chooses one entry by click; false when it is not there
    std::function<void()> changed;  // looks for what the entry does
  };
  const ImVec2 place(60, 90);
  // The CPU debugger with the machine paused, so that its listing stands
  // still; the middle line of the listing.
  const auto code = [this, place] {
    show("debug.cpu", "CPU Debugger", place, ImVec2(1100, 820));
    CpuDebugger& cpu = windows->cpu;
    if (!cpu.snap.paused) choose("debug.continue");
    waitFor([&cpu] { return cpu.snap.paused && cpu.rowPositions.size() >= 3; });
    const ImGuiWindow* listing = child("CPU Debugger", "##code");
    if (listing == nullptr || cpu.rowPositions.empty()) return ImVec2(-1, -1);
    const float y = cpu.rowPositions[cpu.rowPositions.size() / 2].second + cpu.listingRowHeight * 0.5f;
    return ImVec2(listing->Rect().GetCenter().x, y);
  };
  const auto memory = [this, place] { return show("debug.memory", "Memory Viewer", place, ImVec2(1200, 860)); };
  // The BASIC window shown and its editor clicked.
  const auto basic = [this] {
    ImGuiWindow* w = show("debug.basic", "Applesoft BASIC", ImVec2(20, 80), ImVec2(1100, 800));
    const ImGuiWindow* editor = child("Applesoft BASIC", "##basiceditor");
    if (editor != nullptr) click(editor->Pos + ImVec2(200, 40));
    return w;
  };
  // A segment of a segmented control, clicked.
  const auto segment = [this](ImGuiWindow* w, ImGuiID control, int index) {
    const ImVec2 at = pointIn(w, idOf(control, index), 8.0f);
    if (at.x >= 0.0f) click(at);
    return at.x >= 0.0f;
  };
  tessan::test::TempFolder files;
  const std::string program = "10 PRINT \"FROM A FILE\"";
  ASSERT_TRUE(
      writeFile(files.path() + "/PROGRAM.bas", reinterpret_cast<const uint8_t*>(program.data()), program.size()));
  const uint8_t loaded[3] = {0x4C, 0x69, 0xFF};
  ASSERT_TRUE(writeFile(files.path() + "/BYTES#060300", loaded, sizeof loaded));
  // What a row remembers from before its click.
  uint32_t address = 0;
  uint32_t bezel = 0;

  const Row rows[] = {
      {"the CPU debugger's line menu", "cpu-line-menu", "apple2e", "debug.cpu", code, 1,
       [this] { return chooseEntry("Add Bookmark"); },
       [this] {
         const std::vector<uint32_t>& marks = windows->cpu.bookmarks;
         EXPECT_NE(std::find(marks.begin(), marks.end(), windows->cpu.menuAddress), marks.end());
       }},
      {"the CPU debugger's label editor, from the line menu", "cpu-label-editor", "apple2e", "debug.cpu", code, 1,
       [this, &address] {
         address = windows->cpu.menuAddress;
         if (!chooseEntry("Add Label\xE2\x80\xA6")) return false;
         const ImGuiWindow* editor = openPopup();
         if (editor == nullptr || std::string(editor->Name) != "##editlabel") return false;
         screenshot("workbench-popup-cpu-label-editor-open");
         type("START");
         return clickInPopup(inPopup("Save"));
       },
       [this, &address] {
         const DebugSymbols::Label* label = windows->cpu.symbols.label(address);
         ASSERT_NE(label, nullptr);
         EXPECT_EQ(label->name, "START");
         EXPECT_EQ(openPopup(), nullptr);
       }},
      {"the CPU debugger's bookmarks button", "cpu-bookmarks", "apple2e", "debug.cpu",
       [this, code] {
         code();
         // Ctrl+click in the gutter marks a line too.
         CpuDebugger& cpu = windows->cpu;
         const size_t before = cpu.bookmarks.size();
         const ImGuiWindow* w = ImGui::FindWindowByName("CPU Debugger");
         const ImGuiWindow* listing = child("CPU Debugger", "##code");
         // The first line the listing shows whole.
         float top = -1.0f;
         for (const auto& [line, y] : cpu.rowPositions)
           if (top < 0.0f && y >= listing->Pos.y) top = y;
         const ImVec2 gutter(cpu.listingLeft + 10.0f, top + cpu.listingRowHeight * 0.5f);
         moveTo(gutter);
         modifiers(ImGuiMod_Ctrl, true);
         frame();
         click(gutter);
         modifiers(ImGuiMod_Ctrl, false);
         frames(2);
         if (cpu.bookmarks.size() != before + 1) return ImVec2(-1, -1);
         const std::string label = "Bookmarks " + std::to_string(cpu.bookmarks.size());
         const ImGuiID id = idOf(idOf(w->ID, "codeheader"), label.c_str());
         return pointAt(id, ImRect(w->Pos, ImVec2(w->Pos.x + w->Size.x, listing->Pos.y)));
       },
       0, [this] { return clickInPopup(inPopup("Clear All")); },
       [this] { EXPECT_TRUE(windows->cpu.bookmarks.empty()); }},
      {"the CPU debugger's condition rules", "cpu-rules", "apple2e", "debug.cpu",
       [this, code] {
         code();
         // A breakpoint typed into the panel.
         const ImGuiWindow* panel = child("CPU Debugger", "##panelbody");
         const ImVec2 field = pointIn(panel, idOf(panel == nullptr ? 0 : panel->ID, "##address"), 8.0f);
         if (field.x < 0.0f) return ImVec2(-1, -1);
         click(field);
         type("$0300\n");
         const Breakpoint* exec = nullptr;
         for (const Breakpoint& b : windows->breakpoints.items)
           if (b.kind == Breakpoint::Exec && b.start == 0x0300) exec = &b;
         const ImGuiWindow* list = child("CPU Debugger", "##bplist");
         if (exec == nullptr || list == nullptr) return ImVec2(-1, -1);
         return pointIn(list, idOf(idOf(list->ID, int(exec->id)), "Rules\xE2\x80\xA6"));
       },
       0,
       [this] {
         const ImGuiWindow* rules = child("##rulebuilder", "##rules");
         if (rules == nullptr) return false;
         const ImGuiID rule = idOf(rules->ID, 0);
         // The operator's pop-up button, opened inside the question.
         const ImVec2 op = pointIn(rules, idOf(rule, "##op"));
         if (op.x < 0.0f) return false;
         click(op);
         screenshot("workbench-popup-cpu-rules-operator");
         if (!clickInPopup(inPopup(">"))) return false;
         const ImVec2 value = pointIn(rules, idOf(rule, "##value"));
         if (value.x < 0.0f) return false;
         click(value);
         type("5");
         return clickInPopup(inPopup("Apply"));
       },
       [this] {
         const Breakpoint* exec = nullptr;
         for (const Breakpoint& b : windows->breakpoints.items)
           if (b.kind == Breakpoint::Exec && b.start == 0x0300) exec = &b;
         ASSERT_NE(exec, nullptr);
         EXPECT_EQ(exec->condition, "A>5");
       }},
      {"the memory viewer's grid menu and its Fill question", "memory-grid-menu", "apple2e", "debug.memory",
       [this, memory] {
         memory();
         return memoryCell(0x0300);
       },
       1,
       [this] {
         if (!chooseEntry("Fill\xE2\x80\xA6")) return false;
         const ImGuiWindow* fill = openPopup();
         if (fill == nullptr) return false;
         screenshot("workbench-popup-memory-fill");
         type("EA");
         return clickInPopup(inPopup("Fill"));
       },
       [this] { EXPECT_EQ(peek(0x0300), 0xEA); }},
      {"the memory viewer's space", "memory-space", "apple2e", "debug.memory",
       [this, memory] {
         ImGuiWindow* w = memory();
         return pointIn(w, idOf(w->ID, "##space"), 8.0f);
       },
       0, [this] { return clickInPopup(idOf(idOf(popupId(), 1), windows->memory.spaces[1].name.c_str())); },
       [this] { EXPECT_EQ(windows->memory.spaceIndex, 1u); }},
      {"the memory viewer's follow choice", "memory-follow", "apple2e", "debug.memory",
       [this, memory] {
         ImGuiWindow* w = memory();
         return pointIn(w, idOf(w->ID, "##follow"), 8.0f);
       },
       0, [this] { return clickInPopup(inPopup("PC")); },
       [this] { EXPECT_EQ(windows->memory.follow, MemoryViewer::FollowPc); }},
      {"the memory viewer's bitmap format", "memory-bitmap-format", "apple2e", "debug.memory",
       [this, memory, segment] {
         ImGuiWindow* w = memory();
         if (!segment(w, idOf(w->ID, "##view"), 1)) return ImVec2(-1, -1);
         return pointIn(w, idOf(idOf(w->ID, "viewoptions"), "##format"), 8.0f);
       },
       0, [this] { return clickInPopup(inPopup("2 bpp")); }, [this] { EXPECT_EQ(windows->memory.bitmap.format, 2); }},
      {"the memory viewer's screen page", "memory-screen-page", "apple2e", "debug.memory",
       [this, memory, segment] {
         ImGuiWindow* w = memory();
         if (!segment(w, idOf(w->ID, "##view"), 2)) return ImVec2(-1, -1);
         return pointIn(w, idOf(idOf(w->ID, "viewoptions"), "##page"), 8.0f);
       },
       0, [this] { return clickInPopup(inPopup("Text, 40 columns")); },
       [this] { EXPECT_EQ(windows->memory.screenPage, 0); }},
      {"the memory viewer's Load File panel and its question", "memory-load-panel", "apple2e", "debug.memory",
       [this, memory, segment] {
         ImGuiWindow* w = memory();
         if (!segment(w, idOf(w->ID, "##view"), 0)) return ImVec2(-1, -1);
         return pointIn(w, idOf(idOf(w->ID, "search"), "Load File\xE2\x80\xA6"), 8.0f);
       },
       0,
       [this, &files] {
         // The panel's folder typed in, the file double-clicked.
         const ImGuiWindow* panel = openPopup();
         if (panel == nullptr) return false;
         const ImVec2 folderField = pointIn(panel, idOf(panel->ID, "##folder"));
         if (folderField.x < 0.0f) return false;
         click(folderField);
         press(ImGuiKey_A, ImGuiMod_Ctrl);
         type(files.path() + "\n");
         const ImGuiWindow* entries = openPopup() == nullptr ? nullptr : child(openPopup()->Name, "##entries");
         if (entries == nullptr) return false;
         const ImVec2 file = pointIn(entries, idOf(idOf(entries->ID, 0), "BYTES#060300"));
         if (file.x < 0.0f) return false;
         click(file, 2);
         frames(2);
         const ImGuiWindow* question = openPopup();
         if (question == nullptr || question == panel) return false;
         screenshot("workbench-popup-memory-load-question");
         return clickInPopup(inPopup("Load"));
       },
       [this, &loaded] {
         EXPECT_EQ(peek(0x0300), loaded[0]);
         EXPECT_EQ(peek(0x0301), loaded[1]);
         EXPECT_EQ(peek(0x0302), loaded[2]);
       }},
      {"the soft switches' breakpoint dot", "switch-breakpoint", "apple2e", "debug.switches",
       [this, place] {
         ImGuiWindow* w = show("debug.switches", "Soft Switches", place, ImVec2(560, 700));
         if (w == nullptr || windows->switches.switches.empty()) return ImVec2(-1, -1);
         return pointIn(w, idOf(idOf(w->ID, windows->switches.switches[0].key), "##dot"), 8.0f);
       },
       0,
       [this] {
         const std::string label = std::string("Break when ") + windows->switches.switches[0].name + " changes";
         return chooseEntry(label.c_str());
       },
       [this] {
         bool found = false;
         for (const Breakpoint& b : windows->breakpoints.items)
           found |= b.kind == Breakpoint::Switch && b.switchName == windows->switches.switches[0].key;
         EXPECT_TRUE(found);
       }},
      {"the expansion slots' card chooser", "slot-card", "apple2e", "window.slots",
       [this, place] {
         ImGuiWindow* w = show("window.slots", "Expansion Slots", place);
         return pointIn(w, idOf(idOf(w->ID, 6), "##slot"), 12.0f);
       },
       0, [this] { return clickInPopup(idOf(inPopup(EMPTY_CARD), "##option")); },
       [this] {
         EXPECT_EQ(windows->slots.pending[6], EMPTY_CARD);
         EXPECT_TRUE(windows->slots.pendingChanges);
       }},
      {"a save-state slot's menu", "state-slot", "apple2e", "window.states",
       [this, place] {
         ImGuiWindow* w = show("window.states", "Save States", place);
         const ImGuiWindow* slots = child("Save States", "##slots");
         if (w == nullptr || slots == nullptr) return ImVec2(-1, -1);
         // Two slots filled by a click each: the first for this row, the
         // second for the IIgs to load.
         for (const char* key : {"slot-1", "slot-2"}) {
           const ImVec2 card = pointIn(slots, idOf(idOf(slots->ID, key), "##card"), 16.0f);
           if (card.x < 0.0f) return ImVec2(-1, -1);
           click(card + ImVec2(0, 150));
           frames(2);
         }
         if (!app->saveStates->store.info("slot-1")) return ImVec2(-1, -1);
         return pointIn(slots, idOf(idOf(slots->ID, "slot-1"), "##card"), 16.0f) + ImVec2(0, 150);
       },
       1, [this] { return chooseEntry("Clear"); },
       [this] {
         EXPECT_FALSE(app->saveStates->store.info("slot-1"));
         EXPECT_TRUE(app->saveStates->store.info("slot-2"));
       }},
      {"the display settings' bezel picker", "display-bezel", "apple2e", "window.display",
       [this, place, segment, &bezel] {
         ImGuiWindow* w = show("window.display", "Display Settings", place);
         if (w == nullptr || !segment(w, idOf(w->ID, "##page"), 3)) return ImVec2(-1, -1);
         bezel = static_cast<uint32_t>(windows->display.current().settings.bezelColor);
         return pointIn(w, idOf(w->ID, "##bezel"), 8.0f);
       },
       0,
       [this] {
         const ImGuiWindow* picker = openPopup();
         if (picker == nullptr) return false;
         const ImVec2 square = pointIn(picker, idOf(idOf(picker->ID, "##picker"), "sv"), 8.0f);
         if (square.x < 0.0f) return false;
         click(square + ImVec2(60, 60));
         frames(2);
         return true;
       },
       [this, &bezel] { EXPECT_NE(static_cast<uint32_t>(windows->display.current().settings.bezelColor), bezel); }},
      {"the display settings' phosphor", "display-phosphor", "apple2e", "window.display",
       [this, place, segment] {
         ImGuiWindow* w = show("window.display", "Display Settings", place);
         if (w == nullptr || !segment(w, idOf(w->ID, "##page"), 0)) return ImVec2(-1, -1);
         return pointIn(w, idOf(w->ID, "##phosphor"), 8.0f);
       },
       0, [this] { return clickInPopup(idOf(idOf(popupId(), 1), "Green")); },
       [this] {
         EXPECT_EQ(windows->display.current().settings.monochromeMode, 1);
         EXPECT_EQ(renderer->params.monochromeMode, 1);
       }},
      {"the display settings' mask", "display-mask", "apple2e", "window.display",
       [this, place, segment] {
         ImGuiWindow* w = show("window.display", "Display Settings", place);
         if (w == nullptr || !segment(w, idOf(w->ID, "##page"), 1)) return ImVec2(-1, -1);
         return pointIn(w, idOf(w->ID, "##masktype"), 8.0f);
       },
       0, [this] { return clickInPopup(idOf(idOf(popupId(), 1), "Shadow Mask")); },
       [this] { EXPECT_EQ(windows->display.current().settings.maskType, 1); }},
      {"the display settings' Save As question", "display-save-as", "apple2e", "window.display",
       [this, place] {
         ImGuiWindow* w = show("window.display", "Display Settings", place);
         return pointIn(w, idOf(w->ID, "Save As\xE2\x80\xA6"), 8.0f);
       },
       0,
       [this] {
         type("Mine");
         return clickInPopup(inPopup("Save"));
       },
       [this] {
         ASSERT_EQ(windows->display.profiles.size(), 1u);
         EXPECT_EQ(windows->display.profiles[0].name, "Mine");
       }},
      {"the display settings' Delete question", "display-delete", "apple2e", "window.display",
       [this, place] {
         ImGuiWindow* w = show("window.display", "Display Settings", place);
         return pointIn(w, idOf(w->ID, "Delete"), 8.0f);
       },
       0, [this] { return clickInPopup(inPopup("Delete")); },
       [this] { EXPECT_TRUE(windows->display.profiles.empty()); }},
      {"the equalizer's presets", "equalizer-preset", "apple2e", "window.equalizer",
       [this, place] {
         ImGuiWindow* w = show("window.equalizer", "Equalizer", place);
         if (w == nullptr) return ImVec2(-1, -1);
         // The presets answer once the equalizer is on.
         if (!windows->equalizer.settings.enabled) {
           const ImVec2 on = pointIn(w, idOf(w->ID, "Enabled"), 6.0f);
           if (on.x < 0.0f) return ImVec2(-1, -1);
           click(on);
         }
         return pointIn(w, idOf(w->ID, "##preset"), 6.0f);
       },
       0, [this] { return clickInPopup(inPopup("Bass Boost")); },
       [this] { EXPECT_EQ(windows->equalizer.settings.gains, EqualizerWindow::PRESETS[1].gains); }},
      {"the BASIC window's Run question", "basic-run", "apple2e", "debug.basic",
       [this, basic] {
         // The machine the debugger paused goes on; a program in memory
         // and another in the editor.
         if (windows->cpu.snap.paused) choose("debug.continue");
         atApplesoftPrompt();
         app->emulation.withMachine([](host::MachineHost& host) {
           host.pasteText("10 HOME\r");
           return 0;
         });
         const ImGuiWindow* w = basic();
         // Stored as line 10, with Applesoft back at its prompt.
         waitFor([this] { return peek(0x0803) == 10 && windows->basic.snapshot.atPrompt; });
         type("20 END");
         return pointIn(w, idOf(idOf(w->ID, "toolbar"), "##run"), 8.0f);
       },
       0, [this] { return clickInPopup(inPopup("Write and Run")); },
       [this] {
         // The editor's line, tokenised at $0801: its link, then its number.
         EXPECT_EQ(peek(0x0803), 20);
         EXPECT_EQ(peek(0x0804), 0);
       }},
      {"the BASIC window's Open panel and its question", "basic-open", "apple2e", "debug.basic",
       [this, basic] {
         const ImGuiWindow* w = basic();
         // Unsaved work in the editor.
         type("30 REM");
         return pointIn(w, idOf(w->ID, "Open\xE2\x80\xA6"), 8.0f);
       },
       0,
       [this] {
         // The panel is in the folder the memory viewer's load left it in.
         const ImGuiWindow* panel = openPopup();
         const ImGuiWindow* entries = panel == nullptr ? nullptr : child(panel->Name, "##entries");
         if (entries == nullptr) return false;
         const ImVec2 file = pointIn(entries, idOf(idOf(entries->ID, 0), "PROGRAM.bas"));
         if (file.x < 0.0f) return false;
         click(file, 2);
         frames(2);
         const ImGuiWindow* question = openPopup();
         if (question == nullptr || std::string(question->Name) != "##basicopen") return false;
         screenshot("workbench-popup-basic-open-question");
         return clickInPopup(inPopup("Open"));
       },
       [this, &program] { EXPECT_EQ(windows->basic.editor.text(), program); }},
      {"the BASIC window's New question", "basic-new", "apple2e", "debug.basic",
       [this] {
         const ImGuiWindow* w = ImGui::FindWindowByName("Applesoft BASIC");
         return pointIn(w, idOf(w->ID, "New"), 8.0f);
       },
       0, [this] { return clickInPopup(inPopup("New")); }, [this] { EXPECT_EQ(windows->basic.editor.text(), ""); }},
      {"the 5.25-inch drives' Recent list", "drives-recent", "apple2e", "window.drives",
       [this, place] {
         const ImGuiWindow* w = show("window.drives", "5.25\" Drives###Disk Drives", place);
         return pointIn(w, idOf(idOf(w->ID, 0), "Recent"), 8.0f);
       },
       0, [this] { return clickInPopup(inPopup("Blank Disk")); },
       [this] { EXPECT_TRUE(app->media.diskDrives->hasDisk(0)); }},
      {"the 5.25-inch drives' Eject question and its save panel", "drives-eject", "apple2e", "window.drives",
       [this, place] {
         const ImGuiWindow* w = show("window.drives", "5.25\" Drives###Disk Drives", place);
         // The machine writes to the blank disk.
         app->emulation.withMachine([](host::MachineHost& host) {
           if (DiskImage* image = host.diskController()->getMutableDiskImage(0)) image->writeNibble(0xD5);
           return 0;
         });
         return pointIn(w, idOf(idOf(w->ID, 0), "Eject"), 8.0f);
       },
       0,
       [this] {
         if (!clickInPopup(inPopup("Save\xE2\x80\xA6"))) return false;
         // The save panel, in the folder the panel was last in.
         const ImGuiWindow* panel = openPopup();
         if (panel == nullptr || std::string(panel->Name).find("###fileDialog") == std::string::npos) return false;
         screenshot("workbench-popup-drives-save-panel");
         return clickInPopup(inPopup("Save"));
       },
       [this, &files] {
         EXPECT_FALSE(app->media.diskDrives->hasDisk(0));
         EXPECT_EQ(FileDialog::list(files.path(), {"woz"}).size(), 1u);
       }},
      {"the SmartPort drives' Recent list", "smartport-recent", "apple2e", "window.harddrives",
       [this, place] {
         // A volume used before.
         const std::vector<uint8_t> volume(143360, 0);
         app->media.hardDrives->store.addRecent(0, "Used Before.po", volume, "");
         const ImGuiWindow* w = show("window.harddrives", "SmartPort Drives", place);
         return pointIn(w, idOf(idOf(w->ID, 0), "Recent"), 8.0f);
       },
       0, [this] { return clickInPopup(idOf(idOf(popupId(), 0), "Used Before.po")); },
       [this] { EXPECT_TRUE(app->media.hardDrives->hasDisk(0)); }},
      {"the SmartPort drives' Eject question", "smartport-eject", "apple2e", "window.harddrives",
       [this, place] {
         const ImGuiWindow* w = show("window.harddrives", "SmartPort Drives", place);
         // The machine writes a block of the volume.
         app->emulation.withMachine([](host::MachineHost& host) {
           uint8_t block[512];
           std::fill(block, block + 512, uint8_t(0x11));
           return host.smartPort()->units[0].writeBlock(3, block);
         });
         return pointIn(w, idOf(idOf(w->ID, 0), "Eject"), 8.0f);
       },
       0, [this] { return clickInPopup(inPopup("Don't Save")); },
       [this] { EXPECT_FALSE(app->media.hardDrives->hasDisk(0)); }},
      {"the full page's menu", "full-page", "apple2e", nullptr,
       [this] {
         choose("view.fullpage");
         frames(3);
         // Clear of the tool windows that float over the page.
         return ImGui::GetMainViewport()->Pos + ImVec2(1500, 900);
       },
       1, [this] { return chooseEntry("Leave Full Page"); }, [this] { EXPECT_FALSE(app->screen.fullPage); }},
      {"the menu bar's Tessan menu and the About box", "about", "apple2e", nullptr,
       [this] { return menuTitle("Tessan"); }, 0, [this] { return chooseEntry("About Tessan"); },
       [this] {
         EXPECT_TRUE(app->dialogs.about);
         EXPECT_TRUE(drawn("About Tessan"));
       }},
      {"the toolbar's machine choice and its question", "machine-choice", "apple2e", nullptr,
       [this] {
         ImGuiWindow* bar = ImGui::FindWindowByName("##Toolbar");
         return pointIn(bar, idOf(bar->ID, "##machine"), 10.0f);
       },
       0,
       [this] {
         if (!clickInPopup(idOf(inPopup("machine.select.apple2gs"), "Apple IIgs"))) return false;
         const ImGuiWindow* question = openPopup();
         if (question == nullptr) return false;
         screenshot("workbench-popup-machine-question");
         if (!clickInPopup(inPopup("Switch"))) return false;
         frames(3);
         return true;
       },
       [this] { EXPECT_STREQ(app->currentProfile->key, "apple2gs"); }},
      {"the toolbar's drives choice", "drives-choice", "apple2gs", nullptr,
       [this] {
         ImGuiWindow* bar = ImGui::FindWindowByName("##Toolbar");
         return pointIn(bar, idOf(idOf(bar->ID, "drives"), "##button"), 10.0f);
       },
       0, [this] { return clickInPopup(inPopup("3.5\" Drives")); },
       [this] { EXPECT_TRUE(app->settings.showDisk35Drives); }},
      {"the 3.5-inch drives' Recent list", "disk35-recent", "apple2gs", "window.disk35",
       [this, place] {
         const std::vector<uint8_t> disk(819200, 0);
         app->media.disk35Drives->store.addRecent(0, "Used Before.po", disk, "");
         const ImGuiWindow* w = show("window.disk35", "3.5\" Drives", place);
         return pointIn(w, idOf(idOf(w->ID, 0), "Recent"), 8.0f);
       },
       0, [this] { return clickInPopup(idOf(idOf(popupId(), 0), "Used Before.po")); },
       [this] { EXPECT_TRUE(app->media.disk35Drives->hasDisk(0)); }},
      {"the expansion slots' socket answer", "slot-socket", "apple2gs", "window.slots",
       [this, place] {
         ImGuiWindow* w = show("window.slots", "Expansion Slots", place);
         return pointIn(w, idOf(idOf(w->ID, 1), "##answers"), 8.0f);
       },
       0, [this] { return clickInPopup(idOf(idOf(popupId(), 1), "Your Card")); },
       [this] {
         EXPECT_FALSE(app->emulation.withMachine([](host::MachineHost& host) { return host.isSlotInternal(1); }));
       }},
      {"a save-state slot's menu and the question a IIe state asks", "state-other-machine", "apple2gs", "window.states",
       [this, place] {
         show("window.states", "Save States", place);
         const ImGuiWindow* slots = child("Save States", "##slots");
         return slots == nullptr ? ImVec2(-1, -1)
                                 : pointIn(slots, idOf(idOf(slots->ID, "slot-2"), "##card"), 16.0f) + ImVec2(0, 150);
       },
       1,
       [this] {
         if (!chooseEntry("Load")) return false;
         const ImGuiWindow* question = openPopup();
         if (question == nullptr) return false;
         screenshot("workbench-popup-state-question");
         if (!clickInPopup(inPopup("Switch and Load"))) return false;
         frames(3);
         return true;
       },
       [this] { EXPECT_STREQ(app->currentProfile->key, "apple2e"); }},
  };
  drawEveryFrame = false;
  start("apple2e");
  const char* shown = nullptr;
  for (const Row& row : rows) {
    // Each window closes once its rows are done, so that none covers the next.
    if (shown != nullptr && (row.window == nullptr || std::strcmp(shown, row.window) != 0) &&
        app->settings.*(rowFor(shown)->open))
      choose(shown);
    shown = row.window;
    SCOPED_TRACE(row.name);
    // A row after a failed switch still runs, on a program of its own.
    if (std::string(app->currentProfile->key) != row.model) start(row.model);
    const ImVec2 at = row.where();
    if (at.x < 0.0f) {
      screenshot(std::string("workbench-popup-") + row.shot + "-failed");
      ADD_FAILURE() << "found nowhere to click";
      closePopups();
      continue;
    }
    // The window is left for the toolbar, and the click given to it as
    // to a window behind another.
    const ImGuiWindow* bar = ImGui::FindWindowByName("##Toolbar");
    click(ImVec2(bar->Pos.x + 300.0f, bar->Pos.y + bar->Size.y * 0.5f));
    if (row.button == 1)
      rightClick(at);
    else
      click(at);
    frames(2);
    if (openPopup() == nullptr) {
      screenshot(std::string("workbench-popup-") + row.shot + "-failed");
      ADD_FAILURE() << "the click opened no pop-up";
      continue;
    }
    screenshot(std::string("workbench-popup-") + row.shot);
    if (!row.entry()) {
      ADD_FAILURE() << "the entry was not there to choose";
      closePopups();
      continue;
    }
    row.changed();
    closePopups();
  }
}

// A question that comes up while another is open waits for that one's answer:
// it neither closes it nor hides under it. Each of the program's questions,
// asked by the click or the keys that ask it, stays up with the keyboard
// while the settings' save fails behind it; answered with Escape, it gives
// way to the settings' message, answered with Return. Then the other way
// round: a drive's message asked while the settings' message is up waits too.
TEST_F(Workbench, AQuestionAskedWhileAnotherIsUpWaitsForItsAnswer) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  const ImVec2 place(60, 90);
  // A disk in drive 1 that the machine has written to.
  const auto changedDisk = [this] {
    if (!app->media.diskDrives->hasDisk(0)) app->media.diskDrives->insertBlank(0);
    app->emulation.withMachine([](host::MachineHost& host) {
      if (DiskImage* image = host.diskController()->getMutableDiskImage(0)) image->writeNibble(0xD5);
      return 0;
    });
  };
  const auto ejectQuestion = [this, place, changedDisk] {
    changedDisk();
    const ImGuiWindow* w = show("window.drives", "5.25\" Drives###Disk Drives", place);
    const ImVec2 eject = pointIn(w, idOf(idOf(w->ID, 0), "Eject"), 8.0f);
    if (eject.x < 0.0f) return false;
    // The drive at rest for the click: an eject waits for a drive in use,
    // and the boot firmware, looking for a disk to start, keeps it turning.
    const auto atRest = [this](bool still) {
      app->emulation.withMachine([still](host::MachineHost& host) {
        host.setPaused(still);
        if (still) host.diskController()->stopMotor();
        return 0;
      });
    };
    atRest(true);
    click(eject);
    atRest(false);
    frames(2);
    return true;
  };
  struct Row {
    const char* name;
    const char* question;  // the start of the question's window name
    std::function<bool()> ask;
  };
  const Row rows[] = {
      {"the About box", "About Tessan",
       [this] {
         const ImVec2 title = menuTitle("Tessan");
         if (title.x < 0.0f) return false;
         click(title);
         return chooseEntry("About Tessan");
       }},
      {"the machine switch", "Switch Machine?",
       [this] {
         ImGuiWindow* bar = ImGui::FindWindowByName("##Toolbar");
         // The toolbar takes the pointer once it is the window in front.
         click(ImVec2(bar->Pos.x + 300.0f, bar->Pos.y + bar->Size.y * 0.5f));
         const ImVec2 at = pointIn(bar, idOf(bar->ID, "##machine"), 10.0f);
         if (at.x < 0.0f) return false;
         click(at);
         frames(2);
         return clickInPopup(idOf(inPopup("machine.select.apple2gs"), "Apple IIgs"));
       }},
      {"the display profile's name", "Save Display Profile",
       [this, place] {
         ImGuiWindow* w = show("window.display", "Display Settings", place);
         const ImVec2 at = pointIn(w, idOf(w->ID, "Save As\xE2\x80\xA6"), 8.0f);
         if (at.x < 0.0f) return false;
         click(at);
         return true;
       }},
      {"the drive's Eject question", "Save Disk", ejectQuestion},
      {"the save panel", "Save the disk",
       [this, ejectQuestion] { return ejectQuestion() && clickInPopup(inPopup("Save\xE2\x80\xA6")); }},
      {"the BASIC window's New question", "##basicnew",
       [this] {
         clickBasicEditor();
         type("10 REM");
         const ImGuiWindow* w = ImGui::FindWindowByName("Applesoft BASIC");
         const ImVec2 at = pointIn(w, idOf(w->ID, "New"), 8.0f);
         if (at.x < 0.0f) return false;
         click(at);
         return true;
       }},
      {"the console's question about a breakpoint's condition", "##replacecondition",
       [this] {
         choose("debug.console");
         ImGui::SetWindowPos("Console", ImVec2(700, 400));
         ImGui::SetWindowSize("Console", ImVec2(800, 420));
         frames(3);
         if (!focused("Console")) return false;
         type("bp 300 if X==2\n");
         type("bp 300 if A==1\n");
         frames(2);
         return true;
       }},
      {"the CPU debugger's label editor", "##editlabel",
       [this, place] {
         show("debug.cpu", "CPU Debugger", place, ImVec2(1100, 820));
         CpuDebugger& cpu = windows->cpu;
         if (!cpu.snap.paused) choose("debug.continue");
         waitFor([&cpu] { return cpu.snap.paused && cpu.rowPositions.size() >= 3; });
         const ImGuiWindow* listing = child("CPU Debugger", "##code");
         if (listing == nullptr || cpu.rowPositions.empty()) return false;
         const float y = cpu.rowPositions[cpu.rowPositions.size() / 2].second + cpu.listingRowHeight * 0.5f;
         rightClick(ImVec2(listing->Rect().GetCenter().x, y));
         return chooseEntry("Add Label\xE2\x80\xA6");
       }},
  };
  drawEveryFrame = false;
  start("apple2e");
  // The settings cannot be written, as on a full disk; the failure is told
  // once until a save succeeds again.
  const auto settingsFail = [this] {
    limitWritesForTesting(0);
    EXPECT_FALSE(app->saveSettings());
    limitWritesForTesting(std::nullopt);
    EXPECT_TRUE(app->saveSettings());
  };
  const auto shown = [] {
    const ImGuiWindow* popup = openPopup();
    // A title shown under an identity of its own ("Disk Error###…") is the title.
    const std::string name = popup == nullptr ? std::string() : popup->Name;
    return name.substr(0, name.find("###"));
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(row.ask()) << "nowhere to ask it";
    ImGuiWindow* question = openPopup();
    ASSERT_NE(question, nullptr) << "the question did not come up";
    // The question by its whole name: some are named by a hidden id alone.
    ASSERT_EQ(std::string(question->Name).rfind(row.question, 0), 0u) << question->Name;
    ASSERT_NE(question->Flags & ImGuiWindowFlags_Modal, 0);
    settingsFail();
    frames(3);
    EXPECT_EQ(openPopup(), question) << "the settings' message closed or covered it: " << shown();
    EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);
    EXPECT_EQ(ImGui::GetCurrentContext()->NavWindow, question) << "it lost the keyboard";
    if (std::string(row.question) == "Save Disk") screenshot("workbench-question-waits");
    press(ImGuiKey_Escape);
    frames(2);
    EXPECT_EQ(shown(), "Settings Error") << "the settings' message was lost";
    press(ImGuiKey_Enter);
    frames(2);
    EXPECT_EQ(openPopup(), nullptr) << shown();
    closePopups();
    if (std::string(app->currentProfile->key) != "apple2e") start("apple2e");
    // The row's window closes, so that it covers none of the next.
    for (const auto& [action, name] : std::vector<std::pair<std::string, std::string>>{
             {"window.display", "Display Settings"}, {"window.drives", "5.25\" Drives###Disk Drives"},
             {"debug.basic", "Applesoft BASIC"}, {"debug.console", "Console"}, {"debug.cpu", "CPU Debugger"}})
      if (drawn(name)) choose(action);
  }

  // A drive's write-back fails while the settings' message is up.
  tessan::test::TempFolder files;
  const std::string work = files.path() + "/Work.dsk";
  ASSERT_TRUE(writeFile(work, std::vector<uint8_t>(143360, 0).data(), 143360));
  app->media.diskDrives->insertFile(1, work);
  ASSERT_TRUE(app->media.diskDrives->hasDisk(1));
  settingsFail();
  // No write reaches the file from here, the drive's own write-back at rest
  // included, which may run at once (the machine's thread takes the change
  // as the drive rests) or in any of the frames below.
  limitWritesForTesting(0);
  ASSERT_TRUE(app->emulation.withMachine([](host::MachineHost& host) {
    std::vector<uint8_t> data(256, 0xA5);
    return host.diskController()->getMutableDiskImage(1)->writeSectorData(17 * 4096, data.data(), 256);
  }));
  frames(3);
  ASSERT_EQ(shown(), "Settings Error");
  app->writeBackMedia();
  frames(3);
  EXPECT_EQ(shown(), "Settings Error") << "the drive's message closed it";
  press(ImGuiKey_Enter);
  frames(2);
  // On a loaded machine the drive's message may come a few passes on; the
  // bound only guards a hang.
  for (int pass = 0; pass < 600 && shown() != "Disk Error"; ++pass) frames(1);
  EXPECT_EQ(shown(), "Disk Error") << "the drive's message was lost";
  limitWritesForTesting(std::nullopt);
  press(ImGuiKey_Enter);
  frames(2);
  EXPECT_EQ(openPopup(), nullptr) << shown();
  // The drive lets the file go before its folder does: no write of the
  // disk's may land there once the folder is gone.
  EXPECT_TRUE(app->media.diskDrives->letGoOf(1, work));
}

// Saves that cannot be written say why, in the system's words: a slot on a
// full disk and in a folder the program may not write, the autosave and the
// quit question's list of it, a state exported where a folder has the name,
// and the memory viewer's file in the same place.
TEST_F(Workbench, WritesThatFailSayTheSystemsReason) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  drawEveryFrame = false;
  start("apple2e");
  SaveStates& states = *app->saveStates;
  ASSERT_NE(show("window.states", "Save States", ImVec2(60, 90)), nullptr);
  const auto slotCard = [this] {
    const ImGuiWindow* slots = child("Save States", "##slots");
    return slots == nullptr ? ImVec2(-1, -1)
                            : pointIn(slots, idOf(idOf(slots->ID, "slot-1"), "##card"), 16.0f) + ImVec2(0, 150);
  };
  const ImVec2 card = slotCard();
  ASSERT_GE(card.x, 0.0f);
  const auto shown = [] {
    const ImGuiWindow* popup = openPopup();
    // A title shown under an identity of its own ("Disk Error###…") is the title.
    const std::string name = popup == nullptr ? std::string() : popup->Name;
    return name.substr(0, name.find("###"));
  };
  // The message the save states give, answered with Return once it is up
  // (a failed settings save may come first: it is answered too).
  const auto told = [&](const std::string& text) {
    EXPECT_TRUE(waitFor([&] {
      if (shown() == "Settings Error") press(ImGuiKey_Enter);
      return shown() == "Save State Error";
    }));
    EXPECT_EQ(states.errorText, text);
    press(ImGuiKey_Enter);
    frames(2);
  };

  limitWritesForTesting(0);
  click(card);
  limitWritesForTesting(std::nullopt);
  told("The save state could not be written: the file system holding " + states.store.dir + " is full.");

  ASSERT_EQ(chmod(states.store.dir.c_str(), 0555), 0);
  const int before = geteuid() == 0 ? setfsuid(65534) : -1;
  click(card);
  if (before >= 0) setfsuid(before);
  chmod(states.store.dir.c_str(), 0755);
  told("The save state could not be written: permission denied.");

  states.autosave = true;
  limitWritesForTesting(0);
  waitFor([&] {
    return !states.errorText.empty() && states.errorText != "The save state could not be written: permission denied.";
  });
  told("The autosave could not be written: the file system holding " + states.store.dir + " is full.");
  app->quit();
  limitWritesForTesting(std::nullopt);
  ASSERT_FALSE(app->dialogs.quitFailures.empty());
  EXPECT_EQ(app->dialogs.quitFailures.front(),
            "The autosave, in " + states.store.dir + ": the file system holding " + states.store.dir + " is full");
  frames(3);
  EXPECT_EQ(shown(), "Quit Tessan?");
  press(ImGuiKey_Escape);
  states.autosave = false;
  frames(2);
  EXPECT_EQ(openPopup(), nullptr) << shown();

  // A folder stands where the chosen file would go.
  tessan::test::TempFolder files;
  ASSERT_TRUE(std::filesystem::create_directory(files.path() + "/Taken.a2state"));
  ASSERT_TRUE(std::filesystem::create_directory(files.path() + "/Taken.bin"));
  const auto saveAs = [this, &files](const char* name) {
    if (!app->fileDialog.showing()) return false;
    app->fileDialog.enter(files.path());
    app->fileDialog.name = name;
    const bool chosen = app->fileDialog.confirmName();
    frames(2);
    return chosen;
  };
  click(card);
  ASSERT_TRUE(states.store.info("slot-1"));
  rightClick(card);
  ASSERT_TRUE(chooseEntry("Export\xE2\x80\xA6"));
  ASSERT_TRUE(saveAs("Taken.a2state"));
  told("Could not write " + files.path() + "/Taken.a2state: it is a folder.");

  choose("window.states");
  ASSERT_NE(show("debug.memory", "Memory Viewer", ImVec2(10, 80), ImVec2(1200, 900)), nullptr);
  const ImVec2 cell = memoryCell(0x0300);
  ASSERT_GE(cell.y, 0.0f);
  rightClick(cell);
  ASSERT_TRUE(chooseEntry("Save to File\xE2\x80\xA6"));
  ASSERT_TRUE(saveAs("Taken.bin"));
  EXPECT_EQ(windows->memory.status, "Could not write the file: it is a folder");
  screenshot("workbench-memory-save-fails");
}

// A project file that is no project is named in what the Build window says,
// whichever way it was opened: here as the file manager opens it.
TEST_F(Workbench, ABadProjectsErrorNamesItsFile) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  tessan::test::TempFolder files;
  const std::string path = files.path() + "/Broken.tessan";
  const std::string text = "{\"output\": \"out.bin\",";
  ASSERT_TRUE(writeFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  app->openFiles({path}, nullptr);
  frames(3);
  ASSERT_TRUE(drawn("Build"));
  const std::string told = "Could not read " + path + ": the project file is not valid JSON";
  EXPECT_EQ(windows->develop.message.rfind(told, 0), 0u) << windows->develop.message;
  EXPECT_NE(frameText().find(path), std::string::npos) << "the Build window does not show it";
  screenshot("workbench-bad-project");
}

// A project that names its machine as the program shows it ("Apple IIe
// Enhanced"), built and run from the Build window on a running IIgs with a
// disk in: the model menu's question comes first. Cancel keeps the IIgs
// running with its disk; Switch runs the program on the IIe. The button's key
// reads as it works: Ctrl+B away from the screen, Super+B while the screen
// has the keyboard, where Super+B builds and runs again.
TEST_F(Workbench, BuildAndRunOnAnotherModelAsksBeforeSwitching) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  REQUIRE_MODEL(MachineId::AppleIIgs);
  const auto master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  start("apple2gs");
  app->media.diskDrives->insertFile(0, master.string());
  frames(3);
  ASSERT_TRUE(app->media.diskDrives->hasDisk(0));
  tessan::test::TempFolder files;
  const std::string program(16, '\x60');
  ASSERT_TRUE(writeFile(files.path() + "/out.bin", reinterpret_cast<const uint8_t*>(program.data()), program.size()));
  const std::string path = files.path() + "/Game.tessan";
  const std::string text =
      "{\"build\": \"true\", \"output\": \"out.bin\", \"load\": \"$6000\", \"machine\": \"Apple IIe Enhanced\"}";
  ASSERT_TRUE(writeFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  app->openFiles({path}, nullptr);
  frames(3);
  ASSERT_TRUE(drawn("Build"));
  ASSERT_TRUE(windows->develop.project) << windows->develop.message;
  ImGui::SetWindowPos("Build", ImVec2(900, 120));
  ImGui::SetWindowSize("Build", ImVec2(760, 600));
  frames(2);

  const auto buildAndRun = [&] {
    const ImVec2 button = findItem("Build", "###buildAndRun", 6.0f);
    ASSERT_GE(button.x, 0.0f) << "no Build and Run button";
    click(button);
    ASSERT_TRUE(waitFor([&] { return !windows->develop.building() && (app->dialogs.switchQuestion || windows->develop.status == Develop::Running); }));
    frames(2);
  };
  EXPECT_EQ(windows->develop.buildButtonLabel(), "Build and Run   Ctrl+B");
  buildAndRun();
  ASSERT_TRUE(app->dialogs.switchQuestion) << "switched without asking: " << windows->develop.message;
  EXPECT_EQ(app->currentProfile->id, MachineId::AppleIIgs);
  EXPECT_NE(frameText().find("Switch to the Apple IIe Enhanced?"), std::string::npos);
  screenshot("workbench-build-and-run-asks");
  ASSERT_TRUE(clickInPopup(inPopup("Cancel")));
  EXPECT_FALSE(app->dialogs.switchQuestion);
  EXPECT_EQ(app->currentProfile->id, MachineId::AppleIIgs);
  EXPECT_TRUE(app->media.diskDrives->hasDisk(0));
  EXPECT_TRUE(app->emulation.powered.load());
  EXPECT_EQ(windows->develop.message, "Not started: Game runs on the Apple IIe Enhanced.");

  buildAndRun();
  ASSERT_TRUE(app->dialogs.switchQuestion);
  ASSERT_TRUE(clickInPopup(inPopup("Switch")));
  ASSERT_TRUE(waitFor([&] { return windows->develop.status == Develop::Running; })) << windows->develop.message;
  EXPECT_EQ(app->currentProfile->id, MachineId::AppleIIe);
  EXPECT_EQ(windows->develop.message.rfind("Running Game: 16 bytes at $6000", 0), 0u) << windows->develop.message;
  screenshot("workbench-build-window-ctrl-b");

  // The screen takes the keyboard: the key is Super+B, and it works.
  const ImGuiWindow* screenWindow = ImGui::FindWindowByName("Screen");
  ASSERT_NE(screenWindow, nullptr);
  click(screenWindow->Pos + ImVec2(40, 60));
  frames(2);
  ASSERT_TRUE(app->input.keyboardToMachine);
  EXPECT_EQ(windows->develop.buildButtonLabel(), "Build and Run   Super+B");
  screenshot("workbench-build-window-super-b");
  // The menu's entry, opened by a click on its title while the screen keeps
  // the keyboard, says the same: the screen has the keyboard again once the
  // menu closes.
  const ImVec2 developMenu = menuTitle("Develop");
  ASSERT_GE(developMenu.x, 0.0f);
  click(developMenu);
  frames(2);
  const std::string menuText = frameText();
  EXPECT_NE(menuText.find("Build and Run"), std::string::npos) << menuText;
  EXPECT_NE(menuText.find("Build and Run ( Super+B )"), std::string::npos) << menuText;
  screenshot("workbench-develop-menu-keys");
  press(ImGuiKey_Escape);
  if (!app->input.keyboardToMachine) {
    click(screenWindow->Pos + ImVec2(40, 60));
    frames(2);
  }
  ASSERT_TRUE(app->input.keyboardToMachine);
  windows->develop.report("", false);
  press(ImGuiKey_B, ImGuiMod_Super);
  ASSERT_TRUE(waitFor([&] { return !windows->develop.building() && windows->develop.status == Develop::Running && !windows->develop.message.empty(); }));
  EXPECT_EQ(windows->develop.message.rfind("Running Game", 0), 0u) << windows->develop.message;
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

// The CPU debugger's rule builder under the pointer, on a breakpoint typed
// into its panel: a subject chosen anew keeps the rule's operator and value;
// "+ Group" adds a group of the other logic; Apply gives the breakpoint the
// text the tree spells, a symbol's name looked up. Clear empties the tree
// and starts it afresh as an ALL group.
TEST_F(Workbench, TheRuleBuilderAppliesTheTreeItShows) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  ASSERT_NE(show("debug.cpu", "CPU Debugger", ImVec2(60, 90), ImVec2(1100, 820)), nullptr);
  const ImGuiWindow* panel = child("CPU Debugger", "##panelbody");
  ASSERT_NE(panel, nullptr);
  const ImVec2 field = pointIn(panel, idOf(panel->ID, "##address"), 8.0f);
  ASSERT_GE(field.x, 0.0f);
  click(field);
  type("$0300\n");
  const auto breakpoint = [this]() -> const Breakpoint* {
    for (const Breakpoint& b : windows->breakpoints.items)
      if (b.kind == Breakpoint::Exec && b.start == 0x0300) return &b;
    return nullptr;
  };
  ASSERT_NE(breakpoint(), nullptr);
  const auto openRules = [&] {
    const ImGuiWindow* list = child("CPU Debugger", "##bplist");
    ASSERT_NE(list, nullptr);
    const ImVec2 button = pointIn(list, idOf(idOf(list->ID, int(breakpoint()->id)), "Rules\xE2\x80\xA6"));
    ASSERT_GE(button.x, 0.0f);
    click(button);
    frames(2);
    ASSERT_NE(child("##rulebuilder", "##rules"), nullptr) << "Rules\u2026 opened no rule builder";
  };
  // Items of the tree: the root group's own, or those under a path of indexes.
  const auto item = [this](std::initializer_list<int> path, const char* label) {
    const ImGuiWindow* rules = child("##rulebuilder", "##rules");
    if (rules == nullptr) return ImVec2(-1, -1);
    ImGuiID id = rules->ID;
    for (int index : path) id = idOf(id, index);
    return pointIn(rules, idOf(id, label), 4.0f);
  };
  const auto clickItem = [&](std::initializer_list<int> path, const char* label) {
    const ImVec2 at = item(path, label);
    if (at.x < 0.0f) return false;
    click(at);
    frames(2);
    return true;
  };
  const auto pick = [&](std::initializer_list<int> path, const char* field, const char* option) {
    return clickItem(path, field) && clickInPopup(inPopup(option));
  };
  const auto typeInto = [&](std::initializer_list<int> path, const char* field, const std::string& text) {
    if (!clickItem(path, field)) return false;
    type(text);
    return true;
  };
  const RuleBuilder& builder = windows->cpu.ruleBuilder;

  openRules();
  ASSERT_TRUE(pick({0}, "##op", ">"));
  ASSERT_TRUE(typeInto({0}, "##value", "5"));
  ASSERT_TRUE(pick({0}, "##subject", "Byte"));
  ASSERT_EQ(builder.root.children.size(), 1u);
  EXPECT_EQ(builder.root.children[0].subject, ConditionNode::Byte);
  EXPECT_EQ(builder.root.children[0].op, ">");
  EXPECT_EQ(builder.root.children[0].value, "5");
  ASSERT_TRUE(typeInto({0}, "##address", "CH"));
  ASSERT_TRUE(clickItem({}, "+ Group"));
  ASSERT_EQ(builder.root.children.size(), 2u);
  EXPECT_EQ(builder.root.children[1].kind, ConditionNode::Group);
  EXPECT_FALSE(builder.root.children[1].all);
  ASSERT_TRUE(clickItem({1}, "+ Rule"));
  ASSERT_TRUE(typeInto({1, 0}, "##value", "1"));
  ASSERT_TRUE(typeInto({1, 1}, "##value", "2"));
  screenshot("workbench-rule-builder-tree");
  ASSERT_TRUE(clickInPopup(inPopup("Apply")));
  ASSERT_NE(breakpoint(), nullptr);
  EXPECT_EQ(breakpoint()->condition, "((PEEK($0024)>5) && (((A==1) || (A==2))))");

  // Cleared after its logic was turned to ANY, the tree starts again as an
  // ALL group with no rules; two rules added match both.
  openRules();
  ASSERT_TRUE(pick({}, "##logic", "ANY"));
  ASSERT_FALSE(builder.root.all);
  ASSERT_TRUE(clickInPopup(inPopup("Clear")));
  EXPECT_TRUE(builder.root.all);
  EXPECT_TRUE(builder.root.children.empty());
  EXPECT_EQ(builder.preview(AddressResolver(), false), "");
  ASSERT_TRUE(clickItem({}, "+ Rule"));
  ASSERT_TRUE(clickItem({}, "+ Rule"));
  ASSERT_TRUE(typeInto({0}, "##value", "7"));
  ASSERT_TRUE(typeInto({1}, "##value", "8"));
  ASSERT_TRUE(clickInPopup(inPopup("Apply")));
  EXPECT_EQ(breakpoint()->condition, "((A==7) && (A==8))");
  EXPECT_EQ(openPopup(), nullptr);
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
  waitFor([&] { return !app->emulation.withMachine([](host::MachineHost& host) { return host.pastePending(); }); });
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

// The passing notice stands over the screen: with the screen's window closed
// it shows nowhere, and within its time it comes back over the screen shown
// again.
TEST_F(Workbench, TheNoticeShowsOnlyWhereTheScreenIsDrawn) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  frames(2);
  const auto shown = [] {
    const ImGuiWindow* notice = ImGui::FindWindowByName("##Notice");
    return notice != nullptr && notice->Active;
  };
  app->dropNotice("A notice", false);
  frames(2);
  EXPECT_TRUE(shown());
  app->settings.showScreen = false;
  frames(2);
  EXPECT_FALSE(shown()) << "the notice shows with no screen under it";
  app->settings.showScreen = true;
  frames(3);
  EXPECT_TRUE(shown());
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
  // The notice's own window, with everything drawn in it.
  const ImGuiWindow* notice = ImGui::FindWindowByName("##Notice");
  ASSERT_TRUE(notice != nullptr && notice->Active);
  ASSERT_FALSE(notice->DrawList->VtxBuffer.empty());
  for (const ImDrawVert& v : notice->DrawList->VtxBuffer) {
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

// A condition that can never be true on the processor (A == $1234 on the
// IIe's 65C02) is accepted, and said to be so: in the console as it is set
// and listed, and in the CPU debugger's breakpoint list over its field.
TEST_F(Workbench, AConditionThatCanNeverBeTrueIsAcceptedAndSaidSo) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  choose("debug.cpu");
  ImGui::SetWindowPos("CPU Debugger", ImVec2(40, 60));
  ImGui::SetWindowSize("CPU Debugger", ImVec2(1100, 860));
  choose("debug.console");
  ImGui::SetWindowPos("Console", ImVec2(1160, 100));
  ImGui::SetWindowSize("Console", ImVec2(620, 420));
  frames(3);
  ASSERT_TRUE(focused("Console"));
  const std::string said = "This condition can never be true on this processor: A holds $00 to $FF";
  auto saidSince = [&](size_t from) {
    int times = 0;
    for (size_t i = from; i < windows->console.lines.size(); ++i)
      if (windows->console.lines[i].text.find(said) != std::string::npos) ++times;
    return times;
  };
  const size_t before = windows->console.lines.size();
  typeBurst("bp 300 if A == $1234\n");
  settle();
  const Breakpoint* exec = nullptr;
  for (const Breakpoint& b : windows->breakpoints.items)
    if (b.kind == Breakpoint::Exec && b.start == 0x0300) exec = &b;
  ASSERT_NE(exec, nullptr) << "the breakpoint was refused";
  EXPECT_EQ(exec->condition, "A == $1234");
  EXPECT_EQ(saidSince(before), 1) << "setting it said nothing";
  const size_t listed = windows->console.lines.size();
  typeBurst("bl\n");
  settle();
  EXPECT_EQ(saidSince(listed), 1) << "the list said nothing";
  const uint32_t id = exec->id;

  // The CPU debugger's list: the field's tooltip says it.
  click(ImVec2(500, 70));  // the debugger to the front, by its title bar
  frames(2);
  const ImGuiWindow* list = child("CPU Debugger", "##bplist");
  ASSERT_NE(list, nullptr);
  const ImVec2 field = pointIn(list, idOf(idOf(list->ID, int(id)), "##cond"));
  ASSERT_GE(field.x, 0.0f) << "no condition field in the list";
  moveTo(field);
  frames(2);
  const ImGuiWindow* tip = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if ((w->Flags & ImGuiWindowFlags_Tooltip) != 0 && w->Active) tip = w;
  ASSERT_NE(tip, nullptr) << "no tooltip over the field";
  const float width = ImGui::CalcTextSize(said.c_str()).x;
  EXPECT_NEAR(tip->ContentSize.x, width, 2.0f) << "the tooltip does not say it";
  screenshot("workbench-condition-never-true");
}

// A program typed into the BASIC window with Return after its last line, as
// one types it: Run, clicked with the caret on the number Return put on the
// new line, runs the program and says only what it wrote, in the message's
// plain colour.
TEST_F(Workbench, RunLeavesOutTheEmptyLineReturnNumbered) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  atApplesoftPrompt();
  clickBasicEditor();
  typeBurst("10 PRINT \"DONE\"\n");
  settle();
  BasicWindow& basic = windows->basic;
  ASSERT_EQ(basic.editor.text(), "10 PRINT \"DONE\"\n20 ");
  const ImGuiWindow* window = ImGui::FindWindowByName("Applesoft BASIC");
  ASSERT_NE(window, nullptr);
  const ImVec2 run = pointIn(window, idOf(idOf(window->ID, "toolbar"), "##run"));
  ASSERT_GE(run.x, 0.0f);
  click(run);
  ASSERT_TRUE(waitFor([&] {
    return app->emulation.withMachine([](host::MachineHost& host) { return host.screenText(); }).find("\nDONE") !=
           std::string::npos;
  }));
  EXPECT_EQ(basic.messageText, "Wrote 1 lines into memory");
  EXPECT_FALSE(basic.messageIsError);
  EXPECT_EQ(basic.editor.text(), "10 PRINT \"DONE\"");
  screenshot("workbench-basic-run-after-return");
}

// A program typed into the BASIC window the usual Applesoft way, each line
// numbered by hand: the number typed at the start of a line Return numbered
// takes the automatic number's place. Its first run, the session's first,
// stops on the error in line 30: the screen names the line and the window
// marks it.
TEST_F(Workbench, LineNumbersTypedInTheBasicEditorReplaceTheAutomaticOnes) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  atApplesoftPrompt();
  clickBasicEditor();
  typeBurst("10 N = 1\n20 N = 3.5\n30 PRINT N +");
  settle();
  BasicWindow& basic = windows->basic;
  EXPECT_EQ(basic.editor.text(), "10 N = 1\n20 N = 3.5\n30 PRINT N +");
  // An automatic number kept, and a line typed after a number alone.
  typeBurst("\nPRINT N\n50");
  settle();
  EXPECT_EQ(basic.editor.text(), "10 N = 1\n20 N = 3.5\n30 PRINT N +\n40 PRINT N\n50");
  press(ImGuiKey_Backspace);
  press(ImGuiKey_Backspace);
  settle();

  const ImGuiWindow* window = ImGui::FindWindowByName("Applesoft BASIC");
  ASSERT_NE(window, nullptr);
  const ImVec2 run = pointIn(window, idOf(idOf(window->ID, "toolbar"), "##run"));
  ASSERT_GE(run.x, 0.0f);
  click(run);
  waitFor([&] { return basic.error.has_value(); });
  ASSERT_TRUE(basic.error.has_value()) << "the window marked no error; the screen reads:\n"
                                       << app->emulation.withMachine(
                                              [](host::MachineHost& host) { return host.screenText(); });
  EXPECT_EQ(basic.error->line, 30);
  EXPECT_EQ(basic.error->lineText, "30 PRINT N +");
  const std::string screen = app->emulation.withMachine([](host::MachineHost& host) { return host.screenText(); });
  EXPECT_NE(screen.find("?SYNTAX ERROR IN 30"), std::string::npos) << screen;
  screenshot("workbench-basic-first-run-error");
}

// A conditional breakpoint in the BASIC window stops the machine at its line
// only on the pass where the condition holds: the console tells that stop
// once, by its BASIC line, and the CPU debugger, open beside, does not come
// over the BASIC window.
TEST_F(Workbench, TheBasicWindowsRunLeavesOneStopInTheConsole) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  atApplesoftPrompt();
  debuggerAndConsole();
  clickBasicEditor();
  typeBurst("10 FOR I = 1 TO 6\n20 X = I\n30 NEXT");
  settle();
  BasicWindow& basic = windows->basic;
  basic.toggleBreakpoint(20, -1);
  ASSERT_EQ(basic.breakpoints.size(), 1u);
  basic.ruleTarget = 0;
  basic.applyRuleResult("BV(73,0)==4");
  const size_t toldBefore = toldStops().size();

  const ImGuiWindow* window = ImGui::FindWindowByName("Applesoft BASIC");
  ASSERT_NE(window, nullptr);
  const ImVec2 run = pointIn(window, idOf(idOf(window->ID, "toolbar"), "##run"));
  ASSERT_GE(run.x, 0.0f);
  click(run);
  ASSERT_TRUE(waitFor([&] { return basic.snapshot.paused && basic.stoppedAtBreakpoint; }));
  frames(10);
  EXPECT_EQ(basic.breakpoints[0].hits, 1u);
  const std::vector<std::string> told = toldStops();
  ASSERT_EQ(told.size(), toldBefore + 1) << "the console told: " << ::testing::PrintToString(told);
  EXPECT_EQ(told.back(), "Stopped: Applesoft BASIC at line 20");
  EXPECT_GT(displayOrder("Applesoft BASIC"), displayOrder("CPU Debugger")) << "the debugger covers the BASIC window";
  screenshot("workbench-basic-stop-in-console");

  // A step is told in one line, by the BASIC line it stopped at.
  const size_t linesBefore = windows->console.lines.size();
  click(pointIn(window, idOf(idOf(window->ID, "toolbar"), "##step")));
  ASSERT_TRUE(waitFor([&] { return basic.snapshot.paused && basic.shownLine == 30; }));
  frames(10);
  ASSERT_EQ(windows->console.lines.size(), linesBefore + 1) << windows->console.lines.back().text;
  EXPECT_EQ(windows->console.lines.back().text, "Stopped: Applesoft BASIC at line 30");

  // Carried on from the window to the program's end: nothing more is told.
  click(run);
  ASSERT_TRUE(waitFor([&] { return !basic.snapshot.running && basic.snapshot.atPrompt; }));
  frames(10);
  EXPECT_EQ(toldStops().size(), toldBefore + 2) << ::testing::PrintToString(toldStops());
}

// The program starts with the editor's program kept from the last session
// while the DOS 3.3 System Master starts up. DOS prints the ] prompt and then
// loads and runs HELLO from its keyboard hook, inside Applesoft's line input:
// a Run there would have HELLO replace the program and the typed RUN run
// something else. Run clicked again and again from the moment the ] shows
// runs the editor's program once DOS is done, with its own error.
TEST_F(Workbench, RunClickedWhileADiskStartsUpRunsTheEditorsProgram) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  const auto master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  start("apple2e", "[TessanBasic][State]\nText=10 PRINT \"MINE\"\nText=20 PRINT N +\n\n");
  choose("debug.basic");
  ASSERT_TRUE(drawn("Applesoft BASIC"));
  ImGui::SetWindowPos("Applesoft BASIC", ImVec2(900, 80));
  ImGui::SetWindowSize("Applesoft BASIC", ImVec2(880, 700));
  frames(2);
  BasicWindow& basic = windows->basic;
  ASSERT_EQ(basic.editor.text(), "10 PRINT \"MINE\"\n20 PRINT N +");
  const ImGuiWindow* window = ImGui::FindWindowByName("Applesoft BASIC");
  const ImVec2 run = pointIn(window, idOf(idOf(window->ID, "toolbar"), "##run"));
  ASSERT_GE(run.x, 0.0f);
  const auto screen = [this] {
    return app->emulation.withMachine([](host::MachineHost& host) { return host.screenText(); });
  };

  app->media.diskDrives->insertFile(0, master.string());
  drawEveryFrame = false;
  ASSERT_TRUE(waitFor([&] { return screen().find(']') != std::string::npos; })) << screen();
  ASSERT_TRUE(waitFor([&] {
    click(run);
    return basic.memoryText.has_value() || openPopup() != nullptr;
  }));
  ASSERT_TRUE(basic.memoryText.has_value()) << "the Run choice came up: " << screen();
  waitFor([&] {
    return basic.error.has_value() ||
           (screen().find("]RUN") != std::string::npos && basic.snapshot.atPrompt && !basic.snapshot.running);
  });
  ASSERT_TRUE(basic.error.has_value()) << "the window marked no error; the screen reads:\n" << screen();
  EXPECT_EQ(basic.error->line, 20);
  EXPECT_EQ(basic.error->lineText, "20 PRINT N +");
  const std::string text = screen();
  EXPECT_NE(text.find("DOS VERSION 3.3  SYSTEM MASTER"), std::string::npos) << text;
  EXPECT_NE(text.find("MINE"), std::string::npos) << text;
  EXPECT_NE(text.find("?SYNTAX ERROR IN 20"), std::string::npos) << text;
  screenshot("workbench-basic-run-after-dos-start");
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

// A beam breakpoint set on a paused IIe, and the model switched to the IIgs
// from the Machine menu: the breakpoints reach the new machine without
// losing its stop, which the debugger and the console name as the beam's,
// and Continue stops there again a frame later, not at once.
TEST_F(Workbench, ABeamBreakpointStopsTheModelSwitchedToOnceAFrame) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  REQUIRE_MODEL(MachineId::AppleIIgs);
  start("apple2e");
  debuggerAndConsole();
  ASSERT_TRUE(focused("Console"));
  CpuDebugger& cpu = windows->cpu;
  type("bp beam 192,2\n");
  ASSERT_EQ(windows->breakpoints.items.size(), 1u);
  const Breakpoint& beam = windows->breakpoints.items[0];
  const std::string stop = "Beam at line 192, column ";
  ASSERT_TRUE(waitFor([&] { return cpu.snap.paused && cpu.status != "Running"; }));
  ASSERT_EQ(cpu.status.rfind(stop, 0), 0u) << cpu.status;

  choose("machine.select.apple2gs");
  ASSERT_TRUE(clickInPopup(inPopup("Switch")));
  ASSERT_TRUE(app->currentProfile->isIIgs);
  // The IIgs starts afresh and runs to the breakpoint's line.
  ASSERT_TRUE(waitFor([&] { return cpu.wide && cpu.snap.paused && cpu.status != "Running"; }));
  frames(2);
  EXPECT_EQ(cpu.status.rfind(stop, 0), 0u) << cpu.status;
  EXPECT_EQ(cpu.snap.cpu.beam.line, 192);
  EXPECT_EQ(beam.hits, 2u);
  ASSERT_FALSE(toldStops().empty());
  EXPECT_EQ(toldStops().back().rfind("Stopped: " + stop, 0), 0u) << toldStops().back();
  screenshot("workbench-beam-after-model-switch");

  const uint64_t first = frameClock();
  ASSERT_TRUE(continueToTheNextStop());
  EXPECT_EQ(cpu.status.rfind(stop, 0), 0u) << cpu.status;
  EXPECT_EQ(beam.hits, 3u);
  const uint64_t frame = 65 * 262;  // the IIgs's 1 MHz cycles in a frame
  EXPECT_GE(frameClock() - first, frame - 8) << "stopped again in the same frame";
  EXPECT_LE(frameClock() - first, frame + 8);
}

// A machine standing at a beam stop while the breakpoint list goes to it
// again, or to the machine that takes its place: a change of video standard,
// a state saved there and loaded (on the same model, or with a switch back
// to it), a quit and the start that resumes the session, a new IIgs memory
// size. The machine stays stopped where it stood, or comes to the beam on
// its own; the debugger and the console name the beam's stop; Continue
// stops there again a frame later, never in the same frame.
TEST_F(Workbench, ABeamStopOutlivesEveryNewApplyOfTheBreakpoints) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  REQUIRE_MODEL(MachineId::AppleIIgs);
  const std::string stop = "Beam at line 192, column ";
  const uint64_t ntscFrame = 65 * 262;
  struct Way {
    const char* name;
    const char* model;
    // Done while the machine stands at its first stop at the beam.
    std::function<void()> apply;
    // The machine is put back at the stop it stood at, rather than run to
    // the beam afresh.
    bool sameStop;
    // The machine's cycles from the stop to the next in the same place; 0
    // where the frame is not the one the stop was in (a new standard's).
    uint64_t frame;
  };
  uint64_t stoodAt = 0;  // where the machine stands at the beam
  const std::vector<Way> ways = {
      {"the video standard", "apple2e",
       [&] {
         const size_t told = toldStops().size();
         const uint32_t hits = windows->breakpoints.items[0].hits;
         choose("machine.standard.pal");
         ASSERT_EQ(app->currentProfile->videoStandard, VideoStandard::PAL);
         frames(3);
         EXPECT_EQ(windows->breakpoints.items[0].hits, hits) << "the stop was counted again";
         EXPECT_EQ(toldStops().size(), told) << "the stop was reported again";
       },
       true, 0},
      {"a state loaded", "apple2e",
       [&] {
         ASSERT_TRUE(clickSlotOne("##card"));
         ASSERT_TRUE(app->saveStates->store.info("slot-1"));
         ASSERT_TRUE(continueToTheNextStop());
         ASSERT_TRUE(clickSlotOne("Load"));
       },
       true, ntscFrame},
      {"a state loaded with a switch back to its model", "apple2e",
       [&] {
         ASSERT_TRUE(clickSlotOne("##card"));
         ASSERT_TRUE(app->saveStates->store.info("slot-1"));
         choose("machine.select.apple2gs");
         ASSERT_TRUE(clickInPopup(inPopup("Switch")));
         ASSERT_TRUE(app->currentProfile->isIIgs);
         frames(3);
         ASSERT_TRUE(clickSlotOne("Load"));
         ASSERT_TRUE(clickInPopup(inPopup("Switch and Load")));
         ASSERT_FALSE(app->currentProfile->isIIgs);
       },
       true, ntscFrame},
      {"a quit and the start that resumes", "apple2e",
       [&] {
         // The breakpoint disabled and enabled takes another number in the
         // machine, which stops at it again at once; the next start arms it
         // under the first number, and the stop it resumes at is still its.
         type("bx 1\n");
         type("be 1\n");
         ASSERT_TRUE(continueToTheNextStop());
         stoodAt = windows->cpu.snap.cpu.cycles;
         restart();
       },
       true, ntscFrame},
      {"a new IIgs memory size", "apple2gs",
       [&] {
         choose(app->settings.iigsMemoryKB == 4096 ? "machine.iigsmemory.1024" : "machine.iigsmemory.4096");
         ASSERT_TRUE(clickInPopup(inPopup("Restart")));
       },
       false, ntscFrame},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Each from a machine switched on afresh, not the last one's session.
    close();
    std::filesystem::remove_all(folder.path() + "/States");
    start(way.model);
    debuggerAndConsole();
    ASSERT_TRUE(focused("Console"));
    type("bp beam 192,2\n");
    ASSERT_EQ(windows->breakpoints.items.size(), 1u);
    ASSERT_TRUE(waitFor([&] { return windows->cpu.snap.paused && windows->cpu.status != "Running"; }));
    ASSERT_EQ(windows->cpu.status.rfind(stop, 0), 0u) << windows->cpu.status;
    stoodAt = windows->cpu.snap.cpu.cycles;

    way.apply();
    if (testing::Test::HasFatalFailure()) return;
    CpuDebugger& cpu = windows->cpu;
    const bool wide = std::string(way.model) == "apple2gs";
    ASSERT_TRUE(waitFor([&] { return cpu.wide == wide && cpu.snap.paused && cpu.status != "Running"; }));
    frames(3);
    ASSERT_TRUE(cpu.snap.paused) << "the machine runs";
    if (way.sameStop) {
      EXPECT_EQ(cpu.snap.cpu.cycles, stoodAt) << "not where the machine stood";
    }
    // Another standard's frame puts the same cycle on another line.
    if (way.frame != 0) {
      EXPECT_EQ(cpu.snap.cpu.beam.line, 192);
    }
    EXPECT_EQ(cpu.status.rfind(stop, 0), 0u) << cpu.status;
    EXPECT_EQ(cpu.stopBeamId, int32_t(windows->breakpoints.items[0].id)) << "not the breakpoint's stop";
    const std::vector<std::string> told = toldStops();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "Stopped: " + cpu.status);
    if (std::string(way.name) == "the video standard") screenshot("workbench-beam-stop-kept-through-pal");

    const uint64_t first = frameClock();
    ASSERT_TRUE(continueToTheNextStop());
    EXPECT_EQ(cpu.status.rfind(stop, 0), 0u) << cpu.status;
    EXPECT_EQ(cpu.snap.cpu.beam.line, 192);
    const uint64_t now = frameClock();
    if (way.frame != 0) {
      EXPECT_GE(now - first, way.frame - 8) << "stopped again in the same frame";
      EXPECT_LE(now - first, way.frame + 8);
    } else {
      EXPECT_LE(now - first, 65u * 312 + 8) << "more than a frame";
    }
  }
}

// A machine standing at a PAGE2 breakpoint's stop when the video standard
// changes: still stopped there, with that stop named and counted once.
TEST_F(Workbench, ASwitchStopOutlivesAChangeOfVideoStandard) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  debuggerAndConsole();
  ASSERT_TRUE(focused("Console"));
  // $0300 LDA #$00 / STA $C054 / STA $C055 / JMP $0302: A is set here, as
  // whatever the machine held when it was taken over is no part of the test.
  type("w 300 A9 00 8D 54 C0 8D 55 C0 4C 02 03\n");
  type("bp sw page2 on\n");
  type("g 300\n");
  CpuDebugger& cpu = windows->cpu;
  ASSERT_TRUE(waitFor([&] { return cpu.snap.paused && cpu.status != "Running"; }));
  const std::string stop = "PAGE2 on, by $0305";
  ASSERT_EQ(cpu.status, stop);
  const uint64_t stoodAt = cpu.snap.cpu.cycles;
  const size_t told = toldStops().size();

  choose("machine.standard.pal");
  ASSERT_EQ(app->currentProfile->videoStandard, VideoStandard::PAL);
  frames(3);
  EXPECT_TRUE(cpu.snap.paused);
  EXPECT_EQ(cpu.snap.cpu.cycles, stoodAt);
  EXPECT_EQ(cpu.status, stop);
  EXPECT_EQ(toldStops().size(), told);
  EXPECT_EQ(toldStops().back(), "Stopped: " + stop);
  EXPECT_EQ(windows->breakpoints.items[0].hits, 1u);

  ASSERT_TRUE(continueToTheNextStop());
  EXPECT_EQ(cpu.status, stop);
  EXPECT_EQ(windows->breakpoints.items[0].hits, 2u);
}

// A project's symbols name the addresses of the model it was built for:
// after a switch to the IIgs from the Machine menu its IIe names are gone
// from the debugger (the IIgs has other code there), and back with the IIe.
TEST_F(Workbench, AProjectsSymbolsStayWithTheModelItWasBuiltFor) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  REQUIRE_MODEL(MachineId::AppleIIgs);
  start("apple2e");
  tessan::test::TempFolder files;
  const std::string project = files.path() + "/loop";
  const auto write = [](const std::string& path, const std::string& text) {
    return writeFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  ASSERT_TRUE(write(project + ".bin", std::string("\x4C\x00\x03", 3)));  // JMP $0300
  ASSERT_TRUE(write(project + ".sym", "LOOP EQU $0300\n__APPLE2__ EQU $0001\n"));
  ASSERT_TRUE(write(project + ".tessan", R"({"output": "loop.bin", "symbols": "loop.sym", "load": "$0300",)"
                                         R"( "start": "memory", "machine": "apple2e"})"));
  ASSERT_TRUE(windows->openFile(project + ".tessan"));
  frames(3);
  windows->develop.run();
  ASSERT_EQ(windows->develop.status, Develop::Running) << windows->develop.message;
  frames(3);
  const DebugSymbols& symbols = windows->cpu.symbols;
  const auto named = [&symbols](uint32_t address) {
    const auto symbol = symbols.lookup(address);
    return symbol ? symbol->name : std::string();
  };
  EXPECT_EQ(named(0x0300), "LOOP");
  EXPECT_EQ(named(0x0001), "__APPLE2__");
  EXPECT_EQ(symbols.resolve("LOOP", 0xFFFF), std::optional<uint32_t>(0x0300));
  show("debug.cpu", "CPU Debugger", ImVec2(40, 80), ImVec2(1000, 800));
  // The listing's count of imported symbols, and what it says under the pointer.
  EXPECT_EQ(importedSymbolCount(), std::make_pair(std::string("2"), std::string("2 symbols imported")));

  choose("machine.select.apple2gs");
  ASSERT_TRUE(clickInPopup(inPopup("Switch")));
  frames(3);
  ASSERT_TRUE(windows->cpu.wide);
  EXPECT_EQ(named(0x0300), "");
  EXPECT_EQ(named(0x0001), "") << "the IIe program's name on the IIgs's direct page";
  EXPECT_FALSE(symbols.resolve("LOOP", 0xFFFFFF));
  EXPECT_FALSE(symbols.nearestCode(0x0305, 1024).has_value());
  EXPECT_EQ(importedSymbolCount(),
            std::make_pair(std::string("0"),
                           std::string("2 symbols imported for the Apple IIe Enhanced, none for this model")));
  screenshot("workbench-symbols-of-another-model");

  choose("machine.select.apple2e");
  ASSERT_TRUE(clickInPopup(inPopup("Switch")));
  frames(3);
  ASSERT_FALSE(windows->cpu.wide);
  EXPECT_EQ(named(0x0300), "LOOP");
  EXPECT_EQ(importedSymbolCount(), std::make_pair(std::string("2"), std::string("2 symbols imported")));
}

// A bp for a place that has a breakpoint with another condition says so in
// the console and asks whether to give that one the new condition: Replace
// does, keeping its number; Cancel, or Escape, keeps it as it was.
TEST_F(Workbench, ASecondConditionForABreakpointAsksToReplaceTheFirst) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  choose("debug.console");
  ImGui::SetWindowPos("Console", ImVec2(100, 100));
  ImGui::SetWindowSize("Console", ImVec2(900, 600));
  frames(3);
  ASSERT_TRUE(focused("Console"));
  const std::vector<Breakpoint>& list = windows->breakpoints.items;
  const auto lastError = [this] {
    std::string text;
    for (const ConsoleWindow::Line& line : windows->console.lines)
      if (line.style == ConsoleWindow::Line::Error) text = line.text;
    return text;
  };
  type("bp 300 if X==2\n");
  ASSERT_EQ(list.size(), 1u);
  type("bp 300 if X==2\n");
  EXPECT_EQ(lastError(), "That breakpoint is already set");
  EXPECT_EQ(popupId(), 0u) << "asked about the same condition";

  type("bp 300 if A==1\n");
  frames(2);
  EXPECT_EQ(lastError(), "That breakpoint is already set as 1, with another condition: if X==2");
  ASSERT_NE(popupId(), 0u) << "no question";
  screenshot("workbench-console-replace-condition");
  ASSERT_TRUE(clickInPopup(inPopup("Replace")));
  EXPECT_EQ(popupId(), 0u);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, 1u);
  EXPECT_EQ(list[0].condition, "A==1");
  EXPECT_EQ(windows->console.lines.back().text, "1    exec  0300  if A==1");
  EXPECT_FALSE(windows->breakpoints.needsApply()) << "the new condition did not reach the machine";
  EXPECT_EQ(lastError(), "That breakpoint is already set") << "the refusal that was answered stays";

  // Without a condition: asked again; Cancel, then Escape, keep the one set.
  for (const bool escape : {false, true}) {
    type("bp 300\n");
    frames(2);
    EXPECT_EQ(lastError(), "That breakpoint is already set as 1, with another condition: if A==1");
    ASSERT_NE(popupId(), 0u);
    if (escape) {
      press(ImGuiKey_Escape);
    } else {
      ASSERT_TRUE(clickInPopup(inPopup("Cancel")));
    }
    EXPECT_EQ(popupId(), 0u);
    EXPECT_EQ(list[0].condition, "A==1");
  }
  frames(3);
  EXPECT_TRUE(focused("Console")) << "the input did not get the keyboard back";
}

// The disk inspector's zoom bar, drawn over the platter, takes its own
// clicks: "+" and "-" zoom, "Fit" fits, and none of them passes the click to
// the platter beneath (which would stop following the head). The wheel over
// A rebuild moves a variable: the breakpoint typed with its name moves with
// it and starts counting afresh; a build without the name leaves it marked
// in the list and told once in the console. The listing starts a row at
// each symbol, whatever the bytes before it would read as.
TEST_F(Workbench, BreakpointsAndTheListingFollowARebuildsSymbols) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  debuggerAndConsole();
  choose("debug.continue");  // pause
  CpuDebugger& cpu = windows->cpu;
  ASSERT_TRUE(waitFor([&] { return cpu.snap.paused; }));
  const auto told = [&] {
    int count = 0;
    for (const ConsoleWindow::Line& line : windows->console.lines)
      count += line.text.find("kept, not armed: _guard") != std::string::npos ? 1 : 0;
    return count;
  };
  cpu.importSymbols("_guard EQU $0810\n_main EQU $3000\n", "apple2e");
  type("bp w _guard\n");
  ASSERT_EQ(windows->breakpoints.items.size(), 1u);
  windows->breakpoints.items[0].hits = 3;
  cpu.importSymbols("_guard EQU $0820\n_main EQU $3000\n", "apple2e");
  frames(3);
  EXPECT_EQ(windows->breakpoints.items[0].start, 0x0820u);
  EXPECT_EQ(windows->breakpoints.items[0].hits, 0u);
  cpu.importSymbols("_main EQU $3000\n", "apple2e");
  frames(3);
  EXPECT_TRUE(windows->breakpoints.items[0].nameLost);
  EXPECT_EQ(told(), 1);
  frames(3);
  EXPECT_EQ(told(), 1) << "told again";

  type("w 2FF0 EA EA EA EA EA EA EA EA EA EA EA EA EA EA EA 0D 18 60\n");
  cpu.goTo(0x2FF8);
  cpu.panelTab = 0;
  frames(5);
  const auto row = std::find_if(cpu.snap.lines.begin(), cpu.snap.lines.end(),
                                [](const host::Instruction& line) { return line.address == 0x3000; });
  ASSERT_NE(row, cpu.snap.lines.end());
  EXPECT_EQ(row->mnemonic, "CLC");
  screenshot("workbench-breakpoint-name-lost-and-listing");
}

// A cc65 program on the IIgs, its symbols imported: the console answers with
// its names, a condition written with them stops just where it turns true, a
// watch shows it, and the listings name its data. Its code sets 16-bit widths
// and lists with them before it runs and after.
TEST_F(Workbench, TheDebuggerSpeaksAProgramsNamesAndWidths) {
  REQUIRE_MODEL(MachineId::AppleIIgs);
  start("apple2gs");
  debuggerAndConsole();
  ASSERT_TRUE(focused("Console"));
  choose("debug.continue");  // pause
  CpuDebugger& cpu = windows->cpu;
  ASSERT_TRUE(waitFor([&] { return cpu.snap.paused; }));
  cpu.importSymbols(
      "sym\tid=0,name=\"_px\",addrsize=absolute,val=0xB46,type=lab\n"
      "sym\tid=1,name=\"_py\",addrsize=absolute,val=0xB47,type=lab\n"
      "sym\tid=2,name=\"_plot\",addrsize=absolute,val=0x340,type=lab\n");
  // 0300 CLC / XCE / REP #$30 / LDA #$1234 / LDX #$ABCD / STA $0B48 / SEP #$30 /
  // SEC / XCE; 0311 INC _py / JSR _plot / JMP $0311; 0340 LDA _px / RTS.
  type("w 300 18 FB C2 30 A9 34 12 A2 CD AB 8D 48 0B E2 30 38 FB EE 47 0B 20 40 03 4C 11 03\n");
  type("w 340 AD 46 0B 60\n");
  type("w B46 07 B4\n");
  type("r pbr=0 dbr=0 p=34 pc=300\n");
  const auto listed = [&](const char* typed) {
    const size_t from = windows->console.lines.size();
    type(typed);
    std::vector<std::string> shown;
    for (size_t i = from + 1; i < windows->console.lines.size(); ++i) {
      std::string text;
      for (char c : windows->console.lines[i].text)
        if (c != ' ' || (!text.empty() && text.back() != ' ')) text += c;
      shown.push_back(text.substr(text.find(' ') + 1));
    }
    return shown;
  };
  const std::vector<std::string> code = {
      "18 CLC", "FB XCE", "C2 30 REP #$30", "A9 34 12 LDA #$1234", "A2 CD AB LDX #$ABCD", "8D 48 0B STA $0B48",
      "E2 30 SEP #$30", "38 SEC", "FB XCE", "EE 47 0B INC _py",
  };
  std::vector<std::string> before = code;
  before[0] = "> " + before[0];
  EXPECT_EQ(listed("l 300 10\n"), before);
  type("s 9\n");
  ASSERT_TRUE(waitFor([&] { return cpu.snap.cpu.pc == 0x0311; }));
  std::vector<std::string> after = code;
  after[9] = "> " + after[9];
  EXPECT_EQ(listed("l 300 10\n"), after);
  frames(3);
  std::vector<std::string> inDebugger;
  for (const host::Instruction& line : cpu.snap.lines)
    if (line.address >= 0x0302 && line.address < 0x030F) inDebugger.push_back(line.mnemonic + " " + line.operandText);
  EXPECT_EQ(inDebugger, (std::vector<std::string>{"REP #$30", "LDA #$1234", "LDX #$ABCD", "STA $0B48", "SEP #$30"}));
  screenshot("workbench-listing-widths-after-sep");

  EXPECT_EQ(listed("? PEEK(_py)\n"), std::vector<std::string>{"$B4 180"});
  EXPECT_EQ(listed("l 340 1\n"), std::vector<std::string>{"AD 46 0B LDA _px ; _plot:"});
  type("bp _plot if PEEK(_py) > 191\n");
  ASSERT_EQ(windows->breakpoints.items.size(), 1u);
  cpu.watches.push_back({"PEEK(_py)"});
  type("g\n");
  ASSERT_TRUE(waitFor([&] { return cpu.snap.paused && cpu.status != "Running"; }));
  EXPECT_EQ(cpu.snap.cpu.pc, 0x0340u) << cpu.status;
  EXPECT_EQ(peek(0x0B47), 192) << "stopped elsewhere than where the condition turned true";
  EXPECT_EQ(windows->breakpoints.items[0].hits, 1u);
  ASSERT_EQ(cpu.snap.watchValues.size(), 1u);
  EXPECT_EQ(cpu.snap.watchValues[0], 192);
  EXPECT_EQ(cpu.snap.watchErrors[0], "");
  ASSERT_FALSE(toldStops().empty());
  EXPECT_EQ(toldStops().back(), "Stopped: Breakpoint at 00/0340");
  frames(3);
  screenshot("workbench-console-cc65-names");
}

// the platter still zooms and a double-click on it still fits.
TEST_F(Workbench, TheDiskInspectorsZoomBarTakesItsClicks) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  const auto disk = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(disk);
  start("apple2e");
  const char* const title = "5.25\" Drives###Disk Drives";
  DiskDrives& drives = *app->media.diskDrives;
  drives.showInspector = true;  // as its switch sets it
  show("window.drives", title, ImVec2(40, 60));
  drives.insertFile(0, disk.string());
  const DiskInspector& inspector = drives.inspector;
  ASSERT_TRUE(waitFor([&] { return drives.drives[0].hasDisk && drives.drives[0].thumbnail != 0; }));
  frames(4);
  ImGuiWindow* window = ImGui::FindWindowByName(title);
  ASSERT_NE(window, nullptr);
  const ImGuiID bar = idOf(window->ID, "platterzoom");
  const ImGuiID platter = idOf(window->ID, "##platter");
  const auto zoom = [&inspector] { return inspector.platterView().zoom; };
  // The platter's square, where the pointer first meets it.
  const ImVec2 corner = pointIn(window, platter, 12.0f);
  ASSERT_GE(corner.x, 0.0f);
  const ImRect square(corner - ImVec2(12, 12), corner + ImVec2(272, 272));
  const ImRect barArea(square.Max - ImVec2(200, 60), square.Max);  // its lower right corner
  struct Press {
    const char* button;
    double zoom;
  };
  for (const Press& press : {Press{"+", 1.5}, Press{"+", 2.25}, Press{"-", 1.5}, Press{"Fit", 1.0}}) {
    SCOPED_TRACE(press.button);
    const ImVec2 at = pointAt(idOf(bar, press.button), barArea, 3.0f);
    ASSERT_GE(at.x, 0.0f) << "the pointer does not reach the button";
    if (std::string(press.button) == "+" && zoom() == 1.0) screenshot("workbench-disk-inspector-zoom-bar");
    click(at);
    frames(2);
    EXPECT_NEAR(zoom(), press.zoom, 1e-9);
    EXPECT_TRUE(inspector.following()) << "the click went through to the platter";
    if (press.zoom == 2.25) {
      screenshot("workbench-disk-inspector-zoomed");
      screenshotPart("workbench-disk-inspector-zoomed-platter", int(square.Min.x), int(square.Min.y),
                     int(square.GetWidth()), int(square.GetHeight()));
    }
  }

  // The platter itself: the wheel zooms about the pointer, a double-click fits.
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImVec2 middle = corner + ImVec2(100, 100);  // well inside the square, clear of the bar
  moveTo(middle);
  ASSERT_EQ(g.HoveredId, platter);
  ImGui::GetIO().AddMouseWheelEvent(0.0f, 1.0f);
  frames(2);
  EXPECT_NEAR(zoom(), 1.2, 1e-9);
  click(middle, 2);
  frames(2);
  EXPECT_EQ(zoom(), 1.0);
}

// One STA $C055 meets a write breakpoint and a PAGE2 breakpoint: the stop
// the console asked for names both, in the debugger and in the console, and
// counts a hit on each.
TEST_F(Workbench, AStopNamesEveryBreakpointItsInstructionMet) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  show("debug.cpu", "CPU Debugger", ImVec2(40, 80), ImVec2(1100, 800));
  choose("debug.console");
  ImGui::SetWindowPos("Console", ImVec2(1160, 80));
  ImGui::SetWindowSize("Console", ImVec2(620, 600));
  frames(3);
  ASSERT_TRUE(focused("Console"));
  // $0300 LDA #$00 / STA $C054 / STA $C055 / JMP $0302: A is set here, as
  // whatever the machine held when it was taken over is no part of the test.
  type("w 300 A9 00 8D 54 C0 8D 55 C0 4C 02 03\n");
  type("bp w C055\n");
  type("bp sw page2 on\n");
  type("g 300\n");
  CpuDebugger& cpu = windows->cpu;
  ASSERT_TRUE(waitFor([&] { return cpu.snap.paused && cpu.status != "Running"; }));
  frames(3);
  const std::string both = "Write C055 \xE2\x86\x90 $00; PAGE2 on, by $0305";
  EXPECT_EQ(cpu.status, both);
  const std::vector<Breakpoint>& list = windows->breakpoints.items;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].hits, 1u);
  EXPECT_EQ(list[1].hits, 1u);
  ASSERT_FALSE(toldStops().empty());
  EXPECT_EQ(toldStops().back(), "Stopped: " + both);
  screenshot("workbench-stop-names-two-breakpoints");
}

// A breakpoint typed with a name in the breakpoints panel's field follows
// the name to the next build's symbols, and is marked in the panel once the
// symbols lack it.
TEST_F(Workbench, ABreakpointTypedWithNamesInThePanelFollowsThem) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  ASSERT_NE(show("debug.cpu", "CPU Debugger", ImVec2(60, 90), ImVec2(1100, 820)), nullptr);
  CpuDebugger& cpu = windows->cpu;
  cpu.importSymbols("_guard EQU $0810\n_main EQU $3000\n", "apple2e");
  cpu.panelTab = 0;
  frames(3);
  const ImGuiWindow* panel = child("CPU Debugger", "##panelbody");
  ASSERT_NE(panel, nullptr);
  const ImVec2 field = pointIn(panel, idOf(panel->ID, "##address"), 8.0f);
  ASSERT_GE(field.x, 0.0f);
  click(field);
  type("_guard-_main\n");
  const std::vector<Breakpoint>& list = windows->breakpoints.items;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].startName, "_guard");
  EXPECT_EQ(list[0].endName, "_main");
  cpu.importSymbols("_guard EQU $0820\n_main EQU $3100\n", "apple2e");
  frames(3);
  EXPECT_EQ(list[0].start, 0x0820u);
  EXPECT_EQ(list[0].end, 0x3100u);
  cpu.importSymbols("_guard EQU $0820\n", "apple2e");
  frames(3);
  EXPECT_TRUE(list[0].nameLost);
  EXPECT_NE(frameText().find("_main: not in the symbols"), std::string::npos);
  screenshot("workbench-panel-breakpoint-name-lost");
}

// On a machine that is off, no step the user gives the debugger runs: its
// keys and the toolbar's buttons alike say why, whether the machine was
// paused or left running when it went off, and until then the debugger's
// pill says the machine is off, not that it runs.
TEST_F(Workbench, TheDebuggerSaysWhyAStepOnAMachineThatIsOffIsRefused) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  ASSERT_NE(show("debug.cpu", "CPU Debugger", ImVec2(40, 80), ImVec2(1100, 800)), nullptr);
  CpuDebugger& cpu = windows->cpu;
  const auto pc = [this] { return app->emulation.withMachine([](host::MachineHost& host) { return host.cpuState().pc; }); };
  struct Step {
    const char* what;
    ImGuiKey key;
    int mods;
    const char* button;
  };
  const Step steps[] = {
      {"F11", ImGuiKey_F11, 0, nullptr},
      {"F10", ImGuiKey_F10, 0, nullptr},
      {"Shift F11", ImGuiKey_F11, ImGuiMod_Shift, nullptr},
      {"Step Into", ImGuiKey_None, 0, "##into"},
      {"Step Over", ImGuiKey_None, 0, "##over"},
      {"Step Out", ImGuiKey_None, 0, "##out"},
  };
  for (const bool paused : {true, false}) {
    app->emulation.setPowered(true);
    app->emulation.withMachine([paused](host::MachineHost& host) { host.setPaused(paused); });
    frames(3);
    choose("machine.power");
    ASSERT_FALSE(app->emulation.powered.load());
    frames(3);
    EXPECT_EQ(cpu.status, CpuDebugger::MACHINE_OFF);
    if (paused) {
      const std::string shown = frameText();
      EXPECT_EQ(shown.find("Running"), std::string::npos) << shown;
      moveTo(ImVec2(1300, 700));
      screenshot("workbench-debugger-while-off");
    }
    for (const Step& step : steps) {
      SCOPED_TRACE(testing::Message() << step.what << (paused ? ", paused" : ", running"));
      const uint32_t before = pc();
      cpu.status = CpuDebugger::MACHINE_OFF;
      if (step.button != nullptr) {
        const ImGuiWindow* bar = ImGui::FindWindowByName("CPU Debugger");
        const ImVec2 at = pointIn(bar, idOf(idOf(bar->ID, "toolbar"), step.button));
        ASSERT_GE(at.x, 0.0f);
        click(at);
      } else {
        press(step.key, step.mods);
      }
      frames(3);
      EXPECT_EQ(pc(), before);
      EXPECT_EQ(cpu.status, CpuDebugger::STEP_WHILE_OFF);
    }
    if (!paused) {
      moveTo(ImVec2(1300, 700));
      screenshot("workbench-step-refused-while-off");
    }
    app->emulation.setPowered(true);
    frames(3);
    EXPECT_NE(cpu.status, CpuDebugger::STEP_WHILE_OFF) << "told once the machine is on again";
  }
}

// The Beam tab of a CPU debugger no wider than a small main window takes: in
// every mode, Line + Col's two fields included, its Add button is whole under
// the pointer, and its click adds the beam breakpoint.
TEST_F(Workbench, TheBeamTabsAddButtonIsWholeInEveryMode) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  displaySize = ImVec2(924, 760);
  start("apple2e");
  choose("debug.cpu");
  frames(3);
  const ImGuiWindow* w = ImGui::FindWindowByName("CPU Debugger");
  ASSERT_NE(w, nullptr);
  ASSERT_LE(w->Size.x, displaySize.x);
  const ImVec2 tab = pointIn(w, idOf(idOf(w->ID, "Beam"), "##tab"), 4.0f);
  ASSERT_GE(tab.x, 0.0f) << "no Beam tab under the pointer";
  click(tab);
  frames(2);
  ASSERT_EQ(windows->cpu.panelTab, 2);
  for (int mode = 0; mode < BEAM_MODE_COUNT; ++mode) {
    SCOPED_TRACE(BEAM_LABELS[mode]);
    const ImGuiWindow* body = child("CPU Debugger", "##panelbody");
    ASSERT_NE(body, nullptr);
    const ImVec2 segment = pointIn(body, idOf(idOf(body->ID, "##beammode"), mode), 4.0f);
    ASSERT_GE(segment.x, 0.0f);
    click(segment);
    frames(2);
    ASSERT_EQ(int(windows->cpu.beamMode), mode);
    const ImGuiID add = idOf(body->ID, "Add");
    const ImVec2 at = pointIn(body, add, 2.0f);
    ASSERT_GE(at.x, 0.0f) << "no Add button under the pointer";
    // On the modes' line or, with the fields before it, the one under it.
    EXPECT_LE(at.y - segment.y, ImGui::GetFrameHeightWithSpacing() * 1.5f) << "the fields and Add went apart";
    // How wide the button is where the pointer takes it.
    float left = at.x, right = at.x;
    while (left > at.x - 100.0f) {
      moveTo(ImVec2(left - 1.0f, at.y), false);
      if (ImGui::GetCurrentContext()->HoveredId != add) break;
      left -= 1.0f;
    }
    while (right < at.x + 100.0f) {
      moveTo(ImVec2(right + 1.0f, at.y), false);
      if (ImGui::GetCurrentContext()->HoveredId != add) break;
      right += 1.0f;
    }
    EXPECT_GE(right - left, 66.0f) << "the Add button is cut";
    const size_t before = windows->breakpoints.items.size();
    click(ImVec2((left + right) * 0.5f, at.y));
    frames(2);
    EXPECT_EQ(windows->breakpoints.items.size(), before + 1) << "the click added no beam breakpoint";
    if (mode == BEAM_MODE_COUNT - 1) screenshotPart("workbench-beam-line-and-column", 0, HEIGHT - 760, 924, 760);
  }
}

// Following an expression, the caret goes where it points, chosen and typed
// as a user does: the byte followed is the one the status line, the
// inspector and the keys work on, and the caret moves on with the pointer.
TEST_F(Workbench, TheCaretGoesWithTheFollowedExpression) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  const auto pointer = [this](uint16_t to) {
    app->emulation.withMachine([to](host::MachineHost& host) {
      const host::MemorySpace cpu = host.memorySpaces()[0];
      host.pokeSpace(cpu, 0x06, uint8_t(to));
      host.pokeSpace(cpu, 0x07, uint8_t(to >> 8));
    });
  };
  pointer(0x2345);
  ImGuiWindow* w = show("debug.memory", "Memory Viewer", ImVec2(10, 80), ImVec2(1400, 900));
  ASSERT_NE(w, nullptr);
  MemoryViewer& viewer = windows->memory;
  viewer.goTo(0x0300, true);
  frames(2);
  const ImVec2 follow = pointIn(w, idOf(w->ID, "##follow"), 4.0f);
  ASSERT_GE(follow.x, 0.0f) << "no Follow pop-up under the pointer";
  click(follow);
  frames(2);
  ASSERT_TRUE(chooseEntry("Expression"));
  ASSERT_EQ(viewer.follow, MemoryViewer::FollowExpression);
  const ImVec2 field = pointIn(w, idOf(w->ID, "##followexpr"), 4.0f);
  ASSERT_GE(field.x, 0.0f) << "no expression field under the pointer";
  click(field);
  type("DEEK($06)");
  ASSERT_TRUE(waitFor([&] { return viewer.caret == 0x2345u; })) << "the caret stayed at $" << std::hex << viewer.caret;
  EXPECT_EQ(viewer.anchor, viewer.caret) << "following selects nothing";
  pointer(0x4567);
  ASSERT_TRUE(waitFor([&] { return viewer.caret == 0x4567u; })) << "the caret stayed at $" << std::hex << viewer.caret;
  const std::string text = frameText();
  EXPECT_NE(text.find("4567"), std::string::npos) << "the status line tells another byte";
  screenshot("workbench-memory-follow-expression");
}

// The Memory Viewer at 32 bytes to a row in a main window narrower than it
// then is (924 points): it stays in the main window, and what lies past its
// edge (the text column, the sidebar) is brought in by its scroll bar, dragged
// as a hand drags it; a button of the sidebar is then under the pointer and
// takes its click. Its parts fill its height: it does not scroll down.
TEST_F(Workbench, TheMemoryViewerAt32ColumnsIsReachedWholeInANarrowMainWindow) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  displaySize = ImVec2(924, 900);
  start("apple2e");
  choose("debug.memory");
  frames(3);
  ImGuiWindow* w = ImGui::FindWindowByName("Memory Viewer");
  ASSERT_NE(w, nullptr);
  MemoryViewer& viewer = windows->memory;
  const ImVec2 at32 = pointIn(w, idOf(idOf(w->ID, "##columns"), 2), 4.0f);
  ASSERT_GE(at32.x, 0.0f) << "no \"32\" under the pointer";
  click(at32);
  frames(3);
  ASSERT_EQ(viewer.bytesPerRow, 32);
  const ImGuiViewport* main = ImGui::GetMainViewport();
  EXPECT_LE(w->Pos.x + w->Size.x, main->WorkPos.x + main->WorkSize.x + 0.5f) << "it reached past the main window";
  screenshotPart("workbench-memory-32-columns-narrow", 0, HEIGHT - 900, 924, 900);
  ASSERT_TRUE(w->ScrollbarX) << "what is cut off at the window's edge cannot be brought in";
  EXPECT_FALSE(w->ScrollbarY) << "the window scrolls down, though its parts fill its height";
  const ImRect bar = ImGui::GetWindowScrollbarRect(w, ImGuiAxis_X);
  // Held clear of the window's corner, whose grip resizes it.
  const ImVec2 grab(bar.Min.x + 40.0f, bar.GetCenter().y);
  moveTo(grab);
  ImGui::GetIO().AddMouseButtonEvent(0, true);
  frame();
  for (int step = 1; step <= 8; ++step) moveTo(ImVec2(grab.x + (bar.Max.x + 40.0f - grab.x) * float(step) / 8.0f, grab.y));
  ImGui::GetIO().AddMouseButtonEvent(0, false);
  frames(3);
  EXPECT_NEAR(w->Scroll.x, w->ScrollMax.x, 1.0f) << "the scroll bar's drag did not reach its end";
  screenshotPart("workbench-memory-32-columns-narrow-scrolled", 0, HEIGHT - 900, 924, 900);
  const ImGuiWindow* side = child("Memory Viewer", "##side");
  ASSERT_NE(side, nullptr);
  const ImVec2 watch = pointIn(side, idOf(side->ID, "Watch"), 4.0f);
  ASSERT_GE(watch.x, 0.0f) << "the sidebar's button is out of reach";
  EXPECT_LE(watch.x, main->WorkPos.x + main->WorkSize.x);
  click(watch);
  frames(2);
  ASSERT_EQ(windows->breakpoints.items.size(), 1u) << "the click set no watch";
  EXPECT_EQ(windows->breakpoints.items[0].start, viewer.caret);
}

// The Memory Viewer names what a running program keeps where the fixed map
// sees RAM it calls free: a BASIC program's variables and arrays (put high
// by LOMEM:) by Applesoft's own pointers, and a linked program's data by the
// segments its symbols place. The status line tells the byte under the
// pointer.
TEST_F(Workbench, TheMemoryViewerNamesWhatAProgramKeepsInMemory) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  atApplesoftPrompt();
  app->emulation.withMachine([](host::MachineHost& host) {
    host.pasteText("10 LOMEM: 24576: DIM A(20): B$ = \"HI\" + \"\": C = 5\rRUN\r");
  });
  ASSERT_TRUE(waitFor([&] { return word(0x69) == 0x6000 && word(0x6D) > word(0x6B) && word(0x6B) > 0x6000; }))
      << "the program did not run";
  ASSERT_NE(show("debug.memory", "Memory Viewer", ImVec2(10, 80), ImVec2(1400, 900)), nullptr);
  // The first whole row of the arrays and of the free space (the pointer
  // finds a row's first bytes).
  const uint32_t arrays = (word(0x6B) + 15u) & ~15u, free = (word(0x6D) + 15u) & ~15u;
  ASSERT_LT(arrays, word(0x6D));
  struct Case {
    uint32_t address;
    const char* name;
  };
  const Case BASIC[] = {
      {0x0801, "Applesoft program"},
      {0x6000, "Applesoft variables"},
      {arrays, "Applesoft arrays"},
      {free, "Free for Applesoft"},
  };
  for (const Case& c : BASIC) {
    SCOPED_TRACE(c.name);
    const std::string text = said(c.address);
    EXPECT_NE(text.find(c.name), std::string::npos) << text;
  }
  screenshot("workbench-memory-basic-variables");
  // A cc65 program's symbols, as Build and Run imports them: its data over
  // what BASIC left.
  windows->cpu.importSymbols(
      "seg\tid=0,name=\"CODE\",start=0x006100,size=0x0200,addrsize=absolute,type=ro,oname=\"p\",ooffs=58\n"
      "seg\tid=1,name=\"DATA\",start=0x006300,size=0x0040,addrsize=absolute,type=rw,oname=\"p\",ooffs=570\n"
      "seg\tid=2,name=\"BSS\",start=0x006340,size=0x0020,addrsize=absolute,type=rw\n"
      "sym\tid=0,name=\"_total\",addrsize=absolute,size=2,scope=0,val=0x6340,seg=2,type=lab\n");
  frames(2);
  const Case LINKED[] = {{0x6100, "Program"}, {0x6310, "Program data"}, {0x6350, "Program data"}};
  for (const Case& c : LINKED) {
    SCOPED_TRACE(c.name);
    const std::string text = said(c.address);
    EXPECT_NE(text.find(c.name), std::string::npos) << text;
    EXPECT_EQ(text.find("Free"), std::string::npos) << text;
  }
  // Forgotten in the CPU debugger's header, the symbols take their program's
  // places with them.
  const ImGuiWindow* cpu = show("debug.cpu", "CPU Debugger", ImVec2(500, 160), ImVec2(1100, 800));
  ASSERT_NE(cpu, nullptr);
  const ImVec2 forget = pointAt(idOf(idOf(cpu->ID, "codeheader"), "##clearimported"),
                                ImRect(cpu->Pos, cpu->Pos + ImVec2(cpu->Size.x, 160.0f)), 2.0f);
  ASSERT_GE(forget.x, 0.0f) << "no button to forget the symbols under the pointer";
  click(forget);
  frames(2);
  ASSERT_NE(show("debug.memory", "Memory Viewer", ImVec2(10, 80), ImVec2(1400, 900)), nullptr);
  const std::string after = said(0x6310);
  EXPECT_NE(after.find("Free for Applesoft"), std::string::npos) << after;
}

// A project's segments name memory while it holds the build: run from the
// Build window, a program's code and data are "Program" and "Program data";
// a read-only segment whose bytes change is no longer named; an Applesoft
// program whose variables LOMEM: puts over that code takes the
// place, and Applesoft's areas are named there and over the data; run again,
// the build is named again.
TEST_F(Workbench, TheMemoryViewerNamesAProjectsSegmentsWhileMemoryHoldsTheBuild) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  atApplesoftPrompt();
  tessan::test::TempFolder files;
  // Code at $6000 that returns at once (to Applesoft's cold start), and its data.
  std::string program(0x140, '\0');
  for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<char>(0x21 + i % 91);
  program[0] = '\x60';
  ASSERT_TRUE(writeFile(files.path() + "/out.bin", reinterpret_cast<const uint8_t*>(program.data()), program.size()));
  const std::string dbg =
      "seg\tid=0,name=\"CODE\",start=0x006000,size=0x0080,addrsize=absolute,type=ro,oname=\"out.bin\",ooffs=0\n"
      "seg\tid=1,name=\"RODATA\",start=0x006080,size=0x0080,addrsize=absolute,type=ro,oname=\"out.bin\",ooffs=128\n"
      "seg\tid=2,name=\"DATA\",start=0x006100,size=0x0040,addrsize=absolute,type=rw,oname=\"out.bin\",ooffs=256\n"
      "sym\tid=0,name=\"_main\",addrsize=absolute,size=1,scope=0,val=0x6000,seg=0,type=lab\n";
  ASSERT_TRUE(writeFile(files.path() + "/out.dbg", reinterpret_cast<const uint8_t*>(dbg.data()), dbg.size()));
  const std::string path = files.path() + "/Segments.tessan";
  const std::string text =
      "{\"build\": \"true\", \"output\": \"out.bin\", \"load\": \"$6000\", \"symbols\": \"out.dbg\", "
      "\"machine\": \"Apple IIe Enhanced\"}";
  ASSERT_TRUE(writeFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  app->openFiles({path}, nullptr);
  frames(3);
  ASSERT_TRUE(windows->develop.project) << windows->develop.message;
  ImGui::SetWindowPos("Build", ImVec2(1450, 120));
  ImGui::SetWindowSize("Build", ImVec2(460, 600));
  frames(2);
  const auto buildAndRun = [&] {
    const ImVec2 button = findItem("Build", "###buildAndRun", 6.0f);
    ASSERT_GE(button.x, 0.0f) << "no Build and Run button";
    click(button);
    ASSERT_TRUE(waitFor([&] { return !windows->develop.building() && windows->develop.status == Develop::Running; }))
        << windows->develop.message;
    // Returned at once: Applesoft's cold start has set its pointers.
    ASSERT_TRUE(waitFor([&] { return word(0x67) == 0x0801 && word(0x69) == 0x0803; }));
  };
  buildAndRun();
  ASSERT_NE(show("debug.memory", "Memory Viewer", ImVec2(10, 80), ImVec2(1400, 900)), nullptr);
  struct Case {
    uint32_t address;
    const char* name;
  };
  const auto expect = [&](std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string text = said(c.address);
      EXPECT_NE(text.find(c.name), std::string::npos) << text;
      const std::optional<memory::Region> region = memory::regionFor(c.address, windows->memory.regions());
      EXPECT_STREQ(region ? region->name : "", c.name);
    }
  };
  expect({{0x6010, "Program"}, {0x6090, "Program"}, {0x6110, "Program data"}});
  // A byte of its read-only data changed: that segment is no longer the
  // build's, while the code it starts in still is.
  app->emulation.withMachine([](host::MachineHost& host) {
    host.emulator->writeMemory(0x6090, uint8_t(host.emulator->peekMemory(0x6090) ^ 0xFF));
  });
  expect({{0x6010, "Program"}, {0x6090, "Free for Applesoft"}, {0x6110, "Program data"}});

  app->emulation.withMachine([](host::MachineHost& host) {
    host.pasteText("10 LOMEM: 24576: DIM A(60): C = 5\rRUN\r");
  });
  ASSERT_TRUE(waitFor([&] { return word(0x69) == 0x6000 && word(0x6D) > word(0x6B) && word(0x6B) > 0x6000; }))
      << "the BASIC program did not run";
  ASSERT_GT(word(0x6D), 0x6110);
  const uint32_t arrays = (word(0x6B) + 15u) & ~15u;
  expect({{0x6000, "Applesoft variables"}, {arrays, "Applesoft arrays"}, {0x6110, "Applesoft arrays"}});
  screenshot("workbench-memory-basic-over-a-build");

  buildAndRun();
  ASSERT_NE(show("debug.memory", "Memory Viewer", ImVec2(10, 80), ImVec2(1400, 900)), nullptr);
  expect({{0x6010, "Program"}, {0x6110, "Program data"}});
}

// Build and Run hands the new build's names to the autosave's writer in the
// hold that puts its program into the machine: the machine's thread, taking
// an autosave before the interface passes again, saves the new program with
// the new build's names, not the last build's; loaded after another build,
// that autosave puts them back. The machine runs by a clock the test moves,
// so the autosave comes exactly where it is let come.
TEST_F(Workbench, TheAutosaveRightAfterABuildAndRunKeepsTheNewBuildsNames) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  static tessan::test::ManualClock clock;
  static std::atomic<double> steady{1000.0};
  launch([&] {
    const std::string ini = "[Tessan][Settings]\nMachine=apple2e\n\n";
    ASSERT_TRUE(writeFile(app->iniPath, reinterpret_cast<const uint8_t*>(ini.data()), ini.size()));
    app->emulation.setPaceClock([] { return clock.now(); });
    app->saveStates->steadyClock = [] { return steady.load(); };
  });
  const auto machineSeconds = [&] {
    return app->emulation.withMachine(
        [](host::MachineHost& host) { return double(host.machineTime()) / host.machineTimeHz(); });
  };
  // Frames with the machine's clock moved on, until `done`; the deadline
  // only guards a hang.
  const auto runUntil = [&](const std::function<bool()>& done) {
    return tessan::test::eventually([&] {
      clock.advance(std::chrono::milliseconds(50));
      frame(false);
      return done();
    }, std::chrono::seconds(120));
  };
  ASSERT_TRUE(runUntil([&] { return machineSeconds() > 2.0; }));
  tessan::test::TempFolder files;
  // A loop at $6000, and the names each build gives its parts.
  const std::string code = "\x4C\x00\x60" + std::string(13, '\xEA');
  ASSERT_TRUE(writeFile(files.path() + "/out.bin", reinterpret_cast<const uint8_t*>(code.data()), code.size()));
  const auto names = [&](unsigned sum) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "sym\tid=0,name=\"_main\",addrsize=absolute,size=3,scope=0,val=0x6000,seg=0,type=lab\n"
                  "sym\tid=1,name=\"_sum\",addrsize=absolute,size=1,scope=0,val=0x%X,seg=0,type=lab\n",
                  sum);
    return writeFile(files.path() + "/out.dbg", reinterpret_cast<const uint8_t*>(text), std::strlen(text));
  };
  const std::string path = files.path() + "/Loop.tessan";
  const std::string text =
      "{\"build\": \"true\", \"output\": \"out.bin\", \"load\": \"$6000\", \"symbols\": \"out.dbg\", "
      "\"machine\": \"Apple IIe Enhanced\"}";
  ASSERT_TRUE(writeFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  app->openFiles({path}, nullptr);
  frames(3);
  ASSERT_TRUE(windows->develop.project) << windows->develop.message;
  ImGui::SetWindowPos("Build", ImVec2(1450, 120));
  ImGui::SetWindowSize("Build", ImVec2(460, 600));
  frames(2);
  // Build and Run clicked; frames, with the machine held still, until the
  // program runs. No pass comes after the one that started it.
  const auto buildAndRun = [&] {
    const double before = windows->develop.lastRun ? windows->develop.lastRun->time : -1.0;
    const ImVec2 button = findItem("Build", "###buildAndRun", 6.0f);
    ASSERT_GE(button.x, 0.0f) << "no Build and Run button";
    click(button);
    ASSERT_TRUE(waitFor([&] {
      return windows->develop.lastRun && windows->develop.lastRun->time != before &&
             windows->develop.status == Develop::Running;
    })) << windows->develop.message;
  };
  SaveStates& states = *app->saveStates;
  ASSERT_TRUE(names(0x6003));
  buildAndRun();
  // Autosave on, counted from here: the machine runs past five seconds of
  // its time, the steady clock held, so none is due yet.
  states.autosave = true;
  frames(2);
  const double from = machineSeconds();
  ASSERT_TRUE(runUntil([&] { return machineSeconds() > from + 6.0; }));
  ASSERT_FALSE(states.store.info("autosave-apple2e")) << "an autosave came before it was let";

  ASSERT_TRUE(names(0x6008));
  buildAndRun();
  const std::string built = windows->cpu.symbols.importedText();
  const std::string mark = windows->cpu.symbols.importedMark;
  ASSERT_EQ(windows->cpu.symbols.resolve("_sum", 0xFFFF).value_or(0), 0x6008u);
  // The autosave is due: the machine's thread takes it at its next chunk,
  // while the interface makes no pass.
  steady = steady + 10.0;
  ASSERT_TRUE(tessan::test::eventually([&] {
    clock.advance(std::chrono::milliseconds(20));
    return states.store.info("autosave-apple2e").has_value();
  }, std::chrono::seconds(60))) << "no autosave taken";
  // Its files written whole: the writer waited for, which hands it nothing.
  states.finishBackgroundSave(true);
  EXPECT_EQ(states.store.info("autosave-apple2e")->symbols, mark);
  EXPECT_EQ(states.store.names("autosave-apple2e"), built);

  // Another build; the autosave loaded puts the names of its own back.
  ASSERT_TRUE(names(0x600C));
  buildAndRun();
  ASSERT_EQ(windows->cpu.symbols.resolve("_sum", 0xFFFF).value_or(0), 0x600Cu);
  states.autosave = false;
  frames(2);
  ASSERT_TRUE(states.loadStored("autosave-apple2e", "the autosave"));
  EXPECT_EQ(states.noticeText, "Loaded the autosave, with the names of the build it was saved with.");
  EXPECT_EQ(windows->cpu.symbols.resolve("_sum", 0xFFFF).value_or(0), 0x6008u);
}

// A window's key brings an open window the user cannot see to the front and
// closes one in sight: the console docked as a tab behind the memory
// viewer's, then floating under it, comes forward with the keyboard at
// Ctrl+Shift+K, and in front the key closes it.
TEST_F(Workbench, AWindowsKeyBringsItForwardFromWhereItIsHidden) {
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
  const auto consoleShown = [] {
    const ImGuiWindow* console = ImGui::FindWindowByName("Console");
    return console != nullptr && console->Active && (!console->DockIsActive || console->DockTabIsVisible);
  };
  ASSERT_FALSE(consoleShown()) << "the memory viewer's tab is not the one shown";
  press(ImGuiKey_K, ImGuiMod_Ctrl | ImGuiMod_Shift);
  frames(2);
  EXPECT_TRUE(app->settings.showConsole) << "the key closed a console behind another tab";
  EXPECT_TRUE(consoleShown());
  EXPECT_TRUE(focused("Console"));
  screenshot("workbench-console-tab-brought-forward");
  // With the keyboard it is in front, though a floating window covers some
  // of it (the dock space stays behind what floats).
  choose("debug.cpu");
  const ImGuiWindow* console = ImGui::FindWindowByName("Console");
  ImGui::SetWindowPos("CPU Debugger", console->Pos + ImVec2(console->Size.x * 0.5f, 120.0f));
  frames(2);
  ASSERT_TRUE(ImGui::FindWindowByName("CPU Debugger")->Rect().Overlaps(console->Rect()));
  click(console->Pos + ImVec2(40.0f, 120.0f));
  frames(2);
  ASSERT_TRUE(focused("Console"));
  press(ImGuiKey_K, ImGuiMod_Ctrl | ImGuiMod_Shift);
  frames(2);
  EXPECT_FALSE(app->settings.showConsole) << "the key kept the console the user was in";
}

// A window in sight is closed by its key and by its menu entry: the console
// beside the memory viewer, which has the keyboard, and under the Debug menu
// whose entry is clicked.
TEST_F(Workbench, AWindowInSightIsClosedByItsKeyOrItsEntry) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e", "[Tessan][Settings]\nWindowDocking=0\n\n");
  if (app->settings.showDiskDrives) choose("window.drives");
  const auto consoleAt = [this] {
    choose("debug.console");
    ImGui::SetWindowPos("Console", ImVec2(20, 80));
    ImGui::SetWindowSize("Console", ImVec2(560, 360));
    frames(2);
  };
  consoleAt();
  choose("debug.memory");
  ImGui::SetWindowPos("Memory Viewer", ImVec2(620, 80));
  frames(2);
  ASSERT_TRUE(focused("Memory Viewer"));
  ASSERT_FALSE(ImGui::FindWindowByName("Memory Viewer")->Rect().Overlaps(ImGui::FindWindowByName("Console")->Rect()));
  press(ImGuiKey_K, ImGuiMod_Ctrl | ImGuiMod_Shift);
  frames(2);
  EXPECT_FALSE(app->settings.showConsole) << "the key kept a console in sight";
  consoleAt();
  ASSERT_TRUE(app->settings.showConsole);
  const ImVec2 debug = menuTitle("Debug");
  ASSERT_GE(debug.x, 0.0f);
  click(debug);
  frames(2);
  ASSERT_NE(openPopup(), nullptr);
  ASSERT_TRUE(openPopup()->Rect().Overlaps(ImGui::FindWindowByName("Console")->Rect()));
  ASSERT_TRUE(clickInPopup(menuBarEntryId(popupId(), {"Debug"}, "Console")));
  frames(2);
  EXPECT_FALSE(app->settings.showConsole) << "the menu entry kept a console only its menu covered";
}

// From the screen, Super+Shift+K and a command typed on at once, every key
// of them before one frame as a quick hand gives them: the console opens with
// the command on its line and without the K, and the machine gets none of it.
TEST_F(Workbench, TheConsoleKeyAndACommandInOneFrameFromTheScreen) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  if (app->settings.showDiskDrives) choose("window.drives");
  const ImGuiWindow* screenWindow = ImGui::FindWindowByName("Screen");
  ASSERT_NE(screenWindow, nullptr);
  click(screenWindow->Pos + ImVec2(40, 60));
  frames(2);
  ASSERT_TRUE(app->input.keyboardToMachine);
  ASSERT_FALSE(app->settings.showConsole);
  ImGuiIO& io = ImGui::GetIO();
  modifiers(ImGuiMod_Super | ImGuiMod_Shift, true);
  io.AddKeyEvent(ImGuiKey_K, true);
  io.AddInputCharacter('K');
  io.AddKeyEvent(ImGuiKey_K, false);
  modifiers(ImGuiMod_Super | ImGuiMod_Shift, false);
  typeBurst("help");
  settle();
  frames(5);
  ASSERT_TRUE(app->settings.showConsole) << "Super+Shift+K opened no console";
  EXPECT_STREQ(windows->console.input, "help");
}

}  // namespace
}  // namespace k7m::native
