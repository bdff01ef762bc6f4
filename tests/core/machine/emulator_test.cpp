// ctest-labels: real
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/applesoft_vars.h"
#include "core/cards/mockingboard_card.h"
#include "core/cards/serial_port.h"
#include "core/cpu6502.h"
#include "core/disk/disk_controller.h"
#include "core/keyboard.h"
#include "core/condition_evaluator.h"
#include "core/machine/emulator.h"
#include "core/mmu.h"
#include "core/soft_switch_catalogue.h"
#include "core/video.h"
#include "support/blank_wait.h"
#include "support/run_hash.h"
#include "support/testdata.h"

namespace k7m {
namespace {

constexpr uint64_t SECOND = 1023000;

std::unique_ptr<Emulator> makeMachine(MachineId id, VideoStandard standard = VideoStandard::NTSC) {
  auto machine = std::make_unique<Emulator>(id, standard);
  machine->init();
  return machine;
}

// Puts a program at $0300 and starts the processor there.
void runProgramAt300(Emulator& machine, const std::vector<uint8_t>& code) {
  for (size_t i = 0; i < code.size(); ++i) {
    machine.writeMemory(static_cast<uint16_t>(0x300 + i), code[i]);
  }
  machine.cpu().PC = 0x300;
}

std::string screen(Emulator& machine) { return machine.readScreenText(0, 0, 23, 79); }

// Runs in 1/60-second chunks until the screen holds `text` or the time is up.
bool runUntilScreenShows(Emulator& machine, const std::string& text, double seconds) {
  std::vector<float> audio(800 * 2);
  const uint64_t limit = machine.currentCycle() + static_cast<uint64_t>(seconds * SECOND);
  while (machine.currentCycle() < limit) {
    machine.generateStereoAudioSamples(audio.data(), 800);
    if (screen(machine).find(text) != std::string::npos) return true;
  }
  return false;
}

bool screenEndsWithPrompt(Emulator& machine) {
  std::string text = screen(machine);
  size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return false;
  size_t lineStart = text.rfind('\n', end);
  std::string last = text.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
  return last.rfind("]", 0) == 0;
}

bool insertDisk(Emulator& machine, const char* name) {
  auto bytes = tessan::test::readBytes(tessan::test::testdataPath(std::string("disks/") + name));
  if (!bytes || !machine.diskController()) return false;
  return bool(machine.diskController()->insertDisk(0, bytes->data(), bytes->size(), name));
}

// Puts an interrupt handler at $380 behind the IIe's $3FE vector (it clears
// the Mockingboard timer's flag, restores A as the firmware saved it, and
// returns), runs a one-shot timer out so that it holds the interrupt line,
// and lets interrupts in. Returns whether the line is held.
bool holdMockingboardInterrupt(Emulator& machine) {
  const std::vector<uint8_t> handler = {0xAD, 0x04, 0xC4, 0xA5, 0x45, 0x40};
  for (size_t i = 0; i < handler.size(); ++i) machine.writeMemory(static_cast<uint16_t>(0x380 + i), handler[i]);
  machine.writeMemory(0x3FE, 0x80);
  machine.writeMemory(0x3FF, 0x03);
  machine.writeMemory(0xC40E, 0xC0);
  machine.writeMemory(0xC40B, 0x00);
  machine.writeMemory(0xC404, 0x02);
  machine.writeMemory(0xC405, 0x00);
  // Ten cycles pass with the processor between instructions.
  machine.cpu().totalCycles += 10;
  machine.mockingboard()->update(10);
  machine.cpu().P &= static_cast<uint8_t>(~CPU6502::FLAG_I);
  return machine.mockingboard()->isIRQActive();
}

TEST(EmulatorConstruction, ModelsAndTheirDevices) {
  auto plus = makeMachine(MachineId::AppleIIPlus);
  EXPECT_EQ(plus->mouseIOU(), nullptr);
  EXPECT_EQ(plus->serialPort(1), nullptr);
  EXPECT_EQ(plus->mockingboard(), nullptr);  // parked until the host fits it
  EXPECT_NE(plus->diskController(), nullptr);
  EXPECT_TRUE(plus->mmu().isSlotEmpty(4));

  auto iie = makeMachine(MachineId::AppleIIe);
  EXPECT_NE(iie->mockingboard(), nullptr);
  EXPECT_EQ(iie->mmu().getCard(4), static_cast<ExpansionCard*>(iie->mockingboard()));
  EXPECT_EQ(iie->mmu().getCard(6), static_cast<ExpansionCard*>(iie->diskController()));

  auto iic = makeMachine(MachineId::AppleIIc);
  EXPECT_NE(iic->mouseIOU(), nullptr);
  ASSERT_NE(iic->serialPort(1), nullptr);
  ASSERT_NE(iic->serialPort(2), nullptr);
  EXPECT_EQ(iic->mmu().getCard(1), static_cast<ExpansionCard*>(iic->serialPort(1)));
  EXPECT_EQ(iic->mmu().getCard(2), static_cast<ExpansionCard*>(iic->serialPort(2)));
  ASSERT_NE(iic->diskController(), nullptr);
  EXPECT_STREQ(iic->mmu().getCard(6)->getName(), "IWM");

  EXPECT_EQ(Emulator::findMachineProfile("nonesuch"), nullptr);
  EXPECT_TRUE(Emulator::isMachineRunnable(MachineId::AppleIIe));
}

TEST(EmulatorConstruction, TheIIgsIsRefusedAndNeverRuns) {
  Emulator iigs(MachineId::AppleIIgs, VideoStandard::NTSC);
  EXPECT_FALSE(iigs.init());
  EXPECT_FALSE(iigs.isRunnable());
  EXPECT_FALSE(iigs.hasSystemRom());
  const uint64_t cycle = iigs.currentCycle();
  std::vector<float> audio(800 * 2);
  EXPECT_EQ(iigs.generateStereoAudioSamples(audio.data(), 800), 800);
  iigs.runCycles(10000);
  iigs.runUntil(cycle + 10000);
  iigs.stepInstruction();
  EXPECT_EQ(iigs.currentCycle(), cycle);
  EXPECT_EQ(iigs.getFramesCompleted(), 0u);

  for (MachineId id : {MachineId::AppleIIPlus, MachineId::AppleIIe, MachineId::AppleIIc}) {
    Emulator machine(id, VideoStandard::NTSC);
    EXPECT_TRUE(machine.init()) << static_cast<int>(id);
    EXPECT_TRUE(machine.isRunnable()) << static_cast<int>(id);
  }
}

// The IIc's ports: bytes the guest writes to either ACIA's data register go
// out through the host's callback, also when the host sets it after the
// machine is built; a byte from the host arrives at the modem port.
TEST(EmulatorByteStreams, IIcSerialPortsReachTheHost) {
  auto machine = makeMachine(MachineId::AppleIIc);
  std::vector<uint8_t> sent;
  machine->setSerialTxCallback([&sent](uint8_t byte) { sent.push_back(byte); });
  // $300: LDA #$41; STA $C0A8 (port 2); LDA #$42; STA $C098 (port 1); JMP $30A
  runProgramAt300(*machine, {0xA9, 0x41, 0x8D, 0xA8, 0xC0, 0xA9, 0x42, 0x8D, 0x98, 0xC0, 0x4C, 0x0A, 0x03});
  machine->cpu().P |= CPU6502::FLAG_I;
  machine->runUntil(machine->currentCycle() + 100);
  EXPECT_EQ(sent, (std::vector<uint8_t>{0x41, 0x42}));

  // A new callback replaces the old one on both ports.
  std::vector<uint8_t> later;
  machine->setSerialTxCallback([&later](uint8_t byte) { later.push_back(byte); });
  machine->writeMemory(0xC098, 0x55);
  EXPECT_EQ(later, (std::vector<uint8_t>{0x55}));
  EXPECT_EQ(sent.size(), 2u);

  machine->serialReceive(0x5A);
  EXPECT_EQ(machine->serialPort(2)->acia().peek(0), 0x5A);
  EXPECT_NE(machine->serialPort(2)->acia().peek(1) & ACIA6551::STATUS_RX_FULL, 0);
  EXPECT_EQ(machine->serialPort(1)->acia().peek(1) & ACIA6551::STATUS_RX_FULL, 0);
  EXPECT_EQ(machine->readMemory(0xC0A8), 0x5A);

  // Without any serial device the byte is dropped and nothing is sent.
  auto iie = makeMachine(MachineId::AppleIIe);
  iie->setSerialTxCallback([&sent](uint8_t byte) { sent.push_back(byte); });
  iie->setParallelTxCallback([&sent](uint8_t byte) { sent.push_back(byte); });
  iie->serialReceive(0x5A);
  EXPECT_EQ(sent.size(), 2u);
}

TEST(EmulatorTiming, PowerOnFramesAndChunks) {
  auto machine = makeMachine(MachineId::AppleIIe);
  EXPECT_EQ(machine->currentCycle(), 7u);

  machine->runUntil(17020);
  EXPECT_EQ(machine->getFramesCompleted(), 0u);
  machine->runUntil(17040);
  EXPECT_EQ(machine->getFramesCompleted(), 1u);
  EXPECT_EQ(machine->getFrameStartCycle(), 17030u);
  EXPECT_TRUE(machine->isFrameReady());

  std::vector<float> audio(800 * 2);
  struct Case {
    int speed;
    uint64_t cycles;
  } cases[] = {{1, 17050}, {8, 136400}};
  for (const Case& c : cases) {
    machine->setSpeedMultiplier(c.speed);
    // The chunk's target is where it starts plus the span; the last
    // instruction may run a few cycles past it.
    uint64_t start = machine->currentCycle();
    EXPECT_EQ(machine->generateStereoAudioSamples(audio.data(), 800), 800);
    uint64_t ran = machine->currentCycle() - start;
    EXPECT_GE(ran, c.cycles) << c.speed;
    EXPECT_LT(ran, c.cycles + 8) << c.speed;
  }
  machine->setSpeedMultiplier(12);
  EXPECT_EQ(machine->getSpeedMultiplier(), 8);
}

TEST(EmulatorTiming, PalFramesAndSwitchingStandards) {
  auto pal = makeMachine(MachineId::AppleIIe, VideoStandard::PAL);
  pal->runUntil(20280 + 5);
  EXPECT_EQ(pal->getFrameStartCycle(), 20280u);
  std::vector<float> audio(800 * 2);
  uint64_t start = pal->currentCycle();
  pal->generateStereoAudioSamples(audio.data(), 800);
  EXPECT_GE(pal->currentCycle() - start, 16964u);
  EXPECT_LT(pal->currentCycle() - start, 16964u + 8);

  auto machine = makeMachine(MachineId::AppleIIe);
  machine->runUntil(100000);
  ASSERT_LT(machine->currentCycle(), 101400u);
  EXPECT_TRUE(machine->setVideoStandard(VideoStandard::NTSC));
  EXPECT_TRUE(machine->setVideoStandard(VideoStandard::PAL));
  EXPECT_EQ(machine->getFrameStartCycle(), 81120u);
  EXPECT_EQ(machine->getProfile().videoStandard, VideoStandard::PAL);
  // The next frame ends one PAL frame later.
  machine->runUntil(81120 + 20280 + 10);
  EXPECT_EQ(machine->getFrameStartCycle(), 81120u + 20280u);
}

TEST(EmulatorResets, WarmResetKeepsMemoryAndCycles) {
  auto machine = makeMachine(MachineId::AppleIIe);
  machine->runUntil(50000);
  machine->writeMemory(0x2000, 0x5A);
  uint64_t before = machine->currentCycle();
  machine->warmReset();
  EXPECT_EQ(machine->currentCycle(), before + 7);
  EXPECT_EQ(machine->peekMemory(0x2000), 0x5A);
  machine->reset();
  EXPECT_EQ(machine->currentCycle(), 7u);
  EXPECT_EQ(machine->peekMemory(0x2000), 0x00);
}

// The hand still holds the Apple keys when Control-Reset lets the processor
// go: the firmware finds them on push buttons 0 and 1 (Open Apple makes the
// IIe start again from the disk), while the keys that type are let go.
TEST(EmulatorResets, WarmResetKeepsTheAppleKeysHeld) {
  auto machine = makeMachine(MachineId::AppleIIe);
  machine->runUntil(50000);
  machine->handleRawKeyDown(17, false, true, false, false, false, 1);   // Control
  machine->handleRawKeyDown(18, false, true, true, false, false, 1);    // Open Apple
  machine->handleRawKeyDown(18, false, true, true, false, false, 2);    // Closed Apple
  machine->handleRawKeyDown(65, false, true, true, false, false, 0);    // A
  machine->warmReset();
  EXPECT_EQ(machine->getButtonState(0), 0x80);
  EXPECT_EQ(machine->getButtonState(1), 0x80);
  EXPECT_FALSE(machine->keyboard().anyKeyDown());
  machine->handleRawKeyUp(18, false, true, true, false, 2);
  EXPECT_EQ(machine->getButtonState(1), 0);
  EXPECT_EQ(machine->getButtonState(0), 0x80);
  machine->handleRawKeyUp(18, false, true, false, false, 1);
  EXPECT_EQ(machine->getButtonState(0), 0);
  // Power-on lets everything go.
  machine->handleRawKeyDown(18, false, false, true, false, false, 1);
  machine->reset();
  EXPECT_EQ(machine->getButtonState(0), 0);
}

// Ctrl-Reset reaches the Mockingboard's 6522s through the bus's reset line:
// interrupts, control and data directions clear while the timers count on,
// and the sound chips, reset through their own line, fall silent.
TEST(EmulatorResets, WarmResetQuietensTheMockingboard) {
  for (MachineId id : {MachineId::AppleIIPlus, MachineId::AppleIIe}) {
    SCOPED_TRACE(static_cast<int>(id));
    auto machine = makeMachine(id);
    ASSERT_TRUE(machine->setSlotCard(4, "mockingboard"));
    MockingboardCard& card = *machine->mockingboard();
    runProgramAt300(*machine, {0x78, 0x4C, 0x01, 0x03});  // SEI; JMP *
    // Timer 1 of each 6522 free-running with its interrupt on; channel A of
    // each sound chip at full volume.
    for (uint8_t via : {0x00, 0x80}) {
      for (auto [reg, value] : {std::pair{0x03, 0xFF}, {0x02, 0x07}, {0x00, 0x04}, {0x0B, 0x40}, {0x0C, 0x0E},
                                {0x04, 0x00}, {0x05, 0x04}, {0x0E, 0xC0}, {0x01, 0x08}, {0x00, 0x07}, {0x00, 0x04},
                                {0x01, 0x0F}, {0x00, 0x06}, {0x00, 0x04}}) {
        card.writeROM(static_cast<uint8_t>(via | reg), static_cast<uint8_t>(value));
      }
    }
    machine->runUntil(machine->currentCycle() + 5000);
    ASSERT_TRUE(card.isIRQActive());
    ASSERT_EQ(card.getPSG(1).getRegister(8), 0x0F);
    machine->warmReset();
    for (int i = 0; i < 2; ++i) {
      const VIA6522& via = card.getVIA(i);
      EXPECT_EQ(via.getIER(), 0) << i;
      EXPECT_EQ(via.getIFR(), 0) << i;
      EXPECT_EQ(via.getACR(), 0) << i;
      EXPECT_EQ(via.getPCR(), 0) << i;
      EXPECT_EQ(via.getDDRA(), 0) << i;
      EXPECT_EQ(via.getDDRB(), 0) << i;
      EXPECT_EQ(via.getT1Latch(), 0x0400) << i;
      EXPECT_EQ(card.getPSG(i).getRegister(8), 0) << i;
    }
    const int32_t counter = card.getVIA(0).getT1Counter();
    machine->runUntil(machine->currentCycle() + 300);
    EXPECT_NE(card.getVIA(0).getT1Counter(), counter);
    EXPECT_FALSE(card.isIRQActive());
  }
}

// A boot sector that makes itself the Control-Reset handler, reads $C081
// once, copies $D000-$FFFF into the language card (and into main memory at
// $2000), reads the card's bank 2 and compares it with the copy: $07 is set
// on a difference, $08 counts the runs that finished.
std::vector<uint8_t> languageCardCopyBootSector() {
  return {
      0x01,              // 0800 one sector
      0xA9, 0x01,        // 0801 LDA #$01
      0x8D, 0xF2, 0x03,  // 0803 STA $03F2
      0xA9, 0x08,        // 0806 LDA #$08
      0x8D, 0xF3, 0x03,  // 0808 STA $03F3
      0x49, 0xA5,        // 080B EOR #$A5
      0x8D, 0xF4, 0x03,  // 080D STA $03F4
      0x2C, 0x81, 0xC0,  // 0810 BIT $C081
      0xA0, 0x00,        // 0813 LDY #0
      0x84, 0x3C,        // 0815 STY $3C
      0x84, 0x3E,        // 0817 STY $3E
      0xA9, 0xD0,        // 0819 LDA #$D0
      0x85, 0x3D,        // 081B STA $3D
      0xA9, 0x20,        // 081D LDA #$20
      0x85, 0x3F,        // 081F STA $3F
      0xB1, 0x3C,        // 0821 copy: LDA ($3C),Y
      0x91, 0x3C,        // 0823 STA ($3C),Y
      0x91, 0x3E,        // 0825 STA ($3E),Y
      0xC8,              // 0827 INY
      0xD0, 0xF7,        // 0828 BNE copy
      0xE6, 0x3F,        // 082A INC $3F
      0xE6, 0x3D,        // 082C INC $3D
      0xD0, 0xF1,        // 082E BNE copy
      0x2C, 0x80, 0xC0,  // 0830 BIT $C080
      0xA9, 0xD0,        // 0833 LDA #$D0
      0x85, 0x3D,        // 0835 STA $3D
      0xA9, 0x20,        // 0837 LDA #$20
      0x85, 0x3F,        // 0839 STA $3F
      0xB1, 0x3C,        // 083B compare: LDA ($3C),Y
      0xD1, 0x3E,        // 083D CMP ($3E),Y
      0xF0, 0x04,        // 083F BEQ same
      0xA9, 0x01,        // 0841 LDA #1
      0x85, 0x07,        // 0843 STA $07
      0xC8,              // 0845 same: INY
      0xD0, 0xF3,        // 0846 BNE compare
      0xE6, 0x3F,        // 0848 INC $3F
      0xE6, 0x3D,        // 084A INC $3D
      0xD0, 0xED,        // 084C BNE compare
      0xE6, 0x08,        // 084E INC $08
      0x4C, 0x50, 0x08,  // 0850 JMP *
  };
}

// Booted at power-on and entered again through Control-Reset (with the card
// left reading RAM bank 1, writing off), the program finds the card as the
// real machines leave it, ROM read with RAM bank 2 written, on every model:
// its copy lands.
TEST(EmulatorResets, TheLanguageCardTakesACopyOfTheRomAfterEitherReset) {
  std::vector<uint8_t> disk(35 * 16 * 256, 0);
  const std::vector<uint8_t> sector = languageCardCopyBootSector();
  std::copy(sector.begin(), sector.end(), disk.begin());
  for (const MachineId id : {MachineId::AppleIIPlus, MachineId::AppleIIe, MachineId::AppleIIc}) {
    SCOPED_TRACE(static_cast<int>(id));
    auto machine = makeMachine(id);
    ASSERT_NE(machine->diskController(), nullptr);
    ASSERT_TRUE(bool(machine->diskController()->insertDisk(0, disk.data(), disk.size(), "copy.dsk")));
    machine->debug().addBreakpoint(0x0801);
    for (const bool warm : {false, true}) {
      SCOPED_TRACE(warm ? "Control-Reset" : "power-on");
      if (warm) {
        machine->mmu().read(0xC08B);
        machine->mmu().read(0xC08B);
        machine->mmu().read(0xC088);
        machine->writeMemory(0x07, 0);
        machine->warmReset();
      }
      machine->runUntil(machine->currentCycle() + 3 * SECOND);
      ASSERT_TRUE(machine->isPaused());
      ASSERT_EQ(machine->cpu().PC, 0x0801);
      const SoftSwitches& sw = machine->mmu().switches();
      EXPECT_EQ(sw.lcReadEnable, 0);
      EXPECT_EQ(sw.lcBank2, 1);
      EXPECT_EQ(sw.lcWriteEnable, 1);
      machine->setPaused(false);
      machine->runUntil(machine->currentCycle() + SECOND);
      EXPECT_EQ(machine->peekMemory(0x08), warm ? 2 : 1);
      EXPECT_EQ(machine->peekMemory(0x07), 0);
      EXPECT_EQ(machine->mmu().peekLanguageCardBank(0xD000, false, true), machine->peekMemory(0x2000));
      EXPECT_EQ(machine->mmu().peekLanguageCardBank(0xFFFC, false, true), machine->peekMemory(0x4FFC));
    }
  }
}

TEST(EmulatorGamePort, JoyportButtonsLockedOutAfterReset) {
  auto machine = makeMachine(MachineId::AppleIIe);
  machine->setGamePortDevice(GamePortDevice::Joyport);
  runProgramAt300(*machine, {0x4C, 0x00, 0x03});
  // Stick 0 with fire released: its switches are open and read $80, except
  // during the lockout after a reset, when buttons 0 and 1 read 0.
  machine->setJoyportStick(0, 0);
  machine->warmReset();
  runProgramAt300(*machine, {0x4C, 0x00, 0x03});
  const uint64_t resetAt = machine->currentCycle();
  EXPECT_EQ(machine->getButtonState(0), 0);
  EXPECT_EQ(machine->getButtonState(1), 0);
  EXPECT_EQ(machine->getButtonState(2), 0x80);
  machine->runUntil(resetAt + 50000 - 10);
  EXPECT_EQ(machine->getButtonState(0), 0);
  machine->runUntil(resetAt + 50000);
  EXPECT_EQ(machine->getButtonState(0), 0x80);
  EXPECT_EQ(machine->getButtonState(1), 0x80);
  machine->setJoyportStick(0, Joyport::FIRE);
  EXPECT_EQ(machine->getButtonState(0), 0);

  machine->setGamePortDevice(GamePortDevice::Paddles);
  machine->setButton(2, true);
  EXPECT_EQ(machine->getButtonState(2), 0x80);
  EXPECT_EQ(machine->getButtonState(0), 0);
  machine->setButton(7, true);  // ignored
  EXPECT_EQ(machine->getButtonState(7), 0);
  machine->setPaddleValue(1, 200);
  EXPECT_EQ(machine->getPaddleValue(1), 200);
  EXPECT_EQ(machine->getPaddleValue(4), 128);
}

TEST(EmulatorKeyboard, HostKeysReachTheLatchAndTheAppleKeysTheButtons) {
  auto machine = makeMachine(MachineId::AppleIIe);
  runProgramAt300(*machine, {0x4C, 0x00, 0x03});
  const int LEFT = 1;
  machine->handleRawKeyDown('A', false, false, false, false, false, LEFT);
  EXPECT_EQ(machine->getKeyboardData(), 'a' | 0x80);
  // The guest reads $C010: the strobe clears while the key is still held.
  EXPECT_EQ(machine->readMemory(0xC010) & 0x80, 0x80);
  EXPECT_EQ(machine->getKeyboardData(), 'a');
  machine->handleRawKeyUp('A', false, false, false, false, LEFT);
  EXPECT_EQ(machine->readMemory(0xC010) & 0x80, 0);

  machine->handleRawKeyDown(Keyboard::KEY_OPTION, false, false, true, false, false, LEFT);
  EXPECT_EQ(machine->getButtonState(0), 0x80);  // Open Apple
  EXPECT_EQ(machine->getButtonState(1), 0);
  machine->releaseModifiers();
  EXPECT_EQ(machine->getButtonState(0), 0);
}

// Types text as fingers do, a key every `gap` cycles and each held for a
// third of that, whether the guest reads the keys or not.
void typeAtPace(Emulator& machine, const std::string& text, uint64_t gap) {
  for (const char c : text) {
    const bool shift = c >= 'A' && c <= 'Z';
    const int code = c == '\r' ? 13 : c;  // letters, digits and space are their own codes
    machine.handleRawKeyDown(code, shift, false, false, false, false, 0);
    machine.runUntil(machine.currentCycle() + gap / 3);
    machine.handleRawKeyUp(code, shift, false, false, false, 0);
    machine.runUntil(machine.currentCycle() + gap - gap / 3);
  }
}

// A guest that reads the keyboard only every 50 ms or so, and keys typed
// five times as fast: each waits for the guest to take the one before it,
// none is lost and the order holds.
TEST(EmulatorKeyboard, TypedKeysWaitForABusyGuest) {
  auto machine = makeMachine(MachineId::AppleIIe);
  runProgramAt300(*machine, {
                                0xAD, 0x00, 0xC0,  // LDA $C000
                                0x10, 0x0B,        // BPL wait
                                0x8D, 0x10, 0xC0,  // STA $C010
                                0xA6, 0x06,        // LDX $06
                                0x9D, 0x00, 0x10,  // STA $1000,X
                                0xE6, 0x06,        // INC $06
                                0xEA,              // NOP
                                0xA0, 0x28,        // wait: LDY #40
                                0xA2, 0x00,        // LDX #0
                                0xCA,              // DEX
                                0xD0, 0xFD,        // BNE DEX
                                0x88,              // DEY
                                0xD0, 0xF8,        // BNE LDX
                                0x4C, 0x00, 0x03,  // JMP $0300
                            });
  machine->writeMemory(0x06, 0);
  const std::string text = "HELLO WORLD 42";
  typeAtPace(*machine, text, 10000);
  machine->runUntil(machine->currentCycle() + SECOND);
  std::string read;
  for (uint16_t i = 0; i < machine->readMemory(0x06); ++i)
    read += static_cast<char>(machine->readMemory(static_cast<uint16_t>(0x1000 + i)) & 0x7F);
  EXPECT_EQ(read, text);
}

// A title screen that polls only $C006 (through ($3A),Y with ($3A) = $BFFF
// and Y = 7) and never reads $C000 starts on a typed key on every model,
// and takes pasted keys at the paste's pace; its read of $C010 that lets
// each key go shows the key's code below bit 7.
TEST(EmulatorKeyboard, ATitleLoopPollingC006SeesTypedAndPastedKeys) {
  for (const MachineId id : {MachineId::AppleIIPlus, MachineId::AppleIIe, MachineId::AppleIIc}) {
    SCOPED_TRACE(static_cast<int>(id));
    auto machine = makeMachine(id);
    runProgramAt300(*machine, {
                                  0xA9, 0xFF,        // LDA #$FF
                                  0x85, 0x3A,        // STA $3A
                                  0xA9, 0xBF,        // LDA #$BF
                                  0x85, 0x3B,        // STA $3B
                                  0xA0, 0x07,        // LDY #7
                                  0xB1, 0x3A,        // title: LDA ($3A),Y
                                  0x10, 0xFC,        // BPL title
                                  0xA6, 0x06,        // LDX $06
                                  0x9D, 0x00, 0x10,  // STA $1000,X
                                  0xE6, 0x06,        // INC $06
                                  0xAD, 0x10, 0xC0,  // LDA $C010
                                  0x9D, 0x00, 0x11,  // STA $1100,X
                                  0x4C, 0x0A, 0x03,  // JMP title
                              });
    machine->writeMemory(0x06, 0);
    machine->runUntil(machine->currentCycle() + SECOND / 10);
    ASSERT_EQ(machine->readMemory(0x06), 0);
    machine->handleRawKeyDown(' ', false, false, false, false, false, 0);
    machine->runUntil(machine->currentCycle() + SECOND / 20);
    machine->handleRawKeyUp(' ', false, false, false, false, 0);
    EXPECT_EQ(machine->readMemory(0x06), 1);
    EXPECT_EQ(machine->readMemory(0x1000), 0xA0);
    machine->pasteText("RUN\r");
    machine->runUntil(machine->currentCycle() + SECOND / 2);
    std::string read;
    std::string letGo;
    for (uint16_t i = 0; i < machine->readMemory(0x06); ++i) {
      read += static_cast<char>(machine->readMemory(static_cast<uint16_t>(0x1000 + i)) & 0x7F);
      letGo += static_cast<char>(machine->readMemory(static_cast<uint16_t>(0x1100 + i)) & 0x7F);
    }
    EXPECT_EQ(read, " RUN\r");
    EXPECT_EQ(letGo, read);
  }
}

// A guest that never reads: a typed key waits about a second for the one in
// the latch, then takes its place; the host's repeats of a key that waits
// are not queued behind it.
TEST(EmulatorKeyboard, ATypedKeyWaitsAtMostASecond) {
  auto machine = makeMachine(MachineId::AppleIIe);
  runProgramAt300(*machine, {0x4C, 0x00, 0x03});
  const uint64_t typedA = machine->currentCycle();
  machine->handleRawKeyDown('A', true, false, false, false, false, 0);
  machine->handleRawKeyUp('A', true, false, false, false, 0);
  machine->runUntil(typedA + 1000);
  for (int i = 0; i < 4; ++i) machine->handleRawKeyDown('B', true, false, false, false, false, 0);
  EXPECT_EQ(machine->pasteQueueSize(), 1u);
  machine->runUntil(typedA + TYPED_KEY_WAIT_CYCLES - 100);
  EXPECT_EQ(machine->getKeyboardData(), 'A' | 0x80);
  machine->runUntil(typedA + TYPED_KEY_WAIT_CYCLES + 100);
  EXPECT_EQ(machine->getKeyboardData(), 'B' | 0x80);
  EXPECT_EQ(machine->pasteQueueSize(), 0u);
  // Read at once, the next key goes straight into the latch.
  machine->clearKeyboardStrobe();
  machine->handleRawKeyUp('B', true, false, false, false, 0);
  machine->handleRawKeyDown('C', true, false, false, false, false, 0);
  EXPECT_EQ(machine->getKeyboardData(), 'C' | 0x80);
}

TEST(EmulatorPaste, PaceFollowsTheGuestReadingKeys) {
  auto machine = makeMachine(MachineId::AppleIIe);
  // A loop that never touches the keyboard; the test plays the guest.
  runProgramAt300(*machine, {0x4C, 0x00, 0x03});
  machine->pasteText("AB\rC");
  EXPECT_EQ(machine->getKeyboardData(), 'A' | 0x80);

  uint64_t readA = machine->currentCycle();
  machine->clearKeyboardStrobe();
  EXPECT_EQ(machine->getKeyboardData(), 'A');
  machine->runUntil(readA + 15000 - 10);
  EXPECT_EQ(machine->getKeyboardData(), 'A');
  machine->runUntil(readA + 15000 + 10);
  EXPECT_EQ(machine->getKeyboardData(), 'B' | 0x80);

  uint64_t readB = machine->currentCycle();
  machine->clearKeyboardStrobe();
  machine->runUntil(readB + 15000 + 10);
  EXPECT_EQ(machine->getKeyboardData(), 0x0D | 0x80);

  uint64_t readReturn = machine->currentCycle();
  machine->clearKeyboardStrobe();
  machine->runUntil(readReturn + 150000 - 10);
  EXPECT_EQ(machine->getKeyboardData(), 0x0D);
  machine->runUntil(readReturn + 150000 + 10);
  EXPECT_EQ(machine->getKeyboardData(), 'C' | 0x80);
}

TEST(EmulatorPaste, ClearingLeavesTheLatchedKey) {
  auto machine = makeMachine(MachineId::AppleIIe);
  runProgramAt300(*machine, {0x4C, 0x00, 0x03});
  machine->pasteText("XYZ");
  machine->runUntil(200000);
  EXPECT_EQ(machine->getKeyboardData(), 'X' | 0x80);
  EXPECT_EQ(machine->pasteQueueSize(), 2u);
  machine->clearPasteBuffer();
  EXPECT_EQ(machine->pasteQueueSize(), 0u);
  EXPECT_EQ(machine->getKeyboardData(), 'X' | 0x80);
  // Power-on empties both the queue and the latch.
  machine->pasteText("YZ");
  machine->reset();
  EXPECT_EQ(machine->pasteQueueSize(), 0u);
  EXPECT_EQ(machine->getKeyboardData(), 0);
}

TEST(EmulatorScreen, TextRectanglesAndModes) {
  EXPECT_EQ(ScreenText::screenCodeToAscii(0xC1), 'A');
  EXPECT_EQ(ScreenText::screenCodeToAscii(0x01), 'A');
  EXPECT_EQ(ScreenText::screenCodeToAscii(0x41), 'A');  // flashing
  EXPECT_EQ(ScreenText::screenCodeToAscii(0x20), ' ');
  EXPECT_EQ(ScreenText::screenCodeToAscii(0xE1), 'a');
  EXPECT_EQ(ScreenText::screenCodeToAscii(0x61), '!');

  auto machine = makeMachine(MachineId::AppleIIe);
  runProgramAt300(*machine, {0x4C, 0x00, 0x03});
  machine->mmu().writeSoftSwitch(0xC051, 0);  // TEXT on
  for (uint16_t a = 0x400; a < 0x800; ++a) machine->writeMemory(a, 0xA0);
  const char* word = "HELLO";
  for (int i = 0; i < 5; ++i) machine->writeMemory(0x400 + i, static_cast<uint8_t>(word[i] | 0x80));
  machine->writeMemory(0x480 + 3, 0xD8);  // row 1, column 3: X
  EXPECT_STREQ(machine->readScreenText(0, 0, 0, 39), "HELLO");
  EXPECT_STREQ(machine->readScreenText(0, 1, 1, 3), "ELLO\n   X");
  EXPECT_STREQ(machine->readScreenText(-5, -1, 1, 99), "HELLO\n   X");
  // 80 columns: even columns from auxiliary memory, odd from main.
  machine->mmu().writeSoftSwitch(0xC00D, 0);
  for (uint16_t a = 0x400; a < 0x800; ++a) machine->mmu().writeRAM(a, 0xA0, true);
  machine->mmu().writeRAM(0x400, 0xC1, true);
  machine->mmu().writeRAM(0x401, 0xC3, true);
  EXPECT_STREQ(machine->readScreenText(0, 0, 0, 79), "AHCE L L O");
  machine->mmu().writeSoftSwitch(0xC00C, 0);
  // Page 2.
  machine->mmu().writeSoftSwitch(0xC055, 0);
  for (uint16_t a = 0x800; a < 0xC00; ++a) machine->writeMemory(a, 0xA0);
  machine->writeMemory(0x800, 0xB2);
  EXPECT_STREQ(machine->readScreenText(0, 0, 0, 39), "2");
  machine->mmu().writeSoftSwitch(0xC054, 0);
  machine->mmu().writeSoftSwitch(0xC050, 0);  // graphics
  EXPECT_STREQ(machine->readScreenText(0, 0, 23, 39), "");
}

TEST(EmulatorScreen, With80StorePage2BanksMemoryAndTheTextStaysOnPage1) {
  // The 80-column firmware turns PAGE2 on to reach auxiliary memory while
  // 80STORE is on; the picture still shows page 1, and so must the text.
  auto machine = makeMachine(MachineId::AppleIIe);
  runProgramAt300(*machine, {0x4C, 0x00, 0x03});
  machine->mmu().writeSoftSwitch(0xC051, 0);  // TEXT
  machine->mmu().writeSoftSwitch(0xC00D, 0);  // 80COL
  machine->mmu().writeSoftSwitch(0xC001, 0);  // 80STORE
  for (uint16_t a = 0x400; a < 0xC00; ++a) {
    machine->mmu().writeRAM(a, 0xA0, false);
    machine->mmu().writeRAM(a, 0xA0, true);
  }
  machine->mmu().writeRAM(0x400, 0xC1, true);   // A, column 0
  machine->mmu().writeRAM(0x400, 0xC2, false);  // B, column 1
  machine->mmu().writeRAM(0x800, 0xDA, false);  // Z on page 2
  machine->mmu().writeSoftSwitch(0xC055, 0);    // PAGE2: auxiliary memory
  EXPECT_STREQ(machine->readScreenText(0, 0, 0, 79), "AB");
  machine->mmu().writeSoftSwitch(0xC000, 0);  // 80STORE off: page 2 is shown
  EXPECT_STREQ(machine->readScreenText(0, 0, 0, 79), " Z");
}

// A guest racing the beam: display bytes rewritten and display switches
// flipped all through the frame, as the lines are drawn. Each line shows
// memory as it stood when the beam passed it, whether the machine runs in
// stretches (nothing watching, a breakpoint never reached, the profiler) or
// one instruction at a time (tracing).
TEST(EmulatorScreen, LinesShowMemoryAsTheBeamPassedItHoweverTheMachineRuns) {
  // Each program loops: every byte of two text pages' worth is incremented,
  // then the display switches flip. The first two write text and hi-res, on
  // the first pages and, with PAGE2 on, on the second ($0800 and $4000).
  const auto textAndHiRes = [](bool page2) {
    const uint8_t text = page2 ? 0x08 : 0x04;
    const uint8_t hiRes = page2 ? 0x40 : 0x20;
    const uint8_t loop = page2 ? 0x06 : 0x03;  // where LDX lies, $03xx
    std::vector<uint8_t> code = {
        0xAD, 0x55, 0xC0,                // LDA $C055   PAGE2 (left out for the first pages)
        0xAD, 0x57, 0xC0,                // LDA $C057   HIRES
        0xA2, 0x00,                      // LDX #0
        0xFE, 0x00, text,                // INC text,X
        0xFE, 0x00, uint8_t(text + 1),   // INC text+$100,X
        0xFE, 0x00, hiRes,               // INC hi-res,X
        0xFE, 0x00, uint8_t(hiRes + 1),  // INC hi-res+$100,X
        0xE8,                            // INX
        0xD0, 0xF1,                      // BNE to the first INC
        0xAD, 0x1A, 0xC0,                // LDA $C01A   text on?
        0x30, 0x06,                      // BMI past the JMP
        0xAD, 0x51, 0xC0,                // LDA $C051   TEXT
        0x4C, loop, 0x03,                // JMP to LDX
        0xAD, 0x50, 0xC0,                // LDA $C050   graphics
        0xAD, 0x53, 0xC0,                // LDA $C053   MIXED
        0x4C, loop, 0x03,                // JMP to LDX
    };
    if (!page2) code.erase(code.begin(), code.begin() + 3);
    return code;
  };
  const std::vector<uint8_t> TEXT_AND_HIRES = textAndHiRes(false);
  const std::vector<uint8_t> SECOND_PAGES = textAndHiRes(true);
  const std::vector<uint8_t> EIGHTY_COLUMNS = {
      0x8D, 0x0D, 0xC0,  // STA $C00D   80COL
      0x8D, 0x01, 0xC0,  // STA $C001   80STORE
      0xA2, 0x00,        // LDX #0
      0x8D, 0x55, 0xC0,  // STA $C055   PAGE2: auxiliary memory
      0xFE, 0x00, 0x04,  // INC $0400,X
      0xFE, 0x00, 0x06,  // INC $0600,X
      0x8D, 0x54, 0xC0,  // STA $C054   main memory
      0xFE, 0x80, 0x04,  // INC $0480,X
      0xE8,              // INX
      0xD0, 0xEE,        // BNE $0308
      0x4C, 0x06, 0x03,  // JMP $0306
  };
  struct Watching {
    const char* name;
    void (*arm)(Emulator&);
  };
  const Watching watchings[] = {
      {"nothing", [](Emulator&) {}},
      {"a breakpoint never reached", [](Emulator& m) { m.debug().addBreakpoint(0x0000); }},
      {"the profiler", [](Emulator& m) { m.debug().profiler.recording = true; }},
      {"the trace", [](Emulator& m) { m.debug().tracing = true; }},
  };
  for (const auto* program : {&TEXT_AND_HIRES, &SECOND_PAGES, &EIGHTY_COLUMNS}) {
    std::vector<std::vector<uint64_t>> runs;
    for (const Watching& w : watchings) {
      auto machine = makeMachine(MachineId::AppleIIe);
      runProgramAt300(*machine, *program);
      w.arm(*machine);
      std::vector<uint64_t> frames;
      std::vector<float> audio(800 * 2);
      for (int chunk = 0; chunk < 40; ++chunk) {
        machine->generateStereoAudioSamples(audio.data(), 800);
        ASSERT_TRUE(machine->isFrameReady()) << w.name;
        tessan::test::RunHash hash;
        hash.add(machine->getFramebuffer(), Video::FRAME_BYTES);
        frames.push_back(hash.value());
        machine->clearFrameReady();
      }
      EXPECT_FALSE(machine->isPaused()) << w.name;
      runs.push_back(frames);
    }
    // The guest keeps changing the picture; the trace's run is the one
    // taken a step at a time.
    const std::vector<uint64_t>& stepped = runs.back();
    EXPECT_NE(stepped[10], stepped[11]);
    for (size_t i = 0; i + 1 < runs.size(); ++i) {
      for (size_t f = 0; f < stepped.size(); ++f) {
        EXPECT_EQ(runs[i][f], stepped[f]) << watchings[i].name << ", frame " << f;
      }
    }
  }
}

// A breakpoint that stops the machine part way down a frame shows the lines
// the beam passed before it, drawn from memory as it stood then, whether the
// run reached it in stretches or a step at a time (tracing).
TEST(EmulatorScreen, AStopShowsTheLinesTheBeamPassedBeforeIt) {
  const std::vector<uint8_t> program = {
      0xA2, 0x00,        // LDX #0
      0xFE, 0x00, 0x04,  // INC $0400,X
      0xFE, 0x00, 0x05,  // INC $0500,X
      0xFE, 0x00, 0x06,  // INC $0600,X
      0xFE, 0x00, 0x07,  // INC $0700,X
      0xE8,              // INX
      0xD0, 0xF1,        // BNE $0302
      0xA0, 0x00,        // LDY #0      twenty lines or so without a write
      0x88,              // DEY
      0xD0, 0xFD,        // BNE $0313
      0x4C, 0x00, 0x03,  // JMP $0300
  };
  struct Stop {
    uint64_t cycle = 0;
    uint64_t picture = 0;
  };
  auto stopOf = [&program](bool tracing) {
    auto machine = makeMachine(MachineId::AppleIIe);
    runProgramAt300(*machine, program);
    machine->mmu().writeSoftSwitch(0xC051, 0);  // TEXT
    machine->debug().tracing = tracing;
    machine->debug().addBreakpoint(0x0316);  // the JMP, once per pass
    std::vector<float> audio(800 * 2);
    // Three passes, the third stopping part way down a frame.
    for (int hit = 0; hit < 3; ++hit) {
      for (int chunk = 0; chunk < 10 && !machine->isPaused(); ++chunk) {
        machine->generateStereoAudioSamples(audio.data(), 800);
      }
      EXPECT_TRUE(machine->isPaused()) << hit;
      if (hit < 2) machine->setPaused(false);
    }
    tessan::test::RunHash hash;
    hash.add(machine->getFramebuffer(), Video::FRAME_BYTES);
    return Stop{machine->currentCycle(), hash.value()};
  };
  const Stop quiet = stopOf(false);
  const Stop stepped = stopOf(true);
  EXPECT_EQ(quiet.cycle, stepped.cycle);
  EXPECT_EQ(quiet.picture, stepped.picture);
}

TEST(EmulatorSwitches, WordAndSources) {
  auto machine = makeMachine(MachineId::AppleIIe);
  runProgramAt300(*machine, {0x4C, 0x00, 0x03});
  machine->writeMemory(0x1234, 0x77);
  EXPECT_EQ(machine->readSwitchSource(0x1234), 0x77u);
  machine->mmu().writeSoftSwitch(0xC051, 0);
  uint32_t textOn = machine->getSoftSwitchState();
  machine->mmu().writeSoftSwitch(0xC050, 0);
  EXPECT_NE(textOn, machine->getSoftSwitchState());
  EXPECT_EQ(machine->readSwitchSource(0), machine->getSoftSwitchState());
  machine->setButton(2, true);
  EXPECT_EQ(machine->getSoftSwitchState(), packSoftSwitchState(machine->mmu().switches(), false, false, true, false));
}

// A game's wait for the vertical blank that compares the whole status byte
// (support/blank_wait.h). On the IIe and the IIc bits 0-6 of the status are
// the keyboard's last key code, never the floating bus: over a screen
// striped with white double lo-res the loop counts one frame a frame.
TEST(EmulatorSwitches, AWaitForTheBlankOnTheWholeStatusByteCountsOncePerFrame) {
  for (const MachineId id : {MachineId::AppleIIe, MachineId::AppleIIc}) {
    SCOPED_TRACE(id == MachineId::AppleIIe ? "IIe" : "IIc");
    auto machine = makeMachine(id);
    if (!machine->hasSystemRom()) GTEST_SKIP() << "no system ROM built in";
    for (uint16_t a = 0x400; a < 0x800; ++a) {
      machine->mmu().writeRAM(a, tessan::test::whiteStripe(a), false);
      machine->mmu().writeRAM(a, tessan::test::whiteStripe(a), true);
    }
    machine->writeMemory(0x06, 0);
    machine->writeMemory(0x07, 0);
    runProgramAt300(*machine, tessan::test::blankWaitProgram());
    const uint64_t frame = machine->getProfile().timing.cyclesPerFrame();
    machine->runUntil(machine->currentCycle() + 120 * frame);
    EXPECT_TRUE(machine->mmu().switches().col80 && !machine->mmu().switches().an3 && !machine->mmu().switches().text);
    const int count = machine->peekMemory(0x06) | machine->peekMemory(0x07) << 8;
    EXPECT_GE(count, 119);
    EXPECT_LE(count, 121);
  }
}

TEST(EmulatorBreakpoints, AddressBreakStopsBeforeAndResumesOnce) {
  auto machine = makeMachine(MachineId::AppleIIe);
  // $300: INX; JMP $300
  runProgramAt300(*machine, {0xE8, 0x4C, 0x00, 0x03});
  machine->debug().addBreakpoint(0x301);
  machine->runUntil(machine->currentCycle() + 1000);
  ASSERT_TRUE(machine->isPaused());
  EXPECT_EQ(machine->cpu().PC, 0x301);
  EXPECT_EQ(machine->cpu().X, 1);
  uint64_t stopped = machine->currentCycle();
  machine->setPaused(false);
  machine->runUntil(machine->currentCycle() + 1000);
  ASSERT_TRUE(machine->isPaused());
  EXPECT_EQ(machine->cpu().PC, 0x301);
  EXPECT_EQ(machine->cpu().X, 2);
  EXPECT_EQ(machine->currentCycle(), stopped + 5);  // JMP 3 + INX 2
  // A paused machine runs nothing.
  std::vector<float> audio(1600);
  machine->generateStereoAudioSamples(audio.data(), 800);
  EXPECT_EQ(machine->currentCycle(), stopped + 5);
}

TEST(EmulatorBreakpoints, BeamBreakStopsOnItsLine) {
  auto machine = makeMachine(MachineId::AppleIIe);
  runProgramAt300(*machine, {0xE8, 0x4C, 0x00, 0x03});
  machine->runUntil(20000);
  machine->debug().addBeamBreakpoint(100, 10);
  machine->runUntil(100000);
  ASSERT_TRUE(machine->isPaused());
  uint64_t f = machine->currentCycle() - machine->getFrameStartCycle();
  EXPECT_EQ(f / 65, 100u);
  EXPECT_GE(f % 65, 10u);
  EXPECT_LT(f % 65, 10u + 4);
  EXPECT_EQ(machine->getFrameStartCycle(), 17030u);
}

TEST(EmulatorBreakpoints, SwitchBreakFiresAfterTheChangingInstruction) {
  auto machine = makeMachine(MachineId::AppleIIe);
  // $300: LDX #$20; DEX; BNE $302; STA $C050; JMP $30A (spin)
  runProgramAt300(*machine, {0xA2, 0x20, 0xCA, 0xD0, 0xFD, 0x8D, 0x50, 0xC0, 0xEA, 0xEA, 0x4C, 0x0A, 0x03});
  machine->mmu().writeSoftSwitch(0xC051, 0);
  uint64_t mask = uint64_t{1} << DEBUG_SWITCH_TEXT;
  machine->debug().addSwitchBreakpoint(0, mask, MachineDebug::SwitchCondition::Change, 0);
  uint64_t start = machine->currentCycle();
  machine->runUntil(start + 10000);
  ASSERT_TRUE(machine->isPaused());
  EXPECT_EQ(machine->cpu().PC, 0x308);
  // LDX 2, 31 taken branches of 3 and one of 2, DEX 32 x 2, STA 4.
  EXPECT_EQ(machine->currentCycle(), start + 2 + 31 * 3 + 2 + 32 * 2 + 4);
  EXPECT_EQ(machine->debug().switchHitPc, 0x305u);
}

TEST(EmulatorBreakpoints, WatchpointStopsAfterTheWritingInstruction) {
  auto machine = makeMachine(MachineId::AppleIIe);
  // $300: LDA #1; STA $2000; INX; JMP $305
  runProgramAt300(*machine, {0xA9, 0x01, 0x8D, 0x00, 0x20, 0xE8, 0x4C, 0x05, 0x03});
  machine->debug().addWatchpoint(0x2000, 0x2000, MachineDebug::WatchpointType::Write);
  uint64_t start = machine->currentCycle();
  machine->runUntil(start + 1000);
  ASSERT_TRUE(machine->isPaused());
  EXPECT_EQ(machine->cpu().PC, 0x305);
  EXPECT_EQ(machine->currentCycle(), start + 6);
  EXPECT_TRUE(machine->debug().watchHit);
  EXPECT_EQ(machine->debug().watchHitAddress, 0x2000u);
  machine->debug().clearWatchpoints();
  machine->setPaused(false);
  machine->runUntil(machine->currentCycle() + 100);
  EXPECT_FALSE(machine->isPaused());
}

TEST(EmulatorStepping, OneInstructionWithItsFrameWork) {
  auto machine = makeMachine(MachineId::AppleIIe);
  runProgramAt300(*machine, {0xE8, 0x4C, 0x00, 0x03});
  machine->debug().addBreakpoint(0x300);
  machine->runUntil(17020);
  ASSERT_TRUE(machine->isPaused());
  // Stepping ignores address breakpoints and finishes frames as it crosses them.
  uint8_t x = machine->cpu().X;
  while (machine->currentCycle() < 17030) machine->stepInstruction();
  EXPECT_EQ(machine->getFrameStartCycle(), 17030u);
  EXPECT_TRUE(machine->isFrameReady());
  EXPECT_GT(machine->cpu().X, x);
  EXPECT_TRUE(machine->isPaused());
}

TEST(EmulatorInterrupts, DroppedLineGivesNoSpuriousInterrupt) {
  auto machine = makeMachine(MachineId::AppleIIe);
  ASSERT_NE(machine->mockingboard(), nullptr);
  // The handler counts entries at $10 through the IIe's $3FE vector.
  // $300: SEI; LDA #$C0; STA $C40E (IER: T1); LDA #$40; STA $C40B (one-shot)
  //       LDA #$10; STA $C404; LDA #0; STA $C405 (start T1)
  //       LDX #$40; DEX; BNE (wait past the timeout)
  //       LDA $C404 (clears T1's flag, drops the line); CLI; spin
  std::vector<uint8_t> code = {0x78, 0xA9, 0xC0, 0x8D, 0x0E, 0xC4, 0xA9, 0x00, 0x8D, 0x0B, 0xC4,
                               0xA9, 0x10, 0x8D, 0x04, 0xC4, 0xA9, 0x00, 0x8D, 0x05, 0xC4, 0xA2,
                               0x40, 0xCA, 0xD0, 0xFD, 0xAD, 0x04, 0xC4, 0x58, 0x4C, 0x1E, 0x03};
  runProgramAt300(*machine, code);
  // $380: INC $10; LDA $C404; RTI
  std::vector<uint8_t> handler = {0xE6, 0x10, 0xAD, 0x04, 0xC4, 0x40};
  for (size_t i = 0; i < handler.size(); ++i) machine->writeMemory(0x380 + i, handler[i]);
  machine->writeMemory(0x3FE, 0x80);
  machine->writeMemory(0x3FF, 0x03);
  machine->writeMemory(0x10, 0);
  machine->runUntil(machine->currentCycle() + 20000);
  EXPECT_EQ(machine->peekMemory(0x10), 0) << "an interrupt was taken after its source was cleared";
  EXPECT_EQ(machine->cpu().PC & 0xFFF0, 0x0310);
}

TEST(EmulatorInterrupts, ProDOSSeesNoInterruptFromAClearedMockingboardTimer) {
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
  auto machine = makeMachine(MachineId::AppleIIe);
  ASSERT_TRUE(insertDisk(*machine, "prodos-2.4.3.po"));
  ASSERT_TRUE(runUntilScreenShows(*machine, "BASIC.SYSTEM", 20.0));
  // In the selector: B goes to the first B entry, two downs to BASIC.SYSTEM.
  machine->pasteText("B");
  machine->pasteKey(0x0A);
  machine->pasteKey(0x0A);
  machine->pasteKey(0x0D);
  ASSERT_TRUE(runUntilScreenShows(*machine, "PRODOS BASIC", 5.0)) << screen(*machine);
  // The same masked timer run as above, as a routine BASIC calls.
  std::vector<uint8_t> code = {0x78, 0xA9, 0xC0, 0x8D, 0x0E, 0xC4, 0xA9, 0x00, 0x8D, 0x0B, 0xC4,
                               0xA9, 0x10, 0x8D, 0x04, 0xC4, 0xA9, 0x00, 0x8D, 0x05, 0xC4, 0xA2,
                               0x40, 0xCA, 0xD0, 0xFD, 0xAD, 0x04, 0xC4, 0x58, 0x60};
  for (size_t i = 0; i < code.size(); ++i) machine->writeMemory(static_cast<uint16_t>(0x300 + i), code[i]);
  uint32_t before = machine->cpu().interruptCount;
  machine->pasteText("CALL 768\rPRINT 12345\r");
  ASSERT_TRUE(runUntilScreenShows(*machine, "\n12345\n", 3.0)) << screen(*machine);
  EXPECT_EQ(machine->cpu().interruptCount, before);
}

TEST(EmulatorInterrupts, TraceHoldsNoInstructionThatGaveWayToAnInterrupt) {
  auto machine = makeMachine(MachineId::AppleIIe);
  ASSERT_NE(machine->mockingboard(), nullptr);
  // $300: INX; JMP $300
  runProgramAt300(*machine, {0xE8, 0x4C, 0x00, 0x03});
  ASSERT_TRUE(holdMockingboardInterrupt(*machine));

  // The first step enters the handler and INX runs after its RTI: each INX
  // in the trace is followed by the JMP it leads to.
  machine->debug().tracing = true;
  machine->runUntil(machine->currentCycle() + 300);
  machine->debug().tracing = false;
  EXPECT_EQ(machine->cpu().interruptCount, 1u);
  const auto& trace = machine->debug().trace;
  const size_t count = static_cast<size_t>(machine->debug().traceCount);
  ASSERT_GT(count, 10u);
  EXPECT_NE(trace[0].address, 0x300u);
  for (size_t i = 0; i + 1 < count; ++i) {
    if (trace[i].address == 0x300) {
      EXPECT_EQ(trace[i + 1].address, 0x301u) << i;
    }
  }
}

TEST(EmulatorBoot, IIeAndIIPlusReachBasicWithoutADisk) {
  for (MachineId id : {MachineId::AppleIIe, MachineId::AppleIIPlus}) {
    auto machine = makeMachine(id);
    // With no disk the boot ROM waits forever; Ctrl-Reset enters BASIC.
    machine->runUntil(SECOND);
    machine->warmReset();
    EXPECT_TRUE(runUntilScreenShows(*machine, "]", 1.0)) << screen(*machine);
  }
}

TEST(EmulatorBoot, IIcWithAnEmptyDriveWaitsUntilReset) {
  auto machine = makeMachine(MachineId::AppleIIc);
  EXPECT_NE(machine->diskController(), nullptr);
  // Its drive spins on, waiting for a disk, as the IIe's does.
  EXPECT_TRUE(runUntilScreenShows(*machine, "Apple //c", 1.0)) << screen(*machine);
  machine->runUntil(machine->currentCycle() + 2 * SECOND);
  EXPECT_TRUE(machine->diskController()->isMotorOn());
  machine->warmReset();
  EXPECT_TRUE(runUntilScreenShows(*machine, "\n]", 1.0)) << screen(*machine);
}

struct DiskBootCase {
  MachineId id;
  const char* disk;
  const char* name;  // the test's name: model and image
};

// Keeps CTest's names short and free of addresses.
void PrintTo(const DiskBootCase& c, std::ostream* out) { *out << c.name; }

class EmulatorDiskBoot : public ::testing::TestWithParam<DiskBootCase> {};

TEST_P(EmulatorDiskBoot, Dos33MasterGreetsAndPrompts) {
  const auto [id, disk, name] = GetParam();
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath(std::string("disks/") + disk));
  auto machine = makeMachine(id);
  ASSERT_TRUE(insertDisk(*machine, disk));
  ASSERT_TRUE(runUntilScreenShows(*machine, "DOS VERSION 3.3", 20.0)) << screen(*machine);
  // The greeting finishes and BASIC waits at its prompt.
  std::vector<float> audio(1600);
  for (int i = 0; i < 900 && !screenEndsWithPrompt(*machine); ++i) {
    machine->generateStereoAudioSamples(audio.data(), 800);
  }
  EXPECT_TRUE(screenEndsWithPrompt(*machine)) << screen(*machine);
}

INSTANTIATE_TEST_SUITE_P(
    Images, EmulatorDiskBoot,
    ::testing::Values(DiskBootCase{MachineId::AppleIIe, "dos33-system-master.dsk", "IIe_dsk"},
                      DiskBootCase{MachineId::AppleIIe, "dos33-master-woz1.woz", "IIe_woz1"},
                      DiskBootCase{MachineId::AppleIIe, "dos33-master-woz2.woz", "IIe_woz2"},
                      DiskBootCase{MachineId::AppleIIPlus, "dos33-system-master.dsk", "IIPlus_dsk"},
                      DiskBootCase{MachineId::AppleIIPlus, "dos33-master-woz1.woz", "IIPlus_woz1"},
                      DiskBootCase{MachineId::AppleIIPlus, "dos33-master-woz2.woz", "IIPlus_woz2"},
                      DiskBootCase{MachineId::AppleIIc, "dos33-system-master.dsk", "IIc_dsk"},
                      DiskBootCase{MachineId::AppleIIc, "dos33-master-woz1.woz", "IIc_woz1"},
                      DiskBootCase{MachineId::AppleIIc, "dos33-master-woz2.woz", "IIc_woz2"}),
    [](const ::testing::TestParamInfo<DiskBootCase>& info) { return std::string(info.param.name); });

// DOS keeps the guest from the keyboard while the disk turns: a line typed
// at 20 keys a second from 0.2 s after the Return of a LOAD arrives whole.
TEST(EmulatorBoot, TypingRunsAheadOfALoad) {
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  auto machine = makeMachine(MachineId::AppleIIe);
  ASSERT_TRUE(insertDisk(*machine, "dos33-system-master.dsk"));
  ASSERT_TRUE(runUntilScreenShows(*machine, "DOS VERSION 3.3", 20.0)) << screen(*machine);
  std::vector<float> audio(1600);
  for (int i = 0; i < 900 && !screenEndsWithPrompt(*machine); ++i) machine->generateStereoAudioSamples(audio.data(), 800);
  ASSERT_TRUE(screenEndsWithPrompt(*machine)) << screen(*machine);
  const uint64_t gap = SECOND / 20;
  typeAtPace(*machine, "LOAD HELLO\r", gap);
  machine->runUntil(machine->currentCycle() + SECOND / 5 - gap);
  typeAtPace(*machine, "PRINT 12345\r", gap);
  ASSERT_TRUE(runUntilScreenShows(*machine, "\n12345", 10.0)) << screen(*machine);
  EXPECT_NE(screen(*machine).find("]PRINT 12345"), std::string::npos) << screen(*machine);
}

TEST(EmulatorBoot, IIeAndIIcSaveAProgramOnTheirDisk) {
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  for (MachineId id : {MachineId::AppleIIe, MachineId::AppleIIc}) {
    auto machine = makeMachine(id);
    ASSERT_TRUE(insertDisk(*machine, "dos33-system-master.dsk"));
    ASSERT_TRUE(runUntilScreenShows(*machine, "DOS VERSION 3.3", 20.0)) << screen(*machine);
    std::vector<float> audio(1600);
    for (int i = 0; i < 900 && !screenEndsWithPrompt(*machine); ++i) {
      machine->generateStereoAudioSamples(audio.data(), 800);
    }
    // Saved, forgotten, loaded back and listed (LIST puts two spaces after
    // the line number).
    machine->pasteText("10 PRINT 42\rSAVE WRITTEN\rNEW\rLOAD WRITTEN\rLIST\r");
    ASSERT_TRUE(runUntilScreenShows(*machine, "10  PRINT 42", 20.0)) << screen(*machine);
    EXPECT_EQ(screen(*machine).find("ERROR"), std::string::npos) << screen(*machine);
    // The catalog sector on the disk names the file.
    size_t size = 0;
    const uint8_t* sectors = machine->diskController()->getDiskData(0, &size);
    ASSERT_EQ(size, 143360u);
    const std::string name = "WRITTEN";
    std::string track17;
    for (size_t i = 17 * 4096; i < 18 * 4096; ++i) track17.push_back(static_cast<char>(sectors[i] & 0x7F));
    EXPECT_NE(track17.find(name), std::string::npos);
  }
}

TEST(EmulatorBoot, IIeAndIIcBootProDOS) {
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
  for (MachineId id : {MachineId::AppleIIe, MachineId::AppleIIc}) {
    auto machine = makeMachine(id);
    ASSERT_TRUE(insertDisk(*machine, "prodos-2.4.3.po"));
    // ProDOS starts its program selector, which lists the volume.
    EXPECT_TRUE(runUntilScreenShows(*machine, "BASIC.SYSTEM", 20.0)) << screen(*machine);
    EXPECT_NE(screen(*machine).find("BITSY  BYE"), std::string::npos);
  }
}

class EmulatorBasic : public ::testing::Test {
 protected:
  void SetUp() override {
    machine = makeMachine(MachineId::AppleIIe);
    machine->runUntil(SECOND);
    machine->warmReset();
    ASSERT_TRUE(runUntilScreenShows(*machine, "]", 1.0));
  }
  void type(const char* text, double seconds) {
    machine->pasteText(text);
    std::vector<float> audio(1600);
    const uint64_t limit = machine->currentCycle() + static_cast<uint64_t>(seconds * SECOND);
    while (machine->currentCycle() < limit && !machine->isPaused()) {
      machine->generateStereoAudioSamples(audio.data(), 800);
    }
  }
  std::unique_ptr<Emulator> machine;
};

TEST_F(EmulatorBasic, PastedProgramRuns) {
  type("10 PRINT \"HELLO\"\rRUN\r", 2.0);
  std::string text = screen(*machine);
  EXPECT_NE(text.find("\nHELLO\n"), std::string::npos) << text;
}

TEST_F(EmulatorBasic, VariablesOfARunningProgram) {
  type("10 A% = -5:B = 2.5:C$ = \"HI\":DIM D(3),E%(2,3):D(2) = 7:E%(1,2) = 9\rRUN\r", 3.0);
  Emulator* m = machine.get();
  auto read = [m](uint16_t a) { return m->peekMemory(a); };
  auto vars = ApplesoftVarReader::readVariables(read);
  ASSERT_EQ(vars.size(), 3u) << screen(*machine);
  EXPECT_EQ(vars[0].name, "A%");
  EXPECT_EQ(vars[0].intValue, -5);
  EXPECT_EQ(vars[1].name, "B");
  EXPECT_DOUBLE_EQ(vars[1].realValue, 2.5);
  EXPECT_EQ(vars[2].name, "C$");
  EXPECT_EQ(vars[2].stringValue, "HI");
  auto arrays = ApplesoftVarReader::readArrays(read);
  ASSERT_EQ(arrays.size(), 2u);
  EXPECT_EQ(arrays[0].name, "D");
  EXPECT_EQ(arrays[0].elementCount, 4);
  EXPECT_DOUBLE_EQ(arrays[0].realValues[2], 7.0);
  EXPECT_EQ(arrays[1].name, "E%");
  EXPECT_EQ(arrays[1].intValues[1 + 2 * 3], 9);
  EXPECT_TRUE(ApplesoftVarReader::tablesValid(read));

  EXPECT_EQ(ConditionEvaluator::evaluateNumeric("BV($C1,$80)", *machine), -5);
  EXPECT_EQ(ConditionEvaluator::evaluateNumeric("BV($42,0) * 2", *machine), 4);
  EXPECT_EQ(ConditionEvaluator::evaluateNumeric("BA($44,0,2)", *machine), 7);
  EXPECT_EQ(ConditionEvaluator::evaluateNumeric("BA2($C5,$80,1,2)", *machine), 9);
  EXPECT_TRUE(ConditionEvaluator::evaluate("BV($C1,$80) == -5 && PEEK($C000) < 256", *machine));
  EXPECT_STREQ(ConditionEvaluator::getLastError(), "");
}

TEST_F(EmulatorBasic, BreakpointOnALineAndConditionRules) {
  type("10 FOR I = 1 TO 3\r20 X = I : Y = I\r30 NEXT\r", 1.0);
  machine->addBasicBreakpoint(20, -1);
  type("RUN\r", 0.5);
  ASSERT_TRUE(machine->isPaused());
  EXPECT_TRUE(machine->basicBreakHit);
  EXPECT_EQ(machine->basicHitLine, 20);
  EXPECT_EQ(ConditionEvaluator::evaluateNumeric("BV($49,0)", *machine), 1);
  // Resuming does not stop at the second statement of line 20, but the loop
  // comes back to it.
  machine->setPaused(false);
  std::vector<float> audio(1600);
  for (int i = 0; i < 30 && !machine->isPaused(); ++i) machine->generateStereoAudioSamples(audio.data(), 800);
  ASSERT_TRUE(machine->isPaused());
  EXPECT_EQ(ConditionEvaluator::evaluateNumeric("BV($49,0)", *machine), 2);
  EXPECT_EQ(ConditionEvaluator::evaluateNumeric("BV($59,0)", *machine), 1);

  machine->basicBreakpoints.clear();
  machine->addBasicConditionRule(7, "BV($58,0) == 3");
  machine->setPaused(false);
  for (int i = 0; i < 30 && !machine->isPaused(); ++i) machine->generateStereoAudioSamples(audio.data(), 800);
  ASSERT_TRUE(machine->isPaused());
  EXPECT_EQ(machine->basicHitRuleId, 7);
  EXPECT_EQ(machine->basicHitLine, 20);

  // Step to the next line, then off the end of the program: that step ends
  // with the program, and the machine goes on to the prompt without a stop.
  machine->basicConditionRules.clear();
  machine->basicStepMode = 1;
  machine->basicStepFromLine = machine->basicHitLine;
  machine->setPaused(false);
  for (int i = 0; i < 30 && !machine->isPaused(); ++i) machine->generateStereoAudioSamples(audio.data(), 800);
  ASSERT_TRUE(machine->isPaused());
  EXPECT_TRUE(machine->basicBreakHit);
  EXPECT_EQ(machine->basicHitLine, 30);
  EXPECT_EQ(machine->basicStepMode, 0);
  machine->basicStepMode = 1;
  machine->basicStepFromLine = machine->basicHitLine;
  machine->setPaused(false);
  for (int i = 0; i < 30 && !machine->isAtBasicPrompt(); ++i) machine->generateStereoAudioSamples(audio.data(), 800);
  EXPECT_TRUE(machine->isAtBasicPrompt());
  EXPECT_FALSE(machine->isPaused());
  EXPECT_FALSE(machine->basicBreakHit);
  EXPECT_EQ(machine->basicStepMode, 0);
}

TEST_F(EmulatorBasic, BreakpointOnOneStatementAndTheHeatMap) {
  // The colons inside the string and after REM separate nothing: line 10
  // has three statements, so a breakpoint on a fourth never fires.
  type("10 PRINT \"A:B\": X = X + 1 : REM C:D\r20 IF X < 3 THEN 10\r", 1.0);
  machine->addBasicBreakpoint(10, 3);
  machine->basicHeatMapEnabled = true;
  type("RUN\r", 1.0);
  EXPECT_FALSE(machine->isPaused());
  EXPECT_EQ(ConditionEvaluator::evaluateNumeric("BV($58,0)", *machine), 3);
  EXPECT_EQ(machine->basicHeatMap[10], 9u);
  EXPECT_EQ(machine->basicHeatMap[20], 3u);

  // A breakpoint on the second statement stops before it on every pass.
  machine->basicHeatMapEnabled = false;
  machine->basicBreakpoints.clear();
  machine->addBasicBreakpoint(10, 1);
  type("RUN\r", 1.0);
  std::vector<float> audio(1600);
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(machine->isPaused()) << pass;
    EXPECT_EQ(machine->basicHitLine, 10);
    EXPECT_EQ(ConditionEvaluator::evaluateNumeric("BV($58,0)", *machine), pass);
    EXPECT_EQ(ConditionEvaluator::evaluateNumeric("PEEK(DEEK($B8))", *machine), 'X') << pass;
    machine->setPaused(false);
    for (int i = 0; i < 30 && !machine->isPaused(); ++i) machine->generateStereoAudioSamples(audio.data(), 800);
  }
  EXPECT_FALSE(machine->isPaused());
  EXPECT_EQ(ConditionEvaluator::evaluateNumeric("BV($58,0)", *machine), 3);
}

