// ctest-labels: real
// The sequencer takes whole bit cells at once while reading; these cases run
// the same disk through register catch-ups of uneven lengths and through
// single sequencer steps, and expect the same latch at every point.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/disk_controller.h"
#include "core/disk/woz_disk_image.h"
#include "core/roms/roms.h"

namespace {

using k7m::Disk2Card;
using k7m::DiskImage;

std::vector<uint8_t> patternedSectors() {
  std::vector<uint8_t> bytes(DiskImage::SECTOR_IMAGE_SIZE);
  uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

std::vector<uint8_t> blankWozFile() {
  Disk2Card card;
  EXPECT_TRUE(card.insertBlankDisk(0));
  size_t size = 0;
  const uint8_t* data = card.exportDiskData(0, &size);
  return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>{};
}

struct Case {
  const char* name;
  const char* file;
  bool woz;
  int quarterTrack;  // -1 keeps the head where it is
};

TEST(DiskIISequencerCells, CatchUpsMatchSingleSteps) {
  if (roms::ROM_DISK2_SEQUENCER.size() != 256) GTEST_SKIP() << "sequencer PROM not built in";
  const std::vector<uint8_t> dsk = patternedSectors();
  const std::vector<uint8_t> woz = blankWozFile();
  const Case cases[] = {
      {"sectors", "a.dsk", false, -1},
      {"sectors, track 17", "a.dsk", false, 68},
      {"woz", "b.woz", true, -1},
      {"woz, off the tracks (noise)", "b.woz", true, k7m::WozDiskImage::MAX_QUARTER_TRACK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t>& file = c.woz ? woz : dsk;
    Disk2Card lazy;
    Disk2Card stepped;
    ASSERT_TRUE(lazy.insertDisk(0, file.data(), file.size(), c.file));
    ASSERT_TRUE(stepped.insertDisk(0, file.data(), file.size(), c.file));
    if (c.quarterTrack >= 0) {
      lazy.getMutableDiskImage(0)->setQuarterTrack(c.quarterTrack);
      stepped.getMutableDiskImage(0)->setQuarterTrack(c.quarterTrack);
    }
    lazy.readIO(9);
    stepped.readIO(9);
    uint32_t x = 99;
    int distinct = 0;
    uint8_t previous = 0;
    for (int i = 0; i < 20000; ++i) {
      x = x * 1664525u + 1013904223u;
      // Mostly short gaps, as between the reads of a polling loop, and now
      // and then a long one.
      const int cycles = (i % 97 == 0) ? static_cast<int>(x >> 22) : static_cast<int>(1 + ((x >> 24) % 13));
      lazy.update(cycles);
      const uint8_t value = lazy.readIO(0xC);
      for (int k = 0; k < 2 * cycles; ++k) stepped.clockLSS();
      ASSERT_EQ(value, stepped.peekIO(0xC)) << "step " << i;
      ASSERT_EQ(lazy.sequencerState, stepped.sequencerState) << "step " << i;
      ASSERT_EQ(lazy.tickPhase, stepped.tickPhase) << "step " << i;
      if (value != previous) ++distinct;
      previous = value;
    }
    EXPECT_GT(distinct, 1000);
  }
}

}  // namespace
