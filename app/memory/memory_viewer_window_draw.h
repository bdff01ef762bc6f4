#pragma once

#include <imgui.h>

#include <string>

// Drawing pieces the memory viewer's panels share: the window and its
// toolbar in memory_viewer_window_draw.cpp, the views and the sidebar in
// memory_viewer_window_draw_*.cpp.
namespace k7m::native::memory_viewer_draw {

// The colour of a symbol of a category (0 zero page .. 8 user label).
ImU32 categoryColour(int category);
std::string dollar(const std::string& address);
// The monospace font, where there is one.
void monoPush();
void monoPop();

}  // namespace k7m::native::memory_viewer_draw
