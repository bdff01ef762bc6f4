#pragma once

// Dear ImGui frames of a window test: drawn with the SDL and OpenGL backends
// into the window opened by openGlWindow, read back, and shown.
#include <SDL.h>
#include <SDL_opengl.h>

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/gl_window.h"
#include "support/screenshots.h"
#include "app/platform/host_services.h"
#include "app/ui/theme.h"
#include "app/ui/window_frame.h"

// What a frame is given besides its drawing: the time step, where the mouse
// stands (off the window by default), the buttons held (left, right, middle)
// and the colour behind the windows.
struct ImGuiFrameInput {
  float deltaTime = 1.0f / 10.0f;
  ImVec2 mouse = ImVec2(-1, -1);
  bool buttons[3] = {};
  ImVec4 clear = ImVec4(0.12f, 0.12f, 0.13f, 1.0f);
};

inline void drawImGuiFrame(SDL_Window* window, int width, int height, std::vector<uint8_t>& pixels,
                           const std::function<void()>& draw, const ImGuiFrameInput& input = {}) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) ImGui_ImplSDL2_ProcessEvent(&event);
  ImGui_ImplOpenGL3_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = input.deltaTime;
  io.DisplaySize = ImVec2(float(width), float(height));
  io.DisplayFramebufferScale = ImVec2(1, 1);
  // Dear ImGui drops an event that repeats the state, so only changes reach it.
  io.AddMousePosEvent(input.mouse.x, input.mouse.y);
  for (int button = 0; button < 3; ++button) io.AddMouseButtonEvent(button, input.buttons[button]);
  ImGui::NewFrame();
  k7m::native::ui::ClickToFocus();
  draw();
  ImGui::Render();
  glViewport(0, 0, width, height);
  glClearColor(input.clear.x, input.clear.y, input.clear.z, input.clear.w);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glFinish();
  readWindowPixels(width, height, pixels);
  SDL_GL_SwapWindow(window);
}

// The fixture of a test that draws the program's windows into one WIDTH x
// HEIGHT window: the window and its OpenGL context last the suite; each test
// gets a fresh Dear ImGui context with the program's fonts and dark theme.
// A test whose SetUp may skip calls startImGui itself, after its checks.
template <int WIDTH, int HEIGHT>
class ImGuiScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { openGlWindow(WIDTH, HEIGHT, window, context); }
  static void TearDownTestSuite() {
    closeGlWindow(window, context);
    window = nullptr;
    context = nullptr;
  }
  void SetUp() override { startImGui(); }
  void TearDown() override { stopImGui(); }

  void startImGui() {
    ASSERT_NE(context, nullptr);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    mono = k7m::native::ui::loadFonts();
    k7m::native::ui::applyTheme(true, k7m::native::ui::systemColours(true));
    imguiStarted = true;
    ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(window, context));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
  }
  void stopImGui() {
    if (!imguiStarted) return;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    imguiStarted = false;
  }

  // One frame with frameInput's mouse, which stays where it was put.
  void frame(const std::function<void()>& draw) { drawImGuiFrame(window, WIDTH, HEIGHT, pixels, draw, frameInput); }
  void hover(ImVec2 point, const std::function<void()>& draw) {
    frameInput.mouse = point;
    frame(draw);
  }
  // A frame to move there, one with the button down and one with it up.
  void click(ImVec2 point, const std::function<void()>& draw, int button = ImGuiMouseButton_Left) {
    hover(point, draw);
    frameInput.buttons[button] = true;
    frame(draw);
    frameInput.buttons[button] = false;
    frame(draw);
  }

  // Writes the last frame as a PNG and returns its path.
  std::string screenshot(const std::string& name) const {
    const std::string path = screenshotPath(name);
    EXPECT_TRUE(k7m::native::savePngFile(path, pixels, WIDTH, HEIGHT)) << path;
    return path;
  }

  struct Rgb {
    int r, g, b;
  };
  // The last frame's colour at the point.
  Rgb at(float x, float y) const {
    const size_t offset = (size_t(y) * WIDTH + size_t(x)) * 4;
    return {pixels[offset], pixels[offset + 1], pixels[offset + 2]};
  }

  // Pixels of the last frame within the tolerance of the colour (0xRRGGBB).
  int count(uint32_t rgb, int tolerance = 6) const {
    int n = 0;
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
      if (std::abs(pixels[i] - int((rgb >> 16) & 0xFF)) <= tolerance &&
          std::abs(pixels[i + 1] - int((rgb >> 8) & 0xFF)) <= tolerance &&
          std::abs(pixels[i + 2] - int(rgb & 0xFF)) <= tolerance)
        ++n;
    }
    return n;
  }

  static inline SDL_Window* window = nullptr;
  static inline SDL_GLContext context = nullptr;
  ImGuiFrameInput frameInput{1.0f / 60.0f};
  std::vector<uint8_t> pixels;
  ImFont* mono = nullptr;  // none without the monospaced font

 private:
  bool imguiStarted = false;
};
