#include "app/platform/window_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using k7m::native::FrameBorders;
using k7m::native::placeOnDisplays;
using k7m::native::ScreenRect;

namespace {

std::string text(const ScreenRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

}  // namespace

// The main window's remembered frame on the displays there are at the next
// start: a desktop panel takes the top 24 of the 1280 by 800 laptop display,
// and a 1920 by 1080 display may stand to its right or be gone.
TEST(WindowPlacement, ARememberedFrameComesBackOnADisplayThatExists) {
  const FrameBorders frame{30, 1, 1, 1};
  const ScreenRect laptop{0, 24, 1280, 776};
  const ScreenRect wide{1280, 0, 1920, 1080};
  const ScreenRect leftOfIt{-1920, 0, 1920, 1080};
  struct Case {
    const char* what;
    ScreenRect saved;
    std::vector<ScreenRect> displays;
    ScreenRect expected;
  };
  const std::vector<Case> cases = {
      {"fits: kept as it was", {200, 100, 900, 600}, {laptop}, {200, 100, 900, 600}},
      {"title bar above the display", {100, -10, 900, 600}, {laptop}, {100, 54, 900, 600}},
      {"the first start's 1280 by 860 on the laptop", {0, -30, 1280, 860}, {laptop}, {1, 54, 1278, 745}},
      {"past the right and bottom edges", {800, 500, 900, 600}, {laptop}, {379, 199, 900, 600}},
      {"on a display that is gone", {2000, 200, 1200, 900}, {laptop}, {79, 54, 1200, 745}},
      {"on the wide display beside it", {1900, 200, 1200, 700}, {laptop, wide}, {1900, 200, 1200, 700}},
      {"across both, mostly on the wide one", {1000, 100, 1000, 700}, {laptop, wide}, {1281, 100, 1000, 700}},
      {"on a display left of the first", {-1000, 300, 800, 600}, {laptop, leftOfIt}, {-1000, 300, 800, 600}},
      {"left of everything", {-3000, 300, 800, 400}, {laptop, wide}, {1, 300, 800, 400}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(placeOnDisplays(c.saved, frame, c.displays)), text(c.expected)) << c.what;
  }
  // Nothing known of the displays: nothing to go by.
  EXPECT_EQ(text(placeOnDisplays({5, -10, 10, 10}, frame, {})), text({5, -10, 10, 10}));
}
