#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Fixed knowledge about Applesoft the BASIC window shows: the keyword
// reference, the choice Run makes, error texts and compact real numbers.
namespace k7m::native::basic {

struct KeywordInfo {
  std::string_view keyword;
  std::string_view syntax;
  std::string_view category;
  std::string_view description;
};

inline constexpr std::size_t KEYWORD_INFO_COUNT = 99;
extern const std::array<KeywordInfo, KEYWORD_INFO_COUNT> KEYWORD_INFO;

struct RunFacts {
  bool editorEmpty = false;
  bool haveSync = false;
  bool editorChanged = false;
  bool memoryChanged = false;
  bool memoryEmpty = false;
  bool memoryMatches = false;
};

inline constexpr std::int32_t RUN_MEMORY = 0;
inline constexpr std::int32_t RUN_WRITE_FIRST = 1;
inline constexpr std::int32_t RUN_ASK = 2;

std::optional<KeywordInfo> keywordInfo(std::string_view word);
std::int32_t chooseRun(const RunFacts& facts);
std::string errorMessage(std::uint8_t code);
std::string formatReal(double value);

}  // namespace k7m::native::basic
