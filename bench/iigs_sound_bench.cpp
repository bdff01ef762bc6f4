// The Ensoniq DOC with all 32 oscillators sounding, one emulated second per
// iteration, reported as a fraction of real time ("fraction_of_real_time":
// 0.01 means one second of sound takes 10 ms).
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/iigs/iigs_sound.h"

namespace {

constexpr int CHUNK = 800;
constexpr int CHUNKS_PER_SECOND = 60;
constexpr uint32_t CHUNK_CYCLES = 17050;

void reg(k7m::iigs::IIgsSound& doc, int r, int value) {
  doc.writeControl(0x00);
  doc.writeAddressLow(static_cast<uint8_t>(r));
  doc.writeData(static_cast<uint8_t>(value));
}

// Every oscillator free-running over its own table, sizes and resolutions
// mixed, a few odd ones modulating their neighbours and one swapping pair.
void setUp(k7m::iigs::IIgsSound& doc) {
  doc.writeControl(0x60);
  doc.writeAddressLow(0);
  doc.writeAddressHigh(0);
  for (int i = 0; i < 65536; ++i) doc.writeData(static_cast<uint8_t>(128 + 120 * std::sin(i * 0.0491)) | 1);
  reg(doc, 0xE1, 0x3E);
  for (int n = 0; n < 32; ++n) {
    const int size = n % 8;
    reg(doc, 0x00 + n, 0x40 + 13 * n);
    reg(doc, 0x20 + n, 1 + n % 5);
    reg(doc, 0x40 + n, 200);
    reg(doc, 0x80 + n, (n * 8) & 0xFF);
    reg(doc, 0xC0 + n, (size << 3) | ((n / 8) % 8));
  }
  for (int n = 0; n < 32; ++n) {
    int mode = 0;
    if (n == 5 || n == 13) mode = 2;
    if (n == 20 || n == 21) mode = 3;
    reg(doc, 0xA0 + n, (mode << 1) | (n == 21 ? 1 : 0) | 0x08);
  }
}

void BM_EnsoniqAllOscillatorsOneSecond(benchmark::State& state) {
  k7m::iigs::IIgsSound doc;
  setUp(doc);
  std::vector<float> out(2 * CHUNK);
  for (auto _ : state) {
    for (int c = 0; c < CHUNKS_PER_SECOND; ++c) {
      // One call per instruction, as the machine's step does.
      for (uint32_t done = 0; done < CHUNK_CYCLES; done += 3) doc.advance(3);
      doc.generateSamples(out.data(), CHUNK, 48000);
      // The guest's interrupt handler takes what ended.
      while (doc.interruptPending()) doc.readDocRegister(0xE0);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["fraction_of_real_time"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EnsoniqAllOscillatorsOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
