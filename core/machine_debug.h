#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/condition_evaluator.h"
#include "core/machine_profile.h"
#include "core/profiler.h"

namespace k7m {

// Where the beam stands at a cycle count: the line, the cycle within the line,
// the visible byte column (-1 in horizontal blanking) and the blanking flags.
struct BeamPosition {
  int32_t scanline = 0;
  int32_t hpos = 0;
  int32_t column = -1;
  bool inVBL = false;
  bool inHBLANK = false;
};

BeamPosition beamPosition(uint64_t cycle, const MachineTiming& timing);

// A return address on the stack, told by the call it points back to: the two
// bytes a JSR pushed (the address of its own last byte) or, on the 65C816,
// the three a JSL pushed.
struct StackedReturn {
  uint32_t target = 0;  // where the matching RTS or RTL goes
  uint8_t size = 2;
};

// Reads the stacked bytes from `stackByte(0)` (the low byte) upwards, of which
// `available` exist. A JSR returns into `bank`; `wide` admits the 65C816's
// JSL and JSR (a,X). `peek` reads memory without side effects.
template <class StackByte, class Peek>
std::optional<StackedReturn> stackedReturnAt(StackByte&& stackByte, size_t available, uint32_t bank, bool wide,
                                             Peek&& peek) {
  if (wide && available >= 3) {
    const uint32_t value = stackByte(0) | uint32_t(stackByte(1)) << 8 | uint32_t(stackByte(2)) << 16;
    if (peek((value - 3) & 0xFFFFFF) == 0x22) return StackedReturn{(value + 1) & 0xFFFFFF, 3};
  }
  if (available >= 2) {
    const uint32_t value = stackByte(0) | uint32_t(stackByte(1)) << 8;
    const uint8_t call = peek(bank | ((value - 2) & 0xFFFF));
    if (call == 0x20 || (wide && call == 0xFC)) return StackedReturn{bank | ((value + 1) & 0xFFFF), 2};
  }
  return std::nullopt;
}

// The return address of the routine that is running: the nearest one above
// whatever it has pushed since its call. `stackByte(k)` reads the k-th byte
// above the stack pointer, of which `entries` exist. `depth` is how far above
// the stack pointer the address sits, less one: the stack pointer as it stood
// before the call is the stack pointer plus `depth`.
struct RoutineReturn {
  uint32_t depth = 0;
  StackedReturn address;
};

template <class StackByte, class Peek>
std::optional<RoutineReturn> nearestStackedReturn(StackByte&& stackByte, uint32_t entries, uint32_t bank, bool wide,
                                                  Peek&& peek) {
  for (uint32_t k = 1; k < entries; ++k) {
    const auto found = stackedReturnAt([&](uint32_t i) { return stackByte(k + i); }, entries - k + 1, bank, wide, peek);
    if (found) return RoutineReturn{k - 1, *found};
  }
  return std::nullopt;
}

// What a stop was met by, as the machine records it: a paused machine's
// saved state keeps it whole, so a state saved at a stop comes back with
// every reason it had.
struct StopRecord {
  bool tempHit = false;
  bool breakpointHit = false;
  uint32_t breakpointHitAddress = 0;
  // Of what set breakpointHit, an execution breakpoint (an address or a
  // range) rather than the temporary stop alone: both may stop the machine
  // at the same instruction.
  bool execHit = false;
  bool watchHit = false;
  uint32_t watchHitAddress = 0;
  uint8_t watchHitValue = 0;
  bool watchHitIsWrite = false;
  bool stackHit = false;
  uint32_t stackHitLow = 0;
  bool beamHit = false;
  int32_t beamHitId = -1;
  int16_t beamHitLine = -1;
  int16_t beamHitHpos = -1;
  bool switchHit = false;
  int32_t switchHitId = -1;
  uint64_t switchHitPrevious = 0;
  uint64_t switchHitValue = 0;
  uint32_t switchHitPc = 0;
  uint32_t switchHitAddress = 0;
  uint64_t switchHitMask = 0;
};

// Everything a machine needs to stop for the debugger. Addresses are 24-bit
// (bank and address) so the 8-bit machines and the IIgs share one record; the
// 8-bit machines simply never set a bank.
class MachineDebug : public StopRecord {
 public:
  static constexpr uint32_t ADDRESS_MASK = 0xFFFFFF;
  static constexpr size_t TRACE_SIZE = 10000;
  static constexpr size_t MAX_BEAM_BREAKPOINTS = 16;
  static constexpr uint64_t NO_FRAME = ~uint64_t(0);
  static constexpr uint64_t NO_RUN = ~uint64_t(0);
  // A beam breakpoint's lastFrame while the machine stands at the stop it
  // made and the frame it made it in is not known here (the stop put back
  // from a saved state, or the breakpoint armed again): the next check takes
  // the frame it finds for that one, unless the beam has come back above the
  // stop's line since, when a new frame has begun.
  static constexpr uint64_t STOP_FRAME = NO_FRAME - 1;

