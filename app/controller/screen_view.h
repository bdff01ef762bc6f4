#pragma once

namespace k7m::native {

// What the controller keeps of the emulated screen between frames: the
// window that shows it, its shape, full-page mode and the no-signal picture.
struct ScreenView {
  bool fullPage = false;
  // A one-shot request to focus the full-page window.
  bool focusFullPage = false;
  // The Dear ImGui name of the window that drew the screen this frame.
  const char* windowName = nullptr;
  // Width over height of the model's display shape.
  float aspect = 0.0f;
  // The no-signal picture is due (after a power or model change).
  bool showNoSignal = true;
  // The power state the previous frame saw.
  bool lastPowered = false;
};

}  // namespace k7m::native
