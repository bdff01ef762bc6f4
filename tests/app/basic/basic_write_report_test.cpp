/*
 * Checks the report that follows a write: which editor lines were left out, and how the message
 * words it. The text mostly goes through the real writer first, and writeMessage then gets that
 * result with the same text, so the two must agree on which lines count.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/basic/basic_write_report.h"
#include "app/basic/basic_writer.h"

namespace {

using namespace k7m::native::basic;

TEST(BasicWriteReport, UnwrittenLinesFollowTheWriter) {
  // Editor lines count from 1 and blank ones are numbered but not reported: 2 and 3 are passed
  // over, while 4 has no line number, 5 has no statement, and 6 and 7 exceed 63999.
  EXPECT_EQ(unwrittenLines("10 PRINT\n\n   \nPRINT X\n20\n70000 END\n999999 A\n30 END"),
            (std::vector<std::int32_t>{4, 5, 6, 7}));
  // Neither the carriage returns nor the empty line after the last line feed count as unwritten.
  EXPECT_TRUE(unwrittenLines("10 A\r\n20 B\r\n").empty());
}

// A write that leaves lines out says so, and with the real writer the count
// is what reached memory.
TEST(BasicWriteReport, MessagesNameWhatWasLeftOut) {
  std::vector<std::uint8_t> memory(0x10000, 0);
  memory[0x73] = 0x00;
  memory[0x74] = 0x96;  // HIMEM $9600
  const auto read = [&](std::uint16_t address) { return memory[address]; };
  const auto write = [&](std::uint16_t address, std::uint8_t value) { memory[address] = value; };

  const char* clean = "10 PRINT 1\n20 END";
  const auto cleanResult = k7m::writeBasicProgram(clean, read, write);
  ASSERT_EQ(cleanResult.status, k7m::BasicWriteResult::WRITTEN);
  const auto cleanReport = writeMessage(cleanResult, clean);
  EXPECT_EQ(cleanReport.text, "Wrote 2 lines into memory");
  EXPECT_FALSE(cleanReport.isError);

  const char* lossy = "10 PRINT 1\nHOME\n20 END";
  const auto lossyResult = k7m::writeBasicProgram(lossy, read, write);
  ASSERT_EQ(lossyResult.status, k7m::BasicWriteResult::WRITTEN);
  const auto lossyReport = writeMessage(lossyResult, lossy);
  EXPECT_EQ(lossyReport.text,
            "Wrote 2 lines into memory; editor line 2 was not written: it has no line number from 0 to 63999 "
            "followed by a statement");
  EXPECT_TRUE(lossyReport.isError);

  const char* both = "10 A=1\n10 A=2\nX\n\nY\n20 END";
  const auto bothResult = k7m::writeBasicProgram(both, read, write);
  const auto bothReport = writeMessage(bothResult, both);
  EXPECT_EQ(bothReport.text,
            "Wrote 2 lines into memory; line 10 is given twice and the later one was written; editor lines 3, 5 "
            "were not written: they have no line number from 0 to 63999 followed by a statement");
  EXPECT_TRUE(bothReport.isError);

  // Filled in by hand, without the writer, to reach the plural wording: five lines with 10 and 30
  // doubled leave three.
  k7m::BasicWriteResult many;
  many.lines = 3;
  many.duplicateLines = {10, 30};
  EXPECT_EQ(writeMessage(many, "10 A\n10 B\n20 C\n30 D\n30 E").text,
            "Wrote 3 lines into memory; lines 10, 30 are given twice and the later ones were written");
}

}  // namespace
