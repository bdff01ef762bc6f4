#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/condition_evaluator.h"

namespace k7m {

class MMU;

// Watches the Applesoft interpreter in ROM from the processor's program
// counter: breakpoints on program lines and statements, condition rules,
// stepping by line or statement, the line heat map and the last error a
// running program met. It reads the interpreter's zero page from main RAM
// without side effects and never changes the machine; it only tells the run
// loop when to stop.
class ApplesoftDebugger {
 public:
  struct Breakpoint {
    uint16_t line = 0;
    int8_t statement = -1;  // -1: the whole line
    // Read once when the breakpoint is set; an empty text always stops.
    ConditionEvaluator::Program condition;
    // The token bytes of the line it was put on: it stops only where the
    // program in memory holds them under that number (another program may
    // have been loaded and run since). None: whatever the line holds.
    std::optional<std::string> tokens;
    bool operator<(const Breakpoint& other) const {
      return line != other.line ? line < other.line : statement < other.statement;
    }
  };

  struct ConditionRule {
    int32_t id = 0;
    std::string expression;
    bool enabled = true;
    // The expression read once, decided at every statement.
    ConditionEvaluator::Program program;
  };

  enum StepMode : int { NO_STEP = 0, STEP_LINE = 1, STEP_STATEMENT = 2 };

  static constexpr uint16_t NO_LINE = 0xFFFF;

  // The interpreter's zero page and the ROM entry points watched.
  static constexpr uint16_t TXTTAB = 0x67;
  static constexpr uint16_t VARTAB = 0x69;
  static constexpr uint16_t CURLIN = 0x75;
  static constexpr uint16_t TXTPTR = 0xB8;
  static constexpr uint16_t ERRFLG = 0xD8;
  static constexpr uint16_t ERROR_ENTRY = 0xD412;
  static constexpr uint16_t RESTART_ENTRY = 0xD43C;
  static constexpr uint16_t STATEMENT_ENTRY = 0xD820;
  static constexpr uint16_t RUN_ENTRY = 0xD912;
  // The monitor's line input about to ask for the next key, with the count
  // of keys its line holds in X (the same address in every model's ROM).
  static constexpr uint16_t LINE_KEY_ENTRY = 0xFD75;
  static constexpr uint8_t REM_TOKEN = 0xB2;

  explicit ApplesoftDebugger(const MMU& mmu);
  ApplesoftDebugger(const ApplesoftDebugger&) = delete;
  ApplesoftDebugger& operator=(const ApplesoftDebugger&) = delete;

  // Decides a rule's or a breakpoint's condition against the machine as it
  // stands; one that cannot be evaluated does not hold.
  std::function<bool(const ConditionEvaluator::Program&)> conditionHolds;

  // Whether the instruction at pc needs beforeInstruction at all: one of the
  // entry points, or a resumed line whose suppression is still running.
  bool watches(uint16_t pc) const {
    return (pc >= ERROR_ENTRY && (pc == ERROR_ENTRY || pc == RESTART_ENTRY || pc == STATEMENT_ENTRY ||
                                  pc == RUN_ENTRY || pc == LINE_KEY_ENTRY)) ||
           resumeLine != NO_LINE;
  }
  // The hooks before the instruction at pc (x is the X register, the error
  // number at the error entry; now the current cycle). True when the machine
  // must stop there.
  bool beforeInstruction(uint16_t pc, uint8_t x, uint64_t now);

  // Resuming after a BASIC break suppresses the line it stopped on.
  void resumeFromBreak();

  // Breakpoints and condition rules, as the BASIC window sets them. A
  // breakpoint with a condition stops only where it holds, decided here as
  // the statement starts, and only where memory's line holds its tokens;
  // one set again takes the new condition and tokens. Clearing
  // either list leaves the stop the machine stands at as it is: a list armed
  // anew there (a machine rebuilt, a state loaded) must not make the stop
  // one the next resume meets again.
  void addBreakpoint(uint16_t line, int8_t statement, const std::string& condition = {},
                     const std::optional<std::string>& tokens = std::nullopt);
  void removeBreakpoint(uint16_t line, int8_t statement);
  void clearBreakpoints();
  void clearBreakHit();
  // A rule with an id already held replaces it and moves to the end.
  void addConditionRule(int32_t id, const std::string& expression);
  void removeConditionRule(int32_t id);
  void clearConditionRules();

