// ctest-labels: real
// What a machine produces, pinned: the speaker and Mockingboard samples, every
// published picture and the cycle count after every chunk of a long run,
// folded into one hash per run. A change in the run loop, the wiring or the
// device service that alters a single sample, pixel or cycle shows here. A
// change that alters the machine's output on purpose (a device modelled more
// closely) re-records the expected values, which the failure message prints.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/disk_controller.h"
#include "core/machine/emulator.h"
#include "core/machine_debug.h"
#include "core/video.h"
#include "support/run_hash.h"
#include "support/same_profile.h"
#include "support/testdata.h"

namespace k7m {
namespace {

using tessan::test::RunHash;

struct RunHashes {
  uint64_t audio = 0;
  uint64_t frames = 0;
  uint64_t cycles = 0;
  uint32_t framesPublished = 0;
};

// Drives the machine as the host does: chunks of 800 stereo samples, and the
// picture copied out whenever a frame is ready.
RunHashes runAndHash(Emulator& machine, int chunks) {
  RunHash audio;
  RunHash frames;
  RunHash cycles;
  RunHashes result;
  std::vector<float> samples(800 * 2);
  for (int i = 0; i < chunks; ++i) {
    const int produced = machine.generateStereoAudioSamples(samples.data(), 800);
    audio.add(samples.data(), samples.size() * sizeof(float));
    audio.add(static_cast<uint64_t>(produced));
    cycles.add(machine.currentCycle());
    cycles.add(machine.getFrameStartCycle());
    if (machine.isFrameReady()) {
      frames.add(machine.getFramebuffer(), Video::FRAME_BYTES);
      machine.clearFrameReady();
      ++result.framesPublished;
    }
  }
  cycles.add(machine.consumeFrameSamples());
  result.audio = audio.value();
  result.frames = frames.value();
  result.cycles = cycles.value();
  return result;
}

std::unique_ptr<Emulator> bootingMachine(MachineId id, const std::vector<uint8_t>* disk) {
  auto machine = std::make_unique<Emulator>(id, VideoStandard::NTSC);
  machine->init();
  if (disk) machine->diskController()->insertDisk(0, disk->data(), disk->size(), "dos33-system-master.dsk");
  return machine;
}

std::string describe(const RunHashes& h) {
  char text[160];
  std::snprintf(text, sizeof(text), "{0x%016llXull, 0x%016llXull, 0x%016llXull, %u}",
                static_cast<unsigned long long>(h.audio), static_cast<unsigned long long>(h.frames),
                static_cast<unsigned long long>(h.cycles), h.framesPublished);
  return text;
}

void expectHashes(const RunHashes& got, const RunHashes& expected, const char* what) {
  EXPECT_EQ(got.audio, expected.audio) << what << ": " << describe(got);
  EXPECT_EQ(got.frames, expected.frames) << what << ": " << describe(got);
  EXPECT_EQ(got.cycles, expected.cycles) << what << ": " << describe(got);
  EXPECT_EQ(got.framesPublished, expected.framesPublished) << what << ": " << describe(got);
}

constexpr int CHUNKS_25_SECONDS = 1500;

struct BootCase {
  const char* name;
  MachineId id;
  bool withDisk;
  int chunks;
  RunHashes expected;
};

const BootCase BOOT_CASES[] = {
    {"IIe, DOS 3.3 master",
     MachineId::AppleIIe,
     true,
     CHUNKS_25_SECONDS,
     {0x40573AED286BBAA5ull, 0x74D004C52657C255ull, 0x3C1EF8DA25EBAF75ull, 1500}},
    {"II Plus, DOS 3.3 master",
     MachineId::AppleIIPlus,
     true,
     CHUNKS_25_SECONDS,
     {0x6A762AD5C45AA7A8ull, 0x41EA01D138C903C2ull, 0x010E981EBBFD4B90ull, 1500}},
    {"IIc firmware, empty drive",
     MachineId::AppleIIc,
     false,
     300,
     {0x581A3BE730C99878ull, 0x103D7F769A4C58FAull, 0x9C283176439A5770ull, 300}},
};

TEST(EmulatorOutputHash, BootsProduceTheRecordedSamplesFramesAndCycles) {
  const auto path = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(path);
  const auto disk = tessan::test::readBytes(path);
  ASSERT_TRUE(disk);
  for (const BootCase& c : BOOT_CASES) {
    auto machine = bootingMachine(c.id, c.withDisk ? &*disk : nullptr);
    if (!machine->hasSystemRom()) GTEST_SKIP() << "no system ROM built in for " << c.name;
    expectHashes(runAndHash(*machine, c.chunks), c.expected, c.name);
  }
}

// The debugger's facilities watch the run without changing it: with the
// trace, the profiler, the per-address counters, the BASIC heat map and a
// breakpoint that never fires all on, the IIe's boot produces what it
// produces with all of them off.
TEST(EmulatorOutputHash, WatchingTheRunDoesNotChangeIt) {
  const auto path = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(path);
  const auto disk = tessan::test::readBytes(path);
  ASSERT_TRUE(disk);
  const int chunks = 600;

  auto plain = bootingMachine(MachineId::AppleIIe, &*disk);
  const RunHashes expected = runAndHash(*plain, chunks);

  auto watched = bootingMachine(MachineId::AppleIIe, &*disk);
  watched->debug().tracing = true;
  watched->debug().profiler.recording = true;
  watched->addressCyclesEnabled = true;
  watched->basicHeatMapEnabled = true;
  watched->debug().addBreakpoint(0x0000);
  expectHashes(runAndHash(*watched, chunks), expected, "watched IIe");
  EXPECT_FALSE(watched->isPaused());
  EXPECT_GT(watched->debug().traceCount, 0u);
}

// Breakpoints that never stop the machine are looked for at their addresses
// only, and the profiler records in the run's stretches: neither may change a
// sample, a picture or a cycle of thirty seconds of a DOS 3.3 boot, and none
// of them stops it.
TEST(EmulatorOutputHash, BreakpointsThatNeverStopAndTheProfilerLeaveTheRunAsItWas) {
  const auto path = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(path);
  const auto disk = tessan::test::readBytes(path);
  ASSERT_TRUE(disk);
  const int chunks = 1800;

  auto plain = bootingMachine(MachineId::AppleIIe, &*disk);
  const RunHashes expected = runAndHash(*plain, chunks);

  // The address the boot runs most, as the profiler counts it.
  auto profiled = bootingMachine(MachineId::AppleIIe, &*disk);
  profiled->debug().profiler.recording = true;
  expectHashes(runAndHash(*profiled, chunks), expected, "profiled");
  const auto hottest = profiled->debug().profiler.hottest(1);
  ASSERT_EQ(hottest.size(), 1u);
  const uint32_t hot = hottest[0].address;
  EXPECT_GT(hottest[0].runs, 1000000u);
  // The profile is the one recorded step by step (the trace keeps the run at
  // every step).
  auto stepped = bootingMachine(MachineId::AppleIIe, &*disk);
  stepped->debug().profiler.recording = true;
  stepped->debug().tracing = true;
  runAndHash(*stepped, chunks);
  tessan::test::expectSameProfile(profiled->debug().profiler, stepped->debug().profiler, "IIe boot");

  struct Case {
    const char* name;
    std::function<void(MachineDebug&)> arm;
  };
  const Case cases[] = {
      {"one breakpoint never reached", [](MachineDebug& d) { d.addBreakpoint(0x0000); }},
      {"ten breakpoints never reached",
       [](MachineDebug& d) {
         for (uint32_t a = 0; a < 10; ++a) d.addBreakpoint(a * 0x11);
       }},
      {"run to an address never reached", [](MachineDebug& d) { d.setTempBreakpoint(0x0000); }},
      {"a false condition where the boot spends most",
       [hot](MachineDebug& d) {
         d.addBreakpoint(hot);
         d.setBreakpointCondition(hot, "A == $1234");
       }},
      {"the profiler and breakpoints never reached",
       [](MachineDebug& d) {
         d.profiler.recording = true;
         for (uint32_t a = 0; a < 10; ++a) d.addBreakpoint(a * 0x11);
       }},
  };
  for (const Case& c : cases) {
    auto machine = bootingMachine(MachineId::AppleIIe, &*disk);
    c.arm(machine->debug());
    expectHashes(runAndHash(*machine, chunks), expected, c.name);
    EXPECT_FALSE(machine->isPaused()) << c.name;
    EXPECT_FALSE(machine->debug().breakpointHit) << c.name;
  }
}

}  // namespace
}  // namespace k7m
