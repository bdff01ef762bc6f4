/*
 * Emulates a two-unit block storage card for a 6502 machine by answering guest calls in host code
 * instead of running driver firmware. Opcode fetches reach readROM, which hands them to the boot,
 * ProDOS or SmartPort handler; these take their arguments from guest memory, move blocks between
 * it and the units, and report through setErrorResult. The bootAttempted flag ties the paths
 * together: until it is set, the driver entry boots, and afterwards it serves block calls. A reset
 * clears that flag and latches the visibility of the ROM page. Save states carry both along with
 * the slot, the use flags and the unit contents.
 */
#include "core/disk/smartport_card.h"

#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "core/state_stream.h"

namespace k7m {

namespace {

constexpr uint8_t COMMAND_STATUS = 0;
constexpr uint8_t COMMAND_READ = 1;
constexpr uint8_t COMMAND_WRITE = 2;
constexpr uint8_t COMMAND_FORMAT = 3;
constexpr uint8_t COMMAND_CONTROL = 4;
constexpr uint8_t COMMAND_INIT = 5;
// Flag within the SmartPort command byte: $41 is a read (1) with the extended parameter layout.
constexpr uint8_t EXTENDED_CALL = 0x40;

constexpr uint16_t BOOT_ADDRESS = 0x0800;
constexpr uint16_t BASIC_ENTRY = 0xE003;
constexpr char DEVICE_NAME[] = "TESSAN HARD DISK";
// Leaves out the terminating zero, giving 16, exactly the room between the length byte and the
// type byte of the device information block built in handleSmartPort.
constexpr size_t DEVICE_NAME_LENGTH = sizeof(DEVICE_NAME) - 1;
constexpr uint8_t DEVICE_TYPE_HARD_DISK = 0x02;
constexpr uint8_t DEVICE_SUBTYPE = 0xA0;  // extended calls, medium not removable

// The 6502 stack lives in one page: stepping off either end wraps within it.
uint16_t stackStep(uint16_t address, int delta) {
  // The high byte is kept and only the low byte moves: $01FF plus 1 gives $0100, and $0100 minus 1
  // gives $01FF.
  return static_cast<uint16_t>((address & 0xFF00) | ((address + delta) & 0xFF));
}

// getImageFilename returns a reference, so the answer for an invalid index needs an object that
// outlives the call.
const std::string EMPTY_NAME;

}  // namespace

SmartPortCard::SmartPortCard() { buildROM(); }

SmartPortCard::~SmartPortCard() = default;

// The byte positions are fixed by their users: the BEQ at $08 jumps 6 past $0A to $10, and the two
// trapped entries must stay at DRIVER_ENTRY and SMARTPORT_ENTRY. The page also embeds slot*16, so
// it has to be rebuilt whenever the slot changes; for slot 7 the code loads X with $70 and stores
// to $C0F0.
void SmartPortCard::buildROM() {
  rom.fill(0x00);
  const uint8_t s16 = static_cast<uint8_t>(slot * 16);
  const uint8_t head[] = {
      0xA9, 0x20,  // LDA #$20   boot signature
      0xA9, 0x00,  // LDA #$00
      0xA9, 0x03,  // LDA #$03
      0xA9, 0x00,  // LDA #$00   SmartPort interface present
      0xF0, 0x06,  // BEQ $Cn10
      0x38, 0x60,  // $Cn0A: ProDOS block driver (trapped), RTS
      0xEA,        //
      0x38, 0x60,  // $Cn0D: SmartPort entry (trapped), RTS
      0x00,        //
      0xA2, s16,   // $Cn10: LDX #slot*16
      0x8E, static_cast<uint8_t>(0x80 + s16),
      0xC0,  // STX $C080+slot*16: boots
      0x60,  // RTS into the boot block
  };
  std::memcpy(rom.data(), head, sizeof(head));
  rom[0xFB] = 0x80;  // SmartPort ID: extended calls
  rom[0xFC] = 0x00;  // block count 0: ask by STATUS
  rom[0xFD] = 0x00;
  rom[0xFE] = 0x00;  // replaced by the live status byte
  // Low byte of the driver's address, which callers combine with the slot page: $C70A in slot 7.
  rom[0xFF] = DRIVER_ENTRY;
}

// Numbers outside 1 to 7 are ignored and the old slot stays, which also covers a slot number
// coming from a saved state.
void SmartPortCard::setSlotNumber(uint8_t slotNumber) {
  if (slotNumber < 1 || slotNumber > 7) return;
  slot = slotNumber;
  buildROM();
}

// ---------------------------------------------------------------------------
// Status bytes

uint8_t SmartPortCard::prodosStatusByte() const {
  if (standsInForFirmware) return 0xBF;
  // The two values differ only in bit 4, which is set when the second unit holds an image.
  return units[1].data.empty() ? 0x0F : 0x1F;
}

uint8_t SmartPortCard::deviceCount() const {
  // An image in the second unit alone still counts as two devices, because units are addressed by
  // position; a call to the empty first unit then gets ERROR_NO_DEVICE.
  if (!units[1].data.empty()) return 2;
  return units[0].data.empty() ? 0 : 1;
}

uint8_t SmartPortCard::deviceStatusByte(int index) const {
  // A locked image adds bit 2 to $F8, giving $FC. An invalid index is answered like an unlocked
  // unit.
  return validUnit(index) && units[index].locked ? 0xFC : 0xF8;
}

// ---------------------------------------------------------------------------
// Card interface

uint8_t SmartPortCard::readIO(uint8_t offset) {
  (void)offset;
  return 0xFF;
}

uint8_t SmartPortCard::peekIO(uint8_t offset) const {
  (void)offset;
  return 0xFF;
}

// Reached from the generated page's STX $C080+slot*16. Only register 0 boots, and only once per
// reset. On success the RTS after the STX pulls the address that startBootBlock pushed, which
// leads into the boot block.
void SmartPortCard::writeIO(uint8_t offset, uint8_t value) {
  (void)value;
  if ((offset & 15) != 0 || bootAttempted) return;
  if (!units[0].data.empty() && memWrite && getSP && setSP) {
    uint8_t block[BlockDevice::BLOCK_SIZE];
    if (!units[0].readBlock(0, block)) return;
    bootAttempted = true;
    startBootBlock(block);
    return;
  }
  bootAttempted = true;
  if (setPC && memRead) setPC(fallbackTarget());
}

// A gated card shows the page as latched by reset or a loaded state, so inserting or ejecting an
// image does not change it at once. An ungated card follows the images directly.
bool SmartPortCard::hasROM() const { return romGated ? romVisible : hasAnyDevice(); }

// Gives the bytes readROM would give as data but never triggers a call, so the page can be
// inspected without side effects.
uint8_t SmartPortCard::peekROM(uint8_t offset) {
  if (!hasROM()) return 0;
  return offset == STATUS_BYTE_OFFSET ? prodosStatusByte() : rom[offset];
}

uint8_t SmartPortCard::readROM(uint8_t offset) {
  if (!hasROM()) return 0;
  if (offset == STATUS_BYTE_OFFSET) return prodosStatusByte();
  // Only an opcode fetch at this slot's own address starts a call, for example $C70A in slot 7. A
  // plain data read of the same byte, or a card without executingAt, gets the stored ROM byte.
  if ((offset == DRIVER_ENTRY || offset == SMARTPORT_ENTRY) && executingAt &&
      executingAt(static_cast<uint16_t>(0xC000 + slot * 256 + offset))) {
    if (offset == SMARTPORT_ENTRY) {
      handleSmartPort();
      return 0x60;
    }
    // The same entry has two meanings: a boot before the first attempt since reset, a ProDOS block
    // call after it. The SmartPort entry above does not depend on the flag.
    if (bootAttempted) {
      handleProDOSBlock();
      return 0x60;
    }
    if (handleBoot()) return 0x60;
    // The NOP runs and the processor carries on at the fallback target.
    if (setPC && memRead) setPC(fallbackTarget());
    return 0xEA;
  }
  return rom[offset];
}

// Although const, this may update the mutable timestamps: the first look after a state load stamps
// both units with the current cycle, so the load itself counts as their last transfer.
uint64_t SmartPortCard::quietCycles(int index) const {
  const uint64_t cycle = now();
  if (quietRestart) {
    quietRestart = false;
    lastTransferAt[0] = lastTransferAt[1] = cycle;
  }
  const uint64_t at = lastTransferAt[index & 1];
  // A clock behind the timestamp gives 0 instead of wrapping to a huge unsigned count: a transfer
  // at 500 seen from cycle 300 is 0 cycles ago.
  return cycle > at ? cycle - at : 0;
}

// Clearing bootAttempted turns the driver entry back into a boot entry. The images, the slot and
// the transfer timestamps are kept.
void SmartPortCard::reset() {
  romVisible = hasAnyDevice();
  bootAttempted = false;
  usedSinceReset = {};
  activity = false;
  lastWasWrite = false;
}

// ---------------------------------------------------------------------------
// Images

bool SmartPortCard::insertImage(int index, const uint8_t* data, size_t length, const std::string& name) {
  // The use flag is cleared only once the load has succeeded, since the guest has not yet touched
  // the new image.
  if (!validUnit(index) || !units[index].load(data, length, name)) return false;
  usedSinceReset[index] = false;
  return true;
}

void SmartPortCard::ejectImage(int index) {
  if (!validUnit(index)) return;
  units[index].clear();
  usedSinceReset[index] = false;
}

bool SmartPortCard::isImageInserted(int index) const { return validUnit(index) && !units[index].data.empty(); }

bool SmartPortCard::isImageModified(int index) const { return validUnit(index) && units[index].modified; }

void SmartPortCard::markImageSaved(int index) {
  if (validUnit(index)) units[index].markSaved();
}

const std::string& SmartPortCard::getImageFilename(int index) const {
  return validUnit(index) ? units[index].fileName : EMPTY_NAME;
}

const uint8_t* SmartPortCard::exportImageData(int index, size_t* size) const {
  if (!validUnit(index)) {
    if (size) *size = 0;
    return nullptr;
  }
  return units[index].exportData(size);
}

const uint8_t* SmartPortCard::getBlockData(int index, size_t* size) const {
  if (!validUnit(index)) {
    if (size) *size = 0;
    return nullptr;
  }
  return units[index].getBlockData(size);
}

// The pointer refers to the card's own unit, so changes made through it bypass usedSinceReset and
// the transfer timestamps.
BlockDevice* SmartPortCard::getDevice(int index) { return validUnit(index) ? &units[index] : nullptr; }

bool SmartPortCard::hasAnyDevice() const { return !units[0].data.empty() || !units[1].data.empty(); }

// ---------------------------------------------------------------------------
// Guest memory

uint8_t SmartPortCard::read24(uint32_t address) const {
  // The 24-bit callback is preferred. With only the 16-bit one the bank is dropped, so $012345
  // reads $2345; with neither the result is 0.
  if (memRead24) return memRead24(address);
  if (memRead) return memRead(static_cast<uint16_t>(address));
  return 0;
}

void SmartPortCard::write24(uint32_t address, uint8_t value) const {
  if (memWrite24) {
    memWrite24(address, value);
  } else if (memWrite) {
    memWrite(static_cast<uint16_t>(address), value);
  }
}

// ---------------------------------------------------------------------------
// Boot

uint16_t SmartPortCard::fallbackTarget() const {
  if (slot <= 1 || !memRead) return BASIC_ENTRY;
  // Searches downwards so that the nearest lower slot wins: from slot 7 it checks $C601, then
  // $C501, down to $C101, for the $20 that buildROM also puts at offset 1.
  for (int s = slot - 1; s >= 1; --s) {
    const uint16_t page = static_cast<uint16_t>(0xC000 + s * 256);
    if (memRead(static_cast<uint16_t>(page + 0x01)) == 0x20) {
      return static_cast<uint16_t>(page + memRead(static_cast<uint16_t>(page + 0xFF)));
    }
  }
  return BASIC_ENTRY;
}

// Pushes the high byte first, as JSR does, so that RTS pulls the low byte first. With SP at $01FF,
// pushing $0800 writes $08 to $01FF and $00 to $01FE and leaves SP at $01FD. Callers must have
// checked memWrite, getSP and setSP.
void SmartPortCard::pushReturnAddress(uint16_t address) {
  const uint16_t sp = getSP();
  memWrite(sp, static_cast<uint8_t>(address >> 8));
  memWrite(stackStep(sp, -1), static_cast<uint8_t>(address));
  setSP(stackStep(sp, -2));
}

void SmartPortCard::startBootBlock(const uint8_t* block) {
  for (size_t i = 0; i < BlockDevice::BLOCK_SIZE; ++i) memWrite(static_cast<uint16_t>(BOOT_ADDRESS + i), block[i]);
  usedSinceReset[0] = true;
  activity = true;
  lastWasWrite = false;
  // The boot code finds its slot in X as slot*16, $70 for slot 7.
  if (setX) setX(static_cast<uint8_t>(slot * 16));
  // The RTS that follows pulls $0800 and continues at $0801.
  pushReturnAddress(BOOT_ADDRESS);
}

bool SmartPortCard::handleBoot() {
  // Set before anything can fail, so that a failed boot is not tried again and later fetches of
  // the driver entry are taken as block calls.
  bootAttempted = true;
  if (units[0].data.empty() || !memWrite || !getSP || !setSP) return false;
  uint8_t block[BlockDevice::BLOCK_SIZE];
  // Read into a local buffer first, so that a failure leaves guest memory and the stack untouched
  // for the fallback.
  if (!units[0].readBlock(0, block)) return false;
  startBootBlock(block);
  return true;
}

// ---------------------------------------------------------------------------
// Calls

void SmartPortCard::setErrorResult(uint8_t code) {
  if (!setA || !getP || !setP) return;
  setA(code);
  // Carry tells the guest whether the call failed; the other flags are kept. Code $28 with P at
  // $30 gives A $28 and P $31, and code 0 clears the carry.
  setP(static_cast<uint8_t>((getP() & ~0x01) | (code != 0 ? 0x01 : 0x00)));
}

// Arguments come from zero page: command at $42, unit at $43, buffer address at $44 and $45, block
// number at $46 and $47, low bytes first. Without the required callbacks it returns with no result
// set, and readROM still supplies the RTS.
void SmartPortCard::handleProDOSBlock() {
  if (!memRead || !memWrite || !setA || !setP) return;
  const uint8_t command = memRead(0x42);
  const uint8_t unitByte = memRead(0x43);
  const uint16_t buffer = static_cast<uint16_t>(memRead(0x44) | (memRead(0x45) << 8));
  const uint16_t blockNumber = static_cast<uint16_t>(memRead(0x46) | (memRead(0x47) << 8));
  activity = true;
  lastWasWrite = command == COMMAND_WRITE;
  // Bit 7 selects the drive and the slot bits are not checked: $70 means the first unit, $F0 the
  // second.
  const int index = (unitByte & 0x80) ? 1 : 0;
  BlockDevice& unit = units[index];
  const bool present = !unit.data.empty();

  switch (command) {
    case COMMAND_STATUS:
      if (!present) return setErrorResult(ERROR_NO_DEVICE);
      // The block count goes back split over X and Y, low byte first: 1600 blocks ($0640) give X
      // $40 and Y $06.
      if (setX) setX(static_cast<uint8_t>(unit.blockCount));
      if (setY) setY(static_cast<uint8_t>(unit.blockCount >> 8));
      return setErrorResult(ERROR_NONE);
    case COMMAND_READ: {
      if (!present) return setErrorResult(ERROR_NO_DEVICE);
      // Use is recorded before the block is read, so a request that then fails with ERROR_IO still
      // counts as guest activity.
      usedSinceReset[index] = true;
      noteTransfer(index);
      if (transferCallback) {
        const uint16_t address = static_cast<uint16_t>(memRead(0x44) | (memRead(0x45) << 8));
        transferCallback(TRANSFER_READ, index, blockNumber, address);
      }
      uint8_t block[BlockDevice::BLOCK_SIZE];
      if (!unit.readBlock(blockNumber, block)) return setErrorResult(ERROR_IO);
      // Runs only after a complete read, so an error leaves the guest's buffer as it was. The cast
      // wraps an address past $FFFF to $0000.
      for (size_t i = 0; i < BlockDevice::BLOCK_SIZE; ++i) memWrite(static_cast<uint16_t>(buffer + i), block[i]);
      return setErrorResult(ERROR_NONE);
    }
    case COMMAND_WRITE: {
      if (!present) return setErrorResult(ERROR_NO_DEVICE);
      // Checked ahead of the bookkeeping, so a refused write neither marks the unit used nor
      // reaches the transfer callback.
      if (unit.locked) return setErrorResult(ERROR_WRITE_PROTECTED);
      usedSinceReset[index] = true;
      noteTransfer(index);
      if (transferCallback) transferCallback(TRANSFER_WRITE, index, blockNumber, buffer);
      uint8_t block[BlockDevice::BLOCK_SIZE];
      for (size_t i = 0; i < BlockDevice::BLOCK_SIZE; ++i) block[i] = memRead(static_cast<uint16_t>(buffer + i));
      if (!unit.writeBlock(blockNumber, block)) return setErrorResult(ERROR_IO);
      return setErrorResult(ERROR_NONE);
    }
    case COMMAND_FORMAT:
      // Only the presence of an image is checked; no block is changed.
      return setErrorResult(present ? ERROR_NONE : ERROR_NO_DEVICE);
    default:
      return setErrorResult(ERROR_IO);
  }
}

// The arguments follow the JSR inline, and JSR pushes the address of its own last byte. For a JSR
// at $2000 the stack holds $2002, the command is at $2003 and the list pointer starts at $2004.
// The list then supplies the unit, the buffer and the parameters of the operation.
void SmartPortCard::handleSmartPort() {
  if (!memRead || !memWrite || !setA || !setP || !getSP || !setSP) return;
  const uint16_t sp = getSP();
  const uint16_t returnAddress = static_cast<uint16_t>(memRead(stackStep(sp, 1)) | (memRead(stackStep(sp, 2)) << 8));
  const uint8_t command = memRead(static_cast<uint16_t>(returnAddress + 1));
  const bool extended = (command & EXTENDED_CALL) != 0;
  uint32_t list = static_cast<uint32_t>(memRead(static_cast<uint16_t>(returnAddress + 2))) |
                  (static_cast<uint32_t>(memRead(static_cast<uint16_t>(returnAddress + 3))) << 8);
  if (extended) list |= static_cast<uint32_t>(memRead(static_cast<uint16_t>(returnAddress + 4))) << 16;

  // RTS adds one to what it pulls, so this is the last inline byte: $2002 becomes $2005 and
  // execution goes on at $2006. An extended call has a four-byte pointer, of which three bytes are
  // used, and goes on at $2008.
  const uint16_t resume = static_cast<uint16_t>(returnAddress + (extended ? 5 : 3));
  // The return address is replaced in place before any operation can return early, so that failed
  // calls also skip the inline bytes. SP itself does not change.
  memWrite(stackStep(sp, 1), static_cast<uint8_t>(resume));
  memWrite(stackStep(sp, 2), static_cast<uint8_t>(resume >> 8));

  // Standard calls address one bank; extended ones the whole 24-bit space.
  const uint32_t addressMask = extended ? 0xFFFFFFu : 0xFFFFu;
  auto at = [&](uint32_t offset) { return (list + offset) & addressMask; };
  const uint8_t unitNumber = read24(at(1));
  uint32_t buffer = static_cast<uint32_t>(read24(at(2))) | (static_cast<uint32_t>(read24(at(3))) << 8);
  if (extended) buffer |= static_cast<uint32_t>(read24(at(4))) << 16;
  // Offset of the operation's own parameters, after the count byte, the unit byte and a buffer
  // pointer of two bytes, or four in an extended call.
  const uint32_t params = extended ? 6 : 4;

  // Drops the extended flag, so $01 and $41 select the same operation.
  const uint8_t operation = command & 0x3F;
  activity = true;
  lastWasWrite = operation == COMMAND_WRITE;
  const bool unitInRange = unitNumber == 1 || unitNumber == 2;
  // Is -1 for unit 0, so each case must rule that unit out before indexing units.
  const int index = unitNumber - 1;
  auto writeOut = [&](const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) write24((buffer + i) & addressMask, bytes[i]);
  };
  // Status calls return the number of bytes written, low byte in X and high byte in Y; no answer
  // here exceeds 25.
  auto setCounts = [&](uint8_t x) {
    if (setX) setX(x);
    if (setY) setY(0);
  };

