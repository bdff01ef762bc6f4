// Emulated speed of the processor alone: Klaus Dormann's functional test on
// a flat 64 KB RAM bus through the processor's std::function bus callbacks.
// The "emulated_MHz" counter is emulated cycles per second of wall time.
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

std::vector<uint8_t> loadFunctionalTest() {
    const char* dir = std::getenv("TESSAN_TESTDATA_DIR");
    const std::string base = dir ? dir : TESSAN_DEFAULT_TESTDATA_DIR;
    std::ifstream in(base + "/cpu6502/6502_functional_test.bin", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes;
}

void runFunctionalTest(benchmark::State& state, k7m::CPUVariant variant) {
    const std::vector<uint8_t> image = loadFunctionalTest();
    if (image.size() != 65536) {
        state.SkipWithError("6502_functional_test.bin not found (set TESSAN_TESTDATA_DIR)");
        return;
    }
    std::array<uint8_t, 65536> memory{};
    std::copy(image.begin(), image.end(), memory.begin());
    k7m::CPU6502 cpu([&memory](uint16_t a) { return memory[a]; },
                     [&memory](uint16_t a, uint8_t v) { memory[a] = v; }, variant);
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
                // The test ended in its success (or a failure) trap: start over.
                std::copy(image.begin(), image.end(), memory.begin());
                cpu.PC = 0x0400;
                ++restarts;
            }
        }
        cycles += SLICE;
    }
    state.counters["emulated_MHz"] =
        benchmark::Counter(static_cast<double>(cycles) / 1e6, benchmark::Counter::kIsRate);
    state.counters["restarts"] = static_cast<double>(restarts);
}

void BM_CPU6502_FunctionalTest_NMOS(benchmark::State& state) {
    runFunctionalTest(state, k7m::CPUVariant::NMOS6502);
}

void BM_CPU6502_FunctionalTest_65C02(benchmark::State& state) {
    runFunctionalTest(state, k7m::CPUVariant::CMOS65C02);
}

}  // namespace

BENCHMARK(BM_CPU6502_FunctionalTest_NMOS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CPU6502_FunctionalTest_65C02)->Unit(benchmark::kMillisecond);
