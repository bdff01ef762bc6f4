#pragma once

#include <chrono>
#include <mutex>

#include "host/emulation.h"

namespace k7m::native {

// The rule of windows that read the machine every frame: take the lock when
// it is free; when it is busy, skip this frame unless the last read is
// 100 ms old or more, and then wait for it as a counted caller. Posted
// closures run first either way. Returns whether read ran.
template <class Read>
bool readMachineEveryFrame(Emulation& emulation, std::chrono::steady_clock::time_point& last, Read&& read) {
  const auto now = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(emulation.machineMutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (now - last < std::chrono::milliseconds(100)) return false;
    emulation.waitingUi.fetch_add(1, std::memory_order_relaxed);
    lock.lock();
    emulation.waitingUi.fetch_sub(1, std::memory_order_relaxed);
  }
  emulation.applyPosted();
  read(emulation.host);
  last = now;
  return true;
}

}  // namespace k7m::native
