#include "core/profiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/support/same_profile.h"

namespace {

using k7m::Profiler;

constexpr uint8_t JSR = 0x20, RTS = 0x60, RTI = 0x40, LDA = 0xA9, PLA = 0x68, PHA = 0x48, BRK = 0x00, JMP = 0x4C;

// Drives the profiler the way the 8-bit run loop does: the stack pointer is
// tracked as the 6502's 8-bit SP and handed over as a $01xx address.
struct Cpu {
  Profiler& prof;
  uint8_t sp = 0xFF;

  void step(uint32_t pc, uint8_t opcode, uint32_t next, int spDelta, double cycles) {
    const uint16_t before = 0x100 | sp;
    sp = uint8_t(sp + spDelta);
    prof.record(pc, opcode, next, before, uint16_t(0x100 | sp), false, cycles);
  }
  void jsr(uint32_t from, uint32_t to) { step(from, JSR, to, -2, 6); }
  void rts(uint32_t at, uint32_t back) { step(at, RTS, back, +2, 6); }
  void jmp(uint32_t from, uint32_t to) { step(from, JMP, to, 0, 3); }
  void irq(uint32_t at, uint32_t vector) {
    const uint16_t before = 0x100 | sp;
    sp = uint8_t(sp - 3);
    prof.record(at, LDA, vector, before, uint16_t(0x100 | sp), true, 7);
  }
};

uint32_t findChild(const Profiler& p, uint32_t parent, uint32_t address) {
  auto it = p.children.find((uint64_t(parent) << 32) | address);
  return it == p.children.end() ? Profiler::NONE : it->second;
}

TEST(Profiler, CallAndReturnBuildANodeAndChargeBothSides) {
  Profiler p;
  Cpu cpu{p};
  cpu.jsr(0x0300, 0x1000);
  cpu.step(0x1000, LDA, 0x1002, 0, 2);
  cpu.rts(0x1002, 0x0303);

  ASSERT_EQ(p.nodes.size(), 2u);
  const auto& node = p.nodes[1];
  EXPECT_EQ(node.address, 0x1000u);
  EXPECT_EQ(node.parent, 0u);
  EXPECT_EQ(node.kind, Profiler::Entry::Call);
  EXPECT_EQ(node.calls, 1u);
  EXPECT_DOUBLE_EQ(p.nodes[0].cycles, 6.0);  // the JSR itself
  EXPECT_DOUBLE_EQ(node.cycles, 8.0);        // body and RTS
  EXPECT_EQ(p.current, 0u);
  EXPECT_EQ(p.depth, 0u);
  EXPECT_EQ(p.instructions, 3u);
  EXPECT_DOUBLE_EQ(p.totalCycles, 14.0);
  EXPECT_EQ(p.nodes[0].address, Profiler::NONE);
  EXPECT_EQ(p.nodes[0].parent, Profiler::NONE);
}

TEST(Profiler, NodesAreKeyedByCallerAndEntry) {
  Profiler p;
  Cpu cpu{p};
  // $2000 called from the top level twice and once from inside $1000.
  cpu.jsr(0x0300, 0x2000);
  cpu.rts(0x2000, 0x0303);
  cpu.jsr(0x0303, 0x2000);
  cpu.rts(0x2000, 0x0306);
  cpu.jsr(0x0306, 0x1000);
  cpu.jsr(0x1000, 0x2000);
  cpu.rts(0x2000, 0x1003);
  cpu.rts(0x1003, 0x0309);

  const uint32_t topLevel = findChild(p, 0, 0x2000);
  const uint32_t outer = findChild(p, 0, 0x1000);
  ASSERT_NE(topLevel, Profiler::NONE);
  ASSERT_NE(outer, Profiler::NONE);
  const uint32_t nested = findChild(p, outer, 0x2000);
  ASSERT_NE(nested, Profiler::NONE);
  EXPECT_NE(nested, topLevel);
  EXPECT_EQ(p.nodes.size(), 4u);
  EXPECT_EQ(p.nodes[topLevel].calls, 2u);
  EXPECT_EQ(p.nodes[nested].calls, 1u);
  EXPECT_EQ(p.nodes[nested].parent, outer);
  EXPECT_EQ(p.current, 0u);
}

TEST(Profiler, InterruptEntryIsChargedToTheHandler) {
  Profiler p;
  Cpu cpu{p};
  cpu.step(0x0300, LDA, 0x0302, 0, 2);
  cpu.irq(0x0302, 0xFA40);
  cpu.step(0xFA40, RTI, 0x0302, +3, 6);

  ASSERT_EQ(p.nodes.size(), 2u);
  EXPECT_EQ(p.nodes[1].kind, Profiler::Entry::Interrupt);
  EXPECT_EQ(p.nodes[1].address, 0xFA40u);
  EXPECT_DOUBLE_EQ(p.nodes[1].cycles, 7.0 + 6.0);
  EXPECT_EQ(p.current, 0u);
  // The entry counts its cycles at the handler but is not an instruction.
  EXPECT_EQ(p.instructions, 2u);
  const auto& bank = *p.banks[0];
  EXPECT_DOUBLE_EQ(bank.cycles[0xFA40], 13.0);
  EXPECT_EQ(bank.runs[0xFA40], 1u);
  EXPECT_EQ(bank.runs[0x0302], 0u);
  EXPECT_DOUBLE_EQ(bank.cycles[0x0302], 0.0);
}

TEST(Profiler, CallOpcodesDependOnTheInstructionSet) {
  struct Case {
    Profiler::Isa isa;
    uint8_t opcode;
    bool pushes;
    Profiler::Entry kind;
  };
  const Case cases[] = {
      {Profiler::Isa::Cpu6502, BRK, true, Profiler::Entry::Interrupt},
      {Profiler::Isa::Cpu6502, JSR, true, Profiler::Entry::Call},
      {Profiler::Isa::Cpu6502, 0x02, false, {}},
      {Profiler::Isa::Cpu6502, 0x22, false, {}},
      {Profiler::Isa::Cpu6502, 0xFC, false, {}},
      {Profiler::Isa::Cpu65816, 0x02, true, Profiler::Entry::Interrupt},
      {Profiler::Isa::Cpu65816, 0x22, true, Profiler::Entry::Call},
      {Profiler::Isa::Cpu65816, 0xFC, true, Profiler::Entry::Call},
      {Profiler::Isa::Cpu65816, 0x4C, false, {}},
  };
  for (const auto& c : cases) {
    Profiler p(c.isa);
    p.record(0x12'0300, c.opcode, 0x12'4000, 0x01FF, 0x01FC, false, 8);
    SCOPED_TRACE(testing::Message() << "opcode " << int(c.opcode));
    EXPECT_EQ(p.depth, c.pushes ? 1u : 0u);
    if (c.pushes) {
      EXPECT_EQ(p.nodes[p.current].kind, c.kind);
      EXPECT_EQ(p.nodes[p.current].address, 0x12'4000u);
    }
  }
}

TEST(Profiler, RoutineEndsWhenItsReturnAddressIsPulled) {
  Profiler p;
  Cpu cpu{p};
  cpu.jsr(0x0300, 0x1000);
  cpu.step(0x1000, PLA, 0x1001, +1, 4);
  EXPECT_EQ(p.current, 1u);
  cpu.step(0x1001, PLA, 0x1002, +1, 4);
  EXPECT_EQ(p.current, 0u);
  EXPECT_EQ(p.depth, 0u);
  EXPECT_DOUBLE_EQ(p.nodes[1].cycles, 8.0);
}

// What an optimising C compiler makes of leaf() (a loop), mid() { leaf();
// leaf(); } and top() { mid(); leaf(); }: each ends with a jump to the
// routine it calls last. The jump calls that routine from the one that
// jumps, as the source does, and the callee returns where the caller would
// have.
TEST(Profiler, ATailCallIsACallFromTheRoutineThatJumps) {
  constexpr uint32_t MAIN = 0x0300, TOP = 0x1000, MID = 0x1100, LEAF = 0x1200;
  Profiler p;
  Cpu cpu{p};
  auto leaf = [&](uint32_t back) {
    for (int i = 0; i < 40; ++i) cpu.step(LEAF, LDA, LEAF + 2, 0, 5);
    cpu.rts(LEAF + 2, back);
  };
  for (int round = 0; round < 3; ++round) {
    cpu.jsr(MAIN, TOP);
    cpu.jsr(TOP, MID);
    cpu.jsr(MID, LEAF);
    leaf(MID + 3);
    cpu.jmp(MID + 3, LEAF);
    leaf(TOP + 3);
    cpu.jmp(TOP + 3, LEAF);
    leaf(MAIN + 3);
    ASSERT_EQ(p.depth, 0u);
    ASSERT_EQ(p.current, 0u);
  }
  const uint32_t top = findChild(p, 0, TOP);
  const uint32_t mid = findChild(p, top, MID);
  const uint32_t leafInMid = findChild(p, mid, LEAF);
  const uint32_t leafInTop = findChild(p, top, LEAF);
  ASSERT_NE(mid, Profiler::NONE);
  ASSERT_NE(leafInMid, Profiler::NONE);
  ASSERT_NE(leafInTop, Profiler::NONE);
  EXPECT_EQ(findChild(p, 0, LEAF), Profiler::NONE) << "main never calls leaf";
  EXPECT_EQ(p.nodes.size(), 5u);
  for (uint32_t node : {top, mid, leafInMid, leafInTop}) {
    SCOPED_TRACE(testing::Message() << "node at $" << std::hex << p.nodes[node].address);
    EXPECT_EQ(p.nodes[node].calls, node == leafInMid ? 6u : 3u);
    EXPECT_EQ(p.nodes[node].kind, Profiler::Entry::Call);
  }
  // The callers keep only their JSR and JMP; each leaf its loop and RTS.
  EXPECT_DOUBLE_EQ(p.nodes[top].cycles, 3 * (6.0 + 3.0));
  EXPECT_DOUBLE_EQ(p.nodes[mid].cycles, 3 * (6.0 + 3.0));
  EXPECT_DOUBLE_EQ(p.nodes[leafInMid].cycles, 6 * (200.0 + 6.0));
  EXPECT_DOUBLE_EQ(p.nodes[leafInTop].cycles, 3 * (200.0 + 6.0));
  EXPECT_DOUBLE_EQ(p.nodes[0].cycles, 3 * 6.0);
}

// Only a jump that leaves a called routine, with the stack as it found it,
// for the start of another routine is a tail call.
TEST(Profiler, JumpsThatAreNotTailCallsLeaveTheRoutineAlone) {
  constexpr uint32_t A = 0x1000, B = 0x2000;
  struct Case {
    const char* what;
    bool inside;       // in a routine called from the top level
    bool pushedFirst;  // a byte left on the stack before the jump
    uint32_t target;
    bool tail;
    uint8_t entry = JSR;  // how the routine was entered
  };
  const Case cases[] = {
      {"to another routine's start", true, false, B, true},
      {"within the routine", true, false, A + 0x20, false},
      {"to the routine's own start (a loop)", true, false, A, false},
      {"with a byte still pushed", true, true, B, false},
      {"at the top level", false, false, B, false},
      {"from a BRK's handler", true, false, B, false, BRK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Profiler p;
    Cpu cpu{p};
    // B becomes a routine by being called once.
    cpu.jsr(0x0300, B);
    cpu.rts(B, 0x0303);
    if (c.inside) cpu.step(0x0303, c.entry, A, c.entry == BRK ? -3 : -2, 7);
    const uint32_t before = p.current;
    const uint64_t depth = p.depth;
    const uint64_t calls = p.nodes[before].calls;
    if (c.pushedFirst) cpu.step(A, PHA, A + 1, -1, 3);
    cpu.jmp(A + 1, c.target);
    cpu.step(c.target, LDA, c.target + 2, 0, 2);
    if (c.tail) {
      // A calls B, which returns for it.
      EXPECT_EQ(p.depth, depth + 1);
      EXPECT_EQ(p.current, findChild(p, before, B));
      EXPECT_EQ(p.nodes[p.current].calls, 1u);
      EXPECT_DOUBLE_EQ(p.nodes[p.current].cycles, 2.0);
      EXPECT_DOUBLE_EQ(p.nodes[before].cycles, 3.0);
    } else {
      EXPECT_EQ(p.depth, depth);
      EXPECT_EQ(p.current, before);
      EXPECT_EQ(p.nodes[before].calls, calls) << "not entered again";
    }
  }
}

// The program's symbols name routines no call has reached yet; they hold
// across a clear, and a routine entered by a tail call returns where the
// routine that jumped to it would have.
TEST(Profiler, GivenEntriesMakeTailCallsBeforeAnyCall) {
  constexpr uint32_t A = 0x1000, B = 0x2000;
  Profiler p;
  p.setEntries({B});
  p.clear();
  EXPECT_TRUE(p.isEntry(B));
  EXPECT_FALSE(p.isEntry(B + 1));
  Cpu cpu{p};
  cpu.jsr(0x0300, A);
  cpu.jmp(A, B);
  EXPECT_EQ(p.nodes[p.current].address, B);
  EXPECT_EQ(p.nodes[p.current].parent, findChild(p, 0, A));
  cpu.rts(B, 0x0303);
  EXPECT_EQ(p.current, 0u);
  EXPECT_EQ(p.depth, 0u);
  // Entries reached by calls go with the recording.
  p.clear();
  EXPECT_FALSE(p.isEntry(A));
  EXPECT_TRUE(p.isEntry(B));
  p.setEntries({});
  EXPECT_FALSE(p.isEntry(B));
  p.clear();
  EXPECT_FALSE(p.isEntry(B));
  // Each address of the 65C816's 24 bits is an entry of its own.
  p.setEntries({0x00'203F, 0x01'203F});
  for (uint32_t address : {0x00'203Fu, 0x01'203Fu}) EXPECT_TRUE(p.isEntry(address)) << std::hex << address;
  for (uint32_t address : {0x00'201Fu, 0x00'203Eu, 0x02'203Fu}) EXPECT_FALSE(p.isEntry(address)) << std::hex << address;
}

// Every form of jump, on each instruction set and each way the run loops
// record, into a routine each kind of call or the symbols made an entry;
// never from an interrupt's handler, and never by an opcode the 6502 does
// not read as a jump.
TEST(Profiler, EachJumpFormOnEachPathIsATailCall) {
  using Isa = Profiler::Isa;
  enum class Path { Record, InRun, Running };
  enum class Into { Jsr, Jsl, JsrIndexed, Symbol };
  enum class From { Jsr, Jsl, Irq, Cop };
  struct Case {
    Isa isa;
    uint8_t jump;
    Into into = Into::Jsr;      // how the target became a routine's entry
    From from = From::Jsr;      // how the routine that jumps was entered
    bool tail = true;
    bool self = false;          // the jump goes to the routine's own start
    bool symbolsLater = false;  // the symbols are handed over after the call
  };
  // The 6502's $7C and $80 skip bytes; the 65C02's are JMP (absolute,X)
  // and BRA. BRA and BRL, jumps as much as JMP is, leave the routine for
  // another just as it does.
  const Case cases[] = {
      {Isa::Cpu6502, 0x4C},
      {Isa::Cpu6502, 0x6C},
      {Isa::Cpu6502, 0x7C, Into::Jsr, From::Jsr, false},
      {Isa::Cpu6502, 0x80, Into::Jsr, From::Jsr, false},
      {Isa::Cpu6502, 0x5C, Into::Jsr, From::Jsr, false},
      {Isa::Cpu6502, 0xDC, Into::Jsr, From::Jsr, false},
      {Isa::Cpu6502, 0x4C, Into::Symbol},
      {Isa::Cpu6502, 0x6C, Into::Jsr, From::Irq, false},
      {Isa::Cpu65C02, 0x4C},
      {Isa::Cpu65C02, 0x6C},
      {Isa::Cpu65C02, 0x7C},
      {Isa::Cpu65C02, 0x80},
      {Isa::Cpu65C02, 0x80, Into::Symbol},
      {Isa::Cpu65C02, 0x80, Into::Jsr, From::Irq, false},
      {Isa::Cpu65C02, 0x80, Into::Jsr, From::Jsr, false, true},
      {Isa::Cpu65C02, 0x82, Into::Jsr, From::Jsr, false},
      {Isa::Cpu65C02, 0x5C, Into::Jsr, From::Jsr, false},
      {Isa::Cpu65816, 0x80},
      {Isa::Cpu65816, 0x82},
      {Isa::Cpu65816, 0x82, Into::Jsl, From::Jsl},
      {Isa::Cpu65816, 0x82, Into::Symbol, From::Jsl},
      {Isa::Cpu65816, 0x82, Into::Jsl, From::Cop, false},
      {Isa::Cpu65816, 0x82, Into::Jsl, From::Jsl, false, true},
      {Isa::Cpu65816, 0x4C},
      {Isa::Cpu65816, 0x6C},
      {Isa::Cpu65816, 0x7C},
      {Isa::Cpu65816, 0x5C},
      {Isa::Cpu65816, 0xDC},
      {Isa::Cpu65816, 0x5C, Into::Jsl, From::Jsl},
      {Isa::Cpu65816, 0xDC, Into::JsrIndexed, From::Jsl},
      {Isa::Cpu65816, 0x7C, Into::Symbol, From::Jsl},
      {Isa::Cpu65816, 0x5C, Into::Jsl, From::Irq, false},
      {Isa::Cpu65816, 0xDC, Into::Jsl, From::Cop, false},
      {Isa::Cpu65816, 0x5C, Into::Jsl, From::Jsl, false, true},
      {Isa::Cpu6502, 0x4C, Into::Jsr, From::Jsr, true, false, true},
      {Isa::Cpu65816, 0x5C, Into::Jsl, From::Jsl, true, false, true},
  };
  for (const Path path : {Path::Record, Path::InRun, Path::Running}) {
    for (const Case& c : cases) {
      const bool native = c.isa == Isa::Cpu65816;
      // Routines in a bank of their own on the 65C816, to see the bank kept.
      const uint32_t bank = native ? 0x02'0000 : 0;
      const uint32_t A = bank | 0x1000, B = bank | 0x2000;
      SCOPED_TRACE(testing::Message() << "path " << int(path) << ", isa " << int(c.isa) << ", jump $" << std::hex
                                      << int(c.jump) << ", into " << int(c.into) << ", from " << int(c.from)
                                      << (c.self ? ", to itself" : "") << (c.symbolsLater ? ", symbols later" : ""));
      Profiler p(c.isa);
      Profiler::Running figures = p.running();
      auto step = [&](uint32_t pc, uint8_t opcode, uint32_t next, uint16_t before, uint16_t after, bool interrupted,
                      double cycles) {
        if (path == Path::Record || (path == Path::InRun && interrupted)) {
          p.record(pc, opcode, next, before, after, interrupted, cycles);
        } else if (path == Path::InRun) {
          p.recordInRun(pc, opcode, next, before, after, uint32_t(cycles));
        } else if (native) {
          p.recordRunning<Isa::Cpu65816>(figures, pc, opcode, next, before, after, interrupted, cycles);
        } else if (c.isa == Isa::Cpu65C02) {
          p.recordRunning<Isa::Cpu65C02>(figures, pc, opcode, next, before, after, interrupted, cycles);
        } else {
          p.recordRunning<Isa::Cpu6502>(figures, pc, opcode, next, before, after, interrupted, cycles);
        }
      };
      auto settled = [&] {
        p.settle();
        if (path == Path::Running) p.putBack(figures);
      };
      if (c.into == Into::Symbol) {
        p.setEntries({B});
      } else {
        // B is called once, and returned from.
        const uint8_t call = c.into == Into::Jsr ? JSR : c.into == Into::Jsl ? uint8_t(0x22) : uint8_t(0xFC);
        const uint16_t pushed = c.into == Into::Jsl ? 3 : 2;
        step(bank | 0x0300, call, B, 0x01FF, uint16_t(0x01FF - pushed), false, 6);
        step(B, c.into == Into::Jsl ? uint8_t(0x6B) : RTS, bank | 0x0304, uint16_t(0x01FF - pushed), 0x01FF, false, 6);
        settled();
        ASSERT_EQ(p.depth, 0u);
        if (c.symbolsLater) p.setEntries({bank | 0x5000});
      }
      // A is entered, then jumps to B with the stack as A found it. An
      // interrupt's entry cycles are its handler's; a call's its caller's.
      uint16_t sp = 0x01FF;
      double entered = 0;
      switch (c.from) {
        case From::Jsr: sp = 0x01FD; break;
        case From::Jsl: sp = 0x01FC; break;
        case From::Irq: sp = 0x01FC, entered = 7; break;
        case From::Cop: sp = 0x01FB; break;
      }
      const uint8_t entry = c.from == From::Jsr ? JSR : c.from == From::Jsl ? uint8_t(0x22) : c.from == From::Cop ? uint8_t(0x02) : LDA;
      step(bank | 0x0310, entry, A, 0x01FF, sp, c.from == From::Irq, 7);
      settled();
      const uint32_t before = p.current;
      ASSERT_EQ(p.nodes[before].address, A);
      const uint32_t to = c.self ? A : B;
      step(A, c.jump, to, sp, sp, false, 5);
      step(to, LDA, to + 2, sp, sp, false, 2);
      settled();
      if (c.tail) {
        // Called by A, in a frame that returns where A's does.
        EXPECT_EQ(p.depth, 2u);
        EXPECT_EQ(p.nodes[p.current].address, B);
        EXPECT_EQ(p.nodes[p.current].parent, before);
        EXPECT_EQ(p.nodes[p.current].kind, Profiler::Entry::Call);
        EXPECT_EQ(p.nodes[p.current].calls, 1u);
        EXPECT_DOUBLE_EQ(p.nodes[p.current].cycles, 2.0);
        EXPECT_DOUBLE_EQ(p.nodes[before].cycles, entered + 5.0);
      } else {
        EXPECT_EQ(p.depth, 1u);
        EXPECT_EQ(p.current, before);
        EXPECT_EQ(p.nodes[before].calls, 1u) << "not entered again";
        EXPECT_DOUBLE_EQ(p.nodes[before].cycles, entered + 5.0 + 2.0);
      }
    }
  }
}

// A run charges its cycles at the changes of routine: a tail call is one.
TEST(Profiler, ATailCallInARunChargesEachRoutineItsOwn) {
  constexpr uint32_t A = 0x1000, B = 0x2000;
  Profiler p;
  p.setEntries({B});
  p.clear();
  p.recordInRun(0x0300, JSR, A, 0x01FF, 0x01FD, 6);
  p.recordInRun(A, LDA, A + 2, 0x01FD, 0x01FD, 2);
  p.recordInRun(A + 2, JMP, B, 0x01FD, 0x01FD, 3);
  p.recordInRun(B, LDA, B + 2, 0x01FD, 0x01FD, 4);
  p.settle();
  ASSERT_EQ(p.nodes[p.current].address, B);
  EXPECT_DOUBLE_EQ(p.nodes[p.current].cycles, 4.0);
  EXPECT_DOUBLE_EQ(p.nodes[findChild(p, 0, A)].cycles, 2.0 + 3.0);
  EXPECT_DOUBLE_EQ(p.nodes[0].cycles, 6.0);
  EXPECT_DOUBLE_EQ(p.totalCycles, 15.0);
}

// A calls B, B jumps to C and C to D, each with the stack as B found it:
// each routine calls the next, on every path the run loops record by, and
// D's return ends them all, back in A. A chain that jumps back to a routine
// of its own goes back to that routine's place rather than deeper, a
// routine entered again, in the frame it is entered in; a jump to A, which
// waits for B's return, enters A again.
TEST(Profiler, ATailCallChainNestsEachRoutineUnderTheOneThatJumped) {
  constexpr uint32_t A = 0x1000, B = 0x2000, C = 0x3000, D = 0x4000;
  enum class Path { Record, InRun, Running };
  struct Case {
    const char* what;
    bool fromTop;     // B is called by the top level, not by A
    uint32_t backTo;  // where D jumps at last; 0 for nowhere
  };
  const Case cases[] = {
      {"the chain", false, 0},
      {"D jumps back to C", false, C},
      {"D jumps back to B, which the top level called", true, B},
      {"D jumps to A, which called B", false, A},
  };
  for (const Path path : {Path::Record, Path::InRun, Path::Running}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "path " << int(path) << ", " << c.what);
      Profiler p;
      p.setEntries({A, B, C, D});
      p.clear();
      Profiler::Running figures = p.running();
      auto step = [&](uint32_t pc, uint8_t opcode, uint32_t next, uint16_t before, uint16_t after, double cycles) {
        if (path == Path::Record) {
          p.record(pc, opcode, next, before, after, false, cycles);
        } else if (path == Path::InRun) {
          p.recordInRun(pc, opcode, next, before, after, uint32_t(cycles));
        } else {
          p.recordRunning<Profiler::Isa::Cpu6502>(figures, pc, opcode, next, before, after, false, cycles);
        }
      };
      auto settled = [&] {
        p.settle();
        if (path == Path::Running) p.putBack(figures);
      };
      auto endFrame = [&] {
        settled();
        p.endFrame();
        figures = p.running();
      };
      uint16_t sp = 0x01FD;
      if (c.fromTop) {
        step(0x0300, JSR, B, 0x01FF, sp, 6);
      } else {
        step(0x0300, JSR, A, 0x01FF, 0x01FD, 6);
        sp = 0x01FB;
        step(A, JSR, B, 0x01FD, sp, 6);
      }
      step(B, LDA, B + 2, sp, sp, 2);
      step(B + 2, JMP, C, sp, sp, 3);
      step(C, LDA, C + 2, sp, sp, 4);
      step(C + 2, JMP, D, sp, sp, 3);
      step(D, LDA, D + 2, sp, sp, 5);
      settled();
      const uint32_t a = c.fromTop ? 0 : findChild(p, 0, A), b = findChild(p, a, B), cc = findChild(p, b, C),
                     d = findChild(p, cc, D);
      ASSERT_NE(a, Profiler::NONE);
      ASSERT_NE(b, Profiler::NONE);
      ASSERT_NE(cc, Profiler::NONE) << "C under B";
      ASSERT_NE(d, Profiler::NONE) << "D under C";
      const size_t chain = c.fromTop ? 4 : 5;
      EXPECT_EQ(p.nodes.size(), chain) << "not C or D under A";
      EXPECT_EQ(p.current, d);
      EXPECT_EQ(p.depth, chain - 1);
      for (const uint32_t n : {b, cc, d}) {
        EXPECT_EQ(p.nodes[n].kind, Profiler::Entry::Call);
        EXPECT_EQ(p.nodes[n].calls, 1u);
      }
      EXPECT_DOUBLE_EQ(p.nodes[b].cycles, 2.0 + 3.0);
      EXPECT_DOUBLE_EQ(p.nodes[cc].cycles, 4.0 + 3.0);
      EXPECT_DOUBLE_EQ(p.nodes[d].cycles, 5.0);
      uint32_t at = D + 2;
      if (c.backTo != 0) {
        endFrame();
        step(D + 2, JMP, c.backTo, sp, sp, 3);
        step(c.backTo, LDA, c.backTo + 2, sp, sp, 7);
        endFrame();
        at = c.backTo + 2;
        const uint32_t entered = c.backTo == A ? findChild(p, d, A) : c.backTo == B ? b : cc;
        ASSERT_NE(entered, Profiler::NONE) << "A called from D";
        EXPECT_EQ(p.current, entered);
        EXPECT_EQ(p.nodes.size(), c.backTo == A ? chain + 1 : chain) << "no deeper copy of the chain";
        EXPECT_EQ(p.depth, c.backTo == A ? chain : c.backTo == B ? chain - 3 : chain - 2);
        EXPECT_EQ(p.nodes[entered].calls, c.backTo == A ? 1u : 2u);
        EXPECT_DOUBLE_EQ(p.nodes[d].cycles, 5.0 + 3.0);
        // The frame it was entered in has it, entered once, with its cycles.
        bool sampled = false;
        for (const Profiler::Sample& sample : p.frames.back().samples) {
          if (sample.node != entered) continue;
          sampled = true;
          EXPECT_EQ(sample.calls, 1u);
          EXPECT_FLOAT_EQ(sample.cycles, 7.0f);
        }
        EXPECT_TRUE(sampled);
      }
      // The return is B's: the chain ends, and A (or the top level) runs on.
      step(at, RTS, 0x0303, sp, uint16_t(sp + 2), 6);
      step(0x0303, LDA, 0x0305, uint16_t(sp + 2), uint16_t(sp + 2), 2);
      settled();
      EXPECT_EQ(p.current, a);
      EXPECT_EQ(p.depth, c.fromTop ? 0u : 1u);
      EXPECT_DOUBLE_EQ(p.nodes[a].cycles, 6.0 + 2.0);
    }
  }
}

TEST(Profiler, NestingBeyondTheStackIsNotTracked) {
  Profiler p;
  // Depth, not stack memory, is what is limited: a 16-bit stack address is
  // fed directly so that 257 calls fit.
  uint16_t sp = 0xFFFF;
  for (uint32_t i = 0; i < 257; ++i) {
    p.record(0x1000 + i, JSR, 0x2000 + i, sp, uint16_t(sp - 2), false, 6);
    sp = uint16_t(sp - 2);
  }
  EXPECT_EQ(p.depth, 256u);
  EXPECT_EQ(p.nodes.size(), 257u);
  const uint32_t deepest = p.current;
  EXPECT_EQ(p.nodes[deepest].address, 0x2000u + 255);
  p.record(0x3000, LDA, 0x3002, sp, sp, false, 2);
  // The 257th call's JSR and the body after it stay with the deepest node.
  EXPECT_DOUBLE_EQ(p.nodes[deepest].cycles, 6.0 + 2.0);
  // Unwinding all the way returns to the root without underflow.
  p.record(0x3002, RTS, 0x0000, sp, 0xFFFF, false, 6);
  EXPECT_EQ(p.depth, 0u);
  EXPECT_EQ(p.current, 0u);
}

TEST(Profiler, FullTreeCountsNewCallsOnTheParent) {
  Profiler p;
  // Root plus 65,535 distinct children fills the tree.
  for (uint32_t i = 0; i < Profiler::MAX_NODES - 1; ++i) {
    p.record(0x0300, JSR, 0x10000 + i, 0x01FF, 0x01FD, false, 6);
    p.record(0x10000 + i, RTS, 0x0303, 0x01FD, 0x01FF, false, 6);
  }
  EXPECT_EQ(p.nodes.size(), Profiler::MAX_NODES);
  EXPECT_FALSE(p.treeFull);
  const uint64_t rootCalls = p.nodes[0].calls;

  p.record(0x0300, JSR, 0xFF0000, 0x01FF, 0x01FD, false, 6);
  EXPECT_TRUE(p.treeFull);
  EXPECT_EQ(p.nodes.size(), Profiler::MAX_NODES);
  EXPECT_EQ(p.current, 0u);
  EXPECT_EQ(p.nodes[0].calls, rootCalls + 1);
  p.record(0xFF0000, RTS, 0x0303, 0x01FD, 0x01FF, false, 6);
  EXPECT_EQ(p.depth, 0u);
  // An existing node is still found once the tree is full.
  p.record(0x0300, JSR, 0x10000, 0x01FF, 0x01FD, false, 6);
  EXPECT_EQ(p.current, 1u);
  EXPECT_EQ(p.nodes[1].calls, 2u);

  p.clear();
  EXPECT_FALSE(p.treeFull);
  EXPECT_EQ(p.nodes.size(), 1u);
}

TEST(Profiler, FramesSampleTouchedNodesAndCarryTheCurrentOne) {
  Profiler p;
  Cpu cpu{p};
  cpu.step(0x0300, LDA, 0x0302, 0, 2);
  cpu.jsr(0x0302, 0x1000);
  cpu.step(0x1000, LDA, 0x1002, 0, 2);
  p.endFrame();
  cpu.step(0x1002, LDA, 0x1004, 0, 3);
  p.endFrame();
  p.endFrame();  // nothing ran: the current node is touched but idle

  ASSERT_EQ(p.frames.size(), 3u);
  const auto& first = p.frames[0];
  EXPECT_EQ(first.number, 0u);
  EXPECT_DOUBLE_EQ(first.cycles, 10.0);
  ASSERT_EQ(first.samples.size(), 2u);
  EXPECT_EQ(first.samples[0].node, 0u);
  EXPECT_FLOAT_EQ(first.samples[0].cycles, 8.0f);
  EXPECT_EQ(first.samples[0].calls, 0u);
  EXPECT_EQ(first.samples[1].node, 1u);
  EXPECT_FLOAT_EQ(first.samples[1].cycles, 2.0f);
  EXPECT_EQ(first.samples[1].calls, 1u);

  const auto& second = p.frames[1];
  ASSERT_EQ(second.samples.size(), 1u);
  EXPECT_EQ(second.samples[0].node, 1u);
  EXPECT_FLOAT_EQ(second.samples[0].cycles, 3.0f);
  EXPECT_EQ(second.samples[0].calls, 0u);
  EXPECT_TRUE(p.frames[2].samples.empty());
  EXPECT_EQ(p.touched, std::vector<uint32_t>{1});
}

TEST(Profiler, FrameHistoryDropsTheOldest) {
  Profiler p;
  for (size_t i = 0; i < Profiler::MAX_FRAMES + 1; ++i) p.endFrame();
  ASSERT_EQ(p.frames.size(), Profiler::MAX_FRAMES);
  EXPECT_EQ(p.frames.front().number, 1u);
  EXPECT_EQ(p.framesEnded, Profiler::MAX_FRAMES + 1);

  struct Case {
    uint64_t first;
    size_t copied;
    uint64_t firstNumber;
  };
  const Case cases[] = {
      {0, Profiler::MAX_FRAMES, 1},
      {1, Profiler::MAX_FRAMES, 1},
      {10'000, 801, 10'000},
      {Profiler::MAX_FRAMES, 1, Profiler::MAX_FRAMES},
      {Profiler::MAX_FRAMES + 1, 0, 0},
      {~0ull, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<Profiler::Frame> out;
    p.framesFrom(c.first, out);
    SCOPED_TRACE(c.first);
    ASSERT_EQ(out.size(), c.copied);
    if (!out.empty()) {
      EXPECT_EQ(out.front().number, c.firstNumber);
    }
  }
  // Copies append to what the caller already holds.
  std::vector<Profiler::Frame> out(2);
  p.framesFrom(Profiler::MAX_FRAMES, out);
  EXPECT_EQ(out.size(), 3u);
}

TEST(Profiler, HottestListsAddressesByCyclesAcrossBanks) {
  Profiler p;
  p.record(0x00'0300, LDA, 0x0302, 0x1FF, 0x1FF, false, 2);
  p.record(0x02'8000, LDA, 0x8002, 0x1FF, 0x1FF, false, 5);
  p.record(0x00'0302, LDA, 0x0304, 0x1FF, 0x1FF, false, 3);
  p.record(0x00'0300, LDA, 0x0302, 0x1FF, 0x1FF, false, 2);
  p.record(0xFF'FFFF, LDA, 0x0000, 0x1FF, 0x1FF, false, 1);

  auto all = p.hottest(400);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].address, 0x02'8000u);
  EXPECT_DOUBLE_EQ(all[0].cycles, 5.0);
  // $0300 gathers its 4 cycles over two runs.
  EXPECT_EQ(all[1].address, 0x0300u);
  EXPECT_EQ(all[1].runs, 2u);
  EXPECT_EQ(all[2].address, 0x0302u);
  EXPECT_EQ(all[3].address, 0xFF'FFFFu);
  for (size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1].cycles, all[i].cycles);

  auto top = p.hottest(2);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].address, 0x02'8000u);
  EXPECT_EQ(top[1].address, 0x0300u);
  EXPECT_TRUE(p.hottest(0).empty());
}

TEST(Profiler, ClearKeepsTheRecordingSwitch) {
  Profiler p(Profiler::Isa::Cpu65816);
  p.recording = true;
  Cpu cpu{p};
  cpu.jsr(0x0300, 0x1000);
  p.endFrame();
  p.clear();
  EXPECT_TRUE(p.recording);
  EXPECT_EQ(p.isa, Profiler::Isa::Cpu65816);
  EXPECT_EQ(p.nodes.size(), 1u);
  EXPECT_TRUE(p.children.empty());
  EXPECT_EQ(p.depth, 0u);
  EXPECT_EQ(p.current, 0u);
  EXPECT_TRUE(p.frames.empty());
  EXPECT_EQ(p.framesEnded, 0u);
  EXPECT_DOUBLE_EQ(p.totalCycles, 0.0);
  EXPECT_EQ(p.instructions, 0u);
  EXPECT_EQ(p.banks[0], nullptr);
  EXPECT_EQ(p.touched, std::vector<uint32_t>{0});
  EXPECT_TRUE(p.hottest(10).empty());
}

}  // namespace

namespace {

// The bytes of an instruction are read once, the first time it runs, and the
// hottest addresses carry them.
TEST(Profiler, KeepsTheCodeOfEachAddressFromItsFirstRun) {
  Profiler p;
  uint8_t memory[3] = {0xE8, 0x00, 0x00};  // INX
  int reads = 0;
  p.readCode = [&](uint32_t) {
    ++reads;
    Profiler::Code code;
    std::copy(std::begin(memory), std::end(memory), code.bytes);
    code.recorded = true;
    return code;
  };
  Cpu cpu{p};
  cpu.step(0x0310, 0xE8, 0x0311, 0, 2);
  memory[0] = 0xC8;  // INY loaded over it
  cpu.step(0x0310, 0xC8, 0x0311, 0, 2);
  EXPECT_EQ(reads, 1);
  const auto hottest = p.hottest(1);
  ASSERT_EQ(hottest.size(), 1u);
  EXPECT_EQ(hottest[0].runs, 2u);
  EXPECT_TRUE(hottest[0].code.recorded);
  EXPECT_EQ(hottest[0].code.bytes[0], 0xE8);
  p.clear();
  cpu.step(0x0310, 0xC8, 0x0311, 0, 2);
  EXPECT_EQ(p.hottest(1)[0].code.bytes[0], 0xC8) << "a new recording reads the code again";
}

// A run loop that holds the routine's figures in locals records the same
// profile as one that tells every step to record(): calls, returns,
// interrupts and frame ends among steps whose fractional cycles add up
// differently in any other order. The loop also holds a register the code
// is read with, and puts it back only when the profiler is about to read.
template <Profiler::Isa Set>
void expectRunningRecordsAsRecord(const std::vector<uint8_t>& calls) {
  Profiler stepped(Set), running(Set);
  bool steppedWidth = true;
  bool runningWidth = true;
  bool heldWidth = true;
  auto reader = [](const bool& width) {
    return [&width](uint32_t address) {
      Profiler::Code code;
      code.bytes[0] = static_cast<uint8_t>(address);
      code.accumulator8 = width;
      code.recorded = true;
      return code;
    };
  };
  stepped.readCode = reader(steppedWidth);
  running.readCode = reader(runningWidth);
  const auto settle = [&] { runningWidth = heldWidth; };
  Profiler::Running figures = running.running();
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  uint16_t sp = 0x01FF;
  for (int i = 0; i < 4000; ++i) {
    const uint32_t pc = 0x02'0000 | (next(64) * 3);
    const double cycles = (2 + next(6)) * 10230.0 / 28000.0;
    const uint16_t before = sp;
    uint8_t opcode = LDA;
    bool interrupted = false;
    switch (next(8)) {
      case 0:
        opcode = calls[next(static_cast<uint32_t>(calls.size()))];
        sp = static_cast<uint16_t>(sp - 3);
        break;
      case 1:
        interrupted = true;
        sp = static_cast<uint16_t>(sp - 4);
        break;
      case 2:
        // A jump, with the stack as it stands: a tail call wherever it
        // leaves a routine for another's start.
        opcode = next(2) == 0 ? JMP : uint8_t(0x6C);
        break;
      case 3:
        opcode = RTS;
        if (sp < 0x01FF) sp = static_cast<uint16_t>(std::min(0x01FF, sp + 3 + static_cast<int>(next(3))));
        break;
      default:
        break;
    }
    const uint32_t target = 0x03'0000 | (next(16) * 0x100);
    steppedWidth = heldWidth = next(2) == 0;
    stepped.record(pc, opcode, target, before, sp, interrupted, cycles);
    running.recordRunning<Set>(figures, pc, opcode, target, before, sp, interrupted, cycles, settle);
    if (next(40) == 0) {
      stepped.endFrame();
      running.putBack(figures);
      running.endFrame();
      figures = running.running();
    }
  }
  running.putBack(figures);
  EXPECT_GT(stepped.nodes.size(), 20u);
  EXPECT_GT(stepped.framesEnded, 50u);
  tessan::test::expectSameProfile(running, stepped, "held in locals");
}

TEST(Profiler, FiguresHeldByTheRunLoopComeOutAsRecorded) {
  expectRunningRecordsAsRecord<Profiler::Isa::Cpu6502>({JSR, BRK});
  expectRunningRecordsAsRecord<Profiler::Isa::Cpu65816>({JSR, BRK, 0x02, 0x22, 0xFC});
}

}  // namespace
