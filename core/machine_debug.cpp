/*
 * Decides when a running machine has to stop for its debugger, and hands out the entries of its
 * trace ring. Execution breakpoints are flattened into one bit per address, rebuilt when their set
 * changes, while armedVersion_ counts up so that a run loop can tell its own marks are stale.
 * Address ranges and stack ranges work by entry, comparing each value with the look before, so
 * checkBeforeInstruction has to see every instruction while such ranges exist. Stop conditions are
 * compiled programs, tested last against a freshly filled view. A stop is left behind as hit flags
 * with an address, low bound or id, which stay set until something clears them.
 */
#include "core/machine_debug.h"

#include <algorithm>

namespace k7m {

namespace {

constexpr uint32_t STACK_MASK = 0xFFFF;
// One bit per address of a 64K bank: 65536 / 8 = 8192 bytes.
constexpr size_t BANK_BITS_BYTES = 0x10000 / 8;

// The beam and switch breakpoints, which are known by the id they were
// given and name the one that stopped the machine by it.
template <class Breakpoint>
Breakpoint* withId(std::vector<Breakpoint>& list, int32_t id) {
  // The result points into the vector, so it is good only until the list next grows or shrinks.
  const auto found = std::find_if(list.begin(), list.end(), [id](const Breakpoint& b) { return b.id == id; });
  return found == list.end() ? nullptr : &*found;
}

// A hit that named the breakpoint goes with it.
template <class Breakpoint>
void removeWithId(std::vector<Breakpoint>& list, int32_t id, bool& hit, int32_t& hitId) {
  Breakpoint* found = withId(list, id);
  if (found == nullptr) return;
  // Turns the pointer back into an iterator for erase; found dangles from here on.
  list.erase(list.begin() + (found - list.data()));
  if (id == hitId) {
    hit = false;
    hitId = -1;
  }
}

// Drops the hit whichever breakpoint it named, since none is left to explain it.
template <class Breakpoint>
void clearWithHit(std::vector<Breakpoint>& list, bool& hit, int32_t& hitId) {
  list.clear();
  hit = false;
  hitId = -1;
}

}  // namespace

// Counts frames from cycle 0, so the position depends on nothing but the cycle and the timing.
BeamPosition beamPosition(uint64_t cycle, const MachineTiming& timing) {
  BeamPosition pos;
  const int64_t perLine = timing.cyclesPerLine;
  const int64_t perFrame = perLine * timing.linesPerFrame;
  // A timing without lines would divide by zero; such a beam never leaves
  // the top-left corner.
  const uint64_t inFrame = perFrame > 0 ? cycle % uint64_t(perFrame) : 0;
  // With 65 cycles a line, 25 of them blanked, and 262 lines, cycle 100 gives scanline 1 and hpos
  // 35, which is column 10.
  if (perLine > 0) {
    pos.scanline = int32_t(inFrame / uint64_t(perLine));
    pos.hpos = int32_t(inFrame % uint64_t(perLine));
  }
  pos.inVBL = pos.scanline >= timing.firstVblLine;
  pos.inHBLANK = pos.hpos < timing.hblankCycles;
  // Columns count from the end of the horizontal blank; -1 stands for a beam that is still inside
  // it.
  pos.column = pos.inHBLANK ? -1 : pos.hpos - timing.hblankCycles;
  return pos;
}

MachineDebug::MachineDebug() = default;

// ---------------------------------------------------------------------------
// Execution breakpoints

void MachineDebug::addBreakpoint(uint32_t address) {
  breakpoints.insert(address & ADDRESS_MASK);
  rebuildArmed();
}

void MachineDebug::removeBreakpoint(uint32_t address) {
  address &= ADDRESS_MASK;
  breakpoints.erase(address);
  disabledBreakpoints.erase(address);
  breakpointConditions_.erase(address);
  // Only a hit at this very address is withdrawn; a stop reported elsewhere keeps its flags.
  if (breakpointHit && breakpointHitAddress == address) breakpointHit = execHit = false;
  rebuildArmed();
}

// Disabling is kept in a set of its own, so the breakpoint and its condition survive until it is
// enabled again.
void MachineDebug::enableBreakpoint(uint32_t address, bool on) {
  address &= ADDRESS_MASK;
  if (on) {
    disabledBreakpoints.erase(address);
  } else {
    disabledBreakpoints.insert(address);
    if (breakpointHit && breakpointHitAddress == address) breakpointHit = execHit = false;
  }
  rebuildArmed();
}

// Takes the address ranges and stack ranges along with the single addresses. A temporary
// breakpoint or step-out in progress stays armed.
void MachineDebug::clearBreakpoints() {
  breakpoints.clear();
  disabledBreakpoints.clear();
  breakpointConditions_.clear();
  ranges.clear();
  stackRanges.clear();
  breakpointHit = execHit = false;
  stackHit = false;
  rebuildArmed();
}

void MachineDebug::setTempBreakpoint(uint32_t address) {
  tempAddress = address & ADDRESS_MASK;
  tempArmed = true;
  rebuildArmed();
}

// Also cancels a pending step-out. That one has no address in the bit maps, so they are rebuilt
// only if a temporary breakpoint was armed.
void MachineDebug::clearTempBreakpoint() {
  const bool wasArmed = tempArmed;
  tempArmed = false;
  tempAddress = 0;
  stepOutArmed = false;
  if (wasArmed) rebuildArmed();
}

void MachineDebug::rebuildArmed() {
  ++armedVersion_;
  // Banks once allocated are zeroed and kept, so moving breakpoints about does not allocate again.
  for (auto& bank : armedBanks_) {
    if (bank) std::fill_n(bank.get(), BANK_BITS_BYTES, uint8_t(0));
  }
  forEachArmed([this](uint32_t address) {
    // Address 0x012345 lands in bank 1, byte 0x2345 >> 3 = 0x468, bit 5. A bank gets its map when
    // the first address in it is armed.
    auto& bank = armedBanks_[(address >> 16) & 0xFF];
    if (!bank) bank = std::make_unique<uint8_t[]>(BANK_BITS_BYTES);
    bank[(address & 0xFFFF) >> 3] |= uint8_t(1u << (address & 7));
  });
}

// ---------------------------------------------------------------------------
// Conditions

MachineDebug::Condition MachineDebug::conditionFor(const std::string& text, const Condition& current) {
  // Blank text means no condition. Unchanged text returns the program already held, which spares a
  // compile and lets callers see by the pointer that nothing changed.
  if (text.find_first_not_of(" \t") == std::string::npos) return nullptr;
  if (current && current->text() == text) return current;
  return std::make_shared<const ConditionEvaluator::Program>(text);
}

void MachineDebug::setBreakpointCondition(uint32_t address, const std::string& text) {
  address &= ADDRESS_MASK;
  // A condition needs its breakpoint to exist first; a disabled one still counts.
  if (!breakpoints.count(address)) return;
  auto found = breakpointConditions_.find(address);
  Condition condition = conditionFor(text, found == breakpointConditions_.end() ? nullptr : found->second);
  // Compares pointers, which works because conditionFor returns the same program for the same
  // text. It has to come before the move below, which empties condition.
  const bool changed = found == breakpointConditions_.end() ? condition != nullptr : condition != found->second;
  if (!condition) {
    if (found != breakpointConditions_.end()) breakpointConditions_.erase(found);
  } else {
    breakpointConditions_[address] = std::move(condition);
  }
  // A run loop keeps what it can of the conditions with its marks.
  if (changed) ++armedVersion_;
}

const MachineDebug::Condition& MachineDebug::breakpointCondition(uint32_t address) const {
  // The function returns a reference, so an address without a condition needs a lasting null one
  // to refer to.
  static const Condition NONE;
  const auto found = breakpointConditions_.find(address & ADDRESS_MASK);
  return found == breakpointConditions_.end() ? NONE : found->second;
}

// The bounds may come in either order, as in addBreakpointRange. Both must match, so ranges that
// merely share a start are left alone.
void MachineDebug::setBreakpointRangeCondition(uint32_t low, uint32_t high, const std::string& text) {
  low &= ADDRESS_MASK;
  high &= ADDRESS_MASK;
  for (auto& r : ranges) {
    if (r.low == std::min(low, high) && r.high == std::max(low, high)) r.stopCondition = conditionFor(text, r.stopCondition);
  }
}

void MachineDebug::setStackCondition(uint32_t low, uint32_t high, const std::string& text) {
  low &= STACK_MASK;
  high &= STACK_MASK;
  for (auto& r : stackRanges) {
    if (r.low == std::min(low, high) && r.high == std::max(low, high)) r.stopCondition = conditionFor(text, r.stopCondition);
  }
}

// Bounds and type must all match, and the bounds are compared in the order given, just as
// addWatchpoint stores them.
void MachineDebug::setWatchpointCondition(uint32_t low, uint32_t high, WatchpointType type, const std::string& text) {
  low &= ADDRESS_MASK;
  high &= ADDRESS_MASK;
  for (auto& w : watchpoints) {
    if (w.low == low && w.high == high && w.type == type) w.stopCondition = conditionFor(text, w.stopCondition);
  }
}

void MachineDebug::setBeamCondition(int32_t id, const std::string& text) {
  if (BeamBreakpoint* b = withId(beamBreakpoints, id)) b->stopCondition = conditionFor(text, b->stopCondition);
}

void MachineDebug::setSwitchCondition(int32_t id, const std::string& text) {
  if (SwitchBreakpoint* b = withId(switchBreakpoints, id)) b->stopCondition = conditionFor(text, b->stopCondition);
}

bool MachineDebug::stands(const Condition& condition) const {
  // No condition, or nobody to supply the machine's state, means the breakpoint stops
  // unconditionally.
  if (!condition || !conditionView) return true;
  // An error stops the machine too: the debugger shows it with the stop.
  conditionView(view_);
  // The error text is looked at only after the evaluation has come out false.
  return ConditionEvaluator::evaluate(*condition, view_) || ConditionEvaluator::getLastError()[0] != '\0';
}

// Remembers the stack pointer to measure from. The mask gives the width of the stack register, and
// checkBeforeInstruction does its wrapping arithmetic with it.
void MachineDebug::armStepOut(uint32_t frame, uint32_t stackMask) {
  stepOutFrame = frame & stackMask;
  stepOutMask = stackMask;
  stepOutArmed = true;
}

// With replaceSameStart the first range starting at low gives way, whatever its end; otherwise
// only an exact duplicate does. The new entry starts enabled, unprimed and without a condition, so
// nothing carries over from the one replaced.
void MachineDebug::addRange(std::vector<EntryRange>& list, uint32_t low, uint32_t high, bool replaceSameStart) {
  removeRange(list, low, high, !replaceSameStart);
  list.push_back(EntryRange{low, high, true, false, false, nullptr});
}

bool MachineDebug::removeRange(std::vector<EntryRange>& list, uint32_t low, uint32_t high, bool matchHigh) {
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const EntryRange& r) { return r.low == low && (!matchHigh || r.high == high); });
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

