/*
 * Scans Applesoft source as plain characters, with no parse tree, to find line numbers, coloured
 * spans, statement ranges and loop depth. The number queries and highlight share leadingNumber, so
 * they agree on which digits form a line number and when it is too big. Highlight then walks the
 * rest of the line through keywordAt, which searches a table built once, on first use, from the
 * tokenizer's names. The statement and word scans do their own walk, tracking quotes and stopping
 * at REM. Apart from constant tables nothing is kept between calls, and positions are byte offsets
 * into the line passed in.
 */
#include "app/basic/basic_lines.h"

#include <algorithm>
#include <cstring>

#include "app/basic/basic_tokenizer.h"

namespace k7m::native::basic {

namespace {

struct KindGroup {
  Kind kind;
  std::vector<std::string_view> names;
};

// Linear search through the groups, run once per token while keywordTable is built, so its cost is
// not paid on each lookup. Names must match exactly, including a trailing "=", "(" or ":".
Kind kindOf(std::string_view name) {
  static const KindGroup groups[] = {
      {Kind::Flow, {"GOTO", "GOSUB", "RETURN", "IF", "THEN", "ON", "ONERR", "RESUME", "END", "STOP", "RUN"}},
      {Kind::Loop, {"FOR", "TO", "STEP", "NEXT"}},
      {Kind::InputOutput, {"PRINT", "INPUT", "GET", "DATA", "READ", "RESTORE"}},
      {Kind::Screen,
       {"GR",    "HGR",  "HGR2",   "TEXT",  "PLOT", "HPLOT", "HLIN", "VLIN",   "COLOR=",  "HCOLOR=", "DRAW",
        "XDRAW", "ROT=", "SCALE=", "SCRN(", "HOME", "HTAB",  "VTAB", "NORMAL", "INVERSE", "FLASH"}},
      {Kind::Machine, {"PEEK", "POKE", "CALL", "HIMEM:", "LOMEM:", "USR", "DEF", "FN"}},
      {Kind::Function, {"SGN", "INT", "ABS",  "SQR",  "RND",   "LOG",    "EXP",  "COS", "SIN", "TAN", "ATN",  "LEN",
                        "ASC", "VAL", "STR$", "CHR$", "LEFT$", "RIGHT$", "MID$", "FRE", "PDL", "POS", "TAB(", "SPC("}},
      {Kind::Declaration, {"DIM", "LET", "DEL", "NEW", "CLEAR"}},
      {Kind::Command,
       {"REM", "LOAD", "SAVE", "SHLOAD", "STORE", "RECALL", "PR#", "IN#", "WAIT", "CONT", "LIST", "TRACE", "NOTRACE",
        "SPEED=", "POP", "NOT", "AND", "OR", "&"}},
  };
  for (const auto& group : groups)
    for (const auto candidate : group.names)
      if (candidate == name) return group.kind;
  // A token listed in no group, such as AT, still gets a colour of its own as a general keyword.
  return Kind::Keyword;
}

// strchr also finds the terminating zero of its search string, so a NUL character in the text has
// to be excluded explicitly.
bool isOperatorChar(char c) { return std::strchr("+-*/^=<>", c) != nullptr && c != '\0'; }

const std::vector<KeywordKind>& keywordTable() {
  static const std::vector<KeywordKind> table = [] {
    std::vector<KeywordKind> entries;
    for (int i = 0; i < APPLESOFT_TOKEN_COUNT; ++i) {
      const std::string_view name = APPLESOFT_TOKENS[i];
      // Single-character operators stay out of the table so that highlight reaches its operator
      // branch for them. "&" is not an operator character here and remains a keyword.
      if (name.size() == 1 && isOperatorChar(name[0])) continue;
      entries.push_back({name, kindOf(name)});
    }
    // Longest names come first because keywordAt takes the first match: HGR2 must be tried before
    // HGR, and ONERR before ON. Equal lengths are ordered by name to keep the table deterministic.
    std::sort(entries.begin(), entries.end(), [](const KeywordKind& a, const KeywordKind& b) {
      if (a.name.size() != b.name.size()) return a.name.size() > b.name.size();
      return a.name < b.name;
    });
    return entries;
  }();
  return table;
}

std::size_t skipBlanks(std::string_view text, std::size_t position) {
  while (position < text.size() && text[position] == ' ') ++position;
  return position;
}

// A leading number after blanks: its value saturated just past the limit.
struct LeadingNumber {
  // Equal start and end offsets mean the line has no leading digits; value is then 0 and must not
  // be taken for line number 0.
  std::size_t digitsStart = 0;
  std::size_t digitsEnd = 0;
  std::int32_t value = 0;
};

LeadingNumber leadingNumber(std::string_view line) {
  LeadingNumber result;
  result.digitsStart = skipBlanks(line, 0);
  std::size_t position = result.digitsStart;
  while (position < line.size() && isDigit(line[position])) {
    // Accumulation stops once the value passes the limit, so a long digit run cannot overflow:
    // "640000" stays at 64000, and the largest possible value is 639999. The position still
    // advances, so digitsEnd covers the whole run.
    if (result.value <= MAX_LINE_NUMBER) result.value = result.value * 10 + (line[position] - '0');
    ++position;
  }
  result.digitsEnd = position;
  return result;
}

}  // namespace

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Changes ASCII letters alone, independent of locale; other bytes pass through as they are.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = upper(c);
  return result;
}

