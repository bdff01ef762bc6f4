#pragma once

#include <cstdint>

#include <imgui.h>

#include "app/ui/theme.h"

namespace k7m::native::hw {

using ui::rgb;
ImFont* mono();
float monoSize(float scale = 1.0f);

// A fully rounded label, widest's width when given; filled with colour when
// lit, faint otherwise. Returns its width.
float pill(ImDrawList* list, ImVec2 at, const char* label, bool lit, ImU32 colour, const char* widest = nullptr);
float pillWidth(const char* label, const char* widest = nullptr);
// A faint label, a gap and the value in colour, in the monospaced font at
// 0.88 size. Returns the width taken (the value's room at least widest).
float field(ImDrawList* list, ImVec2 at, const char* label, const char* value, ImU32 colour, float gap,
            const char* widest = nullptr);
ImVec2 monoText(const char* text, float scale = 0.88f);

// A rounded panel drawn behind content: begin splits the draw list, end
// draws the frame on the lower channel and reserves the space.
class Panel {
 public:
  explicit Panel(float width, float radius = 10.0f);
  ImVec2 origin() const { return top; }
  void end(float bottom);

 private:
  ImVec2 top;
  float width;
  float radius;
  bool ended = false;
};

// A speaker with a sound arc, or crossed out.
void speaker(ImDrawList* list, bool muted, ImU32 colour, ImVec2 centre);

}  // namespace k7m::native::hw
