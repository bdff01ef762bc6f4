#pragma once

#include <cstdint>

#include "host/machine_host.h"

namespace k7m {
class CPU65816;
}

// The debugger façade's view of a 65C816: its registers in the common
// snapshot, and register writes that keep the processor's width rules.
namespace k7m::host {

// Registers, flags, widths and interrupt requests; the cycle and beam fields
// are the machine's to fill.
CpuState registersOf(const CPU65816& cpu);

// PC takes bits 0-15 and sets the program bank from bits 16-23. X, Y and S
// go through the processor's setters, so 8-bit index registers keep a zero
// high byte and the emulation-mode stack stays in page 1; P goes through
// setP, which keeps M and X set in emulation mode.
void setRegister(CPU65816& cpu, CpuRegister r, uint32_t value);

}  // namespace k7m::host
