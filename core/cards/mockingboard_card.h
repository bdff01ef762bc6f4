#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/cards/ay8910.h"
#include "core/cards/via6522.h"
#include "core/expansion_card.h"
#include "core/speaker.h"

namespace k7m {

// A VIA's port hooks wired to the bus of one sound generator, which must
// outlive the VIA.
VIA6522::Hooks soundChipBus(AY8910& chip);

// Stereo sound card: two 6522 VIAs at $Cn00 and $Cn80, each driving one
// AY-3-8910 (generator 1 left, generator 2 right). The generators follow the
// processor's cycle count so every register write lands at its exact cycle,
// and one stereo frame is buffered per 1/48,000 second of output.
class MockingboardCard : public ExpansionCard, public StereoSampleSource {
 public:
  // The registers of the four chips (161 bytes), then a run-state version
  // byte, both generators' tick phase and mixer history, the frame
  // position and the DC trackers: everything that decides the next sample.
  static constexpr size_t REGISTERS_STATE_SIZE = 161;
  static constexpr uint8_t RUN_STATE_VERSION = 1;
  static constexpr size_t STATE_SIZE = REGISTERS_STATE_SIZE + 1 + 2 * AY8910::RUN_STATE_SIZE + 8 + 2 * 4;
  // A catch-up longer than this is a pause or a jump, not elapsed sound.
  static constexpr uint64_t MAX_CATCH_UP_CYCLES = 1024;
  // While the tick arithmetic is exact the card is brought up to date at
  // least this often (well inside MAX_CATCH_UP_CYCLES even after the
  // longest instruction), and otherwise only when it is touched.
  static constexpr uint64_t CATCH_UP_PERIOD = 960;

  // dueBy: an access moved the cycle by which the card must next be
  // brought up to date (catchUp) to the one given, perhaps sooner than its
  // last catch-up said.
  struct Hooks {
    std::function<void(uint64_t)> dueBy;
  };

  MockingboardCard();
  MockingboardCard(const MockingboardCard&) = delete;
  MockingboardCard& operator=(const MockingboardCard&) = delete;

  uint8_t readIO(uint8_t offset) override;
  void writeIO(uint8_t offset, uint8_t value) override;
  uint8_t peekIO(uint8_t offset) const override;
  uint8_t readROM(uint8_t offset) override;
  uint8_t peekROM(uint8_t offset) override;
  bool hasROM() const override { return true; }
  void writeROM(uint8_t offset, uint8_t value) override;
  bool hasExpansionROM() const override { return false; }
  uint8_t readExpansionROM(uint16_t offset) override;

  void reset() override;
  void setMachine(const MachineProfile& profile) override;
  void update(int cycles) override;
  uint64_t catchUp(uint64_t now) override;
  void setIRQCallback(IRQCallback callback) override;
  void setCycleCallback(CycleCallback callback) override;
  void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
  bool isIRQActive() const override;

  size_t getStateSize() const override { return STATE_SIZE; }
  size_t serialize(uint8_t* out, size_t capacity) const override;
  size_t deserialize(const uint8_t* data, size_t length) override;
  void serialize(StateWriter& out) const;
  bool deserialize(StateReader& in);

  const char* getName() const override { return "Mockingboard"; }
  int getPreferredSlot() const override { return 4; }
  bool isEnabled() const override { return enabled; }
  void setEnabled(bool on) override { enabled = on; }

  int consumeStereoSamples(float* out, int frames) override;
  void advanceCycles(double cycles);
  void syncToCycle();
  void emitFrame(float* left, float* right) const;
  bool chipsMatch() const;
  void setSpeedMultiplier(int multiplier);
  void setOutputSampleRate(double rate);
  static void setDebugLogging(bool on);

  // The chips, for the inspector (copied under the machine lock) and for
  // channel mutes. index is 0 or 1.
  const VIA6522& getVIA(int index) const {
    bringUpToDate();
    return via[index & 1];
  }
  const AY8910& getPSG(int index) const {
    bringUpToDate();
    return psg[index & 1];
  }
  AY8910& getPSG(int index) {
    bringUpToDate();
    return psg[index & 1];
  }

  double getCyclesPerFrame() const { return cyclesPerFrame; }
  double getBaseCyclesPerFrame() const { return baseCyclesPerFrame; }
  size_t bufferedFrames() const {
    bringUpToDate();
    return (samples.size() - readPos) / 2;
  }

