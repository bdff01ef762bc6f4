#include <benchmark/benchmark.h>

#include "core/machine_debug.h"
#include "core/profiler.h"

namespace {

// The per-instruction test with nothing armed: the path every instruction
// takes in a normal run.
void BM_ShouldBreakBeforeNothingArmed(benchmark::State& state) {
  k7m::MachineDebug debug;
  uint32_t pc = 0x0300;
  for (auto _ : state) {
    benchmark::DoNotOptimize(debug.shouldBreakBefore(pc, 0xF0));
    pc = (pc + 3) & 0xFFFF;
  }
}
BENCHMARK(BM_ShouldBreakBeforeNothingArmed);

// A few address breakpoints that the program never reaches.
void BM_ShouldBreakBeforeBreakpointsElsewhere(benchmark::State& state) {
  k7m::MachineDebug debug;
  for (uint32_t a : {0x0800u, 0x2000u, 0x6000u, 0xC600u, 0xFA62u}) debug.addBreakpoint(a);
  uint32_t pc = 0x0300;
  for (auto _ : state) {
    benchmark::DoNotOptimize(debug.shouldBreakBefore(pc, 0xF0));
    pc = 0x0300 + ((pc + 3) & 0xFF);
  }
}
BENCHMARK(BM_ShouldBreakBeforeBreakpointsElsewhere);

// One range and one stack range, the PC moving outside both.
void BM_ShouldBreakBeforeRanges(benchmark::State& state) {
  k7m::MachineDebug debug;
  debug.addBreakpointRange(0x2000, 0x3FFF, false);
  debug.addStackBreakpoint(0x00, 0x10, false);
  uint32_t pc = 0x0300;
  for (auto _ : state) {
    benchmark::DoNotOptimize(debug.shouldBreakBefore(pc, 0xF0));
    pc = 0x0300 + ((pc + 3) & 0xFF);
  }
}
BENCHMARK(BM_ShouldBreakBeforeRanges);

// Profiling a tight loop with a subroutine call in it.
void BM_ProfilerRecord(benchmark::State& state) {
  k7m::Profiler prof;
  for (auto _ : state) {
    prof.record(0x0300, 0xA9, 0x0302, 0x1FF, 0x1FF, false, 2);
    prof.record(0x0302, 0x20, 0x1000, 0x1FF, 0x1FD, false, 6);
    prof.record(0x1000, 0xE8, 0x1001, 0x1FD, 0x1FD, false, 2);
    prof.record(0x1001, 0x60, 0x0305, 0x1FD, 0x1FF, false, 6);
    prof.record(0x0305, 0x4C, 0x0300, 0x1FF, 0x1FF, false, 3);
  }
  state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_ProfilerRecord);

}  // namespace
