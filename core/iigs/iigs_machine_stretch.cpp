// The plain stretch: no breakpoint armed, nothing recorded.

#include "core/iigs/iigs_machine_stretch.h"

namespace k7m::iigs {

int IIgsMachine::runStretch(uint64_t limit) {
  stretch<Watch::Nothing>(limit, true);
  return cpu->cycles;
}

}  // namespace k7m::iigs
