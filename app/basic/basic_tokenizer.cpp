/*
 * Turns Applesoft source text into the byte image the interpreter keeps in memory. The text is
 * first cut into numbered lines, which are sorted and merged. Each line then runs through a small
 * state machine that swaps keywords for one-byte tokens, while strings, REM and DATA text keep
 * their characters apart from {...} groups. The image grows line by line, and a line's link is
 * patched in once its length is known. The keyword list is the only shared state; it is built on
 * first use and only read afterwards.
 */
#include "app/basic/basic_tokenizer.h"

#include <algorithm>

#include "app/basic/basic_text.h"

namespace k7m {

// The position in this table is the encoding: entry i stands for byte $80 + i, so END is $80 and
// MID$, entry 106, is $EA. Adding, removing or moving an entry changes the tokens of those after
// it.
const char* const APPLESOFT_TOKENS[APPLESOFT_TOKEN_COUNT] = {
    "END",  "FOR",  "NEXT",    "DATA",   "INPUT",  "DEL",    "DIM",     "READ",    "GR",      "TEXT",  "PR#",
    "IN#",  "CALL", "PLOT",    "HLIN",   "VLIN",   "HGR2",   "HGR",     "HCOLOR=", "HPLOT",   "DRAW",  "XDRAW",
    "HTAB", "HOME", "ROT=",    "SCALE=", "SHLOAD", "TRACE",  "NOTRACE", "NORMAL",  "INVERSE", "FLASH", "COLOR=",
    "POP",  "VTAB", "HIMEM:",  "LOMEM:", "ONERR",  "RESUME", "RECALL",  "STORE",   "SPEED=",  "LET",   "GOTO",
    "RUN",  "IF",   "RESTORE", "&",      "GOSUB",  "RETURN", "REM",     "STOP",    "ON",      "WAIT",  "LOAD",
    "SAVE", "DEF",  "POKE",    "PRINT",  "CONT",   "LIST",   "CLEAR",   "GET",     "NEW",     "TAB(",  "TO",
    "FN",   "SPC(", "THEN",    "AT",     "NOT",    "STEP",   "+",       "-",       "*",       "/",     "^",
    "AND",  "OR",   ">",       "=",      "<",      "SGN",    "INT",     "ABS",     "USR",     "FRE",   "SCRN(",
    "PDL",  "POS",  "SQR",     "RND",    "LOG",    "EXP",    "COS",     "SIN",     "TAN",     "ATN",   "PEEK",
    "LEN",  "STR$", "VAL",     "ASC",    "CHR$",   "LEFT$",  "RIGHT$",  "MID$",
};

namespace {

// These three repeat positions in APPLESOFT_TOKENS and must agree with it: DATA is entry 3, REM
// entry 50 ($80 + 50 = $B2) and PRINT entry 58 ($80 + 58 = $BA).
constexpr std::uint8_t TOKEN_DATA = 0x83;
constexpr std::uint8_t TOKEN_REM = 0xB2;
constexpr std::uint8_t TOKEN_PRINT = 0xBA;
constexpr std::int32_t MAX_LINE_NUMBER = 63999;
// Tested before the digits are added up, so the sum cannot pass 99999 or overflow. Leading zeros
// count too: 000010 has six digits, and its line is left out.
constexpr int MAX_LINE_NUMBER_DIGITS = 5;

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Stores one character of a string, REM or DATA: a {...} group becomes its
// byte, anything else is taken as it stands (bytes above 127 included, one
// byte at a time, so text that is not ASCII never swallows its neighbours).
std::size_t storeEscaped(std::string_view text, std::size_t pos, std::vector<std::uint8_t>& out) {
  std::uint8_t byte = 0;
  std::size_t consumed = 0;
  if (basic_text::decodeToken(text, pos, byte, consumed)) {
    out.push_back(byte);
    return pos + consumed;
  }
  out.push_back(static_cast<std::uint8_t>(text[pos]));
  return pos + 1;
}

// Returns the first entry that matches at `pos`, so the list has to be sorted longest first: HGR2
// must be tried before HGR, and ATN before AT. `pos` must lie inside the text. The result points
// into `keywords` and is valid only while that vector is unchanged.
const KeywordEntry* matchKeyword(std::string_view text, std::size_t pos, const std::vector<KeywordEntry>& keywords) {
  const std::size_t left = text.size() - pos;
  const char first = upperAscii(text[pos]);
  for (const KeywordEntry& entry : keywords) {
    const auto length = static_cast<std::size_t>(entry.length);
    if (length > left || entry.text[0] != first) continue;
    bool same = true;
    for (std::size_t i = 1; i < length && same; ++i) same = upperAscii(text[pos + i]) == entry.text[i];
    if (same) return &entry;
  }
  return nullptr;
}

// Appends to `out` without clearing it, so the caller can place a line header first. The mode is
// local and starts as Normal, so a string left open ends with its line.
void appendLineTokens(std::string_view text, const std::vector<KeywordEntry>& keywords,
                      std::vector<std::uint8_t>& out) {
  enum class Mode { Normal, Quote, Rem, Data };
  Mode mode = Mode::Normal;
  bool quoteInData = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    switch (mode) {
      case Mode::Rem:
        pos = storeEscaped(text, pos, out);
        continue;
      case Mode::Quote:
        pos = storeEscaped(text, pos, out);
        // `c` was read before decoding. A group starts with a brace, so whatever byte it stands
        // for, it cannot close the string.
        if (c == '"') mode = quoteInData ? Mode::Data : Mode::Normal;
        continue;
      case Mode::Data:
        // A string inside DATA returns to Data mode, not Normal. In DATA "A:B",C the colon is
        // therefore part of the item and does not end the statement.
        if (c == '"') {
          out.push_back('"');
          ++pos;
          quoteInData = true;
          mode = Mode::Quote;
          continue;
        }
        if (c != ':') {
          pos = storeEscaped(text, pos, out);
          continue;
        }
        mode = Mode::Normal;  // the colon ends the DATA items and is stored below
        break;
      case Mode::Normal:
        break;
    }

    // Blanks are dropped only in Normal mode: PRINT A becomes BA 41.
    if (c == ' ') {
      ++pos;
    } else if (c == '"') {
      out.push_back('"');
      ++pos;
      quoteInData = false;
      mode = Mode::Quote;
    } else if (c == '?') {
      out.push_back(TOKEN_PRINT);
      ++pos;
    } else if (c == '{') {
      pos = storeEscaped(text, pos, out);
    } else if (const KeywordEntry* entry = matchKeyword(text, pos, keywords)) {
      out.push_back(entry->token);
      pos += static_cast<std::size_t>(entry->length);
      // The new mode applies from the next character on, so the blank after the keyword is kept:
      // REM HI becomes B2 20 48 49.
      if (entry->token == TOKEN_DATA) mode = Mode::Data;
      if (entry->token == TOKEN_REM) mode = Mode::Rem;
    } else {
      out.push_back(static_cast<std::uint8_t>(c));
      ++pos;
    }
  }
}

}  // namespace

