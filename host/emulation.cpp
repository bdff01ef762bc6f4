/*
 * Runs the machine on its own thread in chunks of 800 frames and hands sound and pictures to other
 * threads. The loop in run decides when a chunk is due, from the fill of the sound ring or from
 * elapsed clock time, and refill runs it under the machine lock. Sound crosses to the render
 * callback through a ring with one writer and one reader, pictures through the frame queue.
 * Setters and posted closures change the machine under the same lock, and a change of power or
 * machine raises a resync flag that makes the callback drop stale sound.
 */
#include "host/emulation.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/disk/disk_controller.h"

namespace k7m::native {

// ---------------------------------------------------------------------------
// Frame queue

bool FrameQueue::push(const uint8_t* src, int width, int height, bool changed) {
  // Only push moves written and only take moves taken, so each side reads its own counter relaxed
  // and the other's with acquire.
  const int32_t w = written.load(std::memory_order_relaxed);
  if (w - taken.load(std::memory_order_acquire) >= SLOTS - 1) return false;
  if (src == nullptr || width <= 0 || height <= 0) return false;
  Frame& slot = slots[w % SLOTS];
  const size_t bytes = size_t(width) * size_t(height) * 4;
  slot.pixels.resize(bytes);
  std::memcpy(slot.pixels.data(), src, bytes);
  slot.width = width;
  slot.height = height;
  slot.changed = changed;
  // Released after the pixels are in, so a reader that sees the new count sees a whole frame.
  written.store(w + 1, std::memory_order_release);
  return true;
}

const FrameQueue::Frame* FrameQueue::take() {
  const int32_t w = written.load(std::memory_order_acquire);
  const int32_t t = taken.load(std::memory_order_relaxed);
  const int32_t unread = w - t;
  if (unread <= 0) return nullptr;
  // With written 5 and taken 2, three frames wait: frame 4 is returned, 2 and 3 are skipped, and
  // taken becomes 5.
  const int32_t number = unread >= SLOTS - 1 ? w - 1 : t;
  for (int32_t skipped = t; skipped < number; ++skipped)
    slots[number % SLOTS].changed = slots[number % SLOTS].changed || slots[skipped % SLOTS].changed;
  // The returned slot stays untouched until the next take: push stops after frame number + 3, and
  // the slot comes round again only at number + 4.
  taken.store(number + 1, std::memory_order_release);
  return &slots[number % SLOTS];
}

// ---------------------------------------------------------------------------
// Construction and lifecycle

Emulation::Emulation() : ring(RING_FRAMES * 2, 0.0f) {
  paceClock = [] { return std::chrono::steady_clock::now(); };
  speedClock = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
}

void Emulation::setPaceClock(std::function<std::chrono::steady_clock::time_point()> clock) {
  // The emulation thread reads this clock without a lock, so a change is ignored once that thread
  // exists.
  if (!thread.joinable() && clock) paceClock = std::move(clock);
}

void Emulation::setSpeedClock(std::function<double()> clock) {
  std::lock_guard<std::mutex> lock(machineMutex);
  speedClock = std::move(clock);
  // Times from two clocks do not compare, so the measurement starts afresh.
  speed.reset();
  speedRatio.store(-1.0, std::memory_order_relaxed);
}

void Emulation::beforeChunkLockForTesting(std::function<void()> hook) {
  if (!thread.joinable()) beforeChunkLock = std::move(hook);
}

Emulation::Emulation(std::unique_ptr<AudioDevice> device) : Emulation() { audio.setDevice(std::move(device)); }

// Destroying a std::thread that is still joinable ends the program, so it is joined here.
Emulation::~Emulation() { stop(); }

// Does nothing when already started. The output is started before the thread exists, because run
// goes on to use its unlocked state. Power is left as it was: a machine that is off runs no chunk
// until setPowered(true).
void Emulation::start(MachineId id, size_t fastRamBytes) {
  if (thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(machineMutex);
    host.setIIgsFastRam(fastRamBytes);
    host.setMachine(id);
    clockMhz.store(host.clockHz() / 1e6, std::memory_order_relaxed);
    applyGain();
  }
  // Without a device the thread keeps time by the clock.
  audio.start(SAMPLE_RATE, [this](float* out, unsigned long n) { render(out, n); });
  stopRequested.store(false);
  thread = std::thread([this] { run(); });
}

void Emulation::stop() {
  if (!thread.joinable()) return;
  // The flag goes up before the signal, so the woken thread finds it set. The output is stopped
  // only after the join, since run may be retrying it until then.
  stopRequested.store(true);
  wake.signal();
  thread.join();
  audio.stop();
  pacedByAudio.store(false);
}

// ---------------------------------------------------------------------------
// Setters

void Emulation::applyGain() { gain.store(muted ? 0.0f : volume, std::memory_order_release); }

void Emulation::setPowered(bool on) {
  if (powered.load() == on) return;
  // Counted before the state changes, so refill can tell that the power went off and on again even
  // if it sees powered true both times.
  powerSwitches.fetch_add(1, std::memory_order_acq_rel);
  // Off before the lock: the thread starts no chunk after the one under way,
  // so this waits for that one at most.
  if (!on) powered.store(false, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(machineMutex);
    // Work posted before the switch runs ahead of the reset, not on the freshly reset machine.
    applyPosted();
    if (on) {
      host.reset();
    } else if (DiskController* controller = host.diskController()) {
      controller->stopMotor();
    }
  }
  resync.store(true, std::memory_order_release);
  if (on) powered.store(true, std::memory_order_release);
  // Spares the thread the rest of its time-out.
  wake.signal();
}

bool Emulation::setMachine(MachineId id) {
  bool result;
  {
    std::lock_guard<std::mutex> lock(machineMutex);
    // Closures posted for the old machine still reach it before the change.
    applyPosted();
    result = host.setMachine(id);
    clockMhz.store(host.clockHz() / 1e6, std::memory_order_relaxed);
    applyGain();
  }
  resync.store(true, std::memory_order_release);
  return result;
}

bool Emulation::setIIgsFastRam(size_t bytes) {
  bool result;
  {
    std::lock_guard<std::mutex> lock(machineMutex);
    applyPosted();
    result = host.setIIgsFastRam(bytes);
    applyGain();
  }
  resync.store(true, std::memory_order_release);
  return result;
}

void Emulation::setVolume(float v) {
  std::lock_guard<std::mutex> lock(machineMutex);
  // Clamped to 0 through 1, so 1.4 becomes 1. Muting leaves this value alone, ready for when sound
  // returns.
  volume = v > 1.0f ? 1.0f : (v < 0.0f ? 0.0f : v);
  applyGain();
}

void Emulation::setMuted(bool m) {
  std::lock_guard<std::mutex> lock(machineMutex);
  muted = m;
  applyGain();
}

// ---------------------------------------------------------------------------
// Posted work

void Emulation::post(Closure closure) {
  // Takes only the queue lock, so posting does not wait for a chunk. The closure runs on whichever
  // thread next calls applyPosted.
  std::lock_guard<std::mutex> lock(queueMutex);
  posted.push_back(std::move(closure));
}

std::unique_lock<std::mutex> Emulation::lockForFrameRead(std::chrono::steady_clock::time_point& last,
                                                         std::chrono::steady_clock::time_point now) {
  std::unique_lock<std::mutex> lock(machineMutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    // Misses do not move last, so they add up: after a read at 0 ms, with frames every 16 ms and
    // the lock busy each time, those at 16 to 96 go without and the one at 112 waits.
    if (now - last < FRAME_READ_PATIENCE) {
      framesReadGoneWithout.fetch_add(1, std::memory_order_relaxed);
      return {};
    }
    // Being counted keeps refill from going for the lock again ahead of this window.
    waitingUi.fetch_add(1, std::memory_order_relaxed);
    lock.lock();
    waitingUi.fetch_sub(1, std::memory_order_relaxed);
  }
  last = now;
  applyPosted();
  return lock;
}

void Emulation::applyPosted() {
  std::vector<Closure> batch;
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (posted.empty()) return;
    // Swapping the batch out frees the queue lock while closures run, so a closure may post
    // another, which waits for the next applyPosted. The machine lock stays held, so a closure
    // must not call anything that takes it.
    batch.swap(posted);
  }
  for (Closure& closure : batch) {
    if (closure) closure(host);
  }
}

