// The stretch that records every instruction for the profiler, and stops at
// armed addresses.

#include "core/iigs/iigs_machine_stretch.h"

namespace k7m::iigs {

template bool IIgsMachine::stretch<IIgsMachine::Watch::Profile>(uint64_t limit, bool passFirst);

}  // namespace k7m::iigs
