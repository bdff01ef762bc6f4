// ctest-labels: real
// A disk handed over for a drive the machine uses goes in at the drive's
// rest as the machine itself sees it, with the interface held busy for good
// once it was handed over: no pass of the interface carries it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/media/disk35_drives.h"
#include "app/media/disk_drives.h"
#include "app/media/hard_drives.h"
#include "app/platform/file_helpers.h"
#include "app/screen/screen_renderer.h"
#include "core/disk/disk_controller.h"
#include "core/disk/smartport_card.h"
#include "core/disk/sony_drive.h"
#include "host/emulation.h"
#include "support/disk_helpers.h"
#include "support/held_disk_writes.h"
#include "support/dos33_soundness.h"
#include "support/temp_folder.h"
#include "support/testdata.h"

using namespace k7m;
using namespace k7m::native;

namespace {

enum class Kind { FiveInch, ThreeAndAHalf, SmartPort };

// A machine run by the test, not by a thread, with one drive panel in front
// of it; the panel's clock is the test's.
struct Rig {
  tessan::test::TempFolder tmp;
  Emulation emulation;
  Platform platform;
  // The panel's writes away from the interface, which a test may hold.
  std::shared_ptr<tessan::test::HeldDiskWrites> writes = std::make_shared<tessan::test::HeldDiskWrites>();
  std::unique_ptr<DrivePanelCore> panel;
  std::vector<uint8_t> image;
  double time = 100.0;