  // What decides whether a stop stands, read once from its text; none
  // (null) lets every stop stand.
  using Condition = std::shared_ptr<const ConditionEvaluator::Program>;

  struct EntryRange {
    uint32_t low = 0;
    uint32_t high = 0;
    bool enabled = true;
    bool inside = false;
    bool primed = false;
    Condition stopCondition;
  };

  enum class WatchpointType : uint8_t { Read = 1, Write = 2, ReadWrite = 3 };

  struct Watchpoint {
    uint32_t low = 0;
    uint32_t high = 0;
    WatchpointType type = WatchpointType::ReadWrite;
    bool enabled = true;
    Condition stopCondition;
  };

  struct BeamBreakpoint {
    int32_t id = 0;
    int16_t line = -1;
    int16_t hpos = -1;
    bool enabled = true;
    uint64_t lastFrame = NO_FRAME;
    int16_t lastLine = -1;
    Condition stopCondition;
  };

  enum class SwitchCondition : int32_t { Change = 0, Equals = 1 };

  struct SwitchBreakpoint {
    int32_t id = 0;
    uint32_t address = 0;  // 0: the packed soft-switch word
    uint64_t mask = 0;
    SwitchCondition condition = SwitchCondition::Change;
    uint64_t value = 0;  // already masked
    bool enabled = true;
    bool primed = false;
    uint64_t previous = 0;
    Condition stopCondition;
  };

  struct TraceEntry {
    // The processor's cycle count as the instruction starts: on the IIgs the
    // 65C816's own, at whatever speed it runs.
    uint64_t cycle = 0;
    uint32_t address = 0;
    uint16_t a = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t sp = 0;
    uint16_t d = 0;
    uint8_t p = 0;
    uint8_t dataBank = 0;
    uint8_t opcode = 0;
    uint8_t operands[3] = {0, 0, 0};
    uint8_t length = 0;
    uint8_t widthBits = 0;
  };

  MachineDebug();

  std::set<uint32_t> breakpoints;
  std::set<uint32_t> disabledBreakpoints;
  std::vector<EntryRange> ranges;
  std::vector<EntryRange> stackRanges;
  bool skipOnce = false;
  uint64_t runCount = 0;
  // The resume count at which a loaded state put its stop back: that stop is
  // told again as it was, not counted as a new hit.
  uint64_t stopLoadedAt = NO_RUN;
  uint32_t tempAddress = 0;
  bool tempArmed = false;
  // Step out: the stack pointer just below the routine's return address, and
  // the width it wraps in. The machine stops once the stack pointer has risen
  // past that address, whatever took it off (RTS, RTL, RTI or pulls); deeper
  // calls and interrupts only ever come back to where they began.
  bool stepOutArmed = false;
  uint32_t stepOutFrame = 0;
  uint32_t stepOutMask = 0xFF;

  std::vector<Watchpoint> watchpoints;
  std::function<void(bool)> watchpointsChanged;

  std::vector<BeamBreakpoint> beamBreakpoints;
  int32_t nextBeamId = 1;

  std::vector<SwitchBreakpoint> switchBreakpoints;
  int32_t nextSwitchId = 1;
  // The value a switch breakpoint watches, read without side effects (the
  // packed switch word for address 0). Set by the machine: a breakpoint
  // takes its first value when it is armed, so the very next instruction's
  // change counts.
  std::function<uint64_t(uint32_t)> switchSource;

  std::vector<TraceEntry> trace;
  uint64_t traceNext = 0;
  uint64_t traceCount = 0;
  bool tracing = false;

  Profiler profiler{Profiler::Isa::Cpu6502};

  // The machine as a condition sees it when a stop is decided: fills in its
  // registers and, where the view has none yet, a reader of memory free of
  // side effects. Set by the machine; while it is empty every stop stands.
  std::function<void(MachineView&)> conditionView;

