#include "app/basic/basic_completion.h"

#include <algorithm>
#include <regex>

#include "app/basic/basic_lines.h"
#include "app/basic/basic_reference.h"
#include "app/basic/basic_tokenizer.h"

namespace k7m::native::basic {

namespace {

struct Expressions {
  std::regex lineContext[3];
  std::regex functionContext;
  std::regex functionDefinition;
  std::regex arrayDimensions;
  std::regex loopVariable;
  std::regex inputList;
  std::regex assignment;
  std::regex nameInList;
};

const Expressions& expressions() {
  static const Expressions built{
      {std::regex(R"((GOTO|GOSUB|THEN)\s*$)"), std::regex(R"(ON\s.*(GOTO|GOSUB)\s+[\d,\s]*$)"),
       std::regex(R"(ONERR\s+GOTO\s*$)")},
      std::regex(R"(FN\s*$)"),
      std::regex(R"(DEF\s*FN\s*([A-Z][A-Z0-9]*)\s*\(\s*([A-Z][A-Z0-9]*)\s*\))"),
      std::regex(R"(DIM\s+(.+))"),
      std::regex(R"(FOR\s*([A-Z][A-Z0-9]*)\s*=)"),
      std::regex(R"((INPUT|READ|GET)\s+(?:"[^"]*"\s*;\s*)?(.+))"),
      std::regex(R"(^\s*(?:LET\s+)?([A-Z][A-Z0-9]*[$%]?)\s*=)"),
      std::regex(R"(([A-Z][A-Z0-9]*[$%]?)(\()?)"),
  };
  return built;
}

bool isToken(const std::string& name) {
  for (int i = 0; i < APPLESOFT_TOKEN_COUNT; ++i)
    if (name == APPLESOFT_TOKENS[i]) return true;
  return false;
}

bool beginsWith(std::string_view name, std::string_view word) {
  if (name.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (upper(name[i]) != upper(word[i])) return false;
  return true;
}

std::vector<std::string> statementsOf(const std::string& text) {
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

template <typename Add>
void eachListName(const std::string& list, Add add) {
  const auto& name = expressions().nameInList;
  for (auto it = std::sregex_iterator(list.begin(), list.end(), name); it != std::sregex_iterator(); ++it)
    add((*it)[1].str(), (*it)[2].matched);
}

}  // namespace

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
  const Expressions& ex = expressions();
  ProgramContext context;
  auto addVariable = [&context](const std::string& name) {
    if (!isToken(name)) context.variables.insert(name);
  };
  auto addArray = [&context](const std::string& name) {
    if (!isToken(name)) context.arrays.insert(name);
  };
  for (const auto& line : splitLines(program)) {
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
      std::smatch match;
      if (std::regex_search(statement, match, ex.functionDefinition)) {
        context.functions[match[1].str()] = match[2].str();
        addVariable(match[2].str());
      }
      if (std::regex_search(statement, match, ex.arrayDimensions))
        eachListName(match[1].str(), [&](const std::string& name, bool array) {
          if (array) addArray(name);
        });
      if (std::regex_search(statement, match, ex.loopVariable)) addVariable(match[1].str());
      if (std::regex_search(statement, match, ex.inputList))
        eachListName(match[2].str(), [&](const std::string& name, bool array) {
          if (array)
            addArray(name);
          else
            addVariable(name);
        });
      if (std::regex_search(statement, match, ex.assignment)) addVariable(match[1].str());
    }
  }
  return context;
}

std::vector<Completion> complete(std::string_view program, std::string_view beforeCaret, std::size_t limit) {
  std::vector<Completion> result;
  const std::string_view word = wordBefore(beforeCaret);
  if (word.size() < 2) return result;
  const std::string_view prefix = beforeCaret.substr(0, beforeCaret.size() - word.size());
  if (std::count(prefix.begin(), prefix.end(), '"') % 2 != 0) return result;
  const std::string before = upperCase(prefix);
  const Expressions& ex = expressions();
  bool lineContext = false;
  for (const auto& expression : ex.lineContext) lineContext = lineContext || std::regex_search(before, expression);
  const bool functionContext = std::regex_search(before, ex.functionContext);
  const ProgramContext context = readProgram(program);

  if (lineContext) {
    std::vector<std::int32_t> numbers;
    for (const auto& line : context.lines)
      if (beginsWith(line, word)) numbers.push_back(std::stoi(line));
    std::sort(numbers.begin(), numbers.end());
    for (const auto number : numbers) {
      if (result.size() >= limit) break;
      const std::string text = std::to_string(number);
      result.push_back({COMPLETION_LINE, text, "Line", "Line " + text, "Program line"});
    }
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
  auto category = [](const std::string& name) { return name.back() == '$' ? "String Var" : "Variable"; };
  for (const auto& name : context.variables)
    if (beginsWith(name, word)) names.push_back({COMPLETION_VARIABLE, name, category(name), name, "Variable"});
  for (const auto& name : context.arrays)
    if (beginsWith(name, word))
      names.push_back({COMPLETION_VARIABLE, name, category(name), name + "(...)", "Array variable"});
  std::stable_sort(names.begin(), names.end(),
                   [](const Completion& a, const Completion& b) { return a.text < b.text; });
  result.insert(result.begin(), names.begin(), names.end());
  if (result.size() > limit) result.resize(limit);

  std::vector<std::string> keywords;
  for (int i = 0; i < APPLESOFT_TOKEN_COUNT; ++i) {
    const std::string_view name = APPLESOFT_TOKENS[i];
    if (name.size() >= 2 && name.size() >= word.size() && beginsWith(name, word)) keywords.emplace_back(name);
  }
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
