// ctest-labels: display real
// The CPU debugger window on a running IIe: a breakpoint set by a click in
// the listing's gutter stops the machine at the monitor's COUT, and the
// window is drawn stopped there.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/debugger/cpu_debugger.h"
#include "app/platform/platform.h"
#include "app/screen/screen_renderer.h"
#include "core/machine_debug.h"
#include "core/machine_profile.h"
#include "host/emulation.h"
#include "support/imgui_frame.h"
#include "support/machine_reads.h"
#include "support/switched_on.h"
#include "support/testdata.h"

namespace ui = k7m::native::ui;
using namespace k7m;
using namespace k7m::native;

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 820;

const uint8_t PROGRAM[] = {
    0xA9, 0xC1,        // 0300 LDA #$C1
    0x20, 0xED, 0xFD,  // 0302 JSR COUT
    0xA2, 0x05,        // 0305 LDX #$05
    0xE8,              // 0307 INX
    0x8D, 0x30, 0x03,  // 0308 STA $0330
    0x20, 0x20, 0x03,  // 030B JSR $0320
    0x4C, 0x0E, 0x03,  // 030E JMP $030E
};

class DebuggerScreen : public ImGuiScreen<kWidth, kHeight> {
 protected:
  void SetUp() override {
    frameInput.clear = ImVec4(0.10f, 0.10f, 0.10f, 1.0f);
    ImGuiScreen::SetUp();
  }
};

