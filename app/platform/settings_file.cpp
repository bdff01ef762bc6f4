#include "app/platform/settings_file.h"

#include <imgui.h>

#include <cerrno>
#include <sys/stat.h>

#include "app/platform/file_helpers.h"

namespace k7m::native {

namespace {

// Dear ImGui's layout and the program's sections are a few kilobytes.
constexpr uint64_t LARGEST_SETTINGS_FILE = 16ull * 1024 * 1024;

bool absent(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

}  // namespace

SettingsFile::SettingsFile(std::string path) : file(std::move(path)) {}

bool SettingsFile::load() {
  keepAsItIs = false;
  const auto bytes = readFile(file, LARGEST_SETTINGS_FILE);
  if (!bytes) {
    keepAsItIs = !absent(file);
    return !keepAsItIs;
  }
  if (bytes->empty()) return true;
  ImGui::LoadIniSettingsFromMemory(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return true;
}

bool SettingsFile::save() {
  if (keepAsItIs) return false;
  size_t size = 0;
  const char* text = ImGui::SaveIniSettingsToMemory(&size);
  return writeFile(file, reinterpret_cast<const uint8_t*>(text), size);
}

bool SettingsFile::saveDue() {
  ImGuiIO& io = ImGui::GetIO();
  if (!io.WantSaveIniSettings) return false;
  io.WantSaveIniSettings = false;
  return true;
}

}  // namespace k7m::native
