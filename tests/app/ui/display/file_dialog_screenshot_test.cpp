// ctest-labels: display
// Draws the program's own open and save panels under the virtual X server
// and writes screenshots of both.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "app/ui/file_dialog.h"
#include "app/platform/file_helpers.h"
#include "app/platform/host_services.h"
#include "app/platform/platform.h"
#include "app/screen/screen_renderer.h"
#include "host/emulation.h"
#include "support/imgui_frame.h"

namespace ui = k7m::native::ui;
using namespace k7m::native;

namespace {

constexpr int kWidth = 760;
constexpr int kHeight = 560;

using FileDialogScreen = ImGuiScreen<kWidth, kHeight>;

}  // namespace

TEST_F(FileDialogScreen, OpenAndSavePanels) {
  // The process id gives each concurrent run its own folder, and remove_all clears what an aborted
  // run with the same id may have left.
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("tessan-file-dialog-screen-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "Games");
  for (const char* name : {"DOS 3.3 Master.dsk", "ProDOS 2.4.3.po", "readme.txt"}) std::ofstream(root / name) << "x";
  FileDialog dialog;
  dialog.folder = root.string();
  // The starting text differs from the empty string, so the check after cancel passes only if
  // cancel really called the callback with an empty path.
  std::string answer = "none";
  dialog.open("Insert a disk into drive 1", {"dsk", "po"}, [&](const std::string& path) { answer = path; });
  dialog.selected = 2;
  // Dear ImGui sizes some content from the previous frame's measurements, so a few frames are
  // drawn before the picture is taken.
  for (int i = 0; i < 3; ++i) frame([&] { dialog.draw(); });
  screenshot("file-dialog-open.png");
  EXPECT_TRUE(dialog.showing());
  dialog.cancel();
  EXPECT_EQ(answer, "");
  // The same dialog object is reused, so the open panel has to be cancelled first.
  dialog.save("Save Screenshot", "Apple IIe Screenshot.png", {"png"}, [&](const std::string& path) { answer = path; });
  for (int i = 0; i < 3; ++i) frame([&] { dialog.draw(); });
  screenshot("file-dialog-save.png");
  dialog.cancel();
  std::filesystem::remove_all(root);
}
