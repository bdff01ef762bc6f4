#include "core/iigs/cpu65816.h"

#include <utility>

#include "core/state_stream.h"

namespace k7m {

// WDC's base counts, except WAI and STP (4: the cycles the IIgs sees before
// the clock stops) and BRA (2, its taken cycle always added by the branch).
const uint8_t CPU65816::CYCLES[256] = {
    // x0 x1 x2 x3 x4 x5 x6 x7 x8 x9 xA xB xC xD xE xF
    7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // 0-
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // 1-
    6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // 2-
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // 3-
    6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // 4-
    2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // 5-
    6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // 6-
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // 7-
    2, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // 8-
    2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // 9-
    2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // A-
    2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // B-
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 4, 4, 4, 6, 5,  // C-
    2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 4, 6, 4, 7, 5,  // D-
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // E-
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // F-
};

uint8_t* const* CPU65816::noPages() {
  // Never written; zero-filled at start-up rather than stored in the binary.
  static uint8_t* none[1 << 16];
  return none;
}

CPU65816::CPU65816(ReadFn readFn, WriteFn writeFn) : read(std::move(readFn)), write(std::move(writeFn)) { reset(); }

// ---------------------------------------------------------------------------
// Width rules

void CPU65816::applyWidthConstraints() {
  if (emulation) {
    p |= FLAG_M | FLAG_X;
    x &= 0xFF;
    y &= 0xFF;
    sp = static_cast<uint16_t>(0x0100 | (sp & 0xFF));
  } else if (p & FLAG_X) {
    x &= 0xFF;
    y &= 0xFF;
  }
}

void CPU65816::setP(uint8_t value) {
  p = value;
  applyWidthConstraints();
}

void CPU65816::setEmulation(bool flag) {
  emulation = flag;
  applyWidthConstraints();
}

void CPU65816::setX(uint16_t value) { x = index8() ? static_cast<uint16_t>(value & 0xFF) : value; }

void CPU65816::setY(uint16_t value) { y = index8() ? static_cast<uint16_t>(value & 0xFF) : value; }

void CPU65816::setSP(uint16_t value) { sp = emulation ? static_cast<uint16_t>(0x0100 | (value & 0xFF)) : value; }

void CPU65816::serialize(StateWriter& out) const {
  out.u8(emulation ? 1 : 0);
  out.u8(p);
  for (uint16_t value : {a, x, y, sp, d, pc}) out.u16(value);
  out.u8(pbr);
  out.u8(dbr);
  for (bool flag : {stopped, waiting, irqPending, nmiPending}) out.u8(flag ? 1 : 0);
  out.u64(totalCycles);
}

bool CPU65816::deserialize(StateReader& in) {
  const bool savedEmulation = in.u8() != 0;
  const uint8_t savedP = in.u8();
  uint16_t words[6];
  for (uint16_t& word : words) word = in.u16();
  const uint8_t savedPbr = in.u8();
  const uint8_t savedDbr = in.u8();
  bool flags[4];
  for (bool& flag : flags) flag = in.u8() != 0;
  const uint64_t savedCycles = in.u64();
  if (in.failed()) return false;
  setEmulation(savedEmulation);
  setP(savedP);
  a = words[0];
  setX(words[1]);
  setY(words[2]);
  setSP(words[3]);
  d = words[4];
  pc = words[5];
  pbr = savedPbr;
  dbr = savedDbr;
  stopped = flags[0];
  waiting = flags[1];
  irqPending = flags[2];
  nmiPending = flags[3];
  totalCycles = savedCycles;
  return true;
}

// ---------------------------------------------------------------------------
// Memory and stack

[[gnu::always_inline]] inline uint8_t CPU65816::fetch8() {
  const uint8_t value = read8((static_cast<uint32_t>(pbr) << 16) | pc);
  ++pc;
  return value;
}

[[gnu::always_inline]] inline uint16_t CPU65816::fetch16() {
  const uint8_t lo = fetch8();
  const uint8_t hi = fetch8();
  return static_cast<uint16_t>(lo | (hi << 8));
}

[[gnu::always_inline]] inline uint32_t CPU65816::fetch24() {
  const uint16_t lo = fetch16();
  const uint8_t bank = fetch8();
  return lo | (static_cast<uint32_t>(bank) << 16);
}

[[gnu::always_inline]] inline uint16_t CPU65816::read16Wrapped(uint32_t address) {
  const uint32_t bank = address & 0xFF0000;
  const uint8_t lo = read8(address);
  const uint8_t hi = read8(bank | ((address + 1) & 0xFFFF));
  return static_cast<uint16_t>(lo | (hi << 8));
}

[[gnu::always_inline]] inline uint32_t CPU65816::nextDataAddress(uint32_t address) {
  const uint32_t next = wrapInBank ? (address & 0xFF0000) | ((address + 1) & 0xFFFF) : (address + 1) & 0xFFFFFF;
  wrapInBank = false;
  return next;
}

[[gnu::always_inline]] inline uint16_t CPU65816::read8or16(uint32_t address, bool eightBit) {
  if (eightBit) {
    wrapInBank = false;
    return read8(address);
  }
  const uint32_t high = nextDataAddress(address);
  ++cycles;
  const uint8_t lo = read8(address);
  return static_cast<uint16_t>(lo | (read8(high) << 8));
}

[[gnu::always_inline]] inline void CPU65816::write8or16(uint32_t address, uint16_t value, bool eightBit) {
  if (eightBit) {
    wrapInBank = false;
    write8(address, static_cast<uint8_t>(value));
    return;
  }
  const uint32_t high = nextDataAddress(address);
  ++cycles;
  write8(address, static_cast<uint8_t>(value));
  write8(high, static_cast<uint8_t>(value >> 8));
}

// The compatible family: emulation mode keeps every byte in page 1, as the
// 6502 stack it stands in for.
[[gnu::always_inline]] inline void CPU65816::push8(uint8_t value) {
  write8(sp, value);
  sp = emulation ? static_cast<uint16_t>(0x0100 | ((sp - 1) & 0xFF)) : static_cast<uint16_t>(sp - 1);
}

[[gnu::always_inline]] inline uint8_t CPU65816::pop8() {
  sp = emulation ? static_cast<uint16_t>(0x0100 | ((sp + 1) & 0xFF)) : static_cast<uint16_t>(sp + 1);
  return read8(sp);
}

[[gnu::always_inline]] inline void CPU65816::push16(uint16_t value) {
  push8(static_cast<uint8_t>(value >> 8));
  push8(static_cast<uint8_t>(value));
}

[[gnu::always_inline]] inline uint16_t CPU65816::pop16() {
  const uint8_t lo = pop8();
  const uint8_t hi = pop8();
  return static_cast<uint16_t>(lo | (hi << 8));
}

// The wide family: the 65C816's own stack instructions count the whole
// 16 bits even in emulation mode and put page 1 back only when done.
[[gnu::always_inline]] inline void CPU65816::push8Wide(uint8_t value) {
  write8(sp, value);
  --sp;
}

[[gnu::always_inline]] inline uint8_t CPU65816::pop8Wide() {
  ++sp;
  return read8(sp);
}

[[gnu::always_inline]] inline void CPU65816::push16Wide(uint16_t value) {
  push8Wide(static_cast<uint8_t>(value >> 8));
  push8Wide(static_cast<uint8_t>(value));
}

[[gnu::always_inline]] inline uint16_t CPU65816::pop16Wide() {
  const uint8_t lo = pop8Wide();
  const uint8_t hi = pop8Wide();
  return static_cast<uint16_t>(lo | (hi << 8));
}

// PHA, PHX and PHY: one or two bytes by the register's width; the second
// byte costs a cycle.
[[gnu::always_inline]] inline void CPU65816::pushRegister(uint16_t value, bool eightBit) {
  if (eightBit) {
    push8(static_cast<uint8_t>(value));
  } else {
    push16(value);
    ++cycles;
  }
}

// PLA, PLX and PLY: the value pulled in the register's width, with N and Z
// set from it.
[[gnu::always_inline]] inline uint16_t CPU65816::pullRegister(bool eightBit) {
  if (eightBit) {
    const uint8_t value = pop8();
    updateNZ8(value);
    return value;
  }
  const uint16_t value = pop16();
  ++cycles;
  updateNZ16(value);
  return value;
}

[[gnu::always_inline]] inline void CPU65816::normaliseStack() {
  if (emulation) {
    sp = static_cast<uint16_t>(0x0100 | (sp & 0xFF));
  }
}

// ---------------------------------------------------------------------------
// Reset, interrupts and the step

uint16_t CPU65816::readVector(uint16_t vector) {
  if (vectorRead) {
    return vectorRead(vector);
  }
  return static_cast<uint16_t>(read8(vector) | (read8(static_cast<uint16_t>(vector + 1)) << 8));
}

void CPU65816::reset() {
  choosePages();
  pbr = 0;
  dbr = 0;
  p = 0x34;
  emulation = true;
  x &= 0xFF;
  y &= 0xFF;
  sp = 0x01FF;
  d = 0;
  stopped = false;
  waiting = false;
  irqPending = false;
  nmiPending = false;
  wrapInBank = false;
  pc = readVector(0xFFFC);
  cycles = 7;
  totalCycles += 7;
}

void CPU65816::interrupt(uint16_t nativeVector, uint16_t emulationVector, bool software) {
  if (emulation) {
    push16(pc);
    push8(static_cast<uint8_t>((p & ~FLAG_X) | (software ? FLAG_X : 0)));
  } else {
    push8(pbr);
    push16(pc);
    push8(p);
    ++cycles;
  }
  p = static_cast<uint8_t>((p | FLAG_I) & ~FLAG_D);
  pbr = 0;
  pc = readVector(emulation ? emulationVector : nativeVector);
  waiting = false;
}

bool CPU65816::stepWithoutInstruction() {
  if (stopped) {
    cycles = 1;
    totalCycles += 1;
    return true;
  }
  if (!(p & FLAG_I) && !irqPending && lineActive()) {
    irqPending = true;
  }
  if (waiting) {
    // The interrupt line ends WAI whatever I says; with I set the
    // interrupt itself is not taken and the next instruction runs.
    const bool wake = nmiPending || irqPending || ((p & FLAG_I) && lineActive());
    if (!wake) {
      cycles = 1;
      totalCycles += 1;
      return true;
    }
    waiting = false;
  }
  if (nmiPending) {
    nmiPending = false;
    cycles = 7;
    interrupt(0xFFEA, 0xFFFA, false);
    totalCycles += static_cast<uint64_t>(cycles);
    ++interruptCount;
    return true;
  }
  if (irqPending && !(p & FLAG_I)) {
    irqPending = false;
    cycles = 7;
    interrupt(0xFFEE, 0xFFFE, false);
    totalCycles += static_cast<uint64_t>(cycles);
    ++interruptCount;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Addressing modes

[[gnu::always_inline]] inline void CPU65816::addIndexPenalty(uint16_t base, uint16_t index) {
  if (!index8() || ((base & 0xFF) + (index & 0xFF)) > 0xFF) {
    ++cycles;
  }
}

[[gnu::always_inline]] inline uint32_t CPU65816::addrImmediate(bool eightBit) {
  const uint32_t address = (static_cast<uint32_t>(pbr) << 16) | pc;
  pc = static_cast<uint16_t>(pc + (eightBit ? 1 : 2));
  wrapInBank = true;
  return address;
}

[[gnu::always_inline]] inline uint32_t CPU65816::addrDirect() {
  const uint8_t op = fetch8();
  addDirectPenalty();
  wrapInBank = true;
  return static_cast<uint16_t>(d + op);
}

[[gnu::always_inline]] inline uint32_t CPU65816::addrDirectX() {
  const uint8_t op = fetch8();
  addDirectPenalty();
  wrapInBank = true;
  if (emulation && (d & 0xFF) == 0) {
    return d | ((op + x) & 0xFF);
  }
  return static_cast<uint16_t>(d + op + x);
}

[[gnu::always_inline]] inline uint32_t CPU65816::addrDirectY() {
  const uint8_t op = fetch8();
  addDirectPenalty();
  wrapInBank = true;
  if (emulation && (d & 0xFF) == 0) {
    return d | ((op + y) & 0xFF);
  }
  return static_cast<uint16_t>(d + op + y);
}

[[gnu::always_inline]] inline uint32_t CPU65816::addrDirectIndirect() {
  const uint8_t op = fetch8();
  addDirectPenalty();
  wrapInBank = false;
  const uint16_t pointer = read16Wrapped(static_cast<uint16_t>(d + op));
  return (static_cast<uint32_t>(dbr) << 16) | pointer;
}

[[gnu::always_inline]] inline uint32_t CPU65816::addrDirectIndirectLong() {
  const uint8_t op = fetch8();
  addDirectPenalty();
  wrapInBank = false;
  const uint16_t location = static_cast<uint16_t>(d + op);
  const uint16_t pointer = read16Wrapped(location);
  const uint8_t bank = read8(static_cast<uint16_t>(location + 2));
  return (static_cast<uint32_t>(bank) << 16) | pointer;
}

[[gnu::always_inline]] inline uint32_t CPU65816::addrDirectIndexedIndirect() {
  const uint32_t location = addrDirectX();
  wrapInBank = false;
  const uint16_t pointer = read16Wrapped(location);
  return (static_cast<uint32_t>(dbr) << 16) | pointer;
}

[[gnu::always_inline]] inline uint32_t CPU65816::addrDirectIndirectIndexed(bool penalty) {
  const uint8_t op = fetch8();
  addDirectPenalty();
  wrapInBank = false;
  const uint16_t pointer = read16Wrapped(static_cast<uint16_t>(d + op));
  if (penalty) {
    addIndexPenalty(pointer, y);
  }
  return (((static_cast<uint32_t>(dbr) << 16) | pointer) + y) & 0xFFFFFF;
}

[[gnu::always_inline]] inline uint32_t CPU65816::addrDirectIndirectLongIndexed() { return (addrDirectIndirectLong() + y) & 0xFFFFFF; }

[[gnu::always_inline]] inline uint32_t CPU65816::addrAbsolute() {
  wrapInBank = false;
  return (static_cast<uint32_t>(dbr) << 16) | fetch16();
}

[[gnu::always_inline]] inline uint32_t CPU65816::addrAbsoluteX(bool penalty) {
  wrapInBank = false;
  const uint16_t op = fetch16();
  if (penalty) {
    addIndexPenalty(op, x);
  }
  return (((static_cast<uint32_t>(dbr) << 16) | op) + x) & 0xFFFFFF;
}

[[gnu::always_inline]] inline uint32_t CPU65816::addrAbsoluteY(bool penalty) {
  wrapInBank = false;
  const uint16_t op = fetch16();
  if (penalty) {
    addIndexPenalty(op, y);
  }
  return (((static_cast<uint32_t>(dbr) << 16) | op) + y) & 0xFFFFFF;
}

[[gnu::always_inline]] inline uint32_t CPU65816::addrAbsoluteLong() {
  wrapInBank = false;
  return fetch24();
}

[[gnu::always_inline]] inline uint32_t CPU65816::addrAbsoluteLongX() {
  wrapInBank = false;
  return (fetch24() + x) & 0xFFFFFF;
}

[[gnu::always_inline]] inline uint32_t CPU65816::addrStackRelative() {
  const uint8_t op = fetch8();
  wrapInBank = true;
  return static_cast<uint16_t>(sp + op);
}

[[gnu::always_inline]] inline uint32_t CPU65816::addrStackRelativeIndirectIndexed() {
  const uint8_t op = fetch8();
  wrapInBank = false;
  const uint16_t pointer = read16Wrapped(static_cast<uint16_t>(sp + op));
  return (((static_cast<uint32_t>(dbr) << 16) | pointer) + y) & 0xFFFFFF;
}

// ---------------------------------------------------------------------------
// Flags and instruction bodies

[[gnu::always_inline]] inline void CPU65816::updateNZ8(uint8_t value) {
  p = static_cast<uint8_t>((p & ~(FLAG_N | FLAG_Z)) | (value & 0x80) | (value == 0 ? FLAG_Z : 0));
}

[[gnu::always_inline]] inline void CPU65816::updateNZ16(uint16_t value) {
  p = static_cast<uint8_t>((p & ~(FLAG_N | FLAG_Z)) | ((value >> 8) & 0x80) | (value == 0 ? FLAG_Z : 0));
}

[[gnu::always_inline]] inline void CPU65816::updateNZ(uint16_t value, bool eightBit) {
  if (eightBit) {
    updateNZ8(static_cast<uint8_t>(value));
  } else {
    updateNZ16(value);
  }
}

namespace {

// Decimal addition digit by digit; `topShift` is 4 for two digits, 12 for
// four. Returns the unmasked sum (carry above the top digit) and the value
// from which V is taken, which is the sum before the top digit's fix-up.
struct DecimalSum {
  uint32_t sum;
  uint32_t beforeTopFix;
};

DecimalSum decimalAdd(uint32_t acc, uint32_t operand, uint32_t carryIn, int topShift) {
  uint32_t s = (acc & 0xF) + (operand & 0xF) + carryIn;
  if (s > 9) {
    s += 6;
  }
  for (int shift = 4; shift <= topShift; shift += 4) {
    const uint32_t below = (1u << shift) - 1;
    const uint32_t carry = s > below ? (1u << shift) : 0;
    const uint32_t digit = 0xFu << shift;
    s = (s & below) + (acc & digit) + (operand & digit) + carry;
    if (shift != topShift && (s >> shift) > 9) {
      s += 6u << shift;
    }
  }
  const uint32_t beforeTopFix = s;
  const uint32_t topLimit = (0xAu << topShift) - 1;  // $9F or $9FFF
  if (s > topLimit) {
    s += 6u << topShift;
  }
  return {s, beforeTopFix};
}

// Decimal subtraction digit by digit with a borrow between digits.
uint32_t decimalSubtract(uint32_t acc, uint32_t operand, uint32_t borrow, int digits) {
  uint32_t result = 0;
  for (int i = 0; i < digits; ++i) {
    const int shift = i * 4;
    int digit = static_cast<int>((acc >> shift) & 0xF) - static_cast<int>(((operand >> shift) & 0xF) + borrow);
    if (digit < 0) {
      digit = (digit + 10) & 0xF;
      borrow = 1;
    } else {
      borrow = 0;
    }
    result |= static_cast<uint32_t>(digit) << shift;
  }
  return result;
}

}  // namespace

[[gnu::always_inline]] inline void CPU65816::adc8(uint8_t value) {
  const uint32_t acc = a & 0xFF;
  const uint32_t carry = p & FLAG_C;
  uint32_t result;
  uint32_t forOverflow;
  bool carryOut;
  if (p & FLAG_D) {
    const DecimalSum s = decimalAdd(acc, value, carry, 4);
    forOverflow = s.beforeTopFix;
    carryOut = s.sum > 0xFF;
    result = s.sum & 0xFF;
  } else {
    const uint32_t sum = acc + value + carry;
    forOverflow = sum;
    carryOut = sum > 0xFF;
    result = sum & 0xFF;
  }
  const bool overflow = (~(acc ^ value) & (acc ^ forOverflow) & 0x80) != 0;
  p = static_cast<uint8_t>((p & ~(FLAG_C | FLAG_V)) | (carryOut ? FLAG_C : 0) | (overflow ? FLAG_V : 0));
  a = static_cast<uint16_t>((a & 0xFF00) | result);
  updateNZ8(static_cast<uint8_t>(result));
}

[[gnu::always_inline]] inline void CPU65816::adc16(uint16_t value) {
  const uint32_t acc = a;
  const uint32_t carry = p & FLAG_C;
  uint32_t result;
  uint32_t forOverflow;
  bool carryOut;
  if (p & FLAG_D) {
    const DecimalSum s = decimalAdd(acc, value, carry, 12);
    forOverflow = s.beforeTopFix;
    carryOut = s.sum > 0xFFFF;
    result = s.sum & 0xFFFF;
  } else {
    const uint32_t sum = acc + value + carry;
    forOverflow = sum;
    carryOut = sum > 0xFFFF;
    result = sum & 0xFFFF;
  }
  const bool overflow = (~(acc ^ value) & (acc ^ forOverflow) & 0x8000) != 0;
  p = static_cast<uint8_t>((p & ~(FLAG_C | FLAG_V)) | (carryOut ? FLAG_C : 0) | (overflow ? FLAG_V : 0));
  a = static_cast<uint16_t>(result);
  updateNZ16(a);
}

[[gnu::always_inline]] inline void CPU65816::sbc8(uint8_t value) {
  const uint32_t acc = a & 0xFF;
  const uint32_t borrow = (p & FLAG_C) ? 0 : 1;
  const int32_t diff = static_cast<int32_t>(acc) - static_cast<int32_t>(value) - static_cast<int32_t>(borrow);
  const bool overflow = ((acc ^ value) & (acc ^ static_cast<uint32_t>(diff)) & 0x80) != 0;
  const uint32_t result = (p & FLAG_D) ? decimalSubtract(acc, value, borrow, 2) : static_cast<uint32_t>(diff) & 0xFF;
  p = static_cast<uint8_t>((p & ~(FLAG_C | FLAG_V)) | (diff >= 0 ? FLAG_C : 0) | (overflow ? FLAG_V : 0));
  a = static_cast<uint16_t>((a & 0xFF00) | result);
  updateNZ8(static_cast<uint8_t>(result));
}

[[gnu::always_inline]] inline void CPU65816::sbc16(uint16_t value) {
  const uint32_t acc = a;
  const uint32_t borrow = (p & FLAG_C) ? 0 : 1;
  const int32_t diff = static_cast<int32_t>(acc) - static_cast<int32_t>(value) - static_cast<int32_t>(borrow);
  const bool overflow = ((acc ^ value) & (acc ^ static_cast<uint32_t>(diff)) & 0x8000) != 0;
  const uint32_t result = (p & FLAG_D) ? decimalSubtract(acc, value, borrow, 4) : static_cast<uint32_t>(diff) & 0xFFFF;
  p = static_cast<uint8_t>((p & ~(FLAG_C | FLAG_V)) | (diff >= 0 ? FLAG_C : 0) | (overflow ? FLAG_V : 0));
  a = static_cast<uint16_t>(result);
  updateNZ16(a);
}

[[gnu::always_inline]] inline void CPU65816::opADC(uint32_t address) {
  const bool eightBit = accumulator8();
  const uint16_t value = read8or16(address, eightBit);
  if (eightBit) {
    adc8(static_cast<uint8_t>(value));
  } else {
    adc16(value);
  }
}

[[gnu::always_inline]] inline void CPU65816::opSBC(uint32_t address) {
  const bool eightBit = accumulator8();
  const uint16_t value = read8or16(address, eightBit);
  if (eightBit) {
    sbc8(static_cast<uint8_t>(value));
  } else {
    sbc16(value);
  }
}

[[gnu::always_inline]] inline void CPU65816::opAND(uint32_t address) {
  const bool eightBit = accumulator8();
  const uint16_t value = read8or16(address, eightBit);
  if (eightBit) {
    a &= static_cast<uint16_t>(0xFF00 | value);
  } else {
    a &= value;
  }
  updateNZ(a, eightBit);
}

[[gnu::always_inline]] inline void CPU65816::opORA(uint32_t address) {
  const bool eightBit = accumulator8();
  a |= read8or16(address, eightBit);
  updateNZ(a, eightBit);
}

[[gnu::always_inline]] inline void CPU65816::opEOR(uint32_t address) {
  const bool eightBit = accumulator8();
  a ^= read8or16(address, eightBit);
  updateNZ(a, eightBit);
}

[[gnu::always_inline]] inline void CPU65816::opBIT(uint32_t address, bool immediate) {
  const bool eightBit = accumulator8();
  const uint16_t value = read8or16(address, eightBit);
  const uint16_t mask = eightBit ? 0x00FF : 0xFFFF;
  uint8_t flags = static_cast<uint8_t>(p & ~FLAG_Z);
  if ((a & value & mask) == 0) {
    flags |= FLAG_Z;
  }
  if (!immediate) {
    const uint16_t top = eightBit ? value : static_cast<uint16_t>(value >> 8);
    flags = static_cast<uint8_t>((flags & ~(FLAG_N | FLAG_V)) | (top & (FLAG_N | FLAG_V)));
  }
  p = flags;
}

[[gnu::always_inline]] inline void CPU65816::compare(uint16_t reg, uint16_t value, bool eightBit) {
  const uint16_t mask = eightBit ? 0x00FF : 0xFFFF;
  const uint16_t r = reg & mask;
  const uint16_t diff = static_cast<uint16_t>((r - value) & mask);
  p = static_cast<uint8_t>((p & ~FLAG_C) | (r >= value ? FLAG_C : 0));
  updateNZ(diff, eightBit);
}

[[gnu::always_inline]] inline void CPU65816::opCMP(uint32_t address) {
  const bool eightBit = accumulator8();
  compare(a, read8or16(address, eightBit), eightBit);
}

[[gnu::always_inline]] inline void CPU65816::opCPX(uint32_t address) {
  const bool eightBit = index8();
  compare(x, read8or16(address, eightBit), eightBit);
}

[[gnu::always_inline]] inline void CPU65816::opCPY(uint32_t address) {
  const bool eightBit = index8();
  compare(y, read8or16(address, eightBit), eightBit);
}

[[gnu::always_inline]] inline void CPU65816::opLDA(uint32_t address) {
  const bool eightBit = accumulator8();
  const uint16_t value = read8or16(address, eightBit);
  a = eightBit ? static_cast<uint16_t>((a & 0xFF00) | value) : value;
  updateNZ(value, eightBit);
}

[[gnu::always_inline]] inline void CPU65816::opLDX(uint32_t address) {
  const bool eightBit = index8();
  x = read8or16(address, eightBit);
  updateNZ(x, eightBit);
}

[[gnu::always_inline]] inline void CPU65816::opLDY(uint32_t address) {
  const bool eightBit = index8();
  y = read8or16(address, eightBit);
  updateNZ(y, eightBit);
}

[[gnu::always_inline]] inline void CPU65816::opSTA(uint32_t address) { write8or16(address, a, accumulator8()); }

[[gnu::always_inline]] inline void CPU65816::opSTX(uint32_t address) { write8or16(address, x, index8()); }

[[gnu::always_inline]] inline void CPU65816::opSTY(uint32_t address) { write8or16(address, y, index8()); }

[[gnu::always_inline]] inline void CPU65816::opSTZ(uint32_t address) { write8or16(address, 0, accumulator8()); }

template <typename Op8, typename Op16>
void CPU65816::modify(uint32_t address, Op8 op8, Op16 op16) {
  if (accumulator8()) {
    wrapInBank = false;
    write8(address, op8(read8(address)));
    return;
  }
  const uint32_t high = nextDataAddress(address);
  cycles += 2;
  const uint8_t lo = read8(address);
  const uint16_t value = op16(static_cast<uint16_t>(lo | (read8(high) << 8)));
  write8(address, static_cast<uint8_t>(value));
  write8(high, static_cast<uint8_t>(value >> 8));
}

[[gnu::always_inline]] inline void CPU65816::opINC(uint32_t address) {
  modify(
      address,
      [this](uint8_t v) {
        const uint8_t r = static_cast<uint8_t>(v + 1);
        updateNZ8(r);
        return r;
      },
      [this](uint16_t v) {
        const uint16_t r = static_cast<uint16_t>(v + 1);
        updateNZ16(r);
        return r;
      });
}

[[gnu::always_inline]] inline void CPU65816::opDEC(uint32_t address) {
  modify(
      address,
      [this](uint8_t v) {
        const uint8_t r = static_cast<uint8_t>(v - 1);
        updateNZ8(r);
        return r;
      },
      [this](uint16_t v) {
        const uint16_t r = static_cast<uint16_t>(v - 1);
        updateNZ16(r);
        return r;
      });
}

[[gnu::always_inline]] inline void CPU65816::opASL(uint32_t address) {
  modify(
      address,
      [this](uint8_t v) {
        const uint8_t r = static_cast<uint8_t>(v << 1);
        p = static_cast<uint8_t>((p & ~FLAG_C) | (v >> 7));
        updateNZ8(r);
        return r;
      },
      [this](uint16_t v) {
        const uint16_t r = static_cast<uint16_t>(v << 1);
        p = static_cast<uint8_t>((p & ~FLAG_C) | (v >> 15));
        updateNZ16(r);
        return r;
      });
}

[[gnu::always_inline]] inline void CPU65816::opLSR(uint32_t address) {
  modify(
      address,
      [this](uint8_t v) {
        const uint8_t r = static_cast<uint8_t>(v >> 1);
        p = static_cast<uint8_t>((p & ~FLAG_C) | (v & 1));
        updateNZ8(r);
        return r;
      },
      [this](uint16_t v) {
        const uint16_t r = static_cast<uint16_t>(v >> 1);
        p = static_cast<uint8_t>((p & ~FLAG_C) | (v & 1));
        updateNZ16(r);
        return r;
      });
}

[[gnu::always_inline]] inline void CPU65816::opROL(uint32_t address) {
  modify(
      address,
      [this](uint8_t v) {
        const uint8_t r = static_cast<uint8_t>((v << 1) | (p & FLAG_C));
        p = static_cast<uint8_t>((p & ~FLAG_C) | (v >> 7));
        updateNZ8(r);
        return r;
      },
      [this](uint16_t v) {
        const uint16_t r = static_cast<uint16_t>((v << 1) | (p & FLAG_C));
        p = static_cast<uint8_t>((p & ~FLAG_C) | (v >> 15));
        updateNZ16(r);
        return r;
      });
}

[[gnu::always_inline]] inline void CPU65816::opROR(uint32_t address) {
  modify(
      address,
      [this](uint8_t v) {
        const uint8_t r = static_cast<uint8_t>((v >> 1) | ((p & FLAG_C) << 7));
        p = static_cast<uint8_t>((p & ~FLAG_C) | (v & 1));
        updateNZ8(r);
        return r;
      },
      [this](uint16_t v) {
        const uint16_t r = static_cast<uint16_t>((v >> 1) | ((p & FLAG_C) << 15));
        p = static_cast<uint8_t>((p & ~FLAG_C) | (v & 1));
        updateNZ16(r);
        return r;
      });
}

[[gnu::always_inline]] inline void CPU65816::opTSB(uint32_t address) {
  modify(
      address,
      [this](uint8_t v) {
        p = static_cast<uint8_t>((p & ~FLAG_Z) | ((v & a & 0xFF) == 0 ? FLAG_Z : 0));
        return static_cast<uint8_t>(v | a);
      },
      [this](uint16_t v) {
        p = static_cast<uint8_t>((p & ~FLAG_Z) | ((v & a) == 0 ? FLAG_Z : 0));
        return static_cast<uint16_t>(v | a);
      });
}

[[gnu::always_inline]] inline void CPU65816::opTRB(uint32_t address) {
  modify(
      address,
      [this](uint8_t v) {
        p = static_cast<uint8_t>((p & ~FLAG_Z) | ((v & a & 0xFF) == 0 ? FLAG_Z : 0));
        return static_cast<uint8_t>(v & ~a);
      },
      [this](uint16_t v) {
        p = static_cast<uint8_t>((p & ~FLAG_Z) | ((v & a) == 0 ? FLAG_Z : 0));
        return static_cast<uint16_t>(v & ~a);
      });
}

[[gnu::always_inline]] inline void CPU65816::opASLAcc() {
  if (accumulator8()) {
    const uint8_t v = static_cast<uint8_t>(a);
    const uint8_t r = static_cast<uint8_t>(v << 1);
    p = static_cast<uint8_t>((p & ~FLAG_C) | (v >> 7));
    a = static_cast<uint16_t>((a & 0xFF00) | r);
    updateNZ8(r);
  } else {
    p = static_cast<uint8_t>((p & ~FLAG_C) | (a >> 15));
    a = static_cast<uint16_t>(a << 1);
    updateNZ16(a);
  }
}

[[gnu::always_inline]] inline void CPU65816::opLSRAcc() {
  if (accumulator8()) {
    const uint8_t v = static_cast<uint8_t>(a);
    const uint8_t r = static_cast<uint8_t>(v >> 1);
    p = static_cast<uint8_t>((p & ~FLAG_C) | (v & 1));
    a = static_cast<uint16_t>((a & 0xFF00) | r);
    updateNZ8(r);
  } else {
    p = static_cast<uint8_t>((p & ~FLAG_C) | (a & 1));
    a = static_cast<uint16_t>(a >> 1);
    updateNZ16(a);
  }
}

[[gnu::always_inline]] inline void CPU65816::opROLAcc() {
  const uint8_t carry = p & FLAG_C;
  if (accumulator8()) {
    const uint8_t v = static_cast<uint8_t>(a);
    const uint8_t r = static_cast<uint8_t>((v << 1) | carry);
    p = static_cast<uint8_t>((p & ~FLAG_C) | (v >> 7));
    a = static_cast<uint16_t>((a & 0xFF00) | r);
    updateNZ8(r);
  } else {
    p = static_cast<uint8_t>((p & ~FLAG_C) | (a >> 15));
    a = static_cast<uint16_t>((a << 1) | carry);
    updateNZ16(a);
  }
}

[[gnu::always_inline]] inline void CPU65816::opRORAcc() {
  const uint8_t carry = p & FLAG_C;
  if (accumulator8()) {
    const uint8_t v = static_cast<uint8_t>(a);
    const uint8_t r = static_cast<uint8_t>((v >> 1) | (carry << 7));
    p = static_cast<uint8_t>((p & ~FLAG_C) | (v & 1));
    a = static_cast<uint16_t>((a & 0xFF00) | r);
    updateNZ8(r);
  } else {
    p = static_cast<uint8_t>((p & ~FLAG_C) | (a & 1));
    a = static_cast<uint16_t>((a >> 1) | (carry << 15));
    updateNZ16(a);
  }
}

// One byte per step, so interrupts are taken between bytes and the
// instruction resumes from X, Y and A when the handler returns.
[[gnu::always_inline]] inline void CPU65816::opMVN(bool increment) {
  const uint8_t destination = fetch8();
  const uint8_t source = fetch8();
  dbr = destination;
  const uint8_t value = read8((static_cast<uint32_t>(source) << 16) | x);
  write8((static_cast<uint32_t>(destination) << 16) | y, value);
  const uint16_t step = increment ? 1 : 0xFFFF;
  const uint16_t indexMask = index8() ? 0x00FF : 0xFFFF;
  x = static_cast<uint16_t>((x + step) & indexMask);
  y = static_cast<uint16_t>((y + step) & indexMask);
  if (a-- != 0) {
    pc = static_cast<uint16_t>(pc - 3);
  }
}

[[gnu::always_inline]] inline void CPU65816::branch(bool condition) {
  const int8_t offset = static_cast<int8_t>(fetch8());
  if (!condition) {
    return;
  }
  const uint16_t target = static_cast<uint16_t>(pc + offset);
  ++cycles;
  if (emulation && (target & 0xFF00) != (pc & 0xFF00)) {
    ++cycles;
  }
  pc = target;
}

// ---------------------------------------------------------------------------
// The opcode map

[[gnu::always_inline]] inline void CPU65816::executeOpcode(uint8_t opcode) {
  switch (opcode) {
    // --- ORA, AND, EOR, ADC, LDA, CMP, SBC share one set of modes
#define K7M_816_ALU_GROUP(base, op)         \
  case base + 0x01:                         \
    op(addrDirectIndexedIndirect());        \
    break;                                  \
  case base + 0x03:                         \
    op(addrStackRelative());                \
    break;                                  \
  case base + 0x05:                         \
    op(addrDirect());                       \
    break;                                  \
  case base + 0x07:                         \
    op(addrDirectIndirectLong());           \
    break;                                  \
  case base + 0x09:                         \
    op(addrImmediate(accumulator8()));      \
    break;                                  \
  case base + 0x0D:                         \
    op(addrAbsolute());                     \
    break;                                  \
  case base + 0x0F:                         \
    op(addrAbsoluteLong());                 \
    break;                                  \
  case base + 0x11:                         \
    op(addrDirectIndirectIndexed(true));    \
    break;                                  \
  case base + 0x12:                         \
    op(addrDirectIndirect());               \
    break;                                  \
  case base + 0x13:                         \
    op(addrStackRelativeIndirectIndexed()); \
    break;                                  \
  case base + 0x15:                         \
    op(addrDirectX());                      \
    break;                                  \
  case base + 0x17:                         \
    op(addrDirectIndirectLongIndexed());    \
    break;                                  \
  case base + 0x19:                         \
    op(addrAbsoluteY(true));                \
    break;                                  \
  case base + 0x1D:                         \
    op(addrAbsoluteX(true));                \
    break;                                  \
  case base + 0x1F:                         \
    op(addrAbsoluteLongX());                \
    break;
    K7M_816_ALU_GROUP(0x00, opORA)
    K7M_816_ALU_GROUP(0x20, opAND)
    K7M_816_ALU_GROUP(0x40, opEOR)
    K7M_816_ALU_GROUP(0x60, opADC)
    K7M_816_ALU_GROUP(0xA0, opLDA)
    K7M_816_ALU_GROUP(0xC0, opCMP)
    K7M_816_ALU_GROUP(0xE0, opSBC)
#undef K7M_816_ALU_GROUP

    // --- STA (its immediate slot is BIT #)
    case 0x81:
      opSTA(addrDirectIndexedIndirect());
      break;
    case 0x83:
      opSTA(addrStackRelative());
      break;
    case 0x85:
      opSTA(addrDirect());
      break;
    case 0x87:
      opSTA(addrDirectIndirectLong());
      break;
    case 0x8D:
      opSTA(addrAbsolute());
      break;
    case 0x8F:
      opSTA(addrAbsoluteLong());
      break;
    case 0x91:
      opSTA(addrDirectIndirectIndexed(false));
      break;
    case 0x92:
      opSTA(addrDirectIndirect());
      break;
    case 0x93:
      opSTA(addrStackRelativeIndirectIndexed());
      break;
    case 0x95:
      opSTA(addrDirectX());
      break;
    case 0x97:
      opSTA(addrDirectIndirectLongIndexed());
      break;
    case 0x99:
      opSTA(addrAbsoluteY(false));
      break;
    case 0x9D:
      opSTA(addrAbsoluteX(false));
      break;
    case 0x9F:
      opSTA(addrAbsoluteLongX());
      break;

    // --- index loads, stores and compares
    case 0xA2:
      opLDX(addrImmediate(index8()));
      break;
    case 0xA6:
      opLDX(addrDirect());
      break;
    case 0xB6:
      opLDX(addrDirectY());
      break;
    case 0xAE:
      opLDX(addrAbsolute());
      break;
    case 0xBE:
      opLDX(addrAbsoluteY(true));
      break;
    case 0xA0:
      opLDY(addrImmediate(index8()));
      break;
    case 0xA4:
      opLDY(addrDirect());
      break;
    case 0xB4:
      opLDY(addrDirectX());
      break;
    case 0xAC:
      opLDY(addrAbsolute());
      break;
    case 0xBC:
      opLDY(addrAbsoluteX(true));
      break;
    case 0x86:
      opSTX(addrDirect());
      break;
    case 0x96:
      opSTX(addrDirectY());
      break;
    case 0x8E:
      opSTX(addrAbsolute());
      break;
    case 0x84:
      opSTY(addrDirect());
      break;
    case 0x94:
      opSTY(addrDirectX());
      break;
    case 0x8C:
      opSTY(addrAbsolute());
      break;
    case 0x64:
      opSTZ(addrDirect());
      break;
    case 0x74:
      opSTZ(addrDirectX());
      break;
    case 0x9C:
      opSTZ(addrAbsolute());
      break;
    case 0x9E:
      opSTZ(addrAbsoluteX(false));
      break;
    case 0xE0:
      opCPX(addrImmediate(index8()));
      break;
    case 0xE4:
      opCPX(addrDirect());
      break;
    case 0xEC:
      opCPX(addrAbsolute());
      break;
    case 0xC0:
      opCPY(addrImmediate(index8()));
      break;
    case 0xC4:
      opCPY(addrDirect());
      break;
    case 0xCC:
      opCPY(addrAbsolute());
      break;

    // --- BIT, TSB, TRB
    case 0x89:
      opBIT(addrImmediate(accumulator8()), true);
      break;
    case 0x24:
      opBIT(addrDirect(), false);
      break;
    case 0x34:
      opBIT(addrDirectX(), false);
      break;
    case 0x2C:
      opBIT(addrAbsolute(), false);
      break;
    case 0x3C:
      opBIT(addrAbsoluteX(true), false);
      break;
    case 0x04:
      opTSB(addrDirect());
      break;
    case 0x0C:
      opTSB(addrAbsolute());
      break;
    case 0x14:
      opTRB(addrDirect());
      break;
    case 0x1C:
      opTRB(addrAbsolute());
      break;

    // --- read-modify-write
    case 0x06:
      opASL(addrDirect());
      break;
    case 0x16:
      opASL(addrDirectX());
      break;
    case 0x0E:
      opASL(addrAbsolute());
      break;
    case 0x1E:
      opASL(addrAbsoluteX(false));
      break;
    case 0x46:
      opLSR(addrDirect());
      break;
    case 0x56:
      opLSR(addrDirectX());
      break;
    case 0x4E:
      opLSR(addrAbsolute());
      break;
    case 0x5E:
      opLSR(addrAbsoluteX(false));
      break;
    case 0x26:
      opROL(addrDirect());
      break;
    case 0x36:
      opROL(addrDirectX());
      break;
    case 0x2E:
      opROL(addrAbsolute());
      break;
    case 0x3E:
      opROL(addrAbsoluteX(false));
      break;
    case 0x66:
      opROR(addrDirect());
      break;
    case 0x76:
      opROR(addrDirectX());
      break;
    case 0x6E:
      opROR(addrAbsolute());
      break;
    case 0x7E:
      opROR(addrAbsoluteX(false));
      break;
    case 0xE6:
      opINC(addrDirect());
      break;
    case 0xF6:
      opINC(addrDirectX());
      break;
    case 0xEE:
      opINC(addrAbsolute());
      break;
    case 0xFE:
      opINC(addrAbsoluteX(false));
      break;
    case 0xC6:
      opDEC(addrDirect());
      break;
    case 0xD6:
      opDEC(addrDirectX());
      break;
    case 0xCE:
      opDEC(addrAbsolute());
      break;
    case 0xDE:
      opDEC(addrAbsoluteX(false));
      break;
    case 0x0A:
      opASLAcc();
      break;
    case 0x4A:
      opLSRAcc();
      break;
    case 0x2A:
      opROLAcc();
      break;
    case 0x6A:
      opRORAcc();
      break;
    case 0x1A:
      if (accumulator8()) {
        a = static_cast<uint16_t>((a & 0xFF00) | ((a + 1) & 0xFF));
        updateNZ8(static_cast<uint8_t>(a));
      } else {
        ++a;
        updateNZ16(a);
      }
      break;
    case 0x3A:
      if (accumulator8()) {
        a = static_cast<uint16_t>((a & 0xFF00) | ((a - 1) & 0xFF));
        updateNZ8(static_cast<uint8_t>(a));
      } else {
        --a;
        updateNZ16(a);
      }
      break;

    // --- index increments
    case 0xE8:
      x = static_cast<uint16_t>((x + 1) & (index8() ? 0xFF : 0xFFFF));
      updateNZ(x, index8());
      break;
    case 0xC8:
      y = static_cast<uint16_t>((y + 1) & (index8() ? 0xFF : 0xFFFF));
      updateNZ(y, index8());
      break;
    case 0xCA:
      x = static_cast<uint16_t>((x - 1) & (index8() ? 0xFF : 0xFFFF));
      updateNZ(x, index8());
      break;
    case 0x88:
      y = static_cast<uint16_t>((y - 1) & (index8() ? 0xFF : 0xFFFF));
      updateNZ(y, index8());
      break;

    // --- transfers
    case 0xAA:
      x = index8() ? static_cast<uint16_t>(a & 0xFF) : a;
      updateNZ(x, index8());
      break;
    case 0xA8:
      y = index8() ? static_cast<uint16_t>(a & 0xFF) : a;
      updateNZ(y, index8());
      break;
    case 0xBA:
      x = index8() ? static_cast<uint16_t>(sp & 0xFF) : sp;
      updateNZ(x, index8());
      break;
    case 0x9B:
      y = x;
      updateNZ(y, index8());
      break;
    case 0xBB:
      x = y;
      updateNZ(x, index8());
      break;
    case 0x8A:
      a = accumulator8() ? static_cast<uint16_t>((a & 0xFF00) | (x & 0xFF)) : x;
      updateNZ(a, accumulator8());
      break;
    case 0x98:
      a = accumulator8() ? static_cast<uint16_t>((a & 0xFF00) | (y & 0xFF)) : y;
      updateNZ(a, accumulator8());
      break;
    case 0x9A:
      sp = emulation ? static_cast<uint16_t>(0x0100 | (x & 0xFF)) : x;
      break;
    case 0x1B:
      sp = emulation ? static_cast<uint16_t>(0x0100 | (a & 0xFF)) : a;
      break;
    case 0x3B:
      a = sp;
      updateNZ16(a);
      break;
    case 0x5B:
      d = a;
      updateNZ16(d);
      break;
    case 0x7B:
      a = d;
      updateNZ16(a);
      break;
    case 0xEB:
      a = static_cast<uint16_t>((a >> 8) | (a << 8));
      updateNZ8(static_cast<uint8_t>(a));
      break;
    case 0xFB: {
      const bool carry = (p & FLAG_C) != 0;
      p = static_cast<uint8_t>((p & ~FLAG_C) | (emulation ? FLAG_C : 0));
      setEmulation(carry);
      break;
    }

    // --- flags
    case 0x18:
      p &= static_cast<uint8_t>(~FLAG_C);
      break;
    case 0x38:
      p |= FLAG_C;
      break;
    case 0x58:
      p &= static_cast<uint8_t>(~FLAG_I);
      break;
    case 0x78:
      p |= FLAG_I;
      break;
    case 0xB8:
      p &= static_cast<uint8_t>(~FLAG_V);
      break;
    case 0xD8:
      p &= static_cast<uint8_t>(~FLAG_D);
      break;
    case 0xF8:
      p |= FLAG_D;
      break;
    case 0xC2:
      setP(static_cast<uint8_t>(p & ~fetch8()));
      break;
    case 0xE2:
      setP(static_cast<uint8_t>(p | fetch8()));
      break;

    // --- stack: the compatible family
    case 0x48:
      pushRegister(a, accumulator8());
      break;
    case 0xDA:
      pushRegister(x, index8());
      break;
    case 0x5A:
      pushRegister(y, index8());
      break;
    case 0x68: {
      const uint16_t value = pullRegister(accumulator8());
      a = accumulator8() ? static_cast<uint16_t>((a & 0xFF00) | value) : value;
      break;
    }
    case 0xFA:
      x = pullRegister(index8());
      break;
    case 0x7A:
      y = pullRegister(index8());
      break;
    case 0x08:
      push8(p);
      break;
    case 0x28:
      setP(pop8());
      break;

    // --- stack: the wide family
    case 0x8B:
      push8Wide(dbr);
      normaliseStack();
      break;
    case 0x4B:
      push8Wide(pbr);
      normaliseStack();
      break;
    case 0x0B:
      push16Wide(d);
      normaliseStack();
      break;
    case 0xAB:
      dbr = pop8Wide();
      normaliseStack();
      updateNZ8(dbr);
      break;
    case 0x2B:
      d = pop16Wide();
      normaliseStack();
      updateNZ16(d);
      break;
    case 0xF4:
      push16Wide(fetch16());
      normaliseStack();
      break;
    case 0xD4: {
      const uint8_t op = fetch8();
      addDirectPenalty();
      push16Wide(read16Wrapped(static_cast<uint16_t>(d + op)));
      normaliseStack();
      break;
    }
    case 0x62: {
      const uint16_t offset = fetch16();
      push16Wide(static_cast<uint16_t>(pc + offset));
      normaliseStack();
      break;
    }

    // --- jumps, calls and returns
    case 0x4C:
      pc = fetch16();
      break;
    case 0x5C: {
      const uint32_t target = fetch24();
      pc = static_cast<uint16_t>(target);
      pbr = static_cast<uint8_t>(target >> 16);
      break;
    }
    case 0x6C:
      pc = read16Wrapped(fetch16());
      break;
    case 0x7C: {
      const uint16_t op = fetch16();
      pc = read16Wrapped((static_cast<uint32_t>(pbr) << 16) | static_cast<uint16_t>(op + x));
      break;
    }
    case 0xDC: {
      const uint16_t op = fetch16();
      pc = read16Wrapped(op);
      pbr = read8(static_cast<uint16_t>(op + 2));
      break;
    }
    case 0x20: {
      const uint16_t target = fetch16();
      push16(static_cast<uint16_t>(pc - 1));
      pc = target;
      break;
    }
    case 0xFC: {
      const uint16_t op = fetch16();
      push16(static_cast<uint16_t>(pc - 1));
      pc = read16Wrapped((static_cast<uint32_t>(pbr) << 16) | static_cast<uint16_t>(op + x));
      break;
    }
    case 0x22: {
      const uint32_t target = fetch24();
      push8Wide(pbr);
      push16Wide(static_cast<uint16_t>(pc - 1));
      normaliseStack();
      pc = static_cast<uint16_t>(target);
      pbr = static_cast<uint8_t>(target >> 16);
      break;
    }
    case 0x60:
      pc = static_cast<uint16_t>(pop16() + 1);
      break;
    case 0x6B:
      pc = static_cast<uint16_t>(pop16Wide() + 1);
      pbr = pop8Wide();
      normaliseStack();
      break;
    case 0x40:
      setP(pop8());
      pc = pop16();
      if (!emulation) {
        pbr = pop8();
        ++cycles;
      }
      break;

    // --- branches
    case 0x10:
      branch((p & FLAG_N) == 0);
      break;
    case 0x30:
      branch((p & FLAG_N) != 0);
      break;
    case 0x50:
      branch((p & FLAG_V) == 0);
      break;
    case 0x70:
      branch((p & FLAG_V) != 0);
      break;
    case 0x90:
      branch((p & FLAG_C) == 0);
      break;
    case 0xB0:
      branch((p & FLAG_C) != 0);
      break;
    case 0xD0:
      branch((p & FLAG_Z) == 0);
      break;
    case 0xF0:
      branch((p & FLAG_Z) != 0);
      break;
    case 0x80:
      branch(true);
      break;
    case 0x82: {
      const uint16_t offset = fetch16();
      pc = static_cast<uint16_t>(pc + offset);
      break;
    }

    // --- block moves, interrupts and the rest
    case 0x54:
      opMVN(true);
      break;
    case 0x44:
      opMVN(false);
      break;
    case 0x00:
      ++pc;
      interrupt(0xFFE6, 0xFFFE, true);
      break;
    case 0x02:
      ++pc;
      interrupt(0xFFE4, 0xFFF4, true);
      break;
    case 0x42:
      ++pc;
      break;
    case 0xEA:
      break;
    case 0xCB:
      waiting = true;
      break;
    case 0xDB:
      stopped = true;
      break;
  }
}

// The opcode map is inlined here, its one caller.
void CPU65816::executeOnChosenPages() {
  if (mayBeInterrupted()) [[unlikely]] {
    if (stepWithoutInstruction()) return;
  }
  const uint8_t opcode = fetch8();
  cycles = CYCLES[opcode];
  executeOpcode(opcode);
  totalCycles += static_cast<uint64_t>(cycles);
}

}  // namespace k7m
