#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/state_stream.h"

namespace k7m::iigs {

// The Ensoniq 5503 DOC with its 64 KB of wave RAM and the sound GLU through
// which the processor reaches both ($C03C-$C03F). The oscillators are
// scanned at the chip's own rate; each scan leaves one sample in a ring that
// generateSamples resamples to the host rate.
//
// Time reaches it through advance(), or through advanceLazily(), which
// banks the cycles until the first scan in which an oscillator that can
// raise an interrupt (or start or restart one that can) may reach its
// wave's end or a zero sample: the interrupt line cannot change before
// that scan. Every access to the chip and every draw of samples spends the
// banked cycles first; serialize and the inspector views see the chip as of
// its last catch-up (call catchUp).
class IIgsSound {
 public:
  static constexpr int OSCILLATORS = 32;
  static constexpr size_t SOUND_RAM_SIZE = 65536;
  static constexpr size_t RING_FRAMES = 32768;
  static constexpr size_t STATE_SIZE = 66066;
  static constexpr double DOC_RATE = 894886.25;

  // Oscillator control register bits.
  static constexpr uint8_t CTRL_HALT = 0x01;
  static constexpr uint8_t CTRL_IRQ_ENABLE = 0x08;
  enum Mode : uint8_t { FreeRun = 0, OneShot = 1, SyncAM = 2, Swap = 3 };

  // GLU control register bits.
  static constexpr uint8_t GLU_VOLUME = 0x0F;
  static constexpr uint8_t GLU_AUTO_INCREMENT = 0x20;
  static constexpr uint8_t GLU_RAM = 0x40;

  struct Oscillator {
    uint16_t frequency = 0;
    uint8_t volume = 0;
    uint32_t tableBase = 0;
    uint8_t control = 0;
    uint8_t tableSize = 0;
    uint8_t resolution = 0;
    uint32_t accumulator = 0;
    uint8_t data = 0x80;
    bool queued = false;
    bool pendingWhileMasked = false;
  };

  IIgsSound();

  void reset();

  // The GLU.
  void writeControl(uint8_t value);
  void writeAddressLow(uint8_t value) { gluAddress = static_cast<uint16_t>((gluAddress & 0xFF00) | value); }
  void writeAddressHigh(uint8_t value);
  void writeData(uint8_t value);
  uint8_t readData();

  // The DOC registers by number.
  void writeDocRegister(uint8_t reg, uint8_t value);
  uint8_t readDocRegister(uint8_t reg);

  // 1 MHz machine cycles elapsed.
  void advance(uint32_t cycles);
  // Same outcome as advance() in the same step, but cheap while no
  // interrupt can come of the scans.
  void advanceLazily(uint32_t cycles) {
    pendingCycles_ += cycles;
    if (pendingCycles_ < lazyLimit_) return;
    catchUp();
  }
  // Spends the banked cycles.
  void catchUp();
  uint64_t pendingCycles() const { return pendingCycles_; }
  // How many more cycles advanceLazily banks before it spends them
  // (UINT64_MAX: never on its own).
  uint64_t cyclesUntilDue() const {
    if (lazyLimit_ == UINT64_MAX) return UINT64_MAX;
    return lazyLimit_ > pendingCycles_ ? lazyLimit_ - pendingCycles_ : 0;
  }
  void scan();
  // Overwrites frames of interleaved stereo at hostRate. True when every
  // frame it wrote holds the same pair, as it does while the chip's output
  // stays on one sample (false may still mean that).
  bool generateSamples(float* out, int frames, int hostRate);

  bool interruptPending() const {
    for (int i = 0; i < interruptQueueLength; ++i)
      if (interruptQueue[i] < enabledCount) return true;
    return false;
  }

  void serialize(StateWriter& writer) const;
  // False, with nothing changed, when the section is short or holds values
  // the chip cannot have (oscillator count, table size or resolution out of
  // range, a table address beyond 17 bits, a clock backlog no scan leaves).
  bool deserialize(StateReader& reader);
  void serializeInterrupts(StateWriter& writer) const;
  bool deserializeInterrupts(StateReader& reader);

  // Inspector views, free of side effects.
  uint8_t docRegister(uint8_t reg) const;
  double sampleRate() const { return DOC_RATE / (enabledCount + 2); }
  std::array<uint64_t, 2> oscillator(int index) const;
  void setOscillatorMuted(int index, bool muted);
  bool oscillatorMuted(int index) const;
  bool oscillatorHalted(int index) const;

  std::array<Oscillator, OSCILLATORS> oscillators{};
  int32_t enabledCount = 1;
  uint8_t enableRegister = 0;
  uint8_t interruptStatus = 0xFF;
  std::array<uint8_t, OSCILLATORS> interruptQueue{};
  int32_t interruptQueueLength = 0;
  uint32_t muteMask = 0;
  std::vector<uint8_t> soundRam;
  uint16_t gluAddress = 0;
  uint8_t gluControl = 0;
  uint8_t gluData = 0;
  double clockAccumulator = 0.0;
  std::vector<float> output;
  uint64_t outputWritten = 0;
  double readPosition = 0.0;
  float lastLeft = 0.0f;
  float lastRight = 0.0f;

 private:
  enum class EndCause { Zero, End };
  void haltOscillator(int index, EndCause cause, uint8_t ctrl, bool fromWrite);
  void queueInterrupt(int index);
  void resetOutput();
  void advanceNow(uint32_t cycles);
  // Sets lazyLimit_ to the cycles until the earliest scan that may end the
  // wave of a running oscillator whose interrupt is enabled, or of one whose
  // end can start or restart its enabled partner (swap and sync modes).
  void refreshLaziness();
  // Scans, counting the next as 1, until the one in which the oscillator
  // may first halt or wrap: its accumulator passing the wave's end, or its
  // position reaching a zero sample at the earliest (a faster oscillator
  // may step over it). UINT64_MAX when it never moves.
  uint64_t scansToEnd(const Oscillator& o) const;
  void forgetEnd(int index) { staleEnds_ |= 1u << (index & (OSCILLATORS - 1)); }
  void forgetAllEnds() { staleEnds_ = ~0u; }

  // Every frame of the ring from sameFrom_ up to outputWritten holds this
  // sample (its bits) on both sides.
  uint64_t sameFrom_ = 0;
  uint32_t sameBits_ = 0;

  uint64_t pendingCycles_ = 0;
  // Banked cycles are spent once they reach this: 0 serves every step.
  uint64_t lazyLimit_ = 0;
  // Per oscillator, the scan (by the count in outputWritten) in which its
  // wave may end at the earliest, kept until something moves it: a register
  // write, its own or its partner's end, a zero written into sound RAM.
  std::array<uint64_t, OSCILLATORS> endScan_{};
  uint32_t staleEnds_ = ~0u;
};

}  // namespace k7m::iigs
