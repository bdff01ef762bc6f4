#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/state_stream.h"

namespace k7m::iigs {

// The IIgs real-time clock with its 256 bytes of battery RAM. Software sends
// a command byte through $C033 and strobes it with $C034 (bit 7 start, bit 6
// read, bit 5 chip enable); every transfer completes at once. The time is a
// 32-bit count of seconds since 1904-01-01 in local time, set when the clock
// is built and advanced by its owner once per emulated second.
class IIgsClock {
 public:
  // Seconds since 1904 in local time; the default reads the host's clock.
  // Tests and replays give their own.
  using TimeSource = std::function<uint32_t()>;

  static constexpr size_t BATTERY_RAM_SIZE = 256;
  static constexpr size_t STATE_SIZE = 267;

  IIgsClock();
  explicit IIgsClock(const TimeSource& source);

  static uint32_t hostSecondsSince1904();

  // Transfer state only; the battery RAM and the time stay.
  void reset();

  // A write of $C034 (the whole byte; the border nibble is the caller's).
  void writeControl(uint8_t value);
  void takeCommand(uint8_t command);
  void takeAddress(uint8_t value);
  void transferData(bool write);

  // Replaces the start of the battery RAM with size bytes (at most 256; the
  // rest keeps its values) and clears `changed`. False, with nothing
  // changed, when there is nothing to copy or more than the RAM holds.
  bool setBatteryRam(const uint8_t* bytes, size_t size);

  void serialize(StateWriter& writer) const;
  // False, with nothing changed, when the section is short or holds a
  // transfer state the chip cannot be in. A successful load sets `changed`.
  bool deserialize(StateReader& reader);

  std::array<uint8_t, BATTERY_RAM_SIZE> batteryRam{};
  // The battery RAM took a new value since the host last cleared this. A
  // host whose save of the RAM failed sets it again, so the next check
  // retries instead of losing the change.
  bool changed = false;
  uint32_t seconds = 0;
  uint8_t data = 0;
  uint8_t control = 0;
  uint8_t state = 0;
  uint8_t target = 0;
  bool readFlag = false;
  uint16_t address = 0;

  enum : uint8_t { WaitingCommand = 0, WaitingAddress = 1, WaitingTransfer = 2 };
  enum : uint8_t { TargetNone = 0, TargetBatteryRam = 1, TargetClock = 2 };
};

}  // namespace k7m::iigs
