// ctest-labels: real
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "smartport_machine.h"
#include "support/testdata.h"

// ProDOS 8 boots from the SmartPort card on the enhanced IIe firmware: the
// autostart ROM enters the card's page, block 0 runs at $0801, and the boot
// code loads the system through the trapped block driver.

namespace {

using smartporttest::SmartPortMachine;

// Builds the file in three parts: a 64-byte header, the blocks in their given order, then the
// comment. The header's offsets and lengths must match that layout, and the test later looks for
// the comment at the very end.
std::vector<uint8_t> wrapIn2img(const std::vector<uint8_t>& blocks, const std::string& comment) {
  std::vector<uint8_t> file(64, 0);
  // Stores the low byte first: 1600 blocks become the bytes 40 06 00 00 in hex.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const char magic[] = "2IMGTSSN";
  for (int i = 0; i < 8; ++i) file[i] = static_cast<uint8_t>(magic[i]);
  file[8] = 64;
  file[10] = 1;
  put32(12, 1);  // ProDOS order
  put32(20, static_cast<uint32_t>(blocks.size() / 512));
  put32(24, 64);
  put32(28, static_cast<uint32_t>(blocks.size()));
  put32(32, static_cast<uint32_t>(64 + blocks.size()));
  put32(36, static_cast<uint32_t>(comment.size()));
  file.insert(file.end(), blocks.begin(), blocks.end());
  file.insert(file.end(), comment.begin(), comment.end());
  return file;
}

std::string screen(const SmartPortMachine& machine) {
  std::string text;
  for (int row = 0; row < 24; ++row) {
    // Text rows are interleaved in memory: each step within a group of eight rows adds $80, and
    // each new group adds $28. Row 9 is therefore at $400 + $80 + $28 = $4A8.
    const uint16_t base = static_cast<uint16_t>(0x400 + (row & 7) * 0x80 + (row >> 3) * 0x28);
    for (int col = 0; col < 40; ++col) {
      const uint8_t c = machine.peek(static_cast<uint16_t>(base + col)) & 0x7F;
      // With bit 7 dropped, codes below $20 move up to the capitals, so $01 becomes 'A', and $7F
      // becomes a space.
      text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : (c < 0x20 ? static_cast<char>(c + 0x40) : ' '));
    }
    text.push_back('\n');
  }
  return text;
}

TEST(SmartPortBoot, EnhancedIIeBootsProDOSFromUnit1) {
  const auto romPath = tessan::test::romPath("apple2e-enhanced.rom");
  const auto prodosPath = tessan::test::testdataPath("disks/prodos-2.4.3.po");
  const auto blankPath = tessan::test::testdataPath("disks/blank-800k.po");
  TESSAN_REQUIRE_FILE(romPath);
  TESSAN_REQUIRE_FILE(prodosPath);
  TESSAN_REQUIRE_FILE(blankPath);
  const auto rom = tessan::test::readBytes(romPath);
  const auto prodos = tessan::test::readBytes(prodosPath);
  const auto blank = tessan::test::readBytes(blankPath);
  ASSERT_TRUE(rom && prodos && blank);

  SmartPortMachine machine;
  machine.mmu.loadROM(rom->data(), rom->size(), nullptr, 0);
  const std::string comment = "Boot volume for the SmartPort test";
  const auto file = wrapIn2img(*prodos, comment);
  ASSERT_TRUE(machine.card->insertImage(0, file.data(), file.size(), "prodos.2mg"));
  ASSERT_TRUE(machine.card->insertImage(1, blank->data(), blank->size(), "blank-800k.po"));
  EXPECT_EQ(machine.card->units[1].blockCount, 1600);
  machine.card->reset();
  // The ROM must be loaded by now, because the processor takes its start address from the reset
  // vector.
  machine.cpu.reset();

  ASSERT_TRUE(machine.runUntilPC(0x0801, 3'000'000)) << "PC $" << std::hex << machine.cpu.PC;
  // The boot block expects the slot number times 16 in X, so slot 7 gives $70.
  EXPECT_EQ(machine.cpu.X, 0x70);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(machine.peek(static_cast<uint16_t>(0x800 + i)), (*prodos)[i]) << i;

  // This is a time budget for ProDOS to load and draw its screen, so the result is ignored.
  machine.runUntilPC(0xFFFF, 15'000'000);
  const std::string text = screen(machine);
  if (std::getenv("DISK_SHOW_SCREEN")) std::printf("%s", text.c_str());
  // The ProDOS global page: the MLI entry and the device list.
  EXPECT_EQ(machine.peek(0xBF00), 0x4C);
  // The count is stored less one: a stored 1 means two devices. The loop below also stops after 14
  // entries, whatever this byte holds.
  const int devices = machine.peek(0xBF31) + 1;
  bool drive1 = false;
  bool drive2 = false;
  for (int i = 0; i < devices && i < 14; ++i) {
    const uint8_t unit = machine.peek(static_cast<uint16_t>(0xBF32 + i));
    // Bit 7 of a unit number is the drive and bits 4 to 6 are the slot, so slot 7 gives $70 for
    // drive 1 and $F0 for drive 2. The low nibble is masked off.
    drive1 |= (unit & 0xF0) == 0x70;
    drive2 |= (unit & 0xF0) == 0xF0;
  }
  EXPECT_TRUE(drive1);
  EXPECT_TRUE(drive2);
  // Bitsy Bye lists the boot volume it read through the driver.
  EXPECT_NE(text.find("S7,D1:/PRODOS.2.4.3"), std::string::npos) << text;

  // The file keeps its comment chunk whatever ProDOS wrote.
  size_t size = 0;
  const uint8_t* whole = machine.card->exportImageData(0, &size);
  ASSERT_EQ(size, file.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(whole) + size - comment.size(), comment.size()), comment);
}

}  // namespace
