// ctest-labels: display real
// The program on a Linux desktop, as assembled: its file dialog opens where
// the user's file is and lists the places a Linux file dialog lists, its
// words name this keyboard and this system, its windows fit a 1024 by 768
// display at their first size, and a control stays where it was pressed
// until the click ends.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "app/main/display/assembled_program.h"
#include "core/disk/disk_controller.h"
#include "core/disk/disk_image.h"
#include "app/ui/about_box.h"
#include "app/ui/file_dialog.h"
#include "support/environment_setting.h"
#include "support/temp_folder.h"
#include "support/testdata.h"

namespace k7m::native {
namespace {

namespace fs = std::filesystem;


class Desktop : public Assembled {
 protected:
  // The main window as large as a 1024 by 768 display leaves it, and a
  // picture of just that part.
  void onSmallDisplay() { displaySize = ImVec2(1024, 768); }
  // The display's picture lies at the bottom of the test window's, as
  // OpenGL counts rows from the bottom.
  void smallScreenshot(const std::string& name) {
    screenshot(name + "-whole");
    screenshotPart(name, 0, HEIGHT - 768, 1024, 768);
  }
  // A button clicked as a hand clicks it: the pointer comes to rest on it,
  // the button goes down and, a few frames later, up. It has to stay under
  // the pointer all along, or the click misses. Gives, frame by frame, "h"
  // while the button is under the resting pointer and "a" while it is held
  // there, "-" where it is not; nothing when the button is not to be found.
  std::string steadyClick(const ImGuiWindow* window, ImGuiID id) {
    const ImVec2 at = pointIn(window, id, 3.0f);
    if (at.x < 0.0f) return {};
    return steadyClickAt(at, id);
  }
  std::string steadyClickAt(ImVec2 at, ImGuiID id) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    std::string trace;
    moveTo(at);
    for (int i = 0; i < 6; ++i) {
      frame();
      trace += g.HoveredId == id ? 'h' : '-';
    }
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    for (int i = 0; i < 6; ++i) {
      frame();
      trace += g.ActiveId == id && g.HoveredId == id ? 'a' : '-';
    }
    ImGui::GetIO().AddMouseButtonEvent(0, false);
    frames(2);
    return trace;
  }
  // Where the pointer finds a byte of the memory viewer's grid: down the
  // first column to its row, then along the row; from the right in the text
  // column, from the left in the hex digits.
  ImVec2 byteInGrid(uint32_t address, bool text = false) {
    const ImGuiWindow* grid = child("Memory Viewer", "##grid");
    if (grid == nullptr) return ImVec2(-1, -1);
    const MemoryViewer& memory = windows->memory;
    const uint32_t row = address / uint32_t(memory.bytesPerRow);
    for (float y = grid->Pos.y + 2; y < grid->Pos.y + grid->Size.y; y += 3) {
      moveTo(ImVec2(grid->Pos.x + grid->Size.x * 0.3f, y), false);
      if (!memory.hoveredValid || memory.hovered / uint32_t(memory.bytesPerRow) != row) continue;
      for (float along = 2; along < grid->Size.x; along += 3) {
        const float x = text ? grid->Pos.x + grid->Size.x - along : grid->Pos.x + along;
        moveTo(ImVec2(x, y + 1), false);
        if (memory.hoveredValid && memory.hovered == address) return ImVec2(x, y + 1);
      }
    }
    return ImVec2(-1, -1);
  }
  // A drag as a hand makes it: the button goes down at one point, the
  // pointer travels to the other over several frames, and the button comes
  // up there.
  void drag(ImVec2 from, ImVec2 to) {
    moveTo(from);
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    frame();
    for (int i = 1; i <= 8; ++i) moveTo(from + (to - from) * (float(i) / 8.0f));
    ImGui::GetIO().AddMouseButtonEvent(0, false);
    frames(2);
  }
  // Bytes selected as a hand selects them: a click on the first, a
  // Shift-click on the last.
  bool selectBytes(uint32_t first, uint32_t last) {
    const ImVec2 from = byteInGrid(first), to = byteInGrid(last);
    if (from.x < 0.0f || to.x < 0.0f) return false;
    click(from);
    modifiers(ImGuiMod_Shift, true);
    frame();
    click(to);
    modifiers(ImGuiMod_Shift, false);
    frames(2);
    const MemoryViewer& memory = windows->memory;
    return memory.selectionLow() == first && memory.selectionHigh() == last && memory.caret == last;
  }
};

// At the size it first opens with, on a 1024 by 768 display, the Memory
// Viewer's toolbar fits its window, the Activity switch at its end takes a
// click, and the inspector's bit 0 is clear of the sidebar's scroll bar.
TEST_F(Desktop, TheMemoryViewerFitsItsFirstWidth) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  onSmallDisplay();
  start("apple2e");
  choose("debug.memory");
  frames(3);
  ImGuiWindow* viewer = ImGui::FindWindowByName("Memory Viewer");
  ASSERT_NE(viewer, nullptr);
  smallScreenshot("desktop-memory-viewer-first-use");
  // Nothing of the window's reaches past its right edge.
  EXPECT_LE(viewer->ContentSize.x, viewer->ContentRegionRect.GetWidth());
  MemoryViewer& memory = windows->memory;
  const bool activity = memory.activitySwitch;
  const ImVec2 at = findItem("Memory Viewer", "Activity");
  EXPECT_GE(at.x, 0.0f) << "the Activity switch is out of reach";
  if (at.x >= 0.0f) {
    click(at);
    EXPECT_NE(memory.activitySwitch, activity);
  }

