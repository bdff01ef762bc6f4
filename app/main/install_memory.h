#pragma once

#include <memory>

namespace k7m::native {

class App;
class CpuDebugger;
class MemoryViewer;
class Navigator;

// Installs the "Memory Viewer" window into the controller.
std::shared_ptr<MemoryViewer> installMemoryViewer(App& app, CpuDebugger& debugger, Navigator& navigator);

}  // namespace k7m::native