std::vector<BasicLine> parseSource(const char* text, std::vector<std::int32_t>& duplicates) {
  std::vector<BasicLine> lines;
  if (text == nullptr) return lines;

  const char* p = text;
  while (*p != '\0') {
    const char* start = p;
    while (*p != '\0' && *p != '\n' && *p != '\r') ++p;
    const std::string_view line(start, static_cast<std::size_t>(p - start));
    // CR LF counts as one line end; a lone CR or LF also ends a line.
    if (*p == '\r' && p[1] == '\n') {
      p += 2;
    } else if (*p != '\0') {
      ++p;
    }

    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t digitsStart = i;
    while (i < line.size() && isDigit(line[i])) ++i;
    const std::size_t digits = i - digitsStart;
    if (digits == 0 || digits > MAX_LINE_NUMBER_DIGITS) continue;
    std::int32_t number = 0;
    for (std::size_t d = digitsStart; d < i; ++d) number = number * 10 + (line[d] - '0');
    if (number > MAX_LINE_NUMBER) continue;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) continue;  // a bare number neither makes nor deletes a line here
    lines.push_back(BasicLine{number, std::string(line.substr(i))});
  }

  // The sort must be stable: lines with equal numbers stay in source order, and the merge below
  // relies on that to let the later one win.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const BasicLine& a, const BasicLine& b) { return a.number < b.number; });

  // The last text given for a number wins, as when a line is typed again.
  std::vector<BasicLine> merged;
  merged.reserve(lines.size());
  for (BasicLine& line : lines) {
    if (!merged.empty() && merged.back().number == line.number) {
      merged.back().text = std::move(line.text);
      // The input is sorted, so a third line with the same number finds it at the back and is not
      // reported again. For 10 A, 20 B, 10 C the result is 10 C, 20 B, with 10 as the duplicate.
      if (duplicates.empty() || duplicates.back() != line.number) duplicates.push_back(line.number);
    } else {
      merged.push_back(std::move(line));
    }
  }
  return merged;
}

