/*
 * Follows a named profile from the typed name to file text and back. The trimmed name, with ASCII
 * letters folded, gives the id, and the id decides whether a save adds an entry or replaces one.
 * The list is then written as [Profile] blocks, whose setting lines follow the same number rules
 * that parseSetting and formatSetting are tested for here. Everything works on vectors and strings
 * in memory, without touching the disk.
 */
#include "app/config/display_profiles.h"

#include <gtest/gtest.h>

namespace k7m::native {
namespace {

using namespace std::string_literals;

TEST(DisplayProfiles, IdsIgnoreCaseAndBlanks) {
  EXPECT_EQ(profileId("  Night Owl \t"), "user:night owl");
  EXPECT_EQ(profileId("NIGHT OWL"), "user:night owl");
  EXPECT_EQ(profileId("Ünïcode"), "user:Ünïcode");  // only ASCII letters fold
  EXPECT_TRUE(isProfileId("user:x"));
  EXPECT_FALSE(isProfileId("User:x"));
  EXPECT_FALSE(isProfileId("user"));
}

TEST(DisplayProfiles, NamesAreChecked) {
  struct Case {
    std::string name;
    std::string message;
  };
  // The rules look at the trimmed name: three blanks count as empty, and the newline ending the
  // last row is gone before the one-line rule applies. The length limit is inclusive, so 40
  // letters pass and 41 fail.
  const Case cases[] = {
      {"   ", "Give the profile a name."},
      {std::string(41, 'a'), "Keep the name under 40 characters."},
      {std::string(40, 'a'), ""},
      {"CUSTOM", "\"Custom\" is reserved. Pick another name."},
      {"  custom ", "\"Custom\" is reserved. Pick another name."},
      {"Customs", ""},
      {"Night\nOwl", "Keep the name to one line."},
      {"Night\rOwl", "Keep the name to one line."},
      {"Night Owl\n", ""},
  };
  for (const Case& c : cases) {
    const NameCheck check = validateProfileName(c.name);
    EXPECT_EQ(check.ok, c.message.empty()) << c.name;
    EXPECT_EQ(check.message, c.message) << c.name;
  }
  EXPECT_EQ(validateProfileName("  Night Owl\n").name, "Night Owl");
}

TEST(DisplayProfiles, UpsertReplacesInPlaceAndDeleteKeepsOrder) {
  std::vector<DisplayProfile> profiles;
  EXPECT_FALSE(upsertProfile(profiles, "Night Owl", {{"scanlines", 1}}).replaced);
  EXPECT_FALSE(upsertProfile(profiles, "Day", {{"scanlines", 2}}).replaced);
  EXPECT_FALSE(upsertProfile(profiles, "Dusk", {{"scanlines", 3}}).replaced);
  // This folds to "user:night owl", the id of the first entry. That entry takes the new spelling
  // and values but keeps index 0, so the order of the list doesn't shift on a re-save.
  const ProfileUpsert again = upsertProfile(profiles, " NIGHT owl ", {{"scanlines", 9}});
  EXPECT_TRUE(again.replaced);
  EXPECT_EQ(again.profile.name, "NIGHT owl");
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_EQ(profiles[0].name, "NIGHT owl");
  EXPECT_EQ(profiles[0].values.at("scanlines"), 9);
  // The result points into the vector itself, so it must not be kept across an insert or a delete.
  EXPECT_EQ(findProfile(profiles, "user:day"), &profiles[1]);
  EXPECT_EQ(findProfile(profiles, "user:Day"), nullptr);

  deleteProfile(profiles, "user:day");
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].id, "user:night owl");
  EXPECT_EQ(profiles[1].id, "user:dusk");
}

