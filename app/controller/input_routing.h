#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include <imgui.h>

#include "app/ui/host_keys.h"

namespace k7m::native {

// The keyboard and the mouse on their way to the machine: the keys held in
// it, the key changes not yet posted, and the captured pointer.
struct InputRouting {
  struct KeyChange {
    bool down = false;
    CoreKeyEvent event;
  };

  // The screen had the keyboard at the last routing.
  bool keyboardToMachine = false;
  // Dear ImGui wanted text input when the frame began.
  bool textInputAtFrameStart = false;
  // Dear ImGui keys held down in the machine.
  std::set<int> heldKeys;
  std::deque<KeyChange> pendingKeys;
  // Shared with the emulation thread: a posted batch ending in a key-down has
  // not run yet, and the chunk count when the last one ran.
  std::atomic<bool> keyBatchInFlight{false};
  std::atomic<uint64_t> lastKeyBatchChunk{0};
  // Keys that chose a menu entry this frame; they do not reach the machine.
  std::set<int> shortcutKeys;
  // The keys of a chord chosen in the Machine menu, held in the machine until
  // the emulation's chunk count reaches `chordUntilChunk`.
  std::vector<CoreKeyEvent> chordKeys;
  uint64_t chordUntilChunk = 0;

  bool machineHasMouse = false;
  bool mouseCaptured = false;
  // The screen window was focused when last drawn.
  bool screenFocused = false;
  // The last button state sent to the machine.
  bool mouseButtonDown = false;
  std::chrono::steady_clock::time_point lastMouseProbe{};
  double captureTime = -10.0;
  // When the pointer began to hover the screen; negative while it does not.
  double hoverStart = -1.0;
  // Motion not yet sent, below a whole point.
  ImVec2 mouseRemainder{0.0f, 0.0f};

  // The pills' opacity. The capture pill holds for four seconds and fades
  // over the fifth. The hover pill fades in after 0.4 s of hovering and, as it
  // sits over the picture's bottom text row, gives the row back after a few
  // seconds; it shows again when the pointer comes back to the screen.
  static float capturePillOpacity(double sinceCapture) {
    return static_cast<float>(std::clamp(5.0 - sinceCapture, 0.0, 1.0));
  }
  static float hoverPillOpacity(double hovering) {
    const double in = (hovering - 0.4) * 4.0;
    const double out = HOVER_PILL_SECONDS - hovering;
    return static_cast<float>(std::clamp(std::min(in, out), 0.0, 1.0));
  }
  // The hover pill is gone this long after the pointer came.
  static constexpr double HOVER_PILL_SECONDS = 5.0;
};

}  // namespace k7m::native