  // Bit 0 of the byte at the caret, flipped by a click on its box.
  const ImGuiWindow* side = child("Memory Viewer", "##side");
  ASSERT_NE(side, nullptr);
  EXPECT_LE(side->ContentSize.x, side->ContentRegionRect.GetWidth());
  memory.follow = MemoryViewer::FollowOff;
  memory.goTo(0x0300, true);
  frames(3);
  const uint8_t before = app->emulation.withMachine([](host::MachineHost& host) { return host.peek(0x0300); });
  const ImVec2 bit0 = pointIn(side, idOf(idOf(side->ID, 0), "##bit"), 2.0f);
  ASSERT_GE(bit0.x, 0.0f) << "bit 0's box is out of reach";
  click(bit0);
  frames(3);
  EXPECT_EQ(app->emulation.withMachine([](host::MachineHost& host) { return host.peek(0x0300); }), before ^ 1);
}

// Bytes selected in the Memory Viewer's grid by a drag, in the hex digits
// and in the text column: along one row, either way, and across rows to
// another column. The caret follows the pointer's byte, so the selection runs
// from the byte pressed on to the byte released on. A drag that starts on the
// map beside the rows is the map's: the rows under it show no hovered byte.
TEST_F(Desktop, ADragAcrossTheMemoryGridSelectsTheBytesItPasses) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  onSmallDisplay();
  start("apple2e");
  choose("debug.memory");
  frames(3);
  MemoryViewer& memory = windows->memory;
  const struct {
    const char* name;
    uint32_t first, last;
    bool text;
  } drags[] = {
      {"along a row in hex", 0x00A2, 0x00AB, false},
      {"back along a row in text", 0x00B9, 0x00B4, true},
      {"up across rows in text", 0x00D6, 0x00A1, true},
      {"down across rows in hex", 0x00A3, 0x00CD, false},
  };
  for (const auto& d : drags) {
    SCOPED_TRACE(d.name);
    const ImVec2 from = byteInGrid(d.first, d.text), to = byteInGrid(d.last, d.text);
    ASSERT_GE(from.x, 0.0f) << "the first byte is out of reach";
    ASSERT_GE(to.x, 0.0f) << "the last byte is out of reach";
    drag(from, to);
    EXPECT_EQ(memory.typingColumn, d.text ? 1 : 0);
    EXPECT_EQ(memory.anchor, d.first);
    EXPECT_EQ(memory.caret, d.last);
    EXPECT_FALSE(memory.dragging);
  }
  smallScreenshot("desktop-memory-viewer-drag");

  const uint32_t caret = memory.caret, anchor = memory.anchor;
  const ImVec2 over = byteInGrid(0x00B7);
  const ImGuiWindow* grid = child("Memory Viewer", "##grid");
  ASSERT_NE(grid, nullptr);
  const ImVec2 map = pointIn(grid, idOf(grid->ID, "##map"), 3.0f);
  ASSERT_GE(map.x, 0.0f) << "the map is out of reach";
  moveTo(map);
  ImGui::GetIO().AddMouseButtonEvent(0, true);
  frame();
  ASSERT_TRUE(memory.mapDrag);
  for (int i = 1; i <= 8; ++i) {
    moveTo(map + (over - map) * (float(i) / 8.0f));
    EXPECT_FALSE(memory.hoveredValid) << "step " << i;
  }
  ImGui::GetIO().AddMouseButtonEvent(0, false);
  frames(2);
  EXPECT_EQ(memory.caret, caret);
  EXPECT_EQ(memory.anchor, anchor);
}

