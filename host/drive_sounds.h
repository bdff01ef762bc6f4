#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace k7m::native {

// The click of a 5.25-inch drive head stepping to a new track, synthesised
// once and restarted each time the drive panel bumps the trigger.
class DriveSounds {
 public:
  explicit DriveSounds(double sampleRate);

  // Adds the click into interleaved stereo samples; render thread only.
  void mix(float* out, size_t frames, float gain);

  std::vector<float> click;
  std::atomic<uint32_t> trigger{0};
  // Set by the user interface while the render thread mixes.
  std::atomic<bool> enabled{true};
  uint32_t lastTrigger = 0;
  uint64_t position = 0;
  bool playing = false;
};

}  // namespace k7m::native
