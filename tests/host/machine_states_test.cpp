// ctest-labels: real
// Save states of both machines through the host: machines saved while a
// disk is being read resume exactly, running beside the original frame for
// frame and sample for sample, and every kind of block device comes back
// whole, however large its image.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/block_device.h"
#include "core/disk/disk_controller.h"
#include "core/disk/smartport_card.h"
#include "core/iigs/iigs_machine.h"
#include "core/iigs/iigs_memory.h"
#include "host/machine_host.h"
#include "support/testdata.h"

namespace {

using k7m::BlockDevice;
using k7m::MachineId;
using k7m::SmartPortCard;
using k7m::host::MachineHost;

constexpr int CHUNK = 800;  // 1/60 second at 48,000 samples a second

std::vector<uint8_t> save(MachineHost& host) {
  size_t size = 0;
  const uint8_t* bytes = host.exportState(&size);
  return bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{};
}

std::vector<uint8_t> testDisk(const std::string& name) {
  const auto bytes = tessan::test::readBytes(tessan::test::testdataPath("disks/" + name));
  return bytes ? *bytes : std::vector<uint8_t>{};
}

bool runnable(MachineId id) { return k7m::isMachineRunnable(id); }

void runChunks(MachineHost& host, int chunks) {
  std::vector<float> audio(2 * CHUNK);
  for (int i = 0; i < chunks; ++i) host.generateStereoAudioSamples(audio.data(), CHUNK);
}

std::unique_ptr<MachineHost> makeHost(MachineId id) {
  auto host = std::make_unique<MachineHost>();
  if (!host->setMachine(id)) return nullptr;
  return host;
}

// Loads `state` into a fresh machine of the same model: the load must take,
// and saving the copy must give the very same bytes.
std::unique_ptr<MachineHost> restoredCopy(MachineId id, const std::vector<uint8_t>& state) {
  auto copy = makeHost(id);
  EXPECT_TRUE(copy->importState(state.data(), state.size()));
  const std::vector<uint8_t> again = save(*copy);
  EXPECT_EQ(again.size(), state.size());
  EXPECT_TRUE(again == state) << "save, load, save must give the same bytes";
  return copy;
}

// Original and copy run side by side: the same cycles and the same picture
// after every chunk, the same samples after the first (the speaker's
// filters are not part of a state and settle within it).
void expectRunInStep(MachineHost& original, MachineHost& copy, double seconds) {
  std::vector<float> a(2 * CHUNK), b(2 * CHUNK);
  const int chunks = static_cast<int>(seconds * 60);
  for (int chunk = 0; chunk < chunks; ++chunk) {
    original.generateStereoAudioSamples(a.data(), CHUNK);
    copy.generateStereoAudioSamples(b.data(), CHUNK);
    ASSERT_EQ(original.totalCycles(), copy.totalCycles()) << "chunk " << chunk;
    ASSERT_EQ(original.framebufferSize(), copy.framebufferSize());
    ASSERT_EQ(0, std::memcmp(original.framebuffer(), copy.framebuffer(), original.framebufferSize()))
        << "picture, chunk " << chunk;
    if (chunk == 0) continue;
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-4f) << "chunk " << chunk << ", sample " << i;
  }
  EXPECT_EQ(original.screenText(), copy.screenText());
}

// ---------------------------------------------------------------------------
// Saved in the middle of reading a disk

struct MidRead {
  const char* name;
  MachineId id;
  bool threeInch;
  const char* disk;
  // The II Plus flashes its text on a frame count of its own, which a state
  // does not hold: its pictures are not compared.
  bool comparePictures = true;
};

void PrintTo(const MidRead& c, std::ostream* out) { *out << c.name; }

bool motorOn(MachineHost& host, bool threeInch) {
  return threeInch ? host.is35MotorOn(0) : host.diskController()->isFiveInchMotorOn();
}

class SavedMidRead : public ::testing::TestWithParam<MidRead> {};

