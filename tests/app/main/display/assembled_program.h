#pragma once

// The program as it ships, driven frame by frame: the real controller with
// every window and link made by the assembly, in an OpenGL window under a
// virtual X server, with the platform stand-in the window tests use. Input
// reaches Dear ImGui as the SDL backend hands it over: events queued between
// frames.
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/controller/app.h"
#include "app/main/assembly.h"
#include "app/main/window_set.h"
#include "app/platform/file_helpers.h"
#include "app/platform/host_services.h"
#include "app/screen/screen_renderer.h"
#include "app/ui/theme.h"
#include "core/machine/emulator.h"
#include "support/gl_window.h"
#include "support/held_disk_writes.h"
#include "support/imgui_frame.h"
#include "support/temp_folder.h"
#include "support/waiting.h"

namespace k7m::native {

constexpr int WIDTH = 1800;
constexpr int HEIGHT = 1000;

// The screen renderer of the stand-in platform: draws nothing and remembers
// the last parameters it was given.
class RecordingRenderer : public ScreenRenderer {
 public:
  void upload(const uint8_t*, int, int) override {}
  void setParams(const CrtParams& p) override { params = p; }
  void* render(int, int, float) override { return nullptr; }
  void clearPersistence() override {}
  std::string error() const override { return {}; }
  bool readPixels(std::vector<uint8_t>&, int&, int&) override { return false; }
  CrtParams params;
};

class Assembled : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { openGlWindow(WIDTH, HEIGHT, window, context); }
  static void TearDownTestSuite() { closeGlWindow(window, context); }
  void SetUp() override { ASSERT_NE(window, nullptr); }
  void TearDown() override { close(); }

  // The program with this model chosen in its settings, as it starts; the
  // lines are more of its settings file.
  void start(const char* machineKey, const std::string& settingsLines = "") {
    launch([&] {
      const std::string ini = "[Tessan][Settings]\nMachine=" + std::string(machineKey) + "\n\n" + settingsLines;
      ASSERT_TRUE(writeFile(app->iniPath, reinterpret_cast<const uint8_t*>(ini.data()), ini.size()));
    });
    ASSERT_STREQ(app->currentProfile->key, machineKey);
  }
  // Quits as the shell does, and starts the program again on the settings
  // the quit left.
  void restart() {
    app->shutdown();
    app->saveSettingsAtExit();
    launch({});
  }
  // `settingsFile` runs before the settings are read.
  void launch(const std::function<void()>& settingsFile) {
    close();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    // Docking on, as the shell has it: the controller's frame builds a dock space.
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_DockingEnable | ImGuiConfigFlags_NavEnableKeyboard;
    ui::loadFonts();
    ui::applyTheme(true, ui::systemColours(true));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
    Platform platform;
    auto recording = std::make_unique<RecordingRenderer>();
    renderer = recording.get();
    platform.renderer = std::move(recording);
    platform.createTexture = createRgbaTexture;
    platform.destroyTexture = destroyRgbaTexture;
    platform.sampleNearest = sampleRgbaTextureNearest;
    platform.diskFileWrites = diskWrites;
    app = std::make_unique<App>(folder.path(), std::move(platform));
    windows = &assemble(*app);
    if (settingsFile) settingsFile();
    // The settings file, read as the shell has the program read it.
    app->loadSettings();
    ASSERT_FALSE(app->dialogs.settingsUnsaved);
    frames(3);
    ASSERT_TRUE(app->started);
  }
  void close() {
    if (!app) return;
    app.reset();
    windows = nullptr;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
  }

