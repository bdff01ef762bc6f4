// ctest-labels: real
// The 8-bit machine's save state: its byte layout, exact round trips of
// running machines, and damaged states refused without touching the machine.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cards/mockingboard_card.h"
#include "core/cards/ssc_card.h"
#include "core/cpu6502.h"
#include "core/disk/disk_controller.h"
#include "core/disk/drive_state.h"
#include "core/machine/emulator.h"
#include "core/mmu.h"
#include "core/state_stream.h"
#include "support/emulator_helpers.h"
#include "support/testdata.h"

namespace k7m {
namespace {

// Drives whole emulated machines through exportState and importState and checks three things: the
// byte layout, that a loaded copy runs on in step with its source, and that a refused state
// changes nothing. Tests build a machine with makeMachine, move it on with run, and take its state
// with save, which is also how they compare two machines. To check or damage a certain byte they
// call walk, which finds the sections behind the fixed part by their length fields. walk and the
// helpers built on it do no bounds checks, so they must be given whole states, and damage is
// applied after the offsets are known.
constexpr uint64_t SECOND = 1023000;
// The first variable section, slot 0's key length, starts at this offset. Offsets below it are
// written as plain numbers in the tests, those above it come from walk.
constexpr size_t FIXED = tessan::test::EMULATOR_STATE_FIXED_SIZE;

// The machine comes back initialised with its default cards. Several tests count on these for the
// IIe: the 80-column card in slot 3, a Mockingboard in slot 4 and a Disk II in slot 6.
std::unique_ptr<Emulator> makeMachine(MachineId id, VideoStandard standard = VideoStandard::NTSC) {
  auto machine = std::make_unique<Emulator>(id, standard);
  machine->init();
  return machine;
}

// A file that cannot be read gives an empty vector and no failure, so REQUIRE_DISK has to come
// first in a test that uses the image.
std::vector<uint8_t> sample(const std::string& name) {
  auto bytes = tessan::test::readBytes(tessan::test::testdataPath("disks/" + name));
  return bytes ? *bytes : std::vector<uint8_t>{};
}

// Kept as a macro so that a return inside TESSAN_REQUIRE_FILE would leave the test itself and not
// just a helper.
#define REQUIRE_DISK(name) TESSAN_REQUIRE_FILE(tessan::test::testdataPath(std::string("disks/") + (name)))

// Copies the exported bytes out, so a state taken earlier stays as it was while the same machine
// runs on, loads another state or is saved again.
std::vector<uint8_t> save(Emulator& machine) {
  size_t length = 0;
  const uint8_t* data = machine.exportState(length);
  return std::vector<uint8_t>(data, data + length);
}

std::string screen(Emulator& machine) { return machine.readScreenText(0, 0, 23, 39); }

// Runs in 1/60-second chunks, keeping the sound, until `done` or the time is up.
bool run(Emulator& machine, double seconds, const std::function<bool()>& done = {},
         std::vector<float>* sound = nullptr) {
  // 800 stereo pairs, so 1,600 floats per chunk. expectExactRoundTrip skips exactly this many
  // samples at the start of its sound comparison.
  std::vector<float> audio(800 * 2);
  // The limit counts from the machine's present cycle, at 1,023,000 cycles a second: 0.5 s is
  // 511,500 cycles. Time passes in whole chunks, so the machine may stop a little beyond it.
  const uint64_t limit = machine.currentCycle() + static_cast<uint64_t>(seconds * SECOND);
  while (machine.currentCycle() < limit) {
    machine.generateStereoAudioSamples(audio.data(), 800);
    if (sound) sound->insert(sound->end(), audio.begin(), audio.end());
    // The condition is tested after a chunk, not before the first one, so at least some time
    // passes even where it already holds. Without a condition the result is false, which callers
    // that just let time pass ignore.
    if (done && done()) return true;
  }
  return false;
}

// Reads four bytes with no check of the length: `at + 4` must not go past the end of the state.
uint32_t le32(const std::vector<uint8_t>& state, size_t at) { return loadLE32(state.data() + at); }

// Offsets of the variable sections, walked independently of the machine.
struct Sections {
  // Offset of the slot's key length. The key follows, then the length of the card's block and the
  // block itself.
  size_t slot[8] = {};
  size_t driveFlag = 0;
  size_t clock = 0;
  size_t mouseFlag = 0;
};

// Steps from length field to length field, starting behind the fixed part. On the IIe the
// 80-column slot takes 4 + 5 + 4 + 0 = 13 bytes (key length, "80col", block length, no block), so
// slot 4 starts 13 bytes after slot 3. A damaged length would send the walk out of the buffer.
Sections walk(const std::vector<uint8_t>& state) {
  Sections at;
  size_t p = FIXED;
  for (size_t& slot : at.slot) {
    slot = p;
    p += 4 + le32(state, p);
    p += 4 + le32(state, p);
  }
  at.driveFlag = p++;
  // Without a disk controller the flag is 0 and no drive records follow, so the clock byte comes
  // next.
  if (state[at.driveFlag]) {
    for (int drive = 0; drive < 2; ++drive) {
      // A drive without a disk takes one zero byte. One with a disk has two more bytes after its
      // presence byte, then two fields with a length in front, the disk image being the first.
      if (!state[p++]) continue;
      p += 2;
      p += 4 + le32(state, p);
      p += 4 + le32(state, p);
    }
  }
  // The clock section is a single byte, and the mouse flag comes right after it.
  at.clock = p++;
  at.mouseFlag = p;
  return at;
}

// The key has no terminating zero, so its length field decides where the string ends.
std::string slotKey(const std::vector<uint8_t>& state, size_t at) {
  return std::string(reinterpret_cast<const char*>(state.data() + at + 4), le32(state, at));
}

// The state with one slot's card block replaced, its length field with it.
std::vector<uint8_t> withCardBlock(const std::vector<uint8_t>& state, int slot, const std::vector<uint8_t>& block) {
  // The block's length field lies behind the key: for the Mockingboard's 12-letter key that is 4 +
  // 12 = 16 bytes after the slot's start.
  const size_t blockAt = walk(state).slot[slot] + 4 + le32(state, walk(state).slot[slot]);
  const size_t oldLength = le32(state, blockAt);
  std::vector<uint8_t> out(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(blockAt));
  StateWriter writer(out);
  writer.u32(static_cast<uint32_t>(block.size()));
  writer.bytes(block.data(), block.size());
  // The rest is taken from behind the old block, using the old length. Later sections thus move by
  // the difference in size but keep their bytes, and the state can still be walked.
  out.insert(out.end(), state.begin() + static_cast<std::ptrdiff_t>(blockAt + 4 + oldLength), state.end());
  return out;
}

// Returns the bytes without their length field, in the form withCardBlock takes them.
std::vector<uint8_t> cardBlock(const std::vector<uint8_t>& state, int slot) {
  const size_t blockAt = walk(state).slot[slot] + 4 + le32(state, walk(state).slot[slot]);
  return std::vector<uint8_t>(state.begin() + static_cast<std::ptrdiff_t>(blockAt + 4),
                              state.begin() + static_cast<std::ptrdiff_t>(blockAt + 4 + le32(state, blockAt)));
}

TEST(SaveState, LayoutOfTheFixedPartAndTheSections) {
  auto machine = makeMachine(MachineId::AppleIIe);
  // Each value differs from the others, so two registers stored in swapped places would be
  // noticed.
  machine->cpu().A = 0x11;
  machine->cpu().X = 0x22;
  machine->cpu().PC = 0xBEEF;
  // The same address gets different bytes in main and auxiliary memory, which shows that the two
  // banks are stored in that order and not mixed up.
  machine->mmu().writeRAM(0x1234, 0x5A, false);
  machine->mmu().writeRAM(0x1234, 0xA5, true);
  const std::vector<uint8_t> state = save(*machine);
  ASSERT_GT(state.size(), FIXED);
  EXPECT_EQ(std::string(state.begin(), state.begin() + 4), "KM7S");
  EXPECT_EQ(le32(state, 4), 9u);
  EXPECT_EQ(le32(state, 8), 0u);
  EXPECT_EQ(state[12], 0x11);
  EXPECT_EQ(state[13], 0x22);
  EXPECT_EQ(state[17], 0);
  EXPECT_EQ(loadLE16(state.data() + 18), 0xBEEF);
  EXPECT_EQ(state[28 + 0x1234], 0x5A);
  // Main memory starts at 28 and takes 65,536 bytes, so auxiliary memory starts at 28 + 65,536 =
  // 65,564.
  EXPECT_EQ(state[65564 + 0x1234], 0xA5);
  EXPECT_EQ(le32(state, 163868), machine->mmu().packSwitchesForState());
  EXPECT_EQ(le32(state, 163885), 0u);

  const Sections at = walk(state);
  const char* keys[8] = {"empty", "empty", "empty", "80col", "mockingboard", "empty", "disk2", "empty"};
  for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(slotKey(state, at.slot[slot]), keys[slot]) << slot;
  // The Mockingboard's block follows its key; the fixed 80-column slot has none.
  EXPECT_EQ(le32(state, at.slot[4] + 4 + 12), machine->mockingboard()->getStateSize());
  // Behind the key length (4) and "80col" (5) stands the block length, zero here.
  EXPECT_EQ(le32(state, at.slot[3] + 4 + 5), 0u);
  EXPECT_EQ(state[at.driveFlag], 1);
  EXPECT_EQ(state[at.mouseFlag], 0);
  // With the mouse flag at 0 nothing may follow it: the flag is the last byte of a IIe's state. On
  // the IIc, below, the flag is 1 and the mouse interface's record fills the rest.
  EXPECT_EQ(at.mouseFlag + 1, state.size());

  auto iic = makeMachine(MachineId::AppleIIc);
  const std::vector<uint8_t> iicState = save(*iic);
  const Sections iicAt = walk(iicState);
  EXPECT_EQ(le32(iicState, 8), 2u);
  EXPECT_EQ(slotKey(iicState, iicAt.slot[6]), "iwm");
  EXPECT_EQ(iicState[iicAt.mouseFlag], 1);
  EXPECT_EQ(iicAt.mouseFlag + 1 + MouseIOU::STATE_SIZE, iicState.size());
}

// Saves a running machine, loads the state into a fresh one, saves that
// again and runs both on: same bytes, same pictures, same sound.
void expectExactRoundTrip(Emulator& original, MachineId id, bool comparePictures = true) {
  // Taken before the copy exists. The original must not run between this save and the loop below,
  // or the two machines would start from different cycles.
  const std::vector<uint8_t> first = save(original);
  auto copy = makeMachine(id);
  ASSERT_TRUE(copy->importState(first.data(), first.size()));
  const std::vector<uint8_t> second = save(*copy);
  ASSERT_EQ(first.size(), second.size());
  // Compared byte by byte so that a failure names the offset, which can be matched against the
  // layout to find the field at fault.
  for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], second[i]) << "first difference at " << i;

