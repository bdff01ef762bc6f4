#include "core/cpu6502.h"

#include <utility>

#include "core/disasm6502.h"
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
const uint8_t* const CPU6502::NO_READ_PAGES[256] = {};
uint8_t* const CPU6502::NO_WRITE_PAGES[256] = {};

CPU6502::CPU6502(ReadFn read, WriteFn write, CPUVariant cpuVariant)
    : busRead(std::move(read)),
      busWrite(std::move(write)),
      variant(cpuVariant),
      readNow_(NO_READ_PAGES),
      writeNow_(NO_WRITE_PAGES) {}

void CPU6502::reset() {
  A = 0;
  X = 0;
  Y = 0;
  SP = 0xFD;
  P = 0x24;
  choosePages();
  const uint8_t lo = read(0xFFFC);
  const uint8_t hi = read(0xFFFD);
  PC = static_cast<uint16_t>(lo | (hi << 8));
  pendingCycles = 0;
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

void CPU6502::irq() { irqPending = true; }

void CPU6502::nmi() {
  if (!nmiLatched) {
    nmiPending = true;
    nmiLatched = true;
  }
}

void CPU6502::executeInstruction() {
  choosePages();
  executeOnChosenPages();
}

[[gnu::noinline]] void CPU6502::executeOnChosenPages() { executeOne(); }

[[gnu::noinline]] int CPU6502::runStretch(uint64_t limit, const uint64_t& bound, const uint8_t* watched) {
  for (;;) {
    if (watched[PC >> 3] & (1 << (PC & 7))) [[unlikely]]
      return 0;
    if (irqPending && irqLine && !irqLine()) [[unlikely]]
      irqPending = false;
    const uint64_t before = totalCycles;
    executeOne();
    if (totalCycles >= limit || totalCycles >= bound) [[unlikely]]
      return static_cast<int>(totalCycles - before);
  }
}

[[gnu::always_inline]] inline void CPU6502::executeOne() {
  const bool masked = irqMasked();
  pollDelayed_ = false;
  if (nmiPending) {
    nmiPending = false;
    interrupt(0xFFFA);
    return;
  }
  if (!masked) {
    if (!irqPending && irqLine && irqLine()) {
      irqPending = true;
    }
    if (irqPending) {
      irqPending = false;
      interrupt(0xFFFE);
      return;
    }
  }
  // PC moves past the opcode before the read reaches the bus: a read hook
  // that traps an opcode fetch sees the address after it in PC.
  const uint8_t opcode = read(PC++);
  pendingCycles = CYCLE_TABLE[opcode];
  executeOpcode(opcode);
  totalCycles += static_cast<uint64_t>(pendingCycles);
  pendingCycles = 0;
}

void CPU6502::interrupt(uint16_t vector) {
  pushWord(PC);
  push(static_cast<uint8_t>((P & ~FLAG_B) | FLAG_U));
  P |= FLAG_I;
  if (isCmos()) {
    P &= static_cast<uint8_t>(~FLAG_D);
  }
  const uint8_t lo = read(vector);
  const uint8_t hi = read(static_cast<uint16_t>(vector + 1));
  PC = static_cast<uint16_t>(lo | (hi << 8));
  totalCycles += 7;
  ++interruptCount;
}

// ---------------------------------------------------------------------------
// Bus and stack

[[gnu::always_inline]] inline uint8_t CPU6502::read(uint16_t address) {
  if (const uint8_t* page = readNow_[address >> 8]) [[likely]]
    return page[address & 0xFF];
  return readBus(address);
}

[[gnu::always_inline]] inline void CPU6502::write(uint16_t address, uint8_t value) {
  if (uint8_t* page = writeNow_[address >> 8]) [[likely]] {
    page[address & 0xFF] = value;
    return;
  }
  writeBus(address, value);
}

[[gnu::noinline]] uint8_t CPU6502::readBus(uint16_t address) { return busRead(address); }

[[gnu::noinline]] void CPU6502::writeBus(uint16_t address, uint8_t value) { busWrite(address, value); }

[[gnu::always_inline]] inline uint8_t CPU6502::fetch() { return read(PC++); }

[[gnu::always_inline]] inline uint16_t CPU6502::fetchWord() {
  const uint8_t lo = fetch();
  const uint8_t hi = fetch();
  return static_cast<uint16_t>(lo | (hi << 8));
}

inline void CPU6502::push(uint8_t value) {
  write(static_cast<uint16_t>(0x0100 | SP), value);
  --SP;
}

inline void CPU6502::pushWord(uint16_t value) {
  push(static_cast<uint8_t>(value >> 8));
  push(static_cast<uint8_t>(value));
}

inline uint8_t CPU6502::pop() {
  ++SP;
  return read(static_cast<uint16_t>(0x0100 | SP));
}

inline uint16_t CPU6502::popWord() {
  const uint8_t lo = pop();
  const uint8_t hi = pop();
  return static_cast<uint16_t>(lo | (hi << 8));
}

// ---------------------------------------------------------------------------
// Addressing modes

inline uint16_t CPU6502::addrImmediate() { return PC++; }

inline uint16_t CPU6502::addrZeroPage() { return fetch(); }

inline uint16_t CPU6502::addrZeroPageX() { return static_cast<uint8_t>(fetch() + X); }

inline uint16_t CPU6502::addrZeroPageY() { return static_cast<uint8_t>(fetch() + Y); }

inline uint16_t CPU6502::addrAbsolute() { return fetchWord(); }

inline uint16_t CPU6502::addrAbsoluteX(bool penalty) {
  const uint16_t base = fetchWord();
  const uint16_t address = static_cast<uint16_t>(base + X);
  if (penalty && ((base ^ address) & 0xFF00)) {
    ++pendingCycles;
  }
  return address;
}

inline uint16_t CPU6502::addrAbsoluteY(bool penalty) {
  const uint16_t base = fetchWord();
  const uint16_t address = static_cast<uint16_t>(base + Y);
  if (penalty && ((base ^ address) & 0xFF00)) {
    ++pendingCycles;
  }
  return address;
}

// Read-modify-write on absolute,X. The NMOS part first reads at the base's
// page with the low byte already indexed (no carry yet), then at the real
// address; that read costs a cycle, so all of them take 7 there.
inline uint16_t CPU6502::addrAbsoluteXModify() {
  const uint16_t base = fetchWord();
  const uint16_t address = static_cast<uint16_t>(base + X);
  if (!isCmos()) {
    pendingCycles = 7;
    read(static_cast<uint16_t>((base & 0xFF00) | (address & 0x00FF)));
  }
  return address;
}

// JMP (absolute). The NMOS part never carries into the pointer's high byte.
inline uint16_t CPU6502::addrIndirect() {
  const uint16_t pointer = fetchWord();
  const uint8_t lo = read(pointer);
  uint16_t highAt = static_cast<uint16_t>(pointer + 1);
  if (!isCmos() && (pointer & 0x00FF) == 0x00FF) {
    highAt = pointer & 0xFF00;
  }
  const uint8_t hi = read(highAt);
  return static_cast<uint16_t>(lo | (hi << 8));
}

inline uint16_t CPU6502::addrIndexedIndirect() {
  const uint8_t z = static_cast<uint8_t>(fetch() + X);
  const uint8_t lo = read(z);
  const uint8_t hi = read(static_cast<uint8_t>(z + 1));
  return static_cast<uint16_t>(lo | (hi << 8));
}

inline uint16_t CPU6502::addrIndirectIndexed(bool penalty) {
  const uint8_t z = fetch();
  const uint8_t lo = read(z);
  const uint8_t hi = read(static_cast<uint8_t>(z + 1));
  const uint16_t pointer = static_cast<uint16_t>(lo | (hi << 8));
  const uint16_t address = static_cast<uint16_t>(pointer + Y);
  if (penalty && ((pointer ^ address) & 0xFF00)) {
    ++pendingCycles;
  }
  return address;
}

inline uint16_t CPU6502::addrIndirectZP() {
  const uint8_t z = fetch();
  const uint8_t lo = read(z);
  const uint8_t hi = read(static_cast<uint8_t>(z + 1));
  return static_cast<uint16_t>(lo | (hi << 8));
}

// ---------------------------------------------------------------------------
// Operations

inline void CPU6502::updateNZ(uint8_t value) {
  P = static_cast<uint8_t>((P & ~(FLAG_N | FLAG_Z)) | (value & FLAG_N) | (value == 0 ? FLAG_Z : 0));
}

inline void CPU6502::compare(uint8_t reg, uint8_t value) {
  const uint8_t diff = static_cast<uint8_t>(reg - value);
  P = static_cast<uint8_t>((P & ~(FLAG_N | FLAG_Z | FLAG_C)) | (diff & FLAG_N) | (diff == 0 ? FLAG_Z : 0) |
                           (reg >= value ? FLAG_C : 0));
}

void CPU6502::opADC(uint8_t value) {
  const unsigned carry = P & FLAG_C;
  const unsigned sum = A + value + carry;
  const bool overflow = ((A ^ sum) & ~(A ^ value) & 0x80) != 0;
  if (!(P & FLAG_D)) {
    A = static_cast<uint8_t>(sum);
    P = static_cast<uint8_t>((P & ~(FLAG_C | FLAG_V)) | (sum > 0xFF ? FLAG_C : 0) | (overflow ? FLAG_V : 0));
    updateNZ(A);
    return;
  }
  // The low digit carries at most one into the high digit, even when
  // invalid BCD digits push the adjusted low sum past $1F (as the NMOS
  // chip does: $0F + $0B gives $10, not $20).
  int low = (A & 0x0F) + (value & 0x0F) + static_cast<int>(carry);
  if (low > 9) {
    low = ((low + 6) & 0x0F) + 0x10;
  }
  const int high = (A >> 4) + (value >> 4) + (low >> 4);
  int result = high << 4;
  if (high > 9) {
    result += 0x60;
  }
  result = (result & 0xF0) | (low & 0x0F);
  A = static_cast<uint8_t>(result);
  P = static_cast<uint8_t>((P & ~(FLAG_C | FLAG_V)) | (high > 9 ? FLAG_C : 0) | (overflow ? FLAG_V : 0));
  updateNZ(A);
  if (isCmos()) {
    ++pendingCycles;
  }
}

void CPU6502::opSBC(uint8_t value) {
  const int borrow = (P & FLAG_C) ? 0 : 1;
  const int diff = A - value - borrow;
  const bool overflow = ((A ^ value) & (A ^ diff) & 0x80) != 0;
  const uint8_t flagsCV = static_cast<uint8_t>((diff >= 0 ? FLAG_C : 0) | (overflow ? FLAG_V : 0));
  if (!(P & FLAG_D)) {
    A = static_cast<uint8_t>(diff);
    P = static_cast<uint8_t>((P & ~(FLAG_C | FLAG_V)) | flagsCV);
    updateNZ(A);
    return;
  }
  int low = (A & 0x0F) - (value & 0x0F) - borrow;
  int high = (A >> 4) - (value >> 4);
  if (low < 0) {
    high -= 1;
    low += 10;
  }
  int result = high << 4;
  if (high < 0) {
    result += 0xA0;
  }
  result = (result & 0xF0) | (low & 0x0F);
  A = static_cast<uint8_t>(result);
  P = static_cast<uint8_t>((P & ~(FLAG_C | FLAG_V)) | flagsCV);
  updateNZ(A);
  if (isCmos()) {
    ++pendingCycles;
  }
}

inline void CPU6502::opAND(uint8_t value) {
  A &= value;
  updateNZ(A);
}

inline void CPU6502::opORA(uint8_t value) {
  A |= value;
  updateNZ(A);
}

inline void CPU6502::opEOR(uint8_t value) {
  A ^= value;
  updateNZ(A);
}

inline void CPU6502::opCMP(uint8_t value) { compare(A, value); }

inline void CPU6502::opCPX(uint8_t value) { compare(X, value); }

inline void CPU6502::opCPY(uint8_t value) { compare(Y, value); }

inline void CPU6502::opBIT(uint8_t value) {
  P = static_cast<uint8_t>((P & ~(FLAG_N | FLAG_V | FLAG_Z)) | (value & (FLAG_N | FLAG_V)) |
                           ((A & value) == 0 ? FLAG_Z : 0));
}

inline uint8_t CPU6502::readForModify(uint16_t address) {
  const uint8_t value = read(address);
  if (isCmos()) {
    read(address);
  } else {
    write(address, value);
  }
  return value;
}

inline void CPU6502::opASL_A() {
  P = static_cast<uint8_t>((P & ~FLAG_C) | (A >> 7));
  A = static_cast<uint8_t>(A << 1);
  updateNZ(A);
}

inline void CPU6502::opASL(uint16_t address) {
  uint8_t value = readForModify(address);
  P = static_cast<uint8_t>((P & ~FLAG_C) | (value >> 7));
  value = static_cast<uint8_t>(value << 1);
  updateNZ(value);
  write(address, value);
}

inline void CPU6502::opLSR_A() {
  P = static_cast<uint8_t>((P & ~FLAG_C) | (A & 1));
  A = static_cast<uint8_t>(A >> 1);
  updateNZ(A);
}

inline void CPU6502::opLSR(uint16_t address) {
  uint8_t value = readForModify(address);
  P = static_cast<uint8_t>((P & ~FLAG_C) | (value & 1));
  value = static_cast<uint8_t>(value >> 1);
  updateNZ(value);
  write(address, value);
}

inline void CPU6502::opROL_A() {
  const uint8_t carryIn = P & FLAG_C;
  P = static_cast<uint8_t>((P & ~FLAG_C) | (A >> 7));
  A = static_cast<uint8_t>((A << 1) | carryIn);
  updateNZ(A);
}

inline void CPU6502::opROL(uint16_t address) {
  uint8_t value = readForModify(address);
  const uint8_t carryIn = P & FLAG_C;
  P = static_cast<uint8_t>((P & ~FLAG_C) | (value >> 7));
  value = static_cast<uint8_t>((value << 1) | carryIn);
  updateNZ(value);
  write(address, value);
}

inline void CPU6502::opROR_A() {
  const uint8_t carryIn = static_cast<uint8_t>((P & FLAG_C) << 7);
  P = static_cast<uint8_t>((P & ~FLAG_C) | (A & 1));
  A = static_cast<uint8_t>((A >> 1) | carryIn);
  updateNZ(A);
}

inline void CPU6502::opROR(uint16_t address) {
  uint8_t value = readForModify(address);
  const uint8_t carryIn = static_cast<uint8_t>((P & FLAG_C) << 7);
  P = static_cast<uint8_t>((P & ~FLAG_C) | (value & 1));
  value = static_cast<uint8_t>((value >> 1) | carryIn);
  updateNZ(value);
  write(address, value);
}

inline void CPU6502::opINC(uint16_t address) {
  const uint8_t value = static_cast<uint8_t>(readForModify(address) + 1);
  updateNZ(value);
  write(address, value);
}

inline void CPU6502::opDEC(uint16_t address) {
  const uint8_t value = static_cast<uint8_t>(readForModify(address) - 1);
  updateNZ(value);
  write(address, value);
}

inline void CPU6502::branch(bool condition) {
  const int8_t offset = static_cast<int8_t>(fetch());
  if (!condition) {
    return;
  }
  const uint16_t target = static_cast<uint16_t>(PC + offset);
  pendingCycles += ((target ^ PC) & 0xFF00) ? 2 : 1;
  PC = target;
}

// BBR/BBS: zero-page byte, bit test, relative target; never extra cycles.
inline void CPU6502::branchOnBit(bool wantSet, uint8_t bit) {
  const uint8_t value = read(fetch());
  const int8_t offset = static_cast<int8_t>(fetch());
  if ((((value >> bit) & 1) != 0) == wantSet) {
    PC = static_cast<uint16_t>(PC + offset);
  }
}

// ---------------------------------------------------------------------------
// Instructions

[[gnu::always_inline]] inline void CPU6502::executeOpcode(uint8_t opcode) {
  const bool cmos = isCmos();
  switch (opcode) {
    // --- loads
    case 0xA9:
      A = read(addrImmediate());
      updateNZ(A);
      break;
    case 0xA5:
      A = read(addrZeroPage());
      updateNZ(A);
      break;
    case 0xB5:
      A = read(addrZeroPageX());
      updateNZ(A);
      break;
    case 0xAD:
      A = read(addrAbsolute());
      updateNZ(A);
      break;
    case 0xBD:
      A = read(addrAbsoluteX(true));
      updateNZ(A);
      break;
    case 0xB9:
      A = read(addrAbsoluteY(true));
      updateNZ(A);
      break;
    case 0xA1:
      A = read(addrIndexedIndirect());
      updateNZ(A);
      break;
    case 0xB1:
      A = read(addrIndirectIndexed(true));
      updateNZ(A);
      break;
    case 0xB2:
      if (!cmos) break;
      A = read(addrIndirectZP());
      updateNZ(A);
      break;

    case 0xA2:
      X = read(addrImmediate());
      updateNZ(X);
      break;
    case 0xA6:
      X = read(addrZeroPage());
      updateNZ(X);
      break;
    case 0xB6:
      X = read(addrZeroPageY());
      updateNZ(X);
      break;
    case 0xAE:
      X = read(addrAbsolute());
      updateNZ(X);
      break;
    case 0xBE:
      X = read(addrAbsoluteY(true));
      updateNZ(X);
      break;

    case 0xA0:
      Y = read(addrImmediate());
      updateNZ(Y);
      break;
    case 0xA4:
      Y = read(addrZeroPage());
      updateNZ(Y);
      break;
    case 0xB4:
      Y = read(addrZeroPageX());
      updateNZ(Y);
      break;
    case 0xAC:
      Y = read(addrAbsolute());
      updateNZ(Y);
      break;
    case 0xBC:
      Y = read(addrAbsoluteX(true));
      updateNZ(Y);
      break;

    // --- stores (write only, never a page-crossing cycle)
    case 0x85:
      write(addrZeroPage(), A);
      break;
    case 0x95:
      write(addrZeroPageX(), A);
      break;
    case 0x8D:
      write(addrAbsolute(), A);
      break;
    case 0x9D:
      write(addrAbsoluteX(false), A);
      break;
    case 0x99:
      write(addrAbsoluteY(false), A);
      break;
    case 0x81:
      write(addrIndexedIndirect(), A);
      break;
    case 0x91:
      write(addrIndirectIndexed(false), A);
      break;
    case 0x92:
      if (!cmos) break;
      write(addrIndirectZP(), A);
      break;

    case 0x86:
      write(addrZeroPage(), X);
      break;
    case 0x96:
      write(addrZeroPageY(), X);
      break;
    case 0x8E:
      write(addrAbsolute(), X);
      break;

    case 0x84:
      write(addrZeroPage(), Y);
      break;
    case 0x94:
      write(addrZeroPageX(), Y);
      break;
    case 0x8C:
      write(addrAbsolute(), Y);
      break;

    case 0x64:
      if (!cmos) break;
      write(addrZeroPage(), 0);
      break;
    case 0x74:
      if (!cmos) break;
      write(addrZeroPageX(), 0);
      break;
    case 0x9C:
      if (!cmos) break;
      write(addrAbsolute(), 0);
      break;
    case 0x9E:
      if (!cmos) break;
      write(addrAbsoluteX(false), 0);
      break;

      // --- ORA, AND, EOR, ADC, SBC, CMP
#define K7M_ALU_GROUP(base, op)          \
  case base + 0x09:                      \
    op(read(addrImmediate()));           \
    break;                               \
  case base + 0x05:                      \
    op(read(addrZeroPage()));            \
    break;                               \
  case base + 0x15:                      \
    op(read(addrZeroPageX()));           \
    break;                               \
  case base + 0x0D:                      \
    op(read(addrAbsolute()));            \
    break;                               \
  case base + 0x1D:                      \
    op(read(addrAbsoluteX(true)));       \
    break;                               \
  case base + 0x19:                      \
    op(read(addrAbsoluteY(true)));       \
    break;                               \
  case base + 0x01:                      \
    op(read(addrIndexedIndirect()));     \
    break;                               \
  case base + 0x11:                      \
    op(read(addrIndirectIndexed(true))); \
    break;                               \
  case base + 0x12:                      \
    if (!cmos) break;                    \
    op(read(addrIndirectZP()));          \
    break;
      K7M_ALU_GROUP(0x00, opORA)
      K7M_ALU_GROUP(0x20, opAND)
      K7M_ALU_GROUP(0x40, opEOR)
      K7M_ALU_GROUP(0x60, opADC)
      K7M_ALU_GROUP(0xC0, opCMP)
      K7M_ALU_GROUP(0xE0, opSBC)
#undef K7M_ALU_GROUP

    case 0xE0:
      opCPX(read(addrImmediate()));
      break;
    case 0xE4:
      opCPX(read(addrZeroPage()));
      break;
    case 0xEC:
      opCPX(read(addrAbsolute()));
      break;
    case 0xC0:
      opCPY(read(addrImmediate()));
      break;
    case 0xC4:
      opCPY(read(addrZeroPage()));
      break;
    case 0xCC:
      opCPY(read(addrAbsolute()));
      break;

    // --- BIT
    case 0x24:
      opBIT(read(addrZeroPage()));
      break;
    case 0x2C:
      opBIT(read(addrAbsolute()));
      break;
    case 0x34:
      if (!cmos) break;
      opBIT(read(addrZeroPageX()));
      break;
    case 0x3C:
      if (!cmos) break;
      opBIT(read(addrAbsoluteX(true)));
      break;
    case 0x89: {
      if (!cmos) break;
      const uint8_t value = read(addrImmediate());
      P = static_cast<uint8_t>((P & ~FLAG_Z) | ((A & value) == 0 ? FLAG_Z : 0));
      break;
    }

    // --- TSB, TRB
    case 0x04:
    case 0x0C:
    case 0x14:
    case 0x1C: {
      if (!cmos) break;
      const uint16_t address = (opcode & 0x08) ? addrAbsolute() : addrZeroPage();
      const uint8_t value = read(address);
      P = static_cast<uint8_t>((P & ~FLAG_Z) | ((A & value) == 0 ? FLAG_Z : 0));
      write(address, (opcode & 0x10) ? static_cast<uint8_t>(value & ~A) : static_cast<uint8_t>(value | A));
      break;
    }

    // --- shifts, rotates, INC, DEC
    case 0x0A:
      opASL_A();
      break;
    case 0x06:
      opASL(addrZeroPage());
      break;
    case 0x16:
      opASL(addrZeroPageX());
      break;
    case 0x0E:
      opASL(addrAbsolute());
      break;
    case 0x1E:
      opASL(addrAbsoluteXModify());
      break;
    case 0x4A:
      opLSR_A();
      break;
    case 0x46:
      opLSR(addrZeroPage());
      break;
    case 0x56:
      opLSR(addrZeroPageX());
      break;
    case 0x4E:
      opLSR(addrAbsolute());
      break;
    case 0x5E:
      opLSR(addrAbsoluteXModify());
      break;
    case 0x2A:
      opROL_A();
      break;
    case 0x26:
      opROL(addrZeroPage());
      break;
    case 0x36:
      opROL(addrZeroPageX());
      break;
    case 0x2E:
      opROL(addrAbsolute());
      break;
    case 0x3E:
      opROL(addrAbsoluteXModify());
      break;
    case 0x6A:
      opROR_A();
      break;
    case 0x66:
      opROR(addrZeroPage());
      break;
    case 0x76:
      opROR(addrZeroPageX());
      break;
    case 0x6E:
      opROR(addrAbsolute());
      break;
    case 0x7E:
      opROR(addrAbsoluteXModify());
      break;
    case 0xE6:
      opINC(addrZeroPage());
      break;
    case 0xF6:
      opINC(addrZeroPageX());
      break;
    case 0xEE:
      opINC(addrAbsolute());
      break;
    case 0xFE:
      opINC(addrAbsoluteXModify());
      break;
    case 0xC6:
      opDEC(addrZeroPage());
      break;
    case 0xD6:
      opDEC(addrZeroPageX());
      break;
    case 0xCE:
      opDEC(addrAbsolute());
      break;
    case 0xDE:
      opDEC(addrAbsoluteXModify());
      break;
    case 0x1A:
      if (!cmos) break;
      ++A;
      updateNZ(A);
      break;
    case 0x3A:
      if (!cmos) break;
      --A;
      updateNZ(A);
      break;

    // --- register transfers and counting
    case 0xAA:
      X = A;
      updateNZ(X);
      break;
    case 0xA8:
      Y = A;
      updateNZ(Y);
      break;
    case 0x8A:
      A = X;
      updateNZ(A);
      break;
    case 0x98:
      A = Y;
      updateNZ(A);
      break;
    case 0xBA:
      X = SP;
      updateNZ(X);
      break;
    case 0x9A:
      SP = X;
      break;
    case 0xE8:
      ++X;
      updateNZ(X);
      break;
    case 0xC8:
      ++Y;
      updateNZ(Y);
      break;
    case 0xCA:
      --X;
      updateNZ(X);
      break;
    case 0x88:
      --Y;
      updateNZ(Y);
      break;

    // --- stack
    case 0x48:
      push(A);
      break;
    case 0x08:
      push(static_cast<uint8_t>(P | FLAG_B | FLAG_U));
      break;
    case 0x68:
      A = pop();
      updateNZ(A);
      break;
    case 0x28:
      delayPoll();
      P = static_cast<uint8_t>((pop() & ~FLAG_B) | FLAG_U);
      break;
    case 0xDA:
      if (!cmos) break;
      push(X);
      break;
    case 0x5A:
      if (!cmos) break;
      push(Y);
      break;
    case 0xFA:
      if (!cmos) break;
      X = pop();
      updateNZ(X);
      break;
    case 0x7A:
      if (!cmos) break;
      Y = pop();
      updateNZ(Y);
      break;

    // --- flags
    case 0x18:
      P &= static_cast<uint8_t>(~FLAG_C);
      break;
    case 0x38:
      P |= FLAG_C;
      break;
    case 0x58:
      delayPoll();
      P &= static_cast<uint8_t>(~FLAG_I);
      break;
    case 0x78:
      delayPoll();
      P |= FLAG_I;
      break;
    case 0xD8:
      P &= static_cast<uint8_t>(~FLAG_D);
      break;
    case 0xF8:
      P |= FLAG_D;
      break;
    case 0xB8:
      P &= static_cast<uint8_t>(~FLAG_V);
      break;

    // --- branches
    case 0x10:
      branch(!(P & FLAG_N));
      break;
    case 0x30:
      branch((P & FLAG_N) != 0);
      break;
    case 0x50:
      branch(!(P & FLAG_V));
      break;
    case 0x70:
      branch((P & FLAG_V) != 0);
      break;
    case 0x90:
      branch(!(P & FLAG_C));
      break;
    case 0xB0:
      branch((P & FLAG_C) != 0);
      break;
    case 0xD0:
      branch(!(P & FLAG_Z));
      break;
    case 0xF0:
      branch((P & FLAG_Z) != 0);
      break;
    case 0x80:
      if (!cmos) break;
      branch(true);
      break;

    // --- jumps, calls, returns
    case 0x4C:
      PC = addrAbsolute();
      break;
    case 0x6C:
      PC = addrIndirect();
      break;
    case 0x7C: {
      if (!cmos) break;
      const uint16_t at = static_cast<uint16_t>(fetchWord() + X);
      const uint8_t lo = read(at);
      const uint8_t hi = read(static_cast<uint16_t>(at + 1));
      PC = static_cast<uint16_t>(lo | (hi << 8));
      break;
    }
    case 0x20: {
      const uint16_t target = fetchWord();
      pushWord(static_cast<uint16_t>(PC - 1));
      PC = target;
      break;
    }
    case 0x60:
      PC = static_cast<uint16_t>(popWord() + 1);
      break;
    case 0x40:
      P = static_cast<uint8_t>((pop() & ~FLAG_B) | FLAG_U);
      PC = popWord();
      break;
    case 0x00:
      ++PC;
      pushWord(PC);
      push(static_cast<uint8_t>(P | FLAG_B | FLAG_U));
      P |= FLAG_I;
      if (cmos) {
        P &= static_cast<uint8_t>(~FLAG_D);
      }
      {
        const uint8_t lo = read(0xFFFE);
        const uint8_t hi = read(0xFFFF);
        PC = static_cast<uint16_t>(lo | (hi << 8));
      }
      break;

    // --- Rockwell bit instructions
    case 0x07:
    case 0x17:
    case 0x27:
    case 0x37:
    case 0x47:
    case 0x57:
    case 0x67:
    case 0x77: {
      if (!cmos) break;
      const uint16_t address = addrZeroPage();
      const uint8_t value = read(address);
      write(address, static_cast<uint8_t>(value & ~(1u << ((opcode >> 4) & 7))));
      break;
    }
    case 0x87:
    case 0x97:
    case 0xA7:
    case 0xB7:
    case 0xC7:
    case 0xD7:
    case 0xE7:
    case 0xF7: {
      if (!cmos) break;
      const uint16_t address = addrZeroPage();
      const uint8_t value = read(address);
      write(address, static_cast<uint8_t>(value | (1u << ((opcode >> 4) & 7))));
      break;
    }
    case 0x0F:
    case 0x1F:
    case 0x2F:
    case 0x3F:
    case 0x4F:
    case 0x5F:
    case 0x6F:
    case 0x7F:
      if (!cmos) break;
      branchOnBit(false, (opcode >> 4) & 7);
      break;
    case 0x8F:
    case 0x9F:
    case 0xAF:
    case 0xBF:
    case 0xCF:
    case 0xDF:
    case 0xEF:
    case 0xFF:
      if (!cmos) break;
      branchOnBit(true, (opcode >> 4) & 7);
      break;

    // --- undefined opcodes: no-operations whose length differs by variant
    case 0x02:
    case 0x22:
    case 0x42:
    case 0x62:
    case 0x82:
    case 0xC2:
    case 0xE2:
    case 0x44:
    case 0x54:
    case 0xD4:
    case 0xF4:
      if (cmos) {
        ++PC;  // skips the operand without reading it
      }
      break;
    case 0x5C:
    case 0xDC:
    case 0xFC:
      if (cmos) {
        PC = static_cast<uint16_t>(PC + 2);
      }
      break;

    // NOP, columns 3 and B (WAI and STP included): one byte, table cycles.
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Listing

std::string CPU6502::disassembleAt(uint16_t address, const ReadFn& peek) const {
  uint8_t bytes[3] = {0, 0, 0};
  if (peek) {
    bytes[0] = peek(address);
  }
  const uint8_t length = getInstructionLength(bytes[0]);
  for (uint8_t i = 1; i < length && peek; ++i) {
    bytes[i] = peek(static_cast<uint16_t>(address + i));
  }
  const DisasmInstruction instruction = disassembleInstruction(bytes, length, address);

  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string line;
  line.reserve(32);
  auto hex = [&](unsigned value, int digits) {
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
  out.u64(totalCycles + static_cast<uint64_t>(pendingCycles > 1 ? pendingCycles - 1 : 0));
}

bool CPU6502::deserialize(StateReader& in) {
  uint8_t regs[6];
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
