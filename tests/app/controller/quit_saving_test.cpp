// ctest-labels: real
// Quitting saves the autosave, the state to resume from and the settings
// while the program can still show a failure: what could not be written is
// listed in the quit question, and a write cut short leaves no half file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "app/controller/app.h"
#include "app/headless_ui.h"
#include "app/platform/file_helpers.h"
#include "core/disk/disk_controller.h"
#include "core/disk/disk_image.h"
#include "core/iigs/iigs_machine.h"
#include "core/machine/emulator.h"
#include "support/temp_folder.h"
#include "support/testdata.h"
#include "support/waiting.h"

namespace fs = std::filesystem;
using namespace k7m;
using namespace k7m::native;

namespace {

// A IIe running, as after the first frame, with autosave and resume on.
struct Running {
  Running() {
    app = std::make_unique<App>(tmp.path(), Platform{});
    app->loadSettings();
    app->emulation.setMachine(MachineId::AppleIIe);
    app->emulation.setPowered(true);
    app->currentProfile = &APPLE_IIE_PROFILE;
    app->started = true;
    app->saveStates->autosave = true;
    app->saveStates->resumeOnLaunch = true;
  }
  ~Running() {
    limitWritesForTesting(std::nullopt);
    app->dialogs.quitApproved = true;
    app.reset();
  }
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path()))
      if (entry.path().extension() == ".tmp") found.push_back(entry.path().string());
    return found;
  }

  tessan::test::TempFolder tmp;
  HeadlessUi ui;
  std::unique_ptr<App> app;
};

