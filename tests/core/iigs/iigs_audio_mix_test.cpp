// The IIgs's audio-paced run on the whole machine: the time a chunk of
// samples runs, the sound GLU's volume on the speaker, and the limiter that
// keeps the sum of the speaker and the sound chip below full scale, held to
// the documented figures (21.3125 cycles a sample, a step of 1/960 towards
// the cube root of the volume's share of 15 per sample, a limit of 0.98
// recovered at 0.0000833273 of the distance per sample).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/iigs/iigs_machine.h"
#include "core/roms/roms.h"

namespace k7m::iigs {
namespace {

constexpr int CHUNK = 800;
constexpr double GLU_STEP = 0.0010416667;
constexpr double LIMIT = 0.98;
constexpr double LIMITER_RELEASE = 0.0000833273;

// A machine whose ROM clicks the speaker for ever: LDA $C030; BRA -5. The
// ROM is kept here, as the machine reads it in place.
struct Clicking {
  Clicking() : rom(2 * IIgsMemory::BANK_SIZE, 0xEA) {
    const uint8_t program[] = {0xAD, 0x30, 0xC0, 0x80, 0xFB};
    std::copy(std::begin(program), std::end(program), rom.begin() + IIgsMemory::BANK_SIZE + 0xFF00);
    rom[IIgsMemory::BANK_SIZE + 0xFFFC] = 0x00;
    rom[IIgsMemory::BANK_SIZE + 0xFFFD] = 0xFF;
    machine = std::make_unique<IIgsMachine>(256 * 1024);
    machine->init(rom.data(), rom.size(), roms::ROM_CHAR.data(), roms::ROM_CHAR.size());
  }
  IIgsMachine* operator->() const { return machine.get(); }

  std::vector<float> chunk() {
    std::vector<float> samples(2 * CHUNK);
    machine->generateStereoAudioSamples(samples.data(), CHUNK);
    return samples;
  }
  // A sound chip register through the GLU.
  void doc(uint8_t reg, uint8_t value) const {
    machine->memory->write(0xC03C, 0x00);
    machine->memory->write(0xC03E, reg);
    machine->memory->write(0xC03D, value);
  }

  std::vector<uint8_t> rom;
  std::unique_ptr<IIgsMachine> machine;
};

float peak(const std::vector<float>& samples) {
  float p = 0.0f;
  for (float s : samples) p = std::max(p, std::fabs(s));
  return p;
}

// The level after `frames` steps from `from` towards `target`.
double ramped(double from, double target, int frames) {
  return target + (from - target) * std::pow(1.0 - GLU_STEP, frames);
}

TEST(IIgsAudioMix, AChunkRunsTheCyclesItsSamplesSpan) {
  Clicking machine;
  for (int frames : {800, 1, 799, 48000}) {
    SCOPED_TRACE(frames);
    std::vector<float> samples(2 * static_cast<size_t>(frames));
    const uint64_t before = machine->memory->cycles;
    EXPECT_EQ(machine->generateStereoAudioSamples(samples.data(), frames), frames);
    const auto spanned = static_cast<uint64_t>(std::floor(frames * 21.3125));
    // The run ends with the instruction that reaches the count.
    EXPECT_GE(machine->memory->cycles - before, spanned);
    EXPECT_LT(machine->memory->cycles - before, spanned + 8);
  }
}

TEST(IIgsAudioMix, TheGluVolumeScalesTheSpeakerThroughARamp) {
  Clicking machine;
  // Volume 0 from reset: the clicks are silent.
  EXPECT_EQ(peak(machine.chunk()), 0.0f);
  EXPECT_EQ(machine->gluLevel, 0.0f);

  // Volume 15 set before the chunk counts from its first sample.
  machine->memory->write(0xC03C, 0x0F);
  EXPECT_GT(peak(machine.chunk()), 0.0f);
  EXPECT_NEAR(machine->gluLevel, ramped(0.0, 1.0, CHUNK), 1e-4);
  EXPECT_EQ(machine->gluVolume, 15);

  // Volume 8 heads for the cube root of 8/15.
  machine->memory->write(0xC03C, 0x08);
  for (int i = 0; i < 30; ++i) machine.chunk();
  EXPECT_NEAR(machine->gluLevel, std::cbrt(8.0 / 15.0), 1e-4);
}

// A chunk run for no buffer takes as long and leaves the volume changes for
// the next chunk with one, which applies them from its first sample.
TEST(IIgsAudioMix, AChunkWithoutABufferKeepsTheVolumeChangesForTheNext) {
  Clicking machine;
  machine->memory->write(0xC03C, 0x0F);
  const uint64_t before = machine->memory->cycles;
  EXPECT_EQ(machine->generateStereoAudioSamples(nullptr, CHUNK), CHUNK);
  EXPECT_GE(machine->memory->cycles - before, 17050u);
  EXPECT_EQ(machine->volumeLog.size(), 1u);
  EXPECT_EQ(machine->gluLevel, 0.0f);
  machine.chunk();
  EXPECT_TRUE(machine->volumeLog.empty());
  EXPECT_NEAR(machine->gluLevel, ramped(0.0, 1.0, CHUNK), 1e-4);
}

// The sound chip playing a wave of $C0 bytes at full volume on its only
// oscillator sums to 2.125 of full scale: the limiter holds every sample at
// 0.98 and, once the chip is silent, gives the gain back step by step.
TEST(IIgsAudioMix, TheLimiterHoldsTheSumAtItsLimitAndRecovers) {
  Clicking machine;
  machine->memory->write(0xC03C, 0x60);  // sound RAM, incrementing
  machine->memory->write(0xC03E, 0x00);
  machine->memory->write(0xC03F, 0x00);
  for (int i = 0; i < 256; ++i) machine->memory->write(0xC03D, 0xC0);
  machine.doc(0xE1, 0x00);  // one oscillator
  machine.doc(0x00, 0x00);  // frequency $0100
  machine.doc(0x20, 0x01);
  machine.doc(0x40, 0xFF);  // volume
  machine.doc(0x80, 0x00);  // the wave at $0000, 256 bytes
  machine.doc(0xC0, 0x00);
  machine.doc(0xA0, 0x00);  // free-running

  float loudest = 0.0f;
  std::vector<float> samples;
  for (int i = 0; i < 3; ++i) {
    samples = machine.chunk();
    loudest = std::max(loudest, peak(samples));
  }
  EXPECT_LE(loudest, LIMIT + 1e-6);
  for (float s : samples) ASSERT_NEAR(std::fabs(s), LIMIT, 1e-5);
  EXPECT_NEAR(machine->limiterGain, LIMIT / 2.125, 1e-4);

  machine.doc(0xA0, 0x01);  // halted
  machine.chunk();          // the chip's last loud samples
  const double gain = machine->limiterGain;
  EXPECT_EQ(peak(machine.chunk()), 0.0f);
  EXPECT_NEAR(machine->limiterGain, 1.0 - (1.0 - gain) * std::pow(1.0 - LIMITER_RELEASE, CHUNK), 1e-5);
}

}  // namespace
}  // namespace k7m::iigs
