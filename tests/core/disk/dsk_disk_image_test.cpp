// ctest-labels: real
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "core/disk/disk_converter.h"
#include "core/disk/dsk_disk_image.h"
#include "core/disk/gcr.h"
#include "core/disk/woz_disk_image.h"
#include "disk_test_support.h"
#include "support/testdata.h"

namespace {

using namespace k7m;
using disktest::decodeTrack;
using disktest::latchBytes;
using disktest::sample;

std::unique_ptr<DskDiskImage> loaded(const std::vector<uint8_t>& bytes, const std::string& name) {
  auto image = std::make_unique<DskDiskImage>();
  EXPECT_TRUE(image->load(bytes.data(), bytes.size(), name));
  return image;
}

// A sector image whose every byte tells where it sits, for order tests.
std::vector<uint8_t> patternedDisk() {
  std::vector<uint8_t> bytes(DiskImage::SECTOR_IMAGE_SIZE);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t((i / 256) * 31 + i * 7);
  return bytes;
}

// ---------------------------------------------------------------------------
// Driving the head the way the controller does: one readBit/writeBit per cell.

struct Head {
  DskDiskImage& image;
  uint8_t shift = 0;

  uint8_t nextByte() {
    for (int guard = 0; guard < 64; ++guard) {
      const uint8_t bit = image.readBit();
      if (shift == 0 && bit == 0) continue;
      shift = uint8_t((shift << 1) | bit);
      if (shift & 0x80) {
        const uint8_t b = shift;
        shift = 0;
        return b;
      }
    }
    return 0;
  }
  void writeByte(uint8_t b, bool sync = false) {
    for (int i = 7; i >= 0; --i) image.writeBit((b >> i) & 1);
    if (sync) {
      image.writeBit(0);
      image.writeBit(0);
    }
  }
  // Reads until the address field of `sector` and its epilogue have passed.
  bool seekAfterAddress(int sector) {
    uint8_t window[3] = {};
    for (int n = 0; n < 20000; ++n) {
      window[0] = window[1];
      window[1] = window[2];
      window[2] = nextByte();
      if (window[0] != 0xD5 || window[1] != 0xAA || window[2] != 0x96) continue;
      uint8_t f[8];
      for (auto& b : f) b = nextByte();
      if (GCR::decode4and4(f[4], f[5]) != sector) continue;
      for (int i = 0; i < 3; ++i) nextByte();
      return true;
    }
    return false;
  }
  // Writes a data field as DOS does right after an address field.
  void writeDataField(const uint8_t* encoded343) {
    for (int i = 0; i < 5; ++i) writeByte(0xFF, true);
    for (uint8_t b : GCR::DATA_PROLOGUE) writeByte(b);
    for (int i = 0; i < 343; ++i) writeByte(encoded343[i]);
    for (uint8_t b : GCR::DATA_EPILOGUE) writeByte(b);
    writeByte(0xFF, true);
  }
};

// Rewrites a whole track from the head's position with 16 sectors whose
// address fields name `claimedTrack`, each after `gap` sync bytes (the
// standard 14, or the few a copy program's own formatter leaves).
void writeWholeTrack(DskDiskImage& image, int claimedTrack, uint8_t fill, int gap = 14) {
  Head head{image};
  uint8_t data[256];
  std::memset(data, fill, sizeof data);
  std::vector<uint8_t> bits;
  uint32_t count = 0;
  ASSERT_TRUE(image.getTrackBits(image.getTrack(), bits, count));
  uint32_t written = 0;
  for (int s = 0; s < 16; ++s) {
    const auto sector = GCR::buildSector(254, uint8_t(claimedTrack), uint8_t(s), data);
    for (int i = 0; i < gap; ++i) head.writeByte(0xFF, true);
    written += 10 * uint32_t(gap);
    for (size_t i = 14; i < sector.size(); ++i) {
      const bool sync = i >= 25 && i < 31;
      head.writeByte(sector[i], sync);
      written += sync ? 10 : 8;
    }
  }
  while (written < count) {
    image.writeBit(1);
    ++written;
  }
}

// ---------------------------------------------------------------------------

TEST(DskDiskImage, RealDisksSurviveEncodingToBitsAndDecodingBack) {
  for (const char* name : {"dos33-system-master.dsk", "prodos-2.4.3.po"}) {
    SCOPED_TRACE(name);
    REQUIRE_SAMPLE(name);
    const auto bytes = sample(name);
    auto image = loaded(bytes, name);
    const bool prodos = image->getFormat() == DiskImage::FormatPo;
    for (int t = 0; t < 35; ++t) {
      std::vector<uint8_t> bits;
      uint32_t count = 0;
      ASSERT_TRUE(image->getTrackBits(t, bits, count));
      ASSERT_EQ(count, 51200u) << t;
      ASSERT_EQ(image->getTrackNibbleCount(t), 6282) << t;
      uint8_t sectors[16][256];
      ASSERT_EQ(decodeTrack(latchBytes(bits, count), t, sectors), 0xFFFFu) << "track " << t;
      for (int p = 0; p < 16; ++p) {
        const int piece = prodos ? GCR::PRODOS_PHYSICAL_TO_LOGICAL[p] : GCR::DOS_PHYSICAL_TO_LOGICAL[p];
        ASSERT_EQ(0, std::memcmp(sectors[p], &bytes[t * 4096 + piece * 256], 256)) << t << "/" << p;
      }
    }
    size_t size = 0;
    const uint8_t* data = image->getSectorData(&size);
    ASSERT_EQ(size, bytes.size());
    EXPECT_EQ(0, std::memcmp(data, bytes.data(), size));
    EXPECT_FALSE(image->isModified());
  }
}

TEST(DskDiskImage, HeadReadsTheTrackUnderItOneBitPerCall) {
  REQUIRE_SAMPLE("dos33-system-master.dsk");
  const auto bytes = sample("dos33-system-master.dsk");
  auto image = loaded(bytes, "master.dsk");
  for (int t : {0, 17, 34}) {
    image->setQuarterTrack(t * 4);
    ASSERT_EQ(image->getTrack(), t);
    image->readBit();  // builds the track
    const double start = image->getRotation();
    std::vector<uint8_t> bits(51200 / 8);
    for (uint32_t i = 0; i < 51200; ++i) {
      if (image->readBit()) bits[i >> 3] |= uint8_t(0x80 >> (i & 7));
    }
    uint8_t sectors[16][256];
    EXPECT_EQ(decodeTrack(latchBytes(bits, 51200), t, sectors), 0xFFFFu) << t;
    EXPECT_NEAR(image->getRotation(), start, 1e-9);  // a whole turn
    for (int i = 0; i < 51200 / 4; ++i) image->readBit();
    EXPECT_NEAR(std::fmod(image->getRotation() - start + 1.0, 1.0), 0.25, 1e-4);
  }
}

TEST(DskDiskImage, SectorOrderIsDetectedFromContentBeforeName) {
  struct Case {
    const char* file;  // nullptr: a disk of zeros
    const char* name;
    int format;
  };
  const Case cases[] = {
      {"dos33-system-master.dsk", "master.dsk", DiskImage::FormatDsk},
      {"dos33-system-master.dsk", "master.po", DiskImage::FormatDsk},  // the VTOC chain decides
      {"dos33-system-master-1983.po", "master", DiskImage::FormatPo},
      {"dos33-system-master-1983.po", "master.dsk", DiskImage::FormatPo},
      {"prodos-2.4.3.po", "prodos.po", DiskImage::FormatPo},
      {"prodos-2.4.3.po", "prodos.dsk", DiskImage::FormatPo},  // volume header wins
      {"prodos-simple-dir.po", "x", DiskImage::FormatPo},
      {nullptr, "GAME.PO", DiskImage::FormatPo},
      {nullptr, "game", DiskImage::FormatDsk},
      {nullptr, "game.pocket.dsk", DiskImage::FormatDsk},  // only the extension at the end counts
      {nullptr, "My.PO.Games.dsk", DiskImage::FormatDsk},
      {nullptr, "disks/old.po/game", DiskImage::FormatDsk},
      {nullptr, "game.dsk.po", DiskImage::FormatPo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file ? c.file : "zeros") + " as " + c.name);
    std::vector<uint8_t> bytes(DiskImage::SECTOR_IMAGE_SIZE, 0);
    if (c.file) {
      REQUIRE_SAMPLE(c.file);
      bytes = sample(c.file);
    }
    DskDiskImage image;
    ASSERT_TRUE(image.load(bytes.data(), bytes.size(), c.name));
    EXPECT_EQ(image.getFormat(), c.format);
  }
}