TEST(DisplayProfiles, SettingLinesAreReadStrictly) {
  struct Case {
    const char* line;
    bool ok;
    const char* key;
    int value;
  };
  // Plain values are decimal with an optional sign, and a # switches to hex: #50 is 5 * 16 = 80. A
  // 0x prefix passes only behind the #. Values have to fit a 32-bit int, so 2147483647 is accepted
  // while 2147483648 and its hex form #80000000 are refused.
  const Case cases[] = {
      {"  brightness  =  80  ", true, "brightness", 80},
      {"brightness=80%", false, "", 0},
      {"brightness=#50", true, "brightness", 80},
      {"bezelColor=#C8B89A", true, "bezelColor", 13154458},
      {"bezelColor=#0x10", true, "bezelColor", 16},
      {"contrast=-5", true, "contrast", -5},
      {"contrast=+5", true, "contrast", 5},
      {"Brightness=80", false, "", 0},
      {"=80", false, "", 0},
      {"brightness", false, "", 0},
      {"brightness=", false, "", 0},
      {"brightness=#", false, "", 0},
      {"brightness=0x10", false, "", 0},
      {"brightness=2147483647", true, "brightness", 2147483647},
      {"brightness=2147483648", false, "", 0},
      {"brightness=-2147483649", false, "", 0},
      {"brightness=99999999999999999999999", false, "", 0},
      {"brightness=#80000000", false, "", 0},
  };
  for (const Case& c : cases) {
    // The seeded entry shows both outcomes: a refused line must leave the map exactly as it was,
    // and an accepted contrast line must overwrite the 1.
    DisplayValues values = {{"contrast", 1}};
    EXPECT_EQ(parseSetting(c.line, values), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(values.at(c.key), c.value) << c.line;
    } else {
      EXPECT_EQ(values, (DisplayValues{{"contrast", 1}})) << c.line;
    }
  }
}

TEST(DisplayProfiles, BezelColourIsWrittenAsHex) {
  DisplaySettings settings;
  EXPECT_EQ(formatSetting(*findSettingField("bezelColor"), settings), "bezelColor=#c8b89a");
  // Only the low 24 bits are written, so the top byte 0x7F disappears and six digits remain.
  settings.bezelColor = 0x7F123456;
  EXPECT_EQ(formatSetting(*findSettingField("bezelColor"), settings), "bezelColor=#123456");
  settings.brightness = -3;
  EXPECT_EQ(formatSetting(*findSettingField("brightness"), settings), "brightness=-3");
}

TEST(DisplayProfiles, FileTextRoundTrips) {
  std::vector<DisplayProfile> profiles;
  upsertProfile(profiles, "Night Owl", {{"curvature", 10}, {"scanlines", 40}, {"bezelColor", 0x202020}});
  upsertProfile(profiles, "Everything", captureValues(DisplaySettings{}));
  const std::string text = serializeProfiles(profiles);
  // Adding 2 keeps both newlines, so the blank line that closes a block is compared too. Settings
  // come out in field table order, with bezelColor last, not alphabetically.
  EXPECT_EQ(text.substr(0, text.find("\n\n") + 2),
            "[Profile]\nName=Night Owl\ncurvature=10\nscanlines=40\nbezelColor=#202020\n\n");
  const auto back = parseProfiles(text);
  ASSERT_EQ(back.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back[i].id, profiles[i].id);
    EXPECT_EQ(back[i].name, profiles[i].name);
    EXPECT_EQ(back[i].values, profiles[i].values);
  }
  EXPECT_EQ(serializeProfiles({}), "");
}

TEST(DisplayProfiles, DamagedFilesGiveWhatCanBeRead) {
  // Lines before the first header are dropped, and an unreadable line costs only itself, not its
  // block. Of several names the last wins, hence "Third". The s suffix matters: it keeps the
  // embedded NUL, where a plain C string would end and hide the brightness line after it.
  const std::string text =
      "stray=1\nName=Before\n"
      "  [Profile]  \r\nName=  Kept \r\nscanlines=5\r\nrubbish\nvignette=abc\n\n"
      "[Profile]\nscanlines=7\n\n"                // no name
      "[Profile]\nName=Broken\nscanlines=7%\n\n"  // no valid setting
      "[Profile]\nName=kept\nscanlines=9\n\n"     // same id: the first stays
      "[Profile]\n  Name=Indented\nName=Second\nName=Third\ncurvature=3\n"
      "[Profile]\nName=Binary\n\x01\xff\x00garbage\nbrightness=1\n"
      "[Profile]\nName=Cut off\nscanl"s;
  const auto profiles = parseProfiles(text);
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_EQ(profiles[0].name, "Kept");
  EXPECT_EQ(profiles[0].values, (DisplayValues{{"scanlines", 5}}));
  EXPECT_EQ(profiles[1].name, "Third");
  EXPECT_EQ(profiles[1].id, "user:third");
  EXPECT_EQ(profiles[2].name, "Binary");
}

}  // namespace
}  // namespace k7m::native
