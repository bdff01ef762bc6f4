// Timing, bus traffic and interrupt behaviour of the processor that the
// functional tests do not look at.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu6502.h"
#include "core/state_stream.h"

namespace {

using k7m::CPU6502;
using k7m::CPUVariant;

constexpr CPUVariant NMOS = CPUVariant::NMOS6502;
constexpr CPUVariant CMOS = CPUVariant::CMOS65C02;

struct Access {
  bool write;
  uint16_t address;
  uint8_t value;
  uint64_t cycle;  // the machine's current cycle when the access happened
  uint16_t pc;     // PC as the hook saw it
  bool operator==(const Access& o) const { return write == o.write && address == o.address && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, const Access& a) {
  return os << (a.write ? "W " : "R ") << std::hex << a.address << "=" << int(a.value);
}

Access R(uint16_t address, uint8_t value) { return {false, address, value, 0, 0}; }
Access W(uint16_t address, uint8_t value) { return {true, address, value, 0, 0}; }

// A flat 64 KB bus that logs every access.
struct Bus {
  std::array<uint8_t, 65536> memory{};
  std::vector<Access> log;
  std::unique_ptr<CPU6502> cpu;

  explicit Bus(CPUVariant variant) {
    cpu = std::make_unique<CPU6502>(
        [this](uint16_t a) {
          log.push_back({false, a, memory[a], currentCycle(), cpu->PC});
          return memory[a];
        },
        [this](uint16_t a, uint8_t v) {
          log.push_back({true, a, v, currentCycle(), cpu->PC});
          memory[a] = v;
        },
        variant);
  }

  uint64_t currentCycle() const {
    return cpu->totalCycles + static_cast<uint64_t>(std::max(cpu->pendingCycles - 1, 0));
  }

  void load(uint16_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) memory[at++] = b;
  }

  // Runs one instruction at `at` and returns the cycles it took.
  int run(uint16_t at) {
    cpu->PC = at;
    log.clear();
    const uint64_t before = cpu->totalCycles;
    cpu->executeInstruction();
    return static_cast<int>(cpu->totalCycles - before);
  }

