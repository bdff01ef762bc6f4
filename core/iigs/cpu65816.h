#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace k7m {

class StateReader;
class StateWriter;

// The WDC 65C816 of the IIgs. One call of executeInstruction is one step: a
// whole instruction, an interrupt entry, or one idle cycle while waiting or
// stopped. Every bus access goes through the read and write callbacks with a
// 24-bit address, except plain memory when the machine hands over its page
// tables (setDirectPages); the core knows nothing of the machine around it.
//
// Registers are public so the machine, its save state and the debugger can
// reach them, but a few combinations are illegal: 8-bit index registers have
// zero high bytes and emulation mode keeps the stack in page 1 with M and X
// set. The core relies on that everywhere (an index register is added whole),
// so code outside the processor writes x, y, sp, p and emulation through
// setX, setY, setSP, setP and setEmulation, or calls applyWidthConstraints()
// after writing the fields directly.
class CPU65816 {
 public:
  using ReadFn = std::function<uint8_t(uint32_t)>;
  using WriteFn = std::function<void(uint32_t, uint8_t)>;
  using IrqLineFn = std::function<bool()>;
  using VectorReadFn = std::function<uint16_t(uint16_t)>;

  static constexpr uint8_t FLAG_C = 0x01;
  static constexpr uint8_t FLAG_Z = 0x02;
  static constexpr uint8_t FLAG_I = 0x04;
  static constexpr uint8_t FLAG_D = 0x08;
  static constexpr uint8_t FLAG_X = 0x10;  // pushed as B in emulation mode
  static constexpr uint8_t FLAG_M = 0x20;
  static constexpr uint8_t FLAG_V = 0x40;
  static constexpr uint8_t FLAG_N = 0x80;

