#include "host/audio_output.h"

#include <atomic>
#include <climits>

namespace k7m::native {

namespace {

int64_t ticks(AudioOutput::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

int64_t nanos(std::chrono::milliseconds ms) { return std::chrono::duration_cast<std::chrono::nanoseconds>(ms).count(); }

}  // namespace

struct AudioOutput::Impl {
  std::function<Clock::time_point()> clock = [] { return Clock::now(); };
  std::unique_ptr<AudioDevice> device;
  Fill fill;
  double sampleRate = 48000.0;
  bool open = false;
  int64_t openedAt = 0;
  int64_t nextRetry = 0;
  // Written by the render thread, read by the emulation thread.
  std::atomic<int64_t> lastCallback{0};

  void render(float* out, unsigned long frames) {
    lastCallback.store(ticks(clock()), std::memory_order_relaxed);
    fill(out, frames);
  }

  bool openDevice() {
    if (!device || !fill) return false;
    lastCallback.store(0, std::memory_order_relaxed);
    openedAt = ticks(clock());
    open = device->open(sampleRate, [this](float* out, unsigned long frames) { render(out, frames); });
    return open;
  }

  void closeDevice() {
    if (open && device) device->close();
    open = false;
  }
};

AudioOutput::AudioOutput() : impl(std::make_unique<Impl>()) {}

AudioOutput::AudioOutput(std::unique_ptr<AudioDevice> device) : AudioOutput() { impl->device = std::move(device); }

AudioOutput::~AudioOutput() {
  stop();
  impl->fill = nullptr;
}

void AudioOutput::setDevice(std::unique_ptr<AudioDevice> device) {
  stop();
  impl->device = std::move(device);
}

void AudioOutput::setClock(std::function<Clock::time_point()> clock) {
  if (clock) impl->clock = std::move(clock);
}

AudioOutput::Clock::time_point AudioOutput::now() const { return impl->clock(); }

bool AudioOutput::start(double sampleRate, Fill fill) {
  impl->closeDevice();
  impl->fill = std::move(fill);
  impl->sampleRate = sampleRate;
  impl->nextRetry = ticks(impl->clock()) + nanos(RETRY_INTERVAL);
  return impl->openDevice();
}

void AudioOutput::stop() {
  impl->closeDevice();
  // A stopped output is not tried again until the next start.
  impl->nextRetry = INT64_MAX;
}

bool AudioOutput::running() const {
  if (!impl->open || !impl->device || !impl->device->connected()) return false;
  const int64_t now = ticks(impl->clock());
  const int64_t last = impl->lastCallback.load(std::memory_order_relaxed);
  if (last == 0) return now - impl->openedAt < nanos(FIRST_CALL_GRACE);
  return now - last < nanos(STALL_LIMIT);
}

bool AudioOutput::retry(Clock::time_point now) {
  if (running()) return true;
  if (!impl->device || !impl->fill || ticks(now) < impl->nextRetry) return false;
  impl->nextRetry = ticks(now) + nanos(RETRY_INTERVAL);
  // A device that is open and connected but silent is left alone: closing it
  // would wait on a render thread that may itself be stuck. Its callbacks
  // take over again when they return.
  if (impl->open && impl->device->connected()) return false;
  impl->closeDevice();
  return impl->openDevice();
}

}  // namespace k7m::native