void MachineDebug::addBreakpointRange(uint32_t a, uint32_t b, bool replaceSameStart) {
  a &= ADDRESS_MASK;
  b &= ADDRESS_MASK;
  addRange(ranges, std::min(a, b), std::max(a, b), replaceSameStart);
}

// The high bound passed here is a dummy: with matchHigh false, the first range starting at low
// goes.
void MachineDebug::removeBreakpointRange(uint32_t low) { removeRange(ranges, low & ADDRESS_MASK, 0, false); }

void MachineDebug::removeBreakpointRange(uint32_t a, uint32_t b) {
  a &= ADDRESS_MASK;
  b &= ADDRESS_MASK;
  removeRange(ranges, std::min(a, b), std::max(a, b), true);
}

// A disabled range is still tracked, so enabling it while the PC is inside does not stop the
// machine until the PC leaves and comes back.
void MachineDebug::enableBreakpointRange(uint32_t low, bool on) {
  low &= ADDRESS_MASK;
  for (auto& r : ranges) {
    if (r.low == low) {
      r.enabled = on;
      return;
    }
  }
}

void MachineDebug::addStackBreakpoint(uint32_t a, uint32_t b, bool replaceSameStart) {
  a &= STACK_MASK;
  b &= STACK_MASK;
  const uint32_t low = std::min(a, b);
  const uint32_t high = std::max(a, b);
  // Replacing a range drops the hit it reported, as removing it would.
  if (removeRange(stackRanges, low, high, !replaceSameStart) && low == stackHitLow) {
    stackHit = false;
  }
  stackRanges.push_back(EntryRange{low, high, true, false, false, nullptr});
}

