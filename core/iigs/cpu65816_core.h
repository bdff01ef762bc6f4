#pragma once

// The 65C816's instructions, for a run loop that keeps the processor in
// locals: CPU65816::Core holds the registers most instructions touch while
// any number of instructions run, reads and writes plain memory through the
// chosen page tables in place, and hands every other access to a bus object
// the loop's owner supplies with a direct call. Around such a call the
// registers are put back into the processor, where whatever the bus reaches
// (a card that traps an opcode fetch, a watchpoint's condition) sees and may
// change them, and taken up again after it.

#include <cstdint>

#include "core/iigs/cpu65816.h"
#include "core/loop_inline.h"

#define K7M_816_INLINE K7M_LOOP_INLINE inline

namespace k7m {

template <class Bus>
class CPU65816::Core {
 public:
  K7M_816_INLINE Core(CPU65816& cpu, Bus& bus)
      : cpu_(cpu),
        bus_(bus),
        readPages_(cpu.readNow_),
        writePages_(cpu.writeNow_),
        x(cpu.x),
        y(cpu.y),
        sp(cpu.sp),
        d(cpu.d),
        emulation(cpu.emulation) {
    takeUp();
  }

  // The registers taken up from the processor: at the start, and again
  // after steps that another core ran on it.
  K7M_816_INLINE void takeUp() {
    reload();
    noteAttention();
    cycles = cpu_.cycles;
    total = cpu_.totalCycles;
    steps = cpu_.steps;
  }

  // The locals back into the processor.
  K7M_816_INLINE void store() {
    cpu_.pc = pc;
    cpu_.a = a;
    cpu_.p = status();
    cpu_.pbr = pbr();
    cpu_.dbr = dbr();
    cpu_.cycles = cycles;
    cpu_.totalCycles = total;
    cpu_.steps = steps;
  }

  // One step: an instruction, an interrupt entry, or an idle cycle while
  // waiting or stopped. `cycles` holds what it took. After a step that left
  // the core eventful, noteAttention() comes before the next.
  K7M_816_INLINE void step() {
    if (attention && stepWithoutInstruction()) return;
    instruction();
  }

  // The instruction at PC, whatever may be pending: for a loop that looks at
  // `attention` itself.
  K7M_816_INLINE void instruction() {
    // Each opcode's case sets its base cycles, a constant there. A bus that
    // keeps the opcode (a profiler's) is handed it.
    if constexpr (requires { bus_.opcode = uint8_t{}; }) {
      const uint8_t opcode = fetchOpcode();
      bus_.opcode = opcode;
      execute(opcode);
    } else {
      execute(fetchOpcode());
    }
    total += static_cast<uint64_t>(cycles);
    ++steps;
  }

  // Stopped and waiting steps and interrupt entries; false, leaving the
  // step to the instruction at PC, when none is due.
  K7M_816_INLINE bool stepWithoutInstruction() {
    bool handled = true;
    if (!mayBeInterrupted()) {
      handled = false;
    } else if (cpu_.stopped) {
      cycles = 1;
      total += 1;
    } else {
      if (!(p & FLAG_I) && !cpu_.irqPending && cpu_.lineActive()) cpu_.irqPending = true;
      bool idle = false;
      if (cpu_.waiting) {
        // The interrupt line ends WAI whatever I says; with I set the
        // interrupt itself is not taken and the next instruction runs.
        const bool wake = cpu_.nmiPending || cpu_.irqPending || ((p & FLAG_I) && cpu_.lineActive());
        if (wake) {
          cpu_.waiting = false;
        } else {
          cycles = 1;
          total += 1;
          idle = true;
        }
      }
      if (idle) {
      } else if (cpu_.nmiPending) {
        cpu_.nmiPending = false;
        cycles = 7;
        interrupt(0xFFEA, 0xFFFA, false);
        total += static_cast<uint64_t>(cycles);
        ++cpu_.interruptCount;
      } else if (cpu_.irqPending && !(p & FLAG_I)) {
        cpu_.irqPending = false;
        cycles = 7;
        interrupt(0xFFEE, 0xFFFE, false);
        total += static_cast<uint64_t>(cycles);
        ++cpu_.interruptCount;
      } else {
        handled = false;
      }
    }
    if (handled) {
      runUntil = 0;
      ++steps;
    }
    noteAttention();
    return handled;
  }

  uint8_t pbr() const { return static_cast<uint8_t>(pbrBase >> 16); }
  uint8_t dbr() const { return static_cast<uint8_t>(dbrBase >> 16); }
  uint32_t pc24() const { return pbrBase | pc; }

  // P as the processor has it: N and Z worked out from nz_.
  uint8_t status() const {
    return static_cast<uint8_t>((p & ~(FLAG_N | FLAG_Z)) | ((nz_ & NZ_N) != 0 ? FLAG_N : 0) |
                                (static_cast<uint16_t>(nz_) == 0 ? FLAG_Z : 0));
  }

  uint16_t pc = 0;
  uint16_t a = 0;
  uint32_t pbrBase = 0;
  uint32_t dbrBase = 0;
  int32_t cycles = 0;
  uint64_t total = 0;
  uint64_t steps = 0;
  // A run loop goes on its short way while `total` stays below this. A step
  // that goes beyond plain memory in one program bank sets it to 0 (the
  // core is then eventful): an access the bus took, a change of program
  // bank, an interrupt entry or idle cycle, WAI, STP, or I cleared.
  uint64_t runUntil = 0;
  // Set in place of a nonzero runUntil by accesses the bus served in place
  // (see readBus): the step went no further than that, and the loop's owner
  // may go on after seeing to them. Below any `total` an instruction ends at.
  static constexpr uint64_t IN_PLACE = 1;
  bool eventful() const { return runUntil <= IN_PLACE; }
  bool servedInPlace() const { return runUntil == IN_PLACE; }
  // Whether the next step may be other than the instruction at PC: the
  // processor stopped or waiting, an interrupt latched, or the line up with
  // I clear (or a line asked through irqLine, which may rise at any time).
  // Worked out again by noteAttention, which a loop calls after an eventful
  // step: nothing else changes it.
  bool attention = false;

  // A line the machine keeps as a level changes only through what the bus
  // reaches.
  K7M_816_INLINE void noteAttention() {
    attention = (cpu_.stopped | cpu_.waiting | cpu_.irqPending | cpu_.nmiPending) ||
                (cpu_.irqLevel_ ? !(p & FLAG_I) && *cpu_.irqLevel_ : static_cast<bool>(cpu_.irqLine));
  }

  // Asks for the pointer to the next instruction's bytes in a register at
  // this point, and changes nothing: a loop that calls it after each
  // instruction has the compiler keep the pointer there rather than on the
  // stack when the loop's other values crowd the registers.
  K7M_816_INLINE void keepCodeInRegister() const { asm("" ::"r"(code_)); }

 private:
  CPU65816& cpu_;
  Bus& bus_;
  const uint8_t* const* readPages_;
  uint8_t* const* writePages_;

 public:
  // Kept in the processor: instructions reach them through these.
  uint16_t& x;
  uint16_t& y;
  uint16_t& sp;
  uint16_t& d;
  bool& emulation;

