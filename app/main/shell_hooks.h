#pragma once

#include <memory>

#include "app/controller/app.h"
#include "app/platform/shell.h"

namespace k7m::native {

// The shell's hooks for the program as it ships: the shell builds the one
// controller into `app` when its window is ready, with every window of the
// workbench assembled into it, and destroys it at the end. A window link the
// assembly left empty stops the start with its name.
Shell::Hooks shellHooksFor(std::unique_ptr<App>& app);

}  // namespace k7m::native