#define REQUIRE_IIE()                                                                                              \
  do {                                                                                                             \
    TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2e-enhanced.rom"));                                            \
    if (!isMachineRunnable(MachineId::AppleIIe)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir(); \
  } while (0)

// Drive 1's disk written (a sector of $A5 at 20 * 4096), then at rest: its
// motor off, a program looping in memory.
bool writtenThenResting(App& app) {
  return app.emulation.withMachine([](host::MachineHost& host) {
    const uint8_t loop[] = {0x4C, 0x00, 0x03};
    host.diskController()->stopMotor();
    const bool started = host.startProgram(loop, sizeof loop, 0x300, 0x300);
    const std::vector<uint8_t> sector(256, 0xA5);
    const bool written =
        host.diskController()->getMutableDiskImage(0)->writeSectorData(4096 * 20, sector.data(), sector.size());
    host.runCycles(500'000);
    return started && written;
  });
}

}  // namespace

// A full disk (the file helper's seam stops every write part-way): the quit
// question lists the autosave, the resume state and the settings, no other
// message covers it, and nothing half-written is left. Room again, the quit
// goes through and the state it wrote loads.
TEST(QuitSaving, WhatCannotBeWrittenIsListedBeforeTheProgramEnds) {
  REQUIRE_IIE();
  Running run;
  App& app = *run.app;
  limitWritesForTesting(1000);
  EXPECT_FALSE(app.mayQuit());
  EXPECT_TRUE(app.dialogs.quitQuestion);
  EXPECT_TRUE(app.dialogs.quitUnsaved.empty());
  const std::string states = app.saveStates->store.dir;
  EXPECT_EQ(app.dialogs.quitFailures,
            (std::vector<std::string>{"The autosave, in " + states + ": the file system holding " + states + " is full",
                                      "The machine as it is, to resume at the next start, in " + states +
                                          ": the file system holding " + states + " is full",
                                      "The settings, in " + app.iniPath}));
  EXPECT_FALSE(app.saveStates->errorPending);
  EXPECT_FALSE(app.dialogs.settingsErrorPending);
  EXPECT_TRUE(run.temporaries().empty());
  EXPECT_FALSE(fs::exists(app.saveStates->store.path("resume", ".a2state")));

  limitWritesForTesting(std::nullopt);
  app.dialogs.quitQuestion = false;
  EXPECT_TRUE(app.mayQuit());
  EXPECT_TRUE(app.dialogs.quitFailures.empty());
  const auto resume = app.saveStates->store.load("resume");
  ASSERT_TRUE(resume);
  EXPECT_EQ(app.saveStates->store.info("resume")->machine, "apple2e");
  EXPECT_TRUE(app.emulation.withMachine(
      [&](host::MachineHost& host) { return host.importState(resume->data(), resume->size()); }));
  EXPECT_TRUE(fs::exists(app.iniPath));
}

// A drive the machine never lets rest at quit: the disk's file keeps what
// its last write-back gave it, and the quit question says so on a line of
// its own and asks, though everything else was saved.
TEST(QuitSaving, ADiskTheMachineIsStillWritingIsToldAndQuitAsks) {
  REQUIRE_IIE();
  Running run;
  App& app = *run.app;
  // A disk with no program on it: the boot ROM reads it on and on, the
  // motor on, and the machine has written a sector of it.
  const std::vector<uint8_t> blank(DiskImage::SECTOR_IMAGE_SIZE, 0);
  const std::string path = run.tmp / "work.dsk";
  ASSERT_TRUE(writeFile(path, blank.data(), blank.size()));
  app.media.diskDrives->insertFile(0, path);
  ASSERT_TRUE(app.emulation.withMachine([](host::MachineHost& host) {
    host.reset();
    host.runCycles(500'000);
    const std::vector<uint8_t> sector(256, 0xA5);
    return host.diskController()->getMutableDiskImage(0)->writeSectorData(4096 * 20, sector.data(), sector.size());
  }));
  EXPECT_FALSE(app.mayQuit());
  EXPECT_TRUE(app.dialogs.quitQuestion);
  EXPECT_TRUE(app.dialogs.quitUnsaved.empty());
  EXPECT_TRUE(app.dialogs.quitFailures.empty());
  EXPECT_EQ(app.dialogs.quitWriting,
            std::vector<std::string>{"work.dsk in Drive 1 was being written to without a pause, so its file holds the "
                                     "disk as it was when it went in: what was written to it since is not in the file"});
  EXPECT_EQ(*readFile(path), blank);
  // The quit cancelled, the program lets the drive rest: the disk goes to
  // its file, and the card has nothing more to say.
  DiskDrives& drives = *app.media.diskDrives;
  double now = 1000.0;
  drives.clock = [&now] { return now; };
  ASSERT_TRUE(drives.fileBehind(0, now));
  ASSERT_TRUE(app.emulation.withMachine([](host::MachineHost& host) {
    const uint8_t loop[] = {0x4C, 0x00, 0x03};
    host.diskController()->stopMotor();
    const bool started = host.startProgram(loop, sizeof loop, 0x300, 0x300);
    host.runCycles(300'000);
    return started;
  }));
  for (int frame = 0; frame < 3; ++frame, now += 1.0 / 60) {
    drives.update(now);
    drives.collectWrites(true);
  }
  EXPECT_FALSE(drives.fileBehind(0, now));
  EXPECT_NE(*readFile(path), blank);
}

// Real failures, not the seam: a folder in the place of the file stops the
// write whoever runs the program, the superuser too.
TEST(QuitSaving, AWriteTheFileSystemRefusesIsListed) {
  REQUIRE_IIE();
  Running run;
  App& app = *run.app;
  fs::remove(app.iniPath);
  fs::create_directory(app.iniPath);
  fs::create_directories(app.saveStates->store.path("resume", ".a2state"));
  EXPECT_FALSE(app.mayQuit());
  ASSERT_EQ(app.dialogs.quitFailures.size(), 2u);
  EXPECT_EQ(app.dialogs.quitFailures[0].rfind("The machine as it is", 0), 0u);
  EXPECT_EQ(app.dialogs.quitFailures[1], "The settings, in " + app.iniPath);
}

// The settings folder made read-only. The superuser writes into it anyway,
// so there the test has nothing to show; the seam and the test above stand in.
TEST(QuitSaving, AReadOnlySettingsFolderIsListed) {
  REQUIRE_IIE();
  if (geteuid() == 0) GTEST_SKIP() << "run as root, which writes into read-only folders";
  Running run;
  App& app = *run.app;
  ASSERT_EQ(chmod(run.tmp.path().c_str(), 0555), 0);
  ASSERT_EQ(chmod(app.saveStates->store.dir.c_str(), 0555), 0);
  EXPECT_FALSE(app.mayQuit());
  chmod(app.saveStates->store.dir.c_str(), 0755);
  chmod(run.tmp.path().c_str(), 0755);
  EXPECT_EQ(app.dialogs.quitFailures.size(), 3u);
}

// The session ended from outside (the shell's termination signal) runs the
// shutdown with nobody to ask: a changed disk that has no file to go to is
// kept in Recent rather than lost.
TEST(QuitSaving, EndedFromOutsideAChangedDiskIsKeptInRecent) {
  REQUIRE_IIE();
  const auto master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  Running run;
  App& app = *run.app;
  app.media.diskDrives->insertImage(0, "Library.dsk", *tessan::test::readBytes(master), true, "");
  ASSERT_TRUE(app.emulation.withMachine([](host::MachineHost& host) {
    std::vector<uint8_t> data(256, 0xA5);
    return host.diskController()->getMutableDiskImage(0)->writeSectorData(17 * 4096, data.data(), 256);
  }));
  app.media.diskDrives->store.clearRecent(0);
  app.shutdown();
  const auto recent = app.media.diskDrives->store.recent(0);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].name, "Library.dsk");
  const auto copy = app.media.diskDrives->store.loadRecent(0, recent[0]);
  ASSERT_TRUE(copy);
  EXPECT_EQ((*copy).bytes[17 * 4096], 0xA5);
}

// The autosave running in the background when the quit comes, on a full
// disk: the quit takes in its outcome before it writes again, and the list
// names the autosave with the file system's reason; no other message
// covers the question.
TEST(QuitSaving, AFailedBackgroundAutosaveIsListedWithItsReason) {
  REQUIRE_IIE();
  Running run;
  App& app = *run.app;
  SaveStates& states = *app.saveStates;
  limitWritesForTesting(1000);
  ASSERT_TRUE(states.autosaveNow(true));
  ASSERT_TRUE(states.backgroundSave.valid());
  EXPECT_FALSE(app.mayQuit());
  const std::string dir = states.store.dir;
  ASSERT_FALSE(app.dialogs.quitFailures.empty());
  EXPECT_EQ(app.dialogs.quitFailures.front(), "The autosave, in " + dir + ": the file system holding " + dir + " is full");
  EXPECT_FALSE(states.backgroundSave.valid());
  EXPECT_FALSE(states.errorPending);
  EXPECT_TRUE(run.temporaries().empty());
}

// The session ended from outside on a full disk, an autosave failing in the
// background: nobody can be asked, and what could not be saved is written
// to the standard error with the file system's reason.
TEST(QuitSaving, EndedFromOutsideWhatCouldNotBeSavedIsToldWithItsReason) {
  REQUIRE_IIE();
  Running run;
  App& app = *run.app;
  SaveStates& states = *app.saveStates;
  limitWritesForTesting(1000);
  ASSERT_TRUE(states.autosaveNow(true));
  const std::string dir = states.store.dir;
  testing::internal::CaptureStderr();
  app.shutdown();
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("Tessan: the autosave could not be saved: the file system holding " + dir + " is full\n"),
            std::string::npos)
      << told;
  EXPECT_NE(told.find("Tessan: the machine's state for the next start could not be saved: the file system holding " +
                      dir + " is full\n"),
            std::string::npos)
      << told;
}

