#include "app/ui/theme.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/platform/settings_directory.h"
#include "app/headless_ui.h"

namespace ui = k7m::native::ui;

namespace {

ImVec4 rgb(int r, int g, int b, float a = 1.0f) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a); }

TEST(Theme, TextOnPicksTheColourThatReadsBetter) {
  HeadlessUi ui_;
  EXPECT_EQ(ui::textOn(IM_COL32(255, 255, 255, 255)), IM_COL32(0x12, 0x12, 0x12, 255));
  EXPECT_EQ(ui::textOn(IM_COL32(0, 0, 0, 255)), IM_COL32(255, 255, 255, 255));
  EXPECT_EQ(ui::textOn(IM_COL32(128, 128, 128, 255)), IM_COL32(0x12, 0x12, 0x12, 255));
  EXPECT_EQ(ui::textOn(IM_COL32(0, 0, 128, 0)), IM_COL32(255, 255, 255, 255));  // alpha ignored
}

TEST(Theme, ContrastFollowsWcag) {
  HeadlessUi ui_;
  EXPECT_NEAR(ui::contrastRatio(IM_COL32(0, 0, 0, 255), IM_COL32(255, 255, 255, 255)), 21.0f, 1e-4f);
  EXPECT_NEAR(ui::contrastRatio(IM_COL32(255, 255, 255, 255), IM_COL32(255, 255, 255, 255)), 1.0f, 1e-6f);
  // A transparent foreground lies over its background and has no contrast.
  EXPECT_NEAR(ui::contrastRatio(IM_COL32(255, 255, 255, 0), IM_COL32(40, 40, 40, 255)), 1.0f, 1e-6f);
  // The background itself lies over black.
  EXPECT_NEAR(ui::contrastRatio(IM_COL32(255, 255, 255, 255), IM_COL32(255, 255, 255, 0)), 21.0f, 1e-4f);
  EXPECT_NEAR(ui::relativeLuminance(rgb(255, 255, 255)), 1.0, 1e-9);
  EXPECT_NEAR(ui::relativeLuminance(rgb(128, 128, 128)), 0.2158605, 1e-6);
}

// Every window's colours go through these: a set alpha keeps the colour, a
// factor multiplies the alpha it has, and only the styled one follows the
// style's alpha, as ImGui's own colours do inside a disabled block.
TEST(Theme, AlphaSetOrScaled) {
  HeadlessUi ui_;
  const ImU32 colour = IM_COL32(10, 20, 30, 200);
  EXPECT_EQ(ui::withAlpha(colour, 76), IM_COL32(10, 20, 30, 76));
  EXPECT_EQ(ui::withAlpha(colour, 0), IM_COL32(10, 20, 30, 0));
  EXPECT_EQ(ui::withAlpha(colour, 300), IM_COL32(10, 20, 30, 255));
  EXPECT_EQ(ui::withAlpha(colour, -4), IM_COL32(10, 20, 30, 0));
  EXPECT_EQ(ui::scaleAlpha(colour, 0.5f), IM_COL32(10, 20, 30, 100));
  EXPECT_EQ(ui::scaleAlphaStyled(colour, 0.5f), IM_COL32(10, 20, 30, 100));
  ImGui::GetStyle().Alpha = 0.5f;
  EXPECT_EQ(ui::scaleAlpha(colour, 0.5f), IM_COL32(10, 20, 30, 100));
  EXPECT_EQ(ui::scaleAlphaStyled(colour, 0.5f), IM_COL32(10, 20, 30, 50));
  ImGui::GetStyle().Alpha = 1.0f;
  const ImVec4 set = ui::withAlpha(ImVec4(0.1f, 0.2f, 0.3f, 0.8f), 0.25f);
  EXPECT_EQ(set.x, 0.1f);
  EXPECT_EQ(set.z, 0.3f);
  EXPECT_EQ(set.w, 0.25f);
  EXPECT_EQ(ui::rgb(0x102030), IM_COL32(0x10, 0x20, 0x30, 255));
  EXPECT_EQ(ui::rgb(0x102030, 0x2E), IM_COL32(0x10, 0x20, 0x30, 0x2E));
}

