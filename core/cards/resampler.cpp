#include "core/cards/resampler.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

namespace k7m {

namespace {

constexpr double KAISER_BETA = 7.0;
// 20 kHz at the tick rate of the 1,023,000 Hz clock divided by 8.
constexpr double CUTOFF = 40000.0 / 127875.0;

// Zeroth-order modified Bessel function by its power series; 32 terms are far
// more than double precision needs for the arguments the window uses.
double besselI0(double x) {
  double sum = 0.0;
  double term = 1.0;
  const double half = x / 2.0;
  for (int m = 0; m < 32; ++m) {
    if (m > 0) {
      const double f = half / m;
      term *= f * f;
    }
    sum += term;
  }
  return sum;
}

void buildKernel(ResampleKernel& kernel) {
  const double i0Beta = besselI0(KAISER_BETA);
  double row[ResampleKernel::TAPS];
  for (int p = 0; p < ResampleKernel::PHASES; ++p) {
    double sum = 0.0;
    for (int k = 0; k < ResampleKernel::TAPS; ++k) {
      const double x = static_cast<double>(p) / ResampleKernel::PHASES + k - 32;
      double sinc = 1.0;
      if (x != 0.0) {
        const double a = x * CUTOFF * std::numbers::pi;
        sinc = std::sin(a) / a;
      }
      const double t = x / 32.0;
      double window = 0.0;
      if (t * t < 1.0) window = besselI0(KAISER_BETA * std::sqrt(1.0 - t * t)) / i0Beta;
      row[k] = sinc * window;
      sum += row[k];
    }
    // Unity gain in every phase keeps a steady mixer level steady.
    for (int k = 0; k < ResampleKernel::TAPS; ++k) kernel.taps[p][k] = static_cast<float>(row[k] / sum);
  }
}

}  // namespace

const ResampleKernel& resampleKernel() {
  static std::once_flag once;
  static std::unique_ptr<ResampleKernel> kernel;
  std::call_once(once, [] {
    kernel = std::make_unique<ResampleKernel>();
    buildKernel(*kernel);
  });
  return *kernel;
}

namespace {

// Tap 0 meets the newest value. The sum is single precision with one fused
// multiply-add per tap so every build gives the same bits.
template <typename Fma>
inline float dotHistory(const float* history, int historyIndex, const float* taps, Fma fma) {
  float y = 0.0f;
  for (int k = 0; k < ResampleKernel::TAPS; ++k) y = fma(history[(historyIndex - 1 - k) & 63], taps[k], y);
  return y;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__FMA__)
// A build for the baseline x86-64 turns std::fma into a library call per tap;
// where the processor has the instruction, use it directly. Both round once,
// so the results are identical.
__attribute__((target("fma"))) float dotHistoryFma3(const float* history, int historyIndex, const float* taps) {
  return dotHistory(history, historyIndex, taps, [](float a, float b, float c) { return __builtin_fmaf(a, b, c); });
}

const bool HAS_FMA3 = __builtin_cpu_supports("fma");
#endif

}  // namespace

float resampleHistory(const float* history, int historyIndex, double tickPhase) {
  const ResampleKernel& kernel = resampleKernel();
  int phase = static_cast<int>(tickPhase * ResampleKernel::PHASES);
  if (phase > ResampleKernel::PHASES - 1) phase = ResampleKernel::PHASES - 1;
  if (phase < 0) phase = 0;
  const float* taps = kernel.taps[phase];
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__FMA__)
  if (HAS_FMA3) return dotHistoryFma3(history, historyIndex, taps);
#endif
  return dotHistory(history, historyIndex, taps, [](float a, float b, float c) { return std::fma(a, b, c); });
}

}  // namespace k7m
