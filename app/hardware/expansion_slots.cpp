/*
 * Moves card layouts and socket choices between the settings text, the running machine and the
 * window's pending edits. Settings are read section by section: openSection picks the model, then
 * readLine fills its maps, and writeAll turns them back into text. The edit path runs from
 * refreshFromMachine through choose to applyAndReset, with pending holding the edits and applied
 * what the machine was last given or reported. Machine access goes through withMachine, and
 * everything saved is keyed by the profile's key.
 */
#include "app/hardware/expansion_slots.h"

#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

namespace k7m::native {

ExpansionSlots::ExpansionSlots(Emulation& emulation) : emulation(emulation) {}

ExpansionSlots::~ExpansionSlots() = default;

void ExpansionSlots::markChanged() {
  // The callback wins. The fallback needs the context test because MarkIniSettingsDirty uses the
  // current context.
  if (settingsChanged) {
    settingsChanged();
  } else if (ImGui::GetCurrentContext() != nullptr) {
    ImGui::MarkIniSettingsDirty();
  }
}

void* ExpansionSlots::openSection(const char* name) {
  if (findMachineProfile(name) == nullptr) return nullptr;
  sectionKey = name;
  // Clearing first makes a repeated section replace the earlier one. The returned pointer stays
  // good while other models are added, since std::map does not move its elements.
  savedLayouts[sectionKey].clear();
  savedSockets[sectionKey].clear();
  return &savedLayouts[sectionKey];
}

void ExpansionSlots::readLine(void* entry, const char* line) {
  if (entry == nullptr || line == nullptr) return;
  auto& layout = *static_cast<SlotLayout*>(entry);
  int slot = 0, value = 0;
  // "Socket5=1" gives slot 5 and true. A slot outside 1 to 7 is dropped, and the line still counts
  // as handled.
  if (std::sscanf(line, "Socket%d=%d", &slot, &value) == 2) {
    if (slot >= 1 && slot <= 7) savedSockets[sectionKey][slot] = value != 0;
    return;
  }
  std::string id;
  if (!parseSlotLine(line, slot, id)) return;
  const MachineProfile* sectionProfile = findMachineProfile(sectionKey.c_str());
  // A card that the slot does not take is stored as empty, so the slot still gets an entry.
  if (sectionProfile == nullptr || !slotTakes(*sectionProfile, slot, id)) id = EMPTY_CARD;
  layout[slot] = id;
}

void ExpansionSlots::writeAll(std::string& buffer, const char* typeName) const {
  for (const auto& [key, layout] : savedLayouts) {
    buffer += "[";
    buffer += typeName;
    buffer += "][" + key + "]\n";
    for (const auto& [slot, id] : layout) buffer += formatSlotLine(slot, id) + "\n";
    const auto sockets = savedSockets.find(key);
    if (sockets != savedSockets.end()) {
      for (const auto& [slot, yourCard] : sockets->second) {
        char line[32];
        std::snprintf(line, sizeof line, "Socket%d=%d\n", slot, yourCard ? 1 : 0);
        buffer += line;
      }
    }
    buffer += "\n";
  }
}

void ExpansionSlots::apply() {
  if (profile == nullptr) return;
  const auto saved = savedLayouts.find(profile->key);
  const SlotLayout layout = saved != savedLayouts.end() ? saved->second : defaultLayout(*profile);
  const std::map<int, bool> sockets = savedSockets[profile->key];
  const MachineProfile& current = *profile;
  const bool clock = noSlotClock;
  emulation.withMachine([&](host::MachineHost& host) {
    for (const auto& [slot, id] : layout)
      if (!isFixedSlot(current, slot)) host.setSlotCard(slot, id.c_str());
    // The saved flag means "your card" and the host's means "internal", hence the negation.
    for (const auto& [slot, yourCard] : sockets) host.setSlotInternal(slot, !yourCard);
    host.setNoSlotClock(clock);
    return 0;
  });
  pendingChanges = false;
}

void ExpansionSlots::refreshFromMachine() {
  pending.clear();
  if (profile == nullptr) return;
  const MachineProfile& current = *profile;
  emulation.withMachine([&](host::MachineHost& host) {
    for (int slot = current.firstSlot; slot <= current.lastSlot; ++slot)
      if (!isFixedSlot(current, slot)) pending[slot] = host.slotCard(slot);
    return 0;
  });
  applied = pending;
  pendingChanges = false;
}

void ExpansionSlots::adoptMachineLayout() {
  if (profile == nullptr) return;
  const MachineProfile& current = *profile;
  emulation.withMachine([&](host::MachineHost& host) {
    for (int slot = current.firstSlot; slot <= current.lastSlot; ++slot) {
      if (isFixedSlot(current, slot)) continue;
      if (!slotTakes(current, slot, host.slotCard(slot))) host.setSlotCard(slot, EMPTY_CARD);
    }
    return 0;
  });
  // Reading back after the removals means the saved layout holds what the machine really has.
  refreshFromMachine();
  savedLayouts[profile->key] = pending;
  markChanged();
}

void ExpansionSlots::applyAndReset() {
  if (profile == nullptr) return;
  if (beforeApply) beforeApply();
  savedLayouts[profile->key] = pending;
  markChanged();
  const SlotLayout layout = pending;
  emulation.withMachine([&](host::MachineHost& host) {
    // No fixed-slot test is needed for what refreshFromMachine put in pending, as it skips those
    // slots.
    for (const auto& [slot, id] : layout) host.setSlotCard(slot, id.c_str());
    host.reset();
    return 0;
  });
  applied = pending;
  pendingChanges = false;
  if (afterApply) afterApply();
}

void ExpansionSlots::choose(int slot, const std::string& id) {
  std::string& current = pending[slot];
  // The flag is only raised here; apply, applyAndReset and refreshFromMachine lower it.
  if (current != id) pendingChanges = true;
  current = id;
}

void ExpansionSlots::chooseSocket(int slot, bool yourCard) {
  if (profile == nullptr) return;
  emulation.withMachine([slot, yourCard](host::MachineHost& host) {
    host.setSlotInternal(slot, !yourCard);
    return 0;
  });
  savedSockets[profile->key][slot] = yourCard;
  // writeAll walks savedLayouts, so without an entry there the socket choice would not be written.
  // Using applied keeps unapplied edits out of the settings.
  if (savedLayouts.find(profile->key) == savedLayouts.end()) savedLayouts[profile->key] = applied;
  markChanged();
}

void ExpansionSlots::toggleNoSlotClock() {
  const bool clock = noSlotClock;
  emulation.withMachine([clock](host::MachineHost& host) {
    host.setNoSlotClock(clock);
    return 0;
  });
  markChanged();
}

}  // namespace k7m::native
