// ctest-labels: real
#include <array>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/gcr.h"
#include "core/disk/gcr35.h"
#include "core/disk/iwm.h"
#include "core/disk/woz_disk_image.h"
#include "disk_test_support.h"

// Real 3.5-inch disks read and written sector by sector the way the IIgs
// firmware does it: through the IWM's registers, polling the data register
// in latch mode, commanding the drive through its control lines.

namespace {

using namespace k7m;

constexpr uint8_t MOTOR_ON = 0x9, Q6_LOW = 0xC, Q6_HIGH = 0xD, Q7_LOW = 0xE, Q7_HIGH = 0xF;
constexpr uint64_t REVOLUTION = 2 * 74584;

using Block = std::array<uint8_t, 512>;

class Guest {
 public:
  explicit Guest(const std::vector<uint8_t>& disk, const char* name) {
    iwm.setCycleCallback([this] { return cycle; });
    iwm.reset();
    inserted = iwm.drive1.insert(disk.data(), disk.size(), name);
    iwm.setDiskRegister(0x40);
    read(Q6_HIGH);
    iwm.writeIO(Q7_HIGH, IWM::MODE_LATCH | IWM::MODE_ASYNC);  // motor off: sets the mode
    read(Q7_LOW);
    read(MOTOR_ON);
    command(4);  // spindle on
    cycle += 20000;
  }

  uint8_t read(uint8_t reg) { return iwm.readIO(reg); }

  // The control lines CA0-CA2 and SEL carry a register number.
  void lines(int number) {
    iwm.setDiskRegister((number & 1) ? 0xC0 : 0x40);
    for (int line = 0; line < 3; ++line) read(uint8_t(line * 2 + ((number >> (line + 1)) & 1)));
  }
  void command(int number) {
    lines(number);
    read(0x7);
    read(0x6);
  }
  bool sense(int number) {
    lines(number);
    read(Q6_HIGH);
    const bool value = (read(Q7_LOW) & 0x80) != 0;
    read(Q6_LOW);
    return value;
  }

  void seek(int track, int side) {
    const int current = iwm.drive1.track;
    command(track > current ? 0 : 8);
    for (int i = 0; i < std::abs(track - current); ++i) {
      command(2);
      cycle += 6000;
    }
    (void)sense(8 + side);            // head select
    while (sense(13)) cycle += 1000;  // wait until ready
  }

  // The next disk byte, polled every four cycles.
  uint8_t nextByte() {
    for (int i = 0; i < 100; ++i) {
      cycle += 4;
      const uint8_t v = read(Q6_LOW);
      if (v & 0x80) return v;
    }
    return 0;
  }

  // Finds the next address field; returns its sector number, or -1.
  int nextAddress(int& trackValue, int& sideValue) {
    uint8_t a = 0, b = 0, c = 0;
    for (int n = 0; n < 20000; ++n) {
      a = b;
      b = c;
      c = nextByte();
      if (a == 0xD5 && b == 0xAA && c == 0x96) {
        uint8_t f[5];
        for (uint8_t& x : f) x = GCR35::decodeNibble(nextByte());
        if (((f[0] ^ f[1] ^ f[2] ^ f[3]) & 0x3F) != f[4]) continue;
        trackValue = f[0] | ((f[2] & 1) << 6);
        sideValue = (f[2] >> 5) & 1;
        nextByte();
        nextByte();  // DE AA
        return f[1];
      }
    }
    return -1;
  }

  // Reads every sector of a track within two revolutions.
  std::map<int, Block> readTrack(int track, int side) {
    seek(track, side);
    std::map<int, Block> sectors;
    const uint64_t end = cycle + 2 * REVOLUTION;
    while (cycle < end && int(sectors.size()) < GCR35::sectorsOnTrack(track)) {
      int t = -1, s = -1;
      const int sector = nextAddress(t, s);
      if (sector < 0 || t != track || s != side) continue;
      uint8_t a = 0, b = 0, c = 0;
      for (int n = 0; n < 48 && !(a == 0xD5 && b == 0xAA && c == 0xAD); ++n) {
        a = b;
        b = c;
        c = nextByte();
      }
      if (c != 0xAD) continue;
      nextByte();
      uint8_t field[703], decoded[524];
      for (uint8_t& x : field) x = nextByte();
      if (!GCR35::decodeSector(field, decoded)) continue;
      std::copy(decoded + 12, decoded + 524, sectors[sector].begin());
    }
    return sectors;
  }

  void writeByte(uint8_t value) {
    while (!(read(Q6_LOW) & 0x80)) cycle += 2;  // handshake: buffer free
    iwm.writeIO(Q6_HIGH, value);
  }