  // The SmartPort card in slot `slot`.
  explicit Rig(Kind kind, int slot = 5) {
    emulation.setMachine(kind == Kind::ThreeAndAHalf ? MachineId::AppleIIgs : MachineId::AppleIIe);
    emulation.setPowered(true);
    platform.diskFileWrites = writes;
    const std::string media = tmp / "Media";
    const char* disk = "disks/dos33-system-master.dsk";
    switch (kind) {
      case Kind::FiveInch:
        panel = std::make_unique<DiskDrives>(emulation, platform, media);
        break;
      case Kind::ThreeAndAHalf:
        panel = std::make_unique<Disk35Drives>(emulation, platform, media);
        disk = "disks/blank-800k.po";
        break;
      case Kind::SmartPort:
        // Below the Disk II's slot: the boot firmware waits at the empty
        // 5.25-inch drive, and leaves the unit alone after a reset.
        emulation.withMachine([slot](host::MachineHost& h) { return h.setSlotCard(slot, "smartport"); });
        panel = std::make_unique<HardDrives>(emulation, platform, media);
        disk = "disks/prodos-2.4.3.po";
        break;
    }
    panel->clock = [this] { return time; };
    if (auto bytes = tessan::test::readBytes(tessan::test::testdataPath(disk))) image = std::move(*bytes);
  }
  template <class F>
  auto host(F&& f) {
    return emulation.withMachine(std::forward<F>(f));
  }
  std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = tmp / name;
    writeFile(path, bytes.data(), bytes.size());
    return path;
  }
  // What the emulation thread does: a chunk of the machine's time, then
  // what runs after it.
  void chunk() {
    host([this](host::MachineHost& h) {
      h.runCycles(17'045);
      panel->catchRests(h);
      return 0;
    });
  }
  // A pass of the interface, as a frame makes it.
  void pass() {
    time += 0.5;
    if (auto* d = dynamic_cast<DiskDrives*>(panel.get())) d->update(time);
    if (auto* d = dynamic_cast<Disk35Drives*>(panel.get())) d->update(time);
    if (auto* d = dynamic_cast<HardDrives*>(panel.get())) d->update(time);
  }
  int peek(uint16_t address) {
    return host([address](host::MachineHost& h) { return int(h.peek(address)); });
  }
};

// The guest's side for each kind of drive.
struct Guest {
  Kind kind;
  const char* name;
  const char* extension;
  // The guest changes the disk in drive 1 and takes the drive up.
  std::function<void(Rig&)> takesUp;
  // The machine goes on by itself until the drive is free again.
  std::function<void(Rig&)> letsGo;
  // The name of the disk in the machine's drive 1.
  std::function<std::string(host::MachineHost&)> inDrive;
  // The disk as the machine has it in drive 1.
  std::function<std::vector<uint8_t>(host::MachineHost&)> live;
  // Whether the machine may not write to the disk in drive 1.
  std::function<bool(host::MachineHost&)> locked;
  // The machine counts the disk in drive 1 as saved.
  std::function<void(host::MachineHost&)> markSaved;
};

// A DOS 3.3 program BSAVEs F1 to F4 with a pause of about half a second
// between two, shorter than the motor's run-on, counting each at $300.
void dosSaves(Rig& rig) {
  rig.host([](host::MachineHost& h) {
    h.reset();
    h.runCycles(8'000'000);
    h.pasteText(
        "NEW\rPOKE 768,0\r10 D$ = CHR$(4)\r20 FOR I = 1 TO 4\r30 PRINT D$\"BSAVE F\"I\",A$2000,L$100\"\r"
        "40 POKE 768,I: FOR D = 1 TO 400: NEXT: NEXT\rRUN\r");
    return 0;
  });
  // Until the first save is whole and the drive writes the second.
  for (int chunk = 0; chunk < 60 * 60; ++chunk) {
    rig.chunk();
    const bool writing = rig.host([](host::MachineHost& h) {
      const DiskController* controller = h.diskController();
      return controller->isFiveInchMotorOn() && controller->q7;
    });
    if (writing && rig.peek(768) >= 1) return;
  }
  FAIL() << "the program never saved";
}

std::vector<uint8_t> fiveInchLive(host::MachineHost& h) {
  size_t n = 0;
  const uint8_t* d = h.exportDiskAs(0, DiskSaveFormat::DosOrder, &n);
  return d != nullptr ? std::vector<uint8_t>(d, d + n) : std::vector<uint8_t>{};
}

const Guest GUESTS[] = {
    {Kind::FiveInch, "5.25-inch", ".dsk", dosSaves,
     [](Rig& rig) {
       // The program ends, and the motor stops a second later: it stays
       // off longer than between two saves.
       for (int chunk = 0, still = 0; chunk < 60 * 60 && still < 90; ++chunk) {
         rig.chunk();
         still = rig.host([](host::MachineHost& h) { return h.diskController()->isFiveInchMotorOn(); }) ? 0
                                                                                                     : still + 1;
       }
     },
     [](host::MachineHost& h) {
       const char* name = h.diskFilename(0);
       return std::string(name != nullptr ? name : "");
     },
     fiveInchLive, [](host::MachineHost& h) { return h.isDiskWriteProtected(0); },
     [](host::MachineHost& h) { h.markDiskSaved(0); }},
    {Kind::ThreeAndAHalf, "3.5-inch", ".po",
     [](Rig& rig) {
       rig.host([](host::MachineHost& h) {
         SonyDrive* sony = h.sonyDrive(0);
         std::vector<uint8_t> blocks(819200, 0);
         std::fill_n(blocks.begin() + 300 * 512, 512, uint8_t{0x5A});
         sony->decodeBlockImage(blocks.data(), blocks.size());
         sony->image->markModified();
         // The motor command as the IWM strobes it into the drive.
         sony->setEnabled(true, 0);
         sony->setLine(1, true, 0);
         sony->setLine(2, false, 0);
         sony->setLine(3, true, 0);
         sony->setLine(3, false, 0);
         for (int line : {1, 2}) sony->setLine(line, false, 0);
         return 0;
       });
     },
     // The guest leaves the drive alone; its motor runs on.
     [](Rig& rig) {
       for (int chunk = 0; chunk < 60; ++chunk) rig.chunk();
     },
     [](host::MachineHost& h) { return h.disk35Filename(0); },
     [](host::MachineHost& h) {
       size_t n = 0;
       const uint8_t* d = h.export35Disk(0, &n);
       return d != nullptr ? std::vector<uint8_t>(d, d + n) : std::vector<uint8_t>{};
     },
     [](host::MachineHost& h) { return h.sonyDrive(0)->writeProtected; },
     [](host::MachineHost& h) { h.mark35DiskSaved(0); }},
    {Kind::SmartPort, "SmartPort", ".hdv",
     [](Rig& rig) {
       // A block written through the card's ProDOS driver, as ProDOS does:
       // the card counts the unit as used until the next reset.
       rig.host([](host::MachineHost& h) {
         SmartPortCard& card = *h.smartPort();
         for (int i = 0; i < 512; ++i) card.memWrite(static_cast<uint16_t>(0x2000 + i), 0x5A);
         const uint8_t parameters[6] = {2, 0x50, 0x00, 0x20, 7, 0};
         for (int i = 0; i < 6; ++i) card.memWrite(static_cast<uint16_t>(0x42 + i), parameters[i]);
         card.handleProDOSBlock();
         return 0;
       });
     },
     // Reset: the system that used the unit is gone.
     [](Rig& rig) {
       rig.host([](host::MachineHost& h) {
         h.reset();
         return 0;
       });
       for (int chunk = 0; chunk < 30; ++chunk) rig.chunk();
     },
     [](host::MachineHost& h) { return h.blockImageFilename(0); },
     [](host::MachineHost& h) {
       size_t n = 0;
       const uint8_t* d = h.exportBlockImage(0, &n);
       return d != nullptr ? std::vector<uint8_t>(d, d + n) : std::vector<uint8_t>{};
     },
     [](host::MachineHost& h) { return h.smartPort()->units[0].locked; },
     [](host::MachineHost& h) { h.markBlockImageSaved(0); }},
};

// Waits until the panel's writer has written what it was handed; a deadline
// only guards a hang.
void waitForTheWriter(Rig& rig) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!rig.panel->writerIdle() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(rig.panel->writerIdle());
}

// A name of a prefix and an ending, as the drives name their disks.
std::string named(const char* prefix, const std::string& ending) {
  std::string name = prefix;
  name += ending;
  return name;
}

bool runnable(Kind kind) {
  if (!isMachineRunnable(kind == Kind::ThreeAndAHalf ? MachineId::AppleIIgs : MachineId::AppleIIe)) return false;
  for (const char* disk : {"disks/dos33-system-master.dsk", "disks/blank-800k.po", "disks/prodos-2.4.3.po"})
    if (!tessan::test::readBytes(tessan::test::testdataPath(disk))) return false;
  return true;
}

