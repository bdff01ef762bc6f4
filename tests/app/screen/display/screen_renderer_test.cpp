// ctest-labels: real display
#include <array>
#include <chrono>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>
#include <SDL_opengl.h>
#include <unistd.h>

#include "app/platform/host_services.h"
#include "app/screen/gl_screen_renderer.h"
#include "app/screen/no_signal.h"
#include "app/screen/screen_feed.h"
#include "core/machine_profile.h"
#include "core/disk/disk_controller.h"
#include "core/machine/emulator.h"
#include "support/testdata.h"
#include "support/gl_window.h"
#include "support/screenshots.h"

namespace k7m::native {
namespace {

const std::string SHADER = std::string(TESSAN_SOURCE_RESOURCES_DIR) + "/crt.glsl";

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  float luma(int x, int y) const {
    const uint8_t* p = at(x, y);
    return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
  }
  bool sameRgb(int x0, int y0, int x1, int y1) const { return std::memcmp(at(x0, y0), at(x1, y1), 3) == 0; }
};

// Pictures for a person to look at.
void savePng(const std::string& name, const Image& image) {
  const std::string path = screenshotPath(name + ".png");
  EXPECT_TRUE(savePngFile(path, image.rgba, image.width, image.height)) << path;
}

// One OpenGL 3.3 core window for the whole program.
class GlContext : public ::testing::Environment {
 public:
  void SetUp() override { openGlWindow(64, 64, window, context); }
  void TearDown() override { closeGlWindow(window, context); }
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
};

GlContext* const glEnvironment = static_cast<GlContext*>(::testing::AddGlobalTestEnvironment(new GlContext));

// The renderer as the display settings leave it with every effect at zero.
CrtParams crtOff() {
  CrtParams p;
  p.frameEdge = 0.0f;
  return p;
}

Image draw(ScreenRenderer& r, int width, int height, float scale = 1.0f) {
  Image image;
  EXPECT_NE(r.render(width, height, scale), nullptr);
  EXPECT_TRUE(r.readPixels(image.rgba, image.width, image.height));
  return image;
}

Image solidFrame(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
  Image f{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (size_t i = 0; i < f.rgba.size(); i += 4) {
    f.rgba[i] = red;
    f.rgba[i + 1] = green;
    f.rgba[i + 2] = blue;
    f.rgba[i + 3] = 255;
  }
  return f;
}

// The enhanced IIe after the DOS 3.3 master has greeted and BASIC waits.
const Image* dosGreeting() {
  static Image frame;
  static bool tried = false;
  if (tried) return frame.rgba.empty() ? nullptr : &frame;
  tried = true;
  auto bytes = tessan::test::readBytes(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  if (!bytes) return nullptr;
  Emulator machine(MachineId::AppleIIe, VideoStandard::NTSC);
  machine.init();
  if (!machine.diskController() ||
      !machine.diskController()->insertDisk(0, bytes->data(), bytes->size(), "dos33-system-master.dsk")) {
    return nullptr;
  }
  std::vector<float> audio(800 * 2);
  bool greeted = false;
  for (int chunk = 0; chunk < 60 * 25 && !greeted; ++chunk) {
    machine.generateStereoAudioSamples(audio.data(), 800);
    greeted = std::string(machine.readScreenText(0, 0, 23, 79)).find("DOS VERSION 3.3") != std::string::npos;
  }
  if (!greeted) return nullptr;
  for (int chunk = 0; chunk < 120; ++chunk) machine.generateStereoAudioSamples(audio.data(), 800);
  const MachineProfile& profile = machine.getProfile();
  frame.width = profile.frameWidth;
  frame.height = profile.frameHeight;
  const uint8_t* pixels = machine.getFramebuffer();
  frame.rgba.assign(pixels, pixels + profile.frameBufferBytes());
  return &frame;
}

// The enhanced IIe showing hi-res colour bars: every byte pattern of the
// four hi-res colours in both palettes, band after band.
const Image& colourBars() {
  static Image frame;
  if (!frame.rgba.empty()) return frame;
  Emulator machine(MachineId::AppleIIe, VideoStandard::NTSC);
  machine.init();
  std::vector<float> audio(800 * 2);
  machine.generateStereoAudioSamples(audio.data(), 800);
  const uint8_t patterns[][2] = {{0x2A, 0x55}, {0x55, 0x2A}, {0xAA, 0xD5}, {0xD5, 0xAA}, {0x7F, 0x7F}, {0x00, 0x00}};
  for (int y = 0; y < 192; ++y) {
    const uint16_t row = static_cast<uint16_t>(0x2000 + (y & 7) * 0x400 + ((y >> 3) & 7) * 0x80 + (y >> 6) * 0x28);
    for (int x = 0; x < 40; ++x) {
      const auto& band = patterns[(x / 7 + y / 48) % 6];
      machine.writeMemory(static_cast<uint16_t>(row + x), band[x & 1]);
    }
  }
  for (uint16_t sw : {0xC050, 0xC052, 0xC054, 0xC057}) machine.readMemory(sw);
  for (int i = 0; i < 3; ++i) machine.generateStereoAudioSamples(audio.data(), 800);
  const MachineProfile& profile = machine.getProfile();
  frame.width = profile.frameWidth;
  frame.height = profile.frameHeight;
  const uint8_t* pixels = machine.getFramebuffer();
  frame.rgba.assign(pixels, pixels + profile.frameBufferBytes());
  return frame;
}

#define REQUIRE_GREETING(name)                                                      \
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk")); \
  const Image* name = dosGreeting();                                                \
  ASSERT_NE(name, nullptr) << "the IIe did not greet from the DOS 3.3 master"

std::unique_ptr<ScreenRenderer> makeRenderer(const CrtParams& params, std::function<double()> clock = {}) {
  auto r = makeGlScreenRenderer(SHADER, std::move(clock));
  EXPECT_EQ(r->error(), "");
  r->setParams(params);
  return r;
}

void upload(ScreenRenderer& r, const Image& frame) { r.upload(frame.rgba.data(), frame.width, frame.height); }

TEST(ScreenRendererSetUp, MissingOrBrokenShaderDrawsNothing) {
  auto missing = makeGlScreenRenderer("/nonexistent/crt.glsl");
  EXPECT_EQ(missing->error(), "crt.glsl is missing from the resources folder");
  Image frame = solidFrame(8, 8, 255, 255, 255);
  upload(*missing, frame);
  EXPECT_EQ(missing->render(64, 64, 1.0f), nullptr);

  const auto broken = std::filesystem::temp_directory_path() / ("tessan-broken-crt-" + std::to_string(::getpid()) + ".glsl");
  std::ofstream(broken) << "void crtVertex( {\n";
  auto bad = makeGlScreenRenderer(broken.string());
  std::filesystem::remove(broken);
  EXPECT_EQ(bad->error().rfind("crt.glsl: ", 0), 0u) << bad->error();
  upload(*bad, frame);
  EXPECT_EQ(bad->render(64, 64, 1.0f), nullptr);
  std::vector<uint8_t> pixels{1, 2, 3};
  int w = 7, h = 9;
  EXPECT_FALSE(bad->readPixels(pixels, w, h));
}

TEST(ScreenRendererSetUp, NothingToDrawBeforeTheFirstFrameOrAtNoSize) {
  auto r = makeRenderer(crtOff());
  EXPECT_EQ(r->render(64, 64, 1.0f), nullptr);
  std::vector<uint8_t> pixels{1, 2, 3};
  int w = 7, h = 9;
  EXPECT_FALSE(r->readPixels(pixels, w, h));
  EXPECT_EQ(pixels.size(), 3u);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 9);
  Image frame = solidFrame(8, 8, 255, 255, 255);
  upload(*r, frame);
  EXPECT_EQ(r->render(0, 64, 1.0f), nullptr);
  EXPECT_EQ(r->render(64, -1, 1.0f), nullptr);
  EXPECT_FALSE(r->readPixels(pixels, w, h));
  EXPECT_NE(r->render(64, 64, 1.0f), nullptr);
  // Later renders redraw the last frame without a new upload.
  EXPECT_NE(r->render(64, 64, 1.0f), nullptr);
  // Frames with no pixels or impossible sizes are refused; the last good one stays.
  Image black = solidFrame(8, 8, 0, 0, 0);
  r->upload(nullptr, 8, 8);
  r->upload(black.rgba.data(), -8, 8);
  r->upload(black.rgba.data(), 8, 0);
  r->upload(black.rgba.data(), 100000, 100000);
  Image out = draw(*r, 64, 64);
  EXPECT_EQ(out.at(32, 32)[0], 255);
  // An output no texture can hold draws nothing; the last picture stays readable.
  EXPECT_EQ(r->render(1 << 20, 16, 1.0f), nullptr);
  EXPECT_TRUE(r->readPixels(pixels, w, h));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(pixels.size(), 64u * 64u * 4u);
}

// Nearest-neighbour sampling keeps the source's two values; bilinear blends them.
TEST(ScreenRendererSetUp, SharpPixelsChooseTheFilter) {
  Image stripes = solidFrame(16, 16, 0, 0, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; x += 2) std::memset(&stripes.rgba[(static_cast<size_t>(y) * 16 + x) * 4], 255, 3);
  for (bool sharp : {true, false}) {
    CrtParams p = crtOff();
    p.sharpPixels = sharp;
    auto r = makeRenderer(p);
    upload(*r, stripes);
    Image out = draw(*r, 160, 160);
    int between = 0;
    for (int x = 20; x < 140; ++x) between += out.at(x, 80)[0] > 10 && out.at(x, 80)[0] < 245;
    if (sharp) {
      EXPECT_EQ(between, 0);
    } else {
      EXPECT_GT(between, 30);
    }
  }
}

TEST(ScreenRendererFrames, TheLastUploadWinsAndTheOutputFollowsTheAskedSize) {
  auto r = makeRenderer(crtOff());
  Image red = solidFrame(560, 384, 255, 0, 0);
  Image blue = solidFrame(736, 448, 0, 0, 255);
  upload(*r, red);
  upload(*r, blue);
  Image out = draw(*r, 300, 200);
  EXPECT_EQ(out.width, 300);
  EXPECT_EQ(out.height, 200);
  EXPECT_EQ(out.at(150, 100)[2], 255);
  EXPECT_EQ(out.at(150, 100)[0], 0);
  out = draw(*r, 1120, 768, 2.0f);
  EXPECT_EQ(out.rgba.size(), 3440640u);
  EXPECT_EQ(out.at(0, 0)[2], 255);
  EXPECT_EQ(out.at(1119, 767)[3], 255);
}

// With sharp pixels and every effect off, the screen shows the machine's frame
// exactly: each frame pixel becomes a block of whole output pixels.
TEST(ScreenRendererPicture, SharpPixelsWithTheCrtOffShowTheFrameExactly) {
  REQUIRE_GREETING(frame);
  auto r = makeRenderer(crtOff());
  upload(*r, *frame);
  struct Size {
    int width, height;
    float scale;
  };
  for (Size s : {Size{560, 384, 1.0f}, Size{1120, 768, 2.0f}, Size{1680, 1152, 1.0f}}) {
    Image out = draw(*r, s.width, s.height, s.scale);
    ASSERT_EQ(out.width, s.width);
    int mismatches = 0;
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        const uint8_t* want = frame->at(x * frame->width / out.width, y * frame->height / out.height);
        if (std::memcmp(out.at(x, y), want, 3) != 0 && ++mismatches < 5) {
          ADD_FAILURE() << s.width << "x" << s.height << " pixel " << x << "," << y;
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << s.width << "x" << s.height;
    if (s.width == 1120) savePng("iie-greeting-crt-off", out);
  }
  // A colour picture too, so that no channel can trade places unseen.
  const Image& bars = colourBars();
  upload(*r, bars);
  Image out = draw(*r, 1120, 768, 2.0f);
  savePng("iie-colour-bars-crt-off", out);
  int mismatches = 0, colourful = 0;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const uint8_t* want = bars.at(x / 2, y / 2);
      mismatches += std::memcmp(out.at(x, y), want, 3) != 0;
      colourful += std::abs(want[0] - want[2]) > 64;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(colourful, 100000);
  // The greeting has text: the comparison was not of two black pictures.
  int lit = 0;
  for (int y = 0; y < frame->height; ++y)
    for (int x = 0; x < frame->width; ++x) lit += frame->luma(x, y) > 128;
  EXPECT_GT(lit, 1000);
}

// Every scan line is two frame rows: the beam draws the first, the second is
// the dark gap between lines.
TEST(ScreenRendererPicture, ScanlinesDarkenTheOddRows) {
  REQUIRE_GREETING(frame);
  CrtParams p = crtOff();
  p.scanlines = 1.0f;
  auto r = makeRenderer(p);
  upload(*r, *frame);
  for (int factor : {1, 2}) {
    Image out = draw(*r, 560 * factor, 384 * factor, static_cast<float>(factor));
    double even = 0, odd = 0;
    for (int y = 0; y < out.height; ++y) {
      const int frameRow = y / factor;
      for (int x = 0; x < out.width; ++x) (frameRow % 2 ? odd : even) += out.luma(x, y);
    }
    EXPECT_GT(even, 0.0);
    EXPECT_LT(odd, 0.5 * even) << "at " << factor << "x";
    if (factor == 2) savePng("iie-greeting-scanlines", out);
  }
}

TEST(ScreenRendererPicture, MaskTypesPaintStripesOrStaggeredTriads) {
  Image white = solidFrame(560, 384, 255, 255, 255);
  for (int type : {0, 1}) {
    for (float scale : {1.0f, 2.0f}) {
      SCOPED_TRACE(std::string("mask type ") + std::to_string(type) + " at scale " + std::to_string(scale));
      CrtParams p = crtOff();
      p.shadowMask = 1.0f;
      p.maskType = type;
      auto r = makeRenderer(p);
      upload(*r, white);
      Image out = draw(*r, 1120, 768, scale);
      const int unit = static_cast<int>(scale);
      int columnsDiffer = 0, rowsDiffer = 0;
      for (int y = 100; y < 120; ++y) {
        for (int x = 100; x < 160; ++x) {
          columnsDiffer += !out.sameRgb(x, y, x + 1, y);
          rowsDiffer += !out.sameRgb(x, y, x, y + unit);
        }
      }
      EXPECT_GT(columnsDiffer, 0);
      if (type == 0) {
        // Vertical stripes: constant down a column, one colour a point wide, period three points.
        EXPECT_EQ(rowsDiffer, 0);
        for (int x = 100; x < 160; ++x) {
          EXPECT_TRUE(out.sameRgb(x, 200, x + 3 * unit, 200)) << x;
          const uint8_t* px = out.at(x, 200);
          const int k = (x / unit) % 3;
          EXPECT_GT(px[k], px[(k + 1) % 3]) << x;
          EXPECT_GT(px[k], px[(k + 2) % 3]) << x;
        }
      } else {
        EXPECT_GT(rowsDiffer, 0);
      }
      if (scale == 1.0f) savePng(type == 0 ? "white-aperture-grille" : "white-shadow-mask", out);
    }
    // Across a wide picture the mask keeps its pattern: every stretch of a
    // whole number of periods averages to the same colour, with no bands.
    CrtParams p = crtOff();
    p.shadowMask = 1.0f;
    p.maskType = type;
    auto r = makeRenderer(p);
    upload(*r, white);
    Image wide = draw(*r, 1262, 866, 1.0f);
    const auto average = [&](int x0) {
      std::array<int, 3> sum{};
      for (int y = 400; y < 412; ++y)
        for (int x = x0; x < x0 + 60; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += wide.at(x, y)[c];
      return sum;
    };
    const std::array<int, 3> first = average(0);
    for (int x0 = 60; x0 + 60 <= 1262; x0 += 60) EXPECT_EQ(average(x0), first) << "mask type " << type << " at " << x0;
  }
}

TEST(ScreenRendererPicture, CurvatureBendsTheTubeInsideTheBezel) {
  REQUIRE_GREETING(frame);
  CrtParams p = crtOff();
  p.curvature = 1.0f;
  p.screenInset = 1.0f;
  p.frameEdge = 0.02f;
  p.bezelRed = 0x50 / 255.0f;
  p.bezelGreen = 0x60 / 255.0f;
  p.bezelBlue = 0xA0 / 255.0f;
  auto r = makeRenderer(p);
  upload(*r, *frame);
  Image out = draw(*r, 1120, 768, 2.0f);
  savePng("iie-greeting-curved-bezel", out);
  const int w = out.width, h = out.height;
  // The reflection in the bezel blends colour only: the picture stays opaque.
  for (size_t i = 3; i < out.rgba.size(); i += 4) ASSERT_EQ(out.rgba[i], 255) << i / 4;
  for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2, 2}, {2, h / 2}}) {
    const uint8_t* px = out.at(x, y);
    EXPECT_NEAR(px[0], 0x50, 3) << x << "," << y;
    EXPECT_NEAR(px[1], 0x60, 3) << x << "," << y;
    EXPECT_NEAR(px[2], 0xA0, 3) << x << "," << y;
  }
  // The centre of the picture is where it was.
  Image flat;
  {
    auto plain = makeRenderer(crtOff());
    upload(*plain, *frame);
    flat = draw(*plain, 1120, 768, 2.0f);
  }
  EXPECT_TRUE(std::memcmp(out.at(w / 2, h / 2), flat.at(w / 2, h / 2), 3) == 0);
  // The tube's side edge bows: it reaches further out at mid-height than near the top.
  auto firstTubeColumn = [&](int y) {
    for (int x = 0; x < w / 2; ++x) {
      if (out.luma(x, y) < 20.0f) return x;  // the frame's black border, not the bezel
    }
    return -1;
  };
  const int middle = firstTubeColumn(h / 2);
  const int nearTop = firstTubeColumn(h / 8);
  ASSERT_GT(middle, 0);
  ASSERT_GT(nearTop, 0);
  EXPECT_LT(middle + 4, nearTop);
}

TEST(ScreenRendererPicture, MonochromePhosphors) {
  REQUIRE_GREETING(frame);
  // Over the lit pixels: which channel leads.
  struct Case {
    int mode;
    const char* name;
  };
  for (Case c : {Case{1, "green"}, Case{2, "amber"}, Case{3, "white"}}) {
    CrtParams p = crtOff();
    p.monochromeMode = c.mode;
    auto r = makeRenderer(p);
    upload(*r, *frame);
    Image out = draw(*r, 560, 384);
    double sum[3] = {0, 0, 0};
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x)
        for (int k = 0; k < 3; ++k) sum[k] += out.at(x, y)[k];
    ASSERT_GT(sum[0] + sum[1] + sum[2], 0.0) << c.name;
    if (c.mode == 1) {
      EXPECT_GT(sum[1], 2.0 * sum[0]);
      EXPECT_GT(sum[1], 2.0 * sum[2]);
    } else if (c.mode == 2) {
      EXPECT_GT(sum[0], sum[1]);
      EXPECT_GT(sum[1], 2.0 * sum[2]);
    } else {
      EXPECT_NEAR(sum[0] / sum[2], 1.0, 0.1);
      EXPECT_NEAR(sum[1] / sum[2], 1.0, 0.1);
    }
  }
}

