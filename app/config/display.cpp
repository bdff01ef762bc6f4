/*
 * Keeps one display state per machine model and carries it between the settings file, the
 * machine's video and the screen renderer. States sit in a map under the model's key, and
 * current() makes a missing one on demand. User edits alter the current state and then pass
 * through touched(), which marks its section for writing. Loading runs openSection(), readLine()
 * for its lines, then finishLoading(). Changes the video must learn of raise machineChanged, which
 * takeMachineChange() reports once.
 */
#include "app/config/display.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/platform/file_helpers.h"
#include "core/machine_profile.h"
#include "core/video.h"

namespace k7m::native {
namespace {

constexpr double STATUS_SECONDS = 1.8;
// Far more than any number of hand-made profiles; a larger file is read only
// up to here.
constexpr size_t MAX_PROFILES_FILE_BYTES = 1 << 20;

DisplayState freshState(const MachineProfile* profile) {
  DisplayState state;
  if (profile != nullptr) state.settings = defaultsFor(*profile);
  return state;
}

// The number at the start of the text after the prefix, read as "%d" reads
// it (blanks and a sign first, anything after the digits ignored) but without
// the undefined result of a number too large for an int.
std::optional<long> leadingNumber(const char* line, const char* prefix) {
  const size_t length = std::strlen(prefix);
  if (std::strncmp(line, prefix, length) != 0) return std::nullopt;
  const char* start = line + length;
  char* end = nullptr;
  const long value = std::strtol(start, &end, 10);
  // No digits were found, so "ProfileDirty=x" gives no value rather than 0.
  if (end == start) return std::nullopt;
  return value;
}

}  // namespace

Display::Display(std::string path) : profilesPath(std::move(path)) { loadProfiles(); }

// Const callers may still add a state, as the map is mutable. Map references survive later
// insertions, so the result stays usable while other models' states are added.
const DisplayState& Display::current() const {
  auto found = states.find(machineKey);
  if (found == states.end()) {
    found = states.emplace(machineKey, freshState(machine)).first;
    if (machine == nullptr) provisional.insert(machineKey);
  }
  return found->second;
}

DisplayState& Display::current() { return const_cast<DisplayState&>(std::as_const(*this).current()); }

// Only the pointer is kept, so the profile must outlive this object or the next call.
void Display::setMachine(const MachineProfile& profile) {
  machine = &profile;
  machineKey = profile.key;
  // A state made before any model was known holds the wrong border for it.
  if (provisional.erase(machineKey) != 0) states[machineKey] = freshState(machine);
  current();
  machineChanged = true;
}

bool Display::takeMachineChange() {
  const bool was = machineChanged;
  machineChanged = false;
  return was;
}

void Display::applyToVideo(Video* video) const {
  if (video == nullptr) return;
  const DisplaySettings& settings = current().settings;
  // A mode outside 1 to 4 leaves the video's colour mode as it was; the monochrome choice is still
  // passed on.
  if (settings.colorMode >= 1 && settings.colorMode <= 4)
    video->setColorMode(static_cast<VideoColorMode>(settings.colorMode));
  video->setMonochrome(settings.monochromeMode != 0);
}

void Display::applyToRenderer(ScreenRenderer& renderer, float beamX, float beamY) const {
  CrtParams params = crtParamsFor(current().settings);
  params.beamY = beamY;
  // Only the step from none to some counts: burn-in going from 0 to 0.3 clears the persistence,
  // from 0.3 to 0.5 does not.
  params.beamX = beamX;
  // Burn-in that starts now starts from a clean tube.
  if (params.burnIn > 0.001f && lastBurnIn <= 0.001f) renderer.clearPersistence();
  lastBurnIn = params.burnIn;
  renderer.setParams(params);
}

void Display::touched() {
  sectionsToWrite[machineKey] = 1;
  // Without this, setMachine() would replace the user's change with the model's defaults.
  provisional.erase(machineKey);
  markSettingsChanged();
}

void Display::markSettingsChanged() const {
  if (ImGui::GetCurrentContext() != nullptr) ImGui::MarkIniSettingsDirty();
}

double Display::uiTime() const { return ImGui::GetCurrentContext() != nullptr ? ImGui::GetTime() : 0.0; }

void Display::changed(const std::string& key) {
  current().markModified(key, profiles);
  touched();
  // These two settings are the ones applyToVideo() hands over; the renderer's are worked out anew
  // at each applyToRenderer() call.
  if (key == "colorMode" || key == "monochromeMode") machineChanged = true;
}

void Display::flashStatus(const std::string& text) {
  statusText = text;
  statusUntil = uiTime() + STATUS_SECONDS;
}

std::string Display::visibleStatus() const { return uiTime() < statusUntil ? statusText : std::string(); }

void Display::loadProfiles() {
  const auto bytes = readFile(profilesPath);
  // An unreadable file leaves the profile list as it is.
  if (!bytes) return;
  size_t length = bytes->size();
  if (length > MAX_PROFILES_FILE_BYTES) length = MAX_PROFILES_FILE_BYTES;
  profiles = parseProfiles(std::string(reinterpret_cast<const char*>(bytes->data()), length));
}

bool Display::saveProfiles() {
  const std::string text = serializeProfiles(profiles);
  if (!writeFile(profilesPath, reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
    flashStatus("Could not save the profiles.");
    return false;
  }
  return true;
}

DisplayState* Display::openSection(const char* name) {
  const MachineProfile* profile = findMachineProfile(name);
  if (profile == nullptr) return nullptr;
  sectionsToWrite[profile->key] = 1;
  provisional.erase(profile->key);
  DisplayState& state = states[profile->key];
  // Starting from the model's defaults gives settings absent from the section a value, and makes a
  // repeated section replace the earlier one. An unknown model returned null above, and readLine()
  // then skips its lines.
  state = freshState(profile);
  return &state;
}

void Display::readLine(DisplayState* state, const char* line) {
  if (state == nullptr || line == nullptr) return;
  if (std::strncmp(line, "Preset=", 7) == 0) {
    state->presetId = line + 7;
  } else if (const auto number = leadingNumber(line, "ProfileDirty=")) {
    state->profileDirty = *number != 0;
  } else {
    DisplayValues values;
    if (parseSetting(line, values)) applyValues(state->settings, values);
  }
}

void Display::finishLoading() {
  // Reconciling waits for the end because the preset and the settings it is compared with arrive
  // on separate lines.
  for (auto& [key, state] : states) state.reconcile(profiles);
  machineChanged = true;
}

void Display::writeAll(std::string& out, const char* typeName) const {
  for (const auto& [key, state] : states) {
    const auto written = sectionsToWrite.find(key);
    // States that were merely looked at are left out; only those loaded from the file or changed
    // by the user are written.
    if (written == sectionsToWrite.end() || written->second != 1) continue;
    out += std::string("[") + typeName + "][" + key + "]\n";
    out += "Preset=" + state.presetId + "\n";
    out += std::string("ProfileDirty=") + (state.profileDirty ? "1" : "0") + "\n";
    for (const SettingField& field : settingFields()) out += formatSetting(field, state.settings) + "\n";
    out += "\n";
  }
}

void Display::chooseTile(const std::string& id) {
  current().applyPreset(id, profiles);
  touched();
  machineChanged = true;
}

void Display::resetToDefaults() {
  DisplayState& state = current();
  // With no model known yet this gives the plain defaults, and touched() then makes them final for
  // this key.
  state = freshState(machine);
  touched();
  machineChanged = true;
}

bool Display::canSaveProfile() const {
  const DisplayState& state = current();
  return findProfile(profiles, state.presetId) != nullptr && state.profileDirty;
}

void Display::saveProfile() {
  DisplayState& state = current();
  const DisplayProfile* profile = findProfile(profiles, state.presetId);
  if (profile == nullptr) return;
  // The name is copied because upsertProfile() changes the list that the profile pointer points
  // into.
  const std::string name = profile->name;
  upsertProfile(profiles, name, captureValues(state.settings));
  const bool saved = saveProfiles();
  state.profileDirty = false;
  touched();
  // The success notice is held back after a failed write so that it does not cover the one
  // saveProfiles() has just shown.
  if (saved) flashStatus("Saved to \u201c" + name + "\u201d.");
}

void Display::beginSaveAs() {
  const DisplayProfile* profile = findProfile(profiles, current().presetId);
  // A name over 63 bytes is cut to fit; the field starts empty when the current preset is not a
  // saved profile.
  std::snprintf(nameBuffer, sizeof nameBuffer, "%s", profile != nullptr ? profile->name.c_str() : "");
  saveAsError.clear();
  pendingReplace.clear();
  openSaveAs = true;
}

bool Display::confirmSaveAs() {
  const NameCheck check = validateProfileName(nameBuffer);
  if (!check.ok) {
    saveAsError = check.message;
    return false;
  }
  // Names clash when their ids are equal. The checked name is then parked in pendingReplace and
  // nothing is stored until confirmReplace().
  if (findProfile(profiles, profileId(check.name)) != nullptr) {
    pendingReplace = check.name;
    return false;
  }
  DisplayState& state = current();
  const ProfileUpsert added = upsertProfile(profiles, check.name, captureValues(state.settings));
  const bool saved = saveProfiles();
  state.presetId = added.profile.id;
  state.profileDirty = false;
  touched();
  if (saved) flashStatus("Saved as \u201c" + added.profile.name + "\u201d.");
  return true;
}

// Needs the name that confirmSaveAs() left in pendingReplace, which is cleared only after its last
// use.
void Display::confirmReplace() {
  DisplayState& state = current();
  const ProfileUpsert replaced = upsertProfile(profiles, pendingReplace, captureValues(state.settings));
  const bool saved = saveProfiles();
  state.presetId = replaced.profile.id;
  state.profileDirty = false;
  touched();
  if (saved) flashStatus("Replaced \u201c" + replaced.profile.name + "\u201d.");
  pendingReplace.clear();
}

void Display::deleteSelectedProfile() {
  DisplayState& state = current();
  if (findProfile(profiles, state.presetId) == nullptr) return;
  deleteProfile(profiles, state.presetId);
  saveProfiles();
  // The id is replaced only after deleteProfile() has used it; the settings themselves stay, so
  // the picture does not change.
  state.presetId = "custom";
  state.profileDirty = false;
  touched();
}

}  // namespace k7m::native
