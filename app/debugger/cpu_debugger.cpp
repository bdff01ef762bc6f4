/*
 * Turns the state of the emulated machine into what a debugger window shows, and turns the
 * window's commands into calls on the machine. Once a frame, update takes a snapshot under the
 * machine lock, places the listing, and explains a stop not told before by the hit records and the
 * breakpoint list. Commands such as steps, run-to and navigation mostly set flags or counts that
 * the next snapshot acts on. A stop is known by the machine's run count, so the same one is not
 * told twice. The emulation thread judges stops as well, from its own copy of the list, and shares
 * explainStop with the interface.
 */
#include "app/debugger/cpu_debugger.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/debugger/debugger_ui.h"
#include "core/machine/emulator.h"
#include "core/machine_debug.h"
#include "host/emulation.h"

namespace k7m::native {

namespace {

// A wide address is shown as bank and offset, so 0x01C600 reads "01/C600"; otherwise only the low
// 16 bits are shown, "C600".
std::string formatted(bool wide, uint32_t address) {
  char text[16];
  if (wide) {
    std::snprintf(text, sizeof text, "%02X/%04X", unsigned((address >> 16) & 0xFF), unsigned(address & 0xFFFF));
  } else {
    std::snprintf(text, sizeof text, "%04X", unsigned(address & 0xFFFF));
  }
  return text;
}

// ImGui::GetTime needs a current context, so without one the time is taken as 0.
double imguiTime() { return ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0; }

}  // namespace

// Returns the result unexplained when there is no debug state or the machine is running. It
// changes nothing in the machine, so both threads can use it; resuming is left to the caller, by
// letRunOn.
StopExplanation explainStop(const host::MachineHost& host, const Breakpoints& list, bool wide) {
  StopExplanation out;
  const MachineDebug* debug = host.debug();
  if (!debug || !host.isPaused()) return out;
  out.explained = true;
  // Every hit the machine recorded is a reason, named in this order; one
  // whose breakpoint's condition is false does not stand.
  bool hit = false;
  // Names one hit and returns whether it stands. `hit` is set before the condition is judged, so a
  // hit with no text at the end means that the conditions turned it down. An index of -1 has no
  // breakpoint in the list: the reason is told, but no index is recorded.
  auto reason = [&](int index, const char* format, auto... values) {
    hit = true;
    char text[160];
    std::snprintf(text, sizeof text, format, values...);
    std::string said = text;
    if (index >= 0 && list.items[size_t(index)].conditional()) {
      const std::string& condition = list.items[size_t(index)].condition;
      // The emulation thread's copy takes over only the items, with their conditions already
      // expanded, so without symbols the text is used as it is.
      const bool holds = host.evaluateCondition(list.symbols ? list.symbols->expression(condition, false) : condition);
      // Read straight after the evaluation it belongs to. A condition that cannot be evaluated
      // keeps the stop and shows its error, so that a mistyped condition does not silently disable
      // its breakpoint.
      const std::string error = host.conditionError();
      if (!holds && error.empty()) return false;
      if (!error.empty()) said += " (condition: " + error + ")";
    }
    if (!out.text.empty()) out.text += "; ";
    out.text += said;
    if (index >= 0) out.indices.push_back(index);
    return true;
  };
  if (debug->tempHit) {
    // The machine forgets the address once it is reached; the PC is it.
    out.temporary = reason(-1, "Reached %s", formatted(wide, host.cpuState().pc).c_str());
  }
  // With a temporary stop also recorded, this counts only if execHit is set too; otherwise
  // reaching a run-to address would be told a second time as a breakpoint.
  if (debug->breakpointHit && (debug->execHit || !debug->tempHit)) {
    const uint32_t at = debug->breakpointHitAddress;
    const int index = list.execFor(at);
    const Breakpoint* b = index >= 0 ? &list.items[size_t(index)] : nullptr;
    // A range tells where it was entered, as in "Entered 2000-20FF at 2010"; a single address has
    // no more to tell than itself.
    if (b && b->start != b->end) {
      reason(index, "Entered %s-%s at %s", formatted(wide, b->start).c_str(), formatted(wide, b->end).c_str(),
             formatted(wide, at).c_str());
    } else {
      reason(index, "Breakpoint at %s", formatted(wide, at).c_str());
    }
  }
  if (debug->watchHit) {
    reason(list.accessFor(debug->watchHitAddress, debug->watchHitIsWrite),
           debug->watchHitIsWrite ? "Write %s \xE2\x86\x90 $%02X" : "Read %s \xE2\x86\x92 $%02X",
           formatted(wide, debug->watchHitAddress).c_str(), unsigned(debug->watchHitValue));
  }
  if (debug->stackHit) {
    reason(list.stackFor(debug->stackHitLow), "Stack pointer reached $%X", unsigned(host.cpuState().s));
  }
  if (debug->beamHit) {
    const int index = list.beamFor(debug->beamHitId);
    // In the columns the breakpoint is given in: the visible byte column,
    // counted after horizontal blanking.
    const int column = int(debug->beamHitHpos) - int(host.currentProfile().timing.hblankCycles);
    const bool shown = column >= 0 ? reason(index, "Beam at line %d, column %d", int(debug->beamHitLine), column)
                                   : reason(index, "Beam at line %d, in horizontal blanking", int(debug->beamHitLine));
    if (shown) out.beamIndex = index;
  }
  if (debug->switchHit) reason(list.switchFor(debug->switchHitId), "%s", host.switchHitText().c_str());
  // No hit at all is a plain pause and stands. Hits that left no text were turned down by their
  // conditions, and the machine may go on.
  if (!hit) {
    out.text = "Paused";
  } else if (out.text.empty()) {
    out.letRunOn = true;
  }
  // The breakpoint the stop is told by: the first named other than the
  // beam's, which has its own; the beam's when it stopped alone.
  out.index = out.beamIndex;
  // With indices 3 and 1 and the beam at 3, index becomes 1; with only the beam's 3, it stays 3.
  for (int index : out.indices) {
    if (index != out.beamIndex) {
      out.index = index;
      break;
    }
  }
  return out;
}

// Gives "7/b" for a block move costing 7 a byte, "4" for a fixed cost, "4-5" for a range, and
// "4-5?" when the widths were guessed.
std::string cycleText(const host::CycleCost& cost, bool guessed) {
  char text[16];
  if (cost.blockMove) {
    std::snprintf(text, sizeof text, "%u/b", unsigned(cost.minimum));
  } else if (cost.minimum == cost.maximum) {
    std::snprintf(text, sizeof text, "%u", unsigned(cost.minimum));
  } else {
    std::snprintf(text, sizeof text, "%u-%u", unsigned(cost.minimum), unsigned(cost.maximum));
  }
  return guessed ? text + std::string("?") : text;
}

std::string cycleTip(const CycleTipFacts& facts) {
  const host::CycleCost& cost = facts.cost;
  char text[256];
  int n = 0;
  auto add = [&](const char* format, auto... values) {
    n += std::snprintf(text + n, sizeof text - size_t(n), format, values...);
  };
  if (cost.blockMove) {
    add("7 cycles for every byte moved");
  } else {
    if (cost.minimum == cost.maximum) {
      add("%u %s", unsigned(cost.minimum), cost.minimum == 1 ? "cycle" : "cycles");
    } else {
      add("%u to %u cycles: a page crossed or a branch taken costs more", unsigned(cost.minimum),
          unsigned(cost.maximum));
    }
    if (facts.asRegistersStand) add(", as the registers stand");
  }
  if (facts.guessed) add("\n%s", GUESSED_WIDTHS);
  if (facts.wide) add("\nProcessor cycles: a Mega II access stretches one to the 1 MHz clock");
  // The share is spent over total, so 50 of 200 cycles reads 25.00%; a total of 0 gives 0 instead
  // of a division by zero.
  if (facts.heatData) {
    add("\n%s cycles spent here (%.2f%%)", debugger_ui::grouped(facts.spent).c_str(),
        facts.total > 0 ? 100.0 * double(facts.spent) / double(facts.total) : 0.0);
  }
  if (facts.neverRun) add("\nNot run since heat was switched on");
  return text;
}

// The chunk listener holds its own reference to emulationSide and does not capture this object, so
// the state it reads lives as long as the callback does.
CpuDebugger::CpuDebugger(Emulation& e, Platform& p, Breakpoints& list)
    : emulation(e), platform(p), breakpoints(list), emulationSide(std::make_shared<EmulationSide>()) {
  breakpoints.symbols = &symbols;
  // A stop whose condition is false is let run on from the emulation thread
  // too, so it does not wait for a frame the interface may never draw (a
  // minimised window).
  chunkListener = emulation.addAfterChunk([side = emulationSide](host::MachineHost& host) {
    // An empty list has no condition to judge. The run count tells stops apart, so a stop already
    // judged is left alone until the machine has run again.
    const MachineDebug* debug = host.debug();
    if (!debug || side->mirror.items.empty() || !host.isPaused() || debug->runCount == side->judgedResume) return;
    side->judgedResume = debug->runCount;
    if (explainStop(host, side->mirror, side->wide).letRunOn) host.setPaused(false);
  });
}

// The listener goes first, so no further stop is judged for a debugger being torn down. The list
// is only referenced and outlives this object, so its pointer to these symbols is cleared, unless
// it points to another set by now.
CpuDebugger::~CpuDebugger() {
  emulation.removeAfterChunk(chunkListener);
  if (breakpoints.symbols == &symbols) breakpoints.symbols = nullptr;
}

std::string CpuDebugger::formatAddress(uint32_t address) const { return formatted(wide, address); }

void CpuDebugger::markSettings() {
  if (settingsChanged) settingsChanged();
}

uint64_t CpuDebugger::liveResumeCount(host::MachineHost& host) const {
  const MachineDebug* debug = host.debug();
  return debug ? debug->runCount : 0;
}

void CpuDebugger::setMachine(const MachineProfile& p) {
  // Kept as a pointer, so the profile must outlive its use here; update does nothing until one is
  // set.
  profile = &p;
  wide = p.cpuVariant == CPUVariant::WDC65816;
  follow = true;
  gotoPending = false;
  hasSelected = false;
  rangeActive = false;
  symbols.model = p.key;
  emulation.withMachine([this](host::MachineHost& host) {
    switches = host.softSwitches();
    // Written inside withMachine because the listener reads it on the emulation thread.
    emulationSide->wide = wide;
    // Another video standard for the same machine keeps its breakpoints
    // and the stop it stands at, told once already. A machine built anew
    // takes the list at once: its build is seen, or the next snapshot would
    // force a second apply, arming the beam breakpoints again after the
    // first had let the machine stop at one.
    if (host.buildCount != buildCountSeen) machineBuilt();
    copyDataRegions(host);
  });
}

// All bits set is used as a run count that no stop has, so the first stop of the new machine
// counts as new, both here and on the emulation thread. Clearing haveCpu keeps its registers from
// being compared with the old machine's.
void CpuDebugger::machineBuilt() {
  haveCpu = false;
  stopResume = ~uint64_t(0);
  stopBreakpointId = 0;
  stopBeamId = 0;
  status = "Running";
  emulationSide->judgedResume = ~uint64_t(0);
  breakpoints.forceApply = true;
}

// Both sets are replaced as a whole, so ranges or names removed from the symbols vanish from the
// machine too. The two versions noted at the end keep takeFrom from repeating this until one of
// them changes.
void CpuDebugger::copyDataRegions(host::MachineHost& host) {
  host.dataRegions = symbols.activeDataRanges();
  host.rowStarts.clear();
  if (symbols.importsApply()) {
    for (const auto& [address, name] : symbols.imported) host.rowStarts.insert(address);
  }
  symbolsVersionSeen = symbols.version;
  buildCountSeen = host.buildCount;
}

// `before` is how many instructions to start above the address, and `count` is the total including
// those. Asking for 6 and 1 therefore gives just the line six instructions up.
std::vector<host::Instruction> CpuDebugger::linesAround(host::MachineHost& host, uint32_t address, int before,
                                                        int count) const {
  return host.disassembleRange(address & addressMask(), before, count);
}

void CpuDebugger::take() {
  emulation.readEveryFrame(frameRead, [this](host::MachineHost& host) { takeFrom(host); });
}

// Call with the machine lock held, as the listener reads the copy on the emulation thread.
void CpuDebugger::mirrorList() {
  emulationSide->mirror.items = breakpoints.items;
  // The emulation thread has no symbols: it is given the conditions as the
  // machine has them.
  for (Breakpoint& b : emulationSide->mirror.items) {
    if (b.conditional()) b.condition = symbols.expression(b.condition, false);
  }
}

void CpuDebugger::arm(host::MachineHost& host) {
  MachineDebug* debug = host.debug();
  if (!debug) return;
  breakpoints.apply(*debug, host.softSwitches());
  mirrorList();
}

// Builds the next snapshot while `snap` still holds the last one, which the follow check below
// reads. The order matters: the top line is settled first, then the lines are read, and the costs
// and heat follow from those lines.
void CpuDebugger::takeFrom(host::MachineHost& host) {
  Snapshot next;
  if (!host.hasMachine()) {
    snap = std::move(next);
    return;
  }
  // Repeated for each snapshot, so a breakpoint, condition or symbol edited since the last one
  // reaches the emulation thread.
  mirrorList();

  if (symbols.version != symbolsVersionSeen || host.buildCount != buildCountSeen) {
    // A rebuilt machine (a new IIgs memory size) has a fresh debug state
    // that must receive the whole list, and stops of its own to tell.
    if (host.buildCount != buildCountSeen) machineBuilt();
    copyDataRegions(host);
  }

  next.valid = true;
  next.hasMachine = true;
  next.paused = host.isPaused();
  next.resumeCount = liveResumeCount(host);
  next.cpu = host.cpuState();
  next.cycleCounts = !wide;
  const uint32_t pc = next.cpu.pc & addressMask();
  const int visible = std::max(rows, 8);

  // One request is served per snapshot: going back or forward wins over a goto, which then waits
  // for the next one, and following the PC comes last.
  if (restorePending) {
    top = restoreTop;
    restorePending = false;
  } else if (gotoPending) {
    // Starts six instructions above the target so that the code leading to it is seen; if nothing
    // could be read, the target itself becomes the top.
    const auto lines = linesAround(host, gotoTarget, 6, 1);
    top = lines.empty() ? gotoTarget : lines[0].address;
    gotoPending = false;
    scrollOffset = 0.0f;
  } else if (follow) {
    bool inView = false;
    // The last three rows do not count as in view, so the listing moves before the PC reaches the
    // bottom edge: with 40 rows, the first 37 count. The listing stays still while the PC is among
    // them.
    const size_t span = size_t(std::max(rows - 3, 1));
    for (size_t i = snap.topIndex; i < snap.lines.size() && i < snap.topIndex + span; ++i) {
      // The top may have been moved since the last snapshot, so its first row counts only if the
      // PC still is the top.
      if (snap.lines[i].address == pc && (i > snap.topIndex || pc == top)) inView = true;
    }
    if (!inView) {
      const auto lines = linesAround(host, pc, 6, 1);
      top = lines.empty() ? pc : lines[0].address;
      scrollOffset = 0.0f;
    }
  }
  // Scrolling goes by instructions, not bytes. For 3 rows down, four lines are read from the top
  // and the last becomes the new top; for 3 up, three lines before it are asked for and the first
  // is taken.
  if (scrollRows > 0) {
    const auto lines = linesAround(host, top, 0, scrollRows + 1);
    if (!lines.empty()) top = lines.back().address;
  } else if (scrollRows < 0) {
    const auto lines = linesAround(host, top, -scrollRows, -scrollRows + 1);
    if (!lines.empty()) top = lines.front().address;
  }
  scrollRows = 0;

  // Four lines above the top and six past the visible ones are read as a margin: 40 rows ask for
  // 50 lines. topIndex then tells where the visible part begins.
  next.lines = linesAround(host, top, 4, 4 + visible + 6);
  next.topIndex = 0;
  for (size_t i = 0; i < next.lines.size(); ++i) {
    if (next.lines[i].address == top) next.topIndex = i;
  }
  // The listing fell out of step with the code when the PC lies inside one
  // of its instructions: line it up on the PC again.
  if (next.topIndex < next.lines.size() && ((pc ^ top) & 0xFF0000) == 0 && pc > top && !next.lines.empty()) {
    const auto& last = next.lines.back();
    bool onLine = false;
    // Counts the lines shown above the PC, so that it keeps its row when lined up. With lines at
    // 2000, 2003 and 2006 and the PC at 2004, below is 2, and the new top is two instructions
    // before 2004.
    int below = 0;
    for (size_t i = next.topIndex; i < next.lines.size(); ++i) {
      if (next.lines[i].address == pc) onLine = true;
      if (next.lines[i].address < pc) ++below;
    }
    // Only a PC within the lines read is lined up; one further down is merely out of view and must
    // not pull the listing along.
    if (!onLine && pc < last.address + last.length) {
      auto lines = linesAround(host, pc, below + 4, 4 + visible + 6);
      size_t pcIndex = 0;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].address == pc) pcIndex = i;
      }
      // If fewer lines than wanted came before the PC, the listing starts at the first one read.
      const size_t topAt = pcIndex >= size_t(below) ? pcIndex - size_t(below) : 0;
      if (!lines.empty()) {
        top = lines[topAt].address;
        next.topIndex = topAt;
        next.lines = std::move(lines);
      }
    }
  }

  host.setProfiling(heat);
  if (clearHeat) {
    host.clearProfile();
    clearHeat = false;
    // A countdown of 0 has the totals read again in this same snapshot, so those from before the
    // clearing are not kept.
    totalsCountdown = 0;
  }
  if (!heat) {
    next.heatShown = false;
  } else if (wide) {
    next.heatShown = true;
  } else {
    next.heatShown = true;
    // The totals are read on one snapshot in 15: the countdown is set to 15, falls to 1 over the
    // next 14, and the one after reads again.
    if (totalsCountdown <= 1) {
      host.profileTotals(hottest, totalProfiled);
      totalsCountdown = 15;
    } else {
      --totalsCountdown;
    }
  }
  // costs, profiled and executed run parallel to lines and must get one entry for each. Only the
  // PC's line in a paused machine is costed with the registers as they stand, since they say
  // nothing certain of the other lines.
  for (const host::Instruction& line : next.lines) {
    next.costs.push_back(host.cycleCost(line, next.cpu, next.paused && line.address == pc));
    next.profiled.push_back(heat ? host.profileCycles(line.address) : 0);
    next.executed.push_back(heat && host.wasExecuted(line.address) ? 1 : 0);
  }
  // Sums the selection with both ends included, whichever was picked first. At most 2048
  // instructions are read, which bounds the work done under the lock.
  if (hasSelected && rangeActive && rangeAnchor != selected) {
    const uint32_t low = std::min(rangeAnchor, selected), high = std::max(rangeAnchor, selected);
    for (const host::Instruction& line : linesAround(host, low, 0, 2048)) {
      if (line.address > high) break;
      const host::CycleCost cost = host.cycleCost(line, next.cpu, false);
      ++next.selectionInstructions;
      next.selectionMinCycles += cost.minimum;
      next.selectionMaxCycles += cost.maximum;
      next.selectionBlockMove = next.selectionBlockMove || cost.blockMove;
      if (heat) next.selectionProfiled += host.profileCycles(line.address);
    }
  }

  next.current = host.disassemble(pc);
  if (auto effective = host.effectiveAddress(next.current, next.cpu)) {
    next.effectiveAddress = effective->address;
    next.effectiveValue = effective->value;
    next.effectiveBytes = effective->bytes;
    next.effectivePresent = true;
  }
  // Bit 8 says that the instruction is a branch, bit 0 that it would be taken: 0x101 is a branch
  // taken, 0x100 one that falls through.
  const uint16_t verdict = host.branchTaken(next.current, next.cpu);
  next.isBranch = (verdict & 0x100) != 0;
  next.branchTaken = (verdict & 1) != 0;

  // The stack, with the return addresses a JSR (or a JSL) left there.
  const bool emulationMode = !wide || (next.cpu.widths & 1) != 0;
  // In emulation mode the stack lives in page 1 and S points at the next free byte: S at $FD lists
  // $01FE and $01FF, and S at $FF lists nothing.
  if (emulationMode) {
    for (uint32_t s = (next.cpu.s & 0xFF) + 1; s <= 0xFF; ++s) {
      next.stack.push_back({0x100 + s, host.peek(0x100 + s)});
    }
  } else {
    // A native stack has no fixed end, so the 256 bytes above S are listed, with the address
    // wrapping within 16 bits.
    for (uint32_t i = 1; i <= 256; ++i) {
      const uint32_t address = (uint32_t(next.cpu.s) + i) & 0xFFFF;
      next.stack.push_back({address, host.peek(address)});
    }
  }
  // A two-byte return address holds no bank, so the PC's is handed over for it.
  const uint32_t bank = pc & 0xFF0000;
  auto peek = [&host](uint32_t address) { return host.peek(address); };
  for (size_t n = 0; n < next.stack.size();) {
    auto& st = next.stack;
    const auto found = stackedReturnAt([&](uint32_t i) { return st[n + i].value; }, st.size() - n, bank, wide, peek);
    if (!found) {
      ++n;
      continue;
    }
    // The lowest byte carries the target and the bytes after it are only marked. The scan then
    // skips the whole address, so its upper bytes are not taken for the start of another; three
    // bytes mean a JSL's return.
    st[n].returnLow = true;
    st[n].wideReturn = found->size == 3;
    st[n].target = found->target;
    for (size_t i = 1; i < found->size; ++i) st[n + i].returnHigh = true;
    n += found->size;
  }

  // Values and errors run parallel to the watches. The error is read right after its own
  // evaluation, before the next can replace it.
  for (const Watch& watch : watches) {
    next.watchValues.push_back(host.evaluateExpression(symbols.expression(watch.expression, false), false));
    next.watchErrors.push_back(host.conditionError());
  }
  if (const MachineDebug* debug = host.debug()) {
    next.traceCount = debug->traceCount;
    next.tracing = debug->tracing;
  }
  bool newStop = next.paused && next.resumeCount != stopResume;
  const bool basicStop = host.emulator && host.emulator->basicBreakHit;
  // The first snapshot to see such a stop only notes its run count. If the machine still stands at
  // the same count in the next, the stop is handled then.
  if (newStop && basicStop && next.resumeCount != basicStopPutOff) {
    basicStopPutOff = next.resumeCount;
    newStop = false;
  }
  // The snapshot is put in place before the stop is handled, because handleStop clears snap.paused
  // when it lets the machine run on.
  snap = std::move(next);
  if (newStop) handleStop(host);
}

