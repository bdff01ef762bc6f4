#include "app/platform/single_instance.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

using k7m::native::decodeHandOver;
using k7m::native::encodeHandOver;
using k7m::native::SingleInstance;

namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the owner was handed, in order, as its serving thread delivers it;
// it refuses the paths named in `refuse`, with a reason.
class HandOvers {
 public:
  void operator()(std::vector<std::string> paths, const SingleInstance::Answer& answer) {
    std::vector<std::string> refusals;
    for (const std::string& path : paths)
      if (std::find(refuse.begin(), refuse.end(), path) != refuse.end()) refusals.push_back(path + " does not exist");
    {
      std::lock_guard<std::mutex> lock(mutex);
      received.push_back(std::move(paths));
      arrived.notify_all();
    }
    answer(refusals);
  }
  std::vector<std::string> refuse;
  // Waits for the n-th hand-over; the limit only guards against a hang.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(60), [&] { return received.size() >= count; });
  }
  std::vector<std::vector<std::string>> taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }

 private:
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::vector<std::string>> received;
};

// Sends raw bytes as a start would and returns what the owner answered.
std::string sendRaw(const std::string& socketPath, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "unreachable";
  }
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[64];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

// A socket bound at the path and not listening: what an owner has between
// making its socket and listening on it.
int boundSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A program that owns a fresh settings folder and takes hand-overs; it stops
// serving before what it hands them to goes.
class ServingOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(owner.claim());
    ASSERT_TRUE(owner.serve(std::ref(handOvers))) << owner.error();
  }
  tessan::test::TempFolder folder;
  HandOvers handOvers;
  SingleInstance owner{folder.path()};
};

}  // namespace

// The first start owns the folder and names itself in the lock file; a
// second cannot take it until the first has gone.
TEST(SingleInstance, OneProgramOwnsASettingsFolderAtATime) {
  tessan::test::TempFolder folder;
  auto first = std::make_unique<SingleInstance>(folder.path());
  ASSERT_TRUE(first->claim());
  EXPECT_EQ(fileText(folder / "instance.lock"), std::to_string(::getpid()) + "\n");
  SingleInstance second(folder.path());
  EXPECT_FALSE(second.claim());
  EXPECT_FALSE(second.claim());
  // Another folder is another program's.
  tessan::test::TempFolder other;
  SingleInstance elsewhere(other.path());
  EXPECT_TRUE(elsewhere.claim());

  first.reset();
  EXPECT_TRUE(second.claim());
}

// What a crash leaves: the lock file naming a process that is gone, and its
// socket. The next start takes both over.
// A start that finds the lock held but no socket (the owner quitting, which
// stops serving before it gives its lock up, or a process it is spawning that
// holds the lock until it runs) takes the folder over once the lock is free,
// rather than waiting out its patience and saying the program runs. So does
// one that finds the socket there but refusing connections: the owner between
// making its socket and listening on it, or a socket left by a crash.
TEST(SingleInstance, AStartWhileTheOwnerGoesAwayTakesTheFolderOver) {
  enum class Socket { Missing, NotListening, LeftByACrash };
  for (const Socket socket : {Socket::Missing, Socket::NotListening, Socket::LeftByACrash}) {
    SCOPED_TRACE(static_cast<int>(socket));
    tessan::test::TempFolder folder;
    auto leaving = std::make_unique<SingleInstance>(folder.path());
    ASSERT_TRUE(leaving->claim());
    int bound = -1;
    if (socket != Socket::Missing) {
      bound = boundSocket(folder / "instance.socket");
      ASSERT_GE(bound, 0);
      if (socket == Socket::LeftByACrash) {
        ::close(bound);
        bound = -1;
      }
    }
    SingleInstance next(folder.path());
    ASSERT_FALSE(next.claim());
    std::mutex mutex;
    std::condition_variable tried;
    bool triedOnce = false;
    std::thread free([&] {
      // The next start has failed to connect at least once before the lock goes.
      std::unique_lock<std::mutex> lock(mutex);
      tried.wait(lock, [&] { return triedOnce; });
      leaving.reset();
    });
    {
      // Unreachable while the lock is held: the hand-over fails without owning.
      EXPECT_FALSE(next.handOver({}, std::chrono::milliseconds(0)));
      EXPECT_FALSE(next.owns());
      EXPECT_NE(next.error().find("could not be reached"), std::string::npos) << next.error();
      std::lock_guard<std::mutex> lock(mutex);
      triedOnce = true;
    }
    tried.notify_all();
    // The patience is only a hang guard: the lock comes free long before.
    EXPECT_FALSE(next.handOver({"/tmp/a.dsk"}, std::chrono::seconds(60)));
    free.join();
    if (bound >= 0) ::close(bound);
    EXPECT_TRUE(next.owns()) << next.error();
    EXPECT_EQ(fileText(folder / "instance.lock"), std::to_string(::getpid()) + "\n");
    // It serves later starts as any owner does.
    HandOvers handOvers;
    ASSERT_TRUE(next.serve(std::ref(handOvers))) << next.error();
    SingleInstance third(folder.path());
    EXPECT_FALSE(third.claim());
    EXPECT_TRUE(third.handOver({"/tmp/b.dsk"}, std::chrono::seconds(60))) << third.error();
    ASSERT_TRUE(handOvers.waitFor(1));
    EXPECT_EQ(handOvers.taken().front(), std::vector<std::string>{"/tmp/b.dsk"});
    next.stopServing();
  }
}

