#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/basic/basic_writer.h"

namespace k7m::native::basic {

// 1-based positions of the editor lines that hold something but that the
// writer leaves out: no line number 0 to 63999, or a number with nothing
// after it. Blank lines are not counted.
std::vector<std::int32_t> unwrittenLines(std::string_view text);

struct WriteReport {
  std::string text;
  bool isError = false;
};

// What the user is told after a successful write of `text`: the lines
// written, the numbers given twice, and the editor lines that were left out.
WriteReport writeMessage(const BasicWriteResult& result, std::string_view text);

}  // namespace k7m::native::basic
