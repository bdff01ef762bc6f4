/*
 * Converts break conditions between typed text and a tree of ConditionNode, and checks and words
 * such trees for people. Going in, fromExpression runs the text through tokenize and hands the
 * tokens to Parser, which yields either a complete tree or nothing. Going out, toExpression walks
 * the tree and builds each leaf with subjectText and valueText. Those two put placeholders where a
 * rule is unfinished, so problem is the function that tells whether a tree can stand. Variable
 * names of BASIC travel in the text as two bytes whose high bits carry the type, which
 * encodeBasicName and decodeBasicName translate.
 */
#include "app/debugger/conditions.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace k7m::native {

namespace {

// Deeper brackets than any hand-written condition has; beyond this a text
// from a settings file has no tree rather than costing the stack.
constexpr int MAX_DEPTH = 64;

// Text of nothing but white space gives an empty string, which the callers here treat as a field
// left blank.
std::string trim(const std::string& text) {
  const char* space = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

std::string upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Empty text fails, so a caller that asks for digits is also asking for at least one.
bool allOf(const std::string& text, int (*test)(int)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!test(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The digit test comes first because strtoul by itself would also take signs, leading spaces and
// "0x", and would stop quietly at the first bad character.
std::optional<uint32_t> hexDigits(const std::string& text, size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits || !allOf(text, isxdigit)) return std::nullopt;
  return uint32_t(std::strtoul(text.c_str(), nullptr, 16));
}

// A resolver, when given, decides alone and sees any "$" still in place. Without one, a leading
// "$" is dropped and at most six hex digits are read, so "$C000" and "C000" agree.
std::optional<uint32_t> resolveAddress(const std::string& text, const AddressResolver& resolve) {
  const std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  if (resolve) return resolve(t);
  return hexDigits(t[0] == '$' ? t.substr(1) : t, 6);
}

// The width in the format is a minimum, so no digit is lost when wide is false: 0x12345 prints as
// "$12345", and as "$012345" when wide.
std::string formatAddress(uint32_t address, bool wide) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, wide && address > 0xFFFF ? "$%06X" : "$%04X", unsigned(address));
  return buffer;
}

// The number a token spells: hexadecimal after "#$" or "$", else decimal;
// too many digits saturate.
uint32_t numberValue(const std::string& token) {
  size_t pos = 0;
  bool hex = false;
  if (pos < token.size() && token[pos] == '#') ++pos;
  if (pos < token.size() && token[pos] == '$') {
    ++pos;
    hex = true;
  }
  uint64_t value = 0;
  for (; pos < token.size(); ++pos) {
    const char c = token[pos];
    // Letters count on from 10, so "F" is 15. The token must come from tokenize, which lets
    // through only digits that fit the base.
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    value = value * (hex ? 16 : 10) + uint64_t(digit);
    // Checking after each digit keeps the 64-bit value far from wrapping, however long the token:
    // "$100000000" stops here and gives 0xFFFFFFFF.
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return uint32_t(value);
}

// strtol stops at the first character that is no digit, so a blank or unreadable index becomes 0
// in the expression text.
long readIndex(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// Digits alone stay decimal, and a hex letter is what makes a bare value hex: "41" is kept as 41,
// "4F" becomes "#$4F". A blank value becomes "?", which tokenize refuses, so the text of an
// unfinished rule does not parse back.
std::string valueText(const std::string& raw) {
  const std::string v = trim(raw);
  if (v.empty()) return "?";
  if (v.rfind("#$", 0) == 0 || v[0] == '$') return v;
  if (allOf(v, isdigit)) return v;
  if (allOf(v, isxdigit)) return "#$" + v;
  return v;
}

std::string subjectText(const ConditionNode& rule, const AddressResolver& resolve, bool wide, bool basicNames) {
  if (basicNames && rule.subject == ConditionNode::BasicVar) return upper(trim(rule.name));
  if (basicNames && rule.subject == ConditionNode::BasicArray) {
    std::string text = upper(trim(rule.name)) + "(" + std::to_string(readIndex(rule.index1));
    if (!trim(rule.index2).empty()) text += "," + std::to_string(readIndex(rule.index2));
    return text + ")";
  }
  switch (rule.subject) {
    case ConditionNode::Byte:
    case ConditionNode::Word: {
      const auto address = resolveAddress(rule.name, resolve);
      return std::string(rule.subject == ConditionNode::Byte ? "PEEK(" : "DEEK(") +
             formatAddress(address.value_or(0), wide) + ")";
    }
    case ConditionNode::BasicVar:
    case ConditionNode::BasicArray: {
      // A blank name is encoded as if it were "A", giving BV(65,0).
      const auto [b1, b2] = encodeBasicName(trim(rule.name).empty() ? std::string("A") : rule.name);
      // A second index picks the function as well as the argument count: A(3) becomes BA(65,0,3)
      // and A(3,4) becomes BA2(65,0,3,4).
      std::string text = rule.subject == ConditionNode::BasicVar ? "BV(" : (trim(rule.index2).empty() ? "BA(" : "BA2(");
      text += std::to_string(b1) + "," + std::to_string(b2);
      if (rule.subject == ConditionNode::BasicArray) {
        text += "," + std::to_string(readIndex(rule.index1));
        if (!trim(rule.index2).empty()) text += "," + std::to_string(readIndex(rule.index2));
      }
      return text + ")";
    }
    default:
      return rule.name;
  }
}

struct Token {
  enum Kind { Name, Number, Symbol, End } kind;
  std::string text;
};

// Gives false at the first character that fits no token. Names and numbers are stored in upper
// case, so Parser compares against upper case only, and the closing End token lets it look at the
// current token without a bounds check.
bool tokenize(const std::string& text, std::vector<Token>& tokens) {
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    const char c = text[pos];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++pos;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      const size_t start = pos;
      while (pos < n && (std::isalnum(static_cast<unsigned char>(text[pos])) || text[pos] == '_')) ++pos;
      tokens.push_back({Token::Name, upper(text.substr(start, pos - start))});
    } else if (c == '$' || c == '#' || std::isdigit(static_cast<unsigned char>(c))) {
      const size_t start = pos;
      const bool hash = c == '#';
      if (hash) ++pos;
      const bool hex = pos < n && text[pos] == '$';
      if (hex) ++pos;
      // "#" is only a prefix to "$" here, so "#65" is refused while "#$41" passes.
      if (hash && !hex) return false;
      const size_t digits = pos;
      while (pos < n && (hex ? std::isxdigit(static_cast<unsigned char>(text[pos]))
                             : std::isdigit(static_cast<unsigned char>(text[pos]))))
        ++pos;
      if (pos == digits) return false;
      tokens.push_back({Token::Number, upper(text.substr(start, pos - start))});
    } else {
      // Pairs are tried before single characters, or "<=" would be cut into "<" and a stray "=". A
      // lone "=", "!", "&" or "|" is no token at all.
      static const char* const PAIRS[] = {"==", "!=", "<=", ">=", "&&", "||"};
      bool matched = false;
      for (const char* pair : PAIRS) {
        if (text.compare(pos, 2, pair) == 0) {
          tokens.push_back({Token::Symbol, pair});
          pos += 2;
          matched = true;
          break;
        }
      }
      if (matched) continue;
      if (std::string("<>(),").find(c) == std::string::npos) return false;
      tokens.push_back({Token::Symbol, std::string(1, c)});
      ++pos;
    }
  }
  tokens.push_back({Token::End, ""});
  return true;
}

// Recursive descent, one token of lookahead: either reads "||", the chain below it reads "&&", and
// primary reads a bracket or a rule. The position moves only past a token whose kind has been
// matched, and End is never consumed, so the index stays inside the list.
class Parser {
 public:
  explicit Parser(std::vector<Token> t) : tokens(std::move(t)) {}

