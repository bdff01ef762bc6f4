// ctest-labels: real
// What the IIgs produces, pinned: the mixed audio, every published frame, the
// cycle count after every chunk and the save state at the end of a run,
// folded into hashes. A change in the run loop, the bus or the way a chip is
// brought up to date that alters a single sample, pixel, cycle or state byte
// shows here. A change that alters the output on purpose (a chip modelled
// more closely) re-records the expected values, which the failure prints.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/iigs/iigs_machine.h"
#include "core/roms/roms.h"
#include "support/run_hash.h"
#include "support/same_profile.h"
#include "support/testdata.h"

namespace k7m::iigs {
namespace {

using tessan::test::RunHash;

struct RunHashes {
  uint64_t audio = 0;
  uint64_t frames = 0;
  uint64_t cycles = 0;
  uint64_t state = 0;
};

enum class Medium { None, FiveInch, ThreeInch };

struct HashCase {
  const char* name;
  Medium medium;
  const char* disk;
  int chunks;  // of 800 samples: 60 a second
  RunHashes expected;
};

RunHashes runAndHash(IIgsMachine& machine, int chunks) {
  RunHash audio;
  RunHash frames;
  RunHash cycles;
  std::vector<float> samples(800 * 2);
  for (int i = 0; i < chunks; ++i) {
    const int produced = machine.generateStereoAudioSamples(samples.data(), 800);
    audio.add(samples.data(), samples.size() * sizeof(float));
    audio.add(static_cast<uint64_t>(produced));
    cycles.add(machine.memory->cycles);
    cycles.add(machine.frameStart);
    if (machine.isFrameReady()) {
      frames.add(machine.framebuffer(), machine.framebufferSize());
      machine.clearFrameReady();
    }
  }
  cycles.add(machine.consumeFrameSamples());
  RunHash state;
  size_t size = 0;
  const uint8_t* bytes = machine.exportState(&size);
  state.add(bytes, size);
  return {audio.value(), frames.value(), cycles.value(), state.value()};
}

std::string describe(const RunHashes& h) {
  char text[200];
  std::snprintf(text, sizeof(text), "{0x%016llXull, 0x%016llXull, 0x%016llXull, 0x%016llXull}",
                static_cast<unsigned long long>(h.audio), static_cast<unsigned long long>(h.frames),
                static_cast<unsigned long long>(h.cycles), static_cast<unsigned long long>(h.state));
  return text;
}

// 1 January 2020, midnight, in seconds since 1904.
constexpr uint32_t FIXED_TIME = 3'660'681'600u;

const HashCase CASES[] = {
    {"no disk: the start-up search", Medium::None, nullptr, 300,
     {0xE5819C9DCAB3E945ull, 0x44EE0AB80181B7C3ull, 0xC877E4A6CBB54114ull, 0x73A3A735370C09CCull}},
    {"ProDOS from the 5.25-inch drive", Medium::FiveInch, "prodos-2.4.3.po", 720,
     {0xBFB05367AA18A53Full, 0x4A7E4814B3D2DC68ull, 0xB09EC9C872128C08ull, 0xE1221C421ECB7E4Aull}},
    {"the system disk from the 3.5-inch drive", Medium::ThreeInch, "iigs-system-35.woz", 1800,
     {0x75B4DB051818EA9Bull, 0x72A30063348AD160ull, 0x6DCFC298469638C1ull, 0xF6DFE1BB43512EC6ull}},
};

TEST(IIgsOutputHash, BootRunsProduceTheirPinnedOutput) {
  const auto rom = tessan::test::readBytes(tessan::test::romPath("apple2gs-rom01.rom"));
  if (!rom) GTEST_SKIP() << "missing test material: " << tessan::test::romPath("apple2gs-rom01.rom").string();
  for (const HashCase& c : CASES) {
    SCOPED_TRACE(c.name);
    std::optional<std::vector<uint8_t>> disk;
    if (c.disk) {
      const auto path = tessan::test::testdataPath(std::string("disks/") + c.disk);
      disk = tessan::test::readBytes(path);
      if (!disk) GTEST_SKIP() << "missing test material: " << path.string();
    }
    auto machine = std::make_unique<IIgsMachine>(1024 * 1024);
    machine->memory->clock.seconds = FIXED_TIME;  // not the host's clock
    machine->init(rom->data(), rom->size(), roms::ROM_CHAR.data(), roms::ROM_CHAR.size());
    if (c.medium == Medium::FiveInch) {
      ASSERT_TRUE(machine->insertDisk(0, disk->data(), disk->size(), c.disk));
    } else if (c.medium == Medium::ThreeInch) {
      ASSERT_TRUE(machine->insert35Disk(0, disk->data(), disk->size(), c.disk));
    }
    const RunHashes got = runAndHash(*machine, c.chunks);
    EXPECT_EQ(got.audio, c.expected.audio) << describe(got);
    EXPECT_EQ(got.frames, c.expected.frames) << describe(got);
    EXPECT_EQ(got.cycles, c.expected.cycles) << describe(got);
    EXPECT_EQ(got.state, c.expected.state) << describe(got);
  }
}

// Breakpoints that never stop the machine are looked for at their addresses
// only, in the run's batched stretches, and the profiler records there too:
// neither may change a sample, a picture, a cycle or the state of thirty
// seconds of the system disk's boot from the 3.5-inch drive, and none of them
// stops it.
TEST(IIgsOutputHash, BreakpointsThatNeverStopAndTheProfilerLeaveTheRunAsItWas) {
  const auto rom = tessan::test::readBytes(tessan::test::romPath("apple2gs-rom01.rom"));
  if (!rom) GTEST_SKIP() << "missing test material: " << tessan::test::romPath("apple2gs-rom01.rom").string();
  const auto path = tessan::test::testdataPath("disks/iigs-system-35.woz");
  const auto disk = tessan::test::readBytes(path);
  if (!disk) GTEST_SKIP() << "missing test material: " << path.string();
  const int chunks = 1800;
  auto booting = [&] {
    auto machine = std::make_unique<IIgsMachine>(1024 * 1024);
    machine->memory->clock.seconds = FIXED_TIME;
    machine->init(rom->data(), rom->size(), roms::ROM_CHAR.data(), roms::ROM_CHAR.size());
    EXPECT_TRUE(machine->insert35Disk(0, disk->data(), disk->size(), "iigs-system-35.woz"));
    return machine;
  };
  auto expectSame = [](const RunHashes& got, const RunHashes& expected, const char* what) {
    EXPECT_EQ(got.audio, expected.audio) << what;
    EXPECT_EQ(got.frames, expected.frames) << what;
    EXPECT_EQ(got.cycles, expected.cycles) << what;
    EXPECT_EQ(got.state, expected.state) << what;
  };
  const RunHashes expected = runAndHash(*booting(), chunks);

  // The address the boot runs most, as the profiler counts it; the profile is
  // the one recorded step by step (coverage keeps the run at every step).
  auto profiled = booting();
  profiled->debug.profiler.recording = true;
  expectSame(runAndHash(*profiled, chunks), expected, "profiled");
  auto stepped = booting();
  stepped->debug.profiler.recording = true;
  stepped->setCoverageEnabled(true);
  runAndHash(*stepped, chunks);
  tessan::test::expectSameProfile(profiled->debug.profiler, stepped->debug.profiler, "IIgs boot");
  const auto hottest = profiled->debug.profiler.hottest(1);
  ASSERT_EQ(hottest.size(), 1u);
  const uint32_t hot = hottest[0].address;
  EXPECT_GT(hottest[0].runs, 1000000u);

  struct Case {
    const char* name;
    std::function<void(MachineDebug&)> arm;
  };
  const Case cases[] = {
      {"one breakpoint never reached", [](MachineDebug& d) { d.addBreakpoint(0x7F0000); }},
      {"ten breakpoints never reached",
       [](MachineDebug& d) {
         for (uint32_t a = 0; a < 10; ++a) d.addBreakpoint(0x7F0000 + a * 0x1011);
       }},
      {"run to an address never reached", [](MachineDebug& d) { d.setTempBreakpoint(0x7F0000); }},
      {"a false condition where the boot spends most",
       [hot](MachineDebug& d) {
         d.addBreakpoint(hot);
         d.setBreakpointCondition(hot, "A == $12345");
       }},
      {"the profiler and breakpoints never reached",
       [](MachineDebug& d) {
         d.profiler.recording = true;
         for (uint32_t a = 0; a < 10; ++a) d.addBreakpoint(0x7F0000 + a * 0x1011);
       }},
  };
  for (const Case& c : cases) {
    auto machine = booting();
    c.arm(machine->debug);
    expectSame(runAndHash(*machine, chunks), expected, c.name);
    EXPECT_FALSE(machine->paused) << c.name;
    EXPECT_FALSE(machine->debug.breakpointHit) << c.name;
  }
}

}  // namespace
}  // namespace k7m::iigs
