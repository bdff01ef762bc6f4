#include "core/speaker.h"

#include <algorithm>
#include <cstring>

#include "core/machine_profile.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

// One chunk of 800 frames at speed 8 spans 136,400 cycles; a toggle loop
// flipping every 4 cycles fills about 34,000 entries. Reserving that much up
// front keeps the emulation thread from allocating in the usual worst case.
constexpr size_t INITIAL_TOGGLE_CAPACITY = 65536;

constexpr float LOW_PASS = 0.15f;
constexpr float DC_KEEP = 0.995f;
constexpr float DC_TAKE = 0.004999995f;

}  // namespace

Audio::Audio(const MachineProfile& profile) {
  toggles.reserve(INITIAL_TOGGLE_CAPACITY);
  setMachine(profile);
}

void Audio::reset() {
  level = 0;
  toggles.clear();
  lastEndCycle = 0;
  lowPass = 0.0f;
  dcTrack = 0.0f;
}

void Audio::setMachine(const MachineProfile& profile) {
  if (profile.timing.clockHz > 0.0) cyclesPerSample = profile.timing.clockHz / SAMPLE_RATE;
}

void Audio::setSpeedMultiplier(int multiplier) { speedMultiplier = std::clamp(multiplier, 1, 8); }

void Audio::toggleSpeaker(uint64_t cycle) {
  if (toggles.size() >= MAX_PENDING_TOGGLES) {
    // Flips this old lie before any window a chunk can still cover, where
    // they only flip the level; dropping an even number leaves it as is.
    const size_t drop = (toggles.size() / 2) & ~size_t{1};
    toggles.erase(toggles.begin(), toggles.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  toggles.push_back(cycle);
}

int Audio::generateStereoSamples(float* out, int frames, uint64_t endCycle) {
  if (frames <= 0 || !out) return 0;

  const uint64_t expected = static_cast<uint64_t>(cyclesPerSample * frames * static_cast<double>(speedMultiplier));
  uint64_t start;
  uint64_t span;
  if (endCycle > lastEndCycle && endCycle - lastEndCycle <= 2 * expected) {
    start = lastEndCycle;
    span = endCycle - lastEndCycle;
  } else {
    // First call, a jump or a long pause: take the usual span before the end.
    start = endCycle >= expected ? endCycle - expected : 0;
    span = endCycle - start;
  }
  const double step = static_cast<double>(span) / frames;

  int mixed = 0;
  if (mockingboard) mixed = std::clamp(mockingboard->consumeStereoSamples(out, frames), 0, frames);
  std::fill(out + 2 * mixed, out + 2 * frames, 0.0f);

  const size_t count = toggles.size();
  size_t t = 0;
  for (int j = 0; j < frames; ++j) {
    const uint64_t windowStart = start + static_cast<uint64_t>(step * j);
    const uint64_t windowEnd = start + static_cast<uint64_t>(step * (j + 1));
    uint64_t high = 0;
    uint64_t low = 0;
    uint64_t boundary = windowStart;
    while (t < count && toggles[t] < windowEnd) {
      const uint64_t cycle = toggles[t];
      if (cycle >= windowStart) {
        (level ? high : low) += cycle - boundary;
        boundary = cycle;
      }
      level ^= 1;
      ++t;
    }
    if (windowEnd > boundary) (level ? high : low) += windowEnd - boundary;

    const uint64_t total = high + low;
    const float raw =
        total ? static_cast<float>((static_cast<double>(high) - static_cast<double>(low)) / static_cast<double>(total))
              : 0.0f;
    const float lowPassBefore = lowPass;
    const float dcTrackBefore = dcTrack;
    lowPass += LOW_PASS * (raw - lowPass);
    dcTrack = DC_KEEP * dcTrack + DC_TAKE * lowPass;
    const float s = std::clamp(lowPass - dcTrack, -1.0f, 1.0f);
    out[2 * j] = 0.5f * s + 0.5f * out[2 * j];
    out[2 * j + 1] = 0.5f * s + 0.5f * out[2 * j + 1];
    // A speaker at rest with both filters settled (the step left them
    // exactly as they were) gives this sample again until the chunk ends:
    // no toggle is left, and every window holds at least one cycle.
    if (t == count && step >= 1.0 && total != 0 && lowPass == lowPassBefore && dcTrack == dcTrackBefore) [[unlikely]] {
      for (int k = j + 1; k < frames; ++k) {
        out[2 * k] = 0.5f * s + 0.5f * out[2 * k];
        out[2 * k + 1] = 0.5f * s + 0.5f * out[2 * k + 1];
      }
      break;
    }
  }

  if (t > 0) toggles.erase(toggles.begin(), toggles.begin() + static_cast<std::ptrdiff_t>(t));
  lastEndCycle = endCycle;
  return frames;
}

void Audio::serialize(StateWriter& out) const { out.u8(static_cast<uint8_t>(level)); }

bool Audio::deserialize(StateReader& in) {
  const uint8_t stored = in.u8();
  if (in.failed()) return false;
  level = stored ? 1 : 0;
  return true;
}

void Audio::restoreResting(bool high, uint64_t cycle) {
  level = high ? 1 : 0;
  toggles.clear();
  lastEndCycle = cycle;
  lowPass = high ? 1.0f : -1.0f;
  dcTrack = lowPass;
}

void Audio::serializeRunState(StateWriter& out) const {
  out.u64(lastEndCycle);
  for (float value : {lowPass, dcTrack}) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    out.u32(bits);
  }
  out.u32(static_cast<uint32_t>(toggles.size()));
  for (uint64_t cycle : toggles) out.u64(cycle);
}

bool Audio::deserializeRunState(StateReader& in) {
  const uint64_t endCycle = in.u64();
  float filters[2];
  for (float& value : filters) {
    const uint32_t bits = in.u32();
    std::memcpy(&value, &bits, sizeof value);
  }
  const uint32_t count = in.u32();
  if (in.failed() || count > MAX_PENDING_TOGGLES || count > in.remaining() / 8) return false;
  // The filters follow a level between -1 and 1.
  for (float value : filters)
    if (!(value >= -1.0f && value <= 1.0f)) return false;
  std::vector<uint64_t> flips(count);
  for (uint64_t& cycle : flips) cycle = in.u64();
  if (in.failed() || !std::is_sorted(flips.begin(), flips.end())) return false;

  lastEndCycle = endCycle;
  lowPass = filters[0];
  dcTrack = filters[1];
  toggles.assign(flips.begin(), flips.end());
  return true;
}

}  // namespace k7m
