#pragma once

// What tests read of an 8-bit machine beyond what the program asks of it,
// through the machine's own public parts: its timing, Applesoft's place, its
// Disk II controller and the SmartPort card in its slots.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/disk/disk_controller.h"
#include "core/disk/disk_converter.h"
#include "core/disk/smartport_card.h"
#include "core/machine/emulator.h"
#include "core/machine_debug.h"
#include "core/mmu.h"

namespace tessan::test {

// The fixed part of the machine's state, before the cards' records.
inline constexpr size_t EMULATOR_STATE_FIXED_SIZE = 163890;

// Where the beam stands at the machine's current cycle.
inline k7m::BeamPosition beamOf(const k7m::Emulator& machine) {
  return k7m::beamPosition(machine.currentCycle(), machine.getProfile().timing);
}

// The cycle within the current video frame, counted from the frame's top.
inline uint32_t frameCycleOf(const k7m::Emulator& machine) {
  return static_cast<uint32_t>(machine.currentCycle() %
                               static_cast<uint64_t>(machine.getProfile().timing.cyclesPerFrame()));
}

// The statement of its current line Applesoft stands at, from its current
// line and text pointer in main memory's zero page.
inline uint32_t basicStatementIndex(const k7m::Emulator& machine) {
  const k7m::MMU& mmu = machine.mmu();
  auto word = [&mmu](uint16_t address) {
    return static_cast<uint16_t>(mmu.readRAM(address, false) | mmu.readRAM(static_cast<uint16_t>(address + 1), false) << 8);
  };
  return machine.getBasicStatementIndexForLine(word(k7m::ApplesoftDebugger::CURLIN),
                                               word(k7m::ApplesoftDebugger::TXTPTR));
}

// The disk in a Disk II drive as the drive holds it, and as a file; null
// (length 0) without a controller or a disk.
inline const uint8_t* getDiskData(const k7m::Emulator& machine, int drive, size_t* length) {
  if (machine.diskController() != nullptr) return machine.diskController()->getDiskData(drive, length);
  if (length != nullptr) *length = 0;
  return nullptr;
}
inline const uint8_t* exportDiskData(const k7m::Emulator& machine, int drive, size_t* length) {
  if (machine.diskController() != nullptr) return machine.diskController()->exportDiskData(drive, length);
  if (length != nullptr) *length = 0;
  return nullptr;
}

// The disk in a Disk II drive as 16-sector DOS-order sectors; empty without
// a disk or when it has no such sectors.
inline std::vector<uint8_t> diskSectorsDOSOrder(const k7m::Emulator& machine, int drive) {
  std::vector<uint8_t> sectors;
  k7m::DiskController* controller = machine.diskController();
  k7m::DiskImage* image = controller != nullptr && drive >= 0 && drive <= 1 ? controller->drives[drive].get() : nullptr;
  if (image == nullptr || !image->isLoaded() ||
      !k7m::DiskConverter::convert(*image, k7m::DiskSaveFormat::DosOrder, sectors))
    sectors.clear();
  return sectors;
}

// The SmartPort card in the machine's slots, if one is fitted, and its units.
inline const k7m::SmartPortCard* smartPortIn(const k7m::Emulator& machine) {
  for (int slot = 1; slot <= 7; ++slot)
    if (auto* card = dynamic_cast<const k7m::SmartPortCard*>(machine.mmu().getCard(slot))) return card;
  return nullptr;
}
inline bool isSmartPortImageInserted(const k7m::Emulator& machine, int unit) {
  const k7m::SmartPortCard* card = smartPortIn(machine);
  return card != nullptr && card->isImageInserted(unit);
}
inline bool isSmartPortImageModified(const k7m::Emulator& machine, int unit) {
  const k7m::SmartPortCard* card = smartPortIn(machine);
  return card != nullptr && card->isImageModified(unit);
}
// The image's file name; null without one.
inline const char* getSmartPortImageFilename(const k7m::Emulator& machine, int unit) {
  const k7m::SmartPortCard* card = smartPortIn(machine);
  if (card == nullptr || card->getImageFilename(unit).empty()) return nullptr;
  return card->getImageFilename(unit).c_str();
}
inline const uint8_t* exportSmartPortImageData(const k7m::Emulator& machine, int unit, size_t* length) {
  if (const k7m::SmartPortCard* card = smartPortIn(machine)) return card->exportImageData(unit, length);
  if (length != nullptr) *length = 0;
  return nullptr;
}
inline const uint8_t* getSmartPortBlockData(const k7m::Emulator& machine, int unit, size_t* length) {
  if (const k7m::SmartPortCard* card = smartPortIn(machine)) return card->getBlockData(unit, length);
  if (length != nullptr) *length = 0;
  return nullptr;
}

}  // namespace tessan::test
