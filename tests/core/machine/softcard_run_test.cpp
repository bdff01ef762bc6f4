// ctest-labels: real
// A fitted SoftCard sits idle while the 6502 runs, so a free run takes whole
// stretches of 6502 instructions; the 6502's write to $Cn00 must still end
// its stretch at that instruction and hand the Z80 that instruction's cycles,
// and while the Z80 holds the bus the free run leaps from one cycle with
// something to do to the next. A run that looks after every instruction and
// every held cycle (which a breakpoint that never fires forces) must end
// every chunk at the same cycle with the same processors, memory and card.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/cards/softcard_z80.h"
#include "core/cpu6502.h"
#include "core/machine/emulator.h"
#include "core/machine_debug.h"
#include "core/video.h"
#include "support/cpu_registers.h"

namespace k7m {
namespace {

constexpr int SLOT = 5;
constexpr uint16_t ORIGIN = 0x0800;

// The 6502 shows the text page, then over and over waits a while that grows
// with its count, notes the vertical blanking flag, hands the bus to the Z80
// (STA $C500) and notes the flag again when it has the bus back.
const std::vector<uint8_t> MAIN = {
    0xAD, 0x51, 0xC0,  // LDA $C051: text
    0xE6, 0x10,        // loop: INC $10
    0xA5, 0x10,        // LDA $10
    0x29, 0x3F,        // AND #$3F
    0xA8,              // TAY
    0xC8,              // INY
    0x88,              // wait: DEY
    0xD0, 0xFD,        // BNE wait
    0xAD, 0x19, 0xC0,  // LDA $C019
    0xA6, 0x10,        // LDX $10
    0x9D, 0x00, 0x03,  // STA $0300,X
    0x8D, 0x00, 0xC5,  // STA $C500: the Z80 takes the bus
    0xAD, 0x19, 0xC0,  // LDA $C019
    0x9D, 0x00, 0x02,  // STA $0200,X
    0x4C, 0x03, 0x08,  // JMP loop
};

// The Z80 (its $0000 is the Apple's $1000) notes the blanking flag through
// the page map on the text page (its $F400), clicks the speaker, rewrites
// that character a varying number of times while the beam may be drawing
// it, and gives the bus back through its $E500 (the Apple's $C500); the next
// hand-over resumes after, a character further on.
const std::vector<uint8_t> Z80_PROGRAM = {
    0x21, 0x00, 0xF4,  // 0000 LD HL,$F400
    0x3A, 0x19, 0xE0,  // 0003 loop: LD A,($E019)
    0x77,              // 0006 LD (HL),A
    0x3A, 0x30, 0xE0,  // 0007 LD A,($E030)
    0x7D,              // 000A LD A,L
    0xE6, 0x3F,        // 000B AND $3F
    0x3C,              // 000D INC A
    0x47,              // 000E LD B,A
    0x77,              // 000F fill: LD (HL),A
    0x3C,              // 0010 INC A
    0x10, 0xFC,        // 0011 DJNZ fill
    0x2C,              // 0013 INC L
    0x32, 0x00, 0xE5,  // 0014 LD ($E500),A
    0x18, 0xEA,        // 0017 JR loop
};

std::unique_ptr<Emulator> preparedMachine() {
  auto machine = std::make_unique<Emulator>(MachineId::AppleIIe, VideoStandard::NTSC);
  machine->init();
  if (!machine->setSlotCard(SLOT, "softcard")) return nullptr;
  for (size_t i = 0; i < MAIN.size(); ++i) machine->writeMemory(static_cast<uint16_t>(ORIGIN + i), MAIN[i]);
  for (size_t i = 0; i < Z80_PROGRAM.size(); ++i)
    machine->writeMemory(static_cast<uint16_t>(0x1000 + i), Z80_PROGRAM[i]);
  machine->cpu().PC = ORIGIN;
  return machine;
}

std::vector<uint8_t> cardState(const SoftCardZ80& card) {
  std::vector<uint8_t> bytes(card.getStateSize());
  card.serialize(bytes.data(), bytes.size());
  return bytes;
}

TEST(SoftCardRun, FreeRunMatchesLookingAfterEveryInstruction) {
  auto freeRun = preparedMachine();
  auto watched = preparedMachine();
  ASSERT_NE(freeRun, nullptr);
  ASSERT_NE(watched, nullptr);
  if (!freeRun->hasSystemRom()) GTEST_SKIP() << "no system ROM built in for the IIe";
  watched->debug().addBreakpoint(0x0000);
  uint32_t x = 11;
  int handOvers = 0;
  bool wasHeld = false;
  for (int chunk = 0; chunk < 1500; ++chunk) {
    x = x * 1664525u + 1013904223u;
    // Short chunks end both while the 6502 runs and while the Z80 holds the bus.
    const uint64_t target = freeRun->currentCycle() + 1 + (x >> 18) % (chunk % 4 == 0 ? 9000 : 90);
    freeRun->runUntil(target);
    watched->runUntil(target);
    ASSERT_EQ(freeRun->currentCycle(), watched->currentCycle()) << chunk;
    const CPU6502& a = freeRun->cpu();
    const CPU6502& b = watched->cpu();
    ASSERT_TRUE(tessan::test::sameRegisters(a, b)) << chunk;
    const SoftCardZ80& z = *freeRun->softCard();
    const SoftCardZ80& w = *watched->softCard();
    ASSERT_EQ(z.z80Active, w.z80Active) << chunk;
    ASSERT_EQ(z.z80.tStates, w.z80.tStates) << chunk;
    ASSERT_EQ(cardState(z), cardState(w)) << chunk;
    ASSERT_EQ(0, std::memcmp(freeRun->getFramebuffer(), watched->getFramebuffer(), Video::FRAME_BYTES)) << chunk;
    ASSERT_EQ(freeRun->getFramesCompleted(), watched->getFramesCompleted()) << chunk;
    for (uint32_t address = 0; address < 0x2200; ++address) {
      ASSERT_EQ(freeRun->peekMemory(static_cast<uint16_t>(address)), watched->peekMemory(static_cast<uint16_t>(address)))
          << chunk << " at " << address;
    }
    if (z.z80Active && !wasHeld) ++handOvers;
    wasHeld = z.z80Active;
  }
  EXPECT_FALSE(watched->isPaused());
  // Both processors took many turns, and chunks ended in the Z80's turns.
  EXPECT_GT(freeRun->peekMemory(0x10), 0);
  EXPECT_NE(freeRun->softCard()->z80.HL, 0xF400);
  EXPECT_GT(handOvers, 50);
}

}  // namespace
}  // namespace k7m
