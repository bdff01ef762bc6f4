#include "core/disk/prodos.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/disk_converter.h"
#include "core/disk/gcr.h"
#include "filesystem_fixtures.h"

namespace k7m {
namespace {

using fsfixture::entryOffset;
using fsfixture::loadLE16;

std::vector<ProDOSCatalogEntry> catalog(const std::vector<uint8_t>& image) {
  std::vector<ProDOSCatalogEntry> entries(300);
  entries.resize(static_cast<size_t>(ProDOS::readCatalog(image.data(), image.size(), entries.data(), 300)));
  return entries;
}

std::string numbered(const char* stem, int i) {
  std::string name = stem;
  name += std::to_string(i);
  return name;
}

std::vector<uint8_t> readBack(const std::vector<uint8_t>& image, const ProDOSCatalogEntry& entry,
                              int outSize = 1 << 20) {
  std::vector<uint8_t> out(static_cast<size_t>(outSize));
  out.resize(static_cast<size_t>(ProDOS::readFile(image.data(), image.size(), &entry, out.data(), outSize)));
  return out;
}

int write(std::vector<uint8_t>& image, const char* name, const std::vector<uint8_t>& data, uint8_t type = 0x06,
          uint16_t aux = 0x2000) {
  return ProDOS::writeFile(image.data(), image.size(), name, type, aux, data.data(),
                           static_cast<uint32_t>(data.size()));
}

std::vector<uint8_t> toDosOrder(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> out;
  DiskConverter::reorderSectors(image.data(), image.size(), false, out);
  return out;
}

TEST(ProDOSRecognition, SectorOrderAndTheVolumeSummary) {
  const std::vector<uint8_t> prodosOrder = fsfixture::prodosVolume(280, "DISK.ONE");
  const std::vector<uint8_t> dosOrder = toDosOrder(prodosOrder);
  for (const auto* image : {&prodosOrder, &dosOrder}) {
    const bool dos = image == &dosOrder;
    bool found = !dos;
    ASSERT_TRUE(ProDOS::detectSectorOrder(image->data(), image->size(), &found));
    EXPECT_EQ(found, dos);
    EXPECT_TRUE(ProDOS::isProDOS(image->data(), image->size()));
    ProDOSVolumeInfo info;
    ASSERT_TRUE(ProDOS::parseVolumeInfo(image->data(), image->size(), &info));
    EXPECT_STREQ(info.name, "DISK.ONE");
    EXPECT_EQ(info.totalBlocks, 280);
    EXPECT_EQ(info.dosOrder, dos);
  }
  // In DOS order the header's first half is DOS sector 11 of track 0.
  EXPECT_EQ(dosOrder[2816 + 4], 0xF8);

  // The header may claim up to ten blocks more than the image holds.
  for (int claimed : {290, 291}) {
    std::vector<uint8_t> image = prodosOrder;
    fsfixture::storeLE16(image, 2 * 512 + 41, claimed);
    ProDOSVolumeInfo info;
    EXPECT_EQ(ProDOS::parseVolumeInfo(image.data(), image.size(), &info), claimed == 290);
  }

  std::vector<uint8_t> damaged = prodosOrder;
  damaged[2 * 512 + 35] = 0x28;
  EXPECT_FALSE(ProDOS::isProDOS(damaged.data(), damaged.size()));
  std::vector<uint8_t> small(prodosOrder.begin(), prodosOrder.begin() + 4096);
  EXPECT_FALSE(ProDOS::isProDOS(small.data(), small.size()));
  bool order = false;
  EXPECT_TRUE(ProDOS::detectSectorOrder(small.data(), small.size(), &order));
}

TEST(ProDOSBlocks, FloppiesMapToSectorsAndLargeVolumesAreLinear) {
  std::vector<uint8_t> floppy(fsfixture::FLOPPY);
  for (size_t i = 0; i < floppy.size(); ++i) floppy[i] = uint8_t(i / 256);
  uint8_t block[512];
  // Block 13 is track 1, pieces 10 and 11.
  ProDOS::readBlock(floppy.data(), floppy.size(), 13, false, block);
  EXPECT_EQ(block[0], 16 + 10);
  EXPECT_EQ(block[511], 16 + 11);
  ProDOS::readBlock(floppy.data(), floppy.size(), 13, true, block);
  EXPECT_EQ(block[0], 16 + GCR::PRODOS_TO_DOS_SECTOR[10]);
  EXPECT_EQ(block[511], 16 + GCR::PRODOS_TO_DOS_SECTOR[11]);

  std::vector<uint8_t> large(819200);
  for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t(i / 512);
  for (bool dos : {false, true}) {
    ProDOS::readBlock(large.data(), large.size(), 1599, dos, block);
    EXPECT_EQ(block[0], uint8_t(1599));
    EXPECT_EQ(block[511], uint8_t(1599));
  }
  // Outside the image: zeros read, nothing written.
  std::memset(block, 0x77, sizeof block);
  ProDOS::readBlock(large.data(), large.size(), 1600, false, block);
  EXPECT_EQ(block[0], 0);
  const std::vector<uint8_t> before = large;
  ProDOS::writeBlock(large.data(), large.size(), 1600, false, block);
  ProDOS::writeBlock(large.data(), large.size(), -1, false, block);
  EXPECT_EQ(large, before);
  std::vector<uint8_t> partial(143360 - 256);
  ProDOS::readBlock(partial.data(), partial.size(), 279, false, block);
}

TEST(ProDOSWrite, SeedlingsSaplingsAndTheirBlocks) {
  struct Case {
    size_t length;
    uint8_t storage;
    int blocksUsed;
  };
  const Case cases[] = {{0, 1, 1}, {1, 1, 1}, {512, 1, 1}, {513, 2, 3}, {131072, 2, 257}};
  for (const Case& c : cases) {
    std::vector<uint8_t> image = fsfixture::prodosVolume(280);
    const std::vector<uint8_t> data = fsfixture::pattern(c.length, 11);
    ASSERT_EQ(write(image, "data.file", data, 0x06, 0x0803), 0) << c.length;
    const auto entries = catalog(image);
    ASSERT_EQ(entries.size(), 1u);
    const ProDOSCatalogEntry& e = entries[0];
    EXPECT_STREQ(e.name, "DATA.FILE");
    EXPECT_EQ(e.storageType, c.storage) << c.length;
    EXPECT_EQ(e.blocksUsed, c.blocksUsed) << c.length;
    EXPECT_EQ(e.eof, c.length);
    EXPECT_EQ(e.auxType, 0x0803);
    EXPECT_EQ(e.access, 0xC3);
    EXPECT_STREQ(e.typeName, "BIN");
    EXPECT_EQ(e.keyBlock, 7) << "the lowest free block";
    EXPECT_EQ(loadLE16(image, entryOffset(2, 1) + 0x25), 2);
    EXPECT_EQ(loadLE16(image, 2 * 512 + 37), 1);
    EXPECT_EQ(readBack(image, e), data);
    if (c.length == 0) {
      for (int i = 0; i < 512; ++i) ASSERT_EQ(image[7 * 512 + i], 0);
    }
    if (c.storage == 2) {
      EXPECT_EQ(image[7 * 512 + 0], 8);
      EXPECT_EQ(image[7 * 512 + 1], 9);
    }
    for (int b = 7; b < 7 + c.blocksUsed; ++b) EXPECT_FALSE(fsfixture::prodosFree(image, b)) << b;
    EXPECT_TRUE(fsfixture::prodosFree(image, 7 + c.blocksUsed));
  }
  std::vector<uint8_t> image = fsfixture::prodosVolume(280);
  const std::vector<uint8_t> before = image;
  EXPECT_EQ(write(image, "BIG", std::vector<uint8_t>(131073)), 8);
  EXPECT_EQ(image, before);
}

TEST(ProDOSWrite, NamesReplacementAndLockedFiles) {
  const std::pair<std::string, bool> names[] = {
      {"ABCDEFGHIJKLMNO", true},   {"a.b.9", true}, {"1ABC", false}, {"AB-C", false},
      {"ABCDEFGHIJKLMNOP", false}, {"", false},     {".A", false},   {"A B", false}};
  for (const auto& [name, accepted] : names) {
    char out[16];
    EXPECT_EQ(ProDOS::normaliseFilename(name.c_str(), out, sizeof out), accepted) << name;
    std::vector<uint8_t> image = fsfixture::prodosVolume(280);
    EXPECT_EQ(write(image, name.c_str(), {1}), accepted ? 0 : 6) << name;
  }

  std::vector<uint8_t> image = fsfixture::prodosVolume(280);
  ASSERT_EQ(write(image, "ONE", fsfixture::pattern(2000, 1)), 0);
  ASSERT_EQ(write(image, "TWO", {1, 2}), 0);
  ASSERT_EQ(write(image, "ONE", fsfixture::pattern(100, 2)), 0);
  auto entries = catalog(image);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_STREQ(entries[0].name, "ONE");
  EXPECT_EQ(entries[0].storageType, 1);
  EXPECT_EQ(loadLE16(image, 2 * 512 + 37), 2);
  EXPECT_EQ(readBack(image, entries[0]), fsfixture::pattern(100, 2));
  // TWO kept block 12; ONE's five old blocks came back and its new one is 7.
  EXPECT_EQ(entries[0].keyBlock, 7);
  for (int b = 8; b <= 11; ++b) EXPECT_TRUE(fsfixture::prodosFree(image, b)) << b;

  image[entryOffset(2, 2) + 0x1E] = 0x01;  // TWO: read only
  std::vector<uint8_t> before = image;
  EXPECT_EQ(write(image, "TWO", {3}), 7);
  EXPECT_EQ(image, before);
  fsfixture::putEntry(image, 2, 3, 0xD, "SUB", 0x0F, 20, 512);
  before = image;
  EXPECT_EQ(write(image, "SUB", {3}), 7);
  EXPECT_EQ(image, before);
}

TEST(ProDOSWrite, NoRoomChangesNothing) {
  std::vector<uint8_t> image = fsfixture::prodosVolume(280);
  ASSERT_EQ(write(image, "OLD", fsfixture::pattern(1500, 1)), 0);
  // Leave blocks 200-204 free: five blocks, one short of a 5-block sapling.
  for (int b = 11; b < 280; ++b) {
    if (b < 200 || b > 204) image[6 * 512 + b / 8] &= uint8_t(~(0x80 >> (b % 8)));
  }
  std::vector<uint8_t> before = image;
  EXPECT_EQ(write(image, "NEW", fsfixture::pattern(2560, 1)), 9);
  EXPECT_EQ(image, before);
  // Replacing OLD frees its four blocks, yet a failed replacement leaves it.
  EXPECT_EQ(write(image, "OLD", fsfixture::pattern(512 * 9, 1)), 9);
  EXPECT_EQ(image, before);
  EXPECT_EQ(write(image, "OLD", fsfixture::pattern(512 * 8, 1)), 0);

  // A full volume directory is never extended.
  image = fsfixture::prodosVolume(280);
  for (int i = 0; i < 12 + 13 * 3; ++i) {
    ASSERT_EQ(write(image, numbered("F", i).c_str(), {uint8_t(i)}), 0) << i;
  }
  before = image;
  EXPECT_EQ(write(image, "ONE.MORE", {1}), 10);
  EXPECT_EQ(image, before);
  EXPECT_EQ(catalog(image).size(), 51u);

  std::vector<uint8_t> small(100000);
  EXPECT_EQ(write(small, "A", {1}), 4);
  std::vector<uint8_t> blank(143360);
  EXPECT_EQ(write(blank, "A", {1}), 5);
  image = fsfixture::prodosVolume(280);
  fsfixture::storeLE16(image, 2 * 512 + 39, 280);
  EXPECT_EQ(write(image, "A", {1}), 5);
}

TEST(ProDOSWrite, DosOrderFloppiesAreWrittenInTheirOwnOrder) {
  std::vector<uint8_t> image = toDosOrder(fsfixture::prodosVolume(280));
  const std::vector<uint8_t> data = fsfixture::pattern(1300, 5);
  ASSERT_EQ(write(image, "DOSORDER", data), 0);
  auto entries = catalog(image);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(readBack(image, entries[0]), data);
  // Data block 8 is track 1, ProDOS pieces 0 and 1: DOS sectors 0 and 14.
  EXPECT_EQ(image[4096 + 0 * 256], data[0]);
  EXPECT_EQ(image[4096 + 14 * 256], data[256]);
  // Read as a ProDOS-order disk it is the same volume.
  const std::vector<uint8_t> prodosOrder = toDosOrder(image);
  bool dos = true;
  ASSERT_TRUE(ProDOS::detectSectorOrder(prodosOrder.data(), prodosOrder.size(), &dos));
  EXPECT_FALSE(dos);
  EXPECT_EQ(readBack(prodosOrder, catalog(prodosOrder).at(0)), data);
}

TEST(ProDOSWrite, SystemBlocksAreNeverGivenToAFile) {
  // A damaged file whose index names the directory and the bitmap: replacing
  // it must not free those blocks for the new data.
  std::vector<uint8_t> image = fsfixture::prodosVolume(280);
  fsfixture::putEntry(image, 2, 1, 2, "BAD", 0x06, 7, 1024);
  image[6 * 512 + 0] &= 0x7F;                                       // block 0 used (boot)
  image[6 * 512 + 0] &= uint8_t(~0x01);                             // block 7 used
  for (int i = 0; i < 5; ++i) image[7 * 512 + i] = uint8_t(2 + i);  // blocks 2-6
  image[7 * 512 + 5] = 0xFF;                                        // and one far outside the volume
  image[7 * 512 + 256 + 5] = 0x7F;
  fsfixture::storeLE16(image, 2 * 512 + 37, 1);
  ASSERT_EQ(write(image, "BAD", fsfixture::pattern(1500, 3)), 0);
  const auto entries = catalog(image);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_GE(entries[0].keyBlock, 7);
  for (int b = 2; b <= 6; ++b) EXPECT_FALSE(fsfixture::prodosFree(image, b)) << b;
  EXPECT_EQ(readBack(image, entries[0]), fsfixture::pattern(1500, 3));
  EXPECT_EQ(image[2 * 512 + 4], 0xF4) << "the volume header survived";
}

TEST(ProDOSWrite, TheBlockAtTheVolumeLimitIsNeverFree) {
  // A 300-block image whose volume ends at block 280; the bitmap's bits for
  // 280 onwards say free, but those blocks are not the volume's.
  std::vector<uint8_t> image = fsfixture::prodosVolume(300);
  fsfixture::storeLE16(image, 2 * 512 + 4 + 0x25, 280);
  for (int b = 7; b < 280; ++b) image[6 * 512 + b / 8] &= uint8_t(~(0x80 >> (b % 8)));
  ASSERT_TRUE(fsfixture::prodosFree(image, 280));
  std::vector<uint8_t> before = image;
  EXPECT_EQ(write(image, "A", {1}), 9);
  EXPECT_EQ(image, before);

  // A damaged sapling whose index names blocks 279 and 280: replacing it
  // gives back 279 and leaves the bit of 280 alone.
  image[6 * 512 + 280 / 8] &= uint8_t(~(0x80 >> (280 % 8)));
  fsfixture::putEntry(image, 2, 1, 2, "BAD", 0x06, 278, 1024);
  fsfixture::storeLE16(image, 2 * 512 + 37, 1);
  image[278 * 512 + 0] = 279 & 0xFF;
  image[278 * 512 + 256] = 279 >> 8;
  image[278 * 512 + 1] = 280 & 0xFF;
  image[278 * 512 + 257] = 280 >> 8;
  ASSERT_EQ(write(image, "BAD", {1}), 0);
  EXPECT_FALSE(fsfixture::prodosFree(image, 280));
  EXPECT_TRUE(fsfixture::prodosFree(image, 279));

  // Freeing by hand stops at the image's end: block 300 has no bit to free.
  before = image;
  ProDOS::freeFileBlocks(image.data(), image.size(), false, 6, 1, 300);
  EXPECT_EQ(image, before);
  image[6 * 512 + 299 / 8] &= uint8_t(~(0x80 >> (299 % 8)));
  ProDOS::freeFileBlocks(image.data(), image.size(), false, 6, 1, 299);
  EXPECT_TRUE(fsfixture::prodosFree(image, 299));
}

// A full 5.25-inch volume with only its last block, 279, free. The bitmap
// byte that holds 279 also holds bits for 280-287, blocks the volume does
// not have; a bitmap with those bits set must not make them free. The last
// block goes to a file, and after it nothing more fits.
TEST(ProDOSWrite, TheLastFreeBlockIsTheVolumesLastAndNothingPastIt) {
  std::vector<uint8_t> full = fsfixture::prodosVolume(280);
  for (int b = 7; b < 279; ++b) full[6 * 512 + b / 8] &= uint8_t(~(0x80 >> (b % 8)));
  full[6 * 512 + 35] = 0xFF;  // 280-287: past the volume's end
  ASSERT_TRUE(fsfixture::prodosFree(full, 279));

  // Through the file writer: the file's one block is 279 and reads back.
  std::vector<uint8_t> image = full;
  ASSERT_EQ(write(image, "LAST", fsfixture::pattern(300, 7)), 0);
  auto entries = catalog(image);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].keyBlock, 279);
  EXPECT_FALSE(fsfixture::prodosFree(image, 279));
  EXPECT_EQ(readBack(image, entries[0]), fsfixture::pattern(300, 7));
  const std::vector<uint8_t> before = image;
  EXPECT_EQ(write(image, "MORE", {1}), 9) << "only blocks past the volume's end are left";
  EXPECT_EQ(image, before);
  EXPECT_EQ(catalog(image).size(), 1u);

