// The memory viewer's drawing: thin over the model in memory_viewer.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/memory/memory_viewer.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_frame.h"
#include "core/applesoft_vars.h"

namespace k7m::native {

namespace {

using Kind = host::MemorySpace::Kind;
// The numeric values matter: iconButton draws 0 and 1 as sideways chevrons, 2 and 3 as vertical
// ones and anything higher as a curved arrow, so a new icon cannot be slotted in between.
enum class Icon { Left = 0, Right = 1, Up = 2, Down = 3, Undo = 4, Redo = 5 };

// Scales the alpha the colour already has rather than replacing it: an opaque colour with factor
// 0.18 comes out at 0.18, a half-transparent one at 0.09. GetColorU32 then multiplies in the
// current style alpha, so the result fades with a disabled block.
ImU32 withAlpha(ImU32 colour, float factor) {
  ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
  c.w *= factor;
  return ImGui::GetColorU32(c);
}
// The index is clamped to the six entries, so a negative kind would quietly take colour 0. Callers
// that treat a negative region kind as having no colour therefore test for it before calling.
ImU32 palette(int i) { return ui::palette()[size_t(std::clamp(i, 0, 5))]; }
ImU32 accent(float alpha = 1.0f) { return ImGui::GetColorU32(ImGuiCol_CheckMark, alpha); }
ImU32 textColour(float alpha = 1.0f) { return ImGui::GetColorU32(ImGuiCol_Text, alpha); }
ImU32 disabledText() { return ImGui::GetColorU32(ImGuiCol_TextDisabled); }

// Maps a symbol's category to the colour shared by the grid's underline, the status line and the
// inspector. Categories outside 0 to 8 fall back to plain text colour.
ImU32 categoryColour(int category) {
  switch (category) {
    case 0:
      return palette(0);
    case 1:
    case 6:
      return palette(2);
    case 2:
      return palette(4);
    case 3:
      return palette(5);
    case 4:
      return palette(1);
    case 5:
      return palette(3);
    case 7:
    case 8:
      return accent();
    default:
      return textColour();
  }
}

// Draws a square button with a vector icon and reports a click. A disabled button is still a live
// item that only looks faint, which lets its tooltip appear; the click is masked out at the return
// instead.
bool iconButton(const char* id, Icon icon, const char* tooltip, bool enabled) {
  const float size = ImGui::GetFrameHeight();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const bool pressed = ImGui::InvisibleButton(id, ImVec2(size, size));
  // AllowWhenDisabled keeps the tooltip working should a caller wrap the button in a BeginDisabled
  // block.
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (enabled && (hovered || ImGui::IsItemActive()))
    draw->AddRectFilled(min, ImVec2(min.x + size, min.y + size), textColour(ImGui::IsItemActive() ? 0.14f : 0.08f),
                        ImGui::GetStyle().FrameRounding);
  const ImU32 colour = textColour(enabled ? 0.85f : 0.25f);
  // All icon geometry scales from l, while the stroke has a floor of 1.5 pixels. For a 20-pixel
  // button l is 8.4 and 0.13 of it is about 1.1, so the floor applies.
  const float l = 0.42f * size, stroke = std::max(0.13f * l, 1.5f);
  const ImVec2 c(min.x + size * 0.5f, min.y + size * 0.5f);
  const int n = int(icon);
  if (n <= 1) {
    // The sign of s mirrors the chevron: with s negative the tip at c.x + 0.2 * s falls left of
    // the centre and the two tails fall right of it. The vertical pair does the same along y.
    const float s = n == 0 ? -l : l;
    const ImVec2 p[3] = {{c.x - 0.15f * s, c.y - 0.35f * l}, {c.x + 0.2f * s, c.y}, {c.x - 0.15f * s, c.y + 0.35f * l}};
    draw->AddPolyline(p, 3, colour, 0, stroke);
  } else if (n <= 3) {
    const float s = n == 2 ? -l : l;
    const ImVec2 p[3] = {{c.x - 0.35f * l, c.y - 0.15f * s}, {c.x, c.y + 0.2f * s}, {c.x + 0.35f * l, c.y - 0.15f * s}};
    draw->AddPolyline(p, 3, colour, 0, stroke);
  } else {
    const bool undo = n == 4;
    // Start and end angles of the arc in radians. The redo pair is pi minus the undo pair, which
    // mirrors the arc left to right and sweeps it the other way, so both start at the end that
    // carries the arrowhead.
    const float a0 = undo ? 3.6128316f : -0.47123894f, a1 = undo ? 6.5973444f : -3.4557521f;
    draw->PathArcTo(ImVec2(c.x, c.y + 0.1f * l), 0.32f * l, a0, a1, 12);
    draw->PathStroke(colour, 0, stroke);
    // Puts the arrowhead on the arc's starting side, left of centre for undo and right for redo,
    // at the same 0.32 radius the arc uses. Change one radius and the head comes off the line.
    const float s = undo ? l : -l, x0 = c.x - 0.32f * s;
    draw->AddTriangleFilled({x0 - 0.18f * s, c.y - 0.1f * l}, {x0 + 0.18f * s, c.y - 0.1f * l}, {x0, c.y + 0.22f * l},
                            colour);
  }
  if (hovered && tooltip) ImGui::SetTooltip("%s", tooltip);
  return pressed && enabled;
}

// A rounded label, filled with its colour when on, faint when off.
float pill(ImDrawList* draw, ImVec2 position, const char* text, bool on, ImU32 colour) {
  // The pill goes straight to the draw list and takes no layout space, so a caller has to reserve
  // room itself. Measuring and drawing must use the same font and size, or the text will not sit
  // inside its shape.
  ImFont* font = ui::monoFont() ? ui::monoFont() : ImGui::GetFont();
  const float size = ImGui::GetFontSize() * 0.88f;
  const ImVec2 t = font->CalcTextSizeA(size, FLT_MAX, 0, text);
  // Six pixels of padding on each side and two above and below. Callers that wrap a line of pills
  // work out the same text width plus 12 beforehand, so the two have to change together.
  const ImVec2 max(position.x + t.x + 12, position.y + t.y + 4);
  const float r = (max.y - position.y) * 0.5f;
  if (on) {
    draw->AddRectFilled(position, max, colour, r);
    draw->AddText(font, size, ImVec2(position.x + 6, position.y + 2), ui::textOn(colour), text);
  } else {
    draw->AddRectFilled(position, max, textColour(0.07f), r);
    draw->AddText(font, size, ImVec2(position.x + 6, position.y + 2), disabledText(), text);
  }
  // The width goes back to the caller so that the next pill can be placed after it; text 40 pixels
  // wide returns 52.
  return max.x - position.x;
}

// State carried from beginCard to endCard: the card's top left corner in screen coordinates, and
// the splitter that lets the background be drawn after the contents but end up beneath them. It
// has to live until endCard has merged the channels.
struct Card {
  ImVec2 min;
  ImDrawListSplitter splitter;
};

// Opens a card whose height is not known yet. Contents go into channel 1 while channel 0 stays
// empty for the background that endCard adds once it can measure them. The group and the wrap
// position opened here are closed in endCard, so the two calls must be paired on every path.
void beginCard(Card& card, const char* title, float width) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  card.min = ImGui::GetCursorScreenPos();
  card.splitter.Split(draw, 2);
  card.splitter.SetCurrentChannel(draw, 1);
  // The contents start 12 pixels in, and text wraps 12 pixels short of the right edge. This is why
  // the cards that lay out their own contents use width - 24 as the inner width.
  ImGui::SetCursorScreenPos(ImVec2(card.min.x + 12, card.min.y + 9));
  ImGui::BeginGroup();
  // PushTextWrapPos expects a position local to the window, whereas card.min is in screen
  // coordinates, so the window's position is subtracted.
  ImGui::PushTextWrapPos(card.min.x + width - 12 - ImGui::GetWindowPos().x);
  ImGui::SetWindowFontScale(0.88f);
  ImGui::TextDisabled("%s", title);
  ImGui::SetWindowFontScale(1.0f);
}

// Closes the group, measures it and paints the card behind it. The width must be the one given to
// beginCard, or the frame and the text wrapping will disagree.
void endCard(Card& card, float width) {
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // After EndGroup the whole group counts as the last item, so its rectangle gives the bottom of
  // everything drawn since beginCard. Reading it before EndGroup would measure just the final
  // widget.
  const float bottom = ImGui::GetItemRectMax().y + 10;
  // Channel 0 is merged ahead of channel 1, so this late background lands under the text. Drawn
  // into channel 1 it would cover the contents.
  card.splitter.SetCurrentChannel(draw, 0);
  const ImVec2 max(card.min.x + width, bottom);
  draw->AddRectFilled(card.min, max, ui::isDark() ? IM_COL32(255, 255, 255, 10) : IM_COL32(0, 0, 0, 8), 10.0f);
  draw->AddRect(card.min, max, ImGui::GetColorU32(ImGuiCol_Border), 10.0f);
  card.splitter.Merge(draw);
  // Leaves a gap of 10 pixels below the card. The empty Dummy then registers the new position as
  // layout, which makes the sidebar's scroll range include the gap.
  ImGui::SetCursorScreenPos(ImVec2(card.min.x, bottom + 10));
  ImGui::Dummy(ImVec2(width, 0));
}

// One label and value line. The value column starts 100 pixels from the group's left edge, and the
// Bits and Pointer rows repeat the same 88 + 12 to line up with it. The value is the last item, so
// an IsItemHovered straight after the call tests the value and not the label.
void valueRow(const char* label, const char* value) {
  ImGui::TextDisabled("%s", label);
  ImGui::SameLine(88 + 12);
  if (ui::monoFont()) ImGui::PushFont(ui::monoFont());
  ImGui::TextUnformatted(value);
  if (ui::monoFont()) ImGui::PopFont();
}

std::string dollar(const std::string& address) {
  std::string text("$");
  text += address;
  return text;
}

// Pushes nothing when there is no monospaced font, and monoPop makes the same test. The pair
// balances as long as the font does not appear or vanish between the two calls.
void monoPush() {
  if (ui::monoFont()) ImGui::PushFont(ui::monoFont());
}
void monoPop() {
  if (ui::monoFont()) ImGui::PopFont();
}

// A grid or picture background.
void viewBackground(ImVec2 min, ImVec2 max) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Both views call this before drawing anything else in their child window, since later shapes in
  // the same draw list go on top. The fill is translucent, so the window's own colour shows
  // through.
  draw->AddRectFilled(min, max, ui::isDark() ? IM_COL32(0, 0, 0, 79) : IM_COL32(255, 255, 255, 199), 8.0f);
  draw->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), 8.0f);
}

}  // namespace

// Works out the width of the hex grid with its map, before any window is open. The sums repeat
// those for F, T and G in drawGrid, so a change to one must be made in the other. With 16 columns,
// w = 8 and a four-digit address: f = 62.4, t = 464.8, g = 623.6, and the 88-pixel map with its
// 10-pixel margin makes 721.6.
float MemoryViewer::viewWidth() const {
  monoPush();
  const float w = ImGui::CalcTextSize("0").x;
  monoPop();
  const float n = float(bytesPerRow);
  const float f = 16 + w * (iigs ? 7 : 4) + 1.8f * w;
  // Three characters for each byte after the first, 0.9 of one for each completed run of eight,
  // two for the last byte's digits and 2.4 as the gap before the text column.
  const float t = f + 3 * w * (n - 1) + 0.9f * w * float((bytesPerRow - 1) / 8) + 2 * w + 2.4f * w;
  const float g = t + 1.1f * w * n + 18;
  return g + 88 + 10;
}