void CpuDebugger::handleStop(host::MachineHost& host) {
  const StopExplanation why = explainStop(host, breakpoints, wide);
  if (!why.explained) return;
  if (why.letRunOn) {
    host.setPaused(false);
    // Keeps update from showing a pause for a machine that has just been let go.
    snap.paused = false;
    return;
  }
  if (!why.temporary) {
    // A stop short of the run-to address cancels it, so that a later continue does not halt there
    // unexpectedly.
    if (MachineDebug* debug = host.debug()) debug->clearTempBreakpoint();
  }
  // Ids are kept instead of indices, since an index would point elsewhere once the list is edited;
  // 0 stands for none.
  stopBreakpointId = why.index >= 0 ? int32_t(breakpoints.items[size_t(why.index)].id) : 0;
  stopBeamId = why.beamIndex >= 0 ? int32_t(breakpoints.items[size_t(why.beamIndex)].id) : 0;
  // A loaded state's stop is told as it was; the machine ran nothing to hit.
  const MachineDebug* debug = host.debug();
  if (!debug || debug->stopLoadedAt != debug->runCount) {
    for (int index : why.indices) ++breakpoints.items[size_t(index)].hits;
  }
  status = why.text;
  // A stop of the BASIC window's is shown there, by its line; the debugger
  // names it and stays where it is.
  basicStop = why.indices.empty() && !why.temporary && host.emulator && host.emulator->basicBreakHit;
  if (basicStop)
    status = host.emulator->basicHitLine == 0 ? "Applesoft BASIC" : "Applesoft BASIC at line " +
                                                                       std::to_string(host.emulator->basicHitLine);
  ++stopSerial;
  // Marks this stop as told. Until the count changes, takeFrom does not see a new stop and update
  // accepts the registers.
  stopResume = liveResumeCount(host);
  stopTime = imguiTime();
  bringForward = !basicStop;
}

