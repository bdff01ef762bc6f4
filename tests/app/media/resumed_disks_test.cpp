// ctest-labels: real
// A state brings disks whose files lack what the machine wrote to them: the
// session kept at the last quit holds each disk back from its file and asks,
// any other state cuts the disk from its file. The same for the 5.25-inch,
// 3.5-inch and SmartPort drives of a IIgs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/media/media_panels.h"
#include "app/platform/file_helpers.h"
#include "app/screen/screen_renderer.h"
#include "core/disk/disk_controller.h"
#include "core/disk/disk_test_support.h"
#include "core/disk/smartport_card.h"
#include "core/disk/sony_drive.h"
#include "core/disk/woz_disk_image.h"
#include "core/machine/emulator.h"
#include "host/emulation.h"
#include "support/disk_helpers.h"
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
  // Let go, a disk goes to its file at the drive's next rest, or at once
  // where the user takes it before then (an Eject, a Quit).
  const struct {
    bool resuming;
    bool atOnce;
  } CASES[] = {{true, false}, {true, true}, {false, false}};
  for (const auto [resuming, atOnce] : CASES) {
    SCOPED_TRACE(resuming ? (atOnce ? "resumed, written at once" : "resumed") : "another state");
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
      panel.writeHeldBack(0);
      EXPECT_FALSE(panel.heldBack(0));
      if (atOnce) {
        EXPECT_TRUE(panel.writeBack(0));
        panel.collectWrites(true);
      } else {
        run(0.1);
      }
      EXPECT_NE(*readFile(paths[k]), original);
      EXPECT_FALSE(panel.fileBehind(0, now));
      EXPECT_TRUE(panel.unsavedDisks().empty());
    }
  }
}

namespace {

// The file goes into the panel's drive 1, as the user puts it there.
::testing::AssertionResult putIn(DrivePanelCore& panel, const std::string& path) {
  panel.insertFile(0, path);
  if (panel.filePath(0) == path) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " did not go in: " << panel.errorText;
}

// One run of the program: a machine of a model with its drive panels over a
// media folder that outlives it, as the next start finds it.
struct Session {
  Emulation emulation;
  Platform platform;
  std::unique_ptr<MediaPanels> panels;
  double now = 10.0;
  Session(MachineId model, const std::string& media) {
    emulation.setMachine(model);
    emulation.setPowered(true);
    panels = std::make_unique<MediaPanels>(emulation, platform, media);
    for (DrivePanelCore* panel : panels->list()) panel->clock = [this] { return now; };
    // The processor kept in a loop of its own, so that only the test
    // touches the drives, and time passes.
    const uint8_t loop[] = {0x4C, 0x00, 0x03};
    emulation.withMachine([&](host::MachineHost& host) {
      host.diskController()->stopMotor();
      return host.startProgram(loop, sizeof loop, 0x300, 0x300);
    });
  }
  // The start: the disks of the last run go back in their drives.
  void restore() {
    panels->diskDrives->restore();
    panels->hardDrives->restore();
    panels->disk35Drives->restore();
  }
  std::vector<uint8_t> state() {
    return emulation.withMachine([](host::MachineHost& host) {
      size_t count = 0;
      const uint8_t* bytes = host.exportState(&count);
      return std::vector<uint8_t>(bytes, bytes + count);
    });
  }
  // The session kept at the last quit comes back.
  void resume(const std::vector<uint8_t>& state) {
    ASSERT_TRUE(emulation.withMachine(
        [&](host::MachineHost& host) { return host.importState(state.data(), state.size()); }));
    for (DrivePanelCore* panel : panels->list()) panel->resumingSession = true;
    panels->syncWithMachine();
    for (DrivePanelCore* panel : panels->list()) panel->resumingSession = false;
  }
  // A start after a quit that kept `state`: the drives take their files
  // back, then the session comes back.
  void startAgain(const std::vector<uint8_t>& state) {
    restore();
    resume(state);
  }
  void run(double seconds) {
    emulation.withMachine([&](host::MachineHost& host) {
      host.runCycles(static_cast<int>(seconds * host.quietTimeHz()));
      return 0;
    });
    now += seconds;
    panels->update(now);
    for (DrivePanelCore* panel : panels->list()) panel->collectWrites(true);
  }
};

// A write of another place than the kind's first, in KINDS' order.
const std::function<bool(host::MachineHost&)> SECOND_WRITES[] = {
    [](host::MachineHost& host) {
      const std::vector<uint8_t> sector(256, 0x3C);
      return host.diskController()->getMutableDiskImage(0)->writeSectorData(4096 * 21, sector.data(), 256);
    },
    [](host::MachineHost& host) {
      size_t size = 0;
      const uint8_t* data = host.export35Disk(0, &size);
      std::vector<uint8_t> changed(data, data + size);
      std::fill_n(changed.begin() + 301 * 512, 512, uint8_t{0x3C});
      SonyDrive* sony = host.sonyDrive(0);
      if (!sony->decodeBlockImage(changed.data(), changed.size())) return false;
      sony->image->markModified();
      return true;
    },
    [](host::MachineHost& host) {
      uint8_t block[512];
      std::fill(block, block + 512, uint8_t{0x3C});
      return host.smartPort()->units[0].writeBlock(201, block);
    },
};

// Writes a few cells under the head of the drive's disk, as the machine
// writing to it does.
bool writeCells(host::MachineHost& host, DriveKind kind, int drive) {
  DiskImage* image = kind == DriveKind::FiveInch ? host.diskController()->getMutableDiskImage(drive)
                                                 : host.sonyDrive(drive)->image.get();
  if (image == nullptr || image->isWriteProtected()) return false;
  for (int i = 0; i < 5000; ++i) image->readBit();
  for (int i = 0; i < 64; ++i) image->writeBit(uint8_t(i % 3 == 0));
  return image->isModified();
}

std::optional<std::vector<uint8_t>> copyTestDisk(const std::string& from, const std::string& to) {
  auto bytes = tessan::test::readBytes(tessan::test::testdataPath(from));
  if (!bytes || !writeFile(to, bytes->data(), bytes->size())) return std::nullopt;
  return bytes;
}

}  // namespace

