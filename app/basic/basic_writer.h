#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace k7m {

struct BasicWriteResult {
  static constexpr std::int32_t WRITTEN = 0;
  static constexpr std::int32_t NO_LINES = 1;   // nothing written
  static constexpr std::int32_t NO_TEXT = 2;    // nothing written
  static constexpr std::int32_t TOO_LARGE = 3;  // does not fit below HIMEM; nothing written

  std::int32_t status = NO_TEXT;
  std::int32_t lines = 0;                    // lines written (WRITTEN only)
  std::size_t bytes = 0;                     // image length, end marker included (WRITTEN, TOO_LARGE)
  std::uint16_t himem = 0;                   // HIMEM used (WRITTEN, TOO_LARGE)
  std::vector<std::int32_t> duplicateLines;  // every status but NO_TEXT
};

using BasicMemoryRead = std::function<std::uint8_t(std::uint16_t)>;
using BasicMemoryWrite = std::function<void(std::uint16_t, std::uint8_t)>;

// Puts a program, given as text, at $0801 the way Applesoft holds a program
// that was typed in, and sets Applesoft's pointers so RUN and LIST work on it
// at once with no variables. Memory is reached only through the two
// callbacks, called synchronously on this thread; both must be set. On any
// status but WRITTEN, guest memory is left untouched.
BasicWriteResult writeBasicProgram(const char* text, const BasicMemoryRead& read, const BasicMemoryWrite& write);

// The same with a plain result: lines written, 0 when the text held no usable
// line, -1 when there was no text or the program did not fit.
int loadBasicProgram(const char* text, const BasicMemoryRead& read, const BasicMemoryWrite& write);

}  // namespace k7m
