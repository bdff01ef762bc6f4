#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>

#include "app/ui/widgets.h"

// Small drawing pieces the debugger's views share.
namespace k7m::native::debugger_ui {

// A one-line square button with an x, red while hovered.
bool removeButton(const char* id, const char* tooltip);
// A small rounded label in the monospace font; returns its width.
float pill(ImDrawList* draw, ImVec2 position, const char* text, bool on, ImU32 colour);
using ui::grouped;
// The colour the views give a symbol of a category.
ImU32 symbolColour(int category);
// The colour the views give an instruction of a category.
ImU32 instructionColour(uint8_t category);

}  // namespace k7m::native::debugger_ui