TEST_P(SavedMidRead, ResumesExactlyForTenSeconds) {
  const MidRead& c = GetParam();
  if (!runnable(c.id)) GTEST_SKIP() << "missing firmware for model " << static_cast<int>(c.id);
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath(std::string("disks/") + c.disk));
  const std::vector<uint8_t> disk = testDisk(c.disk);

  auto original = makeHost(c.id);
  ASSERT_NE(original, nullptr);
  ASSERT_TRUE(c.threeInch ? original->insert35Disk(0, disk.data(), disk.size(), c.disk)
                          : bool(original->insertDisk(0, disk.data(), disk.size(), c.disk)));
  int chunks = 0;
  while (!motorOn(*original, c.threeInch) && chunks < 60 * 60) {
    runChunks(*original, 1);
    ++chunks;
  }
  ASSERT_TRUE(motorOn(*original, c.threeInch)) << "the drive never started";
  // Well into the read, the motor still on.
  runChunks(*original, 23);
  ASSERT_TRUE(motorOn(*original, c.threeInch));

  const std::vector<uint8_t> state = save(*original);
  auto copy = restoredCopy(c.id, state);
  ASSERT_FALSE(::testing::Test::HasFailure());
  if (!c.comparePictures) {
    // The II Plus: cycles and sound in step, and the same text at the end.
    std::vector<float> a(2 * CHUNK), b(2 * CHUNK);
    for (int chunk = 0; chunk < 600; ++chunk) {
      original->generateStereoAudioSamples(a.data(), CHUNK);
      copy->generateStereoAudioSamples(b.data(), CHUNK);
      ASSERT_EQ(original->totalCycles(), copy->totalCycles());
      for (size_t i = 0; chunk > 0 && i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-4f) << chunk;
    }
    EXPECT_EQ(original->screenText(), copy->screenText());
    return;
  }
  expectRunInStep(*original, *copy, 10.0);
}

const MidRead MID_READS[] = {
    {"IIeDos33Master", MachineId::AppleIIe, false, "dos33-system-master.dsk"},
    {"IIeWoz2", MachineId::AppleIIe, false, "dos33-master-woz2.woz"},
    {"IIeWoz21WithFluxTracks", MachineId::AppleIIe, false, "prodos-flux-woz21.woz"},
    {"IIcDos33Master", MachineId::AppleIIc, false, "dos33-system-master.dsk"},
    {"IIPlusWoz1", MachineId::AppleIIPlus, false, "dos33-master-woz1.woz", false},
    {"IIgsProDOSFromTheFiveInchDrive", MachineId::AppleIIgs, false, "prodos-2.4.3.po"},
    {"IIgsSystemDiskFromTheThreeInchDrive", MachineId::AppleIIgs, true, "iigs-system-35.woz"},
};

INSTANTIATE_TEST_SUITE_P(EveryDrive, SavedMidRead, ::testing::ValuesIn(MID_READS),
                         [](const ::testing::TestParamInfo<MidRead>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Block devices

enum class Port { IIeSlot7, IIgsBuiltIn, IIgsSlot7 };

struct BlockCase {
  const char* name;
  Port port;
  size_t blocks;
};

void PrintTo(const BlockCase& c, std::ostream* out) { *out << c.name; }

MachineId modelOf(Port port) { return port == Port::IIeSlot7 ? MachineId::AppleIIe : MachineId::AppleIIgs; }

SmartPortCard* cardOf(MachineHost& host, Port port) {
  if (port == Port::IIgsSlot7) return dynamic_cast<SmartPortCard*>(host.iigs->memory->cards[7].get());
  return host.smartPort();
}

// ProDOS's boot volume at the start of an image of `blocks` blocks, so that
// every size starts the machine the same way.
std::vector<uint8_t> volumeOf(const std::vector<uint8_t>& prodos, size_t blocks) {
  std::vector<uint8_t> image(blocks * BlockDevice::BLOCK_SIZE, 0);
  std::copy_n(prodos.begin(), std::min(prodos.size(), image.size()), image.begin());
  return image;
}

class BlockDeviceState : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockDeviceState, ComesBackWholeAndRunsOn) {
  const BlockCase& c = GetParam();
  const MachineId id = modelOf(c.port);
  if (!runnable(id)) GTEST_SKIP() << "missing firmware for model " << static_cast<int>(id);
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/blank-800k.po"));
  const std::vector<uint8_t> unit1 = volumeOf(testDisk("prodos-2.4.3.po"), c.blocks);
  const std::vector<uint8_t> unit2 = testDisk("blank-800k.po");

  auto original = makeHost(id);
  ASSERT_NE(original, nullptr);
  if (c.port != Port::IIgsBuiltIn) {
    ASSERT_TRUE(original->setSlotCard(7, "smartport"));
  }
  SmartPortCard* card = cardOf(*original, c.port);
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(card->insertImage(0, unit1.data(), unit1.size(), "volume.hdv"));
  ASSERT_TRUE(card->insertImage(1, unit2.data(), unit2.size(), "blank.po"));
  runChunks(*original, 60);
  // A change not yet written back: the state must carry it and its mark.
  std::vector<uint8_t> block(BlockDevice::BLOCK_SIZE, 0x5A);
  const uint16_t last = static_cast<uint16_t>(c.blocks - 1);
  ASSERT_TRUE(card->units[0].writeBlock(last, block.data()));

  const std::vector<uint8_t> state = save(*original);
  ASSERT_GT(state.size(), c.blocks * BlockDevice::BLOCK_SIZE);
  auto copy = restoredCopy(id, state);
  ASSERT_FALSE(::testing::Test::HasFailure());
  if (c.port != Port::IIgsBuiltIn) {
    EXPECT_EQ(copy->slotCard(7), "smartport");
  }
  SmartPortCard* restored = cardOf(*copy, c.port);
  ASSERT_NE(restored, nullptr);
  for (int unit = 0; unit < 2; ++unit) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(restored->units[unit].data, card->units[unit].data);
    EXPECT_EQ(restored->units[unit].fileName, card->units[unit].fileName);
    EXPECT_EQ(restored->units[unit].modified, card->units[unit].modified);
    EXPECT_EQ(restored->units[unit].blockCount, card->units[unit].blockCount);
  }
  EXPECT_TRUE(restored->units[0].modified);
  std::vector<uint8_t> read(BlockDevice::BLOCK_SIZE);
  ASSERT_TRUE(restored->units[0].readBlock(last, read.data()));
  EXPECT_EQ(read, block);
  expectRunInStep(*original, *copy, 3.0);
}

