// ctest-labels: real
#include "host/machine_host.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cards/mockingboard_card.h"
#include "core/machine/emulator.h"
#include "core/disk/disk_image.h"
#include "core/mmu.h"
#include "host/instruction_analysis.h"
#include "support/host_helpers.h"
#include "support/testdata.h"

namespace {

using k7m::MachineId;
using k7m::VideoStandard;
using k7m::host::CpuRegister;
using k7m::host::CpuState;
using k7m::host::CycleCost;
using k7m::host::Instruction;
using k7m::host::MachineHost;
using k7m::host::MemorySpace;

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body or in
// SetUp; in a helper it would leave only the helper. The do/while makes the whole check one
// statement.
#define REQUIRE_MODEL(id, file)                                                                                    \
  do {                                                                                                             \
    if (!k7m::isMachineRunnable(id)) GTEST_SKIP() << "missing firmware: " << tessan::test::romPath(file).string(); \
  } while (0)

// An unreadable file gives an empty vector rather than a failure, so callers run
// TESSAN_REQUIRE_FILE on the same path first.
std::vector<uint8_t> dosMaster() {
  auto bytes = tessan::test::readBytes(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  return bytes ? *bytes : std::vector<uint8_t>{};
}

// Resets the machine before running it, so the disk has to be in the drive already. It gives up
// after 1200 chunks, and the caller then prints the screen text to show where the start-up
// stopped.
bool bootsDos(MachineHost& host) {
  // Holds 800 stereo frames: two floats for each frame asked for below.
  std::vector<float> audio(1600);
  host.reset();
  for (int chunk = 0; chunk < 60 * 20; ++chunk) {
    host.generateStereoAudioSamples(audio.data(), 800);
    // The screen is searched on every 30th chunk only, so success can be reported up to 29 chunks
    // after the text appears.
    if (chunk % 30 == 0 && host.screenText().find("DOS VERSION 3.3") != std::string::npos) return true;
  }
  return false;
}

// The media go with the old machine on a model switch (the caller writes them
// back and inserts them again); the new machine then boots the same disk.
TEST(MachineHostSwitching, IIeThenIIPlusThenIIcEachBootTheDosMaster) {
  // All the ROMs are checked before the first machine is built, so a missing one skips the test at
  // once and not halfway through the switches.
  REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
  REQUIRE_MODEL(MachineId::AppleIIPlus, "apple2plus.rom");
  REQUIRE_MODEL(MachineId::AppleIIc, "apple2c.rom");
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  const std::vector<uint8_t> disk = dosMaster();

  MachineHost host;
  ASSERT_TRUE(host.setMachine(MachineId::AppleIIe));
  ASSERT_TRUE(host.insertDisk(0, disk.data(), disk.size(), "master.dsk"));
  ASSERT_TRUE(bootsDos(host)) << host.screenText();

  // Each pass starts from the machine the pass before it left: IIe to II Plus, then II Plus to
  // IIc.
  for (MachineId next : {MachineId::AppleIIPlus, MachineId::AppleIIc}) {
    const uint64_t builds = host.buildCount;
    ASSERT_TRUE(host.setMachine(next));
    EXPECT_EQ(host.buildCount, builds + 1);
    EXPECT_EQ(host.emulator->getProfile().id, next);
    // The empty drive is why the disk is inserted again below; without that the new machine would
    // have nothing to boot.
    EXPECT_FALSE(host.isDiskInserted(0)) << "a model switch forgets the media";
    EXPECT_EQ(host.switchNotice(), "") << "nothing unsaved was lost";
    ASSERT_TRUE(host.insertDisk(0, disk.data(), disk.size(), "master.dsk"));
    EXPECT_STREQ(host.diskFilename(0), "master.dsk");
    EXPECT_TRUE(bootsDos(host)) << host.screenText();
  }
}

TEST(MachineHostSwitching, AFailedSwitchKeepsTheRunningMachineAndSaysWhy) {
  REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  const std::vector<uint8_t> disk = dosMaster();
  MachineHost host;
  ASSERT_TRUE(host.setMachine(MachineId::AppleIIe));
  // Kept only to compare identity: an equal pointer later shows that the host still has the same
  // Emulator object and has not built an equivalent one.
  k7m::Emulator* machine = host.emulator.get();
  ASSERT_TRUE(host.insertDisk(0, disk.data(), disk.size(), "master.dsk"));

  // The same model again changes nothing.
  const uint64_t builds = host.buildCount;
  EXPECT_TRUE(host.setMachine(MachineId::AppleIIe));
  EXPECT_EQ(host.emulator.get(), machine);
  EXPECT_EQ(host.buildCount, builds);

  // A model whose firmware is missing: the IIe stays, with its disk.
  MachineId missing = MachineId::AppleIIe;
  // AppleIIe doubles as the "none found" value. That works because the IIe's own firmware was
  // required above, so it can't be the missing model. If several models lack firmware, the last
  // one in the list is used.
  for (MachineId id : {MachineId::AppleIIPlus, MachineId::AppleIIc, MachineId::AppleIIgs}) {
    if (!k7m::isMachineRunnable(id)) missing = id;
  }
  if (missing == MachineId::AppleIIe)
    GTEST_SKIP() << "every model's firmware is in " << tessan::test::romDir().string() << ": no switch can fail";
  EXPECT_FALSE(host.setMachine(missing));
  EXPECT_EQ(host.emulator.get(), machine);
  EXPECT_EQ(host.machine, MachineId::AppleIIe);
  EXPECT_TRUE(host.isDiskInserted(0));
  EXPECT_NE(host.switchNotice().find("the machine was kept"), std::string::npos) << host.switchNotice();
  // A failed switch doesn't count as a build: the count is still the one taken before both
  // setMachine calls.
  EXPECT_EQ(host.buildCount, builds);
}

TEST(MachineHostSwitching, UnsavedChangesDroppedByASwitchAreNamed) {
  REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
  REQUIRE_MODEL(MachineId::AppleIIPlus, "apple2plus.rom");
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  const std::vector<uint8_t> disk = dosMaster();
  MachineHost host;
  ASSERT_TRUE(host.setMachine(MachineId::AppleIIe));
  ASSERT_TRUE(host.insertDisk(1, disk.data(), disk.size(), "work.dsk"));
  const uint8_t program[4] = {0x60, 0, 0, 0};
  // Writing a file through the emulator is what makes the disk count as modified; a result of 0
  // means the write succeeded. Drive index 1 is the one the notice below calls "drive 2".
  ASSERT_EQ(host.emulator->writeBinaryFileToDisk(1, "CHANGED", 0x6000, program, sizeof program), 0);
  ASSERT_TRUE(host.isDiskModified(1));
  ASSERT_TRUE(host.setMachine(MachineId::AppleIIPlus));
  EXPECT_NE(host.switchNotice().find("drive 2"), std::string::npos) << host.switchNotice();
  EXPECT_NE(host.switchNotice().find("work.dsk"), std::string::npos) << host.switchNotice();
}

// Every way the host changes what a drive holds, or the machine the drives
// are in, moves the count a drive's earlier look is checked against; a look
// at the machine changes nothing.
TEST(MachineHostSwitching, EveryChangeOfTheMediaMovesTheCount) {
  REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
  REQUIRE_MODEL(MachineId::AppleIIPlus, "apple2plus.rom");
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  const std::vector<uint8_t> disk = dosMaster();
  MachineHost host;
  ASSERT_TRUE(host.setMachine(MachineId::AppleIIe));
  size_t stateSize = 0;
  const uint8_t* exported = host.exportState(&stateSize);
  ASSERT_NE(exported, nullptr);
  // A copy of its own, because the "a state saved" row exports again and overwrites stateSize,
  // while the "a state loaded" row needs these bytes and their matching size.
  const std::vector<uint8_t> state(exported, exported + stateSize);
  struct Case {
    const char* what;
    std::function<void()> change;
    bool moves;
  };
  // The rows run in order on one host and build on each other: the eject takes out the disk the
  // first row put in, and the last row asks for the II Plus that the row before it switched to.
  // Reordering them can change what moves the count.
  const Case cases[] = {
      {"a disk put in", [&] { host.insertDisk(0, disk.data(), disk.size(), "a.dsk"); }, true},
      {"a look at the drive", [&] { (void)host.isDiskModified(0); }, false},
      {"a blank disk put in", [&] { host.insertBlankDisk(1); }, true},
      {"a disk taken out", [&] { host.ejectDisk(0); }, true},
      {"a state loaded", [&] { host.importState(state.data(), state.size()); }, true},
      {"a state saved", [&] { host.exportState(&stateSize); }, false},
      {"a card put in a slot", [&] { host.setSlotCard(4, "mockingboard"); }, true},
      {"the machine switched", [&] { host.setMachine(MachineId::AppleIIPlus); }, true},
      {"the same machine asked for", [&] { host.setMachine(MachineId::AppleIIPlus); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t before = host.mediaMoves;
    c.change();
    // Only a difference is checked, not its size, so one operation may move the count by more than
    // one.
    EXPECT_EQ(host.mediaMoves != before, c.moves);
  }
}

// Needs no firmware, because no machine is ever built: the sizes are only stored, and the model is
// set through the field instead of setMachine.
TEST(MachineHostSwitching, VideoStandardAndMemorySizeRules) {
  MachineHost host;
  struct Case {
    size_t asked;
    size_t stored;
  };
  // Sizes round down to a multiple of 65536 and are held between 262144 and 8388608. 300000 is
  // 4.58 blocks and becomes 4 (262144); 4194304 + 70000 is 65.07 blocks and becomes 65 (4259840);
  // 1 is raised to the minimum and 20000000 cut to the maximum.
  for (const Case& c : {Case{1, 262144}, Case{300000, 262144}, Case{20000000, 8388608}, Case{4194304 + 70000, 4259840},
                        Case{8388608, 8388608}}) {
    EXPECT_TRUE(host.setIIgsFastRam(c.asked));
    EXPECT_EQ(host.iigsFastRam(), c.stored) << c.asked;
  }
  // Zero is refused and not raised to the minimum as 1 is, and the size stored by the last loop
  // pass stays.
  EXPECT_FALSE(host.setIIgsFastRam(0));
  EXPECT_EQ(host.iigsFastRam(), 8388608u);

  host.machine = MachineId::AppleIIgs;
  // The false result means that PAL doesn't take effect on the IIgs, which goes on reporting NTSC;
  // the choice is still stored, as the checks after the next model change show.
  EXPECT_FALSE(host.setVideoStandard(VideoStandard::PAL));
  EXPECT_EQ(host.videoStandard(), VideoStandard::NTSC);
  // The stored PAL choice is kept for the next 8-bit model.
  host.machine = MachineId::AppleIIe;
  EXPECT_EQ(host.videoStandard(), VideoStandard::PAL);
  EXPECT_EQ(host.currentProfile().videoStandard, VideoStandard::PAL);
}

// The listener's Mockingboard choices belong to the host: every card it
// builds, slots or loads from a state sounds as chosen, and another host in
// the same process keeps its own.
TEST(MachineHostSwitching, MockingboardSoundReachesEveryCardTheHostMakes) {
  REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
  // Differs from a default Sound, so a card that missed the host's choice can't pass by accident.
  const k7m::MockingboardCard::Sound chosen{false, false, k7m::AY8910::Model::YM2149F};
  MachineHost host;
  MachineHost other;
  ASSERT_TRUE(host.setMachine(MachineId::AppleIIe));
  ASSERT_TRUE(other.setMachine(MachineId::AppleIIe));
  ASSERT_TRUE(host.setSlotCard(4, "mockingboard"));
  ASSERT_TRUE(other.setSlotCard(4, "mockingboard"));
  host.setMockingboardSound(chosen);
  // Compares the card's settings with the host's, and also the model of both sound chips, since a
  // card could store the setting without passing it on to them.
  const auto heard = [](const MachineHost& h) {
    const k7m::MockingboardCard* card = h.mockingboard();
    EXPECT_NE(card, nullptr);
    // EXPECT_NE records a failure but carries on, so this return keeps a missing card from being
    // dereferenced.
    if (card == nullptr) return false;
    const k7m::MockingboardCard::Sound sound = card->getSound();
    return sound == h.mockingboardSound() && card->getPSG(0).getModel() == sound.model &&
           card->getPSG(1).getModel() == sound.model;
  };
  EXPECT_TRUE(heard(host));
  EXPECT_TRUE(heard(other));
  EXPECT_EQ(other.mockingboard()->getSound(), k7m::MockingboardCard::Sound{});

  size_t count = 0;
  const uint8_t* bytes = host.exportState(&count);
  ASSERT_NE(bytes, nullptr);
  const std::vector<uint8_t> state(bytes, bytes + count);
  // Emptying the slot first makes the host create a new card, which must get the chosen sound with
  // no further call to setMockingboardSound.
  ASSERT_TRUE(host.setSlotCard(4, "empty"));
  ASSERT_TRUE(host.setSlotCard(4, "mockingboard"));
  EXPECT_TRUE(heard(host));
  ASSERT_TRUE(other.importState(state.data(), state.size()));
  // The state was saved under the first host's choice, yet this host keeps its default: loading a
  // state doesn't bring the sound settings of the host that saved it.
  EXPECT_EQ(other.mockingboard()->getSound(), k7m::MockingboardCard::Sound{});
  // This part is optional: without the IIgs ROM it is passed over, and the rest of the test still
  // runs.
  if (k7m::isMachineRunnable(MachineId::AppleIIgs)) {
    ASSERT_TRUE(host.setMachine(MachineId::AppleIIgs));
    host.setSlotInternal(4, false);
    ASSERT_TRUE(host.setSlotCard(4, "mockingboard"));
    EXPECT_TRUE(heard(host));
  }
  // Asking for the model already running builds nothing, so the host leaves the IIe first; the
  // setMachine call below then has a new machine to build. The second call is tried only when the
  // II Plus can't be built.
  ASSERT_TRUE(host.setMachine(MachineId::AppleIIPlus) || host.setMachine(MachineId::AppleIIe));
  // A fresh IIe whose card only the state puts in slot 4.
  ASSERT_TRUE(host.setMachine(MachineId::AppleIIe));
  ASSERT_TRUE(host.importState(state.data(), state.size()));
  // The card comes from the state, but its sound has to come from the host that loaded it.
  EXPECT_TRUE(heard(host));
}

TEST(MachineHostWithoutMachine, EveryOperationGivesItsNeutralResult) {
  MachineHost host;
  EXPECT_EQ(host.slotCard(3), "invalid");
  EXPECT_EQ(host.handleRawKeyDown(65, false, false, false, false, false, 0), -1);
  EXPECT_EQ(host.framebuffer(), nullptr);
  // The size falls back to the IIe profile's while the pointer above is null, so a caller has to
  // test the pointer and can't take a nonzero size as proof of a picture.
  EXPECT_EQ(host.framebufferSize(), k7m::APPLE_IIE_PROFILE.frameBufferBytes());
  EXPECT_EQ(host.clockHz(), 1023000.0);
  EXPECT_EQ(host.cpuState().pc, 0u);
  EXPECT_TRUE(host.disassembleRange(0x300, 5, 10).empty());
  EXPECT_EQ(host.cycleCost(Instruction{}, CpuState{}, true), CycleCost{});
  EXPECT_FALSE(host.startProgram(reinterpret_cast<const uint8_t*>("x"), 1, 0x300, 0x300));
  // Starts at a nonzero value so that the check below proves the failed export wrote 0 and didn't
  // just leave the variable alone.
  size_t count = 99;
  EXPECT_EQ(host.exportDiskAs(0, k7m::DiskSaveFormat::DosOrder, &count), nullptr);
  EXPECT_EQ(count, 0u);
}

// GoogleTest builds a new fixture for each test, so every test gets its own host with a newly
// built IIe, and changes to memory, registers or rowStarts don't leak into the next one.
class MachineHostIIe : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so the tests below can use
    // host.emulator without checking it.
    REQUIRE_MODEL(MachineId::AppleIIe, "apple2e-enhanced.rom");
    ASSERT_TRUE(host.setMachine(MachineId::AppleIIe));
  }
  // Writes the bytes at consecutive addresses through writeRAM, with the same false flag that the
  // launch stub is read back with. The address is 16 bits wide and would wrap from $FFFF to $0000.
  void poke(uint16_t address, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) host.emulator->mmu().writeRAM(address++, b, false);
  }
  MachineHost host;
};

TEST_F(MachineHostIIe, StartProgramChecksItsBoundsAndWritesTheLaunchStub) {
  const std::vector<uint8_t> program(9, 0xEA);
  struct Case {
    uint16_t load;
    size_t count;
    bool accepted;
  };
  // The stub takes $02F8 to $02FD. Eight bytes at $02F0 end at $02F7 and fit, a ninth would
  // overwrite the stub, and one byte at $02FE lies just past it. Two bytes at $BFFF would reach
  // the I/O area at $C000.
  for (const Case& c : {Case{0x0300, 0x100, true}, Case{0x02F0, 8, true}, Case{0x02F0, 9, false},
                        Case{0xBFFF, 2, false}, Case{0x02FE, 1, true}}) {
    std::vector<uint8_t> bytes(c.count, 0xEA);
    EXPECT_EQ(host.startProgram(bytes.data(), bytes.size(), c.load, 0x0300), c.accepted) << std::hex << c.load;
  }
  // Paused first, so that the last check of the test shows startProgram resuming the machine by
  // itself.
  host.setPaused(true);
  ASSERT_TRUE(host.startProgram(program.data(), program.size(), 0x0300, 0x1234));
  // JSR $1234, then JMP $E000: the program is called as a subroutine, and its RTS leads into
  // BASIC. The entry address is stored low byte first and needn't be the load address.
  const uint8_t stub[6] = {0x20, 0x34, 0x12, 0x4C, 0x00, 0xE0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(host.emulator->mmu().readRAM(uint16_t(0x02F8 + i), false), stub[i]);
  // $03F2 and $03F3 hold the reset vector, here $02F8, the stub. The ROM accepts it only if $03F4
  // equals the high byte XOR $A5: $02 XOR $A5 = $A7.
  EXPECT_EQ(host.emulator->mmu().readRAM(0x03F2, false), 0xF8);
  EXPECT_EQ(host.emulator->mmu().readRAM(0x03F3, false), 0x02);
  EXPECT_EQ(host.emulator->mmu().readRAM(0x03F4, false), 0xA7);
  EXPECT_FALSE(host.isPaused());
}

TEST_F(MachineHostIIe, ClockAndFrameSizeFollowTheMachine) {
  // The clock is the base rate times the multiplier: 4 x 1023000 = 4092000.
  host.setSpeedMultiplier(4);
  EXPECT_EQ(host.clockHz(), 4092000.0);
  EXPECT_EQ(host.framebufferSize(), host.currentProfile().frameBufferBytes());
  EXPECT_EQ(host.screenText().find('\x7F'), std::string::npos);
}

TEST_F(MachineHostIIe, RegistersAreReadAndWrittenThroughTheFacade) {
  const CpuState before = host.cpuState();
  // 7 has all three width bits set: emulation, 8-bit accumulator and 8-bit index registers. An
  // 8-bit processor reports itself this way, so code that reads widths needs no special case for
  // it.
  EXPECT_EQ(before.widths, 7);
  EXPECT_EQ(before.d, 0);
  EXPECT_EQ(before.pbr, 0);
  EXPECT_LT(before.pc, 0x10000u);
  // Values too wide for a register lose their high bits: $012345 becomes PC $2345, and $1FF
  // becomes A $FF.
  host.setRegister(CpuRegister::PC, 0x012345);
  host.setRegister(CpuRegister::A, 0x1FF);
  host.setRegister(CpuRegister::X, 0x42);
  host.setRegister(CpuRegister::Y, 0x43);
  host.setRegister(CpuRegister::S, 0xF0);
  host.setRegister(CpuRegister::P, 0xB1);
  // The 8-bit processor has no D or PBR; writing them is ignored, and both still read as 0 below.
  host.setRegister(CpuRegister::D, 0x1234);
  host.setRegister(CpuRegister::PBR, 0x05);
  const CpuState after = host.cpuState();
  EXPECT_EQ(after.pc, 0x2345u);
  EXPECT_EQ(after.a, 0xFF);
  EXPECT_EQ(after.x, 0x42);
  EXPECT_EQ(after.y, 0x43);
  EXPECT_EQ(after.s, 0xF0);
  EXPECT_EQ(after.p, 0xB1);
  EXPECT_EQ(after.d, 0);
  EXPECT_EQ(after.pbr, 0);
}

// Listings, memory views and switch readouts over the I/O page must not
// flip a soft switch.
TEST_F(MachineHostIIe, DebuggerReadsHaveNoSideEffects) {
  const uint64_t switches = host.softSwitchValue(0);
  // On real hardware a read is enough to work many of these switches, $C050 for graphics mode
  // among them, so peek has to get its value without an ordinary bus read.
  for (uint32_t a = 0xC000; a < 0xC100; ++a) (void)host.peek(a);
  (void)host.disassembleRange(0xC050, 5, 40);
  std::vector<uint8_t> buffer(256);
  for (const MemorySpace& space : host.memorySpaces()) host.readSpace(space, 0xC000, buffer.data(), buffer.size());
  EXPECT_EQ(host.softSwitchValue(0), switches);
}

TEST_F(MachineHostIIe, DisassemblesInstructionsAndDataRegions) {
  // LDA #$01 at $0300, LDA $12FF,X at $0302 and JMP $0300 at $0305.
  poke(0x0300, {0xA9, 0x01, 0xBD, 0xFF, 0x12, 0x4C, 0x00, 0x03});
  const Instruction lda = host.disassemble(0x0300);
  EXPECT_EQ(lda.mnemonic, "LDA");
  EXPECT_EQ(lda.operandText, "#$01");
  EXPECT_EQ(lda.length, 2);
  EXPECT_EQ(lda.mode, 2);
  const Instruction indexed = host.disassemble(0x0302);
  EXPECT_EQ(indexed.mode, 12);
  EXPECT_EQ(indexed.operand, 0x12FFu);
  const Instruction jump = host.disassemble(0x0305);
  EXPECT_EQ(jump.flow, 2);

  poke(0x2000, {'H', 'E', 'L', 'L', 'O', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEA});
  // The end address is exclusive: $2010 itself is decoded as an instruction again, the NOP checked
  // last.
  host.dataRegions[0x2000] = 0x2010;
  const Instruction text = host.disassemble(0x2000);
  EXPECT_EQ(text.mnemonic, ".byte");
  // A text row ends at the first byte that isn't text, here the zero at $2005, even though the
  // region goes on.
  EXPECT_EQ(text.length, 5);
  EXPECT_EQ(text.operandText, "\"HELLO\"");
  const Instruction zeros = host.disassemble(0x2005);
  // A row of plain bytes holds eight at most. From $200D only three bytes are left before the
  // region's end, so that row is shorter.
  EXPECT_EQ(zeros.length, 8);
  EXPECT_EQ(zeros.operandText, "$00,$00,$00,$00,$00,$00,$00,$00");
  EXPECT_EQ(host.disassemble(0x200D).length, 3);
  EXPECT_EQ(host.disassemble(0x2010).mnemonic, "NOP");
}

TEST_F(MachineHostIIe, ARangeStartsSoThatTheAskedLinesPrecede) {
  // Straight-line code of one- and two-byte instructions.
  for (uint16_t a = 0x4000; a < 0x4100; a += 3) poke(a, {0xEA, 0xA9, 0x00});
  // $4030 is 48 bytes in, a whole number of three-byte groups, so it starts a NOP. The five rows
  // before it are LDA at $4028, NOP at $402A, LDA at $402B, NOP at $402D and LDA at $402E.
  const std::vector<Instruction> lines = host.disassembleRange(0x4030, 5, 20);
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[5].address, 0x4030u);
  // Each row starts where the one before it ends, so no byte is skipped or listed twice.
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].address, lines[i - 1].address + lines[i - 1].length);
}

