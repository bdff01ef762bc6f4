// ctest-labels: real
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/hardware/ensoniq_window.h"
#include "app/hardware/mockingboard_window.h"
#include "app/hardware/mouse_window.h"
#include "core/cards/mockingboard_card.h"
#include "core/cards/mouse_card.h"
#include "core/iigs/iigs_machine.h"
#include "core/iigs/iigs_sound.h"
#include "hardware_test_machine.h"

namespace k7m::native {
namespace {

// A program that writes AY registers of both chips through their VIAs,
// then loops.
std::vector<uint8_t> ayProgram(const std::vector<std::array<uint8_t, 3>>& writes) {
  std::vector<uint8_t> code;
  // Each store is five bytes: LDA #value, then STA with the address low byte first. The value 7
  // for $C402 becomes A9 07 8D 02 C4.
  const auto store = [&](uint8_t value, uint16_t address) {
    code.insert(code.end(), {0xA9, value, 0x8D, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)});
  };
  // The port lines have to be outputs before anything can be driven onto the AY bus, so both VIAs
  // are set up ahead of the first register write.
  for (uint16_t base : {0xC400, 0xC480}) {
    store(0x07, base + 2);  // DDRB: the bus lines
    store(0xFF, base + 3);  // DDRA: the data lines
  }
  for (const auto& [chip, reg, value] : writes) {
    const uint16_t base = chip == 0 ? 0xC400 : 0xC480;
    // Port A carries first the register number and then the value, while port B tells the chip
    // what to do with it. The bus goes back to inactive (4) after each step, so that changing port
    // A is not taken as another latch or write.
    store(reg, base + 1);
    store(0x07, base);  // latch the address
    store(0x04, base);
    store(value, base + 1);
    store(0x06, base);  // write
    store(0x04, base);
  }
  // The closing JMP targets itself, which keeps the CPU inside the program. Two VIA setups take 20
  // bytes and eight register writes 240, so for the test below it sits at $0900 + 260 = $0A04.
  const uint16_t loop = static_cast<uint16_t>(0x0900 + code.size());
  code.insert(code.end(), {0x4C, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8)});
  return code;
}

TEST(MockingboardInspector, ShowsTheRegistersAProgramWrote) {
  REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
  Emulation emulation;
  buildMachine(emulation, MachineId::AppleIIe);
  MockingboardWindow window(emulation);
  // update looks for the card, while take further down copies its state into the window; the
  // readings checked after the run come from take.
  window.update();
  ASSERT_TRUE(window.hasCard);
  const auto code = ayProgram({{0, 0, 0xFE},
                               {0, 1, 0x00},
                               {0, 7, 0x38},
                               {0, 8, 0x0F},
                               {0, 9, 0x10},
                               {1, 2, 0x34},
                               {1, 3, 0x01},
                               {1, 13, 0x0E}});
  emulation.withMachine(
      [&](host::MachineHost& host) { return host.startProgram(code.data(), code.size(), 0x0900, 0x0900); });
  runMachine(emulation, 200000);
  // The program counter shows that the program really ran to its loop and did not crash into the
  // ROM, which would make the register checks misleading.
  const uint32_t pc = emulation.withMachine([](host::MachineHost& host) { return host.cpuState().pc; });
  EXPECT_GE(pc, 0x0900u);
  EXPECT_LT(pc, 0x0B00u);
  window.take();
  const auto& a = window.chips[0].registers;
  EXPECT_EQ(a[0], 0xFE);
  EXPECT_EQ(a[7], 0x38);
  EXPECT_EQ(a[8], 0x0F);
  EXPECT_EQ(a[9], 0x10);
  EXPECT_EQ(window.chips[1].registers[2], 0x34);
  EXPECT_EQ(window.chips[1].registers[3], 0x01);
  EXPECT_EQ(window.chips[1].registers[13], 0x0E);
  // The last triple given to ayProgram was for this chip, so its register 13 is also the last one
  // seen here.
  EXPECT_EQ(window.chips[1].lastRegister, 13);
  EXPECT_EQ(window.chips[1].lastValue, 0x0E);
  // Five of the triples address chip 0. The bound is a minimum, so further writes counted by the
  // card do no harm.
  EXPECT_GE(window.chips[0].writes, 5u);
  EXPECT_EQ(window.vias[0].ddrb, 0x07);
  // The program's last port B value is 4: reset held high with both bus control lines low, which
  // reads as inactive.
  EXPECT_STREQ(busFunction(window.vias[0].orb, window.vias[0].ddrb), "INACTIVE");
  EXPECT_EQ(window.slot, 4);
  EXPECT_TRUE(window.enabled);
  // Channel A at period 254 with a fixed level sounds: its scope moves.
  const auto& scope = window.chips[0].scopes[0];
  EXPECT_GT(*std::max_element(scope.begin(), scope.end()), *std::min_element(scope.begin(), scope.end()));
  // 1,023,000 / (16 * 254) is about 251.7 Hz, which lies closer to B3 at 246.9 than to C4 at
  // 261.6.
  EXPECT_EQ(noteName(channelFrequency(a, 0, window.chips[0].clock), 20.0, 20000.0), "B3");
}

