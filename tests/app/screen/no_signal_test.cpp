#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/screen/no_signal.h"

namespace k7m::native {
namespace {

struct Frame {
  int width;
  int height;
  std::vector<uint8_t> pixels;

  const uint8_t* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
  bool lit(int x, int y) const { return at(x, y)[0] != 0; }
  // Leftmost lit column in a band of rows, -1 when the band is dark.
  int firstLitColumn(int top, int bottom) const {
    for (int x = 0; x < width; ++x)
      for (int y = top; y < bottom; ++y)
        if (lit(x, y)) return x;
    return -1;
  }
  int lastLitColumn(int top, int bottom) const {
    for (int x = width - 1; x >= 0; --x)
      for (int y = top; y < bottom; ++y)
        if (lit(x, y)) return x;
    return -1;
  }
};

Frame build(int width, int height, const std::string& displayName) {
  return {width, height, buildNoSignalFrame(width, height, noSignalMachineName(displayName))};
}

TEST(NoSignalName, StripsTheMakerAndUpperCases) {
  const std::pair<const char*, const char*> cases[] = {
      {"Apple IIe Enhanced", "IIE ENHANCED"},
      {"Apple II Plus", "II PLUS"},
      {"Apple IIc", "IIC"},
      {"Apple IIgs", "IIGS"},
      {"", "IIE"},
      {"Apple", "IIE"},
      {"Apple   ", "IIE"},
      {"Franklin Ace", "FRANKLIN ACE"},
      {"AppleIIc", "IIC"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(noSignalMachineName(in), out) << in;
}

TEST(NoSignalFrame, OpaqueBlackWithTheTitleWhereItBelongs) {
  Frame f = build(560, 384, "Apple IIe Enhanced");
  ASSERT_EQ(f.pixels.size(), 560u * 384u * 4u);
  for (size_t i = 3; i < f.pixels.size(); i += 4) ASSERT_EQ(f.pixels[i], 255) << i;
  // The title spans columns 154 to 397 and rows 144 to 171.
  EXPECT_EQ(f.firstLitColumn(144, 172), 154);
  EXPECT_EQ(f.lastLitColumn(144, 172), 397);
  EXPECT_EQ(f.firstLitColumn(0, 144), -1);
  EXPECT_EQ(f.firstLitColumn(172, 224), -1);
  int titleTop = -1, titleBottom = -1;
  for (int y = 0; y < 384; ++y) {
    for (int x = 0; x < 560; ++x) {
      if (!f.lit(x, y) || y >= 200) continue;
      if (titleTop < 0) titleTop = y;
      titleBottom = y;
      const uint8_t* p = f.at(x, y);
      EXPECT_EQ(p[0], 232);
      EXPECT_EQ(p[1], 232);
      EXPECT_EQ(p[2], 232);
    }
  }
  EXPECT_EQ(titleTop, 144);
  EXPECT_EQ(titleBottom, 171);
}

// Where the invitation's lines start for each model's frame and name.
TEST(NoSignalFrame, InvitationLinesPerModel) {
  struct Case {
    int width, height;
    const char* name;
    int firstLineColumn;
    int secondLineColumn;  // -1 when the invitation fits on one line
    int titleColumn;
  };
  const Case cases[] = {
      {560, 384, "Apple IIe Enhanced", 56, 224, 154},
      {560, 384, "Apple II Plus", 28, -1, 154},
      {736, 448, "Apple IIgs", 137, -1, 242},
  };
  for (const Case& c : cases) {
    Frame f = build(c.width, c.height, c.name);
    EXPECT_EQ(f.firstLitColumn(144, 172), c.titleColumn) << c.name;
    EXPECT_EQ(f.firstLitColumn(224, 238), c.firstLineColumn) << c.name;
    EXPECT_EQ(f.firstLitColumn(256, 270), c.secondLineColumn) << c.name;
    // Second text colour, in the invitation's rows only.
    bool sawText = false;
    for (int y = 224; y < 238; ++y)
      for (int x = 0; x < c.width; ++x)
        if (f.lit(x, y)) {
          sawText = true;
          ASSERT_EQ(f.at(x, y)[0], 140);
          ASSERT_EQ(f.at(x, y)[2], 140);
        }
    EXPECT_TRUE(sawText);
  }
}

TEST(NoSignalFrame, DotShapesAtBothScales) {
  // "I" at scale 1 alone on a line of one character: 0E 04 04 ... 0E.
  Frame f = build(560, 384, "");
  // The title's first glyph is N (11 19 15 13 11 11 11) at scale 2 from column 154:
  // dots are 4 wide, 4 high; column 0 set in every row, column 1 set only in row 1.
  for (int r = 0; r < 7; ++r) {
    EXPECT_TRUE(f.lit(154, 144 + r * 4)) << r;
    EXPECT_TRUE(f.lit(157, 147 + r * 4)) << r;
    EXPECT_EQ(f.lit(158, 144 + r * 4), r == 1) << r;
  }
  // At scale 1 a dot is 2 x 2: the invitation "SWITCH ON THE APPLE IIE TO START"
  // fits (32 characters); its S (0F ...) has row 0 columns 1..4 set.
  const int x0 = (560 - 32 * 14 + 1) / 2;
  EXPECT_FALSE(f.lit(x0, 224));
  EXPECT_TRUE(f.lit(x0 + 2, 224));
  EXPECT_TRUE(f.lit(x0 + 3, 225));
  EXPECT_FALSE(f.lit(x0 + 2, 226));  // row 1 of S is 10: only column 0
  EXPECT_TRUE(f.lit(x0, 226));
}

TEST(NoSignalFrame, UnknownCharactersAndNarrowFrames) {
  // Lower case other than "e" has no glyph: blank cells that still advance.
  Frame lower{560, 384, buildNoSignalFrame(560, 384, "ab")};
  Frame upper{560, 384, buildNoSignalFrame(560, 384, "  ")};
  EXPECT_EQ(lower.pixels, upper.pixels);
  Frame withE{560, 384, buildNoSignalFrame(560, 384, "e ")};
  EXPECT_NE(withE.pixels, upper.pixels);

  // A frame narrower than the title keeps the text's place and drops what falls outside.
  Frame narrow{200, 300, buildNoSignalFrame(200, 300, "IIE")};
  Frame wide{560, 384, buildNoSignalFrame(560, 384, "IIE")};
  ASSERT_EQ(narrow.pixels.size(), 200u * 300u * 4u);
  // The title is 252 wide: x0 = round(-26) = -26; wide x0 = 154, a shift of 180.
  for (int y = 144; y < 172; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(narrow.lit(x, y), wide.lit(x + 180, y)) << x << "," << y;
  // Rows past the frame's bottom are dropped, not wrapped.
  Frame shallow{560, 230, buildNoSignalFrame(560, 230, "IIE")};
  EXPECT_EQ(shallow.pixels.size(), 560u * 230u * 4u);
  EXPECT_TRUE(buildNoSignalFrame(0, 384, "IIE").empty());
}

}  // namespace
}  // namespace k7m::native
