#include "core/video.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/machine_profile.h"
#include "core/mmu.h"
#include "core/ntsc.h"

namespace {

using k7m::MMU;
using k7m::Video;
using k7m::VideoColorMode;
using k7m::VideoPage;

constexpr int LINE_CYCLES = 65;
constexpr uint64_t FRAME_CYCLES = 17030;

// A made-up character ROM whose every glyph row is different, so a row on
// the screen tells which glyph and set drew it.
uint8_t glyphBits(int set, int glyph, int row) {
  const int v = (glyph * 5 + row * 3 + 1) & 0x7F;
  return static_cast<uint8_t>(set == 0 ? v : v ^ 0x2A);
}

std::vector<uint8_t> doubled(uint8_t bits) {
  std::vector<uint8_t> dots;
  for (int b = 0; b < 7; ++b) dots.insert(dots.end(), 2, static_cast<uint8_t>((bits >> b) & 1));
  return dots;
}

std::vector<uint8_t> single(uint8_t bits) {
  std::vector<uint8_t> dots;
  for (int b = 0; b < 7; ++b) dots.push_back(static_cast<uint8_t>((bits >> b) & 1));
  return dots;
}

// An MMU and a video generator wired as the machine wires them, with a cycle
// counter the test moves by hand.
class VideoRig {
 public:
  explicit VideoRig(const k7m::MachineProfile& profile = k7m::APPLE_IIE_PROFILE) : mmu(profile), video(mmu) {
    mmu.hooks.currentCycle = [this] { return cycle; };
    mmu.hooks.videoSwitchChanged = [this] { video.onVideoSwitchChanged(); };
    video.currentCycle = [this] { return cycle; };
    std::vector<uint8_t> rom(8192);
    for (int set = 0; set < 2; ++set) {
      for (int g = 0; g < 256; ++g) {
        for (int r = 0; r < 8; ++r) rom[set * 0x1000 + g * 8 + r] = glyphBits(set, g, r);
      }
    }
    mmu.loadROM(nullptr, 0, rom.data(), rom.size());
    video.setColorMode(VideoColorMode::Monochrome);
  }

  MMU mmu;
  Video video;
  uint64_t cycle = 0;

  void sw(uint16_t address) { mmu.write(address, 0); }

  // One whole frame with the present switches, starting at `cycle`.
  void frame() {
    video.beginNewFrame(cycle);
    video.renderFrame();
    cycle += FRAME_CYCLES;
  }

  uint32_t pixel(int line, int x) const {
    const uint8_t* p = video.backBuffer() + (static_cast<size_t>(line) * 2 * 560 + x) * 4;
    return 0xFF000000u | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }

  // Dots of a line as monochrome shows them; also checks the repeated row.
  std::vector<uint8_t> dots(int line, int first, int count) const {
    const uint8_t* even = video.backBuffer() + static_cast<size_t>(line) * 2 * 2240;
    EXPECT_EQ(std::memcmp(even, even + 2240, 2240), 0) << "line " << line << " not doubled";
    std::vector<uint8_t> out;
    for (int x = first; x < first + count; ++x) out.push_back(pixel(line, x) == 0xFFFFFFFFu ? 1 : 0);
    return out;
  }

