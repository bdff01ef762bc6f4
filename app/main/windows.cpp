/*
 * Creates the app's windows group by group and then joins them through callbacks, so that one part
 * can ask another for a fact or an action. Control runs once from top to bottom: the display,
 * develop, memory, profiler, hardware and basic windows come first, the CPU debugger last. The
 * hooks that need the debugger's symbols, listing or breakpoints are therefore filled in at the
 * end. The callbacks hold pointers and not copied values, so they answer with the state at the
 * moment of the call.
 */
#include "windows.h"

#include <memory>

#include "app/controller/app.h"
#include "app/config/display_install.h"
#include "app/develop/install_develop.h"
#include "app/memory/memory_viewer.h"
#include "app/profiler/profiler_window.h"
#include "app/hardware/hardware_windows.h"
#include "app/debugger/cpu_debugger.h"
#include "app/debugger/install.h"
#include "app/develop/develop.h"
#include "app/basic/window/basic_window_install.h"

namespace k7m::native {

// Every window library, in menu order, and the links between them.
void installWindows(App& app) {
  installDisplay(app);
  const std::shared_ptr<Develop> develop = installDevelop(app);
  const std::shared_ptr<MemoryViewer> memory = installMemoryViewer(app);
  const std::shared_ptr<ProfilerWindow> profiler = installProfiler(app);
  // The shared pointer is captured by value, so the profiler stays alive for as long as the app
  // holds this callback.
  app.profilerControls.recording = [profiler] { return profiler->recording; };
  app.profilerControls.toggleRecording = [profiler] { profiler->toggleRecording(); };
  const std::shared_ptr<HardwareWindows> hardware = installHardwareWindows(app);
  app.inspectorFacts.mockingboard = [hardware] { return hardware->mockingboard.hasCard; };
  // The Ensoniq chip is built into the IIgs, so the question comes down to which machine is
  // running.
  app.inspectorFacts.ensoniq = [hardware] { return hardware->ensoniq.isIIgs; };
  app.inspectorFacts.mouseKind = [hardware] { return int(hardware->mouse.mouseKind); };
  installBasicWindow(app);

  const std::shared_ptr<DebuggerArea> debugger = installCpuDebugger(app);
  // The callbacks below capture this plain pointer, which does not keep the debugger alive: its
  // owner has to outlive them.
  CpuDebugger* cpu = debugger->cpu.get();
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

  // The memory viewer, the profiler and projects name addresses with the
  // debugger's symbols.
  memory->hooks.lookupSymbol = [cpu](uint32_t address) -> std::optional<MemoryViewer::Symbol> {
    const auto found = cpu->symbols.lookup(address);
    // An address without a symbol gives an empty optional, which the caller has to tell apart from
    // a symbol with an empty name.
    if (!found) return std::nullopt;
    return MemoryViewer::Symbol{found->name, found->text, found->category};
  };
  memory->hooks.resolve = [cpu](const std::string& text, uint32_t mask) { return cpu->symbols.resolve(text, mask); };
  memory->hooks.showInListing = [cpu, &app](uint32_t address) {
    // The setting goes on first, so that a closed debugger window opens for the address it is
    // asked to show.
    app.settings.showCpuDebugger = true;
    cpu->showInListing(address);
  };
  memory->hooks.addBreakpoint = [cpu](int kind, uint32_t first, uint32_t last) {
    // The position in the table is the meaning of the viewer's plain number: 0 is Exec, 1 Read, 2
    // Write and 3 ReadWrite. Kind 4 or -1 returns false before the table is indexed.
    static constexpr Breakpoint::Kind KINDS[] = {Breakpoint::Exec, Breakpoint::Read, Breakpoint::Write,
                                                 Breakpoint::ReadWrite};
    if (kind < 0 || kind > 3) return false;
    return cpu->addBreakpoint(KINDS[kind], first, last);
  };
  profiler->hooks.lookupName = [cpu](uint32_t address) -> std::optional<std::string> {
    const auto found = cpu->symbols.lookup(address);
    if (!found) return std::nullopt;
    return found->name;
  };
  profiler->hooks.nearestCode = [cpu](uint32_t address,
                                      uint32_t maxDistance) -> std::optional<std::pair<std::string, uint32_t>> {
    const auto found = cpu->symbols.nearestCode(address, maxDistance);
    if (!found) return std::nullopt;
    return std::make_pair(found->name, found->offset);
  };
  profiler->hooks.hasImportedSymbols = [cpu] { return !cpu->symbols.imported.empty(); };
  develop->hooks.importSymbols = [cpu](const std::string& dbgText) { return int(cpu->symbols.importSymbols(dbgText)); };
}

}  // namespace k7m::native
