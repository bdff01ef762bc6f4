#include "core/cards/softcard_z80.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/machine_profile.h"
#include "core/mmu.h"

namespace {

using k7m::MMU;
using k7m::SoftCardZ80;
using k7m::Z80;

constexpr int SLOT = 4;

uint8_t romByte(uint16_t address) { return static_cast<uint8_t>((address >> 8) ^ (address & 0xFF) ^ 0x5A); }

// An enhanced IIe memory map with the card in slot 4, wired the way the
// machine wires it, and the machine's stepping while the Z80 holds the bus.
struct Rig {
  std::unique_ptr<MMU> mmu;
  SoftCardZ80* card = nullptr;
  int keyboardReads = 0;

  Rig() {
    mmu = std::make_unique<MMU>(k7m::APPLE_IIE_PROFILE);
    const uint16_t base = k7m::APPLE_IIE_PROFILE.romLoadAddress;
    std::vector<uint8_t> rom(0x10000 - base);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = romByte(static_cast<uint16_t>(base + i));
    mmu->loadROM(rom.data(), rom.size(), nullptr, 0);
    mmu->hooks.keyboardRead = [this] {
      ++keyboardReads;
      return uint8_t{0xC1};
    };
    auto softcard = std::make_unique<SoftCardZ80>();
    card = softcard.get();
    card->slotNumber = SLOT;
    card->setMemReadCallback([this](uint16_t a) { return mmu->read(a); });
    card->setMemWriteCallback([this](uint16_t a, uint8_t v) { mmu->write(a, v); });
    card->setCpuHaltCallback([](bool) {});
    mmu->insertCard(SLOT, std::move(softcard));
    card->reset();
  }

  // Z80 code goes to Apple memory one 4 KB page up from the Z80 address.
  void loadZ80(uint16_t z80Address, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) mmu->write(card->translateAddress(z80Address++), b);
  }

  // The machine's run loop while the Z80 holds the bus: one 6502 cycle,
  // one card update. Returns the cycles run.
  int runWhileZ80Holds(int limit = 100000) {
    int cycles = 0;
    while (card->z80Active && cycles < limit) {
      card->update(1);
      ++cycles;
    }
    return cycles;
  }
};

// Reads through the page map, reports through the Apple's memory, hands
// back, and on the next hand-over carries on.
const std::initializer_list<uint8_t> PROGRAM = {
    0x3A, 0x00, 0xF0,  // 0000 LD A,($F000)   Apple zero page
    0x32, 0x00, 0x01,  // 0003 LD ($0100),A   Apple $1100
    0x3A, 0x00, 0xB0,  // 0006 LD A,($B000)   Apple $D000
    0x32, 0x01, 0x01,  // 0009 LD ($0101),A
    0x21, 0x00, 0xF4,  // 000C LD HL,$F400
    0x36, 0xC8,        // 000F LD (HL),$C8    Apple text page $0400
    0x3A, 0x00, 0xE0,  // 0011 LD A,($E000)   the keyboard at $C000
    0x32, 0x02, 0x01,  // 0014 LD ($0102),A
    0xDB, 0x10,        // 0017 IN A,($10)
    0x32, 0x03, 0x01,  // 0019 LD ($0103),A
    0x3E, 0x77,        // 001C LD A,$77
    0x32, 0x00, 0xE4,  // 001E LD ($E400),A   hand back
    0x3C,              // 0021 INC A
    0x32, 0x04, 0x01,  // 0022 LD ($0104),A
    0x32, 0x00, 0xE4,  // 0025 LD ($E400),A   hand back
    0x18, 0xFE,        // 0028 JR $0028
};

TEST(SoftCardZ80, HandsTheBusOverAndBackThroughThePageMap) {
  Rig rig;
  rig.loadZ80(0x0000, PROGRAM);
  rig.mmu->write(0x0000, 0x5A);
  rig.card->z80.BC = 0x1234;  // a new card resets the Z80 on its first hand-over

  rig.mmu->write(0xC401, 0x00);  // only $Cn00 toggles
  EXPECT_FALSE(rig.card->z80Active);

  rig.mmu->write(0xC400, 0x00);
  ASSERT_TRUE(rig.card->z80Active);
  EXPECT_TRUE(rig.card->z80Started);
  EXPECT_EQ(rig.card->z80.PC, 0x0000);
  EXPECT_EQ(rig.card->z80.SP, 0xFFFF);
  EXPECT_EQ(rig.card->z80.BC, 0x0000);

  rig.runWhileZ80Holds();
  EXPECT_FALSE(rig.card->z80Active);
  EXPECT_EQ(rig.card->z80.PC, 0x0021);
  EXPECT_EQ(rig.mmu->read(0x1100), 0x5A);
  EXPECT_EQ(rig.mmu->read(0x1101), romByte(0xD000));
  EXPECT_EQ(rig.mmu->read(0x0400), 0xC8);
  EXPECT_EQ(rig.mmu->read(0x1102), 0xC1);
  EXPECT_EQ(rig.keyboardReads, 1);
  EXPECT_EQ(rig.mmu->read(0x1103), 0xFF);  // no ports on the card

  // The second hand-over resumes with the registers kept.
  rig.mmu->write(0xC400, 0xFF);
  ASSERT_TRUE(rig.card->z80Active);
  EXPECT_EQ(rig.card->z80.PC, 0x0021);
  rig.runWhileZ80Holds();
  EXPECT_EQ(rig.mmu->read(0x1104), 0x78);
  EXPECT_EQ(rig.card->z80.PC, 0x0028);
  EXPECT_EQ(rig.card->z80.HL, 0xF400);

  // A machine reset returns the card to new.
  rig.card->reset();
  EXPECT_FALSE(rig.card->z80Started);
  EXPECT_FALSE(rig.card->z80Active);
}

