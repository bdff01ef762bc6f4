/*
 * Turns instruction bytes into an Instruction and works out from it, with a processor snapshot,
 * the cycles, the branch outcome and the memory operand. The two decoders translate their
 * disassembler's modes into the one Mode numbering that the cost and address functions choose by.
 * cycleCostOf() starts from a table figure and adds cycles, asking branchVerdictOf() about
 * conditional branches; effectiveAddressOf() stands apart from both. No state is kept between
 * calls, and memory is reached through the caller's peek.
 */
#include "host/instruction_analysis.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/cpu6502.h"
#include "core/disasm6502.h"
#include "core/iigs/cpu65816.h"
#include "core/iigs/disasm65816.h"

namespace k7m::host {

namespace {

// Decoder modes in the numbering both processors share.
constexpr uint8_t MODE_FROM_6502[16] = {0, 1, 2, 3, 4, 5, 11, 12, 13, 16, 7, 8, 21, 6, 17, 23};
// Three decoder modes in a row, 2 to 4, fold into IMMEDIATE, and 23 does not occur because
// DIRECT_RELATIVE comes from the 6502 table alone.
constexpr uint8_t MODE_FROM_816[26] = {0,  1,  2,  2,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                       11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 24};

// The values are the numbers in the two tables above, and cost816() tests DIRECT to DIRECT_LONG_Y
// as a range, so neither values nor order can change alone.
enum Mode : uint8_t {
  IMPLIED = 0,
  ACCUMULATOR = 1,
  IMMEDIATE = 2,
  DIRECT = 3,
  DIRECT_X = 4,
  DIRECT_Y = 5,
  DIRECT_INDIRECT = 6,
  DIRECT_X_INDIRECT = 7,
  DIRECT_INDIRECT_Y = 8,
  DIRECT_LONG = 9,
  DIRECT_LONG_Y = 10,
  ABSOLUTE = 11,
  ABSOLUTE_X = 12,
  ABSOLUTE_Y = 13,
  LONG = 14,
  LONG_X = 15,
  INDIRECT = 16,
  ABSOLUTE_X_INDIRECT = 17,
  INDIRECT_LONG = 18,
  STACK = 19,
  STACK_INDIRECT_Y = 20,
  RELATIVE = 21,
  RELATIVE_LONG = 22,
  DIRECT_RELATIVE = 23,
  BLOCK_MOVE = 24,
};

bool oneOf(const std::string& m, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), std::string_view(m)) != list.end();
}

// Indexed stores and read-modify-writes are absent, so they keep their cost without a
// page-crossing cycle.
bool pageCrossingMnemonic(const std::string& m) {
  return oneOf(m, {"LDA", "LDX", "LDY", "ADC", "SBC", "AND", "ORA", "EOR", "CMP", "BIT"});
}

// What a 65816 instruction reads or writes at its operand, by the register
// width it follows: the accumulator's for loads, stores and arithmetic on A
// and for read-modify-write, the index registers' for X and Y.
enum class DataKind { Other, Accumulator, ReadModifyWrite, Index };

DataKind dataKindOf(const std::string& m) {
  if (oneOf(m, {"LDA", "STA", "ADC", "SBC", "AND", "ORA", "EOR", "CMP", "BIT", "STZ"})) return DataKind::Accumulator;
  if (oneOf(m, {"ASL", "LSR", "ROL", "ROR", "INC", "DEC", "TSB", "TRB"})) return DataKind::ReadModifyWrite;
  if (oneOf(m, {"LDX", "LDY", "STX", "STY", "CPX", "CPY"})) return DataKind::Index;
  return DataKind::Other;
}

uint32_t op8(const Instruction& in) { return in.bytes[1]; }
uint32_t op16(const Instruction& in) { return in.bytes[1] | uint32_t(in.bytes[2]) << 8; }
uint32_t op24(const Instruction& in) { return op16(in) | uint32_t(in.bytes[3]) << 16; }