// The session ended from outside with a changed disk whose file system is
// full, the program's own folders on another with room: the disk's file
// cannot take it, and the standard error says so with the reason, after
// which the state kept for the next start is written as usual.
TEST(QuitSaving, EndedFromOutsideADiskItsFullFileSystemRefusesIsToldWithItsReason) {
  REQUIRE_IIE();
  Running run;
  App& app = *run.app;
  const std::string disks = run.tmp / "Disks";
  fs::create_directory(disks);
  const std::vector<uint8_t> blank(DiskImage::SECTOR_IMAGE_SIZE, 0);
  const std::string path = disks + "/Work.dsk";
  ASSERT_TRUE(writeFile(path, blank.data(), blank.size()));
  app.media.diskDrives->insertFile(0, path);
  ASSERT_EQ(app.media.diskDrives->filePath(0), path) << app.media.diskDrives->errorText;
  ASSERT_TRUE(writtenThenResting(app));
  limitWritesForTesting(0, disks);
  testing::internal::CaptureStderr();
  app.shutdown();
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_EQ(told, "Tessan: Work.dsk could not be written back to " + path + ": the file system holding " + disks +
                      " is full\n");
  EXPECT_EQ(*readFile(path), blank);
  EXPECT_TRUE(fs::exists(app.saveStates->store.path("resume", ".a2state")));
  EXPECT_TRUE(run.temporaries().empty());
}

