// Keeping the program tidy while it is typed: formatting, renumbering, line
// numbers on Return and completion.
#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include "app/basic/basic_completion.h"
#include "app/basic/basic_format.h"
#include "app/basic/basic_lines.h"
#include "app/basic/window/basic_window.h"

namespace k7m::native {

namespace {

// The line without its leading blanks and digits: what stays of a line when
// formatting moves or renumbers it.
std::string afterNumber(const std::string& line) {
  // Blanks and digits are skipped in any mix, so "10 PRINT" leaves "PRINT", and a line that is
  // only a number leaves an empty string.
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || basic::isDigit(line[i]))) ++i;
  return line.substr(i);
}

// Cuts the text at each newline and collects the numbers found. Lines without a number add
// nothing, and a repeated number is kept once.
std::set<int> lineNumbersOf(std::string_view text) {
  std::set<int> numbers;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (const std::optional<std::int32_t> number = basic::lineNumber(text.substr(0, end))) numbers.insert(*number);
    // The last line may have no newline, and then end + 1 is past the end of the view, which
    // remove_prefix does not allow.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return numbers;
}

bool isWordCharacter(char c) { return basic::isLetter(c) || basic::isDigit(c) || c == '$'; }

// The line as the user numbers it: without the number Return put in front
// when a digit follows it, since no statement begins with a digit and the
// user is typing a line number of their own ("10 ..." Return "20 ...").
std::optional<std::string> numberedByHand(const std::string& line, const std::string& automatic) {
  // With "20 " as the automatic number, "20 30" gives "30", while "20 PRINT" gives nothing. The
  // length test also keeps the index of the next character inside the line.
  if (automatic.empty() || line.size() <= automatic.size() || line.compare(0, automatic.size(), automatic) != 0 ||
      !basic::isDigit(line[automatic.size()]))
    return std::nullopt;
  return line.substr(automatic.size());
}

}  // namespace

// Keeps the error mark on its statement after lines have moved. If the row with the error's number
// no longer reads the same, the text behind the number is searched for in the numbered lines;
// without a match the mark is dropped.
void BasicWindow::moveErrorMarker() {
  if (!error) return;
  const int row = textLineFor(error->line);
  if (row >= 0 && editor.lines[static_cast<std::size_t>(row)] == error->lineText) return;
  int match = -1;
  if (!error->lineText.empty()) {
    const std::string wanted = afterNumber(error->lineText);
    // The search does not stop at the first hit, so of several lines with the same statement the
    // last one takes the mark.
    for (std::size_t i = 0; i < editor.lines.size(); ++i) {
      if (!basic::lineNumber(editor.lines[i])) continue;
      if (afterNumber(editor.lines[i]) == wanted) match = static_cast<int>(i);
    }
  }
  if (match < 0) {
    error.reset();
    return;
  }
  // The number is there to dereference, because the search passes over rows without one.
  error->line = *basic::lineNumber(editor.lines[static_cast<std::size_t>(match)]);
  error->lineText = editor.lines[static_cast<std::size_t>(match)];
}

void BasicWindow::formatNow(bool keepCaretLine) {
  const std::string current = editor.text();
  const std::string formatted = basic::format(current);
  // The caret's line is remembered by number, since formatting can put it on another row.
  std::optional<std::int32_t> caretNumber;
  if (editor.caret.line >= 0 && static_cast<std::size_t>(editor.caret.line) < editor.lines.size())
    caretNumber = basic::lineNumber(editor.lines[static_cast<std::size_t>(editor.caret.line)]);
  if (formatted != current) {
    const CodeEditor::Position before = editor.caret;
    editor.replaceAll(formatted, before);
    if (keepCaretLine && caretNumber) {
      const int row = textLineFor(*caretNumber);
      editor.setCaret({row >= 0 ? row : before.line, before.column}, false);
    }
  }
  // Taken after the replacement, so that afterEditorDraw does not count the formatter's own change
  // as an edit to format again.
  formattedVersion = editor.version;
  moveErrorMarker();
}

