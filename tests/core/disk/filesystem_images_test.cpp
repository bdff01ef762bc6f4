// ctest-labels: real
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/block_device.h"
#include "core/disk/disk_converter.h"
#include "core/disk/dos33.h"
#include "core/disk/prodos.h"
#include "core/disk/woz_disk_image.h"
#include "disk_test_support.h"
#include "filesystem_fixtures.h"

namespace k7m {
namespace {

// Checks the DOS33 and ProDOS readers and writers against sample disks whose catalogs, sizes and
// contents are known. Samples in another container or sector order first go through WozDiskImage,
// DiskConverter or BlockDevice; the catalog helpers then list the resulting bytes, and fields of
// each entry, or the entry itself, go back into readFile. The two write tests fill a copy in
// memory until the writer returns an error, then read the files back. Each test names its samples
// through REQUIRE_SAMPLE before it uses them, and the tests share nothing but constants and
// helpers.
struct CatalogLine {
  const char* name;
  const char* type;
  int sectors;
};

// The DOS 3.3 System Master's catalog as DOS lists it (every file locked).
const CatalogLine MASTER_CATALOG[] = {
    {"HELLO", "A", 3},     {"APPLESOFT", "I", 3}, {"LOADER.OBJ0", "B", 6},   {"FPBASIC", "B", 42},
    {"INTBASIC", "B", 42}, {"MASTER", "A", 3},    {"MASTER CREATE", "B", 9}, {"COPY", "I", 9},
    {"COPY.OBJ0", "B", 3}, {"COPYA", "A", 9},     {"CHAIN", "B", 3},         {"RENUMBER", "A", 14},
    {"FILEM", "A", 3},     {"FID", "B", 20},      {"CONVERT13", "A", 3},     {"MUFFIN", "B", 27},
    {"START13", "A", 3},   {"BOOT13", "B", 7},    {"SLOT#", "A", 4}};

// The vector starts at full capacity, because readCatalog fills a plain array, and is then cut to
// the returned count. A DOS 3.3 catalog of 15 sectors with 7 entries each holds 105 files, so 120
// is enough.
std::vector<DOS33CatalogEntry> dosCatalog(const uint8_t* image, size_t length) {
  std::vector<DOS33CatalogEntry> entries(120);
  entries.resize(static_cast<size_t>(DOS33::readCatalog(image, length, entries.data(), 120)));
  return entries;
}

// Works like dosCatalog, but a ProDOS volume can hold more than 300 entries and the listing would
// then be cut short without notice. The largest tree listed here has 47.
std::vector<ProDOSCatalogEntry> prodosCatalog(const uint8_t* image, size_t length) {
  std::vector<ProDOSCatalogEntry> entries(300);
  entries.resize(static_cast<size_t>(ProDOS::readCatalog(image, length, entries.data(), 300)));
  return entries;
}

// The master's sectors in DOS order, from each form the material has.
std::vector<uint8_t> masterSectors(const std::string& file) {
  const std::vector<uint8_t> bytes = disktest::sample(file);
  std::vector<uint8_t> out;
  // The file name alone decides the conversion, so a new sample needs the right extension;
  // whatever is neither .woz nor .po counts as DOS order already.
  if (file.find(".woz") != std::string::npos) {
    WozDiskImage woz;
    size_t size = 0;
    // A WOZ that fails to load leaves data null and the result empty, which the caller's isDOS33
    // assertion then has to catch.
    const uint8_t* data = woz.load(bytes.data(), bytes.size(), file) ? woz.getSectorData(&size) : nullptr;
    // The sectors are copied out here because woz is destroyed at the end of this branch.
    if (data) out.assign(data, data + size);
  } else if (file.find(".po") != std::string::npos) {
    DiskConverter::reorderSectors(bytes.data(), bytes.size(), false, out);
  } else {
    out = bytes;
  }
  return out;
}

// Empty fixture; the parameter is a sample's file name, and the test body runs once for each name
// in the list below.
class DOS33Masters : public ::testing::TestWithParam<const char*> {};

TEST_P(DOS33Masters, CatalogAndFiles) {
  REQUIRE_SAMPLE(GetParam());
  const std::vector<uint8_t> disk = masterSectors(GetParam());
  ASSERT_TRUE(DOS33::isDOS33(disk.data(), disk.size()));
  const auto entries = dosCatalog(disk.data(), disk.size());
  // This has to stop the test on a mismatch, since the loop below uses the same index in
  // MASTER_CATALOG.
  ASSERT_EQ(entries.size(), std::size(MASTER_CATALOG));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_STREQ(entries[i].name, MASTER_CATALOG[i].name) << i;
    EXPECT_STREQ(entries[i].typeName, MASTER_CATALOG[i].type) << i;
    EXPECT_EQ(entries[i].sectorCount, MASTER_CATALOG[i].sectors) << i;
    EXPECT_TRUE(entries[i].locked) << i;
  }
  // Every B file holds its address and length, and its length fits in the
  // sectors it has; the language cards load at $D000.
  for (const auto& entry : entries) {
    std::vector<uint8_t> file(70000);
    const int read = DOS33::readFile(disk.data(), disk.size(), entry.tsTrack, entry.tsSector, file.data(),
                                     static_cast<int>(file.size()));
    // readFile returns whole sectors, not the length stored in the file.
    EXPECT_EQ(read % 256, 0);
    // The catalog's count includes the track/sector list. FPBASIC's 42 sectors are one list and 41
    // of data, so read / 256 + 1 gives 42 and has to reach at least 41; the check leaves one
    // sector of slack.
    EXPECT_GE(read / 256 + 1, entry.sectorCount - 1) << entry.name;
    if (std::strcmp(entry.typeName, "B") != 0) continue;
    uint16_t address = 0;
    uint16_t length = 0;
    ASSERT_TRUE(DOS33::getBinaryFileInfo(file.data(), static_cast<size_t>(read), &address, &length));
    // The four extra bytes are the address and length words in front of the data. FPBASIC needs
    // 10240 + 4 = 10244 bytes, which fit in 41 sectors, or 10496 bytes, but not in 40.
    EXPECT_LE(length + 4, read) << entry.name;
    if (std::strcmp(entry.name, "FPBASIC") == 0 || std::strcmp(entry.name, "INTBASIC") == 0) {
      EXPECT_EQ(address, 0xD000);
      // 10240 bytes from $D000 end at $F7FF.
      EXPECT_EQ(length, 10240);
    }
  }
}

// The names also pick the path through masterSectors: the .dsk is taken as it is, the .po is
// reordered and both .woz files are decoded. All four have to end in the same catalog.
INSTANTIATE_TEST_SUITE_P(Images, DOS33Masters,
                         ::testing::Values("dos33-system-master.dsk", "dos33-system-master-1983.po",
                                           "dos33-master-woz1.woz", "dos33-master-woz2.woz"));

TEST(DOS33Images, AProDOSOrderMasterReadRawLosesItsCatalog) {
  REQUIRE_SAMPLE("dos33-system-master-1983.po");
  // The VTOC sits at sector 0 in both orders, so a raw ProDOS-order image
  // looks like DOS 3.3 while its catalog chain leads astray: callers have to
  // put it in DOS order first.
  const std::vector<uint8_t> raw = disktest::sample("dos33-system-master-1983.po");
  EXPECT_TRUE(DOS33::isDOS33(raw.data(), raw.size()));
  // Just a shorter list is asked for, not a given count, since that depends on where the stray
  // chain happens to lead.
  EXPECT_LT(dosCatalog(raw.data(), raw.size()).size(), std::size(MASTER_CATALOG));
}

TEST(DOS33Images, WritingOntoTheMasterKeepsEveryOtherFile) {
  REQUIRE_SAMPLE("dos33-system-master.dsk");
  std::vector<uint8_t> disk = disktest::sample("dos33-system-master.dsk");
  const std::vector<uint8_t> original = disk;
  // Reads a file at the size readFile reports, so comparing two results compares their lengths as
  // well as their bytes.
  auto fileBytes = [](const std::vector<uint8_t>& image, const DOS33CatalogEntry& e) {
    std::vector<uint8_t> out(70000);
    out.resize(static_cast<size_t>(
        DOS33::readFile(image.data(), image.size(), e.tsTrack, e.tsSector, out.data(), static_cast<int>(out.size()))));
    return out;
  };
  // Until the disk is full: each write either lands whole or changes nothing.
  int written = 0;
  int code = 0;
  // A nonzero code is the sole way out, so the loop relies on each successful write using up
  // space.
  while (true) {
    std::string name = "FILL";
    name += std::to_string(written);
    // The file's number is its seed, so each file has contents of its own and a mix-up between
    // files would show when they are read back.
    const auto data = fsfixture::pattern(20000, uint8_t(written));
    // Taken anew in each pass, so a failed write is compared with the disk including the earlier
    // fills, not with the original.
    const std::vector<uint8_t> before = disk;
    code = DOS33::writeBinaryFile(disk.data(), disk.size(), name.c_str(), 0x4000, data.data(), data.size());
    if (code != 0) {
      EXPECT_EQ(disk, before);
      break;
    }
    ++written;
  }
  EXPECT_EQ(code, 9);
  // 20000 bytes and the 4-byte header make 20004, or 79 data sectors, and a track/sector list
  // brings that to 80. Three files take 240 of the 283 free sectors, and the 43 left are too few
  // for a fourth.
  EXPECT_EQ(written, 3) << "283 free sectors take three files of 80";
  const auto entries = dosCatalog(disk.data(), disk.size());
  ASSERT_EQ(entries.size(), std::size(MASTER_CATALOG) + 3);
  const auto before = dosCatalog(original.data(), original.size());
  // Entries are paired by position, so the new files have to be listed after the 19 that were
  // there before.
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(fileBytes(disk, entries[i]), fileBytes(original, before[i]));
  for (int i = 0; i < 3; ++i) {
    const auto back = fileBytes(disk, entries[before.size() + static_cast<size_t>(i)]);
    const auto data = fsfixture::pattern(20000, uint8_t(i));
    // A lower bound, because the file comes back as 79 whole sectors, 20224 bytes. The comparison
    // below skips the header's 4 bytes and ignores the padding.
    ASSERT_GE(back.size(), 20004u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin() + 4)) << i;
  }
}

