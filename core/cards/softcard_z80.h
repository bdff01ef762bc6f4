#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/cards/z80.h"
#include "core/expansion_card.h"

namespace k7m {

class StateReader;
class StateWriter;

// The Microsoft Z-80 SoftCard: a Z80 sharing the Apple's memory, with exactly
// one of the two processors running at a time. A 6502 write to $Cn00 hands
// the bus to the Z80; a Z80 write to the same Apple address (its $En00)
// hands it back. The Z80 sees the Apple's memory through a fixed page map
// that moves the Apple's zero page and stack out of the way of CP/M's low
// memory.
class SoftCardZ80 : public ExpansionCard {
 public:
  using MemReadCallback = std::function<uint8_t(uint16_t address)>;
  using MemWriteCallback = std::function<void(uint16_t address, uint8_t value)>;
  using CpuHaltCallback = std::function<void(bool halted)>;

  static constexpr size_t STATE_SIZE = 64;
  // Z80 T-states per 6502 cycle, and how long after a reset the Z80 would
  // take an interrupt (the card never raises one).
  static constexpr int TSTATES_PER_CYCLE = 2;
  static constexpr uint32_t INTERRUPT_WINDOW = 32;

  // Top four bits of the Apple address for each top four bits of the Z80's.
  static constexpr uint8_t mapping[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 12, 0};

  SoftCardZ80();
  // The Z80 hands this card back to the bus functions as its user data.
  SoftCardZ80(const SoftCardZ80&) = delete;
  SoftCardZ80& operator=(const SoftCardZ80&) = delete;

  uint8_t readIO(uint8_t) override { return 0xFF; }
  void writeIO(uint8_t, uint8_t) override {}
  uint8_t peekIO(uint8_t) const override { return 0xFF; }
  uint8_t readROM(uint8_t) override { return 0xFF; }
  uint8_t peekROM(uint8_t) override { return 0xFF; }
  bool hasROM() const override { return false; }
  void writeROM(uint8_t offset, uint8_t value) override;

  void reset() override;
  void update(int cycles) override;
  bool isIRQActive() const override { return false; }

  size_t getStateSize() const override { return STATE_SIZE; }
  size_t serialize(uint8_t* out, size_t capacity) const override;
  size_t deserialize(const uint8_t* data, size_t length) override;
  void serialize(StateWriter& out) const;
  bool deserialize(StateReader& in);

  const char* getName() const override { return "Z-80 SoftCard"; }
  int getPreferredSlot() const override { return 0; }
  bool isEnabled() const override { return true; }

  void activateZ80();
  void deactivateZ80();
  // While the Z80 holds the bus: how many more 6502 cycles until it runs its
  // next instruction (the cycles before that one only add to its share).
  uint64_t cyclesBeforeNextInstruction() const {
    return tStateBalance_ > 0 ? 1 : static_cast<uint64_t>(-tStateBalance_ / TSTATES_PER_CYCLE + 1);
  }
  uint16_t translateAddress(uint16_t z80Address) const {
    return static_cast<uint16_t>((mapping[z80Address >> 12] << 12) | (z80Address & 0x0FFF));
  }

  void setMemReadCallback(MemReadCallback callback) { memRead_ = std::move(callback); }
  void setMemWriteCallback(MemWriteCallback callback) { memWrite_ = std::move(callback); }
  // Told when the Z80 takes the bus (true: the 6502 is held from the end of
  // the instruction that handed it over) and gives it back (false).
  void setCpuHaltCallback(CpuHaltCallback callback) { cpuHalt_ = std::move(callback); }

  // The Z80's bus, handed the card back as user data.
  static uint8_t z80MemRead(uint16_t address, void* card);
  static void z80MemWrite(uint16_t address, uint8_t value, void* card);
  static uint8_t z80IoRead(uint16_t port, void* card);
  static void z80IoWrite(uint16_t port, uint8_t value, void* card);

  Z80 z80;
  bool z80Active = false;   // the Z80 holds the bus; the 6502 is held
  bool z80Started = false;  // reset since the card was built or reset
  uint8_t slotNumber = 0;   // set by the machine when it fits the card
  uint32_t spare = 0;

 private:
  MemReadCallback memRead_;
  MemWriteCallback memWrite_;
  CpuHaltCallback cpuHalt_;
  // T-states granted by 6502 cycles and not yet used (negative when the
  // last instruction ran past its share), so the Z80 keeps its rate
  // although each instruction takes several cycles.
  int64_t tStateBalance_ = 0;
  // Far more than one update of the machine can grant.
  static constexpr int32_t MAX_TSTATE_BALANCE = 1 << 20;
};

}  // namespace k7m