  switch (operation) {
    case COMMAND_STATUS: {
      const uint8_t code = read24(at(params));
      if (unitNumber > 2) return setErrorResult(ERROR_BAD_UNIT);
      // Unit 0 addresses the card as a whole, so it answers even with no image inserted. Its first
      // status byte is the device count.
      if (unitNumber == 0) {
        if (code != 0) return setErrorResult(ERROR_BAD_STATUS_CODE);
        const uint8_t status[8] = {deviceCount(), 0, 0, 0, 0x00, 0x01, 0, 0};
        writeOut(status, sizeof(status));
        setCounts(8);
        return setErrorResult(ERROR_NONE);
      }
      const BlockDevice& unit = units[index];
      if (unit.data.empty()) return setErrorResult(ERROR_NO_DEVICE);
      if (code == 0) {
        const uint8_t status[4] = {deviceStatusByte(index), static_cast<uint8_t>(unit.blockCount),
                                   static_cast<uint8_t>(unit.blockCount >> 8), 0};
        writeOut(status, sizeof(status));
        setCounts(4);
        return setErrorResult(ERROR_NONE);
      }
      if (code == 3) {
        // Four status bytes, a length byte, 16 name bytes, type, subtype and two closing bytes
        // make 25. The name has to fill bytes 5 to 20 exactly, as nothing else sets them.
        uint8_t dib[25];
        dib[0] = deviceStatusByte(index);
        dib[1] = static_cast<uint8_t>(unit.blockCount);
        dib[2] = static_cast<uint8_t>(unit.blockCount >> 8);
        dib[3] = 0;
        dib[4] = static_cast<uint8_t>(DEVICE_NAME_LENGTH);
        std::memcpy(dib + 5, DEVICE_NAME, DEVICE_NAME_LENGTH);
        dib[21] = DEVICE_TYPE_HARD_DISK;
        dib[22] = DEVICE_SUBTYPE;
        dib[23] = 0x00;
        dib[24] = 0x01;
        writeOut(dib, sizeof(dib));
        setCounts(25);
        return setErrorResult(ERROR_NONE);
      }
      return setErrorResult(ERROR_BAD_STATUS_CODE);
    }
    case COMMAND_READ:
    case COMMAND_WRITE: {
      if (!unitInRange) return setErrorResult(ERROR_BAD_UNIT);
      BlockDevice& unit = units[index];
      if (unit.data.empty()) return setErrorResult(ERROR_NO_DEVICE);
      // The block number has three bytes, low byte first, and a fourth in an extended call.
      uint32_t block = static_cast<uint32_t>(read24(at(params))) |
                       (static_cast<uint32_t>(read24(at(params + 1))) << 8) |
                       (static_cast<uint32_t>(read24(at(params + 2))) << 16);
      if (extended) block |= static_cast<uint32_t>(read24(at(params + 3))) << 24;
      const bool write = operation == COMMAND_WRITE;
      // A refused write leaves the unit as it was: no use, no transfer.
      if (write && unit.locked) return setErrorResult(ERROR_WRITE_PROTECTED);
      usedSinceReset[index] = true;
      noteTransfer(index);
      if (transferCallback) transferCallback(write ? TRANSFER_WRITE : TRANSFER_READ, index, block, buffer);
      // Must come before the casts to 16 bits below: block $10000 would otherwise turn into block
      // 0. The callback above has already been given the full number.
      if (block >= unit.blockCount) return setErrorResult(ERROR_IO);
      uint8_t data[BlockDevice::BLOCK_SIZE];
      if (!write) {
        if (!unit.readBlock(static_cast<uint16_t>(block), data)) return setErrorResult(ERROR_IO);
        writeOut(data, sizeof(data));
        return setErrorResult(ERROR_NONE);
      }
      // The whole block is collected from guest memory before the unit is changed, each address
      // wrapping within the call's address range.
      for (size_t i = 0; i < sizeof(data); ++i) data[i] = read24((buffer + i) & addressMask);
      if (!unit.writeBlock(static_cast<uint16_t>(block), data)) return setErrorResult(ERROR_IO);
      return setErrorResult(ERROR_NONE);
    }
    case COMMAND_FORMAT:
      if (!unitInRange) return setErrorResult(ERROR_BAD_UNIT);
      if (units[index].data.empty()) return setErrorResult(ERROR_NO_DEVICE);
      return setErrorResult(ERROR_NONE);
    case COMMAND_CONTROL:
    case COMMAND_INIT:
      return setErrorResult(ERROR_NONE);
    default:
      return setErrorResult(ERROR_IO);
  }
}

