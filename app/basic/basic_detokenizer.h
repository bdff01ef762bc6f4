#pragma once

#include <cstdint>

namespace k7m {

// Integer BASIC's texts for the token bytes $00 to $7F ($01 ends a line and
// has none), blanks included as the interpreter lists them.
extern const char* const INTEGER_BASIC_TOKENS[128];

// Lists tokenized programs as text, one line per program line: the number
// right-aligned in five places, a blank, indentation for open FOR loops and
// the statements with blanks placed by fixed rules. Control characters and
// 127 in the program are written in the {...} notation of basic_text.
//
// The listing lives in one static buffer that each call overwrites, so the
// lister is not reentrant; it never allocates.
class BasicDetokenizer {
 public:
  // data holds `length` bytes of an Applesoft image (with a two-byte length
  // word ahead of it when lengthPrefixed). Returns the NUL-terminated
  // listing, valid until the next call.
  static const char* detokenizeApplesoft(const std::uint8_t* data, std::int32_t length, bool lengthPrefixed);
  static const char* detokenizeIntegerBasic(const std::uint8_t* data, std::int32_t length, bool lengthPrefixed);

 private:
  static constexpr std::int32_t OUTPUT_CAPACITY = 262144;

  static void appendChar(char c);
  static void appendStr(const char* text);
  static void appendPaddedLineNum(int n);
  static void appendBlanks(std::int64_t count);
  static void appendLine(bool first, int number, std::int64_t indent, const char* text);
  static void terminate();

  static char outputBuffer_[OUTPUT_CAPACITY];
  static std::int32_t outputLen_;
};

}  // namespace k7m
