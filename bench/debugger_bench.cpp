// What the debugger costs a running machine: the IIe at the DOS 3.3 prompt
// and the IIgs booting its system disk from the 3.5-inch drive, with nothing
// armed, one execution breakpoint that is never reached, ten of them, the
// profiler recording, and a breakpoint on the address the run passes most
// whose condition is never true; and each machine in a tight loop of its
// own with such a breakpoint on the loop's start; and an Applesoft loop with
// a line breakpoint or a rule whose condition is never true.
//
// Host instructions are counted with callgrind over the measured part only:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*measuredRun*'
//       debugger_bench --benchmark_filter=<one> --benchmark_min_time=0
// and divided by the counter "emulated_instructions". "emulated_x" is
// emulated seconds per second of wall time; "hot_hits_per_second" is how
// often the run passes the address the condition sits on.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/cpu6502.h"
#include "core/disk/disk_controller.h"
#include "core/iigs/cpu65816.h"
#include "core/iigs/iigs_machine.h"
#include "core/machine/emulator.h"
#include "core/machine_debug.h"
#include "core/mmu.h"
#include "core/roms/roms.h"

namespace {

std::vector<uint8_t> readFile(const char* variable, const char* fallback, const std::string& name) {
  const char* dir = std::getenv(variable);
  std::ifstream file(std::string(dir && *dir ? dir : fallback) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

enum class Arm { Nothing, OneBreakpoint, TenBreakpoints, Profiler, FalseConditionOnTheHottest };

// Addresses neither run ever executes.
void armBreakpoints(k7m::MachineDebug& debug, uint32_t base, int count) {
  for (int i = 0; i < count; ++i) debug.addBreakpoint(base + static_cast<uint32_t>(i) * 0x111);
}

struct Reference {
  uint64_t instructions = 0;
  uint32_t hottest = 0;
  double hottestPerSecond = 0;
};

void report(benchmark::State& state, int seconds, const Reference& reference) {
  state.counters["emulated_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * seconds, benchmark::Counter::kIsRate);
  state.counters["emulated_instructions"] = static_cast<double>(reference.instructions);
  state.counters["hot_hits_per_second"] = reference.hottestPerSecond;
}

// ---------------------------------------------------------------------------
// The enhanced IIe: the DOS 3.3 master booted until its prompt is up and the
// drive has stopped, then ten seconds at the prompt, the cursor blinking in
// the firmware's key wait. The boot runs to that condition rather than for a
// fixed time, so that the measured part is the same key wait however long the
// drive takes; a machine without its firmware (a build that found no ROM
// folder) or one that never gets there is refused, not measured.

constexpr int IIE_BOOT_LIMIT_CHUNKS = 60 * 60;
constexpr int IIE_SECONDS = 10;
constexpr const char* IIE_NOT_AT_PROMPT = "the IIe did not reach the DOS prompt with its drive stopped";

void runChunks(k7m::Emulator& machine, int chunks) {
  std::vector<float> audio(800 * 2);
  for (int i = 0; i < chunks; ++i) {
    machine.generateStereoAudioSamples(audio.data(), 800);
    if (machine.isFrameReady()) {
      benchmark::DoNotOptimize(machine.getFramebuffer()[0]);
      machine.clearFrameReady();
    }
  }
  machine.consumeFrameSamples();
}

[[gnu::noinline]] void measuredRun(k7m::Emulator& machine, int chunks) { runChunks(machine, chunks); }

std::unique_ptr<k7m::Emulator> iieAtThePrompt(const std::vector<uint8_t>& disk) {
  auto machine = std::make_unique<k7m::Emulator>(k7m::MachineId::AppleIIe, k7m::VideoStandard::NTSC);
  machine->init();
  machine->diskController()->insertDisk(0, disk.data(), disk.size(), "dos33-system-master.dsk");
  for (int i = 0; i < IIE_BOOT_LIMIT_CHUNKS; ++i) {
    runChunks(*machine, 1);
    if (machine->isAtBasicPrompt() && !machine->diskController()->isMotorOn()) return machine;
  }
  return nullptr;
}

bool iieMaterialThere(benchmark::State& state, const std::vector<uint8_t>& disk) {
  if (disk.empty()) {
    state.SkipWithError("dos33-system-master.dsk not found (set TESSAN_TESTDATA_DIR)");
    return false;
  }
  if (!k7m::isMachineRunnable(k7m::MachineId::AppleIIe)) {
    state.SkipWithError("no firmware built in (set TESSAN_ROM_DIR and reconfigure)");
    return false;
  }
  return true;
}

// What the profiler counts of the measured part: its instructions and the
// address it passes most.
const Reference& iieReference(const std::vector<uint8_t>& disk) {
  static const Reference reference = [&] {
    auto machine = iieAtThePrompt(disk);
    if (!machine) return Reference{};
    machine->debug().profiler.recording = true;
    runChunks(*machine, IIE_SECONDS * 60);
    const k7m::Profiler& profiler = machine->debug().profiler;
    Reference r;
    r.instructions = profiler.instructions;
    const auto hottest = profiler.hottest(1);
    if (!hottest.empty()) {
      r.hottest = hottest[0].address;
      r.hottestPerSecond = static_cast<double>(hottest[0].runs) / IIE_SECONDS;
    }
    return r;
  }();
  return reference;
}

void arm(k7m::MachineDebug& debug, Arm what, uint32_t neverRun, uint32_t hottest, const char* falseCondition) {
  switch (what) {
    case Arm::Nothing:
      break;
    case Arm::OneBreakpoint:
      armBreakpoints(debug, neverRun, 1);
      break;
    case Arm::TenBreakpoints:
      armBreakpoints(debug, neverRun, 10);
      break;
    case Arm::Profiler:
      debug.profiler.recording = true;
      break;
    case Arm::FalseConditionOnTheHottest:
      debug.addBreakpoint(hottest);
      debug.setBreakpointCondition(hottest, falseCondition);
      break;
  }
}

void BM_IIeAtTheDosPrompt(benchmark::State& state, Arm what) {
  const auto disk = readFile("TESSAN_TESTDATA_DIR", TESSAN_DEFAULT_TESTDATA_DIR, "disks/dos33-system-master.dsk");
  if (!iieMaterialThere(state, disk)) return;
  const Reference& reference = iieReference(disk);
  if (reference.instructions == 0) {
    state.SkipWithError(IIE_NOT_AT_PROMPT);
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = iieAtThePrompt(disk);
    arm(machine->debug(), what, 0x0000, reference.hottest, "A == $1234");
    state.ResumeTiming();
    measuredRun(*machine, IIE_SECONDS * 60);
    if (machine->isPaused()) state.SkipWithError("a breakpoint stopped the machine");
  }
  report(state, IIE_SECONDS, reference);
}
BENCHMARK_CAPTURE(BM_IIeAtTheDosPrompt, Nothing, Arm::Nothing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IIeAtTheDosPrompt, OneBreakpoint, Arm::OneBreakpoint)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_IIeAtTheDosPrompt, TenBreakpoints, Arm::TenBreakpoints)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_IIeAtTheDosPrompt, Profiler, Arm::Profiler)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IIeAtTheDosPrompt, FalseConditionOnTheHottest, Arm::FalseConditionOnTheHottest)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The IIe at the prompt with a loop of its own put in at $0300 and run
// instead: nine cycles a pass, so its first instruction runs 113,667 times
// a second; with a breakpoint there whose condition is never true.
void BM_IIeInATightLoop(benchmark::State& state, bool conditionArmed) {
  const auto disk = readFile("TESSAN_TESTDATA_DIR", TESSAN_DEFAULT_TESTDATA_DIR, "disks/dos33-system-master.dsk");
  if (!iieMaterialThere(state, disk)) return;
  const uint8_t loop[] = {0xE8, 0xEA, 0xEA, 0x4C, 0x00, 0x03};  // INX; NOP; NOP; JMP $0300
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = iieAtThePrompt(disk);
    if (!machine) {
      state.ResumeTiming();
      state.SkipWithError(IIE_NOT_AT_PROMPT);
      break;
    }
    for (size_t i = 0; i < sizeof loop; ++i) machine->mmu().writeRAM(static_cast<uint16_t>(0x0300 + i), loop[i], false);
    machine->cpu().PC = 0x0300;
    if (conditionArmed) {
      machine->debug().addBreakpoint(0x0300);
      machine->debug().setBreakpointCondition(0x0300, "X == 300");
    }
    state.ResumeTiming();
    measuredRun(*machine, IIE_SECONDS * 60);
    if (machine->isPaused()) state.SkipWithError("a breakpoint stopped the machine");
  }
  Reference reference;
  // INX, NOP, NOP, JMP: four instructions a pass of nine cycles.
  reference.instructions = static_cast<uint64_t>(IIE_SECONDS * 1023000.0 / 9 * 4);
  reference.hottestPerSecond = 1023000.0 / 9;
  report(state, IIE_SECONDS, reference);
}
BENCHMARK_CAPTURE(BM_IIeInATightLoop, Nothing, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IIeInATightLoop, FalseConditionOnItsStart, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// An Applesoft program on the IIe: a loop whose body runs 600 times, run to
// its end, with nothing armed, with a breakpoint on the body's line whose
// condition is never true, and with a rule of the same condition. The
// condition is decided where each statement starts, so the breakpoint costs
// what the rule costs: nothing the run would notice.

enum class BasicArm { Nothing, FalseLineCondition, FalseRule };

constexpr const char* BASIC_LOOP = "10 FOR I = 1 TO 600\r20 X = X + I\r30 NEXT\r";
constexpr const char* BASIC_NEVER = "BV(73,0)==601";
constexpr int BASIC_LIMIT_CHUNKS = 60 * 30;

bool basicReady(k7m::Emulator& machine) {
  return machine.pasteQueueSize() == 0 && machine.isAtBasicPrompt() && !machine.basicRunArmed;
}

// The IIe at Applesoft's prompt (no disk: Control-Reset enters BASIC) with
// the loop typed in; null when it never gets there.
std::unique_ptr<k7m::Emulator> iieWithTheLoop() {
  auto machine = std::make_unique<k7m::Emulator>(k7m::MachineId::AppleIIe, k7m::VideoStandard::NTSC);
  machine->init();
  runChunks(*machine, 60);
  machine->warmReset();
  machine->pasteText(BASIC_LOOP);
  for (int i = 0; i < BASIC_LIMIT_CHUNKS; ++i) {
    runChunks(*machine, 1);
    if (basicReady(*machine)) return machine;
  }
  return nullptr;
}

// Runs the program from RUN to its end; the chunks it took, or 0 when it
// stopped or never ended.
[[gnu::noinline]] int measuredRunToTheProgramsEnd(k7m::Emulator& machine) {
  machine.pasteText("RUN\r");
  bool started = false;
  for (int i = 1; i <= BASIC_LIMIT_CHUNKS; ++i) {
    runChunks(machine, 1);
    if (machine.isPaused()) return 0;
    started = started || machine.basicRunArmed;
    if (started && basicReady(machine)) return i;
  }
  return 0;
}

void BM_IIeBasicLoop(benchmark::State& state, BasicArm what) {
  if (!k7m::isMachineRunnable(k7m::MachineId::AppleIIe)) {
    state.SkipWithError("no firmware built in (set TESSAN_ROM_DIR and reconfigure)");
    return;
  }
  int chunks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = iieWithTheLoop();
    if (!machine) {
      state.ResumeTiming();
      state.SkipWithError("the IIe did not reach Applesoft's prompt with the program typed");
      break;
    }
    if (what == BasicArm::FalseLineCondition) machine->addBasicBreakpoint(20, -1, BASIC_NEVER);
    if (what == BasicArm::FalseRule) machine->addBasicConditionRule(1, BASIC_NEVER);
    state.ResumeTiming();
    chunks = measuredRunToTheProgramsEnd(*machine);
    if (chunks == 0) {
      state.SkipWithError("the program stopped or never ended");
      break;
    }
  }
  state.counters["chunks"] = chunks;
  state.counters["passes"] = 600;
}
BENCHMARK_CAPTURE(BM_IIeBasicLoop, Nothing, BasicArm::Nothing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IIeBasicLoop, FalseLineCondition, BasicArm::FalseLineCondition)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_IIeBasicLoop, FalseRule, BasicArm::FalseRule)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// The IIgs: the first twenty seconds of the system disk's boot from the
// 3.5-inch drive.

