#include "windows.h"

#include <memory>

#include "app/app.h"
#include "app/config/display_install.h"
#include "app/develop/install_develop.h"
#include "app/memory/memory_viewer.h"
#include "app/profiler/profiler_window.h"
#include "app/hardware/hardware_windows.h"
#include "app/debugger/install.h"
#include "app/basic/window/basic_window_install.h"

namespace k7m::native {

// One line per window library, in menu order.
void installWindows(App& app) {
  installDisplay(app);
  installDevelop(app);
  installMemoryViewer(app);
  const std::shared_ptr<ProfilerWindow> profiler = installProfiler(app);
  app.profilerControls.recording = [profiler] { return profiler->recording; };
  app.profilerControls.toggleRecording = [profiler] { profiler->toggleRecording(); };
  const std::shared_ptr<HardwareWindows> hardware = installHardwareWindows(app);
  app.inspectorFacts.mockingboard = [hardware] { return hardware->mockingboard.hasCard; };
  app.inspectorFacts.ensoniq = [hardware] { return hardware->ensoniq.isIIgs; };
  app.inspectorFacts.mouseKind = [hardware] { return int(hardware->mouse.mouseKind); };
}
void installWindows(App& app) { installCpuDebugger(app); }
  installBasicWindow(app);
}

}  // namespace k7m::native
