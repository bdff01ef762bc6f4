#include "host/machine_host.h"

#include <algorithm>
#include <cstring>

#include "core/cards/mockingboard_card.h"
#include "core/cards/mouse_card.h"
#include "core/cpu6502.h"
#include "core/disk/disk_controller.h"
#include "core/disk/disk_image.h"
#include "core/disk/smartport_card.h"
#include "core/machine/emulator.h"
#include "core/mmu.h"
#include "core/speaker.h"
#include "core/video.h"

namespace k7m::host {

namespace {

const uint8_t* noBytes(size_t* count) {
  if (count) *count = 0;
  return nullptr;
}

bool validDrive(int drive) { return drive == 0 || drive == 1; }

DiskImage* loadedImage(DiskController* controller, int drive) {
  if (controller == nullptr || !validDrive(drive)) return nullptr;
  DiskImage* image = controller->drives[drive].get();
  return image != nullptr && image->isLoaded() ? image : nullptr;
}

std::string driveLabel(int drive) { return "5.25\" drive " + std::to_string(drive + 1); }

}  // namespace

MachineHost::MachineHost() = default;

MachineHost::~MachineHost() { destroy(); }

// ---------------------------------------------------------------------------
// Building and switching

const MachineProfile& MachineHost::currentProfile() const {
  if (static_cast<uint8_t>(machine) > 3) return APPLE_IIE_PROFILE;
  const auto index = static_cast<size_t>(machine);
  if (standard == VideoStandard::PAL && MACHINE_PAL_PROFILES[index] != nullptr) return *MACHINE_PAL_PROFILES[index];
  return *MACHINE_PROFILES[index];
}

bool MachineHost::buildEightBit(std::unique_ptr<Emulator>& into) {
  const MachineProfile& profile = currentProfile();
  const VideoStandard use = profile.videoStandard;
  auto built = std::make_unique<Emulator>(profile.id, use);
  // A model without its system ROM would sit on a blank screen forever; it
  // is not a machine the host hands out.
  if (!built->init() || !built->hasSystemRom()) return false;
  into = std::move(built);
  ++buildCount;
  if (postBuild) postBuild(*into);
  return true;
}

void MachineHost::build() {
  const MachineProfile& profile = currentProfile();
  if (profile.isIIgs) {
    // The IIgs machine is not part of this build yet: nothing is created,
    // and an 8-bit machine already running stays.
    return;
  }
  if (emulator) return;
  buildEightBit(emulator);
}

bool MachineHost::setMachine(MachineId id) {
  notice.clear();
  if (id == machine && hasMachine()) return true;
  const MachineId previous = machine;
  machine = id;
  const MachineProfile& profile = currentProfile();
  if (profile.isIIgs) {
    machine = previous;
    notice = std::string(profile.displayName) + " cannot be built; the machine was kept.";
    return false;
  }
  std::unique_ptr<Emulator> fresh;
  if (!buildEightBit(fresh)) {
    // The old machine keeps running with its media; the model stays what it was.
    machine = previous;
    notice = std::string(profile.displayName) + " has no system ROM; the machine was kept.";
    return false;
  }
  // The media go with the old machine; the caller writes them back first.
  // Changes it could not have written are named so the loss is never silent.
  if (emulator) {
    for (int drive = 0; drive < 2; ++drive) {
      const DiskImage* image = loadedImage(emulator->diskController(), drive);
      if (image && image->isModified()) {
        const char* name = emulator->getDiskFilename(drive);
        notice += driveLabel(drive) + ": unsaved changes to \"" + (name ? name : "") + "\" were lost. ";
      }
      if (emulator->isSmartPortImageInserted(drive) && emulator->isSmartPortImageModified(drive)) {
        const char* name = emulator->getSmartPortImageFilename(drive);
        notice += "SmartPort unit " + std::to_string(drive + 1) + ": unsaved changes to \"" + (name ? name : "") +
                  "\" were lost. ";
      }
    }
    if (!notice.empty()) notice.pop_back();
  }
  emulator = std::move(fresh);
  return true;
}

bool MachineHost::setVideoStandard(VideoStandard s) {
  standard = s;
  const auto index = static_cast<uint8_t>(machine);
  const bool hasPal = index <= 3 && MACHINE_PAL_PROFILES[index] != nullptr;
  if (s != VideoStandard::NTSC && !hasPal) return false;
  if (emulator) emulator->setVideoStandard(s);
  return true;
}

VideoStandard MachineHost::videoStandard() const {
  const auto index = static_cast<uint8_t>(machine);
  const bool hasPal = index <= 3 && MACHINE_PAL_PROFILES[index] != nullptr;
  return standard == VideoStandard::PAL && !hasPal ? VideoStandard::NTSC : standard;
}

bool MachineHost::setIIgsFastRam(size_t bytes) {
  notice.clear();
  if (bytes == 0) return false;
  size_t clamped = bytes;
  if (clamped < MIN_FAST_RAM) {
    clamped = MIN_FAST_RAM;
  } else if (clamped >= MAX_FAST_RAM) {
    clamped = MAX_FAST_RAM;
  } else {
    clamped &= ~size_t(0xFFFF);
  }
  if (clamped == fastRamBytes) return true;
  fastRamBytes = clamped;
  // With a IIgs running, its media are exported in drive order, the IIgs is
  // rebuilt with the new size and the media inserted again; any medium that
  // does not come across is named in the notice. No IIgs exists in this
  // build, so the size simply waits for the next IIgs.
  return true;
}

size_t MachineHost::iigsFastRam() const { return fastRamBytes; }

void MachineHost::destroy() { emulator.reset(); }

// ---------------------------------------------------------------------------
// Running and frames

void MachineHost::reset() {
  if (emulator) emulator->reset();
}

void MachineHost::warmReset() {
  if (emulator) emulator->warmReset();
}

void MachineHost::setPaused(bool paused) {
  if (emulator) emulator->setPaused(paused);
}

bool MachineHost::isPaused() const { return emulator && emulator->isPaused(); }

bool MachineHost::startProgram(const uint8_t* bytes, size_t count, uint16_t load, uint16_t entry) {
  constexpr size_t STUB = 0x02F8;
  constexpr size_t STUB_END = 0x02FD;
  if (bytes == nullptr || count == 0 || size_t(load) + count > 0xC000 || !hasMachine()) return false;
  if (!(load > STUB_END || size_t(load) + count <= STUB)) return false;
  MMU& mmu = emulator->mmu();
  for (size_t i = 0; i < count; ++i) mmu.writeRAM(uint16_t(load + i), bytes[i], false);
  const uint8_t stub[6] = {0x20, uint8_t(entry & 0xFF), uint8_t(entry >> 8), 0x4C, 0x00, 0xE0};
  for (size_t i = 0; i < 6; ++i) mmu.writeRAM(uint16_t(STUB + i), stub[i], false);
  // The reset vector points at the stub; the power-up byte makes it valid.
  mmu.writeRAM(0x03F2, 0xF8, false);
  mmu.writeRAM(0x03F3, 0x02, false);
  mmu.writeRAM(0x03F4, 0xA7, false);
  emulator->setPaused(false);
  emulator->warmReset();
  return true;
}

int MachineHost::generateStereoAudioSamples(float* out, int frames) {
  return emulator ? emulator->generateStereoAudioSamples(out, frames) : 0;
}

int MachineHost::consumeFrameSamples() { return emulator ? int(emulator->consumeFrameSamples()) : 0; }

const uint8_t* MachineHost::framebuffer() const { return emulator ? emulator->getFramebuffer() : nullptr; }

size_t MachineHost::framebufferSize() const {
  if (emulator) return emulator->getProfile().frameBufferBytes();
  return currentProfile().frameBufferBytes();
}

void MachineHost::forceRenderFrame() {
  if (emulator) emulator->video().forceRenderFrame();
}

double MachineHost::clockHz() const {
  const double clock = currentProfile().timing.clockHz;
  return emulator ? clock * emulator->getSpeedMultiplier() : clock;
}

void MachineHost::setSpeedMultiplier(int multiplier) {
  if (emulator) emulator->setSpeedMultiplier(multiplier);
}

void MachineHost::runCycles(int cycles) {
  if (emulator) emulator->runCycles(cycles);
}

bool MachineHost::takeFrameReady() {
  if (!emulator) return false;
  const bool ready = emulator->isFrameReady();
  emulator->clearFrameReady();
  return ready;
}

uint64_t MachineHost::totalCycles() const { return emulator ? emulator->cpu().totalCycles : 0; }

int MachineHost::speedMultiplier() const { return emulator ? emulator->getSpeedMultiplier() : 1; }

// ---------------------------------------------------------------------------
// Input

int MachineHost::handleRawKeyDown(int keyCode, bool shift, bool control, bool option, bool command, bool capsLock,
                                  int location) {
  if (!emulator) return -1;
  emulator->handleRawKeyDown(keyCode, shift, control, option, command, capsLock, location);
  return 0;
}

void MachineHost::handleRawKeyUp(int keyCode, bool shift, bool control, bool option, bool command, int location) {
  if (emulator) emulator->handleRawKeyUp(keyCode, shift, control, option, command, location);
}

void MachineHost::releaseModifiers() {
  if (emulator) emulator->releaseModifiers();
}

std::string MachineHost::screenText() {
  if (!emulator) return {};
  const char* text = emulator->readScreenText(0, 0, 23, 79);
  std::string result = text ? text : "";
  std::replace(result.begin(), result.end(), '\x7F', ' ');
  return result;
}

void MachineHost::pasteText(const char* text) {
  if (emulator && text) emulator->pasteText(text);
}

bool MachineHost::pastePending() const { return emulator && emulator->pasteQueueSize() > 0; }

void MachineHost::setButton(int index, bool pressed) {
  if (emulator) emulator->setButton(index, pressed);
}

void MachineHost::setPaddleValue(int index, int value) {
  if (emulator) emulator->setPaddleValue(index, value);
}

void MachineHost::setGamePortDevice(GamePortDevice device) {
  if (emulator) emulator->setGamePortDevice(device);
}

GamePortDevice MachineHost::gamePortDevice() const {
  return emulator ? emulator->getGamePortDevice() : GamePortDevice{};
}

void MachineHost::setJoyportStick(int index, int state) {
  if (emulator) emulator->setJoyportStick(index, uint8_t(state));
}

bool MachineHost::hasMouse() const {
  if (!emulator) return false;
  if (emulator->mouseIOU()) return true;
  for (int slot = 1; slot <= 7; ++slot) {
    if (dynamic_cast<MouseCard*>(emulator->mmu().getCard(slot))) return true;
  }
  return false;
}

void MachineHost::mouseMove(int dx, int dy) {
  if (emulator) emulator->mouseMove(dx, dy);
}

void MachineHost::mouseButton(bool down) {
  if (emulator) emulator->mouseButton(down);
}

// ---------------------------------------------------------------------------
// 5.25-inch drives

bool MachineHost::isDiskInserted(int drive) const {
  DiskController* controller = diskController();
  return controller && validDrive(drive) && controller->hasDisk(drive);
}

const char* MachineHost::diskFilename(int drive) const {
  if (!emulator || !diskController() || !validDrive(drive)) return nullptr;
  return emulator->getDiskFilename(drive);
}

bool MachineHost::insertDisk(int drive, const uint8_t* bytes, size_t count, const char* name) {
  if (!emulator || !validDrive(drive) || bytes == nullptr) return false;
  return emulator->insertDisk(drive, bytes, count, name ? name : "");
}

bool MachineHost::insertBlankDisk(int drive) {
  DiskController* controller = diskController();
  return controller && validDrive(drive) && controller->insertBlankDisk(drive);
}

void MachineHost::ejectDisk(int drive) {
  if (emulator && validDrive(drive)) emulator->ejectDisk(drive);
}

const uint8_t* MachineHost::exportDiskAs(int drive, DiskSaveFormat format, size_t* count) {
  if (!emulator || !validDrive(drive)) return noBytes(count);
  size_t length = 0;
  const uint8_t* data = emulator->exportDiskDataAs(drive, format, &length);
  if (count) *count = data ? length : 0;
  return data;
}

DiskSaveFormat MachineHost::diskNativeFormat(int drive) const {
  if (!emulator || !validDrive(drive)) return DiskSaveFormat::DosOrder;
  return emulator->getDiskNativeFormat(drive);
}

bool MachineHost::canExportDiskAs(int drive, DiskSaveFormat format) {
  return emulator && validDrive(drive) && emulator->canExportDiskAs(drive, format);
}

void MachineHost::setDiskWriteProtected(int drive, bool on) {
  if (DiskImage* image = loadedImage(diskController(), drive)) image->setWriteProtected(on);
}

void MachineHost::markDiskSaved(int drive) {
  if (DiskImage* image = loadedImage(diskController(), drive)) image->markSaved();
}

bool MachineHost::isDiskModified(int drive) const {
  const DiskImage* image = loadedImage(diskController(), drive);
  return image && image->isModified();
}

bool MachineHost::isDiskWriteProtected(int drive) const {
  const DiskImage* image = loadedImage(diskController(), drive);
  return image && image->isWriteProtected();
}

// ---------------------------------------------------------------------------
// 3.5-inch drives: the IIgs's IWM holds them; no 8-bit machine has one.

bool MachineHost::is35DiskInserted(int) const { return false; }
bool MachineHost::insert35Disk(int, const uint8_t*, size_t, const char*) { return false; }
void MachineHost::eject35Disk(int) {}
const uint8_t* MachineHost::export35Disk(int, size_t* count) { return noBytes(count); }
std::string MachineHost::disk35Filename(int) const { return {}; }
void MachineHost::mark35DiskSaved(int) {}
bool MachineHost::is35DiskModified(int) const { return false; }
bool MachineHost::is35MotorOn(int) { return false; }
int MachineHost::disk35Track(int) const { return 0; }
int MachineHost::disk35Side(int) const { return 0; }
bool MachineHost::has35Ejected(int) const { return false; }
const uint8_t* MachineHost::export35Ejected(int, size_t* count) { return noBytes(count); }
void MachineHost::clear35Ejected(int) {}

// ---------------------------------------------------------------------------
// Block images

SmartPortCard* MachineHost::findSmartPort() const {
  if (!emulator) return nullptr;
  for (int slot = 1; slot <= 7; ++slot) {
    if (auto* card = dynamic_cast<SmartPortCard*>(emulator->mmu().getCard(slot))) return card;
  }
  return nullptr;
}

bool MachineHost::isBlockImageInserted(int unit) const {
  const SmartPortCard* card = findSmartPort();
  return card && validDrive(unit) && card->isImageInserted(unit);
}

bool MachineHost::insertBlockImage(int unit, const uint8_t* bytes, size_t count, const char* name) {
  if (!emulator || !validDrive(unit) || bytes == nullptr) return false;
  return emulator->insertSmartPortImage(unit, bytes, count, name ? name : "");
}

void MachineHost::ejectBlockImage(int unit) {
  if (emulator && validDrive(unit)) emulator->ejectSmartPortImage(unit);
}

const uint8_t* MachineHost::exportBlockImage(int unit, size_t* count) {
  const SmartPortCard* card = findSmartPort();
  if (!card || !validDrive(unit)) return noBytes(count);
  size_t length = 0;
  const uint8_t* data = card->exportImageData(unit, &length);
  if (count) *count = data ? length : 0;
  return data;
}

std::string MachineHost::blockImageFilename(int unit) const {
  const SmartPortCard* card = findSmartPort();
  return card && validDrive(unit) ? card->getImageFilename(unit) : std::string();
}

void MachineHost::markBlockImageSaved(int unit) {
  if (SmartPortCard* card = findSmartPort(); card && validDrive(unit)) card->markImageSaved(unit);
}

bool MachineHost::isBlockImageModified(int unit) const {
  const SmartPortCard* card = findSmartPort();
  return card && validDrive(unit) && card->isImageModified(unit);
}

bool MachineHost::isSmartPortROMPending() const {
  const SmartPortCard* card = findSmartPort();
  return card && card->hasAnyDevice() && !card->hasROM();
}

// ---------------------------------------------------------------------------
// Slots and components

bool MachineHost::setSlotCard(int, const char*) { return false; }

std::string MachineHost::slotCard(int slot) const {
  if (!emulator) return "invalid";
  if (slot < 0 || slot > 7) return "invalid";
  ExpansionCard* card = emulator->mmu().getCard(slot);
  return card ? card->getName() : "empty";
}

bool MachineHost::isSlotInternal(int) const { return true; }

void MachineHost::setSlotInternal(int, bool) {}

void MachineHost::setNoSlotClock(bool on) {
  if (emulator) emulator->mmu().enableNoSlotClock(on);
}

bool MachineHost::noSlotClock() const { return emulator && emulator->mmu().isNoSlotClockEnabled(); }

bool MachineHost::hasSystemROM() const { return emulator && emulator->hasSystemRom(); }

DiskController* MachineHost::diskController() const { return emulator ? emulator->diskController() : nullptr; }

MachineDebug* MachineHost::debug() const { return emulator ? &emulator->debug() : nullptr; }

Audio* MachineHost::speaker() const { return emulator ? &emulator->audio() : nullptr; }

Video* MachineHost::video() const { return emulator ? &emulator->video() : nullptr; }

SmartPortCard* MachineHost::smartPort() const { return findSmartPort(); }

MockingboardCard* MachineHost::mockingboard() const {
  if (!emulator) return nullptr;
  MockingboardCard* card = emulator->mockingboard();
  if (card == nullptr) return nullptr;
  for (int slot = 1; slot <= 7; ++slot) {
    if (emulator->mmu().getCard(slot) == static_cast<ExpansionCard*>(card)) return card;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Battery RAM (the IIgs's) and save states

std::vector<uint8_t> MachineHost::batteryRam() const { return {}; }

void MachineHost::setBatteryRam(const std::vector<uint8_t>&) {}

bool MachineHost::resetBatteryRam() { return false; }

bool MachineHost::takeBatteryRamChanged() { return false; }

const uint8_t* MachineHost::exportState(size_t* count) { return noBytes(count); }

bool MachineHost::importState(const uint8_t*, size_t) { return false; }

}  // namespace k7m::host
