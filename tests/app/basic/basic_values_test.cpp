/*
 * Feeds tables of text to the real and integer readers and checks the ok flag, then either the
 * value or the error text. Spaces in front are skipped, whatever follows the number is ignored,
 * and text with no number in it is a successful 0; what fails is a value out of range.
 */
#include <gtest/gtest.h>

#include "app/basic/basic_values.h"

namespace {

using namespace k7m::native::basic;

TEST(BasicValues, Reals) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"  3.5xyz", true, 3.5},
      {"-1E3", true, -1000},
      {"2E", true, 2},
      {"", true, 0},
      {"abc", true, 0},
      {"1.7E38", true, 1.7e38},
      {"-1.7E38", true, -1.7e38},
      {"1.8E38", false, 0},
      {"-2E38", false, 0},
      {"1E999", false, 0},
      {"inf", true, 0},  // not a number Applesoft knows: reads as no number
      {"nan", true, 0},
  };
  for (const auto& c : cases) {
    const RealValue got = realValue(c.text);
    EXPECT_EQ(got.ok, c.ok) << c.text;
    // The 0 in a refused row is filler and is not compared.
    if (c.ok)
      EXPECT_DOUBLE_EQ(got.value, c.value) << c.text;
    else
      EXPECT_FALSE(got.error.empty()) << c.text;
  }
}

TEST(BasicValues, Integers) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  // Both ends of the signed 16-bit range are tried with their neighbours. The last two rows
  // overflow 32 bits as well and must be refused, not wrapped into range.
  const Case cases[] = {
      {" 42", true, 42},
      {"-32768", true, -32768},
      {"32767", true, 32767},
      {"+7x", true, 7},
      {"", true, 0},
      {"32768", false, 0},
      {"-32769", false, 0},
      {"99999999999999999999", false, 0},
      {"-99999999999999", false, 0},
  };
  for (const auto& c : cases) {
    const IntegerValue got = integerValue(c.text);
    EXPECT_EQ(got.ok, c.ok) << c.text;
    if (c.ok)
      EXPECT_EQ(got.value, c.value) << c.text;
    else
      EXPECT_FALSE(got.error.empty()) << c.text;
  }
}

}  // namespace