void CpuDebugger::update() {
  if (!profile) return;
  take();
  if (!snap.valid) return;
  if (!emulation.powered.load(std::memory_order_acquire)) {
    // A machine that is off neither runs nor stands at a stop; a step
    // refused meanwhile is told until it is on again.
    stopBreakpointId = 0;
    stopBeamId = 0;
    if (status != STEP_WHILE_OFF) status = MACHINE_OFF;
    return;
  }
  if (!snap.paused) {
    stopBreakpointId = 0;
    stopBeamId = 0;
    status = "Running";
    return;
  }
  if (status == MACHINE_OFF || status == STEP_WHILE_OFF) status = "Paused";
  if (snap.resumeCount != stopResume) return;  // let run on
  // An unchanged cycle count means that the machine still stands where it stood. Returning here
  // keeps previousCpu, so the changes since the stop before remain visible.
  if (haveCpu && snap.cpu.cycles == currentCpu.cycles) return;
  // The first stop is compared with itself, so nothing shows as changed.
  previousCpu = haveCpu ? currentCpu : snap.cpu;
  currentCpu = snap.cpu;
  haveCpu = true;
  previousCycles = previousCpu.cycles;
  for (size_t i = 0; i < watches.size() && i < snap.watchValues.size(); ++i) {
    const int32_t value = snap.watchValues[i];
    // Compared before the new value is stored, and only once the machine has moved on, so a newly
    // added watch does not show as changed at the first stop.
    watches[i].changed = previousCpu.cycles != currentCpu.cycles && value != watches[i].value;
    watches[i].value = value;
  }
}

