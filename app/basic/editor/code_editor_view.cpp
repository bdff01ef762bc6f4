// The editor's keyboard, mouse and drawing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/basic/editor/code_editor.h"
#include "app/ui/host_keys.h"
#include "app/ui/redraw.h"
#include "app/ui/theme.h"

namespace k7m::native {

namespace {

bool pressed(ImGuiKey key, bool repeat = true) { return ImGui::IsKeyPressed(key, repeat); }

std::int32_t firstNonSpace(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? 0 : static_cast<std::int32_t>(first);
}

// Bytes outside printable ASCII stand for themselves in the text but would be
// read as UTF-8 by the font; each is shown as one cell of its own.
void drawBytes(ImDrawList* list, ImVec2 at, ImU32 colour, const std::string& line, std::size_t from, std::size_t to,
               float charWidth) {
  // `at` is where byte `from` goes, not column 0, so callers shift it themselves. For the bytes
  // 'A', 0x81, 'B' with `from` 0 this draws "A" in cell 0, "?" in cell 1 and "B" in cell 2, which
  // keeps columns and bytes one to one.
  std::size_t i = from;
  while (i < to) {
    std::size_t j = i;
    while (j < to && static_cast<unsigned char>(line[j]) < 0x80) ++j;
    if (j > i)
      list->AddText(ImVec2(at.x + static_cast<float>(i - from) * charWidth, at.y), colour, line.data() + i,
                    line.data() + j);
    if (j < to) {
      list->AddText(ImVec2(at.x + static_cast<float>(j - from) * charWidth, at.y), colour, "?");
      ++j;
    }
    i = j;
  }
}

}  // namespace

CodeEditor::Position CodeEditor::positionAt(ImVec2 point, ImVec2 textOrigin) const {
  // The row is rounded down but the column to the nearest gap between characters: with cells 7
  // wide, 10 pixels in gives column 1 and 11 gives column 2. Points outside the text are left to
  // `clamp`.
  const auto line = static_cast<std::int32_t>(std::floor((point.y - textOrigin.y) / lineHeight));
  const auto column = static_cast<std::int32_t>(std::lround((point.x - textOrigin.x) / charWidth));
  return clamp({line, column});
}

// The item functions used here speak of the last item submitted, so draw must call this straight
// after its invisible button.
void CodeEditor::handleMouse(const Hooks& hooks, ImVec2 textOrigin, float textLeft) {
  const ImGuiIO& io = ImGui::GetIO();
  const ImVec2 mouse = io.MousePos;
  if (ImGui::IsItemHovered() && mouse.x >= textLeft) {
    hoverPosition = positionAt(mouse, textOrigin);
    ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  }
  if (ImGui::IsItemActivated() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    // Unlike positionAt this row is not clamped, so a press in the gutter above the first line or
    // below the last one reaches no hook.
    const auto row = static_cast<std::int32_t>(std::floor((mouse.y - textOrigin.y) / lineHeight));
    if (mouse.x < textLeft) {
      if (row >= 0 && row < static_cast<std::int32_t>(lines.size()) && hooks.gutterClicked) hooks.gutterClicked(row);
    } else {
      const Position position = positionAt(mouse, textOrigin);
      if (io.KeyAlt && hooks.optionClicked) {
        hooks.optionClicked(position);
      } else if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        selectWordAt(position);
      } else {
        caret = position;
        if (!io.KeyShift) anchor = caret;
        ensureCaretVisible = true;
        dragging = true;
      }
    }
    lastEditKind = EditKind::None;
  }
  if (dragging && ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 1.0f)) {
    // The anchor stays at the press, so moving the caret alone stretches the selection. With the
    // mouse above or below the window the view scrolls a line a frame.
    caret = positionAt(mouse, textOrigin);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (mouse.y < window->Pos.y)
      ImGui::SetScrollY(ImGui::GetScrollY() - lineHeight);
    else if (mouse.y > window->Pos.y + window->Size.y)
      ImGui::SetScrollY(ImGui::GetScrollY() + lineHeight);
  }
  // Checked wherever the mouse is, so a release outside the editor ends the drag too.
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) dragging = false;
}