TEST_F(DebuggerScreen, StoppedAtABreakpointSetInTheListing) {
  if (!isMachineRunnable(MachineId::AppleIIe))
    GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2e-enhanced.rom").string();
  tessan::test::SwitchedOnEmulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger(emulation, platform, list);
  emulation.withMachine([](host::MachineHost& host) {
    host.setMachine(MachineId::AppleIIe);
    host.reset();
    host.runCycles(200000);
    uint8_t image[0x24] = {};
    std::copy(std::begin(PROGRAM), std::end(PROGRAM), image);
    image[0x20] = 0xA0;  // 0320 LDY #$07
    image[0x21] = 0x07;
    image[0x22] = 0x60;  // RTS
    host.startProgram(image, sizeof image, 0x0300, 0x0300);
    host.debug()->setTempBreakpoint(0x0300);
    host.runCycles(600000);
  });
  debugger.setMachine(machineProfileFor(MachineId::AppleIIe, VideoStandard::NTSC));
  debugger.symbols.setLabel(0x0300, "START");
  debugger.symbols.setComment(0x0305, "after the letter");
  debugger.watches.push_back({"PEEK($330)", 0, false});
  debugger.watches.push_back({"X", 0, false});
  bool open = true;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(kWidth - 20, kHeight - 20), ImGuiCond_Always);
    debugger.draw(&open);
  };
  auto step = [&](int cycles) {
    emulation.withMachine([&](host::MachineHost& host) {
      if (list.needsApply()) list.apply(*host.debug(), host.softSwitches());
      host.runCycles(cycles);
    });
    debugger.update();
    frame(draw);
  };
  step(0);
  ASSERT_EQ(debugger.status, "Reached 0300");

  // Show COUT in the listing and click its gutter.
  debugger.showInListing(0xFDED);
  step(0);
  step(0);
  float rowTop = -1;
  for (const auto& [address, top] : debugger.rowPositions) {
    if (address == 0xFDED) rowTop = top;
  }
  ASSERT_GE(rowTop, 0.0f) << "COUT is not on screen";
  click(ImVec2(debugger.listingLeft + 15, rowTop + debugger.listingRowHeight * 0.5f), draw);
  ASSERT_TRUE(list.hasExecAt(0xFDED));

  debugger.continueOrPause();
  step(20000);
  ASSERT_TRUE(debugger.snap.paused);
  EXPECT_EQ(debugger.status, "Breakpoint at FDED");
  EXPECT_EQ(debugger.snap.cpu.pc, 0xFDEDu);
  EXPECT_EQ(debugger.snap.cpu.a, 0xC1);
  debugger.stepOut();
  step(20000);
  debugger.stepInto();
  debugger.stepInto();
  debugger.stepInto();
  step(0);
  EXPECT_EQ(debugger.snap.cpu.pc, 0x030Bu);
  EXPECT_TRUE(debugger.watches[0].changed);
  // Back to the breakpoint for the picture, with history behind it.
  debugger.setPC(0x0300);
  debugger.continueOrPause();
  step(20000);
  // The watch in front: the Breakpoints tab, holding the stop, is tinted.
  debugger.panelTab = 1;
  for (int i = 0; i < 40; ++i) frame(draw);  // the stop's flash fades
  screenshot("cpu-debugger-iie.png");
  EXPECT_EQ(debugger.status, "Breakpoint at FDED");

  // The pill is red while stopped at a breakpoint: look for its colour in
  // the toolbar strip.
  int reddish = 0;
  for (int y = 30; y < 90; ++y) {
    for (int x = 400; x < 700; ++x) {
      const uint8_t* p = &pixels[(size_t(y) * kWidth + size_t(x)) * 4];
      if (p[0] > 150 && p[1] < 110 && p[2] < 110) ++reddish;
    }
  }
  EXPECT_GT(reddish, 20);

  // The line menu opens on a right click, and what it offers works: its last
  // item copies the line's address.
  float coutTop = -1;
  for (const auto& [address, top] : debugger.rowPositions) {
    if (address == 0xFDED) coutTop = top;
  }
  ASSERT_GE(coutTop, 0.0f);
  const ImVec2 onLine(debugger.listingLeft + 300, coutTop + debugger.listingRowHeight * 0.5f);
  click(onLine, draw, 1);
  frame(draw);
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ASSERT_EQ(g.OpenPopupStack.Size, 1) << "the line menu is not open";
  EXPECT_EQ(debugger.menuAddress, 0xFDEDu);
  ImGuiWindow* menu = g.OpenPopupStack[0].Window;
  ASSERT_NE(menu, nullptr);
  screenshot("cpu-debugger-line-menu.png");
  static std::string copied;
  ImGui::GetPlatformIO().Platform_SetClipboardTextFn = [](ImGuiContext*, const char* text) { copied = text; };
  click(ImVec2(menu->Pos.x + 40, menu->Pos.y + menu->Size.y - ImGui::GetStyle().WindowPadding.y - 6), draw);
  EXPECT_EQ(copied, "FDED");
  EXPECT_EQ(g.OpenPopupStack.Size, 0);

  // Over the cycle count of the PC's line, the tooltip says what it costs.
  ImFont* mono = ui::monoFont() != nullptr ? ui::monoFont() : ImGui::GetFont();
  const float digit = mono->CalcTextSizeA(ImGui::GetStyle().FontSizeBase, FLT_MAX, 0, "0").x;
  hover(ImVec2(debugger.listingLeft + 81 + 16.5f * digit, onLine.y), draw);
  for (int i = 0; i < 30; ++i) frame(draw);
  screenshot("cpu-debugger-cycle-tooltip.png");
  ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->Active) << "no tooltip over the cycle count";

  // A watch that does not evaluate shows why, in place of a value.
  debugger.watches.push_back({"PEEK((", 0, false});
  debugger.panelTab = 1;
  step(0);
  for (int i = 0; i < 3; ++i) frame(draw);
  screenshot("cpu-debugger-watches.png");
  ASSERT_EQ(debugger.snap.watchErrors.size(), 3u);
  EXPECT_NE(debugger.snap.watchErrors[2], "");
}

