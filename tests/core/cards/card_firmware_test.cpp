// ctest-labels: real
#include <gtest/gtest.h>

#include <vector>

#include "core/cards/mouse_card.h"
#include "core/cards/parallel_card.h"
#include "core/cards/ssc_card.h"
#include "core/cards/thunderclock_card.h"
#include "core/roms/roms.h"
#include "support/testdata.h"

namespace k7m {
namespace {

using tessan::test::readBytes;
using tessan::test::romPath;

std::vector<uint8_t> loadRom(const char* name) { return readBytes(romPath(name)).value_or(std::vector<uint8_t>{}); }

// Firmware identification bytes in the slot page, as the IIe and ProDOS look
// for them.
struct IdBytes {
  uint8_t cn05, cn07, cn0b, cn0c;
};

template <typename Card>
void expectIdBytes(Card& card, IdBytes id) {
  EXPECT_EQ(card.readROM(0x05), id.cn05);
  EXPECT_EQ(card.readROM(0x07), id.cn07);
  EXPECT_EQ(card.readROM(0x0B), id.cn0b);
  EXPECT_EQ(card.readROM(0x0C), id.cn0c);
}

TEST(CardFirmware, SuperSerialCardIdentifiesItself) {
  TESSAN_REQUIRE_FILE(romPath("ssc.rom"));
  std::vector<uint8_t> rom = loadRom("ssc.rom");
  ASSERT_EQ(rom.size(), 2048u);
  SSCCard card(rom);
  expectIdBytes(card, {0x38, 0x18, 0x01, 0x31});
  // The expansion window shows the whole image, the slot page being its end.
  EXPECT_EQ(card.readExpansionROM(0x705), 0x38);
  // The firmware's view of the switches: SW1 $16, SW2 $00.
  EXPECT_EQ(card.readIO(1), 0x16);
  EXPECT_EQ(card.readIO(2), 0x00);
}

TEST(CardFirmware, MouseCardIdentifiesItselfInBankZero) {
  TESSAN_REQUIRE_FILE(romPath("mouse.rom"));
  std::vector<uint8_t> rom = loadRom("mouse.rom");
  ASSERT_EQ(rom.size(), 2048u);
  MouseCard card(rom);
  expectIdBytes(card, {0x38, 0x18, 0x01, 0x20});
  // Another bank is another part of the firmware.
  card.writeIO(3, 0x04);
  card.writeIO(2, 0x02);
  EXPECT_EQ(card.romBank(), 1);
  EXPECT_EQ(card.readROM(0x00), rom[0x100]);
  EXPECT_NE(card.readROM(0x0C), 0x20);
}

TEST(CardFirmware, ParallelCardWaitsOnItsOwnFirmware) {
  TESSAN_REQUIRE_FILE(romPath("parallel.rom"));
  std::vector<uint8_t> rom = loadRom("parallel.rom");
  ASSERT_EQ(rom.size(), 512u);
  ParallelCard card(rom);
  // Ready, the slot page is the image's second half as it stands: the entry
  // at $Cn00 is CLC, BCS.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(card.readROM(static_cast<uint8_t>(i)), rom[0x100 + i]) << i;
  EXPECT_EQ(card.readROM(0x00), 0x18);
  EXPECT_EQ(card.readROM(0x01), 0xB0);
  // The firmware waits for the printer by running at $CnC0, whose bytes are
  // a pair of branches to themselves while the card is busy.
  card.writeIO(0, 0x8D);
  EXPECT_EQ(card.readROM(0xC0), 0xB0);
  EXPECT_EQ(card.readROM(0xC1), 0xFE);
  EXPECT_EQ(card.readROM(0xC2), 0x90);
  EXPECT_EQ(card.readROM(0xC3), 0xFE);
  card.update(ParallelCard::BUSY_CYCLES);
  EXPECT_EQ(card.readROM(0xC0), rom[0x1C0]);
  EXPECT_EQ(card.readROM(0xC1), 0x02);
}

TEST(CardFirmware, ThunderclockFirmwareFillsBothWindows) {
  TESSAN_REQUIRE_FILE(romPath("thunderclock.rom"));
  std::vector<uint8_t> rom = loadRom("thunderclock.rom");
  ASSERT_EQ(rom.size(), 2048u);
  ThunderclockCard card(rom, nullptr);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(card.readROM(static_cast<uint8_t>(i)), rom[i]);
  EXPECT_EQ(card.readExpansionROM(0x7FF), rom[0x7FF]);
  expectIdBytes(card, {rom[5], rom[7], rom[0xB], rom[0xC]});
}

// The built-in images are the same files, embedded when the program was built.
TEST(CardFirmware, BuiltInImagesMatchTheFiles) {
  struct Case {
    const char* file;
    roms::RomImage image;
  };
  const Case cases[] = {
      {"ssc.rom", roms::ROM_SSC},
      {"mouse.rom", roms::ROM_MOUSE},
      {"parallel.rom", roms::ROM_PARALLEL},
      {"thunderclock.rom", roms::ROM_THUNDERCLOCK},
  };
  for (const Case& c : cases) {
    TESSAN_REQUIRE_FILE(romPath(c.file));
    std::vector<uint8_t> rom = loadRom(c.file);
    ASSERT_EQ(c.image.size(), rom.size()) << c.file;
  }
  SSCCard ssc;
  expectIdBytes(ssc, {0x38, 0x18, 0x01, 0x31});
  MouseCard mouse;
  expectIdBytes(mouse, {0x38, 0x18, 0x01, 0x20});
  ParallelCard parallel;
  EXPECT_EQ(parallel.readROM(0x05), roms::ROM_PARALLEL[0x105]);
  ThunderclockCard clock;
  EXPECT_EQ(clock.readExpansionROM(0x123), roms::ROM_THUNDERCLOCK[0x123]);
}

}  // namespace
}  // namespace k7m
