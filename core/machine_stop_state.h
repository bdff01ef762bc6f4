#pragma once

#include <cstdint>
#include <optional>

#include "core/machine_debug.h"
#include "core/state_stream.h"

namespace k7m {

// Where a paused machine stopped and why (the machine debugger's
// StopRecord), kept after the end of a saved state: a state saved at a
// breakpoint comes back stopped there, with the same stop to tell. Readers
// that know nothing of it ignore the bytes after a state's last section, so
// it needs no new state version.
StopRecord stopRecordOf(const MachineDebug& debug);
// Puts the hits back, the beam's and the switch's naming the breakpoints
// armed now (MachineDebug::adoptHits); the machine sets its own paused flag.
void restoreStop(const StopRecord& stop, MachineDebug& debug);

// The Applesoft debugger's stop (a line breakpoint, a rule or a BASIC
// step), which an 8-bit machine keeps beside its machine debugger's.
struct BasicStop {
  bool hit = false;
  uint16_t line = 0;
  int32_t ruleId = -1;
};

struct SavedStop {
  StopRecord record;
  BasicStop basic;
};

// Appends the section of a paused machine.
void writeStopState(StateWriter& out, const StopRecord& stop, const BasicStop& basic = {});
// The section at the reader's position, when one is there and whole;
// nothing for a state that ends where its last section ends (a running
// machine's, or one written before stops were kept). A section written
// before BASIC stops were kept has none.
std::optional<SavedStop> readStopState(StateReader& in);

}  // namespace k7m
