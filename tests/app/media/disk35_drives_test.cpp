// ctest-labels: real
#include "app/media/disk35_drives.h"

#include <gtest/gtest.h>

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/platform/file_helpers.h"
#include "app/screen/screen_renderer.h"
#include "core/disk/disk_test_support.h"
#include "core/disk/sony_drive.h"
#include "core/machine/emulator.h"
#include "host/emulation.h"
#include "support/disk_helpers.h"
#include "support/held_disk_writes.h"
#include "support/temp_folder.h"
#include "support/prodos_soundness.h"
#include "support/testdata.h"

namespace fs = std::filesystem;
using namespace k7m;
using namespace k7m::native;

TEST(Disk35Files, WhatCountsAsA35Disk) {
  tessan::test::TempFolder tmp;
  auto make = [&](const std::string& name, uintmax_t size) {
    const std::string path = tmp / name;
    { std::ofstream(path) << ""; }
    fs::resize_file(path, size);
    return path;
  };
  const auto is35 = [](const std::string& path) {
    return driveKindOfFile(path, true) == DriveKind::ThreeAndAHalfInch;
  };
  EXPECT_TRUE(is35(make("a.po", 819200)));
  EXPECT_TRUE(is35(make("b.img", 409600)));
  EXPECT_FALSE(is35(make("c.po", 143360)));
  EXPECT_FALSE(is35(make("d.po", 2 * 1024 * 1024 + 1)));
  EXPECT_FALSE(is35(tmp / "missing.po"));
  const auto woz = tessan::test::testdataPath("disks/iigs-system-35.woz");
  if (fs::exists(woz)) {
    EXPECT_TRUE(is35(woz.string()));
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
  drives.update(1.0);
  EXPECT_FALSE(drives.isIIgs);
  const std::string path = tmp / "disk.po";
  std::vector<uint8_t> bytes(819200, 0);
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
  drives.errorText.clear();
  drives.insertFile(0, tmp / "gone.po");
  EXPECT_EQ(drives.errorText, "Could not read " + (tmp / "gone.po") + ": there is no such file.");
}

namespace {

constexpr int kQuarterSecond = 255'750;

// A IIgs run by the test, not by a thread, with the 3.5-inch panel in front
// of its drives and the panel's clock in the test's hands.
struct GsRig {
  tessan::test::TempFolder tmp;
  Emulation emulation;
  Platform platform;
  std::shared_ptr<tessan::test::HeldDiskWrites> writes = std::make_shared<tessan::test::HeldDiskWrites>();
  std::unique_ptr<Disk35Drives> drives;
  std::vector<uint8_t> blank;
  double time = 100.0;

  GsRig() {
    emulation.setMachine(MachineId::AppleIIgs);
    emulation.setPowered(true);
    platform.diskFileWrites = writes;
    drives = std::make_unique<Disk35Drives>(emulation, platform, tmp / "Media");
    drives->clock = [this] { return time; };
    if (auto bytes = tessan::test::readBytes(tessan::test::testdataPath("disks/blank-800k.po")))
      blank = std::move(*bytes);
  }
  std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = tmp / name;
    writeFile(path, bytes.data(), bytes.size());
    return path;
  }
  template <class F>
  auto host(F&& f) {
    return emulation.withMachine(std::forward<F>(f));
  }
  // `seconds` of the machine, then one frame of the panel.
  void step(double seconds) {
    const int cycles = static_cast<int>(kQuarterSecond * 4 * seconds);
    host([cycles](host::MachineHost& h) {
      h.runCycles(cycles);
      return 0;
    });
    time += seconds;
    update(time);
  }
  // The panel's frame at `t`, and the write-back it started taken in.
  void update(double t) {
    drives->update(t);
    drives->collectWrites(true);
  }
  bool runUntil(const std::string& text, double seconds) {
    for (double t = 0; t < seconds; t += 0.25) {
      step(0.25);
      if (host([](host::MachineHost& h) { return h.screenText(); }).find(text) != std::string::npos) return true;
    }
    return false;
  }
  void key(int code) {
    host([code](host::MachineHost& h) {
      h.handleRawKeyDown(code, false, false, false, false, false, 0);
      h.handleRawKeyUp(code, false, false, false, false, 0);
      return 0;
    });
    step(0.25);
  }
  // The guest's change, made on the disk in the drive: it becomes `image`.
  bool guestChanges(int drive, const std::vector<uint8_t>& image) {
    return host([&](host::MachineHost& h) {
      SonyDrive* sony = h.sonyDrive(drive);
      if (!sony->decodeBlockImage(image.data(), image.size())) return false;
      sony->image->markModified();
      return true;
    });
  }
  // The guest writes the disk's blocks as `blocks` has them.
  bool guestWrites(int drive, const std::vector<uint8_t>& blocks) {
    return host([&](host::MachineHost& h) {
      SonyDrive* sony = h.sonyDrive(drive);
      return sony != nullptr && tessan::test::rewrite35Blocks(*sony, blocks);
    });
  }
  // The motor command as the IWM strobes it into the drive: CA1 high for
  // on, CA1 and CA2 for off, SEL and CA0 low, then LSTRB. The drive stays
  // enabled, so it turns until told to stop.
  void guestMotor(int drive, bool on) {
    host([drive, on](host::MachineHost& h) {
      SonyDrive* sony = h.sonyDrive(drive);
      sony->setEnabled(true, 0);
      sony->setLine(1, true, 0);
      sony->setLine(2, !on, 0);
      sony->setLine(3, true, 0);
      sony->setLine(3, false, 0);
      for (int line : {1, 2}) sony->setLine(line, false, 0);
      return 0;
    });
  }
  // The eject command as the IWM strobes it into the drive: CA0, CA1 and
  // CA2 high, SEL low, then LSTRB.
  void guestEjects(int drive) {
    host([drive](host::MachineHost& h) {
      SonyDrive* sony = h.sonyDrive(drive);
      sony->setEnabled(true, 0);
      for (int line : {0, 1, 2}) sony->setLine(line, true, 0);
      sony->setLine(3, true, 0);
      sony->setLine(3, false, 0);
      for (int line : {0, 1, 2}) sony->setLine(line, false, 0);
      sony->setEnabled(false, 0);
      return 0;
    });
  }
};

#define REQUIRE_IIGS()                                                                                       \
  do {                                                                                                       \
    TESSAN_REQUIRE_FILE(tessan::test::romPath("apple2gs-rom01.rom"));                                       \
    if (!isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir(); \
    TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/blank-800k.po"));                                 \
  } while (0)

}  // namespace

// An 800K disk made a DiskCopy 4.2 file, under a raw image's name: the
// drive refuses it and says what the file is, not that it is no 3.5" disk.
TEST(Disk35Drives, ADiskCopyImageIsRefusedAsWhatItIs) {
  REQUIRE_IIGS();
  GsRig rig;
  const std::string path = rig.file("blank.po", disktest::diskCopy42(rig.blank, "Blank"));
  rig.drives->insertFile(0, path);
  EXPECT_FALSE(rig.drives->hasDisk(0));
  EXPECT_EQ(rig.drives->errorText,
            "blank.po is a DiskCopy 4.2 image, whose blocks follow a header of its own, which a "
            "3.5\" drive does not read.");
  // The same blocks as a raw image go in.
  rig.drives->insertFile(0, rig.file("raw.po", rig.blank));
  EXPECT_TRUE(rig.drives->hasDisk(0)) << rig.drives->errorText;
}

// ProDOS, started from the 5.25-inch drive, creates a directory on the
// 800K disk the panel put into 3.5-inch drive 1: the file takes the disk at
// the first frame after the guest has left the drive alone a quarter of a
// second of the machine's time, while the drive's motor still turns, and
// never before.
TEST(Disk35Drives, WhatTheIIgsWritesReachesTheFileOnceTheDriveRests) {
  REQUIRE_IIGS();
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
  GsRig rig;
  const std::string path = rig.file("Scratch.po", rig.blank);
  rig.drives->insertFile(0, path);
  const Disk35Drives::Drive& d = rig.drives->drives[0];
  ASSERT_EQ(d.name, "Scratch.po");
  ASSERT_TRUE(d.volume.valid);
  const std::string volume = d.volume.name;
  const auto prodos = *tessan::test::readBytes(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
  rig.host([&](host::MachineHost& h) {
    h.insertDisk(0, prodos.data(), prodos.size(), "prodos-2.4.3.po");
    h.reset();
    return 0;
  });
  ASSERT_TRUE(rig.runUntil("BITSY  BYE", 40)) << rig.host([](host::MachineHost& h) { return h.screenText(); });
  rig.step(2.0);
  for (int i = 0; i < 3; ++i) rig.key(40);  // down to BASIC.SYSTEM
  rig.key(13);
  ASSERT_TRUE(rig.runUntil("]", 15)) << rig.host([](host::MachineHost& h) { return h.screenText(); });
  rig.step(1.0);
  ASSERT_EQ(*readFile(path), rig.blank);

  rig.host([&](host::MachineHost& h) {
    h.pasteText(("CREATE " + volume + "/TESSAN\r").c_str());
    return 0;
  });
  bool changed = false, written = false;
  for (int i = 0; i < 150 && !written; ++i) {
    rig.host([](host::MachineHost& h) {
      h.runCycles(static_cast<int>(kQuarterSecond * 4 / 30));
      return 0;
    });
    changed = changed || rig.host([](host::MachineHost& h) { return h.is35DiskModified(0); });
    const bool resting = rig.host([](host::MachineHost& h) {
      return double(h.disk35QuietTime(0)) >= DrivePanelCore::REST_SECONDS * h.quietTimeHz();
    });
    rig.update(rig.time += 1.0 / 30);
    written = *readFile(path) != rig.blank;
    ASSERT_EQ(written, changed && resting) << "frame " << i;
    if (written) {
      EXPECT_TRUE(d.motorOn) << "written only once the motor stopped";
    }
  }
  ASSERT_TRUE(written) << rig.host([](host::MachineHost& h) { return h.screenText(); });
  const auto file = *readFile(path);
  EXPECT_EQ(summariseVolume(file.data(), file.size(), 1).fileCount, 1);
  EXPECT_EQ(tessan::test::prodosFault(file), "");
  EXPECT_TRUE(rig.drives->unsavedDisks().empty());
  EXPECT_FALSE(d.writeFailed);
}

// A disk the guest ejects goes back to its file and into Recent; the notice
// says "It is in Recent." only when the machine gave the bytes to keep.
TEST(Disk35Drives, ADiskTheGuestEjectsIsCollected) {
  REQUIRE_IIGS();
  GsRig rig;
  std::vector<uint8_t> changed = rig.blank;
  changed[0x4000] = 0x5A;  // the file differs from what the drive holds
  const std::string path = rig.file("Scratch.po", changed);
  rig.drives->insertImage(0, "Scratch.po", rig.blank, true, path);
  rig.step(0.1);
  ASSERT_TRUE(rig.drives->hasDisk(0));
  std::vector<uint8_t> state;
  rig.host([&](host::MachineHost& h) {
    size_t n = 0;
    const uint8_t* bytes = h.exportState(&n);
    state.assign(bytes, bytes + n);
    return 0;
  });
  ASSERT_FALSE(state.empty());

  rig.guestEjects(0);
  rig.step(0.1);
  EXPECT_FALSE(rig.drives->hasDisk(0));
  EXPECT_EQ(*readFile(path), rig.blank);
  EXPECT_EQ(rig.drives->noticeText, "Scratch.po was ejected from drive 1. It is in Recent.");
  auto recent = rig.drives->store.recent(0);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent.front().path, path);
  EXPECT_FALSE(rig.drives->store.loadInserted(0));

  // A state load puts the disk back; the panel learns it has no file now.
  ASSERT_TRUE(rig.host([&](host::MachineHost& h) { return h.importState(state.data(), state.size()); }));
  rig.drives->syncWithMachine();
  ASSERT_TRUE(rig.drives->hasDisk(0));
  EXPECT_FALSE(rig.drives->drives[0].path);
  rig.drives->clearRecent(0);
  // Ejected again, but the machine cannot give the disk back: nothing is kept,
  // and the notice does not send the user to Recent.
  rig.guestEjects(0);
  rig.host([](host::MachineHost& h) {
    h.sonyDrive(0)->ejectedBlocks.clear();
    return 0;
  });
  rig.step(0.1);
  EXPECT_FALSE(rig.drives->hasDisk(0));
  EXPECT_EQ(rig.drives->noticeText, "Scratch.po was ejected from drive 1.");
  EXPECT_TRUE(rig.drives->store.recent(0).empty());
}

// A write-back the file system refused is tried again while the drive
// stands still, every few seconds and without a new message, and lands once
// the file system takes it; until then the card counts the disk unsaved.
TEST(Disk35Drives, AFailedWriteBackIsTriedAgainUntilItLands) {
  REQUIRE_IIGS();
  GsRig rig;
  const std::string path = rig.file("Scratch.po", rig.blank);
  rig.drives->insertFile(0, path);
  rig.step(0.1);
  std::vector<uint8_t> changed = rig.blank;
  std::fill_n(changed.begin() + 200 * 512, 512, uint8_t{0xA5});
  ASSERT_TRUE(rig.guestChanges(0, changed));
  struct Room {
    ~Room() { limitWritesForTesting(std::nullopt); }
  } room;
  const auto idle = [&rig](double seconds) {
    for (double t = 0; t < seconds; t += 0.25) rig.step(0.25);
  };
  const Disk35Drives::Drive& d = rig.drives->drives[0];
  limitWritesForTesting(0);  // a full disk
  idle(1.5);
  ASSERT_TRUE(d.writeFailed);
  EXPECT_NE(rig.drives->errorText.find("the program keeps trying"), std::string::npos) << rig.drives->errorText;
  rig.drives->errorPending = false;
  idle(12.0);
  EXPECT_FALSE(rig.drives->errorPending);
  EXPECT_TRUE(d.writeFailed);
  limitWritesForTesting(std::nullopt);
  for (double t = 0; t < DriveMedia::RETRY_SECONDS + 1.5 && d.writeFailed; t += 0.25) idle(0.25);
  EXPECT_FALSE(d.writeFailed);
  EXPECT_EQ(*readFile(path), changed);
  EXPECT_FALSE(rig.drives->errorPending);
  EXPECT_TRUE(rig.drives->unsavedDisks().empty());
}

// A disk the guest ejects never goes over a file another program changed
// while the disk was in the drive, or put in its place as the disk was
// written, nor over one the user keeps read-only: the file stays as it is,
// the disk goes to Recent as a copy of its own, and the user is told why.
TEST(Disk35Drives, ADiskTheGuestEjectsIsNotWrittenOverAFileItMayNotReplace) {
  REQUIRE_IIGS();
  enum class File { ChangedElsewhere, ModeReadOnly, ReadOnlyFileSystem, ReplacedAsWritten };
  for (const File file : {File::ChangedElsewhere, File::ModeReadOnly, File::ReadOnlyFileSystem, File::ReplacedAsWritten}) {
    SCOPED_TRACE(static_cast<int>(file));
    GsRig rig;
    const std::string path = rig.file("Scratch.po", rig.blank);
    if (file == File::ModeReadOnly) chmod(path.c_str(), 0444);
    if (file == File::ReadOnlyFileSystem) rig.drives->mayWrite = [](const std::string&) { return k7m::native::FileAccess::ReadOnlyFileSystem; };
    rig.drives->insertFile(0, path);
    rig.step(0.1);
    ASSERT_TRUE(rig.drives->hasDisk(0));
    // The guest's change, made on the disk in the drive.
    std::vector<uint8_t> changed = rig.blank;
    std::fill_n(changed.begin() + 200 * 512, 512, uint8_t{0xA5});
    ASSERT_TRUE(rig.guestChanges(0, changed));
    std::vector<uint8_t> onFile = rig.blank;
    if (file == File::ChangedElsewhere) {
      // Another program rewrites the file; its clock moves on a second.
      onFile[0x4000] ^= 0xFF;
      writeFile(path, onFile.data(), onFile.size());
      struct stat info {};
      stat(path.c_str(), &info);
      const struct timespec later[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec + 1, info.st_mtim.tv_nsec}};
      utimensat(AT_FDCWD, path.c_str(), later, 0);
    }
    if (file == File::ReplacedAsWritten) {
      onFile[0x4000] ^= 0xFF;
      rig.writes->changeAtNextReplace([&] {
        const std::string part = rig.file("theirs.part", onFile);
        fs::rename(part, path);
      });
    }

    rig.guestEjects(0);
    rig.step(0.1);
    EXPECT_FALSE(rig.drives->hasDisk(0));
    EXPECT_EQ(*readFile(path), onFile);
    const char* const why[] = {
        "Scratch.po was changed by another program, so the disk ejected from drive 1 is kept in Recent as a copy.",
        "Scratch.po is a read-only file, so the disk ejected from drive 1 is kept in Recent as a copy.",
        "Scratch.po cannot go back to its file: it is on a read-only file system, so the disk ejected from "
        "drive 1 is kept in Recent as a copy.",
        "Scratch.po was changed by another program, so the disk ejected from drive 1 is kept in Recent as a copy.",
    };
    EXPECT_EQ(rig.drives->errorText, why[static_cast<int>(file)]);
    EXPECT_EQ(rig.drives->noticeText, "Scratch.po was ejected from drive 1. It is in Recent.");
    const auto recent = rig.drives->store.recent(0);
    ASSERT_EQ(recent.size(), 2u);  // the copy, then the file as it went in
    EXPECT_EQ(recent.front().path, "");
    const auto copy = rig.drives->store.loadRecent(0, recent.front());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->bytes, changed);
  }
}

