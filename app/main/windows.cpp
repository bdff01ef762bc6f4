#include "windows.h"

#include "app/app.h"
#include "app/basic/window/basic_window_install.h"

namespace k7m::native {

// One line per window library, in menu order.
void installWindows(App& app) {
  installBasicWindow(app);
}

}  // namespace k7m::native