  void setVector(uint16_t vector, uint16_t target) {
    memory[vector] = static_cast<uint8_t>(target);
    memory[vector + 1] = static_cast<uint8_t>(target >> 8);
  }
};

// Published base timing of every opcode (WDC 65C02 with the Rockwell bit
// instructions; JMP (abs) 5, shifts abs,X 6, undefined no-operations as
// listed). Written out separately from the processor's own table so a slip in
// either shows.
const char* const EXPECTED_CYCLES[16] = {
    "7622535532226465",  // 0-
    "2552546524226465",  // 1-
    "6622335542224465",  // 2-
    "2552446524224465",  // 3-
    "6622335532223465",  // 4-
    "2552446524328465",  // 5-
    "6622335542225465",  // 6-
    "2552446524426465",  // 7-
    "2622333522224445",  // 8-
    "2652444525224555",  // 9-
    "2622333522224445",  // A-
    "2552444524224445",  // B-
    "2622335522234465",  // C-
    "2552446524334475",  // D-
    "2622335522224465",  // E-
    "2552446524424475",  // F-
};

// Base cycles: no page crossed, branches not taken, binary mode. The
// 65C02-only opcodes on the NMOS part are one-byte no-operations taking the
// same counts.
TEST(CPU6502Timing, EveryOpcodeTakesItsBaseCyclesOnBothVariants) {
  for (CPUVariant variant : {NMOS, CMOS}) {
    for (int opcode = 0; opcode < 256; ++opcode) {
      Bus bus(variant);
      bus.load(0x0400, {static_cast<uint8_t>(opcode), 0x00, 0x00});
      // Branches on a clear flag see every flag set and the reverse, so
      // none is taken; BRA is always taken on the 65C02 (+1, same page).
      const bool branchOnClear = (opcode & 0x1F) == 0x10 && (opcode & 0x20) == 0;
      bus.cpu->P = branchOnClear ? 0xE7 : 0x24;
      bus.cpu->SP = 0xF0;
      // The NMOS false read makes every read-modify-write on
      // absolute,X take 7, beyond the table's 6 for the shifts.
      const bool nmosShiftAbsX = variant == NMOS && (opcode & 0x9F) == 0x1E;
      const int expected = EXPECTED_CYCLES[opcode >> 4][opcode & 15] - '0' +
                           ((opcode == 0x80 && variant == CMOS) ? 1 : 0) + (nmosShiftAbsX ? 1 : 0);
      EXPECT_EQ(bus.run(0x0400), expected)
          << "opcode $" << std::hex << opcode << " variant " << static_cast<int>(variant);
      EXPECT_EQ(CPU6502::CYCLE_TABLE[opcode], EXPECTED_CYCLES[opcode >> 4][opcode & 15] - '0');
    }
  }
}

struct IndexedCase {
  const char* name;
  std::vector<uint8_t> code;  // at $0400
  uint8_t x, y;
  int cyclesNmos, cyclesCmos;
};

// Reads pay for a crossed page, writes and read-modify-writes never do.
TEST(CPU6502Timing, PageCrossingPenalties) {
  const IndexedCase cases[] = {
      {"LDA abs,X crossing", {0xBD, 0xF0, 0x10}, 0x20, 0, 5, 5},
      {"LDA abs,X same page", {0xBD, 0xF0, 0x10}, 0x0F, 0, 4, 4},
      {"LDA abs,Y crossing", {0xB9, 0xF0, 0x10}, 0, 0x20, 5, 5},
      {"LDX abs,Y crossing", {0xBE, 0xF0, 0x10}, 0, 0x20, 5, 5},
      {"LDY abs,X crossing", {0xBC, 0xF0, 0x10}, 0x20, 0, 5, 5},
      {"ADC abs,Y crossing", {0x79, 0xFF, 0x10}, 0, 0x01, 5, 5},
      {"CMP abs,X wrapping past $FFFF", {0xDD, 0xFF, 0xFF}, 0x02, 0, 5, 5},
      {"LDA (zp),Y crossing", {0xB1, 0x80}, 0, 0x20, 6, 6},
      {"LDA (zp),Y same page", {0xB1, 0x80}, 0, 0x0F, 5, 5},
      {"EOR (zp),Y crossing", {0x51, 0x80}, 0, 0x20, 6, 6},
      {"BIT abs,X crossing (65C02 only)", {0x3C, 0xF0, 0x10}, 0x20, 0, 4, 5},
      {"STA abs,X crossing", {0x9D, 0xF0, 0x10}, 0x20, 0, 5, 5},
      {"STA abs,X same page", {0x9D, 0xF0, 0x10}, 0x01, 0, 5, 5},
      {"STA abs,Y crossing", {0x99, 0xF0, 0x10}, 0, 0x20, 5, 5},
      {"STA (zp),Y crossing", {0x91, 0x80}, 0, 0x20, 6, 6},
      {"STZ abs,X crossing", {0x9E, 0xF0, 0x10}, 0x20, 0, 5, 5},
      {"ASL abs,X crossing (NMOS false read)", {0x1E, 0xF0, 0x10}, 0x20, 0, 7, 6},
      {"ASL abs,X same page", {0x1E, 0xF0, 0x10}, 0x01, 0, 7, 6},
      {"ROR abs,X crossing", {0x7E, 0xF0, 0x10}, 0x20, 0, 7, 6},
      {"LSR abs,X crossing", {0x5E, 0xF0, 0x10}, 0x20, 0, 7, 6},
      {"ROL abs,X same page", {0x3E, 0xF0, 0x10}, 0x01, 0, 7, 6},
      {"INC abs,X same page", {0xFE, 0xF0, 0x10}, 0x01, 0, 7, 7},
      {"INC abs,X crossing", {0xFE, 0xF0, 0x10}, 0x20, 0, 7, 7},
      {"DEC abs,X crossing", {0xDE, 0xF0, 0x10}, 0x20, 0, 7, 7},
      {"JMP (abs,X) crossing", {0x7C, 0xF0, 0x10}, 0x20, 0, 6, 6},
  };
  for (const auto& c : cases) {
    for (CPUVariant variant : {NMOS, CMOS}) {
      Bus bus(variant);
      uint16_t at = 0x0400;
      for (uint8_t b : c.code) bus.memory[at++] = b;
      bus.memory[0x80] = 0xF0;  // pointer $10F0
      bus.memory[0x81] = 0x10;
      bus.cpu->X = c.x;
      bus.cpu->Y = c.y;
      EXPECT_EQ(bus.run(0x0400), variant == NMOS ? c.cyclesNmos : c.cyclesCmos)
          << c.name << " variant " << static_cast<int>(variant);
    }
  }
}

struct BranchCase {
  const char* name;
  CPUVariant variant;
  uint16_t at;
  std::vector<uint8_t> code;
  uint8_t p;
  uint16_t expectedPc;
  int cycles;
};

TEST(CPU6502Timing, BranchPenaltiesAndTargets) {
  const BranchCase cases[] = {
      {"BNE taken into the next page", NMOS, 0x10FC, {0xD0, 0x07}, 0x24, 0x1105, 4},
      {"BNE taken backwards, same page", NMOS, 0x10FC, {0xD0, 0xF2}, 0x24, 0x10F0, 3},
      {"BNE not taken", NMOS, 0x10FC, {0xD0, 0x07}, 0x26, 0x10FE, 2},
      {"BEQ taken backwards across a page", CMOS, 0x1000, {0xF0, 0xF0}, 0x26, 0x0FF2, 4},
      {"BRA across a page", CMOS, 0x10F0, {0x80, 0x7F}, 0x24, 0x1171, 4},
      {"BRA on NMOS is a one-byte no-operation", NMOS, 0x10F0, {0x80, 0x7F}, 0x24, 0x10F1, 2},
      {"BBR0 taken across a page adds nothing", CMOS, 0x10F0, {0x0F, 0x10, 0x7F}, 0x24, 0x1172, 5},
      {"BBR0 not taken", CMOS, 0x10F0, {0x0F, 0x11, 0x7F}, 0x24, 0x10F3, 5},
      {"BBS7 taken backwards", CMOS, 0x1000, {0xFF, 0x11, 0xFD}, 0x24, 0x1000, 5},
  };
  for (const auto& c : cases) {
    Bus bus(c.variant);
    uint16_t at = c.at;
    for (uint8_t b : c.code) bus.memory[at++] = b;
    bus.memory[0x10] = 0x00;  // every bit clear
    bus.memory[0x11] = 0xFF;  // every bit set
    bus.cpu->P = c.p;
    EXPECT_EQ(bus.run(c.at), c.cycles) << c.name;
    EXPECT_EQ(bus.cpu->PC, c.expectedPc) << c.name;
  }
}

TEST(CPU6502Timing, DecimalArithmeticCostsOneMoreCycleOnlyOn65C02) {
  for (CPUVariant variant : {NMOS, CMOS}) {
    Bus bus(variant);
    bus.load(0x0400, {0x69, 0x01, 0xE9, 0x01});  // ADC #$01; SBC #$01
    bus.cpu->A = 0x99;
    bus.cpu->P = 0x24 | CPU6502::FLAG_D;
    EXPECT_EQ(bus.run(0x0400), variant == CMOS ? 3 : 2);
    EXPECT_EQ(bus.cpu->A, 0x00);
    EXPECT_EQ(bus.cpu->P & (CPU6502::FLAG_C | CPU6502::FLAG_Z), CPU6502::FLAG_C | CPU6502::FLAG_Z);
    // Carry set means no borrow: $00 - $01 = $99 with a borrow out.
    EXPECT_EQ(bus.run(0x0402), variant == CMOS ? 3 : 2);
    EXPECT_EQ(bus.cpu->A, 0x99);
    EXPECT_EQ(bus.cpu->P & (CPU6502::FLAG_C | CPU6502::FLAG_N), CPU6502::FLAG_N);

    bus.cpu->A = 0x99;
    bus.cpu->P = 0x24;
    EXPECT_EQ(bus.run(0x0400), 2) << "binary mode never pays";
  }
}

// Soft switches react to every access, so the dummy access of a
// read-modify-write matters: NMOS writes the old value back, the 65C02
// reads again. On absolute,X the NMOS part first reads the address it has
// half formed: the base's page with the indexed low byte.
TEST(CPU6502Bus, ReadModifyWriteSequencePerVariant) {
  struct Case {
    std::vector<uint8_t> code;
    uint16_t target;
    uint8_t before, after;
    uint16_t falseRead = 0;  // NMOS absolute,X only
  };
  const Case cases[] = {
      {{0xEE, 0x30, 0xC0}, 0xC030, 0x41, 0x42},          // INC $C030
      {{0xCE, 0x30, 0xC0}, 0xC030, 0x41, 0x40},          // DEC $C030
      {{0x06, 0x50}, 0x0050, 0x81, 0x02},                // ASL $50
      {{0x56, 0x4F}, 0x0050, 0x81, 0x40},                // LSR $4F,X
      {{0x2E, 0x00, 0x20}, 0x2000, 0x81, 0x02},          // ROL $2000
      {{0x7E, 0xFF, 0x1F}, 0x2000, 0x81, 0x40, 0x1F00},  // ROR $1FFF,X: no carry yet
      {{0xFE, 0xFF, 0x1F}, 0x2000, 0xFF, 0x00, 0x1F00},  // INC $1FFF,X
      {{0xDE, 0x2F, 0xC0}, 0xC030, 0x41, 0x40, 0xC030},  // DEC $C02F,X: the same address twice
  };
  for (const auto& c : cases) {
    for (CPUVariant variant : {NMOS, CMOS}) {
      Bus bus(variant);
      uint16_t at = 0x0400;
      for (uint8_t b : c.code) bus.memory[at++] = b;
      bus.memory[c.target] = c.before;
      bus.cpu->X = 1;
      bus.run(0x0400);
      std::vector<Access> data(bus.log.begin() + static_cast<long>(c.code.size()), bus.log.end());
      std::vector<Access> expected =
          variant == NMOS ? std::vector<Access>{R(c.target, c.before), W(c.target, c.before), W(c.target, c.after)}
                          : std::vector<Access>{R(c.target, c.before), R(c.target, c.before), W(c.target, c.after)};
      if (variant == NMOS && c.falseRead)
        expected.insert(expected.begin(), R(c.falseRead, c.falseRead == c.target ? c.before : 0));
      EXPECT_EQ(data, expected) << "opcode $" << std::hex << int(c.code[0]) << " variant " << static_cast<int>(variant);
    }
  }
}

TEST(CPU6502Bus, StoresNeverReadAndZeroPageIndexingWraps) {
  Bus bus(NMOS);
  bus.load(0x0400, {0x95, 0xFF});  // STA $FF,X with X = 1 writes $0000
  bus.cpu->X = 1;
  bus.cpu->A = 0x5A;
  bus.run(0x0400);
  EXPECT_EQ(bus.log, (std::vector<Access>{R(0x0400, 0x95), R(0x0401, 0xFF), W(0x0000, 0x5A)}));

  bus.load(0x0400, {0xB1, 0xFF});  // LDA ($FF),Y takes the pointer from $FF and $00
  bus.memory[0x00FF] = 0x34;
  bus.memory[0x0000] = 0x12;
  bus.memory[0x1236] = 0x77;
  bus.cpu->Y = 2;
  bus.run(0x0400);
  EXPECT_EQ(bus.cpu->A, 0x77);
  EXPECT_EQ(bus.log[2].address, 0x00FF);
  EXPECT_EQ(bus.log[3].address, 0x0000);
}

// A read trap (the SmartPort entry) looks at PC during the opcode fetch and
// expects the address after the opcode there.
TEST(CPU6502Bus, OpcodeAndOperandFetchesSeePcAlreadyAdvanced) {
  Bus bus(CMOS);
  bus.load(0xC70A, {0xAD, 0x34, 0x12});  // LDA $1234
  bus.run(0xC70A);
  ASSERT_EQ(bus.log.size(), 4u);
  EXPECT_EQ(bus.log[0].address, 0xC70A);
  EXPECT_EQ(bus.log[0].pc, 0xC70B);
  EXPECT_EQ(bus.log[1].pc, 0xC70C);
  EXPECT_EQ(bus.log[2].pc, 0xC70D);
}

// With a memory map's page tables attached, plain pages are read and written
// in place and only null pages reach the bus callables; while the map is
// observed (a watchpoint, access heat) every access reaches them again.
TEST(CPU6502Bus, DirectPagesTakePlainMemoryAndLeaveTheRestToTheBus) {
  Bus bus(CMOS);
  std::array<uint8_t, 65536> direct{};
  k7m::PageTables pages;
  for (int page = 0; page < 256; ++page) {
    if (page == 0xC0) continue;  // the I/O page has side effects
    pages.read[page] = direct.data() + page * 256;
    pages.write[page] = direct.data() + page * 256;
  }
  bool tracking = false;
  bool watching = false;
  bus.cpu->setDirectPages({&pages, {&tracking, &watching}});
  const auto place = [&](uint16_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) direct[at++] = b;
  };
  place(0x0300, {0xAD, 0x34, 0x12});  // LDA $1234
  direct[0x1234] = 0x5A;
  bus.run(0x0300);
  EXPECT_EQ(bus.cpu->A, 0x5A);
  EXPECT_TRUE(bus.log.empty());

