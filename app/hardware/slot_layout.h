#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/machine_profile.h"

namespace k7m::native {

// One card the user can place: its lower-case id, the name shown and its
// identifying colour (0xRRGGBB).
struct CardInfo {
  const char* id;
  const char* name;
  uint32_t colour;
};

// Slot number to card id; "empty" means no card. A slot the layout does not
// name keeps its card when the layout is applied.
using SlotLayout = std::map<int, std::string>;

inline constexpr const char* EMPTY_CARD = "empty";

const std::vector<CardInfo>& cards();
const CardInfo* findCard(const std::string& id);
SlotLayout defaultLayout(const MachineProfile& profile);
bool isFixedSlot(const MachineProfile& profile, int slot);
std::string fixedCardLabel(const MachineProfile& profile, int slot);
std::vector<std::string> slotOffers(const MachineProfile& profile, int slot);
// The one rule deciding whether a card may sit in a slot.
bool slotTakes(const MachineProfile& profile, int slot, const std::string& id);
std::string slotNote(const MachineProfile& profile, int slot);
// The IIgs device answering for a slot while the slot is set to it.
std::optional<std::string> builtInDevice(const MachineProfile& profile, int slot);
// Cards of every other slot, ascending, "empty" left out.
std::vector<std::string> cardsInUse(const SlotLayout& layout, int slot);
std::string formatSlotLine(int slot, const std::string& id);
// "Slot<n>=<id>"; the outputs are written as far as they were read, also on
// failure.
bool parseSlotLine(const char* line, int& slot, std::string& id);
// The picture of a IIgs built-in device, or "" for an unknown name.
std::string builtInParts(const std::string& name);

}  // namespace k7m::native