// Quit and start again with WOZ disks the machine only read: every model, a
// WOZ 1, a WOZ 2, a WOZ 2.1 with flux tracks, one marked write-protected, the
// IIgs's 3.5-inch one, one left alone in drive 2. The resumed session finds
// each in its file, and leaves the file as it was.
TEST(ResumedDisks, AWozDiskTheMachineNeverWroteIsInItsFileAtAResume) {
  struct Case {
    MachineId model;
    DriveKind kind;
    const char* first;
    const char* second;
    bool markFirstProtected;
  };
  const Case cases[] = {
      {MachineId::AppleIIPlus, DriveKind::FiveInch, "disks/dos33-master-woz1.woz", "disks/dos33-master-woz2.woz", false},
      {MachineId::AppleIIe, DriveKind::FiveInch, "disks/dos33-master-woz2.woz", "disks/prodos-flux-woz21.woz", false},
      {MachineId::AppleIIc, DriveKind::FiveInch, "disks/prodos-flux-woz21.woz", "originals/Sneakers.woz", true},
      {MachineId::AppleIIgs, DriveKind::FiveInch, "originals/Castle_Wolfenstein.woz", "disks/dos33-master-woz1.woz",
       true},
      {MachineId::AppleIIgs, DriveKind::ThreeAndAHalfInch, "disks/iigs-system-35.woz", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(machineProfileFor(c.model, VideoStandard::NTSC).displayName) + " " + c.first);
    if (!isMachineRunnable(c.model)) continue;
    tessan::test::TempFolder tmp;
    const std::string media = tmp / "Media";
    std::vector<std::string> paths;
    std::vector<std::vector<uint8_t>> originals;
    for (const char* disk : {c.first, c.second}) {
      if (disk == nullptr) continue;
      paths.push_back(tmp / (paths.empty() ? "first.woz" : "second.woz"));
      auto bytes = copyTestDisk(disk, paths.back());
      if (!bytes) GTEST_SKIP() << "missing " << disk;
      if (c.markFirstProtected && paths.size() == 1) {
        (*bytes)[22] = 1;  // INFO's write-protect byte
        ASSERT_TRUE(writeFile(paths.back(), bytes->data(), bytes->size()));
        // The WOZ checksum left as it is: a file with a wrong one is refused,
        // so it is cleared, as writers that keep none do.
        (*bytes)[8] = (*bytes)[9] = (*bytes)[10] = (*bytes)[11] = 0;
        ASSERT_TRUE(writeFile(paths.back(), bytes->data(), bytes->size()));
      }
      originals.push_back(*bytes);
    }
    std::vector<uint8_t> kept;
    {
      Session first(c.model, media);
      DrivePanelCore& panel = *first.panels->panelFor(c.kind);
      for (size_t i = 0; i < paths.size(); ++i) {
        panel.insertFile(int(i), paths[i]);
        ASSERT_EQ(panel.filePath(int(i)), paths[i]) << panel.errorText;
      }
      first.run(0.5);
      EXPECT_TRUE(first.panels->finishWrites().empty());
      EXPECT_TRUE(first.panels->unsaved().empty());
      kept = first.state();
    }
    Session second(c.model, media);
    second.restore();
    DrivePanelCore& panel = *second.panels->panelFor(c.kind);
    ASSERT_EQ(panel.filePath(0), paths[0]) << panel.errorText;
    second.resume(kept);
    for (size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(panel.filePath(int(i)), paths[i]);
      EXPECT_FALSE(panel.heldBack(int(i)));
      EXPECT_FALSE(panel.fileBehind(int(i), second.now));
    }
    EXPECT_FALSE(panel.heldBackPending);
    EXPECT_FALSE(panel.outsideChangePending);
    second.run(1.0);
    EXPECT_TRUE(second.panels->finishWrites().empty());
    EXPECT_TRUE(second.panels->unsaved().empty());
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(*readFile(paths[i]), originals[i]) << i;
  }
}