  // Through the block allocator, on the whole image and with a larger limit.
  for (const int limit : {280, 300}) {
    SCOPED_TRACE(limit);
    image = full;
    int block = -1;
    ASSERT_TRUE(ProDOS::allocateBlock(image.data(), image.size(), false, 6, limit, &block));
    EXPECT_EQ(block, 279);
    block = -1;
    EXPECT_FALSE(ProDOS::allocateBlock(image.data(), image.size(), false, 6, limit, &block));
    EXPECT_EQ(block, -1);
  }
}

TEST(ProDOSRead, SparseSaplingsAndTrees) {
  std::vector<uint8_t> image = fsfixture::prodosVolume(1600, "BIG");
  // Sapling with index at 20: entry 0 -> 21, entry 1 sparse, entry 2 -> 22.
  image[20 * 512 + 0] = 21;
  image[20 * 512 + 2] = 22;
  std::memset(&image[21 * 512], 0xAA, 512);
  std::memset(&image[22 * 512], 0xBB, 512);
  fsfixture::putEntry(image, 2, 1, 2, "SPARSE", 0x06, 20, 1536);
  // Tree with master at 30: index 31 (-> 32), then a sparse index, then 33 (-> 34).
  image[30 * 512 + 0] = 31;
  image[30 * 512 + 2] = 33;
  image[31 * 512 + 0] = 32;
  image[33 * 512 + 0] = 34;
  std::memset(&image[32 * 512], 0xCC, 512);
  std::memset(&image[34 * 512], 0xDD, 512);
  fsfixture::putEntry(image, 2, 2, 3, "TREE", 0x06, 30, 2 * 131072 + 512);

  const auto entries = catalog(image);
  ASSERT_EQ(entries.size(), 2u);
  const auto sparse = readBack(image, entries[0]);
  ASSERT_EQ(sparse.size(), 1536u);
  EXPECT_EQ(sparse[0], 0xAA);
  EXPECT_EQ(sparse[511], 0xAA);
  for (int i = 512; i < 1024; ++i) ASSERT_EQ(sparse[i], 0) << i;
  EXPECT_EQ(sparse[1024], 0xBB);

  const auto tree = readBack(image, entries[1]);
  ASSERT_EQ(tree.size(), 2u * 131072 + 512);
  EXPECT_EQ(tree[0], 0xCC);
  EXPECT_EQ(tree[512], 0);
  for (size_t i = 131072; i < 2 * 131072; ++i) ASSERT_EQ(tree[i], 0) << i;
  EXPECT_EQ(tree[2 * 131072], 0xDD);

  EXPECT_EQ(readBack(image, entries[1], 1000).size(), 1000u);
  ProDOSCatalogEntry directory = entries[0];
  directory.isDirectory = true;
  EXPECT_EQ(readBack(image, directory).size(), 0u);

  // Freeing a tree gives back every block it has.
  for (int b : {30, 31, 32, 33, 34}) ProDOS::setBlockAllocated(image.data(), image.size(), false, 6, b, true);
  for (int b : {30, 31, 32, 33, 34}) EXPECT_FALSE(ProDOS::isBlockFree(image.data(), image.size(), false, 6, b));
  ProDOS::freeFileBlocks(image.data(), image.size(), false, 6, 3, 30);
  for (int b : {30, 31, 32, 33, 34}) EXPECT_TRUE(ProDOS::isBlockFree(image.data(), image.size(), false, 6, b)) << b;
  int block = 0;
  ASSERT_TRUE(ProDOS::allocateBlock(image.data(), image.size(), false, 6, 1600, &block));
  EXPECT_EQ(block, 7);
  EXPECT_FALSE(ProDOS::isBlockFree(image.data(), image.size(), false, 6, 7));
}

