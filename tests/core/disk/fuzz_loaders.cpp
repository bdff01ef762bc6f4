// Built by extra.cmake with AddressSanitizer and UBSan; not a *_test.cpp so
// the plain test build does not pick it up.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <sanitizer/common_interface_defs.h>

#include "core/disk/disk_converter.h"
#include "core/disk/dsk_disk_image.h"
#include "core/disk/woz_disk_image.h"
#include "disk_test_support.h"
#include "support/testdata.h"

namespace {

using namespace k7m;

// What is being tried, printed if a sanitizer stops the run.
char currentCase[160] = "start";
// Registered as the sanitizer's death callback, so it runs while the process is being torn down.
// It reads only a static buffer that the round loop filled beforehand.
void reportCase() { std::fprintf(stderr, "\nfuzz case: %s\n", currentCase); }

// An undamaged file from which every mutated copy starts. An empty field list is allowed: mutate()
// then changes a plain byte where it would have damaged a field.
struct Source {
  std::string name;
  std::vector<uint8_t> bytes;
  std::vector<size_t> fields;  // offsets of the length and offset fields
};

// Walks the chunks that follow the 12-byte WOZ header. Each has a 4-byte name, a 4-byte length and
// then its payload, and the length of each one is recorded at c + 4. It runs on the sources before
// they are damaged, so the stored lengths lead from chunk to chunk.
std::vector<size_t> wozFields(const std::vector<uint8_t>& f) {
  std::vector<size_t> fields;
  size_t c = 12;
  while (c + 8 <= f.size()) {
    fields.push_back(c + 4);
    // In a WOZ2 file the payload opens with 8-byte track records. With the chunk at 248, record 0
    // yields the offsets 256, 258 and 260, and record 1 starts at 264.
    if (std::memcmp(&f[c], "TRKS", 4) == 0 && f[0] == 'W' && f[3] == '2') {
      for (size_t j = 0; j < 160 && c + 8 + 8 * j + 8 <= f.size(); ++j) {
        fields.push_back(c + 8 + 8 * j);      // starting block
        fields.push_back(c + 8 + 8 * j + 2);  // block count
        fields.push_back(c + 8 + 8 * j + 4);  // bit count
      }
    }
    // A WOZ1 track is one 6656-byte record with its two counts behind the bit data. For j = 1 they
    // sit 13310 and 13312 bytes after the start of the chunk.
    if (std::memcmp(&f[c], "TRKS", 4) == 0 && f[3] == '1') {
      for (size_t j = 0; c + 8 + 6656 * (j + 1) <= f.size(); ++j) {
        fields.push_back(c + 8 + 6656 * j + 6646);  // bytes used
        fields.push_back(c + 8 + 6656 * j + 6648);  // bit count
      }
    }
    // The 8 covers the chunk's name and length, so even a chunk with no payload moves the walk
    // forward and the loop ends.
    c += 8 + size_t(disktest::get32(f, c + 4));
  }
  return fields;
}

// One call in three gives any 32-bit value. The others pick from a list of small numbers, values
// on both sides of limits, and sizes taken from this file. 0xFFFFFFF8 is there because adding 8 to
// it wraps to 0 in 32 bits.
uint32_t interestingValue(std::mt19937& rng, size_t fileSize) {
  const uint32_t values[] = {0,
                             1,
                             2,
                             3,
                             159,
                             160,
                             255,
                             256,
                             511,
                             512,
                             1279,
                             1280,
                             6645,
                             6646,
                             6647,
                             65535,
                             65536,
                             0x7FFFFFFF,
                             0x80000000,
                             0xFFFFFFFF,
                             0xFFFFFFF8,
                             uint32_t(fileSize),
                             uint32_t(fileSize / 512),
                             uint32_t(fileSize - 8)};
  if (rng() % 3 == 0) return uint32_t(rng());
  return values[rng() % (sizeof values / sizeof values[0])];
}

// Damages a copy in one of seven ways and leaves the source as it was. The source must not be
// empty, since positions are taken modulo its size. The text put in how ends up in the case name.
std::vector<uint8_t> mutate(const Source& source, std::mt19937& rng, std::string& how) {
  std::vector<uint8_t> f = source.bytes;
  const int kind = int(rng() % 7);
  switch (kind) {
    case 0: {  // bytes in the headers and tables
      const int n = 1 + int(rng() % 8);
      // Only the first 2048 bytes are hit, or the whole file if it is shorter. A position can come
      // up twice.
      for (int i = 0; i < n; ++i) f[rng() % std::min<size_t>(f.size(), 2048)] = uint8_t(rng());
      how = "header bytes";
      break;
    }
    case 1: {  // bytes anywhere
      const int n = 1 + int(rng() % 32);
      // Flips a single bit, so the byte does change, though a second hit on the same bit would
      // restore it.
      for (int i = 0; i < n; ++i) f[rng() % f.size()] ^= uint8_t(1u << (rng() % 8));
      how = "bits anywhere";
      break;
    }
    case 2: {
      // The new length runs from 0 to one less than the old, so the loaders also meet an empty
      // file.
      f.resize(rng() % f.size());
      how = "truncated to " + std::to_string(f.size());
      break;
    }
    // Two of the seven kinds lead here, so fields are damaged twice as often as anything else.
    case 3:
    case 4: {  // a length, offset or count field
      if (source.fields.empty()) {
        f[rng() % f.size()] = uint8_t(rng());
        how = "byte";
        break;
      }
      const size_t at = source.fields[rng() % source.fields.size()];
      const uint32_t v = interestingValue(rng, f.size());
      // The offsets do not say how wide a field is, so both widths are tried. Four bytes written
      // at a WOZ2 block count also cover the first half of the bit count behind it.
      if (at + 4 <= f.size() && rng() % 2) {
        disktest::put32(f, at, v);
      } else if (at + 2 <= f.size()) {
        disktest::put16(f, at, v);
      }
      how = "field at " + std::to_string(at) + " = " + std::to_string(v);
      break;
    }
    case 5: {
      const size_t n = rng() % 4096;
      for (size_t i = 0; i < n; ++i) f.push_back(uint8_t(rng()));
      how = "appended " + std::to_string(n);
      break;
    }
    default: {  // a run of one value over a random span (flux runs, zeroed maps)
      const size_t start = rng() % f.size();
      // Cut off at the end of the file: with 1000 bytes and a start of 990, the run is at most 10
      // long. As start is below the size, at least one byte is written.
      const size_t n = std::min<size_t>(f.size() - start, 1 + rng() % 40000);
      std::memset(&f[start], int(rng() % 2 ? 0xFF : rng() % 256), n);
      how = "run at " + std::to_string(start) + " of " + std::to_string(n);
      break;
    }
  }
  // Most copies get a matching CRC so the parser behind it is reached.
  if (rng() % 5 != 0) disktest::fixCrc(f);
  return f;
}

// Calls the public operations on an image that loaded from damaged data. Most results are dropped,
// because the sanitizers are the judge here; the expectations cover only what must agree whatever
// the content. A failed ASSERT leaves just this function, so the caller looks at HasFailure().
void exerciseWoz(WozDiskImage& image, std::mt19937& rng, bool deep) {
  (void)image.getFormatName();
  (void)image.getDiskTypeString();
  for (int i = 0; i < 6; ++i) {
    DiskImage::TrackView view;
    // Asks for quarter tracks from -5 to 164, which includes numbers outside the 0 to 159 used
    // below.
    if (image.inspectQuarterTrack(int(rng() % 170) - 5, view)) {
      // Rounds up to whole bytes: 50001 bits need 6251 of them.
      EXPECT_LE((view.bitCount + 7) / 8, view.bits.size());
      if (view.fromFlux) {
        EXPECT_EQ(view.timing.size(), view.bitCount);
      }
    }
  }
  image.setQuarterTrack(int(rng() % 160));
  for (int i = 0; i < 4; ++i) image.setPhase(int(rng() % 4), rng() % 2);
  image.advanceBitPosition(rng());
  for (int i = 0; i < 3000; ++i) image.readBit();
  for (int i = 0; i < 300; ++i) image.readTick();
  (void)image.readNibble();
  (void)image.getRotation();
  (void)image.getCurrentNibblePosition();
  // Half of the images are written to, so the export below sees both changed and unchanged tracks.
  if (rng() % 2) {
    for (int i = 0; i < 200; ++i) image.writeBit(uint8_t(rng() & 1));
    image.writeNibble(0xD5);
  }
  if (deep) {
    size_t size = 0;
    const uint8_t* sectors = image.getSectorData(&size);
    // Pointer and size must tell the same story. The size starts at 0, so a refusal that leaves it
    // alone passes too.
    EXPECT_EQ(sectors != nullptr, size == DiskImage::SECTOR_IMAGE_SIZE);
    std::vector<uint8_t> out;
    DiskConverter::convert(image, DiskSaveFormat::DosOrder, out);
  }
  // Whatever loads must export to a file that loads again.
  size_t size = 0;
  const uint8_t* file = image.exportData(&size);
  ASSERT_NE(file, nullptr);
  // The copy is exactly as long as the export, so a read past its end is one AddressSanitizer can
  // catch.
  std::vector<uint8_t> copy(file, file + size);
  WozDiskImage again;
  EXPECT_TRUE(again.load(copy.data(), copy.size(), "again.woz"));
  EXPECT_EQ(again.getTrackMap(), image.getTrackMap());
}

// Fills part of a track with random bits before asking for sectors, so the decoder works on data
// that no longer follows the sector format.
void exerciseDsk(DskDiskImage& image, std::mt19937& rng) {
  std::vector<uint8_t> bits;
  uint32_t count = 0;
  // Tracks 0 to 35, one more than the 35 tracks that quarter tracks 0 to 139 span.
  image.getTrackBits(int(rng() % 36), bits, count);
  image.setQuarterTrack(int(rng() % 140));
  for (int i = 0; i < 20000; ++i) image.writeBit(uint8_t(rng() & 1));
  image.advanceBitPosition(rng());
  for (int i = 0; i < 50; ++i) image.writeNibble(uint8_t(rng()));
  size_t size = 0;
  (void)image.getSectorData(&size);
  std::vector<uint8_t> out;
  DiskConverter::convert(image, DiskSaveFormat::Woz, out);
  // An empty result counts as a refusal to convert. Anything else has to load as a WOZ.
  if (!out.empty()) {
    WozDiskImage woz;
    EXPECT_TRUE(woz.load(out.data(), out.size(), "x.woz"));
  }
}

TEST(FuzzLoaders, DamagedCopiesOfTheSampleDisks) {
  __sanitizer_set_death_callback(reportCase);
  std::vector<Source> sources;
  for (const char* name : {"dos33-master-woz1.woz", "dos33-master-woz2.woz", "prodos-flux-woz21.woz",
                           "iigs-system-35.woz", "dos33-system-master.dsk", "prodos-2.4.3.po"}) {
    const auto path = tessan::test::testdataPath(std::string("disks/") + name);
    TESSAN_REQUIRE_FILE(path);
    auto bytes = tessan::test::readBytes(path);
    ASSERT_TRUE(bytes) << "cannot read " << path.string();
    Source s{name, *bytes, {}};
    if (s.bytes.size() >= 12 && s.bytes[0] == 'W') s.fields = wozFields(s.bytes);
    sources.push_back(std::move(s));
  }
  {
    // The blank disk must be pushed last, because the round loop reaches it through
    // sources.back().
    WozDiskImage blank;
    blank.createBlank();
    size_t size = 0;
    const uint8_t* bytes = blank.exportData(&size);
    Source s{"blank.woz", std::vector<uint8_t>(bytes, bytes + size), {}};
    s.fields = wozFields(s.bytes);
    sources.push_back(std::move(s));
  }

  // The fixed seed makes a round number repeatable while the sources stay the same. Adding or
  // removing a single rng call changes every case after it.
  std::mt19937 rng(20261214);
  // Has to end above 3000 / 5 = 600 for the test to pass.
  int loadedCount = 0;
  const int rounds = 3000;
  for (int round = 0; round < rounds; ++round) {
    // The large 3.5-inch disk is picked less often to keep the run short.
    const Source* source = &sources[rng() % sources.size()];
    // Two out of three picks of this disk go to the blank one instead, leaving it about 1 round in
    // 21.
    if (source->name == "iigs-system-35.woz" && rng() % 3 != 0) source = &sources.back();
    std::string how;
    const auto file = mutate(*source, rng, how);
    // Set before anything is loaded, so a sanitizer report names the round in progress. Longer
    // text is cut to fit the buffer.
    std::snprintf(currentCase, sizeof currentCase, "round %d, %s, %s", round, source->name.c_str(), how.c_str());
    SCOPED_TRACE(currentCase);

    auto woz = std::make_unique<WozDiskImage>();
    if (woz->load(file.data(), file.size(), source->name)) {
      ++loadedCount;
      exerciseWoz(*woz, rng, round % 8 == 0);
    } else {
      // A refused file must not leave a half-loaded image behind.
      EXPECT_FALSE(woz->isLoaded());
    }
    auto dsk = std::make_unique<DskDiskImage>();
    // The sector-image loader gets the same bytes, damaged WOZ files included.
    if (dsk->load(file.data(), file.size(), source->name)) exerciseDsk(*dsk, rng);
    if (HasFailure()) break;
  }
  // The mutations must leave many copies loadable, or the parser is not reached.
  EXPECT_GT(loadedCount, rounds / 5);
  std::printf("%d of %d damaged copies loaded as WOZ\n", loadedCount, rounds);
  // Keeps a report that comes after the loop from blaming the last round.
  std::snprintf(currentCase, sizeof currentCase, "done");
}

}  // namespace