TEST(MockingboardInspector, MutesSurviveARebuiltMachine) {
  REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
  Emulation emulation;
  buildMachine(emulation, MachineId::AppleIIe);
  MockingboardWindow window(emulation);
  window.setMute(1, 1, true);
  window.setMute(0, 2, true);
  // Each chip takes three bits of the mask, so the bit is chip * 3 + channel: chip 1, channel 1
  // gives bit 4 and chip 0, channel 2 gives bit 2.
  EXPECT_EQ(window.muteMask, (1u << 4) | (1u << 2));
  // The reading comes from the sound chip itself and not from the window's mask, so it shows
  // whether a mute has really arrived.
  const auto muted = [&](int chip, int channel) {
    return emulation.withMachine(
        [=](host::MachineHost& host) { return host.mockingboard()->getPSG(chip).isChannelMuted(channel); });
  };
  EXPECT_TRUE(muted(1, 1));
  EXPECT_TRUE(muted(0, 2));
  EXPECT_FALSE(muted(0, 1));
  emulation.withMachine([](host::MachineHost& host) {
    // Destroying the machine first forces a new card, whose channels start unmuted. The window
    // keeps its mask, and the next update puts it onto the new card.
    host.destroy();
    return host.setMachine(MachineId::AppleIIe);
  });
  EXPECT_FALSE(muted(1, 1));
  window.update();
  EXPECT_TRUE(muted(1, 1));
  EXPECT_TRUE(muted(0, 2));
  window.setMute(1, 1, false);
  EXPECT_FALSE(muted(1, 1));
}