  // Finds the sector's address field and writes a new data field after it.
  bool writeSector(int track, int side, int sector, const Block& data) {
    seek(track, side);
    uint8_t in[524] = {}, out[703];
    std::copy(data.begin(), data.end(), in + 12);
    GCR35::encodeSector(in, out);
    for (int tries = 0; tries < 40; ++tries) {
      int t = -1, s = -1;
      if (nextAddress(t, s) != sector || t != track || s != side) continue;
      read(Q6_HIGH);
      iwm.writeIO(Q7_HIGH, 0xFF);
      for (uint8_t b : {0x3F, 0xCF, 0xF3, 0xFC, 0xFF, 0xD5, 0xAA, 0xAD}) writeByte(b);
      writeByte(GCR::ENCODE_6_AND_2[sector]);
      for (uint8_t b : out) writeByte(b);
      for (uint8_t b : {0xDE, 0xAA, 0xFF, 0xFF}) writeByte(b);
      while (!iwm.underrun) {
        cycle += 2;
        read(Q6_LOW);
      }
      read(Q7_LOW);
      return true;
    }
    return false;
  }

  // The whole disk, block by block; false when a sector does not read.
  bool readDisk(int sides, std::vector<uint8_t>& blocks) {
    blocks.assign(size_t(GCR35::blockCount(sides)) * 512, 0);
    for (int track = 0; track < 80; ++track) {
      for (int side = 0; side < sides; ++side) {
        const auto sectors = readTrack(track, side);
        if (int(sectors.size()) != GCR35::sectorsOnTrack(track)) {
          ADD_FAILURE() << "track " << track << " side " << side << ": " << sectors.size() << " sectors";
          return false;
        }
        for (const auto& [s, data] : sectors) {
          std::copy(data.begin(), data.end(), blocks.begin() + GCR35::blockFor(track, side, s, sides) * 512);
        }
      }
    }
    return true;
  }

  IWM iwm;
  uint64_t cycle = 0;
  bool inserted = false;
};

const uint8_t* block(const std::vector<uint8_t>& disk, size_t n) { return disk.data() + n * 512; }
uint16_t word(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// In latch mode the data register shows the last byte whose top bit the
// shifter filled, the bits coming off the track a cell every two cycles. The
// IWM polled at random gaps over two revolutions (and through Q6 high now
// and then, which passes bits by without shifting them) gives, at every
// poll, what the same image read a bit at a time gives.
TEST(Iwm35Disks, PolledAtAnyGapTheLatchFollowsTheTrackBitByBit) {
  REQUIRE_SAMPLE("iigs-system-35.woz");
  const auto file = disktest::sample("iigs-system-35.woz");
  Guest guest(file, "iigs-system-35.woz");
  ASSERT_TRUE(guest.inserted);
  guest.seek(0, 0);  // spun up and ready
  guest.read(Q6_LOW);
  DiskImage& image = *guest.iwm.drive1.image;
  WozDiskImage reference;
  ASSERT_TRUE(reference.load(file.data(), file.size(), "reference.woz"));
  reference.setQuarterTrack(image.getQuarterTrack());
  DiskImage::CellRun run;
  ASSERT_TRUE(image.beginCellRun(run));
  image.endCellRun(run);
  DiskImage::CellRun at;
  ASSERT_TRUE(reference.beginCellRun(at));
  at.position = run.position;
  reference.endCellRun(at);

  std::mt19937 random(61);
  auto gap = [&random](int most) { return static_cast<uint64_t>(std::uniform_int_distribution<int>(1, most)(random)); };
  // Where the IWM stands: the bits it has shifted so far, from the cycle it
  // has read up to.
  const uint64_t start = guest.iwm.lastBitCycle;
  uint64_t bitsRead = 0;
  uint8_t shifter = guest.iwm.shifter;
  uint8_t latch = guest.iwm.latch35;
  auto readTo = [&](uint64_t cycle, bool shift) {
    for (const uint64_t bits = (cycle - start) / 2; bitsRead < bits; ++bitsRead) {
      const uint8_t bit = reference.readBit();
      if (!shift) continue;
      shifter = static_cast<uint8_t>((shifter << 1) | bit);
      if (shifter & 0x80) {
        latch = shifter;
        shifter = 0;
      }
    }
  };
  while (guest.cycle < start + 2 * REVOLUTION) {
    guest.cycle += gap(24);
    readTo(guest.cycle, true);
    if (gap(30) == 1) {
      guest.read(Q6_HIGH);
      guest.cycle += gap(200);
      readTo(guest.cycle, false);
      guest.read(Q6_LOW);
      latch = 0;  // taken from the latch
      continue;
    }
    ASSERT_EQ(guest.read(Q6_LOW), latch) << "at cycle " << guest.cycle - start;
    latch = 0;
  }
}

TEST(Iwm35Disks, BlankVolumeReadsBackBlockForBlock) {
  REQUIRE_SAMPLE("blank-800k.po");
  const auto file = disktest::sample("blank-800k.po");
  Guest guest(file, "blank-800k.po");
  ASSERT_TRUE(guest.inserted);
  std::vector<uint8_t> blocks;
  ASSERT_TRUE(guest.readDisk(2, blocks));
  EXPECT_TRUE(blocks == file);
}

TEST(Iwm35Disks, SystemDiskDecodesAndItsCatalogueHolds) {
  REQUIRE_SAMPLE("iigs-system-35.woz");
  const auto file = disktest::sample("iigs-system-35.woz");
  Guest guest(file, "iigs-system-35.woz");
  ASSERT_TRUE(guest.inserted);
  EXPECT_FALSE(guest.iwm.drive1.fromBlocks);
  std::vector<uint8_t> disk;
  ASSERT_TRUE(guest.readDisk(2, disk));

  // The ProDOS volume directory: its header, the size, the bitmap.
  const uint8_t* header = block(disk, 2);
  EXPECT_EQ(word(header), 0);
  ASSERT_EQ(header[4] >> 4, 0xF);
  const uint16_t total = word(header + 0x29);
  EXPECT_EQ(total, 1600);
  const uint16_t bitmap = word(header + 0x27);
  ASSERT_LT(bitmap, 1600);
  auto used = [&](uint16_t n) {
    const uint8_t byte = disk[bitmap * 512u + n / 8];
    return n < total && !(byte & (0x80 >> (n % 8)));
  };
  // Every file of the volume directory: its key block, and for a sapling
  // every block its index names, lie on the disk and are marked in use.
  int files = 0;
  uint16_t dirBlock = 2;
  for (int guard = 0; dirBlock != 0 && guard < 64; ++guard) {
    ASSERT_TRUE(used(dirBlock)) << "directory block " << dirBlock;
    const uint8_t* b = block(disk, dirBlock);
    for (int e = (dirBlock == 2 ? 1 : 0); e < 13; ++e) {
      const uint8_t* entry = b + 4 + e * 0x27;
      const int storage = entry[0] >> 4;
      if (storage == 0) continue;
      ++files;
      const uint16_t key = word(entry + 0x11);
      EXPECT_TRUE(used(key)) << "entry " << e << " key " << key;
      if (storage == 2) {
        const uint8_t* index = block(disk, key);
        for (int i = 0; i < 256; ++i) {
          const uint16_t p = uint16_t(index[i] | index[256 + i] << 8);
          if (p != 0) {
            EXPECT_TRUE(used(p)) << "index " << key << " entry " << i;
          }
        }
      }
    }
    dirBlock = word(b + 2);
  }
  EXPECT_GT(files, 3);
}

TEST(Iwm35Disks, WrittenSectorsReadBackAndExport) {
  REQUIRE_SAMPLE("blank-800k.po");
  const auto file = disktest::sample("blank-800k.po");
  Guest guest(file, "blank-800k.po");
  ASSERT_TRUE(guest.inserted);
  struct Case {
    int track, side, sector;
  };
  const Case cases[] = {{0, 0, 5}, {17, 1, 10}, {79, 1, 7}};
  std::vector<uint8_t> expected = file;
  for (const Case& c : cases) {
    Block data;
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + c.track + c.sector);
    ASSERT_TRUE(guest.writeSector(c.track, c.side, c.sector, data)) << c.track;
    std::copy(data.begin(), data.end(), expected.begin() + GCR35::blockFor(c.track, c.side, c.sector, 2) * 512);
    const auto sectors = guest.readTrack(c.track, c.side);
    ASSERT_EQ(int(sectors.size()), GCR35::sectorsOnTrack(c.track)) << c.track;
    EXPECT_TRUE(sectors.at(c.sector) == data);
  }
  EXPECT_TRUE(guest.iwm.drive1.image->isModified());
  size_t size = 0;
  const uint8_t* out = guest.iwm.drive1.exportData(&size);
  ASSERT_EQ(size, expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out));

