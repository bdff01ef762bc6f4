#include "core/cards/z80.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using k7m::Z80;
using BR = Z80::ByteReg;
using WR = Z80::WordReg;

// A Z80 on a flat 64 KB memory that records its port traffic and the
// T-states the contention hook is told about.
struct Bench {
  Z80 cpu;
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000, 0);
  std::vector<std::pair<uint16_t, uint8_t>> portWrites;
  std::vector<uint16_t> portReads;
  uint8_t portValue = 0xA5;
  uint64_t contended = 0;

  Bench() {
    cpu.initialise([](uint16_t a, void* u) { return static_cast<Bench*>(u)->memory[a]; },
                   [](uint16_t a, uint8_t v, void* u) { static_cast<Bench*>(u)->memory[a] = v; },
                   [](uint16_t p, void* u) {
                     auto* b = static_cast<Bench*>(u);
                     b->portReads.push_back(p);
                     return b->portValue;
                   },
                   [](uint16_t p, uint8_t v, void* u) { static_cast<Bench*>(u)->portWrites.emplace_back(p, v); },
                   [](uint16_t, uint32_t t, void* u) { static_cast<Bench*>(u)->contended += t; }, this);
    cpu.reset(true);
  }

  void load(uint16_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) memory[at++] = b;
  }
  // One step: execute always runs at least one.
  uint32_t step(uint32_t window = 0) { return cpu.execute(0, window); }
};

struct TimingCase {
  const char* name;
  std::vector<uint8_t> code;
  std::function<void(Z80&)> setup;
  uint32_t tstates;
  uint16_t pcAfter;
};

void indexAt2000(Z80& z) {
  z.IX = 0x2000;
  z.IY = 0x2000;
  z.HL = 0x2000;
  z.BC = 0x0105;
  z.DE = 0x3000;
}

