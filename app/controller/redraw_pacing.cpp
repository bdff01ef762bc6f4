#include "app/controller/redraw_pacing.h"

#include <algorithm>

namespace k7m::native {

double RedrawPacing::untilDraw(double now, const Reasons& reasons) {
  if (reasons.input) activeUntil = std::max(activeUntil, now + AFTER_INPUT_SECONDS);
  const bool active = reasons.pictureChanged || reasons.busy || now < activeUntil;
  return lastDraw + (active ? FRAME_SECONDS : IDLE_SECONDS) - now;
}

}  // namespace k7m::native
