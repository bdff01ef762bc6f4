#pragma once

// What tests read of a IIgs beyond what the program asks of it, through the
// machine's own public parts.
#include "core/disk/iwm.h"
#include "core/iigs/iigs_machine.h"
#include "core/iigs/iigs_video.h"

namespace tessan::test {

// Whether the 3.5-inch drive (0 or 1) holds a disk.
inline bool has35Disk(const k7m::iigs::IIgsMachine& machine, int drive) {
  return machine.diskController != nullptr && machine.diskController->drive35(drive & 1).image != nullptr;
}

// The last finished frame, the one the screen shows.
inline const uint8_t* outputFrame(const k7m::iigs::IIgsVideo& video) { return video.output.data(); }

}  // namespace tessan::test
