#pragma once

#include "app/platform/platform.h"

namespace k7m::native {

// Host game input turned into what the game port takes: paddle positions
// 0-255 (128 centred) and joyport switch masks (1 up, 2 down, 4 left,
// 8 right, 16 fire).

// 0 inside the dead zone, else rescaled so the edge of the zone is 0 and
// full deflection stays 1.
float applyDeadzone(float value, float deadzone);
// Not clamped: readings beyond -1..1 give values beyond 0..255.
int paddleFromAxis(float value, float deadzone);
// 0 with only the low key, 255 with only the high key, else 128.
int paddleFromKeys(bool lowKey, bool highKey);
// Opposite directions held together give neither.
int switchesFromDirections(bool up, bool down, bool left, bool right, bool fire);
int joyportMaskFromKeys(bool up, bool down, bool left, bool right);
// The left stick (half deflection past the dead zone) or the direction pad;
// A or B is fire.
int joyportMask(const Pad& pad, float deadzone);

}  // namespace k7m::native
