// ctest-labels: real
#include "core/video.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/machine_profile.h"
#include "core/mmu.h"
#include "support/testdata.h"

namespace {

using k7m::MMU;
using k7m::Video;
using k7m::VideoColorMode;

using Glyph = std::array<uint8_t, 8>;  // rows top to bottom, bit 0 the leftmost dot

// Each byte is one dot row: 0x08 lights only bit 3, the middle of the seven dots, and 0x3E lights
// bits 1 to 5, the crossbar.
constexpr Glyph LETTER_A{0x08, 0x14, 0x22, 0x22, 0x3E, 0x22, 0x22, 0x00};
constexpr Glyph AT_SIGN{0x1C, 0x22, 0x2A, 0x3A, 0x1A, 0x02, 0x3C, 0x00};
constexpr Glyph CLOSED_APPLE{0x10, 0x08, 0x36, 0x7F, 0x3F, 0x3F, 0x7E, 0x36};  // MouseText $40

// The mask keeps bit 7 clear, because the cell readers only ever set bits 0 to 6: row 0 of
// LETTER_A, 0x08, becomes 0x77 and not 0xF7.
Glyph inverse(const Glyph& g) {
  Glyph out{};
  for (int r = 0; r < 8; ++r) out[r] = static_cast<uint8_t>(~g[r] & 0x7F);
  return out;
}

// A machine's memory and picture with its real character ROM loaded the way
// the machine loads it.
class RealRig {
 public:
  RealRig(const k7m::MachineProfile& profile, const std::vector<uint8_t>& charRom) : mmu(profile), video(mmu) {
    mmu.loadROM(nullptr, 0, charRom.data(), charRom.size());
    // The cell readers take a dot as lit when the first byte of its pixel is 0xFF, which relies on
    // plain white on black.
    video.setColorMode(VideoColorMode::Monochrome);
  }

  // Must stay declared before video: members are built in declaration order, and video is
  // constructed from mmu.
  MMU mmu;
  Video video;

  // Draws a whole frame from cycle 0 into the back buffer, where cell40 and cell80 look. Memory
  // and switch changes need another call before they can be read back.
  void frame() {
    video.beginNewFrame(0);
    video.renderFrame();
  }

  // The glyph shown at a 40-column text cell, read back from the picture.
  Glyph cell40(int row, int column) const {
    Glyph g{};
    for (int r = 0; r < 8; ++r) {
      // Each scan line fills two buffer rows of 2240 bytes (560 pixels of 4 bytes), and a cell is
      // 14 pixels wide. Row 0, column 3, r = 2 starts at 2 * 2 * 2240 + 3 * 14 * 4 = 9128.
      const uint8_t* p = video.backBuffer() + static_cast<size_t>(row * 8 + r) * 2 * 2240 + column * 14 * 4;
      for (int b = 0; b < 7; ++b) {
        const bool left = p[(2 * b) * 4] == 0xFF, right = p[(2 * b + 1) * 4] == 0xFF;
        EXPECT_EQ(left, right) << "40-column dots come in pairs";
        if (left) g[r] |= static_cast<uint8_t>(1 << b);
      }
    }
    return g;
  }

  Glyph cell80(int row, int column) const {
    Glyph g{};
    for (int r = 0; r < 8; ++r) {
      // Cells are 7 pixels wide here, one per dot, so column 1 starts 28 bytes into the row.
      const uint8_t* p = video.backBuffer() + static_cast<size_t>(row * 8 + r) * 2 * 2240 + column * 7 * 4;
      for (int b = 0; b < 7; ++b) {
        if (p[b * 4] == 0xFF) g[r] |= static_cast<uint8_t>(1 << b);
      }
    }
    return g;
  }

