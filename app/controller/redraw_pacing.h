#pragma once

namespace k7m::native {

// When the interface is drawn: at the display's rate while anything moves
// (a new picture from the machine, input and the hover effects and tooltips
// that follow it, a held button, a widget in use, an animated picture model,
// a spinning drive), otherwise at a low idle rate. An event always wakes the
// loop at once; this only says how long it may sleep when none comes.
class RedrawPacing {
 public:
  // A little under a display frame, so that a display that paces its own
  // swaps keeps its full rate.
  static constexpr double FRAME_SECONDS = 1.0 / 72.0;
  static constexpr double IDLE_SECONDS = 0.25;
  // After input the interface keeps the full rate this long.
  static constexpr double AFTER_INPUT_SECONDS = 1.0;

  struct Reasons {
    bool input = false;           // events arrived since the last turn
    bool pictureChanged = false;  // the machine's picture differs from the one drawn
    bool busy = false;            // something on screen moves by itself
  };

  // Seconds until the next drawing is due; 0 or less draws now.
  double untilDraw(double now, const Reasons& reasons);
  // A frame was drawn at `now`.
  void drawn(double now) { lastDraw = now; }

 private:
  double lastDraw = -1.0e9;
  double activeUntil = -1.0e9;
};

}  // namespace k7m::native