// A line breakpoint's condition is decided where the statement starts: the
// machine stops only on the pass where it holds, and a false condition on
// the whole line leaves the statement's own breakpoint to decide. What the
// machine stops for has nothing left for anyone else to judge.
TEST_F(EmulatorBasic, ALineConditionStopsOnlyThePassWhereItHolds) {
  type("10 FOR I = 1 TO 6\r20 X = I : Y = I\r30 NEXT\r", 1.0);
  struct Case {
    const char* name;
    std::vector<std::pair<int8_t, const char*>> breakpoints;  // on line 20
    std::vector<int> stopsWithIAt;
  };
  const Case cases[] = {
      {"never true", {{-1, "BV(73,0)==9"}}, {}},
      {"true on two passes", {{-1, "BV(73,0)==2 || BV(73,0)==5"}}, {2, 5}},
      {"an error never holds", {{-1, "BV(73,0)==("}}, {}},
      {"the statement's own decides", {{-1, "1==0"}, {1, "BV(73,0)>4"}}, {5, 6}},
      {"a false statement and a true line", {{-1, "BV(73,0)==3"}, {1, "1==0"}}, {3}},
      // Gone on from, the line that stopped it is passed whole, though a
      // breakpoint of its first statement stands there too.
      {"a true line over its first statement's false one", {{-1, "BV(73,0)==3"}, {0, "1==0"}}, {3}},
  };
  std::vector<float> audio(1600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine->clearBasicBreakpoints();
    for (const auto& [statement, condition] : c.breakpoints) machine->addBasicBreakpoint(20, statement, condition);
    type("RUN\r", 1.0);
    std::vector<int> stops;
    for (int i = 0; i < 10 && machine->isPaused(); ++i) {
      EXPECT_EQ(machine->basicHitLine, 20);
      stops.push_back(ConditionEvaluator::evaluateNumeric("BV(73,0)", *machine));
      machine->setPaused(false);
      for (int chunk = 0; chunk < 30 && !machine->isPaused(); ++chunk)
        machine->generateStereoAudioSamples(audio.data(), 800);
    }
    EXPECT_EQ(stops, c.stopsWithIAt);
    EXPECT_FALSE(machine->isPaused());
    EXPECT_EQ(ConditionEvaluator::evaluateNumeric("BV(88,0)", *machine), 6) << "the program ran to its end";
  }

  // Set again, a breakpoint takes its new condition.
  machine->addBasicBreakpoint(20, -1, "BV(73,0)==2");
  machine->addBasicBreakpoint(20, -1, "BV(73,0)==5");
  machine->removeBasicBreakpoint(20, 0);
  type("RUN\r", 1.0);
  ASSERT_TRUE(machine->isPaused());
  EXPECT_EQ(ConditionEvaluator::evaluateNumeric("BV(73,0)", *machine), 5);
}

