#include "core/iigs/iigs_video.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/iigs/iigs_machine.h"
#include "core/iigs/iigs_memory.h"
#include "core/roms/roms.h"
#include "iigs_guest_programs.h"
#include "support/iigs_helpers.h"

namespace k7m::iigs {
namespace {

using tessan::test::outputFrame;

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

Rgb rgbOf(uint16_t colour) {
  return {static_cast<uint8_t>(((colour >> 8) & 15) * 17), static_cast<uint8_t>(((colour >> 4) & 15) * 17),
          static_cast<uint8_t>((colour & 15) * 17)};
}

struct VideoTest : ::testing::Test {
  VideoTest()
      : memory(std::make_unique<IIgsMemory>(256 * 1024)),
        megaIIVideo(std::make_unique<Video>(*memory->megaII)),
        video(std::make_unique<IIgsVideo>(*megaIIVideo, *memory)) {}

  void setScb(int line, uint8_t scb) { memory->poke(0xE19D00u + line, scb); }
  void setPalette(int palette, int entry, uint16_t colour) {
    const uint32_t at = 0xE19E00u + 32 * palette + 2 * entry;
    memory->poke(at, static_cast<uint8_t>(colour));
    memory->poke(at + 1, static_cast<uint8_t>(colour >> 8));
  }
  void setPixels(int line, std::initializer_list<uint8_t> bytes) {
    uint32_t at = 0xE12000u + 160 * line;
    for (uint8_t b : bytes) memory->poke(at++, b);
  }
  // A pixel of the frame given by frame row and column.
  static Rgb at(const uint8_t* frame, int row, int column) {
    const uint8_t* p = frame + static_cast<size_t>(row) * IIgsVideo::ROW_BYTES + column * 4;
    EXPECT_EQ(p[3], 0xFF);
    return {p[0], p[1], p[2]};
  }
  // Super hi-res pixel x of line y (x counted in 640 columns).
  static Rgb shr(const uint8_t* frame, int line, int x) { return at(frame, 24 + 2 * line, 48 + x); }