void MachineDebug::removeStackBreakpoint(uint32_t low) {
  low &= STACK_MASK;
  if (removeRange(stackRanges, low, 0, false) && low == stackHitLow) stackHit = false;
}

void MachineDebug::removeStackBreakpoint(uint32_t a, uint32_t b) {
  a &= STACK_MASK;
  b &= STACK_MASK;
  const uint32_t low = std::min(a, b);
  if (removeRange(stackRanges, low, std::max(a, b), true) && low == stackHitLow) {
    stackHit = false;
  }
}

void MachineDebug::enableStackBreakpoint(uint32_t low, bool on) {
  low &= STACK_MASK;
  for (auto& r : stackRanges) {
    if (r.low == low) {
      r.enabled = on;
      return;
    }
  }
}

// Reports the first enabled range that value has just entered and whose condition holds. For 0x300
// to 0x3FF, the values 0x310, 0x200, 0x300 report only the third: the first look merely primes the
// range, and the second leaves it.
MachineDebug::EntryRange* MachineDebug::enteredStanding(std::vector<EntryRange>& list, uint32_t value) const {
  EntryRange* first = nullptr;
  for (auto& r : list) {
    const bool inside = r.low <= value && value <= r.high;
    const bool wasInside = r.inside;
    const bool wasPrimed = r.primed;
    // Updated for every range, even once one is found, and before the condition is tested. An
    // entry whose condition fails is therefore spent, and is not tried again while the value stays
    // inside.
    r.inside = inside;
    r.primed = true;
    if (inside && !wasInside && wasPrimed && r.enabled && first == nullptr && stands(r.stopCondition)) first = &r;
  }
  return first;
}

