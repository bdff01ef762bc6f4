// ctest-labels: real
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

#include "app/develop/build_runner.h"
#include "app/develop/develop.h"
#include "app/platform/platform.h"
#include "app/screen/screen_renderer.h"
#include "core/machine/emulator.h"
#include "core/machine_debug.h"
#include "core/machine_profile.h"
#include "core/mmu.h"
#include "host/emulation.h"
#include "support/testdata.h"
#include "support/waiting.h"

using namespace k7m::native;
using k7m::MachineId;
using k7m::host::MachineHost;

namespace {

std::filesystem::path systemDiskPath() {
  return tessan::test::testdataDir().parent_path() / "resources" / "disks" / "ProDOS 2.4.3.po";
}

bool haveCc65() { return std::system("command -v cl65 >/dev/null 2>&1 && command -v make >/dev/null 2>&1") == 0; }

// A scratch folder removed at the end of the test.
struct Folder {
  std::filesystem::path path;
  explicit Folder(const std::string& name) : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  void write(const std::string& name, const std::string& text) const { std::ofstream(path / name) << text; }
};

BuildResult runNow(const std::string& command) {
  BuildRunner runner;
  return runner.run("/bin/sh", command);
}

// Drives the controller's frame loop on its own clock until `done` holds
// (a build runs in another process, so that may take a while).
template <class Done>
bool pump(Develop& develop, double& now, Done done) {
  return tessan::test::eventually([&] {
    now += 0.05;
    develop.update(now);
    return done();
  });
}

std::string screen(Emulation& emulation) {
  return emulation.withMachine([](MachineHost& host) { return host.screenText(); });
}

bool screenShows(Emulation& emulation, const std::string& text) {
  return tessan::test::eventually([&] { return screen(emulation).find(text) != std::string::npos; });
}

}  // namespace

// The runner's own boot volumes, of any project, are told from the user's
// images by their place in a project's folder as well as by their names.
TEST(DevelopBootVolume, TheRunnersVolumesAreToldFromTheUsersImages) {
  EXPECT_EQ(Develop::bootVolumePath("/home/a/game", true), "/home/a/game/.tessan/boot-hd.po");
  EXPECT_EQ(Develop::bootVolumePath("/home/a/game", false), "/home/a/game/.tessan/boot.po");
  const std::pair<const char*, bool> cases[] = {
      {"/home/a/game/.tessan/boot-hd.po", true}, {"/home/a/other/.tessan/boot.po", true},
      {"/home/a/game/boot-hd.po", false},         {"/home/a/game/.tessan/own.po", false},
      {"/home/a/tessan/boot.po", false},          {"/home/a/.tessan/boot-hd.po/x.po", false},
  };
  for (const auto& [path, runners] : cases) EXPECT_EQ(Develop::isBootVolume(path), runners) << path;
}

TEST(BuildRunner, ShellWordsAndLoginShell) {
  EXPECT_EQ(shellQuoted("/Users/me/the cat's game"), "'/Users/me/the cat'\\''s game'");
  EXPECT_EQ(shellQuoted(""), "''");
  EXPECT_EQ(shellQuoted("$(rm -rf ~) `x` \"y\""), "'$(rm -rf ~) `x` \"y\"'");

  const char* saved = std::getenv("SHELL");
  const std::string keep = saved ? saved : "";
  setenv("SHELL", "/bin/bash", 1);
  EXPECT_EQ(loginShell(), "/bin/bash");
  setenv("SHELL", "", 1);
  const std::string fallback = loginShell();
  EXPECT_EQ(fallback[0], '/');
  EXPECT_TRUE(std::filesystem::exists(fallback)) << fallback;
  if (saved) {
    setenv("SHELL", keep.c_str(), 1);
  } else {
    unsetenv("SHELL");
  }
}

