/*
 * Turns tokenized Applesoft and Integer BASIC programs back into readable text. Each entry point
 * steps through the line records, lists one line into a buffer on the stack and appends it,
 * numbered and indented, to the shared static output. Loop counts steer the indentation: surplus
 * NEXTs move their own line left, surplus FORs move the lines after them right. A malformed record
 * ends the listing early, and what was listed up to there is still terminated and returned.
 */
#include "app/basic/basic_detokenizer.h"

#include <cstdio>
#include <string_view>

#include "app/basic/basic_text.h"
#include "app/basic/basic_tokenizer.h"

namespace k7m {

// Indexed directly by the token byte, so the order and the count of the entries must stay as they
// are. nullptr marks the byte without a text, and listIntegerLine tests for it before writing.
const char* const INTEGER_BASIC_TOKENS[128] = {
    " HIMEM: ", nullptr,    "_",         ":",       " LOAD ",  " SAVE ",  " CON ",    " RUN ",    " RUN ",   " DEL ",
    ",",        " NEW ",    " CLR ",     " AUTO ",  ",",       " MAN ",   " HIMEM: ", " LOMEM: ", "+",       "-",
    "*",        "/",        "=",         "#",       ">=",      ">",       "<=",       "<>",       "<",       " AND ",
    " OR ",     " MOD ",    "^",         "+",       "(",       ",",       " THEN ",   " THEN ",   ",",       ",",
    "\"",       "\"",       "(",         "!",       "!",       "(",       "PEEK",     "RND",      "SGN",     "ABS",
    "PDL",      "RNDX",     "(",         "+",       "-",       " NOT ",   "(",        "=",        "#",       "LEN(",
    "ASC(",     "SCRN(",    ",",         "(",       "$",       "$",       "(",        ",",        ",",       ";",
    ";",        ";",        ",",         ",",       ",",       " TEXT ",  " GR ",     " CALL ",   " DIM ",   " DIM ",
    " TAB ",    " END ",    " INPUT ",   " INPUT ", " INPUT ", " FOR ",   "=",        " TO ",     " STEP ",  " NEXT ",
    ",",        " RETURN ", " GOSUB ",   " REM ",   " LET ",   " GOTO ",  " IF ",     " PRINT ",  " PRINT ", " PRINT ",
    " POKE ",   ",",        " COLOR= ",  " PLOT ",  ",",       " HLIN ",  ",",        " AT ",     " VLIN ",  ",",
    " AT ",     " VTAB ",   "=",         "=",       ")",       ")",       " LIST ",   ",",        " LIST ",  " POP ",
    " NODSP ",  " DSP ",    " NOTRACE ", " DSP ",   " DSP ",   " TRACE ", " PR# ",    " IN# ",
};

// Both listers write here, so a listing of either kind overwrites the previous one. The length
// stays at OUTPUT_CAPACITY - 1 or below, which leaves room for the closing NUL.
char BasicDetokenizer::outputBuffer_[BasicDetokenizer::OUTPUT_CAPACITY];
std::int32_t BasicDetokenizer::outputLen_ = 0;

namespace {

// These bytes must agree with the positions in APPLESOFT_TOKENS, which is indexed by the byte less
// $80: FOR is entry 1, DATA entry 3.
constexpr std::uint8_t TOKEN_FOR = 0x81;
constexpr std::uint8_t TOKEN_NEXT = 0x82;
constexpr std::uint8_t TOKEN_DATA = 0x83;
constexpr std::uint8_t TOKEN_REM = 0xB2;
// Gives index 106, so the token table must have at least 107 entries for the look-up in
// listApplesoftLine to stay inside it.
constexpr std::uint8_t LAST_TOKEN = 0xEA;
constexpr int APPLESOFT_INDENT = 3;
constexpr int INTEGER_INDENT = 2;
constexpr std::uint8_t INTEGER_FOR = 0x55;
constexpr std::uint8_t INTEGER_NEXT = 0x59;
constexpr std::uint8_t INTEGER_LINE_END = 0x01;
constexpr std::uint8_t INTEGER_QUOTE_OPEN = 0x28;
constexpr std::uint8_t INTEGER_QUOTE_CLOSE = 0x29;
constexpr std::uint8_t INTEGER_REM = 0x5D;
constexpr std::uint8_t INTEGER_NUMBER_FIRST = 0xB0;
constexpr std::uint8_t INTEGER_NUMBER_LAST = 0xB9;
// Longest run the {...} reader could take as one group.
constexpr int GROUP_LOOKAHEAD = 16;

// A name takes effect when it is spelled exactly as in APPLESOFT_TOKENS; an entry that equals no
// token does nothing.
constexpr const char* BLANK_BEFORE[] = {
    "FOR",    "NEXT",    "DATA",    "INPUT", "DIM",    "READ",  "GR",     "TEXT",   "CALL",   "PLOT",  "HLIN",
    "VLIN",   "HGR2",    "HGR",     "HPLOT", "DRAW",   "XDRAW", "HTAB",   "HOME",   "SHLOAD", "TRACE", "NOTRACE",
    "NORMAL", "INVERSE", "FLASH",   "POP",   "VTAB",   "ONERR", "RESUME", "RECALL", "STORE",  "LET",   "GOTO",
    "RUN",    "IF",      "RESTORE", "GOSUB", "RETURN", "REM",   "STOP",   "ON",     "WAIT",   "LOAD",  "SAVE",
    "DEF",    "POKE",    "PRINT",   "CONT",  "LIST",   "CLEAR", "GET",    "NEW",    "TO",     "FN",    "THEN",
    "AT",     "NOT",     "STEP",    "AND",   "OR",     "END",
};

// Kept apart from the list above because many statements need a blank in front but take no
// argument, such as HOME and GR.
constexpr const char* BLANK_AFTER[] = {
    "GOTO",  "GOSUB", "THEN",  "TO",   "STEP", "AND",   "OR",   "NOT",  "IF",   "ON",   "LET",  "FOR",
    "NEXT",  "PRINT", "INPUT", "READ", "DATA", "DIM",   "DEF",  "POKE", "CALL", "PLOT", "HLIN", "VLIN",
    "HPLOT", "DRAW",  "XDRAW", "HTAB", "VTAB", "ONERR", "WAIT", "GET",  "AT",   "FN",
};

template <std::size_t N>
bool listed(const char* const (&list)[N], std::string_view name) {
  for (const char* entry : list) {
    if (name == entry) return true;
  }
  return false;
}

// Whether each token gets a blank before or after it, worked out once from
// the two lists so the per-byte path is a table look-up.
struct TokenSpacing {
  bool before[APPLESOFT_TOKEN_COUNT] = {};
  bool after[APPLESOFT_TOKEN_COUNT] = {};
  TokenSpacing() {
    for (int i = 0; i < APPLESOFT_TOKEN_COUNT; ++i) {
      before[i] = listed(BLANK_BEFORE, APPLESOFT_TOKENS[i]);
      after[i] = listed(BLANK_AFTER, APPLESOFT_TOKENS[i]);
    }
  }
};

const TokenSpacing& tokenSpacing() {
  // Built at the first call and shared by later ones, so the string comparisons are paid for once.
  static const TokenSpacing spacing;
  return spacing;
}

bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool isLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isOperator(std::uint8_t c) {
  return c == '+' || c == '-' || c == '*' || c == '/' || c == '^' || c == '=' || c == '<' || c == '>';
}

// One program line is assembled here before it goes to the output; what
// does not fit is dropped.
template <int Capacity>
struct LineBuffer {
  char text[Capacity];
  int length = 0;
  void put(char c) {
    // The last place is kept free for terminate, so an Applesoft line holds at most 8191
    // characters.
    if (length < Capacity - 1) text[length++] = c;
  }
  void put(const char* s) {
    while (*s != '\0') put(*s++);
  }
  void put(std::string_view s) {
    for (char c : s) put(c);
  }
  void terminate() { text[length] = '\0'; }
};

using ApplesoftLine = LineBuffer<8192>;
using IntegerLine = LineBuffer<4096>;

// A byte taken from a string, REM or DATA, reduced to 7 bits as LIST shows it.
void putStoredChar(ApplesoftLine& out, const std::uint8_t* line, int index, int lineLength) {
  // A stored $C1 becomes $41, the letter A.
  const auto c = static_cast<std::uint8_t>(line[index] & 0x7F);
  if (c == 127) {
    out.put("{del}");
  } else if (c >= 1 && c <= 31) {
    // Spelled as controlText spells it, without building a string per byte.
    out.put("{ctrl-");
    // 1 to 26 become the letters a to z, so 3 gives {ctrl-c}. 27 to 31 index the five signs of the
    // literal, so 29 gives the closing square bracket.
    out.put(c <= 26 ? static_cast<char>('a' + c - 1) : "[\\]^_"[c - 27]);
    out.put('}');
  } else if (c == '{') {
    // The text from the brace on is collected in 7 bits, as it will be written, and no further
    // than the end of the line.
    char ahead[GROUP_LOOKAHEAD];
    int n = 0;
    for (; n < GROUP_LOOKAHEAD && index + n < lineLength; ++n) {
      ahead[n] = static_cast<char>(line[index + n] & 0x7F);
    }
    std::uint8_t ignored = 0;
    std::size_t span = 0;
    const bool group = basic_text::decodeToken(std::string_view(ahead, static_cast<std::size_t>(n)), 0, ignored, span);
    // A brace that happens to open a valid group is spelled out; otherwise reading the listing
    // back would turn plain program text into one control character. A brace that opens no group
    // stays as it is.
    out.put(group ? "{chr:123}" : "{");
  } else if (c != 0) {
    // $80 reduces to 0, which LIST shows as nothing; written out it would end
    // the listing text early.
    out.put(static_cast<char>(c));
  }
}

// The kind of thing written last. The next item looks at it to decide whether a blank is still
// needed, with Start standing for a line that has no text yet.
enum class Spacing { Start, Keyword, Operator, Punct, Space, Number, Variable, String, Text };

void listApplesoftLine(ApplesoftLine& out, const std::uint8_t* line, int length) {
  const TokenSpacing& spacing = tokenSpacing();
  enum class Mode { Normal, String, Rem, Data };
  Mode mode = Mode::Normal;
  bool dataQuote = false;
  Spacing last = Spacing::Start;

  for (int i = 0; i < length; ++i) {
    const std::uint8_t b = line[i];
    // REM has no way back to Normal: colons, quotes and token bytes up to the end of the line are
    // text.
    if (mode == Mode::Rem) {
      putStoredChar(out, line, i, length);
      continue;
    }
    // Only a quote ends a string, so one left open takes the rest of the line as text, colons
    // included.
    if (mode == Mode::String) {
      if (b == '"') {
        out.put('"');
        mode = Mode::Normal;
        last = Spacing::String;
      } else {
        putStoredChar(out, line, i, length);
      }
      continue;
    }
    if (mode == Mode::Data) {
      if (b == '"') {
        out.put('"');
        dataQuote = !dataQuote;
      } else if (b == ':' && !dataQuote) {
        out.put(": ");
        mode = Mode::Normal;
        last = Spacing::Punct;
      } else {
        putStoredChar(out, line, i, length);
      }
      continue;
    }

    if (b >= 0x80 && b <= LAST_TOKEN) {
      const int index = b - 0x80;
      const std::string_view name = APPLESOFT_TOKENS[index];
      // The leading blank is left out at the start of a line and after punctuation, which includes
      // the colon.
      if (spacing.before[index] && last != Spacing::Start && last != Spacing::Punct) out.put(' ');
      if (b == TOKEN_REM) {
        out.put(name);
        mode = Mode::Rem;
      } else if (b == TOKEN_DATA) {
        // No blank is added after DATA or REM. Their text follows byte by byte with its own
        // blanks, so adding one would change the data.
        out.put(name);
        mode = Mode::Data;
        dataQuote = false;
        last = Spacing::Keyword;
      } else if (name.size() == 1 && isOperator(static_cast<std::uint8_t>(name[0]))) {
        out.put(' ');
        out.put(name);
        out.put(' ');
        last = Spacing::Operator;
      } else {
        out.put(name);
        if (spacing.after[index]) {
          out.put(' ');
          // Recording Space makes a blank stored right after the keyword disappear: a PRINT token
          // followed by a stored blank lists with one blank, not two.
          last = Spacing::Space;
        } else {
          last = Spacing::Keyword;
        }
      }
    } else if (b > LAST_TOKEN) {
      // Not a token Applesoft defines: LIST shows nothing for it.
    } else if (b == '"') {
      out.put('"');
      mode = Mode::String;
    } else if (b == ':') {
      out.put(" : ");
      last = Spacing::Punct;
    } else if (isDigit(b)) {
      while (i < length && isDigit(line[i])) out.put(static_cast<char>(line[i++]));
      if (i < length && line[i] == '.') {
        out.put('.');
        ++i;
        while (i < length && isDigit(line[i])) out.put(static_cast<char>(line[i++]));
      }
      // The loops above stop at the first byte that is not part of the number. Stepping back lets
      // the loop's own increment land on that byte; without it the byte would be skipped.
      --i;
      last = Spacing::Number;
    } else if (isLetter(b)) {
      out.put(static_cast<char>(b));
      // Looks one byte ahead, so i ends on the last character of the name and needs no step back.
      while (i + 1 < length &&
             (isLetter(line[i + 1]) || isDigit(line[i + 1]) || line[i + 1] == '$' || line[i + 1] == '%')) {
        out.put(static_cast<char>(line[++i]));
      }
      last = Spacing::Variable;
    } else if (b == ' ') {
      // A run of stored blanks shrinks to one, and blanks at the start of a line or after
      // punctuation vanish.
      if (last != Spacing::Space && last != Spacing::Punct && last != Spacing::Start) {
        out.put(' ');
        last = Spacing::Space;
      }
    } else if (isOperator(b)) {
      out.put(' ');
      out.put(static_cast<char>(b));
      out.put(' ');
      last = Spacing::Operator;
    } else if (b == '(' || b == ')' || b == ',' || b == ';') {
      out.put(static_cast<char>(b));
      last = Spacing::Punct;
    } else {
      putStoredChar(out, line, i, length);
      last = Spacing::Text;
    }
  }
}

// FOR and NEXT tokens of a line that are statements, not characters of a
// string, REM or DATA.
void countLoops(const std::uint8_t* line, int length, int& fors, int& nexts) {
  // Cleared before the scan because REM returns early. The string, DATA and REM rules here repeat
  // those of listApplesoftLine and must change together with them, or the indentation would count
  // loops that are listed as text.
  fors = 0;
  nexts = 0;
  bool inString = false;
  bool inData = false;
  bool dataQuote = false;
  for (int i = 0; i < length; ++i) {
    const std::uint8_t b = line[i];
    if (inString) {
      if (b == '"') inString = false;
    } else if (inData) {
      if (b == '"') dataQuote = !dataQuote;
      if (b == ':' && !dataQuote) inData = false;
    } else if (b == '"') {
      inString = true;
    } else if (b == TOKEN_REM) {
      return;
    } else if (b == TOKEN_DATA) {
      inData = true;
      dataQuote = false;
    } else if (b == TOKEN_FOR) {
      ++fors;
    } else if (b == TOKEN_NEXT) {
      ++nexts;
    }
  }
}

// Runs before the line is written, so a line that closes a loop already stands at the outer level.
// A NEXT without an open FOR leaves the level at 0. A line with as many FORs as NEXTs changes
// nothing here or in adjustLevelAfter.
void adjustLevelBefore(int& level, int fors, int nexts) {
  if (nexts > fors) {
    level -= nexts - fors;
    if (level < 0) level = 0;
  }
}

// Runs after the line is written, so the FOR line itself stays at the outer level and its body
// moves in.
void adjustLevelAfter(int& level, int fors, int nexts) {
  if (fors > nexts) level += fors - nexts;
}

}  // namespace

void BasicDetokenizer::appendChar(char c) {
  if (outputLen_ < OUTPUT_CAPACITY - 1) outputBuffer_[outputLen_++] = c;
}

void BasicDetokenizer::appendStr(const char* text) {
  while (*text != '\0') appendChar(*text++);
}

void BasicDetokenizer::appendPaddedLineNum(int n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%5d", n);
  appendStr(digits);
}

// The count comes from the FOR level, which the data can drive into the
// millions: only what the output still has room for is written.
void BasicDetokenizer::appendBlanks(std::int64_t count) {
  // outputLen_ is at most OUTPUT_CAPACITY - 1, so room is never negative, and the smaller of the
  // two values fits 32 bits.
  const std::int64_t room = OUTPUT_CAPACITY - 1 - outputLen_;
  const auto blanks = static_cast<std::int32_t>(count < room ? count : room);
  for (std::int32_t i = 0; i < blanks; ++i) outputBuffer_[outputLen_++] = ' ';
}

// One listed line: a line feed unless it is the first, the number in five
// places, a blank, the indentation and the text without its leading blanks.
void BasicDetokenizer::appendLine(bool first, int number, std::int64_t indent, const char* text) {
  if (!first) appendChar('\n');
  appendPaddedLineNum(number);
  appendChar(' ');
  appendBlanks(indent);
  while (*text == ' ') ++text;
  appendStr(text);
}

void BasicDetokenizer::terminate() { outputBuffer_[outputLen_] = '\0'; }

const char* BasicDetokenizer::detokenizeApplesoft(const std::uint8_t* data, std::int32_t length, bool lengthPrefixed) {
  outputLen_ = 0;
  if (data == nullptr || length <= 0) {
    terminate();
    return outputBuffer_;
  }

  // The length word is skipped and not consulted; the length argument alone bounds the walk.
  std::int32_t p = lengthPrefixed ? 2 : 0;
  int previous = -1;
  int level = 0;
  bool first = true;
  ApplesoftLine line;
  // A record is a two-byte link, the line number low byte first, the tokens and a zero. The link
  // is only tested for zero, which marks the end, and is never followed: records are read one
  // after the other. The bound guarantees the four header bytes and at least one byte after them.
  while (p < length - 4 && (data[p] | data[p + 1]) != 0) {
    if (data[p + 3] >= 250) break;  // 64000 and up: not a line Applesoft can hold
    const int number = data[p + 2] | (data[p + 3] << 8);
    if (number <= previous) break;
    previous = number;

    const std::int32_t start = p + 4;
    std::int32_t end = start;
    while (end < length && data[end] != 0) ++end;
    // Without a closing zero, end stops at length and the line is listed as far as it goes; p then
    // lies beyond the data and the loop test ends the walk.
    p = end + 1;

    const std::uint8_t* tokens = data + start;
    const int tokenCount = static_cast<int>(end - start);
    int fors = 0;
    int nexts = 0;
    // Counted ahead of the listing because surplus NEXTs must already move this line.
    countLoops(tokens, tokenCount, fors, nexts);
    adjustLevelBefore(level, fors, nexts);

    line.length = 0;
    listApplesoftLine(line, tokens, tokenCount);
    line.terminate();

    appendLine(first, number, std::int64_t{level} * APPLESOFT_INDENT, line.text);
    first = false;

    adjustLevelAfter(level, fors, nexts);
  }
  terminate();
  return outputBuffer_;
}

namespace {

// Characters carry the high bit in Integer BASIC, while bytes below $80 are tokens. $C1 is
// therefore the letter A, but $41 is not a name character.
bool isIntegerNameChar(std::uint8_t b) {
  if ((b & 0x80) == 0) return false;
  const auto c = static_cast<std::uint8_t>(b & 0x7F);
  return isLetter(c) || isDigit(c);
}

void putIntegerChar(IntegerLine& out, std::uint8_t b) {
  const auto c = static_cast<std::uint8_t>(b & 0x7F);
  // Control codes and 127 leave no trace in an Integer listing, unlike in putStoredChar, which
  // spells them out.
  if (c >= 32 && c != 127) out.put(static_cast<char>(c));
}

// Lists one Integer BASIC line's tokens (after its length byte and number) and
// counts its FOR and NEXT statements on the way.
void listIntegerLine(IntegerLine& out, const std::uint8_t* tokens, int length, int& fors, int& nexts) {
  enum class Mode { Normal, String, Rem };
  Mode mode = Mode::Normal;
  fors = 0;
  nexts = 0;
  for (int i = 0; i < length; ++i) {
    const std::uint8_t b = tokens[i];
    if (mode == Mode::Rem) {
      // The end-of-line token also closes a REM, whose text would otherwise run to the end of the
      // record.
      if (b == INTEGER_LINE_END) break;
      putIntegerChar(out, b);
      continue;
    }
    if (mode == Mode::String) {
      if (b == INTEGER_QUOTE_CLOSE) {
        out.put('"');
        mode = Mode::Normal;
      } else {
        putIntegerChar(out, b);
      }
      continue;
    }
    if (b == INTEGER_LINE_END) break;
    if (b == INTEGER_QUOTE_OPEN) {
      out.put('"');
      mode = Mode::String;
    } else if (b == INTEGER_REM) {
      out.put(" REM ");
      mode = Mode::Rem;
    } else if (b >= INTEGER_NUMBER_FIRST && b <= INTEGER_NUMBER_LAST) {
      if (i + 2 >= length) break;  // the constant runs past the line
      // The two bytes after the marker are a signed constant, low byte first: $B1 $0A $00 lists as
      // 10, and $FF $FF after a marker as -1. The marker's own digit is not used.
      const auto value = static_cast<std::int16_t>(tokens[i + 1] | (tokens[i + 2] << 8));
      char digits[16];
      std::snprintf(digits, sizeof digits, "%d", value);
      out.put(digits);
      // The value bytes must be stepped over, because a byte of $01 among them would otherwise end
      // the line.
      i += 2;
    } else if (b >= 0x80) {
      // The rest of the name is taken at once. In A1, stored as $C1 $B1, the second byte would
      // otherwise be read as the marker of a number.
      out.put(static_cast<char>(b & 0x7F));
      while (i + 1 < length && isIntegerNameChar(tokens[i + 1])) out.put(static_cast<char>(tokens[++i] & 0x7F));
    } else {
      if (b == INTEGER_FOR) ++fors;
      if (b == INTEGER_NEXT) ++nexts;
      // b is below $80 in this branch, so the index stays within the 128 entries.
      if (INTEGER_BASIC_TOKENS[b] != nullptr) out.put(INTEGER_BASIC_TOKENS[b]);
    }
  }
}

}  // namespace

const char* BasicDetokenizer::detokenizeIntegerBasic(const std::uint8_t* data, std::int32_t length,
                                                     bool lengthPrefixed) {
  outputLen_ = 0;
  if (data == nullptr || length <= 0) {
    terminate();
    return outputBuffer_;
  }

  std::int32_t p = lengthPrefixed ? 2 : 0;
  int level = 0;
  bool first = true;
  IntegerLine line;
  // A record is a length byte that counts itself, the line number low byte first, and the tokens.
  // The bound makes sure those three bytes can be read.
  while (p + 3 <= length) {
    const int lineLength = data[p];
    // A length under 4 has no room for a token after the header, and a length of 0 would keep p in
    // place for ever. A record that runs past the data is not listed.
    if (lineLength < 4 || p + lineLength > length) break;
    const int number = data[p + 1] | (data[p + 2] << 8);
    // Integer BASIC line numbers are positive 16-bit signed values, so 32767 is the highest.
    if (number >= 32768) break;

    int fors = 0;
    int nexts = 0;
    line.length = 0;
    // Lists and counts in one pass. The level can still be adjusted afterwards because the text
    // waits in its own buffer until appendLine adds the indentation.
    listIntegerLine(line, data + p + 3, lineLength - 3, fors, nexts);
    line.terminate();
    adjustLevelBefore(level, fors, nexts);

    appendLine(first, number, std::int64_t{level} * INTEGER_INDENT, line.text);
    first = false;

    adjustLevelAfter(level, fors, nexts);
    // Moves on by the stored length even when an end-of-line token stopped the listing earlier.
    p += lineLength;
  }
  terminate();
  return outputBuffer_;
}

}  // namespace k7m
