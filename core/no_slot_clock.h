#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

namespace k7m {

class StateReader;
class StateWriter;

// The DS1215 phantom clock under the IIe's $C3xx ROM. It stays invisible
// until a 64-bit recognition pattern has been clocked in through address
// bit 0 of successive reads; the next 64 reads then carry the time in bit 0.
class NoSlotClock {
 public:
  enum State : int {
    Idle = 0,
    Matching = 1,
    Delivering = 2,
  };

  static constexpr uint64_t RECOGNITION_SEQUENCE = 0x5CA33AC55CA33AC5ull;

  // Calendar time to report; the default reads the host's local time. Tests
  // and save-state replays give their own.
  using TimeSource = std::function<std::tm()>;

  NoSlotClock();

  void setTimeSource(TimeSource source);
  static std::tm hostLocalTime();

  // Disabling also forgets a half-entered sequence and the time bits.
  void setEnabled(bool enabled);
  bool isEnabled() const { return enabled_; }

  // The byte the processor reads at `address`, given what the ROM holds there.
  uint8_t interceptRead(uint16_t address, uint8_t romByte);
  void interceptWrite(uint16_t address);

  void loadCurrentTime();
  void reset();

  // Three bytes: enabled, state, bit index.
  void serialize(std::vector<uint8_t>& out) const;
  // False, with nothing changed, when fewer than three bytes remain or they
  // hold a state or index the clock cannot be in. A clock restored while
  // delivering takes the time afresh for the bits still to come.
  bool deserialize(const uint8_t* data, size_t size, size_t& offset);
  void serialize(StateWriter& out) const;
  bool deserialize(StateReader& in);

  State state() const { return state_; }
  int bitIndex() const { return bitIndex_; }
  uint64_t timeBits() const { return timeBits_; }

  // The 64 bits the clock delivers for a calendar time, byte 0 first:
  // hundredths, seconds, minutes, hours, weekday (Sunday = 1), day, month,
  // year of the century, all BCD.
  static uint64_t encodeTime(const std::tm& time);

 private:
  bool enabled_ = false;
  State state_ = Idle;
  int bitIndex_ = 0;
  uint64_t timeBits_ = 0;
  TimeSource timeSource_;
};

}  // namespace k7m
