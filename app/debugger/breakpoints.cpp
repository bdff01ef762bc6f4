/*
 * Keeps the list of breakpoints, arms it in the machine, tells which entry a stop belongs to and
 * turns entries to and from settings lines and typed text. Edits touch only `items`; apply()
 * compares them with `applied`, the copy left by its last run, makes the machine calls for the
 * difference and then copies the list again. The ids the machine returns for switch and beam
 * entries are kept in coreId, and switchFor and beamFor look stops up by them. followNames moves
 * entries typed by name when the symbols change, so it has to run before apply() for the machine
 * to receive the new addresses.
 */
#include "app/debugger/breakpoints.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#include "app/debugger/conditions.h"
#include "app/debugger/debug_symbols.h"
#include "core/condition_evaluator.h"
#include "core/machine_debug.h"
#include "core/machine_profile.h"
#include "core/machine_stop_state.h"

namespace k7m::native {

namespace {

// Two entries that compare equal here need no new arming. The armed state counts, so disabling an
// entry reads as a change; the condition is left out because apply() sets conditions separately,
// on kept entries too.
bool sameInCore(const Breakpoint& a, const Breakpoint& b) {
  return a.kind == b.kind && a.start == b.start && a.end == b.end && a.armed() == b.armed() &&
         a.switchName == b.switchName && a.switchEquals == b.switchEquals && a.switchValue == b.switchValue &&
         a.switchMask == b.switchMask && a.beamLine == b.beamLine && a.beamColumn == b.beamColumn;
}

bool isWatch(Breakpoint::Kind kind) {
  return kind == Breakpoint::Read || kind == Breakpoint::Write || kind == Breakpoint::ReadWrite;
}

// Gives one field more than there are tabs, empty ones included, so positions stay fixed: a
// condition left blank still takes its place. An empty text gives one empty field.
std::vector<std::string> splitTabs(std::string_view text) {
  std::vector<std::string> fields;
  for (size_t tab; (tab = text.find('\t')) != std::string_view::npos; text.remove_prefix(tab + 1)) {
    fields.emplace_back(text.substr(0, tab));
  }
  fields.emplace_back(text);
  return fields;
}

// The three field readers take text that is no number as 0. byteField keeps the low eight bits
// alone, so 256 reads as 0.
uint32_t hexField(const std::string& text) { return uint32_t(std::strtoul(text.c_str(), nullptr, 16)); }
uint8_t byteField(const std::string& text) { return uint8_t(std::strtoul(text.c_str(), nullptr, 10)); }
int32_t intField(const std::string& text) { return int32_t(std::strtol(text.c_str(), nullptr, 10)); }

}  // namespace

// A kind beyond the last name reads as "exec" rather than indexing past the end of KIND_NAMES.
const char* kindName(Breakpoint::Kind kind) { return kind <= Breakpoint::Beam ? KIND_NAMES[kind] : "exec"; }

// The condition, the enabled flag and the names do not count, so the same place with another
// condition is still a duplicate. A beam compares by its line and column, whatever mode gave them.
bool Breakpoint::same(const Breakpoint& other) const {
  if (kind != other.kind) return false;
  if (kind == Beam) return beamLine == other.beamLine && beamColumn == other.beamColumn;
  if (kind == Switch) {
    if (switchName != other.switchName || switchEquals != other.switchEquals) return false;
    // Value and mask matter only to a switch awaited at a value; two entries that stop on a change
    // of the same switch are the same even when those fields differ.
    return switchEquals != 1 || (switchValue == other.switchValue && switchMask == other.switchMask);
  }
  return start == other.start && end == other.end;
}

// The copy gets an id of its own and no machine id, whatever the caller's breakpoint carried, so a
// copied entry can't be taken for the one it came from. Ids come from a counter and are not reused
// after a removal.
void Breakpoints::append(const Breakpoint& breakpoint) {
  items.push_back(breakpoint);
  items.back().coreId = -1;
  items.back().id = uint32_t(nextId++);
}

bool Breakpoints::add(const Breakpoint& breakpoint) {
  for (const Breakpoint& b : items) {
    if (b.same(breakpoint)) return false;
  }
  append(breakpoint);
  return true;
}

// Since same() ignores the enabled flag, toggling a place that holds a disabled breakpoint removes
// it rather than enabling it.
void Breakpoints::toggle(const Breakpoint& breakpoint) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].same(breakpoint)) {
      items.erase(items.begin() + long(i));
      return;
    }
  }
  append(breakpoint);
}

