#pragma once

#include <limits>

namespace k7m::native {

// When the interface makes a pass (a Dear ImGui frame) and whether it shows
// it. A pass is made at the display's rate while anything moves (a new picture
// from the machine, input and the settling that follows it, a held button, a
// spinning platter in sight); at the time something shown changes by itself
// (a caret's blink, a notice that ends); a few times a second while the
// machine runs with a still picture, to follow its drives; and otherwise once
// in a long while for the periodic work (write-backs, saving). A pass is
// shown only when what it drew differs from what is on the screen, so a still
// workbench draws nothing. An event always wakes the loop at once; this only
// says how long it may sleep when none comes.
class RedrawPacing {
 public:
  static constexpr double NEVER = std::numeric_limits<double>::infinity();
  // A little under a display frame, so that a display that paces its own
  // swaps keeps its full rate.
  static constexpr double FRAME_SECONDS = 1.0 / 72.0;
  // After input, passes follow at the display's rate this long: Dear ImGui
  // takes a few frames to settle, and shows a tooltip once the pointer has
  // rested a moment.
  static constexpr double AFTER_INPUT_SECONDS = 0.6;
  // While the machine runs and its picture stands still.
  static constexpr double WATCH_SECONDS = 0.1;
  // The longest the loop sleeps otherwise.
  static constexpr double CHECK_SECONDS = 1.0;

  struct Facts {
    bool hidden = false;        // the main window shows nothing: minimised or hidden
    bool input = false;         // events arrived since the last pass
    bool newPicture = false;    // the machine's picture differs from the one shown
    bool machineFrame = false;  // the machine finished a frame since the last pass, changed or not
    bool held = false;          // a button or key held down, a widget in use, the window being resized
    bool moving = false;        // something in sight moves by itself
    double changeAt = NEVER;    // when something shown next changes by itself
  };

  // Seconds until the next pass is due (0 or less: now); NEVER while only an
  // event can bring one. A hidden window gets the periodic pass only.
  double untilPass(double now, const Facts& facts);
  // A pass was made at `now`; `shown` tells whether it differed from the
  // picture on the screen and was shown. One that was is followed by another
  // at the display's rate, until the picture stands still.
  void passed(double now, bool shown);

 private:
  double lastPass = -1.0e9;
  double inputUntil = -1.0e9;
  bool settling = true;
};

}  // namespace k7m::native
