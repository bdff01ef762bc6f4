/*
 * Answers which card may sit in which slot, what a slot is called and which cards a machine starts
 * with, by combining the machine's profile with constant tables. The IIgs takes its own path
 * through the offers and notes, while the other machines share one table keyed by slot. Slots with
 * a fixed card are left out of the default layout. A layout entry can also be written as a line of
 * text and read back. The tables are built on first use and never change, so references and
 * pointers into them stay valid until the program ends.
 */
#include "app/hardware/slot_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace k7m::native {

namespace {

struct SlotUI {
  std::vector<std::string> offers;
  const char* caption;
};

// Used for the machines other than the IIgs. The ids have to be spelled as in cards(), and
// slotTakes() accepts a card only where it is listed here: disk2 fits slot 6 alone.
const std::map<int, SlotUI>& slotUI() {
  static const std::map<int, SlotUI> table = {
      {0, {{}, "16K RAM"}},
      {1, {{"softcard"}, "Printer"}},
      {2, {{"mouse", "smartport", "softcard"}, "Modem / Serial"}},
      {3, {{"smartport", "softcard"}, "80-Column / Serial"}},
      {4, {{"mockingboard", "mouse", "smartport", "softcard"}, "Mouse / Sound"}},
      {5, {{"thunderclock", "smartport", "softcard"}, "3.5\" Drives / Clock"}},
      {6, {{"disk2"}, "5.25\" Drives"}},
      {7, {{"mouse", "thunderclock", "smartport", "softcard"}, "Hard Disk / Clock"}},
  };
  return table;
}

// One list for every IIgs slot; slotOffers() does not look at the slot number there.
const std::vector<std::string>& iigsOffers() {
  static const std::vector<std::string> offers = {"mockingboard", "mouse", "thunderclock"};
  return offers;
}

// Slot 3 has no entry: slotNote() names it itself, and builtInDevice() returns nothing for it.
const std::map<int, std::string>& iigsBuiltIns() {
  static const std::map<int, std::string> table = {
      {1, "Printer Port"}, {2, "Modem Port"}, {4, "Mouse"}, {5, "SmartPort"}, {6, "5.25\" Drives"}, {7, "AppleTalk"},
  };
  return table;
}

const std::map<std::string, std::string>& fixedLabels() {
  static const std::map<std::string, std::string> table = {
      {"80col", "80-Column (Built-in)"},      {"languagecard", "Language Card (16K)"},
      {"serial1", "Printer Port (Built-in)"}, {"serial2", "Modem Port (Built-in)"},
      {"mouse", "Mouse (Built-in)"},          {"iwm", "5.25\" Drives (Built-in)"},
  };
  return table;
}

// The limits 0 and 7 apply on top of the profile's own range, because the slot is used as an index
// into profile.slots.
bool inRange(const MachineProfile& profile, int slot) {
  return slot >= profile.firstSlot && slot <= profile.lastSlot && slot >= 0 && slot <= 7;
}

}  // namespace

const std::vector<CardInfo>& cards() {
  static const std::vector<CardInfo> catalogue = {
      {"disk2", "Disk II", 0x61BB46},
      {"mockingboard", "Mockingboard", 0x963D97},
      {"thunderclock", "Thunderclock", 0xF5821F},
      {"mouse", "Mouse Card", 0x009DDC},
      {"smartport", "SmartPort", 0xE03A3E},
      {"softcard", "Z-80 SoftCard", 0x2BB5B5},
      {"ssc", "Super Serial Card", 0xFDB827},
      {"parallel", "Parallel Card", 0x3AA597},
  };
  return catalogue;
}

// The match is case-sensitive. The result is null for an unknown id and also for EMPTY_CARD, which
// is not in the catalogue, so callers test for that one first.
const CardInfo* findCard(const std::string& id) {
  for (const CardInfo& card : cards())
    if (id == card.id) return &card;
  return nullptr;
}

