#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace k7m::native {

// A sound device that pulls interleaved float32 stereo from a render function
// called on the device's own thread. The platform layer supplies one; the
// host never names the sound library behind it.
class AudioDevice {
 public:
  using Render = std::function<void(float*, unsigned long)>;

  virtual ~AudioDevice() = default;
  // Opens the default output at the rate and starts calling render; false
  // when there is no device or it refuses the format.
  virtual bool open(double sampleRate, Render render) = 0;
  // Stops the callbacks; after it returns render is not called again.
  virtual void close() = 0;
  // False once the system reports the opened device gone.
  virtual bool connected() const = 0;
};

// The output the emulation feeds: one fill function on the device's render
// thread. Only the device's callbacks can pace the emulation, so running()
// also answers false when the callbacks have stopped arriving; the emulation
// then keeps time by the clock. A device that was lost or could not be
// opened is tried again now and then (retry).
class AudioOutput {
 public:
  using Fill = std::function<void(float*, unsigned long)>;
  using Clock = std::chrono::steady_clock;

  // Callbacks further apart than this mean the device has stalled.
  static constexpr std::chrono::milliseconds STALL_LIMIT{250};
  // How long a freshly opened device may take to call for the first time.
  static constexpr std::chrono::milliseconds FIRST_CALL_GRACE{500};
  static constexpr std::chrono::milliseconds RETRY_INTERVAL{2000};

  AudioOutput();
  explicit AudioOutput(std::unique_ptr<AudioDevice> device);
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Replaces the device; the output is stopped first.
  void setDevice(std::unique_ptr<AudioDevice> device);
  // The clock that callbacks, stalls and retries are timed by (the steady
  // clock unless a test gives its own); set before start. It is read on the
  // device's thread too.
  void setClock(std::function<Clock::time_point()> clock);
  Clock::time_point now() const;

  bool start(double sampleRate, Fill fill);
  void stop();
  // The device is open, still connected and calling back.
  bool running() const;
  // When the output is not running and a retry is due: reopens the device
  // (closing a lost one first). True when it runs afterwards.
  bool retry(Clock::time_point now);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace k7m::native