constexpr int IIGS_SECONDS = 20;

void runSeconds(k7m::iigs::IIgsMachine& machine, int seconds) {
  std::vector<float> audio(800 * 2);
  for (int i = 0; i < 60 * seconds; ++i) {
    machine.generateStereoAudioSamples(audio.data(), 800);
    if (machine.isFrameReady()) {
      benchmark::DoNotOptimize(machine.framebuffer());
      machine.clearFrameReady();
    }
    machine.consumeFrameSamples();
  }
}

[[gnu::noinline]] void measuredRun(k7m::iigs::IIgsMachine& machine, int seconds) { runSeconds(machine, seconds); }

std::unique_ptr<k7m::iigs::IIgsMachine> iigsBooting(const std::vector<uint8_t>& rom, const std::vector<uint8_t>& disk) {
  auto machine = std::make_unique<k7m::iigs::IIgsMachine>(1024 * 1024);
  machine->memory->clock.seconds = 3'660'681'600u;  // the same boot every time
  machine->init(rom.data(), rom.size(), roms::ROM_CHAR.data(), roms::ROM_CHAR.size());
  machine->insert35Disk(0, disk.data(), disk.size(), "iigs-system-35.woz");
  return machine;
}

const Reference& iigsReference(const std::vector<uint8_t>& rom, const std::vector<uint8_t>& disk) {
  static const Reference reference = [&] {
    auto machine = iigsBooting(rom, disk);
    machine->debug.profiler.recording = true;
    runSeconds(*machine, IIGS_SECONDS);
    const k7m::Profiler& profiler = machine->debug.profiler;
    Reference r;
    r.instructions = profiler.instructions;
    const auto hottest = profiler.hottest(1);
    if (!hottest.empty()) {
      r.hottest = hottest[0].address;
      r.hottestPerSecond = static_cast<double>(hottest[0].runs) / IIGS_SECONDS;
    }
    return r;
  }();
  return reference;
}

