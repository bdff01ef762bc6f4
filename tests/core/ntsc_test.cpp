#include "core/ntsc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using k7m::ntsc::DOT_ROW_LEAD;
using k7m::ntsc::DOT_ROW_SIZE;
using k7m::ntsc::IdealKind;
using k7m::ntsc::LINE_DOTS;

struct Line {
  std::array<uint8_t, DOT_ROW_SIZE> dots{};
  std::array<IdealKind, LINE_DOTS> kinds{};
  std::array<uint8_t, LINE_DOTS> solid{};
  std::array<uint32_t, LINE_DOTS> out{};

  void setDot(int x, bool on) { dots[x + DOT_ROW_LEAD] = on ? 1 : 0; }
  // Every entry of the row, spares included, follows a 4-dot pattern by the
  // dot's position, so the filters see an endless pattern.
  void repeat(unsigned nibble) {
    for (int i = 0; i < DOT_ROW_SIZE; ++i) dots[i] = (nibble >> ((i - DOT_ROW_LEAD + 8) & 3)) & 1;
  }
  void fillKinds(IdealKind k) { kinds.fill(k); }
};

uint32_t argb(uint32_t rgb) { return 0xFF000000u | rgb; }

// Channels within one step of each other (floating sums in a different order).
::testing::AssertionResult nearColour(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    if (std::abs(ca - cb) > 1) {
      return ::testing::AssertionFailure() << std::hex << a << " vs " << b;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(NtscPalette, MatchesHandComputedColours) {
  // Y = (bits / 4)^0.699; I, Q from the burst phase 0.601495 and gain 0.8211.
  const uint32_t* palette = k7m::ntsc::idealPalette();
  const std::pair<int, uint32_t> expected[] = {
      {0, 0x000000}, {1, 0xD82366}, {2, 0x5E39FF}, {3, 0xFF38FF},  {4, 0x009F5C},  {5, 0x9D9D9D},
      {6, 0x23B3FF}, {8, 0x648800}, {9, 0xFF8700}, {10, 0x9D9D9D}, {12, 0x29FF00}, {15, 0xFFFFFF},
  };
  for (const auto& [n, rgb] : expected) EXPECT_EQ(palette[n], argb(rgb)) << "entry " << n;
}

TEST(NtscComposite, HalfLitPatternIsGrey157WithoutColour) {
  Line line;
  line.repeat(0b0011);
  k7m::ntsc::decodeComposite(line.dots.data(), false, line.out.data());
  for (int x = 0; x < LINE_DOTS; ++x) ASSERT_EQ(line.out[x], 0xFF9D9D9Du) << "pixel " << x;
  // One lit dot in four: (0.25)^0.699 x 255 = 96.76.
  line.repeat(0b0100);
  k7m::ntsc::decodeComposite(line.dots.data(), false, line.out.data());
  EXPECT_EQ(line.out[100], 0xFF616161u);
}

TEST(NtscComposite, RepeatedNibbleShowsItsPaletteColour) {
  // The chroma filter weighs each of the four phases equally, so an endless
  // 4-dot pattern demodulates to exactly the ideal palette entry.
  const uint32_t* palette = k7m::ntsc::idealPalette();
  for (unsigned n = 0; n < 16; ++n) {
    Line line;
    line.repeat(n);
    k7m::ntsc::decodeComposite(line.dots.data(), true, line.out.data());
    for (int x = 0; x < LINE_DOTS; ++x) {
      ASSERT_TRUE(nearColour(line.out[x], palette[n])) << "nibble " << n << " pixel " << x;
    }
  }
}

TEST(NtscComposite, TablesAgreeWithDirectDemodulation) {
  std::mt19937 rng(1234);
  Line line;
  for (int round = 0; round < 40; ++round) {
    for (auto& d : line.dots) d = rng() & 1;
    if (round % 4 == 1) {
      for (auto& d : line.dots) d &= rng() & 1;  // sparse rows
    }
    for (bool colour : {true, false}) {
      k7m::ntsc::decodeComposite(line.dots.data(), colour, line.out.data());
      for (int x = 0; x < LINE_DOTS; ++x) {
        // The window of pixel x is dots x - 7 to x + 7, row index x to x + 14.
        ASSERT_EQ(line.out[x], k7m::ntsc::demodulateReference(&line.dots[x], x & 3, colour))
            << "round " << round << " pixel " << x;
      }
    }
  }
}

TEST(NtscDecoders, AllSetIsWhiteAndAllClearIsBlackInEveryModel) {
  for (uint8_t dot : {uint8_t{1}, uint8_t{0}}) {
    const uint32_t expected = dot ? 0xFFFFFFFFu : 0xFF000000u;
    for (IdealKind kind : {IdealKind::Text, IdealKind::LoRes, IdealKind::HiRes}) {
      Line line;
      line.dots.fill(dot);
      line.fillKinds(kind);
      line.solid.fill(dot ? 15 : 0);
      auto all = [&](const char* what) {
        for (int x = 0; x < LINE_DOTS; ++x) {
          ASSERT_EQ(line.out[x], expected) << what << " pixel " << x << " kind " << int(kind);
        }
      };
      for (bool colour : {true, false}) {
        k7m::ntsc::decodeComposite(line.dots.data(), colour, line.out.data());
        all("composite");
        for (bool smooth : {false, true}) {
          k7m::ntsc::decodeIdeal(line.dots.data(), line.kinds.data(), colour, smooth, line.out.data());
          all("ideal");
        }
      }
      k7m::ntsc::decodeSolid(line.dots.data(), line.kinds.data(), line.solid.data(), line.out.data());
      all("solid");
      k7m::ntsc::decodeMonochrome(line.dots.data(), 0xFFFFFFFFu, 0xFF000000u, line.out.data());
      all("monochrome");
    }
  }
}

TEST(NtscIdeal, RunsAndGroupsPickTheirColours) {
  const uint32_t* palette = k7m::ntsc::idealPalette();
  Line line;
  line.fillKinds(IdealKind::HiRes);
  line.setDot(1, true);                                                 // lone dot at phase 1
  line.setDot(10, true), line.setDot(11, true);                         // pair at phases 2 and 3
  line.setDot(20, true), line.setDot(21, true), line.setDot(22, true);  // run of three
  k7m::ntsc::decodeIdeal(line.dots.data(), line.kinds.data(), true, false, line.out.data());
  EXPECT_EQ(line.out[0], 0xFF000000u);
  EXPECT_EQ(line.out[1], palette[2]);
  EXPECT_EQ(line.out[10], palette[12]);
  EXPECT_EQ(line.out[11], palette[12]);
  for (int x = 20; x <= 22; ++x) EXPECT_EQ(line.out[x], 0xFFFFFFFFu) << x;

  // Without colour every model is black and white.
  k7m::ntsc::decodeIdeal(line.dots.data(), line.kinds.data(), false, false, line.out.data());
  EXPECT_EQ(line.out[1], 0xFFFFFFFFu);
  EXPECT_EQ(line.out[2], 0xFF000000u);

  // In lo-res the aligned group's colour applies to all four pixels,
  // lit or not, and a run of three does not make white.
  line.fillKinds(IdealKind::LoRes);
  k7m::ntsc::decodeIdeal(line.dots.data(), line.kinds.data(), true, false, line.out.data());
  for (int x = 0; x < 4; ++x) EXPECT_EQ(line.out[x], palette[2]) << x;
  for (int x = 8; x < 12; ++x) EXPECT_EQ(line.out[x], palette[12]) << x;
  for (int x = 20; x < 24; ++x) EXPECT_EQ(line.out[x], palette[7]) << x;  // dots 20-22: phases 0-2
}

TEST(NtscIdeal, SmoothingSpreadsChromaButKeepsLuma) {
  const uint32_t* palette = k7m::ntsc::idealPalette();
  Line line;
  line.fillKinds(IdealKind::LoRes);
  line.repeat(0b1001);  // orange everywhere
  std::array<uint32_t, LINE_DOTS> sharp{};
  k7m::ntsc::decodeIdeal(line.dots.data(), line.kinds.data(), true, false, sharp.data());
  k7m::ntsc::decodeIdeal(line.dots.data(), line.kinds.data(), true, true, line.out.data());
  for (int x = 0; x < LINE_DOTS; ++x) ASSERT_TRUE(nearColour(line.out[x], palette[9])) << x;

  // A lone hi-res dot at the line's first pixel: its black neighbour takes
  // a quarter of its chroma (but keeps luma 0), and the line's end is safe.
  Line lone;
  lone.fillKinds(IdealKind::HiRes);
  lone.setDot(0, true);
  k7m::ntsc::decodeIdeal(lone.dots.data(), lone.kinds.data(), true, true, lone.out.data());
  EXPECT_NE(lone.out[1], 0xFF000000u);
  EXPECT_NE(lone.out[0], palette[1]);
  EXPECT_EQ(lone.out[2], 0xFF000000u);
  EXPECT_EQ(lone.out[LINE_DOTS - 1], 0xFF000000u);
}

TEST(NtscSolid, GraphicsTakeSolidNumbersAndTextKeepsIdeal) {
  const uint32_t* palette = k7m::ntsc::idealPalette();
  Line line;
  line.fillKinds(IdealKind::HiRes);
  line.solid.fill(6);
  for (int x = 0; x < 280; ++x) line.kinds[x] = IdealKind::Text;
  line.setDot(1, true);                                  // text: ideal colour of a lone dot
  for (int x = 100; x < 103; ++x) line.setDot(x, true);  // text: white run
  k7m::ntsc::decodeSolid(line.dots.data(), line.kinds.data(), line.solid.data(), line.out.data());
  EXPECT_EQ(line.out[1], palette[2]);
  EXPECT_EQ(line.out[101], 0xFFFFFFFFu);
  EXPECT_EQ(line.out[0], 0xFF000000u);
  EXPECT_EQ(line.out[280], palette[6]);  // dot clear, but graphics show their number
  EXPECT_EQ(line.out[559], palette[6]);

  // Only the low four bits of a solid number count.
  line.fillKinds(IdealKind::LoRes);
  line.solid.fill(0xF3);
  k7m::ntsc::decodeSolid(line.dots.data(), line.kinds.data(), line.solid.data(), line.out.data());
  EXPECT_EQ(line.out[0], palette[3]);
}

TEST(NtscMonochrome, UsesGivenColours) {
  Line line;
  line.setDot(3, true);
  k7m::ntsc::decodeMonochrome(line.dots.data(), 0xFF33FF33u, 0xFF102030u, line.out.data());
  EXPECT_EQ(line.out[3], 0xFF33FF33u);
  EXPECT_EQ(line.out[4], 0xFF102030u);
}

// Every one of the 32,768 dot windows at each of the four phases, with and
// without colour: the tables hold exactly what the direct sums give.
TEST(NtscComposite, EveryWindowAtEveryPhaseMatchesTheDirectSums) {
  Line line;
  for (int phase = 0; phase < 4; ++phase) {
    for (unsigned pattern = 0; pattern < (1u << 15); ++pattern) {
      // Pixel `phase` reads dots phase to phase + 14, the first the oldest.
      for (int l = 0; l < 15; ++l) line.dots[phase + l] = (pattern >> (14 - l)) & 1;
      const uint8_t* window = &line.dots[phase];
      for (bool colour : {true, false}) {
        k7m::ntsc::decodeComposite(line.dots.data(), colour, line.out.data());
        ASSERT_EQ(line.out[phase], k7m::ntsc::demodulateReference(window, phase, colour))
            << "phase " << phase << " pattern " << pattern << " colour " << colour;
      }
    }
  }
}

}  // namespace