void CodeEditor::handleKeys(const Hooks& hooks, bool& edited) {
  ImGuiIO& io = ImGui::GetIO();
  const bool mac = io.ConfigMacOSXBehaviors;
  // The frame's keys and characters are taken in the order they came, each
  // with the modifiers held then: however many a frame brings, the text reads
  // as if they had come one a frame. Characters that another widget took
  // before the editor are not typed again.
  const bool charactersHere = !io.InputQueueCharacters.empty();
  std::vector<FrameInput> inputs;
  for (const FrameInput& e : frameInputs(mac))
    if (e.isCharacter ? charactersHere : e.down) inputs.push_back(e);
  // A held key repeats with the modifiers held now.
  const HeldModifiers now = heldModifiers(mac);
  for (const ImGuiKey key : {ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_UpArrow, ImGuiKey_DownArrow,
                             ImGuiKey_PageUp, ImGuiKey_PageDown, ImGuiKey_Home, ImGuiKey_End, ImGuiKey_Backspace,
                             ImGuiKey_Delete, ImGuiKey_Enter, ImGuiKey_KeypadEnter, ImGuiKey_Tab}) {
    // Keeps repeats alone: a first press also makes `pressed(key, false)` true and has come
    // through frameInputs, so adding it here would handle it twice.
    if (!pressed(key) || pressed(key, false)) continue;
    FrameInput repeat;
    repeat.key = key;
    repeat.down = true;
    repeat.held = now;
    inputs.push_back(repeat);
  }

  std::string typedNow;
  const auto tellTyped = [&] {
    if (!typedNow.empty() && hooks.typed) hooks.typed(typedNow);
    typedNow.clear();
  };
  for (const FrameInput& e : inputs) {
    if (!e.isCharacter) {
      // The owner sees what was typed before the key, as it would have in
      // an earlier frame.
      tellTyped();
      handleKey(e.key, e.held, hooks, edited);
      continue;
    }
    // A character that comes with the command modifier belongs to a shortcut, which handleKey
    // deals with by its key; typed as well, it would put a letter into the text.
    if (shortcutCommandHeld(e.held, false)) continue;
    char32_t c = e.character;
    if (c == 0x2018 || c == 0x2019) c = '\'';
    if (c == 0x201C || c == 0x201D) c = '"';
    // Tab and Enter do their work as keys in handleKey, so their characters must not get through
    // here. The typographic quotes were replaced first because this would drop them.
    if (c < 32 || c > 126) continue;
    const char character = static_cast<char>(c);
    if (hooks.acceptTyped) {
      const Position start = ordered(true);
      const Position end = ordered(false);
      std::string after = lines[static_cast<std::size_t>(start.line)].substr(0, static_cast<std::size_t>(start.column));
      after += character;
      after += lines[static_cast<std::size_t>(end.line)].substr(static_cast<std::size_t>(end.column));
      if (!hooks.acceptTyped(after)) continue;
    }
    typedNow += character;
    insert(std::string_view(&character, 1));
    edited = true;
  }
  // Emptied so that a widget drawn later in the frame does not take the same characters as well.
  io.InputQueueCharacters.resize(0);
  tellTyped();
}

