// ctest-labels: real
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/disk/iwm.h"
#include "core/machine/emulator.h"
#include "support/testdata.h"

// The IIc's own firmware boots its disks through the IWM in slot 6, to the
// same screens the IIe reaches through its Disk II card.

namespace k7m {
namespace {

// Boots disk images on an emulated IIc and judges the result by the text on its screen. Each boot
// test builds a fresh machine, inserts an image, then runs it in blocks of audio until the
// expected text shows or a limit in emulated cycles passes. The first test checks only which disk
// controller the machine holds.
constexpr uint64_t SECOND = 1023000;

std::unique_ptr<Emulator> makeIIc() {
  auto machine = std::make_unique<Emulator>(MachineId::AppleIIc, VideoStandard::NTSC);
  machine->init();
  return machine;
}

std::string screen(Emulator& machine) { return machine.readScreenText(0, 0, 23, 79); }

// Looks at the screen after each block, so it returns soon after the text appears. The limit
// counts the machine's own cycles, not wall time: 20 seconds is 20,460,000 of them.
bool runUntilScreenShows(Emulator& machine, const std::string& text, double seconds) {
  std::vector<float> audio(800 * 2);
  const uint64_t limit = machine.currentCycle() + static_cast<uint64_t>(seconds * SECOND);
  while (machine.currentCycle() < limit) {
    machine.generateStereoAudioSamples(audio.data(), 800);
    if (screen(machine).find(text) != std::string::npos) return true;
  }
  return false;
}

// Skips the newlines at the end, then tests the first character of the last line left. For
// "A\n]\n\n", end is 2 and lineStart is 1, so the character at 2 is compared and matches. A screen
// of newlines alone is no prompt.
bool lastLineIsPrompt(Emulator& machine) {
  const std::string text = screen(machine);
  const size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return false;
  const size_t lineStart = text.rfind('\n', end);
  return text.compare(lineStart == std::string::npos ? 0 : lineStart + 1, 1, "]") == 0;
}

bool insertDisk(Emulator& machine, const char* name) {
  auto bytes = tessan::test::readBytes(tessan::test::testdataPath(std::string("disks/") + name));
  return bytes && machine.diskController() &&
         machine.diskController()->insertDisk(0, bytes->data(), bytes->size(), name);
}

#define REQUIRE_IIC_ROM() TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2c.rom"))

TEST(IIcDiskController, SlotSixHoldsAnIwmWithItsFiveInchSideSelected) {
  auto machine = makeIIc();
  // The cast gives null for any other controller, and the assertion below stops the test before
  // the pointer is used.
  auto* iwm = dynamic_cast<IWM*>(machine->diskController());
  ASSERT_NE(iwm, nullptr);
  EXPECT_STREQ(iwm->getName(), "IWM");
  EXPECT_TRUE(iwm->fiveInchSelected());
}

class IIcDos33Boot : public ::testing::TestWithParam<const char*> {};

TEST_P(IIcDos33Boot, GreetsAndPrompts) {
  REQUIRE_IIC_ROM();
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath(std::string("disks/") + GetParam()));
  auto machine = makeIIc();
  ASSERT_TRUE(insertDisk(*machine, GetParam()));
  ASSERT_TRUE(runUntilScreenShows(*machine, "DOS VERSION 3.3", 20.0)) << screen(*machine);
  std::vector<float> audio(1600);
  // The greeting can show before the prompt does, so the machine runs on for up to 900 more
  // blocks.
  for (int i = 0; i < 900 && !lastLineIsPrompt(*machine); ++i) machine->generateStereoAudioSamples(audio.data(), 800);
  EXPECT_TRUE(lastLineIsPrompt(*machine)) << screen(*machine);
}

INSTANTIATE_TEST_SUITE_P(Images, IIcDos33Boot,
                         ::testing::Values("dos33-system-master.dsk", "dos33-master-woz1.woz",
                                           "dos33-master-woz2.woz"));

TEST(IIcBoot, ProDOSListsItsVolume) {
  REQUIRE_IIC_ROM();
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
  auto machine = makeIIc();
  ASSERT_TRUE(insertDisk(*machine, "prodos-2.4.3.po"));
  EXPECT_TRUE(runUntilScreenShows(*machine, "BASIC.SYSTEM", 20.0)) << screen(*machine);
  // Checked without running further, so both texts must share one screen.
  EXPECT_NE(screen(*machine).find("BITSY  BYE"), std::string::npos) << screen(*machine);
}

}  // namespace
}  // namespace k7m
