#pragma once

#include <functional>
#include <memory>

#include "app/controller/app.h"
#include "app/platform/shell.h"

namespace k7m::native {

// The shell's hooks for the one controller: the shell builds it into `app`
// when its window is ready and destroys it at the end. `install` adds the
// windows of the libraries above the controller once it exists.
Shell::Hooks shellHooksFor(std::unique_ptr<App>& app, std::function<void(App&)> install = {});

}  // namespace k7m::native