// A key passes four stages and stops at the first that takes it: the owner's hook, the shortcuts,
// caret movement, then editing. `edited` is set but not cleared here, so an earlier key's report
// is kept.
void CodeEditor::handleKey(ImGuiKey key, const HeldModifiers& held, const Hooks& hooks, bool& edited) {
  const bool mac = ImGui::GetIO().ConfigMacOSXBehaviors;
  const bool shift = held.shift;
  // Command is the Super key, and Control too: the editor has the keyboard,
  // not the emulated screen.
  const bool shortcut = shortcutCommandHeld(held, false);
  const bool lineModifier = mac && held.command;
  const bool wordModifier = mac ? held.option : held.control;

  if (hooks.keyPressed && (key == ImGuiKey_Enter || key == ImGuiKey_KeypadEnter || key == ImGuiKey_Tab ||
                           key == ImGuiKey_Escape || key == ImGuiKey_UpArrow || key == ImGuiKey_DownArrow)) {
    if (hooks.keyPressed(key, shift)) return;
  }

  if (shortcut) {
    switch (key) {
      case ImGuiKey_A:
        selectAll();
        return;
      case ImGuiKey_C:
        if (hasSelection()) ImGui::SetClipboardText(selectedText().c_str());
        return;
      case ImGuiKey_X:
        if (hasSelection()) {
          ImGui::SetClipboardText(selectedText().c_str());
          // `record` comes before the text changes, here as in Backspace and Delete.
          record(EditKind::Bulk);
          deleteSelection();
          bumpEdited();
          edited = true;
        }
        return;
      case ImGuiKey_V:
        // An empty or absent clipboard counts as no paste: the selection stays and the owner is
        // not told.
        if (const char* clipboard = ImGui::GetClipboardText(); clipboard != nullptr && *clipboard != '\0') {
          insert(clipboard);
          edited = true;
          if (hooks.pasted) hooks.pasted();
        }
        return;
      case ImGuiKey_Z:
        if (shift)
          redo();
        else
          undo();
        edited = true;
        return;
      // Other keys go on to the stages below, as Home and End have their own meaning with the
      // shortcut held and, on a Mac, the arrows do with Command.
      default:
        break;
    }
  }

  // Movement.
  const std::int32_t p = preferredColumn >= 0 ? preferredColumn : caret.column;
  const auto lastLine = static_cast<std::int32_t>(lines.size()) - 1;
  auto lineLength = [this](std::int32_t line) {
    return static_cast<std::int32_t>(lines[static_cast<std::size_t>(line)].size());
  };
  Position target = caret;
  bool moved = true;
  bool vertical = false;
  // Two rows stay in sight from one page to the next: 20 visible rows move 18. The lower bound of
  // 3 makes the step at least one line in a very small window.
  const std::int32_t page = std::max(visibleLines, 3) - 2;
  auto verticalTo = [&](std::int32_t line) {
    vertical = true;
    target.line = std::clamp(line, 0, lastLine);
    target.column = std::min(p, lineLength(target.line));
  };
  switch (key) {
    case ImGuiKey_LeftArrow:
      if (hasSelection() && !shift)
        target = ordered(true);
      else if (lineModifier) {
        const std::int32_t first = firstNonSpace(lines[static_cast<std::size_t>(target.line)]);
        // Switches between the indentation and column 0: on "  PRINT" the caret goes from 5 to 2,
        // then 0, then 2 again.
        target.column = target.column == first ? 0 : first;
      } else if (wordModifier)
        target = moveWord(target, -1);
      else if (target.column > 0)
        --target.column;
      else if (target.line > 0)
        target = endOfLine(target.line - 1);
      break;
    case ImGuiKey_RightArrow:
      if (hasSelection() && !shift)
        target = ordered(false);
      else if (lineModifier)
        target = endOfLine(target.line);
      else if (wordModifier)
        target = moveWord(target, +1);
      else if (target.column < lineLength(target.line))
        ++target.column;
      else if (target.line < lastLine)
        target = {target.line + 1, 0};
      break;
    case ImGuiKey_UpArrow:
      if (lineModifier)
        target = {0, 0};
      else
        verticalTo(target.line - 1);
      break;
    case ImGuiKey_DownArrow:
      if (lineModifier)
        target = endOfText();
      else
        verticalTo(target.line + 1);
      break;
    case ImGuiKey_PageUp:
      verticalTo(target.line - page);
      break;
    case ImGuiKey_PageDown:
      verticalTo(target.line + page);
      break;
    case ImGuiKey_Home:
      target = shortcut ? Position{0, 0}
                        : Position{target.line, firstNonSpace(lines[static_cast<std::size_t>(target.line)])};
      break;
    case ImGuiKey_End:
      target = shortcut ? endOfText() : endOfLine(target.line);
      break;
    default:
      moved = false;
      break;
  }
  if (moved) {
    // Going up and down keeps the column the caret set out from.
    preferredColumn = (target.line != caret.line && vertical) ? p : -1;
    caret = clamp(target);
    if (!shift) anchor = caret;
    ensureCaretVisible = true;
    lastEditKind = EditKind::None;
    return;
  }

  switch (key) {
    case ImGuiKey_Backspace: {
      record(EditKind::Erasing);
      if (hasSelection()) {
        deleteSelection();
      } else {
        Position from = caret;
        if (lineModifier)
          from.column = 0;
        else if (wordModifier)
          from = moveWord(caret, -1);
        else if (caret.column > 0)
          --from.column;
        else if (caret.line > 0)
          from = endOfLine(caret.line - 1);
        eraseRange(from, caret);
        caret = anchor = clamp(from);
      }
      bumpEdited();
      edited = true;
      break;
    }
    case ImGuiKey_Delete: {
      record(EditKind::Erasing);
      if (hasSelection()) {
        deleteSelection();
      } else {
        Position to = caret;
        if (wordModifier)
          to = moveWord(caret, +1);
        else if (caret.column < lineLength(caret.line))
          ++to.column;
        else if (caret.line < lastLine)
          to = {caret.line + 1, 0};
        eraseRange(caret, to);
      }
      bumpEdited();
      edited = true;
      break;
    }
    case ImGuiKey_Enter:
    case ImGuiKey_KeypadEnter:
      insert("\n");
      edited = true;
      break;
    case ImGuiKey_Tab:
      insert("  ");
      edited = true;
      break;
    case ImGuiKey_Escape:
      anchor = caret;
      break;
    default:
      break;
  }
}

