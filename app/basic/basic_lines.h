#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small analyses of Applesoft program text, one line at a time: the leading
// line number, syntax colouring, statements and FOR/NEXT indentation.
namespace k7m::native::basic {

enum class Kind : std::uint8_t {
  Plain = 0,
  LineNumber = 1,
  Flow = 2,
  Loop = 3,
  InputOutput = 4,
  Screen = 5,
  Machine = 6,
  Function = 7,
  Declaration = 8,
  Command = 9,
  Keyword = 10,
  String = 11,
  Number = 12,
  Variable = 13,
  Operator = 14,
  Punctuation = 15,
  Remark = 16,
  BadLineNumber = 17,
};

struct Span {
  std::int32_t start = 0;
  std::int32_t length = 0;
  Kind kind = Kind::Plain;
};

struct Statement {
  std::int32_t start = 0;
  std::int32_t end = 0;  // exclusive
};

struct KeywordKind {
  std::string_view name;
  Kind kind = Kind::Keyword;
};

inline constexpr std::int32_t MAX_LINE_NUMBER = 63999;

std::optional<std::int32_t> lineNumber(std::string_view line);
bool lineNumberFits(std::string_view line);
std::int32_t nextLineNumber(const std::vector<std::string>& lines, std::int32_t index);
std::vector<std::string> splitLines(std::string_view text);
std::string trim(std::string_view text);
std::optional<KeywordKind> keywordAt(std::string_view line, std::size_t position);
std::vector<Span> highlight(std::string_view line);
std::vector<Statement> statements(std::string_view line);
std::int32_t statementAt(std::string_view line, std::int32_t column);
std::vector<std::int32_t> indentLevels(const std::vector<std::string>& lines);
std::int32_t countWord(std::string_view text, std::string_view word);

// Whether the letters R, E, M (either case) begin at `position` with at least
// three characters left.
bool remarkAt(std::string_view text, std::size_t position);
bool isLetter(char c);
bool isDigit(char c);
char upper(char c);
std::string upperCase(std::string_view text);

}  // namespace k7m::native::basic
