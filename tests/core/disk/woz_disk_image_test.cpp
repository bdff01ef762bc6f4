// ctest-labels: real
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "core/disk/dsk_disk_image.h"
#include "core/disk/gcr.h"
#include "core/disk/woz_disk_image.h"
#include "disk_test_support.h"
#include "support/disk_helpers.h"
#include "support/testdata.h"

namespace {

using namespace k7m;
using disktest::decodeTrack;
using disktest::get16;
using disktest::get32;
using disktest::latchBytes;
using disktest::sample;

// Gives an empty vector when there is nothing to export, so callers can check empty() instead of a
// pointer. The copy also stays valid when the image is changed or exported again.
std::vector<uint8_t> exported(WozDiskImage& image) {
  size_t size = 0;
  const uint8_t* bytes = image.exportData(&size);
  if (bytes == nullptr) return {};
  return std::vector<uint8_t>(bytes, bytes + size);
}

std::vector<uint8_t> blankFile() {
  WozDiskImage blank;
  blank.createBlank();
  return exported(blank);
}

// The chunks of a WOZ file in order, each as its id and its body.
std::vector<std::pair<std::string, std::vector<uint8_t>>> chunksOf(const std::vector<uint8_t>& f) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
  // Chunks begin after the 12-byte file header, each with a 4-byte id and a 4-byte size. In a
  // blank disk INFO is at 12 with 60 bytes, so TMAP follows at 12 + 8 + 60 = 80.
  for (size_t c = 12; c + 8 <= f.size();) {
    const size_t size = get32(f, c + 4);
    // Comparing with the bytes left, instead of adding to c, cannot overflow. The loop condition
    // has already made sure that the subtraction does not go below zero.
    if (size > f.size() - c - 8) break;
    chunks.emplace_back(std::string(reinterpret_cast<const char*>(&f[c]), 4),
                        std::vector<uint8_t>(f.begin() + ptrdiff_t(c + 8), f.begin() + ptrdiff_t(c + 8 + size)));
    c += 8 + size;
  }
  return chunks;
}

// The chunks a write-back does not make afresh.
std::vector<std::pair<std::string, std::vector<uint8_t>>> keptChunksOf(const std::vector<uint8_t>& f) {
  auto chunks = chunksOf(f);
  // These four are rebuilt from the tracks on export, so their bytes may differ from the source
  // file. What remains has to survive unchanged and in order.
  std::erase_if(chunks, [](const auto& chunk) {
    return chunk.first == "INFO" || chunk.first == "TMAP" || chunk.first == "TRKS" || chunk.first == "FLUX";
  });
  return chunks;
}

// Decodes a stored track through the inspector with the test's own reader.
unsigned sectorsOnQuarterTrack(WozDiskImage& image, int quarterTrack, uint8_t out[16][256]) {
  DiskImage::TrackView view;
  if (!image.inspectQuarterTrack(quarterTrack, view)) return 0;
  // The result has one bit for each sector found, so $FFFF means all sixteen. A quarter track that
  // holds nothing gives 0. The track number is the quarter track divided by 4.
  return decodeTrack(latchBytes(view.bits, view.bitCount), quarterTrack / 4, out);
}

