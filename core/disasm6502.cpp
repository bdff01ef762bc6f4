#include "core/disasm6502.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

namespace k7m {

const char* const MNEMONICS[MNEMONIC_COUNT] = {
    "???",  "ADC",  "AND",  "ASL",  "BBR0", "BBR1", "BBR2", "BBR3", "BBR4", "BBR5", "BBR6", "BBR7", "BBS0",
    "BBS1", "BBS2", "BBS3", "BBS4", "BBS5", "BBS6", "BBS7", "BCC",  "BCS",  "BEQ",  "BIT",  "BMI",  "BNE",
    "BPL",  "BRA",  "BRK",  "BVC",  "BVS",  "CLC",  "CLD",  "CLI",  "CLV",  "CMP",  "CPX",  "CPY",  "DEC",
    "DEX",  "DEY",  "EOR",  "INC",  "INX",  "INY",  "JMP",  "JSR",  "LDA",  "LDX",  "LDY",  "LSR",  "NOP",
    "ORA",  "PHA",  "PHP",  "PHX",  "PHY",  "PLA",  "PLP",  "PLX",  "PLY",  "RMB0", "RMB1", "RMB2", "RMB3",
    "RMB4", "RMB5", "RMB6", "RMB7", "ROL",  "ROR",  "RTI",  "RTS",  "SBC",  "SEC",  "SED",  "SEI",  "SMB0",
    "SMB1", "SMB2", "SMB3", "SMB4", "SMB5", "SMB6", "SMB7", "STA",  "STP",  "STX",  "STY",  "STZ",  "TAX",
    "TAY",  "TRB",  "TSB",  "TSX",  "TXA",  "TXS",  "TYA",  "WAI",
};

const uint8_t opcodes[256][3] = {
    // $00-$0F
    {28, ModeImplied, 3},          // 00 BRK
    {52, ModeIndexedIndirect, 2},  // 01 ORA
    {0, ModeImplied, 5},           // 02 undefined
    {0, ModeImplied, 5},           // 03 undefined
    {93, ModeZeroPage, 2},         // 04 TSB
    {52, ModeZeroPage, 2},         // 05 ORA
    {3, ModeZeroPage, 2},          // 06 ASL
    {61, ModeZeroPage, 2},         // 07 RMB0
    {54, ModeImplied, 3},          // 08 PHP
    {52, ModeImmediate, 2},        // 09 ORA
    {3, ModeAccumulator, 2},       // 0A ASL
    {0, ModeImplied, 5},           // 0B undefined
    {93, ModeAbsolute, 2},         // 0C TSB
    {52, ModeAbsolute, 2},         // 0D ORA
    {3, ModeAbsolute, 2},          // 0E ASL
    {4, ModeZeroPageRelative, 0},  // 0F BBR0
    // $10-$1F
    {26, ModeRelative, 0},          // 10 BPL
    {52, ModeIndirectIndexed, 2},   // 11 ORA
    {52, ModeIndirectZeroPage, 2},  // 12 ORA
    {0, ModeImplied, 5},            // 13 undefined
    {92, ModeZeroPage, 2},          // 14 TRB
    {52, ModeZeroPageX, 2},         // 15 ORA
    {3, ModeZeroPageX, 2},          // 16 ASL
    {62, ModeZeroPage, 2},          // 17 RMB1
    {31, ModeImplied, 4},           // 18 CLC
    {52, ModeAbsoluteY, 2},         // 19 ORA
    {42, ModeAccumulator, 2},       // 1A INC
    {0, ModeImplied, 5},            // 1B undefined
    {92, ModeAbsolute, 2},          // 1C TRB
    {52, ModeAbsoluteX, 2},         // 1D ORA
    {3, ModeAbsoluteX, 2},          // 1E ASL
    {5, ModeZeroPageRelative, 0},   // 1F BBR1
    // $20-$2F
    {46, ModeAbsolute, 0},         // 20 JSR
    {2, ModeIndexedIndirect, 2},   // 21 AND
    {0, ModeImplied, 5},           // 22 undefined
    {0, ModeImplied, 5},           // 23 undefined
    {23, ModeZeroPage, 2},         // 24 BIT
    {2, ModeZeroPage, 2},          // 25 AND
    {69, ModeZeroPage, 2},         // 26 ROL
    {63, ModeZeroPage, 2},         // 27 RMB2
    {58, ModeImplied, 3},          // 28 PLP
    {2, ModeImmediate, 2},         // 29 AND
    {69, ModeAccumulator, 2},      // 2A ROL
    {0, ModeImplied, 5},           // 2B undefined
    {23, ModeAbsolute, 2},         // 2C BIT
    {2, ModeAbsolute, 2},          // 2D AND
    {69, ModeAbsolute, 2},         // 2E ROL
    {6, ModeZeroPageRelative, 0},  // 2F BBR2
    // $30-$3F
    {24, ModeRelative, 0},         // 30 BMI
    {2, ModeIndirectIndexed, 2},   // 31 AND
    {2, ModeIndirectZeroPage, 2},  // 32 AND
    {0, ModeImplied, 5},           // 33 undefined
    {23, ModeZeroPageX, 2},        // 34 BIT
    {2, ModeZeroPageX, 2},         // 35 AND
    {69, ModeZeroPageX, 2},        // 36 ROL
    {64, ModeZeroPage, 2},         // 37 RMB3
    {74, ModeImplied, 4},          // 38 SEC
    {2, ModeAbsoluteY, 2},         // 39 AND
    {38, ModeAccumulator, 2},      // 3A DEC
    {0, ModeImplied, 5},           // 3B undefined
    {23, ModeAbsoluteX, 2},        // 3C BIT
    {2, ModeAbsoluteX, 2},         // 3D AND
    {69, ModeAbsoluteX, 2},        // 3E ROL
    {7, ModeZeroPageRelative, 0},  // 3F BBR3
    // $40-$4F
    {71, ModeImplied, 0},          // 40 RTI
    {41, ModeIndexedIndirect, 2},  // 41 EOR
    {0, ModeImplied, 5},           // 42 undefined
    {0, ModeImplied, 5},           // 43 undefined
    {0, ModeImplied, 5},           // 44 undefined
    {41, ModeZeroPage, 2},         // 45 EOR
    {50, ModeZeroPage, 2},         // 46 LSR
    {65, ModeZeroPage, 2},         // 47 RMB4
    {53, ModeImplied, 3},          // 48 PHA
    {41, ModeImmediate, 2},        // 49 EOR
    {50, ModeAccumulator, 2},      // 4A LSR
    {0, ModeImplied, 5},           // 4B undefined
    {45, ModeAbsolute, 0},         // 4C JMP
    {41, ModeAbsolute, 2},         // 4D EOR
    {50, ModeAbsolute, 2},         // 4E LSR
    {8, ModeZeroPageRelative, 0},  // 4F BBR4
    // $50-$5F
    {29, ModeRelative, 0},          // 50 BVC
    {41, ModeIndirectIndexed, 2},   // 51 EOR
    {41, ModeIndirectZeroPage, 2},  // 52 EOR
    {0, ModeImplied, 5},            // 53 undefined
    {0, ModeImplied, 5},            // 54 undefined
    {41, ModeZeroPageX, 2},         // 55 EOR
    {50, ModeZeroPageX, 2},         // 56 LSR
    {66, ModeZeroPage, 2},          // 57 RMB5
    {33, ModeImplied, 4},           // 58 CLI
    {41, ModeAbsoluteY, 2},         // 59 EOR
    {56, ModeImplied, 3},           // 5A PHY
    {0, ModeImplied, 5},            // 5B undefined
    {0, ModeImplied, 5},            // 5C undefined
    {41, ModeAbsoluteX, 2},         // 5D EOR
    {50, ModeAbsoluteX, 2},         // 5E LSR
    {9, ModeZeroPageRelative, 0},   // 5F BBR5
    // $60-$6F
    {72, ModeImplied, 0},           // 60 RTS
    {1, ModeIndexedIndirect, 2},    // 61 ADC
    {0, ModeImplied, 5},            // 62 undefined
    {0, ModeImplied, 5},            // 63 undefined
    {89, ModeZeroPage, 1},          // 64 STZ
    {1, ModeZeroPage, 2},           // 65 ADC
    {70, ModeZeroPage, 2},          // 66 ROR
    {67, ModeZeroPage, 2},          // 67 RMB6
    {57, ModeImplied, 3},           // 68 PLA
    {1, ModeImmediate, 2},          // 69 ADC
    {70, ModeAccumulator, 2},       // 6A ROR
    {0, ModeImplied, 5},            // 6B undefined
    {45, ModeIndirect, 0},          // 6C JMP
    {1, ModeAbsolute, 2},           // 6D ADC
    {70, ModeAbsolute, 2},          // 6E ROR
    {10, ModeZeroPageRelative, 0},  // 6F BBR6
    // $70-$7F
    {30, ModeRelative, 0},                 // 70 BVS
    {1, ModeIndirectIndexed, 2},           // 71 ADC
    {1, ModeIndirectZeroPage, 2},          // 72 ADC
    {0, ModeImplied, 5},                   // 73 undefined
    {89, ModeZeroPageX, 1},                // 74 STZ
    {1, ModeZeroPageX, 2},                 // 75 ADC
    {70, ModeZeroPageX, 2},                // 76 ROR
    {68, ModeZeroPage, 2},                 // 77 RMB7
    {76, ModeImplied, 4},                  // 78 SEI
    {1, ModeAbsoluteY, 2},                 // 79 ADC
    {60, ModeImplied, 3},                  // 7A PLY
    {0, ModeImplied, 5},                   // 7B undefined
    {45, ModeAbsoluteIndexedIndirect, 0},  // 7C JMP
    {1, ModeAbsoluteX, 2},                 // 7D ADC
    {70, ModeAbsoluteX, 2},                // 7E ROR
    {11, ModeZeroPageRelative, 0},         // 7F BBR7
    // $80-$8F
    {27, ModeRelative, 0},          // 80 BRA
    {85, ModeIndexedIndirect, 1},   // 81 STA
    {0, ModeImplied, 5},            // 82 undefined
    {0, ModeImplied, 5},            // 83 undefined
    {88, ModeZeroPage, 1},          // 84 STY
    {85, ModeZeroPage, 1},          // 85 STA
    {87, ModeZeroPage, 1},          // 86 STX
    {77, ModeZeroPage, 2},          // 87 SMB0
    {40, ModeImplied, 3},           // 88 DEY
    {23, ModeImmediate, 2},         // 89 BIT
    {95, ModeImplied, 3},           // 8A TXA
    {0, ModeImplied, 5},            // 8B undefined
    {88, ModeAbsolute, 1},          // 8C STY
    {85, ModeAbsolute, 1},          // 8D STA
    {87, ModeAbsolute, 1},          // 8E STX
    {12, ModeZeroPageRelative, 0},  // 8F BBS0
    // $90-$9F
    {20, ModeRelative, 0},          // 90 BCC
    {85, ModeIndirectIndexed, 1},   // 91 STA
    {85, ModeIndirectZeroPage, 1},  // 92 STA
    {0, ModeImplied, 5},            // 93 undefined
    {88, ModeZeroPageX, 1},         // 94 STY
    {85, ModeZeroPageX, 1},         // 95 STA
    {87, ModeZeroPageY, 1},         // 96 STX
    {78, ModeZeroPage, 2},          // 97 SMB1
    {97, ModeImplied, 3},           // 98 TYA
    {85, ModeAbsoluteY, 1},         // 99 STA
    {96, ModeImplied, 3},           // 9A TXS
    {0, ModeImplied, 5},            // 9B undefined
    {89, ModeAbsolute, 1},          // 9C STZ
    {85, ModeAbsoluteX, 1},         // 9D STA
    {89, ModeAbsoluteX, 1},         // 9E STZ
    {13, ModeZeroPageRelative, 0},  // 9F BBS1
    // $A0-$AF
    {49, ModeImmediate, 1},         // A0 LDY
    {47, ModeIndexedIndirect, 1},   // A1 LDA
    {48, ModeImmediate, 1},         // A2 LDX
    {0, ModeImplied, 5},            // A3 undefined
    {49, ModeZeroPage, 1},          // A4 LDY
    {47, ModeZeroPage, 1},          // A5 LDA
    {48, ModeZeroPage, 1},          // A6 LDX
    {79, ModeZeroPage, 2},          // A7 SMB2
    {91, ModeImplied, 3},           // A8 TAY
    {47, ModeImmediate, 1},         // A9 LDA
    {90, ModeImplied, 3},           // AA TAX
    {0, ModeImplied, 5},            // AB undefined
    {49, ModeAbsolute, 1},          // AC LDY
    {47, ModeAbsolute, 1},          // AD LDA
    {48, ModeAbsolute, 1},          // AE LDX
    {14, ModeZeroPageRelative, 0},  // AF BBS2
    // $B0-$BF
    {21, ModeRelative, 0},          // B0 BCS
    {47, ModeIndirectIndexed, 1},   // B1 LDA
    {47, ModeIndirectZeroPage, 1},  // B2 LDA
    {0, ModeImplied, 5},            // B3 undefined
    {49, ModeZeroPageX, 1},         // B4 LDY
    {47, ModeZeroPageX, 1},         // B5 LDA
    {48, ModeZeroPageY, 1},         // B6 LDX
    {80, ModeZeroPage, 2},          // B7 SMB3
    {34, ModeImplied, 4},           // B8 CLV
    {47, ModeAbsoluteY, 1},         // B9 LDA
    {94, ModeImplied, 3},           // BA TSX
    {0, ModeImplied, 5},            // BB undefined
    {49, ModeAbsoluteX, 1},         // BC LDY
    {47, ModeAbsoluteX, 1},         // BD LDA
    {48, ModeAbsoluteY, 1},         // BE LDX
    {15, ModeZeroPageRelative, 0},  // BF BBS3
    // $C0-$CF
    {37, ModeImmediate, 2},         // C0 CPY
    {35, ModeIndexedIndirect, 2},   // C1 CMP
    {0, ModeImplied, 5},            // C2 undefined
    {0, ModeImplied, 5},            // C3 undefined
    {37, ModeZeroPage, 2},          // C4 CPY
    {35, ModeZeroPage, 2},          // C5 CMP
    {38, ModeZeroPage, 2},          // C6 DEC
    {81, ModeZeroPage, 2},          // C7 SMB4
    {44, ModeImplied, 3},           // C8 INY
    {35, ModeImmediate, 2},         // C9 CMP
    {39, ModeImplied, 3},           // CA DEX
    {98, ModeImplied, 3},           // CB WAI
    {37, ModeAbsolute, 2},          // CC CPY
    {35, ModeAbsolute, 2},          // CD CMP
    {38, ModeAbsolute, 2},          // CE DEC
    {16, ModeZeroPageRelative, 0},  // CF BBS4
    // $D0-$DF
    {25, ModeRelative, 0},          // D0 BNE
    {35, ModeIndirectIndexed, 2},   // D1 CMP
    {35, ModeIndirectZeroPage, 2},  // D2 CMP
    {0, ModeImplied, 5},            // D3 undefined
    {0, ModeImplied, 5},            // D4 undefined
    {35, ModeZeroPageX, 2},         // D5 CMP
    {38, ModeZeroPageX, 2},         // D6 DEC
    {82, ModeZeroPage, 2},          // D7 SMB5
    {32, ModeImplied, 4},           // D8 CLD
    {35, ModeAbsoluteY, 2},         // D9 CMP
    {55, ModeImplied, 3},           // DA PHX
    {86, ModeImplied, 3},           // DB STP
    {0, ModeImplied, 5},            // DC undefined
    {35, ModeAbsoluteX, 2},         // DD CMP
    {38, ModeAbsoluteX, 2},         // DE DEC
    {17, ModeZeroPageRelative, 0},  // DF BBS5
    // $E0-$EF
    {36, ModeImmediate, 2},         // E0 CPX
    {73, ModeIndexedIndirect, 2},   // E1 SBC
    {0, ModeImplied, 5},            // E2 undefined
    {0, ModeImplied, 5},            // E3 undefined
    {36, ModeZeroPage, 2},          // E4 CPX
    {73, ModeZeroPage, 2},          // E5 SBC
    {42, ModeZeroPage, 2},          // E6 INC
    {83, ModeZeroPage, 2},          // E7 SMB6
    {43, ModeImplied, 3},           // E8 INX
    {73, ModeImmediate, 2},         // E9 SBC
    {51, ModeImplied, 4},           // EA NOP
    {0, ModeImplied, 5},            // EB undefined
    {36, ModeAbsolute, 2},          // EC CPX
    {73, ModeAbsolute, 2},          // ED SBC
    {42, ModeAbsolute, 2},          // EE INC
    {18, ModeZeroPageRelative, 0},  // EF BBS6
    // $F0-$FF
    {22, ModeRelative, 0},          // F0 BEQ
    {73, ModeIndirectIndexed, 2},   // F1 SBC
    {73, ModeIndirectZeroPage, 2},  // F2 SBC
    {0, ModeImplied, 5},            // F3 undefined
    {0, ModeImplied, 5},            // F4 undefined
    {73, ModeZeroPageX, 2},         // F5 SBC
    {42, ModeZeroPageX, 2},         // F6 INC
    {84, ModeZeroPage, 2},          // F7 SMB7
    {75, ModeImplied, 4},           // F8 SED
    {73, ModeAbsoluteY, 2},         // F9 SBC
    {59, ModeImplied, 3},           // FA PLX
    {0, ModeImplied, 5},            // FB undefined
    {0, ModeImplied, 5},            // FC undefined
    {73, ModeAbsoluteX, 2},         // FD SBC
    {42, ModeAbsoluteX, 2},         // FE INC
    {19, ModeZeroPageRelative, 0},  // FF BBS7
};

namespace {

constexpr uint8_t MODE_LENGTH[16] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2, 2, 3, 3};

uint8_t lengthOfMode(uint8_t mode) { return mode < 16 ? MODE_LENGTH[mode] : 1; }

void appendHex(std::string& out, unsigned value, int digits) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(HEX[(value >> shift) & 0xF]);
  }
}

}  // namespace

