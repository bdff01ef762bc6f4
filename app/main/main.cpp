#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/main/shell_hooks.h"
#include "app/main/assembly.h"
#include "app/main/window_set.h"

// Paths on the command line are opened as the desktop's "open with" would.
int main(int argc, char** argv) {
  std::unique_ptr<k7m::native::App> app;
  k7m::native::Shell shell(k7m::native::shellHooksFor(app, [](k7m::native::App& built) {
    const std::vector<std::string> unset = k7m::native::assemble(built).unsetLinks();
    if (unset.empty()) return;
    for (const std::string& link : unset) std::fprintf(stderr, "Tessan was built without a link: %s\n", link.c_str());
    std::abort();
  }));
  shell.openLater(std::vector<std::string>(argv + 1, argv + argc));
  if (!shell.open()) {
    std::fprintf(stderr, "%s\n", shell.error().c_str());
    return 1;
  }
  return shell.run();
}