// A routine's first instruction is never swallowed by an instruction read
// from the bytes before it, forwards or backwards from the place asked for.
TEST_F(MachineHostIIe, ListingRowsStartAtRowStarts) {
  // Read without the row start, the $0D at $2FFF would take the next two bytes as its operand,
  // giving ORA $6018 and hiding both the CLC and the RTS.
  poke(0x2FF0, {0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0x0D,
                0x18, 0x60, 0xEA});  // ... NOP / ORA abs? / 3000: CLC / RTS / NOP
  host.rowStarts = {0x3000};
  // Three ways to reach the row start: from the byte that gets cut, backwards from a later
  // address, and forwards through the NOPs.
  for (const auto& [from, before] : {std::pair{0x2FFFu, 0}, std::pair{0x3002u, 4}, std::pair{0x2FF0u, 0}}) {
    SCOPED_TRACE(from);
    const std::vector<Instruction> lines = host.disassembleRange(from, before, 20);
    const auto clc = std::find_if(lines.begin(), lines.end(), [](const Instruction& in) { return in.address == 0x3000; });
    ASSERT_NE(clc, lines.end());
    EXPECT_EQ(clc->mnemonic, "CLC");
    // Makes sure that a row comes before the CLC, since the checks below look at clc - 1.
    ASSERT_NE(clc, lines.begin());
    EXPECT_EQ((clc - 1)->address, 0x2FFFu);
    EXPECT_EQ((clc - 1)->mnemonic, ".byte");
    EXPECT_EQ((clc - 1)->operandText, "$0D");
  }
}

