// ctest-labels: display
// Draws the Build window with a failed build and with no project, under the
// virtual X server, and writes screenshots of both.
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/develop/develop.h"
#include "app/platform/file_helpers.h"
#include "app/platform/host_services.h"
#include "app/platform/platform.h"
#include "app/screen/screen_renderer.h"
#include "app/ui/theme.h"
#include "app/ui/window_frame.h"
#include "gl_window.h"
#include "host/emulation.h"

namespace ui = k7m::native::ui;
using namespace k7m::native;

namespace {

constexpr int kWidth = 760;
constexpr int kHeight = 640;

class BuildWindowScreen : public ::testing::Test {
 protected:
  // The window and its OpenGL context are opened once for the suite, while SetUp gives each test a
  // fresh ImGui context.
  static void SetUpTestSuite() { openGlWindow(kWidth, kHeight, window, context); }
  static void TearDownTestSuite() { closeGlWindow(window, context); }
  void SetUp() override {
    ImGui::CreateContext();
    // Without a settings file no saved layout is loaded or written, so earlier runs cannot move
    // the windows.
    ImGui::GetIO().IniFilename = nullptr;
    ui::loadFonts();
    ui::applyTheme(true, ui::systemColours(true));
    ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(window, context));
    // This shader version needs an OpenGL context of at least 3.3.
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
  }
  void TearDown() override {
    // The backends keep their state in the ImGui context, so they are shut down before it is
    // destroyed.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
  }

  void frame(const std::function<void()>& draw) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) ImGui_ImplSDL2_ProcessEvent(&event);
    ImGui_ImplOpenGL3_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    // A fixed step instead of real time; ImGui needs the step and the display size before
    // NewFrame.
    io.DeltaTime = 1.0f / 60.0f;
    io.DisplaySize = ImVec2(kWidth, kHeight);
    io.DisplayFramebufferScale = ImVec2(1, 1);
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0.10f, 0.10f, 0.10f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glFinish();
    // Read before the swap, because the content of the back buffer is undefined after it.
    readWindowPixels(kWidth, kHeight, pixels);
    SDL_GL_SwapWindow(window);
  }

  // Saves the pixels of the latest frame, so at least one frame must have been drawn. With the
  // variable unset or empty the picture goes to the current directory.
  void screenshot(const char* name) const {
    const char* folder = std::getenv("TESSAN_SCREENSHOT_DIR");
    const std::string directory = folder != nullptr && *folder != '\0' ? folder : ".";
    std::filesystem::create_directories(directory);
    EXPECT_TRUE(savePngFile(directory + "/" + name, pixels, kWidth, kHeight));
  }

  // Pixels of a strong red, as the error bars and chips draw.
  int reddish() const {
    int count = 0;
    // Four bytes make a pixel. Adding 3 to the index, instead of subtracting it from the unsigned
    // size, keeps an empty buffer from wrapping around.
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
      // A pixel of 200, 60, 60 counts and one of 200, 120, 60 does not. The cleared background is
      // about 26 in each channel and stays out.
      if (pixels[i] > 180 && pixels[i + 1] < 110 && pixels[i + 2] < 110) ++count;
    }
    return count;
  }

  static SDL_Window* window;
  static SDL_GLContext context;
  std::vector<uint8_t> pixels;
};

SDL_Window* BuildWindowScreen::window = nullptr;
SDL_GLContext BuildWindowScreen::context = nullptr;

// The position and size apply to the next window begun, so they are set again before each draw.
// That leaves a margin of 20 pixels: a window of 720 by 600.
void drawAt(Develop& develop) {
  bool open = true;
  ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(kWidth - 40, kHeight - 40), ImGuiCond_Always);
  develop.draw(&open);
}

}  // namespace

// No build runs here: the state a failed build would leave is filled in by hand and then drawn.
TEST_F(BuildWindowScreen, FailedBuildAndEmptyGuide) {
  Emulation emulation;
  Platform platform;
  Develop develop(emulation, platform, {});
  std::string error;
  develop.project = dev::parseProject(
      "{\"build\": \"make\", \"output\": \"build/game\", \"symbols\": \"build/game.dbg\", \"machine\": \"apple2e\"}",
      "/home/me/projects/game/game.tessan", error);
  ASSERT_TRUE(develop.project) << error;
  develop.output =
      "cl65 -t apple2 -g -o build/game main.c\n"
      "main.c(12): Error: Undefined symbol: 'score'\n"
      "main.c(30): Warning: Parameter 'x' is never used\n"
      "make: *** [Makefile:4: build/game] Error 1\n";
  // Needs both the output and the project's folder, so it comes after they are set.
  develop.issues = dev::parseIssues(develop.output, develop.project->folder);
  develop.lastRun = Develop::LastRun{1536, 0x0803, 0x0803, false, false, -1, 0.0};
  develop.buildSeconds = 1.4;
  develop.now = 12.0;
  develop.report("The build failed with 1 error.", true);
  // ImGui measures content in one frame and uses the result in the next, so a few frames let the
  // layout settle before the picture is taken.
  for (int i = 0; i < 3; ++i) frame([&] { drawAt(develop); });
  screenshot("build-window.png");
  EXPECT_GT(reddish(), 200);

  develop.closeProject();
  // Reported after the project is closed, so the message has to show without one. It is the text
  // the parser gives for a file that is not an object.
  develop.report("A project file is a JSON object, in braces.", true);
  for (int i = 0; i < 3; ++i) frame([&] { drawAt(develop); });
  screenshot("build-window-empty.png");
  // The pixels now come from the second picture; the lower limit asks for less red than the failed
  // build.
  EXPECT_GT(reddish(), 50);
}