// A user's home as a desktop leaves it, for the file dialog's places: the
// desktop and documents folders of user-dirs.dirs, and a GTK bookmark of the
// folder the disks are kept in.
struct Home {
  tessan::test::TempFolder temp;
  fs::path me = fs::path(temp.path()) / "me";
  fs::path disks = fs::path(temp.path()) / "Apple II disks";
  tessan::test::EnvironmentSetting home{"HOME", me.string()};
  tessan::test::EnvironmentSetting config{"XDG_CONFIG_HOME", (me / ".config").string()};
  Home() {
    for (const fs::path& folder : {me / "Schreibtisch", me / "Dokumente", me / ".config" / "gtk-3.0", disks})
      fs::create_directories(folder);
    std::ofstream(me / ".config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    std::ofstream(me / ".config" / "gtk-3.0" / "bookmarks")
        << "file://" << temp.path() << "/Apple%20II%20disks Disks\n";
  }
};

// A disk dropped on the window from its folder: the next Insert opens in
// that folder. Another program changes the disk's file and the user picks
// Save As: the dialog opens beside the file with its name, and lists the
// places (home, desktop, documents, the bookmark), each entered by a click.
TEST_F(Desktop, TheFileDialogOpensBesideTheUsersFileAndListsThePlaces) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  Home home;
  const fs::path disk = home.disks / "Work.dsk";
  fs::copy_file(master, disk);
  fs::permissions(disk, fs::perms::owner_write, fs::perm_options::add);  // the shared copy is read-only
  onSmallDisplay();
  start("apple2e");
  app->filesDropped({disk.string()}, std::nullopt);
  frames(2);
  ASSERT_TRUE(app->media.diskDrives->hasDisk(0));

  choose("disk.insert.2");
  ASSERT_TRUE(app->fileDialog.showing());
  EXPECT_EQ(fs::path(app->fileDialog.folder), fs::weakly_canonical(home.disks));
  press(ImGuiKey_Escape);
  EXPECT_FALSE(app->fileDialog.showing());

