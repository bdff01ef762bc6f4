#pragma once

#include <functional>
#include <string>
#include <vector>

namespace k7m::native {

// One drive's lamp: its label and whether it holds a medium, works, writes.
struct DriveLamp {
  std::string label;
  bool present = false;
  bool active = false;
  bool writing = false;
};

// What the status bar is made from, gathered by the controller each frame.
struct StatusFacts {
  std::vector<DriveLamp> lamps;
  bool powered = false;
  bool iigs = false;
  bool hasAppleKeys = true;
  // The machine's nominal clock (its speed multiplier included) and the
  // share of real time it keeps up with (negative while unmeasured).
  double clockMhz = 0.0;
  double speedRatio = -1.0;
  bool paused = false;
  int multiplier = 1;
  bool keyboardToMachine = false;
  bool commandIsOpenApple = false;
  bool cursorKeys = false;
  bool mouseCaptured = false;
  bool machineHasMouse = false;
  bool audioRunning = true;
  bool muted = false;
  float volume = 0.5f;
};

// The texts the status bar shows, in its order from the left; an empty text
// is not shown.
struct StatusTexts {
  std::string keys;      // which host keys are the Apple keys
  std::string menuKeys;  // how the menus' shortcuts are typed meanwhile
  std::string joystick;  // the cursor keys act as the joystick
  std::string mouse;     // captured, or how to capture it
  bool mouseCaptured = false;
  std::string sound;     // no audio device, or muted
  bool noAudio = false;
  std::string speed;     // the clock as measured, "Paused" or "Off"
};

// A speed within this share of the nominal clock shows the nominal clock:
// the measurement's own unevenness is not the host falling behind.
constexpr double SPEED_TOLERANCE = 0.02;

StatusTexts statusTexts(const StatusFacts& facts);

// What the volume group does when used.
struct StatusActions {
  std::function<void()> toggleMute;
  std::function<void(float volume)> setVolume;  // 0 to 1, in steps of 5 %
};

// Where the bar put its parts, in screen coordinates.
struct StatusBarLayout {
  bool volumeShown = false;
  float muteLeft = 0.0f, muteRight = 0.0f;      // the "Volume" or "Muted" label
  float sliderLeft = 0.0f, sliderRight = 0.0f;  // the volume slider
  float speedLeft = 0.0f, speedRight = 0.0f;
  float middleY = 0.0f;
};

// Draws the bar along the bottom of the main viewport. Its volume group is
// left out when the bar is too narrow for it; the speed stays at the right.
StatusBarLayout drawStatusBar(const StatusFacts& facts, const StatusActions& actions);

}  // namespace k7m::native