// Draws one frame of the viewer: toolbar, then search bar or view options, then the chosen view
// with its status line, the sidebar beside them and the popups last. Nothing is drawn without a
// profile or while the window is closed.
void MemoryViewer::draw(bool* isOpen) {
  if (isOpen == nullptr || !*isOpen || profile == nullptr) return;
  const float v = viewWidth();
  ui::BeforeWindow("Memory Viewer");
  ImGui::SetNextWindowSize(ImVec2(v + 350, 780), ImGuiCond_FirstUseEver);
  // The smallest width leaves v for the view, 10 for the gap, 290 for the narrowest sidebar and 26
  // for the window's padding. It follows the column count, because v does.
  ImGui::SetNextWindowSizeConstraints(ImVec2(v + 326, 560), ImVec2(FLT_MAX, FLT_MAX));
  const bool visible =
      ui::BeginWindow("Memory Viewer", isOpen, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  if (visible) {
    // The drawing methods below dereference space() without testing it, so this check has to come
    // before all of them.
    if (!snapshot.valid || space() == nullptr) {
      ImGui::TextDisabled("The machine is not running.");
    } else {
      drawToolbar();
      ImGui::Dummy(ImVec2(0, 2));
      // The mode is read after the toolbar has run, so a switch of view made there already picks
      // the right second row and the right view in this frame.
      if (viewMode == HexView) {
        drawSearchBar();
      } else {
        drawViewOptions();
      }
      ImGui::Dummy(ImVec2(0, 4));
      const float height = ImGui::GetContentRegionAvail().y;
      // The group turns the view and its status line into one item. The SameLine after it can then
      // put the sidebar beside both, starting level with the top of the view.
      ImGui::BeginGroup();
      // Sets aside one frame height and 4 pixels at the bottom for the status line.
      const float viewHeight = height - ImGui::GetFrameHeight() - 4;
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
      // The sidebar takes whatever width is left, but at least 290, below which its cards would
      // get cramped.
      drawSidebar(std::max(ImGui::GetContentRegionAvail().x, 290.0f), height);
      drawContextMenu();
      drawFillPopup();
      drawLoadPopup();
    }
  }
  // ImGui needs End for a window that is collapsed or hidden too, so this stays outside the
  // visible test.
  ImGui::End();
}

// The controls shared by the views come first: view, memory space, history and the address field.
// Following, columns, text coding and activity apply to the hex grid alone and are skipped for the
// other views.
void MemoryViewer::drawToolbar() {
  // The control works on a copy, so the change of view goes through setView instead of being
  // written straight into viewMode.
  int mode = viewMode;
  if (ui::SegmentedControl("##view", &mode, {"Hex", "Bitmap", "Screen"}, 200)) setView(mode);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "Hex: the bytes\nBitmap: the bytes as pixels, to find sprites, fonts and shapes\nScreen: a display page as "
        "the machine decodes it, whatever is on screen");
  ImGui::SameLine(0, 14);
  if (ui::BeginPopUpButton("##space", space()->name.c_str(), iigs ? 210.0f : 160.0f)) {
    for (size_t i = 0; i < spaces.size(); ++i) {
      // The index serves as the ID, so two spaces with the same name would still be separate
      // entries.
      ImGui::PushID(int(i));
      if (ImGui::Selectable(spaces[i].name.c_str(), i == spaceIndex)) selectSpace(i);
      ImGui::PopID();
    }
    ui::EndPopUpButton();
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", iigs ? "Which bank to show"
                                 : "Processor: what a program sees, as the switches stand\nMain and Auxiliary RAM: each "
                                   "bank itself, the language card's bank 1 at $C000\nROM: the firmware, whatever is "
                                   "switched over it");
  ImGui::SameLine(0, 14);
  if (iconButton("##back", Icon::Left, "Back", !backHistory.empty())) back();
  ImGui::SameLine(0, 0);
  if (iconButton("##forward", Icon::Right, "Forward", !forwardHistory.empty())) forward();
  ImGui::SameLine(0, 6);
  // The field edits a fixed buffer that is copied back to gotoText every frame, which limits an
  // entry to 63 characters.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s", gotoText.c_str());
  ImGui::SetNextItemWidth(150);
  // The colour is pushed and popped on the same flag, so gotoFailed must not change between the
  // two. That is why an edit clears it after the pop and the Enter handling comes later still.
  if (gotoFailed) ImGui::PushStyleColor(ImGuiCol_FrameBg, withAlpha(palette(3), 0.18f));
  // Returns true on Enter alone, so a half-typed address is never looked up. Edits are noticed
  // separately through IsItemEdited, which takes the red tint off as soon as the text changes.
  const bool enter = ImGui::InputTextWithHint("##goto", "Go to address or name", buffer, sizeof buffer,
                                              ImGuiInputTextFlags_EnterReturnsTrue);
  if (gotoFailed) ImGui::PopStyleColor();
  if (ImGui::IsItemEdited()) gotoFailed = false;
  gotoText = buffer;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("$0400, 9600, MEMSIZ, COUT%s", iigs ? ", E1/2000" : "");
  if (enter) {
    // An address that resolves goes through withCurrentBank together with the typed text before
    // the jump. Following is switched off, since it would work against a jump made by hand. Text
    // that does not resolve leaves the view alone and tints the field.
    if (const auto value = resolve(gotoText)) {
      goTo(withCurrentBank(*value, gotoText), true);
      follow = FollowOff;
      gotoFailed = false;
    } else {
      gotoFailed = true;
    }
  }
  if (viewMode != HexView) return;
  ImGui::SameLine(0, 14);
  // The position in these tables is stored directly in follow, so both must keep the order of the
  // Follow constants.
  static const char* const FOLLOWS[] = {"Follow: Off", "Follow: PC", "Follow: Stack", "Follow: Expression"};
  static const char* const FOLLOW_ITEMS[] = {"Off", "PC", "Stack", "Expression"};
  if (ui::BeginPopUpButton("##follow", FOLLOWS[std::clamp(follow, 0, 3)], 150)) {
    for (int i = 0; i < 4; ++i)
      if (ImGui::Selectable(FOLLOW_ITEMS[i], follow == i)) {
        follow = i;
        markChanged();
      }
    ui::EndPopUpButton();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Keep something in view as it moves: the PC, the stack pointer, or a pointer");
  if (follow == FollowExpression) {
    ImGui::SameLine(0, 6);
    // Unlike the address field this one has no Enter flag: followExpression is updated at each
    // edit, so whatever evaluates it has to cope with unfinished text.
    char expression[96];
    std::snprintf(expression, sizeof expression, "%s", followExpression.c_str());
    ImGui::SetNextItemWidth(170);
    if (ImGui::InputTextWithHint("##followexpr", "DEEK($06)", expression, sizeof expression)) {
      followExpression = expression;
      markChanged();
    }
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "Any watch expression: registers, PEEK, DEEK, arithmetic.\nArithmetic is worked left to right: "
          "PEEK($07)*256+PEEK($06)");
  }
  ImGui::SameLine(0, 14);
  // Turns the column count into a segment number, with anything other than 8 or 32 shown as 16.
  // The next line maps it back, so picking the third segment calls setColumns(32).
  int column = bytesPerRow == 8 ? 0 : bytesPerRow == 32 ? 2 : 1;
  if (ui::SegmentedControl("##columns", &column, {"8", "16", "32"}, 108)) setColumns(column == 0 ? 8 : column == 2 ? 32 : 16);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Bytes to a row");
  ImGui::SameLine(0, 6);
  // The segments run opposite to the flag: segment 0 is Apple, which is appleText true.
  int coding = appleText ? 0 : 1;
  if (ui::SegmentedControl("##text", &coding, {"Apple", "ASCII"}, 120)) {
    appleText = coding == 0;
    markChanged();
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "Apple: the screen's codes, inverse and flashing included, with the top bit set for normal text\nASCII: "
        "seven-bit characters as they are");
  // The switch appears just for spaces marked as having activity to show.
  if (space()->activity) {
    ImGui::SameLine(0, 14);
    if (ui::Switch("Activity", &activitySwitch)) markChanged();
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Light every byte the processor reads (blue) and writes (orange) as it happens");
  }
}

// Edits the pattern, steps through the matches and, at the right, offers undo, redo and loading.
// searchDirty means that the pattern has changed since the results were made, and the count stays
// hidden until a search has cleared it.
void MemoryViewer::drawSearchBar() {
  ImGui::PushID("search");
  int kind = searchMode;
  if (ui::SegmentedControl("##kind", &kind, {"Hex", "Text"}, 104)) {
    // The same text means something else as hex than as characters, so the old results are dropped
    // at once and not left lit in the grid.
    searchMode = kind;
    searchDirty = true;
    searchResults.clear();
  }
  ImGui::SameLine(0, 6);
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%s", searchText.c_str());
  ImGui::SetNextItemWidth(230);
  // Decided once before the field is drawn, because nothingFound may be cleared right after it;
  // testing the members again for the pop could leave the colour stack unbalanced.
  const bool red = nothingFound && !searchText.empty();
  if (red) ImGui::PushStyleColor(ImGuiCol_FrameBg, withAlpha(palette(3), 0.18f));
  const bool enter = ImGui::InputTextWithHint("##find", searchMode == 1 ? "Find text" : "Find bytes: A9 ?? 8D", buffer,
                                              sizeof buffer, ImGuiInputTextFlags_EnterReturnsTrue);
  if (red) ImGui::PopStyleColor();
  // The grid and the map draw straight from searchResults, so clearing them here takes away the
  // highlights of the former pattern while a new one is being typed.
  if (ImGui::IsItemEdited()) {
    searchText = buffer;
    searchDirty = true;
    nothingFound = false;
    searchResults.clear();
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", searchMode == 1 ? "Text, with the top bit set or clear and in either case"
                                            : "Bytes in hex, ?? for any byte; Return finds the next");
  // Enter marks the search dirty even when the text is the same as before, then steps forward. The
  // arrow buttons step without marking it.
  if (enter) {
    searchText = buffer;
    searchDirty = true;
    search(1);
    // An offset of -1 gives the keyboard focus back to the field just drawn, so pressing Enter
    // repeatedly walks from match to match.
    ImGui::SetKeyboardFocusHere(-1);
  }
  ImGui::SameLine(0, 6);
  if (iconButton("##prev", Icon::Up, "Previous match", !searchText.empty())) search(-1);
  ImGui::SameLine(0, 0);
  if (iconButton("##next", Icon::Down, "Next match", !searchText.empty())) search(1);
  if (!searchDirty && !searchText.empty()) {
    ImGui::SameLine(0, 6);
    // A list that has reached the limit may have been cut short, so a plus sign marks the total as
    // a lower bound.
    const char* plus = searchResults.size() >= SEARCH_LIMIT ? "+" : "";
    if (searchResults.empty()) {
      ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(palette(3)), "Not found");
    } else if (currentMatch < 0) {
      ImGui::TextDisabled("%zu found%s", searchResults.size(), plus);
    } else {
      // currentMatch counts from zero and is negative when no match is chosen, so index 0 among 12
      // reads as "1 of 12".
      ImGui::TextDisabled("%d of %zu%s", currentMatch + 1, searchResults.size(), plus);
    }
  }
  ImGui::SameLine(0, 12);
  // An estimate of the room the three buttons at the right need: two square icons, a small gap,
  // and the label with 40 pixels for its padding and slack. If the label changes here it must
  // change on the button too.
  const float width = 2 * ImGui::GetFrameHeight() + 8 + ImGui::CalcTextSize("Load File…").x + 40;
  // Pushes the buttons to the right edge if they fit. Without the test a narrow window would give
  // a negative shift and draw them over the search controls.
  if (ImGui::GetContentRegionAvail().x > width)
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - width);
  if (iconButton("##undo", Icon::Undo, "Undo the last edit", !undoStack.empty())) undo();
  ImGui::SameLine(0, 0);
  if (iconButton("##redo", Icon::Redo, "Redo", !redoStack.empty())) redo();
  ImGui::SameLine(0, 6);
  if (ui::Button("Load File…")) loadFile();
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Put a file's bytes into memory, at the caret or the address its name gives");
  ImGui::PopID();
}

