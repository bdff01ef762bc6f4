#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/cpu_variant.h"
#include "host/machine_host.h"

// What a disassembled line will cost and touch, worked out from the bytes
// and a processor snapshot without running anything. Memory is read only
// through the side-effect-free reader handed in.
namespace k7m::host {

using PeekFn = std::function<uint8_t(uint32_t)>;

// One line from up to three (6502) or four (65816) instruction bytes.
Instruction decode6502(const uint8_t* bytes, uint16_t address);
Instruction decode816(const uint8_t* bytes, uint32_t address, bool accumulator8, bool index8);

// A line of the 65C816 is worked out with the widths it was read with
// (Instruction::widths), else with the state's.
CycleCost cycleCostOf(CPUVariant processor, const Instruction& instruction, const CpuState& state, bool exact,
                      const PeekFn& peek);
// Whether the 65C816 instruction in these bytes, in native mode or in
// emulation, would have another length or other cycles with other widths.
bool widthsMatter816(const uint8_t* bytes, uint32_t address, bool emulation);
// Bit 8: the outcome is decided by the state; bit 0: the branch is taken.
uint16_t branchVerdictOf(const Instruction& instruction, const CpuState& state, const PeekFn& peek);
// wide: 24-bit addresses (the 65816); otherwise 16-bit.
std::optional<EffectiveAddress> effectiveAddressOf(bool wide, const Instruction& instruction, const CpuState& state,
                                                   const PeekFn& peek);

}  // namespace k7m::host
