#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "core/machine_profile.h"
#include "host/audio_output.h"
#include "host/drive_sounds.h"
#include "host/equalizer.h"
#include "host/machine_host.h"
#include "host/speed_meter.h"

namespace k7m::native {

// Finished video frames from the emulation thread to the user interface:
// four slots, at most three unread, so the slot being filled is never the
// one being read.
class FrameQueue {
 public:
  struct Frame {
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
    // The picture differs from the one in the frame queued before it.
    bool changed = true;
  };
  static constexpr int SLOTS = 4;

  // Emulation thread: stores a frame unless three wait already.
  bool push(const uint8_t* src, int width, int height, bool changed = true);
  // User-interface thread: the oldest waiting frame, or the newest when three
  // wait (the older ones are skipped, and a change in one of them counts as
  // the newest's); null when none waits.
  const Frame* take();
  int waiting() const { return written.load(std::memory_order_acquire) - taken.load(std::memory_order_acquire); }

  Frame slots[SLOTS];
  std::atomic<int32_t> written{0};
  std::atomic<int32_t> taken{0};
};

// Wakes the emulation thread. Signalled from the audio render thread, which
// must never block; every wait has a time-out.
class WakeSignal {
 public:
  void signal() { semaphore.release(); }
  // True when signalled within the time-out. Signals that piled up while
  // nobody waited are folded into this one wake-up.
  bool waitFor(std::chrono::milliseconds timeout) {
    const bool woken = semaphore.try_acquire_for(timeout);
    while (semaphore.try_acquire()) {
    }
    return woken;
  }

 private:
  std::counting_semaphore<> semaphore{0};
};

// Owns the machine host and runs it on a thread of its own, paced by the
// audio output (or by the clock when no output is calling back), handing
// finished frames to the user interface and sound to the output. The user
// interface reaches the machine only under the machine lock: with priority
// through withMachine, once a frame through readEveryFrame, or by posting
// closures that run under the lock in posting order.
class Emulation {
 public:
  using Closure = std::function<void(host::MachineHost&)>;

  static constexpr double SAMPLE_RATE = 48000.0;
  static constexpr int CHUNK_FRAMES = 800;
  static constexpr size_t RING_FRAMES = 24000;
  // The ring is topped up while no more than this many frames are queued.
  static constexpr uint64_t REFILL_BELOW = 1600;
  static constexpr std::chrono::milliseconds AUDIO_WAIT{50};
  static constexpr std::chrono::milliseconds CLOCK_WAIT{16};
  // Without audio the thread catches up at most this much after a stall.
  static constexpr double MAX_CATCH_UP_SECONDS = 0.1;

  // Without a device the machine runs silently, paced by the clock.
  Emulation();
  explicit Emulation(std::unique_ptr<AudioDevice> device);
  ~Emulation();
  Emulation(const Emulation&) = delete;
  Emulation& operator=(const Emulation&) = delete;

  void start(MachineId id, size_t fastRamBytes);
  void stop();
  bool started() const { return thread.joinable(); }

  void setPowered(bool on);
  bool setMachine(MachineId id);
  bool setIIgsFastRam(size_t bytes);
  void setVolume(float v);
  void setMuted(bool m);

  void post(Closure closure);

