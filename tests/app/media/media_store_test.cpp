#include "app/media/media_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "app/platform/file_helpers.h"
#include "support/temp_folder.h"
#include "support/waiting.h"

namespace fs = std::filesystem;
using k7m::native::MediaStore;
using k7m::native::parseLibrary;
using k7m::native::RecentEntry;

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

size_t storedCopies(const MediaStore& store) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(fs::path(store.root) / store.kind))
    if (e.path().filename().string().find("-recent-") != std::string::npos) ++n;
  return n;
}

class MediaStoreTest : public ::testing::Test {
 protected:
  tessan::test::TempFolder tmp;
  MediaStore store{tmp / "Media", "floppy"};
};

}  // namespace

TEST_F(MediaStoreTest, InsertedImagesComeBackAfterARestart) {
  const std::string source = tmp / "game.dsk";
  writeText(source, "DISK");
  store.saveInserted(0, "game.dsk", bytesOf("DISK"), source);
  store.saveInserted(1, "Blank", bytesOf("BLANK"), "");
  EXPECT_TRUE(fs::exists(store.unitPath(0, ".pat")));
  EXPECT_FALSE(fs::exists(store.unitPath(0, ".img")));
  EXPECT_TRUE(fs::exists(store.unitPath(1, ".img")));
  EXPECT_FALSE(fs::exists(store.unitPath(1, ".pat")));

  MediaStore again(tmp / "Media", "floppy");  // a new run reads only the folder
  auto first = again.loadInserted(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "game.dsk");
  EXPECT_EQ(first->path, source);
  EXPECT_EQ(first->bytes, bytesOf("DISK"));
  EXPECT_FALSE(first->missing);
  auto second = again.loadInserted(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->bytes, bytesOf("BLANK"));
  EXPECT_TRUE(second->path.empty());

  fs::remove(source);
  first = again.loadInserted(0);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->missing);
  EXPECT_TRUE(first->bytes.empty());
  fs::remove(again.unitPath(1, ".img"));
  EXPECT_FALSE(again.loadInserted(1));
  again.clearInserted(0);
  EXPECT_FALSE(again.loadInserted(0));
}

// A lock is kept with the inserted image it was given to, and goes when
// another image is recorded or the unit is emptied.
TEST_F(MediaStoreTest, TheLockStaysWithItsInsertedImage) {
  const std::string source = tmp / "game.dsk";
  writeText(source, "DISK");
  store.saveInserted(0, "game.dsk", bytesOf("DISK"), source);
  store.saveInserted(1, "Blank", bytesOf("BLANK"), "");
  EXPECT_FALSE(store.loadInserted(0)->locked);
  store.saveLocked(0, true);
  store.saveLocked(1, true);
  MediaStore again(tmp / "Media", "floppy");
  EXPECT_TRUE(again.loadInserted(0)->locked);
  EXPECT_TRUE(again.loadInserted(1)->locked);
  again.saveLocked(1, false);
  EXPECT_FALSE(again.loadInserted(1)->locked);
  again.saveInserted(0, "other.dsk", bytesOf("OTHER"), "");
  EXPECT_FALSE(again.loadInserted(0)->locked);
  again.saveLocked(0, true);
  again.clearInserted(0);
  EXPECT_FALSE(fs::exists(again.unitPath(0, ".lck")));
}

// The reason a write-back of the inserted image failed is kept with it, and
// goes when the write succeeds, another image is recorded or the unit is
// emptied; what a start cannot read as a reason is none.
TEST_F(MediaStoreTest, AWriteFailureStaysWithItsInsertedImage) {
  const std::string source = tmp / "game.dsk";
  writeText(source, "DISK");
  store.saveInserted(0, "game.dsk", bytesOf("DISK"), source);
  store.saveWriteError(0, 28);
  MediaStore again(tmp / "Media", "floppy");
  EXPECT_EQ(again.loadInserted(0)->writeError, 28);
  again.saveWriteError(0, 0);
  EXPECT_EQ(again.loadInserted(0)->writeError, 0);
  EXPECT_FALSE(fs::exists(again.unitPath(0, ".wfl")));
  for (const char* text : {"full", "-5", "99999"}) {
    SCOPED_TRACE(text);
    writeText(again.unitPath(0, ".wfl"), text);
    EXPECT_EQ(again.loadInserted(0)->writeError, 0);
  }
  again.saveWriteError(0, 28);
  again.saveInserted(0, "game.dsk", bytesOf("DISK"), source);
  EXPECT_EQ(again.loadInserted(0)->writeError, 0);
  again.saveWriteError(0, 5);
  again.clearInserted(0);
  EXPECT_FALSE(fs::exists(again.unitPath(0, ".wfl")));
}

