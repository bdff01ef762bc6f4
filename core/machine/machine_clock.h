#pragma once

#include <cstdint>

#include "core/cpu6502.h"

namespace k7m {

// The machine's current cycle, the one time every component of an 8-bit
// machine counts in: the processor's total plus, while an instruction is under
// way, its cycles so far less one.
inline uint64_t currentCycleOf(const CPU6502& cpu) {
  const int32_t pending = cpu.pendingCycles;
  return cpu.totalCycles + (pending > 1 ? static_cast<uint64_t>(pending - 1) : 0);
}

}  // namespace k7m
