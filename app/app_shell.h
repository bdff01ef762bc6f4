#pragma once

#include <memory>

#include "app/app.h"
#include "app/platform/shell.h"

namespace k7m::native {

// The shell's hooks for the one controller: the shell builds it into `app`
// when its window is ready and destroys it at the end.
Shell::Hooks shellHooksFor(std::unique_ptr<App>& app);

}  // namespace k7m::native
