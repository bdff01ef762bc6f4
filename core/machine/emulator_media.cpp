/*
 * Moves mouse input, floppy images and SmartPort images between the host and the emulated
 * machine's devices. Each call looks its device up afresh and answers with a failure value, or
 * does nothing, when the device is absent. Floppy queries go through one helper that reduces every
 * kind of empty drive to null. Exports leave their bytes in a buffer the emulator keeps, while
 * writing a file edits a copy of the sectors and puts back only the tracks that differ.
 */
#include <algorithm>
#include <cstring>

#include "core/cards/mouse_card.h"
#include "core/disk/disk_controller.h"
#include "core/disk/disk_converter.h"
#include "core/disk/dos33.h"
#include "core/disk/prodos.h"
#include "core/disk/smartport_card.h"
#include "core/disk/sony_drive.h"
#include "core/machine/emulator.h"
#include "core/mmu.h"

namespace k7m {

namespace {

// Null covers a missing controller, a drive other than 0 or 1, an empty drive and an image with
// nothing loaded, so callers need one test. The controller keeps ownership of the image.
DiskImage* loadedDisk(DiskController* controller, int drive) {
  if (controller == nullptr || drive < 0 || drive > 1) return nullptr;
  DiskImage* image = controller->drives[drive].get();
  return image != nullptr && image->isLoaded() ? image : nullptr;
}

// The length is zeroed along with the null pointer, so a caller that looks only at the length does
// not use a stale one.
const uint8_t* emptyResult(size_t* length) {
  if (length) *length = 0;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Mouse

void Emulator::mouseMove(int dx, int dy) {
  if (slots_->mouseCard()) slots_->mouseCard()->addDelta(dx, dy);
  if (mouseIOU()) mouseIOU()->addDelta(dx, dy);
}

void Emulator::mouseButton(bool down) {
  if (slots_->mouseCard()) slots_->mouseCard()->setMouseButton(down);
  if (mouseIOU()) mouseIOU()->button = down;
}

// ---------------------------------------------------------------------------
// Floppy disks

DiskLoadResult Emulator::insertDisk(int drive, const uint8_t* data, size_t length, const char* fileName) {
  if (!diskController()) return DiskLoadError::NoDrive;
  // Tested before the controller sees the bytes, so a 3.5-inch image gets its own error rather
  // than whatever the 5.25-inch loader would say.
  if (SonyDrive::isDiskImage(data, length)) return DiskLoadError::ThreeAndAHalfInch;
  return diskController()->insertDisk(drive, data, length, fileName ? fileName : "");
}

bool Emulator::insertBlankDisk(int drive) { return diskController() && diskController()->insertBlankDisk(drive); }

void Emulator::ejectDisk(int drive) {
  if (diskController()) diskController()->ejectDisk(drive);
}

const char* Emulator::getDiskFilename(int drive) const {
  const DiskImage* image = loadedDisk(diskController(), drive);
  return image ? image->fileName.c_str() : nullptr;
}

// An empty drive also answers DosOrder, so the result alone does not tell whether a disk is
// present.
DiskSaveFormat Emulator::getDiskNativeFormat(int drive) const {
  const DiskImage* image = loadedDisk(diskController(), drive);
  return image ? DiskConverter::nativeFormat(*image) : DiskSaveFormat::DosOrder;
}

bool Emulator::canExportDiskAs(int drive, DiskSaveFormat format) {
  DiskImage* image = loadedDisk(diskController(), drive);
  return image != nullptr && DiskConverter::canConvert(*image, format);
}

const uint8_t* Emulator::exportDiskDataAs(int drive, DiskSaveFormat format, size_t* length) {
  DiskImage* image = loadedDisk(diskController(), drive);
  // A conversion that succeeds but yields no bytes counts as a failure too. The returned pointer
  // is into diskExportBuffer, so the next export invalidates it.
  if (image == nullptr || !DiskConverter::convert(*image, format, diskExportBuffer) || diskExportBuffer.empty()) {
    diskExportBuffer.clear();
    return emptyResult(length);
  }
  if (length) *length = diskExportBuffer.size();
  return diskExportBuffer.data();
}

// Returns 0 when the file is on the disk, 1 for no disk, 2 for a write-protected one, 3 when the
// sectors can't be had at the expected size or put back, and 5 when neither file system is
// recognised. Other codes come unchanged from the DOS 3.3 or ProDOS writer.
int Emulator::writeBinaryFileToDisk(int drive, const char* name, uint16_t address, const uint8_t* data, size_t length) {
  const DiskImage* image = loadedDisk(diskController(), drive);
  if (image == nullptr) return 1;
  if (image->isWriteProtected()) return 2;
  size_t size = 0;
  const uint8_t* sectors = image->getSectorData(&size);
  if (sectors == nullptr || size != DiskImage::SECTOR_IMAGE_SIZE) return 3;

  // The file is written into a copy; the disk changes only when the whole
  // write succeeded. A DOS 3.3 disk is walked in DOS order whatever order
  // the image keeps its sectors in, and goes back in the image's own order.
  const bool prodosOrder = image->getFormat() == DiskImage::FormatPo;
  std::vector<uint8_t> written(sectors, sectors + size);
  std::vector<uint8_t> dosOrder;
  if (prodosOrder) {
    // The flag gives the direction: false goes from ProDOS to DOS order, true comes back. The
    // bytes in written keep the image's own order for the ProDOS test below.
    DiskConverter::reorderSectors(written.data(), written.size(), false, dosOrder);
  } else {
    dosOrder = written;
  }
  int code = 0;
  if (DOS33::isDOS33(dosOrder.data(), dosOrder.size())) {
    code = DOS33::writeBinaryFile(dosOrder.data(), dosOrder.size(), name, address, data, length);
    if (code != 0) return code;
    if (prodosOrder) {
      DiskConverter::reorderSectors(dosOrder.data(), dosOrder.size(), true, written);
    } else {
      written.swap(dosOrder);
    }
  } else if (ProDOS::isProDOS(written.data(), written.size())) {
    // Capping at one byte past the limit keeps a huge length from wrapping in 32 bits, yet still
    // leaves it visibly too long.
    const uint32_t fileLength = static_cast<uint32_t>(std::min<size_t>(length, ProDOS::MAX_SAPLING_SIZE + 1));
    code = ProDOS::writeFile(written.data(), written.size(), name, 0x06, address, data, fileLength);
    if (code != 0) return code;
  } else {
    return 5;
  }

  // Only the tracks that changed go back, so the rest of the disk keeps its
  // built track pictures.
  const auto first = std::mismatch(written.begin(), written.end(), sectors).first;
  // A write that leaves every byte as it was succeeds without touching the image or its change
  // count.
  if (first == written.end()) return 0;
  size_t last = size;
  while (last > 0 && written[last - 1] == sectors[last - 1]) --last;
  // Rounds down to a track boundary, and the end rounds up. With 4096-byte tracks, changes from
  // byte 5000 through 9000 give last = 9001, a start of 4096 and an end of 12288: two whole
  // tracks.
  const size_t start = static_cast<size_t>(first - written.begin()) / DiskImage::TRACK_BYTES * DiskImage::TRACK_BYTES;
  const size_t end =
      std::min(size, (last + DiskImage::TRACK_BYTES - 1) / DiskImage::TRACK_BYTES * DiskImage::TRACK_BYTES);
  DiskImage* target = diskController()->getMutableDiskImage(drive);
  if (target == nullptr || !target->writeSectorData(start, written.data() + start, end - start)) return 3;
  // Counted only after the sectors went back, so a refused write does not look like a change.
  ++diskController()->changeCounts[drive];
  return 0;
}

// ---------------------------------------------------------------------------
// SmartPort images

SmartPortCard* Emulator::smartPortCard() const { return slots_->smartPortCard(); }

bool Emulator::insertSmartPortImage(int unit, const uint8_t* data, size_t length, const char* fileName) {
  SmartPortCard* card = smartPortCard();
  return card != nullptr && card->insertImage(unit, data, length, fileName ? fileName : "");
}

void Emulator::ejectSmartPortImage(int unit) {
  if (SmartPortCard* card = smartPortCard()) card->ejectImage(unit);
}

}  // namespace k7m