void expectSameTracks(const WozDiskImage& a, const WozDiskImage& b) {
  EXPECT_EQ(a.getTrackMap(), b.getTrackMap());
  // Stands in for entries past the end of the shorter table, so tables that differ only in absent
  // tracks at the end count as equal.
  const WozDiskImage::TrackData none;
  for (size_t i = 0; i < std::max(a.getTracks().size(), b.getTracks().size()); ++i) {
    const auto& x = i < a.getTracks().size() ? a.getTracks()[i] : none;
    const auto& y = i < b.getTracks().size() ? b.getTracks()[i] : none;
    // These stop the test at the first difference, because the comparison of contents below relies
    // on the kind and the length being the same.
    ASSERT_EQ(x.present, y.present) << i;
    ASSERT_EQ(x.isFlux, y.isFlux) << i;
    ASSERT_EQ(x.bitCount, y.bitCount) << i;
    if (x.isFlux) {
      EXPECT_EQ(x.flux, y.flux) << i;
    } else if (x.present) {
      // Only the bytes that hold cells are compared: 51,200 cells are 6,400 bytes. The buffers may
      // have different padding after that.
      EXPECT_EQ(0, std::memcmp(x.bits.data(), y.bits.data(), (x.bitCount + 7) / 8)) << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Real disks

TEST(WozDiskImage, DosMasterInBothVersionsDecodesToTheSectorImage) {
  REQUIRE_SAMPLE("dos33-system-master.dsk");
  const auto dsk = sample("dos33-system-master.dsk");
  struct Case {
    const char* file;
    int format;
    const char* name;
  };
  for (const Case& c : {Case{"dos33-master-woz1.woz", DiskImage::FormatWoz1, "WOZ 1.0"},
                        Case{"dos33-master-woz2.woz", DiskImage::FormatWoz2, "WOZ 2.0"}}) {
    SCOPED_TRACE(c.file);
    REQUIRE_SAMPLE(c.file);
    const auto bytes = sample(c.file);
    WozDiskImage image;
    ASSERT_TRUE(image.load(bytes.data(), bytes.size(), c.file));
    EXPECT_EQ(image.getFormat(), c.format);
    EXPECT_EQ(image.getFormatName(), c.name);
    EXPECT_EQ(image.getDiskTypeString(), "5.25\"");
    EXPECT_EQ(image.getTrackCount(), 35);
    // 35 tracks of 16 sectors.
    EXPECT_EQ(image.decodedSectorCount(), 560);
    size_t size = 0;
    const uint8_t* sectors = image.getSectorData(&size);
    // Must stop the test on failure, since the comparison below reads size bytes from both
    // buffers.
    ASSERT_EQ(size, dsk.size());
    EXPECT_EQ(0, std::memcmp(sectors, dsk.data(), size));
    // The same holds with a reader that is not the image's own.
    for (int t = 0; t < 35; ++t) {
      uint8_t physical[16][256];
      ASSERT_EQ(sectorsOnQuarterTrack(image, t * 4, physical), 0xFFFFu) << t;
      for (int p = 0; p < 16; ++p) {
        // The reader sorts sectors by the number in their address field, while the .dsk file is in
        // DOS order, so each one is looked up through the mapping. Track t starts at t * 4096.
        ASSERT_EQ(0, std::memcmp(physical[p], &dsk[t * 4096 + GCR::DOS_PHYSICAL_TO_LOGICAL[p] * 256], 256));
      }
    }
  }
}

TEST(WozDiskImage, DosMasterAgreesWithTheProDosOrderMasterWhereTheDisksAgree) {
  REQUIRE_SAMPLE("dos33-system-master-1983.po");
  REQUIRE_SAMPLE("dos33-master-woz2.woz");
  const auto po = sample("dos33-system-master-1983.po");
  const auto bytes = sample("dos33-master-woz2.woz");
  WozDiskImage image;
  ASSERT_TRUE(image.load(bytes.data(), bytes.size(), "m.woz"));
  size_t size = 0;
  const uint8_t* sectors = image.getSectorData(&size);
  ASSERT_NE(sectors, nullptr);
  int same = 0;
  for (int t = 0; t < 35; ++t) {
    for (int j = 0; j < 16; ++j) {
      // The .po file stores a track's sectors in ProDOS order. The table gives the DOS position of
      // its j-th sector, so the same sector is compared on both sides.
      same += std::memcmp(&po[t * 4096 + j * 256], sectors + t * 4096 + GCR::PRODOS_TO_DOS_SECTOR[j] * 256, 256) == 0;
    }
  }
  // Two releases of the same master: DOS itself and most files match.
  EXPECT_GE(same, 500);
  // A full 560 would mean the two samples are the same disk, and the comparison would show nothing
  // about the order of sectors.
  EXPECT_LT(same, 560);
}

TEST(WozDiskImage, FluxDiskLoadsWithFluxTracksAndEveryTrackDecodes) {
  REQUIRE_SAMPLE("prodos-flux-woz21.woz");
  const auto bytes = sample("prodos-flux-woz21.woz");
  WozDiskImage image;
  ASSERT_TRUE(image.load(bytes.data(), bytes.size(), "flux.woz"));
  EXPECT_EQ(image.getFormatName(), "WOZ 2.1 (flux)");
  EXPECT_TRUE(tessan::test::holdsFluxTrack(image));
  for (int t = 0; t < 35; ++t) {
    SCOPED_TRACE(t);
    // In this sample the even tracks are flux recordings and the odd ones are plain bits, so both
    // kinds are tried all across the disk.
    const bool flux = t % 2 == 0;
    EXPECT_EQ(image.isFluxAt(t * 4), flux);
    DiskImage::TrackView view;
    ASSERT_TRUE(image.inspectQuarterTrack(t * 4, view));
    EXPECT_EQ(view.fromFlux, flux);
    // A flux track gives one timing value for each cell, a bit track none.
    EXPECT_EQ(view.timing.size(), flux ? size_t(view.bitCount) : size_t(0));
    if (flux) {
      // Cells of a real drive sit near 125 quarter ticks.
      size_t nominal = 0;
      // Accepts cells within a fifth of the nominal 125: from 100 to 150. More than eight in ten
      // have to fall there.
      for (uint8_t cell : view.timing) nominal += cell >= 100 && cell <= 150;
      EXPECT_GT(nominal, view.timing.size() * 8 / 10);
    }
    uint8_t sectors[16][256];
    EXPECT_EQ(decodeTrack(latchBytes(view.bits, view.bitCount), t, sectors), 0xFFFFu);
  }
  EXPECT_EQ(image.decodedSectorCount(), 560);

  image.setQuarterTrack(0);
  // Whether the image runs in ticks depends on the track under the head: quarter track 0 is flux,
  // quarter track 4 is bits.
  EXPECT_TRUE(image.isTickTimed());
  image.setQuarterTrack(4);
  EXPECT_FALSE(image.isTickTimed());
}

TEST(WozDiskImage, FluxTrackReadTickByTickGivesTheTrackBack) {
  REQUIRE_SAMPLE("prodos-flux-woz21.woz");
  const auto bytes = sample("prodos-flux-woz21.woz");
  WozDiskImage image;
  ASSERT_TRUE(image.load(bytes.data(), bytes.size(), "flux.woz"));
  image.setQuarterTrack(8);  // track 2, flux
  ASSERT_TRUE(image.isTickTimed());
  // Count transitions over one turn of the pulse train: one per flux byte
  // that ends an interval.
  const auto& track = image.getTracks()[image.getTrackMap()[8]];
  size_t transitions = 0;
  // A flux byte of 255 means that the interval goes on in the next byte. Any other value ends it
  // with a transition.
  for (uint8_t b : track.flux) transitions += b != 255;
  size_t pulses = 0;
  // For a flux track bitCount is its length in ticks, so this loop makes exactly one turn, and the
  // rotation has to come back to 0 below.
  for (uint32_t i = 0; i < track.bitCount; ++i) pulses += image.readTick();
  EXPECT_GE(pulses, transitions * 99 / 100);  // two transitions may share a tick
  EXPECT_LE(pulses, transitions);
  EXPECT_NEAR(image.getRotation(), 0.0, 1e-6);
  // The controller's time base: two ticks per cycle.
  image.advanceBitPosition(track.bitCount / 4);
  // A quarter of the ticks, given as cycles of two ticks each, moves the head on by half a turn.
  EXPECT_NEAR(image.getRotation(), 0.5, 1e-4);
}

TEST(WozDiskImage, HeadLandsAtTheSameFractionOfARevolutionOnBitAndFluxTracks) {
  REQUIRE_SAMPLE("prodos-flux-woz21.woz");
  const auto bytes = sample("prodos-flux-woz21.woz");
  WozDiskImage image;
  ASSERT_TRUE(image.load(bytes.data(), bytes.size(), "flux.woz"));
  image.setQuarterTrack(4);  // bit track
  ASSERT_FALSE(image.isTickTimed());
  const uint32_t bits = image.getTracks()[image.getTrackMap()[4]].bitCount;
  // Moves the head to a place that is not the start of the track, so that a position reset on a
  // track change would be noticed.
  for (int i = 0; i < 10000; ++i) image.readBit();
  const double turned = 10000.0 / bits;
  EXPECT_NEAR(image.getRotation(), turned, 1e-9);
  image.setQuarterTrack(0);  // flux track: ticks
  ASSERT_TRUE(image.isTickTimed());
  // The position is carried over as a fraction of a turn, not as a count, because the two tracks
  // measure their length in different units. The tolerance leaves room for that conversion.
  EXPECT_NEAR(image.getRotation(), turned, 1e-5);
  image.setQuarterTrack(4);
  EXPECT_NEAR(image.getRotation(), turned, 1e-4);
  // The stepper goes through the same rescaling: 4 -> 2 (no track) -> 0
  // (flux); over the empty quarter track the disk turns at the speed of the
  // track the head left.
  image.setPhase(1, true);
  // Phase 1 alone pulls the head by two quarter tracks, to a place where this disk has nothing
  // recorded.
  EXPECT_EQ(image.getQuarterTrack(), 2);
  ASSERT_FALSE(image.hasData());
  // No data is read here, but the disk must go on turning: these 1,000 cells count in the final
  // rotation.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(image.readBit(), 0);
  // Phase 0 is switched on before phase 1 is let go, so the head is passed from one magnet to the
  // next and ends at quarter track 0.
  image.setPhase(0, true);
  image.setPhase(1, false);
  EXPECT_EQ(image.getQuarterTrack(), 0);
  EXPECT_TRUE(image.isTickTimed());
  // 10,000 cells on the bit track and 1,000 over the empty one, in turns of the bit track's
  // length.
  EXPECT_NEAR(image.getRotation(), 11000.0 / bits, 1e-4);
}

TEST(WozDiskImage, FirstWriteTurnsAFluxTrackIntoBits) {
  REQUIRE_SAMPLE("prodos-flux-woz21.woz");
  const auto bytes = sample("prodos-flux-woz21.woz");
  WozDiskImage image;
  ASSERT_TRUE(image.load(bytes.data(), bytes.size(), "flux.woz"));
  image.setQuarterTrack(0);
  // Reads part of the way round, so the conversion has a position other than 0 to preserve.
  for (int i = 0; i < 80000; ++i) image.readTick();
  const double before = image.getRotation();
  image.writeBit(1);
  EXPECT_FALSE(image.isTickTimed());
  EXPECT_TRUE(image.isModified());
  // The other flux tracks are still there, so the disk keeps its flux name after one track has
  // been converted.
  EXPECT_EQ(image.getFormatName(), "WOZ 2.1 (flux)");
  // The converted track is measured in cells instead of ticks, so the place is kept only
  // approximately.
  EXPECT_NEAR(image.getRotation(), before, 0.001);
  // The converted track still reads as its sectors.
  uint8_t sectors[16][256];
  EXPECT_EQ(sectorsOnQuarterTrack(image, 0, sectors), 0xFFFFu);
}

TEST(WozDiskImage, ThreeAndAHalfInchDiskLoads) {
  REQUIRE_SAMPLE("iigs-system-35.woz");
  const auto bytes = sample("iigs-system-35.woz");
  WozDiskImage image;
  ASSERT_TRUE(image.load(bytes.data(), bytes.size(), "gs.woz"));
  EXPECT_EQ(image.getDiskType(), 2);
  EXPECT_EQ(image.getDiskTypeString(), "3.5\"");
  // 80 tracks on two sides.
  EXPECT_EQ(image.getTracks().size(), 160u);
  // The 3.5-inch bit cell is half as long as the 5.25-inch one, whose value is 32.
  EXPECT_EQ(image.getOptimalBitTiming(), 16);
  size_t size = 0;
  EXPECT_EQ(image.getSectorData(&size), nullptr);  // not a 16-sector disk
  // Export keeps every track and the INFO fields that are not recomputed.
  const auto file = exported(image);
  WozDiskImage again;
  ASSERT_TRUE(again.load(file.data(), file.size(), "again.woz"));
  expectSameTracks(image, again);
  // The fields from byte 44 on are sizes and places worked out again from the tracks, so only the
  // bytes before them are compared.
  EXPECT_EQ(0, std::memcmp(image.getInfo().data(), again.getInfo().data(), 44));
}

// ---------------------------------------------------------------------------
// Writing and created disks

TEST(WozDiskImage, BlankDiskExportsInThePublishedLayout) {
  const auto file = blankFile();
  // Three blocks of header, chunks and tables take 1,536 bytes, and 35 tracks of 13 blocks take
  // 232,960.
  ASSERT_EQ(file.size(), 234496u);
  EXPECT_EQ(0, std::memcmp(file.data(), "WOZ2\xFF\x0A\x0D\x0A", 8));
  // The checksum covers what follows the 12-byte header, and is kept at offset 8 within it.
  EXPECT_EQ(get32(file, 8), disktest::crc32(file.data() + 12, file.size() - 12));
  EXPECT_EQ(0, std::memcmp(&file[12], "INFO", 4));
  // INFO begins at 12 and its body at 20, so field n of INFO is at file offset 20 + n throughout
  // this test.
  EXPECT_EQ(file[20], 2);  // version
  EXPECT_EQ(file[21], 1);  // 5.25-inch
  EXPECT_EQ(0, std::memcmp(&file[25], "K7M Emulator", 12));
  EXPECT_EQ(file[57], 1);           // sides
  EXPECT_EQ(file[59], 32);          // bit timing
  EXPECT_EQ(get16(file, 64), 13u);  // largest track
  EXPECT_EQ(get16(file, 66), 0u);   // no flux
  EXPECT_EQ(0, std::memcmp(&file[80], "TMAP", 4));
  // Four neighbouring quarter tracks share one track: 0 to 3 give track 0, and 136 to 139 give
  // track 34. $FF stands for no track.
  for (int q = 0; q < 160; ++q) EXPECT_EQ(file[88 + q], q < 140 ? q / 4 : 0xFF) << q;
  EXPECT_EQ(0, std::memcmp(&file[248], "TRKS", 4));
  // The table of 160 entries of 8 bytes makes 1,280, followed by 35 * 13 = 455 blocks of track
  // data.
  EXPECT_EQ(get32(file, 252), 1280u + 512u * 455u);
  for (int t = 0; t < 160; ++t) {
    const size_t entry = 256 + 8 * size_t(t);
    // Track data begins at block 3 and goes on without gaps: track 1 is at block 16, track 34 at
    // block 445. 51,200 bits are 6,400 bytes, or 12.5 blocks, rounded up to 13. Unused entries are
    // all zero.
    EXPECT_EQ(get16(file, entry), t < 35 ? 3u + 13u * unsigned(t) : 0u) << t;
    EXPECT_EQ(get16(file, entry + 2), t < 35 ? 13u : 0u);
    EXPECT_EQ(get32(file, entry + 4), t < 35 ? 51200u : 0u);
  }
  EXPECT_EQ(file[1536], 0xFF);
  EXPECT_EQ(file[1536 + 6399], 0xFF);
  EXPECT_EQ(file[1536 + 6400], 0x00);  // padding to the block
  EXPECT_EQ(disktest::findChunk(file, "FLUX"), 0u);
}

TEST(WozDiskImage, BlankDiskWrittenExportedAndReloadedLosesNothing) {
  auto file = blankFile();
  WozDiskImage image;
  ASSERT_TRUE(image.load(file.data(), file.size(), "blank.woz"));
  EXPECT_FALSE(image.isModified());
  size_t size = 0;
  // A blank disk has no sectors to decode, so no sector image can be given.
  EXPECT_EQ(image.getSectorData(&size), nullptr);

  // Write a pattern on a few tracks through the head, as the controller does.
  std::vector<std::vector<uint8_t>> patterns;
  // The first, a middle and the last track.
  for (int t : {0, 17, 34}) {
    image.setQuarterTrack(t * 4);
    // 51,200 cells are one full turn. The shifts for these tracks are 0, 3 and 6, so each gets its
    // own pattern and tracks that changed places would be found out.
    for (uint32_t i = 0; i < 51200; ++i) image.writeBit(((i * 2654435761u) >> (t % 7)) & 1);
  }
  EXPECT_TRUE(image.isModified());
  image.setWriteProtected(true);
  auto second = exported(image);
  WozDiskImage reloaded;
  ASSERT_TRUE(reloaded.load(second.data(), second.size(), "second.woz"));
  expectSameTracks(image, reloaded);
  EXPECT_TRUE(reloaded.isWriteProtected());
  // Loading a file does not count as a change to the disk.
  EXPECT_FALSE(reloaded.isModified());
  // And once more: the export of a reloaded export is the same file.
  EXPECT_EQ(exported(reloaded), second);
}

TEST(WozDiskImage, FormattedBlankDiskDecodes) {
  // Lay 16 standard sectors on every track of a blank disk through writeNibble.
  WozDiskImage image;
  image.createBlank();
  std::vector<uint8_t> dsk(DiskImage::SECTOR_IMAGE_SIZE);
  // The second term changes from track to track, so a sector decoded from the wrong track does not
  // match.
  for (size_t i = 0; i < dsk.size(); ++i) dsk[i] = uint8_t(i * 13 + i / 4096);
  for (int t = 0; t < 35; ++t) {
    image.setQuarterTrack(4 * t);
    for (int p = 0; p < 16; ++p) {
      // The sectors go down in physical order with the data that DOS order puts there, so decoding
      // has to undo the mapping to give back dsk.
      const auto sector =
          GCR::buildSector(254, uint8_t(t), uint8_t(p), &dsk[t * 4096 + GCR::DOS_PHYSICAL_TO_LOGICAL[p] * 256]);
      for (uint8_t b : sector) image.writeNibble(b);
    }
  }
  EXPECT_EQ(image.decodedSectorCount(), 560);
  size_t size = 0;
  const uint8_t* sectors = image.getSectorData(&size);
  ASSERT_EQ(size, dsk.size());
  EXPECT_EQ(0, std::memcmp(sectors, dsk.data(), size));
  // A write drops the decoded copy.
  image.setQuarterTrack(0);
  // One whole turn of ones wipes out the sixteen sectors of track 0, which leaves 560 - 16 = 544.
  for (int i = 0; i < 51200; ++i) image.writeBit(1);
  EXPECT_EQ(image.decodedSectorCount(), 544);
  EXPECT_NE(image.getSectorData(&size), nullptr);  // more than half still reads
}

TEST(WozDiskImage, WozOneExportsAsWozTwoKeepingItsVersion) {
  REQUIRE_SAMPLE("dos33-master-woz1.woz");
  const auto bytes = sample("dos33-master-woz1.woz");
  WozDiskImage image;
  ASSERT_TRUE(image.load(bytes.data(), bytes.size(), "m.woz"));
  const auto file = exported(image);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(0, std::memcmp(file.data(), "WOZ2", 4));
  // The container becomes WOZ 2 while the INFO chunk keeps version 1 from the source file, so this
  // byte does not tell the container's format.
  EXPECT_EQ(file[20], 1);
  WozDiskImage again;
  ASSERT_TRUE(again.load(file.data(), file.size(), "again.woz"));
  EXPECT_EQ(again.getFormat(), DiskImage::FormatWoz2);
  expectSameTracks(image, again);
  EXPECT_EQ(again.decodedSectorCount(), 560);
}

TEST(WozDiskImage, FluxExportCarriesTheFluxChunkUntilEveryFluxTrackIsRewritten) {
  REQUIRE_SAMPLE("prodos-flux-woz21.woz");
  const auto bytes = sample("prodos-flux-woz21.woz");
  WozDiskImage image;
  ASSERT_TRUE(image.load(bytes.data(), bytes.size(), "flux.woz"));
  auto file = exported(image);
  const size_t flux = disktest::findChunk(file, "FLUX");
  ASSERT_NE(flux, 0u);
  // After it only the file's own chunks.
  size_t after = 0;
  for (const auto& chunk : keptChunksOf(file)) after += 8 + chunk.second.size();
  // The FLUX chunk has an 8-byte header and a map of 160 bytes.
  EXPECT_EQ(file.size(), flux + 168 + after);
  // INFO byte 46 gives the flux map's place as a block number, so the chunk has to begin on a
  // block boundary.
  EXPECT_EQ(get16(file, 20 + 46), flux / 512);
  EXPECT_GE(file[20], 3);
  // A flux quarter track is entered only in the flux map and shown as empty in the ordinary one,
  // so a reader finds it in one place.
  EXPECT_EQ(file[88 + 0], 0xFF);  // quarter track 0 is a flux track
  EXPECT_EQ(file[flux + 8 + 0], image.getTrackMap()[0]);
  WozDiskImage again;
  ASSERT_TRUE(again.load(file.data(), file.size(), "again.woz"));
  expectSameTracks(image, again);
  EXPECT_EQ(again.decodedSectorCount(), 560);

  for (int t = 0; t < 35; t += 2) {
    image.setQuarterTrack(4 * t);
    // One written cell is enough to convert a whole track. The loop takes the even tracks, which
    // are the flux ones in this sample.
    image.writeBit(0);
  }
  file = exported(image);
  EXPECT_EQ(disktest::findChunk(file, "FLUX"), 0u);
  EXPECT_EQ(get16(file, 20 + 46), 0u);
  // With no flux left, the largest flux track in INFO goes back to 0 together with the map's
  // place.
  EXPECT_EQ(get16(file, 20 + 48), 0u);
  ASSERT_TRUE(again.load(file.data(), file.size(), "again.woz"));
  EXPECT_EQ(again.getFormatName(), "WOZ 2.0");
  expectSameTracks(image, again);
}

TEST(WozDiskImage, CreatedDisksMapOnlyTheTracksGiven) {
  std::vector<WozDiskImage::BitTrack> tracks(35);
  for (auto& t : tracks) {
    t.bits.assign(6000, 0xAA);
    t.bitCount = 48000;
  }
  // Leaves a gap in the middle, so quarter tracks 20 to 23 must be mapped to nothing while later
  // tracks keep their numbers.
  tracks[5] = {};
  WozDiskImage image;
  ASSERT_TRUE(image.createFromTrackBits(tracks));
  for (int q = 0; q < 160; ++q) {
    const bool mapped = q < 140 && (q < 20 || q > 23);
    EXPECT_EQ(image.getTrackMap()[q], mapped ? q / 4 : 0xFF) << q;
  }
  // INFO byte 44 is the largest track in blocks: 6,000 bytes need 11.7 blocks, so 12.
  EXPECT_EQ(get16(std::vector<uint8_t>(image.getInfo().begin(), image.getInfo().end()), 44), 12u);
  image.setQuarterTrack(21);
  EXPECT_FALSE(image.hasData());

  // A count the bytes cannot hold is cut to them.
  tracks[0].bitCount = 1000000;
  ASSERT_TRUE(image.createFromTrackBits(tracks));
  // The 6,000 bytes given hold 48,000 cells.
  EXPECT_EQ(image.getTracks()[0].bitCount, 48000u);

  // An empty list is refused before the image is touched. Three entries without any cells, below,
  // are refused too, but by then the old disk is gone.
  EXPECT_FALSE(image.createFromTrackBits({}));
  EXPECT_TRUE(image.isLoaded());  // the blank disk stays
  EXPECT_FALSE(image.createFromTrackBits(std::vector<WozDiskImage::BitTrack>(3)));
  EXPECT_FALSE(image.isLoaded());

  // Entries are in the order track * 2 + side, so the two filled here are both sides of track 0.
  std::vector<WozDiskImage::BitTrack> sides(160);
  sides[0] = {std::vector<uint8_t>(9000, 0x55), 72000};
  sides[1] = {std::vector<uint8_t>(9000, 0x55), 72000};
  ASSERT_TRUE(image.createFrom35Tracks(sides, 2));
  EXPECT_EQ(image.getDiskType(), 2);
  // INFO byte 37 is the number of sides.
  EXPECT_EQ(image.getInfo()[37], 2);
  EXPECT_EQ(image.getOptimalBitTiming(), 16);
  EXPECT_EQ(image.getTrackMap()[1], 1);
  EXPECT_EQ(image.getTrackMap()[2], 0xFF);
  const auto file = exported(image);
  WozDiskImage again;
  ASSERT_TRUE(again.load(file.data(), file.size(), "35.woz"));
  expectSameTracks(image, again);
  // Unlike the 5.25-inch call above, this one does drop the loaded disk when it is given an empty
  // list.
  EXPECT_FALSE(image.createFrom35Tracks({}, 1));
  EXPECT_FALSE(image.isLoaded());
}

TEST(WozDiskImage, EmptyMapGivesNoDataAndAbsentTracksReadZero) {
  auto file = blankFile();
  std::memset(&file[88], 0xFF, 160);
  disktest::fixCrc(file);
  WozDiskImage image;
  ASSERT_TRUE(image.load(file.data(), file.size(), "nothing.woz"));
  // The file still has its 35 tracks, but nothing in the map leads to them, so none are kept.
  EXPECT_TRUE(image.getTracks().empty());
  EXPECT_FALSE(image.hasData());
  EXPECT_EQ(image.readBit(), 0);
  EXPECT_EQ(image.readNibble(), 0);
  EXPECT_EQ(image.getRotation(), 0.0);
  image.writeBit(1);
  // A write with no track under the head goes nowhere and must not mark the disk as changed.
  EXPECT_FALSE(image.isModified());

  file = blankFile();
  std::memset(&file[256 + 8 * 3], 0, 8);  // track 3 left empty
  // Both steps are needed, because a map that points to an empty entry makes the whole file
  // refused.
  std::memset(&file[88 + 4 * 3], 0xFF, 4);  // and mapped to no track
  disktest::fixCrc(file);
  ASSERT_TRUE(image.load(file.data(), file.size(), "hole.woz"));
  image.setQuarterTrack(12);
  EXPECT_FALSE(image.hasData());
  EXPECT_EQ(image.readBit(), 0);
  DiskImage::TrackView view;
  EXPECT_FALSE(image.inspectQuarterTrack(12, view));
  // -1 tells the caller that no track belongs to this quarter track.
  EXPECT_EQ(view.trackIndex, -1);
  image.setQuarterTrack(16);
  // The next track still reads the ones of a blank disk, so the hole has not moved the tracks
  // after it.
  EXPECT_EQ(image.readBit(), 1);
}

TEST(WozDiskImage, StepperIsClampedToTheWholeMap) {
  WozDiskImage image;
  image.createBlank();
  // There are only phases 0 to 3, so this must not move the head. Phase 3 then pulls outward from
  // track 0, where the head is already at its stop.
  image.setPhase(7, true);
  EXPECT_EQ(image.getQuarterTrack(), 0);
  image.setPhase(3, true);
  EXPECT_EQ(image.getQuarterTrack(), 0);
  image.setPhase(3, false);
  // Each step switches the next phase on before the current one goes off, which draws the head
  // inward. 400 steps are more than enough to reach the far end.
  for (int step = 0; step < 400; ++step) {
    image.setPhase((step + 1) & 3, true);
    image.setPhase(step & 3, false);
  }
  EXPECT_GE(image.getQuarterTrack(), 158);
  EXPECT_FALSE(image.hasData());  // beyond track 34 on a blank disk
  image.resetState();
  EXPECT_EQ(image.getQuarterTrack(), 0);
  // A track set directly is held to the last of the 160 quarter tracks as well.
  image.setQuarterTrack(400);
  EXPECT_EQ(image.getQuarterTrack(), 159);
}

// ---------------------------------------------------------------------------
// Bad files

TEST(WozDiskImage, DamagedFilesAreRefusedCleanly) {
  using Mutate = std::function<void(std::vector<uint8_t>&)>;
  struct Case {
    const char* what;
    Mutate mutate;
    bool fixCrc;
  };
  // TRKS is looked up in each file, since the damage is also done to a sample whose layout need
  // not match the blank disk's.
  const auto trks = [](const std::vector<uint8_t>& f) { return disktest::findChunk(f, "TRKS"); };
  // With fixCrc set, the checksum is made to match after the damage, so the loader has to find the
  // fault in the structure itself. It is left alone where the checksum is what should fail. Sizes
  // near the 32-bit limit are there because adding the header length to them would wrap round to a
  // small number.
  const Case cases[] = {
      {"empty", [](auto& f) { f.clear(); }, false},
      {"11 bytes", [](auto& f) { f.resize(11); }, false},
      {"header only", [](auto& f) { f.resize(19); }, false},
      {"cut inside INFO", [](auto& f) { f.resize(60); }, true},
      {"cut inside the track data", [](auto& f) { f.resize(f.size() / 2); }, true},
      {"cut by one byte", [](auto& f) { f.pop_back(); }, true},
      {"cut by one byte, CRC kept", [](auto& f) { f.pop_back(); }, false},
      {"wrong magic", [](auto& f) { f[3] = '3'; }, true},
      {"wrong signature", [](auto& f) { f[6] = 0x0A; }, true},
      {"CRC mismatch",
       [](auto& f) {
         // The checksum is put right first and one bit is flipped afterwards, so nothing but the
         // checksum can show the damage.
         disktest::fixCrc(f);
         f[f.size() - 700] ^= 0x10;
       },
       false},
      {"INFO longer than the file", [](auto& f) { disktest::put32(f, 16, 0x7FFFFFF0); }, true},
      {"INFO size wraps", [](auto& f) { disktest::put32(f, 16, 0xFFFFFFF8); }, true},
      {"TRKS longer than the file", [&](auto& f) { disktest::put32(f, trks(f) + 4, uint32_t(f.size())); }, true},
      {"trailing chunk longer than the file",
       [](auto& f) {
         // The chunk states a body of $1000 bytes, but only four follow.
         const uint8_t meta[12] = {'M', 'E', 'T', 'A', 0x00, 0x10, 0, 0, 'a', 'b', 'c', 'd'};
         f.insert(f.end(), meta, meta + 12);
       },
       true},
      {"INFO of 36 bytes", [](auto& f) { disktest::put32(f, 16, 36); }, true},
      {"disk type 3", [](auto& f) { f[21] = 3; }, true},
      {"no TMAP", [](auto& f) { std::memcpy(&f[80], "TMAQ", 4); }, true},
      {"no INFO", [](auto& f) { std::memcpy(&f[12], "INFQ", 4); }, true},
      {"no TRKS", [&](auto& f) { std::memcpy(&f[trks(f)], "TRKQ", 4); }, true},
      {"TMAP of 159 bytes", [](auto& f) { disktest::put32(f, 84, 159); }, true},
      {"TRK past the end", [&](auto& f) { disktest::put16(f, trks(f) + 8 + 8 * 34, 60000); }, true},
      {"TRK block count past the end", [&](auto& f) { disktest::put16(f, trks(f) + 8 + 8 * 34 + 2, 400); }, true},
      {"TRK starting among the chunks", [&](auto& f) { disktest::put16(f, trks(f) + 8, 2); }, true},
      {"bit count beyond its blocks", [&](auto& f) { disktest::put32(f, trks(f) + 8 + 8 * 2 + 4, 13 * 4096 + 1); },
       true},
  };
  std::vector<std::pair<const char*, std::vector<uint8_t>>> sources = {{"blank", blankFile()}};
  if (auto woz2 = sample("dos33-master-woz2.woz"); !woz2.empty()) sources.emplace_back("woz2", woz2);
  for (const auto& [source, original] : sources) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(source) + ": " + c.what);
      auto file = original;
      c.mutate(file);
      if (c.fixCrc) disktest::fixCrc(file);
      WozDiskImage image;
      EXPECT_FALSE(image.load(file.data(), file.size(), "bad.woz"));
      EXPECT_FALSE(image.isLoaded());
      // Starts at 1 so that the 0 expected below has to be written by the calls.
      size_t size = 1;
      EXPECT_EQ(image.getSectorData(&size), nullptr);
      EXPECT_EQ(image.exportData(&size), nullptr);
      EXPECT_EQ(size, 0u);
    }
    // The untouched file with a recomputed CRC (or none) still loads.
    auto file = original;
    disktest::fixCrc(file);
    WozDiskImage image;
    EXPECT_TRUE(image.load(file.data(), file.size(), "good.woz"));
    // A stored checksum of 0 means that the file has none, and the loader then skips the
    // comparison.
    disktest::put32(file, 8, 0);
    EXPECT_TRUE(image.load(file.data(), file.size(), "good.woz"));
  }
}

