#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Numbers typed in for Applesoft variables, checked against what the
// interpreter can hold before anything is stored.
namespace k7m::native::basic {

// Largest magnitude of an Applesoft real: (2 - 2^-31) * 2^126.
inline constexpr double APPLESOFT_REAL_LIMIT = 1.70141183420855e38;

struct RealValue {
  bool ok = false;
  double value = 0;
  std::string error;  // set when not ok
};

struct IntegerValue {
  bool ok = false;
  std::int16_t value = 0;
  std::string error;
};

// The text's leading number (blanks skipped, longest valid prefix, 0 when
// there is none); infinities, NaN and magnitudes past the limit are refused.
RealValue realValue(std::string_view text);
// The text's leading decimal integer (blanks skipped, optional sign, 0 when
// there are no digits); refused outside -32768..32767.
IntegerValue integerValue(std::string_view text);

}  // namespace k7m::native::basic
