// ctest-labels: display real
// The BASIC window drawn in a real window on a running enhanced IIe: a program
// stopped at a statement breakpoint with its variables shown and an array
// opened. Writes a screenshot and checks the marks of the stop.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/basic/window/basic_window.h"
#include "app/platform/platform.h"
#include "app/screen/screen_renderer.h"
#include "host/emulation.h"
#include "support/imgui_frame.h"
#include "support/machine_reads.h"

using k7m::native::BasicWindow;

namespace {

constexpr int kWidth = 1100;
constexpr int kHeight = 760;

using Screen = ImGuiScreen<kWidth, kHeight>;

// The BASIC window over a powered enhanced IIe, drawn filling the screen.
class BasicWindowDisplay : public Screen {
 protected:
  void SetUp() override {
    if (!emulation.setMachine(k7m::MachineId::AppleIIe)) GTEST_SKIP() << tessan::test::switchNoticeOf(emulation);
    emulation.setPowered(true);
    startImGui();
  }
  void draw() {
    basic.update(open);
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(ImVec2(kWidth - 40, kHeight - 40));
    basic.draw(&open);
  }
  // A frame, the machine run for one frame's sound first if asked.
  void step(bool runMachine) {
    if (runMachine)
      emulation.withMachine([&](k7m::host::MachineHost& host) { host.generateStereoAudioSamples(audio.data(), 800); });
    frame([this] { draw(); });
  }
  // Started, then warm reset: Applesoft waits at its prompt.
  bool reachPrompt() {
    for (int i = 0; i < 60; ++i) step(true);
    emulation.withMachine([](k7m::host::MachineHost& host) { host.warmReset(); });
    for (int i = 0; i < 240 && !basic.snapshot.atPrompt; ++i) step(true);
    return basic.snapshot.atPrompt;
  }

