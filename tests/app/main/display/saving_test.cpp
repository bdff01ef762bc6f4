// ctest-labels: display real
// Saving through the program's own file dialog, in the program as assembled:
// a file already there is not written over unasked, and what the machine
// writes to a disk while the dialog is up is in the file the disk is saved to.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "app/main/display/assembled_program.h"
#include "app/media/disk_drives.h"
#include "app/memory/memory_viewer.h"
#include "app/platform/file_helpers.h"
#include "app/ui/file_dialog.h"
#include "core/disk/disk_controller.h"
#include "core/disk/disk_image.h"
#include "core/disk/dos33.h"
#include "support/dos33_soundness.h"
#include "support/temp_folder.h"
#include "support/testdata.h"
#include "support/waiting.h"

namespace k7m::native {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The files of a DOS 3.3 disk whose names are C and a number, as counted in
// its catalog: the files the guest program below has saved.
int savedFiles(const std::vector<uint8_t>& image) {
  DOS33CatalogEntry entries[105];
  const int count = DOS33::readCatalog(image.data(), image.size(), entries, 105);
  int saved = 0;
  for (int i = 0; i < count; ++i) {
    std::string name = entries[i].name;
    name.erase(name.find_last_not_of(' ') + 1);
    if (name.size() > 1 && name[0] == 'C' && name.find_first_not_of("0123456789", 1) == std::string::npos) ++saved;
  }
  return saved;
}

class Saving : public Assembled {
 protected:
  // Frames until the condition holds; the deadline only guards against a hang.
  bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      frame(false);
      std::this_thread::yield();
    }
    return true;
  }
  std::string screenText() {
    return app->emulation.withMachine([](host::MachineHost& host) { return host.screenText(); });
  }
  // The disk in drive 1 as the machine has it now, in DOS order.
  std::vector<uint8_t> diskNow() {
    return app->emulation.withMachine([](host::MachineHost& host) {
      size_t count = 0;
      const uint8_t* data = host.exportDiskAs(0, DiskSaveFormat::DosOrder, &count);
      return data != nullptr ? std::vector<uint8_t>(data, data + count) : std::vector<uint8_t>{};
    });
  }
  // The DOS 3.3 master in drive 1 without a file of its own: its changes
  // are asked about when it goes.
  bool insertMaster() {
    const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
    const std::vector<uint8_t> bytes = bytesOf(master.string());
    if (bytes.size() != 143360) return false;
    app->media.diskDrives->insertImage(0, "Work.dsk", bytes, false, "");
    return app->media.diskDrives->hasDisk(0);
  }
  // The eject question's "Save…", clicked; true once the file dialog shows.
  // The drive at rest, or running again: an eject waits for a drive in use,
  // and the boot firmware, looking for a disk to start, keeps drive 1 turning.
  void driveAtRest(bool still) {
    app->emulation.withMachine([still](host::MachineHost& host) {
      host.setPaused(still);
      if (still) host.diskController()->stopMotor();
      return 0;
    });
  }
  // With `whileWriting` the guest goes on writing: the eject waits for the
  // drive, asks after a while, and its Eject Now takes the disk at once.
  bool ejectAndSave(bool whileWriting = false) {
    if (!whileWriting) driveAtRest(true);
    choose("disk.eject.1");
    if (!whileWriting) driveAtRest(false);
    frames(2);
    if (whileWriting) {
      if (!waitFor([this] {
            const ImGuiWindow* asked = openPopup();
            return asked != nullptr && std::string(asked->Name).rfind("Drive In Use", 0) == 0;
          }))
        return false;
      app->media.diskDrives->replaceInUse();
      // The next question comes a frame after the last one closed.
      frames(4);
    }
    const ImGuiWindow* question = openPopup();
    if (question == nullptr || std::string(question->Name) != "Save Disk") return false;
    const ImVec2 save = pointIn(question, idOf(question->ID, "Save\xE2\x80\xA6"), 4.0f);
    if (save.x < 0.0f) return false;
    click(save);
    frames(2);
    return app->fileDialog.showing();
  }
  // A button of the pop-up drawn on top, clicked as a hand clicks it.
  bool clickInTopPopup(const char* label) {
    const ImGuiWindow* popup = openPopup();
    if (popup == nullptr) return false;
    const ImVec2 at = pointIn(popup, idOf(popup->ID, label), 4.0f);
    if (at.x < 0.0f) return false;
    click(at);
    frames(2);
    return true;
  }
  // The entry of the file dialog's list with this name, clicked.
  bool clickEntry(const std::string& name) {
    const ImGuiWindow* dialog = openPopup();
    if (dialog == nullptr) return false;
    const ImGuiWindow* list = child(dialog->Name, "##entries");
    if (list == nullptr) return false;
    const auto& entries = app->fileDialog.entries;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].name != name) continue;
      const ImVec2 at = pointIn(list, idOf(idOf(list->ID, static_cast<int>(i)), name.c_str()), 4.0f);
      if (at.x < 0.0f) return false;
      click(at);
      return true;
    }
    return false;
  }
  // A change to the disk in drive 1 that leaves it a whole DOS 3.3 disk:
  // bytes in the last sector its VTOC has free. Their offset; -1 when the
  // disk has no free sector or the write failed.
  int changeFreeSector(uint8_t value) {
    const std::vector<uint8_t> disk = diskNow();
    if (disk.size() != DOS33::IMAGE_SIZE) return -1;
    const uint8_t* vtoc = disk.data() + DOS33::getSectorOffset(DOS33::VTOC_TRACK, 0);
    for (int at = DOS33::TRACKS * DOS33::SECTORS - 1; at >= 0; --at) {
      if (!DOS33::isSectorFree(vtoc, at / DOS33::SECTORS, at % DOS33::SECTORS)) continue;
      const bool written = app->emulation.withMachine([at, value](host::MachineHost& host) {
        std::vector<uint8_t> data(256, value);
        return host.diskController()->getMutableDiskImage(0)->writeSectorData(at * 256, data.data(), 256);
      });
      return written ? at * 256 : -1;
    }
    return -1;
  }
  static std::string topTitle() {
    const ImGuiWindow* popup = openPopup();
    return popup == nullptr ? std::string()
                            : std::string(static_cast<const char*>(popup->Name), ImGui::FindRenderedTextEnd(popup->Name));
  }
};

