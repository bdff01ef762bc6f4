// ctest-labels: real
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <unistd.h>

#include "app/controller/app.h"
#include "app/main/assembly.h"
#include "app/main/window_set.h"
#include "app/ui/toolbar.h"
#include "core/cards/ay8910.h"
#include "core/iigs/iigs_machine.h"
#include "core/machine/emulator.h"
#include "core/video.h"
#include "app/headless_ui.h"

namespace fs = std::filesystem;
using k7m::native::App;
using k7m::native::HeldModifiers;
using k7m::native::InputRouting;
using k7m::native::MenuItem;
using k7m::native::Platform;
using k7m::native::MouseWindow;
using k7m::native::Settings;
using k7m::native::WindowSet;

namespace {

// Builds the program's menus without a visible window and checks their entries, actions, shortcuts
// and toolbar copies. Most tests set fields of App and its windows by hand to pose as a machine
// state, call build(), and then look at app->menus or run an action from app->actions by its id.
// Menu entries are a picture of the state at the last build(), so a test that changes state must
// build again before it reads titles, checks or enabled flags. Tests that need real hardware
// behaviour set the model directly on the machine host and reach it through withMachine.
class MenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tessan-menus-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A default Platform has no callbacks set; the help test installs the one it needs afterwards.
    app = std::make_unique<App>(dir.string(), Platform{});
    // The pointer belongs to this app and must be fetched again whenever SetUp() makes a new one.
    windows = &k7m::native::assemble(*app);
  }
  void TearDown() override {
    app.reset();
    fs::remove_all(dir);
  }

  // Builds the menus inside a frame, as the program does at a frame's end.
  void build() {
    ui.frame([&] { app->buildMenus(); });
  }
  // Gives null when no entry has the id. The pointer leads into app->menus, so look it up again
  // after a build().
  const MenuItem* find(const std::string& id) const { return k7m::native::findMenuItem(app->menus, id); }
  const MenuItem& menu(const std::string& title) const {
    for (const MenuItem& m : app->menus)
      if (m.title == title) return m;
    // An empty item stands in after the failure is recorded, so the returned reference stays valid
    // and the test can go on.
    static const MenuItem none;
    ADD_FAILURE() << "no menu " << title;
    return none;
  }
  // Calls the action straight from the map and does not look at the entry's enabled flag, so a
  // test can also run the action of a greyed entry.
  void run(const std::string& id) {
    const auto found = app->actions.find(id);
    // A failed ASSERT leaves this helper only; the calling test carries on.
    ASSERT_NE(found, app->actions.end()) << id;
    found->second();
  }

  // Exists before the app is created in SetUp() and outlives it in TearDown(), which resets the
  // app first.
  HeadlessUi ui;
  fs::path dir;
  std::unique_ptr<App> app;
  WindowSet* windows = nullptr;
};

// Walks the tree depth first and skips entries without an id. Repeated ids are kept, because the
// caller compares the count with that of a set.
void collectIds(const std::vector<MenuItem>& entries, std::vector<std::string>& ids) {
  for (const MenuItem& entry : entries) {
    if (!entry.id.empty()) ids.push_back(entry.id);
    collectIds(entry.children, ids);
  }
}

// Lists one level only, with "-" for a separator; submenus have to be passed in separately.
std::vector<std::string> titles(const MenuItem& menu) {
  std::vector<std::string> out;
  for (const MenuItem& entry : menu.children) out.push_back(entry.separator ? "-" : entry.title);
  return out;
}

}  // namespace

TEST_F(MenusTest, EveryEntryHasOneRegisteredActionAndTheBarReadsInOrder) {
  // A IIgs with a SmartPort, a Mockingboard and a mouse card, as the panels
  // and the inspectors find them.
  app->currentProfile = &k7m::APPLE_IIGS_PROFILE;
  // No machine runs in this test, so what the panels and inspectors would have found is written
  // into them directly.
  app->media.disk35Drives->isIIgs = true;
  app->media.hardDrives->smartPortPresent = true;
  windows->mockingboard.hasCard = true;
  windows->ensoniq.isIIgs = true;
  windows->mouse.mouseKind = MouseWindow::Card;
  build();

  std::vector<std::string> bar;
  for (const MenuItem& m : app->menus) bar.push_back(m.title);
  EXPECT_EQ(bar, (std::vector<std::string>{"Tessan", "File", "Edit", "Machine", "View", "Debug", "Develop", "Window",
                                           "Help"}));
  std::vector<std::string> ids;
  collectIds(app->menus, ids);
  const std::set<std::string> unique(ids.begin(), ids.end());
  // A set drops repeats, so two entries sharing an id would make it smaller than the list.
  EXPECT_EQ(unique.size(), ids.size()) << "an id is used by two entries";
  std::set<std::string> registered;
  for (const auto& [id, action] : app->actions) registered.insert(id);
  // Equal sets rule out both an entry without an action and an action that no entry offers.
  EXPECT_EQ(unique, registered);

  // A selection rather than the full list: for the IIgs memory sizes, for example, just 256 and
  // 8192 are named.
  const char* expected[] = {
      "app.settings",
      "disk.insert.1",
      "disk.insert.2",
      "disk.eject.1",
      "disk.eject.2",
      "d35.insert.0",
      "d35.insert.1",
      "d35.eject.0",
      "d35.eject.1",
      "hd.insert.0",
      "hd.insert.1",
      "hd.eject.0",
      "hd.eject.1",
      "file.screenshot",
      "window.close",
      "edit.copyscreen",
      "edit.paste",
      "machine.power",
      "machine.ctrlreset",
      "machine.reboot",
      "machine.select.apple2plus",
      "machine.select.apple2e",
      "machine.select.apple2c",
      "machine.select.apple2gs",
      "machine.iigsmemory.256",
      "machine.iigsmemory.8192",
      "machine.resetbatteryram",
      "machine.commandapple",
      "machine.cursorkeys",
      "machine.backspacedelete",
      "machine.mouse",
      "machine.mute",
      "machine.volume.25",
      "machine.volume.100",
      "machine.mockingboardPhaseLock",
      "machine.mockingboardMono",
      "machine.mockingboardAY",
      "machine.mockingboardYM",
      "machine.equalizer",
      "view.statusbar",
      "view.appearance.0",
      "view.appearance.2",
      "view.fullpage",
      "toggleFullScreen",
      "debug.cpu",
      "debug.memory",
      "debug.console",
      "debug.switches",
      "debug.profiler",
      "debug.profile",
      "debug.mockingboard",
      "debug.ensoniq",
      "debug.mouse",
      "debug.continue",
      "debug.continue.xcode",
      "debug.stepover",
      "debug.stepover.xcode",
      "debug.stepinto",
      "debug.stepinto.xcode",
      "debug.stepout",
      "debug.stepout.xcode",
      "debug.back",
      "debug.forward",
      "develop.open",
      "develop.build",
      "develop.run",
      "develop.watch",
      "develop.window",
      "develop.close",
      "window.screen",
      "window.drives",
      "window.disk35",
      "window.harddrives",
      "window.joystick",
      "window.slots",
      "window.states",
      "window.display",
      "window.equalizer",
      "window.docking",
      "help.book",
  };
  for (const char* id : expected) EXPECT_EQ(unique.count(id), 1u) << id;

  // The toolbar copies only the model entries of the Machine menu.
  std::vector<std::string> models;
  for (const MenuItem& entry : app->toolbarState.machineItems) models.push_back(entry.id);
  EXPECT_EQ(models, (std::vector<std::string>{"machine.select.apple2plus", "machine.select.apple2e",
                                              "machine.select.apple2c", "machine.select.apple2gs"}));
  // The models are in the order checked above, so index 3 is the IIgs, the current profile.
  EXPECT_TRUE(app->toolbarState.machineItems[3].checked);
  EXPECT_EQ(app->toolbarState.machineTitle, "Apple IIgs");
  EXPECT_TRUE(app->toolbarState.smartPortPresent && app->toolbarState.disk35Present && app->toolbarState.slotsEditable);
}