// Tracks entries as enteredStanding does, but pays no heed to stop conditions.
MachineDebug::EntryRange* MachineDebug::entered(std::vector<EntryRange>& list, uint32_t value) {
  EntryRange* first = nullptr;
  for (auto& r : list) {
    const bool inside = r.low <= value && value <= r.high;
    const bool wasInside = r.inside;
    const bool wasPrimed = r.primed;
    r.inside = inside;
    r.primed = true;
    // Only a move from outside counts, and never the first look after the
    // range was added: a range set around the PC does not stop at once.
    if (inside && !wasInside && wasPrimed && r.enabled && first == nullptr) first = &r;
  }
  return first;
}

bool MachineDebug::checkBeforeInstruction(uint32_t pc, uint32_t sp) {
  pc &= ADDRESS_MASK;
  const bool skip = skipOnce;
  // The skip is used up by this one call, whether or not a breakpoint sits at the PC.
  skipOnce = false;

  // Both lists are always brought up to date so that a later entry is seen
  // as an entry, whatever stopped the machine this time.
  const EntryRange* range = ranges.empty() ? nullptr : enteredStanding(ranges, pc);
  const EntryRange* stack = stackRanges.empty() ? nullptr : enteredStanding(stackRanges, sp & STACK_MASK);

  // Everything that stops at this instruction is recorded, each by its own
  // kind, so that the stop names them all and none is passed over when the
  // machine goes on (a resume skips the address breakpoint at the PC).
  bool stop = false;
  // The skip covers address breakpoints only: a step-over target at the
  // resume address must still stop.
  if (tempArmed && pc == tempAddress) {
    tempArmed = false;
    tempHit = true;
    tempAddress = 0;
    breakpointHit = true;
    breakpointHitAddress = pc;
    // Has to happen before the armedAt test below: with the temporary address still in the map, it
    // would pass there for an enabled breakpoint.
    rebuildArmed();
    stop = true;
  } else if (stepOutArmed) {
    // The stack wraps: a rise is a difference in the lower half of its range.
    const uint32_t risen = (sp - stepOutFrame) & stepOutMask;
    // A return pulls two bytes, so a rise of one is not enough. With mask 0xFF and frame 0xFD, a
    // pointer of 0xFF gives 2 and stops, while 0xFB gives 0xFE, above 0x7F, and counts as deeper.
    if (risen >= 2 && risen <= stepOutMask / 2) {
      stepOutArmed = false;
      tempHit = true;
      breakpointHit = true;
      breakpointHitAddress = pc;
      stop = true;
    }
  }
  if (range) {
    breakpointHit = execHit = true;
    breakpointHitAddress = pc;
    stop = true;
  }
  if (stack) {
    stackHit = true;
    stackHitLow = stack->low;
    stop = true;
  }
  if (breakpoints.empty() || skip) return stop;
  // Past the temporary breakpoint, an armed address is an enabled breakpoint.
  if (armedAt(pc) && stands(breakpointCondition(pc))) {
    breakpointHit = execHit = true;
    breakpointHitAddress = pc;
    stop = true;
  }
  return stop;
}

