#pragma once

namespace k7m::native {

class App;

// Installs the "Applesoft BASIC" window with its "TessanBasic" settings
// section into the controller.
void installBasicWindow(App& app);

}  // namespace k7m::native