TEST(MockingboardInspector, Readings) {
  uint8_t r[16] = {};
  // A tone period of 0 counts as 1, so both readings are 1,023,000 / 16 = 63,937.5 Hz.
  EXPECT_DOUBLE_EQ(channelFrequency(r, 0, 1023000.0), 63937.5);
  r[0] = 1;
  EXPECT_DOUBLE_EQ(channelFrequency(r, 0, 1023000.0), 63937.5);
  // Outside the limits passed in, here 20 Hz to 20 kHz, there is no note to name and dashes come
  // back.
  EXPECT_EQ(noteName(63937.5, 20.0, 20000.0), "--");
  r[2] = 254;
  EXPECT_NEAR(channelFrequency(r, 1, 1023000.0), 251.7, 0.05);
  // Registers 2 and 3 are the low byte and high nibble of channel B's period: $F1 counts as 1, so
  // the period is 256 + 254 = 510.
  r[3] = 0xF1;  // only the low nibble counts
  EXPECT_NEAR(channelFrequency(r, 1, 1023000.0), 1023000.0 / (16.0 * (256 + 254)), 1e-9);
  EXPECT_EQ(frequencyText(63937.5), "63938 Hz");
  EXPECT_EQ(frequencyText(251.7), "251.7 Hz");
  struct Bus {
    uint8_t orb, ddrb;
    const char* name;
  };
  // On port B, bit 0 is BC1, bit 1 is BDIR and bit 2 is the reset line, active low, so 3 is a
  // reset although both control bits are set. With the direction register at 0 the VIA drives none
  // of them, and the latched value does not matter.
  const Bus buses[] = {{0x07, 0x07, "LATCH"}, {0x05, 0x07, "READ"},     {0x06, 0x07, "WRITE"},
                       {0x03, 0x07, "RESET"}, {0x07, 0x00, "INACTIVE"}, {0x03, 0x00, "INACTIVE"}};
  for (const Bus& b : buses) EXPECT_STREQ(busFunction(b.orb, b.ddrb), b.name) << int(b.orb) << "/" << int(b.ddrb);
  r[11] = 0;
  r[12] = 0;
  // An envelope period of 0 also counts as 1, which makes the ramp 256 clocks long, about 0.25 ms.
  EXPECT_NEAR(envelopeRampMs(r, 1023000.0), 256.0 / 1023000.0 * 1000.0, 1e-12);
  r[6] = 0x01;  // periods 0 and 1 count as 1
  EXPECT_DOUBLE_EQ(noiseHz(r, 1023000.0), 63937.5);
  r[6] = 0x1F;
  EXPECT_DOUBLE_EQ(noiseHz(r, 1023000.0), 1023000.0 / (16.0 * 31));
  // The first argument counts VIAs from 0 and the second is the slot. Slot 2 begins at $C200 and
  // the second VIA lies $80 above it, at $C280.
  EXPECT_EQ(viaTitle(1, 2, false), "AY-3-8910  \xC2\xB7  VIA 2 at $C280");
  EXPECT_EQ(viaTitle(0, 4, true), "YM2149F  \xC2\xB7  VIA 1 at $C400");
}

TEST(MouseInspector, FollowsHostMovementOnACard) {
  REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
  Emulation emulation;
  buildMachine(emulation, MachineId::AppleIIe);
  MouseWindow window(emulation);
  window.update();
  EXPECT_EQ(window.mouseKind, MouseWindow::None) << "the IIe's default cards hold no mouse";
  // Slot 2 is used so that the slot number and the hole addresses below have to follow the card's
  // real place.
  emulation.withMachine([](host::MachineHost& host) { return host.setSlotCard(2, "mouse"); });
  window.update();
  ASSERT_EQ(window.mouseKind, MouseWindow::Card);
  emulation.withMachine([](host::MachineHost& host) {
    host.mouseMove(40, 25);
    host.mouseButton(true);
    return 0;
  });
  window.take();
  EXPECT_EQ(window.slot, 2);
  EXPECT_EQ(window.x, 40);
  EXPECT_EQ(window.y, 25);
  EXPECT_TRUE(window.buttonDown);
  EXPECT_TRUE(window.moved);
  // The first screen hole is $0478 plus the slot, so slot 2 gives $047A.
  EXPECT_EQ(firstHoleAddress(window.mouseKind, window.slot), 0x047A);
  // The holes are read from main RAM.
  emulation.withMachine([](host::MachineHost& host) {
    // For slot 2 the low byte of X is at $047A, its high byte at $057A and the status at $077A.
    // The pokes $34 and $01 therefore read back as $0134.
    host::MemorySpace ram;
    ram.kind = host::MemorySpace::Kind::MainRam;
    host.pokeSpace(ram, 0x047A, 0x34);
    host.pokeSpace(ram, 0x057A, 0x01);
    host.pokeSpace(ram, 0x077A, 0xA0);
    return 0;
  });
  window.take();
  EXPECT_EQ(window.holeX, 0x134);
  EXPECT_EQ(window.holeStatus, 0xA0);
}

