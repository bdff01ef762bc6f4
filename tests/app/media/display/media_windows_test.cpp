// ctest-labels: display real
// The save states window, a platter picture of the DOS 3.3 master, the drive
// windows at work and their Recent pop-ups, drawn in a real window under the
// virtual X server and saved as screenshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <functional>
#include <sstream>

#include <imgui_internal.h>

#include "app/media/disk35_drives.h"
#include "app/media/disk_drives.h"
#include "app/media/hard_drives.h"
#include "app/platform/file_helpers.h"
#include "app/platform/host_services.h"
#include "app/media/platter.h"
#include "app/states/save_states.h"
#include "app/ui/file_dialog.h"
#include "app/screen/screen_renderer.h"
#include "core/disk/disk_controller.h"
#include "core/disk/disk_overview.h"
#include "core/disk/dsk_disk_image.h"
#include "core/disk/smartport_card.h"
#include "core/machine/emulator.h"
#include "host/emulation.h"
#include "support/drawn_text.h"
#include "support/imgui_frame.h"
#include "support/temp_folder.h"
#include "support/testdata.h"

namespace ui = k7m::native::ui;
using namespace k7m;
using namespace k7m::native;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 900;

// The style's colour of disabled text, 0xRRGGBB.
uint32_t disabledText() {
  const ImVec4 c = ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
  return uint32_t(c.x * 255 + 0.5f) << 16 | uint32_t(c.y * 255 + 0.5f) << 8 | uint32_t(c.z * 255 + 0.5f);
}