TEST_F(MachineHostIIe, MemorySpacesShowTheLanguageCardAndRefuseRom) {
  const std::vector<MemorySpace> spaces = host.memorySpaces();
  ASSERT_EQ(spaces.size(), 4u);
  EXPECT_EQ(spaces[0].name, "Processor");
  EXPECT_EQ(spaces[2].name, "Auxiliary RAM");
  const MemorySpace& main = spaces[1];
  const MemorySpace& rom = spaces[3];
  k7m::MMU& mmu = host.emulator->mmu();
  // The last flag picks between the two RAM banks that share $D000 to $DFFF. The main space shows
  // one of them at its own addresses and the other at $C000 to $CFFF, where the I/O area would
  // hide RAM, so $C100 reads the $5A stored here.
  mmu.pokeLanguageCardBank(0xD100, 0x5A, false, false);
  mmu.pokeLanguageCardBank(0xD100, 0xA5, false, true);
  mmu.pokeLanguageCardBank(0xE000, 0x77, false, true);
  EXPECT_EQ(host.peekSpace(main, 0xC100), 0x5A);
  EXPECT_EQ(host.peekSpace(main, 0xD100), 0xA5);
  EXPECT_EQ(host.peekSpace(main, 0xE000), 0x77);
  EXPECT_TRUE(host.pokeSpace(main, 0xC100, 0x11));
  // The write goes the same way as the read: $C100 in the space lands at $D100 of the bank chosen
  // by false.
  EXPECT_EQ(mmu.peekLanguageCardBank(0xD100, false, false), 0x11);
  const uint8_t romByte = host.peekSpace(rom, 0xFFFC);
  EXPECT_EQ(romByte, 0x62);  // the IIe's reset vector, $FA62
  // A refused write returns false and must leave the byte as it was, which the next line checks.
  EXPECT_FALSE(host.pokeSpace(rom, 0xFFFC, 0x00));
  EXPECT_EQ(host.peekSpace(rom, 0xFFFC), romByte);
}

