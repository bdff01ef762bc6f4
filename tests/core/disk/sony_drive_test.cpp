/*
 * Puts a 3.5-inch disk drive model through its control lines, as a disk controller would, and
 * checks which files it accepts, how its head and motor keep time, and what it exports. Two
 * helpers set the lines from a number: one strobes them to run a command, the other reads them
 * back as a status bit. Time is a cycle count handed in by the tests, so delays are checked to the
 * cycle without waiting. Disk contents come from seeds, which lets a test tell which of two disks
 * a byte came from. The last tests cover ejecting, failed loads and the saved state record.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/gcr35.h"
#include "core/disk/sony_drive.h"
#include "core/disk/woz_disk_image.h"
#include "core/state_stream.h"
#include "disk_test_support.h"

namespace {

using namespace k7m;

using disktest::twoImg;

// Two disks compared in one test need different seeds, or a mix-up between them would go unseen.
std::vector<uint8_t> blockData(size_t size, uint32_t seed) { return disktest::randomBytes(size, seed); }

std::vector<uint8_t> wozFile(bool threeAndHalf) {
  WozDiskImage image;
  if (threeAndHalf) {
    std::vector<WozDiskImage::BitTrack> tracks(2);
    // 100 bytes of 8 cells give the 800 bits below. The second entry stays empty, so this is a
    // disk with one short recorded track.
    tracks[0].bits.assign(100, 0xFF);
    tracks[0].bitCount = 800;
    image.createFrom35Tracks(tracks, 2);
  } else {
    image.createBlank();
  }
  size_t size = 0;
  const uint8_t* bytes = image.exportData(&size);
  // The bytes are copied out because the image they were exported from ends with this function.
  return std::vector<uint8_t>(bytes, bytes + size);
}

// Sends a command as the IWM does: the lines, then a pulse on LSTRB.
void command(SonyDrive& drive, int number, uint64_t cycle) {
  drive.sel = (number & 1) != 0;
  drive.setLine(0, (number & 2) != 0, cycle);
  drive.setLine(1, (number & 4) != 0, cycle);
  drive.setLine(2, (number & 8) != 0, cycle);
  drive.setLine(3, true, cycle);
  drive.setLine(3, false, cycle);
}

bool senseOf(SonyDrive& drive, int reg, uint64_t cycle) {
  drive.sel = (reg & 1) != 0;
  drive.setLine(0, (reg & 2) != 0, cycle);
  drive.setLine(1, (reg & 4) != 0, cycle);
  drive.setLine(2, (reg & 8) != 0, cycle);
  return drive.sense(cycle);
}

TEST(SonyDriveImages, WhatTheDriveTakes) {
  const auto woz35 = wozFile(true);
  const auto woz525 = wozFile(false);
  const auto raw800 = blockData(819200, 1);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool accepted;
  };
  std::vector<uint8_t> notWoz = woz35;
  // Offset 12 is where the first chunk's id begins, so INFO becomes XNFO while the file header
  // stays whole.
  notWoz[12] = 'X';
  std::vector<uint8_t> img = twoImg(blockData(409600, 2), false, {});
  const std::vector<uint8_t> dosOrder = twoImg(blockData(409600, 2), false, {}, 0);
  std::vector<uint8_t> cut = img;
  // The image has no trailer, so the missing byte belongs to the last block.
  cut.resize(cut.size() - 1);
  std::vector<uint8_t> format7 = img;
  format7[12] = 7;
  std::vector<uint8_t> longHeader = img;
  // These two bytes are the header length, made 65,535 here.
  longHeader[8] = longHeader[9] = 0xFF;
  // Headers some tools write: the data's length 0, its size in the block count.
  const auto lengthless = [](std::vector<uint8_t> file, uint32_t blocks) {
    // The file is taken by value, so the images above stay as they are. The block count is stored
    // low byte first: 1,600 is $0640, giving $40 at offset 20 and $06 at offset 21.
    std::fill_n(file.begin() + 28, 4, 0);
    file[20] = uint8_t(blocks), file[21] = uint8_t(blocks >> 8);
    return file;
  };
  // The two raw sizes accepted are 800 and 1,600 blocks of 512 bytes. 819,712 bytes are 1,601
  // blocks, one more than a double-sided disk holds, and must be refused even though the header
  // and the data agree.
  const Case cases[] = {
      {"3.5-inch WOZ", woz35, true},
      {"5.25-inch WOZ", woz525, false},
      {"WOZ without INFO first", notWoz, false},
      {"800K raw", raw800, true},
      {"400K raw", blockData(409600, 3), true},
      {"819,201 bytes", blockData(819201, 4), false},
      {"143,360 bytes", blockData(143360, 5), false},
      {"400K 2IMG", img, true},
      {"2IMG in DOS order", dosOrder, false},
      {"2IMG cut short", cut, false},
      {"2IMG of format 7", format7, false},
      {"2IMG with a header of $FFFF bytes", longHeader, false},
      {"2IMG of 1,600 blocks and no data length", lengthless(twoImg(raw800), 1600), true},
      {"2IMG of 800 blocks and no data length", lengthless(img, 800), true},
      {"2IMG of 1,601 blocks and no data length", lengthless(twoImg(blockData(819712, 6)), 1601), false},
      {"2IMG of 1,600 blocks and no data length, cut short", lengthless(cut, 800), false},
      {"2IMG in DOS order with no data length", lengthless(dosOrder, 800), false},
      {"2IMG with neither a data length nor a block count", lengthless(img, 0), false},
  };
  // The quick test and the real insertion have to give the same answer. A new drive for each case
  // makes a null image proof that this file was refused.
  for (const Case& c : cases) {
    EXPECT_EQ(SonyDrive::isDiskImage(c.bytes.data(), c.bytes.size()), c.accepted) << c.what;
    SonyDrive drive;
    EXPECT_EQ(drive.insert(c.bytes.data(), c.bytes.size(), "disk"), c.accepted) << c.what;
    EXPECT_EQ(drive.image != nullptr, c.accepted) << c.what;
  }
  // A size that would be right for a disk does not make up for a null pointer.
  EXPECT_FALSE(SonyDrive::isDiskImage(nullptr, 819200));
}

TEST(SonyDriveImages, SingleSidedRawDiskExportsRaw) {
  const auto data = blockData(409600, 10);
  SonyDrive drive;
  ASSERT_TRUE(drive.insert(data.data(), data.size(), "single.po"));
  EXPECT_EQ(drive.sides, 1);
  EXPECT_TRUE(drive.fromBlocks);
  EXPECT_EQ(drive.fileName, "single.po");
  DiskImage::TrackView view;
  EXPECT_TRUE(drive.image->inspectQuarterTrack(0, view));
  // Tracks are numbered as track * 2 + side, so 1 is the missing second side of track 0 and 158 is
  // track 79, side 0. The inner track holds fewer cells than the outer one.
  EXPECT_EQ(view.bitCount, 74584u);
  EXPECT_FALSE(drive.image->inspectQuarterTrack(1, view));
  EXPECT_TRUE(drive.image->inspectQuarterTrack(158, view));
  EXPECT_EQ(view.bitCount, 49936u);
  size_t size = 0;
  const uint8_t* out = drive.exportData(&size);
  ASSERT_EQ(size, 409600u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out));
}

TEST(SonyDriveImages, LockedTwoImgKeepsItsHeaderAndTrailer) {
  const auto data = blockData(819200, 11);
  const std::vector<uint8_t> trailer = {'c', 'o', 'm', 'm', 'e', 'n', 't'};
  const auto file = twoImg(data, true, trailer);
  SonyDrive drive;
  ASSERT_TRUE(drive.insert(file.data(), file.size(), "locked.2mg"));
  EXPECT_TRUE(drive.writeProtected);
  EXPECT_EQ(drive.sides, 2);
  size_t size = 0;
  const uint8_t* out = drive.exportData(&size);
  ASSERT_EQ(size, file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), out));
  // A write-protected disk takes no bits, though it still turns.
  drive.image->setQuarterTrack(0);
  // The drive is what holds these writes back, so they go through drive.writeBit() and not
  // straight to the image.
  for (int i = 0; i < 5000; ++i) drive.writeBit(0);
  EXPECT_FALSE(drive.image->isModified());
}

// A header that gives no data length goes back as it came, and what
// follows the blocks stays behind them.
TEST(SonyDriveImages, TwoImgWithoutDataLengthKeepsItsHeaderAndTrailer) {
  const auto data = blockData(819200, 12);
  const std::vector<uint8_t> trailer = {'n', 'o', 't', 'e'};
  auto file = twoImg(data, false, trailer);
  std::fill_n(file.begin() + 28, 4, 0);
  SonyDrive drive;
  ASSERT_TRUE(drive.insert(file.data(), file.size(), "tool.2mg"));
  EXPECT_EQ(drive.sides, 2);
  // With the length zeroed, the header no longer states where the data ends. Blocks and trailer
  // are checked apart because a wrong split could still export the right file.
  EXPECT_EQ(drive.blocks, data);
  EXPECT_EQ(drive.trailer, trailer);
  size_t size = 0;
  const uint8_t* out = drive.exportData(&size);
  ASSERT_EQ(size, file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), out));
}

TEST(SonyDriveImages, WrittenSectorsExportAndBadOnesKeepTheirData) {
  const auto data = blockData(819200, 12);
  SonyDrive drive;
  ASSERT_TRUE(drive.insert(data.data(), data.size(), "disk.po"));
  const uint32_t before = drive.changeCount;
  // Track 3 side 1 rewritten from other data, with the data field of its
  // first sector (sector 0, from bit 770) spoiled by a run of zero cells.
  const auto other = blockData(819200, 13);
  std::vector<uint8_t> bits;
  const uint32_t count = GCR35::encodeTrack(other.data(), 3, 1, 2, bits);
  // Cells are stored from the top bit down: cell 1000 is bit $80 of byte 125. Clearing 100 of them
  // ruins the data field but leaves the sector's address field, before bit 770, readable.
  for (uint32_t i = 1000; i < 1100; ++i) bits[i >> 3] &= uint8_t(~(0x80 >> (i & 7)));
  drive.image->setQuarterTrack(3 * 2 + 1);
  // Writing has to begin at cell 0, or the encoded track would land turned against the positions
  // worked out above.
  ASSERT_EQ(drive.image->getRotation(), 0.0);
  for (uint32_t i = 0; i < count; ++i) drive.writeBit(disktest::bitAt(bits, i));
  // Each cell written counts as one change.
  EXPECT_EQ(drive.changeCount, before + count);
  EXPECT_TRUE(drive.image->isModified());
  size_t size = 0;
  const uint8_t* out = drive.exportData(&size);
  ASSERT_EQ(size, 819200u);
  for (int s = 0; s < 12; ++s) {
    const size_t at = size_t(GCR35::blockFor(3, 1, s, 2)) * 512;
    // Sector 0 can no longer be decoded, so the export falls back on the block as it was loaded.
    // The other eleven come from the newly written track.
    const auto& expected = s == 0 ? data : other;
    EXPECT_TRUE(std::equal(out + at, out + at + 512, expected.begin() + at)) << "sector " << s;
  }
  // Every other track comes back as it was loaded.
  const size_t track3 = size_t(GCR35::blockFor(3, 1, 0, 2)) * 512;
  EXPECT_TRUE(std::equal(out, out + track3, data.begin()));
  // The twelve sectors of this side fill 12 * 512 = 6,144 bytes in a row, and what follows them
  // must be untouched.
  EXPECT_TRUE(std::equal(out + track3 + 12 * 512, out + size, data.begin() + track3 + 12 * 512));
}

TEST(SonyDriveMechanics, SteppingSetsTheSettleTimes) {
  SonyDrive drive;
  drive.enabled = true;
  drive.track = 14;
  command(drive, 0, 100);  // toward higher tracks
  // Command 2 takes one step. Started at 1000, it is over 5,000 cycles later at 6000, and the
  // drive is ready another 1,000 cycles after that.
  command(drive, 2, 1000);
  EXPECT_EQ(drive.track, 15);
  EXPECT_EQ(drive.stepDoneAt, 6000u);
  EXPECT_EQ(drive.readyAt, 7000u);
  // Register 2 reads low while the head is moving, up to the last cycle before stepDoneAt.
  EXPECT_FALSE(senseOf(drive, 2, 5999));
  EXPECT_TRUE(senseOf(drive, 2, 6000));
  command(drive, 2, 20000);  // into the next speed zone
  EXPECT_EQ(drive.track, 16);
  EXPECT_EQ(drive.stepDoneAt, 25000u);
  // Going from track 15 to 16 changes the disk's speed, so the drive is ready 10,000 cycles after
  // the step began instead of 6,000.
  EXPECT_EQ(drive.readyAt, 30000u);
  command(drive, 8, 30000);  // toward track 0
  drive.track = 0;
  command(drive, 2, 31000);
  EXPECT_EQ(drive.track, 0);
  // Register 5 reads low when the head is at track 0.
  EXPECT_FALSE(senseOf(drive, 5, 31000));
  // A disabled drive ignores commands.
  drive.enabled = false;
  command(drive, 0, 40000);
  // Command 8 had set direction to true, toward track 0. Had command 0 been obeyed, it would be
  // false.
  EXPECT_TRUE(drive.direction);
}

TEST(SonyDriveMechanics, TheHeadStopsAtBothEndsOfTheDisk) {
  struct Case {
    int from;
    int directionCommand;  // 0 toward higher tracks, 8 toward track 0
    int to;
  };
  // Tracks run from 0 to 79. Each end is tried once by a step that just reaches it and once by a
  // step that would pass it.
  const Case cases[] = {{78, 0, 79}, {79, 0, 79}, {1, 8, 0}, {0, 8, 0}};
  for (const Case& c : cases) {
    SonyDrive drive;
    drive.enabled = true;
    drive.track = c.from;
    command(drive, c.directionCommand, 100);
    command(drive, 2, 1000);
    EXPECT_EQ(drive.track, c.to) << "from " << c.from;
    // A step that cannot be taken starts no step either.
    EXPECT_EQ(drive.stepDoneAt, c.from == c.to ? 0u : 6000u) << "from " << c.from;
  }
}

TEST(SonyDriveMechanics, MotorRunsOnAfterTheDriveIsLetGo) {
  // A start at cycle 0 and a later one show that the times count from the call and not from zero.
  for (uint64_t start : {0ull, 12345ull}) {
    SonyDrive drive;
    drive.setEnabled(true, start);
    command(drive, 4, start);
    EXPECT_TRUE(drive.motorOn);
    EXPECT_EQ(drive.readyAt, start + 5000);
    EXPECT_FALSE(senseOf(drive, 4, start));
    drive.setEnabled(false, start);
    // The motor runs on for 511,500 cycles after release, so one cycle earlier it must still be
    // turning.
    drive.updateMotor(start + 511499);
    EXPECT_TRUE(drive.motorOn);
    // Enabled again within the run-on: the stop is cancelled.
    drive.setEnabled(true, start + 511499);
    // This is long past the first stop time. A stop that had only been put off, not cancelled,
    // would show here.
    drive.updateMotor(start + 2000000);
    EXPECT_TRUE(drive.motorOn);
    drive.setEnabled(false, start + 2000000);
    drive.updateMotor(start + 2000000 + 511500);
    EXPECT_FALSE(drive.motorOn) << "start " << start;
    // Register 4 is low while the motor runs and high once it has stopped.
    EXPECT_TRUE(senseOf(drive, 4, start + 3000000));
  }
}

TEST(SonyDriveMechanics, SenseLinesAndHeadSelection) {
  const auto data = blockData(819200, 20);
  SonyDrive drive;
  EXPECT_TRUE(senseOf(drive, 1, 0));   // no disk
  EXPECT_FALSE(senseOf(drive, 3, 0));  // no disk: not writable
  EXPECT_TRUE(senseOf(drive, 12, 0));  // double-sided drive
  ASSERT_TRUE(drive.insert(data.data(), data.size(), "d.po"));
  EXPECT_FALSE(senseOf(drive, 1, 0));
  EXPECT_TRUE(senseOf(drive, 3, 0));
  EXPECT_TRUE(senseOf(drive, 6, 0));  // switched
  drive.enabled = true;
  // Command 9 clears the disk-switched mark that the insertion set.
  command(drive, 9, 0);
  EXPECT_FALSE(senseOf(drive, 6, 0));
  EXPECT_TRUE(senseOf(drive, 13, 0));  // motor stopped: not ready
  command(drive, 4, 100);
  // The motor started at 100 and needs 5,000 cycles, so register 13 turns low, meaning ready, at
  // 5100.
  EXPECT_TRUE(senseOf(drive, 13, 5099));
  EXPECT_FALSE(senseOf(drive, 13, 5100));
  // Register 9 selects head 1 and reads 0.
  EXPECT_EQ(drive.side, 0);
  // Reading the register is what moves the head selection, so the read must come before the check
  // of drive.side.
  EXPECT_FALSE(senseOf(drive, 9, 6000));
  EXPECT_EQ(drive.side, 1);
  EXPECT_EQ(drive.image->getQuarterTrack(), 1);
  EXPECT_FALSE(senseOf(drive, 8, 6000));
  EXPECT_EQ(drive.side, 0);
  // The tachometer pulses sixty times a revolution of the disk under the head.
  int edges = 0;
  bool last = senseOf(drive, 7, 7000);
  // 74,584 cells are one turn of track 0. The cycle stays at 7000 throughout, so the edges can
  // only come from the disk turning. Sixty pulses have 120 edges, and one may be gained or lost at
  // the starting point.
  for (int i = 0; i < 74584; ++i) {
    (void)drive.readBit();
    const bool now = drive.sense(7000);
    if (now != last) ++edges;
    last = now;
  }
  EXPECT_NEAR(edges, 120, 1);
}

TEST(SonyDriveEject, GuestEjectKeepsTheDiskUntilTheHostCollectsIt) {
  const auto first = blockData(819200, 30);
  const auto second = blockData(409600, 31);
  SonyDrive drive;
  ASSERT_TRUE(drive.insert(first.data(), first.size(), "first.po"));
  drive.setEnabled(true, 0);
  command(drive, 4, 0);
  // Clears the mark left by the insertion, so that finding it set below shows the eject did it.
  command(drive, 9, 0);
  command(drive, 14, 10);  // the guest ejects
  EXPECT_FALSE(drive.motorOn);
  EXPECT_TRUE(drive.diskSwitched);
  EXPECT_EQ(drive.image, nullptr);
  EXPECT_TRUE(drive.fileName.empty());
  EXPECT_TRUE(senseOf(drive, 1, 20));
  EXPECT_FALSE(senseOf(drive, 3, 20));
  ASSERT_NE(drive.ejectedImage, nullptr);

  // The user inserts the next disk before the host has collected the first.
  ASSERT_TRUE(drive.insert(second.data(), second.size(), "second.po"));
  size_t size = 0;
  const uint8_t* out = drive.exportEjected(&size);
  // The two disks differ in size as well as content: 819,200 bytes for the ejected one, 409,600
  // for the one now in the drive.
  ASSERT_EQ(size, first.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), out));
  out = drive.exportData(&size);
  ASSERT_EQ(size, second.size());
  EXPECT_TRUE(std::equal(second.begin(), second.end(), out));
  drive.clearEjected();
  EXPECT_EQ(drive.exportEjected(&size), nullptr);
  // With nothing left to collect, the size is set to 0 along with the null result.
  EXPECT_EQ(size, 0u);

  // The host's eject destroys the disk without keeping it.
  drive.eject();
  EXPECT_EQ(drive.image, nullptr);
  EXPECT_EQ(drive.ejectedImage, nullptr);
}

TEST(SonyDriveEject, AFileThatDoesNotLoadLeavesTheDriveAsItWas) {
  const auto good = blockData(819200, 40);
  SonyDrive drive;
  ASSERT_TRUE(drive.insert(good.data(), good.size(), "good.po"));
  drive.diskSwitched = false;
  const uint32_t changes = drive.changeCount;
  // Passes the test (a 3.5-inch WOZ header) but its chunks do not load.
  auto broken = wozFile(true);
  // 300 bytes keep the header and the first chunks but end inside the track table, which starts at
  // 256.
  broken.resize(300);
  // With a matching checksum the refusal has to come from the chunks themselves.
  disktest::fixCrc(broken);
  ASSERT_TRUE(SonyDrive::isDiskImage(broken.data(), broken.size()));
  EXPECT_FALSE(drive.insert(broken.data(), broken.size(), "broken.woz"));
  // Both ways of loading must finish reading the new file before they give up the old disk.
  EXPECT_FALSE(drive.restore(broken.data(), broken.size(), "broken.woz"));
  ASSERT_NE(drive.image, nullptr);
  EXPECT_EQ(drive.fileName, "good.po");
  EXPECT_FALSE(drive.diskSwitched);
  EXPECT_EQ(drive.changeCount, changes);
  size_t size = 0;
  const uint8_t* out = drive.exportData(&size);
  ASSERT_EQ(size, good.size());
  EXPECT_TRUE(std::equal(good.begin(), good.end(), out));
}

TEST(SonyDriveState, RecordRoundTripsAndBoundsTheTrack) {
  SonyDrive drive;
  drive.track = 42;
  drive.side = 1;
  drive.direction = true;
  drive.motorOn = true;
  drive.diskSwitched = true;
  drive.ca0 = true;
  drive.ca2 = true;
  drive.sel = true;
  drive.enabled = true;
  // Eight different byte values show the byte order: the record holds the low byte, $88, first.
  drive.motorOffAt = 0x1122334455667788ull;
  drive.stepDoneAt = 77;
  drive.readyAt = 99;
  std::vector<uint8_t> record;
  drive.serialize(record);
  ASSERT_EQ(record.size(), SonyDrive::STATE_SIZE);
  // The control lines share one byte. ca0 is worth 1 and ca2 is worth 4, and ca1 is clear, which
  // makes 5.
  EXPECT_EQ(record[5], 5);
  EXPECT_EQ(record[10], 0x88);

  SonyDrive copy;
  StateReader in(record.data(), record.size());
  ASSERT_TRUE(copy.deserialize(in));
  EXPECT_EQ(copy.track, 42);
  EXPECT_EQ(copy.side, 1);
  EXPECT_TRUE(copy.direction && copy.motorOn && copy.diskSwitched && copy.ca0 && !copy.ca1 && copy.ca2);
  EXPECT_TRUE(copy.sel && copy.enabled);
  EXPECT_EQ(copy.motorOffAt, drive.motorOffAt);
  EXPECT_EQ(copy.readyAt, 99u);

  // A record may hold values no drive can have. Track 200 falls back to 0, and any side byte other
  // than 0 must not lead past side 1.
  record[0] = 200;
  record[1] = 0xFF;
  SonyDrive bounded;
  StateReader again(record.data(), record.size());
  ASSERT_TRUE(bounded.deserialize(again));
  EXPECT_EQ(bounded.track, 0);
  EXPECT_EQ(bounded.side, 1);

  SonyDrive shortOne;
  shortOne.track = 5;
  // One byte short, the record must be refused before anything is taken: neither the drive nor the
  // reader's position may move.
  StateReader cut(record.data(), record.size() - 1);
  EXPECT_FALSE(shortOne.deserialize(cut));
  EXPECT_EQ(cut.position(), 0u);
  EXPECT_EQ(shortOne.track, 5);
}

}  // namespace
