/*
 * Answers the guest's reads of push buttons, Joyport sticks and the built-in mouse, and raises the
 * mouse's interrupts. Host input lands in the button, stick and movement fields; guest reads turn
 * them into a value in bit 7. Mouse movement is saved up by addDelta and paid out by update one
 * count per axis at a time, each axis waiting until the guest has cleared its flag.
 */
#include "core/game_port.h"

#include <algorithm>

#include "core/state_stream.h"

namespace k7m {

// With an0 and an1 both set, button 1 tests UP on stick 1; with an1 clear it tests LEFT. An
// unknown button reads as an open switch.
uint8_t Joyport::readPushButton(int button, bool an0, bool an1) const {
  const uint8_t stick = sticks[an0 ? 1 : 0];
  uint8_t bit;
  switch (button) {
    case 0:
      bit = FIRE;
      break;
    case 1:
      bit = an1 ? UP : LEFT;
      break;
    case 2:
      bit = an1 ? DOWN : RIGHT;
      break;
    default:
      return 0x80;
  }
  return (stick & bit) ? 0x00 : 0x80;
}

void GamePort::setDevice(GamePortDevice newDevice) {
  // Setting the same device again must not drop buttons that are being held.
  if (newDevice == device) return;
  device = newDevice;
  buttons[0] = buttons[1] = buttons[2] = false;
  joyport.sticks[0] = joyport.sticks[1] = 0;
}

void GamePort::setButton(int index, bool pressed) {
  if (index >= 0 && index < 3) buttons[index] = pressed;
}

void GamePort::setJoyportStick(int stick, uint8_t bits) {
  if (stick == 0 || stick == 1) joyport.sticks[stick] = bits & 0x1F;
}

void GamePort::resetInputs(uint64_t cycle) {
  // Button 2 keeps its state through a reset.
  buttons[0] = buttons[1] = false;
  joyport.sticks[0] = joyport.sticks[1] = 0;
  joyportButtonLockoutCycle = cycle + JOYPORT_LOCKOUT_CYCLES;
}

uint8_t GamePort::readButton(int index, bool an0, bool an1, uint64_t cycle) const {
  if (device == GamePortDevice::Joyport) {
    // An open Joyport switch reads $80, just like a pressed Apple key, so during the lockout both
    // buttons answer 0 whatever the sticks say.
    if ((index == 0 || index == 1) && cycle < joyportButtonLockoutCycle) return 0;
    return joyport.readPushButton(index, an0, an1);
  }
  if (index < 0 || index > 2) return 0;
  return buttons[index] ? 0x80 : 0x00;
}

// Leaves shift and the two callbacks alone.
void MouseIOU::reset() {
  movementIrqEnabled = false;
  vblIrqEnabled = false;
  x0Edge = y0Edge = false;
  xIrqFlag = yIrqFlag = vblIrqFlag = false;
  xDirection = yDirection = false;
  button = false;
  accumulatedX = accumulatedY = 0;
  nextEventCycle = 0;
  wasInVerticalBlank = false;
}

void MouseIOU::addDelta(int dx, int dy) {
  auto clampAdd = [](int32_t acc, int d) {
    // Summed in 64 bits so that a huge delta is clamped rather than overflowing.
    const int64_t sum = static_cast<int64_t>(acc) + d;
    return static_cast<int32_t>(std::clamp<int64_t>(sum, -MAX_ACCUMULATED, MAX_ACCUMULATED));
  };
  accumulatedX = clampAdd(accumulatedX, dx);
  accumulatedY = clampAdd(accumulatedY, dy);
}

bool MouseIOU::handles(uint8_t low, bool ioudis) {
  switch (low) {
    case 0x15:
    case 0x17:
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x63:
    case 0x66:
    case 0x67:
      return true;
    default:
      break;
  }
  if (low >= 0x48 && low <= 0x4F) return true;
  // These switches belong to the mouse only while ioudis is false.
  if (low >= 0x58 && low <= 0x5F) return !ioudis;
  return false;
}

uint8_t MouseIOU::peek(uint8_t low) const {
  auto bit = [](bool on) -> uint8_t { return on ? 0x80 : 0x00; };
  switch (low) {
    case 0x15:
      return bit(xIrqFlag);
    case 0x17:
      return bit(yIrqFlag);
    case 0x40:
      // The two enable bits and the button read inverted: $80 means interrupt disabled or button
      // up.
      return bit(!movementIrqEnabled);
    case 0x41:
      return bit(!vblIrqEnabled);
    case 0x42:
      return bit(x0Edge);
    case 0x43:
      return bit(y0Edge);
    case 0x63:
      return bit(!(button || shift));
    case 0x66:
      return bit(xDirection);
    case 0x67:
      return bit(yDirection);
    default:
      return 0;
  }
}

void MouseIOU::write(uint8_t low) {
  // Called before the switch takes effect, so the listener still sees the old registers.
  if (onTouched) onTouched();
  if (low >= 0x48 && low <= 0x4F) {
    // Clearing both flags lets update() deliver the next count on each axis.
    xIrqFlag = yIrqFlag = false;
    return;
  }
  switch (low) {
    case 0x58:
      movementIrqEnabled = false;
      break;
    case 0x59:
      movementIrqEnabled = true;
      break;
    case 0x5A:
      vblIrqEnabled = false;
      // Disabling also drops a pending blank interrupt, whereas $58 leaves the movement flags set.
      vblIrqFlag = false;
      break;
    case 0x5B:
      vblIrqEnabled = true;
      break;
    case 0x5C:
      x0Edge = false;
      break;
    case 0x5D:
      x0Edge = true;
      break;
    case 0x5E:
      y0Edge = false;
      break;
    case 0x5F:
      y0Edge = true;
      break;
    default:
      break;
  }
}

uint8_t MouseIOU::read(uint8_t low) {
  // A read of these addresses acts as a write, because the access itself throws the switch. Use
  // peek() to look without that effect.
  if ((low >= 0x48 && low <= 0x4F) || (low >= 0x58 && low <= 0x5F)) {
    write(low);
    return 0;
  }
  return peek(low);
}

void MouseIOU::raiseInterrupt() {
  if (onInterrupt) onInterrupt();
}

void MouseIOU::update(uint64_t cycle, bool inVerticalBlank) {
  if (inVerticalBlank && !wasInVerticalBlank && vblIrqEnabled && !vblIrqFlag) {
    vblIrqFlag = true;
    raiseInterrupt();
  }
  // Recorded even while the interrupt is disabled, so enabling it in mid-blank raises nothing
  // until the next blank begins.
  wasInVerticalBlank = inVerticalBlank;
  if (!movementIrqEnabled || cycle < nextEventCycle) return;

  bool raised = false;
  if (!xIrqFlag && accumulatedX != 0) {
    xDirection = accumulatedX > 0;
    // One count is used up per event: from 3 the total drops to 2, and the next step waits for the
    // flag to be cleared and the spacing to pass.
    accumulatedX += accumulatedX > 0 ? -1 : 1;
    xIrqFlag = true;
    raised = true;
  }
  if (!yIrqFlag && accumulatedY != 0) {
    // The sign test is the reverse of X: yDirection is set for negative movement.
    yDirection = accumulatedY < 0;
    accumulatedY += accumulatedY > 0 ? -1 : 1;
    yIrqFlag = true;
    raised = true;
  }
  // Both axes may step in the same event and then share a single interrupt call.
  if (raised) {
    nextEventCycle = cycle + EVENT_SPACING_CYCLES;
    raiseInterrupt();
  }
}

uint64_t MouseIOU::movementDue() const {
  if (!movementIrqEnabled) return UINT64_MAX;
  // Must match the conditions in update(). The cycle returned may already lie in the past, which
  // means due at once.
  if ((!xIrqFlag && accumulatedX != 0) || (!yIrqFlag && accumulatedY != 0)) return nextEventCycle;
  return UINT64_MAX;
}

bool MouseIOU::isIRQActive() const {
  return (movementIrqEnabled && (xIrqFlag || yIrqFlag)) || (vblIrqEnabled && vblIrqFlag);
}

void MouseIOU::serialize(StateWriter& out) const {
  // The order is the block's layout and must match deserialize: 10 flags, two 4-byte totals, 8
  // bytes and 1 byte make the 27 of STATE_SIZE. shift is not saved.
  const bool flags[10] = {movementIrqEnabled, vblIrqEnabled, x0Edge,     y0Edge,     xIrqFlag,
                          yIrqFlag,           vblIrqFlag,    xDirection, yDirection, button};
  for (bool f : flags) out.u8(f ? 1 : 0);
  out.u32(static_cast<uint32_t>(accumulatedX));
  out.u32(static_cast<uint32_t>(accumulatedY));
  out.u64(nextEventCycle);
  out.u8(wasInVerticalBlank ? 1 : 0);
}

bool MouseIOU::deserialize(StateReader& in) {
  bool flags[10];
  for (bool& f : flags) f = in.u8() != 0;
  const int32_t x = static_cast<int32_t>(in.u32());
  const int32_t y = static_cast<int32_t>(in.u32());
  const uint64_t next = in.u64();
  const bool inVbl = in.u8() != 0;
  if (in.failed()) return false;

  movementIrqEnabled = flags[0];
  vblIrqEnabled = flags[1];
  x0Edge = flags[2];
  y0Edge = flags[3];
  xIrqFlag = flags[4];
  yIrqFlag = flags[5];
  vblIrqFlag = flags[6];
  xDirection = flags[7];
  yDirection = flags[8];
  button = flags[9];
  // A foreign block may hold any count; keep the accumulators in the range
  // addDelta maintains.
  accumulatedX = std::clamp(x, -MAX_ACCUMULATED, MAX_ACCUMULATED);
  accumulatedY = std::clamp(y, -MAX_ACCUMULATED, MAX_ACCUMULATED);
  nextEventCycle = next;
  wasInVerticalBlank = inVbl;
  return true;
}

}  // namespace k7m
