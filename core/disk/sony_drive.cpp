/*
 * Models a 3.5-inch drive that holds its disk as a bit image, whatever kind of file it came from.
 * Loading fills a LoadedDisk first, from a WOZ directly or from blocks encoded track by track, and
 * take then swaps it in whole. setLine collects the line levels, a rising lstrb runs the command
 * the lines number, and sense or peekSense answer for the same number. Times are absolute cycles
 * compared on demand, so a run-on ends when a call passes a late enough cycle to updateMotor.
 * Exporting a block disk decodes its tracks back into blocks.
 */
#include "core/disk/sony_drive.h"

#include <cstring>

#include "core/disk/disk_file_kind.h"
#include "core/disk/disk_overview.h"
#include "core/disk/gcr35.h"
#include "core/disk/woz_disk_image.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

constexpr size_t TWO_IMG_HEADER = 64;
constexpr size_t DOUBLE_SIDED_BYTES = 2 * SonyDrive::SIDE_BYTES;

// The 22 bytes reach the disk type at offset 21, which isDiskImage reads without a further length
// test: 12 of file header, 8 of chunk header, then two of the INFO body.
bool isWoz(const uint8_t* bytes, size_t len) {
  return len >= 22 && std::memcmp(bytes, "WOZ", 3) == 0 && (bytes[3] == '1' || bytes[3] == '2');
}

bool isTwoImg(const uint8_t* bytes, size_t len) { return len >= TWO_IMG_HEADER && std::memcmp(bytes, "2IMG", 4) == 0; }

bool isBlockDataSize(uint64_t size) { return size == SonyDrive::SIDE_BYTES || size == DOUBLE_SIDED_BYTES; }

}  // namespace

bool SonyDrive::isDiskImage(const uint8_t* bytes, size_t len) { return isDiskImage(bytes, len, len); }

bool SonyDrive::isDiskImage(const uint8_t* head, size_t headSize, uint64_t fileSize) {
  if (head == nullptr) return false;
  if (isWoz(head, headSize)) return std::memcmp(head + 12, "INFO", 4) == 0 && head[21] == 2;
  if (isTwoImg(head, headSize)) {
    // The data range is held against fileSize because head may be just the start of the file. The
    // length is limited to one or two sides before the sum, so offset + length cannot wrap.
    const uint64_t offset = loadLE32(head + 24);
    const uint64_t length = twoImgDataLength(head, headSize);
    return twoImgHeaderSound(head, headSize) && loadLE32(head + 12) == 1 && isBlockDataSize(length) &&
           fileSize >= offset + length;
  }
  return isBlockDataSize(fileSize);
}

// ---------------------------------------------------------------------------
// Loading

bool SonyDrive::buildFromBlocks(const uint8_t* data, size_t len, LoadedDisk& disk) {
  if (data == nullptr || !isBlockDataSize(len)) return false;
  disk.sides = len == DOUBLE_SIDED_BYTES ? 2 : 1;
  disk.blocks.assign(data, data + len);
  std::vector<WozDiskImage::BitTrack> slots(2 * TRACKS);
  for (int t = 0; t < TRACKS; ++t) {
    for (int s = 0; s < disk.sides; ++s) {
      // Slots are numbered track * 2 + side, as in seekHead: track 5, side 1 is slot 11. A
      // single-sided disk leaves the odd slots empty.
      WozDiskImage::BitTrack& slot = slots[static_cast<size_t>(t * 2 + s)];
      slot.bitCount = GCR35::encodeTrack(disk.blocks.data(), t, s, disk.sides, slot.bits);
    }
  }
  auto image = std::make_unique<WozDiskImage>();
  if (!image->createFrom35Tracks(slots, disk.sides)) return false;
  disk.image = std::move(image);
  disk.fromBlocks = true;
  return true;
}