// Only a breakpoint on this single address is taken away. With a range 300-30F in the list,
// toggling 305 leaves the range and adds a breakpoint at 305 beside it.
void Breakpoints::toggleExec(uint32_t address) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind == Breakpoint::Exec && items[i].start == address && items[i].end == address) {
      items.erase(items.begin() + long(i));
      return;
    }
  }
  Breakpoint b;
  b.start = b.end = address;
  append(b);
}

bool Breakpoints::hasExecAt(uint32_t address) const {
  return std::any_of(items.begin(), items.end(), [address](const Breakpoint& b) {
    return b.kind == Breakpoint::Exec && b.start == address && b.end == address;
  });
}

int Breakpoints::indexOf(uint32_t id) const {
  // Zero is the id of a breakpoint that was not yet appended, so it never finds an entry.
  if (id == 0) return -1;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].id == id) return int(i);
  }
  return -1;
}

// The pointer goes into the vector: adding or removing an entry can leave it dangling, so hold the
// id and look it up again.
Breakpoint* Breakpoints::find(uint32_t id) {
  const int index = indexOf(id);
  return index < 0 ? nullptr : &items[size_t(index)];
}

bool Breakpoints::removeId(uint32_t id) {
  const int index = indexOf(id);
  if (index < 0) return false;
  items.erase(items.begin() + index);
  return true;
}

void Breakpoints::remove(size_t index) {
  if (index < items.size()) items.erase(items.begin() + long(index));
}

// An entry for exactly this address wins over a range that covers it, wherever the two stand in
// the list; among equals the first in the list wins. With 300-30F before 305, a stop at 305 is
// given to the second.
int Breakpoints::execFor(uint32_t address) const {
  for (size_t i = 0; i < items.size(); ++i) {
    const Breakpoint& b = items[i];
    if (b.armed() && b.kind == Breakpoint::Exec && b.start == address && b.end == address) return int(i);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const Breakpoint& b = items[i];
    if (b.armed() && b.kind == Breakpoint::Exec && b.start <= address && address <= b.end) return int(i);
  }
  return -1;
}

// Both ends of the range count, and a read-write entry answers to either access. The first match
// in list order is returned, even if a later one is narrower.
int Breakpoints::accessFor(uint32_t address, bool write) const {
  for (size_t i = 0; i < items.size(); ++i) {
    const Breakpoint& b = items[i];
    if (!b.armed() || address < b.start || address > b.end) continue;
    if (b.kind == Breakpoint::ReadWrite || b.kind == (write ? Breakpoint::Write : Breakpoint::Read)) return int(i);
  }
  return -1;
}

// Stack entries are told apart by the start of their range alone.
int Breakpoints::stackFor(uint32_t rangeStart) const {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].enabled && items[i].kind == Breakpoint::Stack && items[i].start == rangeStart) return int(i);
  }
  return -1;
}

int Breakpoints::switchFor(int coreId) const {
  // Entries the machine doesn't have hold -1, so a negative id would otherwise match the first of
  // them.
  if (coreId < 0) return -1;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind == Breakpoint::Switch && items[i].coreId == coreId) return int(i);
  }
  return -1;
}

int Breakpoints::beamFor(int coreId) const {
  if (coreId < 0) return -1;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind == Breakpoint::Beam && items[i].coreId == coreId) return int(i);
  }
  return -1;
}

