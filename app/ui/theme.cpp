/*
 * Turns a set of desktop colours into a Dear ImGui style and hands the rest of the interface its
 * colours and monospace font. One Theme object, shared by the whole process, holds what cannot be
 * read back from the style. setAppearance stores a choice that takes effect at the next
 * followAppearance, which picks light or dark, puts the desktop's accent in and calls applyTheme
 * when the result differs from the last one. applyTheme fills both the style and the Theme, so the
 * colour getters give useful values once it has run. loadFonts likewise comes before monoFont, and
 * both need a current ImGui context.
 */
#include "app/ui/theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/platform/desktop_appearance.h"
#include "app/platform/settings_directory.h"

namespace k7m::native::ui {

namespace {

// State kept between frames. Until applyTheme has run, the palette entries are zero, which Dear
// ImGui draws as fully transparent.
struct Theme {
  bool dark = false;
  ImVec4 accentText{0, 0, 0, 1};
  ImU32 faintText = IM_COL32(128, 128, 128, 255);
  std::array<ImU32, 6> palette{};
  // Written by followAppearance alone; a direct call of applyTheme leaves it as it was.
  std::string appliedKey;
  // Owned by the font atlas, not by this object, so it can outlive the font it points to; monoFont
  // checks it before handing it out.
  ImFont* mono = nullptr;
  int appearance = 0;
};

// A local static is built on first use, so a call made while other globals are being initialised
// still finds a finished object.
Theme& theme() {
  static Theme instance;
  return instance;
}

// The three channels run from 0 to 255 but the alpha is already a fraction.
ImVec4 rgba(int r, int g, int b, float a = 1.0f) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a); }
// The foreground laid over the background with the foreground's alpha.
ImVec4 over(const ImVec4& fg, const ImVec4& bg) {
  // The background counts as opaque: its own alpha is ignored and the result has alpha 1. White at
  // 0.85 over a grey of 0.196 gives 0.85 + 0.196 * 0.15 = 0.879.
  return ImVec4(fg.x * fg.w + bg.x * (1 - fg.w), fg.y * fg.w + bg.y * (1 - fg.w), fg.z * fg.w + bg.z * (1 - fg.w), 1);
}

// Undoes the sRGB curve, since luminance is a sum of linear light. Near black the curve is a
// straight line, above it a power: 0.5 becomes about 0.214.
double linearised(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

}  // namespace

// The values fill SystemColours by position, so their order must match its fields. Labels and
// separators keep their alpha and have to be laid over a background before their contrast means
// anything.
SystemColours systemColours(bool dark) {
  if (dark) {
    return {rgba(50, 50, 50),           rgba(30, 30, 30),           rgba(255, 255, 255, 0.85f),
            rgba(255, 255, 255, 0.55f), rgba(255, 255, 255, 0.25f), rgba(255, 255, 255, 0.10f),
            rgba(10, 132, 255),         rgba(0, 88, 208),           rgba(70, 70, 70)};
  }
  return {rgba(236, 236, 236),  rgba(255, 255, 255), rgba(0, 0, 0, 0.85f), rgba(0, 0, 0, 0.50f), rgba(0, 0, 0, 0.26f),
          rgba(0, 0, 0, 0.10f), rgba(0, 122, 255),   rgba(0, 99, 225),     rgba(220, 220, 220)};
}

// t is not clamped, so a value outside 0 to 1 overshoots the two colours.
ImVec4 mix(const ImVec4& from, const ImVec4& to, float t) {
  return ImVec4(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t, from.z + (to.z - from.z) * t,
                from.w + (to.w - from.w) * t);
}

void setAppearance(int appearance) { theme().appearance = appearance; }

// Alpha plays no part, so a translucent colour has to be composited first. The weights add up to
// 1, which puts white at 1 and black at 0.
double relativeLuminance(const ImVec4& c) {
  return 0.2126 * linearised(c.x) + 0.7152 * linearised(c.y) + 0.0722 * linearised(c.z);
}

// The order of the arguments does not matter. Equal luminances give 1; white against black gives
// 1.05 / 0.05 = 21.
double luminanceContrast(double first, double second) {
  const double lighter = std::max(first, second), darker = std::min(first, second);
  return (lighter + 0.05) / (darker + 0.05);
}

