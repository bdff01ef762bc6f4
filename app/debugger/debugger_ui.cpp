/*
 * Draws the small x button and the rounded label that the debugger's views share, and turns
 * category numbers into theme colours. Nothing is kept between calls, so a view calls these again
 * on each frame it draws.
 */
#include "app/debugger/debugger_ui.h"

#include <imgui_internal.h>

#include "app/ui/theme.h"
#include "app/ui/window_frame.h"

namespace k7m::native::debugger_ui {

bool removeButton(const char* id, const char* tooltip) {
  const float side = ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The square is one text line high while framed widgets beside it are taller, so it is lowered
  // by half the difference: a 26-pixel frame and a 20-pixel line give a lift of 3.
  const float lift = (ImGui::GetFrameHeight() - side) * 0.5f;
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + lift));
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(side, side));
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 centre(at.x + side * 0.5f, at.y + lift + side * 0.5f);
  const ImU32 red = ui::palette()[3];
  if (hovered) draw->AddCircleFilled(centre, side * 0.5f, ui::scaleAlpha(red, 0.2f));
  const ImU32 stroke = hovered ? red : ui::faintText();
  const float d = side * 0.2f;
  draw->AddLine(ImVec2(centre.x - d, centre.y - d), ImVec2(centre.x + d, centre.y + d), stroke, 1.5f);
  draw->AddLine(ImVec2(centre.x - d, centre.y + d), ImVec2(centre.x + d, centre.y - d), stroke, 1.5f);
  if (hovered && tooltip) ui::SetTooltipInFront("%s", tooltip);
  return clicked;
}

// Paints without taking any layout space, so the caller has to place what follows by the returned
// width. Text 20 pixels wide gives a pill of 32, with 6 of padding on each side.
float pill(ImDrawList* draw, ImVec2 position, const char* text, bool on, ImU32 colour) {
  ImFont* mono = ui::monoFont();
  ImFont* font = mono ? mono : ImGui::GetFont();
  const float size = ImGui::GetFontSize() * 0.88f;
  const ImVec2 textSize = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text);
  const ImVec2 end(position.x + textSize.x + 12, position.y + textSize.y + 4);
  ImVec4 textColour = ImGui::GetStyleColorVec4(ImGuiCol_Text);
  textColour.w *= 0.07f;
  draw->AddRectFilled(position, end, on ? colour : ImGui::ColorConvertFloat4ToU32(textColour),
                      (end.y - position.y) * 0.5f);
  draw->AddText(font, size, ImVec2(position.x + 6, position.y + 2), on ? ui::textOn(colour) : ui::faintText(), text);
  return end.x - position.x;
}

// Imported symbols (7) and user labels (8) have no case here and take the accent colour, as does a
// category outside the list.
ImU32 symbolColour(int category) {
  const auto& p = ui::palette();
  switch (category) {
    case 0:
      return p[0];
    case 1:
      return p[2];
    case 2:
      return p[4];
    case 3:
      return p[5];
    case 4:
      return p[1];
    case 5:
      return p[3];
    case 6:
      return p[2];
    default:
      return ui::accentText(1.0f);
  }
}

ImU32 instructionColour(uint8_t category) {
  const auto& p = ui::palette();
  switch (category) {
    case 0:
      return p[4];
    case 1:
      return p[5];
    case 2:
      return p[0];
    case 3:
      return p[1];
    case 4:
      return p[2];
    default:
      return p[3];
  }
}

}  // namespace k7m::native::debugger_ui
