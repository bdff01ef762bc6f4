#pragma once

namespace k7m::native {

class App;
class WindowSet;

// Builds every window of the workbench and every link between the windows,
// the machine and the controller, and hands them to the controller with the
// window table; once, before its first frame. The windows belong to the
// controller from then on.
WindowSet& assemble(App& app);

}  // namespace k7m::native