TEST(WozDiskImage, DamagedWozOneTrackRecordsAreRefused) {
  REQUIRE_SAMPLE("dos33-master-woz1.woz");
  const auto original = sample("dos33-master-woz1.woz");
  // WOZ 1 tracks are fixed records of 6,656 bytes without a table in front, so this is the record
  // at index 3. Its byte count is at 6646 and its bit count at 6648.
  const size_t record = disktest::findChunk(original, "TRKS") + 8 + 6656 * 3;
  struct Case {
    const char* what;
    uint32_t bytesUsed;
    uint32_t bitCount;
    bool loads;
  };
  const uint32_t used = get16(original, record + 6646);
  const uint32_t bits = get16(original, record + 6648);
  // A record has room for 6,646 data bytes, so 6,647 is the first count that is too large. The
  // case with one bit too many is checked against the bytes used, not against the room in the
  // record.
  for (const Case& c : {Case{"as stored", used, bits, true}, Case{"empty track the map sends the head to", 0, 0, false},
                        Case{"more bytes than a record holds", 6647, bits, false},
                        Case{"more bits than its bytes", used, used * 8 + 1, false}}) {
    SCOPED_TRACE(c.what);
    auto file = original;
    disktest::put16(file, record + 6646, c.bytesUsed);
    disktest::put16(file, record + 6648, c.bitCount);
    disktest::fixCrc(file);
    WozDiskImage image;
    EXPECT_EQ(bool(image.load(file.data(), file.size(), "m.woz")), c.loads);
    if (c.loads) {
      EXPECT_EQ(image.getTracks()[3].present, c.bytesUsed != 0);
    }
  }
}

