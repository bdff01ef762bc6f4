// ctest-labels: real
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/cpu6502.h"
#include "core/machine_debug.h"
#include "core/mmu.h"
#include "core/soft_switch_catalogue.h"
#include "support/testdata.h"

namespace {

using k7m::MachineDebug;

// An enhanced IIe without cards, driven by the checks a run loop makes around
// each instruction: address breakpoints before it; watchpoints, switch and
// beam breakpoints after it.
struct BareIIe {
  k7m::MMU mmu{k7m::APPLE_IIE_PROFILE};
  k7m::CPU6502 cpu{[this](uint16_t a) { return mmu.read(a); }, [this](uint16_t a, uint8_t v) { mmu.write(a, v); },
                   k7m::CPUVariant::CMOS65C02};
  MachineDebug debug;
  std::vector<k7m::SoftSwitchInfo> catalogue = k7m::softSwitchCatalog(k7m::APPLE_IIE_PROFILE);
  uint64_t frameStart = 0;
  uint32_t lastPc = 0;

  bool load() {
    auto rom = tessan::test::readBytes(tessan::test::romPath("apple2e-enhanced.rom"));
    if (!rom || rom->size() != 16384) return false;
    mmu.loadROM(rom->data(), rom->size(), nullptr, 0);
    mmu.hooks.currentCycle = [this] { return cpu.totalCycles; };
    mmu.setWatchpointCallbacks([this](uint16_t a, uint8_t v) { debug.onRead(a, v); },
                               [this](uint16_t a, uint8_t v) { debug.onWrite(a, v); });
    debug.watchpointsChanged = [this](bool any) { mmu.watchEnabled = any; };
    cpu.reset();
    frameStart = cpu.totalCycles;
    return true;
  }

  uint64_t readSource(uint32_t address) const {
    if (address == 0) return k7m::packSoftSwitchState(mmu.switches(), false, false, false, false);
    return mmu.peek(uint16_t(address));
  }

  // Runs until a stop or the cycle budget is spent; true on a stop.
  bool run(uint64_t cycles) {
    const uint64_t end = cpu.totalCycles + cycles;
    const auto& timing = k7m::APPLE_IIE_PROFILE.timing;
    const uint64_t frame = uint64_t(timing.cyclesPerLine) * uint64_t(timing.linesPerFrame);
    while (cpu.totalCycles < end) {
      if (debug.shouldBreakBefore(cpu.PC, cpu.SP)) return true;
      if (auto* e = debug.beginTraceEntry()) {
        e->address = cpu.PC;
        e->opcode = mmu.peek(cpu.PC);
        e->cycle = uint32_t(cpu.totalCycles);
        e->widthBits = 7;
      }
      lastPc = cpu.PC;
      cpu.executeInstruction();
      while (cpu.totalCycles - frameStart >= frame) frameStart += frame;
      if (debug.watchHit) return true;
      if (!debug.switchBreakpoints.empty() &&
          debug.checkSwitchBreakpoints(lastPc, [this](uint32_t a) { return readSource(a); })) {
        return true;
      }
      if (!debug.beamBreakpoints.empty()) {
        const uint64_t f = cpu.totalCycles - frameStart;
        if (debug.shouldBreakAtBeam(frameStart, int32_t(f / timing.cyclesPerLine), int32_t(f % timing.cyclesPerLine))) {
          return true;
        }
      }
    }
    return false;
  }

  // A breakpoint on one bit of the switch word, the way the front end arms
  // one from a catalogue row.
  int32_t onSwitch(const char* key, MachineDebug::SwitchCondition condition, bool value) {
    const auto* row = k7m::findSoftSwitch(catalogue, key);
    if (!row) return -1;
    const uint64_t mask = uint64_t(1) << (row->bit % 64);
    return debug.addSwitchBreakpoint(row->address, mask, condition, value ? mask : 0);
  }

