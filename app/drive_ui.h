#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include <imgui.h>

namespace k7m::native {

// The label colour of a disk name, 0xRRGGBB; the same name always gets the same.
uint32_t stickerColor(const std::string& name);

// Pieces of the drive cards, painted at screen coordinates; no state.
namespace drive_ui {

void cardFrame(ImDrawList* list, ImVec2 min, ImVec2 max, int index, bool highlighted);
void thumbnail(ImDrawList* list, ImVec2 centre, uint64_t texture, bool hasDisk, double angle);
void light(ImDrawList* list, ImVec2 centre, float radius, uint32_t colour, bool on);
void label(ImDrawList* list, ImVec2 min, ImVec2 max, const std::string* name, const char* emptyText);
float trackBar(ImDrawList* list, ImVec2 pos, float width, bool enabled, float position,
               std::initializer_list<float> marks, const std::string& label, const std::string& status, bool active,
               bool writing);
void dropHighlight(ImVec2 min, ImVec2 max, const std::string& text);
void ghostDisk(ImDrawList* list, ImVec2 centre, float radius);
void sheen(ImDrawList* list, ImVec2 centre, float outerRadius, float innerRadius);
void dashedRect(ImDrawList* list, ImVec2 min, ImVec2 max, uint32_t colour);

}  // namespace drive_ui

}  // namespace k7m::native