// Saving a disk over a file that is there asks first: Cancel (or Escape)
// goes back to the dialog with the file as it was, byte for byte; Replace
// writes it. Both a text file of the user's and another disk are asked about.
TEST_F(Saving, SavingOverAFileAsksFirst) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  start("apple2e");
  tessan::test::TempFolder files;
  const std::string victim = files.path() + "/victim.dsk";
  std::ofstream(victim) << "thirty bytes of the user's.  \n";
  const std::vector<uint8_t> before = bytesOf(victim);
  ASSERT_EQ(before.size(), 30u);
  ASSERT_TRUE(insertMaster());
  ASSERT_TRUE(app->emulation.withMachine([](host::MachineHost& host) {
    std::vector<uint8_t> data(256, 0xA5);
    return host.diskController()->getMutableDiskImage(0)->writeSectorData(17 * 4096, data.data(), 256);
  }));

  ASSERT_TRUE(ejectAndSave());
  app->fileDialog.enter(files.path());
  frames(2);
  ASSERT_TRUE(clickEntry("victim.dsk"));
  EXPECT_EQ(app->fileDialog.name, "victim.dsk");
  ASSERT_TRUE(clickInTopPopup("Save"));
  ASSERT_EQ(topTitle(), "Replace File");
  EXPECT_NE(frameText().find("\xE2\x80\x9Cvictim.dsk\xE2\x80\x9D already exists. Replace it?"), std::string::npos);
  screenshot("saving-replace-question");
  EXPECT_EQ(bytesOf(victim), before);

  // Escape, then Cancel: back in the dialog, nothing written.
  press(ImGuiKey_Escape);
  EXPECT_TRUE(app->fileDialog.showing());
  EXPECT_NE(topTitle(), "Replace File");
  EXPECT_EQ(bytesOf(victim), before);
  ASSERT_TRUE(clickInTopPopup("Save"));
  ASSERT_EQ(topTitle(), "Replace File");
  ASSERT_TRUE(clickInTopPopup("Cancel"));
  EXPECT_TRUE(app->fileDialog.showing());
  EXPECT_EQ(bytesOf(victim), before);
  EXPECT_TRUE(app->media.diskDrives->hasDisk(0));

  // Replace, with the keyboard: the file is the disk now, and it went.
  ASSERT_TRUE(clickInTopPopup("Save"));
  ASSERT_EQ(topTitle(), "Replace File");
  press(ImGuiKey_Enter);
  EXPECT_FALSE(app->fileDialog.showing());
  const std::vector<uint8_t> saved = bytesOf(victim);
  EXPECT_EQ(saved.size(), 143360u);
  EXPECT_EQ(saved[17 * 4096], 0xA5);
  EXPECT_FALSE(app->media.diskDrives->hasDisk(0));

  // Another disk is no more written over unasked, nor one marked read-only,
  // which the question says; Replace by its button, and it stays read-only.
  fs::permissions(victim, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(insertMaster());
  ASSERT_TRUE(app->emulation.withMachine([](host::MachineHost& host) {
    std::vector<uint8_t> data(256, 0x5A);
    return host.diskController()->getMutableDiskImage(0)->writeSectorData(18 * 4096, data.data(), 256);
  }));
  ASSERT_TRUE(ejectAndSave());
  app->fileDialog.enter(files.path());
  frames(2);
  ASSERT_TRUE(clickEntry("victim.dsk"));
  ASSERT_TRUE(clickInTopPopup("Save"));
  ASSERT_EQ(topTitle(), "Replace File");
  EXPECT_NE(frameText().find("\xE2\x80\x9Cvictim.dsk\xE2\x80\x9D already exists and is read-only. Replace it?"),
            std::string::npos);
  screenshot("saving-replace-read-only-question");
  EXPECT_EQ(bytesOf(victim), saved);
  ASSERT_TRUE(clickInTopPopup("Replace"));
  EXPECT_FALSE(app->fileDialog.showing());
  EXPECT_EQ(bytesOf(victim)[18 * 4096], 0x5A);
  EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  app->dialogs.quitApproved = true;
}

