// The settings file as the program writes it: whole or not at all, a failure
// told while it can be shown, a file that cannot be read left alone, and what
// an interrupted write of an earlier run left behind removed at the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/controller/app.h"
#include "app/headless_ui.h"
#include "app/platform/file_helpers.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using namespace k7m::native;

namespace {

// One run of the program: a Dear ImGui context and the controller, with the
// settings file read as at a start.
struct ProgramRun {
  explicit ProgramRun(const std::string& dir) : app(std::make_unique<App>(dir, Platform{})) { app->loadSettings(); }
  ~ProgramRun() { app.reset(); }
  HeadlessUi ui;
  std::unique_ptr<App> app;
};

std::string contents(const std::string& path) {
  const auto bytes = readFile(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<unreadable>");
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

// A write that stops part-way, wherever it stops, leaves the last whole file
// (a IIc at 2 MHz stays a IIc at 2 MHz at the next start); the user is told
// once, and the next write that succeeds is the one the next run reads.
TEST(SettingsWrites, AWriteCutShortLeavesTheLastWholeFile) {
  tessan::test::TempFolder tmp;
  const std::string ini = tmp / "layout.ini";
  {
    ProgramRun run(tmp.path());
    run.app->settings.machineKey = "apple2c";
    run.app->settings.speed = 2;
    ASSERT_TRUE(run.app->saveSettings());
  }
  const std::string saved = contents(ini);
  ASSERT_NE(saved.find("Machine=apple2c"), std::string::npos);
  {
    ProgramRun run(tmp.path());
    EXPECT_EQ(run.app->settings.machineKey, "apple2c");
    EXPECT_EQ(run.app->settings.speed, 2);
    run.app->settings.speed = 4;
    bool first = true;
    for (const uint64_t allowed :
         {uint64_t{0}, uint64_t{100}, uint64_t{saved.size() / 2}, uint64_t{saved.size() - 1}}) {
      limitWritesForTesting(allowed);
      const bool written = run.app->saveSettings();
      limitWritesForTesting(std::nullopt);
      EXPECT_FALSE(written) << allowed;
      EXPECT_EQ(contents(ini), saved) << allowed;
      EXPECT_FALSE(fs::exists(ini + ".tmp")) << allowed;
      EXPECT_EQ(run.app->dialogs.settingsErrorPending, first) << allowed;  // told once
      if (first) {
        EXPECT_EQ(run.app->dialogs.settingsErrorText.rfind("Could not write the settings to " + ini, 0), 0u);
      }
      run.app->dialogs.settingsErrorPending = first = false;
    }
    EXPECT_TRUE(run.app->saveSettings());
    EXPECT_FALSE(run.app->dialogs.settingsUnsaved);
  }
  ProgramRun run(tmp.path());
  EXPECT_EQ(run.app->settings.machineKey, "apple2c");
  EXPECT_EQ(run.app->settings.speed, 4);
}

// Something that is not a settings file the program can read (a folder, a
// pipe, a file far too large) starts the defaults, says so, and is never
// written over: the user's file may be worth more than the defaults.
TEST(SettingsWrites, AFileThatCannotBeReadIsLeftAsItIs) {
  for (const char* kind : {"folder", "pipe", "huge"}) {
    SCOPED_TRACE(kind);
    tessan::test::TempFolder tmp;
    const std::string ini = tmp / "layout.ini";
    if (std::string(kind) == "folder") fs::create_directory(ini);
    if (std::string(kind) == "pipe") {
      ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0);
    }
    if (std::string(kind) == "huge") {
      writeText(ini, "[Tessan][Settings]\nMachine=apple2c\n");
      fs::resize_file(ini, 17ull * 1024 * 1024);
    }
    const auto before = fs::symlink_status(ini).type();
    const auto size = before == fs::file_type::regular ? fs::file_size(ini) : 0;
    ProgramRun run(tmp.path());
    EXPECT_EQ(run.app->settings.machineKey, "apple2e");
    EXPECT_TRUE(run.app->dialogs.settingsErrorPending);
    EXPECT_EQ(run.app->dialogs.settingsErrorText.rfind("The settings in " + ini + " could not be read", 0), 0u);
    EXPECT_FALSE(run.app->saveSettings());
    EXPECT_EQ(fs::symlink_status(ini).type(), before);
    if (before == fs::file_type::regular) {
      EXPECT_EQ(fs::file_size(ini), size);
    }
  }
}

// Dear ImGui's own delay decides when a change is written: once, five
// seconds after it, and not again until the next change.
TEST(SettingsWrites, DearImGuisDelayAsksForOneWrite) {
  HeadlessUi ui;
  ImGui::GetIO().IniSavingRate = 5.0f;
  ui.frame([] {});
  ImGui::MarkIniSettingsDirty();
  int asked = 0, frames = 0, firstAsk = -1;
  for (; frames < 60 * 8; ++frames) {
    ui.frame([] {});
    if (SettingsFile::saveDue()) {
      ++asked;
      if (firstAsk < 0) firstAsk = frames;
    }
  }
  EXPECT_EQ(asked, 1);
  EXPECT_NEAR(firstAsk, 5 * 60, 2);
}

// What a kill in the middle of a write left (the temporary sibling of one of
// the program's own files) goes at the next start; other files stay, a file
// of the user's named as a temporary of the user's disk among them.
TEST(SettingsWrites, TemporariesOfAnEarlierRunAreRemovedAtTheStart) {
  tessan::test::TempFolder tmp;
  const std::string disk = tmp / "Game.dsk";
  {
    ProgramRun run(tmp.path());
    writeText(disk, "disk");
    run.app->media.diskDrives->store.addRecent(0, "Game.dsk", {}, disk);
  }
  const std::vector<std::string> stale = {tmp / "layout.ini.tmp",
                                          tmp / "layout.ini.Kq2v8P.tmp",
                                          tmp / "display-profiles.ini.tmp",
                                          tmp / "iigs-battery-ram.bin.a0b1C2.tmp",
                                          tmp / "States/resume.a2state.tmp",
                                          tmp / "States/resume.a2state.zz99ZZ.tmp",
                                          tmp / "States/slot-2.thumb.tmp",
                                          tmp / "Media/floppy/unit-0-recent.txt.tmp",
                                          tmp / "Media/hard-drive/unit-1.nam.tmp",
                                          tmp / "Media/disk35/unit-0.img.X1y2Z3.tmp"};
  const std::vector<std::string> kept = {tmp / "notes.txt.tmp", tmp / "States/readme.tmp",
                                         tmp / "Media/floppy/mine.img.tmp", tmp / "Other.dsk.tmp",
                                         disk + ".tmp", disk + ".Kq2v8P.tmp"};
  for (const auto& file : stale) writeText(file, "half");
  for (const auto& file : kept) writeText(file, "mine");
  ProgramRun run(tmp.path());
  for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(contents(disk), "disk");
}

// A run killed between writing a disk's new contents and putting them in its
// place leaves the temporary beside the user's disk; the next start removes
// that one, known by the note the write left, and no file of the user's,
// however it is named.
TEST(SettingsWrites, WhatAKilledRunLeftBesideADiskGoesAtTheNextStart) {
  tessan::test::TempFolder tmp;
  const std::string disk = tmp / "k.dsk";
  writeText(disk, "old disk");
  const std::vector<std::string> kept = {disk + ".By3XzX.tmp", tmp / "mine.tmp"};
  for (const auto& file : kept) writeText(file, "mine");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ProgramRun run(tmp.path());
    beforeReplaceForTesting(+[] { ::kill(::getpid(), SIGKILL); });
    writeFile(disk, reinterpret_cast<const uint8_t*>("new disk"), 8);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(tmp.path()))
    if (entry.path().extension() == ".tmp") left.push_back(entry.path().string());
  ASSERT_EQ(left.size(), kept.size() + 1);
  ProgramRun run(tmp.path());
  for (const auto& file : left) {
    const bool users = std::find(kept.begin(), kept.end(), file) != kept.end();
    EXPECT_EQ(fs::exists(file), users) << file;
  }
  EXPECT_EQ(contents(disk), "old disk");
}
