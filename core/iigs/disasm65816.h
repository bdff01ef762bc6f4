#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/disasm6502.h"

// Decoding and listing of 65C816 instructions over bytes handed in by the
// caller; nothing here reads machine memory. Immediate operands are one or
// two bytes by the accumulator and index widths, so the caller says which
// widths it believes in. Flow classes use the 6502 disassembler's FlowType.
namespace k7m {

enum AddrMode816 : uint8_t {
  Mode816Implied = 0,
  Mode816Accumulator = 1,
  Mode816ImmediateByte = 2,  // BRK, COP, WDM, REP, SEP
  Mode816ImmediateM = 3,     // accumulator width
  Mode816ImmediateX = 4,     // index width
  Mode816Direct = 5,
  Mode816DirectX = 6,
  Mode816DirectY = 7,
  Mode816DirectIndirect = 8,              // (d), and PEI
  Mode816DirectIndexedIndirect = 9,       // (d,X)
  Mode816DirectIndirectIndexed = 10,      // (d),Y
  Mode816DirectIndirectLong = 11,         // [d]
  Mode816DirectIndirectLongIndexed = 12,  // [d],Y
  Mode816Absolute = 13,
  Mode816AbsoluteX = 14,
  Mode816AbsoluteY = 15,
  Mode816AbsoluteLong = 16,
  Mode816AbsoluteLongX = 17,
  Mode816AbsoluteIndirect = 18,              // (a)
  Mode816AbsoluteIndexedIndirect = 19,       // (a,X)
  Mode816AbsoluteIndirectLong = 20,          // [a]
  Mode816StackRelative = 21,                 // d,S
  Mode816StackRelativeIndirectIndexed = 22,  // (d,S),Y
  Mode816Relative = 23,
  Mode816RelativeLong = 24,  // BRL, PER
  Mode816BlockMove = 25,     // MVN, MVP
};

enum Category816 : uint8_t {
  Category816ControlFlow = 0,
  Category816LoadStore = 1,
  Category816Arithmetic = 2,
  Category816StackTransfer = 3,
  Category816Flags = 4,
  Category816IndexIncrement = 5,
};

struct Disasm816Instruction {
  uint32_t address = 0;  // 24-bit
  // 24-bit address the operand designates: the operand itself for the long
  // modes, the instruction's bank with the operand word for the absolute
  // ones, the destination of a branch; the instruction's address otherwise.
  uint32_t target = 0;
  uint8_t length = 1;
  uint8_t bytes[4] = {0, 0, 0, 0};
  uint8_t mode = 0;
  uint8_t category = 0;
  char mnemonic[5] = {0, 0, 0, 0, 0};
};

const char* mnemonic816(uint8_t opcode);
AddrMode816 addressingMode816(uint8_t opcode);
uint8_t category816(uint8_t opcode);
int operandBytes816(uint8_t mode, bool accumulator8, bool index8);
int instructionLength816(uint8_t opcode, bool accumulator8, bool index8);
uint8_t flowType816(uint8_t opcode);

// Never reads beyond bytes[available - 1]; operand bytes past the data read
// as 0 while the length stays that of the mode.
Disasm816Instruction disassemble816(const uint8_t* bytes, std::size_t available, uint32_t address, bool accumulator8,
                                    bool index8);

// "#$1234", "($12),Y", "$02,$01" (source bank, then destination bank).
std::string formatOperand816(const Disasm816Instruction& instruction);
// "00/1000: A9 34 12     LDA #$1234"
std::string formatDisasm816(const Disasm816Instruction& instruction);

}  // namespace k7m
