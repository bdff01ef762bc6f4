/*
 * Drives the display settings window through real ImGui frames without a screen, and checks what
 * clicks and typing do to the Display object behind it. Each test passes drawer() to the headless
 * UI, which runs it inside a frame. Input queued between frames takes effect only when a later
 * frame is drawn.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "app/config/display.h"
#include "app/headless_ui.h"
#include "core/machine_profile.h"

namespace k7m::native {
namespace {

namespace fs = std::filesystem;

class DisplayWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs going on at once out of each other's profiles.
    folder = fs::temp_directory_path() / ("tessan-display-window-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    display = std::make_unique<Display>((folder / "display-profiles.ini").string());
    display->setMachine(APPLE_IIE_PROFILE);
  }
  void TearDown() override { fs::remove_all(folder); }

  void draw() {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    display->drawWindow(&open);
  }
  std::function<void()> drawer() {
    return [this] { draw(); };
  }

  // The middle of gallery tile n.
  ImVec2 tileCentre(int n) const {
    // The window is found only after a frame has drawn it, so draw before calling this.
    ImGuiWindow* window = ImGui::FindWindowByName("Display Settings");
    const float font = ImGui::GetFontSize();
    const float width = (440.0f - 24.0f) / 4.0f;
    const float height = font * 0.88f + 0.68f * (width - 20.0f) + 21.0f;
    const ImVec2 origin(window->DC.CursorStartPos.x,
                        window->DC.CursorStartPos.y + font * 0.88f + 4.0f + ImGui::GetStyle().ItemSpacing.y);
    // Four tiles to a row: n = 4 gives column 0, row 1, so x is origin.x + 52.
    return ImVec2(origin.x + static_cast<float>(n % 4) * (width + 8.0f) + width * 0.5f,
                  origin.y + static_cast<float>(n / 4) * (height + 8.0f) + height * 0.5f);
  }

  HeadlessUi ui;
  fs::path folder;
  std::unique_ptr<Display> display;
  bool open = true;
};

TEST_F(DisplayWindow, ClickingATileChoosesItsLook) {
  ui.frame(drawer());
  ui.frame(drawer());
  // Takes any change left from set-up, so the later check answers for the click alone.
  display->takeMachineChange();
  ui.click(tileCentre(4), drawer());  // Monochrome Green
  EXPECT_EQ(display->current().presetId, "green");
  EXPECT_EQ(display->current().settings.monochromeMode, 1);
  EXPECT_TRUE(display->takeMachineChange());
  EXPECT_EQ(display->sectionsToWrite.at("apple2e"), 1);
}

TEST_F(DisplayWindow, SaveAsTakesATypedNameWithEnter) {
  ui.frame(drawer());
  display->beginSaveAs();
  ui.frame(drawer());
  ui.frame(drawer());
  // Nothing clicks the name field; the frames before this must have given it the keyboard.
  ImGui::GetIO().AddInputCharactersUTF8("Mine");
  ui.frame(drawer());
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
  ui.frame(drawer());
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
  ui.frame(drawer());
  ASSERT_EQ(display->profiles.size(), 1u);
  EXPECT_EQ(display->profiles[0].name, "Mine");
  EXPECT_EQ(display->current().presetId, "user:mine");
  // With AnyPopupId ImGui ignores the name, so this fails if any popup is still open.
  EXPECT_FALSE(ImGui::IsPopupOpen("Save Display Profile", ImGuiPopupFlags_AnyPopupId));
  EXPECT_TRUE(fs::exists(folder / "display-profiles.ini"));
}

}  // namespace
}  // namespace k7m::native