// A 2IMG of each drive's kind, with a comment and its creator's data after
// the data, at a resume: one the machine never wrote is in its file and is
// left alone; one whose last writes its file lacks goes back to it once let
// go, the file keeping its header and chunks byte for byte; one whose header
// marks it write-protected is never written, and is offered only as a new
// file.
TEST(ResumedDisks, A2ImgGoesBackWholeAtAResume) {
  if (!isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  struct Case {
    DriveKind kind;
    const char* disk;
    uint32_t format;
    size_t blocks;  // the data's size in blocks, 0 for the disk's own
    size_t changedAt;  // where the machine's write lands in the data
    std::function<bool(host::MachineHost&)> write;
  };
  const Case cases[] = {
      {DriveKind::FiveInch, "disks/dos33-system-master.dsk", 0, 0, 4096 * 20, KINDS[0].write},
      {DriveKind::ThreeAndAHalfInch, "disks/blank-800k.po", 1, 0, 300 * 512,
       [](host::MachineHost& host) {
         SonyDrive* sony = host.sonyDrive(0);
         std::vector<uint8_t> blocks = sony->blocks;
         std::fill_n(blocks.begin() + 300 * 512, 512, uint8_t{0x5A});
         return tessan::test::rewrite35Blocks(*sony, blocks);
       }},
      // More blocks than a 5.25-inch disk's, for the SmartPort device.
      {DriveKind::SmartPort, "disks/prodos-2.4.3.po", 1, 400, 200 * 512, KINDS[2].write},
  };
  for (const Case& c : cases) {
    for (const int variant : {0, 1, 2}) {
      const bool written = variant != 0, locked = variant == 2;
      SCOPED_TRACE(std::string(c.disk) + (locked    ? ", marked write-protected, written"
                                          : written ? ", written"
                                                    : ", never written"));
      auto data = tessan::test::readBytes(tessan::test::testdataPath(c.disk));
      if (!data) {
        GTEST_SKIP() << "missing " << c.disk;
      }
      if (c.blocks != 0) data->resize(c.blocks * 512, 0);
      const std::vector<uint8_t> original = tessan::test::twoImgWithChunks(*data, c.format, locked);
      tessan::test::TempFolder tmp;
      const std::string path = tmp / "work.2mg";
      ASSERT_TRUE(writeFile(path, original.data(), original.size()));
      std::vector<uint8_t> kept;
      {
        Session first(MachineId::AppleIIgs, tmp / "Media");
        DrivePanelCore& panel = *first.panels->panelFor(c.kind);
        ASSERT_TRUE(putIn(panel, path));
        first.run(0.5);
        // Written by the machine and never let go: the session ends before
        // the drive rests.
        // A disk marked write-protected is unlocked on its card first.
        if (locked) panel.setLocked(0, false);
        if (written) {
          ASSERT_TRUE(first.emulation.withMachine(c.write));
        }
        kept = first.state();
      }
      EXPECT_EQ(*readFile(path), original);
      Session second(MachineId::AppleIIgs, tmp / "Media");
      second.restore();
      DrivePanelCore& panel = *second.panels->panelFor(c.kind);
      ASSERT_EQ(panel.filePath(0), path) << panel.errorText;
      second.resume(kept);
      EXPECT_EQ(panel.filePath(0), path);
      EXPECT_EQ(panel.heldBack(0), written && !locked);
      EXPECT_FALSE(panel.outsideChangePending);
      second.run(1.0);
      EXPECT_EQ(*readFile(path), original);
      if (locked) {
        // Ahead of its file, but offered no write-back.
        EXPECT_FALSE(panel.heldBackPending);
        EXPECT_EQ(second.panels->unsaved(), std::vector<std::string>{"work.2mg"});
        panel.writeHeldBack(0);
        second.run(1.0);
        EXPECT_FALSE(panel.writeBack(0));
        EXPECT_EQ(*readFile(path), original);
        continue;
      }
      if (!written) {
        EXPECT_FALSE(panel.fileBehind(0, second.now));
        EXPECT_TRUE(second.panels->unsaved().empty());
        continue;
      }
      // Let go, it goes at the drive's next rest.
      panel.writeHeldBack(0);
      second.run(0.5);
      second.run(0.5);
      EXPECT_TRUE(panel.unsavedDisks().empty()) << panel.errorText;
      const std::vector<uint8_t> file = *readFile(path);
      ASSERT_EQ(file.size(), original.size());
      const auto dataEnd = static_cast<std::ptrdiff_t>(64 + data->size());
      EXPECT_TRUE(std::equal(file.begin(), file.begin() + 64, original.begin())) << "the header changed";
      EXPECT_TRUE(std::equal(file.begin() + dataEnd, file.end(), original.begin() + dataEnd)) << "the chunks changed";
      EXPECT_NE(file, original);
      EXPECT_NE(file[64 + c.changedAt], original[64 + c.changedAt]);
    }
  }
}

// A disk whose file is marked write-protected in its WOZ INFO chunk, or that
// the user's permissions keep (as the program is told, and as the file's own
// mode says), never goes back to it: not by itself, not at quit, not offered
// by the resume question, even unlocked in the drive.
TEST(ResumedDisks, AFileMarkedWriteProtectedOrReadOnlyIsNeverWrittenBack) {
  if (!isMachineRunnable(MachineId::AppleIIe)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  enum class Kept { InInfo, Told, ByMode };
  for (const Kept how : {Kept::InInfo, Kept::Told, Kept::ByMode}) {
    const bool inInfo = how == Kept::InInfo;
    SCOPED_TRACE(inInfo ? "marked in INFO" : how == Kept::Told ? "read-only by permissions" : "made read-only");
    tessan::test::TempFolder tmp;
    const std::string path = tmp / "p.woz";
    auto original = copyTestDisk("disks/dos33-master-woz2.woz", path);
    if (!original) GTEST_SKIP() << "missing test disk";
    // Marked in INFO or not (the test disk is marked), its checksum cleared
    // as writers that keep none leave it.
    (*original)[22] = inInfo ? 1 : 0;
    std::fill_n(original->begin() + 8, 4, uint8_t{0});
    ASSERT_TRUE(writeFile(path, original->data(), original->size()));
    if (how == Kept::ByMode) std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    const auto readOnly = [](const std::string&) { return FileAccess::ReadOnlyFile; };
    std::vector<uint8_t> kept;
    {
      Session first(MachineId::AppleIIe, tmp / "Media");
      DiskDrives& drives = *first.panels->diskDrives;
      if (how == Kept::Told) drives.mayWrite = readOnly;
      drives.insertFile(0, path);
      ASSERT_EQ(drives.filePath(0), path) << drives.errorText;
      // The user unlocks the disk and the machine writes to it.
      drives.setLocked(0, false);
      ASSERT_TRUE(first.emulation.withMachine(
          [](host::MachineHost& host) { return writeCells(host, DriveKind::FiveInch, 0); }));
      first.run(1.0);
      first.run(3.0);
      EXPECT_EQ(*readFile(path), *original);
      EXPECT_NE(drives.errorText.find(inInfo ? "p.woz is marked write-protected in its file"
                                             : "p.woz is a read-only file"),
                std::string::npos)
          << drives.errorText;
      EXPECT_TRUE(first.panels->finishWrites().empty());
      EXPECT_EQ(first.panels->unsaved(), std::vector<std::string>{"p.woz"});
      EXPECT_EQ(*readFile(path), *original);
      kept = first.state();
    }
    Session second(MachineId::AppleIIe, tmp / "Media");
    DiskDrives& drives = *second.panels->diskDrives;
    if (how == Kept::Told) drives.mayWrite = readOnly;
    second.startAgain(kept);
    // Ahead of its file, but offered no write-back: saved as a new file only.
    EXPECT_FALSE(drives.heldBack(0));
    EXPECT_FALSE(drives.heldBackPending);
    EXPECT_TRUE(drives.hasUnsavedChanges(0));
    EXPECT_EQ(second.panels->unsaved(), std::vector<std::string>{"p.woz"});
    drives.writeHeldBack(0);
    second.run(1.0);
    EXPECT_FALSE(drives.writeBack(0));
    EXPECT_EQ(*readFile(path), *original);
  }
}

// The machine writes to a WOZ disk and the disk goes back to its file at the
// drive's rest: the file keeps, byte for byte and in their order, the chunks
// the write does not make (META, WRIT), and a checksum that is right. A
// 5.25-inch WOZ 2.1 with flux tracks on a IIe; the IIgs's 3.5-inch disk.
TEST(ResumedDisks, AWozWrittenBackKeepsItsOtherChunksAndItsChecksum) {
  struct Case {
    MachineId model;
    DriveKind kind;
    const char* disk;
    std::vector<const char*> kept;
  };
  const Case cases[] = {
      {MachineId::AppleIIe, DriveKind::FiveInch, "disks/prodos-flux-woz21.woz", {"META"}},
      {MachineId::AppleIIgs, DriveKind::ThreeAndAHalfInch, "disks/iigs-system-35.woz", {"WRIT", "META"}},
  };
  const auto chunk = [](const std::vector<uint8_t>& file, const char* id) {
    const size_t at = disktest::findChunk(file, id);
    if (at == 0) return std::vector<uint8_t>{};
    return std::vector<uint8_t>(file.begin() + long(at), file.begin() + long(at + 8 + disktest::get32(file, at + 4)));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disk);
    if (!isMachineRunnable(c.model)) continue;
    tessan::test::TempFolder tmp;
    const std::string path = tmp / "work.woz";
    auto original = copyTestDisk(c.disk, path);
    if (!original) GTEST_SKIP() << "missing " << c.disk;
    // The test disks are marked write-protected in INFO: this copy is not.
    (*original)[22] = 0;
    disktest::fixCrc(*original);
    ASSERT_TRUE(writeFile(path, original->data(), original->size()));
    Session session(c.model, tmp / "Media");
    DrivePanelCore& panel = *session.panels->panelFor(c.kind);
    ASSERT_TRUE(putIn(panel, path));
    ASSERT_TRUE(session.emulation.withMachine([&c](host::MachineHost& host) { return writeCells(host, c.kind, 0); }));
    session.run(1.0);
    session.run(3.0);
    EXPECT_TRUE(session.panels->unsaved().empty());
    const std::vector<uint8_t> file = *readFile(path);
    ASSERT_NE(file, *original) << "never written back";
    EXPECT_EQ(disktest::get32(file, 8), disktest::crc32(file.data() + 12, file.size() - 12));
    size_t last = 0;
    for (const char* id : c.kept) {
      SCOPED_TRACE(id);
      ASSERT_FALSE(chunk(*original, id).empty());
      EXPECT_EQ(chunk(file, id), chunk(*original, id));
      EXPECT_GT(disktest::findChunk(file, id), last) << "out of order";
      last = disktest::findChunk(file, id);
    }
    WozDiskImage again;
    EXPECT_TRUE(again.load(file.data(), file.size(), "work.woz"));
  }
}


// While the program was not running another program renamed another file
// over the disk's file, or wrote into it, or removed it. The resumed session
// asks as when that happens while it runs, and never writes over the file
// before the user says.
TEST(ResumedDisks, AFileAnotherProgramChangedWhileTheProgramWasNotRunningIsAskedAbout) {
  if (!isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  // Or nothing, or only the last session wrote to it: by itself, then
  // again after the session was kept, as when it ended in the middle of a
  // write; or at its quit.
  enum class Change { RenamedOver, WrittenInto, Removed, Nothing, OwnWritesByItself, OwnWriteAtQuit, RenamedOverUnread };
  for (size_t k = 0; k < std::size(KINDS); ++k) {
    const Kind& kind = KINDS[k];
    for (const Change change : {Change::RenamedOver, Change::WrittenInto, Change::Removed, Change::Nothing,
                                Change::OwnWritesByItself, Change::OwnWriteAtQuit, Change::RenamedOverUnread}) {
      SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(int(change)));
      tessan::test::TempFolder tmp;
      const std::string path = tmp / kind.file;
      if (!copyTestDisk(kind.disk, path)) GTEST_SKIP() << "missing " << kind.disk;
      std::vector<uint8_t> kept, written;
      {
        Session first(MachineId::AppleIIgs, tmp / "Media");
        DrivePanelCore& panel = kind.panel(*first.panels);
        ASSERT_TRUE(putIn(panel, path));
        // A disk the last session only read, or one it wrote to.
        if (change != Change::RenamedOverUnread) {
          ASSERT_TRUE(first.emulation.withMachine(kind.write));
        }
        if (change == Change::OwnWritesByItself) {
          first.run(1.0);
          ASSERT_NE(*readFile(path), *tessan::test::readBytes(tessan::test::testdataPath(kind.disk)));
        } else {
          // The quit writes the disk back, then keeps the session.
          EXPECT_TRUE(first.panels->finishWrites().empty());
        }
        written = *readFile(path);
        kept = first.state();
        if (change == Change::OwnWritesByItself || change == Change::OwnWriteAtQuit) {
          ASSERT_TRUE(first.emulation.withMachine(SECOND_WRITES[k]));
          kept = first.state();
        }
      }
      std::vector<uint8_t> other = written;
      std::fill_n(other.begin() + 4096 * 30, 600, uint8_t{0x6B});
      switch (change) {
        case Change::RenamedOver:
        case Change::RenamedOverUnread:
          ASSERT_TRUE(writeFile(tmp / "other", other.data(), other.size()));
          std::filesystem::rename(tmp / "other", path);
          break;
        case Change::WrittenInto: {
          std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
          file.seekp(4096 * 30);
          file.write(reinterpret_cast<const char*>(other.data() + 4096 * 30), 600);
          file.close();
          // However the time of the change reads.
          std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(3));
          other = *readFile(path);
          break;
        }
        case Change::Removed:
          std::filesystem::remove(path);
          break;
        case Change::Nothing:
        case Change::OwnWritesByItself:
        case Change::OwnWriteAtQuit:
          other = *readFile(path);
          break;
      }
      if (change == Change::Removed) {
        // A state loaded otherwise than as the resume brings a disk of that
        // name linked to no file.
        std::filesystem::copy(tmp / "Media", tmp / "Media kept", std::filesystem::copy_options::recursive);
        Session probe(MachineId::AppleIIgs, tmp / "Media");
        probe.restore();
        ASSERT_TRUE(probe.emulation.withMachine(
            [&](host::MachineHost& host) { return host.importState(kept.data(), kept.size()); }));
        probe.panels->syncWithMachine();
        EXPECT_EQ(kind.panel(*probe.panels).shownName(0), kind.file);
        EXPECT_FALSE(kind.panel(*probe.panels).filePath(0));
        EXPECT_FALSE(kind.panel(*probe.panels).outsideChangePending);
        std::filesystem::remove_all(tmp / "Media");
        std::filesystem::rename(tmp / "Media kept", tmp / "Media");
      }
      Session second(MachineId::AppleIIgs, tmp / "Media");
      second.startAgain(kept);
      DrivePanelCore& panel = kind.panel(*second.panels);
      EXPECT_EQ(panel.shownName(0), kind.file);
      EXPECT_EQ(panel.filePath(0), path) << panel.errorText;
      if (change == Change::Nothing || change == Change::OwnWritesByItself || change == Change::OwnWriteAtQuit) {
        // The file as the last session left it: held back when it lacks the
        // session's last writes, asked about as the session's own.
        EXPECT_EQ(panel.heldBackPending, change != Change::Nothing);
        EXPECT_EQ(panel.heldBack(0), change != Change::Nothing);
        EXPECT_FALSE(panel.outsideChangePending);
        EXPECT_TRUE(panel.errorText.empty()) << panel.errorText;
        EXPECT_EQ(*readFile(path), other);
        continue;
      }
      EXPECT_FALSE(panel.heldBackPending);
      EXPECT_FALSE(panel.heldBack(0));
      EXPECT_TRUE(panel.outsideChangePending);
      EXPECT_EQ(panel.outsideChangeDrive, 0);
      // Not a word about a disk not put back: it is there.
      EXPECT_EQ(panel.errorText.find("not put back"), std::string::npos) << panel.errorText;
      EXPECT_FALSE(panel.errorPending) << panel.errorText;
      // Nothing reaches the file by itself, nor by Eject, nor at quit, which
      // names the disk.
      ASSERT_TRUE(second.emulation.withMachine(kind.write));
      second.run(1.0);
      second.run(3.0);
      EXPECT_FALSE(panel.writeBack(0));
      EXPECT_TRUE(second.panels->finishWrites().empty());
      EXPECT_EQ(second.panels->unsaved(), std::vector<std::string>{kind.file});
      if (change == Change::Removed) {
        EXPECT_FALSE(std::filesystem::exists(path));
      } else {
        EXPECT_EQ(*readFile(path), other);
      }
      // The user's answer writes it.
      panel.overwriteOutsideChange();
      ASSERT_TRUE(readFile(path));
      EXPECT_NE(*readFile(path), other);
      EXPECT_TRUE(second.panels->unsaved().empty());
    }
  }
}

