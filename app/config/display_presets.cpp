/*
 * Holds the built-in monitor looks and the rules that tie a DisplayState to a look or a saved
 * profile. Each look is a map from setting key to number that starts out from flatPicture(), and
 * applying it copies just the keys it names. presetId records where the picture came from: editing
 * a governed setting turns a built-in id into "custom", while a profile's id stays and is flagged
 * dirty.
 */
#include "app/config/display_presets.h"

namespace k7m::native {
namespace {

// No tube at all: square pixels in the given colour decoding.
DisplayValues flatPicture(int colorMode) {
  DisplayValues values;
  // Keys missing from this list, such as brightness or overscan, are not governed by a preset:
  // applying one leaves them alone, and markModified() ignores changes to them.
  for (const char* key : {"curvature", "scanlines", "beamBloom", "shadowMask", "maskType", "phosphorGlow", "vignette",
                          "rgbOffset", "flicker", "staticNoise", "jitter", "horizontalSync", "glowingLine",
                          "ambientLight", "burnIn", "colorBleed", "monochromeMode", "sharpPixels", "colorMode"})
    values[key] = 0;
  values["beamBloom"] = 60;
  values["sharpPixels"] = 1;
  values["colorMode"] = colorMode;
  return values;
}

// A tube: the settings every preset governs, zero where it does not say.
DisplayValues tube(int scanlines, int beamBloom, int shadowMask, int maskType, int phosphorGlow, int vignette,
                   int rgbOffset, int burnIn, int colorBleed, int monochromeMode, int sharpPixels, int colorMode) {
  DisplayValues values = flatPicture(colorMode);
  values["scanlines"] = scanlines;
  values["beamBloom"] = beamBloom;
  values["shadowMask"] = shadowMask;
  values["maskType"] = maskType;
  values["phosphorGlow"] = phosphorGlow;
  values["vignette"] = vignette;
  values["rgbOffset"] = rgbOffset;
  values["burnIn"] = burnIn;
  values["colorBleed"] = colorBleed;
  values["monochromeMode"] = monochromeMode;
  values["sharpPixels"] = sharpPixels;
  return values;
}

}  // namespace

const std::vector<MonitorPreset>& monitorPresets() {
  // Built once on first use and constant afterwards, so pointers from findPreset() stay valid.
  static const std::vector<MonitorPreset> presets = {
      {"flat", "Pixel Exact", "No CRT simulation: sharp square pixels.", flatPicture(1)},
      {"solid", "Solid Color",
       "Every cell its own colour, no fringing: the picture as drawn, not as a monitor would show it.", flatPicture(4)},
      {"composite", "Composite Color", "Colour TV or composite monitor: soft, with artefact fringing.",
       tube(30, 60, 30, 1, 15, 20, 6, 10, 30, 0, 0, 3)},
      {"rgb", "RGB Monitor", "Separate colour signals: sharp, no composite artefacts.",
       tube(22, 45, 22, 0, 8, 12, 0, 5, 15, 0, 1, 2)},
      {"green", "Monochrome Green", "P1 phosphor: long persistence, no mask.",
       tube(32, 70, 0, 0, 28, 25, 0, 40, 25, 1, 0, 0)},
      {"amber", "Monochrome Amber", "P3 phosphor: the warmer of the two mono tubes.",
       tube(32, 70, 0, 0, 25, 25, 0, 35, 25, 2, 0, 0)},
  };
  return presets;
}

const MonitorPreset* findPreset(const std::string& id) {
  for (const MonitorPreset& preset : monitorPresets())
    if (id == preset.id) return &preset;
  return nullptr;
}

std::optional<DisplayValues> DisplayState::selectedValues(const std::vector<DisplayProfile>& profiles) const {
  // The "user:" prefix keeps profile ids from matching a preset. "custom" matches neither list and
  // gives nullopt.
  if (const DisplayProfile* profile = findProfile(profiles, presetId)) return profile->values;
  if (const MonitorPreset* preset = findPreset(presetId)) return preset->values;
  return std::nullopt;
}

std::string DisplayState::description(const std::vector<DisplayProfile>& profiles) const {
  if (findProfile(profiles, presetId))
    return profileDirty ? "Your saved profile, with unsaved changes." : "Your saved profile.";
  if (const MonitorPreset* preset = findPreset(presetId)) return preset->description;
  return "Hand-tuned settings.";
}

void DisplayState::applyPreset(const std::string& id, const std::vector<DisplayProfile>& profiles) {
  presetId = id;
  profileDirty = false;
  // An id found in neither list is still stored, but the settings stay as they were.
  if (const auto values = selectedValues(profiles)) applyValues(settings, *values);
}

void DisplayState::markModified(const std::string& key, const std::vector<DisplayProfile>& profiles) {
  const auto values = selectedValues(profiles);
  // Moving brightness under the green preset returns here, since the preset does not name it;
  // moving scanlines goes on and makes the state "custom".
  if (values && values->count(key) == 0) return;
  if (isProfileId(presetId))
    profileDirty = true;
  else
    presetId = "custom";
}

void DisplayState::reconcile(const std::vector<DisplayProfile>& profiles) {
  if (isProfileId(presetId)) {
    // A profile that is gone takes only its label along: the numbers stay. One that exists keeps
    // settings and dirty flag, as they may hold unsaved edits.
    if (!findProfile(profiles, presetId)) {
      presetId = "custom";
      profileDirty = false;
    }
    return;
  }
  // Built-in looks are applied afresh, so their numbers win over those read from the file.
  profileDirty = false;
  if (const MonitorPreset* preset = findPreset(presetId))
    applyValues(settings, preset->values);
  else
    presetId = "custom";
}

}  // namespace k7m::native