TEST(ProDOSImages, TheProDOS243BootDisk) {
  REQUIRE_SAMPLE("prodos-2.4.3.po");
  const std::vector<uint8_t> disk = disktest::sample("prodos-2.4.3.po");
  ProDOSVolumeInfo info;
  ASSERT_TRUE(ProDOS::parseVolumeInfo(disk.data(), disk.size(), &info));
  EXPECT_STREQ(info.name, "PRODOS.2.4.3");
  EXPECT_EQ(info.totalBlocks, 280);
  EXPECT_EQ(info.fileCount, 17);
  EXPECT_FALSE(info.dosOrder);
  const auto entries = prodosCatalog(disk.data(), disk.size());
  ASSERT_EQ(entries.size(), 17u);
  bool sawProdos = false;
  bool sawBasic = false;
  for (const auto& e : entries) {
    // The 16 spare bytes let a reader that runs past eof return too large a count; a buffer of
    // exactly eof bytes could hide that.
    std::vector<uint8_t> file(e.eof + 16);
    EXPECT_EQ(ProDOS::readFile(disk.data(), disk.size(), &e, file.data(), static_cast<int>(file.size())),
              static_cast<int>(e.eof))
        << e.name;
    if (std::strcmp(e.name, "PRODOS") == 0) {
      sawProdos = true;
      EXPECT_STREQ(e.typeName, "SYS");
      EXPECT_EQ(e.eof, 17128u);
    }
    if (std::strcmp(e.name, "BASIC.SYSTEM") == 0) {
      sawBasic = true;
      // Storage type 2 is a sapling, with one index block: 10240 bytes fill 20 blocks, too many
      // for a seedling's single block and well under the 256 a sapling can hold.
      EXPECT_EQ(e.storageType, 2);
      EXPECT_EQ(e.eof, 10240u);
      // A system program starts with a jump.
      EXPECT_EQ(file[0], 0x4C);
    }
    if (std::strcmp(e.name, "README") == 0) {
      EXPECT_STREQ(e.typeName, "TXT");
      for (uint32_t i = 0; i < e.eof; ++i) {
        // Bit 7 is dropped first, so text passes with or without the high bit set; what remains
        // has to be a carriage return or a printable character.
        const uint8_t c = file[i] & 0x7F;
        ASSERT_TRUE(c == 0x0D || (c >= 0x20 && c < 0x7F)) << i;
      }
    }
  }
  // Without these flags a catalog that lost either name would skip the checks inside the loop and
  // still pass.
  EXPECT_TRUE(sawProdos);
  EXPECT_TRUE(sawBasic);

  // In DOS order it is the same volume.
  std::vector<uint8_t> dosOrder;
  DiskConverter::reorderSectors(disk.data(), disk.size(), false, dosOrder);
  ASSERT_TRUE(ProDOS::parseVolumeInfo(dosOrder.data(), dosOrder.size(), &info));
  EXPECT_TRUE(info.dosOrder);
  const auto again = prodosCatalog(dosOrder.data(), dosOrder.size());
  ASSERT_EQ(again.size(), entries.size());
  for (size_t i = 0; i < again.size(); ++i) {
    std::vector<uint8_t> a(entries[i].eof);
    std::vector<uint8_t> b(entries[i].eof);
    // readFile is given the image and an entry but no sector order, so it has to find the order
    // from the image itself. Entries are paired by position, which needs both listings in the same
    // order.
    ProDOS::readFile(disk.data(), disk.size(), &entries[i], a.data(), static_cast<int>(a.size()));
    ProDOS::readFile(dosOrder.data(), dosOrder.size(), &again[i], b.data(), static_cast<int>(b.size()));
    EXPECT_EQ(a, b) << entries[i].name;
  }
}

