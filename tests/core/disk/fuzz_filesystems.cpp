// Built by extra.cmake with AddressSanitizer and UBSan; not a *_test.cpp so
// the plain test build does not pick it up.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sanitizer/common_interface_defs.h>

#include "core/disk/disk_converter.h"
#include "core/disk/dos33.h"
#include "core/disk/prodos.h"
#include "disk_test_support.h"

namespace {

using namespace k7m;

// Runs the DOS 3.3 and ProDOS catalog readers, file readers and writers over randomly damaged disk
// images, looking for sanitizer errors and for failed writes that leave changes behind. Each round
// copies one source, damages it and passes it to exerciseDos and then exerciseProDOS; both write
// to the image, so the second works on what the first left. currentCase is set before the two run
// and is what reportCase prints if the process dies. The seed is fixed, so the same samples give
// the same rounds.
char currentCase[160] = "start";
// The death callback takes no arguments, which is why the case text is a global.
void reportCase() { std::fprintf(stderr, "\nfuzz case: %s\n", currentCase); }

// Damage aimed at the file-system structures: the VTOC and catalog track,
// the volume directory and bitmap, and bytes anywhere else.
void damage(std::vector<uint8_t>& image, std::mt19937& rng) {
  const int n = 1 + int(rng() % 12);
  for (int i = 0; i < n; ++i) {
    size_t at = 0;
    switch (rng() % 4) {
      case 0:
        // Track 17 starts at 17 * 4096 = 69632 in a DOS-order image.
        at = 17 * 4096 + rng() % 4096;
        break;  // DOS 3.3 catalog track
      case 1:
        // Byte 1024 is the start of block 2, so this reaches blocks 2 to 7.
        at = 1024 + rng() % (6 * 512);
        break;  // ProDOS directory and bitmap
      case 2:
        // Picks one of the first eight blocks, then either its next-block link at offset 2 or the
        // key pointer of one of 13 entries of 39 bytes. Entry 1 gives 17 + 4 + 39 = 60; entry 12
        // gives 489, still inside the block.
        at = (rng() % 8) * 512 + (rng() % 2 ? 2 : 0x11 + 4 + 39 * (rng() % 13));
        break;  // links, key pointers
      default:
        at = rng() % image.size();
        break;
    }
    // One time in three the byte is replaced; otherwise a single bit flips, which keeps the value
    // close to a plausible one.
    if (at < image.size()) image[at] = rng() % 3 == 0 ? uint8_t(rng()) : uint8_t(image[at] ^ (1u << (rng() % 8)));
  }
  // The cut comes last because it can leave an empty image, and the loop above takes a remainder
  // by the image's size.
  if (rng() % 10 == 0) image.resize(rng() % image.size());
}

void exerciseDos(std::vector<uint8_t>& image, std::mt19937& rng) {
  std::vector<DOS33CatalogEntry> entries(120);
  const int count = DOS33::readCatalog(image.data(), image.size(), entries.data(), 120);
  // 15 catalog sectors of 7 entries make 105. The array has room for 120, so a listing that runs
  // on too long can be noticed.
  ASSERT_LE(count, 105);
  std::vector<uint8_t> out(70000);
  for (int i = 0; i < count; ++i) {
    EXPECT_LE(DOS33::readFile(image.data(), image.size(), entries[size_t(i)].tsTrack, entries[size_t(i)].tsSector,
                              out.data(), int(out.size())),
              int(out.size()));
  }
  const std::vector<uint8_t> before = image;
  const std::vector<uint8_t> data(rng() % 40000, 0x5A);
  // About half the time an existing name is used, so the write also meets files whose sector lists
  // may be damaged.
  const std::string name = count > 0 && rng() % 2 ? entries[size_t(rng() % size_t(count))].name : "NEW FILE";
  const int code = DOS33::writeBinaryFile(image.data(), image.size(), name.c_str(), 0x800, data.data(), data.size());
  if (code != 0) {
    EXPECT_EQ(image, before) << "code " << code;
  }
}

void exerciseProDOS(std::vector<uint8_t>& image, std::mt19937& rng) {
  std::vector<ProDOSCatalogEntry> entries(400);
  const int count = ProDOS::readCatalog(image.data(), image.size(), entries.data(), 400);
  std::vector<uint8_t> out(300000);
  for (int i = 0; i < count; ++i) {
    ProDOSCatalogEntry entry = entries[size_t(i)];
    // Forces a seedling, sapling or tree type on some entries, so that a key block is read at a
    // depth it was not written for.
    if (rng() % 4 == 0) entry.storageType = uint8_t(1 + rng() % 3);
    EXPECT_LE(ProDOS::readFile(image.data(), image.size(), &entry, out.data(), int(out.size())), int(out.size()));
  }
  const std::vector<uint8_t> before = image;
  // Sizes go up to 139999 bytes, past the 131072 a sapling can hold, so some writes need a tree
  // file.
  const std::vector<uint8_t> data(rng() % 140000, 0xA5);
  const std::string name = count > 0 && rng() % 2 ? entries[size_t(rng() % size_t(count))].name : "NEW.FILE";
  const int code =
      ProDOS::writeFile(image.data(), image.size(), name.c_str(), 0x06, 0x2000, data.data(), uint32_t(data.size()));
  if (code != 0) {
    EXPECT_EQ(image, before) << "code " << code;
  }
}

TEST(FuzzFilesystems, DamagedCatalogsAndDirectories) {
  __sanitizer_set_death_callback(reportCase);
  const char* names[] = {"dos33-system-master.dsk", "prodos-2.4.3.po", "prodos-simple-dir.po", "blank-800k.po"};
  std::vector<std::pair<std::string, std::vector<uint8_t>>> sources;
  for (const char* name : names) {
    auto bytes = disktest::sample(name);
    if (!bytes.empty()) sources.emplace_back(name, std::move(bytes));
  }
  if (sources.size() < 2) GTEST_SKIP() << "missing test material: sample disks";
  // The same disks in the other sector order.
  for (size_t i = 0, n = sources.size(); i < n; ++i) {
    // The loop's bound n was fixed before any copy was added, so the copies are not reordered
    // again. Just the 143360-byte floppies get one.
    if (sources[i].second.size() != 143360) continue;
    std::vector<uint8_t> other;
    DiskConverter::reorderSectors(sources[i].second.data(), sources[i].second.size(), true, other);
    sources.emplace_back(sources[i].first + " reordered", std::move(other));
  }
  std::mt19937 rng(20261214);
  for (int round = 0; round < 1500; ++round) {
    const auto& source = sources[size_t(round) % sources.size()];
    std::vector<uint8_t> image = source.second;
    damage(image, rng);
    std::snprintf(currentCase, sizeof currentCase, "%s round %d", source.first.c_str(), round);
    exerciseDos(image, rng);
    exerciseProDOS(image, rng);
    // Stops at the first failing round, whose number and source are in currentCase.
    if (HasFailure()) {
      ADD_FAILURE() << currentCase;
      return;
    }
  }
}

}  // namespace