// The first step that passes wins, so a colour that is legible already comes back merely flattened
// onto the background. The result carries the target's alpha in proportion to the distance moved,
// and is opaque for an opaque target.
ImVec4 legible(const ImVec4& foreground, const ImVec4& background, double minimumContrast, const ImVec4& target) {
  const double backgroundLuminance = relativeLuminance(background);
  const ImVec4 mixed = over(foreground, background);
  for (int step = 0; step <= 100; ++step) {
    const float u = static_cast<float>(step) / 100.0f;
    ImVec4 candidate = mix(mixed, target, u);
    if (luminanceContrast(relativeLuminance(candidate), backgroundLuminance) >= minimumContrast)
      return withAlpha(candidate, 1.0f + (target.w - 1.0f) * u);
  }
  // No step was enough: the target is returned even though its contrast is below the minimum.
  return target;
}

ImFont* loadFonts() { return loadFonts(interfaceFontPath(), uiFontPath()); }

ImFont* loadFonts(const std::string& interfaceFont, const std::string& monospaceFont) {
  // The overload with an error code keeps an unreadable path from throwing; such a file counts as
  // absent.
  auto present = [](const std::string& path) {
    std::error_code ignored;
    return !path.empty() && std::filesystem::is_regular_file(path, ignored);
  };
  const std::string sans = present(interfaceFont) ? interfaceFont : std::string();
  const std::string mono = present(monospaceFont) ? monospaceFont : std::string();
  ImGuiIO& io = ImGui::GetIO();
  ImFontConfig config;
  config.OversampleH = 2;
  // Each font takes any glyph it lacks from the other, so the arrows, the
  // Command and Control signs and the dashes draw in either.
  if (!sans.empty() && io.Fonts->AddFontFromFileTTF(sans.c_str(), 13.0f, &config) != nullptr && !mono.empty()) {
    ImFontConfig merged = config;
    // A merged font joins the one added just before it, so this call must directly follow the
    // interface font and come ahead of the separate monospace font.
    merged.MergeMode = true;
    io.Fonts->AddFontFromFileTTF(mono.c_str(), 13.0f, &merged);
  }
  // Cleared first, so that a later call whose file is missing does not keep the font of an earlier
  // one.
  theme().mono = nullptr;
  if (!mono.empty()) {
    theme().mono = io.Fonts->AddFontFromFileTTF(mono.c_str(), 12.5f, &config);
    if (theme().mono != nullptr && !sans.empty()) {
      ImFontConfig merged = config;
      merged.MergeMode = true;
      // Merged at 12.5 rather than 13, to match the size of the font it fills in for.
      io.Fonts->AddFontFromFileTTF(sans.c_str(), 12.5f, &merged);
    }
  }
  return theme().mono;
}

ImFont* monoFont() {
  // Only a font of the current context's atlas counts; a context made anew
  // (or one whose fonts were never loaded) falls back to its current font.
  ImFont* mono = theme().mono;
  // The search compares pointers without following them, so one left from a destroyed atlas does
  // no harm here. The context is tested before GetIO, which needs one.
  if (mono != nullptr && ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().Fonts->Fonts.contains(mono))
    return mono;
  return ImGui::GetFont();
}

void followSystemAppearance() { followAppearance(currentDesktopAppearance()); }

void followAppearance(const DesktopAppearance& desktop) {
  // The stored choice outranks the desktop: 2 is dark and 1 is light whatever it reports.
  // Otherwise its answer counts, and no answer means light.
  const bool dark = theme().appearance == 2 || (theme().appearance != 1 && desktop.dark.value_or(false));
  SystemColours colours = systemColours(dark);
  // Only the accent is replaced; the selection backgrounds stay at the standard colours.
  if (desktop.accent) colours.accent = ImVec4((*desktop.accent)[0], (*desktop.accent)[1], (*desktop.accent)[2], 1.0f);
  char key[96];
  // The remaining colours follow from light or dark, so these four parts identify the theme. The
  // standard light one gives "Aqua/0.000/0.478/1.000". Accents that agree to three decimals count
  // as the same.
  std::snprintf(key, sizeof key, "%s/%.3f/%.3f/%.3f", dark ? "DarkAqua" : "Aqua", colours.accent.x, colours.accent.y,
                colours.accent.z);
  if (theme().appliedKey == key) return;
  theme().appliedKey = key;
  applyTheme(dark, colours);
}

