// Listing lines, lengths, targets and flow classes of the 65C816 decoder.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/iigs/disasm65816.h"

namespace {

using namespace k7m;

// One row of the listing table: the input bytes, the address, the two register widths (true means
// 8-bit), and the mode, text and target the decoder must give back.
struct LineCase {
  std::vector<uint8_t> bytes;
  uint32_t address;
  bool accumulator8;
  bool index8;
  uint8_t mode;
  const char* line;
  uint32_t target;
  // Set only where a row hands over more bytes than the instruction uses, as with A9 34 12 and an
  // 8-bit accumulator, which must stop after 2.
  std::size_t length = 0;  // 0: all the bytes given
};

// Decodes each row and compares text, mode, length, address and target. Where the rows show no
// fixed memory target, as for immediate, direct page, stack and $1234,X operands, the target
// expected is the instruction's own address. A 16-bit absolute operand takes the instruction's
// bank, so AD 34 12 at $7E1000 gives $7E1234, while a long operand brings its own bank.
TEST(Disasm65816, ListsEveryAddressingModeInBothWidths) {
  // Branch targets count from the next instruction and stay in the bank: D0 FE at $1234 is $1236 -
  // 2 = $1234, and F0 02 at $00FFFF wraps to $000003, not $010003. The long forms do the same over
  // three bytes, so 62 10 00 at $8000 gives $8013. Block moves print the second operand byte
  // first, so 54 01 02 reads MVN $02,$01.
  const std::vector<LineCase> cases = {
      {{0xEA}, 0x001000, true, true, Mode816Implied, "00/1000: EA           NOP", 0x001000},
      {{0x0A}, 0x001000, true, true, Mode816Accumulator, "00/1000: 0A           ASL A", 0x001000},
      {{0x1A}, 0x001000, true, true, Mode816Accumulator, "00/1000: 1A           INC A", 0x001000},
      {{0xC2, 0x30}, 0x001000, false, false, Mode816ImmediateByte, "00/1000: C2 30        REP #$30", 0x001000},
      {{0x00, 0x00}, 0x001000, true, true, Mode816ImmediateByte, "00/1000: 00 00        BRK #$00", 0x001000},
      {{0x02, 0xFF}, 0x001000, true, true, Mode816ImmediateByte, "00/1000: 02 FF        COP #$FF", 0x001000},
      {{0x42, 0x01}, 0x001000, true, true, Mode816ImmediateByte, "00/1000: 42 01        WDM #$01", 0x001000},
      {{0xA9, 0x34, 0x12}, 0x001000, false, true, Mode816ImmediateM, "00/1000: A9 34 12     LDA #$1234", 0x001000},
      {{0xA9, 0x34, 0x12}, 0x001000, true, false, Mode816ImmediateM, "00/1000: A9 34        LDA #$34", 0x001000, 2},
      {{0x89, 0x00, 0x80}, 0x001000, false, true, Mode816ImmediateM, "00/1000: 89 00 80     BIT #$8000", 0x001000},
      {{0xA2, 0x34, 0x12}, 0x001000, true, false, Mode816ImmediateX, "00/1000: A2 34 12     LDX #$1234", 0x001000},
      {{0xA2, 0x34, 0x12}, 0x001000, false, true, Mode816ImmediateX, "00/1000: A2 34        LDX #$34", 0x001000, 2},
      {{0xC0, 0x0A}, 0x001000, true, true, Mode816ImmediateX, "00/1000: C0 0A        CPY #$0A", 0x001000},
      {{0x85, 0x12}, 0x001000, true, true, Mode816Direct, "00/1000: 85 12        STA $12", 0x001000},
      {{0xB5, 0x12}, 0x001000, true, true, Mode816DirectX, "00/1000: B5 12        LDA $12,X", 0x001000},
      {{0xB6, 0x12}, 0x001000, true, true, Mode816DirectY, "00/1000: B6 12        LDX $12,Y", 0x001000},
      {{0xB2, 0x12}, 0x001000, true, true, Mode816DirectIndirect, "00/1000: B2 12        LDA ($12)", 0x001000},
      {{0xD4, 0x12}, 0x001000, true, true, Mode816DirectIndirect, "00/1000: D4 12        PEI ($12)", 0x001000},
      {{0xA1, 0x12}, 0x001000, true, true, Mode816DirectIndexedIndirect, "00/1000: A1 12        LDA ($12,X)", 0x001000},
      {{0xB1, 0x12}, 0x001000, true, true, Mode816DirectIndirectIndexed, "00/1000: B1 12        LDA ($12),Y", 0x001000},
      {{0xA7, 0x12}, 0x001000, true, true, Mode816DirectIndirectLong, "00/1000: A7 12        LDA [$12]", 0x001000},
      {{0xB7, 0x12},
       0x001000,
       true,
       true,
       Mode816DirectIndirectLongIndexed,
       "00/1000: B7 12        LDA [$12],Y",
       0x001000},
      {{0xAD, 0x34, 0x12}, 0x7E1000, false, false, Mode816Absolute, "7E/1000: AD 34 12     LDA $1234", 0x7E1234},
      {{0xF4, 0x34, 0x12}, 0x070000, true, true, Mode816Absolute, "07/0000: F4 34 12     PEA $1234", 0x071234},
      {{0x20, 0x00, 0x90}, 0x021000, true, true, Mode816Absolute, "02/1000: 20 00 90     JSR $9000", 0x029000},
      {{0xBD, 0x34, 0x12}, 0x001000, true, true, Mode816AbsoluteX, "00/1000: BD 34 12     LDA $1234,X", 0x001000},
      {{0xB9, 0x34, 0x12}, 0x001000, true, true, Mode816AbsoluteY, "00/1000: B9 34 12     LDA $1234,Y", 0x001000},
      {{0xAF, 0x56, 0x34, 0x12},
       0x001000,
       true,
       true,
       Mode816AbsoluteLong,
       "00/1000: AF 56 34 12  LDA $123456",
       0x123456},
      {{0x22, 0x56, 0x34, 0x12},
       0x032000,
       true,
       true,
       Mode816AbsoluteLong,
       "03/2000: 22 56 34 12  JSL $123456",
       0x123456},
      {{0x5C, 0x00, 0x00, 0xE1},
       0x001000,
       true,
       true,
       Mode816AbsoluteLong,
       "00/1000: 5C 00 00 E1  JML $E10000",
       0xE10000},
      {{0xBF, 0x56, 0x34, 0x12},
       0x001000,
       true,
       true,
       Mode816AbsoluteLongX,
       "00/1000: BF 56 34 12  LDA $123456,X",
       0x123456},
      {{0x6C, 0x34, 0x12},
       0x051000,
       true,
       true,
       Mode816AbsoluteIndirect,
       "05/1000: 6C 34 12     JMP ($1234)",
       0x051234},
      {{0x7C, 0x34, 0x12},
       0x051000,
       true,
       true,
       Mode816AbsoluteIndexedIndirect,
       "05/1000: 7C 34 12     JMP ($1234,X)",
       0x051234},
      {{0xFC, 0x34, 0x12},
       0x051000,
       true,
       true,
       Mode816AbsoluteIndexedIndirect,
       "05/1000: FC 34 12     JSR ($1234,X)",
       0x051234},
      {{0xDC, 0x34, 0x12},
       0x051000,
       true,
       true,
       Mode816AbsoluteIndirectLong,
       "05/1000: DC 34 12     JML [$1234]",
       0x051234},
      {{0xA3, 0x03}, 0x001000, true, true, Mode816StackRelative, "00/1000: A3 03        LDA $03,S", 0x001000},
      {{0xB3, 0x03},
       0x001000,
       true,
       true,
       Mode816StackRelativeIndirectIndexed,
       "00/1000: B3 03        LDA ($03,S),Y",
       0x001000},
      {{0xD0, 0xFE}, 0x001234, true, true, Mode816Relative, "00/1234: D0 FE        BNE $1234", 0x001234},
      {{0x80, 0x10}, 0x041000, true, true, Mode816Relative, "04/1000: 80 10        BRA $1012", 0x041012},
      {{0xF0, 0x02}, 0x00FFFF, true, true, Mode816Relative, "00/FFFF: F0 02        BEQ $0003", 0x000003},
      {{0x62, 0x10, 0x00}, 0x028000, true, true, Mode816RelativeLong, "02/8000: 62 10 00     PER $8013", 0x028013},
      {{0x82, 0xFD, 0xFF}, 0x050000, true, true, Mode816RelativeLong, "05/0000: 82 FD FF     BRL $0000", 0x050000},
      {{0x54, 0x01, 0x02}, 0x001000, true, true, Mode816BlockMove, "00/1000: 54 01 02     MVN $02,$01", 0x001000},
      {{0x44, 0xE1, 0x00}, 0x001000, false, false, Mode816BlockMove, "00/1000: 44 E1 00     MVP $00,$E1", 0x001000},
  };
  // Collects the distinct modes that the decoder itself reported, for the coverage check after the
  // loop.
  std::set<int> modes;
  for (const LineCase& c : cases) {
    const Disasm816Instruction in = disassemble816(c.bytes.data(), c.bytes.size(), c.address, c.accumulator8, c.index8);
    EXPECT_EQ(formatDisasm816(in), c.line);
    EXPECT_EQ(static_cast<int>(in.mode), static_cast<int>(c.mode)) << c.line;
    EXPECT_EQ(in.length, c.length ? c.length : c.bytes.size()) << c.line;
    EXPECT_EQ(in.address, c.address) << c.line;
    // The target is streamed in hex because the row text alone does not show it when the bank
    // differs from the expected one.
    EXPECT_EQ(in.target, c.target) << std::hex << c.line << " target $" << in.target;
    modes.insert(in.mode);
  }
  // There are 26 different modes in the table. Dropping the sole row for a mode, or decoding two
  // modes to one number, fails here even if the remaining rows pass.
  EXPECT_EQ(modes.size(), 26u);
}

// The reported length comes from the opcode, not from the bytes at hand, so a cut-off instruction
// still has its full length and its absent operand reads as zero.
TEST(Disasm65816, ShortInputReadsMissingOperandBytesAsZero) {
  const uint8_t lda[] = {0xAD, 0x34, 0x12};
  // The size passed is 1 although the array holds 3 bytes. Zeros in the result therefore show that
  // the decoder stops at the size and does not read on to 34 12.
  const Disasm816Instruction in = disassemble816(lda, 1, 0x001000, true, true);
  EXPECT_EQ(in.length, 3);
  EXPECT_EQ(in.bytes[1], 0);
  EXPECT_EQ(in.bytes[2], 0);
  // The fourth byte lies past this three-byte instruction and must be zero too, not left unset.
  EXPECT_EQ(in.bytes[3], 0);
  EXPECT_EQ(formatOperand816(in), "$0000");
  EXPECT_EQ(formatDisasm816(in), "00/1000: AD 00 00     LDA $0000");

  // Nothing to decode: a one-byte placeholder at the masked address.
  for (const uint8_t* bytes : {static_cast<const uint8_t*>(nullptr), lda}) {
    // Size 0 gives the same result for a null pointer and for a real one. The address keeps its
    // low 24 bits, so $FF123456 becomes $123456.
    const Disasm816Instruction none = disassemble816(bytes, 0, 0xFF123456, true, true);
    EXPECT_EQ(none.address, 0x123456u);
    EXPECT_EQ(none.target, 0x123456u);
    // A length of one rather than zero means a loop that steps by length still moves forward.
    EXPECT_EQ(none.length, 1);
    EXPECT_EQ(none.mode, 0);
    // Category 5 is also the number expected for DEX, DEY, INX and INY, so it is the empty
    // mnemonic that marks the placeholder.
    EXPECT_EQ(none.category, 5);
    EXPECT_STREQ(none.mnemonic, "");
    EXPECT_EQ(formatOperand816(none), "");
  }

  // A mode number outside the table formats no operand.
  Disasm816Instruction odd = disassemble816(lda, 3, 0, true, true);
  // Only the mode of a properly decoded LDA is overwritten, so the empty operand can come from
  // nothing but the mode number.
  odd.mode = 200;
  EXPECT_EQ(formatOperand816(odd), "");
  EXPECT_EQ(operandBytes816(200, true, true), 0);
}

// Checks all 256 opcodes under the four width combinations. The digit table holds the 8-bit
// lengths, and an immediate operand grows by one byte when the register it belongs to is 16 bits
// wide.
TEST(Disasm65816, InstructionLengthsFollowTheWidths) {
  // Lengths with 8-bit registers, row = high nibble.
  const char* const LENGTHS[16] = {
      "2222222212113334", "2222222213113334", "3242222212113334", "2222222213113334",
      "1222322212113334", "2222322213114334", "1232222212113334", "2222222213113334",
      "2232222212113334", "2222222213113334", "2222222212113334", "2222222213113334",
      "2222222212113334", "2222222213113334", "2222222212113334", "2222322213113334",
  };
  // These immediates follow the accumulator width and the next set follows the index width. The
  // REP, SEP and PEA operands belong to neither, as their size is fixed.
  const std::set<int> accumulatorImmediates = {0x09, 0x29, 0x49, 0x69, 0x89, 0xA9, 0xC9, 0xE9};
  const std::set<int> indexImmediates = {0xA0, 0xA2, 0xC0, 0xE0};
  for (int opcode = 0; opcode < 256; ++opcode) {
    // The high nibble picks the row and the low nibble the column: $A9 is row 10, column 9, digit
    // 2, so LDA # takes 2 bytes, or 3 with a 16-bit accumulator.
    const int base = LENGTHS[opcode >> 4][opcode & 15] - '0';
    for (bool a8 : {true, false}) {
      for (bool i8 : {true, false}) {
        int expected = base;
        // Each set looks at its own flag alone: $A2 with a 16-bit index and an 8-bit accumulator
        // is 3 bytes, while $A9 in that state stays at 2.
        if ((accumulatorImmediates.count(opcode) && !a8) || (indexImmediates.count(opcode) && !i8)) {
          ++expected;
        }
        const uint8_t op = static_cast<uint8_t>(opcode);
        EXPECT_EQ(instructionLength816(op, a8, i8), expected)
            << std::hex << "opcode $" << opcode << " a8 " << a8 << " i8 " << i8;
        // Ties the length to the mode: one opcode byte plus the operand bytes of that mode. A
        // change to one of these functions without the other fails here.
        EXPECT_EQ(instructionLength816(op, a8, i8), 1 + operandBytes816(addressingMode816(op), a8, i8));
      }
    }
  }
}

// Checks the flow class and then the category of every opcode, each against a list written out
// here.
TEST(Disasm65816, FlowClassesAndCategories) {
  // Holds just the opcodes that do not simply run on; the rest must be FlowSequential. BRA ($80)
  // and BRL ($82) count as jumps because they are always taken, and JSR ($1234,X) ($FC) counts as
  // a call, not as an indirect jump.
  const std::map<int, uint8_t> flows = {
      {0x00, FlowStop},
      {0x02, FlowStop},
      {0xCB, FlowStop},
      {0xDB, FlowStop},
      {0x10, FlowConditionalBranch},
      {0x30, FlowConditionalBranch},
      {0x50, FlowConditionalBranch},
      {0x70, FlowConditionalBranch},
      {0x90, FlowConditionalBranch},
      {0xB0, FlowConditionalBranch},
      {0xD0, FlowConditionalBranch},
      {0xF0, FlowConditionalBranch},
      {0x20, FlowCall},
      {0x22, FlowCall},
      {0xFC, FlowCall},
      {0x40, FlowReturn},
      {0x60, FlowReturn},
      {0x6B, FlowReturn},
      {0x4C, FlowJump},
      {0x5C, FlowJump},
      {0x80, FlowJump},
      {0x82, FlowJump},
      {0x6C, FlowIndirectJump},
      {0x7C, FlowIndirectJump},
      {0xDC, FlowIndirectJump},
  };
  for (int opcode = 0; opcode < 256; ++opcode) {
    const auto it = flows.find(opcode);
    EXPECT_EQ(flowType816(static_cast<uint8_t>(opcode)),
              it == flows.end() ? static_cast<uint8_t>(FlowSequential) : it->second)
        << std::hex << "opcode $" << opcode;
  }

  std::map<std::string, int> categories;
  // The position in this array is the category number. Names are three letters with one space
  // between them, so a literal split over two lines must keep the space at the join.
  const char* const groups[6] = {
      "BCC BCS BEQ BMI BNE BPL BRA BRK BRL BVC BVS COP JML JMP JSL JSR RTI RTL RTS STP WAI WDM",
      "LDA LDX LDY MVN MVP STA STX STY STZ XBA",
      "ADC AND ASL BIT CMP CPX CPY DEC EOR INC LSR ORA ROL ROR SBC TRB TSB",
      "NOP PEA PEI PER PHA PHB PHD PHK PHP PHX PHY PLA PLB PLD PLP PLX PLY TAX TAY TCD TCS TDC TSC TSX TXA "
      "TXS TXY TYA TYX",
      "CLC CLD CLI CLV REP SEC SED SEI SEP XCE",
      "DEX DEY INX INY",
  };
  for (int category = 0; category < 6; ++category) {
    const std::string names = groups[category];
    // Steps four characters per name. The bound uses at + 3 so that the last name, which has no
    // space after it, is still taken: for the 15 characters of the last group, the final start is
    // 12.
    for (std::size_t at = 0; at + 3 <= names.size(); at += 4) {
      categories[names.substr(at, 3)] = category;
    }
  }
  // A name listed in two groups would take up one map entry and bring the total below 92.
  EXPECT_EQ(categories.size(), 92u);
  std::set<std::string> seen;
  for (int opcode = 0; opcode < 256; ++opcode) {
    const std::string mnemonic = mnemonic816(static_cast<uint8_t>(opcode));
    // Must stop the test here, since indexing the map with an unknown name would insert it with
    // category 0 and could then match by accident.
    ASSERT_TRUE(categories.count(mnemonic)) << std::hex << "opcode $" << opcode << " " << mnemonic;
    EXPECT_EQ(category816(static_cast<uint8_t>(opcode)), categories[mnemonic]) << mnemonic;
    seen.insert(mnemonic);
  }
  // Every opcode name was found in the list above, so an equal count means that each listed name
  // also belongs to at least one opcode.
  EXPECT_EQ(seen.size(), 92u);
}

}  // namespace
