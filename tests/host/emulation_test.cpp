// ctest-labels: real
#include "host/emulation.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/machine/emulator.h"
#include "fake_audio_device.h"
#include "support/testdata.h"
#include "support/waiting.h"

namespace {

using k7m::MachineId;
using k7m::host::MachineHost;
using k7m::native::AudioOutput;
using k7m::native::Emulation;
using tessan::test::eventually;
using tessan::test::FakeAudioDevice;
using tessan::test::HANG_GUARD;
using tessan::test::ManualClock;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

#define REQUIRE_IIE_ROM()                                                                             \
  do {                                                                                                \
    if (!k7m::isMachineRunnable(MachineId::AppleIIe))                                                 \
      GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2e-enhanced.rom").string(); \
  } while (0)

constexpr double IIE_HZ = 1023000.0;

uint64_t cycles(Emulation& emulation) {
  return emulation.withMachine([](MachineHost& host) { return host.totalCycles(); });
}

struct RunResult {
  double emulatedSeconds = 0;
  int framesTaken = 0;
};

// Runs the powered machine until two emulated seconds have passed and the
// user interface has taken more than twenty frames, taking them as it
// would. The machine is never ahead of real time, however slowly it goes.
RunResult runTwoSeconds(Emulation& emulation) {
  RunResult result;
  const uint64_t first = cycles(emulation);
  const auto begin = Clock::now();
  while (Clock::now() - begin < HANG_GUARD) {
    if (emulation.frames.take() != nullptr) ++result.framesTaken;
    const double emulated = double(cycles(emulation) - first) / IIE_HZ;
    result.emulatedSeconds = emulated;
    const double wallSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // One catch-up allowance and a chunk aside.
    EXPECT_LE(emulated, wallSeconds + 0.15) << "the machine ran faster than real time";
    if (emulated >= 2.0 && result.framesTaken > 20) break;
    std::this_thread::sleep_for(5ms);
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

// The sound device's callbacks are timed by a clock the test holds still,
// so the device is never late, however the machine's threads are scheduled.
struct PacedByTheDevice {
  explicit PacedByTheDevice(std::chrono::milliseconds period = 10ms, unsigned long framesPerCall = 0)
      : emulation(std::make_unique<FakeAudioDevice>(control, period, framesPerCall)) {
    emulation.audio.setClock([this] { return audioClock.now(); });
  }
  FakeAudioDevice::Control control;
  ManualClock audioClock;
  Emulation emulation;
};

TEST(EmulationRuntime, RunsTheIIeAtTheSoundDevicePaceAndFillsTheRing) {
  REQUIRE_IIE_ROM();
  PacedByTheDevice paced;
  Emulation& emulation = paced.emulation;
  emulation.start(MachineId::AppleIIe, 262144);
  emulation.setPowered(true);
  ASSERT_TRUE(eventually([&] { return emulation.audioPaced(); }));
  const RunResult run = runTwoSeconds(emulation);
  EXPECT_GE(run.emulatedSeconds, 2.0);
  EXPECT_GT(run.framesTaken, 20);
  EXPECT_TRUE(emulation.audioPaced());
  // What the machine made went to the device, a ring's top-up aside.
  EXPECT_GT(paced.control.framesRendered.load(), 48000u);
  // The thread tops the ring up to between 1,600 and 2,400 frames.
  const uint64_t queued = emulation.ringWrite.load() - emulation.ringRead.load();
  EXPECT_LE(queued, 2400u);
  emulation.stop();
  EXPECT_EQ(paced.control.opens.load(), paced.control.closes.load());
}

// The device stops calling back (a stalled card) and later vanishes: the
// machine keeps running by the clock, and goes back to the device's pace
// when the callbacks return or the device is opened again, after the retry
// interval and not before.
TEST(EmulationRuntime, AStalledOrLostSoundDeviceNeverFreezesTheMachine) {
  REQUIRE_IIE_ROM();
  PacedByTheDevice paced;
  Emulation& emulation = paced.emulation;
  FakeAudioDevice::Control& control = paced.control;
  emulation.start(MachineId::AppleIIe, 262144);
  emulation.setPowered(true);
  ASSERT_TRUE(eventually([&] { return emulation.audioPaced() && control.framesRendered.load() > 0; }));

  // Once the device has let a period pass, no callback is under way: then
  // the stall lasts longer than the output allows.
  const uint64_t silent = control.silentPeriods.load();
  control.stalled.store(true);
  ASSERT_TRUE(eventually([&] { return control.silentPeriods.load() > silent; }));
  paced.audioClock.advance(AudioOutput::STALL_LIMIT + 1ms);
  ASSERT_TRUE(eventually([&] { return !emulation.audioPaced(); }));
  uint64_t before = cycles(emulation);
  ASSERT_TRUE(eventually([&] { return cycles(emulation) > before + uint64_t(IIE_HZ / 4); }))
      << "a stalled device froze the machine";
  control.stalled.store(false);
  ASSERT_TRUE(eventually([&] { return emulation.audioPaced(); }));

  const int opensBefore = control.opens.load();
  control.disconnected.store(true);
  ASSERT_TRUE(eventually([&] { return !emulation.audioPaced(); }));
  before = cycles(emulation);
  ASSERT_TRUE(eventually([&] { return cycles(emulation) > before + uint64_t(IIE_HZ / 4); }))
      << "a removed device froze the machine";
  EXPECT_EQ(control.opens.load(), opensBefore) << "reopened before the retry interval";
  // The lost device is reopened once the retry interval has passed.
  paced.audioClock.advance(AudioOutput::RETRY_INTERVAL);
  ASSERT_TRUE(eventually([&] { return emulation.audioPaced(); }));
  EXPECT_EQ(control.opens.load(), opensBefore + 1);
  emulation.stop();
}

// The times this thread was taken off the processor against its will.
long preemptions() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nivcsw;
}

// While a user-interface caller waits, the emulation thread starts no new
// chunk: the caller gets the lock once the chunk in progress ends. The
// device here drains sound a hundred times faster than real time, so that
// the thread is always busy. An attempt during which this thread was
// preempted shows nothing (the chunks may have run before it asked) and is
// not counted.
TEST(EmulationRuntime, AUserInterfaceCallerGetsTheLockWithinOneChunk) {
  REQUIRE_IIE_ROM();
  PacedByTheDevice paced(1ms, 4800);
  Emulation& emulation = paced.emulation;
  emulation.start(MachineId::AppleIIe, 262144);
  emulation.setPowered(true);
  ASSERT_TRUE(eventually([&] { return emulation.chunkCount.load() > 20; }));
  uint64_t worst = 0;
  int counted = 0;
  const auto giveUp = Clock::now() + HANG_GUARD;
  while (counted < 200 && Clock::now() < giveUp) {
    const long switches = preemptions();
    const uint64_t before = emulation.chunkCount.load();
    const uint64_t inside = emulation.withMachine([&](MachineHost&) { return emulation.chunkCount.load(); });
    if (preemptions() != switches) continue;
    worst = std::max(worst, inside - before);
    ++counted;
    std::this_thread::sleep_for(300us);
  }
  EXPECT_EQ(counted, 200);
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
    if (i % 10 == 0) {
      // Stopped while it runs.
      const uint64_t chunks = emulation.chunkCount.load();
      EXPECT_TRUE(eventually([&] { return emulation.chunkCount.load() > chunks; })) << i;
    }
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

// Waits until a closure posted now has run.
void postAndWait(Emulation& emulation) {
  std::atomic<bool> ran{false};
  emulation.post([&](MachineHost&) { ran = true; });
  ASSERT_TRUE(eventually([&] { return ran.load(); }));
}

// Paced by a clock the test holds, the thread catches up on a tenth of a
// second (six chunks) at once. The first of them is held up until the machine
// is switched off: none of the other five may run on a machine that is off,
// and the switch waits for the held chunk only. Posted work still runs.
TEST(EmulationRuntime, PoweringOffStopsChunksButPostedWorkStillRuns) {
  REQUIRE_IIE_ROM();
  ManualClock clock;
  Emulation emulation;
  emulation.setPaceClock([&clock] { return clock.now(); });
  std::atomic<bool> hold{false}, held{false};
  std::atomic<int> whileOff{0};
  emulation.addAfterChunk([&](MachineHost&) {
    if (hold.exchange(false)) {
      held = true;
      EXPECT_TRUE(eventually([&] { return !emulation.powered.load(); }));
    } else if (!emulation.powered.load()) {
      whileOff.fetch_add(1);
    }
  });
  emulation.start(MachineId::AppleIIe, 262144);
  // Once the thread has read the clock: a closure posted to a machine that
  // is off runs after that.
  postAndWait(emulation);
  emulation.setPowered(true);
  hold = true;
  clock.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(eventually([&] { return held.load(); }));
  const uint64_t heldAt = emulation.chunkCount.load();
  emulation.setPowered(false);
  // The closure posted now runs on the powered-off path, after any chunk.
  postAndWait(emulation);
  const uint64_t chunks = emulation.chunkCount.load();
  EXPECT_EQ(chunks, heldAt + 1) << "only the held chunk ends after the switch";
  std::atomic<int> ran{0};
  emulation.post([&](MachineHost& host) {
    EXPECT_TRUE(host.hasMachine());
    ran.fetch_add(1);
  });
  ASSERT_TRUE(eventually([&] { return ran.load() == 1; }));
  postAndWait(emulation);
  EXPECT_EQ(emulation.chunkCount.load(), chunks);
  EXPECT_EQ(whileOff.load(), 0) << "chunks ran on a machine that is off";
  emulation.stop();
}

// The machine is switched off and on again while the thread catches up on a
// tenth of a second (six chunks, the first held until the switch): what it
// owed before the switch is not run after it, whether or not the loop saw
// the machine off in between; time owed after the switch is.
TEST(EmulationRuntime, AQuickOffAndOnDropsTheCatchUpOwedBeforeIt) {
  REQUIRE_IIE_ROM();
  ManualClock clock;
  std::atomic<bool> clockHeld{false}, clockLetGo{false};
  std::atomic<int> clockReads{0};
  std::atomic<bool> hold{false}, held{false}, onAgain{false};
  std::atomic<int> afterOn{0};
  Emulation emulation;
  // The loop's look at the clock after the held chunk waits for the test's
  // switch, so that the switch falls inside the catch-up.
  emulation.setPaceClock([&] {
    if (clockHeld.load()) {
      EXPECT_TRUE(eventually([&] { return clockLetGo.load(); }));
    }
    clockReads.fetch_add(1);
    return clock.now();
  });
  emulation.addAfterChunk([&](MachineHost&) {
    if (hold.exchange(false)) {
      held = true;
      EXPECT_TRUE(eventually([&] { return !emulation.powered.load(); }));
    } else if (onAgain.load()) {
      afterOn.fetch_add(1);
    }
  });
  // The clock is let go however the test ends, before the thread is joined.
  struct LetGo {
    std::atomic<bool>& letGo;
    ~LetGo() { letGo = true; }
  } letGo{clockLetGo};
  emulation.start(MachineId::AppleIIe, 262144);
  postAndWait(emulation);
  emulation.setPowered(true);
  hold = true;
  clock.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(eventually([&] { return held.load(); }));
  clockHeld = true;
  emulation.setPowered(false);
  onAgain = true;
  emulation.setPowered(true);
  clockLetGo = true;
  // Two more rounds of the loop with no time passed: nothing ran.
  const int reads = clockReads.load();
  ASSERT_TRUE(eventually([&] { return clockReads.load() >= reads + 2; }));
  EXPECT_EQ(afterOn.load(), 0) << "the catch-up owed before the switch ran after it";
  // One chunk's time later, one chunk.
  clock.advance(
      std::chrono::microseconds(static_cast<int64_t>(1e6 * Emulation::CHUNK_FRAMES / Emulation::SAMPLE_RATE) + 100));
  ASSERT_TRUE(eventually([&] { return afterOn.load() >= 1; }));
  const int after = clockReads.load();
  ASSERT_TRUE(eventually([&] { return clockReads.load() >= after + 2; }));
  EXPECT_EQ(afterOn.load(), 1);
  emulation.stop();
}

// Switched off and on again between two looks of the loop at the clock, with
// part of a chunk owed: the part is dropped and the loop never sees the
// machine off, but the time owed after the switch is all run.
TEST(EmulationRuntime, AQuickOffAndOnBetweenChunksKeepsTheTimeOwedAfterIt) {
  REQUIRE_IIE_ROM();
  ManualClock clock;
  std::atomic<bool> clockHeld{false}, inClock{false}, clockLetGo{false};
  std::atomic<int> clockReads{0}, chunks{0};
  Emulation emulation;
  emulation.setPaceClock([&] {
    if (clockHeld.load()) {
      inClock = true;
      EXPECT_TRUE(eventually([&] { return clockLetGo.load(); }));
    }
    clockReads.fetch_add(1);
    return clock.now();
  });
  emulation.addAfterChunk([&](MachineHost&) { chunks.fetch_add(1); });
  struct LetGo {
    std::atomic<bool>& letGo;
    ~LetGo() { letGo = true; }
  } letGo{clockLetGo};
  const auto chunkTime = std::chrono::microseconds(
      static_cast<int64_t>(1e6 * Emulation::CHUNK_FRAMES / Emulation::SAMPLE_RATE));
  emulation.start(MachineId::AppleIIe, 262144);
  postAndWait(emulation);
  emulation.setPowered(true);
  int reads = clockReads.load();
  ASSERT_TRUE(eventually([&] { return clockReads.load() >= reads + 2; }));
  // Half a chunk owed, none run.
  const int before = chunks.load();
  clock.advance(chunkTime / 2);
  reads = clockReads.load();
  ASSERT_TRUE(eventually([&] { return clockReads.load() >= reads + 2; }));
  ASSERT_EQ(chunks.load(), before);
  clockHeld = true;
  ASSERT_TRUE(eventually([&] { return inClock.load(); }));
  emulation.setPowered(false);
  emulation.setPowered(true);
  clock.advance(chunkTime + std::chrono::microseconds(100));
  clockHeld = false;
  clockLetGo = true;
  ASSERT_TRUE(eventually([&] { return chunks.load() >= before + 1; })) << "the time owed after the switch was dropped";
  reads = clockReads.load();
  ASSERT_TRUE(eventually([&] { return clockReads.load() >= reads + 2; }));
  EXPECT_EQ(chunks.load(), before + 1);
  emulation.stop();
}

// The loop decides on the first chunk of a catch-up, and before it has the
// machine the power goes off and on again (the switch, from the emulation
// thread itself, falls exactly there): neither that chunk nor the rest of
// the time owed before the switch runs after it; time owed after it does.
TEST(EmulationRuntime, AQuickOffAndOnWhileAChunkWaitsForTheLockDropsTheCatchUp) {
  REQUIRE_IIE_ROM();
  ManualClock clock;
  std::atomic<int> clockReads{0}, afterSwitch{0};
  std::atomic<bool> switchNext{false}, switched{false};
  Emulation emulation;
  emulation.setPaceClock([&] {
    clockReads.fetch_add(1);
    return clock.now();
  });
  emulation.beforeChunkLockForTesting([&] {
    if (!switchNext.exchange(false)) return;
    emulation.setPowered(false);
    emulation.setPowered(true);
    switched = true;
  });
  emulation.addAfterChunk([&](MachineHost&) {
    if (switched.load()) afterSwitch.fetch_add(1);
  });
  emulation.start(MachineId::AppleIIe, 262144);
  postAndWait(emulation);
  emulation.setPowered(true);
  switchNext = true;
  // A tenth of a second to catch up on: six chunks.
  clock.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(eventually([&] { return switched.load(); }));
  // Two more rounds of the loop with no time passed: nothing ran.
  int reads = clockReads.load();
  ASSERT_TRUE(eventually([&] { return clockReads.load() >= reads + 2; }));
  EXPECT_EQ(afterSwitch.load(), 0) << "the catch-up owed before the switch ran after it";
  // One chunk's time later, one chunk.
  clock.advance(
      std::chrono::microseconds(static_cast<int64_t>(1e6 * Emulation::CHUNK_FRAMES / Emulation::SAMPLE_RATE) + 100));
  ASSERT_TRUE(eventually([&] { return afterSwitch.load() >= 1; }));
  reads = clockReads.load();
  ASSERT_TRUE(eventually([&] { return clockReads.load() >= reads + 2; }));
  EXPECT_EQ(afterSwitch.load(), 1);
  emulation.stop();
}

// The loop decides on a chunk while the machine is on, then waits for the
// lock behind the interface, which switches the machine off meanwhile. The
// chunk it decided on does not run, nor does anything after it.
TEST(EmulationRuntime, AChunkWaitingForTheLockWhenPowerGoesOffDoesNotRun) {
  REQUIRE_IIE_ROM();
  ManualClock clock;
  Emulation emulation;
  emulation.setPaceClock([&clock] { return clock.now(); });
  std::atomic<bool> first{false}, firstDone{false}, uiWaiting{false};
  std::atomic<int> whileOff{0};
  emulation.addAfterChunk([&](MachineHost&) {
    if (!emulation.powered.load()) {
      whileOff.fetch_add(1);
    } else if (first.exchange(false)) {
      // The interface asks for the machine before this chunk ends: the
      // loop, deciding on the next chunk, lets it go first.
      firstDone = true;
      EXPECT_TRUE(eventually([&] { return uiWaiting.load(); }));
    }
  });
  emulation.start(MachineId::AppleIIe, 262144);
  postAndWait(emulation);
  emulation.setPowered(true);
  first = true;
  // A tenth of a second to catch up on: six chunks.
  clock.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(eventually([&] { return firstDone.load(); }));
  uiWaiting = true;
  std::thread switcher;
  emulation.withMachine([&](MachineHost&) {
    // The switch, from the interface's next frame, while the loop waits.
    switcher = std::thread([&] { emulation.setPowered(false); });
    EXPECT_TRUE(eventually([&] { return !emulation.powered.load(); }));
  });
  switcher.join();
  postAndWait(emulation);
  postAndWait(emulation);
  EXPECT_EQ(whileOff.load(), 0) << "a chunk ran on a machine that is off";
  emulation.stop();
}

// A window's frame read skips the frame while the machine is held elsewhere,
// until its last read is FRAME_READ_PATIENCE old; then it waits its turn.
// Skipped frames are no reads, and posted closures run before the read.
// The frames' times are the test's own.
TEST(EmulationFrameRead, SkipsWhileTheMachineIsHeldUntilPatienceRunsOut) {
  Emulation emulation;
  Emulation::FrameRead frameRead;
  std::vector<int> order;
  const Clock::time_point start = ManualClock().now();
  const auto read = [&](Clock::duration at) {
    return emulation.readEveryFrame(frameRead, [&](MachineHost&) { order.push_back(0); }, start + at);
  };
  ASSERT_TRUE(read(0ms));

  // Holds the machine on another thread until let go.
  struct Holder {
    Emulation& emulation;
    std::atomic<bool> held{false}, release{false}, gaveUp{false};
    std::thread thread;
    explicit Holder(Emulation& e) : emulation(e) {
      thread = std::thread([this] {
        emulation.withMachine([this](MachineHost&) {
          held = true;
          gaveUp = !eventually([this] { return release.load(); });
        });
      });
      while (!held) std::this_thread::yield();
    }
    // Lets go from another thread, a moment after the caller begins to wait.
    std::thread letGoSoon(std::atomic<bool>& waiting) {
      return std::thread([this, &waiting] {
        while (!waiting) std::this_thread::yield();
        for (int i = 0; i < 1000; ++i) std::this_thread::yield();
        release = true;
      });
    }
    ~Holder() { thread.join(); }
  };

  {
    Holder holder(emulation);
    emulation.post([&](MachineHost&) { order.push_back(1); });
    for (const auto at : {1ms, 50ms, 99ms}) EXPECT_FALSE(read(at)) << at.count() << " ms";
    EXPECT_EQ(order, (std::vector<int>{0})) << "a skipped frame ran nothing";
    std::atomic<bool> waiting{true};
    std::thread letGo = holder.letGoSoon(waiting);
    EXPECT_TRUE(read(100ms)) << "patience ran out: the read waits for the machine";
    letGo.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 0}));
    EXPECT_FALSE(holder.gaveUp.load());
  }
  EXPECT_TRUE(read(101ms)) << "a free machine is read at once";

  // Patience counts from the last read, the waited one too.
  {
    Holder holder(emulation);
    EXPECT_FALSE(read(200ms));
    std::atomic<bool> waiting{true};
    std::thread letGo = holder.letGoSoon(waiting);
    EXPECT_TRUE(read(201ms));
    letGo.join();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 0, 0, 0}));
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
  ASSERT_TRUE(eventually([&] { return first.load() > 3 && second.load() > 3; }));
  EXPECT_TRUE(emulation.removeAfterChunk(a));
  EXPECT_FALSE(emulation.removeAfterChunk(a));
  const uint64_t stopped = first.load();
  const uint64_t running = second.load();
  ASSERT_TRUE(eventually([&] { return second.load() > running + 3; }));
  EXPECT_EQ(first.load(), stopped);
  EXPECT_TRUE(emulation.removeAfterChunk(b));
  emulation.stop();
}

}  // namespace
