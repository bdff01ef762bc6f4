#include "app/controller/app.h"

#include <imgui_internal.h>

#include <algorithm>

#include "app/platform/file_helpers.h"
#include "app/screen/screen_renderer.h"
#include "core/cards/ay8910.h"
#include "core/cards/mockingboard_card.h"
#include "core/video.h"
#include "core/machine/emulator.h"

namespace k7m::native {

namespace {

constexpr size_t BATTERY_RAM_BYTES = 256;

const MachineProfile& effectiveProfile(const App& app, MachineId id) {
  if (static_cast<int>(id) > 3) return APPLE_IIE_PROFILE;
  const MachineProfile& ntsc = *MACHINE_PROFILES[static_cast<int>(id)];
  if (app.standardFor(ntsc) && MACHINE_PAL_PROFILES[static_cast<int>(id)] != nullptr)
    return *MACHINE_PAL_PROFILES[static_cast<int>(id)];
  return ntsc;
}

}  // namespace

bool App::standardFor(const MachineProfile& profile) const {
  const auto found = settings.palByModel.find(profile.key);
  if (found == settings.palByModel.end() || !found->second) return false;
  const int id = static_cast<int>(profile.id);
  return id >= 0 && id <= 3 && MACHINE_PAL_PROFILES[id] != nullptr;
}

void App::startEmulation() {
  const MachineProfile* chosen = findMachineProfile(settings.machineKey.c_str());
  if (chosen == nullptr || !Emulator::isMachineRunnable(chosen->id)) chosen = &APPLE_IIE_PROFILE;
  // The session kept at the last quit comes back on the model it was made
  // on, whichever was chosen after it (a switch, then a crash).
  if (pendingOpens.empty() && settings.resumeOnLaunch)
    if (const MachineProfile* resumed = saveStates->resumeProfile()) chosen = resumed;
  settings.machineKey = chosen->key;
  currentProfile = &effectiveProfile(*this, chosen->id);

  emulation.setVolume(settings.volume);
  emulation.setMuted(settings.muted);
  equalizerWindow.settings = settings.equalizer;
  emulation.equalizer.set(settings.equalizer);
  emulation.start(chosen->id, static_cast<size_t>(settings.iigsMemoryKB) * 1024);
  const VideoStandard standard = currentProfile->videoStandard;
  emulation.withMachine([standard](host::MachineHost& host) { return host.setVideoStandard(standard); });
  restoreBatteryRam();
  if (workbench) workbench->machineBuilt();

  media.diskDrives->showInspector = settings.diskInspector;
  emulation.driveSounds.enabled = settings.driveSounds;
  media.diskDrives->restore();
  media.hardDrives->restore();
  media.disk35Drives->showInspector = settings.disk35Inspector;
  media.disk35Drives->update(0.0);
  media.disk35Drives->restore();
  if (platform.setAppearance) platform.setAppearance(settings.appearance);
  applySpeed();
  applyMockingboardSound();
  applyMachineDisplay();
  // Files named at start are what the user asked for: a disk goes in before
  // the machine is switched on, so that it starts from it.
  const std::vector<std::string> named = std::move(pendingOpens);
  pendingOpens.clear();
  std::vector<std::string> states, refusals;
  bool taken = placeFiles(named, true, true, refusals, &states);
  emulation.setPowered(true);
  started = true;
  keepDuties();
  saveStates->autosave = settings.autosave;
  saveStates->resumeOnLaunch = settings.resumeOnLaunch;
  for (const std::string& path : states) {
    settings.showSaveStates = true;
    const bool loaded = saveStates->loadFile(path) || saveStates->switchPromptPending;
    if (!loaded && !saveStates->errorText.empty())
      refusals[static_cast<size_t>(std::find(named.begin(), named.end(), path) - named.begin())] =
          saveStates->errorText;
    taken = loaded || taken;
  }
  // Each who named files hears what of theirs was refused.
  const std::vector<std::pair<size_t, OpenAnswer>> answers = std::move(pendingAnswers);
  pendingAnswers.clear();
  size_t first = 0;
  for (const auto& [count, answered] : answers) {
    std::vector<std::string> theirs;
    for (size_t i = first; i < first + count && i < refusals.size(); ++i)
      if (!refusals[i].empty()) theirs.push_back(refusals[i]);
    first += count;
    if (answered) answered(theirs);
  }
  // A disk or a state named at start takes the place of the session kept at
  // quit, which waits as the autosave; when none of them could be opened,
  // the session resumes as if nothing had been named.
  if (taken) {
    saveStates->keepResumeAsAutosave();
  } else {
    // A disk the last session left its file short of is held back, and the
    // user asked, rather than cut from its file.
    for (DrivePanelCore* panel : media.list()) panel->resumingSession = true;
    saveStates->resumeLastSession(media.insertedPaths());
    for (DrivePanelCore* panel : media.list()) panel->resumingSession = false;
  }
  updateWindowTitle();
}

bool App::switchMachine(MachineId id) {
  releaseKeys();
  writeBackMedia();
  saveBatteryRamIfChanged();
  saveStates->autosaveNow(false);
  const bool built = emulation.setMachine(id);
  // What the switch could not do or carry across is said, never lost quietly.
  tellSwitchNotice();
  if (!built) return false;
  currentProfile = &effectiveProfile(*this, id);
  const VideoStandard standard = currentProfile->videoStandard;
  emulation.withMachine([standard](host::MachineHost& host) { return host.setVideoStandard(standard); });
  settings.machineKey = currentProfile->key;
  restoreBatteryRam();
  if (workbench) workbench->machineBuilt();
  applySpeed();
  applyMachineDisplay();
  media.machineChanged();
  screen.feed.noSignalDue();
  if (platform.renderer) platform.renderer->clearPersistence();
  ImGui::MarkIniSettingsDirty();
  if (emulation.powered.load())
    emulation.withMachine([](host::MachineHost& host) {
      host.reset();
      return 0;
    });
  updateWindowTitle();
  return true;
}

void App::tellSwitchNotice() {
  const std::string notice = emulation.withMachine([](host::MachineHost& host) { return host.switchNotice(); });
  if (!notice.empty()) dropNotice(notice, true);
}

void App::setVideoStandard(VideoStandard standard) {
  if (currentProfile == nullptr || standard == currentProfile->videoStandard) return;
  if (!emulation.withMachine([standard](host::MachineHost& host) { return host.setVideoStandard(standard); })) return;
  const bool pal = standard == VideoStandard::PAL;
  settings.palByModel[currentProfile->key] = pal;
  ImGui::MarkIniSettingsDirty();
  currentProfile = &machineProfileFor(currentProfile->id, standard);
  dropNotice(pal ? "PAL, 50Hz: reboot to start a program afresh" : "NTSC, 60Hz: reboot to start a program afresh",
             false);
}

void App::setIIgsMemory(int kilobytes) {
  settings.iigsMemoryKB = kilobytes;
  ImGui::MarkIniSettingsDirty();
  releaseKeys();
  writeBackMedia();
  saveBatteryRamIfChanged();
  saveStates->autosaveNow(false);
  emulation.setIIgsFastRam(static_cast<size_t>(kilobytes) * 1024);
  tellSwitchNotice();
  applyMachineDisplay();
  restoreBatteryRam();
  if (workbench) workbench->machineBuilt();
  media.syncWithMachine();
  screen.feed.noSignalDue();
  if (platform.renderer) platform.renderer->clearPersistence();
  if (emulation.powered.load())
    emulation.withMachine([](host::MachineHost& host) {
      host.reset();
      return 0;
    });
}

void App::applyMockingboardSound() {
  MockingboardCard::Sound sound;
  sound.phaseLock = settings.mockingboardPhaseLock;
  sound.mono = settings.mockingboardMono;
  sound.model = settings.mockingboardYM2149 ? AY8910::Model::YM2149F : AY8910::Model::AY38910;
  emulation.withMachine([sound](host::MachineHost& host) {
    host.setMockingboardSound(sound);
    return 0;
  });
}

void App::applyMachineDisplay() {
  const bool uk = settings.ukCharacterSet && currentProfile != nullptr && currentProfile->hasAltCharRomSet != 0;
  emulation.withMachine([this, uk](host::MachineHost& host) {
    if (workbench) workbench->applyDisplay(host);
    if (Video* video = host.video()) video->alternateCharSet = uk;
    return 0;
  });
}

void App::applySpeed() {
  // The nearest of 1, 2, 4 and 8; a tie goes to the lower step.
  const int s = settings.speed;
  settings.speed = s <= 1 ? 1 : s <= 3 ? 2 : s <= 6 ? 4 : 8;
  const int speed = settings.speed;
  emulation.withMachine([speed](host::MachineHost& host) {
    host.setSpeedMultiplier(speed);
    return 0;
  });
}

void App::updateWindowTitle() {
  // The model running is the window's subtitle, which the desktop's title
  // bar shows after the program's name. Plain ASCII: the desktop's title
  // takes what SDL converts in the program's locale, which is C.
  if (platform.setTitle && currentProfile != nullptr)
    platform.setTitle(std::string("Tessan - ") + currentProfile->displayName);
}

bool App::saveBatteryRamIfChanged() {
  // Taken and handed over under one hold, so that nothing the machine's
  // thread takes later goes to the file before it.
  emulation.withMachine([this](host::MachineHost& host) {
    if (host.takeBatteryRamChanged()) {
      std::vector<uint8_t> bytes = host.batteryRam();
      const std::lock_guard<std::mutex> held(battery.lock);
      if (bytes.size() == BATTERY_RAM_BYTES) battery.next = std::move(bytes);
    }
    return 0;
  });
  std::unique_lock<std::mutex> held(battery.lock);
  battery.idle.wait(held, [this] { return !battery.writing; });
  // What an earlier write could not put there is tried again.
  if (!battery.next && !battery.unwritten.empty()) battery.next = std::move(battery.unwritten);
  battery.unwritten.clear();
  return !battery.next || writeBatteryRam(held);
}

bool App::writeBatteryRam(std::unique_lock<std::mutex>& held) {
  std::vector<uint8_t> bytes = std::move(*battery.next);
  battery.next.reset();
  battery.writing = true;
  held.unlock();
  const bool written = writeFile(settingsDir + "/iigs-battery-ram.bin", bytes.data(), bytes.size());
  held.lock();
  battery.writing = false;
  // The machine's changed flag is taken: bytes that could not be written
  // are kept for the next try, unless newer ones wait.
  if (!written && !battery.next) battery.unwritten = std::move(bytes);
  battery.idle.notify_all();
  return written;
}

void App::catchBatteryRam(host::MachineHost& host) {
  const uint64_t now = host.machineTime();
  const auto spacing = static_cast<uint64_t>(BATTERY_CHECK_SECONDS * host.machineTimeHz());
  // A machine rebuilt since starts its time again.
  if (now < battery.notBefore && battery.notBefore - now <= spacing) return;
  battery.notBefore = now + spacing;
  std::vector<uint8_t> bytes;
  if (host.takeBatteryRamChanged()) bytes = host.batteryRam();
  const std::lock_guard<std::mutex> held(battery.lock);
  if (bytes.size() == BATTERY_RAM_BYTES)
    battery.next = std::move(bytes);
  else if (!battery.next && !battery.writing && !battery.unwritten.empty())
    battery.next = std::move(battery.unwritten);
  else
    return;
  battery.unwritten.clear();
  battery.wake.notify_all();
}

void App::runBatteryWriter() {
  std::unique_lock<std::mutex> held(battery.lock);
  for (;;) {
    if (battery.next && !battery.writing) {
      writeBatteryRam(held);
      continue;
    }
    if (battery.stop) return;
    battery.wake.wait(held);
  }
}

void App::keepDuties() {
  if (!battery.thread.joinable()) battery.thread = std::thread([this] { runBatteryWriter(); });
  if (batteryListener == 0)
    batteryListener = emulation.addAfterChunk([this](host::MachineHost& host) { catchBatteryRam(host); });
  saveStates->startCatching();
}

void App::stopDuties() {
  saveStates->stopCatching();
  if (batteryListener != 0) emulation.removeAfterChunk(batteryListener);
  batteryListener = 0;
  {
    const std::lock_guard<std::mutex> held(battery.lock);
    battery.stop = true;
    battery.wake.notify_all();
  }
  if (battery.thread.joinable()) battery.thread.join();
}

void App::restoreBatteryRam() {
  const auto bytes = readFile(settingsDir + "/iigs-battery-ram.bin", BATTERY_RAM_BYTES);
  if (!bytes || bytes->size() != BATTERY_RAM_BYTES) return;
  emulation.withMachine([&bytes](host::MachineHost& host) {
    host.setBatteryRam(*bytes);
    return 0;
  });
}

}  // namespace k7m::native