// The Z80 reads the keyboard at every address of its $E000-$E00F (the
// Apple's $C000-$C00F), each read taking the keyboard's data afresh.
TEST(SoftCardZ80, ReadsTheKeyboardAtEveryAddressOfItsPage) {
  Rig rig;
  rig.loadZ80(0x0000, {
                          0x3A, 0x06, 0xE0,  // 0000 LD A,($E006)
                          0x32, 0x00, 0x01,  // 0003 LD ($0100),A
                          0x3A, 0x0F, 0xE0,  // 0006 LD A,($E00F)
                          0x32, 0x01, 0x01,  // 0009 LD ($0101),A
                          0x32, 0x00, 0xE4,  // 000C LD ($E400),A   hand back
                          0x18, 0xFE,        // 000F JR $000F
                      });
  rig.mmu->write(0xC400, 0x00);
  ASSERT_TRUE(rig.card->z80Active);
  rig.runWhileZ80Holds();
  EXPECT_FALSE(rig.card->z80Active);
  EXPECT_EQ(rig.keyboardReads, 2);
  EXPECT_EQ(rig.mmu->read(0x1100), 0xC1);
  EXPECT_EQ(rig.mmu->read(0x1101), 0xC1);
}

TEST(SoftCardZ80, MapsEveryPageAndAnswersItsSlotWithFF) {
  SoftCardZ80 card;
  const uint16_t expected[16] = {0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000, 0x8000,
                                 0x9000, 0xA000, 0xB000, 0xD000, 0xE000, 0xF000, 0xC000, 0x0000};
  for (int page = 0; page < 16; ++page) {
    EXPECT_EQ(card.translateAddress(static_cast<uint16_t>(page << 12 | 0x0ABC)), expected[page] | 0x0ABC);
  }
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(card.readIO(static_cast<uint8_t>(i)), 0xFF);
    EXPECT_EQ(card.peekIO(static_cast<uint8_t>(i)), 0xFF);
  }
  EXPECT_EQ(card.readROM(0x00), 0xFF);
  EXPECT_EQ(card.peekROM(0x80), 0xFF);
  EXPECT_FALSE(card.hasROM());
  EXPECT_FALSE(card.isIRQActive());
  EXPECT_STREQ(card.getName(), "Z-80 SoftCard");
  EXPECT_EQ(card.getStateSize(), 64u);

  // Without callbacks the Z80 reads $FF and its writes go nowhere.
  EXPECT_EQ(SoftCardZ80::z80MemRead(0x1234, &card), 0xFF);
  SoftCardZ80::z80MemWrite(0x1234, 0x00, &card);
  EXPECT_EQ(SoftCardZ80::z80IoRead(0x0010, &card), 0xFF);

  // Wired, its own $En page reads the card's empty ROM page, and the
  // Apple's zero page sits at the top of the Z80's space.
  Rig rig;
  rig.mmu->write(0x0042, 0x24);
  EXPECT_EQ(SoftCardZ80::z80MemRead(0xE480, rig.card), 0xFF);
  EXPECT_EQ(SoftCardZ80::z80MemRead(0xF042, rig.card), 0x24);
  SoftCardZ80::z80MemWrite(0xF043, 0x99, rig.card);
  EXPECT_EQ(rig.mmu->read(0x0043), 0x99);
}

TEST(SoftCardZ80, RunsTwoTStatesPerCycleOnAverage) {
  Rig rig;
  rig.loadZ80(0x0000, {0x00,              // NOP            4
                       0x34,              // INC (HL)       11
                       0xDD, 0x34, 0x00,  // INC (IX+0)     23
                       0xED, 0xB0,        // LDIR (BC = 0)  21 a pass
                       0x18, 0xF7});      // JR $0000       12
  rig.mmu->write(0xC400, 0x00);
  rig.card->z80.HL = 0x0100;
  rig.card->z80.IX = 0x0200;
  rig.card->z80.DE = 0x0300;

  // The update after the activating 6502 instruction runs in the same step.
  const uint32_t before = rig.card->z80.tStates;
  rig.card->update(4);
  EXPECT_GE(rig.card->z80.tStates - before, 8u);

  for (int cycles : {0, -3}) {
    const uint32_t t = rig.card->z80.tStates;
    rig.card->update(cycles);
    EXPECT_EQ(rig.card->z80.tStates, t);
  }

  const uint32_t start = rig.card->z80.tStates;
  const int cycles = 100000;
  for (int i = 0; i < cycles; ++i) rig.card->update(1);
  const uint32_t used = rig.card->z80.tStates - start;
  EXPECT_GE(used, 2u * cycles - 23);
  EXPECT_LE(used, 2u * cycles + 23);
  EXPECT_TRUE(rig.card->z80Active);

  // Parked, it does nothing at all.
  rig.card->deactivateZ80();
  const uint32_t parked = rig.card->z80.tStates;
  rig.card->update(10);
  EXPECT_EQ(rig.card->z80.tStates, parked);
}