void BM_IIgsBootsFrom35(benchmark::State& state, Arm what) {
  const auto rom = readFile("TESSAN_ROM_DIR", TESSAN_DEFAULT_ROM_DIR, "apple2gs-rom01.rom");
  const auto disk = readFile("TESSAN_TESTDATA_DIR", TESSAN_DEFAULT_TESTDATA_DIR, "disks/iigs-system-35.woz");
  if (rom.empty() || disk.empty()) {
    state.SkipWithError("apple2gs-rom01.rom or iigs-system-35.woz missing");
    return;
  }
  const Reference& reference = iigsReference(rom, disk);
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = iigsBooting(rom, disk);
    arm(machine->debug, what, 0x7F0000, reference.hottest, "A == $12345");
    state.ResumeTiming();
    measuredRun(*machine, IIGS_SECONDS);
    if (machine->paused) state.SkipWithError("a breakpoint stopped the machine");
  }
  report(state, IIGS_SECONDS, reference);
}
BENCHMARK_CAPTURE(BM_IIgsBootsFrom35, Nothing, Arm::Nothing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IIgsBootsFrom35, OneBreakpoint, Arm::OneBreakpoint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IIgsBootsFrom35, TenBreakpoints, Arm::TenBreakpoints)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_IIgsBootsFrom35, Profiler, Arm::Profiler)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IIgsBootsFrom35, FalseConditionOnTheHottest, Arm::FalseConditionOnTheHottest)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();


