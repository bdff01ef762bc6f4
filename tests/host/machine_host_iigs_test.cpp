// ctest-labels: real
// The host over the IIgs: switching to and from it, a memory-size change that
// carries every medium across, the debugger façade on the 65C816, starting a
// program, battery RAM and save states.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/block_device.h"
#include "core/disk/disk_controller.h"
#include "core/disk/disk_image.h"
#include "core/disk/iwm.h"
#include "core/disk/smartport_card.h"
#include "core/iigs/iigs_machine.h"
#include "core/state_stream.h"
#include "host/machine_host.h"
#include "support/testdata.h"

namespace {

using k7m::MachineId;
using k7m::host::CpuRegister;
using k7m::host::MachineHost;

#define REQUIRE_MODEL(id, file)                                                                                    \
  do {                                                                                                             \
    if (!k7m::isMachineRunnable(id)) GTEST_SKIP() << "missing firmware: " << tessan::test::romPath(file).string(); \
  } while (0)

#define REQUIRE_DISK(var, name)                                   \
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/" name)); \
  const auto var = *tessan::test::readBytes(tessan::test::testdataPath("disks/" name))

// Runs the machine through the audio-paced path until the screen shows
// `text`, for at most `seconds`.
bool runUntil(MachineHost& host, const std::string& text, int seconds) {
  std::vector<float> audio(1600);
  for (int chunk = 0; chunk < 60 * seconds; ++chunk) {
    host.generateStereoAudioSamples(audio.data(), 800);
    if (chunk % 15 == 0 && host.screenText().find(text) != std::string::npos) return true;
  }
  return false;
}

// Each switch builds the new model afresh: the disk stays behind (the caller
// has written it back), the new machine starts the same disk once it is put
// in again, and unsaved changes left behind are named.
TEST(MachineHostIIgs, SwitchingIIeToIIgsToIIPlusToIIcBootsEachMachine) {
  REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  REQUIRE_MODEL(MachineId::AppleIIPlus, "apple2plus.rom");
  REQUIRE_MODEL(MachineId::AppleIIc, "apple2c.rom");
  REQUIRE_DISK(dos, "dos33-system-master.dsk");
  REQUIRE_DISK(prodos, "prodos-2.4.3.po");

  MachineHost host;
  ASSERT_TRUE(host.setMachine(MachineId::AppleIIe));
  ASSERT_TRUE(host.insertDisk(0, dos.data(), dos.size(), "master.dsk"));
  ASSERT_TRUE(runUntil(host, "DOS VERSION 3.3", 20)) << host.screenText();

  for (MachineId next : {MachineId::AppleIIgs, MachineId::AppleIIPlus, MachineId::AppleIIc}) {
    SCOPED_TRACE(static_cast<int>(next));
    const uint64_t builds = host.buildCount;
    const bool fromIIgs = host.iigs != nullptr;
    if (fromIIgs) {
      ASSERT_TRUE(host.insertBlockImage(0, prodos.data(), prodos.size(), "work.po"));
      host.smartPort()->getDevice(0)->modified = true;
    }
    ASSERT_TRUE(host.setMachine(next));
    EXPECT_EQ(host.buildCount, builds + 1);
    EXPECT_EQ(host.machine, next);
    EXPECT_EQ(host.iigs != nullptr, next == MachineId::AppleIIgs);
    EXPECT_EQ(host.emulator != nullptr, next != MachineId::AppleIIgs);
    EXPECT_FALSE(host.isDiskInserted(0)) << "a model switch leaves the media behind";
    if (fromIIgs) {
      EXPECT_NE(host.switchNotice().find("SmartPort unit 1"), std::string::npos) << host.switchNotice();
      EXPECT_NE(host.switchNotice().find("work.po"), std::string::npos) << host.switchNotice();
    } else {
      EXPECT_EQ(host.switchNotice(), "");
    }
    ASSERT_TRUE(host.insertDisk(0, dos.data(), dos.size(), "master.dsk"));
    host.reset();
    EXPECT_TRUE(runUntil(host, "DOS VERSION 3.3", 30)) << host.screenText();
  }
}

// A write-protected 5.25-inch disk holds the disk port's sense line as a
// SmartPort device's acknowledgement would: the firmware's bus probe sends a
// packet and must see it go out, or start-up hangs with drive 1 turning.
TEST(MachineHostIIgs, BootsAWriteProtectedDiskBesideASmartPortVolume) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  REQUIRE_DISK(dos, "dos33-system-master.dsk");
  REQUIRE_DISK(prodos, "prodos-2.4.3.po");
  for (const bool volume : {false, true}) {
    SCOPED_TRACE(volume ? "with a SmartPort volume" : "alone");
    MachineHost host;
    ASSERT_TRUE(host.setMachine(MachineId::AppleIIgs));
    if (volume) {
      ASSERT_TRUE(host.insertBlockImage(0, prodos.data(), prodos.size(), "ProDOS.po"));
    }
    ASSERT_TRUE(host.insertDisk(0, dos.data(), dos.size(), "master.dsk"));
    host.setDiskWriteProtected(0, true);
    EXPECT_TRUE(runUntil(host, "DOS VERSION 3.3", 20)) << host.screenText();
  }
}

