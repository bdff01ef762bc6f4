/*
 * Evaluates conditions such as A == $41 && PEEK($24) > 3 against the registers and memory of a
 * MachineView. Plain text takes one route: tokenize splits it and the parse functions compute the
 * value as they descend. A Program takes the other: its text is tokenized once, compiled to
 * postfix steps and replayed by runCode, falling back to the parse functions when it did not
 * compile. Both routes hold the same grammar and arithmetic, so a change to one belongs in the
 * other. Faults go to a per-thread message buffer that each evaluation resets and then consults.
 * quickForm and neverTrue analyse the compiled steps without running them.
 */
#include "core/condition_evaluator.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "core/applesoft_vars.h"

namespace k7m {

// One buffer per thread keeps evaluations on different threads from mixing their messages. An
// empty string stands for no error, and evaluate decides by it whether a value counts at all.
thread_local char ConditionEvaluator::errorBuf_[ConditionEvaluator::ERROR_SIZE] = {};

namespace {

// The cast matters here and in isNameChar: the std::isalpha family is undefined for negative
// arguments, which bytes above 127 become where char is signed.
bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Returns -1 for anything that is not a hex digit, so one call serves both to test a character and
// to convert it.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isSymbol(const ConditionEvaluator::Token& token, char c) {
  return token.kind == ConditionEvaluator::SYMBOL && token.text[0] == c;
}

bool isOperator(const ConditionEvaluator::Token& token, const char* op) {
  return token.kind == ConditionEvaluator::OPERATOR && std::strcmp(token.text, op) == 0;
}

// state.pos may equal the token count here. That is in bounds because tokenize puts one blank
// token after the last real one.
const ConditionEvaluator::Token& current(const ConditionEvaluator::ParseState& state) {
  return state.tokens[state.pos];
}

// Reads low byte first and wraps each address to 16 bits, so a word at $FFFF takes its high byte
// from $0000.
uint16_t viewWord(const MachineView& view, uint32_t address) {
  return static_cast<uint16_t>(view.read(address & 0xFFFF) | (view.read((address + 1) & 0xFFFF) << 8));
}

// Integer elements take two bytes and floats five; both come back as a 32-bit integer, the float
// with its fraction dropped.
int32_t readElement(const MachineView& view, uint32_t address, bool integer) {
  if (integer) {
    return ApplesoftVars::decodeInteger(view.read(address & 0xFFFF), view.read((address + 1) & 0xFFFF));
  }
  return decodeApplesoftFloat(view, address);
}

// The type sits in the high bits of the two stored name bytes, and callers pass those bytes raw.
// $C1,$80 has both bits set and is an integer name; $41,$00 is read as a float.
bool isIntegerName(uint8_t b1, uint8_t b2) { return (b1 & 0x80) && (b2 & 0x80); }

// Finds the array named b1, b2 between ARYTAB and STREND. Lengths come from
// guest memory: a zero length or one that runs past STREND ends the walk.
bool findArray(const MachineView& view, uint8_t b1, uint8_t b2, uint32_t& arrayAddress) {
  uint32_t arytab = viewWord(view, 0x6B);
  uint32_t strend = viewWord(view, 0x6D);
  if (arytab == 0 || strend == 0 || strend <= arytab) {
    return false;
  }
  uint32_t p = arytab;
  while (p < strend) {
    if (view.read(p) == b1 && view.read((p + 1) & 0xFFFF) == b2) {
      arrayAddress = p;
      return true;
    }
    // The word after the two name bytes is the length of the whole array entry, header included,
    // so adding it to p lands on the next header.
    uint32_t length = viewWord(view, p + 2);
    if (length == 0) {
      return false;
    }
    p += length;
  }
  return false;
}

// Element `index` of the array at `array`, counted first subscript fastest
// past the header and its dimension sizes.
int32_t readArrayElement(const MachineView& view, uint32_t array, bool integer, uint32_t index) {
  uint32_t dimensions = view.read((array + 4) & 0xFFFF);
  uint32_t size = integer ? 2 : 5;
  // The header is five bytes: name, length and dimension count. For a two-dimensional integer
  // array at $0900, index 3 lies at $0900 + 5 + 4 + 6 = $090F.
  return readElement(view, array + 5 + 2 * dimensions + index * size, integer);
}

const char* const FUNCTIONS[] = {"PEEK", "DEEK", "BV", "BA", "BA2"};
// Paired with FUNCTIONS by index. A new function needs an entry in both arrays, a CALL_ step in
// the same position, a case in parseName and runCode, and a higher bound in the two loops that
// count to 5.
const int FUNCTION_ARITY[] = {1, 1, 2, 3, 4};

}  // namespace

// Compares exactly, so the name must already be in upper case. The register list repeats the one
// in parseName and REGISTER_NAMES, and the three have to stay in step.
bool ConditionEvaluator::reserved(const char* name) {
  static const char* const REGISTERS[] = {"A", "X", "Y", "SP", "PC", "P", "N", "V", "B", "D", "I", "Z", "C", "ACCUM"};
  for (const char* known : REGISTERS) {
    if (std::strcmp(name, known) == 0) return true;
  }
  for (const char* known : FUNCTIONS) {
    if (std::strcmp(name, known) == 0) return true;
  }
  return false;
}

const char* ConditionEvaluator::getLastError() { return errorBuf_; }

// Keeps the first message and drops later ones. The scan and the parse go on after a fault, and
// what they then stumble over is often just a consequence of it.
void ConditionEvaluator::fail(const char* format, ...) {
  if (errorBuf_[0] != '\0') {
    return;
  }
  va_list args;
  va_start(args, format);
  std::vsnprintf(errorBuf_, ERROR_SIZE, format, args);
  va_end(args);
}

