#pragma once

#include <cstdint>
#include <functional>

namespace k7m {

class StateWriter;
class StateReader;

// What sits on the game-port socket.
enum class GamePortDevice : uint8_t {
  Paddles = 0,  // Apple joystick: paddles and push buttons
  Joyport = 1,  // Sirius Joyport: two switch sticks multiplexed by AN0/AN1
};

// The Sirius Joyport: two switch joysticks whose directions and fire button
// reach the three push-button inputs, selected by the annunciators.
struct Joyport {
  // Stick bits, set = pressed.
  static constexpr uint8_t UP = 0x01;
  static constexpr uint8_t DOWN = 0x02;
  static constexpr uint8_t LEFT = 0x04;
  static constexpr uint8_t RIGHT = 0x08;
  static constexpr uint8_t FIRE = 0x10;

  uint8_t sticks[2] = {0, 0};

  // The pins are active low: $80 when the selected switch is open, 0 when
  // it is closed. AN0 picks the stick, AN1 picks vertical or horizontal.
  uint8_t readPushButton(int button, bool an0, bool an1) const;
};

// The game-port inputs a machine keeps: the device kind, the three push
// buttons fed by the host, the joyport sticks and the joyport's lockout after
// a reset (the firmware reads buttons 0 and 1 as Apple keys while it starts,
// and a stick held at power-on must not look like them).
struct GamePort {
  static constexpr uint64_t JOYPORT_LOCKOUT_CYCLES = 50000;

  GamePortDevice device = GamePortDevice::Paddles;
  bool buttons[3] = {false, false, false};
  Joyport joyport;
  uint64_t joyportButtonLockoutCycle = 0;

  // Changing the device releases every button and centres both sticks.
  void setDevice(GamePortDevice newDevice);
  void setButton(int index, bool pressed);
  // Stick 0 or 1 takes the low five bits; other sticks are ignored.
  void setJoyportStick(int stick, uint8_t bits);
  // Reset and Ctrl-Reset: buttons 0 and 1 released, sticks centred, and the
  // joyport's buttons 0 and 1 held off for a while from `cycle`.
  void resetInputs(uint64_t cycle);
  // Bit 7 is the button as the guest reads it at $C061-$C063.
  uint8_t readButton(int index, bool an0, bool an1, uint64_t cycle) const;
};

// The IIc's built-in mouse interface, laid over the I/O page by the memory
// manager: movement and vertical-blank interrupts, direction bits and the
// mouse button.
class MouseIOU {
 public:
  static constexpr int32_t MAX_ACCUMULATED = 1024;
  static constexpr uint64_t EVENT_SPACING_CYCLES = 256;
  static constexpr size_t STATE_SIZE = 27;

  bool movementIrqEnabled = false;
  bool vblIrqEnabled = false;
  bool x0Edge = false;
  bool y0Edge = false;
  bool xIrqFlag = false;
  bool yIrqFlag = false;
  bool vblIrqFlag = false;
  bool xDirection = false;
  bool yDirection = false;
  bool button = false;
  bool shift = false;
  int32_t accumulatedX = 0;
  int32_t accumulatedY = 0;
  uint64_t nextEventCycle = 0;
  bool wasInVerticalBlank = false;
  std::function<void()> onInterrupt;
  // A write from the processor, which may bring a movement interrupt due.
  std::function<void()> onTouched;

  void reset();
  void addDelta(int dx, int dy);

  static bool handles(uint8_t low, bool ioudis);
  uint8_t read(uint8_t low);
  void write(uint8_t low);
  uint8_t peek(uint8_t low) const;
  void clearVerticalBlankFlag() { vblIrqFlag = false; }

  void update(uint64_t cycle, bool inVerticalBlank);
  // The cycle from which update() can raise a movement interrupt, as things
  // stand; UINT64_MAX while it cannot.
  uint64_t movementDue() const;
  bool isIRQActive() const;

  void serialize(StateWriter& out) const;
  // Reads the whole block before changing anything: a short block leaves
  // the registers as they were and returns false.
  bool deserialize(StateReader& in);

 private:
  void raiseInterrupt();
};

}  // namespace k7m
