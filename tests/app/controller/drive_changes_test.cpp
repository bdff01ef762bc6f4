// ctest-labels: real
// Every way a changed disk could leave the machine, on each kind of drive:
// a disk with a file of its own gets its change written there; a disk
// without one makes the program ask, or, when a state replaces it, is kept
// as a copy in Recent. The controller's own paths are used, on a IIgs,
// which has all three kinds of drive.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <memory>
#include <string>
#include <vector>

#include "app/controller/app.h"
#include "app/platform/file_helpers.h"
#include "core/disk/disk_controller.h"
#include "core/disk/smartport_card.h"
#include "core/disk/sony_drive.h"
#include "core/machine/emulator.h"
#include "app/headless_ui.h"
#include "support/temp_folder.h"
#include "support/testdata.h"

namespace fs = std::filesystem;
using namespace k7m;
using namespace k7m::native;

namespace {

enum class Kind { Floppy, SmartPort, ThreeAndAHalf };
enum class Way { Eject, ModelSwitch, Quit, StateLoad, FailedImport };

const char* nameOf(Kind kind) {
  switch (kind) {
    case Kind::Floppy:
      return "5.25-inch";
    case Kind::SmartPort:
      return "SmartPort";
    default:
      return "3.5-inch";
  }
}

const char* nameOf(Way way) {
  switch (way) {
    case Way::Eject:
      return "eject";
    case Way::ModelSwitch:
      return "model switch";
    case Way::Quit:
      return "quit";
    case Way::StateLoad:
      return "state load";
    default:
      return "failed import";
  }
}

// Where each kind's change lands in its file.
constexpr size_t kFloppyOffset = 17 * 4096 + 3 * 256;  // track 17, sector 3 of a DOS-order image
constexpr uint16_t kBlock = 200;
constexpr uint8_t kMark = 0xA5;

struct Case {
  Kind kind;
  std::string image;  // the test disk it starts from
  std::string name;   // its name in the drive
};

class DriveChanges {
 public:
  // `beforeInsert` runs once the file is written, before the disk goes in.
  DriveChanges(const Case& c, const std::vector<uint8_t>& bytes, bool withFile,
               const std::function<void(DriveChanges&)>& beforeInsert = {})
      : kind(c.kind), name(c.name) {
    app = std::make_unique<App>(tmp.path(), Platform{});
    app->emulation.setMachine(MachineId::AppleIIgs);
    app->emulation.setPowered(true);
    app->currentProfile = &APPLE_IIGS_PROFILE;
    app->started = true;
    if (withFile) {
      path = tmp / c.name;
      writeFile(path, bytes.data(), bytes.size());
    }
    if (beforeInsert) beforeInsert(*this);
    switch (kind) {
      case Kind::Floppy:
        app->media.diskDrives->insertImage(0, name, bytes, true, path);
        break;
      case Kind::SmartPort:
        app->media.hardDrives->insertImage(0, name, bytes, true, path);
        break;
      case Kind::ThreeAndAHalf:
        app->media.disk35Drives->insertImage(0, name, bytes, true, path);
        break;
    }
    original = bytes;
  }
  ~DriveChanges() {
    // Nothing asks at the end of a test.
    app->dialogs.quitApproved = true;
    app->started = false;
    app.reset();
  }

