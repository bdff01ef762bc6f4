/*
 * Builds the menu tree from the present settings, drives, machine and workbench, and turns key
 * presses into menu choices. buildMenus clears the action table, lets the submenu builders fill it
 * again through item, replaces the tree and then copies a few facts to the toolbar. Ticks, titles
 * and enabled flags are worked out while building, so a change shows after the next build, whereas
 * the handlers mostly read the settings again when they run. takeShortcuts searches the finished
 * tree for a key and queues the id of the entry it finds, without running the handler itself.
 */
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/controller/app.h"
#include "app/ui/window_frame.h"
#include "core/machine/emulator.h"

namespace k7m::native {

namespace {

// Starts ImGui's countdown to saving its settings instead of writing at once, so several quick
// changes end in one write.
void markChanged() { ImGui::MarkIniSettingsDirty(); }

}  // namespace

// Gives a pointer into settings to the open flag of the closable tool window that has the focus,
// so writing false through it closes that window. The result is null without an ImGui context,
// without a focused window, or when the focus is somewhere else, such as in a window that may not
// be closed.
bool* App::focusedToolWindow() {
  if (ImGui::GetCurrentContext() == nullptr) return nullptr;
  const ImGuiWindow* focused = ImGui::GetCurrentContext()->NavWindow;
  if (focused == nullptr || focused->RootWindow == nullptr) return nullptr;
  // The focus may lie in a child region, whose own name matches no tool window; the root window
  // carries the name that can be compared.
  const char* name = focused->RootWindow->Name;
  // The names are compared as whole text, so a tool window's name must be exactly the one its
  // ImGui window is begun with.
  for (const ToolWindow& window : toolWindows)
    if (window.closable && window.name == name) return &(settings.*window.open);
  return nullptr;
}

// Makes the entry that opens, raises or closes one tool window. The handler keeps the member
// pointer and a copy of the name, so it does not depend on the ToolWindow reference after this
// returns.
MenuItem App::windowEntry(const ToolWindow& window) {
  bool Settings::*flag = window.open;
  return item(
      actions, window.action, window.title,
      [this, flag, name = window.name] {
        // An open window out of sight is brought to the front; one the user
        // can see is closed.
        if (settings.*flag && ui::WindowHidden(name.c_str())) {
          // Returning before the toggle matters: falling through would close the window the user
          // has just asked to see.
          showWindow(flag);
          return;
        }
        settings.*flag = !(settings.*flag);
        markChanged();
      },
      window.key, window.modifiers, settings.*flag);
}

void App::buildMenus() {
  // Entries of the last build go first, so that ones no longer offered, such as a recent disk
  // dropped from the list, do not stay behind as actions.
  actions.clear();
  const bool powered = emulation.powered.load();

  MenuItem application = submenu("Tessan", {});
  application.children.push_back(item(
      actions, "app.settings", "Settings…", [this] { showWindow(&Settings::showDisplaySettings); }, ",", COMMAND,
      false, hasToolWindow(&Settings::showDisplaySettings)));

  // File.
  MenuItem file = submenu("File", {});
  std::vector<MenuItem>& f = file.children;
  // Drives are numbered from 0 in the calls and from 1 in the titles. The ids differ: disk.insert
  // and disk.eject count from 1, while disk.recent, d35 and hd ids carry the number from 0.
  f.push_back(item(
      actions, "disk.insert.1", "Insert in Drive 1…", [this] { media.diskDrives->chooseDisk(0); }, "o", COMMAND));
  f.push_back(item(
      actions, "disk.insert.2", "Insert in Drive 2…", [this] { media.diskDrives->chooseDisk(1); }, "o",
      COMMAND | SHIFT));
  MenuItem recent = submenu("Open Recent", {});
  for (int drive = 0; drive < 2; ++drive) {
    const std::vector<std::string> names = media.diskDrives->recentNames(drive);
    // A drive without recent disks gets no heading, and the separator below is added only when
    // something stands above it. With names for drive 2 alone, the submenu therefore starts with
    // its heading.
    if (names.empty()) continue;
    if (!recent.children.empty()) recent.children.push_back(menuSeparator());
    const std::string number = std::to_string(drive);
    // The heading is an ordinary entry with an empty handler, disabled so that it reads as a
    // label.
    recent.children.push_back(item(
        actions, "disk.recent.heading." + number, "Drive " + std::to_string(drive + 1), [] {}, "", 0, false, false));
    // Id and handler hold the position in the drive's list, not the name: the third disk of drive
    // 2 is disk.recent.1.2. The menus have to be rebuilt after the list changes, or an entry would
    // stand for another disk than its title says.
    for (size_t i = 0; i < names.size(); ++i)
      recent.children.push_back(item(actions, "disk.recent." + number + "." + std::to_string(i), names[i],
                                     [this, drive, i] { media.diskDrives->insertRecent(drive, i); }));
  }
  if (!recent.children.empty()) {
    recent.children.push_back(menuSeparator());
    recent.children.push_back(item(actions, "disk.recent.clear", "Clear Menu", [this] {
      media.diskDrives->clearRecent(0);
      media.diskDrives->clearRecent(1);
    }));
  }
  // With no recent disks for either drive the submenu stays in place, greyed out. This is read
  // before the move on the next line empties the submenu.
  recent.enabled = !recent.children.empty();
  f.push_back(std::move(recent));
  f.push_back(menuSeparator());
  f.push_back(item(
      actions, "disk.eject.1", "Eject Drive 1", [this] { media.diskDrives->requestEject(0); }, "e", COMMAND, false,
      media.diskDrives->hasDisk(0)));
  f.push_back(item(
      actions, "disk.eject.2", "Eject Drive 2", [this] { media.diskDrives->requestEject(1); }, "e", COMMAND | SHIFT,
      false, media.diskDrives->hasDisk(1)));
  const bool disk35 = media.disk35Drives->isIIgs;
  if (disk35) {
    MenuItem insert = submenu("Insert 3.5\" Disk", {});
    MenuItem eject = submenu("Eject 3.5\" Disk", {});
    // Set when at least one drive holds a disk; with both empty the whole eject submenu is greyed,
    // not just its entries.
    bool any = false;
    for (int drive = 0; drive < 2; ++drive) {
      const std::string n = std::to_string(drive + 1), d = std::to_string(drive);
      const bool holds = media.disk35Drives->hasDisk(drive);
      any = any || holds;
      insert.children.push_back(item(actions, "d35.insert." + d, "3.5\" Drive " + n + "…",
                                     [this, drive] { media.disk35Drives->chooseDisk(drive); }));
      eject.children.push_back(item(
          actions, "d35.eject." + d, "3.5\" Drive " + n, [this, drive] { media.disk35Drives->requestEject(drive); }, "",
          0, false, holds));
    }
    eject.enabled = any;
    f.push_back(menuSeparator());
    f.push_back(std::move(insert));
    f.push_back(std::move(eject));
  }
  // Kept in a local, as disk35 is, so that the toolbar state filled in below agrees with what the
  // File menu shows.
  const bool smartPort = media.hardDrives->smartPortPresent;
  if (smartPort) {
    MenuItem insert = submenu("Insert Hard Disk Image", {});
    MenuItem eject = submenu("Eject Hard Disk Image", {});
    bool any = false;
    for (int device = 0; device < 2; ++device) {
      const std::string n = std::to_string(device + 1), d = std::to_string(device);
      const bool holds = media.hardDrives->hasImage(device);
      any = any || holds;
      insert.children.push_back(item(actions, "hd.insert." + d, "Device " + n + "…",
                                     [this, device] { media.hardDrives->chooseDisk(device); }));
      eject.children.push_back(item(
          actions, "hd.eject." + d, "Device " + n, [this, device] { media.hardDrives->requestEject(device); }, "", 0,
          false, holds));
    }
    eject.enabled = any;
    f.push_back(menuSeparator());
    f.push_back(std::move(insert));
    f.push_back(std::move(eject));
  }
  f.push_back(menuSeparator());
  f.push_back(item(
      actions, "file.screenshot", "Save Screenshot…", [this] { saveScreenshot(); }, "s", COMMAND | OPTION));
  f.push_back(menuSeparator());
  f.push_back(item(
      actions, "window.close", "Close Window",
      [this] {
        // The focus is looked up again when the action runs, since it may have moved since the
        // build that decided whether the entry was enabled.
        if (bool* open = focusedToolWindow()) {
          *open = false;
          markChanged();
        }
      },
      "w", COMMAND, false, focusedToolWindow() != nullptr));

  // Edit.
  MenuItem edit = submenu("Edit", {});
  edit.children.push_back(item(
      actions, "edit.copyscreen", "Copy Screen Text", [this] { copyScreenText(); }, "c", COMMAND | SHIFT, false,
      powered));
  edit.children.push_back(item(
      actions, "edit.paste", "Paste to Machine", [this] { paste(); }, "v", COMMAND));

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
  // The tree is gathered aside and put in place whole. Pointers to entries of the former tree end
  // here.
  menus = std::move(built);

  toolbarState.powered = powered;
  toolbarState.machineTitle = currentProfile != nullptr ? currentProfile->displayName : "";
  toolbarState.smartPortPresent = smartPort;
  toolbarState.disk35Present = disk35;
  toolbarState.slotsEditable = currentProfile != nullptr && currentProfile->hasSlots != 0;
  toolbarState.machineItems.clear();
  // The toolbar's model list is copied from the finished Machine menu, so both show the same
  // titles, ticks and enabled flags. Entries are recognised by the start of their id:
  // machine.select.* is taken, machine.speed.2 is not. Changing the menu's title or that prefix
  // would leave the toolbar list empty.
  for (const MenuItem& menu : menus) {
    if (menu.title != "Machine") continue;
    for (const MenuItem& entry : menu.children)
      if (entry.id.rfind("machine.select.", 0) == 0) toolbarState.machineItems.push_back(entry);
  }
}

// Reads currentProfile without testing it, so the caller must have made sure there is one, as
// machineMenu does.
MenuItem App::keyCombinationsMenu(bool powered) {
  // The keys as the machine's keyboard has them: Control, and the Apple keys
  // at the places of the left and right Alt keys (Open Apple and Closed
  // Apple, which the IIgs calls Option).
  const CoreKeyEvent control{17, 1, false, true, false, false};
  // The two Apple keys share the code 18 and are told apart by the second field, 1 for the left
  // and 2 for the right.
  const CoreKeyEvent openApple{18, 1, false, true, true, false};
  const CoreKeyEvent closedApple{18, 2, false, true, true, false};
  const CoreKeyEvent escape{27, 0, false, true, true, false};
  const bool iigs = currentProfile->isIIgs;
  MenuItem keys = submenu("Key Combinations", {});
  std::vector<MenuItem>& k = keys.children;
  // Adds one entry that holds a set of keys down together. Reset is not among the key events but
  // is asked for by the last argument; the desk accessories chord passes false and lists Escape as
  // a key instead. The handler copies the keys, while k is used during the build alone.
  const auto chord = [this, powered, &k](const std::string& id, const std::string& title,
                                         std::vector<CoreKeyEvent> held, bool reset) {
    k.push_back(item(actions, id, title, [this, held, reset] { holdChord(held, reset); }, "", 0, false, powered));
  };
  chord("machine.keys.openapplereset", "Control-Open Apple-Reset", {control, openApple}, true);
  chord("machine.keys.closedapplereset", iigs ? "Control-Option-Reset" : "Control-Closed Apple-Reset",
        {control, closedApple}, true);
  if (iigs) {
    chord("machine.keys.selftest", "Control-Open Apple-Option-Reset", {control, openApple, closedApple}, true);
    k.push_back(menuSeparator());
    chord("machine.keys.deskaccessories", "Control-Open Apple-Escape", {control, openApple, escape}, false);
  }
  return keys;
}

// The parts that depend on the model test currentProfile for null first, so the menu can be built
// before there is one.
MenuItem App::machineMenu() {
  const bool powered = emulation.powered.load();
  MenuItem menu = submenu("Machine", {});
  std::vector<MenuItem>& m = menu.children;
  m.push_back(item(
      actions, "machine.power", "Power",
      [this] {
        // Keys still down are let go before the power changes, so that none stays held in the
        // machine across it. The power state is then read afresh, not taken from the tick.
        releaseKeys();
        emulation.setPowered(!emulation.powered.load());
      },
      "", 0, powered));
  m.push_back(item(actions, "machine.ctrlreset", "Control-Reset", [this] { controlReset(); }, "F12", CONTROL, false,
                   powered));
  m.push_back(item(
      actions, "machine.reboot", "Reboot",
      [this] {
        emulation.withMachine([](host::MachineHost& host) {
          host.reset();
          return 0;
        });
      },
      "r", COMMAND | CONTROL, false, powered));
  // The II Plus has no Apple keys on its keyboard, so the chords would mean nothing there. The
  // null test is also what keyCombinationsMenu relies on.
  if (currentProfile != nullptr && currentProfile->id != MachineId::AppleIIPlus)
    m.push_back(keyCombinationsMenu(powered));
  m.push_back(menuSeparator());

  // A copy is sorted, because MACHINE_PROFILES itself is indexed by machine id elsewhere and must
  // keep its order.
  std::vector<const MachineProfile*> models(std::begin(MACHINE_PROFILES), std::end(MACHINE_PROFILES));
  // Stable, so that models of the same year keep their order in the table.
  std::stable_sort(models.begin(), models.end(),
                   [](const MachineProfile* a, const MachineProfile* b) { return a->year < b->year; });
  for (const MachineProfile* profile : models) {
    const bool runnable = Emulator::isMachineRunnable(profile->id);
    // Compared by id and not by address: while PAL is in force, currentProfile can point into the
    // PAL table instead of the one walked here.
    const bool current = currentProfile != nullptr && currentProfile->id == profile->id;
    const MachineId id = profile->id;
    m.push_back(item(
        actions, std::string("machine.select.") + profile->key,
        std::string(profile->displayName) + (runnable ? "" : " (ROM missing)"),
        [this, id, current] {
          // The running model stays enabled and ticked, but choosing it asks nothing and switches
          // nothing.
          if (current) return;
          askSwitchMachine(id, nullptr);
        },
        "", 0, current, runnable));
  }
  m.push_back(menuSeparator());

  if (currentProfile != nullptr && !currentProfile->isIIgs) {
    MenuItem speed = submenu("CPU Speed", {});
    for (const int s : {1, 2, 4, 8}) {
      char title[32];
      // A clockHz of 1020000 at step 4 reads "4x  (4.080 MHz)". The product is divided by a
      // floating-point million, which keeps the decimals.
      std::snprintf(title, sizeof title, "%dx  (%.3f MHz)", s, currentProfile->timing.clockHz * s / 1000000.0);
      speed.children.push_back(item(
          actions, "machine.speed." + std::to_string(s), title,
          [this, s] {
            // The setting is written before applySpeed, which reads it from there. These four
            // steps pass its rounding unchanged.
            settings.speed = s;
            applySpeed();
            markChanged();
          },
          "", 0, settings.speed == s));
    }
    m.push_back(std::move(speed));
  }
  // The id is checked against 3 before it indexes the PAL table, and the order of the tests guards
  // that lookup. A null entry means a model without a PAL form, which gets no submenu.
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
            // Choosing the size already set raises no question. Otherwise the handler just notes
            // the wanted size and asks; the setting and the machine are untouched until
            // setIIgsMemory runs, which resets a machine that is on.
            if (kb == settings.iigsMemoryKB) return;
            dialogs.memoryTargetKB = kb;
            dialogs.memoryQuestion = true;
          },
          "", 0, settings.iigsMemoryKB == kb));
    }
    m.push_back(std::move(memory));
    m.push_back(item(actions, "machine.resetbatteryram", "Reset Battery RAM…",
                     [this] { dialogs.batteryResetQuestion = true; }));
  }
  m.push_back(menuSeparator());

  MenuItem keyboard = submenu("Keyboard", {});
  keyboard.children.push_back(item(
      actions, "machine.commandapple", "Command as Open Apple",
      [this] {
        // Keys are let go while the old mapping still holds. A Command key pressed as one key and
        // released as another would leave the first one down in the machine.
        releaseKeys();
        const bool on = commandIsOpenApple();
        // The choice is kept per model, so changing it on one leaves the others as they were.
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
        // As with the Command key, a Delete key held across the change would be released as a
        // different key from the one pressed.
        releaseKeys();
        settings.backspaceIsDelete = !settings.backspaceIsDelete;
        markChanged();
      },
      "", 0, settings.backspaceIsDelete));
  // applyMachineDisplay makes the same test, so the setting survives on a model without the second
  // character set but has no effect there.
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
  // Releasing stays possible for as long as the mouse is captured, even if the machine is switched
  // off meanwhile. Capturing needs a machine that has a mouse and is on.
  m.push_back(item(
      actions, "machine.mouse", input.mouseCaptured ? "Release Mouse (Ctrl+Alt)" : "Capture Mouse",
      [this] { setMouseCaptured(!input.mouseCaptured); }, "", 0, false,
      input.mouseCaptured || (input.machineHasMouse && powered)));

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
  // Rounded to whole percent so that float error does not lose the tick: 0.748 counts as 75. A
  // volume between the steps, such as 0.6, gives 60 and ticks no entry.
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
        // applyMockingboardSound reads phase lock, mono and chip from settings and sends them
        // together, so the new value has to be stored first. The same goes for the two choices
        // below.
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
      "/", COMMAND, settings.showStatusBar));
  MenuItem appearance = submenu("Appearance", {});
  // The position is what gets stored and handed to the platform: 0 System, 1 Light, 2 Dark.
  // Reordering the names would change what a saved setting means.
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
      actions, "view.fullpage", screen.fullPage ? "Leave Full Page" : "Full Page",
      [this] {
        screen.fullPage = !screen.fullPage;
        // Takes the new value, so entering full page asks for the focus and leaving it withdraws a
        // request still waiting.
        screen.focusFullPage = screen.fullPage;
      },
      "Escape", CONTROL, screen.fullPage));
  // Either platform function may be unset. Without isFullScreen the title stays "Enter Full
  // Screen"; without toggleFullScreen the action does nothing.
  const bool fullScreen = platform.isFullScreen && platform.isFullScreen();
  // The platform's own full-screen command, which the native menus of other
  // systems reach without a round trip; here the action makes the call.
  v.push_back(item(
      actions, "toggleFullScreen", fullScreen ? "Exit Full Screen" : "Enter Full Screen",
      [this] {
        if (platform.toggleFullScreen) platform.toggleFullScreen();
      },
      "f", COMMAND | CONTROL));
  return menu;
}

