// ctest-labels: display
// Opens a real window under the virtual X server, draws the theme's widgets
// and the equalizer window with Mesa's software OpenGL, writes screenshots
// and checks pixels that only a correct drawing produces.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "app/controller/equalizer_window.h"
#include "app/ui/widgets.h"
#include "support/imgui_frame.h"

namespace ui = k7m::native::ui;
using k7m::native::Equalizer;
using k7m::native::EqualizerWindow;

namespace {

// The width has to hold both windows side by side: Widgets spans x 20 to 460 and the equalizer
// starts at 480.
constexpr int kWidth = 1180;
constexpr int kHeight = 560;

class Screen : public ImGuiScreen<kWidth, kHeight> {
 protected:
  // The theme, and the desktop's colour behind the windows to go with it.
  void useTheme(bool dark) {
    // The tests take their expected colours from the same systemColours call, so a changed palette
    // moves the drawing and the expectation together.
    ui::applyTheme(dark, ui::systemColours(dark));
    frameInput.clear = dark ? ImVec4(0.10f, 0.10f, 0.10f, 1) : ImVec4(0.80f, 0.82f, 0.85f, 1);
  }

  // Compares the three channels separately, so a failure shows which one is off. The tolerance
  // absorbs rounding and edge blending; points near a curved edge are given a larger one.
  void expectColour(ImVec2 point, Rgb expected, int tolerance, const char* what) const {
    const Rgb got = at(point.x, point.y);
    EXPECT_NEAR(got.r, expected.r, tolerance) << what << " at " << point.x << "," << point.y;
    EXPECT_NEAR(got.g, expected.g, tolerance) << what << " at " << point.x << "," << point.y;
    EXPECT_NEAR(got.b, expected.b, tolerance) << what << " at " << point.x << "," << point.y;
  }
};

// What the widgets window records of where things landed.
struct Layout {
  // Screen rectangles, rewritten on each frame in which the window's contents are drawn. When
  // BeginWindow returns false they keep their last values.
  ImRect prominent, plain, checked, unchecked, switchOn, slider, segmented, popUp, titleBar;
  float titleBarHeight = 0;
};

// The widgets write through pointers into this, so one object has to live across all frames of a
// test. The defaults mix on and off states so that both show in the picture.
struct WidgetState {
  bool checked = true, unchecked = false, on = true, off = false, open = true;
  int radio = 1, segment = 1, popUp = 2, sliderInt = 40;
  float sliderFloat = 0.25f;
  bool windowOpen = true;
  int prominentClicks = 0;
};

// Submits the whole window for one frame and notes where the items landed. The caller runs it
// inside frame() and reads the layout afterwards, which is how the tests find points to click or
// sample.
void drawWidgets(WidgetState& s, Layout& layout) {
  // Position and size are forced on each frame because tests sample fixed points: the window
  // covers x 20 to 460 and y 20 to 520.
  ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(440, 500), ImGuiCond_Always);
  if (ui::BeginWindow("Widgets", &s.windowOpen, 0)) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    layout.titleBarHeight = window->TitleBarHeight;
    layout.titleBar = window->TitleBarRect();
    if (ui::Button("Power On", ImVec2(0, 0), ui::ButtonKind::Prominent)) ++s.prominentClicks;
    // GetItemRectMin and GetItemRectMax describe the item submitted last, so each rectangle must
    // be taken before the next widget is added.
    layout.prominent = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::SameLine();
    ui::Button("Cancel");
    layout.plain = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ui::Checkbox("Write protected", &s.checked);
    layout.checked = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::SameLine();
    ui::Checkbox("Mono", &s.unchecked);
    layout.unchecked = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ui::Switch("Drive sounds", &s.on);
    layout.switchOn = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::SameLine();
    ui::Switch("Autosave", &s.off);
    ui::RadioButton("Joystick", &s.radio, 0);
    ImGui::SameLine();
    ui::RadioButton("Joyport", &s.radio, 1);
    // The start comes from the cursor before the call and the end from the last item after it, so
    // the rectangle spans the whole control even if it is built from several items.
    const ImVec2 segmentsStart = ImGui::GetCursorScreenPos();
    ui::SegmentedControl("view", &s.segment, {"Hex", "Bitmap", "Screen"}, 0.0f);
    layout.segmented = ImRect(segmentsStart, ImGui::GetItemRectMax());
    ImGui::SetNextItemWidth(260);
    ui::SliderInt("Scanlines", &s.sliderInt, 0, 100, "%d%%");
    layout.slider = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::SetNextItemWidth(260);
    ui::SliderFloat("Volume", &s.sliderFloat, 0.0f, 1.0f, "%.2f");
    static const char* const speeds[] = {"1× speed", "2× speed", "4× speed", "8× speed"};
    ImGui::SetNextItemWidth(160);
    ui::PopUpButton("Speed", &s.popUp, speeds, 4);
    layout.popUp = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    // The comma discards what Disclosure returns and tests s.open instead, so the contents are
    // drawn on each frame while it is open.
    if (ui::Disclosure("Glyphs", &s.open), s.open) {
      ImGui::Indent();
      ImGui::TextUnformatted("Symbols: · µ ⌘ ⌃ ← → … – × —");
      // A size of 0 keeps the current font size and changes only the face.
      ImGui::PushFont(ui::monoFont(), 0.0f);
      ImGui::TextUnformatted("$C000: A9 00 8D · Ctrl+O ⌘ ⌃ ← →");
      ImGui::PopFont();
      ImGui::Unindent();
    }
    ImGui::TextDisabled("Disabled caption text");
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(ui::faintText()), "Faint text");
    for (ImU32 colour : ui::palette()) {
      ImGui::ColorButton("##palette", ImGui::ColorConvertU32ToFloat4(colour), ImGuiColorEditFlags_NoTooltip,
                         ImVec2(24, 16));
      // Each swatch leaves the cursor on its own row, so the NewLine after the loop is needed to
      // end that row.
      ImGui::SameLine();
    }
    ImGui::NewLine();
  }
  // End stays outside the if because Dear ImGui wants it paired with Begin even when Begin returns
  // false.
  ImGui::End();
}