TEST(MouseInspector, TheIIcBuiltInMouse) {
  REQUIRE_MODEL(MachineId::AppleIIc, "apple2c.rom");
  Emulation emulation;
  buildMachine(emulation, MachineId::AppleIIc);
  MouseWindow window(emulation);
  window.update();
  ASSERT_EQ(window.mouseKind, MouseWindow::BuiltIn);
  emulation.withMachine([](host::MachineHost& host) {
    host.mouseMove(7, -3);
    host.mouseButton(true);
    return 0;
  });
  window.take();
  // The built-in mouse has no card that keeps a position, so the window shows the movement as
  // signed deltas, and -3 must keep its sign.
  EXPECT_EQ(window.iouDeltaX, 7);
  EXPECT_EQ(window.iouDeltaY, -3);
  EXPECT_TRUE(window.iouButton);
  // The built-in mouse uses the holes of slot 4: $0478 + 4 = $047C.
  EXPECT_EQ(firstHoleAddress(window.mouseKind, window.slot), 0x047C);
}

TEST(MouseInspector, Readings) {
  // The low digits of the command bytes differ, and $6A and $12 must be named although theirs are
  // not zero.
  EXPECT_STREQ(mouseCommandName(0x6A), "CLAMP");
  EXPECT_STREQ(mouseCommandName(0x12), "READ");
  EXPECT_STREQ(mouseCommandName(0xF0), "HOME");
  EXPECT_STREQ(transferStateName(2), "READING");
  // An unknown state gives an empty string and not a null pointer, so the result can be drawn
  // without a check.
  EXPECT_STREQ(transferStateName(3), "");
  // With equal limits the usual division would be by zero, so this case needs a result of its own.
  // Values beyond the limits are held at the ends: -20 in 0..1023 gives 0.
  EXPECT_FLOAT_EQ(clampFraction(5, 0, 0), 1.0f) << "a 0..0 window still places the dot";
  EXPECT_FLOAT_EQ(clampFraction(-20, 0, 1023), 0.0f);
  EXPECT_FLOAT_EQ(clampFraction(512, 0, 1024), 0.5f);
}

// The result is null when the slot holds some other card, and the callers use it unchecked, so the
// mouse must be fitted first. The machine keeps ownership; the pointer is good only while the card
// stays in its slot.
MouseCard* iigsMouseCard(host::MachineHost& host, int slot) {
  return dynamic_cast<MouseCard*>(host.iigs->memory->cards[static_cast<size_t>(slot)].get());
}

TEST(MouseInspector, OnTheIIgsACardInAnySlotAndItsSocket) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  Emulation emulation;
  buildMachine(emulation, MachineId::AppleIIgs);
  MouseWindow window(emulation);
  window.update();
  EXPECT_EQ(window.mouseKind, MouseWindow::None) << "the IIgs's own mouse is not a card";
  struct Case {
    int slot;
    bool internal;
  };
  int previous = 0;
  // Slot 7 appears twice to compare the same slot with its card active and idle.
  for (const Case c : {Case{2, false}, Case{4, true}, Case{7, false}, Case{7, true}}) {
    emulation.withMachine([&](host::MachineHost& host) {
      // The earlier card is taken out first so that the window can find only one mouse. When slot
      // 7 repeats, this also replaces the card, and the new one counts from zero: X reads 70
      // again, not 140.
      if (previous != 0) host.setSlotCard(previous, "empty");
      host.setSlotCard(c.slot, "mouse");
      host.setSlotInternal(c.slot, c.internal);
      // The movement depends on the slot, giving 20, 40 or 70, so a reading left over from the
      // previous card would be noticed.
      iigsMouseCard(host, c.slot)->addDelta(10 * c.slot, 3);
      return 0;
    });
    previous = c.slot;
    window.update();
    ASSERT_EQ(window.mouseKind, MouseWindow::Card) << c.slot;
    window.take();
    EXPECT_EQ(window.slot, c.slot);
    EXPECT_TRUE(window.onIIgs);
    // An idle card is still found and its position still shown; only cardActive tells that the
    // slot answers with the built-in device.
    EXPECT_EQ(window.cardActive, !c.internal) << "slot " << c.slot << " set to the built-in device: the card idles";
    EXPECT_EQ(window.x, 10 * c.slot);
    EXPECT_EQ(firstHoleAddress(window.mouseKind, window.slot), 0x0478 + c.slot);
  }
  emulation.withMachine([](host::MachineHost& host) { return host.setSlotCard(7, "empty"); });
  window.update();
  EXPECT_EQ(window.mouseKind, MouseWindow::None);
}

