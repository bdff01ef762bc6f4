/*
 * Runs the DOS33 functions on whole floppy images held in memory and checks the bytes they leave
 * behind. A test usually takes a formatted disk from the fixtures, writes files through the
 * helpers, then looks at the result through the catalog, by reading the file back, or by picking
 * raw bytes out of the VTOC, catalog and track/sector lists. Damaged disks are made by patching
 * those same bytes before the next call. Where a write must be refused, the image is copied first
 * and compared whole afterwards, so a partial change shows up as well as a wrong status.
 */
#include "core/disk/dos33.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filesystem_fixtures.h"

namespace k7m {
namespace {

using fsfixture::dosOffset;

// The vector starts at the capacity passed to readCatalog and is then cut to the count it returns,
// so size() is the number of entries found. The two 200s must stay equal.
std::vector<DOS33CatalogEntry> catalog(const std::vector<uint8_t>& disk) {
  std::vector<DOS33CatalogEntry> entries(200);
  entries.resize(static_cast<size_t>(DOS33::readCatalog(disk.data(), disk.size(), entries.data(), 200)));
  return entries;
}

// The result is whole sectors, not the length that was written: a 257-byte file comes back as 512
// bytes. The 70000-byte buffer leaves room for the longest file used here, 254 sectors or 65024
// bytes.
std::vector<uint8_t> readBack(const std::vector<uint8_t>& disk, const DOS33CatalogEntry& entry) {
  std::vector<uint8_t> out(70000);
  out.resize(static_cast<size_t>(DOS33::readFile(disk.data(), disk.size(), entry.tsTrack, entry.tsSector, out.data(),
                                                 static_cast<int>(out.size()))));
  return out;
}

// Returns the writer's status: 0 is success. The tests below expect 4 for a short image, 5 for one
// without a DOS 3.3 layout, 6 for a bad name, 7 for a locked file, 9 for too few free sectors and
// 10 for a full catalog.
int write(std::vector<uint8_t>& disk, const char* name, const std::vector<uint8_t>& data, uint8_t type = 0x04) {
  return DOS33::writeFile(disk.data(), disk.size(), name, type, data.data(), data.size());
}

// The catalog entry slot `e` of catalog sector `sector` on track 17.
uint8_t* entryAt(std::vector<uint8_t>& disk, int sector, int e) { return &disk[dosOffset(17, sector) + 0x0B + e * 35]; }

// Occupies all seven slots of one catalog sector (0x0B + 7 * 35 = 256). No list is built at track
// 18 sector 0, so the entries serve only to be counted and to take up room. `tag` keeps names
// distinct between sectors. An ASSERT failing here leaves this helper but not the test that called
// it.
void fillCatalogSector(std::vector<uint8_t>& disk, int sector, char tag) {
  for (int e = 0; e < 7; ++e) {
    uint8_t* raw = entryAt(disk, sector, e);
    raw[0] = 18;
    raw[1] = 0;
    raw[2] = 0x04;
    std::string name = std::string("FILLER ") + tag + char('A' + e);
    ASSERT_TRUE(DOS33::normaliseFilename(name.c_str(), raw + 3));
  }
}

TEST(DOS33Names, TheCatalogFormOfANameAndItsRefusals) {
  uint8_t out[30];
  ASSERT_TRUE(DOS33::normaliseFilename("hello world", out));
  // Letters are folded to upper case and stored with the high bit set, so 'h' becomes 0xC8.
  EXPECT_EQ(out[0], 'H' | 0x80);
  EXPECT_EQ(out[5], ' ' | 0x80);
  EXPECT_EQ(out[10], 'D' | 0x80);
  for (int i = 11; i < 30; ++i) EXPECT_EQ(out[i], 0xA0) << i;

  struct Case {
    std::string name;
    bool accepted;
  };
  // Thirty characters is the exact limit. Commas, control characters, DEL and names that are empty
  // or all spaces are refused, while a leading space or punctuation is accepted.
  const Case cases[] = {
      {std::string(30, 'A'), true}, {std::string(31, 'A'), false}, {"A,B", false}, {"   ", false},    {"", false},
      {"TAB\tHERE", false},         {" LEADING SPACE", true},      {"~!@#", true}, {"DEL\x7F", false}};
  for (const Case& c : cases) {
    uint8_t built[30];
    std::memset(built, 0x55, sizeof built);
    EXPECT_EQ(DOS33::normaliseFilename(c.name.c_str(), built), c.accepted) << c.name;
    std::vector<uint8_t> disk = fsfixture::dos33Disk();
    const std::vector<uint8_t> before = disk;
    // The writer has to apply the same rule as normaliseFilename, and to apply it before touching
    // the image.
    EXPECT_EQ(write(disk, c.name.c_str(), {1, 2, 3}), c.accepted ? 0 : 6) << c.name;
    if (!c.accepted) {
      EXPECT_EQ(disk, before) << c.name;
    }
  }
  EXPECT_FALSE(DOS33::normaliseFilename(nullptr, out));
}

TEST(DOS33Write, FilesOfEverySizeReadBackWithTheirListsAndLengths) {
  struct Case {
    size_t length;
    int dataSectors;
    int lists;
  };
  // A list holds 122 pairs, so 122 * 256 = 31232 bytes is the most one list can describe; one byte
  // more needs data sector 123 and a second list. 65000 bytes take 254 data sectors and so three
  // lists. An empty file still owns one list.
  const Case cases[] = {{0, 0, 1},       {1, 1, 1},       {256, 1, 1},    {257, 2, 1},
                        {31232, 122, 1}, {31233, 123, 2}, {65000, 254, 3}};
  for (const Case& c : cases) {
    std::vector<uint8_t> disk = fsfixture::dos33Disk();
    const std::vector<uint8_t> data = fsfixture::pattern(c.length, 3);
    ASSERT_EQ(write(disk, "DATA", data, 0x84), 0) << c.length;
    auto entries = catalog(disk);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0].name, "DATA");
    EXPECT_STREQ(entries[0].typeName, "B");
    EXPECT_FALSE(entries[0].locked) << "the writer stores the type unlocked";
    EXPECT_EQ(entries[0].sectorCount, c.dataSectors + c.lists) << c.length;

