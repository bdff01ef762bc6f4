#pragma once

#include <cstdint>
#include <vector>

namespace k7m {

struct MachineProfile;
struct SoftSwitches;

// One row of the debugger's soft-switch list: what it is called, where the
// guest reaches it, and where its value comes from.
struct SoftSwitchInfo {
  const char* key;          // lower-case identifier a switch breakpoint keeps
  const char* name;         // upper-case name shown
  const char* group;        // heading; rows of one group are consecutive
  const char* addressText;  // how the guest reaches it
  const char* description;
  uint32_t address;  // 0: a bit of the debugger switch word; else the I/O byte shown
  uint32_t bit;      // bit in the debugger switch word, + SOFT_SWITCH_READ_ONLY for status rows
};

// Added to a row's bit for switches that only report and cannot be set.
inline constexpr uint32_t SOFT_SWITCH_READ_ONLY = 256;

// Bits of the debugger switch word that packSoftSwitchState builds. Bits 0-20
// are the switch record's first fields and agree with the save-state switch
// word; from bit 21 on the two words differ (the save-state word keeps IOUDIS
// in bit 21, the debugger word keeps it in bit 29).
enum DebugSwitchBit : uint32_t {
  DEBUG_SWITCH_TEXT = 0,
  DEBUG_SWITCH_MIXED = 1,
  DEBUG_SWITCH_PAGE2 = 2,
  DEBUG_SWITCH_HIRES = 3,
  DEBUG_SWITCH_80COL = 4,
  DEBUG_SWITCH_ALTCHAR = 5,
  DEBUG_SWITCH_80STORE = 6,
  DEBUG_SWITCH_RAMRD = 7,
  DEBUG_SWITCH_RAMWRT = 8,
  DEBUG_SWITCH_INTCXROM = 9,
  DEBUG_SWITCH_ALTZP = 10,
  DEBUG_SWITCH_SLOTC3ROM = 11,
  DEBUG_SWITCH_INTC8ROM = 12,
  DEBUG_SWITCH_LC_READ = 13,
  DEBUG_SWITCH_LC_BANK2 = 14,
  DEBUG_SWITCH_LC_WRITE = 15,
  DEBUG_SWITCH_LC_PREWRITE = 16,
  DEBUG_SWITCH_AN0 = 17,
  DEBUG_SWITCH_AN1 = 18,
  DEBUG_SWITCH_AN2 = 19,
  DEBUG_SWITCH_AN3 = 20,
  DEBUG_SWITCH_VBL = 21,
  DEBUG_SWITCH_CASSETTE_OUT = 22,
  DEBUG_SWITCH_CASSETTE_IN = 23,
  DEBUG_SWITCH_BUTTON0 = 24,
  DEBUG_SWITCH_BUTTON1 = 25,
  DEBUG_SWITCH_BUTTON2 = 26,
  DEBUG_SWITCH_KEY_AVAILABLE = 27,
  DEBUG_SWITCH_DHIRES = 28,
  DEBUG_SWITCH_IOUDIS = 29,
};

// The rows the soft-switch window lists for a model, in display order.
std::vector<SoftSwitchInfo> softSwitchCatalog(const MachineProfile& profile);

// The first row whose key is exactly `key`, or null (also for a null key).
const SoftSwitchInfo* findSoftSwitch(const std::vector<SoftSwitchInfo>& catalogue, const char* key);

// The debugger switch word: the switch record and the inputs the machine
// knows outside it, one bit each.
uint32_t packSoftSwitchState(const SoftSwitches& switches, bool button0, bool button1, bool button2, bool keyAvailable);

}  // namespace k7m