struct CarriedMarks {
  bool fiveInch;
  bool threeInch;
  bool block;
};

TEST(MachineHostIIgs, AMemoryChangeCarriesEveryMediumWithItsMarks) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  REQUIRE_DISK(dos, "dos33-system-master.dsk");
  REQUIRE_DISK(prodos, "prodos-2.4.3.po");
  REQUIRE_DISK(system, "iigs-system-35.woz");

  for (const CarriedMarks marks : {CarriedMarks{true, false, true}, CarriedMarks{false, true, false}}) {
    SCOPED_TRACE(std::string("marks ") + (marks.fiveInch ? "5.25 " : "") + (marks.threeInch ? "3.5 " : "") +
                 (marks.block ? "block" : ""));
    MachineHost host;
    ASSERT_TRUE(host.setMachine(MachineId::AppleIIgs));
    ASSERT_TRUE(host.insertDisk(1, dos.data(), dos.size(), "master.dsk"));
    ASSERT_TRUE(host.insert35Disk(0, system.data(), system.size(), "system.woz"));
    ASSERT_TRUE(host.insertBlockImage(1, prodos.data(), prodos.size(), "prodos.po"));
    host.setDiskWriteProtected(1, true);
    if (marks.fiveInch) host.diskController()->getMutableDiskImage(1)->markModified();
    if (marks.threeInch) host.iigs->diskController->drive35(0).image->markModified();
    if (marks.block) host.smartPort()->getDevice(1)->modified = true;

    size_t count = 0;
    const uint8_t* bytes = host.exportDiskAs(1, host.diskNativeFormat(1), &count);
    const std::vector<uint8_t> fiveInch(bytes, bytes + count);
    bytes = host.export35Disk(0, &count);
    const std::vector<uint8_t> threeInch(bytes, bytes + count);
    bytes = host.exportBlockImage(1, &count);
    const std::vector<uint8_t> block(bytes, bytes + count);

    const uint64_t builds = host.buildCount;
    ASSERT_TRUE(host.setIIgsFastRam(4 * 1024 * 1024));
    EXPECT_EQ(host.buildCount, builds + 1);
    EXPECT_EQ(host.iigsFastRam(), 4u * 1024 * 1024);
    EXPECT_EQ(host.iigs->memory->fastRam.size(), 4u * 1024 * 1024);
    EXPECT_EQ(host.switchNotice(), "");

    EXPECT_FALSE(host.isDiskInserted(0));
    ASSERT_TRUE(host.isDiskInserted(1));
    EXPECT_STREQ(host.diskFilename(1), "master.dsk");
    EXPECT_EQ(host.isDiskModified(1), marks.fiveInch);
    EXPECT_TRUE(host.isDiskWriteProtected(1));
    bytes = host.exportDiskAs(1, host.diskNativeFormat(1), &count);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + count), fiveInch);

    EXPECT_FALSE(host.is35DiskInserted(1));
    ASSERT_TRUE(host.is35DiskInserted(0));
    EXPECT_EQ(host.disk35Filename(0), "system.woz");
    EXPECT_EQ(host.is35DiskModified(0), marks.threeInch);
    bytes = host.export35Disk(0, &count);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + count), threeInch);

    EXPECT_FALSE(host.isBlockImageInserted(0));
    ASSERT_TRUE(host.isBlockImageInserted(1));
    EXPECT_EQ(host.blockImageFilename(1), "prodos.po");
    EXPECT_EQ(host.isBlockImageModified(1), marks.block);
    // Where a carried image differs from its file is not known any more.
    std::vector<std::pair<size_t, size_t>> ranges;
    EXPECT_EQ(host.smartPort()->getDevice(1)->changedRanges(ranges), !marks.block);
    bytes = host.exportBlockImage(1, &count);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + count), block);
  }
}