  // Arms a step: to the first statement of another line, or to the next
  // statement (passing over the one at pc when it is about to start).
  void startLineStep();
  void startStatementStep(uint16_t pc);

  // The interpreter's ] line input is under way: the prompt character and
  // the input routine's return address on the stack above sp. DOS and
  // ProDOS do their start-up work (loading and running HELLO or STARTUP)
  // inside it, from their keyboard hooks.
  bool inPromptInput(uint8_t sp) const;
  // At the ] prompt, ready for a typed command: the line input waits for
  // the first key of an empty line. `waitingForKey` is the machine's own
  // answer to whether the processor polls the keyboard with no key held
  // for it; without it the line input may be busy in a hook.
  bool atPrompt(uint8_t sp, bool waitingForKey) const;
  uint16_t currentLine() const { return peekWord(CURLIN); }
  // Whether memory shows a program running: the interpreter is neither in
  // direct mode nor at its prompt, and its current line is a line of the
  // program in memory. Memory no program has set up (a machine still at its
  // boot screen) shows none.
  bool programRunning(uint8_t sp) const;
  uint16_t textPointer() const { return peekWord(TXTPTR); }

  void reset();
  void warmReset();

  // Applesoft program walks (bounded by the program's own links).
  uint16_t findCurrentLineStart(uint16_t line) const;
  uint32_t countColonsBetween(uint16_t from, uint16_t to) const;
  // Separators between the line's first token and the text pointer.
  uint32_t currentStatementIndex(uint16_t line) const;
  uint32_t statementIndexForLine(uint16_t line, uint16_t textPointer) const;
  uint32_t statementCountForLine(uint16_t line) const;
  // The first separator at or after `from` in the line starting at
  // lineStart; 0 at the end of the line or 256 bytes on.
  uint16_t findNextColonAfter(uint16_t lineStart, uint16_t from) const;
  // Up to `max` pairs of the heat map; how many were copied.
  int32_t heatMapData(uint16_t* lines, uint32_t* counts, int32_t max) const;

  std::set<Breakpoint> breakpoints;
  std::vector<ConditionRule> conditionRules;
  bool breakHit = false;
  uint16_t hitLine = 0;
  int32_t hitRuleId = -1;
  uint16_t resumeLine = NO_LINE;
  int8_t resumeStatement = -1;
  bool resumeFirstCheck = false;
  // The stop gone on from was a rule's.
  bool resumedFromRule = false;
  uint16_t lastTextPointer = 0;
  // Keys on the line when the monitor's line input last asked for one; -1
  // while that is not known (after power-on or a loaded state), taken as
  // an empty line.
  int16_t lineKeys = -1;
  bool runArmed = false;
  bool errorSeen = false;
  uint16_t errorLine = 0;
  uint16_t errorTextPointer = 0;
  uint8_t errorCode = 0;
  int stepMode = NO_STEP;
  uint16_t stepFromLine = NO_LINE;
  bool stepSkipFirst = false;
  bool heatMapEnabled = false;
  std::unordered_map<uint16_t, uint32_t> heatMap;

 private:
  uint16_t peekWord(uint16_t address) const;
  uint8_t peekByte(uint32_t address) const;
  bool breakAt(uint16_t line);
  bool holds(const ConditionEvaluator::Program& condition) const;
  // Memory's line `line` is made of exactly these token bytes.
  bool lineHolds(uint16_t line, const std::string& tokens) const;
  bool atStatement(uint16_t line, uint64_t now);
  void endSuppression();

  const MMU& mmu_;
  // The breakpoint the program last stopped at (its statement, -1 for the
  // whole line) and the text pointer there, while that stop stands; a stop
  // put back from a saved state is not known here.
  struct StoppedBy {
    bool known = false;
    int8_t statement = -1;
    uint16_t textPointer = 0;
  } stoppedBy_;
  // The cycle of the statement start last counted in the heat map: a stop
  // there meets the same start again when it resumes.
  uint64_t countedAt_ = ~uint64_t{0};
};

}  // namespace k7m