  uint16_t operandAt(uint32_t pc) const {
    return uint16_t(mmu.peek(uint16_t(pc + 1)) | (mmu.peek(uint16_t(pc + 2)) << 8));
  }
};

constexpr uint8_t STA_ABS = 0x8D, LDA_ABS = 0xAD;
constexpr uint64_t TO_PROMPT = 4'000'000;

TEST(MachineDebugOnRom, SwitchBreakpointStopsAfterTheInstructionThatFlippedIt) {
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2e-enhanced.rom"));
  BareIIe m;
  ASSERT_TRUE(m.load());
  const int32_t id = m.onSwitch("intcxrom", MachineDebug::SwitchCondition::Change, false);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(m.run(TO_PROMPT));
  EXPECT_TRUE(m.debug.switchHit);
  EXPECT_EQ(m.debug.switchHitId, id);
  EXPECT_EQ(m.debug.switchHitPc, m.lastPc);
  EXPECT_EQ(m.debug.switchHitPrevious, 0u);
  EXPECT_EQ(m.debug.switchHitValue, 1u << 9);
  EXPECT_EQ(m.mmu.switches().intCxRom, 1);
  // The instruction that ran was the store to the switch's "on" address.
  EXPECT_EQ(m.mmu.peek(uint16_t(m.debug.switchHitPc)), STA_ABS);
  EXPECT_EQ(m.operandAt(m.debug.switchHitPc), 0xC007);

  // Resumed, the next change is the switch going off again.
  m.debug.clearHits();
  ASSERT_TRUE(m.run(TO_PROMPT));
  EXPECT_EQ(m.debug.switchHitValue, 0u);
  EXPECT_EQ(m.operandAt(m.debug.switchHitPc), 0xC006);
}

TEST(MachineDebugOnRom, SwitchBreakpointsOnTheWordAndOnAByte) {
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2e-enhanced.rom"));
  BareIIe m;
  ASSERT_TRUE(m.load());
  // AN3 turned on (a read of $C05F) and 80STORE seen through its status byte.
  const int32_t an3 = m.onSwitch("an3", MachineDebug::SwitchCondition::Equals, true);
  const int32_t store80 = m.debug.addSwitchBreakpoint(0xC018, 0x80, MachineDebug::SwitchCondition::Equals, 0x80);
  ASSERT_TRUE(m.run(TO_PROMPT));
  EXPECT_EQ(m.debug.switchHitId, an3);
  EXPECT_EQ(m.mmu.peek(uint16_t(m.debug.switchHitPc)), LDA_ABS);
  EXPECT_EQ(m.operandAt(m.debug.switchHitPc), 0xC05F);

  m.debug.clearHits();
  ASSERT_TRUE(m.run(TO_PROMPT));
  EXPECT_EQ(m.debug.switchHitId, store80);
  EXPECT_EQ(m.debug.switchHitAddress, 0xC018u);
  EXPECT_EQ(m.debug.switchHitValue, 0x80u);
  EXPECT_EQ(m.operandAt(m.debug.switchHitPc), 0xC001);
}

TEST(MachineDebugOnRom, WatchpointOnTheTextScreen) {
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2e-enhanced.rom"));
  BareIIe m;
  ASSERT_TRUE(m.load());
  m.debug.addWatchpoint(0x0400, 0x07FF, MachineDebug::WatchpointType::Write);
  ASSERT_TRUE(m.mmu.watchEnabled);
  ASSERT_TRUE(m.run(TO_PROMPT));
  EXPECT_TRUE(m.debug.watchHitIsWrite);
  EXPECT_GE(m.debug.watchHitAddress, 0x0400u);
  EXPECT_LE(m.debug.watchHitAddress, 0x07FFu);
  // Stopped after the store: the byte is in memory.
  EXPECT_EQ(m.mmu.peek(uint16_t(m.debug.watchHitAddress)), m.debug.watchHitValue);

  m.debug.clearWatchpoints();
  EXPECT_FALSE(m.mmu.watchEnabled);
  EXPECT_FALSE(m.run(TO_PROMPT));
}

TEST(MachineDebugOnRom, BeamBreakpointAtTheStartOfVerticalBlank) {
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2e-enhanced.rom"));
  BareIIe m;
  ASSERT_TRUE(m.load());
  const auto& timing = k7m::APPLE_IIE_PROFILE.timing;
  m.debug.addBeamBreakpoint(int16_t(timing.firstVblLine), 0);
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(m.run(TO_PROMPT));
    const auto pos = k7m::beamPosition(m.cpu.totalCycles - m.frameStart, timing);
    EXPECT_TRUE(pos.inVBL);
    EXPECT_EQ(pos.scanline, timing.firstVblLine);
    EXPECT_LT(pos.hpos, 8);  // the first instruction boundary on the line
    m.debug.clearHits();
  }
}

TEST(MachineDebugOnRom, TraceRingAndAddressBreakpointAtThePrompt) {
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2e-enhanced.rom"));
  BareIIe m;
  ASSERT_TRUE(m.load());
  m.debug.tracing = true;
  ASSERT_FALSE(m.run(TO_PROMPT));
  ASSERT_EQ(m.debug.traceCount, MachineDebug::TRACE_SIZE);

  // Oldest first from traceNext: cycle stamps climb, the newest is the
  // instruction that ran last.
  const auto& t = m.debug.trace;
  const size_t next = size_t(m.debug.traceNext);
  for (size_t i = 1; i < MachineDebug::TRACE_SIZE; ++i) {
    const auto& older = t[(next + i - 1) % MachineDebug::TRACE_SIZE];
    const auto& newer = t[(next + i) % MachineDebug::TRACE_SIZE];
    ASSERT_GT(newer.cycle, older.cycle) << i;
  }
  EXPECT_EQ(t[(next + MachineDebug::TRACE_SIZE - 1) % MachineDebug::TRACE_SIZE].address, m.lastPc);

  // The machine waits for a key in a loop: a breakpoint on the loop stops
  // before the instruction; resuming passes it once and the loop brings it back.
  const uint16_t loop = m.cpu.PC;
  m.debug.addBreakpoint(loop);
  ASSERT_TRUE(m.run(100'000));
  EXPECT_EQ(m.cpu.PC, loop);
  const uint64_t stoppedAt = m.cpu.totalCycles;
  m.debug.clearHits();
  m.debug.skipOnce = true;
  ASSERT_TRUE(m.run(100'000));
  EXPECT_EQ(m.cpu.PC, loop);
  EXPECT_GT(m.cpu.totalCycles, stoppedAt);
  EXPECT_EQ(m.debug.breakpointHitAddress, loop);
}

}  // namespace
