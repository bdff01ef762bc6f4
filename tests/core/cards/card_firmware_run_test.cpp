// ctest-labels: real
// The cards' own firmware, run on a 65C02 over a minimal Apple II bus: the
// strongest check that registers, handshakes and ROM banking behave as the
// firmware expects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cards/mouse_card.h"
#include "core/cards/parallel_card.h"
#include "core/cards/ssc_card.h"
#include "core/cards/thunderclock_card.h"
#include "core/cpu6502.h"
#include "support/card_helpers.h"
#include "support/testdata.h"

namespace k7m {
namespace {

using tessan::test::parallelReady;
using tessan::test::readBytes;
using tessan::test::romPath;

std::vector<uint8_t> loadRom(const char* name) { return readBytes(romPath(name)).value_or(std::vector<uint8_t>{}); }

// 48 KB of RAM, one card in one slot (its I/O page, slot page and, when it has
// one, the $C800 window), and a monitor ROM made only of RTS.
class SlotBus {
 public:
  SlotBus(ExpansionCard& card, int slot)
      : card_(card),
        slot_(slot),
        memory_(65536, 0),
        cpu_([this](uint16_t a) { return read(a); }, [this](uint16_t a, uint8_t v) { write(a, v); },
             CPUVariant::CMOS65C02) {
    for (int a = 0xD000; a < 0x10000; ++a) memory_[a] = 0x60;
    card_.setCycleCallback([this] { return cpu_.totalCycles; });
  }

  uint8_t& ram(uint16_t address) { return memory_[address]; }
  CPU6502& cpu() { return cpu_; }
  uint8_t slotHigh() const { return static_cast<uint8_t>(0xC0 + slot_); }

  // JSR to the address with the registers given; false when it never
  // returns within the instruction budget.
  bool call(uint16_t address, uint8_t a, uint8_t x = 0, uint8_t y = 0, long budget = 2000000) {
    const uint8_t stub[] = {0x20, static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8), 0x4C, 0x03,
                            0x03};
    std::memcpy(&memory_[0x300], stub, sizeof stub);
    cpu_.A = a;
    cpu_.X = x;
    cpu_.Y = y;
    cpu_.SP = 0xFF;
    cpu_.P = 0x24;
    cpu_.PC = 0x300;
    for (long n = 0; n < budget; ++n) {
      if (cpu_.PC == 0x303) return true;
      uint64_t before = cpu_.totalCycles;
      cpu_.executeInstruction();
      card_.update(static_cast<int>(cpu_.totalCycles - before));
    }
    return false;
  }

  // Runs idle code (a branch to itself) for a number of cycles.
  void idle(uint64_t cycles) {
    memory_[0x3F0] = 0x80;  // BRA *
    memory_[0x3F1] = 0xFE;
    cpu_.PC = 0x3F0;
    uint64_t end = cpu_.totalCycles + cycles;
    while (cpu_.totalCycles < end) {
      uint64_t before = cpu_.totalCycles;
      cpu_.executeInstruction();
      card_.update(static_cast<int>(cpu_.totalCycles - before));
    }
  }

  std::string highAsciiAt(uint16_t address, char stop = '\r') {
    std::string out;
    for (uint16_t a = address; a < address + 0x100; ++a) {
      char c = static_cast<char>(memory_[a] & 0x7F);
      if (c == stop) break;
      out += c;
    }
    return out;
  }

 private:
  uint8_t read(uint16_t a) {
    if (a >= ioBase() && a < ioBase() + 16) return card_.readIO(a & 0x0F);
    if (a >= pageBase() && a < pageBase() + 0x100) return card_.readROM(a & 0xFF);
    if (a >= 0xC800 && a < 0xD000) return card_.hasExpansionROM() ? card_.readExpansionROM(a - 0xC800) : 0xFF;
    if (a >= 0xC000 && a < 0xD000) return 0x00;
    return memory_[a];
  }
  void write(uint16_t a, uint8_t v) {
    if (a >= ioBase() && a < ioBase() + 16) {
      card_.writeIO(a & 0x0F, v);
      return;
    }
    if (a >= 0xC000) return;
    memory_[a] = v;
  }
  uint16_t ioBase() const { return static_cast<uint16_t>(0xC080 + slot_ * 16); }
  uint16_t pageBase() const { return static_cast<uint16_t>(0xC000 + slot_ * 0x100); }

