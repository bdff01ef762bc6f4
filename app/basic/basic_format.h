#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Whole-program rewrites of Applesoft text: ordering and layout, and new line
// numbers with the references to them.
namespace k7m::native::basic {

struct Entry {
  std::int32_t number = -1;  // -1: no valid leading number
  std::string text;
};

struct Renumbered {
  std::string text;
  std::map<std::int32_t, std::int32_t> mapping;
  // Lines that had no usable number: kept, unnumbered, at the top of the text.
  std::int32_t unnumbered = 0;
  // Lines that received a new number.
  std::int32_t renumbered = 0;
  // The start and step would number lines past 63999, the largest number a
  // program can hold (or the step does not go up): nothing was renumbered,
  // and `text` is the program unchanged.
  bool refused = false;
};

// The largest line number Applesoft stores.
constexpr std::int32_t LARGEST_LINE_NUMBER = 63999;

std::vector<Entry> parseEntries(std::string_view text);
std::string format(std::string_view text);
Renumbered renumber(std::string_view text, std::int32_t start, std::int32_t step);
// What the user is told after a renumbering, naming the lines that kept no
// number, or why the program was left as it was.
std::string renumberMessage(const Renumbered& result, std::int32_t start, std::int32_t step);

}  // namespace k7m::native::basic