TEST(BuildRunner, OutputStatusInputAndCap) {
  // Standard error joins standard output in order; the exit code is kept.
  BuildResult result = runNow("echo one; echo two >&2; exit 2");
  EXPECT_EQ(result.output, "one\ntwo\n");
  EXPECT_EQ(result.status, 2);
  EXPECT_FALSE(result.stopped);

  // Ten thousand bytes come through whole.
  result = runNow("head -c 10000 /dev/zero | tr '\\0' x");
  EXPECT_EQ(result.output, std::string(10000, 'x'));
  EXPECT_EQ(result.status, 0);

  // The build reads nothing from the program's own input.
  result = runNow("readlink /proc/self/fd/0; cat; echo end");
  EXPECT_EQ(result.output, "/dev/null\nend\n");

  // A build ended by a signal has no exit code.
  result = runNow("kill -9 $$");
  EXPECT_EQ(result.status, -1);

  // Output beyond the cap is counted, not kept.
  result = runNow("head -c 5000000 /dev/zero | tr '\\0' y");
  EXPECT_EQ(result.status, 0);
  ASSERT_GT(result.output.size(), BuildRunner::OUTPUT_LIMIT);
  EXPECT_EQ(result.output.substr(0, 10), std::string(10, 'y'));
  EXPECT_NE(result.output.find(std::to_string(5000000 - BuildRunner::OUTPUT_LIMIT) + " more bytes"), std::string::npos);

  // A shell that cannot start gives -1 and no output.
  BuildRunner runner;
  result = runner.run("/nonexistent/shell", "true");
  EXPECT_EQ(result.status, -1);
  EXPECT_TRUE(result.output.empty());
}

TEST(BuildRunner, StopEndsTheWholeGroup) {
  Folder folder("tessan-runner-stop");
  const std::string pidFile = (folder.path / "pid").string();
  auto runner = std::make_shared<BuildRunner>();
  auto done = std::async(std::launch::async, [runner, pidFile] {
    return runner->run("/bin/sh", "sleep 1000 & echo $! > '" + pidFile + "'; sleep 1000; echo never");
  });
  // The build has started its background sleep once its number is written.
  int background = 0;
  ASSERT_TRUE(tessan::test::eventually([&] {
    std::ifstream in(pidFile);
    return static_cast<bool>(in >> background) && background > 0;
  }));
  runner->stop();
  ASSERT_EQ(done.wait_for(tessan::test::HANG_GUARD), std::future_status::ready);
  const BuildResult result = done.get();
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.output.find("never"), std::string::npos);
  // The background sleep was in the build's group and is gone too.
  EXPECT_TRUE(tessan::test::eventually([&] { return kill(background, 0) != 0; }));
}

class DevelopFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!k7m::isMachineRunnable(MachineId::AppleIIe)) GTEST_SKIP() << "missing firmware: apple2e-enhanced.rom";
    emulation = std::make_unique<Emulation>();
    emulation->start(MachineId::AppleIIe, 262144);
    emulation->setPowered(true);
    platform.resourcePath = (tessan::test::testdataDir().parent_path() / "resources").string();
    Develop::Hooks hooks;
    hooks.currentMachine = [this] { return machineKey; };
    hooks.switchMachine = [this](const std::string& key, std::function<void(std::optional<bool>)> answered) {
      switches.push_back(key);
      switchAnswered = std::move(answered);
    };
    hooks.insertDrive1 = [this](const std::string& path, std::function<void()> done) {
      inserted = path;
      if (!refusal.empty()) return refusal;
      const auto bytes = tessan::test::readBytes(path);
      if (!bytes) return std::string("no file");
      emulation->withMachine(
          [&bytes](MachineHost& host) { return host.insertDisk(0, bytes->data(), bytes->size(), "boot.po"); });
      if (holdInsertion)
        heldInsertion = std::move(done);
      else
        done();
      return std::string();
    };
    hooks.programIn = [this] { ++programsIn; };
    develop = std::make_unique<Develop>(*emulation, platform, std::move(hooks));
  }
  void TearDown() override {
    develop.reset();
    if (emulation) emulation->stop();
  }

  std::unique_ptr<Emulation> emulation;
  Platform platform;
  std::unique_ptr<Develop> develop;
  std::string machineKey = "apple2e";
  std::vector<std::string> switches;
  // The question before a switch, waiting for the test's answer.
  std::function<void(std::optional<bool>)> switchAnswered;
  std::string inserted;
  // Stands for a drive panel that first asks about the disk it replaces.
  bool holdInsertion = false;
  std::function<void()> heldInsertion;
  // Stands for a drive panel that refuses the volume, and why.
  std::string refusal;
  // The programs that went into the machine, each told as it went in.
  int programsIn = 0;
  double now = 0.0;
};