// Renumbers the text and then carries everything that refers to a line over to the new numbers:
// breakpoints, the map from memory's numbers to the editor's, and the error mark. A refusal
// returns before any of them is touched.
void BasicWindow::renumberNow() {
  const basic::Renumbered result = basic::renumber(editor.text(), 10, 10);
  if (result.refused) {
    message(basic::renumberMessage(result, 10, 10), true);
    return;
  }
  editor.replaceAll(result.text, CodeEditor::Position{0, 0});
  editor.setCaret({0, 0}, false);
  // The breakpoints go along with their lines in the editor; the machine
  // goes on checking the statements it checks. One on a line the editor no
  // longer has is removed: no line of the new numbering is its own.
  const bool inMemory = memoryText.has_value() && (!heldKnown || heldHash == memoryHash);
  const std::set<int> held = inMemory ? lineNumbersOf(*memoryText) : std::set<int>();
  std::vector<int> dropped;
  std::erase_if(breakpoints, [&](Breakpoint& b) {
    if (b.line < 0) return false;
    const auto found = result.mapping.find(b.line);
    if (found == result.mapping.end()) {
      dropped.push_back(b.line);
      return true;
    }
    // The old number has to be saved before b.line is overwritten below. If 15 becomes 20, a
    // breakpoint on a line memory holds gets 15 here and shows 20 in the editor. One already set
    // by an earlier renumbering keeps its value.
    if (b.inMemory == -1 && (inMemory || heldKnown))
      b.inMemory = inMemory && !held.contains(b.line) ? NOT_IN_MEMORY : b.line;
    b.line = found->second;
    return false;
  });
  if (inMemory && !renumbered) {
    // Only lines memory holds: one the editor added since is none of its
    // statements.
    renumbered.emplace();
    for (const auto& [from, to] : result.mapping)
      if (held.contains(from)) renumbered->emplace(from, to);
  } else if (inMemory) {
    // Memory still has its old numbers, so a further renumbering is chained onto the first: 15 to
    // 20 followed by 20 to 30 leaves 15 to 30. Entries whose line has gone from the editor are
    // erased.
    for (auto line = renumbered->begin(); line != renumbered->end();) {
      const auto found = result.mapping.find(line->second);
      if (found == result.mapping.end()) {
        line = renumbered->erase(line);
      } else {
        line->second = found->second;
        ++line;
      }
    }
  }
  hitIndex = -2;
  if (error) {
    if (auto found = result.mapping.find(error->line); found != result.mapping.end()) {
      error->line = found->second;
      const int row = textLineFor(error->line);
      // The text is read again because moveErrorMarker compares the whole line, number included.
      error->lineText = row >= 0 ? editor.lines[static_cast<std::size_t>(row)] : std::string();
    }
  }
  formattedVersion = editor.version;
  applyBreakpoints();
  std::string told = basic::renumberMessage(result, 10, 10);
  if (!dropped.empty()) {
    std::string lines;
    for (const int line : dropped) lines += (lines.empty() ? "" : ", ") + std::to_string(line);
    told += dropped.size() == 1 ? "; the breakpoint on line " + lines + ", which the editor no longer has, is removed"
                                : "; the breakpoints on lines " + lines + ", which the editor no longer has, are removed";
  }
  message(told, false);
}