TEST(DskDiskImage, DosCatalogChainReadInEitherOrderDecidesOnLength) {
  // A VTOC whose chain is as long in both orders stays DOS order.
  std::vector<uint8_t> bytes(DiskImage::SECTOR_IMAGE_SIZE, 0);
  bytes[0x11001] = 17;
  bytes[0x11002] = 15;
  bytes[0x11003] = 3;
  // DOS order: sector 15 at piece 15 (the same piece in both orders) ends the chain.
  DskDiskImage image;
  ASSERT_TRUE(image.load(bytes.data(), bytes.size(), "x.po"));
  EXPECT_EQ(image.countCatalogChain(17, 15, false), 1);
  EXPECT_EQ(image.countCatalogChain(17, 15, true), 1);
  EXPECT_EQ(image.getFormat(), DiskImage::FormatDsk);
  EXPECT_EQ(image.countCatalogChain(0, 0, false), 0);
  EXPECT_EQ(image.countCatalogChain(17, 16, false), 0);
  // A chain that loops on itself ends.
  bytes[17 * 4096 + 14 * 256 + 1] = 17;
  bytes[17 * 4096 + 14 * 256 + 2] = 14;
  ASSERT_TRUE(image.load(bytes.data(), bytes.size(), "x"));
  EXPECT_EQ(image.countCatalogChain(17, 14, false), 1);
}