MenuItem App::windowMenu() {
  MenuItem menu = submenu("Window", {});
  std::vector<MenuItem>& w = menu.children;
  for (const ToolWindow& window : toolWindows)
    if (window.menu == WindowMenu::Window && window.available()) w.push_back(windowEntry(window));
  w.push_back(menuSeparator());
  w.push_back(item(
      actions, "window.docking", "Window Docking",
      [this] {
        settings.windowDocking = !settings.windowDocking;
        markChanged();
      },
      "", 0, settings.windowDocking));
  return menu;
}

MenuItem App::helpMenu() {
  MenuItem menu = submenu("Help", {});
  menu.children.push_back(item(
      actions, "help.book", "Tessan Help",
      [this] {
        if (!platform.showHelp) return;
        // A value returned here is the reason the help could not be shown; an empty result means
        // there is nothing to tell.
        if (const std::optional<std::string> failure = platform.showHelp()) dropNotice(*failure, true);
      },
      "?", COMMAND));
  return menu;
}

std::optional<MenuItem> App::debugMenu() {
  const bool powered = emulation.powered.load();
  MenuItem menu = submenu("Debug", {});
  std::vector<MenuItem>& d = menu.children;
  const bool recording = workbench && workbench->profiling();
  for (const ToolWindow& window : toolWindows) {
    if (window.menu != WindowMenu::Debug || !window.available()) continue;
    d.push_back(windowEntry(window));
    // The profiling command is placed right under the Profiler window's entry, and is left out
    // along with it when that window is not available.
    if (window.open != &Settings::showProfiler) continue;
    d.push_back(item(
        actions, "debug.profile", recording ? "Stop Profiling" : "Start Profiling",
        [this] {
          if (!workbench) return;
          // Tested before the toggle, so that starting opens the Profiler window and stopping
          // leaves it as the user has it.
          if (!workbench->profiling()) settings.showProfiler = true;
          workbench->toggleProfiling();
          markChanged();
        },
        "r", COMMAND | SHIFT | OPTION, false, powered));
  }

  d.push_back(menuSeparator());
  // A step asked of a machine that is off is refused with the reason, by its
  // key as by the debugger's buttons: those entries stay enabled.
  struct RunControl {
    const char* id;
    std::string title;
    const char* key;
    uint32_t modifiers;
    // A hidden row gives an operation a second key, as F6 does for Step Over beside F10. It needs
    // an id of its own, which also fills its title.
    bool hidden;
    // Marks the rows that stay enabled with the machine off; Pause and Continue do not.
    bool step;
    void (Workbench::*operation)();
  };
  const RunControl runControls[] = {
      {"debug.continue", workbench && workbench->debuggerPaused() ? "Continue" : "Pause", "F5", 0, false, false,
       &Workbench::continueOrPause},
      {"debug.continue.xcode", "debug.continue.xcode", "y", COMMAND | CONTROL, true, false,
       &Workbench::continueOrPause},
      {"debug.stepover", "Step Over", "F10", 0, false, true, &Workbench::stepOver},
      {"debug.stepover.xcode", "debug.stepover.xcode", "F6", 0, true, true, &Workbench::stepOver},
      {"debug.stepinto", "Step Into", "F11", 0, false, true, &Workbench::stepInto},
      {"debug.stepinto.xcode", "debug.stepinto.xcode", "F7", 0, true, true, &Workbench::stepInto},
      {"debug.stepout", "Step Out", "F11", SHIFT, false, true, &Workbench::stepOut},
      {"debug.stepout.xcode", "debug.stepout.xcode", "F8", 0, true, true, &Workbench::stepOut},
  };
  for (const RunControl& control : runControls) {
    // Copied out of the row because the table is local to this function, while the handler is
    // called after it has returned.
    const auto operation = control.operation;
    MenuItem entry = item(
        actions, control.id, control.title,
        [this, operation] {
          if (workbench) (workbench.get()->*operation)();
        },
        control.key, control.modifiers, false, (powered || control.step) && workbench);
    // Set on the finished entry, since item is not given it.
    entry.hidden = control.hidden;
    d.push_back(std::move(entry));
  }
  d.push_back(menuSeparator());
  // Back and Forward move through the debugger's listing, so they are greyed while its window is
  // closed, even with places to return to. The test also guards the workbench calls below, which
  // are not reached when it is null.
  const bool listing = settings.showCpuDebugger && workbench;
  d.push_back(item(
      actions, "debug.back", "Back",
      [this] {
        if (workbench) workbench->goBack();
      },
      "[", COMMAND, false, listing && workbench->canGoBack()));
  d.push_back(item(
      actions, "debug.forward", "Forward",
      [this] {
        if (workbench) workbench->goForward();
      },
      "]", COMMAND, false, listing && workbench->canGoForward()));
  return menu;
}

