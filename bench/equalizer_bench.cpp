#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "host/equalizer.h"

using k7m::native::Equalizer;

namespace {

// One audio chunk (800 stereo frames at 48,000 Hz) through the equalizer, as
// the render thread runs it, with a given number of bands switched on.
void BM_EqualizerChunk(benchmark::State& state) {
  Equalizer equalizer(48000.0);
  Equalizer::Settings settings;
  settings.enabled = true;
  settings.preamp = -2.0f;
  for (int k = 0; k < state.range(0); ++k) settings.gains[static_cast<size_t>(k)] = (k % 2 == 0) ? 4.0f : -3.0f;
  equalizer.set(settings);
  std::vector<float> chunk(1600);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
  for (auto _ : state) {
    equalizer.process(chunk.data(), 800);
    benchmark::DoNotOptimize(chunk.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 800);
}
BENCHMARK(BM_EqualizerChunk)->Arg(0)->Arg(3)->Arg(10);

}  // namespace