  // A frame; without the picture it is only laid out, which is what a
  // pointer looking for an item needs, and much quicker.
  void frame(bool picture = true) {
    picture = picture && drawEveryFrame;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.DisplaySize = displaySize;
    io.DisplayFramebufferScale = ImVec2(1, 1);
    ImGui::NewFrame();
    if (logText) ImGui::LogToBuffer();
    ui::ClickToFocus();
    app->frame();
    if (logText) {
      loggedText = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    }
    ImGui::Render();
    if (!picture) return;
    glViewport(0, 0, WIDTH, HEIGHT);
    glClearColor(0.12f, 0.12f, 0.13f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glFinish();
    readWindowPixels(WIDTH, HEIGHT, pixels);
    SDL_GL_SwapWindow(window);
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) frame();
  }
  // A second of the machine's time profiled from the Debug menu, whose entry
  // opens the profiler too; false when nothing was recorded.
  bool profileASecond() {
    choose("debug.profile");
    if (!app->settings.showProfiler) return false;
    if (!tessan::test::eventually([&] {
          frame();
          return windows->profiler.recordedCycles >= 1023000.0;
        }))
      return false;
    choose("debug.profile");
    frames(5);
    return !windows->profiler.recording;
  }
  // The words a frame draws through Dear ImGui's text functions, in every
  // window and tooltip, a line to each row of text.
  std::string frameText() {
    logText = true;
    frame();
    logText = false;
    return loggedText;
  }
  void screenshot(const std::string& name) {
    const bool every = drawEveryFrame;
    drawEveryFrame = true;
    frame();
    drawEveryFrame = every;
    EXPECT_TRUE(savePngFile(screenshotPath(name + ".png"), pixels, WIDTH, HEIGHT));
  }

  // A part of the last picture, for a closer look.
  void screenshotPart(const std::string& name, int left, int top, int width, int height) const {
    std::vector<uint8_t> part(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
      std::copy_n(&pixels[(static_cast<size_t>(top + y) * WIDTH + left) * 4], static_cast<size_t>(width) * 4,
                  &part[static_cast<size_t>(y) * width * 4]);
    EXPECT_TRUE(savePngFile(screenshotPath(name + ".png"), part, width, height));
  }

  void moveTo(ImVec2 point, bool picture = true) {
    ImGui::GetIO().AddMousePosEvent(point.x, point.y);
    frame(picture);
  }
  // Clicks (twice for a double-click) as a hand does, a frame per change.
  void click(ImVec2 point, int times = 1) {
    moveTo(point);
    for (int i = 0; i < times; ++i) {
      ImGui::GetIO().AddMouseButtonEvent(0, true);
      frame();
      ImGui::GetIO().AddMouseButtonEvent(0, false);
      frame();
    }
  }
  void rightClick(ImVec2 point) {
    moveTo(point);
    ImGui::GetIO().AddMouseButtonEvent(1, true);
    frame();
    ImGui::GetIO().AddMouseButtonEvent(1, false);
    frame();
  }
  // The modifier keys as the SDL backend reports them: the modifier state
  // and the key itself.
  static void modifiers(int mods, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    if ((mods & ImGuiMod_Ctrl) != 0) {
      io.AddKeyEvent(ImGuiMod_Ctrl, down);
      io.AddKeyEvent(ImGuiKey_LeftCtrl, down);
    }
    if ((mods & ImGuiMod_Shift) != 0) {
      io.AddKeyEvent(ImGuiMod_Shift, down);
      io.AddKeyEvent(ImGuiKey_LeftShift, down);
    }
    if ((mods & ImGuiMod_Alt) != 0) {
      io.AddKeyEvent(ImGuiMod_Alt, down);
      io.AddKeyEvent(ImGuiKey_LeftAlt, down);
    }
    if ((mods & ImGuiMod_Super) != 0) {
      io.AddKeyEvent(ImGuiMod_Super, down);
      io.AddKeyEvent(ImGuiKey_LeftSuper, down);
    }
  }
  // A key pressed with modifiers held, a frame per change as a hand does.
  void press(ImGuiKey key, int mods = 0) {
    modifiers(mods, true);
    frame();
    ImGui::GetIO().AddKeyEvent(key, true);
    frame();
    ImGui::GetIO().AddKeyEvent(key, false);
    frame();
    modifiers(mods, false);
    frame();
  }
  // The key that types a character on a US layout, and whether it takes Shift.
  static ImGuiKey keyFor(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<ImGuiKey>(ImGuiKey_A + (c - 'a'));
    if (c >= 'A' && c <= 'Z') return static_cast<ImGuiKey>(ImGuiKey_A + (c - 'A'));
    if (c >= '0' && c <= '9') return static_cast<ImGuiKey>(ImGuiKey_0 + (c - '0'));
    switch (c) {
      case '\n':
        return ImGuiKey_Enter;
      case ' ':
        return ImGuiKey_Space;
      case '"':
        return ImGuiKey_Apostrophe;
      case ',':
        return ImGuiKey_Comma;
      case ':':
        return ImGuiKey_Semicolon;
      case '=':
        return ImGuiKey_Equal;
      default:
        return ImGuiKey_None;
    }
  }
  // Text typed faster than the frames come: every key of it, with its
  // character, queued before one frame, as SDL hands over a burst.
  void typeBurst(const std::string& text) {
    ImGuiIO& io = ImGui::GetIO();
    for (const char c : text) {
      const ImGuiKey key = keyFor(c);
      if (key != ImGuiKey_None) io.AddKeyEvent(key, true);
      if (c != '\n') io.AddInputCharacter(static_cast<unsigned char>(c));
      if (key != ImGuiKey_None) io.AddKeyEvent(key, false);
    }
    frame();
  }
  // Frames until the queued input has all been taken.
  void settle(int most = 400) {
    for (int i = 0; i < most && !ImGui::GetCurrentContext()->InputEventsQueue.empty(); ++i) frame();
    frames(2);
  }
  // The child window of a tool window whose id starts with this text.
  static ImGuiWindow* child(const std::string& root, const std::string& id) {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      if (w->RootWindow == nullptr || root != w->RootWindow->Name || w == w->RootWindow) continue;
      const std::string name = w->Name;
      const size_t slash = name.rfind('/');
      if (slash != std::string::npos && name.compare(slash + 1, id.size(), id) == 0) return w;
    }
    return nullptr;
  }
  // Which of two windows is drawn over the other: its place in the display order.
  static int displayOrder(const std::string& name) {
    const ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
    if (w == nullptr) return -1;
    const ImVector<ImGuiWindow*>& all = ImGui::GetCurrentContext()->Windows;
    for (int i = 0; i < all.Size; ++i)
      if (all[i] == w->RootWindowDockTree) return i;
    return -1;
  }