// Waits until the file holds `wanted`: a deadline only guards a hang.
bool fileHolds(const std::string& path, const std::function<bool(const std::vector<uint8_t>&)>& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const std::optional<std::vector<uint8_t>> bytes = readFile(path);
    if (bytes && wanted(*bytes)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A disk with no file in drive 1, which the guest takes up (and, `saved`,
// the machine counts as saved since); then `next` is handed over for the
// drive (`inserted` runs once it went in) and waits.
::testing::AssertionResult looseDiskInUse(Rig& rig, const Guest& guest, bool saved, const std::string& next,
                                          std::function<void()> inserted = nullptr) {
  rig.panel->insertImage(0, named("loose", guest.extension), rig.image, false, "");
  if (!rig.panel->hasDisk(0)) return ::testing::AssertionFailure() << rig.panel->errorText;
  rig.pass();
  guest.takesUp(rig);
  if (saved) rig.host(guest.markSaved);
  rig.pass();
  rig.panel->insertFile(0, next, std::move(inserted));
  if (!rig.panel->waitsFor(0)) return ::testing::AssertionFailure() << "the disk handed over does not wait";
  return ::testing::AssertionSuccess();
}

// The disk of the file `work` in drive 1, which the guest takes up; then
// `next` is handed over for the drive (`inserted` runs once it went in) and
// waits.
::testing::AssertionResult workDiskInUse(Rig& rig, const Guest& guest, const std::string& work, const std::string& next,
                                         std::function<void()> inserted = nullptr) {
  rig.panel->insertFile(0, work);
  if (!rig.panel->hasDisk(0)) return ::testing::AssertionFailure() << rig.panel->errorText;
  rig.pass();
  guest.takesUp(rig);
  rig.pass();
  rig.panel->insertFile(0, next, std::move(inserted));
  if (!rig.panel->waitsFor(0)) return ::testing::AssertionFailure() << "the disk handed over does not wait";
  return ::testing::AssertionSuccess();
}

}  // namespace

// The disk in drive 1 has a file, the guest changed it and uses the drive,
// and another disk is handed over for it; then the interface makes no pass
// again. The machine puts the new disk in at the drive's rest, and the one
// taken out reaches its file as the machine left it; the next pass finds
// the drive's record following.
TEST(WaitingDisks, ADiskGoesInAtTheRestTheMachineSeesWithNoPass) {
  for (const Guest& guest : GUESTS) {
    SCOPED_TRACE(guest.name);
    if (!runnable(guest.kind)) GTEST_SKIP() << "missing firmware or test disks";
    Rig rig(guest.kind);
    std::vector<uint8_t> other = rig.image;
    // The incoming disk differs from the outgoing one where no guest looks.
    other[other.size() - 1] ^= 0x33;
    const std::string extension = guest.extension;
    const std::string work = rig.file(named("work", extension), rig.image), next = rig.file(named("next", extension), other);
    bool told = false;
    ASSERT_TRUE(workDiskInUse(rig, guest, work, next, [&told] { told = true; }));
    // Held busy for good from here. While the guest still uses the drive,
    // its disk stays.
    for (int chunk = 0; chunk < 3; ++chunk) rig.chunk();
    ASSERT_EQ(rig.host(guest.inDrive), named("work", extension));
    const std::vector<uint8_t> taken = rig.host(guest.live);
    guest.letsGo(rig);
    EXPECT_EQ(rig.host(guest.inDrive), named("next", extension));
    EXPECT_FALSE(told) << "told before the interface passed";
    if (guest.kind == Kind::FiveInch) {
      // The saves after the swap went to the new disk, those before it to
      // the old one's file, every one whole.
      const std::vector<std::string> onNext = tessan::test::dos33Names(rig.host(guest.live));
      const auto has = [](const std::vector<std::string>& names, int n) {
        return std::find(names.begin(), names.end(), named("F", std::to_string(n))) != names.end();
      };
      int before = 0;
      while (before < 4 && !has(onNext, before + 1)) ++before;
      EXPECT_GE(before, 1);
      EXPECT_LT(before, 4) << "the new disk went in only once the program was done";
      for (int n = before + 1; n <= 4; ++n) EXPECT_TRUE(has(onNext, n)) << "F" << n;
      EXPECT_TRUE(fileHolds(work, [&](const std::vector<uint8_t>& bytes) {
        const std::vector<std::string> names = tessan::test::dos33Names(bytes);
        return tessan::test::dos33Fault(bytes).empty() && has(names, before) && !has(names, before + 1);
      })) << "the old disk's file lacks its saves";
      // The new disk's file gets what the program saved once it was in, and
      // nothing of the old disk's.
      waitForTheWriter(rig);
      const std::vector<uint8_t> onFile = *readFile(next);
      for (int n = 1; n <= before; ++n) EXPECT_FALSE(has(tessan::test::dos33Names(onFile), n)) << "F" << n;
    } else {
      EXPECT_TRUE(fileHolds(work, [&](const std::vector<uint8_t>& bytes) { return bytes == taken; }))
          << "the old disk's file lacks its change";
      EXPECT_EQ(*readFile(next), other);
    }
    // Asked before any pass (the quit's question), the panel knows which
    // disk is where: the one taken out keeps its file as it left it.
    rig.panel->unsavedDisks();
    if (guest.kind == Kind::FiveInch) {
      const std::vector<std::string> names = tessan::test::dos33Names(*readFile(work));
      EXPECT_EQ(std::find(names.begin(), names.end(), "F4"), names.end()) << "the new disk went to the old file";
    } else {
      EXPECT_EQ(*readFile(work), taken);
    }
    // The interface passes again: the record follows the machine.
    rig.pass();
    EXPECT_TRUE(told);
    EXPECT_FALSE(rig.panel->waitsFor(0));
    EXPECT_EQ(rig.panel->shownName(0), named("next", extension));
    EXPECT_EQ(rig.panel->filePath(0), next);
    const auto kept = rig.panel->store.loadInserted(0);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->path, next);
    EXPECT_FALSE(rig.panel->promptPending);
    EXPECT_EQ(rig.panel->errorText, "");
    EXPECT_TRUE(rig.panel->unsavedDisks().empty());
    if (guest.kind == Kind::FiveInch) {
      // What the program saved on the new disk before the pass goes to its
      // file: the record knows the disk as it went in, not as it is now.
      rig.panel->writeBackAll();
      const std::vector<std::string> names = tessan::test::dos33Names(*readFile(next));
      EXPECT_NE(std::find(names.begin(), names.end(), "F4"), names.end());
    }
  }
}

// The disk in drive 1 has no file, and the guest changed it: the question
// about it comes before anything else goes in, so the new disk waits for
// the interface, whatever the machine does meanwhile.
TEST(WaitingDisks, ADiskForADriveWhoseDiskNeedsAQuestionWaitsForTheInterface) {
  for (const Guest& guest : GUESTS) {
    SCOPED_TRACE(guest.name);
    if (!runnable(guest.kind)) GTEST_SKIP() << "missing firmware or test disks";
    Rig rig(guest.kind);
    const std::string extension = guest.extension;
    const std::string next = rig.file(named("next", extension), rig.image);
    ASSERT_TRUE(looseDiskInUse(rig, guest, false, next));
    guest.letsGo(rig);
    EXPECT_EQ(rig.host(guest.inDrive), named("loose", extension));
    EXPECT_TRUE(rig.panel->waitsFor(0));
    // The next pass asks.
    rig.pass();
    EXPECT_TRUE(rig.panel->promptPending);
    EXPECT_TRUE(rig.panel->insertionAsked(0));
    EXPECT_EQ(rig.panel->shownName(0), named("loose", extension));
    EXPECT_EQ(rig.host(guest.inDrive), named("loose", extension));
  }
}

// The disk in drive 1 has no file and nothing of it is unsaved (the guest
// wrote to it, and the machine counts that as saved), and another disk is
// handed over while the guest uses the drive; then the interface makes no
// pass again. Nothing needs asking: the machine puts the new disk in at the
// drive's rest, as it does for a disk with a file. (The 5.25-inch guest
// saves on to the end, changing its disk again.)
TEST(WaitingDisks, ADiskForADriveWhoseDiskHasNoFileGoesInAtTheRestWithNoPass) {
  for (const Guest& guest : GUESTS) {
    if (guest.kind == Kind::FiveInch) continue;
    SCOPED_TRACE(guest.name);
    if (!runnable(guest.kind)) GTEST_SKIP() << "missing firmware or test disks";
    Rig rig(guest.kind);
    const std::string extension = guest.extension;
    const std::string next = rig.file(named("next", extension), rig.image);
    bool told = false;
    ASSERT_TRUE(looseDiskInUse(rig, guest, true, next, [&told] { told = true; }));
    for (int chunk = 0; chunk < 3; ++chunk) rig.chunk();
    ASSERT_EQ(rig.host(guest.inDrive), named("loose", extension)) << "taken while the guest used the drive";
    guest.letsGo(rig);
    EXPECT_EQ(rig.host(guest.inDrive), named("next", extension));
    EXPECT_FALSE(told) << "told before the interface passed";
    rig.pass();
    EXPECT_TRUE(told);
    EXPECT_FALSE(rig.panel->waitsFor(0));
    EXPECT_EQ(rig.panel->filePath(0), next);
    EXPECT_FALSE(rig.panel->promptPending);
    EXPECT_EQ(rig.panel->errorText, "");
  }
}

// A state is about to be loaded, with no pass before, while a disk waits
// for drive 1. One the machine put in already is taken in first, so that
// the record is of the disk the machine has, and nothing is asked; one not
// yet in stays out at the rests before the load (it would go into the
// machine the load replaces), and goes in afterwards.
TEST(WaitingDisks, ADiskWaitingAtAStateLoadIsTakenInOrKeptOutOfTheMachineLeft) {
  for (const Guest& guest : GUESTS) {
    for (const bool putInBefore : {true, false}) {
      SCOPED_TRACE(testing::Message() << guest.name << (putInBefore ? ", put in before" : ", still waiting"));
      if (!runnable(guest.kind)) GTEST_SKIP() << "missing firmware or test disks";
      Rig rig(guest.kind);
      const std::string extension = guest.extension;
      const std::string work = rig.file(named("work", extension), rig.image),
                        next = rig.file(named("next", extension), rig.image);
      bool told = false;
      ASSERT_TRUE(workDiskInUse(rig, guest, work, next, [&told] { told = true; }));
      if (putInBefore) {
        guest.letsGo(rig);
        ASSERT_EQ(rig.host(guest.inDrive), named("next", extension));
      }
      rig.panel->keepChangesBeforeLoad();
      if (!putInBefore) {
        guest.letsGo(rig);
        EXPECT_EQ(rig.host(guest.inDrive), named("work", extension)) << "put into the machine the load replaces";
        EXPECT_TRUE(rig.panel->waitsFor(0));
        EXPECT_FALSE(told);
        rig.pass();
        for (int chunk = 0; chunk < 30; ++chunk) rig.chunk();
        rig.pass();
      }
      EXPECT_TRUE(told);
      EXPECT_FALSE(rig.panel->waitsFor(0));
      EXPECT_EQ(rig.panel->filePath(0), next);
      EXPECT_FALSE(rig.panel->promptPending);
      // (Kept before the load in the middle of a DOS write, a 5.25-inch disk
      // is another matter: its track may not decode for its .dsk file.)
      if (putInBefore || guest.kind != Kind::FiveInch) {
        EXPECT_EQ(rig.panel->errorText, "");
      }
    }
  }
}

// Every rule of a disk waiting for its drive holds when the machine puts it
// in with no pass: the last disk handed over is the one that goes in; an
// eject asked for meanwhile takes its place; a disk whose file another drive
// took meanwhile stays out; one whose file may not be written goes in
// locked.
TEST(WaitingDisks, TheRulesOfAWaitingDiskHoldWithNoPass) {
  enum Case { SecondChoice, Eject, TakenElsewhere, ReadOnly, OtherDriveMeanwhile, Refused, Owed, ChangedOutside };
  for (const Guest& guest : GUESTS) {
    for (const Case c :
         {SecondChoice, Eject, TakenElsewhere, ReadOnly, OtherDriveMeanwhile, Refused, Owed, ChangedOutside}) {
      SCOPED_TRACE(testing::Message() << guest.name << ", case " << int(c));
      if (!runnable(guest.kind)) GTEST_SKIP() << "missing firmware or test disks";
      Rig rig(guest.kind);
      const std::string extension = guest.extension;
      const std::string work = rig.file(named("work", extension), rig.image),
                        first = rig.file(named("first", extension), rig.image),
                        second = rig.file(named("second", extension), rig.image);
      rig.panel->mayWrite = [first](const std::string& path) {
        return path == first ? FileAccess::ReadOnlyFile : replaceAccess(path);
      };
      // Not a disk any drive takes.
      const std::string damaged = rig.file(named("damaged", extension), std::vector<uint8_t>(100, 0x42));
      rig.panel->insertFile(0, work);
      rig.pass();
      guest.takesUp(rig);
      if (c == Owed) {
        // A resumed disk its file lacks the last session's writes of, which
        // the user let go back there: the machine counts it as saved. What
        // the writer wrote before is taken in first.
        waitForTheWriter(rig);
        rig.pass();
        rig.host(guest.markSaved);
        rig.panel->writeHeldBack(0);
      }
      rig.pass();
      if (c == ChangedOutside) {
        // Another program writes the disk's file once the writer is done.
        waitForTheWriter(rig);
        std::vector<uint8_t> theirs = rig.image;
        theirs[theirs.size() / 2] ^= 0x5A;
        rig.file(named("work", extension), theirs);
      }
      rig.panel->insertFile(0, c == ReadOnly ? first : c == Refused ? damaged : second);
      ASSERT_TRUE(rig.panel->waitsFor(0));
      if (c == SecondChoice) rig.panel->insertFile(0, first);
      if (c == Eject) rig.panel->requestEject(0);
      if (c == TakenElsewhere) {
        rig.panel->insertFile(1, second);
        ASSERT_EQ(rig.panel->shownName(1), named("second", extension)) << rig.panel->errorText;
        rig.pass();
      }
      if (c == OtherDriveMeanwhile) {
        // Another disk goes into the other drive, and the interface passes.
        rig.panel->insertFile(1, first);
        ASSERT_EQ(rig.panel->shownName(1), named("first", extension)) << rig.panel->errorText;
        rig.pass();
      }
      EXPECT_TRUE(rig.panel->waitsFor(0));
      const std::vector<uint8_t> taken = rig.host(guest.live);
      guest.letsGo(rig);
      const std::string expected = c == SecondChoice || c == ReadOnly    ? named("first", extension)
                                   : c == OtherDriveMeanwhile || c == Owed ? named("second", extension)
                                                                           : named("work", extension);
      // Asked about first, at the interface's pass.
      EXPECT_EQ(rig.host(guest.inDrive), c == Owed || c == ChangedOutside ? named("work", extension) : expected);
      if (c == ReadOnly) {
        EXPECT_TRUE(rig.host(guest.locked));
      }
      rig.pass();
      if (c == ChangedOutside) {
        EXPECT_TRUE(rig.panel->outsideChangePending);
        EXPECT_EQ(rig.panel->errorText, "");
        continue;
      }
      EXPECT_FALSE(rig.panel->waitsFor(0));
      if (c == Eject) {
        EXPECT_FALSE(rig.panel->hasDisk(0));
      } else {
        EXPECT_EQ(rig.panel->shownName(0), expected);
      }
      if (c == TakenElsewhere) {
        EXPECT_NE(rig.panel->errorText.find("already in"), std::string::npos) << rig.panel->errorText;
      }
      if (c == ReadOnly) {
        EXPECT_TRUE(rig.host(guest.locked));
      }
      if (c == Refused) {
        EXPECT_NE(rig.panel->errorText, "");
      }
      if (c == Owed && guest.kind != Kind::FiveInch) {
        // Written back before it went out, as the interface does it.
        EXPECT_EQ(*readFile(work), taken);
      }
      // What the guest wrote to the disk that went in reaches its file at
      // the next pass; the other files are as they were.
      rig.pass();
      rig.panel->collectWrites(true);
      // (The program saves to the second disk only where it went in while
      // the program ran and its file may be written.)
      for (const std::string& path : {first, second}) {
        if (guest.kind != Kind::FiveInch || c != OtherDriveMeanwhile || path != second) {
          EXPECT_EQ(*readFile(path), rig.image) << path;
        } else {
          const std::vector<std::string> names = tessan::test::dos33Names(*readFile(path));
          EXPECT_NE(std::find(names.begin(), names.end(), "F4"), names.end()) << path;
        }
      }
    }
  }
}

// The copy of the disk taken out cannot be written to its file: it is kept
// in the drive's Recent list, and the user is told, not lost with the disk.
TEST(WaitingDisks, ACopyOfTheDiskTakenOutItsFileRefusesIsKept) {
  for (const Guest& guest : GUESTS) {
    SCOPED_TRACE(guest.name);
    if (!runnable(guest.kind)) GTEST_SKIP() << "missing firmware or test disks";
    Rig rig(guest.kind);
    const std::string extension = guest.extension;
    const std::string folder = rig.tmp / "disks";
    std::filesystem::create_directory(folder);
    const std::string work = folder + "/" + named("work", extension),
                      next = rig.file(named("next", extension), rig.image);
    writeFile(work, rig.image.data(), rig.image.size());
    ASSERT_TRUE(workDiskInUse(rig, guest, work, next));
    waitForTheWriter(rig);
    const std::vector<uint8_t> before = *readFile(work);
    // The file system holding the file is full from here.
    limitWritesForTesting(0, folder);
    guest.letsGo(rig);
    ASSERT_EQ(rig.host(guest.inDrive), named("next", extension));
    waitForTheWriter(rig);
    rig.pass();
    limitWritesForTesting(std::nullopt);
    EXPECT_EQ(*readFile(work), before);
    EXPECT_NE(rig.panel->errorText.find("is kept in Recent as a copy"), std::string::npos) << rig.panel->errorText;
    bool kept = false;
    for (const RecentEntry& entry : rig.panel->store.recent(0)) {
      if (entry.name != named("work", extension) || !entry.path.empty()) continue;
      const auto loaded = rig.panel->store.loadRecent(0, entry);
      kept = loaded && loaded->bytes != before;
    }
    EXPECT_TRUE(kept) << "the changes went with the disk";
    EXPECT_EQ(rig.panel->shownName(0), named("next", extension));
  }
}

// New Blank Disk chosen while a program saves goes in at the drive's rest
// as a disk read from a file does, with no pass: the disk taken out reaches
// its file, and the blank disk is neither put back at the next start nor
// kept in Recent. One taken out that needs a question (changed, with no
// file) keeps it waiting for the interface, which asks.
TEST(WaitingDisks, ABlankDiskGoesInAtTheRestTheMachineSees) {
  if (!runnable(Kind::FiveInch)) GTEST_SKIP() << "missing firmware or test disks";
  for (const bool hasFile : {true, false}) {
    SCOPED_TRACE(hasFile ? "the disk taken out has a file" : "the disk taken out has none");
    Rig rig(Kind::FiveInch);
    auto& drives = static_cast<DiskDrives&>(*rig.panel);
    const std::string work = rig.file("work.dsk", rig.image);
    if (hasFile)
      rig.panel->insertFile(0, work);
    else
      rig.panel->insertImage(0, "loose.dsk", rig.image, false, "");
    ASSERT_TRUE(rig.panel->hasDisk(0)) << rig.panel->errorText;
    rig.pass();
    dosSaves(rig);
    rig.pass();
    drives.insertBlank(0);
    ASSERT_TRUE(rig.panel->waitsFor(0));
    EXPECT_EQ(rig.panel->waitingWords(0), "Blank Disk.woz waiting");
    // Held busy for good from here while the disk goes in.
    GUESTS[0].letsGo(rig);
    const std::string inMachine = rig.host(GUESTS[0].inDrive);
    if (hasFile) {
      // The machine's own blank disk, which it names nothing.
      EXPECT_EQ(inMachine, "");
      EXPECT_TRUE(rig.host([](host::MachineHost& h) { return h.isDiskInserted(0); }));
      EXPECT_TRUE(fileHolds(work, [](const std::vector<uint8_t>& bytes) {
        const std::vector<std::string> names = tessan::test::dos33Names(bytes);
        return tessan::test::dos33Fault(bytes).empty() && std::find(names.begin(), names.end(), "F1") != names.end();
      })) << "the disk taken out lacks its saves in its file";
      rig.pass();
      EXPECT_FALSE(rig.panel->waitsFor(0));
      EXPECT_EQ(rig.panel->shownName(0), "Blank Disk.woz");
      EXPECT_FALSE(rig.panel->filePath(0));
      EXPECT_FALSE(rig.panel->store.loadInserted(0)) << "a blank disk is put back at the next start";
      const std::vector<std::string> recent = rig.panel->recentNames(0);
      EXPECT_EQ(std::find(recent.begin(), recent.end(), "Blank Disk.woz"), recent.end());
      EXPECT_FALSE(rig.panel->promptPending);
      EXPECT_EQ(rig.panel->errorText, "");
      // Marked changed with nothing in it different, it is ejected with no
      // question: the panel knows it as it went in.
      rig.host([](host::MachineHost& h) {
        h.diskController()->getMutableDiskImage(0)->markModified();
        return 0;
      });
      rig.panel->requestEject(0);
      EXPECT_FALSE(rig.panel->promptPending);
      EXPECT_FALSE(rig.panel->hasDisk(0));
      // Into a drive at rest it goes at once, forgotten as well.
      rig.panel->insertFile(0, work);
      rig.pass();
      ASSERT_TRUE(rig.panel->store.loadInserted(0));
      drives.insertBlank(0);
      EXPECT_EQ(rig.panel->shownName(0), "Blank Disk.woz");
      EXPECT_FALSE(rig.panel->store.loadInserted(0));
    } else {
      EXPECT_EQ(inMachine, "loose.dsk");
      rig.pass();
      EXPECT_TRUE(rig.panel->promptPending);
      EXPECT_TRUE(rig.panel->insertionAsked(0));
      EXPECT_EQ(rig.host(GUESTS[0].inDrive), "loose.dsk");
      // Don't Save: the blank disk goes in.
      rig.panel->promptDontSave();
      EXPECT_EQ(rig.panel->shownName(0), "Blank Disk.woz");
      EXPECT_EQ(rig.host(GUESTS[0].inDrive), "");
      EXPECT_FALSE(rig.panel->store.loadInserted(0));
    }
  }
}

// A disk the machine put in at a rest is written to and rests again before
// the interface passes: the write reaches the new disk's file with no pass,
// and nothing of it the file of the disk taken out. The next pass finds the
// file as the panel's own writer left it, not as another program's.
TEST(WaitingDisks, TheNewDisksOwnWritesReachItsFileWithNoPass) {
  // The 5.25-inch disk also from a 2IMG file, whose header and chunks stay;
  // the others also where the disk taken out has nothing to go to its file,
  // and where the new disk rests while the copy of the one taken out is
  // still being written.
  struct Row {
    const Guest& guest;
    bool wrapped;
    bool saved;
    bool held;
  };
  for (const Row row :
       {Row{GUESTS[0], false, false, false}, Row{GUESTS[0], true, false, false}, Row{GUESTS[1], false, false, false},
        Row{GUESTS[1], false, true, false}, Row{GUESTS[1], false, false, true}, Row{GUESTS[2], false, false, false},
        Row{GUESTS[2], false, true, false}, Row{GUESTS[2], false, false, true}}) {
    const Guest& guest = row.guest;
    SCOPED_TRACE(testing::Message() << guest.name << (row.wrapped ? ", 2IMG" : "")
                                    << (row.saved ? ", the disk taken out saved" : "")
                                    << (row.held ? ", its copy held" : ""));
    if (!runnable(guest.kind)) GTEST_SKIP() << "missing firmware or test disks";
    Rig rig(guest.kind);
    std::vector<uint8_t> other = rig.image;
    other[other.size() - 1] ^= 0x33;
    const auto asFile = [&row](const std::vector<uint8_t>& disk) {
      return row.wrapped ? tessan::test::twoImgWithChunks(disk, 0, false) : disk;
    };
    const std::string extension = guest.extension;
    const std::string work = rig.file(named("work", extension), rig.image),
                      next = rig.file(named("next", row.wrapped ? std::string(".2mg") : extension), asFile(other));
    ASSERT_TRUE(workDiskInUse(rig, guest, work, next));
    // Held busy for good from here.
    if (row.saved) rig.host(guest.markSaved);
    if (row.held) rig.writes->holdNext();
    guest.letsGo(rig);
    ASSERT_EQ(rig.host(guest.inDrive), baseName(next));
    if (row.held) {
      ASSERT_TRUE(rig.writes->waitUntilHeld());
      // The new disk is written to and rests, with no reset: one rest.
      guest.takesUp(rig);
      for (int chunk = 0; chunk < 60; ++chunk) rig.chunk();
      rig.writes->release();
    }
    waitForTheWriter(rig);
    const std::vector<uint8_t> left = *readFile(work);
    // The 5.25-inch program saved on the new disk once it went in; the
    // others write to it now.
    if (guest.kind != Kind::FiveInch && !row.held) {
      guest.takesUp(rig);
      guest.letsGo(rig);
    }
    // Past the spacing of two copies, so that the last rest is caught.
    for (int chunk = 0; chunk < 180; ++chunk) rig.chunk();
    waitForTheWriter(rig);
    const std::vector<uint8_t> live = rig.host(guest.live);
    ASSERT_NE(live, other) << "the guest did not write to the new disk";
    EXPECT_TRUE(*readFile(next) == asFile(live)) << "the new disk's write is not in its file";
    EXPECT_TRUE(*readFile(work) == left) << "the new disk's write reached the old disk's file";
    if (guest.kind == Kind::FiveInch) {
      const std::vector<std::string> names = tessan::test::dos33Names(*readFile(work));
      EXPECT_EQ(std::find(names.begin(), names.end(), "F4"), names.end());
    }
    // A session ended now finds the old disk's file as the program left it.
    const auto before = rig.panel->store.loadInserted(0);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->path, work);
    EXPECT_EQ(before->left, fileStamp(work));
    // The interface passes again: the record follows, and knows the file as
    // its writer left it, for this run and the next start.
    rig.pass();
    rig.pass();
    EXPECT_EQ(rig.panel->shownName(0), baseName(next));
    EXPECT_FALSE(rig.panel->outsideChangePending);
    EXPECT_EQ(rig.panel->errorText, "");
    EXPECT_TRUE(rig.panel->unsavedDisks().empty());
    const auto kept = rig.panel->store.loadInserted(0);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->path, next);
    EXPECT_EQ(kept->left, fileStamp(next));
    // A later write goes on from there.
    guest.takesUp(rig);
    guest.letsGo(rig);
    for (int chunk = 0; chunk < 180; ++chunk) rig.chunk();
    waitForTheWriter(rig);
    rig.pass();
    EXPECT_FALSE(rig.panel->outsideChangePending);
    EXPECT_EQ(rig.panel->errorText, "");
  }
}