bool remarkAt(std::string_view text, std::size_t position) {
  return position + 3 <= text.size() && upper(text[position]) == 'R' && upper(text[position + 1]) == 'E' &&
         upper(text[position + 2]) == 'M';
}

// Empty both for a line without a number and for one above the limit; lineNumberFits tells these
// two cases apart.
std::optional<std::int32_t> lineNumber(std::string_view line) {
  const LeadingNumber number = leadingNumber(line);
  if (number.digitsEnd == number.digitsStart || number.value > MAX_LINE_NUMBER) return std::nullopt;
  return number.value;
}

// False just for a number that is too large. A line with no number passes, since there is nothing
// to exceed the limit.
bool lineNumberFits(std::string_view line) {
  const LeadingNumber number = leadingNumber(line);
  return number.digitsEnd == number.digitsStart || number.value <= MAX_LINE_NUMBER;
}

// Searches upward from index for the nearest usable number and adds 10, so unnumbered or oversized
// lines are stepped over. An index past the end is clamped to the last line. After 63980 comes
// 63990, while 63989 and above give 63999. With no number found the answer is 10.
std::int32_t nextLineNumber(const std::vector<std::string>& lines, std::int32_t index) {
  if (lines.empty() || index < 0) return 10;
  const std::int32_t last = static_cast<std::int32_t>(lines.size()) - 1;
  for (std::int32_t i = std::min(index, last); i >= 0; --i) {
    if (const auto number = lineNumber(lines[static_cast<std::size_t>(i)]))
      return *number < 63989 ? *number + 10 : MAX_LINE_NUMBER;
  }
  return 10;
}

// The result holds at least one line, even for empty text, and a final newline yields an empty
// last line. Carriage returns are dropped wherever they occur, so CRLF and LF text split alike.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines(1);
  for (const char c : text) {
    if (c == '\r') continue;
    if (c == '\n')
      lines.emplace_back();
    else
      lines.back() += c;
  }
  return lines;
}

std::string trim(std::string_view text) {
  constexpr std::string_view white = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(white);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(white);
  return std::string(text.substr(first, last - first + 1));
}

