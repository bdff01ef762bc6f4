#include "core/cards/softcard_z80.h"

#include "core/state_stream.h"

namespace k7m {

SoftCardZ80::SoftCardZ80() {
  // The card adds no wait states, so the Z80 need not report each bus step.
  z80.initialise(&SoftCardZ80::z80MemRead, &SoftCardZ80::z80MemWrite, &SoftCardZ80::z80IoRead, &SoftCardZ80::z80IoWrite,
                 nullptr, this);
}

void SoftCardZ80::writeROM(uint8_t offset, uint8_t) {
  if (offset != 0) return;
  if (z80Active) {
    deactivateZ80();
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
  if (cpuHalt_) cpuHalt_(true);
}

void SoftCardZ80::deactivateZ80() {
  z80Active = false;
  if (cpuHalt_) cpuHalt_(false);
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
    self->deactivateZ80();
    return;
  }
  if (self->memWrite_) self->memWrite_(apple, value);
}

uint8_t SoftCardZ80::z80IoRead(uint16_t, void*) { return 0xFF; }

void SoftCardZ80::z80IoWrite(uint16_t, uint8_t, void*) {}

size_t SoftCardZ80::serialize(uint8_t* out, size_t capacity) const {
  return writeStateBlock(out, capacity, [this](StateWriter& w) { serialize(w); });
}

size_t SoftCardZ80::deserialize(const uint8_t* data, size_t length) {
  return readStateBlock(data, length, [this](StateReader& r) { return deserialize(r); });
}

void SoftCardZ80::serialize(StateWriter& out) const {
  z80.serialize(out);
  out.u8(z80Active ? 1 : 0);
  out.u8(z80Started ? 1 : 0);
  out.u8(slotNumber);
  out.u32(spare);
  // The T-states the Z80 is ahead of (or owed by) the 6502, in the block's
  // spare room: without them a restored Z80 runs its instructions at other
  // cycles than the saved one. Older states hold 0 there.
  out.u32(static_cast<uint32_t>(static_cast<int32_t>(tStateBalance_)));
  for (size_t i = 41; i < STATE_SIZE; ++i) out.u8(0);
}

bool SoftCardZ80::deserialize(StateReader& in) {
  uint8_t b[STATE_SIZE];
  if (!in.bytesInto(b, sizeof b)) return false;
  const int32_t balance = static_cast<int32_t>(loadLE32(b + 37));
  if (balance < -MAX_TSTATE_BALANCE || balance > MAX_TSTATE_BALANCE) return false;
  StateReader registers(b, Z80::STATE_SIZE);
  if (!z80.deserialize(registers)) return false;
  z80Active = b[30] != 0;
  z80Started = b[31] != 0;
  // The slot the card was fitted to stands when the state names none:
  // earlier states hold 0 there.
  if (b[32] >= 1 && b[32] <= 7) slotNumber = b[32];
  spare = loadLE32(b + 33);
  tStateBalance_ = balance;
  return true;
}

}  // namespace k7m
