#include "app/platform/resource_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace fs = std::filesystem;
using k7m::native::missingResources;
using k7m::native::resourceFolderFor;

namespace {

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

}  // namespace

// The build tree keeps the resources beside the program; an install keeps
// them in the data folder next to "bin", wherever the prefix is; the program
// folder may come with a trailing slash, as SDL gives it.
TEST(ResourceFolder, IsBesideTheProgramOrInTheInstalledDataFolder) {
  tessan::test::TempFolder temp;
  const fs::path root = temp.path();
  touch(root / "build/app/main/resources/crt.glsl");
  touch(root / "prefix/share/tessan/crt.glsl");
  fs::create_directories(root / "prefix/bin");
  fs::create_directories(root / "bare");
  // A build tree that also sits where an install would look keeps its own.
  touch(root / "both/bin/resources/crt.glsl");
  touch(root / "both/share/tessan/crt.glsl");
  struct Case {
    std::string program;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {(root / "build/app/main").string() + "/", root / "build/app/main/resources"},
      {(root / "prefix/bin").string() + "/", root / "prefix/share/tessan"},
      {(root / "prefix/bin").string(), root / "prefix/share/tessan"},
      {(root / "both/bin").string(), root / "both/bin/resources"},
      {(root / "bare").string() + "/", root / "bare/resources"},
  };
  for (const Case& c : cases) EXPECT_EQ(resourceFolderFor(c.program), c.expected.string()) << c.program;
}

TEST(ResourceFolder, NamesTheFilesThatAreMissing) {
  tessan::test::TempFolder temp;
  const fs::path folder = temp.path();
  EXPECT_EQ(missingResources(folder.string()),
            (std::vector<std::string>{"crt.glsl", "disks/library.json", "disks/ProDOS 2.4.3.po", "help/index.html"}));
  touch(folder / "crt.glsl");
  touch(folder / "disks/library.json");
  touch(folder / "help/index.html");
  // A folder where the disk should be is no disk.
  fs::create_directories(folder / "disks/ProDOS 2.4.3.po");
  EXPECT_EQ(missingResources(folder.string()), std::vector<std::string>{"disks/ProDOS 2.4.3.po"});
  fs::remove(folder / "disks/ProDOS 2.4.3.po");
  touch(folder / "disks/ProDOS 2.4.3.po");
  EXPECT_TRUE(missingResources(folder.string()).empty());
}
