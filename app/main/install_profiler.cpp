/*
 * Creates the profiler window, gives it the saved view and registers it as a tool window. The
 * callback's shared pointer keeps it alive even if the caller drops the returned one.
 */
#include "app/main/install_profiler.h"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/controller/app.h"
#include "app/profiler/profiler_window.h"

namespace k7m::native {

std::shared_ptr<ProfilerWindow> installProfiler(App& app, const DebugSymbols& symbols, Navigator& navigator) {
  auto window = std::make_shared<ProfilerWindow>(app.emulation, symbols, navigator);
  window->settingsChanged = [] { ImGui::MarkIniSettingsDirty(); };
  App* owner = &app;
  // A saved number may lie outside the views 0 to 3; 7 becomes 3.
  window->view = std::clamp(app.settings.profilerView, 0, 3);
  app.addToolWindow(ToolWindow{"Profiler", &Settings::showProfiler,
                               [window, owner](bool* open) {
                                 window->draw(open);
                                 // Compared after drawing, when the user may have picked another
                                 // view. Only a difference marks the settings as changed, not
                                 // every frame.
                                 if (owner->settings.profilerView != window->view) {
                                   owner->settings.profilerView = window->view;
                                   ImGui::MarkIniSettingsDirty();
                                 }
                               },
                               {}});
  return window;
}

}  // namespace k7m::native
