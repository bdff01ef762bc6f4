/*
 * Proposes completions for the word left of the caret. complete cuts that word off, judges from
 * the upper-cased text before it whether a line number, a function name or anything else fits, and
 * has readProgram scan the whole program again for its line numbers and names. readProgram splits
 * each line into statements and runs the small scanners over them. The scanners expect capitals
 * and mostly return views into the statement, so a result must be copied before that statement
 * goes. Nothing is kept between calls.
 */
#include "app/basic/basic_completion.h"

#include <algorithm>
#include <optional>

#include "app/basic/basic_lines.h"
#include "app/basic/basic_reference.h"
#include "app/basic/basic_tokenizer.h"

namespace k7m::native::basic {

namespace {

// Hand-written scanners rather than std::regex: a regex engine that recurses
// once per character overflows the stack on a long pasted line.

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Capitals alone count, so text has to pass through upperCase before the scanners see it; a
// lower-case letter would neither start nor continue a name.
bool isNameStart(char c) { return c >= 'A' && c <= 'Z'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// Gives text.size() when nothing but blanks is left, so a caller compares the result with the size
// before it reads a character there.
std::size_t skipSpaces(std::string_view text, std::size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

// The end of a name (a letter, then letters and digits) starting at at, or
// npos when no name starts there.
std::size_t nameEnd(std::string_view text, std::size_t at) {
  // The bound is tested here so that a position from skipSpaces can be passed on unchecked, even
  // at the end of the text.
  if (at >= text.size() || !isNameStart(text[at])) return std::string_view::npos;
  ++at;
  while (at < text.size() && isNameChar(text[at])) ++at;
  return at;
}

std::string_view trimmedEnd(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && isSpace(text[end - 1])) --end;
  return text.substr(0, end);
}

// A branch whose line number the caret stands at: GOTO, GOSUB or THEN just
// before it, or the list of numbers after ON ... GOTO / GOSUB.
bool atLineNumber(std::string_view before) {
  // The keyword needs no blank in front of it: both "IF A=1 THEN " and "IFA=1THEN" end in THEN
  // once trailing blanks are off.
  const std::string_view trimmed = trimmedEnd(before);
  if (trimmed.ends_with("GOTO") || trimmed.ends_with("GOSUB") || trimmed.ends_with("THEN")) return true;
  // Walks back over the numbers already typed. For "ON X GOTO 100, " it stops at index 9, just
  // behind GOTO, which makes head "ON X GOTO" and branch 5, where the keyword begins.
  std::size_t list = before.size();
  while (list > 0 && (isDigit(before[list - 1]) || before[list - 1] == ',' || isSpace(before[list - 1]))) --list;
  // Equality means that nothing was walked over; testing it first keeps before[list] inside the
  // text. A blank must then follow the keyword directly.
  if (list == before.size() || !isSpace(before[list])) return false;
  const std::string_view head = before.substr(0, list);
  std::size_t branch = 0;
  if (head.ends_with("GOTO"))
    branch = list - 4;
  else if (head.ends_with("GOSUB"))
    branch = list - 5;
  else
    return false;
  // ON and the blank after it must lie wholly before the branch keyword. A plain GOTO with a comma
  // list and no ON before it is therefore not taken as a line number place.
  for (std::size_t on = 0; on + 3 <= branch; ++on)
    if (before[on] == 'O' && before[on + 1] == 'N' && isSpace(before[on + 2])) return true;
  return false;
}

// DEF FN name(parameter), anywhere in the statement.
bool functionDefinition(std::string_view text, std::string& name, std::string& parameter) {
  // A DEF that does not complete the form is passed over and the search resumes one character on,
  // so it cannot hide a later one. Both outputs are written once the whole form has matched and
  // stay untouched when the result is false.
  for (std::size_t at = text.find("DEF"); at != std::string_view::npos; at = text.find("DEF", at + 1)) {
    std::size_t i = skipSpaces(text, at + 3);
    // find leaves at + 3 within the text, so i is at most its size and substr cannot throw; at the
    // very end it gives an empty view, which fails the comparison.
    if (text.substr(i, 2) != "FN") continue;
    i = skipSpaces(text, i + 2);
    const std::size_t nameStop = nameEnd(text, i);
    if (nameStop == std::string_view::npos) continue;
    std::size_t j = skipSpaces(text, nameStop);
    if (j >= text.size() || text[j] != '(') continue;
    j = skipSpaces(text, j + 1);
    const std::size_t parameterStop = nameEnd(text, j);
    if (parameterStop == std::string_view::npos) continue;
    const std::size_t close = skipSpaces(text, parameterStop);
    if (close >= text.size() || text[close] != ')') continue;
    name = text.substr(i, nameStop - i);
    parameter = text.substr(j, parameterStop - j);
    return true;
  }
  return false;
}

// What follows DIM and its spaces.
std::optional<std::string_view> dimensionList(std::string_view text) {
  for (std::size_t at = text.find("DIM"); at != std::string_view::npos; at = text.find("DIM", at + 1)) {
    const std::size_t list = at + 3;
    // DIM must be followed by a blank to count, which also rejects a longer name that merely
    // begins with these letters.
    if (list >= text.size() || !isSpace(text[list])) continue;
    const std::size_t first = skipSpaces(text, list);
    if (first < text.size()) return text.substr(first);
    // Two or more blanks with nothing behind them give the last blank as the list, and
    // eachListName finds no name in it. A single trailing blank gives no list.
    if (first - list >= 2) return text.substr(first - 1);
  }
  return std::nullopt;
}

// The variable of FOR name =.
std::optional<std::string_view> loopVariable(std::string_view text) {
  for (std::size_t at = text.find("FOR"); at != std::string_view::npos; at = text.find("FOR", at + 1)) {
    const std::size_t i = skipSpaces(text, at + 3);
    const std::size_t stop = nameEnd(text, i);
    // nameEnd stops before $ and %, so a name with a type mark fails the test for the equals sign
    // below. "FOR I = 1 TO 9" gives I.
    if (stop == std::string_view::npos) continue;
    const std::size_t equals = skipSpaces(text, stop);
    if (equals < text.size() && text[equals] == '=') return text.substr(i, stop - i);
  }
  return std::nullopt;
}

// The list of INPUT, READ or GET, after INPUT's prompt when one is there.
std::optional<std::string_view> inputList(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::size_t i = 0;
    for (const std::string_view word : {"INPUT", "READ", "GET"})
      if (text.substr(at, word.size()) == word) {
        i = at + word.size();
        break;
      }
    // A matched word puts i at 3 or more, so 0 can stand for no match at this position.
    if (i == 0 || i >= text.size() || !isSpace(text[i])) continue;
    const std::size_t spaces = i;
    i = skipSpaces(text, i);
    if (i == text.size()) {
      // The same rule for trailing blanks as in dimensionList.
      if (i - spaces >= 2) return text.substr(i - 1);
      continue;
    }
    // Steps over a prompt so that its words are not read as names: INPUT "AGE"; N gives N. The
    // prompt counts as one when both the closing quote and a semicolon are there; otherwise the
    // list begins at the quote.
    if (text[i] == '"') {
      const std::size_t close = text.find('"', i + 1);
      if (close != std::string_view::npos) {
        const std::size_t semicolon = skipSpaces(text, close + 1);
        if (semicolon < text.size() && text[semicolon] == ';') {
          const std::size_t list = skipSpaces(text, semicolon + 1);
          if (list < text.size()) return text.substr(list);
          if (list - semicolon >= 2) return text.substr(list - 1);
        }
      }
    }
    return text.substr(i);
  }
  return std::nullopt;
}

// The name assigned to at the start of the statement, with or without LET.
std::optional<std::string_view> assignedName(std::string_view text) {
  const std::size_t start = skipSpaces(text, 0);
  auto assigned = [&text](std::size_t at) -> std::optional<std::string_view> {
    std::size_t stop = nameEnd(text, at);
    if (stop == std::string_view::npos) return std::nullopt;
    // The type mark belongs to the name, so A$ and A are recorded as two variables. An element
    // such as A(3) = 5 gives nothing here, because a bracket and not the equals sign follows the
    // name.
    if (stop < text.size() && (text[stop] == '$' || text[stop] == '%')) ++stop;
    const std::size_t equals = skipSpaces(text, stop);
    if (equals < text.size() && text[equals] == '=') return text.substr(at, stop - at);
    return std::nullopt;
  };
  // If no assignment follows LET, the statement is tried again from its start. LET = 5 then gives
  // LET itself, which readProgram drops as a token.
  if (text.substr(start, 3) == "LET" && start + 3 < text.size() && isSpace(text[start + 3]))
    if (const auto name = assigned(skipSpaces(text, start + 3))) return name;
  return assigned(start);
}

// Every name in a list, with whether an opening bracket follows it.
template <typename Add>
void eachListName(std::string_view list, Add add) {
  // For "A$,B(N),C" this reports A$, B as an array, N and C. Scanning resumes right behind the
  // opening bracket, so names used inside a subscript are reported as well.
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t stop = nameEnd(list, at);
    if (stop == std::string_view::npos) {
      ++at;
      continue;
    }
    if (stop < list.size() && (list[stop] == '$' || list[stop] == '%')) ++stop;
    const bool array = stop < list.size() && list[stop] == '(';
    add(std::string(list.substr(at, stop - at)), array);
    at = stop + (array ? 1 : 0);
  }
}

bool isToken(const std::string& name) {
  for (int i = 0; i < APPLESOFT_TOKEN_COUNT; ++i)
    if (name == APPLESOFT_TOKENS[i]) return true;
  return false;
}

// Ignores case on both sides, since the word arrives as typed while the names are capitals. A name
// equal to the word matches too.
bool beginsWith(std::string_view name, std::string_view word) {
  if (name.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (upper(name[i]) != upper(word[i])) return false;
  return true;
}

std::vector<std::string> statementsOf(const std::string& text) {
  // Starting with one empty part means that the result is never empty and back() is valid from the
  // first character on. PRINT "A:B":X=1 gives two statements, as the first colon is inside quotes.
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == ':' && !quoted)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}


}  // namespace

