#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace k7m {

struct MachineProfile;
class StateReader;
class StateWriter;

// A sound source the speaker mixes half and half with its own clicks (the
// Mockingboard). Declared here so the core never depends on the cards layer.
class StereoSampleSource {
 public:
  // Fills frames interleaved left/right pairs and returns the frames written.
  virtual int consumeStereoSamples(float* out, int frames) = 0;

 protected:
  ~StereoSampleSource() = default;
};

// The one-bit speaker. Flips are recorded by processor cycle; when the host
// asks for a chunk of sound they are turned into 48 kHz stereo frames by
// measuring the time spent high and low in each output sample's window.
class Audio {
 public:
  static constexpr int SAMPLE_RATE = 48000;
  // Pending flips kept at most. Far more than one chunk can hold at the top
  // speed, so reaching it means nobody has asked for sound for a long time;
  // the oldest flips are then folded away in pairs, which keeps the level.
  static constexpr size_t MAX_PENDING_TOGGLES = size_t{1} << 20;

  explicit Audio(const MachineProfile& profile);

  void reset();
  void toggleSpeaker(uint64_t cycle);
  // Returns frames (0 when frames <= 0).
  int generateStereoSamples(float* out, int frames, uint64_t endCycle);

  // Retimes to a model and video standard: cycles per sample = clock / 48,000.
  void setMachine(const MachineProfile& profile);
  void setSpeedMultiplier(int multiplier);
  int getSpeedMultiplier() const { return speedMultiplier; }
  void setMockingboard(StereoSampleSource* source) { mockingboard = source; }

  int getLevel() const { return level; }
  double getCyclesPerSample() const { return cyclesPerSample; }
  size_t pendingToggles() const { return toggles.size(); }

  // The output level, one byte.
  void serialize(StateWriter& out) const;
  bool deserialize(StateReader& in);
  // The filters, the end of the last chunk and the flips not yet heard: a
  // speaker restored with them sounds as the saved one would have.
  void serializeRunState(StateWriter& out) const;
  bool deserializeRunState(StateReader& in);
  uint64_t getLastEndCycle() const { return lastEndCycle; }
  // The speaker resting at a level since before `cycle`, its filters settled
  // there, so that a restored machine starts without a click.
  void restoreResting(bool high, uint64_t cycle);

 private:
  int level = 0;
  // Flips not yet turned into sound, oldest first: each chunk removes the
  // ones it consumed, so the list always starts at the next flip.
  std::vector<uint64_t> toggles;
  uint64_t lastEndCycle = 0;
  int speedMultiplier = 1;
  double cyclesPerSample = 21.3125;
  float lowPass = 0.0f;
  float dcTrack = 0.0f;
  StereoSampleSource* mockingboard = nullptr;
};

}  // namespace k7m