const BlockCase BLOCK_CASES[] = {
    {"IIeCard140K", Port::IIeSlot7, 280},
    {"IIeCard800K", Port::IIeSlot7, 1600},
    {"IIeCard32M", Port::IIeSlot7, 65535},
    {"IIgsBuiltIn140K", Port::IIgsBuiltIn, 280},
    {"IIgsBuiltIn800K", Port::IIgsBuiltIn, 1600},
    {"IIgsBuiltIn32M", Port::IIgsBuiltIn, 65535},
    {"IIgsCard32M", Port::IIgsSlot7, 65535},
};

INSTANTIATE_TEST_SUITE_P(EveryBlockDevice, BlockDeviceState, ::testing::ValuesIn(BLOCK_CASES),
                         [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Typing after a load

// Runs until the screen shows `text`, for at most `seconds`.
bool runUntilShown(MachineHost& host, const std::string& text, double seconds) {
  for (int chunk = 0; chunk < static_cast<int>(seconds * 60); ++chunk) {
    runChunks(host, 1);
    if (host.screenText().find(text) != std::string::npos) return true;
  }
  return false;
}

// A key down and up through the host, as the keyboard routing sends it,
// with time for the guest to read it.
void press(MachineHost& host, int code, int chunks = 3) {
  host.handleRawKeyDown(code, false, false, false, false, true, 0);
  runChunks(host, chunks);
  host.handleRawKeyUp(code, false, false, false, false, 0);
  runChunks(host, chunks);
}

void typeLine(MachineHost& host, const std::string& text) {
  for (const char c : text) press(host, c);
  press(host, 13);
}

struct TypedCase {
  const char* name;
  MachineId id;
  // Boots ProDOS from the 5.25-inch drive into BASIC.SYSTEM rather than
  // leaving the boot search with Control-Reset.
  bool basicSystem;
};

void PrintTo(const TypedCase& c, std::ostream* out) { *out << c.name; }

class TypedAfterLoad : public ::testing::TestWithParam<TypedCase> {};

// The first command typed after a load runs like any other.
TEST_P(TypedAfterLoad, TheFirstCommandRuns) {
  const TypedCase& c = GetParam();
  if (!runnable(c.id)) GTEST_SKIP() << "missing firmware for model " << static_cast<int>(c.id);
  auto original = makeHost(c.id);
  if (c.basicSystem) {
    TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
    const std::vector<uint8_t> prodos = testDisk("prodos-2.4.3.po");
    ASSERT_TRUE(original->insertDisk(0, prodos.data(), prodos.size(), "prodos.po"));
    ASSERT_TRUE(runUntilShown(*original, "BITSY  BYE", 40)) << original->screenText();
    runChunks(*original, 120);
    for (int i = 0; i < 3; ++i) press(*original, 40, 8);  // down to BASIC.SYSTEM
    press(*original, 13, 8);
  } else {
    runChunks(*original, 30);
    original->warmReset();
  }
  ASSERT_TRUE(runUntilShown(*original, "]", 20)) << original->screenText();
  runChunks(*original, 30);
  typeLine(*original, "PRINT 7");
  ASSERT_TRUE(runUntilShown(*original, "\n7", 5)) << original->screenText();
  runChunks(*original, 30);

  const std::vector<uint8_t> state = save(*original);
  auto copy = makeHost(c.id);
  runChunks(*copy, 30);
  ASSERT_TRUE(copy->importState(state.data(), state.size()));
  typeLine(*copy, "PRINT 42");
  EXPECT_TRUE(runUntilShown(*copy, "\n42", 5)) << copy->screenText();
  EXPECT_EQ(copy->screenText().find("ERROR"), std::string::npos) << copy->screenText();
}

const TypedCase TYPED_CASES[] = {
    {"IIe", MachineId::AppleIIe, false},
    {"IIc", MachineId::AppleIIc, false},
    {"IIPlus", MachineId::AppleIIPlus, false},
    {"IIeUnderBasicSystem", MachineId::AppleIIe, true},
    {"IIgsUnderBasicSystem", MachineId::AppleIIgs, true},
};

INSTANTIATE_TEST_SUITE_P(EveryModel, TypedAfterLoad, ::testing::ValuesIn(TYPED_CASES),
                         [](const ::testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Saved while stopped at a breakpoint

struct StopCase {
  const char* name;
  MachineId id;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class SavedAtABreakpoint : public ::testing::TestWithParam<StopCase> {};

// The copy is stopped where the original stopped, with the same hit to tell,
// and shows at once the picture memory makes; let go, both run on alike.
// A running machine's state has no stop in it.
TEST_P(SavedAtABreakpoint, ComesBackStoppedThere) {
  const StopCase& c = GetParam();
  if (!runnable(c.id)) GTEST_SKIP() << "missing firmware for model " << static_cast<int>(c.id);
  auto original = makeHost(c.id);
  runChunks(*original, 40);
  const std::vector<uint8_t> running = save(*original);
  // The firmware is in a loop by now: the address it is at comes round again.
  const uint32_t at = original->cpuState().pc | (uint32_t(original->cpuState().pbr) << 16);
  original->debug()->addBreakpoint(at);
  for (int i = 0; i < 60 && !original->isPaused(); ++i) runChunks(*original, 1);
  ASSERT_TRUE(original->isPaused());
  ASSERT_TRUE(original->debug()->breakpointHit);
  original->consumeFrameSamples();
  const std::vector<uint8_t> state = save(*original);
  original->forceRenderFrame();

  auto copy = restoredCopy(c.id, state);
  EXPECT_TRUE(copy->isPaused());
  EXPECT_TRUE(copy->debug()->breakpointHit);
  EXPECT_EQ(copy->debug()->breakpointHitAddress, at);
  EXPECT_EQ(copy->debug()->stopLoadedAt, copy->debug()->runCount) << "a loaded stop, not a new one";
  EXPECT_EQ(copy->cpuState().pc, original->cpuState().pc);
  EXPECT_EQ(copy->cpuState().a, original->cpuState().a);
  EXPECT_EQ(copy->consumeFrameSamples(), 1) << "the picture goes out at once";
  ASSERT_EQ(copy->framebufferSize(), original->framebufferSize());
  EXPECT_EQ(0, std::memcmp(copy->framebuffer(), original->framebuffer(), original->framebufferSize()));
  runChunks(*copy, 3);
  EXPECT_EQ(copy->totalCycles(), original->totalCycles()) << "a stopped copy stays stopped";

  // The breakpoint is the host's to arm again, as the debugger does.
  copy->debug()->addBreakpoint(at);
  original->setPaused(false);
  copy->setPaused(false);
  std::vector<float> a(2 * CHUNK), b(2 * CHUNK);
  original->generateStereoAudioSamples(a.data(), CHUNK);
  copy->generateStereoAudioSamples(b.data(), CHUNK);
  EXPECT_EQ(original->totalCycles(), copy->totalCycles());
  EXPECT_EQ(original->isPaused(), copy->isPaused());
  EXPECT_NE(copy->debug()->stopLoadedAt, copy->debug()->runCount) << "resumed: a stop now is a new one";

  auto fromRunning = restoredCopy(c.id, running);
  EXPECT_FALSE(fromRunning->isPaused());
  EXPECT_FALSE(fromRunning->debug()->breakpointHit);
  EXPECT_NE(fromRunning->debug()->stopLoadedAt, fromRunning->debug()->runCount);
}

const StopCase STOP_CASES[] = {
    {"IIe", MachineId::AppleIIe},
    {"IIc", MachineId::AppleIIc},
    {"IIPlus", MachineId::AppleIIPlus},
    {"IIgs", MachineId::AppleIIgs},
};

INSTANTIATE_TEST_SUITE_P(EveryModel, SavedAtABreakpoint, ::testing::ValuesIn(STOP_CASES),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
