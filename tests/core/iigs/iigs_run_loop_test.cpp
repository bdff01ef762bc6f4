// The IIgs run loop's short cuts, on small programs of our own standing in
// for the ROM: plain memory reached without the bus callbacks (which
// watchpoints must still see), and a Mockingboard served only when it says
// it is due, which must behave exactly as one served after every
// instruction: interrupts taken in the same step, the same samples and the
// same saved state.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cards/mockingboard_card.h"
#include "core/disk/iwm.h"
#include "core/iigs/iigs_machine.h"
#include "core/roms/roms.h"
#include "core/iigs/iigs_guest_programs.h"

namespace k7m::iigs {
namespace {

constexpr size_t ROM_SIZE = 2 * IIgsMemory::BANK_SIZE;

// Banks $FE-$FF; the processor starts in bank $00, which shows the top of
// bank $FF above $D000: the program at $FF00, any interrupt at $FF10.
std::vector<uint8_t> romWith(std::initializer_list<uint8_t> program) {
  std::vector<uint8_t> rom(ROM_SIZE, 0xEA);
  auto at = [&rom](uint16_t address) -> uint8_t& { return rom[IIgsMemory::BANK_SIZE + address]; };
  const uint8_t handler[] = {0xAD, 0x04, 0xC4, 0x40};  // LDA $C404; RTI
  uint16_t next = 0xFF00;
  for (uint8_t b : program) at(next++) = b;
  for (size_t i = 0; i < sizeof handler; ++i) at(static_cast<uint16_t>(0xFF10 + i)) = handler[i];
  for (uint16_t vector : {0xFFEE, 0xFFFA, 0xFFFE}) {
    at(vector) = 0x10;
    at(static_cast<uint16_t>(vector + 1)) = 0xFF;
  }
  at(0xFFFC) = 0x00;
  at(0xFFFD) = 0xFF;
  return rom;
}

std::unique_ptr<IIgsMachine> machineWith(const std::vector<uint8_t>& rom) {
  auto machine = std::make_unique<IIgsMachine>(256 * 1024);
  machine->memory->clock.seconds = 0;
  machine->init(rom.data(), rom.size(), roms::ROM_CHAR.data(), roms::ROM_CHAR.size());
  return machine;
}

std::unique_ptr<IIgsMachine> machineWithMockingboard(const std::vector<uint8_t>& rom) {
  auto machine = machineWith(rom);
  EXPECT_TRUE(machine->setSlotCard(4, "mockingboard"));
  machine->setSlotInternal(4, false);
  return machine;
}

// A machine whose ROM (kept here, as the machine reads it in place) only
// starts the program put at $00/1000, with `romCode` at $FF/2000.
struct RamProgram {
  RamProgram(std::initializer_list<uint8_t> program, std::initializer_list<uint8_t> romCode = {})
      : RamProgram(std::vector<uint8_t>(program), romCode) {}
  RamProgram(const std::vector<uint8_t>& program, std::initializer_list<uint8_t> romCode = {}) : rom(ROM_SIZE, 0xEA) {
    std::copy(romCode.begin(), romCode.end(), rom.begin() + IIgsMemory::BANK_SIZE + 0x2000);
    rom[IIgsMemory::BANK_SIZE + 0xFFFC] = 0x00;
    rom[IIgsMemory::BANK_SIZE + 0xFFFD] = 0x10;
    machine = machineWith(rom);
    uint32_t address = 0x001000;
    for (uint8_t b : program) machine->memory->poke(address++, b);
  }
  IIgsMachine* operator->() const { return machine.get(); }

