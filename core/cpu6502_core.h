#pragma once

// The 6502's and 65C02's instructions, for the run loops of cpu6502.cpp,
// cpu6502_stretch.cpp and cpu6502_profiled_stretch.cpp: each of those
// inlines whole copies of them, and is compiled in a file of its own so that
// no one compile takes the time and memory of all of them.

#include <cstdint>

#include "core/cpu6502.h"
#include "core/loop_inline.h"
#include "core/profiler.h"
#include "core/quick_condition.h"

namespace k7m {

// ---------------------------------------------------------------------------
// The processor at work. A Core holds PC, A, the flags and the cycle count
// in locals for as long as it runs, so that stores into guest memory (which
// may alias anything a pointer reaches) never force them back to memory.
// They are written back before anything outside may look at them: a bus
// access that leaves plain memory, a poll of the interrupt line, the end of
// the run; and read again after it, as a card's firmware trap may set them.

namespace {

// The pages a picture is drawn from: text and lo-res pages 1 and 2
// ($0400-$0BFF) and the two hi-res pages ($2000-$5FFF), main or auxiliary.
struct DisplayPages {
  bool shown[256] = {};
  constexpr DisplayPages() {
    for (int page = 0x04; page < 0x0C; ++page) shown[page] = true;
    for (int page = 0x20; page < 0x60; ++page) shown[page] = true;
  }
};
constexpr DisplayPages DISPLAY_PAGES;

}  // namespace

// Every part of a Core is inlined into the loop that runs it, or the
// registers would have to live in memory after all (but under the
// sanitizers: see loop_inline.h).
#define K7M_CORE_INLINE K7M_LOOP_INLINE

template <bool Cmos, bool Fast, bool Profiled>
class CPU6502::Core {
 public:
  // The stretch's limit, bound and marks are the processor's; the bound
  // may be lowered by any access that leaves plain memory, and by a poll of
  // the interrupt line, and is read again after each.
  K7M_CORE_INLINE explicit Core(CPU6502& cpu, Profiler* profiler = nullptr)
      : cpu_(cpu), profiler_(profiler), x(cpu.X), y(cpu.Y), sp(cpu.SP) {
    reload();
  }

  // The locals back into the processor.
  K7M_CORE_INLINE void store() {
    cpu_.PC = pc;
    cpu_.A = static_cast<uint8_t>(a);
    cpu_.P = flags();
    cpu_.totalCycles = totalNow();
    cpu_.pendingCycles = pending;
  }

  // One instruction, or the entry of an interrupt that comes first.
  K7M_CORE_INLINE void one() {
    if (!mayBeInterrupted() || !interruptFirst()) instruction();
    pending = 0;
  }

  // Instructions until the cycle count reaches `limit` or `bound`, or PC
  // is at an address `watched` marks; see runStretch. On the fast path an
  // instruction runs here only when no interrupt may come first and its
  // bytes lie in plain memory within one page; any other goes out of line
  // to the general path, as does every access off the tables.
  K7M_CORE_INLINE int stretch() requires Fast {
    for (;;) {
      if (marks_[pc]) [[unlikely]] {
        if (!quicklyPassed()) {
          pending = 0;
          store();
          if (!passes()) return 0;
        }
      }
      const uint8_t* page = pages_->read[pc >> 8];
      if (mayBeInterrupted() || page == nullptr || (pc & 0xFF) > 0xFD) [[unlikely]] {
        if (const int ran = general(); ran >= 0) return ran;
        continue;
      }
      code_ = page;
      [[maybe_unused]] const uint16_t at = pc;
      const uint8_t opcode = page[pc & 0xFF];
      pc = static_cast<uint16_t>(pc + 1);
      pending = CYCLE_TABLE[opcode];
      if constexpr (Profiled) {
        const uint8_t spBefore = sp;
        execute(opcode);
        budget -= pending;
        // The count moves by the instruction's cycles alone: the calls out
        // leave it where they found it.
        profiler_->recordInRun(at, opcode, pc, static_cast<uint16_t>(0x100 | spBefore),
                               static_cast<uint16_t>(0x100 | sp), static_cast<uint32_t>(pending));
      } else {
        execute(opcode);
        budget -= pending;
      }
      if (budget <= 0) [[unlikely]] {
        const int ran = pending;
        pending = 0;
        store();
        return ran;
      }
    }
  }
  // Whether the instruction at a marked address runs on in the stretch; the
  // registers are stored.
  K7M_CORE_INLINE bool passes() {
    if (cpu_.stretchPasses_ == nullptr || !cpu_.stretchPasses_(cpu_.stretchPassContext_, pc)) return false;
    reload();
    return true;
  }
  // Whether a marked address's quick condition is false on the registers
  // as they are: the instruction then runs on with nothing stored.
  K7M_CORE_INLINE bool quicklyPassed() const {
    // The mark read anew through the processor, so that the loop's own
    // test of it stays a compare with memory.
    const uint8_t mark = cpu_.stretchMarks_[pc];
    if (mark < QUICK_MARK) return false;
    return cpu_.stretchQuick_[mark].isFalse(*this);
  }
  // A quick condition's value; plain memory reads as a look would, and
  // anything else is left to the run loop's look.
  K7M_CORE_INLINE bool operator()(const QuickCondition::Test& test, int32_t& value) const {
    // The accumulator and X, the registers conditions name most, before
    // the table of the rest.
    if (test.source == QuickCondition::A) {
      value = static_cast<uint8_t>(a);
      return true;
    }
    if (test.source == QuickCondition::X) {
      value = x;
      return true;
    }
    switch (test.source) {
      case QuickCondition::A:
        value = static_cast<uint8_t>(a);
        return true;
      case QuickCondition::X:
        value = x;
        return true;
      case QuickCondition::Y:
        value = y;
        return true;
      case QuickCondition::SP:
        value = sp;
        return true;
      case QuickCondition::P:
        value = flags();
        return true;
      case QuickCondition::PC:
        value = pc;
        return true;
      case QuickCondition::FLAG:
        value = (flags() >> test.bit) & 1;
        return true;
      case QuickCondition::ACCUMULATOR:
        value = static_cast<uint8_t>(a);
        return true;
      case QuickCondition::MEMORY: {
        const uint8_t* page = pages_->read[test.address >> 8];
        if (page == nullptr) return false;
        value = page[test.address & 0xFF];
        return true;
      }
      default:
        __builtin_unreachable();
    }
  }
  // An instruction the fast path leaves to the general one. Answers the
  // cycles it ran when the stretch ends with it, or -1.
  K7M_CORE_INLINE int general() {
    const uint64_t before = totalNow();
    pending = 0;
    store();
    if constexpr (Profiled) {
      cpu_.profiledPollThenOne<Cmos>(*profiler_);
    } else {
      cpu_.pollThenOne<Cmos>();
    }
    reload();
    if (budget > 0) return -1;
    pending = 0;
    return static_cast<int>(totalNow() - before);
  }
  K7M_CORE_INLINE int stretch() requires(!Fast) {
    for (;;) {
      if (marks_[pc]) [[unlikely]] {
        if (!quicklyPassed()) {
          pending = 0;
          store();
          if (!passes()) return 0;
        }
      }
      if (mayBeInterrupted()) [[unlikely]] {
        // Out of line, so that nothing the loop keeps in registers has to
        // live across the calls the poll makes.
        const uint64_t before = totalNow();
        pending = 0;
        store();
        cpu_.pollThenOne<Cmos>();
        reload();
        pending = static_cast<int32_t>(totalNow() - before);
      } else {
        instruction();
      }
      if (budget <= 0) [[unlikely]] {
        const int ran = pending;
        pending = 0;
        store();
        return ran;
      }
    }
  }