// For stops the debugger makes itself. Taking the live run count as told keeps the next snapshot
// from explaining the stop again and overwriting this text.
void CpuDebugger::stopped(const std::string& text) {
  status = text;
  ++stopSerial;
  stopResume = emulation.withMachine([this](host::MachineHost& host) { return liveResumeCount(host); });
  stopTime = imguiTime();
}

CpuDebugger::StatusPill CpuDebugger::statusPill() const {
  // A machine that is off is no sign of running: grey, or in the stop's
  // colour for a step refused.
  if (status == STEP_WHILE_OFF) return {status, StatusPill::AtBreakpoint, false};
  if (status == MACHINE_OFF) return {status, StatusPill::Off, false};
  if (!snap.paused) return {"Running", StatusPill::Running, true};
  return {status, stopBreakpointId || stopBeamId ? StatusPill::AtBreakpoint : StatusPill::Paused, false};
}

void CpuDebugger::continueOrPause() {
  const bool pause = !snap.paused;
  emulation.withMachine([pause](host::MachineHost& host) { host.setPaused(pause); });
  // Set without waiting for a snapshot, so the status pill and a second press see the new state at
  // once.
  snap.paused = pause;
  if (pause) {
    stopBreakpointId = stopBeamId = 0;
    stopped("Paused");
    follow = true;
  }
}

