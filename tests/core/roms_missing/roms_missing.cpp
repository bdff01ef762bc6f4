// Built against a ROM folder holding only a synthetic IIc ROM and a
// wrongly sized IIe ROM; every other image is missing.
#include <algorithm>

#include <gtest/gtest.h>

#include "core/machine_profile.h"
#include "core/roms/roms.h"

namespace k7m {
namespace {

TEST(RomImagesMissing, MissingAndWronglySizedFilesLeaveImagesEmpty) {
  EXPECT_TRUE(roms::ROM_SYSTEM.empty());  // file present but the wrong size
  EXPECT_EQ(roms::ROM_SYSTEM.size(), 0u);
  for (const roms::RomImage* image :
       {&roms::ROM_SYSTEM_II_PLUS, &roms::ROM_SYSTEM_IIGS, &roms::ROM_CHAR, &roms::ROM_CHAR_II_PLUS,
        &roms::ROM_CHAR_IIC, &roms::ROM_DISK2, &roms::ROM_DISK2_SEQUENCER, &roms::ROM_SSC, &roms::ROM_THUNDERCLOCK,
        &roms::ROM_MOUSE, &roms::ROM_PARALLEL}) {
    EXPECT_TRUE(image->empty());
  }
  ASSERT_EQ(roms::ROM_SYSTEM_IIC.size(), 16384u);
  EXPECT_TRUE(
      std::all_of(roms::ROM_SYSTEM_IIC.begin(), roms::ROM_SYSTEM_IIC.end(), [](uint8_t b) { return b == 'A'; }));
}

TEST(RomImagesMissing, OnlyModelsWithASystemRomAreRunnable) {
  EXPECT_FALSE(isMachineRunnable(MachineId::AppleIIe));
  EXPECT_FALSE(isMachineRunnable(MachineId::AppleIIPlus));
  EXPECT_TRUE(isMachineRunnable(MachineId::AppleIIc));
  EXPECT_FALSE(isMachineRunnable(MachineId::AppleIIgs));
  EXPECT_FALSE(isMachineRunnable(static_cast<MachineId>(5)));

  size_t size = 123;
  EXPECT_EQ(systemROMFor(MachineId::AppleIIe, size), nullptr);
  EXPECT_EQ(size, 0u);
  size = 123;
  EXPECT_EQ(characterROMFor(MachineId::AppleIIc, size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_NE(systemROMFor(MachineId::AppleIIc, size), nullptr);
  EXPECT_EQ(size, 16384u);
}

}  // namespace
}  // namespace k7m