  std::unique_ptr<IIgsMemory> memory;
  std::unique_ptr<Video> megaIIVideo;
  std::unique_ptr<IIgsVideo> video;
};

TEST_F(VideoTest, Picture320FromKnownBytes) {
  memory->write(0xC029, 0x81);
  memory->write(0xC034, 0x02);  // border: dark blue
  for (int i = 0; i < 16; ++i) setPalette(0, i, static_cast<uint16_t>(0x100 * i + 0x011 * (15 - i)));
  setPalette(0, 5, 0xF123);  // the top nibble means nothing
  setPixels(10, {0x12, 0x5F, 0x00});
  const uint8_t* frame = video->render();
  auto entry = [](int i) { return static_cast<uint16_t>(0x100 * i + 0x011 * (15 - i)); };
  const uint16_t expected[] = {entry(1), entry(2), 0x123, entry(15), entry(0), entry(0)};
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(shr(frame, 10, 2 * p), rgbOf(expected[p])) << p;
    EXPECT_EQ(shr(frame, 10, 2 * p + 1), rgbOf(expected[p])) << p;
  }
  EXPECT_EQ(at(frame, 25 + 20, 48), at(frame, 24 + 20, 48));  // each line on two rows
  EXPECT_EQ(at(frame, 0, 0), rgbOf(IIgsVideo::VGC_COLOURS[2]));
  EXPECT_EQ(at(frame, 100, 47), rgbOf(IIgsVideo::VGC_COLOURS[2]));
  EXPECT_EQ(at(frame, 100, 688), rgbOf(IIgsVideo::VGC_COLOURS[2]));
  EXPECT_EQ(at(frame, 424, 300), rgbOf(IIgsVideo::VGC_COLOURS[2]));
}

TEST_F(VideoTest, Picture640UsesAQuarterOfThePalettePerPixel) {
  memory->write(0xC029, 0x80);
  setScb(3, 0x82);
  for (int i = 0; i < 16; ++i) setPalette(2, i, static_cast<uint16_t>(0x111 * i));
  setPixels(3, {0x1B, 0xE4});  // 00 01 10 11, 11 10 01 00
  const uint8_t* frame = video->render();
  const int entries[] = {8, 13, 2, 7, 11, 14, 1, 4};
  for (int p = 0; p < 8; ++p) EXPECT_EQ(shr(frame, 3, p), rgbOf(static_cast<uint16_t>(0x111 * entries[p]))) << p;
}

TEST_F(VideoTest, FillModeRepeatsTheColourToTheLeft) {
  memory->write(0xC029, 0x80);
  setScb(0, 0x21);
  setScb(1, 0x01);
  for (int i = 0; i < 16; ++i) setPalette(1, i, static_cast<uint16_t>(0x111 * i));
  setPixels(0, {0x00, 0x30, 0x05, 0x00});
  setPixels(1, {0x00, 0x30});
  const uint8_t* frame = video->render();
  const int filled[] = {0, 0, 3, 3, 3, 5, 5, 5};
  for (int p = 0; p < 8; ++p) EXPECT_EQ(shr(frame, 0, 2 * p), rgbOf(static_cast<uint16_t>(0x111 * filled[p]))) << p;
  const int plain[] = {0, 0, 3, 0};
  for (int p = 0; p < 4; ++p) EXPECT_EQ(shr(frame, 1, 2 * p), rgbOf(static_cast<uint16_t>(0x111 * plain[p]))) << p;
}

TEST_F(VideoTest, PaletteChangesPerLineAndAsTheBeamPasses) {
  memory->write(0xC029, 0x80);
  for (int line = 0; line < 200; ++line) {
    setScb(line, static_cast<uint8_t>(0x70 | (line % 3)));  // bits 4-7 do not pick the palette
    setPixels(line, {0x11});
  }
  setPalette(0, 1, 0xF00);
  setPalette(1, 1, 0x0F0);
  setPalette(2, 1, 0x00F);
  video->drawLinesTo(100);
  setPalette(0, 1, 0xFF0);
  memory->write(0xC034, 0x09);
  video->finishFrame();
  const uint8_t* frame = outputFrame(*video);
  EXPECT_EQ(shr(frame, 0, 0), rgbOf(0xF00));
  EXPECT_EQ(shr(frame, 1, 0), rgbOf(0x0F0));
  EXPECT_EQ(shr(frame, 2, 0), rgbOf(0x00F));
  EXPECT_EQ(shr(frame, 99, 0), rgbOf(0xF00));   // drawn before the change
  EXPECT_EQ(shr(frame, 102, 0), rgbOf(0xFF0));  // after it
  EXPECT_EQ(shr(frame, 101, 0), rgbOf(0x00F));
  EXPECT_EQ(at(frame, 24 + 2 * 99, 0), rgbOf(IIgsVideo::VGC_COLOURS[0]));
  EXPECT_EQ(at(frame, 24 + 2 * 100, 0), rgbOf(IIgsVideo::VGC_COLOURS[9]));
  EXPECT_EQ(at(frame, 0, 0), rgbOf(IIgsVideo::VGC_COLOURS[9]));  // top border is drawn last
  EXPECT_EQ(video->linesDrawn, 0);
}

TEST_F(VideoTest, MegaIIPictureIsStretchedAndTakesOverMidFrame) {
  uint8_t* source = megaIIVideo->backBuffer();
  for (int row = 0; row < Video::FRAME_HEIGHT; ++row) {
    for (int x = 0; x < Video::FRAME_WIDTH; ++x) {
      uint8_t* p = source + (static_cast<size_t>(row) * Video::FRAME_WIDTH + x) * 4;
      p[0] = static_cast<uint8_t>(x % 251);
      p[1] = static_cast<uint8_t>(row);
      p[2] = static_cast<uint8_t>(x & 1 ? 200 : 0);
      p[3] = 0xFF;
    }
  }
  memory->write(0xC029, 0x80);
  setPalette(0, 0, 0x0F0);
  video->drawLinesTo(50);
  memory->write(0xC029, 0x00);
  video->finishFrame();
  const uint8_t* frame = outputFrame(*video);
  EXPECT_EQ(shr(frame, 49, 0), rgbOf(0x0F0));
  // Line 60 of the Mega II picture is source row 112, frame row 144.
  EXPECT_EQ(at(frame, 144, 48), (Rgb{0, 112, 0}));
  EXPECT_EQ(at(frame, 145, 48), (Rgb{0, 112, 0}));
  // Column 1: 1/8 of source 0 and 7/8 of source 1, rounded.
  EXPECT_EQ(at(frame, 144, 49), (Rgb{1, 112, 175}));
  // Column 639 is source column 559 alone.
  EXPECT_EQ(at(frame, 144, 687), (Rgb{static_cast<uint8_t>(559 % 251), 112, 200}));
  const auto& taps = IIgsVideo::stretchTaps();
  EXPECT_EQ(taps[0].x0, 0);
  EXPECT_EQ(taps[0].w0, 8);
  EXPECT_EQ(taps[639].x0, 559);
  EXPECT_EQ(taps[639].secondDistance, 0);
  // Mega II lines 196-211 are border, and so is the Mega II line 3.
  EXPECT_EQ(at(frame, 24 + 2 * 196, 300), rgbOf(IIgsVideo::VGC_COLOURS[0]));

  // The next frame, with one source pixel changed and the rest still.
  source[static_cast<size_t>(112) * Video::FRAME_WIDTH * 4 + 1] = 7;
  video->finishFrame();
  frame = outputFrame(*video);
  EXPECT_EQ(at(frame, 144, 48), (Rgb{0, 7, 0}));
  EXPECT_EQ(at(frame, 145, 48), (Rgb{0, 7, 0}));
  EXPECT_EQ(at(frame, 146, 48), (Rgb{0, 114, 0}));  // the next line: source row 114
}

TEST_F(VideoTest, BarePictureLeavesTheFrameBeingBuilt) {
  memory->write(0xC029, 0x00);
  setPalette(0, 3, 0xABC);
  setPixels(199, {0x33});
  video->drawLinesTo(30);
  const std::vector<uint8_t> before = video->frame;
  std::vector<uint8_t> picture(IIgsVideo::SUPER_HIRES_PICTURE_BYTES);
  video->renderSuperHiResPicture(picture.data());
  EXPECT_EQ(video->frame, before);
  EXPECT_EQ(video->linesDrawn, 30);
  const uint8_t* p = picture.data() + (199 * 640 + 1) * 4;
  EXPECT_EQ((Rgb{p[0], p[1], p[2]}), rgbOf(0xABC));
}

// Frame after frame through both buffers, a Mega II line whose picture and
// border are unchanged keeps the rows its buffer holds; every published
// frame must still equal the whole frame drawn afresh from the same state.
TEST_F(VideoTest, StillMegaIILinesMatchAFreshDrawingFrameAfterFrame) {
  uint8_t* source = megaIIVideo->backBuffer();
  // The Mega II draws each line on two equal rows.
  const size_t rowBytes = Video::FRAME_WIDTH * 4;
  for (size_t i = 0; i < Video::FRAME_BYTES; ++i) {
    const size_t pair = i / (2 * rowBytes);
    source[i] = static_cast<uint8_t>(i % 4 == 3 ? 0xFF : (i % rowBytes) * 7 + pair * 13);
  }
  for (int line = 0; line < 200; ++line) setPixels(line, {0x12, 0x34});
  setPalette(0, 1, 0xF00);
  struct Frame {
    const char* what;
    uint8_t newVideo;
    uint8_t border;
    int changedRow;  // the first of two Mega II source rows to change, or -1
  };
  const Frame frames[] = {
      {"first", 0x00, 0x00, -1},        {"still, other buffer", 0x00, 0x00, -1}, {"still again", 0x00, 0x00, -1},
      {"border", 0x00, 0x09, -1},       {"border, other buffer", 0x00, 0x09, -1}, {"one line", 0x00, 0x09, 112},
      {"one line still", 0x00, 0x09, -1}, {"super hi-res", 0x80, 0x09, -1},       {"back", 0x00, 0x09, -1},
      {"back, other buffer", 0x00, 0x09, -1}, {"still", 0x00, 0x09, -1},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.what);
    memory->write(0xC029, f.newVideo);
    memory->write(0xC034, f.border);
    if (f.changedRow >= 0) {
      for (size_t row : {size_t{0}, size_t{1}}) source[(f.changedRow + row) * rowBytes + 8] ^= 0x55;
    }
    video->finishFrame();
    IIgsVideo fresh(*megaIIVideo, *memory);
    const uint8_t* expected = fresh.render();
    ASSERT_EQ(std::memcmp(outputFrame(*video), expected, IIgsVideo::FRAME_BYTES), 0);
  }
}