TEST(MouseInspector, OnTheIIgsShowsWhatTheFirmwareHandsToPrograms) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  Emulation emulation;
  buildMachine(emulation, MachineId::AppleIIgs);
  const auto code = mouseFirmwareProgram();
  emulation.withMachine([&](host::MachineHost& host) {
    host.setSlotCard(4, "mouse");
    // Starting the program resets the machine, and with it the card.
    const bool started = host.startProgram(code.data(), code.size(), 0x0900, 0x0900);
    // The movement is added after startProgram because the reset would wipe it. 300 is $012C, more
    // than one byte holds, so the check of holeX also covers the high byte at $057C.
    iigsMouseCard(host, 4)->addDelta(300, 120);
    // The program skips the firmware's reset, which sets the slots up again
    // after the reset cleared $C02D.
    host.setSlotInternal(4, false);
    return started;
  });
  runMachine(emulation, 300000);
  // The window is created only after the program has run, so what it shows must come from the
  // state of the card and memory, not from events it watched.
  MouseWindow window(emulation);
  window.update();
  window.take();
  ASSERT_EQ(window.mouseKind, MouseWindow::Card);
  EXPECT_TRUE(window.cardActive);
  EXPECT_EQ(window.mode, 0x01) << "SETMOUSE reached the card";
  EXPECT_EQ(window.holeMode, 0x01);
  EXPECT_EQ(window.holeX, 300) << "READMOUSE's position, read from bank $00";
  EXPECT_EQ(window.holeY, 120);
  // READMOUSE is the program's second and last call, so its command is the one left on the card.
  EXPECT_STREQ(mouseCommandName(window.lastCommand), "READ");
}

// The inspector on a IIgs whose program loads a wave through the sound GLU
// and starts an oscillator.
TEST(EnsoniqInspector, ShowsAnOscillatorAProgramStartedOnTheIIgs) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  Emulation emulation;
  buildMachine(emulation, MachineId::AppleIIgs);
  EnsoniqWindow window(emulation);
  window.update();
  ASSERT_TRUE(window.isIIgs);
  const auto code = ensoniqProgram();
  emulation.withMachine(
      [&](host::MachineHost& host) { return host.startProgram(code.data(), code.size(), 0x0900, 0x0900); });
  runMachine(emulation, 200000);
  window.take();
  // The program writes 4 to register $E1, which holds twice the number of scanned oscillators less
  // one: 4 / 2 + 1 = 3.
  EXPECT_EQ(window.scanned, 3);
  // The chip spends two more slots per round than it scans oscillators, hence the division by 3 +
  // 2 = 5.
  EXPECT_NEAR(window.sampleRate, iigs::IIgsSound::DOC_RATE / 5.0, 1e-6);
  // Bit 6 selects sound RAM when set and the registers when clear. The program's last control
  // value is $0F, so the low nibble is volume 15.
  EXPECT_EQ(window.gluControl & 0x40, 0) << "the GLU was left on the registers";
  EXPECT_EQ(window.gluControl & 0x0F, 15);
  ASSERT_EQ(window.soundRam.size(), 65536u);
  // The fill loop stores X with bit 0 set, so the bytes run 1, 1, 3, 3 and so on up to $FF, with
  // no zero to halt the oscillator.
  for (int i : {0, 1, 2, 0x7F, 0xFE, 0xFF}) EXPECT_EQ(window.soundRam[0x3000 + i], (i | 1)) << i;
  EXPECT_EQ(window.soundRam[0x3100], 0) << "the table ends at its 256th byte";
  // This has to be a copy: the later take refreshes the window's oscillators, and the old
  // accumulator is needed for comparison.
  const auto first = window.oscillators[1];
  EXPECT_EQ(first.frequency, 0x0400);
  EXPECT_EQ(first.volume, 0xC0);
  EXPECT_EQ(first.tableStart, 0x3000u);
  EXPECT_EQ(first.tableSize, 256u);
  EXPECT_EQ(first.control & 1, 0) << "running";
  EXPECT_EQ(window.oscillators[0].control & 1, 1) << "oscillator 0 was never started";
  EXPECT_EQ(ensoniqNote(oscillatorPitch(window.sampleRate, first.frequency, first.resolution), first.frequency),
            "F6") << "178,977 Hz x 1024 / 2^17 plays the table 1,398 times a second";
  // It keeps playing: the accumulator moves and the byte it read is the wave's.
  runMachine(emulation, 1234);
  window.take();
  EXPECT_NE(window.oscillators[1].accumulator, first.accumulator);
  EXPECT_EQ(window.oscillators[1].control & 1, 0);
  EXPECT_EQ(window.oscillators[1].data & 1, 1) << "every byte of the sawtooth is odd";
}

