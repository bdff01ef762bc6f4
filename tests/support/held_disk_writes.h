#pragma once

// The drive panels' writes as a test sees them: a write can be held before it
// touches the file until the test lets it go (or, if asked, until the
// interface waits for it), and every write is noted as it ends, with how many
// others to the same file were under way when it started. Another program's
// change can be made at the last moment before a write replaces its file, and
// the file system made one that cannot swap two files.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/file_helpers.h"

namespace tessan::test {

class HeldDiskWrites : public k7m::native::DiskFileWrites {
 public:
  struct Write {
    std::string path;
    std::vector<uint8_t> bytes;
    // Writes to the same file under way when this one started.
    int alongside = 0;
  };

  ~HeldDiskWrites() override { release(); }

  // The next write waits before it touches its file; with `untilWaited`, it
  // goes on by itself once the interface waits for it. The interface has
  // waited for nothing since.
  void holdNext(bool untilWaited = false) {
    const std::lock_guard<std::mutex> held(lock);
    holding = true;
    open = false;
    releaseOnWait = untilWaited;
    waited = false;
  }
  void release() {
    {
      const std::lock_guard<std::mutex> held(lock);
      open = true;
    }
    changed.notify_all();
  }
  // Whether a write waits at the hold now; the deadline only guards a hang.
  bool waitUntilHeld() {
    std::unique_lock<std::mutex> held(lock);
    return changed.wait_for(held, std::chrono::seconds(60), [this] { return waitingWrites > 0; });
  }
  bool interfaceWaited() {
    const std::lock_guard<std::mutex> held(lock);
    return waited;
  }
  // In the order they ended.
  std::vector<Write> writes() {
    const std::lock_guard<std::mutex> held(lock);
    return log;
  }
  // The most writes to one file that were ever under way at once.
  int mostAtOnce() {
    const std::lock_guard<std::mutex> held(lock);
    int most = 0;
    for (const Write& w : log) most = std::max(most, w.alongside + 1);
    return most;
  }

  // Made once, at the last moment the next write reaches before the file
  // takes its new contents: as they are swapped in for a whole file, before
  // the first byte for a write of ranges.
  void changeAtNextReplace(std::function<void()> change) {
    const std::lock_guard<std::mutex> held(lock);
    pendingChange = std::move(change);
  }
  // Made once, as soon as the next write is done, before the writer learns
  // how it went.
  void changeAfterNextWrite(std::function<void()> change) {
    const std::lock_guard<std::mutex> held(lock);
    changeAfter = std::move(change);
  }
  // From now on the file system cannot swap two files, as some cannot.
  void cannotExchange() {
    const std::lock_guard<std::mutex> held(lock);
    exchangeRefused = true;
  }
  // How many swaps were asked for.
  int exchanges() {
    const std::lock_guard<std::mutex> held(lock);
    return exchangesAsked;
  }

  int exchange(const std::string& a, const std::string& b) override {
    bool refused = false;
    {
      const std::lock_guard<std::mutex> held(lock);
      ++exchangesAsked;
      refused = exchangeRefused;
    }
    changeNow();
    return refused ? EINVAL : DiskFileWrites::exchange(a, b);
  }

  k7m::native::DiskWrite write(const std::string& path, const std::vector<uint8_t>& bytes,
                               const std::optional<std::vector<std::pair<size_t, size_t>>>& ranges,
                               const std::optional<k7m::native::FileStamp>& expected, int* error,
                               k7m::native::FileStamp* written) override {
    int alongside = 0;
    {
      std::unique_lock<std::mutex> held(lock);
      alongside = underWay[path]++;
      if (holding) {
        holding = false;
        ++waitingWrites;
        changed.notify_all();
        // The deadline only guards a hang: a write never let go goes on.
        changed.wait_for(held, std::chrono::seconds(60), [this] { return open; });
        --waitingWrites;
      }
    }
    if (ranges) changeNow();
    const k7m::native::DiskWrite done = DiskFileWrites::write(path, bytes, ranges, expected, error, written);
    {
      std::function<void()> change;
      {
        const std::lock_guard<std::mutex> held(lock);
        change = std::move(changeAfter);
        changeAfter = nullptr;
      }
      if (change) change();
    }
    const std::lock_guard<std::mutex> held(lock);
    --underWay[path];
    log.push_back({path, bytes, alongside});
    return done;
  }
  void waiting() override {
    {
      const std::lock_guard<std::mutex> held(lock);
      waited = true;
      if (releaseOnWait) open = true;
    }
    changed.notify_all();
  }

 private:
  void changeNow() {
    std::function<void()> change;
    {
      const std::lock_guard<std::mutex> held(lock);
      change = std::move(pendingChange);
      pendingChange = nullptr;
    }
    if (change) change();
  }

  std::mutex lock;
  std::function<void()> pendingChange, changeAfter;
  bool exchangeRefused = false;
  int exchangesAsked = 0;
  std::condition_variable changed;
  bool holding = false, open = true, releaseOnWait = false, waited = false;
  int waitingWrites = 0;
  std::map<std::string, int> underWay;
  std::vector<Write> log;
};

}  // namespace tessan::test