  place(0x0300, {0x8D, 0x10, 0xC0});  // STA $C010
  bus.run(0x0300);
  ASSERT_EQ(bus.log.size(), 1u);
  EXPECT_EQ(bus.log[0], W(0xC010, 0x5A));

  for (bool* flag : {&tracking, &watching}) {
    *flag = true;
    bus.memory.fill(0);
    bus.load(0x0300, {0x8D, 0x00, 0x20});  // STA $2000, all through the bus
    bus.run(0x0300);
    EXPECT_EQ(bus.log, (std::vector<Access>{R(0x0300, 0x8D), R(0x0301, 0x00), R(0x0302, 0x20), W(0x2000, 0x5A)}));
    EXPECT_EQ(direct[0x2000], 0x00);
    *flag = false;
  }
}

// Every access of an instruction is stamped with its last cycle as known so
// far; the opcode fetch comes before the table count is loaded.
TEST(CPU6502Bus, AccessesCarryTheInstructionsLastCycle) {
  Bus bus(NMOS);
  bus.load(0x0400, {0xBD, 0xF0, 0x10});  // LDA $10F0,X crossing: 5 cycles
  bus.cpu->X = 0x20;
  bus.cpu->totalCycles = 1000;
  bus.run(0x0400);
  ASSERT_EQ(bus.log.size(), 4u);
  EXPECT_EQ(bus.log[0].cycle, 1000u);
  EXPECT_EQ(bus.log[1].cycle, 1003u);
  EXPECT_EQ(bus.log[3].cycle, 1004u);
  EXPECT_EQ(bus.cpu->totalCycles, 1005u);
  EXPECT_EQ(bus.cpu->pendingCycles, 0);
}