TEST_F(MenusTest, EntriesFollowTheMachineState) {
  // What one entry should look like after build(). For an entry that should be absent, only id and
  // present count; an empty title means the title is not compared.
  struct Expect {
    std::string id;
    bool present;
    bool enabled = true;
    bool checked = false;
    std::string title = "";
  };
  // One machine state: set changes a fresh app before its menus are built, and expect lists the
  // entries worth checking in it.
  struct Case {
    const char* name;
    std::function<void(App&, WindowSet&)> set;
    std::vector<Expect> expect;
  };
  // The debugger's last snapshot found the machine paused, and its listing
  // has somewhere to go back to.
  const auto pauseDebugger = [](WindowSet& w) {
    // The menus go by the window's snapshot, so a paused machine can be posed without one running.
    w.cpu.snap.paused = true;
    // One address to go back to and none to go forward to, hence Back enabled and Forward greyed
    // in the IIgs case.
    w.cpu.backStack = {0x0300};
  };
  const Case cases[] = {
      {"no machine",
       [](App&, WindowSet&) {},
       {{"machine.power", true, true, false},
        {"machine.ctrlreset", true, false},
        {"machine.reboot", true, false},
        {"edit.copyscreen", true, false},
        {"machine.select.apple2e", true, true, false, "Apple IIe Enhanced"},
        {"machine.speed.1", false},
        {"machine.standard.ntsc", false},
        {"machine.iigsmemory.1024", false},
        {"machine.ukcharset", false},
        {"debug.basic", false},
        {"window.slots", false},
        {"window.disk35", false},
        {"window.harddrives", false},
        {"machine.mouse", true, false, false, "Capture Mouse"},
        {"debug.continue", true, false, false, "Pause"},
        {"debug.profile", true, false, false, "Start Profiling"},
        {"window.close", true, false},
        {"app.settings", true, true},
        {"window.display", true, true},
        {"window.joystick", true, true},
        {"window.screen", true, true, true},
        {"window.equalizer", true, true, false},
        {"develop.open", true, true},
        {"develop.build", true, false},
        {"view.fullpage", true, true, false, "Full Page"},
        {"toggleFullScreen", true, true, false, "Enter Full Screen"}}},
      {"IIe running",
       [](App& a, WindowSet&) {
         a.currentProfile = &k7m::APPLE_IIE_PROFILE;
         a.emulation.powered.store(true);
         // The titles multiply the model's base clock: 2 * 1.023 = 2.046 and 8 * 1.023 = 8.184.
         a.settings.speed = 2;
         // Close to a step is enough: 0.745 is 0.005 away from 0.75 and must check the 75 entry.
         a.settings.volume = 0.745f;
         // Without this flag the Capture Mouse entry is there but greyed, as in the case with no
         // machine.
         a.input.machineHasMouse = true;
       },
       {{"machine.power", true, true, true},
        {"machine.ctrlreset", true, true},
        {"edit.copyscreen", true, true},
        {"machine.select.apple2e", true, true, true},
        {"machine.select.apple2gs", true, true, false},
        {"machine.speed.1", true, true, false, "1x  (1.023 MHz)"},
        {"machine.speed.2", true, true, true, "2x  (2.046 MHz)"},
        {"machine.speed.8", true, true, false, "8x  (8.184 MHz)"},
        {"machine.standard.ntsc", true, true, true},
        {"machine.standard.pal", true, true, false},
        {"machine.iigsmemory.1024", false},
        {"machine.resetbatteryram", false},
        {"machine.ukcharset", true},
        {"machine.volume.75", true, true, true},
        {"machine.volume.50", true, true, false},
        {"machine.mouse", true, true, false, "Capture Mouse"},
        {"debug.basic", true, true},
        {"debug.ensoniq", false},
        {"debug.mouse", false},
        {"window.slots", true, true},
        {"window.disk35", false},
        {"d35.insert.0", false},
        {"hd.insert.0", false},
        {"debug.continue", true, true, false, "Pause"}}},  // the machine runs
      {"PAL IIe, mouse captured, full page",
       [](App& a, WindowSet&) {
         // The PAL model checks the same IIe entry as the NTSC one; the video standard entry and
         // the 1.018 MHz clock tell them apart.
         a.currentProfile = &k7m::APPLE_IIE_PAL_PROFILE;
         a.input.mouseCaptured = true;
         a.screen.fullPage = true;
         // A speed between the offered ones: with 3 set, neither the 2x nor the 4x entry may be
         // checked.
         a.settings.speed = 3;
         // 0.6 lies 0.1 from 0.5 and 0.15 from 0.75, too far from either for a check mark.
         a.settings.volume = 0.6f;
       },
       {{"machine.select.apple2e", true, true, true},
        {"machine.standard.pal", true, true, true},
        {"machine.speed.1", true, true, false, "1x  (1.018 MHz)"},
        {"machine.speed.2", true, true, false},
        {"machine.speed.4", true, true, false},
        {"machine.volume.50", true, true, false},
        {"machine.volume.75", true, true, false},
        {"machine.mouse", true, true, false, "Release Mouse (Ctrl+Alt)"},
        {"view.fullpage", true, true, true, "Leave Full Page"}}},
      {"IIc",
       [](App& a, WindowSet& w) {
         // The power flag stays off here, so the speed, mouse and BASIC entries are shown to
         // depend on the profile and not on a running machine.
         a.currentProfile = &k7m::APPLE_IIC_PROFILE;
         w.mouse.mouseKind = MouseWindow::BuiltIn;
       },
       {{"window.slots", false},
        {"machine.ukcharset", false},
        {"machine.speed.1", true, true, true},  // the default speed
        {"debug.mouse", true, true},
        {"debug.basic", true, true}}},
      {"IIgs paused with its debugger and windows",
       [&](App& a, WindowSet& w) {
         a.currentProfile = &k7m::APPLE_IIGS_PROFILE;
         a.media.disk35Drives->isIIgs = true;
         a.emulation.powered.store(true);
         // 4096 KB is shown as 4M, since 4096 / 1024 = 4.
         a.settings.iigsMemoryKB = 4096;
         w.ensoniq.isIIgs = true;
         pauseDebugger(w);
         // Back also needs the debugger window open; the last case leaves this off and expects
         // Back greyed with the same back stack.
         a.settings.showCpuDebugger = true;
       },
       {{"machine.speed.1", false},
        {"machine.standard.ntsc", false},
        {"machine.iigsmemory.4096", true, true, true, "4M"},
        {"machine.iigsmemory.256", true, true, false, "256K (as shipped)"},
        {"machine.resetbatteryram", true, true, false, "Reset Battery RAM…"},
        {"machine.ukcharset", false},
        {"debug.basic", false},
        {"debug.ensoniq", true, true},
        {"debug.cpu", true, true, true},
        {"debug.continue", true, true, false, "Continue"},
        {"debug.continue.xcode", true, true},
        {"debug.stepout", true, true},
        {"debug.back", true, true},
        {"debug.forward", true, false},
        {"window.disk35", true, true},
        {"window.harddrives", false},
        {"d35.insert.0", true, true, false, "3.5\" Drive 1…"},
        {"d35.eject.1", true, false, false, "3.5\" Drive 2"},
        {"window.slots", true, true}}},
      {"SmartPort card with one image, debugger closed",
       [&](App& a, WindowSet& w) {
         a.currentProfile = &k7m::APPLE_IIE_PROFILE;
         // The snapshot says paused, yet the power flag is off, so Continue must be greyed: the
         // snapshot alone is not enough.
         pauseDebugger(w);
         a.media.hardDrives->smartPortPresent = true;
         // Only the second device has an image, so its eject entry is enabled while that of device
         // 1 is greyed.
         a.media.hardDrives->devices[1].name = "volume.po";
       },
       {{"hd.insert.0", true, true, false, "Device 1…"},
        {"hd.eject.0", true, false, false, "Device 1"},
        {"hd.eject.1", true, true, false, "Device 2"},
        {"window.harddrives", true, true},
        {"debug.continue", true, false},  // the machine is off
        {"debug.back", true, false}}},    // the debugger window is closed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture ran SetUp() once already; running it again gives each case a fresh app and a new
    // windows pointer, so nothing set by one case reaches the next.
    SetUp();
    c.set(*app, *windows);
    build();
    for (const Expect& e : c.expect) {
      const MenuItem* entry = find(e.id);
      // Stops the whole test on a mismatch, because the checks below read through the pointer.
      ASSERT_EQ(entry != nullptr, e.present) << e.id;
      // Reached for entries that are rightly absent; they have no state to compare.
      if (entry == nullptr) continue;
      EXPECT_EQ(entry->enabled, e.enabled) << e.id;
      EXPECT_EQ(entry->checked, e.checked) << e.id;
      if (!e.title.empty()) {
        EXPECT_EQ(entry->title, e.title) << e.id;
      }
    }
    // The flag was raised by hand with no machine started, so it is lowered again before this app
    // is replaced or destroyed.
    app->emulation.powered.store(false);
  }
}