// The lists armed anew at a stop (a machine rebuilt for a resumed session, a
// state loaded, an entry toggled there) leave the stop standing: the next
// resume goes on from it instead of meeting the same statement again, and a
// rule's stop is still the rule's.
TEST_F(EmulatorBasic, ArmingTheListsAgainAtAStopKeepsIt) {
  type("10 A = 1 : B = 2\r20 C = 3 : D = 4\r30 E = 5\r", 1.0);
  std::vector<float> audio(1600);
  const auto runOn = [&] {
    machine->setPaused(false);
    for (int i = 0; i < 30 && !machine->isPaused(); ++i) machine->generateStereoAudioSamples(audio.data(), 800);
  };
  for (const int8_t statement : {int8_t{-1}, int8_t{1}}) {
    SCOPED_TRACE(statement);
    machine->clearBasicBreakpoints();
    machine->addBasicBreakpoint(10, statement);
    machine->addBasicBreakpoint(20, -1);
    type("RUN\r", 1.0);
    ASSERT_TRUE(machine->isPaused());
    ASSERT_EQ(machine->basicHitLine, 10);
    machine->clearBasicBreakpoints();
    machine->addBasicBreakpoint(10, statement);
    machine->addBasicBreakpoint(20, -1);
    machine->clearBasicConditionRules();
    EXPECT_TRUE(machine->basicBreakHit);
    runOn();
    ASSERT_TRUE(machine->isPaused());
    EXPECT_EQ(machine->basicHitLine, 20);
    runOn();
    EXPECT_FALSE(machine->isPaused());
  }

  // The rule holds from the second statement of line 20 on; gone on from,
  // it stops again on the next line, not on the rest of its own.
  machine->clearBasicBreakpoints();
  machine->addBasicConditionRule(4, "BV(67,0)==3");
  type("RUN\r", 1.0);
  ASSERT_TRUE(machine->isPaused());
  ASSERT_EQ(machine->basicHitLine, 20);
  machine->clearBasicConditionRules();
  machine->clearBasicBreakpoints();
  machine->addBasicConditionRule(4, "BV(67,0)==3");
  EXPECT_TRUE(machine->basicBreakHit);
  EXPECT_EQ(machine->basicHitRuleId, 4);
  runOn();
  ASSERT_TRUE(machine->isPaused());
  EXPECT_EQ(machine->basicHitLine, 30);
  EXPECT_EQ(machine->basicHitRuleId, 4);
}

