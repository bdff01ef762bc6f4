#pragma once

// What tests read back of the machine host's values beyond what the program asks of them.
#include <cstdint>

#include "host/machine_host.h"

namespace tessan::test {

// The cost a CycleCost::packed() value holds.
inline k7m::host::CycleCost unpackCycleCost(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), (v >> 16 & 1) != 0};
}

}  // namespace tessan::test
