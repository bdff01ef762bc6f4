// The memory viewer's views: the hex grid and its keys, the bitmap and screen
// pictures, the memory map beside them and the status line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/memory/memory_viewer.h"
#include "app/memory/memory_viewer_window_draw.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

using memory_viewer_draw::categoryColour;
using memory_viewer_draw::monoPush;
using memory_viewer_draw::monoPop;

namespace {

// A grid or picture background.
void viewBackground(ImVec2 min, ImVec2 max) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, max, ui::tileFill(), 8.0f);
  draw->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), 8.0f);
}

}  // namespace

// Works out its geometry from the font, then handles scrolling, hover, clicks, drags and keys
// before it draws the rows, so a caret or scroll change made here shows in the rows of the same
// frame. The map comes last, so a drag on it reaches the rows one frame later.
void MemoryViewer::drawGrid(float width, float height) {
  ImGui::BeginChild("##grid", ImVec2(width, height), ImGuiChildFlags_None,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  viewBackground(origin, ImVec2(origin.x + size.x, origin.y + size.y));
  // The fixed-width font must be pushed before the measurements below: w, the width of "0", serves
  // as the width of one character for the column positions. monoPop after the rows pairs with it.
  monoPush();
  ImFont* font = ImGui::GetFont();
  const float fontSize = ImGui::GetFontSize();
  const float w = ImGui::CalcTextSize("0").x;
  const int n = bytesPerRow;
  // Left edge of the hex bytes, relative to the window: a 16 pixel margin, room for a seven or
  // four character address, then a gap.
  const float F = 16 + w * (iigs ? 7 : 4) + 1.8f * w;
  // A byte takes three character widths, two digits and a space, with 0.9 more after each group of
  // eight. Byte 8 therefore starts 24.9 widths right of byte 0.
  const auto byteX = [&](int j) { return F + 3 * w * float(j) + 0.9f * w * float(j / 8); };
  const float T = byteX(n - 1) + 2 * w + 2.4f * w;
  // Right edge of the grid part and left edge of the map. The rows button and the hover test both
  // stop 8 pixels before it.
  const float G = T + 1.1f * w * float(n) + 18;
  const float h = ImGui::GetTextLineHeight() + 5;
  const float rowsTop = origin.y + h + 6;
  const float rowsBottom = origin.y + size.y - 6;
  const float rowsHeight = std::max(rowsBottom - rowsTop, 1.0f);
  // Partly shown rows count, and one more is added because a pixelOffset can uncover a further row
  // at the bottom. With 200 pixels and 18 pixel rows: 200 / 18 rounds up to 12, plus 1 makes 13.
  visibleRows = std::max(int(std::ceil(rowsHeight / h)), 3) + 1;
  const host::MemorySpace& s = *space();
  // The highest top row that still leaves the last row fully inside the area. With 100 rows and
  // visibleRows 13 this is 89, so rows 89 to 99 take 198 of the 200 pixels. drawMap uses the same
  // bound.
  const int lastTop = std::max(int(rowCount()) - visibleRows + 2, 0);

  // Scrolling. While the rows button is held, Dear ImGui counts the window as
  // blocked by that active item; a drag across the rows still has to see the
  // byte under the pointer. Any other active item keeps the grid unhovered.
  const bool rowsHeld = ImGui::GetActiveID() == ImGui::GetID("##rows");
  const bool hoveredGrid = ImGui::IsWindowHovered(rowsHeld ? ImGuiHoveredFlags_AllowWhenBlockedByActiveItem
                                                           : ImGuiHoveredFlags_None);
  if (hoveredGrid && !mapDrag) {
    const float wheel = ImGui::GetIO().MouseWheel;
    if (wheel != 0.0f) {
      // The wheel moves pixels, not rows; the loops below turn whole row heights into topRow
      // steps. One notch up with 18 pixel rows gives -54, which becomes three rows up and an
      // offset of 0.
      pixelOffset -= 3 * h * wheel;
      follow = FollowOff;
    }
    if (ImGui::IsMouseClicked(ImGuiMouseButton(3))) back();
    if (ImGui::IsMouseClicked(ImGuiMouseButton(4))) forward();
  }
  while (pixelOffset < 0 && topRow > 0) pixelOffset += h, --topRow;
  while (pixelOffset >= h && topRow < lastTop) pixelOffset -= h, ++topRow;
  // topRow can be past the end on entry, for example when the window has grown taller and lastTop
  // has shrunk, and the loops above don't correct that. At either end the leftover offset is
  // dropped so the view stops flush.
  topRow = std::clamp(topRow, 0, lastTop);
  if (topRow == 0 && pixelOffset < 0) pixelOffset = 0;
  if (topRow == lastTop && pixelOffset > 0) pixelOffset = 0;

  // Hovered byte.
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // The hex, bitmap and screen views share this flag, and drawStatus chooses its address by it, so
  // it is cleared on each pass before a hit can set it.
  hoveredValid = false;
  if (hoveredGrid && mouse.y >= rowsTop && mouse.y < rowsBottom && mouse.x < origin.x + G - 8) {
    // pixelOffset is added because the first row is drawn that many pixels above rowsTop.
    const int row = topRow + int((mouse.y - rowsTop + pixelOffset) / h);
    const float x = mouse.x - origin.x;
    // Stays 0 when the pointer is over the address, so that part of a row stands for its first
    // byte.
    int column = 0;
    int typing = -1;
    if (x >= T - 0.5f * w) {
      // Text characters are 1.1 widths apart. The clamp gives the strip right of the last
      // character to the last byte.
      column = std::clamp(int((x - T) / (1.1f * w)), 0, n - 1);
      typing = 1;
    } else if (x >= F - 0.5f * w) {
      // Keeps the last byte that starts at or left of the pointer, less half a character, so the
      // wider gap after a group of eight mostly belongs to the byte before it.
      for (int j = 0; j < n; ++j)
        if (x >= byteX(j) - 0.5f * w) column = j;
      typing = 0;
    }
    // A short space can end above the bottom of the view; the empty part below its last row hovers
    // nothing.
    if (row >= 0 && uint32_t(row) < rowCount()) {
      hovered = rowAddress(uint32_t(row)) + uint32_t(column);
      hoveredValid = true;
    }
    (void)typing;
  }
  // Columns count from the base of the space. The -1 matches no header column, so nothing is lit
  // for a missing hover.
  const int hoveredColumn = hoveredValid ? int((hovered - s.base) % uint32_t(n)) : -1;
  const int caretColumn = int((caret - s.base) % uint32_t(n));

  // Header.
  draw->AddText(font, fontSize, ImVec2(origin.x + 16, origin.y + 5), ui::secondaryText(), iigs ? "BANK/ADDR" : "ADDR");
  for (int j = 0; j < n; ++j) {
    char text[12];
    std::snprintf(text, sizeof text, "%02X", unsigned(j) & 0xFF);
    const bool lit = j == hoveredColumn || j == caretColumn;
    draw->AddText(font, fontSize, ImVec2(origin.x + byteX(j), origin.y + 5),
                  lit ? ui::accentColour() : ui::secondaryText(), text);
    const char digit[2] = {"0123456789ABCDEF"[j % 16], 0};
    draw->AddText(font, fontSize, ImVec2(origin.x + T + 1.1f * w * float(j), origin.y + 5),
                  lit ? ui::accentColour() : ui::faintText(), digit);
  }
  draw->AddLine(ImVec2(origin.x + 8, origin.y + h + 3), ImVec2(origin.x + G - 10, origin.y + h + 3),
                ImGui::GetColorU32(ImGuiCol_Border));

  // The rows button takes clicks and drags.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, rowsTop));
  ImGui::InvisibleButton("##rows", ImVec2(std::max(G - 8, 1.0f), rowsHeight),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  // The button also accepts the right mouse button, so activation alone does not prove a left
  // press; without the second test a right click would start a drag.
  if (ImGui::IsItemActivated() && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && hoveredValid) {
    setCaret(hovered, ImGui::GetIO().KeyShift);
    const float x = mouse.x - origin.x;
    // The side that was clicked also decides where typing goes: 1 is the text column, 0 the hex
    // digits. handleGridKeys reads it.
    typingColumn = x >= T - 0.5f * w ? 1 : 0;
    dragging = true;
    follow = FollowOff;
  }
  // gridFocused lasts from frame to frame. It decides whether keys are handled below and how
  // strongly the caret is drawn.
  if (ImGui::IsItemFocused() || ImGui::IsItemActive()) gridFocused = true;
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsItemHovered() && ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows) == false)
    gridFocused = false;
  if (dragging) {
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      // The release is looked for here rather than on the button, so a drag also ends when the
      // pointer has left the rows.
      dragging = false;
    } else if (ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2.0f)) {
      // The pointer may be above or below the rows during a drag, so the row is clamped to the
      // space. Past the sides or ends there is no hovered byte, and the caret keeps its column.
      const int row = std::clamp(topRow + int((mouse.y - rowsTop + pixelOffset) / h), 0, int(rowCount()) - 1);
      const int column = hoveredValid ? hoveredColumn : caretColumn;
      // Writes caret alone and leaves anchor where it is, so the range between the two follows the
      // pointer.
      caret = rowAddress(uint32_t(row)) + uint32_t(column);
      // Past an edge the view scrolls half a row per frame; the loops at the top of the next pass
      // turn the offset into rows and stop it at the ends.
      if (mouse.y < rowsTop) pixelOffset -= h * 0.5f;
      if (mouse.y > rowsBottom) pixelOffset += h * 0.5f;
    }
  }
  if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right) && hoveredValid) {
    menuAddress = hovered;
    // A right click inside the selection keeps it, so that the menu can apply to it. Elsewhere the
    // caret and anchor both move to the clicked byte, which drops the old selection.
    if (!hasSelection() || hovered < selectionLow() || hovered > selectionHigh()) caret = anchor = hovered;
    // Opened where it is drawn, in the window's own scope, not the grid's.
    openMenu = true;
  }
  if (gridFocused) handleGridKeys();

  const std::vector<Region> list = regions();
  const bool code = s.code;
  // An empty list that outlives the call, so marks can be a reference in both cases and no
  // breakpoints are copied.
  static const std::vector<Breakpoint> none;
  const std::vector<Breakpoint>& marks = code ? debugger.breakpoints.items : none;
  // Heat is used only if it has one entry per byte of this space, since it is indexed by the
  // distance from s.base.
  const bool heat = readHeat.size() == s.size;
  const float focus = gridFocused ? 1.0f : 0.55f;
  draw->PushClipRect(ImVec2(origin.x, rowsTop), ImVec2(origin.x + G, rowsBottom), true);
  // Starts pixelOffset above rowsTop and stops at the bottom edge or at the end of the space,
  // whichever comes first. The clip rectangle cuts the partial rows.
  for (int r = 0;; ++r) {
    const float y = rowsTop + float(r) * h - pixelOffset;
    const int row = topRow + r;
    if (y >= rowsBottom || row >= int(rowCount())) break;
    const uint32_t first = rowAddress(uint32_t(row));
    if (const auto region = memory::regionFor(first, list); region && region->kind >= 0)
      draw->AddRectFilled(ImVec2(origin.x + 5, y), ImVec2(origin.x + 8, y + h),
                          ui::scaleAlphaStyled(ui::paletteColour(region->kind), 0.85f));
    if (hoveredValid && rowOf(hovered) == uint32_t(row))
      draw->AddRectFilled(ImVec2(origin.x + 10, y), ImVec2(origin.x + G - 10, y + h), ui::textColour(0.035f), 4.0f);
    const bool caretRow = rowOf(caret) == uint32_t(row);
    draw->AddText(font, fontSize, ImVec2(origin.x + 16, y + 2.5f), caretRow ? ui::accentColour() : ui::secondaryText(),
                  formatAddress(first).c_str());
    // Drawing order is stacking order: stack, heat, recent change, breakpoint, match and selection
    // fills first, then the outlines, then the characters. Moving a step changes what covers what.
    for (int j = 0; j < n; ++j) {
      const uint32_t a = first + uint32_t(j);
      const float x = origin.x + byteX(j);
      // The cell is 2.9 characters wide in a 3 character step, which leaves a thin gap between
      // neighbours.
      const ImVec2 hexMin(x - 0.45f * w, y + 1), hexMax(x + 2.45f * w, y + h - 1);
      const float tx = origin.x + T + 1.1f * w * float(j);
      const ImVec2 textMin(tx - 0.5f, y + 1), textMax(tx + 1.1f * w - 0.5f, y + h - 1);
      const auto both = [&](ImU32 colour) {
        draw->AddRectFilled(hexMin, hexMax, colour, 3.0f);
        draw->AddRectFilled(textMin, textMax, colour, 2.0f);
      };
      if (code && onUsedStack(a)) both(ui::scaleAlphaStyled(ui::paletteColour(1), 0.09f));
      if (heat) {
        const float rh = readHeat[a - s.base], wh = writeHeat[a - s.base];
        if (rh > 0.02f) both(ui::scaleAlphaStyled(ui::paletteColour(5), std::min(rh * 0.42f, 1.0f)));
        if (wh > 0.02f) both(ui::scaleAlphaStyled(ui::paletteColour(2), std::min(wh * 0.55f, 1.0f)));
      }
      // Stands for a byte with no recent change; it must stay above 0.8 for the faint zero test
      // further down.
      double changedAge = 99.0;
      if (const auto mark = changeMarks.find(a); mark != changeMarks.end()) {
        changedAge = now - mark->second;
        // Falls from 1 to 0 as the age reaches 1.6, and squaring makes the fade quick at first. At
        // age 0 the strength is 0.5, at 0.8 it is 0.125, and past 1.6 nothing is drawn.
        const float g = float(1.0 - changedAge / 1.6);
        if (g > 0) both(ui::accentColour(g * g / 2));
      }
      for (const Breakpoint& b : marks) {
        if (!b.enabled) continue;
        // An Exec breakpoint marks its start byte alone, while the data kinds mark the whole range
        // with both ends included. The range test relies on Read, Write and ReadWrite being
        // neighbours in the enumeration.
        if (b.kind == Breakpoint::Exec && b.start == a) {
          draw->AddCircleFilled(ImVec2(hexMin.x + 1, (hexMin.y + hexMax.y) * 0.5f), 3.0f, ui::paletteColour(3));
        } else if (b.kind >= Breakpoint::Read && b.kind <= Breakpoint::ReadWrite && b.start <= a && a <= b.end) {
          const ImU32 c = ui::paletteColour(b.kind == Breakpoint::Read ? 5 : b.kind == Breakpoint::Write ? 2 : 4);
          draw->AddRectFilled(hexMin, hexMax, ui::scaleAlphaStyled(c, 0.16f), 3.0f);
          draw->AddTriangleFilled(ImVec2(hexMax.x - 6, hexMin.y), ImVec2(hexMax.x, hexMin.y),
                                  ImVec2(hexMax.x, hexMin.y + 6), c);
        }
      }
      if (!searchResults.empty()) {
        // Needs searchResults in ascending order. The entry before the upper bound is the last
        // match starting at or before this byte. With matches at $300 and $310 and length 4, $312
        // falls in the second, as it is below $314, while $314 falls in none.
        const auto it = std::upper_bound(searchResults.begin(), searchResults.end(), a);
        if (it != searchResults.begin() && a < *(it - 1) + patternLength) {
          // The position of that match in the list is compared with currentMatch; a negative
          // currentMatch means no match gets the stronger colour.
          const bool current = currentMatch >= 0 && int(it - searchResults.begin()) - 1 == currentMatch;
          both(ui::scaleAlphaStyled(ui::paletteColour(0), current ? 0.55f : 0.28f));
        }
      }
      if (hasSelection() && a >= selectionLow() && a <= selectionHigh()) both(ui::accentColour(0.26f));
      if (code) {
        // Outlines the pcLength bytes starting at the program counter, so an instruction of three
        // bytes at $2000 frames $2000 to $2002.
        if (a >= snapshot.cpu.pc && a < snapshot.cpu.pc + uint32_t(snapshot.pcLength)) {
          draw->AddRect(hexMin, hexMax, ui::paletteColour(0), 3.0f, 0, 1.5f);
          draw->AddRect(textMin, textMax, ui::scaleAlphaStyled(ui::paletteColour(0), 0.7f), 2.0f, 0, 1.0f);
        }
        if (a == stackAddress()) draw->AddRect(hexMin, hexMax, ui::paletteColour(1), 3.0f, 0, 1.5f);
      }
      if (a == caret) {
        // The side that takes typing gets the thick, full strength frame and the other a thin one
        // at 0.45. Without focus both are scaled by 0.55.
        const bool hexTyping = typingColumn == 0;
        draw->AddRect(hexMin, hexMax, ui::accentColour(hexTyping ? focus : 0.45f * focus), 3.0f, 0,
                      hexTyping ? 2.0f : 1.0f);
        draw->AddRect(textMin, textMax, ui::accentColour(hexTyping ? 0.45f * focus : focus), 2.0f, 0,
                      hexTyping ? 1.0f : 2.0f);
        // With the high digit typed, the line sits under the second digit, the one the next key
        // fills.
        if (hexTyping && highNibbleTyped)
          draw->AddLine(ImVec2(x + w, y + h - 3), ImVec2(x + 2 * w, y + h - 3), ui::accentColour(), 2.0f);
      }
      const std::optional<uint8_t> value = byteAt(a);
      // A byte with no value still has its fills and frames from above; only the symbol underline
      // and the text glyph are skipped.
      if (!value) {
        draw->AddText(font, fontSize, ImVec2(x, y + 2.5f), ui::faintText(), "--");
        continue;
      }
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", *value);
      // Zeros are faint so that other data stands out, except for 0.8 after a change, when a byte
      // that has just become zero stays readable.
      draw->AddText(font, fontSize, ImVec2(x, y + 2.5f),
                    (*value == 0 && changedAge > 0.8) ? ui::faintText() : ui::textColour(), hex);
      if (const auto symbol = symbolAt(a); symbol && symbol->category >= 2 && symbol->category <= 8) {
        const ImU32 c = ui::scaleAlphaStyled(categoryColour(symbol->category), 0.8f);
        const float uy = y + 2.5f + fontSize + 0.5f;
        // Dashes of 1.5 pixels every 3 pixels, the last one cut at the end of the second digit.
        for (float dx = 0; dx < 2 * w; dx += 3) draw->AddLine(ImVec2(x + dx, uy), ImVec2(x + std::min(dx + 1.5f, 2 * w), uy), c);
      }
      const memory::GridGlyph glyph = memory::gridGlyph(*value, appleText);
      const char text[2] = {glyph.glyph, 0};
      const ImVec2 at(tx + 0.05f * w, y + 2.5f);
      switch (glyph.look) {
        case memory::GridGlyph::Faint:
          draw->AddText(font, fontSize, at, ui::faintText(), text);
          break;
        case memory::GridGlyph::Normal:
          draw->AddText(font, fontSize, at, ui::textColour(), text);
          break;
        case memory::GridGlyph::Inverse:
        case memory::GridGlyph::Flashing: {
          // Both looks are a filled block with the character in the window's background colour.
          // Flashing differs by colour and does not blink here.
          const ImU32 block = glyph.look == memory::GridGlyph::Inverse
                                  ? ui::textColour(0.78f)
                                  : ui::scaleAlphaStyled(ui::paletteColour(4), 0.75f);
          draw->AddRectFilled(ImVec2(textMin.x + 0.5f, textMin.y + 0.5f), ImVec2(textMax.x - 0.5f, textMax.y - 0.5f),
                              block, 1.5f);
          draw->AddText(font, fontSize, at, ImGui::GetColorU32(ImGuiCol_WindowBg), text);
          break;
        }
      }
    }
  }
  // The clip must go before drawMap, which draws to the right of G, outside this rectangle.
  draw->PopClipRect();
  monoPop();
  drawMap(origin.x + G, origin.y + 6, 88, size.y - 12);
  ImGui::EndChild();
}

