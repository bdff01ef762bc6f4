// ctest-labels: real
// A state brings disks whose files lack what the machine wrote to them: the
// session kept at the last quit holds each disk back from its file and asks,
// any other state cuts the disk from its file. The same for the 5.25-inch,
// 3.5-inch and SmartPort drives of a IIgs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/media/media_panels.h"
#include "app/platform/file_helpers.h"
#include "app/screen/screen_renderer.h"
#include "core/disk/disk_controller.h"
#include "core/disk/smartport_card.h"
#include "core/disk/sony_drive.h"
#include "core/machine/emulator.h"
#include "host/emulation.h"
#include "support/temp_folder.h"
#include "support/testdata.h"

namespace {

using namespace k7m;
using namespace k7m::native;

struct Kind {
  const char* name;
  const char* file;
  const char* disk;  // the test disk the file starts as
  // The machine writes to the disk in drive 1 behind the panel's back.
  std::function<bool(host::MachineHost&)> write;
  DrivePanelCore& (*panel)(MediaPanels&);
};

const Kind KINDS[] = {
    {"5.25-inch", "work.dsk", "disks/dos33-system-master.dsk",
     [](host::MachineHost& host) {
       const std::vector<uint8_t> sector(256, 0xA5);
       return host.diskController()->getMutableDiskImage(0)->writeSectorData(4096 * 20, sector.data(), 256);
     },
     [](MediaPanels& m) -> DrivePanelCore& { return *m.diskDrives; }},
    {"3.5-inch", "work.po", "disks/blank-800k.po",
     [](host::MachineHost& host) {
       size_t size = 0;
       const uint8_t* data = host.export35Disk(0, &size);
       std::vector<uint8_t> changed(data, data + size);
       std::fill_n(changed.begin() + 300 * 512, 512, uint8_t{0x5A});
       SonyDrive* sony = host.sonyDrive(0);
       if (!sony->decodeBlockImage(changed.data(), changed.size())) return false;
       sony->image->markModified();
       return true;
     },
     [](MediaPanels& m) -> DrivePanelCore& { return *m.disk35Drives; }},
    {"SmartPort", "work.hdv", "disks/prodos-2.4.3.po",
     [](host::MachineHost& host) {
       uint8_t block[512];
       std::fill(block, block + 512, uint8_t{0xC3});
       return host.smartPort()->units[0].writeBlock(200, block);
     },
     [](MediaPanels& m) -> DrivePanelCore& { return *m.hardDrives; }},
};

}  // namespace

TEST(ResumedDisks, ADiskItsFileLacksTheLastWritesOfIsHeldBackAtAResumeAndCutByAnyOtherLoad) {
  if (!isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  for (const bool resuming : {true, false}) {
    SCOPED_TRACE(resuming ? "resumed" : "another state");
    tessan::test::TempFolder tmp;
    Emulation emulation;
    Platform platform;
    emulation.setMachine(MachineId::AppleIIgs);
    emulation.setPowered(true);
    MediaPanels panels(emulation, platform, tmp / "Media");
    double now = 10.0;
    for (DrivePanelCore* panel : panels.list()) panel->clock = [&now] { return now; };
    std::vector<std::string> paths;
    for (const Kind& kind : KINDS) {
      const auto bytes = tessan::test::readBytes(tessan::test::testdataPath(kind.disk));
      if (!bytes) GTEST_SKIP() << "missing " << kind.disk;
      paths.push_back(tmp / kind.file);
      ASSERT_TRUE(writeFile(paths.back(), bytes->data(), bytes->size()));
      kind.panel(panels).insertFile(0, paths.back());
      ASSERT_EQ(kind.panel(panels).shownName(0), kind.file) << kind.panel(panels).errorText;
    }
    // The processor kept in a loop of its own, so that only the test touches
    // the drives, and time passes.
    const uint8_t loop[] = {0x4C, 0x00, 0x03};
    const auto run = [&](double seconds) {
      emulation.withMachine([&](host::MachineHost& host) {
        host.runCycles(static_cast<int>(seconds * host.quietTimeHz()));
        return 0;
      });
      now += seconds;
      panels.update(now);
      for (DrivePanelCore* panel : panels.list()) panel->collectWrites(true);
    };
    ASSERT_TRUE(emulation.withMachine([&](host::MachineHost& host) {
      host.diskController()->stopMotor();
      return host.startProgram(loop, sizeof loop, 0x300, 0x300);
    }));
    run(0.5);
    // The state brings the disks as the machine wrote to them last.
    for (const Kind& kind : KINDS) ASSERT_TRUE(emulation.withMachine(kind.write)) << kind.name;
    for (DrivePanelCore* panel : panels.list()) panel->resumingSession = resuming;
    panels.syncWithMachine();
    for (DrivePanelCore* panel : panels.list()) panel->resumingSession = false;

    for (size_t k = 0; k < std::size(KINDS); ++k) {
      SCOPED_TRACE(KINDS[k].name);
      DrivePanelCore& panel = KINDS[k].panel(panels);
      const std::vector<uint8_t> original = *readFile(paths[k]);
      EXPECT_EQ(panel.shownName(0), KINDS[k].file);
      if (!resuming) {
        EXPECT_FALSE(panel.filePath(0));
        EXPECT_FALSE(panel.heldBackPending);
        continue;
      }
      EXPECT_EQ(panel.filePath(0), paths[k]);
      EXPECT_TRUE(panel.heldBack(0));
      EXPECT_TRUE(panel.heldBackPending);
      EXPECT_TRUE(panel.fileBehind(0, now));
      EXPECT_EQ(panel.diskInPlace(0), std::string(KINDS[k].file) + " in " + panel.placeName(0));
      // Nothing goes to the file by itself, nor at quit, which counts the
      // disk unsaved.
      run(1.0);
      EXPECT_EQ(*readFile(paths[k]), original);
      EXPECT_TRUE(panel.finishWrites().empty());
      EXPECT_EQ(panel.unsavedDisks(), std::vector<std::string>{KINDS[k].file});
      // Eject asks where to save it.
      if (auto* disks = dynamic_cast<DiskDrives*>(&panel)) {
        EXPECT_TRUE(disks->hasUnsavedChanges(0));
      }
      EXPECT_FALSE(panel.writeBack(0));
      EXPECT_EQ(*readFile(paths[k]), original);
      // Let go, it goes at the drive's rest.
      panel.writeHeldBack(0);
      EXPECT_FALSE(panel.heldBack(0));
      run(0.1);
      EXPECT_NE(*readFile(paths[k]), original);
      EXPECT_FALSE(panel.fileBehind(0, now));
      EXPECT_TRUE(panel.unsavedDisks().empty());
    }
  }
}