bool CpuDebugger::refuseStepWhileOff() {
  if (emulation.powered.load(std::memory_order_acquire)) return false;
  status = STEP_WHILE_OFF;
  return true;
}

void CpuDebugger::stepInto() {
  if (refuseStepWhileOff()) return;
  emulation.withMachine([](host::MachineHost& host) {
    host.setPaused(true);
    host.stepInstruction();
    host.forceRenderFrame();
  });
  stopBreakpointId = stopBeamId = 0;
  stopped("Stepped");
  follow = true;
}

void CpuDebugger::stepOver() { runStep(&host::MachineHost::stepOver); }

void CpuDebugger::stepOut() { runStep(&host::MachineHost::stepOut); }

// The step may finish at once or leave the machine running towards a stop it has armed. Only the
// first is reported here; for the second, takeFrom finds the stop when it comes.
void CpuDebugger::runStep(void (host::MachineHost::*step)()) {
  if (refuseStepWhileOff()) return;
  const bool resumed = emulation.withMachine([step](host::MachineHost& host) {
    host.setPaused(true);
    (host.*step)();
    if (!host.isPaused()) return true;
    host.forceRenderFrame();
    return false;
  });
  // A step that runs on is reported when it arrives, as "Reached".
  if (!resumed) {
    stopBreakpointId = stopBeamId = 0;
    stopped("Stepped");
  }
  follow = true;
}