// A disk held back at a resume, then a state loaded whose disk is the one in
// the file: the disk is in its file again, and goes back there by itself.
TEST(ResumedDisks, AHeldBackDiskIsLetGoOnceAStateBringsTheDiskItsFileHolds) {
  if (!isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  tessan::test::TempFolder tmp;
  Session session(MachineId::AppleIIgs, tmp / "Media");
  std::vector<std::string> paths;
  for (const Kind& kind : KINDS) {
    paths.push_back(tmp / kind.file);
    if (!copyTestDisk(kind.disk, paths.back())) GTEST_SKIP() << "missing " << kind.disk;
    ASSERT_TRUE(putIn(kind.panel(*session.panels), paths.back()));
  }
  const std::vector<uint8_t> asInFiles = session.state();
  for (const Kind& kind : KINDS) ASSERT_TRUE(session.emulation.withMachine(kind.write)) << kind.name;
  session.resume(session.state());
  for (const Kind& kind : KINDS) ASSERT_TRUE(kind.panel(*session.panels).heldBack(0)) << kind.name;
  ASSERT_TRUE(session.emulation.withMachine(
      [&](host::MachineHost& host) { return host.importState(asInFiles.data(), asInFiles.size()); }));
  session.panels->syncWithMachine();
  for (size_t k = 0; k < std::size(KINDS); ++k) {
    SCOPED_TRACE(KINDS[k].name);
    DrivePanelCore& panel = KINDS[k].panel(*session.panels);
    EXPECT_EQ(panel.filePath(0), paths[k]);
    EXPECT_FALSE(panel.heldBack(0));
    EXPECT_FALSE(panel.fileBehind(0, session.now));
    EXPECT_TRUE(session.panels->unsaved().empty());
    const std::vector<uint8_t> before = *readFile(paths[k]);
    ASSERT_TRUE(session.emulation.withMachine(KINDS[k].write));
    session.run(1.0);
    EXPECT_NE(*readFile(paths[k]), before);
  }
}

// The last session's end could not write a disk to its file, whose file
// system was full (the other file systems were not): the next start holds
// the disk back and says so, with the system's reason, not that the machine
// was writing. The same when a write-back while the program ran was refused
// and the session then ended without a word (kill -9). A session that ended
// mid-write is told as before, and a write that goes through forgets the
// refusal.
TEST(ResumedDisks, ADiskWhoseFileSystemWasFullAtTheEndIsHeldBackWithThatReason) {
  if (!isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  enum class End { FullAtTheEnd, FullThenKilled, MidWrite };
  for (const Kind& kind : KINDS) {
    for (const End end : {End::FullAtTheEnd, End::FullThenKilled, End::MidWrite}) {
      const bool full = end != End::MidWrite;
      SCOPED_TRACE(std::string(kind.name) + (end == End::FullAtTheEnd     ? ", full at the end"
                                             : end == End::FullThenKilled ? ", full, then killed"
                                                                          : ", ended mid-write"));
      tessan::test::TempFolder tmp;
      const std::string disks = tmp / "Disks";
      std::filesystem::create_directory(disks);
      const std::string path = disks + "/" + kind.file;
      if (!copyTestDisk(kind.disk, path)) GTEST_SKIP() << "missing " << kind.disk;
      std::vector<uint8_t> kept, unwrittenTo;
      {
        Session first(MachineId::AppleIIgs, tmp / "Media");
        DrivePanelCore& panel = kind.panel(*first.panels);
        ASSERT_TRUE(putIn(panel, path));
        unwrittenTo = first.state();
        ASSERT_TRUE(first.emulation.withMachine(kind.write));
        if (full) {
          limitWritesForTesting(0, disks);
          if (end == End::FullAtTheEnd) {
            // The session's end from outside.
            EXPECT_TRUE(first.panels->finishWrites().empty());
            first.panels->keepChangesBeforeLoad();
          } else {
            // The write-back at the drive's rest.
            first.run(1.0);
          }
          limitWritesForTesting(std::nullopt);
          EXPECT_EQ(first.panels->unwritten(),
                    std::vector<std::string>{std::string(kind.file) + " could not be written back to " + path +
                                             ": the file system holding " + disks + " is full"});
        } else {
          EXPECT_TRUE(first.panels->unwritten().empty());
        }
        kept = first.state();
      }
      Session second(MachineId::AppleIIgs, tmp / "Media");
      second.startAgain(kept);
      DrivePanelCore& panel = kind.panel(*second.panels);
      ASSERT_TRUE(panel.heldBack(0));
      const std::string thing = panel.wording.thing;
      EXPECT_EQ(panel.heldBackReason(),
                (full ? "The last session could not write this " + thing + " back to its file"
                      : "The last session ended while the machine was writing to this " + thing) +
                    ", so its file holds it without those writes. The session goes on with it as the machine had it:");
      EXPECT_EQ(panel.heldBackLine(0),
                panel.diskInPlace(0) + (full ? ": the file system holding " + disks + " is full" : std::string()));
      if (end == End::FullThenKilled) {
        // A state whose disk is the one in the file: nothing is owed to the
        // file, and no refusal is kept.
        ASSERT_TRUE(second.emulation.withMachine(
            [&](host::MachineHost& host) { return host.importState(unwrittenTo.data(), unwrittenTo.size()); }));
        second.panels->syncWithMachine();
        EXPECT_FALSE(panel.heldBack(0));
        EXPECT_EQ(panel.filePath(0), path);
        ASSERT_TRUE(panel.store.loadInserted(0));
        EXPECT_EQ(panel.store.loadInserted(0)->writeError, 0);
        continue;
      }
      const std::vector<uint8_t> before = *readFile(path);
      // Let go, and written at quit.
      panel.writeHeldBack(0);
      EXPECT_TRUE(second.panels->finishWrites().empty());
      EXPECT_FALSE(panel.heldBack(0));
      EXPECT_NE(*readFile(path), before) << panel.errorText;
      EXPECT_TRUE(second.panels->unsaved().empty());
      ASSERT_TRUE(panel.store.loadInserted(0));
      EXPECT_EQ(panel.store.loadInserted(0)->writeError, 0);
      EXPECT_EQ(panel.heldBackLine(0), panel.diskInPlace(0));
    }
  }
}

// A disk held back for a full file system, let go, and written at its next
// rest by the panel's writer (the interface taking no part but letting it):
// the write that went through forgets the refusal, which the next start
// would otherwise give again.
TEST(ResumedDisks, AHeldBackDiskTheWriterPutsInItsFileForgetsTheRefusal) {
  if (!isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  for (size_t k = 0; k < std::size(KINDS); ++k) {
    const Kind& kind = KINDS[k];
    SCOPED_TRACE(kind.name);
    tessan::test::TempFolder tmp;
    const std::string disks = tmp / "Disks";
    std::filesystem::create_directory(disks);
    const std::string path = disks + "/" + kind.file;
    if (!copyTestDisk(kind.disk, path)) GTEST_SKIP() << "missing " << kind.disk;
    std::vector<uint8_t> kept;
    {
      Session first(MachineId::AppleIIgs, tmp / "Media");
      DrivePanelCore& panel = kind.panel(*first.panels);
      panel.insertFile(0, path);
      ASSERT_EQ(panel.filePath(0), path) << panel.errorText;
      ASSERT_TRUE(first.emulation.withMachine(kind.write));
      limitWritesForTesting(0, disks);
      EXPECT_TRUE(first.panels->finishWrites().empty());
      first.panels->keepChangesBeforeLoad();
      limitWritesForTesting(std::nullopt);
      ASSERT_EQ(first.panels->unwritten().size(), 1u);
      kept = first.state();
    }
    Session second(MachineId::AppleIIgs, tmp / "Media");
    second.startAgain(kept);
    DrivePanelCore& panel = kind.panel(*second.panels);
    ASSERT_TRUE(panel.heldBack(0));
    ASSERT_NE(panel.heldBackLine(0), panel.diskInPlace(0));
    const std::vector<uint8_t> before = *readFile(path);
    panel.writeHeldBack(0);
    // The interface's pass lets the writer have the disk; the machine's
    // side catches its next rest after another write and hands it over.
    second.panels->update(second.now);
    ASSERT_TRUE(second.emulation.withMachine(SECOND_WRITES[k]));
    for (int chunk = 0; chunk < 240 && *readFile(path) == before; ++chunk) {
      second.emulation.withMachine([&](host::MachineHost& host) {
        host.runCycles(static_cast<int>(host.quietTimeHz() / 60));
        panel.catchRests(host);
        return 0;
      });
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!panel.writerIdle() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(*readFile(path), before) << "the writer wrote nothing";
    panel.collectWrites(false);
    EXPECT_FALSE(panel.heldBack(0));
    EXPECT_EQ(panel.heldBackLine(0), panel.diskInPlace(0));
    ASSERT_TRUE(panel.store.loadInserted(0));
    EXPECT_EQ(panel.store.loadInserted(0)->writeError, 0);
  }
}

// Two devices held back for different reasons: the first's file system was
// full when its write-back ran, the second's session ended while the machine
// wrote to it. The next start says both, each device its own reason, and
// counts neither as a write that failed in this session.
TEST(ResumedDisks, TwoDisksHeldBackForDifferentReasonsAreToldEachItsOwn) {
  if (!isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  tessan::test::TempFolder tmp;
  const std::string full = tmp / "Full";
  const std::string roomy = tmp / "Roomy";
  std::filesystem::create_directory(full);
  std::filesystem::create_directory(roomy);
  const std::string paths[] = {full + "/one.hdv", roomy + "/two.hdv"};
  for (const std::string& path : paths)
    if (!copyTestDisk("disks/prodos-2.4.3.po", path)) GTEST_SKIP() << "missing disks/prodos-2.4.3.po";
  const auto writeTo = [](int unit, uint8_t value) {
    return [unit, value](host::MachineHost& host) {
      uint8_t block[512];
      std::fill(block, block + 512, value);
      return host.smartPort()->units[unit].writeBlock(200, block);
    };
  };
  std::vector<uint8_t> kept;
  {
    Session first(MachineId::AppleIIgs, tmp / "Media");
    DrivePanelCore& panel = *first.panels->hardDrives;
    for (int unit = 0; unit < 2; ++unit) {
      panel.insertFile(unit, paths[unit]);
      ASSERT_EQ(panel.filePath(unit), paths[unit]) << panel.errorText;
      ASSERT_TRUE(first.emulation.withMachine(writeTo(unit, 0xC3)));
    }
    limitWritesForTesting(0, full);
    first.run(1.0);
    limitWritesForTesting(std::nullopt);
    ASSERT_EQ(first.panels->unwritten().size(), 1u);
    ASSERT_NE(first.panels->unwritten()[0].find("one.hdv could not be written back"), std::string::npos);
    // The second writes again, and the session ends before its rest.
    ASSERT_TRUE(first.emulation.withMachine(writeTo(1, 0x3C)));
    kept = first.state();
  }
  Session second(MachineId::AppleIIgs, tmp / "Media");
  second.startAgain(kept);
  DrivePanelCore& panel = *second.panels->hardDrives;
  ASSERT_TRUE(panel.heldBack(0));
  ASSERT_TRUE(panel.heldBack(1));
  const std::string thing = panel.wording.thing;
  EXPECT_EQ(panel.heldBackReason(),
            "The last session ended while the machine was writing to, or could not write back, these " + thing +
                "s, so their files hold them without those writes. The session goes on with them as the machine had "
                "them:");
  EXPECT_EQ(panel.heldBackLine(0), panel.diskInPlace(0) + ": the file system holding " + full + " is full");
  EXPECT_EQ(panel.heldBackLine(1), panel.diskInPlace(1));
  // No write failed in this session: a session ended now tells of none.
  EXPECT_TRUE(second.panels->unwritten().empty()) << second.panels->unwritten().front();
}

// A disk held back at a resume and let go goes to its file by whatever road
// the user takes before its drive first rests (the quiet time counts from
// the first look after the load), and nothing says it is saved while its
// file lacks the writes. The last session ended with the file refusing the
// disk (the machine marks nothing changed), or was killed in the middle of
// a write (the machine marks the disk changed); the machine writes to
// another place of the disk after the let-go, or does not.
TEST(ResumedDisks, ADiskLetGoAfterAResumeIsNeverSavedWithoutTheWritesItsFileLacks) {
  if (!isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  // Where each kind's writes land in its file, in KINDS' order: the one of
  // the last session and the byte it fills with, the one after the let-go
  // (SECOND_WRITES).
  const struct {
    size_t first;
    uint8_t value;
    size_t second, length;
  } PLACES[] = {{4096 * 20, 0xA5, 4096 * 21, 256}, {300 * 512, 0x5A, 301 * 512, 512}, {200 * 512, 0xC3, 201 * 512, 512}};
  enum class Road { Eject, Quit, QuitPaused, EndFromOutside, StateLoad, NextRest, SaveAs };
  const struct {
    Road road;
    const char* name;
  } ROADS[] = {{Road::Eject, "Eject"},
               {Road::Quit, "Quit"},
               {Road::QuitPaused, "Quit with the machine paused"},
               {Road::EndFromOutside, "session ended from outside"},
               {Road::StateLoad, "a state loaded"},
               {Road::NextRest, "the drive's next rest"},
               {Road::SaveAs, "saved as another file, its own changed by another program"}};
  for (size_t k = 0; k < std::size(KINDS); ++k) {
    const Kind& kind = KINDS[k];
    for (const auto& [road, roadName] : ROADS) {
      for (const bool refused : {true, false}) {
        for (const bool writesAfter : {false, true}) {
          SCOPED_TRACE(std::string(kind.name) + ", " + roadName + (refused ? ", refused at the end" : ", killed") +
                       (writesAfter ? ", written to after the let-go" : ""));
          tessan::test::TempFolder tmp;
          const std::string disks = tmp / "Disks";
          std::filesystem::create_directory(disks);
          const std::string path = disks + "/" + kind.file;
          if (!copyTestDisk(kind.disk, path)) GTEST_SKIP() << "missing " << kind.disk;
          std::vector<uint8_t> kept, before;
          {
            Session first(MachineId::AppleIIgs, tmp / "Media");
            DrivePanelCore& panel = kind.panel(*first.panels);
            ASSERT_TRUE(putIn(panel, path));
            before = first.state();
            ASSERT_TRUE(first.emulation.withMachine(kind.write));
            if (refused) {
              limitWritesForTesting(0, disks);
              first.panels->finishWrites();
              first.panels->keepChangesBeforeLoad();
              limitWritesForTesting(std::nullopt);
            }
            kept = first.state();
          }
          const std::vector<uint8_t> original = *readFile(path);
          Session second(MachineId::AppleIIgs, tmp / "Media");
          second.startAgain(kept);
          DrivePanelCore& panel = kind.panel(*second.panels);
          ASSERT_TRUE(panel.heldBack(0));
          // As the emulation thread runs the machine: the drives' rests are
          // caught after each chunk.
          const auto run = [&second](double seconds) {
            for (int chunk = 0; chunk < int(seconds * 60); ++chunk) {
              second.emulation.withMachine([&](host::MachineHost& host) {
                host.runCycles(static_cast<int>(host.quietTimeHz() / 60));
                for (DrivePanelCore* each : second.panels->list()) each->catchRests(host);
                return 0;
              });
            }
            second.now += seconds;
            second.panels->update(second.now);
            for (DrivePanelCore* each : second.panels->list()) each->collectWrites(true);
          };
          // The frames go on, the drive not yet resting.
          run(0.1);
          panel.writeHeldBack(0);
          run(0.1);
          ASSERT_EQ(*readFile(path), original);
          if (writesAfter) {
            ASSERT_TRUE(second.emulation.withMachine(SECOND_WRITES[k]));
          }
          // Whether the file holds the writes the machine made, the last
          // session's and the ones since the let-go.
          const auto whole = [&](const std::string& at) {
            const std::vector<uint8_t> file = *readFile(at);
            const auto holds = [&](size_t from, uint8_t value) {
              return std::all_of(file.begin() + long(from), file.begin() + long(from + PLACES[k].length),
                                 [value](uint8_t b) { return b == value; });
            };
            return holds(PLACES[k].first, PLACES[k].value) && (!writesAfter || holds(PLACES[k].second, 0x3C));
          };
          // Until it lands there, the disk is named as unsaved.
          EXPECT_EQ(panel.unsavedDisks(), std::vector<std::string>{kind.file});
          // What the quit question or the session's end names.
          std::vector<std::string> unsaved, writing;
          const auto namesIt = [&](const std::string& line) { return line.find(std::string(kind.file) + " in ") == 0; };
          const auto told = [&] {
            return unsaved == std::vector<std::string>{kind.file} ||
                   (!writing.empty() && std::all_of(writing.begin(), writing.end(), namesIt));
          };
          switch (road) {
            case Road::Eject:
              panel.requestEject(0);
              EXPECT_EQ(panel.shownName(0), "") << panel.errorText;
              break;
            case Road::Quit:
            case Road::QuitPaused:
              if (road == Road::QuitPaused) {
                second.emulation.withMachine([](host::MachineHost& host) {
                  host.setPaused(true);
                  return 0;
                });
              }
              // As the quit question is raised, then the approved quit.
              writing = second.panels->finishWrites();
              unsaved = second.panels->unsaved();
              EXPECT_TRUE(whole(path) || told()) << "the quit question says nothing of what the file lacks";
              EXPECT_FALSE(whole(path) && told());
              for (std::string& line : second.panels->finishWrites()) writing.push_back(std::move(line));
              second.panels->writeBackAll();
              break;
            case Road::EndFromOutside:
              writing = second.panels->finishWrites();
              second.panels->keepChangesBeforeLoad();
              break;
            case Road::StateLoad:
              second.panels->writeBackAll();
              second.panels->keepChangesBeforeLoad();
              ASSERT_TRUE(second.emulation.withMachine(
                  [&](host::MachineHost& host) { return host.importState(before.data(), before.size()); }));
              second.panels->syncWithMachine();
              break;
            case Road::NextRest:
              // By itself.
              run(0.5);
              run(1.0);
              break;
            case Road::SaveAs: {
              // Another program writes into the file; the rest's write-back
              // finds it changed and asks.
              std::fstream other(path, std::ios::binary | std::ios::in | std::ios::out);
              other.seekp(4096 * 30);
              other.write("other", 5);
              other.close();
              std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(3));
              run(1.0);
              ASSERT_TRUE(panel.outsideChangePending);
              second.platform.savePanel = [&](const std::string&, const std::string&, const std::vector<std::string>&,
                                              std::function<void(const std::string&)> done) { done(tmp / "copy"); };
              panel.saveOutsideChangeAs();
              EXPECT_EQ(panel.shownName(0), "") << panel.errorText;
              break;
            }
          }
          const bool written = whole(road == Road::SaveAs ? tmp / "copy" : path);
          EXPECT_TRUE(written || told()) << "the file lacks the writes and nothing says so";
          EXPECT_FALSE(written && told());
          // Only a paused machine's drive may be left being written to.
          if (road != Road::QuitPaused) {
            EXPECT_TRUE(written) << panel.errorText;
          }
        }
      }
    }
  }
}