// Matches without regard to case and without requiring a word boundary, so the TO in "TOTAL" is
// found as a keyword. The returned name views the token table, not the line.
std::optional<KeywordKind> keywordAt(std::string_view line, std::size_t position) {
  if (position >= line.size()) return std::nullopt;
  const std::size_t left = line.size() - position;
  for (const auto& entry : keywordTable()) {
    // Skipping names longer than the remaining text keeps the comparison below inside the line.
    if (entry.name.size() > left) continue;
    bool equal = true;
    for (std::size_t i = 0; i < entry.name.size() && equal; ++i) equal = upper(line[position + i]) == entry.name[i];
    if (equal) return entry;
  }
  return std::nullopt;
}

// Spans come out in order, without gaps or overlaps, and together cover the whole line; an empty
// line gives none. Each branch must advance i by exactly what it adds, or this breaks.
std::vector<Span> highlight(std::string_view line) {
  std::vector<Span> spans;
  auto add = [&spans](std::size_t start, std::size_t length, Kind kind) {
    const auto s = static_cast<std::int32_t>(start);
    const auto n = static_cast<std::int32_t>(length);
    // Touching spans of the same kind are merged, which lets the branches below add single
    // characters without producing one span for each.
    if (!spans.empty() && spans.back().kind == kind && spans.back().start + spans.back().length == s) {
      spans.back().length += n;
      return;
    }
    spans.push_back({s, n, kind});
  };
  const std::size_t n = line.size();
  const LeadingNumber number = leadingNumber(line);
  if (number.digitsStart > 0) add(0, number.digitsStart, Kind::Plain);
  if (number.digitsEnd > number.digitsStart)
    add(number.digitsStart, number.digitsEnd - number.digitsStart,
        number.value > MAX_LINE_NUMBER ? Kind::BadLineNumber : Kind::LineNumber);

  std::size_t i = number.digitsEnd;
  while (i < n) {
    const char c = line[i];
    if (c == '"') {
      const std::size_t close = line.find('"', i + 1);
      // An unclosed string runs to the end of the line.
      const std::size_t end = close == std::string_view::npos ? n : close + 1;
      add(i, end - i, Kind::String);
      i = end;
      continue;
    }
    // Keywords are tried before variables because they win even when run together with other
    // letters.
    if (const auto keyword = keywordAt(line, i)) {
      add(i, keyword->name.size(), keyword->kind);
      i += keyword->name.size();
      if (keyword->name == "REM") {
        if (i < n) add(i, n - i, Kind::Remark);
        break;
      }
      if (keyword->name == "DATA") {
        bool quoted = false;
        // DATA items are literal text, so keywords inside them are not coloured. A colon ends the
        // list unless quoted, and is left for the outer loop to colour as punctuation.
        while (i < n && (quoted || line[i] != ':')) {
          const char d = line[i];
          Kind kind = Kind::Plain;
          if (d == '"') {
            kind = Kind::String;
            quoted = !quoted;
          } else if (quoted) {
            kind = Kind::String;
          } else if (isDigit(d) || d == '.') {
            kind = Kind::Number;
          } else if (d == ',') {
            kind = Kind::Punctuation;
          }
          add(i, 1, kind);
          ++i;
        }
      }
      continue;
    }
    // A name stops where a keyword begins: "SCORE" becomes the variable SC, the keyword OR and the
    // variable E. A closing "$" or "%" belongs to the name.
    if (isLetter(c)) {
      std::size_t end = i + 1;
      while (end < n && (isLetter(line[end]) || isDigit(line[end])) && !keywordAt(line, end)) ++end;
      if (end < n && (line[end] == '$' || line[end] == '%')) ++end;
      add(i, end - i, Kind::Variable);
      i = end;
      continue;
    }
    if (isDigit(c)) {
      std::size_t end = i + 1;
      while (end < n && (isDigit(line[end]) || line[end] == '.')) ++end;
      // The E joins the number just when digits follow, with or without a sign. "1E5" is one
      // number, but in "1EX" the number ends after 1 and E is examined afresh.
      if (end < n && upper(line[end]) == 'E') {
        std::size_t exponent = end + 1;
        if (exponent < n && (line[exponent] == '+' || line[exponent] == '-')) ++exponent;
        if (exponent < n && isDigit(line[exponent])) {
          while (exponent < n && isDigit(line[exponent])) ++exponent;
          end = exponent;
        }
      }
      add(i, end - i, Kind::Number);
      i = end;
      continue;
    }
    if (isOperatorChar(c))
      add(i, 1, Kind::Operator);
    else if (c != '\0' && std::strchr("(),;:", c) != nullptr)
      add(i, 1, Kind::Punctuation);
    else
      add(i, 1, Kind::Plain);
    ++i;
  }
  return spans;
}

