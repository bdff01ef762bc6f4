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
  };

  // `taken` is the emulated picture picked from the frame queue this display
  // frame, null when none waited; one taken while unpowered is dropped.
  // `profile` is the current model's, null before one is chosen.
  void update(ScreenRenderer& renderer, bool powered, const Frame* taken, const MachineProfile* profile);

  // The model changed: show its own no-signal picture at the next update.
  void noSignalDue() { showNoSignal = true; }

  // Whether an update with this power state and this taken picture would
  // change what the renderer shows: a picture unlike the last one shown, a
  // change of power, a no-signal picture due.
  bool wouldChange(bool powered, const Frame* taken) const;

  bool showNoSignal = true;
  bool lastPowered = false;

 private:
  static uint64_t pictureHash(const Frame& frame);
  // Of the machine's picture last shown; 0 while the no-signal picture shows.
  uint64_t shownHash = 0;
};

}  // namespace k7m::native
