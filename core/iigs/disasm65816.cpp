/*
 * Decodes 65816 machine code one instruction at a time and renders it as assembler text. An opcode
 * indexes a 256-row table giving mnemonic, addressing mode and category; the mode then decides
 * operand size, target calculation and operand syntax. disassemble816 fills a Disasm816Instruction
 * from raw bytes, and formatDisasm816 turns that record into a listing line, calling
 * formatOperand816 for the operand part. Nothing is remembered between calls, so the caller must
 * track the processor's M and X width flags (changed by REP, SEP and XCE, for example) and pass
 * them in; with wrong widths an immediate gets the wrong length and the following instructions are
 * decoded out of step.
 */
#include "core/iigs/disasm65816.h"

#include <cstdio>

namespace k7m {

namespace {

// One row of the opcode table. It holds only what follows from the opcode alone; anything that
// depends on register width is worked out later from the mode.
struct OpcodeEntry {
  // Three letters in every row, which is what the copy loop in disassemble816 is built around. The
  // pointer refers to a string literal, so it stays valid for the whole run and callers of
  // mnemonic816 must not free it.
  const char* mnemonic;
  // An AddrMode816 value held in a byte. It doubles as the index into OPERAND_BYTES, so
  // renumbering the modes means reordering that array as well.
  uint8_t mode;
  // A coarse grouping by kind of work, separate from the result of flowType816.
  // Register-to-register moves such as TAX share a group with pushes and pulls, while INX, INY,
  // DEX and DEY have their own group and INC and DEC count as arithmetic.
  uint8_t category;
};

// Rows are found by position, so row n must describe opcode n; the hex number at the end of each
// row is only a reading aid. Dropping a row still compiles: the later rows shift down by one and
// the last becomes a null mnemonic, which disassemble816 would then dereference. Immediates come
// in three kinds: ImmediateM follows the accumulator width (LDA, ADC, BIT), ImmediateX follows the
// index width (LDX, LDY, CPX, CPY), and ImmediateByte is one byte whatever the flags say (REP,
// SEP, BRK, COP, WDM).
const OpcodeEntry TABLE[256] = {
    {"BRK", Mode816ImmediateByte, Category816ControlFlow},                // 00
    {"ORA", Mode816DirectIndexedIndirect, Category816Arithmetic},         // 01
    {"COP", Mode816ImmediateByte, Category816ControlFlow},                // 02
    {"ORA", Mode816StackRelative, Category816Arithmetic},                 // 03
    {"TSB", Mode816Direct, Category816Arithmetic},                        // 04
    {"ORA", Mode816Direct, Category816Arithmetic},                        // 05
    {"ASL", Mode816Direct, Category816Arithmetic},                        // 06
    {"ORA", Mode816DirectIndirectLong, Category816Arithmetic},            // 07
    {"PHP", Mode816Implied, Category816StackTransfer},                    // 08
    {"ORA", Mode816ImmediateM, Category816Arithmetic},                    // 09
    {"ASL", Mode816Accumulator, Category816Arithmetic},                   // 0A
    {"PHD", Mode816Implied, Category816StackTransfer},                    // 0B
    {"TSB", Mode816Absolute, Category816Arithmetic},                      // 0C
    {"ORA", Mode816Absolute, Category816Arithmetic},                      // 0D
    {"ASL", Mode816Absolute, Category816Arithmetic},                      // 0E
    {"ORA", Mode816AbsoluteLong, Category816Arithmetic},                  // 0F
    {"BPL", Mode816Relative, Category816ControlFlow},                     // 10
    {"ORA", Mode816DirectIndirectIndexed, Category816Arithmetic},         // 11
    {"ORA", Mode816DirectIndirect, Category816Arithmetic},                // 12
    {"ORA", Mode816StackRelativeIndirectIndexed, Category816Arithmetic},  // 13
    {"TRB", Mode816Direct, Category816Arithmetic},                        // 14
    {"ORA", Mode816DirectX, Category816Arithmetic},                       // 15
    {"ASL", Mode816DirectX, Category816Arithmetic},                       // 16
    {"ORA", Mode816DirectIndirectLongIndexed, Category816Arithmetic},     // 17
    {"CLC", Mode816Implied, Category816Flags},                            // 18
    {"ORA", Mode816AbsoluteY, Category816Arithmetic},                     // 19
    {"INC", Mode816Accumulator, Category816Arithmetic},                   // 1A
    {"TCS", Mode816Implied, Category816StackTransfer},                    // 1B
    {"TRB", Mode816Absolute, Category816Arithmetic},                      // 1C
    {"ORA", Mode816AbsoluteX, Category816Arithmetic},                     // 1D
    {"ASL", Mode816AbsoluteX, Category816Arithmetic},                     // 1E
    {"ORA", Mode816AbsoluteLongX, Category816Arithmetic},                 // 1F
    {"JSR", Mode816Absolute, Category816ControlFlow},                     // 20
    {"AND", Mode816DirectIndexedIndirect, Category816Arithmetic},         // 21
    {"JSL", Mode816AbsoluteLong, Category816ControlFlow},                 // 22
    {"AND", Mode816StackRelative, Category816Arithmetic},                 // 23
    {"BIT", Mode816Direct, Category816Arithmetic},                        // 24
    {"AND", Mode816Direct, Category816Arithmetic},                        // 25
    {"ROL", Mode816Direct, Category816Arithmetic},                        // 26
    {"AND", Mode816DirectIndirectLong, Category816Arithmetic},            // 27
    {"PLP", Mode816Implied, Category816StackTransfer},                    // 28
    {"AND", Mode816ImmediateM, Category816Arithmetic},                    // 29
    {"ROL", Mode816Accumulator, Category816Arithmetic},                   // 2A
    {"PLD", Mode816Implied, Category816StackTransfer},                    // 2B
    {"BIT", Mode816Absolute, Category816Arithmetic},                      // 2C
    {"AND", Mode816Absolute, Category816Arithmetic},                      // 2D
    {"ROL", Mode816Absolute, Category816Arithmetic},                      // 2E
    {"AND", Mode816AbsoluteLong, Category816Arithmetic},                  // 2F
    {"BMI", Mode816Relative, Category816ControlFlow},                     // 30
    {"AND", Mode816DirectIndirectIndexed, Category816Arithmetic},         // 31
    {"AND", Mode816DirectIndirect, Category816Arithmetic},                // 32
    {"AND", Mode816StackRelativeIndirectIndexed, Category816Arithmetic},  // 33
    {"BIT", Mode816DirectX, Category816Arithmetic},                       // 34
    {"AND", Mode816DirectX, Category816Arithmetic},                       // 35
    {"ROL", Mode816DirectX, Category816Arithmetic},                       // 36
    {"AND", Mode816DirectIndirectLongIndexed, Category816Arithmetic},     // 37
    {"SEC", Mode816Implied, Category816Flags},                            // 38
    {"AND", Mode816AbsoluteY, Category816Arithmetic},                     // 39
    {"DEC", Mode816Accumulator, Category816Arithmetic},                   // 3A
    {"TSC", Mode816Implied, Category816StackTransfer},                    // 3B
    {"BIT", Mode816AbsoluteX, Category816Arithmetic},                     // 3C
    {"AND", Mode816AbsoluteX, Category816Arithmetic},                     // 3D
    {"ROL", Mode816AbsoluteX, Category816Arithmetic},                     // 3E
    {"AND", Mode816AbsoluteLongX, Category816Arithmetic},                 // 3F
    {"RTI", Mode816Implied, Category816ControlFlow},                      // 40
    {"EOR", Mode816DirectIndexedIndirect, Category816Arithmetic},         // 41
    {"WDM", Mode816ImmediateByte, Category816ControlFlow},                // 42
    {"EOR", Mode816StackRelative, Category816Arithmetic},                 // 43
    {"MVP", Mode816BlockMove, Category816LoadStore},                      // 44
    {"EOR", Mode816Direct, Category816Arithmetic},                        // 45
    {"LSR", Mode816Direct, Category816Arithmetic},                        // 46
    {"EOR", Mode816DirectIndirectLong, Category816Arithmetic},            // 47
    {"PHA", Mode816Implied, Category816StackTransfer},                    // 48
    {"EOR", Mode816ImmediateM, Category816Arithmetic},                    // 49
    {"LSR", Mode816Accumulator, Category816Arithmetic},                   // 4A
    {"PHK", Mode816Implied, Category816StackTransfer},                    // 4B
    {"JMP", Mode816Absolute, Category816ControlFlow},                     // 4C
    {"EOR", Mode816Absolute, Category816Arithmetic},                      // 4D
    {"LSR", Mode816Absolute, Category816Arithmetic},                      // 4E
    {"EOR", Mode816AbsoluteLong, Category816Arithmetic},                  // 4F
    {"BVC", Mode816Relative, Category816ControlFlow},                     // 50
    {"EOR", Mode816DirectIndirectIndexed, Category816Arithmetic},         // 51
    {"EOR", Mode816DirectIndirect, Category816Arithmetic},                // 52
    {"EOR", Mode816StackRelativeIndirectIndexed, Category816Arithmetic},  // 53
    {"MVN", Mode816BlockMove, Category816LoadStore},                      // 54
    {"EOR", Mode816DirectX, Category816Arithmetic},                       // 55
    {"LSR", Mode816DirectX, Category816Arithmetic},                       // 56
    {"EOR", Mode816DirectIndirectLongIndexed, Category816Arithmetic},     // 57
    {"CLI", Mode816Implied, Category816Flags},                            // 58
    {"EOR", Mode816AbsoluteY, Category816Arithmetic},                     // 59
    {"PHY", Mode816Implied, Category816StackTransfer},                    // 5A
    {"TCD", Mode816Implied, Category816StackTransfer},                    // 5B
    {"JML", Mode816AbsoluteLong, Category816ControlFlow},                 // 5C
    {"EOR", Mode816AbsoluteX, Category816Arithmetic},                     // 5D
    {"LSR", Mode816AbsoluteX, Category816Arithmetic},                     // 5E
    {"EOR", Mode816AbsoluteLongX, Category816Arithmetic},                 // 5F
    {"RTS", Mode816Implied, Category816ControlFlow},                      // 60
    {"ADC", Mode816DirectIndexedIndirect, Category816Arithmetic},         // 61
    {"PER", Mode816RelativeLong, Category816StackTransfer},               // 62
    {"ADC", Mode816StackRelative, Category816Arithmetic},                 // 63
    {"STZ", Mode816Direct, Category816LoadStore},                         // 64
    {"ADC", Mode816Direct, Category816Arithmetic},                        // 65
    {"ROR", Mode816Direct, Category816Arithmetic},                        // 66
    {"ADC", Mode816DirectIndirectLong, Category816Arithmetic},            // 67
    {"PLA", Mode816Implied, Category816StackTransfer},                    // 68
    {"ADC", Mode816ImmediateM, Category816Arithmetic},                    // 69
    {"ROR", Mode816Accumulator, Category816Arithmetic},                   // 6A
    {"RTL", Mode816Implied, Category816ControlFlow},                      // 6B
    {"JMP", Mode816AbsoluteIndirect, Category816ControlFlow},             // 6C
    {"ADC", Mode816Absolute, Category816Arithmetic},                      // 6D
    {"ROR", Mode816Absolute, Category816Arithmetic},                      // 6E
    {"ADC", Mode816AbsoluteLong, Category816Arithmetic},                  // 6F
    {"BVS", Mode816Relative, Category816ControlFlow},                     // 70
    {"ADC", Mode816DirectIndirectIndexed, Category816Arithmetic},         // 71
    {"ADC", Mode816DirectIndirect, Category816Arithmetic},                // 72
    {"ADC", Mode816StackRelativeIndirectIndexed, Category816Arithmetic},  // 73
    {"STZ", Mode816DirectX, Category816LoadStore},                        // 74
    {"ADC", Mode816DirectX, Category816Arithmetic},                       // 75
    {"ROR", Mode816DirectX, Category816Arithmetic},                       // 76
    {"ADC", Mode816DirectIndirectLongIndexed, Category816Arithmetic},     // 77
    {"SEI", Mode816Implied, Category816Flags},                            // 78
    {"ADC", Mode816AbsoluteY, Category816Arithmetic},                     // 79
    {"PLY", Mode816Implied, Category816StackTransfer},                    // 7A
    {"TDC", Mode816Implied, Category816StackTransfer},                    // 7B
    {"JMP", Mode816AbsoluteIndexedIndirect, Category816ControlFlow},      // 7C
    {"ADC", Mode816AbsoluteX, Category816Arithmetic},                     // 7D
    {"ROR", Mode816AbsoluteX, Category816Arithmetic},                     // 7E
    {"ADC", Mode816AbsoluteLongX, Category816Arithmetic},                 // 7F
    {"BRA", Mode816Relative, Category816ControlFlow},                     // 80
    {"STA", Mode816DirectIndexedIndirect, Category816LoadStore},          // 81
    {"BRL", Mode816RelativeLong, Category816ControlFlow},                 // 82
    {"STA", Mode816StackRelative, Category816LoadStore},                  // 83
    {"STY", Mode816Direct, Category816LoadStore},                         // 84
    {"STA", Mode816Direct, Category816LoadStore},                         // 85
    {"STX", Mode816Direct, Category816LoadStore},                         // 86
    {"STA", Mode816DirectIndirectLong, Category816LoadStore},             // 87
    {"DEY", Mode816Implied, Category816IndexIncrement},                   // 88
    {"BIT", Mode816ImmediateM, Category816Arithmetic},                    // 89
    {"TXA", Mode816Implied, Category816StackTransfer},                    // 8A
    {"PHB", Mode816Implied, Category816StackTransfer},                    // 8B
    {"STY", Mode816Absolute, Category816LoadStore},                       // 8C
    {"STA", Mode816Absolute, Category816LoadStore},                       // 8D
    {"STX", Mode816Absolute, Category816LoadStore},                       // 8E
    {"STA", Mode816AbsoluteLong, Category816LoadStore},                   // 8F
    {"BCC", Mode816Relative, Category816ControlFlow},                     // 90
    {"STA", Mode816DirectIndirectIndexed, Category816LoadStore},          // 91
    {"STA", Mode816DirectIndirect, Category816LoadStore},                 // 92
    {"STA", Mode816StackRelativeIndirectIndexed, Category816LoadStore},   // 93
    {"STY", Mode816DirectX, Category816LoadStore},                        // 94
    {"STA", Mode816DirectX, Category816LoadStore},                        // 95
    {"STX", Mode816DirectY, Category816LoadStore},                        // 96
    {"STA", Mode816DirectIndirectLongIndexed, Category816LoadStore},      // 97
    {"TYA", Mode816Implied, Category816StackTransfer},                    // 98
    {"STA", Mode816AbsoluteY, Category816LoadStore},                      // 99
    {"TXS", Mode816Implied, Category816StackTransfer},                    // 9A
    {"TXY", Mode816Implied, Category816StackTransfer},                    // 9B
    {"STZ", Mode816Absolute, Category816LoadStore},                       // 9C
    {"STA", Mode816AbsoluteX, Category816LoadStore},                      // 9D
    {"STZ", Mode816AbsoluteX, Category816LoadStore},                      // 9E
    {"STA", Mode816AbsoluteLongX, Category816LoadStore},                  // 9F
    {"LDY", Mode816ImmediateX, Category816LoadStore},                     // A0
    {"LDA", Mode816DirectIndexedIndirect, Category816LoadStore},          // A1
    {"LDX", Mode816ImmediateX, Category816LoadStore},                     // A2
    {"LDA", Mode816StackRelative, Category816LoadStore},                  // A3
    {"LDY", Mode816Direct, Category816LoadStore},                         // A4
    {"LDA", Mode816Direct, Category816LoadStore},                         // A5
    {"LDX", Mode816Direct, Category816LoadStore},                         // A6
    {"LDA", Mode816DirectIndirectLong, Category816LoadStore},             // A7
    {"TAY", Mode816Implied, Category816StackTransfer},                    // A8
    {"LDA", Mode816ImmediateM, Category816LoadStore},                     // A9
    {"TAX", Mode816Implied, Category816StackTransfer},                    // AA
    {"PLB", Mode816Implied, Category816StackTransfer},                    // AB
    {"LDY", Mode816Absolute, Category816LoadStore},                       // AC
    {"LDA", Mode816Absolute, Category816LoadStore},                       // AD
    {"LDX", Mode816Absolute, Category816LoadStore},                       // AE
    {"LDA", Mode816AbsoluteLong, Category816LoadStore},                   // AF
    {"BCS", Mode816Relative, Category816ControlFlow},                     // B0
    {"LDA", Mode816DirectIndirectIndexed, Category816LoadStore},          // B1
    {"LDA", Mode816DirectIndirect, Category816LoadStore},                 // B2
    {"LDA", Mode816StackRelativeIndirectIndexed, Category816LoadStore},   // B3
    {"LDY", Mode816DirectX, Category816LoadStore},                        // B4
    {"LDA", Mode816DirectX, Category816LoadStore},                        // B5
    {"LDX", Mode816DirectY, Category816LoadStore},                        // B6
    {"LDA", Mode816DirectIndirectLongIndexed, Category816LoadStore},      // B7
    {"CLV", Mode816Implied, Category816Flags},                            // B8
    {"LDA", Mode816AbsoluteY, Category816LoadStore},                      // B9
    {"TSX", Mode816Implied, Category816StackTransfer},                    // BA
    {"TYX", Mode816Implied, Category816StackTransfer},                    // BB
    {"LDY", Mode816AbsoluteX, Category816LoadStore},                      // BC
    {"LDA", Mode816AbsoluteX, Category816LoadStore},                      // BD
    {"LDX", Mode816AbsoluteY, Category816LoadStore},                      // BE
    {"LDA", Mode816AbsoluteLongX, Category816LoadStore},                  // BF
    {"CPY", Mode816ImmediateX, Category816Arithmetic},                    // C0
    {"CMP", Mode816DirectIndexedIndirect, Category816Arithmetic},         // C1
    {"REP", Mode816ImmediateByte, Category816Flags},                      // C2
    {"CMP", Mode816StackRelative, Category816Arithmetic},                 // C3
    {"CPY", Mode816Direct, Category816Arithmetic},                        // C4
    {"CMP", Mode816Direct, Category816Arithmetic},                        // C5
    {"DEC", Mode816Direct, Category816Arithmetic},                        // C6
    {"CMP", Mode816DirectIndirectLong, Category816Arithmetic},            // C7
    {"INY", Mode816Implied, Category816IndexIncrement},                   // C8
    {"CMP", Mode816ImmediateM, Category816Arithmetic},                    // C9
    {"DEX", Mode816Implied, Category816IndexIncrement},                   // CA
    {"WAI", Mode816Implied, Category816ControlFlow},                      // CB
    {"CPY", Mode816Absolute, Category816Arithmetic},                      // CC
    {"CMP", Mode816Absolute, Category816Arithmetic},                      // CD
    {"DEC", Mode816Absolute, Category816Arithmetic},                      // CE
    {"CMP", Mode816AbsoluteLong, Category816Arithmetic},                  // CF
    {"BNE", Mode816Relative, Category816ControlFlow},                     // D0
    {"CMP", Mode816DirectIndirectIndexed, Category816Arithmetic},         // D1
    {"CMP", Mode816DirectIndirect, Category816Arithmetic},                // D2
    {"CMP", Mode816StackRelativeIndirectIndexed, Category816Arithmetic},  // D3
    {"PEI", Mode816DirectIndirect, Category816StackTransfer},             // D4
    {"CMP", Mode816DirectX, Category816Arithmetic},                       // D5
    {"DEC", Mode816DirectX, Category816Arithmetic},                       // D6
    {"CMP", Mode816DirectIndirectLongIndexed, Category816Arithmetic},     // D7
    {"CLD", Mode816Implied, Category816Flags},                            // D8
    {"CMP", Mode816AbsoluteY, Category816Arithmetic},                     // D9
    {"PHX", Mode816Implied, Category816StackTransfer},                    // DA
    {"STP", Mode816Implied, Category816ControlFlow},                      // DB
    {"JML", Mode816AbsoluteIndirectLong, Category816ControlFlow},         // DC
    {"CMP", Mode816AbsoluteX, Category816Arithmetic},                     // DD
    {"DEC", Mode816AbsoluteX, Category816Arithmetic},                     // DE
    {"CMP", Mode816AbsoluteLongX, Category816Arithmetic},                 // DF
    {"CPX", Mode816ImmediateX, Category816Arithmetic},                    // E0
    {"SBC", Mode816DirectIndexedIndirect, Category816Arithmetic},         // E1
    {"SEP", Mode816ImmediateByte, Category816Flags},                      // E2
    {"SBC", Mode816StackRelative, Category816Arithmetic},                 // E3
    {"CPX", Mode816Direct, Category816Arithmetic},                        // E4
    {"SBC", Mode816Direct, Category816Arithmetic},                        // E5
    {"INC", Mode816Direct, Category816Arithmetic},                        // E6
    {"SBC", Mode816DirectIndirectLong, Category816Arithmetic},            // E7
    {"INX", Mode816Implied, Category816IndexIncrement},                   // E8
    {"SBC", Mode816ImmediateM, Category816Arithmetic},                    // E9
    {"NOP", Mode816Implied, Category816StackTransfer},                    // EA
    {"XBA", Mode816Implied, Category816LoadStore},                        // EB
    {"CPX", Mode816Absolute, Category816Arithmetic},                      // EC
    {"SBC", Mode816Absolute, Category816Arithmetic},                      // ED
    {"INC", Mode816Absolute, Category816Arithmetic},                      // EE
    {"SBC", Mode816AbsoluteLong, Category816Arithmetic},                  // EF
    {"BEQ", Mode816Relative, Category816ControlFlow},                     // F0
    {"SBC", Mode816DirectIndirectIndexed, Category816Arithmetic},         // F1
    {"SBC", Mode816DirectIndirect, Category816Arithmetic},                // F2
    {"SBC", Mode816StackRelativeIndirectIndexed, Category816Arithmetic},  // F3
    {"PEA", Mode816Absolute, Category816StackTransfer},                   // F4
    {"SBC", Mode816DirectX, Category816Arithmetic},                       // F5
    {"INC", Mode816DirectX, Category816Arithmetic},                       // F6
    {"SBC", Mode816DirectIndirectLongIndexed, Category816Arithmetic},     // F7
    {"SED", Mode816Implied, Category816Flags},                            // F8
    {"SBC", Mode816AbsoluteY, Category816Arithmetic},                     // F9
    {"PLX", Mode816Implied, Category816StackTransfer},                    // FA
    {"XCE", Mode816Implied, Category816Flags},                            // FB
    {"JSR", Mode816AbsoluteIndexedIndirect, Category816ControlFlow},      // FC
    {"SBC", Mode816AbsoluteX, Category816Arithmetic},                     // FD
    {"INC", Mode816AbsoluteX, Category816Arithmetic},                     // FE
    {"SBC", Mode816AbsoluteLongX, Category816Arithmetic},                 // FF
};

// Operand bytes per mode; the two width-dependent immediates hold their
// 8-bit length here.
constexpr uint8_t OPERAND_BYTES[26] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 3, 3, 2, 2, 2, 1, 1, 1, 2, 2};

}  // namespace