  // The exported file is a disk like any other: it reads back the same.
  std::vector<uint8_t> copy(out, out + size);
  Guest again(copy, "copy.po");
  const auto sectors = again.readTrack(79, 1);
  ASSERT_EQ(sectors.size(), 8u);
  EXPECT_TRUE(
      std::equal(sectors.at(7).begin(), sectors.at(7).end(), expected.begin() + GCR35::blockFor(79, 1, 7, 2) * 512));
}

TEST(Iwm35Disks, WrittenWozExportsAsWozThatReadsBack) {
  REQUIRE_SAMPLE("iigs-system-35.woz");
  const auto file = disktest::sample("iigs-system-35.woz");
  Guest guest(file, "iigs-system-35.woz");
  ASSERT_TRUE(guest.inserted);
  if (guest.iwm.drive1.writeProtected) guest.iwm.drive1.writeProtected = false;
  Block data;
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(255 - i);
  ASSERT_TRUE(guest.writeSector(40, 1, 3, data));
  size_t size = 0;
  const uint8_t* out = guest.iwm.drive1.exportData(&size);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(out), 4), "WOZ2");
  std::vector<uint8_t> copy(out, out + size);
  Guest again(copy, "copy.woz");
  ASSERT_TRUE(again.inserted);
  const auto sectors = again.readTrack(40, 1);
  ASSERT_EQ(sectors.size(), 10u);
  EXPECT_TRUE(sectors.at(3) == data);
  EXPECT_TRUE(sectors.at(4) == guest.readTrack(40, 1).at(4));
}

}  // namespace