  std::vector<float> soundA;
  std::vector<float> soundB;
  // Both machines advance by the same steps and their cycles are compared after each one, so a
  // drift shows up in the frame where it begins and not just at the end of the second.
  for (int frame = 0; frame < 60; ++frame) {
    run(original, 1.0 / 60, {}, &soundA);
    run(*copy, 1.0 / 60, {}, &soundB);
    ASSERT_EQ(original.currentCycle(), copy->currentCycle());
    // Pictures are compared after frames 19, 39 and 59, as 560 by 384 pixels of 4 bytes.
    if (comparePictures && frame % 20 == 19) {
      ASSERT_EQ(std::memcmp(original.getFramebuffer(), copy->getFramebuffer(), 560 * 384 * 4), 0) << frame;
    }
  }
  ASSERT_EQ(soundA.size(), soundB.size());
  // The speaker's filters are not part of the state; the first chunk after a
  // load may differ, what follows must not.
  for (size_t i = 1600; i < soundA.size(); ++i) ASSERT_NEAR(soundA[i], soundB[i], 1e-4f) << i;
  EXPECT_EQ(original.cpu().PC, copy->cpu().PC);
  EXPECT_EQ(screen(original), screen(*copy));
}

TEST(SaveState, RunningIIeWithDos33BootedAndItsMotorRunning) {
  REQUIRE_DISK("dos33-system-master.dsk");
  const std::vector<uint8_t> disk = sample("dos33-system-master.dsk");
  auto machine = makeMachine(MachineId::AppleIIe);
  ASSERT_TRUE(machine->insertDisk(0, disk.data(), disk.size(), "master.dsk"));
  ASSERT_TRUE(run(*machine, 20.0, [&] { return screen(*machine).find("]") != std::string::npos; }));
  // Compared once DOS has stopped reading, the motor still running on.
  machine->pasteText("CATALOG\r");
  DiskController& controller = *machine->diskController();
  ASSERT_TRUE(run(*machine, 10.0, [&] { return screen(*machine).find("DISK VOLUME") != std::string::npos; }));
  // DOS has finished (or waits for a key mid-list) once the screen stays
  // still for a fifth of a second; the motor runs on for a second after.
  std::string last;
  int still = 0;
  ASSERT_TRUE(run(*machine, 10.0, [&] {
    // A chunk with a changed screen sets the count back to 0, so the 12 chunks must follow one
    // another: 12/60 s is the fifth of a second meant above.
    const std::string now = screen(*machine);
    still = now == last ? still + 1 : 0;
    last = now;
    return still >= 12;
  }));
  // Makes sure that the case still tests what it is for: had the motor stopped by now, the round
  // trip would not cover a controller whose motor is running.
  ASSERT_TRUE(controller.isMotorOn());
  expectExactRoundTrip(*machine, MachineId::AppleIIe);
}

