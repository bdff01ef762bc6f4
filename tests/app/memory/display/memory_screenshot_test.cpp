// ctest-labels: display real
// The Memory Viewer on a IIe, drawn in a real OpenGL window with Mesa's
// software renderer: the hex grid, the bitmap view of the hi-res page and the
// screen view. Writes screenshots for a person to look at and checks pixels
// that only a correct drawing gives.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>

#include "app/debugger/recording_navigator.h"
#include "app/memory/memory_viewer.h"
#include "app/screen/screen_renderer.h"
#include "core/iigs/iigs_machine.h"
#include "core/machine/emulator.h"
#include "core/mmu.h"
#include "support/imgui_frame.h"
#include "support/machine_reads.h"
#include "support/testdata.h"

namespace k7m::native {
namespace {

constexpr int WIDTH = 1400;
constexpr int HEIGHT = 900;

class MemoryViewerScreenshots : public ImGuiScreen<WIDTH, HEIGHT> {
 protected:
  virtual MachineId model() const { return MachineId::AppleIIe; }
  void SetUp() override {
    if (!isMachineRunnable(model())) GTEST_SKIP() << "missing firmware for model " << int(model());
    frameInput.deltaTime = 1.0f / 10.0f;
    startImGui();
    platform.createTexture = createRgbaTexture;
    platform.destroyTexture = destroyRgbaTexture;
    platform.sampleNearest = sampleRgbaTextureNearest;
    ASSERT_TRUE(emulation.setMachine(model()));
    viewer = std::make_unique<MemoryViewer>(emulation, platform, debugger, navigator);
    viewer->setMachine(tessan::test::profileOf(emulation));
  }
  void TearDown() override {
    viewer.reset();
    ImGuiScreen::TearDown();
  }

