// The memory viewer's drawing: thin over the model in memory_viewer.cpp. Here
// the window, its toolbar and pop-ups; its panels are drawn in
// memory_viewer_window_draw_views.cpp and memory_viewer_window_draw_sidebar.cpp.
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

namespace memory_viewer_draw {

// Categories 1 and 6 share a colour, and so do 7 and 8, which take the theme's accent. A number
// outside 0 to 8 falls back to the plain text colour, so an unknown category still draws legibly.
ImU32 categoryColour(int category) {
  switch (category) {
    case 0:
      return ui::paletteColour(0);
    case 1:
    case 6:
      return ui::paletteColour(2);
    case 2:
      return ui::paletteColour(4);
    case 3:
      return ui::paletteColour(5);
    case 4:
      return ui::paletteColour(1);
    case 5:
      return ui::paletteColour(3);
    case 7:
    case 8:
      return ui::accentColour();
    default:
      return ui::textColour();
  }
}

std::string dollar(const std::string& address) {
  std::string text("$");
  text += address;
  return text;
}

// Push and pop test the same font pointer, so a pair balances as long as the font does not come or
// go between the two calls.
void monoPush() {
  if (ui::monoFont()) ImGui::PushFont(ui::monoFont());
}
void monoPop() {
  if (ui::monoFont()) ImGui::PopFont();
}

}  // namespace memory_viewer_draw

using memory_viewer_draw::dollar;
using memory_viewer_draw::monoPush;
using memory_viewer_draw::monoPop;

namespace {

using Kind = host::MemorySpace::Kind;
// The numbers matter: iconButton picks its shape by comparing them, 0 and 1 for sideways chevrons,
// 2 and 3 for upright ones, 4 and 5 for curved arrows. A new icon needs a branch there.
enum class Icon { Left = 0, Right = 1, Up = 2, Down = 3, Undo = 4, Redo = 5 };

// An invisible button takes the mouse and the icon is drawn over its square by hand. A greyed
// button is not disabled for ImGui, so it still shows its tooltip; the press is dropped at the
// return instead.
bool iconButton(const char* id, Icon icon, const char* tooltip, bool enabled) {
  const float size = ImGui::GetFrameHeight();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const bool pressed = ImGui::InvisibleButton(id, ImVec2(size, size));
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (enabled && (hovered || ImGui::IsItemActive()))
    draw->AddRectFilled(min, ImVec2(min.x + size, min.y + size), ui::textColour(ImGui::IsItemActive() ? 0.14f : 0.08f),
                        ImGui::GetStyle().FrameRounding);
  const ImU32 colour = ui::textColour(enabled ? 0.85f : 0.25f);
  // All measures follow from the frame height. At 20 pixels l is 8.4 and 0.13 of it about 1.1, so
  // the stroke is held at 1.5; it starts to grow at a height of about 27.5.
  const float l = 0.42f * size, stroke = std::max(0.13f * l, 1.5f);
  const ImVec2 c(min.x + size * 0.5f, min.y + size * 0.5f);
  const int n = int(icon);
  if (n <= 1) {
    // The sign of s mirrors one chevron into the other. For Left s is -l, which puts the tip at
    // c.x - 0.2l and the two ends to its right at c.x + 0.15l.
    const float s = n == 0 ? -l : l;
    const ImVec2 p[3] = {{c.x - 0.15f * s, c.y - 0.35f * l}, {c.x + 0.2f * s, c.y}, {c.x - 0.15f * s, c.y + 0.35f * l}};
    draw->AddPolyline(p, 3, colour, 0, stroke);
  } else if (n <= 3) {
    const float s = n == 2 ? -l : l;
    const ImVec2 p[3] = {{c.x - 0.35f * l, c.y - 0.15f * s}, {c.x, c.y + 0.2f * s}, {c.x + 0.35f * l, c.y - 0.15f * s}};
    draw->AddPolyline(p, 3, colour, 0, stroke);
  } else {
    const bool undo = n == 4;
    // Radians, with y running down the screen. Undo sweeps from 1.15 pi to 2.1 pi, from upper left
    // over the top to the right; Redo sweeps from -0.15 pi to -1.1 pi, its mirror image.
    const float a0 = undo ? 3.6128316f : -0.47123894f, a1 = undo ? 6.5973444f : -3.4557521f;
    draw->PathArcTo(ImVec2(c.x, c.y + 0.1f * l), 0.32f * l, a0, a1, 12);
    draw->PathStroke(colour, 0, stroke);
    // The arrowhead sits where the arc starts, on the left for Undo and on the right for Redo, and
    // points down.
    const float s = undo ? l : -l, x0 = c.x - 0.32f * s;
    draw->AddTriangleFilled({x0 - 0.18f * s, c.y - 0.1f * l}, {x0 + 0.18f * s, c.y - 0.1f * l}, {x0, c.y + 0.22f * l},
                            colour);
  }
  if (hovered && tooltip) ui::SetTooltipInFront("%s", tooltip);
  return pressed && enabled;
}

}  // namespace