  // The file changes under the drive, and the machine writes the disk.
  {
    std::fstream file(disk, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(1000);
    file.put('\x77');
  }
  const struct timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 2, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, disk.c_str(), later, 0), 0);
  ASSERT_TRUE(app->emulation.withMachine([](host::MachineHost& host) {
    std::vector<uint8_t> data(256, 0xA5);
    return host.diskController()->getMutableDiskImage(0)->writeSectorData(17 * 4096, data.data(), 256);
  }));
  app->writeBackMedia();
  frames(3);
  const ImGuiWindow* question = openPopup();
  ASSERT_NE(question, nullptr);
  const ImVec2 saveAs = pointIn(question, idOf(question->ID, "Save As\xE2\x80\xA6"), 4.0f);
  ASSERT_GE(saveAs.x, 0.0f);
  click(saveAs);
  frames(2);
  ASSERT_TRUE(app->fileDialog.showing());
  EXPECT_EQ(fs::path(app->fileDialog.folder), fs::weakly_canonical(home.disks));
  EXPECT_EQ(app->fileDialog.name, "Work.dsk");

  const std::string text = frameText();
  for (const char* place : {"Home", "Desktop", "Dokumente", "Disks"})
    EXPECT_NE(text.find(place), std::string::npos) << place << " is not listed in:\n" << text;
  smallScreenshot("desktop-file-dialog");
  // Each place is entered by a click on it, in the order listed.
  const ImGuiWindow* dialog = openPopup();
  ASSERT_NE(dialog, nullptr);
  const ImGuiWindow* places = child(dialog->Name, "##places");
  ASSERT_NE(places, nullptr);
  const struct {
    const char* name;
    fs::path folder;
  } listed[] = {{"Home", home.me},
                {"Desktop", home.me / "Schreibtisch"},
                {"Dokumente", home.me / "Dokumente"},
                {"Disks", home.disks}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(listed[i].name);
    const ImVec2 at = pointIn(places, idOf(idOf(places->ID, i), listed[i].name), 4.0f);
    ASSERT_GE(at.x, 0.0f);
    click(at);
    EXPECT_EQ(fs::path(app->fileDialog.folder), fs::weakly_canonical(listed[i].folder));
  }
  press(ImGuiKey_Escape);
  EXPECT_FALSE(app->fileDialog.showing());
  app->dialogs.quitApproved = true;
}

// Tessan ▸ About Tessan says when the program was built, under its version.
TEST_F(Desktop, TheAboutBoxSaysWhenTheProgramWasBuilt) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  click(menuTitle("Tessan"));
  ASSERT_TRUE(chooseEntry("About Tessan"));
  ASSERT_TRUE(drawn("About Tessan"));
  const std::string text = frameText();
  std::smatch built;
  ASSERT_TRUE(std::regex_search(text, built, std::regex("Version [0-9.]+\\s+Built ([0-9]{1,2}) ([^ ]+) ([0-9]{4}), "
                                                        "([0-9]{2}):([0-9]{2})\\s")))
      << text;
  const std::time_t when = static_cast<std::time_t>(buildTime());
  EXPECT_GT(when, 1577836800) << "before 2020";
  EXPECT_LE(when, std::time(nullptr));
  std::tm local{};
  localtime_r(&when, &local);
  EXPECT_EQ(std::stoi(built[1]), local.tm_mday);
  EXPECT_EQ(std::stoi(built[3]), local.tm_year + 1900);
  EXPECT_EQ(std::stoi(built[4]), local.tm_hour);
  EXPECT_EQ(std::stoi(built[5]), local.tm_min);
  screenshot("desktop-about");
}

