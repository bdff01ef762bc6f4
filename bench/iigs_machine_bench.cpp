// The whole IIgs booting ProDOS 2.4.3 from the 5.25-inch drive and idling at
// its selector, driven the way the host drives it: 800-frame audio chunks
// with the frames handed off. "emulated_x" is emulated seconds per second of
// wall time.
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

void BM_IIgsProDOSBootAndIdle(benchmark::State& state) {
  const auto rom = readFile("TESSAN_ROM_DIR", TESSAN_DEFAULT_ROM_DIR, "apple2gs-rom01.rom");
  const auto disk = readFile("TESSAN_TESTDATA_DIR", TESSAN_DEFAULT_TESTDATA_DIR, "disks/prodos-2.4.3.po");
  if (rom.empty() || disk.empty()) {
    state.SkipWithError("apple2gs-rom01.rom or disks/prodos-2.4.3.po missing");
    return;
  }
  constexpr int CHUNK = 800;
  constexpr int CHUNKS = 60 * 20;  // 20 emulated seconds
  std::vector<float> audio(CHUNK * 2);
  for (auto _ : state) {
    auto machine = std::make_unique<k7m::iigs::IIgsMachine>(1024 * 1024);
    machine->init(rom.data(), rom.size(), roms::ROM_CHAR.data(), roms::ROM_CHAR.size());
    machine->insertDisk(0, disk.data(), disk.size(), "prodos-2.4.3.po");
    for (int i = 0; i < CHUNKS; ++i) {
      machine->generateStereoAudioSamples(audio.data(), CHUNK);
      if (machine->isFrameReady()) {
        benchmark::DoNotOptimize(machine->framebuffer());
        machine->clearFrameReady();
      }
      machine->consumeFrameSamples();
    }
  }
  state.counters["emulated_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * CHUNKS / 60.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IIgsProDOSBootAndIdle)->Unit(benchmark::kMillisecond)->Iterations(1);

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