TEST(MachineHostIIgs, RegistersOfTheWideProcessorKeepItsWidthRules) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  MachineHost host;
  ASSERT_TRUE(host.setMachine(MachineId::AppleIIgs));
  k7m::CPU65816& cpu = *host.iigs->cpu;
  EXPECT_EQ(host.cpuState().widths, 7) << "the IIgs starts in emulation mode";

  host.setRegister(CpuRegister::PC, 0x012345);
  host.setRegister(CpuRegister::DBR, 0x1E2);
  host.setRegister(CpuRegister::D, 0x1234);
  EXPECT_EQ(host.cpuState().pc, 0x012345u);
  EXPECT_EQ(cpu.pbr, 0x01);
  EXPECT_EQ(cpu.pc, 0x2345);
  EXPECT_EQ(cpu.dbr, 0xE2);
  EXPECT_EQ(host.cpuState().d, 0x1234);

  // In emulation mode P keeps M and X set and the index registers stay 8-bit.
  host.setRegister(CpuRegister::P, 0x00);
  EXPECT_EQ(cpu.p & 0x30, 0x30);
  host.setRegister(CpuRegister::X, 0xBEEF);
  EXPECT_EQ(cpu.x, 0x00EF);
  host.setRegister(CpuRegister::S, 0x3456);
  EXPECT_EQ(cpu.sp, 0x0156);

  // Native, 16-bit: every register takes its full width; setting X to 8-bit
  // drops the index high bytes.
  cpu.setEmulation(false);
  host.setRegister(CpuRegister::P, 0x00);
  host.setRegister(CpuRegister::X, 0xBEEF);
  host.setRegister(CpuRegister::A, 0xCAFE);
  EXPECT_EQ(host.cpuState().widths, 0);
  EXPECT_EQ(host.cpuState().x, 0xBEEF);
  EXPECT_EQ(host.cpuState().a, 0xCAFE);
  host.setRegister(CpuRegister::P, 0x10);
  EXPECT_EQ(cpu.x, 0x00EF);
  EXPECT_EQ(host.cpuState().widths, 4);
}

TEST(MachineHostIIgs, DisassemblyAndMemoryViewsReachEveryBankWithoutSideEffects) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  MachineHost host;
  ASSERT_TRUE(host.setMachine(MachineId::AppleIIgs));
  ASSERT_TRUE(host.setIIgsFastRam(4 * 1024 * 1024));

  const std::vector<k7m::host::MemorySpace> spaces = host.memorySpaces();
  ASSERT_EQ(spaces.size(), 64u + 2 + 2);
  EXPECT_EQ(spaces[0].name, "$00  Fast RAM");
  EXPECT_EQ(spaces[63].name, "$3F  Fast RAM");
  EXPECT_EQ(spaces[63].base, 0x3F0000u);
  EXPECT_EQ(spaces[64].name, "$E0  Mega II main");
  EXPECT_EQ(spaces[65].name, "$E1  Mega II auxiliary");
  EXPECT_EQ(spaces[66].name, "$FE  ROM");
  EXPECT_EQ(spaces[67].name, "$FF  ROM");
  EXPECT_FALSE(spaces[67].writable);
  EXPECT_FALSE(host.pokeSpace(spaces[67], 0xFF0000, 0x12));

  // JSL $E1/0010 at $02/FFFC: the operand bytes wrap within bank $02.
  const k7m::host::MemorySpace& bank2 = spaces[2];
  const uint8_t code[] = {0x22, 0x10, 0x00, 0xE1};
  for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(host.pokeSpace(bank2, 0x02FFFC + i, code[i]));
  const k7m::host::Instruction jsl = host.disassemble(0x02FFFC);
  EXPECT_EQ(jsl.mnemonic, "JSL");
  EXPECT_EQ(jsl.length, 4);
  EXPECT_EQ(jsl.operand, 0xE10010u);
  EXPECT_EQ(host.peekSpace(bank2, 0x030000), host.peek(0x020000)) << "a space wraps within its bank";
  const auto lines = host.disassembleRange(0x02FFF0, 2, 10);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_EQ(line.address >> 16, 0x02u);
  EXPECT_EQ(lines.back().address + lines.back().length, 0x030000u) << "the range stops at the end of the bank";

  // Reading the whole I/O page and the soft switches through the views
  // changes no switch.
  const uint64_t switches = host.softSwitchValue(0);
  const uint8_t mainE0 = host.peek(0xE00400);
  std::vector<uint8_t> page(256);
  host.readSpace(spaces[64], 0xE0C000, page.data(), page.size());
  for (uint32_t a = 0xC000; a < 0xC100; ++a) host.peek(a);
  EXPECT_EQ(host.softSwitchValue(0), switches);
  EXPECT_EQ(host.peek(0xE00400), mainE0);
  EXPECT_TRUE(host.hasDisplayPage(MachineHost::DisplayPage::SuperHiRes));
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(host.renderDisplayPage(MachineHost::DisplayPage::SuperHiRes, false, k7m::VideoColorMode{}, pixels,
                                     width, height));
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 200);
  EXPECT_EQ(pixels.size(), 640u * 200 * 4);
}

