// The profiling stretch's steps off the batch, each with a core of its own:
// compiled apart from the stretch, whose loop inlines a 65C816 as well.

#include "core/iigs/iigs_machine_stretch.h"

namespace k7m::iigs {

template void stepAlone<IIgsMachine::ProfilingBus>(CPU65816& cpu, IIgsMachine::ProfilingBus& bus);

}  // namespace k7m::iigs
