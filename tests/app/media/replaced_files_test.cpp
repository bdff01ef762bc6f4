// ctest-labels: real
// Another program's file put where a disk's file was, at the last moment
// before a write of the disk replaces it, is never written over, by any of
// the roads a disk takes to its file, for every kind of drive: it stays as
// that program left it and the user is asked about it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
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
#include "core/disk/smartport_card.h"
#include "core/disk/sony_drive.h"
#include "host/emulation.h"
#include "support/held_disk_writes.h"
#include "support/temp_folder.h"
#include "support/testdata.h"
#include "support/waiting.h"

namespace fs = std::filesystem;
using namespace k7m;
using namespace k7m::native;

namespace {

enum class Kind { FiveInch, ThreeAndAHalf, SmartPort };
// How the disk goes to its file: the panel's writer at a rest the machine
// sees, the interface's write-back, one on a thread of its own, the quit's.
enum class Road { Writer, WriteBack, Background, Quit };

struct Rig {
  tessan::test::TempFolder tmp;
  Emulation emulation;
  Platform platform;
  std::shared_ptr<tessan::test::HeldDiskWrites> writes = std::make_shared<tessan::test::HeldDiskWrites>();
  std::unique_ptr<DrivePanelCore> panel;
  std::vector<uint8_t> image;
  std::string name;
  Kind kind;
  double time = 100.0;
  // The guest's changes so far: each differs from the last.
  int changes = 0;

