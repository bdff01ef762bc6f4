#include "core/disk/disk_image.h"

#include <algorithm>

namespace k7m {

int DiskImage::stepHead(uint8_t phases, int quarterTrack, int maxQuarterTrack) {
  const int halfTrack = quarterTrack / 2;
  const int next = (phases >> ((halfTrack + 1) & 3)) & 1;
  const int previous = (phases >> ((halfTrack - 1) & 3)) & 1;
  if (next == previous) return quarterTrack;
  return std::clamp(quarterTrack + 2 * (next - previous), 0, maxQuarterTrack);
}

bool DiskImage::switchMagnet(uint8_t& phases, int phase, bool on) {
  if (phase < 0 || phase > 3) return false;
  const uint8_t bit = static_cast<uint8_t>(1u << phase);
  phases = static_cast<uint8_t>(on ? phases | bit : phases & ~bit);
  return true;
}

}  // namespace k7m
