#pragma once

#include <chrono>
#include <mutex>

#include "host/emulation.h"

namespace k7m::native {

// Runs read on the machine under Emulation::lockForFrameRead's rule.
// Returns whether read ran.
template <class Read>
bool readMachineEveryFrame(Emulation& emulation, std::chrono::steady_clock::time_point& last, Read&& read) {
  std::unique_lock<std::mutex> lock = emulation.lockForFrameRead(last);
  if (!lock.owns_lock()) return false;
  read(emulation.host);
  return true;
}

}  // namespace k7m::native
