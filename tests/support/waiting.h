#pragma once

// Waiting in tests for what another thread or process does. A test decides
// by what happened; its deadlines only keep a hang from lasting for ever,
// and are long, since a loaded machine may take its time getting there.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace tessan::test {

inline constexpr std::chrono::seconds HANG_GUARD{180};

// Polls `done` until it holds or `limit` has passed; answers whether it held.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = HANG_GUARD) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A steady clock that moves only when the test moves it; it may be read from
// any thread.
class ManualClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  time_point now() const { return time_point(std::chrono::nanoseconds(ticks.load())); }
  void advance(std::chrono::nanoseconds by) { ticks.fetch_add(by.count()); }

 private:
  // Well away from zero, which some clocks' users take for "never".
  std::atomic<int64_t> ticks{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

}  // namespace tessan::test
