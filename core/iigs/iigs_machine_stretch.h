#pragma once

// The batch loop that runs the 65C816 inside the IIgs, IIgsMachine::stretch,
// with the bus its processor core hands accesses to. Each of its variants
// (plain, with armed addresses, profiling) inlines a whole 65C816 and is
// compiled in a translation unit of its own (iigs_machine_stretch*.cpp), so
// that no one compile takes the time and memory of all three.

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

#include "core/disk/iwm.h"
#include "core/iigs/cpu65816_core.h"
#include "core/iigs/iigs_machine.h"
#include "core/mmu.h"

namespace k7m::iigs {

[[gnu::always_inline]] inline bool IIgsMachine::isQuietDiskAccess(uint32_t address) const {
  if ((address & 0xFFF0) != 0xC0E0 || (address & 0x0E) == 0x08) return false;
  // isIOAddress, the page being known.
  const uint32_t bank = (address >> 16) & 0xFF;
  if (bank != 0xE0 && bank != 0xE1 && (bank >= 2 || (memory->shadow & IIgsMemory::SHADOW_IO_LC))) return false;
  if (!fittedCards.empty() || memory->slotIOIsCard(6)) return false;
  const MMU& megaII = *memory->megaII;
  return !megaII.trackingEnabled && !megaII.watchEnabled;
}

struct IIgsMachine::ProcessorBus {
  IIgsMachine& machine;
  // The processor's cycle count where IIgsMemory::pendingRest begins: the
  // rest of the instructions batched since is handed over for every access
  // the memory may count, and taken back as the access leaves it.
  uint64_t batchStart;
  uint8_t read(uint32_t address) {
    before();
    const uint8_t value = machine.busRead(address);
    after();
    return value;
  }
  void write(uint32_t address, uint8_t value) {
    before();
    machine.busWrite(address, value);
    after();
  }
  void before() { machine.memory->pendingRest = static_cast<uint32_t>(machine.cpu->totalCycles - batchStart); }
  void after() { batchStart = machine.cpu->totalCycles - machine.memory->pendingRest; }
  // The Mega II's RAM, and the IWM's registers, whose accesses touch
  // nothing of the processor's: counted and served without handing the
  // registers over.
  [[gnu::always_inline]] bool readInPlace(uint32_t address, uint64_t total, uint8_t& value) {
    if (machine.busObserved_) return false;
    if (!IIgsMemory::isMegaIIRam(address)) return readDiskInPlace(address, total, value);
    IIgsMemory& mem = *machine.memory;
    mem.pendingRest = static_cast<uint32_t>(total - batchStart);
    value = readMegaIIRam(mem, address);
    batchStart = total - mem.pendingRest;
    return true;
  }
  // Out of line: the loops read the Mega II's RAM from hundreds of places,
  // and with a copy at each their compiles took half as long again, for
  // a few host instructions less per read.
  [[gnu::noinline]] static uint8_t readMegaIIRam(IIgsMemory& mem, uint32_t address) {
    return mem.readMegaIIRam(address);
  }
  [[gnu::noinline]] bool readDiskInPlace(uint32_t address, uint64_t total, uint8_t& value) {
    if (!machine.isQuietDiskAccess(address)) return false;
    IIgsMemory& mem = *machine.memory;
    mem.pendingRest = static_cast<uint32_t>(total - batchStart);
    // The access the I/O page would make, straight to the IWM.
    mem.countSlowAccess();
    batchStart = total - mem.pendingRest;
    // The IWM leaves the memory's clock alone. Polls of the data register
    // inside the quiet span (which only such polls keep open: the 3.5-inch
    // side selected, Q6 and Q7 low) are answered here.
    IWM& iwm = *machine.diskController;
    const uint64_t cycle = mem.cycles;
    if ((address & 0x0D) != 0x0C || !iwm.isQuietPoll(cycle)) [[unlikely]] {
      if ((address & 0x0D) == 0x0C && iwm.pollsHoldTrack()) {
        value = iwm.pollDataSlowly(cycle);
        return true;
      }
      return readDiskSlowly(static_cast<uint8_t>(address & 0x0F), cycle, value);
    }
    value = iwm.takeQuietPoll(cycle);
    return true;
  }
  [[gnu::noinline]] bool readDiskSlowly(uint8_t reg, uint64_t cycle, uint8_t& value) {
    value = machine.diskController->readAt(reg, cycle);
    return true;
  }
  bool writeInPlace(uint32_t address, uint64_t total, uint8_t value) {
    if (!IIgsMemory::isMegaIIRam(address) || machine.busObserved_ || machine.memory->watchesPage(address)) return false;
    IIgsMemory& mem = *machine.memory;
    mem.pendingRest = static_cast<uint32_t>(total - batchStart);
    mem.writeMegaIIRam(address, value);
    batchStart = total - mem.pendingRest;
    return true;
  }
};

// While profiling, the bus keeps each instruction's opcode as the core
// fetched it.
struct IIgsMachine::ProfilingBus : ProcessorBus {
  ProfilingBus(IIgsMachine& machine, uint64_t start) : ProcessorBus{machine, start} {}
  uint8_t opcode = 0;
};

// One step of the processor with a core of its own, out of line: a loop
// that steps its own core there too holds a second copy of every
// instruction. The profiling stretch's is compiled in a file of its own
// (iigs_machine_stretch_profile_step.cpp), apart from the stretch's loop.
template <class Bus>
[[gnu::noinline]] void stepAlone(CPU65816& cpu, Bus& bus) {
  CPU65816::Core<Bus> core(cpu, bus);
  core.runUntil = UINT64_MAX;
  core.step();
  if (core.eventful()) core.noteAttention();
  core.store();
}
extern template void stepAlone<IIgsMachine::ProfilingBus>(CPU65816& cpu, IIgsMachine::ProfilingBus& bus);

namespace {

// The whole cycles and parts of one that a count of processor cycles costs
// at a steady rate: a profiled batch carries its clock with these instead of
// a division.
struct ClockStep {
  uint32_t whole;
  uint32_t parts;
};
constexpr uint32_t CLOCK_STEPS = 32;
template <uint32_t Rate>
constexpr std::array<ClockStep, CLOCK_STEPS> clockSteps() {
  std::array<ClockStep, CLOCK_STEPS> steps{};
  for (uint32_t cycles = 0; cycles < CLOCK_STEPS; ++cycles) {
    steps[cycles] = {cycles * Rate / IIgsMemory::CYCLE_PARTS, cycles * Rate % IIgsMemory::CYCLE_PARTS};
  }
  return steps;
}
constexpr auto SLOW_STEPS = clockSteps<IIgsMemory::CYCLE_PARTS>();
constexpr auto FAST_STEPS = clockSteps<IIgsMemory::FAST_CYCLE_PARTS>();
constexpr auto REFRESHED_FAST_STEPS = clockSteps<IIgsMemory::REFRESHED_FAST_CYCLE_PARTS>();
// The steps of the rates steadyCycleParts gives; null for any other.
const ClockStep* clockStepsAt(uint32_t rate) {
  switch (rate) {
    case IIgsMemory::CYCLE_PARTS:
      return SLOW_STEPS.data();
    case IIgsMemory::FAST_CYCLE_PARTS:
      return FAST_STEPS.data();
    case IIgsMemory::REFRESHED_FAST_CYCLE_PARTS:
      return REFRESHED_FAST_STEPS.data();
    default:
      return nullptr;
  }
}
// The clock (`whole` cycles and `fraction` parts) `cycles` processor cycles
// later at `rate`, whose steps are `steps`.
[[gnu::always_inline]] inline void advanceClock(uint64_t& whole, uint32_t& fraction, uint32_t cycles,
                                                const ClockStep* steps, uint32_t rate) {
  if (cycles < CLOCK_STEPS) [[likely]] {
    whole += steps[cycles].whole;
    fraction += steps[cycles].parts;
    if (fraction >= IIgsMemory::CYCLE_PARTS) {
      fraction -= IIgsMemory::CYCLE_PARTS;
      ++whole;
    }
  } else {
    const uint64_t parts = fraction + static_cast<uint64_t>(cycles) * rate;
    whole += parts / IIgsMemory::CYCLE_PARTS;
    fraction = static_cast<uint32_t>(parts % IIgsMemory::CYCLE_PARTS);
  }
}

// After a step whose accesses the bus served in place (the Mega II's RAM or
// the IWM, which move nothing but the memory's clock, brought up to the slow
// accesses): whether the batch at `rate` goes on from the rest of the step,
// its cycles past those accesses, which `rest` is set to. It goes on unless
// the speed verdict no longer holds at that rate or `endsWith(rest)` says
// the batch ends with the step; the slow accesses are then taken as counted
// and the batch starts where the rest does (`batchStart`). Otherwise only
// runUntil changes, to 0, and the step is charged as any other.
template <class Core, class EndsWith>
K7M_LOOP_INLINE inline bool goesOnInPlace(IIgsMemory& mem, Core& core, uint32_t rate, uint64_t& batchStart,
                                          uint32_t& rest, EndsWith endsWith) {
  if (!mem.speedSteady() || mem.steadyCycleParts(core.pbr()) != rate) {
    core.runUntil = 0;
    return false;
  }
  const uint64_t slow = mem.slowAccesses;
  rest = core.cycles > static_cast<int64_t>(slow) ? static_cast<uint32_t>(core.cycles - static_cast<int64_t>(slow)) : 0;
  if (endsWith(rest)) {
    core.runUntil = 0;
    return false;
  }
  mem.slowAccesses = 0;
  batchStart = core.total - rest;
  return true;
}

}  // namespace

template <IIgsMachine::Watch Watching>
bool IIgsMachine::stretch(uint64_t limit, bool passFirst) {
  constexpr bool MARKS = Watching != Watch::Nothing;
  if constexpr (MARKS) {
    // The address's mark alone first: most stretches start where nothing
    // is armed.
    if (!passFirst) {
      const uint8_t mark = marks_[cpu->pbr]->marks[cpu->pc];
      if (mark != 0 && stopsAtMark(mark, pc24(), cpu->a, cpu->p)) [[unlikely]]
        return true;
    }
  }
  IIgsMemory& mem = *memory;
  // One bound for the loop: accesses only ever bring it forward, and the
  // service sets it anew.
  devicesDue_ = std::min(devicesDue_, limit);
  cpu->choosePages();
  using Bus = std::conditional_t<Watching == Watch::Profile, ProfilingBus, ProcessorBus>;
  Bus bus{*this, cpu->totalCycles - mem.pendingRest};
  CPU65816::Core<Bus> core(*cpu, bus);
  const uint64_t processorBefore = core.total;
  bool atMark = false;
  if constexpr (Watching == Watch::Profile) {
    // What the profiler is told of an instruction, as profiledStep tells it:
    // the processor's own cycles, whatever the speed. The count an
    // instruction ends at is the one the next begins at.
    Profiler& profiler = debug.profiler;
    const auto clock = [&core] {
      // Far below 2^63 cycles: the signed conversion is the same.
      return static_cast<double>(static_cast<int64_t>(core.total));
    };
    // The code's register widths are read after the instruction, from the
    // processor.
    const auto widths = [this, &core] { cpu->p = core.status(); };
    double before = clock();
    Profiler::Running figures = profiler.running();
    // The profiler's counters for the program bank of the last batch.
    Profiler::Bank* batchBank = nullptr;
    uint32_t batchBankBase = UINT32_MAX;
    for (;;) {
      uint32_t pc;
      uint8_t opcode;
      uint16_t sp;
      bool interrupted = false;
      // The counters of the bank pc lies in, where known.
      Profiler::Bank* pcBank = nullptr;
      const uint32_t rate = mem.steadyCycleParts(core.pbr());
      const ClockStep* clockSteps = clockStepsAt(rate);
      if (!core.attention && mem.speedSteady() && clockSteps != nullptr) {
        // Instructions in plain memory and one program bank, under a steady
        // speed verdict, all cost `rate` parts of a cycle per processor
        // cycle: the clock each ends at is worked out here and handed to the
        // memory at the batch's end, as the plain stretch's batch is (the
        // bus brings the memory's clock up to date before an access that
        // looks at it). The first that goes further, or reaches the due
        // (where the devices or the speed verdict may change), is charged
        // and told below. `whole` and `fraction` hold the clock the last
        // instruction ended at.
        uint64_t whole = mem.cycles;
        uint32_t fraction = mem.cycleParts;
        mem.pendingRate = rate;
        bus.batchStart = core.total;
        if (core.pbrBase != batchBankBase) {
          batchBank = &profiler.bankFor(core.pbrBase);
          batchBankBase = core.pbrBase;
        }
        pcBank = batchBank;
        // The bank's base, with its low bits known to be clear.
        const uint32_t bankBase = batchBankBase & 0xFF0000;
        const uint8_t* bankMarks = marks_[core.pbr()]->marks.data();
        // Steps served in place change neither the due nor the verdict.
        const uint64_t due = std::min(devicesDue_, mem.speedSteadyUntil());
        core.runUntil = UINT64_MAX;
        // The stack pointer one instruction leaves is the one the next finds.
        uint16_t spNow = core.sp;
        for (;;) {
          const uint16_t at = core.pc;
          const uint16_t spBefore = spNow;
          core.instruction();
          if (core.eventful()) [[unlikely]] {
            // Only the Mega II's RAM or the IWM was reached, which moves
            // nothing but the clock (brought up to the slow accesses): the
            // batch goes on from the rest of the instruction, as the plain
            // stretch's does, while the verdict holds at that clock.
            uint32_t rest = 0;
            if (core.servedInPlace() && goesOnInPlace(mem, core, rate, bus.batchStart, rest,
                                                      [](uint32_t) K7M_LOOP_INLINE_LAMBDA { return false; })) {
              whole = mem.cycles;
              fraction = mem.cycleParts;
              advanceClock(whole, fraction, rest, clockSteps, rate);
              core.runUntil = UINT64_MAX;
            } else {
              pc = batchBankBase | at;
              opcode = bus.opcode;
              sp = spBefore;
              mem.pendingRest = static_cast<uint32_t>(core.total - static_cast<uint64_t>(core.cycles) - bus.batchStart);
              core.noteAttention();
              mem.chargeInstruction(core.cycles, core.pbr());
              break;
            }
          } else {
            advanceClock(whole, fraction, static_cast<uint32_t>(core.cycles), clockSteps, rate);
          }
          if (whole >= due) [[unlikely]] {
            // Charged: the instruction is told after the devices.
            pc = batchBankBase | at;
            opcode = bus.opcode;
            sp = spBefore;
            mem.cycles = whole;
            mem.cycleParts = fraction;
            break;
          }
          spNow = core.sp;
          const double after = clock();
          profiler.recordRunningIn<Profiler::Isa::Cpu65816>(*batchBank, figures, bankBase | at, bus.opcode,
                                                            core.pc24(), spBefore, spNow, after - before, widths);
          before = after;
          if (bankMarks[core.pc] != 0) [[unlikely]] {
            if (stopsAtMark(bankMarks[core.pc], core.pc24(), core.a, core.status())) {
              mem.cycles = whole;
              mem.cycleParts = fraction;
              atMark = true;
              break;
            }
          }
        }
        if (atMark) break;
      } else {
        pc = core.pc24();
        opcode = mem.peek(pc);
        sp = core.sp;
        const uint32_t interrupts = cpu->interruptCount;
        // Off the batch's way: the step runs out of line, the registers
        // handed over through the processor.
        core.store();
        stepAlone(*cpu, bus);
        core.takeUp();
        mem.chargeInstruction(core.cycles, core.pbr());
        interrupted = cpu->interruptCount != interrupts;
      }
      bus.batchStart = core.total;
      if (mem.cycles >= devicesDue_ || cpu->stopped) {
        // The instruction that ends the stretch is told after the devices,
        // as a frame it ends is.
        profiler.putBack(figures);
        core.store();
        serveDevices(core.total - processorBefore);
        profiler.record(pc, opcode, pc24(), sp, cpu->sp, interrupted, clock() - before);
        return false;
      }
      const double after = clock();
      if (pcBank != nullptr) {
        profiler.recordRunningIn<Profiler::Isa::Cpu65816>(*pcBank, figures, pc, opcode, core.pc24(), sp, core.sp,
                                                          after - before, widths);
      } else {
        profiler.recordRunning<Profiler::Isa::Cpu65816>(figures, pc, opcode, core.pc24(), sp, core.sp, interrupted,
                                                        after - before, widths);
      }
      before = after;
      if (stopsAt(core.pc24(), core.a, core.status())) [[unlikely]] {
        atMark = true;
        break;
      }
    }
    profiler.putBack(figures);
  } else {
    // Instructions without slow accesses, in one program bank and under a
    // steady speed verdict, all cost the same parts of a cycle per
    // processor cycle: they are charged together, as IIgsMemory::pendingRest,
    // up to the cycles that reach the due. Those that stay in plain memory
    // run on the short way at the foot of the loop, which ends where the
    // batch is full; any other step leaves the core eventful and is charged
    // at the head of the loop.
    bool batching = false;
    uint8_t bank = 0;
    uint64_t batchLimit = 0;
    bool first = true;
    // Only the Mega II's RAM or the IWM was reached, which moves nothing but
    // the clock: the next batch opens at the rest of the step as the head of
    // the loop would open it, unless that head has more to do. (Such a step
    // stopped nothing: STP leaves the core eventful.)
    const auto batchGoesOnInPlace = [&]() K7M_LOOP_INLINE_LAMBDA {
      uint64_t limit = 0;
      uint32_t rest = 0;
      if (!goesOnInPlace(mem, core, mem.pendingRate, bus.batchStart, rest,
                         [&](uint32_t restOfStep) K7M_LOOP_INLINE_LAMBDA {
                           limit = mem.cyclesUntil(std::min(devicesDue_, mem.speedSteadyUntil()), mem.pendingRate);
                           return restOfStep >= limit || (MARKS && stopsAt(core.pc24(), core.a, core.status()));
                         }))
        return false;
      mem.pendingRest = rest;
      batchLimit = limit;
      core.runUntil = bus.batchStart + limit;
      return true;
    };
    for (;;) {
      if (!first) {
        if (!core.eventful()) {
          // The batch is full, or the next instruction is at an armed
          // address.
          atMark = MARKS && core.total < core.runUntil;
          mem.pendingRest = static_cast<uint32_t>(core.total - bus.batchStart);
          mem.commitPending();
          break;
        }
        mem.pendingRest = static_cast<uint32_t>(core.total - static_cast<uint64_t>(core.cycles) - bus.batchStart);
        // Whether the step joined the batch, and whether it was charged on
        // its own already.
        bool batched = false;
        bool chargedAlone = false;
        if (batching) {
          // Another program bank of the same rate (fast RAM to fast RAM,
          // ROM to ROM, or any at 1 MHz) is charged alike.
          const bool sameRate = core.pbr() == bank || mem.steadyCycleParts(core.pbr()) == mem.pendingRate;
          if (mem.slowAccesses == 0 && sameRate) {
            mem.pendingRest += static_cast<uint32_t>(core.cycles);
            if (mem.pendingRest >= batchLimit || cpu->stopped) {
              mem.commitPending();
              break;
            }
            batched = true;
          } else if (sameRate && !cpu->stopped && mem.speedSteady() &&
                     mem.steadyCycleParts(core.pbr()) == mem.pendingRate) {
            // Slow accesses, which brought the clock up to them: the rest
            // of this instruction opens the next batch at the same rate,
            // as it would after a charge of its own.
            const uint64_t slow = mem.slowAccesses;
            mem.slowAccesses = 0;
            batchLimit = mem.cyclesUntil(std::min(devicesDue_, mem.speedSteadyUntil()), mem.pendingRate);
            mem.pendingRest = core.cycles > static_cast<int64_t>(slow)
                                  ? static_cast<uint32_t>(core.cycles - static_cast<int64_t>(slow))
                                  : 0;
            if (mem.pendingRest < batchLimit) {
              batched = true;
            } else {
              mem.commitPending();
              chargedAlone = true;
              batching = false;
            }
          } else {
            // Charged on its own, after the instructions before it.
            batching = false;
          }
          if (batched && MARKS && stopsAt(core.pc24(), core.a, core.status())) {
            atMark = true;
            mem.commitPending();
            break;
          }
        }
        if (!batched) {
          if (!chargedAlone) mem.chargeInstruction(core.cycles, core.pbr());
          if (mem.cycles >= devicesDue_ || cpu->stopped) break;
          if (MARKS && stopsAt(core.pc24(), core.a, core.status())) [[unlikely]] {
            atMark = true;
            break;
          }
          if (mem.speedSteady()) {
            batching = true;
            bank = core.pbr();
            mem.pendingRate = mem.steadyCycleParts(bank);
            // A batch ends where the verdict may change with time (a
            // motor's run-on ending), as it does where the devices are due.
            batchLimit = mem.cyclesUntil(std::min(devicesDue_, mem.speedSteadyUntil()), mem.pendingRate);
          }
        }
      }
      if (MARKS && first && mem.speedSteady()) {
        // The batch opens with the first instruction, as it opens after one
        // charged on its own: the marks then decide the second in the loop.
        batching = true;
        bank = core.pbr();
        mem.pendingRate = mem.steadyCycleParts(bank);
        batchLimit = mem.cyclesUntil(std::min(devicesDue_, mem.speedSteadyUntil()), mem.pendingRate);
      }
      first = false;
      core.noteAttention();
      bus.batchStart = core.total - mem.pendingRest;
      core.runUntil = batching && !core.attention ? bus.batchStart + batchLimit : 0;
      if (core.attention && core.stepWithoutInstruction()) continue;
      // A change of program bank ends the batch: the bank's marks are read
      // once for it.
      if constexpr (MARKS) {
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
        // In a register of their own, which the loop's other values would
        // otherwise push onto the stack: the test before each instruction
        // is then one compare.
        register const BankMarks* bankMarks asm("r12") = marks_[core.pbr()];
#define K7M_RARELY(condition) __builtin_expect_with_probability(condition, 0, 0.001)
#else
        const BankMarks* bankMarks = marks_[core.pbr()];
#define K7M_RARELY(condition) __builtin_expect(condition, 0)
#endif
        for (;;) {
          for (;;) {
            core.instruction();
            // Without this the compiler gives the code pointer's register to
            // the marks and reloads the pointer for every instruction.
            core.keepCodeInRegister();
            if (core.total >= core.runUntil) break;
            asm("" : "+r"(bankMarks));
            // An armed address, and one that stops there, are told as rare
            // as they are: what the decision needs then costs the loop no
            // register. The mark is read again there (the compiler may not
            // follow the marks' pointer), so that the test here keeps
            // nothing of it.
            if (K7M_RARELY(bankMarks->marks[core.pc] != 0)) {
              asm("" : "+r"(bankMarks));
              if (K7M_RARELY(stopsInBatch(*bankMarks, bankMarks->marks[core.pc], core.pc24(), core.a, core.status())))
                break;
            }
          }
#undef K7M_RARELY
          if (!core.servedInPlace() || !batchGoesOnInPlace()) break;
        }
        continue;
      }
      for (;;) {
        do {
          core.instruction();
        } while (core.total < core.runUntil);
        if (!core.servedInPlace() || !batchGoesOnInPlace()) break;
      }
    }
  }
  core.store();
  serveDevices(core.total - processorBefore);
  return atMark;
}

}  // namespace k7m::iigs
