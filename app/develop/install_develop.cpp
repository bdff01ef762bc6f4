/*
 * Joins the project controller to the application: its window, its menu controls, its file handler
 * and the hooks through which it reaches the drives and the machine. The controller is shared by
 * the callbacks registered here, so it lives as long as one of them does. Once a frame the
 * window's callback updates it, then carries its wishes back into the settings: showing the window
 * and remembering the open project. The first such frame also restores the remembered project.
 */
#include "app/develop/install_develop.h"

#include <memory>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/controller/app.h"
#include "app/develop/develop.h"
#include "core/machine_profile.h"

namespace k7m::native {

namespace {

// The comparison ignores case, so "Game.TESSAN" passes. A path of just the seven characters
// ".tessan" is refused, as it has no name before the extension.
bool hasProjectExtension(const std::string& path) {
  static constexpr const char EXTENSION[] = ".tessan";
  constexpr size_t length = sizeof EXTENSION - 1;
  if (path.size() <= length) return false;
  std::string tail = path.substr(path.size() - length);
  for (char& c : tail) c = char(std::tolower((unsigned char)c));
  return tail == EXTENSION;
}

// The hooks hold `app` by reference and look up its profile and drives when called, so they follow
// later changes; `app` must outlive them.
Develop::Hooks hooksFor(App& app) {
  Develop::Hooks hooks;
  hooks.switchMachine = [&app](const std::string& key) {
    const MachineProfile* profile = findMachineProfile(key.c_str());
    if (profile == nullptr || !app.switchMachine(profile->id)) return false;
    return app.currentProfile != nullptr && key == app.currentProfile->key;
  };
  hooks.currentMachine = [&app] { return app.currentProfile ? std::string(app.currentProfile->key) : std::string(); };
  hooks.hasSmartPort = [&app] { return app.hardDrives->smartPortPresent; };
  hooks.insertSmartPort = [&app](const std::string& path, std::function<void()> inserted) {
    app.hardDrives->insertFile(0, path, std::move(inserted));
  };
  hooks.insertDrive1 = [&app](const std::string& path, std::function<void()> inserted) {
    app.diskDrives->insertFile(0, path, std::move(inserted));
  };
  return hooks;
}

}  // namespace

std::shared_ptr<Develop> installDevelop(App& app) {
  auto develop = std::make_shared<Develop>(app.emulation, app.platform, hooksFor(app));
  // Shared rather than captured by value, so copies of the callback agree on whether the first
  // frame has passed.
  auto first = std::make_shared<bool>(true);
  ToolWindow window;
  window.name = "Build";
  window.open = &Settings::showBuild;
  window.draw = [develop](bool* open) { develop->draw(open); };
  window.everyFrame = [develop, first, &app] {
    if (*first) {
      *first = false;
      develop->watch = app.settings.devWatch;
      if (!app.settings.devProject.empty()) develop->openProject(app.settings.devProject);
    }
    develop->update(ImGui::GetTime());
    if (develop->showRequest) {
      develop->showRequest = false;
      app.settings.showBuild = true;
    }
    // Written only while a project is open, so a remembered project that fails to open is not
    // overwritten here. Dear ImGui does not notice a changed setting by itself and has to be told
    // to save.
    if (develop->project && develop->projectPath != app.settings.devProject) {
      app.settings.devProject = develop->projectPath;
      ImGui::MarkIniSettingsDirty();
    }
  };
  app.addToolWindow(std::move(window));

  App::DevelopControls& controls = app.developControls;
  controls.watch = [develop] { return develop->watch; };
  controls.setWatch = [develop](bool on) { develop->watch = on; };
  controls.projectOpen = [develop] { return develop->project.has_value(); };
  controls.buildInFlight = [develop] { return develop->building(); };
  controls.chooseProject = [develop] { develop->chooseProject(); };
  controls.buildAndRun = [develop] { develop->buildAndRun(); };
  controls.runAgain = [develop] { develop->runAgain(); };
  controls.closeProject = [develop] { develop->closeProject(); };
  app.fileHandlers.push_back([develop](const std::string& path) {
    if (!hasProjectExtension(path)) return false;
    develop->openProject(path);
    return true;
  });
  return develop;
}

}  // namespace k7m::native
