/*
 * Runs a shell command as a child process and collects what it prints, while another thread may
 * ask for it to end. run spawns the shell in its own process group, publishes the group's id in
 * processGroup and then loops between reading the pipe and checking stopRequested. stop sets that
 * flag before it reads the id, and run publishes the id before it reads the flag, so a request
 * made during the spawn is noticed by one side or the other. Nothing clears the flag, so a stopped
 * runner also ends any later run.
 */
#include "app/develop/build_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace k7m::native {

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single quote cannot appear inside single quotes, so the word is closed, an escaped quote
      // added and the word reopened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string loginShell() {
  const char* fromEnvironment = std::getenv("SHELL");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_shell != nullptr &&
                                                entry->pw_shell[0] == '/' && access(entry->pw_shell, X_OK) == 0) {
    return entry->pw_shell;
  }
  return "/bin/sh";
}

namespace {

void appendCapped(std::string& output, size_t& dropped, const char* data, size_t size) {
  // With 304 bytes of room left, a chunk of 4096 keeps 304 and adds 3792 to dropped.
  const size_t room = output.size() < BuildRunner::OUTPUT_LIMIT ? BuildRunner::OUTPUT_LIMIT - output.size() : 0;
  const size_t kept = size < room ? size : room;
  output.append(data, kept);
  dropped += size - kept;
}

}  // namespace

BuildResult BuildRunner::run(const std::string& shell, const std::string& command) {
  BuildResult result;
  int pipeEnds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the shell; the copies made on 1 and 2
  // below do not carry the flag and stay open.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 makes the child the leader of a new group whose id is its pid, which is why kill(-pid)
  // reaches the shell and the tools it starts.
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults;
  // Ignored and blocked signals are inherited through exec. Resetting both means a SIGTERM from
  // stop takes effect whatever the calling thread had set up.
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> words = {shell, "-l", "-c", command};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While the parent holds the write end, read would never report the end of the output.
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    return result;
  }
  processGroup.store(pid);
  // A stop asked for before the group existed still ends it.
  if (stopRequested.load()) kill(-pid, SIGTERM);

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> stopSent;
  if (stopRequested.load()) stopSent = Clock::now();
  bool killed = false;
  size_t dropped = 0;
  char buffer[CHUNK];
  int waitStatus = 0;
  bool reaped = false;
  for (;;) {
    pollfd watched{pipeEnds[0], POLLIN, 0};
    // The 100 ms limit lets a silent build notice a stop request.
    const int ready = poll(&watched, 1, 100);
    if (ready > 0) {
      const ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
      if (count > 0) {
        appendCapped(result.output, dropped, buffer, size_t(count));
        continue;
      }
      if (count == 0) break;
    }
    if (stopRequested.load()) {
      if (!stopSent) {
        kill(-pid, SIGTERM);
        stopSent = Clock::now();
      } else if (!killed && Clock::now() - *stopSent > std::chrono::seconds(2)) {
        kill(-pid, SIGKILL);
        killed = true;
      }
      // Something outside the group may still hold the pipe; once the
      // shell itself is gone a stopped build does not wait for it.
      if (!reaped && waitpid(pid, &waitStatus, WNOHANG) == pid) reaped = true;
      if (reaped && Clock::now() - *stopSent > std::chrono::milliseconds(500)) break;
    }
  }
  close(pipeEnds[0]);
  // The pipe can close before the shell exits, so wait here for the exit status unless the loop
  // already collected it.
  if (!reaped) waitpid(pid, &waitStatus, 0);
  processGroup.store(0);

  if (dropped > 0) {
    result.output += "\n… " + std::to_string(dropped) + " more bytes of output were left out.\n";
  }
  result.stopped = stopRequested.load();
  if (WIFEXITED(waitStatus)) {
    result.status = WEXITSTATUS(waitStatus);
  } else {
    result.status = -1;
  }
  return result;
}

void BuildRunner::stop() {
  stopRequested.store(true);
  const int group = processGroup.load();
  if (group > 0) kill(-group, SIGTERM);
}

}  // namespace k7m::native
