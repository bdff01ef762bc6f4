#pragma once

#include <imgui.h>

// Drawing pieces the CPU debugger's panels share: the window and its toolbar
// in cpu_debugger_window_draw.cpp, the sidebar, the listing and the panel of
// breakpoints and watches in cpu_debugger_window_draw_*.cpp.
namespace k7m::native::cpu_debugger_draw {

// The monospace font at a scale of the base size, where there is one.
void pushMono(float scale = 1.0f);
void popMono();

enum Icon { Play = 0, Pause = 1, Into = 2, Over = 3, Out = 4, Target = 5, Left = 6, Right = 7 };

// A square icon button, with a label beside the icon where one is given;
// prominent ones are filled with the accent, flat ones sit in a bar.
bool toolButton(const char* id, Icon icon, const char* label, const char* tooltip, bool enabled, bool prominent,
                bool flat);

}  // namespace k7m::native::cpu_debugger_draw
