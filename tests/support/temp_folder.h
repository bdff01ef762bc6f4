#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <deque>

namespace tessan::test {

// A fresh folder under /tmp for one test, removed with everything in it
// (its permissions restored first) when the test ends.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessan-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A fresh folder under /tmp named after `name`, for tests whose folder must
// outlive the scope that names it (a program built on it, say): removed with
// everything in it when the test that made it ends.
inline std::filesystem::path folderForThisTest(const std::string& name) {
  struct Made : ::testing::EmptyTestEventListener {
    std::deque<TempFolder> folders;
    void OnTestEnd(const ::testing::TestInfo&) override { folders.clear(); }
  };
  static Made* made = [] {
    auto* listener = new Made;
    ::testing::UnitTest::GetInstance()->listeners().Append(listener);
    return listener;
  }();
  const std::filesystem::path inside = made->folders.emplace_back().path();
  // Open to other users as a folder made under the usual umask is: tests
  // read in it as another user.
  std::filesystem::permissions(inside, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  std::filesystem::path dir = inside / name;
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace tessan::test
