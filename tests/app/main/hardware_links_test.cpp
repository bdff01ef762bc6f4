// ctest-labels: real
#include "app/main/assembly.h"
#include "app/main/window_set.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "app/controller/app.h"
#include "app/headless_ui.h"
#include "app/states/save_states.h"
#include "app/hardware/hardware_test_machine.h"
#include "support/waiting.h"

namespace k7m::native {
namespace {

namespace fs = std::filesystem;

// Checks that the hardware tool windows and the emulated machine stay in step. Each test gets a
// new App in a temporary directory, and assemble() attaches the windows to it. Settings and slot
// layouts mostly arrive as ini text through ImGui before the machine starts; the tests then
// compare the windows' fields with what the machine host reports inside withMachine. Where no
// frame is drawn, everyFrame() must be called by hand before a window's new value can be expected
// in the machine.
class HardwareLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's directory.
    dir = fs::temp_directory_path() / ("tessan-hardware-" + std::to_string(::getpid()));
    // An earlier process with the same id may have left files here, and saved settings among them
    // would change the results.
    fs::remove_all(dir);
    fs::create_directories(dir);
    Platform platform;
    // The callback reads the member at call time, so a test plugs in a controller by assigning
    // pads, without building a new App.
    platform.pads = [this] { return pads; };
    app = std::make_unique<App>(dir.string(), std::move(platform));
    windows = &assemble(*app);
  }
  void TearDown() override {
    // app is still null if SetUp() failed early, and only a started app is shut down. The app goes
    // before its directory does.
    if (app && app->started) app->shutdown();
    app.reset();
    fs::remove_all(dir);
  }
  // The windows' per-frame work, without drawing.
  void everyFrame() {
    for (const ToolWindow& window : app->toolWindows)
      if (window.everyFrame) window.everyFrame();
  }
  // Plain auto drops references, so callers get a copy of the result and hold nothing inside the
  // machine after withMachine returns.
  template <class F>
  auto onMachine(F f) {
    return app->emulation.withMachine(f);
  }

  // Built before SetUp() makes the app and still alive when TearDown() destroys it.
  HeadlessUi ui;
  fs::path dir;
  std::vector<Pad> pads;
  std::unique_ptr<App> app;
  WindowSet* windows = nullptr;
};

TEST_F(HardwareLinks, AllFiveAreInstalled) {
  const std::pair<bool Settings::*, const char*> windows[] = {{&Settings::showJoystick, "Joystick"},
                                                             {&Settings::showExpansionSlots, "Expansion Slots"},
                                                             {&Settings::showEnsoniq, "Ensoniq"},
                                                             {&Settings::showMockingboard, "Mockingboard"},
                                                             {&Settings::showMouse, "Mouse"}};
  for (const auto& [flag, name] : windows) {
    ASSERT_TRUE(app->hasToolWindow(flag)) << name;
    EXPECT_EQ(app->toolWindow(flag)->name, name);
  }
}

TEST_F(HardwareLinks, SavedSettingsReachTheStartedMachine) {
  REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
  // The mute value 255 has more bits than the window keeps, to test the masking below.
  const std::string ini =
      "[Tessan][Settings]\nGamePort=1\nNoSlotClock=1\nMockingboardMutes=255\n\n"
      "[TessanSlots][apple2e]\nSlot2=mouse\nSlot4=empty\nSlot7=empty\n\n";
  ImGui::LoadIniSettingsFromMemory(ini.c_str(), ini.size());
  // The layout is there as soon as the text is loaded, before any machine runs.
  EXPECT_EQ(windows->slots.savedLayouts["apple2e"].at(2), "mouse");
  app->startEmulation();
  EXPECT_EQ(onMachine([](host::MachineHost& host) { return host.slotCard(2); }), "mouse");
  EXPECT_EQ(onMachine([](host::MachineHost& host) { return host.slotCard(4); }), "empty");
  EXPECT_TRUE(onMachine([](host::MachineHost& host) { return host.noSlotClock(); }));
  EXPECT_EQ(windows->joystick.device, 1);
  // 255 & 0x3F = 63: the six low bits stay and the two above them are dropped.
  EXPECT_EQ(windows->mockingboard.muteMask, 0x3Fu);

  // Game input from a controller reaches the running machine's game port.
  Pad pad;
  pad.leftX = 1.0f;
  pad.a = true;
  pads = {pad};
  everyFrame();
  EXPECT_EQ(onMachine([](host::MachineHost& host) { return host.gamePortDevice(); }), GamePortDevice::Joyport);
  // The pushed stick and the held button give 8 + 16 = 24; comparing the whole mask also catches a
  // stray extra bit.
  EXPECT_EQ(windows->joystick.masks[0], 8 | 16);
  // The window has its own copy of the device number, so both are set to 0.
  app->settings.gamePort = 0;
  windows->joystick.device = 0;
  everyFrame();
  // The stick is still fully over at 1.0, which is the paddle's top value, 255.
  EXPECT_EQ(onMachine([](host::MachineHost& host) { return host.emulator->getPaddleValue(0); }), 255);

  // The slot section is written back with the main file.
  size_t size = 0;
  const std::string written = ImGui::SaveIniSettingsToMemory(&size);
  EXPECT_NE(written.find("[TessanSlots][apple2e]\nSlot2=mouse\nSlot4=empty\nSlot7=empty\n"), std::string::npos);

  // A model switch applies that model's layout and sends every value again.
  ASSERT_TRUE(app->switchMachine(MachineId::AppleIIPlus) || !isMachineRunnable(MachineId::AppleIIPlus));
  if (isMachineRunnable(MachineId::AppleIIPlus)) {
    EXPECT_EQ(windows->slots.profile->key, std::string("apple2plus"));
    // No paddle reads -1, so the next frame sees a difference and sends 255 again although the
    // stick has not moved.
    EXPECT_EQ(windows->joystick.lastPaddles[0], -1);
    everyFrame();
    EXPECT_EQ(onMachine([](host::MachineHost& host) { return host.emulator->getPaddleValue(0); }), 255);
  }
}