// Frame after frame through both buffers, with random changes to the super
// hi-res bytes, palettes, control bytes (both modes, fill), the border, the
// Mega II mode now and then and the bare picture drawn in between: a super
// hi-res line whose bytes are unchanged keeps the rows its buffer holds, and
// every published frame must still equal the whole frame drawn afresh.
TEST_F(VideoTest, StillSuperHiResLinesMatchAFreshDrawingFrameAfterFrame) {
  std::mt19937 random(61);
  auto below = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  for (int line = 0; line < 200; ++line) {
    setScb(line, static_cast<uint8_t>(line % 3 == 0 ? 0x80 | (line & 15) : line & 0x2F));
    for (int i = 0; i < 160; ++i) memory->poke(0xE12000u + 160 * line + i, static_cast<uint8_t>(line * 7 + i * 13));
  }
  for (int palette = 0; palette < 16; ++palette) {
    for (int entry = 0; entry < 16; ++entry) setPalette(palette, entry, static_cast<uint16_t>(palette * 0x111 + entry * 0x0F1));
  }
  std::vector<uint8_t> picture(IIgsVideo::SUPER_HIRES_PICTURE_BYTES);
  for (int frame = 0; frame < 80; ++frame) {
    SCOPED_TRACE(frame);
    const int change = below(8);
    if (change == 0) memory->poke(0xE12000u + static_cast<uint32_t>(below(160 * 200)), static_cast<uint8_t>(below(256)));
    if (change == 1) setPalette(below(16), below(16), static_cast<uint16_t>(below(0x10000)));
    if (change == 2) setScb(below(200), static_cast<uint8_t>(below(256)));
    if (change == 5) {  // the mode alone: 640 or 320, fill
      const int line = below(200);
      setScb(line, static_cast<uint8_t>(memory->peek(0xE19D00u + line) ^ (below(2) ? 0x80 : 0x20)));
    }
    if (change == 3) memory->write(0xC034, static_cast<uint8_t>(below(16)));
    if (change == 4) video->renderSuperHiResPicture(picture.data());
    memory->write(0xC029, below(10) == 0 ? 0x00 : 0x80);
    video->finishFrame();
    IIgsVideo fresh(*megaIIVideo, *memory);
    const uint8_t* expected = fresh.render();
    ASSERT_EQ(std::memcmp(outputFrame(*video), expected, IIgsVideo::FRAME_BYTES), 0);
  }
}