// The 65C816's widths as the listing follows them through straight code
// from a PC whose widths it knows; where they cannot be known, an immediate
// operand read with the guess is marked.
TEST(MachineHostIIgs, ListingFollowsTheWidthsTheCodeSets) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  MachineHost host;
  ASSERT_TRUE(host.setMachine(MachineId::AppleIIgs));
  struct Case {
    const char* what;
    bool emulation;
    uint8_t p;
    std::vector<uint8_t> code;
    std::vector<std::string> operands;  // of the immediate loads, in order
  };
  const Case CASES[] = {
      {"REP #$10 widens X alone", false, 0x30, {0xC2, 0x10, 0xA2, 0x34, 0x12, 0xA9, 0x56, 0xDB}, {"#$1234", "#$56"}},
      {"REP #$20 widens A alone", false, 0x30, {0xC2, 0x20, 0xA9, 0x34, 0x12, 0xA2, 0x56, 0xDB}, {"#$1234", "#$56"}},
      {"SEC then XCE enters emulation", false, 0x00, {0x38, 0xFB, 0xA9, 0x12, 0xA2, 0x34, 0xDB}, {"#$12", "#$34"}},
      {"CLC then XCE leaves it, 8-bit", true, 0x34, {0x18, 0xFB, 0xA9, 0x12, 0xA2, 0x34, 0xDB}, {"#$12", "#$34"}},
      {"PLP may bring any widths", false, 0x30, {0x28, 0xA9, 0x12, 0xDB}, {"#$12?"}},
      {"after an RTS nothing is known", false, 0x00, {0xA9, 0x34, 0x12, 0x60, 0xA9, 0x56, 0x78, 0xDB},
       {"#$1234", "#$7856?"}},
      {"REP #$30 from the unknown is native", false, 0x30, {0x28, 0xC2, 0x30, 0xA9, 0x34, 0x12, 0xDB},
       {"#$1234"}},
      {"REP #$10 from the unknown tells nothing", false, 0x30, {0x28, 0xC2, 0x10, 0xA2, 0x34, 0x12, 0xDB},
       {"#$34?"}},
  };
  auto& cpu = *host.iigs->cpu;
  const k7m::host::MemorySpace bank0 = host.memorySpaces()[0];
  auto poke = [&](uint32_t a, uint8_t v) { ASSERT_TRUE(host.pokeSpace(bank0, a, v)); };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < c.code.size(); ++i) poke(0x002000 + uint32_t(i), c.code[i]);
    cpu.emulation = c.emulation;
    cpu.p = c.p;
    cpu.pbr = 0;
    cpu.pc = 0x2000;
    std::vector<std::string> operands;
    for (const auto& line : host.disassembleRange(0x002000, 0, 8)) {
      if (line.bytes[0] == 0xDB) break;  // STP ends the case
      if (line.operandText.rfind('#', 0) == 0 && line.mnemonic != "REP" && line.mnemonic != "SEP")
        operands.push_back(line.operandText);
    }
    EXPECT_EQ(operands, c.operands);
  }

  // A routine's first instruction starts a row even after zeros, read as
  // two-byte BRKs.
  for (uint32_t a = 0x1FF0; a < 0x2000; ++a) poke(a, 0);
  poke(0x2000, 0x18);  // CLC
  poke(0x2001, 0x60);  // RTS
  host.rowStarts = {0x002000};
  cpu.pc = 0x2100;
  for (const auto& [from, before] : {std::pair{0x001FF1u, 0}, std::pair{0x002001u, 6}}) {
    SCOPED_TRACE(from);
    const auto lines = host.disassembleRange(from, before, 12);
    const auto clc = std::find_if(lines.begin(), lines.end(), [](const auto& in) { return in.address == 0x002000; });
    ASSERT_NE(clc, lines.end());
    EXPECT_EQ(clc->mnemonic, "CLC");
    for (const auto& line : lines) EXPECT_TRUE(line.address >= 0x2000 || line.address + line.length <= 0x2000);
  }
  // An instruction that ends at the row start is not cut.
  const auto even = host.disassembleRange(0x001FF0, 0, 9);
  ASSERT_EQ(even.size(), 9u);
  EXPECT_EQ(even[7].address, 0x001FFEu);
  EXPECT_EQ(even[7].mnemonic, "BRK");
  EXPECT_EQ(even[8].mnemonic, "CLC");
  // After a cut nothing tells the widths: the row at the start is marked.
  cpu.emulation = false;
  cpu.p = 0x00;
  cpu.pc = 0x1FFE;
  const uint8_t code[] = {0xA9, 0x34, 0xA9, 0x56, 0x78, 0xDB};  // LDA # cut by the start / LDA #
  for (uint32_t i = 0; i < sizeof code; ++i) poke(0x1FFE + i, code[i]);
  const auto cut = host.disassembleRange(0x001FFE, 0, 2);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].mnemonic, ".byte");
  EXPECT_EQ(cut[1].operandText, "#$7856?");
}

