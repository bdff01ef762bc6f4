#pragma once

#include <string>

namespace k7m::host {
class MachineHost;
}

namespace k7m::native {

// What the controller reaches of the workbench windows above it: the run
// control, profiling and projects its menus offer, the files the windows open
// themselves, and their part in building the machine and loading a state.
// The program's assembly provides it, with the window table.
class Workbench {
 public:
  virtual ~Workbench() = default;

  // The CPU debugger: the pause state of its last snapshot, its run control
  // and the back and forward history of its listing.
  virtual bool debuggerPaused() const = 0;
  virtual void continueOrPause() = 0;
  virtual void stepOver() = 0;
  virtual void stepInto() = 0;
  virtual void stepOut() = 0;
  virtual bool canGoBack() const = 0;
  virtual bool canGoForward() const = 0;
  virtual void goBack() = 0;
  virtual void goForward() = 0;

  // The profiler.
  virtual bool profiling() const = 0;
  virtual void toggleProfiling() = 0;

  // The project and its Build window.
  virtual bool projectOpen() const = 0;
  virtual bool building() const = 0;
  virtual bool watching() const = 0;
  virtual void setWatching(bool on) = 0;
  virtual void chooseProject() = 0;
  virtual void buildAndRun() = 0;
  virtual void runAgain() = 0;
  virtual void closeProject() = 0;

  // Opens a file the workbench takes itself (a project); false when it is
  // none of its files.
  virtual bool openFile(const std::string& path) = 0;
  // A machine was built (at start, after a model switch, after a memory
  // change), before it is powered on or reset.
  virtual void machineBuilt() = 0;
  // A save state was loaded, before the drive panels look at the machine.
  virtual void stateLoaded() = 0;
  // What identifies the program's names imported now; empty when none.
  virtual std::string symbolsMark() const = 0;
  // Those names as a saved state keeps them; empty when none.
  virtual std::string symbolsText() const = 0;
  // A state's names put back in place of those imported now, with the
  // machine that has just loaded the state held: the breakpoints typed by
  // name are aimed by them before it runs. False when the text was not one
  // symbolsText wrote.
  virtual bool putNamesBack(host::MachineHost& host, const std::string& names) = 0;
  // A state loaded runs an earlier build than the one imported since.
  virtual void earlierBuildLoaded(const std::string& label, bool built) = 0;
  // Hands the display settings to the machine's video; the machine lock is held.
  virtual void applyDisplay(host::MachineHost& host) = 0;
};

}  // namespace k7m::native