// Returns true when the key has been dealt with here. An open completion list is asked first;
// after that only Return without Shift is handled, which splits the line at the caret and numbers
// the new one.
bool BasicWindow::onKey(ImGuiKey key, bool shift) {
  const bool isReturn = key == ImGuiKey_Enter || key == ImGuiKey_KeypadEnter;
  // A word that already reads as the chosen candidate is finished: Return
  // then ends the line instead of completing it to itself.
  if (completionOpen && isReturn && completionIsTyped()) completionOpen = false;
  if (completionOpen) {
    const int count = static_cast<int>(completions.size());
    if (key == ImGuiKey_Tab || isReturn) {
      acceptCompletion();
      completionOpen = false;
      return true;
    }
    if (key == ImGuiKey_Escape) {
      completionOpen = false;
      return true;
    }
    if (key == ImGuiKey_UpArrow || key == ImGuiKey_DownArrow) {
      // Adding count before the remainder keeps Up from going negative: with five entries, Up from
      // 0 gives (0 - 1 + 5) % 5 = 4. An empty list would divide by zero.
      if (count > 0)
        completionSelected = key == ImGuiKey_UpArrow ? (completionSelected - 1 + count) % count
                                                     : (completionSelected + 1) % count;
      return true;
    }
  }
  if (!isReturn || shift) return false;

  std::vector<std::string> lines = editor.lines;
  const int caretLine = std::clamp(editor.caret.line, 0, static_cast<int>(lines.size()) - 1);
  const std::string& line = lines[static_cast<std::size_t>(caretLine)];
  const std::size_t column = std::min(static_cast<std::size_t>(std::max(editor.caret.column, 0)), line.size());
  const std::string before = line.substr(0, column);
  std::string rest = line.substr(column);
  // Blanks at the split are dropped, since the new number brings its own blank. A remainder of
  // blanks alone becomes empty.
  rest.erase(0, rest.find_first_not_of(' ') == std::string::npos ? rest.size() : rest.find_first_not_of(' '));

  int n = basic::nextLineNumber(lines, caretLine);
  std::set<int> taken;
  for (const std::string& l : lines)
    if (auto number = basic::lineNumber(l)) taken.insert(*number);
  // A number in use is replaced by one halfway to the next line. With 10 and 20 present and n at
  // 20, the new line is 15. With 10, 11 and 20 the half gap of 0 is raised to 1, and the loop
  // steps from 11 to 12.
  if (taken.contains(n)) {
    const int prev = n - 10;
    const auto above = taken.upper_bound(prev);
    const int next = above == taken.end() ? 64000 : *above;
    n = prev + std::max((next - prev) / 2, 1);
    while (taken.contains(n) && n <= basic::MAX_LINE_NUMBER) ++n;
    if (n > basic::MAX_LINE_NUMBER) n = basic::MAX_LINE_NUMBER;
  }
  lines[static_cast<std::size_t>(caretLine)] = before;
  lines.insert(lines.begin() + caretLine + 1, std::to_string(n) + " " + rest);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  editor.replaceAll(basic::format(joined), editor.caret);
  // Looked up by number, because formatting may have moved the new line away from the row after
  // the caret.
  const int row = textLineFor(n);
  if (row >= 0) {
    const std::string& placed = editor.lines[static_cast<std::size_t>(row)];
    // Steps over blanks, digits and blanks again, so that autoNumber holds the exact prefix, such
    // as "20 ", that numberedByHand compares with later.
    std::size_t textStart = 0;
    while (textStart < placed.size() && placed[textStart] == ' ') ++textStart;
    while (textStart < placed.size() && basic::isDigit(placed[textStart])) ++textStart;
    while (textStart < placed.size() && placed[textStart] == ' ') ++textStart;
    const bool toEnd = rest.empty() || textStart >= placed.size();
    editor.setCaret({row, static_cast<std::int32_t>(toEnd ? placed.size() : textStart)}, false);
    autoNumberedLine = row;
    autoNumber = placed.substr(0, textStart);
  }
  formattedVersion = editor.version;
  // Without this, the next afterEditorDraw would see the jump to the new row as the caret leaving
  // a line.
  lastCaretLine = editor.caret.line;
  return true;
}

// The automatic number is removed before completions are looked up, so they work on the corrected
// line and caret column.
void BasicWindow::onTyped(const std::string& typed) {
  if (autoNumberedLine >= 0 && editor.caret.line == autoNumberedLine &&
      static_cast<std::size_t>(autoNumberedLine) < editor.lines.size()) {
    const std::string& line = editor.lines[static_cast<std::size_t>(autoNumberedLine)];
    if (numberedByHand(line, autoNumber)) {
      // The caret moves left with the text: in "20 3" it goes from column 4 to column 1 once "20 "
      // is taken out.
      const int column = std::max(editor.caret.column - static_cast<int>(autoNumber.size()), 0);
      editor.replaceOnLine(0, static_cast<std::int32_t>(autoNumber.size()), "");
      editor.setCaret({autoNumberedLine, column}, false);
      autoNumberedLine = -1;
    }
  }
  if (!typed.empty() && isWordCharacter(typed.back()))
    updateCompletions();
  else
    completionOpen = false;
  // Typing on the marked line ends the mark, as its text is no longer what the error was about.
  if (error && editor.caret.line == textLineFor(error->line)) error.reset();
}