// Works out the width of the view from the width of one monospaced digit. draw hands the same
// figure to all three views and the status line, so the sidebar does not shift when the view mode
// changes.
float MemoryViewer::viewWidth() const {
  monoPush();
  const float w = ImGui::CalcTextSize("0").x;
  monoPop();
  const float n = float(bytesPerRow);
  const float f = 16 + w * (iigs ? 7 : 4) + 1.8f * w;
  // The integer division counts the extra gaps between groups of eight: none for 8 bytes, one for
  // 16, three for 32. With w at 8, 16 bytes and no IIgs, f is 62.4, t is 464.8, g is 623.6 and the
  // result 721.6.
  const float t = f + 3 * w * (n - 1) + 0.9f * w * float((bytesPerRow - 1) / 8) + 2 * w + 2.4f * w;
  const float g = t + 1.1f * w * n + 18;
  return g + 88 + 10;
}

// Draws one frame. The order matters: the toolbar may change the space or mode before the panels
// use them, and the pop-ups come last because the sidebar and the context menu raise openFill,
// which drawFillPopup then serves in the same frame.
void MemoryViewer::draw(bool* isOpen) {
  // The panels below use profile without testing it, drawBanking among them, so a missing profile
  // has to stop here.
  if (isOpen == nullptr || !*isOpen || profile == nullptr) return;
  const float v = viewWidth();
  ui::BeforeWindow("Memory Viewer");
  // This size counts just the first time, so a size the user has chosen is kept. The least width
  // below holds the view, the gap of 10 and the sidebar's least 290, with 26 to spare.
  ImGui::SetNextWindowSize(ImVec2(v + 350, 780), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(v + 326, 560), ImVec2(FLT_MAX, FLT_MAX));
  // A window kept narrower than its least width (the main window holds no
  // more) scrolls sideways to what lies past its edge.
  const ImGuiWindow* shown = ImGui::FindWindowByName("Memory Viewer");
  // The size is the one from the last frame, and there is none before the window first exists,
  // when nothing counts as cut. The half pixel keeps rounding from bringing up the scrollbar.
  const bool cut = shown != nullptr && shown->Size.x < v + 326 - 0.5f;
  const bool visible = ui::BeginWindow(
      "Memory Viewer", isOpen,
      ImGuiWindowFlags_NoScrollWithMouse | (cut ? ImGuiWindowFlags_HorizontalScrollbar : ImGuiWindowFlags_NoScrollbar));
  if (visible) {
    // The toolbar, the sidebar and the pop-ups dereference space() without a test, so this one
    // check covers them all.
    if (!snapshot.valid || space() == nullptr) {
      ImGui::TextDisabled("The machine is not running.");
    } else {
      drawToolbar();
      ImGui::Dummy(ImVec2(0, 2));
      if (viewMode == HexView) {
        drawSearchBar();
      } else {
        drawViewOptions();
      }
      ImGui::Dummy(ImVec2(0, 4));
      // Taken once, after the bars above have used their share, so that the view with its status
      // line and the sidebar work from the same height.
      const float height = ImGui::GetContentRegionAvail().y;
      ImGui::BeginGroup();
      // The view leaves the status line under it its gap and its line, so
      // that the two end where the sidebar does and the window need not
      // scroll down.
      monoPush();
      const float monoLine = ImGui::GetTextLineHeight();
      monoPop();
      // The taller of the two fonts is reserved. With a line of 13 and an item spacing of 4, the
      // view gives up 2 + 8 + 13 = 23 pixels.
      const float statusLine = std::max(monoLine, ImGui::GetTextLineHeight());
      const float viewHeight = height - (2 + 2 * ImGui::GetStyle().ItemSpacing.y + statusLine);
      if (viewMode == BitmapView) {
        drawBitmap(v, viewHeight);
      } else if (viewMode == ScreenView) {
        drawScreenView(v, viewHeight);
      } else {
        drawGrid(v, viewHeight);
      }
      drawStatus(v);
      ImGui::EndGroup();
      ImGui::SameLine(0, 10);
      // The sidebar takes what is left of the width but no less than 290. In a window that is too
      // narrow it therefore runs past the edge, which is what the sideways scrolling is there to
      // reach.
      drawSidebar(std::max(ImGui::GetContentRegionAvail().x, 290.0f), height);
      drawContextMenu();
      drawFillPopup();
      drawLoadPopup();
    }
  }
  // Called whether or not the window is visible, since ImGui wants an End for a collapsed window
  // too.
  ImGui::End();
}

