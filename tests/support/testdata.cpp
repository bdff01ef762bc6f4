/*
 * Resolves test material and firmware paths, reading the environment afresh on each call and
 * otherwise using build-time folders, and loads whole files.
 */
#include "support/testdata.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tessan::test {

namespace {
std::filesystem::path fromEnvironment(const char* variable, const char* fallback) {
  // A variable set to an empty string counts as unset.
  if (const char* value = std::getenv(variable); value && *value) return value;
  return fallback;
}
}  // namespace

std::filesystem::path testdataDir() { return fromEnvironment("TESSAN_TESTDATA_DIR", TESSAN_DEFAULT_TESTDATA_DIR); }

std::filesystem::path romDir() { return fromEnvironment("TESSAN_ROM_DIR", TESSAN_DEFAULT_ROM_DIR); }

// An absolute `relative` replaces the folder entirely.
std::filesystem::path testdataPath(const std::string& relative) { return testdataDir() / relative; }

std::filesystem::path romPath(const std::string& name) { return romDir() / name; }

std::optional<std::vector<uint8_t>> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses stop this parsing as a function declaration; an empty file yields an
  // empty vector, not nullopt.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes;
}

}  // namespace tessan::test
