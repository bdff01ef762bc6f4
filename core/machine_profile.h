#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_variant.h"

namespace k7m {

// Stored in one byte; any value above 3 stands for the Apple IIe wherever a
// profile or a ROM image is chosen by id.
enum class MachineId : uint8_t {
  AppleIIe = 0,
  AppleIIPlus = 1,
  AppleIIc = 2,
  AppleIIgs = 3,
};

enum class VideoStandard : uint8_t {
  NTSC = 0,
  PAL = 1,
};

inline constexpr double NTSC_CLOCK_HZ = 1023000.0;
inline constexpr double PAL_CLOCK_HZ = 14250450.0 / 14.0;

struct MachineTiming {
  double clockHz;
  int32_t cyclesPerLine;
  int32_t hblankCycles;
  int32_t visibleColumns;
  int32_t linesPerFrame;
  int32_t firstVblLine;
  int32_t firstMixedTextLine;

  constexpr int32_t cyclesPerFrame() const { return cyclesPerLine * linesPerFrame; }
};

// Keys of the card (or built-in function) fixed in a slot and of the card a
// fresh configuration puts there; null when there is none.
struct SlotConfig {
  const char* fixedCard;
  const char* defaultCard;
};

// One constant record per model and video standard. Everything in the machine
// that depends on the model reads it from here rather than testing the id.
struct MachineProfile {
  MachineId id;
  const char* key;
  const char* displayName;
  const char* shortName;
  const char* badge;
  int32_t year;
  bool isIIgs;
  CPUVariant cpuVariant;
  MachineTiming timing;
  VideoStandard videoStandard;
  uint64_t mainRamSize;
  uint64_t auxRamSize;
  uint64_t systemRomSize;
  uint16_t romLoadAddress;
  uint64_t charRomSize;
  uint32_t charRomReverseBits;
  uint32_t charRomRowRotate;
  uint16_t charSetOffset;
  uint16_t altCharSetOffset;

  int32_t outputWidth;
  int32_t frameWidth;
  int32_t frameHeight;
  int32_t lineRepeat;
  int32_t borderWidth;
  int32_t borderHeight;
  int32_t contentWidth;
  int32_t contentHeight;
  int32_t aspectWidth;
  int32_t aspectHeight;

  uint8_t hasAuxMemory;
  uint8_t has80Columns;
  uint8_t hasDoubleHiRes;
  uint8_t hasLanguageCard;
  uint8_t hasAltCharSet;
  uint8_t hasAltCharRomSet;
  uint8_t hasLowerCaseKeys;
  uint8_t hasAppleKeys;
  uint8_t hasIOUDisable;
  uint8_t hasInternalCxRom;
  uint8_t hasSlots;
  uint8_t textKillsColorBurst;
  uint8_t hasCassette;
  uint8_t vblHighDuringBlanking;

  int32_t firstSlot;
  int32_t lastSlot;
  SlotConfig slots[8];

  // Frame buffer bytes: RGBA, four bytes a pixel.
  constexpr size_t frameBufferBytes() const {
    return static_cast<size_t>(frameWidth) * static_cast<size_t>(frameHeight) * 4;
  }
};

extern const MachineProfile APPLE_IIE_PROFILE;
extern const MachineProfile APPLE_II_PLUS_PROFILE;
extern const MachineProfile APPLE_IIC_PROFILE;
extern const MachineProfile APPLE_IIGS_PROFILE;
extern const MachineProfile APPLE_IIE_PAL_PROFILE;
extern const MachineProfile APPLE_II_PLUS_PAL_PROFILE;
extern const MachineProfile APPLE_IIC_PAL_PROFILE;

// Indexed by MachineId. The PAL table has no IIgs entry (null).
extern const MachineProfile* const MACHINE_PROFILES[4];
extern const MachineProfile* const MACHINE_PAL_PROFILES[4];

// The NTSC record whose key matches exactly (case-sensitive), or null for an
// unknown key or a null pointer. PAL records are reached through their id.
const MachineProfile* findMachineProfile(const char* key);

// The record for a model and standard: the PAL variant when asked for and
// the model has one, otherwise the NTSC record; ids above 3 give the IIe.
const MachineProfile& machineProfileFor(MachineId id, VideoStandard standard);

// Built-in ROM images for a model. The pointer is null and the size 0 when
// the build found no image for it.
const uint8_t* systemROMFor(MachineId id, size_t& size);
const uint8_t* characterROMFor(MachineId id, size_t& size);

// Whether the model can be built with the ROM images this build carries.
bool isMachineRunnable(MachineId id);

// Brings a character ROM into the layout the video generator reads: every
// complete 8-byte glyph has its rows rotated by the profile's row rotation
// and, when asked for, the low seven pixel bits of each row mirrored.
// Works in place on `length` bytes; a partial trailing glyph is left alone.
void normaliseCharacterROM(const MachineProfile& profile, uint8_t* rom, size_t length);

}  // namespace k7m
