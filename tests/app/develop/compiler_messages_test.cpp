/*
 * Checks how parseIssues turns build output into a list of issues, first with hand-written lines
 * and then with the output of the real cc65 tools. The caller passes the folder the build ran in,
 * and relative file names are resolved against it. Lines that name no source position are dropped,
 * so a build's other output can go through the same call.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "app/develop/compiler_messages.h"

using namespace k7m::native::dev;

TEST(CompilerMessages, LineForms) {
  struct Case {
    const char* line;
    bool gives;
    const char* file;
    int lineNumber;
    int column;
    bool warning;
    const char* message;
  };
  // A missing column is 0, and "../lib" is folded into the path. A note counts as a warning, while
  // a position followed by unknown words counts as an error with the whole text as its message. A
  // tool's name is refused only when it stands alone or with a bracketed number: "make.c" is still
  // a file. A line number too large for an int becomes 2147483647.
  const Case cases[] = {
      {"hello.s:12: Error: Bad operand", true, "/p/src/hello.s", 12, 0, false, "Bad operand"},
      {"main.c(5): Warning: Variable never read", true, "/p/src/main.c", 5, 0, true, "Variable never read"},
      {"main.c:5:9: note: declared here", true, "/p/src/main.c", 5, 9, true, "declared here"},
      {"main.c:5:9: something odd", true, "/p/src/main.c", 5, 9, false, "something odd"},
      {"main.c:7:2: fatal error: no such file", true, "/p/src/main.c", 7, 2, false, "no such file"},
      {"../lib/x.s:3: error: bad", true, "/p/lib/x.s", 3, 0, false, "bad"},
      {"a.s:1:Warning missing colon", true, "/p/src/a.s", 1, 0, true, "missing colon"},
      {"main.c:5:9 no colon after the column", false, "", 0, 0, false, ""},
      {"make[1]: *** [all] Error 2", false, "", 0, 0, false, ""},
      {"make: *** [Makefile:12: all] Error 1", false, "", 0, 0, false, ""},
      {"Makefile:12: recipe for target 'all' failed", false, "", 0, 0, false, ""},
      {"ld65: Error: missing file", false, "", 0, 0, false, ""},
      // The tools' own names in the place of a file: never a source file.
      {"make:12: Error: stop", false, "", 0, 0, false, ""},
      {"make[2]:3:1: warning: odd", false, "", 0, 0, false, ""},
      {"ld65(4): Error: range", false, "", 0, 0, false, ""},
      {"ca65:7: Error: bad", false, "", 0, 0, false, ""},
      {"cl65:1:2: fatal error: gone", false, "", 0, 0, false, ""},
      {"maker.s:12: Error: stop", true, "/p/src/maker.s", 12, 0, false, "stop"},
      {"make.c:3:1: warning: odd", true, "/p/src/make.c", 3, 1, true, "odd"},
      {"ld65.s(4): Error: range", true, "/p/src/ld65.s", 4, 0, false, "range"},
      {"cl65 -t apple2 -o hello hello.c", false, "", 0, 0, false, ""},
      {" main.c:5: Error: leading space", false, "", 0, 0, false, ""},
      {"main.c:99999999999: Error: huge", true, "/p/src/main.c", 2147483647, 0, false, "huge"},
  };
  for (const Case& c : cases) {
    const auto issues = parseIssues(c.line, "/p/src");
    if (!c.gives) {
      EXPECT_TRUE(issues.empty()) << c.line;
      // A refused line has no issue whose fields could be compared.
      continue;
    }
    ASSERT_EQ(issues.size(), 1u) << c.line;
    EXPECT_EQ(issues[0].file, c.file) << c.line;
    EXPECT_EQ(issues[0].line, c.lineNumber) << c.line;
    EXPECT_EQ(issues[0].column, c.column) << c.line;
    EXPECT_EQ(issues[0].warning, c.warning) << c.line;
    EXPECT_EQ(issues[0].message, c.message) << c.line;
  }

  // Windows line ends stay out of the message; lines keep their order.
  const auto issues = parseIssues("a.s:1: Error: one\r\nnoise\nb.s:2: Warning: two\n", "/p");
  // The "noise" line between the two gives nothing and does not disturb their order.
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].message, "one");
  EXPECT_EQ(issues[1].file, "/p/b.s");

  // A megabyte on one line is read like any other.
  const std::string longLine = "x.s:1: Error: " + std::string(1 << 20, 'a');
  // The first line's message keeps all 1048576 characters, without the position and severity
  // before it; the second long line has no position and gives no issue.
  const auto longIssues = parseIssues(longLine + "\n" + std::string(1 << 20, 'b') + "\n", "/p");
  ASSERT_EQ(longIssues.size(), 1u);
  EXPECT_EQ(longIssues[0].message.size(), size_t(1) << 20);
}

// The messages Debian's cc65 tools really print for broken sources.
TEST(CompilerMessages, RealCc65Messages) {
  if (std::system("command -v cl65 >/dev/null 2>&1") != 0) GTEST_SKIP() << "cl65 (Debian's cc65) is not installed";
  // The process number keeps test runs at the same time out of each other's folder.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("tessan-compiler-messages-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "bad.c") << "int main(void)\n{\n  int x = ;\n  return y;\n}\n";
  std::ofstream(folder / "warn.c") << "int f(int a)\n{\n  return 1;\n}\nint main(void)\n{\n  int v;\n  return 0;\n}\n";
  std::ofstream(folder / "bad.s") << "  lda #\n  foo bar\n";
  std::string output;
  // The semicolons let the later tools run after one has failed, and the brackets send the error
  // output of all three into the pipe, which carries only standard output.
  const std::string command = "cd '" + folder.string() +
                              "' && (cl65 -t apple2 -c warn.c; cl65 -t apple2 -c bad.c; "
                              "ca65 -t apple2 bad.s) 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  while (size_t count = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, count);
  // The exit status is not looked at: the last command is meant to fail.
  pclose(pipe);

  const auto issues = parseIssues(output, folder.string());
  int cErrors = 0, asmErrors = 0, warnings = 0;
  for (const Issue& issue : issues) {
    if (issue.warning) {
      ++warnings;
      EXPECT_EQ(issue.file, (folder / "warn.c").string());
      EXPECT_TRUE(issue.line == 4 || issue.line == 9) << issue.line;
    } else if (issue.file == (folder / "bad.c").string()) {
      ++cErrors;
      EXPECT_TRUE(issue.line == 3 || issue.line == 4) << issue.line;
    } else {
      // Whatever is neither a warning nor from bad.c has to come from bad.s, so a stray file name
      // fails here.
      ++asmErrors;
      EXPECT_EQ(issue.file, (folder / "bad.s").string());
    }
    EXPECT_FALSE(issue.message.empty());
  }
  // The compiler may add errors that follow from the first ones, so its count is only a minimum;
  // the assembler gives one for each bad line.
  EXPECT_GE(cErrors, 2) << output;
  EXPECT_EQ(asmErrors, 2) << output;
  EXPECT_EQ(warnings, 2) << output;
  std::filesystem::remove_all(folder);
}