TEST(ScreenRendererPicture, BeamMarkerShowsTheLineAndTheSpot) {
  Image black = solidFrame(560, 384, 0, 0, 0);
  CrtParams p = crtOff();
  p.beamY = 0.5f;
  p.beamX = 0.25f;
  auto r = makeRenderer(p);
  upload(*r, black);
  Image out = draw(*r, 560, 384);
  // The beam's line, across the picture, in red.
  EXPECT_GT(out.at(400, 192)[0], 60);
  EXPECT_LT(out.at(400, 192)[1], out.at(400, 192)[0]);
  EXPECT_EQ(out.luma(400, 180), 0.0f);
  // The spot where the beam is.
  EXPECT_GT(out.luma(140, 192), 150.0f);
  EXPECT_LT(out.luma(400, 192), 100.0f);
}

// Persistence keeps a fading trail of what was bright, only while burn-in is on.
TEST(ScreenRendererPicture, BurnInLeavesATrailUntilCleared) {
  Image white = solidFrame(560, 384, 255, 255, 255);
  Image black = solidFrame(560, 384, 0, 0, 0);
  {
    // Persistence is taken on every fourth frame only: three white frames and
    // a black fourth leave nothing.
    CrtParams p = crtOff();
    p.burnIn = 1.0f;
    auto r = makeRenderer(p);
    upload(*r, white);
    for (int i = 0; i < 3; ++i) draw(*r, 280, 192);
    upload(*r, black);
    EXPECT_EQ(draw(*r, 280, 192).luma(140, 96), 0.0f);
  }
  {
    // Another model's frame size starts a fresh memory.
    CrtParams p = crtOff();
    p.burnIn = 1.0f;
    auto r = makeRenderer(p);
    upload(*r, white);
    for (int i = 0; i < 4; ++i) draw(*r, 280, 192);
    Image iigsBlack = solidFrame(736, 448, 0, 0, 0);
    upload(*r, iigsBlack);
    EXPECT_EQ(draw(*r, 280, 192).luma(140, 96), 0.0f);
  }
  for (float amount : {1.0f, 0.0009f}) {
    SCOPED_TRACE(amount);
    CrtParams p = crtOff();
    p.burnIn = amount;
    auto r = makeRenderer(p);
    upload(*r, white);
    for (int i = 0; i < 4; ++i) draw(*r, 280, 192);
    upload(*r, black);
    Image trail = draw(*r, 280, 192);
    if (amount >= 1.0f) {
      EXPECT_GT(trail.luma(140, 96), 100.0f);
      r->clearPersistence();
      Image cleared = draw(*r, 280, 192);
      EXPECT_EQ(cleared.luma(140, 96), 0.0f);
    } else {
      EXPECT_EQ(trail.luma(140, 96), 0.0f);
    }
  }
}