TEST(Z80Timing, InstructionTableMatchesTheBusCycles) {
  const std::vector<TimingCase> cases = {
      {"NOP", {0x00}, nullptr, 4, 1},
      {"LD B,n", {0x06, 0x12}, nullptr, 7, 2},
      {"LD BC,nn", {0x01, 0x34, 0x12}, nullptr, 10, 3},
      {"LD (HL),n", {0x36, 0x55}, indexAt2000, 10, 2},
      {"LD (nn),HL", {0x22, 0x00, 0x20}, nullptr, 16, 3},
      {"LD A,(nn)", {0x3A, 0x00, 0x20}, nullptr, 13, 3},
      {"INC BC", {0x03}, nullptr, 6, 1},
      {"INC (HL)", {0x34}, indexAt2000, 11, 1},
      {"ADD HL,BC", {0x09}, nullptr, 11, 1},
      {"JR e", {0x18, 0x10}, nullptr, 12, 0x12},
      {"JR NZ not taken", {0x20, 0x10}, nullptr, 7, 2},
      {"JR Z taken", {0x28, 0x10}, nullptr, 12, 0x12},
      {"DJNZ taken", {0x10, 0x10}, [](Z80& z) { z.BC = 0x0200; }, 13, 0x12},
      {"DJNZ done", {0x10, 0x10}, [](Z80& z) { z.BC = 0x0100; }, 8, 2},
      {"CALL nn", {0xCD, 0x00, 0x30}, nullptr, 17, 0x3000},
      {"CALL NZ not taken", {0xC4, 0x00, 0x30}, nullptr, 10, 3},
      {"RET", {0xC9}, [](Z80& z) { z.SP = 0x2000; }, 10, 0},
      {"RET NZ not taken", {0xC0}, nullptr, 5, 1},
      {"RET Z taken", {0xC8}, [](Z80& z) { z.SP = 0x2000; }, 11, 0},
      {"PUSH BC", {0xC5}, nullptr, 11, 1},
      {"POP BC", {0xC1}, nullptr, 10, 1},
      {"RST 38", {0xFF}, nullptr, 11, 0x38},
      {"EX (SP),HL", {0xE3}, [](Z80& z) { z.SP = 0x2000; }, 19, 1},
      {"OUT (n),A", {0xD3, 0x10}, nullptr, 7, 2},
      {"IN A,(n)", {0xDB, 0xFE}, nullptr, 7, 2},
      {"RLC B", {0xCB, 0x00}, nullptr, 8, 2},
      {"RLC (HL)", {0xCB, 0x06}, indexAt2000, 15, 2},
      {"BIT 0,(HL)", {0xCB, 0x46}, indexAt2000, 12, 2},
      {"SET 0,(HL)", {0xCB, 0xC6}, indexAt2000, 15, 2},
      {"IN B,(C)", {0xED, 0x40}, nullptr, 8, 2},
      {"OUT (C),0", {0xED, 0x71}, nullptr, 8, 2},
      {"SBC HL,BC", {0xED, 0x42}, nullptr, 15, 2},
      {"LD (nn),BC", {0xED, 0x43, 0x00, 0x20}, nullptr, 20, 4},
      {"NEG", {0xED, 0x44}, nullptr, 8, 2},
      {"RETN", {0xED, 0x45}, [](Z80& z) { z.SP = 0x2000; }, 14, 0},
      {"IM 1", {0xED, 0x56}, nullptr, 8, 2},
      {"LD I,A", {0xED, 0x47}, nullptr, 9, 2},
      {"LD A,R", {0xED, 0x5F}, nullptr, 9, 2},
      {"RRD", {0xED, 0x67}, indexAt2000, 18, 2},
      {"LDI", {0xED, 0xA0}, indexAt2000, 16, 2},
      {"CPI", {0xED, 0xA1}, indexAt2000, 16, 2},
      {"INI", {0xED, 0xA2}, indexAt2000, 12, 2},
      {"OUTI", {0xED, 0xA3}, indexAt2000, 12, 2},
      {"LD IX,nn", {0xDD, 0x21, 0x34, 0x12}, nullptr, 14, 4},
      {"ADD IX,BC", {0xDD, 0x09}, nullptr, 15, 2},
      {"INC IX", {0xDD, 0x23}, nullptr, 10, 2},
      {"LD (nn),IX", {0xDD, 0x22, 0x00, 0x20}, nullptr, 20, 4},
      {"PUSH IX", {0xDD, 0xE5}, nullptr, 15, 2},
      {"POP IY", {0xFD, 0xE1}, nullptr, 14, 2},
      {"EX (SP),IX", {0xDD, 0xE3}, [](Z80& z) { z.SP = 0x2000; }, 23, 2},
      {"JP (IX)", {0xDD, 0xE9}, indexAt2000, 8, 0x2000},
      {"LD SP,IX", {0xDD, 0xF9}, nullptr, 10, 2},
      {"INC IXh", {0xDD, 0x24}, nullptr, 8, 2},
      {"LD IYl,n", {0xFD, 0x2E, 0x12}, nullptr, 11, 3},
      {"LD B,(IX+d)", {0xDD, 0x46, 0x05}, indexAt2000, 19, 3},
      {"LD (IY+d),B", {0xFD, 0x70, 0x05}, indexAt2000, 19, 3},
      {"ADD A,(IX+d)", {0xDD, 0x86, 0x05}, indexAt2000, 19, 3},
      {"INC (IX+d)", {0xDD, 0x34, 0x05}, indexAt2000, 23, 3},
      {"LD (IX+d),n", {0xDD, 0x36, 0x05, 0x77}, indexAt2000, 19, 4},
      {"RLC (IX+d)", {0xDD, 0xCB, 0x05, 0x06}, indexAt2000, 23, 4},
      {"BIT 1,(IY+d)", {0xFD, 0xCB, 0x05, 0x4E}, indexAt2000, 20, 4},
      {"SET 7,(IX+d),A", {0xDD, 0xCB, 0x05, 0xFF}, indexAt2000, 23, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    std::copy(c.code.begin(), c.code.end(), bench.memory.begin());
    if (c.setup) c.setup(bench.cpu);
    EXPECT_EQ(bench.cpu.execute(2, 32), c.tstates);
    EXPECT_EQ(bench.cpu.PC, c.pcAfter);
    // Every counted T-state passed the contention hook first.
    EXPECT_EQ(bench.contended, c.tstates);
  }
}

TEST(Z80Timing, ExecuteRunsAtLeastOneStepAndStopsAtTheBudget) {
  Bench bench;  // memory of NOPs
  EXPECT_EQ(bench.cpu.execute(0, 32), 4u);
  EXPECT_EQ(bench.cpu.PC, 1);
  EXPECT_EQ(bench.cpu.execute(9, 32), 12u);  // three NOPs reach 9
  EXPECT_EQ(bench.cpu.PC, 4);
  bench.load(4, {0xDD, 0x34, 0x00});  // INC (IX+0) overruns a budget of 2
  EXPECT_EQ(bench.cpu.execute(2, 32), 23u);
}

TEST(Z80Registers, RefreshRegisterKeepsBitSevenAndCountsFetches) {
  Bench bench;
  bench.cpu.R = 0x7F;
  bench.step();
  EXPECT_EQ(bench.cpu.R, 0x00);
  bench.cpu.R = 0xFF;
  bench.step();
  EXPECT_EQ(bench.cpu.R, 0x80);

  // LD R,A then LD A,R: the second instruction's two M1 fetches count.
  Bench ldr;
  ldr.load(0, {0xED, 0x4F, 0xED, 0x5F});
  ldr.cpu.setRegister(BR::A, 0xFF);
  ldr.step();
  ldr.step();
  EXPECT_EQ(ldr.cpu.getRegister(BR::A), 0x81);

  // $DD $CB d op counts two fetches, not four.
  Bench ddcb;
  ddcb.load(0, {0xDD, 0xCB, 0x00, 0xC6});
  ddcb.step();
  EXPECT_EQ(ddcb.cpu.R, 2);
}

TEST(Z80Registers, SelectorsFollowTheirNumbering) {
  Bench bench;
  bench.cpu.HL = 0x1234;
  bench.cpu.BC = 0x5678;
  bench.cpu.AF = 0x9ABC;
  EXPECT_EQ(bench.cpu.getRegister(static_cast<WR>(1)), 0x1234);
  EXPECT_EQ(bench.cpu.getRegister(static_cast<WR>(2)), 0x5678);
  EXPECT_EQ(bench.cpu.getRegister(static_cast<BR>(1)), 0xBC);
  EXPECT_EQ(bench.cpu.getRegister(static_cast<BR>(0)), 0x9A);
  EXPECT_EQ(bench.cpu.getRegister(static_cast<BR>(18)), 0);
  EXPECT_EQ(bench.cpu.getRegister(static_cast<WR>(12)), 0);
  bench.cpu.setRegister(static_cast<BR>(18), 0x55);
  bench.cpu.setRegister(BR::H_, 0x42);
  EXPECT_EQ(bench.cpu.HL_, 0x4200);

  bench.cpu.reset(true);
  EXPECT_EQ(bench.cpu.PC, 0);
  EXPECT_EQ(bench.cpu.SP, 0xFFFF);
  EXPECT_EQ(bench.cpu.AF, 0xFFFF);
  EXPECT_EQ(bench.cpu.BC, 0);
  EXPECT_EQ(bench.cpu.interruptMode, 0);
  EXPECT_EQ(bench.cpu.iff1, 0);
}

TEST(Z80Registers, RetiAndRetnRestoreIff1FromIff2) {
  for (uint8_t op : {uint8_t{0x4D}, uint8_t{0x45}, uint8_t{0x55}}) {
    Bench bench;
    bench.load(0, {0xED, op});
    bench.cpu.SP = 0x2000;
    bench.memory[0x2000] = 0x34;
    bench.memory[0x2001] = 0x12;
    bench.cpu.iff1 = 0;
    bench.cpu.iff2 = 1;
    EXPECT_EQ(bench.step(), 14u);
    EXPECT_EQ(bench.cpu.PC, 0x1234);
    EXPECT_EQ(bench.cpu.MEMPTR, 0x1234);
    EXPECT_EQ(bench.cpu.iff1, 1);
  }
}

TEST(Z80Registers, WithoutCallbacksReadsGiveZero) {
  Z80 bare;
  bare.PC = 0x1000;
  EXPECT_EQ(bare.execute(0, 0), 4u);  // a NOP read from nowhere
  EXPECT_EQ(bare.PC, 0x1001);
}

TEST(Z80Prefixes, UnusedPrefixCostsFourAndTheByteRunsUnprefixed) {
  Bench dd;
  dd.load(0, {0xDD, 0x00});
  EXPECT_EQ(dd.step(), 4u);
  EXPECT_EQ(dd.cpu.PC, 1);
  EXPECT_TRUE(dd.cpu.prefixRedispatch);
  EXPECT_EQ(dd.step(), 4u);
  EXPECT_EQ(dd.cpu.PC, 2);
  EXPECT_EQ(dd.cpu.R, 2);

  Bench ed;  // $ED $77 is not a no-operation here: LD (HL),A runs
  ed.load(0, {0xED, 0x77});
  ed.cpu.setRegister(BR::A, 0x5A);
  ed.cpu.HL = 0x2000;
  EXPECT_EQ(ed.step(), 4u);
  EXPECT_EQ(ed.step(), 7u);
  EXPECT_EQ(ed.memory[0x2000], 0x5A);

  Bench edcb;  // $ED $CB $00 runs RLC B
  edcb.load(0, {0xED, 0xCB, 0x00});
  edcb.cpu.BC = 0x8100;
  edcb.step();
  EXPECT_EQ(edcb.step(), 8u);
  EXPECT_EQ(edcb.cpu.BC, 0x0300);

  Bench halt;  // $DD $76 halts
  halt.load(0, {0xDD, 0x76});
  halt.step();
  halt.step();
  EXPECT_TRUE(halt.cpu.halted);
  EXPECT_EQ(halt.cpu.PC, 1);
}

TEST(Z80Undocumented, IndexHalvesAndTheirLimits) {
  Bench bench;
  bench.load(0, {0xDD, 0x21, 0x34, 0x12,  // LD IX,$1234
                 0xDD, 0x26, 0x56,        // LD IXh,$56
                 0xDD, 0x2C,              // INC IXl
                 0xDD, 0x7D,              // LD A,IXl
                 0xFD, 0x26, 0x10,        // LD IYh,$10
                 0xFD, 0x84,              // ADD A,IYh
                 0xDD, 0x66, 0x02,        // LD H,(IX+2): H itself, not IXh
                 0xDD, 0x65});            // LD IXh,IXl
  bench.memory[0x5637] = 0x99;
  EXPECT_EQ(bench.step(), 14u);
  EXPECT_EQ(bench.cpu.IX, 0x1234);
  EXPECT_EQ(bench.step(), 11u);
  EXPECT_EQ(bench.cpu.IX, 0x5634);
  EXPECT_EQ(bench.step(), 8u);
  EXPECT_EQ(bench.cpu.IX, 0x5635);
  bench.step();
  EXPECT_EQ(bench.cpu.getRegister(BR::A), 0x35);
  bench.step();
  bench.step();
  EXPECT_EQ(bench.cpu.getRegister(BR::A), 0x45);
  bench.step();
  EXPECT_EQ(bench.cpu.getRegister(BR::H), 0x99);
  EXPECT_EQ(bench.cpu.IX, 0x5635);
  bench.step();
  EXPECT_EQ(bench.cpu.IX, 0x3535);
}

TEST(Z80Undocumented, SllAndTheIndexedRegisterCopies) {
  Bench bench;
  bench.load(0, {0xCB, 0x30,                // SLL B
                 0xDD, 0xCB, 0xFE, 0x06,    // RLC (IX-2)
                 0xDD, 0xCB, 0xFE, 0x00,    // LD B,RLC (IX-2)
                 0xFD, 0xCB, 0x01, 0xB7,    // LD A,RES 6,(IY+1)
                 0xDD, 0xCB, 0xFE, 0x36});  // SLL (IX-2)
  bench.cpu.BC = 0x8000;
  bench.cpu.IX = 0x1000;
  bench.cpu.IY = 0x2000;
  bench.memory[0x0FFE] = 0x81;
  bench.memory[0x2001] = 0xFF;
  bench.step();
  EXPECT_EQ(bench.cpu.getRegister(BR::B), 0x01);
  EXPECT_TRUE(bench.cpu.getRegister(BR::F) & Z80::FLAG_C);
  EXPECT_EQ(bench.step(), 23u);
  EXPECT_EQ(bench.memory[0x0FFE], 0x03);
  EXPECT_EQ(bench.cpu.getRegister(BR::B), 0x01);
  EXPECT_EQ(bench.step(), 23u);
  EXPECT_EQ(bench.memory[0x0FFE], 0x06);
  EXPECT_EQ(bench.cpu.getRegister(BR::B), 0x06);
  bench.step();
  EXPECT_EQ(bench.memory[0x2001], 0xBF);
  EXPECT_EQ(bench.cpu.getRegister(BR::A), 0xBF);
  bench.step();
  EXPECT_EQ(bench.memory[0x0FFE], 0x0D);
}

TEST(Z80Flags, BitTakesYAndXFromTheRightPlace) {
  Bench indexed;  // BIT 3,(IX+5): Y and X from $20, the high byte of $20F5
  indexed.load(0, {0xDD, 0xCB, 0x05, 0x5E});
  indexed.cpu.IX = 0x20F0;
  indexed.memory[0x20F5] = 0x08;
  indexed.cpu.setRegister(BR::F, 0);
  indexed.step();
  const uint8_t f = indexed.cpu.getRegister(BR::F);
  EXPECT_FALSE(f & (Z80::FLAG_Z | Z80::FLAG_PV));
  EXPECT_TRUE(f & Z80::FLAG_Y);
  EXPECT_FALSE(f & Z80::FLAG_X);
  EXPECT_TRUE(f & Z80::FLAG_H);

  Bench reg;  // BIT 7,A
  reg.load(0, {0xCB, 0x7F, 0xCB, 0x7F});
  reg.cpu.setRegister(BR::A, 0x80);
  reg.step();
  EXPECT_EQ(reg.cpu.getRegister(BR::F) & (Z80::FLAG_S | Z80::FLAG_Z), Z80::FLAG_S);
  reg.cpu.setRegister(BR::A, 0x00);
  reg.step();
  EXPECT_EQ(reg.cpu.getRegister(BR::F) & (Z80::FLAG_S | Z80::FLAG_Z | Z80::FLAG_PV), Z80::FLAG_Z | Z80::FLAG_PV);

  Bench memptr;  // BIT n,(HL) after LD A,(nn): MEMPTR = nn + 1 = $2800
  memptr.load(0, {0x3A, 0xFF, 0x27, 0xCB, 0x46});
  memptr.cpu.HL = 0x4000;
  memptr.step();
  memptr.step();
  EXPECT_EQ(memptr.cpu.getRegister(BR::F) & (Z80::FLAG_Y | Z80::FLAG_X), Z80::FLAG_Y | Z80::FLAG_X);
}

TEST(Z80Flags, ScfAndCcfFollowWhetherTheLastInstructionWroteFlags) {
  Bench afterXor;
  afterXor.load(0, {0xAF, 0x37});  // XOR A; SCF
  afterXor.step();
  afterXor.step();
  EXPECT_EQ(afterXor.cpu.getRegister(BR::F) & (Z80::FLAG_Y | Z80::FLAG_X), 0);

  Bench afterLoad;
  afterLoad.load(0, {0xAF, 0x3E, 0x28, 0x37});  // XOR A; LD A,$28; SCF: ($28 OR $44)
  for (int i = 0; i < 3; ++i) afterLoad.step();
  EXPECT_EQ(afterLoad.cpu.getRegister(BR::F) & (Z80::FLAG_Y | Z80::FLAG_X), Z80::FLAG_Y | Z80::FLAG_X);
  EXPECT_TRUE(afterLoad.cpu.getRegister(BR::F) & Z80::FLAG_C);

  // LD A,I and LD A,R write F, so the latch is set after them as after any
  // other flag-writing instruction; POP AF only loads F.
  struct Before {
    const char* name;
    std::vector<uint8_t> code;
    uint32_t wroteFlags;
  };
  for (const Before& b : {Before{"LD A,I", {0xED, 0x57}, 1}, Before{"LD A,R", {0xED, 0x5F}, 1},
                          Before{"POP AF", {0xF1}, 0}, Before{"LD I,A", {0xED, 0x47}, 0}}) {
    Bench bench;
    for (size_t i = 0; i < b.code.size(); ++i) bench.memory[i] = b.code[i];
    bench.cpu.lastWroteFlags = 1 - b.wroteFlags;
    bench.step();
    EXPECT_EQ(bench.cpu.lastWroteFlags, b.wroteFlags) << b.name;
  }

  Bench ccf;  // SCF; CCF: H takes the old carry, carry flips
  ccf.load(0, {0x37, 0x3F});
  ccf.step();
  ccf.step();
  EXPECT_EQ(ccf.cpu.getRegister(BR::F) & (Z80::FLAG_H | Z80::FLAG_C), Z80::FLAG_H);
}

// DAA at the edge of a decimal byte, with the incoming N, H and C: the
// correction, the carry out and the half carry all change at $99/$9A.
TEST(Z80Flags, DaaAtTheDecimalBoundary) {
  struct Case {
    uint8_t a, f, result, flags;
  };
  constexpr uint8_t N = Z80::FLAG_N, H = Z80::FLAG_H, C = Z80::FLAG_C;
  const Case cases[] = {
      {0x99, 0, 0x99, 0x8C},                                 // a valid decimal byte stays
      {0x9A, 0, 0x00, 0x55},                                 // one past: +$66, carry and half carry out
      {0x99, H, 0x9F, 0x8C},                                 // half carry in: +$06 only
      {0x00, C, 0x60, 0x25},                                 // carry in: +$60, carry kept
      {0x00, H, 0x06, 0x04},         {0x9A, N, 0x34, 0x23},  // after a subtraction: -$66
      {0x05, N | H, 0xFF, 0xBE},                             // -$06, half borrow kept below 6
      {0x99, N | C, 0x39, 0x2F},                             // -$60
      {0x00, N | H | C, 0x9A, 0x9F},                         // -$66
  };
  for (const Case& c : cases) {
    Bench b;
    b.load(0, {0x27});
    b.cpu.setRegister(BR::A, c.a);
    b.cpu.setRegister(BR::F, c.f);
    b.step();
    EXPECT_EQ(b.cpu.getRegister(BR::A), c.result) << std::hex << "A=$" << int(c.a) << " F=$" << int(c.f);
    EXPECT_EQ(b.cpu.getRegister(BR::F), c.flags) << std::hex << "A=$" << int(c.a) << " F=$" << int(c.f);
  }
}

TEST(Z80Flags, ArithmeticCornerCases) {
  Bench daa;  // $15 + $27 = $3C with no half carry ($5 + $7 < $10); DAA makes $42
  daa.load(0, {0xC6, 0x27, 0x27});
  daa.cpu.setRegister(BR::A, 0x15);
  daa.cpu.setRegister(BR::F, 0);
  daa.step();
  EXPECT_EQ(daa.cpu.getRegister(BR::A), 0x3C);
  EXPECT_FALSE(daa.cpu.getRegister(BR::F) & Z80::FLAG_H);
  daa.step();
  EXPECT_EQ(daa.cpu.getRegister(BR::A), 0x42);
  EXPECT_TRUE(daa.cpu.getRegister(BR::F) & Z80::FLAG_H);
  EXPECT_FALSE(daa.cpu.getRegister(BR::F) & Z80::FLAG_C);

  Bench neg;
  neg.load(0, {0xED, 0x44, 0xED, 0x4C});  // NEG and a mirror
  neg.cpu.setRegister(BR::A, 0x80);
  neg.step();
  EXPECT_EQ(neg.cpu.getRegister(BR::A), 0x80);
  EXPECT_EQ(neg.cpu.getRegister(BR::F) & (Z80::FLAG_PV | Z80::FLAG_C | Z80::FLAG_S),
            Z80::FLAG_PV | Z80::FLAG_C | Z80::FLAG_S);
  neg.cpu.setRegister(BR::A, 0x00);
  neg.step();
  EXPECT_EQ(neg.cpu.getRegister(BR::F) & (Z80::FLAG_Z | Z80::FLAG_C), Z80::FLAG_Z);

  Bench sbc;  // SBC HL,DE borrowing through zero
  sbc.load(0, {0xED, 0x52});
  sbc.cpu.HL = 0x0000;
  sbc.cpu.DE = 0x0001;
  sbc.cpu.setRegister(BR::F, 0);
  sbc.step();
  EXPECT_EQ(sbc.cpu.HL, 0xFFFF);
  EXPECT_EQ(sbc.cpu.getRegister(BR::F) & (Z80::FLAG_C | Z80::FLAG_N | Z80::FLAG_S | Z80::FLAG_Z),
            Z80::FLAG_C | Z80::FLAG_N | Z80::FLAG_S);
  EXPECT_EQ(sbc.cpu.MEMPTR, 0x0001);
}

TEST(Z80Ports, PortsAndTheirAddressLatch) {
  Bench in;
  in.load(0, {0xDB, 0xFE});
  in.cpu.setRegister(BR::A, 0x12);
  const uint8_t flags = in.cpu.getRegister(BR::F);
  in.step();
  ASSERT_EQ(in.portReads.size(), 1u);
  EXPECT_EQ(in.portReads[0], 0x12FE);
  EXPECT_EQ(in.cpu.MEMPTR, 0x12FF);
  EXPECT_EQ(in.cpu.getRegister(BR::A), 0xA5);
  EXPECT_EQ(in.cpu.getRegister(BR::F), flags);

  Bench out;
  out.load(0, {0xD3, 0xFF, 0xED, 0x79});  // OUT ($FF),A; OUT (C),A
  out.cpu.setRegister(BR::A, 0x34);
  out.cpu.BC = 0x5678;
  out.step();
  out.step();
  ASSERT_EQ(out.portWrites.size(), 2u);
  EXPECT_EQ(out.portWrites[0], std::make_pair(uint16_t{0x34FF}, uint8_t{0x34}));
  EXPECT_EQ(out.portWrites[1], std::make_pair(uint16_t{0x5678}, uint8_t{0x34}));
  EXPECT_EQ(out.cpu.MEMPTR, 0x5679);
}

TEST(Z80Block, LdirCopiesWithItsPerPassTiming) {
  Bench one;
  one.load(0, {0xED, 0xB0});
  one.cpu.HL = 0x2000;
  one.cpu.DE = 0x3000;
  one.cpu.BC = 1;
  one.memory[0x2000] = 0x77;
  EXPECT_EQ(one.step(), 16u);
  EXPECT_EQ(one.memory[0x3000], 0x77);
  EXPECT_FALSE(one.cpu.getRegister(BR::F) & Z80::FLAG_PV);
  EXPECT_EQ(one.cpu.PC, 2);

  Bench many;
  many.load(0, {0xED, 0xB0});
  many.cpu.HL = 0x2000;
  many.cpu.DE = 0x3000;
  many.cpu.BC = 4;
  for (int i = 0; i < 4; ++i) many.memory[0x2000 + i] = static_cast<uint8_t>(0x10 + i);
  EXPECT_EQ(many.step(), 21u);
  EXPECT_EQ(many.cpu.PC, 0);
  EXPECT_EQ(many.cpu.MEMPTR, 1);
  EXPECT_TRUE(many.cpu.getRegister(BR::F) & Z80::FLAG_PV);
  uint32_t total = 21;
  while (many.cpu.PC == 0) total += many.step();
  EXPECT_EQ(total, 21u * 3 + 16);
  EXPECT_EQ(many.cpu.R, 8);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(many.memory[0x3000 + i], 0x10 + i);
  EXPECT_EQ(many.cpu.BC, 0);
  EXPECT_EQ(many.cpu.HL, 0x2004);
}

TEST(Z80Block, CpirStopsOnAMatchAndOtirStopsWhenBIsZero) {
  Bench cpir;
  cpir.load(0, {0xED, 0xB1});
  cpir.cpu.HL = 0x2000;
  cpir.cpu.BC = 10;
  cpir.cpu.setRegister(BR::A, 0x42);
  cpir.memory[0x2002] = 0x42;
  uint32_t last = 0;
  do {
    last = cpir.step();
  } while (cpir.cpu.PC == 0);
  EXPECT_EQ(last, 16u);
  EXPECT_EQ(cpir.cpu.HL, 0x2003);
  EXPECT_EQ(cpir.cpu.BC, 7);
  EXPECT_TRUE(cpir.cpu.getRegister(BR::F) & Z80::FLAG_Z);
  EXPECT_TRUE(cpir.cpu.getRegister(BR::F) & Z80::FLAG_PV);

  Bench otir;
  otir.load(0, {0xED, 0xB3});
  otir.cpu.HL = 0x2000;
  otir.cpu.BC = 0x0140;
  otir.memory[0x2000] = 0x99;
  EXPECT_EQ(otir.step(), 12u);
  ASSERT_EQ(otir.portWrites.size(), 1u);
  EXPECT_EQ(otir.portWrites[0], std::make_pair(uint16_t{0x0040}, uint8_t{0x99}));
  EXPECT_EQ(otir.cpu.getRegister(BR::B), 0);
  EXPECT_TRUE(otir.cpu.getRegister(BR::F) & Z80::FLAG_Z);

  Bench inir;
  inir.load(0, {0xED, 0xB2});
  inir.cpu.HL = 0x2000;
  inir.cpu.BC = 0x0310;
  uint32_t total = 0;
  do {
    total += inir.step();
  } while (inir.cpu.PC == 0);
  EXPECT_EQ(total, 17u * 2 + 12);
  EXPECT_EQ(inir.portReads, (std::vector<uint16_t>{0x0310, 0x0210, 0x0110}));
  EXPECT_EQ(inir.memory[0x2002], 0xA5);
}

// The flags of the block I/O instructions, worked out from the chip's rules:
// with v the byte moved and k = v + (C + 1, C - 1, or L after its step),
// S Z Y X from the new B, N from bit 7 of v, H and carry when k > 255, P/V the
// parity of (k & 7) ^ B. While a repeating form repeats, Y and X come from
// bits 13 and 11 of the instruction's address, and B goes through the ALU
// once more (down when N, up when not, if the transfer carried), which
// decides H and flips P/V on odd parity of the low three bits.
TEST(Z80Block, InputAndOutputFlagsAsTheChipSetsThem) {
  struct Case {
    const char* name;
    uint8_t opcode;
    uint16_t at;
    uint8_t b, c, l, value;
    uint8_t flags;
    bool repeats;
  };
  const Case cases[] = {
      // k = $A5 + $11: no carry; the repeat flips P/V on B = 1.
      {"INIR B=2", 0xB2, 0x0000, 0x02, 0x10, 0x00, 0xA5, 0x06, true},
      // k = $196: carry, N; B = $10 steps down to $0F: H, P/V flips; Y X from $28.
      {"INIR B=$11 at $2800", 0xB2, 0x2800, 0x11, 0xF0, 0x00, 0xA5, 0x3F, true},
      {"INI B=$11 at $2800", 0xA2, 0x2800, 0x11, 0xF0, 0x00, 0xA5, 0x13, false},
      {"INIR last pass at $2800", 0xB2, 0x2800, 0x01, 0x10, 0x00, 0xA5, 0x46, false},
      // k = $7F + $FF: carry, no N; B = $0F steps up to $10: H stays, P/V kept.
      {"INDR B=$10 at $0800", 0xBA, 0x0800, 0x10, 0x00, 0x00, 0x7F, 0x1D, true},
      // k = $FF + $01: carry, N; B = $20 steps down: H, P/V flips, and Y
      // (from B) gives way to X (from $08).
      {"INDR B=$21 at $0800", 0xBA, 0x0800, 0x21, 0x02, 0x00, 0xFF, 0x1F, true},
      {"IND B=$21", 0xAA, 0x0800, 0x21, 0x02, 0x00, 0xFF, 0x33, false},
      // k = $20 + $F1: carry, no N; B = 2 steps up to 3: H cleared, P/V kept.
      {"OTIR B=3 at $2000", 0xB3, 0x2000, 0x03, 0x40, 0xF0, 0x20, 0x25, true},
      // k = $10 + $01: no carry; B = $80 has even low bits: P/V kept; S, Y, X.
      {"OTIR B=$81 at $2800", 0xB3, 0x2800, 0x81, 0x40, 0x00, 0x10, 0xAC, true},
      {"OUTI B=$81", 0xA3, 0x2800, 0x81, 0x40, 0x00, 0x10, 0x84, false},
      // k = $F8 + $0F: carry, N; B = 5 steps down to 4: H cleared, P/V flips.
      {"OTDR B=6", 0xBB, 0x0000, 0x06, 0x40, 0x10, 0xF8, 0x07, true},
      {"OUTD B=6", 0xAB, 0x0000, 0x06, 0x40, 0x10, 0xF8, 0x13, false},
      {"OTDR last pass at $2800", 0xBB, 0x2800, 0x01, 0x40, 0x10, 0xF8, 0x53, false},
  };
  for (const Case& c : cases) {
    Bench bench;
    bench.load(c.at, {0xED, c.opcode});
    bench.cpu.PC = c.at;
    bench.cpu.BC = static_cast<uint16_t>(c.b << 8 | c.c);
    bench.cpu.HL = static_cast<uint16_t>(0x3000 | c.l);
    bench.cpu.setRegister(BR::F, 0);
    bench.memory[bench.cpu.HL] = c.value;
    bench.portValue = c.value;
    bench.step();
    EXPECT_EQ(bench.cpu.getRegister(BR::F), c.flags) << c.name;
    EXPECT_EQ(bench.cpu.getRegister(BR::B), uint8_t(c.b - 1)) << c.name;
    EXPECT_EQ(bench.cpu.PC, c.repeats ? c.at : c.at + 2) << c.name;
  }
}

TEST(Z80Interrupts, AcceptanceInModeOneAndTwo) {
  Bench bench;
  bench.load(0, {0xFB, 0x00, 0x00});  // EI; NOP; NOP
  bench.cpu.interruptMode = 1;
  bench.cpu.signalInterrupt();
  EXPECT_EQ(bench.step(32), 4u);  // EI
  EXPECT_EQ(bench.step(32), 4u);  // NOP runs first: the EI shield
  EXPECT_EQ(bench.cpu.PC, 2);
  EXPECT_EQ(bench.step(32), 13u + 4u);  // acceptance and the handler's first NOP
  EXPECT_EQ(bench.cpu.PC, 0x39);
  EXPECT_EQ(bench.cpu.SP, 0xFFFD);
  EXPECT_EQ(bench.memory[0xFFFD], 0x02);
  EXPECT_EQ(bench.cpu.iff1, 0);
  EXPECT_TRUE(bench.cpu.intRequest);  // never withdrawn by the core

  Bench mode2;
  mode2.load(0, {0xFB, 0x00});
  mode2.cpu.interruptMode = 2;
  mode2.cpu.I = 0x12;
  mode2.memory[0x12FF] = 0x34;
  mode2.memory[0x1300] = 0x56;
  mode2.cpu.signalInterrupt();
  mode2.step(32);
  mode2.step(32);
  EXPECT_EQ(mode2.step(32), 19u + 4u);
  EXPECT_EQ(mode2.cpu.PC, 0x5635);
  EXPECT_EQ(mode2.cpu.MEMPTR, 0x5634);
}

TEST(Z80Interrupts, HaltLdAIAndTheWindow) {
  Bench halt;
  halt.load(0, {0xFB, 0x76});
  halt.cpu.interruptMode = 1;
  halt.step(32);
  halt.step(32);
  EXPECT_TRUE(halt.cpu.halted);
  EXPECT_EQ(halt.step(32), 4u);  // HALT repeats
  EXPECT_EQ(halt.cpu.PC, 1);
  halt.cpu.signalInterrupt();
  halt.step(32);
  EXPECT_FALSE(halt.cpu.halted);
  EXPECT_EQ(halt.memory[0xFFFD], 0x02);  // the address after the HALT

  Bench ldai;
  ldai.load(0, {0xFB, 0xED, 0x57, 0x00});
  ldai.cpu.interruptMode = 1;
  ldai.step(32);
  ldai.step(32);
  EXPECT_TRUE(ldai.cpu.getRegister(BR::F) & Z80::FLAG_PV);
  ldai.cpu.signalInterrupt();
  ldai.step(32);
  EXPECT_EQ(ldai.cpu.PC, 0x39);
  EXPECT_FALSE(ldai.cpu.getRegister(BR::F) & Z80::FLAG_PV);

  Bench closed;  // a window of 0 never opens
  closed.load(0, {0xFB});
  closed.cpu.signalInterrupt();
  closed.step(0);
  closed.step(0);
  EXPECT_EQ(closed.cpu.PC, 2);

  // The window counts from the reset: past 32 T-states nothing is taken,
  // and the core simply runs on with the request pending.
  Bench late;
  late.load(0, {0xFB});
  late.cpu.interruptMode = 1;
  late.cpu.execute(40, 32);
  late.cpu.signalInterrupt();
  late.cpu.execute(100, 32);
  EXPECT_GT(late.cpu.PC, 10);
  EXPECT_LT(late.cpu.PC, 0x38);
  EXPECT_EQ(late.cpu.iff1, 1);
}

TEST(Z80Dispatch, OpcodeCallbackSeesAndCanSkip) {
  Bench bench;
  bench.load(0, {0x3E, 0x11, 0xDD, 0xCB, 0x02, 0xC6});
  std::vector<std::pair<uint8_t, uint16_t>> seen;
  bench.cpu.registerOpcodeCallback([&](uint8_t op, uint16_t address, void*) {
    seen.emplace_back(op, address);
    return op == 0x3E;  // skip LD A,n: only its fetch happens
  });
  EXPECT_EQ(bench.step(), 4u);
  EXPECT_EQ(bench.cpu.PC, 1);
  EXPECT_EQ(bench.cpu.getRegister(BR::A), 0xFF);
  bench.cpu.PC = 2;
  bench.step();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], std::make_pair(uint8_t{0xC6}, uint16_t{5}));
}

