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
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/main/display/assembled_program.h"
#include "app/media/disk_drives.h"
#include "app/memory/memory_viewer.h"
#include "app/ui/file_dialog.h"
#include "core/disk/disk_controller.h"
#include "core/disk/disk_image.h"
#include "core/disk/dos33.h"
#include "support/temp_folder.h"
#include "support/testdata.h"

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
  bool ejectAndSave() {
    choose("disk.eject.1");
    frames(2);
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

  ASSERT_TRUE(ejectAndSave());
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
  EXPECT_EQ(drives.errorText, "Could not write Work.dsk back to " + disk.string() + ": its folder does not exist.");
  EXPECT_EQ(topTitle(), "Disk Error");
  screenshot("saving-write-back-folder-gone");
  press(ImGuiKey_Enter);
  EXPECT_TRUE(drives.hasDisk(0));
  EXPECT_EQ(drives.unsavedDisks(), std::vector<std::string>{"Work.dsk"});
  app->dialogs.quitApproved = true;
}

}  // namespace
}  // namespace k7m::native
