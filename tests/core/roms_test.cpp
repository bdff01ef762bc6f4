// ctest-labels: real
#include "core/roms/roms.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/machine_profile.h"
#include "support/testdata.h"

namespace k7m {
namespace {

struct Image {
  const roms::RomImage* image;
  const char* file;
  size_t size;
};

// The sizes are exact, so a file one byte longer or shorter counts as no file at all.
const Image IMAGES[] = {
    {&roms::ROM_SYSTEM, "apple2e-enhanced.rom", 16384},
    {&roms::ROM_SYSTEM_II_PLUS, "apple2plus.rom", 12288},
    {&roms::ROM_SYSTEM_IIC, "apple2c.rom", 16384},
    {&roms::ROM_SYSTEM_IIGS, "apple2gs-rom01.rom", 131072},
    {&roms::ROM_CHAR, "apple2e-video.rom", 8192},
    {&roms::ROM_CHAR_II_PLUS, "apple2plus-video.rom", 2048},
    {&roms::ROM_CHAR_IIC, "apple2c-video.rom", 4096},
    {&roms::ROM_CHAR_IIGS, "apple2gs-video.rom", 4096},
    {&roms::ROM_ADB_MICRO, "apple2gs-adb-micro.rom", 3072},
    {&roms::ROM_DISK2, "disk2-boot-p5.rom", 256},
    {&roms::ROM_DISK2_SEQUENCER, "disk2-sequencer-p6.rom", 256},
    {&roms::ROM_SSC, "ssc.rom", 2048},
    {&roms::ROM_THUNDERCLOCK, "thunderclock.rom", 2048},
    {&roms::ROM_MOUSE, "mouse.rom", 2048},
    {&roms::ROM_PARALLEL, "parallel.rom", 512},
};

// Skips unless this build embedded the image (it needs the ROM folder).
#define REQUIRE_IMAGE(img)                                                                      \
  do {                                                                                          \
    if ((img).empty()) GTEST_SKIP() << "this build has no " #img " (its ROM file was missing)"; \
  } while (0)

// The embedded bytes are the file's bytes, and only a file of the right size
// is embedded.
TEST(RomImages, EmbeddedImagesMatchTheirFiles) {
  for (const Image& entry : IMAGES) {
    SCOPED_TRACE(entry.file);
    auto path = tessan::test::romPath(entry.file);
    auto bytes = tessan::test::readBytes(path);
    // A missing or wrongly sized file must go with an empty image, so this test passes with an
    // incomplete ROM folder too. The null test comes first because bytes is dereferenced for its
    // size.
    if (!bytes || bytes->size() != entry.size) {
      EXPECT_TRUE(entry.image->empty());
      continue;
    }
    // std::equal walks as many bytes as the file has and does not look at where the image ends, so
    // the sizes must agree before it runs.
    ASSERT_EQ(entry.image->size(), entry.size);
    EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), entry.image->begin()));
  }
}

TEST(RomImages, QuickChecks) {
  {
    const auto& rom = roms::ROM_SYSTEM;  // $C000-$FFFF
    // GTEST_SKIP returns from the whole test, so the first image found empty also leaves the
    // blocks below it unrun.
    REQUIRE_IMAGE(roms::ROM_SYSTEM);
    // The index is the CPU address minus the image's base, so $FFFC is offset 0x3FFC. The 6502
    // reset vector is stored low byte first: 0x62, then 0xFA, give 0xFA62.
    EXPECT_EQ(rom[0xFFFC - 0xC000] | rom[0xFFFD - 0xC000] << 8, 0xFA62);
    EXPECT_EQ(rom[0xFBB3 - 0xC000], 0x06);
    EXPECT_EQ(rom[0xFBC0 - 0xC000], 0xE0);
  }
  {
    const auto& rom = roms::ROM_SYSTEM_II_PLUS;  // $D000-$FFFF
    REQUIRE_IMAGE(roms::ROM_SYSTEM_II_PLUS);
    // Stored in the high-bit-set form the screen shows.
    std::string text;
    // Clearing the top bit turns a stored 0xC1 into 0x41, 'A'. This image starts at $D000, so
    // $FB09 is offset 0x2B09.
    for (int i = 0; i < 8; ++i) text += static_cast<char>(rom[0xFB09 - 0xD000 + i] & 0x7F);
    EXPECT_EQ(text, "APPLE ][");
    EXPECT_EQ(rom[0xFFFC - 0xD000] | rom[0xFFFD - 0xD000] << 8, 0xFA62);
  }
  {
    const auto& rom = roms::ROM_SYSTEM_IIC;
    REQUIRE_IMAGE(roms::ROM_SYSTEM_IIC);
    EXPECT_EQ(rom[0xFBB3 - 0xC000], 0x06);
    // The IIe image has 0xE0 at this address and the same 0x06 at $FBB3, so this byte tells the
    // two images apart.
    EXPECT_EQ(rom[0xFBC0 - 0xC000], 0x00);
    EXPECT_EQ(rom[0xFBBF - 0xC000], 0xFF);
  }
  {
    REQUIRE_IMAGE(roms::ROM_DISK2);
    const uint8_t start[] = {0xA2, 0x20, 0xA0, 0x00, 0xA2, 0x03, 0x86, 0x3C};
    EXPECT_EQ(std::memcmp(roms::ROM_DISK2.data(), start, sizeof start), 0);
  }
}

