/*
 * Picks the resource folder by probing for crt.glsl, first beside the program and then in the
 * installed place, and reports which of a fixed list of files a folder lacks.
 */
#include "app/platform/resource_folder.h"

#include <filesystem>
#include <system_error>

namespace k7m::native {

namespace {

constexpr const char* RESOURCE_FILES[] = {"crt.glsl", "disks/library.json", "disks/ProDOS 2.4.3.po", "help/index.html"};

bool isFile(const std::filesystem::path& path) {
  std::error_code ignored;
  // With the error code, an unreadable or absent path counts as no file instead of throwing.
  return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

std::string resourceFolderFor(const std::string& programFolder) {
  // An empty program folder means the working directory.
  const std::filesystem::path program(programFolder.empty() ? std::string(".") : programFolder);
  const std::filesystem::path beside = program / "resources";
  if (isFile(beside / "crt.glsl")) return beside.lexically_normal().string();
  const std::filesystem::path installed = program / TESSAN_INSTALLED_RESOURCES;
  if (isFile(installed / "crt.glsl")) return installed.lexically_normal().string();
  return beside.lexically_normal().string();
}

std::vector<std::string> missingResources(const std::string& folder) {
  std::vector<std::string> missing;
  for (const char* name : RESOURCE_FILES)
    if (!isFile(std::filesystem::path(folder) / name)) missing.emplace_back(name);
  return missing;
}

}  // namespace k7m::native
