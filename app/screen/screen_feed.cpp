#include "app/screen/screen_feed.h"

#include <cstring>
#include <vector>

#include "app/screen/no_signal.h"
#include "core/machine_profile.h"

namespace k7m::native {

void ScreenFeed::update(ScreenRenderer& renderer, bool powered, const Frame* taken, const MachineProfile* profile) {
  if (powered != lastPowered) {
    lastPowered = powered;
    showNoSignal = true;
    renderer.clearPersistence();
  }
  if (powered) {
    if (taken && taken->pixels) {
      renderer.upload(taken->pixels, taken->width, taken->height);
      shownHash = pictureHash(*taken);
    }
    return;
  }
  if (!showNoSignal || !profile) return;
  showNoSignal = false;
  shownHash = 0;
  const std::vector<uint8_t> picture = buildNoSignalFrame(
      profile->frameWidth, profile->frameHeight, noSignalMachineName(profile->displayName ? profile->displayName : ""));
  if (!picture.empty()) renderer.upload(picture.data(), profile->frameWidth, profile->frameHeight);
}

bool ScreenFeed::wouldChange(bool powered, const Frame* taken) const {
  if (powered != lastPowered) return true;
  if (!powered) return showNoSignal;
  return taken && taken->pixels && pictureHash(*taken) != shownHash;
}

uint64_t ScreenFeed::pictureHash(const Frame& frame) {
  // A multiply-and-rotate mix over whole words: any changed pixel changes it,
  // at a small fraction of the cost of drawing the picture.
  const size_t bytes = size_t(frame.width) * size_t(frame.height) * 4;
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ bytes;
  size_t at = 0;
  for (; at + 8 <= bytes; at += 8) {
    uint64_t word;
    std::memcpy(&word, frame.pixels + at, 8);
    hash = ((hash ^ word) * 0xFF51AFD7ED558CCDull);
    hash ^= hash >> 29;
  }
  for (; at < bytes; ++at) hash = (hash ^ frame.pixels[at]) * 0x100000001B3ull;
  return hash | 1;  // never 0, which stands for the no-signal picture
}

}  // namespace k7m::native