  DrivePanelCore& panel() const {
    if (kind == Kind::Floppy) return *app->media.diskDrives;
    if (kind == Kind::SmartPort) return *app->media.hardDrives;
    return *app->media.disk35Drives;
  }
  // Whether the machine lets the guest write the disk, and a way to let it.
  bool locked() {
    return app->emulation.withMachine([this](host::MachineHost& host) {
      if (kind == Kind::Floppy) return host.isDiskWriteProtected(0);
      if (kind == Kind::SmartPort) return host.smartPort()->units[0].locked;
      return host.sonyDrive(0)->writeProtected;
    });
  }
  void unlock() {
    app->emulation.withMachine([this](host::MachineHost& host) {
      if (kind == Kind::Floppy) host.setDiskWriteProtected(0, false);
      if (kind == Kind::SmartPort) host.smartPort()->units[0].locked = false;
      if (kind == Kind::ThreeAndAHalf) host.sonyDrive(0)->writeProtected = false;
      return 0;
    });
  }
  // The disk in the drive as its file would hold it.
  std::vector<uint8_t> inDrive() {
    return app->emulation.withMachine([this](host::MachineHost& host) {
      size_t n = 0;
      const uint8_t* bytes = kind == Kind::Floppy      ? host.exportDiskAs(0, DiskSaveFormat::DosOrder, &n)
                             : kind == Kind::SmartPort ? host.exportBlockImage(0, &n)
                                                       : host.export35Disk(0, &n);
      return bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + n) : std::vector<uint8_t>{};
    });
  }
  // Another program rewrites the file in place; its clock is set a second
  // on, as a later write's would be.
  std::vector<uint8_t> changeElsewhere() {
    std::vector<uint8_t> bytes = *readFile(path);
    bytes[1000] ^= 0xFF;
    { std::ofstream(path, std::ios::binary | std::ios::in).write(reinterpret_cast<const char*>(bytes.data()), 1001); }
    struct stat info {};
    stat(path.c_str(), &info);
    const struct timespec later[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec + 1, info.st_mtim.tv_nsec}};
    utimensat(AT_FDCWD, path.c_str(), later, 0);
    return bytes;
  }

  bool holds() const {
    switch (kind) {
      case Kind::Floppy:
        return app->media.diskDrives->hasDisk(0);
      case Kind::SmartPort:
        return app->media.hardDrives->hasImage(0);
      default:
        return app->media.disk35Drives->hasDisk(0);
    }
  }
  std::vector<uint8_t> state() {
    return app->emulation.withMachine([](host::MachineHost& host) {
      size_t n = 0;
      const uint8_t* bytes = host.exportState(&n);
      return std::vector<uint8_t>(bytes, bytes + n);
    });
  }
  // The guest's change, made where each drive keeps its disk.
  bool change() {
    return app->emulation.withMachine([this](host::MachineHost& host) {
      std::vector<uint8_t> data(512, kMark);
      switch (kind) {
        case Kind::Floppy:
          return host.diskController()->getMutableDiskImage(0)->writeSectorData(kFloppyOffset, data.data(), 256);
        case Kind::SmartPort:
          return host.smartPort()->units[0].writeBlock(kBlock, data.data());
        default: {
          std::vector<uint8_t> blocks = original;
          std::fill_n(blocks.begin() + kBlock * 512, 512, kMark);
          SonyDrive* sony = host.sonyDrive(0);
          if (!sony->decodeBlockImage(blocks.data(), blocks.size())) return false;
          sony->image->markModified();
          return true;
        }
      }
    });
  }
  bool showsChange(const std::optional<std::vector<uint8_t>>& bytes) const {
    const size_t at = kind == Kind::Floppy ? kFloppyOffset : size_t(kBlock) * 512;
    return bytes && bytes->size() > at && (*bytes)[at] == kMark;
  }
  bool fileShowsChange() const { return showsChange(readFile(path)); }
  bool recentShowsChange() const {
    MediaStore* store = kind == Kind::Floppy      ? &app->media.diskDrives->store
                        : kind == Kind::SmartPort ? &app->media.hardDrives->store
                                                  : &app->media.disk35Drives->store;
    const auto recent = store->recent(0);
    if (recent.empty() || recent.front().name != name) return false;
    const auto copy = store->loadRecent(0, recent.front());
    return copy && showsChange(copy->bytes);
  }
  void requestEject() {
    if (kind == Kind::Floppy) app->media.diskDrives->requestEject(0);
    if (kind == Kind::SmartPort) app->media.hardDrives->requestEject(0);
    if (kind == Kind::ThreeAndAHalf) app->media.disk35Drives->requestEject(0);
  }
  bool asked() const {
    switch (kind) {
      case Kind::Floppy:
        return app->media.diskDrives->promptPending;
      case Kind::SmartPort:
        return app->media.hardDrives->promptPending;
      default:
        return app->media.disk35Drives->promptPending;
    }
  }

  tessan::test::TempFolder tmp;
  HeadlessUi ui;
  std::unique_ptr<App> app;
  Kind kind;
  std::string name;
  std::string path;
  std::vector<uint8_t> original;
};

}  // namespace

