#pragma once

#include <cstdint>

#include <imgui.h>

// What a pass of the interface drew, so that a pass that draws what is on the
// screen already need not be shown, and when something drawn changes by
// itself, so that the loop wakes for it.
namespace k7m::native::ui {

struct DrawnPicture {
  // Of everything the last ImGui::Render() made in every viewport: passes
  // that drew the same give the same number.
  uint64_t fingerprint = 0;
  // A texture of Dear ImGui's own waits for the renderer: the pass must be
  // drawn for it to be made.
  bool texturesPending = false;
};
DrawnPicture drawnPicture();

// Something drawn in this pass looks different from Dear ImGui time `time`
// on, with nothing else happening (a blink, the end of a notice).
void changesAt(double time);
// The earliest such time since the last call, Dear ImGui's own (a text
// field's caret, the delay before the settings are saved) among them; a
// time in the past or none (infinity).
double takeChangeTime();

// Whether a rectangle of the current window can be seen: inside its clip
// rectangle and not covered by a window in front of it.
bool inSight(ImVec2 min, ImVec2 max);

}  // namespace k7m::native::ui
