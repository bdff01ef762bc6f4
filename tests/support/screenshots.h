#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// Where a window test writes its screenshots: TESSAN_SCREENSHOT_DIR (the
// build's tests/screenshots under CTest), else a folder in the temporary
// directory; never the current one.
inline std::string screenshotPath(const std::string& name) {
  namespace fs = std::filesystem;
  const char* folder = std::getenv("TESSAN_SCREENSHOT_DIR");
  const fs::path directory =
      folder != nullptr && *folder != '\0' ? fs::path(folder) : fs::temp_directory_path() / "tessan-screenshots";
  fs::create_directories(directory);
  return (directory / name).string();
}
