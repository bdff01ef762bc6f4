// How fast the images serve the Disk II sequencer: one readBit per bit cell
// (a revolution is about 51,000 to 55,000 cells), one readTick per step on
// flux tracks, and the cost of folding a written track back into sectors.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/disk/dsk_disk_image.h"
#include "core/disk/woz_disk_image.h"

namespace {

using namespace k7m;

std::vector<uint8_t> patterned() {
  std::vector<uint8_t> bytes(DiskImage::SECTOR_IMAGE_SIZE);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 256);
  return bytes;
}

void SectorImageReadBit(benchmark::State& state) {
  const auto bytes = patterned();
  DskDiskImage image;
  image.load(bytes.data(), bytes.size(), "bench.dsk");
  image.setQuarterTrack(68);
  unsigned ones = 0;
  for (auto _ : state) {
    for (int i = 0; i < 54944; ++i) ones += image.readBit();
  }
  benchmark::DoNotOptimize(ones);
  state.SetItemsProcessed(state.iterations() * 54944);
}
BENCHMARK(SectorImageReadBit);

void WozBitTrackReadBit(benchmark::State& state) {
  WozDiskImage image;
  image.createBlank();
  image.setQuarterTrack(68);
  unsigned ones = 0;
  for (auto _ : state) {
    for (int i = 0; i < 51200; ++i) ones += image.readBit();
  }
  benchmark::DoNotOptimize(ones);
  state.SetItemsProcessed(state.iterations() * 51200);
}
BENCHMARK(WozBitTrackReadBit);

void SectorImageReadBackAfterWrite(benchmark::State& state) {
  const auto bytes = patterned();
  DskDiskImage image;
  image.load(bytes.data(), bytes.size(), "bench.dsk");
  size_t size = 0;
  for (auto _ : state) {
    // The first cell of a track is the first 1 of its leading sync gap, so
    // writing a 1 there dirties the track without changing it.
    image.resetState();
    image.setQuarterTrack(68);
    image.writeBit(1);
    if (image.getSectorData(&size) == nullptr) state.SkipWithError("track did not read back");
  }
}
BENCHMARK(SectorImageReadBackAfterWrite);

}  // namespace
