/*
 * Runs a background thread that turns disk copies into overview records. Each drive has a slot:
 * request() fills its waiting job, run() moves that job out, builds with the mutex released and
 * stores the finished result, which take() hands over once. One mutex guards the slots and flags;
 * `wake` announces work, a changed hold or shutdown, and `settled` announces that no slot has work
 * left.
 */
#include "app/media/overview_worker.h"

namespace k7m::native {

OverviewWorker::OverviewWorker(std::function<void()> r) : ready(std::move(r)) {}

OverviewWorker::~OverviewWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  if (thread.joinable()) thread.join();
}

void OverviewWorker::request(int drive, uint64_t disk, std::unique_ptr<DiskImage> copy, int side, int width) {
  if (drive < 0 || drive >= DRIVES || !copy) return;
  auto job = std::make_unique<Job>();
  job->disk = disk;
  job->copy = std::move(copy);
  job->side = side;
  job->width = width;
  // Declared outside the locked block so that the displaced job's disk copy is freed after the
  // mutex is released.
  std::unique_ptr<Job> replaced;
  {
    std::lock_guard<std::mutex> lock(mutex);
    replaced = std::move(slots[drive].waiting);
    slots[drive].waiting = std::move(job);
    if (!thread.joinable()) thread = std::thread([this] { run(); });
  }
  wake.notify_all();
}

std::optional<OverviewWorker::Result> OverviewWorker::take(int drive) {
  if (drive < 0 || drive >= DRIVES) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex);
  std::optional<Result> out = std::move(slots[drive].done);
  slots[drive].done.reset();
  return out;
}

bool OverviewWorker::busy(int drive) const {
  if (drive < 0 || drive >= DRIVES) return false;
  std::lock_guard<std::mutex> lock(mutex);
  return slots[drive].waiting != nullptr || slots[drive].building;
}

bool OverviewWorker::idleLocked() const {
  for (const Slot& slot : slots)
    if (slot.waiting || slot.building) return false;
  return true;
}

bool OverviewWorker::waitUntilIdle(std::chrono::milliseconds guard) {
  std::unique_lock<std::mutex> lock(mutex);
  return settled.wait_for(lock, guard, [this] { return idleLocked(); });
}

void OverviewWorker::hold(bool on) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    held = on;
  }
  wake.notify_all();
}

void OverviewWorker::run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    int drive = -1;
    // The scan keeps the last match, so drive 1 goes first when both wait. Stopping outranks a
    // hold and abandons waiting jobs.
    wake.wait(lock, [&] {
      if (stopping) return true;
      if (held) return false;
      for (int d = 0; d < DRIVES; ++d)
        if (slots[d].waiting) drive = d;
      return drive >= 0;
    });
    if (stopping) return;
    std::unique_ptr<Job> job = std::move(slots[drive].waiting);
    // Set under the same lock that empties `waiting`, so busy() sees no gap between the two.
    slots[drive].building = true;
    lock.unlock();
    Result result;
    result.disk = job->disk;
    result.record = rows[drive].build(*job->copy, job->side, job->width);
    result.analysed = rows[drive].analysed();
    job.reset();
    lock.lock();
    slots[drive].building = false;
    slots[drive].done = std::move(result);
    const bool nowIdle = idleLocked();
    lock.unlock();
    // Called unlocked, so the callback may call take() or request() without deadlock.
    if (ready) ready();
    if (nowIdle) settled.notify_all();
    lock.lock();
  }
}

}  // namespace k7m::native