// With no machine powered the screen shows the no-signal picture; the tube's
// own interference keeps it moving.
TEST(ScreenRendererNoSignal, ShownWhileUnpoweredAndAnimatedByTheTube) {
  Image frame{560, 384, buildNoSignalFrame(560, 384, noSignalMachineName("Apple IIe Enhanced"))};
  double seconds = 10.0;
  auto r = makeRenderer(crtOff(), [&seconds] { return seconds; });
  ScreenFeed feed;
  feed.update(*r, false, nullptr, &APPLE_IIE_PROFILE);
  Image out = draw(*r, 560, 384);
  EXPECT_EQ(out.rgba, frame.rgba);

  CrtParams p;
  p.curvature = 0.3f;
  p.scanlines = 0.6f;
  p.shadowMask = 0.3f;
  p.phosphorGlow = 0.4f;
  p.staticNoise = 0.25f;
  p.flicker = 0.3f;
  p.vignette = 0.3f;
  p.screenInset = 0.4f;
  p.sharpPixels = false;
  r->setParams(p);
  Image first = draw(*r, 1120, 768, 2.0f);
  Image still = draw(*r, 1120, 768, 2.0f);
  seconds += 0.04;
  Image second = draw(*r, 1120, 768, 2.0f);
  EXPECT_EQ(first.rgba, still.rgba) << "the tube stands still while no time passes";
  EXPECT_NE(first.rgba, second.rgba);
  // Still legible: the title's rows are bright, the rows above are not.
  double title = 0, above = 0;
  for (int x = 300; x < 820; ++x) {
    for (int y = 296; y < 336; ++y) title += first.luma(x, y);
    for (int y = 200; y < 240; ++y) above += first.luma(x, y);
  }
  EXPECT_GT(title, 8.0 * above + 1.0);
  savePng("no-signal-crt", first);
}

