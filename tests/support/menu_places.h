#pragma once
// Where the program's menu bar draws the title of a menu and the entries of
// the open menu, in Dear ImGui's coordinates, for a test to click them as a
// person does. Called inside a frame, once the menu bar is drawn.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ui/menu_model.h"

namespace tessan::test {

// Dear ImGui starts at the larger of the padding and the spacing, and puts
// half an item spacing before each title and one and a half after it.
inline ImVec2 menuTitlePlace(const std::vector<k7m::native::MenuItem>& menus, const std::string& title) {
  const ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
  if (bar == nullptr) return ImVec2(-1, -1);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float s = style.ItemSpacing.x;
  const float start = std::max({bar->WindowPadding.x, s, style.DisplaySafeAreaPadding.x});
  float x = bar->Pos.x + start + IM_TRUNC(s * 0.5f);
  for (const k7m::native::MenuItem& menu : menus) {
    const float w = ImGui::CalcTextSize(menu.title.c_str()).x;
    if (menu.title == title) return ImVec2(x + w * 0.5f, bar->Pos.y + bar->MenuBarHeight * 0.5f);
    x += w + 2.0f * s;
  }
  return ImVec2(-1, -1);
}

// The entry whose id (or, for the menu bar's own entries such as the Window
// menu's "Zoom", whose title) is `entry`: entries are a line high,
// separators one pixel, each followed by the item spacing. The Window menu
// begins with the desktop's "Minimise" and "Zoom" and a separator.
inline ImVec2 menuEntryPlace(const std::vector<k7m::native::MenuItem>& menus, const std::string& menuTitle,
                             const std::string& entry) {
  const ImGuiWindow* popup = ImGui::FindWindowByName("###Menu_00");
  if (popup == nullptr || !popup->Active) return ImVec2(-1, -1);
  std::vector<k7m::native::MenuItem> lines;
  for (const k7m::native::MenuItem& menu : menus) {
    if (menu.title != menuTitle) continue;
    if (menuTitle == "Window") {
      for (const char* own : {"Minimise", "Zoom"}) {
        k7m::native::MenuItem item;
        item.title = own;
        lines.push_back(item);
      }
      if (!menu.children.empty()) {
        k7m::native::MenuItem gap;
        gap.separator = true;
        lines.push_back(gap);
      }
    }
    lines.insert(lines.end(), menu.children.begin(), menu.children.end());
  }
  float y = popup->DC.CursorStartPos.y;
  const float line = ImGui::GetFontSize(), gap = ImGui::GetStyle().ItemSpacing.y;
  for (const k7m::native::MenuItem& item : lines) {
    if (item.hidden) continue;
    if (!item.separator && (item.id.empty() ? item.title : item.id) == entry)
      return ImVec2(popup->Pos.x + popup->Size.x * 0.5f, y + line * 0.5f);
    y += (item.separator ? 1.0f : line) + gap;
  }
  return ImVec2(-1, -1);
}

}  // namespace tessan::test
