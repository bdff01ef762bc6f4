#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

namespace k7m::native {

// The parts printed on a card picture, in drawing order.
enum class PartKind : uint32_t { Chip = 0, LargeChip = 1, Crystal = 2, Battery = 3, Header = 4, DipSwitch = 5 };
struct PartSpec {
  PartKind kind;
  const char* label;
};
const std::vector<PartSpec>& cardParts(const std::string& id);
// The maker's mark printed on the board.
std::string makerMark(const std::string& id);
// How many of the card's parts (connectors aside) fit in a row of the
// card's width; drawing stops at the first part that does not fit.
int fittedParts(const std::vector<PartSpec>& parts, float width);

// The point the window leans a card back about: the card's centre on the
// row's base line.
struct Stand {
  float x;
  float y;
};
// The perspective of a card leaning back 45 degrees about the base line.
ImVec2 tiltPoint(ImVec2 point, Stand stand);
// Moves every vertex added to the list since firstVertex.
void tiltSince(ImDrawList* list, int firstVertex, Stand stand);

void card(ImDrawList* list, ImVec2 pos, ImVec2 size, const std::string& id, uint32_t colour, const std::string& label,
          bool builtIn);
void cardDepth(ImDrawList* list, Stand stand, ImVec2 pos, ImVec2 size, bool builtIn);
void connectorBack(ImDrawList* list, float x0, float x1, float y);
void connectorFront(ImDrawList* list, float x0, float x1, float y);

}  // namespace k7m::native