// The second toolbar row for the two picture views: layout settings for the bitmap, or page and
// decoding for the screen.
void MemoryViewer::drawViewOptions() {
  ImGui::PushID("viewoptions");
  if (viewMode == BitmapView) {
    if (ui::BeginPopUpButton("##format", memory::BITMAP_FORMATS[size_t(std::clamp(bitmap.format, 0, 4))], 140)) {
      for (int i = 0; i < 5; ++i) {
        if (ImGui::Selectable(memory::BITMAP_FORMATS[size_t(i)], bitmap.format == i)) {
          bitmap.format = i;
          markChanged();
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", memory::BITMAP_FORMAT_TIPS[size_t(i)]);
      }
      // The tip for the current format belongs to the closed button. While the list is open, each
      // entry shows its own tip instead.
      ui::EndPopUpButton();
    } else if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%s", memory::BITMAP_FORMAT_TIPS[size_t(std::clamp(bitmap.format, 0, 4))]);
    }
    ImGui::SameLine(0, 14);
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("Width");
    ImGui::SameLine(0, 6);
    // The buttons stop at 1 and 80, the same limits the typed width is clamped to. A width of zero
    // must never get through, since drawBitmap divides by it to place a byte.
    if (iconButton("##narrower", Icon::Left, "Narrower", bitmap.width > 1)) {
      --bitmap.width;
      markChanged();
    }
    ImGui::SameLine(0, 0);
    ImGui::SetNextItemWidth(44);
    // Steps of zero hide the field's own plus and minus buttons, as the arrows on either side do
    // that job. A typed 0 becomes 1 and a typed 200 becomes 80.
    if (ImGui::InputInt("##width", &bitmap.width, 0, 0)) {
      bitmap.width = std::clamp(bitmap.width, 1, 80);
      markChanged();
    }
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Bytes to a row (tiles to a row, laid out as tiles): 40 is a hi-res line");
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
      ImGui::SetTooltip("Rows: each row the next run of bytes\nTiles: eight bytes down a column, as a font's glyphs");
    ImGui::SameLine(0, 14);
    // Finds which segment stands for the current zoom; a value missing from ZOOMS shows as the
    // first. The chosen segment indexes ZOOMS again, so the labels below must match that table in
    // order and number.
    int zoom = 0;
    for (int i = 0; i < int(memory::ZOOMS.size()); ++i)
      if (memory::ZOOMS[size_t(i)] == bitmapZoom) zoom = i;
    if (ui::SegmentedControl("##zoom", &zoom, {"1x", "2x", "3x", "4x", "6x", "8x"}, 220)) {
      bitmapZoom = memory::ZOOMS[size_t(zoom)];
      markChanged();
    }
    // Format 1 has no colour choice, so the switch is left out for it.
    if (bitmap.format != 1) {
      ImGui::SameLine(0, 14);
      if (ui::Switch("Colour", &bitmap.colour)) markChanged();
    }
  } else {
    if (ui::BeginPopUpButton("##page", memory::PAGE_NAMES[size_t(std::clamp(screenPage, 0, 6))], 170)) {
      for (int i = 0; i <= 6; ++i) {
        // availablePages is a bit mask with bit i standing for page i: a mask of binary 101 offers
        // entries 0 and 2. The list skips the others but keeps their numbers, so screenPage means
        // the same on each machine.
        if (!(availablePages >> i & 1)) continue;
        if (ImGui::Selectable(memory::PAGE_NAMES[size_t(i)], screenPage == i)) {
          screenPage = i;
          // The three controls that decide what the picture shows, namely the page, the page
          // number and the decoding, all reset renderTime as well as calling markChanged. Another
          // control of that sort needs both steps.
          renderTime = -10.0;
          markChanged();
        }
      }
      ui::EndPopUpButton();
    }
    // Page 6 is the one entry without a choice between page 1 and page 2.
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
      ImGui::SetTooltip("Decoded as the Display Settings' Solid Colour, Pixel Exact and Monochrome are");
    ImGui::SameLine(0, 14);
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("Click a byte to inspect it, double-click to see it in hex");
  }
  ImGui::PopID();
}