// A map that sends quarter tracks to entries past the table of tracks (the
// 160 entries of a WOZ 2 file, the records of a WOZ 1 file), in TMAP or in
// the FLUX map, with the checksum made to match, is refused: the head would
// be over nothing wherever the map sends it; so would an entry inside the
// table that holds no track (an unrecorded quarter track is mapped to none).
TEST(WozDiskImage, AMapPastTheTableOfTracksIsRefused) {
  struct Source {
    const char* name;
    std::vector<uint8_t> file;
    const char* map;     // the chunk whose map is changed
    size_t tableLength;  // entries in the table of tracks
  };
  std::vector<Source> sources = {{"blank", blankFile(), "TMAP", 160}};
  if (auto f = sample("dos33-master-woz1.woz"); !f.empty()) {
    // A WOZ 1 file has no table of fixed length: the number of records follows from the size of
    // the chunk.
    const size_t records = get32(f, disktest::findChunk(f, "TRKS") + 4) / 6656;
    sources.push_back({"woz1", f, "TMAP", records});
  }
  if (auto f = sample("dos33-master-woz2.woz"); !f.empty()) sources.push_back({"woz2", f, "TMAP", 160});
  if (auto f = sample("prodos-flux-woz21.woz"); !f.empty()) sources.push_back({"flux", f, "FLUX", 160});
  ASSERT_GE(sources.size(), 4u) << "sample disks missing";
  struct Case {
    const char* what;
    std::function<void(uint8_t* map, size_t tableLength)> change;
    bool loads;
  };
  // The table length is itself the first invalid index: in a table of 160, the last entry is 159.
  // A null change marks the case that needs the last recorded track, which is worked out for each
  // file in the loop below.
  const Case cases[] = {
      {"every mapped entry $FE",
       [](uint8_t* map, size_t) {
         for (int q = 0; q < 160; ++q)
           if (map[q] != 0xFF) map[q] = 0xFE;
       },
       false},
      {"one quarter track just past the table", [](uint8_t* map, size_t n) { map[0] = uint8_t(n); }, false},
      {"an unmapped quarter track sent past the table", [](uint8_t* map, size_t n) { map[159] = uint8_t(n); }, false},
      {"one quarter track on the last entry of the table holding a track", nullptr, true},
      {"as stored", [](uint8_t*, size_t) {}, true},
  };
  for (const Source& source : sources) {
    const size_t chunk = disktest::findChunk(source.file, source.map);
    ASSERT_NE(chunk, 0u) << source.name;
    WozDiskImage stored;
    ASSERT_TRUE(stored.load(source.file.data(), source.file.size(), "map.woz"));
    // The last entry of the table may be empty, and mapping to it would be refused for that
    // reason. The highest entry that holds a track is the proper limit for a map that loads.
    size_t lastHeld = 0;
    for (size_t i = 0; i < stored.getTracks().size(); ++i)
      if (stored.getTracks()[i].present) lastHeld = i;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(source.name) + ": " + c.what);
      auto file = source.file;
      if (c.change)
        c.change(&file[chunk + 8], source.tableLength);
      else
        file[chunk + 8] = uint8_t(lastHeld);
      disktest::fixCrc(file);
      WozDiskImage image;
      const DiskLoadResult result = image.load(file.data(), file.size(), "map.woz");
      EXPECT_EQ(bool(result), c.loads);
      EXPECT_EQ(image.isLoaded(), c.loads);
      if (!c.loads) {
        // Checks the reason as well, so that a refusal on other grounds does not pass for this
        // one.
        EXPECT_EQ(result.error, DiskLoadError::WozDamaged);
      }
    }
  }
}