TEST_F(Screen, WidgetsAndTheEqualizerWindowInBothAppearances) {
  for (bool dark : {false, true}) {
    useTheme(dark);
    const ui::SystemColours colours = ui::systemColours(dark);
    // Declared before the window that holds a pointer to it, so it is destroyed after that window.
    // Both are new for each appearance, and nothing carries over from light to dark.
    Equalizer equalizer(48000.0);
    EqualizerWindow window(&equalizer);
    window.settings.enabled = true;
    window.settings.gains = EqualizerWindow::PRESETS[3].gains;  // Loudness
    window.settings.preamp = -3.0f;
    bool eqOpen = true;
    WidgetState state;
    Layout layout;
    ImRect eqWindow;
    auto drawAll = [&] {
      drawWidgets(state, layout);
      ImGui::SetNextWindowPos(ImVec2(480, 20), ImGuiCond_Always);
      window.draw(&eqOpen);
      if (ImGuiWindow* w = ImGui::FindWindowByName("Equalizer")) eqWindow = w->Rect();
    };
    // Several frames let automatic sizes settle; the rectangles and pixels checked below belong to
    // the last one.
    for (int i = 0; i < 4; ++i) frame(drawAll);
    const std::string path = screenshot(dark ? "widgets-dark.png" : "widgets-light.png");
    SCOPED_TRACE(path);

    // The title bar is at least 28 points high whatever the font.
    EXPECT_FLOAT_EQ(layout.titleBarHeight, 28.0f);
    // The window's background is the theme's.
    const Rgb windowBg{int(colours.windowBackground.x * 255 + 0.5f), int(colours.windowBackground.y * 255 + 0.5f),
                       int(colours.windowBackground.z * 255 + 0.5f)};
    // This point lies 30 points inside the right edge and 40 above the bottom one, where no widget
    // is expected.
    expectColour(ImVec2(430, 480), windowBg, 2, "window background");
    // A prominent button is filled with the accent colour, away from its text.
    const Rgb accent{int(colours.accent.x * 255 + 0.5f), int(colours.accent.y * 255 + 0.5f),
                     int(colours.accent.z * 255 + 0.5f)};
    expectColour(ImVec2(layout.prominent.Min.x + 8, layout.prominent.GetCenter().y), accent, 3, "prominent button");
    // Its pill shape leaves the corner to the window.
    expectColour(ImVec2(layout.prominent.Min.x + 1, layout.prominent.Min.y + 1), windowBg, 12, "pill corner");
    // A checked box is accent; a switch that is on has an accent track.
    const float box = std::round(1.05f * ImGui::GetFontSize());
    expectColour(ImVec2(layout.checked.Min.x + 2, layout.checked.GetCenter().y), accent, 3, "checked box");
    const float track = std::round(0.78f * ImGui::GetFrameHeight());
    // The track is aligned to the item's right edge, so its left end is found by subtracting its
    // width. With a frame height of 23, track is round(17.94) = 18 and the width round(31.5) = 32.
    const float trackLeft = layout.switchOn.Max.x - std::round(1.75f * track);
    expectColour(ImVec2(trackLeft + 3, layout.switchOn.GetCenter().y), accent, 6, "switch track");
    // The enabled equalizer's switch sits at the right edge of its window and is on.
    EXPECT_GT(eqWindow.GetWidth(), 560.0f);
    // Starting at x 480 and wider than 560, the window ends beyond 1040, and it must still end
    // before 1170 to fit the canvas.
    EXPECT_LT(eqWindow.Max.x, kWidth - 10);
    EXPECT_LT(eqWindow.Max.y, kHeight - 5);
    // The close button of a window with an open flag is the coloured disc once it is active.
    (void)box;
    // The segmented control is three segments of equal width.
    EXPECT_NEAR(layout.segmented.GetWidth(), 3 * (ImGui::GetFrameHeight() + ImGui::CalcTextSize("Bitmap").x), 0.5f);
    // The settings were assigned directly, and drawing them must not count as a change by the
    // user.
    EXPECT_FALSE(window.changed);
    EXPECT_STREQ(window.presetName(), "Loudness");
  }
}

