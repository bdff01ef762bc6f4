// ctest-labels: real
// The IIgs ROM's own routines for the clock and the ADB, run on the 65C816
// against the chips: the time read and set, the Control Panel parameters
// written with their checksum, read back and checked, a damaged parameter
// block replaced by the defaults; ADB commands sent and answered through the
// firmware's send and receive loops, and the mouse read; the diagnostics'
// sound RAM and DOC register tests through the sound GLU.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/iigs/cpu65816.h"
#include "core/iigs/iigs_adb.h"
#include "core/iigs/iigs_clock.h"
#include "core/iigs/iigs_sound.h"
#include "support/testdata.h"

namespace k7m::iigs {
namespace {

// Entry points in ROM 01 (called with JSL, return with RTL; the carry
// reports failure).
constexpr uint32_t ROM_RESET_PARAMETERS = 0xFFB501;  // defaults into the buffer, then write
constexpr uint32_t ROM_WRITE_PARAMETERS = 0xFFB51C;  // buffer to battery RAM, with checksum
constexpr uint32_t ROM_READ_PARAMETERS = 0xFFB53E;   // battery RAM to buffer, checked
constexpr uint32_t ROM_READ_TIME = 0xFFB5A0;         // four clock bytes to $E103E1
constexpr uint32_t ROM_WRITE_TIME = 0xFFB5E4;        // four clock bytes from $E103E5
constexpr uint32_t ROM_DEFAULT_PARAMETERS = 0xFF898A;
// Called with JSR in bank $FF, 8-bit accumulator, 16-bit index registers.
constexpr uint32_t ROM_ADB_SEND = 0xFF83D6;     // A to the command register
constexpr uint32_t ROM_ADB_RECEIVE = 0xFF8442;  // the next answer byte into A
// 8-bit registers: X and Y take the two bytes of a mouse report.
constexpr uint32_t ROM_READ_MOUSE = 0xFFC4D2;
// The diagnostics' sound tests (JSR, 8-bit registers; carry set on failure).
constexpr uint32_t ROM_TEST_SOUND_RAM_DATA = 0xFF7D94;
constexpr uint32_t ROM_TEST_SOUND_RAM_ADDRESS = 0xFF7DD9;
constexpr uint32_t ROM_TEST_DOC_REGISTERS = 0xFF7E37;
constexpr int DEFAULT_PARAMETER_COUNT = 0x52;

constexpr uint16_t PARAMETER_BUFFER = 0x02C0;  // in bank $E1
constexpr uint16_t TIME_READ = 0x03E1;
constexpr uint16_t TIME_WRITE = 0x03E5;
constexpr uint16_t RETURN_ADDRESS = 0x1000;

constexpr uint32_t SOME_TIME = 0xE744F0F0u;

// The ROM banks at the top, one 64 KB RAM seen in every other bank (the
// routines use bank 0 for the stack and $E1 for their buffers), the ADB's
// four registers and the clock's two.
struct RomRig {
  std::vector<uint8_t> rom;
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000, 0);
  IIgsClock clock{[] { return SOME_TIME; }};
  IIgsADB adb;
  IIgsSound sound;
  std::unique_ptr<CPU65816> cpu;

  explicit RomRig(std::vector<uint8_t> image) : rom(std::move(image)) {
    cpu = std::make_unique<CPU65816>([this](uint32_t a) { return read(a); },
                                     [this](uint32_t a, uint8_t v) { write(a, v); });
  }

  uint8_t read(uint32_t address) {
    const uint32_t bank = address >> 16;
    if (bank >= 0xFE) return rom[address - 0xFE0000];
    const uint16_t offset = static_cast<uint16_t>(address);
    if (offset == 0xC024) return adb.readMouseData();
    if (offset == 0xC025) return adb.modifiers;
    if (offset == 0xC026) return adb.readData();
    if (offset == 0xC027) return adb.readStatus();
    if (offset == 0xC033) return clock.data;
    if (offset == 0xC03C) return sound.gluControl;
    if (offset == 0xC03D) return sound.readData();
    if (offset == 0xC03E) return static_cast<uint8_t>(sound.gluAddress);
    if (offset == 0xC03F) return static_cast<uint8_t>(sound.gluAddress >> 8);
    if (offset == 0xC034) return clock.control & 0xF0;
    return ram[offset];
  }
  void write(uint32_t address, uint8_t value) {
    if ((address >> 16) >= 0xFE) return;
    const uint16_t offset = static_cast<uint16_t>(address);
    if (offset == 0xC026) {
      adb.writeCommand(value);
    } else if (offset == 0xC027) {
      adb.writeStatus(value);
    } else if (offset == 0xC03C) {
      sound.writeControl(value);
    } else if (offset == 0xC03D) {
      sound.writeData(value);
    } else if (offset == 0xC03E) {
      sound.writeAddressLow(value);
    } else if (offset == 0xC03F) {
      sound.writeAddressHigh(value);
    } else if (offset == 0xC033) {
      clock.data = value;
    } else if (offset == 0xC034) {
      clock.writeControl(value);
    } else {
      ram[offset] = value;
    }
  }

