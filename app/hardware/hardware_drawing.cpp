/*
 * Shared drawing helpers for the hardware windows: monospaced text, pills, labelled fields, a
 * speaker icon and a framed panel. Text is measured at the size it is drawn in, so the widths
 * returned can be used to lay out what follows. A Panel splits the window's draw list when built
 * and merges it in end(), so every Panel needs its end() call before the window is finished.
 */
#include "app/hardware/hardware_drawing.h"

#include <algorithm>

#include "app/ui/theme.h"

namespace k7m::native::hw {

ImFont* mono() {
  ImFont* font = ui::monoFont();
  return font != nullptr ? font : ImGui::GetFont();
}

float monoSize(float scale) { return ImGui::GetFontSize() * scale; }

// The wrap width of 0 turns wrapping off, so the result is the size of the unwrapped text.
ImVec2 monoText(const char* text, float scale) { return mono()->CalcTextSizeA(monoSize(scale), 10000.0f, 0.0f, text); }

float pillWidth(const char* label, const char* widest) {
  const float w = monoText(label).x;
  return std::max(w, widest != nullptr ? monoText(widest).x : 0.0f) + 10.0f;
}

float pill(ImDrawList* list, ImVec2 at, const char* label, bool lit, ImU32 colour, const char* widest) {
  const float width = pillWidth(label, widest);
  const float height = monoSize(0.88f) + 4.0f;
  const ImVec2 max(at.x + width, at.y + height);
  list->AddRectFilled(at, max, lit ? colour : ui::unfadedColour(ImGuiCol_Text, 0.07f), height * 0.5f);
  const ImVec2 size = monoText(label);
  // Centred by the label's own width, so a label shorter than widest sits in the middle of a pill
  // that keeps its size.
  list->AddText(mono(), monoSize(0.88f), ImVec2(at.x + (width - size.x) * 0.5f, at.y + 2.0f),
                lit ? ui::textOn(colour) : ui::secondaryText(), label);
  return width;
}

float field(ImDrawList* list, ImVec2 at, const char* label, const char* value, ImU32 colour, float gap,
            const char* widest) {
  float x = at.x;
  if (label != nullptr && *label != '\0') {
    list->AddText(mono(), monoSize(0.88f), at, ui::secondaryText(), label);
    x += monoText(label).x + gap;
  }
  list->AddText(mono(), monoSize(0.88f), ImVec2(x, at.y), colour, value);
  const float room = std::max(monoText(value).x, widest != nullptr ? monoText(widest).x : 0.0f);
  // Includes the label and gap, and stays steady while the value is no wider than widest.
  return x + room - at.x;
}

Panel::Panel(float width, float radius) : top(ImGui::GetCursorScreenPos()), width(width), radius(radius) {
  ImGui::GetWindowDrawList()->ChannelsSplit(2);
  // Content goes on the upper channel first, because the frame's height is known only when end()
  // gets the bottom edge.
  ImGui::GetWindowDrawList()->ChannelsSetCurrent(1);
}

void Panel::end(float bottom) {
  // A second call would merge the channels and reserve the space twice.
  if (ended) return;
  ended = true;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->ChannelsSetCurrent(0);
  const ImVec2 max(top.x + width, bottom);
  list->AddRectFilled(top, max, ui::cardFill(), radius);
  list->AddRect(top, max, ImGui::GetColorU32(ImGuiCol_Border), radius);
  list->ChannelsMerge();
  // Going back to the top and laying down one item makes the layout continue below the panel,
  // wherever the content left the cursor.
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(ImVec2(width, bottom - top.y));
}

void speaker(ImDrawList* list, bool muted, ImU32 colour, ImVec2 c) {
  const ImVec2 body[] = {{c.x - 6, c.y - 2.5f}, {c.x - 3, c.y - 2.5f}, {c.x + 1, c.y - 6},
                         {c.x + 1, c.y + 6},    {c.x - 3, c.y + 2.5f}, {c.x - 6, c.y + 2.5f}};
  list->AddConvexPolyFilled(body, 6, colour);
  if (muted) {
    list->AddLine(ImVec2(c.x + 3.5f, c.y - 3), ImVec2(c.x + 8.5f, c.y + 3), colour, 1.5f);
    list->AddLine(ImVec2(c.x + 3.5f, c.y + 3), ImVec2(c.x + 8.5f, c.y - 3), colour, 1.5f);
  } else {
    list->PathArcTo(ImVec2(c.x + 1, c.y), 6.0f, -0.9f, 0.9f, 8);
    list->PathStroke(colour, 0, 1.5f);
  }
}

}  // namespace k7m::native::hw