 private:
  // P but N and Z, which are nz_'s: Z is set when its low 16 bits are 0, N
  // when bit 15 or 16 is, so that a result sets both with one store (an
  // 8-bit one shifted up by 8) and a P with N and Z set fits as 0x10000.
  uint8_t p = 0;
  uint32_t nz_ = 1;
  static constexpr uint32_t NZ_N = 0x18000;
  // The instruction's next byte in plain memory (after an instruction, the
  // next opcode's, unless PC jumped), or null when the bytes are read one
  // by one.
  const uint8_t* code_ = nullptr;
  // Where in code_'s page an opcode may still be read from code_: an
  // instruction that starts below it ends in the page. 0 while code_ is
  // null.
  uintptr_t codeEnd_ = 0;

  // Around a call that reaches outside: everything the core holds goes to
  // the processor and is taken up again after, so that nothing of it stays
  // live across the call (the loop keeps it in registers the call may
  // clobber), and the step is eventful.
  K7M_816_INLINE void spill() { store(); }
  K7M_816_INLINE void fill() {
    reload();
    cycles = cpu_.cycles;
    total = cpu_.totalCycles;
    steps = cpu_.steps;
    readPages_ = cpu_.readNow_;
    writePages_ = cpu_.writeNow_;
    runUntil = 0;
  }

  // Registers as the processor holds them, after an outside call may have
  // changed them.
  K7M_816_INLINE void reload() {
    pc = cpu_.pc;
    code_ = nullptr;
    codeEnd_ = 0;
    a = cpu_.a;
    setStatus(cpu_.p);
    pbrBase = static_cast<uint32_t>(cpu_.pbr) << 16;
    dbrBase = static_cast<uint32_t>(cpu_.dbr) << 16;
  }

  K7M_816_INLINE bool mayBeInterrupted() const {
    return (cpu_.stopped | cpu_.waiting | cpu_.irqPending | cpu_.nmiPending) ||
           (!(p & FLAG_I) && cpu_.lineActive());
  }

  // --- the bus

  // Every member is inlined into the loop that owns the core: a call that
  // took the core's address would keep its registers in memory.
  K7M_816_INLINE uint8_t readBus(uint32_t address) {
    // A bus may serve some accesses that reach nothing of the processor's
    // itself: the registers stay where they are.
    if constexpr (requires(uint8_t& value) { bus_.readInPlace(address, total, value); }) {
      uint8_t value;
      if (bus_.readInPlace(address, total, value)) {
        if (runUntil != 0) runUntil = IN_PLACE;
        return value;
      }
    }
    spill();
    const uint8_t value = bus_.read(address);
    fill();
    return value;
  }

  K7M_816_INLINE void writeBus(uint32_t address, uint8_t value) {
    if constexpr (requires { bus_.writeInPlace(address, total, value); }) {
      if (bus_.writeInPlace(address, total, value)) {
        if (runUntil != 0) runUntil = IN_PLACE;
        return;
      }
    }
    spill();
    bus_.write(address, value);
    fill();
  }

  K7M_816_INLINE uint8_t read8(uint32_t address) {
    address &= 0xFFFFFF;
    if (const uint8_t* page = readPages_[address >> 8]) [[likely]]
      return page[address & 0xFF];
    return readBus(address);
  }

  K7M_816_INLINE void write8(uint32_t address, uint8_t value) {
    address &= 0xFFFFFF;
    if (uint8_t* page = writePages_[address >> 8]) [[likely]] {
      page[address & 0xFF] = value;
      return;
    }
    writeBus(address, value);
  }

  // Two bytes of data, the second at `high`; from plain memory in one page
  // (where `high` is always the next address) at once.
  K7M_816_INLINE uint16_t read16(uint32_t address, uint32_t high) {
    address &= 0xFFFFFF;
    if ((address & 0xFF) != 0xFF) [[likely]] {
      if (const uint8_t* page = readPages_[address >> 8]) [[likely]] {
        const uint8_t* at = page + (address & 0xFF);
        return static_cast<uint16_t>(at[0] | (at[1] << 8));
      }
    }
    const uint8_t lo = read8(address);
    return static_cast<uint16_t>(lo | (read8(high) << 8));
  }

  K7M_816_INLINE void write16(uint32_t address, uint32_t high, uint16_t value) {
    address &= 0xFFFFFF;
    if ((address & 0xFF) != 0xFF) [[likely]] {
      if (uint8_t* page = writePages_[address >> 8]) [[likely]] {
        uint8_t* at = page + (address & 0xFF);
        at[0] = static_cast<uint8_t>(value);
        at[1] = static_cast<uint8_t>(value >> 8);
        return;
      }
    }
    write8(address, static_cast<uint8_t>(value));
    write8(high, static_cast<uint8_t>(value >> 8));
  }

  // PC moves past a byte once it is read: a card that traps an opcode
  // fetch finds PC at the opcode. An instruction whose bytes all lie in one
  // page of plain memory has its operand bytes read from there: every
  // instruction reads them before any other access.
  K7M_816_INLINE uint8_t fetchOpcode() {
    // The next instruction where the last one's bytes ended, or where a
    // branch within the page went.
    if (reinterpret_cast<uintptr_t>(code_) < codeEnd_) [[likely]] {
      ++pc;
      return *code_++;
    }
    const uint8_t* page = readPages_[(pbrBase | pc) >> 8];
    if (page != nullptr && (pc & 0xFF) <= 0xFC) [[likely]] {
      code_ = page + (pc & 0xFF) + 1;
      codeEnd_ = reinterpret_cast<uintptr_t>(page) + 0xFD;
      return page[pc++ & 0xFF];
    }
    code_ = nullptr;
    codeEnd_ = 0;
    const uint8_t value = read8(pbrBase | pc);
    ++pc;
    return value;
  }

  // PC moved other than past the bytes just read: the next opcode is looked
  // up again.
  K7M_816_INLINE void jump(uint16_t target) {
    pc = target;
    code_ = nullptr;
    codeEnd_ = 0;
  }

  // The jump of an instruction of at most three bytes: code_, where set,
  // lies in PC's page then, and follows a target in the same page.
  K7M_816_INLINE void jumpNear(uint16_t target) {
    if (code_ != nullptr && ((target ^ pc) & 0xFF00) == 0) {
      code_ += static_cast<int>(target) - static_cast<int>(pc);
      pc = target;
      return;
    }
    jump(target);
  }

  K7M_816_INLINE void skip(uint16_t bytes) {
    pc = static_cast<uint16_t>(pc + bytes);
    if (code_ != nullptr) code_ += bytes;
  }

  K7M_816_INLINE uint8_t fetch8() {
    if (code_ != nullptr) [[likely]] {
      ++pc;
      return *code_++;
    }
    const uint8_t value = read8(pbrBase | pc);
    ++pc;
    return value;
  }

  K7M_816_INLINE uint16_t fetch16() {
    if (code_ != nullptr) [[likely]] {
      pc = static_cast<uint16_t>(pc + 2);
      const uint16_t value = static_cast<uint16_t>(code_[0] | (code_[1] << 8));
      code_ += 2;
      return value;
    }
    const uint8_t lo = fetch8();
    const uint8_t hi = fetch8();
    return static_cast<uint16_t>(lo | (hi << 8));
  }

  K7M_816_INLINE uint32_t fetch24() {
    const uint16_t lo = fetch16();
    const uint8_t bank = fetch8();
    return lo | (static_cast<uint32_t>(bank) << 16);
  }

  K7M_816_INLINE uint16_t read16Wrapped(uint32_t address) {
    return read16(address, (address & 0xFF0000) | ((address + 1) & 0xFFFF));
  }