TEST(CPU6502Flow, JmpIndirectAtPageEndPerVariant) {
  for (CPUVariant variant : {NMOS, CMOS}) {
    Bus bus(variant);
    bus.load(0x0400, {0x6C, 0xFF, 0x10});
    bus.memory[0x10FF] = 0x34;
    bus.memory[0x1000] = 0x12;
    bus.memory[0x1100] = 0x56;
    EXPECT_EQ(bus.run(0x0400), 5);
    EXPECT_EQ(bus.cpu->PC, variant == NMOS ? 0x1234 : 0x5634);
  }
}

TEST(CPU6502Flow, JsrRtsAndRtiStackLayout) {
  Bus bus(NMOS);
  bus.cpu->SP = 0xFF;
  bus.load(0x0400, {0x20, 0x00, 0x20});  // JSR $2000
  bus.load(0x2000, {0x60});              // RTS
  EXPECT_EQ(bus.run(0x0400), 6);
  EXPECT_EQ(bus.cpu->PC, 0x2000);
  EXPECT_EQ(bus.memory[0x01FF], 0x04);
  EXPECT_EQ(bus.memory[0x01FE], 0x02);  // return address - 1
  EXPECT_EQ(bus.run(0x2000), 6);
  EXPECT_EQ(bus.cpu->PC, 0x0403);
  EXPECT_EQ(bus.cpu->SP, 0xFF);

  // RTI pulls P (B cleared, bit 5 set) then PC without adding one.
  bus.cpu->SP = 0xFC;
  bus.load(0x01FD, {0xDF, 0x78, 0x56});
  bus.load(0x0500, {0x40});
  EXPECT_EQ(bus.run(0x0500), 6);
  EXPECT_EQ(bus.cpu->PC, 0x5678);
  EXPECT_EQ(bus.cpu->P, 0xEF);
}

TEST(CPU6502Flags, PushedStatusCarriesBOnlyFromSoftware) {
  for (CPUVariant variant : {NMOS, CMOS}) {
    Bus bus(variant);
    bus.setVector(0xFFFE, 0x3000);
    bus.setVector(0xFFFA, 0x3100);

    // PHP and BRK push B and bit 5 set.
    bus.load(0x0400, {0x08});
    bus.cpu->P = 0x24 | CPU6502::FLAG_C;
    bus.run(0x0400);
    EXPECT_EQ(bus.memory[0x0100 + bus.cpu->SP + 1], 0x35);

    bus.load(0x0400, {0x00, 0xEA});
    bus.cpu->SP = 0xFF;
    bus.cpu->P = 0x20;  // bit 5 dropped by a careless writer is still pushed
    EXPECT_EQ(bus.run(0x0400), 7);
    EXPECT_EQ(bus.cpu->PC, 0x3000);
    EXPECT_EQ(bus.memory[0x01FF], 0x04);
    EXPECT_EQ(bus.memory[0x01FE], 0x02);  // the byte after BRK is skipped
    EXPECT_EQ(bus.memory[0x01FD], 0x30);
    EXPECT_EQ(bus.cpu->interruptCount, 0u) << "BRK is not an interrupt entry";

    // IRQ and NMI push B clear, bit 5 set.
    bus.cpu->SP = 0xFF;
    bus.cpu->P = 0x24 & ~CPU6502::FLAG_I;
    bus.cpu->PC = 0x0400;
    bus.cpu->irq();
    bus.cpu->executeInstruction();
    EXPECT_EQ(bus.cpu->PC, 0x3000);
    EXPECT_EQ(bus.memory[0x01FD], 0x20);
    bus.cpu->nmi();
    bus.cpu->executeInstruction();
    EXPECT_EQ(bus.cpu->PC, 0x3100);
    EXPECT_EQ(bus.memory[0x01FA], 0x24);
    EXPECT_EQ(bus.cpu->interruptCount, 2u);

    // PLP forces B clear and bit 5 set in the register.
    bus.load(0x0400, {0x28});
    bus.memory[0x0100 + bus.cpu->SP + 1] = 0xDF & ~0x20;
    bus.run(0x0400);
    EXPECT_EQ(bus.cpu->P, 0xEF);
  }
}

TEST(CPU6502Interrupts, DecimalFlagClearedOnEntryOnlyOn65C02) {
  for (CPUVariant variant : {NMOS, CMOS}) {
    for (int kind = 0; kind < 3; ++kind) {  // BRK, IRQ, NMI
      Bus bus(variant);
      bus.setVector(0xFFFE, 0x3000);
      bus.setVector(0xFFFA, 0x3100);
      bus.load(0x0400, {0x00, 0x00});
      bus.cpu->PC = 0x0400;
      bus.cpu->P = 0x20 | CPU6502::FLAG_D;
      if (kind == 1) bus.cpu->irq();
      if (kind == 2) bus.cpu->nmi();
      bus.cpu->executeInstruction();
      EXPECT_EQ((bus.cpu->P & CPU6502::FLAG_D) != 0, variant == NMOS)
          << "kind " << kind << " variant " << static_cast<int>(variant);
      EXPECT_TRUE(bus.cpu->P & CPU6502::FLAG_I);
      EXPECT_TRUE(bus.memory[0x01FD] & CPU6502::FLAG_D) << "the pushed copy keeps D";
    }
  }
}

