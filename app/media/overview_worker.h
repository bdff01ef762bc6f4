#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/disk/disk_image.h"
#include "core/disk/disk_overview.h"

namespace k7m::native {

// Builds the overviews of the disks in a panel's two drives on a thread of
// its own, from copies of the disks taken under the machine lock: the
// interface never waits for the analysis, and each build analyses only the
// tracks that changed since the drive's last one. The thread starts with the
// first request.
class OverviewWorker {
 public:
  static constexpr int DRIVES = 2;

  struct Result {
    uint64_t disk = 0;  // as requested
    std::vector<uint8_t> record;
    int analysed = 0;  // tracks analysed for it
  };

  // `ready` runs on the worker's thread after each build.
  explicit OverviewWorker(std::function<void()> ready = {});
  ~OverviewWorker();
  OverviewWorker(const OverviewWorker&) = delete;
  OverviewWorker& operator=(const OverviewWorker&) = delete;

  // Surveys a copy of the disk in `drive` (side -1 for a 5.25-inch disk);
  // `disk` comes back with the result, so a result for a disk that has gone
  // since is told apart. A request still waiting for the drive is replaced.
  void request(int drive, uint64_t disk, std::unique_ptr<DiskImage> copy, int side, int width);
  // The newest record finished for `drive` since the last call.
  std::optional<Result> take(int drive);
  // Whether a request for `drive` waits or is being built.
  bool busy(int drive) const;

  // Waits until no request waits or is being built, at most `guard`; false
  // when that ran out.
  bool waitUntilIdle(std::chrono::milliseconds guard);
  // While held, requests wait and no build starts.
  void hold(bool on);

 private:
  struct Job {
    uint64_t disk = 0;
    std::unique_ptr<DiskImage> copy;
    int side = -1;
    int width = 0;
  };
  struct Slot {
    std::unique_ptr<Job> waiting;
    std::optional<Result> done;
    bool building = false;
  };

  void run();
  bool idleLocked() const;

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable settled;
  Slot slots[DRIVES];
  bool stopping = false;
  bool held = false;
  std::function<void()> ready;
  // Touched by the worker's thread alone.
  inspect::OverviewRows rows[DRIVES];
  std::thread thread;
};

}  // namespace k7m::native
