// ctest-labels: real
// The program as assembled, frame by frame without a window: in each still
// state (off, paused with its drive motor on, stalled, hidden) what the
// pacing goes by asks for no frame before the periodic check, and a frame
// made then draws nothing new; what wakes it (input, a new picture, a
// platter turning in sight) asks for the display's rate. The pacing's clock
// is the test's.
#include "app/main/assembly.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>

#include "app/controller/app.h"
#include "app/headless_ui.h"
#include "core/disk/disk_controller.h"
#include "host/emulation.h"
#include "support/testdata.h"

namespace {

using namespace k7m;
using namespace k7m::native;
namespace fs = std::filesystem;
using R = k7m::native::RedrawPacing;

class RedrawPacing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tessan-still-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    app = std::make_unique<App>(dir.string(), Platform{});
    assemble(*app);
  }
  void TearDown() override {
    if (app && app->started) app->shutdown();
    app.reset();
    fs::remove_all(dir);
  }

  // One frame as the shell makes it; answers whether it would be drawn.
  bool frame() {
    app->untilNextDraw(false);
    ui.frame([this] { app->frame(); });
    // No renderer here: the textures count as made.
    for (ImTextureData* texture : ImGui::GetPlatformIO().Textures)
      if (texture->Status != ImTextureStatus_OK) texture->SetStatus(ImTextureStatus_OK);
    return app->showFrame(false);
  }
  // Frames until one draws nothing new, at most `limit`. A frame in which a
  // window went without its read of the machine (the emulation thread held
  // the lock) draws from the snapshot it had, and may draw the change the
  // next: only a frame made whole from the machine as it stands settles.
  bool settle(int limit = 600) {
    for (int i = 0; i < limit; ++i) {
      const uint64_t without = app->emulation.framesReadGoneWithout.load();
      if (!frame() && app->emulation.framesReadGoneWithout.load() == without) return true;
    }
    return false;
  }
  // Frames until `done`, at most `limit`; the machine runs on its own thread.
  bool framesUntil(const std::function<bool()>& done, int limit = 3000) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  // How long the loop may sleep after a frame at `now`, on the test's clock.
  double wait(bool input = false, bool hidden = false) {
    R pacing;
    pacing.passed(now, false);
    return pacing.untilPass(now, app->redrawFacts(input, hidden));
  }
  bool motorOn() {
    return app->emulation.withMachine([](host::MachineHost& host) {
      const DiskController* controller = host.diskController();
      return controller != nullptr && controller->isFiveInchMotorOn();
    });
  }
  // Frames until the machine's queue has nothing that would change the screen.
  void drainPictures() {
    for (int i = 0; i < 10; ++i) frame();
  }

  HeadlessUi ui;
  fs::path dir;
  std::unique_ptr<App> app;
  double now = 100.0;
};

