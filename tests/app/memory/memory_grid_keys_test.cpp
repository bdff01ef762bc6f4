// ctest-labels: real
// The hex grid's keyboard, driven through a Dear ImGui context without a
// window: arrows move and select, Escape drops the selection, hex digits and
// characters are typed into the machine.
#include <gtest/gtest.h>

#include "app/headless_ui.h"
#include "app/memory/memory_viewer.h"
#include "app/debugger/recording_navigator.h"
#include "app/screen/screen_renderer.h"
#include "core/machine/emulator.h"
#include "core/mmu.h"
#include "support/machine_reads.h"
#include "support/testdata.h"

namespace k7m::native {
namespace {

// Feeds synthetic key and character events to the memory viewer's hex grid, then checks the caret,
// the anchor and the bytes that reach an emulated IIe. A test starts from what SetUp leaves: main
// RAM shown, the caret at $0300 and the grid focused. The key and type helpers queue input and
// then draw frames, so the viewer has already handled the input when the next assertion runs.
// Viewer and debugger are built on the same Emulation, so typed bytes can be read back from its
// memory.
class GridKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!isMachineRunnable(MachineId::AppleIIe))
      GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2e-enhanced.rom").string();
    ASSERT_TRUE(emulation.setMachine(MachineId::AppleIIe));
    viewer.setMachine(tessan::test::profileOf(emulation));
    // viewer.spaces is filled by an update, so one frame has to run before the loop below can look
    // for main RAM.
    frame();
    for (size_t i = 0; i < viewer.spaces.size(); ++i)
      if (viewer.spaces[i].kind == host::MemorySpace::Kind::MainRam) viewer.selectSpace(i);
    viewer.goTo(0x0300, false);
    viewer.gridFocused = true;
    frame();
  }
  void frame() {
    ui.frame([&] {
      viewer.update(open);
      viewer.draw(&open);
    });
  }
  void key(ImGuiKey k, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(ImGuiMod_Shift, shift);
    io.AddKeyEvent(k, true);
    frame();
    // The release goes into a frame of its own, so the grid sees the key down for one whole frame.
    io.AddKeyEvent(k, false);
    io.AddKeyEvent(ImGuiMod_Shift, false);
    frame();
  }
  void type(const char* text) {
    for (const char* c = text; *c; ++c) {
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
      frame();
    }
  }

  HeadlessUi ui{ImVec2(1400, 900)};
  Emulation emulation;
  Platform platform;
  Breakpoints breakpoints;
  CpuDebugger debugger{emulation, platform, breakpoints};
  RecordingNavigator navigator;
  MemoryViewer viewer{emulation, platform, debugger, navigator};
  bool open = true;
};

TEST_F(GridKeys, ArrowsMoveAndShiftSelectsEscapeKeepsTheCaret) {
  key(ImGuiKey_DownArrow, true);
  // One row is 16 bytes: $0300 + $10 = $0310, while the anchor stays behind.
  EXPECT_EQ(viewer.caret, 0x0310u);
  EXPECT_EQ(viewer.anchor, 0x0300u);
  key(ImGuiKey_RightArrow, true);
  EXPECT_EQ(viewer.caret, 0x0311u);
  key(ImGuiKey_Escape);
  EXPECT_EQ(viewer.anchor, 0x0311u);
  key(ImGuiKey_Home);
  EXPECT_EQ(viewer.caret, 0x0310u);
  key(ImGuiKey_End);
  EXPECT_EQ(viewer.caret, 0x031Fu);
  key(ImGuiKey_LeftArrow);
  EXPECT_EQ(viewer.caret, 0x031Eu);
  EXPECT_EQ(viewer.anchor, 0x031Eu);
}

TEST_F(GridKeys, DigitsAndCharactersAreTypedAtTheCaret) {
  const auto ram = [this](uint16_t address) {
    return emulation.withMachine([&](host::MachineHost& host) { return host.emulator->mmu().readRAM(address, false); });
  };
  type("4");
  EXPECT_TRUE(viewer.highNibbleTyped);
  type("1g");  // g is no hex digit
  EXPECT_EQ(ram(0x0300), 0x41);
  EXPECT_EQ(viewer.caret, 0x0301u);
  key(ImGuiKey_Tab);
  EXPECT_EQ(viewer.typingColumn, 1);
  type("Hi");
  // Apple coding sets bit 7: H is $48 and becomes $C8, i is $69 and becomes $E9.
  EXPECT_EQ(ram(0x0301), 0xC8);
  EXPECT_EQ(ram(0x0302), 0xE9);
  // Two digits make one step and the two characters one each, hence three.
  EXPECT_EQ(viewer.undoStack.size(), 3u);
}

}  // namespace
}  // namespace k7m::native