TEST(ProDOSImages, ADirectoryTree) {
  REQUIRE_SAMPLE("prodos-simple-dir.po");
  const std::vector<uint8_t> disk = disktest::sample("prodos-simple-dir.po");
  const auto entries = prodosCatalog(disk.data(), disk.size());
  std::vector<std::string> paths;
  for (const auto& e : entries) paths.push_back(e.path);
  // The order matters as well as the names: a directory is listed to its end before any
  // subdirectory is entered, so the files beside SUBDIR1 come ahead of its contents. That makes 3
  // + 16 + 27 + 1 = 47 paths.
  std::vector<std::string> expected = {"SUBDIR1", "FILES.ADD.WITH", "PRODOS.1.1.1"};
  for (char c = 'A'; c <= 'O'; ++c) expected.push_back(std::string("SUBDIR1/") + c);
  expected.push_back("SUBDIR1/SUBDIR2");
  for (int i = 1; i <= 26; ++i) expected.push_back("SUBDIR1/SUBDIR2/A" + std::to_string(i));
  expected.push_back("SUBDIR1/SUBDIR2/SUBDIR3");
  expected.push_back("SUBDIR1/SUBDIR2/SUBDIR3/LEAF");
  EXPECT_EQ(paths, expected);
  // The root alone, as the project runner lists it.
  std::vector<ProDOSCatalogEntry> root(64);
  // Block 2 is where the volume directory starts, and the empty string is the path prefix.
  // Subdirectories are not entered, which leaves 3 of the 47 entries.
  EXPECT_EQ(ProDOS::readDirectory(disk.data(), disk.size(), 2, "", root.data(), 64), 3);
  // Every leaf is a one-line Applesoft program of 13 bytes.
  for (const auto& e : entries) {
    if (e.isDirectory) continue;
    EXPECT_STREQ(e.typeName, "BAS");
    uint8_t program[64];
    ASSERT_EQ(ProDOS::readFile(disk.data(), disk.size(), &e, program, sizeof program), 13) << e.path;
    // One line: its link to $080B, where the program's end mark stands.
    EXPECT_EQ(program[0] | (program[1] << 8), 0x080B) << e.path;
    // With the program at $0801, offset 9 is the zero that ends the line and offset 10, at $080B,
    // is the first byte of the end mark.
    EXPECT_EQ(program[9] | program[10], 0) << e.path;
  }
  // A listing cut short fills exactly what it is given.
  std::vector<ProDOSCatalogEntry> few(10);
  EXPECT_EQ(ProDOS::readCatalog(disk.data(), disk.size(), few.data(), 10), 10);
}