TEST_F(MediaStoreTest, RecentListKeepsTheNewestTenWithoutDuplicates) {
  const std::string a = tmp / "a.dsk";
  writeText(a, "A");
  store.addRecent(0, "a.dsk", bytesOf("A"), a);
  store.addRecent(0, "Blank", bytesOf("1"), "");
  store.addRecent(0, "a.dsk again", bytesOf("A"), a);  // same path: moves to the top
  store.addRecent(0, "Blank", bytesOf("2"), "");        // same name, no path: replaces
  auto list = store.recent(0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Blank");
  EXPECT_EQ(list[1].name, "a.dsk again");
  EXPECT_EQ(storedCopies(store), 1u);
  EXPECT_EQ(store.loadRecent(0, list[0])->bytes, bytesOf("2"));

  for (int i = 0; i < 10; ++i) store.addRecent(0, "disk " + std::to_string(i), bytesOf(std::to_string(i)), "");
  list = store.recent(0);
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front().name, "disk 9");
  EXPECT_EQ(list.back().name, "disk 0");
  EXPECT_EQ(storedCopies(store), 10u);  // the dropped entries' copies are gone

  store.clearRecent(0);
  EXPECT_TRUE(store.recent(0).empty());
  EXPECT_EQ(storedCopies(store), 0u);
  store.clearRecent(1);  // nothing there: nothing fails
}

