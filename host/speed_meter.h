#pragma once

#include <deque>

namespace k7m::native {

// How fast the machine runs on this host: the machine time its chunks covered
// over the real time they took, across the last couple of seconds. A host
// that keeps up reads 1; one that falls behind reads less; a paused machine
// reads 0.
class SpeedMeter {
 public:
  static constexpr double WINDOW_SECONDS = 2.0;
  // Less than this much real time gives no reading yet.
  static constexpr double LEAST_SPAN_SECONDS = 0.25;

  // A chunk ended at `now` (seconds on a steady clock) having run
  // `machineSeconds` of the machine's own time.
  void add(double now, double machineSeconds);
  // The ratio, or a negative value while there is no reading.
  double ratio() const;
  void reset();

 private:
  struct Sample {
    double time;
    double machineTotal;
  };
  std::deque<Sample> samples;
  double machineTotal = 0.0;
};

}  // namespace k7m::native