  // An instruction's data address; 16-bit data at one of the direct page,
  // the stack or the instruction wraps within its bank for its second byte,
  // any other runs on into the next bank.
  struct Operand {
    uint32_t address;
    bool wrapsInBank;
  };

  // Address of the second byte of 16-bit data.
  static uint32_t nextDataAddress(uint32_t address, bool wrapsInBank) {
    return wrapsInBank ? (address & 0xFF0000) | ((address + 1) & 0xFFFF) : (address + 1) & 0xFFFFFF;
  }

  K7M_816_INLINE uint16_t read8or16(Operand operand, bool eightBit) {
    const uint32_t address = operand.address;
    if (eightBit) return read8(address);
    const uint32_t high = nextDataAddress(address, operand.wrapsInBank);
    ++cycles;
    return read16(address, high);
  }

  K7M_816_INLINE void write8or16(Operand operand, uint16_t value, bool eightBit) {
    const uint32_t address = operand.address;
    if (eightBit) {
      write8(address, static_cast<uint8_t>(value));
      return;
    }
    const uint32_t high = nextDataAddress(address, operand.wrapsInBank);
    ++cycles;
    write16(address, high, value);
  }

  // --- the stack

  // The compatible family: emulation mode keeps every byte in page 1, as
  // the 6502 stack it stands in for.
  K7M_816_INLINE void push8(uint8_t value) {
    write8(sp, value);
    sp = emulation ? static_cast<uint16_t>(0x0100 | ((sp - 1) & 0xFF)) : static_cast<uint16_t>(sp - 1);
  }

  K7M_816_INLINE uint8_t pop8() {
    sp = emulation ? static_cast<uint16_t>(0x0100 | ((sp + 1) & 0xFF)) : static_cast<uint16_t>(sp + 1);
    return read8(sp);
  }

  // Both bytes, and SP after them, in one page of the stack: emulation mode
  // wraps nothing then.
  K7M_816_INLINE void push16(uint16_t value) {
    if ((sp & 0xFF) >= 2) [[likely]] {
      if (uint8_t* page = writePages_[sp >> 8]) [[likely]] {
        page[sp & 0xFF] = static_cast<uint8_t>(value >> 8);
        page[(sp & 0xFF) - 1] = static_cast<uint8_t>(value);
        sp = static_cast<uint16_t>(sp - 2);
        return;
      }
    }
    push8(static_cast<uint8_t>(value >> 8));
    push8(static_cast<uint8_t>(value));
  }

  K7M_816_INLINE uint16_t pop16() {
    if ((sp & 0xFF) < 0xFE) [[likely]] {
      if (const uint8_t* page = readPages_[sp >> 8]) [[likely]] {
        const uint8_t* at = page + (sp & 0xFF) + 1;
        sp = static_cast<uint16_t>(sp + 2);
        return static_cast<uint16_t>(at[0] | (at[1] << 8));
      }
    }
    const uint8_t lo = pop8();
    const uint8_t hi = pop8();
    return static_cast<uint16_t>(lo | (hi << 8));
  }

  // The wide family: the 65C816's own stack instructions count the whole
  // 16 bits even in emulation mode and put page 1 back only when done.
  K7M_816_INLINE void push8Wide(uint8_t value) {
    write8(sp, value);
    --sp;
  }

  K7M_816_INLINE uint8_t pop8Wide() {
    ++sp;
    return read8(sp);
  }

  K7M_816_INLINE void push16Wide(uint16_t value) {
    push8Wide(static_cast<uint8_t>(value >> 8));
    push8Wide(static_cast<uint8_t>(value));
  }

  K7M_816_INLINE uint16_t pop16Wide() {
    const uint8_t lo = pop8Wide();
    const uint8_t hi = pop8Wide();
    return static_cast<uint16_t>(lo | (hi << 8));
  }

  K7M_816_INLINE void normaliseStack() {
    if (emulation) sp = static_cast<uint16_t>(0x0100 | (sp & 0xFF));
  }

  // PHA, PHX and PHY: one or two bytes by the register's width; the second
  // byte costs a cycle.
  K7M_816_INLINE void pushRegister(uint16_t value, bool eightBit) {
    if (eightBit) {
      push8(static_cast<uint8_t>(value));
    } else {
      push16(value);
      ++cycles;
    }
  }