TEST_F(MachineHostIIe, EffectiveAddressesAndBranchVerdicts) {
  // A pointer to $2000, low byte first. LDA ($10),Y with Y = 5 then reads $2005, where the next
  // line puts $99.
  poke(0x0010, {0x00, 0x20});
  poke(0x2005, {0x99});
  poke(0x0300, {0xB1, 0x10, 0x4C, 0x34, 0x12, 0xD0, 0x10});
  // The state is a copy, so setting Y and P here steers the analysis without touching the
  // processor's registers.
  CpuState state = host.cpuState();
  state.y = 5;
  const auto indirect = host.effectiveAddress(host.disassemble(0x0300), state);
  ASSERT_TRUE(indirect.has_value());
  EXPECT_EQ(indirect->address, 0x2005u);
  EXPECT_EQ(indirect->value, 0x99);
  // JMP $1234 reads no data, so it has no effective address to show.
  EXPECT_FALSE(host.effectiveAddress(host.disassemble(0x0302), state).has_value());
  state.p = 0x00;
  // BNE branches while the zero flag (bit 1 of P) is clear. Both results have bit 8 set, and bit 0
  // tells taken ($101) from not taken ($100).
  EXPECT_EQ(host.branchTaken(host.disassemble(0x0305), state), 0x101);
  state.p = 0x02;
  EXPECT_EQ(host.branchTaken(host.disassemble(0x0305), state), 0x100);
}

