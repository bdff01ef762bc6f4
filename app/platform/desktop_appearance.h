#pragma once

#include <array>
#include <optional>
#include <string>

namespace k7m::native {

// What the desktop says of its look: whether it prefers the dark or the
// light colour scheme, and its accent colour (sRGB, 0 to 1). Either may be
// left unsaid.
struct DesktopAppearance {
  std::optional<bool> dark = std::nullopt;
  std::optional<std::array<float, 3>> accent = std::nullopt;
  bool operator==(const DesktopAppearance&) const = default;
};

// Parsers of what the desktop's tools print; nothing when the text says
// nothing usable.
// The settings portal's color-scheme, as `gdbus call` prints Read's or
// ReadOne's answer ("(<<uint32 1>>,)"): 1 dark, 2 light, 0 no preference.
std::optional<bool> parsePortalColourScheme(const std::string& output);
// The portal's accent-color, "(<<(0.2, 0.5, 0.8)>>,)"; a colour outside 0 to 1
// means none is set.
std::optional<std::array<float, 3>> parsePortalAccent(const std::string& output);
// GNOME's interface setting as `gsettings get` prints it: 'prefer-dark' or
// 'prefer-light'; 'default' says nothing.
std::optional<bool> parseGnomeColourScheme(const std::string& output);
// GNOME's named accent colour ('blue', 'teal', ...), as libadwaita draws it.
std::optional<std::array<float, 3>> parseGnomeAccent(const std::string& output);
// A GTK theme named with its dark variant ("Adwaita:dark", "Yaru-dark").
std::optional<bool> gtkThemeIsDark(const char* theme);

// The answers of the desktop's tools, each empty when the tool could not be
// asked, and the GTK_THEME variable.
struct DesktopAnswers {
  std::optional<std::string> portalColourScheme;
  std::optional<std::string> portalAccent;
  std::optional<std::string> gnomeColourScheme;
  std::optional<std::string> gnomeAccent;
  const char* gtkTheme = nullptr;
};
// The portal first, then GNOME's settings, then the GTK theme's name.
DesktopAppearance decideAppearance(const DesktopAnswers& answers);

// Asks the desktop (running gdbus and gsettings with fixed arguments; it may
// take a moment, so it never runs on the interface's thread).
DesktopAppearance askDesktop();

// The desktop's appearance as last read. The first call starts a thread that
// reads it at once and again every few seconds, and waits a little for the
// first reading so the first frame already has the desktop's look.
DesktopAppearance currentDesktopAppearance();

}  // namespace k7m::native
