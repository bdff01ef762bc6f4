/*
 * Pure conversions from keys, stick readings and pads to paddle numbers and switch masks; the mask
 * functions end in switchesFromDirections, so opposite directions cancel in one place.
 */
#include "app/hardware/game_input.h"

#include <cmath>

namespace k7m::native {

float applyDeadzone(float value, float deadzone) {
  const float magnitude = std::fabs(value);
  if (magnitude < deadzone) return 0.0f;
  const float range = 1.0f - deadzone;
  // A dead zone of 1 or more leaves nothing to rescale and would divide by zero.
  if (range <= 0.0f) return 0.0f;
  const float scaled = (magnitude - deadzone) / range;
  return value < 0.0f ? -scaled : scaled;
}

int paddleFromAxis(float value, float deadzone) {
  if (std::fabs(value) < deadzone) return 128;
  // With a dead zone of 0.1, a reading of 0.55 rescales to about 0.5, and 1.5 * 0.5 * 255 = 191.25
  // gives 191.
  return static_cast<int>(std::round((applyDeadzone(value, deadzone) + 1.0) * 0.5 * 255.0));
}

int paddleFromKeys(bool lowKey, bool highKey) {
  if (lowKey && !highKey) return 0;
  if (highKey && !lowKey) return 255;
  return 128;
}

int switchesFromDirections(bool up, bool down, bool left, bool right, bool fire) {
  int mask = 0;
  if (up && !down) mask |= 1;
  if (down && !up) mask |= 2;
  if (left && !right) mask |= 4;
  if (right && !left) mask |= 8;
  if (fire) mask |= 16;
  return mask;
}

int joyportMaskFromKeys(bool up, bool down, bool left, bool right) {
  return switchesFromDirections(up, down, left, right, false);
}

int joyportMask(const Pad& pad, float deadzone) {
  const float x = applyDeadzone(pad.leftX, deadzone);
  const float y = applyDeadzone(pad.leftY, deadzone);
  const bool right = x >= 0.5f || pad.right;
  const bool left = x <= -0.5f || pad.left;
  const bool down = y >= 0.5f || pad.down;
  const bool up = y <= -0.5f || pad.up;
  return switchesFromDirections(up, down, left, right, pad.a || pad.b);
}

}  // namespace k7m::native
