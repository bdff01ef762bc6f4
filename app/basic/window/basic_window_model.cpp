/*
 * Works out what the BASIC window shows, without holding any state of its own. One part compares
 * the editor's text with the program in memory and turns the resulting state into a label and a
 * tooltip. The rest maps a value to a heat colour, reads a typed line and statement, and writes
 * variables and array elements as text.
 */
#include "app/basic/window/basic_window_model.h"

#include <cstdio>

#include "app/basic/basic_lines.h"
#include "app/basic/basic_reference.h"
#include "app/basic/basic_text.h"
#include "app/basic/basic_tokenizer.h"

namespace k7m::native::basicwin {

// The order decides: an edit is reported before a change in memory. A current hash of 0 is not
// taken as a change.
SyncState syncState(const SyncFacts& facts) {
  if (facts.editorEmpty) return SyncState::Empty;
  if (!facts.memoryText) return SyncState::NotInMemory;
  if (*facts.memoryText != facts.editorText) return SyncState::Edited;
  if (facts.programHashNow != 0 && facts.programHashNow != facts.memoryHash) return SyncState::MemoryChanged;
  return SyncState::InMemory;
}

const char* syncLabel(SyncState state) {
  switch (state) {
    case SyncState::Empty:
      return "Empty";
    case SyncState::Edited:
      return "Edited";
    case SyncState::MemoryChanged:
      return "Memory changed";
    case SyncState::InMemory:
      return "In memory";
    case SyncState::NotInMemory:
      break;
  }
  return "Not in memory";
}

const char* syncTooltip(SyncState state) {
  switch (state) {
    case SyncState::Empty:
      return "Nothing to write";
    case SyncState::Edited:
      return "The editor has changes memory does not: Run writes them first";
    case SyncState::MemoryChanged:
      return "The program in memory has changed since it was read or written: Read takes it";
    case SyncState::InMemory:
      return "The editor and memory hold the same program";
    case SyncState::NotInMemory:
      break;
  }
  return "The editor's program has not been read from or written to memory";
}

// Clamps to 0..1 and blends through four equal bands whose ends meet, so there are no colour
// jumps. For 0.125, s is 0.5 and the result is {0, 140, 190}.
Rgb heatColour(float value) {
  const float v = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
  auto byte = [](float x) { return static_cast<int>(x); };
  if (v < 0.25f) {
    const float s = 4.0f * v;
    return {0, byte(100 + 80 * s), byte(200 - 20 * s)};
  }
  if (v < 0.5f) {
    const float s = 4.0f * (v - 0.25f);
    return {0, 180, byte(180 - 100 * s)};
  }
  if (v < 0.75f) {
    const float s = 4.0f * (v - 0.5f);
    return {byte(200 * s), byte(180 + 20 * s), byte(80 - 80 * s)};
  }
  const float s = 4.0f * (v - 0.75f);
  return {byte(200 + 20 * s), byte(200 - 140 * s), byte(40 * s)};
}

std::optional<LineEntry> parseLineEntry(std::string_view text) {
  // sscanf needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  int line = -1, statement = -1;
  const int parsed = std::sscanf(copy.c_str(), "%d:%d", &line, &statement);
  if (parsed < 1 || line < 0 || line > basic::MAX_LINE_NUMBER) return std::nullopt;
  if (parsed == 2 && (statement < 0 || statement > MAX_STATEMENT)) return std::nullopt;
  return LineEntry{line, parsed == 2 ? statement : -1};
}

std::string valueText(BasicVarType type, std::int32_t integer, double real, const std::string& bytes, bool quoted) {
  switch (type) {
    case BasicVarType::Integer:
      return std::to_string(integer);
    case BasicVarType::String: {
      if (!quoted) return bytes;
      std::string text(1, '"');
      text += basic_text::encode(bytes);
      text += '"';
      return text;
    }
    case BasicVarType::Real:
      break;
  }
  return basic::formatReal(real);
}

// An index past the stored values gives an empty string, even when quoted is set.
std::string elementText(const BasicArrayInfo& array, std::size_t index, bool quoted) {
  switch (array.type) {
    case BasicVarType::Integer:
      return index < array.intValues.size() ? valueText(array.type, array.intValues[index], 0, {}, quoted) : "";
    case BasicVarType::String:
      return index < array.stringValues.size() ? valueText(array.type, 0, 0, array.stringValues[index], quoted) : "";
    case BasicVarType::Real:
      break;
  }
  return index < array.realValues.size() ? valueText(array.type, 0, array.realValues[index], {}, quoted) : "";
}

std::int32_t countLines(const std::string& text) {
  // parseSource needs somewhere to report duplicates; only the number of parsed lines is used
  // here.
  std::vector<std::int32_t> duplicates;
  return static_cast<std::int32_t>(parseSource(text.c_str(), duplicates).size());
}

}  // namespace k7m::native::basicwin