// No range check is needed here or in the other table lookups: a uint8_t index cannot exceed 255
// and the table has 256 rows.
const char* mnemonic816(uint8_t opcode) { return TABLE[opcode].mnemonic; }

// The row keeps the mode as a plain byte, so it is cast back to the enum for callers.
AddrMode816 addressingMode816(uint8_t opcode) { return static_cast<AddrMode816>(TABLE[opcode].mode); }

uint8_t category816(uint8_t opcode) { return TABLE[opcode].category; }

// Returns the number of bytes that follow the opcode. The two flags matter for just two modes and
// are ignored for the rest; true means the register is 8 bits wide, matching a set M or X flag on
// the processor.
int operandBytes816(uint8_t mode, bool accumulator8, bool index8) {
  if (mode == Mode816ImmediateM) {
    // With LDA immediate (A9), an 8-bit accumulator takes one operand byte and a 16-bit one takes
    // two, so the same opcode gives an instruction of 2 or 3 bytes.
    return accumulator8 ? 1 : 2;
  }
  if (mode == Mode816ImmediateX) {
    // Independent of the accumulator width: LDX immediate (A2) can take two bytes while LDA
    // immediate takes one, when only the accumulator is in 8-bit mode.
    return index8 ? 1 : 2;
  }
  // sizeof equals the element count here because the elements are single bytes; a wider element
  // type would make this bound too large. A mode of 26 or more yields 0 instead of reading past
  // the array, so a caller sees an instruction with no operand.
  return mode < sizeof(OPERAND_BYTES) ? OPERAND_BYTES[mode] : 0;
}

