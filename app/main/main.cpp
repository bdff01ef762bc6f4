#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/main/command_line.h"
#include "app/main/shell_hooks.h"

// Paths on the command line are opened as the desktop's "open with" would;
// with the program already running on the same settings folder, by it.
int main(int argc, char** argv) {
  const k7m::native::CommandLine line = k7m::native::readCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.ends) {
    std::fputs(line.text.c_str(), line.toError ? stderr : stdout);
    return line.status;
  }
  std::unique_ptr<k7m::native::App> app;
  k7m::native::Shell shell(k7m::native::shellHooksFor(app));
  shell.openLater(line.paths);
  if (!shell.open()) {
    // A program already running on the settings folder took the paths.
    if (shell.handedOver()) return 0;
    std::fprintf(stderr, "%s\n", shell.error().c_str());
    return 1;
  }
  return shell.run();
}