// ---------------------------------------------------------------------------
// Cycle costs, worked out by hand from the processors' timing.

struct CostCase {
  const char* what;
  k7m::CPUVariant processor;
  std::vector<uint8_t> bytes;
  uint32_t address;
  uint8_t widths;
  // D costs a cycle when its low byte isn't zero: LDA $12 with a 16-bit A and D = 1 takes 3 + 1 +
  // 1 = 5. X and Y decide whether an indexed address crosses a page.
  uint16_t d, x, y;
  // The table uses bit 3 for decimal mode, which adds a cycle to ADC on the 65C02 but not on the
  // NMOS 6502, and bit 1 for the zero flag that BNE tests.
  uint8_t p;
  // True means the registers and flags given here are used, so both bounds come out equal. False
  // leaves open what depends on them: LDA $12FF,X then costs 4 to 5, while X = 1 reaches $1300 on
  // the next page and costs exactly 5.
  bool exact;
  // For a branch: 2 when not taken, 1 more when taken, and 1 more across a page. BNE +$10 at $03F0
  // goes from $03F2 to $0402, so it takes 4, but in native mode the 65C816 doesn't charge for the
  // page and takes 3.
  uint8_t minimum, maximum;
  // Marks MVN, whose 7 cycles are the cost of each byte moved and not of the whole move.
  bool blockMove;
};

