// ctest-labels: display
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main/shell_hooks.h"
#include "app/config/display_settings.h"
#include "app/platform/host_services.h"
#include "app/screen/screen_renderer.h"
#include "support/frame_probe.h"
#include "support/gl_window.h"
#include "support/main_window_pointer.h"
#include "support/menu_places.h"
#include "support/screenshots.h"
#include "support/temp_folder.h"

// Last: Xlib's macros would rewrite names in the headers above.
#include <SDL_syswm.h>

namespace fs = std::filesystem;
using k7m::native::App;
using k7m::native::CrtParams;
using k7m::native::ScreenRenderer;
using k7m::native::Shell;

namespace {

fs::path freshFolder(const std::string& name) { return tessan::test::folderForThisTest("menus-" + name); }

// The program's renderer, remembering the last parameters it was given.
class RecordingRenderer : public ScreenRenderer {
 public:
  explicit RecordingRenderer(std::unique_ptr<ScreenRenderer> inner) : inner(std::move(inner)) {}
  void upload(const uint8_t* rgba, int width, int height) override { inner->upload(rgba, width, height); }
  void setParams(const CrtParams& p) override {
    params = p;
    ++paramCalls;
    inner->setParams(p);
  }
  void* render(int width, int height, float scale) override { return inner->render(width, height, scale); }
  void clearPersistence() override { inner->clearPersistence(); }
  std::string error() const override { return inner->error(); }
  bool readPixels(std::vector<uint8_t>& rgba, int& width, int& height) override {
    return inner->readPixels(rgba, width, height);
  }
  std::unique_ptr<ScreenRenderer> inner;
  CrtParams params;
  int paramCalls = 0;
};

// The program as assembled, driven by SDL events.
class Program {
 public:
  explicit Program(const fs::path& settings) {
    setenv("TESSAN_SETTINGS_DIR", settings.c_str(), 1);
    Shell::Hooks hooks = k7m::native::shellHooksFor(app);
    auto start = hooks.start;
    hooks.start = [this, start](std::string dir, k7m::native::Platform platform) {
      if (platform.renderer) {
        auto recording = std::make_unique<RecordingRenderer>(std::move(platform.renderer));
        renderer = recording.get();
        platform.renderer = std::move(recording);
      }
      return start(std::move(dir), std::move(platform));
    };
    auto frame = hooks.frame;
    hooks.frame = [this, frame] {
      frame();
      if (inFrame) inFrame();
    };
    hooks.drawn = [this] {
      if (pictureName.empty()) return;
      int w = 0, h = 0;
      SDL_GL_GetDrawableSize(shell->window(), &w, &h);
      std::vector<uint8_t> rgba;
      readWindowPixels(w, h, rgba);
      EXPECT_TRUE(k7m::native::savePngFile(screenshotPath(pictureName + ".png"), rgba, w, h));
      pictureName.clear();
    };
    shell = std::make_unique<Shell>(std::move(hooks));
    opened = shell->open();
  }
  ~Program() { shell.reset(); }

  bool frames(int count) {
    for (int i = 0; i < count; ++i)
      if (!shell->step()) return false;
    return true;
  }
  void screenshot(const std::string& name) {
    pictureName = name;
    shell->drawNextFrame();
    frames(1);
  }

  // Runs one frame and measures inside it.
  template <class F>
  auto measure(F f) {
    return tessan::test::measureInFrame(inFrame, [this] { frames(1); }, f);
  }

  // The pointer over the main window (tessan::test::pointerAt).
  void mouse(ImVec2 at, int down) { tessan::test::pointerAt(shell->window(), at, down); }
  void click(ImVec2 at) {
    tessan::test::clickAt(shell->window(), at, [this](int n) { frames(n); });
  }
  void key(SDL_Scancode scancode, bool down, Uint16 mods = KMOD_NONE) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = SDL_GetWindowID(shell->window());
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    event.key.keysym.mod = mods;
    SDL_PushEvent(&event);
  }

  // Where the menu bar draws the title of a top-level menu, and an entry of
  // the open menu.
  ImVec2 menuTitle(const std::string& title) {
    return measure([&] { return tessan::test::menuTitlePlace(app->menus, title); });
  }
  ImVec2 menuEntry(const std::string& menuTitle, const std::string& id) {
    return measure([&] { return tessan::test::menuEntryPlace(app->menus, menuTitle, id); });
  }
  // The centre of the toolbar's button at this position from the left.
  ImVec2 toolbarButton(int index) {
    return measure([&] {
      const ImGuiWindow* bar = ImGui::FindWindowByName("##Toolbar");
      if (bar == nullptr) return ImVec2(-1, -1);
      return ImVec2(bar->DC.CursorStartPos.x + 15.0f + 34.0f * static_cast<float>(index),
                    bar->DC.CursorStartPos.y + 15.0f);
    });
  }

  std::unique_ptr<App> app;
  std::unique_ptr<Shell> shell;
  RecordingRenderer* renderer = nullptr;
  std::function<void()> inFrame;
  bool opened = false;
  std::string pictureName;
};

}  // namespace