// Most controls edit a local copy and pass a change on to the model, so methods such as setView,
// selectSpace and setColumns see the old value still in place. The controls after the view mode
// test belong to the hex view.
void MemoryViewer::drawToolbar() {
  int mode = viewMode;
  if (ui::SegmentedControl("##view", &mode, {"Hex", "Bitmap", "Screen"}, 200)) setView(mode);
  if (ImGui::IsItemHovered())
    ui::SetTooltipInFront(
        "Hex: the bytes\nBitmap: the bytes as pixels, to find sprites, fonts and shapes\nScreen: a display page as "
        "the machine decodes it, whatever is on screen");
  // Groups that do not fit the window's width go on to a second line.
  const float spaceWidth = iigs ? 210.0f : 160.0f;
  ui::SameLineIfFits(14, spaceWidth);
  if (ui::BeginPopUpButton("##space", space()->name.c_str(), spaceWidth)) {
    for (size_t i = 0; i < spaces.size(); ++i) {
      // The index makes the ID, so two spaces with the same name would still be separate entries.
      ImGui::PushID(int(i));
      if (ImGui::Selectable(spaces[i].name.c_str(), i == spaceIndex)) selectSpace(i);
      ImGui::PopID();
    }
    ui::EndPopUpButton();
  }
  if (ImGui::IsItemHovered())
    ui::SetTooltipInFront("%s", iigs ? "Which bank to show"
                                 : "Processor: what a program sees, as the switches stand\nMain and Auxiliary RAM: each "
                                   "bank itself, the language card's bank 1 at $C000\nROM: the firmware, whatever is "
                                   "switched over it");
  ui::SameLineIfFits(14, 2 * ImGui::GetFrameHeight() + 6 + 150);
  if (iconButton("##back", Icon::Left, "Back", !backHistory.empty())) back();
  ImGui::SameLine(0, 0);
  if (iconButton("##forward", Icon::Right, "Forward", !forwardHistory.empty())) forward();
  ImGui::SameLine(0, 6);
  char buffer[64];
  // The text makes a round trip through this buffer each frame, so at most 63 characters of it
  // survive.
  std::snprintf(buffer, sizeof buffer, "%s", gotoText.c_str());
  ImGui::SetNextItemWidth(150);
  if (gotoFailed) ImGui::PushStyleColor(ImGuiCol_FrameBg, ui::scaleAlphaStyled(ui::paletteColour(3), 0.18f));
  const bool enter = ImGui::InputTextWithHint("##goto", "Go to address or name", buffer, sizeof buffer,
                                              ImGuiInputTextFlags_EnterReturnsTrue);
  // gotoFailed must not change between the push and this pop, or the style stack would be left
  // unbalanced. That is why the edit test that clears it comes afterwards.
  if (gotoFailed) ImGui::PopStyleColor();
  if (ImGui::IsItemEdited()) gotoFailed = false;
  gotoText = buffer;
  if (ImGui::IsItemHovered()) ui::SetTooltipInFront("$0400, 9600, MEMSIZ, COUT%s", iigs ? ", E1/2000" : "");
  if (enter) {
    // An address that resolves also turns following off, so that the view can stay where the user
    // sent it. One that does not resolve leaves the view and the follow setting alone and turns
    // the field red until the next edit.
    if (const auto value = resolve(gotoText)) {
      goTo(withCurrentBank(*value, gotoText), true);
      follow = FollowOff;
      gotoFailed = false;
    } else {
      gotoFailed = true;
    }
  }
  if (viewMode != HexView) return;
  // With an expression to follow, the width asked for is 150 + 6 + 170 = 326, so the menu and its
  // field move to the next line together.
  ui::SameLineIfFits(14, follow == FollowExpression ? 150 + 6 + 170 : 150);
  static const char* const FOLLOWS[] = {"Follow: Off", "Follow: PC", "Follow: Stack", "Follow: Expression"};
  static const char* const FOLLOW_ITEMS[] = {"Off", "PC", "Stack", "Expression"};
  // Both tables are indexed by follow and must keep the same order. The clamp keeps an
  // out-of-range value from reading past the end.
  if (ui::BeginPopUpButton("##follow", FOLLOWS[std::clamp(follow, 0, 3)], 150)) {
    for (int i = 0; i < 4; ++i)
      if (ImGui::Selectable(FOLLOW_ITEMS[i], follow == i)) {
        follow = i;
        markChanged();
      }
    ui::EndPopUpButton();
  }
  if (ImGui::IsItemHovered()) ui::SetTooltipInFront("Keep something in view as it moves: the PC, the stack pointer, or a pointer");
  if (follow == FollowExpression) {
    ImGui::SameLine(0, 6);
    char expression[96];
    std::snprintf(expression, sizeof expression, "%s", followExpression.c_str());
    ImGui::SetNextItemWidth(170);
    // Without the Return flag this reports each edit, so a half-typed expression is stored too and
    // whatever evaluates it has to cope with that.
    if (ImGui::InputTextWithHint("##followexpr", "DEEK($06)", expression, sizeof expression)) {
      followExpression = expression;
      markChanged();
    }
    if (ImGui::IsItemHovered())
      ui::SetTooltipInFront(
          "Any watch expression: registers, PEEK, DEEK, arithmetic.\nArithmetic is worked left to right: "
          "PEEK($07)*256+PEEK($06)");
  }
  ui::SameLineIfFits(14, 108 + 6 + 120);
  // 8 gives segment 0, 32 gives segment 2 and any other count shows as 16. The call below maps the
  // segments back the same way.
  int column = bytesPerRow == 8 ? 0 : bytesPerRow == 32 ? 2 : 1;
  if (ui::SegmentedControl("##columns", &column, {"8", "16", "32"}, 108)) setColumns(column == 0 ? 8 : column == 2 ? 32 : 16);
  if (ImGui::IsItemHovered()) ui::SetTooltipInFront("Bytes to a row");
  ImGui::SameLine(0, 6);
  int coding = appleText ? 0 : 1;
  if (ui::SegmentedControl("##text", &coding, {"Apple", "ASCII"}, 120)) {
    appleText = coding == 0;
    markChanged();
  }
  if (ImGui::IsItemHovered())
    ui::SetTooltipInFront(
        "Apple: the screen's codes, inverse and flashing included, with the top bit set for normal text\nASCII: "
        "seven-bit characters as they are");
  // A space without activity gets no switch; activitySwitch keeps its setting meanwhile.
  if (space()->activity) {
    ui::SameLineIfFits(14, ui::SwitchWidth("Activity"));
    if (ui::Switch("Activity", &activitySwitch)) markChanged();
    if (ImGui::IsItemHovered())
      ui::SetTooltipInFront("Light every byte the processor reads (blue) and writes (orange) as it happens");
  }
}