// ---------------------------------------------------------------------------
// Watchpoints

void MachineDebug::notifyWatchpoints() {
  // Disabled watchpoints count too, so the listener hears false only when the list is empty.
  if (watchpointsChanged) watchpointsChanged(!watchpoints.empty());
}

void MachineDebug::addWatchpoint(uint32_t low, uint32_t high, WatchpointType type) {
  // The bounds are not sorted, so low must not be above high: onAccess would find no address
  // between them.
  watchpoints.push_back(Watchpoint{low & ADDRESS_MASK, high & ADDRESS_MASK, type, true, nullptr});
  notifyWatchpoints();
}

void MachineDebug::removeWatchpoint(uint32_t low) {
  low &= ADDRESS_MASK;
  auto it = std::find_if(watchpoints.begin(), watchpoints.end(), [&](const Watchpoint& w) { return w.low == low; });
  if (it == watchpoints.end()) return;
  watchpoints.erase(it);
  notifyWatchpoints();
}

void MachineDebug::clearWatchpoints() {
  watchpoints.clear();
  watchHit = false;
  notifyWatchpoints();
}

bool MachineDebug::onAccess(uint32_t address, uint8_t value, bool isWrite) {
  // The first hit of an instruction is the one reported; later accesses of
  // the same instruction must not overwrite it.
  if (watchHit) return false;
  address &= ADDRESS_MASK;
  // The type is used as a set of bits, so one watchpoint can cover reads, writes or both.
  const uint8_t wanted = isWrite ? uint8_t(WatchpointType::Write) : uint8_t(WatchpointType::Read);
  for (size_t i = 0; i < watchpoints.size(); ++i) {
    const Watchpoint& w = watchpoints[i];
    if (!w.enabled || !(uint8_t(w.type) & wanted)) continue;
    if (address < w.low || address > w.high) continue;
    // The index is kept so that watchHitStands can find the condition later; it is not tested
    // here, in the middle of an instruction.
    watchHitIndex_ = i;
    watchHit = true;
    watchHitAddress = address;
    watchHitValue = value;
    watchHitIsWrite = isWrite;
    return true;
  }
  return false;
}

