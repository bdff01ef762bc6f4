#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessan::test {

// Where the external test material and the firmware images are. The
// environment variables TESSAN_TESTDATA_DIR and TESSAN_ROM_DIR override the
// folders the build was configured with.
std::filesystem::path testdataDir();
std::filesystem::path romDir();

std::filesystem::path testdataPath(const std::string& relative);
std::filesystem::path romPath(const std::string& name);

// Whole file, or nothing when it cannot be read.
std::optional<std::vector<uint8_t>> readBytes(const std::filesystem::path& path);

}  // namespace tessan::test

// Skips the current test, naming the file, when external material is absent.
// A skipped test is reported by CTest; it never passes silently.
#define TESSAN_REQUIRE_FILE(path)                                   \
  do {                                                              \
    if (!std::filesystem::exists(path)) {                           \
      GTEST_SKIP() << "missing test material: " << (path).string(); \
    }                                                               \
  } while (0)