// Mouse, keys, scrolling and painting come in that order, so that a press places the caret before
// the frame's keys act on it and the picture shows the text after them. The result is true when a
// key or character edited the text in this frame.
bool CodeEditor::draw(const char* id, ImVec2 size, float gutterWidth, const Hooks& hooks, const char* placeholder) {
  bool edited = false;
  ImFont* mono = ui::monoFont();
  ImGui::PushFont(mono, mono->LegacySize);
  lineHeight = std::floor(ImGui::GetTextLineHeight() + 5);
  charWidth = ImGui::CalcTextSize("M").x;

  std::size_t longest = 0;
  for (const auto& line : lines) longest = std::max(longest, line.size());
  if (lines.empty()) longest = 4;

  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild(id, size, ImGuiChildFlags_None, ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoNav);
  ImGui::PopStyleVar();
  if (focusRequest) {
    ImGui::SetWindowFocus();
    focusRequest = false;
  }
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 windowSize = window->Size;
  // The clickable area fills at least the window, so a press below the last line still reaches the
  // editor. Four columns and two lines are spare: 100 lines of 18 pixels need 102 * 18 + 12 =
  // 1848.
  const ImVec2 content(std::max(windowSize.x, (static_cast<float>(longest) + 4) * charWidth + gutterWidth + 10),
                       std::max(windowSize.y, static_cast<float>(lines.size() + 2) * lineHeight + 12));
  visibleLines = std::max(1, static_cast<std::int32_t>(std::floor(windowSize.y / lineHeight)));

  const ImVec2 origin = window->Pos;
  const float sx = ImGui::GetScrollX();
  const float sy = ImGui::GetScrollY();
  // Screen position of column 0, moving with the scroll. `textLeft` leaves the scroll out, so the
  // gutter stays put when the text moves sideways.
  const float x0 = origin.x + gutterWidth + 10 - sx;
  const float y0 = origin.y + 6 - sy;
  const float textLeft = origin.x + gutterWidth;

  ImGui::SetCursorScreenPos(ImVec2(origin.x - sx, origin.y - sy));
  ImGui::InvisibleButton("##text", content);

  focused = ImGui::IsWindowFocused();
  hoverPosition.reset();
  handleMouse(hooks, ImVec2(x0, y0), textLeft);

  if (focused) {
    ImGui::SetNextFrameWantCaptureKeyboard(true);
    // Escape belongs to the editor and its owner: left to keyboard
    // navigation it would move the focus out to the parent window.
    ImGui::SetKeyOwner(ImGuiKey_Escape, window->ID);
    handleKeys(hooks, edited);
    ImGuiPlatformImeData ime;
    ime.WantVisible = true;
    ime.WantTextInput = true;
    // caretScreenPos is still the one from the frame before; the painting below brings it up to
    // date.
    ime.InputPos = caretScreenPos;
    ime.InputLineHeight = lineHeight;
    ime.ViewportId = window->Viewport != nullptr ? window->Viewport->ID : 0;
    ImGui::GetCurrentContext()->PlatformImeData = ime;
  }

  const float visibleHeight = windowSize.y - ImGui::GetStyle().ScrollbarSize;
  if (ensureCaretVisible) {
    const float top = static_cast<float>(caret.line) * lineHeight + 6;
    if (top < sy)
      ImGui::SetScrollY(top - 6);
    else if (top + 2 * lineHeight > sy + visibleHeight)
      ImGui::SetScrollY(top + 2 * lineHeight - visibleHeight);
    const float x = static_cast<float>(caret.column) * charWidth;
    const float w = windowSize.x - gutterWidth - 10 - 2 * charWidth;
    if (x < sx)
      ImGui::SetScrollX(std::max(0.0f, x - 4 * charWidth));
    else if (x > sx + w)
      ImGui::SetScrollX(x - w + 4 * charWidth);
    ensureCaretVisible = false;
  }
  if (pendingScrollLine) {
    const float top = static_cast<float>(*pendingScrollLine) * lineHeight + 6;
    // A row already in full view causes no scrolling; another is brought to about the middle.
    // Coming after the caret's own scrolling, this one wins when both are asked for.
    if (top < sy || top + lineHeight > sy + visibleHeight) ImGui::SetScrollY(top - visibleHeight / 2);
    pendingScrollLine.reset();
  }

  ImDrawList* list = ImGui::GetWindowDrawList();
  const auto lineCount = static_cast<std::int32_t>(lines.size());
  const std::int32_t first = std::max(0, static_cast<std::int32_t>((sy - 6) / lineHeight));
  // The range is inclusive, so it holds up to two rows more than fit whole, for the partly visible
  // ones at the edges. The line count was read after the keys, as they may have added or removed
  // lines.
  const std::int32_t last = std::min(first + visibleLines + 1, lineCount - 1);
  const float right = origin.x + windowSize.x;
  const float bottom = origin.y + windowSize.y;
  const float textOffset = (lineHeight - ImGui::GetTextLineHeight()) / 2;
  const Position selectionStart = ordered(true);
  const Position selectionEnd = ordered(false);

  list->PushClipRect(ImVec2(textLeft, origin.y), ImVec2(right, bottom), true);
  for (std::int32_t i = first; i <= last; ++i) {
    const std::string& line = lines[static_cast<std::size_t>(i)];
    const float top = y0 + static_cast<float>(i) * lineHeight;
    const ImVec2 rowMin(textLeft, top);
    const ImVec2 rowMax(right, top + lineHeight);
    if (focused && !hasSelection() && i == caret.line) list->AddRectFilled(rowMin, rowMax, ui::textColour(0.045f));
    if (hasSelection() && i >= selectionStart.line && i <= selectionEnd.line) {
      const std::int32_t from = i == selectionStart.line ? selectionStart.column : 0;
      const std::int32_t to = i == selectionEnd.line ? selectionEnd.column : static_cast<std::int32_t>(line.size()) + 1;
      list->AddRectFilled(ImVec2(x0 + static_cast<float>(from) * charWidth, top),
                          ImVec2(x0 + static_cast<float>(to) * charWidth, top + lineHeight),
                          ui::styleColour(ImGuiCol_TextSelectedBg), 2.0f);
    }
    // Called twice a row, here beneath the text and again below with true for what goes over it.
    if (hooks.decorateLine) hooks.decorateLine(list, i, rowMin, rowMax, x0, charWidth, false);
    const ImVec2 textAt(x0, top + textOffset);
    const ImU32 textColour = ui::textColour();
    if (hooks.colourRuns) {
      // `covered` is how far the line has been painted; what the runs leave out gets the plain
      // colour. Ten bytes with one run of start 3 and length 4 give 0 to 2 plain, 3 to 6 coloured,
      // 7 to 9 plain.
      std::size_t covered = 0;
      for (const Run& run : hooks.colourRuns(i, line)) {
        const auto start =
            static_cast<std::size_t>(std::clamp<std::int64_t>(run.start, 0, static_cast<std::int64_t>(line.size())));
        // Summed in 64 bits so a very large length cannot overflow; it is cut at the line's end,
        // and a negative length makes the run empty.
        const auto end = static_cast<std::size_t>(
            std::clamp<std::int64_t>(static_cast<std::int64_t>(run.start) + run.length,
                                     static_cast<std::int64_t>(start), static_cast<std::int64_t>(line.size())));
        if (start > covered)
          drawBytes(list, ImVec2(textAt.x + static_cast<float>(covered) * charWidth, textAt.y), textColour, line,
                    covered, start, charWidth);
        if (end > start)
          drawBytes(list, ImVec2(textAt.x + static_cast<float>(start) * charWidth, textAt.y), run.colour, line, start,
                    end, charWidth);
        covered = std::max(covered, end);
      }
      if (covered < line.size())
        drawBytes(list, ImVec2(textAt.x + static_cast<float>(covered) * charWidth, textAt.y), textColour, line, covered,
                  line.size(), charWidth);
    } else {
      drawBytes(list, textAt, textColour, line, 0, line.size(), charWidth);
    }
    if (hooks.decorateLine) hooks.decorateLine(list, i, rowMin, rowMax, x0, charWidth, true);
  }
  if (lines.size() == 1 && lines[0].empty() && placeholder != nullptr && !focused)
    list->AddText(ImVec2(x0, y0 + textOffset), ui::secondaryText(), placeholder);

  caretScreenPos =
      ImVec2(x0 + static_cast<float>(caret.column) * charWidth, y0 + static_cast<float>(caret.line) * lineHeight);
  if (focused) {
    const double now = ImGui::GetTime();
    if (ImGui::GetIO().ConfigInputTextCursorBlink) {
      // The caret stays after an edit, then shows 0.6 s of every 1.06 s.
      const double phase = std::fmod(now, 1.06);
      // The next moment the caret changes its look. At time 10 the phase is 10 - 9 * 1.06 = 0.46,
      // so it goes out at 10.14; with the phase at 0.8 it comes back 0.26 s later.
      ui::changesAt(now - lastEditTime < 0.5 ? lastEditTime + 0.5 : now + (phase < 0.6 ? 0.6 : 1.06) - phase);
    }
    if (now - lastEditTime < 0.5 || std::fmod(now, 1.06) < 0.6 || !ImGui::GetIO().ConfigInputTextCursorBlink)
      list->AddRectFilled(ImVec2(caretScreenPos.x - 1, caretScreenPos.y + 2),
                          ImVec2(caretScreenPos.x + 1, caretScreenPos.y + lineHeight - 2), ui::accentColour());
  }
  list->PopClipRect();

  list->PushClipRect(origin, ImVec2(origin.x + gutterWidth, bottom), true);
  list->AddRectFilled(origin, ImVec2(origin.x + gutterWidth, bottom), ui::textColour(0.025f));
  // The gutter gets the same rows as the text, so its marks stay level with their lines.
  if (hooks.paintGutter)
    for (std::int32_t i = first; i <= last; ++i) {
      const float top = y0 + static_cast<float>(i) * lineHeight;
      hooks.paintGutter(list, i, ImVec2(origin.x, top), ImVec2(origin.x + gutterWidth, top + lineHeight));
    }
  list->PopClipRect();
  list->AddLine(ImVec2(textLeft, origin.y), ImVec2(textLeft, bottom), ui::styleColour(ImGuiCol_Border), 1.0f);

  ImGui::EndChild();
  ImGui::PopFont();
  return edited;
}

}  // namespace k7m::native