  ExpansionCard& card_;
  int slot_;
  std::vector<uint8_t> memory_;
  CPU6502 cpu_;
};

std::tm lastSecondOf2026() {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_wday = 4;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 59;
  return t;
}

TEST(CardFirmwareRun, ThunderclockReadsTheTimeAsProDOSAsksForIt) {
  TESSAN_REQUIRE_FILE(romPath("thunderclock.rom"));
  std::vector<uint8_t> rom = loadRom("thunderclock.rom");
  ThunderclockCard card(rom, [](std::tm& out) {
    out = lastSecondOf2026();
    return true;
  });
  SlotBus bus(card, 5);
  // '#' selects the numeric form, then the read entry fills the input buffer.
  ASSERT_TRUE(bus.call(0xC50B, 0xA3));
  ASSERT_TRUE(bus.call(0xC508, 0x00));
  EXPECT_EQ(bus.highAsciiAt(0x200), "12,04,31,23,59,59");

  // '&' gives the 24-hour text form.
  ASSERT_TRUE(bus.call(0xC50B, 0xA6));
  ASSERT_TRUE(bus.call(0xC508, 0x00));
  EXPECT_NE(bus.highAsciiAt(0x200).find("THU DEC 31 23:59:59"), std::string::npos) << bus.highAsciiAt(0x200);
}

// The mouse firmware's entry table at $Cn12-$Cn19 gives the low byte of each
// routine; every routine takes X = $Cn and Y = $n0.
struct MouseFirmware {
  MouseCard& card;
  SlotBus& bus;
  int slot;
  enum Routine {
    SET = 0x12,
    SERVE = 0x13,
    READ = 0x14,
    CLEAR = 0x15,
    POS = 0x16,
    CLAMP = 0x17,
    HOME = 0x18,
    INIT = 0x19
  };
  bool call(Routine r, uint8_t a = 0) {
    uint16_t address = static_cast<uint16_t>((bus.slotHigh() << 8) | card.readROM(r));
    return bus.call(address, a, bus.slotHigh(), static_cast<uint8_t>(slot << 4));
  }
  int x() { return bus.ram(0x478 + slot) | bus.ram(0x578 + slot) << 8; }
  int y() { return bus.ram(0x4F8 + slot) | bus.ram(0x5F8 + slot) << 8; }
  uint8_t status() { return bus.ram(0x778 + slot); }
};

TEST(CardFirmwareRun, MouseFirmwareDrivesTheMicrocontroller) {
  TESSAN_REQUIRE_FILE(romPath("mouse.rom"));
  std::vector<uint8_t> rom = loadRom("mouse.rom");
  MouseCard card(rom);
  SlotBus bus(card, 4);
  MouseFirmware fw{card, bus, 4};

  ASSERT_TRUE(fw.call(MouseFirmware::INIT));
  EXPECT_EQ(card.minX(), 0);
  EXPECT_EQ(card.maxX(), 1023);
  ASSERT_TRUE(fw.call(MouseFirmware::SET, 0x01));
  EXPECT_EQ(card.mode(), 0x01);

  card.addDelta(100, 200);
  card.setMouseButton(true);
  ASSERT_TRUE(fw.call(MouseFirmware::READ));
  EXPECT_EQ(fw.x(), 100);
  EXPECT_EQ(fw.y(), 200);
  EXPECT_EQ(fw.status() & 0xE0, 0xA0);  // down, was up, moved

  // CLAMPMOUSE takes the window from the slot-0 screen holes.
  bus.ram(0x478) = 0x10;
  bus.ram(0x578) = 0x00;
  bus.ram(0x4F8) = 0x40;
  bus.ram(0x5F8) = 0x00;
  ASSERT_TRUE(fw.call(MouseFirmware::CLAMP, 0));
  EXPECT_EQ(card.minX(), 16);
  EXPECT_EQ(card.maxX(), 64);
  EXPECT_EQ(card.maxY(), 1023);
  ASSERT_TRUE(fw.call(MouseFirmware::READ));
  EXPECT_EQ(fw.x(), 64);
  EXPECT_EQ(fw.y(), 200);
  EXPECT_EQ(fw.status() & 0xE0, 0xC0);  // down, was down, still

  bus.ram(0x478 + 4) = 0x20;
  bus.ram(0x578 + 4) = 0x00;
  bus.ram(0x4F8 + 4) = 0x33;
  bus.ram(0x5F8 + 4) = 0x01;
  ASSERT_TRUE(fw.call(MouseFirmware::POS));
  EXPECT_EQ(card.x(), 32);
  EXPECT_EQ(card.y(), 0x133);
  ASSERT_TRUE(fw.call(MouseFirmware::HOME));
  EXPECT_EQ(card.x(), 0);
  EXPECT_EQ(card.y(), 0);
}

TEST(CardFirmwareRun, MouseFirmwareServesTheVerticalBlankInterrupt) {
  TESSAN_REQUIRE_FILE(romPath("mouse.rom"));
  std::vector<uint8_t> rom = loadRom("mouse.rom");
  MouseCard card(rom);
  int raised = 0;
  card.setIRQCallback([&] { ++raised; });
  SlotBus bus(card, 4);
  MouseFirmware fw{card, bus, 4};
  ASSERT_TRUE(fw.call(MouseFirmware::INIT));
  ASSERT_TRUE(fw.call(MouseFirmware::SET, 0x09));  // on, interrupt every blank
  bus.idle(17030 * 2);
  ASSERT_GE(raised, 1);
  ASSERT_TRUE(card.isIRQActive());
  ASSERT_TRUE(fw.call(MouseFirmware::SERVE));
  EXPECT_FALSE(bus.cpu().P & CPU6502::FLAG_C) << "the interrupt was the mouse's";
  EXPECT_EQ(fw.status() & 0x08, 0x08);
  EXPECT_FALSE(card.isIRQActive());
}

TEST(CardFirmwareRun, SuperSerialCardPrintsThroughTheAcia) {
  TESSAN_REQUIRE_FILE(romPath("ssc.rom"));
  std::vector<uint8_t> rom = loadRom("ssc.rom");
  SSCCard card(rom);
  std::vector<uint8_t> sent;
  card.setSerialTxCallback([&](uint8_t b) { sent.push_back(b); });
  SlotBus bus(card, 2);
  // PR#2: the output hook points at $C200; every character goes through it.
  bus.ram(0x36) = 0x00;
  bus.ram(0x37) = 0xC2;
  bus.ram(0x310) = 0x6C;  // JMP ($0036)
  bus.ram(0x311) = 0x36;
  bus.ram(0x312) = 0x00;
  for (char c : std::string("HELLO\r")) {
    ASSERT_TRUE(bus.call(0x310, static_cast<uint8_t>(c | 0x80))) << c;
  }
  EXPECT_EQ(sent, (std::vector<uint8_t>{0xC8, 0xC5, 0xCC, 0xCC, 0xCF, 0x8D, 0x8A}));
  EXPECT_EQ(bus.ram(0x37), 0xC2) << "the firmware keeps the hook in its own page";
}

TEST(CardFirmwareRun, ParallelCardPrintsAndWaitsForTheBusyLine) {
  TESSAN_REQUIRE_FILE(romPath("parallel.rom"));
  std::vector<uint8_t> rom = loadRom("parallel.rom");
  ParallelCard card(rom);
  std::vector<uint8_t> printed;
  std::vector<bool> readyAtWrite;
  card.setParallelTxCallback([&](uint8_t b) {
    printed.push_back(b);
    readyAtWrite.push_back(parallelReady(card));
  });
  SlotBus bus(card, 1);
  // PR#1, then every character through the output hook.
  bus.ram(0x36) = 0x00;
  bus.ram(0x37) = 0xC1;
  bus.ram(0x310) = 0x6C;  // JMP ($0036)
  bus.ram(0x311) = 0x36;
  bus.ram(0x312) = 0x00;
  for (char c : std::string("PRINT")) {
    ASSERT_TRUE(bus.call(0x310, static_cast<uint8_t>(c | 0x80), 0, 0, 200000)) << c;
  }
  ASSERT_GE(printed.size(), 5u);
  std::string text;
  for (uint8_t b : printed) text += static_cast<char>(b & 0x7F);
  EXPECT_NE(text.find("PRINT"), std::string::npos) << text;
  // The firmware never hands over a byte while the printer is busy.
  for (size_t i = 0; i < readyAtWrite.size(); ++i) EXPECT_TRUE(readyAtWrite[i]) << i;
}

}  // namespace
}  // namespace k7m