TEST_F(MenusTest, MenusHoldTheirEntriesInOrder) {
  app->currentProfile = &k7m::APPLE_IIE_PROFILE;
  // Without a card the Mockingboard entry would not belong in the expected list.
  windows->mockingboard.hasCard = true;
  build();
  // The twins carry their id as title and follow the entry they double, so the list shows that
  // each sits in its place even though it is hidden.
  EXPECT_EQ(titles(menu("Debug")), (std::vector<std::string>{"CPU Debugger",
                                                             "Memory Viewer",
                                                             "Applesoft BASIC",
                                                             "Console",
                                                             "Soft Switches",
                                                             "Profiler",
                                                             "Start Profiling",
                                                             "Mockingboard",
                                                             "-",
                                                             "Pause",
                                                             "debug.continue.xcode",
                                                             "Step Over",
                                                             "debug.stepover.xcode",
                                                             "Step Into",
                                                             "debug.stepinto.xcode",
                                                             "Step Out",
                                                             "debug.stepout.xcode",
                                                             "-",
                                                             "Back",
                                                             "Forward"}));
  EXPECT_EQ(titles(menu("Machine")),
            (std::vector<std::string>{"Power", "Control-Reset", "Reboot", "Key Combinations", "-", "Apple II Plus",
                                      "Apple IIe Enhanced", "Apple IIc", "Apple IIgs", "-", "CPU Speed",
                                      "Video Standard", "-", "Keyboard", "Capture Mouse", "Sound"}));
  // titles() does not descend, so the submenu is found by its title and listed on its own.
  for (const MenuItem& entry : menu("Machine").children) {
    if (entry.title != "Key Combinations") continue;
    EXPECT_EQ(titles(entry), (std::vector<std::string>{"Control-Open Apple-Reset", "Control-Closed Apple-Reset"}));
  }
  EXPECT_EQ(titles(menu("File")),
            (std::vector<std::string>{"Insert in Drive 1…", "Insert in Drive 2…", "Open Recent", "-", "Eject Drive 1",
                                      "Eject Drive 2", "-", "Save Screenshot…", "-", "Close Window"}));
  EXPECT_EQ(titles(menu("Window")),
            (std::vector<std::string>{"Screen", "5.25\" Drives", "Joystick", "Expansion Slots", "Save States",
                                      "Display Settings", "Equalizer", "-", "Window Docking"}));
  EXPECT_EQ(titles(menu("Develop")),
            (std::vector<std::string>{"Open Project…", "-", "Build and Run", "Run Again", "Watch for Changes", "-",
                                      "Build Window", "Close Project"}));
  const MenuItem* recent = nullptr;
  for (const MenuItem& entry : menu("File").children)
    if (entry.title == "Open Recent") recent = &entry;
  ASSERT_NE(recent, nullptr);
  EXPECT_FALSE(recent->enabled);  // no recent disks: a plain greyed entry
  EXPECT_TRUE(recent->children.empty());
  // A twin gives the same operation a second key, here F6 beside the F10 of the visible entry.
  const MenuItem* twin = find("debug.stepover.xcode");
  ASSERT_NE(twin, nullptr);
  EXPECT_TRUE(twin->hidden);
  EXPECT_EQ(twin->key, "F6");
}