// The colours windows draw with, by meaning, for one style: each reads its own
// style colour, and only the faded ones follow the style's alpha.
TEST(Theme, ColoursByMeaningForAStyle) {
  HeadlessUi ui_;
  ImGuiStyle& style = ImGui::GetStyle();
  style.Colors[ImGuiCol_Text] = ImVec4(1, 0, 0, 0.8f);
  style.Colors[ImGuiCol_TextDisabled] = ImVec4(0, 1, 0, 0.7f);
  style.Colors[ImGuiCol_CheckMark] = ImVec4(0, 0, 1, 0.8f);
  style.Colors[ImGuiCol_Border] = ImVec4(1, 1, 0, 0.4f);
  style.Alpha = 0.5f;
  const struct {
    const char* what;
    ImU32 colour;
    ImU32 expected;
  } cases[] = {
      {"style colour", ui::styleColour(ImGuiCol_Border), IM_COL32(255, 255, 0, 51)},
      {"style colour at 0.6", ui::styleColour(ImGuiCol_Border, 0.6f), IM_COL32(255, 255, 0, 31)},
      {"text", ui::textColour(), IM_COL32(255, 0, 0, 102)},
      {"text at 0.6", ui::textColour(0.6f), IM_COL32(255, 0, 0, 61)},
      {"secondary text", ui::secondaryText(), IM_COL32(0, 255, 0, 89)},
      {"accent", ui::accentColour(), IM_COL32(0, 0, 255, 102)},
      {"accent at 0.4", ui::accentColour(0.4f), IM_COL32(0, 0, 255, 41)},
      {"unfaded text at 0.5", ui::unfadedColour(ImGuiCol_Text, 0.5f), IM_COL32(255, 0, 0, 102)},
      {"unfaded accent", ui::unfadedColour(ImGuiCol_CheckMark), IM_COL32(0, 0, 255, 204)},
      {"text at alpha 0.2", ui::styleColourAtAlpha(ImGuiCol_Text, 0.2f), IM_COL32(255, 0, 0, 51)},
      {"accent at alpha 1", ui::styleColourAtAlpha(ImGuiCol_CheckMark, 1.0f), IM_COL32(0, 0, 255, 255)},
      {"faded white", ui::fadedWhite(100.0f), IM_COL32(255, 255, 255, 50)},
      {"faded white rounded down", ui::fadedWhite(41.0f), IM_COL32(255, 255, 255, 20)},
      {"faded black", ui::fadedBlack(41.0f), IM_COL32(0, 0, 0, 20)},
      {"faded opaque", ui::fadedOpaque(1, 2, 3), IM_COL32(1, 2, 3, 127)},
      {"alpha halved, rounded down", ui::scaleAlphaDown(IM_COL32(1, 2, 3, 255), 0.5f), IM_COL32(1, 2, 3, 127)},
      {"alpha halved, to the nearest", ui::scaleAlpha(IM_COL32(1, 2, 3, 255), 0.5f), IM_COL32(1, 2, 3, 128)},
      {"alpha scaled past whole", ui::scaleAlphaDown(IM_COL32(1, 2, 3, 200), 2.0f), IM_COL32(1, 2, 3, 255)},
      {"alpha scaled below none", ui::scaleAlphaDown(IM_COL32(1, 2, 3, 200), -1.0f), IM_COL32(1, 2, 3, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.colour, c.expected) << c.what;
  style.Alpha = 1.0f;

  const ImVec4 halfway = ui::mix(ImVec4(0, 0, 0, 0), ImVec4(1, 0.5f, 0.25f, 1), 0.5f);
  EXPECT_EQ(halfway.x, 0.5f);
  EXPECT_EQ(halfway.y, 0.25f);
  EXPECT_EQ(halfway.z, 0.125f);
  EXPECT_EQ(halfway.w, 0.5f);
  const ImVec4 scaled = ui::scaleAlpha(ImVec4(0.1f, 0.2f, 0.3f, 0.8f), 0.5f);
  EXPECT_EQ(scaled.x, 0.1f);
  EXPECT_EQ(scaled.w, 0.4f);

  // The palette's entries by index, held to the six there are.
  EXPECT_EQ(ui::paletteColour(3), ui::palette()[3]);
  EXPECT_EQ(ui::paletteColour(-1), ui::palette()[0]);
  EXPECT_EQ(ui::paletteColour(9), ui::palette()[5]);

  // Fills that differ between the appearances.
  for (const bool dark : {false, true}) {
    ui::applyTheme(dark, ui::systemColours(dark));
    EXPECT_EQ(ui::cardFill(), dark ? IM_COL32(255, 255, 255, 10) : IM_COL32(0, 0, 0, 8)) << dark;
    EXPECT_EQ(ui::tileFill(), dark ? IM_COL32(0, 0, 0, 79) : IM_COL32(255, 255, 255, 199)) << dark;
    EXPECT_EQ(ui::scopeFill(), dark ? IM_COL32(0, 0, 0, 0x5A) : IM_COL32(0, 0, 0, 0x12)) << dark;
  }
}

TEST(Theme, LegibleMovesOnlyAsFarAsNeeded) {
  // Already legible: the colour laid over the background, unchanged and opaque.
  const ImVec4 background = rgb(20, 20, 20);
  const ImVec4 faint = rgb(255, 255, 255, 0.8f);
  ImVec4 result = ui::legible(faint, background, 3.2, rgb(255, 255, 255));
  EXPECT_NEAR(result.x, 0.8f + 20 / 255.0f * 0.2f, 1e-5f);
  EXPECT_EQ(result.w, 1.0f);
  // A mid grey background cannot reach 4.8 against white at any step: the target comes back.
  result = ui::legible(rgb(224, 58, 62), rgb(119, 119, 119), 4.8, rgb(255, 255, 255));
  EXPECT_EQ(result.x, 1.0f);
  EXPECT_EQ(result.y, 1.0f);
  // Otherwise the first step that is legible is taken, and its contrast is at least the minimum.
  result = ui::legible(rgb(0, 122, 255), rgb(236, 236, 236), 4.8, rgb(0, 0, 0, 0.85f));
  EXPECT_GE(ui::luminanceContrast(ui::relativeLuminance(result), ui::relativeLuminance(rgb(236, 236, 236))), 4.8);
  EXPECT_LT(result.w, 1.0f);
  EXPECT_GT(result.w, 0.85f);
}

TEST(Theme, PaletteRedThatCannotBeLegibleIsTheTarget) {
  HeadlessUi ui_;
  ui::SystemColours colours = ui::systemColours(true);
  colours.windowBackground = rgb(119, 119, 119);
  ui::applyTheme(true, colours);
  EXPECT_EQ(ui::palette()[3], IM_COL32(255, 255, 255, 255));
  ui::applyTheme(false, ui::systemColours(false));
  // In the light theme every palette colour reads against the window at 4.8 or more.
  for (ImU32 colour : ui::palette()) EXPECT_GE(ui::contrastRatio(colour, IM_COL32(236, 236, 236, 255)), 4.79f);
  EXPECT_GE(ui::contrastRatio(ui::faintText(), IM_COL32(236, 236, 236, 255)), 3.19f);
  EXPECT_GE(ui::contrastRatio(ui::accentText(1.0f), IM_COL32(236, 236, 236, 255)), 4.79f);
  EXPECT_EQ(ui::accentText(0.5f) >> 24, 128u);
}

TEST(Theme, StyleFollowsTheAppearance) {
  HeadlessUi ui_;
  ui::applyTheme(true, ui::systemColours(true));
  const ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_TRUE(ui::isDark());
  EXPECT_EQ(style.WindowRounding, 12.0f);
  EXPECT_EQ(style.FramePadding, ImVec2(8, 4));
  EXPECT_EQ(style.WindowMenuButtonPosition, ImGuiDir_None);
  const ImVec4 check = style.Colors[ImGuiCol_CheckMark];
  EXPECT_NEAR(check.z, 1.0f, 1e-6f);
  EXPECT_NEAR(style.Colors[ImGuiCol_ModalWindowDimBg].w, 0.45f, 1e-6f);
  EXPECT_EQ(style.Colors[ImGuiCol_ChildBg].w, 0.0f);
  // The shaded title background is the window's moved a quarter toward black.
  EXPECT_NEAR(style.Colors[ImGuiCol_TitleBg].x, 50 / 255.0f * 0.75f, 1e-5f);
  ui::applyTheme(false, ui::systemColours(false));
  EXPECT_FALSE(ui::isDark());
  EXPECT_NEAR(style.Colors[ImGuiCol_ModalWindowDimBg].w, 0.25f, 1e-6f);
  EXPECT_NEAR(style.Colors[ImGuiCol_TitleBg].x, 236 / 255.0f * 0.95f, 1e-5f);
}

TEST(Theme, FollowingTheSystemRethemesOnlyOnAChange) {
  HeadlessUi ui_;
  ui::setAppearance(2);
  ui::followAppearance({});
  EXPECT_TRUE(ui::isDark());
  // Nothing changed: a colour set by hand in between stays.
  ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = ImVec4(1, 0, 0, 1);
  ui::followAppearance({});
  EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, 1.0f);
  EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].y, 0.0f);
  ui::setAppearance(1);
  ui::followAppearance({.dark = true});  // Light holds whatever the desktop prefers
  EXPECT_FALSE(ui::isDark());
  EXPECT_NEAR(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].y, 236 / 255.0f, 1e-6f);
  // Following the desktop: its dark scheme, then none said (light).
  ui::setAppearance(0);
  ui::followAppearance({.dark = true});
  EXPECT_TRUE(ui::isDark());
  ui::followAppearance({});
  EXPECT_FALSE(ui::isDark());
  // Only the accent colour changes: re-themed with it.
  const std::array<float, 3> green{0.2f, 0.6f, 0.3f};
  ui::followAppearance({.accent = green});
  EXPECT_FALSE(ui::isDark());
  EXPECT_NEAR(ImGui::GetStyle().Colors[ImGuiCol_CheckMark].y, 0.6f, 1e-6f);
  EXPECT_NEAR(ImGui::GetStyle().Colors[ImGuiCol_SliderGrab].x, 0.2f, 1e-6f);
}