// For cycles that are certain; a cycle that may or may not come raises the maximum alone.
void addBoth(CycleCost& cost, int n) {
  cost.minimum = uint8_t(cost.minimum + n);
  cost.maximum = uint8_t(cost.maximum + n);
}

// The extra cycle an indexed access pays when it crosses a page.
void pageCrossing(CycleCost& cost, bool always, bool exact, bool wide, const Instruction& in, const CpuState& st,
                  const PeekFn& peek) {
  if (always) return addBoth(cost, 1);
  // Without exact the registers are not consulted, so the crossing stays a possibility and the
  // minimum keeps its value.
  if (!exact) {
    cost.maximum = uint8_t(cost.maximum + 1);
    return;
  }
  // Eight bits are enough, since cost816() sets always when the index registers are 16-bit.
  const uint32_t index = in.mode == ABSOLUTE_X ? (st.x & 0xFF) : (st.y & 0xFF);
  uint32_t base;
  if (in.mode == DIRECT_INDIRECT_Y) {
    if (wide) {
      const uint32_t at = (st.d + op8(in)) & 0xFFFF;
      base = peek(at) | uint32_t(peek((at + 1) & 0xFFFF)) << 8;
    } else {
      // The 6502 takes both pointer bytes from page zero: operand $FF reads its high byte from
      // $00.
      base = peek(op8(in)) | uint32_t(peek((op8(in) + 1) & 0xFF)) << 8;
    }
  } else {
    base = op16(in);
  }
  // Base $12F0 plus index $20 is $1310, another page, so both bounds rise by one.
  if (((base + index) & 0xFFFF00) != (base & 0xFFFF00)) addBoth(cost, 1);
}

// g is what a taken branch costs on top. BRA pays it outright, and with exact a decided branch
// pays it or nothing; without a verdict or without exact just the maximum rises.
void branchCycles(CycleCost& cost, int g, bool exact, const Instruction& in, const CpuState& st, const PeekFn& peek) {
  if (in.mnemonic == "BRA") return addBoth(cost, g);
  const uint16_t verdict = branchVerdictOf(in, st, peek);
  if (exact && (verdict & 0x100)) {
    if (verdict & 1) addBoth(cost, g);
  } else {
    cost.maximum = uint8_t(cost.maximum + g);
  }
}

// The page is taken from the next instruction: a two-byte branch at $10FD continues at $10FF, so a
// target of $1102 crosses.
bool crossesPage(const Instruction& in) { return ((in.address + in.length) & 0xFF00) != (in.operand & 0xFF00); }

CycleCost cost6502(CPUVariant processor, const Instruction& in, const CpuState& st, bool exact, const PeekFn& peek) {
  const int base = CPU6502::CYCLE_TABLE[in.bytes[0]];
  CycleCost cost{uint8_t(base), uint8_t(base), false};
  if ((in.mode == DIRECT_INDIRECT_Y || in.mode == ABSOLUTE_X || in.mode == ABSOLUTE_Y) &&
      pageCrossingMnemonic(in.mnemonic)) {
    pageCrossing(cost, false, exact, false, in, st, peek);
  }
  if (processor == CPUVariant::CMOS65C02 && (st.p & 0x08) && (in.mnemonic == "ADC" || in.mnemonic == "SBC")) {
    addBoth(cost, 1);
  }
  if (in.mode == RELATIVE) branchCycles(cost, crossesPage(in) ? 2 : 1, exact, in, st, peek);
  return cost;
}

// The widths a 65C816 line is worked out with: those it was read with,
// else the processor's.
uint8_t widthsOf(const Instruction& in, const CpuState& st) {
  return in.widths != Instruction::PROCESSOR_WIDTHS ? in.widths : st.widths;
}

