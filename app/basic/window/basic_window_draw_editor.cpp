// Drawing of the BASIC window's editor: the program with its colours, marks,
// breakpoints and heat, and the completion list.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/basic/basic_lines.h"
#include "app/basic/basic_reference.h"
#include "app/basic/window/basic_window.h"
#include "app/basic/window/basic_window_draw.h"
#include "app/basic/window/basic_window_model.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

namespace k7m::native {

using basic_window_draw::MonoFont;
using basic_window_draw::SmallFont;
using enum basic_window_draw::PaletteEntry;

namespace {

// Draws the program text with its marks, and the popup of completions under the caret. drawEditor
// gathers a set of callbacks that read the window's state (the shown line, the error, the
// breakpoints and the heat) and hands them to the code editor, which asks for colours, gutter
// marks and line decorations by row and reports clicks, keys and typing. Rows are indexes into
// editor.lines, while breakpoints hold BASIC line numbers, so the callbacks parse the number out
// of the row's text before they compare the two. drawCompletions takes its place from the caret
// position and line height held in the editor.
const char* const PLACEHOLDER =
    "Type your Applesoft program here, or Read the one in memory.\n\n10 REM EXAMPLE PROGRAM\n20 HOME\n"
    "30 FOR I = 1 TO 10\n40 PRINT \"HELLO WORLD \";I\n50 NEXT I\n60 END";

// Several kinds share a colour on purpose of the switch: flow keywords and bad line numbers are
// both red, for instance. A kind without a case gets the plain text colour.
ImU32 kindColour(basic::Kind kind) {
  switch (kind) {
    case basic::Kind::Flow:
    case basic::Kind::BadLineNumber:
      return ui::paletteColour(RED);
    case basic::Kind::Loop:
    case basic::Kind::Operator:
      return ui::paletteColour(PURPLE);
    case basic::Kind::InputOutput:
    case basic::Kind::Function:
    case basic::Kind::Keyword:
      return ui::paletteColour(BLUE);
    case basic::Kind::Screen:
    case basic::Kind::Declaration:
    case basic::Kind::String:
      return ui::paletteColour(GREEN);
    case basic::Kind::Machine:
    case basic::Kind::Number:
      return ui::paletteColour(ORANGE);
    case basic::Kind::Remark:
      return ui::faintText();
    case basic::Kind::LineNumber:
    case basic::Kind::Command:
    case basic::Kind::Punctuation:
      return ui::secondaryText();
    default:
      return ui::textColour();
  }
}

}  // namespace

void BasicWindow::drawEditor(float width, float height) {
  // A row of -1 stands for nothing to show. It equals no row index, so the comparisons in the
  // callbacks need no further test for a missing line or error.
  const int currentRow = shownLine ? rowForMemoryLine(*shownLine) : -1;
  const int errorRow = error ? textLineFor(error->line) : -1;
  const bool optionHeld = ImGui::GetIO().KeyAlt;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool paused = snapshot.paused;

  // The drawing callbacks capture locals such as currentRow and paused by reference. They are
  // valid only while this function runs, so hooks must not be kept beyond the editor.draw call
  // below.
  CodeEditor::Hooks hooks;
  hooks.colourRuns = [&](std::int32_t line, const std::string& text) {
    std::vector<CodeEditor::Run> runs;
    const auto spans = basic::highlight(text);
    std::optional<basic::Statement> focus;
    // The focus stays empty when the statement index lies past the statements parsed from the
    // text, and the line then keeps its full colours.
    if (line == currentRow && shownStatement >= 0) {
      const auto parts = basic::statements(text);
      if (shownStatement < static_cast<int>(parts.size())) focus = parts[static_cast<std::size_t>(shownStatement)];
    }
    for (const basic::Span& span : spans) {
      ImU32 colour = kindColour(span.kind);
      // A span is dimmed when it ends at or before the focused statement's start or begins after
      // its end. With a statement from 6 to 12, a span covering 0 to 6 is dimmed (6 >= 6), while
      // one starting at 12 stays bright (12 < 12 is false). Line numbers keep their colour either
      // way.
      if (focus && span.kind != basic::Kind::LineNumber && span.kind != basic::Kind::BadLineNumber &&
          (focus->start >= span.start + span.length || focus->end < span.start))
        colour = ui::scaleAlphaDown(colour, 0.5f);
      runs.push_back({span.start, span.length, colour});
    }
    return runs;
  };
  // Paints from back to front: heat, then one of the error mark, the breakpoint dot or the hover
  // ring, then the arrow of the current line. A row without a line number gets none of them.
  hooks.paintGutter = [&](ImDrawList* list, std::int32_t line, ImVec2 cellMin, ImVec2 cellMax) {
    const auto number = basic::lineNumber(editor.lines[static_cast<std::size_t>(line)]);
    if (!number) return;
    const ImVec2 c(cellMin.x + 16, (cellMin.y + cellMax.y) / 2);
    // The heat is memory's, by its numbers: it is drawn where the editor
    // shows memory's statement, and on no line memory does not hold.
    if (heat) {
      const auto found = heatMap.find(memoryLineAtRow(line));
      // Heat of 0.005 or less is left undrawn, so barely used lines do not get a tint.
      if (found != heatMap.end() && found->second > 0.005f) {
        const basicwin::Rgb rgb = basicwin::heatColour(found->second);
        // The tint grows stronger with the heat but stays translucent: 0.5 gives (0.1 + 0.125) *
        // 255, cut to 57, and 1.0 gives 89. The strip at the left edge has a fixed, nearly opaque
        // alpha instead.
        const auto a = static_cast<int>((0.1f + 0.25f * found->second) * 255);
        list->AddRectFilled(cellMin, cellMax, IM_COL32(rgb.r, rgb.g, rgb.b, a));
        list->AddRectFilled(ImVec2(cellMin.x, cellMin.y + 1), ImVec2(cellMin.x + 4, cellMax.y - 1),
                            IM_COL32(rgb.r, rgb.g, rgb.b, 242), 2);
      }
    }
    bool any = false, wholeLine = false, enabled = false, conditional = false;
    // Several breakpoints can sit on one line, one for the whole line and others for its
    // statements, yet the gutter has room for one dot. Their properties are merged: one whole-line
    // entry makes the dot large, one enabled entry fills it and one condition adds the outer ring.
    // Entries with a negative line are rules tied to no line and are skipped.
    for (const Breakpoint& b : breakpoints) {
      if (b.line < 0 || b.line != *number) continue;
      any = true;
      wholeLine |= b.statement == -1;
      enabled |= b.enabled;
      conditional |= !b.condition.empty();
    }
    // The error mark, a white exclamation mark built from two rectangles, takes the place of a
    // breakpoint dot on the same row.
    if (line == errorRow) {
      list->AddCircleFilled(c, 6.5f, ui::paletteColour(RED));
      list->AddRectFilled(ImVec2(c.x - 1, c.y - 4), ImVec2(c.x + 1, c.y + 1), IM_COL32_WHITE);
      list->AddRectFilled(ImVec2(c.x - 1, c.y + 2.5f), ImVec2(c.x + 1, c.y + 4), IM_COL32_WHITE);
    } else if (any) {
      const float r = wholeLine ? 5.5f : 4.0f;
      if (enabled)
        list->AddCircleFilled(c, r, ui::paletteColour(RED));
      else
        list->AddCircle(c, r, ui::scaleAlphaDown(ui::paletteColour(RED), 0.8f), 0, 1.5f);
      if (conditional) list->AddCircle(c, r + 2.5f, ui::paletteColour(ORANGE), 0, 1.5f);
    } else if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) && mouse.x >= cellMin.x && mouse.x < cellMax.x &&
               mouse.y >= cellMin.y && mouse.y < cellMax.y) {
      // The faint ring previews where a click in the gutter would put a breakpoint.
      list->AddCircle(c, 5, ui::scaleAlphaDown(ui::paletteColour(RED), 0.45f), 0, 1.2f);
    }
    if (line == currentRow) {
      const float x = cellMin.x + 30;
      // Red means stopped at a breakpoint, yellow paused for another reason, and green not paused.
      // The breakpoint test comes first because such a stop would otherwise look like a plain
      // pause.
      const ImU32 k = stoppedAtBreakpoint ? ui::paletteColour(RED)
                                          : (paused ? ui::paletteColour(YELLOW) : ui::paletteColour(GREEN));
      list->AddTriangleFilled(ImVec2(x, c.y - 5), ImVec2(x, c.y + 5), ImVec2(x + 8, c.y), k);
      list->AddRectFilled(ImVec2(x - 4, c.y - 2), ImVec2(x + 1, c.y + 2), k);
    }
  };
  // Works in two passes chosen by overText. With it false only the background fills are drawn and
  // the function returns; with it true come the underlines, the note and the error label.
  hooks.decorateLine = [&](ImDrawList* list, std::int32_t line, ImVec2 rowMin, ImVec2 rowMax, float x0, float cw,
                           bool overText) {
    const std::string& text = editor.lines[static_cast<std::size_t>(line)];
    const auto number = basic::lineNumber(text);
    if (!number) return;
    const auto parts = basic::statements(text);
    auto firstInk = [&](const basic::Statement& st) {
      // Leading spaces belong to the statement but should not be boxed or underlined. A statement
      // of nothing but spaces yields its end, so its underline has no length.
      int first = st.start;
      while (first < st.end && text[static_cast<std::size_t>(first)] == ' ') ++first;
      return first;
    };
    auto box = [&](const basic::Statement& st, ImU32 colour) {
      // Columns turn into pixels by multiplying with cw, which holds only for a fixed-width font.
      // With cw 8, a statement inked from column 3 to 10 gets a box from x0 + 21 to x0 + 83,
      // including the margin of 3 on both sides.
      list->AddRectFilled(ImVec2(x0 + static_cast<float>(firstInk(st)) * cw - 3, rowMin.y + 1),
                          ImVec2(x0 + static_cast<float>(st.end) * cw + 3, rowMax.y - 1), colour, 4);
    };
    if (!overText) {
      if (line == currentRow) {
        const ImU32 k =
            stoppedAtBreakpoint ? ui::paletteColour(RED) : (paused ? ui::paletteColour(YELLOW) : ui::accentColour());
        list->AddRectFilled(rowMin, rowMax, ui::scaleAlphaDown(k, 0.13f));
        list->AddRectFilled(rowMin, ImVec2(rowMin.x + 3, rowMax.y), ui::scaleAlphaDown(k, 0.9f));
        // A box is drawn only on lines with two or more statements, since the tint of the row
        // already marks a single one. The upper bound guards against an index the present text no
        // longer has.
        if (shownStatement >= 0 && parts.size() >= 2 && shownStatement < static_cast<int>(parts.size()))
          box(parts[static_cast<std::size_t>(shownStatement)], ui::scaleAlphaDown(k, 0.22f));
      }
      if (line == errorRow) {
        list->AddRectFilled(rowMin, rowMax, ui::scaleAlphaDown(ui::paletteColour(RED), 0.1f));
        if (error->statement >= 0 && parts.size() >= 2 && error->statement < static_cast<int>(parts.size()))
          box(parts[static_cast<std::size_t>(error->statement)], ui::scaleAlphaDown(ui::paletteColour(RED), 0.2f));
      }
      // The statement under the mouse gets a light box, and a stronger one while Alt is held,
      // because an Alt-click would then toggle a breakpoint on it.
      if (editor.hoverPosition && editor.hoverPosition->line == line) {
        const int index = basic::statementAt(text, editor.hoverPosition->column);
        if (index >= 0 && index < static_cast<int>(parts.size()))
          box(parts[static_cast<std::size_t>(index)],
              ui::scaleAlphaDown(ui::paletteColour(BLUE), optionHeld ? 0.2f : 0.07f));
      }
      return;
    }
    for (const Breakpoint& b : breakpoints) {
      // Whole-line breakpoints have statement -1 and show in the gutter only. An index beyond the
      // line's statements is skipped too, as it would read past the end of parts.
      if (b.line != *number || b.statement < 0 || b.statement >= static_cast<int>(parts.size())) continue;
      const basic::Statement& st = parts[static_cast<std::size_t>(b.statement)];
      const float from = x0 + static_cast<float>(firstInk(st)) * cw, to = x0 + static_cast<float>(st.end) * cw;
      const ImU32 colour = b.enabled ? ui::paletteColour(RED) : ui::scaleAlphaDown(ui::paletteColour(RED), 0.4f);
      const float y = rowMax.y - 2;
      // The underline is solid where the program has stopped at this very statement and dashed
      // elsewhere. Dashes are 3.5 long every 6 pixels, the last one cut at the end: from 0 to 10
      // they cover 0 to 3.5 and 6 to 9.5.
      if (line == currentRow && b.statement == shownStatement && stoppedAtBreakpoint) {
        list->AddLine(ImVec2(from, y), ImVec2(to, y), colour, 2);
      } else {
        for (float x = from; x < to; x += 6) list->AddLine(ImVec2(x, y), ImVec2(std::min(x + 3.5f, to), y), colour, 2);
      }
    }
    // The error row is left out because the error label takes the same place to the right of the
    // text.
    if (heat && !heatMap.empty() && line != errorRow) {
      // Heat shown on a line whose number is not memory's says so.
      const std::string note = rowNote(line);
      if (!note.empty()) {
        MonoFont mono(0.88f);
        // The note starts three columns after the text, and at least 40 pixels into the row. For
        // 20 characters with cw 8 that is x0 + 184.
        const float left = std::max(x0 + static_cast<float>(text.size() + 3) * cw, rowMin.x + 40);
        list->AddText(ImVec2(left, (rowMin.y + rowMax.y - ImGui::GetFontSize()) / 2), ui::secondaryText(), note.c_str());
      }
    }
    if (line == errorRow) {
      MonoFont mono(0.88f);
      // The leading question mark follows the way Applesoft prints its error messages.
      const std::string label = std::string(1, '?').append(error->message);
      const ImVec2 size = ImGui::CalcTextSize(label.c_str()) + ImVec2(14, 4);
      const float left = std::max(x0 + static_cast<float>(text.size() + 3) * cw, rowMin.x + 40);
      const float top = (rowMin.y + rowMax.y - size.y) / 2;
      list->AddRectFilled(ImVec2(left, top), ImVec2(left + size.x, top + size.y), ui::paletteColour(RED), size.y / 2);
      list->AddText(ImVec2(left + 7, top + 2), ui::textOn(ui::paletteColour(RED)), label.c_str());
    }
  };
  // Statement -1 asks for a breakpoint on the whole line. A row without a line number has nothing
  // to attach one to, so the click is ignored.
  hooks.gutterClicked = [this](std::int32_t line) {
    if (auto number = basic::lineNumber(editor.lines[static_cast<std::size_t>(line)])) toggleBreakpoint(*number, -1);
  };
  hooks.optionClicked = [this](CodeEditor::Position position) {
    const std::string& text = editor.lines[static_cast<std::size_t>(position.line)];
    const auto number = basic::lineNumber(text);
    const int index = basic::statementAt(text, position.column);
    // Both a line number and a statement under the click are needed, so an Alt-click elsewhere
    // does nothing.
    if (number && index >= 0) toggleBreakpoint(*number, index);
  };
  hooks.keyPressed = [this](ImGuiKey key, bool shift) { return onKey(key, shift); };
  hooks.acceptTyped = [this](const std::string& line) { return acceptTypedLine(line); };
  hooks.typed = [this](const std::string& typed) { onTyped(typed); };
  // Only raises a flag, so the text is not reformatted from inside the editor's own callback.
  hooks.pasted = [this] { formatRequested = true; };

  ImGui::PushStyleColor(ImGuiCol_ChildBg, ui::isDark() ? IM_COL32(0, 0, 0, 80) : IM_COL32(255, 255, 255, 200));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8);
  editor.draw("##basiceditor", ImVec2(width, height), 46, hooks, PLACEHOLDER);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  // AnyWindow makes this true when the mouse is over whichever ImGui window, not just the one that
  // holds the editor.
  afterEditorDraw(ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow));
}

