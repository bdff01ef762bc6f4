#pragma once

#include <functional>
#include <map>
#include <string>

#include "app/hardware/slot_layout.h"
#include "core/machine_profile.h"
#include "host/emulation.h"

namespace k7m::native {

// The user's cards for every model: the saved layouts and IIgs socket
// choices (settings sections "TessanSlots"), the layout being edited in the
// "Expansion Slots" window, and the No-Slot Clock switch.
class ExpansionSlots {
 public:
  explicit ExpansionSlots(Emulation& emulation);
  ~ExpansionSlots();

  // Settings handler.
  void* openSection(const char* name);
  void readLine(void* entry, const char* line);
  void writeAll(std::string& buffer, const char* typeName) const;

  // After a machine was built: the saved layout (or the model's defaults)
  // and sockets go into it; no reset.
  void apply();
  void refreshFromMachine();
  // After a save state was loaded: cards the slots do not take come out and
  // the machine's layout becomes the saved one.
  void adoptMachineLayout();
  void applyAndReset();
  void draw(bool* open);

  // Marks the settings file changed (Dear ImGui's when empty).
  std::function<void()> settingsChanged;

  bool noSlotClock = false;
  Emulation& emulation;
  const MachineProfile* profile = nullptr;
  std::map<std::string, SlotLayout> savedLayouts;
  std::map<std::string, std::map<int, bool>> savedSockets;
  std::string sectionKey;
  SlotLayout pending;
  SlotLayout applied;
  bool pendingChanges = false;
  bool shown = false;
  std::function<void()> afterApply;
  std::function<void()> beforeApply;

  // The window's choice for one slot; raises the pending flag when it
  // differs from what is pending.
  void choose(int slot, const std::string& id);
  // The IIgs socket pop-up: true sets the slot to the card in its socket.
  void chooseSocket(int slot, bool yourCard);
  void toggleNoSlotClock();

 private:
  void markChanged();
  void drawSlot(int row, int slot, float boardLeft, float boardTop, float boardRight);
};

}  // namespace k7m::native
