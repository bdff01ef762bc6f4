#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "core/expansion_card.h"
#include "core/machine_profile.h"

namespace k7m {

class StateReader;
class StateWriter;

// Mouse interface card: a 6821 PIA through which the firmware talks to the
// card's microcontroller, which keeps position, button, clamping window and
// interrupt mode. The microcontroller's side of the handshake is modelled
// directly; interrupts are raised at the start of vertical blanking.
class MouseCard : public ExpansionCard {
 public:
  static constexpr size_t STATE_SIZE = 36;
  static constexpr size_t ROM_SIZE = 2048;

  // Mode bits of the set-mode command.
  static constexpr uint8_t MODE_ON = 0x01;
  static constexpr uint8_t MODE_IRQ_MOVE = 0x02;
  static constexpr uint8_t MODE_IRQ_BUTTON = 0x04;
  static constexpr uint8_t MODE_IRQ_VBL = 0x08;

  MouseCard();
  // A card over another firmware image (which must outlive the card).
  explicit MouseCard(std::span<const uint8_t> rom);

  uint8_t readIO(uint8_t reg) override;
  void writeIO(uint8_t reg, uint8_t value) override;
  uint8_t peekIO(uint8_t reg) const override;
  uint8_t readROM(uint8_t offset) override;
  // Reading the page has no side effects.
  uint8_t peekROM(uint8_t offset) override { return readROM(offset); }
  bool hasROM() const override { return true; }
  void reset() override;
  void setMachine(const MachineProfile& profile) override;
  void update(int cycles) override;
  // The interrupts come at the start of vertical blanking: the card is
  // brought up to `now` and asks to be served again at the next edge of the
  // blanking interval.
  uint64_t catchUp(uint64_t now) override;
  void setIRQCallback(std::function<void()> fn) override { irqCallback_ = std::move(fn); }
  void setCycleCallback(std::function<uint64_t()> fn) override { cycleCallback_ = std::move(fn); }
  bool isIRQActive() const override { return irqActive_; }

  // Host mouse input.
  void addDelta(int dx, int dy);
  void setMouseButton(bool down);

  void setSlotNumber(uint8_t slot) { slotNumber_ = slot; }

  size_t getStateSize() const override { return STATE_SIZE; }
  size_t serialize(uint8_t* out, size_t size) const override;
  size_t deserialize(const uint8_t* in, size_t size) override;
  void serialize(StateWriter& out) const;
  bool deserialize(StateReader& in);

  const char* getName() const override { return "Mouse"; }
  int getPreferredSlot() const override { return 4; }

  // What the mouse inspector shows.
  uint8_t ddra() const { return ddra_; }
  uint8_t ddrb() const { return ddrb_; }
  uint8_t ora() const { return ora_; }
  uint8_t orb() const { return orb_; }
  uint8_t ira() const { return ira_; }
  uint8_t irb() const { return irb_; }
  uint8_t cra() const { return cra_; }
  uint8_t crb() const { return crb_; }
  int16_t x() const { return x_; }
  int16_t y() const { return y_; }
  int16_t minX() const { return minX_; }
  int16_t maxX() const { return maxX_; }
  int16_t minY() const { return minY_; }
  int16_t maxY() const { return maxY_; }
  bool button() const { return button_; }
  bool prevButton() const { return prevButton_; }
  bool moved() const { return moved_; }
  bool buttonChanged() const { return buttonChanged_; }
  uint8_t mode() const { return mode_; }
  bool vblPending() const { return vblPending_; }
  bool movePending() const { return movePending_; }
  bool buttonPending() const { return buttonPending_; }
  uint8_t lastCommand() const { return lastCommand_; }
  uint8_t slotNumber() const { return slotNumber_; }
  uint8_t portBState() const { return portBState_; }
  uint8_t mcuPos() const { return mcuPos_; }
  uint8_t mcuLength() const { return mcuLength_; }
  int16_t lastX() const { return lastX_; }
  int16_t lastY() const { return lastY_; }
  int romBank() const { return (portBState_ >> 1) & 7; }
  bool inVerticalBlank() const { return wasInVbl_; }
  // The exchange with the microcontroller: 0 idle, 1 the host is writing a
  // command's bytes (POS, CLAMP), 2 it is reading the answer.
  int transferState() const {
    if (mcuPos_ == 0) return 0;
    const int command = lastCommand_ >> 4;
    return command == 0x4 || command == 0x6 ? 1 : 2;
  }

 private:
  static constexpr int MCU_BUFFER = 8;

  // Follows the beam to `now`: the interrupts due at the start of blanking.
  void followBeam(uint64_t now);
  void mcuPortBWrite(uint8_t value);
  void interpretCommand();
  void completeWrite();
  uint8_t portA() const { return static_cast<uint8_t>((ora_ & ddra_) | (ira_ & ~ddra_)); }
  uint8_t portB() const { return static_cast<uint8_t>((orb_ & ddrb_) | (irb_ & ~ddrb_)); }
  static int16_t clampTo(int16_t v, int16_t lo, int16_t hi);

  MachineTiming timing_;
  std::span<const uint8_t> rom_;
  uint8_t slotNumber_ = 4;
  uint8_t ddra_ = 0, ddrb_ = 0, ora_ = 0, orb_ = 0;
  uint8_t ira_ = 0, irb_ = 0x40;
  uint8_t cra_ = 0, crb_ = 0;
  int16_t x_ = 0, y_ = 0;
  bool button_ = false, prevButton_ = false;
  bool moved_ = false;
  bool buttonChanged_ = false;
  uint8_t mode_ = 0;
  int16_t minX_ = 0, maxX_ = 1023, minY_ = 0, maxY_ = 1023;
  bool irqActive_ = false;
  bool vblPending_ = false, movePending_ = false, buttonPending_ = false;
  bool wasInVbl_ = false;
  std::function<void()> irqCallback_;
  std::function<uint64_t()> cycleCallback_;
  uint8_t reservedByte_ = 0;
  uint8_t mcuBuffer_[MCU_BUFFER] = {};
  uint8_t mcuPos_ = 0;
  uint8_t mcuLength_ = 1;
  uint8_t portBState_ = 0x40;
  uint8_t lastCommand_ = 0;
  int16_t lastX_ = 0, lastY_ = 0;
};

}  // namespace k7m
