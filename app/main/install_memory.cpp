/*
 * Creates the memory viewer and hooks it into the app: its settings section, its drawing and its
 * work once a frame. The callbacks share ownership of the viewer, so it lives as long as one of
 * them does.
 */
#include "app/main/install_memory.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "app/controller/app.h"
#include "app/memory/memory_viewer.h"

namespace k7m::native {

std::shared_ptr<MemoryViewer> installMemoryViewer(App& app, CpuDebugger& debugger, Navigator& navigator) {
  auto viewer = std::make_shared<MemoryViewer>(app.emulation, app.platform, debugger, navigator);
  viewer->settingsChanged = [] { ImGui::MarkIniSettingsDirty(); };
  app.handlers.addStateSection(
      "TessanMemory", [viewer](const char* line) { viewer->readSetting(line); },
      [viewer](std::string& out) { viewer->writeSettings(out); });
  // A plain pointer, so the app has to outlive the callback that holds it.
  App* owner = &app;
  app.addToolWindow(ToolWindow{"Memory Viewer", &Settings::showMemoryViewer,
                               [viewer](bool* open) { viewer->draw(open); },
                               [viewer, owner] {
                                 if (owner->currentProfile == nullptr) return;
                                 // A change of machine is noticed by comparing profile pointers,
                                 // and the viewer is switched before update() runs on it.
                                 if (viewer->profile != owner->currentProfile) viewer->setMachine(*owner->currentProfile);
                                 viewer->update(owner->settings.showMemoryViewer);
                               }});
  return viewer;
}

}  // namespace k7m::native