const std::vector<KeywordEntry>& buildKeywordList() {
  // A function-local static is initialised once even when threads race to it.
  static const std::vector<KeywordEntry> keywords = [] {
    std::vector<KeywordEntry> list;
    list.reserve(APPLESOFT_TOKEN_COUNT);
    for (int i = 0; i < APPLESOFT_TOKEN_COUNT; ++i) {
      const std::string name = APPLESOFT_TOKENS[i];
      list.push_back(KeywordEntry{name, static_cast<std::uint8_t>(0x80 + i), static_cast<std::int32_t>(name.size())});
    }
    // Tokens were assigned above from table positions, so sorting cannot change them. Keywords of
    // equal length can never match at the same place, so their order does not matter.
    std::stable_sort(list.begin(), list.end(),
                     [](const KeywordEntry& a, const KeywordEntry& b) { return a.length > b.length; });
    return list;
  }();
  return keywords;
}

// Gives the token bytes alone, without link, line number or closing $00.
std::vector<std::uint8_t> tokenizeLine(std::string_view lineText, const std::vector<KeywordEntry>& keywords) {
  std::vector<std::uint8_t> out;
  out.reserve(lineText.size());
  appendLineTokens(lineText, keywords, out);
  return out;
}

// For 10 PRINT at $0801 the line takes 4 + 1 + 1 = 6 bytes, so its link is $0807: 07 08 0A 00 BA
// 00, then the end marker 00 00.
BasicProgramImage tokenizeBasicProgram(const char* text, std::uint16_t loadAddress) {
  BasicProgramImage image;
  if (text == nullptr) return image;
  const std::vector<BasicLine> lines = parseSource(text, image.duplicateLines);
  if (lines.empty()) return image;
  const std::vector<KeywordEntry>& keywords = buildKeywordList();

  std::vector<std::uint8_t>& bytes = image.bytes;
  std::uint32_t address = loadAddress;
  for (const BasicLine& line : lines) {
    // An index, not a pointer, because appending the tokens may move the vector's storage.
    const std::size_t start = bytes.size();
    bytes.insert(bytes.end(), 4, 0);  // link and number, filled in once the length is known
    appendLineTokens(line.text, keywords, bytes);
    bytes.push_back(0);
    address += static_cast<std::uint32_t>(bytes.size() - start);
    bytes[start] = static_cast<std::uint8_t>(address & 0xFF);
    bytes[start + 1] = static_cast<std::uint8_t>((address >> 8) & 0xFF);
    bytes[start + 2] = static_cast<std::uint8_t>(line.number & 0xFF);
    bytes[start + 3] = static_cast<std::uint8_t>((line.number >> 8) & 0xFF);
  }
  // The last line's link points at these two bytes, where a zero link ends the chain.
  bytes.push_back(0);
  bytes.push_back(0);
  image.lineCount = static_cast<std::int32_t>(lines.size());
  return image;
}

}  // namespace k7m