  // PLA, PLX and PLY: the value pulled in the register's width, with N and
  // Z set from it.
  K7M_816_INLINE uint16_t pullRegister(bool eightBit) {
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

  // --- status and widths

  K7M_816_INLINE bool accumulator8() const { return (p & FLAG_M) != 0; }
  K7M_816_INLINE bool index8() const { return (p & FLAG_X) != 0; }

  // P as REP, SEP, PLP and RTI leave it, with the width rules.
  K7M_816_INLINE void setP(uint8_t value) {
    setStatus(value);
    CPU65816::applyWidthRules(emulation, p, x, y, sp);
  }

  K7M_816_INLINE void setStatus(uint8_t value) {
    p = value;
    setNZ((value & FLAG_N) != 0, (value & FLAG_Z) != 0);
  }

  K7M_816_INLINE void setNZ(bool negative, bool zero) { nz_ = (negative ? 0x10000u : 0u) | (zero ? 0u : 1u); }

  // Z alone, N as it was.
  K7M_816_INLINE void setZ(bool zero) { setNZ((nz_ & NZ_N) != 0, zero); }

  // P from CLI, REP, PLP or RTI: an interrupt may be due once I is clear.
  K7M_816_INLINE void clearI(uint8_t value) {
    const bool wasSet = (p & FLAG_I) != 0;
    setP(value);
    if (wasSet && !(p & FLAG_I)) runUntil = 0;
  }

  K7M_816_INLINE void setProgramBank(uint32_t base) {
    pbrBase = base;
    runUntil = 0;
  }

  K7M_816_INLINE void updateNZ8(uint8_t value) { nz_ = static_cast<uint32_t>(value) << 8; }

  K7M_816_INLINE void updateNZ16(uint16_t value) { nz_ = value; }

  K7M_816_INLINE void updateNZ(uint16_t value, bool eightBit) {
    if (eightBit) {
      updateNZ8(static_cast<uint8_t>(value));
    } else {
      updateNZ16(value);
    }
  }

  // --- interrupts

  K7M_816_INLINE uint16_t readVector(uint16_t vector) {
    if (cpu_.vectorRead) return cpu_.vectorRead(vector);
    return static_cast<uint16_t>(read8(vector) | (read8(static_cast<uint16_t>(vector + 1)) << 8));
  }

  K7M_816_INLINE void interrupt(uint16_t nativeVector, uint16_t emulationVector, bool software) {
    if (emulation) {
      push16(pc);
      push8(static_cast<uint8_t>((status() & ~FLAG_X) | (software ? FLAG_X : 0)));
    } else {
      push8(pbr());
      push16(pc);
      push8(status());
      ++cycles;
    }
    p = static_cast<uint8_t>((p | FLAG_I) & ~FLAG_D);
    setProgramBank(0);
    jump(readVector(emulation ? emulationVector : nativeVector));
    cpu_.waiting = false;
  }

  // --- addressing modes

  K7M_816_INLINE void addDirectPenalty() { cycles += (d & 0xFF) != 0; }

  K7M_816_INLINE void addIndexPenalty(uint16_t base, uint16_t index) {
    if (!index8() || ((base & 0xFF) + (index & 0xFF)) > 0xFF) ++cycles;
  }

  K7M_816_INLINE Operand addrImmediate(bool eightBit) {
    const uint32_t address = pbrBase | pc;
    skip(eightBit ? 1 : 2);
    return {address, true};
  }

  K7M_816_INLINE Operand addrDirect() {
    const uint8_t op = fetch8();
    addDirectPenalty();
    return {static_cast<uint16_t>(d + op), true};
  }

  // The index is read after the operand: a bus access on the way may
  // change it.
  K7M_816_INLINE uint32_t directIndexed(const uint16_t& index) {
    const uint8_t op = fetch8();
    addDirectPenalty();
    if (emulation && (d & 0xFF) == 0) return d | ((op + index) & 0xFF);
    return static_cast<uint16_t>(d + op + index);
  }

  K7M_816_INLINE Operand addrDirectX() { return {directIndexed(x), true}; }
  K7M_816_INLINE Operand addrDirectY() { return {directIndexed(y), true}; }

  K7M_816_INLINE Operand addrDirectIndirect() {
    const uint8_t op = fetch8();
    addDirectPenalty();
    const uint16_t pointer = read16Wrapped(static_cast<uint16_t>(d + op));
    return {dbrBase | pointer, false};
  }

  K7M_816_INLINE uint32_t directIndirectLong() {
    const uint8_t op = fetch8();
    addDirectPenalty();
    const uint16_t location = static_cast<uint16_t>(d + op);
    // The whole pointer in one page of plain memory: read at once.
    if ((location & 0xFF) <= 0xFD) [[likely]] {
      if (const uint8_t* page = readPages_[location >> 8]) [[likely]] {
        const uint8_t* at = page + (location & 0xFF);
        return static_cast<uint32_t>(at[0] | (at[1] << 8) | (at[2] << 16));
      }
    }
    const uint16_t pointer = read16Wrapped(location);
    const uint8_t bank = read8(static_cast<uint16_t>(location + 2));
    return (static_cast<uint32_t>(bank) << 16) | pointer;
  }

  K7M_816_INLINE Operand addrDirectIndirectLong() { return {directIndirectLong(), false}; }

  K7M_816_INLINE Operand addrDirectIndexedIndirect() {
    const uint32_t location = directIndexed(x);
    const uint16_t pointer = read16Wrapped(location);
    return {dbrBase | pointer, false};
  }

  K7M_816_INLINE Operand addrDirectIndirectIndexed(bool penalty) {
    const uint8_t op = fetch8();
    addDirectPenalty();
    const uint16_t pointer = read16Wrapped(static_cast<uint16_t>(d + op));
    if (penalty) addIndexPenalty(pointer, y);
    return {((dbrBase | pointer) + y) & 0xFFFFFF, false};
  }

  K7M_816_INLINE Operand addrDirectIndirectLongIndexed() { return {(directIndirectLong() + y) & 0xFFFFFF, false}; }

  K7M_816_INLINE Operand addrAbsolute() { return {dbrBase | fetch16(), false}; }

  K7M_816_INLINE Operand addrAbsoluteIndexed(const uint16_t& index, bool penalty) {
    const uint16_t op = fetch16();
    if (penalty) addIndexPenalty(op, index);
    return {((dbrBase | op) + index) & 0xFFFFFF, false};
  }

  K7M_816_INLINE Operand addrAbsoluteX(bool penalty) { return addrAbsoluteIndexed(x, penalty); }
  K7M_816_INLINE Operand addrAbsoluteY(bool penalty) { return addrAbsoluteIndexed(y, penalty); }

  K7M_816_INLINE Operand addrAbsoluteLong() { return {fetch24(), false}; }

  K7M_816_INLINE Operand addrAbsoluteLongX() { return {(fetch24() + x) & 0xFFFFFF, false}; }

  K7M_816_INLINE Operand addrStackRelative() {
    const uint8_t op = fetch8();
    return {static_cast<uint16_t>(sp + op), true};
  }

  K7M_816_INLINE Operand addrStackRelativeIndirectIndexed() {
    const uint8_t op = fetch8();
    const uint16_t pointer = read16Wrapped(static_cast<uint16_t>(sp + op));
    return {((dbrBase | pointer) + y) & 0xFFFFFF, false};
  }

  // --- arithmetic

  K7M_816_INLINE void adc8(uint8_t value) {
    const uint32_t acc = a & 0xFF;
    const uint32_t carry = p & FLAG_C;
    uint32_t result;
    uint32_t forOverflow;
    bool carryOut;
    if (p & FLAG_D) [[unlikely]] {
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

  K7M_816_INLINE void adc16(uint16_t value) {
    const uint32_t acc = a;
    const uint32_t carry = p & FLAG_C;
    uint32_t result;
    uint32_t forOverflow;
    bool carryOut;
    if (p & FLAG_D) [[unlikely]] {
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

  K7M_816_INLINE void sbc8(uint8_t value) {
    const uint32_t acc = a & 0xFF;
    const uint32_t borrow = (p & FLAG_C) ? 0 : 1;
    const int32_t diff = static_cast<int32_t>(acc) - static_cast<int32_t>(value) - static_cast<int32_t>(borrow);
    const bool overflow = ((acc ^ value) & (acc ^ static_cast<uint32_t>(diff)) & 0x80) != 0;
    const uint32_t result =
        (p & FLAG_D) ? decimalSubtract(acc, value, borrow, 2) : static_cast<uint32_t>(diff) & 0xFF;
    p = static_cast<uint8_t>((p & ~(FLAG_C | FLAG_V)) | (diff >= 0 ? FLAG_C : 0) | (overflow ? FLAG_V : 0));
    a = static_cast<uint16_t>((a & 0xFF00) | result);
    updateNZ8(static_cast<uint8_t>(result));
  }

  K7M_816_INLINE void sbc16(uint16_t value) {
    const uint32_t acc = a;
    const uint32_t borrow = (p & FLAG_C) ? 0 : 1;
    const int32_t diff = static_cast<int32_t>(acc) - static_cast<int32_t>(value) - static_cast<int32_t>(borrow);
    const bool overflow = ((acc ^ value) & (acc ^ static_cast<uint32_t>(diff)) & 0x8000) != 0;
    const uint32_t result =
        (p & FLAG_D) ? decimalSubtract(acc, value, borrow, 4) : static_cast<uint32_t>(diff) & 0xFFFF;
    p = static_cast<uint8_t>((p & ~(FLAG_C | FLAG_V)) | (diff >= 0 ? FLAG_C : 0) | (overflow ? FLAG_V : 0));
    a = static_cast<uint16_t>(result);
    updateNZ16(a);
  }

  // --- instruction bodies

  K7M_816_INLINE void opADC(Operand address) {
    const bool eightBit = accumulator8();
    const uint16_t value = read8or16(address, eightBit);
    if (eightBit) {
      adc8(static_cast<uint8_t>(value));
    } else {
      adc16(value);
    }
  }

  K7M_816_INLINE void opSBC(Operand address) {
    const bool eightBit = accumulator8();
    const uint16_t value = read8or16(address, eightBit);
    if (eightBit) {
      sbc8(static_cast<uint8_t>(value));
    } else {
      sbc16(value);
    }
  }

  K7M_816_INLINE void opAND(Operand address) {
    const bool eightBit = accumulator8();
    const uint16_t value = read8or16(address, eightBit);
    if (eightBit) {
      a &= static_cast<uint16_t>(0xFF00 | value);
    } else {
      a &= value;
    }
    updateNZ(a, eightBit);
  }

  K7M_816_INLINE void opORA(Operand address) {
    const bool eightBit = accumulator8();
    a |= read8or16(address, eightBit);
    updateNZ(a, eightBit);
  }

  K7M_816_INLINE void opEOR(Operand address) {
    const bool eightBit = accumulator8();
    a ^= read8or16(address, eightBit);
    updateNZ(a, eightBit);
  }

  K7M_816_INLINE void opBIT(Operand address, bool immediate) {
    const bool eightBit = accumulator8();
    const uint16_t value = read8or16(address, eightBit);
    const uint16_t mask = eightBit ? 0x00FF : 0xFFFF;
    const bool zero = (a & value & mask) == 0;
    if (immediate) {
      setZ(zero);
      return;
    }
    const uint16_t top = eightBit ? value : static_cast<uint16_t>(value >> 8);
    p = static_cast<uint8_t>((p & ~FLAG_V) | (top & FLAG_V));
    setNZ((top & FLAG_N) != 0, zero);
  }

  K7M_816_INLINE void compare(uint16_t reg, uint16_t value, bool eightBit) {
    const uint16_t mask = eightBit ? 0x00FF : 0xFFFF;
    const uint16_t r = reg & mask;
    const uint16_t diff = static_cast<uint16_t>((r - value) & mask);
    p = static_cast<uint8_t>((p & ~FLAG_C) | (r >= value ? FLAG_C : 0));
    updateNZ(diff, eightBit);
  }

  K7M_816_INLINE void opCMP(Operand address) {
    const bool eightBit = accumulator8();
    compare(a, read8or16(address, eightBit), eightBit);
  }

  K7M_816_INLINE void opCPX(Operand address) {
    const bool eightBit = index8();
    compare(x, read8or16(address, eightBit), eightBit);
  }

  K7M_816_INLINE void opCPY(Operand address) {
    const bool eightBit = index8();
    compare(y, read8or16(address, eightBit), eightBit);
  }

  K7M_816_INLINE void opLDA(Operand address) {
    const bool eightBit = accumulator8();
    const uint16_t value = read8or16(address, eightBit);
    a = eightBit ? static_cast<uint16_t>((a & 0xFF00) | value) : value;
    updateNZ(value, eightBit);
  }

  K7M_816_INLINE void opLDX(Operand address) {
    const bool eightBit = index8();
    const uint16_t value = read8or16(address, eightBit);
    x = value;
    updateNZ(value, eightBit);
  }

  K7M_816_INLINE void opLDY(Operand address) {
    const bool eightBit = index8();
    const uint16_t value = read8or16(address, eightBit);
    y = value;
    updateNZ(value, eightBit);
  }

  K7M_816_INLINE void opSTA(Operand address) { write8or16(address, a, accumulator8()); }
  K7M_816_INLINE void opSTX(Operand address) { write8or16(address, x, index8()); }
  K7M_816_INLINE void opSTY(Operand address) { write8or16(address, y, index8()); }
  K7M_816_INLINE void opSTZ(Operand address) { write8or16(address, 0, accumulator8()); }

  // Read-modify-write on memory in the accumulator width; op8/op16 return
  // the value to write back.
  template <typename Op8, typename Op16>
  K7M_816_INLINE void modify(Operand operand, Op8 op8, Op16 op16) {
    const uint32_t address = operand.address;
    if (accumulator8()) {
      write8(address, op8(read8(address)));
      return;
    }
    const uint32_t high = nextDataAddress(address, operand.wrapsInBank);
    cycles += 2;
    const uint8_t lo = read8(address);
    const uint16_t value = op16(static_cast<uint16_t>(lo | (read8(high) << 8)));
    write8(address, static_cast<uint8_t>(value));
    write8(high, static_cast<uint8_t>(value >> 8));
  }

  K7M_816_INLINE void opINC(Operand address) {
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

  K7M_816_INLINE void opDEC(Operand address) {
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

  K7M_816_INLINE void opASL(Operand address) {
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

  K7M_816_INLINE void opLSR(Operand address) {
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

  K7M_816_INLINE void opROL(Operand address) {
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

  K7M_816_INLINE void opROR(Operand address) {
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

  K7M_816_INLINE void opTSB(Operand address) {
    modify(
        address,
        [this](uint8_t v) {
          setZ((v & a & 0xFF) == 0);
          return static_cast<uint8_t>(v | a);
        },
        [this](uint16_t v) {
          setZ((v & a) == 0);
          return static_cast<uint16_t>(v | a);
        });
  }

  K7M_816_INLINE void opTRB(Operand address) {
    modify(
        address,
        [this](uint8_t v) {
          setZ((v & a & 0xFF) == 0);
          return static_cast<uint8_t>(v & ~a);
        },
        [this](uint16_t v) {
          setZ((v & a) == 0);
          return static_cast<uint16_t>(v & ~a);
        });
  }

  K7M_816_INLINE void opASLAcc() {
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

  K7M_816_INLINE void opLSRAcc() {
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

  K7M_816_INLINE void opROLAcc() {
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

  K7M_816_INLINE void opRORAcc() {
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
  K7M_816_INLINE void opMVN(bool increment) {
    const uint8_t destination = fetch8();
    const uint8_t source = fetch8();
    dbrBase = static_cast<uint32_t>(destination) << 16;
    const uint8_t value = read8((static_cast<uint32_t>(source) << 16) | x);
    write8((static_cast<uint32_t>(destination) << 16) | y, value);
    const uint16_t step = increment ? 1 : 0xFFFF;
    const uint16_t indexMask = index8() ? 0x00FF : 0xFFFF;
    x = static_cast<uint16_t>((x + step) & indexMask);
    y = static_cast<uint16_t>((y + step) & indexMask);
    if (a-- != 0) jumpNear(static_cast<uint16_t>(pc - 3));
  }

  K7M_816_INLINE void branch(bool condition) {
    const int8_t offset = static_cast<int8_t>(fetch8());
    if (!condition) return;
    const uint16_t target = static_cast<uint16_t>(pc + offset);
    ++cycles;
    if ((target & 0xFF00) == (pc & 0xFF00)) {
      // code_, where set, lies in PC's page: the operand was read from it.
      pc = target;
      if (code_ != nullptr) code_ += offset;
      return;
    }
    if (emulation) ++cycles;
    jump(target);
  }

  // --- the opcode map

  K7M_816_INLINE void execute(uint8_t opcode) {
    switch (opcode) {
      // --- ORA, AND, EOR, ADC, LDA, CMP, SBC share one set of modes
#define K7M_816_ALU_GROUP(base, op)         \
  case base + 0x01:                         \
    cycles = CYCLES[base + 0x01];           \
    op(addrDirectIndexedIndirect());        \
    break;                                  \
  case base + 0x03:                         \
    cycles = CYCLES[base + 0x03];           \
    op(addrStackRelative());                \
    break;                                  \
  case base + 0x05:                         \
    cycles = CYCLES[base + 0x05];           \
    op(addrDirect());                       \
    break;                                  \
  case base + 0x07:                         \
    cycles = CYCLES[base + 0x07];           \
    op(addrDirectIndirectLong());           \
    break;                                  \
  case base + 0x09:                         \
    cycles = CYCLES[base + 0x09];           \
    op(addrImmediate(accumulator8()));      \
    break;                                  \
  case base + 0x0D:                         \
    cycles = CYCLES[base + 0x0D];           \
    op(addrAbsolute());                     \
    break;                                  \
  case base + 0x0F:                         \
    cycles = CYCLES[base + 0x0F];           \
    op(addrAbsoluteLong());                 \
    break;                                  \
  case base + 0x11:                         \
    cycles = CYCLES[base + 0x11];           \
    op(addrDirectIndirectIndexed(true));    \
    break;                                  \
  case base + 0x12:                         \
    cycles = CYCLES[base + 0x12];           \
    op(addrDirectIndirect());               \
    break;                                  \
  case base + 0x13:                         \
    cycles = CYCLES[base + 0x13];           \
    op(addrStackRelativeIndirectIndexed()); \
    break;                                  \
  case base + 0x15:                         \
    cycles = CYCLES[base + 0x15];           \
    op(addrDirectX());                      \
    break;                                  \
  case base + 0x17:                         \
    cycles = CYCLES[base + 0x17];           \
    op(addrDirectIndirectLongIndexed());    \
    break;                                  \
  case base + 0x19:                         \
    cycles = CYCLES[base + 0x19];           \
    op(addrAbsoluteY(true));                \
    break;                                  \
  case base + 0x1D:                         \
    cycles = CYCLES[base + 0x1D];           \
    op(addrAbsoluteX(true));                \
    break;                                  \
  case base + 0x1F:                         \
    cycles = CYCLES[base + 0x1F];           \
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
        cycles = CYCLES[0x81];
        opSTA(addrDirectIndexedIndirect());
        break;
      case 0x83:
        cycles = CYCLES[0x83];
        opSTA(addrStackRelative());
        break;
      case 0x85:
        cycles = CYCLES[0x85];
        opSTA(addrDirect());
        break;
      case 0x87:
        cycles = CYCLES[0x87];
        opSTA(addrDirectIndirectLong());
        break;
      case 0x8D:
        cycles = CYCLES[0x8D];
        opSTA(addrAbsolute());
        break;
      case 0x8F:
        cycles = CYCLES[0x8F];
        opSTA(addrAbsoluteLong());
        break;
      case 0x91:
        cycles = CYCLES[0x91];
        opSTA(addrDirectIndirectIndexed(false));
        break;
      case 0x92:
        cycles = CYCLES[0x92];
        opSTA(addrDirectIndirect());
        break;
      case 0x93:
        cycles = CYCLES[0x93];
        opSTA(addrStackRelativeIndirectIndexed());
        break;
      case 0x95:
        cycles = CYCLES[0x95];
        opSTA(addrDirectX());
        break;
      case 0x97:
        cycles = CYCLES[0x97];
        opSTA(addrDirectIndirectLongIndexed());
        break;
      case 0x99:
        cycles = CYCLES[0x99];
        opSTA(addrAbsoluteY(false));
        break;
      case 0x9D:
        cycles = CYCLES[0x9D];
        opSTA(addrAbsoluteX(false));
        break;
      case 0x9F:
        cycles = CYCLES[0x9F];
        opSTA(addrAbsoluteLongX());
        break;

      // --- index loads, stores and compares
      case 0xA2:
        cycles = CYCLES[0xA2];
        opLDX(addrImmediate(index8()));
        break;
      case 0xA6:
        cycles = CYCLES[0xA6];
        opLDX(addrDirect());
        break;
      case 0xB6:
        cycles = CYCLES[0xB6];
        opLDX(addrDirectY());
        break;
      case 0xAE:
        cycles = CYCLES[0xAE];
        opLDX(addrAbsolute());
        break;
      case 0xBE:
        cycles = CYCLES[0xBE];
        opLDX(addrAbsoluteY(true));
        break;
      case 0xA0:
        cycles = CYCLES[0xA0];
        opLDY(addrImmediate(index8()));
        break;
      case 0xA4:
        cycles = CYCLES[0xA4];
        opLDY(addrDirect());
        break;
      case 0xB4:
        cycles = CYCLES[0xB4];
        opLDY(addrDirectX());
        break;
      case 0xAC:
        cycles = CYCLES[0xAC];
        opLDY(addrAbsolute());
        break;
      case 0xBC:
        cycles = CYCLES[0xBC];
        opLDY(addrAbsoluteX(true));
        break;
      case 0x86:
        cycles = CYCLES[0x86];
        opSTX(addrDirect());
        break;
      case 0x96:
        cycles = CYCLES[0x96];
        opSTX(addrDirectY());
        break;
      case 0x8E:
        cycles = CYCLES[0x8E];
        opSTX(addrAbsolute());
        break;
      case 0x84:
        cycles = CYCLES[0x84];
        opSTY(addrDirect());
        break;
      case 0x94:
        cycles = CYCLES[0x94];
        opSTY(addrDirectX());
        break;
      case 0x8C:
        cycles = CYCLES[0x8C];
        opSTY(addrAbsolute());
        break;
      case 0x64:
        cycles = CYCLES[0x64];
        opSTZ(addrDirect());
        break;
      case 0x74:
        cycles = CYCLES[0x74];
        opSTZ(addrDirectX());
        break;
      case 0x9C:
        cycles = CYCLES[0x9C];
        opSTZ(addrAbsolute());
        break;
      case 0x9E:
        cycles = CYCLES[0x9E];
        opSTZ(addrAbsoluteX(false));
        break;
      case 0xE0:
        cycles = CYCLES[0xE0];
        opCPX(addrImmediate(index8()));
        break;
      case 0xE4:
        cycles = CYCLES[0xE4];
        opCPX(addrDirect());
        break;
      case 0xEC:
        cycles = CYCLES[0xEC];
        opCPX(addrAbsolute());
        break;
      case 0xC0:
        cycles = CYCLES[0xC0];
        opCPY(addrImmediate(index8()));
        break;
      case 0xC4:
        cycles = CYCLES[0xC4];
        opCPY(addrDirect());
        break;
      case 0xCC:
        cycles = CYCLES[0xCC];
        opCPY(addrAbsolute());
        break;

      // --- BIT, TSB, TRB
      case 0x89:
        cycles = CYCLES[0x89];
        opBIT(addrImmediate(accumulator8()), true);
        break;
      case 0x24:
        cycles = CYCLES[0x24];
        opBIT(addrDirect(), false);
        break;
      case 0x34:
        cycles = CYCLES[0x34];
        opBIT(addrDirectX(), false);
        break;
      case 0x2C:
        cycles = CYCLES[0x2C];
        opBIT(addrAbsolute(), false);
        break;
      case 0x3C:
        cycles = CYCLES[0x3C];
        opBIT(addrAbsoluteX(true), false);
        break;
      case 0x04:
        cycles = CYCLES[0x04];
        opTSB(addrDirect());
        break;
      case 0x0C:
        cycles = CYCLES[0x0C];
        opTSB(addrAbsolute());
        break;
      case 0x14:
        cycles = CYCLES[0x14];
        opTRB(addrDirect());
        break;
      case 0x1C:
        cycles = CYCLES[0x1C];
        opTRB(addrAbsolute());
        break;

      // --- read-modify-write
      case 0x06:
        cycles = CYCLES[0x06];
        opASL(addrDirect());
        break;
      case 0x16:
        cycles = CYCLES[0x16];
        opASL(addrDirectX());
        break;
      case 0x0E:
        cycles = CYCLES[0x0E];
        opASL(addrAbsolute());
        break;
      case 0x1E:
        cycles = CYCLES[0x1E];
        opASL(addrAbsoluteX(false));
        break;
      case 0x46:
        cycles = CYCLES[0x46];
        opLSR(addrDirect());
        break;
      case 0x56:
        cycles = CYCLES[0x56];
        opLSR(addrDirectX());
        break;
      case 0x4E:
        cycles = CYCLES[0x4E];
        opLSR(addrAbsolute());
        break;
      case 0x5E:
        cycles = CYCLES[0x5E];
        opLSR(addrAbsoluteX(false));
        break;
      case 0x26:
        cycles = CYCLES[0x26];
        opROL(addrDirect());
        break;
      case 0x36:
        cycles = CYCLES[0x36];
        opROL(addrDirectX());
        break;
      case 0x2E:
        cycles = CYCLES[0x2E];
        opROL(addrAbsolute());
        break;
      case 0x3E:
        cycles = CYCLES[0x3E];
        opROL(addrAbsoluteX(false));
        break;
      case 0x66:
        cycles = CYCLES[0x66];
        opROR(addrDirect());
        break;
      case 0x76:
        cycles = CYCLES[0x76];
        opROR(addrDirectX());
        break;
      case 0x6E:
        cycles = CYCLES[0x6E];
        opROR(addrAbsolute());
        break;
      case 0x7E:
        cycles = CYCLES[0x7E];
        opROR(addrAbsoluteX(false));
        break;
      case 0xE6:
        cycles = CYCLES[0xE6];
        opINC(addrDirect());
        break;
      case 0xF6:
        cycles = CYCLES[0xF6];
        opINC(addrDirectX());
        break;
      case 0xEE:
        cycles = CYCLES[0xEE];
        opINC(addrAbsolute());
        break;
      case 0xFE:
        cycles = CYCLES[0xFE];
        opINC(addrAbsoluteX(false));
        break;
      case 0xC6:
        cycles = CYCLES[0xC6];
        opDEC(addrDirect());
        break;
      case 0xD6:
        cycles = CYCLES[0xD6];
        opDEC(addrDirectX());
        break;
      case 0xCE:
        cycles = CYCLES[0xCE];
        opDEC(addrAbsolute());
        break;
      case 0xDE:
        cycles = CYCLES[0xDE];
        opDEC(addrAbsoluteX(false));
        break;
      case 0x0A:
        cycles = CYCLES[0x0A];
        opASLAcc();
        break;
      case 0x4A:
        cycles = CYCLES[0x4A];
        opLSRAcc();
        break;
      case 0x2A:
        cycles = CYCLES[0x2A];
        opROLAcc();
        break;
      case 0x6A:
        cycles = CYCLES[0x6A];
        opRORAcc();
        break;
      case 0x1A:
        cycles = CYCLES[0x1A];
        if (accumulator8()) {
          a = static_cast<uint16_t>((a & 0xFF00) | ((a + 1) & 0xFF));
          updateNZ8(static_cast<uint8_t>(a));
        } else {
          ++a;
          updateNZ16(a);
        }
        break;
      case 0x3A:
        cycles = CYCLES[0x3A];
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
        cycles = CYCLES[0xE8];
        x = static_cast<uint16_t>((x + 1) & (index8() ? 0xFF : 0xFFFF));
        updateNZ(x, index8());
        break;
      case 0xC8:
        cycles = CYCLES[0xC8];
        y = static_cast<uint16_t>((y + 1) & (index8() ? 0xFF : 0xFFFF));
        updateNZ(y, index8());
        break;
      case 0xCA:
        cycles = CYCLES[0xCA];
        x = static_cast<uint16_t>((x - 1) & (index8() ? 0xFF : 0xFFFF));
        updateNZ(x, index8());
        break;
      case 0x88:
        cycles = CYCLES[0x88];
        y = static_cast<uint16_t>((y - 1) & (index8() ? 0xFF : 0xFFFF));
        updateNZ(y, index8());
        break;

      // --- transfers
      case 0xAA:
        cycles = CYCLES[0xAA];
        x = index8() ? static_cast<uint16_t>(a & 0xFF) : a;
        updateNZ(x, index8());
        break;
      case 0xA8:
        cycles = CYCLES[0xA8];
        y = index8() ? static_cast<uint16_t>(a & 0xFF) : a;
        updateNZ(y, index8());
        break;
      case 0xBA:
        cycles = CYCLES[0xBA];
        x = index8() ? static_cast<uint16_t>(sp & 0xFF) : sp;
        updateNZ(x, index8());
        break;
      case 0x9B:
        cycles = CYCLES[0x9B];
        y = x;
        updateNZ(y, index8());
        break;
      case 0xBB:
        cycles = CYCLES[0xBB];
        x = y;
        updateNZ(x, index8());
        break;
      case 0x8A:
        cycles = CYCLES[0x8A];
        a = accumulator8() ? static_cast<uint16_t>((a & 0xFF00) | (x & 0xFF)) : x;
        updateNZ(a, accumulator8());
        break;
      case 0x98:
        cycles = CYCLES[0x98];
        a = accumulator8() ? static_cast<uint16_t>((a & 0xFF00) | (y & 0xFF)) : y;
        updateNZ(a, accumulator8());
        break;
      case 0x9A:
        cycles = CYCLES[0x9A];
        sp = emulation ? static_cast<uint16_t>(0x0100 | (x & 0xFF)) : x;
        break;
      case 0x1B:
        cycles = CYCLES[0x1B];
        sp = emulation ? static_cast<uint16_t>(0x0100 | (a & 0xFF)) : a;
        break;
      case 0x3B:
        cycles = CYCLES[0x3B];
        a = sp;
        updateNZ16(a);
        break;
      case 0x5B:
        cycles = CYCLES[0x5B];
        d = a;
        updateNZ16(d);
        break;
      case 0x7B:
        cycles = CYCLES[0x7B];
        a = d;
        updateNZ16(a);
        break;
      case 0xEB:
        cycles = CYCLES[0xEB];
        a = static_cast<uint16_t>((a >> 8) | (a << 8));
        updateNZ8(static_cast<uint8_t>(a));
        break;
      case 0xFB: {
        cycles = CYCLES[0xFB];
        const bool carry = (p & FLAG_C) != 0;
        const uint8_t value = static_cast<uint8_t>((status() & ~FLAG_C) | (emulation ? FLAG_C : 0));
        emulation = carry;
        setP(value);
        break;
      }

      // --- flags
      case 0x18:
        cycles = CYCLES[0x18];
        p &= static_cast<uint8_t>(~FLAG_C);
        break;
      case 0x38:
        cycles = CYCLES[0x38];
        p |= FLAG_C;
        break;
      case 0x58:
        cycles = CYCLES[0x58];
        clearI(static_cast<uint8_t>(status() & ~FLAG_I));
        break;
      case 0x78:
        cycles = CYCLES[0x78];
        p |= FLAG_I;
        break;
      case 0xB8:
        cycles = CYCLES[0xB8];
        p &= static_cast<uint8_t>(~FLAG_V);
        break;
      case 0xD8:
        cycles = CYCLES[0xD8];
        p &= static_cast<uint8_t>(~FLAG_D);
        break;
      case 0xF8:
        cycles = CYCLES[0xF8];
        p |= FLAG_D;
        break;
      case 0xC2:
        cycles = CYCLES[0xC2];
        clearI(static_cast<uint8_t>(status() & ~fetch8()));
        break;
      case 0xE2:
        cycles = CYCLES[0xE2];
        setP(static_cast<uint8_t>(status() | fetch8()));
        break;

      // --- stack: the compatible family
      case 0x48:
        cycles = CYCLES[0x48];
        pushRegister(a, accumulator8());
        break;
      case 0xDA:
        cycles = CYCLES[0xDA];
        pushRegister(x, index8());
        break;
      case 0x5A:
        cycles = CYCLES[0x5A];
        pushRegister(y, index8());
        break;
      case 0x68: {
        cycles = CYCLES[0x68];
        const uint16_t value = pullRegister(accumulator8());
        a = accumulator8() ? static_cast<uint16_t>((a & 0xFF00) | value) : value;
        break;
      }
      case 0xFA:
        cycles = CYCLES[0xFA];
        x = pullRegister(index8());
        break;
      case 0x7A:
        cycles = CYCLES[0x7A];
        y = pullRegister(index8());
        break;
      case 0x08:
        cycles = CYCLES[0x08];
        push8(status());
        break;
      case 0x28:
        cycles = CYCLES[0x28];
        clearI(pop8());
        break;

      // --- stack: the wide family
      case 0x8B:
        cycles = CYCLES[0x8B];
        push8Wide(dbr());
        normaliseStack();
        break;
      case 0x4B:
        cycles = CYCLES[0x4B];
        push8Wide(pbr());
        normaliseStack();
        break;
      case 0x0B:
        cycles = CYCLES[0x0B];
        push16Wide(d);
        normaliseStack();
        break;
      case 0xAB: {
        cycles = CYCLES[0xAB];
        const uint8_t bank = pop8Wide();
        dbrBase = static_cast<uint32_t>(bank) << 16;
        normaliseStack();
        updateNZ8(bank);
        break;
      }
      case 0x2B:
        cycles = CYCLES[0x2B];
        d = pop16Wide();
        normaliseStack();
        updateNZ16(d);
        break;
      case 0xF4:
        cycles = CYCLES[0xF4];
        push16Wide(fetch16());
        normaliseStack();
        break;
      case 0xD4: {
        cycles = CYCLES[0xD4];
        const uint8_t op = fetch8();
        addDirectPenalty();
        push16Wide(read16Wrapped(static_cast<uint16_t>(d + op)));
        normaliseStack();
        break;
      }
      case 0x62: {
        cycles = CYCLES[0x62];
        const uint16_t offset = fetch16();
        push16Wide(static_cast<uint16_t>(pc + offset));
        normaliseStack();
        break;
      }

      // --- jumps, calls and returns
      case 0x4C:
        cycles = CYCLES[0x4C];
        jumpNear(fetch16());
        break;
      case 0x5C: {
        cycles = CYCLES[0x5C];
        const uint32_t target = fetch24();
        jump(static_cast<uint16_t>(target));
        setProgramBank(target & 0xFF0000);
        break;
      }
      case 0x6C:
        cycles = CYCLES[0x6C];
        jumpNear(read16Wrapped(fetch16()));
        break;
      case 0x7C: {
        cycles = CYCLES[0x7C];
        const uint16_t op = fetch16();
        jumpNear(read16Wrapped(pbrBase | static_cast<uint16_t>(op + x)));
        break;
      }
      case 0xDC: {
        cycles = CYCLES[0xDC];
        const uint16_t op = fetch16();
        jump(read16Wrapped(op));
        setProgramBank(static_cast<uint32_t>(read8(static_cast<uint16_t>(op + 2))) << 16);
        break;
      }
      case 0x20: {
        cycles = CYCLES[0x20];
        const uint16_t target = fetch16();
        push16(static_cast<uint16_t>(pc - 1));
        jumpNear(target);
        break;
      }
      case 0xFC: {
        cycles = CYCLES[0xFC];
        const uint16_t op = fetch16();
        push16(static_cast<uint16_t>(pc - 1));
        jumpNear(read16Wrapped(pbrBase | static_cast<uint16_t>(op + x)));
        break;
      }
      case 0x22: {
        cycles = CYCLES[0x22];
        const uint32_t target = fetch24();
        push8Wide(pbr());
        push16Wide(static_cast<uint16_t>(pc - 1));
        normaliseStack();
        jump(static_cast<uint16_t>(target));
        setProgramBank(target & 0xFF0000);
        break;
      }
      case 0x60:
        cycles = CYCLES[0x60];
        jumpNear(static_cast<uint16_t>(pop16() + 1));
        break;
      case 0x6B:
        cycles = CYCLES[0x6B];
        jump(static_cast<uint16_t>(pop16Wide() + 1));
        setProgramBank(static_cast<uint32_t>(pop8Wide()) << 16);
        normaliseStack();
        break;
      case 0x40:
        cycles = CYCLES[0x40];
        clearI(pop8());
        jump(pop16());
        if (!emulation) {
          setProgramBank(static_cast<uint32_t>(pop8()) << 16);
          ++cycles;
        }
        break;

      // --- branches
      case 0x10:
        cycles = CYCLES[0x10];
        branch((nz_ & NZ_N) == 0);
        break;
      case 0x30:
        cycles = CYCLES[0x30];
        branch((nz_ & NZ_N) != 0);
        break;
      case 0x50:
        cycles = CYCLES[0x50];
        branch((p & FLAG_V) == 0);
        break;
      case 0x70:
        cycles = CYCLES[0x70];
        branch((p & FLAG_V) != 0);
        break;
      case 0x90:
        cycles = CYCLES[0x90];
        branch((p & FLAG_C) == 0);
        break;
      case 0xB0:
        cycles = CYCLES[0xB0];
        branch((p & FLAG_C) != 0);
        break;
      case 0xD0:
        cycles = CYCLES[0xD0];
        branch(static_cast<uint16_t>(nz_) != 0);
        break;
      case 0xF0:
        cycles = CYCLES[0xF0];
        branch(static_cast<uint16_t>(nz_) == 0);
        break;
      case 0x80:
        cycles = CYCLES[0x80];
        branch(true);
        break;
      case 0x82: {
        cycles = CYCLES[0x82];
        const uint16_t offset = fetch16();
        jumpNear(static_cast<uint16_t>(pc + offset));
        break;
      }

      // --- block moves, interrupts and the rest
      case 0x54:
        cycles = CYCLES[0x54];
        opMVN(true);
        break;
      case 0x44:
        cycles = CYCLES[0x44];
        opMVN(false);
        break;
      case 0x00:
        cycles = CYCLES[0x00];
        ++pc;
        interrupt(0xFFE6, 0xFFFE, true);
        break;
      case 0x02:
        cycles = CYCLES[0x02];
        ++pc;
        interrupt(0xFFE4, 0xFFF4, true);
        break;
      case 0x42:
        cycles = CYCLES[0x42];
        skip(1);
        break;
      case 0xEA:
        cycles = CYCLES[0xEA];
        break;
      case 0xCB:
        cycles = CYCLES[0xCB];
        cpu_.waiting = true;
        runUntil = 0;
        break;
      case 0xDB:
        cycles = CYCLES[0xDB];
        cpu_.stopped = true;
        runUntil = 0;
        break;
    }
  }
};

template <class Bus>
void CPU65816::runStretch(Bus& bus, uint64_t limit) {
  Core<Bus> core(*this, bus);
  while (core.total < limit && !stopped) {
    core.runUntil = UINT64_MAX;
    core.step();
    if (core.eventful()) core.noteAttention();
  }
  core.store();
}

}  // namespace k7m

#undef K7M_816_INLINE
