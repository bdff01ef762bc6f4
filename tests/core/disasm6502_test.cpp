/*
 * Checks a 6502 disassembler at three levels: decoding one instruction, sweeping a buffer in
 * order, and following control flow from entry points. Table-driven cases pin down the text,
 * length, mode and target of decoded instructions, and further tests hold the lookup tables to the
 * same opcode set. Buffers set against an inaccessible page turn an over-read into a crash. The
 * flow tests reduce their results to address lists, so one comparison covers which instructions
 * were found, their order and their number.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/disasm6502.h"

namespace {

using namespace k7m;

// Bytes placed at the very end of a readable page with an inaccessible page
// after it: any read past the data faults instead of passing silently.
class GuardedBytes {
 public:
  GuardedBytes() {
    // The page size is asked for at run time because mprotect works on whole pages and the size
    // differs between systems.
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, page_ * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      base_ = static_cast<uint8_t*>(p);
      mprotect(base_ + page_, page_, PROT_NONE);
    }
  }
  ~GuardedBytes() {
    if (base_) munmap(base_, page_ * 2);
  }
  // The constructor cannot return a failure, so a failed mapping leaves base_ null. Check this
  // before calling place(), which does arithmetic on base_.
  bool ok() const { return base_ != nullptr; }
  const uint8_t* place(const std::vector<uint8_t>& bytes) {
    // The last byte lands at offset page_ - 1, directly before the inaccessible page. With
    // 4096-byte pages, three bytes start at offset 4093. The data must fit in one page, and the
    // next call may overwrite what an earlier pointer refers to.
    uint8_t* at = base_ + page_ - bytes.size();
    std::memcpy(at, bytes.data(), bytes.size());
    return at;
  }

 private:
  uint8_t* base_ = nullptr;
  std::size_t page_ = 0;
};

struct OperandCase {
  std::vector<uint8_t> bytes;
  uint16_t address;
  const char* mnemonic;
  uint8_t mode;
  uint8_t length;
  // Holds a 16-bit operand or a computed branch target. Plain zero-page and immediate operands
  // leave it 0 and are checked through the operand text and the first operand byte.
  uint16_t value;
  const char* operand;
};

TEST(Disasm6502, EveryAddressingModeDecodesAndFormats) {
  // Branch targets count from the following instruction and wrap at 16 bits. BPL at $10F0 with $7F
  // gives $10F2 + $7F = $1171; BRA at $0010 with $80 gives $0012 - $80 = $FF92. BBR0 is three
  // bytes long, so its base is $0403 and offset 5 gives $0408.
  const OperandCase cases[] = {
      {{0xEA}, 0x1000, "NOP", ModeImplied, 1, 0, ""},
      {{0x6A}, 0x1000, "ROR", ModeAccumulator, 1, 0, "A"},
      {{0x1A}, 0x1000, "INC", ModeAccumulator, 1, 0, "A"},
      {{0xC9, 0x0A}, 0x1000, "CMP", ModeImmediate, 2, 0, "#$0A"},
      {{0xA5, 0x07}, 0x1000, "LDA", ModeZeroPage, 2, 0, "$07"},
      {{0xB5, 0xF0}, 0x1000, "LDA", ModeZeroPageX, 2, 0, "$F0,X"},
      {{0xB6, 0x1F}, 0x1000, "LDX", ModeZeroPageY, 2, 0, "$1F,Y"},
      {{0x8D, 0x30, 0xC0}, 0x1000, "STA", ModeAbsolute, 3, 0xC030, "$C030"},
      {{0x9D, 0x00, 0x04}, 0x1000, "STA", ModeAbsoluteX, 3, 0x0400, "$0400,X"},
      {{0xBE, 0xAB, 0x0C}, 0x1000, "LDX", ModeAbsoluteY, 3, 0x0CAB, "$0CAB,Y"},
      {{0x6C, 0xFC, 0xFF}, 0x1000, "JMP", ModeIndirect, 3, 0xFFFC, "($FFFC)"},
      {{0x81, 0x3C}, 0x1000, "STA", ModeIndexedIndirect, 2, 0, "($3C,X)"},
      {{0xB1, 0x3C}, 0x1000, "LDA", ModeIndirectIndexed, 2, 0, "($3C),Y"},
      {{0xF0, 0xFE}, 0x0300, "BEQ", ModeRelative, 2, 0x0300, "$0300"},
      {{0x10, 0x7F}, 0x10F0, "BPL", ModeRelative, 2, 0x1171, "$1171"},
      {{0x80, 0x80}, 0x0010, "BRA", ModeRelative, 2, 0xFF92, "$FF92"},
      {{0xB2, 0x44}, 0x1000, "LDA", ModeIndirectZeroPage, 2, 0, "($44)"},
      {{0x7C, 0x00, 0x20}, 0x1000, "JMP", ModeAbsoluteIndexedIndirect, 3, 0x2000, "($2000,X)"},
      {{0x0F, 0x12, 0x05}, 0x0400, "BBR0", ModeZeroPageRelative, 3, 0x0408, "$12,$0408"},
      {{0xFF, 0x80, 0xFD}, 0xFFFE, "BBS7", ModeZeroPageRelative, 3, 0xFFFE, "$80,$FFFE"},
      {{0x44, 0x10}, 0x1000, "???", ModeImplied, 1, 0, ""},
  };
  for (const auto& c : cases) {
    const DisasmInstruction d = disassembleInstruction(c.bytes.data(), c.bytes.size(), c.address);
    EXPECT_STREQ(d.mnemonic, c.mnemonic);
    EXPECT_EQ(d.mode, c.mode) << c.mnemonic;
    EXPECT_EQ(d.length, c.length) << c.mnemonic;
    EXPECT_EQ(d.value, c.value) << c.mnemonic << " " << c.operand;
    EXPECT_EQ(d.address, c.address);
    EXPECT_EQ(d.opcode, c.bytes[0]);
    EXPECT_EQ(formatOperand(d), c.operand) << c.mnemonic;
    // The opcode is stored apart, so bytes[0] is the first operand byte. For $44 it must stay 0
    // although $10 follows, because that instruction is one byte long.
    EXPECT_EQ(d.bytes[0], c.length >= 2 ? c.bytes[1] : 0) << c.mnemonic;
  }
}

TEST(Disasm6502, ShortDataKeepsLengthAndReadsZeroes) {
  const uint8_t lda[] = {0xAD};
  const DisasmInstruction d = disassembleInstruction(lda, 1, 0x2000);
  // The length comes from the opcode, not from the bytes available, so address plus length can lie
  // beyond the buffer. Code that steps by length has to allow for that.
  EXPECT_EQ(d.length, 3);
  EXPECT_EQ(d.bytes[0], 0);
  EXPECT_EQ(d.bytes[1], 0);
  EXPECT_EQ(d.value, 0);
  EXPECT_STREQ(d.mnemonic, "LDA");
  EXPECT_EQ(d.mode, ModeAbsolute);

  // Null data wins over the claimed size of 5. The result has length 0, so a loop advancing by it
  // would make no progress.
  const DisasmInstruction none = disassembleInstruction(nullptr, 5, 0x1234);
  EXPECT_EQ(none.length, 0);
  EXPECT_EQ(none.address, 0x1234);
  EXPECT_STREQ(none.mnemonic, "???");
  EXPECT_EQ(disassembleInstruction(lda, 0, 0).length, 0);
}

// Every opcode as the last one, two or three bytes before a guard page, through
// every entry point that walks bytes.
TEST(Disasm6502, NeverReadsPastTheGivenBytes) {
  GuardedBytes guard;
  ASSERT_TRUE(guard.ok());
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int opcode = 0; opcode < 256; ++opcode) {
    for (std::size_t count = 1; count <= 3; ++count) {
      std::vector<uint8_t> bytes(count, 0xFF);
      bytes[0] = static_cast<uint8_t>(opcode);
      const uint8_t* data = guard.place(bytes);
      const DisasmInstruction d = disassembleInstruction(data, count, 0xFFFD);
      EXPECT_EQ(d.length, getInstructionLength(static_cast<uint8_t>(opcode)));
      EXPECT_EQ(d.bytes[0], d.length >= 2 && count >= 2 ? 0xFF : 0);
      EXPECT_EQ(d.bytes[1], d.length >= 3 && count >= 3 ? 0xFF : 0);
      // The results are dropped because a stray read would fault here. After a one-byte opcode the
      // sweep meets the $FF filler, itself a three-byte instruction, so the cut-off case also
      // arises in mid-buffer.
      disassembleBlock(data, count, 0x1000);
      disassembleWithFlowAnalysis(data, count, 0x1000);
    }
  }
  // A long buffer whose last instruction runs off the end.
  std::vector<uint8_t> code(64, 0xEA);
  code[63] = 0x20;  // JSR with no operand bytes left
  const uint8_t* data = guard.place(code);
  const auto block = disassembleBlock(data, code.size(), 0x0800);
  // 63 NOPs and the cut-off JSR make 64 entries. This must be an ASSERT, since back() on an empty
  // vector is undefined.
  ASSERT_EQ(block.size(), 64u);
  EXPECT_EQ(block.back().length, 3);
  EXPECT_EQ(block.back().value, 0);
  // The JSR's missing operand reads as target $0000, which lies outside $0800-$083F, so following
  // the call adds no entry.
  EXPECT_EQ(disassembleWithFlowAnalysis(data, code.size(), 0x0800).size(), 64u);
}

TEST(Disasm6502, TablesAndLookups) {
  EXPECT_EQ(getMnemonicCount(), 99u);
  EXPECT_STREQ(getMnemonicByIndex(99), "???");
  EXPECT_STREQ(getMnemonicByIndex(-1), "???");
  const std::pair<int, const char*> indexes[] = {{0, "???"},  {1, "ADC"},  {27, "BRA"}, {28, "BRK"}, {45, "JMP"},
                                                 {46, "JSR"}, {71, "RTI"}, {72, "RTS"}, {86, "STP"}, {98, "WAI"}};
  for (const auto& [index, text] : indexes) {
    EXPECT_STREQ(getMnemonicByIndex(index), text);
  }
  for (int i = 2; i < 99; ++i) {
    EXPECT_LT(std::string(MNEMONICS[i - 1]), std::string(MNEMONICS[i]));
  }

  // The irregular gaps. With the 16 opcodes ending in 3 and the 14 ending in B other than $CB and
  // $DB, these 14 give the total of 44 checked below.
  const std::set<int> undefined = {0x02, 0x22, 0x42, 0x62, 0x82, 0xC2, 0xE2, 0x44, 0x54, 0xD4, 0xF4, 0x5C, 0xDC, 0xFC};
  int undefinedCount = 0;
  for (int op = 0; op < 256; ++op) {
    const bool expectUndefined =
        undefined.count(op) || ((op & 0x0F) == 0x03) || ((op & 0x0F) == 0x0B && op != 0xCB && op != 0xDB);
    const auto& row = getOpcodeTable()[op];
    if (expectUndefined) {
      ++undefinedCount;
      EXPECT_EQ(row[0], 0) << std::hex << op;
      EXPECT_EQ(row[1], 0) << std::hex << op;
      EXPECT_EQ(row[2], CategoryUndefined) << std::hex << op;
    } else {
      EXPECT_NE(row[0], 0) << std::hex << op;
      EXPECT_NE(row[2], CategoryUndefined) << std::hex << op;
    }
  }
  EXPECT_EQ(undefinedCount, 44);

  struct CategoryCase {
    uint8_t opcode;
    uint8_t category;
  };
  // Category and flow type are separate: $00 and $DB count as stack/transfer here, yet FlowTypes
  // expects both to stop a path.
  const CategoryCase categories[] = {
      {0x4C, CategoryControlFlow},   {0x8F, CategoryControlFlow},   {0x9C, CategoryLoadStore},
      {0xB6, CategoryLoadStore},     {0x77, CategoryArithmetic},    {0x1C, CategoryArithmetic},
      {0x89, CategoryArithmetic},    {0x00, CategoryStackTransfer}, {0xDB, CategoryStackTransfer},
      {0x9A, CategoryStackTransfer}, {0xEA, CategoryFlags},         {0xB8, CategoryFlags},
  };
  for (const auto& c : categories) {
    // The cast to int makes the stream print a number; a uint8_t would print as a character.
    EXPECT_EQ(getInstructionCategory(c.opcode), c.category) << std::hex << int(c.opcode);
  }
  EXPECT_EQ(getAddressingMode(0x1A), ModeAccumulator);
  EXPECT_EQ(getAddressingMode(0x3A), ModeAccumulator);
  EXPECT_STREQ(getMnemonic(0xCB), "WAI");
}

TEST(Disasm6502, FlowTypes) {
  struct Case {
    uint8_t opcode;
    uint8_t flow;
  };
  // An undefined opcode such as $44 is sequential, so a path runs on through it. $80 branches
  // unconditionally and is therefore a jump, with no fall-through path.
  const Case cases[] = {
      {0xA9, FlowSequential},
      {0xEA, FlowSequential},
      {0x44, FlowSequential},
      {0x87, FlowSequential},
      {0xD0, FlowConditionalBranch},
      {0x10, FlowConditionalBranch},
      {0x0F, FlowConditionalBranch},
      {0xFF, FlowConditionalBranch},
      {0x80, FlowJump},
      {0x4C, FlowJump},
      {0x20, FlowCall},
      {0x40, FlowReturn},
      {0x60, FlowReturn},
      {0x6C, FlowIndirectJump},
      {0x7C, FlowIndirectJump},
      {0x00, FlowStop},
      {0xCB, FlowStop},
      {0xDB, FlowStop},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getFlowType(c.opcode), c.flow) << std::hex << int(c.opcode);
  }
}

std::vector<uint16_t> addressesOf(const std::vector<DisasmInstruction>& list) {
  std::vector<uint16_t> out;
  for (const auto& d : list) out.push_back(d.address);
  return out;
}

TEST(Disasm6502, FlowAnalysisFollowsReachableCodeOnly) {
  // $0800 JSR $080C   $0803 BNE $0808   $0805 JMP $0810   $0808 NOP; JMP $0801
  // $080C LDA #$01; RTS   $080F data   $0810 JMP ($0000)   $0813 data
  const std::vector<uint8_t> code = {
      0x20, 0x0C, 0x08,        // 0800
      0xD0, 0x03,              // 0803 BNE $0808
      0x4C, 0x10, 0x08,        // 0805
      0xEA, 0x4C, 0x01, 0x08,  // 0808
      0xA9, 0x01,              // 080C
      0x60,                    // 080E
      0xFF,                    // 080F
      0x6C, 0x00, 0x00,        // 0810
      0xFF,                    // 0813
  };
  // With no entry list, analysis starts at the base address. The overlapping path passes $0804,
  // where $03 is an undefined one-byte instruction, and rejoins known code at $0805. $080F and
  // $0813 stay out because RTS and the indirect JMP end their paths.
  const auto single = disassembleWithFlowAnalysis(code.data(), code.size(), 0x0800);
  // BNE reaches $0808, whose NOP and JMP $0801 land inside the JSR's bytes;
  // $0801 decodes as TSB $D008 and runs on into the BNE's operand at $0804.
  EXPECT_EQ(addressesOf(single),
            (std::vector<uint16_t>{0x0800, 0x0801, 0x0803, 0x0804, 0x0805, 0x0808, 0x0809, 0x080C, 0x080E, 0x0810}));
  const DisasmInstruction& overlap = single[1];
  EXPECT_EQ(overlap.opcode, 0x0C);  // the JSR's operand decoded as an instruction

  // Entry points outside the buffer are ignored; a stop ends the path.
  const std::vector<uint8_t> stops = {0x00, 0xEA, 0xDB, 0xEA, 0x60, 0xEA};
  // $1FFF is one below the buffer and $2006 one past its last byte. The NOPs at $2001, $2003 and
  // $2005 are absent because each follows an instruction that ends its path.
  const auto fromStops =
      disassembleWithFlowAnalysis(stops.data(), stops.size(), 0x2000, {0x1FFF, 0x2000, 0x2002, 0x2004, 0x2006});
  EXPECT_EQ(addressesOf(fromStops), (std::vector<uint16_t>{0x2000, 0x2002, 0x2004}));
  // An explicitly empty entry list finds nothing, unlike leaving the argument out.
  EXPECT_TRUE(disassembleWithFlowAnalysis(stops.data(), stops.size(), 0x2000, {}).empty());
}

TEST(Disasm6502, FlowAnalysisReachesTheTopOfMemory) {
  // $F800 + $800 is $10000, which does not fit in 16 bits. An end address kept in a uint16_t would
  // become 0, and stepping past $FFFF must end the path, not wrap to $0000.
  std::vector<uint8_t> rom(0x800, 0xEA);
  rom[0x7FC] = 0xA9;  // $FFFC LDA #$xx, then NOPs to $FFFF
  const auto list = disassembleWithFlowAnalysis(rom.data(), rom.size(), 0xF800, {0xFFF0});
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().address, 0xFFFF);
  EXPECT_EQ(list.size(), 15u);  // $FFF0-$FFFB, $FFFC (2 bytes), $FFFE, $FFFF
}

TEST(Disasm6502, BlockIsALinearSweep) {
  const std::vector<uint8_t> code = {0xA9, 0x00, 0x8D, 0x30, 0xC0, 0x0A, 0xD0, 0xF8};
  const auto block = disassembleBlock(code.data(), code.size(), 0x0300);
  // The sweep takes each instruction where the last one ended and does not follow the branch. BNE
  // at $0306 with $F8 gives $0308 - 8 = $0300, which is checked as its value but adds no second
  // visit.
  EXPECT_EQ(addressesOf(block), (std::vector<uint16_t>{0x0300, 0x0302, 0x0305, 0x0306}));
  EXPECT_EQ(block[3].value, 0x0300);
  EXPECT_TRUE(disassembleBlock(code.data(), 0, 0).empty());
}

}  // namespace