std::vector<uint32_t> Breakpoints::followNames(uint32_t limit) {
  std::vector<uint32_t> lost;
  // Nothing to do until the symbols' version or model differs from the last run, which makes this
  // cheap to call often.
  if (!symbols || (symbols->version == followedSymbols && symbols->model == followedModel)) return lost;
  followedSymbols = symbols->version;
  followedModel = symbols->model;
  // An address above the limit counts as no address, so a name that moved out of reach is treated
  // like one that is gone.
  auto place = [this, limit](const std::string& typed) -> std::optional<uint32_t> {
    const std::optional<uint32_t> address = namedAddress(typed, *symbols);
    if (address && *address <= limit) return address;
    return std::nullopt;
  };
  for (Breakpoint& b : items) {
    if (b.startName.empty() && b.endName.empty()) continue;
    // An end typed as a number keeps its present address; only a named end is looked up again.
    const std::optional<uint32_t> start = b.startName.empty() ? std::optional<uint32_t>(b.start) : place(b.startName);
    const std::optional<uint32_t> end = b.endName.empty() ? std::optional<uint32_t>(b.end) : place(b.endName);
    // A range whose named end now lies before its start holds nothing it
    // was typed to hold: kept unarmed, as a lost name is.
    if (!start || !end || (!b.endName.empty() && *end < *start)) {
      // Only the change from found to lost is reported, so a name that stays missing is not
      // announced again at the next symbols change. The mark goes once the name is back.
      if (!b.nameLost) lost.push_back(b.id);
      b.nameLost = true;
      continue;
    }
    // For example, a range from a name at 300 to the number 310 becomes 400-410 when the name
    // moves to 400. If the name moves to 308 instead, the end stays at 310 and the range is just
    // shorter.
    b.nameLost = false;
    // A range whose start moved past its end written as a number keeps its span.
    const uint32_t last = b.endName.empty() && *start > *end ? *start + (b.end - b.start) : *end;
    if (*start == b.start && last == b.end) continue;
    b.start = *start;
    // The max keeps the end from falling below the start should the kept span run over 32 bits.
    b.end = std::max(last, *start);
    b.hits = 0;
  }
  return lost;
}

// Entries are compared by position, so reordering the list asks for an apply as well. A new
// symbols version does too, since conditions reach the machine with names already replaced by
// addresses.
bool Breakpoints::needsApply() const {
  if (forceApply || items.size() != applied.size()) return true;
  if (symbols && symbols->version != appliedSymbols) return true;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!sameInCore(items[i], applied[i]) || items[i].condition != applied[i].condition) return true;
  }
  return false;
}

// A condition that can't be read as a tree gives an empty answer here, meaning no rule is broken;
// conditionProblem reports unreadable text through the evaluator's check.
std::string Breakpoints::refusedRule(const std::string& condition) {
  const std::optional<ConditionNode> tree = fromExpression(condition);
  return tree ? basicStringRule(*tree) : std::string();
}

// The evaluator sees the text with names turned into addresses, while the string rule is checked
// on the text as typed.
std::string Breakpoints::conditionProblem(const std::string& condition, const DebugSymbols& symbols) {
  const std::string problem = ConditionEvaluator::check(symbols.expression(condition, false).c_str(), false);
  return problem.empty() ? refusedRule(condition) : problem;
}

