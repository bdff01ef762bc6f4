/*
 * Points the settings lookup at temporary folders through environment variables and checks both
 * the path returned and that the folder now exists. The fixture saves the variables before each
 * test and puts them back afterwards, since they belong to the whole process. The font paths are
 * checked apart, without the fixture.
 */
#include "app/platform/settings_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class SettingsDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.empty());
    keep("TESSAN_SETTINGS_DIR");
    keep("XDG_DATA_HOME");
    keep("HOME");
  }
  void TearDown() override {
    for (auto& [name, value] : saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  // Copies the value, as the pointer from getenv may not outlive a later setenv; nullopt records a
  // variable that was unset, as opposed to empty.
  void keep(const std::string& name) {
    const char* value = getenv(name.c_str());
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  tessan::test::TempFolder temp;
  const std::string& folder = temp.path();
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(SettingsDirectory, TheEnvironmentChoosesAFolderAndItIsCreated) {
  std::string chosen = folder + "/deep/er/settings";
  setenv("TESSAN_SETTINGS_DIR", chosen.c_str(), 1);
  EXPECT_EQ(k7m::native::appSupportDirectory(), chosen);
  EXPECT_TRUE(fs::is_directory(chosen));
}

TEST_F(SettingsDirectory, OtherwiseTheUsersDataFolder) {
  // An empty value must count as no choice.
  setenv("TESSAN_SETTINGS_DIR", "", 1);
  // The trailing slash must not be doubled in the result.
  setenv("XDG_DATA_HOME", (folder + "/data/").c_str(), 1);
  EXPECT_EQ(k7m::native::appSupportDirectory(), folder + "/data/Tessan Native");
  EXPECT_TRUE(fs::is_directory(folder + "/data/Tessan Native"));

  unsetenv("XDG_DATA_HOME");
  setenv("HOME", folder.c_str(), 1);
  EXPECT_EQ(k7m::native::appSupportDirectory(), folder + "/.local/share/Tessan Native");
  EXPECT_TRUE(fs::is_directory(folder + "/.local/share/Tessan Native"));
}

TEST(FontFiles, AreFilesThatExistOrNothing) {
  for (const std::string& path : {k7m::native::uiFontPath(), k7m::native::interfaceFontPath()}) {
    if (!path.empty()) {
      EXPECT_TRUE(fs::is_regular_file(path)) << path;
    }
  }
}

}  // namespace