  std::optional<ConditionNode> whole() {
    auto result = either(0);
    // Tokens left over after a full condition refuse the whole text: "A==1 X" has no tree.
    if (!result || tokens[pos].kind != Token::End) return std::nullopt;
    return result;
  }

 private:
  // Consumes the token only on a match; otherwise the position stays put and the caller can try
  // something else.
  bool accept(Token::Kind kind, const char* text = nullptr) {
    if (tokens[pos].kind != kind || (text && tokens[pos].text != text)) return false;
    ++pos;
    return true;
  }

  std::optional<ConditionNode> either(int depth) { return chain(depth, "||", false); }

  // The flag picks the operand level as well as the group type, which is how "&&" binds tighter:
  // "A==1||X==2&&Y==3" is an OR group holding a rule and an AND group.
  std::optional<ConditionNode> chain(int depth, const char* joiner, bool all) {
    // The depth grows by one per open bracket, in primary, so 64 nested brackets pass and a 65th
    // gives no tree.
    if (depth > MAX_DEPTH) return std::nullopt;
    std::vector<ConditionNode> parts;
    do {
      auto part = all ? primary(depth) : chain(depth, "&&", true);
      if (!part) return std::nullopt;
      parts.push_back(std::move(*part));
    } while (accept(Token::Symbol, joiner));
    // A single part is passed up without a group around it, so "((A==1))" comes out as a plain
    // rule.
    if (parts.size() == 1) return std::move(parts[0]);
    ConditionNode group = ConditionNode::group(all);
    group.children = std::move(parts);
    return group;
  }

