#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/controller/app.h"
#include "app/headless_ui.h"
#include "core/disk/disk_file_kind.h"
#include "core/state_stream.h"
#include "host/emulation.h"
#include "host/machine_host.h"
#include "support/testdata.h"

namespace fs = std::filesystem;
using k7m::native::App;
using k7m::native::DropPlan;
using k7m::DriveKind;
using k7m::native::Platform;

namespace {

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tessan-app-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    app = std::make_unique<App>(dir.string(), Platform{});
  }
  void TearDown() override {
    app.reset();
    fs::remove_all(dir);
  }
  fs::path file(const std::string& name, uintmax_t size) {
    const fs::path path = dir / name;
    { std::ofstream(path) << ""; }
    fs::resize_file(path, size);
    return path;
  }

  HeadlessUi ui;
  fs::path dir;
  std::unique_ptr<App> app;
};

}  // namespace

TEST_F(AppTest, BeforeTheFirstFrameQuittingIsFreeAndPathsWait) {
  EXPECT_TRUE(app->mayQuit());
  EXPECT_FALSE(app->dialogs.quitQuestion);
  app->shutdown();  // nothing started: nothing to do
  app->openFiles({"/a.dsk", "/b.a2state"});
  EXPECT_EQ(app->pendingOpens, (std::vector<std::string>{"/a.dsk", "/b.a2state"}));
  app->filesDropped({file("x.dsk", 143360).string(), (dir / "y.txt").string()}, std::nullopt);
  // A drop before the start does nothing.
  EXPECT_TRUE(app->dialogs.noticeText.empty());
  EXPECT_TRUE(app->dialogs.openRefusals.empty());
  EXPECT_FALSE(app->media.diskDrives->hasDisk(0));
}

TEST_F(AppTest, ADropGoesToTheFirstPathADriveTakes) {
  const std::string text = file("notes.txt", 10).string();
  const std::string disk = file("game.dsk", 143360).string();
  const std::string second = file("other.DO", 143360).string();
  const std::string folder = (dir / "folder.dsk").string();
  fs::create_directory(folder);
  const std::string huge = file("huge.dsk", k7m::native::MAX_OPENED_FILE_BYTES + 1).string();
  const std::string missing = (dir / "missing.dsk").string();

  struct Case {
    std::vector<std::string> paths;
    DriveKind kind;
    std::string path;
  };
  const Case cases[] = {
      {{text, disk, second}, DriveKind::FiveInch, disk},
      {{second}, DriveKind::FiveInch, second},  // the extension's case does not matter
      {{folder, missing, huge, disk}, DriveKind::FiveInch, disk},
      {{text}, DriveKind::None, text},
      {{huge}, DriveKind::None, huge},
      {{}, DriveKind::None, ""},
  };
  for (const Case& c : cases) {
    const DropPlan plan = app->planDrop(c.paths, std::nullopt);
    EXPECT_EQ(plan.kind, c.kind) << c.path;
    EXPECT_EQ(plan.path, c.path);
    EXPECT_EQ(plan.unit, 0);
  }
  EXPECT_TRUE(app->dragHover(ImVec2(10, 10), {text, disk}));
  EXPECT_FALSE(app->dragHover(ImVec2(10, 10), {text}));
  EXPECT_FALSE(app->dragHover(std::nullopt, {}));
  EXPECT_FALSE(app->dragPoint.has_value());
}

