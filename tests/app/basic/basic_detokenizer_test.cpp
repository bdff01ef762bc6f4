#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/basic/basic_detokenizer.h"
#include "app/basic/basic_text.h"
#include "app/basic/basic_tokenizer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using k7m::BasicDetokenizer;

std::string list(const Bytes& image, bool lengthPrefixed = false) {
  return BasicDetokenizer::detokenizeApplesoft(image.data(), static_cast<std::int32_t>(image.size()), lengthPrefixed);
}

// An image built by hand: each line is a number and its token bytes. Links
// are filled in for $0801 (the lister does not follow them).
Bytes image(const std::vector<std::pair<int, Bytes>>& lines) {
  Bytes out;
  for (const auto& [number, tokens] : lines) {
    const std::size_t next = 0x0801 + out.size() + 5 + tokens.size();
    out.push_back(static_cast<std::uint8_t>(next & 0xFF));
    out.push_back(static_cast<std::uint8_t>(next >> 8));
    out.push_back(static_cast<std::uint8_t>(number & 0xFF));
    out.push_back(static_cast<std::uint8_t>(number >> 8));
    out.insert(out.end(), tokens.begin(), tokens.end());
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::string listText(const char* program) { return list(k7m::tokenizeBasicProgram(program, 0x0801).bytes); }

TEST(BasicLister, LinesAndBlanks) {
  struct Case {
    const char* program;
    const char* listing;
  };
  const Case cases[] = {
      {"10 PRINT", "   10 PRINT "},
      {"63999 END", "63999 END"},
      {"0 HOME:PRINT", "    0 HOME : PRINT "},
      {"10 DATA 1,2:PRINT", "   10 DATA 1,2: PRINT "},
      {"10 IF X THEN PRINT", "   10 IF X THEN  PRINT "},
      {"10 IF NOT A AND NOT B THEN 20", "   10 IF  NOT A AND  NOT B THEN 20"},
      {"10 X=Y*2+3.25", "   10 X = Y * 2 + 3.25"},
      {"10 A$(1)=MID$(B$,2);", "   10 A$(1) = MID$(B$,2);"},
      {"10 HGR:HPLOT 0,0 TO 9,9", "   10 HGR : HPLOT 0,0 TO 9,9"},
      {"10 REM  A:B \"C", "   10 REM  A:B \"C"},
      {"10 DATA \"A:B\", C :D", "   10 DATA \"A:B\", C : D"},
      {"10 PRINT \"X:Y\";Z%", "   10 PRINT \"X:Y\";Z%"},
      {"10 GOSUB 20:RETURN", "   10 GOSUB 20 : RETURN"},
      {"10 ?CHR$(4);\"CATALOG\"", "   10 PRINT CHR$(4);\"CATALOG\""},
      {"10 print x1", "   10 PRINT x1"},
  };
  for (const Case& c : cases) EXPECT_EQ(listText(c.program), c.listing) << c.program;
  EXPECT_EQ(listText("10 HOME\n20 TEXT"), "   10 HOME\n   20 TEXT");
}

TEST(BasicLister, ForLoopsIndent) {
  EXPECT_EQ(listText("10 FOR I=1 TO 10\n20 PRINT I\n30 NEXT I\n40 END"),
            "   10 FOR I = 1 TO 10\n   20    PRINT I\n   30 NEXT I\n   40 END");
  EXPECT_EQ(listText("10 FOR I=1 TO 2:FOR J=1 TO 2\n20 X=1\n30 NEXT J\n40 NEXT I\n50 NEXT\n60 END"),
            "   10 FOR I = 1 TO 2 : FOR J = 1 TO 2\n   20       X = 1\n   30    NEXT J\n   40 NEXT I\n"
            "   50 NEXT \n   60 END");
  // A whole loop on one line, and FOR inside strings, REM and DATA, change nothing.
  EXPECT_EQ(listText("10 FOR I=1 TO 2:NEXT\n20 PRINT \"FOR\":DATA FOR:REM FOR\n30 END"),
            "   10 FOR I = 1 TO 2 : NEXT \n   20 PRINT \"FOR\" : DATA FOR: REM FOR\n   30 END");
}

TEST(BasicLister, StoredCharacters) {
  // Control bytes in and outside strings, 127, and braces that would or
  // would not read back as a group.
  EXPECT_EQ(list(image({{10, {0xBA, '"', 4, '"', ':', 4}}})), "   10 PRINT \"{ctrl-d}\" : {ctrl-d}");
  EXPECT_EQ(list(image({{10, {0xB2, 127, '{', '^', 'A', '}', '{', 'X', '}'}}})), "   10 REM{del}{chr:123}^A}{X}");
  // Bytes with bit 7 set list as their low seven bits.
  EXPECT_EQ(list(image({{10, {0xB2, 0xC8, 0xC9, 0x87}}})), "   10 REMHI{ctrl-g}");
  // Every control byte, plain or with bit 7 set, is spelled as controlText spells it.
  for (int b = 1; b < 128; b = (b == 31) ? 127 : b + 1) {
    const std::string group = k7m::native::basic::controlText(static_cast<std::uint8_t>(b));
    EXPECT_EQ(list(image({{1, {0xB2, static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b | 0x80)}}})),
              "    1 REM" + group + group);
  }
  // Token bytes Applesoft does not define vanish.
  EXPECT_EQ(list(image({{10, {'A', 0xEB, 0xFF, 'B'}}})), "   10 AB");
}

// A string holding $80 (0 once reduced to seven bits) must not end the
// listing text: LIST shows nothing for it, and so does the lister.
TEST(BasicLister, ByteThatReducesToZeroDoesNotCutTheListing) {
  EXPECT_EQ(list(image({{10, {0xBA, '"', 'A', 0x80, 'B', '"'}}, {20, {0x97}}})), "   10 PRINT \"AB\"\n   20 HOME");
}

TEST(BasicLister, WalkStopsAtMalformedData) {
  const Bytes ordered = image({{20, {0x80}}, {10, {0x80}}});
  EXPECT_EQ(list(ordered), "   20 END");
  EXPECT_EQ(list(image({{10, {0x80}}, {64000, {0x80}}})), "   10 END");
  EXPECT_EQ(list(image({{10, {0x80}}, {10, {0x80}}})), "   10 END");
  // Lines are taken as they lie: a wrong link changes nothing.
  Bytes badLink = image({{10, {0x80}}, {20, {0x80}}});
  badLink[0] = 0x55;
  EXPECT_EQ(list(badLink), "   10 END\n   20 END");
  // A zero link ends the program.
  Bytes zeroLink = image({{10, {0x80}}, {20, {0x80}}});
  zeroLink[6] = zeroLink[7] = 0;
  EXPECT_EQ(list(zeroLink), "   10 END");
  // A last line without its terminator is listed up to the end of the data.
  EXPECT_EQ(list(Bytes{0x07, 0x08, 0x0A, 0x00, 0xBA, 'X'}), "   10 PRINT X");
  EXPECT_EQ(list(Bytes{0x07, 0x08, 0x0A, 0x00}), "");
  EXPECT_EQ(list(Bytes{}), "");
  EXPECT_STREQ(BasicDetokenizer::detokenizeApplesoft(nullptr, 10, false), "");
  const std::uint8_t one[] = {1, 1, 1, 1, 1};
  EXPECT_STREQ(BasicDetokenizer::detokenizeApplesoft(one, -5, false), "");
}

TEST(BasicLister, LengthPrefix) {
  const Bytes program = image({{10, {0xBA}}, {20, {0x80}}});
  Bytes prefixed = {static_cast<std::uint8_t>(program.size()), 0};
  prefixed.insert(prefixed.end(), program.begin(), program.end());
  EXPECT_EQ(list(prefixed, true), list(program));
  EXPECT_EQ(list(Bytes{8, 0}, true), "");
}

TEST(BasicLister, OutputAndLineBuffersAreBounded) {
  // One line of 9,000 control bytes would list as 72,000 characters; the
  // line is cut at 8,191.
  Bytes rem = {0xB2};
  rem.insert(rem.end(), 9000, 7);
  const std::string longLine = list(image({{10, rem}}));
  EXPECT_EQ(longLine.size(), 6u + 8191u);

  // Far more than the output holds: cut at 262,143 characters.
  std::vector<std::pair<int, Bytes>> lines;
  for (int n = 0; n < 400; ++n) lines.push_back({n, rem});
  const Bytes huge = image(lines);
  const char* text = BasicDetokenizer::detokenizeApplesoft(huge.data(), static_cast<std::int32_t>(huge.size()), false);
  EXPECT_EQ(std::strlen(text), 262143u);
}

// The FOR level comes from the data: one line of twenty million FORs
// followed by every later line number would ask for sixty million blanks
// per line, hours of work for a listing that holds 262,143 characters.
// Indentation stops where the output is full.
TEST(BasicLister, IndentationFromTheDataIsBoundedByTheOutput) {
  Bytes data = {0x01, 0x08, 10, 0};
  data.insert(data.end(), 20'000'000, 0x81);
  data.push_back(0);
  for (int number = 11; number <= 63999; ++number) {
    data.insert(data.end(),
                {0x01, 0x08, static_cast<std::uint8_t>(number & 0xFF), static_cast<std::uint8_t>(number >> 8), 0});
  }
  const std::string text = list(data);
  ASSERT_EQ(text.size(), 262143u);
  EXPECT_EQ(text.substr(0, 14), "   10 FOR  FOR");
  const std::size_t second = text.find("\n   11 ");
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(text.find_first_not_of(' ', second + 7), std::string::npos);
}

TEST(BasicLister, RandomBytesNeverRunPastTheirEnd) {
  std::mt19937 random(99);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> size(0, 300);
  for (int round = 0; round < 3000; ++round) {
    // Each buffer is exactly as long as its data so a read beyond it shows up
    // under a memory checker.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size(random)));
    for (auto& b : data) b = static_cast<std::uint8_t>(byte(random));
    if (data.size() > 4 && round % 2 == 0) data[1] = 8;  // a nonzero link more often
    const char* text =
        BasicDetokenizer::detokenizeApplesoft(data.data(), static_cast<std::int32_t>(data.size()), round % 3 == 0);
    ASSERT_LT(std::strlen(text), 262144u);
    text =
        BasicDetokenizer::detokenizeIntegerBasic(data.data(), static_cast<std::int32_t>(data.size()), round % 3 == 0);
    ASSERT_LT(std::strlen(text), 262144u);
  }
}

// Integer BASIC: a length byte, the number, tokens and $01 per line.
TEST(BasicLister, IntegerBasic) {
  const Bytes program = {
      9,  10, 0, 0x61, 0x28, 0xC8, 0xC9, 0x29, 0x01,                          // 10 PRINT "HI"
      14, 20, 0, 0x55, 0xC9, 0x56, 0xB1, 1,    0,    0x57, 0xB3, 3, 0, 0x01,  // 20 FOR I=1 TO 3
      6,  25, 0, 0x62, 0xC9, 0x01,                                            // 25 PRINT I
      6,  30, 0, 0x59, 0xC9, 0x01,                                            // 30 NEXT I
      10, 40, 0, 0x5D, 0xC8, 0xC9, 0x87, 0xA0, 0xC1, 0x01,                    // 40 REM HI^G A
      11, 50, 0, 0xD8, 0xB2, 0x71, 0xB0, 0xFF, 0xFF, 0x01, 0x00,              // 50 X2=-1 (padded)
      2,  60, 0,                                                              // length below 4 ends it
  };
  const char* text =
      BasicDetokenizer::detokenizeIntegerBasic(program.data(), static_cast<std::int32_t>(program.size()), false);
  EXPECT_STREQ(text,
               "   10 PRINT \"HI\"\n   20 FOR I=1 TO 3\n   25   PRINT I\n   30 NEXT I\n   40 REM HI A\n"
               "   50 X2=-1");

  // A line that would run past the data is not listed.
  const Bytes cut = {9, 10, 0, 0x61, 0x28, 0xC8};
  EXPECT_STREQ(BasicDetokenizer::detokenizeIntegerBasic(cut.data(), 6, false), "");
  const Bytes prefixed = {9, 0, 9, 10, 0, 0x61, 0x28, 0xC8, 0xC9, 0x29, 0x01};
  EXPECT_STREQ(BasicDetokenizer::detokenizeIntegerBasic(prefixed.data(), 11, true), "   10 PRINT \"HI\"");
}

}  // namespace
