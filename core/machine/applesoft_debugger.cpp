#include "core/machine/applesoft_debugger.h"

#include "core/mmu.h"

namespace k7m {

ApplesoftDebugger::ApplesoftDebugger(const MMU& mmu) : mmu_(mmu) {}

void ApplesoftDebugger::reset() {
  runArmed = false;
  errorSeen = false;
  breakHit = false;
  errorLine = 0;
  errorCode = 0;
  stepMode = NO_STEP;
  resumeFirstCheck = false;
  hitLine = 0;
  resumeStatement = -1;
  resumeLine = NO_LINE;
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

int ApplesoftDebugger::countColonsBetween(uint16_t from, uint16_t to) const {
  if (from == 0 || from >= to) return 0;
  int colons = 0;
  bool inQuotes = false;
  bool afterRem = false;
  for (uint32_t p = from; p < to; ++p) {
    const uint8_t byte = mmu_.readRAM(static_cast<uint16_t>(p), false);
    if (byte == 0) break;
    if (byte == ':' && !inQuotes && !afterRem) ++colons;
    if (byte == REM_TOKEN && !inQuotes) afterRem = true;
    if (byte == '"' && !afterRem) inQuotes = !inQuotes;
  }
  return colons;
}

int ApplesoftDebugger::currentStatementIndex(uint16_t line) const {
  const uint16_t start = findCurrentLineStart(line);
  const uint16_t textPointer = peekWord(TXTPTR);
  if (start == 0 || textPointer < start) return 0;
  return countColonsBetween(start, textPointer);
}

void ApplesoftDebugger::resumeFromBreak() {
  if (!breakHit) return;
  resumeLine = hitLine;
  const int index = currentStatementIndex(hitLine);
  resumeStatement =
      breakpoints.count(Breakpoint{hitLine, static_cast<int8_t>(index)}) ? static_cast<int8_t>(index) : int8_t{-1};
  resumeFirstCheck = true;
  lastTextPointer = peekWord(TXTPTR);
}

void ApplesoftDebugger::endSuppression() {
  resumeLine = NO_LINE;
  resumeStatement = -1;
}

bool ApplesoftDebugger::breakAt(uint16_t line) {
  breakHit = true;
  hitLine = line;
  return true;
}

bool ApplesoftDebugger::beforeInstruction(uint16_t pc, uint8_t x) {
  if (pc == RUN_ENTRY) {
    if (!runArmed) {
      runArmed = true;
      errorSeen = false;
    }
  } else if (pc == RESTART_ENTRY) {
    if (runArmed) {
      runArmed = false;
      if (stepMode != NO_STEP) {
        // The program ended while stepping: the step ends at the prompt.
        stepMode = NO_STEP;
        return breakAt(0);
      }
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
  if (pc == STATEMENT_ENTRY && atStatement(line)) return true;
  if (resumeLine != NO_LINE && line != resumeLine) endSuppression();
  return false;
}

// A statement of `line` is about to start.
bool ApplesoftDebugger::atStatement(uint16_t line) {
  const uint16_t textPointer = peekWord(TXTPTR);
  if (heatMapEnabled) ++heatMap[line];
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
    for (auto it = breakpoints.lower_bound(Breakpoint{line, INT8_MIN}); it != breakpoints.end() && it->line == line;
         ++it) {
      if (it->statement != -1) {
        if (index < 0) index = currentStatementIndex(line);
        if (it->statement != index) continue;
      }
      if (stepMode != NO_STEP) break;
      if (line != resumeLine) return breakAt(line);
      if (resumeStatement != -1) {
        if (index < 0) index = currentStatementIndex(line);
        if (index != resumeStatement) return breakAt(line);
      }
      break;
    }
  }
  if (!conditionRules.empty() && !breakHit && stepMode == NO_STEP && line != resumeLine && conditionHolds) {
    for (const ConditionRule& rule : conditionRules) {
      if (!rule.enabled) continue;
      if (conditionHolds(rule.expression)) {
        hitRuleId = rule.id;
        return breakAt(line);
      }
    }
  }
  return false;
}

}  // namespace k7m
