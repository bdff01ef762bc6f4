/*
 * Checks the settings record and its two ways out: into a map of named values, and into the
 * parameters the renderer takes. The field table ties each key to a member pointer, so the tests
 * can walk all settings without naming them. The last test joins the whole chain, from model
 * defaults through a preset to the renderer's numbers.
 */
#include "app/config/display_settings.h"

#include <gtest/gtest.h>

#include "app/config/display_presets.h"
#include "core/machine_profile.h"

namespace k7m::native {
namespace {

TEST(DisplaySettings, FieldTableNamesEveryMemberOnceInOrder) {
  const auto& fields = settingFields();
  ASSERT_EQ(fields.size(), 26u);
  EXPECT_STREQ(fields.front().key, "curvature");
  EXPECT_STREQ(fields[19].key, "sharpPixels");
  EXPECT_STREQ(fields.back().key, "bezelColor");
  // Each row reaches its own member: writing through one row changes only it.
  for (size_t i = 0; i < fields.size(); ++i) {
    DisplaySettings settings;
    const DisplayValues before = captureValues(settings);
    // Writes through the member pointer of one row only. If two rows shared a member, two keys
    // would read -7; if a row pointed at the wrong member, the -7 would turn up under another key.
    settings.*(fields[i].member) = -7;
    const DisplayValues after = captureValues(settings);
    for (const auto& [key, value] : after) EXPECT_EQ(value == -7, key == fields[i].key) << key;
    EXPECT_EQ(before.size(), 26u);
  }
  EXPECT_TRUE(findSettingField("curvature"));
  EXPECT_FALSE(findSettingField("Curvature"));
  EXPECT_FALSE(findSettingField("curvature "));
}

TEST(DisplaySettings, ValuesMoveBetweenRecordAndMap) {
  DisplaySettings settings;
  const DisplayValues defaults = captureValues(settings);
  EXPECT_EQ(defaults.at("beamBloom"), 60);
  EXPECT_EQ(defaults.at("sharpPixels"), 1);
  EXPECT_EQ(defaults.at("colorMode"), 4);
  EXPECT_EQ(defaults.at("bezelColor"), 13154458);

  // A key outside the table is ignored and adds nothing to the record, while settings absent from
  // the map keep their values.
  applyValues(settings, {{"bezelColor", 0x202020}, {"nonsense", 5}});
  DisplayValues expected = defaults;
  expected["bezelColor"] = 0x202020;
  EXPECT_EQ(captureValues(settings), expected);
}

TEST(DisplaySettings, DefaultsGiveTheEightBitModelsABorder) {
  for (const MachineProfile* profile : MACHINE_PROFILES) {
    DisplayValues expected = captureValues(DisplaySettings{});
    // Overscan is the one default that depends on the model: 0 for a IIgs profile, 35 for the
    // others.
    expected["overscan"] = profile->isIIgs ? 0 : 35;
    EXPECT_EQ(captureValues(defaultsFor(*profile)), expected) << profile->key;
  }
}

TEST(DisplaySettings, RendererParametersFollowTheSettings) {
  DisplaySettings s;
  int next = 1;
  // Numbering the fields from 1 gives each its own value, so a crossed mapping can't pass.
  // Sharpness is the 21st row and must arrive as 21 / 100 = 0.21. The assignments that follow
  // replace the numbers of the fields that need particular values.
  for (const SettingField& field : settingFields()) s.*(field.member) = next++;
  s.maskType = 1;
  s.monochromeMode = 2;
  s.brightness = 150;  // values from files are not clamped
  s.bezelColor = 0xC8B89A;
  const CrtParams p = crtParamsFor(s);
  EXPECT_FLOAT_EQ(p.curvature, 0.01f);
  EXPECT_FLOAT_EQ(p.overscan, 0.02f);
  EXPECT_FLOAT_EQ(p.scanlines, 0.03f);
  EXPECT_FLOAT_EQ(p.beamBloom, 0.04f);
  EXPECT_FLOAT_EQ(p.shadowMask, 0.05f);
  EXPECT_EQ(p.maskType, 1);
  EXPECT_FLOAT_EQ(p.phosphorGlow, 0.07f);
  EXPECT_FLOAT_EQ(p.vignette, 0.08f);
  EXPECT_FLOAT_EQ(p.brightness, 1.5f);
  EXPECT_FLOAT_EQ(p.contrast, 0.10f);
  EXPECT_FLOAT_EQ(p.saturation, 0.11f);
  EXPECT_FLOAT_EQ(p.rgbOffset, 0.12f);
  EXPECT_FLOAT_EQ(p.flicker, 0.13f);
  EXPECT_FLOAT_EQ(p.staticNoise, 0.14f);
  EXPECT_FLOAT_EQ(p.jitter, 0.15f);
  EXPECT_FLOAT_EQ(p.horizontalSync, 0.16f);
  EXPECT_FLOAT_EQ(p.glowingLine, 0.17f);
  EXPECT_FLOAT_EQ(p.ambientLight, 0.18f);
  EXPECT_FLOAT_EQ(p.burnIn, 0.19f);
  EXPECT_TRUE(p.sharpPixels);
  EXPECT_FLOAT_EQ(p.sharpness, 0.21f);
  EXPECT_FLOAT_EQ(p.colorBleed, 0.22f);
  EXPECT_EQ(p.monochromeMode, 2);
  EXPECT_FLOAT_EQ(p.screenInset, 0.25f);
  // The packed colour 0xC8B89A splits into bytes 200, 184 and 154, red highest, and each is
  // divided by 255 rather than 100.
  EXPECT_FLOAT_EQ(p.bezelRed, 200.0f / 255.0f);
  EXPECT_FLOAT_EQ(p.bezelGreen, 184.0f / 255.0f);
  EXPECT_FLOAT_EQ(p.bezelBlue, 154.0f / 255.0f);
  EXPECT_FLOAT_EQ(p.fixedA, 0.25f);
  EXPECT_FLOAT_EQ(p.fixedB, 0.5f);
  EXPECT_FLOAT_EQ(p.fixedC, 0.0f);
  EXPECT_FLOAT_EQ(p.edgeAmount, 0.3f);
  EXPECT_FLOAT_EQ(p.frameEdge, 0.02f);
  // Settings hold no beam position, so both coordinates stay at -1 here; Display::applyToRenderer
  // is given the real ones by its caller.
  EXPECT_FLOAT_EQ(p.beamX, -1.0f);
  EXPECT_FLOAT_EQ(p.beamY, -1.0f);
}

TEST(DisplaySettings, FrameEdgeOnlyWithCurvatureOrBezel) {
  struct Case {
    int curvature, screenInset;
    float frameEdge;
  };
  // The edge switches on as soon as either value is above zero and doesn't grow with it: 1 is
  // enough for the full 0.02, while two negatives count as off.
  for (const Case c : {Case{0, 0, 0.0f}, Case{1, 0, 0.02f}, Case{0, 1, 0.02f}, Case{-5, -5, 0.0f}}) {
    DisplaySettings s;
    s.curvature = c.curvature;
    s.screenInset = c.screenInset;
    EXPECT_FLOAT_EQ(crtParamsFor(s).frameEdge, c.frameEdge) << c.curvature << "," << c.screenInset;
  }
  DisplaySettings s;
  s.sharpPixels = 0;
  EXPECT_FALSE(crtParamsFor(s).sharpPixels);
}

// Each preset's table reaches the renderer: the record a preset leaves on
// default settings gives exactly these parameters.
TEST(DisplaySettings, EachPresetReachesTheRenderer) {
  struct Expected {
    const char* id;
    float scanlines, beamBloom, shadowMask;
    int maskType;
    float phosphorGlow, vignette, rgbOffset, burnIn, colorBleed;
    int monochromeMode;
    bool sharpPixels;
    int colorMode;
  };
  // The fractions are the preset's whole numbers divided by 100, so 0.30 stands for a setting of
  // 30. Rows must follow the order of monitorPresets(), because the loop pairs them by index.
  const Expected table[] = {
      {"flat", 0, 0.60f, 0, 0, 0, 0, 0, 0, 0, 0, true, 1},
      {"solid", 0, 0.60f, 0, 0, 0, 0, 0, 0, 0, 0, true, 4},
      {"composite", 0.30f, 0.60f, 0.30f, 1, 0.15f, 0.20f, 0.06f, 0.10f, 0.30f, 0, false, 3},
      {"rgb", 0.22f, 0.45f, 0.22f, 0, 0.08f, 0.12f, 0, 0.05f, 0.15f, 0, true, 2},
      {"green", 0.32f, 0.70f, 0, 0, 0.28f, 0.25f, 0, 0.40f, 0.25f, 1, false, 0},
      {"amber", 0.32f, 0.70f, 0, 0, 0.25f, 0.25f, 0, 0.35f, 0.25f, 2, false, 0},
  };
  ASSERT_EQ(monitorPresets().size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const Expected& e = table[i];
    const MonitorPreset& preset = monitorPresets()[i];
    SCOPED_TRACE(e.id);
    EXPECT_STREQ(preset.id, e.id);
    // A preset governs 19 of the 26 settings. The other seven belong to the user or the model,
    // which is why brightness 80 and the model's overscan of 35 come through as 0.8 and 0.35.
    EXPECT_EQ(preset.values.size(), 19u);
    DisplayState state;
    state.settings = defaultsFor(APPLE_IIE_PROFILE);
    state.settings.brightness = 80;  // not governed: stays
    state.applyPreset(e.id, {});
    const CrtParams p = crtParamsFor(state.settings);
    EXPECT_FLOAT_EQ(p.curvature, 0.0f);
    EXPECT_FLOAT_EQ(p.scanlines, e.scanlines);
    EXPECT_FLOAT_EQ(p.beamBloom, e.beamBloom);
    EXPECT_FLOAT_EQ(p.shadowMask, e.shadowMask);
    EXPECT_EQ(p.maskType, e.maskType);
    EXPECT_FLOAT_EQ(p.phosphorGlow, e.phosphorGlow);
    EXPECT_FLOAT_EQ(p.vignette, e.vignette);
    EXPECT_FLOAT_EQ(p.rgbOffset, e.rgbOffset);
    EXPECT_FLOAT_EQ(p.burnIn, e.burnIn);
    EXPECT_FLOAT_EQ(p.colorBleed, e.colorBleed);
    EXPECT_EQ(p.monochromeMode, e.monochromeMode);
    EXPECT_EQ(p.sharpPixels, e.sharpPixels);
    for (float zero : {p.flicker, p.staticNoise, p.jitter, p.horizontalSync, p.glowingLine, p.ambientLight})
      EXPECT_FLOAT_EQ(zero, 0.0f);
    EXPECT_FLOAT_EQ(p.brightness, 0.8f);
    EXPECT_FLOAT_EQ(p.overscan, 0.35f);
    EXPECT_FLOAT_EQ(p.frameEdge, 0.0f);
    // Read from the settings because the colour mode goes to the machine's video, not to the
    // renderer parameters.
    EXPECT_EQ(state.settings.colorMode, e.colorMode);
  }
}

}  // namespace
}  // namespace k7m::native
