/*
 * Feeds cycle-stamped speaker flips to Audio and checks the samples that come back: pitch,
 * loudness, freedom from DC, mixing with a card, and what happens to flips that come too fast or
 * too many. The usual path is to queue a chunk's flips with toggleSpeaker, then call
 * generateStereoSamples with the chunk's end cycle, which takes the queued flips and returns
 * interleaved left and right floats. State carries over from chunk to chunk, so flips must be
 * queued before the chunk that covers them, and tests comparing two instances give both the same
 * history.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/machine_profile.h"
#include "core/speaker.h"

namespace {

using k7m::Audio;

constexpr int CHUNK = 800;
// The 21.3125 is 1,023,000 cycles / 48,000 samples, so chunk ends at multiples of this keep cycles
// and samples in step.
constexpr uint64_t CHUNK_CYCLES = 17050;  // 800 x 21.3125

// A fixed stereo source standing in for the Mockingboard.
struct ConstantSource : k7m::StereoSampleSource {
  float left = 0.0f, right = 0.0f;
  int calls = 0;
  int consumeStereoSamples(float* out, int frames) override {
    ++calls;
    // Samples are interleaved, so out must hold 2 x frames floats.
    for (int i = 0; i < frames; ++i) {
      out[2 * i] = left;
      out[2 * i + 1] = right;
    }
    return frames;
  }
};

// Runs the speaker over cycles [0, chunks x CHUNK_CYCLES) with flips at the
// given half period and returns the left channel.
std::vector<float> squareWave(Audio& audio, double halfPeriod, int chunks) {
  std::vector<float> left;
  std::vector<float> buf(2 * CHUNK);
  // The flip time stays fractional and is cut to a whole cycle only when queued, so rounding does
  // not add up. At 1000 Hz the half period is 511.5 and flips land on 511, 1023, 1534.
  double next = halfPeriod;
  for (int c = 0; c < chunks; ++c) {
    const uint64_t end = (c + 1) * CHUNK_CYCLES;
    while (next < static_cast<double>(end)) {
      audio.toggleSpeaker(static_cast<uint64_t>(next));
      next += halfPeriod;
    }
    EXPECT_EQ(audio.generateStereoSamples(buf.data(), CHUNK, end), CHUNK);
    for (int i = 0; i < CHUNK; ++i) {
      // With no card attached both channels carry the speaker alone and must match exactly.
      EXPECT_EQ(buf[2 * i], buf[2 * i + 1]);
      left.push_back(buf[2 * i]);
    }
  }
  return left;
}

// Counts upward zero crossings after from. N crossings enclose N - 1 periods: three crossings 48
// samples apart give 2 x 48000 / 96 = 1000 Hz. Fewer than two enclose no period and return 0,
// which also avoids dividing by zero.
double measureFrequency(const std::vector<float>& s, size_t from) {
  int first = -1, last = -1, crossings = 0;
  for (size_t i = from + 1; i < s.size(); ++i) {
    if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * 48000.0 / (last - first);
}

TEST(Speaker, SquareWaveComesOutAtItsFrequencyHalfScaleWithoutDC) {
  for (double hz : {220.0, 1000.0, 3000.0}) {
    Audio audio(k7m::APPLE_IIE_PROFILE);
    const auto out = squareWave(audio, 1023000.0 / (2.0 * hz), 30);
    const size_t settle = 4800;  // let the DC tracker settle
    EXPECT_NEAR(measureFrequency(out, settle), hz, hz * 0.005) << hz;
    double mean = 0.0, peak = 0.0;
    for (size_t i = settle; i < out.size(); ++i) {
      mean += out[i];
      peak = std::max(peak, std::fabs(static_cast<double>(out[i])));
    }
    mean /= static_cast<double>(out.size() - settle);
    // A full swing without DC stays within half scale, which leaves the other half of the range to
    // a card.
    EXPECT_LE(peak, 0.5) << hz;
    EXPECT_GT(peak, 0.2) << hz;
    EXPECT_NEAR(mean, 0.0, 0.01) << hz;
    EXPECT_EQ(audio.pendingToggles(), 0u);
  }
}

TEST(Speaker, StillSpeakerDecaysToSilence) {
  Audio audio(k7m::APPLE_IIE_PROFILE);
  audio.toggleSpeaker(100);  // high from then on
  std::vector<float> buf(2 * CHUNK);
  float first = 0.0f, last = 0.0f;
  for (int c = 0; c < 10; ++c) {
    audio.generateStereoSamples(buf.data(), CHUNK, (c + 1) * CHUNK_CYCLES);
    // The flip at cycle 100 falls in sample 4 (100 / 21.3125 = 4.7), so frame 20 is already past
    // the edge and shows the step.
    if (c == 0) first = std::fabs(buf[2 * 20]);
    last = std::fabs(buf[2 * (CHUNK - 1)]);
  }
  // The logical level stays high while the output fades, because only the constant part of the
  // signal is removed.
  EXPECT_EQ(audio.getLevel(), 1);
  EXPECT_GT(first, 0.1f);
  EXPECT_LT(last, 1e-3f);
}

TEST(Speaker, FastToggleIsNearSilence) {
  Audio audio(k7m::APPLE_IIE_PROFILE);
  // Flips 5 cycles apart put about four in each 21.3125-cycle sample, so high and low time nearly
  // cancel. The first 2400 samples are left out as settling time.
  const auto out = squareWave(audio, 5.0, 6);
  for (size_t i = 2400; i < out.size(); ++i) ASSERT_LT(std::fabs(out[i]), 0.02f) << i;
}

TEST(Speaker, NoElapsedTimeUsesTheExpectedSpan) {
  Audio a(k7m::APPLE_IIE_PROFILE), b(k7m::APPLE_IIE_PROFILE);
  std::vector<float> bufA(2 * CHUNK), bufB(2 * CHUNK);
  const uint64_t end = 100000;
  a.generateStereoSamples(bufA.data(), CHUNK, end);
  // The same flips seen by a fresh speaker and by one asked twice at the same end.
  b.generateStereoSamples(bufB.data(), CHUNK, end);
  // These flips lie inside the one chunk before end: 86 of them, from cycle 82957 to 99957.
  for (uint64_t c = end - CHUNK_CYCLES + 7; c < end; c += 200) {
    a.toggleSpeaker(c);
    b.toggleSpeaker(c);
  }
  Audio fresh(k7m::APPLE_IIE_PROFILE);
  for (uint64_t c = end - CHUNK_CYCLES + 7; c < end; c += 200) fresh.toggleSpeaker(c);
  std::vector<float> bufF(2 * CHUNK);
  // For a no cycles have passed since its last call, yet the queued flips must still be taken and
  // leave it at the level and end cycle a first call gives.
  a.generateStereoSamples(bufA.data(), CHUNK, end);
  fresh.generateStereoSamples(bufF.data(), CHUNK, end);
  EXPECT_EQ(a.pendingToggles(), 0u);
  EXPECT_EQ(a.getLevel(), fresh.getLevel());
  EXPECT_EQ(a.getLastEndCycle(), end);
  EXPECT_EQ(a.generateStereoSamples(bufA.data(), 0, end), 0);
}

// At speed 8 one 800-frame chunk runs 136,400 cycles; a loop flipping every 4
// cycles makes 34,100 flips, all of which must count.
TEST(Speaker, KeepsEveryFlipOfAChunkAtTopSpeed) {
  Audio audio(k7m::APPLE_IIE_PROFILE);
  audio.setSpeedMultiplier(8);
  const uint64_t span = 136400;
  std::vector<float> buf(2 * CHUNK);
  audio.generateStereoSamples(buf.data(), CHUNK, span);  // establishes the start
  for (int chunk = 1; chunk <= 3; ++chunk) {
    for (uint64_t c = chunk * span; c < (chunk + 1) * span; c += 4) audio.toggleSpeaker(c);
    // All 34,100 flips must be queued at once, so a limit on pending flips below that number would
    // fail here.
    EXPECT_EQ(audio.pendingToggles(), span / 4);
    audio.generateStereoSamples(buf.data(), CHUNK, (chunk + 1) * span);
    EXPECT_EQ(audio.pendingToggles(), 0u);
  }
  // Balanced high and low time everywhere: lost flips would leave the level
  // stuck for the rest of the chunk and show as a loud step.
  for (int i = 0; i < CHUNK; ++i) ASSERT_LT(std::fabs(buf[2 * i]), 0.05f) << i;
  EXPECT_EQ(audio.getSpeedMultiplier(), 8);
  // A multiplier of 0 is stored as 1.
  audio.setSpeedMultiplier(0);
  EXPECT_EQ(audio.getSpeedMultiplier(), 1);
}

TEST(Speaker, UnconsumedFlipsStayBoundedAndKeepTheLevel) {
  Audio audio(k7m::APPLE_IIE_PROFILE);
  const uint64_t total = Audio::MAX_PENDING_TOGGLES + 1001;  // odd: ends high
  for (uint64_t c = 0; c < total; ++c) audio.toggleSpeaker(2 * c);
  // Flips beyond the limit may not pile up in the queue, but each still has to count towards the
  // level. Losing an odd number of them would leave the speaker low at the end.
  EXPECT_LE(audio.pendingToggles(), Audio::MAX_PENDING_TOGGLES);
  std::vector<float> buf(2 * CHUNK);
  // The last flip is at 2 x total - 2, so this end lies after all of them.
  audio.generateStereoSamples(buf.data(), CHUNK, 2 * total + 10);
  EXPECT_EQ(audio.getLevel(), 1);
}

TEST(Speaker, MixesHalfAndHalfWithTheCard) {
  Audio alone(k7m::APPLE_IIE_PROFILE), mixed(k7m::APPLE_IIE_PROFILE);
  ConstantSource source;
  source.left = 0.5f;
  source.right = -0.25f;
  mixed.setMockingboard(&source);
  std::vector<float> a(2 * CHUNK), b(2 * CHUNK);
  for (int c = 0; c < 3; ++c) {
    for (uint64_t t = c * CHUNK_CYCLES; t < (c + 1) * CHUNK_CYCLES; t += 300) {
      alone.toggleSpeaker(t);
      mixed.toggleSpeaker(t);
    }
    alone.generateStereoSamples(a.data(), CHUNK, (c + 1) * CHUNK_CYCLES);
    mixed.generateStereoSamples(b.data(), CHUNK, (c + 1) * CHUNK_CYCLES);
    for (int i = 0; i < CHUNK; ++i) {
      // The card's sample is halved and added to the speaker's: 0.5 adds 0.25 on the left, -0.25
      // takes 0.125 off the right.
      ASSERT_FLOAT_EQ(b[2 * i], a[2 * i] + 0.25f);
      ASSERT_FLOAT_EQ(b[2 * i + 1], a[2 * i + 1] - 0.125f);
    }
  }
  // One request per generated chunk; more would run the card ahead of the speaker.
  EXPECT_EQ(source.calls, 3);
  // Silent card: exactly the speaker's half-scale sample.
  source.left = source.right = 0.0f;
  alone.generateStereoSamples(a.data(), CHUNK, 4 * CHUNK_CYCLES);
  mixed.generateStereoSamples(b.data(), CHUNK, 4 * CHUNK_CYCLES);
  // Adding zero must change no bit, so this compares exactly rather than within float tolerance.
  for (int i = 0; i < 2 * CHUNK; ++i) ASSERT_EQ(a[i], b[i]);
}

TEST(Speaker, TimingFollowsTheProfileAndResetClears) {
  Audio audio(k7m::APPLE_IIE_PAL_PROFILE);
  EXPECT_DOUBLE_EQ(audio.getCyclesPerSample(), 1017889.2857142857 / 48000.0);
  audio.setMachine(k7m::APPLE_IIE_PROFILE);
  EXPECT_DOUBLE_EQ(audio.getCyclesPerSample(), 21.3125);
  audio.toggleSpeaker(5);
  std::vector<float> buf(2 * CHUNK);
  audio.generateStereoSamples(buf.data(), CHUNK, CHUNK_CYCLES);
  // The chunk before left the level high and the end cycle at 17050, and this flip is still
  // pending, so reset has something to clear in each of the three checks below.
  audio.toggleSpeaker(CHUNK_CYCLES + 5);
  audio.reset();
  EXPECT_EQ(audio.getLevel(), 0);
  EXPECT_EQ(audio.pendingToggles(), 0u);
  EXPECT_EQ(audio.getLastEndCycle(), 0u);
}

}  // namespace