// Fills tokens and returns how many there are, not counting the blank one at the end. A null text
// is treated as empty. Faults are reported through fail and do not change the return value, so the
// caller has to look at errorBuf_.
int ConditionEvaluator::tokenize(const char* text, Token* tokens, int capacity, bool hexNumbers) {
  int count = 0;
  const char* s = text ? text : "";
  auto skipBlanks = [&s]() {
    while (*s == ' ' || *s == '\t') ++s;
  };
  // Returns the number of digits rather than the value, so that a prefix with nothing after it can
  // be told from a written zero. The value wraps modulo 2^32.
  auto readHex = [&s](uint32_t& value) {
    int digits = 0;
    while (hexValue(*s) >= 0) {
      value = value * 16 + static_cast<uint32_t>(hexValue(*s));
      ++s;
      ++digits;
    }
    return digits;
  };
  auto readDecimal = [&s](uint32_t& value) {
    int digits = 0;
    while (*s >= '0' && *s <= '9') {
      value = value * 10 + static_cast<uint32_t>(*s - '0');
      ++s;
      ++digits;
    }
    return digits;
  };
  // Holds one slot back for the blank token written after the loop.
  const int limit = capacity - 1;
  for (;;) {
    skipBlanks();
    if (*s == '\0') {
      break;
    }
    if (count >= limit) {
      fail("Too long");
      break;
    }
    Token token;
    char c = s[0];
    char next = s[1];
    // Two-character operators have to be tried before single symbols; otherwise <= would be read
    // as < followed by a stray =.
    if ((c == '=' && next == '=') || (c == '!' && next == '=') || (c == '<' && next == '=') ||
        (c == '>' && next == '=') || (c == '&' && next == '&') || (c == '|' && next == '|')) {
      token.kind = OPERATOR;
      token.text[0] = c;
      token.text[1] = next;
      s += 2;
    } else if (std::strchr("()*+,-/<>", c)) {
      token.kind = SYMBOL;
      token.text[0] = c;
      ++s;
    } else if (c == '=') {
      // The lone character is skipped and the scan goes on; this message is the one that survives
      // unless an earlier one is already stored.
      fail("Use == to compare: A == $41");
      ++s;
      continue;
    } else if (c == '!') {
      fail("Use != for not equal");
      ++s;
      continue;
    } else if (c == '&' || c == '|') {
      fail("Use %c%c to join conditions", c, c);
      ++s;
      continue;
    } else if (c == '$' || (c == '#' && next == '$') || (c == '0' && (next == 'x' || next == 'X'))) {
      const char* message = c == '$' ? "A number follows $" : c == '#' ? "A number follows #$" : "A number follows 0x";
      s += c == '$' ? 1 : 2;
      uint32_t value = 0;
      if (readHex(value) == 0) {
        fail("%s", message);
      }
      token.kind = NUMBER;
      // The 32 bits are kept as they are, so $FF gives 255 and $FFFFFFFF gives -1.
      token.value = static_cast<int32_t>(value);
    } else if (c == '#') {
      ++s;
      uint32_t value = 0;
      if (readDecimal(value) == 0) {
        fail("A number follows #");
      }
      token.kind = NUMBER;
      token.value = static_cast<int32_t>(value);
    } else if (c >= '0' && c <= '9') {
      const char* start = s;
      uint32_t value = 0;
      // In hex mode 10 means 16. Just words that begin with a digit come this way; FF becomes a
      // NAME and parseName turns it into a number.
      if (hexNumbers) {
        readHex(value);
      } else {
        readDecimal(value);
      }
      // Letters or digits left over, as in 12AB read as decimal, are swallowed whole. The message
      // can then show the full word, and AB is not taken for a name of its own.
      if (isNameChar(*s)) {
        while (isNameChar(*s)) ++s;
        int length = static_cast<int>(s - start);
        if (hexNumbers) {
          fail("Not a number: %.*s", length, start);
        } else {
          fail("Not a number: %.*s (hex wants a $)", length, start);
        }
      }
      token.kind = NUMBER;
      token.value = static_cast<int32_t>(value);
    } else if (isNameStart(c)) {
      const char* start = s;
      while (isNameChar(*s)) ++s;
      int length = static_cast<int>(s - start);
      // Eight characters or more are refused. The copy below still stops at seven, so an overlong
      // name cannot run further into text even though scanning continues.
      if (length >= 8) {
        fail("Unknown name: %.*s", length, start);
      }
      token.kind = NAME;
      for (int i = 0; i < length && i < 7; ++i) {
        // Storing upper case makes names case-insensitive: peek matches PEEK by plain strcmp later
        // on.
        token.text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(start[i])));
      }
    } else {
      fail("Unexpected '%c'", c);
      ++s;
      continue;
    }
    tokens[count++] = token;
  }
  // The end marker lets the parsers look at the token after the last one without a bounds check.
  tokens[count] = Token{};
  return count;
}

// Parsing and evaluating are one pass, so the right side is worked out even when the left already
// decides: its memory reads happen and its division by zero is reported. Without any || the value
// passes through unchanged instead of becoming 0 or 1.
int32_t ConditionEvaluator::parseOr(ParseState& state) {
  int32_t value = parseAnd(state);
  while (isOperator(current(state), "||")) {
    ++state.pos;
    int32_t right = parseAnd(state);
    value = (value != 0 || right != 0) ? 1 : 0;
  }
  return value;
}

// Binds tighter than ||, so A == 1 || X == 2 && Y == 3 groups as A == 1 || (X == 2 && Y == 3).
// Like parseOr it evaluates both sides.
int32_t ConditionEvaluator::parseAnd(ParseState& state) {
  int32_t value = parseComparison(state);
  while (isOperator(current(state), "&&")) {
    ++state.pos;
    int32_t right = parseComparison(state);
    value = (value != 0 && right != 0) ? 1 : 0;
  }
  return value;
}

// Takes at most one comparison, signed, giving 0 or 1. With no operator the plain number is
// returned, which is what numeric evaluation relies on. In A < X < Y the second < stays unread and
// parseWhole refuses it.
int32_t ConditionEvaluator::parseComparison(ParseState& state) {
  int32_t left = parseExpr(state);
  const Token& token = current(state);
  int op = 0;
  if (isOperator(token, "=="))
    op = 1;
  else if (isOperator(token, "!="))
    op = 2;
  else if (isOperator(token, "<="))
    op = 3;
  else if (isOperator(token, ">="))
    op = 4;
  else if (isSymbol(token, '<'))
    op = 5;
  else if (isSymbol(token, '>'))
    op = 6;
  if (op == 0) {
    return left;
  }
  ++state.pos;
  int32_t right = parseExpr(state);
  switch (op) {
    case 1:
      return left == right;
    case 2:
      return left != right;
    case 3:
      return left <= right;
    case 4:
      return left >= right;
    case 5:
      return left < right;
    default:
      return left > right;
  }
}

