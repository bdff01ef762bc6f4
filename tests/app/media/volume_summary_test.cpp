// ctest-labels: real
#include "app/media/volume_summary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "support/testdata.h"

using namespace k7m::native;

namespace {

// A ProDOS volume of `blocks` blocks (the header may claim another count),
// with the bitmap at block 6 and blocks 0..used-1 allocated.
std::vector<uint8_t> volume(size_t imageBlocks, uint32_t headerBlocks, uint32_t used, const char* name = "DEMO") {
  std::vector<uint8_t> img(imageBlocks * 512, 0);
  // The volume directory starts at block 2, byte 1024. Its first four bytes link to other
  // directory blocks, so the header begins at 1028, and each h[n] below is image byte 1028 + n.
  uint8_t* h = img.data() + 1028;
  const size_t len = std::strlen(name);
  // The high nibble 0xF marks a volume directory header and the low nibble holds the name's
  // length: "DEMO" gives 0xF4. A name may therefore have at most 15 characters.
  h[0] = uint8_t(0xF0 | len);
  std::memcpy(h + 1, name, len);
  h[31] = 0x27, h[32] = 0x0D;
  h[33] = 5, h[34] = 0;  // five files
  h[35] = 6, h[36] = 0;
  // Stored low byte first: 280 is 0x118, so 0x18 goes to byte 1065 and 0x01 to byte 1066.
  h[37] = uint8_t(headerBlocks), h[38] = uint8_t(headerBlocks >> 8);
  uint8_t* map = img.data() + 6 * 512;
  // A set bit means a free block, with the lowest block in the top bit: block 8 is 0x80 of byte 1.
  // Used blocks keep their zero bits. The size check stops the writes at the image's end when the
  // header claims more blocks than the bitmap has room for.
  for (uint32_t b = used; b < headerBlocks && 6 * 512 + b / 8 < img.size(); ++b) map[b / 8] |= uint8_t(0x80 >> (b % 8));
  return img;
}

}  // namespace

TEST(VolumeSummary, FloppyVolumeCountsBlocksAndFillsTheMap) {
  auto img = volume(280, 280, 8);
  const VolumeSummary s = summariseVolume(img.data(), img.size(), 384);
  ASSERT_TRUE(s.valid);
  EXPECT_EQ(s.name, "/DEMO");
  EXPECT_EQ(s.totalBlocks, 280u);
  EXPECT_EQ(s.freeBlocks, 272u);
  EXPECT_EQ(s.fileCount, 5);
  ASSERT_EQ(s.cellUse.size(), 384u);
  int empty = 0, full = 0;
  // With fewer blocks than cells, a cell holds one block or none, so no cell straddles block 8 and
  // its use is exactly 0 or 1.
  for (uint32_t c = 0; c < 384; ++c) {
    const uint32_t first = cellFirstBlock(int(c), 280, 384), next = cellFirstBlock(int(c) + 1, 280, 384);
    if (first == next) {
      ++empty;
      EXPECT_EQ(s.cellUse[c], 0.0f) << c;
    } else if (next <= 8) {
      ++full;
      EXPECT_EQ(s.cellUse[c], 1.0f) << c;
    } else if (first >= 8) {
      EXPECT_EQ(s.cellUse[c], 0.0f) << c;
    }
  }
  // Each of the 280 blocks has a cell to itself, which leaves 384 - 280 = 104 without one.
  EXPECT_EQ(empty, 104);
  EXPECT_GT(full, 0);
}

TEST(VolumeSummary, NameWithTopBitsSetReadsAsAscii) {
  auto img = volume(280, 280, 8, "HIGH");
  // Byte 1029 is the name's first character; the length byte before it stays as it was.
  for (int i = 0; i < 4; ++i) img[1029 + i] |= 0x80;
  EXPECT_EQ(summariseVolume(img.data(), img.size(), 0).name, "/HIGH");
}

TEST(VolumeSummary, HeaderClaimingMoreBlocksIsReadOverTheBlocksPresent) {
  auto img = volume(100, 280, 8);
  const VolumeSummary s = summariseVolume(img.data(), img.size(), 10);
  ASSERT_TRUE(s.valid);
  EXPECT_EQ(s.totalBlocks, 100u);
  EXPECT_EQ(s.freeBlocks, 92u);
  // Ten blocks to a cell: cell 0 covers blocks 0 to 9, eight of them used, and cell 9 covers 90 to
  // 99, all free.
  EXPECT_TRUE(s.cellUse.size() == 10 && s.cellUse[0] > 0.0f && s.cellUse[9] == 0.0f);
}

