#include "host/equalizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using k7m::native::Equalizer;

namespace {

constexpr double kRate = 48000.0;

Equalizer::Settings flat(bool enabled) {
  Equalizer::Settings settings;
  settings.enabled = enabled;
  return settings;
}

// The level in dB a stereo sine of the frequency comes out at, measured over
// the second of two seconds so that the filters have settled.
double measuredGainDb(Equalizer& equalizer, double frequency, double amplitude = 0.05) {
  const size_t frames = static_cast<size_t>(kRate) * 2;
  std::vector<float> samples(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    float value = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / kRate));
    samples[2 * i] = value;
    samples[2 * i + 1] = value;
  }
  for (size_t start = 0; start < frames; start += 800)
    equalizer.process(samples.data() + 2 * start, std::min<size_t>(800, frames - start));
  double in = 0.0, outLeft = 0.0, outRight = 0.0;
  for (size_t i = frames / 2; i < frames; ++i) {
    double x = amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / kRate);
    in += x * x;
    outLeft += double(samples[2 * i]) * samples[2 * i];
    outRight += double(samples[2 * i + 1]) * samples[2 * i + 1];
  }
  EXPECT_NEAR(outLeft, outRight, outLeft * 1e-6);  // both channels alike
  return 10.0 * std::log10(outLeft / in);
}

TEST(Equalizer, EachBandLiftsAndCutsAtItsCentre) {
  for (int band = 0; band < Equalizer::BAND_COUNT; ++band) {
    for (float gain : {6.0f, -9.0f}) {
      Equalizer equalizer(kRate);
      Equalizer::Settings settings = flat(true);
      settings.gains[static_cast<size_t>(band)] = gain;
      equalizer.set(settings);
      const double frequency = Equalizer::FREQUENCIES[static_cast<size_t>(band)];
      EXPECT_NEAR(measuredGainDb(equalizer, frequency), gain, 0.25) << "band " << band << " at " << gain << " dB";
      EXPECT_NEAR(Equalizer::responseDb(settings, kRate, frequency), gain, 1e-6);
      // Four octaves away the band barely touches the signal.
      const double far = band < 5 ? frequency * 16 : frequency / 16;
      EXPECT_NEAR(Equalizer::responseDb(settings, kRate, far), 0.0, 0.3) << "band " << band;
    }
  }
}

TEST(Equalizer, PreampScalesAndTheOutputIsClamped) {
  Equalizer equalizer(kRate);
  Equalizer::Settings settings = flat(true);
  settings.preamp = 6.0f;
  equalizer.set(settings);
  EXPECT_NEAR(measuredGainDb(equalizer, 1000.0), 6.0, 0.01);
  EXPECT_NEAR(Equalizer::responseDb(settings, kRate, 440.0), 6.0, 1e-9);
  float loud[4] = {0.9f, -0.9f, 0.2f, -0.2f};
  equalizer.process(loud, 2);
  EXPECT_EQ(loud[0], 1.0f);
  EXPECT_EQ(loud[1], -1.0f);
  EXPECT_NEAR(loud[2], 0.2f * std::pow(10.0f, 0.3f), 1e-6);
}

TEST(Equalizer, FlatOrDisabledPassesSamples) {
  std::vector<float> original = {0.0f, 0.5f, -0.25f, 0.999f, 1.5f, -2.0f, 1e-7f, -1e-7f};
  // Disabled: bit for bit, without even clamping, whatever the gains say.
  Equalizer off(kRate);
  Equalizer::Settings boosted = flat(false);
  boosted.gains.fill(12.0f);
  boosted.preamp = 12.0f;
  off.set(boosted);
  std::vector<float> samples = original;
  off.process(samples.data(), samples.size() / 2);
  EXPECT_EQ(samples, original);
  EXPECT_EQ(Equalizer::responseDb(boosted, kRate, 1000.0), 0.0);
  // Enabled and flat: no band is on, the samples are only clamped.
  Equalizer flatOn(kRate);
  flatOn.set(flat(true));
  samples = original;
  flatOn.process(samples.data(), samples.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i], std::clamp(original[i], -1.0f, 1.0f));
  for (const auto& band : flatOn.current().bands) EXPECT_FALSE(band.on);
}