// A disk waiting for a SmartPort unit the machine has used since its reset
// goes in after the next reset, at the end of the chunk the reset starts:
// the IIe's firmware beeps before it boots, so the boot reads the new disk,
// as it would a real device changed while the machine was held in reset. A
// unit the boot read in that same chunk keeps the disk waiting, though it
// then rests: the system the reset started has read the volume and goes on
// from what it read, and a disk changed at any later rest would change under
// it, as under any system that has used the unit since the reset.
TEST(WaitingDisks, ADiskForASmartPortUnitGoesInAtTheResetBeforeTheBootReadsIt) {
  if (!runnable(Kind::SmartPort)) GTEST_SKIP() << "missing firmware or test disks";
  for (const bool readInTheResetsChunk : {false, true}) {
    SCOPED_TRACE(readInTheResetsChunk ? "the boot reads in the reset's chunk" : "the boot reads later");
    // The card in slot 7, which the firmware boots from first.
    Rig rig(Kind::SmartPort, 7);
    std::vector<uint8_t> other = rig.image;
    other[other.size() - 1] ^= 0x33;
    const std::string work = rig.file("work.hdv", rig.image), next = rig.file("next.hdv", other);
    rig.panel->insertFile(0, work);
    ASSERT_TRUE(rig.panel->hasDisk(0)) << rig.panel->errorText;
    rig.pass();
    const auto used = [&rig] {
      return rig.host([](host::MachineHost& h) { return h.smartPort()->usedSinceReset[0]; });
    };
    rig.host([](host::MachineHost& h) {
      h.reset();
      return 0;
    });
    for (int chunk = 0; chunk < 180; ++chunk) rig.chunk();
    ASSERT_TRUE(used()) << "the machine did not start from the unit";
    rig.panel->insertFile(0, next);
    ASSERT_TRUE(rig.panel->waitsFor(0));
    rig.host([readInTheResetsChunk](host::MachineHost& h) {
      h.reset();
      if (readInTheResetsChunk) h.smartPort()->handleBoot();
      return 0;
    });
    rig.chunk();
    EXPECT_EQ(rig.host(GUESTS[2].inDrive), readInTheResetsChunk ? "work.hdv" : "next.hdv");
    EXPECT_EQ(used(), readInTheResetsChunk) << "the unit was read before the new disk went in";
    for (int chunk = 0; chunk < 180; ++chunk) rig.chunk();
    EXPECT_TRUE(used()) << "the machine did not start from the unit";
    EXPECT_TRUE(rig.host([](host::MachineHost& h) {
      return h.smartPort()->quietCycles(0) >= DrivePanelCore::REST_SECONDS * h.quietTimeHz();
    })) << "the unit never rested";
    const std::string expected = readInTheResetsChunk ? "work.hdv" : "next.hdv";
    EXPECT_EQ(rig.host(GUESTS[2].inDrive), expected);
    rig.pass();
    EXPECT_EQ(rig.panel->waitsFor(0), readInTheResetsChunk);
    EXPECT_EQ(rig.panel->shownName(0), expected);
    EXPECT_EQ(rig.host(GUESTS[2].inDrive), expected);
  }
}