// The value an instruction takes at its effective address, one byte or two
// by the register width the instruction follows.
TEST(EffectiveAddress, ValueTakesTheWidthOfTheRegisterItUses) {
  struct Case {
    const char* what;
    bool wide;
    std::vector<uint8_t> bytes;
    uint8_t widths;  // bit 0 emulation, bit 1 8-bit A, bit 2 8-bit X and Y
    uint16_t value;
    // How many bytes the value covers: 2 only when the register the instruction uses is 16 bits
    // wide. STX follows the index width and INC the accumulator's, so the same widths can give
    // different counts.
    uint8_t count;
  };
  const Case cases[] = {
      {"6502 STA $1234", false, {0x8D, 0x34, 0x12}, 7, 0x34, 1},
      {"816 STA $1234 emulation", true, {0x8D, 0x34, 0x12}, 7, 0x34, 1},
      {"816 STA $1234 A16", true, {0x8D, 0x34, 0x12}, 4, 0x5634, 2},
      {"816 STA $1234 A8", true, {0x8D, 0x34, 0x12}, 2, 0x34, 1},
      {"816 INC $1234 A16", true, {0xEE, 0x34, 0x12}, 4, 0x5634, 2},
      {"816 STX $1234 X16 A8", true, {0x8E, 0x34, 0x12}, 2, 0x5634, 2},
      {"816 STX $1234 X8 A16", true, {0x8E, 0x34, 0x12}, 4, 0x34, 1},
      {"816 STY $1234 X16", true, {0x8C, 0x34, 0x12}, 0, 0x5634, 2},
      {"816 JMP ($1234) takes an address, not data", true, {0x6C, 0x34, 0x12}, 0, 0x34, 1},
  };
  for (const Case& c : cases) {
    // Padded with zeros to four bytes, the longest 65C816 instruction, so the decoder has a full
    // buffer even for shorter rows.
    uint8_t bytes[4] = {0, 0, 0, 0};
    std::copy(c.bytes.begin(), c.bytes.end(), bytes);
    // Widths matter when decoding too, since they set the length of immediate operands; the 6502
    // decoder takes none.
    const Instruction in = c.wide ? k7m::host::decode816(bytes, 0x300, (c.widths & 2) != 0, (c.widths & 4) != 0)
                                  : k7m::host::decode6502(bytes, 0x300);
    CpuState state;
    state.widths = c.widths;
    // A small memory with $34 at $1234 and $56 at $1235. One byte reads as $34 and two as $5634,
    // low byte first, so the value alone shows which width was used.
    const auto effective = k7m::host::effectiveAddressOf(c.wide, in, state, [](uint32_t a) {
      return uint8_t(a == 0x1234 ? 0x34 : a == 0x1235 ? 0x56 : 0x00);
    });
    if (c.bytes[0] == 0x6C) {
      // A jump's target is its note, with no value.
      ASSERT_TRUE(effective.has_value()) << c.what;
      EXPECT_EQ(effective->bytes, 1) << c.what;
      // Leaves out the address and value checks, so for the jump only the byte count is compared.
      continue;
    }
    ASSERT_TRUE(effective.has_value()) << c.what;
    EXPECT_EQ(effective->address, 0x1234u) << c.what;
    EXPECT_EQ(effective->value, c.value) << c.what;
    EXPECT_EQ(effective->bytes, c.count) << c.what;
  }
}

