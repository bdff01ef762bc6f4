#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/screen/screen_renderer.h"

namespace k7m {
struct MachineProfile;
}

namespace k7m::native {

// How the picture of one machine model looks: the CRT simulation, the frame
// around the picture and the machine video's own colour decoding. Members
// keep this order in every file written.
struct DisplaySettings {
  int32_t curvature = 0;
  int32_t overscan = 0;
  int32_t scanlines = 0;
  int32_t beamBloom = 60;
  int32_t shadowMask = 0;
  int32_t maskType = 0;  // index into MASK_TYPES
  int32_t phosphorGlow = 0;
  int32_t vignette = 0;
  int32_t brightness = 100;
  int32_t contrast = 100;
  int32_t saturation = 100;
  int32_t rgbOffset = 0;
  int32_t flicker = 0;
  int32_t staticNoise = 0;
  int32_t jitter = 0;
  int32_t horizontalSync = 0;
  int32_t glowingLine = 0;
  int32_t ambientLight = 0;
  int32_t burnIn = 0;
  int32_t sharpPixels = 1;
  int32_t sharpness = 0;
  int32_t colorBleed = 0;
  int32_t monochromeMode = 0;  // index into MONOCHROME_MODES; 0 is colour
  int32_t colorMode = 4;       // the video's VideoColorMode; 0 leaves the machine's choice alone
  int32_t screenInset = 0;
  int32_t bezelColor = 0xC8B89A;  // 0xRRGGBB
};

inline constexpr const char* MONOCHROME_MODES[] = {"Color", "Green", "Amber", "White"};
inline constexpr const char* MASK_TYPES[] = {"Aperture Grille", "Shadow Mask"};

// Setting key to value; may name any subset of the settings.
using DisplayValues = std::map<std::string, int>;

struct SettingField {
  const char* key;
  int32_t DisplaySettings::*member;
};

// All 26 settings in member order.
const std::vector<SettingField>& settingFields();
std::optional<SettingField> findSettingField(const std::string& key);

// Stores every value whose key names a setting; the others are ignored.
void applyValues(DisplaySettings& settings, const DisplayValues& values);
DisplayValues captureValues(const DisplaySettings& settings);

// The 8-bit models show a border around the picture; the IIgs draws its own.
DisplaySettings defaultsFor(const MachineProfile& profile);

CrtParams crtParamsFor(const DisplaySettings& settings);

}  // namespace k7m::native
