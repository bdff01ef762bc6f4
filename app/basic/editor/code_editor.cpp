/*
 * Holds the text of an editor as a vector of lines, with a caret and an anchor that span the
 * selection. Text passed to setText, insert or replaceAll is first cleaned to printable ASCII and
 * line feeds, then split into lines. An undoable edit calls record before it touches the lines,
 * since record snapshots the state as it stands, and finishes with bumpEdited. Undo and redo swap
 * whole snapshots between two stacks. There is always at least one line, and positions are clamped
 * against the lines as they are at that moment.
 */
#include "app/basic/editor/code_editor.h"

#include <algorithm>

namespace k7m::native {

namespace {

// Stands for "past the end" in a line or column; clamp brings it back to the last real position.
constexpr std::int32_t FAR = 1 << 20;

// Without an ImGui context the time is a constant 0.0, so elapsed time never splits a run of
// typing into several undo steps.
double clockNow() { return ImGui::GetCurrentContext() != nullptr ? ImGui::GetTime() : 0.0; }

// $ and % belong to a word, so A$ and N% are selected and skipped as one unit.
bool isWordByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' || c == '%' || c == '_';
}

// Length of the well-formed UTF-8 sequence at `i` and its code point, or 0
// when the bytes there are not one.
std::size_t utf8Sequence(std::string_view text, std::size_t i, std::uint32_t& codePoint) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  // Bounds for the second byte only. E0 and F0 raise the lower one to refuse overlong forms, ED
  // lowers the upper one to refuse surrogates, and F4 lowers it to stay within U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return 0;
    // Each further byte adds six bits: E2 80 9C goes from 2 to 80 to 201C (hex), a curly double
    // quote. `codePoint` may hold a partial value when the function returns 0.
    codePoint = (codePoint << 6) | (c & 0x3F);
  }
  return length;
}

}  // namespace

// The text ends at the first NUL. CR and CR LF become one line feed, and a tab becomes two blanks.
// Control bytes go through `controlToText`, or are dropped when it is not set.
std::string cleaned(std::string_view text, const std::function<std::string(std::uint8_t)>& controlToText) {
  if (const std::size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (b == '\n') {
      out += '\n';
    } else if (b == '\t') {
      out += "  ";
    } else if (b < 32 || b == 127) {
      if (controlToText) out += controlToText(b);
    } else if (b < 127) {
      out += static_cast<char>(b);
    } else {
      std::uint32_t codePoint = 0;
      const std::size_t length = utf8Sequence(text, i, codePoint);
      if (length == 0) {
        // Not UTF-8 (Latin-1 or a stray byte): written as the owner's text
        // for the byte, and the bytes after it are read on their own.
        if (controlToText) out += controlToText(b);
        continue;
      }
      // The loop's own ++i steps over the last byte. Well-formed characters other than curly
      // quotes and the no-break space are dropped.
      i += length - 1;
      if (codePoint == 0x2018 || codePoint == 0x2019)
        out += '\'';
      else if (codePoint == 0x201C || codePoint == 0x201D)
        out += '"';
      else if (codePoint == 0xA0)
        out += ' ';
    }
  }
  return out;
}

// The result is never empty: empty text gives one empty line, and "A\n" gives "A" and "". The
// editor relies on this, because clamp and the caret need a line to stand on.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> result(1);
  for (const char c : text) {
    if (c == '\r') continue;
    if (c == '\n')
      result.emplace_back();
    else
      result.back() += c;
  }
  return result;
}

void CodeEditor::setText(std::string_view text) {
  lines = splitLines(cleaned(text, controlToText));
  caret = anchor = {0, 0};
  undoStack.clear();
  redoStack.clear();
  // Without this, a key typed right after loading could merge with typing from before it. With the
  // undo stack now empty, that key could not be undone.
  lastEditKind = EditKind::None;
  ++version;
}