// Adds the opcode byte to the operand size, giving 1 to 4 for any opcode. INX gives 1, REP gives
// 2, JSR absolute gives 3 and JSL gives 4. Use this to step through code when the decoded record
// is not needed; disassemble816 computes the same length.
int instructionLength816(uint8_t opcode, bool accumulator8, bool index8) {
  return 1 + operandBytes816(TABLE[opcode].mode, accumulator8, index8);
}

// Tells a code follower what happens after the instruction. The answer comes from the opcode
// itself and not from the category, because the control-flow category lumps together calls, jumps,
// returns and halts, which have to be followed differently.
uint8_t flowType816(uint8_t opcode) {
  switch (opcode) {
    // BRK, COP, WAI and STP: two software interrupts, a wait for an interrupt and a processor
    // halt. They are grouped as points where straight-line decoding ends.
    case 0x00:
    case 0x02:
    case 0xCB:
    case 0xDB:
      return FlowStop;
    // The eight flag-testing branches, whose opcodes are spaced 0x20 apart from 0x10 to 0xF0.
    // Execution may go to the target or fall through, so both paths count. BRA (80) does not
    // belong here because it is always taken.
    case 0x10:
    case 0x30:
    case 0x50:
    case 0x70:
    case 0x90:
    case 0xB0:
    case 0xD0:
    case 0xF0:
      return FlowConditionalBranch;
    case 0x20:
    case 0x22:
    // JSR (addr,X) counts as a call although its destination is read from memory, because it still
    // pushes a return address. A caller wanting to follow it must know that the record's target is
    // not the subroutine's entry.
    case 0xFC:
      return FlowCall;
    // RTI, RTS and RTL take their destination from the stack, so the instruction bytes contain no
    // address to follow.
    case 0x40:
    case 0x60:
    case 0x6B:
      return FlowReturn;
    // JMP absolute, JML long, BRA and BRL. Their destination is fully encoded in the instruction,
    // so the target computed by disassemble816 is where execution continues.
    case 0x4C:
    case 0x5C:
    case 0x80:
    case 0x82:
      return FlowJump;
    // Jumps through a pointer in memory. The real destination depends on memory contents, and for
    // 7C also on X, so it cannot be derived from the instruction bytes.
    case 0x6C:
    case 0x7C:
    case 0xDC:
      return FlowIndirectJump;
    // Covers the remaining opcodes, including two that are easy to misjudge: PER (62) uses a
    // relative mode but only pushes an address, and WDM (42) has the control-flow category yet
    // execution runs on past it.
    default:
      return FlowSequential;
  }
}