    // The list chain: offsets 0, 122, 244 and the pairs in order.
    int track = entries[0].tsTrack;
    int sector = entries[0].tsSector;
    int listCount = 0;
    int pairs = 0;
    // Track 0 ends the chain. There is no guard against a loop, so this walk suits only lists the
    // writer has just made.
    while (track != 0) {
      const uint8_t* list = &disk[dosOffset(track, sector)];
      EXPECT_EQ(list[5] | (list[6] << 8), listCount * 122);
      // Pairs fill bytes 12 to 255 of the list, and a pair of two zeros ends it early.
      for (int p = 0; p < 122 && (list[12 + 2 * p] || list[13 + 2 * p]); ++p) ++pairs;
      track = list[1];
      sector = list[2];
      ++listCount;
    }
    EXPECT_EQ(listCount, c.lists) << c.length;
    EXPECT_EQ(pairs, c.dataSectors) << c.length;

    std::vector<uint8_t> back = readBack(disk, entries[0]);
    ASSERT_EQ(back.size(), size_t(c.dataSectors) * 256);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin())) << c.length;
    for (size_t i = c.length; i < back.size(); ++i) ASSERT_EQ(back[i], 0) << "padding at " << i;

    // Every sector the file uses is marked used, and track 0 is never given out.
    int used = 0;
    for (int t = 0; t < 35; ++t) {
      // Tracks 0 and 17 are left out of the count, so a file sector placed on either would make
      // the total fall short.
      for (int s = 0; s < 16; ++s) used += (t != 0 && t != 17 && !fsfixture::dosFree(disk, t, s));
    }
    EXPECT_EQ(used, c.dataSectors + c.lists);
  }
}