TEST(WozDiskImage, DamagedFluxTracksAreRefused) {
  REQUIRE_SAMPLE("prodos-flux-woz21.woz");
  const auto original = sample("prodos-flux-woz21.woz");
  const size_t trks = disktest::findChunk(original, "TRKS");
  ASSERT_NE(trks, 0u);
  WozDiskImage probe;
  ASSERT_TRUE(probe.load(original.data(), original.size(), "flux.woz"));
  // The probe tells which table entry the first flux track uses. Entries are 8 bytes long: the
  // start block, the number of blocks, and a 4-byte count.
  const size_t entry = trks + 8 + 8 * size_t(probe.getTrackMap()[0]);
  {
    // A flux byte count larger than its blocks.
    auto file = original;
    // One byte more than the track's blocks can hold.
    disktest::put32(file, entry + 4, get16(file, entry + 2) * 512 + 1);
    disktest::fixCrc(file);
    WozDiskImage image;
    EXPECT_FALSE(image.load(file.data(), file.size(), "bad.woz"));
  }
  {
    // Flux bytes adding up to minutes of rotation.
    auto file = original;
    const size_t start = get16(file, entry) * 512;
    const uint32_t count = get32(file, entry + 4);
    // Each $FE ends an interval of 254 ticks, far longer than those on a real disk. The byte count
    // and the blocks stay valid, so only the sum of the intervals can give the file away.
    std::memset(&file[start], 0xFE, count);
    disktest::fixCrc(file);
    WozDiskImage image;
    EXPECT_FALSE(image.load(file.data(), file.size(), "bad.woz"));
  }
}