// What the guest writes goes back into each kind of file a 3.5-inch drive
// takes, at a rest or as the guest ejects the disk, and the file keeps what the machine did not write: a raw image its
// size, a 2IMG its header, comment and creator's data byte for byte. A 2IMG
// whose header marks it write-protected, or a file made read-only, is never
// written, even with the card unlocked, and the drive says why.
TEST(Disk35Drives, AWriteBackKeepsWhatTheFileHeldBesideTheBlocks) {
  REQUIRE_IIGS();
  enum class Then { Written, UnlockedOnTheCard, MadeReadOnly };
  struct Case {
    const char* name;
    bool twoImg;
    bool locked;
    Then then;
    const char* refusal;
    bool guestEjects = false;  // written back as the guest ejects the disk
    bool singleSided = false;
  };
  const Case cases[] = {
      {"plain.po", false, false, Then::Written, ""},
      {"plain.hdv", false, false, Then::Written, ""},
      {"single.po", false, false, Then::Written, "", false, true},
      {"single.2mg", true, false, Then::Written, "", false, true},
      {"wrapped.2mg", true, false, Then::Written, ""},
      {"locked.2mg", true, true, Then::UnlockedOnTheCard, "locked.2mg is marked write-protected in its file"},
      {"readonly.po", false, false, Then::MadeReadOnly, "readonly.po is a read-only file"},
      {"readonly.2mg", true, false, Then::MadeReadOnly, "readonly.2mg is a read-only file"},
      {"ejected.po", false, false, Then::Written, "", true},
      {"ejected.2mg", true, false, Then::Written, "", true},
      {"locked-ejected.2mg", true, true, Then::UnlockedOnTheCard,
       "locked-ejected.2mg is marked write-protected in its file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GsRig rig;
    std::vector<uint8_t> disk = rig.blank;
    if (c.singleSided) disk.resize(disk.size() / 2);
    const std::vector<uint8_t> file = c.twoImg ? tessan::test::twoImgWithChunks(disk, 1, c.locked) : disk;
    const size_t dataAt = c.twoImg ? 64 : 0;
    const std::string path = rig.file(c.name, file);
    rig.drives->insertFile(0, path);
    ASSERT_TRUE(rig.drives->hasDisk(0)) << rig.drives->errorText;
    rig.step(0.1);
    if (c.then == Then::UnlockedOnTheCard) {
      EXPECT_TRUE(rig.drives->drives[0].locked);
      rig.drives->setLocked(0, false);  // as the card's Lock button does
    }
    if (c.then == Then::MadeReadOnly) ::chmod(path.c_str(), 0444);
    // Blocks on the first and the last track, on each side.
    std::vector<uint8_t> changed = disk;
    const int blocks = int(disk.size() / 512);
    for (const int block : {2, 7, blocks - 10, blocks - 1})
      std::fill_n(changed.begin() + block * 512, 512, uint8_t(block));
    ASSERT_TRUE(rig.guestWrites(0, changed));
    ASSERT_TRUE(rig.host([](host::MachineHost& h) { return h.is35DiskModified(0); }));
    if (c.guestEjects) {
      rig.guestEjects(0);
      rig.step(0.1);
      EXPECT_FALSE(rig.drives->hasDisk(0));
    } else {
      rig.step(0.5);
      rig.step(0.5);
    }
    const std::vector<uint8_t> written = *readFile(path);
    if (c.then != Then::Written) {
      EXPECT_EQ(written, file) << "written over a file that may not be";
      EXPECT_NE(rig.drives->errorText.find(c.refusal), std::string::npos) << rig.drives->errorText;
      if (!c.guestEjects) {
        EXPECT_TRUE(rig.drives->drives[0].writeFailed);
        EXPECT_EQ(rig.drives->unsavedDisks().size(), 1u);
      }
      ::chmod(path.c_str(), 0644);
      continue;
    }
    EXPECT_FALSE(rig.drives->drives[0].writeFailed) << rig.drives->errorText;
    EXPECT_TRUE(rig.drives->unsavedDisks().empty());
    EXPECT_EQ(rig.drives->errorText, "");
    std::vector<uint8_t> expected = file;
    std::copy(changed.begin(), changed.end(), expected.begin() + std::ptrdiff_t(dataAt));
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "a byte the guest did not write changed";
  }
}

// A disk handed over for a 3.5-inch drive whose motor turns waits for it to
// stop, the disk taken out then written back whole; two seconds on the user
// is asked. The other drive, standing still, takes its disk at once. Either
// drive may be the one that turns.
TEST(Disk35Drives, ADiskForADriveWhoseMotorTurnsWaitsForItToStop) {
  REQUIRE_IIGS();
  for (const int busy : {0, 1}) {
    SCOPED_TRACE(busy == 0 ? "drive 1 turns" : "drive 2 turns");
    const int idle = 1 - busy;
    GsRig rig;
    std::vector<uint8_t> other = rig.blank;
    other[0x4000] = 0x11;
    const std::string work = rig.file("Work.po", rig.blank), spare = rig.file("Spare.po", rig.blank),
                      next = rig.file("Next.po", other), later = rig.file("Later.po", other);
    rig.drives->insertFile(busy, work);
    rig.drives->insertFile(idle, spare);
    rig.update(rig.time);
    std::vector<uint8_t> changed = rig.blank;
    std::fill_n(changed.begin() + 300 * 512, 512, uint8_t{0x5A});
    ASSERT_TRUE(rig.guestChanges(busy, changed));
    rig.guestMotor(busy, true);
    rig.update(rig.time += 0.1);
    ASSERT_TRUE(rig.drives->drives[busy].motorOn);
    ASSERT_FALSE(rig.drives->drives[idle].motorOn);

    rig.drives->insertFile(busy, next);
    rig.drives->insertFile(idle, later);
    EXPECT_EQ(*rig.drives->drives[busy].name, "Work.po");
    EXPECT_TRUE(rig.drives->waitsFor(busy));
    EXPECT_EQ(*rig.drives->drives[idle].name, "Later.po");
    EXPECT_FALSE(rig.drives->waitsFor(idle));
    rig.update(rig.time += 1.9);
    EXPECT_FALSE(rig.drives->inUsePending);
    EXPECT_EQ(*rig.drives->drives[busy].name, "Work.po");
    rig.update(rig.time += 0.1);
    EXPECT_TRUE(rig.drives->inUsePending);
    EXPECT_EQ(rig.drives->inUseDrive, busy);
    EXPECT_EQ(*readFile(work), rig.blank);
    // The card, the question and the quit say what waits, and until when.
    EXPECT_EQ(rig.drives->waitingWords(busy), "Next.po waiting");
    EXPECT_EQ(rig.drives->waitingWords(idle), "");
    const std::string answers = rig.drives->inUseWords(busy).answers;
    EXPECT_NE(answers.find("Wait, and Next.po goes in by itself when the drive next rests."), std::string::npos)
        << answers;
    EXPECT_EQ(rig.drives->waitingDisks(),
              std::vector<std::string>{"Next.po, waiting to go into " + rig.drives->where(busy) +
                                       " when the drive next rests"});

    rig.guestMotor(busy, false);
    rig.update(rig.time += 0.1);
    EXPECT_EQ(*rig.drives->drives[busy].name, "Next.po");
    EXPECT_FALSE(rig.drives->waitsFor(busy));
    EXPECT_EQ(*readFile(work), changed);
    EXPECT_EQ(*readFile(next), other);
  }
}

// The card's volume badge reads a raw 800K image and the data part of a
// 2IMG; anything else, a WOZ among them, shows none. The write protection
// the machine's drive reports is the card's lock.
TEST(Disk35Drives, TheCardNamesTheProDOSVolumeAndShowsTheLock) {
  REQUIRE_IIGS();
  GsRig rig;
  std::vector<uint8_t> twoImg(64, 0);
  std::copy_n("2IMG", 4, twoImg.begin());
  auto put32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) twoImg[at + size_t(i)] = static_cast<uint8_t>(value >> (8 * i));
  };
  twoImg[8] = 64;
  twoImg[10] = 1;
  put32(12, 1);  // ProDOS order
  put32(20, 1600);
  put32(24, 64);
  put32(28, 819200);
  twoImg.insert(twoImg.end(), rig.blank.begin(), rig.blank.end());
  std::vector<uint8_t> locked2Img = twoImg;
  locked2Img[19] = 0x80;  // the 2IMG's write-protect flag
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* volume;
    bool locked;
  };
  std::vector<Case> cases = {{"raw.po", rig.blank, "/BLANK800", false},
                             {"wrapped.2mg", twoImg, "/BLANK800", false},
                             {"locked.2mg", locked2Img, "/BLANK800", true},
                             {"zeros.po", std::vector<uint8_t>(819200, 0), "", false}};
  if (auto woz = tessan::test::readBytes(tessan::test::testdataPath("disks/iigs-system-35.woz")))
    cases.push_back({"system.woz", std::move(*woz), "", true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.drives->insertImage(0, c.name, c.bytes, false, "");
    ASSERT_TRUE(rig.drives->hasDisk(0)) << rig.drives->errorText;
    rig.step(0.01);
    const Disk35Drives::Drive& d = rig.drives->drives[0];
    EXPECT_EQ(d.volume.valid, *c.volume != '\0');
    EXPECT_EQ(d.volume.name, c.volume);
    EXPECT_EQ(d.locked, c.locked);
  }
}

