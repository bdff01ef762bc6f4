#pragma once

#include <memory>

#include "app/debugger/breakpoints.h"
#include "app/debugger/cpu_debugger.h"

namespace k7m::native {

class App;

// The debugger side of the workbench: the one breakpoint list and the CPU
// debugger that edits it.
struct DebuggerArea {
  Breakpoints breakpoints;
  std::unique_ptr<CpuDebugger> cpu;
  const MachineProfile* profileSeen = nullptr;

  // Once a frame: arms what changed in the list, follows model changes and
  // takes the debugger's snapshot.
  void update(App& app);
};

// Installs the "CPU Debugger" window and its settings section.
std::shared_ptr<DebuggerArea> installCpuDebugger(App& app);

}  // namespace k7m::native
