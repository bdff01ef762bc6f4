/*
 * Reads the number at the start of typed text and checks its range before a caller can use it.
 * Both readers skip leading blanks, ignore whatever follows the number and report a refusal
 * through the result's error text, leaving ok false and value 0.
 */
#include "app/basic/basic_values.h"

#include <cmath>
#include <cstdlib>

#include "app/basic/basic_lines.h"

namespace k7m::native::basic {

RealValue realValue(std::string_view text) {
  RealValue result;
  std::size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  const std::string digits(text.substr(start));
  // Only decimal forms: strtod would also read "inf", "nan" and hex floats.
  std::size_t end = 0;
  if (end < digits.size() && (digits[end] == '+' || digits[end] == '-')) ++end;
  while (end < digits.size() && (isDigit(digits[end]) || digits[end] == '.')) ++end;
  // The exponent joins the prefix only if at least one digit follows it: 1E5 is taken whole, while
  // 1E and 1E+ are read as 1.
  if (end < digits.size() && upper(digits[end]) == 'E') {
    std::size_t exponent = end + 1;
    if (exponent < digits.size() && (digits[exponent] == '+' || digits[exponent] == '-')) ++exponent;
    if (exponent < digits.size() && isDigit(digits[exponent])) {
      while (exponent < digits.size() && isDigit(digits[exponent])) ++exponent;
      end = exponent;
    }
  }
  const std::string prefix = digits.substr(0, end);
  char* stop = nullptr;
  // The scan lets several points through, but strtod stops at the second, so 1.2.3 gives 1.2. A
  // value such as 1E999 comes back as infinity and is refused below.
  const double value = prefix.empty() ? 0.0 : std::strtod(prefix.c_str(), &stop);
  if (!std::isfinite(value) || std::fabs(value) > APPLESOFT_REAL_LIMIT) {
    result.error = "Applesoft reals lie between -1.7E38 and 1.7E38: the variable was not changed";
    return result;
  }
  result.ok = true;
  result.value = value;
  return result;
}

IntegerValue integerValue(std::string_view text) {
  IntegerValue result;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  bool tooLarge = false;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    // 32768 must pass here because the sign is applied later: -32768 is valid, while a positive
    // 32768 fails the range test after the loop.
    if (value > 32768) {
      tooLarge = true;
      value = 32769;  // saturated, so very long runs never overflow
    }
  }
  if (negative) value = -value;
  if (tooLarge || value < -32768 || value > 32767) {
    result.error = "Integer variables hold -32768 to 32767: the variable was not changed";
    return result;
  }
  result.ok = true;
  result.value = static_cast<std::int16_t>(value);
  return result;
}

}  // namespace k7m::native::basic
