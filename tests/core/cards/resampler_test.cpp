/*
 * Checks the resampling kernel on its own, then the routine that applies it to a 64-value ring of
 * history. The kernel tests pin the gain and shape of its rows of taps, and the history tests feed
 * constant, silent and single-impulse rings to show how ring index and phase pick the taps.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "core/cards/resampler.h"

namespace {

using k7m::ResampleKernel;

TEST(Resampler, EveryPhaseHasUnityGain) {
  const ResampleKernel& kernel = k7m::resampleKernel();
  for (int p = 0; p < ResampleKernel::PHASES; ++p) {
    double sum = 0.0;
    for (int k = 0; k < ResampleKernel::TAPS; ++k) sum += kernel.taps[p][k];
    ASSERT_NEAR(sum, 1.0, 1e-5) << "phase " << p;
  }
}

TEST(Resampler, KernelPeaksAtTheCentreTapOfPhaseZero) {
  const ResampleKernel& kernel = k7m::resampleKernel();
  for (int k = 0; k < ResampleKernel::TAPS; ++k) {
    if (k == 32) continue;
    EXPECT_LT(kernel.taps[0][k], kernel.taps[0][32]) << "tap " << k;
  }
  // The window closes at the edges: the outermost tap of phase 0 is zero.
  EXPECT_FLOAT_EQ(kernel.taps[0][0], 0.0f);
}

TEST(Resampler, ConstantHistoryGivesThatConstantAtEveryPhase) {
  float history[64];
  for (float& v : history) v = 0.375f;
  for (double phase : {0.0, 0.25, 0.5, 0.999, 0.99999999999}) {
    for (int index : {0, 17, 63}) {
      EXPECT_NEAR(k7m::resampleHistory(history, index, phase), 0.375f, 1e-5) << "phase " << phase << " index " << index;
    }
  }
}

TEST(Resampler, ZeroHistoryGivesSilence) {
  float history[64] = {};
  EXPECT_EQ(k7m::resampleHistory(history, 5, 0.5), 0.0f);
}

TEST(Resampler, NewestValueMeetsTheFirstTap) {
  // An impulse k ticks old is weighted by tap k of the phase.
  const ResampleKernel& kernel = k7m::resampleKernel();
  // The newest value sits just before index and older ones wrap backwards: with index 20, age 0
  // lands in slot 19 and age 32 in (20 - 1 - 32) & 63 = 51. Phase 0.5 selects row 256.
  for (int age : {0, 10, 32, 63}) {
    float history[64] = {};
    const int index = 20;
    history[(index - 1 - age) & 63] = 1.0f;
    EXPECT_FLOAT_EQ(k7m::resampleHistory(history, index, 0.5), kernel.taps[256][age]) << age;
  }
}

}  // namespace