  // JSL to a routine and run it to its RTL; false when it never returns.
  bool call(uint32_t entry) { return run(entry, 0x34, true); }
  // JSR to a routine in bank $FF with the register widths in p.
  bool callNear(uint32_t entry, uint8_t p) { return run(entry, p, false); }

  bool run(uint32_t entry, uint8_t p, bool isLong) {
    cpu->setEmulation(false);
    cpu->setP(p);
    cpu->setSP(0x01F0);
    cpu->dbr = 0;
    const uint16_t pushed = RETURN_ADDRESS - 1;
    ram[0x01F1] = static_cast<uint8_t>(pushed);
    ram[0x01F2] = static_cast<uint8_t>(pushed >> 8);
    ram[0x01F3] = 0x00;
    const uint8_t returnBank = isLong ? 0x00 : static_cast<uint8_t>(entry >> 16);
    cpu->pbr = static_cast<uint8_t>(entry >> 16);
    cpu->pc = static_cast<uint16_t>(entry);
    for (int step = 0; step < 20000000; ++step) {
      if (cpu->pbr == returnBank && cpu->pc == RETURN_ADDRESS) return true;
      cpu->executeInstruction();
    }
    return false;
  }
  // The firmware's send loop, then its receive loop for each answer byte.
  bool send(uint8_t byte) {
    cpu->a = byte;
    return callNear(ROM_ADB_SEND, 0x24) && !carry();
  }
  std::vector<uint8_t> receiveAll() {
    std::vector<uint8_t> bytes;
    while (callNear(ROM_ADB_RECEIVE, 0x24) && !carry()) bytes.push_back(static_cast<uint8_t>(cpu->a));
    return bytes;
  }
  bool carry() const { return (cpu->p & CPU65816::FLAG_C) != 0; }
};

std::unique_ptr<RomRig> makeRig() {
  const auto image = tessan::test::readBytes(tessan::test::romPath("apple2gs-rom01.rom"));
  if (!image || image->size() != 131072) return nullptr;
  return std::make_unique<RomRig>(*image);
}

#define REQUIRE_IIGS_ROM(rig)                                       \
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2gs-rom01.rom")); \
  auto rig = makeRig();                                             \
  ASSERT_TRUE(rig) << "apple2gs-rom01.rom is not a 128 KB image"

TEST(IIgsClockRom, RomReadsAndSetsTheTime) {
  REQUIRE_IIGS_ROM(rig);
  ASSERT_TRUE(rig->call(ROM_READ_TIME));
  EXPECT_FALSE(rig->carry());
  for (int n = 0; n < 4; ++n)
    EXPECT_EQ(rig->ram[TIME_READ + n], static_cast<uint8_t>(SOME_TIME >> (8 * n))) << "byte " << n;
  EXPECT_EQ(rig->clock.control & 0xA0, 0) << "chip disabled, no transfer running";

  const uint32_t later = 0xE7450102u;
  for (int n = 0; n < 4; ++n) rig->ram[TIME_WRITE + n] = static_cast<uint8_t>(later >> (8 * n));
  ASSERT_TRUE(rig->call(ROM_WRITE_TIME));
  EXPECT_FALSE(rig->carry()) << "the ROM read back what it wrote";
  EXPECT_EQ(rig->clock.seconds, later);

  // The clock advances; the ROM sees it.
  rig->clock.seconds += 61;
  ASSERT_TRUE(rig->call(ROM_READ_TIME));
  for (int n = 0; n < 4; ++n)
    EXPECT_EQ(rig->ram[TIME_READ + n], static_cast<uint8_t>((later + 61) >> (8 * n))) << "byte " << n;
}

TEST(IIgsClockRom, ParametersRoundTripWithTheRomChecksum) {
  REQUIRE_IIGS_ROM(rig);
  ASSERT_TRUE(rig->call(ROM_RESET_PARAMETERS));
  EXPECT_TRUE(rig->clock.changed);
  const auto& ram = rig->clock.batteryRam;
  for (int i = 0; i < DEFAULT_PARAMETER_COUNT; ++i)
    EXPECT_EQ(ram[i], rig->rom[ROM_DEFAULT_PARAMETERS - 0xFE0000 + i]) << "parameter " << i;
  for (int i = DEFAULT_PARAMETER_COUNT; i < 0xFC; ++i) EXPECT_EQ(ram[i], 0xFF) << "parameter " << i;
  EXPECT_EQ(ram[0xFC] ^ ram[0xFE], 0xAA);
  EXPECT_EQ(ram[0xFD] ^ ram[0xFF], 0xAA);

  // Forget the buffer; the ROM reads the battery RAM back and accepts it.
  std::fill_n(rig->ram.begin() + PARAMETER_BUFFER, 256, 0);
  rig->clock.changed = false;
  ASSERT_TRUE(rig->call(ROM_READ_PARAMETERS));
  EXPECT_FALSE(rig->carry()) << "checksum and ranges accepted";
  EXPECT_FALSE(rig->clock.changed) << "reading writes nothing";
  for (int i = 0; i < 256; ++i) EXPECT_EQ(rig->ram[PARAMETER_BUFFER + i], ram[i]) << "byte " << i;

  // A changed parameter written through the ROM gets a new checksum.
  rig->ram[PARAMETER_BUFFER + 0x10] ^= 0x01;
  ASSERT_TRUE(rig->call(ROM_WRITE_PARAMETERS));
  ASSERT_TRUE(rig->call(ROM_READ_PARAMETERS));
  EXPECT_FALSE(rig->carry());
  EXPECT_EQ(rig->ram[PARAMETER_BUFFER + 0x10], ram[0x10]);
}

TEST(IIgsClockRom, DamagedParametersAreReplacedByTheDefaults) {
  REQUIRE_IIGS_ROM(rig);
  ASSERT_TRUE(rig->call(ROM_RESET_PARAMETERS));
  const auto defaults = rig->clock.batteryRam;

  rig->clock.batteryRam[0x05] ^= 0x01;  // the checksum no longer fits
  ASSERT_TRUE(rig->call(ROM_READ_PARAMETERS));
  EXPECT_TRUE(rig->carry());
  EXPECT_EQ(rig->clock.batteryRam, defaults);

  // The same through the host's load: a block of the wrong size is refused
  // and the RAM keeps the good parameters.
  const std::vector<uint8_t> partial(300, 0x00);
  EXPECT_FALSE(rig->clock.setBatteryRam(partial.data(), partial.size()));
  ASSERT_TRUE(rig->call(ROM_READ_PARAMETERS));
  EXPECT_FALSE(rig->carry());
}

TEST(IIgsAdbRom, FirmwareCommandsAreAnswered) {
  REQUIRE_IIGS_ROM(rig);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> answer;
  };
  const std::vector<Case> cases = {
      {"version", {0x0D}, {0x06}},
      // The firmware reads a count and then that many bytes.
      {"read available", {0x0E}, {0x01, 0x00}},
      {"read modes after set", {0x07, 0x10, 0x01, 0x02, 0x03, 0x0A}, {0x10}},
      {"config", {0x0B}, {0x01, 0x02, 0x03}},
      {"memory", {0x08, 0x60, 0x5A, 0x09, 0x60, 0x00}, {0x5A}},
      {"talk mouse register 3", {0xF3}, {0x81, 0x23, 0x01}},
      {"talk keyboard register 0", {0xC2}, {0x80}},
  };
  for (const Case& c : cases) {
    for (uint8_t b : c.bytes) ASSERT_TRUE(rig->send(b)) << c.name;
    EXPECT_EQ(rig->receiveAll(), c.answer) << c.name;
    EXPECT_TRUE(rig->carry()) << c.name << ": an empty queue times out";
  }
}