  std::vector<uint8_t> rom;
  std::unique_ptr<IIgsMachine> machine;
};

// Whether two 65C816s stand at the same registers, naming the first that
// differs.
::testing::AssertionResult sameRegisters(const CPU65816& a, const CPU65816& b) {
  const struct {
    const char* name;
    unsigned left, right;
  } registers[] = {{"PC", a.pc, b.pc},    {"PBR", a.pbr, b.pbr}, {"A", a.a, b.a},   {"X", a.x, b.x},
                   {"Y", a.y, b.y},       {"SP", a.sp, b.sp},    {"D", a.d, b.d},   {"DBR", a.dbr, b.dbr},
                   {"P", a.p, b.p},       {"E", a.emulation, b.emulation},         {"waiting", a.waiting, b.waiting}};
  for (const auto& r : registers)
    if (r.left != r.right) return ::testing::AssertionFailure() << r.name << " " << r.left << " vs " << r.right;
  return ::testing::AssertionSuccess();
}

// What each instruction costs in 1 MHz cycles: a slow access one cycle,
// after waiting for the next edge when part of a cycle has gone by; the rest
// of its cycles 1,023/2,800 of one each at fast speed (1.1 times that
// outside the ROM banks), whole ones at slow speed. The figures are the
// machine's documented ones: a fast LDA from bank $00 is 1 cycle and
// 0.6075714 of the next; the same with a slow access after it 3 and 0.2056786.
TEST(IIgsRunLoop, EachInstructionIsChargedItsSlowAndFastCycles) {
  RamProgram machine(
      {
          0xAD, 0x34, 0x12,        // LDA $1234
          0xAD, 0x35, 0xC0,        // LDA $C035: one slow access
          0x5C, 0x00, 0x20, 0xFF,  // JML $FF2000
          0x9C, 0x36, 0xC0,        // $100A: STZ $C036
          0xAD, 0x34, 0x12,        // LDA $1234
          0xA9, 0x80,              // LDA #$80
          0x8D, 0x36, 0xC0,        // STA $C036
      },
      {
          0xAD, 0x34, 0x12,        // LDA $1234 in a ROM bank
          0x5C, 0x0A, 0x10, 0x00,  // JML $00100A
      });
  machine->memory->speed = 0x80;
  struct Step {
    const char* name;
    uint64_t cycles;  // whole cycles charged
    double fraction;  // of a cycle carried on
  };
  const Step steps[] = {
      {"LDA $1234, fast", 1, 0.6075714},
      {"LDA $C035: the wait for the edge, the access, the rest fast", 3, 0.2056786},
      {"JML into bank $FF, charged at the ROM's rate", 1, 0.6671071},
      {"LDA $1234 from the ROM", 2, 0.1285357},
      {"JML back into bank $00", 1, 0.7361071},
      {"STZ $C036: the wait, the access and the rest at the new speed", 5, 0.0},
      {"LDA $1234, slow", 4, 0.0},
      {"LDA #$80, slow", 2, 0.0},
      {"STA $C036: the access and the rest at the new speed", 2, 0.2056786},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const uint64_t before = machine->memory->cycles;
    machine->stepInstruction();
    EXPECT_EQ(machine->memory->cycles - before, step.cycles);
    EXPECT_NEAR(machine->memory->cycleFraction(), step.fraction, 1e-7);
  }
  EXPECT_EQ(machine->cpu->pc, 0x1015);
}

// A 5.25-inch drive turning holds the machine at 1 MHz while CYAREG asks it
// to watch slot 6.
TEST(IIgsRunLoop, TheFiveInchMotorHoldsTheMachineAtOneMegahertz) {
  for (uint8_t speed : {0x80, 0x84}) {
    SCOPED_TRACE(speed);
    RamProgram machine({
        0xA9, speed,        // LDA #speed
        0x8D, 0x36, 0xC0,   // STA $C036
        0xAD, 0xE9, 0xC0,   // LDA $C0E9: the motor on
        0xAD, 0x34, 0x12,   // LDA $1234
    });
    for (int i = 0; i < 3; ++i) machine->stepInstruction();
    const uint64_t before = machine->memory->cycles;
    machine->stepInstruction();
    EXPECT_EQ(machine->memory->cycles - before, speed == 0x84 ? 4u : 1u);
  }
}

// A motor switched off holds the machine at 1 MHz through its run-on and
// no longer: a machine run in stretches turns fast on the same instruction
// as one served after every instruction, and asks the motor again only when
// a switch or the run-on's end may have changed its answer.
TEST(IIgsRunLoop, TheSpeedTurnsFastWhereTheMotorsRunOnEnds) {
  // NOPs in the loop move where its end falls among the instructions.
  for (int nops = 0; nops < 4; ++nops) {
    SCOPED_TRACE(nops);
    std::vector<uint8_t> program = {
        0xA9, 0x84,        // LDA #$84
        0x8D, 0x36, 0xC0,  // STA $C036: fast, watching slot 6
        0xAD, 0xE9, 0xC0,  // LDA $C0E9: the motor on
        0xAD, 0xE8, 0xC0,  // LDA $C0E8: the motor off, to run on
        0xCA,              // $100B: DEX
    };
    program.insert(program.end(), static_cast<size_t>(nops), 0xEA);
    const std::initializer_list<uint8_t> loopEnd = {
        0xAD, 0x00, 0xC0,  // LDA $C000: a slow access that switches no motor
        0x80, 0x00,        // BRA $100B
    };
    program.insert(program.end(), loopEnd);
    program.back() = static_cast<uint8_t>(0x100B - (0x1000 + program.size()));
    RamProgram stretched({});
    RamProgram stepped({});
    for (RamProgram* machine : {&stretched, &stepped}) {
      uint32_t address = 0x001000;
      for (uint8_t b : program) (*machine)->memory->poke(address++, b);
    }
    int asked = 0;
    IIgsMemory& memory = *stretched->memory;
    memory.slotMotorRunsUntil = [&asked, motor = memory.slotMotorRunsUntil](int slot) {
      ++asked;
      return motor(slot);
    };
    for (int i = 0; i < 4; ++i) {
      stretched->stepInstruction();
      stepped->stepInstruction();
    }
    ASSERT_TRUE(stretched->diskController->motorOn);
    const uint64_t runOnEnds = stretched->diskController->motorOffCycle + DiskController::MOTOR_RUN_ON_CYCLES;
    asked = 0;
    while (memory.cycles < runOnEnds + 5'000) {
      const uint64_t target = memory.cycles + 7'777;
      stretched->runCycles(7'777);
      while (stepped->memory->cycles < target) stepped->step();
      ASSERT_EQ(memory.cycles, stepped->memory->cycles);
      ASSERT_EQ(memory.cycleParts, stepped->memory->cycleParts);
      ASSERT_TRUE(sameRegisters(*stretched->cpu, *stepped->cpu));
    }
    EXPECT_TRUE(memory.isFastSpeed());
    EXPECT_LE(asked, 2);
  }
}

// The conversion of processor cycles into 1 MHz ones at the speed in force
// and the program bank of the moment.
TEST(IIgsRunLoop, SlowCyclesForFollowsTheSpeedAndTheProgramBank) {
  RamProgram machine({});
  EXPECT_DOUBLE_EQ(machine->slowCyclesFor(4), 4.0);
  machine->memory->write(0xC036, 0x80);
  EXPECT_NEAR(machine->slowCyclesFor(4), 1.6075714, 1e-7);
  machine->cpu->pbr = 0xF0;
  EXPECT_NEAR(machine->slowCyclesFor(4), 1.4614286, 1e-7);
  machine->cpu->pbr = 0xEF;
  EXPECT_NEAR(machine->slowCyclesFor(10), 4.0189286, 1e-7);
}

// A loop of DEX/BNE at $00/1000, then STP; with a store to bank $E1 in the
// body when asked. Answers the 1 MHz cycles it took and the processor's.
struct LoopCycles {
  uint64_t cycles;
  uint64_t processor;
};

LoopCycles loopCycles(uint8_t speed, bool slowStore) {
  RamProgram machine(slowStore ? std::initializer_list<uint8_t>{0xA2, 0x00, 0x8F, 0x00, 0x20, 0xE1, 0xCA, 0xD0, 0xF9, 0xDB}
                               : std::initializer_list<uint8_t>{0xA2, 0x00, 0xCA, 0xD0, 0xFD, 0xDB});
  machine->memory->speed = speed;
  const uint64_t start = machine->memory->cycles;
  const uint64_t startProcessor = machine->cpu->totalCycles;
  while (!machine->cpu->stopped) machine->stepInstruction();
  return {machine->memory->cycles - start, machine->cpu->totalCycles - startProcessor};
}

TEST(IIgsRunLoop, SpeedRegisterSetsTheCycleCountOfALoop) {
  const LoopCycles slow = loopCycles(0x00, false);
  EXPECT_EQ(slow.cycles, slow.processor);
  const LoopCycles fast = loopCycles(0x80, false);
  EXPECT_NEAR(static_cast<double>(fast.cycles), static_cast<double>(fast.processor) * 0.3653571428571429 * 1.1, 1.0);

  // 256 stores to the Mega II: each one a whole 1 MHz cycle, plus the wait
  // for the edge, whatever the speed.
  const LoopCycles slowStores = loopCycles(0x00, true);
  EXPECT_EQ(slowStores.cycles, slowStores.processor);
  const LoopCycles fastStores = loopCycles(0x80, true);
  const double rest = static_cast<double>(fastStores.processor - 256) * 0.3653571428571429 * 1.1;
  EXPECT_GE(static_cast<double>(fastStores.cycles), rest + 256);
  EXPECT_LE(static_cast<double>(fastStores.cycles), rest + 512 + 1);
  EXPECT_LT(fastStores.cycles, slowStores.cycles);
}


// The profiler counts the 65C816's own cycles, whatever the speed: a call of
// LDX #$FF / DEX / BNE / RTS in bank $00's fast RAM costs 2 + 255 x 2 +
// 254 x 3 + 2 + 6 = 1,282 processor cycles at 2.8 MHz as at 1 MHz, its DEX 2
// a run. Run through the stretch and a step at a time.
TEST(IIgsRunLoop, TheProfilerCountsTheProcessorsCyclesAtEitherSpeed) {
  const std::initializer_list<uint8_t> program = {
      0x20, 0x10, 0x10,  // $1000 JSR $1010
      0xDB,              // $1003 STP
      0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA,
      0xA2, 0xFF,        // $1010 LDX #$FF
      0xCA,              // $1012 DEX
      0xD0, 0xFD,        // $1013 BNE $1012
      0x60};             // $1015 RTS
  for (const uint8_t speed : {uint8_t{0x80}, uint8_t{0x00}}) {
    for (const bool stepped : {false, true}) {
      SCOPED_TRACE(std::string(speed ? "2.8 MHz" : "1 MHz") + (stepped ? ", stepped" : ", run"));
      RamProgram machine(program);
      machine->memory->speed = speed;
      Profiler& profiler = machine->debug.profiler;
      profiler.recording = true;
      machine->setPaused(false);
      for (int i = 0; i < 10000 && !machine->cpu->stopped; ++i) {
        if (stepped) {
          machine->stepInstruction();
        } else {
          machine->runCycles(64);
        }
      }
      ASSERT_TRUE(machine->cpu->stopped);
      const Profiler::Node* leaf = nullptr;
      for (const Profiler::Node& node : profiler.nodes)
        if (node.address == 0x1010) leaf = &node;
      ASSERT_NE(leaf, nullptr);
      EXPECT_EQ(leaf->calls, 1u);
      EXPECT_DOUBLE_EQ(leaf->cycles, 1282.0);
      bool sawDex = false;
      for (const Profiler::AddressCost& cost : profiler.hottest(16)) {
        if (cost.address != 0x1012) continue;
        sawDex = true;
        EXPECT_EQ(cost.runs, 255u);
        EXPECT_DOUBLE_EQ(cost.cycles, 510.0);
      }
      EXPECT_TRUE(sawDex);
    }
  }
}
// A machine spinning on BRA at $00/1000, stepped an instruction at a time.
struct IIgsBeamInterrupts : ::testing::Test {
  IIgsBeamInterrupts() : machine({0x80, 0xFE}) {}
  uint64_t beam() const { return elapsedCycles(machine->memory->cycles, machine->frameStart); }
  RamProgram machine;
};

TEST_F(IIgsBeamInterrupts, VblRaisedAtTheFrameEnd) {
  machine->memory->write(0xC041, IIgsMemory::INTEN_VBL);
  while (!machine->memory->vblPending) {
    ASSERT_FALSE(machine->memory->interruptPending());
    machine->stepInstruction();
  }
  EXPECT_EQ(machine->frameStart, IIgsMemory::CYCLES_PER_FRAME);
  EXPECT_GE(machine->memory->cycles, IIgsMemory::CYCLES_PER_FRAME);
  EXPECT_LT(machine->memory->cycles, IIgsMemory::CYCLES_PER_FRAME + 4);
  EXPECT_TRUE(machine->memory->interruptPending());
  EXPECT_EQ(machine->memory->read(0xC046) & 0x88, 0x88);
  machine->memory->write(0xC047, 0);
  EXPECT_FALSE(machine->memory->interruptPending());
}

TEST_F(IIgsBeamInterrupts, ScanLineInterruptOncePerFrameWhenTheBeamPassesTheLine) {
  machine->memory->write(0xE19D05, 0x40);
  machine->memory->write(0xC029, 0x81);
  machine->memory->write(0xC023, IIgsMemory::VGC_SCAN_LINE_ENABLE);
  while (!machine->memory->scanLinePending) machine->stepInstruction();
  EXPECT_GE(beam(), 6u * 65);
  EXPECT_LT(beam(), 6u * 65 + 4);
  EXPECT_TRUE(machine->memory->interruptPending());
  EXPECT_EQ(machine->memory->read(0xC023) & 0xA0, 0xA0);

  machine->memory->read(0xC02E);  // reading the counter clears it
  EXPECT_FALSE(machine->memory->scanLinePending);
  while (machine->frameCount == 0) {
    machine->stepInstruction();
    ASSERT_FALSE(machine->memory->scanLinePending) << "raised twice in a frame";
  }
  while (!machine->memory->scanLinePending) machine->stepInstruction();
  EXPECT_GE(beam(), 6u * 65);
  EXPECT_LT(beam(), 6u * 65 + 4);

  // Without super hi-res at some step of the frame, the rest of it raises none.
  machine->memory->read(0xC02E);
  while (machine->frameCount == 1) machine->stepInstruction();
  machine->memory->write(0xC029, 0x01);
  machine->stepInstruction();
  machine->memory->write(0xC029, 0x81);
  while (machine->frameCount == 2) {
    machine->stepInstruction();
    ASSERT_FALSE(machine->memory->scanLinePending);
  }
}

// The trace lists each instruction the processor runs, once, stamped with
// the cycle it starts at: the VBL interrupt entered mid-loop and the idle
// cycles of WAI run no instruction and list none. The row before the
// handler's first is charged its own cycles and the entry's 7; the
// instruction the interrupt pre-empted is listed after the RTI only. Run
// through the loop and a step at a time.
TEST(IIgsRunLoop, TheTraceListsOnlyTheInstructionsRun) {
  struct Row {
    uint16_t address;
    int cycles;     // in emulation mode; WAI's idle cycles come on top
    uint16_t next;  // 0: where the interrupt left off
  };
  struct Case {
    const char* name;
    std::initializer_list<uint8_t> program;  // at $FF00
    std::vector<Row> rows;
    bool entered;  // whether the handler at $FF10 runs
    bool waits;    // whether WAI waits
  };
  const std::vector<Row> setUp = {{0xFF00, 2, 0xFF02}, {0xFF02, 4, 0xFF05}};
  const std::vector<Row> handler = {{0xFF10, 4, 0xFF13}, {0xFF13, 6, 0}};
  auto with = [](std::vector<Row> rows, const std::vector<Row>& more) {
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
  };
  const Case cases[] = {
      {"an interrupt in a busy loop",
       {0xA9, 0x08, 0x8D, 0x41, 0xC0, 0x58, 0xE8, 0x80, 0xFD},  // VBL on; CLI; INX; BRA
       with(with(setUp, {{0xFF05, 2, 0xFF06}, {0xFF06, 2, 0xFF07}, {0xFF07, 3, 0xFF06}}), handler), true, false},
      {"WAI ended by the interrupt",
       {0xA9, 0x08, 0x8D, 0x41, 0xC0, 0x58, 0xCB, 0xE8, 0x80, 0xFC},  // VBL on; CLI; WAI; INX; BRA
       with(with(setUp, {{0xFF05, 2, 0xFF06}, {0xFF06, 4, 0xFF07}, {0xFF07, 2, 0xFF08}, {0xFF08, 3, 0xFF06}}),
            handler),
       true, true},
      {"WAI ended by the line with interrupts masked",
       {0xA9, 0x08, 0x8D, 0x41, 0xC0, 0x78, 0xCB, 0x8D, 0x47, 0xC0, 0x80, 0xFA},  // SEI; WAI; STA $C047; BRA
       with(setUp, {{0xFF05, 2, 0xFF06}, {0xFF06, 4, 0xFF07}, {0xFF07, 4, 0xFF0A}, {0xFF0A, 3, 0xFF06}}), false, true},
  };
  for (const Case& c : cases) {
    for (const bool stepped : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stepped ? ", stepped" : ", run"));
      std::vector<uint8_t> rom = romWith(c.program);
      const uint8_t clearVbl[] = {0x8D, 0x47, 0xC0, 0x40};  // $FF10 STA $C047; RTI
      std::copy(std::begin(clearVbl), std::end(clearVbl), rom.begin() + IIgsMemory::BANK_SIZE + 0xFF10);
      auto machine = machineWith(rom);
      MachineDebug& debug = machine->debug;
      debug.tracing = true;
      machine->setPaused(false);
      // A frame's VBL, and a few instructions after it, at 1 MHz.
      machine->memory->speed = 0;
      for (int i = 0; i < 1000000 && machine->frameCount < 1; ++i) {
        if (stepped) {
          machine->stepInstruction();
        } else {
          machine->runCycles(50);
        }
      }
      for (int i = 0; i < 20; ++i) machine->stepInstruction();
      ASSERT_EQ(machine->frameCount, 1u);
      EXPECT_EQ(machine->cpu->interruptCount, c.entered ? 1u : 0u);
      std::vector<MachineDebug::TraceEntry> trace;
      for (uint64_t k = 0; k < debug.traceCount; ++k)
        trace.push_back(debug.trace[(debug.traceNext + MachineDebug::TRACE_SIZE - debug.traceCount + k) %
                                    MachineDebug::TRACE_SIZE]);
      ASSERT_GE(trace.size(), 7u);
      ASSERT_LT(trace.size(), MachineDebug::TRACE_SIZE) << "the ring filled";
      EXPECT_EQ(trace.front().address, 0xFF00u);
      const auto rowAt = [&c](uint32_t address) -> const Row* {
        for (const Row& row : c.rows)
          if (row.address == address) return &row;
        return nullptr;
      };
      uint32_t resume = 0;
      int entries = 0;
      int waits = 0;
      for (size_t i = 0; i + 1 < trace.size(); ++i) {
        const MachineDebug::TraceEntry& now = trace[i];
        const MachineDebug::TraceEntry& next = trace[i + 1];
        const Row* row = rowAt(now.address);
        ASSERT_NE(row, nullptr) << "row " << i << " at " << std::hex << now.address;
        const bool entry = next.address == 0xFF10;
        uint32_t expected = row->next;
        if (entry) {
          ++entries;
          resume = row->next;
          expected = 0xFF10;
        } else if (row->next == 0) {
          expected = resume;
        }
        ASSERT_EQ(next.address, expected) << "row " << i << " at " << std::hex << now.address;
        const uint64_t spent = next.cycle - now.cycle;
        const uint64_t own = static_cast<uint64_t>(row->cycles) + (entry ? 7 : 0);
        if (now.opcode == 0xCB) {
          ++waits;
          EXPECT_GT(spent, own) << "row " << i << ": the wait's idle cycles";
        } else {
          EXPECT_EQ(spent, own) << "row " << i << " at " << std::hex << now.address;
        }
      }
      EXPECT_EQ(entries, c.entered ? 1 : 0);
      if (c.waits) {
        EXPECT_GE(waits, 1);
      }
    }
  }
}

// Stepped one instruction at a time as the debugger steps, the trace lists
// the instruction of each step that runs one, at the cycle it starts: a key
// typed between two steps raises the line from outside the processor, and
// the step that follows enters the interrupt (no row); a Mockingboard's
// timer latches an interrupt the I flag keeps out, and every step after it
// runs its instruction (a row each).
TEST(IIgsRunLoop, ASteppedTraceListsTheStepsThatRunAnInstruction) {
  struct Case {
    const char* name;
    std::initializer_list<uint8_t> program;  // at $FF00
    bool mockingboard;
    bool typed;
    uint64_t entered;
  };
  const Case cases[] = {
      // LDA #$08; STA $C027 (key interrupts on); CLI; INX; BRA
      {"a key typed between two steps", {0xA9, 0x08, 0x8D, 0x27, 0xC0, 0x58, 0xE8, 0x80, 0xFD}, false, true, 1},
      // SEI; INX; BRA
      {"an interrupt latched with interrupts masked", {0x78, 0xE8, 0x80, 0xFD}, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rom = romWith(c.program);
    const uint8_t keysOff[] = {0x9C, 0x27, 0xC0, 0x40};  // $FF10 STZ $C027; RTI
    std::copy(std::begin(keysOff), std::end(keysOff), rom.begin() + IIgsMemory::BANK_SIZE + 0xFF10);
    auto machine = c.mockingboard ? machineWithMockingboard(rom) : machineWith(rom);
    if (c.mockingboard) {
      // The first 6522's timer 1, free-running every $400 cycles, interrupting.
      for (auto [reg, value] : {std::pair{0x0B, 0x40}, {0x04, 0x00}, {0x05, 0x04}, {0x0E, 0xC0}})
        machine->mockingboard->writeROM(static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
    }
    MachineDebug& debug = machine->debug;
    debug.tracing = true;
    machine->memory->speed = 0;
    struct Row {
      uint32_t address;
      uint64_t cycle;
    };
    std::vector<Row> expected;
    bool maskedAndLatched = false;
    for (int i = 0; i < 1200; ++i) {
      if (c.typed && i == 20) machine->keyDown('A');
      CPU65816& cpu = *machine->cpu;
      const Row before{static_cast<uint32_t>(cpu.pbr) << 16 | cpu.pc, cpu.totalCycles};
      const uint64_t entries = cpu.interruptCount;
      const uint64_t rows = debug.traceCount;
      machine->stepInstruction();
      if (cpu.interruptCount == entries) expected.push_back(before);
      if (cpu.irqPending && (cpu.p & CPU65816::FLAG_I)) maskedAndLatched = true;
      ASSERT_LE(debug.traceCount, rows + 1);
    }
    EXPECT_EQ(machine->cpu->interruptCount, c.entered);
    if (c.mockingboard) {
      EXPECT_TRUE(machine->cpu->irqPending);
      EXPECT_TRUE(maskedAndLatched);
    }
    ASSERT_LT(debug.traceCount, MachineDebug::TRACE_SIZE);
    ASSERT_EQ(debug.traceCount, expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
      const MachineDebug::TraceEntry& row =
          debug.trace[(debug.traceNext + MachineDebug::TRACE_SIZE - debug.traceCount + k) % MachineDebug::TRACE_SIZE];
      ASSERT_EQ(row.address, expected[k].address) << "row " << k;
      ASSERT_EQ(row.cycle, expected[k].cycle) << "row " << k;
    }
  }
}

// Plain RAM and ROM are read and written in place, yet a watchpoint on them
// stops the machine at the access.
TEST(IIgsRunLoop, WatchpointsSeePlainMemoryReachedDirectly) {
  // SEI; LDA #$5A; STA $1234; LDA $2345; BRA -2 (onto itself)
  const std::vector<uint8_t> rom = romWith({0x78, 0xA9, 0x5A, 0x8D, 0x34, 0x12, 0xAD, 0x45, 0x23, 0x80, 0xFE});
  using Type = MachineDebug::WatchpointType;
  struct Case {
    const char* name;
    bool armed;
    uint32_t address;
    Type type;
    bool write;
    uint8_t value;
  };
  const Case cases[] = {
      {"none", false, 0, Type::Read, false, 0},
      {"write to fast RAM", true, 0x1234, Type::Write, true, 0x5A},
      {"read of fast RAM", true, 0x2345, Type::Read, false, 0x77},
      {"operand fetch from the ROM", true, 0xFF04, Type::ReadWrite, false, 0x34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto machine = machineWith(rom);
    machine->memory->write(0x2345, 0x77);
    if (c.armed) machine->debug.addWatchpoint(c.address, c.address, c.type);
    machine->runCycles(500);
    EXPECT_EQ(machine->memory->peek(0x1234), 0x5A);
    EXPECT_EQ(machine->paused, c.armed);
    EXPECT_EQ(machine->debug.watchHit, c.armed);
    if (!c.armed) continue;
    EXPECT_EQ(machine->debug.watchHitAddress, c.address);
    EXPECT_EQ(machine->debug.watchHitIsWrite, c.write);
    EXPECT_EQ(machine->debug.watchHitValue, c.value);
  }
}

// A breakpoint's condition is decided where the machine would stop: a false
// one lets it run on at full speed in the same instruction stream, with no
// stop and no hit recorded; a true one, or one that cannot be evaluated,
// stops it just as the breakpoint alone would. The loop passes its armed
// instruction every few cycles.
TEST(IIgsRunLoop, ConditionsAreDecidedWhereTheMachineWouldStop) {
  // SEI; loop: INX; STA $1234; BRA loop
  const std::vector<uint8_t> rom = romWith({0x78, 0xE8, 0x8D, 0x34, 0x12, 0x80, 0xFA});
  constexpr uint32_t LOOP = 0x00FF01;
  using Type = MachineDebug::WatchpointType;
  enum class Arm { Address, Range, Watch };
  struct Case {
    const char* name;
    Arm arm;
    const char* condition;
    bool stops;
    uint8_t x;  // where it stops
  };
  const Case cases[] = {
      {"address, false", Arm::Address, "A == $12345", false, 0},
      {"address, true once X is 5", Arm::Address, "X == 5", true, 5},
      {"address, an error", Arm::Address, "X == (", true, 0},
      {"address, blanks are no condition", Arm::Address, "  ", true, 0},
      {"range, false", Arm::Range, "X == 300", false, 0},
      {"watchpoint, false", Arm::Watch, "X == 300", false, 0},
      {"watchpoint, true after the third store", Arm::Watch, "X == 3", true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto machine = machineWith(rom);
    MachineDebug& debug = machine->debug;
    switch (c.arm) {
      case Arm::Address:
        debug.addBreakpoint(LOOP);
        debug.setBreakpointCondition(LOOP, c.condition);
        break;
      case Arm::Range:
        // Entered at every pass: the branch leaves it.
        debug.addBreakpointRange(LOOP, LOOP + 1, false);
        debug.setBreakpointRangeCondition(LOOP, LOOP + 1, c.condition);
        break;
      case Arm::Watch:
        debug.addWatchpoint(0x1234, 0x1234, Type::Write);
        debug.setWatchpointCondition(0x1234, 0x1234, Type::Write, c.condition);
        break;
    }
    const uint64_t start = machine->memory->cycles;
    constexpr int RUNS = 60;  // a second of the machine's time
    int runs = 0;
    while (runs < RUNS && !machine->paused) {
      machine->runCycles(17030);
      ++runs;
    }
    EXPECT_EQ(machine->paused, c.stops);
    if (!c.stops) {
      EXPECT_GE(machine->memory->cycles, start + uint64_t(RUNS) * 17030) << "the machine fell behind";
      EXPECT_FALSE(debug.breakpointHit || debug.watchHit);
      continue;
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(static_cast<uint8_t>(machine->cpu->x), c.x);
    if (c.arm == Arm::Watch) {
      EXPECT_TRUE(debug.watchHit);
      EXPECT_EQ(debug.watchHitAddress, 0x1234u);
    } else {
      EXPECT_TRUE(debug.breakpointHit);
      EXPECT_EQ(debug.breakpointHitAddress, LOOP);
      EXPECT_EQ(uint32_t(machine->cpu->pbr) << 16 | machine->cpu->pc, LOOP);
    }
  }
}

// A wait for a key, LDA $C000 / BPL, with a breakpoint on PEEK($C000) >= $80
// at its read: the condition reads the keyboard as the processor would,
// without taking the key, so the machine stops when a key comes and before
// the read takes it. The same in the form the machine decides and in the
// form only the full look reads.
TEST(IIgsRunLoop, AConditionOnTheKeyboardStopsTheWaitWhenAKeyComes) {
  // $1000: LDA $C000; BPL $1000; STA $C010; INC $2000; BRA $1000
  const std::vector<uint8_t> program = {0xAD, 0x00, 0xC0, 0x10, 0xFB, 0x8D, 0x10, 0xC0,
                                        0xEE, 0x00, 0x20, 0x80, 0xF3};
  for (const char* condition : {"PEEK($C000) >= $80", "0 + (PEEK($C000) >= $80)"}) {
    SCOPED_TRACE(condition);
    RamProgram machine(program);
    machine->debug.addBreakpoint(0x001000);
    machine->debug.setBreakpointCondition(0x001000, condition);
    for (int i = 0; i < 10; ++i) machine->runCycles(17030);
    ASSERT_FALSE(machine->paused) << "stopped with no key";
    machine->keyDown('Q');
    for (int i = 0; i < 10 && !machine->paused; ++i) machine->runCycles(17030);
    ASSERT_TRUE(machine->paused);
    EXPECT_EQ(uint32_t(machine->cpu->pbr) << 16 | machine->cpu->pc, 0x001000u);
    EXPECT_TRUE(machine->debug.breakpointHit);
    EXPECT_EQ(machine->memory->peek(0x2000), 0) << "the key was taken";
    EXPECT_EQ(machine->memory->peek(0xC000), 0x80 | 'Q');
  }
}

// A condition's A is as wide as the processor makes it, as the register card
// shows it: in emulation mode, or with M set, the low byte alone, so that
// A == $C1 holds with A = $C1 and B = $01; with M clear all sixteen bits.
// ACCUM is the whole accumulator in every mode. The same in the form the
// machine decides and in the form only the full look reads.
TEST(IIgsRunLoop, AConditionsAccumulatorIsAsWideAsTheProcessorMakesIt) {
  // $1000: NOP; BRA $1000
  const std::vector<uint8_t> program = {0xEA, 0x80, 0xFD};
  struct Case {
    bool emulation;
    uint8_t p;
    const char* condition;
    bool stops;
  };
  const Case cases[] = {
      {true, 0x34, "A == $C1", true},         {true, 0x34, "A == $1C1", false},
      {true, 0x34, "ACCUM == $1C1", true},    {true, 0x34, "ACCUM == $C1", false},
      {false, 0x04, "A == $1C1", true},       {false, 0x04, "A == $C1", false},
      {false, 0x34, "A == $C1", true},        {false, 0x34, "ACCUM == $1C1", true},
      {false, 0x04, "A > $FF && X == $FF", true},
  };
  for (const Case& c : cases) {
    for (const bool full : {false, true}) {
      const std::string condition = full ? std::string("0 + (") + c.condition + ")" : c.condition;
      SCOPED_TRACE(condition + (c.emulation ? ", emulation" : ", native"));
      RamProgram machine(program);
      CPU65816& cpu = *machine->cpu;
      cpu.setEmulation(c.emulation);
      cpu.setP(c.p);
      cpu.a = 0x01C1;
      cpu.setX(0xFF);
      machine->debug.addBreakpoint(0x001001);
      machine->debug.setBreakpointCondition(0x001001, condition);
      for (int i = 0; i < 4 && !machine->paused; ++i) machine->runCycles(17030);
      EXPECT_EQ(machine->paused, c.stops);
      EXPECT_EQ(cpu.a, 0x01C1);
    }
  }
}

// A breakpoint's condition over registers, flags and bytes of memory is
// decided inside the stretch, on the processor's own registers: every run
// must end as the run loop's full look at the same condition ends it (the
// text written so that only that look can read it), on the same instruction
// and cycle with the same registers (and, when profiling, the same figures),
// the full look asked only for the stop that stands. Random conditions over
// random 65C816 states, in both modes and all widths, at a breakpoint after
// a plain instruction, after a slow access and after a store to the Mega
// II's RAM.
TEST(IIgsRunLoop, ConditionsDecidedInTheStretchStopWhereTheFullLookStops) {
  // loop: INX; DEY; INC A; STA $1234; STA $0400 (shadowed: slow);
  // STA $E02000 (the Mega II's RAM); BRA loop
  const std::initializer_list<uint8_t> program = {0xE8, 0x88, 0x1A, 0x8D, 0x34, 0x12, 0x8D, 0x00, 0x04,
                                                  0x8F, 0x00, 0x20, 0xE0, 0x80, 0xF1};
  const uint32_t stops[] = {0x001003, 0x001009, 0x00100D, 0x001001};
  struct Start {
    bool emulation;
    uint8_t p;
    uint16_t a, x, y, sp;
    uint8_t memory[4];  // at $1234, $011234, $E00400, $E02000
    bool profiling;
    bool temporary;  // the temporary breakpoint at the same address
  };
  const uint32_t bytes[] = {0x001234, 0x011234, 0xE00400, 0xE02000};
  struct Report {
    bool paused = false;
    uint64_t cycles = 0;
    uint32_t cycleParts = 0;
    bool hit = false;
    bool tempHit = false;
    uint32_t hitAddress = 0;
    uint32_t frames = 0;
    uint8_t memory[4] = {};
    uint64_t profiled = 0;
    double profiledCycles = 0;
    bool operator==(const Report&) const = default;
  };
  struct Run {
    Report report;
    int looks = 0;
    RamProgram machine;
  };
  auto run = [&](const Start& s, uint32_t stop, const std::string& condition, Run& r) {
    MachineDebug& debug = r.machine->debug;
    CPU65816& cpu = *r.machine->cpu;
    cpu.setEmulation(s.emulation);
    cpu.setP(s.p);
    cpu.a = s.a;
    cpu.setX(s.x);
    cpu.setY(s.y);
    cpu.setSP(s.sp);
    for (int i = 0; i < 4; ++i) r.machine->memory->poke(bytes[i], s.memory[i]);
    debug.addBreakpoint(stop);
    debug.setBreakpointCondition(stop, condition);
    if (s.temporary) debug.setTempBreakpoint(stop);
    debug.profiler.recording = s.profiling;
    const auto look = debug.conditionView;
    debug.conditionView = [&r, look](MachineView& view) {
      ++r.looks;
      look(view);
    };
    r.machine->setPaused(false);
    // One run: a stretch that starts at an armed address takes the full look.
    r.machine->runCycles(4 * 17030);
    r.report = {r.machine->paused, r.machine->memory->cycles, r.machine->memory->cycleParts, debug.breakpointHit,
                debug.tempHit, debug.breakpointHitAddress, r.machine->frameCount};
    for (int i = 0; i < 4; ++i) r.report.memory[i] = r.machine->memory->peek(bytes[i]);
    r.report.profiled = debug.profiler.instructions;
    r.report.profiledCycles = debug.profiler.totalCycles;
  };

  std::mt19937 random(816);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  auto hex = [](uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "$%X", value);
    return std::string(text);
  };
  // The ends of a register's ranges, which the loop's own decision on a
  // first test must treat as the full look does.
  const char* const edges[] = {"X >= 0",       "X < 0",         "X != $100",   "Y <= $FFFF",        "SP > $FFFF",
                               "A == $10000",  "A != $FFFF",    "X > -1",      "X >= $80000000",    "Y < $7FFFFFFF",
                               "SP != 0 && A", "X == 0 || Y == 0", "A >= 0 && X < 0", "X <= $7FFFFFFF"};
  for (const char* edge : edges) {
    for (const bool emulation : {false, true}) {
      SCOPED_TRACE(std::string(edge) + (emulation ? ", emulation" : ", native"));
      const Start s{emulation, CPU65816::FLAG_I, 0xFFFF, 0xFF, 0x100, 0x1FF, {}, false, false};
      Run quick{{}, 0, RamProgram(program)};
      Run full{{}, 0, RamProgram(program)};
      run(s, stops[0], edge, quick);
      run(s, stops[0], std::string("0 + (") + edge + ")", full);
      ASSERT_TRUE(quick.report == full.report) << "paused " << quick.report.paused << "/" << full.report.paused;
      ASSERT_TRUE(sameRegisters(*quick.machine->cpu, *full.machine->cpu));
    }
  }

  int stopped = 0;
  int ranOn = 0;
  constexpr int TRIALS = 400;
  for (int trial = 0; trial < TRIALS; ++trial) {
    Start s{};
    s.emulation = below(4) == 0;
    s.p = static_cast<uint8_t>(random() | CPU65816::FLAG_I);
    s.a = static_cast<uint16_t>(random());
    s.x = static_cast<uint16_t>(random());
    s.y = static_cast<uint16_t>(random());
    s.sp = static_cast<uint16_t>(random());
    for (uint8_t& b : s.memory) b = static_cast<uint8_t>(random());
    s.profiling = below(4) == 0;
    s.temporary = below(10) == 0;
    const uint32_t stop = stops[below(std::size(stops))];
    // The registers as the loop leaves them at its k-th pass, near enough
    // for a test against them to come true now and then.
    const bool wideA = !s.emulation && !(s.p & CPU65816::FLAG_M);
    const bool wideIndex = !s.emulation && !(s.p & CPU65816::FLAG_X);
    auto passes = [&] { return below(3) == 0 ? below(0x10000) : below(24); };
    auto valueOf = [&](int source) -> uint32_t {
      const uint32_t k = passes();
      switch (source) {
        case 0:
          return wideA ? (s.a + k) & 0xFFFF : (s.a & 0xFF00) | ((s.a + k) & 0xFF);
        case 1:
          return (s.x + k) & (wideIndex ? 0xFFFF : 0xFF);
        case 2:
          return (s.y - k) & (wideIndex ? 0xFFFF : 0xFF);
        case 3:
          return s.emulation ? 0x100 | (s.sp & 0xFF) : s.sp + below(2);
        case 4:
          return below(2) ? s.p : below(0x100);
        case 5:
          return stop + below(2);
        default:
          return below(2) ? (s.a + k) & 0xFF : s.memory[below(4)];
      }
    };
    const char* names[] = {"A", "X", "Y", "SP", "P", "PC"};
    const char* flags[] = {"N", "V", "B", "D", "I", "Z", "C"};
    const char* peeks[] = {"PEEK($1234)", "PEEK($001235)", "PEEK($011234)", "PEEK($E00400)",
                           "PEEK($E02000)", "PEEK($FF1000)", "PEEK($E0C000)"};
    const char* ops[] = {"==", "==", "==", "!=", "<", ">", "<=", ">="};
    bool looksAtInput = false;
    std::string condition;
    const uint32_t tests = below(2) ? 1 : 2 + below(3);
    const char* join = below(2) ? " && " : " || ";
    for (uint32_t t = 0; t < tests; ++t) {
      if (t > 0) condition += join;
      const uint32_t kind = below(10);
      if (kind == 0) {
        condition += flags[below(std::size(flags))];
        continue;
      }
      std::string left;
      uint32_t value;
      if (kind < 3) {
        const uint32_t p = below(std::size(peeks));
        left = peeks[p];
        looksAtInput |= p == std::size(peeks) - 1;
        value = valueOf(6);
      } else {
        const int source = static_cast<int>(below(std::size(names)));
        left = names[source];
        value = valueOf(source);
      }
      const char* op = ops[below(std::size(ops))];
      condition += below(4) ? left + " " + op + " " + hex(value) : hex(value) + " " + op + " " + left;
    }
    SCOPED_TRACE(condition + " at " + hex(stop) + (s.emulation ? ", emulation" : ", native") +
                 " P=" + hex(s.p) + " A=" + hex(s.a) + " X=" + hex(s.x) + " Y=" + hex(s.y) + " SP=" + hex(s.sp) +
                 (s.profiling ? ", profiling" : "") + (s.temporary ? ", temporary breakpoint too" : ""));
    Run quick{{}, 0, RamProgram(program)};
    Run full{{}, 0, RamProgram(program)};
    run(s, stop, condition, quick);
    run(s, stop, "0 + (" + condition + ")", full);
    ASSERT_TRUE(quick.report == full.report)
        << "paused " << quick.report.paused << "/" << full.report.paused << ", cycles " << quick.report.cycles << "/"
        << full.report.cycles << ", profiled " << quick.report.profiled << "/" << full.report.profiled;
    ASSERT_TRUE(sameRegisters(*quick.machine->cpu, *full.machine->cpu));
    if (quick.report.paused) {
      ++stopped;
      EXPECT_EQ(uint32_t(quick.machine->cpu->pbr) << 16 | quick.machine->cpu->pc, stop);
    } else {
      ++ranOn;
    }
    // Decided in the stretch: the full look only for the stop that stands
    // (at the temporary stop too, which names the breakpoint it meets).
    if (!looksAtInput) {
      EXPECT_LE(quick.looks, quick.report.paused ? 1 : 0);
    }
  }
  // Both ends are reached often enough to mean something.
  EXPECT_GT(stopped, TRIALS / 5);
  EXPECT_GT(ranOn, TRIALS / 5);
}

// Step out of a routine stopped after it pushed registers, with a call of its
// own after the pulls: in native mode out of a JSL to its RTL, in emulation
// mode out of a JSR in page 1.
TEST(IIgsRunLoop, StepOutRunsToTheRoutinesOwnReturn) {
  struct Case {
    const char* name;
    std::initializer_list<uint8_t> program;  // at $FF00
    std::vector<uint8_t> routine;            // at $FF40
    uint32_t returnsTo;
    uint16_t sp;
  };
  const Case cases[] = {
      // CLC; XCE; REP #$30; LDX #$1F00; TXS; JSL $00/FF40; BRA *
      // PHA; PHX; NOP; PLX; PLA; JSR $FF60; RTL
      {"native, long call",
       {0x18, 0xFB, 0xC2, 0x30, 0xA2, 0x00, 0x1F, 0x9A, 0x22, 0x40, 0xFF, 0x00, 0x80, 0xFE},
       {0x48, 0xDA, 0xEA, 0xFA, 0x68, 0x20, 0x60, 0xFF, 0x6B},
       0x00FF0C,
       0x1F00},
      // LDX #$F0; TXS; JSR $FF40; BRA *
      // PHA; PHA; NOP; PLA; PLA; JSR $FF60; RTS
      {"emulation, short call",
       {0xA2, 0xF0, 0x9A, 0x20, 0x40, 0xFF, 0x80, 0xFE},
       {0x48, 0x48, 0xEA, 0x68, 0x68, 0x20, 0x60, 0xFF, 0x60},
       0x00FF06,
       0x01F0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rom = romWith(c.program);
    for (size_t i = 0; i < c.routine.size(); ++i) rom[IIgsMemory::BANK_SIZE + 0xFF40 + i] = c.routine[i];
    rom[IIgsMemory::BANK_SIZE + 0xFF60] = 0xE8;  // INX
    rom[IIgsMemory::BANK_SIZE + 0xFF61] = 0x60;  // RTS
    auto machine = machineWith(rom);
    machine->debug.addBreakpoint(0x00FF42);
    machine->runCycles(500);
    ASSERT_TRUE(machine->paused);
    ASSERT_EQ((machine->cpu->pbr << 16 | machine->cpu->pc), 0x00FF42u);
    machine->debug.removeBreakpoint(0x00FF42);

    machine->stepOut();
    EXPECT_FALSE(machine->paused);
    machine->runCycles(500);
    ASSERT_TRUE(machine->paused);
    EXPECT_EQ((machine->cpu->pbr << 16 | machine->cpu->pc), c.returnsTo);
    EXPECT_EQ(machine->cpu->sp, c.sp);
    EXPECT_TRUE(machine->debug.tempHit);
  }
}

// One 6522 register write, or one AY register through the first 6522's
// ports (latch the number, then write the value).
struct Write {
  int step;
  uint8_t offset;
  uint8_t value;
};

std::vector<Write> program() {
  std::vector<Write> writes;
  auto psg = [&writes](int step, uint8_t reg, uint8_t value) {
    for (auto [offset, v] : {std::pair<uint8_t, uint8_t>{1, reg}, {0, 7}, {0, 4}, {1, value}, {0, 6}, {0, 4}})
      writes.push_back({step, offset, v});
  };
  writes.push_back({100, 0x03, 0xFF});  // port directions: out
  writes.push_back({100, 0x02, 0x07});
  psg(120, 0, 0x40);
  psg(120, 7, 0x3E);
  psg(120, 8, 0x0F);
  writes.push_back({200, 0x0B, 0x40});  // timer 1 free-running
  writes.push_back({200, 0x0E, 0xC0});  // its interrupt enabled
  writes.push_back({200, 0x04, 0x34});
  writes.push_back({200, 0x05, 0x12});
  writes.push_back({30000, 0x06, 0xC7});  // a shorter period from the next reload
  writes.push_back({30000, 0x07, 0x00});
  psg(45000, 8, 0x00);                    // silence
  writes.push_back({60000, 0x0E, 0x40});  // interrupt off
  psg(70000, 8, 0x0C);
  return writes;
}

TEST(IIgsRunLoop, ScheduledMockingboardMatchesOneServedEveryInstruction) {
  const std::vector<uint8_t> rom = romWith({0x58, 0xEA, 0x80, 0xFD});  // CLI; NOP; BRA -3
  auto scheduled = machineWithMockingboard(rom);
  auto everyStep = machineWithMockingboard(rom);
  ASSERT_NE(scheduled->mockingboard, nullptr);
  ASSERT_NE(everyStep->mockingboard, nullptr);
  const std::vector<Write> writes = program();
  size_t next = 0;
  std::vector<float> a(2 * 400);
  std::vector<float> b(2 * 400);
  for (int step = 0; step < 90000; ++step) {
    SCOPED_TRACE(step);
    for (; next < writes.size() && writes[next].step == step; ++next) {
      scheduled->mockingboard->writeROM(writes[next].offset, writes[next].value);
      everyStep->mockingboard->writeROM(writes[next].offset, writes[next].value);
    }
    scheduled->step();
    everyStep->step();
    everyStep->mockingboard->update(0);
    ASSERT_EQ(scheduled->memory->cycles, everyStep->memory->cycles);
    ASSERT_EQ(scheduled->cpu->interruptCount, everyStep->cpu->interruptCount);
    ASSERT_EQ(scheduled->cpu->pc, everyStep->cpu->pc);
    if (step % 1000 == 999) {
      scheduled->mockingboard->consumeStereoSamples(a.data(), 400);
      everyStep->mockingboard->consumeStereoSamples(b.data(), 400);
      ASSERT_EQ(a, b);
    }
  }
  EXPECT_GT(scheduled->cpu->interruptCount, 50u);
  size_t sizeA = 0;
  size_t sizeB = 0;
  const uint8_t* stateA = scheduled->exportState(&sizeA);
  const std::vector<uint8_t> savedA(stateA, stateA + sizeA);
  const uint8_t* stateB = everyStep->exportState(&sizeB);
  EXPECT_EQ(savedA, std::vector<uint8_t>(stateB, stateB + sizeB));
}

// The processor programs a Mockingboard through its slot's $Cn00 page while
// the slot is set to the card; showing the built-in firmware, the page takes
// no writes.
TEST(IIgsRunLoop, WritesToTheSlotPageReachTheCardSetToAnswerThere) {
  for (bool internal : {false, true}) {
    SCOPED_TRACE(internal);
    auto machine = machineWithMockingboard(romWith({0x78, 0x80, 0xFE}));
    machine->setSlotInternal(4, internal);
    machine->memory->write(0x00C48E, 0xA0);  // second 6522: timer 2 interrupts on
    machine->memory->write(0xE0C40B, 0x40);  // first: timer 1 free-running
    EXPECT_EQ(machine->mockingboard->getVIA(1).getIER(), internal ? 0x00 : 0x20);
    EXPECT_EQ(machine->mockingboard->getVIA(0).getACR(), internal ? 0x00 : 0x40);
  }
}

// Ctrl-Reset reaches a Mockingboard in a slot through the bus's reset line:
// its 6522s stop interrupting (the timers count on) and the sound chips fall
// silent.
TEST(IIgsRunLoop, WarmResetQuietensTheMockingboard) {
  const std::vector<uint8_t> rom = romWith({0x78, 0x80, 0xFE});  // SEI; BRA -2
  auto machine = machineWithMockingboard(rom);
  MockingboardCard& card = *machine->mockingboard;
  for (uint8_t via : {0x00, 0x80}) {
    for (auto [reg, value] : {std::pair{0x03, 0xFF}, {0x02, 0x07}, {0x00, 0x04}, {0x0B, 0x40}, {0x04, 0x00},
                              {0x05, 0x04}, {0x0E, 0xC0}, {0x01, 0x08}, {0x00, 0x07}, {0x00, 0x04}, {0x01, 0x0F},
                              {0x00, 0x06}, {0x00, 0x04}}) {
      card.writeROM(static_cast<uint8_t>(via | reg), static_cast<uint8_t>(value));
    }
  }
  machine->runCycles(5000);
  ASSERT_TRUE(card.isIRQActive());
  ASSERT_EQ(card.getPSG(0).getRegister(8), 0x0F);
  machine->warmReset();
  machine->runCycles(5000);
  EXPECT_FALSE(card.isIRQActive());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(card.getVIA(i).getIER(), 0) << i;
    EXPECT_EQ(card.getVIA(i).getACR(), 0) << i;
    EXPECT_EQ(card.getVIA(i).getDDRB(), 0) << i;
    EXPECT_EQ(card.getVIA(i).getT1Latch(), 0x0400) << i;
    EXPECT_EQ(card.getPSG(i).getRegister(8), 0) << i;
  }
}

// The chips that foresee their next interrupt and sleep until it are run
// beside the same machine bringing them up to date after every
// instruction: every instruction ends at the same cycle with the same
// interrupts taken, the chips sound the same and save the same state.
TEST(IIgsRunLoop, DevicesWakingForTheirInterruptsMatchOnesServedEveryInstruction) {
  struct Case {
    const char* name;
    std::vector<uint8_t> rom;
    bool mockingboard;
    std::function<void(IIgsMachine&)> serve;
    // Whether the machine served only when due has held its device back
    // (a look that changes nothing).
    std::function<bool(IIgsMachine& whenDue, IIgsMachine& everyStep)> heldBack;
    // Interrupt counts the program keeps in bank 0.
    std::vector<uint16_t> counters;
  };
  const Case cases[] = {
      {"sound chip", test::soundProgram(), false, [](IIgsMachine& m) { m.memory->sound.catchUp(); },
       [](IIgsMachine& m, IIgsMachine&) { return m.memory->sound.pendingCycles() != 0; },
       {0x0300, 0x0301, 0x0302, 0x0303, 0x0305, 0x0307}},
      {"Mockingboard timers", test::timerProgram(), true, [](IIgsMachine& m) { m.mockingboard->update(0); },
       [](IIgsMachine& m, IIgsMachine& served) {
         return m.mockingboard->peekROM(0x04) != served.mockingboard->peekROM(0x04);
       },
       {0x20, 0x21, 0x22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<IIgsMachine> machines[2];
    for (auto& machine : machines) machine = c.mockingboard ? machineWithMockingboard(c.rom) : machineWith(c.rom);
    IIgsMachine& whenDue = *machines[0];
    IIgsMachine& everyStep = *machines[1];
    std::vector<float> a(2 * 400);
    std::vector<float> b(2 * 400);
    int held = 0;
    constexpr int STEPS = 150000;
    for (int step = 0; step < STEPS; ++step) {
      SCOPED_TRACE(step);
      whenDue.step();
      everyStep.step();
      c.serve(everyStep);
      ASSERT_EQ(whenDue.memory->cycles, everyStep.memory->cycles);
      ASSERT_EQ(whenDue.cpu->interruptCount, everyStep.cpu->interruptCount);
      ASSERT_EQ(whenDue.cpu->pc, everyStep.cpu->pc);
      if (c.heldBack(whenDue, everyStep)) ++held;
      if (step % 5000 == 4999) {
        whenDue.memory->sound.generateSamples(a.data(), 400, 48000);
        everyStep.memory->sound.generateSamples(b.data(), 400, 48000);
        ASSERT_EQ(a, b);
        if (c.mockingboard) {
          whenDue.mockingboard->consumeStereoSamples(a.data(), 400);
          everyStep.mockingboard->consumeStereoSamples(b.data(), 400);
          ASSERT_EQ(a, b);
        }
      }
    }
    for (uint16_t counter : c.counters) EXPECT_GT(whenDue.memory->peek(counter), 3) << "counter at " << counter;
    EXPECT_GT(held, STEPS / 2) << "the device was served after every instruction";
    size_t sizeA = 0;
    size_t sizeB = 0;
    const uint8_t* stateA = whenDue.exportState(&sizeA);
    const std::vector<uint8_t> savedA(stateA, stateA + sizeA);
    const uint8_t* stateB = everyStep.exportState(&sizeB);
    EXPECT_EQ(savedA, std::vector<uint8_t>(stateB, stateB + sizeB));
  }
}

// Programs that spin the 3.5-inch drive up and poll the IWM's data register
// for the disk's bytes (the second reading the status register between
// them, SEL turning the head to the other side under the sense line), run
// in stretches of random length beside the same machine stepped with every
// access on the bus callbacks (a watchpoint armed where the program never
// goes): each run ends at the same cycle with the same registers and bytes
// read, and both save the same state.
TEST(IIgsRunLoop, DiskPollsServedInTheLoopMatchOnesThroughTheBus) {
  const std::vector<uint8_t> polls = {
      0x78,              // SEI
      0xA9, 0x40,        // LDA #$40
      0x8D, 0x31, 0xC0,  // STA $C031: the 3.5-inch drives
      0xAD, 0xE9, 0xC0,  // LDA $C0E9: the IWM's motor on
      0xAD, 0xE3, 0xC0,  // LDA $C0E3: CA1 up
      0xAD, 0xE7, 0xC0,  // LDA $C0E7: LSTRB up
      0xAD, 0xE6, 0xC0,  // LDA $C0E6: and down, the drive's motor on
      0xAD, 0xEE, 0xC0,  // LDA $C0EE: Q7 low
      0xAD, 0xEC, 0xC0,  // LDA $C0EC: Q6 low
      0xA2, 0x00,        // LDX #0
      0xAD, 0xEC, 0xC0,  // loop: LDA $C0EC
      0x10, 0xFB,        // BPL loop
      0x9D, 0x00, 0x20,  // STA $2000,X
      0xE8,              // INX
      0x80, 0xF5,        // BRA loop
  };
  const std::vector<uint8_t> pollsAndStatus = {
      0x78,              // SEI
      0xA9, 0x40,        // LDA #$40
      0x8D, 0x31, 0xC0,  // STA $C031: the 3.5-inch drives
      0xAD, 0xE9, 0xC0,  // LDA $C0E9: the IWM's motor on
      0xAD, 0xE3, 0xC0,  // LDA $C0E3: CA1 up
      0xAD, 0xE7, 0xC0,  // LDA $C0E7: LSTRB up
      0xAD, 0xE6, 0xC0,  // LDA $C0E6: and down, the drive's motor on
      0xAD, 0xE2, 0xC0,  // LDA $C0E2: CA1 down
      0xAD, 0xE5, 0xC0,  // LDA $C0E5: CA2 up, the sense line picks a side
      0xAD, 0xEE, 0xC0,  // LDA $C0EE: Q7 low
      0xA2, 0x00,        // LDX #0
      0xAD, 0xEC, 0xC0,  // loop: LDA $C0EC: Q6 low
      0xAD, 0xEC, 0xC0,  // poll: LDA $C0EC
      0x10, 0xFB,        // BPL poll
      0x9D, 0x00, 0x20,  // STA $2000,X
      0xE8,              // INX
      0xAD, 0xED, 0xC0,  // LDA $C0ED: Q6 high
      0x8A,              // TXA
      0x4A,              // LSR A
      0xA9, 0x80,        // LDA #$80
      0x6A,              // ROR A: SEL from bit 0 of X
      0x8D, 0x31, 0xC0,  // STA $C031
      0xAD, 0xEE, 0xC0,  // LDA $C0EE: the status, the head to SEL's side
      0xAD, 0xEE, 0xC0,  // LDA $C0EE
      0x80, 0xE1,        // BRA loop
  };
  for (const std::vector<uint8_t>* code : {&polls, &pollsAndStatus}) {
    SCOPED_TRACE(code == &polls ? "polls" : "polls and status");
    std::mt19937 random(35);
    std::vector<uint8_t> disk(819200);
    for (uint8_t& byte : disk) byte = static_cast<uint8_t>(random());
    RamProgram stretched(*code);
    RamProgram stepped(*code);
    for (const RamProgram* machine : {&stretched, &stepped})
      ASSERT_TRUE((*machine)->insert35Disk(0, disk.data(), disk.size(), "disk.po"));
    stepped->debug.addWatchpoint(0x030000, 0x030000, MachineDebug::WatchpointType::ReadWrite);
    int sides = 0;
    for (int run = 0; run < 400; ++run) {
      SCOPED_TRACE(run);
      const auto count = static_cast<int32_t>(std::uniform_int_distribution<int>(1, 3000)(random));
      const uint64_t target = stretched->memory->cycles + static_cast<uint64_t>(count);
      stretched->runCycles(count);
      while (stepped->memory->cycles < target) stepped->step();
      ASSERT_EQ(stretched->memory->cycles, stepped->memory->cycles);
      ASSERT_EQ(stretched->memory->cycleParts, stepped->memory->cycleParts);
      ASSERT_TRUE(sameRegisters(*stretched->cpu, *stepped->cpu));
      ASSERT_EQ(stretched->diskController->latch35, stepped->diskController->latch35);
      sides |= 1 << stretched->diskController->drive1.side;
    }
    int bytesRead = 0;
    for (uint32_t address = 0x2000; address < 0x2100; ++address) {
      ASSERT_EQ(stretched->memory->peek(address), stepped->memory->peek(address)) << address;
      if (stretched->memory->peek(address) & 0x80) ++bytesRead;
    }
    EXPECT_EQ(bytesRead, 256) << "the disk's bytes were not read";
    if (code == &pollsAndStatus) {
      EXPECT_EQ(sides, 3) << "the head stayed on one side";
    }
    size_t sizeA = 0;
    size_t sizeB = 0;
    const uint8_t* stateA = stretched->exportState(&sizeA);
    const std::vector<uint8_t> savedA(stateA, stateA + sizeA);
    const uint8_t* stateB = stepped->exportState(&sizeB);
    EXPECT_EQ(savedA, std::vector<uint8_t>(stateB, stateB + sizeB));
  }
}

// Programs that keep the devices busy, run in stretches of random length
// beside the same machine served after every instruction: each run ends on
// the same instruction at the same cycle, with the same interrupts taken,
// the same frames and sound, and the same saved state.
TEST(IIgsRunLoop, StretchesMatchAMachineServedAfterEveryInstruction) {
  struct Case {
    const char* name;
    std::vector<uint8_t> rom;
    bool mockingboard;
    std::vector<uint16_t> counters;  // interrupts counted (or samples read) in bank 0
  };
  const Case cases[] = {
      {"video interrupts", test::videoProgram(), false, {0x20, 0x21, 0x22, 0x23}},
      {"sound chip read", test::docPollingProgram(), false, {0x14, 0x15}},
      {"sound chip", test::soundProgram(), false, {0x0300, 0x0301, 0x0302, 0x0303, 0x0305, 0x0307}},
      {"Mockingboard timers", test::timerProgram(), true, {0x20, 0x21, 0x22}},
      {"the Mega II's RAM at fast speed", test::megaIIProgram(), false, {0x11, 0x22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&c] { return c.mockingboard ? machineWithMockingboard(c.rom) : machineWith(c.rom); };
    std::unique_ptr<IIgsMachine> stretched = make();
    std::unique_ptr<IIgsMachine> stepped = make();
    std::mt19937 random(61);
    std::vector<float> a(2 * 400);
    std::vector<float> b(2 * 400);
    for (int run = 0; run < 600; ++run) {
      SCOPED_TRACE(run);
      const auto count = static_cast<int32_t>(std::uniform_int_distribution<int>(1, 6000)(random));
      const uint64_t target = stretched->memory->cycles + static_cast<uint64_t>(count);
      stretched->runCycles(count);
      while (stepped->memory->cycles < target) stepped->step();
      stepped->memory->sound.catchUp();
      ASSERT_EQ(stretched->memory->cycles, stepped->memory->cycles);
      ASSERT_EQ(stretched->memory->cycleParts, stepped->memory->cycleParts);
      ASSERT_TRUE(sameRegisters(*stretched->cpu, *stepped->cpu));
      ASSERT_EQ(stretched->cpu->interruptCount, stepped->cpu->interruptCount);
      ASSERT_EQ(stretched->frameCount, stepped->frameCount);
      if (run % 50 == 49) {
        stretched->memory->sound.generateSamples(a.data(), 400, 48000);
        stepped->memory->sound.generateSamples(b.data(), 400, 48000);
        ASSERT_EQ(a, b);
        if (c.mockingboard) {
          stretched->mockingboard->consumeStereoSamples(a.data(), 400);
          stepped->mockingboard->consumeStereoSamples(b.data(), 400);
          ASSERT_EQ(a, b);
        }
        ASSERT_EQ(0, std::memcmp(stretched->framebuffer(), stepped->framebuffer(), stretched->framebufferSize()));
      }
    }
    for (uint16_t counter : c.counters) EXPECT_GT(stretched->memory->peek(counter), 0) << "counter at " << counter;
    size_t sizeA = 0;
    size_t sizeB = 0;
    const uint8_t* stateA = stretched->exportState(&sizeA);
    const std::vector<uint8_t> savedA(stateA, stateA + sizeA);
    const uint8_t* stateB = stepped->exportState(&sizeB);
    EXPECT_EQ(savedA, std::vector<uint8_t>(stateB, stateB + sizeB));
  }
}

}  // namespace
}  // namespace k7m::iigs