TEST(Equalizer, BandsSwitchOnAboveAHundredthOfADecibelAndBelowHalfTheRate) {
  EXPECT_FALSE(Equalizer::peaking(kRate, 1000.0, 0.005f).on);
  EXPECT_FALSE(Equalizer::peaking(kRate, 1000.0, 0.01f).on);  // the float lies just below 0.01
  EXPECT_TRUE(Equalizer::peaking(kRate, 1000.0, 0.02f).on);
  EXPECT_TRUE(Equalizer::peaking(kRate, 16000.0, 3.0).on);
  EXPECT_FALSE(Equalizer::peaking(32000.0, 16000.0, 3.0).on);
  Equalizer::Settings settings = flat(true);
  settings.gains.fill(3.0f);
  Equalizer equalizer(kRate);
  equalizer.set(settings);
  float sample[2] = {};
  equalizer.process(sample, 1);
  for (const auto& band : equalizer.current().bands) EXPECT_TRUE(band.on);
}

TEST(Equalizer, SetClampsAndBecomingActiveStartsClean) {
  Equalizer equalizer(kRate);
  EXPECT_EQ(equalizer.version(), 1);
  Equalizer::Settings settings = flat(true);
  settings.preamp = 20.0f;
  settings.gains[0] = -30.0f;
  settings.gains[1] = std::nanf("");
  equalizer.set(settings);
  EXPECT_EQ(equalizer.version(), 2);
  EXPECT_EQ(equalizer.settings().preamp, 12.0f);
  EXPECT_EQ(equalizer.settings().gains[0], -12.0f);
  EXPECT_EQ(equalizer.settings().gains[1], 0.0f);

  // Leave memory in the filters, switch off and on again: the first output
  // sample of silence is silence.
  settings = flat(true);
  settings.gains[5] = 12.0f;
  equalizer.set(settings);
  std::vector<float> burst(200, 0.5f);
  equalizer.process(burst.data(), 100);
  equalizer.set(flat(false));
  float quiet[2] = {};
  equalizer.process(quiet, 1);
  equalizer.set(settings);
  equalizer.process(quiet, 1);
  EXPECT_EQ(quiet[0], 0.0f);
  EXPECT_EQ(quiet[1], 0.0f);
}

// The render side takes the newest of several settings handed over between
// two of its calls, and keeps what it has while nothing new comes.
TEST(Equalizer, RenderTakesTheNewestSettings) {
  Equalizer equalizer(kRate);
  for (float preamp : {3.0f, -6.0f, 12.0f, 6.0f}) {
    Equalizer::Settings settings = flat(true);
    settings.preamp = preamp;
    equalizer.set(settings);
  }
  float sample[2] = {0.1f, -0.1f};
  equalizer.process(sample, 1);
  const float six = static_cast<float>(std::pow(10.0, 6.0 / 20.0));
  EXPECT_FLOAT_EQ(equalizer.current().preampGain, six);
  EXPECT_FLOAT_EQ(sample[0], 0.1f * six);
  equalizer.process(sample, 1);
  EXPECT_FLOAT_EQ(equalizer.current().preampGain, six);
  // Every buffer has been through the writer's hands: what it writes next
  // must still arrive whole.
  for (int round = 0; round < 5; ++round) {
    Equalizer::Settings settings = flat(true);
    settings.gains[3] = static_cast<float>(round);
    equalizer.set(settings);
    if (round % 2 == 0) equalizer.process(sample, 1);
  }
  equalizer.process(sample, 1);
  EXPECT_EQ(equalizer.current().bands[3].on, true);
  EXPECT_EQ(equalizer.current().bands[3].b0, Equalizer::peaking(kRate, Equalizer::FREQUENCIES[3], 4.0).b0);
}

}  // namespace
