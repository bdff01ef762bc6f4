// ctest-labels: real
// Klaus Dormann's functional tests and Bruce Clark's decimal test, run on a
// flat 64 KB RAM bus. A failure traps in an endless JMP * or Bxx *; the
// listing beside each binary names the failing check at that address.
#include <array>
#include <cstdint>
#include <memory>

#include "core/cpu6502.h"
#include "support/testdata.h"

namespace {

using k7m::CPU6502;
using k7m::CPUVariant;

struct FlatMachine {
  std::array<uint8_t, 65536> memory{};
  std::unique_ptr<CPU6502> cpu;

  explicit FlatMachine(CPUVariant variant) {
    cpu = std::make_unique<CPU6502>([this](uint16_t a) { return memory[a]; },
                                    [this](uint16_t a, uint8_t v) { memory[a] = v; }, variant);
  }

  // Runs until the PC stops moving (a trap) or reaches stopAt; returns the
  // final PC.
  uint16_t runToTrap(uint16_t start, int stopAt, uint64_t cycleLimit) {
    cpu->PC = start;
    while (cpu->totalCycles < cycleLimit) {
      const uint16_t before = cpu->PC;
      if (static_cast<int>(before) == stopAt) {
        return before;
      }
      cpu->executeInstruction();
      if (cpu->PC == before) {
        return before;
      }
    }
    return cpu->PC;
  }
};

bool loadImage(FlatMachine& machine, const char* name, uint16_t at) {
  const auto bytes = tessan::test::readBytes(tessan::test::testdataPath(std::string("cpu6502/") + name));
  if (!bytes || bytes->size() + at > machine.memory.size()) {
    return false;
  }
  std::copy(bytes->begin(), bytes->end(), machine.memory.begin() + at);
  return true;
}

TEST(CPU6502Functional, NmosFunctionalTestReachesSuccessTrap) {
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("cpu6502/6502_functional_test.bin"));
  FlatMachine machine(CPUVariant::NMOS6502);
  ASSERT_TRUE(loadImage(machine, "6502_functional_test.bin", 0));
  const uint16_t pc = machine.runToTrap(0x0400, -1, 200'000'000);
  EXPECT_EQ(pc, 0x3469) << std::hex << "trapped at $" << pc << " (see 6502_functional_test.lst)";
}

TEST(CPU6502Functional, ExtendedOpcodesTestReachesSuccessTrap) {
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("cpu6502/65C02_extended_opcodes_test.bin"));
  FlatMachine machine(CPUVariant::CMOS65C02);
  ASSERT_TRUE(loadImage(machine, "65C02_extended_opcodes_test.bin", 0));
  const uint16_t pc = machine.runToTrap(0x0400, -1, 200'000'000);
  EXPECT_EQ(pc, 0x24F1) << std::hex << "trapped at $" << pc << " (see 65C02_extended_opcodes_test.lst)";
}

// The set-up checks A and C of every ADC and SBC, invalid BCD digits
// included; both variants compute those the same way.
TEST(CPU6502Functional, DecimalTestPassesOnBothVariants) {
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("cpu6502/6502_decimal_test.bin"));
  for (CPUVariant variant : {CPUVariant::NMOS6502, CPUVariant::CMOS65C02}) {
    FlatMachine machine(variant);
    ASSERT_TRUE(loadImage(machine, "6502_decimal_test.bin", 0x0200));
    const uint16_t pc = machine.runToTrap(0x0200, 0x024B, 200'000'000);
    EXPECT_EQ(pc, 0x024B) << "variant " << static_cast<int>(variant);
    EXPECT_EQ(static_cast<int>(machine.memory[0x000B]), 0)
        << "variant " << static_cast<int>(variant) << ": 1 means ADC failed, 2 SBC failed";
  }
}

}  // namespace