// The help texts name the keys of this keyboard and where this system pairs
// a gamepad: the BASIC breakpoints' help, under the pointer, and the Joystick
// window with gamepads on and none connected.
TEST_F(Desktop, TheHelpNamesThisKeyboardAndThisSystem) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  choose("debug.basic");
  ImGui::SetWindowPos("Applesoft BASIC", ImVec2(20, 80));
  ImGui::SetWindowSize("Applesoft BASIC", ImVec2(1100, 800));
  frames(2);
  // The help mark stands just after the "if…" button, whose top the search
  // finds within 8 points; the text sits lower in the line than a button.
  const ImVec2 rule = findItem("Applesoft BASIC", "if\xE2\x80\xA6");
  ASSERT_GE(rule.x, 0.0f);
  std::string help;
  for (float x = rule.x + 8; x < rule.x + 100 && help.empty(); x += 6) {
    moveTo(ImVec2(x, rule.y + 5));
    frames(20);  // the tooltip waits for the pointer to rest
    const std::string text = frameText();
    if (text.find("a statement to toggle") != std::string::npos) help = text;
  }
  ASSERT_FALSE(help.empty()) << "no help under the pointer";
  EXPECT_NE(help.find("Alt-click a statement to toggle one on that statement."), std::string::npos) << help;
  EXPECT_EQ(help.find("Option"), std::string::npos) << help;
  screenshot("desktop-basic-breakpoints-help");

  choose("window.joystick");
  ImGuiWindow* joystick = ImGui::FindWindowByName("Joystick");
  ASSERT_NE(joystick, nullptr);
  if (!windows->joystick.gamepads) {
    const ImVec2 at = pointIn(joystick, idOf(idOf(joystick->ID, "Gamepads"), "##switch"), 4.0f);
    ASSERT_GE(at.x, 0.0f);
    click(at);
  }
  ASSERT_TRUE(windows->joystick.gamepads);
  const std::string text = frameText();
  EXPECT_NE(text.find("No gamepad connected. Plug one in or pair it in the Bluetooth settings."), std::string::npos)
      << text;
  EXPECT_EQ(text.find("System Settings"), std::string::npos) << text;
  screenshot("desktop-joystick-no-gamepad");
}

// Display Settings ▸ Save As: a name the program refuses, or one that is
// taken and not replaced, leaves the name field with the keyboard and the
// name as it was, so what is typed next mends it.
TEST_F(Desktop, TheProfileNameFieldKeepsTheKeyboardAfterARefusal) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  choose("window.display");
  const auto profileNamed = [this](const std::string& name) {
    for (const DisplayProfile& profile : windows->display.profiles)
      if (profile.name == name) return true;
    return false;
  };
  const auto openSaveAs = [this] {
    const ImVec2 at = findItem("Display Settings", "Save As\xE2\x80\xA6");
    if (at.x < 0.0f) return false;
    click(at);
    frames(2);
    return openPopup() != nullptr;
  };
  ASSERT_TRUE(openSaveAs());
  typeBurst("Custom\n");
  settle();
  ASSERT_NE(openPopup(), nullptr);
  EXPECT_FALSE(windows->display.saveAsError.empty());
  screenshot("desktop-display-profile-refused");
  typeBurst(" Warm\n");
  settle();
  EXPECT_EQ(openPopup(), nullptr) << "the keys typed after the refusal did not reach the field";
  EXPECT_TRUE(profileNamed("Custom Warm"));
  closePopups();

  ASSERT_TRUE(openSaveAs());  // under the name of the profile now shown, which is taken
  press(ImGuiKey_Enter);
  ASSERT_FALSE(windows->display.pendingReplace.empty());
  press(ImGuiKey_Escape);  // not replaced: the name field is back
  EXPECT_TRUE(windows->display.pendingReplace.empty());
  typeBurst(" 2\n");
  settle();
  EXPECT_EQ(openPopup(), nullptr) << "the keys typed after the question did not reach the field";
  EXPECT_TRUE(profileNamed("Custom Warm 2"));
}