// Editing the text or changing its kind drops the old matches and sets searchDirty, but does not
// search. Return and the two arrows do that through search, with 1 for forward and -1 for back,
// and the count is held back while searchDirty is set.
void MemoryViewer::drawSearchBar() {
  ImGui::PushID("search");
  int kind = searchMode;
  if (ui::SegmentedControl("##kind", &kind, {"Hex", "Text"}, 104)) {
    searchMode = kind;
    searchDirty = true;
    searchResults.clear();
  }
  ImGui::SameLine(0, 6);
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%s", searchText.c_str());
  ImGui::SetNextItemWidth(230);
  // Fixed in a local because nothingFound may be cleared below, and the pop has to match the push.
  // An empty field is not shown red.
  const bool red = nothingFound && !searchText.empty();
  if (red) ImGui::PushStyleColor(ImGuiCol_FrameBg, ui::scaleAlphaStyled(ui::paletteColour(3), 0.18f));
  const bool enter = ImGui::InputTextWithHint("##find", searchMode == 1 ? "Find text" : "Find bytes: A9 ?? 8D", buffer,
                                              sizeof buffer, ImGuiInputTextFlags_EnterReturnsTrue);
  if (red) ImGui::PopStyleColor();
  if (ImGui::IsItemEdited()) {
    searchText = buffer;
    searchDirty = true;
    nothingFound = false;
    searchResults.clear();
  }
  if (ImGui::IsItemHovered())
    ui::SetTooltipInFront("%s", searchMode == 1 ? "Text, with the top bit set or clear and in either case"
                                            : "Bytes in hex, ?? for any byte; Return finds the next");
  if (enter) {
    searchText = buffer;
    searchDirty = true;
    search(1);
    // Return ends the editing of an ImGui field. The offset of -1 gives the focus back to the
    // field just drawn, so pressing Return again goes to the next match.
    ImGui::SetKeyboardFocusHere(-1);
  }
  ImGui::SameLine(0, 6);
  if (iconButton("##prev", Icon::Up, "Previous match", !searchText.empty())) search(-1);
  ImGui::SameLine(0, 0);
  if (iconButton("##next", Icon::Down, "Next match", !searchText.empty())) search(1);
  if (!searchDirty && !searchText.empty()) {
    ImGui::SameLine(0, 6);
    // A list that has reached SEARCH_LIMIT may not hold all the matches, and the plus sign says
    // so.
    const char* plus = searchResults.size() >= SEARCH_LIMIT ? "+" : "";
    if (searchResults.empty()) {
      ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(ui::paletteColour(3)), "Not found");
    } else if (currentMatch < 0) {
      ImGui::TextDisabled("%zu found%s", searchResults.size(), plus);
    } else {
      // currentMatch counts from zero and is negative until a match has been stepped to: 2 among
      // 12 results reads \"3 of 12\".
      ImGui::TextDisabled("%d of %zu%s", currentMatch + 1, searchResults.size(), plus);
    }
  }
  ImGui::SameLine(0, 12);
  // Estimates the room the undo, redo and load buttons need, to push them to the right edge. With
  // 400 left and a width of 180 the cursor moves on by 220; with too little room it stays put. The
  // label measured here must match the button's.
  const float width = 2 * ImGui::GetFrameHeight() + 8 + ImGui::CalcTextSize("Load File…").x + 40;
  if (ImGui::GetContentRegionAvail().x > width)
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - width);
  if (iconButton("##undo", Icon::Undo, "Undo the last edit", !undoStack.empty())) undo();
  ImGui::SameLine(0, 0);
  if (iconButton("##redo", Icon::Redo, "Redo", !redoStack.empty())) redo();
  ImGui::SameLine(0, 6);
  if (ui::Button("Load File…")) loadFile();
  if (ImGui::IsItemHovered())
    ui::SetTooltipInFront("Put a file's bytes into memory, at the caret or the address its name gives");
  ImGui::PopID();
}

