#pragma once

#include <memory>

#include "app/debugger/breakpoints.h"
#include "app/debugger/console_window.h"
#include "app/debugger/cpu_debugger.h"
#include "app/debugger/navigator.h"
#include "app/debugger/soft_switch_window.h"

namespace k7m::native {

class App;

// Shows an address in the CPU debugger's listing, opening and focusing it.
class DebuggerNavigator : public Navigator {
 public:
  DebuggerNavigator(App& app, CpuDebugger& cpu) : app(app), cpu(cpu) {}
  void showInDebugger(uint32_t address) override;

 private:
  App& app;
  CpuDebugger& cpu;
};

// The debugger side of the workbench: the one breakpoint list and the CPU
// debugger that edits it.
struct DebuggerArea {
  Breakpoints breakpoints;
  std::unique_ptr<DebuggerNavigator> navigator;
  std::unique_ptr<CpuDebugger> cpu;
  std::unique_ptr<ConsoleWindow> console;
  std::unique_ptr<SoftSwitchWindow> switches;
  const MachineProfile* profileSeen = nullptr;

  // Once a frame: arms what changed in the list, follows model changes and
  // takes the debugger's snapshot.
  void update(App& app);
};

// Installs the "CPU Debugger" and "Console" and "Soft Switches" windows and their settings
// sections.
std::shared_ptr<DebuggerArea> installCpuDebugger(App& app);

}  // namespace k7m::native