// The memory viewer's selection card, at the width the window first opens
// with and at its narrowest, on a 1024 by 768 display. The range selected
// ends on CHRGET, whose description fills the status line under the view
// while the caret is there, and Watch puts its message at that line's end.
// Fill… and Save… are clicked just as the message goes: each stays under
// the pointer from the press to the release (the status line keeps to the
// view's width and never pushes the sidebar aside) and does what it says,
// and so does the Fill pop-up's own Fill.
TEST_F(Desktop, TheSelectionButtonsStayUnderThePointerAsTheStatusLineChanges) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  onSmallDisplay();
  start("apple2e");
  choose("debug.memory");
  frames(3);
  MemoryViewer& memory = windows->memory;
  const auto peek = [this](uint16_t address) {
    return app->emulation.withMachine([address](host::MachineHost& host) { return host.peek(address); });
  };
  for (const bool narrow : {false, true}) {
    SCOPED_TRACE(narrow ? "at its narrowest" : "at its first width");
    if (narrow) {
      // The smallest the window's corner can be dragged to.
      ImGui::SetWindowSize("Memory Viewer", ImVec2(1, ImGui::FindWindowByName("Memory Viewer")->Size.y));
      frames(3);
    }
    ASSERT_TRUE(selectBytes(0x00A0, 0x00B1));
    const ImGuiWindow* side = child("Memory Viewer", "##side");
    ASSERT_NE(side, nullptr);
    const ImVec2 watch = pointIn(side, idOf(side->ID, "Watch"), 3.0f);
    ASSERT_GE(watch.x, 0.0f) << "Watch is out of reach";
    for (const std::string label : {"Fill\xE2\x80\xA6", "Save\xE2\x80\xA6"}) {
      SCOPED_TRACE(label);
      click(watch);
      ASSERT_LT(ImGui::GetTime() - memory.statusTime, 0.5) << "Watch left no message";
      if (label[0] == 'F') smallScreenshot(narrow ? "desktop-memory-viewer-watch-narrowest" : "desktop-memory-viewer-watch");
      // The button where it is drawn, on the line of Watch, while the message shows.
      const ImGuiID id = idOf(side->ID, label.c_str());
      ImVec2 at(-1, -1);
      for (float x = side->Pos.x; x < watch.x && at.x < 0.0f; x += 3.0f) {
        moveTo(ImVec2(x, watch.y), false);
        if (ImGui::GetCurrentContext()->HoveredId == id) at = ImVec2(x, watch.y);
      }
      ASSERT_GE(at.x, 0.0f) << "out of reach";
      while (ImGui::GetTime() - memory.statusTime < 3.5 - 8.0 / 60.0) frame(false);
      EXPECT_EQ(steadyClickAt(at, id), "hhhhhhaaaaaa");
      if (label[0] == 'S') {
        EXPECT_TRUE(app->fileDialog.showing()) << "Save… did not ask where to save";
        press(ImGuiKey_Escape);
        continue;
      }
      ImGuiWindow* fill = openPopup();
      ASSERT_NE(fill, nullptr) << "the Fill pop-up did not open";
      const uint8_t value = narrow ? 0x55 : 0xAA;
      press(ImGuiKey_Backspace);  // the field keeps what was typed last time
      press(ImGuiKey_Backspace);
      typeBurst(narrow ? "55" : "AA");
      settle();
      EXPECT_EQ(steadyClick(fill, idOf(fill->ID, "Fill")), "hhhhhhaaaaaa");
      EXPECT_EQ(openPopup(), nullptr) << "Fill did not close its pop-up";
      frames(3);
      EXPECT_EQ(peek(0x00A0), value);
      EXPECT_EQ(peek(0x00B1), value);
    }
  }
}