// Draws the hex and text columns and handles the mouse for them. The order counts: scrolling
// settles topRow and pixelOffset, the hovered byte is found from those, clicks, drags and keys
// then act on it, and painting comes last so that it shows the result. The child has no scrolling
// of its own; the position is topRow plus pixelOffset pixels.
void MemoryViewer::drawGrid(float width, float height) {
  ImGui::BeginChild("##grid", ImVec2(width, height), ImGuiChildFlags_None,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  viewBackground(origin, ImVec2(origin.x + size.x, origin.y + size.y));
  monoPush();
  ImFont* font = ImGui::GetFont();
  const float fontSize = ImGui::GetFontSize();
  const float w = ImGui::CalcTextSize("0").x;
  const int n = bytesPerRow;
  // F, T and G are the left edges of the bytes, the text and the map, measured from the child's
  // left edge. viewWidth repeats these sums to size the window.
  const float F = 16 + w * (iigs ? 7 : 4) + 1.8f * w;
  // The left edge of byte j: three characters for each byte and an extra 0.9 after each group of
  // eight. With w = 8, byte 8 starts at F + 192 + 7.2.
  const auto byteX = [&](int j) { return F + 3 * w * float(j) + 0.9f * w * float(j / 8); };
  const float T = byteX(n - 1) + 2 * w + 2.4f * w;
  const float G = T + 1.1f * w * float(n) + 18;
  const float h = ImGui::GetTextLineHeight() + 5;
  const float rowsTop = origin.y + h + 6;
  const float rowsBottom = origin.y + size.y - 6;
  const float rowsHeight = std::max(rowsBottom - rowsTop, 1.0f);
  // The count is rounded up and given one more row, because a scroll by part of a row shows a
  // piece of an extra one. With 600 pixels and rows of 21 that is 29 + 1 = 30. The key handling
  // and the map use it as well.
  visibleRows = std::max(int(std::ceil(rowsHeight / h)), 3) + 1;
  const host::MemorySpace& s = *space();
  // The highest row that may stand at the top. With 4096 rows and 30 visible it is 4068, which
  // puts the last row, 4095, in the 28th place, in full view with a little space under it. drawMap
  // clamps to the same limit.
  const int lastTop = std::max(int(rowCount()) - visibleRows + 2, 0);

  // Scrolling.
  const bool hoveredGrid = ImGui::IsWindowHovered();
  // While the map is being dragged it sets topRow itself, so the wheel is ignored until it is let
  // go.
  if (hoveredGrid && !mapDrag) {
    const float wheel = ImGui::GetIO().MouseWheel;
    if (wheel != 0.0f) {
      // The wheel changes just the pixel offset, by three rows a notch. The loops below turn whole
      // rows of it into steps of topRow: with h = 20, an offset of 50 becomes two rows and 10
      // pixels.
      pixelOffset -= 3 * h * wheel;
      follow = FollowOff;
    }
    if (ImGui::IsMouseClicked(ImGuiMouseButton(3))) back();
    if (ImGui::IsMouseClicked(ImGuiMouseButton(4))) forward();
  }
  while (pixelOffset < 0 && topRow > 0) pixelOffset += h, --topRow;
  while (pixelOffset >= h && topRow < lastTop) pixelOffset -= h, ++topRow;
  // Catches a topRow left out of range by a change of space, columns or window height. The two
  // lines after it drop any offset that is left at either end, so the view cannot drift beyond the
  // first or last position.
  topRow = std::clamp(topRow, 0, lastTop);
  if (topRow == 0 && pixelOffset < 0) pixelOffset = 0;
  if (topRow == lastTop && pixelOffset > 0) pixelOffset = 0;

  // Hovered byte.
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // Worked out afresh each frame, so that a byte under an earlier pointer position is not carried
  // over. The status line, later in the same frame, falls back to the caret when it stays false.
  hoveredValid = false;
  if (hoveredGrid && mouse.y >= rowsTop && mouse.y < rowsBottom && mouse.x < origin.x + G - 8) {
    const int row = topRow + int((mouse.y - rowsTop + pixelOffset) / h);
    const float x = mouse.x - origin.x;
    int column = 0;
    int typing = -1;
    // The text column reaches half a character to the left of its first glyph. The press handling
    // below uses the same boundary to decide which column takes the typing.
    if (x >= T - 0.5f * w) {
      column = std::clamp(int((x - T) / (1.1f * w)), 0, n - 1);
      typing = 1;
    } else if (x >= F - 0.5f * w) {
      // Keeps the last byte whose left edge, less half a character, is at or before the pointer,
      // so the blank after a byte counts as part of it. A pointer over the address finds none and
      // stays on column 0.
      for (int j = 0; j < n; ++j)
        if (x >= byteX(j) - 0.5f * w) column = j;
      typing = 0;
    }
    // The grid can have empty space below the last row; a pointer there must not produce an
    // address beyond the space.
    if (row >= 0 && uint32_t(row) < rowCount()) {
      hovered = rowAddress(uint32_t(row)) + uint32_t(column);
      hoveredValid = true;
    }
    (void)typing;
  }
  const int hoveredColumn = hoveredValid ? int((hovered - s.base) % uint32_t(n)) : -1;
  // Columns are counted from the base of the space, and the subtraction is unsigned, so the caret
  // has to lie within the current space.
  const int caretColumn = int((caret - s.base) % uint32_t(n));

  // Header.
  draw->AddText(font, fontSize, ImVec2(origin.x + 16, origin.y + 5), disabledText(), iigs ? "BANK/ADDR" : "ADDR");
  for (int j = 0; j < n; ++j) {
    char text[12];
    std::snprintf(text, sizeof text, "%02X", unsigned(j) & 0xFF);
    // The heading lights up over both the caret's column and the pointer's, in the hex part and
    // the text part alike.
    const bool lit = j == hoveredColumn || j == caretColumn;
    draw->AddText(font, fontSize, ImVec2(origin.x + byteX(j), origin.y + 5), lit ? accent() : disabledText(), text);
    // The text column has room for one digit a byte, so with 32 columns the digits run from 0 to F
    // twice.
    const char digit[2] = {"0123456789ABCDEF"[j % 16], 0};
    draw->AddText(font, fontSize, ImVec2(origin.x + T + 1.1f * w * float(j), origin.y + 5),
                  lit ? accent() : ui::faintText(), digit);
  }
  draw->AddLine(ImVec2(origin.x + 8, origin.y + h + 3), ImVec2(origin.x + G - 10, origin.y + h + 3),
                ImGui::GetColorU32(ImGuiCol_Border));

  // The rows button takes clicks and drags.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, rowsTop));
  ImGui::InvisibleButton("##rows", ImVec2(std::max(G - 8, 1.0f), rowsHeight),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  // The button also accepts the right mouse button, so the left one is tested for explicitly; a
  // right press must not start a drag.
  if (ImGui::IsItemActivated() && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && hoveredValid) {
    setCaret(hovered, ImGui::GetIO().KeyShift);
    const float x = mouse.x - origin.x;
    typingColumn = x >= T - 0.5f * w ? 1 : 0;
    dragging = true;
    follow = FollowOff;
  }
  // Focus for typing is remembered across frames and is lost only by a left click outside the
  // whole viewer window. A click in the sidebar therefore leaves the grid ready for keys.
  if (ImGui::IsItemFocused() || ImGui::IsItemActive()) gridFocused = true;
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsItemHovered() && ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows) == false)
    gridFocused = false;
  if (dragging) {
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      // The 2-pixel threshold keeps a slight movement during a plain click from moving the caret
      // as a drag would.
      dragging = false;
    } else if (ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2.0f)) {
      // The row is clamped and not rejected, so the caret goes on moving while the pointer is
      // above or below the grid. The column holds still there, as no byte is hovered.
      const int row = std::clamp(topRow + int((mouse.y - rowsTop + pixelOffset) / h), 0, int(rowCount()) - 1);
      const int column = hoveredValid ? hoveredColumn : caretColumn;
      // Just the caret moves. The anchor stays where the press left it, and the selection spans
      // the two.
      caret = rowAddress(uint32_t(row)) + uint32_t(column);
      // Holding the pointer past an edge scrolls by half a row each frame. The offset may go out
      // of range here, and the loops near the top of this method put it right in the next frame.
      if (mouse.y < rowsTop) pixelOffset -= h * 0.5f;
      if (mouse.y > rowsBottom) pixelOffset += h * 0.5f;
    }
  }
  if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right) && hoveredValid) {
    // Remembers the clicked byte, because hovered follows the pointer and will have moved on by
    // the time a command is picked.
    menuAddress = hovered;
    // A right click inside the selection leaves it as it is; one elsewhere collapses it to the
    // byte under the pointer.
    if (!hasSelection() || hovered < selectionLow() || hovered > selectionHigh()) caret = anchor = hovered;
    ImGui::OpenPopup("##memmenu");
  }
  // Runs before the rows are painted, so a caret moved by a key appears in its new place at once.
  if (gridFocused) handleGridKeys();

  const std::vector<Region> list = regions();
  const bool code = s.code;
  static const std::vector<Breakpoint> none;
  // Breakpoints are marked in code spaces only. The static empty list gives the reference
  // something to bind to in the other case, without copying the real list.
  const std::vector<Breakpoint>& marks = code ? debugger.breakpoints.items : none;
  // Guards the indexing by a - s.base below: after a change of space the heat arrays may still
  // have another size. writeHeat is read on the strength of the same test, so the two arrays must
  // be sized together.
  const bool heat = readHeat.size() == s.size;
  const float focus = gridFocused ? 1.0f : 0.55f;
  draw->PushClipRect(ImVec2(origin.x, rowsTop), ImVec2(origin.x + G, rowsBottom), true);
  // Paints row by row until the pane or the space ends. Within a cell, later layers cover earlier
  // ones: stack tint, heat, recent change, breakpoints, search, selection, then the frames for the
  // program counter, the stack pointer and the caret, and the characters on top.
  for (int r = 0;; ++r) {
    const float y = rowsTop + float(r) * h - pixelOffset;
    const int row = topRow + r;
    if (y >= rowsBottom || row >= int(rowCount())) break;
    const uint32_t first = rowAddress(uint32_t(row));
    // The kind is tested here because palette would turn a negative one into colour 0 and draw a
    // bar for a region that has none.
    if (const auto region = memory::regionFor(first, list); region && region->kind >= 0)
      draw->AddRectFilled(ImVec2(origin.x + 5, y), ImVec2(origin.x + 8, y + h), withAlpha(palette(region->kind), 0.85f));
    if (hoveredValid && rowOf(hovered) == uint32_t(row))
      draw->AddRectFilled(ImVec2(origin.x + 10, y), ImVec2(origin.x + G - 10, y + h), textColour(0.035f), 4.0f);
    const bool caretRow = rowOf(caret) == uint32_t(row);
    draw->AddText(font, fontSize, ImVec2(origin.x + 16, y + 2.5f), caretRow ? accent() : disabledText(),
                  formatAddress(first).c_str());
    for (int j = 0; j < n; ++j) {
      const uint32_t a = first + uint32_t(j);
      const float x = origin.x + byteX(j);
      // A hex cell is 2.9 characters wide in a pitch of 3, and a text cell fills its pitch of 1.1
      // exactly, so runs of highlighted bytes look nearly or wholly continuous.
      const ImVec2 hexMin(x - 0.45f * w, y + 1), hexMax(x + 2.45f * w, y + h - 1);
      const float tx = origin.x + T + 1.1f * w * float(j);
      const ImVec2 textMin(tx - 0.5f, y + 1), textMax(tx + 1.1f * w - 0.5f, y + h - 1);
      // Tints a byte in the hex and the text column together, so that a highlight can be matched
      // across the two.
      const auto both = [&](ImU32 colour) {
        draw->AddRectFilled(hexMin, hexMax, colour, 3.0f);
        draw->AddRectFilled(textMin, textMax, colour, 2.0f);
      };
      if (code && onUsedStack(a))
        both(withAlpha(palette(1), 0.09f));
      if (heat) {
        // Writes are painted over reads, so a byte that is both written and read leans towards the
        // write colour. Values of 0.02 or less are too faint to be worth a rectangle.
        const float rh = readHeat[a - s.base], wh = writeHeat[a - s.base];
        if (rh > 0.02f) both(withAlpha(palette(5), std::min(rh * 0.42f, 1.0f)));
        if (wh > 0.02f) both(withAlpha(palette(2), std::min(wh * 0.55f, 1.0f)));
      }
      // A byte with no recorded change counts as changed long ago, which the choice of text colour
      // further down relies on.
      double changedAge = 99.0;
      if (const auto mark = changeMarks.find(a); mark != changeMarks.end()) {
        changedAge = now - mark->second;
        // The flash fades over 1.6 seconds, quickly at first because of the square: alpha is 0.5
        // at the start and 0.125 after 0.8 seconds.
        const float g = float(1.0 - changedAge / 1.6);
        if (g > 0) both(accent(g * g / 2));
      }
      for (const Breakpoint& b : marks) {
        if (!b.enabled) continue;
        // An execute breakpoint is a dot at its start address, while the data kinds tint each byte
        // of their range, the end address included. The comparison relies on Read, Write and
        // ReadWrite being adjacent in the enum.
        if (b.kind == Breakpoint::Exec && b.start == a) {
          draw->AddCircleFilled(ImVec2(hexMin.x + 1, (hexMin.y + hexMax.y) * 0.5f), 3.0f, palette(3));
        } else if (b.kind >= Breakpoint::Read && b.kind <= Breakpoint::ReadWrite && b.start <= a && a <= b.end) {
          const ImU32 c = palette(b.kind == Breakpoint::Read ? 5 : b.kind == Breakpoint::Write ? 2 : 4);
          draw->AddRectFilled(hexMin, hexMax, withAlpha(c, 0.16f), 3.0f);
          draw->AddTriangleFilled(ImVec2(hexMax.x - 6, hexMin.y), ImVec2(hexMax.x, hexMin.y),
                                  ImVec2(hexMax.x, hexMin.y + 6), c);
        }
      }
      if (!searchResults.empty()) {
        // The results have to be in ascending order for this. It finds the last match that starts
        // at or before the byte and checks that the byte lies within its length. With matches at
        // $2000 and $2010 and a length of 3, byte $2012 belongs to the second and $2013 to
        // neither.
        const auto it = std::upper_bound(searchResults.begin(), searchResults.end(), a);
        if (it != searchResults.begin() && a < *(it - 1) + patternLength) {
          const bool current = currentMatch >= 0 && int(it - searchResults.begin()) - 1 == currentMatch;
          both(withAlpha(palette(0), current ? 0.55f : 0.28f));
        }
      }
      if (hasSelection() && a >= selectionLow() && a <= selectionHigh()) both(accent(0.26f));
      if (code) {
        // Frames the whole instruction at the program counter: with a length of 3 at $0300, the
        // bytes $0300 to $0302.
        if (a >= snapshot.cpu.pc && a < snapshot.cpu.pc + uint32_t(snapshot.pcLength)) {
          draw->AddRect(hexMin, hexMax, palette(0), 3.0f, 0, 1.5f);
          draw->AddRect(textMin, textMax, withAlpha(palette(0), 0.7f), 2.0f, 0, 1.0f);
        }
        if (a == stackAddress()) draw->AddRect(hexMin, hexMax, palette(1), 3.0f, 0, 1.5f);
      }
      if (a == caret) {
        // The caret is framed in both columns, with the heavier and brighter frame on the one that
        // takes the typing.
        const bool hexTyping = typingColumn == 0;
        draw->AddRect(hexMin, hexMax, accent(hexTyping ? focus : 0.45f * focus), 3.0f, 0, hexTyping ? 2.0f : 1.0f);
        draw->AddRect(textMin, textMax, accent(hexTyping ? 0.45f * focus : focus), 2.0f, 0, hexTyping ? 1.0f : 2.0f);
        // Once the high digit has been typed, the second digit is underlined to show where the
        // next key goes.
        if (hexTyping && highNibbleTyped)
          draw->AddLine(ImVec2(x + w, y + h - 3), ImVec2(x + 2 * w, y + h - 3), accent(), 2.0f);
      }
      const std::optional<uint8_t> value = byteAt(a);
      // An address that gives no value shows dashes and skips the symbol line and the glyph. Its
      // highlights and frames have already been drawn by then.
      if (!value) {
        draw->AddText(font, fontSize, ImVec2(x, y + 2.5f), ui::faintText(), "--");
        continue;
      }
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", *value);
      // Zeros are faint so that real data stands out, except for one that changed in the last 0.8
      // seconds, which stays bright long enough to be noticed.
      draw->AddText(font, fontSize, ImVec2(x, y + 2.5f),
                    (*value == 0 && changedAge > 0.8) ? ui::faintText() : textColour(), hex);
      if (const auto symbol = symbolAt(a); symbol && symbol->category >= 2 && symbol->category <= 8) {
        const ImU32 c = withAlpha(categoryColour(symbol->category), 0.8f);
        const float uy = y + 2.5f + fontSize + 0.5f;
        // A dashed underline with 1.5 pixels drawn in every 3. The min stops the last dash at the
        // end of the second digit.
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
          draw->AddText(font, fontSize, at, textColour(), text);
          break;
        // Both looks are a filled block with the glyph in the window's background colour; they
        // differ just in the block's colour, and a flashing character does not blink here.
        case memory::GridGlyph::Inverse:
        case memory::GridGlyph::Flashing: {
          const ImU32 block =
              glyph.look == memory::GridGlyph::Inverse ? textColour(0.78f) : withAlpha(palette(4), 0.75f);
          draw->AddRectFilled(ImVec2(textMin.x + 0.5f, textMin.y + 0.5f), ImVec2(textMax.x - 0.5f, textMax.y - 0.5f),
                              block, 1.5f);
          draw->AddText(font, fontSize, at, ImGui::GetColorU32(ImGuiCol_WindowBg), text);
          break;
        }
      }
    }
  }
  // The clip must go before the map is drawn, since the map lies to the right of the clipped rows
  // and starts higher up.
  draw->PopClipRect();
  monoPop();
  drawMap(origin.x + G, origin.y + 6, 88, size.y - 12);
  ImGui::EndChild();
}

