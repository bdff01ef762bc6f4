#include "core/cards/softcard_z80.h"

#include "core/state_stream.h"

namespace k7m {

namespace {

// The register pairs in the order of the state block.
constexpr Z80::WordReg STATE_PAIRS[12] = {
    Z80::WordReg::AF,  Z80::WordReg::BC,  Z80::WordReg::DE,  Z80::WordReg::HL,
    Z80::WordReg::IX,  Z80::WordReg::IY,  Z80::WordReg::SP,  Z80::WordReg::PC,
    Z80::WordReg::AF_, Z80::WordReg::BC_, Z80::WordReg::DE_, Z80::WordReg::HL_,
};

}  // namespace

SoftCardZ80::SoftCardZ80() {
    z80.initialise(&SoftCardZ80::z80MemRead, &SoftCardZ80::z80MemWrite, &SoftCardZ80::z80IoRead,
                   &SoftCardZ80::z80IoWrite, &SoftCardZ80::z80Contention, this);
}

void SoftCardZ80::writeROM(uint8_t offset, uint8_t) {
    if (offset != 0) return;
    if (z80Active) {
        z80Active = false;
        return;
    }
    activateZ80();
}

void SoftCardZ80::activateZ80() {
    z80Active = true;
    spare = 0;
    tStateBalance_ = 0;
    if (!z80Started) {
        z80.reset(true);
        z80Started = true;
    }
}

void SoftCardZ80::reset() {
    z80.reset(true);
    z80Active = false;
    z80Started = false;
    spare = 0;
    tStateBalance_ = 0;
}

void SoftCardZ80::update(int cycles) {
    if (cycles < 1 || !z80Active) return;
    tStateBalance_ += static_cast<int64_t>(cycles) * TSTATES_PER_CYCLE;
    // One step at a time, so a hand-back through $En00 stops the Z80 at once
    // instead of at the end of the budget.
    while (z80Active && tStateBalance_ > 0) {
        tStateBalance_ -= z80.execute(1, INTERRUPT_WINDOW);
    }
}

uint8_t SoftCardZ80::z80MemRead(uint16_t address, void* card) {
    auto* self = static_cast<SoftCardZ80*>(card);
    if (!self->memRead_) return 0xFF;
    return self->memRead_(self->translateAddress(address));
}

void SoftCardZ80::z80MemWrite(uint16_t address, uint8_t value, void* card) {
    auto* self = static_cast<SoftCardZ80*>(card);
    const uint16_t apple = self->translateAddress(address);
    if (apple == (0xC000 | (self->slotNumber << 8))) {
        self->z80Active = false;
        return;
    }
    if (self->memWrite_) self->memWrite_(apple, value);
}

uint8_t SoftCardZ80::z80IoRead(uint16_t, void*) { return 0xFF; }

void SoftCardZ80::z80IoWrite(uint16_t, uint8_t, void*) {}

void SoftCardZ80::z80Contention(uint16_t, uint32_t, void*) {}

size_t SoftCardZ80::serialize(uint8_t* out, size_t capacity) const {
    if (!out || capacity < STATE_SIZE) return 0;
    for (size_t i = 0; i < STATE_SIZE; ++i) out[i] = 0;
    for (size_t i = 0; i < 12; ++i) storeLE16(out + i * 2, z80.getRegister(STATE_PAIRS[i]));
    out[24] = z80.getRegister(Z80::ByteReg::I);
    out[25] = z80.getRegister(Z80::ByteReg::R);
    out[26] = z80.iff1;
    out[27] = z80.iff2;
    out[28] = z80.interruptMode;
    out[29] = z80.halted ? 1 : 0;
    out[30] = z80Active ? 1 : 0;
    out[31] = z80Started ? 1 : 0;
    out[32] = slotNumber;
    storeLE32(out + 33, spare);
    return STATE_SIZE;
}

size_t SoftCardZ80::deserialize(const uint8_t* data, size_t length) {
    if (!data || length < STATE_SIZE) return 0;
    for (size_t i = 0; i < 12; ++i) z80.setRegister(STATE_PAIRS[i], loadLE16(data + i * 2));
    z80.setRegister(Z80::ByteReg::I, data[24]);
    z80.setRegister(Z80::ByteReg::R, data[25]);
    z80.iff1 = data[26];
    z80.iff2 = data[27];
    z80.interruptMode = data[28];
    z80.halted = data[29] != 0;
    z80Active = data[30] != 0;
    z80Started = data[31] != 0;
    z80.intRequest = false;
    slotNumber = data[32];
    spare = loadLE32(data + 33);
    tStateBalance_ = 0;
    return STATE_SIZE;
}

}  // namespace k7m