CycleCost cost816(const Instruction& in, const CpuState& st, bool exact, const PeekFn& peek) {
  const int base = CPU65816::baseCycles(in.bytes[0]);
  CycleCost cost{uint8_t(base), uint8_t(base), false};
  const uint8_t widths = widthsOf(in, st);
  // Bit 0 is emulation; in the other two a set bit means 8-bit. Widths 6 is native mode with A and
  // the index registers at 8 bits, widths 0 has both at 16.
  const bool emulation = (widths & 1) != 0;
  const bool a16 = (widths & 2) == 0;
  const bool x16 = (widths & 4) == 0;
  const std::string& m = in.mnemonic;
  const DataKind kind = dataKindOf(m);
  const bool memWide = a16 && kind == DataKind::Accumulator;
  const bool rmwWide = a16 && kind == DataKind::ReadModifyWrite;
  const bool idxWide = x16 && kind == DataKind::Index;
  switch (in.mode) {
    case IMPLIED:
    case ACCUMULATOR:
    case RELATIVE:
    case RELATIVE_LONG:
    case BLOCK_MOVE:
      break;
    case IMMEDIATE:
      if (memWide || idxWide) addBoth(cost, 1);
      break;
    default:
      // A 16-bit read-modify-write moves its second byte twice, in and out, hence two cycles. ASL
      // A and its like are in ACCUMULATOR mode and left the switch above.
      addBoth(cost, (memWide ? 1 : 0) + (rmwWide ? 2 : 0) + (idxWide ? 1 : 0));
      if (in.mode >= DIRECT && in.mode <= DIRECT_LONG_Y && (st.d & 0xFF) != 0) addBoth(cost, 1);
      if ((in.mode == DIRECT_INDIRECT_Y || in.mode == ABSOLUTE_X || in.mode == ABSOLUTE_Y) && pageCrossingMnemonic(m)) {
        // With 16-bit index registers the extra cycle is due whether or not a page is crossed.
        pageCrossing(cost, x16, exact, true, in, st, peek);
      }
      break;
  }
  if (a16 && (m == "PHA" || m == "PLA")) addBoth(cost, 1);
  if (x16 && oneOf(m, {"PHX", "PHY", "PLX", "PLY"})) addBoth(cost, 1);
  if (!emulation && oneOf(m, {"RTI", "BRK", "COP"})) addBoth(cost, 1);
  // The page penalty for a taken branch applies in emulation mode only.
  if (in.mode == RELATIVE) branchCycles(cost, !emulation ? 1 : (crossesPage(in) ? 2 : 1), exact, in, st, peek);
  // MVN and MVP repeat for each byte moved and no byte count enters here, so the flag marks a
  // figure that does not cover a whole move.
  cost.blockMove = in.mode == BLOCK_MOVE;
  return cost;
}

}  // namespace

Instruction decode6502(const uint8_t* bytes, uint16_t address) {
  const DisasmInstruction d = disassembleInstruction(bytes, 3, address);
  Instruction in;
  in.address = address;
  in.operand = d.value;
  // A length of at least 1 lets a caller that steps by length move forward even if the decoder
  // reports 0.
  in.length = std::max<uint8_t>(d.length, 1);
  for (int i = 0; i < std::min<int>(in.length, 3); ++i) in.bytes[i] = bytes[i];
  in.mnemonic = d.mnemonic;
  in.operandText = formatOperand(d);
  in.mode = d.mode < 16 ? MODE_FROM_6502[d.mode] : 0;
  in.category = d.category;
  in.flow = getFlowType(bytes[0]);
  return in;
}

// The widths decide how long immediates are, but the result does not record them;
// widthsMatter816() fills in in.widths itself.
Instruction decode816(const uint8_t* bytes, uint32_t address, bool accumulator8, bool index8) {
  const Disasm816Instruction d = disassemble816(bytes, 4, address & 0xFFFFFF, accumulator8, index8);
  Instruction in;
  in.address = address & 0xFFFFFF;
  in.operand = d.target & 0xFFFFFF;
  in.length = std::max<uint8_t>(d.length, 1);
  for (int i = 0; i < std::min<int>(in.length, 4); ++i) in.bytes[i] = bytes[i];
  in.mnemonic = d.mnemonic;
  in.operandText = formatOperand816(d);
  in.mode = d.mode < 26 ? MODE_FROM_816[d.mode] : 0;
  in.category = d.category;
  in.flow = flowType816(bytes[0]);
  return in;
}

