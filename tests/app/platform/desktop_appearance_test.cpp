#include <gtest/gtest.h>

#include "app/platform/desktop_appearance.h"

namespace k7m::native {
namespace {

// What gdbus and gsettings print, as captured on GNOME, KDE and a desktop
// without a portal.
TEST(DesktopAppearance, ReadsThePortalsAndGnomesAnswers) {
  EXPECT_EQ(parsePortalColourScheme("(<<uint32 1>>,)\n"), true);
  EXPECT_EQ(parsePortalColourScheme("(<<uint32 2>>,)\n"), false);
  EXPECT_EQ(parsePortalColourScheme("(<<uint32 0>>,)\n"), std::nullopt);  // no preference
  EXPECT_EQ(parsePortalColourScheme("(<uint32 1>,)\n"), true);            // ReadOne's single variant
  EXPECT_EQ(parsePortalColourScheme("(<<uint32 7>>,)\n"), std::nullopt);
  EXPECT_EQ(parsePortalColourScheme(""), std::nullopt);
  EXPECT_EQ(parsePortalColourScheme("(<<'dark'>>,)\n"), std::nullopt);

  const auto accent = parsePortalAccent("(<<(0.20784313725490197, 0.51764705882352946, 0.89411764705882357)>>,)\n");
  ASSERT_TRUE(accent.has_value());
  EXPECT_NEAR((*accent)[0], 0.2078f, 1e-4f);
  EXPECT_NEAR((*accent)[2], 0.8941f, 1e-4f);
  // KDE without an accent of its own answers with a colour out of range.
  EXPECT_EQ(parsePortalAccent("(<<(-1.0, -1.0, -1.0)>>,)\n"), std::nullopt);
  EXPECT_EQ(parsePortalAccent("(<<uint32 1>>,)\n"), std::nullopt);

  EXPECT_EQ(parseGnomeColourScheme("'prefer-dark'\n"), true);
  EXPECT_EQ(parseGnomeColourScheme("'prefer-light'\n"), false);
  EXPECT_EQ(parseGnomeColourScheme("'default'\n"), std::nullopt);
  EXPECT_EQ(parseGnomeAccent("'purple'\n"), (std::array<float, 3>{0x91 / 255.0f, 0x41 / 255.0f, 0xAC / 255.0f}));
  EXPECT_EQ(parseGnomeAccent("'mauve'\n"), std::nullopt);

  EXPECT_EQ(gtkThemeIsDark("Adwaita:dark"), true);
  EXPECT_EQ(gtkThemeIsDark("Yaru-dark"), true);
  EXPECT_EQ(gtkThemeIsDark("Adwaita"), std::nullopt);
  EXPECT_EQ(gtkThemeIsDark(nullptr), std::nullopt);
}

// The portal speaks first, then GNOME's settings, then the GTK theme's name;
// a source that says nothing leaves the word to the next.
TEST(DesktopAppearance, ThePortalThenGnomeThenTheGtkTheme) {
  struct Case {
    const char* what;
    DesktopAnswers answers;
    std::optional<bool> dark;
  };
  const Case cases[] = {
      {"nothing at all", {}, std::nullopt},
      {"portal dark over a light GNOME", {"(<<uint32 1>>,)", std::nullopt, "'prefer-light'", std::nullopt, nullptr},
       true},
      {"portal light over a dark theme name", {"(<<uint32 2>>,)", std::nullopt, std::nullopt, std::nullopt, "X:dark"},
       false},
      {"portal without preference, GNOME dark", {"(<<uint32 0>>,)", std::nullopt, "'prefer-dark'", std::nullopt, nullptr},
       true},
      {"no portal, GNOME default, dark theme", {std::nullopt, std::nullopt, "'default'", std::nullopt, "Adwaita:dark"},
       true},
      {"only the theme", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Adwaita"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decideAppearance(c.answers).dark, c.dark) << c.what;

  DesktopAnswers accents;
  accents.portalAccent = "(<<(-1.0, -1.0, -1.0)>>,)";
  accents.gnomeAccent = "'green'";
  EXPECT_EQ(decideAppearance(accents).accent, (std::array<float, 3>{0x3A / 255.0f, 0x94 / 255.0f, 0x4A / 255.0f}));
  accents.portalAccent = "(<<(1.0, 0.0, 0.5)>>,)";
  EXPECT_EQ(decideAppearance(accents).accent, (std::array<float, 3>{1.0f, 0.0f, 0.5f}));
}

}  // namespace
}  // namespace k7m::native
