/*
 * Finds which mouse the running machine has, a card in a slot or the built-in mouse IOU, and
 * copies its state for the mouse window. update settles the kind, and take copies the device's
 * registers and flags along with the screen holes in memory. Each uses its own FrameRead, and the
 * fields of a device that is absent keep their earlier values.
 */
#include "app/hardware/mouse_window.h"

#include <algorithm>

#include "core/cards/mouse_card.h"
#include "core/iigs/iigs_machine.h"
#include "core/iigs/iigs_memory.h"
#include "core/machine/emulator.h"
#include "core/mmu.h"

namespace k7m::native {

namespace {

// The first of slots 1-7 holding a mouse card, on either kind of machine.
// The IIgs's own mouse on the ADB is no card and is not looked for.
MouseCard* slotMouseCard(const host::MachineHost& host, int& slot) {
  for (int s = 1; s <= 7; ++s) {
    ExpansionCard* card = nullptr;
    if (host.iigs) {
      card = host.iigs->memory->cards[static_cast<size_t>(s)].get();
    } else if (host.emulator) {
      card = host.emulator->mmu().getCard(s);
    }
    // The cast gives null for an empty slot as well as for another kind of card. If no slot
    // matches, the caller's slot value is left untouched.
    if (auto* mouse = dynamic_cast<MouseCard*>(card)) {
      slot = s;
      return mouse;
    }
  }
  return nullptr;
}

}  // namespace

const char* mouseCommandName(uint8_t command) {
  static constexpr const char* COMMANDS[] = {"SET", "READ", "SERV", "CLEAR", "POS", "INIT", "CLAMP", "HOME"};
  // The command is in bits 4-6 and the rest is ignored, so $30 and $B7 both give "CLEAR".
  return COMMANDS[(command >> 4) & 7];
}

const char* transferStateName(int state) {
  static constexpr const char* STATES[] = {"IDLE", "WRITING", "READING"};
  return state >= 0 && state <= 2 ? STATES[state] : "";
}

float clampFraction(int32_t value, int32_t low, int32_t high) {
  // The minimum of 1 prevents a division by zero when both limits are equal. A value of 300
  // between 100 and 500 gives 0.5.
  const float range = static_cast<float>(std::max(high - low, 1));
  return std::clamp(static_cast<float>(value - low) / range, 0.0f, 1.0f);
}

uint16_t firstHoleAddress(int kind, int slot) {
  // The built-in mouse uses the address that a card in slot 4 would have, $0478 + 4.
  return static_cast<uint16_t>(kind == MouseWindow::BuiltIn ? 0x047C : 0x0478 + slot);
}

MouseWindow::MouseWindow(Emulation& emulation) : emulation(emulation) {}

void MouseWindow::update() {
  emulation.readEveryFrame(updateRead, [&](host::MachineHost& host) {
    // Starting from None lets a removed mouse disappear; a card takes precedence over the IOU.
    mouseKind = None;
    int cardSlot = 4;
    if (slotMouseCard(host, cardSlot) != nullptr) {
      mouseKind = Card;
    } else if (host.emulator && host.emulator->mouseIOU() != nullptr) {
      mouseKind = BuiltIn;
    }
  });
}

void MouseWindow::take() {
  emulation.readEveryFrame(takeRead, [&](host::MachineHost& host) {
    if (!host.hasMachine()) return;
    // Stays 4 without a card, which matches the built-in mouse's screen holes.
    int cardSlot = 4;
    MouseCard* card = slotMouseCard(host, cardSlot);
    slot = cardSlot;
    onIIgs = host.iigs != nullptr;
    // A IIgs slot set to its built-in device leaves the card in it idle.
    cardActive = !onIIgs || !host.isSlotInternal(slot);
    if (const MouseIOU* iou = host.emulator ? host.emulator->mouseIOU() : nullptr) {
      iouButton = iou->button;
      iouShift = iou->shift;
      iouMoveAllowed = iou->movementIrqEnabled;
      iouVblAllowed = iou->vblIrqEnabled;
      iouX0 = iou->xIrqFlag;
      iouY0 = iou->yIrqFlag;
      iouVbl = iou->vblIrqFlag;
      iouIrq = iou->isIRQActive();
      iouDeltaX = iou->accumulatedX;
      iouDeltaY = iou->accumulatedY;
    }
    if (card != nullptr) {
      x = card->x();
      y = card->y();
      buttonDown = card->button();
      moved = card->moved();
      buttonChanged = card->buttonChanged();
      clampMinX = card->minX();
      clampMaxX = card->maxX();
      clampMinY = card->minY();
      clampMaxY = card->maxY();
      mode = card->mode();
      cardIrq = card->isIRQActive();
      pendingVbl = card->vblPending();
      pendingMove = card->movePending();
      pendingButton = card->buttonPending();
      inVbl = card->inVerticalBlank();
      // Port A's four registers come first, then port B's in the same order.
      const uint8_t registers[8] = {card->ddra(), card->ora(), card->ira(), card->cra(),
                                    card->ddrb(), card->orb(), card->irb(), card->crb()};
      std::copy(std::begin(registers), std::end(registers), pia);
      lastCommand = card->lastCommand();
      exchange = static_cast<uint8_t>(card->transferState());
    }
    host::MemorySpace mainRam;
    mainRam.kind = host::MemorySpace::Kind::MainRam;
    const auto peek = [&](uint32_t address) {
      return onIIgs ? host.peek(address) : host.peekSpace(mainRam, address);
    };
    const uint32_t n = static_cast<uint32_t>(slot);
    // Low and high bytes lie $100 apart, offset by the slot. For slot 4, $01 at $057C and $2C at
    // $047C give 300. The holes are read even when no card was found.
    holeX = peek(0x0578 + n) * 256 + peek(0x0478 + n);
    holeY = peek(0x05F8 + n) * 256 + peek(0x04F8 + n);
    holeStatus = peek(0x0778 + n);
    holeMode = peek(0x07F8 + n);
  });
}

}  // namespace k7m::native
