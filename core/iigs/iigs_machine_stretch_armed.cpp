// The stretch that stops at armed addresses.

#include "core/iigs/iigs_machine_stretch.h"

namespace k7m::iigs {

template bool IIgsMachine::stretch<IIgsMachine::Watch::Addresses>(uint64_t limit, bool passFirst);

}  // namespace k7m::iigs