// Turns keys into caret moves and edits while the grid has the focus. It is called from inside the
// grid's child window, which the lookups of ##rows depend on, because an ID is derived from the
// current window.
void MemoryViewer::handleGridKeys() {
  // Claims the keyboard for the coming frame through ImGui's capture flag, so that a host which
  // honours the flag does not act on the same keys.
  ImGui::SetNextFrameWantCaptureKeyboard(true);
  // Steps aside while some other item, such as the address or search field, is active and taking
  // text; otherwise its letters would be typed into memory too.
  if (ImGui::GetIO().WantTextInput && ImGui::GetActiveID() != 0 && ImGui::GetActiveID() != ImGui::GetID("##rows"))
    return;
  const bool shift = ImGui::GetIO().KeyShift;
  const int n = bytesPerRow;
  // A page leaves a few rows of overlap: with 30 visible rows of 16 bytes it moves 27 rows, or 432
  // bytes. A very low pane moves a single row.
  const int page = n * (visibleRows < 5 ? 1 : visibleRows - 3);
  const host::MemorySpace& s = *space();
  const int column = int((caret - s.base) % uint32_t(n));
  struct KeyMove {
    ImGuiKey key;
    int amount;
    bool repeat;
  };
  // Each amount is a signed distance in bytes. Home and End depend on the caret's column: from
  // column 5 of 16 they give -5 and +10. They do not repeat, having nowhere further to go within
  // the row.
  const KeyMove moves[] = {{ImGuiKey_LeftArrow, -1, true},  {ImGuiKey_Backspace, -1, true},
                           {ImGuiKey_RightArrow, 1, true},  {ImGuiKey_UpArrow, -n, true},
                           {ImGuiKey_DownArrow, n, true},   {ImGuiKey_PageUp, -page, true},
                           {ImGuiKey_PageDown, page, true}, {ImGuiKey_Home, -column, false},
                           {ImGuiKey_End, n - 1 - column, false}};
  for (const KeyMove& m : moves)
    if (ImGui::IsKeyPressed(m.key, m.repeat)) moveCaretKey(m.amount, shift);
  // Tab switches the typing column rather than moving to the next field.
  const ImGuiID rows = ImGui::GetID("##rows");
  // Taking ownership keeps ImGui's own Tab navigation from seeing the key, and the test below has
  // to name the same owner to be allowed to see it.
  ImGui::SetKeyOwner(ImGuiKey_Tab, rows);
  if (ImGui::IsKeyPressed(ImGuiKey_Tab, ImGuiInputFlags_None, rows)) {
    typingColumn = 1 - typingColumn;
    // A half-entered byte belongs to the hex column, so the pending digit is forgotten when the
    // typing column changes.
    highNibbleTyped = false;
  }
  if (ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
    // Escape collapses the selection onto the caret.
    anchor = caret;
    highNibbleTyped = false;
  }
  ImGuiIO& io = ImGui::GetIO();
  // With Ctrl or Super held the letters are part of a shortcut and must not be entered as data.
  // Shift is let through, as it makes ordinary characters.
  if (io.KeyCtrl || io.KeySuper) return;
  // Takes characters and not key codes, so the keyboard layout and Shift are already applied.
  for (ImWchar c : io.InputQueueCharacters) {
    if (typingColumn == 1) {
      typeCharacter(int(c));
    } else if (c < 128 && std::isxdigit(int(c))) {
      typeNibble(std::isdigit(int(c)) ? int(c) - '0' : std::toupper(int(c)) - 'A' + 10);
    }
  }
  // Empties the queue so that no field drawn later in the frame receives the same characters.
  io.InputQueueCharacters.resize(0);
}