// One decision, the core's, of where a disk file goes: the drop planner
// sends each kind to the drive the core names, on a machine with 3.5-inch
// drives and on one without, and on the IIgs, which has every kind, that
// drive takes it while the other floppy drive turns it down (a sector image
// aside, which a 5.25-inch drive reads under any name). The names are
// the ones that misled the extension rules before: a WOZ or 2IMG under
// another kind's extension, a sector image under a name no list has.
TEST_F(AppTest, EachDiskFileGoesWhereTheCoreSaysAndThatDriveTakesIt) {
  using k7m::DriveKind;
  for (const char* from : {"disks/dos33-master-woz2.woz", "disks/iigs-system-35.woz", "disks/prodos-disk.2mg",
                           "disks/dos33-disk.2mg", "disks/dos33-system-master.dsk"})
    TESSAN_REQUIRE_FILE(tessan::test::testdataPath(from));
  const auto copy = [this](const char* from, const std::string& name) {
    fs::copy_file(tessan::test::testdataPath(from), dir / name);
    fs::permissions(dir / name, fs::perms::owner_write, fs::perm_options::add);
    return (dir / name).string();
  };
  // An 800K ProDOS volume in a 2IMG, laid out as the format says.
  std::vector<uint8_t> twoImg(64 + 819200, 0);
  std::memcpy(twoImg.data(), "2IMGTEST", 8);
  twoImg[8] = 64;
  twoImg[10] = 1;
  twoImg[12] = 1;
  twoImg[24] = 64;
  k7m::storeLE32(twoImg.data() + 28, 819200);
  std::ofstream(dir / "volume.2mg", std::ios::binary).write(reinterpret_cast<const char*>(twoImg.data()), twoImg.size());

  struct Case {
    std::string path;
    DriveKind withoutThreeAndAHalf;  // a IIe
    DriveKind onTheIIgs;
    // A sector image by its size, which a 5.25-inch drive reads under any
    // name, though its extension sends it elsewhere.
    bool fiveInchReadsItToo = false;
  };
  const Case cases[] = {
      {copy("disks/dos33-system-master.dsk", "master.dsk"), DriveKind::FiveInch, DriveKind::FiveInch},
      {copy("disks/dos33-system-master.dsk", "master.img"), DriveKind::FiveInch, DriveKind::FiveInch},
      {copy("disks/dos33-master-woz2.woz", "master.woz"), DriveKind::FiveInch, DriveKind::FiveInch},
      {copy("disks/dos33-master-woz2.woz", "master-woz.hdv"), DriveKind::FiveInch, DriveKind::FiveInch},
      // Offered to the 5.25-inch drive on the IIe, which says why it cannot go in.
      {copy("disks/iigs-system-35.woz", "system.woz"), DriveKind::FiveInch, DriveKind::ThreeAndAHalfInch},
      // A 2IMG of a 5.25-inch disk's sectors, in either order, goes where DOS 3.3 reads it.
      {copy("disks/prodos-disk.2mg", "prodos.2mg"), DriveKind::FiveInch, DriveKind::FiveInch},
      {copy("disks/prodos-disk.2mg", "prodos-2mg.hdv"), DriveKind::FiveInch, DriveKind::FiveInch},
      {copy("disks/dos33-disk.2mg", "dos33.2mg"), DriveKind::FiveInch, DriveKind::FiveInch},
      {(dir / "volume.2mg").string(), DriveKind::SmartPort, DriveKind::ThreeAndAHalfInch},
      {file("blank.po", 819200).string(), DriveKind::SmartPort, DriveKind::ThreeAndAHalfInch},
      {file("blank.img", 819200).string(), DriveKind::None, DriveKind::ThreeAndAHalfInch},
      {file("small.hdv", 143360).string(), DriveKind::SmartPort, DriveKind::SmartPort, true},
      {file("large.po", 1024 * 1024).string(), DriveKind::SmartPort, DriveKind::SmartPort},
      {file("track.nib", 232960).string(), DriveKind::None, DriveKind::None},
  };
  for (const bool iigs : {false, true}) {
    app->media.disk35Drives->isIIgs = iigs;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path + (iigs ? " on the IIgs" : " on the IIe"));
      const DriveKind kind = iigs ? c.onTheIIgs : c.withoutThreeAndAHalf;
      const auto bytes = k7m::native::readFile(c.path);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(k7m::driveKindFor(bytes->data(), bytes->size(), bytes->size(), c.path, iigs), kind);
      EXPECT_EQ(k7m::native::driveKindOfFile(c.path, iigs), kind);
      EXPECT_EQ(app->planDrop({c.path}, std::nullopt).kind, kind);
    }
  }

  if (!k7m::isMachineRunnable(k7m::MachineId::AppleIIgs)) GTEST_SKIP() << "no IIgs firmware built in";
  app->emulation.setMachine(k7m::MachineId::AppleIIgs);
  app->emulation.setPowered(true);
  k7m::native::DrivePanelCore* floppies[] = {app->media.diskDrives.get(), app->media.disk35Drives.get()};
  k7m::native::DrivePanelCore* const panels[] = {app->media.diskDrives.get(), app->media.disk35Drives.get(),
                                                 app->media.hardDrives.get()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.onTheIIgs == DriveKind::None) continue;
    // Handed over as a file manager hands it, the file reaches its own drive
    // and no other, and the window of that kind of drive comes up.
    app->settings.showDisk35Drives = false;
    app->settings.showHardDrives = false;
    std::vector<std::string> refusals;
    EXPECT_TRUE(app->placeFiles({c.path}, false, true, refusals));
    EXPECT_EQ(refusals, std::vector<std::string>{""});
    for (k7m::native::DrivePanelCore* panel : panels) {
      EXPECT_EQ(panel->hasDisk(0), panel->kind == c.onTheIIgs) << panel->where(0) << ": " << panel->errorText;
      EXPECT_FALSE(panel->hasDisk(1)) << panel->where(1);
      if (panel->hasDisk(0)) panel->eject(0);
    }
    EXPECT_EQ(app->settings.showDisk35Drives, c.onTheIIgs == DriveKind::ThreeAndAHalfInch);
    EXPECT_EQ(app->settings.showHardDrives, c.onTheIIgs == DriveKind::SmartPort);
    // Offered to the other floppy drive, the file is turned down.
    for (k7m::native::DrivePanelCore* panel : floppies) {
      if (panel->kind == c.onTheIIgs) continue;
      panel->insertFile(0, c.path);
      const bool takes = panel->kind == DriveKind::FiveInch && c.fiveInchReadsItToo;
      EXPECT_EQ(panel->hasDisk(0), takes) << panel->where(0) << ": " << panel->errorText;
      panel->eject(0);
      panel->errorPending = false;
    }
  }
}