  // Conditions. A stop whose condition is false does not happen: the
  // machine goes on as if nothing had been armed there, and records no hit.
  // A true condition, or one that cannot be evaluated, lets it stand. Blank
  // text removes the condition; an unknown breakpoint is left alone.
  void setBreakpointCondition(uint32_t address, const std::string& text);
  void setBreakpointRangeCondition(uint32_t low, uint32_t high, const std::string& text);
  void setStackCondition(uint32_t low, uint32_t high, const std::string& text);
  void setWatchpointCondition(uint32_t low, uint32_t high, WatchpointType type, const std::string& text);
  void setBeamCondition(int32_t id, const std::string& text);
  void setSwitchCondition(int32_t id, const std::string& text);
  const Condition& breakpointCondition(uint32_t address) const;
  // Whether a stop with this condition stands, deciding it now.
  bool stands(const Condition& condition) const;

  // The addresses at which an execution breakpoint or the temporary one is
  // armed, a bit per 24-bit address, kept for a run loop that looks only at
  // those: changes with every change of them or of a breakpoint's condition,
  // as `armedVersion` tells.
  bool armedAt(uint32_t pc) const {
    const uint8_t* bits = armedBanks_[(pc >> 16) & 0xFF].get();
    return bits != nullptr && ((bits[(pc & 0xFFFF) >> 3] >> (pc & 7)) & 1) != 0;
  }
  uint64_t armedVersion() const { return armedVersion_; }
  template <class Visit>
  void forEachArmed(Visit&& visit) const {
    for (uint32_t address : breakpoints) {
      if (!disabledBreakpoints.count(address)) visit(address);
    }
    if (tempArmed) visit(tempAddress);
  }
  // Whether, of everything that stops before an instruction, only the
  // armed addresses are set: no range, stack range or step out, which must
  // look at every instruction.
  bool onlyAddressesArmed() const { return ranges.empty() && stackRanges.empty() && !stepOutArmed; }

  // Execution breakpoints.
  void addBreakpoint(uint32_t address);
  void removeBreakpoint(uint32_t address);
  void enableBreakpoint(uint32_t address, bool on);
  void clearBreakpoints();
  void setTempBreakpoint(uint32_t address);
  // Disarms the temporary breakpoint and a step out alike.
  void clearTempBreakpoint();
  void armStepOut(uint32_t frame, uint32_t stackMask);
  // A temporary stop (step over, run to, step out) is waiting.
  bool temporaryArmed() const { return tempArmed || stepOutArmed; }
  void addBreakpointRange(uint32_t a, uint32_t b, bool replaceSameStart);
  void removeBreakpointRange(uint32_t low);
  void removeBreakpointRange(uint32_t a, uint32_t b);
  void enableBreakpointRange(uint32_t low, bool on);
  void addStackBreakpoint(uint32_t a, uint32_t b, bool replaceSameStart);
  void removeStackBreakpoint(uint32_t low);
  void removeStackBreakpoint(uint32_t a, uint32_t b);
  void enableStackBreakpoint(uint32_t low, bool on);

  // Updates every range of the vector for the new value and returns the
  // first enabled one that the value has just moved into, or null.
  static EntryRange* entered(std::vector<EntryRange>& list, uint32_t value);

  // Asked before every instruction. With nothing armed it costs a handful
  // of tests and never touches the address set.
  bool shouldBreakBefore(uint32_t pc, uint32_t sp) {
    if (ranges.empty() && stackRanges.empty() && !temporaryArmed() && breakpoints.empty()) [[likely]] {
      skipOnce = false;
      return false;
    }
    return checkBeforeInstruction(pc, sp);
  }

  // Watchpoints.
  void addWatchpoint(uint32_t low, uint32_t high, WatchpointType type);
  void removeWatchpoint(uint32_t low);
  void clearWatchpoints();
  bool onRead(uint32_t address, uint8_t value) { return onAccess(address, value, false); }
  bool onWrite(uint32_t address, uint8_t value) { return onAccess(address, value, true); }
  // After an instruction during which a watchpoint recorded its hit: whether
  // the stop stands by that watchpoint's condition. One that does not is
  // forgotten, hit and all.
  bool watchHitStands();

  // Beam breakpoints.
  int32_t addBeamBreakpoint(int16_t line, int16_t hpos);
  void removeBeamBreakpoint(int32_t id);
  void enableBeamBreakpoint(int32_t id, bool on);
  void clearBeamBreakpoints();
  bool shouldBreakAtBeam(uint64_t frame, int32_t line, int32_t hpos);