TEST(ProDOSRead, DirectoryLoopsAndLinksOutsideTheVolumeEnd) {
  std::vector<uint8_t> image = fsfixture::prodosVolume(280);
  // SUB (key 10) holds A and a subdirectory entry leading back to the volume
  // directory, and one leading to SUB itself.
  fsfixture::putEntry(image, 2, 1, 0xD, "SUB", 0x0F, 10, 512);
  fsfixture::putEntry(image, 10, 0, 0xE, "SUB", 0, 0, 0);
  fsfixture::putEntry(image, 10, 1, 1, "A", 0x04, 11, 5);
  fsfixture::putEntry(image, 10, 2, 0xD, "BACK", 0x0F, 2, 512);
  fsfixture::putEntry(image, 10, 3, 0xD, "SELF", 0x0F, 10, 512);
  // The volume directory's last block links back to its first.
  fsfixture::storeLE16(image, 5 * 512 + 2, 2);
  const auto entries = catalog(image);
  std::vector<std::string> paths;
  for (const auto& e : entries) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"SUB", "SUB/A", "SUB/BACK", "SUB/SELF"}));

  // A directory link outside the image ends the chain.
  fsfixture::storeLE16(image, 2 * 512 + 2, 60000);
  EXPECT_EQ(catalog(image).size(), 4u);
  std::vector<ProDOSCatalogEntry> list(20);
  EXPECT_EQ(ProDOS::readDirectory(image.data(), image.size(), 2, "", list.data(), 20), 1);
  EXPECT_EQ(ProDOS::readDirectory(image.data(), image.size(), 9999, "", list.data(), 20), 0);
  // The writer walks the same chain and finds a free entry in block 2.
  EXPECT_EQ(write(image, "NEW", {1}), 0);

  // A loop of full directory blocks: the writer ends and reports it full.
  image = fsfixture::prodosVolume(280);
  for (int i = 0; i < 25; ++i) ASSERT_EQ(write(image, numbered("F", i).c_str(), {1}), 0);
  fsfixture::storeLE16(image, 3 * 512 + 2, 2);
  const std::vector<uint8_t> before = image;
  EXPECT_EQ(write(image, "MORE", {1}), 10);
  EXPECT_EQ(image, before);
}

