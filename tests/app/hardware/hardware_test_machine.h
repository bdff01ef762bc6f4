#pragma once

#include <gtest/gtest.h>

#include "core/machine/emulator.h"
#include "host/emulation.h"
#include "support/testdata.h"

// A machine inside an emulation whose thread never starts: the test is the
// only caller of the lock, and posted closures run at its next withMachine.
#define REQUIRE_MODEL(id, file)                                                                                    \
  do {                                                                                                             \
    if (!k7m::isMachineRunnable(id)) GTEST_SKIP() << "missing firmware: " << tessan::test::romPath(file).string(); \
  } while (0)

inline void buildMachine(k7m::native::Emulation& emulation, k7m::MachineId id) {
  emulation.withMachine([id](k7m::host::MachineHost& host) { return host.setMachine(id); });
}

inline void runMachine(k7m::native::Emulation& emulation, int cycles) {
  emulation.withMachine([cycles](k7m::host::MachineHost& host) {
    host.runCycles(cycles);
    return 0;
  });
}
