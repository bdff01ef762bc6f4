#pragma once

#include <string>

namespace k7m::native {

// The folder that holds every persistent file of the program, without a
// trailing slash: $TESSAN_SETTINGS_DIR when set and not empty, else
// "Tessan Native" in the user's data folder ($XDG_DATA_HOME, by default
// ~/.local/share). Created when missing; returned even when that failed.
std::string appSupportDirectory();

// The monospaced font file, or "" when none of the known ones is installed.
std::string uiFontPath();

// The proportional interface font file, or "" when it is not installed.
std::string interfaceFontPath();

}  // namespace k7m::native
