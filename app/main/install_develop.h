#pragma once

#include <memory>

namespace k7m::native {

class App;
class Develop;

// Adds the project controller and its Build window to the program.
std::shared_ptr<Develop> installDevelop(App& app);

}  // namespace k7m::native