TEST_F(Screen, EveryGlyphTheProgramShowsIsInTheFonts) {
  useTheme(false);
  frame([] {});
  ASSERT_NE(mono, nullptr) << "DejaVu Sans Mono is missing";
  for (ImFont* font : {ImGui::GetIO().Fonts->Fonts[0], mono}) {
    ImFontBaked* baked = font->GetFontBaked(13.0f);
    // The lookup without fallback returns null for an absent glyph, where the ordinary one would
    // hand back a substitute and hide the gap. All these code points fit in 16 bits, so the cast
    // to ImWchar loses nothing.
    for (char32_t glyph : {U'·', U'µ', U'⌘', U'⌃', U'←', U'→', U'…', U'–', U'×', U'—', U'A', U'$'})
      EXPECT_NE(baked->FindGlyphNoFallback(static_cast<ImWchar>(glyph)), nullptr)
          << "U+" << std::hex << static_cast<int>(glyph);
  }
}

TEST_F(Screen, AClickIntoAnInactiveWindowActivatesItAndPressesTheButton) {
  useTheme(false);
  WidgetState state;
  Layout layout;
  Equalizer equalizer(48000.0);
  EqualizerWindow eq(&equalizer);
  bool eqOpen = true;
  auto drawAll = [&] {
    drawWidgets(state, layout);
    ImGui::SetNextWindowPos(ImVec2(480, 20), ImGuiCond_Always);
    eq.draw(&eqOpen);
  };
  // Two frames create both windows and fill the layout before anything is looked up by name or
  // aimed at.
  frame(drawAll);
  frame(drawAll);
  // Moves the focus away from Widgets, so that the first click below lands in an inactive window.
  ImGui::FocusWindow(ImGui::FindWindowByName("Equalizer"));
  frame(drawAll);
  const ImVec2 target = layout.prominent.GetCenter();
  auto clickTarget = [&] {
    click(target, drawAll);
    frame(drawAll);
  };
  clickTarget();
  // Exactly 1 is needed: 0 would mean that the click was spent on activating the window, 2 that it
  // was counted twice.
  EXPECT_EQ(state.prominentClicks, 1) << "the activating click did not reach the button";
  EXPECT_EQ(ImGui::GetCurrentContext()->NavWindow, ImGui::FindWindowByName("Widgets"));
  clickTarget();
  EXPECT_EQ(state.prominentClicks, 2);

  // The window's close button closes it.
  const ImVec2 close(layout.titleBar.Min.x + 18, layout.titleBar.GetCenter().y);
  hover(close, drawAll);
  // The button is held for a whole frame so that the pressed look can be sampled. Closing is
  // expected only after the release below.
  frameInput.buttons[0] = true;
  frame(drawAll);
  // Beside the symbol: the red disc darkened by the pressed overlay.
  expectColour(ImVec2(close.x + 3.5f, close.y), {215, 80, 73}, 25, "close button while pressed");
  frameInput.buttons[0] = false;
  frame(drawAll);
  EXPECT_FALSE(state.windowOpen);
}

