// ctest-labels: display real
// The disk inspector on a 5.25-inch WOZ in the drive window while the machine
// reads, and on the 3.5-inch WOZ, drawn in a real window under the virtual X
// server and saved as screenshots.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <functional>

#include "app/media/disk_inspector.h"
#include "app/media/disk_drives.h"
#include "app/platform/file_helpers.h"
#include "app/media/platter.h"
#include "app/screen/screen_renderer.h"
#include "app/ui/widgets.h"
#include "core/disk/disk_overview.h"
#include "core/disk/woz_disk_image.h"
#include "core/machine/emulator.h"
#include "host/emulation.h"
#include "support/imgui_frame.h"
#include "support/temp_folder.h"
#include "support/testdata.h"

namespace ui = k7m::native::ui;
using namespace k7m;
using namespace k7m::native;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 900;

class InspectorScreens : public ImGuiScreen<kWidth, kHeight> {
 protected:
  void SetUp() override {
    if (!isMachineRunnable(MachineId::AppleIIe)) GTEST_SKIP() << "missing firmware in " << tessan::test::romDir();
    TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-master-woz2.woz"));
    TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/iigs-system-35.woz"));
    frameInput.clear = ImVec4(0.10f, 0.10f, 0.11f, 1.0f);
    startImGui();
    platform.createTexture = createRgbaTexture;
    platform.destroyTexture = destroyRgbaTexture;
    platform.resourcePath = tmp / "resources";
    emulation.setMachine(MachineId::AppleIIe);
    emulation.setPowered(true);
    master = *tessan::test::readBytes(tessan::test::testdataPath("disks/dos33-master-woz2.woz"));
  }

  // How many pixels inside the rectangle pass the test.
  size_t countIn(float left, float top, float right, float bottom, const std::function<bool(uint32_t)>& test) const {
    size_t n = 0;
    for (int y = std::max(0, int(top)); y < std::min(kHeight, int(bottom)); ++y)
      for (int x = std::max(0, int(left)); x < std::min(kWidth, int(right)); ++x) {
        const uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 4];
        n += test(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
      }
    return n;
  }
  static bool near(uint32_t a, uint32_t b, int tolerance = 10) {
    for (int shift : {16, 8, 0})
      if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > tolerance) return false;
    return true;
  }

  // Draws the inspector 772 points wide in a window of its own for `frames`
  // frames, with `input` run before each; `origin` and `bottom` receive its
  // top left corner and its bottom edge.
  void showInspector(DiskInspector& inspector, InspectedDisk& disk, const DiskInspector::RingReader& read, int frames,
                     const std::function<void(int)>& input = nullptr) {
    double now = 1.0;
    for (int i = 0; i < frames; ++i) {
      if (input) input(i);
      if (inspector.update(disk, now += 1.0 / 60)) inspector.readTracks(read);
      frame([&] {
        ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
        ImGui::Begin("Drives", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
        origin = ImGui::GetCursorScreenPos();
        frameHeight = ImGui::GetFrameHeight();
        lineHeight = ImGui::GetTextLineHeight();
        followWidth = ui::SwitchWidth("Follow head");
        inspector.draw(disk, 772.0f);
        bottom = ImGui::GetItemRectMax().y;
        ImGui::End();
      });
    }
  }
  // The platter's square, from the inspector's origin.
  ImVec2 platterCorner() const { return ImVec2(origin.x + 16, origin.y + 12 + frameHeight + 10); }

  void run(int cycles) {
    emulation.withMachine([cycles](host::MachineHost& host) {
      host.runCycles(cycles);
      return 0;
    });
  }

  tessan::test::TempFolder tmp;
  Emulation emulation;
  Platform platform;
  std::vector<uint8_t> master;
  ImVec2 origin;
  float bottom = 0;
  float frameHeight = 0;
  float lineHeight = 0;
  float followWidth = 0;
};

}  // namespace

