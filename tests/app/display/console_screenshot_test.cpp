// ctest-labels: display real
// The console and the soft-switch window on a running IIe.
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/debugger/console_window.h"
#include "app/debugger/recording_navigator.h"
#include "app/debugger/cpu_debugger.h"
#include "app/debugger/soft_switch_window.h"
#include "app/platform/file_helpers.h"
#include "app/platform/host_services.h"
#include "app/platform/platform.h"
#include "app/screen/screen_renderer.h"
#include "app/ui/theme.h"
#include "app/ui/window_frame.h"
#include "core/machine_debug.h"
#include "core/machine_profile.h"
#include "gl_window.h"
#include "host/emulation.h"
#include "support/testdata.h"

namespace ui = k7m::native::ui;
using namespace k7m;
using namespace k7m::native;

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 820;

// $0300: page 2 on, then a loop.
const uint8_t PROGRAM[] = {0x8D, 0x55, 0xC0, 0x4C, 0x03, 0x03};

class ConsoleScreen : public ::testing::Test {
 protected:
  // Static because the suite functions run without a test object; the window they open outlives
  // the ImGui context of a single test.
  static void SetUpTestSuite() { openGlWindow(kWidth, kHeight, window, context); }
  static void TearDownTestSuite() { closeGlWindow(window, context); }
  void SetUp() override {
    ImGui::CreateContext();
    // Keeps window positions and sizes from being stored between runs, which would change the
    // screenshots.
    ImGui::GetIO().IniFilename = nullptr;
    ui::loadFonts();
    ui::applyTheme(true, ui::systemColours(true));
    ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(window, context));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
  }
  void TearDown() override {
    // Reverse order of SetUp: the renderer and platform backends go while the context and the
    // OpenGL window still exist.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
  }

  void frame(const std::function<void()>& draw) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) ImGui_ImplSDL2_ProcessEvent(&event);
    // The SDL backend's own NewFrame is not called, so the time step, display size and scale it
    // would supply are set by hand below.
    ImGui_ImplOpenGL3_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.DisplaySize = ImVec2(kWidth, kHeight);
    io.DisplayFramebufferScale = ImVec2(1, 1);
    // Queued input goes in before ImGui::NewFrame, which takes up the waiting events, so it acts
    // in this frame. Clearing the list keeps it from being played again in the next one.
    for (auto& queued : pendingInput) queued();
    pendingInput.clear();
    ImGui::NewFrame();
    ui::ClickToFocus();
    draw();
    ImGui::Render();
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0.10f, 0.10f, 0.10f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Waits until drawing is complete; the pixels are then copied while the back buffer is still
    // valid, before the swap.
    glFinish();
    readWindowPixels(kWidth, kHeight, pixels);
    SDL_GL_SwapWindow(window);
  }

  void click(ImVec2 point, const std::function<void()>& draw) {
    pendingInput.push_back([point] { ImGui::GetIO().AddMousePosEvent(point.x, point.y); });
    frame(draw);
    pendingInput.push_back([] { ImGui::GetIO().AddMouseButtonEvent(0, true); });
    frame(draw);
    pendingInput.push_back([] { ImGui::GetIO().AddMouseButtonEvent(0, false); });
    frame(draw);
  }

  std::string screenshot(const char* name) const {
    const char* folder = std::getenv("TESSAN_SCREENSHOT_DIR");
    std::string directory = folder != nullptr && *folder != '\0' ? folder : ".";
    // Succeeds too when the folder is already there, so several screenshots can share it.
    std::filesystem::create_directories(directory);
    const std::string path = directory + "/" + name;
    EXPECT_TRUE(savePngFile(path, pixels, kWidth, kHeight)) << path;
    return path;
  }

  static SDL_Window* window;
  static SDL_GLContext context;
  std::vector<uint8_t> pixels;
  std::vector<std::function<void()>> pendingInput;
};

// Static members need a definition outside the class; both stay null until the suite opens its
// window.
SDL_Window* ConsoleScreen::window = nullptr;
SDL_GLContext ConsoleScreen::context = nullptr;

