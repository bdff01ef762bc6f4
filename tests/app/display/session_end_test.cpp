// ctest-labels: real
// The real program, started on a disk whose program saves again and again
// with short pauses, ended from outside at a moment chosen at random: DOS 3.3
// BSAVEs on a IIe, or writes a text file line by line; ProDOS BSAVEs on a
// IIgs's 3.5-inch drive, or on its SmartPort hard disk. The saves reach the
// disk's file while the program runs, though the drive never stops; kill -9
// leaves the file whole with the saves in order, and SIGTERM leaves it with
// every save the guest completed, as the state kept for the next start has
// it. The moments come from a seed (TESSAN_SESSION_SEED, else a fixed one),
// so that a failure can be run again. Some run with the program's window
// hidden or minimised throughout (minimised under a window manager the test
// starts), or with the interface's thread held busy after its first pass
// while the machine runs (the program's hook for tests), so that no pass of
// the interface writes anything, or held a while after each pass, as frames
// come on a loaded machine. At kill -9 the file lacks at most the save the
// guest made after the drive's last rest, by the guest's own count read from
// the program stopped at that moment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/basic/basic_tokenizer.h"
#include "app/media/media_store.h"
#include "app/platform/file_helpers.h"
#include "app/states/state_store.h"
#include "core/disk/dos33.h"
#include "host/machine_host.h"
#include "support/dos33_soundness.h"
#include "support/prodos_soundness.h"
#include "support/prodos_startup.h"
#include "support/spawned_program.h"
#include "support/temp_folder.h"
#include "support/testdata.h"
#include "support/waiting.h"
// Last: Xlib's macros clash with other names.
#include "support/window_manager.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using k7m::MachineId;

// How the program's main window stands while the guest saves.
enum class Sight { Shown, Hidden, Minimised, Starved, Slow };

struct Saver {
  const char* name;
  MachineId machine;
  const char* file;
  bool prodos;
  // The statement of line 30 that saves file number I.
  const char* saves;
  // Its save takes commands apart (OPEN, WRITE, CLOSE): the disk may rest
  // with the next file open, named but not yet written.
  bool openBetween = false;
  // Hidden (unmapped through the X server) or minimised (through the window
  // manager) as soon as it is up, the window makes no frame to draw, only
  // the periodic passes; starved, the interface makes no pass after its
  // first; slow, it is held a second after each pass.
  Sight sight = Sight::Shown;
};

void PrintTo(const Saver& saver, std::ostream* out) { *out << saver.name; }

// Sixteen bytes the guest puts at $310, right after its count, so that the
// count can be found in the program's memory.
constexpr uint8_t COUNT_MARK[16] = {170, 163, 156, 149, 142, 135, 128, 121, 114, 107, 100, 93, 86, 79, 72, 65};

// Each save completed is counted at $300; a pause of about half a second of
// the guest's time follows, shorter than the 5.25-inch motor's run-on. $301
// is 1 once the program has begun; $310 on holds COUNT_MARK.
std::vector<uint8_t> program(const Saver& saver) {
  std::string text = "10 D$ = CHR$(4)\n12 FOR M = 0 TO 15: POKE 784 + M, 170 - M * 7: NEXT\n15 POKE 769,1\n"
                     "20 FOR I = 1 TO 99\n";
  text += saver.saves;
  text += "\n40 POKE 768,I\n50 FOR D = 1 TO ";
  text += saver.machine == MachineId::AppleIIgs ? "1400" : "400";
  text += ": NEXT\n60 NEXT\n";
  return k7m::tokenizeBasicProgram(text.c_str(), 0x0801).bytes;
}

