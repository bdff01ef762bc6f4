/*
 * Holds the parts of the processor outside the instruction core: register setters that keep the
 * width rules, saved state, decimal arithmetic, reset and the single step. A step copies the
 * registers into a Core, runs it and stores them back. Memory goes through the page tables picked
 * by choosePages, where a null entry leads to the callbacks, so choosePages must run before
 * anything reads through them.
 */
#include "core/iigs/cpu65816.h"

#include <utility>

#include "core/iigs/cpu65816_core.h"
#include "core/state_stream.h"

namespace k7m {

// One null entry for each of the 65536 pages, so lookups can index the table without first testing
// whether direct pages exist.
uint8_t* const* CPU65816::noPages() {
  // Never written; zero-filled at start-up rather than stored in the binary.
  static uint8_t* none[1 << 16];
  return none;
}

// reset() fetches the start address through read, so the callback must already work during
// construction; vectorRead is still empty then.
CPU65816::CPU65816(ReadFn readFn, WriteFn writeFn) : read(std::move(readFn)), write(std::move(writeFn)) { reset(); }

// ---------------------------------------------------------------------------
// Width rules

void CPU65816::applyWidthConstraints() { applyWidthRules(emulation, p, x, y, sp); }

void CPU65816::setP(uint8_t value) {
  p = value;
  applyWidthConstraints();
}

// Leaving emulation does not clear M and X; the registers stay 8-bit until P is changed.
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
  // Emulation and P go first because the setters below cut values by them: with X still set, an
  // index of $1234 would be stored as $34.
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
// Decimal arithmetic

CPU65816::DecimalSum CPU65816::decimalAdd(uint32_t acc, uint32_t operand, uint32_t carryIn, int topShift) {
  // Adding $58, $46 and a carry: the low digit gives 15, fixed to $15; the next step gives $A5,
  // kept as beforeTopFix; the top fix makes $105, which is 05 with carry out.
  uint32_t s = (acc & 0xF) + (operand & 0xF) + carryIn;
  if (s > 9) {
    s += 6;
  }
  for (int shift = 4; shift <= topShift; shift += 4) {
    const uint32_t below = (1u << shift) - 1;
    const uint32_t carry = s > below ? (1u << shift) : 0;
    const uint32_t digit = 0xFu << shift;
    s = (s & below) + (acc & digit) + (operand & digit) + carry;
    // The top digit is left unfixed here because V needs the sum before that step.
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

// With a borrow between digits.
uint32_t CPU65816::decimalSubtract(uint32_t acc, uint32_t operand, uint32_t borrow, int digits) {
  // $42 minus $17: 2 - 7 is -5, which becomes 5 with a borrow, then 4 - 1 - 1 is 2, giving $25.
  uint32_t result = 0;
  for (int i = 0; i < digits; ++i) {
    const int shift = i * 4;
    int digit = static_cast<int>((acc >> shift) & 0xF) - static_cast<int>(((operand >> shift) & 0xF) + borrow);
    if (digit < 0) {
      // The mask keeps operands with digits above 9 inside their nibble: 0 - 15 - 1 becomes 10.
      digit = (digit + 10) & 0xF;
      borrow = 1;
    } else {
      borrow = 0;
    }
    result |= static_cast<uint32_t>(digit) << shift;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Reset and the step

uint8_t CPU65816::readChosen(uint32_t address) {
  address &= 0xFFFFFF;
  if (const uint8_t* page = readNow_[address >> 8]) return page[address & 0xFF];
  return read(address);
}

uint16_t CPU65816::readVector(uint16_t vector) {
  if (vectorRead) return vectorRead(vector);
  // Low byte first; the cast keeps the second address within bank 0.
  return static_cast<uint16_t>(readChosen(vector) | (readChosen(static_cast<uint16_t>(vector + 1)) << 8));
}

void CPU65816::reset() {
  // Needed before readVector below, which may read through the chosen tables.
  choosePages();
  pbr = 0;
  dbr = 0;
  // $34 sets M, X and I. With the index and stack values below, this meets the emulation width
  // rules without calling applyWidthConstraints.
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
  pc = readVector(0xFFFC);
  cycles = 7;
  // The total runs on across resets, so cycle times taken from it never go backwards here.
  totalCycles += 7;
}

namespace {
// The processor's own callbacks as a core's bus.
struct CallbackBus {
  CPU65816& cpu;
  uint8_t read(uint32_t address) { return cpu.read(address); }
  void write(uint32_t address, uint8_t value) { cpu.write(address, value); }
};
}  // namespace

void CPU65816::executeOnChosenPages() {
  CallbackBus bus{*this};
  Core<CallbackBus> core(*this, bus);
  core.step();
  // The core works on its own copies of the registers, so without this the step's results would be
  // lost.
  core.store();
}

}  // namespace k7m
