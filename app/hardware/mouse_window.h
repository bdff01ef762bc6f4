#pragma once

#include <cstdint>

#include "host/emulation.h"

namespace k7m::native {

// The "Mouse" window: the mouse interface card in a slot or the IIc's
// built-in mouse, and the screen holes through which the firmware hands the
// position to programs.
class MouseWindow {
 public:
  enum Kind { None = 0, Card = 1, BuiltIn = 2 };

  explicit MouseWindow(Emulation& emulation);

  void update();
  void take();
  void draw(bool* open);
  void drawCard(float width);
  void drawIou(float width);
  void drawHoles(float width);

  Emulation& emulation;
  Emulation::FrameRead updateRead;
  Emulation::FrameRead takeRead;
  int32_t mouseKind = None;
  int32_t slot = 4;
  bool onIIgs = false;
  bool cardActive = true;
  int32_t x = 0, y = 0;
  bool buttonDown = false;
  bool moved = false;
  bool buttonChanged = false;
  int32_t clampMinX = 0, clampMaxX = 1023, clampMinY = 0, clampMaxY = 1023;
  uint8_t mode = 0;
  bool cardIrq = false;
  bool pendingVbl = false, pendingMove = false, pendingButton = false, inVbl = false;
  uint8_t pia[8] = {};
  uint8_t lastCommand = 0;
  uint8_t exchange = 0;
  bool iouButton = false, iouShift = false;
  bool iouMoveAllowed = false, iouVblAllowed = false;
  bool iouX0 = false, iouY0 = false, iouVbl = false;
  bool iouIrq = false;
  int32_t iouDeltaX = 0, iouDeltaY = 0;
  int32_t holeX = 0, holeY = 0;
  uint8_t holeStatus = 0;
  uint8_t holeMode = 0;
};

// "SET", "READ", ... by bits 4-6 of a command byte.
const char* mouseCommandName(uint8_t command);
// "IDLE", "WRITING", "READING"; "" for anything else.
const char* transferStateName(int state);
// Where the dot sits in the position box, each 0..1.
float clampFraction(int32_t value, int32_t low, int32_t high);
// The first screen-hole address shown: $0478 + slot for a card, $047C for
// the built-in mouse.
uint16_t firstHoleAddress(int kind, int slot);

}  // namespace k7m::native
