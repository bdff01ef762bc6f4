// A chip whose recent mixer values are all zero skips the resampler: these
// cases check the samples against the resampler itself as a note dies away.
#include <bit>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/cards/ay8910.h"
#include "core/cards/resampler.h"
#include "core/state_stream.h"

namespace {

using k7m::AY8910;

void setReg(AY8910& ay, uint8_t reg, uint8_t value) {
  ay.setRegisterAddress(reg);
  ay.writeRegister(value);
}

TEST(AY8910Silence, TheTailRingsUntilTheRingIsZeroThenGivesPlusZero) {
  for (double phase : {0.0, 0.37, 0.99}) {
    SCOPED_TRACE(phase);
    AY8910 ay;
    setReg(ay, 7, 0x3F);
    setReg(ay, 8, 15);
    for (int i = 0; i < 80; ++i) ay.tick();
    const float level = ay.computeMixerOutput();
    ASSERT_GT(level, 0.0f);
    setReg(ay, 8, 0);
    ay.advance(phase);
    for (int silent = 0; silent <= 70; ++silent) {
      // The ring as the chip holds it, newest value last before slot 0.
      float ring[AY8910::HISTORY_SIZE];
      for (int k = 0; k < AY8910::HISTORY_SIZE; ++k) ring[(-1 - k) & 63] = k < silent ? 0.0f : level;
      const float expected = k7m::resampleHistory(ring, 0, ay.getTickPhase());
      const float got = ay.sampleNow();
      ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(expected)) << silent;
      EXPECT_EQ(ay.historyIsSilent(), silent >= AY8910::HISTORY_SIZE) << silent;
      if (silent < AY8910::HISTORY_SIZE) {
        EXPECT_NE(got, 0.0f) << silent;
      }
      ay.tick();
    }
    // A new note ends the shortcut at once.
    setReg(ay, 8, 15);
    ay.tick();
    EXPECT_FALSE(ay.historyIsSilent());
    ay.tick();  // the newest value meets a zero tap at phase 0
    EXPECT_NE(ay.sampleNow(), 0.0f);
  }
}

// Whole runs of silent ticks are taken at once; the generators must end
// exactly where single ticks leave them, including periods changed below
// their counters, envelopes that end and hold, and muted channels.
TEST(AY8910Silence, RunsOfSilentTicksMoveTheGeneratorsAsSingleTicks) {
  uint32_t x = 2024;
  auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
  };
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    AY8910 bulk, single;
    const bool loud = trial % 10 == 9;  // an audible chip never takes the shortcut
    for (int step = 0; step < 40; ++step) {
      // New periods and shapes now and then, with the counters where
      // they are, so some counters sit above their new period.
      if (step % 8 == 0) {
        for (AY8910* ay : {&bulk, &single}) {
          uint32_t y = x;
          auto r = [&y] {
            y = y * 22695477u + 1u;
            return y >> 16;
          };
          for (uint8_t reg : {0, 1, 2, 3, 4, 5, 6, 11, 12})
            setReg(*ay, reg, static_cast<uint8_t>(r() % (reg == 1 || reg == 3 || reg == 5 || reg == 12 ? 2 : 24)));
          setReg(*ay, 7, static_cast<uint8_t>(r()));
          for (uint8_t reg : {8, 9, 10}) setReg(*ay, reg, loud && reg == 8 ? 0x0F : (r() % 3 == 0 ? 0x10 : 0x00));
          if (step % 16 == 0) setReg(*ay, 13, static_cast<uint8_t>(r()));
          for (int ch = 0; ch < 3; ++ch) ay->setChannelMute(ch, (r() & 3) == 0);
        }
        next();
      }
      const double ticks = static_cast<double>(next() % 4000) / 64.0;
      bulk.advance(ticks);
      // The same span one tick at a time.
      double phase = single.getTickPhase() + ticks;
      while (phase >= 1.0) {
        phase -= 1.0;
        single.tick();
      }
      single.advance(phase - single.getTickPhase());
      uint8_t a[AY8910::STATE_SIZE], b[AY8910::STATE_SIZE];
      bulk.exportState(a);
      single.exportState(b);
      ASSERT_EQ(std::vector<uint8_t>(a, a + sizeof a), std::vector<uint8_t>(b, b + sizeof b)) << step;
      ASSERT_EQ(bulk.getTickPhase(), single.getTickPhase()) << step;
      ASSERT_EQ(std::bit_cast<uint32_t>(bulk.sampleNow()), std::bit_cast<uint32_t>(single.sampleNow())) << step;
    }
  }
}

// The noise register taken many steps at once, against single ticks, for
// every noise period class and for registers restored with bits above the
// 17 (which drain into it one place a step).
TEST(AY8910Silence, BulkNoiseStepsMatchSingleTicks) {
  constexpr size_t NOISE_SHIFT_AT = 16 + 1 + 12 + 3 + 4;  // offset in the state block
  struct Case {
    uint32_t shift;
    uint8_t period;
  };
  const Case cases[] = {{1u, 0},           {1u, 1},           {0x1FFFFu, 7},      {0x0A5A5u, 0x1F},
                        {0u, 3},           {0x20000u, 1},     {0xFFFFFFFFu, 0},   {0x80000001u, 2},
                        {0xDEADBEEFu, 5},  {0x10000u, 0x1E}};
  for (const Case& c : cases) {
    for (uint64_t ticks : {1u, 2u, 3u, 27u, 28u, 29u, 30u, 31u, 57u, 500u, 4099u}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.shift << " period " << int(c.period) << std::dec << " ticks "
                                      << ticks);
      AY8910 bulk, single;
      uint8_t state[AY8910::STATE_SIZE];
      for (AY8910* ay : {&bulk, &single}) {
        setReg(*ay, 6, c.period);
        ay->exportState(state);
        k7m::storeLE32(state + NOISE_SHIFT_AT, c.shift);
        ay->importState(state);
        ASSERT_EQ(ay->getNoiseShift(), c.shift);
      }
      // Silent: every channel at a fixed zero level.
      bulk.silentTicks(ticks);
      for (uint64_t i = 0; i < ticks; ++i) single.tick();
      EXPECT_EQ(bulk.getNoiseShift(), single.getNoiseShift());
      EXPECT_EQ(bulk.getNoiseCounter(), single.getNoiseCounter());
    }
  }
}

}  // namespace