bool SonyDrive::readDisk(const uint8_t* bytes, size_t len, const std::string& name, LoadedDisk& disk) {
  if (bytes == nullptr) return false;
  if (isWoz(bytes, len)) {
    auto image = std::make_unique<WozDiskImage>();
    if (!image->load(bytes, len, name)) return false;
    disk.writeProtected = image->isWriteProtected();
    disk.sides = 2;
    disk.image = std::move(image);
    return true;
  }
  if (isTwoImg(bytes, len)) {
    const uint64_t offset = loadLE32(bytes + 24);
    const uint64_t length = twoImgDataLength(bytes, len);
    // The subtraction needs offset <= len settled first; otherwise len - offset would wrap.
    if (offset > len || length > len - offset) return false;
    disk.writeProtected = twoImgLocked(bytes, len);
    disk.header.assign(bytes, bytes + offset);
    disk.trailer.assign(bytes + offset + length, bytes + len);
    return buildFromBlocks(bytes + offset, static_cast<size_t>(length), disk);
  }
  return buildFromBlocks(bytes, len, disk);
}

// Needs a disk that readDisk or buildFromBlocks has filled, as image is used unchecked. The head
// of the new image is not placed here: insert and restore call seekHead afterwards.
void SonyDrive::take(LoadedDisk& disk, const std::string& name) {
  image = std::move(disk.image);
  image->fileName = name;
  fileName = name;
  writeProtected = disk.writeProtected;
  fromBlocks = disk.fromBlocks;
  sides = disk.sides;
  header = std::move(disk.header);
  trailer = std::move(disk.trailer);
  blocks = std::move(disk.blocks);
  ++changeCount;
}

bool SonyDrive::loadImage(const uint8_t* bytes, size_t len, const std::string& name) {
  // Read in full first: a file that does not load leaves the drive as it was.
  LoadedDisk disk;
  if (!readDisk(bytes, len, name, disk)) return false;
  take(disk, name);
  return true;
}

bool SonyDrive::decodeBlockImage(const uint8_t* data, size_t len) {
  LoadedDisk disk;
  if (!buildFromBlocks(data, len, disk)) return false;
  take(disk, fileName);
  return true;
}

void SonyDrive::dropDisk() {
  image.reset();
  fileName.clear();
  fromBlocks = false;
  header.clear();
  trailer.clear();
  blocks.clear();
}

bool SonyDrive::insert(const uint8_t* bytes, size_t len, const std::string& name) {
  if (!isDiskImage(bytes, len)) return false;
  // A disk the guest ejected stays until the host collects it.
  if (!loadImage(bytes, len, name)) return false;
  diskSwitched = true;
  seekHead();
  return true;
}

void SonyDrive::eject() {
  ++changeCount;
  dropDisk();
  diskSwitched = true;
}

// Leaves diskSwitched alone, so the guest sees no disk change. take sets writeProtected from the
// file, so a saved value survives only if deserialize runs after this.
bool SonyDrive::restore(const uint8_t* bytes, size_t len, const std::string& name) {
  if (!isDiskImage(bytes, len) || !loadImage(bytes, len, name)) return false;
  seekHead();
  return true;
}

void SonyDrive::restoreEmpty() {
  image.reset();
  fileName.clear();
}

void SonyDrive::seekHead() {
  if (image) image->setQuarterTrack(track * 2 + side);
}

// ---------------------------------------------------------------------------
// Export

const uint8_t* SonyDrive::exportFrom(DiskImage* disk, bool blockData, int sideCount, const std::vector<uint8_t>& head,
                                     const std::vector<uint8_t>& tail, std::vector<uint8_t>& data, size_t* size) {
  if (size) *size = 0;
  if (disk == nullptr) return nullptr;
  if (!blockData) return disk->exportData(size);
  if (data.size() != static_cast<size_t>(GCR35::blockCount(sideCount)) * GCR35::BLOCK_BYTES) return nullptr;
  DiskImage::TrackView view;
  for (int t = 0; t < TRACKS; ++t) {
    for (int s = 0; s < sideCount; ++s) {
      // A track with no bits is skipped, and its blocks keep the bytes they had from the load or
      // the last export.
      if (disk->inspectQuarterTrack(t * 2 + s, view)) {
        GCR35::decodeTrack(view.bits.data(), view.bitCount, t, s, sideCount, data.data());
      }
    }
  }
  // exportData and exportEjected share this buffer, so a pointer returned for a block disk lasts
  // until the next block export.
  exportBuffer.clear();
  exportBuffer.reserve(head.size() + data.size() + tail.size());
  exportBuffer.insert(exportBuffer.end(), head.begin(), head.end());
  exportBuffer.insert(exportBuffer.end(), data.begin(), data.end());
  exportBuffer.insert(exportBuffer.end(), tail.begin(), tail.end());
  if (size) *size = exportBuffer.size();
  return exportBuffer.data();
}

