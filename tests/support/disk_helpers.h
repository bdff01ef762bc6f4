#pragma once

// What tests read of disk images beyond what the program asks of them,
// through the images' own public parts.
#include <algorithm>

#include "core/disk/woz_disk_image.h"

namespace tessan::test {

// Whether any track of the image is held as flux timing rather than bits.
inline bool holdsFluxTrack(const k7m::WozDiskImage& image) {
  const auto& tracks = image.getTracks();
  return std::any_of(tracks.begin(), tracks.end(), [](const auto& track) { return track.present && track.isFlux; });
}

}  // namespace tessan::test
