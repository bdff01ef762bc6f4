#pragma once

// What tests read of a IIgs beyond what the program asks of it, through the
// machine's own public parts.
#include "core/disk/iwm.h"
#include "core/iigs/iigs_machine.h"

namespace tessan::test {

// Whether the 3.5-inch drive (0 or 1) holds a disk.
inline bool has35Disk(const k7m::iigs::IIgsMachine& machine, int drive) {
  return machine.diskController != nullptr && machine.diskController->drive35(drive & 1).image != nullptr;
}

}  // namespace tessan::test
