#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/soft_switch_catalogue.h"

namespace k7m {
class MachineDebug;
struct MachineTiming;
}  // namespace k7m

namespace k7m::native {

class DebugSymbols;

// Where a beam breakpoint stops; the numbers are those stored in settings.
enum class BeamMode : int32_t { VerticalBlank = 0, HorizontalBlank = 1, Line = 2, Column = 3, LineAndColumn = 4 };
inline constexpr int BEAM_MODE_COUNT = 5;

// A stored number as a mode; one out of range is taken as the nearest mode.
BeamMode beamModeFromStored(int stored);

// The line and the cycle column a beam breakpoint of this mode stops at,
// given the line and the visible column asked for; -1 stands for any.
// Without a machine's timing, those of the Apple IIe.
struct BeamPlace {
  int32_t line;
  int32_t column;
};
BeamPlace beamPlace(BeamMode mode, int32_t line, int32_t visibleColumn, const MachineTiming* timing);

// The other way: the visible column a stored cycle column shows as, for the
// modes that stop at a column; -1 where the mode has none or it is unset.
// Without a machine's timing, those of the Apple IIe, as beamPlace.
int32_t beamVisibleColumn(BeamMode mode, int32_t column, const MachineTiming* timing);

struct Breakpoint {
  enum Kind : uint32_t { Exec = 0, Read = 1, Write = 2, ReadWrite = 3, Stack = 4, Switch = 5, Beam = 6 };

  Kind kind = Exec;
  uint32_t id = 0;
  uint32_t start = 0;
  uint32_t end = 0;
  bool enabled = true;
  std::string condition;
  uint32_t hits = 0;
  std::string switchName;
  uint8_t switchEquals = 0;
  uint8_t switchValue = 0;
  uint8_t switchMask = 0xFF;
  int32_t beamLine = -1;
  int32_t beamColumn = -1;
  BeamMode beamMode = BeamMode::Line;
  int32_t coreId = -1;
  // How an address breakpoint's start and end were typed where they name a
  // symbol, as a name or a name plus a number (empty for a number): the
  // breakpoint follows them when the symbols change. A breakpoint typed as
  // one name has it at both ends, so that it stays one place.
  std::string startName;
  std::string endName;
  // The symbols no longer have the name: the breakpoint is kept, unarmed.
  bool nameLost = false;
  // The condition would read an Applesoft string as a number: the
  // breakpoint is kept, unarmed, and says why.
  bool conditionRefused = false;

  // The same place to stop at: what decides whether adding is a duplicate.
  bool same(const Breakpoint& other) const;
  // Whether a condition decides the stop; one of blanks alone does not.
  bool conditional() const { return condition.find_first_not_of(" \t") != std::string::npos; }
  // Whether the machine has it.
  bool armed() const { return enabled && !nameLost && !conditionRefused; }
};

inline constexpr const char* KIND_NAMES[] = {"exec", "read", "write", "readwrite", "stack", "switch", "beam"};
inline constexpr const char* KIND_BADGES[] = {"EXEC", "READ", "WRITE", "R/W", "SP", "SWITCH", "BEAM"};
inline constexpr const char* BEAM_LABELS[] = {"VBL", "HBL", "Line", "Column", "Line + Col"};
static_assert(std::size(BEAM_LABELS) == BEAM_MODE_COUNT);

const char* kindName(Breakpoint::Kind kind);

// The user's breakpoints. Views edit the items; apply() alone brings the
// machine in line with them.
class Breakpoints {
 public:
  std::vector<Breakpoint> items;
  std::vector<Breakpoint> applied;
  bool forceApply = true;
  int32_t nextId = 1;
  // The names conditions may use; the machine is given each condition with
  // them turned into addresses, anew when they change.
  const DebugSymbols* symbols = nullptr;

  bool add(const Breakpoint& breakpoint);
  void toggle(const Breakpoint& breakpoint);
  void toggleExec(uint32_t address);
  bool hasExecAt(uint32_t address) const;
  int indexOf(uint32_t id) const;
  Breakpoint* find(uint32_t id);
  bool removeId(uint32_t id);
  void remove(size_t index);

  int execFor(uint32_t address) const;
  int accessFor(uint32_t address, bool write) const;
  int stackFor(uint32_t rangeStart) const;
  int switchFor(int coreId) const;
  int beamFor(int coreId) const;

  // Breakpoints typed with names move where the symbols now put them (their
  // hits counted at the old place dropped); those whose name the symbols
  // lack are marked. Gives the ids newly marked.
  std::vector<uint32_t> followNames(uint32_t limit);

  bool needsApply() const;
  // Only with the emulation's machine lock held.
  void apply(MachineDebug& debug, const std::vector<SoftSwitchInfo>& switches);

  // With `named`, its start and end names are set where the text gave names.
  static std::optional<std::pair<uint32_t, uint32_t>> parseRange(const std::string& text, const DebugSymbols& symbols,
                                                                 uint32_t bank, Breakpoint* named = nullptr);
  // What marks a breakpoint whose name the symbols lack: the name, and
  // whether it names a place on another model alone.
  static std::string lostNote(const Breakpoint& breakpoint, const DebugSymbols& symbols);
  // The text as a name of the symbols, or a name plus a number, trimmed;
  // empty for a number.
  static std::string nameIn(const std::string& text, const DebugSymbols& symbols);
  // Where such a text puts the place now: the name's address plus the
  // number; nothing when the symbols lack the name.
  static std::optional<uint32_t> namedAddress(const std::string& text, const DebugSymbols& symbols);
  // Why a condition cannot stand as typed: what the evaluator cannot read,
  // or a rule it would read wrongly (an Applesoft string compared as a
  // number); empty when it can. The console refuses such a condition; the
  // panel marks it with the reason.
  static std::string conditionProblem(const std::string& condition, const DebugSymbols& symbols);
  // The part of that no stop can be judged by, so the breakpoint is not armed.
  static std::string refusedRule(const std::string& condition);
  static std::string describeSwitch(const Breakpoint& breakpoint, const std::vector<SoftSwitchInfo>& switches);

  void writeSettings(std::string& out) const;
  bool readSetting(const char* line);

 private:
  void append(const Breakpoint& breakpoint);
  uint64_t appliedSymbols = 0;
  uint64_t followedSymbols = 0;
  std::string followedModel;
};

}  // namespace k7m::native