// The four operators share one rank and run left to right: 2+3*4 gives 20, and 2+(3*4) gives 14.
// Compiler::expression keeps the same order.
int32_t ConditionEvaluator::parseExpr(ParseState& state) {
  int32_t value = parseAtom(state);
  for (;;) {
    const Token& token = current(state);
    // The kind has to be checked first, because strchr also finds the terminating zero and would
    // accept a token whose text is empty.
    if (token.kind != SYMBOL || !std::strchr("+-*/", token.text[0])) {
      return value;
    }
    char op = token.text[0];
    ++state.pos;
    int32_t right = parseAtom(state);
    // Unsigned arithmetic wraps where signed overflow would be undefined: $7FFFFFFF + 1 becomes
    // INT32_MIN.
    uint32_t l = static_cast<uint32_t>(value);
    uint32_t r = static_cast<uint32_t>(right);
    switch (op) {
      case '+':
        value = static_cast<int32_t>(l + r);
        break;
      case '-':
        value = static_cast<int32_t>(l - r);
        break;
      case '*':
        value = static_cast<int32_t>(l * r);
        break;
      default:
        // In a check-only pass memory reads give 0, so a zero divisor says nothing about the real
        // run and is not reported. Either way the quotient counts as 0 and parsing goes on.
        if (right == 0) {
          if (!state.checkOnly) {
            fail("Division by zero");
          }
          value = 0;
        } else if (right == -1) {
          // INT32_MIN / -1 does not fit in 32 bits and would be undefined. Negating as unsigned
          // gives the same quotient for other values and wraps for that one.
          value = static_cast<int32_t>(0u - l);
        } else {
          value = value / right;
        }
        break;
    }
  }
}

// Reads one operand: a number, a name, a bracketed condition or a negated operand. Each recursion
// consumes a token first, so the nesting depth is bounded by the token count.
int32_t ConditionEvaluator::parseAtom(ParseState& state) {
  if (state.pos >= state.count) {
    fail("Something is missing at the end");
    return 0;
  }
  const Token& token = current(state);
  switch (token.kind) {
    case NUMBER:
      ++state.pos;
      return token.value;
    case NAME:
      return parseName(state);
    default:
      break;
  }
  if (isSymbol(token, '(')) {
    ++state.pos;
    int32_t value = parseOr(state);
    if (isSymbol(current(state), ')')) {
      ++state.pos;
    } else {
      fail("A ( with no )");
    }
    return value;
  }
  if (isSymbol(token, '-')) {
    ++state.pos;
    // The minus takes just the operand next to it, so -A+1 is (-A)+1, and 5 - -3 gives 8.
    return static_cast<int32_t>(0u - static_cast<uint32_t>(parseAtom(state)));
  }
  fail("Unexpected %s", token.text);
  // Stepping over the refused token means a fault still moves the parse forward.
  ++state.pos;
  return 0;
}

