/*
 * Reads and writes the settings as "key=value" lines in a section of a text file. The reader gets
 * one line at a time and changes at most the matching field, so defaults stand for whatever is
 * absent or unreadable. The writer appends the whole section to a string, in an order the reader
 * depends on for the main window's lines. Key names are spelled out in both functions and must
 * agree, and values are narrowed on reading where a range matters.
 */
#include "app/controller/settings.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <optional>

#include "app/platform/file_helpers.h"

namespace k7m::native {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view skipBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  return text;
}

// Numbers parse as a leading number; what follows it is ignored, as a
// scanf-style reader would.
template <typename T>
std::optional<T> parseInteger(std::string_view text) {
  text = skipBlanks(text);
  // std::from_chars accepts a minus sign but no plus, so a plus is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text without a number and a number too large for T both give nothing, and callers then keep
  // the old value. "12abc" gives 12.
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

std::optional<float> parseFloat(std::string_view text) {
  text = skipBlanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  float value = 0.0f;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Not-a-number or infinity would reach the audio path as a volume or a gain.
  if (error != std::errc() || end == text.data() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The value after "key=", when the line is that key's.
std::optional<std::string_view> valueOf(std::string_view line, std::string_view key) {
  // The length test comes first, so that the character after the key exists. Requiring "=" right
  // there keeps "Equalizer" from matching "EqualizerPreamp=3.0".
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=') return std::nullopt;
  return line.substr(key.size() + 1);
}

// A profile key as the file keeps it: not empty, at most 63 characters, no
// "=", and nothing that would split or blur a line.
bool isProfileKey(std::string_view key) {
  if (key.empty() || key.size() > MAX_PROFILE_KEY_LENGTH) return false;
  // The cast matters where char is signed: the bytes of UTF-8 letters would be negative there and
  // count as control characters.
  return std::none_of(key.begin(), key.end(),
                      [](char c) { return c == '=' || static_cast<unsigned char>(c) <= ' ' || c == 0x7F; });
}

// The first word of at most 63 characters.
std::string firstWord(std::string_view text) {
  text = skipBlanks(text);
  size_t length = 0;
  while (length < text.size() && !isBlank(text[length]) && text[length] != '\0') ++length;
  // A longer word is cut, not refused.
  return std::string(text.substr(0, std::min(length, MAX_PROFILE_KEY_LENGTH)));
}

// "x,y,width,height" of a window on the desktop; sizes of at least one and
// no coordinate past what any display arrangement reaches.
std::optional<ScreenRect> parseRect(std::string_view text) {
  int values[4] = {};
  // For "10,20,800,600" each turn reads one number and drops the text through the next comma. A
  // missing number or comma refuses the whole rectangle.
  for (int i = 0; i < 4; ++i) {
    const std::optional<int> value = parseInteger<int>(text);
    if (!value || *value < -100000 || *value > 100000) return std::nullopt;
    values[i] = *value;
    // The last number needs no comma after it.
    if (i == 3) break;
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    text.remove_prefix(comma + 1);
  }
  if (values[2] < 1 || values[3] < 1) return std::nullopt;
  return ScreenRect{values[0], values[1], values[2], values[3]};
}

bool containsLineEnd(std::string_view text) {
  // The length is given because the set includes a NUL, which would end a plain C string after two
  // characters.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The attribute, which needs a separate declaration here, lets the compiler check the arguments
// against the format.
void appendLine(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendLine(std::string& out, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  // The result is the length the full text needs, even when the buffer cut it short; 511
  // characters still fit beside the closing NUL.
  int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length <= 0) return;
  if (static_cast<size_t>(length) < sizeof buffer) {
    out.append(buffer, static_cast<size_t>(length));
    return;
  }
  // Long lines, such as one with a deep path, are formatted again into a string of the right size,
  // with one more character for the NUL.
  std::string large(static_cast<size_t>(length) + 1, '\0');
  // The first pass used up the argument list, so it has to be started anew.
  va_start(args, format);
  std::vsnprintf(large.data(), large.size(), format, args);
  va_end(args);
  // Drops the NUL, which must not end up in the file.
  large.resize(static_cast<size_t>(length));
  out += large;
}

}  // namespace

// Tries the keys one after another and returns at the first that matches; an unknown line changes
// nothing. The slot clock flag has its own parameter because it is not part of Settings.
void readSettingLine(Settings& s, bool& noSlotClock, std::string_view line) {
  auto readBool = [&](const char* key, bool& field) {
    auto value = valueOf(line, key);
    if (!value) return false;
    // The result tells whether the key matched, not whether the value could be read: "Muted=x" is
    // used up here and leaves the field alone. Any number but 0 is true.
    if (auto number = parseInteger<int>(*value)) field = *number != 0;
    return true;
  };
  auto readInt = [&](const char* key, int& field) {
    auto value = valueOf(line, key);
    if (!value) return false;
    if (auto number = parseInteger<int>(*value)) field = *number;
    return true;
  };
  auto readFloat = [&](const char* key, float& field) {
    auto value = valueOf(line, key);
    if (!value) return false;
    if (auto number = parseFloat(*value)) field = *number;
    return true;
  };

  if (auto value = valueOf(line, "Machine")) {
    std::string word = firstWord(*value);
    // A blank machine name leaves the one already set.
    if (!word.empty()) s.machineKey = word;
    return;
  }
  if (readInt("IIgsMemoryKB", s.iigsMemoryKB)) return;
  if (readFloat("Volume", s.volume)) return;
  if (readBool("Muted", s.muted)) return;
  if (readBool("ShowScreen", s.showScreen)) return;
  if (readBool("ShowDisplaySettings", s.showDisplaySettings)) return;
  if (readBool("UKCharacterSet", s.ukCharacterSet)) return;
  if (readBool("ShowDiskDrives", s.showDiskDrives)) return;
  if (readBool("DiskInspector", s.diskInspector)) return;
  if (readBool("Disk35Inspector", s.disk35Inspector)) return;
  if (readBool("DriveSounds", s.driveSounds)) return;
  if (readBool("ShowHardDrives", s.showHardDrives)) return;
  if (readBool("ShowDisk35Drives", s.showDisk35Drives)) return;
  if (readBool("ShowExpansionSlots", s.showExpansionSlots)) return;
  if (readBool("ShowSaveStates", s.showSaveStates)) return;
  if (readBool("Autosave", s.autosave)) return;
  if (readBool("ResumeOnLaunch", s.resumeOnLaunch)) return;
  if (readInt("Speed", s.speed)) return;
  if (readInt("Appearance", s.appearance)) {
    // The clamp runs on whatever the field now holds, so a value of 7 becomes 2 and -1 becomes 0.
    s.appearance = std::clamp(s.appearance, 0, 2);
    return;
  }
  if (readBool("WindowDocking", s.windowDocking)) return;
  if (readBool("ShowJoystick", s.showJoystick)) return;
  if (readBool("ShowMockingboard", s.showMockingboard)) return;
  if (readBool("ShowEnsoniq", s.showEnsoniq)) return;
  if (readBool("ShowMouse", s.showMouse)) return;
  if (readBool("ShowBasic", s.showBasic)) return;
  if (auto value = valueOf(line, "EnsoniqMutes")) {
    // Read as unsigned to allow all 32 bits; a negative number does not parse and leaves the mutes
    // alone.
    if (auto number = parseInteger<uint32_t>(*value)) s.ensoniqMutes = *number;
    return;
  }
  if (readBool("EnsoniqOscillators", s.ensoniqOscillators)) return;
  if (readBool("ShowCpuDebugger", s.showCpuDebugger)) return;
  if (readBool("ShowMemoryViewer", s.showMemoryViewer)) return;
  if (readBool("ShowSoftSwitches", s.showSoftSwitches)) return;
  if (readBool("ShowConsole", s.showConsole)) return;
  if (readBool("ShowProfiler", s.showProfiler)) return;
  if (readInt("ProfilerView", s.profilerView)) {
    s.profilerView = std::clamp(s.profilerView, 0, 3);
    return;
  }
  if (readBool("ShowBuild", s.showBuild)) return;
  if (readBool("DevWatch", s.devWatch)) return;
  if (auto value = valueOf(line, "FileFolder")) {
    s.fileFolder = wholePath(std::string(*value));
    return;
  }
  if (auto value = valueOf(line, "DevProject")) {
    s.devProject = wholePath(std::string(*value));
    return;
  }
  if (readInt("MockingboardMutes", s.mockingboardMutes)) {
    // Keeps the low six bits: 127 becomes 63.
    s.mockingboardMutes &= 0x3F;
    return;
  }
  if (readBool("MockingboardPhaseLock", s.mockingboardPhaseLock)) return;
  if (readBool("MockingboardMono", s.mockingboardMono)) return;
  if (readBool("MockingboardYM2149", s.mockingboardYM2149)) return;
  if (readBool("ShowEqualizer", s.showEqualizer)) return;
  if (readBool("Equalizer", s.equalizer.enabled)) return;
  if (readFloat("EqualizerPreamp", s.equalizer.preamp)) return;
  if (line.starts_with("EqualizerBand.")) {
    // 14 is the length of "EqualizerBand.", so `rest` begins with the band number.
    std::string_view rest = line.substr(14);
    size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return;
    int band = -1;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + equals, band);
    // The number must fill the whole space up to the "=", so "3x=" is refused where parseInteger
    // would take the 3. The range test guards the index into the gains.
    if (error != std::errc() || end != rest.data() + equals || band < 0 || band >= Equalizer::BAND_COUNT) return;
    if (auto number = parseFloat(rest.substr(equals + 1))) s.equalizer.gains[static_cast<size_t>(band)] = *number;
    return;
  }
  if (readInt("GamePort", s.gamePort)) {
    // Any number other than 1 selects 0.
    s.gamePort = s.gamePort == 1 ? 1 : 0;
    return;
  }
  if (readBool("CursorKeys", s.cursorKeys)) return;
  if (readBool("BackspaceIsDelete", s.backspaceIsDelete)) return;
  if (readBool("Gamepads", s.gamepads)) return;
  if (readFloat("Deadzone", s.deadzone)) {
    s.deadzone = std::clamp(s.deadzone, 0.0f, 0.5f);
    return;
  }
  if (readBool("NoSlotClock", noSlotClock)) return;
  if (readBool("ShowStatusBar", s.showStatusBar)) return;
  if (auto value = valueOf(line, "MainWindow")) {
    // emplace starts a new record, dropping any earlier maximised flag and normal frame. This line
    // must therefore come before the next two, as the writer has it.
    if (auto rect = parseRect(*value)) s.mainWindow.emplace().frame = *rect;
    return;
  }
  if (auto value = valueOf(line, "MainWindowMaximised")) {
    // Without a valid MainWindow line before it there is nothing to attach the flag to, and it is
    // ignored.
    if (auto number = parseInteger<int>(*value); number && s.mainWindow) s.mainWindow->maximised = *number != 0;
    return;
  }
  if (auto value = valueOf(line, "MainWindowNormal")) {
    if (auto rect = parseRect(*value); rect && s.mainWindow) s.mainWindow->normal = *rect;
    return;
  }
  // Handles keys with a model's profile key after the prefix, so "PAL.abc=1" sets the entry "abc".
  // It returns true for a line with the prefix even if the rest is malformed, so that no other key
  // is tried.
  auto readModelFlag = [&](std::string_view prefix, std::map<std::string, bool>& map) {
    if (!line.starts_with(prefix)) return false;
    std::string_view rest = line.substr(prefix.size());
    size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return true;
    std::string_view key = rest.substr(0, equals);
    if (!isProfileKey(key)) return true;
    if (auto number = parseInteger<int>(rest.substr(equals + 1))) map[std::string(key)] = *number != 0;
    return true;
  };
  if (readModelFlag("CommandIsOpenApple.", s.commandIsOpenAppleByModel)) return;
  // The last key tried, so its result is not needed.
  readModelFlag("PAL.", s.palByModel);
}

// Appends to `out` and keeps what is there. Autosave and the slot clock come from the caller;
// s.autosave is not consulted, though the reader fills it.
void writeSettingsSection(const Settings& s, const char* typeName, bool autosave, bool noSlotClock, std::string& out) {
  auto b = [](bool value) { return value ? 1 : 0; };
  appendLine(out, "[%s][Settings]\n", typeName);
  // The key is written as the reader will take it back; a key that would
  // read as nothing is left out and the default applies.
  std::string machine = firstWord(s.machineKey);
  if (!machine.empty()) appendLine(out, "Machine=%s\n", machine.c_str());
  appendLine(out, "IIgsMemoryKB=%d\n", s.iigsMemoryKB);
  // Three decimals are kept: 0.75649 comes back as 0.756.
  appendLine(out, "Volume=%.3f\n", static_cast<double>(s.volume));
  appendLine(out, "Muted=%d\n", b(s.muted));
  appendLine(out, "ShowScreen=%d\n", b(s.showScreen));
  appendLine(out, "ShowDisplaySettings=%d\n", b(s.showDisplaySettings));
  appendLine(out, "UKCharacterSet=%d\n", b(s.ukCharacterSet));
  appendLine(out, "ShowDiskDrives=%d\n", b(s.showDiskDrives));
  appendLine(out, "DiskInspector=%d\n", b(s.diskInspector));
  appendLine(out, "Disk35Inspector=%d\n", b(s.disk35Inspector));
  appendLine(out, "DriveSounds=%d\n", b(s.driveSounds));
  appendLine(out, "ShowHardDrives=%d\n", b(s.showHardDrives));
  appendLine(out, "ShowDisk35Drives=%d\n", b(s.showDisk35Drives));
  appendLine(out, "ShowExpansionSlots=%d\n", b(s.showExpansionSlots));
  appendLine(out, "ShowSaveStates=%d\n", b(s.showSaveStates));
  appendLine(out, "Autosave=%d\n", b(autosave));
  appendLine(out, "ResumeOnLaunch=%d\n", b(s.resumeOnLaunch));
  appendLine(out, "Speed=%d\n", s.speed);
  appendLine(out, "Appearance=%d\n", s.appearance);
  appendLine(out, "WindowDocking=%d\n", b(s.windowDocking));
  appendLine(out, "ShowJoystick=%d\n", b(s.showJoystick));
  appendLine(out, "ShowMockingboard=%d\n", b(s.showMockingboard));
  appendLine(out, "ShowEnsoniq=%d\n", b(s.showEnsoniq));
  appendLine(out, "ShowMouse=%d\n", b(s.showMouse));
  appendLine(out, "ShowBasic=%d\n", b(s.showBasic));
  appendLine(out, "EnsoniqMutes=%u\n", s.ensoniqMutes);
  appendLine(out, "EnsoniqOscillators=%d\n", b(s.ensoniqOscillators));
  appendLine(out, "ShowCpuDebugger=%d\n", b(s.showCpuDebugger));
  appendLine(out, "ShowMemoryViewer=%d\n", b(s.showMemoryViewer));
  appendLine(out, "ShowSoftSwitches=%d\n", b(s.showSoftSwitches));
  appendLine(out, "ShowConsole=%d\n", b(s.showConsole));
  appendLine(out, "ShowProfiler=%d\n", b(s.showProfiler));
  appendLine(out, "ProfilerView=%d\n", s.profilerView);
  appendLine(out, "ShowBuild=%d\n", b(s.showBuild));
  appendLine(out, "DevWatch=%d\n", b(s.devWatch));
  // A path with a line end in it would end the line early and turn the rest
  // into a line of its own; such a path is not kept.
  if (!s.devProject.empty() && !containsLineEnd(s.devProject)) appendLine(out, "DevProject=%s\n", s.devProject.c_str());
  if (!s.fileFolder.empty() && !containsLineEnd(s.fileFolder)) appendLine(out, "FileFolder=%s\n", s.fileFolder.c_str());
  appendLine(out, "MockingboardMutes=%d\n", s.mockingboardMutes);
  appendLine(out, "MockingboardPhaseLock=%d\n", b(s.mockingboardPhaseLock));
  appendLine(out, "MockingboardMono=%d\n", b(s.mockingboardMono));
  appendLine(out, "MockingboardYM2149=%d\n", b(s.mockingboardYM2149));
  appendLine(out, "ShowEqualizer=%d\n", b(s.showEqualizer));
  appendLine(out, "Equalizer=%d\n", b(s.equalizer.enabled));
  // Preamp and gains keep one decimal, so 3.14 comes back as 3.1. The presets' whole numbers
  // survive unchanged and still match by name after a reload.
  appendLine(out, "EqualizerPreamp=%.1f\n", static_cast<double>(s.equalizer.preamp));
  for (int k = 0; k < Equalizer::BAND_COUNT; ++k)
    appendLine(out, "EqualizerBand.%d=%.1f\n", k, static_cast<double>(s.equalizer.gains[static_cast<size_t>(k)]));
  appendLine(out, "GamePort=%d\n", s.gamePort);
  appendLine(out, "CursorKeys=%d\n", b(s.cursorKeys));
  appendLine(out, "BackspaceIsDelete=%d\n", b(s.backspaceIsDelete));
  appendLine(out, "Gamepads=%d\n", b(s.gamepads));
  appendLine(out, "Deadzone=%.2f\n", static_cast<double>(s.deadzone));
  appendLine(out, "NoSlotClock=%d\n", b(noSlotClock));
  appendLine(out, "ShowStatusBar=%d\n", b(s.showStatusBar));
  // The frame goes first, because the reader creates the window record from it and ignores the
  // other two lines without it.
  if (s.mainWindow) {
    const ScreenRect& f = s.mainWindow->frame;
    appendLine(out, "MainWindow=%d,%d,%d,%d\n", f.x, f.y, f.width, f.height);
    appendLine(out, "MainWindowMaximised=%d\n", b(s.mainWindow->maximised));
    // The normal frame is written only for a maximised window; otherwise the reader leaves it at
    // its default.
    if (s.mainWindow->maximised) {
      const ScreenRect& n = s.mainWindow->normal;
      appendLine(out, "MainWindowNormal=%d,%d,%d,%d\n", n.x, n.y, n.width, n.height);
    }
  }
  // Keys with a tab, a line end or "=" in them could not be read back as the
  // same key (or would split the line); they are refused.
  for (const auto& [key, on] : s.commandIsOpenAppleByModel)
    if (isProfileKey(key)) appendLine(out, "CommandIsOpenApple.%s=%d\n", key.c_str(), b(on));
  for (const auto& [key, on] : s.palByModel)
    if (isProfileKey(key)) appendLine(out, "PAL.%s=%d\n", key.c_str(), b(on));
  // A blank line closes the section and separates it from the next.
  out += "\n";
}

// The text is appended as it is, not through a format, so percent signs in it stay intact. It
// should end its own last line, since only one line end is added.
void writeStateSection(const char* typeName, const std::string& text, std::string& out) {
  appendLine(out, "[%s][State]\n", typeName);
  out += text;
  out += "\n";
}

}  // namespace k7m::native
