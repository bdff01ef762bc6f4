#include <gtest/gtest.h>

#include "app/headless_ui.h"
#include "app/ui/dock_layout.h"
#include "app/ui/window_frame.h"
#include "support/dock_helpers.h"

namespace k7m::native::ui {
namespace {

using tessan::test::isDocked;

// The program's frame in miniature: the dock space, the screen window and one
// tool window.
void drawFrame(bool& ready) {
  drawDockSpace(ready, "Screen");
  nextWindowWithoutTabBar();
  ImGui::Begin("Screen");
  ImGui::End();
  ImGui::SetNextWindowPos(ImVec2(200, 380), ImGuiCond_FirstUseEver);
  BeforeWindow("Tool");
  ImGui::Begin("Tool");
  ImGui::End();
}

class DockLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_DockingEnable; }
  HeadlessUi ui;
  bool ready = false;
};

TEST_F(DockLayoutTest, AFirstStartDocksTheScreenToFillTheDockSpace) {
  for (int i = 0; i < 3; ++i) ui.frame([&] { drawFrame(ready); });
  EXPECT_TRUE(ready);
  EXPECT_TRUE(isDocked("Screen"));
  EXPECT_FALSE(isDocked("Tool"));
  const ImGuiWindow* screen = ImGui::FindWindowByName("Screen");
  const ImGuiViewport* main = ImGui::GetMainViewport();
  EXPECT_EQ(screen->Size.x, main->WorkSize.x);
  EXPECT_EQ(screen->Size.y, main->WorkSize.y);
  // No tab bar above the picture: the window's content starts at its top.
  EXPECT_EQ(screen->DockNode->TabBar, nullptr);
  // The tool window stays in front of the docked screen.
  const ImGuiWindow* tool = ImGui::FindWindowByName("Tool");
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  EXPECT_GT(g.Windows.index_from_ptr(g.Windows.find(const_cast<ImGuiWindow*>(tool))),
            g.Windows.index_from_ptr(g.Windows.find(screen->RootWindowDockTree)));
}

// A layout read from the settings file is left as it was: here the screen
// floats where the user left it.
TEST_F(DockLayoutTest, ALayoutFromTheSettingsFileIsLeftAlone) {
  const char* ini = "[Window][Screen]\nPos=100,120\nSize=400,300\nCollapsed=0\n\n";
  ImGui::LoadIniSettingsFromMemory(ini);
  for (int i = 0; i < 3; ++i) ui.frame([&] { drawFrame(ready); });
  EXPECT_FALSE(isDocked("Screen"));
  const ImGuiWindow* screen = ImGui::FindWindowByName("Screen");
  EXPECT_EQ(screen->Pos.x, 100.0f);
  EXPECT_EQ(screen->Size.x, 400.0f);
}

// Once docked and saved, the layout comes back from the settings text.
TEST_F(DockLayoutTest, TheDockedLayoutComesBackFromTheSettingsText) {
  for (int i = 0; i < 3; ++i) ui.frame([&] { drawFrame(ready); });
  const std::string saved = ImGui::SaveIniSettingsToMemory();
  HeadlessUi again;
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_DockingEnable;
  ImGui::LoadIniSettingsFromMemory(saved.c_str());
  bool readyAgain = false;
  for (int i = 0; i < 3; ++i) again.frame([&] { drawFrame(readyAgain); });
  EXPECT_TRUE(isDocked("Screen"));
  ImGui::SetCurrentContext(ui.context);
}

}  // namespace
}  // namespace k7m::native::ui