// Decodes the instruction at bytes[0]. The address is where that byte lives in the 65816's 24-bit
// space and is used only for the record and for targets, never to read memory. The available count
// says how many bytes may be read from the pointer.
Disasm816Instruction disassemble816(const uint8_t* bytes, std::size_t available, uint32_t address, bool accumulator8,
                                    bool index8) {
  Disasm816Instruction out;
  // Keeps the address to 24 bits so that the bank extracted further down is always a single byte.
  out.address = address & 0xFFFFFF;
  // Modes without a computed target leave it equal to the instruction's own address. That value is
  // not a reliable sign of having no target: a BRA to itself (80 FE) at 001000 also yields 001000.
  out.target = out.address;
  // Seen only by callers that pass no input, since a decoded opcode replaces it with the category
  // from its row.
  out.category = Category816IndexIncrement;
  // Without at least one byte there is no opcode to look up. The record returned then carries just
  // the address, target and category set above; its other fields keep their initial values.
  if (bytes == nullptr || available == 0) {
    return out;
  }
  const uint8_t opcode = bytes[0];
  const OpcodeEntry& entry = TABLE[opcode];
  out.mode = entry.mode;
  out.category = entry.category;
  // Copies at most three characters and stores no terminator, so whatever out holds after them at
  // construction is left as it was.
  for (int i = 0; i < 3 && entry.mnemonic[i] != '\0'; ++i) {
    out.mnemonic[i] = entry.mnemonic[i];
  }
  // This is the full encoded length even when fewer bytes are available, so a caller can detect a
  // cut-off instruction by comparing length with what it supplied. The value never exceeds 4, so
  // the cast loses nothing.
  out.length = static_cast<uint8_t>(1 + operandBytes816(entry.mode, accumulator8, index8));
  out.bytes[0] = opcode;
  for (std::size_t i = 1; i < out.length; ++i) {
    // Bytes beyond the end of the input read as 0 instead of being fetched. JSL with only 22 34
    // available becomes 22 34 00 00, with length 4 and target 000034.
    out.bytes[i] = i < available ? bytes[i] : 0;
  }

  // Relative branches and 16-bit jumps carry no bank of their own, so the instruction's bank is
  // kept to complete their targets.
  const uint32_t bank = out.address & 0xFF0000;
  // Operands are stored low byte first: 34 12 becomes 1234. The value is formed for every mode,
  // but only the cases with at least two operand bytes use it.
  const uint16_t operand = static_cast<uint16_t>(out.bytes[1] | (out.bytes[2] << 8));
  switch (entry.mode) {
    // The third operand byte supplies the bank, so the instruction's own bank plays no part. JSL
    // encoded as 22 56 34 12 gives target 123456.
    case Mode816AbsoluteLong:
    case Mode816AbsoluteLongX:
      out.target = operand | (static_cast<uint32_t>(out.bytes[3]) << 16);
      break;
    // A JSR or JMP with a 16-bit address stays in the current bank: 20 00 80 at 021000 gives
    // 028000.
    case Mode816Absolute:
    case Mode816AbsoluteIndirect:
    // For JMP and JSR (addr,X) this is the base of the pointer table before X is added, not the
    // address that execution reaches.
    case Mode816AbsoluteIndexedIndirect:
    case Mode816AbsoluteIndirectLong:
      out.target = bank | operand;
      break;
    case Mode816Relative:
      // The displacement is signed and counts from the next instruction, hence the cast to int8_t
      // and the added 2. Truncating the sum to 16 bits before joining the bank makes the branch
      // wrap inside its bank, as the processor does. At 01FFF0 with displacement 20 the sum is
      // 020012, which is cut to 0012 and gives 010012, not 020012.
      out.target = bank | static_cast<uint16_t>(out.address + 2 + static_cast<int8_t>(out.bytes[1]));
      break;
    case Mode816RelativeLong:
      // These instructions are 3 bytes long, hence the 3. The operand needs no signed cast because
      // 16-bit wraparound gives the same result: at 002000 with FFFD, 2003 + FFFD = 12000, which
      // truncates to 2000.
      out.target = bank | static_cast<uint16_t>(out.address + 3 + operand);
      break;
    default:
      break;
  }
  return out;
}

