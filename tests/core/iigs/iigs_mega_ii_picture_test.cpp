// ctest-labels: real
// The Mega II's picture on the IIgs: glyphs from the IIgs's own character
// generator, and the graphics modes in the video generator's 16 colours
// wherever the picture is decoded as RGB.
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/iigs/iigs_machine.h"
#include "core/machine_profile.h"
#include "core/ntsc.h"
#include "core/roms/roms.h"
#include "support/testdata.h"

namespace k7m::iigs {
namespace {

using Glyph = std::array<uint8_t, 8>;  // rows top to bottom, bit 0 the leftmost dot

constexpr Glyph LETTER_A{0x08, 0x14, 0x22, 0x22, 0x3E, 0x22, 0x22, 0x00};
constexpr int ROW_BYTES = Video::FRAME_WIDTH * 4;

// A IIgs without a system ROM: the Mega II's memory and switches are set
// by hand and its picture drawn at once.
struct MegaII {
  std::unique_ptr<IIgsMachine> machine = std::make_unique<IIgsMachine>(256 * 1024);

  MegaII() {
    size_t size = 0;
    const uint8_t* characters = characterROMFor(MachineId::AppleIIgs, size);
    machine->init(nullptr, 0, characters, size);
  }
  void switchOn(uint16_t address) { machine->memory->write(0xE00000u | address, 0); }
  void poke(uint32_t address, uint8_t value) { ASSERT_TRUE(machine->memory->poke(address, value)); }
  const uint8_t* frame(VideoColorMode mode) {
    machine->video->setColorMode(mode);
    // The second frame knows that the first had colour burst.
    for (int n = 0; n < 2; ++n) {
      machine->video->beginNewFrame(0);
      machine->video->renderFrame();
    }
    return machine->video->backBuffer();
  }
  // The glyph of a 40-column cell of the first text row, read back from
  // the picture (white text on black, the colours of the text register).
  Glyph cell(int column) {
    const uint8_t* picture = frame(VideoColorMode::CompositeColor);
    Glyph g{};
    for (int r = 0; r < 8; ++r) {
      const uint8_t* p = picture + static_cast<size_t>(2 * r) * ROW_BYTES + column * 14 * 4;
      for (int b = 0; b < 7; ++b)
        if (p[2 * b * 4] == 0xFF) g[r] |= static_cast<uint8_t>(1 << b);
    }
    return g;
  }
};

uint32_t pixel(const uint8_t* picture, int line, int x) {
  const uint8_t* p = picture + static_cast<size_t>(2 * line) * ROW_BYTES + x * 4;
  return 0xFF000000u | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

#define REQUIRE_GENERATOR()                                         \
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2gs-video.rom")); \
  if (roms::ROM_CHAR_IIGS.empty()) GTEST_SKIP() << "this build has no IIgs character generator"

// The generator stores dots the screen shows as 0, bit 0 leftmost: the
// primary set's 256 codes, then the alternate set's.
Glyph generatorGlyph(bool alternate, uint8_t code) {
  Glyph g{};
  for (int r = 0; r < 8; ++r)
    g[r] = static_cast<uint8_t>(~roms::ROM_CHAR_IIGS[(alternate ? 0x800 : 0) + code * 8 + r] & 0x7F);
  return g;
}

TEST(IIgsMegaIIPicture, TextComesFromTheIIgsCharacterGenerator) {
  REQUIRE_GENERATOR();
  MegaII mega;
  mega.poke(0xE00400, 0xC1);
  mega.poke(0xE00401, 0x01);
  mega.poke(0xE00402, 0x46);
  mega.poke(0xE00403, 0x47);
  EXPECT_EQ(mega.cell(0), LETTER_A);
  Glyph inverseA{};
  for (int r = 0; r < 8; ++r) inverseA[r] = static_cast<uint8_t>(~LETTER_A[r] & 0x7F);
  EXPECT_EQ(mega.cell(1), inverseA);

  // MouseText: the IIgs has the return and menu-bar glyphs at $46 and $47
  // where the IIe has its running man.
  mega.switchOn(0xC00F);
  const Glyph returnGlyph = generatorGlyph(true, 0x46);
  const Glyph menuBar = generatorGlyph(true, 0x47);
  EXPECT_EQ(mega.cell(2), returnGlyph);
  EXPECT_EQ(mega.cell(3), menuBar);
  EXPECT_EQ(menuBar[0], 0x7F) << "the menu bar's top line";
  EXPECT_EQ(menuBar[1], 0x00);
  EXPECT_EQ(returnGlyph[0], 0x3F) << "a dark return arrow on light";
  EXPECT_EQ(returnGlyph[5], 0x00);
  EXPECT_EQ(mega.cell(0), LETTER_A);
}

// Lo-res colour 7 is the generator's light blue $6AF, and double hi-res has
// its two greys $555 and $AAA, in the ideal and solid decodings; composite
// keeps the NTSC colours.
TEST(IIgsMegaIIPicture, GraphicsTakeTheVideoGeneratorsColours) {
  MegaII mega;
  for (uint16_t s : {0xC050, 0xC056}) mega.switchOn(s);  // graphics, lo-res
  for (uint32_t at = 0xE00400; at < 0xE00800; ++at) mega.poke(at, 0x77);
  const uint32_t lightBlue = IIgsVideo::vgcColourARGB(7);
  EXPECT_EQ(lightBlue, 0xFF66AAFFu);
  for (VideoColorMode mode : {VideoColorMode::IdealColor, VideoColorMode::IdealColorSmoothed,
                              VideoColorMode::SolidColor}) {
    const uint8_t* picture = mega.frame(mode);
    for (int x : {0, 1, 100, 559}) EXPECT_EQ(pixel(picture, 10, x), lightBlue) << int(mode) << " at " << x;
  }
  const uint32_t composite = pixel(mega.frame(VideoColorMode::CompositeColor), 10, 100);
  EXPECT_NE(composite, lightBlue);
  mega.machine->video->rgbPalette = nullptr;
  EXPECT_EQ(pixel(mega.frame(VideoColorMode::CompositeColor), 10, 100), composite);
  EXPECT_EQ(pixel(mega.frame(VideoColorMode::SolidColor), 10, 100), ntsc::idealPalette()[7]);
  mega.machine->video->rgbPalette = IIgsVideo::vgcPaletteARGB().data();

  // Double hi-res: 80 columns with AN3 off. Alternate dots at even and at
  // odd positions make the two greys.
  for (uint16_t s : {0xC057, 0xC00D, 0xC05E}) mega.switchOn(s);
  std::set<uint32_t> greys;
  for (const uint8_t first : {uint8_t{0x55}, uint8_t{0x2A}}) {
    const uint8_t second = first == 0x55 ? 0x2A : 0x55;
    for (uint32_t at = 0x2000; at < 0x4000; ++at) {
      mega.poke(0xE10000u | at, first);
      mega.poke(0xE00000u | at, second);
    }
    for (VideoColorMode mode : {VideoColorMode::IdealColor, VideoColorMode::SolidColor}) {
      const uint8_t* picture = mega.frame(mode);
      const uint32_t grey = pixel(picture, 50, 200);
      for (int x = 4; x < 556; x += 37) EXPECT_EQ(pixel(picture, 50, x), grey) << int(mode) << " at " << x;
      greys.insert(grey);
    }
  }
  EXPECT_EQ(greys, (std::set<uint32_t>{IIgsVideo::vgcColourARGB(5), IIgsVideo::vgcColourARGB(10)}));
  EXPECT_EQ(IIgsVideo::vgcColourARGB(5), 0xFF555555u);
  EXPECT_EQ(IIgsVideo::vgcColourARGB(10), 0xFFAAAAAAu);
}

}  // namespace
}  // namespace k7m::iigs
