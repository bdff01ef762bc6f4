/*
 * Turns the program's arguments into a CommandLine without printing or ending anything itself; the
 * caller acts on the result.
 */
#include "app/main/command_line.h"

namespace k7m::native {

std::string usageText() {
  return "Usage: tessan [OPTION]... [FILE]...\n"
         "An emulator of the Apple II Plus, the enhanced Apple IIe, the Apple IIc and the\n"
         "Apple IIgs, with a programmer's workbench.\n"
         "\n"
         "Each FILE is opened as if dropped on the window: a disk image goes into the next\n"
         "free drive of its kind, a save state (.a2state) is loaded and a cc65 project\n"
         "(.tessan) opens in the workbench. When Tessan is already running on the same\n"
         "settings folder, that program opens them and this one ends.\n"
         "\n"
         "  -h, --help     print this help and end\n"
         "      --version  print the version and end\n"
         "  --             take every argument after this one as a FILE\n"
         "\n"
         "Environment:\n"
         "  TESSAN_SETTINGS_DIR  the folder of the settings, save states and battery RAM\n"
         "                       (by default ~/.local/share/Tessan Native)\n";
}

// The first option that ends the program decides: it returns at once, drops the paths gathered so
// far and leaves later arguments unread. "a.dsk --version --bad" therefore prints the version with
// status 0.
CommandLine readCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  // Cleared by the first "--". After that everything is a path, including a second "--" or
  // "--help".
  bool options = true;
  for (const std::string& argument : arguments) {
    if (options && argument == "--") {
      options = false;
    } else if (options && (argument == "--help" || argument == "-h")) {
      return {{}, true, 0, usageText(), false};
    } else if (options && argument == "--version") {
      return {{}, true, 0, "Tessan " TESSAN_VERSION "\n", false};
    } else if (options && argument.size() > 1 && argument.front() == '-') {
      // A file whose name starts with a dash is named after "--" or as ./-name.
      return {{}, true, 2,
              "tessan: unrecognised option '" + argument + "'\nTry 'tessan --help' for more information.\n", true};
    } else {
      line.paths.push_back(argument);
    }
  }
  return line;
}

}  // namespace k7m::native