TEST(DOS33Write, AllocationGoesFromTrackOneUpAndHighSectorsFirst) {
  std::vector<uint8_t> disk = fsfixture::dos33Disk();
  // 600 bytes need a list and three data sectors: the list takes sector 15 and the data 14, 13 and
  // 12, which is why the third pair, at bytes 16 and 17, names sector 12.
  ASSERT_EQ(write(disk, "A", fsfixture::pattern(600, 1)), 0);
  auto entries = catalog(disk);
  EXPECT_EQ(entries[0].tsTrack, 1);
  EXPECT_EQ(entries[0].tsSector, 15);
  const uint8_t* list = &disk[dosOffset(1, 15)];
  EXPECT_EQ(list[12], 1);
  EXPECT_EQ(list[13], 14);
  EXPECT_EQ(list[16], 1);
  EXPECT_EQ(list[17], 12);
  // These VTOC bytes hold the last track allocated and the direction of the search, here track 1
  // and upward.
  EXPECT_EQ(disk[dosOffset(17, 0) + 0x30], 1);
  EXPECT_EQ(disk[dosOffset(17, 0) + 0x31], 1);
}

TEST(DOS33Write, BinaryFilesCarryTheirAddressAndLength) {
  std::vector<uint8_t> disk = fsfixture::dos33Disk();
  const uint8_t four[] = {0xA9, 0x01, 0x60, 0xEA};
  ASSERT_EQ(DOS33::writeBinaryFile(disk.data(), disk.size(), "PROG", 0x0300, four, 4), 0);
  auto entries = catalog(disk);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_STREQ(entries[0].typeName, "B");
  std::vector<uint8_t> back = readBack(disk, entries[0]);
  // The four-byte header comes first, address then length, both low byte first. Only this prefix
  // is compared because readBack returns the whole sector.
  const std::vector<uint8_t> expected = {0x00, 0x03, 0x04, 0x00, 0xA9, 0x01, 0x60, 0xEA};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), back.begin()));
  uint16_t address = 0;
  uint16_t length = 0;
  ASSERT_TRUE(DOS33::getBinaryFileInfo(back.data(), back.size(), &address, &length));
  EXPECT_EQ(address, 0x0300);
  EXPECT_EQ(length, 4);
  // Three bytes cannot hold the four-byte header.
  EXPECT_FALSE(DOS33::getBinaryFileInfo(back.data(), 3, &address, &length));

  // The header's length field has 16 bits, so 65535 is the most it can state; 65536 is refused
  // with 8.
  std::vector<uint8_t> big(65536, 0x11);
  const std::vector<uint8_t> before = disk;
  EXPECT_EQ(DOS33::writeBinaryFile(disk.data(), disk.size(), "BIG", 0x0800, big.data(), big.size()), 8);
  EXPECT_EQ(disk, before);
}

TEST(DOS33Write, ReplacingAFileReusesItsEntryUnlessItIsLocked) {
  std::vector<uint8_t> disk = fsfixture::dos33Disk();
  ASSERT_EQ(write(disk, "FIRST", fsfixture::pattern(100, 1)), 0);
  ASSERT_EQ(write(disk, "SECOND", fsfixture::pattern(3000, 2)), 0);
  // The lower-case name finds FIRST because names are compared in their catalog form.
  ASSERT_EQ(write(disk, "first", fsfixture::pattern(5000, 9)), 0);
  auto entries = catalog(disk);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_STREQ(entries[0].name, "FIRST");
  EXPECT_EQ(entries[0].sectorCount, 20 + 1);
  const auto data = fsfixture::pattern(5000, 9);
  const auto back = readBack(disk, entries[0]);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
  // The old sectors were given back: used = 21 + 13.
  int used = 0;
  for (int t = 1; t < 35; ++t) {
    for (int s = 0; s < 16; ++s) used += (t != 17 && !fsfixture::dosFree(disk, t, s));
  }
  // 5000 bytes take 20 sectors and a list, 3000 take 12 and a list. If the old FIRST were not
  // freed, its two sectors would bring the total to 36.
  EXPECT_EQ(used, 21 + 13);

  // SECOND sits in slot 1 of the first catalog sector; bit 7 of the type byte is the lock.
  entryAt(disk, 15, 1)[2] |= 0x80;
  const std::vector<uint8_t> before = disk;
  EXPECT_EQ(write(disk, "SECOND", {1}), 7);
  EXPECT_EQ(disk, before);
}