uint8_t getInstructionLength(uint8_t opcode) { return lengthOfMode(opcodes[opcode][1]); }

const char* getMnemonic(uint8_t opcode) { return MNEMONICS[opcodes[opcode][0]]; }

const char* getMnemonicByIndex(int index) {
  if (index < 0 || index >= static_cast<int>(MNEMONIC_COUNT)) {
    return MNEMONICS[0];
  }
  return MNEMONICS[index];
}

uint8_t getAddressingMode(uint8_t opcode) { return opcodes[opcode][1]; }

uint8_t getInstructionCategory(uint8_t opcode) { return opcodes[opcode][2]; }

const uint8_t (&getOpcodeTable())[256][3] { return opcodes; }

std::size_t getMnemonicCount() { return MNEMONIC_COUNT; }

DisasmInstruction disassembleInstruction(const uint8_t* bytes, std::size_t count, uint16_t address) {
  DisasmInstruction result;
  result.address = address;
  if (bytes == nullptr || count == 0) {
    result.mnemonic[0] = '?';
    result.mnemonic[1] = '?';
    result.mnemonic[2] = '?';
    return result;
  }
  const uint8_t opcode = bytes[0];
  result.opcode = opcode;
  result.mode = opcodes[opcode][1];
  result.category = opcodes[opcode][2];
  result.length = lengthOfMode(result.mode);
  if (result.length >= 2 && count >= 2) {
    result.bytes[0] = bytes[1];
  }
  if (result.length >= 3 && count >= 3) {
    result.bytes[1] = bytes[2];
  }
  const uint16_t word = static_cast<uint16_t>(result.bytes[0] | (result.bytes[1] << 8));
  switch (result.mode) {
    case ModeAbsolute:
    case ModeAbsoluteX:
    case ModeAbsoluteY:
    case ModeIndirect:
    case ModeAbsoluteIndexedIndirect:
      result.value = word;
      break;
    case ModeRelative:
      result.value = static_cast<uint16_t>(address + 2 + static_cast<int8_t>(result.bytes[0]));
      break;
    case ModeZeroPageRelative:
      result.value = static_cast<uint16_t>(address + 3 + static_cast<int8_t>(result.bytes[1]));
      break;
    default:
      break;
  }
  const char* text = MNEMONICS[opcodes[opcode][0]];
  for (int i = 0; i < 4 && text[i] != '\0'; ++i) {
    result.mnemonic[i] = text[i];
  }
  return result;
}