// Splits at colons outside strings, with the line number and its blanks excluded. For 10 PRINT
// "A:B":END the ranges are 3 to 14 and 15 to 18. A line without a leading digit gives an empty
// list, while a bare number gives one empty statement.
std::vector<Statement> statements(std::string_view line) {
  std::vector<Statement> result;
  std::size_t i = skipBlanks(line, 0);
  if (i >= line.size() || !isDigit(line[i])) return result;
  while (i < line.size() && isDigit(line[i])) ++i;
  i = skipBlanks(line, i);
  const auto length = static_cast<std::int32_t>(line.size());
  Statement current{static_cast<std::int32_t>(i), length};
  bool quoted = false;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    // Everything after REM is remark, so its colons do not split; the open statement takes the
    // rest of the line.
    if (remarkAt(line, i)) break;
    if (c == ':') {
      current.end = static_cast<std::int32_t>(i);
      result.push_back(current);
      current = {static_cast<std::int32_t>(i + 1), length};
    }
  }
  current.end = length;
  result.push_back(current);
  return result;
}

// Both ends count as inside, so a cursor on a colon belongs to the statement before it, and one at
// the end of the line to the last. Columns within the line number give -1.
std::int32_t statementAt(std::string_view line, std::int32_t column) {
  const auto list = statements(line);
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].start <= column && column <= list[i].end) return static_cast<std::int32_t>(i);
  return -1;
}

// Counts whole words outside strings and before a remark: "FOR I" counts for FOR, "FORMAT" does
// not. The word must be passed in upper case, because only the text is folded.
std::int32_t countWord(std::string_view text, std::string_view word) {
  std::int32_t count = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    const bool letterBefore = i > 0 && isLetter(text[i - 1]);
    if (!letterBefore && remarkAt(text, i)) break;
    if (i + word.size() > text.size() || letterBefore) continue;
    bool equal = true;
    for (std::size_t k = 0; k < word.size() && equal; ++k) equal = upper(text[i + k]) == word[k];
    if (!equal) continue;
    const std::size_t after = i + word.size();
    if (after < text.size() && isLetter(text[after])) continue;
    ++count;
  }
  return count;
}

// A net surplus of NEXT moves its own line left, whereas a surplus of FOR moves the lines after it
// right. FOR, PRINT and NEXT on three lines give 0, 1, 0; a loop opened and closed on one line
// changes nothing. Levels stay within 0 to 8, so a stray NEXT cannot push them negative.
std::vector<std::int32_t> indentLevels(const std::vector<std::string>& lines) {
  std::vector<std::int32_t> levels;
  levels.reserve(lines.size());
  std::int32_t level = 0;
  for (const auto& line : lines) {
    std::string_view text = line;
    std::size_t start = skipBlanks(text, 0);
    if (start < text.size() && isDigit(text[start])) {
      while (start < text.size() && isDigit(text[start])) ++start;
      text = text.substr(skipBlanks(text, start));
    }
    const std::int32_t fors = countWord(text, "FOR");
    const std::int32_t nexts = countWord(text, "NEXT");
    if (nexts > fors) level = std::max(0, level - (nexts - fors));
    levels.push_back(level);
    if (fors > nexts) level = std::min(8, level + (fors - nexts));
  }
  return levels;
}

}  // namespace k7m::native::basic