// A strip that shows the whole space from top to bottom, used by both the grid and the bitmap.
// Dragging on it moves whichever of the two is showing, and the marks for regions, matches,
// bookmarks, breakpoints, selection and registers are layered over the picture.
void MemoryViewer::drawMap(float x, float y, float width, float height) {
  const host::MemorySpace& s = *space();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float right = x + width;
  // Maps an address to a height on the strip: in a 64K space 700 pixels high, an address $8000
  // above the base lands 350 pixels down. One past the last address maps to the bottom edge, which
  // the ranges below use.
  const auto at = [&](uint32_t a) { return y + float(a - s.base) / float(s.size) * height; };
  ImGui::SetCursorScreenPos(ImVec2(x, y));
  ImGui::InvisibleButton("##map", ImVec2(width, height));
  if (ImGui::IsItemActivated()) mapDrag = true;
  if (ImGui::IsItemDeactivated()) mapDrag = false;
  if (ImGui::IsItemActive()) {
    // Stopping just short of 1 keeps the address within the space when the pointer is at or below
    // the bottom edge.
    const float fraction = std::clamp((ImGui::GetIO().MousePos.y - y) / height, 0.0f, 0.9999f);
    // Rounds down to a page of 256 bytes. In a 64K space the lowest reachable page is $FF00.
    const uint32_t P = uint32_t(fraction * float(s.size)) & ~0xFFu;
    if (viewMode == BitmapView) {
      // Starts the picture eight rows, or eight rows of tiles, ahead of the chosen page so that it
      // appears with some context above. At 40 bytes a row, $2000 gives a start of $1EC0. The min
      // keeps the start from falling below the base.
      const uint32_t back = uint32_t(bitmap.width) * (bitmap.tiles ? 64u : 8u);
      bitmapAddress = s.base + P - std::min(P, back);
    } else {
      // Centres the chosen page in the grid, within the same limits drawGrid uses, and drops any
      // part-row offset.
      topRow = std::clamp(int(P) / bytesPerRow - visibleRows / 2, 0, std::max(int(rowCount()) - visibleRows + 2, 0));
      pixelOffset = 0;
    }
    follow = FollowOff;
  }
  const bool hovered = ImGui::IsItemHovered();
  for (const Region& r : regions()) {
    if (r.kind < 0) continue;
    // Keeps the low 16 bits of the region's address and puts the space's bank above them, so with
    // a base of $E10000 a region at $2000 lands on $E12000. The result is clipped to the space,
    // and a region wholly outside it is skipped.
    const uint32_t first = std::max((s.base & 0xFF0000) | (r.first & 0xFFFF), s.base);
    const uint32_t last = std::min((s.base & 0xFF0000) | (r.last & 0xFFFF), s.base + s.size - 1);
    if (first > last) continue;
    draw->AddRectFilled(ImVec2(x, at(first)), ImVec2(x + 3, std::max(at(last + 1), at(first) + 1)), palette(r.kind));
  }
  // The picture is drawn only if it belongs to the space now selected, so one made for another
  // space does not appear behind these marks.
  if (mapTexture != 0 && wholeSpace == spaceIndex)
    draw->AddImageRounded(ImTextureRef(static_cast<ImTextureID>(mapTexture)), ImVec2(x + 6, y), ImVec2(right, y + height),
                          ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
  draw->AddRect(ImVec2(x + 6, y), ImVec2(right, y + height), ImGui::GetColorU32(ImGuiCol_Border), 4.0f);
  // Thins out a long list of matches: 10000 of them are drawn five apart as 2000 lines. The whole
  // division means that a step of 1 lasts until 4000, so fewer than 4000 lines are ever drawn.
  const size_t k = std::max<size_t>(1, searchResults.size() / 2000);
  for (size_t i = 0; i < searchResults.size(); i += k)
    draw->AddLine(ImVec2(right - 6, at(searchResults[i])), ImVec2(right, at(searchResults[i])), palette(1), 2.0f);
  for (uint32_t b : bookmarks)
    if (inSpace(b))
      draw->AddTriangleFilled(ImVec2(right + 1, at(b) - 4), ImVec2(right + 1, at(b) + 4), ImVec2(right - 5, at(b)),
                              palette(5));
  if (s.code) {
    for (const Breakpoint& b : debugger.breakpoints.items) {
      // Drops disabled breakpoints, kinds ordered after ReadWrite, and ranges that miss the space.
      // Partial overlaps are clipped below.
      if (!b.enabled || b.kind > Breakpoint::ReadWrite || b.end < s.base || b.start >= s.base + s.size) continue;
      const ImU32 c = palette(b.kind == Breakpoint::Exec ? 3 : b.kind == Breakpoint::Read ? 5 : b.kind == Breakpoint::Write ? 2 : 4);
      const float top = at(std::max(b.start, s.base));
      // The end address is inclusive, hence the + 1, and a range too small to see is widened to 2
      // pixels.
      draw->AddRectFilled(ImVec2(x + 2, top), ImVec2(x + 5, std::max(at(std::min(b.end + 1, s.base + s.size)), top + 2)), c);
    }
  }
  if (hasSelection()) {
    const float top = at(selectionLow());
    draw->AddRectFilled(ImVec2(x + 6, top), ImVec2(right, std::max(at(selectionHigh() + 1), top + 2)), accent(0.35f));
  }
  if (s.code) {
    if (inSpace(stackAddress())) {
      const float sy = at(stackAddress());
      draw->AddLine(ImVec2(x + 6, sy), ImVec2(right, sy), palette(1), 1.5f);
    }
    if (inSpace(snapshot.cpu.pc)) {
      const float py = at(snapshot.cpu.pc);
      draw->AddLine(ImVec2(x + 6, py), ImVec2(right, py), palette(0), 1.5f);
      draw->AddTriangleFilled(ImVec2(x, py - 4), ImVec2(x, py + 4), ImVec2(x + 6, py), palette(0));
    }
  }
  uint32_t first = 0, count = 0;
  // The box marks what the view beside the map covers: the bytes held for the bitmap, or the
  // grid's rows, counting a partly visible one.
  if (viewMode == BitmapView) {
    first = bitmapAddress;
    count = uint32_t(bitmapBytes.size());
  } else {
    first = rowAddress(uint32_t(topRow));
    count = uint32_t(visibleRows * bytesPerRow);
  }
  // Cut off at the end of the space, because visibleRows may count rows beyond the last. The box
  // is at least 3 pixels high, so it stays visible for a short stretch.
  const uint32_t last = std::min(first + count, spaceEnd());
  if (last > first) {
    const float top = at(first), bottom = std::max(at(last), top + 3);
    draw->AddRectFilled(ImVec2(x + 5, top), ImVec2(right + 1, bottom), accent(mapDrag ? 0.22f : 0.14f), 2.0f);
    draw->AddRect(ImVec2(x + 5, top), ImVec2(right + 1, bottom), accent(0.9f), 2.0f, 0, 1.5f);
  }
  if (hovered || mapDrag) {
    const float fraction = std::clamp((ImGui::GetIO().MousePos.y - y) / height, 0.0f, 0.9999f);
    // The same rounding as for dragging, so the tooltip names the page that a click would go to.
    const uint32_t page = s.base + (uint32_t(fraction * float(s.size)) & ~0xFFu);
    const auto region = memory::regionFor(page, regions());
    ImGui::SetTooltip("%s-%s  %s", formatAddress(page).c_str(), formatAddress(page + 255).c_str(),
                      region ? region->name : "");
  }
}

// Shows the bitmap texture at the chosen zoom and converts between pixels and byte addresses. The
// picture belongs to bitmapBytes, which starts at bitmapBytesAddress; bitmapAddress is where the
// view should start and may already have moved on within the frame.
void MemoryViewer::drawBitmap(float width, float height) {
  ImGui::BeginChild("##bitmap", ImVec2(width, height), ImGuiChildFlags_None,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  const ImVec2 origin = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  viewBackground(origin, ImVec2(origin.x + size.x, origin.y + size.y));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 pictureMin(origin.x + 10, origin.y + 10);
  // Keeps clear of the map: 88 pixels for the strip, 10 for its right margin and 10 between the
  // two.
  const ImVec2 pictureMax(origin.x + size.x - 108, origin.y + size.y - 10);
  const float zoom = float(std::max(bitmapZoom, 1));
  // At least eight rows, enough for one row of tiles. The zoom has a minimum of 1 just above,
  // which keeps this division sound.
  bitmap.rows = std::max(int((pictureMax.y - pictureMin.y) / zoom), 8);
  const host::MemorySpace& s = *space();
  // After a change of space the old address may lie outside the new one. The caret is the next
  // choice, and the base of the space the last.
  if (!inSpace(bitmapAddress)) bitmapAddress = inSpace(caret) ? caret : s.base;
  const int p = memory::bitmapPixelsPerByte(bitmap.format);
  draw->PushClipRect(pictureMin, pictureMax, true);
  if (bitmapTexture != 0) {
    draw->AddImage(ImTextureRef(static_cast<ImTextureID>(bitmapTexture)), pictureMin,
                   ImVec2(pictureMin.x + zoom * float(bitmapTextureWidth), pictureMin.y + zoom * float(bitmapTextureHeight)));
    // Guide lines appear above 3x, where there is room for them: one for each byte across and,
    // laid out as tiles, one for every eight pixels down.
    if (zoom > 3) {
      const float right = std::min(pictureMax.x, pictureMin.x + zoom * float(bitmapTextureWidth));
      const float bottom = std::min(pictureMax.y, pictureMin.y + zoom * float(bitmapTextureHeight));
      for (float gx = pictureMin.x; gx <= right; gx += float(p) * zoom)
        draw->AddLine(ImVec2(gx, pictureMin.y), ImVec2(gx, bottom), textColour(0.10f));
      if (bitmap.tiles)
        for (float gy = pictureMin.y; gy <= bottom; gy += 8 * zoom)
          draw->AddLine(ImVec2(pictureMin.x, gy), ImVec2(right, gy), textColour(0.10f));
    }
  }
  // The cell of a byte: p pixels wide and one high.
  const auto cellOf = [&](size_t offset, ImVec2& min, ImVec2& max) {
    int cx = 0, cy = 0;
    // As tiles, eight successive bytes go down one tile before the next begins to its right. With
    // a width of 40 and 7 pixels a byte, offset 330 is byte 2 of tile 41, so column 1 and pixel
    // row 8 + 2, giving x = 7 and y = 10. As rows the same offset would be column 10 of row 8.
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
  // The first comparison has to come first: the subtraction is unsigned and would wrap round for a
  // caret before the picture.
  if (caret >= bitmapBytesAddress && caret - bitmapBytesAddress < bitmapBytes.size()) {
    ImVec2 min, max;
    cellOf(caret - bitmapBytesAddress, min, max);
    draw->AddRect(ImVec2(min.x - 1, min.y - 1), ImVec2(max.x + 1, max.y + 1), accent(), 2.0f, 0, 2.0f);
  }
  draw->PopClipRect();
  ImGui::SetCursorScreenPos(pictureMin);
  ImGui::InvisibleButton("##pixels", ImVec2(std::max(pictureMax.x - pictureMin.x, 1.0f), std::max(pictureMax.y - pictureMin.y, 1.0f)));
  const bool over = ImGui::IsItemHovered();
  if (ImGui::IsWindowHovered() && !mapDrag) {
    // Cut to whole notches, so a scroll of less than one in a frame does nothing.
    const int steps = int(ImGui::GetIO().MouseWheel);
    if (steps != 0) {
      // A notch moves one row of tiles, or four plain rows, so the columns stay in line.
      const int64_t step = bitmap.tiles ? int64_t(bitmap.width) * 8 : int64_t(bitmap.width) * 4;
      const int64_t limit = int64_t(s.base) + s.size - (bitmap.tiles ? bitmap.width * 8 : bitmap.width);
      // The sum is signed and 64 bits wide, so scrolling up near address 0 cannot wrap. The limit
      // leaves one full row at the end, and the inner max keeps the clamp's bounds in order when
      // the space is smaller than a row.
      bitmapAddress = uint32_t(std::clamp<int64_t>(int64_t(bitmapAddress) - steps * step, s.base, std::max<int64_t>(limit, s.base)));
    }
  }
  hoveredValid = false;
  if (over) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const int px = int((mouse.x - pictureMin.x) / zoom), py = int((mouse.y - pictureMin.y) / zoom);
    // The pane can be wider than the picture, and a pixel past the last byte of a row must not be
    // read as a byte of the next one.
    if (px >= 0 && px < p * bitmap.width && py >= 0) {
      const size_t offset = memory::bitmapOffsetAt(bitmap, px, py);
      const uint32_t address = bitmapBytesAddress + uint32_t(offset);
      if (offset < bitmapBytes.size() && inSpace(address)) {
        hovered = address;
        hoveredValid = true;
        ImVec2 min, max;
        cellOf(offset, min, max);
        draw->AddRect(min, max, textColour(0.6f), 1.0f);
        // Prefers the byte as it is now and falls back to the one the picture was made from.
        const uint8_t value = byteAt(address).value_or(bitmapBytes[offset]);
        ImGui::SetTooltip("$%s  $%02X\nPixel %d, %d", formatAddress(address).c_str(), value, px, py);
        // Tested before the single click, because the second press of a double-click counts as a
        // click as well.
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

// Fits the decoded page into the pane and traces a pixel back to the byte that produced it. The
// picture itself is ready in pageTexture; with no texture the pane stays empty.
void MemoryViewer::drawScreenView(float width, float height) {
  ImGui::BeginChild("##screen", ImVec2(width, height), ImGuiChildFlags_None,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  const ImVec2 origin = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  viewBackground(origin, ImVec2(origin.x + size.x, origin.y + size.y));
  // This view never sets a hovered byte, so the status line below it describes the caret.
  hoveredValid = false;
  if (pageTexture != 0 && pageTextureWidth > 0 && pageTextureHeight > 0) {
    // Keeps a 4:3 shape whatever the texture's size: width first, then height if that is too tall.
    // A pane of 740 by 500 first gives 720 by 540, which exceeds 480, and so ends as 640 by 480.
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
      // Texture pixels for each screen pixel. Multiplying takes the pointer into the texture, and
      // dividing brings the cell's edges back to the screen. The two axes differ unless the
      // texture is 4:3 itself.
      const float sx = float(pageTextureWidth) / w, sy = float(pageTextureHeight) / h;
      const int px = int((mouse.x - corner.x) * sx), py = int((mouse.y - corner.y) * sy);
      if (const auto cell = screenCellAt(px, py)) {
        draw->AddRect(ImVec2(corner.x + cell->left / sx, corner.y + cell->top / sy),
                      ImVec2(corner.x + cell->right / sx, corner.y + cell->bottom / sy), accent(), 1.0f, 0, 1.5f);
        const char* memoryName = iigs ? (cell->auxiliary ? "$E1" : "$E0") : (cell->auxiliary ? "auxiliary" : "main");
        ImGui::SetTooltip("$%04X, %s\nLine %d", unsigned(cell->address), memoryName, py);
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
          // No jump is needed here: the first press of the double-click has already gone through
          // goToScreenCell, so switching the view is enough.
          viewMode = HexView;
        } else if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
          goToScreenCell(*cell);
        }
      }
    }
  }
  ImGui::EndChild();
}

// Describes the hovered byte, or the caret when nothing is hovered. It has to follow the view,
// which settles hoveredValid for the frame.
void MemoryViewer::drawStatus(float width) {
  ImGui::Dummy(ImVec2(0, 2));
  const float start = ImGui::GetCursorScreenPos().x;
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
  if (const auto symbol = symbolAt(a)) {
    ImGui::SameLine(0, 12);
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(categoryColour(symbol->category)), "%s", symbol->name.c_str());
    if (!symbol->text.empty()) {
      ImGui::SameLine(0, 6);
      ImGui::TextDisabled("%s", symbol->text.c_str());
    }
  }
  const double age = now - statusTime;
  // A message lasts 3.5 seconds and fades during the last one: at an age of 3.0 its alpha is 0.5.
  if (!status.empty() && age < 3.5) {
    ImGui::SameLine(0, 12);
    // Right-aligned to the view, but never further left than the end of the symbol text, so a long
    // message runs on instead of overlapping.
    const float x = std::max(ImGui::GetCursorScreenPos().x, start + width - 6 - ImGui::CalcTextSize(status.c_str()).x);
    ImGui::SetCursorScreenPos(ImVec2(x, ImGui::GetCursorScreenPos().y));
    ImGui::PushStyleColor(ImGuiCol_Text, accent(float(std::min(3.5 - age, 1.0))));
    ImGui::TextUnformatted(status.c_str());
    ImGui::PopStyleColor();
  }
}

// Stacks the cards in a child that can scroll when they are taller than the window. The memory map
// is left out while the snapshot has no valid switch states.
void MemoryViewer::drawSidebar(float width, float height) {
  ImGui::BeginChild("##side", ImVec2(width, height), ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground);
  const float inner = ImGui::GetContentRegionAvail().x;
  drawInspector(inner);
  drawSelectionCard(inner);
  if (snapshot.switchesValid) drawBanking(inner);
  drawPlaces(inner);
  ImGui::EndChild();
}

// Shows the bytes at the caret in each reading a program might give them. The values come from
// snapshot.caretBytes and not from a fresh read, and the Applesoft line needs five of them.
void MemoryViewer::drawInspector(float width) {
  Card card;
  beginCard(card, "AT THE CARET", width);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* mono = ui::monoFont() ? ui::monoFont() : ImGui::GetFont();
  const float big = ImGui::GetFontSize() * 1.45f;
  const std::string address = dollar(formatAddress(caret));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 textSize = mono->CalcTextSizeA(big, FLT_MAX, 0, address.c_str());
  draw->AddText(mono, big, at, textColour(), address.c_str());
  if (const auto region = memory::regionFor(caret, regions())) {
    // Repeats the height pill gives its text, about 0.88 of the font size plus 4, to centre the
    // label on the larger address beside it.
    const float pillHeight = ImGui::GetFontSize() * 0.88f + 4;
    pill(draw, ImVec2(at.x + textSize.x + 10, at.y + (textSize.y - pillHeight) * 0.5f), region->name, true,
         region->kind >= 0 ? palette(region->kind) : textColour(0.15f));
  }
  // The address was painted straight into the draw list, so this reserves its space; without it
  // the next line would overlap.
  ImGui::Dummy(textSize);
  if (const auto symbol = symbolAt(caret)) {
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(categoryColour(symbol->category)), "%s", symbol->name.c_str());
    if (!symbol->text.empty()) {
      ImGui::SameLine(0, 6);
      ImGui::PushStyleColor(ImGuiCol_Text, disabledText());
      ImGui::TextWrapped("%s", symbol->text.c_str());
      ImGui::PopStyleColor();
    }
  }
  ImGui::Dummy(ImVec2(0, 4));
  const uint8_t* b = snapshot.caretBytes;
  char text[64];
  // The signed reading is added just when it differs from the unsigned one: $FF shows 255 and -1,
  // $41 shows 65 alone. The word below follows the same rule with its own top bit.
  if (b[0] & 0x80) {
    std::snprintf(text, sizeof text, "$%02X  %u  %d", b[0], b[0], int(int8_t(b[0])));
  } else {
    std::snprintf(text, sizeof text, "$%02X  %u", b[0], b[0]);
  }
  valueRow("Byte", text);
  const memory::CharacterReading character = memory::readCharacter(b[0], appleText);
  std::snprintf(text, sizeof text, "'%c'  %s", character.glyph, character.kind);
  valueRow("Character", text);
  // Bits, with a click flipping one.
  const float rowStart = ImGui::GetCursorScreenPos().x;
  ImGui::TextDisabled("Bits");
  ImGui::SameLine(88 + 12);
  // Divides what is left after the padding, the label and seven gaps of 3 pixels, up to 22 pixels
  // a box. A card 290 wide gives 19.6.
  const float box = std::min((width - 24 - 88 - 21) / 8, 22.0f);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const auto region = memory::regionFor(caret, regions());
  for (int i = 0; i < 8; ++i) {
    // Bit 7 is on the left, as the byte is written on paper, with a wider gap between the two
    // halves.
    const int bit = 7 - i;
    const float x = start.x + float(i) * (box + 3) + (i >= 4 ? 4 : 0);
    ImGui::SetCursorScreenPos(ImVec2(x, start.y));
    ImGui::PushID(bit);
    const bool clicked = ImGui::InvisibleButton("##bit", ImVec2(box, box));
    const bool hover = ImGui::IsItemHovered();
    ImGui::PopID();
    const bool set = (b[0] >> bit & 1) != 0;
    draw->AddRectFilled(ImVec2(x, start.y), ImVec2(x + box, start.y + box),
                        set ? accent(hover ? 0.85f : 1.0f) : textColour(hover ? 0.12f : 0.06f), 4.0f);
    const char digit[2] = {char('0' + bit), 0};
    const float size = ImGui::GetFontSize() * 0.88f;
    const ImVec2 ds = mono->CalcTextSizeA(size, FLT_MAX, 0, digit);
    draw->AddText(mono, size, ImVec2(x + (box - ds.x) * 0.5f, start.y + (box - ds.y) * 0.5f),
                  set ? IM_COL32_WHITE : disabledText(), digit);
    if (hover)
      ImGui::SetTooltip("Bit %d%s: click to flip", bit,
                        bit == 7 && region && region->kind == 4 ? " (the hi-res palette bit)" : "");
    // Flips the one bit with an exclusive or: bit 7 of $C1 gives $41.
    if (clicked) write(caret, {uint8_t(b[0] ^ (1 << bit))}, true);
  }
  // The boxes moved the cursor about by hand, so it is put back at the left edge, below the row,
  // for the lines that follow.
  ImGui::SetCursorScreenPos(ImVec2(rowStart, start.y + box + ImGui::GetStyle().ItemSpacing.y));
  // Low byte first, the processor's own order: $00 then $C0 reads as $C000, while the BE line
  // below shows the same bytes as $00C0.
  const unsigned word = unsigned(b[0] | b[1] << 8);
  if (word & 0x8000) {
    std::snprintf(text, sizeof text, "$%04X  %u  %d", word, word, int(int16_t(word)));
  } else {
    std::snprintf(text, sizeof text, "$%04X  %u", word, word);
  }
  valueRow("Word", text);
  const unsigned big16 = unsigned(b[0] << 8 | b[1]);
  std::snprintf(text, sizeof text, "$%04X  %u", big16, big16);
  valueRow("Word (BE)", text);
  if (iigs) {
    std::snprintf(text, sizeof text, "$%06X", unsigned(b[0] | b[1] << 8 | b[2] << 16));
    valueRow("Long", text);
  }
  // The top byte is widened before the shift, since $80 or more shifted by 24 does not fit a
  // signed int.
  std::snprintf(text, sizeof text, "$%08X", unsigned(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24));
  valueRow("Dword", text);
  std::snprintf(text, sizeof text, "%.9g", ApplesoftVars::decodeFloat(b));
  valueRow("Applesoft", text);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("The five bytes here as an Applesoft real (MBF)");
  ImGui::TextDisabled("Pointer");
  ImGui::SameLine(88 + 12);
  // A word holds 16 bits of address, so on the IIgs the bank comes from the current space: $2000
  // seen in bank $E1 points to $E12000.
  const uint32_t pointer = (iigs ? space()->base & 0xFF0000 : 0) | word;
  std::string label = "→ $";
  label += formatAddress(pointer);
  ImGui::PushStyleColor(ImGuiCol_Text, accent());
  monoPush();
  // The width is measured from the label, which limits the clickable part to the text and not the
  // rest of the line. It is measured with the monospaced font still pushed, as it is drawn.
  if (ImGui::Selectable(label.c_str(), false, 0, ImVec2(ImGui::CalcTextSize(label.c_str()).x, 0))) {
    goTo(pointer, true);
    follow = FollowOff;
  }
  monoPop();
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) {
    const auto symbol = debugger.symbols.lookup(pointer);
    ImGui::SetTooltip("Go to the word here as an address%s%s", symbol ? ": " : "", symbol ? symbol->name.c_str() : "");
  }
  endCard(card, width);
}

// Shows the range with its sums, and the actions that work on it. The buttons stay in place when
// nothing is selected.
void MemoryViewer::drawSelectionCard(float width) {
  Card card;
  beginCard(card, "SELECTION", width);
  if (!hasSelection()) {
    ImGui::PushStyleColor(ImGuiCol_Text, disabledText());
    ImGui::TextWrapped("Drag across bytes, or Shift-click or Shift-arrow, to select a range.");
    ImGui::PopStyleColor();
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "$%s-$%s", formatAddress(selectionLow()).c_str(),
                  formatAddress(selectionHigh()).c_str());
    valueRow("Range", text);
    // Both ends are included, so $0300-$0302 has a length of 3.
    const uint32_t length = selectionHigh() - selectionLow() + 1;
    std::snprintf(text, sizeof text, "%u  ($%X)", unsigned(length), unsigned(length));
    valueRow("Length", text);
    // The figures are worked out elsewhere and may lag behind a selection that is still changing.
    // They are shown only when they were made for exactly this space and range, so a sum never
    // appears beside the wrong addresses.
    if (stats.space == spaceIndex && stats.first == selectionLow() && stats.last == selectionHigh()) {
      const memory::Figures& f = stats.figures;
      std::snprintf(text, sizeof text, "$%02X  /  $%04X", f.sum8, f.sum16);
      valueRow("Sum", text);
      std::snprintf(text, sizeof text, "$%02X", f.xorAll);
      valueRow("XOR", text);
      std::snprintf(text, sizeof text, "$%04X", f.crc16);
      valueRow("CRC-16", text);
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip("CRC-16/XMODEM%s", stats.length < length ? ", over the first 64K" : "");
      std::snprintf(text, sizeof text, "%zu", f.zeros);
      valueRow("Zeros", text);
    }
  }
  ImGui::Dummy(ImVec2(0, 4));
  if (ui::Button("Copy")) copySelection(0);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("As hex; the context menu copies it as source");
  ImGui::SameLine(0, 6);
  ImGui::BeginDisabled(!space()->writable);
  // Leaves a request instead of opening the popup. This runs inside the sidebar's child window,
  // and a popup must be opened and begun under the same window's ID, so drawFillPopup does both.
  if (ui::Button("Fill…")) openFill = true;
  ImGui::EndDisabled();
  ImGui::SameLine(0, 6);
  if (ui::Button("Save…")) saveSelection();
  if (space()->code) {
    ImGui::SameLine(0, 6);
    // The 2 is the same write kind that the context menu passes for Break on Write.
    if (ui::Button("Watch")) addBreakpoint(2, true);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Stop when anything writes into the range");
  }
  endCard(card, width);
}