// The hello-world project: make and cl65 build an AppleSingle at $0803 that
// runs from memory and prints on the emulated screen; the same output started
// from disk boots a ProDOS volume made for it.
TEST_F(DevelopFixture, HelloWorldFromMemoryAndFromABootVolume) {
  if (!haveCc65()) GTEST_SKIP() << "cl65 (Debian's cc65) or make is not installed";
  Folder folder("tessan-hello");
  folder.write("hello.c", "#include <conio.h>\nint main(void) { cputs(\"HELLO FROM TESSAN\"); for (;;) {} }\n");
  folder.write("Makefile", "hello: hello.c\n\tcl65 -t apple2 -g -Wl --dbgfile,hello.dbg -o hello hello.c\n");
  folder.write("hello.tessan",
               "{\"build\": \"make\", \"output\": \"hello\", \"symbols\": \"hello.dbg\", \"start\": \"memory\"}");
  develop->openProject((folder.path / "hello.tessan").string());
  ASSERT_TRUE(develop->project) << develop->message;
  develop->buildAndRun();
  EXPECT_EQ(develop->message, "Building…");
  ASSERT_TRUE(pump(*develop, now, [&] { return develop->status != Develop::Building; })) << develop->output;
  ASSERT_EQ(develop->status, Develop::Running) << develop->message << "\n" << develop->output;
  EXPECT_EQ(develop->message.rfind("Running hello: ", 0), 0u) << develop->message;
  ASSERT_TRUE(develop->lastRun);
  EXPECT_EQ(develop->lastRun->load, 0x0803);
  EXPECT_FALSE(develop->lastRun->fromDisk);
  EXPECT_GE(develop->buildSeconds, 0.0);
  EXPECT_TRUE(screenShows(*emulation, "HELLO FROM TESSAN")) << screen(*emulation);

  TESSAN_REQUIRE_FILE(systemDiskPath());
  // The text screen wiped, so that the greeting seen next comes from the disk.
  emulation->withMachine([](MachineHost& host) {
    for (uint16_t a = 0x400; a < 0x800; ++a) host.emulator->mmu().writeRAM(a, 0xA0, false);
    return 0;
  });
  ASSERT_EQ(screen(*emulation).find("HELLO FROM TESSAN"), std::string::npos) << screen(*emulation);
  folder.write("hello.tessan", "{\"build\": \"make\", \"output\": \"hello\", \"start\": \"disk\"}");
  develop->openProject((folder.path / "hello.tessan").string());
  develop->run();
  ASSERT_EQ(develop->status, Develop::Running) << develop->message;
  EXPECT_EQ(develop->message, "Starting HELLO from ProDOS, on drive 1.");
  EXPECT_EQ(inserted, (folder.path / ".tessan" / "boot.po").string());
  EXPECT_EQ(std::filesystem::file_size(inserted), 143360u);
  // ProDOS boots and starts the program.
  EXPECT_TRUE(screenShows(*emulation, "HELLO FROM TESSAN")) << screen(*emulation);
}

