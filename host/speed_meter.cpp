#include "host/speed_meter.h"

namespace k7m::native {

void SpeedMeter::add(double now, double machineSeconds) {
  machineTotal += machineSeconds;
  samples.push_back({now, machineTotal});
  // Keep one sample at or before the window's start, so the span covers it.
  while (samples.size() > 2 && samples[1].time <= now - WINDOW_SECONDS) samples.pop_front();
}

double SpeedMeter::ratio() const {
  if (samples.size() < 2) return -1.0;
  const Sample& first = samples.front();
  const Sample& last = samples.back();
  const double span = last.time - first.time;
  if (span < LEAST_SPAN_SECONDS) return -1.0;
  return (last.machineTotal - first.machineTotal) / span;
}

void SpeedMeter::reset() {
  samples.clear();
  machineTotal = 0.0;
}

}  // namespace k7m::native
