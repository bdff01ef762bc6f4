#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/window_placement.h"
#include "host/equalizer.h"

namespace k7m::native {

// Everything the main section of the settings file keeps, with its defaults.
struct Settings {
  std::string machineKey = "apple2e";
  int iigsMemoryKB = 1024;
  float volume = 0.5f;
  bool muted = false;
  bool showScreen = true;
  bool showDisplaySettings = false;
  bool ukCharacterSet = false;
  bool showDiskDrives = true;
  bool diskInspector = false;
  bool disk35Inspector = false;
  bool driveSounds = true;
  bool showHardDrives = false;
  bool showDisk35Drives = false;
  bool showExpansionSlots = false;
  bool showSaveStates = false;
  bool autosave = false;
  bool resumeOnLaunch = true;
  int speed = 1;
  int appearance = 0;  // 0 follow the system, 1 light, 2 dark
  bool windowDocking = false;
  bool showJoystick = false;
  bool showMockingboard = false;
  bool showEnsoniq = false;
  bool showMouse = false;
  bool showBasic = false;
  uint32_t ensoniqMutes = 0;
  bool ensoniqOscillators = true;
  bool showCpuDebugger = false;
  bool showMemoryViewer = false;
  bool showSoftSwitches = false;
  bool showConsole = false;
  bool showProfiler = false;
  int profilerView = 0;
  bool showBuild = false;
  bool devWatch = false;
  std::string devProject;
  // The folder the file dialog showed last.
  std::string fileFolder;
  int mockingboardMutes = 0;
  bool mockingboardPhaseLock = true;
  bool mockingboardMono = false;
  bool mockingboardYM2149 = false;
  bool showEqualizer = false;
  Equalizer::Settings equalizer;
  int gamePort = 0;  // 0 Apple joystick, 1 Sirius Joyport
  bool cursorKeys = false;
  bool backspaceIsDelete = false;
  bool gamepads = true;
  float deadzone = 0.1f;
  bool showStatusBar = true;
  // The main window's frame when the program last ran; none before that.
  std::optional<MainWindowState> mainWindow;
  std::map<std::string, bool> commandIsOpenAppleByModel;
  std::map<std::string, bool> palByModel;
};

// The longest machine profile key the file keeps.
constexpr size_t MAX_PROFILE_KEY_LENGTH = 63;

// Reads one line of the main section (without its line end). The
// "NoSlotClock" line belongs to the slot layout and lands in noSlotClock.
// Lines that match no key, or whose value does not parse, change nothing.
void readSettingLine(Settings& settings, bool& noSlotClock, std::string_view line);

// Appends the main section: its section line under typeName, one line per
// key, and the closing empty line. autosave is the save-state panel's own
// switch and noSlotClock the slot layout's flag at the time of writing.
void writeSettingsSection(const Settings& settings, const char* typeName, bool autosave, bool noSlotClock,
                          std::string& out);

// Appends a tool window's "State" section around the text it wrote.
void writeStateSection(const char* typeName, const std::string& text, std::string& out);

}  // namespace k7m::native