std::string formatOperand(const DisasmInstruction& instruction) {
  std::string out;
  const uint8_t hh = instruction.bytes[0];
  const uint16_t word = static_cast<uint16_t>(instruction.bytes[0] | (instruction.bytes[1] << 8));
  switch (instruction.mode) {
    case ModeAccumulator:
      out += "A";
      break;
    case ModeImmediate:
      out += "#$";
      appendHex(out, hh, 2);
      break;
    case ModeZeroPage:
      out += "$";
      appendHex(out, hh, 2);
      break;
    case ModeZeroPageX:
    case ModeZeroPageY:
      out += "$";
      appendHex(out, hh, 2);
      out += instruction.mode == ModeZeroPageX ? ",X" : ",Y";
      break;
    case ModeAbsolute:
      out += "$";
      appendHex(out, word, 4);
      break;
    case ModeAbsoluteX:
    case ModeAbsoluteY:
      out += "$";
      appendHex(out, word, 4);
      out += instruction.mode == ModeAbsoluteX ? ",X" : ",Y";
      break;
    case ModeIndirect:
      out += "($";
      appendHex(out, word, 4);
      out += ")";
      break;
    case ModeIndexedIndirect:
      out += "($";
      appendHex(out, hh, 2);
      out += ",X)";
      break;
    case ModeIndirectIndexed:
      out += "($";
      appendHex(out, hh, 2);
      out += "),Y";
      break;
    case ModeRelative:
      out += "$";
      appendHex(out, instruction.value, 4);
      break;
    case ModeIndirectZeroPage:
      out += "($";
      appendHex(out, hh, 2);
      out += ")";
      break;
    case ModeAbsoluteIndexedIndirect:
      out += "($";
      appendHex(out, word, 4);
      out += ",X)";
      break;
    case ModeZeroPageRelative:
      out += "$";
      appendHex(out, hh, 2);
      out += ",$";
      appendHex(out, instruction.value, 4);
      break;
    default:
      break;
  }
  return out;
}