bool BasicWindow::acceptTypedLine(const std::string& line) {
  // A number typed over the automatic one is checked as the line will read.
  const bool onAutomatic = autoNumberedLine >= 0 && editor.caret.line == autoNumberedLine;
  const std::optional<std::string> own = onAutomatic ? numberedByHand(line, autoNumber) : std::nullopt;
  if (basic::lineNumberFits(own ? *own : line)) return true;
  message("Applesoft line numbers go from 0 to 63999", true);
  return false;
}

void BasicWindow::updateCompletions() {
  const std::string& line = editor.lines[static_cast<std::size_t>(
      std::clamp(editor.caret.line, 0, static_cast<int>(editor.lines.size()) - 1))];
  const std::size_t column = std::min(static_cast<std::size_t>(std::max(editor.caret.column, 0)), line.size());
  const std::string prefix = line.substr(0, column);
  completions = basic::complete(editor.text(), prefix, 12);
  completionOpen = !completions.empty();
  completionSelected = 0;
  completionLine = editor.caret.line;
  completionTo = editor.caret.column;
  // The two columns enclose the word being typed, which acceptCompletion replaces. If the word
  // before the caret in "10 PRI" is "PRI", they are 3 and 6.
  completionFrom = editor.caret.column - static_cast<int>(basic::wordBefore(prefix).size());
}

// Compares without regard to case, so a typed "print" counts as "PRINT".
bool BasicWindow::completionIsTyped() const {
  if (completions.empty()) return false;
  const std::string& line = editor.lines[static_cast<std::size_t>(
      std::clamp(editor.caret.line, 0, static_cast<int>(editor.lines.size()) - 1))];
  const auto from = static_cast<std::size_t>(std::clamp(completionFrom, 0, static_cast<int>(line.size())));
  // The lower bound is from, so to - from cannot wrap around to a huge length when the line has
  // become shorter.
  const auto to = static_cast<std::size_t>(std::clamp(completionTo, static_cast<int>(from), static_cast<int>(line.size())));
  const std::string& chosen =
      completions[static_cast<std::size_t>(std::clamp(completionSelected, 0, static_cast<int>(completions.size()) - 1))].text;
  return basic::upperCase(std::string_view(line).substr(from, to - from)) == basic::upperCase(chosen);
}

void BasicWindow::acceptCompletion() {
  if (!completionOpen || completions.empty()) return;
  const int index = std::clamp(completionSelected, 0, static_cast<int>(completions.size()) - 1);
  editor.replaceOnLine(completionFrom, completionTo, completions[static_cast<std::size_t>(index)].text);
  completionOpen = false;
}

void BasicWindow::afterEditorDraw(bool anyWindowHovered) {
  const bool focused = editor.focused;
  const bool edited = editor.version != formattedVersion;
  // Formatting waits until an edited line is left, by moving the caret to another row or by losing
  // focus, so a line is not rewritten halfway through typing. A request skips that wait.
  if (formatRequested ||
      (edited && ((!focused && wasFocused) || (focused && lastCaretLine != -1 && lastCaretLine != editor.caret.line)))) {
    formatRequested = false;
    formatNow(true);
  }
  // While unfocused this is -1, so coming back into the editor on a different row does not count
  // as leaving a line.
  lastCaretLine = focused ? editor.caret.line : -1;
  // Once the caret has left the new line, a digit typed after its number is no longer read as a
  // number of the user's own.
  if (editor.caret.line != autoNumberedLine) autoNumberedLine = -1;
  wasFocused = focused;
  if (completionOpen && (editor.caret.line != completionLine || (!focused && !anyWindowHovered)))
    completionOpen = false;
}

}  // namespace k7m::native