  explicit Rig(Kind k) : kind(k) {
    emulation.setMachine(kind == Kind::ThreeAndAHalf ? MachineId::AppleIIgs : MachineId::AppleIIe);
    emulation.setPowered(true);
    platform.diskFileWrites = writes;
    const std::string media = tmp / "Media";
    const char* disk = "disks/dos33-system-master.dsk";
    name = "work.dsk";
    if (kind == Kind::FiveInch) {
      panel = std::make_unique<DiskDrives>(emulation, platform, media);
    } else if (kind == Kind::ThreeAndAHalf) {
      panel = std::make_unique<Disk35Drives>(emulation, platform, media);
      disk = "disks/blank-800k.po";
      name = "work.po";
    } else {
      emulation.withMachine([](host::MachineHost& h) { return h.setSlotCard(5, "smartport"); });
      panel = std::make_unique<HardDrives>(emulation, platform, media);
      disk = "disks/prodos-2.4.3.po";
      name = "work.hdv";
    }
    panel->clock = [this] { return time; };
    if (auto bytes = tessan::test::readBytes(tessan::test::testdataPath(disk))) image = std::move(*bytes);
    fs::create_directory(tmp / "Disks");
  }
  std::string path() const { return fs::path(tmp.path()) / "Disks" / name; }
  template <class F>
  auto host(F&& f) {
    return emulation.withMachine(std::forward<F>(f));
  }
  // A chunk of the machine's time, and with `catching` what the emulation
  // thread runs after it.
  void chunk(bool catching) {
    host([&](host::MachineHost& h) {
      h.runCycles(17'045);
      if (catching) panel->catchRests(h);
      return 0;
    });
  }
  void pass() {
    time += 3.0;
    if (auto* d = dynamic_cast<DiskDrives*>(panel.get())) d->update(time);
    if (auto* d = dynamic_cast<Disk35Drives*>(panel.get())) d->update(time);
    if (auto* d = dynamic_cast<HardDrives*>(panel.get())) d->update(time);
    panel->collectWrites(true);
  }
  // The guest changes the disk in drive 1 and leaves the drive to rest.
  void guestChanges(bool catching) {
    const int change = ++changes;
    if (kind == Kind::FiveInch) {
      host([change](host::MachineHost& h) {
        h.reset();
        h.runCycles(8'000'000);
        h.pasteText(("NEW\r10 PRINT " + std::to_string(change) + "\rSAVE P\r").c_str());
        return 0;
      });
    } else if (kind == Kind::ThreeAndAHalf) {
      host([change](host::MachineHost& h) {
        SonyDrive* sony = h.sonyDrive(0);
        std::vector<uint8_t> blocks(819200, 0);
        std::fill_n(blocks.begin() + 300 * 512, 512, uint8_t(0x5A + change));
        sony->decodeBlockImage(blocks.data(), blocks.size());
        sony->image->markModified();
        return 0;
      });
    } else {
      host([change](host::MachineHost& h) {
        SmartPortCard& card = *h.smartPort();
        for (int i = 0; i < 512; ++i) card.memWrite(static_cast<uint16_t>(0x2000 + i), uint8_t(0x5A + change));
        const uint8_t parameters[6] = {2, 0x50, 0x00, 0x20, 7, 0};
        for (int i = 0; i < 6; ++i) card.memWrite(static_cast<uint16_t>(0x42 + i), parameters[i]);
        card.handleProDOSBlock();
        return 0;
      });
    }
    // Long enough for DOS's save and the drive's rest after it.
    const int chunks = kind == Kind::FiveInch ? 900 : 60;
    for (int i = 0; i < chunks; ++i) chunk(catching);
  }
  // The names beside the disk's file.
  std::vector<std::string> beside() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(tmp.path()) / "Disks")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

bool runnable() {
  for (const MachineId model : {MachineId::AppleIIe, MachineId::AppleIIgs})
    if (!isMachineRunnable(model)) return false;
  for (const char* disk : {"disks/dos33-system-master.dsk", "disks/blank-800k.po", "disks/prodos-2.4.3.po"})
    if (!tessan::test::readBytes(tessan::test::testdataPath(disk))) return false;
  return true;
}

// Until the writer has written what the chunks handed it.
void waitForTheWriter(Rig& rig) {
  tessan::test::eventually([&rig] { return rig.panel->writerIdle(); });
}

}  // namespace

// Each road a disk takes to its file, for the three kinds of drive, where the
// file system swaps two files and where it cannot: another program's version
// renamed over the file at the last moment before the write replaces it, or
// the moment after a write, before the next, is left whole, the write's
// temporary goes, the disk stays unsaved and "Changed by Another Program" is
// asked. With no other program the disk's file is written as before: the new
// file in the old one's place with its permissions (a hard disk's changed
// blocks in place, behind their journal).
TEST(ReplacedFiles, AnotherProgramsFileLandingAsTheDiskIsWrittenStaysWhole) {
  if (!runnable()) GTEST_SKIP() << "missing firmware or test disks";
  enum class Other { None, AtTheReplace, AfterAWrite };
  for (const Kind kind : {Kind::FiveInch, Kind::ThreeAndAHalf, Kind::SmartPort})
    for (const Road road : {Road::Writer, Road::WriteBack, Road::Background, Road::Quit})
      for (const bool exchange : {true, false})
        for (const Other when : {Other::None, Other::AtTheReplace, Other::AfterAWrite}) {
          if (when == Other::AfterAWrite && !exchange) continue;
          const bool other = when != Other::None;
          SCOPED_TRACE("kind " + std::to_string(int(kind)) + ", road " + std::to_string(int(road)) +
                       (exchange ? ", swapped in" : ", renamed in") + ", other program " + std::to_string(int(when)));
          Rig rig(kind);
          if (!exchange) rig.writes->cannotExchange();
          const std::string path = rig.path();
          ASSERT_TRUE(writeFile(path, rig.image.data(), rig.image.size()));
          ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
          rig.panel->insertFile(0, path);
          ASSERT_TRUE(rig.panel->hasDisk(0)) << rig.panel->errorText;
          const uint64_t inode = fileStamp(path)->inode;
          std::vector<uint8_t> theirs = rig.image;
          theirs[theirs.size() - 1] ^= 0x77;
          const auto theirsLands = [&] {
            const std::string part = rig.tmp / "theirs.part";
            EXPECT_TRUE(writeFile(part, theirs.data(), theirs.size()));
            fs::rename(part, path);
          };
          if (when == Other::AtTheReplace) rig.writes->changeAtNextReplace(theirsLands);
          if (when == Other::AfterAWrite) rig.writes->changeAfterNextWrite(theirsLands);
          const bool catching = road == Road::Writer;
          // The writer is let write from the first pass.
          if (catching) rig.pass();
          const auto travel = [&] {
            rig.guestChanges(catching);
            switch (road) {
              case Road::Writer:
                // Past the spacing of two copies, for the second.
                for (int i = 0; i < 150; ++i) rig.chunk(true);
                waitForTheWriter(rig);
                break;
              case Road::WriteBack:
                rig.panel->writeBack(0);
                break;
              case Road::Background:
                rig.panel->writeBackInBackground(0);
                rig.panel->collectWrites(true);
                break;
              case Road::Quit:
                rig.panel->finishWrites();
                break;
            }
          };
          travel();
          // The guest saves again after the other program's file came.
          if (when == Other::AfterAWrite) travel();
          ASSERT_FALSE(rig.writes->writes().empty()) << "nothing was written";
          // Whole files are swapped in; a hard disk's blocks the machine
          // knows changed are patched.
          const bool whole = kind != Kind::SmartPort || road == Road::WriteBack || road == Road::Quit;
          EXPECT_EQ(rig.writes->exchanges() > 0, whole);
          EXPECT_EQ(rig.beside(), std::vector<std::string>{rig.name}) << "the write left something beside the file";
          if (other) {
            EXPECT_TRUE(*readFile(path) == theirs) << "the other program's file was written over";
            for (int i = 0; i < 3 && !rig.panel->outsideChangePending; ++i) rig.pass();
            EXPECT_TRUE(rig.panel->outsideChangePending);
            // The question says it all: no write failed.
            EXPECT_TRUE(rig.panel->errorText.empty()) << rig.panel->errorText;
            EXPECT_TRUE(*readFile(path) == theirs);
            EXPECT_EQ(rig.panel->unsavedDisks(), std::vector<std::string>{rig.name});
          } else {
            rig.pass();
            EXPECT_TRUE(*readFile(path) != rig.image) << "the disk did not reach its file";
            EXPECT_FALSE(rig.panel->outsideChangePending);
            EXPECT_TRUE(rig.panel->unsavedDisks().empty()) << rig.panel->errorText;
            EXPECT_EQ(fileStamp(path)->inode != inode, whole);
            EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
          }
          EXPECT_EQ(rig.beside(), std::vector<std::string>{rig.name});
        }
}
