// ctest-labels: real
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/cpu6502.h"
#include "core/game_port.h"
#include "core/machine_profile.h"
#include "core/mmu.h"
#include "support/testdata.h"

namespace {

using k7m::CPU6502;
using k7m::MachineProfile;
using k7m::MMU;

// A bare machine: the processor on the memory manager, nothing in the slots,
// no key ever pressed. The text page is read straight from main RAM.
struct BareMachine {
  // Declared before the processor, so it is built first and destroyed last, and the processor's
  // callbacks always have a memory manager to reach.
  MMU mmu;
  CPU6502 cpu;

  // The callbacks capture this, so a machine must stay where it was built; in a copy they would
  // still act on the first object.
  explicit BareMachine(const MachineProfile& profile)
      : mmu(profile),
        cpu([this](uint16_t a) { return mmu.read(a); }, [this](uint16_t a, uint8_t v) { mmu.write(a, v); },
            profile.cpuVariant) {
    mmu.hooks.currentCycle = [this] {
      // Counts the cycles of the instruction in progress, less one: with 4 pending the result is
      // totalCycles + 3. Clamping at zero before the cast keeps 0 pending from turning -1 into a
      // huge unsigned number.
      return cpu.totalCycles + static_cast<uint64_t>(std::max(cpu.pendingCycles - 1, 0));
    };
    mmu.hooks.keyboardRead = [this] { return keyLatch; };
    // Each strobe hands over the next typed key, as a fast typist would.
    mmu.hooks.keyboardStrobe = [this] {
      // Bit 7 marks a waiting key. It is cleared first, and stays clear once the queue is empty;
      // otherwise the next character is latched with the bit set, so 'R' (0x52) reads as 0xD2.
      keyLatch &= 0x7F;
      if (!typed.empty()) {
        keyLatch = static_cast<uint8_t>(typed.front() | 0x80);
        typed.erase(typed.begin());
      }
    };
  }

  uint8_t keyLatch = 0;
  std::string typed;

  // Needs at least one character, since substr(1) throws on an empty string. The first goes
  // straight into the latch and the rest wait for strobes, replacing anything still queued.
  void type(const std::string& text) {
    typed = text.substr(1);
    keyLatch = static_cast<uint8_t>(text[0] | 0x80);
  }

  std::string textRow80(int row) const {
    std::string line;
    // Text rows are interleaved in memory: row 1 starts at $0480, row 8 at $0428 and row 23 at
    // $07D0.
    const uint16_t base = static_cast<uint16_t>(0x400 + (row & 7) * 0x80 + (row >> 3) * 0x28);
    for (int col = 0; col < 80; ++col) {
      // Two columns share an address, the even one in auxiliary memory and the odd one in main
      // memory.
      const uint8_t c = mmu.readRAM(static_cast<uint16_t>(base + col / 2), col % 2 == 0) & 0x7F;
      // Codes below 0x20 are letters and signs moved down by 0x40, so 0x01 becomes 'A'. 0x7F is
      // shown as a space.
      line.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : (c < 0x20 ? static_cast<char>(c + 0x40) : ' '));
    }
    return line;
  }

  void run(uint64_t cycles) {
    // Whole instructions are run, so the machine may stop a few cycles past this mark.
    const uint64_t end = cpu.totalCycles + cycles;
    while (cpu.totalCycles < end) cpu.executeInstruction();
  }

  std::string textRow(int row) const {
    std::string line;
    const uint16_t base = static_cast<uint16_t>(0x400 + (row & 7) * 0x80 + (row >> 3) * 0x28);
    for (int col = 0; col < 40; ++col) {
      const uint8_t c = mmu.readRAM(static_cast<uint16_t>(base + col), false) & 0x7F;
      line.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : (c < 0x20 ? static_cast<char>(c + 0x40) : ' '));
    }
    return line;
  }

  bool hasPromptRow() const {
    for (int row = 0; row < 24; ++row) {
      // Only column 0 counts, so a bracket inside a line is not taken for the prompt.
      if (textRow(row)[0] == ']') return true;
    }
    return false;
  }
};

