/*
 * Renders one short drive click into a buffer up front, then adds it to the stereo output whenever
 * a counter has moved. The constructor does the costly synthesis, so mixing is only scaled
 * addition. The trigger and enabled atomics carry requests in from other threads, while the
 * playback position belongs to the mixing thread.
 */
#include "host/drive_sounds.h"

#include <cmath>
#include <numbers>
#include <random>

namespace k7m::native {

DriveSounds::DriveSounds(double sampleRate) {
  const auto length = static_cast<size_t>(std::ceil(sampleRate * 0.025));
  click.resize(length);
  // The fixed seed gives the same noise, and so the same click, on every run.
  std::mt19937 random(2606);
  constexpr double TWO_PI = 2.0 * std::numbers::pi;
  constexpr double TWO_POW_32 = 4294967296.0;
  std::vector<double> raw(length);
  for (size_t i = 0; i < length; ++i) {
    const double t = double(i) / sampleRate;
    // Two 32-bit draws make one uniform double, low word first.
    const double a = random();
    const double b = random();
    const double u = (a + b * TWO_POW_32) / (TWO_POW_32 * TWO_POW_32);
    const double noise = 2.0 * u - 1.0;
    raw[i] = 0.4 * noise * std::exp(-1200.0 * t) +
             std::exp(-350.0 * t) * (0.5 * std::sin(TWO_PI * 2200.0 * t) + 0.25 * std::sin(TWO_PI * 3800.0 * t) +
                                     0.3 * std::exp(-500.0 * t) * std::sin(TWO_PI * 1200.0 * t));
  }
  // A second-order low-pass at 6 kHz takes the edge off the noise burst.
  const double w0 = TWO_PI * 6000.0 / sampleRate;
  const double c = std::cos(w0);
  const double s = std::sin(w0);
  const double a0 = 1.0 + s;
  const double b0 = (1.0 - c) / 2.0 / a0;
  const double b1 = (1.0 - c) / a0;
  const double b2 = b0;
  // Both feedback terms already carry their sign, so the loop adds them.
  const double f1 = 2.0 * c / a0;
  const double f2 = -(1.0 - s) / a0;
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  for (size_t i = 0; i < length; ++i) {
    const double x = raw[i];
    const double y = b0 * x + b1 * x1 + b2 * x2 + f1 * y1 + f2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    click[i] = static_cast<float>(y) * 0.3f * 0.8f;
  }
}

void DriveSounds::mix(float* out, size_t frames, float gain) {
  const uint32_t now = trigger.load(std::memory_order_relaxed);
  if (now != lastTrigger) {
    lastTrigger = now;
    position = 0;
    // Read only as a click starts: one under way plays out, and a trigger met while disabled is
    // used up.
    playing = enabled.load(std::memory_order_relaxed);
    if (!playing) return;
  } else if (!playing) {
    return;
  }
  // The position outlives the call: a 1200-sample click at 512 frames a call plays as 512, 512 and
  // 176.
  for (size_t i = 0; i < frames && position < click.size(); ++i, ++position) {
    const float s = gain * click[position];
    out[2 * i] += s;
    out[2 * i + 1] += s;
  }
  if (position >= click.size()) playing = false;
}

}  // namespace k7m::native
