/*
 * Creates the hardware windows and ties them to the app through callbacks. Saved settings are
 * copied into the windows when a machine is built before the app has started; after that the
 * windows hold the working values, and their drawing callbacks store each change back. Every tool
 * window gets two callbacks, one that draws it and one that updates it or lets go of its input
 * while it is hidden. The callbacks share ownership of the windows, while the app is held by
 * reference and must outlive them.
 */
#include "app/hardware/hardware_windows.h"

#include <algorithm>

#include <imgui_internal.h>

#include "app/controller/app.h"
#include "app/media/hard_drives.h"
#include "app/states/save_states.h"

namespace k7m::native {

namespace {

// A window `width` wide is moved left as far as it needs to open inside the
// main window.
void placeOnFirstUse(float x, float y, float width = 0.0f) {
  const ImGuiViewport* main = ImGui::GetMainViewport();
  // The outer max comes last, so a window wider than the main one starts at its left edge. In a
  // main window 800 wide, a 500 wide window asked for at 440 opens at 300.
  x = std::max(0.0f, std::min(x, main->Size.x - width));
  // The main viewport's position is added because ImGui takes screen coordinates here. A position
  // remembered from an earlier run wins over this one.
  ImGui::SetNextWindowPos(ImVec2(main->Pos.x + x, main->Pos.y + y), ImGuiCond_FirstUseEver);
}

void copyInSettings(HardwareWindows& w, const App& app) {
  const Settings& s = app.settings;
  // Any stored value other than 1 falls back to device 0, so a damaged setting can't choose an
  // unknown device.
  w.joystick.device = s.gamePort == 1 ? 1 : 0;
  w.joystick.cursorKeys = s.cursorKeys;
  w.joystick.gamepads = s.gamepads;
  // The same range as the dead zone slider, well below the 1.0 at which applyDeadzone has no range
  // left.
  w.joystick.deadzone = std::clamp(s.deadzone, 0.0f, 0.5f);
  w.slots.noSlotClock = app.noSlotClock;
  w.ensoniq.muteMask = s.ensoniqMutes;
  w.ensoniq.showOscillators = s.ensoniqOscillators;
  // Keeps the low six bits, so a stored -1 becomes 63.
  w.mockingboard.muteMask = static_cast<uint32_t>(s.mockingboardMutes) & 0x3F;
}

template <class T>
void storeIfChanged(T& stored, const T& value) {
  // The drawing callbacks come through here each time they run, so the settings are marked for
  // saving only on a real change.
  if (stored == value) return;
  stored = value;
  ImGui::MarkIniSettingsDirty();
}

}  // namespace

std::shared_ptr<HardwareWindows> installHardwareWindows(App& app) {
  auto windows = std::make_shared<HardwareWindows>(app.emulation);
  // A plain reference for the set-up below and the machineBuilt callback. The object stays alive
  // through the shared pointers that the other callbacks hold.
  HardwareWindows& w = *windows;
  w.joystick.padsProvider = app.platform.pads;
  w.slots.beforeApply = [&app] { app.writeBackMedia(); };
  // A card change can add or take away a SmartPort.
  w.slots.afterApply = [&app] { app.hardDrives->syncWithMachine(); };
  // A loaded state brings its own cards: the slots take what they can, and
  // then the drive panels look at the machine again.
  app.saveStates->hooks.afterLoad = [windows, drives = std::move(app.saveStates->hooks.afterLoad)] {
    // drives is the hook that was installed before this one. It was moved into the capture before
    // the assignment replaced it, and it may be empty.
    windows->slots.adoptMachineLayout();
    if (drives) drives();
  };

  app.handlers.addProfileSections(
      "TessanSlots", [windows](const char* name) { return windows->slots.openSection(name); },
      [windows](void* entry, const char* line) { windows->slots.readLine(entry, line); },
      [windows](std::string& out, const char* typeName) { windows->slots.writeAll(out, typeName); });

  app.machineBuilt.push_back([&app, &w] {
    // Later rebuilds skip this, so the values in use are not overwritten from the settings.
    if (!app.started) copyInSettings(w, app);
    // The profile is set and the pending flag cleared before apply() runs on the new machine. The
    // joystick comes last and forgets what it sent to the old machine, so its next update sends
    // everything again.
    w.slots.profile = app.currentProfile;
    w.slots.pendingChanges = false;
    w.slots.shown = false;
    w.slots.apply();
    w.joystick.machineRebuilt();
  });

  app.addToolWindow(ToolWindow{"Joystick", &Settings::showJoystick,
                               [&app, windows](bool* open) {
                                 placeOnFirstUse(380, 120);
                                 Joystick& joystick = windows->joystick;
                                 joystick.draw(open);
                                 // The widgets edit the joystick's own fields, so their values are
                                 // compared with the settings after every draw.
                                 storeIfChanged(app.settings.gamePort, joystick.device);
                                 storeIfChanged(app.settings.cursorKeys, joystick.cursorKeys);
                                 storeIfChanged(app.settings.gamepads, joystick.gamepads);
                                 storeIfChanged(app.settings.deadzone, joystick.deadzone);
                               },
                               [&app, windows] {
                                 // The setting wins here without undoing a click on the window's
                                 // switch, because the drawing callback stores that click as soon
                                 // as it is made.
                                 Joystick& joystick = windows->joystick;
                                 // The Machine menu flips the cursor-keys option in the settings.
                                 if (app.started) joystick.cursorKeys = app.settings.cursorKeys;
                                 // A hidden window holds nothing down.
                                 if (!app.settings.showJoystick) joystick.draw(nullptr);
                                 // Before the start nothing is sent, and the joystick's last sent
                                 // values stay at -1.
                                 if (app.started) joystick.update(app.keyboardToMachine);
                               }});
  app.addToolWindow(ToolWindow{"Expansion Slots", &Settings::showExpansionSlots,
                               [&app, windows](bool* open) {
                                 windows->slots.draw(open);
                                 // This option is kept in the app itself and not in its settings,
                                 // but a change still has to mark the file for saving.
                                 storeIfChanged(app.noSlotClock, windows->slots.noSlotClock);
                               },
                               [&app, windows] {
                                 if (!app.settings.showExpansionSlots) windows->slots.draw(nullptr);
                               }});
  app.addToolWindow(ToolWindow{"Ensoniq", &Settings::showEnsoniq,
                               [&app, windows](bool* open) {
                                 // Passing the width lets the window be moved left to fit. The
                                 // calls without one only keep the left edge inside the main
                                 // window.
                                 placeOnFirstUse(440, 60, EnsoniqWindow::windowWidth());
                                 windows->ensoniq.draw(open);
                                 storeIfChanged(app.settings.ensoniqMutes, windows->ensoniq.muteMask);
                                 storeIfChanged(app.settings.ensoniqOscillators, windows->ensoniq.showOscillators);
                               },
                               [&app, windows] {
                                 if (app.started) windows->ensoniq.update();
                               }});
  app.addToolWindow(ToolWindow{"Mockingboard", &Settings::showMockingboard,
                               [&app, windows](bool* open) {
                                 placeOnFirstUse(420, 80);
                                 windows->mockingboard.draw(open);
                                 // The setting is an int and the window's mask is unsigned, so it
                                 // is cast back here to match storeIfChanged's single type.
                                 storeIfChanged(app.settings.mockingboardMutes,
                                                static_cast<int>(windows->mockingboard.muteMask));
                               },
                               [&app, windows] {
                                 if (app.started) windows->mockingboard.update();
                               }});
  app.addToolWindow(ToolWindow{"Mouse", &Settings::showMouse,
                               [windows](bool* open) {
                                 placeOnFirstUse(460, 90);
                                 windows->mouse.draw(open);
                               },
                               [&app, windows] {
                                 if (app.started) windows->mouse.update();
                               }});
  return windows;
}

}  // namespace k7m::native