// Help opens the guide through the platform; when it cannot, the user is
// told why instead of nothing happening.
TEST_F(MenusTest, HelpSaysWhenTheGuideCannotBeShown) {
  int asked = 0;
  // Captured by reference, so changing it later alters what the installed callback answers. Empty
  // means that the help was shown.
  std::optional<std::string> failure;
  app->platform.showHelp = [&] {
    ++asked;
    return failure;
  };
  build();
  ui.frame([&] { run("help.book"); });
  EXPECT_EQ(asked, 1);
  // A successful call must leave no notice behind.
  EXPECT_TRUE(app->dialogs.noticeText.empty());
  failure = "No web browser opened the help. It is at /somewhere/index.html";
  ui.frame([&] { run("help.book"); });
  EXPECT_EQ(app->dialogs.noticeText, *failure);
  EXPECT_TRUE(app->dialogs.noticeIsError);
}

// Choices that would rebuild the machine only raise a question with its target noted; plain
// settings change at once. Every action here comes from one build(), since the actions read the
// current state when they run.
TEST_F(MenusTest, ActionsAskBeforeRebuildingAndChangeSettings) {
  app->currentProfile = &k7m::APPLE_IIGS_PROFILE;
  app->settings.iigsMemoryKB = 1024;
  build();
  run("machine.select.apple2gs");  // the running model
  EXPECT_FALSE(app->dialogs.switchQuestion);
  run("machine.iigsmemory.1024");  // the size already set
  EXPECT_FALSE(app->dialogs.memoryQuestion);
  run("machine.select.apple2c");
  EXPECT_TRUE(app->dialogs.switchQuestion);
  EXPECT_EQ(app->dialogs.switchTarget, k7m::MachineId::AppleIIc);
  run("machine.iigsmemory.8192");
  EXPECT_TRUE(app->dialogs.memoryQuestion);
  EXPECT_EQ(app->dialogs.memoryTargetKB, 8192);
  // The question is still open, so the old size must stay until the user agrees.
  EXPECT_EQ(app->settings.iigsMemoryKB, 1024);
  run("machine.resetbatteryram");
  EXPECT_TRUE(app->dialogs.batteryResetQuestion);

  run("machine.volume.25");
  EXPECT_FLOAT_EQ(app->settings.volume, 0.25f);
  run("machine.mockingboardYM");
  EXPECT_TRUE(app->settings.mockingboardYM2149);
  // Asks the machine itself, to show that the choice went beyond the settings.
  const auto chipModel = [this] {
    return app->emulation.withMachine([](k7m::host::MachineHost& host) { return host.mockingboardSound().model; });
  };
  EXPECT_EQ(chipModel(), k7m::AY8910::Model::YM2149F);
  run("machine.mockingboardAY");
  EXPECT_EQ(chipModel(), k7m::AY8910::Model::AY38910);
  run("machine.commandapple");  // the IIgs's default is on
  // The entry flips the current value and stores it under the model's key. From a default of on,
  // the first use stores false; at() would throw if nothing had been stored.
  EXPECT_FALSE(app->settings.commandIsOpenAppleByModel.at("apple2gs"));
  run("view.appearance.2");
  EXPECT_EQ(app->settings.appearance, 2);
  run("view.fullpage");
  EXPECT_TRUE(app->screen.fullPage && app->screen.focusFullPage);
  run("window.docking");
  EXPECT_TRUE(app->settings.windowDocking);
  // With no project open there is nothing to build, which makes this the simplest path through the
  // action.
  run("develop.build");  // without a project window it only shows the build window
  EXPECT_TRUE(app->settings.showBuild);
}