  void frame() {
    ImGuiScreen::frame([&] {
      viewer->update(open);
      ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
      viewer->draw(&open);
      ImGui::SetWindowSize("Memory Viewer", ImVec2(WIDTH - 20, HEIGHT - 20), ImGuiCond_Always);
    });
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // A hi-res picture the test can recognise: a white bar over the first
  // eight lines and purple stripes below, on an otherwise black page.
  void drawHiRes() {
    emulation.withMachine([](host::MachineHost& host) { drawHiRes(host.emulator->mmu()); });
  }
  static void drawHiRes(MMU& mmu) {
    for (uint16_t a = 0x2000; a < 0x4000; ++a) mmu.writeRAM(a, 0, false);
    for (int y = 0; y < 192; ++y) {
      const uint16_t row = uint16_t(0x2000 + (y / 64) * 40 + ((y / 8) % 8) * 128 + (y % 8) * 1024);
      for (int c = 0; c < 20; ++c) {
        const uint8_t value = y < 8 ? 0x7F : (y < 64 ? (c % 2 == 0 ? 0x55 : 0x2A) : 0);
        mmu.writeRAM(uint16_t(row + c), value, false);
      }
    }
    for (uint16_t a = 0x0400; a < 0x0800; ++a) mmu.writeRAM(a, 0xA0, false);
    const char* text = "TESSAN MEMORY VIEWER";
    for (int i = 0; text[i]; ++i) mmu.writeRAM(uint16_t(0x0400 + i), uint8_t(text[i] | 0x80), false);
  }

  Emulation emulation;
  Platform platform;
  Breakpoints breakpoints;
  CpuDebugger debugger{emulation, platform, breakpoints};
  RecordingNavigator navigator;
  std::unique_ptr<MemoryViewer> viewer;
  bool open = true;
};

TEST_F(MemoryViewerScreenshots, HexGridBitmapAndScreen) {
  drawHiRes();
  emulation.withMachine([](host::MachineHost& host) {
    const uint8_t code[] = {0xA9, 0xC1, 0x8D, 0x00, 0x04, 0x60, 0x01, 0x41, 0x00, 0xC8, 0xC5, 0xCC, 0xCC, 0xCF};
    for (size_t i = 0; i < sizeof code; ++i) host.emulator->mmu().writeRAM(uint16_t(0x0300 + i), code[i], false);
  });
  frames(2);
  ASSERT_NE(viewer->space(), nullptr);
  viewer->goTo(0x0300, true);
  viewer->setCaret(0x0305, true);
  viewer->searchText = "C5 CC";
  viewer->search(1);
  viewer->setCaret(0x0300, false);
  viewer->setCaret(0x0305, true);
  viewer->bookmarks = {0x0300, 0x2000};
  frames(4);
  screenshot("memory-viewer-hex.png");
  // The grid's caret byte has the accent outline somewhere on its row: the
  // window draws something in the accent colour.
  const ImVec4 accent = ImGui::ColorConvertU32ToFloat4(ImGui::GetColorU32(ImGuiCol_CheckMark));
  int accentPixels = 0;
  for (int y = 0; y < HEIGHT; ++y)
    for (int x = 0; x < 900; ++x) {
      const Rgb p = at(x, y);
      if (std::abs(p.r - accent.x * 255) < 10 && std::abs(p.g - accent.y * 255) < 10 &&
          std::abs(p.b - accent.z * 255) < 10)
        ++accentPixels;
    }
  EXPECT_GT(accentPixels, 50);

  // The bitmap of the hi-res page, in memory order: the first 40-byte row is
  // the first screen line, white from its first byte on.
  viewer->setView(MemoryViewer::BitmapView);
  viewer->goTo(0x2000, false);
  viewer->bitmapAddress = 0x2000;
  viewer->bitmap.format = 0;
  viewer->bitmap.width = 40;
  viewer->bitmapZoom = 2;
  frames(4);
  screenshot("memory-viewer-bitmap.png");
  ImGuiWindow* bitmapChild = ImGui::FindWindowByName("Memory Viewer");
  ASSERT_NE(bitmapChild, nullptr);
  ASSERT_NE(viewer->bitmapTexture, 0u);

  // The screen view of the hi-res page: white bar on top, purple below.
  viewer->setView(MemoryViewer::ScreenView);
  viewer->screenPage = 4;
  frames(4);
  screenshot("memory-viewer-screen.png");
  ASSERT_NE(viewer->pageTexture, 0u);
  EXPECT_EQ(viewer->pageWidth, 560);
  EXPECT_EQ(viewer->pageHeight, 192);
  // The picture keeps 4:3 and is centred in the view; its first lines are
  // the white bar, the lines below the purple stripes.
  ImGuiWindow* screen = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string(w->Name).find("##screen") != std::string::npos) screen = w;
  ASSERT_NE(screen, nullptr);
  float w = screen->Size.x - 20, h = w * 0.75f;
  if (h > screen->Size.y - 20) {
    h = screen->Size.y - 20;
    w = h * 4.0f / 3.0f;
  }
  const float left = std::floor(screen->Pos.x + (screen->Size.x - w) * 0.5f);
  const float top = std::floor(screen->Pos.y + (screen->Size.y - h) * 0.5f);
  const Rgb white = at(int(left + w * 0.1f), int(top + h * 2 / 192));
  EXPECT_GT(white.r + white.g + white.b, 700);
  const Rgb purple = at(int(left + w * 0.1f), int(top + h * 30 / 192));
  EXPECT_GT(purple.r, 150);
  EXPECT_GT(purple.b, 150);
  EXPECT_LT(purple.g, 120);
  const Rgb black = at(int(left + w * 0.9f), int(top + h * 30 / 192));
  EXPECT_LT(black.r + black.g + black.b, 40);

  // The screen view of the text page.
  viewer->screenPage = 0;
  viewer->renderTime = -10;
  frames(4);
  screenshot("memory-viewer-text.png");
}

class MemoryViewerScreenshotsOnIIgs : public MemoryViewerScreenshots {
 protected:
  MachineId model() const override { return MachineId::AppleIIgs; }
};

// Bank $00 of a IIgs in emulation mode: the banking card of its memory
// switches, and the used part of the page-$01 stack tinted; bank $01 at
// the same place has no stack.
TEST_F(MemoryViewerScreenshotsOnIIgs, BankZeroMapAndStack) {
  emulation.withMachine([](host::MachineHost& host) {
    host.iigs->memory->write(0xE0C005, 0);  // RAMWRT
    host.iigs->cpu->setSP(0x01C7);
  });
  frames(2);
  viewer->goTo(0x000180, true);
  frames(4);
  ASSERT_TRUE(viewer->snapshot.switchesValid);
  screenshot("memory-viewer-iigs-bank00.png");
  const std::vector<uint8_t> bankZero = pixels;
  viewer->goTo(0x010180, true);
  frames(4);
  screenshot("memory-viewer-iigs-bank01.png");
  EXPECT_NE(bankZero, pixels);
}

}  // namespace
}  // namespace k7m::native
