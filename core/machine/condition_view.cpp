// The condition language over an 8-bit machine: its registers and its memory
// as the processor sees it now, read without side effects.
#include "core/condition_evaluator.h"
#include "core/cpu6502.h"
#include "core/machine/emulator.h"
#include "core/mmu.h"

namespace k7m {

MachineView ConditionEvaluator::viewOf(const Emulator& machine) {
  MachineView view;
  fillView(machine, view);
  return view;
}

void ConditionEvaluator::fillView(const Emulator& machine, MachineView& view) {
  if (!view.read) {
    const MMU* mmu = &machine.mmu();
    view.read = [mmu](uint32_t address) { return mmu->peek(static_cast<uint16_t>(address)); };
  }
  const CPU6502& cpu = machine.cpu();
  view.pc = cpu.PC;
  view.a = cpu.A;
  view.accumulator = cpu.A;
  view.x = cpu.X;
  view.y = cpu.Y;
  view.sp = cpu.SP;
  view.p = cpu.P;
}

bool ConditionEvaluator::evaluate(const char* text, const Emulator& machine) { return evaluate(text, viewOf(machine)); }

int32_t ConditionEvaluator::evaluateNumeric(const char* text, const Emulator& machine) {
  return evaluateNumeric(text, viewOf(machine), false);
}

}  // namespace k7m