// Memory saved to a file that is there: the same question, answered with
// Cancel and then Replace.
TEST_F(Saving, SavingMemoryOverAFileAsksFirst) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  start("apple2e");
  tessan::test::TempFolder files;
  const std::string kept = files.path() + "/memory.bin";
  std::ofstream(kept) << "notes of the user's";
  const std::vector<uint8_t> before = bytesOf(kept);
  choose("debug.memory");
  ImGui::SetWindowPos("Memory Viewer", ImVec2(10, 80));
  ImGui::SetWindowSize("Memory Viewer", ImVec2(1200, 900));
  frames(2);
  MemoryViewer& viewer = windows->memory;
  viewer.follow = MemoryViewer::FollowOff;
  viewer.goTo(0x0300, true);
  frames(3);
  const ImGuiWindow* grid = child("Memory Viewer", "##grid");
  ASSERT_NE(grid, nullptr);
  ImVec2 cell(-1, -1);
  for (float y = grid->Pos.y + 8; y < grid->Pos.y + grid->Size.y && cell.x < 0; y += 6)
    for (float x = grid->Pos.x + 16; x < grid->Pos.x + grid->Size.x * 0.5f && cell.x < 0; x += 4) {
      moveTo(ImVec2(x, y), false);
      if (viewer.hoveredValid && viewer.hovered == 0x0300) cell = ImVec2(x, y);
    }
  ASSERT_GE(cell.x, 0.0f);
  rightClick(cell);
  ASSERT_TRUE(chooseEntry("Save to File\xE2\x80\xA6"));
  ASSERT_TRUE(app->fileDialog.showing());
  app->fileDialog.enter(files.path());
  frames(2);
  ASSERT_TRUE(clickEntry("memory.bin"));
  ASSERT_TRUE(clickInTopPopup("Save"));
  ASSERT_EQ(topTitle(), "Replace File");
  ASSERT_TRUE(clickInTopPopup("Cancel"));
  EXPECT_TRUE(app->fileDialog.showing());
  EXPECT_EQ(bytesOf(kept), before);
  ASSERT_TRUE(clickInTopPopup("Save"));
  ASSERT_EQ(topTitle(), "Replace File");
  ASSERT_TRUE(clickInTopPopup("Replace"));
  EXPECT_FALSE(app->fileDialog.showing());
  const uint8_t byte = app->emulation.withMachine([](host::MachineHost& host) { return host.peek(0x0300); });
  EXPECT_EQ(bytesOf(kept), std::vector<uint8_t>{byte});
  EXPECT_EQ(viewer.status, "Saved 1 bytes");
}