  int litDots(int line, int first, int count) const {
    int n = 0;
    for (uint8_t d : dots(line, first, count)) n += d;
    return n;
  }
};

uint16_t textAddress(int row, int column, int page = 1) {
  return static_cast<uint16_t>(page * 0x400 + (row % 8) * 0x80 + (row / 8) * 0x28 + column);
}

uint16_t hiresAddress(int line, int column, int page = 1) {
  return static_cast<uint16_t>(page * 0x2000 + ((line / 8) % 8) * 0x80 + (line / 64) * 0x28 + (line % 8) * 0x400 +
                               column);
}

// --- Text -------------------------------------------------------------------

struct GlyphCase {
  uint8_t code;
  bool altChar;
  int glyph;
  bool complemented;
};

TEST(VideoText, FortyColumnGlyphLookup) {
  const GlyphCase cases[] = {
      {0xC1, false, 0x01, false}, {0x81, false, 0x01, false}, {0xA0, false, 0x20, false},
      {0xE1, false, 0x61, false}, {0x01, false, 0x01, true},  {0x3F, false, 0x3F, true},
      {0x41, false, 0x01, false}, {0x61, false, 0x21, false},  // flashing, flash state off
      {0x41, true, 0x41, true},   {0x61, true, 0x61, true},   {0x01, true, 0x01, true},
      {0xC1, true, 0x01, false},  {0xE1, true, 0x61, false},
  };
  for (const GlyphCase& c : cases) {
    VideoRig rig;
    rig.sw(c.altChar ? 0xC00F : 0xC00E);
    rig.mmu.writeRAM(textAddress(0, 3), c.code, false);
    rig.mmu.writeRAM(textAddress(9, 5), c.code, false);
    rig.frame();
    for (int r = 0; r < 8; ++r) {
      uint8_t bits = glyphBits(1, c.glyph, r);  // the IIe reads its enhanced set at $1000
      if (c.complemented) bits = static_cast<uint8_t>(~bits & 0x7F);
      EXPECT_EQ(rig.dots(r, 42, 14), doubled(bits)) << std::hex << "code " << int(c.code) << " row " << r;
      EXPECT_EQ(rig.dots(72 + r, 70, 14), doubled(bits)) << std::hex << "code " << int(c.code);
    }
  }
}

TEST(VideoText, AlternateCharacterSetReadsTheOtherBank) {
  VideoRig rig;
  rig.mmu.writeRAM(textAddress(0, 0), 0xC8, false);
  rig.video.alternateCharSet = true;
  rig.frame();
  EXPECT_EQ(rig.dots(2, 0, 14), doubled(glyphBits(0, 0x08, 2)));

  // The IIc has one set only: the flag changes nothing there.
  VideoRig iic(k7m::APPLE_IIC_PROFILE);
  iic.mmu.writeRAM(textAddress(0, 0), 0xC8, false);
  iic.video.alternateCharSet = true;
  iic.frame();
  EXPECT_EQ(iic.dots(2, 0, 14), doubled(glyphBits(0, 0x08, 2)));
  iic.video.alternateCharSet = false;
  iic.frame();
  EXPECT_EQ(iic.dots(2, 0, 14), doubled(glyphBits(0, 0x08, 2)));
}

TEST(VideoText, FlashingCodesToggleEverySixteenFrames) {
  VideoRig rig;
  rig.mmu.writeRAM(textAddress(0, 0), 0x41, false);
  const std::vector<uint8_t> normal = doubled(glyphBits(1, 1, 0));
  const std::vector<uint8_t> inverse = doubled(static_cast<uint8_t>(~glyphBits(1, 1, 0) & 0x7F));
  std::vector<int> changes;
  bool wasInverse = false;
  for (int f = 1; f <= 48; ++f) {
    rig.frame();
    const auto shown = rig.dots(0, 0, 14);
    ASSERT_TRUE(shown == normal || shown == inverse) << "frame " << f;
    if ((shown == inverse) != wasInverse) changes.push_back(f);
    wasInverse = shown == inverse;
  }
  EXPECT_EQ(changes, (std::vector<int>{16, 32, 48}));
}

TEST(VideoText, EightyColumnsInterleaveAuxAndMain) {
  VideoRig rig;
  rig.sw(0xC00D);  // 80COL
  rig.mmu.writeRAM(textAddress(1, 7), 0xC1, true);
  rig.mmu.writeRAM(textAddress(1, 7), 0x02, false);
  rig.frame();
  for (int r = 0; r < 8; ++r) {
    std::vector<uint8_t> expected = single(glyphBits(1, 1, r));
    const auto mainDots = single(static_cast<uint8_t>(~glyphBits(1, 2, r) & 0x7F));
    expected.insert(expected.end(), mainDots.begin(), mainDots.end());
    EXPECT_EQ(rig.dots(8 + r, 98, 14), expected) << "row " << r;
  }
}

// PAGE2 shows the second page in every mode, unless 80STORE is on: then it
// only banks auxiliary memory in and the picture stays on page 1.
struct PageCase {
  const char* mode;
  std::vector<uint16_t> switches;
};

TEST(VideoModes, SecondPageUnlessEightyStore) {
  const PageCase cases[] = {
      {"40-column text", {}},       {"80-column text", {0xC00D}},
      {"lo-res", {0xC050}},         {"double lo-res", {0xC050, 0xC00D, 0xC05E}},
      {"hi-res", {0xC050, 0xC057}}, {"double hi-res", {0xC050, 0xC057, 0xC00D, 0xC05E}},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.mode);
    VideoRig rig;
    // Different bytes on each page and in each bank, so any mix-up shows.
    for (uint16_t a = 0x400; a < 0x6000; ++a) {
      const bool page2 = (a >= 0x800 && a < 0xC00) || a >= 0x4000;
      const uint8_t value = static_cast<uint8_t>(a * 7 + (page2 ? 0x5B : 0x21));
      rig.mmu.writeRAM(a, value, false);
      rig.mmu.writeRAM(a, static_cast<uint8_t>(value ^ 0xC3), true);
    }
    for (uint16_t sw : c.switches) rig.sw(sw);
    const size_t bytes = static_cast<size_t>(384) * 560 * 4;
    auto picture = [&rig, bytes] {
      rig.frame();
      return std::vector<uint8_t>(rig.video.backBuffer(), rig.video.backBuffer() + bytes);
    };
    const std::vector<uint8_t> page1 = picture();
    rig.sw(0xC055);  // PAGE2
    const std::vector<uint8_t> page2 = picture();
    rig.sw(0xC001);  // 80STORE
    const std::vector<uint8_t> stored = picture();
    EXPECT_NE(page2, page1);
    EXPECT_EQ(stored, page1);
  }
}