void CpuDebugger::runTo(uint32_t address) {
  emulation.withMachine([address](host::MachineHost& host) {
    // The address is set before the machine is released, in the same hold of the lock, so it
    // cannot run past unnoticed.
    if (MachineDebug* debug = host.debug()) debug->setTempBreakpoint(address & 0xFFFFFF);
    host.setPaused(false);
  });
  follow = true;
}

void CpuDebugger::setPC(uint32_t address) {
  emulation.withMachine([address](host::MachineHost& host) { host.setRegister(host::CpuRegister::PC, address); });
}

// Only records the wish: `top` stays as it is until the next snapshot, which navigate relies on to
// save the old position. Following is switched off, or the PC would pull the listing away again.
void CpuDebugger::goTo(uint32_t address) {
  follow = false;
  gotoTarget = address;
  gotoPending = true;
  selected = address;
  hasSelected = true;
}

void CpuDebugger::showInListing(uint32_t address) { goTo(address & addressMask()); }

// The stacks hold top lines, not targets, so going back restores the view exactly. A new jump
// drops the forward history, as a browser does.
void CpuDebugger::navigate(uint32_t address) {
  backStack.push_back(top);
  forwardStack.clear();
  goTo(address);
}

// The current top moves to the forward stack before the saved one is restored. After a jump from A
// to B, going back shows A and leaves B's view to go forward to.
void CpuDebugger::back() {
  if (backStack.empty()) return;
  forwardStack.push_back(top);
  restoreTop = backStack.back();
  backStack.pop_back();
  restorePending = true;
  follow = false;
  scrollOffset = 0.0f;
}

