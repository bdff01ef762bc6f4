#pragma once

#include <optional>

struct ImGuiSizeCallbackData;

namespace k7m::native {

// A size or a position in points (or pixels where named so).
struct Size2 {
  float width = 0.0f;
  float height = 0.0f;
};

// The screen's content is never narrower than this, floating or docked.
constexpr float MIN_SCREEN_CONTENT_WIDTH = 280.0f;

// Where the picture goes inside the area the screen window offers: the largest
// rectangle of the display's shape, a whole number of pixels at the window's
// framebuffer scale, centred on whole points.
struct PictureFit {
  int pixelWidth = 0;
  int pixelHeight = 0;
  float left = 0.0f;
  float top = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};
PictureFit fitPicture(float originX, float originY, Size2 available, float shape, float framebufferScale);

// What Dear ImGui's size callback of the floating screen window reads: one
// record for the whole run, refreshed before each use.
struct ScreenShapeData {
  float shape = 0.0f;
  float chromeWidth = 0.0f;
  float chromeHeight = 0.0f;
};
// The size callback itself; its user data is a ScreenShapeData.
void keepScreenShape(ImGuiSizeCallbackData* data);

// Desired size of a floating window of the given chrome showing the shape,
// from the size the user asks and the size it has.
Size2 keepScreenShapeSize(float shape, Size2 chrome, Size2 current, Size2 desired);

// Keeps the window that shows the picture at the picture's shape, so that no
// black bars appear: the floating screen window through its size constraint,
// the main window while the screen is docked in it or fills it.
class ScreenSizing {
 public:
  // What the screen learned while drawing: the shape, whether it is docked,
  // its window's size minus its content. When it lives in the main window
  // (docked or full page) and no live resize runs, the main window is to
  // follow it; returns whether fitMainWindow should run now.
  bool screenDrawn(float shape, bool docked, Size2 chrome, bool fillsMainWindow, Size2 mainExtra);
  // Each frame forgets the request, except during a live resize.
  void frameStarted();

  // Desired size of the floating screen window, from the size the user asks.
  Size2 keepScreenShape(Size2 current, Size2 desired) const;
  // The size callback's record, refreshed from the fields above.
  ScreenShapeData* shapeCallbackData();

  struct FitInputs {
    Size2 viewport;                   // the main window's content now
    int frameCount = 0;               // frames the interface has drawn
    bool mouseDown = false;           // left button held
    bool canResize = false;           // the platform resizes the window
    std::optional<Size2> maxContent;  // the largest content the screen allows
  };
  // The content size to ask of the platform, or nothing to do.
  std::optional<Size2> fitMainWindow(const FitInputs& in);

  // The shell's resize and zoom hooks; false leaves the shell's own size.
  bool mainContentSizeFor(float proposedWidth, float proposedHeight, float currentWidth, float currentHeight,
                          float& width, float& height) const;
  bool mainContentSizeWithin(float maxWidth, float maxHeight, float& width, float& height) const;

  void beginLiveResize(bool byWidth);
  void endLiveResize();

  float screenAspect = 0.0f;
  bool screenDocked = true;
  Size2 screenChrome;
  Size2 contentExtra;
  bool fitRequested = false;
  bool liveResize = false;
  bool liveResizeByWidth = true;
  float lastFitAspect = 0.0f;
  Size2 lastFitExtra{-1.0f, -1.0f};

 private:
  ScreenShapeData shapeData;
};

}  // namespace k7m::native