  k7m::native::Emulation emulation;
  k7m::native::Platform platform;
  BasicWindow basic{emulation, platform};
  bool open = true;
  std::vector<float> audio = std::vector<float>(800 * 2);
};

TEST_F(BasicWindowDisplay, StoppedAtABreakpointWithVariables) {
  ASSERT_TRUE(reachPrompt());

  basic.editor.setText(
      "10 REM SQUARES AND NAMES\n"
      "20 DIM SQ(7),N$(2): N$(0) = \"ADA\": N$(1) = \"GRACE\"\n"
      "30 FOR I = 0 TO 7: SQ(I) = I * I: NEXT I\n"
      "40 C% = 42: R = 3.14159: M$ = \"HELLO\"\n"
      "50 PRINT \"DONE\": X = C% * 2: PRINT X\n"
      "60 END");
  basic.formattedVersion = basic.editor.version;
  basic.toggleBreakpoint(50, 1);
  basic.toggleBreakpoint(30, -1);
  basic.breakpoints.front().enabled = false;  // line 30, shown as a ring
  basic.applyBreakpoints();
  basic.expandedArrays.insert("SQ");
  basic.run();
  for (int i = 0; i < 600 && !(basic.snapshot.running && basic.snapshot.paused); ++i) step(true);
  ASSERT_TRUE(basic.snapshot.paused) << basic.messageText;
  for (int i = 0; i < 40; ++i) step(false);  // the variables refresh while paused
  ASSERT_FALSE(basic.variables.empty()) << basic.lastVariables << " " << ImGui::GetTime() << " " << basic.snapshot.powered
                                        << basic.snapshot.running << basic.snapshot.atPrompt;
  EXPECT_EQ(basic.statusText, "Breakpoint");
  EXPECT_EQ(basic.shownLine, 50);
  EXPECT_EQ(basic.shownStatement, 1);

  screenshot("basic_window_breakpoint.png");

  // The stop's red marks: count strongly red pixels in the window.
  int red = 0;
  for (std::size_t p = 0; p + 3 < pixels.size(); p += 4)
    if (pixels[p] > 180 && pixels[p + 1] < 110 && pixels[p + 2] < 110) ++red;
  EXPECT_GT(red, 100);

  // A state saved at the stop, loaded once the program has ended, shows the
  // same stop and no second hit.
  const std::vector<uint8_t> state = tessan::test::stateOf(emulation);
  basic.run();
  for (int i = 0; i < 600 && basic.snapshot.running; ++i) step(true);
  ASSERT_FALSE(basic.snapshot.running);
  ASSERT_TRUE(tessan::test::loadState(emulation, state));
  for (int i = 0; i < 40; ++i) step(false);
  EXPECT_EQ(basic.statusText, "Breakpoint");
  EXPECT_EQ(basic.shownLine, 50);
  EXPECT_EQ(basic.shownStatement, 1);
  EXPECT_EQ(basic.breakpoints.back().hits, 1u);
  screenshot("basic_window_loaded_stop.png");
}

// Renumbered while the program stands at a breakpoint and run on: the stop
// is on the statement memory holds, marked on the editor's line that holds it.
TEST_F(BasicWindowDisplay, AStopAfterARenumberingMarksTheStatementMemoryHolds) {
  ASSERT_TRUE(reachPrompt());
  basic.editor.setText("10 FOR I = 1 TO 4\n15 Y = I * 2\n20 X = I: Z = Y\n30 NEXT I");
  ASSERT_TRUE(basic.write()) << basic.messageText;
  basic.toggleBreakpoint(20, 1);
  basic.run();
  const auto stopped = [&] {
    for (int i = 0; i < 600 && !(basic.snapshot.running && basic.snapshot.paused); ++i) step(true);
    return basic.snapshot.running && basic.snapshot.paused;
  };
  ASSERT_TRUE(stopped()) << basic.messageText;
  basic.renumberNow();
  basic.run();
  for (int i = 0; i < 3; ++i) step(true);
  ASSERT_TRUE(stopped()) << basic.messageText;
  for (int i = 0; i < 20; ++i) step(false);
  EXPECT_EQ(basic.snapshot.hitLine, 20);
  EXPECT_EQ(basic.hitIndex, 0);
  ASSERT_TRUE(basic.shownLine);
  EXPECT_EQ(basic.rowForMemoryLine(*basic.shownLine), 2);
  screenshot("basic_window_renumbered_stop.png");
}

// The heat is the program in memory's: after a Renum of the text it ran
// from, a line typed under a number the renumbering left free and another
// line changed, each line's heat is drawn in the gutter where the editor
// shows memory's statement, none on the new or the changed line, which say
// they are not in memory.
TEST_F(BasicWindowDisplay, TheHeatIsDrawnWhereTheEditorShowsMemorysStatement) {
  ASSERT_TRUE(reachPrompt());
  basic.editor.setText("5 FOR I = 1 TO 30000\n7 X = X + 1\n9 NEXT I");
  ASSERT_TRUE(basic.write()) << basic.messageText;
  basic.trace = false;
  basic.heat = true;
  basic.run();
  for (int i = 0; i < 600 && basic.heatMap.size() < 3; ++i) step(true);
  ASSERT_EQ(basic.heatMap.size(), 3u);
  basic.renumberNow();
  basic.editor.setText(basic.editor.text() + "\n7 PRINT");
  basic.formatNow(false);
  std::string changed = basic.editor.text();
  changed.insert(changed.find("NEXT I") + 6, ": PRINT");
  basic.editor.setText(changed);
  basic.editor.setCaret({0, 0}, false);
  ASSERT_TRUE(basic.textLineFor(7) == 0 && basic.textLineFor(30) == 3) << basic.editor.text();
  for (int i = 0; i < 5; ++i) step(true);
  ASSERT_TRUE(basic.snapshot.running);
  screenshot("basic_window_renumbered_heat.png");

  const ImGuiWindow* editor = nullptr;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::strstr(w->Name, "Applesoft BASIC/##basiceditor") == w->Name) editor = w;
  ASSERT_NE(editor, nullptr);
  // The heat's bar at the gutter's left edge, in a colour of its own.
  const float top = basic.editor.caretScreenPos.y;
  const auto heated = [&](int row) {
    int coloured = 0;
    const int y0 = static_cast<int>(top + static_cast<float>(row) * basic.editor.lineHeight);
    for (int y = y0 + 3; y < y0 + static_cast<int>(basic.editor.lineHeight) - 3; ++y)
      for (int x = static_cast<int>(editor->Pos.x) + 1; x < static_cast<int>(editor->Pos.x) + 4; ++x) {
        const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4];
        if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 80) ++coloured;
      }
    return coloured > 6;
  };
  EXPECT_FALSE(heated(0)) << "7 PRINT is not memory's 7";
  EXPECT_TRUE(heated(1)) << "10 is memory's 5";
  EXPECT_TRUE(heated(2)) << "20 is memory's 7";
  EXPECT_FALSE(heated(3)) << "30 NEXT I: PRINT is not memory's 9 NEXT I";
  EXPECT_EQ(basic.rowNote(0), "not in memory");
  EXPECT_EQ(basic.rowNote(2), "7 in memory");
  EXPECT_EQ(basic.rowNote(3), "not in memory");
  basic.stop();
  for (int i = 0; i < 60 && basic.snapshot.running; ++i) step(true);
}

