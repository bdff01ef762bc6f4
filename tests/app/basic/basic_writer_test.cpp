/*
 * Runs the BASIC writer against a logged 64 KB memory and checks what it stores, where and in
 * which order. A test prepares the memory with a HIMEM value, writes a program text, then compares
 * the result, the RAM and the access logs. A refused or empty program must leave memory untouched,
 * while an accepted one may change only its own image, a fixed set of zero-page bytes and, under
 * BASIC.SYSTEM, one byte of the global page.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/basic/basic_tokenizer.h"
#include "app/basic/basic_writer.h"

namespace {

using k7m::BasicWriteResult;

// A plain 64 KB memory that logs every access the writer makes.
struct FlatMemory {
  std::array<std::uint8_t, 65536> ram{};
  std::vector<std::uint16_t> reads;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;

  // The returned function holds a pointer to this object, as the one from writer() does, so the
  // object must stay alive and in place while either is in use; a copy of the memory needs
  // functions of its own.
  k7m::BasicMemoryRead reader() {
    return [this](std::uint16_t address) {
      reads.push_back(address);
      return ram[address];
    };
  }
  k7m::BasicMemoryWrite writer() {
    return [this](std::uint16_t address, std::uint8_t value) {
      writes.emplace_back(address, value);
      ram[address] = value;
    };
  }
  // Stores low byte first, straight into ram, so test setup does not show up in the write log. The
  // address must be below $FFFF, as the high byte goes to the next one.
  void setWord(std::uint16_t address, std::uint16_t value) {
    ram[address] = static_cast<std::uint8_t>(value & 0xFF);
    ram[address + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  std::uint16_t word(std::uint16_t address) const {
    return static_cast<std::uint16_t>(ram[address] | (ram[address + 1] << 8));
  }
  BasicWriteResult write(const char* text) { return k7m::writeBasicProgram(text, reader(), writer()); }
};

// Memory as Applesoft leaves it with HIMEM at $9600, garbage elsewhere.
FlatMemory preparedMemory(std::uint16_t memsiz = 0x9600) {
  FlatMemory memory;
  // Neighbouring bytes differ in this pattern, so a stray or shifted write is likely to show. It
  // would leave $A1 at $F2, which is why the trace flag is set on its own below.
  for (std::size_t i = 0; i < memory.ram.size(); ++i) memory.ram[i] = static_cast<std::uint8_t>(i * 7 + 3);
  memory.setWord(0x73, memsiz);
  memory.ram[0xF2] = 0x00;
  return memory;
}

TEST(BasicWriter, WritesImageAndSetsApplesoftPointers) {
  FlatMemory memory = preparedMemory();
  // The snapshot is taken after the setup, so later differences come from the writer alone.
  const auto before = memory.ram;
  const BasicWriteResult result = memory.write("10 PRINT");
  EXPECT_EQ(result.status, BasicWriteResult::WRITTEN);
  EXPECT_EQ(result.lines, 1);
  EXPECT_EQ(result.bytes, 8u);
  EXPECT_EQ(result.himem, 0x9600);
  EXPECT_TRUE(result.duplicateLines.empty());

  const std::uint8_t image[] = {0x07, 0x08, 0x0A, 0x00, 0xBA, 0x00, 0x00, 0x00};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(memory.ram[0x0801 + i], image[i]) << i;
  EXPECT_EQ(memory.word(0x67), 0x0801);  // TXTTAB
  // Eight bytes from $0801 end just before $0809, so the variable pointers and PRGEND all take
  // that address.
  EXPECT_EQ(memory.word(0x69), 0x0809);  // VARTAB
  EXPECT_EQ(memory.word(0x6B), 0x0809);  // ARYTAB
  EXPECT_EQ(memory.word(0x6D), 0x0809);  // STREND
  EXPECT_EQ(memory.word(0x6F), 0x9600);  // FRETOP
  EXPECT_EQ(memory.word(0x73), 0x9600);  // MEMSIZ, untouched
  EXPECT_EQ(memory.word(0xAF), 0x0809);  // PRGEND
  EXPECT_EQ(memory.word(0xB8), 0x0800);  // TXTPTR
  EXPECT_EQ(memory.ram[0x76], 0xFF);     // CURLIN+1: direct mode
  EXPECT_EQ(memory.ram[0xF2], 0x00);

  // Nothing else changed.
  const std::vector<int> touched = {0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E,
                                    0x6F, 0x70, 0x76, 0xAF, 0xB0, 0xB8, 0xB9, 0xF2};
  // Scans the full 64 KB outside the image and the listed bytes. The assertion ends the test at
  // the first stray address instead of reporting thousands.
  for (std::size_t a = 0; a < memory.ram.size(); ++a) {
    const bool inImage = a >= 0x0801 && a < 0x0809;
    const bool pointer = std::find(touched.begin(), touched.end(), static_cast<int>(a)) != touched.end();
    if (!inImage && !pointer) {
      ASSERT_EQ(memory.ram[a], before[a]) << "address " << a;
    }
  }

  // The image goes out first, byte by byte upwards, then the pointers.
  ASSERT_GE(memory.writes.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(memory.writes[i].first, 0x0801 + i);
  std::vector<std::uint16_t> order;
  // The first eight log entries are the image, so the pointer writes start at index 8.
  for (std::size_t i = 8; i < memory.writes.size(); ++i) order.push_back(memory.writes[i].first);
  EXPECT_EQ(order, (std::vector<std::uint16_t>{0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0xAF, 0xB0,
                                               0xB8, 0xB9, 0x76, 0xF2}));
}

TEST(BasicWriter, HimemOutsideApplesoftRangeFallsBackToC000) {
  // Each pair is the stored MEMSIZ and the HIMEM the writer should use. $C000 itself is accepted
  // and $C001 is not; $0803 is too low to be believed.
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {0x9600, 0x9600}, {0x0000, 0xC000}, {0x0803, 0xC000}, {0xC001, 0xC000},
      {0xC000, 0xC000}, {0xFFFF, 0xC000}, {0x4000, 0x4000},
  };
  for (const auto& [memsiz, used] : cases) {
    FlatMemory memory = preparedMemory(memsiz);
    const BasicWriteResult result = memory.write("10 PRINT");
    EXPECT_EQ(result.status, BasicWriteResult::WRITTEN) << memsiz;
    EXPECT_EQ(result.himem, used) << memsiz;
    EXPECT_EQ(memory.word(0x6F), used) << memsiz;
    EXPECT_EQ(memory.word(0x73), memsiz) << "MEMSIZ is never written";
  }
}

// A program whose image is exactly `bytes` long: one REM line padded out.
std::string programOfSize(std::size_t bytes) {
  // "1 REM" gives 4 + 1 + 1 + 2 = 8 bytes; each character after it adds one.
  return "1 REM" + std::string(bytes - 8, 'X');
}

TEST(BasicWriter, ProgramMustEndAtOrBelowHimem) {
  // There are 255 bytes from $0801 up to $0900, so this program ends exactly at HIMEM and still
  // fits.
  FlatMemory fits = preparedMemory(0x0900);
  const BasicWriteResult written = fits.write(programOfSize(0x0900 - 0x0801).c_str());
  EXPECT_EQ(written.status, BasicWriteResult::WRITTEN);
  EXPECT_EQ(fits.word(0x69), 0x0900);

  FlatMemory tooLarge = preparedMemory(0x0900);
  const auto before = tooLarge.ram;
  // Both lines are numbered 1 and are 256 bytes long as images, one too many. The later replaces
  // the earlier, so the size stays 256 instead of doubling, and the duplicate is reported even
  // though the write is refused.
  const std::string text = programOfSize(0x0900 - 0x0801 + 1) + "\n1 REM" + std::string(0x0900 - 0x0801 + 1 - 8, 'Y');
  const BasicWriteResult refused = tooLarge.write(text.c_str());
  EXPECT_EQ(refused.status, BasicWriteResult::TOO_LARGE);
  EXPECT_EQ(refused.bytes, 0x0900u - 0x0801u + 1u);
  EXPECT_EQ(refused.himem, 0x0900);
  EXPECT_EQ(refused.lines, 0);
  EXPECT_EQ(refused.duplicateLines, (std::vector<std::int32_t>{1}));
  EXPECT_TRUE(tooLarge.writes.empty());
  EXPECT_EQ(tooLarge.ram, before);
}

TEST(BasicWriter, ImagesLargerThanMemoryAreRefusedNotWrapped) {
  std::string text;
  // Each line takes 4 + 1 + 200 + 1 = 206 bytes, and with the 2 at the end the image has 82402.
  // Cut to 16 bits that would be 16866, which would seem to fit below $C000.
  for (int line = 0; line < 400; ++line) text += std::to_string(line) + " REM" + std::string(200, 'Z') + "\n";
  FlatMemory memory = preparedMemory(0xC000);
  const BasicWriteResult result = memory.write(text.c_str());
  EXPECT_EQ(result.status, BasicWriteResult::TOO_LARGE);
  EXPECT_GT(result.bytes, 65536u);
  EXPECT_TRUE(memory.writes.empty());
}

TEST(BasicWriter, NothingToWriteTouchesNoMemory) {
  // The texts are empty, without line numbers, without a statement after the number, and with a
  // number above 63999. HIMEM is reported as 0 because it is not even read.
  for (const char* text : {"", "PRINT\nREM X", "10\n64000 END"}) {
    FlatMemory memory = preparedMemory();
    const BasicWriteResult result = memory.write(text);
    EXPECT_EQ(result.status, BasicWriteResult::NO_LINES) << text;
    EXPECT_EQ(result.bytes, 0u);
    EXPECT_EQ(result.himem, 0);
    EXPECT_TRUE(memory.reads.empty()) << text;
    EXPECT_TRUE(memory.writes.empty()) << text;
    EXPECT_EQ(k7m::loadBasicProgram(text, memory.reader(), memory.writer()), 0);
  }
  // A null text is told apart from one without usable lines: NO_TEXT and -1 here, NO_LINES and 0
  // above.
  FlatMemory memory = preparedMemory();
  const BasicWriteResult result = memory.write(nullptr);
  EXPECT_EQ(result.status, BasicWriteResult::NO_TEXT);
  EXPECT_TRUE(memory.reads.empty());
  EXPECT_TRUE(memory.writes.empty());
  EXPECT_EQ(k7m::loadBasicProgram(nullptr, memory.reader(), memory.writer()), -1);
}

TEST(BasicWriter, PlainResult) {
  FlatMemory memory = preparedMemory();
  EXPECT_EQ(k7m::loadBasicProgram("10 HOME\n20 END\n10 TEXT", memory.reader(), memory.writer()), 2);
  // $0805 is low but is taken as it stands. Had it fallen back to $C000, the 8-byte program would
  // have fit and the call would have returned 1.
  FlatMemory small = preparedMemory(0x0805);
  EXPECT_EQ(k7m::loadBasicProgram("10 PRINT", small.reader(), small.writer()), -1);
}

// BASIC.SYSTEM marks Applesoft's TRACE flag with $A5 and keeps the user's
// setting at $BE41 in its global page; the writer turns trace off in both.
// Under DOS 3.3 that address is DOS's own code, which must stay intact even
// when the flag happens to read $A5.
TEST(BasicWriter, TraceFlagOfBasicSystemIsClearedOnlyWhereBasicSystemIs) {
  FlatMemory prodos = preparedMemory();
  prodos.ram[0xF2] = 0xA5;
  // $4C is the 6502 JMP opcode; five of them, three bytes apart, make the page look like
  // BASIC.SYSTEM's table of jumps.
  for (int i = 0; i < 5; ++i) prodos.ram[0xBE00 + 3 * i] = 0x4C;
  prodos.ram[0xBE41] = 0x80;
  ASSERT_EQ(prodos.write("10 PRINT").status, BasicWriteResult::WRITTEN);
  EXPECT_EQ(prodos.ram[0xBE41], 0x00);
  EXPECT_EQ(prodos.ram[0xF2], 0x00);
  ASSERT_GE(prodos.writes.size(), 2u);
  // The saved setting is cleared before the flag itself, which is the last write of all.
  EXPECT_EQ(prodos.writes[prodos.writes.size() - 2].first, 0xBE41);
  EXPECT_EQ(prodos.writes.back().first, 0xF2);

  FlatMemory dos33 = preparedMemory();
  dos33.ram[0xF2] = 0xA5;
  // The fill pattern puts 3, 24, 45, 66 and 87 where the jumps would be, none of them $4C, so the
  // $A5 flag alone must not lead to a write here.
  dos33.ram[0xBE41] = 0xD0;  // a byte of DOS code
  ASSERT_EQ(dos33.write("10 PRINT").status, BasicWriteResult::WRITTEN);
  EXPECT_EQ(dos33.ram[0xBE41], 0xD0);
  EXPECT_EQ(dos33.ram[0xF2], 0x00);

  // The reverse case: the jumps are there but the flag is not $A5, so the setting at $BE41 stays.
  FlatMemory notMarked = preparedMemory();
  notMarked.ram[0xF2] = 0x80;
  for (int i = 0; i < 5; ++i) notMarked.ram[0xBE00 + 3 * i] = 0x4C;
  notMarked.ram[0xBE41] = 0x80;
  ASSERT_EQ(notMarked.write("10 PRINT").status, BasicWriteResult::WRITTEN);
  EXPECT_EQ(notMarked.ram[0xBE41], 0x80);
  EXPECT_EQ(notMarked.ram[0xF2], 0x00);
}

}  // namespace
