#include "app/platform/single_instance.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace k7m::native {

namespace {

constexpr std::string_view HEADER = "TESSAN-OPEN 1\n";
constexpr std::string_view ACCEPTED = "OK\n";
// Followed by each refusal, ended by a NUL byte.
constexpr std::string_view REFUSED = "REFUSED\n";
constexpr size_t LARGEST_ANSWER = 64 * 1024;
constexpr size_t LARGEST_MESSAGE = HEADER.size() + MOST_HANDED_OVER_PATHS * (LONGEST_HANDED_OVER_PATH + 1);
// How long the owner waits for a start that connected to finish its message.
constexpr int READ_SECONDS = 2;

bool fitsSocketAddress(const std::string& path) { return !path.empty() && path.size() < sizeof(sockaddr_un{}.sun_path); }

uint64_t fnv1a64(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The socket sits in the settings folder; where that path is too long for a
// socket's address, in the user's run-time folder under a name made from the
// folder, so every start on the same folder finds the same one.
std::string socketPathFor(std::string settingsDir) {
  while (settingsDir.size() > 1 && settingsDir.back() == '/') settingsDir.pop_back();
  const std::string beside = settingsDir + "/instance.socket";
  if (fitsSocketAddress(beside)) return beside;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return {};
  std::error_code error;
  std::string folder = std::filesystem::weakly_canonical(settingsDir, error).string();
  if (error) folder = settingsDir;
  char name[40];
  std::snprintf(name, sizeof name, "/tessan-%016llx.socket", static_cast<unsigned long long>(fnv1a64(folder)));
  const std::string path = std::string(runtime) + name;
  return fitsSocketAddress(path) ? path : std::string();
}

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Reads until the other end finishes sending; nothing when it sends more
// than `largest` bytes, fails or stalls past the socket's time limit.
std::optional<std::string> receiveAll(int fd, size_t largest) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    if (bytes.size() + static_cast<size_t>(got) > largest) return std::nullopt;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

void setTimeLimit(int fd, std::chrono::milliseconds limit) {
  timeval time{};
  time.tv_sec = static_cast<time_t>(limit.count() / 1000);
  time.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &time, sizeof time);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &time, sizeof time);
}

}  // namespace

std::string encodeHandOver(const std::vector<std::string>& paths) {
  std::string message(HEADER);
  for (const std::string& path : paths) {
    message += path;
    message += '\0';
  }
  return message;
}

std::optional<std::vector<std::string>> decodeHandOver(std::string_view message) {
  if (message.size() > LARGEST_MESSAGE || !message.starts_with(HEADER)) return std::nullopt;
  message.remove_prefix(HEADER.size());
  std::vector<std::string> paths;
  while (!message.empty()) {
    const size_t end = message.find('\0');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    const std::string_view path = message.substr(0, end);
    if (path.empty() || path.front() != '/' || path.size() > LONGEST_HANDED_OVER_PATH) return std::nullopt;
    if (paths.size() == MOST_HANDED_OVER_PATHS) return std::nullopt;
    paths.emplace_back(path);
    message.remove_prefix(end + 1);
  }
  return paths;
}

SingleInstance::SingleInstance(std::string settingsDir)
    : lockFile(settingsDir + "/instance.lock"), socketFile(socketPathFor(settingsDir)) {}

SingleInstance::~SingleInstance() {
  stopServing();
  if (owner && !socketFile.empty()) ::unlink(socketFile.c_str());
  if (lockFd >= 0) ::close(lockFd);  // gives the lock up
}