// In the narrowest sidebar an entry's long label gives way to the row's
// buttons, cut short with an ellipsis, and tells itself whole in a tooltip
// under the pointer.
TEST_F(BasicWindowDisplay, ALongEntryLabelGivesWayToTheRowsButtons) {
  ASSERT_TRUE(reachPrompt());
  basic.editor.setText("10 FOR I = 1 TO 4\n15 Y = I * 2\n20 X = I: Z = Y\n30 NEXT I");
  ASSERT_TRUE(basic.write()) << basic.messageText;
  basic.toggleBreakpoint(20, 1);
  basic.renumberNow();
  ASSERT_EQ(basic.entryLabel(basic.breakpoints[0]), "Line 30 : 1 (20 in memory)");
  basic.sidebarWidth = BasicWindow::SIDEBAR_MIN;
  for (int i = 0; i < 5; ++i) step(false);
  screenshot("basic_window_long_entry_label.png");
  const ImGuiWindow* list = nullptr;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::strstr(w->Name, "Applesoft BASIC/") == w->Name && std::strstr(w->Name, "/##bplist_")) list = w;
  ASSERT_NE(list, nullptr);
  const ImVec2 label = list->DC.CursorStartPos + ImVec2(60, (ImGui::GetFrameHeight() + 4) / 2);
  hover(label, [this] { draw(); });
  for (int i = 0; i < 30; ++i) frame([this] { draw(); });
  const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
  EXPECT_TRUE(tooltip != nullptr && tooltip->Active) << "no tooltip tells the label whole";
  screenshot("basic_window_long_entry_label_tooltip.png");
}

// In the narrowest sidebar, while a stopped program's values can be
// changed, the variables' heading and the hint that says so stay apart.
TEST_F(BasicWindowDisplay, TheVariablesHeadingAndItsHintStayApartInTheNarrowestSidebar) {
  ASSERT_TRUE(reachPrompt());
  basic.editor.setText("10 A = 1: B = 2: C = 3: D = 4: E = 5: F = 6: G = 7: H = 8: I = 9: J = 10\n20 K = 11\n30 END");
  basic.formattedVersion = basic.editor.version;
  basic.toggleBreakpoint(20, -1);
  basic.run();
  for (int i = 0; i < 600 && !(basic.snapshot.running && basic.snapshot.paused); ++i) step(true);
  ASSERT_TRUE(basic.valuesEditable()) << basic.messageText;
  for (int i = 0; i < 40; ++i) step(false);
  ASSERT_EQ(basic.variables.size(), 10u);
  const auto list = [] {
    const ImGuiWindow* found = nullptr;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && std::strstr(w->Name, "Applesoft BASIC/") == w->Name && std::strstr(w->Name, "/##vars_"))
        found = w;
    return found;
  };
  ASSERT_NE(list(), nullptr);
  const float wideBottom = list()->Pos.y + list()->Size.y;
  basic.sidebarWidth = BasicWindow::SIDEBAR_MIN;
  for (int i = 0; i < 5; ++i) step(false);
  screenshot("basic_window_narrow_variables.png");

  const ImGuiWindow* vars = list();
  ASSERT_NE(vars, nullptr);
  EXPECT_EQ(vars->Pos.y + vars->Size.y, wideBottom) << "the list reaches past its panel";
  // The panel's corner, 6 left of the list and above its top edge by the
  // heading's room; in the band above the list, the heading's grey ink and
  // the hint's coloured ink never share a column.
  const int left = static_cast<int>(vars->Pos.x) - 6, right = left + static_cast<int>(BasicWindow::SIDEBAR_MIN);
  const int top = static_cast<int>(vars->Pos.y) - 40, bottom = static_cast<int>(vars->Pos.y);
  int greyRight = -1, colouredLeft = kWidth, rows = 0, hintRows = 0;
  for (int y = std::max(top, 0); y < bottom; ++y) {
    int greyHere = -1, colouredHere = kWidth;
    for (int x = left; x < right; ++x) {
      const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4];
      const int r = p[0], g = p[1], b = p[2];
      const bool grey = std::max({r, g, b}) - std::min({r, g, b}) < 12 && r > 110;
      const bool coloured = b - r > 60;
      if (grey) greyHere = x;
      if (coloured) colouredHere = std::min(colouredHere, x);
    }
    if (colouredHere < kWidth) ++hintRows;
    if (greyHere >= 0 && colouredHere < kWidth) {
      ++rows;
      greyRight = std::max(greyRight, greyHere);
      colouredLeft = std::min(colouredLeft, colouredHere);
    }
  }
  EXPECT_GT(hintRows, 4) << "no hint above the list";
  EXPECT_TRUE(rows == 0 || greyRight < colouredLeft)
      << "the heading reaches x " << greyRight << ", the hint starts at x " << colouredLeft;
}

}  // namespace
