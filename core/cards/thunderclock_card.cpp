#include "core/cards/thunderclock_card.h"

#include <cstring>

#include "core/roms/roms.h"

namespace k7m {

namespace {

constexpr uint8_t COMMAND_SHIFT = 1;
constexpr uint8_t COMMAND_READ_TIME = 3;

}  // namespace

ThunderclockCard::ThunderclockCard()
    : ThunderclockCard(roms::ROM_THUNDERCLOCK, nullptr) {}

ThunderclockCard::ThunderclockCard(std::span<const uint8_t> rom, TimeSource source) : rom_(rom) {
    setTimeSource(std::move(source));
    updateLatches();
}

void ThunderclockCard::setTimeSource(TimeSource source) {
    timeSource_ = source ? std::move(source) : TimeSource(&ThunderclockCard::hostLocalTime);
}

bool ThunderclockCard::hostLocalTime(std::tm& out) {
    std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) return false;
    return localtime_r(&now, &out) != nullptr;
}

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
    if (strobe && !prevStrobe_) {
        command_ = (value >> 3) & 7;
        if (command_ == COMMAND_READ_TIME) {
            updateLatches();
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
    bitCount_ = 0;
    bitPos_ = 0;
    prevStrobe_ = prevClock_ = false;
    command_ = 0;
    dataOut_ = 0;
    updateLatches();
}

size_t ThunderclockCard::serialize(uint8_t* out, size_t size) const {
    if (out == nullptr || size < STATE_SIZE) return 0;
    std::memset(out, 0, STATE_SIZE);
    out[0] = prevStrobe_ ? 1 : 0;
    out[1] = prevClock_ ? 1 : 0;
    out[2] = command_;
    out[3] = dataOut_;
    out[4] = static_cast<uint8_t>(bitCount_ & 0xFF);
    out[5] = static_cast<uint8_t>(bitPos_ & 0xFF);
    std::memcpy(out + 6, timeBits_, BIT_SLOTS);
    return STATE_SIZE;
}

size_t ThunderclockCard::deserialize(const uint8_t* in, size_t size) {
    if (in == nullptr || size < STATE_SIZE) return 0;
    // More valid bits than the table holds cannot come from a real card.
    if (in[4] > BIT_SLOTS) return 0;
    prevStrobe_ = in[0] != 0;
    prevClock_ = in[1] != 0;
    command_ = in[2] & 7;
    dataOut_ = in[3];
    bitCount_ = in[4];
    bitPos_ = in[5] > BIT_SLOTS ? BIT_SLOTS : in[5];
    for (int i = 0; i < BIT_SLOTS; ++i) timeBits_[i] = in[6 + i] ? 1 : 0;
    return STATE_SIZE;
}

}  // namespace k7m