// Draws the list as a window of its own, with the details of the selected candidate underneath.
// Mouse hovering and the rest of the window share completionSelected as the one selection.
void BasicWindow::drawCompletions() {
  if (!completionOpen || completions.empty()) return;
  ImGui::SetNextWindowPos(ImVec2(editor.caretScreenPos.x - 6, editor.caretScreenPos.y + editor.lineHeight + 2));
  ImGui::SetNextWindowSizeConstraints(ImVec2(280, 0), ImVec2(320, 400));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8);
  // NoFocusOnAppearing leaves the keyboard with the editor, so typing goes on while the list is
  // open. AlwaysAutoResize fits the height to the rows within the size constraints set above.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_AlwaysAutoResize;
  if (ImGui::Begin("##basiccompletions", nullptr, flags)) {
    // As the list does not take the focus on appearing, focusing the window behind it could cover
    // it. Raising it on every drawn frame keeps it on top without moving the focus.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int typedLength = completionTo - completionFrom;
    for (std::size_t i = 0; i < completions.size(); ++i) {
      const basic::Completion& candidate = completions[i];
      // Pushed before the row is measured, because the row's height comes from this font. The
      // destructor pops it at the end of the pass, also when the loop is left by break.
      MonoFont mono;
      ImGui::PushID(static_cast<int>(i));
      const ImVec2 row = ImGui::GetCursorScreenPos();
      const ImVec2 size(300, ImGui::GetTextLineHeight() + 6);
      const bool clicked = ImGui::InvisibleButton("##item", size);
      if (ImGui::IsItemHovered()) completionSelected = static_cast<int>(i);
      if (static_cast<int>(i) == completionSelected) list->AddRectFilled(row, row + size, ui::accentColour(0.22f), 5);
      ImU32 typedColour = ui::paletteColour(GREEN), restColour = ui::textColour();
      // Keywords and other kinds show the typed part in green and the rest in the text colour; for
      // these three kinds both parts get one colour.
      if (candidate.kind == basic::COMPLETION_FUNCTION) typedColour = restColour = ui::paletteColour(PURPLE);
      if (candidate.kind == basic::COMPLETION_LINE) typedColour = restColour = ui::paletteColour(BLUE);
      if (candidate.kind == basic::COMPLETION_VARIABLE) typedColour = restColour = ui::paletteColour(ORANGE);
      // Clamped at both ends, so that substr cannot throw on a reversed range or a candidate
      // shorter than the typed text. With a range from 3 to 5 and the text PRINT, the head is PR
      // and the tail INT.
      const std::size_t split = std::min(static_cast<std::size_t>(std::max(typedLength, 0)), candidate.text.size());
      const std::string head = candidate.text.substr(0, split), tail = candidate.text.substr(split);
      list->AddText(row + ImVec2(8, 3), typedColour, head.c_str());
      list->AddText(row + ImVec2(8 + ImGui::CalcTextSize(head.c_str()).x, 3), restColour, tail.c_str());
      {
        SmallFont small(0.88f);
        const float w = ImGui::CalcTextSize(candidate.category.c_str()).x;
        list->AddText(ImVec2(row.x + size.x - 8 - w, row.y + 4), ui::secondaryText(), candidate.category.c_str());
      }
      ImGui::PopID();
      // The loop ends after accepting, since candidate refers into completions and
      // acceptCompletion may change that list. PopID has already run, so the ID stack stays
      // balanced, and the focus request returns the keyboard to the editor after the click.
      if (clicked) {
        completionSelected = static_cast<int>(i);
        acceptCompletion();
        editor.focusRequest = true;
        break;
      }
    }
    // Tested again because a click above may have closed or emptied the list. The clamp keeps a
    // selection left over from a longer list within range.
    if (completionOpen && !completions.empty()) {
      const basic::Completion& chosen = completions[static_cast<std::size_t>(
          std::clamp(completionSelected, 0, static_cast<int>(completions.size()) - 1))];
      ImGui::Separator();
      {
        MonoFont mono;
        ImGui::PushStyleColor(ImGuiCol_Text, ui::paletteColour(BLUE));
        ImGui::TextUnformatted(chosen.syntax.c_str());
        ImGui::PopStyleColor();
      }
      if (!chosen.description.empty()) {
        ImGui::PushTextWrapPos(300);
        // Passed through a "%s" format, so a percent sign in the description is printed as it is.
        ImGui::TextDisabled("%s", chosen.description.c_str());
        ImGui::PopTextWrapPos();
      }
    }
  }
  // ImGui requires End even when Begin returned false, and the two style variables pushed before
  // Begin are popped after it.
  ImGui::End();
  ImGui::PopStyleVar(2);
}

}  // namespace k7m::native