// Must run inside the grid's child window: GetID hashes the name with the current window, and
// "##rows" has to give the same id as the button in drawGrid.
void MemoryViewer::handleGridKeys() {
  // Holds for one frame, so it is asked for again on each pass while the grid has the keys.
  ImGui::SetNextFrameWantCaptureKeyboard(true);
  // Leaves the keys to a text field being edited. The rows button is excepted, since it is the
  // active item while the mouse is held on it.
  if (ImGui::GetIO().WantTextInput && ImGui::GetActiveID() != 0 && ImGui::GetActiveID() != ImGui::GetID("##rows"))
    return;
  const bool shift = ImGui::GetIO().KeyShift;
  const int n = bytesPerRow;
  // A page is a little less than the view, so some rows stay in sight. With 13 visible rows of 16
  // bytes it moves 10 rows, or 160 bytes.
  const int page = n * (visibleRows < 5 ? 1 : visibleRows - 3);
  const host::MemorySpace& s = *space();
  const int column = int((caret - s.base) % uint32_t(n));
  struct KeyMove {
    ImGuiKey key;
    int amount;
    bool repeat;
  };
  // Moves are in bytes relative to the caret. From column 5 of 16, Home is -5 and End is +10, so
  // both stay in the row.
  const KeyMove moves[] = {{ImGuiKey_LeftArrow, -1, true},  {ImGuiKey_Backspace, -1, true},
                           {ImGuiKey_RightArrow, 1, true},  {ImGuiKey_UpArrow, -n, true},
                           {ImGuiKey_DownArrow, n, true},   {ImGuiKey_PageUp, -page, true},
                           {ImGuiKey_PageDown, page, true}, {ImGuiKey_Home, -column, false},
                           {ImGuiKey_End, n - 1 - column, false}};
  for (const KeyMove& m : moves)
    if (ImGui::IsKeyPressed(m.key, m.repeat)) moveCaretKey(m.amount, shift);
  // Tab switches the typing column rather than moving to the next field.
  const ImGuiID rows = ImGui::GetID("##rows");
  // Claiming the key keeps Dear ImGui's own tabbing from using it as well. The press is then read
  // in the owner's name.
  ImGui::SetKeyOwner(ImGuiKey_Tab, rows);
  if (ImGui::IsKeyPressed(ImGuiKey_Tab, ImGuiInputFlags_None, rows)) {
    typingColumn = 1 - typingColumn;
    // Drops a half typed byte, so the next hex digit begins with the high one.
    highNibbleTyped = false;
  }
  if (ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
    anchor = caret;
    highNibbleTyped = false;
  }
  ImGuiIO& io = ImGui::GetIO();
  // With Ctrl or Super held the characters belong to shortcuts, so they are neither typed nor
  // removed from the queue.
  if (io.KeyCtrl || io.KeySuper) return;
  for (ImWchar c : io.InputQueueCharacters) {
    if (typingColumn == 1) {
      typeCharacter(int(c));
    } else if (c < 128 && std::isxdigit(int(c))) {
      typeNibble(std::isdigit(int(c)) ? int(c) - '0' : std::toupper(int(c)) - 'A' + 10);
    }
  }
  // Emptied so that a text field handled later in this frame does not receive the same characters.
  io.InputQueueCharacters.resize(0);
}

