#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/machine_profile.h"
#include "host/machine_host.h"

// The memory viewer's pure parts: hex parsing, copy-as texts, selection
// figures, character decoding, the named regions of each space, the bitmap
// and screen pictures. Nothing here touches the machine or draws.
namespace k7m::native::memory {

// A named address range; only the low 16 bits of first and last matter.
// kind indexes ui::palette (0 green .. 5 blue), -1 for none; 4 marks pixel
// pages.
struct Region {
  uint32_t first = 0;
  uint32_t last = 0;
  const char* name = "";
  int kind = -1;
};

std::vector<Region> regionsFor(const MachineProfile& profile, const host::MemorySpace& space);
std::optional<Region> regionFor(uint32_t address, const std::vector<Region>& list);

// Applesoft's zero-page pointers: the program's start and end, the simple
// variables, the arrays, the end of the arrays, the bottom of the strings
// and the top of its memory.
struct BasicPointers {
  uint16_t txttab = 0, prgend = 0, vartab = 0, arytab = 0, strend = 0, fretop = 0, memsiz = 0;
};
// The ranges the pointers give Applesoft's program, variables, arrays, free
// space and strings; the empty ones left out.
std::vector<Region> basicRegions(const BasicPointers& pointers);
// The list with the ranges laid over it, each taking its addresses from
// the list and from the ranges before it; in address order.
std::vector<Region> overlaid(std::vector<Region> list, const std::vector<Region>& over);

// "%02X/%04X" of bank and offset on the IIgs, "%04X" otherwise.
std::string formatAddress(uint32_t address, bool iigs);

// Byte values 0..255, and -1 for "??" when wildcards are allowed.
std::vector<int> parseHex(const std::string& text, bool allowWildcards);

enum class CopyFormat : int { HexBytes = 0, MerlinHex = 1, Dfb = 2, CArray = 3, Text = 4 };
constexpr std::array<const char*, 5> COPY_FORMAT_NAMES = {"Hex Bytes", "Merlin HEX", "DFB Directives", "C Array",
                                                          "Text"};
std::string copyText(const std::vector<uint8_t>& bytes, CopyFormat format, bool appleCoding);

// The character the text copy gives for a byte.
char textCharacter(uint8_t byte, bool appleCoding);

struct Figures {
  uint8_t sum8 = 0;
  uint16_t sum16 = 0;
  uint8_t xorAll = 0;
  uint16_t crc16 = 0;
  size_t zeros = 0;
};
// Sums, XOR, CRC-16/XMODEM and the zero count.
Figures figuresOf(const uint8_t* bytes, size_t count);

// How the hex grid shows a byte in its text column.
struct GridGlyph {
  char glyph = '.';
  enum Look { Faint, Normal, Inverse, Flashing } look = Faint;
};
GridGlyph gridGlyph(uint8_t byte, bool appleCoding);

// The inspector's "Character" row: the character and its kind.
struct CharacterReading {
  char glyph = '.';
  const char* kind = "control";
};
CharacterReading readCharacter(uint8_t byte, bool appleCoding);

// The byte a typed character (32..126) becomes.
uint8_t typedByte(char character, bool appleCoding, bool lowerCase);

// The colour of a byte value on the map and the 8 bpp bitmap.
std::array<uint8_t, 3> valueColour(uint8_t value, bool dark);

// The load address a file name proposes ("NAME#062000" gives "2000").
std::optional<std::string> loadAddressFromName(const std::string& fileName);

// The bitmap view.
constexpr std::array<const char*, 5> BITMAP_FORMATS = {"Hi-res bytes", "1 bpp", "2 bpp", "4 bpp", "8 bpp"};
constexpr std::array<const char*, 5> BITMAP_FORMAT_TIPS = {
    "Seven pixels a byte, bit 0 on the left, as hi-res draws them; bit 7 shifts the colour",
    "Eight pixels a byte, bit 7 on the left", "Four pixels a byte, two bits each, high bits first",
    "Two pixels a byte, a nibble each, high nibble first, in the lo-res colours",
    "A pixel a byte, its value as its colour"};
constexpr std::array<int, 6> ZOOMS = {1, 2, 3, 4, 6, 8};
int bitmapPixelsPerByte(int format);

struct BitmapLayout {
  int format = 0;
  int width = 8;  // bytes (or tiles) to a row
  int rows = 64;
  bool tiles = false;
  bool colour = true;
};
// Bytes the bitmap covers.
size_t bitmapByteCount(const BitmapLayout& layout);
// The byte offset behind pixel (x, y), and the bit position within it.
size_t bitmapOffsetAt(const BitmapLayout& layout, int x, int y);

struct Picture {
  std::vector<uint8_t> rgba;
  int width = 0;
  int height = 0;
};
Picture paintBitmap(const BitmapLayout& layout, const std::vector<uint8_t>& bytes, bool dark);

// The screen view.
constexpr std::array<const char*, 7> PAGE_NAMES = {"Text, 40 columns", "Text, 80 columns", "Lo-res", "Double lo-res",
                                                   "Hi-res",           "Double hi-res",    "Super Hi-Res"};
constexpr std::array<VideoColorMode, 3> DECODES = {VideoColorMode::SolidColor, VideoColorMode::IdealColor,
                                                   VideoColorMode::Monochrome};
struct ScreenCell {
  uint32_t address = 0;
  bool auxiliary = false;
  float left = 0, top = 0, right = 0, bottom = 0;
};
std::optional<ScreenCell> screenCellAt(int page, bool page2, int x, int y, int width, int height);

// Places to jump to.
struct Place {
  const char* name;
  uint32_t address;
};
extern const std::array<Place, 12> PLACES_8BIT;
extern const std::array<Place, 11> PLACES_IIGS;

}  // namespace k7m::native::memory