// Reached when the view is not hex, so the second branch is the screen view. Its controls that
// change the picture, page, page number and decoding, each reset renderTime as well as calling
// markChanged; a new one should do both.
void MemoryViewer::drawViewOptions() {
  ImGui::PushID("viewoptions");
  if (viewMode == BitmapView) {
    if (ui::BeginPopUpButton("##format", memory::BITMAP_FORMATS[size_t(std::clamp(bitmap.format, 0, 4))], 140)) {
      for (int i = 0; i < 5; ++i) {
        if (ImGui::Selectable(memory::BITMAP_FORMATS[size_t(i)], bitmap.format == i)) {
          bitmap.format = i;
          markChanged();
        }
        if (ImGui::IsItemHovered()) ui::SetTooltipInFront("%s", memory::BITMAP_FORMAT_TIPS[size_t(i)]);
      }
      ui::EndPopUpButton();
    } else if (ImGui::IsItemHovered()) {
      ui::SetTooltipInFront("%s", memory::BITMAP_FORMAT_TIPS[size_t(std::clamp(bitmap.format, 0, 4))]);
    }
    ImGui::SameLine(0, 14);
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("Width");
    ImGui::SameLine(0, 6);
    // The arrows stop at 1 and 80, the same limits the typed width is clamped to, so the three
    // controls must be changed together.
    if (iconButton("##narrower", Icon::Left, "Narrower", bitmap.width > 1)) {
      --bitmap.width;
      markChanged();
    }
    ImGui::SameLine(0, 0);
    ImGui::SetNextItemWidth(44);
    // Steps of zero leave out ImGui's own plus and minus buttons. The field writes straight into
    // bitmap.width, so the clamp follows at once: 200 becomes 80 and 0 becomes 1.
    if (ImGui::InputInt("##width", &bitmap.width, 0, 0)) {
      bitmap.width = std::clamp(bitmap.width, 1, 80);
      markChanged();
    }
    if (ImGui::IsItemHovered())
      ui::SetTooltipInFront("Bytes to a row (tiles to a row, laid out as tiles): 40 is a hi-res line");
    ImGui::SameLine(0, 0);
    if (iconButton("##wider", Icon::Right, "Wider", bitmap.width < 80)) {
      ++bitmap.width;
      markChanged();
    }
    ImGui::SameLine(0, 14);
    int layout = bitmap.tiles ? 1 : 0;
    if (ui::SegmentedControl("##layout", &layout, {"Rows", "Tiles"}, 110)) {
      bitmap.tiles = layout == 1;
      markChanged();
    }
    if (ImGui::IsItemHovered())
      ui::SetTooltipInFront("Rows: each row the next run of bytes\nTiles: eight bytes down a column, as a font's glyphs");
    ImGui::SameLine(0, 14);
    // bitmapZoom holds the factor, not its place in the table, so the place is looked up; a factor
    // not in the table shows as the first. The labels below must stand in the order of ZOOMS.
    int zoom = 0;
    for (int i = 0; i < int(memory::ZOOMS.size()); ++i)
      if (memory::ZOOMS[size_t(i)] == bitmapZoom) zoom = i;
    if (ui::SegmentedControl("##zoom", &zoom, {"1x", "2x", "3x", "4x", "6x", "8x"}, 220)) {
      bitmapZoom = memory::ZOOMS[size_t(zoom)];
      markChanged();
    }
    if (bitmap.format != 1) {
      ImGui::SameLine(0, 14);
      if (ui::Switch("Colour", &bitmap.colour)) markChanged();
    }
  } else {
    if (ui::BeginPopUpButton("##page", memory::PAGE_NAMES[size_t(std::clamp(screenPage, 0, 6))], 170)) {
      for (int i = 0; i <= 6; ++i) {
        // A bit mask with bit i for page i: a value of 5 offers pages 0 and 2.
        if (!(availablePages >> i & 1)) continue;
        if (ImGui::Selectable(memory::PAGE_NAMES[size_t(i)], screenPage == i)) {
          screenPage = i;
          renderTime = -10.0;
          markChanged();
        }
      }
      ui::EndPopUpButton();
    }
    if (screenPage != 6) {
      ImGui::SameLine(0, 6);
      int page = screenPage2 ? 1 : 0;
      if (ui::SegmentedControl("##page2", &page, {"Page 1", "Page 2"}, 150)) {
        screenPage2 = page == 1;
        renderTime = -10.0;
        markChanged();
      }
    }
    ImGui::SameLine(0, 14);
    if (ui::SegmentedControl("##decode", &decoding, {"Solid", "Exact", "Mono"}, 190)) {
      renderTime = -10.0;
      markChanged();
    }
    if (ImGui::IsItemHovered())
      ui::SetTooltipInFront("Decoded as the Display Settings' Solid Colour, Pixel Exact and Monochrome are");
    ImGui::SameLine(0, 14);
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("Click a byte to inspect it, double-click to see it in hex");
  }
  ImGui::PopID();
}

