#include "app/media/media_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/platform/file_helpers.h"
#include "support/temp_folder.h"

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