std::vector<DisasmInstruction> disassembleBlock(const uint8_t* bytes, std::size_t count, uint16_t address) {
  std::vector<DisasmInstruction> result;
  if (bytes == nullptr || count == 0) {
    return result;
  }
  result.reserve(count / 2);
  std::size_t offset = 0;
  while (offset < count) {
    DisasmInstruction instruction =
        disassembleInstruction(bytes + offset, count - offset, static_cast<uint16_t>(address + offset));
    result.push_back(instruction);
    offset += instruction.length;
  }
  return result;
}

uint8_t getFlowType(uint8_t opcode) {
  // Mnemonic indexes of the control-flow instructions (ascending order of
  // the mnemonic list).
  constexpr uint8_t BBR0 = 4, BBS7 = 19, BCC = 20, BCS = 21, BEQ = 22, BMI = 24, BNE = 25, BPL = 26, BRA = 27, BRK = 28,
                    BVC = 29, BVS = 30, JMP = 45, JSR = 46, RTI = 71, RTS = 72, STP = 86, WAI = 98;
  const uint8_t index = opcodes[opcode][0];
  if (index >= BBR0 && index <= BBS7) {
    return FlowConditionalBranch;
  }
  switch (index) {
    case BCC:
    case BCS:
    case BEQ:
    case BMI:
    case BNE:
    case BPL:
    case BVC:
    case BVS:
      return FlowConditionalBranch;
    case BRA:
      return FlowJump;
    case JMP: {
      const uint8_t mode = opcodes[opcode][1];
      return (mode == ModeIndirect || mode == ModeAbsoluteIndexedIndirect) ? FlowIndirectJump : FlowJump;
    }
    case JSR:
      return FlowCall;
    case RTI:
    case RTS:
      return FlowReturn;
    case BRK:
    case STP:
    case WAI:
      return FlowStop;
    default:
      return FlowSequential;
  }
}

