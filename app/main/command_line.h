#pragma once

#include <string>
#include <vector>

namespace k7m::native {

// What the arguments after the program's name ask for: files to open, or a
// text to print and a status to end with (the help, the version, a refusal
// of an option the program does not know).
struct CommandLine {
  std::vector<std::string> paths;
  bool ends = false;
  int status = 0;
  std::string text;
  // The text goes to standard error rather than standard output.
  bool toError = false;
};

CommandLine readCommandLine(const std::vector<std::string>& arguments);

// What `tessan --help` prints.
std::string usageText();

}  // namespace k7m::native
