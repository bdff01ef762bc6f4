#pragma once

namespace k7m::native {

class App;

// Adds the project controller and its Build window to the program.
void installDevelop(App& app);

}  // namespace k7m::native
