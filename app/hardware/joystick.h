#pragma once

#include <deque>
#include <functional>
#include <vector>

#include <imgui.h>

#include "app/platform/platform.h"
#include "host/emulation.h"

namespace k7m::native {

// Feeds the emulated game port every frame from the drawn device, the
// cursor keys or game controllers, and draws the "Joystick" window. Only
// what changed since the last frame is sent to the machine.
class Joystick {
 public:
  enum Source { Centred = 0, Mouse = 1, CursorKeys = 2, Gamepad = 3 };

  struct ArrowKeys {
    bool up = false, down = false, left = false, right = false;
  };

  explicit Joystick(Emulation& emulation);

  // The next update sends the device and every value again.
  void machineRebuilt();
  void update(bool screenHasKeyboard);
  void sendDevice();
  void draw(bool* open);

  void drawAppleJoystick();
  void drawCX40(int stick, ImVec2 origin, float size);
  void drawJoyport();
  void drawInputs();

  int device = 0;  // a GamePortDevice
  bool cursorKeys = false;
  bool gamepads = true;
  float deadzone = 0.1f;
  Emulation& emulation;
  std::function<std::vector<Pad>()> padsProvider;
  std::vector<Pad> pads;
  float stickX = 0.5f, stickY = 0.5f;
  bool dragging = false;
  bool mouseButtons[3] = {false, false, false};
  struct TrailPoint {
    ImVec2 position;
    double time;
  };
  std::deque<TrailPoint> trail;
  int mouseMasks[2] = {0, 0};
  int paddleSource = Centred;
  int stickSources[2] = {Centred, Centred};
  int lastDevice = -1;
  int lastPaddles[2] = {-1, -1};
  int lastButtons[3] = {-1, -1, -1};
  int lastMasks[2] = {-1, -1};
  int paddles[2] = {128, 128};
  bool buttons[3] = {false, false, false};
  int masks[2] = {0, 0};

 private:
  ArrowKeys heldArrows(bool screenHasKeyboard) const;
  void updateJoyport(const ArrowKeys& keys);
  void updatePaddles(const ArrowKeys& keys);
};

const char* sourceName(int source);
// What a listed gamepad does for the chosen device.
const char* gamepadRole(int device, int index, int padCount);
// The joyport mask a pointer offset on a drawn stick gives: dx, dy in units
// of the well's radius.
int joyportMaskFromPointer(float dx, float dy);

}  // namespace k7m::native
