#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace k7m::native {

// A ten-band graphic equalizer with a preamp over the finished stereo output.
// The user interface works out the filters for new settings in set() and
// publishes them by swapping one of three buffers; the audio render thread
// swaps the newest in at its next process() call, so neither side ever waits
// for the other and neither reads a buffer the other writes.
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

  // What the render thread filters with.
  struct Coefficients {
    bool active = false;
    float preampGain = 1.0f;
    std::array<Band, BAND_COUNT> bands{};
  };

  explicit Equalizer(double sampleRate);

  // User-interface thread.
  void set(const Settings& settings);
  Settings settings() const { return pending; }
  // How many settings were handed over, counting the defaults as the first.
  int32_t version() const { return handedOver; }

  // Render thread: filters interleaved stereo samples in place.
  void process(float* samples, size_t frames);
  // Render thread: the coefficients process() last used.
  const Coefficients& current() const { return buffers[reading]; }

  // The curve's level in dB at a frequency.
  static double responseDb(const Settings& settings, double sampleRate, double frequency);
  static Band peaking(double sampleRate, double frequency, double gainDb);
  static Coefficients coefficientsFor(const Settings& settings, double sampleRate);

 private:
  // The index of the buffer between the two sides, with FRESH set while the
  // writer has put newer coefficients there than the reader holds.
  static constexpr int FRESH = 4;

  double sampleRate;
  Settings pending;
  int32_t handedOver = 1;
  std::array<Coefficients, 3> buffers{};
  int writing = 0;
  std::atomic<int> middle{1};
  int reading = 2;
  struct Memory {
    double z1 = 0.0, z2 = 0.0;
  };
  std::array<std::array<Memory, 2>, BAND_COUNT> state{};
};

}  // namespace k7m::native
