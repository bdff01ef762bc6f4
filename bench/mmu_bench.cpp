// Memory-manager access cost: plain RAM and language-card accesses through
// the page tables, the I/O page's slow path, and the processor running the
// IIe firmware (BASIC's idle loop) on the memory manager. "emulated_cycles" is
// emulated cycles per second of wall time.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/cpu6502.h"
#include "core/machine_profile.h"
#include "core/mmu.h"

namespace {

void BM_MmuReadRam(benchmark::State& state) {
  k7m::MMU mmu(k7m::APPLE_IIE_PROFILE);
  uint16_t address = 0;
  // The sum gives the reads a use after the loop; without it the compiler could drop them.
  uint32_t sum = 0;
  for (auto _ : state) {
    sum += mmu.read(address);
    // 97 shares no factor with 0xC000, so the walk touches each address below 0xC000 once before
    // it repeats, and it stays clear of the I/O page that starts there.
    address = static_cast<uint16_t>((address + 97) % 0xC000);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_MmuReadRam);

void BM_MmuWriteAuxRam(benchmark::State& state) {
  k7m::MMU mmu(k7m::APPLE_IIE_PROFILE);
  mmu.write(0xC005, 0);  // RAMWRT
  uint16_t address = 0x0200;
  for (auto _ : state) {
    mmu.write(address, static_cast<uint8_t>(address));
    // Base and modulus keep the writes within 0x0200 to 0xBFFF, because on the IIe pages 0 and 1
    // do not follow RAMWRT. From 0x0200 the next address is 0x0200 + (0x0200 + 97) % 0xBE00 =
    // 0x0461.
    address = static_cast<uint16_t>(0x0200 + (address + 97) % 0xBE00);
  }
}
BENCHMARK(BM_MmuWriteAuxRam);

void BM_MmuReadLanguageCard(benchmark::State& state) {
  k7m::MMU mmu(k7m::APPLE_IIE_PROFILE);
  // On the IIe one read of 0xC083 maps language-card RAM in for reading; enabling writes takes
  // two, and this test never writes.
  mmu.read(0xC083);
  uint16_t address = 0xD000;
  uint32_t sum = 0;
  for (auto _ : state) {
    sum += mmu.read(address);
    address = static_cast<uint16_t>(0xD000 + (address + 97) % 0x3000);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_MmuReadLanguageCard);

void BM_MmuReadKeyboard(benchmark::State& state) {
  k7m::MMU mmu(k7m::APPLE_IIE_PROFILE);
  mmu.hooks.keyboardRead = [] { return uint8_t{0x41}; };
  uint32_t sum = 0;
  for (auto _ : state) sum += mmu.read(0xC000);
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_MmuReadKeyboard);

void BM_MmuFloatingBusStatus(benchmark::State& state) {
  k7m::MMU mmu(k7m::APPLE_IIE_PROFILE);
  uint64_t cycle = 0;
  mmu.hooks.currentCycle = [&] { return cycle; };
  uint32_t sum = 0;
  for (auto _ : state) {
    sum += mmu.read(0xC019);
    // Moving the clock makes successive reads fall at different points of the video frame instead
    // of timing one fixed state.
    cycle += 7;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_MmuFloatingBusStatus);

void BM_MmuIIeFirmwareIdle(benchmark::State& state) {
  const char* dir = std::getenv("TESSAN_ROM_DIR");
  const std::string base = dir ? dir : TESSAN_DEFAULT_ROM_DIR;
  std::ifstream in(base + "/apple2e-enhanced.rom", std::ios::binary);
  const std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing file reads as an empty vector, so this one test catches both an absent and a
  // wrong-sized ROM.
  if (rom.size() != 16384) {
    state.SkipWithError("apple2e-enhanced.rom not found (set TESSAN_ROM_DIR)");
    return;
  }
  k7m::MMU mmu(k7m::APPLE_IIE_PROFILE);
  mmu.loadROM(rom.data(), rom.size(), nullptr, 0);
  k7m::CPU6502 cpu([&](uint16_t a) { return mmu.read(a); }, [&](uint16_t a, uint8_t v) { mmu.write(a, v); },
                   k7m::CPUVariant::CMOS65C02);
  // The clamp matters when nothing is pending: -1 cast to uint64_t would be a huge number. With
  // 1000 total and 4 pending cycles the hook answers 1003.
  mmu.hooks.currentCycle = [&] { return cpu.totalCycles + static_cast<uint64_t>(std::max(cpu.pendingCycles - 1, 0)); };
  cpu.reset();
  uint64_t cycles = 0;
  for (auto _ : state) {
    const uint64_t start = cpu.totalCycles;
    while (cpu.totalCycles - start < 100000) cpu.executeInstruction();
    // The last instruction can run past the 100,000 mark, so the real distance is added.
    cycles += cpu.totalCycles - start;
  }
  state.counters["emulated_cycles"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MmuIIeFirmwareIdle);

}  // namespace
