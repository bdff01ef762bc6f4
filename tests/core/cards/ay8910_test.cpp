/*
 * Checks a sound chip emulator from register writes through to finished samples. Most tests
 * program a chip with setReg, move it on by single ticks or by generating samples, and compare its
 * getters or output with values worked out by hand. State is saved in two separate parts, a
 * 48-byte register and generator block and a run state with the tick phase and mixer history, and
 * both are tested with damaged input too. Tests build their own chips, but the log sink, the
 * logging switch and the captured lines are shared, so the last test puts the sink and switch
 * back.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cards/ay8910.h"
#include "core/state_stream.h"

namespace {

using k7m::AY8910;

// The address must be latched before the data, since writeRegister stores to the selected
// register. The call leaves that register selected, so a test that reads another one has to select
// it again.
void setReg(AY8910& ay, int reg, int value) {
  ay.setRegisterAddress(static_cast<uint8_t>(reg));
  ay.writeRegister(static_cast<uint8_t>(value));
}

// Channel A alone: tone on, noise off, fixed full level.
void toneA(AY8910& ay, int period) {
  // The 12-bit period is split over two registers: 1000 is 0x3E8, so R0 gets 0xE8 and R1 gets
  // 0x03.
  setReg(ay, 0, period & 0xFF);
  setReg(ay, 1, period >> 8);
  // Mixer bits disable when set: 0x3E clears only bit 0, which opens the tone of channel A.
  setReg(ay, 7, 0x3E);
  setReg(ay, 8, 0x0F);
}

// Frequency by counting upward crossings of the signal's mean.
double measureFrequency(const std::vector<float>& s, double sampleRate) {
  // The output runs from zero upwards and does not swing around it, so the mean serves as the
  // crossing level.
  double mean = 0.0;
  for (float v : s) mean += v;
  mean /= static_cast<double>(s.size());
  int first = -1, last = -1, crossings = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < mean && s[i] >= mean) {
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
      ++crossings;
    }
  }
  // A single crossing spans no period, and last - first would be zero in the division below.
  if (crossings < 2) return 0.0;
  // N crossings enclose N - 1 periods: crossings at samples 10, 58 and 106 give 2 * 48000 / 96 =
  // 1000 Hz.
  return (crossings - 1) * sampleRate / (last - first);
}

// Taken around the mean, so a constant offset does not count as signal. The first samples can be
// skipped while the filter settles; from must be less than the size.
double rms(const std::vector<float>& s, size_t from) {
  double mean = 0.0;
  for (size_t i = from; i < s.size(); ++i) mean += s[i];
  mean /= static_cast<double>(s.size() - from);
  double sum = 0.0;
  for (size_t i = from; i < s.size(); ++i) sum += (s[i] - mean) * (s[i] - mean);
  return std::sqrt(sum / static_cast<double>(s.size() - from));
}

TEST(AY8910, ToneFrequencyIsClockOverSixteenTimesPeriod) {
  for (int period : {32, 100, 256, 1000, 4095}) {
    AY8910 ay;
    toneA(ay, period);
    // One second of sound, enough for about 15 periods of the slowest tone, 1023000 / (16 * 4095)
    // = 15.6 Hz.
    std::vector<float> out(48000);
    ay.generateSamples(out.data(), static_cast<int>(out.size()), 48000);
    const double expected = 1023000.0 / (16.0 * period);
    EXPECT_NEAR(measureFrequency(out, 48000.0), expected, expected * 0.002 + 0.5) << "period " << period;
  }
}

TEST(AY8910, ToneAboveNyquistIsFilteredOut) {
  AY8910 passed, aliased;
  toneA(passed, 64);  // ~1 kHz
  toneA(aliased, 2);  // ~32 kHz, above the 24 kHz Nyquist limit
  std::vector<float> a(4800), b(4800);
  passed.generateSamples(a.data(), 4800, 48000);
  aliased.generateSamples(b.data(), 4800, 48000);
  // A square wave between 0 and 1/3 has an RMS of about 0.167, so 0.1 proves there is a real tone
  // to compare with.
  EXPECT_GT(rms(a, 100), 0.1);
  // Plain sampling would fold the 32 kHz tone down to about 16 kHz at an audible level; the filter
  // has to leave less than a hundredth.
  EXPECT_LT(rms(b, 100), rms(a, 100) * 0.01);
}

TEST(AY8910, RunsTheDocumentedTickRate) {
  AY8910 ay;
  toneA(ay, 4095);
  uint64_t flips = 0;
  bool level = ay.getToneOutput(0);
  // A sample takes under three ticks and a flip needs 4095, so looking once per sample misses
  // none.
  for (int i = 0; i < 48000; ++i) {
    ay.generateSingleSample();
    if (ay.getToneOutput(0) != level) {
      ++flips;
      level = ay.getToneOutput(0);
    }
  }
  // Completed half periods plus the running counter give back the total ticks: 31 * 4095 + 930 =
  // 127875, which is 1023000 / 8 for one second.
  EXPECT_EQ(flips * 4095 + ay.getToneCounter(0), 127875u);
  // 2.6640625 is 341/128, exact in binary, so adding it up for 48000 samples brings no rounding
  // drift.
  EXPECT_DOUBLE_EQ(ay.getTicksPerSample(), 2.6640625);
}

TEST(AY8910, ZeroPeriodsBehaveAsOne) {
  AY8910 ay;
  toneA(ay, 0);
  for (int t = 1; t <= 4; ++t) {
    ay.tick();
    EXPECT_EQ(ay.getToneOutput(0), t % 2 == 1) << "tick " << t;
  }
  // Noise periods 0, 1 and 2 shift after 2, 2 and 4 ticks.
  const int expected[3] = {2, 2, 4};
  for (int period = 0; period < 3; ++period) {
    AY8910 n;
    setReg(n, 6, period);
    int ticks = 0;
    // The register starts at 1, so the loop ends at the first shift; the limit of 100 keeps a
    // stuck generator from hanging the test.
    while (n.getNoiseShift() == 1u && ticks < 100) {
      n.tick();
      ++ticks;
    }
    EXPECT_EQ(ticks, expected[period]) << "noise period " << period;
    // The single set bit leaves at the bottom and comes back through the feedback at bit 16.
    EXPECT_EQ(n.getNoiseShift(), 0x10000u);
  }
}

TEST(AY8910, NoiseShiftRegisterHasFullLength) {
  AY8910 ay;
  setReg(ay, 6, 1);  // shift every 2 ticks
  uint32_t steps = 0;
  // The starting value is also the end value, so one step has to be taken before the comparison.
  do {
    ay.tick();
    ay.tick();
    ++steps;
  } while (ay.getNoiseShift() != 1u && steps < 200000);
  // 2^17 - 1: a 17-bit register with full-length feedback passes through every non-zero value
  // before it repeats. Wrong taps would give a shorter cycle or run into the limit.
  EXPECT_EQ(steps, 131071u);
}

// Checkpoints must be in rising tick order, because the test only moves the chip forward between
// them. The last one must lie late enough for a holding shape to have stopped.
struct EnvelopeCase {
  uint8_t shape;
  // Level after the given number of ticks at envelope period 1.
  std::vector<std::pair<int, int>> checkpoints;
  bool holdsAtEnd;
};

TEST(AY8910, EnvelopeShapes) {
  const EnvelopeCase cases[] = {
      // \___ : falls to 0 and stays there.
      {0x00, {{0, 31}, {1, 30}, {31, 0}, {32, 0}, {100, 0}}, true},
      // /___ : rises, then drops to 0 and stays.
      {0x04, {{0, 0}, {31, 31}, {32, 0}, {100, 0}}, true},
      // \\\\ : sawtooth down.
      {0x08, {{0, 31}, {31, 0}, {32, 31}, {33, 30}, {64, 31}}, false},
      // \/\/ from the top: ends repeat for two steps.
      {0x0A, {{0, 31}, {31, 0}, {32, 0}, {33, 1}, {63, 31}, {64, 31}, {65, 30}}, false},
      // \``` : falls to 0, then jumps to the top and holds.
      {0x0B, {{0, 31}, {31, 0}, {32, 31}, {200, 31}}, true},
      // //// : sawtooth up.
      {0x0C, {{0, 0}, {31, 31}, {32, 0}, {33, 1}}, false},
      // /``` : rises and holds at the top.
      {0x0D, {{0, 0}, {31, 31}, {32, 31}, {200, 31}}, true},
      // /\/\ : triangle whose ends last two steps each.
      {0x0E, {{0, 0}, {31, 31}, {32, 31}, {33, 30}, {63, 0}, {64, 0}, {65, 1}}, false},
      // /___ via hold+alternate: rises, then jumps to 0 and holds.
      {0x0F, {{0, 0}, {31, 31}, {32, 0}, {200, 0}}, true},
  };
  for (const auto& c : cases) {
    AY8910 ay;
    setReg(ay, 11, 1);
    setReg(ay, 12, 0);
    // Written after the period, since a shape write restarts the envelope. With period 1 a step
    // takes one tick: shape 0x0E climbs to 31 at tick 31, repeats it at 32 and is back at 0 by
    // tick 63.
    setReg(ay, 13, c.shape);
    int ticks = 0;
    for (const auto& [at, level] : c.checkpoints) {
      while (ticks < at) {
        ay.tick();
        ++ticks;
      }
      EXPECT_EQ(ay.getEnvelopeLevel(), level) << "shape " << int(c.shape) << " tick " << at;
    }
    EXPECT_EQ(ay.isEnvelopeHolding(), c.holdsAtEnd) << "shape " << int(c.shape);
  }
}

TEST(AY8910, EnvelopeStepLastsItsPeriodAndShapeWriteRestarts) {
  AY8910 ay;
  setReg(ay, 11, 3);
  setReg(ay, 13, 0x0C);
  // Two ticks are one short of the period, so the level has not moved yet.
  for (int i = 0; i < 2; ++i) ay.tick();
  EXPECT_EQ(ay.getEnvelopeLevel(), 0);
  ay.tick();
  EXPECT_EQ(ay.getEnvelopeLevel(), 1);
  for (int i = 0; i < 30; ++i) ay.tick();
  // 33 ticks at 3 per step make 11 steps.
  EXPECT_EQ(ay.getEnvelopeLevel(), 11);
  setReg(ay, 13, 0x0C);  // same value: still a restart
  EXPECT_EQ(ay.getEnvelopeLevel(), 0);
  // The counter restarts with the level, so the first step after a restart lasts its full period.
  EXPECT_EQ(ay.getEnvelopeCounter(), 0u);
}

TEST(AY8910, MixerGatesLevelsAndDividesByThree) {
  AY8910 ay;
  setReg(ay, 7, 0x3F);  // tone and noise off everywhere: constant levels
  setReg(ay, 8, 15);
  setReg(ay, 9, 0);
  setReg(ay, 10, 15);
  EXPECT_FLOAT_EQ(ay.getChannelOutput(0), 1.0f);
  EXPECT_FLOAT_EQ(ay.getChannelOutput(1), 0.0f);  // amplitude 0 is silent in both tables
  // The sum is divided by three whatever the number of sounding channels: (1 + 0 + 1) / 3.
  EXPECT_FLOAT_EQ(ay.computeMixerOutput(), 2.0f / 3.0f);
  ay.setChannelMute(2, true);
  EXPECT_FLOAT_EQ(ay.computeMixerOutput(), 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(ay.getChannelOutput(2), 1.0f);  // the raw output ignores mutes
  EXPECT_TRUE(ay.isChannelMuted(2));
  // A channel number outside 0 to 2 reads as not muted.
  EXPECT_FALSE(ay.isChannelMuted(7));
  ay.setChannelMute(2, false);

  // Tone enabled on A: the gate follows the flip-flop.
  setReg(ay, 7, 0x3E);
  setReg(ay, 0, 1);
  // The flip-flop starts low, which closes the gate; with period 1 the next tick opens it.
  EXPECT_FLOAT_EQ(ay.getChannelOutput(0), 0.0f);
  ay.tick();
  EXPECT_FLOAT_EQ(ay.getChannelOutput(0), 1.0f);

  // Envelope mode takes the envelope's level.
  setReg(ay, 8, 0x10);
  setReg(ay, 13, 0x00);
  setReg(ay, 7, 0x3F);
  EXPECT_FLOAT_EQ(ay.getChannelOutput(0), 1.0f);
}

TEST(AY8910, ConstantMixerSettlesToItsValue) {
  AY8910 ay;
  EXPECT_EQ(ay.sampleNow(), 0.0f);
  setReg(ay, 7, 0x3F);
  setReg(ay, 8, 15);
  // 64 ticks replace the whole mixer history, so nothing of the initial silence is left in the
  // filter. The result then shows that its weights add up to one.
  for (int i = 0; i < 64; ++i) ay.tick();
  EXPECT_NEAR(ay.sampleNow(), 1.0f / 3.0f, 1e-5);
}

TEST(AY8910, ModelChoosesTheChipsLevelTable) {
  AY8910 a, b;
  for (AY8910* ay : {&a, &b}) {
    setReg(*ay, 7, 0x3F);
    setReg(*ay, 8, 7);  // index 15
  }
  EXPECT_FLOAT_EQ(a.getChannelOutput(0), 0.1369f);
  a.setModel(AY8910::Model::YM2149F);
  EXPECT_EQ(a.getModel(), AY8910::Model::YM2149F);
  // Entry 15 of this table is 2^((15 - 31) / 4) = 2^-4 = 0.0625.
  EXPECT_FLOAT_EQ(a.getChannelOutput(0), 0.0625f);
  // The choice is the chip's own: another chip keeps its table, a copy takes it.
  EXPECT_FLOAT_EQ(b.getChannelOutput(0), 0.1369f);
  const AY8910 copy = a;
  EXPECT_FLOAT_EQ(copy.getChannelOutput(0), 0.0625f);
  // An unknown model selects the AY38910, even though the other one was active.
  a.setModel(static_cast<AY8910::Model>(5));
  EXPECT_EQ(a.getModel(), AY8910::Model::AY38910);
  EXPECT_FLOAT_EQ(a.getChannelOutput(0), 0.1369f);

  // This chip has 16 loudness levels in a 32-entry table, so entries come in equal pairs and two
  // envelope steps sound alike.
  for (int i = 0; i < 32; i += 2) EXPECT_EQ(AY8910::ayLevels_[i], AY8910::ayLevels_[i + 1]);
  // Entry 0 is exact silence and lies outside the formula, which would give about 0.0046 there.
  EXPECT_EQ(AY8910::ymLevels_[0], 0.0f);
  for (int i = 1; i < 32; ++i) EXPECT_NEAR(AY8910::ymLevels_[i], std::pow(2.0, (i - 31) / 4.0), 1e-6) << i;
}

TEST(AY8910, RegisterStoresAreMaskedAndPortsReadPulledUp) {
  AY8910 ay;
  const int masks[16] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF,
                         0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF};
  for (int r = 0; r < 16; ++r) {
    setReg(ay, r, 0xFF);
    EXPECT_EQ(ay.getRegister(r), masks[r]) << "R" << r;
  }
  // With bits 6 and 7 of R7 clear both ports are inputs and read 0xFF, whatever was stored in
  // them.
  setReg(ay, 7, 0x00);
  setReg(ay, 14, 0x12);
  setReg(ay, 15, 0x34);
  ay.setRegisterAddress(14);
  EXPECT_EQ(ay.readRegister(), 0xFF);
  ay.setRegisterAddress(0x1F);  // address wraps into 0-15
  EXPECT_EQ(ay.readRegister(), 0xFF);
  // Both ports become outputs, and the values stored while they were inputs now read back.
  setReg(ay, 7, 0xC0);
  ay.setRegisterAddress(14);
  EXPECT_EQ(ay.readRegister(), 0x12);
  ay.setRegisterAddress(15);
  EXPECT_EQ(ay.readRegister(), 0x34);
  // The last-write record follows data writes only; selecting registers 14 and 15 did not change
  // it.
  EXPECT_EQ(ay.getLastRegister(), 7);
  EXPECT_EQ(ay.getLastValue(), 0xC0);
}

TEST(AY8910, StateRoundTripAndOlderEnvelopeForm) {
  AY8910 ay;
  toneA(ay, 300);
  setReg(ay, 6, 9);
  setReg(ay, 11, 5);
  setReg(ay, 13, 0x0E);
  // 777 ticks stop the generators mid-period: the tone counter is at 777 - 2 * 300 = 177, and the
  // envelope counter at 2 of 5.
  for (int i = 0; i < 777; ++i) ay.tick();
  uint8_t saved[AY8910::STATE_SIZE];
  ASSERT_EQ(ay.exportState(saved), 48);
  AY8910 copy;
  copy.importState(saved);
  uint8_t again[AY8910::STATE_SIZE];
  copy.exportState(again);
  EXPECT_EQ(std::memcmp(saved, again, sizeof saved), 0);
  // Equal blocks only cover what is exported; running both chips on shows that nothing which
  // shapes the output was left out.
  for (int i = 0; i < 500; ++i) {
    ay.tick();
    copy.tick();
    ASSERT_EQ(ay.computeMixerOutput(), copy.computeMixerOutput()) << i;
  }

  // A 16-step level: holding, and mid-ramp with and without a due step.
  uint8_t old[AY8910::STATE_SIZE] = {};
  old[11] = 4;     // envelope period 4
  old[13] = 0x0C;  // rising sawtooth
  // One 16-step level covers two of the 32 levels: 6 becomes 12 or 13. With the counter at 1,
  // below the period of 4, the first half is still running, hence 12.
  old[31] = 6;
  old[44] = 2;  // rising, not holding
  old[40] = 1;  // counter below the period
  AY8910 restored;
  restored.importState(old);
  EXPECT_EQ(restored.getEnvelopeLevel(), (12 | 1) ^ 1);
  // A counter of 6 has passed the period of 4, so one step is made up: level 12 becomes 13 and 6 -
  // 4 = 2 ticks remain.
  old[40] = 6;  // a step was due
  restored.importState(old);
  EXPECT_EQ(restored.getEnvelopeLevel(), 13);
  EXPECT_EQ(restored.getEnvelopeCounter(), 2u);
  old[44] = 1;  // holding
  restored.importState(old);
  // A held level takes the upper entry of its pair, except that 0 stays 0, as checked below.
  EXPECT_EQ(restored.getEnvelopeLevel(), 13);
  old[31] = 0;
  restored.importState(old);
  EXPECT_EQ(restored.getEnvelopeLevel(), 0);
}

TEST(AY8910, StateFromOutsideCannotIndexPastTables) {
  uint8_t bad[AY8910::STATE_SIZE];
  std::memset(bad, 0xFF, sizeof bad);
  bad[45] = 1;
  AY8910 ay;
  ay.importState(bad);
  EXPECT_LE(ay.getEnvelopeLevel(), 31);
  EXPECT_LE(ay.getSelectedRegister(), 15);
  // This store goes to the selected register taken from the block, so import must already have
  // brought it into 0 to 15.
  ay.writeRegister(0x55);
  for (int i = 0; i < 100; ++i) ay.tick();
  const float out = ay.computeMixerOutput();
  EXPECT_GE(out, 0.0f);
  EXPECT_LE(out, 1.0f);
}

// The tick phase and mixer history: taken whole and only when they could
// have come from a chip; the 48-byte block alone leaves them as they are.
TEST(AY8910, RunStateIsCheckedBeforeItIsTaken) {
  AY8910 ay;
  toneA(ay, 77);
  // 333 * 2.6640625 = 887.1328125 ticks, which leaves a fractional phase. Without one, the later
  // phase comparisons could pass on a value that was never restored.
  std::vector<float> out(333);
  ay.generateSamples(out.data(), static_cast<int>(out.size()), 48000);
  std::vector<uint8_t> saved;
  k7m::StateWriter writer(saved);
  ay.serializeRunState(writer);
  ASSERT_EQ(saved.size(), static_cast<size_t>(AY8910::RUN_STATE_SIZE));
  ASSERT_NE(ay.getTickPhase(), 0.0);

  // Each variant damages its own copy of the good bytes, so a refusal can only come from that one
  // change. The phase is at offset 0, the index at 8, and history value k at 9 + 4 * k.
  const auto patched = [&](size_t offset, const void* value, size_t size) {
    std::vector<uint8_t> bytes = saved;
    std::memcpy(&bytes[offset], value, size);
    return bytes;
  };
  // A valid phase is at least 0 and less than 1, so exactly 1 must already be refused.
  const double phaseOne = 1.0;
  const double phaseNegative = -0.25;
  const uint8_t indexOut = 64;
  // Three channels of at most 1, divided by three, cannot exceed 1.
  const float tooLoud = 1.5f;
  // NaN makes every ordering comparison false, so a check that only looks for values below 0 or
  // above 1 would let it through.
  const float nan = std::nanf("");
  const std::vector<uint8_t> refused[] = {
      patched(0, &phaseOne, 8),     patched(0, &phaseNegative, 8),
      patched(8, &indexOut, 1),     patched(9 + 4 * 10, &tooLoud, 4),
      patched(9 + 4 * 63, &nan, 4), std::vector<uint8_t>(saved.begin(), saved.end() - 1)};
  for (const std::vector<uint8_t>& bytes : refused) {
    AY8910 fresh;
    k7m::StateReader reader(bytes.data(), bytes.size());
    EXPECT_FALSE(fresh.deserializeRunState(reader));
    // A refused state must leave the chip as built: phase zero and a silent history.
    EXPECT_EQ(fresh.getTickPhase(), 0.0);
    EXPECT_EQ(fresh.sampleNow(), 0.0f);
  }

  AY8910 copy;
  k7m::StateReader reader(saved.data(), saved.size());
  ASSERT_TRUE(copy.deserializeRunState(reader));
  EXPECT_EQ(copy.getTickPhase(), ay.getTickPhase());
  EXPECT_EQ(copy.sampleNow(), ay.sampleNow());

  uint8_t block[AY8910::STATE_SIZE];
  AY8910().exportState(block);
  AY8910 blockOnly = copy;
  blockOnly.importState(block);
  EXPECT_EQ(blockOnly.getTickPhase(), ay.getTickPhase());
}

TEST(AY8910, ChannelSamplesAndBadRates) {
  AY8910 ay;
  toneA(ay, 8);  // flips every 8 ticks: 16 ticks a period
  std::vector<float> raw(256);
  AY8910 copy = ay;
  copy.generateChannelSamples(raw.data(), 256, 48000, 0);
  int high = 0;
  for (float v : raw) {
    // Channel samples bypass the filter, so only the two gate levels may appear.
    EXPECT_TRUE(v == 0.0f || v == 1.0f);
    high += v == 1.0f;
  }
  // A square wave is high half the time, 128 of 256 samples; the margin covers the period cut off
  // at the end.
  EXPECT_NEAR(high, 128, 8);
  // 9.0 cannot come from the chip, so zeros afterwards prove that the buffer was written, here for
  // a channel that does not exist.
  std::vector<float> none(16, 9.0f);
  copy.generateChannelSamples(none.data(), 16, 48000, 3);
  for (float v : none) EXPECT_EQ(v, 0.0f);
  std::fill(none.begin(), none.end(), 9.0f);
  copy.generateSamples(none.data(), 16, 0);  // no rate must not spin forever
  for (float v : none) EXPECT_EQ(v, 0.0f);
  // The original was not touched by work on its copy.
  EXPECT_EQ(ay.getToneCounter(0), 0u);
}

std::vector<std::string> logged;
// The text is copied into a string, so it does not matter how long the caller's buffer lives.
void captureLog(const char* line) { logged.emplace_back(line); }

TEST(AY8910, DebugLogLinesGoToTheSink) {
  EXPECT_FALSE(k7m::hasDebugLogSink());
  k7m::setDebugLogSink(captureLog);
  EXPECT_TRUE(k7m::hasDebugLogSink());
  AY8910 ay;
  ay.setPsgId(2);
  // A sink alone produces nothing; the single line expected below comes from the second write.
  setReg(ay, 7, 0x3E);  // logging still off
  AY8910::setDebugLogging(true);
  setReg(ay, 7, 0x3E);
  // The switch is static and covers all chips, so it is turned off again at once.
  AY8910::setDebugLogging(false);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "PSG2: R7 (Mixer) = $3E (62)");
  logged.clear();
  k7m::debugLog("%s", std::string(600, 'x').c_str());
  ASSERT_EQ(logged.size(), 1u);
  // A long line is cut to 511 characters, which with the terminator makes 512 bytes. The call also
  // shows that debugLog itself does not depend on the chip's logging switch.
  EXPECT_EQ(logged[0].size(), 511u);
  k7m::setDebugLogSink(nullptr);
  EXPECT_FALSE(k7m::hasDebugLogSink());
  k7m::debugLog("dropped");
  EXPECT_EQ(logged.size(), 1u);
}

}  // namespace
