// ctest-labels: display
// Draws the program's own open and save panels under the virtual X server
// and writes screenshots of both.
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "app/ui/file_dialog.h"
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
constexpr int kHeight = 560;

class FileDialogScreen : public ::testing::Test {
 protected:
  // Opened once for the suite. The panels are drawn by ImGui inside this window, so no system
  // dialog is involved.
  static void SetUpTestSuite() { openGlWindow(kWidth, kHeight, window, context); }
  static void TearDownTestSuite() { closeGlWindow(window, context); }
  void SetUp() override {
    ImGui::CreateContext();
    // No layout file is read or written, so the panels take the places the program gives them.
    ImGui::GetIO().IniFilename = nullptr;
    ui::loadFonts();
    ui::applyTheme(true, ui::systemColours(true));
    ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(window, context));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
  }
  void TearDown() override {
    // Both shutdowns need the current ImGui context, so it is destroyed last.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
  }

  void frame(const std::function<void()>& draw) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) ImGui_ImplSDL2_ProcessEvent(&event);
    ImGui_ImplOpenGL3_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    // The same step for each frame, whatever the speed of the machine running the test.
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
    // The copy is taken after glFinish and before the swap, so it holds the finished frame.
    readWindowPixels(kWidth, kHeight, pixels);
    SDL_GL_SwapWindow(window);
  }

  void screenshot(const char* name) const {
    const char* folder = std::getenv("TESSAN_SCREENSHOT_DIR");
    // An empty variable counts as unset; a bare name would otherwise end up under the root, as
    // "/file-dialog-open.png".
    const std::string directory = folder != nullptr && *folder != '\0' ? folder : ".";
    std::filesystem::create_directories(directory);
    EXPECT_TRUE(savePngFile(directory + "/" + name, pixels, kWidth, kHeight));
  }

  static SDL_Window* window;
  static SDL_GLContext context;
  std::vector<uint8_t> pixels;
};

SDL_Window* FileDialogScreen::window = nullptr;
SDL_GLContext FileDialogScreen::context = nullptr;

}  // namespace

TEST_F(FileDialogScreen, OpenAndSavePanels) {
  // The process number keeps test runs at the same time out of each other's folder.
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("tessan-file-dialog-screen-" + std::to_string(::getpid()));
  // A folder left by an earlier process with the same number would add entries to the picture.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "Games");
  // Each stream is closed at the end of its statement, so the files exist before the panel opens.
  // "readme.txt" does not match the extensions asked for below.
  for (const char* name : {"DOS 3.3 Master.dsk", "ProDOS 2.4.3.po", "readme.txt"}) std::ofstream(root / name) << "x";
  FileDialog dialog;
  // Set before opening, so the panel starts in the prepared folder and not in one that depends on
  // the machine.
  dialog.folder = root.string();
  // Differs from the empty path, so a callback that was never called can be told from a cancelled
  // one.
  std::string answer = "none";
  dialog.open("Insert a disk into drive 1", {"dsk", "po"}, [&](const std::string& path) { answer = path; });
  dialog.selected = 2;
  // Several frames, because ImGui sizes content from what it measured in the frame before.
  for (int i = 0; i < 3; ++i) frame([&] { dialog.draw(); });
  screenshot("file-dialog-open.png");
  EXPECT_TRUE(dialog.showing());
  dialog.cancel();
  // Cancelling answers through the callback with an empty path, and does so before cancel returns.
  EXPECT_EQ(answer, "");
  // The same dialog is used again for saving, which needs the open panel to be gone first.
  dialog.save("Save Screenshot", "Apple IIe Screenshot.png", {"png"}, [&](const std::string& path) { answer = path; });
  for (int i = 0; i < 3; ++i) frame([&] { dialog.draw(); });
  screenshot("file-dialog-save.png");
  dialog.cancel();
  // The checks in this test do not end it when they fail, so the folder is still removed then.
  std::filesystem::remove_all(root);
}