TEST_F(MediaStoreTest, ListLinesAreReadByTheirRules) {
  const std::string copy = "unit-0-recent-0000abcd.img";
  writeText((fs::path(tmp / "Media") / "floppy" / copy).string(), "X");
  writeText(store.indexPath(0),
            "100\t\told.dsk\t/nowhere/old.dsk\n"
            "300\t" + copy + "\tStored\t\n"
            "x12\t\tbad time\t/a\n"
            "200\tunit-0-recent-00000001.img\tvanished\t\n"
            "250\tonly-two-fields\n");
  const auto list = store.recent(0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Stored");
  EXPECT_EQ(list[1].path, "/nowhere/old.dsk");  // kept although the file is gone
  EXPECT_FALSE(store.loadRecent(0, list[1]));
}

// Lists are files anyone can edit: an entry may name only the store's own
// copies, or the store would read and delete files of its choosing.
TEST_F(MediaStoreTest, HostileListEntriesAreIgnored) {
  const std::string victim = tmp / "victim.img";
  writeText(victim, "precious");
  fs::create_directories(tmp / "Media/floppy/sub");
  writeText(tmp / "Media/floppy/sub/unit-0-recent-00000001.img", "X");
  writeText(tmp / "Media/floppy/unit-1-recent-00000001.img", "X");
  const std::string files[] = {
      "../../victim.img",
      victim,
      "sub/unit-0-recent-00000001.img",
      "unit-1-recent-00000001.img",   // another unit's copy
      "unit-0-recent-0000000G.img",   // not hexadecimal
      "unit-0-recent-ABCDEF01.img",   // upper case is not what the store writes
      "unit-0-recent-000000001.img",  // nine digits
      "unit-0-recent-00000001.img/..",
  };
  for (const std::string& file : files) {
    writeText(store.indexPath(0), "5\t" + file + "\tname\t\n");
    EXPECT_TRUE(store.recent(0).empty()) << file;
    EXPECT_FALSE(store.loadRecent(0, RecentEntry{"name", file, "", 5})) << file;
    store.clearRecent(0);
    EXPECT_TRUE(fs::exists(victim)) << file;
  }
  EXPECT_TRUE(fs::exists(tmp / "Media/floppy/unit-1-recent-00000001.img"));
  EXPECT_TRUE(fs::exists(tmp / "Media/floppy/sub/unit-0-recent-00000001.img"));
}

TEST_F(MediaStoreTest, NamesWithLineBreaksOrTabsKeepTheListWhole) {
  store.addRecent(0, "two\nlines\tand tab", bytesOf("A"), "");
  store.addRecent(0, "plain", bytesOf("B"), "");
  store.addRecent(0, "path", bytesOf("C"), std::string(tmp / "with\nbreak.dsk"));  // cannot stand in the list
  const auto list = store.recent(0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "two lines and tab");
  EXPECT_EQ(store.loadRecent(0, list[1])->bytes, bytesOf("A"));
  store.saveInserted(0, "a\nb", bytesOf("A"), "");
  EXPECT_EQ(store.loadInserted(0)->name, "a b");
}

// FNV-1a of "costarring" and of "liquid" is the same 32-bit value.
TEST_F(MediaStoreTest, NamesWhoseHashesCollideKeepTheirOwnCopies) {
  ASSERT_EQ(k7m::native::fingerprint(reinterpret_cast<const uint8_t*>("costarring"), 10),
            k7m::native::fingerprint(reinterpret_cast<const uint8_t*>("liquid"), 6));
  store.addRecent(0, "costarring", bytesOf("first disk"), "");
  store.addRecent(0, "liquid", bytesOf("second disk"), "");
  const auto list = store.recent(0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_NE(list[0].file, list[1].file);
  EXPECT_EQ(store.loadRecent(0, list[0])->bytes, bytesOf("second disk"));
  EXPECT_EQ(store.loadRecent(0, list[1])->bytes, bytesOf("first disk"));
  store.addRecent(0, "liquid", bytesOf("third"), "");  // replacing one leaves the other
  EXPECT_EQ(store.loadRecent(0, store.recent(0)[1])->bytes, bytesOf("first disk"));
}

// A remembered path is whatever the file says: a pipe there must not hold up
// the start, nor a device be read for gigabytes. Such an entry counts as gone.
TEST_F(MediaStoreTest, APathToAPipeOrADeviceIsNotRead) {
  const std::string pipe = tmp / "pipe.dsk";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const auto within = [&pipe](auto call) {
    auto result = std::async(std::launch::async, call);
    const bool waited = result.wait_for(tessan::test::HANG_GUARD) != std::future_status::ready;
    if (waited) ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader go
    result.get();
    return !waited;
  };
  for (const std::string& path : {pipe, std::string("/dev/zero")}) {
    writeText(store.unitPath(0, ".nam"), "game.dsk");
    writeText(store.unitPath(0, ".pat"), path);
    std::optional<k7m::native::StoredImage> inserted;
    EXPECT_TRUE(within([&] { inserted = store.loadInserted(0); })) << path;
    ASSERT_TRUE(inserted) << path;
    EXPECT_TRUE(inserted->missing) << path;
    writeText(store.indexPath(0), "5\t\tgame.dsk\t" + path + "\n");
    const auto list = store.recent(0);
    ASSERT_EQ(list.size(), 1u);
    std::optional<k7m::native::StoredImage> recent;
    EXPECT_TRUE(within([&] { recent = store.loadRecent(0, list[0]); })) << path;
    EXPECT_FALSE(recent) << path;
  }
  // The store's own files in its folder are read the same careful way.
  fs::remove(store.unitPath(0, ".nam"));
  ASSERT_EQ(mkfifo(store.unitPath(0, ".nam").c_str(), 0600), 0);
  std::optional<k7m::native::StoredImage> named;
  EXPECT_TRUE(within([&] { named = store.loadInserted(0); }));
  EXPECT_FALSE(named);
  fs::remove(store.indexPath(0));
  ASSERT_EQ(mkfifo(store.indexPath(0).c_str(), 0600), 0);
  EXPECT_TRUE(within([&] { return store.recent(0).size(); }));
}

// What a write cut short by a kill leaves beside the store's own files goes
// at the next start, under the names writeFile gives and the one an earlier
// version gave; nothing else, and nothing beside the disks it names, where a
// name of that shape may be the user's.
TEST_F(MediaStoreTest, TemporariesLeftByAnInterruptedWriteAreRemoved) {
  const std::string inserted = tmp / "inserted.dsk";
  const std::string listed = tmp / "listed.dsk";
  writeText(inserted, "I");
  writeText(listed, "L");
  store.saveInserted(0, "inserted.dsk", bytesOf("I"), inserted);
  store.addRecent(1, "listed.dsk", bytesOf("L"), listed);
  store.addRecent(1, "Stored", bytesOf("S"), "");
  const std::string copy = (fs::path(tmp / "Media") / "floppy" / store.recent(1).front().file).string();
  const std::string folder = (fs::path(tmp / "Media") / "floppy").string();
  const std::vector<std::string> stale = {copy + ".tmp",
                                          copy + ".Qx81aZ.tmp",
                                          store.unitPath(0, ".nam") + ".tmp",
                                          store.unitPath(1, ".img") + ".b4Kd9e.tmp",
                                          store.indexPath(1) + ".tmp",
                                          folder + "/unit-0-recent-0badf00d.img.tmp"};
  const std::vector<std::string> foreign = {inserted + ".tmp",
                                            inserted + ".Qx81aZ.tmp",
                                            listed + ".tmp",
                                            tmp / "unrelated.dsk.tmp",
                                            folder + "/notes.txt.tmp",
                                            folder + "/unit-0-recent-ABCDEF01.img.tmp"};
  for (const auto& file : stale) writeText(file, "half");
  for (const auto& file : foreign) writeText(file, "mine");
  store.removeStaleTemporaries();
  for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& file : foreign) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(inserted));
  EXPECT_EQ(store.loadInserted(0)->bytes, bytesOf("I"));
}