bool MachineDebug::watchHitStands() {
  if (!watchHit) return false;
  // Decided after the whole instruction, as the debugger would decide it
  // at the stop.
  if (watchHitIndex_ >= watchpoints.size() || stands(watchpoints[watchHitIndex_].stopCondition)) return true;
  // Taking the hit back also lets onAccess record again, as it ignores accesses while one is set.
  watchHit = false;
  return false;
}

// ---------------------------------------------------------------------------
// Beam breakpoints

int32_t MachineDebug::addBeamBreakpoint(int16_t line, int16_t hpos) {
  // A full list is refused with -1, and no id is used up.
  if (beamBreakpoints.size() >= MAX_BEAM_BREAKPOINTS) return -1;
  const int32_t id = nextBeamId++;
  beamBreakpoints.push_back(BeamBreakpoint{id, line, hpos, true, NO_FRAME, -1, nullptr});
  return id;
}

void MachineDebug::removeBeamBreakpoint(int32_t id) { removeWithId(beamBreakpoints, id, beamHit, beamHitId); }

void MachineDebug::enableBeamBreakpoint(int32_t id, bool on) {
  if (BeamBreakpoint* b = withId(beamBreakpoints, id)) b->enabled = on;
}

void MachineDebug::clearBeamBreakpoints() {
  clearWithHit(beamBreakpoints, beamHit, beamHitId);
  beamHitLine = -1;
  beamHitHpos = -1;
}

