/*
 * Draws the picture line by line into one of two frame buffers: super hi-res from display RAM, the
 * Mega II picture stretched from its own back buffer, or plain border. For each buffer, records
 * indexed by frameSlot_ tell what every line holds, so a line that would come out the same is
 * skipped. Code that overwrites rows must therefore forget their records first and set new ones
 * afterwards. finishFrame compares the records of both buffers to decide whether the picture
 * changed, then swaps buffers and records together.
 */
#include "core/iigs/iigs_video.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "core/iigs/iigs_memory.h"

namespace k7m::iigs {

namespace {

// The 200 lines of 160 bytes from 0x2000 end at 0x9D00, where the control bytes begin, one for
// each line; the 16 palettes of 32 bytes each start at 0x9E00.
constexpr uint16_t SCB_BASE = 0x9D00;
constexpr uint16_t PALETTE_BASE = 0x9E00;
constexpr uint16_t PIXEL_BASE = 0x2000;
constexpr int BYTES_PER_LINE = 160;
constexpr int FIRST_BLANK_LINE = 212;
constexpr int FIRST_TOP_BORDER_LINE = 250;

// A pixel as the four bytes red, green, blue, alpha lie in memory.
uint32_t packPixel(uint8_t red, uint8_t green, uint8_t blue) {
  const uint8_t bytes[4] = {red, green, blue, 0xFF};
  uint32_t pixel;
  std::memcpy(&pixel, bytes, 4);
  return pixel;
}

uint32_t pixelOf(uint16_t colour) {
  uint8_t r, g, b;
  IIgsVideo::paletteColour(colour, r, g, b);
  return packPixel(r, g, b);
}

void fillPixels(uint8_t* at, int count, uint32_t pixel) {
  auto* out = reinterpret_cast<uint32_t*>(at);
  std::fill(out, out + count, pixel);
}

// Frame row of the first of a video line's two rows: the top border lines
// come at the end of the frame's lines.
int firstRowOf(int line) { return line < FIRST_BLANK_LINE ? 2 * (line + 12) : 2 * (line - FIRST_TOP_BORDER_LINE); }
// The video line a frame row belongs to.
int lineOfRow(int row) { return row < 24 ? FIRST_TOP_BORDER_LINE + row / 2 : row / 2 - 12; }

}  // namespace

// Works out once how each output pixel is mixed from two neighbouring source pixels, eight output
// pixels for every seven of the source. The two weights add up to 8: pixel 3 sits at 21/8, so it
// takes source pixel 2 with weight 3 and pixel 3 with weight 5.
const std::array<IIgsVideo::Tap, IIgsVideo::PICTURE_WIDTH>& IIgsVideo::stretchTaps() {
  static const std::array<Tap, PICTURE_WIDTH> taps = [] {
    std::array<Tap, PICTURE_WIDTH> t{};
    for (int j = 0; j < PICTURE_WIDTH; ++j) {
      const int s = 7 * j;
      t[j] = {s / 8, 4, 8 - s % 8, s % 8};
    }
    // The last output pixel has no source pixel to its right, so both taps read the same one
    // instead of running past the row.
    t[PICTURE_WIDTH - 1].secondDistance = 0;
    return t;
  }();
  return taps;
}

// The stretch cache is kept once for each Mega II line and serves both buffers, while stamps and
// super hi-res sources exist once per buffer.
IIgsVideo::IIgsVideo(Video& video, IIgsMemory& mem)
    : megaIIVideo(video),
      memory(mem),
      frame(FRAME_BYTES, 0),
      output(FRAME_BYTES, 0),
      stretchSource_(static_cast<size_t>(LAST_MEGA_II_LINE - FIRST_MEGA_II_LINE + 1) * Video::FRAME_WIDTH * 4),
      stretchResult_(static_cast<size_t>(LAST_MEGA_II_LINE - FIRST_MEGA_II_LINE + 1) * PICTURE_WIDTH * 4),
      stretchGeneration_(LAST_MEGA_II_LINE - FIRST_MEGA_II_LINE + 1, 0),
      stretchDrawings_(LAST_MEGA_II_LINE - FIRST_MEGA_II_LINE + 1),
      stamps_{std::vector<RowStamp>(LAST_MEGA_II_LINE - FIRST_MEGA_II_LINE + 1),
              std::vector<RowStamp>(LAST_MEGA_II_LINE - FIRST_MEGA_II_LINE + 1)},
      superHiResSources_{std::vector<SuperHiResSource>(SUPER_HIRES_LINES),
                         std::vector<SuperHiResSource>(SUPER_HIRES_LINES)} {}

bool IIgsVideo::superHiResEnabled() const { return (memory.newVideo & 0x80) != 0; }

// Gives the colour as a number with alpha in the top byte, unlike the drawing pixels, whose bytes
// lie in memory as red, green, blue, alpha.
uint32_t IIgsVideo::vgcColourARGB(int index) {
  uint8_t r, g, b;
  paletteColour(vgcColour(index), r, g, b);
  return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

const std::array<uint32_t, 16>& IIgsVideo::vgcPaletteARGB() {
  static const std::array<uint32_t, 16> palette = [] {
    std::array<uint32_t, 16> colours{};
    for (int i = 0; i < 16; ++i) colours[i] = vgcColourARGB(i);
    return colours;
  }();
  return palette;
}

void IIgsVideo::paletteColour(uint16_t colour, uint8_t& red, uint8_t& green, uint8_t& blue) {
  // Multiplying by 17 spreads four bits over the full byte range: 0 stays 0, 8 becomes 136 and 15
  // becomes 255.
  red = static_cast<uint8_t>(((colour >> 8) & 0xF) * 17);
  green = static_cast<uint8_t>(((colour >> 4) & 0xF) * 17);
  blue = static_cast<uint8_t>((colour & 0xF) * 17);
}

namespace {
// The 16 fixed colours as pixels.
constexpr std::array<uint32_t, 16> FIXED_PIXELS = [] {
  // Built at compile time, where memcpy cannot be used, so the byte order is chosen by hand; the
  // result has to agree with packPixel.
  std::array<uint32_t, 16> all{};
  for (int i = 0; i < 16; ++i) {
    const uint16_t colour = IIgsVideo::VGC_COLOURS[static_cast<size_t>(i)];
    const uint32_t red = ((colour >> 8) & 0xF) * 17;
    const uint32_t green = ((colour >> 4) & 0xF) * 17;
    const uint32_t blue = (colour & 0xF) * 17;
    // Red, green, blue and alpha as they lie in memory.
    all[static_cast<size_t>(i)] = std::endian::native == std::endian::little
                                      ? red | green << 8 | blue << 16 | 0xFFu << 24
                                      : red << 24 | green << 16 | blue << 8 | 0xFFu;
  }
  return all;
}();
}  // namespace

uint32_t IIgsVideo::borderPixel() const { return FIXED_PIXELS[memory.borderColour & 15]; }

// Paints whole rows, sides included, and drops what was recorded of them. The painting itself is
// not clipped, so the rows must lie inside the frame.
void IIgsVideo::fillRows(int firstRow, int rows, uint32_t pixel) {
  forgetRows(firstRow, rows);
  for (int row = std::max(firstRow, 0); row < std::min(firstRow + rows, HEIGHT); ++row) {
    // Zero stands for unknown: a packed pixel has alpha 0xFF and so can never equal it.
    sides_[frameSlot_][static_cast<size_t>(lineOfRow(row))] = 0;
  }
  fillPixels(scanline(firstRow), rows * WIDTH, pixel);
}

// The sides change only with the border colour, so they are repainted only when the recorded
// colour differs.
void IIgsVideo::fillLineSides(int line, int row, uint32_t pixel) {
  uint32_t& sides = sides_[frameSlot_][static_cast<size_t>(line)];
  if (sides == pixel) return;
  fillSides(row, pixel);
  fillSides(row + 1, pixel);
  sides = pixel;
}

// Drops every record of the given rows in the current buffer except the side colours, so that
// their lines are drawn anew. An empty RowStamp has generation 0, which no stretched line has.
void IIgsVideo::forgetRows(int firstRow, int rows) {
  const int first = std::max(firstRow / 2 - SUPER_HIRES_TOP / 2, FIRST_MEGA_II_LINE);
  const int last = std::min((firstRow + rows - 1) / 2 - SUPER_HIRES_TOP / 2, LAST_MEGA_II_LINE);
  for (int line = first; line <= last; ++line) stamps_[frameSlot_][line - FIRST_MEGA_II_LINE] = RowStamp{};
  forgetSuperHiResLines(firstRow, rows);
}

void IIgsVideo::forgetSuperHiResLines(int firstRow, int rows) {
  for (int row = std::max(firstRow, 0); row < std::min(firstRow + rows, HEIGHT); ++row) {
    borderLines_[frameSlot_][static_cast<size_t>(lineOfRow(row))] = 0;
  }
  // Rows wholly above the super hi-res picture have no source record; returning here also keeps
  // the last line from coming out negative.
  if (firstRow + rows <= SUPER_HIRES_TOP) return;
  const int first = std::max(firstRow - SUPER_HIRES_TOP, 0) / 2;
  const int last = std::min((firstRow + rows - 1 - SUPER_HIRES_TOP) / 2, SUPER_HIRES_LINES - 1);
  for (int line = first; line <= last; ++line) superHiResSources_[frameSlot_][line].valid = false;
}

void IIgsVideo::fillSides(int row, uint32_t pixel) {
  uint8_t* line = scanline(row);
  fillPixels(line, PICTURE_LEFT, pixel);
  fillPixels(line + (PICTURE_LEFT + PICTURE_WIDTH) * 4, WIDTH - PICTURE_LEFT - PICTURE_WIDTH, pixel);
}

// Draws up to but not including the given line, with the registers and memory as they stand now;
// calling it before a change keeps that change off the lines above. A line already passed draws
// nothing.
void IIgsVideo::drawLinesTo(int line) {
  line = std::min(line, LINES);
  while (linesDrawn < line) drawFrameLine(linesDrawn++);
}

void IIgsVideo::finishFrame() {
  drawLinesTo(LINES);
  for (int line = 0; line < LINES; ++line) {
    if (line >= FIRST_BLANK_LINE && line < FIRST_TOP_BORDER_LINE) continue;  // never drawn
    if (!sameInBothBuffers(line)) {
      // One line not known to be equal is enough, so the version rises at most once a frame.
      ++pictureVersion_;
      break;
    }
  }
  frame.swap(output);
  // The slot must flip with the buffers, or the records would describe the wrong one. The buffer
  // now current holds the picture of two frames ago.
  frameSlot_ ^= 1;
  linesDrawn = 0;
}

// Compares records, not pixels, and answers false when they cannot prove equality. That can cost a
// needless new version but does not hide a change.
bool IIgsVideo::sameInBothBuffers(int line) const {
  const size_t l = static_cast<size_t>(line);
  const uint32_t border = borderLines_[0][l];
  // If either buffer holds plain border here, the other must hold it too, in the same colour.
  if (border != 0 || borderLines_[1][l] != 0) return border == borderLines_[1][l];
  if (line >= FIRST_MEGA_II_LINE && line <= LAST_MEGA_II_LINE) {
    const RowStamp& a = stamps_[0][l - FIRST_MEGA_II_LINE];
    const RowStamp& b = stamps_[1][l - FIRST_MEGA_II_LINE];
    if (a.generation != 0 || b.generation != 0) return a.generation == b.generation && a.border == b.border;
  }
  if (line >= SUPER_HIRES_LINES) return false;
  const SuperHiResSource& a = superHiResSources_[0][l];
  const SuperHiResSource& b = superHiResSources_[1][l];
  return a.valid && b.valid && sideBorders_[0][l] == sideBorders_[1][l] && a.content == b.content;
}

// Chooses between super hi-res, Mega II and border for each line as it is drawn, so a mode switch
// in the middle of a frame splits the picture there.
void IIgsVideo::drawFrameLine(int line) {
  if (line < 0 || line >= LINES) return;
  if (line >= FIRST_BLANK_LINE && line < FIRST_TOP_BORDER_LINE) return;
  const int row = firstRowOf(line);
  const uint32_t border = borderPixel();
  uint32_t& borderLine = borderLines_[frameSlot_][static_cast<size_t>(line)];
  if (line < SUPER_HIRES_LINES && superHiResEnabled()) {
    borderLine = 0;
    fillLineSides(line, row, border);
    sideBorders_[frameSlot_][static_cast<size_t>(line)] = border;
    drawSuperHiResLine(line);
  } else if (line >= FIRST_MEGA_II_LINE && line <= LAST_MEGA_II_LINE && !superHiResEnabled()) {
    borderLine = 0;
    drawMegaIIRows(line, border);
  } else if (borderLine != border) {
    fillRows(row, 2, border);
    // Has to follow fillRows, which sets this same record back to 0.
    borderLine = border;
  }
}

void IIgsVideo::drawSuperHiResLine(int line) {
  if (line < 0 || line >= SUPER_HIRES_LINES) return;
  const uint8_t* bank = memory.megaII->displayRAM(true);
  const uint8_t scb = bank[SCB_BASE + line];
  const uint8_t* paletteBytes = bank + PALETTE_BASE + 32 * (scb & 0x0F);
  const uint8_t* pixels = bank + PIXEL_BASE + BYTES_PER_LINE * line;
  SuperHiResSource& source = superHiResSources_[frameSlot_][line];
  if (keepSources_ && source.valid) {
    // Nothing written there since the bytes were last found: still them.
    if (source.writes == memory.superHiResWrites) return;
    // The write count covers all of super hi-res memory, so it may have moved for another line's
    // sake. If control byte, palette and pixels still match, only the count is brought up to date.
    if (source.control == scb && std::memcmp(source.palette, paletteBytes, sizeof source.palette) == 0 &&
        std::memcmp(source.pixels, pixels, sizeof source.pixels) == 0) {
      source.writes = memory.superHiResWrites;
      return;
    }
  }
  // Also marks this line's own source invalid, so with keepSources_ off it stays invalid after
  // drawing.
  forgetRows(SUPER_HIRES_TOP + 2 * line, 2);
  uint32_t palette[16];
  // Colours are stored low byte first, four bits for each channel.
  for (int i = 0; i < 16; ++i) palette[i] = pixelOf(static_cast<uint16_t>(paletteBytes[2 * i] | paletteBytes[2 * i + 1] << 8));
  if (scb & 0x80) {
    drawLine640(line, pixels, palette);
  } else {
    drawLine320(line, pixels, palette, (scb & 0x20) != 0);
  }
  uint8_t* row = pictureRow(line);
  std::memcpy(row + ROW_BYTES, row, PICTURE_WIDTH * 4);
  if (!keepSources_) return;
  source.valid = true;
  source.writes = memory.superHiResWrites;
  source.control = scb;
  std::memcpy(source.palette, paletteBytes, sizeof source.palette);
  std::memcpy(source.pixels, pixels, sizeof source.pixels);
  const SuperHiResSource& other = superHiResSources_[frameSlot_ ^ 1][line];
  const bool same = other.valid && other.control == scb &&
                    std::memcmp(other.palette, source.palette, sizeof source.palette) == 0 &&
                    std::memcmp(other.pixels, source.pixels, sizeof source.pixels) == 0;
  // Lines with equal bytes in both buffers share a content number, so sameInBothBuffers can
  // compare numbers instead of bytes.
  source.content = same ? other.content : ++lastContent_;
}

// Two bits make a pixel, leftmost in the top bits. The byte 0xE4 holds 3, 2, 1, 0 and shows
// palette entries 11, 14, 1 and 4.
void IIgsVideo::drawLine640(int line, const uint8_t* pixels, const uint32_t* palette) {
  auto* out = reinterpret_cast<uint32_t*>(pictureRow(line));
  for (int i = 0; i < BYTES_PER_LINE; ++i) {
    const uint8_t b = pixels[i];
    // Each pixel of a byte has its own quarter of the palette.
    out[0] = palette[8 + (b >> 6)];
    out[1] = palette[12 + ((b >> 4) & 3)];
    out[2] = palette[(b >> 2) & 3];
    out[3] = palette[4 + (b & 3)];
    out += 4;
  }
}

void IIgsVideo::drawLine320(int line, const uint8_t* pixels, const uint32_t* palette, bool fill) {
  auto* out = reinterpret_cast<uint32_t*>(pictureRow(line));
  int last = 0;
  for (int i = 0; i < BYTES_PER_LINE; ++i) {
    int indexes[2] = {pixels[i] >> 4, pixels[i] & 0x0F};
    for (int index : indexes) {
      // In fill mode colour 0 repeats the pixel to its left: 3, 0, 0, 5 shows as 3, 3, 3, 5. Each
      // line starts over from colour 0, so leading zeros show palette entry 0.
      if (fill && index == 0) index = last;
      last = index;
      out[0] = out[1] = palette[index];
      out += 2;
    }
  }
}

// Red, green and blue of a pixel spread into 16-bit lanes, so one multiply
// weighs all three channels.
static inline uint64_t spreadChannels(const uint8_t* pixel) {
  // The weighted sum in a lane is at most 8 x 255 + 4 = 2044, so it cannot carry into the next
  // one.
  return pixel[0] | static_cast<uint64_t>(pixel[1]) << 16 | static_cast<uint64_t>(pixel[2]) << 32;
}

void IIgsVideo::stretchRow(const uint8_t* source, uint8_t* destination) const {
  // Adds half of the divisor 8 in each lane, which rounds to nearest: 200 and 100 with weights 3
  // and 5 give 1104 >> 3 = 138.
  constexpr uint64_t ROUNDING = 4 | 4ull << 16 | 4ull << 32;
  for (const Tap& tap : stretchTaps()) {
    const uint8_t* first = source + tap.x0 * 4;
    const uint64_t mixed = (static_cast<uint64_t>(tap.w0) * spreadChannels(first) +
                            static_cast<uint64_t>(tap.w1) * spreadChannels(first + tap.secondDistance) + ROUNDING) >>
                           3;
    // The shift moves the low bits of one lane into the top of the lane below; the casts to a byte
    // cut them off.
    destination[0] = static_cast<uint8_t>(mixed);
    destination[1] = static_cast<uint8_t>(mixed >> 16);
    destination[2] = static_cast<uint8_t>(mixed >> 32);
    destination[3] = 0xFF;
    destination += 4;
  }
}

namespace {
constexpr size_t STRETCH_SOURCE_BYTES = Video::FRAME_WIDTH * 4;
constexpr size_t STRETCH_RESULT_BYTES = IIgsVideo::PICTURE_WIDTH * 4;
}  // namespace

// Brings the cached stretched line up to date and returns a number that changes whenever its
// pixels do. Only the first of the two source rows is read.
uint64_t IIgsVideo::refreshStretch(int index) {
  const Video& mega = megaIIVideo;
  uint64_t& generation = stretchGeneration_[static_cast<size_t>(index)];
  std::optional<uint32_t>& compared = stretchDrawings_[static_cast<size_t>(index)];
  const std::optional<uint32_t> drawings = mega.lineDrawings(index);
  // An unchanged drawing count spares the comparison of the bytes. Without a count the bytes are
  // compared each time.
  if (generation != 0 && drawings && drawings == compared) return generation;
  compared = drawings;
  const uint8_t* source = mega.backBuffer() + static_cast<size_t>(2 * index) * STRETCH_SOURCE_BYTES;
  uint8_t* cachedSource = stretchSource_.data() + index * STRETCH_SOURCE_BYTES;
  if (generation == 0 || std::memcmp(source, cachedSource, STRETCH_SOURCE_BYTES) != 0) {
    stretchRow(source, stretchResult_.data() + index * STRETCH_RESULT_BYTES);
    std::memcpy(cachedSource, source, STRETCH_SOURCE_BYTES);
    // The counter is shared by all lines. Pixels that change and change back get a new number,
    // which costs a redraw and nothing worse.
    generation = ++lastGeneration_;
  }
  return generation;
}

void IIgsVideo::drawMegaIILine(int line) {
  if (line < FIRST_MEGA_II_LINE || line > LAST_MEGA_II_LINE) return;
  const int index = line - FIRST_MEGA_II_LINE;
  refreshStretch(index);
  uint8_t* row = scanline(2 * line + SUPER_HIRES_TOP) + PICTURE_LEFT * 4;
  std::memcpy(row, stretchResult_.data() + index * STRETCH_RESULT_BYTES, STRETCH_RESULT_BYTES);
  std::memcpy(row + ROW_BYTES, row, STRETCH_RESULT_BYTES);
  // This method leaves the sides alone and so cannot vouch for the border; drawMegaIIRows fills
  // the stamp in afterwards.
  stamps_[frameSlot_][static_cast<size_t>(index)] = RowStamp{};
  forgetSuperHiResLines(2 * line + SUPER_HIRES_TOP, 2);
}

// A still screen: the rows this buffer holds from two frames ago are already
// the line as it is now, border and all.
void IIgsVideo::drawMegaIIRows(int line, uint32_t border) {
  const int index = line - FIRST_MEGA_II_LINE;
  const uint64_t generation = refreshStretch(index);
  RowStamp& stamp = stamps_[frameSlot_][static_cast<size_t>(index)];
  if (stamp.generation == generation && stamp.border == border) return;
  fillLineSides(line, firstRowOf(line), border);
  drawMegaIILine(line);
  // Must come last, since drawMegaIILine clears this very stamp.
  stamp = RowStamp{generation, border};
}

// Stretches every row of the back buffer straight into the frame, past the line cache. The stamps
// stay cleared by fillRows, so the next frame lines are drawn again.
void IIgsVideo::renderMegaII() {
  fillRows(0, HEIGHT, borderPixel());
  const uint8_t* source = std::as_const(megaIIVideo).backBuffer();
  for (int r = 0; r < Video::FRAME_HEIGHT; ++r) {
    stretchRow(source + static_cast<size_t>(r) * Video::FRAME_WIDTH * 4, scanline(MEGA_II_TOP + r) + PICTURE_LEFT * 4);
  }
}

void IIgsVideo::renderSuperHiRes() {
  // Besides painting the border, this invalidates the line sources; otherwise unchanged lines
  // would be skipped and stay painted over.
  fillRows(0, HEIGHT, borderPixel());
  for (int line = 0; line < SUPER_HIRES_LINES; ++line) drawSuperHiResLine(line);
}

const uint8_t* IIgsVideo::render() {
  if (superHiResEnabled()) {
    renderSuperHiRes();
  } else {
    renderMegaII();
  }
  // Both buffers now hold the same picture, so each record of the current slot has to be copied to
  // the other. A record added later belongs in this list too.
  output = frame;
  stamps_[frameSlot_ ^ 1] = stamps_[frameSlot_];
  borderLines_[frameSlot_ ^ 1] = borderLines_[frameSlot_];
  superHiResSources_[frameSlot_ ^ 1] = superHiResSources_[frameSlot_];
  sideBorders_[frameSlot_ ^ 1] = sideBorders_[frameSlot_];
  sides_[frameSlot_ ^ 1] = sides_[frameSlot_];
  ++pictureVersion_;
  return output.data();
}

// Draws the super hi-res picture alone, without border, whatever mode is on. The destination must
// hold SUPER_HIRES_LINES rows of PICTURE_WIDTH pixels of four bytes.
void IIgsVideo::renderSuperHiResPicture(uint8_t* destination) {
  std::vector<uint8_t> scratch(FRAME_BYTES);
  frame.swap(scratch);
  // The lines go to a scratch buffer, so recording them as drawn would make the real frame skip
  // lines it does not hold. The records cleared on the way only cause some redrawing.
  keepSources_ = false;
  renderSuperHiRes();
  keepSources_ = true;
  for (int line = 0; line < SUPER_HIRES_LINES; ++line) {
    std::memcpy(destination + static_cast<size_t>(line) * PICTURE_WIDTH * 4, pictureRow(line), PICTURE_WIDTH * 4);
  }
  frame.swap(scratch);
}

}  // namespace k7m::iigs