// Draws the whole space as one vertical strip for both the hex and bitmap views. The drag is
// handled first, so the frame around the visible part, drawn near the end, already shows the new
// position.
void MemoryViewer::drawMap(float x, float y, float width, float height) {
  const host::MemorySpace& s = *space();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float right = x + width;
  // Maps an address in the space to a height on the strip. In a space of $10000 bytes drawn 400
  // high, base + $4000 lies 100 down. The address just past the end gives the bottom edge, so
  // exclusive ends work too.
  const auto at = [&](uint32_t a) { return y + float(a - s.base) / float(s.size) * height; };
  ImGui::SetCursorScreenPos(ImVec2(x, y));
  ImGui::InvisibleButton("##map", ImVec2(width, height));
  // Kept across frames as a member: while it is set, the wheel scrolls neither the grid nor the
  // bitmap.
  if (ImGui::IsItemActivated()) mapDrag = true;
  if (ImGui::IsItemDeactivated()) mapDrag = false;
  if (ImGui::IsItemActive()) {
    // Stopping short of 1 keeps the result below the size of the space. The page below is then
    // rounded down to 256 bytes.
    const float fraction = std::clamp((ImGui::GetIO().MousePos.y - y) / height, 0.0f, 0.9999f);
    const uint32_t P = uint32_t(fraction * float(s.size)) & ~0xFFu;
    if (viewMode == BitmapView) {
      // Steps back eight rows of tiles or eight lines so the chosen page does not sit at the very
      // top. With width 40 and no tiles that is 320 bytes; std::min keeps the unsigned subtraction
      // from going below the base.
      const uint32_t back = uint32_t(bitmap.width) * (bitmap.tiles ? 64u : 8u);
      bitmapAddress = s.base + P - std::min(P, back);
    } else {
      // Puts the chosen page about halfway down the view, within the same limits drawGrid applies.
      topRow = std::clamp(int(P) / bytesPerRow - visibleRows / 2, 0, std::max(int(rowCount()) - visibleRows + 2, 0));
      pixelOffset = 0;
    }
    follow = FollowOff;
  }
  // This local hides the member of the same name, which holds a byte address; here it just says
  // whether the pointer is over the map.
  const bool hovered = ImGui::IsItemHovered();
  for (const Region& r : regions()) {
    if (r.kind < 0) continue;
    // Takes the low 16 bits of the region and places them under the upper bits of the space's
    // base, then cuts the range to the space. With base $E10000, $2000 becomes $E12000. A region
    // wholly outside ends up reversed and is skipped.
    const uint32_t first = std::max((s.base & 0xFF0000) | (r.first & 0xFFFF), s.base);
    const uint32_t last = std::min((s.base & 0xFF0000) | (r.last & 0xFFFF), s.base + s.size - 1);
    if (first > last) continue;
    // last is inclusive, hence the + 1; a tiny region still gets one pixel.
    draw->AddRectFilled(ImVec2(x, at(first)), ImVec2(x + 3, std::max(at(last + 1), at(first) + 1)),
                        ui::paletteColour(r.kind));
  }
  // The texture is used only when it was made for the space now shown.
  if (mapTexture != 0 && wholeSpace == spaceIndex)
    draw->AddImageRounded(ImTextureRef(static_cast<ImTextureID>(mapTexture)), ImVec2(x + 6, y), ImVec2(right, y + height),
                          ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
  draw->AddRect(ImVec2(x + 6, y), ImVec2(right, y + height), ImGui::GetColorU32(ImGuiCol_Border), 4.0f);
  // Thins out long result lists: 10000 matches give a step of 5 and so 2000 lines. Below 4000
  // matches the step is 1 and none are left out.
  const size_t k = std::max<size_t>(1, searchResults.size() / 2000);
  for (size_t i = 0; i < searchResults.size(); i += k)
    draw->AddLine(ImVec2(right - 6, at(searchResults[i])), ImVec2(right, at(searchResults[i])), ui::paletteColour(1),
                  2.0f);
  for (uint32_t b : bookmarks)
    if (inSpace(b))
      draw->AddTriangleFilled(ImVec2(right + 1, at(b) - 4), ImVec2(right + 1, at(b) + 4), ImVec2(right - 5, at(b)),
                              ui::paletteColour(5));
  if (s.code) {
    for (const Breakpoint& b : debugger.breakpoints.items) {
      // After this test the breakpoint overlaps the space, so the clamped ends below stay on the
      // strip.
      if (!b.enabled || b.kind > Breakpoint::ReadWrite || b.end < s.base || b.start >= s.base + s.size) continue;
      const ImU32 c = ui::paletteColour(b.kind == Breakpoint::Exec    ? 3
                                        : b.kind == Breakpoint::Read  ? 5
                                        : b.kind == Breakpoint::Write ? 2
                                                                      : 4);
      const float top = at(std::max(b.start, s.base));
      draw->AddRectFilled(ImVec2(x + 2, top), ImVec2(x + 5, std::max(at(std::min(b.end + 1, s.base + s.size)), top + 2)), c);
    }
  }
  if (hasSelection()) {
    const float top = at(selectionLow());
    draw->AddRectFilled(ImVec2(x + 6, top), ImVec2(right, std::max(at(selectionHigh() + 1), top + 2)),
                        ui::accentColour(0.35f));
  }
  if (s.code) {
    if (inSpace(stackAddress())) {
      const float sy = at(stackAddress());
      draw->AddLine(ImVec2(x + 6, sy), ImVec2(right, sy), ui::paletteColour(1), 1.5f);
    }
    if (inSpace(snapshot.cpu.pc)) {
      const float py = at(snapshot.cpu.pc);
      draw->AddLine(ImVec2(x + 6, py), ImVec2(right, py), ui::paletteColour(0), 1.5f);
      draw->AddTriangleFilled(ImVec2(x, py - 4), ImVec2(x, py + 4), ImVec2(x + 6, py), ui::paletteColour(0));
    }
  }
  uint32_t first = 0, count = 0;
  if (viewMode == BitmapView) {
    // The bitmap view shows as many bytes as were read for the picture, the hex view as many as
    // its rows hold. With no bytes the frame is left out by the last > first test.
    first = bitmapAddress;
    count = uint32_t(bitmapBytes.size());
  } else {
    first = rowAddress(uint32_t(topRow));
    count = uint32_t(visibleRows * bytesPerRow);
  }
  const uint32_t last = std::min(first + count, spaceEnd());
  if (last > first) {
    const float top = at(first), bottom = std::max(at(last), top + 3);
    draw->AddRectFilled(ImVec2(x + 5, top), ImVec2(right + 1, bottom), ui::accentColour(mapDrag ? 0.22f : 0.14f), 2.0f);
    draw->AddRect(ImVec2(x + 5, top), ImVec2(right + 1, bottom), ui::accentColour(0.9f), 2.0f, 0, 1.5f);
  }
  if (hovered || mapDrag) {
    const float fraction = std::clamp((ImGui::GetIO().MousePos.y - y) / height, 0.0f, 0.9999f);
    const uint32_t page = s.base + (uint32_t(fraction * float(s.size)) & ~0xFFu);
    const auto region = memory::regionFor(page, regions());
    ui::SetTooltipInFront("%s-%s  %s", formatAddress(page).c_str(), formatAddress(page + 255).c_str(),
                      region ? region->name : "");
  }
}

// Fits the layout to the window and corrects the start address, then draws the existing texture
// and lays the byte grid, caret and hover frames over it. bitmap.rows is set here from the room
// available.
void MemoryViewer::drawBitmap(float width, float height) {
  ImGui::BeginChild("##bitmap", ImVec2(width, height), ImGuiChildFlags_None,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  const ImVec2 origin = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  viewBackground(origin, ImVec2(origin.x + size.x, origin.y + size.y));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 pictureMin(origin.x + 10, origin.y + 10);
  // Leaves 108 pixels at the right: a gap of 10, the 88 pixel map and a margin of 10.
  const ImVec2 pictureMax(origin.x + size.x - 108, origin.y + size.y - 10);
  // At least 1, because it divides pixel distances below.
  const float zoom = float(std::max(bitmapZoom, 1));
  bitmap.rows = std::max(int((pictureMax.y - pictureMin.y) / zoom), 8);
  const host::MemorySpace& s = *space();
  // The address can lie outside the space, for example after a change of space; the caret is the
  // first choice to replace it.
  if (!inSpace(bitmapAddress)) bitmapAddress = inSpace(caret) ? caret : s.base;
  const int p = memory::bitmapPixelsPerByte(bitmap.format);
  draw->PushClipRect(pictureMin, pictureMax, true);
  if (bitmapTexture != 0) {
    draw->AddImage(ImTextureRef(static_cast<ImTextureID>(bitmapTexture)), pictureMin,
                   ImVec2(pictureMin.x + zoom * float(bitmapTextureWidth), pictureMin.y + zoom * float(bitmapTextureHeight)));
    // Lines are drawn only above zoom 3, where they leave most of the picture visible: one per
    // byte across and, for tiles, one per eight lines down.
    if (zoom > 3) {
      const float right = std::min(pictureMax.x, pictureMin.x + zoom * float(bitmapTextureWidth));
      const float bottom = std::min(pictureMax.y, pictureMin.y + zoom * float(bitmapTextureHeight));
      for (float gx = pictureMin.x; gx <= right; gx += float(p) * zoom)
        draw->AddLine(ImVec2(gx, pictureMin.y), ImVec2(gx, bottom), ui::textColour(0.10f));
      if (bitmap.tiles)
        for (float gy = pictureMin.y; gy <= bottom; gy += 8 * zoom)
          draw->AddLine(ImVec2(pictureMin.x, gy), ImVec2(right, gy), ui::textColour(0.10f));
    }
  }
  // The cell of a byte: p pixels wide and one high.
  const auto cellOf = [&](size_t offset, ImVec2& min, ImVec2& max) {
    int cx = 0, cy = 0;
    if (bitmap.tiles) {
      const size_t tile = offset / 8;
      cx = int(tile % size_t(bitmap.width)) * p;
      cy = int(tile / size_t(bitmap.width)) * 8 + int(offset % 8);
    } else {
      cx = int(offset % size_t(bitmap.width)) * p;
      cy = int(offset / size_t(bitmap.width));
    }
    min = ImVec2(pictureMin.x + float(cx) * zoom, pictureMin.y + float(cy) * zoom);
    max = ImVec2(min.x + float(p) * zoom, min.y + zoom);
  };
  // Offsets count from bitmapBytesAddress, where the held bytes start, because bitmapAddress may
  // already have moved on. The first test keeps the unsigned subtraction from wrapping.
  if (caret >= bitmapBytesAddress && caret - bitmapBytesAddress < bitmapBytes.size()) {
    ImVec2 min, max;
    cellOf(caret - bitmapBytesAddress, min, max);
    draw->AddRect(ImVec2(min.x - 1, min.y - 1), ImVec2(max.x + 1, max.y + 1), ui::accentColour(), 2.0f, 0, 2.0f);
  }
  draw->PopClipRect();
  ImGui::SetCursorScreenPos(pictureMin);
  // Dear ImGui asserts on a button of zero size, so a very small window still gets one pixel each
  // way.
  ImGui::InvisibleButton("##pixels", ImVec2(std::max(pictureMax.x - pictureMin.x, 1.0f), std::max(pictureMax.y - pictureMin.y, 1.0f)));
  const bool over = ImGui::IsItemHovered();
  if (ImGui::IsWindowHovered() && !mapDrag) {
    const int steps = int(ImGui::GetIO().MouseWheel);
    if (steps != 0) {
      // A notch moves one whole row of tiles or four whole lines, so the picture keeps its
      // horizontal alignment.
      const int64_t step = bitmap.tiles ? int64_t(bitmap.width) * 8 : int64_t(bitmap.width) * 4;
      // Keeps at least the last row inside the space. The sum is signed and 64 bits wide so that
      // it can go below zero before clamping, and the std::max keeps the bounds in order if the
      // space is smaller than one row.
      const int64_t limit = int64_t(s.base) + s.size - (bitmap.tiles ? bitmap.width * 8 : bitmap.width);
      bitmapAddress = uint32_t(std::clamp<int64_t>(int64_t(bitmapAddress) - steps * step, s.base, std::max<int64_t>(limit, s.base)));
    }
  }
  hoveredValid = false;
  if (over) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const int px = int((mouse.x - pictureMin.x) / zoom), py = int((mouse.y - pictureMin.y) / zoom);
    if (px >= 0 && px < p * bitmap.width && py >= 0) {
      const size_t offset = memory::bitmapOffsetAt(bitmap, px, py);
      const uint32_t address = bitmapBytesAddress + uint32_t(offset);
      // The picture can reach past the bytes held, and those past the end of the space, so both
      // are checked before the byte is used.
      if (offset < bitmapBytes.size() && inSpace(address)) {
        hovered = address;
        hoveredValid = true;
        ImVec2 min, max;
        cellOf(offset, min, max);
        draw->AddRect(min, max, ui::textColour(0.6f), 1.0f);
        // Prefers the present value and falls back on the byte the picture was read from.
        const uint8_t value = byteAt(address).value_or(bitmapBytes[offset]);
        ui::SetTooltipInFront("$%s  $%02X\nPixel %d, %d", formatAddress(address).c_str(), value, px, py);
        // Tested before the single click, because the second press of a double click counts as a
        // click too.
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
          viewMode = HexView;
          goTo(address, true);
        } else if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
          setCaret(address, ImGui::GetIO().KeyShift);
        }
      }
    }
  }
  drawMap(origin.x + size.x - 98, origin.y + 6, 88, size.y - 12);
  ImGui::EndChild();
}

