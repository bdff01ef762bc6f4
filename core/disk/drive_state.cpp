/*
 * Saves the two drives of a disk controller into a state stream and puts them back. Writing and
 * parsing must keep the same field order: presence, quarter track, image length, image, name.
 * Restoring has two steps: parsing fills a record and tries out its images without touching the
 * controller, and applying then changes the drives.
 */
#include "core/disk/drive_state.h"

#include <vector>

#include "core/disk/disk_controller.h"
#include "core/disk/disk_converter.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

constexpr const char* FALLBACK_NAME = "state.dsk";

}  // namespace

// Cuts at the last slash or backslash, so paths of either style lose their folders. A name that
// ends in a separator leaves nothing and gets the fallback, as do "." and "..", which name
// directories.
std::string plainDiskFileName(std::string_view name) {
  const size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  std::string plain;
  for (const char c : name) {
    // The cast keeps bytes from 0x80 up, which a signed char would make negative and so drop.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) plain.push_back(c);
    if (plain.size() == DriveStateRecord::MAX_NAME_BYTES) break;
  }
  if (plain.empty() || plain == "." || plain == "..") return FALLBACK_NAME;
  return plain;
}

void writeDriveState(StateWriter& out, DiskController& controller) {
  // Declared outside the loop body's blocks because `data` may point into it until the bytes are
  // written.
  std::vector<uint8_t> converted;
  for (int drive = 0; drive < 2; ++drive) {
    // Read straight from the drive: saving is not a change of the disk.
    DiskImage* image = controller.drives[drive].get();
    if (image == nullptr || !image->isLoaded()) {
      out.u8(0);
      continue;
    }
    size_t length = 0;
    const uint8_t* data = controller.exportDiskData(drive, &length);
    if (data == nullptr || length == 0) {
      // A sector image whose written tracks no longer decode to sectors
      // still has its tracks: keep them as WOZ rather than lose the disk.
      converted.clear();
      if (DiskConverter::convert(*image, DiskSaveFormat::Woz, converted) && !converted.empty()) {
        data = converted.data();
        length = converted.size();
      }
    }
    if (data == nullptr || length == 0) {
      // With no bytes from either way, the drive is recorded as empty.
      out.u8(0);
      continue;
    }
    out.u8(1);
    out.u16(static_cast<uint16_t>(image->getQuarterTrack()));
    out.u32(static_cast<uint32_t>(length));
    out.bytes(data, length);
    out.string(image->fileName);
  }
}

// On false the record may be partly filled and must not be applied.
bool parseDriveState(StateReader& in, DriveStateRecord& record) {
  for (DriveStateRecord::Drive& drive : record.drives) {
    drive = {};
    drive.present = in.u8() != 0;
    if (!drive.present) continue;
    drive.quarterTrack = in.u16();
    const uint32_t imageLength = in.u32();
    // The length comes from the stream, so it is held against the limit and the bytes left before
    // it is used.
    if (in.failed() || imageLength > DriveStateRecord::MAX_IMAGE_BYTES || imageLength > in.remaining()) return false;
    drive.image = in.bytes(imageLength);
    const uint32_t nameLength = in.u32();
    if (in.failed() || nameLength > in.remaining()) return false;
    const std::span<const uint8_t> name = in.bytes(nameLength);
    if (in.failed()) return false;
    drive.fileName = plainDiskFileName(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
  }
  if (in.failed()) return false;
  // Every image must load: try each in a controller of its own.
  for (const DriveStateRecord::Drive& drive : record.drives) {
    if (!drive.present || drive.image.empty()) continue;
    // A new card for each image keeps the trial apart from the real drives; drive 0 serves for
    // both.
    Disk2Card scratch;
    if (!scratch.insertDisk(0, drive.image.data(), drive.image.size(), drive.fileName)) return false;
  }
  return true;
}

// A disk that fails to load does not stop the other drive from being restored; the result is then
// false.
bool applyDriveState(const DriveStateRecord& record, DiskController& controller) {
  bool ok = true;
  for (int index = 0; index < 2; ++index) {
    const DriveStateRecord::Drive& drive = record.drives[index];
    if (!drive.present || drive.image.empty()) {
      // Ejecting stops the motor of the selected drive; an empty drive stays as it is.
      if (controller.drives[index]) controller.ejectDisk(index);
      continue;
    }
    if (!controller.insertDisk(index, drive.image.data(), drive.image.size(), drive.fileName)) {
      ok = false;
      continue;
    }
    // Must follow the insertion, since the position is set on the image now in the drive.
    if (DiskImage* image = controller.drives[index].get()) image->setQuarterTrack(drive.quarterTrack);
  }
  return ok;
}

bool readDriveState(StateReader& in, DiskController& controller) {
  // The record's images point into the state being read, so it is applied here while that is still
  // valid.
  DriveStateRecord record;
  if (!parseDriveState(in, record)) return false;
  return applyDriveState(record, controller);
}

}  // namespace k7m
