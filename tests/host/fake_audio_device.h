#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/audio_output.h"

namespace tessan::test {

// A sound device driven by a thread of its own at the pace of a real card:
// every period it asks for the frames that period spans. It can be made to
// stall (no callbacks), to vanish (disconnected) or to refuse opening.
class FakeAudioDevice : public k7m::native::AudioDevice {
 public:
  struct Control {
    std::atomic<bool> stalled{false};
    std::atomic<bool> disconnected{false};
    std::atomic<bool> refuseOpen{false};
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<uint64_t> framesRendered{0};
    // Periods the device let pass without calling back, stalled or gone.
    std::atomic<uint64_t> silentPeriods{0};
    std::atomic<bool> open{false};
  };

  // framesPerCall 0 asks for what the period spans; more makes a device
  // that drains faster than real time, keeping the emulation always busy.
  explicit FakeAudioDevice(Control& control, std::chrono::milliseconds period = std::chrono::milliseconds(10),
                           unsigned long framesPerCall = 0)
      : control(control), period(period), framesPerCall(framesPerCall) {}
  ~FakeAudioDevice() override { close(); }

  bool open(double sampleRate, Render render) override {
    if (control.refuseOpen.load()) return false;
    close();
    control.opens.fetch_add(1);
    control.disconnected.store(false);
    control.open.store(true);
    running.store(true);
    const auto frames =
        framesPerCall != 0 ? framesPerCall : static_cast<unsigned long>(sampleRate * double(period.count()) / 1000.0);
    worker = std::thread([this, render = std::move(render), frames] {
      std::vector<float> buffer(frames * 2);
      auto next = std::chrono::steady_clock::now();
      while (running.load()) {
        next += period;
        std::this_thread::sleep_until(next);
        if (control.stalled.load() || control.disconnected.load()) {
          control.silentPeriods.fetch_add(1);
          next = std::chrono::steady_clock::now();
          continue;
        }
        render(buffer.data(), frames);
        control.framesRendered.fetch_add(frames);
      }
    });
    return true;
  }

  void close() override {
    if (!worker.joinable()) return;
    running.store(false);
    worker.join();
    control.closes.fetch_add(1);
    control.open.store(false);
  }

  bool connected() const override { return !control.disconnected.load(); }

 private:
  Control& control;
  std::chrono::milliseconds period;
  unsigned long framesPerCall;
  std::atomic<bool> running{false};
  std::thread worker;
};

}  // namespace tessan::test
