/*
 * Finds the per-user settings folder, creating it on the way, and the font files to load. Each
 * lookup walks a fixed order of choices and takes the first that serves.
 */
#include "app/platform/settings_directory.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace k7m::native {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

void createFolder(const std::string& path) {
  std::error_code ignored;
  // A failure is not reported, so callers get the path even when the folder could not be made.
  std::filesystem::create_directories(path, ignored);
}

std::string homeFolder() {
  std::string home = environment("HOME");
  if (!home.empty()) return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  // The last resort, so that the settings path stays absolute without HOME or a password entry.
  return "/tmp";
}

// Order is preference; the result is empty when no candidate is a regular file.
std::string firstExisting(std::initializer_list<const char*> candidates) {
  for (const char* candidate : candidates) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(candidate, ignored)) return candidate;
  }
  return {};
}

}  // namespace

std::string appSupportDirectory() {
  // This override is used exactly as given, relative or not, with no subfolder added.
  std::string chosen = environment("TESSAN_SETTINGS_DIR");
  if (!chosen.empty()) {
    createFolder(chosen);
    return chosen;
  }
  std::string data = environment("XDG_DATA_HOME");
  // The base folder specification says a relative value is to be ignored.
  if (data.empty() || data.front() != '/') data = homeFolder() + "/.local/share";
  while (data.size() > 1 && data.back() == '/') data.pop_back();
  std::string folder = data + "/Tessan Native";
  createFolder(folder);
  return folder;
}

std::string uiFontPath() {
  return firstExisting({"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                        "/usr/share/fonts/TTF/DejaVuSansMono.ttf", "/usr/share/fonts/dejavu/DejaVuSansMono.ttf"});
}

std::string interfaceFontPath() {
  return firstExisting({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/TTF/DejaVuSans.ttf",
                        "/usr/share/fonts/dejavu/DejaVuSans.ttf"});
}

}  // namespace k7m::native
