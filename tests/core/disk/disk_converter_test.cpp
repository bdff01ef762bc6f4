// ctest-labels: real
#include <cstring>

#include "core/disk/disk_converter.h"
#include "core/disk/dsk_disk_image.h"
#include "core/disk/woz_disk_image.h"
#include "disk_test_support.h"
#include "support/testdata.h"

namespace {

using namespace k7m;
using disktest::sample;

// These tests check conversion of disk images between DOS sector order, ProDOS sector order and
// WOZ bit tracks. Each loads or builds an image, converts it through the helper below, and
// compares the result byte for byte with the original file or with a second conversion. The
// refusal cases call the converter directly, since the helper expects success. The helper starts
// with three junk bytes in the output, so a converter that appended instead of replacing would
// fail the comparisons.
std::vector<uint8_t> convert(DiskImage& image, DiskSaveFormat format) {
  std::vector<uint8_t> out{1, 2, 3};
  EXPECT_TRUE(DiskConverter::convert(image, format, out));
  return out;
}

TEST(DiskConverter, NativeFormatFollowsTheImage) {
  // With nothing loaded the image still reports a native format, yet every conversion is refused,
  // that native one included.
  DskDiskImage empty;
  EXPECT_EQ(DiskConverter::nativeFormat(empty), DiskSaveFormat::DosOrder);
  WozDiskImage woz;
  woz.createBlank();
  EXPECT_EQ(DiskConverter::nativeFormat(woz), DiskSaveFormat::Woz);
  std::vector<uint8_t> zeros(DiskImage::SECTOR_IMAGE_SIZE);
  DskDiskImage po;
  // The content is all zeros and gives no hint of the order, so the .po name has to decide it.
  ASSERT_TRUE(po.load(zeros.data(), zeros.size(), "a.po"));
  EXPECT_EQ(DiskConverter::nativeFormat(po), DiskSaveFormat::ProDosOrder);
  for (auto format : {DiskSaveFormat::DosOrder, DiskSaveFormat::ProDosOrder, DiskSaveFormat::Woz}) {
    EXPECT_FALSE(DiskConverter::canConvert(empty, format));
    // The leftover byte shows that a refused conversion clears the output and does not just leave
    // it alone.
    std::vector<uint8_t> out{9};
    EXPECT_FALSE(DiskConverter::convert(empty, format, out));
    EXPECT_TRUE(out.empty());
  }
}

TEST(DiskConverter, SectorOrdersRoundTripThroughEachOther) {
  for (const char* name : {"prodos-2.4.3.po", "dos33-system-master.dsk", "dos33-system-master-1983.po"}) {
    SCOPED_TRACE(name);
    REQUIRE_SAMPLE(name);
    const auto bytes = sample(name);
    DskDiskImage image;
    ASSERT_TRUE(image.load(bytes.data(), bytes.size(), name));
    // The order the loader settled on, not the file name, decides which conversion must reproduce
    // the file unchanged.
    const bool prodos = image.getFormat() == DiskImage::FormatPo;
    const auto dos = convert(image, DiskSaveFormat::DosOrder);
    const auto pro = convert(image, DiskSaveFormat::ProDosOrder);
    EXPECT_EQ(prodos ? pro : dos, bytes);
    std::vector<uint8_t> back;
    // The flag is true when the source is in ProDOS order and false when it is in DOS order.
    DiskConverter::reorderSectors(prodos ? dos.data() : pro.data(), bytes.size(), !prodos, back);
    EXPECT_EQ(back, bytes);
    // The other order loaded as such converts back to the original.
    DskDiskImage other;
    // The name has no extension, so the order comes from the format argument alone.
    ASSERT_TRUE(other.loadAs(prodos ? dos.data() : pro.data(), bytes.size(), "x",
                             prodos ? DiskImage::FormatDo : DiskImage::FormatPo));
    EXPECT_EQ(convert(other, prodos ? DiskSaveFormat::ProDosOrder : DiskSaveFormat::DosOrder), bytes);
  }
}

TEST(DiskConverter, SectorImagesRoundTripThroughWoz) {
  for (const char* name : {"dos33-system-master.dsk", "prodos-2.4.3.po"}) {
    SCOPED_TRACE(name);
    REQUIRE_SAMPLE(name);
    const auto bytes = sample(name);
    DskDiskImage image;
    ASSERT_TRUE(image.load(bytes.data(), bytes.size(), name));
    const auto file = convert(image, DiskSaveFormat::Woz);
    WozDiskImage woz;
    ASSERT_TRUE(woz.load(file.data(), file.size(), "x.woz"));
    EXPECT_EQ(woz.getTracks().size(), 35u);
    EXPECT_EQ(woz.getTracks()[17].bitCount, 51200u);
    // 35 tracks of 16 sectors make 560, so no sector was lost in the encoding.
    EXPECT_EQ(woz.decodedSectorCount(), 560);
    const bool prodos = image.getFormat() == DiskImage::FormatPo;
    EXPECT_EQ(convert(woz, prodos ? DiskSaveFormat::ProDosOrder : DiskSaveFormat::DosOrder), bytes);
    // WOZ to WOZ is the image's own export.
    EXPECT_EQ(convert(woz, DiskSaveFormat::Woz), file);
  }
}

TEST(DiskConverter, RealWozDisksConvertToSectorOrders) {
  REQUIRE_SAMPLE("dos33-system-master.dsk");
  REQUIRE_SAMPLE("dos33-master-woz1.woz");
  const auto dsk = sample("dos33-system-master.dsk");
  const auto bytes = sample("dos33-master-woz1.woz");
  WozDiskImage woz;
  ASSERT_TRUE(woz.load(bytes.data(), bytes.size(), "m.woz"));
  EXPECT_EQ(convert(woz, DiskSaveFormat::DosOrder), dsk);
  const auto po = convert(woz, DiskSaveFormat::ProDosOrder);
  DskDiskImage image;
  ASSERT_TRUE(image.loadAs(po.data(), po.size(), "m.po", DiskImage::FormatPo));
  EXPECT_EQ(convert(image, DiskSaveFormat::DosOrder), dsk);
  const auto woz2 = convert(woz, DiskSaveFormat::Woz);
  EXPECT_EQ(0, std::memcmp(woz2.data(), "WOZ2", 4));
}

TEST(DiskConverter, WozWithUnreadableSectorsIsNeverWrittenInASectorOrder) {
  REQUIRE_SAMPLE("dos33-master-woz2.woz");
  const auto bytes = sample("dos33-master-woz2.woz");
  WozDiskImage woz;
  ASSERT_TRUE(woz.load(bytes.data(), bytes.size(), "m.woz"));
  // Erase tracks 0 to 16: 288 of 560 sectors remain, more than half.
  for (int t = 0; t < 17; ++t) {
    // Head positions count quarter tracks, so whole track t is at 4 * t; writing bitCount zeros
    // then covers one full turn.
    woz.setQuarterTrack(4 * t);
    for (uint32_t i = 0; i < woz.getTracks()[t].bitCount; ++i) woz.writeBit(0);
  }
  // The 18 tracks left hold 18 * 16 = 288 sectors, just over the half of 280.
  EXPECT_EQ(woz.decodedSectorCount(), 288);
  size_t size = 0;
  EXPECT_NE(woz.getSectorData(&size), nullptr);  // still readable for browsing
  for (auto format : {DiskSaveFormat::DosOrder, DiskSaveFormat::ProDosOrder}) {
    EXPECT_FALSE(DiskConverter::canConvert(woz, format));
    std::vector<uint8_t> out;
    EXPECT_FALSE(DiskConverter::convert(woz, format, out));
    EXPECT_TRUE(out.empty());
  }
  EXPECT_TRUE(DiskConverter::canConvert(woz, DiskSaveFormat::Woz));

  // One lost sector is enough to refuse.
  WozDiskImage almost;
  ASSERT_TRUE(almost.load(bytes.data(), bytes.size(), "m.woz"));
  almost.setQuarterTrack(4 * 20);
  // A sector takes roughly 3,200 cells, so 6,000 zeros must damage at least one wherever the head
  // starts; how many depends on that start, hence the loose check below.
  for (int i = 0; i < 6000; ++i) almost.writeBit(0);
  EXPECT_LT(almost.decodedSectorCount(), 560);
  EXPECT_FALSE(DiskConverter::canConvert(almost, DiskSaveFormat::DosOrder));

  // A disk with no sectors at all (unformatted, or protected).
  WozDiskImage blank;
  blank.createBlank();
  EXPECT_FALSE(DiskConverter::canConvert(blank, DiskSaveFormat::DosOrder));
  EXPECT_FALSE(DiskConverter::canConvert(blank, DiskSaveFormat::ProDosOrder));
  // WOZ output carries the bits themselves and needs no decodable sectors.
  EXPECT_TRUE(DiskConverter::canConvert(blank, DiskSaveFormat::Woz));
}

}  // namespace