// Files dropped together take the road files handed over together take:
// disks of one kind fill both drives, the first into the drive aimed at; a
// save state loads; and what found no drive is told, until dismissed.
TEST_F(AppTest, FilesDroppedTogetherEachGoWhereAimedOrAreTold) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  if (!k7m::isMachineRunnable(k7m::MachineId::AppleIIe)) GTEST_SKIP() << "no IIe firmware built in";
  app->emulation.setMachine(k7m::MachineId::AppleIIe);
  app->emulation.setPowered(true);
  app->currentProfile = &k7m::APPLE_IIE_PROFILE;
  app->started = true;
  std::string disk[3];
  for (int n = 0; n < 3; ++n) {
    const fs::path to = dir / (std::string(1, char('A' + n)) + ".dsk");
    fs::copy_file(master, to);
    fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
    disk[n] = to.string();
  }
  const std::string notes = file("notes.txt", 10).string();
  k7m::native::DiskDrives& drives = *app->media.diskDrives;
  // The two cards side by side, as the last frame drew them.
  drives.cardRects[0][0] = ImVec2(0, 0);
  drives.cardRects[0][1] = ImVec2(100, 100);
  drives.cardRects[1][0] = ImVec2(100, 0);
  drives.cardRects[1][1] = ImVec2(200, 100);
  drives.cardFrame = ImGui::GetFrameCount();
  const ImVec2 overDrive2(150, 50), elsewhere(500, 500);

  struct Case {
    std::vector<std::string> paths;
    std::optional<ImVec2> point;
    std::string drive1, drive2;
    size_t told;  // messages waiting to be dismissed
  };
  const Case cases[] = {
      {{disk[0], disk[1]}, std::nullopt, "A.dsk", "B.dsk", 0},
      {{disk[0], disk[1]}, elsewhere, "A.dsk", "B.dsk", 0},
      {{disk[0], disk[1]}, overDrive2, "B.dsk", "A.dsk", 0},
      {{disk[0]}, overDrive2, "", "A.dsk", 0},
      {{notes, disk[0]}, std::nullopt, "A.dsk", "", 1},
      {{notes, disk[0], disk[1], disk[2]}, std::nullopt, "A.dsk", "B.dsk", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.paths) + (c.point ? " aimed" : ""));
    app->dialogs.openRefusals.clear();
    app->filesDropped(c.paths, c.point);
    EXPECT_EQ(drives.shownName(0), c.drive1);
    EXPECT_EQ(drives.shownName(1), c.drive2);
    EXPECT_EQ(app->dialogs.openRefusals.size(), c.told) << ::testing::PrintToString(app->dialogs.openRefusals);
    EXPECT_EQ(app->dialogs.openRefusalsPending, c.told > 0);
    for (int unit = 0; unit < 2; ++unit)
      if (drives.hasDisk(unit)) drives.eject(unit);
    app->dialogs.openRefusalsPending = false;
  }
  const std::vector<std::string> told = {"notes.txt is not a disk image",
                                         "C.dsk was not put in a drive: both drives took disks opened with it."};
  EXPECT_EQ(app->dialogs.openRefusals, told);

  // A save state dropped loads as one handed over does.
  const std::vector<uint8_t> state = app->emulation.withMachine([](k7m::host::MachineHost& host) {
    size_t count = 0;
    const uint8_t* data = host.exportState(&count);
    return std::vector<uint8_t>(data, data + count);
  });
  ASSERT_FALSE(state.empty());
  std::ofstream(dir / "Kept.a2state", std::ios::binary).write(reinterpret_cast<const char*>(state.data()), state.size());
  app->dialogs.noticeText.clear();
  app->filesDropped({(dir / "Kept.a2state").string()}, std::nullopt);
  EXPECT_EQ(app->saveStates->noticeText, "Loaded Kept.a2state.");
  EXPECT_TRUE(app->saveStates->errorText.empty()) << app->saveStates->errorText;
  EXPECT_TRUE(app->dialogs.noticeText.empty()) << app->dialogs.noticeText;
}

