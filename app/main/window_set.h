#pragma once

#include <string>
#include <vector>

#include "app/basic/window/basic_window.h"
#include "app/config/display.h"
#include "app/controller/machine_control.h"
#include "app/controller/tool_window.h"
#include "app/controller/workbench.h"
#include "app/debugger/breakpoints.h"
#include "app/debugger/console_window.h"
#include "app/debugger/cpu_debugger.h"
#include "app/debugger/navigator.h"
#include "app/debugger/soft_switch_window.h"
#include "app/develop/develop.h"
#include "app/hardware/ensoniq_window.h"
#include "app/hardware/expansion_slots.h"
#include "app/hardware/joystick.h"
#include "app/hardware/mockingboard_window.h"
#include "app/hardware/mouse_window.h"
#include "app/memory/memory_viewer.h"
#include "app/profiler/profiler_window.h"

namespace k7m::native {

class EqualizerWindow;
class MediaPanels;
class SaveStates;
class SettingsHandlers;

// The windows of the workbench above the controller, each made once with the
// services it needs and owned here, and the links between them, the machine
// and the controller. The controller owns the set and destroys it before the
// emulation.
class WindowSet final : public Workbench, public Navigator {
 public:
  // What the windows take of the controller.
  struct Links {
    Emulation& emulation;
    Platform& platform;
    // The settings record and the file's sections.
    Settings& settings;
    SettingsHandlers& handlers;
    std::string settingsDir;
    // The No-Slot Clock flag the main section keeps for the slot layout.
    bool& noSlotClock;
    MachineControl& machine;
    // The controller's own windows, which the table lists too.
    MediaPanels& media;
    SaveStates& saveStates;
    EqualizerWindow& equalizer;
  };

  explicit WindowSet(const Links& links);
  ~WindowSet() override;
  WindowSet(const WindowSet&) = delete;
  WindowSet& operator=(const WindowSet&) = delete;

  // The program's window table, in menu order: every window of the
  // workbench, the controller's own (screen, drive panels, save states,
  // equalizer) included.
  std::vector<ToolWindow> table();

  // Links left empty that a window cannot work without; none in a program
  // that was assembled right.
  std::vector<std::string> unsetLinks() const;

  // Navigator.
  void showInDebugger(uint32_t address) override;

  // Workbench.
  bool debuggerPaused() const override { return cpu.snap.paused; }
  void continueOrPause() override { cpu.continueOrPause(); }
  void stepOver() override { cpu.stepOver(); }
  void stepInto() override { cpu.stepInto(); }
  void stepOut() override { cpu.stepOut(); }
  bool canGoBack() const override { return !cpu.backStack.empty(); }
  bool canGoForward() const override { return !cpu.forwardStack.empty(); }
  void goBack() override { cpu.back(); }
  void goForward() override { cpu.forward(); }
  bool profiling() const override { return profiler.recording; }
  void toggleProfiling() override { profiler.toggleRecording(); }
  bool projectOpen() const override { return develop.project.has_value(); }
  bool building() const override { return develop.building(); }
  bool watching() const override { return develop.watch; }
  void setWatching(bool on) override { develop.watch = on; }
  void chooseProject() override { develop.chooseProject(); }
  void buildAndRun() override { develop.buildAndRun(); }
  void runAgain() override { develop.runAgain(); }
  void closeProject() override { develop.closeProject(); }
  bool openFile(const std::string& path) override;
  void machineBuilt() override;
  void stateLoaded() override;
  std::string symbolsMark() const override { return cpu.symbols.importedMark; }
  std::string symbolsText() const override { return cpu.symbols.importedText(); }
  bool putNamesBack(host::MachineHost& host, const std::string& names) override;
  void earlierBuildLoaded(const std::string& label, bool built) override {
    develop.earlierBuildLoaded(label, built);
  }
  void applyDisplay(host::MachineHost& host) override;

  Emulation& emulation;
  Platform& platform;
  Settings& settings;
  bool& noSlotClock;
  MachineControl& machine;
  MediaPanels& media;
  SaveStates& saveStates;
  EqualizerWindow& equalizer;
  Display display;
  Breakpoints breakpoints;
  CpuDebugger cpu;
  ConsoleWindow console;
  SoftSwitchWindow switches;
  MemoryViewer memory;
  ProfilerWindow profiler;
  Joystick joystick;
  ExpansionSlots slots;
  EnsoniqWindow ensoniq;
  MockingboardWindow mockingboard;
  MouseWindow mouse;
  BasicWindow basic;
  Develop develop;

 private:
  // Once a frame: follows model changes, arms what changed in the breakpoint
  // list and takes the debugger's snapshot.
  void updateDebugger();
  // The debugger's side of a model change or new symbols: the machine it
  // names, the breakpoints typed with names where the symbols put them, and
  // the machine given the list; false before there is a machine.
  bool followSymbols();
  // A project's program is about to start with these symbols.
  int importProjectSymbols(const std::string& dbgText, const dev::Program& program);
  void updateDisplay();
  void updateDevelop();
  // Takes the settings' Watch choice, and their project when `open`, once.
  void restoreProject(bool open);
  void copySettingsIn();

  const MachineProfile* debuggerProfile = nullptr;
  const MachineProfile* displayProfile = nullptr;
  bool projectRestored = false;
};

}  // namespace k7m::native