TEST_F(EmulatorBasic, AStatementInterruptedAsItStartsIsCountedOnce) {
  type("10 X = X + 1\r20 IF X < 5 THEN 10\r", 1.0);
  machine->basicHeatMapEnabled = true;

  // Stop as the program's first statement is about to start.
  machine->debug().addBreakpoint(ApplesoftDebugger::STATEMENT_ENTRY);
  type("RUN\r", 1.0);
  std::vector<float> audio(1600);
  while (machine->isPaused() && machine->peekMemory(Emulator::APPLESOFT_CURLIN + 1) == 0xFF) {
    machine->setPaused(false);
    for (int i = 0; i < 30 && !machine->isPaused(); ++i) machine->generateStereoAudioSamples(audio.data(), 800);
  }
  ASSERT_TRUE(machine->isPaused());
  ASSERT_EQ(machine->cpu().PC, ApplesoftDebugger::STATEMENT_ENTRY);
  machine->debug().clearBreakpoints();

  // The statement's first instruction gives way to the interrupt, and the
  // statement starts for real after the handler's RTI.
  ASSERT_TRUE(holdMockingboardInterrupt(*machine));
  const uint32_t interrupts = machine->cpu().interruptCount;
  machine->setPaused(false);
  for (int i = 0; i < 30; ++i) machine->generateStereoAudioSamples(audio.data(), 800);
  EXPECT_EQ(machine->cpu().interruptCount, interrupts + 1);
  EXPECT_EQ(ConditionEvaluator::evaluateNumeric("BV($58,0)", *machine), 5);
  EXPECT_EQ(machine->basicHeatMap[10], 5u);
  EXPECT_EQ(machine->basicHeatMap[20], 5u);
}

TEST_F(EmulatorBasic, ErrorInAProgramIsRecorded) {
  type("10 PRINT 1/0\rRUN\r", 1.0);
  EXPECT_TRUE(machine->basicErrorSeen);
  EXPECT_EQ(machine->basicErrorLine, 10);
  EXPECT_EQ(machine->basicErrorCode, 133);  // DIVISION BY ZERO

  // A program that handles its own errors leaves nothing recorded.
  type("NEW\r10 ONERR GOTO 30\r20 PRINT 1/0\r30 END\rRUN\r", 1.5);
  EXPECT_FALSE(machine->basicErrorSeen) << screen(*machine);
}

}  // namespace
}  // namespace k7m
