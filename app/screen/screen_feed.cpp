/*
 * Passes pictures to the renderer and remembers which kind it holds, so that standing still costs
 * no upload.
 */
#include "app/screen/screen_feed.h"

#include <vector>

#include "app/screen/no_signal.h"
#include "core/machine_profile.h"

namespace k7m::native {

void ScreenFeed::update(ScreenRenderer& renderer, bool powered, const Frame* taken, const MachineProfile* profile) {
  // A switch in either direction makes the no-signal picture due again and wipes the burn-in.
  if (powered != lastPowered) {
    lastPowered = powered;
    showNoSignal = true;
    renderer.clearPersistence();
  }
  if (powered) {
    if (taken && taken->pixels && (taken->changed || !machineShown)) {
      renderer.upload(taken->pixels, taken->width, taken->height);
      machineShown = true;
    }
    return;
  }
  // Without a profile the flag stays set, so the picture is still due once a model is chosen.
  if (!showNoSignal || !profile) return;
  showNoSignal = false;
  machineShown = false;
  const std::vector<uint8_t> picture = buildNoSignalFrame(
      profile->frameWidth, profile->frameHeight, noSignalMachineName(profile->displayName ? profile->displayName : ""));
  if (!picture.empty()) renderer.upload(picture.data(), profile->frameWidth, profile->frameHeight);
}

bool ScreenFeed::wouldChange(bool powered, const Frame* taken) const {
  if (powered != lastPowered) return true;
  if (!powered) return showNoSignal;
  return taken && taken->pixels && (taken->changed || !machineShown);
}

}  // namespace k7m::native
