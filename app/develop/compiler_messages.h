#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace k7m::native::dev {

// One message of a compiler, assembler or linker about a source line.
struct Issue {
  std::string file;
  int32_t line = 0;
  int32_t column = 0;
  bool warning = false;
  std::string message;
};

// The messages in a build's output, in the order of their lines. Understands
// "file:line: severity: text", "file:line:column: ..." and "file(line): ...".
std::vector<Issue> parseIssues(const std::string& output, const std::string& folder);

}  // namespace k7m::native::dev
