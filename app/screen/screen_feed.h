#pragma once

#include <cstdint>

#include "app/screen/screen_renderer.h"

namespace k7m {
struct MachineProfile;
}

namespace k7m::native {

// Decides, once per display frame, what the screen renderer shows: the
// machine's next picture while it is powered, otherwise the no-signal picture,
// built once per power-off or model change.
class ScreenFeed {
 public:
  struct Frame {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    // The machine says the picture differs from the one it gave before.
    bool changed = true;
  };

  // `taken` is the emulated picture picked from the frame queue this display
  // frame, null when none waited; one taken while unpowered is dropped, and
  // one the machine marks unchanged is not uploaded again.
  // `profile` is the current model's, null before one is chosen.
  void update(ScreenRenderer& renderer, bool powered, const Frame* taken, const MachineProfile* profile);

  // The model changed: show its own no-signal picture at the next update.
  void noSignalDue() { showNoSignal = true; }

  // Whether an update with this power state and this taken picture would
  // change what the renderer shows: a changed picture, the first of the
  // machine's after the no-signal picture, a change of power, a no-signal
  // picture due.
  bool wouldChange(bool powered, const Frame* taken) const;

  bool showNoSignal = true;
  bool lastPowered = false;

 private:
  // The renderer holds a picture of the machine's (not the no-signal one).
  bool machineShown = false;
};

}  // namespace k7m::native