// States saved before the disk controllers kept their run state hold the
// controller's 12-byte record alone (the IIc's IWM block ends after its
// drive records): they still load, heads on their tracks.
TEST(SaveState, OlderDiskControllerBlocksStillLoad) {
  REQUIRE_DISK("dos33-system-master.dsk");
  const std::vector<uint8_t> disk = sample("dos33-system-master.dsk");
  for (const MachineId id : {MachineId::AppleIIe, MachineId::AppleIIc}) {
    SCOPED_TRACE(static_cast<int>(id));
    auto machine = makeMachine(id);
    ASSERT_TRUE(machine->insertDisk(0, disk.data(), disk.size(), "master.dsk"));
    run(*machine, 1.0);
    const std::vector<uint8_t> state = save(*machine);
    const std::vector<uint8_t> block = cardBlock(state, 6);
    // The shorter block is a plain prefix of today's: 96 bytes for the IIc, the controller's own
    // record for the IIe. The check that follows makes sure there is something to cut off.
    const size_t olderLength = id == MachineId::AppleIIc ? 96 : DiskController::STATE_SIZE;
    ASSERT_GT(block.size(), olderLength);
    const std::vector<uint8_t> older =
        withCardBlock(state, 6, std::vector<uint8_t>(block.begin(), block.begin() + olderLength));
    auto copy = makeMachine(id);
    ASSERT_TRUE(copy->importState(older.data(), older.size()));
    EXPECT_EQ(copy->diskController()->getQuarterTrack(), machine->diskController()->getQuarterTrack());
    EXPECT_EQ(copy->diskController()->isMotorOn(), machine->diskController()->isMotorOn());
    // It reads on to the prompt.
    EXPECT_TRUE(run(*copy, 20.0, [&] { return screen(*copy).find("]") != std::string::npos; })) << screen(*copy);
  }
}