// ---------------------------------------------------------------------------
// Writing a disk back to its file

void appendChunk(std::vector<uint8_t>& f, const char* id, const std::string& body) {
  // Writes the id and the size, then the body without padding. The file's checksum is wrong
  // afterwards until the caller puts it right.
  const size_t at = f.size();
  f.resize(at + 8);
  std::memcpy(&f[at], id, 4);
  disktest::put32(f, at + 4, uint32_t(body.size()));
  f.insert(f.end(), body.begin(), body.end());
}

// The WOZ files a write-back is tried on: every kind the test material has,
// some protected originals, and a small disk with a chunk nobody knows.
std::vector<std::pair<std::string, std::vector<uint8_t>>> wozSamples() {
  // Samples that are not at hand are left out, so a test using this list has to check how many
  // files it got.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const char* name : {"dos33-master-woz1.woz", "dos33-master-woz2.woz", "prodos-flux-woz21.woz",
                           "iigs-system-35.woz"})
    if (auto f = sample(name); !f.empty()) files.emplace_back(name, std::move(f));
  for (const char* name : {"Castle_Wolfenstein.woz", "Might_and_Magic.woz", "Sneakers.woz"})
    if (auto f = tessan::test::readBytes(tessan::test::testdataPath(std::string("originals/") + name)))
      files.emplace_back(name, std::move(*f));
  auto own = blankFile();
  appendChunk(own, "META", "title\tOwn Disk\nside\tSide A\n");
  // The length is given because the text begins with a zero byte, which would otherwise end the
  // string at once. It also shows that chunk bodies are kept as bytes and not as text.
  appendChunk(own, "ABCD", std::string("\x00\x01\x02unknown", 10));
  appendChunk(own, "WRIT", std::string(16, '\x07'));
  disktest::fixCrc(own);
  files.emplace_back("own.woz", std::move(own));
  return files;
}

