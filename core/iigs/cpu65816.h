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
  // low byte zero, no page crossing, branch not taken.
  static const uint8_t CYCLES[256];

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
  void irq() { irqPending = true; }
  void nmi() { nmiPending = true; }

  void setP(uint8_t value);
  void setEmulation(bool flag);
  void applyWidthConstraints();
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
  // Set by an address computation whose 16-bit data wraps within its bank
  // (direct page, stack relative, immediate); cleared by the data access.
  bool wrapInBank = false;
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
  // A step that may not be the instruction at PC: the processor stopped or
  // waiting, an interrupt latched, or the line up with I clear.
  bool mayBeInterrupted() const {
    return (stopped | waiting | irqPending | nmiPending) || (!(p & FLAG_I) && lineActive());
  }
  // Stopped and waiting steps and interrupt entries; false when the
  // instruction at PC runs after all.
  bool stepWithoutInstruction();
  [[gnu::always_inline]] uint8_t read8(uint32_t address) {
    address &= 0xFFFFFF;
    if (const uint8_t* page = readNow_[address >> 8]) [[likely]]
      return page[address & 0xFF];
    return read(address);
  }
  [[gnu::always_inline]] void write8(uint32_t address, uint8_t value) {
    address &= 0xFFFFFF;
    if (uint8_t* page = writeNow_[address >> 8]) [[likely]] {
      page[address & 0xFF] = value;
      return;
    }
    write(address, value);
  }
  uint16_t read16Wrapped(uint32_t address);
  // Address of the second byte of 16-bit data; consumes wrapInBank.
  uint32_t nextDataAddress(uint32_t address);
  uint16_t read8or16(uint32_t address, bool eightBit);
  void write8or16(uint32_t address, uint16_t value, bool eightBit);

  uint8_t fetch8();
  uint16_t fetch16();
  uint32_t fetch24();

  void push8(uint8_t value);
  uint8_t pop8();
  void push16(uint16_t value);
  uint16_t pop16();
  void push8Wide(uint8_t value);
  uint8_t pop8Wide();
  void push16Wide(uint16_t value);
  uint16_t pop16Wide();
  void normaliseStack();
  void pushRegister(uint16_t value, bool eightBit);
  uint16_t pullRegister(bool eightBit);

  uint16_t readVector(uint16_t vector);
  void interrupt(uint16_t nativeVector, uint16_t emulationVector, bool software);
  void executeOpcode(uint8_t opcode);

  void addDirectPenalty() { cycles += (d & 0xFF) != 0; }
  void addIndexPenalty(uint16_t base, uint16_t index);

  uint32_t addrImmediate(bool eightBit);
  uint32_t addrDirect();
  uint32_t addrDirectX();
  uint32_t addrDirectY();
  uint32_t addrDirectIndirect();
  uint32_t addrDirectIndirectLong();
  uint32_t addrDirectIndexedIndirect();
  uint32_t addrDirectIndirectIndexed(bool penalty);
  uint32_t addrDirectIndirectLongIndexed();
  uint32_t addrAbsolute();
  uint32_t addrAbsoluteX(bool penalty);
  uint32_t addrAbsoluteY(bool penalty);
  uint32_t addrAbsoluteLong();
  uint32_t addrAbsoluteLongX();
  uint32_t addrStackRelative();
  uint32_t addrStackRelativeIndirectIndexed();

  void updateNZ8(uint8_t value);
  void updateNZ16(uint16_t value);
  void updateNZ(uint16_t value, bool eightBit);

  void opADC(uint32_t address);
  void opSBC(uint32_t address);
  void opAND(uint32_t address);
  void opORA(uint32_t address);
  void opEOR(uint32_t address);
  void opBIT(uint32_t address, bool immediate);
  void opCMP(uint32_t address);
  void opCPX(uint32_t address);
  void opCPY(uint32_t address);
  void opLDA(uint32_t address);
  void opLDX(uint32_t address);
  void opLDY(uint32_t address);
  void opSTA(uint32_t address);
  void opSTX(uint32_t address);
  void opSTY(uint32_t address);
  void opSTZ(uint32_t address);
  void opINC(uint32_t address);
  void opDEC(uint32_t address);
  void opASL(uint32_t address);
  void opLSR(uint32_t address);
  void opROL(uint32_t address);
  void opROR(uint32_t address);
  void opTSB(uint32_t address);
  void opTRB(uint32_t address);
  void opASLAcc();
  void opLSRAcc();
  void opROLAcc();
  void opRORAcc();
  void opMVN(bool increment);
  void branch(bool condition);

  void adc8(uint8_t value);
  void adc16(uint16_t value);
  void sbc8(uint8_t value);
  void sbc16(uint16_t value);
  void compare(uint16_t reg, uint16_t value, bool eightBit);
  // Read-modify-write on memory in the accumulator width; op8/op16 return
  // the value to write back.
  template <typename Op8, typename Op16>
  void modify(uint32_t address, Op8 op8, Op16 op16);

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