void CpuDebugger::forward() {
  if (forwardStack.empty()) return;
  backStack.push_back(top);
  restoreTop = forwardStack.back();
  forwardStack.pop_back();
  restorePending = true;
  follow = false;
  scrollOffset = 0.0f;
}

bool CpuDebugger::addBreakpoint(Breakpoint::Kind kind, uint32_t start, uint32_t end) {
  Breakpoint b;
  b.kind = kind;
  b.start = start & addressMask();
  // An end below the start is raised to it, so 2010 to 2000 becomes the single address 2010.
  b.end = std::max(end & addressMask(), b.start);
  if (!breakpoints.add(b)) return false;
  panelTab = 0;
  markSettings();
  return true;
}

std::string CpuDebugger::returnNote(const StackEntry& e) const {
  std::string note = std::string(e.wideReturn ? "RTL \xE2\x86\x92 " : "RTS \xE2\x86\x92 ") + formatAddress(e.target);
  if (const std::string place = symbols.placeName(e.target); !place.empty()) note += "  " + place;
  return note;
}

int CpuDebugger::beamCount() const {
  return int(std::count_if(breakpoints.items.begin(), breakpoints.items.end(),
                           [](const Breakpoint& b) { return b.kind == Breakpoint::Beam; }));
}

size_t CpuDebugger::importSymbols(const std::string& text, const std::string& forModel) {
  const size_t count = symbols.importSymbols(text, forModel);
  markSettings();
  return count;
}