TEST(DriveChanges, EveryWayOutWritesTheChangeOrAsks) {
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2gs-rom01.rom"));
  if (!isMachineRunnable(MachineId::AppleIIgs) || !isMachineRunnable(MachineId::AppleIIe))
    GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  const Case cases[] = {{Kind::Floppy, "dos33-system-master.dsk", "Work.dsk"},
                        {Kind::SmartPort, "prodos-2.4.3.po", "Work.hdv"},
                        {Kind::ThreeAndAHalf, "blank-800k.po", "Work.po"}};
  for (const Case& c : cases) {
    const auto path = tessan::test::testdataPath("disks/" + c.image);
    TESSAN_REQUIRE_FILE(path);
    const std::vector<uint8_t> bytes = *tessan::test::readBytes(path);
    for (const bool withFile : {true, false}) {
      for (const Way way : {Way::Eject, Way::ModelSwitch, Way::Quit, Way::StateLoad, Way::FailedImport}) {
        SCOPED_TRACE(std::string(nameOf(c.kind)) + ", " + nameOf(way) + (withFile ? ", with a file" : ", no file"));
        DriveChanges rig(c, bytes, withFile);
        ASSERT_TRUE(rig.holds());
        std::vector<uint8_t> state = rig.state();
        ASSERT_FALSE(state.empty());
        ASSERT_TRUE(rig.change());
        switch (way) {
          case Way::Eject:
            rig.requestEject();
            EXPECT_EQ(rig.asked(), !withFile);
            EXPECT_EQ(rig.holds(), !withFile);
            break;
          case Way::ModelSwitch:
            // What the "Switch Machine?" question lists, after writing back
            // what it can; the switch then leaves nothing unwritten behind.
            rig.app->writeBackMedia();
            EXPECT_EQ(rig.app->unsavedMedia(), withFile ? std::vector<std::string>{} : std::vector{c.name});
            ASSERT_TRUE(rig.app->switchMachine(MachineId::AppleIIe));
            // A change no file took is named to the user as it goes.
            EXPECT_EQ(rig.app->dialogs.noticeText.empty(), withFile) << rig.app->dialogs.noticeText;
            EXPECT_TRUE(withFile || rig.app->dialogs.noticeIsError);
            break;
          case Way::Quit:
            EXPECT_EQ(rig.app->mayQuit(), withFile);
            EXPECT_EQ(rig.app->dialogs.quitUnsaved, withFile ? std::vector<std::string>{} : std::vector{c.name});
            break;
          case Way::StateLoad:
            EXPECT_TRUE(rig.app->saveStates->loadBytes(state, "the test state"));
            if (!withFile) {
              EXPECT_TRUE(rig.recentShowsChange());
            }
            break;
          case Way::FailedImport:
            // A state that passes the header check and fails later.
            state.resize(state.size() / 2);
            EXPECT_FALSE(rig.app->saveStates->loadBytes(state, "half a state"));
            EXPECT_TRUE(rig.app->saveStates->errorPending);
            if (!withFile) {
              EXPECT_TRUE(rig.recentShowsChange());
            }
            break;
        }
        if (withFile) {
          EXPECT_TRUE(rig.fileShowsChange());
        }
      }
    }
  }
}