TEST(SaveState, RunningIIPlusAndIIc) {
  REQUIRE_DISK("dos33-system-master.dsk");
  const std::vector<uint8_t> disk = sample("dos33-system-master.dsk");
  for (MachineId id : {MachineId::AppleIIPlus, MachineId::AppleIIc}) {
    SCOPED_TRACE(static_cast<int>(id));
    auto machine = makeMachine(id);
    ASSERT_TRUE(machine->insertDisk(0, disk.data(), disk.size(), "master.dsk"));
    // Once DOS has booted and the disk stopped.
    const DiskController& controller = *machine->diskController();
    // Two waits are needed. The motor may still be off at power-on, and waiting just for it to be
    // off could end before DOS had begun to load.
    ASSERT_TRUE(run(*machine, 10.0, [&] { return controller.isFiveInchMotorOn(); }));
    ASSERT_TRUE(run(*machine, 30.0, [&] { return !controller.isFiveInchMotorOn(); }));
    run(*machine, 0.3);
    // The II Plus flashes text in hardware, on a frame count the state does
    // not hold; its pictures differ until the phases meet.
    expectExactRoundTrip(*machine, id, id != MachineId::AppleIIPlus);
  }
}

TEST(SaveState, CodeRunningInTheExpansionRomWindowResumesThere) {
  auto machine = makeMachine(MachineId::AppleIIe);
  ASSERT_TRUE(machine->setSlotCard(2, "ssc"));
  machine->readMemory(0xC200);  // the card claims $C800-$CFFF
  ASSERT_EQ(machine->mmu().expansionRomOwner(), 2);
  std::vector<uint8_t> window;
  // The window's first 16 bytes are kept to compare with the copy's, since a matching owner alone
  // would not prove that the card's ROM is mapped there.
  for (uint16_t a = 0xC800; a < 0xC810; ++a) window.push_back(machine->peekMemory(a));
  const std::vector<uint8_t> state = save(*machine);

  auto copy = makeMachine(MachineId::AppleIIe);
  ASSERT_TRUE(copy->importState(state.data(), state.size()));
  EXPECT_STREQ(copy->getSlotCardName(2), "ssc");
  EXPECT_EQ(copy->mmu().expansionRomOwner(), 2);
  for (uint16_t a = 0xC800; a < 0xC810; ++a) EXPECT_EQ(copy->peekMemory(a), window[a - 0xC800]) << a;

  // INTC8ROM (the IIe's own $C800 firmware, claimed through slot 3).
  machine->mmu().removeCard(5);
  // The order matters: an access to $CFFF releases the $C800 window, and the one to $C300 then
  // claims it for the internal firmware. The other way round the claim would be dropped again.
  machine->readMemory(0xCFFF);
  machine->readMemory(0xC300);
  ASSERT_TRUE(machine->mmu().switches().intC8Rom);
  const std::vector<uint8_t> internal = save(*machine);
  // Loaded into the copy that still has the window set to slot 2's card, so the load has to
  // replace that mapping as well.
  ASSERT_TRUE(copy->importState(internal.data(), internal.size()));
  EXPECT_TRUE(copy->mmu().switches().intC8Rom);
  for (uint16_t a = 0xC800; a < 0xC810; ++a) EXPECT_EQ(copy->peekMemory(a), machine->peekMemory(a)) << a;
}