// The IIgs with its firmware started (no disk) and a loop of its own put in
// at $00/0300 and run instead: INX, ten NOPs and BRA, 25 cycles a pass at
// fast speed, so that its first instruction runs about 100,000 times a
// second; with a breakpoint there whose condition is never true.
constexpr int IIGS_LOOP_SECONDS = 10;

std::unique_ptr<k7m::iigs::IIgsMachine> iigsInATightLoop(const std::vector<uint8_t>& rom) {
  auto machine = std::make_unique<k7m::iigs::IIgsMachine>(1024 * 1024);
  machine->memory->clock.seconds = 3'660'681'600u;
  machine->init(rom.data(), rom.size(), roms::ROM_CHAR.data(), roms::ROM_CHAR.size());
  runSeconds(*machine, 1);
  std::vector<uint8_t> loop = {0xE8};  // INX
  loop.insert(loop.end(), 10, 0xEA);   // NOP
  loop.insert(loop.end(), {0x80, 0xF3});  // BRA $0300
  for (size_t i = 0; i < loop.size(); ++i) machine->memory->poke(static_cast<uint32_t>(0x0300 + i), loop[i]);
  machine->cpu->pc = 0x0300;
  machine->cpu->pbr = 0;
  machine->cpu->setP(machine->cpu->p | k7m::CPU65816::FLAG_I);
  return machine;
}

void BM_IIgsInATightLoop(benchmark::State& state, bool conditionArmed) {
  const auto rom = readFile("TESSAN_ROM_DIR", TESSAN_DEFAULT_ROM_DIR, "apple2gs-rom01.rom");
  if (rom.empty()) {
    state.SkipWithError("apple2gs-rom01.rom missing");
    return;
  }
  static const Reference reference = [&] {
    auto machine = iigsInATightLoop(rom);
    machine->debug.profiler.recording = true;
    runSeconds(*machine, IIGS_LOOP_SECONDS);
    const k7m::Profiler& profiler = machine->debug.profiler;
    Reference r;
    r.instructions = profiler.instructions;
    r.hottest = 0x000300;
    const auto hottest = profiler.hottest(1);
    if (!hottest.empty()) r.hottestPerSecond = static_cast<double>(hottest[0].runs) / IIGS_LOOP_SECONDS;
    return r;
  }();
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = iigsInATightLoop(rom);
    if (conditionArmed) {
      machine->debug.addBreakpoint(0x000300);
      machine->debug.setBreakpointCondition(0x000300, "X == $12345");
    }
    state.ResumeTiming();
    measuredRun(*machine, IIGS_LOOP_SECONDS);
    if (machine->paused) state.SkipWithError("a breakpoint stopped the machine");
  }
  report(state, IIGS_LOOP_SECONDS, reference);
}
BENCHMARK_CAPTURE(BM_IIgsInATightLoop, Nothing, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IIgsInATightLoop, FalseConditionOnItsStart, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