// Overwrites the current context's style with absolute values, so repeated calls do not add up. A
// new context starts with its own style and needs this again.
void applyTheme(bool dark, const SystemColours& c) {
  Theme& t = theme();
  t.dark = dark;
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowPadding = ImVec2(12, 10);
  style.FramePadding = ImVec2(8, 4);
  style.WindowRounding = 12;
  style.FrameRounding = 5;
  style.WindowBorderSize = 1;
  style.FrameBorderSize = 1;
  style.WindowTitleAlign = ImVec2(0.5f, 0.5f);
  style.ItemSpacing = ImVec2(8, 6);
  style.WindowMenuButtonPosition = ImGuiDir_None;
  style.ItemInnerSpacing = ImVec2(6, 4);
  style.ChildRounding = 6;
  style.CellPadding = ImVec2(6, 4);
  style.ChildBorderSize = 1;
  style.IndentSpacing = 18;
  style.PopupRounding = 7;
  style.ScrollbarSize = 11;
  style.PopupBorderSize = 1;
  style.ScrollbarRounding = 8;
  style.TabRounding = 5;
  style.GrabMinSize = 10;
  style.TabBorderSize = 0;
  style.GrabRounding = 5;
  style.SeparatorTextBorderSize = 1;
  style.SeparatorTextPadding = ImVec2(0, 4);
#ifdef IMGUI_HAS_DOCK
  // The field exists only in Dear ImGui's docking branch, which defines this macro.
  style.DockingSeparatorSize = 1;
#endif

  const ImVec4 black(0, 0, 0, 1), white(1, 1, 1, 1), clear(0, 0, 0, 0);
  // The label as it really appears on the window. Being opaque, it makes the colours moved toward
  // it by legible opaque too.
  const ImVec4 composited = over(c.label, c.windowBackground);
  // In the light theme the label starts as a grey of 0.685 with a contrast near 1.9, and passes
  // 3.2 at step 32, as a grey of about 130 out of 255.
  t.faintText = ImGui::ColorConvertFloat4ToU32(legible(c.tertiaryLabel, c.windowBackground, 3.2, composited));
  t.accentText = legible(c.accent, c.windowBackground, 4.8, composited);
  // The order is relied on by index: the toolbar takes entry 0 for a machine that is on.
  const ImVec4 bases[6] = {rgba(97, 187, 70), rgba(253, 184, 39), rgba(245, 130, 31),
                           rgba(224, 58, 62), rgba(150, 61, 151), rgba(0, 157, 220)};
  // Moved toward plain white or black, not toward the label, until it stands out from the window;
  // yellow on the light window is darkened this way.
  for (int i = 0; i < 6; ++i)
    t.palette[static_cast<size_t>(i)] =
        ImGui::ColorConvertFloat4ToU32(legible(bases[i], c.windowBackground, 4.8, dark ? white : black));
  const ImVec4 hoverTint = withAlpha(c.label, dark ? 0.10f : 0.06f);
  const ImVec4 shaded = mix(c.windowBackground, black, dark ? 0.25f : 0.05f);
  auto label = [&](float a) { return withAlpha(c.label, a); };

  ImVec4* colours = style.Colors;
  colours[ImGuiCol_Text] = c.label;
  colours[ImGuiCol_TextDisabled] = legible(c.secondaryLabel, c.windowBackground, 5.0, composited);
  colours[ImGuiCol_WindowBg] = c.windowBackground;
  colours[ImGuiCol_ChildBg] = clear;
  colours[ImGuiCol_PopupBg] = dark ? mix(c.windowBackground, white, 0.06f) : c.controlBackground;
  colours[ImGuiCol_Border] = legible(c.separator, c.windowBackground, dark ? 1.6 : 1.45, composited);
  colours[ImGuiCol_BorderShadow] = clear;
  // In the dark theme a field is a faint tint that lets its background through; in the light theme
  // it is the solid control colour.
  colours[ImGuiCol_FrameBg] = dark ? hoverTint : c.controlBackground;
  colours[ImGuiCol_FrameBgHovered] = label(dark ? 0.16f : 0.10f);
  colours[ImGuiCol_FrameBgActive] = label(dark ? 0.22f : 0.15f);
  colours[ImGuiCol_TitleBg] = shaded;
  colours[ImGuiCol_TitleBgActive] = shaded;
  colours[ImGuiCol_TitleBgCollapsed] = shaded;
  colours[ImGuiCol_MenuBarBg] = shaded;
  colours[ImGuiCol_ScrollbarBg] = clear;
  colours[ImGuiCol_ScrollbarGrab] = withAlpha(c.secondaryLabel, 0.35f);
  colours[ImGuiCol_ScrollbarGrabHovered] = withAlpha(c.secondaryLabel, 0.55f);
  colours[ImGuiCol_ScrollbarGrabActive] = withAlpha(c.secondaryLabel, 0.75f);
  // accentColour reads this entry, so changing it changes the accent wherever that function is
  // used.
  colours[ImGuiCol_CheckMark] = c.accent;
  colours[ImGuiCol_SliderGrab] = c.accent;
  colours[ImGuiCol_SliderGrabActive] = mix(c.accent, white, 0.2f);
  colours[ImGuiCol_Button] = hoverTint;
  colours[ImGuiCol_ButtonHovered] = label(dark ? 0.16f : 0.10f);
  colours[ImGuiCol_ButtonActive] = c.accent;
  colours[ImGuiCol_Header] = c.unemphasizedSelectedContentBackground;
  colours[ImGuiCol_HeaderHovered] = withAlpha(c.selectedContentBackground, 0.65f);
  colours[ImGuiCol_HeaderActive] = c.selectedContentBackground;
  colours[ImGuiCol_Separator] = c.separator;
  colours[ImGuiCol_SeparatorHovered] = withAlpha(c.accent, 0.7f);
  colours[ImGuiCol_SeparatorActive] = c.accent;
  colours[ImGuiCol_ResizeGrip] = clear;
  colours[ImGuiCol_ResizeGripHovered] = withAlpha(c.accent, 0.5f);
  colours[ImGuiCol_ResizeGripActive] = c.accent;
  colours[ImGuiCol_InputTextCursor] = c.label;
  colours[ImGuiCol_TabHovered] = label(dark ? 0.16f : 0.10f);
  colours[ImGuiCol_Tab] = shaded;
  colours[ImGuiCol_TabSelected] = c.windowBackground;
  colours[ImGuiCol_TabSelectedOverline] = c.accent;
  colours[ImGuiCol_TabDimmed] = shaded;
  colours[ImGuiCol_TabDimmedSelected] = c.windowBackground;
  colours[ImGuiCol_TabDimmedSelectedOverline] = withAlpha(c.secondaryLabel, 0.5f);
#ifdef IMGUI_HAS_DOCK
  colours[ImGuiCol_DockingPreview] = withAlpha(c.accent, 0.45f);
  colours[ImGuiCol_DockingEmptyBg] = c.windowBackground;
#endif
  colours[ImGuiCol_PlotLines] = c.accent;
  colours[ImGuiCol_PlotHistogram] = c.accent;
  colours[ImGuiCol_PlotLinesHovered] = mix(c.accent, white, 0.3f);
  colours[ImGuiCol_PlotHistogramHovered] = mix(c.accent, white, 0.3f);
  colours[ImGuiCol_TableHeaderBg] = hoverTint;
  colours[ImGuiCol_TableBorderStrong] = c.separator;
  colours[ImGuiCol_TableBorderLight] = withAlpha(c.separator, 0.5f);
  colours[ImGuiCol_TableRowBg] = clear;
  colours[ImGuiCol_TableRowBgAlt] = label(dark ? 0.035f : 0.03f);
  // Uses the value computed above, so accentText has to be set before the colour table is filled.
  colours[ImGuiCol_TextLink] = t.accentText;
  colours[ImGuiCol_TextSelectedBg] = withAlpha(c.selectedContentBackground, 0.6f);
  colours[ImGuiCol_DragDropTarget] = c.accent;
  colours[ImGuiCol_NavCursor] = c.accent;
  colours[ImGuiCol_NavWindowingHighlight] = withAlpha(c.accent, 0.7f);
  colours[ImGuiCol_NavWindowingDimBg] = ImVec4(0, 0, 0, 0.3f);
  colours[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, dark ? 0.45f : 0.25f);
}

