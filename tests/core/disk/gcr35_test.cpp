/*
 * Checks the 3.5-inch disk encoding from the inside out: single sectors, then the block numbering,
 * then whole tracks. Sectors and tracks are encoded from random data and decoded again, while
 * fixed lengths, address bytes and block numbers pin down the layout that a round trip alone would
 * not notice. Tracks are also rotated, asked for under the wrong side, or assembled by hand with
 * sector numbers that do not exist. Decoding must then find only what belongs to the requested
 * track and write nothing outside its blocks.
 */
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/gcr.h"
#include "core/disk/gcr35.h"
#include "disk_test_support.h"

namespace {

using namespace k7m;

using disktest::randomBytes;

TEST(Gcr35Sector, RoundTripsAnyContentAndChecksCorruption) {
  for (uint32_t seed : {1u, 2u, 3u, 99u}) {
    const auto sector = randomBytes(GCR35::SECTOR_BYTES, seed);
    uint8_t encoded[703];
    GCR35::encodeSector(sector.data(), encoded);
    // 0xFF is the decoder's answer for a byte that is not a disk byte, so this proves that the
    // encoder emits only legal ones.
    for (uint8_t b : encoded) ASSERT_NE(GCR35::decodeNibble(b), 0xFF);
    std::vector<uint8_t> back(GCR35::SECTOR_BYTES);
    ASSERT_TRUE(GCR35::decodeSector(encoded, back.data()));
    EXPECT_EQ(back, sector);

    // Each of the four checksum bytes, changed to another disk byte.
    for (int k = 699; k < 703; ++k) {
      uint8_t copy[703];
      std::copy(encoded, encoded + 703, copy);
      // Both values are legal disk bytes and the new one always differs from the old. The refusal
      // therefore comes from the checksum and not from an illegal byte.
      copy[k] = copy[k] == 0x96 ? 0x97 : 0x96;
      EXPECT_FALSE(GCR35::decodeSector(copy, back.data())) << "checksum byte " << k;
    }
    // A data byte changed: the checksums catch it, the bytes are still written.
    uint8_t copy[703];
    std::copy(encoded, encoded + 703, copy);
    copy[100] = copy[100] == 0x96 ? 0x97 : 0x96;
    EXPECT_FALSE(GCR35::decodeSector(copy, back.data()));
    // Zero is not a disk byte at all, which tests the other reason for refusing a sector.
    copy[100] = 0x00;
    EXPECT_FALSE(GCR35::decodeSector(copy, back.data()));
  }
}

TEST(Gcr35Sector, ZeroSectorIsAllTheFirstDiskByte) {
  const std::vector<uint8_t> zero(GCR35::SECTOR_BYTES, 0);
  uint8_t encoded[703];
  GCR35::encodeSector(zero.data(), encoded);
  // The checksums of an all-zero sector are zero as well, so their four bytes are included in
  // this.
  for (uint8_t b : encoded) ASSERT_EQ(b, 0x96);
}

TEST(Gcr35Geometry, BlockNumbers) {
  struct Case {
    int track, side, sector, sides, block;
  };
  // Tracks come in zones of 16 with 12, 11, 10, 9 and 8 sectors, and both sides of a track precede
  // the next track. Track 16 therefore starts at 16 * 2 * 12 = 384, and the last sector of track
  // 79 is block 1599. A sector past its zone's count, a side the disk lacks or a negative number
  // gives -1.
  const Case cases[] = {
      {0, 0, 0, 2, 0},   {0, 1, 0, 2, 12},   {16, 0, 0, 2, 384}, {79, 1, 7, 2, 1599},
      {79, 1, 7, 1, -1}, {79, 0, 7, 1, 799}, {0, 0, 12, 2, -1},  {64, 0, 8, 2, -1},
      {80, 0, 0, 2, -1}, {-1, 0, 0, 2, -1},  {0, -1, 0, 2, -1},  {0, 0, -1, 2, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GCR35::blockFor(c.track, c.side, c.sector, c.sides), c.block)
        << c.track << "/" << c.side << "/" << c.sector << " of " << c.sides;
  }
  EXPECT_EQ(GCR35::blockCount(2), 1600);
  EXPECT_EQ(GCR35::blockCount(1), 800);
}

// The disk bytes of a track as the drive's latch frames them.
std::vector<uint8_t> trackBytes(const std::vector<uint8_t>& bits, uint32_t count) {
  return disktest::latchBytes(bits, count, 1);
}

TEST(Gcr35Track, LengthsPerZoneAndTheFirstAddressFields) {
  const auto blocks = randomBytes(819200, 7);
  std::vector<uint8_t> bits;
  // Each zone has one sector fewer and is 6162 bits shorter. All five lengths fit 640 + 6162 *
  // sectors, for example 640 + 6162 * 8 = 49936.
  const uint32_t expected[5] = {74584, 68422, 62260, 56098, 49936};
  // Tries the first track of each zone on side 0 and the last on side 1, so a zone boundary that
  // is off by one shows up.
  for (int zone = 0; zone < 5; ++zone) {
    EXPECT_EQ(GCR35::encodeTrack(blocks.data(), zone * 16, 0, 2, bits), expected[zone]);
    EXPECT_EQ(GCR35::encodeTrack(blocks.data(), zone * 16 + 15, 1, 2, bits), expected[zone]);
  }
  GCR35::encodeTrack(blocks.data(), 0, 0, 2, bits);
  const auto bytes = trackBytes(bits, 74584);
  std::vector<int> sectors;
  for (size_t i = 0; i + 5 < bytes.size(); ++i) {
    if (bytes[i] == 0xD5 && bytes[i + 1] == 0xAA && bytes[i + 2] == 0x96) {
      // The track value comes first after the three mark bytes, and the sector number is the
      // second value, hence i + 4.
      sectors.push_back(GCR35::decodeNibble(bytes[i + 4]));
    }
  }
  ASSERT_EQ(sectors.size(), 12u);
  EXPECT_EQ(sectors[0], 0);
  // Sector 6 follows sector 0 because the sectors are interleaved; with 11 at the end this fits 0,
  // 6, 1, 7 and so on.
  EXPECT_EQ(sectors[1], 6);
  EXPECT_EQ(sectors[11], 11);
}

// Track 70 is 0x46, too large for one six-bit value. Its low bits give 6, and the remaining 1
// joins the side bit 0x20 to make 0x21. The checksum for sector 3 is 6 ^ 3 ^ 0x21 ^ 0x22 = 6.
TEST(Gcr35Track, AddressFieldOfAHighTrackOnSideOne) {
  const auto blocks = randomBytes(819200, 8);
  std::vector<uint8_t> bits;
  const uint32_t count = GCR35::encodeTrack(blocks.data(), 70, 1, 2, bits);
  const auto bytes = trackBytes(bits, count);
  bool found = false;
  for (size_t i = 0; i + 10 < bytes.size(); ++i) {
    if (bytes[i] != 0xD5 || bytes[i + 1] != 0xAA || bytes[i + 2] != 0x96) continue;
    if (GCR35::decodeNibble(bytes[i + 4]) != 3) continue;
    EXPECT_EQ(GCR35::decodeNibble(bytes[i + 3]), 6);
    EXPECT_EQ(GCR35::decodeNibble(bytes[i + 5]), 0x21);
    EXPECT_EQ(GCR35::decodeNibble(bytes[i + 6]), 0x22);
    EXPECT_EQ(GCR35::decodeNibble(bytes[i + 7]), 0x06);
    EXPECT_EQ(bytes[i + 8], 0xDE);
    EXPECT_EQ(bytes[i + 9], 0xAA);
    found = true;
  }
  // Without this the test would pass on a track where sector 3 never turns up.
  EXPECT_TRUE(found);
}

TEST(Gcr35Track, DecodesWhatItEncodesFromAnyStartingPoint) {
  const auto blocks = randomBytes(819200, 9);
  // One track from each of the five zones.
  for (int track : {0, 17, 40, 55, 79}) {
    for (int side = 0; side < 2; ++side) {
      std::vector<uint8_t> bits;
      const uint32_t count = GCR35::encodeTrack(blocks.data(), track, side, 2, bits);
      std::vector<uint8_t> out(819200, 0);
      EXPECT_EQ(GCR35::decodeTrack(bits.data(), count, track, side, 2, out.data()), GCR35::sectorsOnTrack(track));
      for (int s = 0; s < GCR35::sectorsOnTrack(track); ++s) {
        const size_t at = size_t(GCR35::blockFor(track, side, s, 2)) * 512;
        ASSERT_TRUE(std::equal(out.begin() + at, out.begin() + at + 512, blocks.begin() + at)) << track << "/" << s;
      }
      // The other side is not this track.
      std::vector<uint8_t> other(819200, 0);
      // The side in the address fields does not match the one asked for, so every sector is passed
      // over.
      EXPECT_EQ(GCR35::decodeTrack(bits.data(), count, track, 1 - side, 2, other.data()), 0);
      // Rotated to start in the middle of a data field: the read wraps.
      std::vector<uint8_t> rotated((count + 7) / 8, 0);
      // Comes to 6215 * 3 + 3000 = 21645 bits, less than the shortest track. It is not a multiple
      // of 8, so the disk bytes also lose their old alignment.
      const uint32_t shift = 74584 / 12 * 3 + 3000;
      for (uint32_t i = 0; i < count; ++i) {
        if (disktest::bitAt(bits, (i + shift) % count)) rotated[i >> 3] |= uint8_t(0x80 >> (i & 7));
      }
      std::fill(out.begin(), out.end(), 0);
      EXPECT_EQ(GCR35::decodeTrack(rotated.data(), count, track, side, 2, out.data()), GCR35::sectorsOnTrack(track));
    }
  }
}

TEST(Gcr35Track, OutsideTheDiskNothingIsTouched) {
  std::vector<uint8_t> blocks(409600, 0x5A);
  std::vector<uint8_t> bits;
  // Track 80, side 1 of a single-sided disk and track -1 must each return 0 and leave the output
  // vector empty.
  EXPECT_EQ(GCR35::encodeTrack(blocks.data(), 80, 0, 1, bits), 0u);
  EXPECT_EQ(GCR35::encodeTrack(blocks.data(), 0, 1, 1, bits), 0u);
  EXPECT_EQ(GCR35::encodeTrack(blocks.data(), -1, 0, 1, bits), 0u);
  EXPECT_TRUE(bits.empty());
  // A double-sided track handed to a single-sided decode: its side-1 sectors
  // must not land past the single side's blocks.
  std::vector<uint8_t> big(819200, 1);
  const uint32_t count = GCR35::encodeTrack(big.data(), 79, 1, 2, bits);
  EXPECT_EQ(GCR35::decodeTrack(bits.data(), count, 79, 1, 1, blocks.data()), 0);
  EXPECT_EQ(GCR35::decodeTrack(bits.data(), count, 200, 0, 2, big.data()), 0);
  // A missing bit buffer is refused even though the count is not zero.
  EXPECT_EQ(GCR35::decodeTrack(nullptr, count, 0, 0, 2, big.data()), 0);
}

// One sector of a double-sided disk written by hand, byte-aligned (every
// disk byte has its top bit set, so the reader frames them as they stand),
// with an address field that may name any sector number.
std::vector<uint8_t> handWrittenSector(int track, int side, int sectorNumber, uint8_t fill) {
  // Six bits are all a disk byte can carry, so sector numbers up to 63 can be written.
  auto disk = [](int value) { return GCR::ENCODE_6_AND_2[value & 0x3F]; };
  const int trackValue = track & 0x3F;
  // For track 79 (0x4F) on side 1 this is 0x21, with 0x0F left for the track value.
  const int sideValue = (side ? 0x20 : 0) | ((track >> 6) & 1);
  const int format = 0x22;
  std::vector<uint8_t> bytes(16, 0xFF);
  for (uint8_t b : {0xD5, 0xAA, 0x96}) bytes.push_back(b);
  // The checksum is right even for a sector number the track lacks: track 0, side 0, sector 12
  // gives 0x2E. Only the number itself is then left as a reason to refuse the sector.
  for (int v : {trackValue, sectorNumber, sideValue, format, (trackValue ^ sectorNumber ^ sideValue ^ format) & 0x3F}) {
    bytes.push_back(disk(v));
  }
  for (uint8_t b : {0xDE, 0xAA, 0xFF, 0xFF, 0xD5, 0xAA, 0xAD}) bytes.push_back(b);
  bytes.push_back(disk(sectorNumber));
  const std::vector<uint8_t> sector(GCR35::SECTOR_BYTES, fill);
  uint8_t encoded[GCR35::ENCODED_SECTOR_BYTES];
  GCR35::encodeSector(sector.data(), encoded);
  bytes.insert(bytes.end(), encoded, encoded + GCR35::ENCODED_SECTOR_BYTES);
  for (uint8_t b : {0xDE, 0xAA, 0xFF, 0xFF}) bytes.push_back(b);
  return bytes;
}

TEST(Gcr35Track, ASectorNumberTheTrackLacksLandsNowhere) {
  struct Case {
    int track, side, sectorNumber;
    bool lands;
  };
  // Pairs the last sector of a track with the first one beyond it: 11 and 12 on track 0, 7 and 8
  // on track 79, 9 and 10 on track 40. 63 is the largest number the field can hold.
  const Case cases[] = {
      {0, 0, 11, true},  {0, 0, 12, false}, {0, 0, 63, false},  {79, 1, 7, true},
      {79, 1, 8, false}, {40, 0, 9, true},  {40, 0, 10, false},
  };
  // The blocks sit after a guard of one block that must stay as it was.
  constexpr size_t GUARD = GCR35::BLOCK_BYTES;
  for (const Case& c : cases) {
    const std::vector<uint8_t> bits = handWrittenSector(c.track, c.side, c.sectorNumber, 0x3C);
    std::vector<uint8_t> memory(GUARD + 819200, 0);
    EXPECT_EQ(GCR35::decodeTrack(bits.data(), uint32_t(bits.size() * 8), c.track, c.side, 2, memory.data() + GUARD),
              c.lands ? 1 : 0)
        << c.track << "/" << c.side << "/" << c.sectorNumber;
    // blockFor() gives -1 for such sectors. Used unchecked as an index, that would write exactly
    // the block in front of the data, which is this guard.
    EXPECT_TRUE(std::all_of(memory.begin(), memory.begin() + GUARD, [](uint8_t b) { return b == 0; }))
        << "written before the blocks: " << c.track << "/" << c.side << "/" << c.sectorNumber;
    const int block = GCR35::blockFor(c.track, c.side, c.sectorNumber, 2);
    // The memory starts as zeros, so the count finds the fill byte wherever it lands in the
    // buffer. Exactly 512 also shows that the rest of the encoded sector is not stored with the
    // block.
    const size_t landed = size_t(std::count(memory.begin(), memory.end(), 0x3C));
    EXPECT_EQ(landed, c.lands ? GCR35::BLOCK_BYTES : 0u) << c.track << "/" << c.side << "/" << c.sectorNumber;
    // Otherwise the block is -1, and turning it into a size_t would index far outside the memory.
    if (c.lands) {
      EXPECT_EQ(memory[GUARD + size_t(block) * GCR35::BLOCK_BYTES], 0x3C);
    }
  }
}

}  // namespace
