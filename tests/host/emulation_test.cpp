// ctest-labels: real
#include "host/emulation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/machine/emulator.h"
#include "fake_audio_device.h"
#include "support/testdata.h"

namespace {

using k7m::MachineId;
using k7m::host::MachineHost;
using k7m::native::Emulation;
using tessan::test::FakeAudioDevice;
using Clock = std::chrono::steady_clock;

#define REQUIRE_IIE_ROM()                                                                             \
  do {                                                                                                \
    if (!k7m::isMachineRunnable(MachineId::AppleIIe))                                                 \
      GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2e-enhanced.rom").string(); \
  } while (0)

constexpr double IIE_HZ = 1023000.0;

template <class Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

uint64_t cycles(Emulation& emulation) {
  return emulation.withMachine([](MachineHost& host) { return host.totalCycles(); });
}

struct RunResult {
  double emulatedSeconds = 0;
  double wallSeconds = 0;
  int framesTaken = 0;
};

// Runs the powered machine until two emulated seconds have passed (or a wall
// limit far beyond that), taking frames as the user interface would.
RunResult runTwoSeconds(Emulation& emulation) {
  RunResult result;
  const uint64_t first = cycles(emulation);
  const auto begin = Clock::now();
  while (Clock::now() - begin < std::chrono::seconds(30)) {
    if (emulation.frames.take() != nullptr) ++result.framesTaken;
    const double emulated = double(cycles(emulation) - first) / IIE_HZ;
    result.emulatedSeconds = emulated;
    result.wallSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // Never ahead of real time (one catch-up allowance and a chunk aside).
    EXPECT_LE(emulated, result.wallSeconds + 0.15) << "the machine ran faster than real time";
    if (emulated >= 2.0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return result;
}

TEST(EmulationRuntime, RunsTheIIeAtRealSpeedWithoutAnySoundDevice) {
  REQUIRE_IIE_ROM();
  Emulation emulation;
  emulation.start(MachineId::AppleIIe, 262144);
  emulation.setPowered(true);
  const RunResult run = runTwoSeconds(emulation);
  EXPECT_GE(run.emulatedSeconds, 2.0) << "the machine stalled without a sound device";
  EXPECT_FALSE(emulation.audioPaced());
  EXPECT_GT(run.framesTaken, 20);
  EXPECT_NEAR(emulation.clockMhz.load(), 1.023, 1e-9);
  emulation.stop();
}

TEST(EmulationRuntime, RunsTheIIeAtTheSoundDevicePaceAndFillsTheRing) {
  REQUIRE_IIE_ROM();
  FakeAudioDevice::Control control;
  Emulation emulation(std::make_unique<FakeAudioDevice>(control));
  emulation.start(MachineId::AppleIIe, 262144);
  emulation.setPowered(true);
  ASSERT_TRUE(waitFor([&] { return emulation.audioPaced(); }, std::chrono::seconds(5)));
  const RunResult run = runTwoSeconds(emulation);
  EXPECT_GE(run.emulatedSeconds, 2.0);
  EXPECT_GT(run.framesTaken, 20);
  EXPECT_GT(control.framesRendered.load(), 48000u);
  // The thread tops the ring up to between 1,600 and 2,400 frames.
  const uint64_t queued = emulation.ringWrite.load() - emulation.ringRead.load();
  EXPECT_LE(queued, 2400u);
  emulation.stop();
  EXPECT_EQ(control.opens.load(), control.closes.load());
}

// The device stops calling back (a stalled card) and later vanishes: the
// machine keeps running by the clock, and goes back to the device's pace
// when the callbacks return or the device is opened again.
TEST(EmulationRuntime, AStalledOrLostSoundDeviceNeverFreezesTheMachine) {
  REQUIRE_IIE_ROM();
  FakeAudioDevice::Control control;
  Emulation emulation(std::make_unique<FakeAudioDevice>(control));
  emulation.start(MachineId::AppleIIe, 262144);
  emulation.setPowered(true);
  ASSERT_TRUE(waitFor([&] { return emulation.audioPaced(); }, std::chrono::seconds(5)));

  control.stalled.store(true);
  ASSERT_TRUE(waitFor([&] { return !emulation.audioPaced(); }, std::chrono::seconds(5)));
  uint64_t before = cycles(emulation);
  ASSERT_TRUE(waitFor([&] { return cycles(emulation) > before + uint64_t(IIE_HZ / 4); }, std::chrono::seconds(10)))
      << "a stalled device froze the machine";
  control.stalled.store(false);
  ASSERT_TRUE(waitFor([&] { return emulation.audioPaced(); }, std::chrono::seconds(5)));

  const int opensBefore = control.opens.load();
  control.disconnected.store(true);
  ASSERT_TRUE(waitFor([&] { return !emulation.audioPaced(); }, std::chrono::seconds(5)));
  before = cycles(emulation);
  ASSERT_TRUE(waitFor([&] { return cycles(emulation) > before + uint64_t(IIE_HZ / 4); }, std::chrono::seconds(10)))
      << "a removed device froze the machine";
  // The lost device is reopened after the retry interval.
  ASSERT_TRUE(waitFor([&] { return emulation.audioPaced(); }, std::chrono::seconds(10)));
  EXPECT_GT(control.opens.load(), opensBefore);
  emulation.stop();
}

// While a user-interface caller waits, the emulation thread starts no new
// chunk: the caller gets the lock once the chunk in progress ends. The
// device here drains sound a hundred times faster than real time, so that
// the thread is always busy.
TEST(EmulationRuntime, AUserInterfaceCallerGetsTheLockWithinOneChunk) {
  REQUIRE_IIE_ROM();
  FakeAudioDevice::Control control;
  Emulation emulation(std::make_unique<FakeAudioDevice>(control, std::chrono::milliseconds(1), 4800));
  emulation.start(MachineId::AppleIIe, 262144);
  emulation.setPowered(true);
  ASSERT_TRUE(waitFor([&] { return emulation.chunkCount.load() > 20; }, std::chrono::seconds(10)));
  uint64_t worst = 0;
  for (int i = 0; i < 200; ++i) {
    const uint64_t before = emulation.chunkCount.load();
    const uint64_t inside = emulation.withMachine([&](MachineHost&) { return emulation.chunkCount.load(); });
    worst = std::max(worst, inside - before);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  EXPECT_LE(worst, 1u);
  emulation.stop();
}

TEST(EmulationRuntime, StopsAndRestartsAHundredTimesWithoutHanging) {
  REQUIRE_IIE_ROM();
  FakeAudioDevice::Control control;
  Emulation emulation(std::make_unique<FakeAudioDevice>(control));
  for (int i = 0; i < 100; ++i) {
    emulation.start(MachineId::AppleIIe, 262144);
    EXPECT_TRUE(emulation.started());
    emulation.setPowered(i % 2 == 0);
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    emulation.stop();
    EXPECT_FALSE(emulation.started());
  }
  EXPECT_EQ(control.opens.load(), 100);
  EXPECT_EQ(control.closes.load(), 100);
  // Destroying a running emulation stops it.
  for (int i = 0; i < 10; ++i) {
    Emulation transient(std::make_unique<FakeAudioDevice>(control));
    transient.start(MachineId::AppleIIe, 262144);
    transient.setPowered(true);
  }
  EXPECT_EQ(control.opens.load(), control.closes.load());
}

TEST(EmulationRuntime, PoweringOffStopsChunksButPostedWorkStillRuns) {
  REQUIRE_IIE_ROM();
  Emulation emulation;
  emulation.start(MachineId::AppleIIe, 262144);
  emulation.setPowered(true);
  ASSERT_TRUE(waitFor([&] { return emulation.chunkCount.load() > 3; }, std::chrono::seconds(5)));
  emulation.setPowered(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const uint64_t chunks = emulation.chunkCount.load();
  std::atomic<int> ran{0};
  emulation.post([&](MachineHost& host) {
    EXPECT_TRUE(host.hasMachine());
    ran.fetch_add(1);
  });
  ASSERT_TRUE(waitFor([&] { return ran.load() == 1; }, std::chrono::seconds(2)));
  EXPECT_EQ(emulation.chunkCount.load(), chunks);
  emulation.stop();
}

// A window's frame read skips the frame while the machine is held elsewhere,
// until its last read is FRAME_READ_PATIENCE old; then it waits its turn.
// Skipped frames are no reads, and posted closures run before the read.
TEST(EmulationFrameRead, SkipsWhileTheMachineIsHeldUntilPatienceRunsOut) {
  Emulation emulation;
  Emulation::FrameRead frameRead;
  std::vector<int> order;
  const auto read = [&] { return emulation.readEveryFrame(frameRead, [&](MachineHost&) { order.push_back(0); }); };
  const auto start = Clock::now();
  ASSERT_TRUE(read());

  std::atomic<bool> held{false}, release{false}, gaveUp{false};
  std::thread holder([&] {
    emulation.withMachine([&](MachineHost&) {
      held = true;
      const auto giveUp = Clock::now() + std::chrono::seconds(5);
      while (!release && !(gaveUp = Clock::now() > giveUp)) std::this_thread::yield();
    });
  });
  while (!held) std::this_thread::yield();
  emulation.post([&](MachineHost&) { order.push_back(1); });
  int skipped = 0;
  while (Clock::now() - start < Emulation::FRAME_READ_PATIENCE * 8 / 10) {
    EXPECT_FALSE(read());
    ++skipped;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(skipped, 0);
  EXPECT_EQ(order, (std::vector<int>{0})) << "a skipped frame ran nothing";

  std::this_thread::sleep_until(start + Emulation::FRAME_READ_PATIENCE + std::chrono::milliseconds(10));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
  });
  EXPECT_TRUE(read()) << "patience ran out: the read waits for the machine";
  releaser.join();
  holder.join();
  EXPECT_FALSE(gaveUp.load());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 0}));
  EXPECT_TRUE(read()) << "a free machine is read at once";
}

// Each listener runs after every chunk until its own id is removed; removing
// one leaves the others, and an id is removed once.
// The speed is the machine's own time covered over real time (here the
// test's clock, a chunk's worth per chunk). A machine stopped at a
// breakpoint a few cycles into every chunk and let go after it (as a
// debugger judging the stop after the chunk would) covers almost nothing,
// though it is running at the end of every chunk; once the breakpoint goes
// it keeps up again.
TEST(EmulationRuntime, TheSpeedIsTheTimeTheMachineCovered) {
  REQUIRE_IIE_ROM();
  Emulation emulation;
  emulation.addAfterChunk([](MachineHost& host) {
    if (host.isPaused()) host.setPaused(false);
  });
  emulation.start(MachineId::AppleIIe, 262144);
  emulation.setPowered(true);
  const uint64_t started = emulation.withMachine([](MachineHost& host) {
    const uint8_t loop[] = {0x4C, 0x00, 0x03};  // JMP $0300
    host.startProgram(loop, sizeof loop, 0x0300, 0x0300);
    host.debug()->addBreakpoint(0x0300);
    return host.debug()->runCount;
  });
  // Past the reset that starts the program, into the loop: stopped and let
  // go a few times. The limit only guards against a hang.
  const auto limit = Clock::now() + std::chrono::seconds(60);
  while (emulation.withMachine([](MachineHost& host) { return host.debug()->runCount; }) < started + 5 &&
         Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto chunks = std::make_shared<std::atomic<int>>(0);
  emulation.setSpeedClock([chunks] { return chunks->fetch_add(1) * 800.0 / 48000.0; });
  // Waits for a number of chunks; the limit only guards against a hang.
  auto chunksRun = [&](int count) {
    const int until = chunks->load() + count;
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (chunks->load() < until && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return chunks->load() >= until;
  };
  ASSERT_TRUE(chunksRun(30));
  const double stalled = emulation.speedRatio.load();
  EXPECT_GE(stalled, 0.0);
  EXPECT_LT(stalled, 0.01);
  EXPECT_FALSE(emulation.machinePaused.load());

  emulation.withMachine([](MachineHost& host) { host.debug()->removeBreakpoint(0x0300); });
  ASSERT_TRUE(chunksRun(150));  // past the meter's window
  EXPECT_NEAR(emulation.speedRatio.load(), 1.0, 0.01);
  emulation.stop();
}

TEST(EmulationRuntime, AfterChunkListenersComeAndGoOneByOne) {
  REQUIRE_IIE_ROM();
  Emulation emulation;
  std::atomic<uint64_t> first{0}, second{0};
  const uint64_t a = emulation.addAfterChunk([&](MachineHost&) { first.fetch_add(1); });
  const uint64_t b = emulation.addAfterChunk([&](MachineHost&) { second.fetch_add(1); });
  EXPECT_NE(a, b);
  emulation.start(MachineId::AppleIIe, 262144);
  emulation.setPowered(true);
  ASSERT_TRUE(waitFor([&] { return first.load() > 3 && second.load() > 3; }, std::chrono::seconds(5)));
  EXPECT_TRUE(emulation.removeAfterChunk(a));
  EXPECT_FALSE(emulation.removeAfterChunk(a));
  const uint64_t stopped = first.load();
  const uint64_t running = second.load();
  ASSERT_TRUE(waitFor([&] { return second.load() > running + 3; }, std::chrono::seconds(5)));
  EXPECT_EQ(first.load(), stopped);
  EXPECT_TRUE(emulation.removeAfterChunk(b));
  emulation.stop();
}

}  // namespace
