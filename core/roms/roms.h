#pragma once

#include <cstdint>
#include <span>

// Firmware images built into the program. Each is embedded at build time from
// the ROM folder; an image whose file was missing or of the wrong size is
// empty (size 0), and whoever uses it must cope with that.
namespace roms {

using RomImage = std::span<const uint8_t>;

extern const RomImage ROM_SYSTEM;           // enhanced IIe, $C000-$FFFF
extern const RomImage ROM_SYSTEM_II_PLUS;   // II Plus, $D000-$FFFF
extern const RomImage ROM_SYSTEM_IIC;       // IIc, $C000-$FFFF
extern const RomImage ROM_SYSTEM_IIGS;      // IIgs ROM 01, bank $FE then $FF
extern const RomImage ROM_CHAR;             // IIe character ROM, two sets
extern const RomImage ROM_CHAR_II_PLUS;     // II Plus character generator, as the chip holds it
extern const RomImage ROM_CHAR_IIC;         // IIc character ROM
extern const RomImage ROM_CHAR_IIGS;        // IIgs character generator (its own MouseText)
extern const RomImage ROM_ADB_MICRO;        // IIgs keyboard microcontroller's program, its $1400-$1FFF
extern const RomImage ROM_DISK2;            // Disk II 16-sector boot ROM (P5)
extern const RomImage ROM_DISK2_SEQUENCER;  // Disk II sequencer PROM (P6), raw chip dump
extern const RomImage ROM_SSC;              // Super Serial Card, slot page at $700
extern const RomImage ROM_THUNDERCLOCK;     // Thunderclock Plus
extern const RomImage ROM_MOUSE;            // Apple Mouse Interface card
extern const RomImage ROM_PARALLEL;         // Parallel Interface card, slot page at $100

}  // namespace roms
