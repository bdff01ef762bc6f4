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

}  // namespace k7m
