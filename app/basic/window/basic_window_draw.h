#pragma once

#include <imgui.h>

#include "app/ui/theme.h"

// Drawing pieces the BASIC window's panels share: the window, its toolbar and
// status bar in basic_window_draw.cpp, the editor and the sidebar in
// basic_window_draw_*.cpp.
namespace k7m::native::basic_window_draw {

// The entries of the theme's palette.
enum PaletteEntry { GREEN = 0, YELLOW = 1, ORANGE = 2, RED = 3, PURPLE = 4, BLUE = 5 };

struct MonoFont {
  explicit MonoFont(float scale = 1.0f) {
    ImFont* font = ui::monoFont();
    ImGui::PushFont(font, font->LegacySize * scale);
  }
  ~MonoFont() { ImGui::PopFont(); }
};

struct SmallFont {
  explicit SmallFont(float scale) { ImGui::PushFont(nullptr, ImGui::GetStyle().FontSizeBase * scale); }
  ~SmallFont() { ImGui::PopFont(); }
};

}  // namespace k7m::native::basic_window_draw