TEST_F(RedrawPacing, TheProgramsStillStatesAskForNothingAndWhatWakesThemDoes) {
  if (!isMachineRunnable(MachineId::AppleIIe))
    GTEST_SKIP() << "missing firmware in " << tessan::test::romDir().string();
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  app->settings.showDiskDrives = true;
  frame();
  ASSERT_TRUE(app->started);

  // Off: the no-signal picture once, then nothing.
  app->menuChosen("machine.power");
  frame();
  ASSERT_FALSE(app->emulation.powered.load());
  ASSERT_TRUE(settle());
  drainPictures();
  EXPECT_NEAR(wait(), R::CHECK_SECONDS, 1e-9) << "off";
  EXPECT_FALSE(frame()) << "off: a frame made draws nothing";
  // Input wakes it at once; a hidden window only for the periodic pass.
  EXPECT_NEAR(wait(true), R::FRAME_SECONDS, 1e-9);
  EXPECT_NEAR(wait(true, true), R::CHECK_SECONDS, 1e-9);

  // Powered again, a disk booting: its new pictures and the platter turning
  // in sight keep the display's rate.
  app->menuChosen("machine.power");
  frame();
  // The machine's first picture after the no-signal one wakes the loop.
  bool woken = false;
  for (int i = 0; i < 5000 && !woken; ++i) {
    app->untilNextDraw(false);
    woken = app->redrawFacts(false).newPicture;
    if (!woken) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(woken);
  EXPECT_NEAR(wait(), R::FRAME_SECONDS, 1e-9) << "a new picture";
  const auto bytes = tessan::test::readBytes(master);
  ASSERT_TRUE(bytes);
  app->media.diskDrives->insertImage(0, "Master.dsk", *bytes, false, "");
  app->emulation.withMachine([](host::MachineHost& host) {
    host.reset();
    return 0;
  });
  ASSERT_TRUE(framesUntil([&] { return motorOn() && app->media.plattersTurnInSight(); }));
  EXPECT_NEAR(wait(), R::FRAME_SECONDS, 1e-9) << "a platter turning in sight";

  // Paused with the motor on: nothing turns, nothing is drawn.
  app->menuChosen("debug.continue");
  ASSERT_TRUE(framesUntil([&] { return app->workbench->debuggerPaused(); }));
  ASSERT_TRUE(motorOn());
  ASSERT_TRUE(settle());
  drainPictures();
  EXPECT_FALSE(app->media.plattersTurnInSight());
  EXPECT_NEAR(wait(), R::CHECK_SECONDS, 1e-9) << "paused, motor on";
  EXPECT_FALSE(frame()) << "paused: a frame made draws nothing";

  // Running again, then stalled: the emulation thread stops giving frames
  // while the machine is powered and its motor on. The platter comes to rest.
  app->menuChosen("debug.continue");
  ASSERT_TRUE(framesUntil([&] { return !app->workbench->debuggerPaused() && app->media.plattersTurnInSight(); }));
  app->emulation.stop();
  ASSERT_TRUE(app->emulation.powered.load());
  // It slows as if its motor had stopped (a few seconds of the interface's time).
  EXPECT_TRUE(framesUntil([&] { return !app->media.plattersTurnInSight(); }, 600));
  ASSERT_TRUE(settle());
  drainPictures();
  EXPECT_NEAR(wait(), R::CHECK_SECONDS, 1e-9) << "stalled";
  EXPECT_FALSE(frame()) << "stalled: a frame made draws nothing";
  EXPECT_NEAR(wait(false, true), R::CHECK_SECONDS, 1e-9) << "hidden";
}

// A turning platter behind another window, or in a closed window, keeps no
// rate up and is drawn as it stood.
TEST_F(RedrawPacing, APlatterOutOfSightKeepsNoRateUp) {
  if (!isMachineRunnable(MachineId::AppleIIe))
    GTEST_SKIP() << "missing firmware in " << tessan::test::romDir().string();
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  app->settings.showDiskDrives = true;
  frame();
  const auto bytes = tessan::test::readBytes(master);
  ASSERT_TRUE(bytes);
  app->media.diskDrives->insertImage(0, "Master.dsk", *bytes, false, "");
  app->emulation.withMachine([](host::MachineHost& host) {
    host.reset();
    return 0;
  });
  ASSERT_TRUE(framesUntil([&] { return motorOn() && app->media.plattersTurnInSight(); }));
  app->settings.showDiskDrives = false;
  frame();
  EXPECT_FALSE(app->media.plattersTurnInSight()) << "closed";
  EXPECT_TRUE(motorOn());
  EXPECT_NE(wait(), R::FRAME_SECONDS);

  // Open again, with the CPU debugger in front of it covering it whole.
  app->settings.showDiskDrives = true;
  frame();
  ASSERT_TRUE(app->media.plattersTurnInSight());
  const ImGuiWindow* drives = ImGui::FindWindowByName("5.25\" Drives###Disk Drives");
  ASSERT_NE(drives, nullptr);
  const ImVec2 pos = drives->Pos, size = drives->Size;
  app->settings.showCpuDebugger = true;
  frame();
  ImGui::SetWindowPos("CPU Debugger", pos - ImVec2(10, 10));
  ImGui::SetWindowSize("CPU Debugger", size + ImVec2(20, 20));
  ImGui::SetWindowFocus("CPU Debugger");
  for (int i = 0; i < 3; ++i) frame();
  const ImGuiWindow* debugger = ImGui::FindWindowByName("CPU Debugger");
  ASSERT_NE(debugger, nullptr);
  ASSERT_TRUE(debugger->Rect().Contains(drives->Rect()));
  EXPECT_FALSE(app->media.plattersTurnInSight()) << "covered";
}

}  // namespace
