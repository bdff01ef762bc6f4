#pragma once

#include <functional>
#include <optional>

#include "app/controller/settings.h"
#include "core/machine_profile.h"

namespace k7m::native {

// What the windows above the controller ask of it: the running model, a
// model switch, the display settings sent to the machine again, whether the
// screen holds the keyboard, and a window of the table brought forward.
class MachineControl {
 public:
  virtual ~MachineControl() = default;
  // The running model's profile (its PAL one while PAL runs); null before
  // the first frame started the machine.
  virtual const MachineProfile* machineProfile() const = 0;
  // The machine was started and not yet shut down.
  virtual bool machineStarted() const = 0;
  virtual bool switchMachine(MachineId id) = 0;
  // The model menu's question, then the switch when the user agrees;
  // `answered` hears whether the machine switched, or nothing when the user
  // kept the running machine.
  virtual void askSwitchMachine(MachineId id, std::function<void(std::optional<bool> switched)> answered) = 0;
  virtual void applyMachineDisplay() = 0;
  virtual bool screenHasKeyboard() const = 0;
  // Opens the window with this flag and gives it the focus.
  virtual void showWindow(bool Settings::*open) = 0;
};

}  // namespace k7m::native