TEST(SaveState, SlotKeysParkAndBringBackCards) {
  auto withBoard = makeMachine(MachineId::AppleIIe);
  auto withoutBoard = makeMachine(MachineId::AppleIIe);
  // Together with the parallel card in slot 1 this makes the two machines differ both ways:
  // loading one's state must remove cards and also add one.
  ASSERT_TRUE(withoutBoard->setSlotCard(4, "empty"));
  ASSERT_TRUE(withoutBoard->setSlotCard(6, "empty"));
  ASSERT_TRUE(withoutBoard->setSlotCard(1, "parallel"));
  const std::vector<uint8_t> bare = save(*withoutBoard);
  EXPECT_EQ(bare[walk(bare).driveFlag], 0);

  // Saved before the other state is loaded, as that load takes the Mockingboard and the disk
  // controller out. The last check wants these very bytes back.
  const std::vector<uint8_t> full = save(*withBoard);
  ASSERT_TRUE(withBoard->importState(bare.data(), bare.size()));
  EXPECT_EQ(withBoard->mockingboard(), nullptr);
  EXPECT_EQ(withBoard->diskController(), nullptr);
  EXPECT_NE(withBoard->parallelCard(), nullptr);
  ASSERT_TRUE(withBoard->importState(full.data(), full.size()));
  EXPECT_NE(withBoard->mockingboard(), nullptr);
  EXPECT_NE(withBoard->diskController(), nullptr);
  EXPECT_EQ(withBoard->parallelCard(), nullptr);
  EXPECT_EQ(save(*withBoard), full);
}