void Breakpoints::apply(MachineDebug& debug, const std::vector<SoftSwitchInfo>& switches) {
  // This comes first because armed() depends on the flag, and the matching, arming and condition
  // steps below all ask armed().
  for (Breakpoint& b : items) b.conditionRefused = b.conditional() && !refusedRule(b.condition).empty();
  // match holds, for each item, the index of the applied entry already in the machine, or -1 when
  // it must be armed. used lets an applied entry serve one item only, so two equal items don't
  // share one.
  std::vector<int> match(items.size(), -1);
  std::vector<bool> used(applied.size(), false);
  const bool forced = forceApply;
  // The stop the machine stands at (one a saved state put back, on a machine
  // that has just received its list) outlives the breakpoints armed afresh:
  // its record is put back once they are, naming them.
  const StopRecord stop = forced ? stopRecordOf(debug) : StopRecord{};
  if (forced) {
    debug.clearSwitchBreakpoints();
    debug.clearBeamBreakpoints();
    // Whatever the list armed before in this machine goes too, so a forced
    // apply never arms a watchpoint or a range a second time.
    for (const Breakpoint& b : applied) {
      if (!b.armed()) continue;
      if (b.kind == Breakpoint::Exec) {
        if (b.start == b.end) {
          debug.removeBreakpoint(b.end);
        } else {
          debug.removeBreakpointRange(b.start, b.end);
        }
      } else if (isWatch(b.kind)) {
        debug.removeWatchpoint(b.start);
      } else if (b.kind == Breakpoint::Stack) {
        debug.removeStackBreakpoint(b.start, b.end);
      }
    }
  } else {
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].armed()) continue;
      for (size_t j = 0; j < applied.size(); ++j) {
        if (!used[j] && applied[j].armed() && sameInCore(items[i], applied[j])) {
          used[j] = true;
          match[i] = int(j);
          break;
        }
      }
    }
  }

  // Removing by start address can take out a watchpoint that is still wanted at the same start. So
  // all applied ones at such an address are removed and the wanted ones armed again below:
  // dropping Read 300 while Write 300 stays makes two removals at 300, then adds Write 300 anew.
  std::set<uint32_t> watchAddresses;
  if (!forced) {
    for (size_t j = 0; j < applied.size(); ++j) {
      const Breakpoint& b = applied[j];
      if (used[j] || !b.armed()) continue;
      switch (b.kind) {
        case Breakpoint::Exec:
          if (b.start == b.end) {
            debug.removeBreakpoint(b.end);
          } else {
            debug.removeBreakpointRange(b.start, b.end);
          }
          break;
        case Breakpoint::Read:
        case Breakpoint::Write:
        case Breakpoint::ReadWrite:
          watchAddresses.insert(b.start);
          break;
        case Breakpoint::Stack:
          debug.removeStackBreakpoint(b.start, b.end);
          break;
        case Breakpoint::Switch:
          if (b.coreId >= 0) debug.removeSwitchBreakpoint(b.coreId);
          break;
        case Breakpoint::Beam:
          if (b.coreId >= 0) debug.removeBeamBreakpoint(b.coreId);
          break;
      }
    }
    // The machine removes watchpoints by start address, one per call.
    for (uint32_t address : watchAddresses) {
      for (const Breakpoint& b : applied) {
        if (b.armed() && isWatch(b.kind) && b.start == address) debug.removeWatchpoint(address);
      }
    }
  }

  for (size_t i = 0; i < items.size(); ++i) {
    Breakpoint& b = items[i];
    if (!b.armed()) {
      b.coreId = -1;
      continue;
    }
    // A kept entry takes over the machine id from its applied twin; without it, its stops could no
    // longer be found and it could not be removed later. A watchpoint whose start was cleared
    // above is not kept, even if matched.
    if (match[i] >= 0 && !(isWatch(b.kind) && watchAddresses.count(b.start))) {
      b.coreId = applied[size_t(match[i])].coreId;
      continue;
    }
    b.coreId = -1;
    switch (b.kind) {
      case Breakpoint::Exec:
        if (b.start == b.end) {
          debug.addBreakpoint(b.end);
        } else {
          debug.addBreakpointRange(b.start, b.end, false);
        }
        break;
      case Breakpoint::Read:
      case Breakpoint::Write:
      case Breakpoint::ReadWrite:
        // The kind's number is passed on as the machine's watchpoint type, so Read, Write and
        // ReadWrite must keep their values 1, 2 and 3 in step with it.
        debug.addWatchpoint(b.start, b.end, MachineDebug::WatchpointType(uint8_t(b.kind)));
        break;
      case Breakpoint::Stack:
        debug.addStackBreakpoint(b.start, b.end, false);
        break;
      case Breakpoint::Switch: {
        const SoftSwitchInfo* row = findSoftSwitch(switches, b.switchName.c_str());
        // With no such switch in this machine's table the id stays -1, and the condition step and
        // switchFor pass the entry by.
        if (!row) break;
        const auto condition = MachineDebug::SwitchCondition(int32_t(b.switchEquals));
        // A switch with an address is compared as a byte through the entry's own mask. One without
        // is a single bit: for bit 3 the mask is 8, and the value awaited is 8 for on and 0 for
        // off.
        if (row->address != 0) {
          b.coreId = debug.addSwitchBreakpoint(row->address, b.switchMask, condition, b.switchValue);
        } else {
          const uint64_t mask = uint64_t(1) << (row->bit % 64);
          b.coreId = debug.addSwitchBreakpoint(0, mask, condition, b.switchValue ? mask : 0);
        }
        break;
      }
      case Breakpoint::Beam:
        b.coreId = debug.addBeamBreakpoint(int16_t(b.beamLine), int16_t(b.beamColumn));
        break;
    }
  }
  // The machine decides each stop's condition where it happens.
  if (symbols) appliedSymbols = symbols->version;
  // Entries that were kept are included: their condition may have been edited, or its names may
  // have moved, without sameInCore seeing a difference. An empty text is passed on as well.
  for (const Breakpoint& b : items) {
    if (!b.armed()) continue;
    const std::string condition = symbols && b.conditional() ? symbols->expression(b.condition, false) : b.condition;
    switch (b.kind) {
      case Breakpoint::Exec:
        if (b.start == b.end) {
          debug.setBreakpointCondition(b.end, condition);
        } else {
          debug.setBreakpointRangeCondition(b.start, b.end, condition);
        }
        break;
      case Breakpoint::Read:
      case Breakpoint::Write:
      case Breakpoint::ReadWrite:
        debug.setWatchpointCondition(b.start, b.end, MachineDebug::WatchpointType(uint8_t(b.kind)), condition);
        break;
      case Breakpoint::Stack:
        debug.setStackCondition(b.start, b.end, condition);
        break;
      case Breakpoint::Switch:
        if (b.coreId >= 0) debug.setSwitchCondition(b.coreId, condition);
        break;
      case Breakpoint::Beam:
        if (b.coreId >= 0) debug.setBeamCondition(b.coreId, condition);
        break;
    }
  }
  if (forced) restoreStop(stop, debug);
  // The copy is taken last, so it holds the machine ids just given out; the next apply() removes
  // switch and beam entries by them.
  applied = items;
  forceApply = false;
}

