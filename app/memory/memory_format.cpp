/*
 * Supplies the rules for displaying, naming, copying and entering raw memory. regionsFor() gives
 * the named areas of a memory space, overlaid() cuts further ones such as those of basicRegions()
 * into the list, and regionFor() looks an address up in it. Other functions convert bytes to
 * characters, hex text, checksums and colours, and back from typed input. The bitmap functions
 * share one layout rule for finding a pixel's byte, and screenCellAt() goes from a point on the
 * screen to the memory behind it. Nothing here keeps state between calls.
 */
#include "app/memory/memory_format.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "core/ntsc.h"

namespace k7m::native::memory {

namespace {

using Kind = host::MemorySpace::Kind;

// Covers 0x0000 to 0xBFFF without gap or overlap; regionsFor() appends what lies above, which
// differs between machines and spaces.
const Region BASE_REGIONS[] = {
    {0x0000, 0x00FF, "Zero page", 0},     {0x0100, 0x01FF, "Stack", 1},
    {0x0200, 0x02FF, "Input buffer", -1}, {0x0300, 0x03FF, "Vectors and free space", -1},
    {0x0400, 0x07FF, "Text page 1", 5},   {0x0800, 0x0BFF, "Text page 2", 5},
    {0x0C00, 0x1FFF, "Free", -1},         {0x2000, 0x3FFF, "Hi-res page 1", 4},
    {0x4000, 0x5FFF, "Hi-res page 2", 4}, {0x6000, 0xBFFF, "Free", -1},
};

std::vector<Region> baseList() { return {std::begin(BASE_REGIONS), std::end(BASE_REGIONS)}; }

void rename(std::vector<Region>& list, uint32_t first, const char* name) {
  // Matches on the start address, so moving a start in BASE_REGIONS silently drops the new name.
  for (Region& r : list)
    if (r.first == first) r.name = name;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The regions hold offsets within a 64K bank, not full addresses. On a IIgs the bank number
// decides the list, elsewhere the kind of space does.
std::vector<Region> regionsFor(const MachineProfile& profile, const host::MemorySpace& space) {
  if (profile.isIIgs) {
    const uint32_t bank = space.base >> 16;
    if (bank == 0xE1) {
      return {{0x0000, 0x00FF, "Zero page", 0},
              {0x0100, 0x01FF, "Stack", 1},
              {0x0200, 0x03FF, "Free", -1},
              {0x0400, 0x07FF, "80-column text", 5},
              {0x0800, 0x1FFF, "Free", -1},
              {0x2000, 0x9CFF, "Super Hi-Res pixels", 4},
              {0x9D00, 0x9DFF, "Scan-line control bytes", 0},
              {0x9E00, 0x9FFF, "Super Hi-Res palettes", 1},
              {0xA000, 0xBFFF, "Free", -1},
              {0xC000, 0xC0FF, "I/O and soft switches", 2},
              {0xC100, 0xCFFF, "Slot firmware", 3},
              {0xD000, 0xFFFF, "Language card", 2}};
    }
    if (bank == 0x00 || bank == 0x01 || bank == 0xE0) {
      std::vector<Region> list = baseList();
      list.push_back({0xC000, 0xC0FF, "I/O and soft switches", 2});
      list.push_back({0xC100, 0xCFFF, "Slot firmware", 3});
      list.push_back({0xD000, 0xFFFF, "ROM or language card", 3});
      return list;
    }
    // For the remaining banks, being writable is what tells RAM from ROM.
    if (space.writable) return {{0x0000, 0xFFFF, "Fast RAM", -1}};
    return {{0x0000, 0xFFFF, "ROM", 3}};
  }
  switch (space.kind) {
    case Kind::Processor: {
      std::vector<Region> list = baseList();
      list.push_back({0xC000, 0xC0FF, "I/O and soft switches", 2});
      list.push_back({0xC100, 0xCFFF, profile.hasSlots ? "Slot firmware" : "Internal firmware", 3});
      list.push_back({0xD000, 0xFFFF, "ROM or language card", 3});
      return list;
    }
    case Kind::MainRam:
    case Kind::AuxRam: {
      std::vector<Region> list = baseList();
      // The processor sees I/O at 0xC000, so that stretch of the RAM itself holds the other 4K
      // bank that appears at $D000.
      list.push_back({0xC000, 0xCFFF, "Language card bank 1 ($D000)", 2});
      list.push_back({0xD000, 0xDFFF, "Language card bank 2", 2});
      list.push_back({0xE000, 0xFFFF, "Language card", 2});
      if (space.kind == Kind::AuxRam) {
        rename(list, 0x0400, "80-column text, even columns");
        rename(list, 0x0800, "Text page 2, auxiliary");
        rename(list, 0x2000, "Double hi-res page 1");
        rename(list, 0x4000, "Double hi-res page 2");
      }
      return list;
    }
    case Kind::Rom: {
      std::vector<Region> list;
      // With a ROM that loads at 0xD000 this marks 0xC000 to 0xCFFF as absent; the last address is
      // inclusive, hence the minus one.
      if (profile.romLoadAddress > 0xC000) {
        list.push_back({0xC000, uint32_t(profile.romLoadAddress - 1), "No ROM here", -1});
      } else {
        list.push_back({0xC000, 0xC0FF, "I/O, not ROM", -1});
        list.push_back({0xC100, 0xCFFF, "Internal firmware", 3});
      }
      list.push_back({0xD000, 0xF7FF, "Applesoft", 1});
      list.push_back({0xF800, 0xFFFF, "Monitor", 3});
      return list;
    }
  }
  return {};
}

std::optional<Region> regionFor(uint32_t address, const std::vector<Region>& list) {
  // The bank is masked off on both sides, so 0xE12000 finds the region at 0x2000. On overlapping
  // lists the first match wins.
  const uint32_t low = address & 0xFFFF;
  for (const Region& r : list)
    if ((r.first & 0xFFFF) <= low && low <= (r.last & 0xFFFF)) return r;
  return std::nullopt;
}

// Turns Applesoft's pointers into regions. Each pointer is the first byte of the next area, so an
// area ends one byte before it; empty or reversed areas are left out.
std::vector<Region> basicRegions(const BasicPointers& p) {
  std::vector<Region> list;
  const auto add = [&list](uint32_t from, uint32_t to, const char* name) {
    if (from < to) list.push_back({from, to - 1, name, -1});
  };
  // The program ends at PRGEND, where LOMEM: has not moved the variables
  // away from it; the bytes between are nobody's.
  add(p.txttab, p.prgend > p.txttab && p.prgend <= p.vartab ? p.prgend : p.vartab, "Applesoft program");
  add(p.vartab, p.arytab, "Applesoft variables");
  add(p.arytab, p.strend, "Applesoft arrays");
  add(p.strend, p.fretop, "Free for Applesoft");
  add(p.fretop, p.memsiz, "Applesoft strings");
  return list;
}

// Lays `over` on top of `list`, trimming or splitting what lies beneath. A region at 0x9600 to
// 0x9FFF over one at 0x6000 to 0xBFFF leaves 0x6000 to 0x95FF and 0xA000 to 0xBFFF. Later entries
// of `over` also cut earlier ones, so their order decides overlaps.
std::vector<Region> overlaid(std::vector<Region> list, const std::vector<Region>& over) {
  for (const Region& top : over) {
    const uint32_t first = top.first & 0xFFFF, last = top.last & 0xFFFF;
    if (first > last) continue;
    std::vector<Region> kept;
    for (const Region& r : list) {
      const uint32_t rFirst = r.first & 0xFFFF, rLast = r.last & 0xFFFF;
      if (rLast < first || rFirst > last) {
        kept.push_back(r);
        continue;
      }
      // The cut ends are computed as distances from the region's own first and last, which keeps
      // bank bits in its addresses intact.
      if (rFirst < first) kept.push_back({r.first, r.first + (first - rFirst) - 1, r.name, r.kind});
      if (rLast > last) kept.push_back({r.last - (rLast - last) + 1, r.last, r.name, r.kind});
    }
    kept.push_back(top);
    list = std::move(kept);
  }
  // Overlays were appended after the pieces they cut, so address order has to be restored.
  std::sort(list.begin(), list.end(), [](const Region& a, const Region& b) { return (a.first & 0xFFFF) < (b.first & 0xFFFF); });
  return list;
}

// 0xE12000 prints as "E1/2000" on a IIgs and as "2000" elsewhere, where the bank is dropped.
std::string formatAddress(uint32_t address, bool iigs) {
  char text[16];
  if (iigs) {
    std::snprintf(text, sizeof text, "%02X/%04X", unsigned(address >> 16 & 0xFF), unsigned(address & 0xFFFF));
  } else {
    std::snprintf(text, sizeof text, "%04X", unsigned(address & 0xFFFF));
  }
  return text;
}

std::vector<int> parseHex(const std::string& text, bool allowWildcards) {
  std::vector<int> values;
  size_t i = 0;
  while (i < text.size()) {
    const auto separator = [&](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == ';' || c == ','; };
    while (i < text.size() && separator(text[i])) ++i;
    size_t end = i;
    while (end < text.size() && !separator(text[end])) ++end;
    std::string token = text.substr(i, end - i);
    i = end;
    if (token.empty()) continue;
    if (token[0] == '$') {
      token.erase(0, 1);
    } else if (token.size() >= 3 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
      token.erase(0, 2);
    }
    // Half a byte is ambiguous, so a token with an odd number of digits is dropped whole. This
    // also guarantees that token[p + 1] exists below.
    if (token.size() % 2 != 0) continue;
    // Collected apart from `values`, so that a bad digit late in a token discards its earlier
    // bytes too: "12G4" adds nothing.
    std::vector<int> read;
    bool good = true;
    for (size_t p = 0; p < token.size(); p += 2) {
      if (allowWildcards && token[p] == '?' && token[p + 1] == '?') {
        read.push_back(-1);
        continue;
      }
      const int high = hexValue(token[p]);
      const int low = hexValue(token[p + 1]);
      if (high < 0 || low < 0) {
        good = false;
        break;
      }
      read.push_back(high * 16 + low);
    }
    if (good) values.insert(values.end(), read.begin(), read.end());
  }
  return values;
}

char textCharacter(uint8_t byte, bool appleCoding) {
  // Tested before the coding, so 0x0D and 0x8D both break the line, even where 0x0D would be an
  // inverse M on the screen.
  if ((byte & 0x7F) == 13) return '\n';
  if (byte == 0) return '.';
  if (!appleCoding) return byte >= 32 && byte <= 126 ? char(byte) : '.';
  if (byte & 0x80) {
    const uint8_t low = byte & 0x7F;
    return low >= 32 && low <= 126 ? char(low) : '.';
  }
  // Folds the inverse and flashing codes to ASCII: with bit 5 set they land in 0x20 to 0x3F,
  // otherwise in 0x40 to 0x5F. So 0x01 and 0x41 both give A, and 0x61 gives an exclamation mark.
  return char((byte & 0x20) ? (byte & 0x3F) : (byte | 0x40));
}

// Writes 16 bytes to a line in the byte formats; Text breaks lines where the data has a carriage
// return.
std::string copyText(const std::vector<uint8_t>& bytes, CopyFormat format, bool appleCoding) {
  std::string out;
  char cell[16];
  const size_t n = bytes.size();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    const bool newLine = i % 16 == 0;
    switch (format) {
      case CopyFormat::HexBytes:
        // The separator precedes the byte, so the text ends without a trailing one.
        if (i > 0) out += newLine ? "\n" : " ";
        std::snprintf(cell, sizeof cell, "%02X", b);
        out += cell;
        break;
      case CopyFormat::MerlinHex:
        if (newLine) out += i == 0 ? "         HEX   " : "\n         HEX   ";
        std::snprintf(cell, sizeof cell, "%02X", b);
        out += cell;
        break;
      case CopyFormat::Dfb:
        if (newLine) {
          out += i == 0 ? "         DFB   " : "\n         DFB   ";
        } else {
          out += ",";
        }
        std::snprintf(cell, sizeof cell, "$%02X", b);
        out += cell;
        break;
      case CopyFormat::CArray:
        out += newLine ? "    " : " ";
        std::snprintf(cell, sizeof cell, "0x%02X", b);
        out += cell;
        // Here the separator follows the byte. The last byte is tested first, or a full final line
        // would end in a comma.
        if (i + 1 == n) {
          out += "\n";
        } else if (i % 16 == 15) {
          out += ",\n";
        } else {
          out += ",";
        }
        break;
      case CopyFormat::Text:
        out += textCharacter(b, appleCoding);
        break;
    }
  }
  // The declaration is wrapped round at the end; no bytes at all gives an array of length 0.
  if (format == CopyFormat::CArray) out = "const unsigned char data[" + std::to_string(n) + "] = {\n" + out + "};\n";
  return out;
}

// Computes the checksums in a single pass. The CRC uses polynomial 0x1021, starts at 0 and takes
// the highest bit first, the variant known from XMODEM: the ASCII digits 1 to 9 give 0x31C3.
Figures figuresOf(const uint8_t* bytes, size_t count) {
  Figures f;
  uint32_t sum = 0;
  uint16_t crc = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    sum += b;
    f.xorAll ^= b;
    if (b == 0) ++f.zeros;
    crc ^= uint16_t(b) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
  }
  // The narrower sums are the low bits of the 32-bit one, so its wrapping on huge inputs does no
  // harm.
  f.sum8 = uint8_t(sum);
  f.sum16 = uint16_t(sum);
  f.crc16 = crc;
  return f;
}

// Chooses a glyph and a style for one grid cell. Unlike textCharacter() it shows control codes as
// faint letters in Apple coding: 0x8D is a faint M, 0xC1 a normal A. Zero is a faint dot in both
// codings, although the Apple screen code 0 is an inverse @.
GridGlyph gridGlyph(uint8_t byte, bool appleCoding) {
  if (byte == 0) return {'.', GridGlyph::Faint};
  if (!appleCoding) {
    if (byte >= 32 && byte <= 126) return {char(byte), GridGlyph::Normal};
    return {'.', GridGlyph::Faint};
  }
  if (byte & 0x80) {
    if (byte == 0xFF) return {'.', GridGlyph::Faint};
    const uint8_t low = byte & 0x7F;
    const char glyph = char(low < 0x20 ? low + 0x40 : low);
    return {glyph, byte >= 0xA0 ? GridGlyph::Normal : GridGlyph::Faint};
  }
  const char glyph = char((byte & 0x20) ? (byte & 0x3F) : (byte | 0x40));
  // Without the high bit, codes below 0x40 are inverse and the rest flash.
  return {glyph, byte < 0x40 ? GridGlyph::Inverse : GridGlyph::Flashing};
}

// Follows the same mapping as gridGlyph() but names the style in words; the two must agree, or the
// grid and the description of a byte differ.
CharacterReading readCharacter(uint8_t byte, bool appleCoding) {
  if (byte == 0) return {'.', "control"};
  if (!appleCoding) {
    if (byte >= 32 && byte <= 126) return {char(byte), "normal"};
    return {'.', "control"};
  }
  if (byte & 0x80) {
    const uint8_t v = byte & 0x7F;
    if (v < 32) return {char(v + 0x40), "control"};
    if (v == 127) return {'.', "control"};
    return {char(v), "normal"};
  }
  const char glyph = char((byte & 0x20) ? (byte & 0x3F) : (byte | 0x40));
  return {glyph, byte < 0x40 ? "inverse" : "flashing"};
}

uint8_t typedByte(char character, bool appleCoding, bool lowerCase) {
  if (!appleCoding) return uint8_t(character);
  char c = character;
  // The cast matters: toupper() is undefined for negative values, which a char above 127 can be.
  if (!lowerCase) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Apple text normally has the high bit set, so a typed "a" without lower case becomes 0xC1. In
  // plain coding the character passes unchanged, whatever `lowerCase` says.
  return uint8_t(c) | 0x80;
}

std::array<uint8_t, 3> valueColour(uint8_t value, bool dark) {
  static const float STRIPES[6][3] = {{97, 187, 70}, {253, 184, 39}, {245, 130, 31},
                                      {224, 58, 62}, {150, 61, 151}, {0, 157, 220}};
  // Zero and 255 get greys of their own, so that blank memory stands out from data.
  if (value == 0) return dark ? std::array<uint8_t, 3>{20, 22, 28} : std::array<uint8_t, 3>{238, 239, 243};
  if (value == 255) return dark ? std::array<uint8_t, 3>{104, 108, 120} : std::array<uint8_t, 3>{168, 172, 182};
  // Spreads 1 to 254 over the five gaps between six stripes: 128 gives 2.51, halfway from the
  // third colour to the fourth.
  const float t = float(value - 1) / 253.0f * 5.0f;
  // 254 gives exactly 5. The limit turns that into gap 4 with fraction 1, so STRIPES[i + 1] stays
  // inside the table.
  const int i = std::min(int(t), 4);
  const float f = t - float(i);
  const float d = float(value) / 255.0f;
  std::array<uint8_t, 3> out{};
  for (int ch = 0; ch < 3; ++ch) {
    const float c = STRIPES[i][ch] + (STRIPES[i + 1][ch] - STRIPES[i][ch]) * f;
    // Larger values come out stronger: on a dark ground less darkened towards black, on a light
    // one less washed out towards white.
    const float v = dark ? c * (0.42f + 0.5f * d) : 255.0f + (c - 255.0f) * (0.45f + 0.45f * d);
    out[ch] = uint8_t(std::clamp(v, 0.0f, 255.0f));
  }
  return out;
}

// Reads names ending in a type and an address, as in "PROG#062000": two characters after the last
// # are skipped and the next four, "2000", are returned. Only those four are checked for being hex
// digits.
std::optional<std::string> loadAddressFromName(const std::string& fileName) {
  const size_t hash = fileName.rfind('#');
  if (hash == std::string::npos || fileName.size() - hash - 1 < 6) return std::nullopt;
  const std::string digits = fileName.substr(hash + 3, 4);
  for (char c : digits)
    if (hexValue(c) < 0) return std::nullopt;
  return digits;
}

// Unknown formats count as 8 pixels, which matches the default branch of paintBitmap().
int bitmapPixelsPerByte(int format) {
  switch (format) {
    case 0:
      return 7;
    case 1:
      return 8;
    case 2:
      return 4;
    case 3:
      return 2;
    case 4:
      return 1;
    default:
      return 8;
  }
}

size_t bitmapByteCount(const BitmapLayout& layout) {
  const size_t width = size_t(std::max(layout.width, 0));
  const size_t rows = size_t(std::max(layout.rows, 0));
  // A tile is 8 bytes high, so rows are rounded up to whole tiles: width 2 and 12 rows need 2 * 8
  // * 2 = 32 bytes, against 24 without tiles. Negative sizes count as 0.
  return layout.tiles ? width * 8 * ((rows + 7) / 8) : width * rows;
}

size_t bitmapOffsetAt(const BitmapLayout& layout, int x, int y) {
  const int p = bitmapPixelsPerByte(layout.format);
  if (layout.tiles) return (size_t(y / 8) * size_t(layout.width) + size_t(x / p)) * 8 + size_t(y % 8);
  return size_t(y) * size_t(layout.width) + size_t(x / p);
}

// Walks the picture pixel by pixel and fetches the byte behind each, so `bytes` may be shorter
// than the layout asks for; the pixels without a byte get a plain grey. A layout without area
// gives a picture with no pixels.
Picture paintBitmap(const BitmapLayout& layout, const std::vector<uint8_t>& bytes, bool dark) {
  Picture picture;
  const int p = bitmapPixelsPerByte(layout.format);
  const int width = p * layout.width;
  const int height = layout.tiles ? (layout.rows + 7) / 8 * 8 : layout.rows;
  if (width <= 0 || height <= 0) return picture;
  picture.width = width;
  picture.height = height;
  picture.rgba.assign(size_t(width) * size_t(height) * 4, 0);
  const uint32_t* ideal = ntsc::idealPalette();
  const auto set = [&](int x, int y, uint32_t rgb) {
    uint8_t* px = &picture.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    px[0] = uint8_t(rgb >> 16);
    px[1] = uint8_t(rgb >> 8);
    px[2] = uint8_t(rgb);
    px[3] = 255;
  };
  const auto grey = [](int v) { return uint32_t(v) << 16 | uint32_t(v) << 8 | uint32_t(v); };
  // Whether hi-res pixel x of row y is lit, across byte boundaries.
  const auto hiresOn = [&](int x, int y) {
    // Beyond the left or right edge counts as dark, so a lit pixel at the border can still take a
    // colour.
    if (x < 0 || x >= width) return false;
    const size_t offset = bitmapOffsetAt(layout, x, y);
    if (offset >= bytes.size()) return false;
    return (bytes[offset] >> (x % p) & 1) != 0;
  };
  const uint32_t empty = dark ? 0x1E1E22u : 0xD2D2D6u;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t offset = bitmapOffsetAt(layout, x, y);
      if (offset >= bytes.size()) {
        set(x, y, empty);
        continue;
      }
      const uint8_t byte = bytes[offset];
      const int k = x % p;
      uint32_t rgb = 0;
      switch (layout.format) {
        case 0:
          if (byte >> k & 1) {
            // Two lit neighbours merge into white. A lone pixel takes its colour from its column's
            // parity, and the byte's high bit chooses between the two pairs of colours.
            if (!layout.colour || hiresOn(x - 1, y) || hiresOn(x + 1, y)) {
              rgb = 0xFFFFFF;
            } else if (byte & 0x80) {
              rgb = ideal[x % 2 == 0 ? 6 : 9];
            } else {
              rgb = ideal[x % 2 == 0 ? 3 : 12];
            }
          }
          break;
        case 2: {
          // Palette entries for two-pixel patterns. They match format 0: left pixel alone is 3,
          // right alone is 12, both are white.
          static const int TWO[4] = {0, 12, 3, 15};
          const int v = byte >> (6 - 2 * k) & 3;
          // Stretches 0 to 3 over the full grey range, 3 * 85 = 255; format 3 does the same with
          // 15 * 17.
          rgb = layout.colour ? ideal[TWO[v]] : grey(v * 85);
          break;
        }
        case 3: {
          // The left pixel is in the high half of the byte.
          const int v = k == 0 ? byte >> 4 : byte & 15;
          rgb = layout.colour ? ideal[v] : grey(v * 17);
          break;
        }
        case 4:
          if (layout.colour) {
            // Uses the dark variant whatever `dark` says, so a picture's own colours don't change
            // with the theme.
            const auto c = valueColour(byte, true);
            rgb = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
          } else {
            rgb = grey(byte);
          }
          break;
        default:
          // The highest bit is the leftmost pixel, the reverse of format 0.
          rgb = (byte >> (7 - k) & 1) ? 0xFFFFFF : 0;
          break;
      }
      set(x, y, rgb & 0xFFFFFF);
    }
  }
  return picture;
}