void MemoryViewer::drawScreenView(float width, float height) {
  ImGui::BeginChild("##screen", ImVec2(width, height), ImGuiChildFlags_None,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  const ImVec2 origin = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  viewBackground(origin, ImVec2(origin.x + size.x, origin.y + size.y));
  hoveredValid = false;
  if (pageTexture != 0 && pageTextureWidth > 0 && pageTextureHeight > 0) {
    // Fits a 4:3 picture with 10 pixels free on each side, by width first. In 820 by 400 that
    // gives 800 by 600, which is too tall, so the height becomes 380 and the width about 507.
    float w = size.x - 20, h = w * 0.75f;
    if (h > size.y - 20) {
      h = size.y - 20;
      w = h * 4.0f / 3.0f;
    }
    const ImVec2 corner(std::floor(origin.x + (size.x - w) * 0.5f), std::floor(origin.y + (size.y - h) * 0.5f));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddImage(ImTextureRef(static_cast<ImTextureID>(pageTexture)), corner, ImVec2(corner.x + w, corner.y + h));
    ImGui::SetCursorScreenPos(corner);
    ImGui::InvisibleButton("##page", ImVec2(std::max(w, 1.0f), std::max(h, 1.0f)));
    if (ImGui::IsItemHovered()) {
      const ImVec2 mouse = ImGui::GetIO().MousePos;
      // Texture pixels per screen pixel. The pointer is multiplied by them to find the cell, and
      // the cell's edges divided by them to draw its frame.
      const float sx = float(pageTextureWidth) / w, sy = float(pageTextureHeight) / h;
      const int px = int((mouse.x - corner.x) * sx), py = int((mouse.y - corner.y) * sy);
      if (const auto cell = screenCellAt(px, py)) {
        draw->AddRect(ImVec2(corner.x + cell->left / sx, corner.y + cell->top / sy),
                      ImVec2(corner.x + cell->right / sx, corner.y + cell->bottom / sy), ui::accentColour(), 1.0f, 0,
                      1.5f);
        const char* memoryName = iigs ? (cell->auxiliary ? "$E1" : "$E0") : (cell->auxiliary ? "auxiliary" : "main");
        ui::SetTooltipInFront("$%04X, %s\nLine %d", unsigned(cell->address), memoryName, py);
        // Just changes the view, since the first click of the pair has already gone through
        // goToScreenCell.
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
          viewMode = HexView;
        } else if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
          goToScreenCell(*cell);
        }
      }
    }
  }
  ImGui::EndChild();
}

