#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>

#include "app/profiler/profile_model.h"

// Drawing pieces the profiler window's panels share: the window, header and
// timeline in profiler_window_draw.cpp, the views and the detail panel in
// profiler_window_draw_*.cpp.
namespace k7m::native::profiler_draw {

inline constexpr uint32_t NONE = ProfileModel::NONE;

ImFont* mono();
void monoText(const std::string& text, ImU32 colour);
// A small rounded label on the same line, tinted with its colour.
void chip(const char* text, ImU32 colour);
ImU32 mix(ImU32 a, ImU32 b, float t);

}  // namespace k7m::native::profiler_draw
