/*
 * Works out what the game port should read each frame and sends the differences to the machine.
 * update() first makes sure the right device is plugged in, then reads the pads and arrow keys and
 * hands over to the paddle or the joyport half. Both halves choose between the pointer state left
 * by the window's drawing code, the keys and the pads, and record which source won for the window
 * to show. The last sent values decide what is posted, with -1 meaning not sent yet.
 */
#include "app/hardware/joystick.h"

#include <cmath>

#include "app/hardware/game_input.h"

namespace k7m::native {

namespace {

// The same bit that switchesFromDirections sets for fire.
constexpr int FIRE = 16;
// Indexed by Joystick::Source, so the order must follow that enum.
constexpr const char* SOURCE_NAMES[] = {"Centred", "Mouse", "Cursor keys", "Gamepad"};

}  // namespace

const char* sourceName(int source) { return source >= 0 && source <= 3 ? SOURCE_NAMES[source] : ""; }

const char* gamepadRole(int device, int index, int padCount) {
  // Must agree with the pads that updatePaddles and updateJoyport read: the paddles take the first
  // pad, and a lone pad works both joyport sticks.
  if (device != 1) return index == 0 ? "The joystick" : "Not used";
  if (padCount == 1) return "Both sticks";
  if (index == 0) return "Stick 1";
  if (index == 1) return "Stick 2";
  return "Not used";
}

int joyportMaskFromPointer(float dx, float dy) {
  // One mask per 45 degree step, starting at right and turning towards down, as screen y grows
  // downwards: right, right and down, down, and so on.
  static constexpr int DIRECTIONS[8] = {8, 10, 2, 6, 4, 5, 1, 9};
  // A pointer within about a third of the radius leaves the stick centred.
  if (std::sqrt(dx * dx + dy * dy) <= 0.35f) return 0;
  const double degrees = std::atan2(dy, dx) * 180.0 / 3.14159265358979323846;
  int octant = static_cast<int>(std::lround(degrees / 45.0)) % 8;
  // atan2 gives negative angles above the centre. An offset of (-0.5, -0.5) is -135 degrees,
  // octant -3, which becomes 5 and gives mask 5, up and left.
  if (octant < 0) octant += 8;
  return DIRECTIONS[octant];
}

Joystick::Joystick(Emulation& emulation) : emulation(emulation) {}

void Joystick::machineRebuilt() {
  lastDevice = -1;
  lastPaddles[0] = lastPaddles[1] = -1;
  lastButtons[0] = lastButtons[1] = lastButtons[2] = -1;
  lastMasks[0] = lastMasks[1] = -1;
}

void Joystick::sendDevice() {
  if (device == lastDevice) return;
  // A newly plugged device has received nothing, so all values must go out again even if they have
  // not changed.
  lastPaddles[0] = lastPaddles[1] = -1;
  lastButtons[0] = lastButtons[1] = lastButtons[2] = -1;
  lastMasks[0] = lastMasks[1] = -1;
  const GamePortDevice wanted = device == 1 ? GamePortDevice::Joyport : GamePortDevice::Paddles;
  emulation.withMachine([wanted](host::MachineHost& host) {
    host.setGamePortDevice(wanted);
    return 0;
  });
  lastDevice = device;
}

Joystick::ArrowKeys Joystick::heldArrows(bool screenHasKeyboard) const {
  if (!screenHasKeyboard || !cursorKeys) return {};
  // IsKeyDown needs a current ImGui context, so without one no key counts as held.
  if (ImGui::GetCurrentContext() == nullptr) return {};
  return {ImGui::IsKeyDown(ImGuiKey_UpArrow), ImGui::IsKeyDown(ImGuiKey_DownArrow),
          ImGui::IsKeyDown(ImGuiKey_LeftArrow), ImGui::IsKeyDown(ImGuiKey_RightArrow)};
}

void Joystick::update(bool screenHasKeyboard) {
  sendDevice();
  // Cleared when gamepads are off or there is no provider, so an old reading can't keep a
  // direction held.
  pads = gamepads && padsProvider ? padsProvider() : std::vector<Pad>{};
  const ArrowKeys keys = heldArrows(screenHasKeyboard);
  if (device == 1) {
    updateJoyport(keys);
  } else {
    updatePaddles(keys);
  }
}

void Joystick::updateJoyport(const ArrowKeys& keys) {
  const bool anyKey = keys.up || keys.down || keys.left || keys.right;

  int m = pads.empty() ? 0 : joyportMask(pads[0], deadzone);
  stickSources[0] = m != 0 ? Gamepad : Centred;
  if (anyKey) {
    // The keys replace the pad's directions but keep its fire bit. With a pad at right and fire
    // (24) and the up key held, the result is 1 | 16 = 17.
    m = joyportMaskFromKeys(keys.up, keys.down, keys.left, keys.right) | (m & FIRE);
    stickSources[0] = CursorKeys;
  }
  // The pointer beats both keys and pad, but held near the centre of the drawn stick it gives 0
  // and they take over again.
  if (mouseMasks[0] != 0) {
    m = mouseMasks[0] | (m & FIRE);
    stickSources[0] = Mouse;
  }
  // The drawn fire button is one more switch on the same line: it closes
  // bit 4 and never carries into the directions.
  masks[0] = m | (mouseButtons[0] ? FIRE : 0);

  // A single pad drives both sticks with the same readings; with two or more, the second pad has
  // stick 2. The cursor keys reach stick 1 only.
  const Pad* second = pads.size() == 1 ? &pads[0] : pads.size() >= 2 ? &pads[1] : nullptr;
  m = second != nullptr ? joyportMask(*second, deadzone) : 0;
  stickSources[1] = m != 0 ? Gamepad : Centred;
  if (mouseMasks[1] != 0) {
    m = mouseMasks[1] | (m & FIRE);
    stickSources[1] = Mouse;
  }
  masks[1] = m | (mouseButtons[1] ? FIRE : 0);

  if (masks[0] == lastMasks[0] && masks[1] == lastMasks[1]) return;
  const int now[2] = {masks[0], masks[1]};
  const int before[2] = {lastMasks[0], lastMasks[1]};
  // The values are captured by copy, so the posted function doesn't depend on this object's fields
  // when it runs.
  emulation.post([n0 = now[0], n1 = now[1], b0 = before[0], b1 = before[1]](host::MachineHost& host) {
    if (n0 != b0) host.setJoyportStick(0, n0);
    if (n1 != b1) host.setJoyportStick(1, n1);
  });
  lastMasks[0] = masks[0];
  lastMasks[1] = masks[1];
}

void Joystick::updatePaddles(const ArrowKeys& keys) {
  const bool anyKey = keys.up || keys.down || keys.left || keys.right;
  // One source sets both paddles: the drag first, then the keys, then the first pad. A connected
  // pad at rest still counts as the source.
  if (dragging) {
    paddles[0] = static_cast<int>(std::round(stickX * 255.0));
    paddles[1] = static_cast<int>(std::round(stickY * 255.0));
    paddleSource = Mouse;
  } else if (anyKey) {
    paddles[0] = paddleFromKeys(keys.left, keys.right);
    paddles[1] = paddleFromKeys(keys.up, keys.down);
    paddleSource = CursorKeys;
  } else if (!pads.empty()) {
    paddles[0] = paddleFromAxis(pads[0].leftX, deadzone);
    paddles[1] = paddleFromAxis(pads[0].leftY, deadzone);
    paddleSource = Gamepad;
  } else {
    paddles[0] = paddles[1] = 128;
    paddleSource = Centred;
  }
  // The drawn stick follows the keys or pad, but during a drag stickX and stickY are the input and
  // must not be overwritten.
  if (!dragging) {
    stickX = static_cast<float>(paddles[0]) / 255.0f;
    stickY = static_cast<float>(paddles[1]) / 255.0f;
  }
  const bool padA = !pads.empty() && pads[0].a;
  const bool padB = !pads.empty() && pads[0].b;
  // Buttons add up whatever source moves the paddles, and the third one can be pressed only in the
  // window.
  buttons[0] = mouseButtons[0] || padA;
  buttons[1] = mouseButtons[1] || padB;
  buttons[2] = mouseButtons[2];

  struct Values {
    int paddles[2];
    int buttons[3];
  };
  // Buttons are widened to int so they can be compared with -1, which matches neither pressed nor
  // released.
  Values now{{paddles[0], paddles[1]}, {buttons[0], buttons[1], buttons[2]}};
  Values before{{lastPaddles[0], lastPaddles[1]}, {lastButtons[0], lastButtons[1], lastButtons[2]}};
  bool changed = false;
  for (int i = 0; i < 2; ++i) changed |= now.paddles[i] != before.paddles[i];
  for (int i = 0; i < 3; ++i) changed |= now.buttons[i] != before.buttons[i];
  if (!changed) return;
  emulation.post([now, before](host::MachineHost& host) {
    for (int i = 0; i < 2; ++i)
      if (now.paddles[i] != before.paddles[i]) host.setPaddleValue(i, now.paddles[i]);
    for (int i = 0; i < 3; ++i)
      if (now.buttons[i] != before.buttons[i]) host.setButton(i, now.buttons[i] != 0);
  });
  for (int i = 0; i < 2; ++i) lastPaddles[i] = now.paddles[i];
  for (int i = 0; i < 3; ++i) lastButtons[i] = now.buttons[i];
}

}  // namespace k7m::native
