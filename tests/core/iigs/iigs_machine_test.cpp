// ctest-labels: real
// The whole IIgs on the real ROM 01: start-up without a disk, ProDOS from
// the 5.25-inch drive and the SmartPort, typing and pasting into Applesoft.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/iigs/iigs_machine.h"
#include "core/roms/roms.h"
#include "support/blank_wait.h"
#include "support/iigs_helpers.h"
#include "support/testdata.h"

namespace k7m::iigs {
namespace {

constexpr int32_t QUARTER_SECOND = static_cast<int32_t>(IIgsMemory::QUARTER_SECOND_CYCLES);

std::optional<std::vector<uint8_t>> systemRom() {
  return tessan::test::readBytes(tessan::test::romPath("apple2gs-rom01.rom"));
}

std::unique_ptr<IIgsMachine> makeMachine(const std::vector<uint8_t>& rom) {
  auto machine = std::make_unique<IIgsMachine>(1024 * 1024);
  machine->init(rom.data(), rom.size(), roms::ROM_CHAR.data(), roms::ROM_CHAR.size());
  return machine;
}

// Runs until the text screen holds `text` or `seconds` have passed.
bool runUntilScreenHas(IIgsMachine& machine, const std::string& text, int seconds) {
  for (int quarter = 0; quarter < seconds * 4; ++quarter) {
    machine.runCycles(QUARTER_SECOND);
    if (machine.screenText().find(text) != std::string::npos) return true;
  }
  return false;
}

#define REQUIRE_ROM(rom)                                            \
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2gs-rom01.rom")); \
  const auto rom = systemRom();                                     \
  ASSERT_TRUE(rom)

TEST(IIgsMachine, WithoutADiskStartUpAsksForAStartupDevice) {
  REQUIRE_ROM(rom);
  auto machine = makeMachine(*rom);
  EXPECT_TRUE(machine->cpu->emulation);
  EXPECT_EQ(machine->cpu->pc, (*rom)[0x1FFFC] | (*rom)[0x1FFFD] << 8);
  EXPECT_EQ(machine->cyclesAtReset, 0u);
  EXPECT_TRUE(runUntilScreenHas(*machine, "Check startup device", 10)) << machine->screenText();
  EXPECT_GT(machine->consumeFrameSamples(), 100u);
  EXPECT_EQ(machine->consumeFrameSamples(), 0u);
}

// The text the screen shows: inverse and flashing letters read as letters,
// 80 columns take every other character from auxiliary memory, and super
// hi-res over the text page shows no text.
TEST(IIgsMachine, ScreenTextReadsWhatTheScreenShows) {
  REQUIRE_ROM(rom);
  auto machine = makeMachine(*rom);
  ASSERT_TRUE(runUntilScreenHas(*machine, "Check startup device", 10)) << machine->screenText();
  MMU& megaII = *machine->memory->megaII;
  const std::string word = "ERROR";
  for (uint16_t i = 0; i < 40; ++i) megaII.writeRAM(static_cast<uint16_t>(0x0400 + i), 0xA0, true);
  for (size_t i = 0; i < word.size(); ++i) {
    megaII.writeRAM(static_cast<uint16_t>(0x0400 + i), static_cast<uint8_t>(word[i] & 0x3F), false);  // inverse
    megaII.writeRAM(static_cast<uint16_t>(0x0480 + i), static_cast<uint8_t>(word[i] | 0x80), true);
    megaII.writeRAM(static_cast<uint16_t>(0x0480 + i), static_cast<uint8_t>(word[i] | 0x80), false);
  }
  EXPECT_EQ(machine->screenText().substr(0, 6), "ERROR\n");
  machine->memory->writeIO(0xC00D, 0);  // 80 columns
  EXPECT_EQ(machine->screenText().substr(0, 21), " E R R O R\nEERRRROORR");
  machine->memory->writeIO(0xC029, static_cast<uint8_t>(machine->memory->newVideo | 0x80));
  EXPECT_EQ(machine->screenText(), "");
}

std::optional<std::vector<uint8_t>> disk(const std::string& name) {
  return tessan::test::readBytes(tessan::test::testdataPath("disks/" + name));
}

#define REQUIRE_DISK(var, name)                                   \
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/" name)); \
  const auto var = disk(name);                                    \
  ASSERT_TRUE(var)

TEST(IIgsMachine, ProDOSStartsFromTheFiveInchDriveAndTheSmartPort) {
  REQUIRE_ROM(rom);
  REQUIRE_DISK(prodos, "prodos-2.4.3.po");
  for (const bool smartPortUnit : {false, true}) {
    SCOPED_TRACE(smartPortUnit ? "SmartPort unit" : "5.25-inch drive");
    auto machine = makeMachine(*rom);
    if (smartPortUnit) {
      ASSERT_TRUE(machine->insertBlockImage(0, prodos->data(), prodos->size(), "prodos-2.4.3.po"));
    } else {
      ASSERT_TRUE(machine->insertDisk(0, prodos->data(), prodos->size(), "prodos-2.4.3.po"));
    }
    EXPECT_TRUE(runUntilScreenHas(*machine, smartPortUnit ? "S5,D1:/PRODOS.2.4.3" : "S6,D1:/PRODOS.2.4.3", 30))
        << machine->screenText();
    EXPECT_NE(machine->screenText().find("BITSY  BYE"), std::string::npos);
  }
}

// WAI with interrupts masked still ends when a IIgs source (here the VBL
// interrupt) asserts the line; the interrupt itself is not taken.
TEST(IIgsMachine, WaitEndsOnTheInterruptLineWithInterruptsMasked) {
  REQUIRE_ROM(rom);
  auto machine = makeMachine(*rom);
  machine->runCycles(QUARTER_SECOND);
  machine->memory->interruptEnable = IIgsMemory::INTEN_VBL;
  machine->memory->vblPending = false;
  machine->cpu->setP(static_cast<uint8_t>(machine->cpu->p | 0x04));
  machine->cpu->waiting = true;
  const uint32_t interrupts = machine->cpu->interruptCount;
  machine->runCycles(static_cast<int32_t>(IIgsMemory::CYCLES_PER_FRAME) + 100);
  EXPECT_FALSE(machine->cpu->waiting);
  EXPECT_EQ(machine->cpu->interruptCount, interrupts);
}

// A game's wait for the vertical blank that compares the whole status byte
// (support/blank_wait.h): the Mega II gives the last key's code in bits 0-6,
// as the IIe does, so over a screen striped with white double lo-res the
// loop counts one frame a frame.
TEST(IIgsMachine, AWaitForTheBlankOnTheWholeStatusByteCountsOncePerFrame) {
  REQUIRE_ROM(rom);
  auto machine = makeMachine(*rom);
  machine->runCycles(QUARTER_SECOND);
  for (uint32_t a = 0x400; a < 0x800; ++a) {
    ASSERT_TRUE(machine->memory->poke(0xE00000 | a, tessan::test::whiteStripe(a)));
    ASSERT_TRUE(machine->memory->poke(0xE10000 | a, tessan::test::whiteStripe(a)));
  }
  const std::vector<uint8_t> program = tessan::test::blankWaitProgram();
  for (size_t i = 0; i < program.size(); ++i) ASSERT_TRUE(machine->memory->poke(0x300 + uint32_t(i), program[i]));
  machine->memory->poke(0x06, 0);
  machine->memory->poke(0x07, 0);
  CPU65816& cpu = *machine->cpu;
  cpu.setEmulation(true);
  cpu.pbr = 0;
  cpu.pc = 0x300;
  cpu.setP(static_cast<uint8_t>(cpu.p | 0x04));
  const uint32_t frames = machine->frameCount;
  while (machine->frameCount < frames + 120) machine->runCycles(static_cast<int32_t>(IIgsMemory::CYCLES_PER_FRAME / 4));
  EXPECT_TRUE(machine->memory->megaII->switches().col80 && !machine->memory->megaII->switches().text);
  const int count = machine->memory->peek(0x06) | machine->memory->peek(0x07) << 8;
  EXPECT_GE(count, 119);
  EXPECT_LE(count, 121);
}

// The system disk in 3.5-inch drive 1: the ROM finds it in the IWM's slot 5
// drive and the system begins to load: its super hi-res start-up screen
// comes up.
TEST(IIgsMachine, SystemDiskStartsFromTheThreeAndAHalfInchDrive) {
  REQUIRE_ROM(rom);
  REQUIRE_DISK(system, "iigs-system-35.woz");
  auto machine = makeMachine(*rom);
  ASSERT_TRUE(machine->insert35Disk(0, system->data(), system->size(), "iigs-system-35.woz"));
  ASSERT_TRUE(tessan::test::has35Disk(*machine, 0));
  bool superHiRes = false;
  for (int quarter = 0; quarter < 4 * 40 && !superHiRes; ++quarter) {
    machine->runCycles(QUARTER_SECOND);
    ASSERT_EQ(machine->screenText().find("Check startup device"), std::string::npos) << "no start-up from 3.5-inch";
    superHiRes = (machine->memory->newVideo & 0x80) != 0;
  }
  EXPECT_TRUE(superHiRes) << "the system's start-up screen never appeared";
}

// From ProDOS's selector into BASIC.SYSTEM with host keys, then a pasted
// program typed at Applesoft's pace.
TEST(IIgsMachine, TypingAndPastingReachApplesoft) {
  REQUIRE_ROM(rom);
  REQUIRE_DISK(prodos, "prodos-2.4.3.po");
  auto machine = makeMachine(*rom);
  ASSERT_TRUE(machine->insertDisk(0, prodos->data(), prodos->size(), "prodos-2.4.3.po"));
  ASSERT_TRUE(runUntilScreenHas(*machine, "BITSY  BYE", 30));
  for (int i = 0; i < 8; ++i) machine->runCycles(QUARTER_SECOND);
  // Down arrow (host 40) to BASIC.SYSTEM, then Return.
  for (int i = 0; i < 3; ++i) {
    machine->handleRawKeyDown(40, false, false, false, false, false, 0);
    machine->handleRawKeyUp(40, false, false, false, false, 0);
    machine->runCycles(QUARTER_SECOND);
  }
  machine->handleRawKeyDown(13, false, false, false, false, false, 0);
  machine->handleRawKeyUp(13, false, false, false, false, 0);
  ASSERT_TRUE(runUntilScreenHas(*machine, "]", 10)) << machine->screenText();

  EXPECT_EQ(machine->pasteText("10 FOR I=1 TO 3:PRINT I*14;:NEXT\nRUN\n"), 37u);
  EXPECT_TRUE(runUntilScreenHas(*machine, "142842", 10)) << machine->screenText();
  EXPECT_TRUE(machine->pasteQueue.empty());

  // Keys typed far faster than Applesoft takes them, while it runs a loop,
  // wait their turn.
  machine->pasteText("FOR I=1 TO 400:NEXT\n");
  for (int i = 0; i < 100 && (!machine->pasteQueue.empty() || machine->awaitingKeyRead); ++i) machine->runCycles(10000);
  ASSERT_TRUE(machine->pasteQueue.empty());
  for (const char c : std::string("PRINT 12345\r")) {
    const bool shift = c >= 'A' && c <= 'Z';
    const int code = c == '\r' ? 13 : c;
    machine->handleRawKeyDown(code, shift, false, false, false, false, 0);
    machine->runCycles(200);
    machine->handleRawKeyUp(code, shift, false, false, false, 0);
    machine->runCycles(200);
  }
  EXPECT_TRUE(runUntilScreenHas(*machine, "\n12345", 10)) << machine->screenText();
  EXPECT_NE(machine->screenText().find("]PRINT 12345"), std::string::npos) << machine->screenText();
}

}  // namespace
}  // namespace k7m::iigs
