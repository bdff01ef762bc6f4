#pragma once

#include <memory>

namespace k7m::native {

class App;
class DebugSymbols;
class Navigator;
class ProfilerWindow;

// Installs the "Profiler" window into the controller; the window is returned
// so that the Debug menu can start and stop recording.
std::shared_ptr<ProfilerWindow> installProfiler(App& app, const DebugSymbols& symbols, Navigator& navigator);

}  // namespace k7m::native
