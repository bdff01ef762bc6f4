// ctest-labels: real
// Klaus Dormann's functional tests and Bruce Clark's decimal test, run on a
// flat 64 KB RAM bus. A failure traps in an endless JMP * or Bxx *; the
// listing beside each binary names the failing check at that address.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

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

// The run loop's stretches against single instructions, on the same
// programs. The stretch machine reads and writes most pages in place and
// takes a few (stack, some code, some data) through the bus; the reference
// takes every access through the bus. At every stretch's end both must stand
// at the same cycle with the same registers, and the bus must have seen the
// same accesses on those pages, with the same cycle, PC and registers at each.
struct Seen {
  bool write;
  uint16_t address;
  uint8_t value;
  uint64_t cycle;
  uint16_t pc;
  uint8_t a, x, y, sp, p;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << (s.write ? "W " : "R ") << std::hex << s.address << "=" << int(s.value) << std::dec << " @" << s.cycle
            << std::hex << " pc " << s.pc << " a" << int(s.a) << " x" << int(s.x) << " y" << int(s.y) << " sp"
            << int(s.sp) << " p" << int(s.p);
}

struct LoggedMachine {
  std::array<uint8_t, 65536> memory{};
  std::unique_ptr<CPU6502> cpu;
  std::vector<Seen> seen;
  const uint8_t* logged;  // a flag per page

  LoggedMachine(CPUVariant variant, const uint8_t* loggedPages) : logged(loggedPages) {
    cpu = std::make_unique<CPU6502>(
        [this](uint16_t a) {
          note(false, a, memory[a]);
          return memory[a];
        },
        [this](uint16_t a, uint8_t v) {
          note(true, a, v);
          memory[a] = v;
        },
        variant);
  }
  void note(bool write, uint16_t address, uint8_t value) {
    if (!logged[address >> 8]) return;
    const CPU6502& c = *cpu;
    const uint64_t cycle = c.totalCycles + static_cast<uint64_t>(std::max(c.pendingCycles - 1, 0));
    seen.push_back({write, address, value, cycle, c.PC, c.A, c.X, c.Y, c.SP, c.P});
  }
};

void expectSameRegisters(const CPU6502& a, const CPU6502& b, uint64_t cycle) {
  EXPECT_EQ(a.PC, b.PC) << "at cycle " << cycle;
  EXPECT_EQ(a.A, b.A) << "at cycle " << cycle;
  EXPECT_EQ(a.X, b.X) << "at cycle " << cycle;
  EXPECT_EQ(a.Y, b.Y) << "at cycle " << cycle;
  EXPECT_EQ(a.SP, b.SP) << "at cycle " << cycle;
  EXPECT_EQ(a.P, b.P) << "at cycle " << cycle;
}

TEST(CPU6502Functional, StretchesMatchSingleInstructions) {
  struct Case {
    const char* file;
    CPUVariant variant;
    uint16_t success;
    std::vector<uint8_t> busPages;
  };
  const Case cases[] = {
      {"6502_functional_test.bin", CPUVariant::NMOS6502, 0x3469, {0x01, 0x02, 0x09, 0x10, 0x2D, 0x34}},
      {"65C02_extended_opcodes_test.bin", CPUVariant::CMOS65C02, 0x24F1, {0x00, 0x01, 0x05, 0x11, 0x20, 0x24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TESSAN_REQUIRE_FILE(tessan::test::testdataPath(std::string("cpu6502/") + c.file));
    uint8_t busPage[256] = {};
    for (uint8_t page : c.busPages) busPage[page] = 1;
    LoggedMachine reference(c.variant, busPage);
    LoggedMachine stretched(c.variant, busPage);
    FlatMachine loader(c.variant);
    ASSERT_TRUE(loadImage(loader, c.file, 0));
    reference.memory = loader.memory;
    stretched.memory = loader.memory;

    k7m::PageTables pages;
    for (int page = 0; page < 256; ++page) {
      if (busPage[page]) continue;
      pages.read[page] = stretched.memory.data() + page * 256;
      pages.write[page] = stretched.memory.data() + page * 256;
    }
    const bool unobserved = false;
    stretched.cpu->setDirectPages({&pages, {&unobserved, &unobserved}});

    // Some addresses the programs pass through stop a stretch before them.
    std::vector<uint8_t> watched(65536, 0);
    for (uint16_t pc : {0x0400, 0x0594, 0x1000, 0x2000, 0x2400}) watched[pc] = 1;

    reference.cpu->PC = 0x0400;
    stretched.cpu->PC = 0x0400;
    std::mt19937 random(1234);
    uint64_t bound = UINT64_MAX;
    int stretches = 0;
    int watchStops = 0;
    while (stretched.cpu->PC != c.success && stretched.cpu->totalCycles < 120'000'000) {
      const uint64_t now = stretched.cpu->totalCycles;
      const uint64_t limit = now + 1 + random() % 300;
      // Now and then the bound (a card's catch-up) comes before the limit.
      bound = (random() % 4 == 0) ? now + 1 + random() % 100 : UINT64_MAX;
      stretched.cpu->choosePages();
      const int last = stretched.cpu->runStretch(limit, bound, watched.data());
      ASSERT_EQ(stretched.cpu->pendingCycles, 0) << "between instructions nothing is under way";
      if (last == 0) {
        ++watchStops;
        stretched.cpu->executeOnChosenPages();
      } else {
        // It ends with the first instruction that reaches the limit or the bound.
        ++stretches;
        const uint64_t end = stretched.cpu->totalCycles;
        const uint64_t stop = std::min(limit, bound);
        ASSERT_TRUE(end >= stop && end - static_cast<uint64_t>(last) < stop) << "stretch ended at " << end;
      }
      while (reference.cpu->totalCycles < stretched.cpu->totalCycles) reference.cpu->executeInstruction();
      const uint64_t cycle = stretched.cpu->totalCycles;
      ASSERT_EQ(reference.cpu->totalCycles, cycle);
      expectSameRegisters(*reference.cpu, *stretched.cpu, cycle);
      ASSERT_EQ(reference.seen, stretched.seen) << "up to cycle " << cycle;
      if (::testing::Test::HasFailure()) break;
      reference.seen.clear();
      stretched.seen.clear();
    }
    EXPECT_EQ(stretched.cpu->PC, c.success);
    EXPECT_TRUE(reference.memory == stretched.memory);
    EXPECT_GT(stretches, 1000);
    EXPECT_GT(watchStops, 0);
  }
}

}  // namespace