// The run-control entries and their hidden twins drive the real debugger on a
// IIe the test holds still (no emulation thread runs).
TEST_F(MenusTest, HiddenTwinsAndProfilingReachTheSameOperations) {
  if (!k7m::isMachineRunnable(k7m::MachineId::AppleIIe)) GTEST_SKIP() << "missing firmware";
  // Sets the model on the host directly instead of starting the app, so cycles pass only when an
  // action makes them.
  ASSERT_TRUE(app->emulation.withMachine(
      [](k7m::host::MachineHost& host) { return host.setMachine(k7m::MachineId::AppleIIe); }));
  // The menus read the app's profile and power flag rather than the host, so these have to be set
  // to match it.
  app->currentProfile = &k7m::APPLE_IIE_PROFILE;
  app->emulation.powered.store(true);
  const auto paused = [&] { return app->emulation.withMachine([](k7m::host::MachineHost& h) { return h.isPaused(); }); };
  const auto cycles = [&] {
    return app->emulation.withMachine([](k7m::host::MachineHost& h) { return h.cpuState().cycles; });
  };
  build();
  run("debug.continue");  // pauses the running machine
  EXPECT_TRUE(paused());
  // The action itself refreshes the snapshot; no frame has been drawn in between.
  EXPECT_TRUE(windows->cpu.snap.paused);
  run("debug.continue.xcode");  // and its twin lets it run again
  EXPECT_FALSE(paused());
  for (const char* id : {"debug.stepinto", "debug.stepinto.xcode", "debug.stepover", "debug.stepover.xcode"}) {
    // Cleared so that the text found below must come from this step and not from the one before.
    windows->cpu.status.clear();
    const uint64_t before = cycles();
    run(id);
    EXPECT_TRUE(paused()) << id;
    // A strictly larger cycle count shows that the step executed something, while the machine is
    // still paused afterwards.
    EXPECT_GT(cycles(), before) << id;
    EXPECT_EQ(windows->cpu.status, "Stepped") << id;
  }
  for (const char* id : {"debug.stepout", "debug.stepout.xcode"}) {
    // Step Out leaves the machine running, so it must be paused again before the twin is tried.
    app->emulation.withMachine([](k7m::host::MachineHost& h) { h.setPaused(true); });
    run(id);
    EXPECT_FALSE(paused()) << id << " runs on to the return";
  }

  run("debug.profile");  // starting opens the profiler
  // The window's recording flag is read after a refresh, which no frame makes here, so it is
  // called by hand.
  windows->profiler.refresh(true, 1.0);
  EXPECT_TRUE(windows->profiler.recording);
  EXPECT_TRUE(app->settings.showProfiler);
  // Closed on purpose: if stopping opened the profiler as starting does, the check at the end
  // would see it.
  app->settings.showProfiler = false;
  // The title is fixed when the menus are built, so the change from Start to Stop needs a new
  // build().
  build();
  EXPECT_EQ(find("debug.profile")->title, "Stop Profiling");
  run("debug.profile");  // stopping leaves it as it is
  windows->profiler.refresh(true, 2.0);
  EXPECT_FALSE(windows->profiler.recording);
  EXPECT_FALSE(app->settings.showProfiler);
  app->emulation.powered.store(false);
}

TEST_F(MenusTest, DevelopEntriesFollowTheProject) {
  k7m::native::Develop& develop = windows->develop;
  // The first two fields set the project's state; the other four give the expected enabled flag of
  // each entry.
  struct Case {
    bool open, building;
    bool build, run, watch, close;
  };
  // A running build greys Build and Run Again, while Watch and Close follow only whether a project
  // is open.
  const Case cases[] = {
      {false, false, false, false, false, false},
      {true, false, true, true, true, true},
      {true, true, false, false, true, true},
  };
  for (const Case& c : cases) {
    develop.project.reset();
    // An empty project will do, because just its presence matters to these entries.
    if (c.open) develop.project = k7m::native::dev::Project{};
    // A default future has no shared state, which stands for no build at all and clears what an
    // earlier case left.
    develop.buildTask = {};
    if (c.building) {
      // A build whose result has not been collected yet.
      std::promise<k7m::native::BuildResult> result;
      // The value is set before the promise goes out of scope, so the future is ready and not
      // broken. It stays valid until someone calls get(), and that is what counts as building.
      result.set_value({});
      develop.buildTask = result.get_future();
    }
    build();
    EXPECT_TRUE(find("develop.open")->enabled);
    EXPECT_TRUE(find("develop.window")->enabled);
    EXPECT_EQ(find("develop.build")->enabled, c.build);
    EXPECT_EQ(find("develop.run")->enabled, c.run);
    EXPECT_EQ(find("develop.watch")->enabled, c.watch);
    EXPECT_EQ(find("develop.close")->enabled, c.close);
  }
  // Runs on the state of the last case, a project with an uncollected build, in which this entry
  // is enabled.
  run("develop.watch");
  EXPECT_TRUE(develop.watch && app->settings.devWatch);
  // The Build window's own switch is kept in the settings the same way.
  bool kept = false;
  for (const k7m::native::ToolWindow& window : app->toolWindows) {
    if (window.action != "develop.window") continue;
    window.everyFrame();  // the first frame takes the settings' switch
    kept = true;
    // The switch is on at this point, so false and then true are both real changes that must reach
    // the settings.
    for (const bool on : {false, true}) {
      develop.watch = on;
      window.everyFrame();
      EXPECT_EQ(app->settings.devWatch, on);
    }
  }
  // Guards against a loop that matched no window and so checked nothing.
  EXPECT_TRUE(kept);
  // A path is needed first, otherwise finding it empty after closing would prove nothing.
  app->settings.devProject = "/somewhere/game.tessan";
  run("develop.close");
  EXPECT_FALSE(develop.project);
  EXPECT_TRUE(app->settings.devProject.empty());
}