TEST_F(InspectorScreens, TheInspectorOnAFiveAndAQuarterInchWoz) {
  DiskDrives drives(emulation, platform, tmp / "Media");
  const std::string path = tmp / "DOS 3.3 Master.woz";
  writeFile(path, master.data(), master.size());
  drives.insertFile(0, path);
  drives.showInspector = true;
  emulation.withMachine([](host::MachineHost& host) {
    host.reset();
    return 0;
  });
  run(600'000);  // the boot is under way: the motor turns, the head steps
  bool open = true;
  double now = 10.0;
  for (int i = 0; i < 30; ++i) {
    run(17'000);
    drives.update(now += 1.0 / 60);
    frame([&] {
      ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
      drives.draw(&open);
    });
  }
  screenshot("disk-inspector-woz-525.png");
  EXPECT_TRUE(drives.drives[0].spinning);
  EXPECT_GT(count(0x61BB46, 10), 300);  // good sector chips, data on the platter and in the strip
  EXPECT_GT(count(0x009DDC, 10), 100);  // address fields and printable bytes
}

TEST_F(InspectorScreens, TheInspectorOnTheThreeAndAHalfInchWoz) {
  const auto bytes = tessan::test::readBytes(tessan::test::testdataPath("disks/iigs-system-35.woz"));
  ASSERT_TRUE(bytes);
  WozDiskImage image;
  ASSERT_TRUE(image.load(bytes->data(), bytes->size(), "iigs-system-35.woz"));
  const int side = 0, track = 20;
  const auto overview = parseOverview(inspect::buildOverview35(image, side, 720));
  ASSERT_TRUE(overview);
  DiskInspector inspector(platform);
  InspectedDisk disk;
  disk.drive = 0;
  disk.side = side;
  disk.is35 = true;
  disk.hasDisk = true;
  disk.title = "Drive 1";
  disk.subtitle = "iigs-system-35.woz  \u00B7  side 0";
  disk.status = "SPINDLE ON";
  disk.headRing = track * 2 + 1;
  disk.spin = 5.0;
  disk.motorOn = true;
  disk.overview = &*overview;
  auto read = [&](int row) {
    return readTrackDetail(image, (row / 2) * 2 + side, inspect::Recording::ThreeAndHalfInch);
  };
  double now = 1.0;
  for (int i = 0; i < 30; ++i) {
    disk.rotation = i * 0.013;
    if (inspector.update(disk, now += 1.0 / 60)) inspector.readTracks(read);
    frame([&] {
      ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
      ImGui::Begin("3.5\" Drives", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
      inspector.draw(disk, 772.0f);
      ImGui::End();
    });
  }
  screenshot("disk-inspector-woz-35.png");
  EXPECT_EQ(inspector.shownRingNow(), track * 2 + 1);
  EXPECT_FALSE(inspector.shownDetail().sectors.empty());
  EXPECT_GT(count(0x61BB46, 10), 300);
}

// Every track of the flux image starts a few cells after the index: the bit
// strip of its first track, shown whole, has nibbles all the way across.
TEST_F(InspectorScreens, TheBitStripOfAFluxTrackShowsTheWholeTrack) {
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/prodos-flux-woz21.woz"));
  const auto bytes = tessan::test::readBytes(tessan::test::testdataPath("disks/prodos-flux-woz21.woz"));
  ASSERT_TRUE(bytes);
  WozDiskImage image;
  ASSERT_TRUE(image.load(bytes->data(), bytes->size(), "prodos-flux-woz21.woz"));
  ASSERT_TRUE(image.isFluxAt(0));
  const auto overview = parseOverview(inspect::buildOverview(image, 720));
  ASSERT_TRUE(overview);
  DiskInspector inspector(platform);
  InspectedDisk disk;
  disk.drive = 0;
  disk.hasDisk = true;
  disk.title = "Drive 1";
  disk.subtitle = "prodos-flux-woz21.woz";
  disk.headRing = 0;
  disk.overview = &*overview;
  auto read = [&](int ring) { return readTrackDetail(image, ring, inspect::Recording::FiveInch); };
  showInspector(inspector, disk, read, 4);
  screenshot("disk-inspector-flux-strip.png");
  ASSERT_TRUE(inspector.shownDetail().flux);
  ASSERT_GT(inspector.shownDetail().nibbles.front().position, 0u);
  // The nibble band of the strip: 22 points below its top to 16 above its
  // bottom, which lies 18 points and a frame above the inspector's bottom.
  const float stripBottom = bottom - 18 - frameHeight;
  const float left = origin.x + 16 + 2, right = origin.x + 772 - 16 - 2;
  const size_t drawn = countIn(left, stripBottom - 76 + 24, right, stripBottom - 18,
                               [](uint32_t c) { return !near(c, 0x14100A, 4); });
  const size_t band = size_t(right - left) * size_t(76 - 24 - 18);
  EXPECT_GT(drawn, band * 3 / 4);
}

// The Timing legend of a 3.5-inch disk: fast cells blue, slow cells orange,
// against the 3.5-inch drive's own cell.
TEST_F(InspectorScreens, TheTimingLegendOfAThreeAndAHalfInchDisk) {
  const auto bytes = tessan::test::readBytes(tessan::test::testdataPath("disks/iigs-system-35.woz"));
  ASSERT_TRUE(bytes);
  WozDiskImage image;
  ASSERT_TRUE(image.load(bytes->data(), bytes->size(), "iigs-system-35.woz"));
  const auto overview = parseOverview(inspect::buildOverview35(image, 0, 720));
  ASSERT_TRUE(overview);
  DiskInspector inspector(platform);
  InspectedDisk disk;
  disk.drive = 0;
  disk.is35 = true;
  disk.hasDisk = true;
  disk.title = "Drive 1";
  disk.subtitle = "iigs-system-35.woz  \u00B7  side 0";
  disk.headRing = 21;
  disk.overview = &*overview;
  auto read = [&](int row) { return readTrackDetail(image, (row / 2) * 2, inspect::Recording::ThreeAndHalfInch); };
  // A click on the second item of the mode control, "Timing".
  showInspector(inspector, disk, read, 6, [&](int i) {
    const float controlsX = origin.x + 772 - 16 - (followWidth + 184);
    if (i == 1) frameInput.mouse = ImVec2(controlsX + 170 * 0.75f, origin.y + 12 + frameHeight / 2);
    if (i == 2) frameInput.buttons[0] = true;
    if (i == 3) frameInput.buttons[0] = false;
    if (i == 4) frameInput.mouse = ImVec2(kWidth - 10, kHeight - 10);
  });
  screenshot("disk-inspector-timing-legend-35.png");
  const ImVec2 corner = platterCorner();
  const float legendTop = corner.y + 260 + 8;
  const float lines = 2 * lineHeight + 3;
  auto swatches = [&](uint32_t colour) {
    return countIn(corner.x, legendTop, corner.x + 260, legendTop + lines,
                   [colour](uint32_t c) { return near(c, colour, 6); });
  };
  EXPECT_GT(swatches(0x009DDC), 40u);  // "Fast cells"
  EXPECT_GT(swatches(0x585A5B), 40u);  // "Nominal 1.96µs"
  EXPECT_GT(swatches(0xF5821F), 40u);  // "Slow cells"
}

// Zoomed far in on a ring of the DOS 3.3 master, the platter writes the
// values of the nibbles on the rings it reads in detail.
TEST_F(InspectorScreens, TheZoomedPlatterWritesNibbleValuesOnItsRings) {
  WozDiskImage image;
  ASSERT_TRUE(image.load(master.data(), master.size(), "dos33-master-woz2.woz"));
  const auto overview = parseOverview(inspect::buildOverview(image, 720));
  ASSERT_TRUE(overview);
  DiskInspector inspector(platform);
  InspectedDisk disk;
  disk.drive = 0;
  disk.hasDisk = true;
  disk.title = "Drive 1";
  disk.subtitle = "dos33-master-woz2.woz";
  disk.headRing = 92;
  disk.rotation = 0.3;
  disk.overview = &*overview;
  auto read = [&](int ring) { return readTrackDetail(image, ring, inspect::Recording::FiveInch); };
  // The wheel turned over track 23, near the top of the platter: it zooms
  // about the mouse as far as it goes.
  showInspector(inspector, disk, read, 12, [&](int i) {
    const ImVec2 corner = platterCorner();
    if (i == 1) frameInput.mouse = ImVec2(corner.x + 130, corner.y + 130 - platter::radiusOf(92) * 128);
    if (i == 2) ImGui::GetIO().AddMouseWheelEvent(0, 40);
    if (i == 3) frameInput.mouse = ImVec2(kWidth - 10, kHeight - 10);
  });
  screenshot("disk-inspector-zoomed-labels.png");
  EXPECT_EQ(inspector.platterView().zoom, 400.0);
  EXPECT_GE(inspector.cachedRings(), 2u);
}
