/*
 * Hides a clock behind ROM reads by following address bit 0 through a three-state machine. While
 * enabled, interceptRead() compares successive reads with the recognition sequence, lowest bit
 * first, and returns the ROM byte unchanged. The 64th match latches the encoded time, and the next
 * 64 reads replace bit 0 with it before the machine goes idle. Matching and delivery share
 * bitIndex_, so every change of state between them sets it anew.
 */
#include "core/no_slot_clock.h"

#include <algorithm>
#include <utility>

#include "core/state_stream.h"

namespace k7m {

namespace {

// Clamping keeps both digits within one byte: 59 gives 0x59, and a leap second of 60 is also
// stored as 0x59.
uint64_t bcd(int value, int low, int high) {
  value = std::clamp(value, low, high);
  return static_cast<uint64_t>(((value / 10) << 4) | (value % 10));
}

}  // namespace

NoSlotClock::NoSlotClock() : timeSource_(hostLocalTime) {}

void NoSlotClock::setTimeSource(TimeSource source) {
  // Calling an empty std::function throws, so an empty source falls back to the host's time.
  timeSource_ = source ? std::move(source) : TimeSource(hostLocalTime);
}

std::tm NoSlotClock::hostLocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

void NoSlotClock::setEnabled(bool enabled) {
  if (!enabled) reset();
  enabled_ = enabled;
}

uint8_t NoSlotClock::interceptRead(uint16_t address, uint8_t romByte) {
  if (!enabled_) return romByte;
  const unsigned bit = address & 1u;
  switch (state_) {
    case Idle:
      if (bit == (RECOGNITION_SEQUENCE & 1u)) {
        state_ = Matching;
        bitIndex_ = 1;
      }
      return romByte;
    case Matching:
      // A mismatch drops all progress, and the read that failed is not tried as a new first bit.
      if (bit != ((RECOGNITION_SEQUENCE >> bitIndex_) & 1u)) {
        state_ = Idle;
        bitIndex_ = 0;
      } else if (++bitIndex_ == 64) {
        state_ = Delivering;
        bitIndex_ = 0;
        // Latched once, so all 64 bits describe the same moment even if time passes between reads.
        loadCurrentTime();
      }
      return romByte;
    case Delivering: {
      auto result = static_cast<uint8_t>((romByte & 0xFE) | ((timeBits_ >> bitIndex_) & 1u));
      if (++bitIndex_ == 64) {
        state_ = Idle;
        bitIndex_ = 0;
      }
      return result;
    }
  }
  return romByte;
}

void NoSlotClock::interceptWrite(uint16_t address) {
  (void)address;
  if (!enabled_) return;
  // A write abandons a partial match or an unfinished delivery alike.
  state_ = Idle;
  bitIndex_ = 0;
}

void NoSlotClock::loadCurrentTime() { timeBits_ = encodeTime(timeSource_()); }

void NoSlotClock::reset() {
  state_ = Idle;
  bitIndex_ = 0;
  timeBits_ = 0;
}

uint64_t NoSlotClock::encodeTime(const std::tm& time) {
  // The second remainder keeps years before 1900 non-negative: tm_year 126 gives 26, -1901 gives
  // 99.
  const uint64_t bytes[8] = {
      0,
      bcd(time.tm_sec, 0, 59),
      bcd(time.tm_min, 0, 59),
      bcd(time.tm_hour, 0, 23),
      bcd(time.tm_wday + 1, 1, 7),
      bcd(time.tm_mday, 1, 31),
      bcd(time.tm_mon + 1, 1, 12),
      bcd(((time.tm_year + 1900) % 100 + 100) % 100, 0, 99),
  };
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= bytes[i] << (8 * i);
  return bits;
}

void NoSlotClock::serialize(std::vector<uint8_t>& out) const {
  StateWriter writer(out);
  serialize(writer);
}

bool NoSlotClock::deserialize(const uint8_t* data, size_t size, size_t& offset) {
  if (!data || offset > size) return false;
  StateReader reader(data + offset, size - offset);
  if (!deserialize(reader)) return false;
  offset += reader.position();
  return true;
}

void NoSlotClock::serialize(StateWriter& out) const {
  out.u8(enabled_ ? 1 : 0);
  out.u8(static_cast<uint8_t>(state_));
  out.u8(static_cast<uint8_t>(bitIndex_));
}

bool NoSlotClock::deserialize(StateReader& in) {
  const uint8_t enabled = in.u8();
  const uint8_t state = in.u8();
  const uint8_t index = in.u8();
  // Checked before any member is assigned; 63 is the highest index because reaching 64 wraps to 0.
  if (in.failed() || state > Delivering || index > 63) return false;
  enabled_ = enabled != 0;
  state_ = static_cast<State>(state);
  bitIndex_ = index;
  // The time bits are not part of the three bytes: a clock restored in the
  // middle of delivering goes on with the time as it is now.
  if (state_ == Delivering) loadCurrentTime();
  return true;
}

}  // namespace k7m