// The same window on the IIgs's 65C816, stopped in bank $01 by a breakpoint
// clicked in the listing, with 16-bit registers in the cards.
TEST_F(DebuggerScreen, StoppedAtABreakpointOnTheWideProcessor) {
  if (!isMachineRunnable(MachineId::AppleIIgs))
    GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2gs-rom01.rom").string();
  tessan::test::SwitchedOnEmulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger(emulation, platform, list);
  // 0300 SEI / CLC / XCE / REP #$30 / LDA #$1234 / LDX #$BEEF / JSL $01/2000 / BRA *
  const uint8_t program[] = {0x78, 0x18, 0xFB, 0xC2, 0x30, 0xA9, 0x34, 0x12, 0xA2,
                             0xEF, 0xBE, 0x22, 0x00, 0x20, 0x01, 0x80, 0xFE};
  // 01/2000 INX / LDY #$4321 / RTL
  const uint8_t far[] = {0xE8, 0xA0, 0x21, 0x43, 0x6B};
  const bool started = emulation.withMachine([&](host::MachineHost& host) {
    if (!host.setMachine(MachineId::AppleIIgs)) return false;
    host.runCycles(2000000);
    const auto spaces = host.memorySpaces();
    for (uint32_t i = 0; i < sizeof far; ++i) host.pokeSpace(spaces[1], 0x012000 + i, far[i]);
    if (!host.startProgram(program, sizeof program, 0x0300, 0x0300)) return false;
    host.debug()->setTempBreakpoint(0x000300);
    host.runCycles(2000000);
    return true;
  });
  ASSERT_TRUE(started);
  debugger.setMachine(tessan::test::profileOf(emulation));
  debugger.symbols.setLabel(0x012000, "FARSUB");
  debugger.watches.push_back({"X", 0, false});
  bool open = true;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(kWidth - 20, kHeight - 20), ImGuiCond_Always);
    debugger.draw(&open);
  };
  auto step = [&](int cycles) {
    emulation.withMachine([&](host::MachineHost& host) {
      if (list.needsApply()) list.apply(*host.debug(), host.softSwitches());
      host.runCycles(cycles);
    });
    debugger.update();
    frame(draw);
  };
  step(0);
  ASSERT_EQ(debugger.status, "Reached 00/0300");

  debugger.showInListing(0x012001);
  step(0);
  step(0);
  float rowTop = -1;
  for (const auto& [address, top] : debugger.rowPositions) {
    if (address == 0x012001) rowTop = top;
  }
  ASSERT_GE(rowTop, 0.0f) << "01/2001 is not on screen";
  click(ImVec2(debugger.listingLeft + 15, rowTop + debugger.listingRowHeight * 0.5f), draw);
  ASSERT_TRUE(list.hasExecAt(0x012001));

  debugger.continueOrPause();
  step(20000);
  ASSERT_TRUE(debugger.snap.paused);
  EXPECT_EQ(debugger.status, "Breakpoint at 01/2001");
  EXPECT_EQ(debugger.snap.cpu.a, 0x1234);
  EXPECT_EQ(debugger.snap.cpu.x, 0xBEF0);
  EXPECT_EQ(debugger.snap.cpu.widths, 0);
  for (int i = 0; i < 40; ++i) frame(draw);
  screenshot("cpu-debugger-iigs.png");
  EXPECT_EQ(debugger.status, "Breakpoint at 01/2001");
}

