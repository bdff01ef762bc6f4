// ctest-labels: display
// Draws the Build window with a failed build and with no project, under the
// virtual X server, and writes screenshots of both.
#include <gtest/gtest.h>

#include "app/develop/develop.h"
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
constexpr int kHeight = 640;

class BuildWindowScreen : public ImGuiScreen<kWidth, kHeight> {
 protected:
  // Pixels of a strong red, as the error bars and chips draw.
  int reddish() const {
    int count = 0;
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
      if (pixels[i] > 180 && pixels[i + 1] < 110 && pixels[i + 2] < 110) ++count;
    }
    return count;
  }
};

void drawAt(Develop& develop) {
  bool open = true;
  ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(kWidth - 40, kHeight - 40), ImGuiCond_Always);
  develop.draw(&open);
}

}  // namespace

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
  develop.issues = dev::parseIssues(develop.output, develop.project->folder);
  develop.lastRun = Develop::LastRun{1536, 0x0803, 0x0803, false, false, -1, 0.0};
  develop.buildSeconds = 1.4;
  develop.now = 12.0;
  develop.report("The build failed with 1 error.", true);
  for (int i = 0; i < 3; ++i) frame([&] { drawAt(develop); });
  screenshot("build-window.png");
  EXPECT_GT(reddish(), 200);

  develop.closeProject();
  develop.report("A project file is a JSON object, in braces.", true);
  for (int i = 0; i < 3; ++i) frame([&] { drawAt(develop); });
  screenshot("build-window-empty.png");
  EXPECT_GT(reddish(), 50);
}

// A stop before the program ran is told rather than "Running"; a machine
// name Tessan has no model for is marked, not shown as a model.
TEST_F(BuildWindowScreen, StoppedBeforeTheProgramAndAnUnknownMachine) {
  Emulation emulation;
  Platform platform;
  Develop develop(emulation, platform, {});
  // Pixels more red than blue where the header's first chip stands.
  const auto redInChip = [this] {
    int count = 0;
    for (int y = 68; y < 94; ++y) {
      for (int x = 440; x < 590; ++x) {
        const size_t i = (size_t(y) * kWidth + size_t(x)) * 4;
        if (pixels[i] > pixels[i + 2] + 40) ++count;
      }
    }
    return count;
  };
  for (const char* machine : {"apple2e", "apple2z"}) {
    SCOPED_TRACE(machine);
    std::string error;
    develop.project = dev::parseProject(std::string("{\"output\": \"game\", \"machine\": \"") + machine + "\"}",
                                        "/home/me/projects/game/game.tessan", error);
    ASSERT_TRUE(develop.project) << error;
    develop.lastRun = Develop::LastRun{1536, 0x2000, 0x2000, true, false, 12, 0.0};
    develop.now = 3.0;
    develop.status = Develop::Stopped;
    develop.report("Stopped at a breakpoint at 2000 before the program started.", false);
    for (int i = 0; i < 3; ++i) frame([&] { drawAt(develop); });
    const bool known = std::string(machine) == "apple2e";
    screenshot(known ? "build-window-stopped.png" : "build-window-unknown-machine.png");
    if (known) {
      EXPECT_LT(redInChip(), 10) << "the model is marked as a fault";
    } else {
      EXPECT_GT(redInChip(), 100) << "the unknown machine is not marked";
    }
  }
}

// The program stands paused in the machine: the pill says so, in yellow.
TEST_F(BuildWindowScreen, PausedProgram) {
  Emulation emulation;
  Platform platform;
  Develop develop(emulation, platform, {});
  std::string error;
  develop.project = dev::parseProject("{\"output\": \"game\", \"machine\": \"apple2e\"}",
                                      "/home/me/projects/game/game.tessan", error);
  ASSERT_TRUE(develop.project) << error;
  develop.lastRun = Develop::LastRun{1536, 0x2000, 0x2000, false, false, 12, 0.0};
  develop.status = Develop::Running;
  develop.machinePaused = true;
  develop.watch = true;
  develop.report("Running game: 1536 bytes at $2000, from $2000.", false);
  for (int i = 0; i < 3; ++i) frame([&] { drawAt(develop); });
  screenshot("build-window-paused.png");
}
