// The stretches of the 6502 and the 65C02 while the profiler records.

#include "core/cpu6502_core.h"

namespace k7m {

// One instruction or interrupt entry of a profiled stretch off its fast
// path, recorded.
template <bool Cmos>
[[gnu::noinline]] void CPU6502::profiledPollThenOne(Profiler& profiler) {
  // Taken before the step, since pollThenOne may move PC, and the record needs the address it
  // started from.
  const uint16_t pc = PC;
  const uint8_t* page = pagesNow_->read[pc >> 8];
  uint8_t opcode = 0;
  if (page != nullptr) {
    // The high byte of PC picks the page and the low byte the entry: 0x1234 reads entry 0x34 of
    // page 0x12.
    opcode = page[pc & 0xFF];
  } else if (direct_.peekOffPage != nullptr) {
    opcode = direct_.peekOffPage(direct_.context, pc);
  }
  // The stack is page 1, so an SP of 0xFD is recorded as 0x1FD.
  const uint16_t stackBefore = static_cast<uint16_t>(0x100 | SP);
  const uint32_t interruptsBefore = interruptCount;
  const uint64_t before = totalCycles;
  pollThenOne<Cmos>();
  profiler.settle();
  // A changed interruptCount marks an interrupt entry; opcode is then just the byte peeked at the
  // old PC.
  profiler.record(pc, opcode, PC, stackBefore, static_cast<uint16_t>(0x100 | SP), interruptCount != interruptsBefore,
                  static_cast<double>(totalCycles - before));
}

template <bool Cmos>
int CPU6502::profiledStretchOn(uint64_t limit, const uint64_t& bound, const uint8_t* watched, Profiler& profiler) {
  stretchLimit_ = limit;
  // Kept by address, so the caller's variable must outlive the stretch.
  stretchBound_ = &bound;
  stretchMarks_ = watched;
  Core<Cmos, true, true> core(*this, &profiler);
  const int ran = core.stretch();
  profiler.settle();
  return ran;
}

[[gnu::noinline]] int CPU6502::runStretch(uint64_t limit, const uint64_t& bound, const uint8_t* watched,
                                          Profiler& profiler, PassFn passes, void* context,
                                          const QuickCondition* quick) {
  // Stored before the call because profiledStretchOn sets only the limit, bound and marks.
  stretchPasses_ = passes;
  stretchPassContext_ = context;
  stretchQuick_ = quick;
  return isCmos() ? profiledStretchOn<true>(limit, bound, watched, profiler)
                  : profiledStretchOn<false>(limit, bound, watched, profiler);
}

}  // namespace k7m