TEST(CPU6502Interrupts, NmiGoesBeforeIrqAndIrqWaitsForClearI) {
  Bus bus(CMOS);
  bus.setVector(0xFFFE, 0x3000);
  bus.setVector(0xFFFA, 0x3100);
  bus.load(0x0400, {0x58, 0xEA});  // CLI; NOP
  bus.load(0x3100, {0x58, 0xEA});  // NMI handler: CLI; NOP
  int lineAsked = 0;
  bus.cpu->irqLine = [&] {
    ++lineAsked;
    return false;
  };
  bus.cpu->PC = 0x0400;
  bus.cpu->P = 0x24;  // I set
  bus.cpu->irq();
  bus.cpu->nmi();

  const uint64_t before = bus.cpu->totalCycles;
  bus.cpu->executeInstruction();
  EXPECT_EQ(bus.cpu->PC, 0x3100) << "NMI first";
  EXPECT_EQ(bus.cpu->totalCycles - before, 7u);
  EXPECT_TRUE(bus.cpu->irqPending);
  EXPECT_FALSE(bus.cpu->nmiPending);
  EXPECT_TRUE(bus.cpu->nmiLatched);

  bus.cpu->executeInstruction();  // CLI in the handler, I was set: IRQ waits
  EXPECT_EQ(bus.cpu->PC, 0x3101);
  EXPECT_EQ(lineAsked, 0) << "the line is not asked while I is set";
  bus.cpu->executeInstruction();  // CLI's poll still saw I set: one more instruction
  EXPECT_EQ(bus.cpu->PC, 0x3102);
  bus.cpu->executeInstruction();
  EXPECT_EQ(bus.cpu->PC, 0x3000);
  EXPECT_FALSE(bus.cpu->irqPending);
  EXPECT_EQ(bus.cpu->interruptCount, 2u);
}

// The poll in an instruction's last cycle decides; CLI, SEI and PLP change I
// after it, RTI before it.
TEST(CPU6502Interrupts, PollSeesTheMaskBeforeCliSeiAndPlp) {
  struct Case {
    const char* name;
    uint8_t pBefore;            // P when the first instruction starts
    std::vector<uint8_t> code;  // at $0400, then NOPs
    bool lineDuringFirst;       // the line is already up when it starts
    uint16_t entryAfter;        // PC pushed by the interrupt entry; 0: none
  };
  const Case cases[] = {
      {"CLI with an interrupt waiting: taken after the next instruction", 0x24, {0x58}, true, 0x0402},
      {"SEI with the line rising during it: taken once", 0x20, {0x78}, false, 0x0401},
      {"PLP clearing I", 0x24, {0x28}, true, 0x0402},
      {"PLP setting I: the poll still sees it clear", 0x20, {0x28}, false, 0x0401},
      {"RTI clearing I: no delay", 0x24, {0x40}, true, 0x0500},
      {"SEI with the line up before: taken before SEI", 0x20, {0x78}, true, 0x0400},
  };
  for (const Case& c : cases) {
    for (CPUVariant variant : {NMOS, CMOS}) {
      SCOPED_TRACE(testing::Message() << c.name << " variant " << static_cast<int>(variant));
      Bus bus(variant);
      bus.setVector(0xFFFE, 0x3000);
      bus.load(0x3000, {0x40});  // RTI
      for (size_t i = 0; i < c.code.size(); ++i) bus.memory[0x0400 + i] = c.code[i];
      for (uint16_t a = static_cast<uint16_t>(0x0400 + c.code.size()); a < 0x0410; ++a) bus.memory[a] = 0xEA;
      for (uint16_t a = 0x0500; a < 0x0510; ++a) bus.memory[a] = 0xEA;
      // What PLP and RTI pull: P with I clear (after SEI tests: set), RTI to $0500.
      bus.memory[0x01FE] = (c.pBefore & CPU6502::FLAG_I) ? 0x20 : 0x24;
      bus.memory[0x01FF] = 0x00;
      bus.memory[0x0100] = 0x05;
      bus.cpu->SP = 0xFD;
      bus.cpu->PC = 0x0400;
      bus.cpu->P = c.pBefore;
      bool line = c.lineDuringFirst;
      bus.cpu->irqLine = [&] { return line; };
      uint16_t pushed = 0;
      int entries = 0;
      for (int i = 0; i < 6; ++i) {
        const uint32_t before = bus.cpu->interruptCount;
        const uint8_t sp = bus.cpu->SP;
        bus.cpu->executeInstruction();
        line = true;
        if (bus.cpu->interruptCount != before) {
          ++entries;
          pushed =
              static_cast<uint16_t>(bus.memory[0x100 | static_cast<uint8_t>(sp - 1)] | bus.memory[0x100 | sp] << 8);
          // The pushed P is the one the handler's RTI restores:
          // after SEI it masks the line again.
          break;
        }
      }
      if (c.entryAfter == 0) {
        EXPECT_EQ(entries, 0);
      } else {
        EXPECT_EQ(entries, 1);
        EXPECT_EQ(pushed, c.entryAfter);
      }
    }
  }
}

TEST(CPU6502Interrupts, IrqAtSeiIsTakenOnlyOnce) {
  Bus bus(NMOS);
  bus.setVector(0xFFFE, 0x3000);
  bus.load(0x3000, {0x40});              // RTI
  bus.load(0x0400, {0x78, 0xEA, 0xEA});  // SEI; NOP; NOP
  bool line = false;
  bus.cpu->irqLine = [&] { return line; };
  bus.cpu->P = 0x20;
  bus.cpu->PC = 0x0400;
  bus.cpu->executeInstruction();  // SEI; the line rises during it
  line = true;
  bus.cpu->executeInstruction();  // entry
  EXPECT_EQ(bus.cpu->PC, 0x3000);
  EXPECT_TRUE(bus.memory[0x01FD] & CPU6502::FLAG_I) << "pushed after SEI took effect";
  bus.cpu->executeInstruction();  // RTI brings I back set
  EXPECT_EQ(bus.cpu->PC, 0x0401);
  bus.cpu->executeInstruction();
  bus.cpu->executeInstruction();
  EXPECT_EQ(bus.cpu->PC, 0x0403);
  EXPECT_EQ(bus.cpu->interruptCount, 1u);
}