// An insertion behind the question about a changed disk (a project's boot
// volume, say) goes on only when the question is answered: what waits on it
// runs then, once, and never when the answer was Cancel or the new file was
// refused.
TEST(DriveChanges, WhatWaitsOnAnInsertionRunsOnlyOnceItIsIn) {
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2gs-rom01.rom"));
  if (!isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  const auto image = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(image);
  const std::vector<uint8_t> bytes = *tessan::test::readBytes(image);
  DriveChanges rig({Kind::Floppy, "dos33-system-master.dsk", "Work.dsk"}, bytes, false);
  ASSERT_TRUE(rig.change());
  DiskDrives& drives = *rig.app->media.diskDrives;
  const std::string next = rig.tmp / "Next.dsk";
  ASSERT_TRUE(writeFile(next, bytes.data(), bytes.size()));
  int runs = 0;

  drives.insertFile(0, next, [&] { ++runs; });
  EXPECT_TRUE(drives.promptPending);
  EXPECT_EQ(runs, 0);
  drives.promptCancel();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(drives.shownName(0), "Work.dsk");

  drives.insertFile(0, next, [&] { ++runs; });
  drives.promptDontSave();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(drives.shownName(0), "Next.dsk");

  const std::string bad = rig.tmp / "Bad.dsk";
  ASSERT_TRUE(writeFile(bad, bytes.data(), 100));
  drives.insertFile(0, bad, [&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(drives.shownName(0), "Next.dsk");
}

// The file is read when it is chosen; another program changes it while its
// insertion waits on the question about the disk it replaces. What then
// goes in is what was read, and the write-back of the guest's change asks
// rather than put it over the other program's.
TEST(DriveChanges, AFileChangedWhileItsInsertionWaitsIsNotWrittenOver) {
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2gs-rom01.rom"));
  if (!isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  const auto image = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(image);
  const std::vector<uint8_t> bytes = *tessan::test::readBytes(image);
  DriveChanges rig({Kind::Floppy, "dos33-system-master.dsk", "Work.dsk"}, bytes, false);
  ASSERT_TRUE(rig.change());
  DiskDrives& drives = *rig.app->media.diskDrives;
  rig.path = rig.tmp / "Next.dsk";
  ASSERT_TRUE(writeFile(rig.path, bytes.data(), bytes.size()));

  drives.insertFile(0, rig.path);
  ASSERT_TRUE(drives.promptPending);
  const std::vector<uint8_t> outside = rig.changeElsewhere();
  drives.promptDontSave();
  ASSERT_EQ(drives.shownName(0), "Next.dsk");
  EXPECT_EQ(rig.inDrive(), bytes);

  ASSERT_TRUE(rig.change());
  rig.app->writeBackMedia();
  EXPECT_EQ(*readFile(rig.path), outside);
  EXPECT_TRUE(drives.outsideChangePending);
}

// A file the user keeps read-only is never written over, by anyone: the disk
// goes in locked; what the guest writes once it is unlocked stays in the drive
// (quitting names the disk, ejecting asks, and a load keeps it in Recent).
// A read-only file system, through the panel's own query, is kept from in the
// same way and said to be one.
TEST(DriveChanges, AReadOnlyFileIsLockedAndNeverWrittenOver) {
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2gs-rom01.rom"));
  if (!isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  const Case cases[] = {{Kind::Floppy, "dos33-system-master.dsk", "Work.dsk"},
                        {Kind::SmartPort, "prodos-2.4.3.po", "Work.hdv"},
                        {Kind::ThreeAndAHalf, "blank-800k.po", "Work.po"}};
  for (const Case& c : cases) {
    const auto source = tessan::test::testdataPath("disks/" + c.image);
    TESSAN_REQUIRE_FILE(source);
    const std::vector<uint8_t> bytes = *tessan::test::readBytes(source);
    for (const bool permissionBits : {true, false}) {
      SCOPED_TRACE(std::string(nameOf(c.kind)) + (permissionBits ? ", mode 0444" : ", read-only file system"));
      DriveChanges rig(c, bytes, true, [permissionBits](DriveChanges& r) {
        if (permissionBits)
          chmod(r.path.c_str(), 0444);
        else
          r.panel().mayWrite = [](const std::string&) { return k7m::native::FileAccess::ReadOnlyFileSystem; };
      });
      ASSERT_TRUE(rig.holds());
      EXPECT_TRUE(rig.locked());
      rig.unlock();
      ASSERT_TRUE(rig.change());
      rig.app->writeBackMedia();
      EXPECT_EQ(*readFile(rig.path), bytes);
      EXPECT_TRUE(rig.panel().errorPending);
      const std::string why = permissionBits ? " is a read-only file, so its changes stay in "
                                             : " cannot go back to its file: it is on a read-only file system, so its "
                                               "changes stay in ";
      EXPECT_EQ(rig.panel().errorText.rfind(c.name + why, 0), 0u) << rig.panel().errorText;
      rig.panel().errorPending = false;
      EXPECT_FALSE(rig.app->mayQuit());
      EXPECT_EQ(rig.app->dialogs.quitUnsaved, std::vector{c.name});
      EXPECT_FALSE(rig.panel().errorPending);  // told once
      rig.requestEject();
      EXPECT_TRUE(rig.asked());
      EXPECT_TRUE(rig.holds());
      rig.panel().keepChangesBeforeLoad();
      EXPECT_TRUE(rig.recentShowsChange());
      EXPECT_EQ(*readFile(rig.path), bytes);
      struct stat info {};
      ASSERT_EQ(stat(rig.path.c_str(), &info), 0);
      if (permissionBits) {
        EXPECT_EQ(info.st_mode & 0777, 0444u);
      }
    }
  }
}

// The file changed while its disk was in the drive: the write-back does not
// put the drive's disk over it but asks, and each answer keeps what it says.
TEST(DriveChanges, AFileAnotherProgramChangedIsNotWrittenOver) {
  TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2gs-rom01.rom"));
  if (!isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  enum class Answer { Overwrite, SaveAs, Reload, Later, WriteBackWhatWasDeleted };
  const Case cases[] = {{Kind::Floppy, "dos33-system-master.dsk", "Work.dsk"},
                        {Kind::SmartPort, "prodos-2.4.3.po", "Work.hdv"},
                        {Kind::ThreeAndAHalf, "blank-800k.po", "Work.po"}};
  for (const Case& c : cases) {
    const auto source = tessan::test::testdataPath("disks/" + c.image);
    TESSAN_REQUIRE_FILE(source);
    const std::vector<uint8_t> bytes = *tessan::test::readBytes(source);
    for (const Answer answer :
         {Answer::Overwrite, Answer::SaveAs, Answer::Reload, Answer::Later, Answer::WriteBackWhatWasDeleted}) {
      SCOPED_TRACE(std::string(nameOf(c.kind)) + ", answer " + std::to_string(int(answer)));
      DriveChanges rig(c, bytes, true);
      ASSERT_TRUE(rig.holds());
      const bool deleted = answer == Answer::WriteBackWhatWasDeleted;
      std::vector<uint8_t> outside;
      if (deleted)
        fs::remove(rig.path);
      else
        outside = rig.changeElsewhere();
      ASSERT_TRUE(rig.change());
      rig.app->writeBackMedia();  // as the timer does once the drive is still
      EXPECT_EQ(readFile(rig.path), deleted ? std::nullopt : std::optional(outside));
      EXPECT_TRUE(rig.panel().outsideChangePending);
      EXPECT_FALSE(rig.panel().errorPending);
      EXPECT_EQ(rig.app->unsavedMedia(), std::vector{c.name});
      rig.panel().outsideChangePending = false;
      rig.app->writeBackMedia();
      EXPECT_FALSE(rig.panel().outsideChangePending);  // asked once
      const std::string copy = rig.tmp / ("Copy of " + c.name);
      rig.app->platform.savePanel = [&copy](const std::string&, const std::string&, const std::vector<std::string>&,
                                            std::function<void(const std::string&)> done) { done(copy); };
      switch (answer) {
        case Answer::Overwrite:
          rig.panel().overwriteOutsideChange();
          EXPECT_TRUE(rig.fileShowsChange());
          EXPECT_TRUE(rig.app->unsavedMedia().empty());
          ASSERT_TRUE(rig.change());  // later write-backs go on as before
          EXPECT_TRUE(rig.panel().writeBack(0));
          break;
        case Answer::SaveAs:
          rig.panel().saveOutsideChangeAs();
          EXPECT_TRUE(rig.showsChange(readFile(copy)));
          EXPECT_EQ(*readFile(rig.path), outside);
          EXPECT_FALSE(rig.holds());
          break;
        case Answer::Reload:
          rig.panel().reloadOutsideVersion();
          ASSERT_TRUE(rig.holds());
          EXPECT_EQ(rig.inDrive(), outside);
          EXPECT_TRUE(rig.app->unsavedMedia().empty());
          EXPECT_EQ(*readFile(rig.path), outside);
          break;
        case Answer::WriteBackWhatWasDeleted:
          rig.panel().overwriteOutsideChange();
          EXPECT_TRUE(rig.fileShowsChange());
          EXPECT_TRUE(rig.app->unsavedMedia().empty());
          break;
        case Answer::Later:
          EXPECT_FALSE(rig.app->mayQuit());
          EXPECT_EQ(rig.app->dialogs.quitUnsaved, std::vector{c.name});
          rig.panel().keepChangesBeforeLoad();
          EXPECT_TRUE(rig.recentShowsChange());
          EXPECT_EQ(*readFile(rig.path), outside);
          break;
      }
    }
  }
}
