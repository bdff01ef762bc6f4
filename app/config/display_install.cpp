/*
 * Creates one Display and hooks it into the App through lambdas that share ownership of it. The
 * settings sections feed it lines while loading and collect its text when saving. The tool window
 * draws it, and a per-frame hook carries changes on to the machine and the renderer.
 */
#include "app/config/display_install.h"

#include <memory>

#include "app/controller/app.h"
#include "app/config/display.h"

namespace k7m::native {

void installDisplay(App& app) {
  // Shared by the window, the settings sections and the machine hook, all of
  // which the controller keeps for its lifetime.
  auto display = std::make_shared<Display>(app.settingsDir + "/display-profiles.ini");

  app.handlers.addProfileSections(
      "TessanDisplay", [display](const char* name) -> void* { return display->openSection(name); },
      [display](void* entry, const char* line) { display->readLine(static_cast<DisplayState*>(entry), line); },
      [display](std::string& out, const char* typeName) { display->writeAll(out, typeName); },
      [display] { display->finishLoading(); });

  app.machineDisplay = [display](host::MachineHost& host) { display->applyToMachine(host); };

  ToolWindow window;
  window.name = "Display Settings";
  window.open = &Settings::showDisplaySettings;
  window.draw = [display](bool* open) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + 320.0f, viewport->WorkPos.y + 40.0f), ImGuiCond_FirstUseEver);
    display->drawWindow(open);
  };
  window.everyFrame = [display, &app, shown = static_cast<const MachineProfile*>(nullptr)]() mutable {
    // shown remembers the profile last handed to setMachine(), so the call is made only when
    // currentProfile changes. While currentProfile is null, the last machine stays in place.
    if (app.currentProfile != nullptr && app.currentProfile != shown) {
      shown = app.currentProfile;
      display->setMachine(*shown);
    }
    if (display->takeMachineChange()) app.applyMachineDisplay();
    if (ScreenRenderer* renderer = app.platform.renderer.get()) display->applyToRenderer(*renderer, -1.0f, -1.0f);
  };
  app.addToolWindow(std::move(window));
}

}  // namespace k7m::native
