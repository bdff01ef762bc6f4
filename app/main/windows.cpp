#include "windows.h"

#include "app/app.h"
#include "app/hardware/hardware_windows.h"

namespace k7m::native {

// One line per window library, in menu order.
void installWindows(App& app) { installHardwareWindows(app); }

}  // namespace k7m::native
