/*
 * Gathers what the status bar shows from the drives, the emulation, the settings and the input
 * routing into one value, and supplies the callbacks that carry mute and volume changes back. The
 * facts are taken afresh for each drawing, before the callbacks can run, so a change they make
 * shows in the next one.
 */
#include <algorithm>
#include <string>

#include "app/controller/app.h"

namespace k7m::native {

StatusFacts App::statusFacts() const {
  StatusFacts facts;
  for (int drive = 0; drive < 2; ++drive) {
    const DiskDrives::Drive& d = media.diskDrives->drives[drive];
    // Writing counts only while the disk spins, so a drive with `writing` set but standing still
    // does not light as writing.
    facts.lamps.push_back({"Disk " + std::to_string(drive + 1), d.hasDisk, d.spinning, d.spinning && d.writing});
  }
  if (media.disk35Drives->isIIgs) {
    for (int drive = 0; drive < 2; ++drive) {
      const bool present = media.disk35Drives->hasDisk(drive);
      // The last field is fixed at false: the lamps of these drives never report writing.
      facts.lamps.push_back(
          {"3.5 " + std::to_string(drive + 1), present, present && media.disk35Drives->drives[drive].motorOn, false});
    }
  }
  if (media.hardDrives->smartPortPresent) {
    for (int device = 0; device < 2; ++device) {
      const HardDrives::Device& d = media.hardDrives->devices[size_t(device)];
      const bool active = d.busyFrames > 0;
      facts.lamps.push_back({"HD " + std::to_string(device + 1), media.hardDrives->hasImage(device), active,
                             active && d.busyWrite});
    }
  }
  facts.powered = emulation.powered.load();
  facts.iigs = currentProfile != nullptr && currentProfile->isIIgs;
  // Until a profile is set the Apple keys count as present, while the line above counts the
  // machine as no IIgs.
  facts.hasAppleKeys = currentProfile == nullptr || currentProfile->hasAppleKeys != 0;
  facts.clockMhz = emulation.clockMhz.load(std::memory_order_relaxed);
  facts.speedRatio = emulation.speedRatio.load(std::memory_order_relaxed);
  facts.paused = emulation.machinePaused.load(std::memory_order_relaxed);
  // The stored speed may be zero or negative; the bar then gets 1.
  facts.multiplier = std::max(settings.speed, 1);
  facts.keyboardToMachine = input.keyboardToMachine;
  facts.commandIsOpenApple = commandIsOpenApple();
  facts.cursorKeys = settings.cursorKeys;
  facts.mouseCaptured = input.mouseCaptured;
  facts.machineHasMouse = input.machineHasMouse;
  facts.audioRunning = emulation.audio.running();
  facts.muted = settings.muted;
  facts.volume = settings.volume;
  return facts;
}

void App::drawStatusBar() {
  StatusActions actions;
  actions.toggleMute = [this] {
    settings.muted = !settings.muted;
    emulation.setMuted(settings.muted);
    markSettingsChanged();
  };
  actions.setVolume = [this](float volume) {
    settings.volume = volume;
    emulation.setVolume(volume);
    // Moving the volume while muted also ends the mute, in the settings and in the emulation
    // together.
    if (settings.muted) {
      settings.muted = false;
      emulation.setMuted(false);
    }
    markSettingsChanged();
  };
  k7m::native::drawStatusBar(statusFacts(), actions);
}

}  // namespace k7m::native