// Apply in the CPU debugger's rule builder, opened from a breakpoint's
// "Rules…", on a 1024 by 768 display and on an 800 by 600 one: Clear, then
// Apply held down for a few frames stays under the pointer and empties the
// condition. The Applesoft BASIC window's builder applies a rule the same way.
TEST_F(Desktop, TheRuleBuildersApplyStaysUnderThePointer) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  for (const ImVec2 display : {ImVec2(1024, 768), ImVec2(800, 600)}) {
    SCOPED_TRACE(std::to_string(int(display.x)) + " wide");
    displaySize = display;
    start("apple2e");
    choose("debug.cpu");
    frames(3);
    Breakpoint breakpoint;
    breakpoint.start = breakpoint.end = 0x2000;
    breakpoint.condition = "A==1";
    ASSERT_TRUE(windows->cpu.breakpoints.add(breakpoint));
    const uint32_t id = windows->cpu.breakpoints.items.back().id;
    frames(3);
    const ImGuiWindow* list = child("CPU Debugger", "##bplist");
    ASSERT_NE(list, nullptr);
    ImGui::SetWindowFocus("CPU Debugger");  // an inactive window shows no hover
    frame();
    const ImVec2 rules = pointIn(list, idOf(idOf(list->ID, int(id)), "Rules\xE2\x80\xA6"), 4.0f);
    ASSERT_GE(rules.x, 0.0f) << "Rules… is out of reach";
    click(rules);
    frames(3);
    ImGuiWindow* builder = openPopup();
    ASSERT_NE(builder, nullptr) << "Rules… did not open the rule builder";
    EXPECT_EQ(steadyClick(builder, idOf(builder->ID, "Clear")), "hhhhhhaaaaaa");
    frames(3);
    smallScreenshot(display.x < 1000 ? "desktop-rule-builder-800" : "desktop-rule-builder-1024");
    EXPECT_EQ(steadyClick(builder, idOf(builder->ID, "Apply")), "hhhhhhaaaaaa");
    EXPECT_EQ(openPopup(), nullptr) << "Apply did not close the rule builder";
    EXPECT_EQ(windows->cpu.breakpoints.find(id)->condition, "");
  }

  // A rule the builder can apply: I equal to 3.
  onSmallDisplay();
  start("apple2e");
  choose("debug.basic");
  ImGui::SetWindowPos("Applesoft BASIC", ImVec2(20, 80));
  ImGui::SetWindowSize("Applesoft BASIC", ImVec2(900, 640));
  frames(2);
  click(findItem("Applesoft BASIC", "if\xE2\x80\xA6"));
  frames(2);
  ImGuiWindow* builder = openPopup();
  ASSERT_NE(builder, nullptr);
  const ImGuiWindow* rules = child(builder->Name, "##rules");
  ASSERT_NE(rules, nullptr);
  const ImGuiID rule = idOf(rules->ID, 0);
  // Apply, at the builder's foot, stays where it was seen while the rule
  // still lacked its variable: the line that said so stays, emptied.
  EXPECT_EQ(problem(windows->basic.ruleBuilder.root, {}), "A BASIC rule needs a variable name");
  smallScreenshot("desktop-rule-builder-basic-unfinished");
  const ImRect unfinished = builder->Rect();
  for (const auto& [field, text] : {std::pair{"##var", "I"}, std::pair{"##value", "3"}}) {
    const ImVec2 at = pointIn(rules, idOf(rule, field), 4.0f);
    ASSERT_GE(at.x, 0.0f) << field;
    click(at);
    typeBurst(text);
    settle();
  }
  smallScreenshot("desktop-rule-builder-basic-finished");
  EXPECT_EQ(builder->Rect().Min, unfinished.Min);
  EXPECT_EQ(builder->Rect().Max, unfinished.Max) << "the builder's foot, where Apply is, moved";
  const size_t before = windows->basic.breakpoints.size();
  EXPECT_EQ(steadyClick(builder, idOf(builder->ID, "Apply")), "hhhhhhaaaaaa");
  EXPECT_EQ(openPopup(), nullptr) << "Apply did not close the rule builder";
  EXPECT_EQ(windows->basic.breakpoints.size(), before + 1);
}