// openMenu is a request, turned into a pop-up here because ImGui ties a pop-up's ID to the window
// and ID scope in which it is opened. Clearing it each frame makes one request open the menu once.
void MemoryViewer::drawContextMenu() {
  if (openMenu) ImGui::OpenPopup("##memmenu");
  openMenu = false;
  if (!ui::BeginPopupInFront("##memmenu")) return;
  const uint32_t a = menuAddress;
  const bool selection = hasSelection();
  const host::MemorySpace& s = *space();
  std::string header = dollar(formatAddress(selection ? selectionLow() : a));
  if (selection) header += "-$" + formatAddress(selectionHigh());
  ImGui::TextDisabled("%s", header.c_str());
  ImGui::Separator();
  if (ImGui::MenuItem("Copy")) {
    // With nothing selected, caret and anchor are both moved to the byte clicked, so that the copy
    // covers that byte and not wherever the caret was.
    if (!selection) caret = anchor = a;
    copySelection(0);
  }
  if (ImGui::BeginMenu("Copy As")) {
    for (int f = 0; f < 5; ++f)
      if (ImGui::MenuItem(memory::COPY_FORMAT_NAMES[size_t(f)])) copySelection(f);
    ImGui::EndMenu();
  }
  if (ImGui::MenuItem("Copy Address")) ImGui::SetClipboardText((dollar(formatAddress(a))).c_str());
  // ImGui may return null here, hence the test of the pointer before its first character.
  const char* clipboard = ImGui::GetClipboardText();
  if (ImGui::MenuItem("Paste Hex", nullptr, false, s.writable && clipboard && *clipboard)) {
    // pasteHex gets no address, so the caret is placed first, at the low end of a selection or at
    // the byte clicked.
    setCaret(selection ? selectionLow() : a, false);
    pasteHex(clipboard);
  }
  if (ImGui::MenuItem("Fill…", nullptr, false, s.writable)) {
    if (!selection) caret = anchor = a;
    // drawFillPopup runs straight after this menu in draw, so the pop-up opens in the same frame.
    openFill = true;
  }
  ImGui::Separator();
  // Three bytes are enough for the longer pointer. If fewer come back, the pointer entries are
  // left out.
  const std::vector<uint8_t> three = read(a, 3);
  if (three.size() == 3) {
    // Low byte first: 00 04 gives $0400. On a IIgs the bank comes from the space shown, so with a
    // base of $E10000 the target is $E10400, while the long pointer takes its bank from the third
    // byte.
    const uint32_t pointer = (iigs ? s.base & 0xFF0000 : 0) | uint32_t(three[0] | three[1] << 8);
    if (ImGui::MenuItem(("Go to Pointer $" + formatAddress(pointer)).c_str())) goTo(pointer, true);
    if (iigs) {
      const uint32_t longPointer = uint32_t(three[0] | three[1] << 8 | three[2] << 16);
      if (ImGui::MenuItem(("Go to Long Pointer $" + formatAddress(longPointer)).c_str())) goTo(longPointer, true);
    }
  }
  if (s.code) {
    if (ImGui::MenuItem("Disassemble Here")) disassembleHere(a);
    ImGui::Separator();
    // The kinds are 1 for reads, 2 for writes, 3 for both and 0 for execution, which is offered
    // for a single address and greyed while a range is selected.
    if (ImGui::MenuItem("Break on Read")) addBreakpoint(1, false);
    if (ImGui::MenuItem("Break on Write")) addBreakpoint(2, false);
    if (ImGui::MenuItem("Break on Access")) addBreakpoint(3, false);
    if (ImGui::MenuItem("Break on Execute", nullptr, false, !selection)) addBreakpoint(0, false);
  }
  ImGui::Separator();
  // A binary search, so bookmarks has to stay sorted.
  const bool marked = std::binary_search(bookmarks.begin(), bookmarks.end(), a);
  if (ImGui::MenuItem(marked ? "Remove Bookmark" : "Add Bookmark")) toggleBookmark(a);
  if (ImGui::MenuItem("Save to File…")) saveSelection();
  if (ImGui::MenuItem("Load File Here…", nullptr, false, s.writable)) {
    setCaret(a, false);
    loadFile();
  }
  ImGui::Separator();
  if (ImGui::MenuItem("Undo", nullptr, false, !undoStack.empty())) undo();
  if (ImGui::MenuItem("Redo", nullptr, false, !redoStack.empty())) redo();
  ImGui::EndPopup();
}