TEST(IIgsAdbRom, FirmwareReadsTheMouse) {
  REQUIRE_IIGS_ROM(rig);
  ASSERT_TRUE(rig->callNear(ROM_READ_MOUSE, 0x34));
  EXPECT_TRUE(rig->carry()) << "nothing moved";

  rig->adb.queueMouse(12, -7);
  ASSERT_TRUE(rig->callNear(ROM_READ_MOUSE, 0x34));
  EXPECT_FALSE(rig->carry());
  EXPECT_EQ(rig->cpu->x & 0xFF, 0x80 | 12);
  EXPECT_EQ(rig->cpu->y & 0xFF, 0x80 | (-7 & 0x7F)) << "button up";

  rig->adb.setMouseButton(true);
  rig->adb.queueMouse(-100, 0);
  ASSERT_TRUE(rig->callNear(ROM_READ_MOUSE, 0x34));
  EXPECT_FALSE(rig->carry());
  EXPECT_EQ(rig->cpu->x & 0xFF, 0x80 | (-63 & 0x7F));
  EXPECT_EQ(rig->cpu->y & 0xFF, 0x00) << "button down";
  ASSERT_TRUE(rig->callNear(ROM_READ_MOUSE, 0x34));
  EXPECT_FALSE(rig->carry());
  EXPECT_EQ(rig->cpu->x & 0xFF, 0x80 | (-37 & 0x7F));
  ASSERT_TRUE(rig->callNear(ROM_READ_MOUSE, 0x34));
  EXPECT_TRUE(rig->carry());
}

TEST(IIgsSoundRom, DiagnosticsPassTheSoundRamAndDocRegisters) {
  REQUIRE_IIGS_ROM(rig);
  // Each byte is written and read back through the GLU, whose data port
  // answers one access late; every address by auto-increment; every DOC
  // register that holds what it is given.
  for (uint32_t test : {ROM_TEST_SOUND_RAM_DATA, ROM_TEST_SOUND_RAM_ADDRESS, ROM_TEST_DOC_REGISTERS}) {
    ASSERT_TRUE(rig->callNear(test, 0x34)) << std::hex << test;
    EXPECT_FALSE(rig->carry()) << std::hex << test;
  }
}

}  // namespace
}  // namespace k7m::iigs