// A typical CRT look, saved for a person to judge.
TEST(ScreenRendererPicture, TypicalCrtLook) {
  REQUIRE_GREETING(frame);
  CrtParams p;
  p.curvature = 0.35f;
  p.scanlines = 0.55f;
  p.beamBloom = 0.6f;
  p.shadowMask = 0.35f;
  p.phosphorGlow = 0.35f;
  p.vignette = 0.3f;
  p.screenInset = 0.5f;
  p.ambientLight = 0.2f;
  p.sharpPixels = false;
  p.sharpness = 0.5f;
  for (int mode : {0, 1}) {
    p.monochromeMode = mode;
    auto r = makeRenderer(p);
    upload(*r, *frame);
    Image out = draw(*r, 1280, 960, 1.0f);
    savePng(mode == 0 ? "iie-greeting-crt" : "iie-greeting-crt-green", out);
  }
  p.monochromeMode = 0;
  auto r = makeRenderer(p);
  upload(*r, colourBars());
  Image bars = draw(*r, 1280, 960, 1.0f);
  savePng("iie-colour-bars-crt", bars);
  // The orange band keeps its hue through the tube.
  const uint8_t* orange = bars.at(640, 150);
  EXPECT_GT(orange[0], orange[1]);
  EXPECT_GT(orange[1], orange[2]);
}