TEST_F(DevelopFixture, FailuresAndTheirReports) {
  Folder folder("tessan-failures");
  // Compiler messages count as errors; make's own lines only give the code.
  folder.write("p.tessan", "{\"build\": \"printf 'a.s:1: Error: x\\\\nb.s:2: Error: y\\\\nc.s:3: Warning: z\\\\n'; exit 2\","
                           " \"output\": \"out.bin\"}");
  develop->openProject((folder.path / "p.tessan").string());
  ASSERT_TRUE(develop->project) << develop->message;
  develop->buildAndRun();
  develop->buildAndRun();  // a second one while the first is in flight does nothing
  ASSERT_TRUE(pump(*develop, now, [&] { return !develop->building(); }));
  EXPECT_EQ(develop->message, "The build failed with 2 errors.");
  EXPECT_EQ(develop->issues.size(), 3u);
  EXPECT_EQ(develop->status, Develop::Failed);
  EXPECT_TRUE(develop->showRequest);

  folder.write("p.tessan", "{\"build\": \"echo 'make: *** [all] Error 2'; exit 2\", \"output\": \"out.bin\"}");
  develop->openProject((folder.path / "p.tessan").string());
  develop->buildAndRun();
  ASSERT_TRUE(pump(*develop, now, [&] { return !develop->building(); }));
  EXPECT_EQ(develop->message, "The build failed (exit status 2).");

  // Nothing built yet; then a program over the call stub; then an unknown
  // machine.
  folder.write("p.tessan", "{\"output\": \"out.bin\", \"load\": \"$0280\"}");
  develop->openProject((folder.path / "p.tessan").string());
  develop->buildAndRun();
  EXPECT_EQ(develop->message, "There is nothing at " + (folder.path / "out.bin").string() + " to run. Has it been built?");
  folder.write("out.bin", std::string(256, '\x60'));
  develop->run();
  EXPECT_EQ(develop->message,
            "p loads over $02F8-$02FD, where Tessan puts the code that calls it: load it elsewhere, or start it from "
            "disk.");
  EXPECT_EQ(programsIn, 0) << "a program that did not go in was told as in";
  folder.write("p.tessan", "{\"output\": \"out.bin\", \"load\": \"$6000\", \"machine\": \"apple3\"}");
  develop->openProject((folder.path / "p.tessan").string());
  develop->run();
  EXPECT_EQ(develop->message,
            "The project names a machine Tessan does not have: \"apple3\". \"machine\" is one of apple2e (Apple IIe "
            "Enhanced), apple2plus (Apple II Plus), apple2c (Apple IIc), apple2gs (Apple IIgs).");
  folder.write("p.tessan", "{\"output\": \"out.bin\", \"load\": \"$6000\", \"machine\": \"apple2c\"}");
  develop->openProject((folder.path / "p.tessan").string());
  develop->run();
  EXPECT_EQ(switches, std::vector<std::string>{"apple2c"});
  ASSERT_TRUE(switchAnswered);
  switchAnswered(false);
  EXPECT_EQ(develop->message, "Could not switch to the Apple IIc.");

  develop->openProject((folder.path / "missing.tessan").string());
  EXPECT_FALSE(develop->project);
  EXPECT_EQ(develop->message, "Could not read " + (folder.path / "missing.tessan").string() + ".");
  // The settings name the project opened at the start: a pipe there is not
  // waited on.
  const std::string pipe = (folder.path / "pipe.tessan").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  develop->openProject(pipe);
  EXPECT_EQ(develop->message, "Could not read " + pipe + ".");
}

// A disk start waits until the volume is in the drive: the drive may first
// ask about the changed disk it would replace, and the old disk must not
// boot meanwhile.
TEST_F(DevelopFixture, ADiskStartWaitsForTheVolumeToGoIn) {
  TESSAN_REQUIRE_FILE(systemDiskPath());
  Folder folder("tessan-disk-start");
  folder.write("out.bin", std::string(16, '\x60'));
  folder.write("d.tessan", "{\"output\": \"out.bin\", \"load\": \"$6000\", \"start\": \"disk\"}");
  develop->openProject((folder.path / "d.tessan").string());
  ASSERT_TRUE(develop->project) << develop->message;
  holdInsertion = true;
  develop->run();
  EXPECT_EQ(inserted, (folder.path / ".tessan" / "boot.po").string());
  EXPECT_NE(develop->status, Develop::Running);
  EXPECT_EQ(develop->message.find("Starting"), std::string::npos) << develop->message;
  EXPECT_EQ(programsIn, 0) << "told in before the volume went in";
  ASSERT_TRUE(heldInsertion);
  heldInsertion();
  EXPECT_EQ(programsIn, 1);
  EXPECT_EQ(develop->status, Develop::Running);
  EXPECT_EQ(develop->message, "Starting OUT from ProDOS, on drive 1.");
}

