// ctest-labels: real
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "core/cpu6502.h"
#include "core/machine_debug.h"
#include "core/profiler.h"
#include "support/testdata.h"

namespace {

// The II Plus firmware on a bare 64K bus: the I/O page reads as plain RAM, so
// no key ever arrives and, after the cold start, Applesoft waits at its prompt
// in the monitor's keyboard loop.
struct BareIIPlus {
  std::array<uint8_t, 65536> ram{};
  k7m::CPU6502 cpu;
  k7m::MachineDebug debug;

  BareIIPlus()
      : cpu([this](uint16_t a) { return ram[a]; },
            [this](uint16_t a, uint8_t v) {
              if (a < 0xC000) ram[a] = v;
            },
            k7m::CPUVariant::NMOS6502) {}

  bool load() {
    auto rom = tessan::test::readBytes(tessan::test::romPath("apple2plus.rom"));
    if (!rom || rom->size() != 12288) return false;
    std::copy(rom->begin(), rom->end(), ram.begin() + 0xD000);
    cpu.reset();
    return true;
  }

  // The run loop's profiling steps, with a frame ended every 17,030 cycles.
  void run(uint64_t cycles) {
    auto& prof = debug.profiler;
    uint64_t nextFrame = cpu.totalCycles + 17030;
    const uint64_t end = cpu.totalCycles + cycles;
    while (cpu.totalCycles < end) {
      const uint16_t pc = cpu.PC;
      const uint8_t opcode = ram[pc];
      const uint16_t spBefore = 0x100 | cpu.SP;
      const uint32_t interrupts = cpu.interruptCount;
      const uint64_t before = cpu.totalCycles;
      cpu.executeInstruction();
      prof.record(pc, opcode, cpu.PC, spBefore, uint16_t(0x100 | cpu.SP), cpu.interruptCount != interrupts,
                  double(cpu.totalCycles - before));
      if (cpu.totalCycles >= nextFrame) {
        nextFrame += 17030;
        prof.endFrame();
      }
    }
  }
};

TEST(ProfilerOnRom, ColdStartToThePromptBuildsASoundTree) {
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2plus.rom"));
  BareIIPlus m;
  ASSERT_TRUE(m.load());
  const uint64_t start = m.cpu.totalCycles;
  m.debug.profiler.recording = true;
  m.run(3'000'000);
  // The prompt is on the text screen: the machine really got there.
  bool prompt = false;
  for (int a = 0x400; a < 0x800; ++a) prompt |= m.ram[a] == (']' | 0x80);
  EXPECT_TRUE(prompt);

  const auto& prof = m.debug.profiler;
  const double ran = double(m.cpu.totalCycles - start);

  // Every cycle lands exactly once: in one node, at one address, in one frame.
  double nodeSum = 0;
  for (const auto& n : prof.nodes) nodeSum += n.cycles;
  EXPECT_DOUBLE_EQ(prof.totalCycles, ran);
  EXPECT_DOUBLE_EQ(nodeSum, ran);
  double addressSum = 0;
  for (const auto& a : prof.hottest(65536)) addressSum += a.cycles;
  EXPECT_DOUBLE_EQ(addressSum, ran);
  double frameSum = prof.frameCycles;
  for (const auto& f : prof.frames) frameSum += f.cycles;
  EXPECT_DOUBLE_EQ(frameSum, ran);
  EXPECT_EQ(prof.frames.size(), size_t(ran / 17030));

  // Every node hangs off an earlier one and is reachable from its parent key.
  for (uint32_t i = 1; i < prof.nodes.size(); ++i) {
    const auto& n = prof.nodes[i];
    ASSERT_LT(n.parent, i);
    auto it = prof.children.find((uint64_t(n.parent) << 32) | n.address);
    ASSERT_NE(it, prof.children.end());
    EXPECT_EQ(it->second, i);
  }
  EXPECT_FALSE(prof.treeFull);
  EXPECT_LT(prof.depth, 16u);

  // Waiting for a key: the keyboard loop is where the time goes, and the
  // routine it runs in was called by the line input routine.
  const auto hot = prof.hottest(3);
  ASSERT_EQ(hot.size(), 3u);
  for (const auto& h : hot) {
    EXPECT_GE(h.address, 0xFD1Bu) << std::hex << h.address;
    EXPECT_LE(h.address, 0xFD2Fu) << std::hex << h.address;
  }
  std::vector<uint32_t> chain;
  for (uint32_t n = prof.current; n != 0; n = prof.nodes[n].parent) {
    chain.push_back(prof.nodes[n].address);
  }
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(chain.front(), 0xFD0Cu);                                       // RDKEY, entered by JSR from RDCHAR
  EXPECT_NE(std::find(chain.begin(), chain.end(), 0xFD6Au), chain.end());  // GETLN
}

}  // namespace