bool isDark() { return theme().dark; }

// The reference stays valid for the whole run, but the colours behind it change when the theme is
// applied again.
const std::array<ImU32, 6>& palette() { return theme().palette; }

// Clamped while still signed: a negative index would become a huge one in the cast.
ImU32 paletteColour(int index) { return theme().palette[static_cast<size_t>(std::clamp(index, 0, 5))]; }

// The alpha replaces the stored one and does not fade with the style's.
ImU32 accentText(float alpha) { return ImGui::ColorConvertFloat4ToU32(withAlpha(theme().accentText, alpha)); }

ImU32 faintText() { return theme().faintText; }

ImU32 styleColour(ImGuiCol id, float alpha) { return ImGui::GetColorU32(id, alpha); }

ImU32 textColour(float alpha) { return styleColour(ImGuiCol_Text, alpha); }

ImU32 secondaryText() { return styleColour(ImGuiCol_TextDisabled); }

ImU32 accentColour(float alpha) { return styleColour(ImGuiCol_CheckMark, alpha); }

ImU32 unfadedColour(ImGuiCol id, float alpha) {
  // Returns the stored colour without the style's alpha, unlike GetColorU32.
  ImVec4 c = ImGui::GetStyleColorVec4(id);
  c.w *= alpha;
  return ImGui::ColorConvertFloat4ToU32(c);
}

