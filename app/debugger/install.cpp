/*
 * Builds the debugger's windows around one DebuggerArea and keeps them in step with the running
 * machine. installCpuDebugger creates the CPU debugger, the console and the switch window on the
 * area's single breakpoint list, and registers each with the app as a tool window and a settings
 * section. Only the CPU Debugger registers a per-frame callback; DebuggerArea::update, reached
 * through it, serves the console and the switches as well.
 */
#include "app/debugger/install.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "app/controller/app.h"
#include "host/emulation.h"

namespace k7m::native {

void DebuggerArea::update(App& app) {
  if (!app.started || !app.currentProfile) return;
  // Profiles are compared by address. profileSeen starts out null, so the first machine to start
  // counts as a change and reaches the windows too.
  if (app.currentProfile != profileSeen) {
    profileSeen = app.currentProfile;
    cpu->setMachine(*app.currentProfile);
    if (console) console->setMachine(*app.currentProfile);
    if (switches) switches->setMachine();
  }
  // The machine is entered for this only when the list has something to apply. A host whose
  // debug() is null gets no breakpoints.
  if (breakpoints.needsApply()) {
    app.emulation.withMachine([this](host::MachineHost& host) {
      if (MachineDebug* debug = host.debug()) breakpoints.apply(*debug, host.softSwitches());
    });
  }
  cpu->update();
  if (console) console->update();
}

std::shared_ptr<DebuggerArea> installCpuDebugger(App& app) {
  auto area = std::make_shared<DebuggerArea>();
  area->cpu = std::make_unique<CpuDebugger>(app.emulation, app.platform, area->breakpoints);
  // Marking the settings needs an ImGui context, hence the test. The console and switch windows
  // get copies of this callback.
  area->cpu->settingsChanged = [] {
    if (ImGui::GetCurrentContext()) ImGui::MarkIniSettingsDirty();
  };
  app.handlers.addStateSection(
      "TessanDebugger", [area](const char* line) { area->cpu->readSetting(line); },
      [area](std::string& out) { area->cpu->writeSettings(out); });
  App* owner = &app;
  app.addToolWindow(ToolWindow{"CPU Debugger", &Settings::showCpuDebugger,
                               [area](bool* open) { area->cpu->draw(open); }, [area, owner] { area->update(*owner); }});
  // Takes a reference to the CPU debugger, so it has to be built after it.
  area->console = std::make_unique<ConsoleWindow>(app.emulation, *area->cpu, area->breakpoints);
  area->console->settingsChanged = area->cpu->settingsChanged;
  area->console->onShowAddress = [area, owner](uint32_t address) {
    owner->settings.showCpuDebugger = true;
    area->cpu->showInListing(address);
    ImGui::SetWindowFocus("CPU Debugger");
    ImGui::MarkIniSettingsDirty();
  };
  app.handlers.addStateSection(
      "TessanConsole", [area](const char* line) { area->console->readSetting(line); },
      [area](std::string& out) { area->console->writeSettings(out); });
  app.addToolWindow(ToolWindow{"Console", &Settings::showConsole, [area](bool* open) { area->console->draw(open); },
                               nullptr});
  area->switches = std::make_unique<SoftSwitchWindow>(app.emulation, area->breakpoints);
  area->switches->settingsChanged = area->cpu->settingsChanged;
  app.handlers.addStateSection(
      "TessanSwitches", [area](const char* line) { area->switches->readSetting(line); },
      [area](std::string& out) { area->switches->writeSettings(out); });
  app.addToolWindow(ToolWindow{"Soft Switches", &Settings::showSoftSwitches,
                               [area](bool* open) {
                                 // A position set here goes to whichever window begins next, so it
                                 // is set only when this one is open. FirstUseEver lets a
                                 // remembered position win.
                                 if (open && *open && ImGui::GetFrameCount() > 0) {
                                   const ImVec2 at = ImGui::GetMainViewport()->Pos;
                                   ImGui::SetNextWindowPos(ImVec2(at.x + 160, at.y + 80), ImGuiCond_FirstUseEver);
                                 }
                                 area->switches->draw(open);
                               },
                               nullptr});
  return area;
}

}  // namespace k7m::native
