// Host input, pasted text, media and the debugger's views of the IIgs.
#include <algorithm>

#include "core/cards/mouse_card.h"
#include "core/disk/disk_converter.h"
#include "core/disk/disk_image.h"
#include "core/disk/iwm.h"
#include "core/disk/smartport_card.h"
#include "core/disk/sony_drive.h"
#include "core/iigs/iigs_machine.h"
#include "core/mmu.h"
#include "core/screen_text.h"
#include "core/soft_switch_catalogue.h"

namespace k7m::iigs {

namespace {
// Turns host events into the state the guest reads, and hands back disks and debugger views. Key
// presses pass through the keyboard object to typeKey, which latches a key at once or puts it in
// pasteQueue. Pasted text joins the same queue, and feedPaste empties it one key per call as the
// guest clears bit 7 of the latch. Game port input is kept in the machine and combined when
// buttonLine is asked. Media calls go to the disk controller or SmartPort, and do nothing or
// report failure when that device is absent.
constexpr uint8_t MOD_SHIFT = 0x01;
constexpr uint8_t MOD_CONTROL = 0x02;
constexpr uint8_t MOD_CAPS = 0x04;
constexpr uint8_t MOD_KEYPAD = 0x10;
constexpr uint8_t MOD_CHANGED = 0x20;
constexpr uint8_t MOD_CLOSED_APPLE = 0x40;
constexpr uint8_t MOD_OPEN_APPLE = 0x80;
constexpr int KEYPAD_FIRST = 96;
constexpr int KEYPAD_LAST = 111;
constexpr int KEY_ESCAPE = 27;
}  // namespace

// ---------------------------------------------------------------- keys

void IIgsMachine::rebuildModifiers(bool shift, bool control, bool capsLockOn, int keyCode) {
  uint8_t m = 0;
  if (shift) m |= MOD_SHIFT;
  if (control) m |= MOD_CONTROL;
  if (capsLockOn) m |= MOD_CAPS;
  // Judged from the key of this event alone, so the release of a keypad key sets the bit too, and
  // the next event from another key clears it.
  if (keyCode >= KEYPAD_FIRST && keyCode <= KEYPAD_LAST) m |= MOD_KEYPAD;
  if (keyboard->closedApple()) m |= MOD_CLOSED_APPLE;
  if (keyboard->openApple()) m |= MOD_OPEN_APPLE;
  uint8_t& reg = memory->adb.modifiers;
  // The changed bit is left out of the comparison, or it would count as a difference itself. Once
  // set it stays set here: from $00, pressing Shift gives $21, and a second event with the same
  // modifiers compares equal and keeps $21.
  const bool changed = (m ^ reg) & ~MOD_CHANGED;
  reg = static_cast<uint8_t>(m | (changed ? MOD_CHANGED : (reg & MOD_CHANGED)));
}

void IIgsMachine::handleRawKeyDown(int keyCode, bool shift, bool control, bool alt, bool meta, bool capsLockOn,
                                   int location) {
  // The keyboard's controller keeps Control-Open Apple-Escape for itself
  // and tells the firmware to open the desk accessories.
  if (keyCode == KEY_ESCAPE && control && keyboard->openApple()) {
    memory->adb.requestDeskManager();
  } else {
    // Asked before handleKeyDown is given this press, so it tells whether the key was already
    // held.
    const bool repeat = keyboard->isKeyDown(keyCode);
    const int code = keyboard->handleKeyDown(keyCode, shift, control, alt, meta, capsLockOn, location);
    // A negative code means the press types nothing; the modifiers below are still brought up to
    // date.
    if (code >= 0) typeKey(code, repeat);
  }
  memory->adb.anyKeyDown = keyboard->anyKeyDown();
  capsLock = capsLockOn;
  // Comes after handleKeyDown because the Apple key bits are read back from the keyboard. The
  // Escape that opens the desk accessories arrives here too, without having typed a key.
  rebuildModifiers(shift, control, capsLockOn, keyCode);
}

void IIgsMachine::handleRawKeyUp(int keyCode, bool shift, bool control, bool alt, bool meta, int location) {
  keyboard->handleKeyUp(keyCode, false, false, alt, false, location);
  memory->adb.anyKeyDown = keyboard->anyKeyDown();
  // A key-up event carries no Caps Lock state, so the one remembered from the last key-down is
  // used.
  rebuildModifiers(shift, control, capsLock, keyCode);
  (void)meta;
}

void IIgsMachine::typeKey(int code, bool repeat) {
  // Anything already queued makes a new key wait as well, so keys reach the guest in the order
  // they came. With an empty queue, an unread key holds back the next only for
  // TYPED_KEY_WAIT_CYCLES; after that it is overwritten.
  const bool waiting = !pasteQueue.empty() ||
                       ((memory->adb.keyLatch & 0x80) != 0 && memory->cycles < keyLatchedAt + TYPED_KEY_WAIT_CYCLES);
  if (!waiting)
    keyDown(code);
  else if (!repeat)
    pasteQueue.push_back(QueuedKey{static_cast<uint8_t>(code & 0x7F), true});
}

void IIgsMachine::keyDown(int appleKey) {
  IIgsADB& adb = memory->adb;
  // The queue takes the plain 7-bit code and the latch the same code with bit 7 set as the unread
  // mark: $41 is queued as $41 and latched as $C1.
  adb.keyQueue.push_back(static_cast<uint8_t>(appleKey & 0x7F));
  adb.keyLatch = static_cast<uint8_t>(appleKey | 0x80);
  adb.anyKeyDown = true;
  keyLatchedAt = memory->cycles;
}

// Answers the number of keys queued, not the bytes of text; null text queues none. The first key
// may go in before this returns, if nothing holds it back.
size_t IIgsMachine::pasteText(const char* utf8) {
  if (!utf8) return 0;
  const std::vector<uint8_t> keys = textToAppleKeys(utf8);
  for (const uint8_t key : keys) pasteQueue.push_back(QueuedKey{key, false});
  feedPaste();
  return keys.size();
}

void IIgsMachine::feedPaste() {
  IIgsADB& adb = memory->adb;
  const bool unread = (adb.keyLatch & 0x80) != 0;
  // The guest has read the last key taken from the queue. A pasted key has no key-up event, so the
  // key-down flag is dropped here. The pause is counted from the cycle at which this call notices
  // the read: after a Return noticed at 1,000,000, the next pasted key waits until 1,150,000.
  if (awaitingKeyRead && !unread) {
    awaitingKeyRead = false;
    adb.anyKeyDown = false;
    nextPasteCycle = memory->cycles + (lastPastedKey == 13 ? PASTE_RETURN_GAP : PASTE_KEY_GAP);
  }
  if (pasteQueue.empty()) return;
  // A typed key replaces one the guest has left unread for too long; a
  // pasted key waits for it whatever the time, and then for its pause.
  const QueuedKey next = pasteQueue.front();
  if (next.typed ? unread && memory->cycles < keyLatchedAt + TYPED_KEY_WAIT_CYCLES
                 : unread || memory->cycles < nextPasteCycle)
    return;
  pasteQueue.pop_front();
  lastPastedKey = next.code;
  keyDown(next.code);
  // Set only for keys from the queue. A key latched directly by typeKey starts no pause and leaves
  // its key-down flag to the key-up event.
  awaitingKeyRead = true;
}

// ---------------------------------------------------------------- game port and mouse

void IIgsMachine::setPaddleValue(int paddle, uint8_t value) {
  if (paddle >= 0 && paddle < 4) memory->megaII->setPaddleValue(paddle, value);
}

uint8_t IIgsMachine::getPaddleValue(int paddle) const {
  // A paddle number outside 0-3 reads as 128, the middle of the range.
  return paddle >= 0 && paddle < 4 ? memory->megaII->switches().paddle[paddle] : 128;
}

void IIgsMachine::setButton(int button, bool pressed) {
  if (button >= 0 && button < 3) buttons[button] = pressed ? 1 : 0;
}

bool IIgsMachine::joyportButton(int button) const {
  // Buttons 0 and 1 read as released until the clock reaches joyportButtonsFrom; button 2 is not
  // held back.
  if (button != 2 && memory->cycles < joyportButtonsFrom) return false;
  Joyport joyport;
  joyport.sticks[0] = joyportSticks[0];
  joyport.sticks[1] = joyportSticks[1];
  const SoftSwitches& sw = memory->megaII->switches();
  // The guest's annunciators 0 and 1 go into the reading, so the same stick bits can give
  // different answers as the guest switches them.
  return (joyport.readPushButton(button, sw.an0 != 0, sw.an1 != 0) & 0x80) != 0;
}

uint8_t IIgsMachine::buttonLine(int button) const {
  if (button < 0 || button > 2) return 0;
  if (gamePortDevice == GamePortDevice::Joyport) return joyportButton(button) ? 0x80 : 0;
  const bool held =
      buttons[button] || (button == 0 && keyboard->openApple()) || (button == 1 && keyboard->closedApple());
  return held ? 0x80 : 0;
}

void IIgsMachine::setGamePortDevice(GamePortDevice device) {
  // Choosing the device already connected must not release what is held; a real change clears both
  // kinds of input so that nothing stays pressed across it.
  if (device == gamePortDevice) return;
  gamePortDevice = device;
  std::fill(std::begin(buttons), std::end(buttons), 0);
  std::fill(std::begin(joyportSticks), std::end(joyportSticks), 0);
}

void IIgsMachine::setJoyportStick(int stick, uint8_t bits) {
  if (stick == 0 || stick == 1) joyportSticks[stick] = bits & 0x1F;
}

// One mouse on the desk: it reaches the machine's own port and any mouse
// card fitted in a slot, as on the other models.
void IIgsMachine::mouseMove(int dx, int dy) {
  memory->adb.queueMouse(dx, dy);
  for (const std::unique_ptr<ExpansionCard>& card : memory->cards)
    if (auto* mouse = dynamic_cast<MouseCard*>(card.get())) mouse->addDelta(dx, dy);
}

void IIgsMachine::mouseButton(bool pressed) {
  memory->adb.setMouseButton(pressed);
  for (const std::unique_ptr<ExpansionCard>& card : memory->cards)
    if (auto* mouse = dynamic_cast<MouseCard*>(card.get())) mouse->setMouseButton(pressed);
}

// ---------------------------------------------------------------- media

DiskLoadResult IIgsMachine::insertDisk(int drive, const uint8_t* bytes, size_t size, const std::string& name) {
  if (!diskController) return DiskLoadError::NoDrive;
  // Tested before the controller sees the bytes, so a 3.5-inch image gets its own error and leaves
  // the disk in the drive alone.
  if (SonyDrive::isDiskImage(bytes, size)) return DiskLoadError::ThreeAndAHalfInch;
  return diskController->insertDisk(drive, bytes, size, name);
}

void IIgsMachine::ejectDisk(int drive) {
  if (diskController) diskController->ejectDisk(drive);
}

bool IIgsMachine::hasDisk(int drive) const { return diskController && diskController->hasDisk(drive); }

const char* IIgsMachine::getDiskFilename(int drive) const {
  const DiskImage* image = diskController ? diskController->getDiskImage(drive) : nullptr;
  // The pointer leads into the image's own name, so it lasts only as long as that name is left
  // unchanged.
  return image && hasDisk(drive) ? image->fileName.c_str() : nullptr;
}

namespace {

DiskImage* loadedDisk(IWM* controller, int drive) {
  if (controller == nullptr || drive < 0 || drive > 1) return nullptr;
  DiskImage* image = controller->getMutableDiskImage(drive);
  return image != nullptr && image->isLoaded() ? image : nullptr;
}

// The result points into the caller's buffer and holds until the next conversion into it. On
// failure the size is 0, the buffer is emptied and the answer is null, so an earlier result is
// lost as well.
const uint8_t* convertDisk(DiskImage* image, DiskSaveFormat format, std::vector<uint8_t>& buffer, size_t* size) {
  if (size) *size = 0;
  if (image == nullptr || !DiskConverter::convert(*image, format, buffer) || buffer.empty()) {
    buffer.clear();
    return nullptr;
  }
  if (size) *size = buffer.size();
  return buffer.data();
}

}  // namespace

DiskSaveFormat IIgsMachine::getDiskNativeFormat(int drive) const {
  const DiskImage* image = loadedDisk(diskController, drive);
  // An empty drive also answers DosOrder, so this alone does not tell whether a disk is present.
  return image ? DiskConverter::nativeFormat(*image) : DiskSaveFormat::DosOrder;
}

bool IIgsMachine::canExportDiskAs(int drive, DiskSaveFormat format) {
  DiskImage* image = loadedDisk(diskController, drive);
  return image != nullptr && DiskConverter::canConvert(*image, format);
}

const uint8_t* IIgsMachine::exportDiskDataAs(int drive, DiskSaveFormat format, size_t* size) {
  return convertDisk(loadedDisk(diskController, drive), format, exportBuffer, size);
}

const uint8_t* IIgsMachine::getDiskSectorsDOSOrder(int drive, size_t* size) {
  // Uses a buffer of its own, so looking at sectors leaves the last exported disk valid.
  return convertDisk(loadedDisk(diskController, drive), DiskSaveFormat::DosOrder, sectorBuffer, size);
}

bool IIgsMachine::insert35Disk(int drive, const uint8_t* bytes, size_t size, const std::string& name) {
  // Only the lowest bit of the drive number counts: 0 and 2 both mean the first drive.
  return diskController && diskController->drive35(drive & 1).insert(bytes, size, name);
}

void IIgsMachine::eject35Disk(int drive) {
  if (diskController) diskController->drive35(drive & 1).eject();
}

bool IIgsMachine::insertBlockImage(int unit, const uint8_t* bytes, size_t size, const std::string& name) {
  if (!smartPort || !smartPort->insertImage(unit, bytes, size, name)) return false;
  // Before the first instruction the firmware looks for the card afresh;
  // later it only does so at the next power-on.
  if (memory->cycles == cyclesAtReset) smartPort->romVisible = smartPort->hasAnyDevice();
  return true;
}

void IIgsMachine::ejectBlockImage(int unit) {
  if (smartPort) smartPort->ejectImage(unit);
}

// ---------------------------------------------------------------- debugger views

uint32_t IIgsMachine::getSoftSwitchState() const {
  return packSoftSwitchState(memory->megaII->switches(), buttonLine(0) != 0, buttonLine(1) != 0, buttonLine(2) != 0,
                             (memory->adb.keyLatch & 0x80) != 0);
}

uint64_t IIgsMachine::readSwitchSource(uint32_t address) const {
  // Address 0 stands for the packed switch state. Any other address keeps its low 16 bits and is
  // looked up in bank $E0: $00C019 becomes $E0C019.
  if (address == 0) return getSoftSwitchState();
  return memory->peek(0xE00000u | (address & 0xFFFF));
}

void IIgsMachine::setCoverageEnabled(bool on) {
  // One bit for each address of the 24-bit space, 2,097,152 bytes in all. Switching on when
  // already on keeps the marks gathered so far.
  if (on && coverage.empty()) coverage.assign(0x1000000 / 8, 0);
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  if (!on && !coverage.empty()) std::vector<uint8_t>().swap(coverage);
}

void IIgsMachine::clearCoverage() { std::fill(coverage.begin(), coverage.end(), 0); }

std::string IIgsMachine::screenText(int firstRow, int firstColumn, int lastRow, int lastColumn) const {
  if ((memory->newVideo & 0x80) != 0) return {};
  ScreenText reader;
  return reader.read(*memory->megaII, firstRow, firstColumn, lastRow, lastColumn);
}

}  // namespace k7m::iigs
