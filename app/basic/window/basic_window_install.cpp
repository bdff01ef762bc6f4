/*
 * Creates the BASIC window and connects it to the app's saved settings and tool windows.
 */
#include "app/basic/window/basic_window_install.h"

#include <memory>

#include "app/controller/app.h"
#include "app/basic/window/basic_window.h"

namespace k7m::native {

void installBasicWindow(App& app) {
  // Each callback holds a share of the window, so it lives on after this function returns, for as
  // long as one remains.
  auto window = std::make_shared<BasicWindow>(app.emulation, app.platform);
  app.handlers.addStateSection(
      "TessanBasic", [window](const char* line) { window->readSetting(line); },
      [window](std::string& out) { window->writeSettings(out); });
  ToolWindow tool;
  tool.name = "Applesoft BASIC";
  tool.open = &Settings::showBasic;
  tool.draw = [window](bool* open) { window->draw(open); };
  tool.everyFrame = [window, &app] { window->update(app.settings.showBasic); };
  app.addToolWindow(std::move(tool));
}

}  // namespace k7m::native