uint64_t Emulation::addAfterChunk(ChunkListener listener) {
  std::lock_guard<std::mutex> lock(machineMutex);
  const uint64_t id = nextListener++;
  // An empty listener uses up an id but is not stored, so removing it answers false.
  if (listener) afterChunk.push_back({id, std::move(listener)});
  return id;
}

bool Emulation::removeAfterChunk(uint64_t id) {
  // Listeners run under this lock, so once this returns the removed one is neither running nor
  // called again.
  std::lock_guard<std::mutex> lock(machineMutex);
  const auto found = std::find_if(afterChunk.begin(), afterChunk.end(), [id](const Listener& l) { return l.id == id; });
  if (found == afterChunk.end()) return false;
  afterChunk.erase(found);
  return true;
}

// ---------------------------------------------------------------------------
// The emulation thread

namespace {

// Linux keeps the nice value per thread, so passing the thread id leaves the other threads as they
// are.
void raiseThreadPriority() {
  // A high, ordinary priority: the thread must keep up with the sound card
  // but must not starve the user interface. Refused without the privilege,
  // which is harmless.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  (void)setpriority(PRIO_PROCESS, tid, -5);
}

}  // namespace

void Emulation::run() {
  raiseThreadPriority();
  std::vector<float> chunk(size_t(CHUNK_FRAMES) * 2, 0.0f);
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = paceClock();
  double backlog = 0.0;
  // The power switches the backlog was owed over.
  uint64_t owedOver = powerSwitches.load(std::memory_order_acquire);
  bool wasAudio = false;

  while (!stopRequested.load()) {
    bool withAudio = audio.running();
    if (!withAudio) withAudio = audio.retry(audio.now());
    if (withAudio && !wasAudio) {
      // Back on the device's pace: what sat in the ring is stale.
      resync.store(true, std::memory_order_release);
    }
    wasAudio = withAudio;
    pacedByAudio.store(withAudio, std::memory_order_relaxed);

    // The render callback can end this wait early; the time-out brings the loop back to check the
    // output even when callbacks have stopped.
    wake.waitFor(withAudio ? AUDIO_WAIT : CLOCK_WAIT);
    if (stopRequested.load()) break;
    const Clock::time_point now = paceClock();

    if (powered.load(std::memory_order_acquire)) {
      if (withAudio) {
        // An empty ring takes two chunks, 0 to 800 to 1600; one holding 900 frames takes a single
        // chunk and stops at 1700.
        while (!stopRequested.load() && powered.load(std::memory_order_acquire) &&
               ringWrite.load(std::memory_order_relaxed) - ringRead.load(std::memory_order_acquire) < REFILL_BELOW) {
          refill(chunk.data(), true);
        }
      } else {
        if (const uint64_t switches = powerSwitches.load(std::memory_order_acquire); switches != owedOver) {
          owedOver = switches;
          backlog = 0.0;
        }
        // The cap of 0.1 s is 4800 frames, or six chunks, and a clock that steps back adds
        // nothing.
        const double elapsed = std::min(std::chrono::duration<double>(now - last).count(), MAX_CATCH_UP_SECONDS);
        backlog += std::max(elapsed, 0.0) * SAMPLE_RATE;
        // A 16 ms pass earns 768 frames, too few for a chunk; the next makes 1536, so one chunk
        // runs and 736 carry over.
        while (!stopRequested.load() && powered.load(std::memory_order_acquire) && backlog >= CHUNK_FRAMES) {
          // Time owed to a machine that has been off since, however briefly,
          // is not run on it once it is on again, whether or not this loop
          // saw it off.
          if (!refill(chunk.data(), false, owedOver)) {
            owedOver = powerSwitches.load(std::memory_order_acquire);
            backlog = 0.0;
            break;
          }
          backlog -= CHUNK_FRAMES;
        }
      }
    } else {
      // Posted work still reaches a machine that is off, once each pass.
      std::lock_guard<std::mutex> lock(machineMutex);
      applyPosted();
      backlog = 0.0;
      speed.reset();
      speedRatio.store(-1.0, std::memory_order_relaxed);
      machinePaused.store(false, std::memory_order_relaxed);
    }
    // Moved on in every mode, so time spent paced by audio or switched off is not charged when the
    // clock takes over.
    last = now;
  }
  pacedByAudio.store(false, std::memory_order_relaxed);
}

