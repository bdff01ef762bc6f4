// ctest-labels: real
#include <filesystem>

#include "support/testdata.h"

namespace {

// The shared material the real-hardware tests rely on must be where the build
// says it is; when it is not, the tests that need it skip and name the file.
TEST(Foundation, TestMaterialFolderIsConfigured) {
  auto readme = tessan::test::testdataPath("README.md");
  TESSAN_REQUIRE_FILE(readme);
  auto bytes = tessan::test::readBytes(readme);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_FALSE(bytes->empty());
}

TEST(Foundation, MissingFileReadsAsNothing) {
  EXPECT_FALSE(tessan::test::readBytes("/nonexistent/tessan/file.bin").has_value());
}

}  // namespace