TEST(SingleInstance, ALockLeftByADeadProgramIsTakenOver) {
  tessan::test::TempFolder folder;
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  std::ofstream(folder / "instance.lock") << dead << "\n";
  const int left = boundSocket(folder / "instance.socket");
  ASSERT_GE(left, 0);
  ::close(left);

  SingleInstance owner(folder.path());
  ASSERT_TRUE(owner.claim());
  EXPECT_EQ(fileText(folder / "instance.lock"), std::to_string(::getpid()) + "\n");
  HandOvers handOvers;
  ASSERT_TRUE(owner.serve(std::ref(handOvers))) << owner.error();
  SingleInstance later(folder.path());
  ASSERT_FALSE(later.claim());
  EXPECT_TRUE(later.handOver({"/disks/game.dsk"}, std::chrono::milliseconds(0))) << later.error();
  ASSERT_TRUE(handOvers.waitFor(1));
  EXPECT_EQ(handOvers.taken(), (std::vector<std::vector<std::string>>{{"/disks/game.dsk"}}));
}

// Paths arrive whole and in order, whatever they hold; a start without paths
// asks only for the window.
TEST_F(ServingOwner, ALaterStartHandsItsPathsToTheOwner) {
  const std::vector<std::string> paths = {"/home/me/Apple II/Choplifter (1982).woz", "/tmp/ünïcode.po",
                                          "/tmp/a\nline break.dsk", "/tmp/s.a2state"};
  SingleInstance later(folder.path());
  EXPECT_TRUE(later.handOver(paths, std::chrono::milliseconds(0))) << later.error();
  EXPECT_TRUE(later.handOver({}, std::chrono::milliseconds(0))) << later.error();
  ASSERT_TRUE(handOvers.waitFor(2));
  EXPECT_EQ(handOvers.taken(), (std::vector<std::vector<std::string>>{paths, {}}));

  owner.stopServing();
  EXPECT_FALSE(later.handOver({"/x.dsk"}, std::chrono::milliseconds(0)));
  EXPECT_NE(later.error().find("could not be reached"), std::string::npos) << later.error();
}

// What the owner could not open comes back to the later start, which fails
// with the reasons; what it opened fully is a success with none.
TEST_F(ServingOwner, ALaterStartHearsWhatTheOwnerRefused) {
  handOvers.refuse = {"/gone.dsk", "/x.dsk"};
  SingleInstance later(folder.path());
  EXPECT_FALSE(later.handOver({"/gone.dsk", "/fine.dsk", "/x.dsk"}, std::chrono::milliseconds(0)));
  EXPECT_FALSE(later.owns());
  EXPECT_EQ(later.refusals(), (std::vector<std::string>{"/gone.dsk does not exist", "/x.dsk does not exist"}));
  EXPECT_TRUE(later.handOver({"/fine.dsk"}, std::chrono::milliseconds(0))) << later.error();
  EXPECT_TRUE(later.refusals().empty());
}

// Whatever reaches the socket is refused whole unless it is a list of
// absolute paths of a sane size; the owner goes on serving.
TEST_F(ServingOwner, ForeignMessagesAreRefusedWhole) {
  std::string tooMany = encodeHandOver({});
  for (int i = 0; i <= 256; ++i) tooMany += "/d" + std::to_string(i) + ".dsk" + std::string(1, '\0');
  const std::string header = encodeHandOver({});
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"no header", std::string("/etc/passwd\0", 12)},
      {"another command", std::string("TESSAN-QUIT 1\n")},
      {"a relative path", header + std::string("disk.dsk\0", 9)},
      {"an empty path", header + std::string("/a.dsk\0\0", 8)},
      {"cut short", header + "/a.dsk"},
      {"a path past the longest", header + "/" + std::string(4096, 'a') + std::string(1, '\0')},
      {"too many paths", tooMany},
      {"a flood", header + std::string(2 * 1024 * 1024, '/')},
  };
  for (const auto& [what, bytes] : refused) {
    EXPECT_EQ(sendRaw(owner.socketPath(), bytes), "") << what;
    EXPECT_FALSE(decodeHandOver(bytes)) << what;
  }
  EXPECT_EQ(sendRaw(owner.socketPath(), encodeHandOver({"/ok.dsk"})), "OK\n");
  ASSERT_TRUE(handOvers.waitFor(1));
  EXPECT_EQ(handOvers.taken(), (std::vector<std::vector<std::string>>{{"/ok.dsk"}}));
}

// Only the owner's user may connect.
TEST_F(ServingOwner, TheSocketIsTheUsersAlone) {
  struct stat info {};
  ASSERT_EQ(::stat(owner.socketPath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A settings folder whose path does not fit a socket's address has its
// socket in the user's run-time folder, the same for every start on it.
TEST(SingleInstance, ALongFolderPathPutsTheSocketInTheRuntimeFolder) {
  tessan::test::TempFolder runtime, settings;
  const char* kept = std::getenv("XDG_RUNTIME_DIR");
  const std::string before = kept != nullptr ? kept : "";
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const std::string deep = settings / std::string(120, 'd');
  std::filesystem::create_directories(deep);
  {
    SingleInstance owner(deep);
    ASSERT_TRUE(owner.claim());
    EXPECT_EQ(owner.socketPath().rfind(runtime.path() + "/tessan-", 0), 0u) << owner.socketPath();
    HandOvers handOvers;
    ASSERT_TRUE(owner.serve(std::ref(handOvers))) << owner.error();
    SingleInstance later(deep + "/");
    EXPECT_EQ(later.socketPath(), owner.socketPath());
    ASSERT_FALSE(later.claim());
    EXPECT_TRUE(later.handOver({"/a.dsk"}, std::chrono::milliseconds(0))) << later.error();
    ASSERT_TRUE(handOvers.waitFor(1));
  }
  if (kept != nullptr)
    setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}