TEST(RomImages, EveryModelIsRunnableWithTheImages) {
  const std::pair<MachineId, const roms::RomImage*> systems[] = {
      {MachineId::AppleIIe, &roms::ROM_SYSTEM},       {MachineId::AppleIIPlus, &roms::ROM_SYSTEM_II_PLUS},
      {MachineId::AppleIIc, &roms::ROM_SYSTEM_IIC},   {MachineId::AppleIIgs, &roms::ROM_SYSTEM_IIGS},
      {static_cast<MachineId>(9), &roms::ROM_SYSTEM},
  };
  // Ids outside the named models, 9 here and 200 below, are expected to fall back to the IIe
  // images.
  for (auto [id, image] : systems) {
    REQUIRE_IMAGE(*image);
    // Starts at zero so that a lookup which never sets the size fails the check below.
    size_t size = 0;
    // Compares addresses, not contents: the lookup must hand out the embedded image itself, not a
    // copy.
    EXPECT_EQ(systemROMFor(id, size), image->data()) << int(id);
    EXPECT_EQ(size, image->size());
    EXPECT_TRUE(isMachineRunnable(id)) << int(id);
  }
  EXPECT_EQ(roms::ROM_SYSTEM_IIGS.size(), 131072u);

  const std::pair<MachineId, const roms::RomImage*> characters[] = {
      {MachineId::AppleIIe, &roms::ROM_CHAR},         {MachineId::AppleIIPlus, &roms::ROM_CHAR_II_PLUS},
      {MachineId::AppleIIc, &roms::ROM_CHAR_IIC},     {MachineId::AppleIIgs, &roms::ROM_CHAR_IIGS},
      {static_cast<MachineId>(200), &roms::ROM_CHAR},
  };
  for (auto [id, image] : characters) {
    REQUIRE_IMAGE(*image);
    size_t size = 0;
    EXPECT_EQ(characterROMFor(id, size), image->data()) << int(id);
    EXPECT_EQ(size, image->size());
  }
}

// Works on a copy because normaliseCharacterROM changes the bytes in place. Callers check first
// that the image is not empty, since they index the result directly.
std::vector<uint8_t> normalisedIIPlusCharacters() {
  std::vector<uint8_t> rom(roms::ROM_CHAR_II_PLUS.begin(), roms::ROM_CHAR_II_PLUS.end());
  normaliseCharacterROM(APPLE_II_PLUS_PROFILE, rom.data(), rom.size());
  return rom;
}

// Rows as the screen shows them, bit 0 leftmost; '#' a lit dot.
std::vector<std::string> picture(const uint8_t* glyph) {
  std::vector<std::string> rows;
  for (int r = 0; r < 8; ++r) {
    std::string row;
    // A row byte of 0x08 has only bit 3 set and gives "...#...". Bit 7 is not drawn.
    for (int bit = 0; bit < 7; ++bit) row += (glyph[r] >> bit) & 1 ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST(RomImages, IIPlusGlyphsComeOutTheRightWayRound) {
  REQUIRE_IMAGE(roms::ROM_CHAR_II_PLUS);
  auto rom = normalisedIIPlusCharacters();
  const std::vector<std::string> letterA = {"...#...", "..#.#..", ".#...#.", ".#...#.",
                                            ".#####.", ".#...#.", ".#...#.", "......."};
  // A glyph takes eight bytes, one per row, so glyph 1 starts at byte 8 and glyph 6 at byte 48.
  EXPECT_EQ(picture(&rom[1 * 8]), letterA);
  // 'A' is symmetric; 'F' shows whether the dots were mirrored.
  const std::vector<std::string> letterF = {".#####.", ".#.....", ".#.....", ".####..",
                                            ".#.....", ".#.....", ".#.....", "......."};
  EXPECT_EQ(picture(&rom[6 * 8]), letterF);
}

// After normalisation the II Plus letters, digits and signs look like the
// IIc's, whose ROM is stored the way the video reads it (only the glyph in
// position $1F differs between the two fonts).
TEST(RomImages, NormalisedIIPlusFontMatchesTheIIcFont) {
  REQUIRE_IMAGE(roms::ROM_CHAR_II_PLUS);
  REQUIRE_IMAGE(roms::ROM_CHAR_IIC);
  auto rom = normalisedIIPlusCharacters();
  int same = 0;
  for (int glyph = 0; glyph < 64; ++glyph) {
    if (std::memcmp(&rom[glyph * 8], &roms::ROM_CHAR_IIC[glyph * 8], 8) == 0) ++same;
  }
  // Allows one glyph of the 64 to differ, without checking which one it is.
  EXPECT_GE(same, 63);
}

}  // namespace
}  // namespace k7m
