#include "core/machine/run_loop.h"

#include <algorithm>

#include "core/cards/softcard_z80.h"
#include "core/condition_evaluator.h"
#include "core/cpu6502.h"
#include "core/disasm6502.h"
#include "core/machine/applesoft_debugger.h"
#include "core/machine/card_slots.h"
#include "core/machine/keyboard_latch.h"
#include "core/machine/machine_clock.h"
#include "core/machine_debug.h"
#include "core/machine_profile.h"
#include "core/mmu.h"
#include "core/video.h"

namespace k7m {

RunLoop::RunLoop(const Parts& parts, const MachineProfile& profile)
    : cpu_(parts.cpu),
      mmu_(parts.mmu),
      video_(parts.video),
      debug_(parts.debug),
      basic_(parts.basic),
      keys_(parts.keys),
      slots_(parts.slots) {
  addressCycles.assign(65536, 0);
  retime(profile);
  // Stretches run past the lines that fall due; the processor draws them
  // before it touches what they show.
  cpu_.setPicture({&video_.renderDue(),
                   [](void* video, uint64_t cycle) { static_cast<Video*>(video)->renderUpToCycle(cycle); }, &video_});
}

void RunLoop::retime(const MachineProfile& profile) {
  frameLength_ = static_cast<uint64_t>(profile.timing.cyclesPerFrame());
  cyclesPerLine_ = profile.timing.cyclesPerLine;
}

void RunLoop::reset() {
  heldSkip_ = {};
  frameStartCycle = 0;
  frameReady = false;
  framesCompleted = 0;
  paused = false;
  video_.beginNewFrame(0);
}

void RunLoop::warmReset(uint64_t now) {
  heldSkip_ = {};
  video_.beginNewFrame(now);
  paused = false;
  frameReady = false;
  framesCompleted = 0;
}

void RunLoop::realignFrame(uint64_t now) {
  frameStartCycle = frameLength_ * (now / frameLength_);
  startFrame(now);
}

void RunLoop::startFrame(uint64_t targetCycle) {
  video_.beginNewFrame(frameStartCycle);
  video_.skipFrame = targetCycle >= frameStartCycle + 2 * frameLength_;
}

void RunLoop::completeStoppedFrame() {
  video_.drawSkippedFrame();
  video_.publishFrame();
}

bool RunLoop::interruptComesFirst() const { return cpu_.nmiPending || (!cpu_.irqMasked() && slots_.irqLineActive()); }

RunLoop::Watch RunLoop::watch() const {
  const MachineDebug& d = debug_;
  if (!d.onlyAddressesArmed() || d.tracing || addressCyclesEnabled || watchpointsActive ||
      !d.switchBreakpoints.empty() || !d.beamBreakpoints.empty()) {
    return Watch::Every;
  }
  if (d.profiler.recording) return Watch::Profile;
  return d.breakpoints.empty() && !d.tempArmed ? Watch::Nothing : Watch::Addresses;
}

void RunLoop::runUntil(uint64_t target) {
  slots_.serveAtOnce();
  // Nothing that watches single instructions can be switched on while the
  // machine runs, so the choice holds for the whole run.
  switch (watch()) {
    case Watch::Nothing:
      run<Watch::Nothing>(target);
      break;
    case Watch::Addresses:
      run<Watch::Addresses>(target);
      break;
    case Watch::Profile:
      run<Watch::Profile>(target);
      break;
    case Watch::Every:
      run<Watch::Every>(target);
      break;
  }
}

void RunLoop::runFor(uint64_t cycles) {
  if (paused) return;
  const uint64_t target = currentCycleOf(cpu_) + cycles;
  runUntil(target);
  if (currentCycleOf(cpu_) < target) completeStoppedFrame();
}

void RunLoop::stepInstruction() {
  slots_.serveAtOnce();
  step<StepKind::Debugger, true>(currentCycleOf(cpu_));
}

template <RunLoop::Watch W>
void RunLoop::run(uint64_t target) {
  constexpr bool EVERY = W == Watch::Every;
  if constexpr (W == Watch::Nothing) {
    // With no breakpoint armed, the test before the first instruction would
    // only have dropped the one-time skip of a resume.
    if (cpu_.totalCycles < target) debug_.skipOnce = false;
  } else if constexpr (!EVERY) {
    refreshMarks();
    // The skip matters only to a breakpoint at the first instruction.
    if (cpu_.totalCycles < target && !marks_[cpu_.PC] && !heldSkip_.armed) debug_.skipOnce = false;
  }
  while (cpu_.totalCycles < target) {
    // The 6502 hands the bus over in a write that ends its stretch.
    const SoftCardZ80* z80 = slots_.softCard();
    if (z80 && z80->z80Active) [[unlikely]] {
      int held = 1;
      if constexpr (!EVERY) {
        if (quiet()) held = quietlyHeldCycles(*z80, target);
      }
      step<StepKind::BusHeld, EVERY>(target, held);
      continue;
    }
    if constexpr (!EVERY) {
      // A resume's skip, and one held over an interrupt, are judged at
      // every instruction until they are spent.
      const bool skipPending = W != Watch::Nothing && (debug_.skipOnce || heldSkip_.armed);
      if (quiet() && !skipPending) {
        if (!(keys_.pasteWaiting() ? runQuietly<true, W>(target) : runQuietly<false, W>(target))) return;
        continue;
      }
      bool checked = W == Watch::Profile;
      if constexpr (W == Watch::Addresses) checked = skipPending || marks_[cpu_.PC];
      if (!(checked ? step<StepKind::Run, true>(target) : step<StepKind::Run, false>(target))) return;
      continue;
    }
    if (!step<StepKind::Run, EVERY>(target)) return;
  }
}

bool RunLoop::quiet() const {
  const uint64_t now = cpu_.totalCycles;
  return slots_.quietBefore(now) && now >= frameStartCycle;
}

inline int RunLoop::quietlyHeldCycles(const SoftCardZ80& z80, uint64_t target) const {
  const uint64_t now = cpu_.totalCycles;
  const uint64_t until = std::min({target, video_.renderDueCycle(), frameStartCycle + frameLength_,
                                   slots_.nextScheduledCatchUp(), now + z80.cyclesBeforeNextInstruction()});
  // Never more than a frame, as the frame's end bounds it.
  return until > now + 1 ? static_cast<int>(std::min<uint64_t>(until - now, 1 << 24)) : 1;
}

namespace {

// The addresses the Applesoft hooks look at, a byte per address: the
// processor tests one before every instruction of a stretch.
struct BasicEntries {
  uint8_t marks[65536] = {};
  constexpr BasicEntries() {
    for (uint16_t pc : {ApplesoftDebugger::ERROR_ENTRY, ApplesoftDebugger::RESTART_ENTRY,
                        ApplesoftDebugger::STATEMENT_ENTRY, ApplesoftDebugger::RUN_ENTRY,
                        ApplesoftDebugger::LINE_KEY_ENTRY}) {
      marks[pc] = 1;
    }
  }
};
constexpr BasicEntries BASIC_ENTRIES;

}  // namespace

void RunLoop::refreshMarks() {
  if (marksVersion_ == debug_.armedVersion()) return;
  marksVersion_ = debug_.armedVersion();
  std::copy(std::begin(BASIC_ENTRIES.marks), std::end(BASIC_ENTRIES.marks), marks_.begin());
  // A breakpoint outside the first bank can never be reached here. One
  // whose condition has a quick form is marked with it, unless the
  // Applesoft hooks or the temporary breakpoint look there too, or the
  // machine gives conditions no view (every stop then stands).
  // The processor reads quick_[mark]: the entries below the first mark
  // stand empty.
  quick_.assign(CPU6502::QUICK_MARK, QuickCondition{});
  debug_.forEachArmed([this](uint32_t address) {
    if (address > 0xFFFF) return;
    QuickCondition quick;
    const MachineDebug::Condition& condition = debug_.breakpointCondition(address);
    if (marks_[address] == 0 && condition && debug_.conditionView && quick_.size() < 256 &&
        ConditionEvaluator::quickForm(*condition, quick)) {
      marks_[address] = static_cast<uint8_t>(quick_.size());
      quick_.push_back(quick);
    } else {
      marks_[address] = 1;
    }
  });
  if (debug_.tempArmed && debug_.tempAddress <= 0xFFFF) marks_[debug_.tempAddress] = 1;
}

template <bool Pasting, RunLoop::Watch W>
bool RunLoop::runQuietly(uint64_t target) {
  CPU6502& cpu = cpu_;
  // The frame's end does not move while instructions run; a card touched
  // by one may ask to be served sooner. The processor's own stretches pass
  // the lines that fall due (it draws them before it touches what they
  // show); instructions taken one at a time stop at the next, as step()
  // draws them.
  const uint64_t limit = std::min(target, frameStartCycle + frameLength_);
  const uint64_t& catchUp = slots_.nextCatchUp();
  // What step() does after the last instruction of the stretch.
  auto afterQuietStretch = [this, &cpu, target](int cycles) {
    const uint64_t now = cpu.totalCycles;
    slots_.serviceDevices(cycles, now);
    if (keys_.pasteWaiting()) [[unlikely]]
      keys_.loadNextPasteKey(now);
    video_.renderUpToCycle(now);
    if (now - frameStartCycle >= frameLength_) finishFrame(target, true);
  };
  // At a marked address: the breakpoints, then the BASIC hooks, as step()
  // tests them. An instruction that gives way to an interrupt runs only
  // after the handler's RTI: the hooks wait for it there, or a statement
  // would start twice.
  auto stopsAt = [this, &cpu](uint16_t pc) {
    if constexpr (W != Watch::Nothing) {
      if (marks_[pc] && breakBeforeInstruction(pc)) return true;
    }
    if (basic_.watches(pc)) [[unlikely]] {
      if (!interruptComesFirst() && basic_.beforeInstruction(pc, cpu.X, cpu.totalCycles)) return true;
    }
    return false;
  };
  // A stop shows the lines the stretch passed.
  auto stop = [this, &cpu]() {
    video_.renderUpToCycle(cpu.totalCycles);
    paused = true;
    return false;
  };
  // Nothing arms an observer of the bus during a run with nothing watching.
  cpu.choosePages();
  const uint8_t* const* readPages = mmu_.readPages();
  // One instruction as step() runs it, recorded while profiling.
  auto one = [&](uint16_t pc) {
    if (cpu.irqPending && !slots_.irqLineActive()) [[unlikely]] {
      cpu.irqPending = false;
    }
    uint8_t opcode = 0;
    uint8_t stackBefore = 0;
    uint32_t interruptsBefore = 0;
    if constexpr (W == Watch::Profile) {
      // MMU::peek's own first look, without the call.
      const uint8_t* page = readPages[pc >> 8];
      opcode = page != nullptr ? page[pc & 0xFF] : mmu_.peek(pc);
      stackBefore = cpu.SP;
      interruptsBefore = cpu.interruptCount;
    }
    const uint64_t before = cpu.totalCycles;
    cpu.executeOnChosenPages();
    const uint64_t now = cpu.totalCycles;
    if constexpr (W == Watch::Profile) {
      debug_.profiler.record(pc, opcode, cpu.PC, static_cast<uint16_t>(stackBefore | 0x100),
                             static_cast<uint16_t>(cpu.SP | 0x100), cpu.interruptCount != interruptsBefore,
                             static_cast<int>(now - before));
    }
    return before;
  };
  if constexpr (!Pasting) {
    // The processor runs the stretch itself (recording each instruction for
    // the profiler) while the BASIC hooks look only at their entry points (a
    // resumed line watches every instruction) and the breakpoints at their
    // addresses. At an entry point with nothing armed the rest of the
    // stretch goes one instruction at a time; at an armed address the one
    // instruction, then the stretch goes on.
    const uint8_t* marks = W == Watch::Nothing ? BASIC_ENTRIES.marks : marks_.data();
    // An armed address whose breakpoint does not stop the machine (its
    // condition false) is passed inside the stretch; a stop found there
    // ends it, as does a BASIC entry point, which the loop below takes.
    CPU6502::PassFn passes = nullptr;
    if constexpr (W != Watch::Nothing) {
      passes = [](void* self, uint16_t pc) {
        RunLoop& loop = *static_cast<RunLoop*>(self);
        if (loop.basic_.watches(pc)) return false;
        if (!loop.breakBeforeInstruction(pc)) return true;
        loop.stoppedInStretch_ = true;
        return false;
      };
    }
    // A false quick condition passes its breakpoint in the processor, as
    // breakBeforeInstruction would: a stretch never starts with a resume's
    // skip waiting, and only address breakpoints are armed around one.
    const QuickCondition* quick = W == Watch::Nothing ? nullptr : quick_.data();
    while (basic_.resumeLine == ApplesoftDebugger::NO_LINE) {
      const int cycles = W == Watch::Profile
                             ? cpu.runStretch(limit, catchUp, marks, debug_.profiler, passes, this, quick)
                             : cpu.runStretch(limit, catchUp, marks, passes, this, quick);
      if (cycles != 0) {
        afterQuietStretch(cycles);
        return true;
      }
      if constexpr (W == Watch::Nothing) break;
      if (stoppedInStretch_) {
        stoppedInStretch_ = false;
        return stop();
      }
      const uint16_t pc = cpu.PC;
      if (stopsAt(pc)) return stop();
      const uint64_t before = one(pc);
      const uint64_t now = cpu.totalCycles;
      if (now >= limit || now >= catchUp) [[unlikely]] {
        afterQuietStretch(static_cast<int>(now - before));
        return true;
      }
    }
  }
  const uint64_t stepLimit = std::min(limit, video_.renderDueCycle());
  for (;;) {
    const uint16_t pc = cpu.PC;
    if (stopsAt(pc)) [[unlikely]]
      return stop();
    const uint64_t before = one(pc);
    const uint64_t now = cpu.totalCycles;
    // The guest taking a pasted key (in the middle of an instruction) can
    // bring the next one due.
    if (now >= stepLimit || now >= catchUp || (Pasting && now >= keys_.pasteDue())) [[unlikely]] {
      afterQuietStretch(static_cast<int>(now - before));
      return true;
    }
  }
}

// While the Z80 holds the bus (BusHeld) the 6502 is stopped: time moves for
// the devices one cycle at a time, or in a quiet run straight to the next
// cycle with something to do, and no breakpoint, BASIC hook or paste key
// applies. A debugger step (Debugger) passes address breakpoints, takes no
// paste key, always draws the frame it completes, and lets soft-switch
// breakpoints only look.
template <RunLoop::StepKind Kind, bool Watched>
bool RunLoop::step(uint64_t target, int heldCycles) {
  CPU6502& cpu = cpu_;
  const uint16_t pc = cpu.PC;
  bool profiling = false;
  uint8_t opcode = 0;
  uint16_t stackBefore = 0;
  uint32_t interruptsBefore = 0;
  int cycles;
  if constexpr (Kind == StepKind::BusHeld) {
    const uint64_t before = currentCycleOf(cpu);
    cpu.totalCycles = before + static_cast<uint64_t>(heldCycles);
    cycles = static_cast<int>(currentCycleOf(cpu) - before);
  } else {
    if constexpr (Kind == StepKind::Debugger) debug_.clearHits();
    if constexpr (Kind == StepKind::Run) {
      if constexpr (Watched) {
        if (breakBeforeInstruction(pc)) {
          paused = true;
          return false;
        }
      }
      // An instruction that gives way to an interrupt runs only after the
      // handler's RTI: the hooks wait for it there, or a statement would
      // start twice.
      if (basic_.watches(pc)) [[unlikely]] {
        if (!interruptComesFirst() && basic_.beforeInstruction(pc, cpu.X, cpu.totalCycles)) {
          paused = true;
          return false;
        }
      }
    }
    if constexpr (Watched) {
      if (debug_.tracing) [[unlikely]] {
        if (!interruptComesFirst()) recordTrace();
      }
      profiling = debug_.profiler.recording;
      if (profiling) [[unlikely]] {
        opcode = mmu_.peek(pc);
        stackBefore = static_cast<uint16_t>(cpu.SP | 0x100);
        interruptsBefore = cpu.interruptCount;
      }
    }
    // An interrupt latched on a device's rising edge is only real while some
    // device still holds the line: a handler that polled and cleared the
    // source with interrupts masked must not get a second, unclaimed entry.
    if (cpu.irqPending && !slots_.irqLineActive()) [[unlikely]] {
      cpu.irqPending = false;
    }
    const uint64_t before = cpu.totalCycles;
    cpu.executeInstruction();
    cycles = static_cast<int>(cpu.totalCycles - before);
  }
  // Between instructions nothing is pending: the count is the current cycle.
  const uint64_t now = cpu.totalCycles;

  // The disk controller follows the clock through its cycle callback and
  // catches its sequencer up when touched: nothing to do here.
  if constexpr (Kind != StepKind::BusHeld && Watched) {
    if (addressCyclesEnabled) [[unlikely]]
      addressCycles[pc] += static_cast<uint32_t>(cycles);
    if (profiling) [[unlikely]] {
      debug_.profiler.record(pc, opcode, cpu.PC, stackBefore, static_cast<uint16_t>(cpu.SP | 0x100),
                             cpu.interruptCount != interruptsBefore, cycles);
    }
  }
  slots_.serviceDevices(cycles, now);
  if constexpr (Kind == StepKind::Run) {
    if (keys_.pasteWaiting()) [[unlikely]]
      keys_.loadNextPasteKey(now);
  }

  video_.renderUpToCycle(now);
  if (now - frameStartCycle >= frameLength_) finishFrame(target, Kind != StepKind::Debugger);

  if constexpr (Kind == StepKind::Run && Watched) {
    // Every breakpoint the instruction met is recorded before the machine
    // stops: the stop names them all, and none fires again later for it.
    bool stop = false;
    if (watchpointsActive && debug_.watchHit) [[unlikely]] {
      // The access paused the machine; a false condition lets it go on.
      stop = debug_.watchHitStands();
      paused = stop;
    }
    if (!debug_.switchBreakpoints.empty()) [[unlikely]] {
      stop = debug_.checkSwitchBreakpoints(pc, [this](uint32_t address) { return switchSource(address); }) || stop;
    }
    if (!debug_.beamBreakpoints.empty()) [[unlikely]] {
      uint64_t f = now - frameStartCycle;
      if (f >= frameLength_) f %= frameLength_;
      stop = debug_.shouldBreakAtBeam(frameStartCycle, static_cast<int32_t>(f / cyclesPerLine_),
                                      static_cast<int32_t>(f % cyclesPerLine_)) ||
             stop;
    }
    if (stop) [[unlikely]] {
      paused = true;
      return false;
    }
  }
  if constexpr (Kind == StepKind::Debugger) {
    debug_.refreshSwitchBreakpoints([this](uint32_t address) { return switchSource(address); });
  }
  return true;
}

// The instruction at PC that gives way to an interrupt runs only after the
// handler's RTI, and is tested then: a breakpoint on it stops once, not once
// now and again on the way back. A resume's one-time skip belongs to that
// instruction too, so it is held while the handler runs deeper in the stack.
bool RunLoop::breakBeforeInstruction(uint16_t pc) {
  const MachineDebug& d = debug_;
  if (!heldSkip_.armed && d.breakpoints.empty() && d.ranges.empty() && d.stackRanges.empty() && !d.temporaryArmed()) {
    debug_.skipOnce = false;
    return false;
  }
  const uint8_t sp = cpu_.SP;
  if (heldSkip_.armed && sp >= heldSkip_.sp) {
    heldSkip_.armed = false;
    if (pc == heldSkip_.pc) debug_.skipOnce = true;
  }
  if (interruptComesFirst()) {
    if (debug_.skipOnce) {
      debug_.skipOnce = false;
      heldSkip_ = {true, pc, sp};
    }
    return false;
  }
  return debug_.shouldBreakBefore(pc, sp);
}

void RunLoop::finishFrame(uint64_t target, bool allowSkip) {
  frameStartCycle += frameLength_;
  video_.renderFrame();
  video_.beginNewFrame(frameStartCycle);
  // A frame that at least two more whole frames will overtake before the
  // target need not be drawn.
  video_.skipFrame = allowSkip && frameStartCycle + 2 * frameLength_ <= target;
  frameReady = true;
  ++framesCompleted;
  if (debug_.profiler.recording) debug_.profiler.endFrame();
}

// The instruction at PC, about to run; not called for a step that enters an
// interrupt instead, as PC then runs only after the handler's RTI.
void RunLoop::recordTrace() {
  MachineDebug::TraceEntry* entry = debug_.beginTraceEntry();
  if (!entry) return;
  const CPU6502& cpu = cpu_;
  entry->address = cpu.PC;
  entry->opcode = mmu_.peek(cpu.PC);
  entry->a = cpu.A;
  entry->x = cpu.X;
  entry->y = cpu.Y;
  entry->sp = cpu.SP;
  entry->p = cpu.P;
  entry->length = static_cast<uint8_t>(getInstructionLength(entry->opcode));
  if (entry->length >= 2) entry->operands[0] = mmu_.peek(static_cast<uint16_t>(cpu.PC + 1));
  if (entry->length == 3) entry->operands[1] = mmu_.peek(static_cast<uint16_t>(cpu.PC + 2));
  entry->widthBits = 7;
  entry->cycle = currentCycleOf(cpu);
}

}  // namespace k7m