TEST(Library, OnlyInnermostObjectsWithNameFileAndTypeAreEntries) {
  const std::string text = R"({"disks": [
    {"id": "a", "name": "Alpha", "file": "alpha.dsk", "type": "floppy", "size": 140},
    {"name": "No type", "file": "x.dsk"},
    {"name": "Quote \"q\"", "file": "q.po", "type": "hard-drive", "name": "Later"},
    {"name": "Escape", "file": "../../etc/passwd", "type": "floppy"},
    {"name": "Absolute", "file": "/etc/passwd", "type": "floppy"}
  ]})";
  const auto entries = parseLibrary(text);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "a");
  EXPECT_EQ(entries[0].file, "alpha.dsk");
  EXPECT_EQ(entries[1].name, "Later");
  EXPECT_EQ(entries[1].type, "hard-drive");
  EXPECT_TRUE(parseLibrary("no objects").empty());
  const auto escaped = parseLibrary(R"({"name": "a\"b", "file": "f", "type": "floppy"})");
  ASSERT_EQ(escaped.size(), 1u);
  EXPECT_EQ(escaped[0].name, "a\\\"b");  // escapes stay as written
}

// A description of any length is read without using stack for each
// character: one of 30,000 crashed the start when it was matched by a
// regular expression.
TEST(Library, ALongDescriptionIsRead) {
  const std::string description(30000, 'd');
  const std::string escaped = [] {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "\\\"";  // \" again and again
    return text;
  }();
  const std::string text = "[{\"name\": \"Long\", \"file\": \"long.dsk\", \"type\": \"floppy\", \"description\": \"" +
                           description + "\"},\n {\"name\": \"Quotes\", \"file\": \"q.dsk\", \"type\": \"floppy\", " +
                           "\"description\": \"" + escaped + "\"}]";
  const auto entries = parseLibrary(text);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].description, description);
  EXPECT_EQ(entries[1].description, escaped);
}

// The reader's rules, case by case: a member is a word key and a string
// value; a backslash takes the next character unless that is a line break or
// the end; braces inside braces make no entry.
TEST(Library, MembersAreReadByTheirRules) {
  struct Case {
    const char* text;
    const char* name;  // nullptr: no entry
  };
  const Case cases[] = {
      {R"({"name":"A","file":"a","type":"t"})", "A"},
      {"{ \"name\" \n:\t \"B\" , \"file\": \"b\", \"type\": \"t\"}", "B"},  // blanks around the colon
      {R"({"name": "C\\", "file": "c", "type": "t"})", "C\\\\"},            // an escaped backslash ends well
      {R"({"name": "lone\", "file": "c", "type": "t"})", nullptr},          // a backslash before the quote takes it
      {"{\"name\": \"break\\\n\", \"file\": \"c\", \"type\": \"t\"}", nullptr},     // not before a line break
      {R"({"na-me": "D", "name": "E", "file": "e", "type": "t"})", "E"},            // a key of word characters only
      {R"({"name": 5, "name": "F", "file": "f", "type": "t"})", "F"},               // a number is passed over
      {R"({"outer": {"name": "G", "file": "g", "type": "t"}, "name": "H"})", "G"},  // only the innermost object
      {R"({"name": "I", "file": "i", "type": "t")", nullptr},                       // never closed
      {R"({"name": "J", "file": "j", "type": "t"}})", "J"},
  };
  for (const Case& c : cases) {
    const auto entries = parseLibrary(c.text);
    if (c.name == nullptr) {
      EXPECT_TRUE(entries.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(entries.size(), 1u) << c.text;
    EXPECT_EQ(entries[0].name, c.name) << c.text;
  }
}
