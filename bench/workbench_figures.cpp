// Figures for the program as it ships (its shell, controller and every
// window), measured in this process under whatever X server and OpenGL the
// environment gives; scripts/workbench-figures.sh runs it under Xvfb with
// Mesa's software renderer. One scenario a run:
//   startup     time to the first frame drawn and to the first emulated frame
//   still       CPU and frames over 10 s with the machine off, then paused
//               with its drive motor on
//   write       the interface thread's CPU per frame while DOS 3.3 runs
//               INIT HELLO and then saves a long program
//   smartport   the same while a 32 MB ProDOS volume goes into a SmartPort
//               device and its summary is shown
// Each prints lines "name: value".
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/main/shell_hooks.h"
#include "core/disk/disk_controller.h"
#include "core/disk/smartport_card.h"
#include "host/machine_host.h"

namespace fs = std::filesystem;
using k7m::native::App;
using k7m::native::Shell;

namespace {

// Counts the calling thread alone, so work on other threads and time spent waiting do not appear.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// User and system time of all threads together; the result can grow faster than wall time.
double processCpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
}

// Wall-clock time since the epoch, which can be compared with a launch time noted by another
// process. Durations inside this program use steadySeconds instead, as that clock cannot be set
// back.
double realSeconds() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A variable that is set but empty counts as unset.
std::string sharedFolder() {
  const char* dir = std::getenv("TESSAN_TESTDATA_DIR");
  return dir != nullptr && *dir != '\0' ? dir : TESSAN_DEFAULT_TESTDATA_DIR;
}

// Runs the real shell with timing wrapped around its hooks. The hooks capture this, so a Program
// must not be moved or copied. The caller drives it through step or run; the figures gather in the
// public fields and are read from there.
class Program {
 public:
  explicit Program(const fs::path& settings) {
    // Set before the shell is built and opened, so that the run uses the scratch folder in place
    // of the user's own settings.
    setenv("TESSAN_SETTINGS_DIR", settings.c_str(), 1);
    // app is still null here and is filled in by the time the original start hook returns, so it
    // must not be used before then.
    Shell::Hooks hooks = k7m::native::shellHooksFor(app);
    auto start = hooks.start;
    hooks.start = [this, start](std::string dir, k7m::native::Platform platform) {
      cpuBeforeStart = threadCpuSeconds();
      start(std::move(dir), std::move(platform));
      cpuAfterStart = threadCpuSeconds();
      // Wrapped after start because app does not exist earlier. The old callback is kept and still
      // called, or the shell would lose its wake-up.
      auto wake = app->emulation.frameReady;
      app->emulation.frameReady = [this, wake] {
        double expected = 0.0;
        // The exchange succeeds just while the value is still 0.0, so later frames leave the first
        // time alone. expected is a fresh local on each call because a failed exchange overwrites
        // it.
        firstEmulatedFrame.compare_exchange_strong(expected, realSeconds());
        if (wake) wake();
      };
    };
    auto frame = hooks.frame;
    hooks.frame = [this, frame] {
      const double before = threadCpuSeconds();
      frame();
      frameCpu.push_back(threadCpuSeconds() - before);
      // Tested after the push, so a size of 1 means the first frame has just been made.
      if (frameCpu.size() == 1) cpuAfterFirstFrame = threadCpuSeconds();
    };
    hooks.drawn = [this] {
      if (firstShown == 0.0) {
        firstShown = realSeconds();
        mainCpuAtFirstShown = threadCpuSeconds();
      }
    };
    shell = std::make_unique<Shell>(std::move(hooks));
    // The result is kept for main to test; after a failure the reason is in shell->error().
    opened = shell->open();
  }

  // The clock is checked between steps, so a run can last longer than asked by up to one step.
  void run(double seconds) {
    const double until = steadySeconds() + seconds;
    while (steadySeconds() < until) step();
  }
  // Measures the CPU of the whole shell step, whereas frameCpu holds the part spent in the frame
  // hook.
  void step() {
    const double before = threadCpuSeconds();
    shell->step();
    stepCpu.push_back(threadCpuSeconds() - before);
  }
  std::string screenText() {
    return app->emulation.withMachine([](k7m::host::MachineHost& host) { return host.screenText(); });
  }
  // Steps the shell until the text is on the emulated screen, or returns false when the time is
  // up. The screen is read after every fifth step, outside step(), so the search does not count in
  // stepCpu.
  bool runUntilShown(const std::string& text, double seconds) {
    const double until = steadySeconds() + seconds;
    while (steadySeconds() < until) {
      for (int i = 0; i < 5; ++i) step();
      if (screenText().find(text) != std::string::npos) return true;
    }
    return false;
  }
  // True while the 5.25-inch drive motor turns, whether the disk is being read or written; false
  // when there is no controller. Callers take a stopped motor as the sign that DOS has finished.
  bool diskWriting() {
    return app->emulation.withMachine([](k7m::host::MachineHost& host) {
      const k7m::DiskController* controller = host.diskController();
      return controller != nullptr && controller->isFiveInchMotorOn();
    });
  }