// The interface uses the files before the drive's record follows a disk the
// machine put in (another panel's use ends, which lets every writer go on; a
// write-back starts as the disk goes in): nothing of the new disk reaches the
// file of the disk taken out, and the new disk's saves reach its own file.
TEST(WaitingDisks, UsesOfTheFilesBeforeTheRecordFollowsLeaveTheOldFileAlone) {
  for (const Guest& guest : GUESTS) {
    for (const bool writeBack : {false, true}) {
      SCOPED_TRACE(testing::Message() << guest.name << (writeBack ? ", a write-back" : ", another panel's use"));
      if (!runnable(guest.kind)) GTEST_SKIP() << "missing firmware or test disks";
      Rig rig(guest.kind);
      const std::unique_ptr<DrivePanelCore> otherPanel =
          guest.kind == Kind::FiveInch
              ? std::unique_ptr<DrivePanelCore>(std::make_unique<HardDrives>(rig.emulation, rig.platform, rig.tmp / "O"))
              : std::make_unique<DiskDrives>(rig.emulation, rig.platform, rig.tmp / "O");
      rig.panel->siblings = otherPanel->siblings = {rig.panel.get(), otherPanel.get()};
      std::vector<uint8_t> other = rig.image;
      other[other.size() - 1] ^= 0x33;
      const std::string extension = guest.extension;
      const std::string work = rig.file(named("work", extension), rig.image),
                        next = rig.file(named("next", extension), other);
      ASSERT_TRUE(workDiskInUse(rig, guest, work, next));
      // For the write-back, the disk taken out has nothing more for its file.
      if (writeBack) rig.host(guest.markSaved);
      guest.letsGo(rig);
      ASSERT_EQ(rig.host(guest.inDrive), named("next", extension));
      waitForTheWriter(rig);
      const std::vector<uint8_t> left = *readFile(work);
      if (guest.kind != Kind::FiveInch) guest.takesUp(rig);
      if (writeBack) {
        rig.panel->writeBackInBackground(0);
      } else {
        otherPanel->writeBackAll();
      }
      guest.letsGo(rig);
      for (int chunk = 0; chunk < 180; ++chunk) rig.chunk();
      waitForTheWriter(rig);
      // (A write-back is taken in, and waited for, by the next pass.)
      if (!writeBack) {
        EXPECT_TRUE(*readFile(work) == left) << "the new disk reached the old disk's file";
      }
      rig.pass();
      rig.panel->writeBackAll();
      EXPECT_TRUE(*readFile(work) == left) << "the new disk reached the old disk's file";
      EXPECT_TRUE(*readFile(next) == rig.host(guest.live)) << "the new disk's saves are not in its file";
      EXPECT_FALSE(rig.panel->outsideChangePending);
      EXPECT_EQ(rig.panel->errorText, "");
      rig.panel->collectWrites(true);
    }
  }
}