  // Drags a floating window by its title onto the dock space's drop target
  // at that side (the screen's node takes none over itself), as a hand docks
  // it; true when it docked.
  bool dockBesideScreen(const char* name, ImGuiDir side) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    const ImGuiWindow* screenWindow = ImGui::FindWindowByName("Screen");
    if (window == nullptr || screenWindow == nullptr || screenWindow->DockNode == nullptr) return false;
    const ImRect node = ImGui::DockNodeGetRootNode(screenWindow->DockNode)->Rect();
    const float smaller = std::min(node.GetWidth(), node.GetHeight());
    const float half = std::min(ImGui::GetFontSize() * 1.5f, std::max(ImGui::GetFontSize() * 0.5f, smaller / 8.0f));
    const float inset = std::trunc(half * 0.8f);
    const ImVec2 centre(std::trunc(node.GetCenter().x), std::trunc(node.GetCenter().y));
    const ImVec2 off(std::trunc(node.GetWidth() * 0.5f - inset), std::trunc(node.GetHeight() * 0.5f - inset));
    const ImVec2 target = side == ImGuiDir_Right  ? centre + ImVec2(off.x, 0)
                          : side == ImGuiDir_Left ? centre - ImVec2(off.x, 0)
                          : side == ImGuiDir_Down ? centre + ImVec2(0, off.y)
                                                  : centre - ImVec2(0, off.y);
    const ImVec2 title(window->Pos.x + window->Size.x * 0.5f, window->Pos.y + 10.0f);
    moveTo(title);
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    frame();
    for (int step = 1; step <= 8; ++step) moveTo(title + (target - title) * (static_cast<float>(step) / 8.0f));
    frames(2);
    ImGui::GetIO().AddMouseButtonEvent(0, false);
    frames(3);
    const ImGuiWindow* after = ImGui::FindWindowByName(name);
    return after != nullptr && after->DockIsActive;
  }

  // The pop-up drawn on top, or null when none is open and drawn: a pop-up
  // opened under one id and begun under another is never drawn.
  static ImGuiWindow* openPopup() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.empty()) return nullptr;
    ImGuiWindow* popup = g.OpenPopupStack.back().Window;
    return popup != nullptr && popup->Active ? popup : nullptr;
  }
  void closePopups() {
    for (int i = 0; i < 4 && !ImGui::GetCurrentContext()->OpenPopupStack.empty(); ++i) press(ImGuiKey_Escape);
  }
  // Where the entry with this label lies in an open menu, found as the
  // pointer finds it; (-1, -1) when nowhere.
  ImVec2 menuEntry(ImGuiWindow* menu, const char* label) {
    if (menu == nullptr) return ImVec2(-1, -1);
    const ImGuiID id = menu->GetID(label);
    const float x = menu->Pos.x + 24.0f;
    const float step = ImGui::GetTextLineHeight() * 0.5f;
    for (float y = menu->Pos.y + 4.0f; y < menu->Pos.y + menu->Size.y; y += step) {
      moveTo(ImVec2(x, y), false);
      if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
    }
    return ImVec2(-1, -1);
  }
  // Clicks the entry of the open menu; false when it is not there.
  bool chooseEntry(const char* label) {
    // A question waits a frame for one that has just closed, and is laid
    // out a frame after it opens: it is up by the time a person's pointer
    // could reach it.
    ImVec2 at = menuEntry(openPopup(), label);
    for (int i = 0; i < 4 && at.x < 0.0f; ++i) {
      frame();
      at = menuEntry(openPopup(), label);
    }
    if (at.x < 0.0f) return false;
    click(at);
    frames(2);
    return true;
  }

  // Drags a floating window by its title onto the middle of another window's
  // dock node, where it becomes a tab beside it; true when it docked.
  bool dockAsTab(const char* name, const char* into) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    const ImGuiWindow* host = ImGui::FindWindowByName(into);
    if (window == nullptr || host == nullptr || host->DockNode == nullptr) return false;
    const ImVec2 target = host->DockNode->Rect().GetCenter();
    const ImVec2 title(window->Pos.x + window->Size.x * 0.5f, window->Pos.y + 10.0f);
    moveTo(title);
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    frame();
    for (int step = 1; step <= 8; ++step) moveTo(title + (target - title) * (static_cast<float>(step) / 8.0f));
    frames(2);
    ImGui::GetIO().AddMouseButtonEvent(0, false);
    frames(3);
    const ImGuiWindow* after = ImGui::FindWindowByName(name);
    return after != nullptr && after->DockIsActive;
  }

  // Where the pointer meets the item with this label in the window or one of
  // its children (directly, or under an index the window pushed), scanning
  // the window's frame; (-1, -1) when nowhere.
  ImVec2 findItem(const char* root, const char* label, float step = 8.0f) {
    const ImGuiWindow* window = ImGui::FindWindowByName(root);
    if (window == nullptr) return ImVec2(-1, -1);
    // An inactive window shows no hover.
    ImGui::SetWindowFocus(root);
    frame();
    std::vector<ImGuiID> ids;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      if (w->RootWindow == nullptr || w->RootWindow->ID != window->ID) continue;
      ids.push_back(w->GetID(label));
      for (int index = 0; index < 4; ++index) ids.push_back(ImHashStr(label, 0, ImHashData(&index, sizeof index, w->ID)));
    }
    for (float y = window->Pos.y + 2; y < window->Pos.y + window->Size.y; y += step) {
      for (float x = window->Pos.x + 2; x < window->Pos.x + window->Size.x; x += step) {
        moveTo(ImVec2(x, y), false);
        const ImGuiID hovered = ImGui::GetCurrentContext()->HoveredId;
        if (hovered != 0 && std::find(ids.begin(), ids.end(), hovered) != ids.end()) return ImVec2(x, y);
      }
    }
    return ImVec2(-1, -1);
  }
  // The id of the item with this label, or under this index, below a seed:
  // a window's own id or an id pushed in it.
  static ImGuiID idOf(ImGuiID seed, const char* label) { return ImHashStr(label, 0, seed); }
  static ImGuiID idOf(ImGuiID seed, int index) { return ImHashData(&index, sizeof index, seed); }
  // Where the pointer meets the item with this id in a part of the main
  // window, scanned in rows as a pointer looks for it (the items are wider
  // than tall); (-1, -1) when nowhere.
  ImVec2 pointAt(ImGuiID id, const ImRect& area, float step = 6.0f) {
    if (id == 0) return ImVec2(-1, -1);
    for (float y = area.Min.y + 2; y < area.Max.y; y += step) {
      for (float x = area.Min.x + 2; x < area.Max.x; x += 2 * step) {
        moveTo(ImVec2(x, y), false);
        if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
      }
    }
    return ImVec2(-1, -1);
  }
  ImVec2 pointIn(const ImGuiWindow* window, ImGuiID id, float step = 6.0f) {
    return window == nullptr ? ImVec2(-1, -1) : pointAt(id, window->Rect(), step);
  }
  // Chooses a menu entry as the menu bar does.
  void choose(const std::string& id) {
    app->menuChosen(id);
    frames(2);
  }

  const ToolWindow* rowFor(const std::string& action) const {
    for (const ToolWindow& row : app->toolWindows)
      if (row.action == action) return &row;
    return nullptr;
  }
  const MenuItem* menu(const std::string& title) const {
    for (const MenuItem& m : app->menus)
      if (m.title == title) return &m;
    return nullptr;
  }
  static bool drawn(const std::string& name) {
    const ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
    return w != nullptr && w->Active;
  }
  static bool focused(const std::string& name) {
    const ImGuiWindow* nav = ImGui::GetCurrentContext()->NavWindow;
    return nav != nullptr && nav->RootWindow != nullptr && name == nav->RootWindow->Name;
  }

  // Where the title of a top-level menu sits in the menu bar, found as the
  // pointer finds it.
  ImVec2 menuTitle(const char* title) {
    const ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
    if (bar == nullptr) return ImVec2(-1, -1);
    const ImGuiID id = ImHashStr(title, 0, ImHashStr("##MenuBar", 0, bar->ID));
    const float y = bar->Pos.y + bar->Size.y * 0.5f;
    for (float x = bar->Pos.x + 4; x < bar->Pos.x + 900; x += 6) {
      moveTo(ImVec2(x, y), false);
      if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
    }
    return ImVec2(-1, -1);
  }

  static inline SDL_Window* window = nullptr;
  static inline SDL_GLContext context = nullptr;
  tessan::test::TempFolder folder;
  // The drive panels' writes away from the interface: held when a test asks.
  std::shared_ptr<tessan::test::HeldDiskWrites> diskWrites = std::make_shared<tessan::test::HeldDiskWrites>();
  std::unique_ptr<App> app;
  WindowSet* windows = nullptr;
  RecordingRenderer* renderer = nullptr;
  std::vector<uint8_t> pixels;
  // The main window's size as Dear ImGui sees it; the picture stays WIDTH x HEIGHT.
  ImVec2 displaySize{float(WIDTH), float(HEIGHT)};
  // Off, only the frames a screenshot takes are drawn: the program runs the
  // same, and a long walk through it takes a fraction of the time.
  bool drawEveryFrame = true;
  bool logText = false;
  std::string loggedText;
};


#define REQUIRE_MODEL(id)                                                       \
  do {                                                                          \
    if (!isMachineRunnable(id)) GTEST_SKIP() << "missing firmware for a model"; \
  } while (0)

}  // namespace k7m::native