TEST_F(AppTest, CommandIsOpenAppleByModelWithTheIIgsAsDefault) {
  EXPECT_FALSE(app->commandIsOpenApple());  // no model yet
  app->currentProfile = &k7m::APPLE_IIE_PROFILE;
  EXPECT_FALSE(app->commandIsOpenApple());
  app->currentProfile = &k7m::APPLE_IIGS_PROFILE;
  EXPECT_TRUE(app->commandIsOpenApple());
  app->settings.commandIsOpenAppleByModel[k7m::APPLE_IIGS_PROFILE.key] = false;
  EXPECT_FALSE(app->commandIsOpenApple());
  app->settings.commandIsOpenAppleByModel[k7m::APPLE_IIE_PROFILE.key] = true;
  app->currentProfile = &k7m::APPLE_IIE_PROFILE;
  EXPECT_TRUE(app->commandIsOpenApple());
  // Command keys go to the window while text is edited, or while the screen
  // has the keyboard and Command is Open Apple.
  EXPECT_FALSE(app->commandKeysToWindow());
  app->input.keyboardToMachine = true;
  EXPECT_TRUE(app->commandKeysToWindow());
  app->settings.commandIsOpenAppleByModel.clear();
  EXPECT_FALSE(app->commandKeysToWindow());
  app->input.textInputAtFrameStart = true;
  EXPECT_TRUE(app->commandKeysToWindow());
}

TEST_F(AppTest, SpeedSnapsToAStep) {
  const std::pair<int, int> cases[] = {{-4, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 4}, {7, 8}, {100, 8}};
  for (const auto& [given, expected] : cases) {
    app->settings.speed = given;
    app->applySpeed();
    EXPECT_EQ(app->settings.speed, expected) << given;
  }
}

// A memory-size change rebuilds the IIgs: with autosave on, the machine as it
// was is saved first, as before a change of model.
TEST_F(AppTest, AMemoryChangeAutosavesFirst) {
  if (!k7m::isMachineRunnable(k7m::MachineId::AppleIIgs)) GTEST_SKIP() << "no IIgs firmware built in";
  app->emulation.setMachine(k7m::MachineId::AppleIIgs);
  app->emulation.setPowered(true);
  app->currentProfile = &k7m::APPLE_IIGS_PROFILE;
  app->started = true;
  app->saveStates->autosave = true;
  const uint64_t cycles = app->emulation.withMachine([](k7m::host::MachineHost& host) {
    host.runCycles(200000);
    return host.totalCycles();
  });
  const size_t before = app->emulation.withMachine([](k7m::host::MachineHost& host) { return host.iigsFastRam(); });
  ASSERT_NE(before, 2048u * 1024);
  app->setIIgsMemory(2048);
  const auto saved = app->saveStates->store.load("autosave-apple2gs");
  ASSERT_TRUE(saved);
  EXPECT_EQ(k7m::loadLE32(saved->data() + 32) | uint64_t{k7m::loadLE32(saved->data() + 36)} << 32, cycles)
      << "the machine as it ran before the change";
  EXPECT_EQ(app->emulation.withMachine([](k7m::host::MachineHost& host) { return host.iigsFastRam(); }),
            2048u * 1024);
  // Back at the size it was saved with, the machine takes it again.
  app->setIIgsMemory(static_cast<int>(before / 1024));
  EXPECT_TRUE(app->emulation.withMachine([&saved, cycles](k7m::host::MachineHost& host) {
    return host.importState(saved->data(), saved->size()) && host.totalCycles() == cycles;
  }));
  app->started = false;
}
