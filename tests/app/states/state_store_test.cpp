#include "app/states/state_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/platform/file_helpers.h"

#include "support/temp_folder.h"
#include "support/waiting.h"

namespace fs = std::filesystem;
using namespace k7m::native;

namespace {

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<uint8_t> header(uint32_t version, uint32_t machine) {
  std::vector<uint8_t> b = {'K', 'M', '7', 'S'};
  for (uint32_t v : {version, machine})
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  return b;
}

}  // namespace

TEST(StateHeader, TwelveBytesStartingWithTheMagicPass) {
  auto h = header(7, 3);
  EXPECT_FALSE(readStateHeader(h.data(), 11));
  EXPECT_FALSE(readStateHeader(nullptr, 12));
  auto parsed = readStateHeader(h.data(), h.size());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->version, 7u);
  EXPECT_EQ(parsed->machine, 3u);
  h[0] = 'X';
  EXPECT_FALSE(readStateHeader(h.data(), h.size()));
}

TEST(Thumbnail, EachPixelIsTheTruncatedMeanOfItsBox) {
  const int w = 560, h = 384;
  std::vector<uint8_t> frame(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &frame[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x + y);
      p[1] = uint8_t(x * 3);
      p[2] = uint8_t(y * 7);
      p[3] = 9;
    }
  const auto thumb = makeThumbnail(frame.data(), w, h);
  ASSERT_EQ(thumb.size(), THUMBNAIL_BYTES);
  for (int i : {0, 37, 95})
    for (int j : {0, 71, 139}) {
      unsigned sum[3] = {0, 0, 0};
      for (int y = i * 4; y < i * 4 + 4; ++y)
        for (int x = j * 4; x < j * 4 + 4; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += frame[(size_t(y) * w + x) * 4 + c];
      const uint8_t* o = &thumb[(size_t(i) * 140 + j) * 4];
      for (int c = 0; c < 3; ++c) EXPECT_EQ(o[c], sum[c] / 16) << i << "," << j;
      EXPECT_EQ(o[3], 255);
    }
  EXPECT_EQ(makeThumbnail(nullptr, w, h), std::vector<uint8_t>(THUMBNAIL_BYTES, 0));
  const uint8_t one[4] = {10, 20, 30, 40};
  const auto tiny = makeThumbnail(one, 1, 1);  // a smaller frame repeats its pixels
  EXPECT_EQ(tiny[(95 * 140 + 139) * 4 + 2], 30);
}

// A state's check covers every byte before it: one byte changed anywhere,
// in the state or in the check, is found; a state saved before states
// carried the check is taken as it is; a whole one loses its check.
TEST(StateCheck, FindsAnyByteChangedAndTakesOlderStatesAsTheyAre) {
  std::vector<uint8_t> state = header(9, 0);
  for (int i = 0; i < 500; ++i) state.push_back(uint8_t(i * 7));
  const std::vector<uint8_t> checked = withStateCheck(state);
  ASSERT_EQ(checked.size(), state.size() + STATE_CHECK_BYTES);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    StateCheck check;
    std::vector<uint8_t> left;
  };
  const auto flipped = [&checked](size_t at) {
    std::vector<uint8_t> b = checked;
    b[at] ^= 0x10;
    return b;
  };
  const Case cases[] = {
      {"whole", checked, StateCheck::Whole, state},
      {"a byte in the middle", flipped(state.size() / 2), StateCheck::Damaged, {}},
      {"the first byte", flipped(0), StateCheck::Damaged, {}},
      {"the last byte of the state", flipped(state.size() - 1), StateCheck::Damaged, {}},
      {"the length", flipped(state.size() + 4), StateCheck::Damaged, {}},
      {"the checksum", flipped(checked.size() - 1), StateCheck::Damaged, {}},
      {"saved before the check", state, StateCheck::Unchecked, state},
      {"shorter than a check", {'K', 'M', '7', 'C'}, StateCheck::Unchecked, {'K', 'M', '7', 'C'}},
      {"empty", {}, StateCheck::Unchecked, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = c.bytes;
    EXPECT_EQ(takeStateCheck(bytes), c.check);
    if (c.check != StateCheck::Damaged) {
      EXPECT_EQ(bytes, c.left);
    }
  }
}

TEST(StateStore, SavesReadsCopiesAndClears) {
  tessan::test::TempFolder tmp;
  StateStore store(tmp / "States");
  EXPECT_FALSE(store.info("slot-1"));
  const auto bytes = header(1, 0);
  ASSERT_TRUE(store.save("slot-1", "apple2e", bytes, std::vector<uint8_t>(THUMBNAIL_BYTES, 5)));
  ASSERT_TRUE(store.save("slot-2", "apple2c", bytes, {}));
  auto one = store.info("slot-1");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->machine, "apple2e");
  EXPECT_GT(one->savedAt, 1600000000000);
  EXPECT_EQ(one->thumbnail.size(), THUMBNAIL_BYTES);
  EXPECT_EQ(fs::file_size(store.path("slot-2", ".thumb")), 0u);
  EXPECT_TRUE(store.info("slot-2")->thumbnail.empty());
  EXPECT_EQ(*store.load("slot-1"), bytes);
  // The file holds the state and its check after it.
  EXPECT_EQ(*readFile(store.path("slot-1", ".a2state")), withStateCheck(bytes));

  // Copying replaces the target's files; a picture the source lacks goes.
  EXPECT_TRUE(store.copy("slot-2", "slot-1"));
  EXPECT_EQ(store.info("slot-1")->machine, "apple2c");
  fs::remove(store.path("slot-2", ".thumb"));
  EXPECT_TRUE(store.copy("slot-2", "slot-1"));
  EXPECT_FALSE(fs::exists(store.path("slot-1", ".thumb")));
  EXPECT_FALSE(store.copy("slot-9", "slot-1"));
  EXPECT_TRUE(store.info("slot-1"));

  // Facts that are missing or damaged fall back to empty values.
  writeText(store.path("slot-2", ".meta"), "savedAt=abc\nmachine=x\nmachine=apple2gs\n");
  writeText(store.path("slot-2", ".thumb"), std::string(THUMBNAIL_BYTES - 1, 'x'));
  auto two = store.info("slot-2");
  EXPECT_EQ(two->savedAt, 0);
  EXPECT_EQ(two->machine, "apple2gs");
  EXPECT_TRUE(two->thumbnail.empty());
  writeText(store.path("slot-2", ".meta"), "savedAt=1700000000123\n");
  EXPECT_EQ(store.info("slot-2")->savedAt, 1700000000123);
  fs::remove(store.path("slot-2", ".meta"));
  two = store.info("slot-2");
  EXPECT_TRUE(two->machine.empty());
  EXPECT_EQ(two->savedAt, 0);
  store.clear("slot-2");
  EXPECT_FALSE(store.info("slot-2"));
}

