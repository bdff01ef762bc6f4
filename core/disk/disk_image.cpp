#include "core/disk/disk_image.h"

#include <algorithm>

namespace k7m {

int DiskImage::stepHead(uint8_t phases, int quarterTrack, int maxQuarterTrack) {
  // Where each combination of magnets pulls, in quarter tracks modulo 8; -1
  // where the pulls cancel.
  static constexpr int8_t PULL[16] = {-1, 0, 2, 1, 4, -1, 3, 2, 6, 7, -1, 0, 5, 6, 4, -1};
  const int pull = PULL[phases & 15];
  if (pull < 0) return quarterTrack;
  const int ahead = ((pull - quarterTrack) % 8 + 8) % 8;
  if (ahead == 4) return quarterTrack;
  return std::clamp(quarterTrack + (ahead < 4 ? ahead : ahead - 8), 0, maxQuarterTrack);
}

bool DiskImage::switchMagnet(uint8_t& phases, int phase, bool on) {
  if (phase < 0 || phase > 3) return false;
  const uint8_t bit = static_cast<uint8_t>(1u << phase);
  phases = static_cast<uint8_t>(on ? phases | bit : phases & ~bit);
  return true;
}

}  // namespace k7m