void bootAndCheck(const MachineProfile& profile, const char* romFile, const char* banner) {
  const auto path = tessan::test::romPath(romFile);
  const auto rom = tessan::test::readBytes(path);
  ASSERT_TRUE(rom.has_value()) << path;

  BareMachine machine(profile);
  // The ROM has to be in place before the reset, because the processor takes its start address
  // from $FFFC.
  machine.mmu.loadROM(rom->data(), rom->size(), nullptr, 0);
  machine.cpu.reset();
  machine.run(3'000'000);

  std::string screen;
  for (int row = 0; row < 24; ++row) screen += machine.textRow(row) + "\n";
  if (std::getenv("MMU_SHOW_SCREEN")) std::printf("%s", screen.c_str());
  EXPECT_NE(machine.textRow(0).find(banner), std::string::npos) << screen;
  EXPECT_TRUE(machine.hasPromptRow()) << screen;
}

TEST(MmuRomBoot, EnhancedIIeReachesApplesoftPrompt) {
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2e-enhanced.rom"));
  bootAndCheck(k7m::APPLE_IIE_PROFILE, "apple2e-enhanced.rom", "Apple //e");
}

TEST(MmuRomBoot, IIPlusReachesApplesoftPrompt) {
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2plus.rom"));
  bootAndCheck(k7m::APPLE_II_PLUS_PROFILE, "apple2plus.rom", "APPLE ][");
}

// The IIc's firmware banks its whole $C100-$FFFF ROM in and its mouse
// registers over the I/O page; without a drive it stops at its message.
TEST(MmuRomBoot, IIcShowsItsBanner) {
  const auto path = tessan::test::romPath("apple2c.rom");
  TESSAN_REQUIRE_FILE(path);
  const auto rom = tessan::test::readBytes(path);
  ASSERT_TRUE(rom.has_value());

  // Set up by hand instead of through bootAndCheck: the mouse registers must be attached before
  // the firmware runs, and no prompt is expected.
  BareMachine machine(k7m::APPLE_IIC_PROFILE);
  k7m::MouseIOU iou;
  machine.mmu.setMouseIOU(&iou);
  machine.mmu.loadROM(rom->data(), rom->size(), nullptr, 0);
  machine.cpu.reset();
  machine.run(3'000'000);
  std::string screen;
  for (int row = 0; row < 24; ++row) screen += machine.textRow(row) + "\n";
  EXPECT_NE(machine.textRow(0).find("Apple //c"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Check Disk Drive."), std::string::npos) << screen;
}

// PR#3 runs the 80-column firmware from $C300 and $C800 (SLOTC3ROM off,
// INTC8ROM armed) and keeps the screen in both banks through 80STORE and
// PAGE2; Applesoft then prints a result there.
TEST(MmuRomBoot, EnhancedIIeRunsThe80ColumnFirmware) {
  const auto path = tessan::test::romPath("apple2e-enhanced.rom");
  TESSAN_REQUIRE_FILE(path);
  const auto rom = tessan::test::readBytes(path);
  ASSERT_TRUE(rom.has_value());

  BareMachine machine(k7m::APPLE_IIE_PROFILE);
  machine.mmu.loadROM(rom->data(), rom->size(), nullptr, 0);
  machine.cpu.reset();
  machine.run(2'000'000);
  // Typed only after the boot run, when BASIC is ready to take input.
  machine.type("PR#3\rPRINT 123*2\r");
  machine.run(3'000'000);

  EXPECT_EQ(machine.mmu.switches().col80, 1);
  EXPECT_EQ(machine.mmu.switches().store80, 1);
  std::string screen;
  bool result = false;
  for (int row = 0; row < 24; ++row) {
    const std::string line = machine.textRow80(row);
    screen += line + "\n";
    // Matches only at the start of a row, so the echoed command cannot pass for the result 123 * 2
    // = 246.
    if (line.rfind("246", 0) == 0) result = true;
  }
  if (std::getenv("MMU_SHOW_SCREEN")) std::printf("%s", screen.c_str());
  EXPECT_TRUE(result) << screen;
  EXPECT_NE(screen.find("]PRINT 123*2"), std::string::npos) << screen;
}

}  // namespace