  // A stretch's instruction when an interrupt may come first: a latched
  // edge is dropped once the line has fallen, then the poll.
  K7M_CORE_INLINE void pollThenOne() {
    if (cpu_.irqPending && cpu_.irqLine && !pollLine()) cpu_.irqPending = false;
    if (!interruptFirst()) instruction();
    pending = 0;
  }

  // Whether an interrupt may come before the next instruction: one is
  // latched, the poll is delayed, or I is clear and the line must be asked.
  // Anything else lets the instruction run at once.
  K7M_CORE_INLINE bool mayBeInterrupted() const { return (p & (I_CLEAR | ATTENTION)) != 0; }

  // The interrupt poll before an instruction; true when it entered one.
  K7M_CORE_INLINE bool interruptFirst() {
    pending = 0;
    bool masked = (p & I_CLEAR) == 0;
    if (cpu_.pollDelayed_) {
      masked = cpu_.pollMasked_;
      cpu_.pollDelayed_ = false;
    }
    bool entered = false;
    if (cpu_.nmiPending) {
      cpu_.nmiPending = false;
      interrupt(0xFFFA);
      entered = true;
    } else if (!masked) {
      if (!cpu_.irqPending && cpu_.irqLine && pollLine()) {
        cpu_.irqPending = true;
      }
      if (cpu_.irqPending) {
        cpu_.irqPending = false;
        interrupt(0xFFFE);
        entered = true;
      }
    }
    noteAttention();
    return entered;
  }

  // The cycles stay in `pending` until the next instruction begins: the
  // stretch answers them. Nothing outside looks in between, as every way
  // out (an opcode fetch from the bus, an interrupt, the line, the end)
  // clears them first.
  K7M_CORE_INLINE void instruction() {
    const uint8_t opcode = fetchOpcode();
    pending = CYCLE_TABLE[opcode];
    execute(opcode);
    budget -= pending;
  }

  // The interrupt line as the devices drive it now.
  K7M_CORE_INLINE bool pollLine() {
    pending = 0;
    store();
    const bool active = cpu_.irqLine();
    reload();
    return active;
  }

  uint16_t pc;
  // The cycle count is held as what is left before the stretch's end, so
  // that one subtraction both counts and tests.
  K7M_CORE_INLINE uint64_t totalNow() const { return end - static_cast<uint64_t>(budget); }

 private:
  // Registers as the processor holds them, after an outside call may have
  // changed them. Everything else the loop keeps is read again too, rather
  // than kept across the call: the host's registers that a call keeps are
  // too few for all of it.
  K7M_CORE_INLINE void reload() {
    pc = cpu_.PC;
    a = cpu_.A;
    setFlags(cpu_.P);
    noteAttention();
    pending = cpu_.pendingCycles;
    pages_ = cpu_.pagesNow_;
    marks_ = cpu_.stretchMarks_;
    const uint64_t bound = *cpu_.stretchBound_;
    end = cpu_.stretchLimit_ < bound ? cpu_.stretchLimit_ : bound;
    // An end too far to count down to is as good as none.
    if (end - cpu_.totalCycles > static_cast<uint64_t>(INT64_MAX) && end > cpu_.totalCycles) {
      end = cpu_.totalCycles + static_cast<uint64_t>(INT64_MAX);
    }
    budget = static_cast<int64_t>(end - cpu_.totalCycles);
  }

