#include <gtest/gtest.h>

#include "host/speed_meter.h"

namespace k7m::native {
namespace {

constexpr double kChunk = 800.0 / 48000.0;

// Chunks of machine time, each finished `realPerChunk` seconds after the last.
double ratioAfter(SpeedMeter& meter, double& now, int chunks, double realPerChunk, double machinePerChunk) {
  for (int i = 0; i < chunks; ++i) {
    now += realPerChunk;
    meter.add(now, machinePerChunk);
  }
  return meter.ratio();
}

TEST(SpeedMeter, ReadsTheShareOfRealTimeTheMachineKeepsUpWith) {
  struct Case {
    const char* what;
    double realPerChunk, machinePerChunk, ratio;
  };
  const Case cases[] = {
      {"keeping up", kChunk, kChunk, 1.0},
      {"half as fast as real time", 2 * kChunk, kChunk, 0.5},
      {"paused", kChunk, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SpeedMeter meter;
    double now = 100.0;
    EXPECT_NEAR(ratioAfter(meter, now, 300, c.realPerChunk, c.machinePerChunk), c.ratio, 1e-9) << c.what;
  }
}

TEST(SpeedMeter, ReadsNothingUntilAQuarterSecondHasPassed) {
  SpeedMeter meter;
  double now = 5.0;
  EXPECT_LT(meter.ratio(), 0.0);
  EXPECT_LT(ratioAfter(meter, now, 10, kChunk, kChunk), 0.0);  // a sixth of a second
  EXPECT_NEAR(ratioAfter(meter, now, 10, kChunk, kChunk), 1.0, 1e-9);
  meter.reset();
  EXPECT_LT(meter.ratio(), 0.0);
}

// Audio pacing runs chunks in bursts; over the window the bursts even out,
// and a stall older than the window is forgotten.
TEST(SpeedMeter, EvensOutBurstsAndForgetsWhatLeftTheWindow) {
  SpeedMeter meter;
  double now = 0.0;
  for (int burst = 0; burst < 150; ++burst) {
    meter.add(now + 0.001, kChunk);
    meter.add(now + 0.002, kChunk);
    now += 2 * kChunk;
  }
  EXPECT_NEAR(meter.ratio(), 1.0, 0.01);
  now += 1.0;  // a second-long stall
  meter.add(now, kChunk);
  EXPECT_LT(meter.ratio(), 0.7);
  ratioAfter(meter, now, 200, kChunk, kChunk);
  EXPECT_NEAR(meter.ratio(), 1.0, 1e-9);
}

}  // namespace
}  // namespace k7m::native
