// ctest-labels: display real
// The console and the soft-switch window on a running IIe.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/debugger/console_window.h"
#include "app/debugger/recording_navigator.h"
#include "app/debugger/cpu_debugger.h"
#include "app/debugger/soft_switch_window.h"
#include "app/platform/platform.h"
#include "app/screen/screen_renderer.h"
#include "core/machine_debug.h"
#include "core/machine_profile.h"
#include "host/emulation.h"
#include "support/imgui_frame.h"
#include "support/switched_on.h"
#include "support/testdata.h"

using namespace k7m;
using namespace k7m::native;

namespace {

// Drives the debugger's console and soft-switch window against a booted IIe and checks what they
// show. Commands typed into the console fill a breakpoint list that it shares with the debugger
// and the switch window. That list is then applied to the machine, a tiny program trips the page2
// breakpoint, and the windows are updated, drawn and captured. The order matters: commands, apply,
// run, update, draw.
constexpr int kWidth = 1200;
constexpr int kHeight = 820;

// $0300: page 2 on, then a loop.
const uint8_t PROGRAM[] = {0x8D, 0x55, 0xC0, 0x4C, 0x03, 0x03};

class ConsoleScreen : public ImGuiScreen<kWidth, kHeight> {
 protected:
  void SetUp() override {
    // Set before the base SetUp runs, so the colour is already in place for whatever that sets up.
    frameInput.clear = ImVec4(0.10f, 0.10f, 0.10f, 1.0f);
    ImGuiScreen::SetUp();
  }
};

TEST_F(ConsoleScreen, ATranscriptAndTheSwitches) {
  if (!isMachineRunnable(MachineId::AppleIIe))
    GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2e-enhanced.rom").string();
  tessan::test::SwitchedOnEmulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger(emulation, platform, list);
  RecordingNavigator navigator;
  ConsoleWindow console(emulation, debugger, list, navigator);
  SoftSwitchWindow switches(emulation, list);
  emulation.withMachine([](host::MachineHost& host) {
    host.setMachine(MachineId::AppleIIe);
    host.reset();
    host.runCycles(600000);
  });
  const MachineProfile& profile = machineProfileFor(MachineId::AppleIIe, VideoStandard::NTSC);
  debugger.setMachine(profile);
  console.setMachine(profile);
  switches.setMachine();

  for (const char* line : {"w 300 8D 55 C0 4C 03 03", "300L", "bp COUT", "bp sw page2", "bp sw nosuch", "bl", "? #300",
                           "r pbr=1", "sym COUT", "m FFF0.FFFF", "find 8D 55 C0"}) {
    console.run(line);
  }
  emulation.withMachine([&](host::MachineHost& host) {
    // Must come before the run: the program stores to $C055 once and then jumps to $0303 forever,
    // so a breakpoint applied later would miss the access.
    list.apply(*host.debug(), host.softSwitches());
    host.startProgram(PROGRAM, sizeof PROGRAM, 0x0300, 0x0300);
    host.runCycles(17030);
  });
  debugger.update();
  console.update();

  bool open = true;
  auto drawConsole = [&] {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    console.draw(&open);
  };
  for (int i = 0; i < 4; ++i) frame(drawConsole);
  screenshot("console-iie.png");
  // rfind with position 0 can match only at the start, so this is a prefix test. The stop message
  // is expected one line above the last.
  EXPECT_EQ(console.lines[console.lines.size() - 2].text.rfind("Stopped: ", 0), 0u);

  // Underscores sit below the baseline: the last line of the output and the
  // input line must show them whole.
  console.run("sym SOME_NAME_");
  for (int i = 0; i < 4; ++i) frame(drawConsole);
  screenshot("console-underscores.png");
  ImGuiWindow* consoleWindow = ImGui::FindWindowByName("Console");
  ASSERT_NE(consoleWindow, nullptr);
  // Zero means the contents fit, so the input line cannot be scrolled out of view.
  EXPECT_EQ(consoleWindow->ScrollMax.y, 0.0f) << "the window itself scrolls";


  auto drawSwitches = [&] {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    // With kHeight 820 the window is 800 high and spans 10 to 810, leaving equal margins.
    ImGui::SetNextWindowSize(ImVec2(700, kHeight - 20), ImGuiCond_Always);
    switches.draw(&open);
  };
  for (int i = 0; i < 4; ++i) frame(drawSwitches);
  screenshot("soft-switches-iie.png");
  EXPECT_TRUE(switches.stoppedOnSwitch);
  // The stop comes after the store has taken effect, so page2 already reads as on.
  EXPECT_TRUE(switches.isOn(*findSoftSwitch(switches.switches, "page2")));
}

}  // namespace