  // Declared before shell so that it is destroyed after it: the shell's hooks refer to app.
  std::unique_ptr<App> app;
  std::unique_ptr<Shell> shell;
  bool opened = false;
  // Zero means not yet seen, here and in firstShown. It is atomic so that the callback may run on
  // a thread other than the one that polls it.
  std::atomic<double> firstEmulatedFrame{0.0};
  double firstShown = 0.0;
  double mainCpuAtFirstShown = 0.0;
  // These are running totals of the main thread's CPU time, so the cost of a phase is the
  // difference between two of them.
  double cpuBeforeStart = 0.0, cpuAfterStart = 0.0, cpuAfterFirstFrame = 0.0;
  std::vector<double> frameCpu, stepCpu;
};

// Takes the values, in seconds, by copy because it sorts them, and prints milliseconds. An empty
// list prints nothing.
void printPercentiles(const char* name, std::vector<double> values) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  // The index is q times the count, rounded down and held to the last element: of 200 values the
  // median is number 100 and p99 number 198, counting from 0.
  auto at = [&](double q) { return values[std::min(values.size() - 1, size_t(q * double(values.size())))] * 1000.0; };
  std::printf("%s frames: %zu\n", name, values.size());
  std::printf("%s median ms: %.2f\n", name, at(0.5));
  std::printf("%s p99 ms: %.2f\n", name, at(0.99));
  std::printf("%s max ms: %.2f\n", name, values.back() * 1000.0);
  std::printf("%s over 20 ms: %zu\n", name,
              size_t(std::count_if(values.begin(), values.end(), [](double v) { return v > 0.020; })));
}

// Process CPU (all threads, the GL driver's among them) and frames over a stretch.
void measureStill(Program& program, const char* name, double seconds) {
  program.run(2.0);  // settles
  // The shell's counters run from its start, so the values before the stretch are subtracted
  // afterwards.
  const uint64_t made = program.shell->framesMade(), shown = program.shell->framesShown();
  const double cpu = processCpuSeconds(), wall = steadySeconds();
  program.run(seconds);
  // Rates divide by the time really taken, since run can overshoot.
  const double elapsed = steadySeconds() - wall;
  std::printf("%s seconds: %.1f\n", name, elapsed);
  std::printf("%s process cpu %%: %.2f\n", name, 100.0 * (processCpuSeconds() - cpu) / elapsed);
  std::printf("%s frames drawn per second: %.2f\n", name, double(program.shell->framesShown() - shown) / elapsed);
  std::printf("%s frames made per second: %.2f\n", name, double(program.shell->framesMade() - made) / elapsed);
}

