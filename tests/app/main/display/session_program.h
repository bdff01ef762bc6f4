#pragma once
// The program as assemble() builds it, run frame by frame in this process
// inside a test's OpenGL window, with the CRT renderer the program ships and
// its settings in a folder the test names. Input reaches it the way the
// shell hands it over: as Dear ImGui's mouse and key events, a frame per
// change.
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/controller/app.h"
#include "app/main/assembly.h"
#include "app/main/window_set.h"
#include "app/platform/file_helpers.h"
#include "app/platform/host_services.h"
#include "app/screen/gl_screen_renderer.h"
#include "app/ui/theme.h"
#include "support/gl_window.h"
#include "support/screenshots.h"

namespace k7m::native::test {

// Keeps a copy of the last frame it was handed, the picture the screen
// window shows, and draws it with the CRT renderer when given one (software
// OpenGL takes long over it, so a long session goes without).
class KeepingRenderer : public ScreenRenderer {
 public:
  explicit KeepingRenderer(std::unique_ptr<ScreenRenderer> inner) : inner(std::move(inner)) {}
  void upload(const uint8_t* rgba, int w, int h) override {
    shown.assign(rgba, rgba + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    width = w;
    height = h;
    ++uploads;
    if (inner) inner->upload(rgba, w, h);
  }
  void setParams(const CrtParams& p) override {
    if (inner) inner->setParams(p);
  }
  void* render(int w, int h, float scale) override { return inner ? inner->render(w, h, scale) : nullptr; }
  void clearPersistence() override {
    if (inner) inner->clearPersistence();
  }
  std::string error() const override { return inner ? inner->error() : std::string(); }
  bool readPixels(std::vector<uint8_t>& rgba, int& w, int& h) override {
    return inner && inner->readPixels(rgba, w, h);
  }
  bool animated() const override { return inner && inner->animated(); }

  std::unique_ptr<ScreenRenderer> inner;
  std::vector<uint8_t> shown;
  int width = 0, height = 0;
  uint64_t uploads = 0;
};

class AssembledProgram {
 public:
  static constexpr int WIDTH = 1600;
  static constexpr int HEIGHT = 1000;

  // Builds the program on this settings folder; the lines are written as its
  // settings file first unless empty (the file of an earlier run is kept).
  // `adjust` may put stand-ins of its own into the platform first.
  AssembledProgram(SDL_Window* window, const std::string& settingsDir, const std::string& settingsFile = "",
                   bool crt = false, const std::function<void(Platform&)>& adjust = nullptr)
      : window(window) {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_DockingEnable;
    ui::loadFonts();
    ui::applyTheme(true, ui::systemColours(true));
    ImGui_ImplOpenGL3_Init("#version 330 core");
    Platform platform;
    auto keeping = std::make_unique<KeepingRenderer>(
        crt ? makeGlScreenRenderer(std::string(TESSAN_SOURCE_RESOURCES_DIR) + "/crt.glsl") : nullptr);
    renderer = keeping.get();
    platform.renderer = std::move(keeping);
    platform.createTexture = createRgbaTexture;
    platform.destroyTexture = destroyRgbaTexture;
    platform.sampleNearest = sampleRgbaTextureNearest;
    if (adjust) adjust(platform);
    app = std::make_unique<App>(settingsDir, std::move(platform));
    windows = &assemble(*app);
    if (!settingsFile.empty())
      writeFile(app->iniPath, reinterpret_cast<const uint8_t*>(settingsFile.data()), settingsFile.size());
    app->loadSettings();
  }
  ~AssembledProgram() { close(); }
  AssembledProgram(const AssembledProgram&) = delete;
  AssembledProgram& operator=(const AssembledProgram&) = delete;

  // Quits as the menu bar's Quit does once nothing is left to ask: what the
  // quit saves is saved, then the program ends.
  void quit() {
    if (!app) return;
    app->mayQuit();
    app->shutdown();
    app->saveSettingsAtExit();
    close();
  }
  // Ends as a crash does: the machine's thread stops and nothing of the
  // quit path runs.
  void crash() {
    if (!app) return;
    app->emulation.stop();
    app->started = false;
    close();
  }