CycleCost cycleCostOf(CPUVariant processor, const Instruction& in, const CpuState& st, bool exact, const PeekFn& peek) {
  if (in.mnemonic == ".byte") return {};
  return processor == CPUVariant::WDC65816 ? cost816(in, st, exact, peek) : cost6502(processor, in, st, exact, peek);
}

// Decodes and costs the bytes with the four width combinations and compares. LDA immediate is
// three bytes with a 16-bit A and two with an 8-bit one, so the widths matter; NOP comes out the
// same each time.
bool widthsMatter816(const uint8_t* bytes, uint32_t address, bool emulation) {
  // In emulation both registers are 8-bit whatever P says.
  if (emulation) return false;
  const auto read = [&](uint8_t widths) {
    Instruction in = decode816(bytes, address, (widths & 2) != 0, (widths & 4) != 0);
    in.widths = widths;
    const CycleCost cost = cost816(in, CpuState{}, false, [](uint32_t) { return uint8_t(0); });
    return std::pair<uint8_t, CycleCost>{in.length, cost};
  };
  const auto first = read(0);
  for (const uint8_t widths : {uint8_t(2), uint8_t(4), uint8_t(6)})
    if (read(widths) != first) return true;
  return false;
}

// Gives 0x101 for taken, 0x100 for not taken and 0 where nothing is decided, as for LDA.
uint16_t branchVerdictOf(const Instruction& in, const CpuState& st, const PeekFn& peek) {
  constexpr uint16_t DECIDED = 0x100;
  const std::string& m = in.mnemonic;
  if (m == "BRA" || m == "BRL") return DECIDED | 1;
  if (in.flow != FlowConditionalBranch) return 0;
  const bool n = st.p & 0x80, v = st.p & 0x40, z = st.p & 0x02, c = st.p & 0x01;
  auto verdict = [](bool taken) { return uint16_t(DECIDED | (taken ? 1 : 0)); };
  if (m == "BPL") return verdict(!n);
  if (m == "BMI") return verdict(n);
  if (m == "BVC") return verdict(!v);
  if (m == "BVS") return verdict(v);
  if (m == "BCC") return verdict(!c);
  if (m == "BCS") return verdict(c);
  if (m == "BNE") return verdict(!z);
  if (m == "BEQ") return verdict(z);
  if (m.size() == 4 && (m.compare(0, 3, "BBR") == 0 || m.compare(0, 3, "BBS") == 0)) {
    if (m[3] < '0' || m[3] > '7') return 0;
    // BBR3 and BBS3 test bit 3 of the zero-page byte, so this verdict also depends on memory.
    const bool set = (peek(op8(in)) >> (m[3] - '0')) & 1;
    return verdict(m[2] == 'S' ? set : !set);
  }
  return 0;
}

