/*
 * Tests the readable text form of bytes that are awkward to type, written as groups in braces.
 * decodeToken tries one group at one offset, decode applies groups across a whole text and leaves
 * other text alone, and encode goes the other way. The rule that ties them together is that
 * decoding an encoded string returns the original bytes, which is checked on fixed cases, on
 * random ones and on all 256 byte values. controlText and byteText must agree with that form.
 */
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/basic/basic_text.h"

namespace {

using k7m::basic_text::decode;
using k7m::basic_text::decodeToken;
using k7m::basic_text::encode;

struct GroupCase {
  const char* text;
  int byte;  // -1: no group
};

TEST(BasicText, GroupsAndNonGroups) {
  // A chr value loses its high bit first: 155 - 128 = 27 and 251 - 128 = 123. What is left must be
  // a control code, the opening brace or 127, so 65 is refused, and so are 0 and 128, which both
  // come to 0. At most three digits are allowed, so 0027 fails although 27 is accepted.
  const GroupCase cases[] = {
      {"{CTRL-D}", 4},     {"{Ctrl+d}", 4},    {"{^D}", 4},        {"{ctrl-g}", 7},   {"{ctrl-[}", 27},
      {"{^_}", 31},        {"{ctrl-\\}", 28},  {"{del}", 127},     {"{DELETE}", 127}, {"{chr:$1b}", 27},
      {"{chr:0x1B}", 27},  {"{chr:27}", 27},   {"{chr:7}", 7},     {"{chr:$87}", 7},  {"{chr:155}", 27},
      {"{chr:251}", 123},  {"{chr:123}", 123}, {"{chr:127}", 127}, {"{ctrl-dd}", -1}, {"{ctrl-}", -1},
      {"{chr:0x100}", -1}, {"{chr:256}", -1},  {"{chr:0027}", -1}, {"{chr:65}", -1},  {"{chr:0}", -1},
      {"{chr:128}", -1},   {"{ctrl-@}", -1},   {"{^@}", -1},       {"{chr:}", -1},    {"{chr:$}", -1},
      {"{chr:0x}", -1},    {"{chr:1f}", -1},   {"{chr:$fg}", -1},  {"{B}", -1},       {"{}", -1},
      {"{ctrl-1}", -1},    {"{del", -1},       {"{chr:0x07}", 7},  {"ctrl-d}", -1},
  };
  for (const GroupCase& c : cases) {
    // No row expects 0xEE or 99, so either value still being there afterwards proves that a
    // refused group wrote nothing.
    std::uint8_t byte = 0xEE;
    std::size_t consumed = 99;
    const std::string_view text = c.text;
    const bool accepted = decodeToken(text, 0, byte, consumed);
    EXPECT_EQ(accepted, c.byte >= 0) << c.text;
    if (c.byte >= 0) {
      EXPECT_EQ(byte, c.byte) << c.text;
      EXPECT_EQ(consumed, text.size()) << c.text;
    } else {
      EXPECT_EQ(byte, 0xEE) << c.text << ": outputs must stay untouched";
      EXPECT_EQ(consumed, 99u) << c.text;
    }
  }
}

TEST(BasicText, GroupMayNotSpanMoreThanThirteenCharacters) {
  std::uint8_t byte = 0;
  std::size_t consumed = 0;
  EXPECT_TRUE(decodeToken("{chr:0x007}", 0, byte, consumed));
  EXPECT_EQ(consumed, 11u);
  EXPECT_FALSE(decodeToken("{chr:0x0007}", 0, byte, consumed));  // four digits
  EXPECT_TRUE(decodeToken("{delete}xyz", 0, byte, consumed));
  EXPECT_EQ(consumed, 8u);
  // The first closing brace decides, and it lies 13 characters on.
  EXPECT_EQ(decode("{ctrl-g      }"), "{ctrl-g      }");
  // The group must begin exactly at the offset given; the function does not search ahead for a
  // brace.
  EXPECT_FALSE(decodeToken("x{^a}", 0, byte, consumed));
  EXPECT_TRUE(decodeToken("x{^a}", 1, byte, consumed));
  EXPECT_EQ(byte, 1);
  EXPECT_FALSE(decodeToken("{^a}", 10, byte, consumed));  // past the end
}

TEST(BasicText, LongTextWithoutClosingBraceDecodesAsItStands) {
  // Each of the 1048576 braces could open a group. Looking for a closing brace to the end of the
  // text from every one would take about 2^39 steps, so this also guards the limit on the search.
  const std::string braces(1 << 20, '{');
  EXPECT_EQ(decode(braces), braces);
  EXPECT_EQ(encode(braces), braces);
}

TEST(BasicText, DecodeMixesGroupsAndText) {
  // The literal is broken after \x04 because B is a hex digit and would otherwise be read as part
  // of the escape.
  EXPECT_EQ(decode("A{ctrl-d}B{x}{del}"), std::string("A\x04"
                                                      "B{x}\x7f"));
  EXPECT_EQ(decode("{{ctrl-a}"), std::string("{\x01"));
  // Decoded output is not scanned again. The brace made by the chr group joins del} as plain text
  // and does not become byte 127.
  EXPECT_EQ(decode("{chr:123}del}"), "{del}");
  EXPECT_EQ(decode(""), "");
}

TEST(BasicText, EncodeWritesGroupsOnlyWhereNeeded) {
  EXPECT_EQ(encode(std::string("\x07")), "{ctrl-g}");
  EXPECT_EQ(encode(std::string("\x1b\x1c\x1d\x1e\x1f")), "{ctrl-[}{ctrl-\\}{ctrl-]}{ctrl-^}{ctrl-_}");
  EXPECT_EQ(encode(std::string("\x7f")), "{del}");
  // A brace is escaped only where it would open a valid group. {del} needs it to survive decoding,
  // {x} does not.
  EXPECT_EQ(encode("{del}"), "{chr:123}del}");
  EXPECT_EQ(encode("{x}"), "{x}");
  // The length of 5 is given because the text holds a zero byte, where a plain C string would end.
  EXPECT_EQ(encode(std::string("A\0B\x80\xff", 5)), std::string("A\0B\x80\xff", 5));
  EXPECT_EQ(decode("{chr:123}del}"), "{del}");
}

// Whatever bytes a program holds, their text form reads back as the same
// bytes. Braces, group names and control bytes are over-represented so
// near-groups are common.
TEST(BasicText, EncodeThenDecodeIsIdentityOnAnyBytes) {
  using namespace std::string_literals;
  // The s suffix keeps the zero byte at the end of the alphabet, and 0xfb is the opening brace
  // with its high bit set.
  const std::string alphabet = "{}{}^-+:$0x127adelctrhCTRL9fg \x01\x07\x1f\x7f\x80\xfb\0"s;
  // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    const int n = length(random);
    for (int i = 0; i < n; ++i) bytes.push_back(alphabet[pick(random)]);
    ASSERT_EQ(decode(encode(bytes)), bytes) << "encoded as " << encode(bytes);
  }
  std::string every;
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
  EXPECT_EQ(decode(encode(every)), every);
}