TEST(FilesystemImages, TwoImgContainers) {
  REQUIRE_SAMPLE("prodos-disk.2mg");
  REQUIRE_SAMPLE("dos33-disk.2mg");
  BlockDevice prodos;
  const auto prodosFile = disktest::sample("prodos-disk.2mg");
  ASSERT_TRUE(prodos.load(prodosFile.data(), prodosFile.size(), "prodos-disk.2mg"));
  size_t size = 0;
  const uint8_t* blocks = prodos.getBlockData(&size);
  ASSERT_NE(blocks, nullptr);
  ProDOSVolumeInfo info;
  ASSERT_TRUE(ProDOS::parseVolumeInfo(blocks, size, &info));
  EXPECT_STREQ(info.name, "FORKED");
  const auto entries = prodosCatalog(blocks, size);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_STREQ(entries[0].name, "HELVETICA");
  EXPECT_STREQ(entries[1].name, "EXTTEXT");
  EXPECT_STREQ(entries[1].typeName, "TXT");
  // A forked file is no seedling, sapling or tree: nothing is read.
  uint8_t out[1024];
  EXPECT_EQ(entries[0].storageType, 5);
  // The refusal shows as a count of 0, not as a negative number, so storageType is what tells a
  // caller the file was not readable.
  EXPECT_EQ(ProDOS::readFile(blocks, size, &entries[0], out, sizeof out), 0);

  BlockDevice dos;
  const auto dosFile = disktest::sample("dos33-disk.2mg");
  ASSERT_TRUE(dos.load(dosFile.data(), dosFile.size(), "dos33-disk.2mg"));
  // Both blocks and size are overwritten here; from this point they describe the DOS volume.
  blocks = dos.getBlockData(&size);
  ASSERT_TRUE(DOS33::isDOS33(blocks, size));
  const auto files = dosCatalog(blocks, size);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_STREQ(files[0].name, "HELLO");
  EXPECT_STREQ(files[0].typeName, "A");
}

