/*
 * Works out how long the loop may sleep from the last pass, recent input and the facts handed in.
 */
#include "app/controller/redraw_pacing.h"

#include <algorithm>

namespace k7m::native {

double RedrawPacing::untilPass(double now, const Facts& facts) {
  // Nothing is drawn, but the periodic work (write-backs, saving) goes on.
  if (facts.hidden) return lastPass + CHECK_SECONDS - now;
  if (facts.input) inputUntil = std::max(inputUntil, now + AFTER_INPUT_SECONDS);
  const bool active = facts.newPicture || facts.held || facts.moving || settling || now < inputUntil;
  if (active) return lastPass + FRAME_SECONDS - now;
  const double interval = facts.machineFrame ? WATCH_SECONDS : CHECK_SECONDS;
  // An early `changeAt` brings the pass forward, though never closer than one frame after the
  // last; a late one cannot delay it.
  const double due = std::min(lastPass + interval, std::max(facts.changeAt, lastPass + FRAME_SECONDS));
  return due - now;
}

void RedrawPacing::passed(double now, bool shown) {
  lastPass = now;
  settling = shown;
}

}  // namespace k7m::native