// Finds the byte behind a screen point, along with the rectangle it covers. Text and hi-res pages
// use a scale of 14 pixels to a 40-column byte and 8 lines to a text row; page 6 has 4 pixels to a
// byte. Points outside the screen and unknown pages give nothing.
std::optional<ScreenCell> screenCellAt(int page, bool page2, int x, int y, int width, int height) {
  if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  const uint32_t text = page2 ? 0x0800 : 0x0400;
  const uint32_t hires = page2 ? 0x4000 : 0x2000;
  const int c = x / 14;
  const int t = y / 8;
  // Text rows are interleaved: neighbours are 128 bytes apart and every eighth row continues 40
  // bytes on. Row 9 starts at 40 + 128 = 168, so at 0x04A8 on page 1.
  const uint32_t base40 = uint32_t(c + (t / 8) * 40 + (t % 8) * 128);
  switch (page) {
    case 0:
    case 2:
      return ScreenCell{text + base40, false, float(14 * c), float(8 * t), float(14 * c + 14), float(8 * t + 8)};
    case 1:
    case 3: {
      const int half = x / 7;
      // Two columns share an address; the flag is true for the even one, which auxiliary memory
      // holds.
      return ScreenCell{text + base40, half % 2 == 0, float(7 * half), float(8 * t), float(7 * half + 7),
                        float(8 * t + 8)};
    }
    case 4:
      return ScreenCell{hires + base40 + uint32_t(y % 8) * 1024, false, float(14 * c), float(y), float(14 * c + 14),
                        float(y + 1)};
    case 5: {
      const int half = x / 7;
      return ScreenCell{hires + base40 + uint32_t(y % 8) * 1024, half % 2 == 0, float(7 * half), float(y),
                        float(7 * half + 7), float(y + 1)};
    }
    case 6:
      // Lines simply follow one another, and `page2` has no effect. Point (8, 1) is at 0x2000 +
      // 160 + 2 = 0x20A2.
      return ScreenCell{0x2000 + uint32_t(y) * 160 + uint32_t(x / 4), true, float(4 * (x / 4)), float(y),
                        float(4 * (x / 4) + 4), float(y + 1)};
    default:
      return std::nullopt;
  }
}

const std::array<Place, 12> PLACES_8BIT = {{{"Zero page", 0x0000},
                                            {"Stack", 0x0100},
                                            {"Text 1", 0x0400},
                                            {"Text 2", 0x0800},
                                            {"Hi-res 1", 0x2000},
                                            {"Hi-res 2", 0x4000},
                                            {"DOS 3.3", 0x9600},
                                            {"I/O", 0xC000},
                                            {"Slot ROM", 0xC100},
                                            {"ROM", 0xD000},
                                            {"Monitor", 0xF800},
                                            {"Vectors", 0xFFFA}}};
// Full 24-bit addresses with the bank on top: 0xE12000 is bank E1, offset 0x2000.
const std::array<Place, 11> PLACES_IIGS = {{{"Zero page", 0x000000},
                                            {"Stack", 0x000100},
                                            {"Text", 0xE00400},
                                            {"Text aux", 0xE10400},
                                            {"Hi-res", 0xE02000},
                                            {"SHR", 0xE12000},
                                            {"SCB", 0xE19D00},
                                            {"Palettes", 0xE19E00},
                                            {"I/O", 0xE0C000},
                                            {"ROM", 0xFF0000},
                                            {"Vectors", 0x00FFE0}}};

}  // namespace k7m::native::memory
