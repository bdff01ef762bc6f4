#pragma once

namespace k7m::native {

class App;

// Gives the program its display settings: the "Display Settings" window,
// the "TessanDisplay" sections of the settings file, and every frame the
// current model's settings on the screen renderer and, when they change, on
// the machine's video.
void installDisplay(App& app);

}  // namespace k7m::native
