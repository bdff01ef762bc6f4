#include "app/main/assembly.h"

#include <memory>

#include "app/controller/app.h"
#include "app/main/window_set.h"

namespace k7m::native {

WindowSet& assemble(App& app) {
  auto windows = std::make_unique<WindowSet>(app);
  WindowSet& set = *windows;
  std::vector<ToolWindow> table = set.table();
  app.install(std::move(windows), std::move(table));
  return set;
}

}  // namespace k7m::native