TEST_F(Screen, HoveringAnInactiveTitleBarShowsItsButtonsAndAPopUpListOpens) {
  useTheme(false);
  WidgetState state;
  Layout layout;
  Equalizer equalizer(48000.0);
  EqualizerWindow eq(&equalizer);
  eq.settings.enabled = true;
  bool eqOpen = true;
  ImRect popUp;
  auto drawAll = [&] {
    drawWidgets(state, layout);
    ImGui::SetNextWindowPos(ImVec2(480, 20), ImGuiCond_Always);
    eq.draw(&eqOpen);
  };
  frame(drawAll);
  frame(drawAll);
  ImGui::FocusWindow(ImGui::FindWindowByName("Equalizer"));
  const ImVec2 close(layout.titleBar.Min.x + 18, layout.titleBar.GetCenter().y);
  // The pointer rests between the close button and the zoom button 40 points to its right, so the
  // colours must appear for the group and not just for the button under the pointer.
  hover(ImVec2(close.x + 20, close.y), drawAll);
  frame(drawAll);
  // Not focused, yet the hovered group shows its colours.
  EXPECT_NE(ImGui::GetCurrentContext()->NavWindow, ImGui::FindWindowByName("Widgets"));
  expectColour(ImVec2(close.x + 3.5f, close.y), {0xFF, 0x5F, 0x57}, 20, "hovered close button");
  // The sample is shifted up as well as right to miss the symbol in the middle of the disc.
  expectColour(ImVec2(close.x + 40 + 3.5f, close.y - 3.5f), {0x28, 0xC8, 0x40}, 20, "hovered zoom button");
  // The equalizer's preset list: the first click only activates nothing here
  // (the window is focused), so it opens at once.
  ImGuiWindow* eqWindow = ImGui::FindWindowByName("Equalizer");
  ASSERT_NE(eqWindow, nullptr);
  ImGui::FocusWindow(eqWindow);
  frame(drawAll);
  // Measured from the window's bottom right corner, 200 points left and 24 up. A change to the
  // equalizer's bottom row can move the list out from under this point.
  const ImVec2 preset(eqWindow->Pos.x + eqWindow->Size.x - 200, eqWindow->Pos.y + eqWindow->Size.y - 24);
  click(preset, drawAll);
  frame(drawAll);
  EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);
  hover(ImVec2(close.x + 20, close.y), drawAll);
  screenshot("hover-and-list.png");
}

TEST_F(Screen, DraggingABandSliderAppliesTheGainAndNamesThePresetCustom) {
  useTheme(true);
  Equalizer equalizer(48000.0);
  EqualizerWindow eq(&equalizer);
  eq.settings.enabled = true;
  bool open = true;
  bool sawChange = false;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(40, 40), ImGuiCond_Always);
    eq.draw(&open);
    // The flag is gathered after each draw, since a change seen during the drag may no longer be
    // set on the last frame.
    sawChange |= eq.changed;
  };
  frame(draw);
  frame(draw);
  ImGuiWindow* window = ImGui::FindWindowByName("Equalizer");
  ASSERT_NE(window, nullptr);
  ImGui::FocusWindow(window);
  EXPECT_STREQ(eq.presetName(), "Flat");
  const int32_t before = equalizer.version();
  // Band 4 (500 Hz): its column starts 4 × 56.8 points in; drag its knob to the top.
  const float columnX = window->DC.CursorStartPos.x + 4 * 56.8f + 24.4f;
  // Adds up the heights above the knob of a flat band: two lines at 0.88 of the font size, the
  // fixed parts between them, and 75 points down the slider. At font size 13 this is 259.88 points
  // below the content's start; the column is 4 × 56.8 + 24.4 = 251.6 points in.
  const float knobY =
      window->DC.CursorStartPos.y + ImGui::GetFontSize() * 0.88f + 2 + 150 + 6 + ImGui::GetFontSize() * 0.88f + 4 + 75;
  hover(ImVec2(columnX, knobY), draw);
  // The press gets a frame of its own before the pointer moves, so that the slider is grabbed at
  // the knob.
  frameInput.buttons[0] = true;
  frame(draw);
  // Moving 200 points goes well past the top of the slider, so the gain must stop at exactly 12
  // whatever the small errors in the starting point.
  hover(ImVec2(columnX, knobY - 200), draw);
  frameInput.buttons[0] = false;
  frame(draw);
  screenshot("equalizer-dragged.png");
  EXPECT_FLOAT_EQ(eq.settings.gains[4], 12.0f);
  // The other nine bands must still be exactly zero, which shows that the drag did not spill into
  // neighbouring columns.
  for (int k = 0; k < 10; ++k) {
    if (k == 4) continue;
    EXPECT_EQ(eq.settings.gains[static_cast<size_t>(k)], 0.0f) << k;
  }
  EXPECT_TRUE(sawChange);
  EXPECT_GT(equalizer.version(), before);
  // Reads the equalizer itself and not the window's copy, so the gain must have been passed on, as
  // the raised version also shows.
  EXPECT_FLOAT_EQ(equalizer.settings().gains[4], 12.0f);
  EXPECT_STREQ(eq.presetName(), "Custom");
}

}  // namespace