namespace {

// The machine's own thread, paced by a clock the test moves, as the session
// ends: the first file the end writes lets the thread run if it still can.
struct RunningThread {
  static inline Emulation* emulation = nullptr;
  static inline tessan::test::ManualClock clock;
  static inline std::atomic<bool> ending{false};
  static inline std::atomic<int> chunksAfter{0};
  static void letRun() {
    if (ending.exchange(true) || !emulation->started()) return;
    const int before = chunksAfter.load();
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(tessan::test::eventually([&] { return chunksAfter.load() > before; }));
  }
  ~RunningThread() {
    beforeReplaceForTesting(nullptr);
    emulation = nullptr;
  }
};

}  // namespace

// The session ends from outside with a changed disk resting in its drive,
// the machine running on its thread. It runs no more once the end has begun:
// the disk goes to its file as it rested, and what the program would write
// next (a sector, written by the machine's thread here) is not taken into
// the file in the middle of its command.
TEST(QuitSaving, TheMachineRunsNoMoreWhileTheSessionsEndWritesTheDisks) {
  REQUIRE_IIE();
  Running run;
  App& app = *run.app;
  RunningThread thread;
  RunningThread::emulation = &app.emulation;
  app.emulation.setPaceClock([] { return RunningThread::clock.now(); });
  app.emulation.addAfterChunk([](host::MachineHost& host) {
    if (!RunningThread::ending.load()) return;
    const std::vector<uint8_t> next(256, 0x5A);
    host.diskController()->getMutableDiskImage(0)->writeSectorData(4096 * 5, next.data(), next.size());
    RunningThread::chunksAfter.fetch_add(1);
  });
  app.emulation.start(MachineId::AppleIIe, 262144);
  const std::vector<uint8_t> blank(DiskImage::SECTOR_IMAGE_SIZE, 0);
  const std::string path = run.tmp / "work.dsk";
  ASSERT_TRUE(writeFile(path, blank.data(), blank.size()));
  app.media.diskDrives->insertFile(0, path);
  // Written, then at rest for longer than between the sectors of a command.
  ASSERT_TRUE(writtenThenResting(app));
  beforeReplaceForTesting(&RunningThread::letRun);
  app.shutdown();
  EXPECT_TRUE(RunningThread::ending.load()) << "the session's end wrote no file";
  EXPECT_EQ(RunningThread::chunksAfter.load(), 0) << "the machine ran on after the session's end began";
  std::vector<uint8_t> rested = blank;
  std::fill_n(rested.begin() + 4096 * 20, 256, 0xA5);
  const auto file = readFile(path);
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)[4096 * 5], 0) << "the file took a write made after the session's end began";
  EXPECT_TRUE(*file == rested) << "the file does not hold the disk as it rested";
}