// A new memory size rebuilds the IIgs; its cards, sockets and game port come
// back as the user chose them.
TEST_F(HardwareLinks, ANewIIgsMemorySizeKeepsTheChosenCards) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  const std::string ini =
      "[Tessan][Settings]\nMachine=apple2gs\nIIgsMemoryKB=1024\nGamePort=1\n\n"
      "[TessanSlots][apple2gs]\nSlot4=mouse\nSlot7=mockingboard\nSocket4=1\n\n";
  ImGui::LoadIniSettingsFromMemory(ini.c_str(), ini.size());
  app->startEmulation();
  // A reset clears the slot register; the firmware's reset code sets it
  // again a moment later, and the socket choice holds over what it sets.
  const auto cards = [this] {
    const auto read = [this] {
      return onMachine([](host::MachineHost& host) {
        return host.slotCard(4) + "," + host.slotCard(7) + (host.isSlotInternal(4) ? ",built-in" : ",your card");
      });
    };
    std::string found;
    // found keeps the latest reading, so a timeout shows in the failure message what the slots
    // really held.
    tessan::test::eventually([&] { return (found = read()) == "mouse,mockingboard,your card"; });
    return found;
  };
  ASSERT_EQ(cards(), "mouse,mockingboard,your card");
  everyFrame();
  EXPECT_EQ(windows->mouse.mouseKind, MouseWindow::Card);
  EXPECT_TRUE(windows->ensoniq.isIIgs);
  // Leaves a choice unapplied and the window marked as shown, so that the checks after the rebuild
  // have something to see cleared.
  windows->slots.choose(7, "thunderclock");
  windows->slots.shown = true;

  app->setIIgsMemory(2048);
  // The setting counts kilobytes and the machine bytes: 2048 * 1024 = 2097152.
  EXPECT_EQ(onMachine([](host::MachineHost& host) { return host.iigsFastRam(); }), size_t{2048} * 1024);
  EXPECT_EQ(cards(), "mouse,mockingboard,your card");
  EXPECT_FALSE(windows->slots.pendingChanges) << "the rebuilt machine is read afresh";
  EXPECT_FALSE(windows->slots.shown);
  EXPECT_EQ(windows->joystick.lastDevice, -1) << "the game port is sent again";
  everyFrame();
  EXPECT_EQ(onMachine([](host::MachineHost& host) { return host.gamePortDevice(); }), GamePortDevice::Joyport);
}

// The Ensoniq window, the widest of them, opens inside a 1280-point main window.
TEST_F(HardwareLinks, TheEnsoniqWindowOpensInsideTheMainWindow) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  const std::string ini = "[Tessan][Settings]\nMachine=apple2gs\nEnsoniq=1\n\n";
  ImGui::LoadIniSettingsFromMemory(ini.c_str(), ini.size());
  app->settings.showEnsoniq = true;
  // ImGui can need more than one frame to settle a new window's size, so several are drawn before
  // measuring.
  for (int i = 0; i < 4; ++i) ui.frame([&] { app->frame(); });
  ASSERT_TRUE(windows->ensoniq.isIIgs);
  const ImGuiWindow* window = ImGui::FindWindowByName("Ensoniq");
  ASSERT_NE(window, nullptr);
  const float mainWidth = ImGui::GetMainViewport()->Size.x;
  // The bounds below mean something only at this width.
  ASSERT_EQ(mainWidth, 1280.0f);
  EXPECT_GE(window->Pos.x, 0.0f);
  EXPECT_LE(window->Pos.x + window->Size.x, mainWidth) << "the window sticks out at " << window->Pos.x;
}

// After a state is loaded, cards its slots would not take come out and the
// machine's layout becomes the saved one.
TEST_F(HardwareLinks, ALoadedStateIsAdoptedByTheSlots) {
  REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
  app->startEmulation();
  onMachine([](host::MachineHost& host) {
    host.setSlotCard(6, "softcard");
    return host.setSlotCard(2, "mouse");
  });
  ASSERT_TRUE(app->saveStates->hooks.afterLoad);
  // Calls the hook directly; no state file is needed to test what follows a load.
  app->saveStates->hooks.afterLoad();
  EXPECT_EQ(onMachine([](host::MachineHost& host) { return host.slotCard(6); }), "empty");
  const SlotLayout& saved = windows->slots.savedLayouts.at("apple2e");
  EXPECT_EQ(saved.at(2), "mouse");
  EXPECT_EQ(saved.at(6), "empty");
}

}  // namespace
}  // namespace k7m::native
