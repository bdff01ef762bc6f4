#include "core/machine/applesoft_debugger.h"

#include <climits>

#include "core/mmu.h"

namespace k7m {

ApplesoftDebugger::ApplesoftDebugger(const MMU& mmu) : mmu_(mmu) {}

void ApplesoftDebugger::reset() {
  countedAt_ = ~uint64_t{0};
  runArmed = false;
  errorSeen = false;
  breakHit = false;
  errorLine = 0;
  errorCode = 0;
  stepMode = NO_STEP;
  resumeFirstCheck = false;
  resumedFromRule = false;
  stoppedBy_.known = false;
  hitLine = 0;
  resumeStatement = -1;
  resumeLine = NO_LINE;
  lineKeys = -1;
}

void ApplesoftDebugger::warmReset() {
  breakHit = false;
  stepMode = NO_STEP;
  hitLine = 0;
}

uint16_t ApplesoftDebugger::peekWord(uint16_t address) const {
  return static_cast<uint16_t>(mmu_.readRAM(address, false) |
                               (mmu_.readRAM(static_cast<uint16_t>(address + 1), false) << 8));
}

uint16_t ApplesoftDebugger::findCurrentLineStart(uint16_t line) const {
  if (line == NO_LINE) return 0;
  uint32_t p = peekWord(TXTTAB);
  // Links must climb; the walk also ends at the I/O page, so it is finite.
  while (p < 0xC000) {
    const uint16_t link = peekWord(static_cast<uint16_t>(p));
    if (p >= link) return 0;
    if (peekWord(static_cast<uint16_t>(p + 2)) == line) return static_cast<uint16_t>(p + 4);
    p = link;
  }
  return 0;
}

bool ApplesoftDebugger::programRunning(uint8_t sp) const {
  // At the prompt after a program stopped, CURLIN still names its last line.
  if (peekByte(CURLIN + 1) == 0xFF || inPromptInput(sp)) return false;
  // The program lies between TXTTAB and VARTAB, above the input buffer and
  // below the I/O page; memory no program set up fails these.
  const uint16_t start = peekWord(TXTTAB);
  const uint16_t end = peekWord(VARTAB);
  if (start < 0x0200 || end <= start || end > 0xC000) return false;
  const uint16_t line = findCurrentLineStart(currentLine());
  return line != 0 && line < end;
}

namespace {

// Walks one program line byte by byte: a colon separates statements only
// outside quotes and before a REM, whose comment runs to the end of the line.
struct StatementScan {
  bool inQuotes = false;
  bool afterRem = false;
  bool separates(uint8_t byte) {
    const bool separator = byte == ':' && !inQuotes && !afterRem;
    if (byte == ApplesoftDebugger::REM_TOKEN && !inQuotes) afterRem = true;
    if (byte == '"' && !afterRem) inQuotes = !inQuotes;
    return separator;
  }
};

}  // namespace

uint8_t ApplesoftDebugger::peekByte(uint32_t address) const {
  return mmu_.readRAM(static_cast<uint16_t>(address), false);
}

uint32_t ApplesoftDebugger::countColonsBetween(uint16_t from, uint16_t to) const {
  if (from == 0 || from >= to) return 0;
  uint32_t colons = 0;
  StatementScan scan;
  for (uint32_t p = from; p < to; ++p) {
    const uint8_t byte = peekByte(p);
    if (byte == 0) break;
    if (scan.separates(byte)) ++colons;
  }
  return colons;
}

uint32_t ApplesoftDebugger::currentStatementIndex(uint16_t line) const {
  return statementIndexForLine(line, peekWord(TXTPTR));
}

uint32_t ApplesoftDebugger::statementIndexForLine(uint16_t line, uint16_t textPointer) const {
  const uint16_t start = findCurrentLineStart(line);
  if (start == 0 || start >= textPointer) return 0;
  return countColonsBetween(start, textPointer);
}

uint32_t ApplesoftDebugger::statementCountForLine(uint16_t line) const {
  const uint16_t start = findCurrentLineStart(line);
  // Program text lies below the I/O page.
  if (start == 0 || start > 0xBFFE) return 1;
  return 1 + countColonsBetween(start, 0xBFFF);
}

uint16_t ApplesoftDebugger::findNextColonAfter(uint16_t lineStart, uint16_t from) const {
  if (lineStart == 0) return 0;
  const uint16_t end = from > lineStart ? from : lineStart;
  StatementScan scan;
  for (uint32_t p = lineStart; p < end; ++p) {
    const uint8_t byte = peekByte(p);
    if (byte == 0) return 0;
    scan.separates(byte);
  }
  for (uint32_t p = end; p < end + 256u && p <= 0xFFFF; ++p) {
    const uint8_t byte = peekByte(p);
    if (byte == 0) return 0;
    if (scan.separates(byte)) return static_cast<uint16_t>(p);
  }
  return 0;
}

int32_t ApplesoftDebugger::heatMapData(uint16_t* lines, uint32_t* counts, int32_t max) const {
  if (max <= 0 || !lines || !counts) return 0;
  int32_t n = 0;
  for (const auto& [line, count] : heatMap) {
    if (n == max) break;
    lines[n] = line;
    counts[n] = count;
    ++n;
  }
  return n;
}

bool ApplesoftDebugger::atPrompt(uint8_t sp, bool waitingForKey) const {
  // Keys left on the line (an invisible control key among them) would go
  // in front of whatever is typed next.
  return waitingForKey && lineKeys <= 0 && inPromptInput(sp);
}

bool ApplesoftDebugger::inPromptInput(uint8_t sp) const {
  constexpr uint8_t PROMPT_BRACKET = 0xDD;  // "]" with the high bit set
  constexpr uint16_t PROMPT = 0x33;
  if (peekByte(PROMPT) != PROMPT_BRACKET || sp > 0xFD) return false;
  // The line-input call's return address, low byte first.
  for (uint32_t a = 0x0101u + sp; a <= 0x01FE; ++a) {
    if (peekByte(a) == 0x43 && peekByte(a + 1) == 0xD4) return true;
  }
  return false;
}

void ApplesoftDebugger::addBreakpoint(uint16_t line, int8_t statement, const std::string& condition,
                                      const std::optional<std::string>& tokens) {
  breakpoints.erase(Breakpoint{line, statement, {}, {}});
  breakpoints.insert(Breakpoint{line, statement, ConditionEvaluator::Program(condition), tokens});
}

void ApplesoftDebugger::removeBreakpoint(uint16_t line, int8_t statement) {
  breakpoints.erase(Breakpoint{line, statement, {}, {}});
}

void ApplesoftDebugger::clearBreakpoints() { breakpoints.clear(); }

void ApplesoftDebugger::clearBreakHit() {
  breakHit = false;
  stoppedBy_.known = false;
  hitRuleId = -1;
  stepMode = NO_STEP;
}

void ApplesoftDebugger::addConditionRule(int32_t id, const std::string& expression) {
  removeConditionRule(id);
  conditionRules.push_back(ConditionRule{id, expression, true, ConditionEvaluator::Program(expression)});
}

void ApplesoftDebugger::removeConditionRule(int32_t id) {
  std::erase_if(conditionRules, [id](const ConditionRule& rule) { return rule.id == id; });
}

void ApplesoftDebugger::clearConditionRules() { conditionRules.clear(); }

void ApplesoftDebugger::startLineStep() {
  stepFromLine = peekWord(CURLIN);
  stepMode = STEP_LINE;
  breakHit = false;
}

void ApplesoftDebugger::startStatementStep(uint16_t pc) {
  // A program stopped right at a statement's start meets that start again
  // when it resumes; it is not the next statement.
  stepSkipFirst = pc == STATEMENT_ENTRY;
  stepMode = STEP_STATEMENT;
  breakHit = false;
}

void ApplesoftDebugger::resumeFromBreak() {
  if (!breakHit) return;
  resumeLine = hitLine;
  const uint16_t textPointer = peekWord(TXTPTR);
  if (stoppedBy_.known && stoppedBy_.textPointer == textPointer) {
    // The breakpoint that stopped it says what goes on unstopped: its
    // statement, or the whole line.
    resumeStatement = stoppedBy_.statement;
  } else {
    const uint32_t index = currentStatementIndex(hitLine);
    resumeStatement = index <= INT8_MAX && breakpoints.count(Breakpoint{hitLine, static_cast<int8_t>(index), {}, {}})
                          ? static_cast<int8_t>(index)
                          : int8_t{-1};
  }
  stoppedBy_.known = false;
  resumeFirstCheck = true;
  resumedFromRule = hitRuleId >= 0;
  lastTextPointer = peekWord(TXTPTR);
}

void ApplesoftDebugger::endSuppression() {
  resumeLine = NO_LINE;
  resumeStatement = -1;
}

bool ApplesoftDebugger::breakAt(uint16_t line) {
  breakHit = true;
  hitLine = line;
  stoppedBy_.known = false;
  return true;
}

bool ApplesoftDebugger::holds(const ConditionEvaluator::Program& condition) const {
  if (condition.text().empty()) return true;
  return conditionHolds && conditionHolds(condition);
}

bool ApplesoftDebugger::lineHolds(uint16_t line, const std::string& tokens) const {
  const uint16_t start = findCurrentLineStart(line);
  if (start == 0 || start + tokens.size() > 0xFFFF) return false;
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (peekByte(start + i) != static_cast<uint8_t>(tokens[i])) return false;
  return peekByte(start + tokens.size()) == 0;
}

bool ApplesoftDebugger::beforeInstruction(uint16_t pc, uint8_t x, uint64_t now) {
  if (pc == LINE_KEY_ENTRY) {
    lineKeys = x;
  } else if (pc == RUN_ENTRY) {
    if (!runArmed) {
      runArmed = true;
      errorSeen = false;
    }
  } else if (pc == RESTART_ENTRY) {
    if (runArmed) {
      runArmed = false;
      // The program ended while stepping: the step ends with it, and the
      // machine goes on to the prompt rather than waiting there for someone
      // to let it go.
      stepMode = NO_STEP;
    }
  } else if (pc == ERROR_ENTRY) {
    if (runArmed && !(mmu_.readRAM(ERRFLG, false) & 0x80) && mmu_.readRAM(CURLIN + 1, false) != 0xFF) {
      errorSeen = true;
      errorLine = peekWord(CURLIN);
      errorTextPointer = peekWord(TXTPTR);
      errorCode = x;
    }
  }

  // CURLIN's high byte is $FF in direct mode: no program line runs.
  if (mmu_.readRAM(CURLIN + 1, false) == 0xFF) {
    if (resumeLine != NO_LINE) endSuppression();
    return false;
  }
  const uint16_t line = peekWord(CURLIN);
  if (pc == STATEMENT_ENTRY) {
    // A program started by another road than RUN (DOS's RUN and CHAIN, a
    // GOTO typed at the prompt) runs all the same.
    if (!runArmed) {
      runArmed = true;
      errorSeen = false;
    }
    if (atStatement(line, now)) return true;
  }
  if (resumeLine != NO_LINE && line != resumeLine) endSuppression();
  return false;
}

// A statement of `line` is about to start.
bool ApplesoftDebugger::atStatement(uint16_t line, uint64_t now) {
  const uint16_t textPointer = peekWord(TXTPTR);
  if (heatMapEnabled && now != countedAt_) {
    ++heatMap[line];
    countedAt_ = now;
  }
  if (resumeLine != NO_LINE && resumeLine == line) {
    if (resumeFirstCheck) {
      resumeFirstCheck = false;
    } else if (textPointer <= lastTextPointer) {
      // Entered again from its start: the line may stop once more.
      endSuppression();
    }
    lastTextPointer = textPointer;
  }
  if (stepMode == STEP_STATEMENT) {
    if (stepSkipFirst) {
      stepSkipFirst = false;
    } else {
      stepMode = NO_STEP;
      return breakAt(line);
    }
  } else if (stepMode == STEP_LINE && line != stepFromLine) {
    stepMode = NO_STEP;
    return breakAt(line);
  }
  if (!breakpoints.empty()) {
    int index = -1;
    for (auto it = breakpoints.lower_bound(Breakpoint{line, INT8_MIN, {}, {}});
         it != breakpoints.end() && it->line == line; ++it) {
      if (it->statement != -1) {
        if (index < 0) index = static_cast<int>(currentStatementIndex(line));
        if (it->statement != index) continue;
      }
      if (stepMode != NO_STEP) break;
      if (line == resumeLine) {
        if (resumeStatement == -1) break;
        if (index < 0) index = static_cast<int>(currentStatementIndex(line));
        if (index == resumeStatement) break;
      }
      // A breakpoint whose condition is false lets the one for the same
      // statement after it decide; so does one put on another program's
      // line of this number, looked at only where it would stop.
      if (holds(it->condition) && (!it->tokens || lineHolds(line, *it->tokens))) {
        breakAt(line);
        stoppedBy_ = {true, it->statement, textPointer};
        return true;
      }
    }
  }
  // A rule that stopped the program holds still when it goes on: it may not
  // stop it again on the rest of that line.
  const bool heldBack = resumedFromRule && line == resumeLine;
  if (!conditionRules.empty() && !breakHit && stepMode == NO_STEP && !heldBack && conditionHolds) {
    for (const ConditionRule& rule : conditionRules) {
      if (!rule.enabled) continue;
      if (conditionHolds(rule.program)) {
        hitRuleId = rule.id;
        return breakAt(line);
      }
    }
  }
  return false;
}

}  // namespace k7m
