#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/controller/app.h"
#include "core/machine/emulator.h"

namespace k7m::native {

namespace {

void markChanged() { ImGui::MarkIniSettingsDirty(); }

bool ask(const std::function<bool()>& f) { return f && f(); }

void call(const std::function<void()>& f) {
  if (f) f();
}

struct FocusedWindow {
  const char* name;
  bool Settings::*open;
};

// The tool windows "Close Window" can close, by Dear ImGui name.
constexpr FocusedWindow kClosableWindows[] = {
    {"5.25\" Drives###Disk Drives", &Settings::showDiskDrives},
    {"SmartPort Drives", &Settings::showHardDrives},
    {"3.5\" Drives", &Settings::showDisk35Drives},
    {"Joystick", &Settings::showJoystick},
    {"Expansion Slots", &Settings::showExpansionSlots},
    {"Save States", &Settings::showSaveStates},
    {"Display Settings", &Settings::showDisplaySettings},
    {"Equalizer", &Settings::showEqualizer},
    {"Mockingboard", &Settings::showMockingboard},
    {"Ensoniq", &Settings::showEnsoniq},
    {"Mouse", &Settings::showMouse},
    {"Applesoft BASIC", &Settings::showBasic},
    {"CPU Debugger", &Settings::showCpuDebugger},
    {"Memory Viewer", &Settings::showMemoryViewer},
    {"Soft Switches", &Settings::showSoftSwitches},
    {"Console", &Settings::showConsole},
    {"Profiler", &Settings::showProfiler},
    {"Build", &Settings::showBuild},
};

}  // namespace

bool* App::focusedToolWindow() {
  if (ImGui::GetCurrentContext() == nullptr) return nullptr;
  const ImGuiWindow* focused = ImGui::GetCurrentContext()->NavWindow;
  if (focused == nullptr || focused->RootWindow == nullptr) return nullptr;
  const char* name = focused->RootWindow->Name;
  for (const FocusedWindow& window : kClosableWindows)
    if (std::strcmp(name, window.name) == 0) return &(settings.*window.open);
  return nullptr;
}

void App::buildMenus() {
  actions.clear();
  const bool powered = emulation.powered.load();

  MenuItem application = submenu("Tessan", {});
  application.children.push_back(item(
      actions, "app.settings", "Settings…",
      [this] {
        settings.showDisplaySettings = true;
        ImGui::SetWindowFocus("Display Settings");
        markChanged();
      },
      ",", kCommand, false, hasToolWindow(&Settings::showDisplaySettings)));

  // File.
  MenuItem file = submenu("File", {});
  std::vector<MenuItem>& f = file.children;
  f.push_back(item(
      actions, "disk.insert.1", "Insert in Drive 1…", [this] { diskDrives->chooseDisk(0); }, "o", kCommand));
  f.push_back(item(
      actions, "disk.insert.2", "Insert in Drive 2…", [this] { diskDrives->chooseDisk(1); }, "o", kCommand | kShift));
  MenuItem recent = submenu("Open Recent", {});
  for (int drive = 0; drive < 2; ++drive) {
    const std::vector<std::string> names = diskDrives->recentNames(drive);
    if (names.empty()) continue;
    if (!recent.children.empty()) recent.children.push_back(menuSeparator());
    const std::string number = std::to_string(drive);
    recent.children.push_back(item(
        actions, "disk.recent.heading." + number, "Drive " + std::to_string(drive + 1), [] {}, "", 0, false, false));
    for (size_t i = 0; i < names.size(); ++i)
      recent.children.push_back(item(actions, "disk.recent." + number + "." + std::to_string(i), names[i],
                                     [this, drive, i] { diskDrives->insertRecent(drive, i); }));
  }
  if (!recent.children.empty()) {
    recent.children.push_back(menuSeparator());
    recent.children.push_back(item(actions, "disk.recent.clear", "Clear Menu", [this] {
      diskDrives->clearRecent(0);
      diskDrives->clearRecent(1);
    }));
  }
  recent.enabled = !recent.children.empty();
  f.push_back(std::move(recent));
  f.push_back(menuSeparator());
  f.push_back(item(
      actions, "disk.eject.1", "Eject Drive 1", [this] { diskDrives->requestEject(0); }, "e", kCommand, false,
      diskDrives->hasDisk(0)));
  f.push_back(item(
      actions, "disk.eject.2", "Eject Drive 2", [this] { diskDrives->requestEject(1); }, "e", kCommand | kShift, false,
      diskDrives->hasDisk(1)));
  const bool disk35 = currentProfile != nullptr && currentProfile->isIIgs;
  if (disk35) {
    const bool panel = static_cast<bool>(drivePanels.chooseDisk35);
    MenuItem insert = submenu("Insert 3.5\" Disk", {});
    MenuItem eject = submenu("Eject 3.5\" Disk", {});
    bool any = false;
    for (int drive = 0; drive < 2; ++drive) {
      const std::string n = std::to_string(drive + 1), d = std::to_string(drive);
      const bool holds = drivePanels.disk35HasDisk && drivePanels.disk35HasDisk(drive);
      any = any || holds;
      insert.children.push_back(item(
          actions, "d35.insert." + d, "3.5\" Drive " + n + "…",
          [this, drive] {
            if (drivePanels.chooseDisk35) drivePanels.chooseDisk35(drive);
          },
          "", 0, false, panel));
      eject.children.push_back(item(
          actions, "d35.eject." + d, "3.5\" Drive " + n,
          [this, drive] {
            if (drivePanels.ejectDisk35) drivePanels.ejectDisk35(drive);
          },
          "", 0, false, holds && drivePanels.ejectDisk35));
    }
    eject.enabled = any;
    f.push_back(menuSeparator());
    f.push_back(std::move(insert));
    f.push_back(std::move(eject));
  }
  const bool smartPort = ask(drivePanels.smartPortPresent);
  if (smartPort) {
    MenuItem insert = submenu("Insert Hard Disk Image", {});
    MenuItem eject = submenu("Eject Hard Disk Image", {});
    bool any = false;
    for (int device = 0; device < 2; ++device) {
      const std::string n = std::to_string(device + 1), d = std::to_string(device);
      const bool holds = drivePanels.hardDriveHasImage && drivePanels.hardDriveHasImage(device);
      any = any || holds;
      insert.children.push_back(item(
          actions, "hd.insert." + d, "Device " + n + "…",
          [this, device] {
            if (drivePanels.chooseHardDriveImage) drivePanels.chooseHardDriveImage(device);
          },
          "", 0, false, static_cast<bool>(drivePanels.chooseHardDriveImage)));
      eject.children.push_back(item(
          actions, "hd.eject." + d, "Device " + n,
          [this, device] {
            if (drivePanels.ejectHardDrive) drivePanels.ejectHardDrive(device);
          },
          "", 0, false, holds && drivePanels.ejectHardDrive));
    }
    eject.enabled = any;
    f.push_back(menuSeparator());
    f.push_back(std::move(insert));
    f.push_back(std::move(eject));
  }
  f.push_back(menuSeparator());
  f.push_back(item(
      actions, "file.screenshot", "Save Screenshot…", [this] { saveScreenshot(); }, "s", kCommand | kOption));
  f.push_back(menuSeparator());
  f.push_back(item(
      actions, "window.close", "Close Window",
      [this] {
        if (bool* open = focusedToolWindow()) {
          *open = false;
          markChanged();
        }
      },
      "w", kCommand, false, focusedToolWindow() != nullptr));

  // Edit.
  MenuItem edit = submenu("Edit", {});
  edit.children.push_back(item(
      actions, "edit.copyscreen", "Copy Screen Text", [this] { copyScreenText(); }, "c", kCommand | kShift, false,
      powered));
  edit.children.push_back(item(
      actions, "edit.paste", "Paste to Machine", [this] { paste(); }, "v", kCommand));

  std::vector<MenuItem> built;
  built.push_back(std::move(application));
  built.push_back(std::move(file));
  built.push_back(std::move(edit));
  built.push_back(machineMenu());
  built.push_back(viewMenu());
  if (std::optional<MenuItem> debug = debugMenu()) built.push_back(std::move(*debug));
  built.push_back(developMenu());
  built.push_back(windowMenu());
  built.push_back(helpMenu());
  menus = std::move(built);

  toolbarState.powered = powered;
  toolbarState.machineTitle = currentProfile != nullptr ? currentProfile->displayName : "";
  toolbarState.smartPortPresent = smartPort;
  toolbarState.disk35Present = disk35;
  toolbarState.slotsEditable = currentProfile != nullptr && currentProfile->hasSlots != 0;
  toolbarState.machineItems.clear();
  for (const MenuItem& menu : menus) {
    if (menu.title != "Machine") continue;
    for (const MenuItem& entry : menu.children)
      if (entry.id.rfind("machine.select.", 0) == 0) toolbarState.machineItems.push_back(entry);
  }
}

MenuItem App::machineMenu() {
  const bool powered = emulation.powered.load();
  MenuItem menu = submenu("Machine", {});
  std::vector<MenuItem>& m = menu.children;
  m.push_back(item(
      actions, "machine.power", "Power",
      [this] {
        releaseKeys();
        emulation.setPowered(!emulation.powered.load());
      },
      "", 0, powered));
  m.push_back(item(actions, "machine.ctrlreset", "Control-Reset", [this] { controlReset(); }, "F12", kControl, false,
                   powered));
  m.push_back(item(
      actions, "machine.reboot", "Reboot",
      [this] {
        emulation.withMachine([](host::MachineHost& host) {
          host.reset();
          return 0;
        });
      },
      "r", kCommand | kControl, false, powered));
  m.push_back(menuSeparator());

  std::vector<const MachineProfile*> models(std::begin(MACHINE_PROFILES), std::end(MACHINE_PROFILES));
  std::stable_sort(models.begin(), models.end(),
                   [](const MachineProfile* a, const MachineProfile* b) { return a->year < b->year; });
  for (const MachineProfile* profile : models) {
    const bool runnable = Emulator::isMachineRunnable(profile->id);
    const bool current = currentProfile != nullptr && currentProfile->id == profile->id;
    const MachineId id = profile->id;
    m.push_back(item(
        actions, std::string("machine.select.") + profile->key,
        std::string(profile->displayName) + (runnable ? "" : " (ROM missing)"),
        [this, id, current] {
          if (current) return;
          switchTarget = id;
          switchQuestion = true;
        },
        "", 0, current, runnable));
  }
  m.push_back(menuSeparator());

  if (currentProfile != nullptr && !currentProfile->isIIgs) {
    MenuItem speed = submenu("CPU Speed", {});
    for (const int s : {1, 2, 4, 8}) {
      char title[32];
      std::snprintf(title, sizeof title, "%dx  (%.3f MHz)", s, currentProfile->timing.clockHz * s / 1000000.0);
      speed.children.push_back(item(
          actions, "machine.speed." + std::to_string(s), title,
          [this, s] {
            settings.speed = s;
            applySpeed();
            markChanged();
          },
          "", 0, settings.speed == s));
    }
    m.push_back(std::move(speed));
  }
  if (currentProfile != nullptr && static_cast<int>(currentProfile->id) <= 3 &&
      MACHINE_PAL_PROFILES[static_cast<int>(currentProfile->id)] != nullptr) {
    const bool pal = currentProfile->videoStandard == VideoStandard::PAL;
    MenuItem standard = submenu("Video Standard", {});
    standard.children.push_back(item(
        actions, "machine.standard.ntsc", "NTSC  (60Hz, 262 lines)", [this] { setVideoStandard(VideoStandard::NTSC); },
        "", 0, !pal));
    standard.children.push_back(item(
        actions, "machine.standard.pal", "PAL  (50Hz, 312 lines)", [this] { setVideoStandard(VideoStandard::PAL); }, "",
        0, pal));
    m.push_back(std::move(standard));
  }
  if (currentProfile != nullptr && currentProfile->isIIgs) {
    MenuItem memory = submenu("IIgs Memory", {});
    for (const IIgsMemorySize& size : IIGS_MEMORY_SIZES) {
      const int kb = size.kilobytes;
      memory.children.push_back(item(
          actions, "machine.iigsmemory." + std::to_string(kb), size.label,
          [this, kb] {
            if (kb == settings.iigsMemoryKB) return;
            memoryTargetKB = kb;
            memoryQuestion = true;
          },
          "", 0, settings.iigsMemoryKB == kb));
    }
    m.push_back(std::move(memory));
    m.push_back(
        item(actions, "machine.resetbatteryram", "Reset Battery RAM…", [this] { batteryResetQuestion = true; }));
  }
  m.push_back(menuSeparator());

  MenuItem keyboard = submenu("Keyboard", {});
  keyboard.children.push_back(item(
      actions, "machine.commandapple", "Command as Open Apple",
      [this] {
        releaseKeys();
        const bool on = commandIsOpenApple();
        if (currentProfile != nullptr) settings.commandIsOpenAppleByModel[currentProfile->key] = !on;
        markChanged();
      },
      "", 0, commandIsOpenApple()));
  keyboard.children.push_back(item(
      actions, "machine.cursorkeys", "Cursor Keys as Joystick",
      [this] {
        settings.cursorKeys = !settings.cursorKeys;
        markChanged();
      },
      "", 0, settings.cursorKeys));
  keyboard.children.push_back(item(
      actions, "machine.backspacedelete", "Delete Key as DELETE",
      [this] {
        releaseKeys();
        settings.backspaceIsDelete = !settings.backspaceIsDelete;
        markChanged();
      },
      "", 0, settings.backspaceIsDelete));
  if (currentProfile != nullptr && currentProfile->hasAltCharRomSet != 0)
    keyboard.children.push_back(item(
        actions, "machine.ukcharset", "UK Character Set",
        [this] {
          settings.ukCharacterSet = !settings.ukCharacterSet;
          applyMachineDisplay();
          markChanged();
        },
        "", 0, settings.ukCharacterSet));
  m.push_back(std::move(keyboard));
  m.push_back(item(
      actions, "machine.mouse", mouseCaptured ? "Release Mouse (Ctrl+Alt)" : "Capture Mouse",
      [this] { setMouseCaptured(!mouseCaptured); }, "", 0, false, mouseCaptured || (machineHasMouse && powered)));

  MenuItem sound = submenu("Sound", {});
  std::vector<MenuItem>& s = sound.children;
  s.push_back(item(
      actions, "machine.mute", "Mute",
      [this] {
        settings.muted = !settings.muted;
        emulation.setMuted(settings.muted);
        markChanged();
      },
      "", 0, settings.muted));
  MenuItem volume = submenu("Volume", {});
  const long percent = std::lround(settings.volume * 100.0f);
  for (const int n : {25, 50, 75, 100}) {
    volume.children.push_back(item(
        actions, "machine.volume." + std::to_string(n), std::to_string(n) + "%",
        [this, n] {
          settings.volume = static_cast<float>(n) / 100.0f;
          emulation.setVolume(settings.volume);
          markChanged();
        },
        "", 0, percent == n));
  }
  s.push_back(std::move(volume));
  s.push_back(menuSeparator());
  s.push_back(item(
      actions, "machine.mockingboardPhaseLock", "Mockingboard Phase Lock",
      [this] {
        settings.mockingboardPhaseLock = !settings.mockingboardPhaseLock;
        applyMockingboardSound();
        markChanged();
      },
      "", 0, settings.mockingboardPhaseLock));
  s.push_back(item(
      actions, "machine.mockingboardMono", "Mockingboard Mono",
      [this] {
        settings.mockingboardMono = !settings.mockingboardMono;
        applyMockingboardSound();
        markChanged();
      },
      "", 0, settings.mockingboardMono));
  MenuItem chip = submenu("Mockingboard Chip", {});
  for (const bool ym : {false, true}) {
    chip.children.push_back(item(
        actions, ym ? "machine.mockingboardYM" : "machine.mockingboardAY", ym ? "YM2149F" : "AY-3-8910",
        [this, ym] {
          settings.mockingboardYM2149 = ym;
          applyMockingboardSound();
          markChanged();
        },
        "", 0, settings.mockingboardYM2149 == ym));
  }
  s.push_back(std::move(chip));
  s.push_back(item(
      actions, "machine.equalizer", "Equalizer",
      [this] {
        settings.showEqualizer = !settings.showEqualizer;
        markChanged();
      },
      "", 0, settings.showEqualizer));
  m.push_back(std::move(sound));
  return menu;
}

MenuItem App::viewMenu() {
  MenuItem menu = submenu("View", {});
  std::vector<MenuItem>& v = menu.children;
  v.push_back(item(
      actions, "view.statusbar", "Status Bar",
      [this] {
        settings.showStatusBar = !settings.showStatusBar;
        markChanged();
      },
      "/", kCommand, settings.showStatusBar));
  MenuItem appearance = submenu("Appearance", {});
  const char* const names[] = {"System", "Light", "Dark"};
  for (int i = 0; i < 3; ++i) {
    appearance.children.push_back(item(
        actions, "view.appearance." + std::to_string(i), names[i],
        [this, i] {
          settings.appearance = i;
          if (platform.setAppearance) platform.setAppearance(i);
          markChanged();
        },
        "", 0, settings.appearance == i));
  }
  v.push_back(std::move(appearance));
  v.push_back(menuSeparator());
  v.push_back(item(
      actions, "view.fullpage", fullPage ? "Leave Full Page" : "Full Page",
      [this] {
        fullPage = !fullPage;
        focusFullPage = fullPage;
      },
      "Escape", kControl, fullPage));
  const bool fullScreen = platform.isFullScreen && platform.isFullScreen();
  // The platform's own full-screen command, which the native menus of other
  // systems reach without a round trip; here the action makes the call.
  v.push_back(item(
      actions, "toggleFullScreen", fullScreen ? "Exit Full Screen" : "Enter Full Screen",
      [this] {
        if (platform.toggleFullScreen) platform.toggleFullScreen();
      },
      "f", kCommand | kControl));
  return menu;
}

MenuItem App::windowMenu() {
  MenuItem menu = submenu("Window", {});
  std::vector<MenuItem>& w = menu.children;
  // A window the program does not have yet is offered greyed.
  const auto window = [this, &w](const std::string& id, const std::string& title, bool Settings::*flag,
                                 const std::string& key, uint32_t modifiers, bool present) {
    w.push_back(item(
        actions, id, title,
        [this, flag] {
          settings.*flag = !(settings.*flag);
          markChanged();
        },
        key, modifiers, settings.*flag, present));
  };
  const bool disk35 = currentProfile != nullptr && currentProfile->isIIgs;
  window("window.screen", "Screen", &Settings::showScreen, "1", kCommand, true);
  window("window.drives", "5.25\" Drives", &Settings::showDiskDrives, "2", kCommand, true);
  if (disk35)
    window("window.disk35", "3.5\" Drives", &Settings::showDisk35Drives, "", 0,
           hasToolWindow(&Settings::showDisk35Drives));
  if (ask(drivePanels.smartPortPresent))
    window("window.harddrives", "SmartPort Drives", &Settings::showHardDrives, "3", kCommand,
           hasToolWindow(&Settings::showHardDrives));
  window("window.joystick", "Joystick", &Settings::showJoystick, "4", kCommand, hasToolWindow(&Settings::showJoystick));
  if (currentProfile != nullptr && currentProfile->hasSlots != 0)
    window("window.slots", "Expansion Slots", &Settings::showExpansionSlots, "", 0,
           hasToolWindow(&Settings::showExpansionSlots));
  window("window.states", "Save States", &Settings::showSaveStates, "s", kCommand | kShift,
         hasToolWindow(&Settings::showSaveStates));
  window("window.display", "Display Settings", &Settings::showDisplaySettings, "", 0,
         hasToolWindow(&Settings::showDisplaySettings));
  window("window.equalizer", "Equalizer", &Settings::showEqualizer, "", 0, true);
  w.push_back(menuSeparator());
  window("window.docking", "Window Docking", &Settings::windowDocking, "", 0, true);
  return menu;
}

MenuItem App::helpMenu() {
  MenuItem menu = submenu("Help", {});
  menu.children.push_back(item(
      actions, "help.book", "Tessan Help",
      [this] {
        if (platform.showHelp) platform.showHelp();
      },
      "?", kCommand));
  return menu;
}

std::optional<MenuItem> App::debugMenu() {
  const bool powered = emulation.powered.load();
  MenuItem menu = submenu("Debug", {});
  const auto window = [this](const std::string& id, const std::string& title, bool Settings::*flag,
                             const std::string& key, uint32_t modifiers) {
    return item(
        actions, id, title,
        [this, flag] {
          settings.*flag = !(settings.*flag);
          markChanged();
        },
        key, modifiers, settings.*flag, hasToolWindow(flag));
  };
  std::vector<MenuItem>& d = menu.children;
  d.push_back(window("debug.cpu", "CPU Debugger", &Settings::showCpuDebugger, "d", kCommand | kShift));
  d.push_back(window("debug.memory", "Memory Viewer", &Settings::showMemoryViewer, "m", kCommand | kShift));
  d.push_back(window("debug.console", "Console", &Settings::showConsole, "k", kCommand | kShift));
  d.push_back(window("debug.switches", "Soft Switches", &Settings::showSoftSwitches, "", 0));
  d.push_back(window("debug.profiler", "Profiler", &Settings::showProfiler, "p", kCommand | kShift));
  const bool recording = ask(profilerControls.recording);
  d.push_back(item(
      actions, "debug.profile", recording ? "Stop Profiling" : "Start Profiling",
      [this] {
        if (!profilerControls.toggleRecording) return;
        if (!ask(profilerControls.recording)) settings.showProfiler = true;
        profilerControls.toggleRecording();
        markChanged();
      },
      "r", kCommand | kShift | kOption, false, powered && profilerControls.toggleRecording));
  if (ask(inspectorFacts.mockingboard))
    d.push_back(window("debug.mockingboard", "Mockingboard", &Settings::showMockingboard, "", 0));
  if (currentProfile != nullptr && !currentProfile->isIIgs)
    d.insert(d.begin() + 2, window("debug.basic", "Applesoft BASIC", &Settings::showBasic, "b", kCommand | kShift));
  if (ask(inspectorFacts.ensoniq)) d.push_back(window("debug.ensoniq", "Ensoniq", &Settings::showEnsoniq, "", 0));
  if (inspectorFacts.mouseKind && inspectorFacts.mouseKind() != 0)
    d.push_back(window("debug.mouse", "Mouse", &Settings::showMouse, "", 0));

  d.push_back(menuSeparator());
  struct RunControl {
    const char* id;
    std::string title;
    const char* key;
    uint32_t modifiers;
    bool hidden;
    std::function<void()> DebugControls::*operation;
  };
  const RunControl runControls[] = {
      {"debug.continue", ask(debugControls.paused) ? "Continue" : "Pause", "F5", 0, false,
       &DebugControls::continueOrPause},
      {"debug.continue.xcode", "debug.continue.xcode", "y", kCommand | kControl, true, &DebugControls::continueOrPause},
      {"debug.stepover", "Step Over", "F10", 0, false, &DebugControls::stepOver},
      {"debug.stepover.xcode", "debug.stepover.xcode", "F6", 0, true, &DebugControls::stepOver},
      {"debug.stepinto", "Step Into", "F11", 0, false, &DebugControls::stepInto},
      {"debug.stepinto.xcode", "debug.stepinto.xcode", "F7", 0, true, &DebugControls::stepInto},
      {"debug.stepout", "Step Out", "F11", kShift, false, &DebugControls::stepOut},
      {"debug.stepout.xcode", "debug.stepout.xcode", "F8", 0, true, &DebugControls::stepOut},
  };
  for (const RunControl& control : runControls) {
    const auto operation = control.operation;
    MenuItem entry = item(
        actions, control.id, control.title, [this, operation] { call(debugControls.*operation); }, control.key,
        control.modifiers, false, powered && static_cast<bool>(debugControls.*operation));
    entry.hidden = control.hidden;
    d.push_back(std::move(entry));
  }
  d.push_back(menuSeparator());
  d.push_back(item(
      actions, "debug.back", "Back", [this] { call(debugControls.back); }, "[", kCommand, false,
      settings.showCpuDebugger && ask(debugControls.canGoBack) && debugControls.back));
  d.push_back(item(
      actions, "debug.forward", "Forward", [this] { call(debugControls.forward); }, "]", kCommand, false,
      settings.showCpuDebugger && ask(debugControls.canGoForward) && debugControls.forward));
  return menu;
}

MenuItem App::developMenu() {
  MenuItem menu = submenu("Develop", {});
  std::vector<MenuItem>& d = menu.children;
  const bool open = ask(developControls.projectOpen);
  const bool ready = open && !ask(developControls.buildInFlight);
  d.push_back(item(
      actions, "develop.open", "Open Project…", [this] { call(developControls.chooseProject); }, "o",
      kCommand | kOption, false, static_cast<bool>(developControls.chooseProject)));
  d.push_back(menuSeparator());
  d.push_back(item(
      actions, "develop.build", "Build and Run",
      [this] {
        settings.showBuild = true;
        call(developControls.buildAndRun);
      },
      "b", kCommand, false, ready));
  d.push_back(item(
      actions, "develop.run", "Run Again", [this] { call(developControls.runAgain); }, "b", kCommand | kOption, false,
      ready));
  d.push_back(item(
      actions, "develop.watch", "Watch for Changes",
      [this] {
        const bool watch = !ask(developControls.watch);
        if (developControls.setWatch) developControls.setWatch(watch);
        settings.devWatch = watch;
        markChanged();
      },
      "", 0, ask(developControls.watch), open));
  d.push_back(menuSeparator());
  d.push_back(item(
      actions, "develop.window", "Build Window",
      [this] {
        settings.showBuild = !settings.showBuild;
        markChanged();
      },
      "", 0, settings.showBuild, hasToolWindow(&Settings::showBuild)));
  d.push_back(item(
      actions, "develop.close", "Close Project",
      [this] {
        call(developControls.closeProject);
        settings.devProject.clear();
        markChanged();
      },
      "", 0, false, open));
  return menu;
}

void App::takeShortcuts() {
  shortcutKeys.clear();
  // A modal question holds the keyboard as a sheet would.
  if (ImGui::GetTopMostPopupModal() != nullptr) return;
  const HeldModifiers held = heldModifiers(ImGui::GetIO().ConfigMacOSXBehaviors);
  const bool commandToWindow = commandKeysToWindow();
  for (int k = ImGuiKey_NamedKey_BEGIN; k < ImGuiKey_NamedKey_END; ++k) {
    const ImGuiKey key = static_cast<ImGuiKey>(k);
    if (!ImGui::IsKeyPressed(key, false)) continue;
    // Quitting is the platform's, outside the model: Super-Q always, Control-Q
    // while the screen does not have the keyboard.
    if (key == ImGuiKey_Q && shortcutMatches("q", kCommand, key, held, keyboardToMachine)) {
      shortcutKeys.insert(k);
      quit();
      continue;
    }
    // Reset is a key of the machine's keyboard: while the screen has the
    // keyboard, Control-Reset takes the Apple keys and Shift held with it,
    // which the firmware reads at reset.
    HeldModifiers asked = held;
    if (key == ImGuiKey_F12 && keyboardToMachine && held.control) asked = HeldModifiers{false, true, false, false};
    if (const MenuItem* entry = shortcutTarget(menus, key, asked, keyboardToMachine, commandToWindow)) {
      shortcutKeys.insert(k);
      chosenActions.push_back(entry->id);
    }
  }
}

}  // namespace k7m::native
