#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/applesoft_vars.h"

// The BASIC window's small models: texts, parsing and colours that need
// neither the machine nor a drawing context.
namespace k7m::native::basicwin {

// The badge that says whether the editor and memory hold the same program.
enum class SyncState : int { Empty = 0, Edited = 1, MemoryChanged = 2, InMemory = 3, NotInMemory = 4 };

struct SyncFacts {
  bool editorEmpty = false;
  std::optional<std::string> memoryText;
  std::string editorText;
  std::uint32_t memoryHash = 0;
  std::uint32_t programHashNow = 0;
};

SyncState syncState(const SyncFacts& facts);
const char* syncLabel(SyncState state);
const char* syncTooltip(SyncState state);

// Heat ramp from cold blue (0) through green and yellow to red (1).
struct Rgb {
  int r = 0, g = 0, b = 0;
};
Rgb heatColour(float value);

// The panel's line entry: "line" or "line:statement". Empty when the text is
// not a line Applesoft can hold or the statement is out of range.
struct LineEntry {
  std::int32_t line = -1;
  std::int32_t statement = -1;
};
std::optional<LineEntry> parseLineEntry(std::string_view text);

// Statements of one line the machine can tell apart (its statement index is
// a signed byte).
inline constexpr std::int32_t MAX_STATEMENT = 127;

// Value texts of the variables panel and of the change tracking.
std::string valueText(BasicVarType type, std::int32_t integer, double real, const std::string& bytes, bool quoted);
std::string elementText(const BasicArrayInfo& array, std::size_t index, bool quoted);

// The lines of the program as a write would put it into memory: numbered 0
// to 63999, with a statement, each number once.
std::int32_t countLines(const std::string& text);

}  // namespace k7m::native::basicwin
