#include "app/platform/file_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_folder.h"
#include "support/waiting.h"

namespace fs = std::filesystem;
using k7m::native::baseName;
using k7m::native::FileStamp;
using k7m::native::fileStamp;
using k7m::native::finishNotedWrites;
using k7m::native::fingerprint;
using k7m::native::limitWritesForTesting;
using k7m::native::mayReplaceFile;
using k7m::native::noteTemporariesIn;
using k7m::native::readFile;
using k7m::native::removeStaleTemporary;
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
  // The names in the folder (or the one inside it) that end in ".tmp", sorted.
  std::vector<std::string> temporaries(const std::string& inside = "") const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(inside.empty() ? folder : path(inside)))
      if (entry.path().extension() == ".tmp") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  tessan::test::TempFolder temp;
  const std::string& folder = temp.path();
};

// A patch writes its ranges over the file where it is: every other byte, the
// inode, the other names and the permission bits stay, and no journal is
// left. A file of another size, or one with an earlier journal beside it, is
// not touched.
TEST_F(FileHelpers, APatchWritesItsRangesInPlaceAndNothingElse) {
  std::string old(64 * 1024, '\0');
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(i * 11 + 3);
  std::string next = old;
  const std::vector<std::pair<size_t, size_t>> ranges = {{512, 512}, {4096, 1024}, {old.size() - 100, 100}};
  for (const auto& [offset, length] : ranges)
    for (size_t i = offset; i < offset + length; ++i) next[i] = static_cast<char>(~next[i]);
  next[3000] = 'x';  // outside every range: not written
  put(path("v.hdv"), old);
  fs::create_hard_link(path("v.hdv"), path("alias.hdv"));
  fs::create_symlink(path("v.hdv"), path("link.hdv"));
  ::chmod(path("v.hdv").c_str(), 0640);
  const auto before = fileStamp(path("v.hdv"));
  const auto patch = [&](const std::string& file, const std::string& bytes, int* error = nullptr) {
    return k7m::native::patchFile(file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ranges, error);
  };
  int error = -1;
  ASSERT_TRUE(patch(path("link.hdv"), next, &error));
  EXPECT_EQ(error, 0);
  std::string expected = next;
  expected[3000] = old[3000];
  EXPECT_EQ(contents(path("alias.hdv")), expected);
  EXPECT_EQ(fileStamp(path("v.hdv"))->inode, before->inode);
  EXPECT_TRUE(fs::is_symlink(path("link.hdv")));
  EXPECT_EQ(fs::status(path("v.hdv")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3) << "a journal was left";

  // Refused, untouched: another size, a range past the end, a journal there.
  EXPECT_FALSE(patch(path("v.hdv"), next + "more", &error));
  EXPECT_EQ(error, EINVAL);
  put(path("v.hdv.tessan-journal"), "somebody's");
  EXPECT_FALSE(patch(path("v.hdv"), old, &error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_EQ(contents(path("v.hdv")), expected);
  EXPECT_EQ(contents(path("v.hdv.tessan-journal")), "somebody's") << "a file that is no journal was taken for one";
  fs::remove(path("v.hdv.tessan-journal"));
  // A write that fails half way (the file system full, as a test can make
  // it) is taken out again at once.
  const size_t journalSize = 24 + 3 * 16 + 512 + 1024 + 100 + 4;
  limitWritesForTesting(journalSize + 700);
  const bool full = patch(path("v.hdv"), old, &error);
  limitWritesForTesting(std::nullopt);
  EXPECT_FALSE(full);
  EXPECT_EQ(error, ENOSPC);
  {
    std::ifstream left(path("v.hdv"), std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(left)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(raw == expected) << "a failed patch left part of itself in the file";
  }
  EXPECT_FALSE(fs::exists(path("v.hdv.tessan-journal")));
  const std::vector<std::pair<size_t, size_t>> past = {{old.size() - 10, 11}};
  EXPECT_FALSE(k7m::native::patchFile(path("v.hdv"), reinterpret_cast<const uint8_t*>(old.data()), old.size(), past));
  EXPECT_EQ(contents(path("v.hdv")), expected);
}

// A disk's file written only while it is still the one last read or written:
// another program's change, landing before the write or at the last moment
// before the new contents take the name, is kept as that program left it and
// told, whole or in ranges, where the file system can swap two files and
// where it cannot, for a file with other names too. Nothing of the write is
// left beside it. With no change the file is written as writeFile writes it.
std::function<void()> otherProgram;
TEST_F(FileHelpers, ADiskFileAnotherProgramChangedIsNeverWrittenOver) {
  using k7m::native::DiskWrite;
  enum class Kind { Whole, NoExchange, HardLinked, Ranges };
  enum class Change { None, Replaced, Rewritten, Removed };
  const std::string file = path("d.po");
  const std::string old(4096, 'o'), ours(4096, 'n'), theirs(4000, 't');
  const std::vector<std::pair<size_t, size_t>> ranges = {{512, 512}, {3000, 96}};
  for (const Kind kind : {Kind::Whole, Kind::NoExchange, Kind::HardLinked, Kind::Ranges})
    for (const bool atReplace : {false, true})
      for (const Change change : {Change::None, Change::Replaced, Change::Rewritten, Change::Removed}) {
        // A file changed in place while it is patched is the same file: only
        // a name taken from it is seen then.
        if ((change == Change::None && atReplace) || (kind == Kind::Ranges && atReplace && change == Change::Rewritten))
          continue;
        SCOPED_TRACE("kind " + std::to_string(int(kind)) + ", change " + std::to_string(int(change)) +
                     (atReplace ? " at the replace" : " before the write"));
        fs::remove_all(folder);
        fs::create_directory(folder);
        put(file, old);
        ::chmod(file.c_str(), 0640);
        if (kind == Kind::HardLinked) fs::create_hard_link(file, path("alias.po"));
        const FileStamp expected = *fileStamp(file);
        const auto act = [&] {
          if (change == Change::Replaced) {
            put(path("theirs.tmp.part"), theirs);
            fs::rename(path("theirs.tmp.part"), file);
          } else if (change == Change::Rewritten) {
            std::fstream(file, std::ios::in | std::ios::out | std::ios::binary) << theirs.substr(0, 100);
            // Another moment than the file's own, whatever the clock's grain.
            const timespec times[2] = {{0, UTIME_OMIT}, {1000000, 5}};
            ::utimensat(AT_FDCWD, file.c_str(), times, 0);
          } else if (change == Change::Removed) {
            fs::remove(file);
          }
        };
        std::string left = old;
        if (change == Change::Replaced) left = theirs;
        if (change == Change::Rewritten) left.replace(0, 100, theirs.substr(0, 100));
        int swaps = 0;
        const k7m::native::ExchangeFiles exchange = [&](const std::string& a, const std::string& b) {
          ++swaps;
          if (otherProgram) std::exchange(otherProgram, nullptr)();
          return kind == Kind::NoExchange ? EINVAL : k7m::native::exchangeFiles(a, b);
        };
        if (atReplace) otherProgram = act;
        else act();
        k7m::native::beforeReplaceForTesting(+[] {
          if (otherProgram) std::exchange(otherProgram, nullptr)();
        });
        k7m::native::patchStepForTesting(+[](int step) {
          if (step == 3 && otherProgram) std::exchange(otherProgram, nullptr)();
        });
        // Only the last moment before the name is taken, where that differs
        // from the temporary's completion.
        if (kind == Kind::Whole || kind == Kind::NoExchange) k7m::native::beforeReplaceForTesting(nullptr);
        const std::vector<uint8_t> bytes(ours.begin(), ours.end());
        int error = -1;
        FileStamp written;
        const DiskWrite done = k7m::native::writeDiskFile(
            file, bytes, kind == Kind::Ranges ? std::optional(ranges) : std::nullopt, expected, &error, &written,
            exchange);
        k7m::native::beforeReplaceForTesting(nullptr);
        k7m::native::patchStepForTesting(nullptr);
        EXPECT_FALSE(otherProgram) << "the other program's moment never came";
        otherProgram = nullptr;
        EXPECT_EQ(error, 0);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expectedNames = {"d.po"};
        if (kind == Kind::HardLinked) expectedNames.insert(expectedNames.begin(), "alias.po");
        if (change == Change::Removed) expectedNames.pop_back();
        EXPECT_EQ(names, expectedNames) << "something of the write was left beside the file";
        if (change != Change::None) {
          EXPECT_EQ(done, DiskWrite::ChangedOutside);
          if (change != Change::Removed) {
            EXPECT_EQ(contents(file), left) << "another program's file was written over";
          }
          continue;
        }
        ASSERT_EQ(done, DiskWrite::Written);
        std::string now = ours;
        if (kind == Kind::Ranges) {
          now = old;
          for (const auto& [offset, length] : ranges) now.replace(offset, length, ours.substr(offset, length));
        }
        EXPECT_EQ(contents(file), now);
        if (kind == Kind::HardLinked) {
          EXPECT_EQ(contents(path("alias.po")), now);
        }
        const bool replaced = kind == Kind::Whole || kind == Kind::NoExchange;
        EXPECT_EQ(fileStamp(file)->inode != expected.inode, replaced);
        EXPECT_EQ(written, *fileStamp(file)) << "the stamp given is not the file's";
        EXPECT_EQ(swaps, replaced ? 1 : 0);
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      }
}

// A process killed at any step of a patch leaves a journal that the next read
// of the file undoes: the file then holds the old bytes of every range, never
// some of each; a patch that ended holds the new ones. A journal cut short is
// dropped with the file untouched, and a file replaced whole drops the
// journal of a patch it makes moot.
int killAtStep = 0;
TEST_F(FileHelpers, APatchKilledAtAnyStepIsUndoneAtTheNextRead) {
  std::string old(32 * 1024, '\0');
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(i * 5 + 1);
  std::string next = old;
  const std::vector<std::pair<size_t, size_t>> ranges = {{0, 512}, {8192, 2048}, {20000, 700}};
  for (const auto& [offset, length] : ranges)
    for (size_t i = offset; i < offset + length; ++i) next[i] = static_cast<char>(next[i] ^ 0x5A);
  const std::string file = path("v.hdv"), journal = path("v.hdv.tessan-journal");
  // Steps: 1 half the journal out, 2 the journal flushed, 3-5 before each
  // range, 6 the file flushed, 7 (never reached) the patch done.
  for (killAtStep = 1; killAtStep <= 7; ++killAtStep) {
    SCOPED_TRACE("killed at step " + std::to_string(killAtStep));
    put(file, old);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      k7m::native::patchStepForTesting(+[](int step) {
        if (step == killAtStep) raise(SIGKILL);
      });
      k7m::native::patchFile(file, reinterpret_cast<const uint8_t*>(next.data()), next.size(), ranges);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(WIFSIGNALED(status), killAtStep < 7);
    // What the kill left, read past the recovery.
    std::ifstream left(file, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(left)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fs::exists(journal), killAtStep < 7);
    if (killAtStep >= 4 && killAtStep < 7) {
      EXPECT_NE(raw, old) << "the kill came before anything was written";
    }
    EXPECT_EQ(contents(file), killAtStep < 7 ? old : next);
    EXPECT_FALSE(fs::exists(journal)) << "the journal was kept after the read";
  }
  killAtStep = 0;

  // A journal of a patch whose file was then written whole is dropped.
  put(file, old);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    k7m::native::patchStepForTesting(+[](int step) {
      if (step == 4) raise(SIGKILL);
    });
    k7m::native::patchFile(file, reinterpret_cast<const uint8_t*>(next.data()), next.size(), ranges);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(fs::exists(journal));
  ASSERT_TRUE(write(file, next));
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(contents(file), next);
}

// A whole journal whose bytes were damaged after it was made (a file system
// that left rubbish in it) is not put back into the file; nor is one whose
// file is no longer the size it was made for (another program replaced it):
// the first is dropped, the second left for the user.
TEST_F(FileHelpers, AJournalThatDoesNotHoldIsNotPutBack) {
  const std::string old(8192, 'o'), next(8192, 'n');
  const std::string file = path("v.hdv"), journal = path("v.hdv.tessan-journal");
  const std::vector<std::pair<size_t, size_t>> ranges = {{1024, 2048}};
  put(file, old);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Killed once the journal is flushed, before the file is touched.
    k7m::native::patchStepForTesting(+[](int step) {
      if (step == 2) raise(SIGKILL);
    });
    k7m::native::patchFile(file, reinterpret_cast<const uint8_t*>(next.data()), next.size(), ranges);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::ifstream in(journal, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 2048u);
  // The file as if the patch had gone in, and as the journal puts it back.
  std::string undone = next;
  undone.replace(1024, 2048, old.substr(1024, 2048));
  struct {
    const char* what;
    std::string journal;
    std::string file;
    std::string left;       // the file after the read
    bool journalKept;
  } cases[] = {
      {"whole", whole, next, undone, false},
      {"a byte of the old bytes damaged", whole, next, next, false},
      {"its file another size", whole, next + "x", next + "x", true},
  };
  cases[1].journal[100] = static_cast<char>(cases[1].journal[100] ^ 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(journal, c.journal);
    put(file, c.file);
    EXPECT_TRUE(contents(file) == c.left);
    EXPECT_EQ(fs::exists(journal), c.journalKept);
  }
  fs::remove(journal);
}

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
  EXPECT_TRUE(temporaries().empty());
}

// A file of the user's may have any name, the one an earlier version gave its
// temporary among them: each write makes a temporary under a name no file
// has, and leaves every other file as it was, a folder or a link included.
TEST_F(FileHelpers, AFileOfTheUsersBesideTheTargetIsNeverTouched) {
  put(path("game.dsk"), "disk");
  put(path("game.dsk.tmp"), "the user's notes");
  fs::create_directory(path("layout.ini.tmp"));
  put(path("other"), "kept");
  fs::create_symlink("other", path("save.bin.tmp"));
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(write(path("game.dsk"), "disk " + std::to_string(round)));
    ASSERT_TRUE(write(path("layout.ini"), "settings"));
    ASSERT_TRUE(write(path("save.bin"), "state"));
  }
  EXPECT_EQ(contents(path("game.dsk")), "disk 2");
  EXPECT_EQ(contents(path("game.dsk.tmp")), "the user's notes");
  EXPECT_TRUE(fs::is_directory(path("layout.ini.tmp")));
  EXPECT_TRUE(fs::is_symlink(path("save.bin.tmp")));
  EXPECT_EQ(contents(path("other")), "kept");
  EXPECT_EQ(temporaries(), (std::vector<std::string>{"game.dsk.tmp", "layout.ini.tmp", "save.bin.tmp"}));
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
  EXPECT_TRUE(temporaries().empty());
  EXPECT_TRUE(temporaries("real").empty());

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
  EXPECT_TRUE(temporaries().empty());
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
  EXPECT_TRUE(temporaries().empty());
}

// A path can name anything: only an ordinary file, no larger than the caller
// allows, is read, and nothing waits for a pipe's writer.
TEST_F(FileHelpers, ReadsOnlyOrdinaryFilesOfABoundedSize) {
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  auto pipe = std::async(std::launch::async, [this] { return readFile(path("pipe")).has_value(); });
  const bool waited = pipe.wait_for(tessan::test::HANG_GUARD) != std::future_status::ready;
  if (waited) ::close(::open(path("pipe").c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader go
  EXPECT_FALSE(waited) << "reading a pipe waited for a writer";
  EXPECT_FALSE(pipe.get());
  EXPECT_FALSE(readFile("/dev/zero").has_value());
  EXPECT_FALSE(readFile("/dev/null").has_value());

  put(path("ten"), "0123456789");
  EXPECT_TRUE(readFile(path("ten"), 10).has_value());
  EXPECT_FALSE(readFile(path("ten"), 9).has_value());
  FileStamp stamp;
  ASSERT_TRUE(readFile(path("ten"), 10, &stamp));
  EXPECT_EQ(fileStamp(path("ten")), stamp);
  EXPECT_EQ(stamp.size, 10u);
}

// What stopped a read is told in the words a message goes on with.
TEST_F(FileHelpers, AReadThatFailsSaysWhy) {
  put(path("ten"), "0123456789");
  put(path("locked"), "secret");
  ASSERT_EQ(chmod(path("locked").c_str(), 0), 0);
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  const auto why = [](const std::string& file, uint64_t largest = 100) {
    int error = 0;
    EXPECT_FALSE(readFile(file, largest, nullptr, &error).has_value()) << file;
    return k7m::native::readFailure(error);
  };
  EXPECT_EQ(why(folder), "it is a folder");
  EXPECT_EQ(why(path("missing")), "there is no such file");
  EXPECT_EQ(why(path("ten/inside")), "a part of the path is not a folder");
  EXPECT_EQ(why(path("pipe")), "it is not an ordinary file");
  EXPECT_EQ(why(path("ten"), 9), "it is too large");
  EXPECT_EQ(k7m::native::readFailure(ENOMEM), "cannot allocate memory");
  // Root reads whatever the permissions say, so the read runs in a child
  // that gives its privileges up first.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    int error = 0;
    const bool read = readFile(path("locked"), 100, nullptr, &error).has_value();
    _exit(!read && k7m::native::readFailure(error) == "permission denied" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "an unreadable file was not said to be one";
}

// Through the helper's seam a write stops after N bytes, as on a full disk:
// whatever N, the file keeps its old contents and no temporary is left.
TEST_F(FileHelpers, AWriteCutShortAnywhereLeavesTheOldFile) {
  const std::string old = "[Tessan][Settings]\nMachine=apple2c\nSpeed=2\n";
  const std::string next(10000, 'n');
  put(path("layout.ini"), old);
  for (const uint64_t allowed : {uint64_t{0}, uint64_t{1}, uint64_t{4095}, uint64_t{4096}, uint64_t{9999}}) {
    limitWritesForTesting(allowed);
    const bool written = write(path("layout.ini"), next);
    limitWritesForTesting(std::nullopt);
    EXPECT_FALSE(written) << allowed;
    EXPECT_EQ(contents(path("layout.ini")), old) << allowed;
    EXPECT_TRUE(temporaries().empty()) << allowed;
  }
  limitWritesForTesting(next.size());  // exactly enough
  EXPECT_TRUE(write(path("layout.ini"), next));
  limitWritesForTesting(std::nullopt);
  EXPECT_EQ(contents(path("layout.ini")), next);
}

// A kill at any moment of a write leaves the file whole, old or new; what it
// may leave besides is the temporary sibling, which removeStaleTemporary takes.
TEST_F(FileHelpers, AKillInTheMiddleOfAWriteLeavesAWholeFile) {
  const std::string first(6000, 'a'), second(90000, 'b');
  put(path("layout.ini"), first);
  for (int round = 0; round < 20; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) write(path("layout.ini"), i % 2 == 0 ? second : first);
    }
    usleep(static_cast<useconds_t>(200 + round * 250));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const std::string now = contents(path("layout.ini"));
    EXPECT_TRUE(now == first || now == second) << "round " << round << ": " << now.size() << " bytes";
    removeStaleTemporary(path("layout.ini"));
    EXPECT_TRUE(temporaries().empty());
  }
}

// A file with other names (hard links) is written in place: every name holds
// the new contents, shorter or longer, and no temporary stays.
TEST_F(FileHelpers, AFileWithOtherNamesKeepsThemAll) {
  put(path("k.dsk"), std::string(5000, 'o'));
  fs::create_hard_link(path("k.dsk"), path("alias.dsk"));
  const FileStamp before = *fileStamp(path("k.dsk"));
  for (const std::string& text : {std::string(5000, 'n'), std::string("short"), std::string(9000, 'l')}) {
    ASSERT_TRUE(write(path("alias.dsk"), text));
    EXPECT_EQ(contents(path("k.dsk")), text);
    EXPECT_EQ(contents(path("alias.dsk")), text);
  }
  EXPECT_EQ(fileStamp(path("k.dsk"))->inode, before.inode);
  EXPECT_EQ(fs::hard_link_count(path("k.dsk")), 2u);
  EXPECT_TRUE(temporaries().empty());
}

// A process killed between a write and its rename leaves its temporary; the
// next start removes it, by the note the write left in the program's folder,
// and leaves the file whole and every other file, whatever its name.
TEST_F(FileHelpers, WhatACrashLeftIsRemovedAtTheNextStartAndNothingElse) {
  const std::string notes = path("Writes");
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "a file with two names" : "a file with one name");
    fs::remove_all(path("k.dsk"));
    fs::remove_all(path("alias.dsk"));
    put(path("k.dsk"), "old disk");
    if (linked) fs::create_hard_link(path("k.dsk"), path("alias.dsk"));
    put(path("k.dsk.Ab3XzY.tmp"), "the user's");
    put(path("notes.tmp"), "the user's too");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      noteTemporariesIn(notes);
      k7m::native::beforeReplaceForTesting(+[] { raise(SIGKILL); });
      write(path("k.dsk"), "new disk");
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(temporaries().size(), 3u);
    noteTemporariesIn(notes);
    finishNotedWrites();
    noteTemporariesIn("");
    EXPECT_EQ(temporaries(), (std::vector<std::string>{"k.dsk.Ab3XzY.tmp", "notes.tmp"}));
    // A file with two names was about to be written in place from its
    // complete temporary: the write is finished.
    EXPECT_EQ(contents(path("k.dsk")), linked ? "new disk" : "old disk");
    EXPECT_EQ(contents(path("k.dsk.Ab3XzY.tmp")), "the user's");
    EXPECT_TRUE(fs::is_empty(notes));
  }
}

// The file an in-place write was copying into when the process was killed
// (half of the new contents there) is given the rest from its temporary at
// the next start; a write that ends, in place or not, leaves no note.
std::string killedMidway;
TEST_F(FileHelpers, AnInPlaceWriteKilledMidwayIsFinishedAtTheNextStart) {
  const std::string notes = path("Writes");
  const std::string old(5000, 'o'), next(7000, 'n');
  put(path("k.dsk"), old);
  fs::create_hard_link(path("k.dsk"), path("alias.dsk"));
  noteTemporariesIn(notes);
  const bool written = write(path("alias.dsk"), old) && write(path("single.dsk"), next);
  noteTemporariesIn("");
  ASSERT_TRUE(written);
  EXPECT_TRUE(fs::is_empty(notes)) << "a finished write left its note";

  killedMidway = path("k.dsk");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    noteTemporariesIn(notes);
    k7m::native::beforeReplaceForTesting(+[] {
      const int fd = ::open(killedMidway.c_str(), O_WRONLY);
      const std::string half(3500, 'n');
      if (fd >= 0 && ::write(fd, half.data(), half.size()) > 0) ::fsync(fd);
      raise(SIGKILL);
    });
    write(path("alias.dsk"), next);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(temporaries().size(), 1u);
  noteTemporariesIn(notes);
  finishNotedWrites();
  noteTemporariesIn("");
  EXPECT_EQ(contents(path("k.dsk")), next);
  EXPECT_EQ(contents(path("alias.dsk")), next);
  EXPECT_TRUE(temporaries().empty());
  EXPECT_TRUE(fs::is_empty(notes));
}

// A note names what a crash left, and nothing else is touched on its word:
// a file of the user's, a name of the earlier versions' shape, a link or a
// folder named as a temporary, and a file other than the one a temporary
// stood in for, which is not given the temporary's contents.
TEST_F(FileHelpers, ANoteRemovesOnlyTheProgramsOwnTemporaries) {
  const std::string notes = path("Writes");
  fs::create_directory(notes);
  put(path("user.dsk"), "the user's disk");
  put(path("old.dsk.tmp"), "the user's too");
  fs::create_symlink(path("user.dsk"), path("l.dsk.Qw3rTy.tmp"));
  fs::create_directory(path("d.dsk.Zx9Kp2.tmp"));
  put(path("t.dsk.Ab3XzY.tmp"), "a temporary's");
  put(path("other.dsk"), "another disk");
  const std::vector<std::string> named = {path("user.dsk") + "\n", path("old.dsk.tmp") + "\n",
                                          path("l.dsk.Qw3rTy.tmp") + "\n" + path("user.dsk") + "\n",
                                          path("d.dsk.Zx9Kp2.tmp") + "\n",
                                          path("t.dsk.Ab3XzY.tmp") + "\n" + path("other.dsk") + "\n"};
  for (size_t i = 0; i < named.size(); ++i) put(notes + "/1-" + std::to_string(i) + ".note", named[i]);
  noteTemporariesIn(notes);
  finishNotedWrites();
  noteTemporariesIn("");
  EXPECT_EQ(contents(path("user.dsk")), "the user's disk");
  EXPECT_EQ(contents(path("old.dsk.tmp")), "the user's too");
  EXPECT_TRUE(fs::is_symlink(path("l.dsk.Qw3rTy.tmp")));
  EXPECT_TRUE(fs::is_directory(path("d.dsk.Zx9Kp2.tmp")));
  EXPECT_EQ(contents(path("other.dsk")), "another disk");
  EXPECT_FALSE(fs::exists(path("t.dsk.Ab3XzY.tmp")));
  EXPECT_TRUE(fs::is_empty(notes));
}

// The stamp tells a file another program wrote or replaced from the one read.
TEST_F(FileHelpers, AStampChangesWhenTheFileDoes) {
  put(path("disk.dsk"), "first");
  const auto first = fileStamp(path("disk.dsk"));
  ASSERT_TRUE(first);
  EXPECT_EQ(fileStamp(path("disk.dsk")), first);
  // The same length written in place: only the time tells. The kernel's
  // clock may not have moved yet, so the time is set as a later write's.
  put(path("disk.dsk"), "other");
  const struct timespec later[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(first->modifiedNs / 1000000000) + 2, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("disk.dsk").c_str(), later, 0), 0);
  const auto second = fileStamp(path("disk.dsk"));
  EXPECT_NE(second, first);
  put(path("disk.dsk"), "longer text");  // another length
  EXPECT_NE(fileStamp(path("disk.dsk")), second);
  const auto before = fileStamp(path("disk.dsk"));
  ASSERT_TRUE(write(path("disk.dsk"), "longer text"));  // replaced: another file
  EXPECT_NE(fileStamp(path("disk.dsk")), before);
  EXPECT_FALSE(fileStamp(path("missing")));
  EXPECT_FALSE(fileStamp(folder));
}

