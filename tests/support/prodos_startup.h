#pragma once

// A ProDOS volume that starts a BASIC program: the boot blocks, PRODOS and
// BASIC.SYSTEM of a system disk, and the program as STARTUP, which
// BASIC.SYSTEM runs once it has loaded.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/disk/prodos.h"

namespace tessan::test {

// `volume` is an empty ProDOS volume of 512-byte blocks in order, `system` a
// ProDOS system disk in ProDOS order, `startup` a tokenized Applesoft
// program for $0801. Nothing when a file cannot be carried across.
inline std::optional<std::vector<uint8_t>> prodosStartupVolume(std::vector<uint8_t> volume,
                                                               const std::vector<uint8_t>& system,
                                                               const std::vector<uint8_t>& startup) {
  constexpr size_t BLOCK = k7m::ProDOS::BLOCK_SIZE;
  if (volume.size() < 8 * BLOCK || system.size() < 2 * BLOCK) return std::nullopt;
  std::copy_n(system.begin(), 2 * BLOCK, volume.begin());
  std::vector<k7m::ProDOSCatalogEntry> entries(64);
  const int count = k7m::ProDOS::readCatalog(system.data(), system.size(), entries.data(), int(entries.size()));
  for (const char* name : {"PRODOS", "BASIC.SYSTEM"}) {
    const k7m::ProDOSCatalogEntry* found = nullptr;
    for (int i = 0; i < count; ++i)
      if (std::string(entries[size_t(i)].path) == name)
        found = &entries[size_t(i)];
    if (found == nullptr) return std::nullopt;
    std::vector<uint8_t> data(found->eof);
    if (k7m::ProDOS::readFile(system.data(), system.size(), found, data.data(), int(data.size())) !=
        int(found->eof))
      return std::nullopt;
    if (k7m::ProDOS::writeFile(volume.data(), volume.size(), name, found->fileType, found->auxType, data.data(),
                               uint32_t(data.size())) != k7m::ProDOS::OK)
      return std::nullopt;
  }
  if (k7m::ProDOS::writeFile(volume.data(), volume.size(), "STARTUP", 0xFC, 0x0801, startup.data(),
                             uint32_t(startup.size())) != k7m::ProDOS::OK)
    return std::nullopt;
  return volume;
}

}  // namespace tessan::test