// The border lines and the Mega II lines kept from two frames ago, over
// random changes of mode, border (some part-way down a frame) and picture:
// every frame drawn in one state must equal the whole frame drawn afresh.
TEST_F(VideoTest, StillBorderAndMegaIILinesMatchAFreshDrawingOverRandomChanges) {
  std::mt19937 random(62);
  auto below = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  uint8_t* source = megaIIVideo->backBuffer();
  const size_t rowBytes = Video::FRAME_WIDTH * 4;
  for (size_t i = 0; i < Video::FRAME_BYTES; ++i) {
    source[i] = static_cast<uint8_t>(i % 4 == 3 ? 0xFF : (i % rowBytes) * 5 + i / (2 * rowBytes) * 11);
  }
  for (int line = 0; line < 200; ++line) setPixels(line, {static_cast<uint8_t>(line), 0x5A});
  setPalette(0, 5, 0x0F0);
  std::vector<uint8_t> picture(IIgsVideo::SUPER_HIRES_PICTURE_BYTES);
  for (int frame = 0; frame < 120; ++frame) {
    SCOPED_TRACE(frame);
    const int change = below(8);
    if (change == 0) memory->write(0xC034, static_cast<uint8_t>(below(16)));
    if (change == 1) memory->write(0xC029, below(3) == 0 ? 0x80 : 0x00);
    if (change == 2) {  // a Mega II line's two source rows
      const size_t at = static_cast<size_t>(below(Video::FRAME_HEIGHT / 2)) * 2 * rowBytes + 4 * below(560);
      source[at] ^= 0x3C;
      source[at + rowBytes] ^= 0x3C;
    }
    if (change == 3) video->renderSuperHiResPicture(picture.data());
    // Part-way down the frame, the border or the mode changes: the frame
    // shows both, and the ones after it must come right again.
    const bool midFrame = change == 4 || change == 5;
    if (midFrame) {
      video->drawLinesTo(below(IIgsVideo::LINES));
      if (change == 4) memory->write(0xC034, static_cast<uint8_t>(below(16)));
      if (change == 5) memory->write(0xC029, static_cast<uint8_t>(memory->newVideo ^ 0x80));
    }
    video->finishFrame();
    if (midFrame) continue;
    IIgsVideo fresh(*megaIIVideo, *memory);
    const uint8_t* expected = fresh.render();
    ASSERT_EQ(std::memcmp(outputFrame(*video), expected, IIgsVideo::FRAME_BYTES), 0);
  }
}