// Works out from the soft switches which memory each address range reads from and writes to.
// Everything is painted straight into the draw list with y as the running position, and its space
// is reserved in one go at the end.
void MemoryViewer::drawBanking(float width) {
  Card card;
  beginCard(card, iigs ? "BANK $00 MAP" : "MEMORY MAP", width);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* mono = ui::monoFont() ? ui::monoFont() : ImGui::GetFont();
  const float small = ImGui::GetFontSize() * 0.88f;
  const float inner = width - 24;
  // R and W are the offsets of the READS and WRITES columns: R leaves room for a range such as
  // 0000-BFFF, and W starts halfway across the remainder. With $0000 at 35 pixels and an inner
  // width of 266, R is 91 and W is 178.5.
  const float R = 2.2f * mono->CalcTextSizeA(small, FLT_MAX, 0, "$0000").x + 14;
  const float W = R + (inner - R) / 2;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  float y = origin.y;
  draw->AddText(ImGui::GetFont(), small, ImVec2(origin.x + R, y), disabledText(), "READS");
  draw->AddText(ImGui::GetFont(), small, ImVec2(origin.x + W, y), disabledText(), "WRITES");
  y += ImGui::GetTextLineHeight() + 4;
  const float rowHeight = ImGui::GetTextLineHeight() + 8;
  const Switches& sw = snapshot.switches;
  const bool aux = profile->hasAuxMemory != 0;
  struct Cell {
    std::string text;
    bool on;
    ImU32 colour;
  };
  // Draws one range and moves y down for the next. The row is not an ImGui item, so its tooltip
  // depends on a plain test of the pointer against the rectangle.
  const auto row = [&](const char* range, Cell reads, Cell writes, const char* tip) {
    draw->AddText(mono, small, ImVec2(origin.x, y + 3), textColour(0.8f), range);
    pill(draw, ImVec2(origin.x + R, y), reads.text.c_str(), reads.on, reads.colour);
    pill(draw, ImVec2(origin.x + W, y), writes.text.c_str(), writes.on, writes.colour);
    if (tip && ImGui::IsMouseHoveringRect(ImVec2(origin.x, y), ImVec2(origin.x + inner, y + rowHeight)))
      ImGui::SetTooltip("%s", tip);
    y += rowHeight;
  };
  const ImU32 purple = palette(4), blue = palette(5), red = palette(3), orange = palette(2);
  const auto bank = [&](bool isAux) { return isAux ? Cell{"AUX", true, purple} : Cell{"MAIN", true, blue}; };
  if (!aux) {
    row("0000-BFFF", bank(false), bank(false), nullptr);
  } else {
    // With auxiliary memory the ranges go from general to particular. ALTZP moves reads and writes
    // together, while RAMRD and RAMWRT are separate, so a range may read one bank and write the
    // other.
    row("0000-01FF", bank(sw.altZp), bank(sw.altZp), "Zero page and stack: ALTZP");
    row("0200-BFFF", bank(sw.ramRd), bank(sw.ramWrt), "RAMRD reads, RAMWRT writes");
    // These rows are exceptions to the 0200-BFFF row above them. With RAMRD and 80STORE on and
    // PAGE2 off, that row reads AUX while the text page reads MAIN. The hi-res page joins in only
    // when HIRES is on too.
    if (sw.store80) {
      row("0400-07FF", bank(sw.page2), bank(sw.page2), "80STORE on: PAGE2 chooses the text page's bank");
      if (sw.hires)
        row("2000-3FFF", bank(sw.page2), bank(sw.page2), "80STORE and HIRES on: PAGE2 chooses the hi-res page's bank");
    }
    // The IIgs's slot space follows its slot register, not INTCXROM.
    if (profile->hasSlots && !iigs)
      row("C100-CFFF", sw.intCxRom ? Cell{"ROM", true, red} : Cell{"SLOTS", true, orange}, Cell{"-", false, 0},
          "INTCXROM: the internal firmware or the cards'");
  }
  // ALTZP chooses the language card's bank along with the zero page, so its label gains AUX with
  // the same switch.
  const std::string auxText = sw.altZp && aux ? "AUX" : "";
  char label[32];
  std::snprintf(label, sizeof label, "LC%d %s", sw.lcBank2 ? 2 : 1, auxText.c_str());
  // Reading and writing are switched separately, so a program can read ROM here while its writes
  // go to the card's RAM. The locked cell's colour is never used, as pill ignores it for a label
  // that is off.
  row("D000-DFFF", sw.lcRead ? Cell{label, true, orange} : Cell{"ROM", true, red},
      sw.lcWrite ? Cell{label, true, orange} : Cell{"LOCKED", false, 0},
      "The language card: which $D000 bank, and whether it is read and written");
  // The buffer can be used again because each Cell copied the text into its own string.
  std::snprintf(label, sizeof label, "LC %s", auxText.c_str());
  row("E000-FFFF", sw.lcRead ? Cell{label, true, orange} : Cell{"ROM", true, red},
      sw.lcWrite ? Cell{label, true, orange} : Cell{"LOCKED", false, 0}, nullptr);
  y += 4;
  struct Flag {
    const char* name;
    bool on;
  };
  std::vector<Flag> flags;
  if (aux)
    flags = {{"80STORE", sw.store80}, {"RAMRD", sw.ramRd},   {"RAMWRT", sw.ramWrt},     {"ALTZP", sw.altZp},
             {"INTCXROM", sw.intCxRom}, {"SLOTC3ROM", sw.slotC3Rom}, {"TEXT", sw.text}, {"MIXED", sw.mixed},
             {"PAGE2", sw.page2},     {"HIRES", sw.hires},   {"80COL", sw.col80},       {"ALTCHAR", sw.altChar}};
  else
    flags = {{"TEXT", sw.text}, {"MIXED", sw.mixed}, {"PAGE2", sw.page2}, {"HIRES", sw.hires}};
  float x = origin.x;
  for (const Flag& f : flags) {
    const float w = mono->CalcTextSizeA(small, FLT_MAX, 0, f.name).x + 12;
    // Wraps before a flag that would cross the right edge, using pill's text width plus 12. The
    // first test stops a flag wider than the card from leaving an empty line ahead of it.
    if (x > origin.x && x + w > origin.x + inner) {
      x = origin.x;
      y += rowHeight;
    }
    x += pill(draw, ImVec2(x, y), f.name, f.on, palette(0)) + 4;
  }
  y += rowHeight;
  // Gives the layout one block as tall as everything painted above. Without it the group would be
  // too short, and so would the card's background.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(inner, y - origin.y));
  endCard(card, width);
}

