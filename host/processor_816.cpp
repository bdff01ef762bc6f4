/*
 * Translates between a 65C816 and the debugger: one function copies the whole register set into a
 * snapshot, the other writes a single register back.
 */
#include "host/processor_816.h"

#include "core/iigs/cpu65816.h"

namespace k7m::host {

CpuState registersOf(const CPU65816& cpu) {
  CpuState state;
  // The snapshot's pc is the full 24-bit address: bank $01 with pc $2000 gives $012000. Writing PC
  // splits the same form again.
  state.pc = uint32_t(cpu.pbr) << 16 | cpu.pc;
  state.a = cpu.a;
  state.x = cpu.x;
  state.y = cpu.y;
  state.s = cpu.sp;
  state.d = cpu.d;
  state.p = cpu.p;
  state.pbr = cpu.pbr;
  state.dbr = cpu.dbr;
  // Bit 0 means emulation, bit 1 an 8-bit accumulator, bit 2 8-bit index registers. Emulation
  // implies all three, hence 7; native mode with only M set gives 2.
  state.widths = cpu.emulation ? 7 : uint8_t((cpu.p & CPU65816::FLAG_M ? 2 : 0) | (cpu.p & CPU65816::FLAG_X ? 4 : 0));
  state.irqPending = cpu.irqPending;
  state.nmiPending = cpu.nmiPending;
  return state;
}

void setRegister(CPU65816& cpu, CpuRegister r, uint32_t value) {
  const auto word = uint16_t(value);
  switch (r) {
    case CpuRegister::A:
      // All 16 bits are stored whatever M says.
      cpu.a = word;
      break;
    case CpuRegister::X:
      cpu.setX(word);
      break;
    case CpuRegister::Y:
      cpu.setY(word);
      break;
    case CpuRegister::S:
      cpu.setSP(word);
      break;
    case CpuRegister::D:
      cpu.d = word;
      break;
    case CpuRegister::PC:
      cpu.pc = word;
      cpu.pbr = uint8_t(value >> 16);
      break;
    case CpuRegister::P:
      cpu.setP(uint8_t(value));
      break;
    case CpuRegister::PBR:
      cpu.pbr = uint8_t(value);
      break;
    case CpuRegister::DBR:
      cpu.dbr = uint8_t(value);
      break;
  }
}

}  // namespace k7m::host