  // p carries, above the processor's flags, whether an interrupt is
  // latched or the poll delayed. Only an outside call (a bus access, the
  // line) or the processor itself changes those.
  static constexpr unsigned ATTENTION = 0x100;
  // p holds I inverted, so that one test tells whether an interrupt may
  // come: I clear, or attention.
  static constexpr unsigned I_CLEAR = FLAG_I;
  K7M_CORE_INLINE void noteAttention() {
    const bool attention = cpu_.irqPending | cpu_.nmiPending | cpu_.pollDelayed_;
    p = (p & 0xFF) | (attention ? ATTENTION : 0);
  }

  // N and Z are kept as the value they come from: Z is set while its low
  // byte is zero, N while bit 7 or bit 8 is set (bit 8 carries an N that
  // comes with Z, from PLP, RTI or BIT). p holds the other flags.
  static constexpr unsigned N_HELD = 0x180;
  K7M_CORE_INLINE bool flagN() const { return (nz & N_HELD) != 0; }
  K7M_CORE_INLINE bool flagZ() const { return (nz & 0xFF) == 0; }
  K7M_CORE_INLINE uint8_t flags() const {
    return static_cast<uint8_t>(((p ^ I_CLEAR) & ~(FLAG_N | FLAG_Z)) | (flagN() ? FLAG_N : 0) |
                                (flagZ() ? FLAG_Z : 0));
  }
  K7M_CORE_INLINE void setFlags(uint8_t value) {
    p = (p & ATTENTION) | (value ^ I_CLEAR);
    nz = ((value & FLAG_Z) ? 0u : 1u) | ((value & FLAG_N) ? 0x100u : 0u);
  }
  K7M_CORE_INLINE void setNZ(uint8_t value) { nz = value; }
  // Z from a test, N left as it was.
  K7M_CORE_INLINE void setZOnly(unsigned value) { nz = (value != 0 ? 1u : 0u) | (flagN() ? 0x100u : 0u); }

  K7M_CORE_INLINE uint8_t read(uint16_t address) {
    if (const uint8_t* page = pages_->read[address >> 8]) [[likely]]
      return page[address & 0xFF];
    if (address == cpu_.direct_.latchedAddress && cpu_.latchSource_ != nullptr) {
      const uint8_t value = *cpu_.latchSource_;
      *cpu_.direct_.latch = value;
      return value;
    }
    store();
    drawDueLines();
    const uint8_t value = cpu_.readOffPage_(cpu_.offPageContext_, address);
    reload();
    return value;
  }

  K7M_CORE_INLINE void write(uint16_t address, uint8_t value) {
    if (uint8_t* page = pages_->write[address >> 8]) [[likely]] {
      if (DISPLAY_PAGES.shown[address >> 8]) [[unlikely]] {
        if (totalNow() >= *cpu_.picture_.due) {
          store();
          drawDueLines();
          reload();
        }
      }
      page[address & 0xFF] = value;
      return;
    }
    store();
    drawDueLines();
    cpu_.writeOffPage_(cpu_.offPageContext_, address, value);
    reload();
  }

  // The lines due before the instruction under way, with the registers
  // stored.
  K7M_CORE_INLINE void drawDueLines() {
    if (cpu_.totalCycles >= *cpu_.picture_.due) cpu_.picture_.drawTo(cpu_.picture_.context, cpu_.totalCycles);
  }

  // PC moves past the opcode before the read reaches the bus: a read hook
  // that traps an opcode fetch sees the address after it in PC, and the
  // instruction's first cycle.
  K7M_CORE_INLINE uint8_t fetchOpcode() {
    const uint16_t at = pc++;
    if (const uint8_t* page = pages_->read[at >> 8]) [[likely]]
      return page[at & 0xFF];
    pending = 0;
    store();
    drawDueLines();
    const uint8_t value = cpu_.readOffPage_(cpu_.offPageContext_, at);
    reload();
    return value;
  }
  // Operand fetches read at PC with PC already advanced, so a read hook
  // looking at PC sees the address after the byte being fetched.
  // On the fast path the instruction's bytes all lie in the page its
  // opcode came from, plain memory: they are taken from it directly.
  K7M_CORE_INLINE uint8_t fetch() {
    const uint16_t at = pc++;
    if constexpr (Fast) return code_[at & 0xFF];
    return read(at);
  }
  K7M_CORE_INLINE uint16_t fetchWord() {
    if constexpr (Fast) {
      const unsigned at = pc & 0xFF;
      pc = static_cast<uint16_t>(pc + 2);
      return static_cast<uint16_t>(code_[at] | (code_[at + 1] << 8));
    }
    const uint8_t lo = fetch();
    const uint8_t hi = fetch();
    return static_cast<uint16_t>(lo | (hi << 8));
  }
  K7M_CORE_INLINE void push(uint8_t value) {
    write(static_cast<uint16_t>(0x0100 | sp), value);
    sp = (sp - 1) & 0xFF;
  }
  K7M_CORE_INLINE void pushWord(uint16_t value) {
    push(static_cast<uint8_t>(value >> 8));
    push(static_cast<uint8_t>(value));
  }
  K7M_CORE_INLINE uint8_t pop() {
    sp = (sp + 1) & 0xFF;
    return read(static_cast<uint16_t>(0x0100 | sp));
  }
  K7M_CORE_INLINE uint16_t popWord() {
    const uint8_t lo = pop();
    const uint8_t hi = pop();
    return static_cast<uint16_t>(lo | (hi << 8));
  }

  K7M_CORE_INLINE void interrupt(uint16_t vector) {
    pushWord(pc);
    push(static_cast<uint8_t>((flags() & ~FLAG_B) | FLAG_U));
    p &= ~I_CLEAR;
    if (Cmos) p &= ~unsigned{FLAG_D};
    const uint8_t lo = read(vector);
    const uint8_t hi = read(static_cast<uint16_t>(vector + 1));
    pc = static_cast<uint16_t>(lo | (hi << 8));
    budget -= 7;
    pending = 7;
    ++cpu_.interruptCount;
  }