// The picture's version tells a changed frame without comparing pixels: over
// random changes in both modes (a byte flipped on one frame and back on the
// next among them, which the two buffers alone would hide), every finished
// frame that differs from the one before has moved it, and still frames do
// not move it once both buffers hold the picture.
TEST_F(VideoTest, ThePictureVersionMovesWheneverAFinishedFrameDiffers) {
  std::mt19937 random(63);
  auto below = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  uint8_t* source = megaIIVideo->backBuffer();
  const size_t rowBytes = Video::FRAME_WIDTH * 4;
  for (size_t i = 0; i < Video::FRAME_BYTES; ++i) source[i] = static_cast<uint8_t>(i % 4 == 3 ? 0xFF : i * 3);
  for (int line = 0; line < 200; ++line) setPixels(line, {static_cast<uint8_t>(line), 0x5A});
  setPalette(0, 5, 0x0F0);
  std::vector<uint8_t> previous(IIgsVideo::FRAME_BYTES, 0);
  int differing = 0, still = 0;
  uint32_t flicker = 0;
  for (int frame = 0; frame < 160; ++frame) {
    SCOPED_TRACE(frame);
    const int change = below(10);
    if (change == 0) memory->write(0xC034, static_cast<uint8_t>(below(16)));
    if (change == 1) memory->write(0xC029, below(2) == 0 ? 0x80 : 0x00);
    if (change == 2) memory->poke(0xE12000u + static_cast<uint32_t>(below(160 * 200)), static_cast<uint8_t>(below(256)));
    if (change == 3) setPalette(0, below(16), static_cast<uint16_t>(below(0x1000)));
    if (change == 4) {
      const size_t at = static_cast<size_t>(below(Video::FRAME_HEIGHT / 2)) * 2 * rowBytes + 4 * below(560);
      source[at] ^= 0x3C;
      source[at + rowBytes] ^= 0x3C;
    }
    if (change == 5) {  // flipped now, back at the next frame
      flicker = 0xE12000u + static_cast<uint32_t>(below(160 * 200));
      memory->poke(flicker, static_cast<uint8_t>(memory->peek(flicker) ^ 0xFF));
    } else if (flicker != 0) {
      memory->poke(flicker, static_cast<uint8_t>(memory->peek(flicker) ^ 0xFF));
      flicker = 0;
    }
    const uint64_t before = video->pictureVersion();
    video->finishFrame();
    const bool differs = std::memcmp(outputFrame(*video), previous.data(), IIgsVideo::FRAME_BYTES) != 0;
    if (differs) {
      ++differing;
      EXPECT_NE(video->pictureVersion(), before);
    }
    std::memcpy(previous.data(), outputFrame(*video), IIgsVideo::FRAME_BYTES);
    // Two frames with nothing new: both buffers hold the picture, and the
    // version stands.
    if (change >= 6 && flicker == 0 && frame > 0) {
      video->finishFrame();
      const uint64_t settled = video->pictureVersion();
      video->finishFrame();
      EXPECT_EQ(video->pictureVersion(), settled);
      std::memcpy(previous.data(), outputFrame(*video), IIgsVideo::FRAME_BYTES);
      ++still;
    }
  }
  EXPECT_GT(differing, 40);
  EXPECT_GT(still, 20);
}

