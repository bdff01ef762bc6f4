// ctest-labels: real
// The 65C02 test programs run in the 65C816's emulation mode on a flat 16 MB
// RAM bus. A failure traps in an endless JMP * or Bxx *; the listing beside
// each binary names the failing check at that address.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/iigs/cpu65816.h"
#include "support/testdata.h"

namespace {

using k7m::CPU65816;

struct FlatMachine {
  std::vector<uint8_t> memory = std::vector<uint8_t>(1u << 24, 0);
  std::unique_ptr<CPU65816> cpu;

  FlatMachine() {
    cpu = std::make_unique<CPU65816>([this](uint32_t a) { return memory[a]; },
                                     [this](uint32_t a, uint8_t v) { memory[a] = v; });
  }

  bool load(const std::string& name, uint32_t at) {
    const auto bytes = tessan::test::readBytes(tessan::test::testdataPath("cpu6502/" + name));
    if (!bytes || bytes->size() + at > 0x10000) {
      return false;
    }
    std::copy(bytes->begin(), bytes->end(), memory.begin() + at);
    return true;
  }

  void jump(uint16_t from, uint16_t to) {
    memory[from] = 0x4C;
    memory[from + 1] = static_cast<uint8_t>(to);
    memory[from + 2] = static_cast<uint8_t>(to >> 8);
  }

  // Runs until the PC stops moving (a trap) or reaches stopAt; returns the
  // final PC.
  uint16_t runToTrap(uint16_t start, int stopAt, uint64_t cycleLimit) {
    cpu->pc = start;
    while (cpu->totalCycles < cycleLimit) {
      const uint16_t before = cpu->pc;
      if (static_cast<int>(before) == stopAt) {
        return before;
      }
      cpu->executeInstruction();
      if (cpu->pc == before) {
        return before;
      }
    }
    return cpu->pc;
  }
};

// Emulation mode stands in for a WDC 65C02 without the Rockwell bit
// instructions: their opcodes are the 65C816's long and [d] modes, and the
// opcodes the 65C02 treats as NOPs are the 65C816's own instructions. Those
// sections are stepped over by a JMP from each section's first instruction to
// the sequence check of the next one (addresses from the .lst listing).
TEST(CPU65816Functional, ExtendedOpcodesTestPassesInEmulationMode) {
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("cpu6502/65C02_extended_opcodes_test.bin"));
  FlatMachine machine;
  ASSERT_TRUE(machine.load("65C02_extended_opcodes_test.bin", 0));
  machine.jump(0x071C, 0x0B88);  // test 6: BBR and BBS, bit by bit
  machine.jump(0x0B94, 0x0BF8);  // test 7: BBR and BBS, combined
  machine.jump(0x0C04, 0x1654);  // test 8: the 65C02's undefined opcodes as NOPs
  machine.jump(0x1E69, 0x222A);  // test 17: RMB and SMB
  ASSERT_TRUE(machine.cpu->emulation);
  const uint16_t pc = machine.runToTrap(0x0400, -1, 200'000'000);
  EXPECT_EQ(pc, 0x24F1) << std::hex << "trapped at $" << pc << " (see 65C02_extended_opcodes_test.lst)";
  EXPECT_TRUE(machine.cpu->emulation);
}

TEST(CPU65816Functional, NmosFunctionalTestPassesInEmulationMode) {
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("cpu6502/6502_functional_test.bin"));
  FlatMachine machine;
  ASSERT_TRUE(machine.load("6502_functional_test.bin", 0));
  const uint16_t pc = machine.runToTrap(0x0400, -1, 200'000'000);
  EXPECT_EQ(pc, 0x3469) << std::hex << "trapped at $" << pc << " (see 6502_functional_test.lst)";
}

// Every BCD addition and subtraction, invalid digits included, checked for
// A and C against the 6502's results.
TEST(CPU65816Functional, DecimalTestPassesInEmulationMode) {
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("cpu6502/6502_decimal_test.bin"));
  FlatMachine machine;
  ASSERT_TRUE(machine.load("6502_decimal_test.bin", 0x0200));
  const uint16_t pc = machine.runToTrap(0x0200, 0x024B, 200'000'000);
  EXPECT_EQ(pc, 0x024B);
  EXPECT_EQ(static_cast<int>(machine.memory[0x000B]), 0) << "1 means ADC failed, 2 SBC failed";
}

}  // namespace
