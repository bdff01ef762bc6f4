// The whole enhanced IIe (and II Plus, and the IIc through its IWM) booting the
// DOS 3.3 system master: processor, memory map, Disk II sequencer, video frames
// and speaker sound, driven the way the host drives it (chunks of 800 stereo
// samples). The counter "emulated_seconds" is emulated seconds per second of
// wall time on one core, that is, the factor over real time.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/disk/disk_controller.h"
#include "core/disk/disk_image.h"
#include "core/machine/emulator.h"

namespace {

std::vector<uint8_t> loadDisk(const char* name) {
  const char* dir = std::getenv("TESSAN_TESTDATA_DIR");
  const std::string base = dir ? dir : TESSAN_DEFAULT_TESTDATA_DIR;
  std::ifstream in(base + "/disks/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

constexpr int CHUNKS = 600;  // 10 seconds of 1/60-second chunks

// Chunks of 800 stereo samples, as the host hands them out.
void runChunks(k7m::Emulator& machine, int chunks) {
  std::vector<float> audio(800 * 2);
  for (int i = 0; i < chunks; ++i) {
    machine.generateStereoAudioSamples(audio.data(), 800);
    if (machine.isFrameReady()) {
      benchmark::DoNotOptimize(machine.getFramebuffer()[0]);
      machine.clearFrameReady();
    }
  }
}

// The measured chunks, kept out of line so that callgrind can count just
// this part:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*measuredRun*'
// Its count divided by the "emulated_instructions" counter is the host
// instructions per emulated instruction.
[[gnu::noinline]] void measuredRun(k7m::Emulator& machine, int chunks) { runChunks(machine, chunks); }

constexpr const char* MASTER = "dos33-system-master.dsk";

std::unique_ptr<k7m::Emulator> poweredOn(k7m::MachineId id, const std::vector<uint8_t>& disk, const char* slot5,
                                         const char* diskName = MASTER) {
  auto machine = std::make_unique<k7m::Emulator>(id, k7m::VideoStandard::NTSC);
  machine->init();
  if (slot5 != nullptr && !machine->setSlotCard(5, slot5)) return nullptr;
  if (!machine->diskController()->insertDisk(0, disk.data(), disk.size(), diskName)) return nullptr;
  return machine;
}

// The instructions the measured run executes: the same machine taken one
// debugger step at a time to the cycle the run ends on (the steps keep the
// run's timing, so they run the same instructions).
uint64_t emulatedInstructions(k7m::MachineId id, const std::vector<uint8_t>& disk, const char* slot5,
                              int settleChunks, uint64_t endCycle, const char* diskName) {
  auto machine = poweredOn(id, disk, slot5, diskName);
  runChunks(*machine, settleChunks);
  uint64_t count = 0;
  while (machine->currentCycle() < endCycle) {
    machine->stepInstruction();
    ++count;
  }
  return count;
}

// Each iteration is a fresh power-on and ten emulated seconds of the boot,
// most of them with the drive reading (the prompt comes after about
// thirteen, the language card loaded). The IIe carries its
// default Mockingboard; the II Plus has none, which shows what the sound
// card's per-cycle work costs. A card fitted in slot 5 (the Z-80 SoftCard)
// shows what a card that sits idle while the 6502 runs costs.
// With `settleChunks`, that many chunks run untimed first, so that only what
// follows is measured. `diskName` boots another disk of the test material.
void bootDos33Master(benchmark::State& state, k7m::MachineId id, const char* slot5 = nullptr, int settleChunks = 0,
                     int chunks = CHUNKS, const char* diskName = MASTER) {
  const std::vector<uint8_t> disk = loadDisk(diskName);
  if (disk.empty()) {
    state.SkipWithError((std::string(diskName) + " not found (set TESSAN_TESTDATA_DIR)").c_str());
    return;
  }
  // A build that found no ROM folder would measure the processor breaking
  // through empty memory, not a boot.
  if (!k7m::isMachineRunnable(id)) {
    state.SkipWithError("no firmware built in (set TESSAN_ROM_DIR and reconfigure)");
    return;
  }
  double emulatedSeconds = 0;
  uint64_t frames = 0;
  uint64_t endCycle = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = poweredOn(id, disk, slot5, diskName);
    if (!machine) {
      state.ResumeTiming();
      state.SkipWithError(slot5 != nullptr ? "the card does not fit in slot 5" : "the drive refuses the disk");
      break;
    }
    runChunks(*machine, settleChunks);
    machine->consumeFrameSamples();
    const uint64_t startCycle = machine->currentCycle();
    state.ResumeTiming();
    measuredRun(*machine, chunks);
    frames += machine->consumeFrameSamples();
    endCycle = machine->currentCycle();
    emulatedSeconds += static_cast<double>(endCycle - startCycle) / machine->getProfile().timing.clockHz;
  }
  if (endCycle == 0) return;
  // Per run, for dividing callgrind's count of measuredRun by.
  state.counters["emulated_instructions"] =
      static_cast<double>(emulatedInstructions(id, disk, slot5, settleChunks, endCycle, diskName));
  // Emulated seconds per second of wall time: the factor over real time.
  state.counters["emulated_seconds"] = benchmark::Counter(emulatedSeconds, benchmark::Counter::kIsRate);
  state.counters["frames_per_emulated_second"] =
      emulatedSeconds > 0 ? static_cast<double>(frames) / emulatedSeconds : 0;
}
void BM_IIeBootsDos33Master(benchmark::State& state) { bootDos33Master(state, k7m::MachineId::AppleIIe); }
BENCHMARK(BM_IIeBootsDos33Master)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ten seconds after those: the last three of the load, then DOS at its
// prompt, the firmware polling the keyboard.
void BM_IIeDos33ReachesPrompt(benchmark::State& state) {
  bootDos33Master(state, k7m::MachineId::AppleIIe, nullptr, CHUNKS);
}
BENCHMARK(BM_IIeDos33ReachesPrompt)->Unit(benchmark::kMillisecond)->UseRealTime();

// Five minutes from power-on: the boot, then DOS at its prompt for the rest,
// the cursor flashing while the firmware polls the keyboard.
void BM_IIeDos33FiveMinutes(benchmark::State& state) {
  bootDos33Master(state, k7m::MachineId::AppleIIe, nullptr, 0, 300 * 60);
}
BENCHMARK(BM_IIeDos33FiveMinutes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same boot off the master as a WOZ: its tracks hold 50,304 cells, not
// the program's standard 51,200, so the drive spreads them over its own
// turn as it reads them.
void BM_IIeBootsDos33MasterWoz(benchmark::State& state) {
  bootDos33Master(state, k7m::MachineId::AppleIIe, nullptr, 0, CHUNKS, "dos33-master-woz2.woz");
}
BENCHMARK(BM_IIeBootsDos33MasterWoz)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IIeWithSoftCardBootsDos33Master(benchmark::State& state) {
  bootDos33Master(state, k7m::MachineId::AppleIIe, "softcard");
}
BENCHMARK(BM_IIeWithSoftCardBootsDos33Master)->Unit(benchmark::kMillisecond)->UseRealTime();

// A DOS 3.3 program that BSAVEs every few seconds, with what the drive
// panel does once a frame with the machine held: it asks whether the drive
// rests, and when the drive rests after a save (and no write-back has been
// taken in the two seconds before), takes the disk in its file's format and
// marks it saved. "MachineAlone" leaves the panel's part out; the two
// figures' difference is what the write-back costs the run loop.
constexpr const char* SAVING_PROGRAM =
    "NEW\r10 FOR I = 1 TO 99: PRINT CHR$(4);\"BSAVE F,A$2000,L$400\": FOR D = 1 TO 1000: NEXT: NEXT\rRUN\r";

std::unique_ptr<k7m::Emulator> savingMachine(const std::vector<uint8_t>& disk) {
  auto machine = poweredOn(k7m::MachineId::AppleIIe, disk, nullptr);
  runChunks(*machine, 14 * 60);  // to the prompt
  machine->pasteText(SAVING_PROGRAM);
  runChunks(*machine, 8 * 60);  // typed, and saving
  return machine;
}

struct PanelFrames {
  int untilNext = 0;
  int taken = 0;
  // One frame of the panel.
  void frame(k7m::Emulator& machine) {
    k7m::DiskController& controller = *machine.diskController();
    const bool rests = double(controller.quietCycles(false, 0)) >= 0.25 * machine.getProfile().timing.clockHz;
    if (untilNext > 0) --untilNext;
    k7m::DiskImage* image = controller.getMutableDiskImage(0);
    if (!rests || untilNext > 0 || image == nullptr || !image->isModified()) return;
    size_t size = 0;
    const uint8_t* data = machine.exportDiskDataAs(0, k7m::DiskSaveFormat::DosOrder, &size);
    const std::vector<uint8_t> bytes(data, data + size);
    benchmark::DoNotOptimize(bytes.data());
    image->markSaved();
    untilNext = 2 * 60;
    ++taken;
  }
};

// The measured chunks with the panel's frames, kept out of line for
// callgrind as the other measuredRun; the cycle each chunk ended at goes to
// `ends`.
[[gnu::noinline]] void measuredRun(k7m::Emulator& machine, int chunks, PanelFrames* panel,
                                   std::vector<uint64_t>& ends) {
  std::vector<float> audio(800 * 2);
  for (int i = 0; i < chunks; ++i) {
    machine.generateStereoAudioSamples(audio.data(), 800);
    if (machine.isFrameReady()) {
      benchmark::DoNotOptimize(machine.getFramebuffer()[0]);
      machine.clearFrameReady();
    }
    if (panel != nullptr) panel->frame(machine);
    ends.push_back(machine.currentCycle());
  }
}

void BM_IIeDos33SavesEveryFewSeconds(benchmark::State& state, bool withPanel) {
  const std::vector<uint8_t> disk = loadDisk("dos33-system-master.dsk");
  if (disk.empty()) {
    state.SkipWithError("dos33-system-master.dsk not found (set TESSAN_TESTDATA_DIR)");
    return;
  }
  if (!k7m::isMachineRunnable(k7m::MachineId::AppleIIe)) {
    state.SkipWithError("no firmware built in (set TESSAN_ROM_DIR and reconfigure)");
    return;
  }
  std::vector<uint64_t> ends;
  int taken = 0;
  double emulatedSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = savingMachine(disk);
    PanelFrames panel;
    ends.clear();
    const uint64_t start = machine->currentCycle();
    state.ResumeTiming();
    measuredRun(*machine, CHUNKS, withPanel ? &panel : nullptr, ends);
    taken = panel.taken;
    emulatedSeconds += double(machine->currentCycle() - start) / machine->getProfile().timing.clockHz;
  }
  if (ends.empty()) return;
  // The same run taken one instruction at a time, the panel's frames at the
  // same cycles, counting the instructions.
  auto machine = savingMachine(disk);
  PanelFrames panel;
  uint64_t count = 0;
  for (const uint64_t end : ends) {
    while (machine->currentCycle() < end) {
      machine->stepInstruction();
      ++count;
    }
    if (withPanel) panel.frame(*machine);
  }
  state.counters["emulated_instructions"] = double(count);
  state.counters["emulated_seconds"] = benchmark::Counter(emulatedSeconds, benchmark::Counter::kIsRate);
  state.counters["disks_taken"] = taken;
}
BENCHMARK_CAPTURE(BM_IIeDos33SavesEveryFewSeconds, MachineAlone, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IIeDos33SavesEveryFewSeconds, WritingBack, true)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IIPlusBootsDos33Master(benchmark::State& state) { bootDos33Master(state, k7m::MachineId::AppleIIPlus); }
BENCHMARK(BM_IIPlusBootsDos33Master)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IIcBootsDos33Master(benchmark::State& state) { bootDos33Master(state, k7m::MachineId::AppleIIc); }
BENCHMARK(BM_IIcBootsDos33Master)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