// A guest program goes on saving files while the save dialog is up: the file
// holds every one it saved before the user said where, and the disk goes
// only with all it holds in the file.
TEST_F(Saving, WhatTheMachineWritesWhileTheDialogIsUpIsSaved) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  drawEveryFrame = false;
  start("apple2e");
  app->settings.speed = 8;
  app->applySpeed();
  tessan::test::TempFolder files;
  ASSERT_TRUE(insertMaster());
  ASSERT_TRUE(waitFor([&] { return screenText().find(']') != std::string::npos; })) << screenText();
  app->emulation.withMachine([](host::MachineHost& host) {
    host.pasteText(
        "10 D$ = CHR$ (4)\r20 FOR I = 1 TO 90\r30 PRINT D$;\"OPEN C\";I\r40 PRINT D$;\"WRITE C\";I\r"
        "50 PRINT I\r60 PRINT D$;\"CLOSE\"\r70 NEXT\rRUN\r");
    return 0;
  });
  ASSERT_TRUE(waitFor([&] { return savedFiles(diskNow()) >= 2; })) << screenText();

  ASSERT_TRUE(ejectAndSave(true));
  const int whenAsked = savedFiles(diskNow());
  app->fileDialog.enter(files.path());
  ASSERT_TRUE(waitFor([&] { return savedFiles(diskNow()) >= whenAsked + 3; })) << screenText();
  const int whenChosen = savedFiles(diskNow());
  ASSERT_TRUE(clickInTopPopup("Save"));
  EXPECT_FALSE(app->fileDialog.showing());
  const std::vector<uint8_t> file = bytesOf(files.path() + "/Work.dsk");
  ASSERT_EQ(file.size(), 143360u);
  EXPECT_GE(savedFiles(file), whenChosen) << "saved when asked: " << whenAsked;
  // Gone from the drive only with nothing more written than the file has.
  if (app->media.diskDrives->hasDisk(0)) {
    EXPECT_FALSE(app->media.diskDrives->unsavedDisks().empty());
  }
  app->dialogs.quitApproved = true;
}

// The disk in drive 1 saved over the file of the disk in drive 2: the
// question names drive 2, and replacing the file ejects that disk first, so
// the file holds drive 1's disk and nothing later takes the program's own
// write for another program's.
TEST_F(Saving, SavingOverTheFileOfAnotherDriveEjectsItsDisk) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  start("apple2e");
  tessan::test::TempFolder files;
  const std::string d2 = files.path() + "/d2.dsk";
  fs::copy_file(master, d2);
  fs::permissions(d2, fs::perms::owner_write, fs::perm_options::add);
  DiskDrives& drives = *app->media.diskDrives;
  drives.insertFile(1, d2);
  ASSERT_TRUE(drives.hasDisk(1));
  ASSERT_TRUE(insertMaster());
  ASSERT_GE(changeFreeSector(0xC3), 0);
  const std::vector<uint8_t> drive1 = diskNow();

  ASSERT_TRUE(ejectAndSave());
  app->fileDialog.enter(files.path());
  frames(2);
  ASSERT_TRUE(clickEntry("d2.dsk"));
  // The name chosen with Return in its field: the question comes up, and
  // that Return does not answer it.
  const ImGuiWindow* dialog = openPopup();
  ASSERT_NE(dialog, nullptr);
  const ImVec2 field = pointIn(dialog, idOf(dialog->ID, "##name"), 4.0f);
  ASSERT_GE(field.x, 0.0f);
  click(field);
  press(ImGuiKey_Enter);
  ASSERT_EQ(topTitle(), "Replace File");
  EXPECT_TRUE(drives.hasDisk(1));
  EXPECT_EQ(bytesOf(d2), bytesOf(master.string()));
  const std::string text = frameText();
  EXPECT_NE(text.find("It is the file of the disk in drive 2: replacing it ejects that first."), std::string::npos)
      << text;
  screenshot("saving-replace-question-names-drive");
  EXPECT_TRUE(drives.hasDisk(1));
  ASSERT_TRUE(clickInTopPopup("Replace"));
  EXPECT_FALSE(app->fileDialog.showing());
  EXPECT_FALSE(drives.hasDisk(1));
  EXPECT_FALSE(drives.hasDisk(0));
  const std::vector<uint8_t> saved = bytesOf(d2);
  EXPECT_EQ(saved, drive1);
  EXPECT_EQ(tessan::test::dos33Fault(saved), "");
  // Nothing afterwards calls the program's own write another program's.
  app->writeBackMedia();
  frames(3);
  EXPECT_EQ(frameText().find("Another program"), std::string::npos) << frameText();
  EXPECT_EQ(topTitle(), "");
  app->dialogs.quitApproved = true;
}

