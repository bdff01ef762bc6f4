#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace k7m {

// Applesoft's keyword names for the token bytes $80 to $EA, in token order,
// spelled as the interpreter lists them (trailing "=", ":", "(" or "#" included).
inline constexpr int APPLESOFT_TOKEN_COUNT = 107;
extern const char* const APPLESOFT_TOKENS[APPLESOFT_TOKEN_COUNT];

// A program as Applesoft keeps it in memory, laid out for one load address:
// per line a link to the next line, the line number, the token bytes and $00;
// two $00 bytes end it. A program without lines is empty (no end marker).
struct BasicProgramImage {
  std::vector<std::uint8_t> bytes;
  std::int32_t lineCount = 0;
  // Numbers the source gave to more than one line, once each, ascending.
  std::vector<std::int32_t> duplicateLines;
};

// One usable source line: its number and the text after the number.
struct BasicLine {
  std::int32_t number = 0;
  std::string text;
};

struct KeywordEntry {
  std::string text;  // upper case
  std::uint8_t token = 0;
  std::int32_t length = 0;
};

// Tokenizes program text (NUL-terminated; null gives the empty image). Never
// fails: lines without a usable number or without text are left out.
BasicProgramImage tokenizeBasicProgram(const char* text, std::uint16_t loadAddress);

// The steps of tokenizeBasicProgram.
std::vector<BasicLine> parseSource(const char* text, std::vector<std::int32_t>& duplicates);
// Built once per process, longest keyword first.
const std::vector<KeywordEntry>& buildKeywordList();
std::vector<std::uint8_t> tokenizeLine(std::string_view lineText, const std::vector<KeywordEntry>& keywords);

}  // namespace k7m