// A dollar sign counts as part of the word, so A$ is completed as a whole; a percent sign ends it.
// The result is a view into text and is empty when the last character fits no word.
std::string_view wordBefore(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0) {
    const char c = text[start - 1];
    if (!isLetter(c) && !isDigit(c) && c != '$') break;
    --start;
  }
  return text.substr(start);
}

ProgramContext readProgram(std::string_view program) {
  ProgramContext context;
  // The scanners can pick up a keyword where a name is expected, so whatever equals a token is
  // left out here and in addArray.
  auto addVariable = [&context](const std::string& name) {
    if (!isToken(name)) context.variables.insert(name);
  };
  auto addArray = [&context](const std::string& name) {
    if (!isToken(name)) context.arrays.insert(name);
  };
  for (const auto& line : splitLines(program)) {
    // Kept as text so that complete can match the typed digits as a prefix.
    if (const auto number = lineNumber(line)) context.lines.insert(std::to_string(*number));
    std::size_t start = 0;
    while (start < line.size() && line[start] == ' ') ++start;
    if (start < line.size() && isDigit(line[start])) {
      while (start < line.size() && isDigit(line[start])) ++start;
      while (start < line.size() && line[start] == ' ') ++start;
    } else {
      start = 0;
    }
    const std::string text = upperCase(std::string_view(line).substr(start));
    for (const auto& statement : statementsOf(text)) {
      std::string function, parameter;
      if (functionDefinition(statement, function, parameter)) {
        // When a function is defined twice, the later definition's parameter replaces the earlier
        // one.
        context.functions[function] = parameter;
        addVariable(parameter);
      }
      if (const auto list = dimensionList(statement))
        eachListName(*list, [&](const std::string& name, bool array) {
          // DIM A(N) records A as an array and ignores N, because being used in a subscript does
          // not dimension it.
          if (array) addArray(name);
        });
      if (const auto name = loopVariable(statement)) addVariable(std::string(*name));
      if (const auto list = inputList(statement))
        eachListName(*list, [&](const std::string& name, bool array) {
          if (array)
            addArray(name);
          else
            addVariable(name);
        });
      if (const auto name = assignedName(statement)) addVariable(std::string(*name));
    }
  }
  return context;
}

