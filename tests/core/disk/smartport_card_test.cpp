#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/disk_controller.h"
#include "core/disk/smartport_card.h"
#include "core/state_stream.h"
#include "smartport_machine.h"

namespace {

using k7m::SmartPortCard;
using smartporttest::SmartPortMachine;

// A raw image whose every block starts with its own number.
std::vector<uint8_t> numberedImage(uint16_t blocks) {
  std::vector<uint8_t> image(static_cast<size_t>(blocks) * 512);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 512);
  for (uint16_t b = 0; b < blocks; ++b) {
    image[b * 512u] = static_cast<uint8_t>(b);
    image[b * 512u + 1] = static_cast<uint8_t>(b >> 8);
  }
  return image;
}

constexpr uint16_t LIST = 0x0380;
constexpr uint16_t BUFFER = 0x2000;

struct Fixture : ::testing::Test {
  SmartPortMachine machine;
  std::vector<uint8_t> image = numberedImage(64);

  void SetUp() override { ASSERT_TRUE(machine.card->insertImage(0, image.data(), image.size(), "unit1.hdv")); }

  // JSR $C70D with the command and the list pointer inline, then JMP *.
  // Returns A; the carry is left in the processor.
  uint8_t smartPort(uint8_t command, const std::vector<uint8_t>& list, bool extended = false) {
    for (size_t i = 0; i < list.size(); ++i) machine.poke(static_cast<uint16_t>(LIST + i), list[i]);
    std::vector<uint8_t> program = {
        0x20, 0x0D, 0xC7, command, static_cast<uint8_t>(LIST), static_cast<uint8_t>(LIST >> 8)};
    if (extended) {
      program.push_back(0x00);
      program.push_back(0x00);
    }
    const uint16_t loop = static_cast<uint16_t>(0x300 + program.size());
    program.push_back(0x4C);
    program.push_back(static_cast<uint8_t>(loop));
    program.push_back(static_cast<uint8_t>(loop >> 8));
    return run(program, loop);
  }

  // The ProDOS block driver: parameters at $42-$47, JSR $C70A, JMP *.
  uint8_t prodos(uint8_t command, uint8_t unit, uint16_t buffer, uint16_t block) {
    const uint8_t zp[6] = {command,
                           unit,
                           static_cast<uint8_t>(buffer),
                           static_cast<uint8_t>(buffer >> 8),
                           static_cast<uint8_t>(block),
                           static_cast<uint8_t>(block >> 8)};
    for (int i = 0; i < 6; ++i) machine.poke(static_cast<uint16_t>(0x42 + i), zp[i]);
    machine.card->bootAttempted = true;
    return run({0x20, 0x0A, 0xC7, 0x4C, 0x03, 0x03}, 0x0303);
  }