  // How the card is heard: the listener's preferences, not part of the
  // machine, so no state carries them. The machine's owner sets them with
  // the machine lock held and applies them again to every card it builds.
  struct Sound {
    bool phaseLock = true;
    bool mono = true;
    AY8910::Model model = AY8910::Model::AY38910;
    bool operator==(const Sound&) const = default;
  };
  void setSound(const Sound& sound);
  const Sound& getSound() const { return sound_; }

 private:
  VIA6522 via[2];
  AY8910 psg[2];
  Sound sound_;
  bool enabled = true;
  float dcState[2] = {0.0f, 0.0f};
  double baseCyclesPerFrame = 21.3125;
  double cyclesPerFrame = 21.3125;
  double frameCycles = 0.0;
  double outputSampleRate = 48000.0;
  CycleCallback cycleCallback;
  IRQCallback irqCallback_;
  Hooks hooks_;
  // Set while a poll of the interrupt line brings the VIAs up to date: the
  // poll answers for itself, so the rising edge is not signalled then.
  bool quietSync_ = false;
  uint64_t lastCycle = 0;
  bool lastCycleValid = false;
  std::vector<float> samples;
  size_t readPos = 0;

  // The cycle the VIAs have been brought to (not saved: a restored card
  // takes up the clock where it finds it).
  uint64_t viaCycle_ = 0;
  bool viaCycleValid_ = false;
  // No timer can raise a flag before this cycle: until then the VIAs are
  // left behind.
  uint64_t viaEventCycle_ = 0;
  // The processor polls its interrupt input in an instruction's last cycle
  // and only sees a line that rose before that cycle: between
  // instructions, a line that rose at cycle a counts from a + 2.
  static constexpr uint64_t POLL_DELAY = 2;
  uint64_t irqSeenFrom_ = 0;
  bool viaLineActive() const { return via[0].isIRQActive() || via[1].isIRQActive(); }
  void syncVIAs();
  void syncVIAsTo(uint64_t now);
  void syncVIAsQuietly();
  void scheduleVIAEvent();
  // The cycle by which a timer may raise an enabled interrupt: the card is
  // brought up to date then, so that the rising edge reaches the processor
  // after the same instruction as when the card is served after every one.
  uint64_t viaDue() const;
  void reportDue() const;
  // Accounts every cycle up to now (logically const, as applyPendingCycles).
  void bringUpToDate() const;
  // The tick rates per processor cycle and the values they were computed
  // from: recomputed only when one of those changes.
  struct TickRates {
    double ticksPerSample[2] = {-1.0, -1.0};
    double cyclesPerFrame = -1.0;
    double outputSampleRate = -1.0;
    double rate[2] = {0.0, 0.0};
    bool onGrid = false;
  } tickRates;

  // Processor cycles that have passed but not yet reached the generators.
  // They are only held while the tick arithmetic is exact (every value on
  // a binary grid far inside double precision), where advancing by their
  // sum gives the same bits as advancing per instruction; anything that
  // looks at or retunes the generators applies them first.
  static constexpr uint64_t PENDING_LIMIT = 256;
  // While both generators are silent (every channel muted or at a fixed
  // zero level, the mixer's history all zeros) only a register write can
  // make them sound, and a write applies the held cycles first: they are
  // held far longer then, still few enough for exact products.
  static constexpr uint64_t SILENT_PENDING_LIMIT = uint64_t{1} << 20;
  mutable uint64_t pendingCycles = 0;
  bool generatorsSilent() const {
    return psg[0].historyIsSilent() && psg[1].historyIsSilent() && psg[0].mixIsSilent() && psg[1].mixIsSilent();
  }
  bool tickArithmeticIsExact();
  // Logically const: the generators end as they would have been anyway.
  void applyPendingCycles() const;
  void refreshTickRates();
  void advanceSilently(uint64_t cycles);

  // A frame position beyond this cannot come from any speed or rate.
  static constexpr double MAX_FRAME_CYCLES = 4096.0;
  void serializeRegisters(StateWriter& out) const;
  void clearBuffer();
  void appendFrame();
  void appendSilentFrames(size_t count);
};

}  // namespace k7m
