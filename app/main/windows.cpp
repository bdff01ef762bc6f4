#include "windows.h"

#include "app/app.h"
#include "app/config/display_install.h"
#include "app/develop/install_develop.h"

namespace k7m::native {

// One line per window library, in menu order.
void installWindows(App& app) {
  installDisplay(app);
  installDevelop(app);
}

}  // namespace k7m::native
