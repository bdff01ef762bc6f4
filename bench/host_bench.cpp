#include <benchmark/benchmark.h>

#include <vector>

#include "core/machine_profile.h"
#include "host/emulation.h"
#include "host/machine_host.h"

namespace {

using k7m::MachineId;
using k7m::host::MachineHost;
using k7m::native::Emulation;

// One render call of 512 frames as the sound device asks for it: ring drain,
// gain, drive click and equalizer (switched off).
void BM_RenderCall(benchmark::State& state) {
  Emulation emulation;
  std::vector<float> out(1024);
  for (auto _ : state) {
    emulation.ringWrite.store(emulation.ringWrite.load() + 512);
    emulation.driveSounds.trigger.fetch_add(1);
    emulation.render(out.data(), 512);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_RenderCall);

// A debugger listing: 40 lines placed so that 10 precede the address.
void BM_DisassembleRange(benchmark::State& state) {
  MachineHost host;
  if (!k7m::isMachineRunnable(MachineId::AppleIIe) || !host.setMachine(MachineId::AppleIIe)) {
    state.SkipWithError("no IIe firmware");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(host.disassembleRange(0xFA62, 10, 40));
}
BENCHMARK(BM_DisassembleRange);

// One emulation chunk of a IIe (800 frames of sound, 1/60 second).
void BM_HostChunk(benchmark::State& state) {
  MachineHost host;
  if (!k7m::isMachineRunnable(MachineId::AppleIIe) || !host.setMachine(MachineId::AppleIIe)) {
    state.SkipWithError("no IIe firmware");
    return;
  }
  host.reset();
  std::vector<float> chunk(1600);
  for (auto _ : state) {
    host.generateStereoAudioSamples(chunk.data(), 800);
    benchmark::DoNotOptimize(host.consumeFrameSamples());
  }
}
BENCHMARK(BM_HostChunk);

}  // namespace
