/*
 * Exercises the link between a chosen look and the settings it fills in: applying a look, editing
 * settings afterwards and repairing a stored choice. A DisplayState carries the selected id, the
 * settings and a dirty flag, while the saved profiles are handed to its methods on each call
 * instead of being held by it. The tests that need a saved look build a one-entry list with
 * everything().
 */
#include "app/config/display_presets.h"

#include <gtest/gtest.h>

namespace k7m::native {
namespace {

// captureValues records the whole settings record, so this profile governs every setting,
// brightness included. That is why a brightness edit dirties the profile but leaves a preset
// selected.
DisplayProfile everything(const std::string& name) {
  DisplaySettings settings;
  settings.scanlines = 40;
  return DisplayProfile{profileId(name), name, captureValues(settings)};
}

TEST(DisplayPresets, LookupIsExact) {
  EXPECT_NE(findPreset("flat"), nullptr);
  EXPECT_EQ(findPreset("Flat"), nullptr);
  EXPECT_EQ(findPreset("custom"), nullptr);
  EXPECT_STREQ(findPreset("green")->name, "Monochrome Green");
}

TEST(DisplayState, PresetsLeaveWhatTheyDoNotGovern) {
  DisplayState state;
  // Distinct values from 11 to 17 make a swapped or overwritten member show up in the vector
  // comparison below. Scanlines starts at 99 because green has to replace it, with 32.
  state.settings.overscan = 11;
  state.settings.brightness = 12;
  state.settings.contrast = 13;
  state.settings.saturation = 14;
  state.settings.sharpness = 15;
  state.settings.screenInset = 16;
  state.settings.bezelColor = 17;
  state.settings.scanlines = 99;
  state.profileDirty = true;
  state.applyPreset("green", {});
  EXPECT_EQ(state.presetId, "green");
  EXPECT_FALSE(state.profileDirty);
  EXPECT_EQ(state.settings.scanlines, 32);
  EXPECT_EQ(state.settings.monochromeMode, 1);
  const DisplaySettings& s = state.settings;
  EXPECT_EQ(
      (std::vector<int>{s.overscan, s.brightness, s.contrast, s.saturation, s.sharpness, s.screenInset, s.bezelColor}),
      (std::vector<int>{11, 12, 13, 14, 15, 16, 17}));

  state.applyPreset("no-such-look", {});  // stored, settings untouched
  EXPECT_EQ(state.presetId, "no-such-look");
  EXPECT_EQ(state.settings.scanlines, 32);
}

TEST(DisplayState, ChangesTurnPresetsCustomAndProfilesDirty) {
  const std::vector<DisplayProfile> profiles = {everything("Night Owl")};
  DisplayState state;
  state.applyPreset("composite", profiles);
  state.markModified("brightness", profiles);  // not governed
  EXPECT_EQ(state.presetId, "composite");
  EXPECT_EQ(state.description(profiles), findPreset("composite")->description);
  state.markModified("scanlines", profiles);
  EXPECT_EQ(state.presetId, "custom");
  EXPECT_EQ(state.description(profiles), "Hand-tuned settings.");
  state.markModified("brightness", profiles);
  EXPECT_EQ(state.presetId, "custom");

  state.applyPreset("user:night owl", profiles);
  EXPECT_EQ(state.settings.scanlines, 40);
  EXPECT_EQ(state.description(profiles), "Your saved profile.");
  state.markModified("brightness", profiles);
  EXPECT_EQ(state.presetId, "user:night owl");
  EXPECT_TRUE(state.profileDirty);
  EXPECT_EQ(state.description(profiles), "Your saved profile, with unsaved changes.");

  // A profile that has vanished has no map to consult.
  DisplayState orphan;
  orphan.presetId = "user:gone";
  orphan.markModified("brightness", profiles);
  EXPECT_TRUE(orphan.profileDirty);
  EXPECT_EQ(orphan.description(profiles), "Hand-tuned settings.");
  // Until this call the id survives even though its profile is gone, and only the description
  // falls back. Reconciling turns the id into custom and drops the dirty flag, since nothing is
  // left to save to.
  orphan.reconcile(profiles);
  EXPECT_EQ(orphan.presetId, "custom");
  EXPECT_FALSE(orphan.profileDirty);
}

TEST(DisplayState, ReconcileRestoresPresetsAndKeepsTheRest) {
  const std::vector<DisplayProfile> profiles = {everything("Night Owl")};
  struct Case {
    std::string preset;
    bool dirty;
    std::string presetAfter;
    int scanlinesAfter;
    bool dirtyAfter;
  };
  // A known preset is applied again, so rgb pulls scanlines from 50 to 22 and clears the flag. A
  // profile that exists keeps its stored settings and flag. "Rgb" fails the exact lookup and ends
  // as custom with 50 kept.
  const Case cases[] = {
      {"rgb", true, "rgb", 22, false},
      {"custom", false, "custom", 50, false},
      {"Rgb", false, "custom", 50, false},
      {"user:night owl", true, "user:night owl", 50, true},
      {"user:nobody", true, "custom", 50, false},
  };
  for (const Case& c : cases) {
    DisplayState state;
    state.presetId = c.preset;
    state.profileDirty = c.dirty;
    state.settings.scanlines = 50;
    state.settings.brightness = 70;
    state.reconcile(profiles);
    EXPECT_EQ(state.presetId, c.presetAfter) << c.preset;
    EXPECT_EQ(state.settings.scanlines, c.scanlinesAfter) << c.preset;
    EXPECT_EQ(state.profileDirty, c.dirtyAfter) << c.preset;
    EXPECT_EQ(state.settings.brightness, 70) << c.preset;
  }
}

}  // namespace
}  // namespace k7m::native
