/*
 * Filters stereo samples through a preamp and ten peaking bands in series, and computes the curve
 * those bands draw. set() clamps the settings, turns them into coefficients and publishes them;
 * process() picks them up at the start of its next block. The indexes writing, middle and reading
 * together name each of the three buffers once, and both exchanges keep it so.
 */
#include "host/equalizer.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace k7m::native {

namespace {

// NaN is caught first because std::clamp would hand it back unchanged and it would spread into the
// coefficients.
float clampDb(float value) {
  if (std::isnan(value)) return 0.0f;
  return std::clamp(value, -12.0f, 12.0f);
}

}  // namespace

Equalizer::Equalizer(double rate) : sampleRate(rate) {}

void Equalizer::set(const Settings& settings) {
  pending.enabled = settings.enabled;
  pending.preamp = clampDb(settings.preamp);
  for (int k = 0; k < BAND_COUNT; ++k) pending.gains[k] = clampDb(settings.gains[k]);
  ++handedOver;
  buffers[writing] = coefficientsFor(pending, sampleRate);
  // On the first call this stores 0 | 4 and gets 1 back, so the next set() fills buffer 1.
  // Settings the reader has not fetched come back the same way and are overwritten.
  writing = middle.exchange(writing | FRESH, std::memory_order_acq_rel) & ~FRESH;
}

Equalizer::Band Equalizer::peaking(double rate, double frequency, double gainDb) {
  Band band;
  // A band at or above half the sample rate, such as 16000 Hz at 22050, stays off and is skipped.
  if (frequency >= rate / 2.0 || std::fabs(gainDb) < 0.01) return band;
  // This is the square root of the linear gain: 12 dB gives 1.995, whose square is 3.98.
  const double a = std::pow(10.0, gainDb / 40.0);
  const double w0 = 2.0 * std::numbers::pi * frequency / rate;
  // The bandwidth term divides by the float 2.82 (a Q of about 1.41).
  const double alpha = std::sin(w0) / static_cast<double>(2.82f);
  const double a0 = 1.0 + alpha / a;
  band.b0 = (1.0 + alpha * a) / a0;
  band.b1 = -2.0 * std::cos(w0) / a0;
  band.b2 = (1.0 - alpha * a) / a0;
  band.a1 = band.b1;
  band.a2 = (1.0 - alpha / a) / a0;
  band.on = true;
  return band;
}

Equalizer::Coefficients Equalizer::coefficientsFor(const Settings& settings, double rate) {
  Coefficients coefficients;
  coefficients.active = settings.enabled;
  coefficients.preampGain = static_cast<float>(std::pow(10.0, static_cast<double>(settings.preamp) / 20.0));
  for (int k = 0; k < BAND_COUNT; ++k) coefficients.bands[k] = peaking(rate, FREQUENCIES[k], settings.gains[k]);
  return coefficients;
}

void Equalizer::process(float* samples, size_t frames) {
  if (middle.load(std::memory_order_relaxed) & FRESH) {
    const bool wasActive = buffers[reading].active;
    reading = middle.exchange(reading, std::memory_order_acq_rel) & ~FRESH;
    // Memory from before the switch-off would leak into the new sound; a change between two active
    // settings keeps it.
    if (buffers[reading].active && !wasActive) state = {};
  }
  const Coefficients& use = buffers[reading];
  if (!use.active) return;
  const size_t count = frames * 2;
  for (size_t i = 0; i < count; ++i) {
    const size_t channel = i & 1;
    double x = static_cast<double>(samples[i]) * static_cast<double>(use.preampGain);
    for (int k = 0; k < BAND_COUNT; ++k) {
      const Band& band = use.bands[k];
      if (!band.on) continue;
      Memory& memory = state[k][channel];
      const double y = band.b0 * x + memory.z1;
      // z1 needs the old z2, so it is updated first.
      memory.z1 = memory.z2 + band.b1 * x - band.a1 * y;
      memory.z2 = band.b2 * x - band.a2 * y;
      x = y;
    }
    samples[i] = static_cast<float>(std::clamp(x, -1.0, 1.0));
  }
}

double Equalizer::responseDb(const Settings& settings, double rate, double frequency) {
  if (!settings.enabled) return 0.0;
  const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * frequency / rate);
  double level = std::pow(10.0, static_cast<double>(settings.preamp) / 20.0);
  for (int k = 0; k < BAND_COUNT; ++k) {
    const Band band = peaking(rate, FREQUENCIES[k], settings.gains[k]);
    if (!band.on) continue;
    const std::complex<double> numerator = band.b0 + band.b1 * z + band.b2 * z * z;
    const std::complex<double> denominator = 1.0 + band.a1 * z + band.a2 * z * z;
    level *= std::abs(numerator / denominator);
  }
  return 20.0 * std::log10(std::max(level, 1e-9));
}

}  // namespace k7m::native
