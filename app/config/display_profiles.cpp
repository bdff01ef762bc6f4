/*
 * Keeps named looks in a vector and turns them into sectioned text and back. The id, made from the
 * trimmed and lower-cased name, is a profile's identity: finding, replacing, deleting and dropping
 * duplicates compare it, not the name as typed. Writing goes through formatSetting() and reading
 * through parseSetting(), so those two must agree on the form of a line. Everything here works on
 * strings; opening and saving files is left to the caller.
 */
#include "app/config/display_profiles.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace k7m::native {
namespace {

constexpr size_t MAX_NAME_BYTES = 40;

// Plain comparisons do not depend on the locale and are well defined for negative char values,
// which UTF-8 bytes can be.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string trim(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && isBlank(text[first])) ++first;
  while (last > first && isBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Changes A to Z only. Bytes of multi-byte UTF-8 letters pass through, so "É" and "é" make
// different names.
std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The whole text as a signed 32-bit number, as the standard string-to-int
// conversion reads it.
std::optional<int> parseInt32(const std::string& text, int base) {
  if (text.empty()) return std::nullopt;
  const char* start = text.c_str();
  char* end = nullptr;
  // strtoll() sets errno on overflow but does not clear it on success, so a leftover ERANGE would
  // reject a good number.
  errno = 0;
  const long long value = std::strtoll(start, &end, base);
  if (end == start || errno == ERANGE) return std::nullopt;
  // The whole text must be used up: "12px" stops after 2 of 4 characters and is rejected.
  if (static_cast<size_t>(end - start) != text.size()) return std::nullopt;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

// "My TV " becomes "user:my tv". The prefix keeps a profile called Green apart from the preset
// "green".
std::string profileId(const std::string& name) { return "user:" + lowerAscii(trim(name)); }

bool isProfileId(const std::string& id) { return id.compare(0, 5, "user:") == 0; }

NameCheck validateProfileName(const std::string& name) {
  NameCheck check;
  check.name = trim(name);
  if (check.name.empty()) {
    check.message = "Give the profile a name.";
  } else if (check.name.size() > MAX_NAME_BYTES) {
    check.message = "Keep the name under " + std::to_string(MAX_NAME_BYTES) + " characters.";
  } else if (lowerAscii(check.name) == "custom") {
    check.message = "\"Custom\" is reserved. Pick another name.";
  } else if (check.name.find_first_of("\r\n") != std::string::npos) {
    // Trimming has already removed breaks at either end. One in the middle would split the Name=
    // line that serializeProfiles() writes.
    check.message = "Keep the name to one line.";
  } else {
    check.ok = true;
  }
  return check;
}

// The pointer leads into the vector, so it must not be kept once entries are added or erased.
const DisplayProfile* findProfile(const std::vector<DisplayProfile>& profiles, const std::string& id) {
  for (const DisplayProfile& profile : profiles)
    if (profile.id == id) return &profile;
  return nullptr;
}

ProfileUpsert upsertProfile(std::vector<DisplayProfile>& profiles, const std::string& name,
                            const DisplayValues& values) {
  ProfileUpsert result;
  result.profile = DisplayProfile{profileId(name), trim(name), values};
  for (DisplayProfile& profile : profiles) {
    if (profile.id == result.profile.id) {
      profile = result.profile;
      result.replaced = true;
      return result;
    }
  }
  profiles.push_back(result.profile);
  return result;
}

void deleteProfile(std::vector<DisplayProfile>& profiles, const std::string& id) {
  std::erase_if(profiles, [&](const DisplayProfile& profile) { return profile.id == id; });
}

std::string formatSetting(const SettingField& field, const DisplaySettings& settings) {
  const int32_t value = settings.*(field.member);
  char line[96];
  // 0xC8B89A is written as #c8b89a; the mask holds the number to six digits.
  if (field.member == &DisplaySettings::bezelColor)
    std::snprintf(line, sizeof line, "%s=#%06x", field.key, static_cast<unsigned>(value) & 0xFFFFFFu);
  else
    std::snprintf(line, sizeof line, "%s=%d", field.key, static_cast<int>(value));
  return line;
}

bool parseSetting(const std::string& line, DisplayValues& values) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  const std::string key = trim(line.substr(0, equals));
  const std::string text = trim(line.substr(equals + 1));
  if (!findSettingField(key) || text.empty()) return false;
  const std::optional<int> value = text[0] == '#' ? parseInt32(text.substr(1), 16) : parseInt32(text, 10);
  if (!value) return false;
  values[key] = *value;
  return true;
}

std::string serializeProfiles(const std::vector<DisplayProfile>& profiles) {
  std::string text;
  for (const DisplayProfile& profile : profiles) {
    text += "[Profile]\nName=" + profile.name + "\n";
    // formatSetting() reads from a DisplaySettings, so the map is applied to a scratch one first.
    // The count() test below then leaves out the defaults that the profile does not name.
    DisplaySettings settings;
    applyValues(settings, profile.values);
    for (const SettingField& field : settingFields())
      if (profile.values.count(field.key) != 0) text += formatSetting(field, settings) + "\n";
    text += "\n";
  }
  return text;
}

std::vector<DisplayProfile> parseProfiles(const std::string& text) {
  std::vector<DisplayProfile> result;
  DisplayProfile current;
  bool inRecord = false;
  // Closes the record read so far, at each [Profile] line and once more at the end of the text. Of
  // two records with the same id the first is kept.
  const auto finish = [&] {
    if (inRecord && !current.name.empty() && !current.values.empty() && !findProfile(result, current.id))
      result.push_back(current);
    current = DisplayProfile{};
    inRecord = false;
  };
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (trim(line) == "[Profile]") {
      finish();
      inRecord = true;
    } else if (!inRecord) {
      continue;
    } else if (line.compare(0, 5, "Name=") == 0) {
      current.name = trim(line.substr(5));
      current.id = profileId(current.name);
    } else {
      parseSetting(line, current.values);
    }
  }
  finish();
  return result;
}

}  // namespace k7m::native
