#include "windows.h"

#include "app/app.h"
#include "app/memory/memory_viewer.h"
#include "app/profiler/profiler_window.h"

namespace k7m::native {

// One line per window library, in menu order.
void installWindows(App& app) {
  installMemoryViewer(app);
  installProfiler(app);
}

}  // namespace k7m::native
