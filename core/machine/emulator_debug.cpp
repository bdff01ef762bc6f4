// The machine's debugging operations: stepping over and out of subroutines,
// the trace, and the Applesoft debugger's breakpoints, rules, steps and
// program walks.
#include "core/cpu6502.h"
#include "core/machine/emulator.h"
#include "core/machine/machine_clock.h"
#include "core/mmu.h"

namespace k7m {

namespace {

constexpr uint8_t OPCODE_BRK = 0x00;
constexpr uint8_t OPCODE_JSR = 0x20;
constexpr uint8_t OPCODE_RTI = 0x40;
constexpr uint8_t OPCODE_RTS = 0x60;

}  // namespace

// ---------------------------------------------------------------------------
// Stepping over and out

uint16_t Emulator::stepOver() {
  debug_.clearTempBreakpoint();
  const uint16_t pc = cpu_->PC;
  const uint8_t opcode = mmu_->peek(pc);
  uint16_t comesBack = 0;
  if (opcode == OPCODE_JSR) {
    comesBack = static_cast<uint16_t>(pc + 3);
  } else if (opcode == OPCODE_BRK) {
    // BRK pushes the address past its signature byte.
    comesBack = static_cast<uint16_t>(pc + 2);
  } else {
    stepInstruction();
    return 0;
  }
  debug_.setTempBreakpoint(comesBack);
  setPaused(false);
  return comesBack;
}

uint16_t Emulator::stepOut() {
  debug_.clearTempBreakpoint();
  const uint8_t sp = cpu_->SP;
  auto stackByte = [this](uint32_t s) { return mmu_->peek(static_cast<uint16_t>(0x100 + (s & 0xFF))); };
  auto peek = [this](uint32_t address) { return mmu_->peek(static_cast<uint16_t>(address)); };
  const uint8_t opcode = mmu_->peek(cpu_->PC);
  // The routine's frame: the stack pointer just below its return address.
  std::optional<uint8_t> frame;
  uint16_t comesBack = 0;
  if (opcode == OPCODE_RTS || opcode == OPCODE_RTI) {
    frame = sp;
    const uint32_t pushedAt = opcode == OPCODE_RTI ? sp + 2u : sp + 1u;
    const uint16_t pushed = static_cast<uint16_t>(stackByte(pushedAt) | stackByte(pushedAt + 1) << 8);
    comesBack = opcode == OPCODE_RTI ? pushed : static_cast<uint16_t>(pushed + 1);
  } else {
    const auto byteAbove = [&](uint32_t k) { return stackByte(sp + k); };
    if (const auto found = nearestStackedReturn(byteAbove, 0xFFu - sp, 0, false, peek)) {
      frame = static_cast<uint8_t>(sp + found->depth);
      comesBack = static_cast<uint16_t>(found->address.target);
    }
  }
  if (frame) {
    debug_.armStepOut(*frame, 0xFF);
    setPaused(false);
    // A routine that returns to $0000 still counts as having been run out of.
    return comesBack != 0 ? comesBack : 1;
  }
  // No call to be seen on the stack: the word on top is taken for the
  // return address, as the monitor's own habit of JSR would leave it.
  const uint16_t pushed = static_cast<uint16_t>(stackByte(sp + 1u) | stackByte(sp + 2u) << 8);
  // An untouched stack holds $FF: there is no caller to go back to.
  if (pushed == 0xFFFF) {
    stepInstruction();
    return 0;
  }
  // JSR pushes the address of its own last byte.
  comesBack = static_cast<uint16_t>(pushed + 1);
  debug_.setTempBreakpoint(comesBack);
  setPaused(false);
  return comesBack;
}

// ---------------------------------------------------------------------------
// Trace

void Emulator::recordTrace() { loop_->recordTrace(); }

// ---------------------------------------------------------------------------
// Applesoft

void Emulator::addBasicBreakpoint(uint16_t line, int8_t statement, const std::string& condition,
                                  const std::optional<std::string>& tokens) {
  basic_->addBreakpoint(line, statement, condition, tokens);
}

void Emulator::removeBasicBreakpoint(uint16_t line, int8_t statement) { basic_->removeBreakpoint(line, statement); }

void Emulator::clearBasicBreakpoints() { basic_->clearBreakpoints(); }

void Emulator::clearBasicBreakpointHit() { basic_->clearBreakHit(); }

void Emulator::addBasicConditionRule(int32_t id, const std::string& expression) {
  basic_->addConditionRule(id, expression);
}

void Emulator::removeBasicConditionRule(int32_t id) { basic_->removeConditionRule(id); }

void Emulator::clearBasicConditionRules() { basic_->clearConditionRules(); }

void Emulator::stepBasicLine() {
  basic_->startLineStep();
  resumeForBasicStep();
}

void Emulator::stepBasicStatement() {
  basic_->startStatementStep(cpu_->PC);
  resumeForBasicStep();
}

// A BASIC step resumes without suppressing the line it stopped on, but the
// instruction it stands at still passes its address breakpoints once:
// otherwise a breakpoint there would stop the step before it went anywhere.
void Emulator::resumeForBasicStep() {
  loop_->framesCompleted = 0;
  if (loop_->paused) {
    ++debug_.runCount;
    debug_.skipOnce = true;
    debug_.clearHits();
    loop_->paused = false;
  }
  basic_->hitLine = 0;
}

bool Emulator::isAtBasicPrompt() const {
  // A guest waiting for a key reads the keyboard every few dozen cycles
  // (a firmware that blinks its cursor by hand pauses a little longer);
  // DOS loading HELLO from its keyboard hook does not read it for seconds.
  constexpr uint64_t KEY_WAIT_GAP = 4096;
  const uint64_t now = currentCycle();
  const uint64_t read = cpu_->latchReadCycle();
  const bool polling = read <= now && now - read < KEY_WAIT_GAP;
  return basic_->atPrompt(cpu_->SP, polling && !keys_->strobe() && !keys_->pasteWaiting());
}

bool Emulator::isInBasicLineInput() const { return basic_->inPromptInput(cpu_->SP); }

uint16_t Emulator::getBasicTxtptr() const {
  return static_cast<uint16_t>(mmu_->peek(ApplesoftDebugger::TXTPTR) |
                               (mmu_->peek(ApplesoftDebugger::TXTPTR + 1) << 8));
}

uint16_t Emulator::findCurrentLineStart(uint16_t line) const { return basic_->findCurrentLineStart(line); }

uint32_t Emulator::countColonsBetween(uint16_t from, uint16_t to) const { return basic_->countColonsBetween(from, to); }

uint32_t Emulator::getBasicStatementCountForLine(uint16_t line) const { return basic_->statementCountForLine(line); }

uint32_t Emulator::getBasicStatementIndexForLine(uint16_t line, uint16_t textPointer) const {
  return basic_->statementIndexForLine(line, textPointer);
}

uint16_t Emulator::findNextColonAfter(uint16_t lineStart, uint16_t from) const {
  return basic_->findNextColonAfter(lineStart, from);
}

int32_t Emulator::getBasicHeatMapData(uint16_t* lines, uint32_t* counts, int32_t max) const {
  return basic_->heatMapData(lines, counts, max);
}

}  // namespace k7m
