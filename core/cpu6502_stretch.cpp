// The stretches of the 6502 and the 65C02: instructions run on the fast path
// until a limit, a mark or an event.

#include "core/cpu6502_core.h"

namespace k7m {

template <bool Cmos>
int CPU6502::stretchOn(uint64_t limit, const uint64_t& bound, const uint8_t* watched) {
  stretchLimit_ = limit;
  stretchBound_ = &bound;
  stretchMarks_ = watched;
  // With no page plain (an observer armed) every instruction would leave
  // the fast path.
  if (pagesNow_ == &NO_PAGES) {
    Core<Cmos, false> core(*this);
    return core.stretch();
  }
  Core<Cmos, true> core(*this);
  return core.stretch();
}

[[gnu::noinline]] int CPU6502::runStretch(uint64_t limit, const uint64_t& bound, const uint8_t* watched,
                                          PassFn passes, void* context, const QuickCondition* quick) {
  stretchPasses_ = passes;
  stretchPassContext_ = context;
  stretchQuick_ = quick;
  return isCmos() ? stretchOn<true>(limit, bound, watched) : stretchOn<false>(limit, bound, watched);
}

}  // namespace k7m