// A save says why it could not be written: a folder that cannot be made on
// a read-only file system, a file system that is full. A small memory file
// system is mounted for it.
TEST(StateStore, ASaveThatCannotBeWrittenSaysWhy) {
  tessan::test::TempFolder tmp;
  const std::string mountPoint = tmp / "mounted";
  fs::create_directory(mountPoint);
  if (::mount("tessan-test", mountPoint.c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0)
    GTEST_SKIP() << "no file system can be mounted here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  const std::vector<uint8_t> large(128 * 1024, 7);
  int error = 0;
  StateStore full(mountPoint + "/Full");
  EXPECT_FALSE(full.save("slot-1", "apple2e", large, {}, &error));
  EXPECT_EQ(writeFailure(error, full.path("slot-1", ".a2state")),
            "the file system holding " + mountPoint + "/Full is full");
  ASSERT_EQ(::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  StateStore unmade(mountPoint + "/States");
  error = 0;
  EXPECT_FALSE(unmade.save("slot-1", "apple2e", header(1, 0), {}, &error));
  EXPECT_EQ(writeFailure(error, unmade.path("slot-1", ".a2state")), "the file system is read-only");
  EXPECT_FALSE(fs::exists(mountPoint + "/States"));
}

// A copy that cannot be written leaves the target's previous state whole.
TEST(StateStore, AFailedCopyKeepsThePreviousTarget) {
  tessan::test::TempFolder tmp;
  StateStore store(tmp / "States");
  ASSERT_TRUE(store.save("autosave-apple2e", "apple2e", header(1, 0), {}));
  ASSERT_TRUE(store.save("last-session-apple2e", "apple2e", header(2, 0), {}));
  // The target's state cannot be replaced: the disk is full (the file
  // helper's seam stops the write part-way, as one does).
  k7m::native::limitWritesForTesting(4);
  const bool copied = store.copy("autosave-apple2e", "last-session-apple2e");
  k7m::native::limitWritesForTesting(std::nullopt);
  EXPECT_FALSE(copied);
  EXPECT_EQ(*store.load("last-session-apple2e"), header(2, 0));
}

TEST(StateStore, ResumeNeedsTheSameModelAndNoNewerImage) {
  tessan::test::TempFolder tmp;
  const std::string disk = tmp / "disk.dsk";
  writeText(disk, "D");
  const auto modified = fs::last_write_time(disk);
  StateRecord record{"resume", "apple2e", 0, {}, {}};
  const int64_t modifiedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::file_clock::to_sys(modified).time_since_epoch())
                                 .count();
  record.savedAt = modifiedMs;
  EXPECT_TRUE(mayResume(record, "apple2e", {}));
  EXPECT_FALSE(mayResume(record, "apple2c", {}));
  EXPECT_TRUE(mayResume(record, "apple2e", {disk}));  // same millisecond
  record.savedAt = modifiedMs - 1;
  EXPECT_FALSE(mayResume(record, "apple2e", {disk}));
  EXPECT_TRUE(mayResume(record, "apple2e", {std::string(tmp / "gone.dsk")}));
}

// A state's files are read only when they are ordinary files of their size:
// a pipe in the folder does not hold up the start.
TEST(StateStore, PipesAndOversizedFilesAreNotRead) {
  tessan::test::TempFolder tmp;
  StateStore store(tmp / "States");
  ASSERT_TRUE(store.save("resume", "apple2e", header(1, 0), {}));
  fs::remove(store.path("resume", ".meta"));
  ASSERT_EQ(mkfifo(store.path("resume", ".meta").c_str(), 0600), 0);
  writeText(store.path("resume", ".thumb"), std::string(THUMBNAIL_BYTES + 1, 'x'));
  auto info = std::async(std::launch::async, [&] { return store.info("resume"); });
  const bool waited = info.wait_for(tessan::test::HANG_GUARD) != std::future_status::ready;
  if (waited) ::close(::open(store.path("resume", ".meta").c_str(), O_WRONLY | O_NONBLOCK));
  EXPECT_FALSE(waited) << "reading a pipe waited for a writer";
  const auto record = info.get();
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->machine.empty());
  EXPECT_TRUE(record->thumbnail.empty());

  fs::remove(store.path("slot-1", ".a2state"));
  ASSERT_EQ(mkfifo(store.path("slot-1", ".a2state").c_str(), 0600), 0);
  EXPECT_FALSE(store.load("slot-1"));
}