std::optional<std::pair<uint32_t, uint32_t>> Breakpoints::parseRange(const std::string& text,
                                                                     const DebugSymbols& symbols, uint32_t bank,
                                                                     Breakpoint* named) {
  // The search starts at the second character, so a leading dash is not taken as the separator.
  // "300-30F" gives 300 and 30F; a text without a dash gives the same address at both ends.
  const size_t dash = text.size() > 1 ? text.find('-', 1) : std::string::npos;
  const std::string firstText = text.substr(0, dash);
  const std::string secondText = dash == std::string::npos ? std::string() : text.substr(dash + 1);
  // The symbols' own reading comes first; a name plus a number is tried after it, and must not
  // pass `bank`.
  const auto at = [&symbols, bank](const std::string& typed) -> std::optional<uint32_t> {
    if (const auto address = symbols.resolve(typed, bank)) return address;
    const auto byName = namedAddress(typed, symbols);
    if (byName && *byName <= bank) return byName;
    return std::nullopt;
  };
  const auto first = at(firstText);
  const auto second = dash == std::string::npos ? first : at(secondText);
  if (!first || !second || *second < *first) return std::nullopt;
  // The names are written only once the whole range is accepted, so refused text leaves the
  // caller's breakpoint as it was.
  if (named) {
    named->startName = nameIn(firstText, symbols);
    named->endName = dash == std::string::npos ? named->startName : nameIn(secondText, symbols);
  }
  return std::make_pair(*first, *second);
}

namespace {

// A typed place split into its name and the number after a "+"; the text
// alone when it has no "+".
std::pair<std::string, std::string> nameAndOffset(const std::string& text) {
  // Only the first "+" splits. In "A+1+2" the second part is "1+2", which namedAddress then
  // refuses as a number.
  const size_t plus = text.find('+');
  const auto trimmed = [](const std::string& part) {
    const size_t first = part.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : part.substr(first, part.find_last_not_of(" \t") - first + 1);
  };
  if (plus == std::string::npos) return {trimmed(text), {}};
  return {trimmed(text.substr(0, plus)), trimmed(text.substr(plus + 1))};
}

}  // namespace

std::optional<uint32_t> Breakpoints::namedAddress(const std::string& text, const DebugSymbols& symbols) {
  const auto [name, offsetText] = nameAndOffset(text);
  const std::optional<uint32_t> address = symbols.resolveName(name);
  // The original text is searched for the "+" because an empty second part alone would not tell
  // "LOOP" from "LOOP+"; the latter is refused below.
  if (!address || text.find('+') == std::string::npos) return address;
  // The number as the console reads one: hexadecimal, with or without "$".
  std::string_view digits = offsetText;
  if (!digits.empty() && digits[0] == '$') digits.remove_prefix(1);
  // Six digits at most, so the offset stays within FFFFFF. With LOOP at 2000, both "LOOP+10" and
  // "LOOP+$10" give 2010.
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  uint32_t offset = 0;
  for (const char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    offset = offset * 16 + uint32_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
  }
  return *address + offset;
}

