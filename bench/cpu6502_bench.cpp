// Emulated speed of the processor alone on a flat 64 KB RAM bus through the
// processor's std::function bus callbacks: Klaus Dormann's functional test on
// the NMOS 6502 and his extended-opcode test on the 65C02.
// The "emulated_cycles" counter is emulated cycles per second of wall time
// (printed as a rate: M/s reads as MHz).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/cpu6502.h"

namespace {

std::vector<uint8_t> loadTestImage(const char* name) {
  const char* dir = std::getenv("TESSAN_TESTDATA_DIR");
  const std::string base = dir ? dir : TESSAN_DEFAULT_TESTDATA_DIR;
  std::ifstream in(base + "/cpu6502/" + name, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes;
}

// Each variant runs the test program written for it, from $0400, and starts
// over when it reaches its success trap. Any other trap is a failure.
struct TestProgram {
  const char* file;
  uint16_t successTrap;
};

void runFunctionalTest(benchmark::State& state, k7m::CPUVariant variant, TestProgram program) {
  const std::vector<uint8_t> image = loadTestImage(program.file);
  if (image.size() != 65536) {
    state.SkipWithError((std::string(program.file) + " not found (set TESSAN_TESTDATA_DIR)").c_str());
    return;
  }
  std::array<uint8_t, 65536> memory{};
  std::copy(image.begin(), image.end(), memory.begin());
  k7m::CPU6502 cpu([&memory](uint16_t a) { return memory[a]; }, [&memory](uint16_t a, uint8_t v) { memory[a] = v; },
                   variant);
  cpu.PC = 0x0400;

  constexpr uint64_t SLICE = 1'000'000;  // cycles per benchmark iteration
  uint64_t cycles = 0;
  uint64_t restarts = 0;
  for (auto _ : state) {
    const uint64_t end = cpu.totalCycles + SLICE;
    while (cpu.totalCycles < end) {
      const uint16_t before = cpu.PC;
      cpu.executeInstruction();
      if (cpu.PC == before) {
        if (before != program.successTrap) {
          state.SkipWithError("the test program trapped away from its success address");
          return;
        }
        std::copy(image.begin(), image.end(), memory.begin());
        cpu.PC = 0x0400;
        ++restarts;
      }
    }
    cycles += SLICE;
  }
  state.counters["emulated_cycles"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
  state.counters["restarts"] = static_cast<double>(restarts);
}

void BM_CPU6502_FunctionalTest_NMOS(benchmark::State& state) {
  runFunctionalTest(state, k7m::CPUVariant::NMOS6502, {"6502_functional_test.bin", 0x3469});
}

void BM_CPU6502_ExtendedTest_65C02(benchmark::State& state) {
  runFunctionalTest(state, k7m::CPUVariant::CMOS65C02, {"65C02_extended_opcodes_test.bin", 0x24F1});
}

}  // namespace

BENCHMARK(BM_CPU6502_FunctionalTest_NMOS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CPU6502_ExtendedTest_65C02)->Unit(benchmark::kMillisecond);