const uint8_t* SonyDrive::exportData(size_t* size) {
  return exportFrom(image.get(), fromBlocks, sides, header, trailer, blocks, size);
}

const uint8_t* SonyDrive::exportEjected(size_t* size) {
  return exportFrom(ejectedImage.get(), ejectedFromBlocks, ejectedSides, ejectedHeader, ejectedTrailer, ejectedBlocks,
                    size);
}

void SonyDrive::clearEjected() {
  ejectedImage.reset();
  ejectedHeader.clear();
  ejectedTrailer.clear();
  ejectedBlocks.clear();
}

// ---------------------------------------------------------------------------
// Lines, commands and sense

void SonyDrive::setLine(int line, bool on, uint64_t cycle) {
  switch (line) {
    case 0:
      ca0 = on;
      break;
    case 1:
      ca1 = on;
      break;
    case 2:
      ca2 = on;
      break;
    case 3: {
      // lstrb acts on its edge: holding it high does not repeat the command, and a second step
      // needs it lowered and raised again.
      const bool rising = on && !lstrb;
      lstrb = on;
      if (rising) strobe(cycle);
      break;
    }
    default:
      break;
  }
}

void SonyDrive::strobe(uint64_t cycle) {
  if (!enabled) return;
  updateMotor(cycle);
  // The number packs SEL as bit 0, ca0 as bit 1, ca1 as bit 2 and ca2 as bit 3. With ca1 alone it
  // is 4, motor on; with ca1 and ca2 it is 12, motor off.
  switch (senseRegister()) {
    case 0:
      direction = false;
      break;
    case 2:
      step(cycle);
      break;
    case 4:
      if (!motorOn) readyAt = cycle + SPIN_UP_CYCLES;
      motorOn = true;
      motorOffAt = 0;
      break;
    case 8:
      direction = true;
      break;
    case 9:
      diskSwitched = false;
      break;
    case 12:
      motorOn = false;
      motorOffAt = 0;
      break;
    case 14:
      guestEject();
      break;
    default:
      break;
  }
}

void SonyDrive::step(uint64_t cycle) {
  // direction true counts down towards track 0. A step past either end returns before the times
  // change.
  const int next = direction ? track - 1 : track + 1;
  if (next < 0 || next >= TRACKS) return;
  // From track 14 to 15 both divide to zone 0, so readyAt is cycle + 5000 + 1000; from 15 to 16
  // the zone goes from 0 to 1 and it is cycle + 5000 + 5000.
  stepDoneAt = cycle + STEP_CYCLES;
  // A new speed zone means the spindle has to change speed before reading.
  readyAt = stepDoneAt + (next / 16 == track / 16 ? SETTLE_CYCLES : ZONE_CHANGE_CYCLES);
  track = next;
  seekHead();
}

void SonyDrive::guestEject() {
  ++changeCount;
  if (image) {
    // The disk moves to the ejected set with what exportEjected needs, and dropDisk then puts the
    // moved-from members into a known empty state.
    ejectedImage = std::move(image);
    ejectedFromBlocks = fromBlocks;
    ejectedSides = sides;
    ejectedHeader = std::move(header);
    ejectedTrailer = std::move(trailer);
    ejectedBlocks = std::move(blocks);
    dropDisk();
  }
  motorOn = false;
  motorOffAt = 0;
  diskSwitched = true;
}

// Several answers are inverted: 1 is true without a disk, 4 with the motor stopped, 5 away from
// track 0, 13 while not yet ready.
bool SonyDrive::senseValue(int reg, uint64_t cycle, bool running) const {
  switch (reg) {
    case 0:
      return direction;
    case 1:
      return !image;
    case 2:
      return cycle >= stepDoneAt;
    case 3:
      return image && !writeProtected;
    case 4:
      return !running;
    case 5:
      return track != 0;
    case 6:
      return diskSwitched;
    // getRotation stays below 1, so a turn has 120 half pulses and the odd ones read true: 0.26
    // gives 31, true; 0.5 gives 60, false.
    case 7:
      // Sixty tachometer pulses a revolution.
      return image && running && (static_cast<int>(image->getRotation() * 120.0) & 1) != 0;
    case 12:
      return true;
    case 13:
      return image && running ? cycle < readyAt : true;
    default:
      return false;
  }
}

