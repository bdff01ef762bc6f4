// ctest-labels: real
// The ROM's built-in diagnostics on the whole machine. Control, Option and
// Open Apple held as the machine comes out of reset start them; they run
// their tests one by one, showing the number of the test under way on the
// bottom line, and stop at the first that fails ("System Bad: ttxxxxxx", tt
// its number). Test 5 counts the passes of a loop between two changes of
// the vertical counter, once at each speed, and accepts only a narrow band:
// it fails when the charge for fast and slow cycles is a few per cent off.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/iigs/iigs_machine.h"
#include "core/roms/roms.h"
#include "support/testdata.h"

namespace k7m::iigs {
namespace {

constexpr int32_t QUARTER_SECOND = static_cast<int32_t>(IIgsMemory::QUARTER_SECOND_CYCLES);

// The number of the test the bottom line shows: the first two of its eight
// hex digits, or -1 while it shows none.
int shownTest(const std::string& line) {
  size_t run = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    run = std::isxdigit(static_cast<unsigned char>(line[i])) ? run + 1 : 0;
    if (run == 8) return static_cast<int>(std::strtol(line.substr(i - 7, 2).c_str(), nullptr, 16));
  }
  return -1;
}

TEST(IIgsSelfTest, TheDiagnosticsPassTheSpeedTest) {
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2gs-rom01.rom"));
  const auto rom = tessan::test::readBytes(tessan::test::romPath("apple2gs-rom01.rom"));
  ASSERT_TRUE(rom);
  auto machine = std::make_unique<IIgsMachine>(1024 * 1024);
  machine->init(rom->data(), rom->size(), roms::ROM_CHAR.data(), roms::ROM_CHAR.size());
  // Control, then Open Apple and Option (the Apple keys on the left and the
  // right), held as the machine comes out of reset.
  machine->handleRawKeyDown(17, false, true, false, false, false, 1);
  machine->handleRawKeyDown(18, false, true, true, false, false, 1);
  machine->handleRawKeyDown(18, false, true, true, false, false, 2);

  // The tests before the speed test take about 35 seconds.
  int test = -1;
  std::string line;
  for (int quarter = 0; quarter < 4 * 60 && test <= 5; ++quarter) {
    machine->runCycles(QUARTER_SECOND);
    line = machine->screenText(23, 0, 23, 39);
    if (line.find("System") != std::string::npos) break;
    test = std::max(test, shownTest(line));
  }
  // Past the speed test, or stopped by a later one.
  EXPECT_TRUE(line.find("System Good") != std::string::npos || shownTest(line) > 5) << line;
}

}  // namespace
}  // namespace k7m::iigs
