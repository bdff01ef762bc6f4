#include "app/main/windows.h"

#include <memory>

#include "app/controller/app.h"
#include "app/debugger/cpu_debugger.h"
#include "app/develop/develop.h"
#include "app/main/install_basic.h"
#include "app/main/install_debugger.h"
#include "app/main/install_develop.h"
#include "app/main/install_display.h"
#include "app/main/install_hardware.h"
#include "app/main/install_memory.h"
#include "app/main/install_profiler.h"
#include "app/memory/memory_viewer.h"
#include "app/profiler/profiler_window.h"

namespace k7m::native {

// Every window library, in menu order, and the links between them.
void installWindows(App& app) {
  installDisplay(app);
  const std::shared_ptr<Develop> develop = installDevelop(app);
  const std::shared_ptr<DebuggerArea> debugger = installCpuDebugger(app);
  CpuDebugger* cpu = debugger->cpu.get();
  installMemoryViewer(app, *cpu, *debugger->navigator);
  const std::shared_ptr<ProfilerWindow> profiler = installProfiler(app, cpu->symbols, *debugger->navigator);
  app.profilerControls.recording = [profiler] { return profiler->recording; };
  app.profilerControls.toggleRecording = [profiler] { profiler->toggleRecording(); };
  const std::shared_ptr<HardwareWindows> hardware = installHardwareWindows(app);
  app.inspectorFacts.mockingboard = [hardware] { return hardware->mockingboard.hasCard; };
  app.inspectorFacts.ensoniq = [hardware] { return hardware->ensoniq.isIIgs; };
  app.inspectorFacts.mouseKind = [hardware] { return int(hardware->mouse.mouseKind); };
  installBasicWindow(app);

  App::DebugControls& controls = app.debugControls;
  controls.paused = [cpu] { return cpu->snap.paused; };
  controls.continueOrPause = [cpu] { cpu->continueOrPause(); };
  controls.stepInto = [cpu] { cpu->stepInto(); };
  controls.stepOver = [cpu] { cpu->stepOver(); };
  controls.stepOut = [cpu] { cpu->stepOut(); };
  controls.canGoBack = [cpu] { return !cpu->backStack.empty(); };
  controls.canGoForward = [cpu] { return !cpu->forwardStack.empty(); };
  controls.back = [cpu] { cpu->back(); };
  controls.forward = [cpu] { cpu->forward(); };

  // A project's symbols go through the debugger, which keeps them in the settings.
  develop->hooks.importSymbols = [cpu](const std::string& dbgText) { return int(cpu->importSymbols(dbgText)); };
}

}  // namespace k7m::native
