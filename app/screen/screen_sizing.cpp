/*
 * Computes sizes that hold a picture at its width-to-height ratio once fixed extra space around it
 * is set aside. Drawing reports the ratio and extras through screenDrawn; fitMainWindow then
 * derives a window size from them, and the two mainContentSize functions answer resize proposals
 * while fitRequested is set. A live resize freezes the request and the extras until endLiveResize.
 * Widths drive the arithmetic: a height limit is first turned into a width, and the height follows
 * from the ratio.
 */
#include "app/screen/screen_sizing.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

namespace k7m::native {
namespace {

Size2 aroundContent(Size2 extra, float contentWidth, float shape) {
  return {extra.width + contentWidth, extra.height + contentWidth / shape};
}

Size2 rounded(Size2 s) { return {std::round(s.width), std::round(s.height)}; }
// Rounded down, forgiving the last bits of float error so that a size that is
// whole in exact arithmetic does not lose a point.
Size2 floored(Size2 s) { return {std::floor(s.width + 0.001f), std::floor(s.height + 0.001f)}; }

// The largest content of the shape inside a maximum, never below the least width.
float contentWidthWithin(float shape, Size2 extra, float maxWidth, float maxHeight) {
  // The minimum is applied last, so the result can exceed a maximum that is too small for it.
  float byHeight = shape * (maxHeight - extra.height);
  float byWidth = maxWidth - extra.width;
  return std::max(std::min(byHeight, byWidth), MIN_SCREEN_CONTENT_WIDTH);
}

}  // namespace

PictureFit fitPicture(float originX, float originY, Size2 available, float shape, float framebufferScale) {
  PictureFit fit;
  if (shape <= 0.0f || available.width <= 0.0f || available.height <= 0.0f) return fit;
  const float scale = framebufferScale > 0.0f ? framebufferScale : 1.0f;
  float width;
  float height;
  // The tighter side decides. For 1000 x 500 points at shape 1.5, 1000 / 1.5 is above 500, so the
  // picture is 750 x 500 and starts 125 points in.
  if (available.width / shape > available.height) {
    height = available.height;
    width = available.height * shape;
  } else {
    width = available.width;
    height = available.width / shape;
  }
  // Truncated, so the picture never outgrows the area; the point size is then taken back from the
  // whole pixels.
  fit.pixelWidth = static_cast<int>(width * scale);
  fit.pixelHeight = static_cast<int>(height * scale);
  fit.width = static_cast<float>(fit.pixelWidth) / scale;
  fit.height = static_cast<float>(fit.pixelHeight) / scale;
  fit.left = std::floor(originX + (available.width - fit.width) * 0.5f);
  fit.top = std::floor(originY + (available.height - fit.height) * 0.5f);
  return fit;
}

bool ScreenSizing::screenDrawn(float shape, bool docked, Size2 chrome, bool fillsMainWindow, Size2 mainExtra) {
  screenAspect = shape;
  screenDocked = docked;
  screenChrome = chrome;
  // Leaves contentExtra and fitRequested as they were before the drag.
  if (!fillsMainWindow || liveResize) return false;
  fitRequested = true;
  contentExtra = mainExtra;
  return true;
}

void ScreenSizing::frameStarted() {
  // screenDrawn does not renew the request during a live resize, so clearing it here would make
  // the mainContentSize functions refuse halfway through a drag.
  if (!liveResize) fitRequested = false;
}

Size2 keepScreenShapeSize(float shape, Size2 chrome, Size2 current, Size2 desired) {
  if (shape <= 0.0f) return desired;
  float contentWidth;
  // The side that moved further leads, width on a tie. With shape 2 and chrome 0 x 50, going from
  // 600 x 400 to 610 x 450 follows the height: content 800 x 400, window 800 x 450.
  if (std::fabs(desired.width - current.width) < std::fabs(desired.height - current.height)) {
    contentWidth = shape * (desired.height - chrome.height);
  } else {
    contentWidth = desired.width - chrome.width;
  }
  contentWidth = std::max(contentWidth, MIN_SCREEN_CONTENT_WIDTH);
  return aroundContent(chrome, contentWidth, shape);
}

void keepScreenShape(ImGuiSizeCallbackData* data) {
  if (!data || !data->UserData) return;
  const auto* shape = static_cast<const ScreenShapeData*>(data->UserData);
  const Size2 size =
      keepScreenShapeSize(shape->shape, {shape->chromeWidth, shape->chromeHeight},
                          {data->CurrentSize.x, data->CurrentSize.y}, {data->DesiredSize.x, data->DesiredSize.y});
  data->DesiredSize = ImVec2(size.width, size.height);
}

Size2 ScreenSizing::keepScreenShape(Size2 current, Size2 desired) const {
  return keepScreenShapeSize(screenAspect, screenChrome, current, desired);
}

ScreenShapeData* ScreenSizing::shapeCallbackData() {
  shapeData = {screenAspect, screenChrome.width, screenChrome.height};
  return &shapeData;
}

std::optional<Size2> ScreenSizing::fitMainWindow(const FitInputs& in) {
  // Returning before the last fit is recorded keeps it pending, so it can still happen once the
  // button is released.
  if (!in.canResize || liveResize || in.frameCount < 4 || in.mouseDown || screenAspect <= 0.0f) return std::nullopt;
  // One attempt per shape and extras: a size chosen afterwards is left alone until either changes.
  if (std::fabs(screenAspect - lastFitAspect) < 0.0001f && std::fabs(contentExtra.width - lastFitExtra.width) < 0.5f &&
      std::fabs(contentExtra.height - lastFitExtra.height) < 0.5f) {
    return std::nullopt;
  }
  lastFitAspect = screenAspect;
  lastFitExtra = contentExtra;

  const float contentWidth = std::max(in.viewport.width - contentExtra.width, MIN_SCREEN_CONTENT_WIDTH);
  Size2 target = rounded(aroundContent(contentExtra, contentWidth, screenAspect));
  // Shape 2 with extras 200 x 100 in a 1000-wide viewport gives 1000 x 500. A maximum of 1000 x
  // 400 allows content 600 wide, so the target becomes 800 x 400.
  if (in.maxContent && (target.width > in.maxContent->width || target.height > in.maxContent->height)) {
    const float within = contentWidthWithin(screenAspect, contentExtra, in.maxContent->width, in.maxContent->height);
    target = floored(aroundContent(contentExtra, within, screenAspect));
  }
  if (std::fabs(target.width - in.viewport.width) >= 1.0f || std::fabs(target.height - in.viewport.height) >= 1.0f) {
    return target;
  }
  return std::nullopt;
}

bool ScreenSizing::mainContentSizeFor(float proposedWidth, float proposedHeight, float currentWidth,
                                      float currentHeight, float& width, float& height) const {
  if (!fitRequested || screenAspect <= 0.0f) return false;
  // The side given to beginLiveResize holds for the whole drag, so the leading side cannot flip
  // between calls.
  const bool byWidth = liveResize
                           ? liveResizeByWidth
                           : std::fabs(proposedWidth - currentWidth) >= std::fabs(proposedHeight - currentHeight);
  float contentWidth =
      byWidth ? proposedWidth - contentExtra.width : screenAspect * (proposedHeight - contentExtra.height);
  contentWidth = std::max(contentWidth, MIN_SCREEN_CONTENT_WIDTH);
  const Size2 answer = rounded(aroundContent(contentExtra, contentWidth, screenAspect));
  width = answer.width;
  height = answer.height;
  return true;
}

bool ScreenSizing::mainContentSizeWithin(float maxWidth, float maxHeight, float& width, float& height) const {
  if (!fitRequested || screenAspect <= 0.0f) return false;
  const float contentWidth = contentWidthWithin(screenAspect, contentExtra, maxWidth, maxHeight);
  // Rounding up here could pass the maximum by a point.
  const Size2 answer = floored(aroundContent(contentExtra, contentWidth, screenAspect));
  width = answer.width;
  height = answer.height;
  return true;
}

void ScreenSizing::beginLiveResize(bool byWidth) {
  liveResize = true;
  liveResizeByWidth = byWidth;
}

void ScreenSizing::endLiveResize() {
  liveResize = false;
  // Counts the size the drag ended with as fitted, so fitMainWindow does not move the window again
  // for the same shape and extras.
  lastFitAspect = screenAspect;
  lastFitExtra = contentExtra;
}

}  // namespace k7m::native
