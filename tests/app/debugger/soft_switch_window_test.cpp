// ctest-labels: real
#include "app/debugger/soft_switch_window.h"

#include <gtest/gtest.h>

#include "core/machine_debug.h"
#include "core/machine_profile.h"
#include "host/emulation.h"
#include "support/testdata.h"

namespace k7m::native {
namespace {

// REGISTER carries the address $C029 and serves the value comparisons. BIT carries 0 in that place
// and is used only for on and off breakpoints.
const SoftSwitchInfo REGISTER{"newvideo", "NEWVIDEO", "Video", "$C029", "New video", 0xC029, 0};
const SoftSwitchInfo BIT{"page2", "PAGE2", "Display Mode", "$C054/55", "Display page 2", 0, 5};

TEST(SoftSwitchWindow, ValueAndMaskFields) {
  struct Row {
    const char* value;
    const char* mask;
    bool valid;
    uint8_t storedValue;
  };
  // The stored value is already masked: $1F with mask $F0 gives $10. Spaces and a "$" before the
  // digits are accepted, but a field needs at least one digit, and a mask of 0 is refused, since
  // it would compare no bits.
  const Row ROWS[] = {
      {"1F", "F0", true, 0x10}, {"$", "FF", false, 0}, {"", "FF", false, 0},   {"1F", "0", false, 0},
      {" $7", "FF", true, 7},   {"G1", "FF", false, 0}, {"1F", "$", false, 0},
  };
  for (const Row& row : ROWS) {
    SCOPED_TRACE(std::string(row.value) + " / " + row.mask);
    const std::optional<Breakpoint> made = SoftSwitchWindow::valueBreakpoint(REGISTER, row.value, row.mask);
    ASSERT_EQ(made.has_value(), row.valid);
    if (!made) continue;
    EXPECT_EQ(made->kind, Breakpoint::Switch);
    EXPECT_EQ(made->switchName, "newvideo");
    EXPECT_EQ(made->switchEquals, 1);
    EXPECT_EQ(made->switchValue, row.storedValue);
    EXPECT_EQ(made->coreId, -1);
  }
  // $100 is 256, one more than a byte holds.
  EXPECT_FALSE(SoftSwitchWindow::fieldValue("100"));
}

TEST(SoftSwitchWindow, TurnsOnTogglesAndOldSettingsLinesReachTheList) {
  Emulation emulation;
  Breakpoints list;
  SoftSwitchWindow window{emulation, list};
  const Breakpoint on = SoftSwitchWindow::spec(BIT, true, 1, 255);
  list.toggle(on);
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].beamLine, -1);
  // Toggling an equal breakpoint again removes it instead of adding a second one.
  list.toggle(on);
  EXPECT_TRUE(list.items.empty());

  std::string saved;
  Breakpoints other;
  other.add(SoftSwitchWindow::spec(BIT, false, 0, 255));
  other.writeSettings(saved);
  // Feeds the saved text one line at a time, without its line end, as a settings reader would.
  for (size_t from = 0, end; (end = saved.find('\n', from)) != std::string::npos; from = end + 1)
    window.readSetting(saved.substr(from, end - from).c_str());
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].switchName, "page2");
  std::string none;
  // The window still reads such lines into the shared list but writes none itself, so a breakpoint
  // is not saved twice.
  window.writeSettings(none);
  EXPECT_TRUE(none.empty());
}

TEST(SoftSwitchWindow, FollowsASwitchTheGuestFlips) {
  if (!isMachineRunnable(MachineId::AppleIIe))
    GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2e-enhanced.rom").string();
  Emulation emulation;
  Breakpoints list;
  SoftSwitchWindow window{emulation, list};
  // $0300: STA $C055 (page 2 on), then a loop.
  const uint8_t program[] = {0x8D, 0x55, 0xC0, 0x4C, 0x03, 0x03};
  emulation.withMachine([&](host::MachineHost& host) {
    host.setMachine(MachineId::AppleIIe);
    host.reset();
    // About 35 frames of 17030 cycles, so the machine has run for a while after the reset before
    // the first snapshot.
    host.runCycles(600000);
  });
  window.setMachine();
  const SoftSwitchInfo* page2 = findSoftSwitch(window.switches, "page2");
  ASSERT_NE(page2, nullptr);
  window.take();
  EXPECT_FALSE(window.isOn(*page2));
  EXPECT_FALSE(window.stoppedOnSwitch);

  // A breakpoint on the switch stops the machine at the guest's write; the
  // very next snapshot shows the switch on and the stop.
  list.add(SoftSwitchWindow::spec(*page2, false, 0, 255));
  emulation.withMachine([&](host::MachineHost& host) {
    // The list goes to the machine before the program starts, because the write to $C055 is the
    // program's very first instruction.
    list.apply(*host.debug(), host.softSwitches());
    host.startProgram(program, sizeof program, 0x0300, 0x0300);
    host.runCycles(17030);  // one frame
  });
  window.take();
  EXPECT_TRUE(window.paused);
  EXPECT_TRUE(window.isOn(*page2));
  EXPECT_TRUE(window.stoppedOnSwitch);
  EXPECT_EQ(window.hitId, list.items[0].coreId);
  EXPECT_FALSE(window.hitText.empty());

  // Emptying the list does not reach the machine by itself: apply() has to hand over the empty
  // list before the machine runs on. The guest is then in its JMP $0303 loop and does not write
  // the switch again.
  list.items.clear();
  emulation.withMachine([&](host::MachineHost& host) {
    list.apply(*host.debug(), host.softSwitches());
    host.setPaused(false);
    host.runCycles(17030);
  });
  window.take();
  EXPECT_FALSE(window.paused);
  EXPECT_FALSE(window.stoppedOnSwitch);
  EXPECT_EQ(window.hitId, -1);
  EXPECT_TRUE(window.hitText.empty());
}

}  // namespace
}  // namespace k7m::native