// Whether a BASIC program runs after a load comes from the machine itself:
// a machine at its boot screen or at the prompt runs none, one saved in the
// middle of a program runs it.
TEST(SaveState, TheBasicRunStateComesFromTheMachine) {
  auto copy = makeMachine(MachineId::AppleIIe);
  auto bootScreen = makeMachine(MachineId::AppleIIe);
  run(*bootScreen, 0.5);
  // $76 is the high byte of Applesoft's CURLIN, which holds $FF in direct mode. Here it is not $FF
  // although no program runs, so a load that judged by this byte alone would get it wrong.
  ASSERT_NE(bootScreen->peekMemory(0x76), 0xFF) << "Applesoft has not started";
  std::vector<uint8_t> state = save(*bootScreen);
  ASSERT_TRUE(copy->importState(state.data(), state.size()));
  EXPECT_FALSE(copy->basicRunArmed);

  auto prompt = makeMachine(MachineId::AppleIIe);
  run(*prompt, 0.5);
  // No disk is inserted, so the reset is what brings the machine out of its boot attempt and to
  // the BASIC prompt.
  prompt->warmReset();
  ASSERT_TRUE(run(*prompt, 3.0, [&] { return screen(*prompt).find("]") != std::string::npos; }));
  prompt->pasteText("10 GOTO 10\rRUN\r");
  ASSERT_TRUE(run(*prompt, 3.0, [&] { return prompt->basicRunArmed; }));
  run(*prompt, 0.2);
  state = save(*prompt);
  // The same copy takes the three states in turn, so its flag has to go from false to true and
  // back to false; a load that left the old value standing would fail.
  ASSERT_TRUE(copy->importState(state.data(), state.size()));
  EXPECT_TRUE(copy->basicRunArmed);

  prompt->keyDown(3);  // Control-C: BREAK IN 10, back at the prompt
  ASSERT_TRUE(run(*prompt, 3.0, [&] { return !prompt->basicRunArmed; }));
  run(*prompt, 0.2);
  ASSERT_TRUE(prompt->isAtBasicPrompt());
  ASSERT_NE(prompt->peekMemory(0x76), 0xFF) << "CURLIN still names line 10";
  state = save(*prompt);
  ASSERT_TRUE(copy->importState(state.data(), state.size()));
  EXPECT_FALSE(copy->basicRunArmed);
}

TEST(SaveState, HeaderMustMatchAndPalStatesLoadIntoNtsc) {
  auto iie = makeMachine(MachineId::AppleIIe);
  auto iic = makeMachine(MachineId::AppleIIc);
  const std::vector<uint8_t> iieState = save(*iie);
  const std::vector<uint8_t> before = save(*iic);
  EXPECT_FALSE(iic->importState(iieState.data(), iieState.size()));
  // A refusal has to leave no trace, so the IIc's whole state is compared, not just the return
  // value.
  EXPECT_EQ(save(*iic), before);

  auto pal = makeMachine(MachineId::AppleIIe, VideoStandard::PAL);
  run(*pal, 0.3);
  const std::vector<uint8_t> palState = save(*pal);
  // The frame's start cycle is a 64-bit number stored low half first. The high half is widened
  // before the shift, since shifting a 32-bit value by 32 is undefined.
  const uint64_t palStart = loadLE32(palState.data() + 163877) | (uint64_t{loadLE32(palState.data() + 163881)} << 32);
  ASSERT_TRUE(iie->importState(palState.data(), palState.size()));
  // The frame start is brought down to a multiple of the NTSC frame's 17,030 cycles (262 lines of
  // 65). A saved 304,200 would give 304,200 / 17,030 = 17 in whole numbers, so 289,510.
  EXPECT_EQ(iie->getFrameStartCycle(), palStart / 17030 * 17030);
}

