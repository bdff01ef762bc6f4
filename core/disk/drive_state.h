#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace k7m {

class DiskController;
class StateReader;
class StateWriter;

// The two 5.25-inch drives of a disk controller inside a save state: per
// drive a presence byte and, for a disk, the head's quarter track, the image
// in its own file format and the image's file name.
//
// Images and names come from outside. An image is checked by loading it
// before anything changes; a name is kept as a plain file name, since the
// host later writes the disk back under it.
struct DriveStateRecord {
  // Larger than any 5.25-inch image (a WOZ of 160 flux quarter tracks).
  static constexpr size_t MAX_IMAGE_BYTES = 16 * 1024 * 1024;
  static constexpr size_t MAX_NAME_BYTES = 255;

  struct Drive {
    bool present = false;
    uint16_t quarterTrack = 0;
    // Points into the state being read; valid while it is.
    std::span<const uint8_t> image;
    std::string fileName;
  };
  Drive drives[2];
};

void writeDriveState(StateWriter& out, DiskController& controller);
// Reads and checks both drives, then applies them; false, changing nothing,
// when the section is short or an image does not load.
bool readDriveState(StateReader& in, DiskController& controller);

// The two steps of readDriveState, for a caller that checks a whole state
// before it applies any of it.
bool parseDriveState(StateReader& in, DriveStateRecord& record);
bool applyDriveState(const DriveStateRecord& record, DiskController& controller);

// The last component of a name, without control characters, at most
// MAX_NAME_BYTES long; "state.dsk" when nothing usable is left.
std::string plainDiskFileName(std::string_view name);

}  // namespace k7m
