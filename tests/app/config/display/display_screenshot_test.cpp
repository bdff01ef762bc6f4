// ctest-labels: display
// The Display Settings window and the CRT picture it sets up, drawn in a real
// OpenGL window with Mesa's software renderer, with two different presets.
// Writes screenshots for a person to look at and checks pixels that only a
// correct drawing gives.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>

#include <unistd.h>

#include "app/config/display.h"
#include "app/platform/host_services.h"
#include "app/screen/gl_screen_renderer.h"
#include "app/ui/theme.h"
#include "core/machine_profile.h"
#include "support/imgui_frame.h"

namespace k7m::native {
namespace {

namespace fs = std::filesystem;

constexpr int WIDTH = 1000;
constexpr int HEIGHT = 1000;
constexpr int SOURCE_WIDTH = 560;
constexpr int SOURCE_HEIGHT = 384;

// Colour bars over the top half, white "text" blocks on black below: enough
// to tell a colour picture from a monochrome one.
std::vector<uint8_t> testFrame() {
  static const uint32_t BARS[] = {0xFF0000, 0x00C000, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  std::vector<uint8_t> rgba(static_cast<size_t>(SOURCE_WIDTH) * SOURCE_HEIGHT * 4, 0);
  for (int y = 0; y < SOURCE_HEIGHT; ++y) {
    for (int x = 0; x < SOURCE_WIDTH; ++x) {
      uint32_t colour = 0;
      if (y < SOURCE_HEIGHT / 2) {
        colour = BARS[x * 7 / SOURCE_WIDTH];
      } else if ((y / 16) % 2 == 0 && (x / 14) % 3 != 2 && y % 16 >= 2) {
        colour = 0xFFFFFF;
      }
      uint8_t* p = &rgba[(static_cast<size_t>(y) * SOURCE_WIDTH + x) * 4];
      p[0] = static_cast<uint8_t>(colour >> 16);
      p[1] = static_cast<uint8_t>(colour >> 8);
      p[2] = static_cast<uint8_t>(colour);
      p[3] = 255;
    }
  }
  return rgba;
}

class DisplayScreenshots : public ImGuiScreen<WIDTH, HEIGHT> {
 protected:
  void SetUp() override {
    ImGuiScreen::SetUp();
    folder = fs::temp_directory_path() / ("tessan-display-shots-" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override {
    ImGuiScreen::TearDown();
    fs::remove_all(folder);
  }

  Rgb at(const std::vector<uint8_t>& image, int width, ImVec2 point) const {
    const size_t offset = (static_cast<size_t>(point.y) * width + static_cast<size_t>(point.x)) * 4;
    return {image[offset], image[offset + 1], image[offset + 2]};
  }

  fs::path folder;
};

// Where the badge of gallery tile n sits, from the window's layout.
ImVec2 badgeOf(int n) {
  ImGuiWindow* window = ImGui::FindWindowByName("Display Settings");
  const float font = ImGui::GetFontSize();
  const ImVec2 origin(window->DC.CursorStartPos.x,
                      window->DC.CursorStartPos.y + font * 0.88f + 4.0f + ImGui::GetStyle().ItemSpacing.y);
  const float tileWidth = (440.0f - 24.0f) / 4.0f;
  const float tileHeight = font * 0.88f + 0.68f * (tileWidth - 20.0f) + 21.0f;
  return ImVec2(origin.x + static_cast<float>(n % 4) * (tileWidth + 8.0f) + tileWidth - 10.0f,
                origin.y + static_cast<float>(n / 4) * (tileHeight + 8.0f) + 10.0f);
}

TEST_F(DisplayScreenshots, WindowWithTwoPresetsAndAProfile) {
  Display display((folder / "display-profiles.ini").string());
  display.setMachine(APPLE_IIE_PROFILE);
  upsertProfile(display.profiles, "Night Owl", {{"scanlines", 100}, {"vignette", 100}, {"colorMode", 3}});
  bool open = true;
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
    display.drawWindow(&open);
  };
  struct Shot {
    const char* preset;
    int page;
    int tile;
    const char* file;
  };
  for (const Shot shot :
       {Shot{"solid", 0, 1, "display-window-solid.png"}, Shot{"amber", 1, 5, "display-window-amber.png"}}) {
    display.chooseTile(shot.preset);
    display.page = shot.page;
    for (int i = 0; i < 3; ++i) frame(draw);  // auto-resize settles
    ASSERT_TRUE(savePngFile(screenshotPath(shot.file), pixels, WIDTH, HEIGHT));
    // The badge of the selected tile is filled with the accent colour, and
    // the other preset's tile has none.
    const ImVec4 colour = ImGui::ColorConvertU32ToFloat4(ImGui::GetColorU32(ImGuiCol_CheckMark));
    const ImVec2 badge = badgeOf(shot.tile);
    const Rgb got = at(pixels, WIDTH, ImVec2(badge.x - 4, badge.y - 4));
    EXPECT_NEAR(got.r, colour.x * 255, 12) << shot.preset;
    EXPECT_NEAR(got.g, colour.y * 255, 12) << shot.preset;
    EXPECT_NEAR(got.b, colour.z * 255, 12) << shot.preset;
    const ImVec2 other = badgeOf(shot.tile == 1 ? 5 : 1);
    const Rgb none = at(pixels, WIDTH, ImVec2(other.x - 4, other.y - 4));
    EXPECT_GT(std::abs(none.r - got.r) + std::abs(none.g - got.g) + std::abs(none.b - got.b), 60) << shot.preset;
    ImGuiWindow* window = ImGui::FindWindowByName("Display Settings");
    ASSERT_NE(window, nullptr);
    EXPECT_GE(window->Size.x, 440.0f);
  }

  // Hand-tuned settings get a tile of their own after the profiles, selected.
  display.current().settings.scanlines = 55;
  display.changed("scanlines");
  display.page = 3;
  for (int i = 0; i < 3; ++i) frame(draw);
  ASSERT_TRUE(savePngFile(screenshotPath("display-window-custom.png"), pixels, WIDTH, HEIGHT));
  const ImVec4 accent = ImGui::ColorConvertU32ToFloat4(ImGui::GetColorU32(ImGuiCol_CheckMark));
  const ImVec2 badge = badgeOf(7);
  const Rgb got = at(pixels, WIDTH, ImVec2(badge.x - 4, badge.y - 4));
  EXPECT_NEAR(got.b, accent.z * 255, 12);
  EXPECT_NEAR(got.r, accent.x * 255, 12);
}

TEST_F(DisplayScreenshots, ThePictureFollowsThePreset) {
  std::unique_ptr<ScreenRenderer> renderer =
      makeGlScreenRenderer(std::string(TESSAN_SOURCE_RESOURCES_DIR) + "/crt.glsl");
  ASSERT_EQ(renderer->error(), "");
  Display display((folder / "display-profiles.ini").string());
  display.setMachine(APPLE_IIE_PROFILE);
  const std::vector<uint8_t> source = testFrame();
  constexpr int OUT_WIDTH = 840;
  constexpr int OUT_HEIGHT = 576;
  struct Picture {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
  };
  const auto shoot = [&](const char* preset, const char* file) {
    display.chooseTile(preset);
    display.applyToRenderer(*renderer, -1, -1);
    Picture picture;
    for (int i = 0; i < 4; ++i) {
      renderer->upload(source.data(), SOURCE_WIDTH, SOURCE_HEIGHT);
      EXPECT_NE(renderer->render(OUT_WIDTH, OUT_HEIGHT, 1.0f), nullptr);
    }
    EXPECT_TRUE(renderer->readPixels(picture.rgba, picture.width, picture.height));
    EXPECT_TRUE(savePngFile(screenshotPath(file), picture.rgba, picture.width, picture.height));
    return picture;
  };
  const Picture solid = shoot("solid", "display-picture-solid.png");
  const Picture green = shoot("green", "display-picture-green.png");
  ASSERT_EQ(solid.width, OUT_WIDTH);
  ASSERT_EQ(green.width, OUT_WIDTH);

  // Centre of the red bar, a quarter down the picture (inside the border).
  const ImVec2 red(OUT_WIDTH * 0.09f, OUT_HEIGHT * 0.3f);
  const Rgb solidRed = at(solid.rgba, solid.width, red);
  EXPECT_GT(solidRed.r, 150);
  EXPECT_LT(solidRed.g, 80);
  EXPECT_LT(solidRed.b, 80);
  const Rgb greenRed = at(green.rgba, green.width, red);
  EXPECT_GT(greenRed.g, greenRed.r) << "a green phosphor shows no red";
  EXPECT_GT(greenRed.g, greenRed.b);

  // The screen border of the Apple IIe: the corner is outside the picture.
  const Rgb corner = at(solid.rgba, solid.width, ImVec2(4, 4));
  EXPECT_LT(corner.r + corner.g + corner.b, 3 * 60);
}

}  // namespace
}  // namespace k7m::native
