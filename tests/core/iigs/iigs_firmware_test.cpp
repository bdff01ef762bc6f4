// ctest-labels: real
// What the IIgs ROM 01 does with the keys held at Reset and with the
// keyboard's own key sequences: the built-in self-test run to its end, a
// reboot, the Classic Desk Accessories menu; and the character generator's
// own MouseText.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/iigs/iigs_machine.h"
#include "core/keyboard.h"
#include "core/machine_profile.h"
#include "core/roms/roms.h"
#include "support/testdata.h"

namespace k7m::iigs {
namespace {

constexpr int32_t QUARTER_SECOND = static_cast<int32_t>(IIgsMemory::QUARTER_SECOND_CYCLES);
constexpr int LEFT = 1;
constexpr int RIGHT = 2;
constexpr int KEY_ESCAPE = 27;
constexpr int KEY_DOWN = 40;
constexpr int KEY_RETURN = 13;

std::optional<std::vector<uint8_t>> systemRom() {
  return tessan::test::readBytes(tessan::test::romPath("apple2gs-rom01.rom"));
}

#define REQUIRE_ROM(rom)                                            \
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2gs-rom01.rom")); \
  const auto rom = systemRom();                                     \
  ASSERT_TRUE(rom)

// Built as the program builds it, with the built-in character generator.
std::unique_ptr<IIgsMachine> makeMachine(const std::vector<uint8_t>& rom) {
  auto machine = std::make_unique<IIgsMachine>(1024 * 1024);
  size_t characterSize = 0;
  const uint8_t* characters = characterROMFor(MachineId::AppleIIgs, characterSize);
  machine->init(rom.data(), rom.size(), characters, characterSize);
  return machine;
}

bool runUntilScreenHas(IIgsMachine& machine, const std::string& text, int seconds) {
  for (int quarter = 0; quarter < seconds * 4; ++quarter) {
    machine.runCycles(QUARTER_SECOND);
    if (machine.screenText().find(text) != std::string::npos) return true;
  }
  return false;
}

void press(IIgsMachine& machine, int code, int location = 0, bool control = false) {
  machine.handleRawKeyDown(code, false, control, code == Keyboard::KEY_OPTION, false, false, location);
}
void release(IIgsMachine& machine, int code, int location = 0) {
  machine.handleRawKeyUp(code, false, false, false, false, location);
}

// Reset with Control and the given Apple keys held (Open Apple on the left
// Option key, Option on the right), the keys let go half a second later,
// as a hand does.
void resetHolding(IIgsMachine& machine, bool openApple, bool option) {
  press(machine, Keyboard::KEY_CONTROL, LEFT, true);
  if (openApple) press(machine, Keyboard::KEY_OPTION, LEFT, true);
  if (option) press(machine, Keyboard::KEY_OPTION, RIGHT, true);
  machine.warmReset();
  machine.runCycles(2 * QUARTER_SECOND);
  if (option) release(machine, Keyboard::KEY_OPTION, RIGHT);
  if (openApple) release(machine, Keyboard::KEY_OPTION, LEFT);
  release(machine, Keyboard::KEY_CONTROL, LEFT);
}

// ProDOS 8 from the 5.25-inch drive, into BASIC.SYSTEM's prompt.
void startApplesoft(IIgsMachine& machine, const std::vector<uint8_t>& prodos) {
  ASSERT_TRUE(machine.insertDisk(0, prodos.data(), prodos.size(), "prodos-2.4.3.po"));
  ASSERT_TRUE(runUntilScreenHas(machine, "BITSY  BYE", 30));
  machine.runCycles(8 * QUARTER_SECOND);
  for (int i = 0; i < 3; ++i) {
    press(machine, KEY_DOWN);
    release(machine, KEY_DOWN);
    machine.runCycles(QUARTER_SECOND);
  }
  press(machine, KEY_RETURN);
  release(machine, KEY_RETURN);
  ASSERT_TRUE(runUntilScreenHas(machine, "]", 10)) << machine.screenText();
}

// Control, Open Apple and Option at Reset start the self-test: ROM and RAM,
// the soft switches, the speed register and the 1 MHz bus, the serial
// chip, the clock, the keyboard controller's ROM sum, the shadowing, the
// interrupts and the sound chip, each measured against the hardware.
TEST(IIgsFirmware, SelfTestEndsWithSystemGood) {
  REQUIRE_ROM(rom);
  auto machine = makeMachine(*rom);
  machine->runCycles(4 * QUARTER_SECOND);
  resetHolding(*machine, true, true);
  EXPECT_TRUE(runUntilScreenHas(*machine, "System Good", 90)) << machine->screenText();
  EXPECT_EQ(machine->screenText().find("System Bad"), std::string::npos);
}

// Control-Reset leaves BASIC at its prompt; with Open Apple held too the
// machine starts again from the disk.
TEST(IIgsFirmware, ControlOpenAppleResetReboots) {
  REQUIRE_ROM(rom);
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
  const auto prodos = tessan::test::readBytes(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
  ASSERT_TRUE(prodos);
  auto machine = makeMachine(*rom);
  ASSERT_NO_FATAL_FAILURE(startApplesoft(*machine, *prodos));
  machine->pasteText("PRINT 6*7\n");
  ASSERT_TRUE(runUntilScreenHas(*machine, "42", 5));

  resetHolding(*machine, false, false);
  machine->runCycles(4 * QUARTER_SECOND);
  EXPECT_NE(machine->screenText().find("42"), std::string::npos) << machine->screenText();
  EXPECT_EQ(machine->screenText().find("BITSY  BYE"), std::string::npos);

  resetHolding(*machine, true, false);
  EXPECT_TRUE(runUntilScreenHas(*machine, "BITSY  BYE", 30)) << machine->screenText();
}

// The keyboard's controller keeps Control-Open Apple-Escape to itself and
// tells the firmware, which opens the desk accessories over BASIC.
TEST(IIgsFirmware, ControlOpenAppleEscapeOpensTheDeskAccessories) {
  REQUIRE_ROM(rom);
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
  const auto prodos = tessan::test::readBytes(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
  ASSERT_TRUE(prodos);
  auto machine = makeMachine(*rom);
  ASSERT_NO_FATAL_FAILURE(startApplesoft(*machine, *prodos));

  press(*machine, Keyboard::KEY_CONTROL, LEFT, true);
  press(*machine, Keyboard::KEY_OPTION, LEFT, true);
  press(*machine, KEY_ESCAPE, 0, true);
  EXPECT_EQ(machine->memory->adb.keyLatch & 0x80, 0) << "Escape is not typed";
  release(*machine, KEY_ESCAPE);
  release(*machine, Keyboard::KEY_OPTION, LEFT);
  release(*machine, Keyboard::KEY_CONTROL, LEFT);
  EXPECT_TRUE(runUntilScreenHas(*machine, "Control Panel", 2)) << machine->screenText();
  EXPECT_NE(machine->screenText().find("Desk Accessories"), std::string::npos);
}

}  // namespace
}  // namespace k7m::iigs