  // CLI, SEI and PLP change I only after the interrupt poll of their last
  // cycle: that poll still sees the old mask.
  K7M_CORE_INLINE void delayPoll() {
    cpu_.pollDelayed_ = true;
    cpu_.pollMasked_ = (p & I_CLEAR) == 0;
    p |= ATTENTION;
  }

  // --- addressing modes

  K7M_CORE_INLINE uint16_t addrImmediate() { return pc++; }
  K7M_CORE_INLINE uint16_t addrZeroPage() { return fetch(); }
  K7M_CORE_INLINE uint16_t addrZeroPageX() { return static_cast<uint8_t>(fetch() + x); }
  K7M_CORE_INLINE uint16_t addrZeroPageY() { return static_cast<uint8_t>(fetch() + y); }
  K7M_CORE_INLINE uint16_t addrAbsolute() { return fetchWord(); }
  // A read crossing a page takes a cycle more; a write always takes it.
  K7M_CORE_INLINE uint16_t indexed(uint16_t base, uint8_t index, bool penalty) {
    const uint16_t address = static_cast<uint16_t>(base + index);
    if (penalty) pending += ((base ^ address) >> 8) != 0;
    return address;
  }
  K7M_CORE_INLINE uint16_t addrAbsoluteX(bool penalty) {
    const uint16_t base = fetchWord();
    return indexed(base, x, penalty);
  }
  K7M_CORE_INLINE uint16_t addrAbsoluteY(bool penalty) {
    const uint16_t base = fetchWord();
    return indexed(base, y, penalty);
  }
  // Read-modify-write on absolute,X. The NMOS part first reads at the base's
  // page with the low byte already indexed (no carry yet), then at the real
  // address; that read costs a cycle, so all of them take 7 there.
  K7M_CORE_INLINE uint16_t addrAbsoluteXModify() {
    const uint16_t base = fetchWord();
    const uint16_t address = static_cast<uint16_t>(base + x);
    if (!Cmos) {
      pending = 7;
      read(static_cast<uint16_t>((base & 0xFF00) | (address & 0x00FF)));
    }
    return address;
  }
  // JMP (absolute). The NMOS part never carries into the pointer's high byte.
  K7M_CORE_INLINE uint16_t addrIndirect() {
    const uint16_t pointer = fetchWord();
    const uint8_t lo = read(pointer);
    uint16_t highAt = static_cast<uint16_t>(pointer + 1);
    if (!Cmos && (pointer & 0x00FF) == 0x00FF) highAt = pointer & 0xFF00;
    const uint8_t hi = read(highAt);
    return static_cast<uint16_t>(lo | (hi << 8));
  }
  K7M_CORE_INLINE uint16_t zeroPagePointer(uint8_t at) {
    const uint8_t lo = read(at);
    const uint8_t hi = read(static_cast<uint8_t>(at + 1));
    return static_cast<uint16_t>(lo | (hi << 8));
  }
  K7M_CORE_INLINE uint16_t addrIndexedIndirect() { return zeroPagePointer(static_cast<uint8_t>(fetch() + x)); }
  K7M_CORE_INLINE uint16_t addrIndirectIndexed(bool penalty) {
    const uint16_t pointer = zeroPagePointer(fetch());
    return indexed(pointer, y, penalty);
  }
  K7M_CORE_INLINE uint16_t addrIndirectZP() { return zeroPagePointer(fetch()); }

  // --- operations

  K7M_CORE_INLINE void compare(uint8_t reg, uint8_t value) {
    setNZ(static_cast<uint8_t>(reg - value));
    p = (p & ~FLAG_C) | (reg >= value ? FLAG_C : 0);
  }

  K7M_CORE_INLINE void opADC(uint8_t value) {
    const unsigned carry = p & FLAG_C;
    const unsigned sum = a + value + carry;
    const unsigned overflow = (a ^ sum) & ~(a ^ value) & 0x80;
    if (!(p & FLAG_D)) [[likely]] {
      a = static_cast<uint8_t>(sum);
      p = (p & ~(FLAG_C | FLAG_V)) | (sum >> 8) | (overflow >> 1);
      setNZ(a);
      return;
    }
    // The low digit carries at most one into the high digit, even when
    // invalid BCD digits push the adjusted low sum past $1F (as the NMOS
    // chip does: $0F + $0B gives $10, not $20).
    int low = (a & 0x0F) + (value & 0x0F) + static_cast<int>(carry);
    if (low > 9) low = ((low + 6) & 0x0F) + 0x10;
    const int high = (a >> 4) + (value >> 4) + (low >> 4);
    int result = high << 4;
    if (high > 9) result += 0x60;
    result = (result & 0xF0) | (low & 0x0F);
    a = static_cast<uint8_t>(result);
    p = (p & ~(FLAG_C | FLAG_V)) | (high > 9 ? FLAG_C : 0) | (overflow >> 1);
    setNZ(a);
    if (Cmos) ++pending;
  }

