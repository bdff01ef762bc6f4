#pragma once

// One Dear ImGui frame of a window test: drawn with the SDL and OpenGL
// backends into the window opened by openGlWindow, read back, and shown.
#include <SDL.h>
#include <SDL_opengl.h>

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/display/gl_window.h"
#include "app/ui/theme.h"
#include "app/ui/window_frame.h"

// Where a window test writes its screenshots: TESSAN_SCREENSHOT_DIR, or a
// folder in the temporary directory.
inline std::string screenshotPath(const std::string& name) {
  namespace fs = std::filesystem;
  const char* folder = std::getenv("TESSAN_SCREENSHOT_DIR");
  const fs::path directory =
      folder != nullptr && *folder != '\0' ? fs::path(folder) : fs::temp_directory_path() / "tessan-screenshots";
  fs::create_directories(directory);
  return (directory / name).string();
}

inline void drawImGuiFrame(SDL_Window* window, int width, int height, std::vector<uint8_t>& pixels,
                           const std::function<void()>& draw) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) ImGui_ImplSDL2_ProcessEvent(&event);
  ImGui_ImplOpenGL3_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 1.0f / 10.0f;
  io.DisplaySize = ImVec2(float(width), float(height));
  io.DisplayFramebufferScale = ImVec2(1, 1);
  io.AddMousePosEvent(-1, -1);
  ImGui::NewFrame();
  k7m::native::ui::ClickToFocus();
  draw();
  ImGui::Render();
  glViewport(0, 0, width, height);
  glClearColor(0.12f, 0.12f, 0.13f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glFinish();
  readWindowPixels(width, height, pixels);
  SDL_GL_SwapWindow(window);
}