TEST(SaveState, DiskNamesComeBackAsPlainNames) {
  REQUIRE_DISK("dos33-system-master.dsk");
  const std::vector<uint8_t> disk = sample("dos33-system-master.dsk");
  // What follows the last slash or backslash is kept. Where that is empty or "..", a fixed name
  // takes its place: "dir/" leaves nothing and becomes "state.dsk".
  struct Case {
    const char* stored;
    const char* loaded;
  } cases[] = {
      {"../../outside/evil.dsk", "evil.dsk"},
      {"C:\\games\\lode.dsk", "lode.dsk"},
      {"..", "state.dsk"},
      {"", "state.dsk"},
      {"dir/", "state.dsk"},
      {"plain.do", "plain.do"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    auto machine = makeMachine(MachineId::AppleIIe);
    ASSERT_TRUE(machine->insertDisk(0, disk.data(), disk.size(), "x.dsk"));
    // The name is put straight into the drive's image, so that the state really holds it and the
    // cleaning seen afterwards cannot be credited to insertDisk.
    machine->diskController()->drives[0]->fileName = c.stored;
    const std::vector<uint8_t> state = save(*machine);
    auto copy = makeMachine(MachineId::AppleIIe);
    ASSERT_TRUE(copy->importState(state.data(), state.size()));
    ASSERT_NE(copy->getDiskFilename(0), nullptr);
    EXPECT_STREQ(copy->getDiskFilename(0), c.loaded);
  }
  // Over-long names are cut to the record's limit, and control characters are dropped while the
  // rest of the name stays.
  EXPECT_EQ(plainDiskFileName(std::string(1000, 'a')).size(), DriveStateRecord::MAX_NAME_BYTES);
  EXPECT_EQ(plainDiskFileName("a\nb\x01.dsk"), "ab.dsk");
}

TEST(SaveState, SectorImageThatNoLongerDecodesIsSavedAsWoz) {
  REQUIRE_DISK("dos33-system-master.dsk");
  const std::vector<uint8_t> disk = sample("dos33-system-master.dsk");
  auto machine = makeMachine(MachineId::AppleIIe);
  ASSERT_TRUE(machine->insertDisk(0, disk.data(), disk.size(), "master.dsk"));
  DiskImage* image = machine->diskController()->drives[0].get();
  image->setQuarterTrack(0);
  // A 5.25-inch track holds roughly 50,000 bit cells, so 60,000 ones go past a full turn and leave
  // no address field to decode.
  for (int i = 0; i < 60000; ++i) image->writeBit(1);  // sync everywhere, no sectors
  size_t length = 0;
  // The sector export has to fail here, otherwise the save below would not reach the case being
  // tested.
  ASSERT_EQ(image->exportData(&length), nullptr);

  const std::vector<uint8_t> state = save(*machine);
  const Sections at = walk(state);
  ASSERT_EQ(state[at.driveFlag], 1);
  ASSERT_EQ(state[at.driveFlag + 1], 1) << "the disk was dropped";
  // The image starts 8 bytes after the drive flag: the flag, the presence byte, two more bytes and
  // the 4-byte image length come first.
  EXPECT_EQ(std::string(state.begin() + at.driveFlag + 8, state.begin() + at.driveFlag + 12), "WOZ2");
  auto copy = makeMachine(MachineId::AppleIIe);
  ASSERT_TRUE(copy->importState(state.data(), state.size()));
  ASSERT_NE(copy->getDiskFilename(0), nullptr);
  EXPECT_EQ(copy->diskController()->drives[0]->getFormatName(), "WOZ 2.0") << "format";
}

// Damaged states: each is refused and the machine goes on exactly as it was.
TEST(SaveState, TruncatedAndDamagedStatesAreRefusedLeavingTheMachineAsItWas) {
  REQUIRE_DISK("dos33-system-master.dsk");
  const std::vector<uint8_t> disk = sample("dos33-system-master.dsk");
  auto source = makeMachine(MachineId::AppleIIe);
  ASSERT_TRUE(source->insertDisk(0, disk.data(), disk.size(), "master.dsk"));
  ASSERT_TRUE(source->setSlotCard(2, "ssc"));
  run(*source, 1.0);
  const std::vector<uint8_t> good = save(*source);
  const Sections at = walk(good);
  const size_t drive0 = at.driveFlag + 1;
  // The presence byte and two more come before the length, hence 3.
  const size_t imageLength = drive0 + 3;
  const size_t image = imageLength + 4;

  // Set up differently from the source, with another card in slot 5 and a disk in the second
  // drive, so that even a partly applied state would change what save returns.
  auto live = makeMachine(MachineId::AppleIIe);
  ASSERT_TRUE(live->setSlotCard(5, "thunderclock"));
  ASSERT_TRUE(live->insertDisk(1, disk.data(), disk.size(), "live.dsk"));
  run(*live, 0.5);
  const std::vector<uint8_t> before = save(*live);

  // The cuts fall in the header, in the fixed part, right at its end, and inside or at the edge of
  // the later sections. At slot[2] + 12 one byte of the SSC's block is left (4 + 3 + 4 = 11 bytes
  // come before it); at slot[4] + 20 the Mockingboard's block is announced but missing altogether.
  const size_t cuts[] = {0,
                         3,
                         11,
                         12,
                         20,
                         28 + 0x8000,
                         FIXED - 1,
                         FIXED,
                         at.slot[2] + 2,
                         at.slot[2] + 12,
                         at.slot[4] + 20,
                         at.driveFlag,
                         drive0 + 1,
                         image + 1000,
                         at.clock,
                         at.mouseFlag};
  for (size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    EXPECT_FALSE(live->importState(good.data(), cut));
    ASSERT_EQ(save(*live), before);
  }

  // Offsets come from the undamaged state. Where a key is overwritten the new one has the same
  // length, as "disk2" and "empty" do, so the sections after it stay in place and the key itself
  // is what must be refused.
  struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
  } damages[] = {
      {"magic", [](std::vector<uint8_t>& s) { s[1] ^= 0x01; }},
      {"version", [](std::vector<uint8_t>& s) { s[4] = 8; }},
      {"model", [](std::vector<uint8_t>& s) { s[8] = 1; }},
      {"slot key length", [&](std::vector<uint8_t>& s) { storeLE32(s.data() + at.slot[5], 0xFFFFFFF0u); }},
      {"slot key unknown", [&](std::vector<uint8_t>& s) { s[at.slot[2] + 4] ^= 0x20; }},
      {"card in a slot it cannot go",
       [&](std::vector<uint8_t>& s) { std::memcpy(s.data() + at.slot[5] + 4, "disk2", 5); }},
      {"card state length", [&](std::vector<uint8_t>& s) { storeLE32(s.data() + at.slot[4] + 16, 0x7FFFFFFFu); }},
      {"card state too short for the card",
       [&](std::vector<uint8_t>& s) {
         // The SSC's 280-byte block announced as 2 bytes: the rest is read as
         // the next slot's key length and refused there or by the card.
         storeLE32(s.data() + at.slot[2] + 7, 2);
       }},
      {"drive image length", [&](std::vector<uint8_t>& s) { storeLE32(s.data() + imageLength, 0xFFFFFFFFu); }},
      {"drive image content",
       [&](std::vector<uint8_t>& s) {
         // A WOZ signature with nothing valid after it.
         std::memset(s.data() + image, 0x55, 256);
         std::memcpy(s.data() + image, "WOZ2\xFF\x0A\x0D\x0A", 8);
       }},
      {"mouse interface on a IIe", [&](std::vector<uint8_t>& s) { s[at.mouseFlag] = 1; }},
      {"drives without a controller",
       [&](std::vector<uint8_t>& s) { std::memcpy(s.data() + at.slot[6] + 4, "empty", 5); }},
      {"card block its card refuses, its length consistent",
       [&](std::vector<uint8_t>& s) {
         // The length field is rewritten to 10 along with the block, so the sections still line up
         // and the refusal has to come from the card's own check.
         const std::vector<uint8_t> block = cardBlock(s, 4);
         s = withCardBlock(s, 4, std::vector<uint8_t>(block.begin(), block.begin() + 10));
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    // A fresh copy for each case keeps the damages apart, while the live machine is the same
    // throughout, so a trace left by any refusal would show in the comparison.
    std::vector<uint8_t> bad = good;
    damage.apply(bad);
    EXPECT_FALSE(live->importState(bad.data(), bad.size()));
    ASSERT_EQ(save(*live), before);
  }

  // Bit flips across the variable part: each is refused or loads whole.
  for (size_t at2 = FIXED; at2 < good.size(); at2 += 997) {
    std::vector<uint8_t> flipped = good;
    flipped[at2] ^= static_cast<uint8_t>(1u << (at2 % 8));
    // A new machine for each flip, because a flip in a place such as the disk's data may be
    // accepted and would then change the machine for the next round.
    auto scratch = makeMachine(MachineId::AppleIIe);
    const std::vector<uint8_t> scratchBefore = save(*scratch);
    if (!scratch->importState(flipped.data(), flipped.size())) {
      ASSERT_EQ(save(*scratch), scratchBefore) << at2;
    }
  }

  // The live machine still runs on as it would have.
  ASSERT_TRUE(live->importState(good.data(), good.size()));
  // The good state must take full effect after all the refusals: the SSC arrives in slot 2 and the
  // clock card leaves slot 5.
  EXPECT_STREQ(live->getSlotCardName(2), "ssc");
  EXPECT_STREQ(live->getSlotCardName(5), "empty");
}

}  // namespace
}  // namespace k7m
