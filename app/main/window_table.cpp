// The program's window table: every window of the workbench with its name,
// open flag, menu entry, key, when the machine offers it and how it is drawn.
#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/controller/equalizer_window.h"
#include "app/media/media_panels.h"
#include "app/states/save_states.h"
#include "app/ui/menu_model.h"
#include "app/main/window_set.h"

namespace k7m::native {

namespace {

// The rows below call this after each draw, so the comparison matters: without it the settings
// would be marked dirty on every frame and ImGui would keep saving the ini file although nothing
// had changed.
template <class T>
void storeIfChanged(T& stored, const T& value) {
  if (stored == value) return;
  stored = value;
  ImGui::MarkIniSettingsDirty();
}

// `open` is a pointer to member, so a row names a flag of Settings without being tied to one
// settings object. A row with no shortcut leaves `key` empty and `modifiers` at 0. Fields not set
// here keep ToolWindow's defaults until the caller fills them in.
ToolWindow row(std::string name, bool Settings::*open, WindowMenu menu, std::string action, std::string title,
               std::string key = "", uint32_t modifiers = 0) {
  ToolWindow window;
  window.name = std::move(name);
  window.open = open;
  window.menu = menu;
  window.action = std::move(action);
  window.title = std::move(title);
  window.key = std::move(key);
  window.modifiers = modifiers;
  return window;
}

}  // namespace

// The callbacks capture `this` and read the windows when they are called, so the table follows a
// model change without being rebuilt. In return, the rows must not be called after this set is
// destroyed.
std::vector<ToolWindow> WindowSet::table() {
  std::vector<ToolWindow> rows;
  // Each row is finished before the next is added.
  rows.reserve(20);
  // The returned reference points into `rows` and would dangle if the vector grew. The 19 rows
  // added below fit in the 20 reserved; raise that number before a row past the twentieth is
  // added, or keep finishing each row first.
  const auto add = [&rows](ToolWindow window, ImVec2 position) -> ToolWindow& {
    window.firstPosition = position;
    return rows.emplace_back(std::move(window));
  };
  const ImVec2 nowhere(-1.0f, -1.0f);

  // The Window menu. The screen is the controller's own, and stays open.
  ToolWindow& screen =
      add(row("Screen", &Settings::showScreen, WindowMenu::Window, "window.screen", "Screen", "1", COMMAND), nowhere);
  screen.closable = false;

  // In an ImGui window name the text after ### alone makes the ID, so the visible label can change
  // while the window keeps its saved place.
  add(row("5.25\" Drives###Disk Drives", &Settings::showDiskDrives, WindowMenu::Window, "window.drives",
          "5.25\" Drives", "2", COMMAND),
      ImVec2(200, 380))
      .draw = [this](bool* open) {
    // Drawn while closed too: its save prompt and messages still show.
    media.diskDrives->draw(open);
    storeIfChanged(settings.diskInspector, media.diskDrives->showInspector);
    // The emulation holds the live switch; the settings get a copy of it after the draw, so a
    // click is stored in the same frame.
    storeIfChanged(settings.driveSounds, emulation.driveSounds.enabled.load());
  };

  ToolWindow& disk35 =
      add(row("3.5\" Drives", &Settings::showDisk35Drives, WindowMenu::Window, "window.disk35", "3.5\" Drives"),
          ImVec2(300, 200));
  disk35.available = [this] { return media.disk35Drives->isIIgs; };
  disk35.draw = [this](bool* open) {
    media.disk35Drives->draw(open);
    storeIfChanged(settings.disk35Inspector, media.disk35Drives->showInspector);
  };

  ToolWindow& smartPort = add(row("SmartPort Drives", &Settings::showHardDrives, WindowMenu::Window,
                                  "window.harddrives", "SmartPort Drives", "3", COMMAND),
                              ImVec2(260, 160));
  smartPort.available = [this] { return media.hardDrives->smartPortPresent; };
  smartPort.draw = [this](bool* open) { media.hardDrives->draw(open); };

  ToolWindow& joystickRow =
      add(row("Joystick", &Settings::showJoystick, WindowMenu::Window, "window.joystick", "Joystick", "4", COMMAND),
          ImVec2(380, 120));
  joystickRow.everyFrame = [this] {
    if (!machine.machineStarted()) return;
    // The Machine menu flips the cursor-keys option in the settings.
    joystick.cursorKeys = settings.cursorKeys;
    // The cursor-keys flag has to be taken over before this point, because the draw below copies
    // the joystick's value back. A flip made in the menu would otherwise be overwritten with the
    // old value.
    joystick.update(machine.screenHasKeyboard());
  };
  // A hidden window holds nothing down.
  joystickRow.draw = [this](bool* open) {
    joystick.draw(open);
    storeIfChanged(settings.gamePort, joystick.device);
    storeIfChanged(settings.cursorKeys, joystick.cursorKeys);
    storeIfChanged(settings.gamepads, joystick.gamepads);
    // copySettingsIn clamps the dead zone to 0.0 to 0.5. A file that says 0.8 gives the joystick
    // 0.5, and unless the user changes it, the first draw stores 0.5 in the settings.
    storeIfChanged(settings.deadzone, joystick.deadzone);
  };

  ToolWindow& slotsRow =
      add(row("Expansion Slots", &Settings::showExpansionSlots, WindowMenu::Window, "window.slots", "Expansion Slots"),
          ImVec2(140, 100));
  slotsRow.available = [this] {
    // The profile can be null before there is a machine, so it is tested before it is read; the
    // window is then not offered.
    return machine.machineProfile() != nullptr && machine.machineProfile()->hasSlots != 0;
  };
  slotsRow.draw = [this](bool* open) {
    slots.draw(open);
    // `noSlotClock` is a reference to the controller's flag, not a field of `settings`, and
    // copySettingsIn reads it back when the first machine is built.
    storeIfChanged(noSlotClock, slots.noSlotClock);
  };

  add(row("Save States", &Settings::showSaveStates, WindowMenu::Window, "window.states", "Save States", "s",
          COMMAND | SHIFT),
      ImVec2(160, 60))
      .draw = [this](bool* open) {
    // Drawn while closed too: its questions and messages still show.
    saveStates.draw(open);
    storeIfChanged(settings.autosave, saveStates.autosave);
    storeIfChanged(settings.resumeOnLaunch, saveStates.resumeOnLaunch);
  };

  ToolWindow& displayRow = add(
      row("Display Settings", &Settings::showDisplaySettings, WindowMenu::Window, "window.display", "Display Settings"),
      ImVec2(320, 40));
  // Kept apart from the draw because the renderer needs the display settings and the debugger's
  // beam position while this window is closed too.
  displayRow.everyFrame = [this] { updateDisplay(); };
  displayRow.draw = [this](bool* open) {
    if (*open) display.drawWindow(open);
  };

  add(row("Equalizer", &Settings::showEqualizer, WindowMenu::Window, "window.equalizer", "Equalizer"), ImVec2(300, 140))
      .draw = [this](bool* open) {
    equalizer.draw(open);
    // The equalizer reports an edit with a flag instead of being compared. Clearing the flag here
    // makes one edit store the settings once.
    if (!equalizer.changed) return;
    equalizer.changed = false;
    settings.equalizer = equalizer.settings;
    ImGui::MarkIniSettingsDirty();
  };

  // The Debug menu.
  ToolWindow& cpuRow = add(row("CPU Debugger", &Settings::showCpuDebugger, WindowMenu::Debug, "debug.cpu",
                               "CPU Debugger", "d", COMMAND | SHIFT),
                           ImVec2(60, 40));
  // This also updates the console, after the debugger, which is why the Console row has no
  // per-frame step of its own.
  cpuRow.everyFrame = [this] { updateDebugger(); };
  cpuRow.draw = [this](bool* open) { cpu.draw(open); };

  ToolWindow& memoryRow = add(row("Memory Viewer", &Settings::showMemoryViewer, WindowMenu::Debug, "debug.memory",
                                  "Memory Viewer", "m", COMMAND | SHIFT),
                              ImVec2(100, 70));
  memoryRow.everyFrame = [this] {
    if (machine.machineProfile() == nullptr) return;
    // A new model is handed over before the update, so the viewer does not read the running
    // machine by the previous model's profile.
    if (memory.profile != machine.machineProfile()) memory.setMachine(*machine.machineProfile());
    memory.update(settings.showMemoryViewer);
  };
  memoryRow.draw = [this](bool* open) { memory.draw(open); };

  ToolWindow& basicRow = add(row("Applesoft BASIC", &Settings::showBasic, WindowMenu::Debug, "debug.basic",
                                 "Applesoft BASIC", "b", COMMAND | SHIFT),
                             ImVec2(120, 50));
  basicRow.available = [this] { return machine.machineProfile() != nullptr && !machine.machineProfile()->isIIgs; };
  basicRow.everyFrame = [this] { basic.update(settings.showBasic); };
  basicRow.draw = [this](bool* open) { basic.draw(open); };

  add(row("Console", &Settings::showConsole, WindowMenu::Debug, "debug.console", "Console", "k", COMMAND | SHIFT),
      ImVec2(180, 120))
      .draw = [this](bool* open) { console.draw(open); };

  // No per-frame step here: followSymbols, run from the CPU Debugger row, tells this window of a
  // model change.
  add(row("Soft Switches", &Settings::showSoftSwitches, WindowMenu::Debug, "debug.switches", "Soft Switches"),
      ImVec2(160, 80))
      .draw = [this](bool* open) { switches.draw(open); };

  add(row("Profiler", &Settings::showProfiler, WindowMenu::Debug, "debug.profiler", "Profiler", "p", COMMAND | SHIFT),
      ImVec2(140, 90))
      .draw = [this](bool* open) {
    // The view the settings remember, and the one the user picks.
    profiler.view = std::clamp(settings.profilerView, 0, 3);
    profiler.draw(open);
    // The view was clamped to 0 to 3 before the draw, so a stored 7 is shown as 3 and written back
    // as 3.
    storeIfChanged(settings.profilerView, profiler.view);
  };

  ToolWindow& mockingboardRow =
      add(row("Mockingboard", &Settings::showMockingboard, WindowMenu::Debug, "debug.mockingboard", "Mockingboard"),
          ImVec2(420, 80));
  mockingboardRow.available = [this] { return mockingboard.hasCard; };
  mockingboardRow.everyFrame = [this] {
    if (machine.machineStarted()) mockingboard.update();
  };
  mockingboardRow.draw = [this](bool* open) {
    mockingboard.draw(open);
    // copySettingsIn keeps the low six bits, so a stored 255 becomes 63.
    storeIfChanged(settings.mockingboardMutes, static_cast<int>(mockingboard.muteMask));
  };

  ToolWindow& ensoniqRow =
      add(row("Ensoniq", &Settings::showEnsoniq, WindowMenu::Debug, "debug.ensoniq", "Ensoniq"), ImVec2(440, 60));
  ensoniqRow.firstWidth = EnsoniqWindow::windowWidth();
  ensoniqRow.available = [this] { return ensoniq.isIIgs; };
  ensoniqRow.everyFrame = [this] {
    if (machine.machineStarted()) ensoniq.update();
  };
  ensoniqRow.draw = [this](bool* open) {
    ensoniq.draw(open);
    storeIfChanged(settings.ensoniqMutes, ensoniq.muteMask);
    storeIfChanged(settings.ensoniqOscillators, ensoniq.showOscillators);
  };

  ToolWindow& mouseRow =
      add(row("Mouse", &Settings::showMouse, WindowMenu::Debug, "debug.mouse", "Mouse"), ImVec2(460, 90));
  mouseRow.available = [this] { return mouse.mouseKind != MouseWindow::None; };
  mouseRow.everyFrame = [this] {
    if (machine.machineStarted()) mouse.update();
  };
  mouseRow.draw = [this](bool* open) { mouse.draw(open); };

  // The Develop menu.
  ToolWindow& build =
      add(row("Build", &Settings::showBuild, WindowMenu::Develop, "develop.window", "Build Window"), nowhere);
  // Has to run with the window closed as well: it opens the remembered project on the first frame,
  // and sets showBuild when the project code asks for the window.
  build.everyFrame = [this] { updateDevelop(); };
  build.draw = [this](bool* open) { develop.draw(open); };

  return rows;
}

}  // namespace k7m::native
