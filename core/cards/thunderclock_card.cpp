/*
 * Emulates a clock card that hands the time to the processor one bit at a time, in bit 7 of its
 * data register. A strobe edge in writeIO latches a command, and the read-time command copies the
 * time source into a table of bits. Clock edges then step through that table, and readIO returns
 * the current bit without moving on. Control writes therefore drive the whole transfer, and their
 * order matters.
 */
#include "core/cards/thunderclock_card.h"

#include <cstring>

#include "core/roms/roms.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

constexpr uint8_t COMMAND_SHIFT = 1;
constexpr uint8_t COMMAND_READ_TIME = 3;

}  // namespace

ThunderclockCard::ThunderclockCard() : ThunderclockCard(roms::ROM_THUNDERCLOCK, nullptr) {}

ThunderclockCard::ThunderclockCard(std::span<const uint8_t> rom, TimeSource source) : rom_(rom) {
  setTimeSource(std::move(source));
  updateLatches();
}

// An empty source selects the host's local time, which is how the default constructor gets its
// clock.
void ThunderclockCard::setTimeSource(TimeSource source) {
  timeSource_ = source ? std::move(source) : TimeSource(&ThunderclockCard::hostLocalTime);
}

bool ThunderclockCard::hostLocalTime(std::tm& out) {
  std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return false;
  return localtime_r(&now, &out) != nullptr;
}

// Spreads the time over ten groups of four bits, lowest bit first, starting with the seconds. At
// 47 seconds the table begins 1,1,1,0 (7), then 0,0,1,0 (4). The month is one binary group, so
// December is 12, not two digits. If the source fails, the old bits and position stay.
void ThunderclockCard::updateLatches() {
  std::tm t{};
  if (!timeSource_ || !timeSource_(t)) return;
  const int groups[10] = {
      t.tm_sec % 10,  t.tm_sec / 10,  t.tm_min % 10,  t.tm_min / 10, t.tm_hour % 10,
      t.tm_hour / 10, t.tm_mday % 10, t.tm_mday / 10, t.tm_wday,     t.tm_mon + 1,
  };
  for (int g = 0; g < 10; ++g) {
    for (int b = 0; b < 4; ++b) {
      timeBits_[g * 4 + b] = static_cast<uint8_t>((groups[g] >> b) & 1);
    }
  }
  bitCount_ = TIME_BITS;
  bitPos_ = 0;
}

uint8_t ThunderclockCard::currentBit() const {
  // A position restored from a state may lie anywhere; only the latched
  // bits inside the table are ever presented.
  if (bitPos_ < 0 || bitPos_ >= bitCount_ || bitPos_ >= BIT_SLOTS) return 0;
  return timeBits_[bitPos_] ? 0x80 : 0x00;
}

uint8_t ThunderclockCard::readIO(uint8_t) { return dataOut_; }

uint8_t ThunderclockCard::peekIO(uint8_t) const { return dataOut_; }

void ThunderclockCard::writeIO(uint8_t, uint8_t value) {
  bool strobe = (value & 0x04) != 0;
  bool clock = (value & 0x02) != 0;
  // Both lines act on their rise only, so holding one high over several writes does nothing more.
  // The strobe is handled first: a write raising both lines shifts under the new command.
  if (strobe && !prevStrobe_) {
    command_ = (value >> 3) & 7;
    if (command_ == COMMAND_READ_TIME) {
      updateLatches();
      // The first bit is out before any clock edge, so the first edge brings up bit 1.
      if (bitCount_ >= 1) dataOut_ = timeBits_[0] ? 0x80 : 0x00;
    }
  }
  if (clock && !prevClock_ && (command_ == COMMAND_SHIFT || command_ == COMMAND_READ_TIME)) {
    // Past the end the position stops growing: the bit reads 0 either way.
    if (bitPos_ < BIT_SLOTS) bitPos_ += 1;
    dataOut_ = static_cast<uint8_t>((dataOut_ & 0x7F) | currentBit());
  }
  prevStrobe_ = strobe;
  prevClock_ = clock;
}

uint8_t ThunderclockCard::readROM(uint8_t offset) {
  if (rom_.size() < 256) return 0xFF;
  return rom_[offset];
}

uint8_t ThunderclockCard::readExpansionROM(uint16_t offset) {
  if (offset >= rom_.size()) return 0xFF;
  return rom_[offset];
}

void ThunderclockCard::reset() {
  // Cleared before the latch, so that if the time source fails no old bits remain valid. Command 0
  // ignores clock edges until a strobe sets another.
  bitCount_ = 0;
  bitPos_ = 0;
  prevStrobe_ = prevClock_ = false;
  command_ = 0;
  dataOut_ = 0;
  updateLatches();
}

size_t ThunderclockCard::serialize(uint8_t* out, size_t size) const {
  return writeStateBlock(out, size, [this](StateWriter& w) { serialize(w); });
}

size_t ThunderclockCard::deserialize(const uint8_t* in, size_t size) {
  return readStateBlock(in, size, [this](StateReader& r) { return deserialize(r); });
}

void ThunderclockCard::serialize(StateWriter& out) const {
  out.u8(prevStrobe_ ? 1 : 0);
  out.u8(prevClock_ ? 1 : 0);
  out.u8(command_);
  out.u8(dataOut_);
  out.u8(static_cast<uint8_t>(bitCount_ & 0xFF));
  out.u8(static_cast<uint8_t>(bitPos_ & 0xFF));
  out.bytes(timeBits_, BIT_SLOTS);
  for (size_t i = 6 + BIT_SLOTS; i < STATE_SIZE; ++i) out.u8(0);
}

bool ThunderclockCard::deserialize(StateReader& in) {
  uint8_t b[STATE_SIZE];
  if (!in.bytesInto(b, sizeof b)) return false;
  // More valid bits than the table holds cannot come from a real card.
  if (b[4] > BIT_SLOTS) return false;
  // Both refusals come before this point, so a rejected block changes nothing.
  prevStrobe_ = b[0] != 0;
  prevClock_ = b[1] != 0;
  command_ = b[2] & 7;
  dataOut_ = b[3];
  bitCount_ = b[4];
  // A position at the table's end reads as 0, so clamping there keeps the meaning of a larger one.
  bitPos_ = b[5] > BIT_SLOTS ? BIT_SLOTS : b[5];
  for (int i = 0; i < BIT_SLOTS; ++i) timeBits_[i] = b[6 + i] ? 1 : 0;
  return true;
}

}  // namespace k7m