TEST(DOS33Write, AFullDiskOrCatalogChangesNothing) {
  std::vector<uint8_t> disk = fsfixture::dos33Disk();
  ASSERT_EQ(write(disk, "KEEP", fsfixture::pattern(700, 5)), 0);
  // Leave 10 free sectors: a file of 10 data sectors needs 11.
  int left = 0;
  for (int t = 1; t < 35; ++t) {
    for (int s = 0; s < 16; ++s) {
      if (t == 17 || !fsfixture::dosFree(disk, t, s)) continue;
      if (left < 10) {
        ++left;
      } else {
        fsfixture::dosMark(disk, t, s, false);
      }
    }
  }
  std::vector<uint8_t> before = disk;
  EXPECT_EQ(write(disk, "TOO BIG", fsfixture::pattern(2560, 1)), 9);
  EXPECT_EQ(disk, before);
  // Replacing a file whose sectors would make room is still all or nothing.
  EXPECT_EQ(write(disk, "KEEP", fsfixture::pattern(256 * 14, 1)), 9);
  // 3584 bytes need 14 data sectors and a list, 15 in all; the ten free ones and KEEP's own four
  // make only 14.
  EXPECT_EQ(disk, before);
  // Nine data sectors and a list use exactly the ten that are left.
  EXPECT_EQ(write(disk, "FITS", fsfixture::pattern(2304, 1)), 0);

  disk = fsfixture::dos33Disk();
  // Fills 15 sectors of seven entries. Data sectors are still free, so the refusal is 10 and not
  // 9.
  for (int s = 15; s >= 1; --s) fillCatalogSector(disk, s, char('A' + s));
  before = disk;
  EXPECT_EQ(write(disk, "NEW", {1, 2}), 10);
  EXPECT_EQ(disk, before);
}

TEST(DOS33Write, ACatalogLinkToTheVtocEndsTheCatalog) {
  // A one-sector catalog whose last link names track 17 sector 0 (the VTOC).
  std::vector<uint8_t> disk = fsfixture::dos33Disk();
  disk[dosOffset(17, 15) + 1] = 17;
  disk[dosOffset(17, 15) + 2] = 0;
  fillCatalogSector(disk, 15, 'X');
  const std::vector<uint8_t> before = disk;
  EXPECT_EQ(catalog(disk).size(), 7u);
  EXPECT_EQ(write(disk, "NEW", {1, 2}), 10);
  EXPECT_EQ(disk, before) << "an entry went into the VTOC";
}

TEST(DOS33Write, CatalogAndBootSectorsAreNeverGivenToAFile) {
  // A damaged bitmap in which only the catalog track, or only the boot
  // track, looks free: the disk is full.
  for (int freeTrack : {17, 0}) {
    std::vector<uint8_t> disk = fsfixture::dos33Disk();
    for (int t = 0; t < 35; ++t) {
      for (int s = 0; s < 16; ++s) fsfixture::dosMark(disk, t, s, t == freeTrack);
    }
    const std::vector<uint8_t> before = disk;
    EXPECT_EQ(write(disk, "A", {1}), 9) << "track " << freeTrack;
    EXPECT_EQ(disk, before) << "track " << freeTrack;
    int track = -1;
    int sector = -1;
    if (freeTrack == 0) {
      // Asks the allocator directly, with the VTOC and a count of 35 tracks, to show that it
      // passes over track 0 by itself.
      EXPECT_FALSE(DOS33::allocateSector(&disk[dosOffset(17, 0)], 35, &track, &sector))
          << "gave track " << track << " sector " << sector;
    }
  }
}

