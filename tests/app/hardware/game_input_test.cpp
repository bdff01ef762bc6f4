/*
 * Checks the arithmetic that turns sticks, pads and keys into paddle values and switch bits, with
 * plain numbers and no machine or device. The dead zone is applied first, and both the paddle
 * position and the Joyport mask build on its result. Directions use bits 1, 2, 4 and 8 for up,
 * down, left and right, and fire uses 16.
 */
#include "app/hardware/game_input.h"

#include <gtest/gtest.h>

namespace k7m::native {
namespace {

TEST(GameInput, DeadzoneRescalesWithoutAJump) {
  EXPECT_FLOAT_EQ(applyDeadzone(0.05f, 0.1f), 0.0f);
  EXPECT_FLOAT_EQ(applyDeadzone(0.1f, 0.1f), 0.0f);
  EXPECT_FLOAT_EQ(applyDeadzone(1.0f, 0.1f), 1.0f);
  EXPECT_FLOAT_EQ(applyDeadzone(-1.0f, 0.1f), -1.0f);
  EXPECT_NEAR(applyDeadzone(0.6f, 0.1f), 0.5f / 0.9f, 1e-6);
  EXPECT_NEAR(applyDeadzone(-0.55f, 0.1f), -0.5f, 1e-6);
  EXPECT_FLOAT_EQ(applyDeadzone(0.3f, 0.0f), 0.3f);
}

TEST(GameInput, PaddleFromAxis) {
  struct Case {
    float value, deadzone;
    int paddle;
  };
  // The results fit (v + 1) * 127.5, rounded: 0.55 rescales to 0.5 and gives 191.25, so 191, while
  // 1.2 gives 280.5, so 281.
  const Case cases[] = {
      {0.05f, 0.1f, 128}, {1.0f, 0.1f, 255},  {-1.0f, 0.1f, 0},  {0.55f, 0.1f, 191},
      {0.0f, 0.0f, 128},  {-0.55f, 0.1f, 64}, {0.1f, 0.1f, 128}, {1.2f, 0.0f, 281},  // not clamped
  };
  for (const Case& c : cases)
    EXPECT_EQ(paddleFromAxis(c.value, c.deadzone), c.paddle) << c.value << " with dead zone " << c.deadzone;
}

TEST(GameInput, PaddleFromKeys) {
  EXPECT_EQ(paddleFromKeys(false, false), 128);
  EXPECT_EQ(paddleFromKeys(true, false), 0);
  EXPECT_EQ(paddleFromKeys(false, true), 255);
  EXPECT_EQ(paddleFromKeys(true, true), 128);
}

TEST(GameInput, SwitchMasksCancelOppositesAndKeepFireApart) {
  EXPECT_EQ(switchesFromDirections(true, false, false, true, false), 1 | 8);
  EXPECT_EQ(switchesFromDirections(true, true, true, true, true), 16);
  EXPECT_EQ(switchesFromDirections(false, true, true, false, true), 2 | 4 | 16);
  EXPECT_EQ(joyportMaskFromKeys(true, true, true, true), 0);
  EXPECT_EQ(joyportMaskFromKeys(false, true, false, true), 2 | 8);
}

TEST(GameInput, JoyportMaskOfAGamepad) {
  struct Case {
    const char* what;
    Pad pad;
    int mask;
  };
  const auto pad = [](float x, float y, bool a, bool b, bool left = false, bool up = false) {
    Pad p;
    p.leftX = x;
    p.leftY = y;
    p.a = a;
    p.b = b;
    p.left = left;
    p.up = up;
    return p;
  };
  // A direction needs more than half after rescaling: 0.6 becomes 0.556 and counts, 0.5 becomes
  // 0.444 and does not.
  const Case cases[] = {
      {"centred", pad(0, 0, false, false), 0},
      {"right past half after the dead zone", pad(0.6f, 0, false, false), 8},
      {"right short of half after the dead zone", pad(0.5f, 0, false, false), 0},
      {"down and left", pad(-0.9f, 0.9f, false, false), 2 | 4},
      {"stick right against pad left", pad(1.0f, 0, false, false, true), 0},
      {"pad up alone", pad(0, 0, false, false, false, true), 1},
      {"A", pad(0, 0, true, false), 16},
      {"B", pad(0, 0, false, true), 16},
      {"A and B", pad(0, 0, true, true), 16},
  };
  for (const Case& c : cases) EXPECT_EQ(joyportMask(c.pad, 0.1f), c.mask) << c.what;
}

}  // namespace
}  // namespace k7m::native
