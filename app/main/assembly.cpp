/*
 * Builds the window set on references into the app and gives the app both the set and its window
 * table.
 */
#include "app/main/assembly.h"

#include <memory>

#include "app/controller/app.h"
#include "app/main/window_set.h"

namespace k7m::native {

WindowSet& assemble(App& app) {
  auto windows = std::make_unique<WindowSet>(WindowSet::Links{app.emulation, app.platform, app.settings, app.handlers,
                                                              app.settingsDir, app.noSlotClock, app, app.media,
                                                              *app.saveStates, app.equalizerWindow});
  // Moving the unique_ptr does not move the WindowSet, so this reference remains valid after
  // install() has taken ownership.
  WindowSet& set = *windows;
  std::vector<ToolWindow> table = set.table();
  app.install(std::move(windows), std::move(table));
  return set;
}

}  // namespace k7m::native