  uint8_t run(const std::vector<uint8_t>& program, uint16_t loop) {
    for (size_t i = 0; i < program.size(); ++i) machine.poke(static_cast<uint16_t>(0x300 + i), program[i]);
    machine.cpu.PC = 0x0300;
    machine.cpu.SP = 0xF0;
    machine.cpu.A = 0x99;
    machine.cpu.X = 0x99;
    machine.cpu.Y = 0x99;
    machine.cpu.P = 0x24;
    EXPECT_TRUE(machine.runUntilPC(loop, 20'000)) << "PC $" << std::hex << machine.cpu.PC;
    EXPECT_EQ(machine.cpu.SP, 0xF0) << "the call must return through its own RTS";
    return machine.cpu.A;
  }

  std::vector<uint8_t> guest(uint16_t address, size_t count) const {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = machine.peek(static_cast<uint16_t>(address + i));
    return bytes;
  }
};

using SmartPortCalls = Fixture;

TEST_F(SmartPortCalls, DeviceInformationBlockNamesTheDisk) {
  ASSERT_EQ(smartPort(0x00, {3, 1, BUFFER & 0xFF, BUFFER >> 8, 3}), 0x00);
  EXPECT_FALSE(machine.carry());
  EXPECT_EQ(machine.cpu.X, 25);
  EXPECT_EQ(machine.cpu.Y, 0);
  const auto dib = guest(BUFFER, 25);
  EXPECT_EQ(dib[0], 0xF8);
  EXPECT_EQ(dib[1], 64);
  EXPECT_EQ(dib[2], 0);
  EXPECT_EQ(dib[3], 0);
  EXPECT_EQ(dib[4], 16);
  EXPECT_EQ(std::string(dib.begin() + 5, dib.begin() + 21), "TESSAN HARD DISK");
  EXPECT_EQ(dib[21], 0x02);
  EXPECT_EQ(dib[22], 0xA0);
  EXPECT_EQ(dib[23], 0x00);
  EXPECT_EQ(dib[24], 0x01);
  EXPECT_TRUE(machine.card->activity);
}

TEST_F(SmartPortCalls, StatusOfTheInterfaceAndOfAUnit) {
  ASSERT_EQ(smartPort(0x00, {3, 0, BUFFER & 0xFF, BUFFER >> 8, 0}), 0x00);
  EXPECT_EQ(machine.cpu.X, 8);
  EXPECT_EQ(guest(BUFFER, 8), (std::vector<uint8_t>{1, 0, 0, 0, 0x00, 0x01, 0, 0}));

  machine.card->units[0].locked = true;
  ASSERT_EQ(smartPort(0x00, {3, 1, BUFFER & 0xFF, BUFFER >> 8, 0}), 0x00);
  EXPECT_EQ(machine.cpu.X, 4);
  EXPECT_EQ(machine.cpu.Y, 0);
  EXPECT_EQ(guest(BUFFER, 4), (std::vector<uint8_t>{0xFC, 64, 0, 0}));

  const auto second = numberedImage(300);
  ASSERT_TRUE(machine.card->insertImage(1, second.data(), second.size(), "unit2.hdv"));
  ASSERT_EQ(smartPort(0x00, {3, 0, BUFFER & 0xFF, BUFFER >> 8, 0}), 0x00);
  EXPECT_EQ(machine.peek(BUFFER), 2);
  ASSERT_EQ(smartPort(0x00, {3, 2, BUFFER & 0xFF, BUFFER >> 8, 0}), 0x00);
  EXPECT_EQ(guest(BUFFER, 4), (std::vector<uint8_t>{0xF8, 300 & 0xFF, 300 >> 8, 0}));
}

TEST_F(SmartPortCalls, ErrorCodes) {
  struct Case {
    const char* what;
    uint8_t command;
    std::vector<uint8_t> list;
    uint8_t result;
  };
  const uint8_t lo = BUFFER & 0xFF;
  const uint8_t hi = BUFFER >> 8;
  const Case cases[] = {
      {"read unit 3", 0x01, {3, 3, lo, hi, 0, 0, 0}, 0x11},
      {"read unit 0", 0x01, {3, 0, lo, hi, 0, 0, 0}, 0x11},
      {"read an empty unit", 0x01, {3, 2, lo, hi, 0, 0, 0}, 0x28},
      {"status code 1 on unit 1", 0x00, {3, 1, lo, hi, 1}, 0x21},
      {"status code 1 on unit 0", 0x00, {3, 0, lo, hi, 1}, 0x21},
      {"status of unit 5", 0x00, {3, 5, lo, hi, 0}, 0x11},
      {"status of an empty unit", 0x00, {3, 2, lo, hi, 3}, 0x28},
      {"command 7", 0x07, {3, 1, lo, hi, 0}, 0x27},
      {"control on unit 9", 0x04, {3, 9, lo, hi, 0}, 0x00},
      {"init", 0x05, {0, 0, 0, 0, 0}, 0x00},
      {"format unit 1", 0x03, {1, 1, 0, 0, 0}, 0x00},
      {"format unit 0", 0x03, {1, 0, 0, 0, 0}, 0x11},
      {"format an empty unit", 0x03, {1, 2, 0, 0, 0}, 0x28},
      {"read the block past the end", 0x01, {3, 1, lo, hi, 64, 0, 0}, 0x27},
      {"read block 65,536", 0x01, {3, 1, lo, hi, 0, 0, 1}, 0x27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(smartPort(c.command, c.list), c.result);
    EXPECT_EQ(machine.carry(), c.result != 0);
  }
}

TEST_F(SmartPortCalls, ReadAndWriteBlocks) {
  std::vector<std::tuple<uint8_t, int, uint32_t, uint32_t>> transfers;
  machine.card->transferCallback = [&](uint8_t kind, int unit, uint32_t block, uint32_t address) {
    transfers.emplace_back(kind, unit, block, address);
  };
  ASSERT_EQ(smartPort(0x01, {3, 1, BUFFER & 0xFF, BUFFER >> 8, 5, 0, 0}), 0x00);
  EXPECT_FALSE(machine.carry());
  EXPECT_EQ(guest(BUFFER, 512), std::vector<uint8_t>(image.begin() + 5 * 512, image.begin() + 6 * 512));

  std::vector<uint8_t> data(512);
  for (size_t i = 0; i < 512; ++i) data[i] = static_cast<uint8_t>(0xFF - i);
  for (size_t i = 0; i < 512; ++i) machine.poke(static_cast<uint16_t>(0x4000 + i), data[i]);
  ASSERT_EQ(smartPort(0x02, {3, 1, 0x00, 0x40, 9, 0, 0}), 0x00);
  EXPECT_TRUE(machine.card->lastWasWrite);
  EXPECT_TRUE(machine.card->isImageModified(0));
  uint8_t block[512];
  ASSERT_TRUE(machine.card->units[0].readBlock(9, block));
  EXPECT_EQ(std::vector<uint8_t>(block, block + 512), data);

  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(transfers[0], std::make_tuple(uint8_t{1}, 0, uint32_t{5}, uint32_t{BUFFER}));
  EXPECT_EQ(transfers[1], std::make_tuple(uint8_t{2}, 0, uint32_t{9}, uint32_t{0x4000}));

  // A locked unit refuses the write and keeps its data.
  machine.card->units[0].locked = true;
  machine.card->markImageSaved(0);
  ASSERT_EQ(smartPort(0x02, {3, 1, BUFFER & 0xFF, BUFFER >> 8, 9, 0, 0}), 0x2B);
  EXPECT_TRUE(machine.carry());
  ASSERT_TRUE(machine.card->units[0].readBlock(9, block));
  EXPECT_EQ(std::vector<uint8_t>(block, block + 512), data);
  EXPECT_FALSE(machine.card->isImageModified(0));
  EXPECT_EQ(transfers.size(), 2u) << "a refused write is no transfer";
}

// Each unit is left alone from its last block read or written, by the
// machine's clock, through the ProDOS block entry or a SmartPort call alike;
// a status call, a refused write and the other unit's blocks do not count.
TEST_F(SmartPortCalls, EachUnitIsLeftAloneFromItsLastBlock) {
  uint64_t clock = 1000;
  machine.card->setCycleCallback([&clock] { return clock; });
  ASSERT_TRUE(machine.card->insertImage(1, image.data(), image.size(), "unit2.hdv"));
  EXPECT_EQ(machine.card->quietCycles(0), 1000u);
  enum Entry { ProDOS, SmartPort };
  struct Step {
    const char* what;
    Entry entry;
    uint8_t command;  // 0 status, 1 read, 2 write at either entry
    int unit;         // 1 or 2
    uint64_t quiet[2];
  };
  const Step steps[] = {
      {"a read of unit 1", ProDOS, 1, 1, {50, 1050}},
      {"a write of unit 2", ProDOS, 2, 2, {100, 50}},
      {"a status call", ProDOS, 0, 1, {150, 100}},
      {"a write of unit 1", ProDOS, 2, 1, {50, 150}},
      {"a SmartPort read of unit 2", SmartPort, 1, 2, {100, 50}},
      {"a SmartPort write of unit 1", SmartPort, 2, 1, {50, 100}},
      {"a SmartPort status call of unit 2", SmartPort, 0, 2, {100, 150}},
      {"a SmartPort write of unit 2", SmartPort, 2, 2, {150, 50}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.entry == ProDOS) {
      ASSERT_EQ(prodos(step.command, step.unit == 1 ? 0x70 : 0xF0, BUFFER, 3), 0x00);
    } else {
      // The list: its count, the unit, the buffer, then the status code or
      // the block number.
      const uint8_t last = step.command == 0 ? 0 : 3;
      ASSERT_EQ(smartPort(step.command, {3, uint8_t(step.unit), uint8_t(BUFFER), uint8_t(BUFFER >> 8), last, 0, 0}),
                0x00);
    }
    clock += 50;
    EXPECT_EQ(machine.card->quietCycles(0), step.quiet[0]);
    EXPECT_EQ(machine.card->quietCycles(1), step.quiet[1]);
  }
  machine.card->units[0].locked = true;
  EXPECT_EQ(prodos(2, 0x70, BUFFER, 3), 0x2B);
  clock += 50;
  EXPECT_EQ(machine.card->quietCycles(0), 200u);
  EXPECT_EQ(smartPort(2, {3, 1, uint8_t(BUFFER), uint8_t(BUFFER >> 8), 3, 0, 0}), 0x2B);
  clock += 50;
  EXPECT_EQ(machine.card->quietCycles(0), 250u) << "a SmartPort write refused by the lock";
  // A locked unit is still read.
  EXPECT_EQ(smartPort(1, {3, 1, uint8_t(BUFFER), uint8_t(BUFFER >> 8), 3, 0, 0}), 0x00);
  clock += 50;
  EXPECT_EQ(machine.card->quietCycles(0), 50u);
  // A loaded state counts as under way until the first look after its load.
  std::vector<uint8_t> state(machine.card->getStateSize());
  ASSERT_GT(machine.card->serialize(state.data(), state.size()), 0u);
  clock += 500;
  ASSERT_GT(machine.card->deserialize(state.data(), state.size()), 0u);
  clock += 30;
  EXPECT_EQ(machine.card->quietCycles(0), 0u);
  clock += 20;
  EXPECT_EQ(machine.card->quietCycles(0), 20u);
  EXPECT_EQ(machine.card->quietCycles(1), 20u);
}

TEST_F(SmartPortCalls, ExtendedReadSkipsFiveInlineBytes) {
  // Buffer $00:3000 as three bytes at list + 2, block number at list + 6.
  const std::vector<uint8_t> list = {3, 1, 0x00, 0x30, 0x00, 0x00, 7, 0, 0, 0};
  ASSERT_EQ(smartPort(0x41, list, true), 0x00);
  EXPECT_EQ(guest(0x3000, 512), std::vector<uint8_t>(image.begin() + 7 * 512, image.begin() + 8 * 512));
  // A set fourth byte of the block number puts it out of range.
  const std::vector<uint8_t> far = {3, 1, 0x00, 0x30, 0x00, 0x00, 7, 0, 0, 1};
  EXPECT_EQ(smartPort(0x41, far, true), 0x27);
}

TEST_F(SmartPortCalls, ProDOSBlockDriver) {
  std::vector<std::tuple<uint8_t, int, uint32_t, uint32_t>> transfers;
  machine.card->transferCallback = [&](uint8_t kind, int unit, uint32_t block, uint32_t address) {
    transfers.emplace_back(kind, unit, block, address);
  };
  ASSERT_EQ(prodos(0, 0x70, 0, 0), 0x00);
  EXPECT_EQ(machine.cpu.X, 64);
  EXPECT_EQ(machine.cpu.Y, 0);
  ASSERT_EQ(prodos(1, 0x70, 0x2100, 12), 0x00);
  EXPECT_FALSE(machine.carry());
  EXPECT_EQ(guest(0x2100, 512), std::vector<uint8_t>(image.begin() + 12 * 512, image.begin() + 13 * 512));

  for (size_t i = 0; i < 512; ++i) machine.poke(static_cast<uint16_t>(0x2400 + i), static_cast<uint8_t>(i ^ 0x3C));
  ASSERT_EQ(prodos(2, 0x70, 0x2400, 3), 0x00);
  uint8_t block[512];
  ASSERT_TRUE(machine.card->units[0].readBlock(3, block));
  EXPECT_EQ(block[100], static_cast<uint8_t>(100 ^ 0x3C));
  // The block reads and writes are reported; the status call is not.
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(transfers[0], std::make_tuple(uint8_t{1}, 0, uint32_t{12}, uint32_t{0x2100}));
  EXPECT_EQ(transfers[1], std::make_tuple(uint8_t{2}, 0, uint32_t{3}, uint32_t{0x2400}));

  struct Case {
    uint8_t command;
    uint8_t unit;
    uint16_t block;
    uint8_t result;
  };
  const Case cases[] = {
      {1, 0xF0, 0, 0x28},                                                               // drive 2 is empty
      {0, 0xF0, 0, 0x28}, {3, 0xF0, 0, 0x28}, {3, 0x70, 0, 0x00}, {1, 0x70, 64, 0x27},  // past the end
      {9, 0x70, 0, 0x27},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prodos(c.command, c.unit, 0x2100, c.block), c.result) << int(c.command) << " " << int(c.unit);
    EXPECT_EQ(machine.carry(), c.result != 0);
  }
  machine.card->units[0].locked = true;
  transfers.clear();
  EXPECT_EQ(prodos(2, 0x70, 0x2400, 3), 0x2B);
  EXPECT_TRUE(transfers.empty());  // a refused write moves nothing
}

TEST_F(SmartPortCalls, DataReadsOfTheEntriesAreNotCalls) {
  // LDA $C70A / STA $10 / LDA $C70D / STA $11 / JMP *
  run({0xAD, 0x0A, 0xC7, 0x85, 0x10, 0xAD, 0x0D, 0xC7, 0x85, 0x11, 0x4C, 0x0A, 0x03}, 0x030A);
  EXPECT_EQ(machine.peek(0x10), 0x38);
  EXPECT_EQ(machine.peek(0x11), 0x38);
  EXPECT_FALSE(machine.card->bootAttempted);
  EXPECT_FALSE(machine.card->activity);
  EXPECT_EQ(machine.mmu.peek(0xC70A), 0x38);
  EXPECT_EQ(machine.card->peekROM(0x0D), 0x38);
}

// A unit counts as used by the running system once the guest has read or
// written it through either entry or booted from it; a status call, the
// other unit's traffic or the host's own reads do not count, and a reset or
// another image in the unit clears it.
TEST_F(SmartPortCalls, AUnitIsUsedFromItsFirstReadOrWriteUntilTheNextReset) {
  const auto second = numberedImage(16);
  ASSERT_TRUE(machine.card->insertImage(1, second.data(), second.size(), "unit2.hdv"));
  const auto used = [this] { return std::vector<bool>(machine.card->usedSinceReset.begin(), machine.card->usedSinceReset.end()); };
  const struct {
    const char* what;
    std::function<void()> call;
    std::vector<bool> after;
  } cases[] = {
      {"a status call", [this] { smartPort(0x00, {3, 1, BUFFER & 0xFF, BUFFER >> 8, 0}); }, {false, false}},
      {"a ProDOS status", [this] { prodos(0, 0x70, 0, 0); }, {false, false}},
      {"the host reading", [this] { size_t n = 0; machine.card->getBlockData(0, &n); }, {false, false}},
      {"a SmartPort read of unit 2", [this] { smartPort(0x01, {3, 2, BUFFER & 0xFF, BUFFER >> 8, 1, 0, 0}); },
       {false, true}},
      {"a SmartPort write of unit 1", [this] { smartPort(0x02, {3, 1, BUFFER & 0xFF, BUFFER >> 8, 9, 0, 0}); },
       {true, false}},
      {"an extended read of unit 1", [this] { smartPort(0x41, {3, 1, 0x00, 0x30, 0x00, 0x00, 7, 0, 0, 0}, true); },
       {true, false}},
      {"a ProDOS read of drive 2", [this] { prodos(1, 0xF0, 0x2100, 2); }, {false, true}},
      {"a ProDOS write of drive 1", [this] { prodos(2, 0x70, 0x2100, 3); }, {true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    machine.card->reset();
    machine.card->bootAttempted = true;
    ASSERT_EQ(used(), (std::vector<bool>{false, false}));
    c.call();
    EXPECT_EQ(used(), c.after);
  }
  machine.card->reset();
  EXPECT_EQ(used(), (std::vector<bool>{false, false}));

  // The boot reads block 0 of unit 1.
  machine.cpu.PC = 0xC70A;
  machine.cpu.SP = 0xFF;
  ASSERT_TRUE(machine.runUntilPC(0x0801, 50));
  EXPECT_EQ(used(), (std::vector<bool>{true, false}));
  // Another image in the unit, or none, has not been used yet.
  prodos(1, 0xF0, 0x2100, 2);
  ASSERT_EQ(used(), (std::vector<bool>{true, true}));
  ASSERT_TRUE(machine.card->insertImage(0, image.data(), image.size(), "again.hdv"));
  machine.card->ejectImage(1);
  EXPECT_EQ(used(), (std::vector<bool>{false, false}));
}

TEST(SmartPortPage, SignatureAndStatusBytes) {
  SmartPortCard card;
  EXPECT_FALSE(card.hasROM());
  EXPECT_EQ(card.readROM(0x01), 0x00);  // no image: the page reads as zeros
  const auto image = numberedImage(8);
  ASSERT_TRUE(card.insertImage(0, image.data(), image.size(), "a.po"));
  EXPECT_TRUE(card.hasROM());
  EXPECT_EQ(card.readROM(0x01), 0x20);
  EXPECT_EQ(card.readROM(0x03), 0x00);
  EXPECT_EQ(card.readROM(0x05), 0x03);
  EXPECT_EQ(card.readROM(0x07), 0x00);
  EXPECT_EQ(card.readROM(0xFB), 0x80);
  EXPECT_EQ(card.readROM(0xFF), 0x0A);
  EXPECT_EQ(card.readROM(0x11), 0x70);
  EXPECT_EQ(card.readROM(0x13), 0xF0);
  EXPECT_EQ(card.readROM(0xFE), 0x0F);
  ASSERT_TRUE(card.insertImage(1, image.data(), image.size(), "b.po"));
  EXPECT_EQ(card.readROM(0xFE), 0x1F);
  card.setStandsInForFirmware(true);
  EXPECT_EQ(card.peekROM(0xFE), 0xBF);

  card.setSlotNumber(5);
  EXPECT_EQ(card.readROM(0x11), 0x50);
  EXPECT_EQ(card.readROM(0x13), 0xD0);
  card.setSlotNumber(0);
  card.setSlotNumber(8);
  EXPECT_EQ(card.slot, 5);
  EXPECT_EQ(card.readIO(0), 0xFF);
  EXPECT_EQ(card.peekIO(3), 0xFF);
  EXPECT_STREQ(card.getName(), "SmartPort");
  EXPECT_EQ(card.getPreferredSlot(), 7);
}

TEST(SmartPortPage, AGatedPageAppearsOnlyAtTheNextReset) {
  SmartPortCard card;
  card.romGated = true;
  card.reset();
  const auto image = numberedImage(8);
  ASSERT_TRUE(card.insertImage(0, image.data(), image.size(), "a.po"));
  EXPECT_FALSE(card.hasROM());
  card.reset();
  EXPECT_TRUE(card.hasROM());
  card.ejectImage(0);
  EXPECT_TRUE(card.hasROM());
  EXPECT_FALSE(card.isImageInserted(0));
}

TEST(SmartPortBoot, ThePageLoadsBlockZeroAndRunsIt) {
  SmartPortMachine machine;
  auto image = numberedImage(16);
  image[2] = 0xEA;
  ASSERT_TRUE(machine.card->insertImage(0, image.data(), image.size(), "boot.po"));
  machine.cpu.PC = 0xC700;
  machine.cpu.SP = 0xFF;
  ASSERT_TRUE(machine.runUntilPC(0x0801, 200));
  EXPECT_EQ(machine.cpu.X, 0x70);
  EXPECT_EQ(machine.cpu.SP, 0xFF);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(machine.peek(static_cast<uint16_t>(0x800 + i)), image[i]) << i;
  EXPECT_TRUE(machine.card->bootAttempted);
  EXPECT_TRUE(machine.card->activity);
}

TEST(SmartPortBoot, TheFirstDriverCallAfterResetBoots) {
  SmartPortMachine machine(4);
  auto image = numberedImage(16);
  ASSERT_TRUE(machine.card->insertImage(0, image.data(), image.size(), "boot.po"));
  machine.card->reset();
  machine.cpu.PC = 0xC40A;
  machine.cpu.SP = 0xFF;
  ASSERT_TRUE(machine.runUntilPC(0x0801, 50));
  EXPECT_EQ(machine.cpu.X, 0x40);
  EXPECT_EQ(machine.peek(0x800), 0x00);
  EXPECT_EQ(machine.peek(0x9FF), image[511]);
  // From now on the entry is the block driver.
  EXPECT_TRUE(machine.card->bootAttempted);
}

TEST(SmartPortBoot, WithoutABootImageTheBootGoesOnToALowerSlot) {
  struct Case {
    const char* what;
    int smartPortSlot;
    bool diskCard;
    uint16_t target;
  };
  const Case cases[] = {
      {"Disk II in slot 6", 7, true, 0xC600},
      {"no bootable slot below", 7, false, 0xE003},
      {"slot 1", 1, true, 0xE003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmartPortMachine machine(c.smartPortSlot);
    if (c.diskCard) {
      uint8_t rom[256] = {};
      rom[1] = 0x20;
      rom[0xFF] = 0x00;
      machine.mmu.insertCard(6, std::make_unique<k7m::Disk2Card>(rom, sizeof(rom)));
    }
    const auto image = numberedImage(8);
    // Only unit 2 holds an image: the page shows, but there is nothing to boot.
    ASSERT_TRUE(machine.card->insertImage(1, image.data(), image.size(), "data.po"));
    const uint16_t page = static_cast<uint16_t>(0xC000 + c.smartPortSlot * 256);
    machine.cpu.PC = page;
    machine.cpu.SP = 0xFF;
    // LDA x4, BEQ, LDX, STX: the boot write moves the processor on.
    for (int i = 0; i < 7; ++i) machine.cpu.executeInstruction();
    EXPECT_EQ(machine.cpu.PC, c.target);
    EXPECT_TRUE(machine.card->bootAttempted);
    EXPECT_NE(machine.peek(0x800), image[0] + 1);
  }
  // A trapped boot that fails runs a NOP and continues at the target.
  SmartPortMachine machine(7);
  const auto image = numberedImage(8);
  ASSERT_TRUE(machine.card->insertImage(1, image.data(), image.size(), "data.po"));
  machine.cpu.PC = 0xC70A;
  machine.cpu.executeInstruction();
  EXPECT_EQ(machine.cpu.PC, 0xE003);
}

TEST(SmartPortState, RoundTripAndRefusal) {
  SmartPortCard card;
  card.setSlotNumber(5);
  const auto first = numberedImage(40);
  const auto second = numberedImage(3);
  ASSERT_TRUE(card.insertImage(0, first.data(), first.size(), "first.hdv"));
  ASSERT_TRUE(card.insertImage(1, second.data(), second.size(), "second.po"));
  card.units[1].modified = true;

  const size_t size = card.getStateSize();
  EXPECT_EQ(size, 10 + (13 + 9 + first.size()) + (13 + 9 + second.size()));
  std::vector<uint8_t> state(size);
  EXPECT_EQ(card.serialize(state.data(), 0), 0u);
  EXPECT_EQ(card.serialize(state.data(), size - 1), 0u);
  ASSERT_EQ(card.serialize(state.data(), size), size);

  SmartPortCard restored;
  ASSERT_EQ(restored.deserialize(state.data(), size), size);
  EXPECT_EQ(restored.slot, 5);
  EXPECT_EQ(restored.readROM(0x11), 0x50);
  EXPECT_EQ(restored.romVisible, card.romVisible);
  EXPECT_EQ(restored.getImageFilename(1), "second.po");
  EXPECT_TRUE(restored.isImageModified(1));
  std::vector<uint8_t> again(size);
  ASSERT_EQ(restored.serialize(again.data(), size), size);
  EXPECT_EQ(again, state);
  // The marker with the page and boot flags, the slot, then each unit's
  // record after its 32-bit length.
  EXPECT_EQ(state[0] & 0xC0, 0xC0);
  EXPECT_EQ(state[1], 5);
  EXPECT_EQ(state[2] | state[3] << 8 | state[4] << 16 | state[5] << 24, int(13 + 9 + first.size()));

  // The same record on a stream, which ends where the record does.
  std::vector<uint8_t> stream;
  k7m::StateWriter writer(stream);
  ASSERT_TRUE(card.serialize(writer));
  writer.u8(0xA5);
  EXPECT_EQ(std::vector<uint8_t>(stream.begin(), stream.end() - 1), state);
  k7m::StateReader reader(stream.data(), stream.size());
  SmartPortCard streamed;
  ASSERT_TRUE(streamed.deserialize(reader));
  EXPECT_EQ(reader.u8(), 0xA5);
  EXPECT_EQ(streamed.getImageFilename(1), "second.po");

  // Refused records leave the card as it was: slot, page and units.
  SmartPortCard target;
  ASSERT_TRUE(target.insertImage(0, second.data(), second.size(), "keep.po"));
  for (size_t cut : {size_t{4}, size_t{8}, size_t{20}, size - 1}) {
    EXPECT_EQ(target.deserialize(state.data(), cut), 0u) << cut;
  }
  std::vector<uint8_t> forged = state;
  forged[2] = 0xFF;  // unit 1's length runs past the end
  EXPECT_EQ(target.deserialize(forged.data(), forged.size()), 0u);
  k7m::StateReader cutReader(stream.data(), size - 1);
  EXPECT_FALSE(target.deserialize(cutReader));
  EXPECT_EQ(target.slot, 7);
  EXPECT_EQ(target.readROM(0x11), 0x70);
  EXPECT_EQ(target.getImageFilename(0), "keep.po");

  // Empty units are written with length 0 and empty the unit on reading.
  SmartPortCard empty;
  std::vector<uint8_t> emptyState(empty.getStateSize());
  ASSERT_EQ(emptyState.size(), 10u);
  ASSERT_EQ(empty.serialize(emptyState.data(), emptyState.size()), 10u);
  EXPECT_EQ(target.deserialize(emptyState.data(), emptyState.size()), 10u);
  EXPECT_FALSE(target.hasAnyDevice());
  EXPECT_FALSE(target.romVisible);
}

// The page's visibility as latched at the last reset and whether the boot has
// been tried come back with the card: a ProDOS running from it goes on
// calling the driver instead of starting the boot again.
TEST(SmartPortState, TheLatchedPageAndTheBootAttemptComeBack) {
  smartporttest::SmartPortMachine original;
  original.card->romGated = true;
  const auto image = numberedImage(8);
  ASSERT_TRUE(original.card->insertImage(0, image.data(), image.size(), "boot.po"));
  original.card->writeIO(0, 0);  // the page's boot code
  ASSERT_TRUE(original.card->bootAttempted);
  ASSERT_FALSE(original.card->romVisible) << "inserted after the last reset";
  std::vector<uint8_t> state(original.card->getStateSize());
  ASSERT_EQ(original.card->serialize(state.data(), state.size()), state.size());

  SmartPortCard copy;
  copy.romGated = true;
  ASSERT_EQ(copy.deserialize(state.data(), state.size()), state.size());
  EXPECT_TRUE(copy.bootAttempted);
  EXPECT_FALSE(copy.romVisible);
  EXPECT_TRUE(copy.usedSinceReset[0]) << "booted from";
  EXPECT_FALSE(copy.usedSinceReset[1]);
  // Each unit's use comes back as it was.
  for (const std::array<bool, 2> use : {std::array<bool, 2>{false, true}, std::array<bool, 2>{true, false}}) {
    original.card->usedSinceReset = use;
    ASSERT_EQ(original.card->serialize(state.data(), state.size()), state.size());
    SmartPortCard again;
    ASSERT_EQ(again.deserialize(state.data(), state.size()), state.size());
    EXPECT_EQ(again.usedSinceReset, use);
  }
  // A record made before the use was kept: a card that booted counts the
  // units that hold an image as used, one that did not counts none.
  for (const bool booted : {true, false}) {
    SCOPED_TRACE(booted ? "booted" : "not booted");
    std::vector<uint8_t> earlier = state;
    earlier[0] = static_cast<uint8_t>(0xC0 | (booted ? 0x02 : 0x00));
    SmartPortCard from;
    ASSERT_EQ(from.deserialize(earlier.data(), earlier.size()), earlier.size());
    EXPECT_EQ(from.usedSinceReset, (std::array<bool, 2>{booted, false}));
  }

  // A record from an older state begins with the slot: the page is latched
  // from the units, the boot not yet tried.
  SmartPortCard older;
  older.romGated = true;
  ASSERT_EQ(older.deserialize(state.data() + 1, state.size() - 1), state.size() - 1);
  EXPECT_TRUE(older.romVisible);
  EXPECT_FALSE(older.bootAttempted);
  EXPECT_EQ(older.usedSinceReset, (std::array<bool, 2>{false, false}));
}

TEST(SmartPortImages, BadIndexesAreRefused) {
  SmartPortCard card;
  const auto image = numberedImage(8);
  EXPECT_FALSE(card.insertImage(2, image.data(), image.size(), "x"));
  EXPECT_FALSE(card.insertImage(-1, image.data(), image.size(), "x"));
  EXPECT_EQ(card.getDevice(2), nullptr);
  EXPECT_EQ(card.getImageFilename(9), "");
  size_t size = 5;
  EXPECT_EQ(card.exportImageData(3, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(card.getBlockData(0, &size), nullptr);
  card.ejectImage(7);
  card.markImageSaved(-3);
  EXPECT_FALSE(card.isImageInserted(2));
}

}  // namespace