TEST(ProDOSImages, TheBlank800KVolumeTakesFilesUntilFull) {
  REQUIRE_SAMPLE("blank-800k.po");
  std::vector<uint8_t> disk = disktest::sample("blank-800k.po");
  ProDOSVolumeInfo info;
  ASSERT_TRUE(ProDOS::parseVolumeInfo(disk.data(), disk.size(), &info));
  EXPECT_STREQ(info.name, "BLANK800");
  EXPECT_EQ(info.totalBlocks, 1600);
  EXPECT_EQ(info.fileCount, 0);
  EXPECT_TRUE(prodosCatalog(disk.data(), disk.size()).empty());

  int written = 0;
  int code = 0;
  std::vector<uint8_t> before;
  while (true) {
    // Declared outside the loop because the comparison with the failed write comes after it.
    before = disk;
    const auto data = fsfixture::pattern(131072, uint8_t(written));
    std::string name = "PART";
    name += std::to_string(written);
    code = ProDOS::writeFile(disk.data(), disk.size(), name.c_str(), 0x06, 0x2000, data.data(),
                             static_cast<uint32_t>(data.size()));
    if (code != 0) break;
    ++written;
  }
  EXPECT_EQ(code, 9);
  EXPECT_EQ(disk, before);
  // 131072 bytes are exactly 256 blocks, the most a sapling can hold, and the index block makes
  // 257. Six files take 1542 blocks, leaving about 50, too few for a seventh.
  EXPECT_EQ(written, 6) << "about 1,590 free blocks take six files of 257";
  const auto entries = prodosCatalog(disk.data(), disk.size());
  ASSERT_EQ(entries.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    std::vector<uint8_t> back(131072);
    // Entry i has to be the file written with seed i, so this also checks that files are listed in
    // the order they were written.
    ASSERT_EQ(ProDOS::readFile(disk.data(), disk.size(), &entries[static_cast<size_t>(i)], back.data(), 131072),
              131072);
    EXPECT_EQ(back, fsfixture::pattern(131072, uint8_t(i))) << i;
  }
  // The volume is parsed again because info still holds the count from the blank disk; the writer
  // has to have raised it in the volume directory.
  ASSERT_TRUE(ProDOS::parseVolumeInfo(disk.data(), disk.size(), &info));
  EXPECT_EQ(info.fileCount, 6);
}

}  // namespace
}  // namespace k7m