TEST(ProDOSRead, NamesPathsAndTypes) {
  const uint8_t raw[] = {0xC1, 0x42, 0x43};
  char out[16];
  ProDOS::parseFilename(raw, 3, out, 3);
  EXPECT_STREQ(out, "AB");
  std::vector<uint8_t> image = fsfixture::prodosVolume(280);
  const std::string longName(15, 'D');
  // Nine nested directories of 15-letter names, the last holding X.
  fsfixture::putEntry(image, 2, 1, 0xD, longName, 0x0F, 10, 512);
  for (int b = 10; b < 19; ++b) {
    fsfixture::putEntry(image, b, 0, 0xE, longName, 0, 0, 0);
    if (b < 18) {
      fsfixture::putEntry(image, b, 1, 0xD, longName, 0x0F, b + 1, 512);
    } else {
      fsfixture::putEntry(image, b, 1, 1, "X", 0xFC, 40, 1, 0x01);
    }
  }
  const auto entries = catalog(image);
  ASSERT_FALSE(entries.empty());
  const ProDOSCatalogEntry& deepest = entries.back();
  EXPECT_EQ(std::strlen(deepest.path), 127u);
  EXPECT_STREQ(deepest.typeName, "BAS");
  EXPECT_TRUE(deepest.locked);
  EXPECT_TRUE(entries[0].isDirectory);

  EXPECT_STREQ(ProDOS::getFileTypeName(0xFF), "SYS");
  EXPECT_STREQ(ProDOS::getFileTypeName(0xB3), "S16");
  EXPECT_STREQ(ProDOS::getFileTypeName(0x42), "???");
  EXPECT_EQ(ProDOS::mapFileTypeForViewer(0x04), 0);
  EXPECT_EQ(ProDOS::mapFileTypeForViewer(0xFA), 1);
  EXPECT_EQ(ProDOS::mapFileTypeForViewer(0xFC), 2);
  EXPECT_EQ(ProDOS::mapFileTypeForViewer(0xFF), 4);
  EXPECT_EQ(ProDOS::mapFileTypeForViewer(0x06), 4);
  EXPECT_EQ(ProDOS::mapFileTypeForViewer(0x0F), -1);
}

}  // namespace
}  // namespace k7m