// An empty ProDOS volume of 65,535 blocks (32 MB).
std::vector<uint8_t> emptyVolume() {
  // 65,535 is the largest count that fits the header's 16-bit block total, stored low byte first
  // below.
  constexpr uint32_t blocks = 65535;
  std::vector<uint8_t> image(size_t(blocks) * 512, 0);
  uint8_t* header = image.data() + 2 * 512;
  header[2] = 3;  // next directory block
  const char name[] = "BIG";
  // The high half marks a volume directory header; the low half is the length of the name and must
  // match the 3 bytes copied next.
  header[4] = 0xF0 | 3;
  std::memcpy(header + 5, name, 3);
  header[0x23] = 0x27;
  header[0x24] = 0x0D;
  header[0x27] = 6;  // bitmap at block 6
  header[0x29] = blocks & 0xFF;
  header[0x2A] = blocks >> 8;
  // One 512-byte bitmap block covers 4,096 blocks, so 65,535 blocks need 16 after rounding up.
  // With blocks 0 to 5 ahead of the bitmap, the first 22 blocks are in use.
  const uint32_t bitmapBlocks = (blocks + 4095) / 4096;
  const uint32_t used = 6 + bitmapBlocks;
  uint8_t* bitmap = image.data() + 6 * 512;
  // A set bit means a free block, with the highest bit for the lowest block number: block 22 sets
  // 0x02 in byte 2. In all 65,513 blocks are free.
  for (uint32_t b = used; b < blocks; ++b) bitmap[b / 8] |= uint8_t(0x80 >> (b % 8));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "startup";
  // Seconds since the epoch at launch, given by whoever starts the program. Without it the value
  // is 0 and startup is counted from entry to main.
  const double launched = std::getenv("TESSAN_FIGURES_LAUNCHED") ? std::atof(std::getenv("TESSAN_FIGURES_LAUNCHED")) : 0.0;
  const double entered = realSeconds();
  // The process id keeps runs at the same time apart; clearing the folder first removes what an
  // earlier process with the same id may have left.
  const fs::path dir = fs::temp_directory_path() / ("tessan-figures-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  int status = 0;
  {
    // The inner scope ends the program before its scratch folder is deleted.
    Program program(dir);
    if (!program.opened) {
      std::fprintf(stderr, "%s\n", program.shell->error().c_str());
      return 1;
    }
    if (mode == "startup") {
      const double until = steadySeconds() + 20.0;
      // Waits for both events, as either can come first, but gives up after 20 seconds.
      while ((program.firstShown == 0.0 || program.firstEmulatedFrame.load() == 0.0) && steadySeconds() < until)
        program.step();
      const double from = launched > 0.0 ? launched : entered;
      std::printf("startup from %s\n", launched > 0.0 ? "launch" : "main");
      std::printf("startup first frame drawn ms: %.1f\n", (program.firstShown - from) * 1000.0);
      std::printf("startup first emulated frame ms: %.1f\n", (program.firstEmulatedFrame.load() - from) * 1000.0);
      std::printf("startup main thread cpu to first frame ms: %.1f\n", program.mainCpuAtFirstShown * 1000.0);
      std::printf("startup main thread cpu, window and graphics ms: %.1f\n", program.cpuBeforeStart * 1000.0);
      std::printf("startup main thread cpu, controller and windows built ms: %.1f\n",
                  (program.cpuAfterStart - program.cpuBeforeStart) * 1000.0);
      // The first frame's own cost is subtracted and added again, so this is all the main thread's
      // CPU from the end of start to the end of the first frame.
      std::printf("startup main thread cpu, first frame made ms: %.1f\n",
                  (program.cpuAfterFirstFrame - program.frameCpu.front() - program.cpuAfterStart) * 1000.0 +
                      program.frameCpu.front() * 1000.0);
      std::printf("startup main thread cpu, first frame drawn ms: %.1f\n",
                  (program.mainCpuAtFirstShown - program.cpuAfterFirstFrame) * 1000.0);
      if (launched > 0.0) std::printf("startup launch to main ms: %.1f\n", (entered - launched) * 1000.0);
    } else if (mode == "still") {
      program.run(1.0);
      program.app->menuChosen("machine.power");  // off
      measureStill(program, "off", 10.0);
      // A disk booting, its drive turning, and the machine paused there.
      const fs::path master = fs::path(sharedFolder()) / "disks/dos33-system-master.dsk";
      const fs::path copy = dir / "master.dsk";
      fs::copy_file(master, copy);
      // copy_file carries the permissions over, so a read-only master would give a read-only copy.
      // The copy also keeps the guest's writes away from the shared file.
      fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
      program.app->menuChosen("machine.power");  // on
      program.run(0.5);
      program.app->media.diskDrives->insertFile(0, copy.string());
      // The reset makes the machine boot from the disk just inserted.
      program.app->emulation.withMachine([](k7m::host::MachineHost& host) {
        host.reset();
        return 0;
      });
      // Short enough to pause in the middle of the boot. The motor state is printed before and
      // after the measurement to show whether the run met the case it is meant to measure.
      program.run(0.3);
      std::printf("paused motor on: %s\n", program.diskWriting() ? "yes" : "no");
      program.app->menuChosen("debug.continue");  // pause
      measureStill(program, "paused", 10.0);
      std::printf("paused motor still on: %s\n", program.diskWriting() ? "yes" : "no");
    } else if (mode == "write") {
      const fs::path master = fs::path(sharedFolder()) / "disks/dos33-system-master.dsk";
      const fs::path copy = dir / "master.dsk";
      fs::copy_file(master, copy);
      fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
      program.app->settings.showDiskDrives = true;
      program.run(0.5);
      program.app->media.diskDrives->insertFile(0, copy.string());
      program.app->emulation.withMachine([](k7m::host::MachineHost& host) {
        host.reset();
        return 0;
      });
      // Looks for the BASIC prompt at the start of a line. A timeout sets the exit status, but the
      // scenario carries on and still prints its figures.
      if (!program.runUntilShown("\n]", 60.0)) {
        std::fprintf(stderr, "DOS did not start\n");
        status = 1;
      }
      // Drops the samples from the boot, so the figures begin with INIT.
      program.frameCpu.clear();
      program.stepCpu.clear();
      program.app->emulation.withMachine([](k7m::host::MachineHost& host) {
        host.pasteText("INIT HELLO\r");
        return 0;
      });
      // Gives the command time to start the drive; polling at once could find the motor still off
      // and take INIT for finished.
      program.run(2.0);
      const double until = steadySeconds() + 120.0;
      while (program.diskWriting() && steadySeconds() < until) program.run(0.2);
      std::printf("init done: %s\n", program.diskWriting() ? "no" : "yes");
      std::string listing = "NEW\r";
      // Builds 60 numbered lines, 10 to 600, so that the save has a long program to write.
      for (int line = 10; line <= 600; line += 10)
        listing += std::to_string(line) + " PRINT \"THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG " +
                   std::to_string(line) + "\"\r";
      listing += "SAVE LONG\r";
      program.app->emulation.withMachine([&](k7m::host::MachineHost& host) {
        host.pasteText(listing.c_str());
        return 0;
      });
      // The motor is also off while the listing is still being typed in, so the wait needs the
      // SAVE command on the screen as well as a stopped motor.
      const double saveUntil = steadySeconds() + 240.0;
      program.run(2.0);
      while (steadySeconds() < saveUntil &&
             (program.diskWriting() || program.screenText().find("SAVE LONG") == std::string::npos))
        program.run(0.2);
      program.run(2.0);
      printPercentiles("write frame cpu", program.frameCpu);
      printPercentiles("write step cpu", program.stepCpu);
    } else if (mode == "smartport") {
      const fs::path volume = dir / "big.po";
      {
        const std::vector<uint8_t> image = emptyVolume();
        // The temporary stream closes at the end of this statement, so the whole image is on disk
        // before the file is inserted.
        std::ofstream(volume, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
      }
      program.app->settings.showHardDrives = true;
      program.run(1.0);
      program.frameCpu.clear();
      program.stepCpu.clear();
      const double before = threadCpuSeconds();
      // Called from here and not from within a step, so its cost is timed separately and is
      // missing from the frame and step figures.
      program.app->media.hardDrives->insertFile(0, volume.string());
      std::printf("smartport insertion cpu ms: %.2f\n", (threadCpuSeconds() - before) * 1000.0);
      program.run(3.0);
      const auto& device = program.app->media.hardDrives->devices[0];
      // For the volume built above, a correct summary reads BIG, 65535 blocks, 65513 free.
      std::printf("smartport volume: %s, %u blocks, %u free\n", device.volume.name.c_str(), device.volume.totalBlocks,
                  device.volume.freeBlocks);
      printPercentiles("smartport frame cpu", program.frameCpu);
      printPercentiles("smartport step cpu", program.stepCpu);
      // The guest writes a few blocks, as a program saving a file does; the
      // volume is summarised again and written back to its file.
      program.frameCpu.clear();
      program.stepCpu.clear();
      // Blocks 100 to 105 are each filled with their own index, so the content tells which write
      // reached the file.
      for (int i = 0; i < 6; ++i) {
        program.app->emulation.withMachine([i](k7m::host::MachineHost& host) {
          std::vector<uint8_t> block(512, uint8_t(i));
          host.smartPort()->units[0].writeBlock(uint16_t(100 + i), block.data());
          // The block was written to the unit directly, so the callback is invoked by hand to
          // announce the transfer. Both calls need a SmartPort card to be present, as the pointer
          // is not tested.
          host.smartPort()->transferCallback(2, 0, uint32_t(100 + i), 0);
          return 0;
        });
        program.run(0.5);
      }
      program.run(4.0);
      // Starts as zeros, so a failed read gives "no" below. Block 105 was the last one written and
      // should hold 5 in its first and last bytes.
      std::vector<uint8_t> last(512);
      {
        std::ifstream file(volume, std::ios::binary);
        file.seekg(105 * 512);
        file.read(reinterpret_cast<char*>(last.data()), 512);
      }
      std::printf("smartport written back: %s\n", last[0] == 5 && last[511] == 5 ? "yes" : "no");
      printPercentiles("smartport writing frame cpu", program.frameCpu);
      printPercentiles("smartport writing step cpu", program.stepCpu);
    } else {
      std::fprintf(stderr, "unknown scenario %s\n", mode.c_str());
      status = 2;
    }
    program.app->dialogs.quitApproved = true;
  }
  fs::remove_all(dir);
  // 0 is success, 1 means that DOS did not start, and 2 an unknown scenario; a shell that cannot
  // open has already returned 1.
  return status;
}