// A breakpoint the ProDOS loader meets before the program is in memory stops
// the machine before the program starts, and the window says so rather than
// "Running"; one in the program itself is the program's own stop. Run on,
// the machine is running the program again.
TEST_F(DevelopFixture, AStopBeforeTheProgramStartsIsTold) {
  TESSAN_REQUIRE_FILE(systemDiskPath());
  Folder folder("tessan-early-stop");
  // LDA #1 / STA $6100 / JMP *
  folder.write("out.bin", std::string("\xA9\x01\x8D\x00\x61\x4C\x05\x60", 8));
  folder.write("d.tessan", "{\"output\": \"out.bin\", \"load\": \"$6000\", \"start\": \"disk\"}");
  develop->openProject((folder.path / "d.tessan").string());
  ASSERT_TRUE(develop->project) << develop->message;
  struct Case {
    uint32_t breakpoint;
    bool early;
  };
  for (const Case c : {Case{0x2000, true}, Case{0x6000, false}}) {
    SCOPED_TRACE(c.breakpoint);
    emulation->withMachine([&c](MachineHost& host) {
      for (const uint32_t a : {0x2000u, 0x6000u, 0x02F8u, 0x02FBu}) host.debug()->removeBreakpoint(a);
      host.debug()->addBreakpoint(c.breakpoint);
      return 0;
    });
    develop->run();
    ASSERT_EQ(develop->status, Develop::Running) << develop->message;
    ASSERT_TRUE(tessan::test::eventually([&] {
      return emulation->withMachine([](MachineHost& host) { return host.isPaused(); });
    }));
    const uint32_t pc = emulation->withMachine([](MachineHost& host) { return host.cpuState().pc; });
    EXPECT_EQ(pc, c.breakpoint);
    develop->update(now += 0.05);
    if (c.early) {
      EXPECT_EQ(develop->status, Develop::Stopped);
      EXPECT_EQ(develop->message, "Stopped at a breakpoint at 2000 before the program started.");
      emulation->withMachine([](MachineHost& host) {
        for (const uint32_t a : {0x2000u, 0x6000u, 0x02F8u, 0x02FBu}) host.debug()->removeBreakpoint(a);
        host.setPaused(false);
        return 0;
      });
      develop->update(now += 0.05);
      EXPECT_EQ(develop->status, Develop::Running);
      EXPECT_EQ(develop->message, "Running d.");
    } else {
      EXPECT_EQ(develop->status, Develop::Running) << develop->message;
      EXPECT_EQ(develop->message, "Starting OUT from ProDOS, on drive 1.");
    }
  }

  // From memory: a stop on the call into the program is before it; one
  // where the program has returned to is after it.
  folder.write("m.tessan", "{\"output\": \"out.bin\", \"load\": \"$6000\", \"start\": \"memory\"}");
  folder.write("out.bin", std::string("\x60", 1));  // RTS
  develop->openProject((folder.path / "m.tessan").string());
  ASSERT_TRUE(develop->project) << develop->message;
  for (const Case c : {Case{0x02F8, true}, Case{0x02FB, false}}) {
    SCOPED_TRACE(c.breakpoint);
    emulation->withMachine([&c](MachineHost& host) {
      host.setPaused(true);
      for (const uint32_t a : {0x2000u, 0x6000u, 0x02F8u, 0x02FBu}) host.debug()->removeBreakpoint(a);
      host.debug()->addBreakpoint(c.breakpoint);
      return 0;
    });
    develop->run();
    ASSERT_TRUE(tessan::test::eventually([&] {
      return emulation->withMachine([](MachineHost& host) { return host.isPaused(); });
    }));
    develop->update(now += 0.05);
    EXPECT_EQ(develop->status, c.early ? Develop::Stopped : Develop::Running) << develop->message;
  }

  // Stopped after the program returned, the program is judged by its first
  // sixteen bytes: any of them not in memory yet means it has not run.
  folder.write("out.bin", std::string("\x60", 1) + std::string(20, '\xEA'));
  develop->openProject((folder.path / "m.tessan").string());
  ASSERT_TRUE(develop->project) << develop->message;
  for (const int changed : {-1, 0, 1, 15, 16}) {
    SCOPED_TRACE(changed);
    emulation->withMachine([](MachineHost& host) {
      host.setPaused(true);
      for (const uint32_t a : {0x2000u, 0x6000u, 0x02F8u, 0x02FBu}) host.debug()->removeBreakpoint(a);
      host.debug()->addBreakpoint(0x02FB);
      return 0;
    });
    develop->run();
    ASSERT_TRUE(tessan::test::eventually([&] {
      return emulation->withMachine([](MachineHost& host) { return host.isPaused(); });
    }));
    if (changed >= 0) {
      emulation->withMachine([changed](MachineHost& host) {
        return host.pokeSpace(k7m::host::MemorySpace{}, 0x6000u + uint32_t(changed), 0x00);
      });
    }
    develop->update(now += 0.05);
    const bool early = changed >= 0 && changed < 16;
    EXPECT_EQ(develop->status, early ? Develop::Stopped : Develop::Running) << develop->message;
  }
}