// A row's cycles are counted with the widths the row was read with, and a
// row that rests on widths the listing could only guess says so: its own
// reading (length or cycles) would change with other widths, or an earlier
// row's guessed length put it where it stands. Rows back at a place the
// listing knows (the PC, a routine's first instruction) are sure again.
TEST(MachineHostIIgs, ListingRowsAreCountedAndMarkedByTheirWidths) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  MachineHost host;
  ASSERT_TRUE(host.setMachine(MachineId::AppleIIgs));
  struct Row {
    uint32_t address;
    const char* mnemonic;
    unsigned cycles;
    bool guessed;
  };
  struct Case {
    const char* what;
    bool emulation;
    uint8_t p;  // the processor's, at the PC $2000
    std::vector<uint8_t> code;
    std::vector<Row> rows;  // up to the STP that ends the case
    std::set<uint32_t> starts = {};
  };
  const Case CASES[] = {
      {"16-bit code read after a REP while the processor is 8-bit",
       false,
       0x30,
       {0xC2, 0x30, 0xA9, 0x0F, 0x00, 0xA2, 0x34, 0x12, 0xA5, 0x10, 0xDB},
       {{0x2000, "REP", 3, false}, {0x2002, "LDA", 3, false}, {0x2005, "LDX", 3, false}, {0x2008, "LDA", 4, false}}},
      {"16-bit index alone after a REP #$10",
       false,
       0x30,
       {0xC2, 0x10, 0xA2, 0x34, 0x12, 0xA9, 0x56, 0xA6, 0x10, 0xA5, 0x10, 0xDB},
       {{0x2000, "REP", 3, false},
        {0x2002, "LDX", 3, false},
        {0x2005, "LDA", 2, false},
        {0x2007, "LDX", 4, false},
        {0x2009, "LDA", 3, false}}},
      {"8-bit code read after a SEP while the processor is 16-bit",
       false,
       0x00,
       {0xE2, 0x30, 0xA9, 0x0F, 0xA5, 0x10, 0x48, 0xDB},
       {{0x2000, "SEP", 3, false}, {0x2002, "LDA", 2, false}, {0x2004, "LDA", 3, false}, {0x2006, "PHA", 3, false}}},
      {"after PLP: what the widths change is marked, and what an unsure length placed",
       false,
       0x00,
       {0x28, 0xEA, 0xA5, 0x10, 0xA9, 0x12, 0x34, 0xEA, 0xDB},
       {{0x2000, "PLP", 4, false},
        {0x2001, "NOP", 2, false},
        {0x2002, "LDA", 4, true},
        {0x2004, "LDA", 3, true},
        {0x2007, "NOP", 2, true}}},
      {"a routine's first instruction is sure again",
       false,
       0x00,
       {0x28, 0xA9, 0x12, 0x34, 0xEA, 0xEA, 0xDB},
       {{0x2000, "PLP", 4, false}, {0x2001, "LDA", 3, true}, {0x2004, "NOP", 2, false}, {0x2005, "NOP", 2, false}},
       {0x2004}},
      {"in emulation PLP changes no width",
       true,
       0x34,
       {0x28, 0xA9, 0x12, 0xA5, 0x10, 0xEA, 0x00, 0x00, 0xDB},
       {{0x2000, "PLP", 4, false},
        {0x2001, "LDA", 2, false},
        {0x2003, "LDA", 3, false},
        {0x2005, "NOP", 2, false},
        {0x2006, "BRK", 7, false}}},
      {"in emulation past a return the widths are still 8-bit",
       true,
       0x34,
       {0x60, 0xA5, 0x10, 0xA6, 0x10, 0x6D, 0x34, 0x12, 0xDB},
       {{0x2000, "RTS", 6, false}, {0x2001, "LDA", 3, false}, {0x2003, "LDX", 3, false}, {0x2005, "ADC", 4, false}}},
  };
  auto& cpu = *host.iigs->cpu;
  const k7m::host::MemorySpace bank0 = host.memorySpaces()[0];
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < c.code.size(); ++i) ASSERT_TRUE(host.pokeSpace(bank0, 0x002000 + uint32_t(i), c.code[i]));
    cpu.emulation = c.emulation;
    cpu.p = c.p;
    cpu.d = 0;
    cpu.pbr = 0;
    cpu.pc = 0x2000;
    host.rowStarts = c.starts;
    const k7m::host::CpuState state = host.cpuState();
    std::vector<Row> rows;
    std::vector<std::string> read;
    for (const auto& line : host.disassembleRange(0x002000, 0, 12)) {
      if (line.bytes[0] == 0xDB) break;
      const k7m::host::CycleCost cost = host.cycleCost(line, state, false);
      rows.push_back({line.address, "", cost.maximum, line.guessed});
      read.push_back(line.mnemonic);
    }
    ASSERT_EQ(rows.size(), c.rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(rows[i].address, c.rows[i].address);
      EXPECT_EQ(read[i], c.rows[i].mnemonic);
      EXPECT_EQ(rows[i].cycles, c.rows[i].cycles);
      EXPECT_EQ(rows[i].guessed, c.rows[i].guessed);
    }
  }
  host.rowStarts.clear();
}