std::optional<EffectiveAddress> effectiveAddressOf(bool wide, const Instruction& in, const CpuState& st,
                                                   const PeekFn& peek) {
  const uint32_t mask = wide ? 0xFFFFFF : 0xFFFF;
  // Direct-page wrap-around: with D = 0, operand $F8 and X = $10 give $08 when it applies and
  // $0108 when it does not.
  const bool pageWrap = !wide || ((st.widths & 1) && (st.d & 0xFF) == 0);
  const uint32_t d = wide ? st.d : 0;
  const uint32_t dbr = wide ? uint32_t(st.dbr) << 16 : 0;
  const uint32_t pbr = wide ? (st.pc & 0xFF0000) : 0;
  const uint32_t x = st.x, y = st.y;
  auto direct = [&](uint32_t index) {
    return pageWrap ? ((d & 0xFF00) | ((op8(in) + index) & 0xFF)) : ((op8(in) + index + d) & 0xFFFF);
  };
  auto pointer16 = [&](uint32_t at) {
    const uint32_t next = pageWrap ? ((at & 0xFF00) | ((at + 1) & 0xFF)) : ((at + 1) & 0xFFFF);
    return peek(at) | uint32_t(peek(next)) << 8;
  };
  // Long pointers do not wrap within the page, just at the end of bank 0.
  auto pointer24 = [&](uint32_t at) {
    return peek(at & 0xFFFF) | uint32_t(peek((at + 1) & 0xFFFF)) << 8 | uint32_t(peek((at + 2) & 0xFFFF)) << 16;
  };
  std::optional<uint32_t> address;
  switch (in.mode) {
    case DIRECT:
    case DIRECT_RELATIVE:
      address = direct(0);
      break;
    case DIRECT_X:
      address = direct(x);
      break;
    case DIRECT_Y:
      address = direct(y);
      break;
    case DIRECT_INDIRECT:
      address = pointer16(direct(0)) | dbr;
      break;
    case DIRECT_X_INDIRECT:
      address = pointer16(direct(x)) | dbr;
      break;
    case DIRECT_INDIRECT_Y:
      // Adding Y after the bank lets the carry reach the next bank: $01FFF0 + $20 is $020010. On
      // the 6502 the final mask wraps $FFF0 + $20 to $0010.
      address = (pointer16(direct(0)) | dbr) + y;
      break;
    case DIRECT_LONG:
      address = pointer24(direct(0));
      break;
    case DIRECT_LONG_Y:
      address = (pointer24(direct(0)) + y) & 0xFFFFFF;
      break;
    case ABSOLUTE:
      // For a jump or call the operand is the destination and no data address, so the result stays
      // empty.
      if (in.flow == FlowSequential) address = op16(in) | dbr;
      break;
    case ABSOLUTE_X:
      address = (op16(in) | dbr) + x;
      break;
    case ABSOLUTE_Y:
      address = (op16(in) | dbr) + y;
      break;
    case LONG:
      if (in.flow == FlowSequential) address = op24(in);
      break;
    case LONG_X:
      address = (op24(in) + x) & 0xFFFFFF;
      break;
    case INDIRECT:
      address = (peek(op16(in)) | uint32_t(peek((op16(in) + 1) & 0xFFFF)) << 8) | pbr;
      break;
    case ABSOLUTE_X_INDIRECT: {
      const uint32_t at = (op16(in) + x) & 0xFFFF;
      address = (peek(pbr | at) | uint32_t(peek(pbr | ((at + 1) & 0xFFFF))) << 8) | pbr;
      break;
    }
    case INDIRECT_LONG:
      address = pointer24(op16(in));
      break;
    case STACK:
      address = (op8(in) + st.s) & 0xFFFF;
      break;
    case STACK_INDIRECT_Y: {
      const uint32_t at = (op8(in) + st.s) & 0xFFFF;
      address = (((peek(at) | uint32_t(peek((at + 1) & 0xFFFF)) << 8) | dbr) + y) & 0xFFFFFF;
      break;
    }
    default:
      break;
  }
  if (!address) return std::nullopt;
  const uint32_t at = *address & mask;
  EffectiveAddress effective{at, peek(at), 1};
  // Emulation mode and the 6502 move one byte; in native mode the register width for this kind of
  // instruction decides.
  if (wide && !(st.widths & 1)) {
    const DataKind kind = dataKindOf(in.mnemonic);
    const bool sixteen = kind == DataKind::Index ? (st.widths & 4) == 0
                                                 : kind != DataKind::Other && (st.widths & 2) == 0;
    if (sixteen) {
      effective.value = uint16_t(effective.value | uint16_t(peek((at + 1) & mask)) << 8);
      effective.bytes = 2;
    }
  }
  return effective;
}

}  // namespace k7m::host
