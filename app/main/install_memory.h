#pragma once

#include <memory>

namespace k7m::native {

class App;
class MemoryViewer;

// Installs the "Memory Viewer" window into the controller; the viewer is
// returned so that the debugger's hooks can be given to it.
std::shared_ptr<MemoryViewer> installMemoryViewer(App& app);

}  // namespace k7m::native
