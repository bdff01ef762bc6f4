#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Completions for the word before the caret, from the keywords and from what
// the program itself defines.
namespace k7m::native::basic {

struct Completion {
  std::int32_t kind = 0;  // COMPLETION_KEYWORD ... COMPLETION_FUNCTION
  std::string text;
  std::string category;
  std::string syntax;
  std::string description;
};

inline constexpr std::int32_t COMPLETION_KEYWORD = 0;
inline constexpr std::int32_t COMPLETION_VARIABLE = 1;
inline constexpr std::int32_t COMPLETION_LINE = 2;
inline constexpr std::int32_t COMPLETION_FUNCTION = 3;

struct ProgramContext {
  std::set<std::string> lines;
  std::set<std::string> variables;
  std::set<std::string> arrays;
  std::map<std::string, std::string> functions;  // name -> parameter
};

std::vector<Completion> complete(std::string_view program, std::string_view beforeCaret, std::size_t limit);
std::string_view wordBefore(std::string_view text);
ProgramContext readProgram(std::string_view program);

}  // namespace k7m::native::basic
