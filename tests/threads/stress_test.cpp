// ctest-labels: real
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/controller/app.h"
#include "app/main/assembly.h"
#include "app/states/save_states.h"
#include "core/machine/emulator.h"
#include "app/headless_ui.h"
#include "host/fake_audio_device.h"
#include "support/testdata.h"
#include "support/waiting.h"

// The program's three threads at once: the emulation thread, the audio render
// thread (a fake device pacing it) and the user interface drawing every
// window of the program's own assembly each frame while it drags the
// equalizer, flips the drive clicks and the Mockingboard's sound, inspects a
// disk, saves and loads states and switches models. Run under ThreadSanitizer by
// scripts/tsan.sh; TESSAN_STRESS_SECONDS sets how long (3 by default).

namespace fs = std::filesystem;
using k7m::MachineId;
using k7m::native::App;
using k7m::native::Platform;
using k7m::native::Settings;

namespace {

double stressSeconds() {
  const char* text = std::getenv("TESSAN_STRESS_SECONDS");
  const double seconds = text ? std::atof(text) : 0.0;
  return seconds > 0.0 ? seconds : 3.0;
}

TEST(Threads, EveryThreadAtOnce) {
  for (MachineId id : {MachineId::AppleIIe, MachineId::AppleIIPlus})
    if (!k7m::Emulator::isMachineRunnable(id)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir().string();
  const fs::path dir = fs::temp_directory_path() / ("tessan-threads-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    HeadlessUi ui;
    tessan::test::FakeAudioDevice::Control control;
    auto app = std::make_unique<App>(dir.string(), Platform{});
    k7m::native::assemble(*app);
    app->emulation.audio.setDevice(std::make_unique<tessan::test::FakeAudioDevice>(control));
    for (const k7m::native::ToolWindow& window : app->toolWindows) app->settings.*window.open = true;
    for (bool Settings::*shown : {&Settings::showDiskDrives, &Settings::showHardDrives, &Settings::showSaveStates,
                                  &Settings::showEqualizer, &Settings::showScreen})
      app->settings.*shown = true;
    app->settings.equalizer.enabled = true;
    // A disk in drive 1 with the inspector open: the panel copies the image
    // under the lock and reads its tracks after.
    const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
    if (fs::exists(master)) {
      fs::copy_file(master, dir / "master.dsk");
      app->media.diskDrives->insertFile(0, (dir / "master.dsk").string());
      app->media.diskDrives->showInspector = true;
    }

    const MachineId models[] = {MachineId::AppleIIe, MachineId::AppleIIPlus, MachineId::AppleIIc,
                                MachineId::AppleIIgs};
    // For the time asked and until every kind of work has been done at least
    // a few times, however slowly this machine runs it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(stressSeconds());
    const auto giveUp = until + tessan::test::HANG_GUARD;
    int frames = 0, switches = 0, loads = 0;
    const auto enough = [&] {
      return frames > 20 && loads > 0 && switches > 0 && app->emulation.chunkCount.load() > 0 &&
             control.framesRendered.load() > 0;
    };
    while (std::chrono::steady_clock::now() < until || !enough()) {
      ASSERT_TRUE(std::chrono::steady_clock::now() < giveUp) << frames << " frames, " << loads << " loads";
      ui.frame([&] { app->frame(); });
      ++frames;
      // A slider held and dragged: new settings every frame.
      app->equalizerWindow.settings.gains[size_t(frames % 10)] = float(frames % 25 - 12);
      app->equalizerWindow.apply();
      app->emulation.driveSounds.enabled = frames % 3 != 0;
      if (frames % 5 == 0) {
        app->settings.mockingboardMono = !app->settings.mockingboardMono;
        app->settings.mockingboardYM2149 = frames % 2 == 0;
        app->applyMockingboardSound();
      }
      if (frames % 10 == 2) {
        ASSERT_TRUE(app->saveStates->saveTo("slot-1", false));
      } else if (frames % 10 == 6) {
        if (const auto bytes = app->saveStates->store.load("slot-1")) {
          app->saveStates->loadBytes(*bytes, "Slot 1");
          if (app->saveStates->switchPromptPending) app->saveStates->switchAndLoad();
          ++loads;
        }
      }
      if (frames % 10 == 9) {
        const MachineId next = models[size_t(++switches) % 4];
        if (k7m::Emulator::isMachineRunnable(next)) app->switchMachine(next);
      }
    }
    const uint64_t chunks = app->emulation.chunkCount.load();
    app->shutdown();
    std::printf("%d frames, %llu chunks, %d loads, %d switches\n", frames, static_cast<unsigned long long>(chunks),
                loads, switches);
    EXPECT_GT(chunks, 0u);
    EXPECT_GT(frames, 20);
    EXPECT_GT(loads, 0);
    EXPECT_GT(switches, 0);
    EXPECT_GT(control.framesRendered.load(), 0u);
  }
  fs::remove_all(dir);
}

}  // namespace