bool Emulation::refill(float* chunk, bool toRing, uint64_t owedOver) {
  if (beforeChunkLock) beforeChunkLock();
  // A std::mutex promises no fairness: this thread could release it and retake it ahead of a
  // waiting window. Counted waiters go first, unless a stop is requested.
  while (waitingUi.load(std::memory_order_relaxed) > 0 && !stopRequested.load(std::memory_order_relaxed)) {
    sched_yield();
  }
  std::lock_guard<std::mutex> lock(machineMutex);
  // Switched off while this waited for the lock: the chunk is not run, and
  // the work posted since goes to the machine as one that is off.
  if (!powered.load(std::memory_order_acquire)) return false;
  // Checked under the lock, where the wait is over. The audio path gives no count, as it refills a
  // ring and owes no elapsed time.
  if (owedOver != ANY_SWITCHES && powerSwitches.load(std::memory_order_acquire) != owedOver) return false;
  applyPosted();
  std::fill(chunk, chunk + size_t(CHUNK_FRAMES) * 2, 0.0f);
  // The time the chunk really covered: a break cuts it short, a paused
  // machine covers none.
  const uint64_t timeBefore = host.machineTime();
  host.generateStereoAudioSamples(chunk, CHUNK_FRAMES);
  const uint64_t timeAfter = host.machineTime();
  const double hz = host.machineTimeHz();
  // Machine time that stood still or went back counts as zero, which also keeps the unsigned
  // difference from wrapping.
  const double covered = timeAfter > timeBefore && hz > 0.0 ? double(timeAfter - timeBefore) / hz : 0.0;
  // Called before isPaused is read, so a listener that sets the machine running again spares it
  // the fade-out.
  for (Listener& listener : afterChunk) listener.call(host);
  chunkCount.fetch_add(1, std::memory_order_relaxed);
  clockMhz.store(host.clockHz() / 1e6, std::memory_order_relaxed);

  // A pausing machine fades to silence over one chunk and stays silent; a
  // resuming one fades back in.
  const bool paused = host.isPaused();
  speed.add(speedClock(), covered);
  speedRatio.store(speed.ratio(), std::memory_order_relaxed);
  machinePaused.store(paused, std::memory_order_relaxed);
  const float target = paused ? 0.0f : 1.0f;
  // From 1 to 0 the level falls by 1/800 a frame. Once it is 0 the step is 0 too, and the paused
  // test keeps multiplying later chunks by zero.
  if (rampLevel != target || paused) {
    const float step = (target - rampLevel) / float(CHUNK_FRAMES);
    for (int i = 0; i < CHUNK_FRAMES; ++i) {
      const float level = rampLevel + float(i + 1) * step;
      chunk[2 * i] *= level;
      chunk[2 * i + 1] *= level;
    }
    rampLevel = target;
  }

  if (toRing) {
    const uint64_t w = ringWrite.load(std::memory_order_relaxed);
    const uint64_t queued = w - ringRead.load(std::memory_order_acquire);
    // Both counters keep growing and only the index wraps, so their difference is the number of
    // frames queued. Frames without room are dropped.
    const uint64_t room = queued >= ringFrames ? 0 : ringFrames - queued;
    const uint64_t count = std::min<uint64_t>(CHUNK_FRAMES, room);
    for (uint64_t i = 0; i < count; ++i) {
      const size_t index = size_t((w + i) % ringFrames) * 2;
      ring[index] = chunk[2 * i];
      ring[index + 1] = chunk[2 * i + 1];
    }
    ringWrite.store(w + count, std::memory_order_release);
  }

  // A picture the queue had no room for goes out at a later chunk: a paused
  // machine finishes no other frame to take its place.
  if (host.consumeFrameSamples() > 0) pictureWaiting = true;
  if (pictureWaiting) {
    const MachineProfile& profile = host.currentProfile();
    const size_t expected = size_t(profile.frameWidth) * size_t(profile.frameHeight) * 4;
    const uint8_t* pixels = host.framebuffer();
    // push copies width times height times 4 bytes, so a framebuffer of another size is passed
    // over rather than read past its end.
    if (pixels == nullptr || host.framebufferSize() != expected) {
      pictureWaiting = false;
    } else {
      // Measured against the last frame queued, so a frame dropped at a full
      // queue passes its change on.
      const uint64_t picture = host.pictureVersion();
      const bool changed = host.buildCount != queuedBuild || picture != queuedPicture;
      if (frames.push(pixels, profile.frameWidth, profile.frameHeight, changed)) {
        pictureWaiting = false;
        queuedBuild = host.buildCount;
        queuedPicture = picture;
        // Runs with the machine lock held, so it must not take that lock itself.
        if (frameReady) frameReady();
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The render thread

void Emulation::render(float* out, unsigned long n) {
  // Only this thread moves ringRead, which is why others ask for a resync by flag. Skipping to the
  // write position empties the ring.
  if (resync.exchange(false, std::memory_order_acq_rel)) {
    ringRead.store(ringWrite.load(std::memory_order_acquire), std::memory_order_release);
  }
  const uint64_t r = ringRead.load(std::memory_order_relaxed);
  const uint64_t available = ringWrite.load(std::memory_order_acquire) - r;
  const uint64_t take = std::min<uint64_t>(available, n);
  for (uint64_t i = 0; i < take; ++i) {
    const size_t index = size_t((r + i) % ringFrames) * 2;
    out[2 * i] = ring[index];
    out[2 * i + 1] = ring[index + 1];
  }
  // A short ring is padded with silence: with 800 frames queued and 1024 asked for, the last 224
  // are zero.
  std::fill(out + take * 2, out + size_t(n) * 2, 0.0f);
  // Released after the copy, so the writer cannot reuse these frames while they are still being
  // read.
  ringRead.store(r + take, std::memory_order_release);

  const float g = gain.load(std::memory_order_acquire);
  for (size_t i = 0; i < size_t(n) * 2; ++i) out[i] *= g;
  // The click is added after the gain loop and takes the gain as an argument, so it is scaled once
  // and muted with the rest.
  driveSounds.mix(out, n, g);
  equalizer.process(out, n);
  if (ringWrite.load(std::memory_order_acquire) - ringRead.load(std::memory_order_relaxed) < REFILL_BELOW) {
    wake.signal();
  }
}

}  // namespace k7m::native