// A battery RAM write the file system refuses keeps its bytes: once there
// is room they reach the file, whether the machine's next look hands them to
// the writer or a forced save (quit, switch, reset) writes them, though the
// machine changed nothing since.
TEST(QuitSaving, BatteryRamAWriteRefusedReachesItsFileOnceThereIsRoom) {
  if (!isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  for (const bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "a forced save" : "the machine's next look");
    tessan::test::TempFolder tmp;
    HeadlessUi ui;
    auto app = std::make_unique<App>(tmp.path(), Platform{});
    app->loadSettings();
    app->emulation.setMachine(MachineId::AppleIIgs);
    app->emulation.setPowered(true);
    app->currentProfile = &APPLE_IIGS_PROFILE;
    app->started = true;
    app->keepDuties();
    const std::string ramFile = tmp / "iigs-battery-ram.bin";
    const auto writerIdle = [&app] {
      const std::lock_guard<std::mutex> held(app->battery.lock);
      return !app->battery.next && !app->battery.writing;
    };
    // The machine's look, the machine's time a check's spacing on.
    const auto look = [&app] {
      app->emulation.withMachine([&app](host::MachineHost& host) {
        const uint64_t from = host.machineTime();
        while (host.machineTime() - from < uint64_t((App::BATTERY_CHECK_SECONDS + 0.1) * host.machineTimeHz()))
          host.runCycles(100'000);
        app->catchBatteryRam(host);
        return 0;
      });
    };
    // The firmware sets its battery RAM up as the machine starts; then the
    // Control Panel writes a byte of it.
    look();
    ASSERT_TRUE(tessan::test::eventually(writerIdle));
    ASSERT_TRUE(fs::remove(ramFile));
    app->emulation.withMachine([](host::MachineHost& host) {
      host.iigs->memory->clock.batteryRam[0x40] = 0x5A;
      host.iigs->memory->clock.changed = true;
      return 0;
    });
    limitWritesForTesting(0, tmp.path());
    if (forced) {
      EXPECT_FALSE(app->saveBatteryRamIfChanged());
    } else {
      look();
      ASSERT_TRUE(tessan::test::eventually(writerIdle));
    }
    limitWritesForTesting(std::nullopt);
    ASSERT_FALSE(fs::exists(ramFile));
    if (forced) {
      EXPECT_TRUE(app->saveBatteryRamIfChanged());
    } else {
      look();
      ASSERT_TRUE(tessan::test::eventually(writerIdle));
    }
    const auto file = readFile(ramFile);
    ASSERT_TRUE(file) << "the refused bytes were dropped";
    ASSERT_GT(file->size(), 0x40u);
    EXPECT_EQ((*file)[0x40], 0x5A);
    const bool changedSince = app->emulation.withMachine(
        [](host::MachineHost& host) { return host.iigs->memory->clock.batteryRam[0x40] != 0x5A; });
    EXPECT_FALSE(changedSince) << "the machine changed the byte again";
    app->dialogs.quitApproved = true;
    app.reset();
  }
}

// The interface makes one pass and is then held busy for good (a blocked
// window) while the IIgs runs on its own thread: the battery RAM the machine
// changes and the autosave reach their files all the same, each time, with
// no pass to carry them.
TEST(QuitSaving, BatteryRamAndAutosaveReachTheirFilesWhileTheInterfaceIsHeldBusyForGood) {
  if (!isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  tessan::test::TempFolder tmp;
  HeadlessUi ui;
  auto app = std::make_unique<App>(tmp.path(), Platform{});
  app->loadSettings();
  static tessan::test::ManualClock clock;
  app->emulation.setPaceClock([] { return clock.now(); });
  app->saveStates->steadyClock = [] { return std::chrono::duration<double>(clock.now().time_since_epoch()).count(); };
  app->emulation.start(MachineId::AppleIIgs, 1024 * 1024);
  app->emulation.setPowered(true);
  app->currentProfile = &APPLE_IIGS_PROFILE;
  app->started = true;
  app->saveStates->autosave = true;
  app->keepDuties();
  // The one pass.
  app->saveStates->update(10.0);
  const std::string ramFile = tmp / "iigs-battery-ram.bin";
  const StateStore store(tmp / "States");
  // The machine starts and sets up its battery RAM, at its own pace.
  ASSERT_TRUE(tessan::test::eventually([&] {
    clock.advance(std::chrono::milliseconds(100));
    return app->emulation.chunkCount.load() > 600;
  }));
  std::optional<std::vector<uint8_t>> autosaved;
  uint64_t before = 0;
  for (int round = 1; round <= 3; ++round) {
    // The Control Panel writes a byte of battery RAM.
    const uint8_t value = uint8_t(0x30 + round);
    before = app->emulation.withMachine([value](host::MachineHost& host) {
      host.iigs->memory->clock.batteryRam[0x40] = value;
      host.iigs->memory->clock.changed = true;
      return host.machineTime();
    });
    // The machine runs on, the clock moved as time passes; a deadline only
    // guards a hang.
    bool ramThere = false, autosaveThere = false;
    tessan::test::eventually([&] {
      clock.advance(std::chrono::milliseconds(100));
      const auto file = readFile(ramFile);
      ramThere = file && file->size() > 0x40 && (*file)[0x40] == value;
      const auto now = store.load("autosave-apple2gs");
      if (now && now != autosaved) {
        autosaved = now;
        autosaveThere = true;
      }
      return ramThere && autosaveThere;
    }, std::chrono::seconds(60));
    EXPECT_TRUE(ramThere) << "round " << round;
    EXPECT_TRUE(autosaveThere) << "round " << round;
  }
  // The last autosave is the machine as it ran after the last change.
  app->emulation.stop();
  autosaved = store.load("autosave-apple2gs");
  ASSERT_TRUE(autosaved);
  host::MachineHost spare;
  spare.machine = MachineId::AppleIIgs;
  spare.fastRamBytes = 1024 * 1024;
  spare.build();
  ASSERT_TRUE(spare.importState(autosaved->data(), autosaved->size()));
  EXPECT_GT(spare.machineTime(), before);
  app->emulation.stop();
  app->dialogs.quitApproved = true;
  app.reset();
}

// The interface makes the pass in which a setting changes (the status bar
// hidden from the View menu) and is then held busy for good, as a blocked
// window is: the settings reach their file all the same once the pause after
// the change has passed on the steady clock.
TEST(QuitSaving, ASettingChangedReachesItsFileWhileTheInterfaceIsHeldBusyForGood) {
  REQUIRE_IIE();
  tessan::test::TempFolder tmp;
  HeadlessUi ui;
  auto app = std::make_unique<App>(tmp.path(), Platform{});
  static tessan::test::ManualClock clock;
  app->settingsFile.setClock([] { return std::chrono::duration<double>(clock.now().time_since_epoch()).count(); });
  app->loadSettings();
  for (int pass = 0; pass < 3; ++pass) ui.frame([&] { app->frame(); });
  ASSERT_TRUE(app->started);
  ASSERT_TRUE(app->settings.showStatusBar);
  // The last pass.
  app->menuChosen("view.statusbar");
  ui.frame([&] { app->frame(); });
  ASSERT_FALSE(app->settings.showStatusBar);
  const std::string ini = tmp / "layout.ini";
  // The clock moved as time passes; a deadline only guards a hang.
  EXPECT_TRUE(tessan::test::eventually([&] {
    clock.advance(std::chrono::milliseconds(100));
    const auto file = readFile(ini);
    return file && std::string(file->begin(), file->end()).find("ShowStatusBar=0\n") != std::string::npos;
  })) << "the settings never reached their file";
  app->emulation.stop();
  app->dialogs.quitApproved = true;
  app.reset();
}
