// The whole IIgs booting its disks and idling, driven the way the host
// drives it: 800-frame audio chunks with the frames handed off.
// "emulated_x" is emulated seconds per second of wall time;
// "emulated_instructions" the processor's steps (instructions, interrupt
// entries, idle cycles) in the measured run, for host instructions per
// emulated one: the instructions callgrind collects with
// --collect-atstart=no --toggle-collect='*measuredRun*' divided by it
// (bench/host_instructions.sh).
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/iigs/iigs_machine.h"
#include "core/roms/roms.h"
#include "tests/core/iigs/iigs_guest_programs.h"

namespace {

std::vector<uint8_t> readFile(const char* variable, const char* fallback, const std::string& name) {
  const char* dir = std::getenv(variable);
  std::ifstream file(std::string(dir && *dir ? dir : fallback) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

enum class Medium { FiveInch, ThreeInch };

// 1 January 2026, 00:00:00, in seconds since 1904.
constexpr uint32_t FIXED_CLOCK = 3850070400u;

std::unique_ptr<k7m::iigs::IIgsMachine> startMachine(const std::vector<uint8_t>& rom, const std::vector<uint8_t>& disk,
                                                     Medium medium, const char* name) {
  auto machine = std::make_unique<k7m::iigs::IIgsMachine>(1024 * 1024);
  machine->init(rom.data(), rom.size(), roms::ROM_CHAR.data(), roms::ROM_CHAR.size());
  // The clock chip set to one moment rather than the host's: a guest that
  // shows the time runs the same way in every run.
  machine->memory->clock.seconds = FIXED_CLOCK;
  if (medium == Medium::FiveInch) {
    machine->insertDisk(0, disk.data(), disk.size(), name);
  } else {
    machine->insert35Disk(0, disk.data(), disk.size(), name);
  }
  return machine;
}

// Seconds of emulated time in 800-frame audio chunks, each frame handed off.
void runSeconds(k7m::iigs::IIgsMachine& machine, int seconds) {
  constexpr int CHUNK = 800;
  std::vector<float> audio(CHUNK * 2);
  for (int i = 0; i < 60 * seconds; ++i) {
    machine.generateStereoAudioSamples(audio.data(), CHUNK);
    if (machine.isFrameReady()) {
      benchmark::DoNotOptimize(machine.framebuffer());
      machine.clearFrameReady();
    }
    machine.consumeFrameSamples();
  }
}

// The measured part on its own, for instruction counts of just that part
// (valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*measuredRun*').
[[gnu::noinline]] void measuredRun(k7m::iigs::IIgsMachine& machine, int seconds) { runSeconds(machine, seconds); }

// The machine from power-on with a disk in drive 1 for `seconds`; with
// `settle`, first that many seconds untimed (the boot), so that only what
// follows is measured.
void BM_IIgsDisk(benchmark::State& state, Medium medium, const char* name, int settle, int seconds) {
  const auto rom = readFile("TESSAN_ROM_DIR", TESSAN_DEFAULT_ROM_DIR, "apple2gs-rom01.rom");
  const auto disk = readFile("TESSAN_TESTDATA_DIR", TESSAN_DEFAULT_TESTDATA_DIR, std::string("disks/") + name);
  if (rom.empty() || disk.empty()) {
    state.SkipWithError("apple2gs-rom01.rom or the disk image missing");
    return;
  }
  uint64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = startMachine(rom, disk, medium, name);
    runSeconds(*machine, settle);
    const uint64_t before = machine->cpu->steps;
    state.ResumeTiming();
    measuredRun(*machine, seconds);
    steps += machine->cpu->steps - before;
  }
  state.counters["emulated_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * seconds, benchmark::Counter::kIsRate);
  state.counters["emulated_instructions"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
}

// ProDOS 2.4.3 from the 5.25-inch drive: the boot and 20 seconds at its
// selector, 20 emulated seconds in all.
BENCHMARK_CAPTURE(BM_IIgsDisk, ProDOSBootAndIdle, Medium::FiveInch, "prodos-2.4.3.po", 0, 20)
    ->Name("BM_IIgsProDOSBootAndIdle")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// ProDOS idle at its selector, after 20 seconds of boot left out.
BENCHMARK_CAPTURE(BM_IIgsDisk, ProDOSIdle, Medium::FiveInch, "prodos-2.4.3.po", 20, 20)
    ->Name("BM_IIgsProDOSIdle")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// The system disk from the 3.5-inch drive: 120 seconds from power-on,
// through the boot and on at its desktop.
BENCHMARK_CAPTURE(BM_IIgsDisk, SystemDisk35Boot120, Medium::ThreeInch, "iigs-system-35.woz", 0, 120)
    ->Name("BM_IIgsSystemDisk35Boot120")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// The system disk from the 3.5-inch drive: 30 seconds from power-on, through
// the boot into the desktop.
BENCHMARK_CAPTURE(BM_IIgsDisk, SystemDisk35Boot, Medium::ThreeInch, "iigs-system-35.woz", 0, 30)
    ->Name("BM_IIgsSystemDisk35Boot")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A program of our own in place of the system ROM keeps the sound hardware
// interrupting: the sound chip's oscillators ending their waves, or a
// Mockingboard's 6522 timers. 20 emulated seconds per iteration.
void BM_IIgsInterruptDrivenSound(benchmark::State& state, bool mockingboard) {
  const std::vector<uint8_t> rom =
      mockingboard ? k7m::iigs::test::timerProgram() : k7m::iigs::test::soundProgram();
  constexpr int CHUNK = 800;
  constexpr int CHUNKS = 60 * 20;
  std::vector<float> audio(CHUNK * 2);
  uint64_t interrupts = 0;
  for (auto _ : state) {
    auto machine = std::make_unique<k7m::iigs::IIgsMachine>(256 * 1024);
    machine->init(rom.data(), rom.size(), roms::ROM_CHAR.data(), roms::ROM_CHAR.size());
    if (mockingboard) {
      machine->setSlotCard(4, "mockingboard");
      machine->setSlotInternal(4, false);
    }
    for (int i = 0; i < CHUNKS; ++i) {
      machine->generateStereoAudioSamples(audio.data(), CHUNK);
      machine->clearFrameReady();
      machine->consumeFrameSamples();
    }
    interrupts += machine->cpu->interruptCount;
  }
  state.counters["emulated_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * CHUNKS / 60.0, benchmark::Counter::kIsRate);
  state.counters["interrupts"] = static_cast<double>(interrupts) / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_IIgsInterruptDrivenSound, SoundChip, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IIgsInterruptDrivenSound, Mockingboard, true)->Unit(benchmark::kMillisecond);

}  // namespace