void MemoryViewer::drawStatus(float width) {
  ImGui::Dummy(ImVec2(0, 2));
  // The line keeps to the view's width, cut off where it runs longer: were
  // it to widen the view's column, the sidebar beside it would move (and a
  // button under the pointer with it) each time the pointer crosses a byte
  // with a long description or a message comes or goes.
  monoPush();
  // The line mixes the fixed-width and the normal font, so its height is the larger of the two.
  const float monoHeight = ImGui::GetTextLineHeight();
  monoPop();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const bool shown = ImGui::BeginChild("##status", ImVec2(width, std::max(monoHeight, ImGui::GetTextLineHeight())),
                                       ImGuiChildFlags_None,
                                       ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                           ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav);
  // BeginChild has read the padding by now; popping here keeps the zero padding away from windows
  // opened later, such as tooltips.
  ImGui::PopStyleVar();
  if (shown) {
    const float start = ImGui::GetCursorScreenPos().x;
    // The byte under the pointer takes precedence, and without one the line describes the caret.
    const uint32_t a = hoveredValid ? hovered : caret;
    monoPush();
    ImGui::TextUnformatted(formatAddress(a).c_str());
    if (const auto value = byteAt(a)) {
      ImGui::SameLine(0, 10);
      ImGui::TextDisabled("$%02X  %3d", *value, *value);
    }
    monoPop();
    if (const auto region = memory::regionFor(a, regions())) {
      ImGui::SameLine(0, 12);
      ImGui::TextDisabled("%s", region->name);
    }
    if (const auto symbol = placeAt(a)) {
      ImGui::SameLine(0, 12);
      ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(categoryColour(symbol->category)), "%s",
                         symbol->name.c_str());
      if (!symbol->text.empty()) {
        ImGui::SameLine(0, 6);
        ImGui::TextDisabled("%s", symbol->text.c_str());
      }
    }
    const double age = now - statusTime;
    if (!status.empty() && age < 3.5) {
      ImGui::SameLine(0, 12);
      // Sets the message against the right edge with a margin of 6, unless the fields before it
      // reach further; then it simply follows them.
      const float x =
          std::max(ImGui::GetCursorScreenPos().x, start + width - 6 - ImGui::CalcTextSize(status.c_str()).x);
      ImGui::SetCursorScreenPos(ImVec2(x, ImGui::GetCursorScreenPos().y));
      // Full strength until age 2.5, then a fade over the last 1.0: at age 3.0 the strength is
      // 0.5.
      ImGui::PushStyleColor(ImGuiCol_Text, ui::accentColour(float(std::min(3.5 - age, 1.0))));
      ImGui::TextUnformatted(status.c_str());
      ImGui::PopStyleColor();
    }
  }
  // Called outside the test on purpose: Dear ImGui requires EndChild even when BeginChild returns
  // false.
  ImGui::EndChild();
}

}  // namespace k7m::native
