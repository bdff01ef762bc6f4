#include "app/memory/memory_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ntsc.h"

namespace k7m::native::memory {
namespace {

TEST(ParseHex, TokensPrefixesWildcardsAndRejects) {
  struct Case {
    const char* text;
    bool wildcards;
    std::vector<int> values;
  };
  const Case cases[] = {
      {"A9 ?? 8D", true, {0xA9, -1, 0x8D}},
      {"A9 ?? 8D", false, {0xA9, 0x8D}},  // "??" is no hex without wildcards
      {"A9008D", false, {0xA9, 0x00, 0x8D}},
      {"$C0,0x1234", false, {0xC0, 0x12, 0x34}},
      {"a9;ff", false, {0xA9, 0xFF}},
      {"ABC", false, {}},       // odd length
      {"G0", false, {}},        // not hex
      {"A9 ?", true, {0xA9}},   // the odd token is dropped
      {"12G0 34", false, {0x34}},  // a bad pair drops its whole token
      {"", false, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseHex(c.text, c.wildcards), c.values) << c.text;
}

TEST(CopyText, FormatsOfTheThreeBytesA9_00_60) {
  const std::vector<uint8_t> bytes = {0xA9, 0x00, 0x60};
  EXPECT_EQ(copyText(bytes, CopyFormat::HexBytes, true), "A9 00 60");
  EXPECT_EQ(copyText(bytes, CopyFormat::CArray, true),
            "const unsigned char data[3] = {\n    0xA9, 0x00, 0x60\n};\n");
  EXPECT_EQ(copyText(bytes, CopyFormat::Dfb, true), "         DFB   $A9,$00,$60");
  EXPECT_EQ(copyText(bytes, CopyFormat::MerlinHex, true), "         HEX   A90060");
}

TEST(CopyText, LinesBreakEverySixteenBytes) {
  std::vector<uint8_t> bytes(17);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  EXPECT_EQ(copyText(bytes, CopyFormat::HexBytes, true),
            "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n10");
  EXPECT_EQ(copyText(bytes, CopyFormat::MerlinHex, true),
            "         HEX   000102030405060708090A0B0C0D0E0F\n         HEX   10");
  const std::string c = copyText(bytes, CopyFormat::CArray, true);
  EXPECT_NE(c.find("0x0F,\n    0x10\n};\n"), std::string::npos) << c;
  EXPECT_EQ(copyText({0x42}, CopyFormat::CArray, true), "const unsigned char data[1] = {\n    0x42\n};\n");
}

TEST(CopyText, TextInBothCodings) {
  EXPECT_EQ(copyText({0xC8, 0xC9, 0x8D}, CopyFormat::Text, true), "HI\n");
  EXPECT_EQ(copyText({0xC8, 0xC9, 0x8D}, CopyFormat::Text, false), "..\n");
  // Inverse and flashing characters read as their letters; 0 is a dot.
  EXPECT_EQ(copyText({0x01, 0x41, 0x00, 0x21, 0x0D}, CopyFormat::Text, true), "AA.!\n");
  EXPECT_EQ(copyText({0x68, 0x69, 0x7F}, CopyFormat::Text, false), "hi.");
}

TEST(Figures, SumsXorZerosAndXmodemCrc) {
  const char* check = "123456789";
  const Figures f = figuresOf(reinterpret_cast<const uint8_t*>(check), std::strlen(check));
  EXPECT_EQ(f.crc16, 0x31C3);  // the CRC-16/XMODEM check value
  EXPECT_EQ(f.sum16, 0x01DD);
  EXPECT_EQ(f.sum8, 0xDD);
  EXPECT_EQ(f.xorAll, 0x31);
  const uint8_t zeros[] = {0, 0xFF, 0, 0xFF};
  const Figures z = figuresOf(zeros, 4);
  EXPECT_EQ(z.zeros, 2u);
  EXPECT_EQ(z.xorAll, 0);
  EXPECT_EQ(z.sum16, 0x01FE);
}

TEST(Characters, GridAndInspectorReadings) {
  struct Case {
    uint8_t byte;
    bool apple;
    char grid;
    GridGlyph::Look look;
    char inspector;
    const char* kind;
  };
  const Case cases[] = {
      {0xC1, true, 'A', GridGlyph::Normal, 'A', "normal"},
      {0x81, true, 'A', GridGlyph::Faint, 'A', "control"},
      {0x01, true, 'A', GridGlyph::Inverse, 'A', "inverse"},
      {0x41, true, 'A', GridGlyph::Flashing, 'A', "flashing"},
      {0xFF, true, '.', GridGlyph::Faint, '.', "control"},
      {0x20, true, ' ', GridGlyph::Inverse, ' ', "inverse"},
      {0x00, true, '.', GridGlyph::Faint, '.', "control"},
      {0x00, false, '.', GridGlyph::Faint, '.', "control"},
      {0x41, false, 'A', GridGlyph::Normal, 'A', "normal"},
      {0xC1, false, '.', GridGlyph::Faint, '.', "control"},
  };
  for (const Case& c : cases) {
    const GridGlyph g = gridGlyph(c.byte, c.apple);
    EXPECT_EQ(g.glyph, c.grid) << int(c.byte);
    EXPECT_EQ(g.look, c.look) << int(c.byte);
    const CharacterReading r = readCharacter(c.byte, c.apple);
    EXPECT_EQ(r.glyph, c.inspector) << int(c.byte);
    EXPECT_STREQ(r.kind, c.kind) << int(c.byte);
  }
}

TEST(Characters, TypedBytes) {
  EXPECT_EQ(typedByte('A', true, true), 0xC1);
  EXPECT_EQ(typedByte('a', true, false), 0xC1);  // no lower case on the II Plus
  EXPECT_EQ(typedByte('a', true, true), 0xE1);
  EXPECT_EQ(typedByte('a', false, true), 0x61);
}

TEST(ValueColour, FixedGreysAndTheStripes) {
  EXPECT_EQ(valueColour(0, true), (std::array<uint8_t, 3>{20, 22, 28}));
  EXPECT_EQ(valueColour(0, false), (std::array<uint8_t, 3>{238, 239, 243}));
  EXPECT_EQ(valueColour(255, true), (std::array<uint8_t, 3>{104, 108, 120}));
  EXPECT_EQ(valueColour(255, false), (std::array<uint8_t, 3>{168, 172, 182}));
  // 1 is the first stop, dimmed; 254 the last stop nearly at full strength.
  const float d1 = 0.42f + 0.5f / 255.0f;
  EXPECT_EQ(valueColour(1, true), (std::array<uint8_t, 3>{uint8_t(97 * d1), uint8_t(187 * d1), uint8_t(70 * d1)}));
  const auto last = valueColour(254, true);
  EXPECT_EQ(last[0], 0);
  EXPECT_NEAR(last[1], 157 * (0.42 + 0.5 * 254 / 255.0), 1.0);
  EXPECT_NEAR(last[2], 220 * (0.42 + 0.5 * 254 / 255.0), 1.0);
}

TEST(LoadAddress, FromTheFileName) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"GAME#062000", "2000"},
      {"A#B#FF0800.bin", "0800"},  // the last "#"
      {"NOTES#06ZZZZ", std::nullopt},
      {"SHORT#0620", std::nullopt},
      {"SHORT#06200", std::nullopt},  // five after the "#": one short
      {"EDGE#06200G", std::nullopt},
      {"#06ABCD", "ABCD"},
      {"plain.bin", std::nullopt},
      {"END#", std::nullopt},
  };
  for (const auto& [name, address] : cases) EXPECT_EQ(loadAddressFromName(name), address) << name;
}

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
Rgb pixel(const Picture& p, int x, int y) {
  const uint8_t* px = &p.rgba[(size_t(y) * size_t(p.width) + size_t(x)) * 4];
  return {px[0], px[1], px[2]};
}
Rgb ideal(int index) {
  const uint32_t c = ntsc::idealPalette()[index];
  return {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
}

TEST(Bitmap, HiResColoursFollowTheColumnAndThePaletteBit) {
  BitmapLayout layout{0, 2, 1, false, true};
  // $55 then $2A lights every even column: an unbroken purple line.
  Picture p = paintBitmap(layout, {0x55, 0x2A}, true);
  ASSERT_EQ(p.width, 14);
  for (int x = 0; x < 14; ++x) EXPECT_EQ(pixel(p, x, 0), (x % 2 == 0 ? ideal(3) : Rgb{0, 0, 0})) << x;
  // With bit 7 set the same dots are blue and orange.
  p = paintBitmap(layout, {0xD5, 0xAA}, true);
  EXPECT_EQ(pixel(p, 0, 0), ideal(6));
  EXPECT_EQ(pixel(p, 9, 0), (Rgb{0, 0, 0}));
  p = paintBitmap(layout, {0xAA, 0xD5}, true);
  EXPECT_EQ(pixel(p, 1, 0), ideal(9));
  // Neighbouring lit dots are white, across the byte boundary too, as the
  // machine shows them: $55 $55 meet at columns 6 and 7.
  p = paintBitmap(layout, {0x55, 0x55}, true);
  EXPECT_EQ(pixel(p, 4, 0), ideal(3));
  EXPECT_EQ(pixel(p, 6, 0), (Rgb{255, 255, 255}));
  EXPECT_EQ(pixel(p, 7, 0), (Rgb{255, 255, 255}));
  EXPECT_EQ(pixel(p, 9, 0), ideal(12));
  p = paintBitmap(layout, {0x7F, 0x00}, true);
  for (int x = 0; x < 7; ++x) EXPECT_EQ(pixel(p, x, 0), (Rgb{255, 255, 255})) << x;
  // Without colour every lit dot is white.
  p = paintBitmap({0, 1, 1, false, false}, {0x01}, true);
  EXPECT_EQ(pixel(p, 0, 0), (Rgb{255, 255, 255}));
}

TEST(Bitmap, AHiResNeighbourPastTheBytesIsDark) {
  // Two bytes wide, one given: dot 6 of the first byte has its right-hand
  // neighbour in the missing byte, so it keeps its colour. The byte left in
  // the vector's storage past its end would light that neighbour if read.
  std::vector<uint8_t> bytes = {0x40, 0x01};
  bytes.pop_back();
  const Picture p = paintBitmap({0, 2, 1, false, true}, bytes, true);
  EXPECT_EQ(pixel(p, 6, 0), ideal(3));
  EXPECT_EQ(pixel(p, 7, 0), (Rgb{30, 30, 34}));
}

TEST(Bitmap, OtherFormatsAndTheEmptyColour) {
  Picture p = paintBitmap({2, 1, 1, false, false}, {0x1B}, true);
  ASSERT_EQ(p.width, 4);
  EXPECT_EQ(pixel(p, 0, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(pixel(p, 1, 0), (Rgb{85, 85, 85}));
  EXPECT_EQ(pixel(p, 2, 0), (Rgb{170, 170, 170}));
  EXPECT_EQ(pixel(p, 3, 0), (Rgb{255, 255, 255}));
  p = paintBitmap({1, 1, 2, false, true}, {0x80}, true);  // the second row has no byte
  EXPECT_EQ(pixel(p, 0, 0), (Rgb{255, 255, 255}));
  EXPECT_EQ(pixel(p, 1, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(pixel(p, 0, 1), (Rgb{30, 30, 34}));
  p = paintBitmap({3, 1, 1, false, true}, {0x1F}, true);
  EXPECT_EQ(pixel(p, 0, 0), ideal(1));
  EXPECT_EQ(pixel(p, 1, 0), ideal(15));
  p = paintBitmap({4, 1, 1, false, false}, {0x42}, true);
  EXPECT_EQ(pixel(p, 0, 0), (Rgb{0x42, 0x42, 0x42}));
}

TEST(Bitmap, RowsAndTilesLayouts) {
  const BitmapLayout rows{0, 40, 192, false, true};
  EXPECT_EQ(bitmapByteCount(rows), 40u * 192u);
  EXPECT_EQ(bitmapOffsetAt(rows, 0, 1), 40u);  // memory order, no interleave undone
  EXPECT_EQ(bitmapOffsetAt(rows, 7, 0), 1u);
  const BitmapLayout tiles{1, 2, 10, true, true};
  EXPECT_EQ(bitmapByteCount(tiles), 2u * 8u * 2u);
  EXPECT_EQ(bitmapOffsetAt(tiles, 0, 2), 2u);  // third line of the first tile
  EXPECT_EQ(bitmapOffsetAt(tiles, 8, 0), 8u);  // the second tile, to the right
  EXPECT_EQ(bitmapOffsetAt(tiles, 0, 8), 16u);
  EXPECT_EQ(paintBitmap(tiles, {}, true).height, 16);
}

TEST(ScreenCells, EachPageMapsPixelsToItsBytes) {
  struct Case {
    int page;
    bool page2;
    int x, y;
    uint32_t address;
    bool aux;
  };
  const Case cases[] = {
      {0, false, 0, 0, 0x0400, false},   {0, true, 0, 0, 0x0800, false},  {0, false, 14, 8, 0x0481, false},
      {0, false, 0, 64, 0x0428, false},  {1, false, 0, 0, 0x0400, true},  {1, false, 7, 0, 0x0400, false},
      {4, false, 0, 0, 0x2000, false},   {4, false, 0, 1, 0x2400, false}, {4, true, 0, 8, 0x4080, false},
      {5, false, 20, 0, 0x2001, true},   {5, false, 21, 0, 0x2001, false},  {6, false, 0, 0, 0x2000, true},  {6, false, 5, 2, 0x2141, true},
  };
  for (const Case& c : cases) {
    const auto cell = screenCellAt(c.page, c.page2, c.x, c.y, 640, 200);
    ASSERT_TRUE(cell) << c.page;
    EXPECT_EQ(cell->address, c.address) << c.page << " " << c.x << "," << c.y;
    EXPECT_EQ(cell->auxiliary, c.aux) << c.page << " " << c.x << "," << c.y;
  }
  EXPECT_FALSE(screenCellAt(4, false, 560, 0, 560, 192));
  EXPECT_FALSE(screenCellAt(4, false, 0, -1, 560, 192));
}

TEST(Regions, EachSpaceHasItsOwnNames) {
  using Kind = host::MemorySpace::Kind;
  const auto name = [](const MachineProfile& profile, Kind kind, uint32_t address) -> std::string {
    host::MemorySpace space;
    space.kind = kind;
    space.base = kind == Kind::Rom ? 0xC000 : 0;
    space.writable = kind != Kind::Rom;
    const auto region = regionFor(address, regionsFor(profile, space));
    return region ? region->name : "";
  };
  EXPECT_EQ(name(APPLE_IIE_PROFILE, Kind::Processor, 0xC100), "Slot firmware");
  EXPECT_EQ(name(APPLE_IIC_PROFILE, Kind::Processor, 0xC100), "Internal firmware");
  EXPECT_EQ(name(APPLE_IIE_PROFILE, Kind::MainRam, 0xC123), "Language card bank 1 ($D000)");
  EXPECT_EQ(name(APPLE_IIE_PROFILE, Kind::AuxRam, 0x2000), "Double hi-res page 1");
  EXPECT_EQ(name(APPLE_IIE_PROFILE, Kind::MainRam, 0x2000), "Hi-res page 1");
  EXPECT_EQ(name(APPLE_IIE_PROFILE, Kind::Rom, 0xF800), "Monitor");
  EXPECT_EQ(name(APPLE_IIE_PROFILE, Kind::Rom, 0xE000), "Applesoft");
  if (APPLE_II_PLUS_PROFILE.romLoadAddress > 0xC000) {
    EXPECT_EQ(name(APPLE_II_PLUS_PROFILE, Kind::Rom, 0xC000), "No ROM here");
  }
  host::MemorySpace shr{Kind::Processor, "Bank $E1", 0xE10000, 65536, true, true, false};
  const auto list = regionsFor(APPLE_IIGS_PROFILE, shr);
  ASSERT_EQ(list.size(), 12u);
  EXPECT_STREQ(regionFor(0xE12000, list)->name, "Super Hi-Res pixels");
  EXPECT_EQ(regionFor(0xE12000, list)->kind, 4);
  host::MemorySpace rom{Kind::Processor, "Bank $FF", 0xFF0000, 65536, false, true, false};
  EXPECT_STREQ(regionsFor(APPLE_IIGS_PROFILE, rom).at(0).name, "ROM");
  EXPECT_EQ(formatAddress(0xE12000, true), "E1/2000");
  EXPECT_EQ(formatAddress(0x1C123, false), "C123");
}

// What Applesoft keeps between its pointers takes the fixed map's names
// where it lies: a program run after LOMEM: 24576 has its variables, arrays
// and strings over what the map calls free, and its program over the second
// text page.
TEST(Regions, ApplesoftsRangesLieOverTheFixedMap) {
  host::MemorySpace processor;
  const std::vector<Region> map = regionsFor(APPLE_IIE_PROFILE, processor);
  BasicPointers lomem;
  lomem.txttab = 0x0801;
  lomem.prgend = 0x0830;
  lomem.vartab = 0x6000;
  lomem.arytab = 0x6023;
  lomem.strend = 0x6100;
  lomem.fretop = 0x95F0;
  lomem.memsiz = 0x9600;
  const std::vector<Region> list = overlaid(map, basicRegions(lomem));
  struct Case {
    uint32_t address;
    const char* name;
  };
  const Case CASES[] = {
      {0x0800, "Text page 2"},         {0x0801, "Applesoft program"},   {0x082F, "Applesoft program"},
      {0x0830, "Text page 2"},         {0x0C00, "Free"},                {0x5FFF, "Hi-res page 2"},
      {0x6000, "Applesoft variables"}, {0x6022, "Applesoft variables"}, {0x6023, "Applesoft arrays"},
      {0x6100, "Free for Applesoft"},  {0x95EF, "Free for Applesoft"},  {0x95F0, "Applesoft strings"},
      {0x9600, "Free"},                {0xC000, "I/O and soft switches"}, {0x0000, "Zero page"},
  };
  for (const Case& c : CASES) {
    const auto region = regionFor(c.address, list);
    ASSERT_TRUE(region.has_value()) << std::hex << c.address;
    EXPECT_STREQ(region->name, c.name) << std::hex << c.address;
  }
  // Still one region for each address, in order.
  for (size_t i = 1; i < list.size(); ++i) EXPECT_EQ(list[i].first, list[i - 1].last + 1) << i;
  EXPECT_EQ(list.front().first, 0u);
  EXPECT_EQ(list.back().last, 0xFFFFu);

  // A fresh Applesoft: the empty program, nothing else but its free space;
  // and PRGEND left behind LOMEM's move does not lengthen the program.
  BasicPointers fresh{0x0801, 0x0803, 0x0803, 0x0803, 0x0803, 0x9600, 0x9600};
  const std::vector<Region> ranges = basicRegions(fresh);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_STREQ(ranges[0].name, "Applesoft program");
  EXPECT_EQ(ranges[0].last, 0x0802u);
  EXPECT_STREQ(ranges[1].name, "Free for Applesoft");
  EXPECT_EQ(ranges[1].first, 0x0803u);
  EXPECT_EQ(ranges[1].last, 0x95FFu);
  BasicPointers stale = lomem;
  stale.prgend = 0x7000;
  EXPECT_EQ(basicRegions(stale)[0].last, 0x5FFFu);

  // Ranges laid over one another: the later takes what it covers, on the
  // space's own addresses (a IIgs bank's low 16 bits); one that ends where
  // the map does leaves nothing of it behind, and one that runs backwards
  // covers nothing.
  const std::vector<Region> stacked = overlaid({{0x020000, 0x02FFFF, "Fast RAM", -1}},
                                               {{0x021000, 0x0210FF, "Program", -1},
                                                {0x021080, 0x0211FF, "Program data", -1},
                                                {0x02FF00, 0x02FFFF, "Program data", -1},
                                                {0x021300, 0x0212FF, "Program", -1}});
  ASSERT_EQ(stacked.size(), 5u);
  for (size_t i = 1; i < stacked.size(); ++i) EXPECT_EQ(stacked[i].first, stacked[i - 1].last + 1) << i;
  EXPECT_EQ(stacked.back().last, 0x02FFFFu);
  EXPECT_STREQ(regionFor(0x02FF00, stacked)->name, "Program data");
  EXPECT_STREQ(regionFor(0x021300, stacked)->name, "Fast RAM");
  EXPECT_STREQ(regionFor(0x02107F, stacked)->name, "Program");
  EXPECT_STREQ(regionFor(0x021080, stacked)->name, "Program data");
  EXPECT_STREQ(regionFor(0x021200, stacked)->name, "Fast RAM");
  EXPECT_STREQ(regionFor(0x020FFF, stacked)->name, "Fast RAM");
}

}  // namespace
}  // namespace k7m::native::memory
