#include "app/screen/screen_feed.h"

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
    if (taken && taken->pixels) renderer.upload(taken->pixels, taken->width, taken->height);
    return;
  }
  if (!showNoSignal || !profile) return;
  showNoSignal = false;
  const std::vector<uint8_t> picture = buildNoSignalFrame(
      profile->frameWidth, profile->frameHeight, noSignalMachineName(profile->displayName ? profile->displayName : ""));
  if (!picture.empty()) renderer.upload(picture.data(), profile->frameWidth, profile->frameHeight);
}

}  // namespace k7m::native