MenuItem App::developMenu() {
  MenuItem menu = submenu("Develop", {});
  std::vector<MenuItem>& d = menu.children;
  const bool open = workbench && workbench->projectOpen();
  // True implies an open project and so a workbench. Build and Run and Run Again both wait until a
  // running build is over.
  const bool ready = open && !workbench->building();
  d.push_back(item(
      actions, "develop.open", "Open Project…",
      [this] {
        if (workbench) workbench->chooseProject();
      },
      "o", COMMAND | OPTION, false, static_cast<bool>(workbench)));
  d.push_back(menuSeparator());
  d.push_back(item(
      actions, "develop.build", "Build and Run",
      [this] {
        // The Build window is opened before the build starts.
        settings.showBuild = true;
        if (workbench) workbench->buildAndRun();
      },
      "b", COMMAND, false, ready));
  d.push_back(item(
      actions, "develop.run", "Run Again",
      [this] {
        if (workbench) workbench->runAgain();
      },
      "b", COMMAND | OPTION, false, ready));
  const bool watching = workbench && workbench->watching();
  d.push_back(item(
      actions, "develop.watch", "Watch for Changes",
      [this] {
        if (!workbench) return;
        const bool watch = !workbench->watching();
        workbench->setWatching(watch);
        // The choice is stored besides being handed to the workbench, so that it outlasts the open
        // project.
        settings.devWatch = watch;
        markChanged();
      },
      "", 0, watching, open));
  d.push_back(menuSeparator());
  for (const ToolWindow& window : toolWindows)
    if (window.menu == WindowMenu::Develop && window.available()) d.push_back(windowEntry(window));
  d.push_back(item(
      actions, "develop.close", "Close Project",
      [this] {
        if (workbench) workbench->closeProject();
        settings.devProject.clear();
        markChanged();
      },
      "", 0, false, open));
  return menu;
}

