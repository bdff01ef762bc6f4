#include "app/main/shell_hooks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/main/assembly.h"
#include "app/main/window_set.h"
#include "app/platform/sdl_audio_device.h"
#include "app/platform/termination.h"
#include "app/ui/theme.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

namespace {

// For the tests that start the program: TESSAN_TEST_HOLD_INTERFACE=<seconds>
// holds the interface's thread that long after each pass, as a machine too
// loaded to give it time does, while the machine runs on. An end asked for
// from outside is still seen at once.
double interfaceHoldForTesting() {
  const char* value = std::getenv("TESSAN_TEST_HOLD_INTERFACE");
  if (value == nullptr) return 0.0;
  char* end = nullptr;
  const double seconds = std::strtod(value, &end);
  return end != value && seconds > 0.0 && seconds <= 3600.0 ? seconds : 0.0;
}

void holdInterface(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until && !terminationRequested())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

Shell::Hooks shellHooksFor(std::unique_ptr<App>& app) {
  Shell::Hooks hooks;
  hooks.start = [&app](std::string settingsDir, Platform platform) {
    ui::loadFonts();
    ui::followSystemAppearance();
    // A fresh Dear ImGui context takes the look even when the appearance is
    // the one already followed.
    ui::applyTheme(ui::isDark(), ui::systemColours(ui::isDark()));
    platform.setAppearance = ui::setAppearance;
    app = std::make_unique<App>(std::move(settingsDir), std::move(platform));
    // The sound device is in place before the first frame starts the machine.
    app->emulation.audio.setDevice(makeSdlAudioDevice());
    const std::vector<std::string> unset = assemble(*app).unsetLinks();
    for (const std::string& link : unset) std::fprintf(stderr, "Tessan was built without a link: %s\n", link.c_str());
    if (!unset.empty()) std::abort();
    // Every window and section is known now, before the first frame.
    app->loadSettings();
  };
  hooks.frame = [&app, hold = interfaceHoldForTesting()] {
    ui::followSystemAppearance();
    ui::ClickToFocus();
    app->frame();
    if (hold > 0.0) holdInterface(hold);
  };
  hooks.mayQuit = [&app] { return app->mayQuit(); };
  hooks.quitRequested = [&app] { return app->dialogs.quitRequested; };
  hooks.releaseKeys = [&app] { app->releaseKeys(); };
  hooks.openFiles = [&app](const std::vector<std::string>& paths, SingleInstance::Answer answered) {
    app->openFiles(paths, std::move(answered));
  };
  hooks.dragHover = [&app](std::optional<ImVec2> point, const std::vector<std::string>& paths) {
    return app->dragHover(point, paths);
  };
  hooks.filesDropped = [&app](const std::vector<std::string>& paths, std::optional<ImVec2> point) {
    app->filesDropped(paths, point);
  };
  hooks.untilDraw = [&app](bool input, bool hidden) { return app->untilNextDraw(input, hidden); };
  hooks.show = [&app](bool forced) { return app->showFrame(forced); };
  hooks.pictureWhole = [&app] { return app->pictureWhole(); };
  hooks.contentSizeFor = [&app](float pw, float ph, float cw, float ch, float& w, float& h) {
    return app->mainContentSizeFor(pw, ph, cw, ch, w, h);
  };
  hooks.beginLiveResize = [&app](bool byWidth) { app->beginLiveResize(byWidth); };
  hooks.endLiveResize = [&app] { app->endLiveResize(); };
  hooks.savedWindow = [&app] { return app->settings.mainWindow; };
  hooks.windowChanged = [&app](const MainWindowState& state) { app->mainWindowChanged(state); };
  hooks.shutdown = [&app] {
    app->shutdown();
    app->saveSettingsAtExit();
  };
  hooks.destroy = [&app] { app.reset(); };
  return hooks;
}

}  // namespace k7m::native
