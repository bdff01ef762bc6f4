#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace k7m::native {

// What a finished build left: its exit code (-1 when the shell could not
// start or was ended by a signal) and everything it wrote, in order.
struct BuildResult {
  int32_t status = -1;
  std::string output;
  bool stopped = false;
};

// A POSIX shell word: the text in single quotes, each quote written '\''.
std::string shellQuoted(const std::string& text);

// The user's login shell: $SHELL, else the password database's entry, else
// /bin/sh.
std::string loginShell();

// Runs one build command as `shell -l -c command` in a process group of its
// own, with /dev/null as its input and its errors merged into its output.
// The output kept is capped at OUTPUT_LIMIT bytes; the rest is counted and
// left out. `run` blocks until the build ends and is meant for a worker
// thread; `stop` may be called from any thread.
class BuildRunner {
 public:
  static constexpr size_t OUTPUT_LIMIT = 4u << 20;
  static constexpr size_t CHUNK = 4096;

  BuildResult run(const std::string& shell, const std::string& command);
  // Ends the whole process group: a polite signal first, then a firm one if
  // the build is still there two seconds later.
  void stop();
  bool stopping() const { return stopRequested.load(); }

 private:
  std::atomic<int> processGroup{0};
  std::atomic<bool> stopRequested{false};
};

}  // namespace k7m::native