// Builds the operand in conventional 65816 assembler syntax from the record alone, choosing the
// form by mode. An empty string means there is nothing to print after the mnemonic.
std::string formatOperand816(const Disasm816Instruction& in) {
  // The longest forms, such as ($12,S),Y and $123456,X, take 9 characters plus the terminator, so
  // this leaves ample room.
  char text[24];
  const unsigned byte1 = in.bytes[1];
  const unsigned word = in.bytes[1] | (in.bytes[2] << 8);
  // Meaningful only for the two long modes, which are the ones with a third operand byte.
  const unsigned longWord = word | (static_cast<unsigned>(in.bytes[3]) << 16);
  switch (in.mode) {
    case Mode816Implied:
      return {};
    case Mode816Accumulator:
      // Shifts, rotates, INC and DEC on the accumulator name it explicitly, which sets them apart
      // from the memory forms: ASL A against ASL $12.
      return "A";
    case Mode816ImmediateByte:
      std::snprintf(text, sizeof text, "#$%02X", byte1);
      break;
    case Mode816ImmediateM:
    case Mode816ImmediateX:
      // The record does not store the width flags, so the length reveals them. LDA immediate of
      // length 3 with bytes 34 12 prints #$1234; at length 2 it prints #$34.
      if (in.length > 2) {
        std::snprintf(text, sizeof text, "#$%04X", word);
      } else {
        std::snprintf(text, sizeof text, "#$%02X", byte1);
      }
      break;
    case Mode816Direct:
      std::snprintf(text, sizeof text, "$%02X", byte1);
      break;
    case Mode816DirectX:
      std::snprintf(text, sizeof text, "$%02X,X", byte1);
      break;
    case Mode816DirectY:
      std::snprintf(text, sizeof text, "$%02X,Y", byte1);
      break;
    case Mode816DirectIndirect:
      std::snprintf(text, sizeof text, "($%02X)", byte1);
      break;
    case Mode816DirectIndexedIndirect:
      // Index placement carries meaning: X inside the parentheses is added before the pointer is
      // fetched, while Y outside them, as in the next case, is added to the pointer afterwards.
      std::snprintf(text, sizeof text, "($%02X,X)", byte1);
      break;
    case Mode816DirectIndirectIndexed:
      std::snprintf(text, sizeof text, "($%02X),Y", byte1);
      break;
    case Mode816DirectIndirectLong:
      // Square brackets mark a 24-bit pointer, parentheses a 16-bit one. Changing one for the
      // other would name a different instruction.
      std::snprintf(text, sizeof text, "[$%02X]", byte1);
      break;
    case Mode816DirectIndirectLongIndexed:
      std::snprintf(text, sizeof text, "[$%02X],Y", byte1);
      break;
    case Mode816Absolute:
      std::snprintf(text, sizeof text, "$%04X", word);
      break;
    case Mode816AbsoluteX:
      std::snprintf(text, sizeof text, "$%04X,X", word);
      break;
    case Mode816AbsoluteY:
      std::snprintf(text, sizeof text, "$%04X,Y", word);
      break;
    case Mode816AbsoluteLong:
      std::snprintf(text, sizeof text, "$%06X", longWord);
      break;
    case Mode816AbsoluteLongX:
      std::snprintf(text, sizeof text, "$%06X,X", longWord);
      break;
    case Mode816AbsoluteIndirect:
      std::snprintf(text, sizeof text, "($%04X)", word);
      break;
    case Mode816AbsoluteIndexedIndirect:
      std::snprintf(text, sizeof text, "($%04X,X)", word);
      break;
    case Mode816AbsoluteIndirectLong:
      std::snprintf(text, sizeof text, "[$%04X]", word);
      break;
    case Mode816StackRelative:
      std::snprintf(text, sizeof text, "$%02X,S", byte1);
      break;
    case Mode816StackRelativeIndirectIndexed:
      std::snprintf(text, sizeof text, "($%02X,S),Y", byte1);
      break;
    case Mode816Relative:
    case Mode816RelativeLong:
      // Prints the computed destination in place of the raw displacement, as an assembler source
      // would state it. The bank is left out because these targets stay in the instruction's bank:
      // target 010012 prints as $0012. This relies on disassemble816 having filled in the target.
      std::snprintf(text, sizeof text, "$%04X", static_cast<unsigned>(in.target & 0xFFFF));
      break;
    case Mode816BlockMove:
      // The machine code stores the destination bank first, but assembler syntax names the source
      // first, so the bytes are swapped: 54 02 01 prints as MVN $01,$02.
      std::snprintf(text, sizeof text, "$%02X,$%02X", static_cast<unsigned>(in.bytes[2]), byte1);
      break;
    default:
      // An unknown mode prints no operand instead of returning text, which has not been written to
      // on this path.
      return {};
  }
  // Converts to a std::string, so the caller owns a copy and does not depend on the local buffer.
  return text;
}

// Produces one listing line: bank/offset, raw bytes, mnemonic, operand. The address part takes 9
// characters, the byte column 12 and the gap 1, so the mnemonic starts at offset 22 whatever the
// instruction length. No newline is added.
std::string formatDisasm816(const Disasm816Instruction& in) {
  char head[16];
  std::snprintf(head, sizeof head, "%02X/%04X: ", static_cast<unsigned>((in.address >> 16) & 0xFF),
                static_cast<unsigned>(in.address & 0xFFFF));
  std::string line = head;
  // Always runs four times, the longest instruction length, and fills unused places with three
  // blanks. Each blank group must stay as wide as a printed byte or the mnemonics fall out of
  // line.
  for (int i = 0; i < 4; ++i) {
    if (i < in.length) {
      // Exactly enough for two digits, a space and the terminator; a longer format would be cut
      // short by snprintf.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned>(in.bytes[i]));
      line += hex;
    } else {
      line += "   ";
    }
  }
  line += ' ';
  line += in.mnemonic;
  const std::string operand = formatOperand816(in);
  // The separating space is added only when an operand follows, so instructions such as RTS end
  // without trailing blanks.
  if (!operand.empty()) {
    line += ' ';
    line += operand;
  }
  return line;
}

}  // namespace k7m
