/*
 * Checks the 5.25-inch disk encoding: the 6-and-2 tables and data fields, the 4-and-4 address
 * values, a complete sector and the sector order tables. Encoded data goes back through the
 * matching decoder, and data fields also through a separate one from the test support, so a
 * mistake shared by encoder and decoder still shows. Single bytes are then spoiled to see which
 * errors are refused with and without the checksum.
 */
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "core/disk/gcr.h"
#include "disk_test_support.h"

namespace {

using namespace k7m;

TEST(Gcr, DecodeTableInvertsEncodeTableAndRejectsEverythingElse) {
  std::set<int> valid;
  for (int i = 0; i < 64; ++i) {
    valid.insert(GCR::ENCODE_6_AND_2[i]);
    EXPECT_EQ(GCR::DECODE_6_AND_2[GCR::ENCODE_6_AND_2[i]], i);
    // Strictly rising values cannot repeat, so the set ends up with 64 different bytes.
    if (i > 0) {
      EXPECT_LT(GCR::ENCODE_6_AND_2[i - 1], GCR::ENCODE_6_AND_2[i]);
    }
  }
  EXPECT_EQ(GCR::ENCODE_6_AND_2[0], 0x96);
  EXPECT_EQ(GCR::ENCODE_6_AND_2[63], 0xFF);
  for (int b = 0; b < 256; ++b) {
    if (!valid.count(b)) {
      // The marker cannot be mistaken for data, because decoded values stop at 63.
      EXPECT_EQ(GCR::DECODE_6_AND_2[b], 0xFF) << b;
    }
  }
}

TEST(Gcr, ZeroSectorEncodesToAllLowestDiskBytes) {
  const uint8_t zeros[256] = {};
  const auto out = GCR::encode6and2(zeros);
  // 86 bytes for the low bit pairs, 256 for the upper six bits and 1 checksum.
  ASSERT_EQ(out.size(), 343u);
  for (uint8_t b : out) EXPECT_EQ(b, 0x96);
}

TEST(Gcr, RandomSectorsRoundTripAndMatchAnIndependentDecoder) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 200; ++round) {
    uint8_t data[256];
    for (auto& b : data) b = uint8_t(rng());
    // One round uses all ones, a pattern the generator would hardly ever produce.
    if (round == 1) std::memset(data, 0xFF, sizeof data);
    const auto field = GCR::encode6and2(data);
    uint8_t back[256] = {};
    ASSERT_TRUE(GCR::decode6and2(field.data(), back, true));
    EXPECT_EQ(0, std::memcmp(back, data, 256));
    uint8_t independent[256] = {};
    ASSERT_TRUE(disktest::decodeField(field.data(), independent));
    EXPECT_EQ(0, std::memcmp(independent, data, 256));
  }
}

TEST(Gcr, ChecksumIsComparedOnlyWhenAsked) {
  uint8_t data[256];
  for (int i = 0; i < 256; ++i) data[i] = uint8_t(i * 7);
  auto field = GCR::encode6and2(data);
  uint8_t out[256];

  auto wrongChecksum = field;
  wrongChecksum[342] = wrongChecksum[342] == 0x96 ? 0x97 : 0x96;
  EXPECT_FALSE(GCR::decode6and2(wrongChecksum.data(), out, true));
  ASSERT_TRUE(GCR::decode6and2(wrongChecksum.data(), out, false));
  EXPECT_EQ(0, std::memcmp(out, data, 256));

  auto notADiskByte = field;
  // With the check off, even an illegal byte in the checksum's place is ignored.
  notADiskByte[342] = 0x00;
  EXPECT_FALSE(GCR::decode6and2(notADiskByte.data(), out, true));
  EXPECT_TRUE(GCR::decode6and2(notADiskByte.data(), out, false));

  // The first and last byte of both groups, 0 to 85 and 86 to 341. An illegal data byte is refused
  // even when the checksum is not compared.
  for (size_t at : {size_t(0), size_t(85), size_t(86), size_t(341)}) {
    auto bad = field;
    bad[at] = 0xD5;  // a mark, never a data byte
    EXPECT_FALSE(GCR::decode6and2(bad.data(), out, false)) << at;
  }
}