bool SingleInstance::claim() {
  if (owner) return true;
  if (lockFd < 0) lockFd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) {
    // No lock can be kept there (a read-only folder): the program runs, and
    // the folder's own writes say what fails.
    failure = "The lock file " + lockFile + " could not be opened: " + std::strerror(errno);
    owner = true;
    return true;
  }
  int locked = 0;
  while ((locked = ::flock(lockFd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked != 0 && errno == EWOULDBLOCK) return false;
  owner = true;
  if (locked != 0) {
    failure = "The settings folder cannot be locked: " + std::string(std::strerror(errno));
    return true;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lockFd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(lockFd, pid.data(), pid.size(), 0);
  }
  return true;
}

bool SingleInstance::serve(std::function<void(std::vector<std::string>, Answer)> handedOver) {
  if (!owner || listenFd >= 0) return false;
  if (socketFile.empty()) {
    failure = "The settings folder's path is too long for a local socket and there is no XDG_RUNTIME_DIR";
    return false;
  }
  // A socket left by a program that died goes; anything else of that name stays.
  struct stat info {};
  if (::lstat(socketFile.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      failure = socketFile + " is in the way of the program's socket";
      return false;
    }
    ::unlink(socketFile.c_str());
  }
  listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = addressOf(socketFile);
  // Only the user may connect: the socket's mode is set before it listens,
  // and every connection's peer is checked as well.
  if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(socketFile.c_str(), 0600) != 0 || ::listen(listenFd, 8) != 0) {
    failure = "The socket " + socketFile + " could not be made: " + std::strerror(errno);
    if (listenFd >= 0) ::close(listenFd);
    listenFd = -1;
    return false;
  }
  stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) {
    failure = std::string("The socket's thread could not be started: ") + std::strerror(errno);
    ::close(listenFd);
    listenFd = -1;
    return false;
  }
  server = std::thread([this, handedOver = std::move(handedOver)] { run(handedOver); });
  return true;
}

void SingleInstance::run(std::function<void(std::vector<std::string>, Answer)> handedOver) {
  for (;;) {
    pollfd watched[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents != 0) return;
    if ((watched[0].revents & POLLIN) == 0) continue;
    const int connection = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool sameUser =
        ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
    if (sameUser) {
      setTimeLimit(connection, std::chrono::seconds(READ_SECONDS));
      const std::optional<std::string> message = receiveAll(connection, LARGEST_MESSAGE);
      std::optional<std::vector<std::string>> paths;
      if (message) paths = decodeHandOver(*message);
      if (paths) {
        // The answer comes once the program has opened the paths, on its own
        // thread; the connection closes with the last copy of the answer.
        const auto open = std::shared_ptr<int>(new int(connection), [](int* fd) {
          ::close(*fd);
          delete fd;
        });
        handedOver(std::move(*paths), [open](const std::vector<std::string>& refusals) {
          if (refusals.empty()) {
            sendAll(*open, ACCEPTED);
            return;
          }
          std::string answer(REFUSED);
          for (const std::string& refusal : refusals) {
            answer.append(refusal.c_str());
            answer += '\0';
          }
          sendAll(*open, answer.size() <= LARGEST_ANSWER ? std::string_view(answer) : REFUSED);
        });
        continue;
      }
    }
    ::close(connection);
  }
}

void SingleInstance::stopServing() {
  if (server.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopFd, &one, sizeof one);
    server.join();
  }
  if (stopFd >= 0) ::close(stopFd);
  if (listenFd >= 0) ::close(listenFd);
  stopFd = listenFd = -1;
}

bool SingleInstance::handOver(const std::vector<std::string>& paths, std::chrono::milliseconds patience) {
  if (socketFile.empty()) {
    failure = "there is no socket to reach it by";
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + patience;
  const sockaddr_un address = addressOf(socketFile);
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      failure = std::string("no socket could be made: ") + std::strerror(errno);
      return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      setTimeLimit(fd, std::chrono::seconds(30));
      bool accepted = sendAll(fd, encodeHandOver(paths)) && ::shutdown(fd, SHUT_WR) == 0;
      std::optional<std::string> answer;
      if (accepted) {
        answer = receiveAll(fd, LARGEST_ANSWER);
        accepted = answer && *answer == ACCEPTED;
      }
      ::close(fd);
      refused.clear();
      if (answer && answer->starts_with(REFUSED)) {
        std::string_view rest(*answer);
        rest.remove_prefix(REFUSED.size());
        for (size_t end; (end = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(end + 1))
          refused.emplace_back(rest.substr(0, end));
        failure = "it could not open what was handed over";
        return false;
      }
      if (!accepted) failure = "it did not take the files";
      return accepted;
    }
    const int reason = errno;
    ::close(fd);
    // The owner may still be starting: its socket is not there or not
    // listening yet. Or it is going away: once its lock is free, the folder
    // is this start's.
    const bool waitable = reason == ENOENT || reason == ECONNREFUSED || reason == EAGAIN;
    if (waitable && claim()) return false;
    if (!waitable || std::chrono::steady_clock::now() >= until) {
      failure = "it could not be reached at " + socketFile + ": " + std::strerror(reason);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace k7m::native
