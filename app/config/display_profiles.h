#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/config/display_settings.h"

namespace k7m::native {

// A look the user saved under a name of their own, shared by every model.
struct DisplayProfile {
  std::string id;    // "user:" and the trimmed, lower-cased name
  std::string name;  // trimmed, case kept
  DisplayValues values;
};

struct NameCheck {
  bool ok = false;
  std::string name;
  std::string message;
};

struct ProfileUpsert {
  DisplayProfile profile;
  bool replaced = false;
};

std::string profileId(const std::string& name);
bool isProfileId(const std::string& id);
NameCheck validateProfileName(const std::string& name);

const DisplayProfile* findProfile(const std::vector<DisplayProfile>& profiles, const std::string& id);
// Replaces the profile with the same id in place, else appends.
ProfileUpsert upsertProfile(std::vector<DisplayProfile>& profiles, const std::string& name,
                            const DisplayValues& values);
void deleteProfile(std::vector<DisplayProfile>& profiles, const std::string& id);

// "key=value", the bezel colour as "#rrggbb".
std::string formatSetting(const SettingField& field, const DisplaySettings& settings);
// One "key=value" line into the map; a line that does not parse leaves it as it was.
bool parseSetting(const std::string& line, DisplayValues& values);

std::string serializeProfiles(const std::vector<DisplayProfile>& profiles);
// Reads what it can: records without a name or without one valid setting,
// and setting lines that do not parse, are dropped.
std::vector<DisplayProfile> parseProfiles(const std::string& text);

}  // namespace k7m::native
