#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <imgui.h>

#include "app/platform/desktop_appearance.h"

namespace k7m::native::ui {

// The colours the desktop would give a window under one appearance, as
// non-premultiplied sRGB fractions.
struct SystemColours {
  ImVec4 windowBackground;
  ImVec4 controlBackground;
  ImVec4 label;
  ImVec4 secondaryLabel;
  ImVec4 tertiaryLabel;
  ImVec4 separator;
  ImVec4 accent;
  ImVec4 selectedContentBackground;
  ImVec4 unemphasizedSelectedContentBackground;
};

// The standard colours of the light and the dark appearance.
SystemColours systemColours(bool dark);

// 1 light, 2 dark, anything else follows the desktop (its colour scheme
// through the settings portal or GNOME's settings, a GTK theme named dark,
// else light). Set from the "Appearance" setting.
void setAppearance(int appearance);

// Adds the interface fonts (DejaVu Sans at 13 pixels with DejaVu Sans Mono
// merged behind it for any glyph it lacks, then DejaVu Sans Mono at 12.5
// pixels with DejaVu Sans behind it) and returns the monospace font, or null
// when its file is missing. A missing interface font leaves Dear ImGui's own
// as the default.
ImFont* loadFonts();
// The same with the two font files named; a file that is not there is left
// out and the fonts fall back as when it is not installed.
ImFont* loadFonts(const std::string& interfaceFont, const std::string& monospaceFont);
ImFont* monoFont();

// Re-themes when the appearance or the accent colour changed since the last
// call; cheap otherwise.
void followSystemAppearance();
// The same with the desktop's appearance given.
void followAppearance(const DesktopAppearance& desktop);
// Applies the theme of these colours at once.
void applyTheme(bool dark, const SystemColours& colours);

bool isDark();
// Green, yellow, orange, red, purple, blue.
const std::array<ImU32, 6>& palette();
// Entry `index` of the palette, held to the six there are.
ImU32 paletteColour(int index);
ImU32 accentText(float alpha);
ImU32 faintText();
ImU32 textOn(ImU32 colour);

// The style's colours by what they mean, read on every call since the
// appearance can change between frames. Like Dear ImGui's own colours they
// fade with the style's alpha (further inside a disabled block), and `alpha`
// multiplies their own.
ImU32 styleColour(ImGuiCol id, float alpha = 1.0f);
ImU32 textColour(float alpha = 1.0f);
// Captions, hints and empty states (the style's disabled text).
ImU32 secondaryText();
// The desktop's accent (the style's check mark).
ImU32 accentColour(float alpha = 1.0f);
// The style's colour kept whole inside a disabled block: only `alpha`
// multiplies its own.
ImU32 unfadedColour(ImGuiCol id, float alpha = 1.0f);
// The style's colour with its alpha set to `alpha` (0 to 1), not faded.
ImU32 styleColourAtAlpha(ImGuiCol id, float alpha);
// White, black and an opaque colour at an alpha on a 0 to 255 scale, times
// the style's alpha, rounded down.
ImU32 fadedWhite(float alpha);
ImU32 fadedBlack(float alpha);
ImU32 fadedOpaque(int r, int g, int b);
// The faint fill of a card laid on a window.
ImU32 cardFill();
// The fill of a tile or a list set into a card: darker in the dark theme,
// lighter in the light one.
ImU32 tileFill();
// The shade behind a scope, a waveform or a plotted position.
ImU32 scopeFill();

// The colour with its alpha set: from 0 to 1, or from 0 to 255 when packed.
ImVec4 withAlpha(const ImVec4& colour, float alpha);
ImU32 withAlpha(ImU32 colour, int alpha);
// A packed colour's alpha is set as a whole number; a fraction multiplies it
// through scaleAlpha.
ImU32 withAlpha(ImU32 colour, float alpha) = delete;
// The packed colour with its alpha multiplied by `factor`, to the nearest
// step.
ImU32 scaleAlpha(ImU32 colour, float factor);
// The same, times the style's alpha as well, as ImGui's own colours are: it
// fades further inside a disabled block.
ImU32 scaleAlphaStyled(ImU32 colour, float factor);
// The packed colour with its alpha multiplied by `factor`, rounded down.
ImU32 scaleAlphaDown(ImU32 colour, float factor);
// The colour with its alpha multiplied by `factor`.
ImVec4 scaleAlpha(const ImVec4& colour, float factor);
// A 0xRRGGBB colour packed with an alpha from 0 to 255.
ImU32 rgb(uint32_t hex, int alpha = 255);
// From `from` to `to` by the fraction t, alpha as well.
ImVec4 mix(const ImVec4& from, const ImVec4& to, float t);
float contrastRatio(ImU32 foreground, ImU32 background);

// WCAG 2 relative luminance of an opaque colour, and the contrast ratio of two
// luminances.
double relativeLuminance(const ImVec4& colour);
double luminanceContrast(double first, double second);
// The foreground laid over the background and moved toward the target in
// 1 % steps until it reaches the minimum contrast against the background.
ImVec4 legible(const ImVec4& foreground, const ImVec4& background, double minimumContrast, const ImVec4& target);


}  // namespace k7m::native::ui
