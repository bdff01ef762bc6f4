/*
 * Checks the equalizer window without a display: the preset name follows from the gains alone,
 * apply() passes the settings to the equalizer, and drawing without input changes nothing.
 */
#include "app/controller/equalizer_window.h"

#include <gtest/gtest.h>

#include "app/headless_ui.h"

using k7m::native::Equalizer;
using k7m::native::EqualizerWindow;

namespace {

TEST(EqualizerWindow, NamesThePresetWhoseGainsMatchExactly) {
  EqualizerWindow window(nullptr);
  EXPECT_STREQ(window.presetName(), "Flat");
  for (const auto& preset : EqualizerWindow::PRESETS) {
    window.settings.gains = preset.gains;
    window.settings.preamp = 5.0f;  // the preamp is not part of a preset
    EXPECT_STREQ(window.presetName(), preset.name);
  }
  window.settings.gains = EqualizerWindow::PRESETS[1].gains;
  // One band off by 0.5 is enough to lose the name. Putting back 0.0, this preset's own value
  // there, restores it, so no earlier choice is remembered.
  window.settings.gains[9] = 0.5f;
  EXPECT_STREQ(window.presetName(), "Custom");
  window.settings.gains[9] = 0.0f;
  EXPECT_STREQ(window.presetName(), "Bass Boost");
}

TEST(EqualizerWindow, ApplyHandsTheSettingsOn) {
  Equalizer equalizer(48000.0);
  EqualizerWindow window(&equalizer);
  window.settings.enabled = true;
  window.settings.gains[2] = 30.0f;
  window.apply();
  EXPECT_TRUE(window.changed);
  EXPECT_TRUE(equalizer.settings().enabled);
  // The 30 set above arrives limited to 12.
  EXPECT_EQ(equalizer.settings().gains[2], 12.0f);
  // A new equalizer stands at version 1, so one apply() makes it 2.
  EXPECT_EQ(equalizer.version(), 2);
}

TEST(EqualizerWindow, DrawsOnlyWhenOpenAndReportsNoChangeWithoutInput) {
  HeadlessUi ui_;
  Equalizer equalizer(48000.0);
  EqualizerWindow window(&equalizer);
  // Set beforehand to show that draw() clears it even when no window is open.
  window.changed = true;
  ui_.frame([&] { window.draw(nullptr); });
  EXPECT_FALSE(window.changed);
  EXPECT_EQ(ImGui::FindWindowByName("Equalizer"), nullptr);
  bool open = true;
  ui_.frame([&] { window.draw(&open); });
  // ImGui works out ContentSize from the frame before, so the width needs a second one.
  ui_.frame([&] { window.draw(&open); });
  ImGuiWindow* drawn = ImGui::FindWindowByName("Equalizer");
  ASSERT_NE(drawn, nullptr);
  EXPECT_GE(drawn->ContentSize.x, 560.0f);
  EXPECT_FALSE(window.changed);
  EXPECT_EQ(equalizer.version(), 1);
}

}  // namespace