// Tries the meanings in a fixed order: a function when a bracket follows, then a register or flag,
// then a hex number in hex mode, and last an error.
int32_t ConditionEvaluator::parseName(ParseState& state) {
  const Token& token = current(state);
  const char* name = token.text;
  ++state.pos;

  int function = -1;
  for (int i = 0; i < 5; ++i) {
    if (std::strcmp(name, FUNCTIONS[i]) == 0) function = i;
  }
  if (function >= 0 && isSymbol(current(state), '(')) {
    ++state.pos;
    int32_t args[4] = {0, 0, 0, 0};
    int arity = FUNCTION_ARITY[function];
    bool complete = true;
    for (int k = 0; k < arity; ++k) {
      if (k > 0) {
        if (!isSymbol(current(state), ',')) {
          fail("%s takes %d values", name, arity);
          complete = false;
          break;
        }
        ++state.pos;
      }
      // Arguments are arithmetic, not conditions. A comparison inside one needs its own brackets,
      // as in PEEK((A == 1)).
      args[k] = parseExpr(state);
    }
    if (isSymbol(current(state), ')')) {
      ++state.pos;
    } else if (complete) {
      fail("A ( with no ): %s(...)", name);
    }
    const MachineView& view = *state.view;
    // Name bytes keep just their low eight bits. args starts at zero, so the conversion is also
    // defined for functions that take a single argument.
    uint8_t b1 = static_cast<uint8_t>(args[0]);
    uint8_t b2 = static_cast<uint8_t>(args[1]);
    switch (function) {
      case 0:
        return view.read(static_cast<uint32_t>(args[0]) & 0xFFFFFF);
      case 1:
        // Low byte first, with the second address wrapped at 24 bits, so DEEK($FFFFFF) takes its
        // high byte from address 0.
        return view.read(static_cast<uint32_t>(args[0]) & 0xFFFFFF) +
               256 * view.read((static_cast<uint32_t>(args[0]) + 1) & 0xFFFFFF);
      case 2:
        return readBasicVariable(view, b1, b2);
      case 3:
        return readBasicArrayElement(view, b1, b2, args[2]);
      default:
        return readBasicArrayElement2D(view, b1, b2, args[2], args[3]);
    }
  }

  const MachineView& view = *state.view;
  struct Register {
    const char* name;
    int32_t value;
  };
  const Register registers[] = {
      {"A", view.a},
      {"X", view.x},
      {"Y", view.y},
      {"SP", view.sp},
      {"PC", static_cast<int32_t>(view.pc)},
      {"P", view.p},
      {"N", (view.p >> 7) & 1},
      {"V", (view.p >> 6) & 1},
      {"B", (view.p >> 4) & 1},
      {"D", (view.p >> 3) & 1},
      {"I", (view.p >> 2) & 1},
      {"Z", (view.p >> 1) & 1},
      {"C", view.p & 1},
      {"ACCUM", view.accumulator},
  };
  for (const Register& reg : registers) {
    if (std::strcmp(name, reg.name) == 0) {
      return reg.value;
    }
  }
  // Registers were tried first, so in hex mode A is still the register while AB is 171. BA without
  // a bracket is 186, since it counts as a function just when a bracket follows.
  if (state.hexNumbers) {
    uint32_t value = 0;
    bool allHex = name[0] != '\0';
    for (const char* c = name; *c; ++c) {
      int digit = hexValue(*c);
      if (digit < 0) {
        allHex = false;
        break;
      }
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    if (allHex) {
      return static_cast<int32_t>(value);
    }
  }
  // A function name with no bracket after it ends up here and gets a hint in place of the
  // unknown-name message.
  if (function >= 0) {
    fail("%s takes its value in brackets: %s($24)", name, name);
    return 0;
  }
  fail("Unknown name: %s", name);
  return 0;
}

// The outermost parse: tokens left over after a complete condition are a fault, as in A == 1 2,
// where the message names the 2.
int32_t ConditionEvaluator::parseWhole(ParseState& state) {
  int32_t value = parseOr(state);
  if (state.pos < state.count) {
    const Token& token = current(state);
    if (isSymbol(token, ')')) {
      fail("A ) with no (");
    } else if (token.kind == NUMBER) {
      fail("Unexpected %d", token.value);
    } else {
      fail("Unexpected %s", token.text);
    }
  }
  return value;
}

int32_t ConditionEvaluator::parseTokens(const Token* tokens, int count, const MachineView& view, bool hexNumbers,
                                        bool checkOnly) {
  ParseState state;
  state.tokens = tokens;
  state.count = count;
  state.view = &view;
  state.hexNumbers = hexNumbers;
  state.checkOnly = checkOnly;
  // Reported before parsing so that it wins over the message parseAtom gives for a missing
  // operand. If tokenize already complained about the text, that message stays.
  if (state.count == 0) {
    fail("Nothing to evaluate");
  }
  return parseWhole(state);
}

// The common path for plain text. The buffer has to be cleared before tokenize, because fail
// ignores everything once a message is present.
int32_t ConditionEvaluator::run(const char* text, const MachineView& view, bool hexNumbers, bool checkOnly) {
  errorBuf_[0] = '\0';
  Token tokens[MAX_TOKENS];
  const int count = tokenize(text, tokens, MAX_TOKENS, hexNumbers);
  return parseTokens(tokens, count, view, hexNumbers, checkOnly);
}

namespace {

// The order carries meaning: registers and flags follow REGISTER_NAMES, N to C run in a row for
// the bit arithmetic in runCode, and BV, BA and BA2 are consecutive so that neverTrue can count
// their arguments. Moving an entry breaks those calculations.
enum OpCode : uint8_t {
  PUSH,
  REG_A,
  REG_X,
  REG_Y,
  REG_SP,
  REG_PC,
  REG_P,
  FLAG_N,
  FLAG_V,
  FLAG_B,
  FLAG_D,
  FLAG_I,
  FLAG_Z,
  FLAG_C,
  REG_ACCUMULATOR,
  CALL_PEEK,  // the functions in the order of FUNCTIONS
  CALL_DEEK,
  CALL_BV,
  CALL_BA,
  CALL_BA2,
  NEGATE,
  ADD,
  SUBTRACT,
  MULTIPLY,
  DIVIDE,
  EQUAL,
  NOT_EQUAL,
  AT_MOST,
  AT_LEAST,
  BELOW,
  ABOVE,
  BOTH,
  EITHER,
};

// In the order of the steps from REG_A on.
const char* const REGISTER_NAMES[] = {"A", "X", "Y", "SP", "PC", "P", "N", "V", "B", "D", "I", "Z", "C", "ACCUM"};

// The grammar of the parse functions, writing steps instead of values. Any
// text they would report a fault in is refused.
class Compiler {
 public:
  using Token = ConditionEvaluator::Token;
  using Op = ConditionEvaluator::Program::Op;

  // Keeps a pointer to the tokens and a reference to the output, so both must outlive the
  // compiler. The blank token after count has to be there, since current() may look at it.
  Compiler(const Token* tokens, int count, std::vector<Op>& out) : tokens_(tokens), count_(count), out_(out) {}

  // Steps come out operands first: A == 5 becomes REG_A, PUSH 5, EQUAL. Succeeds just when the
  // whole token list was used. depth reports the tallest stack the steps need.
  bool run(int& depth) {
    either();
    depth = deepest_;
    return ok_ && pos_ == count_;
  }

 private:
  const Token& current() const { return tokens_[pos_]; }
  // effect is the net change in stack height: 1 for a push, -1 for a binary operator, 0 for a
  // negation.
  void emit(uint8_t code, int effect, int32_t value = 0) {
    out_.push_back(Op{code, value});
    depth_ += effect;
    deepest_ = std::max(deepest_, depth_);
  }
  void either() {
    both();
    while (ok_ && isOperator(current(), "||")) {
      ++pos_;
      both();
      emit(EITHER, -1);
    }
  }
  void both() {
    comparison();
    while (ok_ && isOperator(current(), "&&")) {
      ++pos_;
      comparison();
      emit(BOTH, -1);
    }
  }
  void comparison() {
    expression();
    const Token& token = current();
    uint8_t code;
    if (isOperator(token, "=="))
      code = EQUAL;
    else if (isOperator(token, "!="))
      code = NOT_EQUAL;
    else if (isOperator(token, "<="))
      code = AT_MOST;
    else if (isOperator(token, ">="))
      code = AT_LEAST;
    else if (isSymbol(token, '<'))
      code = BELOW;
    else if (isSymbol(token, '>'))
      code = ABOVE;
    else
      return;
    ++pos_;
    expression();
    emit(code, -1);
  }
  void expression() {
    atom();
    while (ok_) {
      const Token& token = current();
      if (token.kind != ConditionEvaluator::SYMBOL || !std::strchr("+-*/", token.text[0])) return;
      const char op = token.text[0];
      ++pos_;
      atom();
      emit(op == '+' ? ADD : op == '-' ? SUBTRACT : op == '*' ? MULTIPLY : DIVIDE, -1);
    }
  }
  void atom() {
    // Refuses silently, without calling fail. The message appears when evaluate falls back to
    // parseTokens on the same tokens.
    if (!ok_ || pos_ >= count_) {
      ok_ = false;
      return;
    }
    const Token& token = current();
    if (token.kind == ConditionEvaluator::NUMBER) {
      ++pos_;
      emit(PUSH, 1, token.value);
    } else if (token.kind == ConditionEvaluator::NAME) {
      name();
    } else if (isSymbol(token, '(')) {
      ++pos_;
      either();
      if (ok_ && isSymbol(current(), ')')) {
        ++pos_;
      } else {
        ok_ = false;
      }
    } else if (isSymbol(token, '-')) {
      ++pos_;
      atom();
      emit(NEGATE, 0);
    } else {
      ok_ = false;
    }
  }
  // Hex words are not considered, because a Program tokenizes its text with hex mode off. A
  // function name with no bracket drops through to the register loop, matches nothing there and is
  // refused.
  void name() {
    const char* text = current().text;
    ++pos_;
    for (int f = 0; f < 5; ++f) {
      if (std::strcmp(text, FUNCTIONS[f]) != 0) continue;
      if (!isSymbol(current(), '(')) break;
      ++pos_;
      for (int k = 0; k < FUNCTION_ARITY[f] && ok_; ++k) {
        if (k > 0) {
          if (!isSymbol(current(), ',')) {
            ok_ = false;
            return;
          }
          ++pos_;
        }
        expression();
      }
      if (!ok_ || !isSymbol(current(), ')')) {
        ok_ = false;
        return;
      }
      ++pos_;
      // A call removes its arguments and leaves one result, so PEEK changes the height by 0 and
      // BA2 by 1 - 4 = -3.
      emit(static_cast<uint8_t>(CALL_PEEK + f), 1 - FUNCTION_ARITY[f]);
      return;
    }
    for (int r = 0; r < static_cast<int>(std::size(REGISTER_NAMES)); ++r) {
      if (std::strcmp(text, REGISTER_NAMES[r]) == 0) {
        emit(static_cast<uint8_t>(REG_A + r), 1);
        return;
      }
    }
    ok_ = false;
  }

  const Token* tokens_;
  int count_;
  int pos_ = 0;
  std::vector<Op>& out_;
  bool ok_ = true;
  int depth_ = 0;
  int deepest_ = 0;
};

}  // namespace

// Needs tokens_, count_ and tokenError_ filled in beforehand. Partial steps are cleared on
// failure, because an empty code_ is how evaluate and quickForm recognise a program that did not
// compile.
bool ConditionEvaluator::compile(Program& program) {
  program.code_.clear();
  if (!program.tokenError_.empty() || program.count_ == 0) return false;
  Compiler compiler(program.tokens_.data(), program.count_, program.code_);
  // The limit matches the array in runCode, which pushes without checking bounds.
  if (!compiler.run(program.depth_) || program.depth_ > MAX_TOKENS) {
    program.code_.clear();
    return false;
  }
  return true;
}

// Replays the steps on a small stack and must give the same values as the parse functions. It
// trusts compile for balanced steps and depth, and expects the caller to have cleared errorBuf_.
int32_t ConditionEvaluator::runCode(const Program& program, const MachineView& view) {
  int32_t stack[MAX_TOKENS + 1];
  int top = -1;
  auto pop = [&] { return stack[top--]; };
  for (const Program::Op& op : program.code_) {
    switch (op.code) {
      case PUSH:
        stack[++top] = op.value;
        break;
      case REG_A:
        stack[++top] = view.a;
        break;
      case REG_X:
        stack[++top] = view.x;
        break;
      case REG_Y:
        stack[++top] = view.y;
        break;
      case REG_SP:
        stack[++top] = view.sp;
        break;
      case REG_PC:
        stack[++top] = static_cast<int32_t>(view.pc);
        break;
      case REG_P:
        stack[++top] = view.p;
        break;
      case FLAG_N:
      case FLAG_V:
        // N and V are bits 7 and 6: FLAG_V is one past FLAG_N, so the shift is 7 - 1 = 6. Bit 5
        // has no name, which is why the flags from B on have their own formula starting at bit 4.
        stack[++top] = (view.p >> (7 - (op.code - FLAG_N))) & 1;
        break;
      case FLAG_B:
      case FLAG_D:
      case FLAG_I:
      case FLAG_Z:
      case FLAG_C:
        stack[++top] = (view.p >> (4 - (op.code - FLAG_B))) & 1;
        break;
      case REG_ACCUMULATOR:
        stack[++top] = view.accumulator;
        break;
      case CALL_PEEK: {
        const uint32_t address = static_cast<uint32_t>(pop());
        stack[++top] = view.read(address & 0xFFFFFF);
        break;
      }
      case CALL_DEEK: {
        const uint32_t address = static_cast<uint32_t>(pop());
        stack[++top] = view.read(address & 0xFFFFFF) + 256 * view.read((address + 1) & 0xFFFFFF);
        break;
      }
      case CALL_BV: {
        // Arguments were pushed left to right, so they come off in reverse; the separate
        // statements fix that order.
        const int32_t b2 = pop();
        const int32_t b1 = pop();
        stack[++top] = readBasicVariable(view, static_cast<uint8_t>(b1), static_cast<uint8_t>(b2));
        break;
      }
      case CALL_BA: {
        const int32_t i = pop();
        const int32_t b2 = pop();
        const int32_t b1 = pop();
        stack[++top] = readBasicArrayElement(view, static_cast<uint8_t>(b1), static_cast<uint8_t>(b2), i);
        break;
      }
      case CALL_BA2: {
        const int32_t j = pop();
        const int32_t i = pop();
        const int32_t b2 = pop();
        const int32_t b1 = pop();
        stack[++top] = readBasicArrayElement2D(view, static_cast<uint8_t>(b1), static_cast<uint8_t>(b2), i, j);
        break;
      }
      case NEGATE:
        stack[top] = static_cast<int32_t>(0u - static_cast<uint32_t>(stack[top]));
        break;
      default: {
        const int32_t right = pop();
        // The left operand is not popped: its slot is overwritten with the result below.
        const int32_t left = stack[top];
        const uint32_t l = static_cast<uint32_t>(left);
        const uint32_t r = static_cast<uint32_t>(right);
        int32_t value = 0;
        switch (op.code) {
          case ADD:
            value = static_cast<int32_t>(l + r);
            break;
          case SUBTRACT:
            value = static_cast<int32_t>(l - r);
            break;
          case MULTIPLY:
            value = static_cast<int32_t>(l * r);
            break;
          case DIVIDE:
            // value stays 0 and the remaining steps still run. evaluate then sees the message and
            // returns false whatever the final value is.
            if (right == 0) {
              fail("Division by zero");
            } else if (right == -1) {
              value = static_cast<int32_t>(0u - l);
            } else {
              value = left / right;
            }
            break;
          case EQUAL:
            value = left == right;
            break;
          case NOT_EQUAL:
            value = left != right;
            break;
          case AT_MOST:
            value = left <= right;
            break;
          case AT_LEAST:
            value = left >= right;
            break;
          case BELOW:
            value = left < right;
            break;
          case ABOVE:
            value = left > right;
            break;
          case BOTH:
            value = left != 0 && right != 0;
            break;
          default:
            value = left != 0 || right != 0;
            break;
        }
        stack[top] = value;
        break;
      }
    }
  }
  return top >= 0 ? stack[top] : 0;
}

namespace {

// What quickForm has read so far, on a stack as the steps leave values.
struct QuickItem {
  // CONSTANT is a known number, VALUE a register, flag or memory byte not yet compared, and TESTS
  // a part already turned into entries of quick.tests.
  enum Kind : uint8_t { CONSTANT, VALUE, TESTS } kind = CONSTANT;
  int32_t constant = 0;
  QuickCondition::Test value;  // its source, for VALUE
};

// The test that `value <op> k` makes, as a range of signed values.
QuickCondition::Test rangeTest(QuickCondition::Test test, uint8_t op, int32_t k) {
  constexpr uint32_t LOWEST = 0x80000000u;  // INT32_MIN
  constexpr uint32_t HIGHEST = 0x7FFFFFFFu;
  const uint32_t u = static_cast<uint32_t>(k);
  auto within = [&](uint32_t low, uint32_t high) {
    test.low = low;
    // Modulo 2^32, v lies in the range exactly when v - low <= span. For A < 5, low is $80000000
    // and span $80000004: 3 gives $80000003 and is in, 5 gives $80000005 and is out.
    test.span = high - low;
    test.negate = false;
  };
  auto never = [&] {
    // A span of UINT32_MAX starting at 0 covers every 32-bit value, so its negation matches none.
    test.low = 0;
    test.span = UINT32_MAX;
    test.negate = true;
  };
  switch (op) {
    case EQUAL:
    case NOT_EQUAL:
      within(u, u);
      test.negate = op == NOT_EQUAL;
      break;
    case AT_MOST:
      within(LOWEST, u);
      break;
    case AT_LEAST:
      within(u, HIGHEST);
      break;
    case BELOW:
      // Nothing is below INT32_MIN. Without this case u - 1 would wrap to the highest value and
      // the range would take in everything; ABOVE has the same trap at the other end.
      if (u == LOWEST) {
        never();
      } else {
        within(LOWEST, u - 1);
      }
      break;
    default:  // ABOVE
      if (u == HIGHEST) {
        never();
      } else {
        within(u + 1, HIGHEST);
      }
      break;
  }
  return test;
}

// Swaps the sides of a comparison and does not negate it: 5 < A is the same as A > 5, while == and
// != stay as they are.
uint8_t mirrored(uint8_t op) {
  switch (op) {
    case AT_MOST:
      return AT_LEAST;
    case AT_LEAST:
      return AT_MOST;
    case BELOW:
      return ABOVE;
    case ABOVE:
      return BELOW;
    default:
      return op;
  }
}

}  // namespace

// Runs the steps symbolically and succeeds when the condition is a flat list of tests of one value
// against a constant, joined by a single kind of operator. On false, quick may already hold some
// tests and must not be used.
bool ConditionEvaluator::quickForm(const Program& program, QuickCondition& quick, uint32_t addressMask) {
  quick = QuickCondition{};
  if (program.code_.empty()) return false;
  QuickItem stack[QuickCondition::MAX_TESTS * 2 + 2];
  int top = -1;
  int joins = -1;  // the one kind of join seen, BOTH or EITHER
  // A value standing alone is true when not zero.
  auto asTest = [&](const QuickItem& item) {
    if (item.kind == QuickItem::TESTS) return true;
    if (item.kind != QuickItem::VALUE || quick.count >= QuickCondition::MAX_TESTS) return false;
    quick.tests[quick.count++] = rangeTest(item.value, NOT_EQUAL, 0);
    return true;
  };
  for (const Program::Op& op : program.code_) {
    // Relies on registers and flags forming one unbroken run of step codes from REG_A to
    // REG_ACCUMULATOR.
    if (op.code == PUSH || (op.code >= REG_A && op.code <= REG_ACCUMULATOR)) {
      if (top + 1 >= static_cast<int>(std::size(stack))) return false;
      QuickItem& item = stack[++top];
      item = QuickItem{};
      if (op.code == PUSH) {
        item.constant = op.value;
        continue;
      }
      item.kind = QuickItem::VALUE;
      static constexpr uint8_t REGISTERS[] = {QuickCondition::A,  QuickCondition::X, QuickCondition::Y,
                                              QuickCondition::SP, QuickCondition::PC, QuickCondition::P};
      static constexpr uint8_t FLAG_BITS[] = {7, 6, 4, 3, 2, 1, 0};  // N V B D I Z C
      if (op.code <= REG_P) {
        item.value.source = REGISTERS[op.code - REG_A];
      } else if (op.code == REG_ACCUMULATOR) {
        item.value.source = QuickCondition::ACCUMULATOR;
      } else {
        item.value.source = QuickCondition::FLAG;
        item.value.bit = FLAG_BITS[op.code - FLAG_N];
      }
      continue;
    }
    switch (op.code) {
      case CALL_PEEK: {
        // The address has to be known in advance, so PEEK($24) qualifies and PEEK(X) does not.
        if (top < 0 || stack[top].kind != QuickItem::CONSTANT) return false;
        QuickItem& item = stack[top];
        item.kind = QuickItem::VALUE;
        item.value = QuickCondition::Test{};
        item.value.source = QuickCondition::MEMORY;
        item.value.address = static_cast<uint32_t>(item.constant) & addressMask;
        break;
      }
      case NEGATE:
        if (top < 0 || stack[top].kind != QuickItem::CONSTANT) return false;
        // Lets negative constants through, as in BV-free tests like A > -1. Other arithmetic is
        // not folded, so A == 2+3 is refused.
        stack[top].constant = static_cast<int32_t>(0u - static_cast<uint32_t>(stack[top].constant));
        break;
      case EQUAL:
      case NOT_EQUAL:
      case AT_MOST:
      case AT_LEAST:
      case BELOW:
      case ABOVE: {
        if (top < 1 || quick.count >= QuickCondition::MAX_TESTS) return false;
        const QuickItem& left = stack[top - 1];
        const QuickItem& right = stack[top];
        // A test needs exactly one value and one constant. A == X or a comparison of an earlier
        // result, such as (A == 1) == 0, has no such form.
        if (left.kind == QuickItem::VALUE && right.kind == QuickItem::CONSTANT) {
          quick.tests[quick.count++] = rangeTest(left.value, op.code, right.constant);
        } else if (left.kind == QuickItem::CONSTANT && right.kind == QuickItem::VALUE) {
          quick.tests[quick.count++] = rangeTest(right.value, mirrored(op.code), left.constant);
        } else {
          return false;
        }
        --top;
        stack[top].kind = QuickItem::TESTS;
        break;
      }
      case BOTH:
      case EITHER:
        // One any flag serves the whole list, so a condition that mixes && with || cannot be
        // expressed and is refused.
        if (top < 1 || (joins >= 0 && joins != op.code)) return false;
        joins = op.code;
        // The tests are kept in the order they come; a value alone
        // becomes its test where it stands.
        if (stack[top - 1].kind == QuickItem::VALUE && stack[top].kind == QuickItem::VALUE) {
          if (!asTest(stack[top - 1]) || !asTest(stack[top])) return false;
        } else if (stack[top - 1].kind == QuickItem::VALUE || stack[top].kind == QuickItem::VALUE) {
          // A value after tests already counted would change their order,
          // which does not matter: the tests have no effects.
          if (!asTest(stack[top - 1].kind == QuickItem::VALUE ? stack[top - 1] : stack[top])) return false;
        }
        if (stack[top - 1].kind == QuickItem::CONSTANT || stack[top].kind == QuickItem::CONSTANT) return false;
        --top;
        stack[top].kind = QuickItem::TESTS;
        break;
      default:
        return false;
    }
  }
  // A lone value such as PEEK($24) becomes a not-zero test here; a lone constant fails.
  if (top != 0 || !asTest(stack[0])) return false;
  quick.any = joins == EITHER;
  quick.settle();
  return quick.count > 0;
}

namespace {

// The values a step may leave, as a range, and where they come from when
// straight from a register, a flag or memory (its step), else PUSH.
struct Range {
  // 64-bit bounds let the sums and products of two 32-bit values be formed exactly, before
  // within32 decides whether they fit. The default is the full 32-bit range, meaning nothing is
  // known.
  int64_t low = std::numeric_limits<int32_t>::min();
  int64_t high = std::numeric_limits<int32_t>::max();
  uint8_t from = PUSH;
  bool only(int64_t v) const { return low == v && high == v; }
  bool excludes(int64_t v) const { return v < low || v > high; }
};

Range exactly(int64_t v) { return Range{v, v}; }
// Gives 0 to 1 when both outcomes are possible, 0 to 0 when it cannot be true and 1 to 1 when it
// cannot be false.
Range truth(bool canBeFalse, bool canBeTrue) { return Range{canBeFalse ? 0 : 1, canBeTrue ? 1 : 0}; }

// A range of 32-bit results: the whole range once the arithmetic may wrap.
Range within32(int64_t low, int64_t high) {
  if (low < std::numeric_limits<int32_t>::min() || high > std::numeric_limits<int32_t>::max()) return Range{};
  return Range{low, high};
}

// What a comparison of two ranges can give.
Range compared(uint8_t op, const Range& l, const Range& r) {
  switch (op) {
    case EQUAL:
    case NOT_EQUAL: {
      // Ranges that do not meet can never be equal, and two single equal values always are.
      // Anything between leaves both outcomes open.
      const bool apart = l.high < r.low || r.high < l.low;
      const bool same = l.low == l.high && r.low == r.high && l.low == r.low;
      return op == EQUAL ? truth(!same, !apart) : truth(!apart, !same);
    }
    case AT_MOST:
      return truth(l.high > r.low, l.low <= r.high);
    case AT_LEAST:
      return truth(l.low < r.high, l.high >= r.low);
    case BELOW:
      return truth(l.high >= r.low, l.low < r.high);
    default:  // ABOVE
      // With an 8-bit A, A > 255 compares 0..255 with 255: 0 <= 255, so it can be false, but 255 >
      // 255 fails, so it cannot be true and the result is 0 to 0.
      return truth(l.low <= r.high, l.high > r.low);
  }
}

// The words for what a value straight from `from` holds on the processor.
std::string holds(uint8_t from, bool sixteenBit) {
  const char* const byte = "$00 to $FF";
  const char* const word = "$0000 to $FFFF";
  const char* registerWidth = sixteenBit ? word : byte;
  switch (from) {
    case REG_A:
    case REG_X:
    case REG_Y:
    case REG_SP:
    case REG_ACCUMULATOR:
      return std::string(REGISTER_NAMES[from - REG_A]) + " holds " + registerWidth;
    case REG_PC:
      return std::string("PC holds ") + (sixteenBit ? "$000000 to $FFFFFF" : word);
    case REG_P:
      return std::string("P holds ") + byte;
    case CALL_PEEK:
      return std::string("PEEK gives ") + byte;
    case CALL_DEEK:
      return std::string("DEEK gives ") + word;
    default:
      // Reached for the flags, whose codes index REGISTER_NAMES too. PUSH has no name here, so the
      // caller deals with it first.
      return std::string("the flag ") + REGISTER_NAMES[from - REG_A] + " is 0 or 1";
  }
}

}  // namespace

// Follows the range of possible values through the steps and returns a warning when the final one
// can only be 0. An empty result means that no such proof was found or that the text did not
// compile. Ranges err on the wide side, so a condition that may hold is not reported.
std::string ConditionEvaluator::neverTrue(const char* text, bool sixteenBit) {
  const Program program(text ? text : "");
  if (!program.compiled()) return {};
  const int64_t registerTop = sixteenBit ? 0xFFFF : 0xFF;
  std::vector<Range> stack;
  // The first value whose own range made a comparison false.
  uint8_t cause = PUSH;
  auto pop = [&stack] {
    const Range r = stack.back();
    stack.pop_back();
    return r;
  };
  for (const Program::Op& op : program.code_) {
    switch (op.code) {
      case PUSH:
        stack.push_back(exactly(op.value));
        break;
      case REG_A:
      case REG_X:
      case REG_Y:
      case REG_SP:
      case REG_ACCUMULATOR:
        stack.push_back(Range{0, registerTop, op.code});
        break;
      case REG_PC:
        stack.push_back(Range{0, sixteenBit ? 0xFFFFFF : 0xFFFF, op.code});
        break;
      case REG_P:
        stack.push_back(Range{0, 0xFF, op.code});
        break;
      case CALL_PEEK:
      case CALL_DEEK:
        pop();
        stack.push_back(Range{0, op.code == CALL_PEEK ? 0xFF : 0xFFFF, op.code});
        break;
      case CALL_BV:
      case CALL_BA:
      case CALL_BA2:
        // Drops the two name bytes plus one subscript for BA and two for BA2. What a variable
        // holds is unknown, so the result gets the full range.
        for (int i = 0; i < 2 + (op.code - CALL_BV); ++i) pop();
        stack.push_back(Range{});
        break;
      case NEGATE: {
        const Range r = pop();
        // Negation turns the range round, so the old upper bound becomes the lower one. If
        // INT32_MIN is included its negation does not fit, and within32 gives up to the full
        // range.
        stack.push_back(within32(-r.high, -r.low));
        break;
      }
      default: {
        if (op.code >= FLAG_N && op.code <= FLAG_C) {
          stack.push_back(Range{0, 1, op.code});
          break;
        }
        const Range r = pop();
        const Range l = pop();
        switch (op.code) {
          case ADD:
            stack.push_back(within32(l.low + r.low, l.high + r.high));
            break;
          case SUBTRACT:
            stack.push_back(within32(l.low - r.high, l.high - r.low));
            break;
          case MULTIPLY: {
            // The extremes of a product lie at the corners of the two ranges, but signs decide
            // which: -2..3 times 4..5 has corners -8, -10, 12 and 15, giving -10..15.
            const int64_t corners[] = {l.low * r.low, l.low * r.high, l.high * r.low, l.high * r.high};
            stack.push_back(within32(*std::min_element(std::begin(corners), std::end(corners)),
                                     *std::max_element(std::begin(corners), std::end(corners))));
            break;
          }
          case DIVIDE:
            stack.push_back(Range{});
            break;
          case BOTH:
            // False is possible if either side may be 0, true just when neither side is certainly
            // 0. Operands need not be 0 or 1, as any value that is not zero counts as true.
            stack.push_back(truth(!l.excludes(0) || !r.excludes(0), !l.only(0) && !r.only(0)));
            break;
          case EITHER:
            stack.push_back(truth(!l.excludes(0) && !r.excludes(0), !l.only(0) || !r.only(0)));
            break;
          default: {
            const Range result = compared(op.code, l, r);
            // The left side is named first if both came straight from the machine. Arithmetic
            // drops the source: with an 8-bit A, A+1 == 300 is impossible too, but gets the
            // general message.
            if (result.only(0) && cause == PUSH) cause = l.from != PUSH ? l.from : r.from;
            stack.push_back(result);
            break;
          }
        }
        break;
      }
    }
  }
  if (stack.size() != 1 || !stack.back().only(0)) return {};
  if (cause == PUSH) return "This condition can never be true";
  return "This condition can never be true on this processor: " + holds(cause, sixteenBit);
}

ConditionEvaluator::Program::Program(std::string text) : text_(std::move(text)) {
  // Reading the text reports through this thread's error, which belongs to
  // whatever the thread evaluated last.
  char kept[ERROR_SIZE];
  std::memcpy(kept, errorBuf_, ERROR_SIZE);
  errorBuf_[0] = '\0';
  Token tokens[MAX_TOKENS];
  count_ = tokenize(text_.c_str(), tokens, MAX_TOKENS, false);
  // The extra one copies the blank end token, which both the compiler and the fallback parse look
  // at.
  tokens_.assign(tokens, tokens + count_ + 1);
  // Stored with the program because the thread's buffer is put back next, and evaluate has to show
  // this message again on each run.
  tokenError_ = errorBuf_;
  std::memcpy(errorBuf_, kept, ERROR_SIZE);
  compile(*this);
}

bool ConditionEvaluator::evaluate(const Program& program, const MachineView& view) {
  // The compiled route does not pass through run(), so the buffer is cleared here.
  if (!program.code_.empty()) {
    errorBuf_[0] = '\0';
    const int32_t value = runCode(program, view);
    return errorBuf_[0] == '\0' && value != 0;
  }
  // Putting the token message in first makes it win over whatever the parse reports. It fits,
  // terminator included, because it was taken from this same buffer.
  std::memcpy(errorBuf_, program.tokenError_.c_str(), program.tokenError_.size() + 1);
  const int32_t value = parseTokens(program.tokens_.data(), program.count_, view, false, false);
  return errorBuf_[0] == '\0' && value != 0;
}

// A condition with any fault counts as false, even if a value came out of it.
bool ConditionEvaluator::evaluate(const char* text, const MachineView& view) {
  int32_t value = run(text, view, false, false);
  return errorBuf_[0] == '\0' && value != 0;
}

// Returns a number even after a fault, so a caller that must tell a real 0 from a failure has to
// look at getLastError().
int32_t ConditionEvaluator::evaluateNumeric(const char* text, const MachineView& view, bool hexNumbers) {
  return run(text, view, hexNumbers, false);
}

// Dry run against a machine whose memory reads as 0. Returns the first message, or an empty string
// when the text is well formed, and replaces the thread's last error on the way.
std::string ConditionEvaluator::check(const char* text, bool hexNumbers) {
  MachineView dummy;
  dummy.read = [](uint32_t) -> uint8_t { return 0; };
  run(text, dummy, hexNumbers, true);
  return errorBuf_;
}

int32_t readBasicVariable(const MachineView& view, uint8_t b1, uint8_t b2) {
  uint32_t vartab = viewWord(view, 0x69);
  uint32_t arytab = viewWord(view, 0x6B);
  if (vartab == 0 || arytab == 0) {
    return 0;
  }
  // Simple variables lie between the pointers at $69 and $6B in entries of seven bytes: two of
  // name and five of value, whatever the type. A name that is not found reads as 0.
  for (uint32_t p = vartab; p < arytab; p += 7) {
    if (view.read(p) == b1 && view.read((p + 1) & 0xFFFF) == b2) {
      return readElement(view, p + 2, isIntegerName(b1, b2));
    }
  }
  return 0;
}

int32_t readBasicArrayElement(const MachineView& view, uint8_t b1, uint8_t b2, int i) {
  uint32_t array = 0;
  if (!findArray(view, b1, b2, array)) {
    return 0;
  }
  return readArrayElement(view, array, isIntegerName(b1, b2), static_cast<uint32_t>(i));
}

int32_t readBasicArrayElement2D(const MachineView& view, uint8_t b1, uint8_t b2, int i, int j) {
  uint32_t array = 0;
  if (!findArray(view, b1, b2, array)) {
    return 0;
  }
  uint32_t dimensions = view.read((array + 4) & 0xFFFF);
  if (dimensions < 2) {
    return 0;
  }
  // The sizes start at offset 5, two bytes each with the high byte first, unlike the low-first
  // pointers. Offset 7 therefore holds the second size stored.
  uint32_t second = static_cast<uint32_t>(view.read((array + 7) & 0xFFFF) << 8) | view.read((array + 8) & 0xFFFF);
  // j moves in steps of that size: with a size of 4, element (2, 1) has index 2 + 1 * 4 = 6.
  uint32_t index = static_cast<uint32_t>(i) + static_cast<uint32_t>(j) * second;
  return readArrayElement(view, array, isIntegerName(b1, b2), index);
}

int32_t decodeApplesoftFloat(const MachineView& view, uint32_t address) {
  uint8_t bytes[5];
  for (uint32_t k = 0; k < 5; ++k) {
    bytes[k] = view.read((address + k) & 0xFFFF);
  }
  // Truncates towards zero, so 3.7 gives 3 and -3.7 gives -3.
  double value = std::trunc(ApplesoftVars::decodeFloat(bytes));
  // Converting a double outside the int32 range is undefined, and Applesoft floats reach far
  // beyond it, so large values are pinned to the nearest limit.
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace k7m
