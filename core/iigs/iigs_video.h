#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/video.h"

namespace k7m::iigs {

class IIgsMemory;

// The IIgs picture: a 736 x 448 RGBA frame holding either super hi-res
// (640 x 200, each line on two rows) or the Mega II picture stretched from
// 560 to 640 columns, inside a border of the BORDER colour. Lines are drawn
// as the beam passes them, straight from memory, so changes of mode, palette
// or border part-way down the frame show where they happened.
class IIgsVideo {
 public:
  static constexpr int WIDTH = 736;
  static constexpr int HEIGHT = 448;
  static constexpr int ROW_BYTES = WIDTH * 4;
  static constexpr size_t FRAME_BYTES = static_cast<size_t>(ROW_BYTES) * HEIGHT;
  static constexpr int LINES = 262;
  static constexpr int PICTURE_LEFT = 48;
  static constexpr int PICTURE_WIDTH = 640;
  static constexpr int SUPER_HIRES_LINES = 200;
  static constexpr int SUPER_HIRES_TOP = 24;
  static constexpr int MEGA_II_TOP = 32;
  // The video lines that show the Mega II's picture.
  static constexpr int FIRST_MEGA_II_LINE = 4;
  static constexpr int LAST_MEGA_II_LINE = 195;
  static constexpr size_t SUPER_HIRES_PICTURE_BYTES = static_cast<size_t>(PICTURE_WIDTH) * SUPER_HIRES_LINES * 4;

  // The 16 fixed colours of the border, the text and the Mega II's graphics
  // on the RGB output, as 12-bit RGB.
  static constexpr std::array<uint16_t, 16> VGC_COLOURS = {0x000, 0xD03, 0x009, 0xD2D, 0x072, 0x555, 0x22F, 0x6AF,
                                                           0x852, 0xF60, 0xAAA, 0xF98, 0x1D1, 0xFF0, 0x4F9, 0xFFF};

  struct Tap {
    int32_t x0;
    int32_t secondDistance;  // bytes from the first source pixel to the second
    int32_t w0;
    int32_t w1;
  };
  static const std::array<Tap, PICTURE_WIDTH>& stretchTaps();

  IIgsVideo(Video& megaIIVideo, IIgsMemory& memory);

  void drawLinesTo(int line);
  void finishFrame();
  const uint8_t* render();
  void renderSuperHiResPicture(uint8_t* destination);
  void renderMegaII();
  void renderSuperHiRes();

  void drawFrameLine(int line);
  void drawSuperHiResLine(int line);
  void drawLine640(int line, const uint8_t* pixels, const uint32_t* palette);
  void drawLine320(int line, const uint8_t* pixels, const uint32_t* palette, bool fill);
  void drawMegaIILine(int line);

  bool superHiResEnabled() const;
  static uint16_t vgcColour(int index) { return VGC_COLOURS[index & 15]; }
  static uint32_t vgcColourARGB(int index);
  // All 16 as ARGB, for the Mega II's picture.
  static const std::array<uint32_t, 16>& vgcPaletteARGB();
  static void paletteColour(uint16_t colour, uint8_t& red, uint8_t& green, uint8_t& blue);
  uint8_t* pictureRow(int line) { return scanline(SUPER_HIRES_TOP + 2 * line) + PICTURE_LEFT * 4; }
  uint8_t* scanline(int row) { return frame.data() + static_cast<size_t>(row) * ROW_BYTES; }

  // Moves on whenever a finished frame differs from the one before it (or
  // may: a line whose content is not known counts as changed).
  uint64_t pictureVersion() const { return pictureVersion_; }

  Video& megaIIVideo;
  IIgsMemory& memory;
  std::vector<uint8_t> frame;
  std::vector<uint8_t> output;
  int32_t linesDrawn = 0;
  int32_t width = WIDTH;
  int32_t height = HEIGHT;

 private:
  uint32_t borderPixel() const;
  void stretchRow(const uint8_t* source, uint8_t* destination) const;
  void fillRows(int firstRow, int rows, uint32_t pixel);
  void fillSides(int row, uint32_t pixel);

  // Brings the stretched row of a Mega II line up to date with the Mega II
  // picture; answers its generation (a new one whenever it was stretched).
  uint64_t refreshStretch(int index);
  void drawMegaIIRows(int line, uint32_t border);
  // Rows of the frame written other than as a known Mega II line.
  void forgetRows(int firstRow, int rows);

  // The last source row and stretched row of each Mega II line: a still
  // screen copies its rows instead of weighing every pixel again.
  std::vector<uint8_t> stretchSource_;
  std::vector<uint8_t> stretchResult_;
  std::vector<uint64_t> stretchGeneration_;
  // The Mega II's drawings of each line when its source row was last
  // compared: while they stay the same, the row has not changed.
  std::vector<std::optional<uint32_t>> stretchDrawings_;
  uint64_t lastGeneration_ = 0;
  // What the rows of each Mega II line hold in each of the two buffers
  // (frame and output trade places every frame): the generation of the
  // stretched row and the border beside it. Generation 0: unknown.
  struct RowStamp {
    uint64_t generation = 0;
    uint32_t border = 0;
  };
  std::array<std::vector<RowStamp>, 2> stamps_;
  // The border pixel that fills both rows of each line in each buffer, 0
  // while they hold anything else (a drawn pixel is never 0: its alpha is
  // opaque). A border line still in that colour is not filled again.
  std::array<std::array<uint32_t, LINES>, 2> borderLines_{};
  int frameSlot_ = 0;

  // What each super hi-res line's rows hold in each buffer: the control
  // byte, palette and pixel bytes they were drawn from. A line whose bytes
  // are the same again keeps its rows.
  struct SuperHiResSource {
    bool valid = false;
    // The same in both buffers' records of a line exactly when their bytes
    // are.
    uint64_t content = 0;
    // IIgsMemory::superHiResWrites when the bytes were last found in memory.
    uint64_t writes = 0;
    uint8_t control = 0;
    uint8_t palette[32] = {};
    uint8_t pixels[160] = {};
  };
  std::array<std::vector<SuperHiResSource>, 2> superHiResSources_;
  // Off while a picture is drawn into a buffer that is not one of the two.
  bool keepSources_ = true;
  uint64_t lastContent_ = 0;
  // The border beside each super hi-res line's rows in each buffer.
  std::array<std::array<uint32_t, SUPER_HIRES_LINES>, 2> sideBorders_{};
  // The pixel that fills the sides of both rows of each line in each
  // buffer, 0 while they may hold anything else.
  std::array<std::array<uint32_t, LINES>, 2> sides_{};
  // Both rows' sides of a line in the border pixel, unless they are already.
  void fillLineSides(int line, int row, uint32_t pixel);
  uint64_t pictureVersion_ = 0;
  // Whether a line shows the same in both buffers, as far as their records tell.
  bool sameInBothBuffers(int line) const;
  // The super hi-res lines and the border lines among these rows.
  void forgetSuperHiResLines(int firstRow, int rows);
};

}  // namespace k7m::iigs