  K7M_CORE_INLINE void opSBC(uint8_t value) {
    const int borrow = (p & FLAG_C) ? 0 : 1;
    const int diff = a - value - borrow;
    const bool overflow = ((a ^ value) & (a ^ diff) & 0x80) != 0;
    const uint8_t flagsCV = static_cast<uint8_t>((diff >= 0 ? FLAG_C : 0) | (overflow ? FLAG_V : 0));
    if (!(p & FLAG_D)) [[likely]] {
      a = static_cast<uint8_t>(diff);
      p = ((p & ~(FLAG_C | FLAG_V)) | flagsCV);
      setNZ(a);
      return;
    }
    int low = (a & 0x0F) - (value & 0x0F) - borrow;
    int high = (a >> 4) - (value >> 4);
    if (low < 0) {
      high -= 1;
      low += 10;
    }
    int result = high << 4;
    if (high < 0) result += 0xA0;
    result = (result & 0xF0) | (low & 0x0F);
    a = static_cast<uint8_t>(result);
    p = ((p & ~(FLAG_C | FLAG_V)) | flagsCV);
    setNZ(a);
    if (Cmos) ++pending;
  }

  K7M_CORE_INLINE void opAND(uint8_t value) { setNZ(a &= value); }
  K7M_CORE_INLINE void opORA(uint8_t value) { setNZ(a |= value); }
  K7M_CORE_INLINE void opEOR(uint8_t value) { setNZ(a ^= value); }
  K7M_CORE_INLINE void opCMP(uint8_t value) { compare(a, value); }
  K7M_CORE_INLINE void opBIT(uint8_t value) {
    nz = ((a & value) != 0 ? 1u : 0u) | ((value & FLAG_N) ? 0x100u : 0u);
    p = (p & ~FLAG_V) | (value & FLAG_V);
  }

  // The first half of a read-modify-write: reads the value and makes the
  // variant's dummy access (write back on NMOS, second read on 65C02).
  K7M_CORE_INLINE uint8_t readForModify(uint16_t address) {
    const uint8_t value = read(address);
    if (Cmos) {
      read(address);
    } else {
      write(address, value);
    }
    return value;
  }

  // Shifts and rotates: the carry comes out of the bit shifted out.
  K7M_CORE_INLINE uint8_t shiftLeft(uint8_t value, uint8_t carryIn) {
    p = (p & ~FLAG_C) | (value >> 7);
    const uint8_t result = static_cast<uint8_t>((value << 1) | carryIn);
    setNZ(result);
    return result;
  }
  K7M_CORE_INLINE uint8_t shiftRight(uint8_t value, uint8_t carryIn) {
    p = (p & ~FLAG_C) | (value & 1);
    const uint8_t result = static_cast<uint8_t>((value >> 1) | (carryIn << 7));
    setNZ(result);
    return result;
  }
  K7M_CORE_INLINE uint8_t opASL(uint8_t value) { return shiftLeft(value, 0); }
  K7M_CORE_INLINE uint8_t opROL(uint8_t value) { return shiftLeft(value, p & FLAG_C); }
  K7M_CORE_INLINE uint8_t opLSR(uint8_t value) { return shiftRight(value, 0); }
  K7M_CORE_INLINE uint8_t opROR(uint8_t value) { return shiftRight(value, p & FLAG_C); }
  K7M_CORE_INLINE uint8_t opINC(uint8_t value) {
    setNZ(++value);
    return value;
  }
  K7M_CORE_INLINE uint8_t opDEC(uint8_t value) {
    setNZ(--value);
    return value;
  }

  template <uint8_t (Core::*Op)(uint8_t)>
  K7M_CORE_INLINE void modify(uint16_t address) {
    const uint8_t value = (this->*Op)(readForModify(address));
    write(address, value);
  }

  K7M_CORE_INLINE void branch(bool condition) {
    const int8_t offset = static_cast<int8_t>(fetch());
    if (!condition) return;
    const uint16_t target = static_cast<uint16_t>(pc + offset);
    pending += 1 + (((target ^ pc) >> 8) != 0);
    pc = target;
  }

  // BBR/BBS: zero-page byte, bit test, relative target; never extra cycles.
  K7M_CORE_INLINE void branchOnBit(bool wantSet, uint8_t bit) {
    const uint8_t value = read(fetch());
    // The offset after the data: a read off the tables may have changed
    // what the page holds, so not from the opcode's page.
    const uint16_t at = pc++;
    const int8_t offset = static_cast<int8_t>(read(at));
    if ((((value >> bit) & 1) != 0) == wantSet) pc = static_cast<uint16_t>(pc + offset);
  }

  K7M_CORE_INLINE void execute(uint8_t opcode);

