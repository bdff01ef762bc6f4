/*
 * Lists each setting once as a key and a member pointer, and builds the other helpers on that
 * table. Finding a setting by key, applying a partial map and capturing a full one go through
 * settingFields(), so they need no code per setting. crtParamsFor() is the exception: it converts
 * finished settings into the renderer's parameters member by member.
 */
#include "app/config/display_settings.h"

#include "core/machine_profile.h"

namespace k7m::native {

const std::vector<SettingField>& settingFields() {
  // These key strings are what profile text and the sliders use, so renaming one cuts off values
  // already saved under it. serializeProfiles() writes its lines in the order given here.
  static const std::vector<SettingField> fields = {
      {"curvature", &DisplaySettings::curvature},
      {"overscan", &DisplaySettings::overscan},
      {"scanlines", &DisplaySettings::scanlines},
      {"beamBloom", &DisplaySettings::beamBloom},
      {"shadowMask", &DisplaySettings::shadowMask},
      {"maskType", &DisplaySettings::maskType},
      {"phosphorGlow", &DisplaySettings::phosphorGlow},
      {"vignette", &DisplaySettings::vignette},
      {"brightness", &DisplaySettings::brightness},
      {"contrast", &DisplaySettings::contrast},
      {"saturation", &DisplaySettings::saturation},
      {"rgbOffset", &DisplaySettings::rgbOffset},
      {"flicker", &DisplaySettings::flicker},
      {"staticNoise", &DisplaySettings::staticNoise},
      {"jitter", &DisplaySettings::jitter},
      {"horizontalSync", &DisplaySettings::horizontalSync},
      {"glowingLine", &DisplaySettings::glowingLine},
      {"ambientLight", &DisplaySettings::ambientLight},
      {"burnIn", &DisplaySettings::burnIn},
      {"sharpPixels", &DisplaySettings::sharpPixels},
      {"sharpness", &DisplaySettings::sharpness},
      {"colorBleed", &DisplaySettings::colorBleed},
      {"monochromeMode", &DisplaySettings::monochromeMode},
      {"colorMode", &DisplaySettings::colorMode},
      {"screenInset", &DisplaySettings::screenInset},
      {"bezelColor", &DisplaySettings::bezelColor},
  };
  return fields;
}

std::optional<SettingField> findSettingField(const std::string& key) {
  for (const SettingField& field : settingFields())
    if (key == field.key) return field;
  return std::nullopt;
}

void applyValues(DisplaySettings& settings, const DisplayValues& values) {
  // Settings that the map does not name keep their numbers: a map holding only scanlines = 30
  // changes scanlines alone.
  for (const auto& [key, value] : values)
    if (const auto field = findSettingField(key)) settings.*(field->member) = value;
}

DisplayValues captureValues(const DisplaySettings& settings) {
  // Names all the settings, unlike a preset's map. The gallery draws its Custom tile from this.
  DisplayValues values;
  for (const SettingField& field : settingFields()) values[field.key] = settings.*(field.member);
  return values;
}

DisplaySettings defaultsFor(const MachineProfile& profile) {
  DisplaySettings settings;
  // Through crtParamsFor() 35 becomes an overscan of 0.35. The other settings keep their member
  // initialisers.
  settings.overscan = profile.isIIgs ? 0 : 35;
  return settings;
}

CrtParams crtParamsFor(const DisplaySettings& s) {
  // Settings are stored as whole percents and handed over as fractions: 60 becomes 0.6.
  const auto percent = [](int32_t value) { return static_cast<float>(value) / 100.0f; };
  // The shift brings the wanted channel into the low byte: 0xC8B89A shifted by 8 ends in 0xB8,
  // which is 184, and 184 / 255 is about 0.72.
  const auto byte = [](int32_t colour, int shift) { return static_cast<float>((colour >> shift) & 0xFF) / 255.0f; };
  CrtParams p;
  p.curvature = percent(s.curvature);
  p.scanlines = percent(s.scanlines);
  p.fixedA = 0.25f;
  p.beamBloom = percent(s.beamBloom);
  p.sharpness = percent(s.sharpness);
  p.shadowMask = percent(s.shadowMask);
  // Like monochromeMode below, this is a choice from a list and not a percentage, so it goes over
  // unscaled.
  p.maskType = s.maskType;
  p.phosphorGlow = percent(s.phosphorGlow);
  p.fixedB = 0.5f;
  p.brightness = percent(s.brightness);
  p.contrast = percent(s.contrast);
  p.saturation = percent(s.saturation);
  p.vignette = percent(s.vignette);
  p.rgbOffset = percent(s.rgbOffset);
  p.staticNoise = percent(s.staticNoise);
  p.flicker = percent(s.flicker);
  p.jitter = percent(s.jitter);
  p.horizontalSync = percent(s.horizontalSync);
  p.glowingLine = percent(s.glowingLine);
  p.ambientLight = percent(s.ambientLight);
  p.burnIn = percent(s.burnIn);
  p.overscan = percent(s.overscan);
  p.colorBleed = percent(s.colorBleed);
  p.monochromeMode = s.monochromeMode;
  // Without curvature or a bezel there is no glass edge to draw.
  p.frameEdge = (s.screenInset <= 0 && s.curvature <= 0) ? 0.0f : 0.02f;
  p.fixedC = 0.0f;
  p.edgeAmount = 0.3f;
  p.beamY = -1.0f;
  p.beamX = -1.0f;
  p.screenInset = percent(s.screenInset);
  p.bezelRed = byte(s.bezelColor, 16);
  p.bezelGreen = byte(s.bezelColor, 8);
  p.bezelBlue = byte(s.bezelColor, 0);
  p.sharpPixels = s.sharpPixels != 0;
  return p;
}

}  // namespace k7m::native