TEST_F(ConsoleScreen, ATranscriptAndTheSwitches) {
  // The model cannot run without its firmware, so the test is skipped instead of failing.
  if (!isMachineRunnable(MachineId::AppleIIe))
    GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2e-enhanced.rom").string();
  Emulation emulation;
  Platform platform;
  // The console, the debugger and the switch window are built with this one breakpoint list, and
  // the test later applies the same list to the machine.
  Breakpoints list;
  CpuDebugger debugger(emulation, platform, list);
  RecordingNavigator navigator;
  ConsoleWindow console(emulation, debugger, list, navigator);
  SoftSwitchWindow switches(emulation, list);
  emulation.withMachine([](host::MachineHost& host) {
    host.setMachine(MachineId::AppleIIe);
    // The reset follows the choice of model, and the cycles after it let the firmware run before
    // the debugger windows are attached.
    host.reset();
    host.runCycles(600000);
  });
  const MachineProfile& profile = machineProfileFor(MachineId::AppleIIe, VideoStandard::NTSC);
  // The debugger and the console get the profile of the same model the host was just given.
  debugger.setMachine(profile);
  console.setMachine(profile);
  switches.setMachine();

  for (const char* line : {"w 300 8D 55 C0 4C 03 03", "300L", "bp COUT", "bp sw page2", "bp sw nosuch", "bl", "? #300",
                           "r pbr=1", "sym COUT", "m FFF0.FFFF", "find 8D 55 C0"}) {
    // The replies are not checked one by one; they fill the transcript in the screenshot. The
    // breakpoint on "page2" is the one that matters later, while "nosuch" shows the reply to an
    // unknown switch.
    console.run(line);
  }
  emulation.withMachine([&](host::MachineHost& host) {
    // The breakpoints must reach the machine before the program runs, or nothing would stop it at
    // the switch.
    list.apply(*host.debug(), host.softSwitches());
    host.startProgram(PROGRAM, sizeof PROGRAM, 0x0300, 0x0300);
    host.runCycles(17030);
  });
  // The updates come after the run, so that the debugger and the console can take in the stop
  // before anything is drawn.
  debugger.update();
  console.update();

  bool open = true;
  auto drawConsole = [&] {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    console.draw(&open);
  };
  for (int i = 0; i < 4; ++i) frame(drawConsole);
  screenshot("console-iie.png");
  // The stop message is the last line but one. rfind at position 0 matches only a line that begins
  // with it.
  EXPECT_EQ(console.lines[console.lines.size() - 2].text.rfind("Stopped: ", 0), 0u);

  // Underscores sit below the baseline: the last line of the output and the
  // input line must show them whole.
  console.run("sym SOME_NAME_");
  for (int i = 0; i < 4; ++i) frame(drawConsole);
  screenshot("console-underscores.png");
  // ImGui knows a window by name only once it has been drawn, so this comes after the frames.
  ImGuiWindow* consoleWindow = ImGui::FindWindowByName("Console");
  ASSERT_NE(consoleWindow, nullptr);
  // Zero means the content fits the window's height, so the input line is not pushed out of view.
  EXPECT_EQ(consoleWindow->ScrollMax.y, 0.0f) << "the window itself scrolls";


  auto drawSwitches = [&] {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    // The size is forced here, unlike for the console, to use nearly the full height: 820 less 20
    // is 800.
    ImGui::SetNextWindowSize(ImVec2(700, kHeight - 20), ImGuiCond_Always);
    switches.draw(&open);
  };
  for (int i = 0; i < 4; ++i) frame(drawSwitches);
  screenshot("soft-switches-iie.png");
  // Both checks rest on the run above: the machine stopped on a switch, and page2 reads as on, so
  // the access had already taken effect.
  EXPECT_TRUE(switches.stoppedOnSwitch);
  EXPECT_TRUE(switches.isOn(*findSoftSwitch(switches.switches, "page2")));
}

}  // namespace
