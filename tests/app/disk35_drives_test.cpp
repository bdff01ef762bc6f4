// ctest-labels: real
#include "app/disk35_drives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/platform/file_helpers.h"
#include "app/screen/screen_renderer.h"
#include "core/machine/emulator.h"
#include "host/emulation.h"
#include "support/temp_folder.h"
#include "support/testdata.h"

namespace fs = std::filesystem;
using namespace k7m;
using namespace k7m::native;

TEST(Disk35Files, WhatCountsAsA35Disk) {
  tessan::test::TempFolder tmp;
  auto make = [&](const std::string& name, uintmax_t size) {
    const std::string path = tmp / name;
    { std::ofstream(path) << ""; }
    // resize_file needs an existing file, hence the empty one written and closed just before. The
    // added bytes read as zero, so these images differ only in name and size.
    fs::resize_file(path, size);
    return path;
  };
  // 819200 and 409600 bytes are 800 and 400 times 1024 and are accepted; 143360, 140 times 1024,
  // is refused under the same extension.
  EXPECT_TRUE(Disk35Drives::isDisk35Image(make("a.po", 819200)));
  EXPECT_TRUE(Disk35Drives::isDisk35Image(make("b.img", 409600)));
  EXPECT_FALSE(Disk35Drives::isDisk35Image(make("c.po", 143360)));
  EXPECT_FALSE(Disk35Drives::isDisk35Image(make("d.po", 2 * 1024 * 1024 + 1)));
  // A file that does not exist gives a plain false.
  EXPECT_FALSE(Disk35Drives::isDisk35Image(tmp / "missing.po"));
  const auto woz = tessan::test::testdataPath("disks/iigs-system-35.woz");
  if (fs::exists(woz)) {
    EXPECT_TRUE(Disk35Drives::isDisk35Image(woz.string()));
  }
}

// The 8-bit models have no 3.5-inch drives: insertions are refused with a
// message and nothing is remembered.
TEST(Disk35Drives, OnlyTheIIgsTakesADisk) {
  if (!isMachineRunnable(MachineId::AppleIIe)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  tessan::test::TempFolder tmp;
  Emulation emulation;
  emulation.setMachine(MachineId::AppleIIe);
  Platform platform;
  Disk35Drives drives(emulation, platform, tmp / "Media");
  // Runs after the model is set, so that isIIgs is read for the IIe.
  drives.update(1.0);
  EXPECT_FALSE(drives.isIIgs);
  const std::string path = tmp / "disk.po";
  std::vector<uint8_t> bytes(819200, 0);
  // The file is readable and has an accepted size, which leaves the machine as the reason for the
  // refusal.
  writeFile(path, bytes.data(), bytes.size());
  drives.insertFile(0, path);
  EXPECT_FALSE(drives.drives[0].name);
  EXPECT_EQ(drives.errorText, "Only a IIgs has 3.5\" drives. Switch machine to use one.");
  EXPECT_FALSE(drives.store.loadInserted(0));
  EXPECT_TRUE(drives.unsavedDisks().empty());
  EXPECT_EQ(drives.dropTarget(), 0);
  EXPECT_EQ(drives.driveAt(ImVec2(1, 1)), -1);
  // A remembered disk waits for the next IIgs.
  drives.store.saveInserted(0, "disk.po", {}, path);
  drives.restore();
  EXPECT_TRUE(drives.store.loadInserted(0));
  // Emptied so that the next message can only come from the next call.
  drives.errorText.clear();
  drives.insertFile(0, tmp / "gone.po");
  // The read error wins over the message about the IIgs, although the machine is still a IIe.
  EXPECT_EQ(drives.errorText, "Could not read " + (tmp / "gone.po") + ".");
}