TEST(EnsoniqInspector, MutesReachTheIIgsChipAndOutliveARebuild) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  Emulation emulation;
  buildMachine(emulation, MachineId::AppleIIgs);
  EnsoniqWindow window(emulation);
  window.setMute(1, true);
  // Oscillators 1 and 30 lie near the two ends of the 32-bit mask.
  window.setMute(30, true);
  // Both mutes are packed into one number: 1 for the first, 2 for the second, 3 for both, and -1
  // when the machine has no such chip.
  const auto muted = [&] {
    return emulation.withMachine([](host::MachineHost& host) {
      const iigs::IIgsSound* sound = iigsSoundOf(host);
      return sound == nullptr ? -1 : int(sound->oscillatorMuted(1)) + 2 * int(sound->oscillatorMuted(30));
    });
  };
  EXPECT_EQ(muted(), 3);
  // A new memory size builds a new IIgs with a new sound chip.
  ASSERT_TRUE(emulation.withMachine([](host::MachineHost& host) { return host.setIIgsFastRam(2048 * 1024); }));
  // The new chip knows nothing of the mutes until the window's next update sends the mask again.
  EXPECT_EQ(muted(), 0);
  window.update();
  EXPECT_EQ(muted(), 3);
  // An 8-bit machine has no such chip; the mask waits for the next IIgs.
  if (isMachineRunnable(MachineId::AppleIIe)) {
    buildMachine(emulation, MachineId::AppleIIe);
    window.update();
    EXPECT_FALSE(window.isIIgs);
    EXPECT_EQ(muted(), -1);
    buildMachine(emulation, MachineId::AppleIIgs);
    window.update();
    EXPECT_TRUE(window.isIIgs);
    EXPECT_EQ(muted(), 3);
  }
}

// The Ensoniq's model is driven here by a chip of its own.
class EnsoniqModel : public ::testing::Test {
 protected:
  // Registers are written straight into the fixture's own chip, and readChip or chipOf points the
  // window at it. No machine is built in the emulation, which the window only needs for its
  // constructor and the lock.
  void reg(uint8_t r, uint8_t v) { sound.writeDocRegister(r, v); }
  iigs::IIgsSound sound;
  Emulation emulation;
  EnsoniqWindow window{emulation};
};