TEST(Gcr, BuildSectorLaysOutBothFields) {
  uint8_t data[256];
  for (int i = 0; i < 256; ++i) data[i] = uint8_t(255 - i);
  const auto s = GCR::buildSector(254, 17, 9, data);
  // 14 sync bytes, 14 for the address field, 6 of gap, then 3 + 343 + 3 for the data field. The
  // encoded data therefore starts at 37 and its end mark at 380.
  ASSERT_EQ(s.size(), 383u);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(s[i], 0xFF);
  EXPECT_EQ(s[14], 0xD5);
  EXPECT_EQ(s[15], 0xAA);
  EXPECT_EQ(s[16], 0x96);
  EXPECT_EQ(GCR::decode4and4(s[17], s[18]), 254);
  EXPECT_EQ(GCR::decode4and4(s[19], s[20]), 17);
  EXPECT_EQ(GCR::decode4and4(s[21], s[22]), 9);
  // The address checksum is the XOR of volume, track and sector, here 230.
  EXPECT_EQ(GCR::decode4and4(s[23], s[24]), 254 ^ 17 ^ 9);
  EXPECT_EQ(s[25], 0xDE);
  for (int i = 28; i < 34; ++i) EXPECT_EQ(s[i], 0xFF);
  EXPECT_EQ(s[34], 0xD5);
  EXPECT_EQ(s[36], 0xAD);
  uint8_t back[256];
  ASSERT_TRUE(GCR::decode6and2(&s[37], back, true));
  EXPECT_EQ(0, std::memcmp(back, data, 256));
  EXPECT_EQ(s[380], 0xDE);
  EXPECT_EQ(s[382], 0xEB);
  std::vector<uint8_t> bytes(s.begin(), s.end());
  uint8_t sectors[16][256];
  // The result has one bit per sector found, so only sector 9 may be set.
  EXPECT_EQ(disktest::decodeTrack(bytes, 17, sectors), 1u << 9);
}

TEST(Gcr, FourAndFourRoundTripsEveryByte) {
  for (int v = 0; v < 256; ++v) {
    const uint8_t a = GCR::encode4and4High(uint8_t(v));
    const uint8_t b = GCR::encode4and4Low(uint8_t(v));
    // The fixed bits keep the top bit of both bytes set, whatever the value.
    EXPECT_EQ(a & 0xAA, 0xAA);
    EXPECT_EQ(b & 0xAA, 0xAA);
    EXPECT_EQ(GCR::decode4and4(a, b), v);
  }
}

TEST(Gcr, OrderTablesArePermutationsAndProDosExchangeIsItsOwnInverse) {
  std::set<int> dos(std::begin(GCR::DOS_PHYSICAL_TO_LOGICAL), std::end(GCR::DOS_PHYSICAL_TO_LOGICAL));
  std::set<int> pro(std::begin(GCR::PRODOS_PHYSICAL_TO_LOGICAL), std::end(GCR::PRODOS_PHYSICAL_TO_LOGICAL));
  EXPECT_EQ(dos.size(), 16u);
  EXPECT_EQ(pro.size(), 16u);
  for (int j = 0; j < 16; ++j) {
    EXPECT_EQ(GCR::PRODOS_TO_DOS_SECTOR[GCR::PRODOS_TO_DOS_SECTOR[j]], j);
    // A physical sector carries the same 256 bytes in either order.
    const int p = j;
    // Going from physical to ProDOS order and on to DOS order must match the direct table, or the
    // three tables disagree.
    EXPECT_EQ(GCR::PRODOS_TO_DOS_SECTOR[GCR::PRODOS_PHYSICAL_TO_LOGICAL[p]], GCR::DOS_PHYSICAL_TO_LOGICAL[p]);
  }
}

}  // namespace
