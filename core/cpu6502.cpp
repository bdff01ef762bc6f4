/*
 * Holds the parts of the 8-bit processor that sit outside the long-running loop: reset, interrupt
 * latching, single-instruction execution, the listing line and the saved state. A single
 * instruction first chooses its page tables, then builds a Core for the processor's variant, which
 * copies registers into locals, runs, and stores them back. Interrupt requests only set flags
 * here; the Core's poll before the next instruction acts on them.
 */
#include "core/cpu6502.h"

#include <utility>

#include "core/cpu6502_core.h"
#include "core/disasm6502.h"
#include "core/profiler.h"
#include "core/quick_condition.h"
#include "core/state_stream.h"

namespace k7m {

// Base cycles per opcode, shared by both variants. Undefined opcodes and the
// 65C02-only opcodes on the NMOS part take these counts as no-operations.
const uint8_t CPU6502::CYCLE_TABLE[256] = {
    // x0 x1 x2 x3 x4 x5 x6 x7 x8 x9 xA xB xC xD xE xF
    7, 6, 2, 2, 5, 3, 5, 5, 3, 2, 2, 2, 6, 4, 6, 5,  // 0-
    2, 5, 5, 2, 5, 4, 6, 5, 2, 4, 2, 2, 6, 4, 6, 5,  // 1-
    6, 6, 2, 2, 3, 3, 5, 5, 4, 2, 2, 2, 4, 4, 6, 5,  // 2-
    2, 5, 5, 2, 4, 4, 6, 5, 2, 4, 2, 2, 4, 4, 6, 5,  // 3-
    6, 6, 2, 2, 3, 3, 5, 5, 3, 2, 2, 2, 3, 4, 6, 5,  // 4-
    2, 5, 5, 2, 4, 4, 6, 5, 2, 4, 3, 2, 8, 4, 6, 5,  // 5-
    6, 6, 2, 2, 3, 3, 5, 5, 4, 2, 2, 2, 5, 4, 6, 5,  // 6-
    2, 5, 5, 2, 4, 4, 6, 5, 2, 4, 4, 2, 6, 4, 6, 5,  // 7-
    2, 6, 2, 2, 3, 3, 3, 5, 2, 2, 2, 2, 4, 4, 4, 5,  // 8-
    2, 6, 5, 2, 4, 4, 4, 5, 2, 5, 2, 2, 4, 5, 5, 5,  // 9-
    2, 6, 2, 2, 3, 3, 3, 5, 2, 2, 2, 2, 4, 4, 4, 5,  // A-
    2, 5, 5, 2, 4, 4, 4, 5, 2, 4, 2, 2, 4, 4, 4, 5,  // B-
    2, 6, 2, 2, 3, 3, 5, 5, 2, 2, 2, 3, 4, 4, 6, 5,  // C-
    2, 5, 5, 2, 4, 4, 6, 5, 2, 4, 3, 3, 4, 4, 7, 5,  // D-
    2, 6, 2, 2, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 5,  // E-
    2, 5, 5, 2, 4, 4, 6, 5, 2, 4, 4, 2, 4, 4, 7, 5,  // F-
};

// Page tables with no plain page: every access goes to the bus.
const PageTables CPU6502::NO_PAGES;

CPU6502::CPU6502(ReadFn read, WriteFn write, CPUVariant cpuVariant)
    : busRead(std::move(read)), busWrite(std::move(write)), variant(cpuVariant) {}

void CPU6502::reset() {
  A = 0;
  X = 0;
  Y = 0;
  SP = 0xFD;
  P = 0x24;
  // Has to come before the vector reads, since read() goes through the tables and off-page handler
  // chosen here.
  choosePages();
  const uint8_t lo = read(0xFFFC);
  const uint8_t hi = read(0xFFFD);
  PC = static_cast<uint16_t>(lo | (hi << 8));
  pendingCycles = 0;
  // The cycle count runs on across a reset rather than starting again at 0.
  totalCycles += 7;
  pollDelayed_ = false;
  irqPending = false;
  nmiPending = false;
  nmiLatched = false;
}

void CPU6502::step() {
  if (pendingCycles > 0) {
    --pendingCycles;
    return;
  }
  executeInstruction();
}

// Only latches the request. It is taken once the poll finds IRQs unmasked, or dropped by
// pollThenOne if the line has fallen by then.
void CPU6502::irq() { irqPending = true; }

void CPU6502::nmi() {
  // Entering the NMI clears nmiPending but not nmiLatched, so repeated calls while the latch is
  // set request nothing more.
  if (!nmiLatched) {
    nmiPending = true;
    nmiLatched = true;
  }
}

// ---------------------------------------------------------------------------
// Bus

uint8_t CPU6502::read(uint16_t address) {
  // For the reset vector's $FFFC this looks up page $FF and takes byte $FC of it; a null page goes
  // to the off-page handler.
  if (const uint8_t* page = pagesNow_->read[address >> 8]) return page[address & 0xFF];
  return readOffPage_(offPageContext_, address);
}

uint8_t CPU6502::readThroughBus(void* cpu, uint16_t address) { return static_cast<CPU6502*>(cpu)->busRead(address); }

void CPU6502::writeThroughBus(void* cpu, uint16_t address, uint8_t value) {
  static_cast<CPU6502*>(cpu)->busWrite(address, value);
}

void CPU6502::executeInstruction() {
  choosePages();
  executeOnChosenPages();
}

template <bool Cmos>
void CPU6502::executeOneOn() {
  // Set before the Core is built, because its constructor reads the limit through stretchBound_.
  // This also drops a pointer to an earlier stretch's bound.
  stretchLimit_ = UINT64_MAX;
  stretchBound_ = &stretchLimit_;
  stretchMarks_ = nullptr;
  stretchPasses_ = nullptr;
  Core<Cmos, false> core(*this);
  core.one();
  core.store();
}

[[gnu::noinline]] void CPU6502::executeOnChosenPages() {
  if (isCmos()) {
    executeOneOn<true>();
  } else {
    executeOneOn<false>();
  }
}

template <bool Cmos>
[[gnu::noinline]] void CPU6502::pollThenOne() {
  // The stretch's limit and bound are left in place, so the calling loop can reload its registers
  // and remaining cycles from the processor afterwards.
  Core<Cmos, false> core(*this);
  core.pollThenOne();
  core.store();
}

// The stretches, compiled in files of their own, step through these.
template void CPU6502::pollThenOne<false>();
template void CPU6502::pollThenOne<true>();

// ---------------------------------------------------------------------------
// Listing

std::string CPU6502::disassembleAt(uint16_t address, const ReadFn& peek) const {
  uint8_t bytes[3] = {0, 0, 0};
  if (peek) {
    bytes[0] = peek(address);
  }
  const uint8_t length = getInstructionLength(bytes[0]);
  for (uint8_t i = 1; i < length && peek; ++i) {
    // The cast wraps the address: the byte after $FFFF comes from $0000.
    bytes[i] = peek(static_cast<uint16_t>(address + i));
  }
  const DisasmInstruction instruction = disassembleInstruction(bytes, length, address);

  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string line;
  line.reserve(32);
  auto hex = [&](unsigned value, int digits) {
    // Highest digit first: four digits of $0300 use shifts 12, 8, 4 and 0.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
      line.push_back(HEX[(value >> shift) & 0xF]);
    }
  };
  hex(address, 4);
  line += ": ";
  hex(bytes[0], 2);
  for (uint8_t i = 1; i < 3; ++i) {
    if (i < length) {
      line.push_back(' ');
      hex(bytes[i], 2);
    } else {
      // Three spaces stand for each absent byte, so the mnemonic starts at column 16 whatever the
      // length.
      line += "   ";
    }
  }
  line += "  ";
  line += instruction.mnemonic;
  const std::string operand = formatOperand(instruction);
  if (!operand.empty()) {
    line.push_back(' ');
    line += operand;
  }
  return line;
}

void CPU6502::serialize(StateWriter& out) const {
  out.u8(A);
  out.u8(X);
  out.u8(Y);
  out.u8(SP);
  out.u8(P);
  out.u8(0);
  out.u16(PC);
  // With 4 cycles pending, 3 are added to the total.
  out.u64(totalCycles + static_cast<uint64_t>(pendingCycles > 1 ? pendingCycles - 1 : 0));
}

bool CPU6502::deserialize(StateReader& in) {
  uint8_t regs[6];
  // Everything is read into locals first, so input that is too short leaves the processor
  // unchanged. The sixth byte is the reserved one and is ignored.
  if (!in.bytesInto(regs, sizeof regs)) return false;
  const uint16_t pc = in.u16();
  const uint64_t cycle = in.u64();
  if (in.failed()) return false;
  A = regs[0];
  X = regs[1];
  Y = regs[2];
  SP = regs[3];
  P = regs[4];
  pollDelayed_ = false;
  PC = pc;
  totalCycles = cycle;
  pendingCycles = 0;
  return true;
}

}  // namespace k7m
