// ctest-labels: display
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>

#include "support/gl_window.h"

// A window with an OpenGL 3.3 core context opens, and Dear ImGui draws a frame
// into it through its SDL2 and OpenGL 3 backends.
TEST(WindowSmoke, OpensAndDrawsOneFrame) {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  openGlWindow(320, 200, window, context);
  if (HasFatalFailure()) return;

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(window, context));
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  ImGui::Text("Hello");
  ImGui::Render();
  glViewport(0, 0, 320, 200);
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  unsigned char pixel[4] = {};
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_NEAR(pixel[0], 64, 1);
  EXPECT_NEAR(pixel[1], 128, 1);
  EXPECT_NEAR(pixel[2], 191, 1);

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  closeGlWindow(window, context);
}