std::string Breakpoints::lostNote(const Breakpoint& b, const DebugSymbols& symbols) {
  const auto lost = [&symbols](const std::string& typed) { return !typed.empty() && !namedAddress(typed, symbols); };
  const auto at = [&symbols](const std::string& typed, uint32_t kept) {
    return typed.empty() ? std::optional<uint32_t>(kept) : namedAddress(typed, symbols);
  };
  const std::optional<uint32_t> start = at(b.startName, b.start), end = at(b.endName, b.end);
  // Both ends can be placed but in the wrong order, the other reason followNames has for marking
  // an entry; no name is missing then, so the note names the order instead.
  if (start && end && !b.endName.empty() && *end < *start) {
    char start[16];
    std::snprintf(start, sizeof start, "%04X", unsigned(b.start));
    return b.endName + " now lies before " + (b.startName.empty() ? std::string(start) : b.startName);
  }
  const std::string typed = lost(b.startName) ? b.startName : b.endName;
  // The most precise reason goes first: an ambiguous name, then a name imported for another model,
  // and only then a name not found.
  if (const std::string ambiguous = symbols.ambiguity(typed); !ambiguous.empty()) return ambiguous;
  const std::string name = nameAndOffset(typed).first;
  if (!symbols.importsApply() && symbols.importedName(name)) {
    const MachineProfile* owner = findMachineProfile(symbols.importedFor.c_str());
    return name + ": a symbol of the " + (owner ? owner->displayName : symbols.importedFor) + "'s program";
  }
  return name + ": not in the symbols";
}

// Blank text, a plain number and a name the symbols lack all give an empty result, so the caller
// stores a name only if it can be followed.
std::string Breakpoints::nameIn(const std::string& text, const DebugSymbols& symbols) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos || !namedAddress(text, symbols)) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Breakpoints::describeSwitch(const Breakpoint& b, const std::vector<SoftSwitchInfo>& switches) {
  const SoftSwitchInfo* row = findSoftSwitch(switches, b.switchName.c_str());
  std::string label;
  bool byteSource;
  if (row) {
    label = row->name;
    byteSource = row->address != 0;
  } else {
    label = b.switchName;
    for (char& c : label) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Without a table row the entry's own fields must tell a byte from an on/off switch: a partial
    // mask or a value above 1 can only be meant for a byte.
    byteSource = b.switchMask != 0xFF || b.switchValue > 1;
  }
  char text[64];
  // A byte under a partial mask shows the mask too, as in "NAME & $80 = $80"; an on/off switch
  // shows its state in words. Text longer than the buffer is cut.
  if (b.switchEquals == 0) {
    std::snprintf(text, sizeof text, "%s changes", label.c_str());
  } else if (byteSource && b.switchMask == 0xFF) {
    std::snprintf(text, sizeof text, "%s = $%02X", label.c_str(), unsigned(b.switchValue));
  } else if (byteSource) {
    std::snprintf(text, sizeof text, "%s & $%02X = $%02X", label.c_str(), unsigned(b.switchMask),
                  unsigned(b.switchValue));
  } else {
    std::snprintf(text, sizeof text, "%s %s", label.c_str(), b.switchValue ? "on" : "off");
  }
  return text;
}

// Each entry is one line of tab-separated fields: kind, start and end in hexadecimal, enabled,
// condition. A beam adds three fields, a switch four and a named address two, making 8, 9 and 7 in
// all, the counts readSetting checks for. Changing the order or number here needs the same change
// there.
void Breakpoints::writeSettings(std::string& out) const {
  char buffer[96];
  for (const Breakpoint& b : items) {
    std::snprintf(buffer, sizeof buffer, "Breakpoint=%s\t%X\t%X\t%d\t", kindName(b.kind), unsigned(b.start),
                  unsigned(b.end), b.enabled ? 1 : 0);
    out += buffer;
    out += b.condition;
    if (b.kind == Breakpoint::Beam) {
      std::snprintf(buffer, sizeof buffer, "\t%d\t%d\t%d", int(b.beamMode), int(b.beamLine), int(b.beamColumn));
      out += buffer;
    } else if (b.kind == Breakpoint::Switch) {
      out += '\t';
      out += b.switchName;
      std::snprintf(buffer, sizeof buffer, "\t%s\t%u\t%u", b.switchEquals ? "equals" : "change",
                    unsigned(b.switchValue), unsigned(b.switchMask));
      out += buffer;
    } else if (!b.startName.empty() || !b.endName.empty()) {
      out += '\t' + b.startName + '\t' + b.endName;
    }
    out += '\n';
  }
}