TEST_F(EnsoniqModel, APlayingOscillator) {
  // The ramp climbs from $40 to $BF and the last byte is $80. None is zero, since a zero sample
  // would stop the oscillator before it is inspected.
  for (size_t i = 0; i < 256; ++i) sound.soundRam[0x1200 + i] = static_cast<uint8_t>(i == 255 ? 0x80 : 0x40 + i / 2);
  reg(0xE1, 2 * 2);  // three oscillators scanned
  reg(0x02, 0x00);   // oscillator 2: frequency $0200
  reg(0x22, 0x02);
  reg(0x42, 0xC0);  // volume
  reg(0x82, 0x12);  // table at $1200
  reg(0xC2, 0x00);  // 256 bytes, resolution 0
  reg(0xA2, 0x00);  // running, free
  sound.advance(20000);
  window.readChip(sound);
  EXPECT_EQ(window.scanned, 3);
  EXPECT_NEAR(window.sampleRate, iigs::IIgsSound::DOC_RATE / 5.0, 1e-6);
  const auto& o = window.oscillators[2];
  EXPECT_EQ(o.frequency, 0x0200);
  EXPECT_EQ(o.volume, 0xC0);
  EXPECT_EQ(o.tableStart, 0x1200u);
  EXPECT_EQ(o.tableSize, 256u);
  EXPECT_EQ(o.control & 1, 0) << "running";
  EXPECT_NE(o.accumulator, 0u) << "the oscillator has played";
  // For a 256-byte table at resolution 0 the position is the accumulator shifted right by 9, kept
  // to eight bits.
  EXPECT_EQ(o.position, (o.accumulator >> 9) & 0xFF);
  EXPECT_EQ(window.soundRam.size(), 65536u);
  EXPECT_EQ(window.soundRam[0x1210], sound.soundRam[0x1210]);
  const double pitch = oscillatorPitch(window.sampleRate, o.frequency, o.resolution);
  // One pass through the table takes 256 * 2^9 = 131,072 accumulator units, and each sample adds
  // the frequency, 512. At about 178,977 samples a second that is some 699 passes.
  EXPECT_NEAR(pitch, window.sampleRate * 512 / 131072.0, 1e-9);
}

TEST_F(EnsoniqModel, TableAddressesAndPositions) {
  struct Case {
    uint8_t pointer, sizeRegister;
    uint32_t accumulator;
    uint32_t start, size, position;
  };
  // The size register holds the resolution in bits 0-2 and the table size in bits 3-5, as 256 <<
  // size. The shift is 9 + resolution - size, so $1F, size 3 and resolution 7, gives 13. The start
  // drops the pointer bits that the size covers: $13 with 512 bytes becomes $1200.
  const Case cases[] = {
      {0x7F, 0x38, 0, 0x0000, 32768, 0},  // a 32K table keeps only bit 7
      {0x80, 0x38, 0, 0x8000, 32768, 0},
      {0x13, 0x08, 0, 0x1200, 512, 0},                              // 512 bytes: the low page bit cleared
      {0x12, 0x00, 0x12345, 0x1200, 256, 0x91},                     // (acc >> 9) & 255
      {0x40, 0x1B, 0x123456, 0x4000, 2048, 0x123456 >> 9 & 2047},   // size 3, resolution 3: shift 9
      {0x40, 0x1F, 0x123456, 0x4000, 2048, 0x123456 >> 13 & 2047},  // resolution 7
  };
  for (const Case& c : cases) {
    // decodeOscillator takes the registers packed into one word, with the table pointer in bits
    // 24-31 and the size register in bits 40-47. The other fields stay zero, as the address and
    // position do not depend on them.
    const uint64_t first = uint64_t{c.pointer} << 24 | uint64_t{c.sizeRegister} << 40;
    const auto o = decodeOscillator(first, c.accumulator);
    EXPECT_EQ(o.tableStart, c.start) << int(c.pointer) << "/" << int(c.sizeRegister);
    EXPECT_EQ(o.tableSize, c.size) << int(c.pointer) << "/" << int(c.sizeRegister);
    EXPECT_EQ(o.position, c.position) << int(c.pointer) << "/" << int(c.sizeRegister);
  }
}