// A run of a data range's bytes that would reach past a routine's first
// instruction stops short of it, as an instruction does.
TEST(MachineHostIIgs, AListingDataRowStopsAtARowStart) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  MachineHost host;
  ASSERT_TRUE(host.setMachine(MachineId::AppleIIgs));
  const k7m::host::MemorySpace bank0 = host.memorySpaces()[0];
  for (uint32_t a = 0x2FF0; a < 0x3010; ++a) ASSERT_TRUE(host.pokeSpace(bank0, a, 0));
  host.dataRegions = {{0x2FFC, 0x3008}};
  host.rowStarts = {0x3000};
  const auto lines = host.disassembleRange(0x002FFC, 0, 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].address, 0x002FFCu);
  EXPECT_EQ(lines[0].mnemonic, ".byte");
  EXPECT_EQ(lines[1].address, 0x003000u);
  EXPECT_EQ(lines[1].mnemonic, ".byte");
  EXPECT_EQ(lines[2].address, 0x003004u);
}

TEST(MachineHostIIgs, TraceCoverageAndTheEvaluatorFollowTheWideProcessor) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  MachineHost host;
  ASSERT_TRUE(host.setMachine(MachineId::AppleIIgs));
  host.setProfiling(true);
  host.debug()->tracing = true;
  const uint32_t start = host.cpuState().pc;
  for (int i = 0; i < 5; ++i) host.stepInstruction();
  EXPECT_TRUE(host.wasExecuted(start));
  EXPECT_FALSE(host.wasExecuted(0x123456));
  const auto trace = host.traceLines(0, 10);
  ASSERT_EQ(trace.size(), 5u);
  EXPECT_EQ(trace[0].instruction.address, start);
  EXPECT_EQ(trace[0].widths, 7);
  EXPECT_EQ(host.evaluateExpression("PC", true), int32_t(host.cpuState().pc));
  EXPECT_TRUE(host.evaluateCondition("PC > 0"));
  host.setProfiling(false);
  EXPECT_FALSE(host.wasExecuted(start));
}