// A watchpoint the loader meets while it writes the program's bytes stops
// the machine before the program starts, as a breakpoint does.
TEST_F(DevelopFixture, AWatchpointMetWhileTheProgramLoadsIsAStopBeforeIt) {
  TESSAN_REQUIRE_FILE(systemDiskPath());
  Folder folder("tessan-early-watch");
  // LDA #1 / STA $6100 / JMP *
  folder.write("out.bin", std::string("\xA9\x01\x8D\x00\x61\x4C\x05\x60", 8));
  folder.write("d.tessan", "{\"output\": \"out.bin\", \"load\": \"$6000\", \"start\": \"disk\"}");
  develop->openProject((folder.path / "d.tessan").string());
  ASSERT_TRUE(develop->project) << develop->message;
  emulation->withMachine([](MachineHost& host) {
    host.debug()->addWatchpoint(0x6007, 0x6007, k7m::MachineDebug::WatchpointType::Write);
    return 0;
  });
  develop->run();
  ASSERT_EQ(develop->status, Develop::Running) << develop->message;
  ASSERT_TRUE(tessan::test::eventually([&] {
    return emulation->withMachine([](MachineHost& host) { return host.isPaused(); });
  }));
  develop->update(now += 0.05);
  EXPECT_EQ(develop->status, Develop::Stopped);
  EXPECT_EQ(develop->message.rfind("Stopped at a breakpoint at ", 0), 0u) << develop->message;
  EXPECT_NE(develop->message.find(" before the program started."), std::string::npos) << develop->message;
  develop->update(now += 0.05);
  EXPECT_EQ(develop->status, Develop::Stopped) << "while the machine stands at the stop";
}

// The pill says what the program in the machine does now: paused while the
// machine stands, and no longer running once the machine is another model.
TEST_F(DevelopFixture, ThePillFollowsTheMachinePausedAndSwitched) {
  Folder folder("tessan-pill");
  folder.write("out.bin", std::string("\x4C\x00\x60", 3));  // JMP *
  folder.write("p.tessan", "{\"output\": \"out.bin\", \"load\": \"$6000\", \"start\": \"memory\"}");
  develop->openProject((folder.path / "p.tessan").string());
  ASSERT_TRUE(develop->project) << develop->message;
  develop->run();
  ASSERT_EQ(develop->status, Develop::Running) << develop->message;
  struct Step {
    bool paused;
    bool watch;
    const char* pill;
  };
  for (const Step& step : {Step{true, false, "Paused"}, Step{true, true, "Paused, watching"},
                           Step{false, true, "Running, watching"}, Step{false, false, "Running"}}) {
    SCOPED_TRACE(step.pill);
    emulation->withMachine([&](MachineHost& host) {
      host.setPaused(step.paused);
      return 0;
    });
    develop->watch = step.watch;
    develop->update(now += 0.05);
    EXPECT_EQ(develop->status, Develop::Running);
    EXPECT_EQ(develop->pillText(), step.pill);
  }
  emulation->withMachine([](MachineHost& host) {
    host.setPaused(true);
    return 0;
  });
  develop->update(now += 0.05);
  ASSERT_EQ(develop->pillText(), "Paused");
  machineKey = "apple2gs";
  develop->update(now += 0.05);
  EXPECT_EQ(develop->status, Develop::Idle);
  EXPECT_EQ(develop->pillText(), "Ready");
  EXPECT_EQ(develop->message, "p no longer runs: the machine is now the Apple IIgs.");
}

// "machine" takes the model's key or the name the program shows for it, in
// any case. A different model is asked for; the run waits for the answer,
// and an answer a later run overtook starts nothing.
TEST_F(DevelopFixture, TheMachineByItsShownNameAndTheAnswerToTheSwitch) {
  Folder folder("tessan-machine-names");
  folder.write("out.bin", std::string(16, '\x60'));
  const auto open = [&](const std::string& machine) {
    folder.write("m.tessan", "{\"output\": \"out.bin\", \"load\": \"$6000\", \"machine\": \"" + machine + "\"}");
    develop->openProject((folder.path / "m.tessan").string());
    ASSERT_TRUE(develop->project) << develop->message;
  };
  for (const char* same : {"Apple IIe Enhanced", "apple iie enhanced", "APPLE2E", "IIe"}) {
    SCOPED_TRACE(same);
    open(same);
    develop->run();
    EXPECT_TRUE(switches.empty());
    EXPECT_EQ(develop->status, Develop::Running) << develop->message;
  }

  open("Apple IIc");
  develop->run();
  EXPECT_EQ(switches, std::vector<std::string>{"apple2c"});
  ASSERT_TRUE(switchAnswered);
  EXPECT_EQ(develop->message, "m runs on the Apple IIc: switch to it?");
  const auto answer = std::exchange(switchAnswered, nullptr);
  answer(std::nullopt);
  EXPECT_EQ(develop->message, "Not started: m runs on the Apple IIc.");
  EXPECT_FALSE(develop->messageIsError);

  // Asked twice: the first answer is stale.
  develop->run();
  const auto first = std::exchange(switchAnswered, nullptr);
  develop->run();
  ASSERT_TRUE(switchAnswered);
  first(true);
  EXPECT_EQ(develop->message, "m runs on the Apple IIc: switch to it?");
  machineKey = "apple2c";
  switchAnswered(true);
  EXPECT_EQ(develop->message.rfind("Running m: 16 bytes at $6000", 0), 0u) << develop->message;
}