class MediaScreens : public ImGuiScreen<kWidth, kHeight> {
 protected:
  void SetUp() override {
    if (!isMachineRunnable(MachineId::AppleIIe)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
    TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
    frameInput.clear = ImVec4(0.10f, 0.10f, 0.11f, 1.0f);
    ImGuiScreen::SetUp();
    platform.createTexture = createRgbaTexture;
    platform.destroyTexture = destroyRgbaTexture;
    platform.resourcePath = tmp / "resources";
    emulation.setMachine(MachineId::AppleIIe);
    emulation.setPowered(true);
    master = *tessan::test::readBytes(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  }

  void run(int cycles) {
    emulation.withMachine([cycles](host::MachineHost& host) {
      host.runCycles(cycles);
      return 0;
    });
  }

  // Runs the IIgs, the panel's clock at `now` going with it, until the ROM
  // has found the system disk in 3.5-inch drive 1 and loads it (the motor
  // turns, the head is past track 2), a minute of the machine's time at
  // most; the furthest track the head reached, and in `turned` whether the
  // motor turned at all.
  int startSystemDisk(Disk35Drives& drives, double& now, bool* turned = nullptr) {
    int furthest = 0;
    for (int i = 0; i < 900 && !(drives.drives[0].motorOn && furthest > 2); ++i) {
      run(255'750 / 15);
      drives.update(now += 1.0 / 15);
      if (turned != nullptr) *turned = *turned || drives.drives[0].motorOn;
      furthest = std::max(furthest, drives.drives[0].track);
    }
    return furthest;
  }

  // Puts the file into the panel's second drive, ejects it, and puts it back
  // by clicking the card's Recent button, whose row starts `left` in from the
  // card's edge, then the pop-up's line under `lines` lines and `separators`
  // separators. The open pop-up is saved as `shot`.
  template <class Panel>
  void putBackFromRecent(Panel& panel, const std::string& path, float left, int lines, int separators,
                         const std::string& shot) {
    SCOPED_TRACE(shot);
    panel.insertFile(1, path);
    panel.eject(1);
    ASSERT_FALSE(panel.hasDisk(1)) << panel.errorText;
    bool open = true;
    ImVec2 recent;
    float line = 0.0f;
    const auto draw = [&] {
      ImGui::SetNextWindowPos(ImVec2(40, 40), ImGuiCond_Always);
      panel.draw(&open);
      const float h = ImGui::GetFrameHeight();
      const ImVec2 card = panel.cardRects[1][0], end = panel.cardRects[1][1];
      recent = ImVec2(card.x + left + ImGui::CalcTextSize("Insert").x + 1.1f * h + 5 + 12, end.y - 14 - h / 2);
      line = ImGui::GetTextLineHeight();
    };
    for (int i = 0; i < 3; ++i) frame(draw);
    click(recent, draw);
    hover(recent, draw);
    ASSERT_FALSE(GImGui->OpenPopupStack.empty()) << "the Recent pop-up did not open";
    screenshot(shot);
    const ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 entry(popup->Pos.x + 30, popup->Pos.y + style.WindowPadding.y + lines * (line + style.ItemSpacing.y) +
                                              separators * (1 + style.ItemSpacing.y) + line / 2);
    click(entry, draw);
    frame(draw);
    EXPECT_TRUE(panel.hasDisk(1)) << panel.errorText;
    EXPECT_EQ(panel.shownName(1), std::filesystem::path(path).filename().string());
    EXPECT_FALSE(panel.hasDisk(0));
  }

  // The first card's status `status`, too long for its room on the line
  // that starts at `lineAt` (from the card's corners) with `lineStart` (the
  // words before it run on into it): cut short with an ellipsis, apart from
  // what goes before it, nothing of it drawn past the card's margin, it
  // tells itself whole in a tooltip under the pointer. Saved as `shot` and
  // as its "-tooltip" twin. It is drawn in `colour` (0xRRGGBB).
  void givesWay(DrivePanelCore& panel, const char* window, const std::string& status, uint32_t colour,
                const std::string& lineStart, const std::function<ImVec2(ImVec2, ImVec2)>& lineAt,
                const std::function<void()>& draw, const std::string& shot) {
    for (int i = 0; i < 3; ++i) frame(draw);
    ASSERT_TRUE(panel.waitsFor(0));
    const std::string words = tessan::test::drawnText(window);
    const std::string whole = tessan::test::unspaced(status);
    char ellipsis[5] = {};
    ImTextCharToUtf8(ellipsis, ImGui::GetFont()->EllipsisChar);
    EXPECT_EQ(words.find(whole), std::string::npos) << words;
    bool cut = false;
    std::istringstream lines(words);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find(whole.substr(0, 8));
      if (line.rfind(lineStart, 0) != 0 || at == std::string::npos || line.size() < at + 1 + std::strlen(ellipsis))
        continue;
      const std::string shown = line.substr(at, line.size() - at - std::strlen(ellipsis));
      cut = line.substr(line.size() - std::strlen(ellipsis)) == ellipsis && whole.rfind(shown, 0) == 0;
    }
    EXPECT_TRUE(cut) << words;
    screenshot(shot);
    const ImVec2 max = panel.cardRects[0][1], min = panel.cardRects[0][0];
    const ImVec2 start = lineAt(min, max);
    const float top = start.y, line = ImGui::GetTextLineHeight();
    // No ink in the margin: each pixel there as the card's ground beside
    // its border.
    int past = 0;
    for (float y = top; y < top + line; ++y) {
      const Rgb ground = at(max.x - 2, y);
      for (float x = max.x - 13; x < max.x - 2; ++x) {
        const Rgb p = at(x, y);
        past += std::max({std::abs(p.r - ground.r), std::abs(p.g - ground.g), std::abs(p.b - ground.b)}) > 40;
      }
    }
    EXPECT_EQ(past, 0);
    // The words before the status and the status itself stand apart: the
    // widest bare stretch between the line's first ink and its last is at
    // least half a letter wide.
    int widest = 0;
    for (float x = start.x, first = -1, bare = 0; x < max.x - 14; ++x) {
      bool ink = false;
      for (float y = top; y < top + line; ++y) {
        const Rgb p = at(x, y), ground = at(max.x - 2, y);
        ink = ink || std::max({std::abs(p.r - ground.r), std::abs(p.g - ground.g), std::abs(p.b - ground.b)}) > 12;
      }
      if (!ink) ++bare;
      if (ink && first >= 0) widest = std::max(widest, int(bare));
      if (ink) first = x, bare = 0;
    }
    EXPECT_GE(widest, ImGui::GetFontSize() / 2);
    int inColour = 0;
    for (float y = top; y < top + line; ++y)
      for (float x = max.x - 60; x < max.x - 14; ++x) {
        const Rgb p = at(x, y);
        inColour += std::abs(p.r - int(colour >> 16)) + std::abs(p.g - int(colour >> 8 & 0xFF)) +
                        std::abs(p.b - int(colour & 0xFF)) <
                    40;
      }
    EXPECT_GT(inColour, 10);
    hover(ImVec2(max.x - 40, top + line / 2), draw);
    for (int i = 0; i < 3; ++i) frame(draw);
    EXPECT_TRUE(tessan::test::drawnLine(tessan::test::drawnText("##Tooltip_00"), whole))
        << tessan::test::drawnText("##Tooltip_00");
    screenshot(shot.substr(0, shot.size() - 4) + "-tooltip.png");
  }

  tessan::test::TempFolder tmp;
  Emulation emulation;
  Platform platform;
  std::vector<uint8_t> master;
};

}  // namespace

TEST_F(MediaScreens, ThePlatterOfTheDos33Master) {
  DskDiskImage image;
  ASSERT_TRUE(image.load(master.data(), master.size(), "dos33-system-master.dsk"));
  const auto overview = parseOverview(inspect::buildOverview(image, 720));
  ASSERT_TRUE(overview);
  std::vector<uint8_t> rgba;
  paintPlatter(rgba, 800, &*overview, PlatterMode::Structure, PlatterView{}, {});
  const uint64_t texture = createRgbaTexture(rgba.data(), 800, 800);
  ASSERT_NE(texture, 0u);
  frame([&] {
    ImGui::GetBackgroundDrawList()->AddImage(ImTextureRef(static_cast<ImTextureID>(texture)), ImVec2(240, 50),
                                             ImVec2(1040, 850));
  });
  screenshot("platter-dos33-master.png");
  destroyRgbaTexture(texture);
  // Data fields (green) and address fields (blue) fill much of the band.
  EXPECT_GT(count(0x61BB46), 20000);
  EXPECT_GT(count(0x009DDC), 1000);
}

TEST_F(MediaScreens, TheSaveStatesWindowWithSlots) {
  const MachineProfile* profile = &APPLE_IIE_PROFILE;
  SaveStates::Hooks hooks;
  hooks.currentProfile = [&] { return profile; };
  SaveStates states(emulation, platform, tmp / "States", hooks);
  // A booted DOS 3.3 master for the pictures.
  emulation.withMachine([&](host::MachineHost& host) {
    host.insertDisk(0, master.data(), master.size(), "dos33-system-master.dsk");
    host.reset();
    return 0;
  });
  for (int i = 0; i < 200; ++i) run(50'000);
  emulation.withMachine([](host::MachineHost& host) {
    host.forceRenderFrame();
    return 0;
  });
  ASSERT_TRUE(states.saveTo("slot-1", false));
  ASSERT_TRUE(states.saveTo("autosave-apple2e", false));
  emulation.withMachine([](host::MachineHost& host) {
    host.pasteText("CATALOG\r");
    return 0;
  });
  for (int i = 0; i < 100; ++i) run(50'000);
  emulation.withMachine([](host::MachineHost& host) {
    host.forceRenderFrame();
    return 0;
  });
  ASSERT_TRUE(states.saveTo("slot-2", false));
  StateStore(tmp / "States").copy("slot-2", "slot-5");
  states.autosave = true;
  bool open = true;
  for (int i = 0; i < 3; ++i)
    frame([&] {
      ImGui::SetNextWindowPos(ImVec2(40, 20), ImGuiCond_Always);
      states.draw(&open);
    });
  screenshot("save-states-window.png");
  EXPECT_TRUE(open);
  EXPECT_FALSE(states.errorPending);
}

TEST_F(MediaScreens, TheDriveWindowWhileTheMachineReads) {
  DiskDrives drives(emulation, platform, tmp / "Media");
  const std::string path = tmp / "DOS 3.3 System Master.dsk";
  writeFile(path, master.data(), master.size());
  drives.insertFile(0, path);
  emulation.withMachine([](host::MachineHost& host) {
    host.reset();
    return 0;
  });
  run(600'000);  // the boot is under way: the motor turns, the head steps
  bool open = true;
  double now = 10.0;
  for (int i = 0; i < 4; ++i) {
    run(17'000);
    drives.update(now += 1.0 / 60);
    frame([&] {
      ImGui::SetNextWindowPos(ImVec2(40, 40), ImGuiCond_Always);
      drives.draw(&open);
    });
  }
  EXPECT_TRUE(drives.drives[0].spinning);
  screenshot("disk-drives-reading.png");
  EXPECT_GT(count(0x61BB46, 10), 30);  // the drive light and the green of the platter
}

// A disk whose write-back failed says on its card that its changes are not
// saved, until a write lands; the other card says nothing of the kind.
TEST_F(MediaScreens, TheCardOfADiskWhoseChangesAreNotSaved) {
  DiskDrives drives(emulation, platform, tmp / "Media");
  for (const char* name : {"Work.dsk", "Other.dsk"}) {
    const std::string path = tmp / name;
    writeFile(path, master.data(), master.size());
    drives.insertFile(name[0] == 'W' ? 0 : 1, path);
  }
  ASSERT_TRUE(emulation.withMachine([](host::MachineHost& host) {
    const std::vector<uint8_t> sector(256, 0xA5);
    return host.diskController()->getMutableDiskImage(0)->writeSectorData(17 * 4096, sector.data(), sector.size());
  }));
  limitWritesForTesting(0);  // a full disk
  EXPECT_FALSE(drives.writeBack(0));
  limitWritesForTesting(std::nullopt);
  ASSERT_TRUE(drives.drives[0].writeFailed);
  bool open = true;
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(40, 40), ImGuiCond_Always);
    drives.draw(&open);
  };
  drives.errorPending = false;
  drives.update(10.0);
  for (int i = 0; i < 3; ++i) frame(draw);
  screenshot("disk-drives-not-saved.png");
  // The badge's red, its small text blended into its fill.
  const int red = count(0xE03A3E, 60);
  // The machine leaves the drive alone a moment: tried again, with room,
  // and written.
  ASSERT_TRUE(emulation.withMachine([](host::MachineHost& host) {
    const uint8_t loop[] = {0x4C, 0x00, 0x03};
    host.diskController()->stopMotor();
    const bool started = host.startProgram(loop, sizeof loop, 0x300, 0x300);
    host.runCycles(300'000);
    return started;
  }));
  drives.update(20.0);
  drives.collectWrites(true);
  ASSERT_FALSE(drives.drives[0].writeFailed);
  for (int i = 0; i < 3; ++i) frame(draw);
  EXPECT_GT(red - count(0xE03A3E, 60), 20) << "no badge, or it stayed";
}

TEST_F(MediaScreens, TheSmartPortWindowDuringTransfers) {
  const auto volume = tessan::test::readBytes(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
  if (!volume) GTEST_SKIP() << "missing test material: " << tessan::test::testdataPath("disks/prodos-2.4.3.po");
  emulation.withMachine([](host::MachineHost& host) { return host.setSlotCard(7, "smartport"); });
  HardDrives drives(emulation, platform, tmp / "Media");
  double now = 30.0;
  drives.clock = [&] { return now; };
  const std::string path = tmp / "ProDOS Volume.hdv";
  writeFile(path, volume->data(), volume->size());
  drives.insertFile(0, path);
  bool open = true;
  for (int i = 0; i < 40; ++i) {
    drives.update(now);
    SmartPortCard* card = emulation.withMachine([](host::MachineHost& host) { return host.smartPort(); });
    // ProDOS reading its catalog and the system file, then writing a few blocks.
    for (int b = 0; b < 6; ++b)
      card->transferCallback(SmartPortCard::TRANSFER_READ, 0, static_cast<uint32_t>((i * 6 + b) % 280), 0);
    if (i > 30) card->transferCallback(SmartPortCard::TRANSFER_WRITE, 0, static_cast<uint32_t>(100 + i), 0);
    now += 1.0 / 15;
    drives.update(now);
    frame([&] {
      ImGui::SetNextWindowPos(ImVec2(40, 40), ImGuiCond_Always);
      drives.draw(&open);
    });
  }
  screenshot("smartport-drives-activity.png");
  EXPECT_TRUE(drives.smartPortPresent);
  EXPECT_GT(count(0x61BB46, 12), 20);  // read cells and bars
}

// The 3.5-inch and SmartPort cards say the same of a disk whose changes are
// not in its file, in place of "Edited".
TEST_F(MediaScreens, TheOtherCardsOfDisksWhoseChangesAreNotSaved) {
  const auto shown = [this](auto& panel, auto& record, const std::string& shot) {
    SCOPED_TRACE(shot);
    record.name = "Work.po";
    record.path = std::string(tmp / "Work.po");
    record.modified = true;
    bool open = true;
    const auto draw = [&] {
      ImGui::SetNextWindowPos(ImVec2(40, 40), ImGuiCond_Always);
      panel.draw(&open);
    };
    for (int i = 0; i < 3; ++i) frame(draw);
    const int edited = count(0xE03A3E, 60);
    record.writeFailed = true;
    for (int i = 0; i < 3; ++i) frame(draw);
    screenshot(shot);
    EXPECT_GT(count(0xE03A3E, 60) - edited, 20) << "no badge";
  };
  Disk35Drives disks(emulation, platform, tmp / "Media");
  shown(disks, disks.drives[0], "disk35-drives-not-saved.png");
  HardDrives devices(emulation, platform, tmp / "Media");
  shown(devices, devices.devices[0], "smartport-drives-not-saved.png");
}

// Each kind of card says when a disk's file lacks what the machine wrote:
// a disk the last session's end left held back from its file, and on the
// 5.25-inch card one whose writes have waited for the drive to rest.
TEST_F(MediaScreens, TheCardsSayWhenADisksFileIsBehind) {
  emulation.withMachine([](host::MachineHost& host) { return host.setSlotCard(7, "smartport"); });
  const auto shown = [this](DrivePanelCore& panel, DriveMedia& record, const std::string& shot,
                            const std::function<void()>& behind) {
    SCOPED_TRACE(shot);
    record.name = "Work.po";
    record.path = std::string(tmp / "Work.po");
    bool open = true;
    const auto draw = [&] {
      ImGui::SetNextWindowPos(ImVec2(40, 40), ImGuiCond_Always);
      if (auto* disks = dynamic_cast<DiskDrives*>(&panel)) disks->draw(&open);
      if (auto* disks = dynamic_cast<Disk35Drives*>(&panel)) disks->draw(&open);
      if (auto* devices = dynamic_cast<HardDrives*>(&panel)) devices->draw(&open);
    };
    for (int i = 0; i < 3; ++i) frame(draw);
    const int before = count(0xE8A600, 60);
    behind();
    for (int i = 0; i < 3; ++i) frame(draw);
    screenshot(shot);
    EXPECT_GT(count(0xE8A600, 60) - before, 20) << "no badge";
  };
  DiskDrives floppies(emulation, platform, tmp / "Media");
  floppies.clock = [] { return 100.0; };
  DiskDrives::Drive& floppy = floppies.drives[0];
  shown(floppies, floppy, "disk-drives-file-behind.png", [&floppy] {
    floppy.modified = true;
    floppy.upToDateAt = 100.0 - DriveMedia::BEHIND_SECONDS;
  });
  floppy.modified = false;
  shown(floppies, floppy, "disk-drives-held-back.png", [&floppy] { floppy.heldBack = true; });
  Disk35Drives disks(emulation, platform, tmp / "Media");
  shown(disks, disks.drives[0], "disk35-drives-file-behind.png", [&disks] { disks.drives[0].heldBack = true; });
  HardDrives devices(emulation, platform, tmp / "Media");
  shown(devices, devices.devices[0], "smartport-drives-file-behind.png",
        [&devices] { devices.devices[0].heldBack = true; });
}

// A disk that was in the second drive and went out is put back by choosing it
// from that card's Recent pop-up, on each of the three panels.
TEST_F(MediaScreens, ADiskChosenFromARecentPopUpGoesBackIntoItsDrive) {
  const auto volume = tessan::test::readBytes(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
  if (!volume) GTEST_SKIP() << "missing test material: " << tessan::test::testdataPath("disks/prodos-2.4.3.po");
  emulation.withMachine([](host::MachineHost& host) { return host.setSlotCard(7, "smartport"); });
  DiskDrives disks(emulation, platform, tmp / "Media");
  const std::string dsk = tmp / "Master.dsk";
  writeFile(dsk, master.data(), master.size());
  putBackFromRecent(disks, dsk, 124, 1, 1, "disk-drives-recent.png");  // under "Blank Disk"
  HardDrives devices(emulation, platform, tmp / "Media");
  const std::string hdv = tmp / "Volume.hdv";
  writeFile(hdv, volume->data(), volume->size());
  putBackFromRecent(devices, hdv, 14, 0, 0, "smartport-drives-recent.png");
}

TEST_F(MediaScreens, ADiskChosenFromARecentPopUpGoesBackIntoItsThreeAndAHalfInchDrive) {
  if (!isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  const auto blank = tessan::test::testdataPath("disks/blank-800k.po");
  TESSAN_REQUIRE_FILE(blank);
  emulation.setMachine(MachineId::AppleIIgs);
  emulation.setPowered(true);
  Disk35Drives drives(emulation, platform, tmp / "Media");
  putBackFromRecent(drives, blank.string(), 124, 0, 0, "disk35-drives-recent.png");
}

// The drive's state set by hand as a snapshot would leave it while the IIgs
// reads its system disk: the card's badges without a machine's timing.
TEST_F(MediaScreens, TheThreeAndAHalfInchWindowWithADiskTurning) {
  Disk35Drives drives(emulation, platform, tmp / "Media");
  double now = 5.0;
  drives.clock = [&] { return now; };
  Disk35Drives::Drive& d = drives.drives[0];
  d.name = "System Disk.po";
  d.path = std::string(tmp / "System Disk.po");
  d.motorOn = true;
  d.modified = true;
  d.track = 21;
  d.side = 1;
  bool open = true;
  for (int i = 0; i < 3; ++i) {
    now += 1.0 / 60;
    frame([&] {
      ImGui::SetNextWindowPos(ImVec2(40, 40), ImGuiCond_Always);
      drives.draw(&open);
    });
  }
  screenshot("disk35-drives-turning.png");
  EXPECT_GT(count(0x61BB46, 10), 10);  // the motor light and the track bar's head
}

// The IIgs starts its system disk from 3.5-inch drive 1 while an 800K
// ProDOS disk waits in drive 2: drive 1 turns, its head has moved, and
// drive 2 shows its volume's name.
TEST_F(MediaScreens, TheThreeAndAHalfInchWindowOnAStartingIIgs) {
  if (!isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
  const auto system = tessan::test::testdataPath("disks/iigs-system-35.woz");
  const auto blank = tessan::test::testdataPath("disks/blank-800k.po");
  TESSAN_REQUIRE_FILE(system);
  TESSAN_REQUIRE_FILE(blank);
  emulation.setMachine(MachineId::AppleIIgs);
  emulation.setPowered(true);
  Disk35Drives drives(emulation, platform, tmp / "Media");
  double now = 20.0;
  drives.clock = [&] { return now; };
  drives.insertFile(0, system.string());
  drives.insertFile(1, blank.string());
  ASSERT_TRUE(drives.hasDisk(0) && drives.hasDisk(1)) << drives.errorText;
  bool open = true;
  bool turned = false;
  const int furthest = startSystemDisk(drives, now, &turned);
  for (int i = 0; i < 4; ++i) {
    run(17'000);
    drives.update(now += 1.0 / 60);
    frame([&] {
      ImGui::SetNextWindowPos(ImVec2(40, 40), ImGuiCond_Always);
      drives.draw(&open);
    });
  }
  screenshot("disk35-drives-iigs.png");
  EXPECT_TRUE(turned);
  EXPECT_GT(furthest, 2);
  EXPECT_TRUE(drives.drives[0].motorOn);
  EXPECT_GT(count(0x61BB46, 10), 10);  // the motor light and the head on the track bar
  EXPECT_EQ(drives.drives[1].volume.name, "/BLANK800");
}

// A disk with a long name handed to a drive in use waits, and the card's
// status gives way to the track's label: cut short with an ellipsis after
// the label, it tells itself whole in a tooltip under the pointer. On a
// 5.25-inch card (a IIe starting the DOS 3.3 master) and a 3.5-inch card (a
// IIgs starting its system disk).
TEST_F(MediaScreens, ALongNameWaitingForItsDriveGivesWayToTheTrack) {
  const std::string longName = "A Disk Whose Name Runs On Well Past Its Card";
  const auto waitsWithALongName = [&](DrivePanelCore& panel, const char* window, const std::string& incoming,
                                      const std::function<void()>& draw, const std::string& shot) {
    SCOPED_TRACE(window);
    panel.insertFile(0, incoming);
    ASSERT_TRUE(panel.waitsFor(0)) << "went in at once";
    givesWay(
        panel, window,
        std::string(window[0] == '5' ? "Reading, " : "Turning, ") +
            std::filesystem::path(incoming).filename().string() + " waiting",
        0x61BB46, "Track", [](ImVec2 min, ImVec2) { return ImVec2(min.x + 124, min.y + 71 + 13); }, draw, shot);
  };
  bool open = true;
  {
    DiskDrives drives(emulation, platform, tmp / "Media");
    const std::string path = tmp / "Master.dsk", incoming = tmp / (longName + ".dsk");
    writeFile(path, master.data(), master.size());
    writeFile(incoming, master.data(), master.size());
    drives.insertFile(0, path);
    emulation.withMachine([](host::MachineHost& host) {
      host.reset();
      return 0;
    });
    run(600'000);  // the boot is under way: the motor turns, the head steps
    waitsWithALongName(
        drives, "5.25\" Drives###Disk Drives", incoming,
        [&] {
          drives.update(10.0);
          ImGui::SetNextWindowPos(ImVec2(40, 40), ImGuiCond_Always);
          drives.draw(&open);
        },
        "disk-drives-long-name-waiting.png");
  }
  if (!isMachineRunnable(MachineId::AppleIIgs)) return;
  const auto system = tessan::test::testdataPath("disks/iigs-system-35.woz");
  const auto blank = tessan::test::testdataPath("disks/blank-800k.po");
  TESSAN_REQUIRE_FILE(system);
  TESSAN_REQUIRE_FILE(blank);
  emulation.setMachine(MachineId::AppleIIgs);
  emulation.setPowered(true);
  Disk35Drives drives(emulation, platform, tmp / "Media");
  double now = 20.0;
  drives.clock = [&] { return now; };
  drives.insertFile(0, system.string());
  ASSERT_TRUE(drives.hasDisk(0)) << drives.errorText;
  const std::string incoming = tmp / (longName + ".po");
  const auto bytes = tessan::test::readBytes(blank);
  ASSERT_TRUE(bytes && writeFile(incoming, bytes->data(), bytes->size()));
  startSystemDisk(drives, now);
  waitsWithALongName(
      drives, "3.5\" Drives", incoming,
      [&] {
        drives.update(now);
        ImGui::SetNextWindowPos(ImVec2(40, 40), ImGuiCond_Always);
        drives.draw(&open);
      },
      "disk35-drives-long-name-waiting.png");
}

// A SmartPort card says what waits for its device in its foot row, in place
// of the device's number: a long name there gives way to the buttons, cut
// short with an ellipsis, and tells itself whole in a tooltip.
TEST_F(MediaScreens, ALongNameWaitingForASmartPortDeviceGivesWayToTheButtons) {
  const auto volume = tessan::test::readBytes(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
  if (!volume) GTEST_SKIP() << "missing test material: " << tessan::test::testdataPath("disks/prodos-2.4.3.po");
  emulation.withMachine([](host::MachineHost& host) { return host.setSlotCard(7, "smartport"); });
  HardDrives devices(emulation, platform, tmp / "Media");
  devices.clock = [] { return 30.0; };
  const std::string boot = tmp / "Boot.hdv", incoming = tmp / "A Disk Whose Name Runs On Well Past Its Card.hdv";
  ASSERT_TRUE(writeFile(boot, volume->data(), volume->size()));
  ASSERT_TRUE(writeFile(incoming, volume->data(), volume->size()));
  devices.insertFile(0, boot);
  ASSERT_TRUE(devices.hasDisk(0)) << devices.errorText;
  // ProDOS has used the device: the image handed over waits, and the
  // question that brings is answered Wait.
  emulation.withMachine([](host::MachineHost& host) { return host.smartPort()->usedSinceReset[0] = true; });
  devices.insertFile(0, incoming);
  ASSERT_TRUE(devices.waitsFor(0)) << "went in at once";
  devices.keepInUse();
  bool open = true;
  const auto draw = [&] {
    devices.update(30.0);
    ImGui::SetNextWindowPos(ImVec2(40, 40), ImGuiCond_Always);
    devices.draw(&open);
  };
  givesWay(
      devices, "SmartPort Drives", std::filesystem::path(incoming).filename().string() + " waiting", disabledText(), "",
      [](ImVec2 min, ImVec2 max) {
        return ImVec2(min.x + 14, max.y - 14 - ImGui::GetFrameHeight() + ImGui::GetStyle().FramePadding.y);
      },
      draw, "smartport-drives-long-name-waiting.png");
  // The buttons keep their room: the gap after Eject is bare, and the
  // pointer over Eject brings no tooltip of the status.
  hover(ImVec2(20, 20), draw);
  const ImVec2 min = devices.cardRects[0][0], max = devices.cardRects[0][1];
  const float h = ImGui::GetFrameHeight(), rowY = max.y - 14 - h;
  const auto width = [h](const char* label) { return ImGui::CalcTextSize(label).x + 1.1f * h; };
  const float ejectLeft = min.x + 14 + width("Insert") + 5 + width("Recent") + 5;
  const float ejectRight = ejectLeft + width("Eject");
  int inGap = 0;
  for (float y = rowY + 2; y < rowY + h - 2; ++y) {
    const Rgb ground = at(ejectRight + 5, rowY - 3);
    for (float x = ejectRight + 2; x < ejectRight + 10; ++x) {
      const Rgb p = at(x, y);
      inGap += std::max({std::abs(p.r - ground.r), std::abs(p.g - ground.g), std::abs(p.b - ground.b)}) > 12;
    }
  }
  EXPECT_EQ(inGap, 0);
  // The status stands on the buttons' line: its capitals as high as Eject's.
  const auto capTop = [&](float from, float to) {
    for (float y = rowY; y < rowY + h; ++y)
      for (float x = from; x < to; ++x)
        if (std::max({at(x, y).r, at(x, y).g, at(x, y).b}) > 120) return y;
    return -1.0f;
  };
  const float ejects = capTop(ejectLeft + 0.55f * h, ejectRight - 0.55f * h);
  EXPECT_GT(ejects, rowY);
  EXPECT_NEAR(capTop(ejectRight + 10, max.x - 14), ejects, 1.0f);
  hover(ImVec2((ejectLeft + ejectRight) / 2, rowY + h / 2), draw);
  for (int i = 0; i < 3; ++i) frame(draw);
  EXPECT_EQ(tessan::test::drawnText("##Tooltip_00"), "");
}

// A card's Insert button opens the program's own open panel, named for the
// drive, that lists the files of the kinds that drive takes, on each of the
// three panels.
TEST_F(MediaScreens, TheInsertButtonOpensThePanelOfTheFilesTheDriveTakes) {
  const std::string folder = tmp / "Disks";
  std::filesystem::create_directories(folder);
  for (const char* name : {"a.dsk", "b.do", "c.po", "d.woz", "e.2mg", "f.hdv", "g.img", "h.nib", "i.txt"})
    writeFile(folder + "/" + name, master.data(), 1024);
  FileDialog dialog;
  std::string asked;
  std::vector<std::string> offered;
  platform.openPanel = [&](const std::string& title, const std::vector<std::string>& extensions, FileDialog::Done done) {
    asked = title;
    offered = extensions;
    dialog.open(title, extensions, std::move(done));
  };
  DiskDrives disks(emulation, platform, tmp / "Media");
  HardDrives devices(emulation, platform, tmp / "Media");
  Disk35Drives disks35(emulation, platform, tmp / "Media");
  struct Case {
    DrivePanelCore* panel;
    std::function<void(bool*)> draw;
    float left;
    const char* title;
    std::vector<std::string> listed;
    const char* shot;
  };
  const Case cases[] = {
      {&disks, [&](bool* open) { disks.draw(open); }, 124, "Insert a disk into drive 1",
       {"a.dsk", "b.do", "c.po", "d.woz", "e.2mg"}, "disk-drives-open-panel.png"},
      {&devices, [&](bool* open) { devices.draw(open); }, 14, "Insert an image into SmartPort device 1",
       {"c.po", "e.2mg", "f.hdv"}, "smartport-drives-open-panel.png"},
      {&disks35, [&](bool* open) { disks35.draw(open); }, 124, "Insert a disk into 3.5\" drive 1",
       {"a.dsk", "c.po", "d.woz", "e.2mg", "f.hdv", "g.img"}, "disk35-drives-open-panel.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    bool open = true;
    ImVec2 insert;
    const auto draw = [&] {
      ImGui::SetNextWindowPos(ImVec2(40, 40), ImGuiCond_Always);
      c.draw(&open);
      const ImVec2 card = c.panel->cardRects[0][0], end = c.panel->cardRects[0][1];
      insert = ImVec2(card.x + c.left + 12, end.y - 14 - ImGui::GetFrameHeight() / 2);
      dialog.draw();
    };
    for (int i = 0; i < 3; ++i) frame(draw);
    click(insert, draw);
    ASSERT_TRUE(dialog.showing()) << "the Insert button opened no panel";
    EXPECT_EQ(asked, c.title);
    EXPECT_EQ(offered, c.panel->fileExtensions());
    dialog.enter(folder);
    for (int i = 0; i < 3; ++i) frame(draw);
    std::vector<std::string> listed;
    for (const FileDialog::Entry& entry : dialog.entries)
      if (!entry.folder) listed.push_back(entry.name);
    EXPECT_EQ(listed, c.listed);
    screenshot(c.shot);
    dialog.cancel();
    frame(draw);
  }
}
