#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <span>

#include "core/expansion_card.h"

namespace k7m {

class StateReader;
class StateWriter;

// Real-time clock card: the firmware strobes a command into a serial clock
// chip through the I/O register and clocks the 40 bits of the time out on
// bit 7. The time comes from the host's local time when the read-time command
// is strobed in.
class ThunderclockCard : public ExpansionCard {
 public:
  // Fills the calendar fields (tm_sec, tm_min, tm_hour, tm_mday, tm_wday,
  // tm_mon) with the local time; false when the host cannot tell it.
  using TimeSource = std::function<bool(std::tm&)>;

  static constexpr size_t STATE_SIZE = 72;
  static constexpr int TIME_BITS = 40;
  static constexpr size_t ROM_SIZE = 2048;

  ThunderclockCard();
  // A card over another firmware image and clock (the image must outlive
  // the card); an empty source uses the host's local time.
  ThunderclockCard(std::span<const uint8_t> rom, TimeSource source);

  // Replaces the clock the card reads; an empty source restores the host's.
  void setTimeSource(TimeSource source);
  static bool hostLocalTime(std::tm& out);

  void updateLatches();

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

  size_t getStateSize() const override { return STATE_SIZE; }
  size_t serialize(uint8_t* out, size_t size) const override;
  size_t deserialize(const uint8_t* in, size_t size) override;
  void serialize(StateWriter& out) const;
  bool deserialize(StateReader& in);

  const char* getName() const override { return "Thunderclock"; }
  int getPreferredSlot() const override { return 5; }

  uint8_t command() const { return command_; }
  int bitCount() const { return bitCount_; }
  int bitPos() const { return bitPos_; }

 private:
  static constexpr int BIT_SLOTS = 64;

  uint8_t currentBit() const;

  std::span<const uint8_t> rom_;
  bool prevStrobe_ = false;
  bool prevClock_ = false;
  uint8_t command_ = 0;
  uint8_t dataOut_ = 0;
  uint8_t timeBits_[BIT_SLOTS] = {};
  int bitCount_ = 0;
  int bitPos_ = 0;
  TimeSource timeSource_;
};

}  // namespace k7m