  std::optional<ConditionNode> primary(int depth) {
    if (accept(Token::Symbol, "(")) {
      auto inner = either(depth + 1);
      if (!inner || !accept(Token::Symbol, ")")) return std::nullopt;
      return inner;
    }
    return rule();
  }

  bool numbers(size_t count, std::vector<uint32_t>& values) {
    if (!accept(Token::Symbol, "(")) return false;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0 && !accept(Token::Symbol, ",")) return false;
      if (tokens[pos].kind != Token::Number) return false;
      values.push_back(numberValue(tokens[pos++].text));
    }
    return accept(Token::Symbol, ")");
  }

  // Reads a subject, an operator and a literal number, in that order. A register on the right, as
  // in "A==X", is not part of this language and gives no tree.
  std::optional<ConditionNode> rule() {
    if (tokens[pos].kind != Token::Name) return std::nullopt;
    const std::string name = tokens[pos++].text;
    ConditionNode node;
    std::vector<uint32_t> values;
    if (name == "A" || name == "P" || name == "X" || name == "Y" || name == "SP" || name == "PC") {
      node = ConditionNode::rule(ConditionNode::Register);
      node.name = name;
    } else if (name.size() == 1 && std::string("BCDINVZ").find(name[0]) != std::string::npos) {
      node = ConditionNode::rule(ConditionNode::Flag);
      node.name = name;
    } else if (name == "PEEK" || name == "DEEK") {
      if (!numbers(1, values)) return std::nullopt;
      node = ConditionNode::rule(name == "PEEK" ? ConditionNode::Byte : ConditionNode::Word);
      // The address is stored as hex text whatever base was typed, so PEEK(36) gets the name
      // "$0024".
      node.name = formatAddress(values[0], true);
    } else if (name == "BV" || name == "BA" || name == "BA2") {
      // Two name bytes come first, followed by no index, one index or two.
      const size_t count = name == "BV" ? 2 : name == "BA" ? 3 : 4;
      if (!numbers(count, values)) return std::nullopt;
      node = ConditionNode::rule(name == "BV" ? ConditionNode::BasicVar : ConditionNode::BasicArray);
      node.name = decodeBasicName(uint8_t(values[0]), uint8_t(values[1]));
      if (count >= 3) node.index1 = std::to_string(values[2]);
      node.index2 = count == 4 ? std::to_string(values[3]) : std::string();
    } else {
      return std::nullopt;
    }
    static const char* const OPS[] = {"<", ">", "==", "!=", "<=", ">="};
    bool found = false;
    for (const char* op : OPS) {
      if (accept(Token::Symbol, op)) {
        node.op = op;
        found = true;
        break;
      }
    }
    if (!found || tokens[pos].kind != Token::Number) return std::nullopt;
    // Kept as text with its prefix, so the base that was typed survives the trip through the tree.
    node.value = tokens[pos++].text;
    return node;
  }

  std::vector<Token> tokens;
  size_t pos = 0;
};