TEST(SoftCardZ80, StateRoundTripResumesWhereTheZ80Was) {
  Rig rig;
  rig.loadZ80(0x0000, PROGRAM);
  rig.mmu->write(0x0000, 0x5A);
  rig.mmu->write(0xC400, 0x00);
  while (rig.card->z80.PC < 0x000C) rig.card->update(1);
  rig.card->z80.IX = 0xBEEF;
  rig.card->z80.AF_ = 0x1357;
  rig.card->spare = 0x01020304;

  std::array<uint8_t, 64> saved{};
  EXPECT_EQ(rig.card->serialize(saved.data(), 63), 0u);
  ASSERT_EQ(rig.card->serialize(saved.data(), saved.size()), 64u);
  EXPECT_EQ(saved[8] | saved[9] << 8, 0xBEEF);
  EXPECT_EQ(saved[14] | saved[15] << 8, 0x000C);
  EXPECT_EQ(saved[16] | saved[17] << 8, 0x1357);
  EXPECT_EQ(saved[30], 1);
  EXPECT_EQ(saved[31], 1);
  EXPECT_EQ(saved[32], SLOT);
  EXPECT_EQ(saved[33], 0x04);
  EXPECT_EQ(saved[36], 0x01);
  // The Z80's lead over the 6502 in T-states (here -12, the last
  // instruction ran past its share), then zeros.
  EXPECT_EQ(saved[37] | saved[38] << 8 | saved[39] << 16 | saved[40] << 24, -12);
  for (size_t i = 41; i < 64; ++i) EXPECT_EQ(saved[i], 0);

  rig.runWhileZ80Holds();
  EXPECT_FALSE(rig.card->z80Active);
  rig.mmu->write(0x0400, 0x00);
  rig.mmu->write(0x1102, 0x00);

  // A short block changes nothing.
  EXPECT_EQ(rig.card->deserialize(saved.data(), 63), 0u);
  EXPECT_FALSE(rig.card->z80Active);

  rig.card->z80.signalInterrupt();
  ASSERT_EQ(rig.card->deserialize(saved.data(), saved.size()), 64u);
  EXPECT_TRUE(rig.card->z80Active);
  EXPECT_FALSE(rig.card->z80.intRequest);
  EXPECT_EQ(rig.card->z80.PC, 0x000C);
  std::array<uint8_t, 64> again{};
  rig.card->serialize(again.data(), again.size());
  EXPECT_EQ(again, saved);

  rig.runWhileZ80Holds();
  EXPECT_EQ(rig.card->z80.PC, 0x0021);
  EXPECT_EQ(rig.mmu->read(0x0400), 0xC8);
  EXPECT_EQ(rig.mmu->read(0x1102), 0xC1);
}

TEST(SoftCardZ80, APendingInterruptNeverWedgesTheCard) {
  // Shortly after the reset the window is open and the Z80 takes it.
  Rig early;
  early.loadZ80(0x0000, {0xED, 0x56, 0xFB, 0x00, 0x18, 0xFE});  // IM 1; EI; NOP; JR $
  early.loadZ80(0x0038, {0x32, 0x00, 0xE4});                    // LD ($E400),A
  early.mmu->write(0xC400, 0x00);
  early.card->z80.signalInterrupt();
  early.runWhileZ80Holds(1000);
  EXPECT_FALSE(early.card->z80Active);
  EXPECT_EQ(early.card->z80.PC, 0x003B);

  // Later the request stays pending and the program runs on regardless.
  Rig late;
  late.loadZ80(0x0000, {0xED, 0x56, 0xFB,  // IM 1; EI
                        0x06, 0x20,        // LD B,$20
                        0x10, 0xFE,        // DJNZ $
                        0x32, 0x00, 0xE4,  // LD ($E400),A
                        0x18, 0xFE});
  late.loadZ80(0x0038, {0x18, 0xFE});
  late.mmu->write(0xC400, 0x00);
  late.card->update(30);  // well past the window
  late.card->z80.signalInterrupt();
  late.runWhileZ80Holds(10000);
  EXPECT_FALSE(late.card->z80Active);
  EXPECT_EQ(late.card->z80.PC, 0x000A);
  EXPECT_TRUE(late.card->z80.intRequest);
}

}  // namespace