// The panel surveys the disk in a drive it holds while its window is on
// screen, once while nothing changes, and its inspector shows the track
// under the head.
TEST(Disk35Drives, TheOverviewAndTheInspectorFollowTheDisk) {
  REQUIRE_IIGS();
  GsRig rig;
  rig.drives->insertImage(0, "blank.po", rig.blank, false, "");
  ASSERT_TRUE(rig.drives->hasDisk(0)) << rig.drives->errorText;
  rig.step(0.01);
  const Disk35Drives::Drive& d = rig.drives->drives[0];
  EXPECT_FALSE(d.overview.has_value()) << "built for a hidden window";
  rig.drives->shown = true;
  rig.step(0.5);
  // The survey runs on the panel's worker and is taken in by a later frame.
  ASSERT_TRUE(rig.drives->overviews.waitUntilIdle(std::chrono::seconds(60)));
  rig.step(0.01);
  ASSERT_TRUE(d.overview.has_value());
  const int version = d.overviewVersion;
  rig.step(0.5);  // the inspector takes the disk from the frame after its survey
  EXPECT_EQ(rig.drives->inspector.shownRingNow(), d.track * 2 + 1);
  EXPECT_EQ(rig.drives->inspector.shownDetail().sectors.size(), 12u);
  EXPECT_EQ(d.overviewVersion, version) << "surveyed again with nothing changed";
}
