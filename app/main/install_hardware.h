#pragma once

#include "app/hardware/ensoniq_window.h"
#include "app/hardware/expansion_slots.h"
#include "app/hardware/joystick.h"
#include "app/hardware/mockingboard_window.h"
#include "app/hardware/mouse_window.h"

namespace k7m::native {

class App;

// The hardware windows of one controller.
struct HardwareWindows {
  explicit HardwareWindows(Emulation& emulation)
      : joystick(emulation), slots(emulation), ensoniq(emulation), mockingboard(emulation), mouse(emulation) {}
  Joystick joystick;
  ExpansionSlots slots;
  EnsoniqWindow ensoniq;
  MockingboardWindow mockingboard;
  MouseWindow mouse;
};

// Installs "Joystick", "Expansion Slots", "Ensoniq", "Mockingboard" and
// "Mouse" into the controller with their settings and the game-port feed;
// returns the windows (kept alive by the controller's tool windows).
std::shared_ptr<HardwareWindows> installHardwareWindows(App& app);

}  // namespace k7m::native