  // Reaches only the top text row of page 1. In 80-column mode the aux byte of column n shows in
  // cell 2n and the main byte in cell 2n + 1.
  void put(int column, uint8_t code, bool aux = false) {
    mmu.writeRAM(static_cast<uint16_t>(0x400 + column), code, aux);
  }
};

// An unreadable file gives an empty vector, so the tests check the path with TESSAN_REQUIRE_FILE
// first.
std::vector<uint8_t> loadCharRom(const char* name) {
  const auto bytes = tessan::test::readBytes(tessan::test::romPath(name));
  return bytes ? *bytes : std::vector<uint8_t>{};
}

struct ModelCase {
  const k7m::MachineProfile* profile;
  const char* rom;
};

TEST(VideoRealRom, NormalAndInverseLettersOnEveryModel) {
  const ModelCase models[] = {{&k7m::APPLE_IIE_PROFILE, "apple2e-video.rom"},
                              {&k7m::APPLE_II_PLUS_PROFILE, "apple2plus-video.rom"},
                              {&k7m::APPLE_IIC_PROFILE, "apple2c-video.rom"}};
  for (const ModelCase& m : models) {
    const auto path = tessan::test::romPath(m.rom);
    TESSAN_REQUIRE_FILE(path);
    RealRig rig(*m.profile, loadCharRom(m.rom));
    rig.put(0, 0xC1);
    rig.put(1, 0x01);
    rig.put(2, 0xC0);
    rig.put(3, 0x81);
    rig.frame();
    EXPECT_EQ(rig.cell40(0, 0), LETTER_A) << m.profile->key;
    EXPECT_EQ(rig.cell40(0, 1), inverse(LETTER_A)) << m.profile->key;
    EXPECT_EQ(rig.cell40(0, 2), AT_SIGN) << m.profile->key;
    EXPECT_EQ(rig.cell40(0, 3), LETTER_A) << m.profile->key;
  }
}

TEST(VideoRealRom, MouseTextOnlyInTheEnhancedAlternateSet) {
  const ModelCase models[] = {{&k7m::APPLE_IIE_PROFILE, "apple2e-video.rom"},
                              {&k7m::APPLE_IIC_PROFILE, "apple2c-video.rom"}};
  for (const ModelCase& m : models) {
    const auto path = tessan::test::romPath(m.rom);
    TESSAN_REQUIRE_FILE(path);
    RealRig rig(*m.profile, loadCharRom(m.rom));
    // $40 lies in the flashing range: the primary set shows it as a plain @ while flash is off,
    // the alternate set as MouseText.
    rig.put(0, 0x40);
    rig.frame();
    EXPECT_EQ(rig.cell40(0, 0), AT_SIGN) << m.profile->key << ": primary set, flash off";
    rig.mmu.write(0xC00F, 0);  // ALTCHAR
    rig.frame();
    EXPECT_EQ(rig.cell40(0, 0), CLOSED_APPLE) << m.profile->key;
  }

  // The IIe's original set has no MouseText: there $41 is an inverse A.
  const auto path = tessan::test::romPath("apple2e-video.rom");
  TESSAN_REQUIRE_FILE(path);
  RealRig rig(k7m::APPLE_IIE_PROFILE, loadCharRom("apple2e-video.rom"));
  rig.mmu.write(0xC00F, 0);
  rig.put(0, 0x41);
  // This flag picks the other glyph bank in the ROM and is separate from the ALTCHAR switch
  // written above, which stops $41 from being a flashing code.
  rig.video.alternateCharSet = true;
  rig.frame();
  EXPECT_EQ(rig.cell40(0, 0), inverse(LETTER_A));
}

TEST(VideoRealRom, EightyColumnTextShowsAuxThenMain) {
  const auto path = tessan::test::romPath("apple2e-video.rom");
  TESSAN_REQUIRE_FILE(path);
  RealRig rig(k7m::APPLE_IIE_PROFILE, loadCharRom("apple2e-video.rom"));
  rig.mmu.write(0xC00D, 0);
  rig.put(0, 0xC1, true);
  rig.put(0, 0x01, false);
  rig.put(1, 0xC0, true);
  rig.frame();
  EXPECT_EQ(rig.cell80(0, 0), LETTER_A);
  EXPECT_EQ(rig.cell80(0, 1), inverse(LETTER_A));
  EXPECT_EQ(rig.cell80(0, 2), AT_SIGN);
}

TEST(VideoRealRom, EnhancedIIeTextFrameIsGreyInComposite) {
  const auto path = tessan::test::romPath("apple2e-video.rom");
  TESSAN_REQUIRE_FILE(path);
  RealRig rig(k7m::APPLE_IIE_PROFILE, loadCharRom("apple2e-video.rom"));
  rig.video.setColorMode(VideoColorMode::CompositeColor);
  const std::string text = "THE QUICK BROWN FOX JUMPS OVER THE LAZY";
  for (int row = 0; row < 24; ++row) {
    for (size_t c = 0; c < text.size(); ++c) {
      // Text rows are interleaved in memory: row 9 starts at 0x400 + 0x80 + 0x28 = 0x4A8.
      const uint16_t address = static_cast<uint16_t>(0x400 + (row % 8) * 0x80 + (row / 8) * 0x28 + c);
      rig.mmu.writeRAM(address, static_cast<uint8_t>(text[c] | 0x80), false);
    }
  }
  rig.frame();
  // Colour is dropped only in a frame that follows a text frame, so the second one is checked.
  rig.frame();
  const uint8_t* p = rig.video.frontBuffer();
  int lit = 0;
  for (size_t i = 0; i < Video::FRAME_BYTES; i += 4) {
    ASSERT_TRUE(p[i] == p[i + 1] && p[i] == p[i + 2]) << "pixel " << i / 4 << " has colour";
    lit += p[i] > 0;
  }
  // An all-black picture would also pass the grey check, so enough lit pixels are required.
  EXPECT_GT(lit, 10000);
}

}  // namespace
