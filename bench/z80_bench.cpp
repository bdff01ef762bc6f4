// Emulated speed of the Z80: the zexdoc exerciser's instruction mix on a flat
// 64 KB memory through the core's bus callbacks ("emulated_tstates" is T-states
// per second of wall time), and the SoftCard driven one 6502 cycle at a time
// through the memory manager, as the machine's run loop drives it; and the
// exerciser on a whole IIe whose 6502 has handed the bus to a SoftCard, with
// video, disk and sound following the clock.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/cards/softcard_z80.h"
#include "core/cards/z80.h"
#include "core/cpu6502.h"
#include "core/machine/emulator.h"
#include "core/machine_profile.h"
#include "core/mmu.h"

namespace {

std::vector<uint8_t> loadExerciser() {
  const char* dir = std::getenv("TESSAN_TESTDATA_DIR");
  const std::string base = dir ? dir : TESSAN_DEFAULT_TESTDATA_DIR;
  std::ifstream in(base + "/z80/zexdoc.com", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Flat {
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000, 0);
};

void BM_Z80Exerciser(benchmark::State& state) {
  const std::vector<uint8_t> program = loadExerciser();
  if (program.empty() || program.size() > 0xE000) {
    state.SkipWithError("z80/zexdoc.com not found (set TESSAN_TESTDATA_DIR)");
    return;
  }
  Flat flat;
  k7m::Z80 cpu;
  cpu.initialise([](uint16_t a, void* u) { return static_cast<Flat*>(u)->memory[a]; },
                 [](uint16_t a, uint8_t v, void* u) { static_cast<Flat*>(u)->memory[a] = v; }, nullptr, nullptr,
                 nullptr, &flat);
  auto start = [&] {
    std::fill(flat.memory.begin(), flat.memory.end(), 0);
    std::copy(program.begin(), program.end(), flat.memory.begin() + 0x100);
    flat.memory[0x0000] = 0x76;                 // HALT at the warm boot
    const uint8_t stub[] = {0xC3, 0x00, 0xF0};  // CALL 5 lands on a RET
    std::copy(std::begin(stub), std::end(stub), flat.memory.begin() + 5);
    flat.memory[0xF000] = 0xC9;
    cpu.reset(true);
    cpu.PC = 0x0100;
  };
  start();
  uint64_t tstates = 0;
  for (auto _ : state) {
    tstates += cpu.execute(10'000'000, 0);
    if (cpu.halted) start();
  }
  state.counters["emulated_tstates"] = benchmark::Counter(static_cast<double>(tstates), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Z80Exerciser)->Unit(benchmark::kMillisecond);

void BM_SoftCardPerCycle(benchmark::State& state) {
  auto mmu = std::make_unique<k7m::MMU>(k7m::APPLE_IIE_PROFILE);
  auto owned = std::make_unique<k7m::SoftCardZ80>();
  k7m::SoftCardZ80* card = owned.get();
  card->slotNumber = 4;
  card->setMemReadCallback([&mmu](uint16_t a) { return mmu->read(a); });
  card->setMemWriteCallback([&mmu](uint16_t a, uint8_t v) { mmu->write(a, v); });
  mmu->insertCard(4, std::move(owned));
  // A copy loop: LD HL,$F000 / LD DE,$0000 / LD BC,$0800 / LDIR / JR to the start.
  const uint8_t loop[] = {0x21, 0x00, 0xF0, 0x11, 0x00, 0x00, 0x01, 0x00, 0x08, 0xED, 0xB0, 0x18, 0xF3};
  for (size_t i = 0; i < sizeof loop; ++i) {
    mmu->write(card->translateAddress(static_cast<uint16_t>(0x4000 + i)), loop[i]);
  }
  mmu->write(0xC400, 0);
  card->z80.PC = 0x4000;
  uint64_t cycles = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1'000'000; ++i) card->update(1);
    cycles += 1'000'000;
  }
  state.counters["emulated_cycles"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoftCardPerCycle)->Unit(benchmark::kMillisecond);

// The 6502 hands the bus over at once; the exerciser sits at the Z80's $0100
// with CALL 5 answered by a RET and the top of memory below the Apple's ROM.
void BM_SoftCardMachineRunsExerciser(benchmark::State& state) {
  const std::vector<uint8_t> program = loadExerciser();
  if (program.empty() || program.size() > 0x8000) {
    state.SkipWithError("z80/zexdoc.com not found (set TESSAN_TESTDATA_DIR)");
    return;
  }
  constexpr int CHUNKS = 120;  // two emulated seconds of 1/60-second chunks
  std::vector<float> audio(800 * 2);
  uint64_t tstates = 0;
  for (auto _ : state) {
    state.PauseTiming();
    k7m::Emulator machine(k7m::MachineId::AppleIIe, k7m::VideoStandard::NTSC);
    machine.init();
    if (!machine.setSlotCard(5, "softcard")) {
      state.ResumeTiming();
      state.SkipWithError("the SoftCard does not fit in slot 5");
      break;
    }
    k7m::SoftCardZ80& card = *machine.softCard();
    auto put = [&](uint16_t z80Address, uint8_t value) { machine.writeMemory(card.translateAddress(z80Address), value); };
    for (size_t i = 0; i < program.size(); ++i) put(static_cast<uint16_t>(0x100 + i), program[i]);
    const uint8_t low[] = {0x18, 0xFE, 0x00, 0x00, 0x00, 0xC9, 0x00, 0xB0};  // JR $; RET at 5; top $B000
    for (size_t i = 0; i < sizeof low; ++i) put(static_cast<uint16_t>(i), low[i]);
    const uint8_t hand[] = {0x8D, 0x00, 0xC5, 0x4C, 0x03, 0x03};  // STA $C500; JMP *
    for (size_t i = 0; i < sizeof hand; ++i) machine.writeMemory(static_cast<uint16_t>(0x300 + i), hand[i]);
    machine.cpu().PC = 0x300;
    machine.generateStereoAudioSamples(audio.data(), 1);
    card.z80.PC = 0x0100;
    const uint32_t start = card.z80.tStates;
    state.ResumeTiming();
    for (int i = 0; i < CHUNKS; ++i) machine.generateStereoAudioSamples(audio.data(), 800);
    if (!card.z80Active) {
      state.SkipWithError("the Z80 gave the bus back");
      break;
    }
    tstates += card.z80.tStates - start;
  }
  state.counters["emulated_tstates"] = benchmark::Counter(static_cast<double>(tstates), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoftCardMachineRunsExerciser)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