// ---------------------------------------------------------------------------
// Save state

namespace {

// The record's first byte: a marker with whether the page is visible (as
// latched at the last reset), whether the boot has been tried since, and
// which units the guest has used since; a record without the last (from an
// older state) leaves every unit of a booted card counted as used. Older
// records still begin with the slot number, which never has the marker's
// bits.
constexpr uint8_t STATE_MARKER = 0xC0;
constexpr uint8_t STATE_ROM_VISIBLE = 0x01;
constexpr uint8_t STATE_BOOT_ATTEMPTED = 0x02;
constexpr uint8_t STATE_UNIT_USED[2] = {0x04, 0x08};
// Tells a record with valid use bits from one that lacks them, where clear bits would wrongly read
// as unused. A visible, booted card whose first unit was used writes $C0+$10+$01+$02+$04 = $D7.
constexpr uint8_t STATE_USE_KEPT = 0x10;

}  // namespace

size_t SmartPortCard::getStateSize() const {
  // One marker byte and the slot, plus a four-byte length for each of the two units: 2 + 8 = 10.
  // An empty unit adds nothing beyond its length.
  size_t size = 9 + 1;
  for (const BlockDevice& unit : units) {
    if (!unit.data.empty()) size += unit.getStateSize();
  }
  return size;
}