TEST(Theme, MissingFontFilesFallBackToDearImGuisOwnFont) {
  HeadlessUi ui_;
  EXPECT_EQ(ui::loadFonts("/nonexistent/Sans.ttf", "/nonexistent/Mono.ttf"), nullptr);
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 0);
  ImFont* current = nullptr;
  ui_.frame([&] {
    current = ImGui::GetFont();
    EXPECT_EQ(ui::monoFont(), current);
    ImGui::Begin("Text");
    ImGui::TextUnformatted("still draws");
    ImGui::End();
  });
  EXPECT_NE(current, nullptr);
}

TEST(Theme, OnlyTheMonospaceFontMakesItTheDefault) {
  HeadlessUi ui_;
  const std::string mono = k7m::native::uiFontPath();
  if (mono.empty()) GTEST_SKIP() << "missing font: DejaVu Sans Mono";
  ImFont* font = ui::loadFonts("/nonexistent/Sans.ttf", mono);
  ASSERT_NE(font, nullptr);
  ui_.frame([&] {
    EXPECT_EQ(ImGui::GetFont(), font);
    EXPECT_EQ(ui::monoFont(), font);
  });
}

TEST(Theme, MonoFontFallsBackToTheCurrentFont) {
  HeadlessUi ui_;
  ImFont* fallback = nullptr;
  ui_.frame([&] { fallback = ImGui::GetFont(); });
  ui_.frame([&] { EXPECT_EQ(ui::monoFont(), ImGui::GetFont()); });
  EXPECT_NE(fallback, nullptr);
}

}  // namespace