// A slot that is fixed or has no default card gets no entry at all, rather than "empty"; applying
// the layout therefore leaves such a slot as it is.
SlotLayout defaultLayout(const MachineProfile& profile) {
  SlotLayout layout;
  for (int slot = std::max(profile.firstSlot, 0); slot <= std::min(profile.lastSlot, 7); ++slot) {
    if (isFixedSlot(profile, slot)) continue;
    if (const char* card = profile.slots[slot].defaultCard) layout[slot] = card;
  }
  return layout;
}

bool isFixedSlot(const MachineProfile& profile, int slot) {
  return inRange(profile, slot) && profile.slots[slot].fixedCard != nullptr;
}

// A fixed card without a label shows its raw id: "iwm" becomes "5.25\" Drives (Built-in)", while
// an id the table lacks comes back unchanged. A slot that is not fixed gives "".
std::string fixedCardLabel(const MachineProfile& profile, int slot) {
  if (!isFixedSlot(profile, slot)) return "";
  const std::string key = profile.slots[slot].fixedCard;
  const auto found = fixedLabels().find(key);
  return found != fixedLabels().end() ? found->second : key;
}

std::vector<std::string> slotOffers(const MachineProfile& profile, int slot) {
  if (profile.isIIgs) return iigsOffers();
  const auto found = slotUI().find(slot);
  return found != slotUI().end() ? found->second.offers : std::vector<std::string>{};
}

bool slotTakes(const MachineProfile& profile, int slot, const std::string& id) {
  // Taking a card out is allowed everywhere, even in slot 0, whose list of offers is empty.
  if (id == EMPTY_CARD) return true;
  const auto offers = slotOffers(profile, slot);
  return std::find(offers.begin(), offers.end(), id) != offers.end();
}

std::string slotNote(const MachineProfile& profile, int slot) {
  if (profile.isIIgs) {
    if (slot == 3) return "80-Column";
    return builtInDevice(profile, slot).value_or("");
  }
  const auto found = slotUI().find(slot);
  return found != slotUI().end() ? found->second.caption : "";
}

std::optional<std::string> builtInDevice(const MachineProfile& profile, int slot) {
  if (!profile.isIIgs) return std::nullopt;
  const auto found = iigsBuiltIns().find(slot);
  if (found == iigsBuiltIns().end()) return std::nullopt;
  return found->second;
}

// The ascending order comes from the map. A card placed in two other slots is listed twice.
std::vector<std::string> cardsInUse(const SlotLayout& layout, int slot) {
  std::vector<std::string> used;
  for (const auto& [other, id] : layout)
    if (other != slot && id != EMPTY_CARD) used.push_back(id);
  return used;
}

std::string formatSlotLine(int slot, const std::string& id) { return "Slot" + std::to_string(slot) + "=" + id; }

// Reads what formatSlotLine() writes. Only the slot's range and the id's existence are checked;
// whether the card fits that slot is for slotTakes() to say.
bool parseSlotLine(const char* line, int& slot, std::string& id) {
  if (line == nullptr) return false;
  char text[32] = {};
  // The width 31 leaves room for the final zero in text[32], and %s stops at white space. "Slot4="
  // yields one field, so slot becomes 4 and id keeps its old value; "Slot9=mouse" fills both and
  // is then refused for its range.
  const int fields = std::sscanf(line, "Slot%d=%31s", &slot, text);
  if (fields >= 2) id = text;
  if (fields != 2 || slot < 0 || slot > 7) return false;
  return id == EMPTY_CARD || findCard(id) != nullptr;
}

// The keys must match the names from iigsBuiltIns() and the "80-Column" of slotNote() letter for
// letter; renaming one there alone loses its picture.
std::string builtInParts(const std::string& name) {
  static const std::map<std::string, std::string> table = {
      {"Printer Port", "gs-printer"}, {"Modem Port", "gs-modem"},     {"Mouse", "gs-mouse"},
      {"SmartPort", "gs-smartport"},  {"5.25\" Drives", "gs-drives"}, {"AppleTalk", "gs-appletalk"},
      {"80-Column", "gs-80col"},
  };
  const auto found = table.find(name);
  return found != table.end() ? found->second : "";
}

}  // namespace k7m::native
