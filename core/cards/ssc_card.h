#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "core/cards/acia6551.h"
#include "core/expansion_card.h"

namespace k7m {

class StateReader;
class StateWriter;

// The Super Serial Card: an ACIA, two DIP-switch registers and the card's
// 2 KB firmware, whose last page is the slot ROM.
class SSCCard : public ExpansionCard {
 public:
  using TxCallback = std::function<void(uint8_t)>;
  static constexpr size_t STATE_SIZE = 280;
  static constexpr size_t ROM_SIZE = 2048;
  static constexpr uint8_t DEFAULT_DIP_SWITCH_1 = 0x16;
  static constexpr uint8_t DEFAULT_DIP_SWITCH_2 = 0x00;

  SSCCard();
  // A card over another firmware image (which must outlive the card).
  explicit SSCCard(std::span<const uint8_t> rom);

  // The ACIA calls back into this object: it is neither copied nor moved.
  SSCCard(const SSCCard&) = delete;
  SSCCard& operator=(const SSCCard&) = delete;

  uint8_t readIO(uint8_t reg) override;
  void writeIO(uint8_t reg, uint8_t value) override;
  uint8_t peekIO(uint8_t reg) const override;
  uint8_t readROM(uint8_t offset) override;
  // Reading the page has no side effects.
  uint8_t peekROM(uint8_t offset) override { return readROM(offset); }
  bool hasROM() const override { return true; }
  bool hasExpansionROM() const override { return true; }
  uint8_t readExpansionROM(uint16_t offset) override;
  void reset() override;

  void setIRQCallback(std::function<void()> fn) override { irqCallback_ = std::move(fn); }
  bool isIRQActive() const override { return acia_.irqState(); }

  void setSerialTxCallback(TxCallback fn);
  void serialReceive(uint8_t byte) { acia_.receiveData(byte); }

  void setSlotNumber(uint8_t slot) { slotNumber_ = slot; }
  uint8_t slotNumber() const { return slotNumber_; }
  uint8_t dipSwitch1() const { return dipSwitch1_; }

  size_t getStateSize() const override { return STATE_SIZE; }
  size_t serialize(uint8_t* out, size_t size) const override;
  size_t deserialize(const uint8_t* in, size_t size) override;
  void serialize(StateWriter& out) const;
  bool deserialize(StateReader& in);

  const char* getName() const override { return "Super Serial Card"; }
  int getPreferredSlot() const override { return 2; }

  const ACIA6551& acia() const { return acia_; }

 private:
  uint8_t switchRegister(uint8_t reg) const;

  ACIA6551 acia_;
  std::span<const uint8_t> rom_;
  uint8_t dipSwitch1_ = DEFAULT_DIP_SWITCH_1;
  uint8_t dipSwitch2_ = DEFAULT_DIP_SWITCH_2;
  uint8_t slotNumber_ = 2;
  std::function<void()> irqCallback_;
};

}  // namespace k7m