TEST(MenusAndToolbar, ClicksReachTheMachineAndTheDisplaySettingsShowOnTheScreen) {
  const fs::path dir = freshFolder("clicks");
  // A green monochrome IIe with scanlines, as the settings file keeps it.
  {
    std::ofstream ini(dir / "layout.ini");
    ini << "[TessanDisplay][apple2e]\nPreset=custom\nProfileDirty=0\nmonochromeMode=1\nscanlines=40\n\n";
  }
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_NE(program.renderer, nullptr);
  ASSERT_TRUE(program.frames(90));
  ASSERT_TRUE(program.app->emulation.powered.load());
  ASSERT_FALSE(program.app->menus.empty());

  // The display settings reach the renderer every frame.
  EXPECT_GT(program.renderer->paramCalls, 60);
  EXPECT_EQ(program.renderer->params.monochromeMode, 1);
  EXPECT_FLOAT_EQ(program.renderer->params.scanlines, 0.4f);
  program.screenshot("menus-toolbar-green-screen");

  // The toolbar's power button switches the machine off and on.
  program.click(program.toolbarButton(0));
  EXPECT_FALSE(program.app->emulation.powered.load());
  program.frames(3);
  program.screenshot("menus-toolbar-powered-off");
  program.click(program.toolbarButton(0));
  EXPECT_TRUE(program.app->emulation.powered.load());

  // Machine > Apple IIgs raises the question and switches nothing yet.
  const ImVec2 machine = program.menuTitle("Machine");
  ASSERT_GT(machine.x, 0.0f);
  program.click(machine);
  program.screenshot("menus-machine-open");
  const ImVec2 iigs = program.menuEntry("Machine", "machine.select.apple2gs");
  ASSERT_GT(iigs.x, 0.0f);
  program.click(iigs);
  EXPECT_TRUE(program.app->dialogs.switchQuestion);
  EXPECT_EQ(program.app->dialogs.switchTarget, k7m::MachineId::AppleIIgs);
  EXPECT_STREQ(program.app->currentProfile->key, "apple2e");
  program.frames(2);
  program.screenshot("menus-switch-question");
  program.key(SDL_SCANCODE_ESCAPE, true);
  program.frames(2);
  program.key(SDL_SCANCODE_ESCAPE, false);
  program.frames(2);
  EXPECT_FALSE(program.app->dialogs.switchQuestion);
  EXPECT_STREQ(program.app->currentProfile->key, "apple2e");

  // The toolbar's machine pop-up lists the models and sends the same choice.
  const ImVec2 popUp = program.measure([] {
    const ImGuiWindow* bar = ImGui::FindWindowByName("##Toolbar");
    return bar == nullptr ? ImVec2(-1, -1) : ImVec2(bar->Pos.x + bar->Size.x * 0.5f, bar->Pos.y + bar->Size.y * 0.5f);
  });
  program.click(popUp);
  const ImVec2 iic = program.measure([] {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.Size == 0 || g.OpenPopupStack.back().Window == nullptr) return ImVec2(-1, -1);
    const ImGuiWindow* popup = g.OpenPopupStack.back().Window;
    // The third model: Apple II Plus, Apple IIe Enhanced, Apple IIc.
    const float line = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    return ImVec2(popup->Pos.x + popup->Size.x * 0.5f, popup->DC.CursorStartPos.y + line * 2.0f + line * 0.4f);
  });
  ASSERT_GT(iic.x, 0.0f);
  program.screenshot("menus-toolbar-machine-choice");
  program.click(iic);
  EXPECT_TRUE(program.app->dialogs.switchQuestion);
  EXPECT_EQ(program.app->dialogs.switchTarget, k7m::MachineId::AppleIIc);
  program.key(SDL_SCANCODE_ESCAPE, true);
  program.frames(2);
  program.key(SDL_SCANCODE_ESCAPE, false);
  program.frames(2);
  EXPECT_FALSE(program.app->dialogs.switchQuestion);

  // Window > Display Settings opens the window.
  EXPECT_FALSE(program.app->settings.showDisplaySettings);
  program.click(program.menuTitle("Window"));
  program.screenshot("menus-window-open");
  program.click(program.menuEntry("Window", "window.display"));
  EXPECT_TRUE(program.app->settings.showDisplaySettings);
  program.frames(5);
  program.screenshot("menus-display-settings");

  // Super-/ is the status bar's key equivalent wherever the keyboard is.
  const bool statusBar = program.app->settings.showStatusBar;
  program.key(SDL_SCANCODE_LGUI, true, KMOD_LGUI);
  program.frames(2);
  program.key(SDL_SCANCODE_SLASH, true, KMOD_LGUI);
  program.frames(2);
  program.key(SDL_SCANCODE_SLASH, false, KMOD_LGUI);
  program.key(SDL_SCANCODE_LGUI, false);
  program.frames(2);
  EXPECT_NE(program.app->settings.showStatusBar, statusBar);

  // A chord typed fast reaches SDL before SDL's own modifier state has caught
  // up: the key is taken with the modifiers the X server sent with it.
  SDL_SysWMmsg told{};
  SDL_VERSION(&told.version);
  told.subsystem = SDL_SYSWM_X11;
  const auto xKey = [&](int type, unsigned state, SDL_Scancode scancode, bool down) {
    told.msg.x11.event = XEvent{};
    told.msg.x11.event.xkey.type = type;
    told.msg.x11.event.xkey.state = state;
    SDL_Event wm{};
    wm.type = SDL_SYSWMEVENT;
    wm.syswm.msg = &told;
    SDL_PushEvent(&wm);
    program.key(scancode, down, KMOD_NONE);
    program.frames(2);
  };
  xKey(KeyPress, Mod4Mask, SDL_SCANCODE_SLASH, true);
  xKey(KeyRelease, Mod4Mask, SDL_SCANCODE_SLASH, false);
  xKey(KeyRelease, Mod4Mask, SDL_SCANCODE_LGUI, false);
  EXPECT_EQ(program.app->settings.showStatusBar, statusBar);
  EXPECT_FALSE(ImGui::GetIO().KeySuper);
}