// Another program changed the disk's file, and the user saves the disk over
// that same file, in the folder the dialog shows it in (the first save of a
// run too): the question does not call it another drive's, and the file then
// holds the disk, which leaves its drive.
TEST_F(Saving, SavingADiskOverItsOwnChangedFile) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  start("apple2e");
  tessan::test::TempFolder files;
  const std::string own = files.path() + "/own.dsk";
  fs::copy_file(master, own);
  fs::permissions(own, fs::perms::owner_write, fs::perm_options::add);
  DiskDrives& drives = *app->media.diskDrives;
  drives.insertFile(0, own);
  ASSERT_TRUE(drives.hasDisk(0));
  ASSERT_TRUE(writeFile(own, std::vector<uint8_t>(143360, 0x11).data(), 143360));
  const int sector = changeFreeSector(0xC3);
  ASSERT_GE(sector, 0);
  app->writeBackMedia();
  frames(3);
  ASSERT_NE(frameText().find("Another program changed own.dsk"), std::string::npos);
  ASSERT_TRUE(clickInTopPopup("Save As\xE2\x80\xA6"));
  ASSERT_TRUE(app->fileDialog.showing());
  EXPECT_EQ(app->fileDialog.name, "own.dsk");
  EXPECT_EQ(app->fileDialog.folder, fs::weakly_canonical(files.path()).string());
  ASSERT_TRUE(clickInTopPopup("Save"));
  ASSERT_EQ(topTitle(), "Replace File");
  const std::string text = frameText();
  EXPECT_EQ(text.find("It is the file of"), std::string::npos) << text;
  ASSERT_TRUE(clickInTopPopup("Replace"));
  EXPECT_EQ(topTitle(), "");
  EXPECT_FALSE(drives.hasDisk(0));
  const std::vector<uint8_t> saved = bytesOf(own);
  ASSERT_EQ(saved.size(), 143360u);
  EXPECT_EQ(saved[sector], 0xC3);
  EXPECT_EQ(tessan::test::dos33Fault(saved), "");
  app->dialogs.quitApproved = true;
}