// Offers jumps to well-known addresses as wrapped chips, then the user's bookmarks with a cross to
// remove each, then a button to add one.
void MemoryViewer::drawPlaces(float width) {
  Card card;
  beginCard(card, "PLACES", width);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* mono = ui::monoFont() ? ui::monoFont() : ImGui::GetFont();
  const float small = ImGui::GetFontSize() * 0.88f;
  const float inner = width - 24;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  float x = origin.x, y = origin.y;
  const float chipHeight = ImGui::GetFontSize() * 0.8f + 4 + 4;
  std::vector<memory::Place> places;
  if (iigs) {
    places.assign(memory::PLACES_IIGS.begin(), memory::PLACES_IIGS.end());
  } else {
    places.assign(memory::PLACES_8BIT.begin(), memory::PLACES_8BIT.end());
  }
  int id = 0;
  for (const memory::Place& place : places) {
    const float w = mono->CalcTextSizeA(small, FLT_MAX, 0, place.name).x + 12;
    if (x > origin.x && x + w > origin.x + inner) {
      x = origin.x;
      y += chipHeight + 5;
    }
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    // All chips share one label, so the counter gives each its own ID; without it they would act
    // as a single button.
    ImGui::PushID(id++);
    const bool clicked = ImGui::InvisibleButton("##chip", ImVec2(w, chipHeight));
    const bool hover = ImGui::IsItemHovered();
    ImGui::PopID();
    const ImU32 fill = hover ? accent() : accent(ui::isDark() ? 0.18f : 0.11f);
    draw->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + chipHeight), fill, chipHeight * 0.5f);
    draw->AddText(mono, small, ImVec2(x + 6, y + (chipHeight - small) * 0.5f), hover ? ui::textOn(accent()) : accent(),
                  place.name);
    if (hover) ImGui::SetTooltip("$%s", formatAddress(place.address).c_str());
    if (clicked) {
      goTo(place.address, true);
      follow = FollowOff;
    }
    x += w + 5;
  }
  ImGui::SetCursorScreenPos(ImVec2(origin.x, y + chipHeight + 8));
  // Removal waits until the loop is over, because toggleBookmark changes the very list being
  // walked.
  std::optional<uint32_t> removed;
  for (uint32_t b : bookmarks) {
    // The address serves as the ID, which works as long as no address is in the list twice.
    ImGui::PushID(int(b));
    std::string text = dollar(formatAddress(b));
    if (const auto symbol = debugger.symbols.lookup(b)) {
      text += "  ";
      text += symbol->name;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, palette(5));
    monoPush();
    const float line = ImGui::GetTextLineHeight();
    const ImVec2 rowStart = ImGui::GetCursorScreenPos();
    // Leaves a square of one line height and 4 pixels at the right for the cross, so a click there
    // is not also taken as a jump.
    if (ImGui::Selectable(text.c_str(), false, 0, ImVec2(inner - line - 4, 0))) {
      goTo(b, true);
      follow = FollowOff;
    }
    monoPop();
    ImGui::PopStyleColor();
    ImGui::SetCursorScreenPos(ImVec2(rowStart.x + inner - line, rowStart.y));
    if (ImGui::InvisibleButton("##remove", ImVec2(line, line))) removed = b;
    const bool hover = ImGui::IsItemHovered();
    const ImVec2 c(rowStart.x + inner - line * 0.5f, rowStart.y + line * 0.5f);
    if (hover) draw->AddCircleFilled(c, line * 0.5f, withAlpha(palette(3), 0.2f));
    const ImU32 cross = hover ? palette(3) : disabledText();
    const float arm = line * 0.2f;
    draw->AddLine(ImVec2(c.x - arm, c.y - arm), ImVec2(c.x + arm, c.y + arm), cross, 1.5f);
    draw->AddLine(ImVec2(c.x - arm, c.y + arm), ImVec2(c.x + arm, c.y - arm), cross, 1.5f);
    ImGui::PopID();
  }
  if (removed) toggleBookmark(*removed);
  // The binary search needs the bookmarks in ascending order, so whatever adds one has to insert
  // it in its place.
  const bool marked = std::binary_search(bookmarks.begin(), bookmarks.end(), caret);
  // The button is for adding only. toggleBookmark would remove a bookmark that is already there,
  // so the button is disabled in that case.
  ImGui::BeginDisabled(marked);
  if (ui::Button("Bookmark the Caret")) toggleBookmark(caret);
  ImGui::EndDisabled();
  endCard(card, width);
}

// Commands for the byte in menuAddress, or for the whole selection if there is one. Several called
// methods take no address and work from the caret or the selection, so those are set first where
// needed.
void MemoryViewer::drawContextMenu() {
  if (!ImGui::BeginPopup("##memmenu")) return;
  const uint32_t a = menuAddress;
  const bool selection = hasSelection();
  const host::MemorySpace& s = *space();
  std::string header = dollar(formatAddress(selection ? selectionLow() : a));
  if (selection) header += "-$" + formatAddress(selectionHigh());
  ImGui::TextDisabled("%s", header.c_str());
  ImGui::Separator();
  if (ImGui::MenuItem("Copy")) {
    // copySelection is told just the format, so with no selection the caret and anchor are both
    // put on the clicked byte to make it a range of one.
    if (!selection) caret = anchor = a;
    copySelection(0);
  }
  if (ImGui::BeginMenu("Copy As")) {
    for (int f = 0; f < 5; ++f)
      if (ImGui::MenuItem(memory::COPY_FORMAT_NAMES[size_t(f)])) copySelection(f);
    ImGui::EndMenu();
  }
  if (ImGui::MenuItem("Copy Address")) ImGui::SetClipboardText((dollar(formatAddress(a))).c_str());
  const char* clipboard = ImGui::GetClipboardText();
  // The clipboard may hold no text at all, so the pointer is tested before its first character.
  if (ImGui::MenuItem("Paste Hex", nullptr, false, s.writable && clipboard && *clipboard)) {
    // Pasting starts at the low end of a selection, whichever way it was dragged.
    setCaret(selection ? selectionLow() : a, false);
    pasteHex(clipboard);
  }
  if (ImGui::MenuItem("Fill…", nullptr, false, s.writable)) {
    if (!selection) caret = anchor = a;
    openFill = true;
  }
  ImGui::Separator();
  const std::vector<uint8_t> three = read(a, 3);
  // Near the end of the space fewer than three bytes may come back. The pointer commands are then
  // left out, even though a plain pointer needs only two.
  if (three.size() == 3) {
    // Low byte first, with the bank taken from the current space on the IIgs. The long pointer
    // below takes its bank from the third byte instead: 00 20 E1 leads to $E12000.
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
    // The first argument is the kind: 1 for read, 2 for write, 3 for either and 0 for execute.
    // Execute is offered for a single byte only, so it is disabled while a range is selected.
    if (ImGui::MenuItem("Break on Read")) addBreakpoint(1, false);
    if (ImGui::MenuItem("Break on Write")) addBreakpoint(2, false);
    if (ImGui::MenuItem("Break on Access")) addBreakpoint(3, false);
    if (ImGui::MenuItem("Break on Execute", nullptr, false, !selection)) addBreakpoint(0, false);
  }
  ImGui::Separator();
  const bool marked = std::binary_search(bookmarks.begin(), bookmarks.end(), a);
  if (ImGui::MenuItem(marked ? "Remove Bookmark" : "Add Bookmark")) toggleBookmark(a);
  if (ImGui::MenuItem("Save to File…")) saveSelection();
  if (ImGui::MenuItem("Load File Here…", nullptr, false, s.writable)) {
    // loadFile is given no address, so the caret is moved to the clicked byte before it is called.
    setCaret(a, false);
    loadFile();
  }
  ImGui::Separator();
  if (ImGui::MenuItem("Undo", nullptr, false, !undoStack.empty())) undo();
  if (ImGui::MenuItem("Redo", nullptr, false, !redoStack.empty())) redo();
  ImGui::EndPopup();
}

// Asks for a byte or pattern and fills the selection with it. The sidebar and the context menu
// just set openFill; the popup is opened here, in the window that also begins it.
void MemoryViewer::drawFillPopup() {
  // Remembered before the flag is cleared, so the field is given the focus in the first frame
  // alone. Doing it in each frame would keep the buttons from ever holding it.
  const bool opening = openFill;
  if (openFill) {
    ImGui::OpenPopup("##fill");
    openFill = false;
  }
  if (!ImGui::BeginPopup("##fill")) return;
  ImGui::Text("Fill $%s-$%s", formatAddress(selectionLow()).c_str(), formatAddress(selectionHigh()).c_str());
  ImGui::TextDisabled("A byte, or a pattern to repeat: 00, A0, AA 55");
  // Holds 15 characters, which sets the longest pattern that can be typed, such as five bytes
  // written with spaces.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s", fillText.c_str());
  if (opening) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(220);
  const bool enter = ImGui::InputText("##fillvalue", buffer, sizeof buffer, ImGuiInputTextFlags_EnterReturnsTrue);
  fillText = buffer;
  // Parsed afresh each frame, so the button follows the text as it is typed; an empty result means
  // there is nothing to fill with.
  const bool usable = !memory::parseHex(fillText, false).empty();
  ImGui::BeginDisabled(!usable);
  const bool go = ui::Button("Fill", ImVec2(90, 0), ui::ButtonKind::Prominent);
  ImGui::EndDisabled();
  ImGui::SameLine();
  const bool cancel = ui::Button("Cancel", ImVec2(90, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape);
  // Enter does not pass through the disabled button, so the text has to be checked here again.
  if ((go || enter) && usable) {
    fill(fillText);
    ImGui::CloseCurrentPopup();
  } else if (cancel) {
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Asks where to put a file whose bytes are already staged. Confirming hands the address text to
// loadStaged, and Cancel or Escape calls discardStaged.
void MemoryViewer::drawLoadPopup() {
  const bool opening = openLoad;
  if (openLoad) {
    ImGui::OpenPopup("##load");
    openLoad = false;
  }
  if (!ImGui::BeginPopup("##load")) return;
  ImGui::Text("Load %s", stagedName.c_str());
  ImGui::TextDisabled("%zu bytes, into %s", stagedBytes.size(), space()->name.c_str());
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s", loadAddressText.c_str());
  if (opening) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(220);
  const bool enter =
      ImGui::InputTextWithHint("##loadat", "Address", buffer, sizeof buffer, ImGuiInputTextFlags_EnterReturnsTrue);
  loadAddressText = buffer;
  // Accepts whatever resolve does, as the address field in the toolbar does, and is tested each
  // frame so that the button follows the typing.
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
