#pragma once

#include <memory>

namespace k7m::native {

class App;
class ProfilerWindow;

// Installs the "Profiler" window into the controller; the window is returned
// so that the Debug menu can start and stop recording and the debugger's
// symbols can be given to it.
std::shared_ptr<ProfilerWindow> installProfiler(App& app);

}  // namespace k7m::native
