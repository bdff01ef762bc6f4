#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "core/expansion_card.h"

namespace k7m {

class StateReader;
class StateWriter;

// Parallel printer interface: a byte written to the data register goes to the
// host and the card stays busy for a fixed time. The slot page is read through
// an address rearrangement that follows the busy line, as the card's PROM is
// wired.
class ParallelCard : public ExpansionCard {
 public:
  using TxCallback = std::function<void(uint8_t)>;

  static constexpr size_t STATE_SIZE = 9;
  static constexpr size_t ROM_SIZE = 512;
  static constexpr int BUSY_CYCLES = 64;
  // Byte 7 of the state: the busy line was saved, and it was busy.
  static constexpr uint8_t BUSY_STATE_SAVED = 0x80;
  static constexpr uint8_t BUSY_STATE_BUSY = 0x01;
  static constexpr uint8_t STATUS_READY = 0xD0;
  static constexpr uint8_t STATUS_BUSY = 0x10;

  ParallelCard();
  // A card over another PROM image (which must outlive the card).
  explicit ParallelCard(std::span<const uint8_t> rom);

  void buildROM();
  void setParallelTxCallback(TxCallback fn) { txCallback_ = std::move(fn); }
  void setSlotNumber(uint8_t slot) { slotNumber_ = slot; }
  uint8_t slotNumber() const { return slotNumber_; }

  uint8_t statusWithBusy() const {
    follow();
    return ready_ ? STATUS_READY : STATUS_BUSY;
  }

  uint8_t readIO(uint8_t reg) override;
  void writeIO(uint8_t reg, uint8_t value) override;
  uint8_t peekIO(uint8_t reg) const override;
  uint8_t readROM(uint8_t offset) override;
  // Reading the page has no side effects.
  uint8_t peekROM(uint8_t offset) override { return readROM(offset); }
  bool hasROM() const override { return true; }
  bool hasExpansionROM() const override { return expansionRomPresent_; }
  uint8_t readExpansionROM(uint16_t address) override;
  // A card with no clock counts its busy time down here.
  void update(int cycles) override;
  // With a clock (the cycle the running instruction began at, which is the
  // current cycle between instructions) the busy time follows it whenever
  // the card is looked at, and nothing need serve the card between.
  void setCycleCallback(CycleCallback callback) override {
    clock_ = std::move(callback);
    followed_ = false;
    follow();
  }
  void reset() override;

  size_t getStateSize() const override { return STATE_SIZE; }
  size_t serialize(uint8_t* out, size_t size) const override;
  size_t deserialize(const uint8_t* in, size_t size) override;
  void serialize(StateWriter& out) const;
  bool deserialize(StateReader& in);

  const char* getName() const override { return "Parallel Card"; }
  int getPreferredSlot() const override { return 1; }

 private:
  static constexpr size_t EXPANSION_SIZE = 4096;

  std::span<const uint8_t> rom_;
  uint8_t data_ = 0;
  uint8_t spareRegister_ = 0x50;
  uint8_t control_ = 0x0C;
  bool controlBit0_ = true;
  uint8_t slotNumber_ = 1;
  // Brings the busy time up to the clock.
  void follow() const;
  mutable int busyCycles_ = 0;
  mutable bool ready_ = true;
  CycleCallback clock_;
  mutable uint64_t followedTo_ = 0;
  mutable bool followed_ = false;
  uint8_t romPage_[256] = {};
  bool expansionRomPresent_ = false;
  uint16_t expansionBank_ = 0;
  uint8_t expansionArea_[EXPANSION_SIZE];
  TxCallback txCallback_;
};

}  // namespace k7m