bool SonyDrive::sense(uint64_t cycle) {
  updateMotor(cycle);
  const int reg = senseRegister();
  // SEL is bit 0 of the number, so asking for 8 selects side 0 and 9 selects side 1. The image has
  // to follow at once for the next bit to come from that side.
  if ((reg == 8 || reg == 9) && side != (sel ? 1 : 0)) {
    side = sel ? 1 : 0;
    seekHead();
  }
  return senseValue(reg, cycle, motorOn);
}

bool SonyDrive::peekSense(uint64_t cycle) const {
  const bool running = motorOn && !(motorOffAt != 0 && cycle >= motorOffAt);
  return senseValue(senseRegister(), cycle, running);
}

uint8_t SonyDrive::readBit() { return image && image->hasData() ? image->readBit() : 0; }

void SonyDrive::writeBit(uint8_t bit) {
  if (!image) return;
  // A refused write still reads one bit, so the disk turns as far as it would have for a written
  // one.
  if (writeProtected || !image->hasData()) {
    (void)image->readBit();
    return;
  }
  image->writeBit(bit);
  ++changeCount;
}

std::vector<uint8_t> SonyDrive::overview(int overviewSide, int width) {
  if (!image) return {};
  return inspect::buildOverview35(*image, overviewSide, width);
}

void SonyDrive::reset() {
  motorOn = false;
  ca0 = ca1 = ca2 = lstrb = false;
  sel = false;
  enabled = false;
  stepDoneAt = 0;
  readyAt = 0;
  motorOffAt = 0;
}

// ---------------------------------------------------------------------------
// State

void SonyDrive::serialize(std::vector<uint8_t>& out) const {
  // Ten bytes and three 64-bit times make the 34 of STATE_SIZE, in the order deserialize reads
  // them. The disk's contents are not part of it.
  StateWriter w(out);
  w.u8(static_cast<uint8_t>(track));
  w.u8(static_cast<uint8_t>(side));
  w.u8(direction ? 1 : 0);
  w.u8(motorOn ? 1 : 0);
  w.u8(diskSwitched ? 1 : 0);
  w.u8(static_cast<uint8_t>((ca0 ? 1 : 0) | (ca1 ? 2 : 0) | (ca2 ? 4 : 0)));
  w.u8(lstrb ? 1 : 0);
  w.u8(sel ? 1 : 0);
  w.u8(enabled ? 1 : 0);
  w.u8(writeProtected ? 1 : 0);
  w.u64(motorOffAt);
  w.u64(stepDoneAt);
  w.u64(readyAt);
}

bool SonyDrive::deserialize(StateReader& in) {
  if (in.failed() || in.remaining() < STATE_SIZE) return false;
  uint8_t bytes[10];
  // Everything is read before a member changes, so a failed read leaves the drive as it was.
  for (uint8_t& b : bytes) b = in.u8();
  const uint64_t offAt = in.u64();
  const uint64_t doneAt = in.u64();
  const uint64_t ready = in.u64();
  if (in.failed()) return false;
  // The track indexes the disk's track map: anything past the last track is
  // not a head position.
  track = bytes[0] < TRACKS ? bytes[0] : 0;
  side = bytes[1] & 1;
  direction = bytes[2] != 0;
  motorOn = bytes[3] != 0;
  diskSwitched = bytes[4] != 0;
  ca0 = (bytes[5] & 1) != 0;
  ca1 = (bytes[5] & 2) != 0;
  ca2 = (bytes[5] & 4) != 0;
  lstrb = bytes[6] != 0;
  sel = bytes[7] != 0;
  enabled = bytes[8] != 0;
  writeProtected = bytes[9] != 0;
  motorOffAt = offAt;
  stepDoneAt = doneAt;
  readyAt = ready;
  // Puts an image already in the drive under the restored track and side; one loaded later through
  // restore is placed there by that call.
  seekHead();
  return true;
}

}  // namespace k7m