// True means the line was a breakpoint line, even if it was malformed and dropped; false leaves it
// for another reader. The "Beam=" and "SwitchBreakpoint=" forms are read here though writeSettings
// writes neither. Entries go in through add(), so a repeated line is ignored.
bool Breakpoints::readSetting(const char* line) {
  const std::string_view text = line;
  if (text.rfind("Beam=", 0) == 0) {
    int mode = 0, beamLine = 0, column = 0, enabled = 0;
    if (std::sscanf(line + 5, "%d\t%d\t%d\t%d", &mode, &beamLine, &column, &enabled) == 4) {
      Breakpoint b;
      b.kind = Breakpoint::Beam;
      b.beamMode = beamModeFromStored(mode);
      b.beamLine = beamLine;
      b.beamColumn = column;
      b.enabled = enabled != 0;
      add(b);
    }
    return true;
  }
  if (text.rfind("SwitchBreakpoint=", 0) == 0) {
    const auto f = splitTabs(text.substr(17));
    if (f.size() >= 5 && (f[1] == "change" || f[1] == "equals")) {
      Breakpoint b;
      b.kind = Breakpoint::Switch;
      b.switchName = f[0];
      b.switchEquals = f[1] == "equals" ? 1 : 0;
      b.switchValue = byteField(f[2]);
      b.switchMask = byteField(f[3]);
      b.enabled = f[4] == "1";
      add(b);
    }
    return true;
  }
  if (text.rfind("Breakpoint=", 0) != 0) return false;
  const auto f = splitTabs(text.substr(11));
  if (f.size() < 4) return true;
  int kind = -1;
  // The bound is the number of entries in KIND_NAMES and has to grow with it. The index found
  // becomes the kind, so the names must stand in the order of the enum.
  for (int i = 0; i < 7; ++i) {
    if (f[0] == KIND_NAMES[i]) kind = i;
  }
  if (kind < 0) return true;
  Breakpoint b;
  b.kind = Breakpoint::Kind(kind);
  b.start = hexField(f[1]);
  // An end below the start is raised to it, so a damaged line gives a single address rather than a
  // reversed range.
  b.end = std::max(hexField(f[2]), b.start);
  b.enabled = f[3] == "1";
  if (f.size() > 4) b.condition = f[4];
  if (b.kind == Breakpoint::Beam) {
    if (f.size() < 8) return true;
    b.beamMode = beamModeFromStored(intField(f[5]));
    b.beamLine = intField(f[6]);
    b.beamColumn = intField(f[7]);
  } else if (b.kind == Breakpoint::Switch) {
    if (f.size() < 9 || f[5].empty()) return true;
    b.switchName = f[5];
    b.switchEquals = f[6] == "equals" ? 1 : 0;
    b.switchValue = byteField(f[7]);
    b.switchMask = byteField(f[8]);
  } else if (f.size() >= 7 && b.kind <= Breakpoint::ReadWrite) {
    b.startName = f[5];
    b.endName = f[6];
    // Kept before a name typed alone was kept at both ends.
    if (b.endName.empty() && b.start == b.end) b.endName = b.startName;
  }
  add(b);
  return true;
}

// Out-of-range numbers go to the nearest mode: -3 becomes 0 and 9 becomes 4.
BeamMode beamModeFromStored(int stored) { return BeamMode(std::clamp(stored, 0, BEAM_MODE_COUNT - 1)); }

BeamPlace beamPlace(BeamMode mode, int32_t line, int32_t visibleColumn, const MachineTiming* timing) {
  // Cycle columns count from the start of the horizontal blank, so visible columns lie after its
  // cycles: with 25 of them, visible column 10 is cycle column 35.
  const int32_t hblank = timing ? timing->hblankCycles : 25;
  switch (mode) {
    case BeamMode::VerticalBlank:
      return {timing ? timing->firstVblLine : 192, 0};
    case BeamMode::HorizontalBlank:
      return {-1, 0};
    case BeamMode::Line:
      return {line, -1};
    case BeamMode::Column:
      return {-1, visibleColumn + hblank};
    case BeamMode::LineAndColumn:
      break;
  }
  return {line, visibleColumn + hblank};
}

int32_t beamVisibleColumn(BeamMode mode, int32_t column, const MachineTiming* timing) {
  if (mode != BeamMode::Column && mode != BeamMode::LineAndColumn) return -1;
  // Minus one stands for any column and must not be shifted, or it would show as a real column
  // number.
  if (column < 0) return -1;
  return column - (timing ? timing->hblankCycles : 25);
}

}  // namespace k7m::native
