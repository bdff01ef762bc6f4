#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace k7m::native {

// A ten-band graphic equalizer with a preamp over the finished stereo output.
// The user interface hands it new settings with set(); the audio render thread
// notices them through the version counter at its next process() call, so
// neither side ever waits for the other.
class Equalizer {
 public:
  static constexpr int BAND_COUNT = 10;
  static constexpr std::array<float, BAND_COUNT> FREQUENCIES = {31.25f,  62.5f,   125.0f,  250.0f,  500.0f,
                                                                1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f};

  struct Settings {
    bool enabled = false;
    float preamp = 0.0f;                    // dB, -12 to +12
    std::array<float, BAND_COUNT> gains{};  // dB, -12 to +12, FREQUENCIES order
  };

  // Normalised biquad coefficients (a0 divided out).
  struct Band {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    bool on = false;
  };

  explicit Equalizer(double sampleRate);

  void set(const Settings& settings);
  Settings settings() const { return pending; }

  // Filters interleaved stereo samples in place.
  void process(float* samples, size_t frames);

  // The curve's level in dB at a frequency.
  static double responseDb(const Settings& settings, double sampleRate, double frequency);
  static Band peaking(double sampleRate, double frequency, double gainDb);

  void recompute();

  double sampleRate;
  std::atomic<int32_t> version{1};
  Settings pending;
  uint32_t appliedVersion = 0;
  bool active = false;
  float preampGain = 1.0f;
  std::array<Band, BAND_COUNT> bands{};
  struct Memory {
    double z1 = 0.0, z2 = 0.0;
  };
  std::array<std::array<Memory, 2>, BAND_COUNT> state{};
};

}  // namespace k7m::native