// Serves the context menu and the sidebar's selection card, which both just set openFill. The copy
// in opening gives the field the keyboard in the first frame alone; done each frame, it would keep
// taking the focus back.
void MemoryViewer::drawFillPopup() {
  const bool opening = openFill;
  if (openFill) {
    ImGui::OpenPopup("##fill");
    openFill = false;
  }
  if (!ui::BeginPopupInFront("##fill")) return;
  ImGui::Text("Fill $%s-$%s", formatAddress(selectionLow()).c_str(), formatAddress(selectionHigh()).c_str());
  ImGui::TextDisabled("A byte, or a pattern to repeat: 00, A0, AA 55");
  // Room for 15 characters, which is five spaced bytes such as AA 55 AA 55 AA.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s", fillText.c_str());
  if (opening) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(220);
  const bool enter = ImGui::InputText("##fillvalue", buffer, sizeof buffer, ImGuiInputTextFlags_EnterReturnsTrue);
  fillText = buffer;
  const bool usable = !memory::parseHex(fillText, false).empty();
  ImGui::BeginDisabled(!usable);
  const bool go = ui::Button("Fill", ImVec2(90, 0), ui::ButtonKind::Prominent);
  ImGui::EndDisabled();
  ImGui::SameLine();
  const bool cancel = ui::Button("Cancel", ImVec2(90, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape);
  // The disabled state stops the button but not Return in the field, so usable is tested again
  // here.
  if ((go || enter) && usable) {
    fill(fillText);
    ImGui::CloseCurrentPopup();
  } else if (cancel) {
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Asks where to put a file that is already held in stagedBytes. Load hands the address text to
// loadStaged, and Cancel or Escape calls discardStaged. The space named is the one shown at the
// moment.
void MemoryViewer::drawLoadPopup() {
  const bool opening = openLoad;
  if (openLoad) {
    ImGui::OpenPopup("##load");
    openLoad = false;
  }
  if (!ui::BeginPopupInFront("##load")) return;
  ImGui::Text("Load %s", stagedName.c_str());
  ImGui::TextDisabled("%zu bytes, into %s", stagedBytes.size(), space()->name.c_str());
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s", loadAddressText.c_str());
  if (opening) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(220);
  const bool enter =
      ImGui::InputTextWithHint("##loadat", "Address", buffer, sizeof buffer, ImGuiInputTextFlags_EnterReturnsTrue);
  loadAddressText = buffer;
  // Resolved afresh each frame, so the button follows the typing and names work as well as
  // numbers. Return is held to the same test below.
  const bool resolves = resolve(loadAddressText).has_value();
  ImGui::BeginDisabled(!resolves);
  const bool go = ui::Button("Load", ImVec2(90, 0), ui::ButtonKind::Prominent);
  ImGui::EndDisabled();
  ImGui::SameLine();
  const bool cancel = ui::Button("Cancel", ImVec2(90, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape);
  if ((go || enter) && resolves) {
    loadStaged(loadAddressText);
    ImGui::CloseCurrentPopup();
  } else if (cancel) {
    discardStaged();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace k7m::native