// The CPU debugger's "EDGE" flag tells what it means while the pointer rests
// on it; once the pointer has gone on to a window that lies over the flag,
// the tip goes too, though the pointer is where the flag is.
TEST_F(Desktop, TheNmiEdgeTipGoesWhenThePointerLeavesForAWindowOverIt) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  choose("debug.cpu");
  ImGui::SetWindowPos("CPU Debugger", ImVec2(20, 60));
  ImGui::SetWindowSize("CPU Debugger", ImVec2(1000, 680));
  ImGui::SetWindowFocus("CPU Debugger");
  frames(3);
  const char* const tip = "An NMI edge has been seen";
  const auto tipShown = [tip] {
    const ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
    return w != nullptr && w->Active && !w->Hidden &&
           std::abs(w->Size.x - ImGui::CalcTextSize(tip).x - 2.0f * ImGui::GetStyle().WindowPadding.x) < 2.0f;
  };
  const ImGuiWindow* cpu = ImGui::FindWindowByName("CPU Debugger");
  ASSERT_NE(cpu, nullptr);
  // Sought from the right, where the sidebar is, as the pointer finds it.
  ImVec2 flag(-1, -1);
  for (float x = cpu->Pos.x + cpu->Size.x - 4; x > cpu->Pos.x && flag.x < 0.0f; x -= 10)
    for (float y = cpu->Pos.y + 30; y < cpu->Pos.y + cpu->Size.y && flag.x < 0.0f; y += 6) {
      moveTo(ImVec2(x, y), false);
      if (tipShown()) flag = ImVec2(x, y);
    }
  ASSERT_GE(flag.x, 0.0f) << "the EDGE flag's tip never showed";
  frames(2);
  EXPECT_TRUE(tipShown());
  // Another window comes over the flag; the pointer rests on it there.
  choose("debug.console");
  ImGui::SetWindowPos("Console", flag - ImVec2(150, 100));
  ImGui::SetWindowSize("Console", ImVec2(300, 240));
  ImGui::SetWindowFocus("Console");
  frames(3);
  moveTo(flag - ImVec2(0, 1));
  moveTo(flag);
  frames(2);
  screenshot("desktop-edge-tip-under-console");
  const ImGuiWindow* hovered = ImGui::GetCurrentContext()->HoveredWindow;
  ASSERT_NE(hovered, nullptr) << "the pointer is over no window";
  EXPECT_EQ(hovered->RootWindow, ImGui::FindWindowByName("Console"));
  EXPECT_FALSE(tipShown()) << "the tip stays over the window the pointer went on to";
}

// Save States docked beside the screen in a node narrower than its three
// columns: the slots go in as many columns as the width holds, every slot
// whole and in reach of a click.
TEST_F(Desktop, TheSaveStatesGridFollowsANarrowDock) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  onSmallDisplay();
  start("apple2e", "[Tessan][Settings]\nWindowDocking=1\n\n");
  if (app->settings.showDiskDrives) choose("window.drives");
  choose("window.states");
  ImGui::SetWindowPos("Save States", ImVec2(100, 100));
  frames(3);
  ASSERT_TRUE(dockBesideScreen("Save States", ImGuiDir_Right));
  frames(3);
  const ImGuiWindow* states = ImGui::FindWindowByName("Save States");
  ASSERT_NE(states, nullptr);
  ASSERT_LT(states->Size.x, 700.0f) << "the dock is not narrow";
  smallScreenshot("desktop-save-states-narrow-dock");
  const ImGuiWindow* slots = child("Save States", "##slots");
  ASSERT_NE(slots, nullptr);
  EXPECT_LE(slots->ContentSize.x, slots->ContentRegionRect.GetWidth());
  EXPECT_LE(slots->Pos.x + slots->Size.x, states->Pos.x + states->Size.x);
  // Every slot comes under the pointer as the slots scroll past.
  std::set<ImGuiID> reached;
  ImGuiWindow* scrolled = ImGui::FindWindowByID(slots->ID);
  for (float top = 0.0f;; top += slots->Size.y * 0.5f) {
    ImGui::SetScrollY(scrolled, top);
    frames(2);
    for (float y = slots->Pos.y + 4; y < slots->Pos.y + slots->Size.y; y += 16)
      for (float x = slots->Pos.x + 4; x < slots->Pos.x + slots->Size.x; x += 16) {
        moveTo(ImVec2(x, y), false);
        reached.insert(ImGui::GetCurrentContext()->HoveredId);
      }
    if (top >= slots->ScrollMax.y) break;
  }
  for (int n = 1; n <= 10; ++n) {
    const ImGuiID card = idOf(idOf(slots->ID, ("slot-" + std::to_string(n)).c_str()), "##card");
    EXPECT_TRUE(reached.count(card)) << "slot " << n << " is out of reach";
  }
}

}  // namespace
}  // namespace k7m::native