// Build and Run of a IIgs project started from memory runs it at the speed
// the firmware set at start-up (fast, as the firmware's defaults have it),
// on a machine that was running and on one the run switched on; the
// program reads the speed register itself.
TEST_F(DevelopFixture, AIIgsProgramFromMemoryRunsAtTheFirmwaresSpeed) {
  if (!k7m::isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware: apple2gs-rom01.rom";
  ASSERT_TRUE(emulation->setMachine(MachineId::AppleIIgs));
  machineKey = "apple2gs";
  Folder folder("tessan-iigs-speed");
  // LDA $C036 / STA $6100 / LDA #$5A / STA $6101 / JMP $600A
  folder.write("out.bin", std::string("\xAD\x36\xC0\x8D\x00\x61\xA9\x5A\x8D\x01\x61\x4C\x0B\x60", 14));
  folder.write("s.tessan",
               "{\"build\": \"true\", \"output\": \"out.bin\", \"load\": \"$6000\", \"start\": \"memory\", "
               "\"machine\": \"apple2gs\"}");
  develop->openProject((folder.path / "s.tessan").string());
  ASSERT_TRUE(develop->project) << develop->message;
  const auto peek = [&](uint32_t address) {
    return emulation->withMachine([address](MachineHost& host) { return host.peek(address); });
  };
  for (const bool wasOn : {true, false}) {
    SCOPED_TRACE(wasOn ? "running" : "switched on by the run");
    if (wasOn) {
      ASSERT_TRUE(screenShows(*emulation, "Check startup device")) << screen(*emulation);
    } else {
      emulation->setPowered(false);
    }
    emulation->withMachine([](MachineHost& host) { return host.pokeSpace(k7m::host::MemorySpace{}, 0x6101, 0); });
    develop->buildAndRun();
    ASSERT_TRUE(pump(*develop, now, [&] { return peek(0x6101) == 0x5A; })) << develop->message;
    EXPECT_EQ(peek(0x6100) & 0x80, 0x80) << "CYAREG $" << std::hex << int(peek(0x6100));
    EXPECT_EQ(emulation->withMachine([](MachineHost& host) { return host.clockHz(); }), 2800000.0);
  }
}

// A volume the drive refuses is a failed start, told in the Build window:
// neither the build ("Building…") nor the last run ("Running") stays shown.
TEST_F(DevelopFixture, ARefusedVolumeFailsTheStart) {
  TESSAN_REQUIRE_FILE(systemDiskPath());
  Folder folder("tessan-refused-volume");
  folder.write("out.bin", std::string(16, '\x60'));
  folder.write("r.tessan", "{\"build\": \"true\", \"output\": \"out.bin\", \"load\": \"$6000\", \"start\": \"disk\"}");
  develop->openProject((folder.path / "r.tessan").string());
  ASSERT_TRUE(develop->project) << develop->message;
  develop->run();
  ASSERT_EQ(develop->status, Develop::Running) << develop->message;
  refusal = "boot.po is already in drive 2.";
  const std::string told = "The boot volume did not go into drive 1: boot.po is already in drive 2.";
  develop->runAgain();
  EXPECT_EQ(develop->status, Develop::Failed);
  EXPECT_EQ(develop->message, told);
  develop->buildAndRun();
  ASSERT_TRUE(pump(*develop, now, [&] { return !develop->building(); }));
  EXPECT_EQ(develop->status, Develop::Failed);
  EXPECT_EQ(develop->message, told);
  EXPECT_TRUE(develop->messageIsError);
}

// Clicking an issue card opens its file at its line; when nothing can open
// it, or the file is not there, the status line says so.
TEST_F(DevelopFixture, AnIssueThatCannotBeOpenedSaysWhy) {
  Folder folder("tessan-issue");
  folder.write("a.s", "lda #0\n");
  k7m::native::dev::Issue issue{(folder.path / "a.s").string(), 3, 1, false, "x"};
  develop->openIssue(issue);
  EXPECT_EQ(develop->message, "No editor could be opened for " + issue.file + " (line 3).");
  EXPECT_TRUE(develop->messageIsError);

  std::vector<std::pair<std::string, int>> opened;
  std::optional<std::string> failure;
  platform.openAtLine = [&](const std::string& path, int line) {
    opened.emplace_back(path, line);
    return failure;
  };
  develop->report("", false);
  develop->openIssue(issue);
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, int>>{{issue.file, 3}}));
  EXPECT_EQ(develop->message, "");
  // What the platform tried is said with it.
  failure = "neither $VISUAL nor $EDITOR names an editor";
  develop->openIssue(issue);
  EXPECT_EQ(develop->message,
            "No editor could be opened for " + issue.file + " (line 3): neither $VISUAL nor $EDITOR names an editor.");

  issue.file = (folder.path / "gone.s").string();
  develop->openIssue(issue);
  EXPECT_EQ(develop->message, "There is no file at " + issue.file + " to open.");
  EXPECT_EQ(opened.size(), 2u);
}

