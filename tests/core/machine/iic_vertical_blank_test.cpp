// ctest-labels: real
// The IIc's vertical blank with its interrupt on ($C05B): bit 7 of $C019 is
// the interrupt's flag, set at the start of blanking and cleared by the read,
// so a game that polls it counts one a frame, and an interrupt handler that
// claims the interrupt by it runs once a frame and never meets an interrupt
// it cannot claim.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu6502.h"
#include "core/machine/emulator.h"
#include "core/machine_profile.h"

namespace k7m {
namespace {

constexpr uint16_t ORIGIN = 0x0800;

// SEI; IOU on (LDA $C079); blanking interrupts on (STA $C05B); then a poll
// of $C019 counting each set flag in $06-$07.
const std::vector<uint8_t> POLLING = {
    0x78,                                // SEI
    0xAD, 0x79, 0xC0,                    // LDA $C079
    0x8D, 0x5B, 0xC0,                    // STA $C05B
    0xAD, 0x19, 0xC0,                    // $0807: LDA $C019
    0x10, 0xFB,                          // BPL $0807
    0xE6, 0x06, 0xD0, 0x02, 0xE6, 0x07,  // INC $06; BNE; INC $07
    0x4C, 0x07, 0x08,                    // JMP $0807
};

// The handler at $0830, reached through the IRQ vector in the language
// card's RAM; the main loop counts in $10. The handler counts the interrupts
// it claims by $C019 in $06-$07 and the others in $08.
const std::vector<uint8_t> INTERRUPTS = [] {
  std::vector<uint8_t> code = {
      0x78,                          // SEI
      0xAD, 0x8B, 0xC0,              // LDA $C08B
      0xAD, 0x8B, 0xC0,              // LDA $C08B: RAM read and written
      0xA9, 0x30, 0x8D, 0xFE, 0xFF,  // vector low
      0xA9, 0x08, 0x8D, 0xFF, 0xFF,  // vector high
      0xAD, 0x79, 0xC0,              // LDA $C079
      0x8D, 0x5B, 0xC0,              // STA $C05B
      0x58,                          // CLI
      0xE6, 0x10,                    // $0818: INC $10
      0x4C, 0x18, 0x08,              // JMP $0818
  };
  code.resize(0x30, 0xEA);
  const uint8_t handler[] = {
      0x48,                                // $0830: PHA
      0xAD, 0x19, 0xC0,                    // LDA $C019
      0x10, 0x08,                          // BPL not ours
      0xE6, 0x06, 0xD0, 0x02, 0xE6, 0x07,  // INC $06; BNE; INC $07
      0x68, 0x40,                          // PLA; RTI
      0xE6, 0x08,                          // not ours: INC $08
      0x68, 0x40,                          // PLA; RTI
  };
  code.insert(code.end(), std::begin(handler), std::end(handler));
  return code;
}();

struct BlankCase {
  const char* name;
  const std::vector<uint8_t>* program;
  bool interrupts;
};

TEST(IIcVerticalBlank, FlagAtC019CountsOneAFrameWhileItsInterruptIsOn) {
  const BlankCase cases[] = {
      {"polled with the processor's interrupts masked", &POLLING, false},
      {"claimed by an interrupt handler", &INTERRUPTS, true},
  };
  for (const BlankCase& c : cases) {
    SCOPED_TRACE(c.name);
    Emulator machine(MachineId::AppleIIc, VideoStandard::NTSC);
    machine.init();
    if (!machine.hasSystemRom()) GTEST_SKIP() << "no system ROM built in for the IIc";
    for (size_t i = 0; i < c.program->size(); ++i)
      machine.writeMemory(static_cast<uint16_t>(ORIGIN + i), (*c.program)[i]);
    machine.cpu().PC = ORIGIN;
    // A little time to settle into the loop, then two seconds of the
    // machine's own time.
    machine.runUntil(machine.currentCycle() + 20000);
    const auto counted = [&machine] { return machine.peekMemory(0x06) | machine.peekMemory(0x07) << 8; };
    const int before = counted();
    const uint32_t interruptsBefore = machine.cpu().interruptCount;
    const uint64_t twoSeconds = static_cast<uint64_t>(2.0 * APPLE_IIC_PROFILE.timing.clockHz);
    machine.runUntil(machine.currentCycle() + twoSeconds);
    const int frames = counted() - before;
    EXPECT_GE(frames, 119);
    EXPECT_LE(frames, 121);
    if (c.interrupts) {
      EXPECT_EQ(machine.cpu().interruptCount - interruptsBefore, static_cast<uint32_t>(frames));
      EXPECT_EQ(machine.peekMemory(0x08), 0) << "interrupts the handler could not claim";
      EXPECT_NE(machine.peekMemory(0x10), 0) << "the main loop ran between them";
    } else {
      EXPECT_EQ(machine.cpu().interruptCount, 0u);
    }
  }
}

}  // namespace
}  // namespace k7m