// What a save cut short by a kill leaves in the folder goes at the next start;
// files that are not the temporaries of a state's three files stay.
TEST(StateStore, TemporariesLeftByAnInterruptedSaveAreRemoved) {
  tessan::test::TempFolder tmp;
  StateStore store(tmp / "States");
  ASSERT_TRUE(store.save("slot-3", "apple2e", header(1, 0), {}));
  const std::vector<std::string> stale = {store.path("slot-3", ".a2state.tmp"), store.path("resume", ".meta.tmp"),
                                          store.path("autosave-apple2gs", ".thumb.tmp")};
  const std::vector<std::string> kept = {store.path("notes", ".txt.tmp"), store.path("slot-3", ".tmp")};
  for (const auto& file : stale) writeText(file, "half");
  for (const auto& file : kept) writeText(file, "mine");
  store.removeStaleTemporaries();
  for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(store.load("slot-3"), header(1, 0));
}

// Through the file helper's seam the state's write stops part-way: the state
// saved before is the one that loads.
TEST(StateStore, ASaveCutShortKeepsThePreviousState) {
  tessan::test::TempFolder tmp;
  StateStore store(tmp / "States");
  std::vector<uint8_t> first = header(1, 0), second = header(1, 0);
  first.resize(5000, 0x11);
  second.resize(9000, 0x22);
  ASSERT_TRUE(store.save("resume", "apple2e", first, {}));
  k7m::native::limitWritesForTesting(4096);
  EXPECT_FALSE(store.save("resume", "apple2c", second, {}));
  k7m::native::limitWritesForTesting(std::nullopt);
  EXPECT_EQ(store.load("resume"), first);
  EXPECT_EQ(store.info("resume")->machine, "apple2e");
  EXPECT_FALSE(fs::exists(store.path("resume", ".a2state.tmp")));
}