TEST(VolumeSummary, UnrecognisedImagesAreNotValid) {
  struct Case {
    const char* what;
    size_t offset;  // byte to change, or SIZE_MAX to truncate instead
    uint8_t value;
    size_t size;
  };
  const Case cases[] = {
      {"storage type", 1028, 0xE4, 280 * 512},   {"empty name", 1028, 0xF0, 280 * 512},
      {"entry length", 1059, 0x28, 280 * 512},   {"entries per block", 1060, 0x0C, 280 * 512},
      {"zero total", 1065, 0, 280 * 512},        {"zero bitmap pointer", 1063, 0, 280 * 512},
      {"bitmap past the end", SIZE_MAX, 0, 6 * 512}, {"shorter than three blocks", SIZE_MAX, 0, 1535},
  };
  for (const Case& c : cases) {
    auto img = volume(280, 280, 8);
    if (c.offset != SIZE_MAX) img[c.offset] = c.value;
    // The total takes two bytes. Clearing only the low one of 0x118 would leave 256, still a
    // plausible count.
    if (c.offset == 1065) img[1066] = 0;
    // Truncation is done through the size passed in; the buffer itself keeps all 280 blocks.
    const VolumeSummary s = summariseVolume(img.data(), c.size, 384);
    EXPECT_FALSE(s.valid) << c.what;
    EXPECT_TRUE(s.name.empty() && s.cellUse.empty() && s.freeBlocks == 0 && s.fileCount == 0) << c.what;
    // The block count comes from the image's size even when the volume is rejected: 1535 bytes
    // give 2.
    EXPECT_EQ(s.totalBlocks, c.size / 512) << c.what;
  }
  EXPECT_FALSE(summariseVolume(nullptr, 280 * 512, 384).valid);
}

TEST(VolumeSummary, CellMapping) {
  // The last block lands in the last cell that holds any block.
  EXPECT_EQ(cellForBlock(1599, 1600, 384), 383u);
  EXPECT_EQ(cellForBlock(5000, 1600, 384), 383u);
  // 279 * 384 / 280 is 382.6, rounded down, so cell 383 stays empty on a floppy. Block numbers
  // past the end give the same cell as the last block.
  EXPECT_EQ(cellForBlock(279, 280, 384), 382u);
  EXPECT_EQ(cellForBlock(5000, 280, 384), 382u);
  EXPECT_EQ(cellForBlock(0, 280, 384), 0u);
  EXPECT_EQ(cellForBlock(65534, 65535, 384), 383u);
  EXPECT_EQ(cellForBlock(10, 0, 384), 0u);
  EXPECT_EQ(cellForBlock(10, 280, 0), 0u);
  EXPECT_EQ(cellFirstBlock(0, 280, 384), 0u);
  // The index one past the last cell gives the total, so cell + 1 can close the last cell's range
  // too.
  EXPECT_EQ(cellFirstBlock(384, 280, 384), 280u);
  EXPECT_EQ(cellFirstBlock(384, 65535, 384), 65535u);
  EXPECT_EQ(cellFirstBlock(3, 280, 0), 0u);
  // Every block falls in the cell whose range holds it.
  for (uint32_t total : {280u, 1600u, 65535u})
    for (uint32_t b = 0; b < total; b += 7) {
      const uint32_t c = cellForBlock(b, total, 384);
      EXPECT_LE(cellFirstBlock(int(c), total, 384), b);
      EXPECT_GT(cellFirstBlock(int(c) + 1, total, 384), b);
    }
}

TEST(VolumeSummary, RealProDosVolumes) {
  const auto path = tessan::test::testdataPath("disks/prodos-2.4.3.po");
  TESSAN_REQUIRE_FILE(path);
  const auto img = tessan::test::readBytes(path);
  ASSERT_TRUE(img);
  const VolumeSummary s = summariseVolume(img->data(), img->size(), 384);
  ASSERT_TRUE(s.valid);
  EXPECT_EQ(s.name, "/PRODOS.2.4.3");
  EXPECT_EQ(s.totalBlocks, 280u);
  EXPECT_EQ(s.fileCount, 17);
  EXPECT_GT(s.freeBlocks, 0u);
  EXPECT_LT(s.freeBlocks, 280u);
  // The map's used blocks add up to what the bitmap does not mark free.
  double used = 0;
  for (int c = 0; c < 384; ++c)
    used += s.cellUse[size_t(c)] * (cellFirstBlock(c + 1, 280, 384) - cellFirstBlock(c, 280, 384));
  EXPECT_NEAR(used, 280.0 - s.freeBlocks, 0.01);

  const auto blank = tessan::test::testdataPath("disks/blank-800k.po");
  TESSAN_REQUIRE_FILE(blank);
  const auto b = tessan::test::readBytes(blank);
  ASSERT_TRUE(b);
  const VolumeSummary v = summariseVolume(b->data(), b->size(), 1);
  ASSERT_TRUE(v.valid);
  EXPECT_EQ(v.totalBlocks, 1600u);
  EXPECT_EQ(v.fileCount, 0);
  EXPECT_GT(v.freeBlocks, 1500u);

  const auto dos = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(dos);
  const auto d = tessan::test::readBytes(dos);
  ASSERT_TRUE(d);
  // A DOS 3.3 disk has the size of a 280-block volume, so only its contents can rule it out.
  EXPECT_FALSE(summariseVolume(d->data(), d->size(), 384).valid);
}
