#include "windows.h"

#include "app/app.h"
#include "app/debugger/install.h"

namespace k7m::native {

// One line per window library, in menu order.
void installWindows(App& app) { installCpuDebugger(app); }

}  // namespace k7m::native
