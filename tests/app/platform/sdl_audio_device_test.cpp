// ctest-labels: real
#include "app/platform/sdl_audio_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/machine/emulator.h"
#include "host/emulation.h"
#include "support/testdata.h"
#include "support/waiting.h"

namespace {

using k7m::MachineId;
using k7m::host::MachineHost;
using k7m::native::Emulation;
using Clock = std::chrono::steady_clock;

// Runs a powered IIe with SDL's audio under the named driver until two
// emulated seconds have passed and more than twenty frames were taken; the
// machine is never ahead of real time on the way.
struct DriverRun {
  // Machine time since the first cycle reading, not wall time: 2046000 cycles at 1023000 a second
  // make 2.0.
  double emulated = 0;
  int frames = 0;
  // Stays true once a single pass of the loop has seen audio pacing, so false means that no pass
  // saw it.
  bool audioPaced = false;
};

DriverRun runWithDriver(const char* driver) {
  setenv("SDL_AUDIODRIVER", driver, 1);
  DriverRun run;
  Emulation emulation(k7m::native::makeSdlAudioDevice());
  emulation.start(MachineId::AppleIIe, 262144);
  emulation.setPowered(true);
  auto cycles = [&] { return emulation.withMachine([](MachineHost& host) { return host.totalCycles(); }); };
  const uint64_t first = cycles();
  const auto begin = Clock::now();
  // A machine that stalls leaves the loop at this limit with its low counts, and the callers'
  // checks on them then fail.
  while (Clock::now() - begin < tessan::test::HANG_GUARD) {
    if (emulation.frames.take()) ++run.frames;
    run.audioPaced = run.audioPaced || emulation.audioPaced();
    run.emulated = double(cycles() - first) / 1023000.0;
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    // The cycles are read before the wall clock, so a delay between the two cannot make the
    // machine look fast. The slack lets it be 1.2 seconds in after 1.0 real second, but no more.
    EXPECT_LE(run.emulated, wall + 0.2) << driver << ": ran faster than real time";
    if (run.emulated >= 2.0 && run.frames > 20) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  emulation.stop();
  unsetenv("SDL_AUDIODRIVER");
  return run;
}

class SdlAudioRuntime : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running without the firmware.
  void SetUp() override {
    if (!k7m::isMachineRunnable(MachineId::AppleIIe))
      GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2e-enhanced.rom").string();
  }
};

TEST_F(SdlAudioRuntime, TheDummyDriverPacesTheMachine) {
  const DriverRun run = runWithDriver("dummy");
  EXPECT_GE(run.emulated, 2.0);
  EXPECT_GT(run.frames, 20);
}

TEST_F(SdlAudioRuntime, WithoutAnySoundDeviceTheMachineRunsSilentlyByTheClock) {
  // With no driver to open, frames and cycles must still advance.
  const DriverRun run = runWithDriver("no-such-driver");
  EXPECT_GE(run.emulated, 2.0);
  EXPECT_FALSE(run.audioPaced);
  EXPECT_GT(run.frames, 20);
}

TEST_F(SdlAudioRuntime, OpeningFailsQuietlyWithoutADriver) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  auto device = k7m::native::makeSdlAudioDevice();
  EXPECT_FALSE(device->open(48000.0, [](float*, unsigned long) {}));
  EXPECT_FALSE(device->connected());
  // Closing must also be possible after an open that failed.
  device->close();
  unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