TEST(WozDiskImage, AWriteBackKeepsEveryChunkItDoesNotMakeAndItsChecksum) {
  const auto files = wozSamples();
  // Four samples, three originals and the disk made here.
  ASSERT_GE(files.size(), 8u) << "sample disks missing";
  int withMeta = 0;
  for (const auto& [name, original] : files) {
    SCOPED_TRACE(name);
    WozDiskImage image;
    ASSERT_TRUE(image.load(original.data(), original.size(), name));
    // The same image serves both passes, so the one without a write has to come first.
    for (const bool written : {false, true}) {
      SCOPED_TRACE(written ? "after a write" : "as read");
      if (written) {
        // A few cells written over the track under the head.
        image.setQuarterTrack(0);
        // Moves away from the start of the track, so the written cells land somewhere inside it.
        for (int i = 0; i < 4000; ++i) image.readTick();
        for (int i = 0; i < 64; ++i) image.writeBit(uint8_t(i & 1));
        ASSERT_TRUE(image.isModified());
      }
      const auto file = exported(image);
      ASSERT_FALSE(file.empty());
      // The checksum a reader checks, never left out.
      EXPECT_NE(get32(file, 8), 0u);
      EXPECT_EQ(get32(file, 8), disktest::crc32(file.data() + 12, file.size() - 12));
      // META, WRIT and the unknown byte for byte, in the file's order.
      EXPECT_EQ(keptChunksOf(file), keptChunksOf(original));
      // INFO as the file had it, up to the sizes derived from the tracks.
      const auto info = chunksOf(file)[0];
      const auto infoBefore = chunksOf(original)[0];
      ASSERT_EQ(info.first, "INFO");
      ASSERT_EQ(infoBefore.first, "INFO");
      // The bytes from 44 on may be recalculated. This covers the ones before, including the
      // write-protect mark.
      EXPECT_TRUE(std::equal(info.second.begin(), info.second.begin() + 44, infoBefore.second.begin()));
      // A flux map while flux tracks are left.
      const bool fluxLeft = std::any_of(image.getTracks().begin(), image.getTracks().end(),
                                        [](const auto& track) { return track.present && track.isFlux; });
      EXPECT_EQ(disktest::findChunk(file, "FLUX") != 0, fluxLeft);
      // Its tracks byte for byte, and the same file once it is read again.
      WozDiskImage again;
      ASSERT_TRUE(again.load(file.data(), file.size(), name));
      expectSameTracks(image, again);
      // Exporting must settle at once: a file read back and exported again may not drift from one
      // save to the next.
      EXPECT_EQ(exported(again), file);
      EXPECT_EQ(again.sameDiskAs(image), true);
      // The export without a write holds the same disk as the source even where the file layout
      // differs. After the 64 cells it must not.
      EXPECT_EQ(WozDiskImage::sameDisk(original.data(), original.size(), file.data(), file.size()), !written);
    }
    withMeta += disktest::findChunk(original, "META") != 0;
  }
  // Makes sure that the comparison of kept chunks had real META chunks to work on, and not just
  // the one added to the blank disk.
  EXPECT_GE(withMeta, 2);
}

TEST(WozDiskImage, TwoFilesHoldTheSameDiskWhenTheirTracksAgree) {
  REQUIRE_SAMPLE("dos33-master-woz2.woz");
  const auto original = sample("dos33-master-woz2.woz");
  const auto other = blankFile();
  WozDiskImage image;
  ASSERT_TRUE(image.load(original.data(), original.size(), "m.woz"));
  const auto asExported = exported(image);
  // The three exports are taken from one image in turn, so each also has the changes made before
  // it. The write-protect mark does not matter to the comparison, as its own case shows.
  image.setWriteProtected(true);
  const auto locked = exported(image);
  image.setQuarterTrack(68);
  for (int i = 0; i < 9000; ++i) image.readTick();
  // The image is marked write-protected at this point and still takes the cells: the mark alone
  // does not hold writes back here.
  for (int i = 0; i < 64; ++i) image.writeBit(uint8_t(i & 1));
  const auto oneCell = exported(image);
  auto timing = asExported;
  // INFO byte 39 is the bit timing. At 16 instead of 32 the same cells would be read at another
  // speed, so it counts as a different disk.
  timing[20 + 39] = 16;
  disktest::fixCrc(timing);
  // Track 0's table entry and its count.
  const size_t entry0 = disktest::findChunk(asExported, "TRKS") + 8 + 8 * size_t(asExported[88]);
  // Kept from the untouched export, since the cases below shorten the track relative to it.
  const uint32_t count0 = get32(asExported, entry0 + 4);
  const auto changed = [&](const std::vector<uint8_t>& from, const std::function<void(std::vector<uint8_t>&)>& change) {
    auto file = from;
    change(file);
    disktest::fixCrc(file);
    return file;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool same;
  };
  // Only what the drive would read counts: the tracks, where they are mapped, and the cell timing.
  // The write-protect mark and the file's layout do not.
  const Case cases[] = {
      {"itself", original, true},
      {"as exported", asExported, true},
      {"write-protected", locked, true},
      {"one cell written otherwise", oneCell, false},
      {"read with other bit cells", timing, false},
      {"a track a cell shorter", changed(asExported, [&](auto& f) { disktest::put32(f, entry0 + 4, count0 - 1); }),
       false},
      {"a quarter track mapped to none", changed(asExported, [](auto& f) { f[88] = 0xFF; }), false},
      {"another disk", other, false},
      {"no WOZ file", std::vector<uint8_t>(143360, 0), false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WozDiskImage::sameDisk(original.data(), original.size(), c.file.data(), c.file.size()), c.same);
    // The answer may not depend on which file comes first, not even when one of them is no WOZ
    // file.
    EXPECT_EQ(WozDiskImage::sameDisk(c.file.data(), c.file.size(), original.data(), original.size()), c.same);
  }
  // A track whose cells end inside a byte: its last cell counts, what pads
  // the byte after it does not.
  const uint32_t partial = count0 - count0 % 8 - 3;
  // For 51,200 cells, partial is 51,197, so the last cell has index 51,196: byte 6,399, bit $08.
  // The mask for the padding is then $07, the bits below it. Partial always leaves five cells in
  // its last byte.
  const auto shorter = changed(asExported, [&](auto& f) { disktest::put32(f, entry0 + 4, partial); });
  const size_t last = size_t(get16(asExported, entry0)) * 512 + (partial - 1) / 8;
  const uint8_t lastBit = uint8_t(0x80 >> ((partial - 1) % 8));
  const auto lastCell = changed(shorter, [&](auto& f) { f[last] ^= lastBit; });
  const auto padding = changed(shorter, [&](auto& f) { f[last] ^= uint8_t(lastBit - 1); });
  EXPECT_FALSE(WozDiskImage::sameDisk(shorter.data(), shorter.size(), lastCell.data(), lastCell.size()));
  EXPECT_TRUE(WozDiskImage::sameDisk(shorter.data(), shorter.size(), padding.data(), padding.size()));
  // Two flux timings swapped on a flux track: as long a track, read
  // otherwise.
  REQUIRE_SAMPLE("prodos-flux-woz21.woz");
  const auto flux = sample("prodos-flux-woz21.woz");
  const size_t map = disktest::findChunk(flux, "FLUX");
  const size_t entry = disktest::findChunk(flux, "TRKS") + 8 + 8 * size_t(flux[map + 8]);
  auto swapped = flux;
  // Looks for two neighbouring intervals that differ, or the swap would change nothing. Bytes of
  // 255 are passed over because they run on into the next byte, and moving one would do more than
  // exchange two intervals.
  size_t at = size_t(get16(flux, entry)) * 512 + 100;
  while (swapped[at] == swapped[at + 1] || swapped[at] == 255 || swapped[at + 1] == 255) ++at;
  std::swap(swapped[at], swapped[at + 1]);
  disktest::fixCrc(swapped);
  // Shows that flux tracks can compare as equal at all, so the difference below is due to the
  // swap.
  EXPECT_TRUE(WozDiskImage::sameDisk(flux.data(), flux.size(), flux.data(), flux.size()));
  EXPECT_FALSE(WozDiskImage::sameDisk(flux.data(), flux.size(), swapped.data(), swapped.size()));
}

