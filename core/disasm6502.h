#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Opcode tables of the 65C02 (WDC set with the Rockwell bit instructions) and a
// disassembler over bytes handed in by the caller. Nothing here reads machine
// memory: a debugger decides where the bytes come from and how to read them
// without side effects.
namespace k7m {

enum AddressingMode : uint8_t {
  ModeImplied = 0,
  ModeAccumulator = 1,
  ModeImmediate = 2,
  ModeZeroPage = 3,
  ModeZeroPageX = 4,
  ModeZeroPageY = 5,
  ModeAbsolute = 6,
  ModeAbsoluteX = 7,
  ModeAbsoluteY = 8,
  ModeIndirect = 9,
  ModeIndexedIndirect = 10,  // (zp,X)
  ModeIndirectIndexed = 11,  // (zp),Y
  ModeRelative = 12,
  ModeIndirectZeroPage = 13,         // (zp)
  ModeAbsoluteIndexedIndirect = 14,  // (abs,X)
  ModeZeroPageRelative = 15,         // BBR/BBS zp,target
};

enum InstructionCategory : uint8_t {
  CategoryControlFlow = 0,
  CategoryLoadStore = 1,
  CategoryArithmetic = 2,
  CategoryStackTransfer = 3,
  CategoryFlags = 4,
  CategoryUndefined = 5,
};

// Shared with the 65816 disassembler, which classifies its opcodes with the
// same numbers.
enum FlowType : uint8_t {
  FlowSequential = 0,
  FlowConditionalBranch = 1,
  FlowJump = 2,
  FlowCall = 3,
  FlowReturn = 4,
  FlowIndirectJump = 5,
  FlowStop = 6,
};

constexpr std::size_t MNEMONIC_COUNT = 99;

// Index 0 is "???"; the rest are in ascending character order.
extern const char* const MNEMONICS[MNEMONIC_COUNT];

// Per opcode: mnemonic index, addressing mode, category.
extern const uint8_t opcodes[256][3];

struct DisasmInstruction {
  uint16_t address = 0;
  // Operand word for the absolute-family modes, the branch target for the
  // relative modes, 0 otherwise.
  uint16_t value = 0;
  uint8_t length = 0;  // 0 only when nothing could be decoded
  uint8_t opcode = 0;
  uint8_t bytes[2] = {0, 0};
  uint8_t mode = 0;
  uint8_t category = 0;
  char mnemonic[5] = {0, 0, 0, 0, 0};
};

uint8_t getInstructionLength(uint8_t opcode);
const char* getMnemonic(uint8_t opcode);
const char* getMnemonicByIndex(int index);
uint8_t getAddressingMode(uint8_t opcode);
uint8_t getInstructionCategory(uint8_t opcode);
const uint8_t (&getOpcodeTable())[256][3];
std::size_t getMnemonicCount();

// Decodes the instruction at bytes[0]; never reads beyond bytes[count - 1].
// Operand bytes missing from the data read as 0 but the length stays that of
// the addressing mode.
DisasmInstruction disassembleInstruction(const uint8_t* bytes, std::size_t count, uint16_t address);

// Operand text without a leading space ("#$12", "($34),Y", "$12,$0408").
std::string formatOperand(const DisasmInstruction& instruction);

// Linear sweep over the whole buffer.
std::vector<DisasmInstruction> disassembleBlock(const uint8_t* bytes, std::size_t count, uint16_t address);

uint8_t getFlowType(uint8_t opcode);

// Decodes only what execution can reach from the entry points, following
// branches, jumps and calls inside [address, address + count). Sorted by
// address; overlapping decodes both appear.
std::vector<DisasmInstruction> disassembleWithFlowAnalysis(const uint8_t* bytes, std::size_t count, uint16_t address,
                                                           const std::vector<uint16_t>& entryPoints);
std::vector<DisasmInstruction> disassembleWithFlowAnalysis(const uint8_t* bytes, std::size_t count, uint16_t address);

}  // namespace k7m