TEST(BasicText, ControlText) {
  EXPECT_EQ(k7m::native::basic::controlText(0), "");
  EXPECT_EQ(k7m::native::basic::controlText(32), "");
  EXPECT_EQ(k7m::native::basic::controlText(128), "");
  EXPECT_EQ(k7m::native::basic::controlText(9), "{ctrl-i}");
  EXPECT_EQ(k7m::native::basic::controlText(127), "{del}");
  for (int b = 1; b < 32; ++b) {
    const std::string text = k7m::native::basic::controlText(static_cast<std::uint8_t>(b));
    EXPECT_EQ(text, encode(std::string(1, static_cast<char>(b))));
    EXPECT_EQ(decode(text), std::string(1, static_cast<char>(b)));
  }
  // The editor's text for bytes that text cannot hold: a control group, or
  // for 128 and above a chr group that reads back as its own characters.
  EXPECT_EQ(k7m::native::basic::byteText(7), "{ctrl-g}");
  EXPECT_EQ(k7m::native::basic::byteText(65), "");
  EXPECT_EQ(k7m::native::basic::byteText(233), "{chr:233}");
  // 233 - 128 = 105, an ordinary letter, so the group is not accepted and stays text.
  EXPECT_EQ(decode("{chr:233}"), "{chr:233}");
}

}  // namespace