TEST_F(MenusTest, CloseWindowClosesTheFocusedToolWindowOnly) {
  app->settings.showDisplaySettings = true;
  app->settings.showEqualizer = true;
  // Bare ImGui windows stand in for the real ones, as only name and focus matter here. The menus
  // are built last, once the windows of the frame are known.
  const auto draw = [&] {
    bool open = true;
    ImGui::Begin("Display Settings", &open);
    ImGui::End();
    // ImGui takes the part from ### on as the window's identity, but its name keeps the whole
    // text, so it must not be taken for the Equalizer.
    ImGui::Begin("Equalizer###Other", &open);  // not a name of the table
    ImGui::End();
    ImGui::Begin("Screen");
    ImGui::End();
    app->buildMenus();
  };
  // The windows must exist before focus can be given to them by name; the second frame then builds
  // the menus with that focus.
  ui.frame(draw);
  ImGui::SetWindowFocus("Display Settings");
  ui.frame(draw);
  // The answer is the address of the settings flag that shows the window, so closing comes down to
  // clearing that flag.
  EXPECT_EQ(app->focusedToolWindow(), &app->settings.showDisplaySettings);
  EXPECT_TRUE(find("window.close")->enabled);
  run("window.close");
  EXPECT_FALSE(app->settings.showDisplaySettings);

  ImGui::SetWindowFocus("Equalizer###Other");
  ui.frame(draw);
  // Null means that no tool window from the table has the focus.
  EXPECT_EQ(app->focusedToolWindow(), nullptr);
  EXPECT_FALSE(find("window.close")->enabled);
  run("window.close");  // nothing to close
  // The flag was set at the start, so this would show a loose match on the first part of the name.
  EXPECT_TRUE(app->settings.showEqualizer);

  // The screen is the program's own window and stays.
  ImGui::SetWindowFocus("Screen");
  ui.frame(draw);
  EXPECT_EQ(app->focusedToolWindow(), nullptr);
  EXPECT_FALSE(find("window.close")->enabled);
  run("window.close");
  EXPECT_TRUE(app->settings.showScreen);
}

// Both items use the id "x", and the map holds one action for an id. The items themselves stay
// separate, and the second shows how the trailing arguments land in key, modifiers, checked and
// enabled.
TEST(MenuItemBuilder, ALaterRegistrationReplacesTheEarlier) {
  k7m::native::ActionMap actions;
  int which = 0;
  const MenuItem first = k7m::native::item(actions, "x", "First", [&] { which = 1; });
  const MenuItem second = k7m::native::item(
      actions, "x", "Second", [&] { which = 2; }, "o", 3, true, false);
  ASSERT_EQ(actions.size(), 1u);
  // Runs the surviving action; 2 shows it is the later one.
  actions["x"]();
  EXPECT_EQ(which, 2);
  EXPECT_EQ(second.key, "o");
  EXPECT_EQ(second.modifiers, 3u);
  EXPECT_TRUE(second.checked);
  EXPECT_FALSE(second.enabled);
  EXPECT_FALSE(second.separator || second.hidden);
}