std::string CodeEditor::text() const {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// The line is settled first because the limit for the column depends on it. The line count must be
// at least 1, or the range given to std::clamp would be reversed.
CodeEditor::Position CodeEditor::clamp(Position position) const {
  const auto count = static_cast<std::int32_t>(lines.size());
  position.line = std::clamp(position.line, 0, count - 1);
  const auto length =
      static_cast<std::int32_t>(std::min<std::size_t>(lines[static_cast<std::size_t>(position.line)].size(), FAR));
  position.column = std::clamp(position.column, 0, length);
  return position;
}

CodeEditor::Position CodeEditor::endOfLine(std::int32_t line) const { return clamp({line, FAR}); }
CodeEditor::Position CodeEditor::endOfText() const { return clamp({FAR, FAR}); }

// ordered(true) gives the earlier end of the selection and ordered(false) the later one, whichever
// way it was made.
CodeEditor::Position CodeEditor::ordered(bool first) const {
  const bool caretFirst = caret < anchor;
  return first == caretFirst ? caret : anchor;
}

void CodeEditor::bumpEdited() {
  ++version;
  ensureCaretVisible = true;
  preferredColumn = -1;
}

void CodeEditor::changed() { bumpEdited(); }

void CodeEditor::record(EditKind kind) {
  const double now = clockNow();
  // The time runs from the previous edit, not from the start of the run: keys at 0.0, 0.9 and 1.8
  // seconds form one undo step. A merged edit needs no snapshot, since the one on the stack
  // already holds the state before the run.
  const bool merges = kind != EditKind::Bulk && kind == lastEditKind && now - lastEditTime < 1.0;
  if (!merges) {
    undoStack.push_back({lines, caret, anchor});
    if (undoStack.size() > MAX_UNDO) undoStack.erase(undoStack.begin());
  }
  // A new edit leaves the path the redo snapshots belong to, so they are discarded.
  redoStack.clear();
  lastEditKind = kind;
  lastEditTime = now;
}

void CodeEditor::eraseRange(Position a, Position b) {
  a = clamp(a);
  b = clamp(b);
  if (b < a) std::swap(a, b);
  auto& first = lines[static_cast<std::size_t>(a.line)];
  if (a.line == b.line) {
    first.erase(static_cast<std::size_t>(a.column), static_cast<std::size_t>(b.column - a.column));
    return;
  }
  const std::string rest = lines[static_cast<std::size_t>(b.line)].substr(static_cast<std::size_t>(b.column));
  first.resize(static_cast<std::size_t>(a.column));
  first += rest;
  lines.erase(lines.begin() + a.line + 1, lines.begin() + b.line + 1);
}

void CodeEditor::deleteSelection() {
  if (!hasSelection()) return;
  const Position start = ordered(true);
  eraseRange(start, ordered(false));
  caret = anchor = start;
}

void CodeEditor::insert(std::string_view text) {
  const std::string clean = cleaned(text, controlToText);
  // Empty text still goes on when there is a selection, which makes it a plain delete.
  if (clean.empty() && !hasSelection()) return;
  record(clean.size() == 1 && clean[0] != '\n' ? EditKind::Typing : EditKind::Bulk);
  deleteSelection();
  const auto parts = splitLines(clean);
  auto& line = lines[static_cast<std::size_t>(caret.line)];
  // Copied before the line is cut, as it must end up after the last inserted part. Inserting
  // "1\n2" between AB and CD gives AB1 and 2CD, with the caret after the 2.
  const std::string tail = line.substr(static_cast<std::size_t>(caret.column));
  line.resize(static_cast<std::size_t>(caret.column));
  line += parts[0];
  if (parts.size() == 1) {
    line += tail;
    caret.column += static_cast<std::int32_t>(parts[0].size());
  } else {
    lines.insert(lines.begin() + caret.line + 1, parts.begin() + 1, parts.end());
    caret.line += static_cast<std::int32_t>(parts.size()) - 1;
    // Looked up again because the insertion may have moved the lines, leaving `line` dangling.
    auto& last = lines[static_cast<std::size_t>(caret.line)];
    caret.column = static_cast<std::int32_t>(last.size());
    last += tail;
  }
  anchor = caret;
  bumpEdited();
}

// Works on the caret's line. An end before the start inserts without removing anything. The text
// is neither cleaned nor split, so it must not contain a line break. In 10 PRNT, replacing columns
// 3 to 7 with PRINT leaves the caret at column 8.
void CodeEditor::replaceOnLine(std::int32_t startColumn, std::int32_t endColumn, std::string_view text) {
  record(EditKind::Bulk);
  auto& line = lines[static_cast<std::size_t>(caret.line)];
  const auto length = static_cast<std::int32_t>(line.size());
  const std::int32_t s = std::clamp(startColumn, 0, length);
  const std::int32_t n = endColumn < s ? 0 : std::min(endColumn, length) - s;
  line.replace(static_cast<std::size_t>(s), static_cast<std::size_t>(n), text);
  caret.column = s + static_cast<std::int32_t>(text.size());
  anchor = caret;
  bumpEdited();
}

// Unlike setText this can be undone, and identical text adds no undo step.
void CodeEditor::replaceAll(std::string_view text, std::optional<Position> caretAfter) {
  if (text == this->text()) return;
  record(EditKind::Bulk);
  lines = splitLines(cleaned(text, controlToText));
  // Clamped after the swap, because the old caret may lie beyond the new text.
  caret = clamp(caretAfter.value_or(caret));
  anchor = caret;
  bumpEdited();
}

void CodeEditor::setCaret(Position position, bool keepAnchor) {
  caret = clamp(position);
  if (!keepAnchor) anchor = caret;
  ensureCaretVisible = true;
}

std::string CodeEditor::selectedText() const {
  if (!hasSelection()) return {};
  const Position start = ordered(true);
  const Position end = ordered(false);
  const auto& first = lines[static_cast<std::size_t>(start.line)];
  if (start.line == end.line)
    return first.substr(static_cast<std::size_t>(start.column), static_cast<std::size_t>(end.column - start.column));
  std::string out = first.substr(static_cast<std::size_t>(start.column));
  for (std::int32_t line = start.line + 1; line < end.line; ++line) {
    out += '\n';
    out += lines[static_cast<std::size_t>(line)];
  }
  out += '\n';
  out += lines[static_cast<std::size_t>(end.line)].substr(0, static_cast<std::size_t>(end.column));
  return out;
}

void CodeEditor::selectAll() {
  anchor = {0, 0};
  caret = endOfText();
}

void CodeEditor::undo() {
  if (undoStack.empty()) return;
  redoStack.push_back({lines, caret, anchor});
  Snapshot snapshot = std::move(undoStack.back());
  undoStack.pop_back();
  lines = std::move(snapshot.lines);
  caret = snapshot.caret;
  anchor = snapshot.anchor;
  // The next typed character must start its own undo step instead of merging with a run that has
  // just been undone.
  lastEditKind = EditKind::None;
  bumpEdited();
}

void CodeEditor::redo() {
  if (redoStack.empty()) return;
  // No MAX_UNDO check is needed: a redo entry exists only because an undo took one off this stack.
  undoStack.push_back({lines, caret, anchor});
  Snapshot snapshot = std::move(redoStack.back());
  redoStack.pop_back();
  lines = std::move(snapshot.lines);
  caret = snapshot.caret;
  anchor = snapshot.anchor;
  lastEditKind = EditKind::None;
  bumpEdited();
}

void CodeEditor::scrollToLine(std::int32_t line) { pendingScrollLine = line; }

// Skips blanks, then one run of bytes that are all word bytes or all not. In 10 PRINT A, moving
// right from column 2 reaches 8, and moving left from there reaches 3. At a line's edge it steps
// to the neighbouring line, and it stays put at either end of the text.
CodeEditor::Position CodeEditor::moveWord(Position position, int direction) const {
  const auto& line = lines[static_cast<std::size_t>(
      std::clamp<std::int32_t>(position.line, 0, static_cast<std::int32_t>(lines.size()) - 1))];
  const auto n = static_cast<std::int32_t>(line.size());
  std::int32_t c = position.column;
  auto byteAt = [&line](std::int32_t i) { return static_cast<unsigned char>(line[static_cast<std::size_t>(i)]); };
  if (direction >= 0) {
    if (c >= n) {
      if (position.line + 1 < static_cast<std::int32_t>(lines.size())) return {position.line + 1, 0};
      return position;
    }
    while (c < n && byteAt(c) == ' ') ++c;
    if (c >= n) return {position.line, n};
    const bool word = isWordByte(byteAt(c));
    while (c < n && byteAt(c) != ' ' && isWordByte(byteAt(c)) == word) ++c;
    return {position.line, c};
  }
  if (c <= 0) {
    if (position.line <= 0) return {0, 0};
    return endOfLine(position.line - 1);
  }
  c = std::min(c, n);
  while (c > 0 && byteAt(c - 1) == ' ') --c;
  if (c == 0) return {position.line, 0};
  const bool word = isWordByte(byteAt(c - 1));
  while (c > 0 && byteAt(c - 1) != ' ' && isWordByte(byteAt(c - 1)) == word) --c;
  return {position.line, c};
}

// Grows in both directions from the position, so a position just after a word selects it too.
// Where no word byte touches it, anchor and caret coincide and nothing is selected.
void CodeEditor::selectWordAt(Position position) {
  position = clamp(position);
  const auto& line = lines[static_cast<std::size_t>(position.line)];
  std::int32_t start = position.column;
  std::int32_t end = position.column;
  while (start > 0 && isWordByte(static_cast<unsigned char>(line[static_cast<std::size_t>(start - 1)]))) --start;
  while (end < static_cast<std::int32_t>(line.size()) &&
         isWordByte(static_cast<unsigned char>(line[static_cast<std::size_t>(end)])))
    ++end;
  anchor = {position.line, start};
  caret = {position.line, end};
}

}  // namespace k7m::native