// Stops at the first breakpoint the beam has reached that has not yet had its turn. One with a
// fixed line gets one turn a frame; one with a negative line gets one on each line.
bool MachineDebug::shouldBreakAtBeam(uint64_t frame, int32_t line, int32_t hpos) {
  for (auto& b : beamBreakpoints) {
    if (!b.enabled) continue;
    // Within a frame the beam only goes down.
    if (b.lastFrame == STOP_FRAME) [[unlikely]]
      b.lastFrame = line >= b.lastLine ? frame : NO_FRAME;
    if (!beamReached(b, line, hpos)) continue;
    if (b.lastFrame == frame && (b.line >= 0 || b.lastLine == line)) continue;
    // Marked before the condition is tested, so a condition that fails uses up the turn as well.
    b.lastFrame = frame;
    b.lastLine = int16_t(line);
    if (!stands(b.stopCondition)) continue;
    beamHit = true;
    beamHitId = b.id;
    beamHitLine = int16_t(line);
    beamHitHpos = int16_t(hpos);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Soft-switch breakpoints

int32_t MachineDebug::addSwitchBreakpoint(uint32_t address, uint64_t mask, SwitchCondition condition, uint64_t value) {
  const int32_t id = nextSwitchId++;
  // The value is masked like the readings it is compared with; bits outside the mask could
  // otherwise never match.
  SwitchBreakpoint added{id, address, mask, condition, value & mask, true, false, 0, nullptr};
  if (switchSource) {
    // Takes the present value as the starting point for later comparisons. Without a source the
    // entry stays unprimed.
    added.previous = switchSource(address) & mask;
    added.primed = true;
  }
  switchBreakpoints.push_back(std::move(added));
  return id;
}

void MachineDebug::removeSwitchBreakpoint(int32_t id) { removeWithId(switchBreakpoints, id, switchHit, switchHitId); }

void MachineDebug::enableSwitchBreakpoint(int32_t id, bool on) {
  if (SwitchBreakpoint* b = withId(switchBreakpoints, id)) b->enabled = on;
}

void MachineDebug::clearSwitchBreakpoints() { clearWithHit(switchBreakpoints, switchHit, switchHitId); }

// ---------------------------------------------------------------------------
// Hits, trace and lifecycle

void MachineDebug::clearHits() {
  // Only flags and ids are cleared; the addresses, values and beam position of the last hit keep
  // what they held.
  breakpointHit = false;
  execHit = false;
  stackHit = false;
  tempHit = false;
  watchHit = false;
  beamHit = false;
  beamHitId = -1;
  switchHit = false;
  switchHitId = -1;
}

// Ties a recorded beam or switch hit to the breakpoints now in the lists. The one with the
// recorded id is preferred if it still fits the hit, then the first that fits. If none does, the
// id becomes -1 but the hit itself stands.
void MachineDebug::adoptHits() {
  if (beamHit) {
    const auto here = [this](const BeamBreakpoint& b) { return b.enabled && beamReached(b, beamHitLine, beamHitHpos); };
    auto named = std::find_if(beamBreakpoints.begin(), beamBreakpoints.end(),
                              [&](const BeamBreakpoint& b) { return b.id == beamHitId && here(b); });
    if (named == beamBreakpoints.end()) named = std::find_if(beamBreakpoints.begin(), beamBreakpoints.end(), here);
    beamHitId = -1;
    if (named != beamBreakpoints.end()) {
      beamHitId = named->id;
      // The frame of the stop is not known here, so shouldBreakAtBeam works out from the line
      // whether the beam is still in it. Without this mark the same position would stop the
      // machine again at once.
      named->lastFrame = STOP_FRAME;
      named->lastLine = beamHitLine;
    }
  }
  if (switchHit) {
    // Only an Equals breakpoint ties the hit to a value; for the other conditions the address and
    // mask are enough.
    const auto explains = [this](const SwitchBreakpoint& b) {
      return b.enabled && b.address == switchHitAddress && b.mask == switchHitMask &&
             (b.condition != SwitchCondition::Equals || b.value == switchHitValue);
    };
    auto named = std::find_if(switchBreakpoints.begin(), switchBreakpoints.end(),
                              [&](const SwitchBreakpoint& b) { return b.id == switchHitId && explains(b); });
    if (named == switchBreakpoints.end())
      named = std::find_if(switchBreakpoints.begin(), switchBreakpoints.end(), explains);
    switchHitId = named == switchBreakpoints.end() ? -1 : named->id;
  }
}

// Breakpoints, ranges and conditions survive a reset; what goes is the hits, the temporary
// breakpoint, the step-out and the pending skip.
void MachineDebug::reset() {
  ++runCount;
  clearHits();
  beamHitLine = -1;
  beamHitHpos = -1;
  clearTempBreakpoint();
  tempHit = false;
  skipOnce = false;
  // A frame number remembered from before the reset could come round again and wrongly suppress a
  // stop.
  for (auto& b : beamBreakpoints) {
    b.lastFrame = NO_FRAME;
    b.lastLine = -1;
  }
  for (auto& b : switchBreakpoints) b.primed = false;
}

MachineDebug::TraceEntry* MachineDebug::beginTraceEntry() {
  if (!tracing) return nullptr;
  // The ring gets its memory only when the first entry is traced.
  if (trace.empty()) trace.assign(TRACE_SIZE, TraceEntry{});
  // The front end rewinds the ring by writing these two counters; keep a
  // stray value from indexing past the ring.
  if (traceNext >= TRACE_SIZE) traceNext = 0;
  // The slot is blanked and the counters move on before the caller has written anything, so the
  // entry should be filled straight away.
  TraceEntry* entry = &trace[traceNext];
  *entry = TraceEntry{};
  traceNext = traceNext + 1 == TRACE_SIZE ? 0 : traceNext + 1;
  // Stops growing at TRACE_SIZE. From then on traceNext points at the oldest entry, the next to be
  // overwritten.
  traceCount = traceCount < TRACE_SIZE ? traceCount + 1 : TRACE_SIZE;
  return entry;
}

}  // namespace k7m