// A prefix with nothing after it fails, since allOf refuses empty text. Bare hex such as "4F"
// passes, in step with valueText, which adds the "#$".
bool validValue(const std::string& v) {
  if (v.rfind("#$", 0) == 0) return allOf(v.substr(2), isxdigit);
  if (!v.empty() && v[0] == '$') return allOf(v.substr(1), isxdigit);
  return allOf(v, isdigit) || allOf(v, isxdigit);
}

// The format must contain "%s": without it, find gives npos and replace throws. The inserted text
// is not read as a format.
std::string formatted(const char* format, const std::string& text) {
  std::string out = format;
  const size_t at = out.find("%s");
  return out.replace(at, 2, text);
}

}  // namespace

ConditionNode ConditionNode::group(bool all) {
  ConditionNode node;
  node.kind = Group;
  node.all = all;
  return node;
}

// The default name "A" is cleared first, so that a memory or BASIC rule starts nameless and
// problem can ask for a name.
ConditionNode ConditionNode::rule(Subject s) {
  ConditionNode node;
  node.kind = Rule;
  node.subject = s;
  node.name.clear();
  if (s == Register) node.name.push_back('A');
  if (s == Flag) node.name.push_back('C');
  node.index1.clear();
  if (s == BasicArray) node.index1.push_back('0');
  return node;
}

std::string toExpression(const ConditionNode& node, const AddressResolver& resolve, bool wide, bool basicNames) {
  if (node.kind == ConditionNode::Rule)
    return subjectText(node, resolve, wide, basicNames) + node.op + valueText(node.value);
  std::vector<std::string> parts;
  for (const ConditionNode& child : node.children) {
    std::string text = toExpression(child, resolve, wide, basicNames);
    // An empty group has no text and is left out, so no joiner is left without an operand.
    if (!text.empty()) parts.push_back(std::move(text));
  }
  if (parts.empty()) return {};
  if (parts.size() == 1) return parts[0];
  std::string out = "(";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += node.all ? " && " : " || ";
    // Each part gets its own brackets, so the result does not lean on precedence: "((A==1) &&
    // (X==2))". Every nested group written here thus uses two levels of MAX_DEPTH when the text is
    // read back.
    out += "(" + parts[i] + ")";
  }
  return out + ")";
}

std::optional<ConditionNode> fromExpression(const std::string& text) {
  // Blank text is a valid condition with no rules, unlike text that cannot be parsed, which gives
  // nothing.
  if (trim(text).empty()) return ConditionNode::group(true);
  std::vector<Token> tokens;
  if (!tokenize(text, tokens)) return std::nullopt;
  auto result = Parser(std::move(tokens)).whole();
  if (!result) return std::nullopt;
  // A lone rule is wrapped, so a returned tree has a group at its root.
  if (result->kind == ConditionNode::Rule) {
    ConditionNode group = ConditionNode::group(true);
    group.children.push_back(std::move(*result));
    return group;
  }
  return result;
}

// Returns the first complaint in tree order, or empty text when there is none; an empty group
// passes.
std::string problem(const ConditionNode& node, const AddressResolver& resolve) {
  if (node.kind == ConditionNode::Group) {
    for (const ConditionNode& child : node.children) {
      std::string p = problem(child, resolve);
      if (!p.empty()) return p;
    }
    return {};
  }
  if (node.subject == ConditionNode::BasicVar || node.subject == ConditionNode::BasicArray) {
    const std::string typed = trim(node.name);
    std::string bare = upper(typed);
    // Only one type mark comes off, so "A%" passes the name test and "A%%" does not. "A$" passes
    // too and is then turned away by basicStringRule.
    if (!bare.empty() && (bare.back() == '$' || bare.back() == '%')) bare.pop_back();
    if (bare.empty() || !std::isalpha(static_cast<unsigned char>(bare[0])) || !allOf(bare, isalnum)) {
      return typed.empty() ? "A BASIC rule needs a variable name"
                           : formatted("\"%s\" is not a BASIC variable name", typed);
    }
    if (node.subject == ConditionNode::BasicArray) {
      const std::string i1 = trim(node.index1), i2 = trim(node.index2);
      // The first index is required, since allOf fails on empty text; the second may be blank,
      // which means an array of one dimension.
      if (!allOf(i1, isdigit) || (!i2.empty() && !allOf(i2, isdigit))) return "An array index is a whole number";
    }
    if (std::string p = basicStringRule(node); !p.empty()) return p;
  }
  if (node.subject == ConditionNode::Byte || node.subject == ConditionNode::Word) {
    if (!resolveAddress(node.name, resolve)) {
      const std::string typed = trim(node.name);
      return typed.empty() ? "A memory rule needs an address" : formatted("\"%s\" is not an address", typed);
    }
  }
  const std::string value = trim(node.value);
  if (value.empty()) return "Every rule needs a value to compare with";
  if (!validValue(value)) return formatted("\"%s\" is not a number: use $41, 65 or #$41", value);
  return {};
}

