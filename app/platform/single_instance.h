#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace k7m::native {

// One program per settings folder. The first start holds a lock on
// "instance.lock" in the folder (the file names its process) and listens on a
// local socket; a later start on the same folder hands its paths over that
// socket and ends, so that two programs never write the same settings, media
// and states. The lock is the kernel's: one left by a program that died is
// free, and the next start takes it over.
class SingleInstance {
 public:
  explicit SingleInstance(std::string settingsDir);
  // Stops serving, removes the socket and gives the lock up.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the folder's lock: true when this program owns the folder now (also
  // when the folder's file system offers no locks), false while another
  // program holds it.
  bool claim();
  // How the owner answers a later start, once, from any thread: what it
  // could not open, each in a line of the user's words; none when it took
  // everything. Dropped unanswered, the start is told nothing was taken.
  using Answer = std::function<void(const std::vector<std::string>& refusals)>;
  // The owner listens for later starts and hands what each sends, on a thread
  // of its own, to `handedOver`: the paths in the order given, none when the
  // start only asks for the window, and the answer to give. False (with
  // error()) when no socket could be made; the program then runs without
  // taking hand-overs.
  bool serve(std::function<void(std::vector<std::string> paths, Answer answer)> handedOver);
  // A later start: hands absolute paths to the owner, trying to reach it for
  // up to `patience` (it may be starting), and waits for its answer. False,
  // with error(), when the owner could not be reached or refused them (then
  // refusals() says what it could not open and why); false and owns() when
  // the owner went away meanwhile and this start took the folder over (a
  // program that quits gives its lock up after its socket, and a process it
  // is starting holds the lock until that one runs).
  bool handOver(const std::vector<std::string>& paths, std::chrono::milliseconds patience);
  const std::vector<std::string>& refusals() const { return refused; }
  bool owns() const { return owner; }
  // Takes no more hand-overs; the lock is kept until the object goes.
  void stopServing();

  const std::string& error() const { return failure; }
  const std::string& lockPath() const { return lockFile; }
  const std::string& socketPath() const { return socketFile; }

 private:
  void run(std::function<void(std::vector<std::string>, Answer)> handedOver);

  std::string lockFile;
  std::string socketFile;
  std::string failure;
  std::vector<std::string> refused;
  int lockFd = -1;
  int listenFd = -1;
  int stopFd = -1;  // an eventfd that ends the serving thread
  bool owner = false;
  std::thread server;
};

// The message a later start sends: a header line, then each path ended by a
// NUL byte. Paths must be absolute, at most this long, and at most this many;
// anything else is refused whole.
constexpr size_t MOST_HANDED_OVER_PATHS = 256;
constexpr size_t LONGEST_HANDED_OVER_PATH = 4096;
std::string encodeHandOver(const std::vector<std::string>& paths);
std::optional<std::vector<std::string>> decodeHandOver(std::string_view message);

}  // namespace k7m::native
