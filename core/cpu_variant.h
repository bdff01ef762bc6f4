#pragma once

#include <cstdint>

namespace k7m {

// The processor a machine model asks for. Kept apart from the machine
// profiles so a processor core can be built without them.
enum class CPUVariant : uint8_t {
  NMOS6502 = 0,
  CMOS65C02 = 1,
  WDC65816 = 2,
};

}  // namespace k7m