// The DOS 3.3 master with HELLO alone on it, the saving program.
std::optional<std::vector<uint8_t>> dosDisk(const std::vector<uint8_t>& hello) {
  auto disk = tessan::test::readBytes(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  if (!disk) return std::nullopt;
  const uint8_t* vtoc = k7m::DOS33::readSector(disk->data(), disk->size(), 17, 0);
  for (int t = vtoc[1], s = vtoc[2], guard = 0; t != 0 && guard < 16; ++guard) {
    uint8_t* catalog = k7m::DOS33::writeableSector(disk->data(), disk->size(), t, s);
    for (int e = 0; e < 7; ++e) {
      uint8_t* entry = catalog + 0x0B + e * 35;
      if (entry[0] == 0x00 || entry[0] == 0xFF) continue;
      if (std::memcmp(entry + 3, "\xC8\xC5\xCC\xCC\xCF\xA0", 6) == 0) {
        entry[2] &= 0x7F;  // HELLO, unlocked to be replaced
      } else {
        entry[0x20] = entry[0];
        entry[0] = 0xFF;
      }
    }
    t = catalog[1];
    s = catalog[2];
  }
  std::vector<uint8_t> file = {uint8_t(hello.size()), uint8_t(hello.size() >> 8)};
  file.insert(file.end(), hello.begin(), hello.end());
  if (k7m::DOS33::writeFile(disk->data(), disk->size(), "HELLO", 0x02, file.data(), file.size()) != k7m::DOS33::OK)
    return std::nullopt;
  return disk;
}

// The guest's count of saves completed, read from the memory of the program
// `child`, stopped: the highest found 16 bytes before COUNT_MARK (a copy of
// the machine's memory the program keeps is never ahead of the machine); -1
// when none is found.
int guestCountIn(pid_t child) {
  std::ifstream maps("/proc/" + std::to_string(child) + "/maps");
  const int memory = open(("/proc/" + std::to_string(child) + "/mem").c_str(), O_RDONLY);
  if (memory < 0) return -1;
  int count = -1;
  std::vector<uint8_t> part;
  for (std::string line; std::getline(maps, line);) {
    unsigned long from = 0, to = 0;
    char access[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, access) != 3 || access[0] != 'r' || access[1] != 'w')
      continue;
    // Parts overlap by the mark's length and the count's distance.
    for (unsigned long at = from; at < to;) {
      part.resize(std::min<unsigned long>(to - at, 8ul << 20));
      const ssize_t got = pread(memory, part.data(), part.size(), off_t(at));
      if (got <= 32) break;
      for (size_t i = 16; i + 16 <= size_t(got); ++i)
        if (part[i] == COUNT_MARK[0] && std::memcmp(part.data() + i, COUNT_MARK, 16) == 0)
          count = std::max(count, int(part[i - 16]));
      if (size_t(got) < part.size()) break;
      at += size_t(got) - 32;
    }
  }
  close(memory);
  return count;
}

