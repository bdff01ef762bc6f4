/*
 * Holds the fixed description of the four machine models as compile-time records and answers
 * lookups on them by key, by id and by video standard. PAL records are derived from the NTSC ones
 * at compile time, and two tables in id order lead to both sets. The same ids choose the built-in
 * ROM images, and whether a model can run is decided by measuring its system image against the
 * size its record asks for. A character image is a separate step: the caller passes a writable
 * buffer, and the record's rotate and mirror settings decide what is rearranged in it.
 */
#include "core/machine_profile.h"

#include <cstring>

#include "core/roms/roms.h"

namespace k7m {

namespace {

// 65 cycles a line: the long cycle of every scanline is counted as a whole
// processor cycle so that a frame is 17,030 cycles, as on the real machine.
constexpr MachineTiming NTSC_TIMING{NTSC_CLOCK_HZ, 65, 25, 40, 262, 192, 160};

// The load address and ROM size must agree: 0xC000 plus 16384 bytes ends exactly at the top of the
// 64K address space. The picture height follows from the timing, 192 visible lines times a
// lineRepeat of 2 giving 384. Slots are indexed by their number, so the unused slot 0 still needs
// its empty entry.
constexpr MachineProfile IIE{
    .id = MachineId::AppleIIe,
    .key = "apple2e",
    .displayName = "Apple IIe Enhanced",
    .shortName = "IIe",
    .badge = "//e",
    .year = 1983,
    .isIIgs = false,
    .cpuVariant = CPUVariant::CMOS65C02,
    .timing = NTSC_TIMING,
    .videoStandard = VideoStandard::NTSC,
    .mainRamSize = 65536,
    .auxRamSize = 65536,
    .systemRomSize = 16384,
    .romLoadAddress = 0xC000,
    .charRomSize = 8192,
    .charRomReverseBits = 0,
    .charRomRowRotate = 0,
    .charSetOffset = 0x1000,
    .altCharSetOffset = 0,
    .outputWidth = 560,
    .frameWidth = 560,
    .frameHeight = 384,
    .lineRepeat = 2,
    .borderWidth = 0,
    .borderHeight = 0,
    .contentWidth = 560,
    .contentHeight = 384,
    .aspectWidth = 560,
    .aspectHeight = 384,
    .hasAuxMemory = 1,
    .has80Columns = 1,
    .hasDoubleHiRes = 1,
    .hasLanguageCard = 1,
    .hasAltCharSet = 1,
    .hasAltCharRomSet = 1,
    .hasLowerCaseKeys = 1,
    .hasAppleKeys = 1,
    .hasIOUDisable = 1,
    .hasInternalCxRom = 1,
    .hasSlots = 1,
    .textKillsColorBurst = 1,
    .hasCassette = 1,
    .vblHighDuringBlanking = 0,
    .firstSlot = 1,
    .lastSlot = 7,
    .slots = {{nullptr, nullptr},
              {nullptr, nullptr},
              {nullptr, nullptr},
              {"80col", "80col"},
              {nullptr, "mockingboard"},
              {nullptr, "thunderclock"},
              {nullptr, "disk2"},
              {nullptr, "smartport"}},
};

// The ROM here is 12288 bytes from 0xD000, again ending at 0xFFFF. This is the one record whose
// character ROM needs both a row rotation and mirrored bits, and the one whose slot range starts
// at 0, which makes the first slots entry count.
constexpr MachineProfile II_PLUS{
    .id = MachineId::AppleIIPlus,
    .key = "apple2plus",
    .displayName = "Apple II Plus",
    .shortName = "II+",
    .badge = "][+",
    .year = 1979,
    .isIIgs = false,
    .cpuVariant = CPUVariant::NMOS6502,
    .timing = NTSC_TIMING,
    .videoStandard = VideoStandard::NTSC,
    .mainRamSize = 49152,
    .auxRamSize = 0,
    .systemRomSize = 12288,
    .romLoadAddress = 0xD000,
    .charRomSize = 2048,
    .charRomReverseBits = 1,
    .charRomRowRotate = 1,
    .charSetOffset = 0,
    .altCharSetOffset = 0,
    .outputWidth = 560,
    .frameWidth = 560,
    .frameHeight = 384,
    .lineRepeat = 2,
    .borderWidth = 0,
    .borderHeight = 0,
    .contentWidth = 560,
    .contentHeight = 384,
    .aspectWidth = 560,
    .aspectHeight = 384,
    .hasAuxMemory = 0,
    .has80Columns = 0,
    .hasDoubleHiRes = 0,
    .hasLanguageCard = 1,
    .hasAltCharSet = 0,
    .hasAltCharRomSet = 0,
    .hasLowerCaseKeys = 0,
    .hasAppleKeys = 0,
    .hasIOUDisable = 0,
    .hasInternalCxRom = 0,
    .hasSlots = 1,
    .textKillsColorBurst = 0,
    .hasCassette = 1,
    .vblHighDuringBlanking = 0,
    .firstSlot = 0,
    .lastSlot = 7,
    .slots = {{"languagecard", "languagecard"},
              {nullptr, nullptr},
              {nullptr, nullptr},
              {nullptr, nullptr},
              {nullptr, nullptr},
              {nullptr, nullptr},
              {nullptr, "disk2"},
              {nullptr, nullptr}},
};

// hasSlots is 0, yet the slots table is filled in: its entries name built-in functions, so the
// fixed and default keys are the same in each pair.
constexpr MachineProfile IIC{
    .id = MachineId::AppleIIc,
    .key = "apple2c",
    .displayName = "Apple IIc",
    .shortName = "IIc",
    .badge = "//c",
    .year = 1984,
    .isIIgs = false,
    .cpuVariant = CPUVariant::CMOS65C02,
    .timing = NTSC_TIMING,
    .videoStandard = VideoStandard::NTSC,
    .mainRamSize = 65536,
    .auxRamSize = 65536,
    .systemRomSize = 16384,
    .romLoadAddress = 0xC000,
    .charRomSize = 4096,
    .charRomReverseBits = 0,
    .charRomRowRotate = 0,
    .charSetOffset = 0,
    .altCharSetOffset = 0,
    .outputWidth = 560,
    .frameWidth = 560,
    .frameHeight = 384,
    .lineRepeat = 2,
    .borderWidth = 0,
    .borderHeight = 0,
    .contentWidth = 560,
    .contentHeight = 384,
    .aspectWidth = 560,
    .aspectHeight = 384,
    .hasAuxMemory = 1,
    .has80Columns = 1,
    .hasDoubleHiRes = 1,
    .hasLanguageCard = 1,
    .hasAltCharSet = 1,
    .hasAltCharRomSet = 0,
    .hasLowerCaseKeys = 1,
    .hasAppleKeys = 1,
    .hasIOUDisable = 1,
    .hasInternalCxRom = 1,
    .hasSlots = 0,
    .textKillsColorBurst = 1,
    .hasCassette = 0,
    .vblHighDuringBlanking = 0,
    .firstSlot = 1,
    .lastSlot = 7,
    .slots = {{nullptr, nullptr},
              {"serial1", "serial1"},
              {"serial2", "serial2"},
              {"80col", "80col"},
              {"mouse", "mouse"},
              {nullptr, nullptr},
              {"iwm", "iwm"},
              {nullptr, nullptr}},
};

// The frame includes a border on both sides, so these sizes must change together: 640 + 2 * 48 =
// 736 wide and 384 + 2 * 32 = 448 high. The aspect is given as a plain 4:3 ratio, where the other
// records repeat their pixel size.
constexpr MachineProfile IIGS{
    .id = MachineId::AppleIIgs,
    .key = "apple2gs",
    .displayName = "Apple IIgs",
    .shortName = "IIgs",
    .badge = "IIGS",
    .year = 1986,
    .isIIgs = true,
    .cpuVariant = CPUVariant::WDC65816,
    .timing = NTSC_TIMING,
    .videoStandard = VideoStandard::NTSC,
    .mainRamSize = 65536,
    .auxRamSize = 65536,
    .systemRomSize = 65536,
    .romLoadAddress = 0,
    .charRomSize = 4096,
    .charRomReverseBits = 0,
    .charRomRowRotate = 0,
    .charSetOffset = 0x1000,
    .altCharSetOffset = 0x1000,
    .outputWidth = 736,
    .frameWidth = 736,
    .frameHeight = 448,
    .lineRepeat = 2,
    .borderWidth = 48,
    .borderHeight = 32,
    .contentWidth = 640,
    .contentHeight = 384,
    .aspectWidth = 4,
    .aspectHeight = 3,
    .hasAuxMemory = 1,
    .has80Columns = 1,
    .hasDoubleHiRes = 1,
    .hasLanguageCard = 1,
    .hasAltCharSet = 1,
    .hasAltCharRomSet = 0,
    .hasLowerCaseKeys = 1,
    .hasAppleKeys = 1,
    .hasIOUDisable = 1,
    .hasInternalCxRom = 1,
    .hasSlots = 1,
    .textKillsColorBurst = 1,
    .hasCassette = 0,
    .vblHighDuringBlanking = 1,
    .firstSlot = 1,
    .lastSlot = 7,
    .slots = {{nullptr, nullptr},
              {"serial1", "serial1"},
              {"serial2", "serial2"},
              {nullptr, nullptr},
              {nullptr, nullptr},
              {nullptr, nullptr},
              {nullptr, nullptr},
              {nullptr, nullptr}},
};

// A PAL machine differs only in its clock and its 312-line frame.
constexpr MachineProfile palVariant(MachineProfile profile) {
  // The profile arrives by value, so these changes touch a copy and the NTSC record stays as it
  // was.
  profile.timing.clockHz = PAL_CLOCK_HZ;
  // Cycles per frame are computed from this, 65 * 312 = 20,280. The first blanking line stays at
  // 192, so the extra 50 lines all lengthen vertical blanking, from 70 lines to 120.
  profile.timing.linesPerFrame = 312;
  profile.videoStandard = VideoStandard::PAL;
  return profile;
}

// Reverses the order of bits 0 to 6 and keeps bit 7 where it is. For example 0x83 becomes 0xE0:
// bit 7 stays, and bits 0 and 1 move to 6 and 5.
uint8_t mirrorPixelBits(uint8_t row) {
  uint8_t mirrored = row & 0x80;
  for (int bit = 0; bit < 7; ++bit) {
    if (row & (1u << bit)) mirrored |= static_cast<uint8_t>(1u << (6 - bit));
  }
  return mirrored;
}

// A MachineId can hold any byte value, so the range is checked here before it indexes a four-entry
// table. An id of 9 gives index 0, the Apple IIe.
size_t machineIndex(MachineId id) {
  auto index = static_cast<size_t>(id);
  return index <= 3 ? index : 0;
}

}  // namespace

// The extern declarations in the header give these constants external linkage; a namespace-scope
// const would otherwise be private to this file. With constinit they are ready before any dynamic
// initialiser runs.
constinit const MachineProfile APPLE_IIE_PROFILE = IIE;
constinit const MachineProfile APPLE_II_PLUS_PROFILE = II_PLUS;
constinit const MachineProfile APPLE_IIC_PROFILE = IIC;
constinit const MachineProfile APPLE_IIGS_PROFILE = IIGS;
constinit const MachineProfile APPLE_IIE_PAL_PROFILE = palVariant(IIE);
constinit const MachineProfile APPLE_II_PLUS_PAL_PROFILE = palVariant(II_PLUS);
constinit const MachineProfile APPLE_IIC_PAL_PROFILE = palVariant(IIC);

// The order must follow the numeric values of MachineId, since lookups index by them directly.
constinit const MachineProfile* const MACHINE_PROFILES[4] = {&APPLE_IIE_PROFILE, &APPLE_II_PLUS_PROFILE,
                                                             &APPLE_IIC_PROFILE, &APPLE_IIGS_PROFILE};
constinit const MachineProfile* const MACHINE_PAL_PROFILES[4] = {&APPLE_IIE_PAL_PROFILE, &APPLE_II_PLUS_PAL_PROFILE,
                                                                 &APPLE_IIC_PAL_PROFILE, nullptr};

const MachineProfile* findMachineProfile(const char* key) {
  if (!key) return nullptr;
  // PAL copies carry the same key as their NTSC originals, so searching this table alone keeps
  // each key unique.
  for (const MachineProfile* profile : MACHINE_PROFILES) {
    if (std::strcmp(profile->key, key) == 0) return profile;
  }
  return nullptr;
}

const MachineProfile& machineProfileFor(MachineId id, VideoStandard standard) {
  size_t index = machineIndex(id);
  // Asking for a PAL IIgs finds null at index 3 and falls through to the NTSC record, so the
  // caller should read the standard from the returned profile rather than assume it got the one
  // requested.
  if (standard == VideoStandard::PAL && MACHINE_PAL_PROFILES[index]) return *MACHINE_PAL_PROFILES[index];
  return *MACHINE_PROFILES[index];
}

// The Apple IIe image is the starting choice, so ids outside the enum end up with it, in step with
// machineIndex.
const uint8_t* systemROMFor(MachineId id, size_t& size) {
  const roms::RomImage* image = &roms::ROM_SYSTEM;
  switch (id) {
    case MachineId::AppleIIPlus:
      image = &roms::ROM_SYSTEM_II_PLUS;
      break;
    case MachineId::AppleIIc:
      image = &roms::ROM_SYSTEM_IIC;
      break;
    case MachineId::AppleIIgs:
      image = &roms::ROM_SYSTEM_IIGS;
      break;
    default:
      break;
  }
  // The size is written on every path, including for an empty image, so the caller's variable
  // never keeps an old value.
  size = image->size();
  return image->empty() ? nullptr : image->data();
}

const uint8_t* characterROMFor(MachineId id, size_t& size) {
  const roms::RomImage* image = &roms::ROM_CHAR;
  switch (id) {
    case MachineId::AppleIIPlus:
      image = &roms::ROM_CHAR_II_PLUS;
      break;
    case MachineId::AppleIIc:
      image = &roms::ROM_CHAR_IIC;
      break;
    case MachineId::AppleIIgs:
      image = &roms::ROM_CHAR_IIGS;
      break;
    default:
      break;
  }
  size = image->size();
  return image->empty() ? nullptr : image->data();
}

bool isMachineRunnable(MachineId id) {
  const MachineProfile& profile = *MACHINE_PROFILES[machineIndex(id)];
  if (profile.isIIgs && id != MachineId::AppleIIgs) return false;
  // The IIgs is judged by its ROM as well: without one it cannot start.
  size_t size = 0;
  const uint8_t* rom = systemROMFor(id, size);
  // A larger image than the profile states is accepted, a shorter one is not: the II Plus needs at
  // least 12288 bytes. The character ROM has no say in the result.
  return rom != nullptr && size >= profile.systemRomSize;
}

// Run this once per freshly loaded image. The work is not repeatable: a second pass would rotate
// the rows again and mirror the bits back.
void normaliseCharacterROM(const MachineProfile& profile, uint8_t* rom, size_t length) {
  const uint32_t rotate = profile.charRomRowRotate % 8;
  const bool mirror = profile.charRomReverseBits != 0;
  if (!rom || (!mirror && rotate == 0)) return;
  // Adding 8 on the left avoids the unsigned wrap that length - 8 would give for a buffer shorter
  // than one glyph. With a length of 20, glyphs at 0 and 8 are handled and bytes 16 to 19 stay.
  for (size_t glyph = 0; glyph + 8 <= length; glyph += 8) {
    uint8_t rows[8];
    // The whole glyph is copied out first, because writing in place would overwrite rows still to
    // be read. With a rotation of 1, row 0 takes old row 1 and row 7 takes old row 0.
    for (uint32_t row = 0; row < 8; ++row) rows[row] = rom[glyph + (row + rotate) % 8];
    for (uint32_t row = 0; row < 8; ++row) rom[glyph + row] = mirror ? mirrorPixelBits(rows[row]) : rows[row];
  }
}

}  // namespace k7m