// A program started from memory runs with the ROM's screen and I/O set up,
// in main memory even when the guest had switched writes to auxiliary
// memory, and falls into BASIC afterwards.
TEST(MachineHostIIgs, AProgramStartedFromMemoryRunsAndReturnsToBasic) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  MachineHost host;
  ASSERT_TRUE(host.setMachine(MachineId::AppleIIgs));
  ASSERT_TRUE(runUntil(host, "Check startup device", 10)) << host.screenText();
  host.iigs->memory->writeIO(0xC005, 0);  // RAMWRT: writes to auxiliary memory
  host.iigs->memory->writeIO(0xC08B, 0);  // the language card reads RAM
  host.iigs->memory->writeIO(0xC08B, 0);
  host.setPaused(true);
  // LDX #0; LDA text,X; BEQ done; JSR COUT; INX; BNE loop; done: RTS
  std::vector<uint8_t> program = {0xA2, 0x00, 0xBD, 0x0E, 0x03, 0xF0, 0x06, 0x20, 0xED, 0xFD, 0xE8, 0xD0, 0xF5, 0x60};
  for (char c : std::string("STARTED OK")) program.push_back(uint8_t(c | 0x80));
  program.push_back(0);
  ASSERT_TRUE(host.startProgram(program.data(), program.size(), 0x0300, 0x0300));
  EXPECT_FALSE(host.isPaused());
  EXPECT_EQ(host.peek(0x000300), 0xA2);
  EXPECT_TRUE(runUntil(host, "STARTED OK", 5)) << host.screenText();
  EXPECT_TRUE(runUntil(host, "]", 5)) << host.screenText();

  // The bounds are the same as on the 8-bit machines.
  EXPECT_FALSE(host.startProgram(program.data(), 9, 0x02F0, 0x02F0));
  EXPECT_FALSE(host.startProgram(program.data(), 2, 0xBFFF, 0xBFFF));
}