// The bookmarks are kept sorted and without duplicates, which the binary search here and in
// readSetting depends on.
void CpuDebugger::toggleBookmark(uint32_t address) {
  auto it = std::lower_bound(bookmarks.begin(), bookmarks.end(), address);
  if (it != bookmarks.end() && *it == address) {
    bookmarks.erase(it);
  } else {
    bookmarks.insert(it, address);
  }
  markSettings();
}

// Gives the beam's place as fractions of the whole frame, borders included; -1 means not shown.
// Each coordinate is set on its own, so a beam in horizontal blanking still has its line.
void CpuDebugger::beamOnScreen(bool enabled, float& x, float& y) const {
  x = y = -1.0f;
  if (!enabled || !profile || !snap.valid || !snap.paused) return;
  const float firstVbl = 192.0f, columns = 40.0f;
  const bool gs = profile->isIIgs;
  // The IIgs frame adds borders on both sides: 640 plus twice 48 is 736, and 384 plus twice 32 is
  // 448.
  const float frameW = gs ? 736.0f : 560.0f, frameH = gs ? 448.0f : 384.0f;
  const float activeW = gs ? 640.0f : 560.0f, activeH = 384.0f;
  const float left = gs ? 48.0f : 0.0f, topBorder = gs ? 32.0f : 0.0f;
  const auto& beam = snap.cpu.beam;
  if (beam.line >= 0 && beam.line < int(firstVbl)) {
    y = ((float(beam.line) + 0.5f) * activeH / firstVbl + topBorder) / frameH;
  }
  if (beam.column >= 0 && beam.column < int(columns) && !beam.inHblank) {
    // Gives the column's left edge: column 20 is 280 / 560 without borders and (320 + 48) / 736 on
    // a IIgs, 0.5 in both.
    x = (float(beam.column) * activeW / columns + left) / frameW;
  }
}

// Writes one key to a line, in the form readSetting takes back; a key changed here must be changed
// there too.
void CpuDebugger::writeSettings(std::string& out) const {
  char line[64];
  std::snprintf(line, sizeof line, "Tab=%d\nPanelHeight=%.0f\nPanelFolded=%d\nHeat=%d\n", int(panelTab),
                double(panelHeight), panelFolded ? 1 : 0, heat ? 1 : 0);
  out += line;
  breakpoints.writeSettings(out);
  for (const Watch& watch : watches) out += "Watch=" + watch.expression + "\n";
  for (uint32_t bookmark : bookmarks) {
    std::snprintf(line, sizeof line, "Bookmark=%06X\n", unsigned(bookmark));
    out += line;
  }
  symbols.writeSettings(out);
}

bool CpuDebugger::readSetting(const char* line) {
  int number = 0;
  float height = 0.0f;
  char end = 0;
  // The extra %c catches anything after the number: "Tab=2" converts one item and matches, while
  // "Tab=2x" converts two and is passed on.
  if (std::sscanf(line, "Tab=%d%c", &number, &end) == 1) {
    // Values from the file are limited to the four tabs, and the height below to at least 120, so
    // an edited file cannot hide the panel's contents.
    panelTab = std::clamp(number, 0, 3);
  } else if (std::sscanf(line, "PanelHeight=%f%c", &height, &end) == 1) {
    panelHeight = std::max(height, 120.0f);
  } else if (std::sscanf(line, "PanelFolded=%d%c", &number, &end) == 1) {
    panelFolded = number != 0;
  } else if (std::sscanf(line, "Heat=%d%c", &number, &end) == 1) {
    heat = number != 0;
  } else if (std::strncmp(line, "Bookmark=", 9) == 0) {
    // Sorted in as toggleBookmark does, with a repeated address dropped.
    const uint32_t address = uint32_t(std::strtoul(line + 9, nullptr, 16)) & 0xFFFFFF;
    auto it = std::lower_bound(bookmarks.begin(), bookmarks.end(), address);
    if (it == bookmarks.end() || *it != address) bookmarks.insert(it, address);
  } else if (std::strncmp(line, "Watch=", 6) == 0) {
    watches.push_back({line + 6, 0, false});
  } else if (!breakpoints.readSetting(line)) {
    // A line no key here matches goes to the breakpoints and then to the symbols; false means that
    // none of them took it.
    return symbols.readSetting(line);
  }
  return true;
}

}  // namespace k7m::native