TEST(MenuShortcuts, LabelsReadAsOnLinux) {
  // The modifiers are bits: 1 Command, 2 Shift, 4 Option, 8 Control. Command and Control both read
  // as Ctrl on their own, so when both are set (9 = 1 + 8) Command becomes Super. For example 7 =
  // 1 + 2 + 4 gives Ctrl+Alt+Shift. An empty key gives an empty label whatever the modifiers.
  const std::pair<std::pair<const char*, uint32_t>, const char*> cases[] = {
      {{"o", 1}, "Ctrl+O"},           {{"o", 3}, "Ctrl+Shift+O"}, {{"s", 5}, "Ctrl+Alt+S"},
      {{"r", 7}, "Ctrl+Alt+Shift+R"}, {{"r", 9}, "Super+Ctrl+R"}, {{"F12", 8}, "Ctrl+F12"},
      {{"F11", 2}, "Shift+F11"},      {{"F5", 0}, "F5"},          {{"Escape", 8}, "Ctrl+Esc"},
      {{"?", 1}, "Ctrl+?"},           {{",", 1}, "Ctrl+,"},       {{"", 1}, ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(k7m::native::shortcutLabel(in.first, in.second), out) << in.first;

  // While the screen holds the keyboard, Control is the machine's: Command
  // reads Super; Control itself, and Command-Control, read as before.
  k7m::native::labelCommandAsSuper(true);
  // Only the Command bit changes its name: 3 = 1 + 2 turns from Ctrl+Shift into Super+Shift, while
  // F12 with 8 is still Ctrl.
  const std::pair<std::pair<const char*, uint32_t>, const char*> screenCases[] = {
      {{"b", 1}, "Super+B"}, {{"o", 3}, "Super+Shift+O"}, {{"b", 5}, "Super+Alt+B"},
      {{"r", 9}, "Super+Ctrl+R"}, {{"F12", 8}, "Ctrl+F12"}, {{"F5", 0}, "F5"},
  };
  for (const auto& [in, out] : screenCases)
    EXPECT_EQ(k7m::native::shortcutLabel(in.first, in.second), out) << in.first;
  // The switch is shared by the whole process, so it is put back before other tests ask for
  // labels.
  k7m::native::labelCommandAsSuper(false);
  EXPECT_EQ(k7m::native::shortcutLabel("b", 1), "Ctrl+B");
}

TEST(MenuShortcuts, CommandIsSuperOrControlAwayFromTheScreen) {
  HeldModifiers none, ctrl, super, shift, ctrlShift, superCtrl, alt;
  ctrl.control = true;
  super.command = true;
  shift.shift = true;
  ctrlShift.control = ctrlShift.shift = true;
  superCtrl.command = superCtrl.control = true;
  alt.option = true;
  // screen says whether the emulated screen holds the keyboard, which decides if Control may stand
  // for Command; matches is the expected answer.
  struct Case {
    const char* key;
    uint32_t modifiers;
    ImGuiKey pressed;
    HeldModifiers held;
    bool screen;
    bool matches;
  };
  // Modifiers must fit exactly: with Control and Shift held, "o" needs 3 and not 1. The question
  // mark is the exception, because Shift is part of typing it on the slash key, while "/" with
  // Shift held does not match. "F36" checks that a longer number is not read as some other
  // function key.
  const Case cases[] = {
      {"o", 1, ImGuiKey_O, ctrl, false, true},
      {"o", 1, ImGuiKey_O, ctrl, true, false},  // Control is the machine's
      {"o", 1, ImGuiKey_O, super, true, true},
      {"o", 1, ImGuiKey_O, ctrlShift, false, false},
      {"o", 3, ImGuiKey_O, ctrlShift, false, true},
      {"o", 3, ImGuiKey_O, ctrl, false, false},
      {"o", 1, ImGuiKey_P, ctrl, false, false},
      {"o", 1, ImGuiKey_O, none, false, false},
      {"o", 1, ImGuiKey_O, superCtrl, false, false},
      {"r", 9, ImGuiKey_R, superCtrl, true, true},
      {"r", 9, ImGuiKey_R, superCtrl, false, true},
      {"r", 9, ImGuiKey_R, ctrl, false, false},  // Command-Control takes both keys
      {"r", 9, ImGuiKey_R, ctrl, true, false},
      {"r", 9, ImGuiKey_R, super, false, false},
      {"F5", 0, ImGuiKey_F5, none, true, true},
      {"F5", 0, ImGuiKey_F5, ctrl, false, false},
      {"F11", 2, ImGuiKey_F11, shift, true, true},
      {"F11", 0, ImGuiKey_F11, shift, true, false},
      {"F12", 8, ImGuiKey_F12, ctrl, true, true},
      {"F12", 8, ImGuiKey_F12, none, true, false},
      {"Escape", 8, ImGuiKey_Escape, ctrl, true, true},
      {"?", 1, ImGuiKey_Slash, ctrlShift, false, true},
      {"/", 1, ImGuiKey_Slash, ctrl, false, true},
      {"/", 1, ImGuiKey_Slash, ctrlShift, false, false},
      {"s", 5, ImGuiKey_S, ctrl, false, false},
      {"F36", 0, ImGuiKey_F12, none, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(k7m::native::shortcutMatches(c.key, c.modifiers, c.pressed, c.held, c.screen), c.matches)
        << c.key << " " << c.modifiers << " screen " << c.screen;
  }
  // The matching side of the "s" row above, which failed for want of Option: 5 = 1 + 4 needs both
  // keys.
  HeldModifiers ctrlAlt = ctrl;
  ctrlAlt.option = true;
  EXPECT_TRUE(k7m::native::shortcutMatches("s", 5, ImGuiKey_S, ctrlAlt, false));
}

// Sends key events through ImGui and checks which entries takeShortcuts() picks. The ids are
// collected in chosenActions and not run, so no dialog opens.
TEST_F(MenusTest, KeyEquivalentsChooseEntriesFromTheKeyboard) {
  app->currentProfile = &k7m::APPLE_IIE_PROFILE;
  app->emulation.powered.store(true);
  build();
  ImGuiIO& io = ImGui::GetIO();
  // Presses all the keys, lets one frame look for shortcuts, releases them and returns the chosen
  // ids.
  const auto press = [&](std::initializer_list<ImGuiKey> keys) {
    for (ImGuiKey key : keys) io.AddKeyEvent(key, true);
    ui.frame([&] { app->takeShortcuts(); });
    for (ImGuiKey key : keys) io.AddKeyEvent(key, false);
    // ImGui takes queued key events at the start of a frame, so this empty one lets the releases
    // through before the next press.
    ui.frame([] {});
    std::vector<std::string> chosen = std::move(app->chosenActions);
    // A moved-from vector has no promised content, so it is emptied explicitly for the next press.
    app->chosenActions.clear();
    return chosen;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(press({ImGuiMod_Ctrl, ImGuiKey_O}), V{"disk.insert.1"});
  EXPECT_EQ(press({ImGuiMod_Ctrl, ImGuiMod_Shift, ImGuiKey_O}), V{"disk.insert.2"});
  EXPECT_EQ(press({ImGuiKey_F6}), V{"debug.stepover.xcode"});  // the hidden twin
  // The visible entry and its twin report different ids although they do the same thing.
  EXPECT_EQ(press({ImGuiKey_F10}), V{"debug.stepover"});
  EXPECT_EQ(press({ImGuiKey_F5}), V{"debug.continue"});
  EXPECT_EQ(press({ImGuiMod_Ctrl, ImGuiKey_F12}), V{"machine.ctrlreset"});
  // While the screen has the keyboard Control belongs to the machine; Super
  // still reaches the menus.
  app->input.keyboardToMachine = true;
  // Nothing is chosen, so the key combination is left to the machine.
  EXPECT_EQ(press({ImGuiMod_Ctrl, ImGuiKey_O}), V{});
  EXPECT_EQ(press({ImGuiMod_Super, ImGuiKey_O}), V{"disk.insert.1"});
  // ... unless Command is Open Apple for this model.
  app->settings.commandIsOpenAppleByModel["apple2e"] = true;
  EXPECT_EQ(press({ImGuiMod_Super, ImGuiKey_O}), V{});
  // Function keys without modifiers still reach the menus in this state.
  EXPECT_EQ(press({ImGuiKey_F10}), V{"debug.stepover"});
  // Reset takes the keys held with Control on the machine's keyboard;
  // away from the screen the extra modifiers make another combination.
  EXPECT_EQ(press({ImGuiMod_Ctrl, ImGuiMod_Super, ImGuiMod_Alt, ImGuiKey_F12}), V{"machine.ctrlreset"});
  EXPECT_EQ(press({ImGuiMod_Ctrl, ImGuiMod_Shift, ImGuiKey_F12}), V{"machine.ctrlreset"});
  // Control is the one key that Reset cannot do without; Super in its place chooses nothing.
  EXPECT_EQ(press({ImGuiMod_Super, ImGuiKey_F12}), V{});
  app->input.keyboardToMachine = false;
  EXPECT_EQ(press({ImGuiMod_Ctrl, ImGuiMod_Alt, ImGuiKey_F12}), V{});
  app->emulation.powered.store(false);
}

// The modifier keys pressed just before Reset may still wait in the queue
// that paces key-downs: Control-Reset hands them to the machine first, so
// the IIgs firmware finds Control, Open Apple and Option held (its
// self-test combination).
TEST_F(MenusTest, ControlResetDeliversTheKeysHeldWithIt) {
  // The test reads the registers of a real IIgs machine, so it cannot run without that model's
  // firmware.
  if (!k7m::isMachineRunnable(k7m::MachineId::AppleIIgs)) GTEST_SKIP() << "no IIgs firmware in this build";
  ASSERT_TRUE(app->emulation.withMachine(
      [](k7m::host::MachineHost& host) { return host.setMachine(k7m::MachineId::AppleIIgs); }));
  app->currentProfile = &k7m::APPLE_IIGS_PROFILE;
  app->emulation.powered.store(true);
  build();
  // Makes a queued key-down. Control is marked as held in every one, Option only in those for code
  // 18, as when Control goes down first.
  const auto down = [](int code, int location) {
    k7m::native::CoreKeyEvent e;
    e.code = code;
    e.location = location;
    e.control = true;
    e.option = code == 18;
    return InputRouting::KeyChange{true, e};
  };
  // Filled by hand, as if the frames that would have paced these keys out had not come yet.
  app->input.pendingKeys = {down(17, 1), down(18, 1), down(18, 2)};
  run("machine.ctrlreset");
  // The reset action must drain the queue itself; no frame runs in this test after the menus are
  // built.
  EXPECT_TRUE(app->input.pendingKeys.empty());
  const auto [modifiers, justReset] = app->emulation.withMachine([](k7m::host::MachineHost& host) {
    // Equal counts mean that no cycle has passed since the reset, so the modifiers are what the
    // firmware will find when it starts.
    return std::pair{host.iigs->memory->adb.modifiers, host.iigs->cyclesAtReset == host.iigs->memory->cycles};
  });
  // 0xC2 = 0x80 + 0x40 + 0x02, one bit for each of the three keys; the mask leaves the other bits
  // out of the comparison.
  EXPECT_EQ(modifiers & 0xC2, 0xC2) << "Open Apple, Option and Control";
  EXPECT_TRUE(justReset);
  app->emulation.powered.store(false);
}

TEST_F(MenusTest, ToolbarButtonsFollowTheirMenuEntries) {
  // Looks up a button by its identifier and derives its state from app->menus, so the answer is as
  // old as the last build().
  const auto enabled = [&](const char* identifier) {
    for (const auto& button : k7m::native::toolbarButtons())
      if (std::string(button.identifier) == identifier) return k7m::native::toolbarButtonEnabled(button, app->menus);
    ADD_FAILURE() << identifier;
    return false;
  };
  // The profile is set but the power flag is not, which separates the buttons that need a running
  // machine from those that do not.
  app->currentProfile = &k7m::APPLE_IIC_PROFILE;
  build();
  EXPECT_TRUE(enabled("power"));
  EXPECT_FALSE(enabled("reset"));  // off
  EXPECT_FALSE(enabled("reboot"));
  EXPECT_FALSE(enabled("slots"));       // the IIc has none
  EXPECT_FALSE(enabled("harddrives"));  // no SmartPort card
  EXPECT_TRUE(enabled("drives"));
  EXPECT_TRUE(enabled("debugger"));
  EXPECT_EQ(k7m::native::toolbarDrivesTip(false), "5.25\" Drives");

  app->currentProfile = &k7m::APPLE_IIGS_PROFILE;
  app->emulation.powered.store(true);
  app->media.hardDrives->smartPortPresent = true;
  // The buttons read the menu entries and not the app, so without a new build() they would still
  // show the IIc.
  build();
  EXPECT_TRUE(enabled("reset") && enabled("reboot") && enabled("slots") && enabled("harddrives"));
  EXPECT_EQ(k7m::native::toolbarDrivesTip(true), "5.25\" or 3.5\" Drives");
  app->emulation.powered.store(false);
}

// Follows the setting all the way into the host's video object, since a check mark in the menu
// would not prove that the machine got it.
TEST_F(MenusTest, TheUkCharacterSetReachesTheMachineVideo) {
  ASSERT_TRUE(app->emulation.withMachine(
      [](k7m::host::MachineHost& host) { return host.setMachine(k7m::MachineId::AppleIIe); }));
  app->currentProfile = &k7m::APPLE_IIE_PROFILE;
  // Changed in the window's settings before the action runs, so that Monochrome found in the video
  // afterwards shows the display settings were sent too.
  windows->display.current().settings.monochromeMode = 1;
  build();
  const auto ukSet = [&] {
    return app->emulation.withMachine([](k7m::host::MachineHost& host) { return host.video()->alternateCharSet; });
  };
  run("machine.ukcharset");
  EXPECT_TRUE(app->settings.ukCharacterSet);
  EXPECT_TRUE(ukSet());
  // The display settings go with it.
  EXPECT_EQ(app->emulation.withMachine([](k7m::host::MachineHost& host) { return host.video()->colorMode(); }),
            k7m::VideoColorMode::Monochrome);
  build();
  EXPECT_TRUE(find("machine.ukcharset")->checked);
  // The same entry switches the set off again, and the machine must follow in that direction as
  // well.
  run("machine.ukcharset");
  EXPECT_FALSE(ukSet());
}
