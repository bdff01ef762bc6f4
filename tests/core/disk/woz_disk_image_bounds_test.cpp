#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/woz_disk_image.h"
#include "disk_test_support.h"

// WOZ files shaped to make the loader or the sector decoder do far more work,
// or hold far more memory, than the file's size warrants.

namespace {

using disktest::put16;
using disktest::wozFile;
using k7m::WozDiskImage;

TEST(WozDiskImageBounds, TrackEntriesSharingBlocksAreRefused) {
  const std::vector<uint8_t> track(1024, 0xFF);
  struct Case {
    const char* what;
    uint32_t secondStart;  // block of track 1 (track 0 lies in blocks 3-4)
    uint32_t secondBlocks;
    bool loads;
  };
  const Case cases[] = {
      {"separate", 5, 2, true},
      {"the same blocks", 3, 2, false},
      {"overlapping by one block", 4, 2, false},
      {"one inside the other", 3, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = wozFile({track, track}, {8192, 8192}, {{0, 0}, {4, 1}});
    put16(file, 256 + 8 + 0, c.secondStart);
    put16(file, 256 + 8 + 2, c.secondBlocks);
    WozDiskImage image;
    EXPECT_EQ(bool(image.load(file.data(), file.size(), "shared.woz")), c.loads);
  }
  // Quarter tracks may share a track through the map: that is how whole
  // tracks are usually stored.
  const auto mapped = wozFile({track}, {8192}, {{0, 0}, {1, 0}, {4, 0}, {8, 0}});
  WozDiskImage image;
  EXPECT_TRUE(image.load(mapped.data(), mapped.size(), "mapped.woz"));
}

TEST(WozDiskImageBounds, SectorDecodingReadsABoundedNumberOfCellsPerTrack) {
  // A long track of zero cells gives no disk bytes, so a cap on bytes alone
  // never ends its scan; every whole track maps to it.
  std::vector<std::pair<int, int>> map;
  for (int t = 0; t < 35; ++t) map.emplace_back(4 * t, 0);
  const std::vector<uint8_t> zeros(1000 * 512, 0);
  const auto file = wozFile({zeros}, {static_cast<uint32_t>(zeros.size() * 8)}, map);
  WozDiskImage image;
  ASSERT_TRUE(image.load(file.data(), file.size(), "zeros.woz"));
  size_t size = 1;
  EXPECT_EQ(image.getSectorData(&size), nullptr);
  EXPECT_EQ(size, 0u);

  // Disk bytes far past two turns of any real track are not reached.
  std::vector<uint8_t> late(40'000, 0);
  std::memset(late.data() + 30'000, 0xFF, 10'000);
  const auto lateFile = wozFile({late}, {static_cast<uint32_t>(late.size() * 8)}, {{0, 0}});
  ASSERT_TRUE(image.load(lateFile.data(), lateFile.size(), "late.woz"));
  EXPECT_TRUE(image.readTrackNibbles(0).empty());
  // Near the start they are.
  std::vector<uint8_t> early(40'000, 0);
  std::memset(early.data() + 1'000, 0xFF, 1'000);
  const auto earlyFile = wozFile({early}, {static_cast<uint32_t>(early.size() * 8)}, {{0, 0}});
  ASSERT_TRUE(image.load(earlyFile.data(), earlyFile.size(), "early.woz"));
  EXPECT_EQ(image.readTrackNibbles(0).size(), 1'000u);
}

TEST(WozDiskImageBounds, ADiskThatLoadsStillExportsAfterItsFluxTracksAreWritten) {
  // One flux change in four million ticks: 31 blocks of flux bytes, but 32
  // blocks of bits once the first write converts it. A bit track fills the
  // rest of what a WOZ 2 file can address.
  std::vector<uint8_t> flux(15'685, 255);
  flux.push_back(100);
  constexpr uint32_t FILE_BLOCK_LIMIT = 65535 - 3;
  for (const uint32_t spare : {0u, 1u}) {
    SCOPED_TRACE(spare);
    const uint32_t fluxBlocks = static_cast<uint32_t>((flux.size() + 511) / 512);
    const std::vector<uint8_t> filler(size_t(FILE_BLOCK_LIMIT - fluxBlocks - spare) * 512, 0xFF);
    const auto file = wozFile({flux, filler}, {static_cast<uint32_t>(flux.size()), 51'200}, {{0, 0}, {4, 1}}, {0});
    WozDiskImage image;
    const bool loaded = bool(image.load(file.data(), file.size(), "large.woz"));
    EXPECT_EQ(loaded, spare != 0);
    if (!loaded) continue;
    ASSERT_TRUE(image.isTickTimed());
    image.writeBit(1);
    ASSERT_FALSE(image.isTickTimed());
    size_t size = 0;
    const uint8_t* exported = image.exportData(&size);
    ASSERT_NE(exported, nullptr);
    WozDiskImage again;
    EXPECT_TRUE(again.load(exported, size, "again.woz"));
  }
}

}  // namespace
