#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/disk_file_kind.h"
#include "core/disk/disk_image.h"

namespace {

using k7m::DiskFileKind;

TEST(DiskFileKind, ContentFirstThenTheExtensionAtTheEnd) {
  std::vector<uint8_t> woz(300, 0);
  std::memcpy(woz.data(), "WOZ2\xFF\x0A\x0D\x0A", 8);
  std::vector<uint8_t> wozBadSignature = woz;
  wozBadSignature[5] = 0;
  std::vector<uint8_t> twoImg(600, 0);
  std::memcpy(twoImg.data(), "2IMG", 4);
  const std::vector<uint8_t> sectors(k7m::DiskImage::SECTOR_IMAGE_SIZE, 0);
  const std::vector<uint8_t> other(1000, 0);
  struct Case {
    const std::vector<uint8_t>* data;
    const char* name;
    DiskFileKind kind;
  };
  const Case cases[] = {
      {&woz, "master.docs.bin", DiskFileKind::Woz},
      {&woz, "game.dsk", DiskFileKind::Woz},
      {&twoImg, "disk.woz", DiskFileKind::TwoImg},
      {&sectors, "My.Woz.Games.dsk", DiskFileKind::SectorImage},
      {&sectors, "noextension", DiskFileKind::SectorImage},
      {&other, "GAME.WOZ", DiskFileKind::Woz},  // refused later by the loader
      {&wozBadSignature, "x.dsk", DiskFileKind::SectorImage},
      {&other, "a.Po", DiskFileKind::SectorImage},
      {&other, "a.do", DiskFileKind::SectorImage},
      {&other, "hd.2mg", DiskFileKind::TwoImg},
      {&other, "game.woz.bak", DiskFileKind::Unknown},
      {&other, "my.woz.games", DiskFileKind::Unknown},
      {&other, "dir.woz/game", DiskFileKind::Unknown},
      {&other, "dir/.dsk", DiskFileKind::Unknown},  // a hidden file, not an extension
      {&other, "", DiskFileKind::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(k7m::identifyDiskFile(c.data->data(), c.data->size(), c.name), c.kind);
  }
  EXPECT_EQ(k7m::identifyDiskFile(nullptr, 10, "a.dsk"), DiskFileKind::Unknown);
  EXPECT_EQ(k7m::diskFileExtension("Dir.PO/Game.DSK"), ".dsk");
  EXPECT_EQ(k7m::diskFileExtension("dir.po/game"), "");
  EXPECT_EQ(k7m::diskFileExtension("game."), ".");
}

// A file named with an extension a drive's open panel offers, whose content
// says nothing, is taken by that kind of drive by its name alone; but a
// 2IMG is known by its header, and one named so without it goes to the
// SmartPort device, which tells that it lacks it.
TEST(DiskFileKind, EachExtensionOfferedIsToldByItsName) {
  using k7m::DriveKind;
  const std::vector<uint8_t> small(1000, 0);
  const uint64_t large = 800 * 1024;
  const struct {
    DriveKind drive;
    uint64_t size;
  } cases[] = {{DriveKind::FiveInch, small.size()}, {DriveKind::SmartPort, large}};
  for (const auto& c : cases) {
    for (const std::string& extension : k7m::diskExtensionsFor(c.drive)) {
      SCOPED_TRACE(extension);
      EXPECT_EQ(k7m::driveKindFor(small.data(), small.size(), c.size, "disk." + extension, false),
                extension == "2mg" ? DriveKind::SmartPort : c.drive);
      if (c.drive == DriveKind::FiveInch) {
        EXPECT_NE(k7m::identifyDiskFile(small.data(), small.size(), "disk." + extension), DiskFileKind::Unknown);
      }
    }
  }
}

}  // namespace

namespace {

// A 2IMG of a 5.25-inch disk's sectors goes to a 5.25-inch drive with its
// order and its write-protect flag; one whose header gives a format no 2IMG
// has, or a header running into its data, goes to a SmartPort device, which
// refuses it as damaged.
TEST(DiskFileKind, A2ImgOfSectorsIsReadByItsHeaderWhereTheHeaderIsSound) {
  using k7m::DriveKind;
  const auto twoImg = [](uint32_t format, uint16_t headerLength, bool locked) {
    std::vector<uint8_t> file(64 + k7m::DiskImage::SECTOR_IMAGE_SIZE, 0);
    std::memcpy(file.data(), "2IMGTEST", 8);
    file[8] = static_cast<uint8_t>(headerLength), file[9] = static_cast<uint8_t>(headerLength >> 8);
    file[10] = 1;
    file[12] = static_cast<uint8_t>(format);
    file[19] = locked ? 0x80 : 0;
    file[24] = 64;
    file[29] = 0x30, file[30] = 0x02;  // 143,360 bytes
    return file;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    DriveKind drive;
    bool prodosOrder;
    bool locked;
  } cases[] = {
      {"DOS order", twoImg(0, 64, false), DriveKind::FiveInch, false, false},
      {"ProDOS order, locked", twoImg(1, 64, true), DriveKind::FiveInch, true, true},
      {"a header of 52 bytes", twoImg(1, 52, false), DriveKind::FiveInch, true, false},
      {"format 7", twoImg(7, 64, false), DriveKind::SmartPort, false, false},
      {"a header of $FFFF bytes", twoImg(0, 0xFFFF, false), DriveKind::SmartPort, false, false},
      {"a header one byte into the data", twoImg(0, 65, false), DriveKind::SmartPort, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(k7m::driveKindFor(c.file.data(), c.file.size(), c.file.size(), "disk.2mg", false), c.drive);
    const auto inside = k7m::twoImgSectors(c.file.data(), c.file.size(), c.file.size());
    ASSERT_EQ(inside.has_value(), c.drive == DriveKind::FiveInch);
    if (!inside) continue;
    EXPECT_EQ(inside->offset, 64u);
    EXPECT_EQ(inside->prodosOrder, c.prodosOrder);
    EXPECT_EQ(inside->locked, c.locked);
  }
}

// Only a 2IMG header's flags mark a file locked: the same bytes at the same
// place of a sector image (a boot sector's code) mark nothing.
TEST(DiskFileKind, OnlyA2ImgHeaderMarksAFileLocked) {
  std::vector<uint8_t> twoImg(64, 0);
  std::memcpy(twoImg.data(), "2IMGTEST", 8);
  twoImg[19] = 0x80;
  std::vector<uint8_t> sectors(k7m::DiskImage::SECTOR_IMAGE_SIZE, 0);
  sectors[19] = 0x85;
  std::vector<uint8_t> unlocked = twoImg;
  unlocked[19] = 0x7F;
  const struct {
    const char* what;
    std::vector<uint8_t> head;
    size_t size;
    bool locked;
  } cases[] = {
      {"a locked 2IMG", twoImg, 64, true},
      {"an unlocked 2IMG", unlocked, 64, false},
      {"a sector image", sectors, sectors.size(), false},
      {"a 2IMG header cut short", twoImg, 63, false},
  };
  for (const auto& c : cases) EXPECT_EQ(k7m::twoImgLocked(c.head.data(), c.size), c.locked) << c.what;
}

// The data's length as the header gives it; where it gives none, a
// ProDOS-order image's block count stands for it (a DOS-order or nibble
// header's block count means nothing).
TEST(DiskFileKind, A2ImgDataLengthFallsBackOnTheBlockCountOfAProDOSOrderImage) {
  const auto header = [](uint32_t format, uint32_t blocks, uint32_t length) {
    std::vector<uint8_t> head(64, 0);
    std::memcpy(head.data(), "2IMGTEST", 8);
    head[8] = 64;
    head[12] = static_cast<uint8_t>(format);
    for (int i = 0; i < 4; ++i) {
      head[size_t(20 + i)] = static_cast<uint8_t>(blocks >> (8 * i));
      head[size_t(28 + i)] = static_cast<uint8_t>(length >> (8 * i));
    }
    head[24] = 64;
    return head;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> head;
    uint64_t length;
  } cases[] = {
      {"a length", header(1, 1600, 409600), 409600},
      {"no length, 1,600 blocks", header(1, 1600, 0), 819200},
      {"no length, 65,535 blocks", header(1, 65535, 0), 65535ull * 512},
      {"neither", header(1, 0, 0), 0},
      {"DOS order without a length", header(0, 280, 0), 0},
      {"nibbles without a length", header(2, 280, 0), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(k7m::twoImgDataLength(c.head.data(), c.head.size()), c.length) << c.what;
  EXPECT_EQ(k7m::twoImgDataLength(cases[1].head.data(), 63), 0u) << "a header cut short";
  EXPECT_EQ(k7m::twoImgDataLength(nullptr, 64), 0u);
}

}  // namespace