// --- Graphics ---------------------------------------------------------------

TEST(VideoGraphics, LoResNibblesFollowTheDotPhase) {
  VideoRig rig;
  rig.sw(0xC050);
  rig.mmu.writeRAM(textAddress(0, 0), 0x2A, false);
  rig.mmu.writeRAM(textAddress(0, 1), 0x2A, false);
  rig.frame();
  // Nibble $A on lines 0-3: dots showing bits 1 and 3 of x mod 4; nibble 2
  // on lines 4-7: only x mod 4 = 1.
  for (int line = 0; line < 8; ++line) {
    SCOPED_TRACE(line);
    if (line < 4) {
      EXPECT_EQ(rig.dots(line, 0, 28), (std::vector<uint8_t>{0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1,
                                                             0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
    } else {
      EXPECT_EQ(rig.dots(line, 0, 28), (std::vector<uint8_t>{0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1,
                                                             0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}));
    }
  }
  EXPECT_EQ(rig.litDots(8, 0, 560), 0);
}

TEST(VideoGraphics, DoubleLoResTakesAuxThenMain) {
  VideoRig rig;
  rig.sw(0xC050);
  rig.sw(0xC00D);                                    // 80COL, AN3 off: double lo-res
  rig.mmu.writeRAM(textAddress(0, 0), 0x01, true);   // aux nibble 1
  rig.mmu.writeRAM(textAddress(0, 0), 0x08, false);  // main nibble 8
  rig.frame();
  // Aux dot d shows bit (d - 1) mod 4: bit 0 at dots 1 and 5. Main dot d
  // shows bit d mod 4, as in lo-res: bit 3 at dot 11 only.
  EXPECT_EQ(rig.dots(0, 0, 16), (std::vector<uint8_t>{0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(rig.video.getCurrentMode(), 4);
  rig.sw(0xC05F);  // AN3 on: plain lo-res again, from main memory only
  rig.frame();
  EXPECT_EQ(rig.video.getCurrentMode(), 2);
  EXPECT_EQ(rig.dots(0, 0, 16), (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}));
}

// A double lo-res cell and the double hi-res bytes of the same colour light
// the same dots and give the same picture in every colour model. Colour c is
// main nibble c and aux nibble c rotated right by one; in double hi-res it is
// the pattern c rotated right, repeated along the line.
TEST(VideoGraphics, DoubleLoResColoursMatchDoubleHiRes) {
  auto rotateRight = [](int c) { return ((c >> 1) | (c << 3)) & 0x0F; };
  const VideoColorMode modes[] = {VideoColorMode::Monochrome, VideoColorMode::IdealColor,
                                  VideoColorMode::CompositeColor, VideoColorMode::SolidColor};
  for (const VideoColorMode mode : modes) {
    for (int colour = 0; colour < 16; ++colour) {
      SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << " colour " << colour);
      const int pattern = rotateRight(colour);
      VideoRig lores;
      VideoRig hires;
      lores.video.setColorMode(mode);
      hires.video.setColorMode(mode);
      for (uint16_t a : {0xC050, 0xC00D}) lores.sw(a);
      for (uint16_t a : {0xC050, 0xC057, 0xC00D}) hires.sw(a);
      // Columns 10 to 13 of line 0, between blank cells.
      for (int c = 10; c < 14; ++c) {
        lores.mmu.writeRAM(textAddress(0, c), static_cast<uint8_t>(pattern), true);
        lores.mmu.writeRAM(textAddress(0, c), static_cast<uint8_t>(colour), false);
        for (int half = 0; half < 2; ++half) {
          uint8_t bits = 0;
          for (int b = 0; b < 7; ++b) {
            const int position = 14 * c + 7 * half + b;  // place along the line's bit stream
            bits = static_cast<uint8_t>(bits | (((pattern >> (position & 3)) & 1) << b));
          }
          hires.mmu.writeRAM(hiresAddress(0, c), bits, half == 0);
        }
      }
      lores.frame();
      hires.frame();
      int differing = 0;
      for (int x = 0; x < 560; ++x) differing += lores.pixel(0, x) != hires.pixel(0, x);
      EXPECT_EQ(differing, 0);
      EXPECT_EQ(lores.dots(0, 140, 56), hires.dots(0, 140, 56));
    }
  }
}

TEST(VideoGraphics, HiResBitsDelayAndRepeat) {
  VideoRig rig;
  rig.sw(0xC050);
  rig.sw(0xC057);
  rig.mmu.writeRAM(hiresAddress(0, 0), 0x81, false);   // bit 0, delayed: dots 1 and 2
  rig.mmu.writeRAM(hiresAddress(9, 0), 0x7F, false);   // a run of 14
  rig.mmu.writeRAM(hiresAddress(20, 0), 0x40, false);  // bit 6: dots 12, 13 ...
  rig.mmu.writeRAM(hiresAddress(20, 1), 0x80, false);  // ... and the delayed byte repeats dot 13
  rig.mmu.writeRAM(hiresAddress(191, 39), 0xC0, false);
  rig.frame();
  EXPECT_EQ(rig.dots(0, 0, 16), (std::vector<uint8_t>{0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(rig.dots(9, 0, 15), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(rig.dots(20, 11, 5), (std::vector<uint8_t>{0, 1, 1, 1, 0}));
  EXPECT_EQ(rig.litDots(191, 540, 20), 1);  // the last dot spills off the line
  EXPECT_EQ(rig.litDots(1, 0, 560), 0);
  EXPECT_EQ(rig.video.getCurrentMode(), 3);
}

TEST(VideoGraphics, DoubleHiResSevenDotsPerByte) {
  VideoRig rig;
  rig.sw(0xC050);
  rig.sw(0xC057);
  rig.sw(0xC00D);
  rig.mmu.writeRAM(hiresAddress(3, 0), 0x01, true);
  rig.mmu.writeRAM(hiresAddress(3, 0), 0xC0, false);  // bit 7 is no delay here
  rig.mmu.writeRAM(hiresAddress(3, 1), 0x7F, true);
  rig.frame();
  EXPECT_EQ(rig.dots(3, 0, 23),
            (std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(rig.video.getCurrentMode(), 5);
}

TEST(VideoGraphics, MixedModeShowsTextBelowLine160) {
  VideoRig rig;
  rig.sw(0xC050);
  rig.sw(0xC053);
  rig.sw(0xC057);
  for (int line : {159, 160}) {
    for (int c = 0; c < 40; ++c) rig.mmu.writeRAM(hiresAddress(line, c), 0x7F, false);
  }
  rig.mmu.writeRAM(textAddress(20, 0), 0xC1, false);
  rig.frame();
  EXPECT_EQ(rig.litDots(159, 0, 560), 560);
  EXPECT_EQ(rig.dots(160, 0, 14), doubled(glyphBits(1, 1, 0)));
  EXPECT_EQ(rig.video.getCurrentMode(), 3);
}

TEST(VideoGraphics, SolidColoursOfHiResBits) {
  VideoRig rig;
  rig.video.setColorMode(VideoColorMode::SolidColor);
  rig.sw(0xC050);
  rig.sw(0xC057);
  rig.mmu.writeRAM(hiresAddress(0, 0), 0x01, false);  // even bit alone: purple on it and its partner
  rig.mmu.writeRAM(hiresAddress(1, 0), 0x81, false);  // delayed: blue, one dot later
  rig.mmu.writeRAM(hiresAddress(2, 0), 0x02, false);  // odd bit alone: green, partner bit 0 too
  rig.mmu.writeRAM(hiresAddress(3, 0), 0x82, false);  // odd, delayed: orange
  rig.mmu.writeRAM(hiresAddress(4, 0), 0x7F, false);  // a run: white
  rig.frame();
  const uint32_t* palette = k7m::ntsc::idealPalette();
  for (int x = 0; x < 4; ++x) EXPECT_EQ(rig.pixel(0, x), palette[3]) << x;
  EXPECT_EQ(rig.pixel(0, 4), palette[0]);
  EXPECT_EQ(rig.pixel(1, 0), palette[0]);
  for (int x = 1; x < 5; ++x) EXPECT_EQ(rig.pixel(1, x), palette[6]) << x;
  for (int x = 0; x < 4; ++x) EXPECT_EQ(rig.pixel(2, x), palette[12]) << x;
  for (int x = 1; x < 5; ++x) EXPECT_EQ(rig.pixel(3, x), palette[9]) << x;
  for (int x = 0; x < 14; ++x) EXPECT_EQ(rig.pixel(4, x), palette[15]) << x;
  EXPECT_EQ(rig.pixel(4, 14), palette[0]);

  // Text lines in solid mode are white on black.
  rig.sw(0xC051);
  rig.mmu.writeRAM(textAddress(0, 0), 0xC1, false);
  rig.frame();
  EXPECT_EQ(rig.dots(0, 0, 14), doubled(glyphBits(1, 1, 0)));
}

TEST(VideoGraphics, CompositeHiResArtefactColours) {
  // Alternate bits make dot pairs four dots apart: purple at phases 0 and 1,
  // blue one dot later when bit 7 delays the bytes.
  struct ColourCase {
    uint8_t even, odd;
    int paletteEntry;
  };
  const uint32_t* palette = k7m::ntsc::idealPalette();
  for (const ColourCase& c :
       {ColourCase{0x55, 0x2A, 3}, ColourCase{0xD5, 0xAA, 6}, ColourCase{0x2A, 0x55, 12}, ColourCase{0xAA, 0xD5, 9}}) {
    VideoRig rig;
    rig.video.setColorMode(VideoColorMode::CompositeColor);
    rig.sw(0xC050);
    rig.sw(0xC057);
    for (int col = 0; col < 40; ++col) rig.mmu.writeRAM(hiresAddress(30, col), col % 2 ? c.odd : c.even, false);
    rig.frame();
    rig.frame();
    for (int x = 20; x < 540; ++x) {
      const uint32_t got = rig.pixel(30, x), want = palette[c.paletteEntry];
      for (int shift = 0; shift < 24; shift += 8) {
        ASSERT_NEAR(int((got >> shift) & 0xFF), int((want >> shift) & 0xFF), 1)
            << std::hex << int(c.even) << " pixel " << std::dec << x;
      }
    }
  }
}

// --- Following the beam -----------------------------------------------------

TEST(VideoBeam, SwitchWrittenMidLineTakesEffectFromItsColumn) {
  VideoRig rig;
  rig.sw(0xC057);  // hi-res under the text, all white
  for (int line = 99; line <= 101; ++line) {
    for (int c = 0; c < 40; ++c) rig.mmu.writeRAM(hiresAddress(line, c), 0x7F, false);
  }
  for (int c = 0; c < 40; ++c) rig.mmu.writeRAM(textAddress(12, c), 0xA0, false);
  rig.video.setColorMode(VideoColorMode::Monochrome);
  rig.video.beginNewFrame(rig.cycle);
  rig.cycle = 65 * 100 + 45;
  rig.video.renderUpToCycle(rig.cycle);
  rig.sw(0xC050);  // logged at 6,547: column 22 of line 100
  EXPECT_EQ(rig.video.changeCount(), 1);
  rig.cycle = FRAME_CYCLES;
  rig.video.renderUpToCycle(rig.cycle);
  rig.video.renderFrame();

  const auto space = doubled(glyphBits(1, 0x20, 100 % 8));
  for (int c = 0; c < 22; ++c) EXPECT_EQ(rig.dots(100, 14 * c, 14), space) << "column " << c;
  EXPECT_EQ(rig.litDots(100, 14 * 22, 560 - 14 * 22), 560 - 14 * 22);
  EXPECT_EQ(rig.dots(99, 14 * 30, 14), doubled(glyphBits(1, 0x20, 99 % 8)));
  EXPECT_EQ(rig.litDots(101, 0, 560), 560);
}

TEST(VideoBeam, LinesAreDrawnOnceTheBeamHasPassedThem) {
  VideoRig rig;
  rig.video.beginNewFrame(1000);
  rig.video.renderUpToCycle(1000 + 65 * 10 - 1);
  EXPECT_EQ(rig.video.lastRenderedLine(), 8);
  rig.video.renderUpToCycle(1000 + 65 * 10);
  EXPECT_EQ(rig.video.lastRenderedLine(), 9);
  rig.video.renderUpToCycle(1000 + 65 * 250);
  EXPECT_EQ(rig.video.lastRenderedLine(), 191);
  rig.video.renderUpToCycle(500);  // before the frame: nothing
  EXPECT_EQ(rig.video.lastRenderedLine(), 191);
}

TEST(VideoBeam, ChangeLogDropsRepeatsAndStopsWhenFull) {
  VideoRig rig;
  rig.video.beginNewFrame(0);
  rig.cycle = 100;
  rig.sw(0xC050);
  rig.sw(0xC050);
  rig.sw(0xC051);  // back to the frame-start state: a change of its own
  EXPECT_EQ(rig.video.changeCount(), 2);
  for (int i = 0; i < 1100; ++i) rig.sw(i % 2 ? 0xC055 : 0xC054);
  EXPECT_EQ(rig.video.changeCount(), Video::MAX_CHANGES);

  // Page 2 is in force now, but the dropped change shows only from the
  // next frame's start.
  rig.sw(0xC055);
  rig.mmu.writeRAM(textAddress(1, 0, 1), 0xC1, false);
  rig.mmu.writeRAM(textAddress(1, 0, 2), 0xC2, false);
  rig.video.renderFrame();
  EXPECT_EQ(rig.dots(8, 0, 14), doubled(glyphBits(1, 1, 0)));  // the last logged state: page 1
  rig.cycle = FRAME_CYCLES;
  rig.frame();
  EXPECT_EQ(rig.dots(8, 0, 14), doubled(glyphBits(1, 2, 0)));
}

TEST(VideoBeam, TextFramesKillColourOnTheIIeButNotTheIIPlus) {
  for (const k7m::MachineProfile* profile : {&k7m::APPLE_IIE_PROFILE, &k7m::APPLE_II_PLUS_PROFILE}) {
    VideoRig rig(*profile);
    rig.video.setColorMode(VideoColorMode::CompositeColor);
    for (int c = 0; c < 40; ++c) rig.mmu.writeRAM(textAddress(0, c), static_cast<uint8_t>(0xC1 + c % 20), false);
    rig.frame();
    rig.frame();  // this frame follows one without burst
    bool grey = true;
    for (int x = 0; x < 560; ++x) {
      const uint32_t p = rig.pixel(3, x);
      if (((p >> 16) & 0xFF) != (p & 0xFF) || ((p >> 8) & 0xFF) != (p & 0xFF)) grey = false;
    }
    const bool iie = profile == &k7m::APPLE_IIE_PROFILE;
    EXPECT_EQ(grey, iie) << profile->key;
    EXPECT_EQ(rig.video.colourFrame(), !iie) << profile->key;

    // A graphics frame brings colour back from the frame after it.
    rig.sw(0xC050);
    rig.frame();
    rig.frame();
    EXPECT_TRUE(rig.video.colourFrame()) << profile->key;
  }
}

TEST(VideoBeam, SkippedFrameIsDrawnOnlyWhenAsked) {
  VideoRig rig;
  rig.mmu.writeRAM(textAddress(0, 0), 0xC1, false);
  rig.mmu.writeRAM(textAddress(23, 0), 0xC1, false);
  rig.video.beginNewFrame(0);
  rig.video.skipFrame = true;
  rig.video.renderUpToCycle(65 * 100);
  EXPECT_EQ(rig.litDots(0, 0, 14), 0);  // walked, not drawn
  rig.video.drawSkippedFrame();
  EXPECT_FALSE(rig.video.skipFrame);
  EXPECT_EQ(rig.dots(0, 0, 14), doubled(glyphBits(1, 1, 0)));
  EXPECT_EQ(rig.litDots(184, 0, 14), 0);  // only one skipped frame: the rest waits

  // After two skipped frames in a row the lines below are filled too.
  rig.video.beginNewFrame(FRAME_CYCLES);
  rig.video.skipFrame = true;
  rig.video.renderFrame();  // not published
  EXPECT_EQ(rig.litDots(184, 0, 14), 0);
  rig.video.beginNewFrame(2 * FRAME_CYCLES);
  rig.video.skipFrame = true;
  rig.video.renderUpToCycle(2 * FRAME_CYCLES + 65 * 10);
  rig.video.drawSkippedFrame();
  EXPECT_EQ(rig.dots(184, 0, 14), doubled(glyphBits(1, 1, 0)));
  EXPECT_EQ(rig.video.lastRenderedLine(), 9);
}

TEST(VideoBeam, FrameIsPublishedToTheFrontBuffer) {
  VideoRig rig;
  rig.mmu.writeRAM(textAddress(0, 0), 0xC1, false);
  rig.video.beginNewFrame(0);
  rig.video.renderUpToCycle(FRAME_CYCLES);
  EXPECT_EQ(rig.video.frontBuffer()[0], 0);
  rig.video.renderFrame();
  EXPECT_EQ(std::memcmp(rig.video.frontBuffer(), rig.video.backBuffer(), Video::FRAME_BYTES), 0);
  for (size_t i = 3; i < Video::FRAME_BYTES; i += 4) ASSERT_EQ(rig.video.frontBuffer()[i], 0xFF);

  // A forced render shows the present switches at once.
  rig.sw(0xC050);
  rig.video.forceRenderFrame();
  EXPECT_EQ(rig.video.frontBuffer()[6 * 4], 0);  // lo-res of $C1: nibble 1 lights x mod 4 = 0 only
  EXPECT_EQ(rig.video.frontBuffer()[4 * 4], 0xFF);
}

// The picture's version moves with each published frame that differs from
// the one before: a byte written, a switch, a colour setting. Once the screen
// stands still it stands too; a skipped frame publishes nothing.
TEST(VideoBeam, ThePictureVersionMovesWhenAPublishedFrameChanges) {
  VideoRig rig;
  rig.mmu.writeRAM(textAddress(5, 5), 0xC1, false);
  std::vector<uint8_t> shown(Video::FRAME_BYTES, 0);
  // Runs frames; each that differs from the one before must move the version.
  auto frames = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const uint64_t before = rig.video.pictureVersion();
      rig.frame();
      const bool differs = std::memcmp(rig.video.frontBuffer(), shown.data(), shown.size()) != 0;
      if (differs) {
        EXPECT_NE(rig.video.pictureVersion(), before) << "frame " << i;
      }
      std::memcpy(shown.data(), rig.video.frontBuffer(), shown.size());
    }
  };
  frames(4);
  const uint64_t still = rig.video.pictureVersion();
  frames(5);
  EXPECT_EQ(rig.video.pictureVersion(), still);

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"a byte on the page", [&] { rig.mmu.writeRAM(textAddress(12, 30), 0xD8, false); }},
      {"a display switch", [&] { rig.sw(0xC050); }},
      {"the colour setting", [&] { rig.video.setColorMode(VideoColorMode::CompositeColor); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t before = rig.video.pictureVersion();
    c.change();
    frames(4);
    EXPECT_GT(rig.video.pictureVersion(), before);
    const uint64_t settled = rig.video.pictureVersion();
    frames(4);
    EXPECT_EQ(rig.video.pictureVersion(), settled);
  }
  const uint64_t before = rig.video.pictureVersion();
  rig.mmu.writeRAM(textAddress(1, 1), 0xC2, false);
  rig.video.beginNewFrame(rig.cycle);
  rig.video.skipFrame = true;
  rig.video.renderFrame();
  EXPECT_EQ(rig.video.pictureVersion(), before);
}

TEST(VideoBeam, AFlashingCharacterMovesTheVersionAtEachPhase) {
  VideoRig rig;
  rig.sw(0xC051);                                    // text
  rig.mmu.writeRAM(textAddress(0, 0), 0x41, false);  // flashing A
  int moves = 0;
  uint64_t last = rig.video.pictureVersion();
  for (int i = 0; i < 64; ++i) {
    rig.frame();
    if (rig.video.pictureVersion() != last) ++moves;
    last = rig.video.pictureVersion();
  }
  EXPECT_GE(moves, 4);
  EXPECT_LE(moves, 6);  // every 16 frames, not every frame
}

// --- Modes, pages and colour options ----------------------------------------

TEST(VideoModes, CurrentModeAndPageNumbersDiffer) {
  struct ModeCase {
    std::vector<uint16_t> switches;
    int mode;
  };
  const ModeCase cases[] = {
      {{0xC051}, 0},
      {{0xC051, 0xC00D}, 1},
      {{0xC050}, 2},
      {{0xC050, 0xC057}, 3},
      {{0xC050, 0xC00D}, 4},
      {{0xC050, 0xC057, 0xC00D}, 5},
      {{0xC050, 0xC057, 0xC00D, 0xC05F}, 3},
  };
  for (const ModeCase& c : cases) {
    VideoRig rig;
    for (uint16_t a : c.switches) rig.sw(a);
    EXPECT_EQ(rig.video.getCurrentMode(), c.mode) << c.mode;
  }
  // The page viewer numbers hi-res 4 and double lo-res 3.
  EXPECT_EQ(static_cast<int>(VideoPage::DoubleLoRes), 3);
  EXPECT_EQ(static_cast<int>(VideoPage::HiRes), 4);
}

TEST(VideoModes, RenderPageMatchesTheScreenOfThatMode) {
  struct PageCase {
    VideoPage page;
    bool second;
    std::vector<uint16_t> switches;
  };
  const PageCase cases[] = {
      {VideoPage::Text40, false, {0xC051}},
      {VideoPage::Text80, true, {0xC051, 0xC00D, 0xC055}},
      {VideoPage::LoRes, false, {0xC050}},
      {VideoPage::DoubleLoRes, true, {0xC050, 0xC00D, 0xC055}},
      {VideoPage::HiRes, true, {0xC050, 0xC057, 0xC055}},
      {VideoPage::DoubleHiRes, true, {0xC050, 0xC057, 0xC00D, 0xC055}},
      {VideoPage::DoubleHiRes, false, {0xC050, 0xC057, 0xC00D}},
  };
  for (VideoColorMode mode : {VideoColorMode::CompositeColor, VideoColorMode::IdealColor,
                              VideoColorMode::IdealColorSmoothed, VideoColorMode::SolidColor}) {
    for (const PageCase& c : cases) {
      VideoRig rig;
      uint32_t seed = 7;
      for (uint32_t a = 0x400; a < 0x6000; ++a) {
        seed = seed * 1103515245u + 12345u;
        rig.mmu.writeRAM(static_cast<uint16_t>(a), static_cast<uint8_t>(seed >> 16), false);
        rig.mmu.writeRAM(static_cast<uint16_t>(a), static_cast<uint8_t>(seed >> 24), true);
      }
      for (uint16_t a : c.switches) rig.sw(a);
      rig.video.setColorMode(mode);
      rig.video.forceRenderFrame();
      std::vector<uint8_t> page(560 * 192 * 4, 0);
      rig.video.renderPage(c.page, c.second, mode, page.data());
      for (int line = 0; line < 192; ++line) {
        ASSERT_EQ(std::memcmp(page.data() + line * 2240, rig.video.frontBuffer() + line * 2 * 2240, 2240), 0)
            << "page " << int(c.page) << " second " << c.second << " mode " << int(mode) << " line " << line;
      }
    }
  }
}

TEST(VideoModes, DoubleHiResSecondPageReadsBothBanksAt4000) {
  VideoRig rig;
  rig.mmu.writeRAM(0x4000, 0x01, true);
  rig.mmu.writeRAM(0x4000, 0x01, false);
  rig.mmu.writeRAM(0x2000, 0x7F, true);
  std::vector<uint8_t> page(560 * 192 * 4, 0);
  rig.video.renderPage(VideoPage::DoubleHiRes, true, VideoColorMode::Monochrome, page.data());
  std::vector<uint8_t> lit;
  for (int x = 0; x < 16; ++x) lit.push_back(page[x * 4] == 0xFF ? 1 : 0);
  EXPECT_EQ(lit, (std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(VideoModes, RenderPageLeavesTheFrameInProgressAlone) {
  auto run = [](bool viewPage) {
    auto rig = std::make_unique<VideoRig>();
    for (int c = 0; c < 40; ++c) rig->mmu.writeRAM(hiresAddress(50, c), 0x33, false);
    rig->sw(0xC050);
    rig->sw(0xC057);
    rig->video.setColorMode(VideoColorMode::CompositeColor);
    rig->frame();
    rig->video.beginNewFrame(rig->cycle);
    rig->video.renderUpToCycle(rig->cycle + 65 * 50 + 30);
    if (viewPage) {
      std::vector<uint8_t> page(560 * 192 * 4);
      rig->video.renderPage(VideoPage::Text80, false, VideoColorMode::Monochrome, page.data());
    }
    rig->video.renderFrame();
    return std::vector<uint8_t>(rig->video.frontBuffer(), rig->video.frontBuffer() + Video::FRAME_BYTES);
  };
  EXPECT_EQ(run(true), run(false));
}

TEST(VideoModes, MonochromeAndIIgsColourOptions) {
  VideoRig rig;
  EXPECT_EQ(rig.video.getMonochromeColor(true), 0xFFFFFFFFu);
  EXPECT_EQ(rig.video.getMonochromeColor(false), 0xFF000000u);
  rig.video.greenMonochrome = true;
  EXPECT_EQ(rig.video.getMonochromeColor(true), 0xFF33FF33u);

  rig.video.setColorMode(VideoColorMode::IdealColor);
  rig.video.setMonochrome(true);
  EXPECT_EQ(rig.video.colorMode(), VideoColorMode::Monochrome);
  rig.video.setMonochrome(false);
  EXPECT_EQ(rig.video.colorMode(), VideoColorMode::IdealColor);
  rig.video.setColorMode(VideoColorMode::Monochrome);
  rig.video.setMonochrome(false);
  EXPECT_EQ(rig.video.colorMode(), VideoColorMode::IdealColor);
  rig.video.setColorMode(static_cast<VideoColorMode>(9));
  EXPECT_EQ(rig.video.colorMode(), VideoColorMode::IdealColor);

  rig.mmu.writeRAM(textAddress(0, 0), 0xC1, false);
  rig.video.setMonochrome(true);
  rig.frame();
  const auto lit = doubled(glyphBits(1, 1, 0));
  for (int x = 0; x < 14; ++x) EXPECT_EQ(rig.pixel(0, x), lit[x] ? 0xFF33FF33u : 0xFF000000u) << x;

  // IIgs text colours apply to text lines in colour modes only.
  rig.video.iigsTextColours = true;
  rig.video.iigsTextForeground = 0xFFFF0000u;
  rig.video.iigsTextBackground = 0xFF0000FFu;
  rig.frame();
  EXPECT_EQ(rig.pixel(0, 0), lit[0] ? 0xFF33FF33u : 0xFF000000u);
  rig.video.setMonochrome(false);
  rig.frame();
  for (int x = 0; x < 14; ++x) EXPECT_EQ(rig.pixel(0, x), lit[x] ? 0xFFFF0000u : 0xFF0000FFu) << x;

  // Double hi-res in monochrome for the IIgs.
  rig.sw(0xC050);
  rig.sw(0xC057);
  rig.sw(0xC00D);
  rig.mmu.writeRAM(0x2000, 0x01, true);
  rig.video.doubleHiResMono = true;
  rig.frame();
  EXPECT_EQ(rig.pixel(0, 1), 0xFFFFFFFFu);
  EXPECT_EQ(rig.pixel(0, 2), 0xFF000000u);
}

}  // namespace