// The machine writes to the disk again while the file it is saved to is
// being written: the file is written a second time with that too, and only
// then does the disk leave the drive.
// Called as a file's temporary is complete; true once it has done its part.
std::function<bool()> writingMeanwhile;
TEST_F(Saving, WhatTheMachineWritesDuringTheSaveIsSavedToo) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  start("apple2e");
  tessan::test::TempFolder files;
  ASSERT_TRUE(insertMaster());
  const int sector = changeFreeSector(0xC3);
  ASSERT_GE(sector, 0);
  ASSERT_TRUE(ejectAndSave());
  app->fileDialog.enter(files.path());
  frames(2);
  // Only while the disk's own file is written, not another of the program's.
  writingMeanwhile = [this, folder = files.path()] {
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().rfind("Work.dsk.", 0) == 0) return changeFreeSector(0x77) >= 0;
    return false;
  };
  beforeReplaceForTesting(+[] {
    if (writingMeanwhile && writingMeanwhile()) writingMeanwhile = nullptr;
  });
  const bool clicked = clickInTopPopup("Save");
  beforeReplaceForTesting(nullptr);
  ASSERT_TRUE(clicked);
  EXPECT_FALSE(writingMeanwhile) << "the file was not written";
  EXPECT_FALSE(app->fileDialog.showing());
  const std::vector<uint8_t> file = bytesOf(files.path() + "/Work.dsk");
  ASSERT_EQ(file.size(), 143360u);
  EXPECT_EQ(file[sector], 0x77);
  EXPECT_EQ(tessan::test::dos33Fault(file), "");
  EXPECT_FALSE(app->media.diskDrives->hasDisk(0)) << app->media.diskDrives->errorText;
  app->dialogs.quitApproved = true;
}

// A project's boot volume is let go of before its file is made afresh: by
// drive 1, once the write of its changes under way has landed, so that none
// lands over the new file; never by drive 2, whose disk the run does not use.
TEST_F(Saving, TheBootVolumeIsLetGoOfByDriveOne) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  start("apple2e");
  tessan::test::TempFolder files;
  const std::string boot = files.path() + "/boot.po";
  fs::copy_file(master, boot);
  fs::permissions(boot, fs::perms::owner_write, fs::perm_options::add);
  DiskDrives& drives = *app->media.diskDrives;
  const auto release = windows->develop.hooks.releaseVolume;
  ASSERT_TRUE(release);

  // Drive 1 holds another disk of its own file meanwhile: neither goes.
  const std::string other = files.path() + "/other.dsk";
  fs::copy_file(master, other);
  drives.insertFile(0, other);
  drives.insertFile(1, boot);
  ASSERT_TRUE(drives.hasDisk(0) && drives.hasDisk(1));
  release(boot);
  EXPECT_TRUE(drives.hasDisk(1)) << "drive 2 let go of the volume";
  EXPECT_EQ(drives.shownName(0), "other.dsk");
  driveAtRest(true);
  drives.requestEject(1);
  drives.requestEject(0);
  driveAtRest(false);
  ASSERT_FALSE(drives.hasDisk(0) || drives.hasDisk(1));

  drives.insertFile(0, boot);
  ASSERT_TRUE(drives.hasDisk(0));
  ASSERT_GE(changeFreeSector(0xC3), 0);
  // The write of the change is held until the release waits for it, as it
  // should, or at the latest until the new volume is written and the write
  // is waited for.
  diskWrites->holdNext(true);
  drives.writeBackInBackground(0);
  // Released once the write has the disk's bytes in hand.
  ASSERT_TRUE(diskWrites->waitUntilHeld());
  release(boot);
  EXPECT_TRUE(diskWrites->interfaceWaited()) << "the release did not wait for the write";
  // The new volume: the master with bytes of its own in a sector it has free.
  std::vector<uint8_t> fresh = bytesOf(master.string());
  ASSERT_EQ(fresh.size(), 143360u);
  const uint8_t* vtoc = fresh.data() + DOS33::getSectorOffset(DOS33::VTOC_TRACK, 0);
  int freeSector = DOS33::TRACKS * DOS33::SECTORS - 1;
  while (freeSector > 0 && !DOS33::isSectorFree(vtoc, freeSector / DOS33::SECTORS, freeSector % DOS33::SECTORS))
    --freeSector;
  fresh[freeSector * 256 + 1] ^= 0x5A;
  ASSERT_TRUE(writeFile(boot, fresh.data(), fresh.size()));
  drives.collectWrites(true);
  EXPECT_FALSE(drives.hasDisk(0)) << "drive 1 kept the volume";
  EXPECT_EQ(bytesOf(boot), fresh);
  EXPECT_EQ(tessan::test::dos33Fault(bytesOf(boot)), "");
  app->dialogs.quitApproved = true;
}