  CPU6502& cpu_;
  Profiler* profiler_;
  // The page the instruction under way came from, on the fast path.
  const uint8_t* code_ = nullptr;
  const PageTables* pages_;
  const uint8_t* marks_;
  // The first cycle count at which the stretch ends, and the cycles left
  // before it.
  uint64_t end;
  int64_t budget;
  // Whole words, not bytes, so the compiler keeps each in a register of
  // its own rather than packing them into one.
  unsigned a, p = 0;
  // The index registers and the stack pointer stay in the processor: they
  // are used less, and the host's registers are better spent on the others.
  uint8_t& x;
  uint8_t& y;
  uint8_t& sp;
  unsigned nz;
  // The cycles of the instruction under way, which the bus hooks see once
  // stored.
  int32_t pending;
};

template <bool Cmos, bool Fast, bool Profiled>
K7M_CORE_INLINE inline void CPU6502::Core<Cmos, Fast, Profiled>::execute(uint8_t opcode) {
  switch (opcode) {
    default:
      __builtin_unreachable();
    // --- loads
    case 0xA9:
      setNZ(a = fetch());
      break;
    case 0xA5:
      setNZ(a = read(addrZeroPage()));
      break;
    case 0xB5:
      setNZ(a = read(addrZeroPageX()));
      break;
    case 0xAD:
      setNZ(a = read(addrAbsolute()));
      break;
    case 0xBD:
      setNZ(a = read(addrAbsoluteX(true)));
      break;
    case 0xB9:
      setNZ(a = read(addrAbsoluteY(true)));
      break;
    case 0xA1:
      setNZ(a = read(addrIndexedIndirect()));
      break;
    case 0xB1:
      setNZ(a = read(addrIndirectIndexed(true)));
      break;
    case 0xB2:
      if (!Cmos) break;
      setNZ(a = read(addrIndirectZP()));
      break;

    case 0xA2:
      setNZ(x = fetch());
      break;
    case 0xA6:
      setNZ(x = read(addrZeroPage()));
      break;
    case 0xB6:
      setNZ(x = read(addrZeroPageY()));
      break;
    case 0xAE:
      setNZ(x = read(addrAbsolute()));
      break;
    case 0xBE:
      setNZ(x = read(addrAbsoluteY(true)));
      break;

    case 0xA0:
      setNZ(y = fetch());
      break;
    case 0xA4:
      setNZ(y = read(addrZeroPage()));
      break;
    case 0xB4:
      setNZ(y = read(addrZeroPageX()));
      break;
    case 0xAC:
      setNZ(y = read(addrAbsolute()));
      break;
    case 0xBC:
      setNZ(y = read(addrAbsoluteX(true)));
      break;

    // --- stores (write only, never a page-crossing cycle). The register
    // is read after the operand fetches, which may have changed it.
    case 0x85: {
      const uint16_t address = addrZeroPage();
      write(address, a);
      break;
    }
    case 0x95: {
      const uint16_t address = addrZeroPageX();
      write(address, a);
      break;
    }
    case 0x8D: {
      const uint16_t address = addrAbsolute();
      write(address, a);
      break;
    }
    case 0x9D: {
      const uint16_t address = addrAbsoluteX(false);
      write(address, a);
      break;
    }
    case 0x99: {
      const uint16_t address = addrAbsoluteY(false);
      write(address, a);
      break;
    }
    case 0x81: {
      const uint16_t address = addrIndexedIndirect();
      write(address, a);
      break;
    }
    case 0x91: {
      const uint16_t address = addrIndirectIndexed(false);
      write(address, a);
      break;
    }
    case 0x92: {
      if (!Cmos) break;
      const uint16_t address = addrIndirectZP();
      write(address, a);
      break;
    }

    case 0x86: {
      const uint16_t address = addrZeroPage();
      write(address, x);
      break;
    }
    case 0x96: {
      const uint16_t address = addrZeroPageY();
      write(address, x);
      break;
    }
    case 0x8E: {
      const uint16_t address = addrAbsolute();
      write(address, x);
      break;
    }

    case 0x84: {
      const uint16_t address = addrZeroPage();
      write(address, y);
      break;
    }
    case 0x94: {
      const uint16_t address = addrZeroPageX();
      write(address, y);
      break;
    }
    case 0x8C: {
      const uint16_t address = addrAbsolute();
      write(address, y);
      break;
    }

    case 0x64:
      if (!Cmos) break;
      write(addrZeroPage(), 0);
      break;
    case 0x74:
      if (!Cmos) break;
      write(addrZeroPageX(), 0);
      break;
    case 0x9C:
      if (!Cmos) break;
      write(addrAbsolute(), 0);
      break;
    case 0x9E:
      if (!Cmos) break;
      write(addrAbsoluteX(false), 0);
      break;

    // --- ORA, AND, EOR, ADC, SBC, CMP
    case 0x09:
      opORA(fetch());
      break;
    case 0x05:
      opORA(read(addrZeroPage()));
      break;
    case 0x15:
      opORA(read(addrZeroPageX()));
      break;
    case 0x0D:
      opORA(read(addrAbsolute()));
      break;
    case 0x1D:
      opORA(read(addrAbsoluteX(true)));
      break;
    case 0x19:
      opORA(read(addrAbsoluteY(true)));
      break;
    case 0x01:
      opORA(read(addrIndexedIndirect()));
      break;
    case 0x11:
      opORA(read(addrIndirectIndexed(true)));
      break;
    case 0x12:
      if (!Cmos) break;
      opORA(read(addrIndirectZP()));
      break;
    case 0x29:
      opAND(fetch());
      break;
    case 0x25:
      opAND(read(addrZeroPage()));
      break;
    case 0x35:
      opAND(read(addrZeroPageX()));
      break;
    case 0x2D:
      opAND(read(addrAbsolute()));
      break;
    case 0x3D:
      opAND(read(addrAbsoluteX(true)));
      break;
    case 0x39:
      opAND(read(addrAbsoluteY(true)));
      break;
    case 0x21:
      opAND(read(addrIndexedIndirect()));
      break;
    case 0x31:
      opAND(read(addrIndirectIndexed(true)));
      break;
    case 0x32:
      if (!Cmos) break;
      opAND(read(addrIndirectZP()));
      break;
    case 0x49:
      opEOR(fetch());
      break;
    case 0x45:
      opEOR(read(addrZeroPage()));
      break;
    case 0x55:
      opEOR(read(addrZeroPageX()));
      break;
    case 0x4D:
      opEOR(read(addrAbsolute()));
      break;
    case 0x5D:
      opEOR(read(addrAbsoluteX(true)));
      break;
    case 0x59:
      opEOR(read(addrAbsoluteY(true)));
      break;
    case 0x41:
      opEOR(read(addrIndexedIndirect()));
      break;
    case 0x51:
      opEOR(read(addrIndirectIndexed(true)));
      break;
    case 0x52:
      if (!Cmos) break;
      opEOR(read(addrIndirectZP()));
      break;
    case 0x69:
      opADC(fetch());
      break;
    case 0x65:
      opADC(read(addrZeroPage()));
      break;
    case 0x75:
      opADC(read(addrZeroPageX()));
      break;
    case 0x6D:
      opADC(read(addrAbsolute()));
      break;
    case 0x7D:
      opADC(read(addrAbsoluteX(true)));
      break;
    case 0x79:
      opADC(read(addrAbsoluteY(true)));
      break;
    case 0x61:
      opADC(read(addrIndexedIndirect()));
      break;
    case 0x71:
      opADC(read(addrIndirectIndexed(true)));
      break;
    case 0x72:
      if (!Cmos) break;
      opADC(read(addrIndirectZP()));
      break;
    case 0xC9:
      opCMP(fetch());
      break;
    case 0xC5:
      opCMP(read(addrZeroPage()));
      break;
    case 0xD5:
      opCMP(read(addrZeroPageX()));
      break;
    case 0xCD:
      opCMP(read(addrAbsolute()));
      break;
    case 0xDD:
      opCMP(read(addrAbsoluteX(true)));
      break;
    case 0xD9:
      opCMP(read(addrAbsoluteY(true)));
      break;
    case 0xC1:
      opCMP(read(addrIndexedIndirect()));
      break;
    case 0xD1:
      opCMP(read(addrIndirectIndexed(true)));
      break;
    case 0xD2:
      if (!Cmos) break;
      opCMP(read(addrIndirectZP()));
      break;
    case 0xE9:
      opSBC(fetch());
      break;
    case 0xE5:
      opSBC(read(addrZeroPage()));
      break;
    case 0xF5:
      opSBC(read(addrZeroPageX()));
      break;
    case 0xED:
      opSBC(read(addrAbsolute()));
      break;
    case 0xFD:
      opSBC(read(addrAbsoluteX(true)));
      break;
    case 0xF9:
      opSBC(read(addrAbsoluteY(true)));
      break;
    case 0xE1:
      opSBC(read(addrIndexedIndirect()));
      break;
    case 0xF1:
      opSBC(read(addrIndirectIndexed(true)));
      break;
    case 0xF2:
      if (!Cmos) break;
      opSBC(read(addrIndirectZP()));
      break;

    case 0xE0:
    case 0xE4:
    case 0xEC:
    case 0xC0:
    case 0xC4:
    case 0xCC: {
      const uint8_t value = opcode & 0x08 ? read(addrAbsolute()) : opcode & 0x04 ? read(addrZeroPage()) : fetch();
      compare(opcode & 0x20 ? x : y, value);
      break;
    }

    // --- BIT
    case 0x24:
      opBIT(read(addrZeroPage()));
      break;
    case 0x2C:
      opBIT(read(addrAbsolute()));
      break;
    case 0x34:
      if (!Cmos) break;
      opBIT(read(addrZeroPageX()));
      break;
    case 0x3C:
      if (!Cmos) break;
      opBIT(read(addrAbsoluteX(true)));
      break;
    case 0x89: {
      if (!Cmos) break;
      const uint8_t value = fetch();
      setZOnly(a & value);
      break;
    }

    // --- TSB, TRB
    case 0x04:
    case 0x0C:
    case 0x14:
    case 0x1C: {
      if (!Cmos) break;
      const uint16_t address = (opcode & 0x08) ? addrAbsolute() : addrZeroPage();
      const uint8_t value = read(address);
      setZOnly(a & value);
      write(address, (opcode & 0x10) ? static_cast<uint8_t>(value & ~a) : static_cast<uint8_t>(value | a));
      break;
    }

    // --- shifts, rotates, INC, DEC
    case 0x06:
      modify<&Core::opASL>(addrZeroPage());
      break;
    case 0x16:
      modify<&Core::opASL>(addrZeroPageX());
      break;
    case 0x0E:
      modify<&Core::opASL>(addrAbsolute());
      break;
    case 0x1E:
      modify<&Core::opASL>(addrAbsoluteXModify());
      break;
    case 0x26:
      modify<&Core::opROL>(addrZeroPage());
      break;
    case 0x36:
      modify<&Core::opROL>(addrZeroPageX());
      break;
    case 0x2E:
      modify<&Core::opROL>(addrAbsolute());
      break;
    case 0x3E:
      modify<&Core::opROL>(addrAbsoluteXModify());
      break;
    case 0x46:
      modify<&Core::opLSR>(addrZeroPage());
      break;
    case 0x56:
      modify<&Core::opLSR>(addrZeroPageX());
      break;
    case 0x4E:
      modify<&Core::opLSR>(addrAbsolute());
      break;
    case 0x5E:
      modify<&Core::opLSR>(addrAbsoluteXModify());
      break;
    case 0x66:
      modify<&Core::opROR>(addrZeroPage());
      break;
    case 0x76:
      modify<&Core::opROR>(addrZeroPageX());
      break;
    case 0x6E:
      modify<&Core::opROR>(addrAbsolute());
      break;
    case 0x7E:
      modify<&Core::opROR>(addrAbsoluteXModify());
      break;
    case 0xC6:
      modify<&Core::opDEC>(addrZeroPage());
      break;
    case 0xD6:
      modify<&Core::opDEC>(addrZeroPageX());
      break;
    case 0xCE:
      modify<&Core::opDEC>(addrAbsolute());
      break;
    case 0xDE:
      modify<&Core::opDEC>(addrAbsoluteXModify());
      break;
    case 0xE6:
      modify<&Core::opINC>(addrZeroPage());
      break;
    case 0xF6:
      modify<&Core::opINC>(addrZeroPageX());
      break;
    case 0xEE:
      modify<&Core::opINC>(addrAbsolute());
      break;
    case 0xFE:
      modify<&Core::opINC>(addrAbsoluteXModify());
      break;
    case 0x0A:
      a = opASL(a);
      break;
    case 0x2A:
      a = opROL(a);
      break;
    case 0x4A:
      a = opLSR(a);
      break;
    case 0x6A:
      a = opROR(a);
      break;
    case 0x1A:
      if (!Cmos) break;
      a = opINC(a);
      break;
    case 0x3A:
      if (!Cmos) break;
      a = opDEC(a);
      break;

    // --- register transfers and counting
    case 0xAA:
      setNZ(x = a);
      break;
    case 0xA8:
      setNZ(y = a);
      break;
    case 0x8A:
      setNZ(a = x);
      break;
    case 0x98:
      setNZ(a = y);
      break;
    case 0xBA:
      setNZ(x = sp);
      break;
    case 0x9A:
      sp = x;
      break;
    case 0xE8:
      x = opINC(x);
      break;
    case 0xC8:
      y = opINC(y);
      break;
    case 0xCA:
      x = opDEC(x);
      break;
    case 0x88:
      y = opDEC(y);
      break;

    // --- stack
    case 0x48:
      push(a);
      break;
    case 0x08:
      push(static_cast<uint8_t>(flags() | FLAG_B | FLAG_U));
      break;
    case 0x68:
      setNZ(a = pop());
      break;
    case 0x28:
      delayPoll();
      setFlags(static_cast<uint8_t>((pop() & ~FLAG_B) | FLAG_U));
      break;
    case 0xDA:
      if (!Cmos) break;
      push(x);
      break;
    case 0x5A:
      if (!Cmos) break;
      push(y);
      break;
    case 0xFA:
      if (!Cmos) break;
      setNZ(x = pop());
      break;
    case 0x7A:
      if (!Cmos) break;
      setNZ(y = pop());
      break;

    // --- flags
    case 0x18:
      p &= ~unsigned{FLAG_C};
      break;
    case 0x38:
      p |= FLAG_C;
      break;
    case 0x58:
      delayPoll();
      p |= I_CLEAR;
      break;
    case 0x78:
      delayPoll();
      p &= ~I_CLEAR;
      break;
    case 0xD8:
      p &= ~unsigned{FLAG_D};
      break;
    case 0xF8:
      p |= FLAG_D;
      break;
    case 0xB8:
      p &= ~unsigned{FLAG_V};
      break;

    // --- branches
    case 0x10:
      branch(!flagN());
      break;
    case 0x30:
      branch(flagN());
      break;
    case 0x50:
      branch(!(p & FLAG_V));
      break;
    case 0x70:
      branch((p & FLAG_V) != 0);
      break;
    case 0x90:
      branch(!(p & FLAG_C));
      break;
    case 0xB0:
      branch((p & FLAG_C) != 0);
      break;
    case 0xD0:
      branch(!flagZ());
      break;
    case 0xF0:
      branch(flagZ());
      break;
    case 0x80:
      if (!Cmos) break;
      branch(true);
      break;

    // --- jumps, calls, returns
    case 0x4C:
      pc = addrAbsolute();
      break;
    case 0x6C:
      pc = addrIndirect();
      break;
    case 0x7C: {
      if (!Cmos) break;
      const uint16_t base = fetchWord();
      const uint16_t at = static_cast<uint16_t>(base + x);
      const uint8_t lo = read(at);
      const uint8_t hi = read(static_cast<uint16_t>(at + 1));
      pc = static_cast<uint16_t>(lo | (hi << 8));
      break;
    }
    case 0x20: {
      const uint16_t target = fetchWord();
      pushWord(static_cast<uint16_t>(pc - 1));
      pc = target;
      break;
    }
    case 0x60:
      pc = static_cast<uint16_t>(popWord() + 1);
      break;
    case 0x40:
      setFlags(static_cast<uint8_t>((pop() & ~FLAG_B) | FLAG_U));
      pc = popWord();
      break;
    case 0x00: {
      ++pc;
      pushWord(pc);
      push(static_cast<uint8_t>(flags() | FLAG_B | FLAG_U));
      p &= ~I_CLEAR;
      if (Cmos) p &= ~unsigned{FLAG_D};
      const uint8_t lo = read(0xFFFE);
      const uint8_t hi = read(0xFFFF);
      pc = static_cast<uint16_t>(lo | (hi << 8));
      break;
    }

    // --- Rockwell bit instructions
    case 0x07:
    case 0x17:
    case 0x27:
    case 0x37:
    case 0x47:
    case 0x57:
    case 0x67:
    case 0x77: {
      if (!Cmos) break;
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
      if (!Cmos) break;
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
      if (!Cmos) break;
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
      if (!Cmos) break;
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
      if (Cmos) ++pc;  // skips the operand without reading it
      break;
    case 0x5C:
    case 0xDC:
    case 0xFC:
      if (Cmos) pc = static_cast<uint16_t>(pc + 2);
      break;

    // NOP, columns 3 and B (WAI and STP included): one byte, table cycles.
    case 0x03: case 0x0B: case 0x13: case 0x1B: case 0x23: case 0x2B: case 0x33: case 0x3B:
    case 0x43: case 0x4B: case 0x53: case 0x5B: case 0x63: case 0x6B: case 0x73: case 0x7B:
    case 0x83: case 0x8B: case 0x93: case 0x9B: case 0xA3: case 0xAB: case 0xB3: case 0xBB:
    case 0xC3: case 0xCB: case 0xD3: case 0xDB: case 0xE3: case 0xEA: case 0xEB: case 0xF3:
    case 0xFB:
      break;
  }
}

#undef K7M_CORE_INLINE

}  // namespace k7m
