#include "windows.h"

#include "app/app.h"

namespace k7m::native {

// One line per window library, in menu order.
void installWindows(App& app) { (void)app; }

}  // namespace k7m::native
