#include <cmath>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/screen/screen_sizing.h"
#include "core/machine_profile.h"

namespace k7m::native {
namespace {

float shapeOf(const MachineProfile& p) {
  return static_cast<float>(p.aspectWidth) / static_cast<float>(p.aspectHeight);
}

// Every model's picture, at whole and fractional framebuffer scales: a whole
// number of pixels, the model's shape within a pixel, centred, inside the area.
TEST(ScreenPicture, FitsEachModelsShapeInWholePixels) {
  struct Area {
    float width, height, scale;
  };
  const Area areas[] = {{560, 384, 1},   {1120, 768, 1},   {560, 384, 2},  {800, 400, 2},
                        {1000, 1000, 1}, {333, 777, 1.5f}, {1280, 960, 1}, {281, 190, 2}};
  for (const MachineProfile* profile : MACHINE_PROFILES) {
    const float shape = shapeOf(*profile);
    for (const Area& a : areas) {
      SCOPED_TRACE(std::string(profile->key) + " " + std::to_string(a.width) + "x" + std::to_string(a.height) + " @" +
                   std::to_string(a.scale));
      PictureFit fit = fitPicture(10, 20, {a.width, a.height}, shape, a.scale);
      EXPECT_LE(fit.width, a.width);
      EXPECT_LE(fit.height, a.height);
      // One side fills the area, to the pixel.
      EXPECT_TRUE(a.width - fit.width < 1.0f / a.scale + 1e-3f || a.height - fit.height < 1.0f / a.scale + 1e-3f);
      EXPECT_NEAR(static_cast<float>(fit.pixelWidth) / static_cast<float>(fit.pixelHeight), shape,
                  shape * 2.0f / static_cast<float>(fit.pixelHeight));
      EXPECT_FLOAT_EQ(fit.width * a.scale, static_cast<float>(fit.pixelWidth));
      EXPECT_EQ(fit.left, std::floor(fit.left));
      EXPECT_EQ(fit.top, std::floor(fit.top));
      EXPECT_NEAR(fit.left - 10 + fit.width / 2, a.width / 2, 1.0f);
      EXPECT_NEAR(fit.top - 20 + fit.height / 2, a.height / 2, 1.0f);
    }
  }
}

TEST(ScreenPicture, IntegerScalesOfTheFrameAreExact) {
  struct Case {
    const MachineProfile* profile;
    float width, height, scale;
    int pixelWidth, pixelHeight;
  };
  const Case cases[] = {
      {&APPLE_IIE_PROFILE, 560, 384, 1, 560, 384},   {&APPLE_IIE_PROFILE, 560, 384, 2, 1120, 768},
      {&APPLE_IIE_PROFILE, 1120, 900, 1, 1120, 768}, {&APPLE_II_PLUS_PROFILE, 1680, 1152, 1, 1680, 1152},
      {&APPLE_IIC_PROFILE, 2000, 768, 1, 1120, 768}, {&APPLE_IIGS_PROFILE, 640, 480, 1, 640, 480},
      {&APPLE_IIGS_PROFILE, 640, 480, 2, 1280, 960}, {&APPLE_IIGS_PROFILE, 1280, 1200, 1, 1280, 960},
  };
  for (const Case& c : cases) {
    PictureFit fit = fitPicture(0, 0, {c.width, c.height}, shapeOf(*c.profile), c.scale);
    EXPECT_EQ(fit.pixelWidth, c.pixelWidth) << c.profile->key << " " << c.width;
    EXPECT_EQ(fit.pixelHeight, c.pixelHeight) << c.profile->key << " " << c.width;
  }
  EXPECT_EQ(fitPicture(0, 0, {0, 100}, 1.5f, 1).pixelWidth, 0);
}

TEST(FloatingScreenWindow, KeepsTheShapeAndTheLeastWidth) {
  ScreenSizing s;
  s.screenAspect = 560.0f / 384.0f;
  s.screenChrome = {2, 22};
  const Size2 current{562, 406};
  // Dragging the right edge: the width drives.
  Size2 d = s.keepScreenShape(current, {702, 406});
  EXPECT_FLOAT_EQ(d.width, 702);
  EXPECT_FLOAT_EQ(d.height, 22 + 700 / s.screenAspect);
  // Dragging the bottom edge: the height drives.
  d = s.keepScreenShape(current, {562, 790});
  EXPECT_FLOAT_EQ(d.height - 22, 768);
  EXPECT_FLOAT_EQ(d.width, 2 + 1120);
  // Never narrower than 280 points of content.
  d = s.keepScreenShape(current, {100, 406});
  EXPECT_FLOAT_EQ(d.width, 282);
  EXPECT_FLOAT_EQ(d.height, 22 + 280 / s.screenAspect);
  // IIgs 4:3 by a corner drag that moves the width more.
  s.screenAspect = 4.0f / 3.0f;
  d = s.keepScreenShape(current, {902, 500});
  EXPECT_FLOAT_EQ(d.height, 22 + 900 * 0.75f);
}

TEST(FloatingScreenWindow, DearImGuiSizeCallbackUsesTheRefreshedRecord) {
  ScreenSizing s;
  s.screenAspect = 4.0f / 3.0f;
  s.screenChrome = {2, 22};
  ImGuiSizeCallbackData data{};
  data.UserData = s.shapeCallbackData();
  data.CurrentSize = ImVec2(642, 502);
  data.DesiredSize = ImVec2(842, 510);
  keepScreenShape(&data);
  EXPECT_FLOAT_EQ(data.DesiredSize.x, 842);
  EXPECT_FLOAT_EQ(data.DesiredSize.y, 22 + 840 * 0.75f);
  // Another model: the record follows the fields once refreshed.
  s.screenAspect = 560.0f / 384.0f;
  EXPECT_EQ(s.shapeCallbackData(), data.UserData);
  data.DesiredSize = ImVec2(842, 510);
  keepScreenShape(&data);
  EXPECT_FLOAT_EQ(data.DesiredSize.y, 22 + 840 * 384.0f / 560.0f);
}

class MainWindowFit : public ::testing::Test {
 protected:
  void SetUp() override {
    // A docked screen below a 20-point status bar, nothing beside it.
    ASSERT_TRUE(s.screenDrawn(560.0f / 384.0f, true, {0, 0}, true, {0, 20}));
  }
  ScreenSizing::FitInputs inputs(Size2 viewport) {
    ScreenSizing::FitInputs in;
    in.viewport = viewport;
    in.frameCount = 10;
    in.canResize = true;
    return in;
  }
  ScreenSizing s;
};

TEST_F(MainWindowFit, KeepsTheWidthAndFollowsWithTheHeight) {
  auto target = s.fitMainWindow(inputs({1120, 600}));
  ASSERT_TRUE(target);
  EXPECT_FLOAT_EQ(target->width, 1120);
  EXPECT_FLOAT_EQ(target->height, 788);
  // Same shape and extra again: nothing more to do.
  EXPECT_FALSE(s.fitMainWindow(inputs({1120, 600})));
}

TEST_F(MainWindowFit, ShrinksBothWaysWhenTheScreenIsTooSmall) {
  auto in = inputs({1600, 600});
  in.maxContent = Size2{1440, 800};
  auto target = s.fitMainWindow(in);
  ASSERT_TRUE(target);
  // Height-bound: content height 780, width 780 * 560 / 384 = 1137.5, rounded down.
  EXPECT_FLOAT_EQ(target->width, 1137);
  EXPECT_FLOAT_EQ(target->height, 800);
}

TEST_F(MainWindowFit, LeavesTheWindowAloneWhenItMustNotFight) {
  struct Case {
    const char* what;
    int frameCount;
    bool mouseDown;
    bool canResize;
    bool live;
  };
  const Case cases[] = {{"first frames", 3, false, true, false},
                        {"mouse held", 10, true, true, false},
                        {"no resizing service", 10, false, false, false},
                        {"live resize", 10, false, true, true}};
  for (const Case& c : cases) {
    ScreenSizing fresh = s;
    auto in = inputs({1120, 600});
    in.frameCount = c.frameCount;
    in.mouseDown = c.mouseDown;
    in.canResize = c.canResize;
    fresh.liveResize = c.live;
    EXPECT_FALSE(fresh.fitMainWindow(in)) << c.what;
  }
  // Already the right size: nothing to ask for.
  EXPECT_FALSE(s.fitMainWindow(inputs({1120, 788})));
}

TEST_F(MainWindowFit, ResizeAndZoomHooksKeepTheShape) {
  float w = 0, h = 0;
  // Right edge dragged (width changed more): the height follows.
  ASSERT_TRUE(s.mainContentSizeFor(840, 600, 1120, 600, w, h));
  EXPECT_FLOAT_EQ(w, 840);
  EXPECT_FLOAT_EQ(h, 596);
  // Bottom edge dragged: the width follows.
  ASSERT_TRUE(s.mainContentSizeFor(1120, 404, 1120, 788, w, h));
  EXPECT_FLOAT_EQ(w, 560);
  EXPECT_FLOAT_EQ(h, 404);
  // Least width.
  ASSERT_TRUE(s.mainContentSizeFor(100, 600, 1120, 600, w, h));
  EXPECT_FLOAT_EQ(w, 280);
  // A live resize begun at a side edge lets the width lead even when the height moved more.
  s.beginLiveResize(true);
  ASSERT_TRUE(s.mainContentSizeFor(840, 100, 1120, 788, w, h));
  EXPECT_FLOAT_EQ(w, 840);
  s.beginLiveResize(false);
  ASSERT_TRUE(s.mainContentSizeFor(2000, 404, 1120, 788, w, h));
  EXPECT_FLOAT_EQ(w, 560);
  // Zoom: the largest content of the shape within the screen, rounded down.
  ASSERT_TRUE(s.mainContentSizeWithin(1920, 1000, w, h));
  EXPECT_FLOAT_EQ(w, 1429);  // 980 * 560 / 384 = 1429.17
  EXPECT_FLOAT_EQ(h, 1000);
  ASSERT_TRUE(s.mainContentSizeWithin(1000, 1000, w, h));
  EXPECT_FLOAT_EQ(w, 1000);
  EXPECT_FLOAT_EQ(h, std::floor(20 + 1000 * 384.0f / 560.0f));
}

TEST_F(MainWindowFit, HooksAnswerOnlyWhileTheScreenAsksToBeFollowed) {
  float w = -1, h = -1;
  s.frameStarted();  // a frame in which the screen was floating
  EXPECT_FALSE(s.mainContentSizeFor(800, 600, 1120, 600, w, h));
  EXPECT_FALSE(s.mainContentSizeWithin(1920, 1000, w, h));
  EXPECT_EQ(w, -1);
  // Floating screen: drawing it does not ask the main window to follow.
  EXPECT_FALSE(s.screenDrawn(4.0f / 3.0f, false, {2, 22}, false, {0, 20}));
  EXPECT_FALSE(s.fitRequested);
  EXPECT_FALSE(s.screenDocked);

  // A live resize keeps the request across frames and fitting waits for its end.
  ASSERT_TRUE(s.screenDrawn(4.0f / 3.0f, true, {0, 0}, true, {0, 20}));
  s.beginLiveResize(true);
  s.frameStarted();
  EXPECT_TRUE(s.fitRequested);
  EXPECT_FALSE(s.screenDrawn(4.0f / 3.0f, true, {0, 0}, true, {0, 30}));
  EXPECT_FLOAT_EQ(s.contentExtra.height, 20);  // not refreshed during the drag
  s.endLiveResize();
  // The size the drag left is taken as fitted: the next frame does not refit at once.
  ScreenSizing::FitInputs in;
  in.viewport = {900, 700};
  in.frameCount = 100;
  in.canResize = true;
  EXPECT_FALSE(s.fitMainWindow(in));
  s.frameStarted();
  EXPECT_FALSE(s.fitRequested);
}

}  // namespace
}  // namespace k7m::native
