#pragma once

// The program started by a test as a process of its own, as a desktop
// starts it, and ended as a session is ended from outside.
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/waiting.h"

extern char** environ;

namespace tessan::test {

// Starts the program file `arguments[0]` with the rest as its arguments, its
// standard error written to `errorFile`, in `folder` where one is given; its
// process id, or -1 where it could not be started.
inline pid_t startWithErrorsIn(std::vector<std::string> arguments, const std::filesystem::path& errorFile,
                               const std::filesystem::path& folder = {}) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

// Sends `signal` to the child and takes its wait status in `status`; false
// when it did not end before the hang guard ran out, and was then killed.
inline bool endChild(pid_t child, int signal, int& status) {
  kill(child, signal);
  if (eventually([&] { return waitpid(child, &status, WNOHANG) == child; })) return true;
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return false;
}

// What the file holds, as text; empty where it cannot be read.
inline std::string textOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tessan::test
