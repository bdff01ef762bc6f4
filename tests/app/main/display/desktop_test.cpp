// ctest-labels: display real
// The program on a Linux desktop, as assembled: its file dialog opens where
// the user's file is and lists the places a Linux file dialog lists, its
// words name this keyboard and this system, its windows fit a 1024 by 768
// display at their first size, and a control stays where it was pressed
// until the click ends.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/main/display/assembled_program.h"
#include "app/ui/about_box.h"
#include "app/ui/file_dialog.h"
#include "support/temp_folder.h"
#include "support/testdata.h"

namespace k7m::native {
namespace {

namespace fs = std::filesystem;

// An environment variable set for one test and put back after it.
class Setting {
 public:
  Setting(const char* name, const std::string& value) : name(name) {
    if (const char* old = std::getenv(name)) before = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~Setting() {
    if (before)
      ::setenv(name, before->c_str(), 1);
    else
      ::unsetenv(name);
  }

 private:
  const char* name;
  std::optional<std::string> before;
};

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

}  // namespace
}  // namespace k7m::native
