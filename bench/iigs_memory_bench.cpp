// IIgs memory map access cost, in ns per access: fast RAM through the page
// tables, bank $00 with its writes shadowed into the Mega II, the Mega II's
// bank $E1, the ROM, and one super hi-res frame drawn from memory; and the
// real ROM 01 starting up on the whole machine ("emulated_cycles" is 1 MHz
// cycles per second of wall time).
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/iigs/iigs_machine.h"
#include "core/iigs/iigs_memory.h"
#include "core/iigs/iigs_video.h"
#include "core/video.h"

namespace {

using k7m::iigs::IIgsMemory;

constexpr size_t FOUR_MB = 4u * 1024 * 1024;

template <uint32_t Bank, uint32_t Span, bool Write>
void access(benchmark::State& state, IIgsMemory& memory) {
  uint32_t offset = 0;
  uint32_t sum = 0;
  for (auto _ : state) {
    const uint32_t address = (Bank << 16) | offset;
    if constexpr (Write) {
      memory.write(address, static_cast<uint8_t>(offset));
    } else {
      sum += memory.read(address);
    }
    offset = (offset + 97) % Span;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_IIgsReadFastRam(benchmark::State& state) {
  auto memory = std::make_unique<IIgsMemory>(FOUR_MB);
  access<0x12, 0x10000, false>(state, *memory);
}
BENCHMARK(BM_IIgsReadFastRam);

void BM_IIgsWriteFastRam(benchmark::State& state) {
  auto memory = std::make_unique<IIgsMemory>(FOUR_MB);
  access<0x12, 0x10000, true>(state, *memory);
}
BENCHMARK(BM_IIgsWriteFastRam);

void BM_IIgsReadBank00(benchmark::State& state) {
  auto memory = std::make_unique<IIgsMemory>(FOUR_MB);
  access<0x00, 0xC000, false>(state, *memory);
}
BENCHMARK(BM_IIgsReadBank00);

// Text page 1 and the two hi-res pages: every store is shadowed.
void BM_IIgsWriteBank00Shadowed(benchmark::State& state) {
  auto memory = std::make_unique<IIgsMemory>(FOUR_MB);
  uint32_t offset = 0;
  for (auto _ : state) {
    memory->write(0x2000 + offset, static_cast<uint8_t>(offset));
    offset = (offset + 97) % 0x4000;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IIgsWriteBank00Shadowed);

// Bank $00 below $C000 with the shadowed pages mixed in as a program meets them.
void BM_IIgsWriteBank00Mixed(benchmark::State& state) {
  auto memory = std::make_unique<IIgsMemory>(FOUR_MB);
  access<0x00, 0xC000, true>(state, *memory);
}
BENCHMARK(BM_IIgsWriteBank00Mixed);

void BM_IIgsReadBankE1(benchmark::State& state) {
  auto memory = std::make_unique<IIgsMemory>(FOUR_MB);
  access<0xE1, 0xC000, false>(state, *memory);
}
BENCHMARK(BM_IIgsReadBankE1);

void BM_IIgsWriteBankE1(benchmark::State& state) {
  auto memory = std::make_unique<IIgsMemory>(FOUR_MB);
  access<0xE1, 0xC000, true>(state, *memory);
}
BENCHMARK(BM_IIgsWriteBankE1);

void BM_IIgsReadRom(benchmark::State& state) {
  static uint8_t rom[0x20000] = {};
  auto memory = std::make_unique<IIgsMemory>(FOUR_MB);
  memory->loadROM(rom, sizeof rom);
  access<0xFF, 0x10000, false>(state, *memory);
}
BENCHMARK(BM_IIgsReadRom);

void BM_IIgsSuperHiResFrame(benchmark::State& state) {
  auto memory = std::make_unique<IIgsMemory>(FOUR_MB);
  k7m::Video megaII(*memory->megaII);
  k7m::iigs::IIgsVideo video(megaII, *memory);
  memory->write(0xC029, 0x80);
  for (uint32_t i = 0; i < 0x8000; ++i) memory->poke(0xE12000 + i, static_cast<uint8_t>(i * 13));
  for (auto _ : state) {
    video.drawLinesTo(262);
    video.finishFrame();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IIgsSuperHiResFrame);

std::vector<uint8_t> romImage() {
  const char* dir = std::getenv("TESSAN_ROM_DIR");
  const std::string path = std::string(dir && *dir ? dir : TESSAN_DEFAULT_ROM_DIR) + "/apple2gs-rom01.rom";
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Two seconds of start-up from power-on: the memory tests, the slot scan and
// the start-up screen.
void BM_IIgsRomStartUp(benchmark::State& state) {
  const std::vector<uint8_t> rom = romImage();
  if (rom.size() != 0x20000) {
    state.SkipWithError("apple2gs-rom01.rom not found");
    return;
  }
  auto machine = std::make_unique<k7m::iigs::IIgsMachine>(FOUR_MB);
  uint64_t cycles = 0;
  for (auto _ : state) {
    machine->init(rom.data(), rom.size(), nullptr, 0);
    machine->runCycles(static_cast<int32_t>(2 * IIgsMemory::CLOCK_HZ));
    cycles += machine->memory->cycles;
  }
  state.counters["emulated_cycles"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IIgsRomStartUp)->Unit(benchmark::kMillisecond);

}  // namespace