std::string basicStringRule(const ConditionNode& node) {
  for (const ConditionNode& child : node.children) {
    if (std::string p = basicStringRule(child); !p.empty()) return p;
  }
  if (node.kind != ConditionNode::Rule) return {};
  if (node.subject != ConditionNode::BasicVar && node.subject != ConditionNode::BasicArray) return {};
  // The evaluator reads a string's descriptor as a real: never the text.
  const std::string typed = trim(node.name);
  if (typed.empty() || typed.back() != '$') return {};
  return formatted("\"%s\" is a string: a rule compares numbers only", typed);
}

std::string describe(const ConditionNode& node) {
  if (node.kind == ConditionNode::Rule) {
    std::string subject;
    switch (node.subject) {
      case ConditionNode::Flag:
        subject = "flag " + node.name;
        break;
      case ConditionNode::Byte:
        subject = "PEEK(" + trim(node.name) + ")";
        break;
      case ConditionNode::Word:
        subject = "DEEK(" + trim(node.name) + ")";
        break;
      case ConditionNode::BasicVar:
        subject = upper(trim(node.name));
        break;
      case ConditionNode::BasicArray:
        subject = upper(trim(node.name)) + "(" + trim(node.index1);
        if (!trim(node.index2).empty()) subject += "," + trim(node.index2);
        subject += ")";
        break;
      default:
        subject = node.name;
        break;
    }
    const std::string value = trim(node.value);
    return subject + " " + node.op + " " + (value.empty() ? "?" : value);
  }
  std::string out;
  for (const ConditionNode& child : node.children) {
    std::string text = describe(child);
    if (text.empty()) continue;
    // Brackets are added only where a child joins several parts: "A == 1 and (X == 2 or Y == 3)".
    if (child.kind == ConditionNode::Group && child.children.size() > 1) text = "(" + text + ")";
    if (!out.empty()) out += node.all ? " and " : " or ";
    out += text;
  }
  return out;
}

// Only the first two characters count, as in Applesoft, so COUNT and COST give the same pair. The
// type sits in the high bits: "A%" is 0xC1, 0x80 and "A$" is 0x41, 0x80, while a plain "A" is
// 0x41, 0.
std::pair<uint8_t, uint8_t> encodeBasicName(const std::string& name) {
  std::string n = upper(trim(name));
  if (n.empty()) return {0, 0};
  bool isString = false, isInteger = false;
  if (n.back() == '$') {
    isString = true;
    n.pop_back();
  } else if (n.back() == '%') {
    isInteger = true;
    n.pop_back();
  }
  const uint8_t c0 = n.size() > 0 ? uint8_t(n[0]) : 0;
  const uint8_t c1 = n.size() > 1 ? uint8_t(n[1]) : 0;
  if (isInteger) return {uint8_t(c0 + 0x80), uint8_t(c1 + 0x80)};
  if (isString) return {c0, uint8_t(c1 + 0x80)};
  return {c0, c1};
}

// Undoes encodeBasicName, except that a long name comes back as two characters. A high bit on the
// first byte alone adds no mark.
std::string decodeBasicName(uint8_t b1, uint8_t b2) {
  std::string name;
  if (b1 & 0x7F) name += char(b1 & 0x7F);
  if (b2 & 0x7F) name += char(b2 & 0x7F);
  if ((b1 & 0x80) && (b2 & 0x80)) {
    name += '%';
  } else if (b2 & 0x80) {
    name += '$';
  }
  return name;
}

}  // namespace k7m::native