TEST(CycleCost, TableOfInstructions) {
  using k7m::CPUVariant;
  const CPUVariant C02 = CPUVariant::CMOS65C02;
  const CPUVariant W816 = CPUVariant::WDC65816;
  // widths: 7 = emulation (8-bit), 0 = native with 16-bit registers,
  // 4 = native with 16-bit accumulator and 8-bit index.
  const CostCase cases[] = {
      {"LDA $12FF,X not exact", C02, {0xBD, 0xFF, 0x12}, 0x300, 7, 0, 1, 0, 0, false, 4, 5, false},
      {"LDA $12FF,X X=1", C02, {0xBD, 0xFF, 0x12}, 0x300, 7, 0, 1, 0, 0, true, 5, 5, false},
      {"LDA $12FF,X X=0", C02, {0xBD, 0xFF, 0x12}, 0x300, 7, 0, 0, 0, 0, true, 4, 4, false},
      {"STA $12FF,X never pays", C02, {0x9D, 0xFF, 0x12}, 0x300, 7, 0, 1, 0, 0, true, 5, 5, false},
      {"ADC #$01 binary", C02, {0x69, 0x01}, 0x300, 7, 0, 0, 0, 0x00, true, 2, 2, false},
      {"ADC #$01 decimal", C02, {0x69, 0x01}, 0x300, 7, 0, 0, 0, 0x08, true, 3, 3, false},
      {"ADC #$01 decimal NMOS", CPUVariant::NMOS6502, {0x69, 0x01}, 0x300, 7, 0, 0, 0, 0x08, true, 2, 2, false},
      {"BNE taken same page", C02, {0xD0, 0x10}, 0x300, 7, 0, 0, 0, 0x00, true, 3, 3, false},
      {"BNE not taken", C02, {0xD0, 0x10}, 0x300, 7, 0, 0, 0, 0x02, true, 2, 2, false},
      {"BNE taken across a page", C02, {0xD0, 0x10}, 0x3F0, 7, 0, 0, 0, 0x00, true, 4, 4, false},
      {"BNE not exact", C02, {0xD0, 0x10}, 0x3F0, 7, 0, 0, 0, 0x00, false, 2, 4, false},
      {"BRA always", C02, {0x80, 0x10}, 0x300, 7, 0, 0, 0, 0x00, false, 3, 3, false},
      {"816 LDA $12 A16 D=1", W816, {0xA5, 0x12}, 0x300, 4, 1, 0, 0, 0x10, true, 5, 5, false},
      {"816 LDA $12 emulation D=0", W816, {0xA5, 0x12}, 0x300, 7, 0, 0, 0, 0x30, true, 3, 3, false},
      {"816 INC $1234 A16", W816, {0xEE, 0x34, 0x12}, 0x300, 4, 0, 0, 0, 0x10, true, 8, 8, false},
      {"816 LDA #$1234 A16", W816, {0xA9, 0x34, 0x12}, 0x300, 4, 0, 0, 0, 0x10, true, 3, 3, false},
      {"816 LDX $1234,Y X16 always pays", W816, {0xBE, 0x34, 0x12}, 0x300, 0, 0, 0, 0, 0, true, 6, 6, false},
      {"816 BNE native taken", W816, {0xD0, 0x10}, 0x3F0, 4, 0, 0, 0, 0x10, true, 3, 3, false},
      {"816 BNE emulation across a page", W816, {0xD0, 0x10}, 0x3F0, 7, 0, 0, 0, 0x30, true, 4, 4, false},
      {"816 PHA A16", W816, {0x48}, 0x300, 4, 0, 0, 0, 0x10, true, 4, 4, false},
      {"816 RTI native", W816, {0x40}, 0x300, 4, 0, 0, 0, 0x10, true, 7, 7, false},
      {"816 MVN", W816, {0x54, 0x01, 0x02}, 0x300, 0, 0, 0, 0, 0, true, 7, 7, true},
  };
  for (const CostCase& c : cases) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    std::copy(c.bytes.begin(), c.bytes.end(), bytes);
    const bool wide = c.processor == CPUVariant::WDC65816;
    const Instruction in = wide ? k7m::host::decode816(bytes, c.address, (c.widths & 2) != 0, (c.widths & 4) != 0)
                                : k7m::host::decode6502(bytes, uint16_t(c.address));
    CpuState state;
    state.widths = c.widths;
    state.d = c.d;
    state.x = c.x;
    state.y = c.y;
    state.p = c.p;
    // Memory reads as zero everywhere, so the costs in this table come from the instruction, the
    // widths and the registers alone.
    const CycleCost cost = k7m::host::cycleCostOf(c.processor, in, state, c.exact, [](uint32_t) { return uint8_t(0); });
    EXPECT_EQ(cost.minimum, c.minimum) << c.what;
    EXPECT_EQ(cost.maximum, c.maximum) << c.what;
    EXPECT_EQ(cost.blockMove, c.blockMove) << c.what;
    // Packing a cost and unpacking it must give back the same bounds and block-move mark, checked
    // here for every row of the table.
    EXPECT_EQ(tessan::test::unpackCycleCost(cost.packed()), cost) << c.what;
  }
}

}  // namespace
