#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

namespace k7m {

class StateReader;
class StateWriter;

// Process-wide log sink for the sound chips' register traffic. No sink is set
// by default; messages are cut at 511 characters.
using DebugLogSink = void (*)(const char* message);
void setDebugLogSink(DebugLogSink sink);
bool hasDebugLogSink();
void debugLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// One AY-3-8910 (or YM2149F) programmable sound generator. Time runs in ticks
// of 8 chip clocks; every tick produces one mixer value, and output samples
// are band-limited from the ring of recent mixer values. A plain value: the
// inspector copies a chip and re-synthesises on the copy.
class AY8910 {
 public:
  enum class Model : int { AY38910 = 0, YM2149F = 1 };

  static constexpr int STATE_SIZE = 48;
  static constexpr int HISTORY_SIZE = 64;

  AY8910();

  void reset();
  void setClock(double hz);
  double getClock() const { return clockHz; }
  double getTicksPerSample() const { return ticksPerSample; }

  void setRegisterAddress(uint8_t address);
  void writeRegister(uint8_t value);
  void applyRegisterWrite(uint8_t reg, uint8_t value);
  uint8_t readRegister() const;

  int getTonePeriod(int ch) const;
  int getEnvPeriod() const;

  void updateNoiseGenerator();
  void updateEnvelopeGenerator();
  void handleEnvelopeCycleEnd();

  float getChannelOutput(int ch) const;
  float computeMixerOutput() const;
  void tick();
  void advance(double ticks) {
    tickPhase += ticks;
    if (tickPhase >= 2.0 && historyIsSilent() && mixIsSilent()) {
      // Subtracting 1 from a phase of 1 or more is exact, so taking the
      // whole ticks at once leaves the same phase.
      const double whole = std::floor(tickPhase);
      tickPhase -= whole;
      silentTicks(static_cast<uint64_t>(whole));
      return;
    }
    while (tickPhase >= 1.0) {
      tickPhase -= 1.0;
      tick();
    }
  }
  // n ticks at once while every channel is muted or at a fixed zero level:
  // the mixer gives +0 whatever the generators do, so only they move.
  void silentTicks(uint64_t n);
  bool mixIsSilent() const;
  // True while the last HISTORY_SIZE mixer values were all zero: every
  // sample taken now is exactly zero.
  bool historyIsSilent() const { return zeroRun >= HISTORY_SIZE; }
  float sampleNow() const;
  float nextSample(double ticks);
  void generateSamples(float* out, int count, int sampleRate);
  float generateSingleSample();
  void generateChannelSamples(float* out, int count, int sampleRate, int ch);

  void setChannelMute(int ch, bool muted);
  bool isChannelMuted(int ch) const;

  // The 48-byte register and counter block; exportState and importState
  // keep it in caller memory. deserialize checks the whole block before it
  // changes anything.
  int exportState(uint8_t* out) const;
  void importState(const uint8_t* in);
  void serialize(StateWriter& out) const;
  bool deserialize(StateReader& in);
  // The tick phase and the mixer history (265 bytes), which the block
  // above leaves out: a chip restored with them produces the very samples
  // the saved one would have.
  static constexpr int RUN_STATE_SIZE = 8 + 1 + 4 * HISTORY_SIZE;
  void serializeRunState(StateWriter& out) const;
  bool deserializeRunState(StateReader& in);
  void convertFourBitEnvelope();

  void setPsgId(int id) { psgId = id; }

  // Read-outs for the inspector.
  uint8_t getRegister(int reg) const { return registers[reg & 0x0F]; }
  uint8_t getSelectedRegister() const { return selectedRegister; }
  uint32_t getToneCounter(int ch) const { return (ch >= 0 && ch < 3) ? toneCounter[ch] : 0; }
  bool getToneOutput(int ch) const { return (ch >= 0 && ch < 3) && toneOutput[ch]; }
  uint32_t getNoiseCounter() const { return noiseCounter; }
  uint32_t getNoiseShift() const { return noiseShift; }
  uint32_t getEnvelopeCounter() const { return envelopeCounter; }
  uint8_t getEnvelopeLevel() const { return envelopeLevel; }
  bool isEnvelopeHolding() const { return envelopeHolding; }
  double getTickPhase() const { return tickPhase; }
  int getWriteCount() const { return writeCount; }
  uint8_t getLastRegister() const { return lastRegister; }
  uint8_t getLastValue() const { return lastValue; }

  static void setDebugLogging(bool on);
  // Chooses this chip's level table from its next tick on. The machine's
  // owner sets it with the machine lock held; a copy keeps the choice.
  void setModel(Model m);
  Model getModel() const { return model; }

  static const float ayLevels_[32];
  static const float ymLevels_[32];

 private:
  Model model = Model::AY38910;
  const float* levelTable = ayLevels_;
  uint8_t registers[16];
  uint8_t selectedRegister;
  uint32_t toneCounter[3];
  bool toneOutput[3];
  bool channelMute[3];
  uint32_t noiseCounter;
  uint32_t noiseShift;
  bool reservedFlag;
  uint32_t envelopeCounter;
  uint8_t envelopeLevel;
  bool envelopeHolding;
  bool envelopeContinue;
  bool envelopeAttack;
  bool envelopeAlternate;
  bool envelopeHold;
  double tickPhase;
  double clockHz;
  double ticksPerSample;
  float history[HISTORY_SIZE];
  int historyIndex;
  // How many of the newest history values are zero, up to HISTORY_SIZE: a
  // ring of zeros resamples to exactly zero without the dot product.
  int zeroRun;
  int writeCount;
  uint8_t lastRegister;
  uint8_t lastValue;
  int psgId;

  void restartEnvelope();
  float channelLevel(int ch, const float* levels) const;
  float mixWith(const float* levels) const;
};

}  // namespace k7m