// The returned texture is what the user interface draws: Dear ImGui's OpenGL
// backend shows it as an image, with the renderer drawing between the start
// of the interface's frame and its rendering, as the screen window does.
TEST(ScreenRendererInTheInterface, DearImGuiShowsTheReturnedPicture) {
  Image quarters = solidFrame(2, 2, 0, 0, 0);
  const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (int i = 0; i < 4; ++i) std::memcpy(&quarters.rgba[static_cast<size_t>(i) * 4], colours[i], 3);
  auto r = makeRenderer(crtOff());
  upload(*r, quarters);

  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(glEnvironment->window, glEnvironment->context));
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
  unsigned char pixels[4][4] = {};
  for (int frame = 0; frame < 2; ++frame) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    void* texture = r->render(64, 64, 1.0f);
    ASSERT_NE(texture, nullptr);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(64, 64));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("Screen", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ImGui::Image(ImTextureRef(static_cast<ImTextureID>(reinterpret_cast<uintptr_t>(texture))), ImVec2(64, 64));
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::Render();
    glViewport(0, 0, 64, 64);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // The window's framebuffer counts rows from the bottom.
    glReadPixels(16, 47, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels[0]);
    glReadPixels(47, 47, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels[1]);
    glReadPixels(16, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels[2]);
    glReadPixels(47, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels[3]);
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pixels[i][0], colours[i][0]) << i;
    EXPECT_EQ(pixels[i][1], colours[i][1]) << i;
    EXPECT_EQ(pixels[i][2], colours[i][2]) << i;
  }
}

}  // namespace
}  // namespace k7m::native