TEST(CPU6502Interrupts, IrqLineIsSampledWhileIClear) {
  Bus bus(NMOS);
  bus.setVector(0xFFFE, 0x3000);
  bus.load(0x0400, {0xEA});
  bool line = false;
  bus.cpu->irqLine = [&] { return line; };
  bus.cpu->P = 0x20;
  bus.run(0x0400);
  EXPECT_EQ(bus.cpu->PC, 0x0401);
  line = true;
  bus.run(0x0400);
  EXPECT_EQ(bus.cpu->PC, 0x3000);
  EXPECT_EQ(bus.cpu->SP, 0xFC);
}

TEST(CPU6502Interrupts, SecondNmiIgnoredUntilReset) {
  Bus bus(NMOS);
  bus.setVector(0xFFFA, 0x3100);
  bus.setVector(0xFFFC, 0x0400);
  bus.load(0x3100, {0xEA, 0xEA});
  bus.cpu->PC = 0x0400;
  bus.cpu->nmi();
  bus.cpu->executeInstruction();
  EXPECT_EQ(bus.cpu->PC, 0x3100);
  bus.cpu->nmi();
  EXPECT_FALSE(bus.cpu->nmiPending);
  bus.cpu->executeInstruction();
  EXPECT_EQ(bus.cpu->PC, 0x3101);

  bus.log.clear();
  const uint64_t before = bus.cpu->totalCycles;
  bus.cpu->reset();
  EXPECT_EQ(bus.log, (std::vector<Access>{R(0xFFFC, 0x00), R(0xFFFD, 0x04)})) << "no stack accesses";
  EXPECT_EQ(bus.cpu->totalCycles - before, 7u);
  EXPECT_EQ(bus.cpu->PC, 0x0400);
  EXPECT_EQ(bus.cpu->SP, 0xFD);
  EXPECT_EQ(bus.cpu->P, 0x24);
  EXPECT_FALSE(bus.cpu->nmiLatched);
  bus.cpu->nmi();
  EXPECT_TRUE(bus.cpu->nmiPending);
}

TEST(CPU6502, StepRunsOneInstructionPerCall) {
  Bus bus(NMOS);
  bus.load(0x0400, {0xEA, 0xEA});
  bus.cpu->PC = 0x0400;
  bus.cpu->step();
  EXPECT_EQ(bus.cpu->PC, 0x0401);
  EXPECT_EQ(bus.cpu->pendingCycles, 0);
  bus.cpu->pendingCycles = 1;
  bus.cpu->step();
  EXPECT_EQ(bus.cpu->PC, 0x0401);
  EXPECT_EQ(bus.cpu->pendingCycles, 0);
}

// Undefined opcodes and, on the NMOS part, the 65C02-only ones: how far PC
// moves, and that skipped operand bytes are never read.
TEST(CPU6502, UndefinedOpcodeLengthsPerVariant) {
  struct Case {
    uint8_t opcode;
    int nmosLength, cmosLength;
  };
  const Case cases[] = {
      {0x02, 1, 2}, {0x22, 1, 2}, {0xE2, 1, 2}, {0x44, 1, 2}, {0x54, 1, 2}, {0xD4, 1, 2}, {0xF4, 1, 2}, {0x5C, 1, 3},
      {0xDC, 1, 3}, {0xFC, 1, 3}, {0x03, 1, 1}, {0x0B, 1, 1}, {0xFB, 1, 1}, {0xCB, 1, 1}, {0xDB, 1, 1},
  };
  for (const auto& c : cases) {
    for (CPUVariant variant : {NMOS, CMOS}) {
      Bus bus(variant);
      bus.load(0x0400, {c.opcode, 0x11, 0x22});
      const int cycles = bus.run(0x0400);
      EXPECT_EQ(bus.cpu->PC - 0x0400, variant == NMOS ? c.nmosLength : c.cmosLength)
          << "opcode $" << std::hex << int(c.opcode);
      EXPECT_EQ(bus.log, (std::vector<Access>{R(0x0400, c.opcode)})) << "opcode $" << std::hex << int(c.opcode);
      EXPECT_EQ(cycles, CPU6502::CYCLE_TABLE[c.opcode]);
    }
  }
  // 65C02-only instructions are one-byte no-operations on the NMOS part.
  for (uint8_t opcode : {0x80, 0x12, 0x92, 0x07, 0x87, 0x0F, 0x8F, 0x9C, 0x64, 0x7C, 0xDA, 0xFA, 0x1A, 0x89, 0x04}) {
    Bus bus(NMOS);
    bus.load(0x0400, {opcode, 0x10, 0x20});
    bus.cpu->A = 0x55;
    bus.cpu->X = 0x66;
    const uint8_t spBefore = bus.cpu->SP;
    bus.run(0x0400);
    EXPECT_EQ(bus.cpu->PC, 0x0401) << "opcode $" << std::hex << int(opcode);
    EXPECT_EQ(bus.log.size(), 1u) << "opcode $" << std::hex << int(opcode);
    EXPECT_EQ(bus.cpu->A, 0x55);
    EXPECT_EQ(bus.cpu->X, 0x66);
    EXPECT_EQ(bus.cpu->SP, spBefore);
  }
}

TEST(CPU6502, BitInstructionsAndTsbTrbFlags) {
  Bus bus(CMOS);
  // BIT #imm changes only Z.
  bus.load(0x0400, {0x89, 0xC0});
  bus.cpu->A = 0x3F;
  bus.cpu->P = 0x24;
  bus.run(0x0400);
  EXPECT_EQ(bus.cpu->P, 0x24 | CPU6502::FLAG_Z);
  // BIT zp,X takes N and V from memory.
  bus.load(0x0400, {0x34, 0x0F});
  bus.memory[0x10] = 0xC0;
  bus.cpu->X = 1;
  bus.run(0x0400);
  EXPECT_EQ(bus.cpu->P & 0xC2, 0xC2);
  // TSB writes A OR m, TRB m AND NOT A; Z from A AND m; N and V unchanged.
  bus.load(0x0400, {0x04, 0x20, 0x14, 0x21});
  bus.memory[0x20] = 0x0F;
  bus.memory[0x21] = 0xFF;
  bus.cpu->A = 0xF0;
  bus.cpu->P = 0x24 | CPU6502::FLAG_N;
  bus.run(0x0400);
  EXPECT_EQ(bus.memory[0x20], 0xFF);
  EXPECT_EQ(bus.cpu->P, 0x24 | CPU6502::FLAG_N | CPU6502::FLAG_Z);
  bus.run(0x0402);
  EXPECT_EQ(bus.memory[0x21], 0x0F);
  EXPECT_EQ(bus.cpu->P, 0x24 | CPU6502::FLAG_N);
}

