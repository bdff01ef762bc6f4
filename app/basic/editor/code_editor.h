#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/ui/host_keys.h"

namespace k7m::native {

// A multi-line monospaced text editor drawn with Dear ImGui. Lines hold bytes
// 32 to 126 plus whatever the owner's control-character callback produces.
class CodeEditor {
 public:
  struct Position {
    std::int32_t line = 0;
    std::int32_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
    friend auto operator<=>(const Position&, const Position&) = default;
  };

  struct Snapshot {
    std::vector<std::string> lines;
    Position caret;
    Position anchor;
  };

  enum class EditKind : std::int32_t { None = 0, Typing = 1, Erasing = 2, Bulk = 3 };

  struct Run {
    std::int32_t start = 0;
    std::int32_t length = 0;
    ImU32 colour = 0;
  };

  struct Hooks {
    std::function<std::vector<Run>(std::int32_t line, const std::string& text)> colourRuns;
    std::function<void(ImDrawList* list, std::int32_t line, ImVec2 cellMin, ImVec2 cellMax)> paintGutter;
    std::function<void(ImDrawList* list, std::int32_t line, ImVec2 rowMin, ImVec2 rowMax, float x0, float charWidth,
                       bool overText)>
        decorateLine;
    std::function<void(std::int32_t line)> gutterClicked;
    std::function<void(Position position)> optionClicked;
    std::function<bool(ImGuiKey key, bool shift)> keyPressed;
    std::function<bool(const std::string& line)> acceptTyped;
    std::function<void(const std::string& typed)> typed;
    std::function<void()> pasted;
  };

  static constexpr std::size_t MAX_UNDO = 500;

  std::vector<std::string> lines{std::string()};
  Position caret;
  Position anchor;
  std::int32_t preferredColumn = -1;
  std::vector<Snapshot> undoStack;
  std::vector<Snapshot> redoStack;
  EditKind lastEditKind = EditKind::None;
  double lastEditTime = -10.0;
  std::uint64_t version = 0;
  // Printable text for a control byte, 127, or a byte of 128 or more that
  // is not UTF-8.
  std::function<std::string(std::uint8_t)> controlToText;
  bool focused = false;
  bool focusRequest = false;
  bool ensureCaretVisible = false;
  std::optional<std::int32_t> pendingScrollLine;
  bool dragging = false;
  std::optional<Position> hoverPosition;
  ImVec2 caretScreenPos{0, 0};
  float lineHeight = 18;
  float charWidth = 7;
  std::int32_t visibleLines = 20;

  void setText(std::string_view text);
  std::string text() const;
  Position clamp(Position position) const;
  Position ordered(bool first) const;
  void changed();
  void record(EditKind kind);
  void eraseRange(Position a, Position b);
  void deleteSelection();
  void insert(std::string_view text);
  void replaceOnLine(std::int32_t startColumn, std::int32_t endColumn, std::string_view text);
  void replaceAll(std::string_view text, std::optional<Position> caretAfter);
  void setCaret(Position position, bool keepAnchor);
  std::string selectedText() const;
  void selectAll();
  void undo();
  void redo();
  void scrollToLine(std::int32_t line);
  Position moveWord(Position position, int direction) const;
  void selectWordAt(Position position);

  void handleKeys(const Hooks& hooks, bool& changed);
  bool draw(const char* id, ImVec2 size, float gutterWidth, const Hooks& hooks, const char* placeholder);

  bool hasSelection() const { return caret != anchor; }
  Position endOfLine(std::int32_t line) const;
  Position endOfText() const;

 private:
  void bumpEdited();
  // One key press, with the modifiers held as it went down.
  void handleKey(ImGuiKey key, const HeldModifiers& held, const Hooks& hooks, bool& edited);
  void handleMouse(const Hooks& hooks, ImVec2 textOrigin, float textLeft);
  Position positionAt(ImVec2 point, ImVec2 textOrigin) const;
};

// The text as the editor holds it: CR LF and lone CR become LF, a tab two
// spaces, other control bytes what `controlToText` gives (dropped without
// it), typographic quotes plain ones, a no-break space a space. Other
// characters outside ASCII are dropped; a byte that is not part of
// well-formed UTF-8 becomes what `controlToText` gives for it, so no text is
// swallowed and no such byte is kept raw.
std::string cleaned(std::string_view text, const std::function<std::string(std::uint8_t)>& controlToText);
std::vector<std::string> splitLines(std::string_view text);

}  // namespace k7m::native
