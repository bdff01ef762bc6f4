/*
 * Fits a window's content to one display: it picks the area that shares most with the framed
 * window, shrinks the content to what the borders leave free there, then shifts it inwards.
 */
#include "app/platform/window_placement.h"

#include <algorithm>
#include <cstdint>

namespace k7m::native {

namespace {

int64_t overlap(const ScreenRect& a, const ScreenRect& b) {
  // The sums are 64-bit because a coordinate plus a size near the int limit would overflow.
  const int64_t w = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width) - std::max(a.x, b.x);
  const int64_t h = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

ScreenRect placeOnDisplays(ScreenRect content, FrameBorders borders, const std::vector<ScreenRect>& usableAreas) {
  if (usableAreas.empty()) return content;
  const ScreenRect outer{content.x - borders.left, content.y - borders.top, content.width + borders.left + borders.right,
                         content.height + borders.top + borders.bottom};
  const ScreenRect* area = &usableAreas.front();
  int64_t most = 0;
  for (const ScreenRect& candidate : usableAreas) {
    const int64_t shared = overlap(outer, candidate);
    // Strictly greater, so a tie keeps the earlier area and no overlap at all keeps the first.
    if (shared > most) {
      most = shared;
      area = &candidate;
    }
  }
  ScreenRect placed = content;
  // In an area 1920 wide with side borders of 8, the content gets at most 1904. The inner max
  // keeps the upper bound from falling below the lower one, which std::clamp does not allow.
  placed.width = std::clamp(content.width, 1, std::max(1, area->width - borders.left - borders.right));
  placed.height = std::clamp(content.height, 1, std::max(1, area->height - borders.top - borders.bottom));
  const int right = area->x + area->width - borders.right - placed.width;
  const int bottom = area->y + area->height - borders.bottom - placed.height;
  // The title bar wins where the frame cannot fit at all.
  placed.x = std::max(area->x + borders.left, std::min(placed.x, right));
  placed.y = std::max(area->y + borders.top, std::min(placed.y, bottom));
  return placed;
}

}  // namespace k7m::native