TEST(DOS33Chains, LoopsAndLinksOffTheDiskEnd) {
  std::vector<uint8_t> disk = fsfixture::dos33Disk();
  ASSERT_EQ(write(disk, "LOOPED", fsfixture::pattern(600, 4)), 0);
  fillCatalogSector(disk, 14, 'L');
  // The second catalog sector links back to the first.
  disk[dosOffset(17, 14) + 1] = 17;
  disk[dosOffset(17, 14) + 2] = 15;
  // One entry from sector 15 and seven from sector 14, each sector visited once.
  EXPECT_EQ(catalog(disk).size(), 8u);
  EXPECT_EQ(write(disk, "OTHER", {1}), 0) << "the first sector still had room";
  EXPECT_EQ(catalog(disk).size(), 9u);

  // The file's list links to itself: its data is read once.
  auto entries = catalog(disk);
  uint8_t* list = &disk[dosOffset(entries[0].tsTrack, entries[0].tsSector)];
  list[1] = entries[0].tsTrack;
  list[2] = entries[0].tsSector;
  // Three data sectors of 256 bytes; following the loop again would give more.
  EXPECT_EQ(readBack(disk, entries[0]).size(), 768u);
  // ... and replacing it walks the loop once too.
  EXPECT_EQ(write(disk, "LOOPED", {9}), 0);

  // Links and pairs off the disk are not followed.
  std::vector<uint8_t> odd = fsfixture::dos33Disk();
  ASSERT_EQ(write(odd, "ODD", fsfixture::pattern(600, 4)), 0);
  entries = catalog(odd);
  list = &odd[dosOffset(entries[0].tsTrack, entries[0].tsSector)];
  list[1] = 200;  // next list far outside
  list[2] = 3;
  list[14] = 1;  // second pair: sector 40 of track 1
  list[15] = 40;
  // The bad second pair is skipped and the third still read: 512 bytes. Stopping at the bad pair
  // would leave 256.
  EXPECT_EQ(readBack(odd, entries[0]).size(), 512u);
  odd[dosOffset(17, 15) + 1] = 90;
  EXPECT_EQ(catalog(odd).size(), 1u);
  EXPECT_EQ(write(odd, "ODD", {1}), 0);

  // A short image is never read past its end.
  std::vector<uint8_t> shortImage(odd.begin(), odd.begin() + 100000);
  EXPECT_FALSE(DOS33::isDOS33(shortImage.data(), shortImage.size()));
  EXPECT_EQ(DOS33::readCatalog(shortImage.data(), shortImage.size(), entries.data(), 10), 0);
  EXPECT_EQ(DOS33::writeFile(shortImage.data(), shortImage.size(), "A", 4, nullptr, 0), 4);
  std::vector<uint8_t> blank(fsfixture::FLOPPY, 0);
  // This image has the right size but only zeros, so the refusal is 5 rather than the 4 given for
  // a short one.
  EXPECT_EQ(DOS33::writeFile(blank.data(), blank.size(), "A", 4, nullptr, 0), 5);
}

TEST(DOS33Sectors, AccessStaysOnTheDisk) {
  std::vector<uint8_t> disk(fsfixture::FLOPPY, 0);
  // (17 * 16 + 3) * 256 = 70400, or 0x11300. The last sector, track 34 sector 15, starts at
  // 143104.
  EXPECT_EQ(DOS33::getSectorOffset(17, 3), 0x11300);
  EXPECT_EQ(DOS33::readSector(disk.data(), disk.size(), 34, 15), disk.data() + 143104);
  EXPECT_EQ(DOS33::readSector(disk.data(), disk.size(), 35, 0), nullptr);
  EXPECT_EQ(DOS33::readSector(disk.data(), disk.size(), -1, 0), nullptr);
  EXPECT_EQ(DOS33::writeableSector(disk.data(), disk.size(), 3, 16), nullptr);
  EXPECT_EQ(DOS33::writeableSector(disk.data(), disk.size(), 3, -1), nullptr);

  const uint8_t raw[] = {0xC1, 0xA0, 0xC2, 0xA0, 0xA0};
  char out[31];
  // The last argument is the room in `out`, terminator included: 4 fits "A B", and 1 fits only the
  // terminator.
  DOS33::parseFilename(raw, out, 4);
  EXPECT_STREQ(out, "A B");
  DOS33::parseFilename(raw, out, 1);
  EXPECT_STREQ(out, "");

  // The lock bit does not change the type name. 0x03 has two type bits set and matches no single
  // type, so it gives "?".
  EXPECT_STREQ(DOS33::getFileTypeName(0x84), "B");
  EXPECT_STREQ(DOS33::getFileTypeName(0x20), "a");
  EXPECT_STREQ(DOS33::getFileTypeName(0x03), "?");
}

}  // namespace
}  // namespace k7m