// The Mega II's lines are drawn as the beam passes them only while they
// can be seen: under super hi-res they wait, and are drawn as they were
// when they came due if the picture goes back to the Mega II's before their
// rows are drawn. A program that keeps writing a display page while it turns
// super hi-res on and off, run in stretches, shows every frame as the same
// program served after every instruction does, on each text and hi-res page.
TEST(IIgsMegaIILines, UnseenLinesShowAsTheyWereWhenTheBeamPassed) {
  const struct {
    const char* name;
    std::vector<uint8_t> switches;
    uint8_t page;  // the first of the four pages written
  } modes[] = {
      {"text page 1", {0xAD, 0x51, 0xC0}, 0x04},                                        // LDA $C051: text
      {"text page 2", {0xAD, 0x51, 0xC0, 0xAD, 0x55, 0xC0}, 0x08},                      // and PAGE2
      {"hi-res page 1", {0xAD, 0x50, 0xC0, 0xAD, 0x57, 0xC0}, 0x20},                    // graphics, HIRES
      {"hi-res page 2", {0xAD, 0x50, 0xC0, 0xAD, 0x57, 0xC0, 0xAD, 0x55, 0xC0}, 0x40},  // and PAGE2
  };
  // Each mode is run whole, whatever another showed.
  auto run = [](const std::vector<uint8_t>& switches, uint8_t p) {
    test::Code main(0xF000);
    main.op({0x78});  // SEI
    for (uint8_t b : switches) main.op({b});
    main.op({0xA2, 0x00})  // LDX #0
        .label("loop")
        .op({0x8A, 0x45, 0x10, 0x9F, 0x00, p, 0xE0})   // TXA; EOR $10; STA $E0pp00,X
        .op({0x9F, 0x00, uint8_t(p + 1), 0xE0})        // STA $E0pp00+$100,X
        .op({0x9F, 0x00, uint8_t(p + 2), 0xE0})        // STA $E0pp00+$200,X
        .op({0x9F, 0x00, uint8_t(p + 3), 0xE0, 0xE8})  // STA $E0pp00+$300,X; INX
        .op({0x8A, 0x29, 0x0F})                        // TXA; AND #$0F
        .branch(0xD0, "loop")                          // BNE: every 16 bytes
        .op({0xAD, 0x29, 0xC0, 0x49, 0x80})            // LDA $C029; EOR #$80
        .op({0x8D, 0x29, 0xC0, 0xE6, 0x10})            // STA $C029: super hi-res on or off; INC $10
        .branch(0xD0, "loop")                          // BNE
        .op({0xE6, 0x11})                              // INC $11
        .branch(0x80, "loop");                         // BRA
    test::Code handler(0xF400);
    handler.op({0x40});  // RTI
    const std::vector<uint8_t> rom = test::romRunning(main, handler);
    auto make = [&rom] {
      auto machine = std::make_unique<IIgsMachine>(256 * 1024);
      machine->memory->clock.seconds = 0;
      machine->init(rom.data(), rom.size(), roms::ROM_CHAR.data(), roms::ROM_CHAR.size());
      return machine;
    };
    std::unique_ptr<IIgsMachine> stretched = make();
    std::unique_ptr<IIgsMachine> stepped = make();
    std::mt19937 random(29);
    int frames = 0;
    while (frames < 60) {
      const auto count = static_cast<int32_t>(std::uniform_int_distribution<int>(1, 6000)(random));
      const uint64_t target = stretched->memory->cycles + static_cast<uint64_t>(count);
      stretched->runCycles(count);
      while (stepped->memory->cycles < target) stepped->step();
      ASSERT_EQ(stretched->memory->cycles, stepped->memory->cycles);
      ASSERT_EQ(stretched->isFrameReady(), stepped->isFrameReady());
      if (!stretched->isFrameReady()) continue;
      stretched->clearFrameReady();
      stepped->clearFrameReady();
      ++frames;
      SCOPED_TRACE(frames);
      ASSERT_EQ(0, std::memcmp(stretched->framebuffer(), stepped->framebuffer(), stretched->framebufferSize()));
    }
    const int flips = stretched->memory->peek(0x10) | stretched->memory->peek(0x11) << 8;
    EXPECT_GT(flips, 1000) << "super hi-res switched on and off";
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    run(mode.switches, mode.page);
  }
}

// The sixteen colours the Control Panel offers for the border, the text and
// its background, by number, as the video generator shows them.
TEST(IIgsVideoColours, FixedColoursForBorderAndText) {
  const struct {
    const char* name;
    uint32_t argb;
  } colours[16] = {{"black", 0xFF000000u},       {"deep red", 0xFFDD0033u},   {"dark blue", 0xFF000099u},
                   {"purple", 0xFFDD22DDu},      {"dark green", 0xFF007722u}, {"dark grey", 0xFF555555u},
                   {"medium blue", 0xFF2222FFu}, {"light blue", 0xFF66AAFFu}, {"brown", 0xFF885522u},
                   {"orange", 0xFFFF6600u},      {"light grey", 0xFFAAAAAAu}, {"pink", 0xFFFF9988u},
                   {"light green", 0xFF11DD11u}, {"yellow", 0xFFFFFF00u},     {"aquamarine", 0xFF44FF99u},
                   {"white", 0xFFFFFFFFu}};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(IIgsVideo::vgcColourARGB(i), colours[i].argb) << i << " " << colours[i].name;
    EXPECT_EQ(IIgsVideo::vgcPaletteARGB()[static_cast<size_t>(i)], colours[i].argb) << i << " " << colours[i].name;
  }
  EXPECT_EQ(IIgsVideo::vgcColourARGB(0x1F), IIgsVideo::vgcColourARGB(15));
}

}  // namespace
}  // namespace k7m::iigs