TEST(Z80Dispatch, TablesHoldTheDocumentedAndUndocumentedSets) {
  auto count = [](const Z80::OpcodeTable& table) {
    int n = 0;
    for (const auto& e : table) n += e.handler != nullptr;
    return n;
  };
  EXPECT_EQ(count(Z80::Main_Opcodes), 252);
  EXPECT_EQ(count(Z80::CB_Opcodes), 256);
  EXPECT_EQ(count(Z80::ED_Opcodes), 78);
  EXPECT_EQ(count(Z80::DD_Opcodes), 85);
  EXPECT_EQ(count(Z80::FD_Opcodes), 85);
  EXPECT_EQ(count(Z80::DDCB_Opcodes), 256);
  for (int op = 0; op < 256; ++op) {
    EXPECT_EQ(Z80::DD_Opcodes[op].handler == nullptr, Z80::FD_Opcodes[op].handler == nullptr);
    EXPECT_EQ(Z80::DDCB_Opcodes[op].handler, Z80::FDCB_Opcodes[op].handler);
    EXPECT_EQ(Z80::Main_Opcodes[op].handler == nullptr, Z80::Main_Opcodes[op].mnemonic == nullptr);
  }
  EXPECT_STREQ(Z80::Main_Opcodes[0x01].mnemonic, "LD   BC, %W");
  EXPECT_STREQ(Z80::Main_Opcodes[0x10].mnemonic, "DJNZ %R");
  EXPECT_STREQ(Z80::Main_Opcodes[0x20].mnemonic, "JR   NZ, %R");
  EXPECT_STREQ(Z80::DD_Opcodes[0x36].mnemonic, "LD   (IX + %O), %B");
  EXPECT_STREQ(Z80::DDCB_Opcodes[0x00].mnemonic, "LD   B, RLC (IX + %O)");
  EXPECT_STREQ(Z80::ED_Opcodes[0x71].mnemonic, "OUT  (C), 0");
  EXPECT_STREQ(Z80::DDCB_Opcodes[0x06].mnemonic, "RLC  (IX + %O)");
  EXPECT_STREQ(Z80::FDCB_Opcodes[0xFF].mnemonic, "LD   A, SET 7, (IY + %O)");
  EXPECT_STREQ(Z80::FD_Opcodes[0x65].mnemonic, "LD   IYh, IYl");
  // Duplicate encodings share one handler; the writes-flags bit decides SCF.
  EXPECT_EQ(Z80::ED_Opcodes[0x44].handler, Z80::ED_Opcodes[0x7C].handler);
  EXPECT_EQ(Z80::ED_Opcodes[0x63].handler, Z80::Main_Opcodes[0x22].handler);
  EXPECT_EQ(Z80::DDCB_Opcodes[0x40].handler, Z80::DDCB_Opcodes[0x47].handler);
  EXPECT_EQ(Z80::Main_Opcodes[0xAF].writesFlags, 1u);
  EXPECT_EQ(Z80::Main_Opcodes[0xF1].writesFlags, 0u);
  EXPECT_EQ(Z80::ED_Opcodes[0x57].writesFlags, 1u);  // LD A,I and LD A,R write F
  EXPECT_EQ(Z80::ED_Opcodes[0x5F].writesFlags, 1u);
  EXPECT_EQ(Z80::ED_Opcodes[0x47].writesFlags, 0u);
  EXPECT_EQ(Z80::CB_Opcodes[0xC6].writesFlags, 0u);
}

}  // namespace
