// Cost of one emulated second of sound, reported as a fraction of real time
// ("fraction_of_real_time": 0.01 means one second of audio takes 10 ms).
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/cards/mockingboard_card.h"
#include "core/machine_profile.h"
#include "core/speaker.h"

namespace {

// 800 sample pairs times 60 chunks make 48,000 a second, and 60 times 17,050 cycles make
// 1,023,000, about the Apple II's clock rate.
constexpr int CHUNK = 800;
constexpr int CHUNKS_PER_SECOND = 60;
constexpr uint64_t CHUNK_CYCLES = 17050;

// The cycle callback captures this, so a Board must stay where it was built: a copy or a move
// would leave the card reading the old object's clock.
struct Board {
  k7m::MockingboardCard card;
  uint64_t cycle = 0;
  Board() {
    card.setSound({.phaseLock = true, .mono = false});
    card.setCycleCallback([this] { return cycle; });
    card.update(0);
    for (uint8_t via : {uint8_t{0x00}, uint8_t{0x80}}) {
      // Registers 3 and 2 of a 6522 set the direction of ports A and B. They come first so that
      // the port writes below reach the sound chip, which is then reset (0x00) and released
      // (0x04).
      write(via, 3, 0xFF);
      write(via, 2, 0x07);
      write(via, 0, 0x00);
      write(via, 0, 0x04);
      const uint8_t regs[][2] = {{0, 0x40}, {1, 0x01}, {2, 0x77}, {3, 0x00},  {4, 0x21},  {5, 0x02},  {6, 0x0F},
                                 {7, 0x30}, {8, 0x0F}, {9, 0x0C}, {10, 0x10}, {11, 0x80}, {12, 0x00}, {13, 0x0E}};
      // Each pair takes six writes: the register number on port A, latched by 0x07, then the
      // value, strobed by 0x06, with port B back to the idle 0x04 after both.
      for (const auto& r : regs) {
        write(via, 1, r[0]);
        write(via, 0, 0x07);
        write(via, 0, 0x04);
        // The second chip gets each value plus 3, so register 0 holds 0x40 on one and 0x43 on the
        // other and the two do not play alike.
        write(via, 1, static_cast<uint8_t>(r[1] + (via ? 3 : 0)));
        write(via, 0, 0x06);
        write(via, 0, 0x04);
      }
    }
  }
  void write(uint8_t via, uint8_t reg, uint8_t value) {
    // Time moves before the write, 4 cycles for each. The constructor makes 2 * (4 + 14 * 6) = 176
    // writes, so the clock stands at 704 when it ends.
    cycle += 4;
    card.writeROM(static_cast<uint8_t>(via | reg), value);
  }
  // One chunk of machine time in 4-cycle instructions, as the run loop does.
  void runChunk() {
    // 17,050 is not a multiple of 4, so the loop runs 4,263 steps and a chunk really lasts 17,052
    // cycles.
    const uint64_t end = cycle + CHUNK_CYCLES;
    while (cycle < end) {
      cycle += 4;
      card.update(4);
    }
  }
};

// The flags turn 1.0 into elapsed time divided by iterations: 100 iterations in 1 s give 0.01.
// That is a fraction of real time just because an iteration emulates one second.
void setRealTimeCounter(benchmark::State& state) {
  state.counters["fraction_of_real_time"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MockingboardOneSecond(benchmark::State& state) {
  Board board;
  std::vector<float> out(2 * CHUNK);
  for (auto _ : state) {
    for (int c = 0; c < CHUNKS_PER_SECOND; ++c) {
      board.runChunk();
      board.card.consumeStereoSamples(out.data(), CHUNK);
    }
    benchmark::DoNotOptimize(out.data());
  }
  setRealTimeCounter(state);
}
BENCHMARK(BM_MockingboardOneSecond)->Unit(benchmark::kMillisecond);

// The speaker alone: a 1 kHz square wave from timed flips.
void BM_SpeakerOneSecond(benchmark::State& state) {
  k7m::Audio audio(k7m::APPLE_IIE_PROFILE);
  std::vector<float> out(2 * CHUNK);
  uint64_t end = 0;
  double next = 0.0;
  for (auto _ : state) {
    for (int c = 0; c < CHUNKS_PER_SECOND; ++c) {
      end += CHUNK_CYCLES;
      // next keeps its half cycle between flips, so the truncated times run 0, 511, 1023, 1534 and
      // the pitch does not drift.
      for (; next < static_cast<double>(end); next += 511.5) audio.toggleSpeaker(static_cast<uint64_t>(next));
      audio.generateStereoSamples(out.data(), CHUNK, end);
    }
    benchmark::DoNotOptimize(out.data());
  }
  setRealTimeCounter(state);
}
BENCHMARK(BM_SpeakerOneSecond)->Unit(benchmark::kMillisecond);

// Worst case for the speaker: a toggle every 4 cycles at speed 8.
void BM_SpeakerTightLoopAtSpeed8(benchmark::State& state) {
  k7m::Audio audio(k7m::APPLE_IIE_PROFILE);
  audio.setSpeedMultiplier(8);
  std::vector<float> out(2 * CHUNK);
  uint64_t end = 0;
  for (auto _ : state) {
    for (int c = 0; c < CHUNKS_PER_SECOND; ++c) {
      const uint64_t start = end;
      // A chunk covers 136,400 cycles here, which makes 34,100 toggles; being a multiple of 4, it
      // keeps the spacing even across chunks.
      end += 8 * CHUNK_CYCLES;
      for (uint64_t t = start; t < end; t += 4) audio.toggleSpeaker(t);
      audio.generateStereoSamples(out.data(), CHUNK, end);
    }
    benchmark::DoNotOptimize(out.data());
  }
  setRealTimeCounter(state);
}
BENCHMARK(BM_SpeakerTightLoopAtSpeed8)->Unit(benchmark::kMillisecond);

// The full audio path: speaker flips mixed with both Mockingboard chips.
void BM_SpeakerWithMockingboardOneSecond(benchmark::State& state) {
  Board board;
  k7m::Audio audio(k7m::APPLE_IIE_PROFILE);
  audio.setMockingboard(&board.card);
  std::vector<float> out(2 * CHUNK);
  // Flips start at the board's clock, already past zero after its setup, so that both sources
  // share one timeline.
  double next = static_cast<double>(board.cycle);
  for (auto _ : state) {
    for (int c = 0; c < CHUNKS_PER_SECOND; ++c) {
      // The board runs first because its clock then bounds the flips and ends the audio chunk.
      board.runChunk();
      for (; next < static_cast<double>(board.cycle); next += 511.5) audio.toggleSpeaker(static_cast<uint64_t>(next));
      audio.generateStereoSamples(out.data(), CHUNK, board.cycle);
    }
    benchmark::DoNotOptimize(out.data());
  }
  setRealTimeCounter(state);
}
BENCHMARK(BM_SpeakerWithMockingboardOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
