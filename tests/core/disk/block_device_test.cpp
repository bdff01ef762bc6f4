#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/block_device.h"
#include "core/state_stream.h"
#include "disk_test_support.h"

namespace {

using k7m::BlockDevice;
using k7m::BlockImageError;

void put32(std::vector<uint8_t>& file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A 2IMG file: the 64-byte header, the data chunk (each byte tells its offset
// within the chunk), then a comment chunk.
struct TwoImg {
  uint16_t headerLength = 64;
  uint16_t version = 1;
  uint32_t format = 1;
  uint32_t flags = 0;
  uint32_t blocks = 0;
  uint32_t dataOffset = 64;
  uint32_t dataLength = 0;
  std::string comment = "a comment";

  std::vector<uint8_t> build() const {
    std::vector<uint8_t> file(std::max<size_t>(64, dataOffset) + dataLength + comment.size(), 0);
    const char magic[] = "2IMGTEST";
    for (size_t i = 0; i < 8; ++i) file[i] = static_cast<uint8_t>(magic[i]);
    file[8] = static_cast<uint8_t>(headerLength);
    file[9] = static_cast<uint8_t>(headerLength >> 8);
    file[10] = static_cast<uint8_t>(version);
    file[11] = static_cast<uint8_t>(version >> 8);
    put32(file, 12, format);
    put32(file, 16, flags);
    put32(file, 20, blocks);
    put32(file, 24, dataOffset);
    put32(file, 28, dataLength);
    if (!comment.empty()) {
      put32(file, 32, static_cast<uint32_t>(dataOffset + dataLength));
      put32(file, 36, static_cast<uint32_t>(comment.size()));
    }
    for (uint32_t i = 0; i < dataLength; ++i) file[dataOffset + i] = static_cast<uint8_t>((i >> 8) ^ i);
    for (size_t i = 0; i < comment.size(); ++i) file[dataOffset + dataLength + i] = static_cast<uint8_t>(comment[i]);
    return file;
  }
};

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed);
  return bytes;
}

TEST(BlockDevice, RawImages) {
  struct Case {
    size_t length;
    bool accepted;
    uint16_t blocks;
    BlockImageError why;
  };
  const Case cases[] = {
      {0, false, 0, BlockImageError::Empty},
      {3, false, 0, BlockImageError::ShortOfABlock},
      {64, false, 0, BlockImageError::ShortOfABlock},
      {511, false, 0, BlockImageError::ShortOfABlock},
      {512, true, 1, BlockImageError::None},
      {1023, true, 1, BlockImageError::None},
      {143'360, true, 280, BlockImageError::None},
      {32u * 1024 * 1024, true, 65535, BlockImageError::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    BlockDevice device;
    const std::vector<uint8_t> file(c.length, 0x5A);
    EXPECT_EQ(k7m::blockImageError(c.length ? file.data() : nullptr, c.length), c.why);
    EXPECT_EQ(device.load(c.length ? file.data() : nullptr, c.length, "disk.hdv"), c.accepted);
    EXPECT_EQ(device.blockCount, c.blocks);
    if (c.accepted) {
      EXPECT_EQ(device.dataOffset, 0u);
      EXPECT_FALSE(device.dosOrder);
      EXPECT_FALSE(device.locked);
      EXPECT_EQ(device.fileName, "disk.hdv");
      EXPECT_EQ(device.data.size(), c.length);
    }
  }
}

// A file named as a 2IMG whose first bytes are not the 2IMG signature is a
// damaged container, not a raw image of the bytes behind a lost header; the
// name alone never makes one of a file that does start with it.
TEST(BlockDevice, ATwoImgNameWithoutTheSignatureIsRefused) {
  TwoImg sound;
  sound.dataLength = 143'360;
  std::vector<uint8_t> lostMagic = sound.build();
  lostMagic[0] = '3';
  const std::vector<uint8_t> raw(143'360, 0x5A);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
    BlockImageError why;
  };
  const Case cases[] = {
      {"damaged.2mg", &lostMagic, BlockImageError::TwoImgHeader},
      {"/some/folder/DAMAGED.2MG", &lostMagic, BlockImageError::TwoImgHeader},
      {"raw.2mg", &raw, BlockImageError::TwoImgHeader},
      {"damaged.hdv", &lostMagic, BlockImageError::None},
      {"raw.po", &raw, BlockImageError::None},
      {"2mg", &raw, BlockImageError::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(k7m::blockImageError(c.bytes->data(), c.bytes->size(), c.name), c.why);
    BlockDevice device;
    EXPECT_EQ(device.load(c.bytes->data(), c.bytes->size(), c.name), c.why == BlockImageError::None);
    EXPECT_EQ(device.blockCount, c.why == BlockImageError::None ? 280 : 0);
  }
  // A sound one keeps its name and its header.
  const auto file = sound.build();
  BlockDevice device;
  EXPECT_TRUE(device.load(file.data(), file.size(), "sound.2mg"));
  EXPECT_EQ(device.dataOffset, sound.dataOffset);
}

// A DiskCopy 4.2 file holds its blocks behind an 84-byte header: taken as a
// raw image, every block would be read 84 bytes off. Known by its header
// whatever its name says (cut short too), it is refused as what it is; a raw
// image whose first bytes share some of the header's is read as before.
TEST(BlockDevice, ADiskCopyImageIsKnownByItsHeaderWhateverItsName) {
  REQUIRE_SAMPLE("blank-800k.po");
  const std::vector<uint8_t> blocks = disktest::sample("blank-800k.po");
  const std::vector<uint8_t> diskCopy = disktest::diskCopy42(blocks, "Blank");
  std::vector<uint8_t> cutShort = diskCopy;
  cutShort.resize(cutShort.size() - 512);
  const std::vector<uint8_t> fourHundred =
      disktest::diskCopy42(std::vector<uint8_t>(blocks.begin(), blocks.begin() + 409'600));
  // With the tags that follow the blocks (12 bytes a block), and a 1440K
  // disk's.
  std::vector<uint8_t> tagged = diskCopy;
  tagged[0x46] = 0x4B;  // 19,200 bytes
  tagged.resize(tagged.size() + 19'200, 0);
  std::vector<uint8_t> highDensity = disktest::diskCopy42(std::vector<uint8_t>(1'474'560, 0xF6));
  highDensity[0x50] = 3;
  // A header a byte off what DiskCopy writes: a name past 63 bytes, a disk
  // format it does not know, tags of another length.
  std::vector<uint8_t> longName = diskCopy;
  longName[0] = 64;
  std::vector<uint8_t> format4 = diskCopy;
  format4[0x50] = 4;
  std::vector<uint8_t> oddTags = tagged;
  oddTags[0x47] = 0x01;
  std::vector<uint8_t> word0000 = diskCopy;
  word0000[0x52] = 0x00;
  std::vector<uint8_t> word0101 = diskCopy;
  word0101[0x53] = 0x01;
  // A raw image with the header's private word, or its lengths, alone.
  std::vector<uint8_t> privateWord = blocks;
  privateWord[0x52] = 0x01;
  privateWord[0x53] = 0x00;
  std::vector<uint8_t> lengths = blocks;
  std::copy_n(diskCopy.begin() + 0x40, 8, lengths.begin() + 0x40);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
    BlockImageError why;
  };
  const Case cases[] = {
      {"blank.po", &diskCopy, BlockImageError::DiskCopy},
      {"blank.hdv", &diskCopy, BlockImageError::DiskCopy},
      {"blank.image", &diskCopy, BlockImageError::DiskCopy},
      {"BLANK", &diskCopy, BlockImageError::DiskCopy},
      {"small.po", &fourHundred, BlockImageError::DiskCopy},
      {"cut.po", &cutShort, BlockImageError::DiskCopy},
      {"tagged.po", &tagged, BlockImageError::DiskCopy},
      {"high-density.po", &highDensity, BlockImageError::DiskCopy},
      {"long-name.po", &longName, BlockImageError::None},
      {"format4.po", &format4, BlockImageError::None},
      {"odd-tags.po", &oddTags, BlockImageError::None},
      {"word-0000.po", &word0000, BlockImageError::None},
      {"word-0101.po", &word0101, BlockImageError::None},
      {"private.po", &privateWord, BlockImageError::None},
      {"lengths.po", &lengths, BlockImageError::None},
      {"blank-800k.po", &blocks, BlockImageError::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(k7m::blockImageError(c.bytes->data(), c.bytes->size(), c.name), c.why);
    BlockDevice device;
    EXPECT_EQ(device.load(c.bytes->data(), c.bytes->size(), c.name), c.why == BlockImageError::None);
  }
  // A state saved while a unit held such a file as a raw image (as it was
  // taken before) still loads: the unit took it when it went in.
  BlockDevice earlier;
  earlier.data = diskCopy;
  earlier.blockCount = static_cast<uint16_t>(diskCopy.size() / BlockDevice::BLOCK_SIZE);
  earlier.dataEnd = diskCopy.size();
  earlier.fileName = "blank.po";
  std::vector<uint8_t> record(earlier.getStateSize());
  ASSERT_EQ(earlier.serialize(record.data(), record.size()), record.size());
  BlockDevice restored;
  EXPECT_EQ(restored.deserialize(record.data(), record.size()), record.size());
  EXPECT_EQ(restored.data, diskCopy);
  // The test material's images load as they did.
  for (const char* name : {"blank-800k.po", "dos33-disk.2mg", "dos33-system-master.dsk", "prodos-2.4.3.po",
                           "prodos-disk.2mg", "prodos-simple-dir.po", "dos33-system-master-1983.po"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> file = disktest::sample(name);
    if (file.empty()) continue;
    EXPECT_EQ(k7m::blockImageError(file.data(), file.size(), name), BlockImageError::None);
  }
}

TEST(BlockDevice, TwoImgHeaders) {
  struct Case {
    const char* what;
    TwoImg image;
    bool accepted;
    uint16_t blocks;
    bool dos;
    BlockImageError why = BlockImageError::None;
  };
  TwoImg base;
  auto with = [&](auto change) {
    TwoImg image = base;
    change(image);
    return image;
  };
  const Case cases[] = {
      {"DOS order, 35 tracks", with([](TwoImg& i) {
         i.format = 0;
         i.dataLength = 143'360;
       }),
       true, 280, true},
      {"DOS order, partial track", with([](TwoImg& i) {
         i.format = 0;
         i.dataLength = 4'100;
       }),
       false, 0, false, BlockImageError::PartialTrack},
      {"ProDOS order, partial block", with([](TwoImg& i) { i.dataLength = 4'100; }), true, 8, false},
      {"800K, no block count", with([](TwoImg& i) { i.dataLength = 819'200; }), true, 1'600, false},
      {"block count from the header", with([](TwoImg& i) {
         i.dataLength = 819'200;
         i.blocks = 1'000;
       }),
       true, 1'000, false},
      {"format 7, which no 2IMG has", with([](TwoImg& i) {
         i.format = 7;
         i.dataLength = 1'024;
       }),
       false, 0, false, BlockImageError::TwoImgHeader},
      {"format 3, the first no 2IMG has", with([](TwoImg& i) {
         i.format = 3;
         i.dataLength = 1'024;
       }),
       false, 0, false, BlockImageError::TwoImgHeader},
      {"header length $FFFF", with([](TwoImg& i) {
         i.headerLength = 0xFFFF;
         i.dataLength = 1'024;
       }),
       false, 0, false, BlockImageError::TwoImgHeader},
      {"header reaching one byte into the data", with([](TwoImg& i) {
         i.headerLength = 65;
         i.dataLength = 1'024;
       }),
       false, 0, false, BlockImageError::TwoImgHeader},
      {"header of 64 bytes with the data after a gap", with([](TwoImg& i) {
         i.dataOffset = 80;
         i.dataLength = 1'024;
       }),
       true, 2, false},
      {"nibble format", with([](TwoImg& i) {
         i.format = 2;
         i.dataLength = 232'960;
       }),
       false, 0, false, BlockImageError::NibbleImage},
      {"header length 52, version 0", with([](TwoImg& i) {
         i.headerLength = 52;
         i.version = 0;
         i.dataLength = 1'024;
       }),
       false, 0, false, BlockImageError::TwoImgDamaged},
      {"header length 52, version 1", with([](TwoImg& i) {
         i.headerLength = 52;
         i.dataLength = 1'024;
       }),
       true, 2, false},
      {"data chunk ends the file", with([](TwoImg& i) {
         i.dataLength = 1'024;
         i.comment.clear();
         i.dataOffset = 64;
       }),
       true, 2, false},
      {"data offset inside the header", with([](TwoImg& i) {
         i.dataOffset = 16;
         i.dataLength = 1'024;
       }),
       false, 0, false, BlockImageError::TwoImgDamaged},
      {"more blocks than data", with([](TwoImg& i) {
         i.dataLength = 1'024;
         i.blocks = 3;
       }),
       true, 3, false},
      {"block count above 65,535 without the data", with([](TwoImg& i) {
         i.dataLength = 1'024;
         i.blocks = 70'000;
       }),
       true, 65'535, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockDevice device;
    const auto file = c.image.build();
    EXPECT_EQ(k7m::blockImageError(file.data(), file.size()), c.why);
    EXPECT_EQ(device.load(file.data(), file.size(), "x.2mg"), c.accepted);
    EXPECT_EQ(device.blockCount, c.blocks);
    if (c.accepted) {
      EXPECT_EQ(device.dosOrder, c.dos);
      EXPECT_EQ(device.dataOffset, c.image.dataOffset);
    }
  }

  // A header that claims data past the end of the file.
  TwoImg truncated = with([](TwoImg& i) { i.dataLength = 1'024; });
  auto file = truncated.build();
  file.resize(64 + 1'000);
  BlockDevice device;
  EXPECT_FALSE(device.load(file.data(), file.size(), "x.2mg"));
  EXPECT_EQ(k7m::blockImageError(file.data(), file.size()), BlockImageError::TwoImgDamaged);
  EXPECT_EQ(k7m::blockImageError(file.data(), 40), BlockImageError::TwoImgDamaged);  // cut inside the header
  put32(file, 24, static_cast<uint32_t>(file.size()));  // offset at the very end
  put32(file, 28, 0);
  EXPECT_FALSE(device.load(file.data(), file.size(), "x.2mg"));
}

// Blocks are read up to the end of the data chunk the header declares, or
// up to the end of the file when it declares none.
TEST(BlockDevice, BlocksPastTheDataChunkAreNotRead) {
  uint8_t out[512];
  TwoImg shortData;
  shortData.dataLength = 1'024;
  shortData.blocks = 3;
  shortData.comment = std::string(600, 'C');
  const auto shortFile = shortData.build();
  BlockDevice device;
  ASSERT_TRUE(device.load(shortFile.data(), shortFile.size(), "x.2mg"));
  EXPECT_TRUE(device.readBlock(1, out));
  EXPECT_FALSE(device.readBlock(2, out)) << "block 2 would be the comment chunk";
  const auto block = pattern(512, 4);
  EXPECT_FALSE(device.writeBlock(2, block.data()));

  // ProDOS order with no data length: the blocks run to the end of the file.
  TwoImg noLength;
  noLength.dataLength = 280 * 512;
  noLength.comment.clear();
  auto file = noLength.build();
  put32(file, 20, 280);
  put32(file, 28, 0);
  ASSERT_TRUE(device.load(file.data(), file.size(), "volume.2mg"));
  EXPECT_EQ(device.blockCount, 280);
  ASSERT_TRUE(device.readBlock(279, out));
  EXPECT_EQ(0, std::memcmp(out, file.data() + 64 + 279 * 512, 512));
  ASSERT_TRUE(device.writeBlock(279, block.data()));
  file.resize(file.size() - 1);
  ASSERT_TRUE(device.load(file.data(), file.size(), "volume.2mg"));
  EXPECT_FALSE(device.readBlock(279, out)) << "the last block is cut short";
  EXPECT_TRUE(device.readBlock(278, out));
}

TEST(BlockDevice, BlockCountsCapAt65535) {
  TwoImg image;
  image.dataLength = 65'536u * 512u;
  image.comment.clear();
  image.blocks = 70'000;
  const auto file = image.build();
  BlockDevice device;
  ASSERT_TRUE(device.load(file.data(), file.size(), "big.2mg"));
  EXPECT_EQ(device.blockCount, 65'535);
}

TEST(BlockDevice, DosOrderPlacesBlocksOnSectorPairs) {
  TwoImg image;
  image.format = 0;
  image.dataLength = 143'360;
  const auto file = image.build();
  BlockDevice device;
  ASSERT_TRUE(device.load(file.data(), file.size(), "dos.2mg"));
  const int pairs[8][2] = {{0, 14}, {13, 12}, {11, 10}, {9, 8}, {7, 6}, {5, 4}, {3, 2}, {1, 15}};
  for (uint16_t block = 0; block < 16; ++block) {
    const auto [first, second] = device.halves(block);
    const size_t track = 64 + (block / 8) * 4096;
    EXPECT_EQ(first, track + pairs[block % 8][0] * 256u) << block;
    EXPECT_EQ(second, track + pairs[block % 8][1] * 256u) << block;
  }
  uint8_t out[512];
  ASSERT_TRUE(device.readBlock(7, out));
  EXPECT_EQ(0, std::memcmp(out, file.data() + 64 + 1 * 256, 256));
  EXPECT_EQ(0, std::memcmp(out + 256, file.data() + 64 + 15 * 256, 256));
}

// What differs from the file: the blocks written since the load or the last
// save, as runs of the file's bytes, joined where they touch (a DOS-order
// block's halves lie apart on its track); a refused write adds nothing, and
// after a state load or a change not recorded nothing is known.
TEST(BlockDevice, TheChangedRangesAreTheBlocksWrittenSinceTheFileMatched) {
  using Ranges = std::vector<std::pair<size_t, size_t>>;
  TwoImg prodos;
  prodos.dataLength = 64 * 512;
  TwoImg dos = prodos;
  dos.format = 0;
  const auto block = pattern(512, 3);
  struct Case {
    const char* what;
    const TwoImg* image;
    std::vector<uint16_t> written;
    Ranges ranges;
  };
  const Case cases[] = {
      {"nothing written", &prodos, {}, {}},
      {"one block", &prodos, {5}, {{64 + 5 * 512, 512}}},
      {"the first and the last block", &prodos, {0, 63}, {{64, 512}, {64 + 63 * 512, 512}}},
      {"neighbours, in any order, one twice", &prodos, {9, 7, 8, 8}, {{64 + 7 * 512, 3 * 512}}},
      {"a block past the end", &prodos, {64}, {}},
      // Block 7 is sectors 1 and 15 of track 0, block 8 sectors 0 and 14 of
      // track 1: the last sector of one track touches the first of the next.
      {"DOS order", &dos, {7, 8}, {{64 + 256, 256}, {64 + 15 * 256, 512}, {64 + 4096 + 14 * 256, 256}}},
      {"a whole DOS-order track", &dos, {0, 1, 2, 3, 4, 5, 6, 7}, {{64, 4096}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = c.image->build();
    BlockDevice device;
    ASSERT_TRUE(device.load(file.data(), file.size(), "x.2mg"));
    for (const uint16_t b : c.written) device.writeBlock(b, block.data());
    Ranges ranges = {{1, 1}};
    ASSERT_TRUE(device.changedRanges(ranges));
    EXPECT_EQ(ranges, c.ranges);
    // The file would now hold the image: the ranges are where it differed.
    std::vector<uint8_t> patched = file;
    for (const auto& [offset, length] : ranges)
      std::copy_n(device.data.begin() + std::ptrdiff_t(offset), length, patched.begin() + std::ptrdiff_t(offset));
    EXPECT_EQ(patched, device.data);
    device.markSaved();
    EXPECT_FALSE(device.modified);
    ASSERT_TRUE(device.changedRanges(ranges));
    EXPECT_TRUE(ranges.empty());
  }

  const auto file = prodos.build();
  BlockDevice device;
  ASSERT_TRUE(device.load(file.data(), file.size(), "x.2mg"));
  device.locked = true;
  EXPECT_FALSE(device.writeBlock(2, block.data()));
  device.locked = false;
  Ranges ranges;
  ASSERT_TRUE(device.changedRanges(ranges));
  EXPECT_TRUE(ranges.empty()) << "a refused write counted";
  device.markChangedWhole();
  EXPECT_TRUE(device.modified);
  EXPECT_FALSE(device.changedRanges(ranges));
  device.markSaved();
  EXPECT_TRUE(device.changedRanges(ranges));
  // A state brings an image not known to match the file, changed or not.
  for (const bool changed : {false, true}) {
    BlockDevice saved;
    ASSERT_TRUE(saved.load(file.data(), file.size(), "x.2mg"));
    if (changed) saved.writeBlock(4, block.data());
    std::vector<uint8_t> record(saved.getStateSize());
    ASSERT_EQ(saved.serialize(record.data(), record.size()), record.size());
    BlockDevice restored;
    ASSERT_EQ(restored.deserialize(record.data(), record.size()), record.size());
    EXPECT_FALSE(restored.changedRanges(ranges)) << changed;
    restored.writeBlock(6, block.data());
    EXPECT_FALSE(restored.changedRanges(ranges)) << changed;
  }
  // A new image starts matching its file.
  ASSERT_TRUE(device.load(file.data(), file.size(), "y.2mg"));
  device.markChangedWhole();
  ASSERT_TRUE(device.load(file.data(), file.size(), "y.2mg"));
  EXPECT_TRUE(device.changedRanges(ranges));
  EXPECT_TRUE(ranges.empty());
}

TEST(BlockDevice, ReadsAndWritesStayInsideTheDataArea) {
  TwoImg image;
  image.dataLength = 4 * 512;
  image.comment = "COMMENT CHUNK";
  const auto file = image.build();
  BlockDevice device;
  ASSERT_TRUE(device.load(file.data(), file.size(), "x.2mg"));
  ASSERT_EQ(device.blockCount, 4);
  const auto block = pattern(512, 9);
  ASSERT_TRUE(device.writeBlock(3, block.data()));
  EXPECT_TRUE(device.modified);
  uint8_t out[512];
  ASSERT_TRUE(device.readBlock(3, out));
  EXPECT_EQ(0, std::memcmp(out, block.data(), 512));
  EXPECT_FALSE(device.writeBlock(4, block.data()));
  EXPECT_FALSE(device.readBlock(4, out));
  EXPECT_FALSE(device.readBlock(0, nullptr));
  EXPECT_FALSE(device.writeBlock(0, nullptr));
  // The comment chunk behind the data is never touched.
  size_t size = 0;
  const uint8_t* whole = device.exportData(&size);
  ASSERT_EQ(size, file.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(whole) + 64 + 2048, 13), "COMMENT CHUNK");
  EXPECT_EQ(0, std::memcmp(whole, file.data(), 64));
  const uint8_t* blocks = device.getBlockData(&size);
  EXPECT_EQ(blocks, whole + 64);
  EXPECT_EQ(size, file.size() - 64);

  // A raw image whose last block is cut short cannot address it.
  std::vector<uint8_t> raw(1'000, 1);
  ASSERT_TRUE(device.load(raw.data(), raw.size(), "raw.po"));
  EXPECT_EQ(device.blockCount, 1);
  EXPECT_TRUE(device.readBlock(0, out));
  EXPECT_FALSE(device.readBlock(1, out));
}

TEST(BlockDevice, LockedImagesReadButRefuseWrites) {
  TwoImg image;
  image.flags = 0x80000000u;
  image.dataLength = 1'024;
  const auto file = image.build();
  BlockDevice device;
  ASSERT_TRUE(device.load(file.data(), file.size(), "locked.2mg"));
  EXPECT_TRUE(device.locked);
  const auto block = pattern(512, 1);
  EXPECT_FALSE(device.writeBlock(0, block.data()));
  EXPECT_FALSE(device.modified);
  uint8_t out[512];
  EXPECT_TRUE(device.readBlock(1, out));
}

TEST(BlockDevice, ARefusedLoadKeepsTheImage) {
  const auto good = pattern(2'048, 3);
  BlockDevice device;
  ASSERT_TRUE(device.load(good.data(), good.size(), "good.hdv"));
  const auto block = pattern(512, 77);
  ASSERT_TRUE(device.writeBlock(2, block.data()));
  TwoImg bad;
  bad.format = 2;
  bad.dataLength = 512;
  const auto badFile = bad.build();
  EXPECT_FALSE(device.load(badFile.data(), badFile.size(), "bad.2mg"));
  EXPECT_FALSE(device.load(good.data(), 100, "short.hdv"));
  EXPECT_EQ(device.fileName, "good.hdv");
  EXPECT_EQ(device.blockCount, 4);
  EXPECT_TRUE(device.modified);
  uint8_t out[512];
  ASSERT_TRUE(device.readBlock(2, out));
  EXPECT_EQ(0, std::memcmp(out, block.data(), 512));
  ASSERT_TRUE(device.readBlock(0, out));
  EXPECT_EQ(0, std::memcmp(out, good.data(), 512));
}

TEST(BlockDevice, StateRecordRoundTripsAndRefusesDamage) {
  TwoImg image;
  image.format = 0;
  image.dataLength = 8'192;
  image.flags = 0x80000000u;
  const auto file = image.build();
  BlockDevice device;
  ASSERT_TRUE(device.load(file.data(), file.size(), "unit.2mg"));
  device.modified = true;

  const size_t size = device.getStateSize();
  EXPECT_EQ(size, 13 + 8 + file.size());
  std::vector<uint8_t> state(size);
  EXPECT_EQ(device.serialize(state.data(), size - 1), 0u);
  ASSERT_EQ(device.serialize(state.data(), size), size);
  // Flags, block count, data offset, the name after its 16-bit length, the
  // whole file after its 32-bit length.
  EXPECT_EQ(state[0], 0x0F);
  EXPECT_EQ(disktest::get16(state, 1), device.blockCount);
  EXPECT_EQ(disktest::get32(state, 3), 64u);
  EXPECT_EQ(disktest::get16(state, 7), 8u);
  EXPECT_EQ(std::string(state.begin() + 9, state.begin() + 17), "unit.2mg");
  EXPECT_EQ(disktest::get32(state, 17), file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), state.begin() + 21));

  // The same record on a stream, which ends where the record does.
  std::vector<uint8_t> stream;
  k7m::StateWriter writer(stream);
  ASSERT_TRUE(device.serialize(writer));
  writer.u8(0xA5);
  EXPECT_TRUE(std::equal(state.begin(), state.end(), stream.begin()));
  k7m::StateReader reader(stream.data(), stream.size());
  BlockDevice streamed;
  ASSERT_TRUE(streamed.deserialize(reader));
  EXPECT_EQ(reader.u8(), 0xA5);
  EXPECT_EQ(streamed.data, device.data);
  k7m::StateReader cutReader(stream.data(), size - 1);
  EXPECT_FALSE(streamed.deserialize(cutReader));
  EXPECT_EQ(streamed.fileName, "unit.2mg");

  BlockDevice restored;
  ASSERT_EQ(restored.deserialize(state.data(), state.size()), size);
  EXPECT_EQ(restored.blockCount, device.blockCount);
  EXPECT_TRUE(restored.locked);
  EXPECT_TRUE(restored.modified);
  EXPECT_TRUE(restored.dosOrder);
  EXPECT_EQ(restored.fileName, "unit.2mg");
  std::vector<uint8_t> again(size);
  ASSERT_EQ(restored.serialize(again.data(), size), size);
  EXPECT_EQ(again, state);

  // Truncations and a block count the image cannot hold are refused, and the
  // unit keeps what it had.
  BlockDevice target;
  const auto raw = pattern(1'024, 5);
  ASSERT_TRUE(target.load(raw.data(), raw.size(), "keep.po"));
  for (size_t cut : {size_t{0}, size_t{12}, size_t{13 + 3}, size - 1}) {
    EXPECT_EQ(target.deserialize(state.data(), cut), 0u) << cut;
  }
  std::vector<uint8_t> forged = state;
  forged[1] = 0xFF;  // 255 blocks in a 16-block image
  EXPECT_EQ(target.deserialize(forged.data(), forged.size()), 0u);
  forged = state;
  forged[3] = 0x00;  // data offset 0 would put block 0 over the header
  EXPECT_EQ(target.deserialize(forged.data(), forged.size()), 0u);
  EXPECT_EQ(target.fileName, "keep.po");
  EXPECT_EQ(target.blockCount, 2);

  // A record without an image empties the unit.
  BlockDevice empty;
  std::vector<uint8_t> emptyState(empty.getStateSize());
  ASSERT_EQ(empty.serialize(emptyState.data(), emptyState.size()), 13u);
  EXPECT_EQ(target.deserialize(emptyState.data(), emptyState.size()), 13u);
  EXPECT_TRUE(target.data.empty());
  EXPECT_EQ(target.blockCount, 0);
  EXPECT_TRUE(target.fileName.empty());
}

// Damaged headers: whatever a file's fields say, an accepted image never
// reads or writes a block outside its data area.
TEST(BlockDevice, DamagedHeadersNeverPlaceBlocksOutsideTheData) {
  TwoImg base;
  base.dataLength = 16 * 512;
  base.comment = "trailing comment";
  const auto original = base.build();
  std::mt19937 random(2026);
  int accepted = 0;
  for (int round = 0; round < 20'000; ++round) {
    auto file = original;
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int c = 0; c < changes; ++c) {
      const size_t field = 8 + 4 * (random() % 6);
      const uint32_t choices[] = {0,
                                  1,
                                  2,
                                  63,
                                  64,
                                  512,
                                  4'096,
                                  8'192,
                                  8'193,
                                  0xFFFFFFFFu,
                                  0x80000000u,
                                  static_cast<uint32_t>(file.size()),
                                  static_cast<uint32_t>(random())};
      put32(file, field, choices[random() % (sizeof(choices) / sizeof(choices[0]))]);
    }
    file.resize(file.size() - random() % 600);
    BlockDevice device;
    if (!device.load(file.data(), file.size(), "fuzz.2mg")) continue;
    ++accepted;
    ASSERT_LE(device.dataEnd, file.size());
    ASSERT_GE(device.dataOffset, 64u);
    uint8_t out[512];
    for (uint32_t block = 0; block < device.blockCount; ++block) {
      const auto [first, second] = device.halves(static_cast<uint16_t>(block));
      ASSERT_GE(first, device.dataOffset);
      ASSERT_GE(second, device.dataOffset);
      const bool inside = first + 256 <= device.dataEnd && second + 256 <= device.dataEnd;
      ASSERT_EQ(device.readBlock(static_cast<uint16_t>(block), out), inside) << block;
    }
  }
  EXPECT_GT(accepted, 100);
}

}  // namespace
