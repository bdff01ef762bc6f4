#include "app/platform/file_helpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_folder.h"

namespace fs = std::filesystem;
using k7m::native::baseName;
using k7m::native::fingerprint;
using k7m::native::readFile;
using k7m::native::writeFile;

namespace {

class FileHelpers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder.empty()); }
  std::string path(const std::string& name) const { return temp / name; }
  static void put(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  static std::string contents(const std::string& file) {
    auto bytes = readFile(file);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<unreadable>");
  }
  static bool write(const std::string& file, const std::string& text) {
    return writeFile(file, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  tessan::test::TempFolder temp;
  const std::string& folder = temp.path();
};

TEST_F(FileHelpers, ReadsWholeFilesAndTellsMissingFromEmpty) {
  EXPECT_FALSE(readFile(path("missing")).has_value());
  put(path("empty"), "");
  auto empty = readFile(path("empty"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  put(path("big"), big);
  EXPECT_EQ(contents(path("big")), big);
}

TEST_F(FileHelpers, AReadThatFailsAfterOpeningIsNotPassedOffAsTheFile) {
  // A folder opens for reading but every read of it fails.
  EXPECT_FALSE(readFile(folder).has_value());
}

TEST_F(FileHelpers, WritesReplacesAndLeavesNoTemporary) {
  EXPECT_TRUE(write(path("a.bin"), "first"));
  EXPECT_EQ(contents(path("a.bin")), "first");
  EXPECT_TRUE(write(path("a.bin"), "second, longer"));
  EXPECT_EQ(contents(path("a.bin")), "second, longer");
  EXPECT_TRUE(write(path("a.bin"), ""));
  EXPECT_EQ(contents(path("a.bin")), "");
  EXPECT_FALSE(fs::exists(path("a.bin.tmp")));
  EXPECT_TRUE(write(path("a.bin"), "again"));  // a stale temporary does not stop the next write
  put(path("a.bin.tmp"), "stale");
  EXPECT_TRUE(write(path("a.bin"), "fresh"));
  EXPECT_EQ(contents(path("a.bin")), "fresh");
  EXPECT_FALSE(fs::exists(path("a.bin.tmp")));
}

TEST_F(FileHelpers, AFolderThatDoesNotExistGetsNothing) {
  EXPECT_FALSE(write(path("nowhere/a.bin"), "data"));
  EXPECT_FALSE(fs::exists(path("nowhere")));
}

TEST_F(FileHelpers, KeepsThePermissionBitsOfTheFileItReplaces) {
  put(path("script"), "old");
  ASSERT_EQ(chmod(path("script").c_str(), 0751), 0);
  ASSERT_TRUE(write(path("script"), "new"));
  struct stat info {};
  ASSERT_EQ(stat(path("script").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0751u);
}

TEST_F(FileHelpers, ReplacesWhatASymbolicLinkNamesAndKeepsTheLink) {
  fs::create_directory(path("real"));
  put(path("real/disk.dsk"), "old image");
  fs::create_symlink("real/disk.dsk", path("link.dsk"));
  fs::create_symlink("link.dsk", path("link2.dsk"));  // a chain of links
  ASSERT_TRUE(write(path("link2.dsk"), "new image"));
  EXPECT_TRUE(fs::is_symlink(path("link.dsk")));
  EXPECT_TRUE(fs::is_symlink(path("link2.dsk")));
  EXPECT_EQ(contents(path("real/disk.dsk")), "new image");
  EXPECT_FALSE(fs::exists(path("real/disk.dsk.tmp")));
  EXPECT_FALSE(fs::exists(path("link2.dsk.tmp")));

  fs::create_symlink("loop-b", path("loop-a"));
  fs::create_symlink("loop-a", path("loop-b"));
  EXPECT_FALSE(write(path("loop-a"), "x"));
}

TEST_F(FileHelpers, AReadOnlyFolderRefusesAndTheOldFileSurvives) {
  put(path("keep.bin"), "precious");
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  // Root may write anywhere, so the attempt runs in a child that gives its
  // privileges up first.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    _exit(write(path("keep.bin"), "overwritten") ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write into a read-only folder was reported as done";
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(contents(path("keep.bin")), "precious");
  EXPECT_FALSE(fs::exists(path("keep.bin.tmp")));
}

TEST_F(FileHelpers, AWriteThatRunsOutOfSpaceLeavesTheOldFile) {
  put(path("state.bin"), "the old state");
  // A file-size limit makes writing fail part-way, as a full disk would.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::string large(20000, 'x');
  bool written = write(path("state.bin"), large);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(written);
  EXPECT_EQ(contents(path("state.bin")), "the old state");
  EXPECT_FALSE(fs::exists(path("state.bin.tmp")));
}

TEST(FileNames, FingerprintIsFnv1a) {
  EXPECT_EQ(fingerprint(nullptr, 0), 0x811C9DC5u);
  const uint8_t a[] = {'a'};
  EXPECT_EQ(fingerprint(a, 1), 0xE40C292Cu);
  const uint8_t foobar[] = {'f', 'o', 'o', 'b', 'a', 'r'};
  EXPECT_EQ(fingerprint(foobar, 6), 0xBF9CF968u);
  uint8_t changed[] = {'f', 'o', 'o', 'b', 'a', 's'};
  EXPECT_NE(fingerprint(changed, 6), fingerprint(foobar, 6));
}

TEST(FileNames, BaseNameIsTheLastComponent) {
  EXPECT_EQ(baseName("/Users/me/Disks/game.dsk"), "game.dsk");
  EXPECT_EQ(baseName("game.dsk"), "game.dsk");
  EXPECT_EQ(baseName("/Users/me/"), "");
}

}  // namespace