TEST(DskDiskImage, LoadRefusesEveryOtherSizeAndKeepsTheDisk) {
  const auto bytes = patternedDisk();
  auto image = loaded(bytes, "a.dsk");
  for (size_t size : {size_t(0), size_t(143359), size_t(143361), size_t(232960)}) {
    std::vector<uint8_t> other(size, 0xAA);
    EXPECT_FALSE(image->load(other.data(), other.size(), "b.dsk")) << size;
  }
  EXPECT_FALSE(image->load(nullptr, DiskImage::SECTOR_IMAGE_SIZE, "c.dsk"));
  size_t size = 0;
  const uint8_t* data = image->getSectorData(&size);
  ASSERT_EQ(size, bytes.size());
  EXPECT_EQ(0, std::memcmp(data, bytes.data(), size));
  EXPECT_EQ(image->fileName, "a.dsk");

  DskDiskImage empty;
  EXPECT_EQ(empty.getSectorData(&size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(empty.getRotation(), 0.0);
  EXPECT_EQ(empty.readBit(), 0);
  EXPECT_EQ(empty.readNibble(), 0xFF);
  EXPECT_EQ(empty.getFormatName(), "Unknown");
}

TEST(DskDiskImage, LoadAsForcesTheOrder) {
  const auto bytes = patternedDisk();
  DskDiskImage image;
  EXPECT_FALSE(image.loadAs(bytes.data(), bytes.size(), "x.dsk", DiskImage::FormatWoz2));
  ASSERT_TRUE(image.loadAs(bytes.data(), bytes.size(), "x.dsk", DiskImage::FormatPo));
  EXPECT_EQ(image.getFormat(), DiskImage::FormatPo);
  EXPECT_EQ(image.getFormatName(), "PO (ProDOS order)");
  EXPECT_EQ(image.getLogicalSector(1), 8);
  ASSERT_TRUE(image.loadAs(bytes.data(), bytes.size(), "x.po", DiskImage::FormatDo));
  EXPECT_EQ(image.getFormatName(), "DO (DOS order)");
  EXPECT_EQ(image.getLogicalSector(1), 7);
  EXPECT_EQ(image.getLogicalSector(16), 0);
}

TEST(DskDiskImage, StepperMovesByHalfTracksTowardTheNeighbourMagnet) {
  const auto bytes = patternedDisk();
  auto image = loaded(bytes, "a.dsk");
  image->setPhase(4, true);
  image->setPhase(-1, true);
  EXPECT_EQ(image->getQuarterTrack(), 0);
  image->setPhase(1, true);
  EXPECT_EQ(image->getQuarterTrack(), 2);
  image->setPhase(1, false);
  image->resetState();
  image->setPhase(0, true);
  EXPECT_EQ(image->getQuarterTrack(), 0);
  image->setPhase(0, false);
  image->setPhase(3, true);
  EXPECT_EQ(image->getQuarterTrack(), 0);  // would be -2
  image->setPhase(3, false);
  // Walk out: 1, 2, 3, 0, ... each pull moves two quarter tracks.
  for (int step = 0; step < 200; ++step) {
    image->setPhase((step + 1) & 3, true);
    image->setPhase(step & 3, false);
  }
  EXPECT_GE(image->getQuarterTrack(), 136);
  EXPECT_LE(image->getQuarterTrack(), DskDiskImage::MAX_QUARTER_TRACK);
  image->setQuarterTrack(500);
  EXPECT_EQ(image->getQuarterTrack(), DskDiskImage::MAX_QUARTER_TRACK);
  image->setQuarterTrack(-5);
  EXPECT_EQ(image->getQuarterTrack(), 0);
}

// A saved head stands where it was in the turn. States from before the
// track turned at 300 rpm give no track length; their positions counted on
// a track of 54,944 cells and land at the same point of the shorter turn.
TEST(DskDiskImage, ASavedHeadComesBackAtTheSamePointOfTheTurn) {
  const auto bytes = patternedDisk();
  struct Case {
    const char* what;
    DiskImage::HeadState saved;
    uint32_t position;
  };
  const Case cases[] = {
      {"a state of this version", {0x02, 68, 12'345, 51'200}, 12'345},
      {"an older state, half way round", {0x02, 68, 27'472, 0}, 25'600},
      {"an older state, near the end of its track", {0x02, 68, 54'943, 0}, 51'199},
      {"an older state past its track's end", {0x02, 68, 54'944 + 13'736, 0}, 12'800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto image = loaded(bytes, "a.dsk");
    image->restoreHeadState(c.saved);
    const DiskImage::HeadState now = image->headState();
    EXPECT_EQ(now.quarterTrack, 68);
    EXPECT_EQ(now.phases, 0x02);
    EXPECT_EQ(now.position, c.position);
    EXPECT_EQ(now.revolutionCells, 51'200u);
    // And the disk goes on from there: a quarter of a turn later.
    for (int i = 0; i < 12'800; ++i) image->readBit();
    EXPECT_EQ(image->headState().position, (c.position + 12'800) % 51'200);
  }
}

TEST(DskDiskImage, NibblesTurnWithTimeAtThirtyTwoCyclesEach) {
  const auto bytes = patternedDisk();
  auto image = loaded(bytes, "a.dsk");
  image->advanceBitPosition(32 * 64 + 31);  // past the first gap; the rest of a byte is dropped
  EXPECT_EQ(image->readNibble(), 0xD5);
  EXPECT_EQ(image->readNibble(), 0xAA);
  EXPECT_EQ(image->readNibble(), 0x96);
  image->advanceBitPosition(10);         // earlier: only recorded
  EXPECT_EQ(image->readNibble(), 0xFF);  // volume 254, high half
  EXPECT_EQ(image->getNibbleAt(0, 64), 0xD5);
  EXPECT_EQ(image->getNibbleAt(35, 0), 0);
  EXPECT_EQ(image->getNibbleAt(0, 6282), 0);
  EXPECT_EQ(image->getTrackNibbleCount(35), 0);
}

TEST(DskDiskImage, WrittenSectorIsReadBackEvenWithABadChecksumByte) {
  const auto bytes = patternedDisk();
  for (bool badChecksum : {false, true}) {
    SCOPED_TRACE(badChecksum ? "bad checksum" : "good checksum");
    auto image = loaded(bytes, "a.dsk");
    image->setQuarterTrack(3 * 4);
    uint8_t data[256];
    for (int i = 0; i < 256; ++i) data[i] = uint8_t(i ^ 0x5A);
    auto field = GCR::encode6and2(data);
    if (badChecksum) field[342] = field[342] == 0x96 ? 0x97 : 0x96;
    Head head{*image};
    ASSERT_TRUE(head.seekAfterAddress(5));
    head.writeDataField(field.data());
    EXPECT_TRUE(image->isModified());
    size_t size = 0;
    const uint8_t* sectors = image->getSectorData(&size);
    ASSERT_NE(sectors, nullptr);
    const int piece = GCR::DOS_PHYSICAL_TO_LOGICAL[5];
    EXPECT_EQ(0, std::memcmp(sectors + 3 * 4096 + piece * 256, data, 256));
    // Everything else is untouched.
    std::vector<uint8_t> expected = bytes;
    std::memcpy(&expected[3 * 4096 + piece * 256], data, 256);
    EXPECT_EQ(0, std::memcmp(sectors, expected.data(), expected.size()));
    image->markSaved();
    EXPECT_FALSE(image->isModified());
  }
}

// A whole track written from any point of the turn, its sectors at every
// bit alignment and one of them across the end of the turn (its address
// field, its data field, the first byte of its address prologue ending with
// the turn), is read back sector for sector, the untouched tracks as they
// were.
TEST(DskDiskImage, AWholeTrackWrittenFromAnyPointOfTheTurnIsReadBack) {
  const auto bytes = patternedDisk();
  // The first sector's D5 starts after 14 sync bytes of ten bits.
  constexpr int TURN = 51'200, PROLOGUE_END = 14 * 10 + 8;
  for (const int from : {0, 1, 5, 8, 13, 3000, 25'603, TURN - 10, TURN - 200, TURN - 1'000, TURN - 2'001,
                         TURN - PROLOGUE_END}) {
    SCOPED_TRACE(from);
    auto image = loaded(bytes, "a.dsk");
    image->setQuarterTrack(7 * 4);
    for (int i = 0; i < from; ++i) image->readBit();
    writeWholeTrack(*image, 7, uint8_t(from));
    size_t size = 0;
    const uint8_t* sectors = image->getSectorData(&size);
    ASSERT_NE(sectors, nullptr);
    std::vector<uint8_t> expected = bytes;
    std::fill_n(expected.begin() + 7 * 4096, 4096, uint8_t(from));
    EXPECT_EQ(std::vector<uint8_t>(sectors, sectors + size), expected);
  }
}

// Where the turn begins is no mark on the disk: a track a copy program
// formats with short gaps, from wherever the head is, may have the start of
// the turn anywhere in a gap or an address field, and every such track reads
// back into its 16 sectors.
TEST(DskDiskImage, ATrackWithShortGapsReadsBackWhereverTheTurnBegins) {
  const auto bytes = patternedDisk();
  constexpr int TURN = 51'200, GAP = 5;
  // The stream's bits from the first sync of the first gap to the end of the
  // first address field's checksum.
  constexpr int ADDRESS_END = GAP * 10 + 11 * 8;
  for (int seam = 1; seam <= ADDRESS_END; ++seam) {
    SCOPED_TRACE("the turn begins " + std::to_string(seam) + " bits into the first sector");
    auto image = loaded(bytes, "a.dsk");
    image->setQuarterTrack(9 * 4);
    // Written from `TURN - seam`: the turn's first bit is the stream's bit `seam`.
    for (int i = 0; i < TURN - seam; ++i) image->readBit();
    writeWholeTrack(*image, 9, 0x3C, GAP);
    size_t size = 0;
    const uint8_t* sectors = image->getSectorData(&size);
    ASSERT_NE(sectors, nullptr);
    std::vector<uint8_t> expected = bytes;
    std::fill_n(expected.begin() + 9 * 4096, 4096, uint8_t(0x3C));
    ASSERT_EQ(std::vector<uint8_t>(sectors, sectors + size), expected);
  }
}

TEST(DskDiskImage, WrittenDataThatDoesNotReadBackIsNeverExportedPartially) {
  const auto bytes = patternedDisk();
  auto image = loaded(bytes, "a.dsk");
  image->setQuarterTrack(7 * 4);
  Head head{*image};
  ASSERT_TRUE(head.seekAfterAddress(2));
  uint8_t data[256] = {};
  auto field = GCR::encode6and2(data);
  field[100] = 0xAA;  // not a disk byte: the sector no longer decodes
  head.writeDataField(field.data());

  size_t size = 123;
  EXPECT_EQ(image->getSectorData(&size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(image->exportData(&size), nullptr);
  EXPECT_FALSE(DiskConverter::canConvert(*image, DiskSaveFormat::DosOrder));
  EXPECT_FALSE(DiskConverter::canConvert(*image, DiskSaveFormat::ProDosOrder));
  std::vector<uint8_t> out;
  EXPECT_FALSE(DiskConverter::convert(*image, DiskSaveFormat::DosOrder, out));
  EXPECT_TRUE(out.empty());

  // Sector writes must not throw the written track away; others are fine.
  const uint8_t block[256] = {1, 2, 3};
  EXPECT_FALSE(image->writeSectorData(7 * 4096 + 512, block, sizeof block));
  EXPECT_TRUE(image->writeSectorData(9 * 4096, block, sizeof block));

  // WOZ carries what the drive holds, the damaged sector included.
  std::vector<uint8_t> written;
  uint32_t writtenCount = 0;
  ASSERT_TRUE(image->getTrackBits(7, written, writtenCount));
  ASSERT_TRUE(DiskConverter::canConvert(*image, DiskSaveFormat::Woz));
  ASSERT_TRUE(DiskConverter::convert(*image, DiskSaveFormat::Woz, out));
  WozDiskImage woz;
  ASSERT_TRUE(woz.load(out.data(), out.size(), "out.woz"));
  DiskImage::TrackView view;
  ASSERT_TRUE(woz.inspectQuarterTrack(28, view));
  ASSERT_EQ(view.bitCount, writtenCount);
  EXPECT_EQ(0, std::memcmp(view.bits.data(), written.data(), (writtenCount + 7) / 8));
  ASSERT_TRUE(woz.inspectQuarterTrack(36, view));  // track 9 was rebuilt from the new bytes
  uint8_t sectors[16][256];
  ASSERT_EQ(decodeTrack(latchBytes(view.bits, view.bitCount), 9, sectors), 0xFFFFu);
  EXPECT_EQ(0, std::memcmp(sectors[0], block, sizeof block));
  EXPECT_EQ(woz.decodedSectorCount(), 559);

  // Rewriting the sector properly makes the image whole again.
  image->setQuarterTrack(7 * 4);
  Head again{*image};
  ASSERT_TRUE(again.seekAfterAddress(2));
  auto good = GCR::encode6and2(data);
  again.writeDataField(good.data());
  ASSERT_NE(image->getSectorData(&size), nullptr);
  EXPECT_TRUE(image->writeSectorData(7 * 4096 + 512, block, sizeof block));
}

TEST(DskDiskImage, TrackWrittenWithForeignAddressesStaysOnTheDiskOnly) {
  const auto bytes = patternedDisk();
  auto image = loaded(bytes, "a.dsk");
  image->setQuarterTrack(5 * 4);
  writeWholeTrack(*image, 6, 0x33);
  size_t size = 0;
  EXPECT_EQ(image->getSectorData(&size), nullptr);
  // The drive keeps reading what was written.
  std::vector<uint8_t> bits;
  uint32_t count = 0;
  ASSERT_TRUE(image->getTrackBits(5, bits, count));
  uint8_t sectors[16][256];
  EXPECT_EQ(decodeTrack(latchBytes(bits, count), 6, sectors), 0xFFFFu);
  EXPECT_EQ(sectors[4][0], 0x33);
  EXPECT_EQ(decodeTrack(latchBytes(bits, count), 5, sectors), 0u);
}

TEST(DskDiskImage, WriteSectorDataChecksBoundsAndRebuildsTracks) {
  const auto bytes = patternedDisk();
  auto image = loaded(bytes, "a.dsk");
  const std::vector<uint8_t> data(400, 0x42);
  EXPECT_TRUE(image->writeSectorData(143360, data.data(), 0));
  EXPECT_FALSE(image->writeSectorData(143000, data.data(), 400));
  EXPECT_FALSE(image->writeSectorData(143361, data.data(), 0));
  EXPECT_FALSE(image->writeSectorData(0, nullptr, 4));
  EXPECT_FALSE(image->isModified());

  image->setQuarterTrack(4);
  for (int i = 0; i < 5000; ++i) image->readBit();
  ASSERT_TRUE(image->writeSectorData(4096 - 200, data.data(), data.size()));  // tracks 0 and 1
  EXPECT_TRUE(image->isModified());
  EXPECT_EQ(image->getCurrentNibblePosition(), 0u);
  std::vector<uint8_t> bits;
  uint32_t count = 0;
  ASSERT_TRUE(image->getTrackBits(1, bits, count));
  uint8_t sectors[16][256];
  ASSERT_EQ(decodeTrack(latchBytes(bits, count), 1, sectors), 0xFFFFu);
  EXPECT_EQ(sectors[0][0], 0x42);  // piece 0 of track 1
  EXPECT_EQ(sectors[0][199], 0x42);
  EXPECT_EQ(sectors[0][200], bytes[4096 + 200]);

  image->setWriteProtected(true);
  EXPECT_FALSE(image->writeSectorData(0, data.data(), 1));
  image->setWriteProtected(false);
}

TEST(DskDiskImage, WriteProtectedDiskNeitherChangesNorTurnsOnWrites) {
  const auto bytes = patternedDisk();
  auto image = loaded(bytes, "a.dsk");
  image->setWriteProtected(true);
  for (int i = 0; i < 1000; ++i) image->writeBit(0);
  image->writeNibble(0x00);
  EXPECT_FALSE(image->isModified());
  EXPECT_EQ(image->getCurrentNibblePosition(), 0u);
  size_t size = 0;
  const uint8_t* data = image->getSectorData(&size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(0, std::memcmp(data, bytes.data(), size));
}

TEST(DskDiskImage, DiskBytesWrittenByNibbleAreFoldedBack) {
  const auto bytes = patternedDisk();
  auto image = loaded(bytes, "a.dsk");
  image->setQuarterTrack(2 * 4);
  // Find the data field of physical sector 0 (after the 64-byte gap).
  uint8_t data[256];
  std::memset(data, 0xC3, sizeof data);
  const auto field = GCR::encode6and2(data);
  image->advanceBitPosition(1);
  image->advanceBitPosition(1 + 32 * (64 + 14 + 5 + 3));
  for (uint8_t b : field) image->writeNibble(b);
  size_t size = 0;
  const uint8_t* sectors = image->getSectorData(&size);
  ASSERT_NE(sectors, nullptr);
  EXPECT_EQ(0, std::memcmp(sectors + 2 * 4096, data, 256));
}

}  // namespace