ImU32 styleColourAtAlpha(ImGuiCol id, float alpha) {
  return ImGui::ColorConvertFloat4ToU32(withAlpha(ImGui::GetStyleColorVec4(id), alpha));
}

// The cast drops the fraction: 255 at a style alpha of 0.5 gives 127. Nothing clamps the alpha
// here, so callers keep it within 0 to 255.
ImU32 fadedWhite(float alpha) { return IM_COL32(255, 255, 255, static_cast<int>(alpha * ImGui::GetStyle().Alpha)); }

ImU32 fadedBlack(float alpha) { return IM_COL32(0, 0, 0, static_cast<int>(alpha * ImGui::GetStyle().Alpha)); }

ImU32 fadedOpaque(int r, int g, int b) { return IM_COL32(r, g, b, static_cast<int>(255 * ImGui::GetStyle().Alpha)); }

// These fills have fixed alphas and do not fade with the style.
ImU32 cardFill() { return isDark() ? IM_COL32(255, 255, 255, 10) : IM_COL32(0, 0, 0, 8); }

ImU32 tileFill() { return isDark() ? IM_COL32(0, 0, 0, 79) : IM_COL32(255, 255, 255, 199); }

ImU32 scopeFill() { return isDark() ? IM_COL32(0, 0, 0, 0x5A) : IM_COL32(0, 0, 0, 0x12); }

// Chooses near-black or white, whichever contrasts more, with a tie going to near-black. The
// colour's own alpha is ignored. A mid grey of 0x80 gives about 4.7 against 3.9, so it gets dark
// text.
ImU32 textOn(ImU32 colour) {
  const double luminance = relativeLuminance(ImGui::ColorConvertU32ToFloat4(colour));
  const double againstDark = luminanceContrast(luminance, 0.005981059);
  const double againstWhite = luminanceContrast(luminance, 1.0);
  return againstDark >= againstWhite ? IM_COL32(0x12, 0x12, 0x12, 255) : IM_COL32(255, 255, 255, 255);
}

float contrastRatio(ImU32 foreground, ImU32 background) {
  // The background may be translucent itself, so it is flattened onto black before the foreground
  // is laid over it.
  const ImVec4 bg = over(ImGui::ColorConvertU32ToFloat4(background), ImVec4(0, 0, 0, 1));
  const ImVec4 fg = over(ImGui::ColorConvertU32ToFloat4(foreground), bg);
  return static_cast<float>(luminanceContrast(relativeLuminance(fg), relativeLuminance(bg)));
}

ImVec4 withAlpha(const ImVec4& colour, float alpha) { return ImVec4(colour.x, colour.y, colour.z, alpha); }

ImU32 withAlpha(ImU32 colour, int alpha) {
  return (colour & ~IM_COL32_A_MASK) | (ImU32(std::clamp(alpha, 0, 255)) << IM_COL32_A_SHIFT);
}

// The conversion back rounds and saturates: an alpha of 10 times 0.27 becomes 3, where
// scaleAlphaDown gives 2.
ImU32 scaleAlpha(ImU32 colour, float factor) {
  ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
  c.w *= factor;
  return ImGui::ColorConvertFloat4ToU32(c);
}

ImU32 scaleAlphaDown(ImU32 colour, float factor) {
  const auto alpha = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF);
  // A factor above 1 stops at 255 rather than spilling out of the alpha byte; the colour bytes are
  // left untouched.
  const auto scaled = static_cast<ImU32>(std::clamp(alpha * factor, 0.0f, 255.0f));
  return (colour & ~IM_COL32_A_MASK) | (scaled << IM_COL32_A_SHIFT);
}

ImVec4 scaleAlpha(const ImVec4& colour, float factor) {
  return ImVec4(colour.x, colour.y, colour.z, colour.w * factor);
}

ImU32 scaleAlphaStyled(ImU32 colour, float factor) {
  ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
  c.w *= factor;
  return ImGui::GetColorU32(c);
}

// IM_COL32 puts the channels in the order Dear ImGui was built for, so the hex value cannot be
// used as it is: 0x1E90FF is split into 30, 144 and 255.
ImU32 rgb(uint32_t hex, int alpha) {
  return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, std::clamp(alpha, 0, 255));
}

}  // namespace k7m::native::ui