  void frame() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.DisplaySize = ImVec2(WIDTH, HEIGHT);
    io.DisplayFramebufferScale = ImVec2(1, 1);
    ImGui::NewFrame();
    ui::ClickToFocus();
    app->frame();
    ImGui::Render();
    ImDrawData* data = ImGui::GetDrawData();
    if (!readBack && !drawEveryFrame) {
      // Only the textures are made; software OpenGL would spend most of the
      // run filling pixels nobody looks at.
      if (data->Textures != nullptr)
        for (ImTextureData* texture : *data->Textures)
          if (texture->Status != ImTextureStatus_OK) ImGui_ImplOpenGL3_UpdateTexture(texture);
      return;
    }
    glViewport(0, 0, WIDTH, HEIGHT);
    glClearColor(0.12f, 0.12f, 0.13f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(data);
    if (readBack) {
      glFinish();
      readWindowPixels(WIDTH, HEIGHT, pixels);
      readBack = false;
    }
    SDL_GL_SwapWindow(window);
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) frame();
  }
  // Frames until the condition holds, at most `limit` of them.
  template <class F>
  bool framesUntil(F&& done, int limit) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      frame();
    }
    return done();
  }
  void screenshot(const std::string& name) {
    readBack = true;
    frame();
    EXPECT_TRUE(savePngFile(screenshotPath(name + ".png"), pixels, WIDTH, HEIGHT));
  }

  void moveTo(ImVec2 point) {
    ImGui::GetIO().AddMousePosEvent(point.x, point.y);
    frame();
  }
  void click(ImVec2 point, int button = 0, int times = 1) {
    moveTo(point);
    for (int i = 0; i < times; ++i) {
      ImGui::GetIO().AddMouseButtonEvent(button, true);
      frame();
      ImGui::GetIO().AddMouseButtonEvent(button, false);
      frame();
    }
  }
  void drag(ImVec2 from, ImVec2 to, int steps = 6) {
    moveTo(from);
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    frame();
    for (int s = 1; s <= steps; ++s) moveTo(from + (to - from) * (static_cast<float>(s) / static_cast<float>(steps)));
    ImGui::GetIO().AddMouseButtonEvent(0, false);
    frame();
  }
  // A key pressed and let go with these modifiers held.
  void key(ImGuiKey key, bool ctrl = false, bool shift = false, bool alt = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(ImGuiMod_Ctrl, ctrl);
    io.AddKeyEvent(ImGuiMod_Shift, shift);
    io.AddKeyEvent(ImGuiMod_Alt, alt);
    io.AddKeyEvent(key, true);
    frame();
    io.AddKeyEvent(key, false);
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    io.AddKeyEvent(ImGuiMod_Shift, false);
    io.AddKeyEvent(ImGuiMod_Alt, false);
    frame();
  }
  void type(const std::string& text) {
    for (const char c : text) {
      if (c == '\n') {
        key(ImGuiKey_Enter);
        continue;
      }
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
      frame();
    }
  }
  // Chooses a menu entry as the menu bar does.
  void choose(const std::string& id) {
    app->menuChosen(id);
    frames(2);
  }

  static const ImGuiWindow* drawnWindow(const std::string& name) {
    const ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
    return w != nullptr && w->Active ? w : nullptr;
  }
  // The middle of a floating window's close button: the first of the three
  // buttons at the left of its title bar.
  static ImVec2 closeButtonOf(const std::string& name) {
    const ImGuiWindow* w = drawnWindow(name);
    if (w == nullptr) return ImVec2(-1, -1);
    return ImVec2(w->Pos.x + 18, w->Pos.y + w->TitleBarHeight / 2);
  }

  std::string screenText() {
    return app->emulation.withMachine([](host::MachineHost& host) { return host.screenText(); });
  }

  void close() {
    if (!app) return;
    app.reset();
    windows = nullptr;
    renderer = nullptr;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
  }

  SDL_Window* window;
  std::unique_ptr<App> app;
  WindowSet* windows = nullptr;
  KeepingRenderer* renderer = nullptr;
  std::vector<uint8_t> pixels;
  bool readBack = false;
  bool drawEveryFrame = false;
};

}  // namespace k7m::native::test