// A file the user marked read-only is not replaced, by anyone: the
// superuser's access() would allow it, the permission bits do not.
TEST_F(FileHelpers, AReadOnlyFileMayNotBeReplaced) {
  put(path("game.dsk"), "disk");
  EXPECT_TRUE(mayReplaceFile(path("game.dsk")));
  ASSERT_EQ(chmod(path("game.dsk").c_str(), 0444), 0);
  EXPECT_FALSE(mayReplaceFile(path("game.dsk")));
  fs::create_symlink("game.dsk", path("link.dsk"));
  EXPECT_FALSE(mayReplaceFile(path("link.dsk")));  // the link's target decides
  ASSERT_EQ(chmod(path("game.dsk").c_str(), 0644), 0);
  EXPECT_TRUE(mayReplaceFile(path("link.dsk")));
  EXPECT_TRUE(mayReplaceFile(path("missing.dsk")));  // made anew in a folder that takes it
  EXPECT_FALSE(mayReplaceFile(path("nowhere/missing.dsk")));
  EXPECT_FALSE(mayReplaceFile(folder));
}

// A writable file in a folder the user may not write is not replaceable
// either: the replacement needs the folder. Root writes into any folder, so
// the check runs in a child that gives its privileges up first.
TEST_F(FileHelpers, AFileInAReadOnlyFolderMayNotBeReplaced) {
  put(path("game.dsk"), "disk");
  ASSERT_EQ(chmod(path("game.dsk").c_str(), 0666), 0);
  const auto replaceableBy = [&](mode_t folderMode) {
    chmod(folder.c_str(), folderMode);
    pid_t child = fork();
    if (child == 0) {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
      _exit(mayReplaceFile(path("game.dsk")) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    chmod(folder.c_str(), 0700);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(replaceableBy(0777), 1);
  EXPECT_EQ(replaceableBy(0555), 0);
}

// Why a file may not be replaced tells the file from its folder. The check is
// the program's file-system user's: root, which writes anywhere, sees the
// folder as a user would once it takes that user's identity for files.
TEST_F(FileHelpers, AReadOnlyFileIsToldFromAReadOnlyFolder) {
  using k7m::native::FileAccess;
  using k7m::native::replaceAccess;
  chmod(folder.c_str(), 0755);  // the other user finds its way in
  fs::create_directory(path("shut"));
  put(path("shut/game.dsk"), "disk");
  put(path("shut/locked.dsk"), "disk");
  chmod(path("shut/game.dsk").c_str(), 0666);
  chmod(path("shut/locked.dsk").c_str(), 0444);
  EXPECT_EQ(replaceAccess(path("shut/game.dsk")), FileAccess::Writable);
  EXPECT_EQ(replaceAccess(path("shut/locked.dsk")), FileAccess::ReadOnlyFile);
  EXPECT_EQ(replaceAccess(path("shut")), FileAccess::NoFile);
  EXPECT_EQ(replaceAccess(path("nowhere/game.dsk")), FileAccess::NoFile);
  chmod(path("shut").c_str(), 0555);
  const int before = setfsuid(65534);
  const FileAccess inShut = replaceAccess(path("shut/game.dsk"));
  const FileAccess lockedInShut = replaceAccess(path("shut/locked.dsk"));
  setfsuid(before);
  chmod(path("shut").c_str(), 0755);
  EXPECT_EQ(inShut, FileAccess::ReadOnlyFolder);
  EXPECT_EQ(lockedInShut, FileAccess::ReadOnlyFile);
}

// A file system mounted read-only is told as such by the real check, for a
// file on it and for a name to be made there, whatever the bits allow; and
// a write there says so. A small memory file system is mounted for it.
TEST_F(FileHelpers, AReadOnlyFileSystemIsToldAsOne) {
  using k7m::native::FileAccess;
  using k7m::native::replaceAccess;
  chmod(folder.c_str(), 0755);  // the other user finds its way in
  const std::string mountPoint = path("mounted");
  fs::create_directory(mountPoint);
  if (::mount("tessan-test", mountPoint.c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0)
    GTEST_SKIP() << "no file system can be mounted here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  put(mountPoint + "/game.dsk", "disk");
  chmod((mountPoint + "/game.dsk").c_str(), 0666);
  ASSERT_EQ(replaceAccess(mountPoint + "/game.dsk"), FileAccess::Writable);
  ASSERT_EQ(::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  EXPECT_EQ(replaceAccess(mountPoint + "/game.dsk"), FileAccess::ReadOnlyFileSystem);
  EXPECT_EQ(replaceAccess(mountPoint + "/new.dsk"), FileAccess::ReadOnlyFileSystem);
  EXPECT_FALSE(mayReplaceFile(mountPoint + "/game.dsk"));
  // Another user than root meets the same.
  const int before = setfsuid(65534);
  const FileAccess asAnother = replaceAccess(mountPoint + "/new.dsk");
  setfsuid(before);
  EXPECT_EQ(asAnother, FileAccess::ReadOnlyFileSystem);
  int error = 0;
  EXPECT_FALSE(writeFile(mountPoint + "/game.dsk", reinterpret_cast<const uint8_t*>("data"), 4, &error));
  EXPECT_EQ(k7m::native::writeFailure(error, mountPoint + "/game.dsk"), "the file system is read-only");
  EXPECT_EQ(contents(mountPoint + "/game.dsk"), "disk");
}

// Only the temporaries beside the file itself, named as writeFile names
// them (or as an earlier version did), and only ordinary files, are removed;
// one beside a link's target is that target's.
TEST_F(FileHelpers, RemovesOnlyTheTemporaryAnInterruptedWriteLeft) {
  put(path("a.bin"), "a");
  put(path("a.bin.tmp"), "half");
  put(path("a.bin.x7Qk2B.tmp"), "half");
  put(path("a.bin.other.tmp"), "not one of ours");
  put(path("a.bin.x7Qk2.tmp"), "five letters");
  put(path("ab.bin.x7Qk2B.tmp"), "another file's");
  EXPECT_TRUE(removeStaleTemporary(path("a.bin")));
  EXPECT_TRUE(fs::exists(path("a.bin")));
  EXPECT_EQ(temporaries(), (std::vector<std::string>{"a.bin.other.tmp", "a.bin.x7Qk2.tmp", "ab.bin.x7Qk2B.tmp"}));
  EXPECT_FALSE(removeStaleTemporary(path("a.bin")));

  fs::create_directory(path("b.bin.tmp"));
  EXPECT_FALSE(removeStaleTemporary(path("b.bin")));
  EXPECT_TRUE(fs::exists(path("b.bin.tmp")));
  put(path("other"), "keep");
  fs::create_symlink("other", path("c.bin.tmp"));
  fs::create_symlink("other", path("c.bin.Ab3dE9.tmp"));
  EXPECT_FALSE(removeStaleTemporary(path("c.bin")));
  EXPECT_TRUE(fs::exists(path("other")));

  fs::create_directory(path("real"));
  put(path("real/disk.dsk"), "disk");
  put(path("real/disk.dsk.Zz09aB.tmp"), "half");
  fs::create_symlink("real/disk.dsk", path("link.dsk"));
  EXPECT_TRUE(removeStaleTemporary(path("link.dsk")));
  EXPECT_TRUE(temporaries("real").empty());

  EXPECT_EQ(k7m::native::temporaryOwner("layout.ini.a8Fk2Q.tmp"), "layout.ini");
  EXPECT_EQ(k7m::native::temporaryOwner("layout.ini.tmp"), "layout.ini");
  EXPECT_EQ(k7m::native::temporaryOwner("layout.ini"), "");
  EXPECT_EQ(k7m::native::temporaryOwner(".tmp"), "");
}

// A write that fails says why in the system's words: a full disk (the seam
// stops the write as one does), a folder in the file's place, a folder that
// does not exist, and one the user may not write (as another user than root,
// who may write anywhere).
TEST_F(FileHelpers, AWriteThatFailsSaysWhy) {
  const auto why = [&](const std::string& file) {
    int error = 0;
    EXPECT_FALSE(writeFile(file, reinterpret_cast<const uint8_t*>("data"), 4, &error)) << file;
    return k7m::native::writeFailure(error, file);
  };
  put(path("full.bin"), "old");
  limitWritesForTesting(2);
  // The host's file system is full, not the Apple disk the file may hold.
  EXPECT_EQ(why(path("full.bin")), "the file system holding " + folder + " is full");
  limitWritesForTesting(std::nullopt);
  EXPECT_EQ(contents(path("full.bin")), "old");
  fs::create_directory(path("folder.dsk"));
  EXPECT_EQ(why(path("folder.dsk")), "it is a folder");
  EXPECT_EQ(why(path("nowhere/a.bin")), "its folder does not exist");
  EXPECT_EQ(k7m::native::writeFailure(EROFS), "the file system is read-only");
  int error = -1;
  EXPECT_TRUE(writeFile(path("fine.bin"), reinterpret_cast<const uint8_t*>("data"), 4, &error));
  EXPECT_EQ(error, 0);

  fs::create_directory(path("shut"));
  put(path("shut/game.dsk"), "disk");
  chmod(path("shut/game.dsk").c_str(), 0666);
  chmod(path("shut").c_str(), 0555);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    int failure = 0;
    const bool written = writeFile(path("shut/game.dsk"), reinterpret_cast<const uint8_t*>("x"), 1, &failure);
    _exit(!written && k7m::native::writeFailure(failure) == "permission denied" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod(path("shut").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write into a read-only folder did not say permission denied";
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

// A whole path names the file from the root without "." or ".." in it, so
// that two ways of naming one file give one text.
TEST(FileNames, AWholePathIsNormalised) {
  const std::string here = fs::current_path().string();
  const struct {
    std::string given;
    std::string whole;
  } cases[] = {
      {"./a/../b.dsk", here + "/b.dsk"},
      {"b.dsk", here + "/b.dsk"},
      {"/x/./y/../z.po", "/x/z.po"},
      {"/x//y.woz", "/x/y.woz"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(k7m::native::wholePath(c.given), c.whole) << c.given;
}

TEST(FileNames, BaseNameIsTheLastComponent) {
  EXPECT_EQ(baseName("/Users/me/Disks/game.dsk"), "game.dsk");
  EXPECT_EQ(baseName("game.dsk"), "game.dsk");
  EXPECT_EQ(baseName("/Users/me/"), "");
}

}  // namespace