  template <class F>
  auto withMachine(F&& f) -> decltype(f(std::declval<host::MachineHost&>())) {
    waitingUi.fetch_add(1, std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(machineMutex);
    waitingUi.fetch_sub(1, std::memory_order_relaxed);
    applyPosted();
    return f(host);
  }

  // A window's last read of the machine, for readEveryFrame.
  class FrameRead {
    friend class Emulation;
    std::chrono::steady_clock::time_point last{};
  };

  // For windows that read the machine every frame: runs f(host) with the
  // lock when it is free. When the emulation holds it, the frame goes
  // without unless the window's last read is FRAME_READ_PATIENCE old or
  // more; then the window waits its turn as a counted one. Posted closures
  // run before f. Answers whether f ran. `now` is the frame's time.
  static constexpr std::chrono::milliseconds FRAME_READ_PATIENCE{100};
  // How many frame reads went without since the start: a frame drawn from
  // a snapshot kept over may show the machine as it was a moment before.
  std::atomic<uint64_t> framesReadGoneWithout{0};
  template <class F>
  bool readEveryFrame(FrameRead& read, F&& f,
                      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
    std::unique_lock<std::mutex> lock = lockForFrameRead(read.last, now);
    if (!lock.owns_lock()) return false;
    f(host);
    return true;
  }

  // Whether the thread paces itself by the audio output right now.
  bool audioPaced() const { return pacedByAudio.load(std::memory_order_relaxed); }

  // The render thread's fill function.
  void render(float* out, unsigned long frames);

  std::thread thread;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> powered{false};
  // Moved by every switch of the power: the time owed to a machine is no
  // longer owed once it has been off, however briefly.
  std::atomic<uint64_t> powerSwitches{0};
  size_t ringFrames = RING_FRAMES;
  std::vector<float> ring;
  std::atomic<uint64_t> ringWrite{0};
  std::atomic<uint64_t> ringRead{0};
  std::atomic<bool> resync{false};
  FrameQueue frames;
  AudioOutput audio;
  DriveSounds driveSounds{SAMPLE_RATE};
  Equalizer equalizer{SAMPLE_RATE};
  WakeSignal wake;
  std::atomic<float> gain{0.5f};
  float rampLevel = 1.0f;
  float volume = 0.5f;
  bool muted = false;
  std::atomic<double> clockMhz{0.0};
  // The share of real time the machine keeps up with (SpeedMeter): the time
  // its chunks really covered over the real time they took, negative while
  // there is no reading.
  std::atomic<double> speedRatio{-1.0};
  // The machine was paused at the end of the last chunk.
  std::atomic<bool> machinePaused{false};
  // The real time the speed is measured against, in seconds; the steady
  // clock unless a test hands in its own. Takes the machine lock.
  void setSpeedClock(std::function<double()> clock);
  // The real time a machine without sound device is paced by; the steady
  // clock unless a test hands in its own before start().
  void setPaceClock(std::function<std::chrono::steady_clock::time_point()> clock);
  // For tests, before start(): runs on the emulation thread each time it has
  // decided on a chunk, before it waits for the machine lock.
  void beforeChunkLockForTesting(std::function<void()> hook);
  std::atomic<uint64_t> chunkCount{0};
  // Runs on the emulation thread whenever a finished picture was queued.
  std::function<void()> frameReady;

  // Listeners run on the emulation thread after every chunk, with the
  // machine lock held (the debugger lets a stop whose condition is false run
  // on there). Both calls take the lock, so neither may be made with it held
  // or from a listener; removing answers whether the id was listening.
  using ChunkListener = std::function<void(host::MachineHost&)>;
  uint64_t addAfterChunk(ChunkListener listener);
  bool removeAfterChunk(uint64_t id);

 private:
  // The machine and the lock that guards it: reached only through
  // withMachine, readEveryFrame, posted closures and the emulation thread.
  host::MachineHost host;
  std::mutex machineMutex;
  std::atomic<int32_t> waitingUi{0};
  std::mutex queueMutex;
  std::vector<Closure> posted;

  // Only with machineMutex held.
  void applyPosted();
  // An empty lock means skip this frame; with the lock taken, posted
  // closures have run and `last` is now.
  std::unique_lock<std::mutex> lockForFrameRead(std::chrono::steady_clock::time_point& last,
                                                std::chrono::steady_clock::time_point now);

  struct Listener {
    uint64_t id;
    ChunkListener call;
  };
  std::vector<Listener> afterChunk;
  uint64_t nextListener = 1;

  void run();
  // One chunk; false, with nothing run, when the machine was switched off
  // meanwhile, or its power switched since `owedOver` (a count of
  // powerSwitches) when one is given.
  static constexpr uint64_t ANY_SWITCHES = ~uint64_t(0);
  bool refill(float* chunk, bool toRing, uint64_t owedOver = ANY_SWITCHES);
  void applyGain();

  std::atomic<bool> pacedByAudio{false};
  SpeedMeter speed;
  // The machine and picture of the last frame queued.
  uint64_t queuedBuild = UINT64_MAX;
  uint64_t queuedPicture = 0;
  // Only with machineMutex held.
  std::function<double()> speedClock;
  // Read by the emulation thread only; set before it starts.
  std::function<std::chrono::steady_clock::time_point()> paceClock;
  std::function<void()> beforeChunkLock;
  // Emulation thread only: a finished picture still to be queued.
  bool pictureWaiting = false;
};

}  // namespace k7m::native
