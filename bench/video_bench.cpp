// Cost of the picture: whole frames of the video generator in composite
// colour, driven as the run loop drives it (a catch-up call every few cycles,
// then the frame's end). "items_per_second" is frames per second; the machine
// needs 60, so 6,000 means the picture costs 1% of a frame's time.
#include <cstdint>
#include <random>

#include <benchmark/benchmark.h>

#include "core/machine_profile.h"
#include "core/mmu.h"
#include "core/roms/roms.h"
#include "core/video.h"

namespace {

constexpr uint64_t FRAME_CYCLES = 17030;
constexpr uint64_t CYCLES_PER_INSTRUCTION = 4;

struct Screen {
  k7m::MMU mmu{k7m::APPLE_IIE_PROFILE};
  k7m::Video video{mmu};
  uint64_t cycle = 0;

  explicit Screen(bool hires) {
    mmu.loadROM(nullptr, 0, roms::ROM_CHAR.data(), roms::ROM_CHAR.size());
    std::mt19937 rng(42);
    for (uint32_t a = 0x400; a < 0x6000; ++a) {
      mmu.writeRAM(static_cast<uint16_t>(a), static_cast<uint8_t>(rng()), false);
      mmu.writeRAM(static_cast<uint16_t>(a), static_cast<uint8_t>(0xA0 + rng() % 64), true);
    }
    if (hires) {
      mmu.write(0xC050, 0);
      mmu.write(0xC057, 0);
    } else {
      mmu.write(0xC00D, 0);
    }
    video.setColorMode(k7m::VideoColorMode::CompositeColor);
    // Two frames so the colour decision of the measured ones is settled.
    frame();
    frame();
  }

  void frame() {
    video.beginNewFrame(cycle);
    const uint64_t end = cycle + FRAME_CYCLES;
    for (uint64_t c = cycle; c < end; c += CYCLES_PER_INSTRUCTION) video.renderUpToCycle(c);
    video.renderFrame();
    cycle = end;
  }
};

// changing: one byte on every line differs from the last frame, so no line
// keeps its decoded pixels (a still screen decodes nothing).
void runFrames(benchmark::State& state, bool hires, bool changing = false) {
  Screen screen(hires);
  uint8_t stamp = 0;
  for (auto _ : state) {
    if (changing) {
      ++stamp;
      for (int line = 0; line < 192; ++line) {
        const uint16_t row = static_cast<uint16_t>(((line & 7) << 10) | (((line >> 3) & 7) << 7) | ((line >> 6) * 40));
        screen.mmu.writeRAM(static_cast<uint16_t>(0x2000 + row + 20), stamp, false);
      }
    }
    screen.frame();
    benchmark::DoNotOptimize(screen.video.frontBuffer()[1000]);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HiResCompositeFrame(benchmark::State& state) { runFrames(state, true); }
void BM_Text80CompositeFrame(benchmark::State& state) { runFrames(state, false); }

void BM_HiResCompositeFrameEveryLineChanging(benchmark::State& state) { runFrames(state, true, true); }

BENCHMARK(BM_HiResCompositeFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HiResCompositeFrameEveryLineChanging)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Text80CompositeFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