// The listing on the 65C816 counts a line's cycles with the widths the line
// is read with, not the processor's: stopped with 8-bit registers before a
// REP #$30, the LDA #$000F after it costs 3. Past a PLP the widths are not
// known: a line they would change is marked, in its cycles, and so are the
// lines a guessed length placed; the tooltip says why.
TEST_F(DebuggerScreen, TheWideListingCountsAndMarksLinesByTheirWidths) {
  if (!isMachineRunnable(MachineId::AppleIIgs))
    GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2gs-rom01.rom").string();
  tessan::test::SwitchedOnEmulation emulation;
  Platform platform;
  Breakpoints list;
  CpuDebugger debugger(emulation, platform, list);
  const uint8_t program[] = {
      0x78,              // 0300 SEI
      0x18,              // 0301 CLC
      0xFB,              // 0302 XCE
      0xE2, 0x30,        // 0303 SEP #$30
      0x80, 0xFE,        // 0305 BRA $0305: stopped here, 8-bit
      0xC2, 0x30,        // 0307 REP #$30
      0xA9, 0x0F, 0x00,  // 0309 LDA #$000F
      0x28,              // 030C PLP
      0xA5, 0x10,        // 030D LDA $10
      0xA9, 0x12, 0x34,  // 030F LDA #$3412, as the widths before the PLP read it
      0xEA,              // 0312 NOP, placed by that guess
      0xDB,              // 0313 STP
  };
  const bool started = emulation.withMachine([&](host::MachineHost& host) {
    if (!host.setMachine(MachineId::AppleIIgs)) return false;
    host.runCycles(2000000);
    if (!host.startProgram(program, sizeof program, 0x0300, 0x0300)) return false;
    host.debug()->setTempBreakpoint(0x000305);
    host.runCycles(2000000);
    host.setRegister(host::CpuRegister::D, 0);
    return host.cpuState().pc == 0x000305;
  });
  ASSERT_TRUE(started);
  debugger.setMachine(tessan::test::profileOf(emulation));
  bool open = true;
  bool logging = false;
  std::string logged;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(kWidth - 20, kHeight - 20), ImGuiCond_Always);
    if (logging) ImGui::LogToBuffer();
    debugger.draw(&open);
    if (logging) {
      logged = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    }
  };
  debugger.update();
  for (int i = 0; i < 3; ++i) frame(draw);
  ASSERT_TRUE(debugger.snap.paused);
  ASSERT_EQ(debugger.snap.cpu.widths, 6) << "native, 8-bit registers";
  ImFont* mono = ui::monoFont() != nullptr ? ui::monoFont() : ImGui::GetFont();
  const float digit = mono->CalcTextSizeA(ImGui::GetStyle().FontSizeBase, FLT_MAX, 0, "0").x;
  // The tooltip over a line's cycle count.
  const auto cyclesTip = [&](uint32_t address) {
    float top = -1;
    for (const auto& [at, y] : debugger.rowPositions)
      if (at == address) top = y;
    if (top < 0.0f) return std::string("no line at ") + std::to_string(address);
    hover(ImVec2(debugger.listingLeft + 81 + 22.0f * digit, top + debugger.listingRowHeight * 0.5f), draw);
    for (int i = 0; i < 30; ++i) frame(draw);
    logging = true;
    frame(draw);
    logging = false;
    return logged;
  };
  // Whether a line's cycle cell, as drawn, carries the mark: one glyph more
  // than its one-digit count (a glyph is a textured quad; what is not text
  // is drawn with the atlas's white pixel).
  const auto cellMarked = [&](uint32_t address) {
    float top = -1;
    for (const auto& [at, y] : debugger.rowPositions)
      if (at == address) top = y;
    const ImRect cell(ImVec2(debugger.listingLeft + 81 + 21.0f * digit, top),
                      ImVec2(debugger.listingLeft + 81 + 26.5f * digit, top + debugger.listingRowHeight));
    const ImVec2 white = ImGui::GetCurrentContext()->DrawListSharedData.TexUvWhitePixel;
    int textured = 0;
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
      if (!window->WasActive || (window->Flags & ImGuiWindowFlags_Tooltip) != 0) continue;
      for (const ImDrawVert& v : window->DrawList->VtxBuffer)
        if (cell.Contains(v.pos) && (v.uv.x != white.x || v.uv.y != white.y)) ++textured;
    }
    return textured / 4 > 1;
  };
  struct Case {
    uint32_t address;
    const char* count;
    bool marked;
  };
  // Every count is in the processor's own cycles, which the tooltip says;
  // the PC's line of the paused machine is counted as the registers stand.
  const Case CASES[] = {
      {0x0305, "cycles", false},    // BRA $0305, the PC's line
      {0x0309, "3 cycles", false},  // LDA #$000F, read 16-bit after the REP
      {0x030D, "4 cycles", true},   // LDA $10, as 16-bit: PLP may bring other widths
      {0x030F, "3 cycles", true},   // the immediate read with the guess
      {0x0312, "2 cycles", true},   // where that guess's length ends
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.address);
    const std::string tip = cyclesTip(c.address);
    EXPECT_NE(tip.find(c.count), std::string::npos) << tip;
    EXPECT_EQ(tip.find("widths here are not known") != std::string::npos, c.marked) << tip;
    EXPECT_EQ(cellMarked(c.address), c.marked) << "the cycle cell's mark";
    EXPECT_NE(tip.find("Processor cycles: a Mega II access"), std::string::npos) << tip;
    EXPECT_EQ(tip.find("as the registers stand") != std::string::npos, c.address == 0x0305) << tip;
    EXPECT_EQ(tip.find("Not run since heat"), std::string::npos) << "heat is off: " << tip;
  }
  screenshot("cpu-debugger-iigs-guessed-widths.png");
  // Running, the PC's line is not counted as the registers stand: they move.
  debugger.continueOrPause();
  emulation.withMachine([](host::MachineHost& host) { host.runCycles(20000); });
  debugger.update();
  frame(draw);
  ASSERT_FALSE(debugger.snap.paused);
  ASSERT_EQ(debugger.snap.cpu.pc, 0x0305u);
  const std::string running = cyclesTip(0x0305);
  EXPECT_EQ(running.find("as the registers stand"), std::string::npos) << running;
  EXPECT_NE(running.find("Processor cycles: a Mega II access"), std::string::npos) << running;
}

}  // namespace
