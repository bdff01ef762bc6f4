#pragma once

namespace k7m::native {

class App;

// Installs every window of the workbench into the controller.
void installWindows(App& app);

}  // namespace k7m::native
