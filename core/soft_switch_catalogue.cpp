/*
 * Holds the debugger's soft-switch list as constant tables and builds the word its rows are read
 * from. softSwitchCatalog filters the tables by the machine's profile, and findSoftSwitch looks a
 * key up in the list that results. packSoftSwitchState knows nothing of the profile: it packs the
 * switch record and a few inputs into one word, and a row with address 0 finds its value there by
 * bit number. The tables and the packer therefore have to use the same DebugSwitchBit for the same
 * switch.
 */
#include "core/soft_switch_catalogue.h"

#include <cstring>

#include "core/machine_profile.h"
#include "core/mmu.h"

namespace k7m {

namespace {

// The flag is added to a bit number, which works because bit numbers stay below 256.
// DEBUG_SWITCH_VBL + RO is 21 + 256 = 277, and taking the 256 off again gives bit 21.
constexpr uint32_t RO = SOFT_SWITCH_READ_ONLY;

// Which profile feature a switch row needs.
enum class Needs : uint8_t {
  Always,
  Columns80,
  AltCharSet,
  DoubleHiRes,
  AuxMemory,
  InternalCxRom,
  LanguageCard,
  Cassette,
  IOUDisable,
  AppleKeys,
};

// Pairs a row with the conditions for listing it; only the info part leaves this file.
struct SwitchRow {
  SoftSwitchInfo info;
  // When the profile lacks this feature the row is left out altogether, whereas describedBy below
  // only changes its wording.
  Needs needs;
  // A few rows say more on models that have the feature named here.
  Needs describedBy = Needs::Always;
  // Null in rows with a single wording. Since describedBy defaults to Always, which every model
  // satisfies, this null is what keeps the ordinary description in place.
  const char* featureDescription = nullptr;
};

// These rows have a non-zero address, so their value is the I/O byte there and their bit field
// carries at most the read-only flag. The address has to be tested first: NEWVIDEO and TEXT both
// have bit 0, but only TEXT means bit 0 of the switch word.
const SoftSwitchInfo IIGS_REGISTERS[] = {
    {"newvideo", "NEWVIDEO", "Machine Registers", "$C029",
     "Super Hi-Res (bit 7), linear video (bit 6), DHR mono (bit 5)", 0xC029, 0},
    {"tcolor", "TCOLOR", "Machine Registers", "$C022", "Text foreground and background colour", 0xC022, 0},
    {"border", "BORDER", "Machine Registers", "$C034", "Border colour, low nibble (the clock has the high)", 0xC034, 0},
    {"shadow", "SHADOW", "Machine Registers", "$C035", "Shadowing off per region; a set bit is off", 0xC035, 0},
    {"cyareg", "CYAREG", "Machine Registers", "$C036", "Fast speed (bit 7), slot motor detect (bits 0-3)", 0xC036, 0},
    {"statereg", "STATEREG", "Machine Registers", "$C068", "Eight of the //e's memory switches in one byte", 0xC068, 0},
    {"slotreg", "SLOTREG", "Machine Registers", "$C02D", "Slots answering with a card rather than the firmware", 0xC02D,
     0},
    {"vgcint", "VGCINT", "Machine Registers", "$C023", "VGC interrupt enables and flags", 0xC023, 0},
    {"inten", "INTEN", "Machine Registers", "$C041", "Mega II interrupt enables", 0xC041, 0},
    {"intflag", "INTFLAG", "Machine Registers", "$C046", "Mega II interrupt flags", 0xC046, RO},
    {"vertcnt", "VERTCNT", "Machine Registers", "$C02E", "Vertical counter, as the VGC reports it", 0xC02E, RO},
    {"horizcnt", "HORIZCNT", "Machine Registers", "$C02F", "Horizontal counter", 0xC02F, RO},
};

// Table order is display order, and filtering keeps it, so a new row belongs beside the others of
// its group. Its key must be unique here and among the IIgs registers, because a lookup stops at
// the first match.
const SwitchRow SWITCH_ROWS[] = {
    {{"text", "TEXT", "Display Mode", "$C050/51", "Text mode", 0, DEBUG_SWITCH_TEXT}, Needs::Always},
    {{"mixed", "MIXED", "Display Mode", "$C052/53", "Mixed text and graphics", 0, DEBUG_SWITCH_MIXED}, Needs::Always},
    {{"page2", "PAGE2", "Display Mode", "$C054/55", "Display page 2", 0, DEBUG_SWITCH_PAGE2}, Needs::Always},
    {{"hires", "HIRES", "Display Mode", "$C056/57", "Hi-res graphics", 0, DEBUG_SWITCH_HIRES}, Needs::Always},
    {{"col80", "80COL", "Display Mode", "$C00C/0D", "80 column mode", 0, DEBUG_SWITCH_80COL}, Needs::Columns80},
    {{"altchar", "ALTCHAR", "Display Mode", "$C00E/0F", "Alternate set (MouseText)", 0, DEBUG_SWITCH_ALTCHAR},
     Needs::AltCharSet},
    {{"dhires", "DHIRES", "Display Mode", "computed", "Double hi-res: HIRES, 80COL, AN3 off", 0,
      DEBUG_SWITCH_DHIRES + RO},
     Needs::DoubleHiRes},
    {{"store80", "80STORE", "Memory Banking", "$C000/01", "PAGE2 selects aux memory", 0, DEBUG_SWITCH_80STORE},
     Needs::AuxMemory},
    {{"ramrd", "RAMRD", "Memory Banking", "$C002/03", "Read from aux RAM", 0, DEBUG_SWITCH_RAMRD}, Needs::AuxMemory},
    {{"ramwrt", "RAMWRT", "Memory Banking", "$C004/05", "Write to aux RAM", 0, DEBUG_SWITCH_RAMWRT}, Needs::AuxMemory},
    {{"intcxrom", "INTCXROM", "Memory Banking", "$C006/07", "Internal $Cxxx ROM", 0, DEBUG_SWITCH_INTCXROM},
     Needs::InternalCxRom},
    {{"altzp", "ALTZP", "Memory Banking", "$C008/09", "Aux zero page and stack", 0, DEBUG_SWITCH_ALTZP},
     Needs::AuxMemory},
    {{"slotc3rom", "SLOTC3ROM", "Memory Banking", "$C00A/0B", "Slot 3 ROM enabled", 0, DEBUG_SWITCH_SLOTC3ROM},
     Needs::InternalCxRom},
    {{"intc8rom", "INTC8ROM", "Memory Banking", "internal", "Internal $C800 ROM", 0, DEBUG_SWITCH_INTC8ROM},
     Needs::InternalCxRom},
    {{"lcram", "LCRAM", "Language Card", "$C080-8F", "Card RAM read enabled", 0, DEBUG_SWITCH_LC_READ},
     Needs::LanguageCard},
    {{"lcbank2", "LCBANK2", "Language Card", "$C080-8F", "Bank 2 selected", 0, DEBUG_SWITCH_LC_BANK2},
     Needs::LanguageCard},
    {{"lcwrite", "LCWRITE", "Language Card", "$C080-8F", "Card RAM write enabled", 0, DEBUG_SWITCH_LC_WRITE},
     Needs::LanguageCard},
    {{"lcprewrite", "LCPREWRT", "Language Card", "$C080-8F", "Pre-write state", 0, DEBUG_SWITCH_LC_PREWRITE},
     Needs::LanguageCard},
    {{"an0", "AN0", "Annunciators", "$C058/59", "Annunciator 0", 0, DEBUG_SWITCH_AN0}, Needs::Always},
    {{"an1", "AN1", "Annunciators", "$C05A/5B", "Annunciator 1", 0, DEBUG_SWITCH_AN1}, Needs::Always},
    {{"an2", "AN2", "Annunciators", "$C05C/5D", "Annunciator 2", 0, DEBUG_SWITCH_AN2}, Needs::Always},
    {{"an3", "AN3", "Annunciators", "$C05E/5F", "Annunciator 3", 0, DEBUG_SWITCH_AN3},
     Needs::Always,
     Needs::DoubleHiRes,
     "Annunciator 3 / DHIRES"},
    {{"vblbar", "VBLBAR", "I/O Status", "$C019", "Vertical blank", 0, DEBUG_SWITCH_VBL + RO}, Needs::AuxMemory},
    {{"cassout", "CASSOUT", "I/O Status", "$C020", "Cassette output", 0, DEBUG_SWITCH_CASSETTE_OUT}, Needs::Cassette},
    {{"cassin", "CASSIN", "I/O Status", "$C060", "Cassette input", 0, DEBUG_SWITCH_CASSETTE_IN + RO}, Needs::Cassette},
    {{"btn0", "BTN0", "Buttons", "$C061", "Pushbutton 0", 0, DEBUG_SWITCH_BUTTON0 + RO},
     Needs::Always,
     Needs::AppleKeys,
     "Open Apple / button 0"},
    {{"btn1", "BTN1", "Buttons", "$C062", "Pushbutton 1", 0, DEBUG_SWITCH_BUTTON1 + RO},
     Needs::Always,
     Needs::AppleKeys,
     "Closed Apple / button 1"},
    {{"btn2", "BTN2", "Buttons", "$C063", "Button 2 / Shift", 0, DEBUG_SWITCH_BUTTON2 + RO}, Needs::Always},
    {{"keyavail", "KEYAVAIL", "Keyboard", "$C000", "Key available (bit 7)", 0, DEBUG_SWITCH_KEY_AVAILABLE + RO},
     Needs::Always},
    {{"ioudis", "IOUDIS", "Other", "$C07E/7F", "IOU access disabled", 0, DEBUG_SWITCH_IOUDIS}, Needs::IOUDisable},
};

// Profile fields count as present when they are not zero. The switch has no default, so a compiler
// that warns about unhandled enumerators will point here when Needs grows.
bool present(Needs needs, const MachineProfile& p) {
  switch (needs) {
    case Needs::Always:
      return true;
    case Needs::Columns80:
      return p.has80Columns != 0;
    case Needs::AltCharSet:
      return p.hasAltCharSet != 0;
    case Needs::DoubleHiRes:
      return p.hasDoubleHiRes != 0;
    case Needs::AuxMemory:
      return p.hasAuxMemory != 0;
    case Needs::InternalCxRom:
      return p.hasInternalCxRom != 0;
    case Needs::LanguageCard:
      return p.hasLanguageCard != 0;
    case Needs::Cassette:
      return p.hasCassette != 0;
    case Needs::IOUDisable:
      return p.hasIOUDisable != 0;
    case Needs::AppleKeys:
      return p.hasAppleKeys != 0;
  }
  // Reached only by a value that is none of the enumerators; a row with such a need stays hidden.
  return false;
}

// The bit must be below 32 for the shift to be defined, so pass a plain DebugSwitchBit, not a
// table row's bit with RO added.
uint32_t bitIf(bool on, uint32_t bit) { return on ? (uint32_t(1) << bit) : 0; }

}  // namespace

std::vector<SoftSwitchInfo> softSwitchCatalog(const MachineProfile& profile) {
  std::vector<SoftSwitchInfo> rows;
  // Assigned before the loop so that the machine registers head the list on a IIgs; the ordinary
  // switches follow, filtered as for the other models.
  if (profile.isIIgs) rows.assign(std::begin(IIGS_REGISTERS), std::end(IIGS_REGISTERS));
  for (const auto& row : SWITCH_ROWS) {
    if (!present(row.needs, profile)) continue;
    // Works on a copy because the table is constant and shared by all models. The copy's text
    // pointers refer to string literals, so they stay valid for the life of the program.
    SoftSwitchInfo info = row.info;
    // With hasDoubleHiRes set, for instance, the AN3 row reads "Annunciator 3 / DHIRES"; otherwise
    // it stays "Annunciator 3".
    if (row.featureDescription && present(row.describedBy, profile)) {
      info.description = row.featureDescription;
    }
    rows.push_back(info);
  }
  return rows;
}

// The result points into the caller's vector, so it lasts only until that vector is changed or
// destroyed; don't pass a temporary and keep the pointer. The match is case-sensitive: "text" is
// found, "TEXT" is not.
const SoftSwitchInfo* findSoftSwitch(const std::vector<SoftSwitchInfo>& catalogue, const char* key) {
  if (key == nullptr) return nullptr;
  for (const auto& row : catalogue) {
    if (std::strcmp(row.key, key) == 0) return &row;
  }
  return nullptr;
}

// Starts from zero and ORs in one bit per switch, so the order of the lines does not matter: with
// only text and col80 on, the word is 0x11. MMU::packSwitchesForState keeps bits 0-20 of this word
// in saved states, and restoreSwitchesFromState reads them by number, so moving one of those would
// change the meaning of states already saved.
uint32_t packSoftSwitchState(const SoftSwitches& s, bool button0, bool button1, bool button2, bool keyAvailable) {
  uint32_t word = 0;
  word |= bitIf(s.text, DEBUG_SWITCH_TEXT);
  word |= bitIf(s.mixed, DEBUG_SWITCH_MIXED);
  word |= bitIf(s.page2, DEBUG_SWITCH_PAGE2);
  word |= bitIf(s.hires, DEBUG_SWITCH_HIRES);
  word |= bitIf(s.col80, DEBUG_SWITCH_80COL);
  word |= bitIf(s.altChar, DEBUG_SWITCH_ALTCHAR);
  word |= bitIf(s.store80, DEBUG_SWITCH_80STORE);
  word |= bitIf(s.ramRd, DEBUG_SWITCH_RAMRD);
  word |= bitIf(s.ramWrt, DEBUG_SWITCH_RAMWRT);
  word |= bitIf(s.intCxRom, DEBUG_SWITCH_INTCXROM);
  word |= bitIf(s.altZp, DEBUG_SWITCH_ALTZP);
  word |= bitIf(s.slotC3Rom, DEBUG_SWITCH_SLOTC3ROM);
  word |= bitIf(s.intC8Rom, DEBUG_SWITCH_INTC8ROM);
  word |= bitIf(s.lcReadEnable, DEBUG_SWITCH_LC_READ);
  word |= bitIf(s.lcBank2, DEBUG_SWITCH_LC_BANK2);
  word |= bitIf(s.lcWriteEnable, DEBUG_SWITCH_LC_WRITE);
  word |= bitIf(s.lcPrewrite, DEBUG_SWITCH_LC_PREWRITE);
  word |= bitIf(s.an0, DEBUG_SWITCH_AN0);
  word |= bitIf(s.an1, DEBUG_SWITCH_AN1);
  word |= bitIf(s.an2, DEBUG_SWITCH_AN2);
  word |= bitIf(s.an3, DEBUG_SWITCH_AN3);
  // Comes from the record, which $C019 reads update, so it shows what the guest last saw rather
  // than where the beam is now.
  word |= bitIf(s.vblBar, DEBUG_SWITCH_VBL);
  word |= bitIf(s.cassetteOut, DEBUG_SWITCH_CASSETTE_OUT);
  word |= bitIf(s.cassetteIn, DEBUG_SWITCH_CASSETTE_IN);
  // The buttons and the key state are not taken from the record; the caller samples them. The
  // save-state path passes false for all four and masks these bits off.
  word |= bitIf(button0, DEBUG_SWITCH_BUTTON0);
  word |= bitIf(button1, DEBUG_SWITCH_BUTTON1);
  word |= bitIf(button2, DEBUG_SWITCH_BUTTON2);
  word |= bitIf(keyAvailable, DEBUG_SWITCH_KEY_AVAILABLE);
  // Derived, not stored: with col80 and hires at 1 and an3 at 0 bit 28 is set, and turning AN3 on
  // clears it. This is why its row is marked read-only.
  word |= bitIf(s.col80 && s.hires && !s.an3, DEBUG_SWITCH_DHIRES);
  word |= bitIf(s.iouDis, DEBUG_SWITCH_IOUDIS);
  return word;
}

}  // namespace k7m
