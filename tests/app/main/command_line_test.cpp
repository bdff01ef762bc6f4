// What the command line asks of the program: files to open, or a text to
// print and a status to end with, as Linux programs answer --help and
// --version and refuse options they do not know.
#include "app/main/command_line.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using k7m::native::CommandLine;
using k7m::native::readCommandLine;

TEST(CommandLine, AnswersHelpVersionAndUnknownOptionsAndOpensTheRest) {
  const struct {
    std::vector<std::string> arguments;
    bool ends;
    int status;
    const char* starts;  // what the printed text starts with
    bool toError;
    std::vector<std::string> paths;
  } cases[] = {
      {{}, false, 0, "", false, {}},
      {{"Choplifter.woz", "s.a2state"}, false, 0, "", false, {"Choplifter.woz", "s.a2state"}},
      {{"--help"}, true, 0, "Usage: tessan [OPTION]... [FILE]...\n", false, {}},
      {{"-h"}, true, 0, "Usage: tessan", false, {}},
      {{"a.dsk", "--help", "b.dsk"}, true, 0, "Usage: tessan", false, {}},
      {{"--version"}, true, 0, "Tessan ", false, {}},
      {{"--verbose", "a.dsk"}, true, 2, "tessan: unrecognised option '--verbose'\nTry 'tessan --help'", true, {}},
      {{"-x"}, true, 2, "tessan: unrecognised option '-x'", true, {}},
      // After "--" every argument is a file, and "-" alone is a name too.
      {{"--", "--help", "-x.dsk", "--"}, false, 0, "", false, {"--help", "-x.dsk", "--"}},
      {{"-", "a.dsk"}, false, 0, "", false, {"-", "a.dsk"}},
  };
  for (const auto& c : cases) {
    std::string named;
    for (const std::string& argument : c.arguments) named += "[" + argument + "]";
    const CommandLine line = readCommandLine(c.arguments);
    EXPECT_EQ(line.ends, c.ends) << named;
    EXPECT_EQ(line.status, c.status) << named;
    EXPECT_EQ(line.text.rfind(c.starts, 0), 0u) << named << ": " << line.text;
    EXPECT_EQ(line.toError, c.toError) << named;
    EXPECT_EQ(line.paths, c.paths) << named;
  }
  EXPECT_TRUE(std::regex_match(readCommandLine({"--version"}).text, std::regex("Tessan [0-9]+\\.[0-9]+\n")));
  // The help names every option it answers.
  const std::string help = readCommandLine({"--help"}).text;
  for (const char* option : {"--help", "--version", "--", "TESSAN_SETTINGS_DIR"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
