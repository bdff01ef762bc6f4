// The Disk II sequencer in the shape the guest drives it: a read loop polls
// the data latch every few cycles, and every poll catches the sequencer up.
// Items are emulated processor cycles.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/disk/disk_controller.h"
#include "core/disk/woz_disk_image.h"

namespace {

using namespace k7m;

std::vector<uint8_t> patterned() {
  std::vector<uint8_t> bytes(DiskImage::SECTOR_IMAGE_SIZE);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 256);
  return bytes;
}

void pollLatch(benchmark::State& state, Disk2Card& card) {
  const int gap = static_cast<int>(state.range(0));
  card.readIO(9);
  card.readIO(0xE);
  card.readIO(0xC);
  unsigned seen = 0;
  constexpr int CYCLES = 200'000;  // about one revolution
  for (auto _ : state) {
    for (int c = 0; c < CYCLES; c += gap) {
      card.update(gap);
      seen += card.readIO(0xC) >> 7;
    }
  }
  benchmark::DoNotOptimize(seen);
  state.SetItemsProcessed(state.iterations() * CYCLES);
}

void SectorImageLatchPolling(benchmark::State& state) {
  const auto bytes = patterned();
  Disk2Card card;
  card.insertDisk(0, bytes.data(), bytes.size(), "bench.dsk");
  pollLatch(state, card);
}
BENCHMARK(SectorImageLatchPolling)->Arg(4)->Arg(7)->Arg(1000);

void WozImageLatchPolling(benchmark::State& state) {
  Disk2Card card;
  card.insertBlankDisk(0);
  pollLatch(state, card);
}
BENCHMARK(WozImageLatchPolling)->Arg(7);

}  // namespace