// A project named by a bare file name, as on a command line, is found in
// the current folder, and so are its output and symbols.
TEST_F(DevelopFixture, ABareProjectNameIsInTheCurrentFolder) {
  Folder folder("tessan-bare-name");
  folder.write("game.tessan", "{\"output\": \"build/game\", \"symbols\": \"build/game.dbg\"}");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder.path);
  develop->openProject("game.tessan");
  std::filesystem::current_path(before);
  ASSERT_TRUE(develop->project) << develop->message;
  const std::filesystem::path here = std::filesystem::canonical(folder.path);
  EXPECT_EQ(std::filesystem::path(develop->projectPath), here / "game.tessan");
  EXPECT_EQ(std::filesystem::path(develop->project->output), here / "build" / "game");
  EXPECT_EQ(std::filesystem::path(develop->project->symbols), here / "build" / "game.dbg");
}

// Watch runs a changed output once it has settled, once per change; an
// output that stays broken is reported once, not on every look.
TEST_F(DevelopFixture, WatchRunsEachChangeOnce) {
  Folder folder("tessan-watch");
  folder.write("out.bin", std::string(16, '\x60'));
  folder.write("w.tessan", "{\"output\": \"out.bin\", \"load\": \"$6000\"}");
  develop->openProject((folder.path / "w.tessan").string());
  ASSERT_TRUE(develop->project);
  develop->watch = true;
  for (int i = 0; i < 20; ++i) develop->update(now += 0.25);
  EXPECT_FALSE(develop->lastRun) << "an output that was already there is not started";

  auto rewrite = [&](const std::string& bytes) {
    folder.write("out.bin", bytes);
    std::filesystem::last_write_time(folder.path / "out.bin",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(int(now)));
  };
  rewrite(std::string(32, '\x60'));
  int runs = 0;
  double lastRunTime = -1.0;
  for (int i = 0; i < 40; ++i) {
    develop->update(now += 0.25);
    if (develop->lastRun && develop->lastRun->time != lastRunTime) {
      ++runs;
      lastRunTime = develop->lastRun->time;
    }
  }
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(develop->status, Develop::Running) << develop->message;

  rewrite("");
  int reports = 0;
  for (int i = 0; i < 40; ++i) {
    develop->update(now += 0.25);
    if (develop->showRequest) {
      ++reports;
      develop->showRequest = false;
    }
  }
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(develop->message.rfind("There is nothing at", 0), 0u) << develop->message;
}

// Quitting during a build ends it rather than waiting for it.
TEST_F(DevelopFixture, QuittingStopsABuildThatNeverEnds) {
  Folder folder("tessan-forever");
  folder.write("f.tessan", "{\"build\": \"sleep 1000\", \"output\": \"out.bin\"}");
  develop->openProject((folder.path / "f.tessan").string());
  develop->buildAndRun();
  ASSERT_TRUE(develop->building());
  develop->stopBuild();
  ASSERT_TRUE(pump(*develop, now, [&] { return !develop->building(); }));
  EXPECT_EQ(develop->message, "The build was stopped.");
  EXPECT_EQ(develop->status, Develop::Idle);

  develop->buildAndRun();
  ASSERT_TRUE(develop->building());
  auto closing = std::async(std::launch::async, [this] { develop.reset(); });
  EXPECT_EQ(closing.wait_for(tessan::test::HANG_GUARD), std::future_status::ready);
}