bool SmartPortCard::serialize(StateWriter& out) const {
  for (const BlockDevice& unit : units) {
    // Both units are checked before the first byte goes out, so a refusal leaves the stream
    // untouched. The size limit comes from the 32-bit length field.
    if (!unit.canSerialize() || unit.getStateSize() > 0xFFFFFFFFu) return false;
  }
  out.u8(static_cast<uint8_t>(STATE_MARKER | STATE_USE_KEPT | (romVisible ? STATE_ROM_VISIBLE : 0) |
                              (bootAttempted ? STATE_BOOT_ATTEMPTED : 0) |
                              (usedSinceReset[0] ? STATE_UNIT_USED[0] : 0) |
                              (usedSinceReset[1] ? STATE_UNIT_USED[1] : 0)));
  out.u8(slot);
  for (const BlockDevice& unit : units) {
    if (unit.data.empty()) {
      // A zero length stands for an empty unit and keeps the second unit's position in the record
      // readable.
      out.u32(0);
      continue;
    }
    const size_t marker = out.beginBlock();
    unit.serialize(out);
    out.endBlock(marker);
  }
  return true;
}

// Builds the record in a temporary vector, so out is written only after success. The capacity
// check relies on getStateSize, which must be kept in step with what the stream version writes.
size_t SmartPortCard::serialize(uint8_t* out, size_t capacity) const {
  const size_t size = getStateSize();
  if (out == nullptr || capacity == 0 || capacity < size) return 0;
  std::vector<uint8_t> record;
  record.reserve(size);
  StateWriter writer(record);
  if (!serialize(writer)) return 0;
  std::memcpy(out, record.data(), record.size());
  return record.size();
}

