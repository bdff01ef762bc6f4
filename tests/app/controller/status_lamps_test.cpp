// ctest-labels: real
// The status bar's drive lamps as the controller gathers them, without a
// window: a SmartPort device lights while the guest transfers blocks, red
// while it writes, and an idle device shows its disk and nothing more.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/controller/app.h"
#include "app/headless_ui.h"
#include "app/platform/file_helpers.h"
#include "core/cpu6502.h"
#include "core/disk/smartport_card.h"
#include "core/machine/emulator.h"
#include "host/machine_host.h"
#include "support/temp_folder.h"
#include "support/testdata.h"

using namespace k7m;
using namespace k7m::native;

namespace {

// The lamps of the SmartPort's two devices, as "HD n" plus what is lit.
std::vector<std::string> hardDriveLamps(const App& app) {
  std::vector<std::string> out;
  for (const DriveLamp& lamp : app.statusFacts().lamps) {
    if (lamp.label.rfind("HD ", 0) != 0) continue;
    out.push_back(lamp.label + (lamp.present ? " present" : "") + (lamp.active ? " active" : "") +
                  (lamp.writing ? " writing" : ""));
  }
  return out;
}

}  // namespace

TEST(StatusLamps, AnIdleSmartPortDeviceShowsOnlyItsDisk) {
  if (!isMachineRunnable(MachineId::AppleIIe)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  const auto volume = tessan::test::testdataPath("disks/prodos-2.4.3.po");
  TESSAN_REQUIRE_FILE(volume);
  tessan::test::TempFolder tmp;
  HeadlessUi ui;
  auto app = std::make_unique<App>(tmp.path(), Platform{});
  app->emulation.setMachine(MachineId::AppleIIe);
  app->emulation.setPowered(true);
  app->currentProfile = &APPLE_IIE_PROFILE;
  app->started = true;
  ASSERT_TRUE(app->emulation.withMachine([](host::MachineHost& host) { return host.setSlotCard(7, "smartport"); }));
  HardDrives& drives = *app->media.hardDrives;
  double time = 10.0;
  drives.clock = [&time] { return time; };
  // The machine runs for a frame, then the panel takes its frame.
  const auto frame = [&] {
    app->emulation.withMachine([](host::MachineHost& host) {
      host.runCycles(17'030);
      return 0;
    });
    time += 1.0 / 60;
    drives.update(time);
  };
  const std::string path = tmp / "Volume.po";
  const std::vector<uint8_t> bytes = *tessan::test::readBytes(volume);
  ASSERT_TRUE(writeFile(path, bytes.data(), bytes.size()));
  drives.insertFile(0, path);
  ASSERT_TRUE(drives.hasImage(0));

  // The guest writes a block through the card's ProDOS driver, then loops.
  const std::vector<uint8_t> program = {
      0xA9, 0x02, 0x85, 0x42,  // LDA #2; STA $42: WRITE
      0xA9, 0x70, 0x85, 0x43,  // LDA #$70; STA $43: slot 7, drive 1
      0xA9, 0x00, 0x85, 0x44,  // buffer $1000
      0xA9, 0x10, 0x85, 0x45,  //
      0xA9, 0xC8, 0x85, 0x46,  // block 200
      0xA9, 0x00, 0x85, 0x47,  //
      0x20, 0x0A, 0xC7,        // JSR $C70A
      0x4C, 0x1B, 0x03,        // JMP $031B
  };
  // The firmware starts ProDOS from the card: its reads light the lamp.
  bool reading = false;
  for (int i = 0; i < 600 && !reading; ++i) {
    frame();
    reading = hardDriveLamps(*app) == std::vector<std::string>{"HD 1 present active", "HD 2"};
  }
  EXPECT_TRUE(reading);
  app->emulation.withMachine([&program](host::MachineHost& host) {
    for (size_t i = 0; i < program.size(); ++i) host.emulator->writeMemory(uint16_t(0x0300 + i), program[i]);
    host.emulator->cpu().PC = 0x0300;
    return 0;
  });
  frame();
  EXPECT_EQ(hardDriveLamps(*app), (std::vector<std::string>{"HD 1 present active writing", "HD 2"}));
  bool wasWritten = false;
  for (int i = 0; i < 10; ++i) {
    frame();
    wasWritten = wasWritten || app->emulation.withMachine(
                                   [](host::MachineHost& host) { return host.smartPort()->units[0].modified; });
  }
  EXPECT_TRUE(wasWritten);
  EXPECT_EQ(hardDriveLamps(*app), (std::vector<std::string>{"HD 1 present", "HD 2"}));
  app->dialogs.quitApproved = true;
  app->started = false;
}
