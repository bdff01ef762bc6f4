#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/config/display_profiles.h"
#include "app/config/display_settings.h"

namespace k7m::native {

// A built-in monitor look. It governs the picture's character only: the
// calibration, edge sharpness, border and bezel stay the user's.
struct MonitorPreset {
  const char* id;
  const char* name;
  const char* description;
  DisplayValues values;
};

const std::vector<MonitorPreset>& monitorPresets();
const MonitorPreset* findPreset(const std::string& id);

// One machine model's picture and where it came from.
struct DisplayState {
  DisplaySettings settings;
  std::string presetId = "solid";  // a preset id, a profile id, or "custom"
  bool profileDirty = false;

  std::optional<DisplayValues> selectedValues(const std::vector<DisplayProfile>& profiles) const;
  std::string description(const std::vector<DisplayProfile>& profiles) const;
  void applyPreset(const std::string& id, const std::vector<DisplayProfile>& profiles);
  // After the user changed the setting `key`.
  void markModified(const std::string& key, const std::vector<DisplayProfile>& profiles);
  // Brings a state read from the settings file in line with what exists now.
  void reconcile(const std::vector<DisplayProfile>& profiles);
};

}  // namespace k7m::native