TEST(WozDiskImage, AFileMarkedWriteProtectedIsToldFromItsHead) {
  const auto files = wozSamples();
  ASSERT_FALSE(files.empty());
  for (const auto& [name, original] : files) {
    SCOPED_TRACE(name);
    const size_t info = disktest::findChunk(original, "INFO");
    ASSERT_EQ(info, 12u);
    auto marked = original;
    // The mark is byte 2 of INFO, at file offset 12 + 8 + 2 = 22.
    marked[info + 8 + 2] = 1;
    disktest::fixCrc(marked);
    const bool stored = original[info + 8 + 2] != 0;
    // 128 bytes are enough for the answer, so a caller need not read the whole file or have its
    // checksum verified.
    EXPECT_EQ(WozDiskImage::markedWriteProtected(original.data(), 128), stored);
    EXPECT_TRUE(WozDiskImage::markedWriteProtected(marked.data(), marked.size()));
    EXPECT_TRUE(WozDiskImage::markedWriteProtected(marked.data(), 128));
    // The head cut before the tab: nothing known.
    EXPECT_FALSE(WozDiskImage::markedWriteProtected(marked.data(), info + 8 + 2));
    // Marked in the file, the disk is write-protected in the drive too.
    WozDiskImage image;
    ASSERT_TRUE(image.load(marked.data(), marked.size(), name));
    EXPECT_TRUE(image.isWriteProtected());
  }
  std::vector<uint8_t> notWoz(512, 0);
  const char head[] = "WOZ3\xFF\x0A\x0D\x0A\0\0\0\0INFO";
  // The size comes from sizeof because the text has zero bytes in it, where strlen would stop. The
  // 1 removed is the closing zero.
  std::memcpy(notWoz.data(), head, sizeof head - 1);
  // Everything but the version digit is right and the mark is set, so only the check of the file's
  // first bytes can lead to false.
  notWoz[22] = 1;
  EXPECT_FALSE(WozDiskImage::markedWriteProtected(notWoz.data(), notWoz.size()));
  EXPECT_FALSE(WozDiskImage::markedWriteProtected(nullptr, 0));
}

// A file's write-protect mark set or cleared in place: only that byte and
// the checksum change, and the file loads with the mark.
TEST(WozDiskImage, AFileMarkedOrUnmarkedKeepsItsChecksumRight) {
  const auto files = wozSamples();
  ASSERT_FALSE(files.empty());
  for (const auto& [name, original] : files) {
    // Turning the mark on, off and on again starts from a new copy of the original each time.
    for (const bool on : {true, false, true}) {
      SCOPED_TRACE(name + (on ? ", marked" : ", unmarked"));
      auto file = original;
      // Puts the opposite value in without touching the checksum, which may therefore be wrong
      // when the call begins. The call has to work the checksum out from the bytes, as adjusting
      // the stored one would carry the error along.
      file[22] = on ? 0 : 1;
      ASSERT_TRUE(WozDiskImage::markWriteProtected(file, on));
      EXPECT_EQ(file[22], on ? 1 : 0);
      WozDiskImage image;
      ASSERT_TRUE(image.load(file.data(), file.size(), name)) << "its checksum is wrong";
      EXPECT_EQ(image.isWriteProtected(), on);
      auto expected = original;
      expected[22] = file[22];
      disktest::fixCrc(expected);
      // Comparing with a file corrected independently proves that no other byte was touched.
      EXPECT_TRUE(file == expected) << "more than the mark and the checksum changed";
      // Marked as it is already: nothing to change, and done.
      EXPECT_TRUE(WozDiskImage::markWriteProtected(file, on));
      EXPECT_TRUE(file == expected) << "marked again, the file changed";
    }
  }
  std::vector<uint8_t> notWoz(512, 0);
  const char head[] = "WOZ3\xFF\x0A\x0D\x0A\0\0\0\0INFO";
  std::memcpy(notWoz.data(), head, sizeof head - 1);
  const auto before = notWoz;
  EXPECT_FALSE(WozDiskImage::markWriteProtected(notWoz, true));
  // A refused file is left exactly as it was given.
  EXPECT_EQ(notWoz, before);
  std::vector<uint8_t> none;
  EXPECT_FALSE(WozDiskImage::markWriteProtected(none, true));
}

TEST(WozDiskImage, AMapToATrackWithNoBitsIsRefused) {
  disktest::TrackCells track;
  while (track.count < 51'200) track.bit(int(track.count % 3 == 0));
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool loads;
  };
  // Three ways of leaving a mapped track without content: no blocks, blocks with a count of 0, and
  // a flux track with a count of 0. The fourth case has the same empty entry as the first but no
  // map entry leading to it, which is allowed.
  const std::vector<Case> cases = {
      {"a quarter track on an entry with no blocks", disktest::wozFile({track.bits, {}}, {track.count, 0}, {{0, 0}, {4, 1}}),
       false},
      {"a quarter track on a track of 0 bits",
       disktest::wozFile({track.bits, track.bits}, {track.count, 0}, {{0, 0}, {4, 1}}), false},
      {"a flux quarter track on a track of 0 bytes",
       disktest::wozFile({track.bits, std::vector<uint8_t>(512, 32)}, {track.count, 0}, {{0, 0}, {4, 1}}, {1}), false},
      {"the empty entry left unmapped", disktest::wozFile({track.bits, {}}, {track.count, 0}, {{0, 0}}), true},
      {"every mapped track recorded",
       disktest::wozFile({track.bits, track.bits}, {track.count, track.count}, {{0, 0}, {4, 1}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WozDiskImage image;
    const DiskLoadResult result = image.load(c.file.data(), c.file.size(), "map.woz");
    EXPECT_EQ(bool(result), c.loads);
    if (!c.loads) {
      // The files are well formed apart from the map, so the error has to name damage and not some
      // other reason.
      EXPECT_EQ(result.error, DiskLoadError::WozDamaged);
    }
  }
  // A WOZ 1 map on a track record the file leaves empty.
  REQUIRE_SAMPLE("dos33-master-woz1.woz");
  auto woz1 = sample("dos33-master-woz1.woz");
  const size_t trks = disktest::findChunk(woz1, "TRKS");
  const size_t records = get32(woz1, trks + 4) / 6656;
  // The last record is emptied below, and the file needs another one besides it to remain a usable
  // disk.
  ASSERT_GE(records, 2u);
  disktest::put16(woz1, trks + 8 + 6656 * (records - 1) + 6646, 0);
  const size_t tmap = disktest::findChunk(woz1, "TMAP");
  // Sends the first quarter track to the emptied record. The checksum is made right afterwards, so
  // the map is what gets the file refused.
  woz1[tmap + 8] = uint8_t(records - 1);
  disktest::fixCrc(woz1);
  WozDiskImage image;
  EXPECT_EQ(image.load(woz1.data(), woz1.size(), "m.woz").error, DiskLoadError::WozDamaged);
}

}  // namespace