// The listing reads only through the reader handed in: the live bus (and the
// soft switches behind it) is never touched.
TEST(CPU6502Disassembly, LinesComeFromThePeekReaderOnly) {
  struct Case {
    uint16_t at;
    std::vector<uint8_t> bytes;
    const char* line;
  };
  const Case cases[] = {
      {0x0300, {0xA9, 0x00}, "0300: A9 00     LDA #$00"},
      {0x0800, {0x20, 0x00, 0xC0}, "0800: 20 00 C0  JSR $C000"},
      {0x0800, {0xD0, 0xFE}, "0800: D0 FE     BNE $0800"},
      {0x0300, {0xEA}, "0300: EA        NOP"},
      {0x0300, {0x0A}, "0300: 0A        ASL A"},
      {0x0300, {0x44}, "0300: 44        ???"},
      {0x0400, {0x0F, 0x12, 0x05}, "0400: 0F 12 05  BBR0 $12,$0408"},
      {0xC0E8, {0x7C, 0x34, 0x12}, "C0E8: 7C 34 12  JMP ($1234,X)"},
      {0xFFFF, {0xAD, 0x10, 0x20}, "FFFF: AD 10 20  LDA $2010"},
  };
  for (const auto& c : cases) {
    Bus bus(NMOS);
    uint16_t at = c.at;
    for (uint8_t b : c.bytes) bus.memory[at++] = b;
    int peeks = 0;
    const CPU6502::ReadFn peek = [&](uint16_t a) {
      ++peeks;
      return bus.memory[a];
    };
    EXPECT_EQ(bus.cpu->disassembleAt(c.at, peek), c.line);
    EXPECT_TRUE(bus.log.empty()) << c.line;
    EXPECT_EQ(peeks, static_cast<int>(c.bytes.size())) << "reads only the instruction's bytes";
  }
}

}  // namespace

namespace {

// The registers section of a save state, and the current cycle taken in the
// middle of an instruction's pending cycles.
TEST(CPU6502State, LayoutAndCurrentCycle) {
  Bus bus(CPUVariant::CMOS65C02);
  CPU6502& cpu = *bus.cpu;
  cpu.A = 0x12;
  cpu.X = 0x34;
  cpu.Y = 0x56;
  cpu.SP = 0x78;
  cpu.P = 0xA5;
  cpu.PC = 0xBEEF;
  cpu.totalCycles = 0x0102030405060708ull;
  cpu.pendingCycles = 3;
  std::vector<uint8_t> bytes;
  k7m::StateWriter writer(bytes);
  cpu.serialize(writer);
  const std::vector<uint8_t> expected = {0x12, 0x34, 0x56, 0x78, 0xA5, 0x00, 0xEF, 0xBE,
                                         0x0A, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(bytes, expected);

  Bus other(CPUVariant::NMOS6502);
  k7m::StateReader shortReader(bytes.data(), bytes.size() - 1);
  EXPECT_FALSE(other.cpu->deserialize(shortReader));
  EXPECT_EQ(other.cpu->PC, 0);
  k7m::StateReader reader(bytes.data(), bytes.size());
  ASSERT_TRUE(other.cpu->deserialize(reader));
  EXPECT_EQ(other.cpu->PC, 0xBEEF);
  EXPECT_EQ(other.cpu->totalCycles, 0x010203040506070Aull);
  EXPECT_EQ(other.cpu->pendingCycles, 0);
}

}  // namespace

namespace {

// Runs instructions either one at a time, as the run loop steps them, or as
// stretches over direct pages (everything but the I/O page in place), until
// the cycle count reaches `until`.
enum class RunMode { Single, Stretch };

struct DirectBus : Bus {
  k7m::PageTables pages;
  bool unobserved = false;

  explicit DirectBus(CPUVariant variant) : Bus(variant) {
    for (int page = 0; page < 256; ++page) {
      if (page == 0xC0) continue;
      pages.read[page] = memory.data() + page * 256;
      pages.write[page] = memory.data() + page * 256;
    }
    cpu->setDirectPages({&pages, {&unobserved, &unobserved}});
  }

