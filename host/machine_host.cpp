/*
 * Puts one interface over two machines, an 8-bit Emulator and an IIgsMachine. At most one of
 * emulator and iigs is held; calls go to the one that exists and get a neutral answer when neither
 * does. build(), setMachine() and setIIgsFastRam() finish the new machine before they release the
 * old one, then have applyCardSettings() give its Mockingboard the listener's sound again. Calls
 * that insert, eject or replace media raise mediaMoves, and the drive and unit numbers they accept
 * are 0 and 1.
 */
#include "host/machine_host.h"

#include <algorithm>
#include <cstring>

#include "core/cards/mockingboard_card.h"
#include "core/cards/mouse_card.h"
#include "core/cpu6502.h"
#include "core/disk/disk_controller.h"
#include "core/disk/disk_image.h"
#include "core/disk/iwm.h"
#include "core/disk/smartport_card.h"
#include "core/disk/sony_drive.h"
#include "core/iigs/cpu65816.h"
#include "core/iigs/iigs_machine.h"
#include "core/machine/emulator.h"
#include "core/mmu.h"
#include "core/speaker.h"
#include "core/video.h"

namespace k7m::host {

namespace {

// The answer when there is nothing to export: the count is zeroed too, so a caller does not go on
// with an old length.
const uint8_t* noBytes(size_t* count) {
  if (count) *count = 0;
  return nullptr;
}

// SmartPort units go through the same test, so a third unit on a card cannot be reached through
// the calls below.
bool validDrive(int drive) { return drive == 0 || drive == 1; }

// One null covers no controller, a bad drive number, an empty drive and an image that is not
// loaded, so callers need a single test.
DiskImage* loadedImage(DiskController* controller, int drive) {
  if (controller == nullptr || !validDrive(drive)) return nullptr;
  DiskImage* image = controller->drives[drive].get();
  return image != nullptr && image->isLoaded() ? image : nullptr;
}

std::string driveLabel(int drive) { return "5.25\" drive " + std::to_string(drive + 1); }

std::string mediumLabel(const MachineHost::Medium& medium) {
  switch (medium.kind) {
    case MachineHost::Medium::Kind::FiveInch:
      return driveLabel(medium.drive);
    case MachineHost::Medium::Kind::ThreeInch:
      return "3.5\" drive " + std::to_string(medium.drive + 1);
    case MachineHost::Medium::Kind::Block:
      break;
  }
  return "SmartPort unit " + std::to_string(medium.drive + 1);
}

// The space at the end separates joined notices; whoever joins them drops the last one.
std::string unsavedText(const std::string& label, const std::string& name) {
  return label + ": unsaved changes to \"" + name + "\" were lost. ";
}

// Missing data reports a count of 0 whatever length says, and count itself may be null.
const uint8_t* handOut(const uint8_t* data, size_t length, size_t* count) {
  if (count) *count = data ? length : 0;
  return data;
}

}  // namespace

MachineHost::MachineHost() = default;

MachineHost::~MachineHost() { destroy(); }

// ---------------------------------------------------------------------------
// Building and switching

const MachineProfile& MachineHost::currentProfile() const {
  // The profile tables are read at 0 to 3 only; a larger id falls back to the IIe.
  if (static_cast<uint8_t>(machine) > 3) return APPLE_IIE_PROFILE;
  const auto index = static_cast<size_t>(machine);
  // PAL is honoured where the model has a PAL profile; otherwise the standard one is used although
  // the choice stays PAL.
  if (standard == VideoStandard::PAL && MACHINE_PAL_PROFILES[index] != nullptr) return *MACHINE_PAL_PROFILES[index];
  return *MACHINE_PROFILES[index];
}

// The pointer into is assigned after everything has succeeded, so a failed build leaves the
// caller's machine as it was and is not counted in buildCount.
bool MachineHost::buildEightBit(std::unique_ptr<Emulator>& into) {
  const MachineProfile& profile = currentProfile();
  // The standard comes from the chosen profile and not from the user's wish, which the model may
  // have no profile for.
  const VideoStandard use = profile.videoStandard;
  auto built = std::make_unique<Emulator>(profile.id, use);
  // A model without its system ROM would sit on a blank screen forever; it
  // is not a machine the host hands out.
  if (!built->init() || !built->hasSystemRom()) return false;
  into = std::move(built);
  ++buildCount;
  return true;
}

bool MachineHost::buildIIgs(std::unique_ptr<iigs::IIgsMachine>& into) {
  size_t romSize = 0;
  size_t characterSize = 0;
  const uint8_t* rom = systemROMFor(MachineId::AppleIIgs, romSize);
  const uint8_t* characters = characterROMFor(MachineId::AppleIIgs, characterSize);
  // Without its ROM the IIgs would run zeros; it is not a machine to hand out.
  if (rom == nullptr || romSize == 0) return false;
  auto built = std::make_unique<iigs::IIgsMachine>(fastRamBytes);
  built->init(rom, romSize, characters, characterSize);
  into = std::move(built);
  ++buildCount;
  return true;
}

// Makes sure a machine of the current profile's kind exists. One that is already there is kept
// without a look at its model; changing models is setMachine()'s work. If the build fails, a
// machine of the other kind stays.
void MachineHost::build() {
  ++mediaMoves;
  const MachineProfile& profile = currentProfile();
  if (profile.isIIgs) {
    if (iigs) return;
    std::unique_ptr<iigs::IIgsMachine> fresh;
    if (!buildIIgs(fresh)) return;
    emulator.reset();
    iigs = std::move(fresh);
    applyCardSettings();
    return;
  }
  if (emulator) return;
  std::unique_ptr<Emulator> fresh;
  if (!buildEightBit(fresh)) return;
  iigs.reset();
  emulator = std::move(fresh);
  applyCardSettings();
}

// Media with changes not written back, named so that a rebuild never drops
// them silently.
std::string MachineHost::unsavedMediaNotice() const {
  std::string text;
  for (int drive = 0; drive < 2; ++drive) {
    if (isDiskModified(drive)) {
      const char* name = diskFilename(drive);
      text += unsavedText(driveLabel(drive), name ? name : "");
    }
    if (is35DiskModified(drive)) text += unsavedText("3.5\" drive " + std::to_string(drive + 1), disk35Filename(drive));
    if (isBlockImageInserted(drive) && isBlockImageModified(drive))
      text += unsavedText("SmartPort unit " + std::to_string(drive + 1), blockImageFilename(drive));
  }
  if (!text.empty()) text.pop_back();
  return text;
}

bool MachineHost::setMachine(MachineId id) {
  // The notice belongs to this call: empty on success without losses, otherwise the text to show.
  notice.clear();
  // The same model already running is left alone, media included. Without a machine the call goes
  // on and builds one.
  if (id == machine && hasMachine()) return true;
  ++mediaMoves;
  const MachineId previous = machine;
  // The id is set before the build because currentProfile() and buildEightBit() read it; a failure
  // puts it back.
  machine = id;
  const MachineProfile& profile = currentProfile();
  // The new machine is built before the old one goes: a model that cannot
  // be built leaves the old one running with its media, and the model id
  // stays what it was.
  std::unique_ptr<Emulator> freshEightBit;
  std::unique_ptr<iigs::IIgsMachine> freshIIgs;
  if (profile.isIIgs ? !buildIIgs(freshIIgs) : !buildEightBit(freshEightBit)) {
    machine = previous;
    // Here profile still refers to the refused model, so the notice names that one.
    notice = std::string(profile.displayName) + " has no system ROM; the machine was kept.";
    return false;
  }
  // The media go with the old machine; the caller writes them back first.
  // Changes it could not have written are named so the loss is never silent.
  notice = unsavedMediaNotice();
  // One of the two new pointers is null, so these assignments also release a machine of the other
  // kind.
  emulator = std::move(freshEightBit);
  iigs = std::move(freshIIgs);
  applyCardSettings();
  return true;
}

bool MachineHost::setVideoStandard(VideoStandard s) {
  // The choice is stored even if false is returned, so it takes effect on a later model with a PAL
  // profile.
  standard = s;
  const auto index = static_cast<uint8_t>(machine);
  const bool hasPal = index <= 3 && MACHINE_PAL_PROFILES[index] != nullptr;
  if (s != VideoStandard::NTSC && !hasPal) return false;
  if (emulator) emulator->setVideoStandard(s);
  return true;
}

// Reports what the current model can show: PAL chosen on a model without a PAL profile reads as
// NTSC.
VideoStandard MachineHost::videoStandard() const {
  const auto index = static_cast<uint8_t>(machine);
  const bool hasPal = index <= 3 && MACHINE_PAL_PROFILES[index] != nullptr;
  return standard == VideoStandard::PAL && !hasPal ? VideoStandard::NTSC : standard;
}

// Changes the fast RAM of a running IIgs by rebuilding it: media are copied out, a new machine is
// built, and they go back in with their marks. True with a non-empty notice means that the size
// changed but some medium was lost, so callers must look at both.
bool MachineHost::setIIgsFastRam(size_t bytes) {
  notice.clear();
  if (bytes == 0) return false;
  size_t clamped = bytes;
  if (clamped < MIN_FAST_RAM) {
    clamped = MIN_FAST_RAM;
  } else if (clamped >= MAX_FAST_RAM) {
    clamped = MAX_FAST_RAM;
  } else {
    // Rounds down to whole 64 KB banks: 0x123456 becomes 0x120000.
    clamped &= ~size_t(0xFFFF);
  }
  if (clamped == fastRamBytes) return true;
  ++mediaMoves;
  const size_t previous = fastRamBytes;
  fastRamBytes = clamped;
  // With no IIgs running the size just waits for the next buildIIgs().
  if (!iigs) return true;

  // The media of the running IIgs, in drive order, each with its marks. One
  // that exports nothing cannot come across and is named.
  std::vector<Medium> media;
  std::string lost;
  auto keep = [&media, &lost](Medium::Kind kind, int drive, const uint8_t* bytes, size_t count, std::string name,
                              bool modified, bool writeProtected) {
    Medium medium{kind, drive, {}, std::move(name), modified, writeProtected};
    if (bytes == nullptr || count == 0) {
      lost += mediumLabel(medium) + ": \"" + medium.name + "\" could not be carried across. ";
      return;
    }
    // A copy is needed because the exported bytes come from the old machine, which is gone by the
    // time they are inserted.
    medium.bytes.assign(bytes, bytes + count);
    media.push_back(std::move(medium));
  };
  for (int drive = 0; drive < 2; ++drive) {
    if (isDiskInserted(drive)) {
      size_t count = 0;
      const uint8_t* bytes = iigs->exportDiskDataAs(drive, iigs->getDiskNativeFormat(drive), &count);
      const char* name = iigs->getDiskFilename(drive);
      keep(Medium::Kind::FiveInch, drive, bytes, count, name ? name : "", isDiskModified(drive),
           isDiskWriteProtected(drive));
    }
    if (is35DiskInserted(drive)) {
      size_t count = 0;
      const uint8_t* bytes = export35Disk(drive, &count);
      keep(Medium::Kind::ThreeInch, drive, bytes, count, disk35Filename(drive), is35DiskModified(drive),
           drive35(drive)->writeProtected);
    }
  }
  for (int unit = 0; unit < 2; ++unit) {
    if (!isBlockImageInserted(unit)) continue;
    size_t count = 0;
    const uint8_t* bytes = exportBlockImage(unit, &count);
    keep(Medium::Kind::Block, unit, bytes, count, blockImageFilename(unit), isBlockImageModified(unit), false);
  }

  std::unique_ptr<iigs::IIgsMachine> fresh;
  if (!buildIIgs(fresh)) {
    // The old IIgs keeps running with its media and its size.
    fastRamBytes = previous;
    notice = "The IIgs could not be rebuilt; the machine was kept.";
    return false;
  }
  // The old machine goes here, after its media were read; from now on the drive helpers reach the
  // new one.
  iigs = std::move(fresh);
  applyCardSettings();
  for (const Medium& medium : media) {
    const char* name = medium.name.c_str();
    bool inserted = false;
    switch (medium.kind) {
      case Medium::Kind::FiveInch:
        inserted = static_cast<bool>(insertDisk(medium.drive, medium.bytes.data(), medium.bytes.size(), name));
        if (DiskImage* image = loadedImage(diskController(), medium.drive); inserted && image) {
          // The mark is set again so that changes not yet written back still count as unsaved.
          if (medium.modified) image->markModified();
          image->setWriteProtected(medium.writeProtected);
        }
        break;
      case Medium::Kind::ThreeInch:
        inserted = insert35Disk(medium.drive, medium.bytes.data(), medium.bytes.size(), name);
        if (SonyDrive* drive = drive35(medium.drive); inserted && drive->image) {
          if (medium.modified) drive->image->markModified();
          drive->writeProtected = medium.writeProtected;
        }
        break;
      case Medium::Kind::Block:
        inserted = insertBlockImage(medium.drive, medium.bytes.data(), medium.bytes.size(), name);
        // Block devices are marked as a whole, because which blocks had changed is not carried
        // across.
        if (BlockDevice* unit = iigs->smartPort->getDevice(medium.drive); inserted && unit && medium.modified)
          unit->markChangedWhole();
        break;
    }
    if (!inserted) lost += mediumLabel(medium) + ": \"" + medium.name + "\" could not be inserted again. ";
  }
  if (!lost.empty()) lost.pop_back();
  notice = lost;
  return true;
}

// A running IIgs reports the RAM it really has; otherwise this is the size the next one will get.
size_t MachineHost::iigsFastRam() const { return iigs ? iigs->memory->fastRam.size() : fastRamBytes; }

void MachineHost::destroy() {
  ++mediaMoves;
  emulator.reset();
  iigs.reset();
}

// ---------------------------------------------------------------------------
// Running and frames

void MachineHost::reset() {
  if (emulator) emulator->reset();
  if (iigs) iigs->reset();
}

void MachineHost::warmReset() {
  if (emulator) emulator->warmReset();
  if (iigs) iigs->warmReset();
}

void MachineHost::setPaused(bool paused) {
  if (emulator) emulator->setPaused(paused);
  if (iigs) iigs->setPaused(paused);
}

bool MachineHost::isPaused() const { return (emulator && emulator->isPaused()) || (iigs && iigs->paused); }

// Places the program and a six-byte stub in memory and starts the stub, which calls entry and then
// jumps to $E000, so a program that ends with RTS lands in BASIC. The IIgs is steered there by
// setting its registers, an 8-bit machine through its warm-reset vector.
bool MachineHost::startProgram(const uint8_t* bytes, size_t count, uint16_t load, uint16_t entry) {
  constexpr size_t STUB = 0x02F8;
  constexpr size_t STUB_END = 0x02FD;
  // The end may reach $C000 but not pass it, which keeps the bytes out of the I/O page: load $0800
  // allows at most $B800 bytes.
  if (bytes == nullptr || count == 0 || size_t(load) + count > 0xC000 || !hasMachine()) return false;
  // The program must not touch $02F8 to $02FD. Loaded at $0200 it may be $F8 bytes long, ending at
  // $02F7; one more is refused.
  if (!(load > STUB_END || size_t(load) + count <= STUB)) return false;
  // JSR entry, then JMP $E000; entry $0803 gives 20 03 08 4C 00 E0.
  const uint8_t stub[6] = {0x20, uint8_t(entry & 0xFF), uint8_t(entry >> 8), 0x4C, 0x00, 0xE0};
  if (iigs) {
    // A warm reset first puts the Mega II's banking and language-card
    // switches back to main memory and ROM, so the stub's JMP $E000 reaches
    // BASIC. The bytes go straight into main memory (bank $00 and its
    // shadow), whatever RAMWRT and 80STORE said, and the processor enters
    // the stub directly.
    // The reset sets the speed register to 1 MHz, which the firmware's own
    // start-up sets again; the stub is entered without it.
    const uint8_t speed = iigs->startUpSpeed();
    iigs->warmReset();
    iigs::IIgsMemory& memory = *iigs->memory;
    auto pokeMain = [&memory](size_t address, uint8_t value) {
      memory.fastRam[address] = value;
      memory.shadowWrite(0, uint16_t(address), value);
    };
    for (size_t i = 0; i < count; ++i) pokeMain(load + i, bytes[i]);
    for (size_t i = 0; i < 6; ++i) pokeMain(STUB + i, stub[i]);
    // Text goes on and, through bit 7 of $C029, the super high-resolution picture goes off, so the
    // program starts on a text screen.
    memory.writeIO(0xC051, 0);
    memory.writeIO(0xC029, uint8_t(memory.readIO(0xC029) & 0x7F));
    memory.writeIO(0xC036, speed);
    CPU65816& cpu = *iigs->cpu;
    // The program starts as on an 8-bit Apple: emulation mode, interrupts masked, stack at $01FF,
    // direct page and banks at zero.
    cpu.setEmulation(true);
    cpu.setP(0x34);
    cpu.setSP(0x01FF);
    cpu.d = 0;
    cpu.pc = uint16_t(STUB);
    cpu.pbr = 0;
    cpu.dbr = 0;
    // A processor halted by STP or WAI would otherwise not run the stub.
    cpu.stopped = false;
    cpu.waiting = false;
    iigs->setPaused(false);
    return true;
  }
  MMU& mmu = emulator->mmu();
  for (size_t i = 0; i < count; ++i) mmu.writeRAM(uint16_t(load + i), bytes[i], false);
  for (size_t i = 0; i < 6; ++i) mmu.writeRAM(uint16_t(STUB + i), stub[i], false);
  // The reset vector points at the stub; the power-up byte makes it valid.
  mmu.writeRAM(0x03F2, 0xF8, false);
  mmu.writeRAM(0x03F3, 0x02, false);
  // This byte must equal the vector's high byte XOR $A5, here $02 XOR $A5 = $A7, or the firmware
  // treats the reset as a cold start.
  mmu.writeRAM(0x03F4, 0xA7, false);
  emulator->setPaused(false);
  // The reset comes last because the firmware reads the vector and its check byte during it.
  emulator->warmReset();
  return true;
}

int MachineHost::generateStereoAudioSamples(float* out, int frames) {
  if (iigs) return iigs->generateStereoAudioSamples(out, frames);
  return emulator ? emulator->generateStereoAudioSamples(out, frames) : 0;
}

int MachineHost::consumeFrameSamples() {
  if (iigs) return int(iigs->consumeFrameSamples());
  return emulator ? int(emulator->consumeFrameSamples()) : 0;
}

const uint8_t* MachineHost::framebuffer() const {
  if (iigs) return iigs->framebuffer();
  return emulator ? emulator->getFramebuffer() : nullptr;
}

size_t MachineHost::framebufferSize() const {
  if (iigs) return iigs->framebufferSize();
  if (emulator) return emulator->getProfile().frameBufferBytes();
  // With no machine the size still follows the chosen model, although framebuffer() gives null.
  return currentProfile().frameBufferBytes();
}

uint64_t MachineHost::pictureVersion() const {
  if (iigs) return iigs->iigsVideo->pictureVersion();
  return emulator ? emulator->video().pictureVersion() : 0;
}

void MachineHost::forceRenderFrame() {
  if (emulator) emulator->video().forceRenderFrame();
  if (iigs) {
    iigs->video->forceRenderFrame();
    iigs->iigsVideo->render();
  }
}

double MachineHost::clockHz() const {
  // The IIgs value follows its current speed setting, so it can change while the machine runs.
  if (iigs) return iigs->memory->isFastSpeed() ? 2'800'000.0 : double(iigs::IIgsMemory::CLOCK_HZ);
  const double clock = currentProfile().timing.clockHz;
  return emulator ? clock * emulator->getSpeedMultiplier() : clock;
}

// The multiplier is for the 8-bit machines; on the IIgs the call has no effect and
// speedMultiplier() reports 1.
void MachineHost::setSpeedMultiplier(int multiplier) {
  if (emulator) emulator->setSpeedMultiplier(multiplier);
}

void MachineHost::runCycles(int cycles) {
  if (emulator) emulator->runCycles(cycles);
  if (iigs) iigs->runCycles(cycles);
}

uint64_t MachineHost::totalCycles() const {
  if (iigs) return iigs->cpu->totalCycles;
  return emulator ? emulator->cpu().totalCycles : 0;
}

// Pairs with machineTimeHz(): while the speed stays the same, dividing the two gives seconds. On
// the IIgs it reads the memory's counter and not the processor's totalCycles.
uint64_t MachineHost::machineTime() const {
  if (iigs) return iigs->memory->cycles;
  return totalCycles();
}

double MachineHost::machineTimeHz() const {
  if (iigs) return double(iigs::IIgsMemory::CLOCK_HZ);
  return clockHz();
}

int MachineHost::speedMultiplier() const { return emulator ? emulator->getSpeedMultiplier() : 1; }

// quietCycles() takes true for a 3.5-inch drive and false for a 5.25-inch one; quietTimeHz() gives
// the rate to read the result by.
uint64_t MachineHost::diskQuietTime(int drive) const {
  const DiskController* controller = diskController();
  return controller != nullptr && validDrive(drive) ? controller->quietCycles(false, drive) : 0;
}

uint64_t MachineHost::disk35QuietTime(int drive) const {
  const DiskController* controller = iigs && validDrive(drive) ? diskController() : nullptr;
  return controller != nullptr ? controller->quietCycles(true, drive) : 0;
}

uint64_t MachineHost::blockImageQuietTime(int unit) const {
  const SmartPortCard* card = smartPort();
  return card != nullptr && validDrive(unit) ? card->quietCycles(unit) : 0;
}

double MachineHost::quietTimeHz() const {
  if (iigs) return double(iigs::IIgsMemory::CLOCK_HZ);
  // Unlike clockHz() this leaves the speed multiplier out. The 1.0 without a machine keeps a
  // division by it valid.
  return hasMachine() ? currentProfile().timing.clockHz : 1.0;
}

// ---------------------------------------------------------------------------
// Input

int MachineHost::handleRawKeyDown(int keyCode, bool shift, bool control, bool option, bool command, bool capsLock,
                                  int location) {
  if (iigs) {
    iigs->handleRawKeyDown(keyCode, shift, control, option, command, capsLock, location);
    return 0;
  }
  if (!emulator) return -1;
  emulator->handleRawKeyDown(keyCode, shift, control, option, command, capsLock, location);
  return 0;
}

void MachineHost::handleRawKeyUp(int keyCode, bool shift, bool control, bool option, bool command, int location) {
  if (emulator) emulator->handleRawKeyUp(keyCode, shift, control, option, command, location);
  if (iigs) iigs->handleRawKeyUp(keyCode, shift, control, option, command, location);
}

void MachineHost::releaseModifiers() {
  if (emulator) emulator->releaseModifiers();
}

std::string MachineHost::screenText() {
  if (!hasMachine()) return {};
  std::string result;
  if (iigs) {
    result = iigs->screenText();
  } else {
    const char* text = emulator->readScreenText(0, 0, 23, 79);
    result = text ? text : "";
  }
  // Character $7F is not printable, so it becomes a space in the text of either machine.
  std::replace(result.begin(), result.end(), '\x7F', ' ');
  return result;
}

void MachineHost::pasteText(const char* text) {
  if (emulator && text) emulator->pasteText(text);
  if (iigs && text) iigs->pasteText(text);
}

bool MachineHost::pastePending() const {
  if (iigs) return !iigs->pasteQueue.empty();
  return emulator && emulator->pasteQueueSize() > 0;
}

void MachineHost::setButton(int index, bool pressed) {
  if (emulator) emulator->setButton(index, pressed);
  if (iigs) iigs->setButton(index, pressed);
}

void MachineHost::setPaddleValue(int index, int value) {
  if (emulator) emulator->setPaddleValue(index, value);
  // The IIgs takes a byte, so the value is limited first; 300 becomes 255, where a bare cast would
  // give 44.
  if (iigs) iigs->setPaddleValue(index, uint8_t(std::clamp(value, 0, 255)));
}

void MachineHost::setGamePortDevice(GamePortDevice device) {
  if (emulator) emulator->setGamePortDevice(device);
  if (iigs) iigs->setGamePortDevice(device);
}

GamePortDevice MachineHost::gamePortDevice() const {
  if (iigs) return iigs->gamePortDevice;
  return emulator ? emulator->getGamePortDevice() : GamePortDevice{};
}

void MachineHost::setJoyportStick(int index, int state) {
  if (emulator) emulator->setJoyportStick(index, uint8_t(state));
  if (iigs) iigs->setJoyportStick(index, uint8_t(state));
}

// The IIgs has a mouse built in; an 8-bit machine has one through its mouse IOU or a mouse card in
// one of slots 1 to 7.
bool MachineHost::hasMouse() const {
  if (iigs) return true;
  if (!emulator) return false;
  if (emulator->mouseIOU()) return true;
  for (int slot = 1; slot <= 7; ++slot) {
    if (dynamic_cast<MouseCard*>(emulator->mmu().getCard(slot))) return true;
  }
  return false;
}

void MachineHost::mouseMove(int dx, int dy) {
  if (emulator) emulator->mouseMove(dx, dy);
  if (iigs) iigs->mouseMove(dx, dy);
}

void MachineHost::mouseButton(bool down) {
  if (emulator) emulator->mouseButton(down);
  if (iigs) iigs->mouseButton(down);
}

// ---------------------------------------------------------------------------
// 5.25-inch drives

bool MachineHost::isDiskInserted(int drive) const {
  DiskController* controller = diskController();
  return controller && validDrive(drive) && controller->hasDisk(drive);
}

// Without a controller or with a bad drive number the answer is null; otherwise the machine's own
// answer is passed on.
const char* MachineHost::diskFilename(int drive) const {
  if (!diskController() || !validDrive(drive)) return nullptr;
  return iigs ? iigs->getDiskFilename(drive) : emulator->getDiskFilename(drive);
}

// The counter mediaMoves rises before the checks, so a refused insertion counts too. The two
// errors here tell a missing machine or drive apart from empty input; the rest is judged by the
// machine.
DiskLoadResult MachineHost::insertDisk(int drive, const uint8_t* bytes, size_t count, const char* name) {
  ++mediaMoves;
  if (!hasMachine() || !validDrive(drive)) return DiskLoadError::NoDrive;
  if (bytes == nullptr || count == 0) return DiskLoadError::Empty;
  if (iigs) return iigs->insertDisk(drive, bytes, count, name ? name : "");
  return emulator->insertDisk(drive, bytes, count, name ? name : "");
}

bool MachineHost::insertBlankDisk(int drive) {
  ++mediaMoves;
  DiskController* controller = diskController();
  return controller && validDrive(drive) && controller->insertBlankDisk(drive);
}

void MachineHost::ejectDisk(int drive) {
  ++mediaMoves;
  if (!validDrive(drive)) return;
  if (emulator) emulator->ejectDisk(drive);
  if (iigs) iigs->ejectDisk(drive);
}

const uint8_t* MachineHost::exportDiskAs(int drive, DiskSaveFormat format, size_t* count) {
  if (!hasMachine() || !validDrive(drive)) return noBytes(count);
  size_t length = 0;
  const uint8_t* data = iigs ? iigs->exportDiskDataAs(drive, format, &length)
                             : emulator->exportDiskDataAs(drive, format, &length);
  return handOut(data, length, count);
}

DiskSaveFormat MachineHost::diskNativeFormat(int drive) const {
  // DosOrder is also returned without a machine or for a bad drive number, so it does not prove
  // that a disk is there.
  if (!hasMachine() || !validDrive(drive)) return DiskSaveFormat::DosOrder;
  return iigs ? iigs->getDiskNativeFormat(drive) : emulator->getDiskNativeFormat(drive);
}

bool MachineHost::canExportDiskAs(int drive, DiskSaveFormat format) {
  if (!hasMachine() || !validDrive(drive)) return false;
  return iigs ? iigs->canExportDiskAs(drive, format) : emulator->canExportDiskAs(drive, format);
}

// On an empty drive this does nothing: loadedImage() gives null, a case the three functions that
// follow handle as well.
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

SonyDrive* MachineHost::drive35(int drive) const {
  // The other functions of this section get their drive here; null covers an 8-bit machine, no
  // controller and a bad number.
  if (!iigs || !iigs->diskController || !validDrive(drive)) return nullptr;
  return &iigs->diskController->drive35(drive);
}

bool MachineHost::is35DiskInserted(int drive) const {
  const SonyDrive* sony = drive35(drive);
  return sony && sony->image;
}

// An empty count is not refused here; the drive's insert() decides on it.
bool MachineHost::insert35Disk(int drive, const uint8_t* bytes, size_t count, const char* name) {
  ++mediaMoves;
  SonyDrive* sony = drive35(drive);
  return sony && bytes && sony->insert(bytes, count, name ? name : "");
}

void MachineHost::eject35Disk(int drive) {
  ++mediaMoves;
  if (SonyDrive* sony = drive35(drive)) sony->eject();
}

const uint8_t* MachineHost::export35Disk(int drive, size_t* count) {
  SonyDrive* sony = drive35(drive);
  if (!sony || !sony->image) return noBytes(count);
  size_t length = 0;
  const uint8_t* data = sony->exportData(&length);
  return handOut(data, length, count);
}

std::string MachineHost::disk35Filename(int drive) const {
  const SonyDrive* sony = drive35(drive);
  return sony && sony->image ? sony->fileName : std::string();
}

void MachineHost::mark35DiskSaved(int drive) {
  if (SonyDrive* sony = drive35(drive); sony && sony->image) sony->image->markSaved();
}

bool MachineHost::is35DiskModified(int drive) const {
  const SonyDrive* sony = drive35(drive);
  return sony && sony->image && sony->image->isModified();
}

bool MachineHost::is35MotorOn(int drive) {
  SonyDrive* sony = drive35(drive);
  if (!sony || !sony->image) return false;
  // The motor state is brought up to the machine's current cycle before it is read; hence the
  // function is not const.
  sony->updateMotor(iigs->memory->cycles);
  return sony->motorOn;
}

int MachineHost::disk35Track(int drive) const {
  const SonyDrive* sony = drive35(drive);
  return sony ? sony->track : 0;
}

int MachineHost::disk35Side(int drive) const {
  const SonyDrive* sony = drive35(drive);
  return sony ? sony->side : 0;
}

// A drive can hold an image that was ejected from it. A caller that wants to keep it asks here,
// takes the bytes with export35Ejected() and calls clear35Ejected() after that.
bool MachineHost::has35Ejected(int drive) const {
  const SonyDrive* sony = drive35(drive);
  return sony && sony->ejectedImage;
}

const uint8_t* MachineHost::export35Ejected(int drive, size_t* count) {
  SonyDrive* sony = drive35(drive);
  if (!sony || !sony->ejectedImage) return noBytes(count);
  size_t length = 0;
  const uint8_t* data = sony->exportEjected(&length);
  return handOut(data, length, count);
}

void MachineHost::clear35Ejected(int drive) {
  if (SonyDrive* sony = drive35(drive)) sony->clearEjected();
}

// ---------------------------------------------------------------------------
// Block images

SmartPortCard* MachineHost::findSmartPort() const {
  if (iigs) return iigs->smartPort;
  if (!emulator) return nullptr;
  // An 8-bit machine may have the card in any of these slots; with several, the lowest-numbered
  // slot wins. The result can be null, and callers test it.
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
  ++mediaMoves;
  if (!hasMachine() || !validDrive(unit) || bytes == nullptr) return false;
  if (iigs) return iigs->insertBlockImage(unit, bytes, count, name ? name : "");
  return emulator->insertSmartPortImage(unit, bytes, count, name ? name : "");
}

void MachineHost::ejectBlockImage(int unit) {
  ++mediaMoves;
  if (!validDrive(unit)) return;
  if (emulator) emulator->ejectSmartPortImage(unit);
  if (iigs) iigs->ejectBlockImage(unit);
}

const uint8_t* MachineHost::exportBlockImage(int unit, size_t* count) {
  const SmartPortCard* card = findSmartPort();
  if (!card || !validDrive(unit)) return noBytes(count);
  size_t length = 0;
  const uint8_t* data = card->exportImageData(unit, &length);
  return handOut(data, length, count);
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

// True while the card has a device but no ROM to serve it with.
bool MachineHost::isSmartPortROMPending() const {
  const SmartPortCard* card = findSmartPort();
  return card && card->hasAnyDevice() && !card->hasROM();
}

// ---------------------------------------------------------------------------
// Slots and components

bool MachineHost::setSlotCard(int slot, const char* key) {
  ++mediaMoves;
  if (!hasMachine() || slot < 0 || slot > 7 || key == nullptr) return false;
  // An empty key means an empty slot; the IIgs gets that spelled out as "empty", while the
  // emulator gets the key as given.
  const bool changed = iigs ? iigs->setSlotCard(slot, *key ? key : "empty") : emulator->setSlotCard(uint8_t(slot), key);
  // The change may have put in a new Mockingboard, which has not got the chosen sound yet.
  applyCardSettings();
  return changed;
}

std::string MachineHost::slotCard(int slot) const {
  if (iigs) return iigs->getSlotCardName(slot);
  if (!emulator) return "invalid";
  const char* key = emulator->getSlotCardName(slot);
  return key ? key : "invalid";
}

// Without an IIgs the answer is true for any slot number, valid or not.
bool MachineHost::isSlotInternal(int slot) const { return iigs ? iigs->isSlotInternal(slot) : true; }

void MachineHost::setSlotInternal(int slot, bool internal) {
  ++mediaMoves;
  if (iigs) iigs->setSlotInternal(slot, internal);
  applyCardSettings();
}

void MachineHost::setNoSlotClock(bool on) {
  if (emulator) emulator->mmu().enableNoSlotClock(on);
}

bool MachineHost::noSlotClock() const { return emulator && emulator->mmu().isNoSlotClockEnabled(); }

DiskController* MachineHost::diskController() const {
  if (iigs) return iigs->diskController;
  return emulator ? emulator->diskController() : nullptr;
}

MachineDebug* MachineHost::debug() const {
  if (iigs) return &iigs->debug;
  return emulator ? &emulator->debug() : nullptr;
}

Audio* MachineHost::speaker() const {
  if (iigs) return iigs->audio.get();
  return emulator ? &emulator->audio() : nullptr;
}

Video* MachineHost::video() const {
  if (iigs) return iigs->video.get();
  return emulator ? &emulator->video() : nullptr;
}

const SoftSwitches* MachineHost::memorySwitches() const {
  if (iigs) return &iigs->memory->megaII->switches();
  return emulator ? &emulator->mmu().switches() : nullptr;
}

SmartPortCard* MachineHost::smartPort() const { return findSmartPort(); }

void MachineHost::setMockingboardSound(const MockingboardCard::Sound& sound) {
  // Kept so that a card plugged in or a machine built later gets the same sound from
  // applyCardSettings().
  mockingboardSound_ = sound;
  applyCardSettings();
}

void MachineHost::applyCardSettings() {
  MockingboardCard* card = iigs ? iigs->mockingboard : emulator ? emulator->mockingboard() : nullptr;
  if (card) card->setSound(mockingboardSound_);
}

MockingboardCard* MachineHost::mockingboard() const {
  if (iigs) return iigs->mockingboard;
  if (!emulator) return nullptr;
  for (int slot = 1; slot <= 7; ++slot) {
    // The emulator's pointer is handed out only while a slot names the card; applyCardSettings()
    // uses the pointer without this check.
    if (slotCard(slot) == "mockingboard") return emulator->mockingboard();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Battery RAM (the IIgs's) and save states

std::vector<uint8_t> MachineHost::batteryRam() const {
  if (!iigs) return {};
  const auto& ram = iigs->memory->clock.batteryRam;
  return {ram.begin(), ram.end()};
}

void MachineHost::setBatteryRam(const std::vector<uint8_t>& bytes) {
  // Empty input is ignored, so what batteryRam() returns without an IIgs can be passed back
  // without effect.
  if (!iigs || bytes.empty()) return;
  iigs->memory->clock.setBatteryRam(bytes.data(), std::min(bytes.size(), iigs->memory->clock.batteryRam.size()));
}

bool MachineHost::resetBatteryRam() {
  if (!iigs) return false;
  iigs->memory->clock.batteryRam.fill(0);
  // Marked changed so that the next takeBatteryRamChanged() tells the host about the zeros; the
  // reset then makes the machine start over with them.
  iigs->memory->clock.changed = true;
  iigs->reset();
  return true;
}

bool MachineHost::takeBatteryRamChanged() {
  if (!iigs) return false;
  // Reading clears the flag, so a change is reported once; a caller that gets true must store the
  // RAM then.
  const bool changed = iigs->memory->clock.changed;
  iigs->memory->clock.changed = false;
  return changed;
}

const uint8_t* MachineHost::exportState(size_t* count) {
  if (iigs) {
    size_t length = 0;
    const uint8_t* bytes = iigs->exportState(&length);
    return handOut(bytes, length, count);
  }
  if (!emulator) return noBytes(count);
  size_t length = 0;
  const uint8_t* bytes = emulator->exportState(length);
  return handOut(bytes, length, count);
}

bool MachineHost::importState(const uint8_t* bytes, size_t count) {
  // The counter rises before the outcome is known, so a failed import counts too.
  ++mediaMoves;
  // Null bytes or no machine give false without an import call on either side.
  const bool loaded =
      iigs ? bytes && iigs->importState(bytes, count) : emulator && bytes && emulator->importState(bytes, count);
  // A state may bring cards of its own; they sound as the listener chose.
  applyCardSettings();
  return loaded;
}

}  // namespace k7m::host