  // Base cycles per opcode: 8-bit registers, emulation mode, direct page
  // low byte zero, no page crossing, branch not taken. WDC's base counts,
  // except WAI and STP (4: the cycles the IIgs sees before the clock stops)
  // and BRA (2, its taken cycle always added by the branch).
  static constexpr uint8_t CYCLES[256] = {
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

  CPU65816(ReadFn readFn, WriteFn writeFn);

  // The machine's page tables, one entry per 256-byte page of the 24-bit
  // space: a non-null entry is plain memory, read or written in place; a
  // null one goes to the callbacks. While *observed is true (something
  // watches the bus) every access goes to the callbacks. The tables and the
  // flag must outlive the processor or be replaced.
  struct DirectPages {
    const uint8_t* const* read = nullptr;
    uint8_t* const* write = nullptr;
    const bool* observed = nullptr;
  };
  void setDirectPages(const DirectPages& pages) { direct_ = pages; }
  // The machine's interrupt line as a level it keeps up to date itself, read
  // in place of asking irqLine. Must outlive the processor or be replaced.
  void setInterruptLevel(const bool* level) { irqLevel_ = level; }

  void reset();
  void executeInstruction() {
    choosePages();
    executeOnChosenPages();
  }
  // The run loop's form of executeInstruction: plain memory is reached
  // through the tables chosen by the last choosePages(), which the caller
  // repeats whenever an observer of the bus may have come or gone since.
  void choosePages() {
    const bool direct = direct_.read != nullptr && !*direct_.observed;
    readNow_ = direct ? direct_.read : noPages();
    writeNow_ = direct ? direct_.write : noPages();
  }
  void executeOnChosenPages();
  // The registers an instruction works on, held in locals while a run of
  // instructions goes on, over a bus whose read(address) and
  // write(address, value) take the accesses the chosen tables do not serve
  // (cpu65816_core.h). A run loop owns one for its whole run.
  template <class Bus>
  class Core;
  // Steps on the chosen pages until totalCycles reaches `limit` or the
  // processor stops, as repeated executeOnChosenPages calls with the
  // callbacks in `bus` would run them (cpu65816_core.h). The interrupt line
  // is the level of setInterruptLevel, looked at again after each access
  // the bus takes.
  template <class Bus>
  void runStretch(Bus& bus, uint64_t limit);
  void irq() { irqPending = true; }
  void nmi() { nmiPending = true; }
  // Whether the next step runs the instruction at PC: not an interrupt's
  // entry, nor an idle cycle while stopped or waiting. The line ends WAI
  // whatever I says; with I set the instruction after it runs.
  bool instructionComesNext() const {
    if (stopped || nmiPending) return false;
    const bool line = irqPending || lineActive();
    if (!(p & FLAG_I) && line) return false;
    return !waiting || line;
  }

  void setP(uint8_t value);
  void setEmulation(bool flag);
  void applyWidthConstraints();
  // The width rules on a set of registers: emulation mode keeps M and X
  // set, the index registers 8-bit and the stack in page one; X set alone
  // keeps the index registers 8-bit.
  [[gnu::always_inline]] static inline void applyWidthRules(bool emulation, uint8_t& p, uint16_t& x, uint16_t& y,
                                                           uint16_t& sp) {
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
  // Register writes from outside that keep the width rules.
  void setX(uint16_t value);
  void setY(uint16_t value);
  void setSP(uint16_t value);

  static int baseCycles(uint8_t opcode) { return CYCLES[opcode]; }

  // The processor's block of a save state: E, P, A, X, Y, SP, D, PC, PBR,
  // DBR, the STP, WAI, IRQ and NMI flags (a byte each) and the cycle total.
  static constexpr size_t STATE_SIZE = 28;
  void serialize(StateWriter& out) const;
  // False, with nothing changed, when the block is short. The registers go
  // in through the setters, so the width rules hold whatever the block says.
  bool deserialize(StateReader& in);

  bool accumulator8() const { return (p & FLAG_M) != 0; }
  bool index8() const { return (p & FLAG_X) != 0; }

  uint16_t a = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t sp = 0x01FF;
  uint16_t d = 0;
  uint16_t pc = 0;
  uint8_t pbr = 0;
  uint8_t dbr = 0;
  uint8_t p = 0x34;
  bool emulation = true;
  // What can keep the next step from being the instruction at PC, side by
  // side so that one test finds none set.
  bool stopped = false;
  bool waiting = false;
  bool irqPending = false;
  bool nmiPending = false;
  int32_t cycles = 0;
  uint64_t totalCycles = 0;
  // IRQ and NMI entries taken (BRK and COP not counted).
  uint32_t interruptCount = 0;
  // Steps run: instructions, interrupt entries and idle cycles.
  uint64_t steps = 0;
  // When set, supplies reset and interrupt handler addresses instead of
  // two reads of bank 0 (the IIgs takes them from its ROM bank).
  VectorReadFn vectorRead;
  ReadFn read;
  WriteFn write;
  // Level of the machine's interrupt line, when the machine has one (and
  // keeps no level of its own).
  IrqLineFn irqLine;

 private:
  bool lineActive() const { return irqLevel_ ? *irqLevel_ : (irqLine && irqLine()); }
  // Decimal arithmetic digit by digit. decimalAdd: `topShift` is 4 for two
  // digits, 12 for four; the unmasked sum (carry above the top digit) and
  // the value V is taken from, the sum before the top digit's fix-up.
  struct DecimalSum {
    uint32_t sum;
    uint32_t beforeTopFix;
  };
  static DecimalSum decimalAdd(uint32_t acc, uint32_t operand, uint32_t carryIn, int topShift);
  static uint32_t decimalSubtract(uint32_t acc, uint32_t operand, uint32_t borrow, int digits);
  // Reads for the reset vector, on the chosen pages.
  uint8_t readChosen(uint32_t address);
  uint16_t readVector(uint16_t vector);

  // A table of the whole space with no plain page: every access goes to
  // the callbacks.
  static uint8_t* const* noPages();
  DirectPages direct_;
  // The direct tables, or noPages() while something observes the bus.
  const uint8_t* const* readNow_ = noPages();
  uint8_t* const* writeNow_ = noPages();
  const bool* irqLevel_ = nullptr;
};

}  // namespace k7m
