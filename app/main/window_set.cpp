#include "app/main/window_set.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/controller/equalizer_window.h"
#include "app/controller/settings_handlers.h"
#include "app/media/media_panels.h"
#include "app/states/save_states.h"
#include "core/machine_profile.h"
#include "host/emulation.h"

namespace k7m::native {

namespace {

void markSettingsChanged() {
  if (ImGui::GetCurrentContext() != nullptr) ImGui::MarkIniSettingsDirty();
}

bool hasProjectExtension(const std::string& path) {
  static constexpr const char EXTENSION[] = ".tessan";
  constexpr size_t length = sizeof EXTENSION - 1;
  if (path.size() <= length) return false;
  std::string tail = path.substr(path.size() - length);
  for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
  return tail == EXTENSION;
}

// A project's boot volume into the panel's first drive; why it stayed out,
// or nothing when it went in or waits for the user's answer.
std::string insertVolume(DrivePanelCore& panel, const std::string& path, std::function<void()> inserted) {
  // The insertion may come after this returns, once the question is answered.
  const auto in = std::make_shared<bool>(false);
  panel.lastError.clear();
  panel.insertFile(0, path, [in, inserted = std::move(inserted)] {
    *in = true;
    if (inserted) inserted();
  });
  if (*in || panel.waitsFor(0) || panel.insertionAsked(0)) return {};
  return panel.lastError.empty() ? "it was refused." : panel.lastError;
}

Develop::Hooks projectLinks(MachineControl& machine, MediaPanels& media,
                            std::function<int(const std::string&, const dev::Program&)> importSymbols) {
  Develop::Hooks hooks;
  hooks.switchMachine = [&machine](const std::string& key,
                                   std::function<void(std::optional<bool> switched)> answered) {
    const MachineProfile* profile = findMachineProfile(key.c_str());
    if (profile == nullptr) {
      answered(false);
      return;
    }
    machine.askSwitchMachine(profile->id, [&machine, key, answered](std::optional<bool> switched) {
      if (switched && *switched) switched = machine.machineProfile() != nullptr && key == machine.machineProfile()->key;
      answered(switched);
    });
  };
  hooks.currentMachine = [&machine] {
    const MachineProfile* profile = machine.machineProfile();
    return profile != nullptr ? std::string(profile->key) : std::string();
  };
  hooks.importSymbols = std::move(importSymbols);
  hooks.hasSmartPort = [&media] { return media.hardDrives->smartPortPresent; };
  hooks.insertSmartPort = [&media](const std::string& path, std::function<void()> inserted) {
    return insertVolume(*media.hardDrives, path, std::move(inserted));
  };
  hooks.insertDrive1 = [&media](const std::string& path, std::function<void()> inserted) {
    return insertVolume(*media.diskDrives, path, std::move(inserted));
  };
  hooks.releaseVolume = [&media](const std::string& path) {
    for (DrivePanelCore* panel : {static_cast<DrivePanelCore*>(media.hardDrives.get()),
                                  static_cast<DrivePanelCore*>(media.diskDrives.get())}) {
      // The volume another project's run left there is the runner's own
      // too, taken out without a question; a volume of the user's is asked
      // about.
      const std::optional<std::string> held = panel->filePath(0);
      panel->letGoOf(0, held && Develop::isBootVolume(*held) ? *held : path);
    }
  };
  return hooks;
}

}  // namespace

WindowSet::WindowSet(const Links& links)
    : emulation(links.emulation),
      platform(links.platform),
      settings(links.settings),
      noSlotClock(links.noSlotClock),
      machine(links.machine),
      media(links.media),
      saveStates(links.saveStates),
      equalizer(links.equalizer),
      display(links.settingsDir + "/display-profiles.ini"),
      cpu(links.emulation, links.platform, breakpoints),
      console(links.emulation, cpu, breakpoints, *this),
      switches(links.emulation, breakpoints),
      memory(links.emulation, links.platform, cpu, *this),
      profiler(links.emulation, cpu.symbols, *this),
      joystick(links.emulation),
      slots(links.emulation),
      ensoniq(links.emulation),
      mockingboard(links.emulation),
      mouse(links.emulation),
      basic(links.emulation, links.platform),
      develop(links.emulation, links.platform,
              projectLinks(links.machine, links.media,
                           [this](const std::string& dbgText, const dev::Program& program) {
                             return importProjectSymbols(dbgText, program);
                           })) {
  cpu.settingsChanged = markSettingsChanged;
  console.settingsChanged = markSettingsChanged;
  switches.settingsChanged = markSettingsChanged;
  memory.settingsChanged = markSettingsChanged;
  profiler.settingsChanged = markSettingsChanged;
  slots.settingsChanged = markSettingsChanged;
  basic.settingsChanged = markSettingsChanged;
  joystick.padsProvider = platform.pads;
  // The build's names go to the autosave's writer with its program.
  develop.hooks.programIn = [this] {
    saveStates.programNames(cpu.symbols.importedMark, cpu.symbols.importedText());
  };
  slots.beforeApply = [this] { media.writeBackAll(); };
  // A card change can add or take away a SmartPort.
  slots.afterApply = [this] { media.hardDrives->syncWithMachine(); };

  SettingsHandlers& handlers = links.handlers;
  handlers.addProfileSections(
      "TessanDisplay", [this](const char* name) -> void* { return display.openSection(name); },
      [this](void* entry, const char* line) { display.readLine(static_cast<DisplayState*>(entry), line); },
      [this](std::string& out, const char* typeName) { display.writeAll(out, typeName); },
      [this] { display.finishLoading(); });
  handlers.addProfileSections(
      "TessanSlots", [this](const char* name) { return slots.openSection(name); },
      [this](void* entry, const char* line) { slots.readLine(entry, line); },
      [this](std::string& out, const char* typeName) { slots.writeAll(out, typeName); });
  handlers.addStateSection(
      "TessanDebugger", [this](const char* line) { cpu.readSetting(line); },
      [this](std::string& out) { cpu.writeSettings(out); });
  handlers.addStateSection(
      "TessanMemory", [this](const char* line) { memory.readSetting(line); },
      [this](std::string& out) { memory.writeSettings(out); });
  handlers.addStateSection(
      "TessanSwitches", [this](const char* line) { switches.readSetting(line); },
      [this](std::string& out) { switches.writeSettings(out); });
  handlers.addStateSection(
      "TessanConsole", [this](const char* line) { console.readSetting(line); },
      [this](std::string& out) { console.writeSettings(out); });
  handlers.addStateSection(
      "TessanBasic", [this](const char* line) { basic.readSetting(line); },
      [this](std::string& out) { basic.writeSettings(out); });
}

WindowSet::~WindowSet() = default;

std::vector<std::string> WindowSet::unsetLinks() const {
  std::vector<std::string> unset;
  const auto check = [&unset](bool set, const char* name) {
    if (!set) unset.emplace_back(name);
  };
  const Develop::Hooks& project = develop.hooks;
  check(static_cast<bool>(project.switchMachine), "Develop::Hooks::switchMachine");
  check(static_cast<bool>(project.currentMachine), "Develop::Hooks::currentMachine");
  check(static_cast<bool>(project.importSymbols), "Develop::Hooks::importSymbols");
  check(static_cast<bool>(project.hasSmartPort), "Develop::Hooks::hasSmartPort");
  check(static_cast<bool>(project.insertSmartPort), "Develop::Hooks::insertSmartPort");
  check(static_cast<bool>(project.insertDrive1), "Develop::Hooks::insertDrive1");
  check(static_cast<bool>(project.releaseVolume), "Develop::Hooks::releaseVolume");
  check(static_cast<bool>(project.programIn), "Develop::Hooks::programIn");
  check(static_cast<bool>(slots.beforeApply), "ExpansionSlots::beforeApply");
  check(static_cast<bool>(slots.afterApply), "ExpansionSlots::afterApply");
  check(static_cast<bool>(cpu.settingsChanged), "CpuDebugger::settingsChanged");
  check(static_cast<bool>(console.settingsChanged), "ConsoleWindow::settingsChanged");
  check(static_cast<bool>(switches.settingsChanged), "SoftSwitchWindow::settingsChanged");
  check(static_cast<bool>(memory.settingsChanged), "MemoryViewer::settingsChanged");
  check(static_cast<bool>(profiler.settingsChanged), "ProfilerWindow::settingsChanged");
  check(static_cast<bool>(slots.settingsChanged), "ExpansionSlots::settingsChanged");
  check(static_cast<bool>(basic.settingsChanged), "BasicWindow::settingsChanged");
  // The game controllers are the platform's; a host without them leaves the
  // joystick to the keyboard and the mouse.
  check(static_cast<bool>(joystick.padsProvider) == static_cast<bool>(platform.pads), "Joystick::padsProvider");
  return unset;
}

void WindowSet::showInDebugger(uint32_t address) {
  cpu.showInListing(address);
  machine.showWindow(&Settings::showCpuDebugger);
}

bool WindowSet::openFile(const std::string& path) {
  if (!hasProjectExtension(path)) return false;
  // A project named at start (or handed over before the first frame) is the
  // one the user asked for: the settings' project is not opened over it.
  restoreProject(false);
  develop.openProject(path);
  settings.showBuild = true;
  markSettingsChanged();
  return true;
}

void WindowSet::restoreProject(bool open) {
  if (projectRestored) return;
  projectRestored = true;
  develop.watch = settings.devWatch;
  if (open && !settings.devProject.empty()) develop.openProject(settings.devProject);
}

void WindowSet::copySettingsIn() {
  const Settings& s = settings;
  joystick.device = s.gamePort == 1 ? 1 : 0;
  joystick.cursorKeys = s.cursorKeys;
  joystick.gamepads = s.gamepads;
  joystick.deadzone = std::clamp(s.deadzone, 0.0f, 0.5f);
  slots.noSlotClock = noSlotClock;
  ensoniq.muteMask = s.ensoniqMutes;
  ensoniq.showOscillators = s.ensoniqOscillators;
  mockingboard.muteMask = static_cast<uint32_t>(s.mockingboardMutes) & 0x3F;
}

void WindowSet::machineBuilt() {
  // The settings were read before the first frame, which builds the first machine.
  if (!machine.machineStarted()) copySettingsIn();
  slots.profile = machine.machineProfile();
  slots.pendingChanges = false;
  slots.shown = false;
  slots.apply();
  joystick.machineRebuilt();
  profiler.machineRebuilt();
}

void WindowSet::stateLoaded() { slots.adoptMachineLayout(); }

void WindowSet::applyDisplay(host::MachineHost& host) { display.applyToMachine(host); }

void WindowSet::updateDebugger() {
  if (!followSymbols()) return;
  cpu.update();
  console.update();
}

bool WindowSet::followSymbols() {
  if (!machine.machineStarted() || machine.machineProfile() == nullptr) return false;
  if (machine.machineProfile() != debuggerProfile) {
    debuggerProfile = machine.machineProfile();
    cpu.setMachine(*debuggerProfile);
    console.setMachine(*debuggerProfile);
    switches.setMachine();
  }
  console.namesLost(breakpoints.followNames(cpu.addressMask()));
  if (breakpoints.needsApply()) {
    emulation.withMachine([this](host::MachineHost& host) { cpu.arm(host); });
  }
  return true;
}

bool WindowSet::putNamesBack(host::MachineHost& host, const std::string& names) {
  const DebugSymbols before = cpu.symbols;
  if (names.empty()) {
    cpu.symbols.clearImported();
    cpu.symbols.importedFor.clear();
  } else if (!cpu.symbols.restoreImported(names)) {
    return false;
  }
  // What the profiler recorded of the build that ran until now keeps its names.
  profiler.namesPutBack(host, before);
  // Aimed now, in the hold that loaded the state; on a model the debugger
  // has not yet taken (a state that switched the machine), at its next frame.
  if (debuggerProfile != nullptr && debuggerProfile == machine.machineProfile()) {
    console.namesLost(breakpoints.followNames(cpu.addressMask()));
    cpu.arm(host);
  }
  markSettingsChanged();
  return true;
}

int WindowSet::importProjectSymbols(const std::string& dbgText, const dev::Program& program) {
  // A project's symbols go through the debugger, which keeps them in the
  // settings. They name the addresses of the model the program runs on (the
  // project's, switched to before).
  profiler.programReplaced();
  const MachineProfile* profile = machine.machineProfile();
  const int count = int(cpu.importSymbols(dbgText, profile != nullptr ? profile->key : ""));
  // What the build put in each segment tells whether memory still holds it.
  cpu.symbols.markProgram(program.load, program.entry, program.bytes);
  // The program starts at once, and must meet the breakpoints typed with
  // names where its own symbols put them, not where the last build's did.
  followSymbols();
  return count;
}

void WindowSet::updateDisplay() {
  if (machine.machineProfile() != nullptr && machine.machineProfile() != displayProfile) {
    displayProfile = machine.machineProfile();
    display.setMachine(*displayProfile);
  }
  if (display.takeMachineChange()) machine.applyMachineDisplay();
  // The beam the debugger marks while it holds the machine paused.
  float beamX = -1.0f, beamY = -1.0f;
  cpu.beamOnScreen(settings.showCpuDebugger, beamX, beamY);
  if (ScreenRenderer* renderer = platform.renderer.get()) display.applyToRenderer(*renderer, beamX, beamY);
}

void WindowSet::updateDevelop() {
  // The project the settings name is opened at the first frame.
  restoreProject(true);
  develop.update(ImGui::GetTime());
  if (develop.showRequest) {
    develop.showRequest = false;
    settings.showBuild = true;
  }
  if (develop.project && develop.projectPath != settings.devProject) {
    settings.devProject = develop.projectPath;
    markSettingsChanged();
  }
  // The Build window's Watch switch is kept as the Develop menu's is.
  if (develop.watch != settings.devWatch) {
    settings.devWatch = develop.watch;
    markSettingsChanged();
  }
}

}  // namespace k7m::native
