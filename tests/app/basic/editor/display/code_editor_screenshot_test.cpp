// ctest-labels: display
// Draws the code editor in a real window with Mesa's software OpenGL: a small
// program with syntax colours from the line analysis, a selection across
// lines and a gutter mark; writes a screenshot and checks pixels.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "app/basic/basic_lines.h"
#include "app/basic/editor/code_editor.h"
#include "app/ui/theme.h"
#include "support/imgui_frame.h"

namespace ui = k7m::native::ui;
namespace basic = k7m::native::basic;
using k7m::native::CodeEditor;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// The colour a kind is drawn in for this picture: keywords, strings, numbers
// and remarks each take an accent of the theme.
ImU32 colourOf(basic::Kind kind) {
  const auto& accents = ui::palette();  // green, yellow, orange, red, purple, blue
  switch (kind) {
    case basic::Kind::LineNumber:
      return ui::faintText();
    case basic::Kind::String:
      return accents[2];
    case basic::Kind::Number:
      return accents[4];
    case basic::Kind::Remark:
      return accents[0];
    case basic::Kind::Variable:
    case basic::Kind::Operator:
    case basic::Kind::Punctuation:
    case basic::Kind::Plain:
      return 0;
    default:
      return accents[5];
  }
}

class EditorScreen : public ImGuiScreen<kWidth, kHeight> {
 protected:
  void SetUp() override {
    frameInput.clear = ImVec4(0.5f, 0.5f, 0.5f, 1.0f);
    ImGuiScreen::SetUp();
  }

  static Rgb rgbOf(ImU32 colour) {
    return {static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
            static_cast<int>((colour >> 16) & 0xFF)};
  }

  static bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
  }

  // Pixels of a colour inside a rectangle.
  int count(ImVec2 min, ImVec2 max, Rgb colour, int tolerance) const {
    int found = 0;
    for (int y = static_cast<int>(min.y); y < static_cast<int>(max.y); ++y)
      for (int x = static_cast<int>(min.x); x < static_cast<int>(max.x); ++x)
        if (near(at(static_cast<float>(x), static_cast<float>(y)), colour, tolerance)) ++found;
    return found;
  }
};

TEST_F(EditorScreen, ProgramWithColoursSelectionAndGutterMark) {
  ui::applyTheme(false, ui::systemColours(false));
  CodeEditor editor;
  editor.setText(
      "10 REM COUNT TO FIVE\n"
      "20 FOR I = 1 TO 5\n"
      "30   PRINT \"I IS \";I\n"
      "40 NEXT I\n"
      "50 GOTO 10");
  editor.setCaret({1, 3}, false);
  editor.setCaret({2, 12}, true);
  constexpr float gutter = 28;
  constexpr ImU32 mark = IM_COL32(220, 40, 40, 255);
  CodeEditor::Hooks hooks;
  hooks.colourRuns = [](std::int32_t, const std::string& text) {
    std::vector<CodeEditor::Run> runs;
    for (const auto& span : basic::highlight(text))
      if (const ImU32 colour = colourOf(span.kind)) runs.push_back({span.start, span.length, colour});
    return runs;
  };
  hooks.paintGutter = [&](ImDrawList* list, std::int32_t line, ImVec2 min, ImVec2 max) {
    if (line == 3) list->AddCircleFilled(ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), 5, mark);
  };
  ImRect child;
  ImVec2 origin;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(ImVec2(kWidth - 40, kHeight - 40));
    ImGui::Begin("Applesoft BASIC", nullptr, ImGuiWindowFlags_NoCollapse);
    editor.draw("##code", ImVec2(0, 0), gutter, hooks, "Type a program");
    if (ImGuiWindow* w = ImGui::FindWindowByName("Applesoft BASIC")) origin = w->Pos;
    ImGui::End();
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (std::string(w->Name).find("##code") != std::string::npos) child = w->Rect();
  };
  for (int i = 0; i < 4; ++i) frame(draw);
  const std::string path = screenshot("code-editor.png");
  SCOPED_TRACE(path);
  ASSERT_GT(child.GetWidth(), 100.0f);

  const float x0 = child.Min.x + gutter + 10;
  const float y0 = child.Min.y + 6;
  const float lh = editor.lineHeight;
  const float cw = editor.charWidth;
  auto rowRect = [&](int line, int fromColumn, int toColumn, ImVec2& min, ImVec2& max) {
    min = ImVec2(x0 + static_cast<float>(fromColumn) * cw, y0 + static_cast<float>(line) * lh);
    max = ImVec2(x0 + static_cast<float>(toColumn) * cw, y0 + static_cast<float>(line + 1) * lh);
  };

  // The selection fills from column 3 of line 1 to past the end of that line,
  // above and below the glyphs; the same place on line 4 is not filled.
  const ImVec4 windowBg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  const ImVec4 selected = ImGui::GetStyle().Colors[ImGuiCol_TextSelectedBg];
  const Rgb selection{static_cast<int>((windowBg.x * (1 - selected.w) + selected.x * selected.w) * 255 + 0.5f),
                      static_cast<int>((windowBg.y * (1 - selected.w) + selected.y * selected.w) * 255 + 0.5f),
                      static_cast<int>((windowBg.z * (1 - selected.w) + selected.z * selected.w) * 255 + 0.5f)};
  const float lineEnd1 = x0 + 17.5f * cw;  // "20 FOR I = 1 TO 5" has 17 columns
  EXPECT_TRUE(near(at(lineEnd1, y0 + 1.5f * lh), selection, 4)) << "selection past line 1's end";
  EXPECT_TRUE(near(at(x0 + 4 * cw, y0 + 1 * lh + 1), selection, 4)) << "selection on line 1";
  EXPECT_TRUE(near(at(x0 + 1 * cw, y0 + 2 * lh + 1), selection, 4)) << "selection on line 2";
  EXPECT_FALSE(near(at(x0 + 1 * cw, y0 + 1 * lh + 1), selection, 4)) << "before the selection";
  EXPECT_FALSE(near(at(x0 + 14 * cw, y0 + 2 * lh + 1), selection, 4)) << "after the selection";

  // Keywords are drawn in blue, the string in orange, the remark in green.
  ImVec2 min, max;
  const auto& accents = ui::palette();
  rowRect(3, 3, 7, min, max);  // NEXT
  EXPECT_GT(count(min, max, rgbOf(accents[5]), 40), 8) << "keyword colour";
  rowRect(0, 7, 20, min, max);  // the remark
  EXPECT_GT(count(min, max, rgbOf(accents[0]), 40), 8) << "remark colour";
  rowRect(4, 3, 7, min, max);  // GOTO, outside the selection
  EXPECT_GT(count(min, max, rgbOf(accents[5]), 40), 8) << "keyword colour";
  rowRect(4, 8, 10, min, max);  // the number 10
  EXPECT_GT(count(min, max, rgbOf(accents[4]), 40), 4) << "number colour";
  // The gutter mark stands on line 3.
  EXPECT_TRUE(near(at(child.Min.x + gutter / 2, y0 + 3.5f * lh), rgbOf(mark), 10)) << "gutter mark";
  (void)origin;
}

}  // namespace