// The saves the disk in the file holds, as F1 to Fn: n, or -1 when they are
// not the first ones in order, or the disk is not whole.
int savesHeld(const std::vector<uint8_t>& image, bool prodos, std::string& why) {
  why = prodos ? tessan::test::prodosFault(tessan::test::prodosBlocks(image)) : tessan::test::dos33Fault(image);
  if (!why.empty()) return -1;
  const std::vector<std::string> names = prodos ? tessan::test::prodosNames(tessan::test::prodosBlocks(image))
                                                : tessan::test::dos33Names(image);
  const auto holds = [&names](int n) {
    std::string name = "F";
    name += std::to_string(n);
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  int held = 0;
  while (holds(held + 1)) ++held;
  for (int n = held + 2; n <= 99; ++n)
    if (holds(n)) {
      why = std::to_string(n) + " saves in without save " + std::to_string(held + 1);
      return -1;
    }
  return held;
}

// A IIgs takes its time starting ProDOS from the disk at the pace of a
// real one: the session starts instead where an earlier one stood as the
// program began, the machine kept to resume from and the disk remembered in
// its drive, as the program leaves them at quit. The file gets the disk as
// the machine then had it.
bool keepStartedSession(const Saver& saver, const std::vector<uint8_t>& disk, const fs::path& settings,
                        const fs::path& file) {
  const bool smartPort = std::string(saver.file).ends_with(".hdv");
  k7m::host::MachineHost host;
  if (!host.setMachine(MachineId::AppleIIgs) || !host.setIIgsFastRam(1024 * 1024)) return false;
  if (!(smartPort ? host.insertBlockImage(0, disk.data(), disk.size(), saver.file)
                  : host.insert35Disk(0, disk.data(), disk.size(), saver.file)))
    return false;
  host.reset();
  std::vector<float> audio(1600);
  for (int chunk = 0; chunk < 60 * 60 && host.peek(769) != 1; ++chunk) host.generateStereoAudioSamples(audio.data(), 800);
  if (host.peek(769) != 1) return false;
  size_t size = 0;
  const uint8_t* data = smartPort ? host.exportBlockImage(0, &size) : host.export35Disk(0, &size);
  const std::vector<uint8_t> now(data, data + size);
  if (!k7m::native::writeFile(file.string(), now.data(), now.size())) return false;
  k7m::native::MediaStore((settings / "Media").string(), smartPort ? "hard-drive" : "disk35")
      .saveInserted(0, saver.file, now, file.string());
  size_t length = 0;
  const uint8_t* state = host.exportState(&length);
  return k7m::native::StateStore((settings / "States").string())
      .save("resume", "apple2gs", std::vector<uint8_t>(state, state + length), {});
}

class SessionEnd : public ::testing::TestWithParam<Saver> {};

TEST_P(SessionEnd, TheSavesReachTheFileAndTheEndLeavesItWhole) {
  const Saver& saver = GetParam();
  if (!k7m::isMachineRunnable(saver.machine)) GTEST_SKIP() << "missing firmware for " << saver.name;
  std::optional<std::vector<uint8_t>> disk;
  if (saver.prodos) {
    const auto system = tessan::test::readBytes(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
    const auto blank = tessan::test::readBytes(tessan::test::testdataPath("disks/blank-800k.po"));
    if (system && blank) disk = tessan::test::prodosStartupVolume(*blank, *system, program(saver));
  } else {
    disk = dosDisk(program(saver));
  }
  if (!disk) GTEST_SKIP() << "missing test disks in " << tessan::test::testdataDir();
  std::string why;
  ASSERT_EQ(savesHeld(*disk, saver.prodos, why), 0) << why;

  const char* seeded = std::getenv("TESSAN_SESSION_SEED");
  const unsigned seed = seeded != nullptr ? unsigned(std::strtoul(seeded, nullptr, 10)) : 102u;
  std::mt19937 random(seed + unsigned(std::hash<std::string>{}(saver.name)));
  for (const int signal : {SIGKILL, SIGTERM}) {
    // The save to wait for in the file, and how long after it the end comes.
    const int waitFor = std::uniform_int_distribution<int>(1, 3)(random);
    const int afterMs = std::uniform_int_distribution<int>(0, 1200)(random);
    std::string moment = signal == SIGTERM ? "SIGTERM " : "kill -9 ";
    moment += std::to_string(afterMs);
    moment += " ms after save ";
    moment += std::to_string(waitFor);
    moment += ", seed ";
    moment += std::to_string(seed);
    SCOPED_TRACE(moment);
    const fs::path dir = tessan::test::folderForThisTest("session-end");
    fs::create_directory(dir / "Settings");
    // The IIe at its fastest, so that its saves come quickly.
    std::ofstream(dir / "Settings/layout.ini")
        << "[Tessan][Settings]\n"
        << (saver.machine == MachineId::AppleIIgs ? "Machine=apple2gs\n" : "Machine=apple2e\nSpeed=8\n");
    const fs::path file = dir / saver.file;
    const bool iigs = saver.machine == MachineId::AppleIIgs;
    if (iigs)
      ASSERT_TRUE(keepStartedSession(saver, *disk, dir / "Settings", file));
    else
      ASSERT_TRUE(k7m::native::writeFile(file.string(), disk->data(), disk->size()));
    setenv("TESSAN_SETTINGS_DIR", (dir / "Settings").c_str(), 1);
    std::optional<tessan::test::WindowManager> manager;
    if (saver.sight == Sight::Minimised) {
      manager.emplace();
      ASSERT_TRUE(manager->running()) << manager->error();
    }
    if (saver.sight == Sight::Starved)
      setenv("TESSAN_TEST_HOLD_INTERFACE", "3600", 1);
    else if (saver.sight == Sight::Slow)
      setenv("TESSAN_TEST_HOLD_INTERFACE", "1", 1);
    else
      unsetenv("TESSAN_TEST_HOLD_INTERFACE");
    std::vector<std::string> arguments = {TESSAN_PROGRAM};
    if (!iigs) arguments.push_back(file.string());
    const fs::path errorFile = dir / "errors.txt";
    const pid_t child = tessan::test::startWithErrorsIn(arguments, errorFile);
    unsetenv("TESSAN_TEST_HOLD_INTERFACE");
    ASSERT_GT(child, 0);
    if (saver.sight == Sight::Hidden || saver.sight == Sight::Minimised) {
      // Every window of the program found shown is hidden or minimised (SDL
      // may show more than one for a moment); it is out of sight once one of
      // them was.
      const std::string how = saver.sight == Sight::Hidden ? "windowunmap" : "windowminimize --sync";
      const std::string hide = "ids=$(xdotool search --sync --onlyvisible --pid " + std::to_string(child) +
                               ") || exit 1; gone=1; for id in $ids; do xdotool " + how +
                               " $id && gone=0; done; exit $gone";
      ASSERT_EQ(std::system(hide.c_str()), 0) << "xdotool could not put the window out of sight (scripts/setup.sh "
                                                 "installs it)";
    }
    int status = 0, seen = 0;
    bool exited = false;
    // Written while the program runs on: the drive never stops meanwhile.
    // A hard disk's blocks go in place behind a journal: read in the middle
    // of a write, the file is whole again once it is done.
    const bool inPlace = std::string(saver.file).ends_with(".hdv");
    tessan::test::eventually([&] {
      seen = std::max(seen, savesHeld(*tessan::test::readBytes(file), saver.prodos, why));
      if (inPlace) why.clear();
      exited = waitpid(child, &status, WNOHANG) == child;
      return seen >= waitFor || !why.empty() || exited;
    });
    const bool reached = seen >= waitFor;
    if (reached) std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
    // Stopped, the program writes nothing more: the file is what kill -9
    // leaves now.
    int guestDone = -1;
    if (reached && !exited && signal == SIGKILL && kill(child, SIGSTOP) == 0 &&
        waitpid(child, &status, WUNTRACED) == child)
      guestDone = guestCountIn(child);
    const bool ended = exited || tessan::test::endChild(child, reached ? signal : SIGKILL, status);
    const std::string errors = tessan::test::textOf(errorFile);
    ASSERT_TRUE(reached) << "F" << waitFor << " never reached the file (it held " << seen << "); " << why << errors;
    ASSERT_TRUE(ended);
    // As the next start reads it, a write cut short undone from its journal.
    ASSERT_TRUE(k7m::native::recoverPatchedFile(file.string()));
    const std::vector<uint8_t> left = *tessan::test::readBytes(file);
    const int held = savesHeld(left, saver.prodos, why);
    ASSERT_GE(held, seen) << why;
    if (signal == SIGKILL) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      ASSERT_GE(guestDone, seen) << "the guest's count was not found in the program";
      EXPECT_GE(held, guestDone - 1) << "of " << guestDone << " saves the guest made";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errors;
    EXPECT_EQ(errors.find("written to"), std::string::npos) << errors;
    // The machine kept for the next start says how many saves the guest
    // completed: all of them, and no more, are in the file.
    const auto state = tessan::test::readBytes(dir / "Settings/States/resume.a2state");
    ASSERT_TRUE(state) << errors;
    k7m::host::MachineHost host;
    ASSERT_TRUE(host.setMachine(saver.machine));
    // The program's own memory size for a IIgs.
    if (saver.machine == MachineId::AppleIIgs) {
      ASSERT_TRUE(host.setIIgsFastRam(1024 * 1024));
    }
    ASSERT_TRUE(host.importState(state->data(), state->size()));
    const int completed = host.peek(768);
    EXPECT_GE(held, completed) << host.screenText();
    EXPECT_LE(held, completed + (saver.openBetween ? 1 : 0)) << host.screenText();
    if (!saver.openBetween) continue;
    // Each text file closed holds all its lines.
    k7m::DOS33CatalogEntry entries[105];
    const int count = k7m::DOS33::readCatalog(left.data(), left.size(), entries, 105);
    for (int n = 1; n <= completed; ++n) {
      std::string name = "F";
      name += std::to_string(n);
      const auto entry = std::find_if(entries, entries + count, [&name](const auto& e) { return name == e.name; });
      ASSERT_NE(entry, entries + count) << name;
      std::vector<uint8_t> text(4096);
      const int length = k7m::DOS33::readFile(left.data(), left.size(), entry->tsTrack, entry->tsSector,
                                              text.data(), int(text.size()));
      const std::string lines(text.begin(), text.begin() + std::max(length, 0));
      EXPECT_NE(lines.find("\xCC\xC9\xCE\xC5\xA0\xB1\xB2\x8D"), std::string::npos) << name << " lacks LINE 12";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Savers, SessionEnd,
    ::testing::Values(
        Saver{"Dos33Bsave", MachineId::AppleIIe, "Work.dsk", false, "30 PRINT D$;\"BSAVE F\";I;\",A$2000,L$100\""},
        Saver{"Dos33TextFile", MachineId::AppleIIe, "Work.dsk", false,
              "30 PRINT D$;\"OPEN F\";I: PRINT D$;\"WRITE F\";I: FOR L = 1 TO 12: PRINT \"LINE \";L: NEXT: "
              "PRINT D$;\"CLOSE F\";I", true},
        Saver{"ProDosOnTheIIgs35Drive", MachineId::AppleIIgs, "Work.po", true,
              "30 PRINT D$;\"BSAVE F\";I;\",A$2000,L$200\""},
        Saver{"ProDosOnTheIIgsSmartPort", MachineId::AppleIIgs, "Work.hdv", true,
              "30 PRINT D$;\"BSAVE F\";I;\",A$2000,L$200\""},
        Saver{"Dos33BsaveHidden", MachineId::AppleIIe, "Work.dsk", false, "30 PRINT D$;\"BSAVE F\";I;\",A$2000,L$100\"",
              false, Sight::Hidden},
        Saver{"ProDosOnTheIIgs35DriveHidden", MachineId::AppleIIgs, "Work.po", true,
              "30 PRINT D$;\"BSAVE F\";I;\",A$2000,L$200\"", false, Sight::Hidden},
        Saver{"ProDosOnTheIIgsSmartPortHidden", MachineId::AppleIIgs, "Work.hdv", true,
              "30 PRINT D$;\"BSAVE F\";I;\",A$2000,L$200\"", false, Sight::Hidden},
        Saver{"Dos33BsaveMinimised", MachineId::AppleIIe, "Work.dsk", false,
              "30 PRINT D$;\"BSAVE F\";I;\",A$2000,L$100\"", false, Sight::Minimised},
        Saver{"ProDosOnTheIIgs35DriveMinimised", MachineId::AppleIIgs, "Work.po", true,
              "30 PRINT D$;\"BSAVE F\";I;\",A$2000,L$200\"", false, Sight::Minimised},
        Saver{"Dos33BsaveStarved", MachineId::AppleIIe, "Work.dsk", false,
              "30 PRINT D$;\"BSAVE F\";I;\",A$2000,L$100\"", false, Sight::Starved},
        Saver{"ProDosOnTheIIgs35DriveStarved", MachineId::AppleIIgs, "Work.po", true,
              "30 PRINT D$;\"BSAVE F\";I;\",A$2000,L$200\"", false, Sight::Starved},
        Saver{"ProDosOnTheIIgsSmartPortSlow", MachineId::AppleIIgs, "Work.hdv", true,
              "30 PRINT D$;\"BSAVE F\";I;\",A$2000,L$200\"", false, Sight::Slow}),
    [](const ::testing::TestParamInfo<Saver>& info) { return std::string(info.param.name); });

}  // namespace
