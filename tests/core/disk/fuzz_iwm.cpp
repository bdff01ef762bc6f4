// Built by extra.cmake with AddressSanitizer and UBSan; not a *_test.cpp so
// the plain test build does not pick it up.
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sanitizer/common_interface_defs.h>

#include "core/disk/gcr35.h"
#include "core/disk/iwm.h"
#include "core/disk/sony_drive.h"
#include "core/disk/track_analysis.h"
#include "core/state_stream.h"
#include "disk_test_support.h"
#include "support/testdata.h"

namespace {

using namespace k7m;

// Feeds damaged disk files, damaged and shortened state blocks, and altered track bits to the IWM,
// its 3.5-inch drives, the track analysis and the GCR decoder. One Rig lasts for all 300 rounds,
// so its drives and registers carry over from round to round. In each round a file is mutated and
// offered to a drive, the drive and registers are exercised, and the resulting state is
// serialized, damaged and loaded into a fresh Rig. The seed is fixed, and currentCase names the
// round for reportCase.
char currentCase[160] = "start";
void reportCase() { std::fprintf(stderr, "\nfuzz case: %s\n", currentCase); }

// The name goes to the drive along with the mutated bytes, so it keeps the extension of the
// undamaged disk.
struct Source {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Applies one of five kinds of damage to a copy and describes it in how for the case text. The
// source must not be empty, since offsets are remainders by its size.
std::vector<uint8_t> mutate(const std::vector<uint8_t>& source, std::mt19937& rng, std::string& how) {
  std::vector<uint8_t> f = source;
  switch (rng() % 5) {
    case 0: {
      const int n = 1 + int(rng() % 16);
      for (int i = 0; i < n; ++i) f[rng() % std::min<size_t>(f.size(), 4096)] = uint8_t(rng());
      how = "header bytes";
      break;
    }
    case 1: {
      const int n = 1 + int(rng() % 64);
      for (int i = 0; i < n; ++i) f[rng() % f.size()] ^= uint8_t(1u << (rng() % 8));
      how = "bits anywhere";
      break;
    }
    case 2: {
      // A 2IMG's offset and length fields, or any 32-bit field near the start.
      const size_t at =
          f.size() >= 64 && std::memcmp(f.data(), "2IMG", 4) == 0 ? 24 + 4 * (rng() % 2) : (rng() % 64) & ~size_t{3};
      // Sizes and edge values a length check has to cope with: 0xFFFFFFC0 plus 64, for example,
      // wraps to 0 in 32 bits.
      const uint32_t values[] = {0, 64, 409600, 819200, 0xFFFFFFFF, 0xFFFFFFC0, uint32_t(f.size())};
      disktest::put32(f, at, values[rng() % 7]);
      how = "field at " + std::to_string(at);
      break;
    }
    case 3: {
      const size_t start = rng() % f.size();
      // start is below the size, so the run holds at least one byte and is clipped at the end of
      // the file.
      const size_t n = std::min<size_t>(f.size() - start, 1 + rng() % 60000);
      std::memset(&f[start], rng() % 2 ? 0x00 : 0xFF, n);
      how = "run at " + std::to_string(start);
      break;
    }
    default:
      f.resize(rng() % f.size());
      how = "truncated to " + std::to_string(f.size());
      break;
  }
  // The CRC is put right in about three of four files that still begin with W, so that a checksum
  // test does not stop most of the damage from reaching the chunk parsing.
  if (f.size() >= 12 && f[0] == 'W' && rng() % 4 != 0) disktest::fixCrc(f);
  return f;
}

// The clock callback captures this, so a Rig has to stay where it was built; a copied callback
// would go on reading the first object's cycle.
struct Rig {
  IWM iwm;
  uint64_t cycle = 0;
  Rig() {
    iwm.setCycleCallback([this] { return cycle; });
    iwm.reset();
  }
};

// Register accesses in any order with any gaps, including the 3.5-inch side.
void poke(Rig& rig, std::mt19937& rng, int count) {
  for (int i = 0; i < count; ++i) {
    // Time never runs backwards. Most gaps are under 64 cycles, and about one in eight can be
    // nearly two million.
    rig.cycle += rng() % 8 == 0 ? rng() % 2000000 : rng() % 64;
    const uint8_t reg = uint8_t(rng() % 16);
    switch (rng() % 6) {
      case 0:
        rig.iwm.writeIO(reg, uint8_t(rng()));
        break;
      case 1:
        rig.iwm.setDiskRegister(uint8_t(rng()));
        break;
      case 2:
        (void)rig.iwm.peekIO(reg);
        break;
      // Three of the six values land here, so about half of the accesses are reads.
      default:
        (void)rig.iwm.readIO(reg);
        break;
    }
  }
}

void exerciseDrive(SonyDrive& drive, std::mt19937& rng, bool deep) {
  for (int i = 0; i < 4; ++i) {
    drive.track = int(rng() % 80);
    drive.side = int(rng() % 2);
    // track and side are set directly, so seekHead has to follow before any bits are read or
    // written.
    drive.seekHead();
    for (int k = 0; k < 4000; ++k) (void)drive.readBit();
    for (int k = 0; k < 500; ++k) drive.writeBit(uint8_t(rng() & 1));
  }
  if (deep) {
    const auto record = drive.overview(int(rng() % 2), int(rng() % 3000));
    // A record is either empty or at least 16 + 9600 = 9616 bytes long.
    EXPECT_TRUE(record.empty() || record.size() >= 16 + 160 * 60);
  }
  size_t size = 0;
  (void)drive.exportData(&size);
  (void)drive.exportEjected(&size);
}

TEST(FuzzIwm, DamagedDisksStatesAndTracks) {
  __sanitizer_set_death_callback(reportCase);
  std::vector<Source> sources;
  for (const char* name : {"iigs-system-35.woz", "blank-800k.po"}) {
    auto bytes = tessan::test::readBytes(tessan::test::testdataPath(std::string("disks/") + name));
    if (!bytes) GTEST_SKIP() << "missing test material: " << tessan::test::testdataPath(std::string("disks/") + name);
    sources.push_back({name, *bytes});
  }
  sources.push_back({"blank-800k.2mg", disktest::twoImg(sources[1].bytes)});
  // The first half of the 800K image, 409600 bytes or 800 blocks. This line and the one above need
  // blank-800k.po to be at index 1.
  sources.push_back({"half.po", std::vector<uint8_t>(sources[1].bytes.begin(), sources[1].bytes.begin() + 409600)});

  std::mt19937 rng(20261214);
  const int rounds = 300;
  int inserted = 0;
  Rig rig;
  ASSERT_TRUE(rig.iwm.drive1.insert(sources[0].bytes.data(), sources[0].bytes.size(), "base.woz"));
  for (int round = 0; round < rounds; ++round) {
    const Source& source = sources[rng() % sources.size()];
    std::string how;
    const auto file = mutate(source.bytes, rng, how);
    std::snprintf(currentCase, sizeof currentCase, "round %d, %s, %s", round, source.name.c_str(), how.c_str());
    SCOPED_TRACE(currentCase);

    // Damaged disks: taken whole or refused, never half-loaded.
    SonyDrive& drive = rig.iwm.drive35(int(rng() % 2));
    // Noted before the attempt, so that a refusal can be checked: a drive that held a disk still
    // has one and an empty drive stays empty.
    const bool had = drive.image != nullptr;
    const bool ok = rng() % 2 ? drive.insert(file.data(), file.size(), source.name)
                              : drive.restore(file.data(), file.size(), source.name);
    if (ok) {
      ++inserted;
      EXPECT_NE(drive.image, nullptr);
    } else {
      EXPECT_EQ(drive.image != nullptr, had);
    }
    // After a refusal this is the disk from an earlier round, if there was one.
    if (drive.image) exerciseDrive(drive, rng, round % 10 == 0);
    poke(rig, rng, 200);

    // State blocks: a real one, damaged, and cut at every length, each in a
    // buffer of exactly that length.
    std::vector<uint8_t> state(IWM::STATE_SIZE);
    state.resize(rig.iwm.serialize(state.data(), state.size()));
    for (int k = int(rng() % 6); k > 0; --k) state[rng() % state.size()] = uint8_t(rng());
    Rig copy;
    copy.cycle = rig.cycle;
    // The same copy takes every length in turn, so each load starts from whatever the previous one
    // left behind.
    for (size_t cut = 0; cut <= state.size(); ++cut) {
      // A heap block of exactly cut bytes lets AddressSanitizer catch a read one byte too far;
      // inside the full state vector such a read would go unseen.
      auto exact = std::make_unique<uint8_t[]>(cut);
      std::memcpy(exact.get(), state.data(), cut);
      const size_t used = copy.iwm.deserialize(cut ? exact.get() : nullptr, cut);
      EXPECT_LE(used, cut);
    }
    poke(copy, rng, 100);

    // Drive records on their own.
    std::vector<uint8_t> record;
    drive.serialize(record);
    for (uint8_t& b : record) {
      if (rng() % 8 == 0) b = uint8_t(rng());
    }
    // The reader gets anything from no bytes to the whole record, so records that end early are
    // tried too.
    StateReader in(record.data(), rng() % (record.size() + 1));
    SonyDrive loose;
    if (loose.deserialize(in)) {
      EXPECT_LT(loose.track, 80);
      EXPECT_LT(loose.side, 2);
    }

    // Tracks of any content through the analysis and the 3.5-inch decoder.
    DiskImage::TrackView view;
    // Quarter tracks run from -5 to 164, so negative numbers are asked for as well; view is used
    // only when the call returns true.
    if (drive.image && drive.image->inspectQuarterTrack(int(rng() % 170) - 5, view)) {
      std::vector<uint8_t> bits = view.bits;
      for (int k = int(rng() % 40); k > 0; --k) bits[rng() % bits.size()] = uint8_t(rng());
      // The count is held to the bits the buffer really has, which keeps the analysis and the
      // decoder inside it.
      const uint32_t count = std::min<uint32_t>(view.bitCount, uint32_t(bits.size() * 8));
      const auto recording = rng() % 2 ? inspect::Recording::ThreeAndHalfInch : inspect::Recording::FiveInch;
      const inspect::TrackAnalysis a = inspect::analyzeTrack(bits.data(), count, recording);
      for (const inspect::Nibble& n : a.nibbles) {
        // A nibble belongs to no sector or to one that exists, so sectorIndex can be used in
        // a.sectors once NO_SECTOR is ruled out.
        ASSERT_TRUE(n.sectorIndex == inspect::NO_SECTOR || n.sectorIndex < a.sectors.size());
      }
      std::vector<uint8_t> blocks(409600);
      (void)GCR35::decodeTrack(bits.data(), count, int(rng() % 90) - 5, int(rng() % 3) - 1, 1, blocks.data());
    }
    // Leaves the loop without returning, so the summary below is still printed.
    if (HasFailure()) break;
  }
  // More than 30 of the 300 files have to be accepted; with fewer, the rounds would mostly test
  // refusal.
  EXPECT_GT(inserted, rounds / 10);
  std::printf("%d of %d damaged disks went in\n", inserted, rounds);
  // Keeps a crash during teardown from being blamed on the last round.
  std::snprintf(currentCase, sizeof currentCase, "done");
}

}  // namespace