  void runTo(uint64_t until, RunMode mode) {
    static const uint8_t NONE_WATCHED[65536] = {};
    const uint64_t never = UINT64_MAX;
    while (cpu->totalCycles < until) {
      if (mode == RunMode::Single) {
        // As the run loop steps: a latched edge is dropped once the line fell.
        if (cpu->irqPending && cpu->irqLine && !cpu->irqLine()) cpu->irqPending = false;
        cpu->executeInstruction();
      } else {
        cpu->choosePages();
        cpu->runStretch(until, never, NONE_WATCHED);
      }
    }
  }
};

}  // namespace

// A card's firmware trap may read and set the registers from inside a bus
// access (ProDOS and SmartPort calls do); the instruction and those after it
// go on with what it set, in a stretch as one at a time.
TEST(CPU6502Stretch, RegistersSetByABusHookTakeEffect) {
  for (RunMode mode : {RunMode::Single, RunMode::Stretch}) {
    for (CPUVariant variant : {NMOS, CMOS}) {
      DirectBus bus(variant);
      // LDA $C0F0; STX $10; STY $11; PHP; PLA; STA $12; TSX; STX $13; JMP *
      bus.load(0x0300,
               {0xAD, 0xF0, 0xC0, 0x86, 0x10, 0x84, 0x11, 0x08, 0x68, 0x85, 0x12, 0xBA, 0x86, 0x13, 0x4C, 0x0E, 0x03});
      uint8_t seenA = 0;
      bus.cpu->busRead = [&bus, &seenA](uint16_t address) -> uint8_t {
        CPU6502& cpu = *bus.cpu;
        if (address != 0xC0F0) return bus.memory[address];
        seenA = cpu.A;
        cpu.X = 0x42;
        cpu.Y = 0x17;
        cpu.SP = 0xE0;
        cpu.P = static_cast<uint8_t>(cpu.P | CPU6502::FLAG_C | CPU6502::FLAG_Z);
        return 0x80;
      };
      bus.cpu->A = 0x5A;
      bus.cpu->SP = 0xFF;
      bus.cpu->P = 0x24;
      bus.cpu->PC = 0x0300;
      bus.runTo(60, mode);
      SCOPED_TRACE(mode == RunMode::Single ? "single" : "stretch");
      EXPECT_EQ(seenA, 0x5A) << "the hook sees the registers as they stand";
      EXPECT_EQ(bus.memory[0x10], 0x42);
      EXPECT_EQ(bus.memory[0x11], 0x17);
      // LDA set N and cleared Z after the hook; C stays from the hook.
      EXPECT_EQ(bus.memory[0x12], CPU6502::FLAG_N | 0x30 | CPU6502::FLAG_I | CPU6502::FLAG_C);
      EXPECT_EQ(bus.memory[0x13], 0xE0);
      EXPECT_EQ(bus.memory[0x01E0], bus.memory[0x12]) << "PHP pushed at the stack the hook set";
      EXPECT_EQ(bus.cpu->PC, 0x030E);
    }
  }
}

// Interrupts in a stretch come at the same instruction boundary as one at a
// time: a line that rises at a cycle is taken after the instruction during
// which the poll first sees it, a latched edge whose line fell is dropped,
// and CLI's poll still sees the old mask.
TEST(CPU6502Stretch, InterruptsComeAtTheSameBoundaryAsSingleInstructions) {
  struct Case {
    const char* name;
    uint64_t riseAt;  // the line is high from this cycle on (0: never)
    uint64_t fallAt;  // and low again from here
    bool latched;     // an edge latched before the run
    bool taken;
  };
  const Case cases[] = {
      {"line rises", 103, UINT64_MAX, false, true},
      {"line rises at once", 1, UINT64_MAX, false, true},
      {"latched edge, line low", 0, 0, true, false},
      {"latched edge, line high", 1, UINT64_MAX, true, true},
      {"pulse", 200, 206, false, true},
      {"pulse while masked", 20, 60, false, false},
  };
  for (const Case& c : cases) {
    for (CPUVariant variant : {NMOS, CMOS}) {
      uint64_t entered[2] = {UINT64_MAX, UINT64_MAX};
      uint16_t pcs[2] = {0, 0};
      for (RunMode mode : {RunMode::Single, RunMode::Stretch}) {
        DirectBus bus(variant);
        bus.setVector(0xFFFE, 0x3000);
        // SEI; LDX #$20; DEX; BNE -3; CLI; INC $10; DEC $10,X; JMP $0307
        bus.load(0x0300, {0x78, 0xA2, 0x20, 0xCA, 0xD0, 0xFD, 0x58, 0xE6, 0x10, 0xD6, 0x10, 0x4C, 0x07, 0x03});
        bus.load(0x3000, {0x4C, 0x00, 0x30});  // the handler spins
        bus.cpu->irqLine = [&bus, &c] {
          const uint64_t now = bus.currentCycle();
          return c.riseAt != 0 && now >= c.riseAt && now < c.fallAt;
        };
        bus.cpu->PC = 0x0300;
        bus.cpu->P = 0x20;
        if (c.latched) bus.cpu->irq();
        uint64_t at = 0;
        while (bus.cpu->totalCycles < 400 && bus.cpu->interruptCount == 0) {
          at = bus.cpu->totalCycles;
          bus.runTo(at + 1, mode);
        }
        const int m = mode == RunMode::Single ? 0 : 1;
        entered[m] = bus.cpu->interruptCount ? at : UINT64_MAX;
        pcs[m] = static_cast<uint16_t>(bus.memory[0x01FE] | (bus.memory[0x01FF] << 8));
      }
      EXPECT_EQ(entered[0] != UINT64_MAX, c.taken) << c.name << " variant " << static_cast<int>(variant);
      EXPECT_EQ(entered[0], entered[1]) << c.name << " variant " << static_cast<int>(variant);
      EXPECT_EQ(pcs[0], pcs[1]) << c.name << " variant " << static_cast<int>(variant);
    }
  }
}

// The cycle a device sees for each access through the bus, in a stretch as
// one at a time: the opcode fetch at the instruction's first cycle, every
// later access at its last cycle as known so far.
TEST(CPU6502Stretch, BusAccessesCarryTheSameCycles) {
  struct Case {
    const char* name;
    CPUVariant variant;
    std::vector<uint8_t> program;  // at $C080, on the I/O page
    std::vector<uint64_t> cycles;  // of each access through the bus, from 1000
  };
  const Case cases[] = {
      {"STA $C010", NMOS, {0x8D, 0x10, 0xC0}, {1000, 1003, 1003, 1003}},
      {"LDA $C0F0,X", CMOS, {0xBD, 0xF0, 0xC0}, {1000, 1003, 1003, 1003}},
      {"INC $C020 NMOS", NMOS, {0xEE, 0x20, 0xC0}, {1000, 1005, 1005, 1005, 1005, 1005}},
      {"INC $C020 65C02", CMOS, {0xEE, 0x20, 0xC0}, {1000, 1005, 1005, 1005, 1005, 1005}},
      {"BNE", NMOS, {0xD0, 0x80}, {1000, 1001}},
      {"PHA", CMOS, {0x48}, {1000}},
  };
  for (const Case& c : cases) {
    for (RunMode mode : {RunMode::Single, RunMode::Stretch}) {
      DirectBus bus(c.variant);
      uint16_t at = 0xC080;
      for (uint8_t b : c.program) bus.memory[at++] = b;
      bus.cpu->PC = 0xC080;
      bus.cpu->X = 0x05;
      bus.cpu->P = 0x24;
      bus.cpu->totalCycles = 1000;
      bus.runTo(1001, mode);
      std::vector<uint64_t> cycles;
      for (const Access& a : bus.log) cycles.push_back(a.cycle);
      EXPECT_EQ(cycles, c.cycles) << c.name << (mode == RunMode::Single ? " single" : " stretch");
    }
  }
}