TEST_F(EnsoniqModel, PitchAndNotes) {
  EXPECT_EQ(ensoniqNote(440.0, 0x100), "A4");
  // A frequency register of 0 leaves the oscillator standing still, so no note is named whatever
  // pitch is passed. Pitches of 15 and 25,000 Hz are refused for being outside the range.
  EXPECT_EQ(ensoniqNote(440.0, 0), "--");
  EXPECT_EQ(ensoniqNote(15.0, 0x10), "--");
  EXPECT_EQ(ensoniqNote(25000.0, 0x10), "--");
  EXPECT_EQ(ensoniqNote(261.63, 0x10), "C4");
  // The number of decimals falls as the pitch grows, from two at 5 Hz to none at 25,000 Hz.
  EXPECT_EQ(pitchText(440.0), "440.0 Hz");
  EXPECT_EQ(pitchText(25000.0), "25000 Hz");
  EXPECT_EQ(pitchText(5.0), "5.00 Hz");
  EXPECT_STREQ(tableSizeName(1024), "1K");
  EXPECT_STREQ(tableSizeName(32768), "32K");
}

TEST_F(EnsoniqModel, MutesPostedInOneFrameAllArrive) {
  // The hook replaces the lookup of the machine's chip, so the mutes land on the fixture's own.
  window.chipOf = [this](host::MachineHost&) { return &sound; };
  window.setMute(5, true);
  window.setMute(6, true);
  window.setMute(5, false);
  window.setMute(9, true);
  // The window's mask changes at once, while the chip follows only when the posted closures run.
  // Oscillator 5 was muted and released within the same batch, so the order of those closures
  // matters.
  EXPECT_EQ(window.muteMask, (1u << 6) | (1u << 9));
  emulation.withMachine([](host::MachineHost&) { return 0; });  // the posted closures run in order
  EXPECT_FALSE(sound.oscillatorMuted(5));
  EXPECT_TRUE(sound.oscillatorMuted(6));
  EXPECT_TRUE(sound.oscillatorMuted(9));
  // A rebuilt chip gets the mask again from update.
  sound.muteMask = 0;
  window.update();
  EXPECT_TRUE(window.isIIgs);
  EXPECT_EQ(sound.muteMask, (1u << 6) | (1u << 9));
  // Without the hook the window falls back to the machine, and none has been built.
  window.chipOf = nullptr;
  window.update();
  EXPECT_FALSE(window.isIIgs) << "no IIgs, no window";
}

TEST(WaveViews, ZoomAndTicks) {
  EnsoniqWindow::WaveView view;
  clampView(view, 65536, 32);
  EXPECT_EQ(view.span, 65536);
  // Eleven halvings take 65,536 down to 32; the other nine must leave it there.
  for (int i = 0; i < 20; ++i) zoomView(view, 65536, 32, 0.5);
  EXPECT_EQ(view.span, 32) << "the RAM map stops at 32 bytes";
  EnsoniqWindow::WaveView table;
  for (int i = 0; i < 20; ++i) zoomView(table, 256, 16, 0.5);
  EXPECT_EQ(table.span, 16);
  // The table view began as 0..256 with its centre at 128, and a span of 16 around that starts at
  // 120.
  EXPECT_DOUBLE_EQ(table.offset, 120.0) << "zooming keeps the centre";
  zoomViewAround(table, 256, 16, 4.0, 130.0);
  EXPECT_EQ(table.span, 64);
  // Byte 130 stood at (130 - 120) / 16 = 0.625 of the view. With a span of 64 it keeps that place
  // when the view starts at 130 - 40 = 90.
  EXPECT_DOUBLE_EQ(table.offset, 90.0) << "the byte under the mouse stays in place";
  table = {240.0, 16.0};
  zoomViewAround(table, 256, 16, 4.0, 250.0);
  // Keeping byte 250 in place would start the view at 210 and end it at 274, past the table, so
  // the start moves back to 256 - 64 = 192.
  EXPECT_DOUBLE_EQ(table.offset, 192.0) << "clamped to the end of the table";
  // The two large spans are cut into eight steps, while a span of 4 shows that the spacing does
  // not drop below one byte.
  EXPECT_EQ(tickSpacing(65536), 8192);
  EXPECT_EQ(tickSpacing(256), 32);
  EXPECT_EQ(tickSpacing(4), 1);
}

}  // namespace
}  // namespace k7m::native