std::vector<Completion> complete(std::string_view program, std::string_view beforeCaret, std::size_t limit) {
  std::vector<Completion> result;
  const std::string_view word = wordBefore(beforeCaret);
  // One character is too little to go on, and this also covers the empty word. After GOTO, typing
  // 1 offers nothing, while 10 can offer 10 and 100.
  if (word.size() < 2) return result;
  const std::string_view prefix = beforeCaret.substr(0, beforeCaret.size() - word.size());
  // An odd number of quotes puts the caret inside a string. The count runs from the beginning of
  // beforeCaret, so that text has to start outside a string.
  if (std::count(prefix.begin(), prefix.end(), '"') % 2 != 0) return result;
  const std::string before = upperCase(prefix);
  const bool lineContext = atLineNumber(before);
  const bool functionContext = trimmedEnd(before).ends_with("FN");
  const ProgramContext context = readProgram(program);

  if (lineContext) {
    // The set is in text order, which puts 100 before 20; converting to integers sorts the lines
    // by value.
    std::vector<std::int32_t> numbers;
    for (const auto& line : context.lines)
      if (beginsWith(line, word)) numbers.push_back(std::stoi(line));
    std::sort(numbers.begin(), numbers.end());
    for (const auto number : numbers) {
      if (result.size() >= limit) break;
      const std::string text = std::to_string(number);
      result.push_back({COMPLETION_LINE, text, "Line", "Line " + text, "Program line"});
    }
    // Returns even when no line matched, so keywords and names are not offered where a line number
    // belongs.
    return result;
  }

  for (const auto& [name, parameter] : context.functions) {
    if (result.size() >= limit) break;
    if (beginsWith(name, word))
      result.push_back(
          {COMPLETION_FUNCTION, name, "Function", "FN " + name + "(" + parameter + ")", "User-defined function"});
  }
  if (functionContext) return result;

  std::vector<Completion> names;
  // back() is valid because a scanned name has at least its first letter.
  auto category = [](const std::string& name) { return name.back() == '$' ? "String Var" : "Variable"; };
  for (const auto& name : context.variables)
    if (beginsWith(name, word)) names.push_back({COMPLETION_VARIABLE, name, category(name), name, "Variable"});
  for (const auto& name : context.arrays)
    if (beginsWith(name, word))
      names.push_back({COMPLETION_VARIABLE, name, category(name), name + "(...)", "Array variable"});
  // The stable sort keeps a variable ahead of an array of the same name.
  std::stable_sort(names.begin(), names.end(),
                   [](const Completion& a, const Completion& b) { return a.text < b.text; });
  // Names go ahead of the functions already gathered, so the cut below takes functions first. With
  // a limit of 5, three functions and four names leave the four names and one function.
  result.insert(result.begin(), names.begin(), names.end());
  if (result.size() > limit) result.resize(limit);

  std::vector<std::string> keywords;
  for (int i = 0; i < APPLESOFT_TOKEN_COUNT; ++i) {
    const std::string_view name = APPLESOFT_TOKENS[i];
    if (name.size() >= 2 && name.size() >= word.size() && beginsWith(name, word)) keywords.emplace_back(name);
  }
  // The table is in token order, so the matches are sorted by name before they fill the places
  // still free.
  std::sort(keywords.begin(), keywords.end());
  for (const auto& keyword : keywords) {
    if (result.size() >= limit) break;
    if (const auto info = keywordInfo(keyword))
      result.push_back({COMPLETION_KEYWORD, keyword, std::string(info->category), std::string(info->syntax),
                        std::string(info->description)});
    else
      result.push_back({COMPLETION_KEYWORD, keyword, "Other", keyword, ""});
  }
  return result;
}

}  // namespace k7m::native::basic