namespace {

// The Command keys a text field edits with itself (select all, copy, cut,
// paste, undo, redo); the other key equivalents reach the menus from it.
bool textFieldCommandKey(ImGuiKey key) {
  return key == ImGuiKey_A || key == ImGuiKey_C || key == ImGuiKey_V || key == ImGuiKey_X || key == ImGuiKey_Y ||
         key == ImGuiKey_Z;
}

}  // namespace

// Goes through the frame's key presses in order, queues the menu entries they ask for, and then
// removes those presses from ImGui's record of the frame. The menus must have been built, and the
// notes in input on who has the keyboard must already be right for this frame.
void App::takeShortcuts() {
  input.shortcutKeys.clear();
  // A modal question holds the keyboard as a sheet would, but for Quit.
  const bool question = ImGui::GetTopMostPopupModal() != nullptr;
  const bool commandToWindow = commandKeysToWindow();
  // Each key is taken with the modifiers held as it went down: a frame may
  // also bring the chord's modifiers let go after it.
  for (const FrameInput& e : frameInputs(ImGui::GetIO().ConfigMacOSXBehaviors)) {
    if (e.isCharacter || !e.down) continue;
    const ImGuiKey key = e.key;
    const HeldModifiers& held = e.held;
    // Quitting is the platform's, outside the model: Super-Q always, Control-Q
    // while the screen does not have the keyboard; whatever message is up.
    if (key == ImGuiKey_Q && shortcutMatches("q", COMMAND, key, held, input.keyboardToMachine)) {
      // Stands before the test for a modal question, so a message on screen does not block
      // quitting. The key is noted as taken like the others, so its press is removed below too.
      input.shortcutKeys.insert(key);
      quit();
      continue;
    }
    // The key is not noted as taken, so its events stay for the question's own window.
    if (question) continue;
    // Reset is a key of the machine's keyboard: while the screen has the
    // keyboard, Control-Reset takes the Apple keys and Shift held with it,
    // which the firmware reads at reset.
    HeldModifiers asked = held;
    // Control-Alt-Shift-F12 is thus looked up as plain Control-F12, the key of the Control-Reset
    // entry. Only the copy is reduced; held keeps the true modifiers.
    if (key == ImGuiKey_F12 && input.keyboardToMachine && held.control) asked = HeldModifiers{false, true, false, false};
    // While a text field is being edited, Command-C gives true and Command-B false, so the field
    // keeps its editing keys and the build command still works. With no field active, the answer
    // is commandToWindow for whatever key was pressed.
    const bool toWindow = commandToWindow && (!input.textInputAtFrameStart || textFieldCommandKey(key));
    if (const MenuItem* entry = shortcutTarget(menus, key, asked, input.keyboardToMachine, toWindow)) {
      input.shortcutKeys.insert(key);
      // The id is copied and not the pointer, because entry points into menus and would not
      // survive a rebuild.
      chosenActions.push_back(entry->id);
    }
  }
  // A press a key equivalent took is spent, and so is the character it
  // typed (the desktop types one with Super held where no field has the
  // keyboard): a window that holds this frame's keys over for a field taking
  // the keyboard later (as the console does when the key opens it) must not
  // hand them back, to be taken a second time or typed into the field.
  if (input.shortcutKeys.empty()) return;
  // The trail is ImGui's internal list of the input events of this frame, in the order they came.
  // Those to keep are copied in that same order.
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImVector<ImGuiInputEvent> kept;
  bool typedByTaken = false;
  for (const ImGuiInputEvent& e : g.InputEventsTrail) {
    const bool key = e.Type == ImGuiInputEventType_Key;
    // Modifier events are passed over without touching typedByTaken. Otherwise a Super key let go
    // between a press and its character would let that character through.
    if (key && !ImGui::IsLRModKey(e.Key.Key) && (e.Key.Key & ImGuiMod_Mask_) == 0) {
      // Remembers whether the latest ordinary key event was a taken press. For Super-B the trail
      // may hold B down, the text b and B up: the first two are dropped, and the release clears
      // the mark and is kept, so text from a later key passes.
      typedByTaken = e.Key.Down && input.shortcutKeys.count(e.Key.Key) != 0;
      if (typedByTaken) continue;
    }
    if (e.Type == ImGuiInputEventType_Text && typedByTaken) continue;
    kept.push_back(e);
  }
  g.InputEventsTrail.swap(kept);
}

}  // namespace k7m::native