  // Soft-switch breakpoints.
  int32_t addSwitchBreakpoint(uint32_t address, uint64_t mask, SwitchCondition condition, uint64_t value);
  void removeSwitchBreakpoint(int32_t id);
  void enableSwitchBreakpoint(int32_t id, bool on);
  void clearSwitchBreakpoints();

  // The pass the run loop makes after every executed instruction while
  // switch breakpoints exist. readSource(address) answers the watched value:
  // the packed switch word for address 0 (asked at most once per pass),
  // otherwise the byte at the address read without side effects. Returns
  // true when a breakpoint fired and recorded the switch hit.
  template <class Source>
  bool checkSwitchBreakpoints(uint32_t pc, Source&& readSource) {
    bool fired = false;
    forEachSwitchValue(readSource, [&](SwitchBreakpoint& bp, uint64_t masked) {
      const uint64_t old = bp.previous;
      const bool wasPrimed = bp.primed;
      // Every breakpoint keeps up with its source, even after one fired,
      // so none reports a stale change on the next pass.
      bp.previous = masked;
      bp.primed = true;
      if (!wasPrimed || !bp.enabled || fired || switchHit) return;
      const bool holds =
          bp.condition == SwitchCondition::Equals ? (masked == bp.value && old != bp.value) : masked != old;
      if (!holds || !stands(bp.stopCondition)) return;
      fired = true;
      switchHit = true;
      switchHitId = bp.id;
      switchHitPrevious = old;
      switchHitValue = masked;
      switchHitPc = pc & ADDRESS_MASK;
      switchHitAddress = bp.address;
      switchHitMask = bp.mask;
    });
    return fired;
  }

  // The debugger's single step: every switch breakpoint takes in the
  // current value without firing.
  template <class Source>
  void refreshSwitchBreakpoints(Source&& readSource) {
    forEachSwitchValue(readSource, [](SwitchBreakpoint& bp, uint64_t masked) {
      bp.previous = masked;
      bp.primed = true;
    });
  }

  // Hits, trace and lifecycle.
  void clearHits();
  // The beam and switch hits of a stop kept while its breakpoints were armed
  // anew (a saved state put back, the list applied again): each names the
  // armed breakpoint that fires at its place, the one it named when that
  // still does, or none (-1); a beam breakpoint so named has fired in the
  // frame the machine stands in.
  void adoptHits();
  void reset();
  TraceEntry* beginTraceEntry();

 private:
  // Hands each switch breakpoint its current masked value, in list order;
  // the packed switch word (address 0) is asked for at most once.
  template <class Source, class Visit>
  void forEachSwitchValue(Source& readSource, Visit&& visit) {
    bool haveWord = false;
    uint64_t word = 0;
    for (auto& bp : switchBreakpoints) {
      uint64_t value;
      if (bp.address == 0) {
        if (!haveWord) {
          word = readSource(uint32_t(0));
          haveWord = true;
        }
        value = word;
      } else {
        value = readSource(bp.address);
      }
      visit(bp, value & bp.mask);
    }
  }

  bool checkBeforeInstruction(uint32_t pc, uint32_t sp);
  // Whether the beam at this place has reached the breakpoint's, whatever
  // the frame.
  static bool beamReached(const BeamBreakpoint& b, int32_t line, int32_t hpos) {
    if (b.line >= 0) return line == b.line && (b.hpos < 0 || hpos >= b.hpos);
    return b.hpos >= 0 && hpos >= b.hpos;
  }
  // entered() that passes over a range whose condition is false.
  EntryRange* enteredStanding(std::vector<EntryRange>& list, uint32_t value) const;
  bool onAccess(uint32_t address, uint8_t value, bool isWrite);
  void rebuildArmed();
  static Condition conditionFor(const std::string& text, const Condition& current);

  std::unordered_map<uint32_t, Condition> breakpointConditions_;
  mutable MachineView view_;
  std::array<std::unique_ptr<uint8_t[]>, 256> armedBanks_;
  uint64_t armedVersion_ = 0;
  size_t watchHitIndex_ = 0;
  void notifyWatchpoints();
  static void addRange(std::vector<EntryRange>& list, uint32_t low, uint32_t high, bool replaceSameStart);
  static bool removeRange(std::vector<EntryRange>& list, uint32_t low, uint32_t high, bool matchHigh);
};

}  // namespace k7m