std::vector<DisasmInstruction> disassembleWithFlowAnalysis(const uint8_t* bytes, std::size_t count, uint16_t address,
                                                           const std::vector<uint16_t>& entryPoints) {
  std::vector<DisasmInstruction> result;
  if (bytes == nullptr || count == 0 || entryPoints.empty()) {
    return result;
  }
  // The end is kept wide so a buffer reaching the top of memory still
  // covers $FFFF.
  const uint64_t base = address;
  const uint64_t end = base + count;
  auto inside = [&](uint16_t a) { return a >= base && a < end; };

  std::deque<uint16_t> queue;
  for (uint16_t entry : entryPoints) {
    if (inside(entry)) {
      queue.push_back(entry);
    }
  }
  std::unordered_set<uint16_t> visited;
  result.reserve(count / 2);
  auto enqueue = [&](uint16_t a) {
    if (inside(a) && visited.count(a) == 0) {
      queue.push_back(a);
    }
  };
  while (!queue.empty()) {
    const uint16_t at = queue.front();
    queue.pop_front();
    if (!inside(at) || !visited.insert(at).second) {
      continue;
    }
    const std::size_t offset = at - address;
    const DisasmInstruction instruction = disassembleInstruction(bytes + offset, count - offset, at);
    result.push_back(instruction);
    const uint16_t next = static_cast<uint16_t>(at + instruction.length);
    const uint16_t target = instruction.value;
    switch (getFlowType(instruction.opcode)) {
      case FlowSequential:
        enqueue(next);
        break;
      case FlowConditionalBranch:
      case FlowCall:
        enqueue(next);
        enqueue(target);
        break;
      case FlowJump:
        enqueue(target);
        break;
      default:
        break;
    }
  }
  std::sort(result.begin(), result.end(),
            [](const DisasmInstruction& a, const DisasmInstruction& b) { return a.address < b.address; });
  return result;
}

std::vector<DisasmInstruction> disassembleWithFlowAnalysis(const uint8_t* bytes, std::size_t count, uint16_t address) {
  return disassembleWithFlowAnalysis(bytes, count, address, std::vector<uint16_t>{address});
}

}  // namespace k7m
