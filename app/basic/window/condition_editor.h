#pragma once

#include <optional>
#include <string>

namespace k7m::native {

// The pop-up in which a condition of the debugger's condition language is
// written: a title, one expression line, Apply and Cancel. The BASIC window
// uses it for its rules and breakpoint conditions.
class ConditionEditor {
 public:
  // Opens the pop-up in the next draw with that title and expression; with
  // basic set, the hint speaks of BASIC variables.
  void open(const std::string& title, const std::string& expression, bool basic);
  // Draws the pop-up while open; the new expression (possibly empty) when the
  // user applies it, else none.
  std::optional<std::string> draw();
  bool isOpen() const { return openRequested || shown; }

  std::string title;
  char buffer[512] = {};
  bool basicMode = false;
  bool openRequested = false;
  bool shown = false;
};

}  // namespace k7m::native