bool SmartPortCard::deserialize(StateReader& in) {
  const uint8_t first = in.u8();
  // Both top bits must be set. Slot numbers 1 to 7 never have them, so an older record's first
  // byte is taken as the slot itself.
  const bool marked = (first & STATE_MARKER) == STATE_MARKER;
  const uint8_t slotNumber = marked ? in.u8() : first;
  // Both units are read into copies first so that a refused record leaves
  // the card exactly as it was.
  BlockDevice restored[2];
  for (BlockDevice& unit : restored) {
    const uint32_t unitLength = in.u32();
    const std::span<const uint8_t> record = in.bytes(unitLength);
    if (in.failed()) return false;
    // A reader of its own confines the unit to its stated length, so it cannot run into the data
    // that follows.
    StateReader unitReader(record);
    if (unitLength != 0 && !unit.deserialize(unitReader)) return false;
  }
  // First change to the card, made only once both units have loaded. It also rebuilds the ROM page
  // for the restored slot.
  setSlotNumber(slotNumber);
  units[0] = std::move(restored[0]);
  units[1] = std::move(restored[1]);
  // Whatever the state was in the middle of counts as under way.
  quietRestart = true;
  // A ProDOS running from the card calls its driver entry, which before the
  // boot has been tried starts the boot instead.
  romVisible = marked ? (first & STATE_ROM_VISIBLE) != 0 : hasAnyDevice();
  bootAttempted = marked && (first & STATE_BOOT_ATTEMPTED) != 0;
  // Has to follow the restoring of units and bootAttempted, which the fallback uses. First byte
  // $D7 marks only the first unit as used; $C3, without the use bits, marks each loaded unit as
  // used.
  for (int index = 0; index < 2; ++index)
    usedSinceReset[index] = marked && (first & STATE_USE_KEPT) != 0 ? (first & STATE_UNIT_USED[index]) != 0
                                                                     : bootAttempted && !units[index].data.empty();
  return true;
}

size_t SmartPortCard::deserialize(const uint8_t* data, size_t length) {
  StateReader reader(data, length);
  if (data == nullptr || !deserialize(reader)) return 0;
  // The number of bytes consumed, so a caller can find what follows the record; 0 means it was
  // refused.
  return reader.position();
}

}  // namespace k7m