// A program started from memory runs at the speed the firmware set at its
// start-up, not at the 1 MHz a reset leaves: fast unless the Control Panel's
// setting in battery RAM says slow (battery RAM the firmware has not set up
// yet counts as its defaults), the disk motors it watches kept. The program
// itself reads the speed register.
TEST(MachineHostIIgs, AProgramStartedFromMemoryRunsAtTheFirmwaresSpeed) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  MachineHost host;
  ASSERT_TRUE(host.setMachine(MachineId::AppleIIgs));
  ASSERT_TRUE(runUntil(host, "Check startup device", 10)) << host.screenText();
  const std::vector<uint8_t> setUp = host.batteryRam();
  ASSERT_EQ(setUp[0x20], 1) << "the firmware's default is fast";
  const uint8_t watched = host.iigs->memory->speed & 0x0F;
  // LDA $C036 / STA $0380 / LDA #$5A / STA $0381 / RTS
  const uint8_t program[] = {0xAD, 0x36, 0xC0, 0x8D, 0x80, 0x03, 0xA9, 0x5A, 0x8D, 0x81, 0x03, 0x60};
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> panel;
    bool fast;
  };
  const Case cases[] = {
      {"as the firmware set it up", [](std::vector<uint8_t>&) {}, true},
      {"the Control Panel says normal speed", [](std::vector<uint8_t>& ram) { ram[0x20] = 0; }, false},
      {"not set up yet", [](std::vector<uint8_t>& ram) { std::fill(ram.begin(), ram.end(), 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> ram = setUp;
    c.panel(ram);
    host.setBatteryRam(ram);
    host.iigs->memory->writeIO(0xC036, uint8_t(0x80 | watched));
    host.pokeSpace(k7m::host::MemorySpace{}, 0x0381, 0);
    ASSERT_TRUE(host.startProgram(program, sizeof program, 0x0300, 0x0300));
    EXPECT_EQ(host.clockHz(), c.fast ? 2800000.0 : 1023000.0);
    std::vector<float> audio(1600);
    for (int i = 0; i < 10 && host.peek(0x0381) != 0x5A; ++i) host.generateStereoAudioSamples(audio.data(), 800);
    ASSERT_EQ(host.peek(0x0381), 0x5A) << "the program did not run";
    EXPECT_EQ(host.peek(0x0380), uint8_t((c.fast ? 0x80 : 0x00) | watched));
  }
  host.setBatteryRam(setUp);
}

TEST(MachineHostIIgs, BatteryRamAndStatesGoThroughTheHost) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  MachineHost host;
  ASSERT_TRUE(host.setMachine(MachineId::AppleIIgs));
  host.takeBatteryRamChanged();
  const std::vector<uint8_t> before = host.batteryRam();
  ASSERT_EQ(before.size(), 256u);
  host.setBatteryRam(std::vector<uint8_t>(10, 0x5A));
  std::vector<uint8_t> expected = before;
  std::fill(expected.begin(), expected.begin() + 10, 0x5A);
  EXPECT_EQ(host.batteryRam(), expected);
  EXPECT_FALSE(host.takeBatteryRamChanged());
  host.setBatteryRam({});
  EXPECT_EQ(host.batteryRam(), expected);
  EXPECT_TRUE(host.resetBatteryRam());
  EXPECT_EQ(host.batteryRam(), std::vector<uint8_t>(256, 0));
  EXPECT_TRUE(host.takeBatteryRamChanged());
  EXPECT_FALSE(host.takeBatteryRamChanged());

  // 1.023 MHz until the speed register asks for the fast processor.
  host.iigs->memory->writeIO(0xC036, 0x00);
  EXPECT_EQ(host.clockHz(), 1023000.0);
  host.iigs->memory->writeIO(0xC036, 0x80);
  EXPECT_EQ(host.clockHz(), 2800000.0);
  EXPECT_EQ(host.framebufferSize(), 736u * 448 * 4);

  std::vector<float> audio(1600);
  for (int i = 0; i < 30; ++i) host.generateStereoAudioSamples(audio.data(), 800);
  size_t count = 0;
  const uint8_t* bytes = host.exportState(&count);
  const std::vector<uint8_t> saved(bytes, bytes + count);
  ASSERT_GT(saved.size(), 12u);
  EXPECT_EQ(k7m::loadLE32(saved.data() + 8), 3u);
  for (int i = 0; i < 30; ++i) host.generateStereoAudioSamples(audio.data(), 800);
  ASSERT_TRUE(host.importState(saved.data(), saved.size()));
  bytes = host.exportState(&count);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + count), saved);
  EXPECT_FALSE(host.importState(saved.data(), 12));
  EXPECT_FALSE(host.importState(nullptr, 0));
}

}  // namespace

namespace {

// The built-in SmartPort's firmware shows only when the ROM looks for it: an
// image inserted before the first instruction counts at once, one inserted
// later waits for the next power-on reset.
TEST(MachineHostIIgs, ABlockImageInsertedLateWaitsForAReset) {
  REQUIRE_MODEL(MachineId::AppleIIgs, "apple2gs-rom01.rom");
  REQUIRE_DISK(prodos, "prodos-2.4.3.po");
  MachineHost early;
  ASSERT_TRUE(early.setMachine(MachineId::AppleIIgs));
  ASSERT_TRUE(early.insertBlockImage(0, prodos.data(), prodos.size(), "prodos.po"));
  EXPECT_FALSE(early.isSmartPortROMPending());

  MachineHost late;
  ASSERT_TRUE(late.setMachine(MachineId::AppleIIgs));
  late.runCycles(1000);
  ASSERT_TRUE(late.insertBlockImage(0, prodos.data(), prodos.size(), "prodos.po"));
  EXPECT_TRUE(late.isSmartPortROMPending());
  late.reset();
  EXPECT_FALSE(late.isSmartPortROMPending());
  EXPECT_TRUE(runUntil(late, "BITSY  BYE", 30)) << late.screenText();
}

}  // namespace