// Another program's version of the disk's file renamed over it at the last
// moment before the write-back replaces it: the write leaves it whole and
// asks as it asks about a file changed while the disk was in the drive.
TEST_F(Saving, AFileReplacedAsTheDiskIsWrittenBackIsAskedAbout) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  start("apple2e");
  tessan::test::TempFolder files;
  const fs::path disk = fs::path(files.path()) / "Work.dsk";
  fs::copy_file(master, disk);
  fs::permissions(disk, fs::perms::owner_write, fs::perm_options::add);
  DiskDrives& drives = *app->media.diskDrives;
  drives.insertFile(0, disk.string());
  ASSERT_TRUE(drives.hasDisk(0));
  frames(2);
  ASSERT_TRUE(app->emulation.withMachine([](host::MachineHost& host) {
    std::vector<uint8_t> data(256, 0xA5);
    return host.diskController()->getMutableDiskImage(0)->writeSectorData(17 * 4096, data.data(), 256);
  }));
  std::vector<uint8_t> theirs = bytesOf(disk.string());
  theirs[1000] ^= 0x77;
  diskWrites->changeAtNextReplace([&] {
    const std::string part = fs::path(files.path()) / "theirs.part";
    EXPECT_TRUE(writeFile(part, theirs.data(), theirs.size()));
    fs::rename(part, disk);
  });
  app->writeBackMedia();
  frames(3);
  ASSERT_EQ(topTitle(), "Changed by Another Program");
  screenshot("saving-replaced-as-written-question");
  EXPECT_EQ(bytesOf(disk.string()), theirs);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(files.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Work.dsk"}) << "the write left something beside the file";
  EXPECT_EQ(drives.unsavedDisks(), std::vector<std::string>{"Work.dsk"});
  app->dialogs.quitApproved = true;
}

// The folder holding the disk's file went while the disk was in the drive
// (a stick taken out): the question says the file is gone rather than that
// another program changed it, and offers no other version to take; Write It
// Back then says why it could not, and the disk stays in the drive, unsaved.
TEST_F(Saving, WriteItBackIntoAFolderThatWentSaysWhy) {
  REQUIRE_MODEL(MachineId::AppleIIe);
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  start("apple2e");
  tessan::test::TempFolder files;
  const fs::path stick = fs::path(files.path()) / "stick";
  fs::create_directory(stick);
  const fs::path disk = stick / "Work.dsk";
  fs::copy_file(master, disk);
  fs::permissions(disk, fs::perms::owner_write, fs::perm_options::add);
  DiskDrives& drives = *app->media.diskDrives;
  drives.insertFile(0, disk.string());
  ASSERT_TRUE(drives.hasDisk(0));
  frames(2);
  fs::remove_all(stick);
  ASSERT_TRUE(app->emulation.withMachine([](host::MachineHost& host) {
    std::vector<uint8_t> data(256, 0xA5);
    return host.diskController()->getMutableDiskImage(0)->writeSectorData(17 * 4096, data.data(), 256);
  }));
  app->writeBackMedia();
  frames(3);
  ASSERT_EQ(topTitle(), "File No Longer There");
  const std::string text = frameText();
  EXPECT_NE(text.find("is no longer at " + disk.string()), std::string::npos) << text;
  EXPECT_EQ(text.find("other version"), std::string::npos) << text;
  EXPECT_EQ(text.find("Another program"), std::string::npos) << text;
  screenshot("saving-file-gone-question");

  drives.errorText.clear();
  ASSERT_TRUE(clickInTopPopup("Write It Back"));
  frames(2);
  EXPECT_EQ(drives.errorText, "Could not write Work.dsk back to " + disk.string() + ": its folder does not exist. Its changes stay in drive 1, and the program keeps "
                                "trying to write them back.");
  EXPECT_EQ(topTitle(), "Disk Error");
  screenshot("saving-write-back-folder-gone");
  press(ImGuiKey_Enter);
  EXPECT_TRUE(drives.hasDisk(0));
  EXPECT_EQ(drives.unsavedDisks(), std::vector<std::string>{"Work.dsk"});
  app->dialogs.quitApproved = true;
}

}  // namespace
}  // namespace k7m::native
