// Emulated speed of the 65C816 alone on a flat 16 MB RAM bus, through the
// processor's std::function bus callbacks. The "emulated_cycles" counter is
// emulated cycles per second of wall time (printed as a rate, M/s is MHz).
//   EmulationMode: Klaus Dormann's 6502 functional test in emulation mode.
//   NativeMode: a loop of 16-bit long-indexed arithmetic, a subroutine in
//   another bank with direct-page work, and a 256-byte block move.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/iigs/cpu65816.h"

namespace {

std::vector<uint8_t> loadFunctionalTest() {
  const char* dir = std::getenv("TESSAN_TESTDATA_DIR");
  const std::string base = dir ? dir : TESSAN_DEFAULT_TESTDATA_DIR;
  std::ifstream in(base + "/cpu6502/6502_functional_test.bin", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

k7m::CPU65816 makeCpu(std::vector<uint8_t>& memory) {
  uint8_t* ram = memory.data();
  return k7m::CPU65816([ram](uint32_t a) { return ram[a]; }, [ram](uint32_t a, uint8_t v) { ram[a] = v; });
}

constexpr uint64_t SLICE = 1'000'000;  // cycles per benchmark iteration

void BM_CPU65816_EmulationMode(benchmark::State& state) {
  const std::vector<uint8_t> image = loadFunctionalTest();
  if (image.size() != 65536) {
    state.SkipWithError("6502_functional_test.bin not found (set TESSAN_TESTDATA_DIR)");
    return;
  }
  std::vector<uint8_t> memory(1u << 24, 0);
  std::copy(image.begin(), image.end(), memory.begin());
  k7m::CPU65816 cpu = makeCpu(memory);
  cpu.pc = 0x0400;
  uint64_t cycles = 0;
  for (auto _ : state) {
    const uint64_t end = cpu.totalCycles + SLICE;
    while (cpu.totalCycles < end) {
      const uint16_t before = cpu.pc;
      cpu.executeInstruction();
      if (cpu.pc == before) {
        // The success (or a failure) trap: start over.
        std::copy(image.begin(), image.end(), memory.begin());
        cpu.pc = 0x0400;
      }
    }
    cycles += SLICE;
  }
  state.counters["emulated_cycles"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}

void BM_CPU65816_NativeMode(benchmark::State& state) {
  std::vector<uint8_t> memory(1u << 24, 0);
  const std::vector<uint8_t> main = {
      0x18, 0xFB, 0xC2, 0x30,  // $2000: CLC, XCE, REP #$30
      0xA2, 0x00, 0x00,        // $2004: LDX #$0000
      0xBF, 0x00, 0x00, 0x7E,  // $2007: LDA $7E0000,X
      0x69, 0x34, 0x12,        //        ADC #$1234
      0x9F, 0x00, 0x00, 0x7F,  //        STA $7F0000,X
      0xE8, 0xE8,              //        INX, INX
      0xE0, 0x00, 0x01,        //        CPX #$0100
      0xD0, 0xEE,              //        BNE $2007
      0x22, 0x00, 0x00, 0x01,  //        JSL $010000
      0xA9, 0xFF, 0x00,        //        LDA #$00FF
      0xA2, 0x00, 0x10,        //        LDX #$1000
      0xA0, 0x00, 0x20,        //        LDY #$2000
      0x54, 0x7F, 0x7E,        //        MVN $7E,$7F
      0x4C, 0x04, 0x20,        //        JMP $2004
  };
  const std::vector<uint8_t> sub = {
      0x0B, 0xA9, 0x00, 0x03, 0x5B,  // $01/0000: PHD, LDA #$0300, TCD
      0xA5, 0x10, 0x0A, 0x85, 0x12,  //           LDA $10, ASL A, STA $12
      0xE6, 0x14, 0x2B, 0x6B,        //           INC $14, PLD, RTL
  };
  std::copy(main.begin(), main.end(), memory.begin() + 0x2000);
  std::copy(sub.begin(), sub.end(), memory.begin() + 0x010000);
  k7m::CPU65816 cpu = makeCpu(memory);
  cpu.pc = 0x2000;
  uint64_t cycles = 0;
  for (auto _ : state) {
    const uint64_t end = cpu.totalCycles + SLICE;
    while (cpu.totalCycles < end) {
      cpu.executeInstruction();
    }
    cycles += SLICE;
  }
  if (cpu.emulation || cpu.stopped) {
    state.SkipWithError("the native-mode loop left its path");
  }
  state.counters["emulated_cycles"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_CPU65816_EmulationMode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CPU65816_NativeMode)->Unit(benchmark::kMillisecond);
