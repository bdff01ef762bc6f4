// ctest-labels: display real
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/basic/basic_tokenizer.h"
#include "app/main/shell_hooks.h"
#include "app/main/window_set.h"
#include "app/media/volume_summary.h"
#include "app/platform/file_helpers.h"
#include "app/platform/host_services.h"
#include "app/platform/settings_file.h"
#include "app/ui/theme.h"
#include "core/condition_evaluator.h"
#include "core/disk/disk_controller.h"
#include "core/disk/disk_converter.h"
#include "core/disk/disk_image.h"
#include "core/disk/disk_test_support.h"
#include "core/disk/dos33.h"
#include "core/disk/smartport_card.h"
#include "core/disk/sony_drive.h"
#include "core/machine/emulator.h"
#include "core/iigs/iigs_machine.h"
#include "support/dock_helpers.h"
#include "support/dos33_soundness.h"
#include "support/drawn_text.h"
#include "support/frame_probe.h"
#include "support/gl_window.h"
#include "support/main_window_pointer.h"
#include "support/menu_places.h"
#include "support/screenshots.h"
#include "support/spawned_program.h"
#include "support/temp_folder.h"
#include "support/testdata.h"
#include "support/waiting.h"

// Last: its macros would reach into the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace fs = std::filesystem;
using k7m::MachineId;
using k7m::native::App;
using k7m::native::Settings;
using k7m::native::Shell;

namespace {

fs::path freshFolder(const std::string& name) { return tessan::test::folderForThisTest("program-" + name); }

// A copy of a shared disk (kept read-only there) that the user may write.
fs::path writableCopy(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to);
  fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
  return to;
}

// Applesoft's prompt is on the screen.
bool hasPrompt(const std::string& text) { return text.find("\n]") != std::string::npos || text.rfind(']', 0) == 0; }

// The program in this process: the real shell, window and controller, with its
// settings in a folder of the test's own.
class Program {
 public:
  explicit Program(const fs::path& settings, std::vector<std::string> paths = {}) {
    setenv("TESSAN_SETTINGS_DIR", settings.c_str(), 1);
    Shell::Hooks hooks = k7m::native::shellHooksFor(app);
    auto frame = hooks.frame;
    hooks.frame = [this, frame] {
      if (shell != nullptr && SDL_GL_GetCurrentWindow() != shell->window()) contextAway = true;
      if (logText) ImGui::LogToBuffer();
      frame();
      if (logText) {
        loggedText = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        logText = false;
      }
      if (!moveWindow.empty()) {
        ImGui::SetWindowPos(moveWindow.c_str(), moveTo);
        moveWindow.clear();
      }
      if (focusScreen && app->screen.windowName != nullptr) {
        ImGui::SetWindowFocus(app->screen.windowName);
        focusScreen = false;
      }
      if (wordsOf != nullptr) {
        drawnWords = tessan::test::drawnText(wordsOf);
        wordsOf = nullptr;
      }
      if (inFrame) inFrame();
    };
    auto show = hooks.show;
    hooks.show = [this, show](bool forced) {
      const bool shown = show(forced);
      return shown && !holdPictures;
    };
    hooks.drawn = [this] {
      if (whenDrawn) whenDrawn();
      if (pictureName.empty()) return;
      picture = windowPicture();
      EXPECT_TRUE(k7m::native::savePngFile(screenshotPath(pictureName + ".png"), picture, pictureWidth, pictureHeight));
      pictureName.clear();
    };
    shell = std::make_unique<Shell>(std::move(hooks));
    shell->openLater(std::move(paths));
    opened = shell->open();
  }
  ~Program() { shell.reset(); }

  // Runs the loop for this long; false when the program ended. For what
  // does not depend on the machine's or the loop's progress: a picture to
  // settle, a window to come up.
  bool run(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until)
      if (!shell->step()) return false;
    return true;
  }
  // Runs the loop until `done` holds; false when it never does (the hang
  // guard runs out) or the program ended. The machine's pace here depends
  // on how loaded the host is.
  template <class Done>
  bool runUntil(Done done) {
    const auto giveUp = std::chrono::steady_clock::now() + tessan::test::HANG_GUARD;
    while (!done()) {
      if (std::chrono::steady_clock::now() > giveUp || !shell->step()) return false;
    }
    return true;
  }
  // Types `text` into the machine as a paste does.
  void paste(const char* text) {
    app->emulation.withMachine([text](k7m::host::MachineHost& host) {
      host.pasteText(text);
      return 0;
    });
  }
  // Runs until the screen shows `text` `count` times.
  bool runUntilShown(const std::string& text, size_t count = 1) {
    return runUntil([&] {
      const std::string screen = screenText();
      size_t seen = 0;
      for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++seen;
      return seen >= count;
    });
  }
  // Runs until the machine has run `seconds` of its own time more.
  bool runMachine(double seconds) {
    const auto cycles = [this] {
      return app->emulation.withMachine([](k7m::host::MachineHost& host) { return host.totalCycles(); });
    };
    const uint64_t until = cycles() + static_cast<uint64_t>(seconds * 1023000.0);
    return runUntil([&] { return cycles() >= until; });
  }
  // Runs until the notice at the bottom of the window has gone.
  bool runUntilNoticeGone() {
    return runUntil([this] { return ImGui::GetTime() >= app->dialogs.noticeUntil; });
  }
  bool frames(int count) {
    for (int i = 0; i < count; ++i)
      if (!shell->step()) return false;
    return true;
  }
  // Three frames with the window at that size, `offset` from the corner of
  // the main window's work area.
  bool place(const char* window, ImVec2 size, ImVec2 offset) {
    const ImGuiViewport* main = ImGui::GetMainViewport();
    inFrame = [=] {
      ImGui::SetWindowSize(window, size);
      ImGui::SetWindowPos(window, main->WorkPos + offset);
    };
    const bool placed = frames(3);
    inFrame = nullptr;
    return placed;
  }

  std::string screenText() {
    return app->emulation.withMachine([](k7m::host::MachineHost& host) { return host.screenText(); });
  }

  // `at` stamps the key with a time of the test's own instead of SDL's clock;
  // `repeat` marks a press as SDL marks the desktop's auto-repeat.
  void key(SDL_Scancode scancode, bool down, Uint16 mods = KMOD_NONE, std::optional<Uint32> at = std::nullopt,
           bool repeat = false) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = SDL_GetWindowID(shell->window());
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    event.key.keysym.mod = mods;
    if (!at) {
      SDL_PushEvent(&event);
      return;
    }
    // Added as it is: pushing would stamp it with SDL's clock.
    event.key.timestamp = *at;
    SDL_PeepEvents(&event, 1, SDL_ADDEVENT, 0, 0);
  }
  // Keys as a paste tool types them, stamped by a clock of the test's own
  // (`now`, in milliseconds): `pace` from one press to the next, each let go
  // halfway, a character with each as SDL gives it. A doubled key's release
  // never comes, and SDL marks its second press, `hold` later than the pace
  // has it, as the desktop's repeat. Capitals and '"' with Shift; '\b' is
  // Backspace.
  void typeAtPace(const std::string& text, Uint32& now, Uint32 pace, Uint32 hold) {
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const bool shifted = (c >= 'A' && c <= 'Z') || c == '"';
      const SDL_Scancode code = c == ' '               ? SDL_SCANCODE_SPACE
                                : c == '"'             ? SDL_SCANCODE_APOSTROPHE
                                : c == '\n'            ? SDL_SCANCODE_RETURN
                                : c == '\b'            ? SDL_SCANCODE_BACKSPACE
                                : c == '0'             ? SDL_SCANCODE_0
                                : c >= '1' && c <= '9' ? static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (c - '1'))
                                                       : static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'A'));
      const bool released = i + 1 == text.size() || text[i + 1] != c;
      const bool repeat = i > 0 && text[i - 1] == c;
      if (repeat) now += hold;
      if (shifted) key(SDL_SCANCODE_LSHIFT, true, KMOD_LSHIFT, now);
      key(code, true, shifted ? KMOD_LSHIFT : KMOD_NONE, now, repeat);
      if (c >= ' ') {
        SDL_Event typed{};
        typed.type = SDL_TEXTINPUT;
        typed.text.windowID = SDL_GetWindowID(shell->window());
        typed.text.timestamp = now;
        typed.text.text[0] = c;
        SDL_PeepEvents(&typed, 1, SDL_ADDEVENT, 0, 0);
      }
      if (shifted) key(SDL_SCANCODE_LSHIFT, false, KMOD_NONE, now + pace / 2);
      if (released) key(code, false, KMOD_NONE, now + pace / 2);
      now += pace;
    }
  }
  // Opens the Applesoft BASIC window from its menu entry and clicks into its
  // code editor, which then has the keyboard; null when it never came.
  const k7m::native::CodeEditor* openBasicEditor() {
    app->menuChosen("debug.basic");
    if (!runUntil([] {
          const ImGuiWindow* window = ImGui::FindWindowByName("Applesoft BASIC");
          return window != nullptr && window->Active;
        }))
      return nullptr;
    const ImGuiWindow* editor = nullptr;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->RootWindow != nullptr && w != w->RootWindow && std::string(w->RootWindow->Name) == "Applesoft BASIC" &&
          std::string(w->Name).find("/##basiceditor") != std::string::npos)
        editor = w;
    if (editor == nullptr) return nullptr;
    const ImVec2 at = editor->Pos + ImVec2(std::min(200.0f, editor->Size.x * 0.5f), 20.0f);
    mouse(at, 1);
    frames(2);
    mouse(at, 0);
    frames(2);
    const auto* windows = dynamic_cast<const k7m::native::WindowSet*>(app->workbench.get());
    return windows != nullptr ? &windows->basic.editor : nullptr;
  }
  // The BASIC window at the Applesoft prompt, holding `text` as its editor
  // would format it; null, with the step that failed told, where one did.
  k7m::native::BasicWindow* basicWindowHolding(const char* text) {
    auto* windows = dynamic_cast<k7m::native::WindowSet*>(app->workbench.get());
    if (windows == nullptr || !settle() || !toApplesoft() || openBasicEditor() == nullptr) {
      ADD_FAILURE() << "no BASIC window at the Applesoft prompt";
      return nullptr;
    }
    k7m::native::BasicWindow& basic = windows->basic;
    basic.editor.setText(text);
    basic.formattedVersion = basic.editor.version;
    if (ImGui::FindWindowByName("Applesoft BASIC") == nullptr) {
      ADD_FAILURE() << "the BASIC window is not drawn";
      return nullptr;
    }
    return &basic;
  }
  // Runs `read` on the emulator under the machine's hold.
  template <typename Read>
  auto onMachine(Read read) {
    return app->emulation.withMachine([&](k7m::host::MachineHost& host) { return read(*host.emulator); });
  }
  // Runs until Dear ImGui, which hands the keys on a few a frame, has handed
  // on every one that came.
  bool keysTaken() {
    return frames(1) && runUntil([] { return ImGui::GetCurrentContext()->InputEventsQueue.empty(); }) && frames(2);
  }
  // Return, pressed and let go: the message on top is dismissed.
  void dismiss() {
    key(SDL_SCANCODE_RETURN, true);
    frames(2);
    key(SDL_SCANCODE_RETURN, false);
    frames(2);
  }
  // Waits, as a typist watching the screen does, until the key has reached the
  // machine and the guest has read it: the host's frames run at whatever pace
  // this machine allows, while a line the guest is running can keep it from the
  // keyboard for a tenth of a second, and a second key in that time replaces
  // the first in the latch just as on the real keyboard.
  void waitUntilKeyTaken() {
    runUntil([this] {
      const bool sent = app->input.pendingKeys.empty() && !app->input.keyBatchInFlight.load(std::memory_order_acquire);
      const bool unread = app->emulation.withMachine([](k7m::host::MachineHost& host) {
        return host.emulator != nullptr && (host.emulator->getKeyboardData() & 0x80) != 0;
      });
      return sent && !unread;
    });
  }

  // Each key goes down, is taken by the guest, and goes up, as fingers do.
  // The host's key repeat is held off meanwhile: a key held while the guest is
  // busy on a loaded machine would otherwise be typed twice.
  void type(const std::string& text) {
    ImGuiIO& io = ImGui::GetIO();
    const float repeatDelay = io.KeyRepeatDelay;
    io.KeyRepeatDelay = 3600.0f;
    for (const char c : text) {
      SDL_Scancode code = SDL_SCANCODE_UNKNOWN;
      bool shift = false;
      // Capitals, as Applesoft and DOS want them; Caps Lock is the host's.
      if (c >= 'A' && c <= 'Z') {
        code = static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'A'));
        shift = true;
      } else if (c >= '1' && c <= '9')
        code = static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (c - '1'));
      else if (c == '0')
        code = SDL_SCANCODE_0;
      else if (c == ' ')
        code = SDL_SCANCODE_SPACE;
      else if (c == '\n')
        code = SDL_SCANCODE_RETURN;
      else if (c == '=')
        code = SDL_SCANCODE_EQUALS;
      else if (c == '+') {
        code = SDL_SCANCODE_EQUALS;
        shift = true;
      } else if (c == '(') {
        code = SDL_SCANCODE_9;
        shift = true;
      } else if (c == ')') {
        code = SDL_SCANCODE_0;
        shift = true;
      } else if (c == '#') {
        code = SDL_SCANCODE_3;
        shift = true;
      } else if (c == '"') {
        code = SDL_SCANCODE_APOSTROPHE;
        shift = true;
      }
      ASSERT_NE(code, SDL_SCANCODE_UNKNOWN) << "no key for " << c;
      if (shift) key(SDL_SCANCODE_LSHIFT, true, KMOD_LSHIFT);
      key(code, true, shift ? KMOD_LSHIFT : KMOD_NONE);
      frames(3);
      waitUntilKeyTaken();
      key(code, false, shift ? KMOD_LSHIFT : KMOD_NONE);
      if (shift) key(SDL_SCANCODE_LSHIFT, false);
      frames(3);
    }
    io.KeyRepeatDelay = repeatDelay;
  }

  // The pointer over the main window (tessan::test::pointerAt).
  void mouse(ImVec2 at, int down) { tessan::test::pointerAt(shell->window(), at, down); }

  // Runs one frame and measures inside it.
  template <class F>
  auto measure(F f) {
    return tessan::test::measureInFrame(inFrame, [this] { frames(1); }, f);
  }
  // Chooses a menu's entry as a person does: a click on the menu's title in
  // the menu bar, then one on the entry.
  void chooseFromMenu(const std::string& menu, const std::string& entry) {
    click(measure([&] { return tessan::test::menuTitlePlace(app->menus, menu); }));
    // A long menu takes a frame more to find its place.
    ImVec2 at(-1, -1);
    runUntil([&] {
      at = measure([&] { return tessan::test::menuEntryPlace(app->menus, menu, entry); });
      return at.x >= 0.0f;
    });
    click(at);
  }
  void click(ImVec2 at) {
    tessan::test::clickAt(shell->window(), at, [this](int n) { frames(n); });
  }
  // Runs until the main window has kept its place and size for a while (it
  // follows the screen's shape a few frames after a change).
  bool settle() {
    ImVec2 pos(-1, -1), size(-1, -1);
    for (int still = 0, turns = 0; still < 8 && turns < 200; ++turns) {
      if (!frames(1)) return false;
      const ImGuiViewport* main = ImGui::GetMainViewport();
      still = main->Pos.x == pos.x && main->Pos.y == pos.y && main->Size.x == size.x && main->Size.y == size.y
                  ? still + 1 : 0;
      pos = main->Pos;
      size = main->Size;
    }
    return true;
  }
  // Drags with the left button held, in small steps, a frame for each.
  void drag(ImVec2 from, ImVec2 to) {
    mouse(from, -1);
    frames(2);
    mouse(from, 1);
    frames(2);
    for (int step = 1; step <= 12; ++step) {
      mouse(from + (to - from) * (static_cast<float>(step) / 12.0f), -1);
      frames(2);
    }
    frames(3);
    mouse(to, 0);
    frames(3);
  }
  // The middle of a window's title bar.
  static ImVec2 titleOf(const char* name) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    if (window == nullptr) return ImVec2(-1, -1);
    return ImVec2(window->Pos.x + window->Size.x * 0.5f, window->Pos.y + window->TitleBarHeight * 0.5f);
  }
  // Where a window dragged over another docks beside it: on the side's
  // square of the docking targets around the middle of the other's node, or,
  // for the whole dock space, on the square at that edge of it.
  static ImVec2 dockTarget(const char* name, ImGuiDir side, bool wholeDockSpace = false) {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    if (window == nullptr || window->DockNode == nullptr) return ImVec2(-1, -1);
    const ImGuiDockNode* node = wholeDockSpace ? ImGui::DockNodeGetRootNode(window->DockNode) : window->DockNode;
    const ImVec2 c = ImTrunc(ImRect(node->Pos, node->Pos + node->Size).GetCenter());
    const float smaller = std::min(node->Size.x, node->Size.y);
    const float square = std::min(ImGui::GetFontSize() * 1.5f, std::max(ImGui::GetFontSize() * 0.5f, smaller / 8));
    const ImVec2 off = wholeDockSpace ? ImTrunc(node->Size * 0.5f - ImVec2(1, 1) * ImTrunc(square * 0.8f))
                                      : ImVec2(1, 1) * ImTrunc(ImTrunc(square) * 2.4f);
    switch (side) {
      case ImGuiDir_Right: return c + ImVec2(off.x, 0);
      case ImGuiDir_Left: return c - ImVec2(off.x, 0);
      case ImGuiDir_Down: return c + ImVec2(0, off.y);
      case ImGuiDir_Up: return c - ImVec2(0, off.y);
      default: return c;
    }
  }

  // The words the next frame writes through Dear ImGui's text functions, in
  // every window, a line to each row of text (what is drawn as shapes, such
  // as a pill's label, is not among them).
  std::string frameText() {
    logText = true;
    loggedText.clear();
    frames(1);
    return loggedText;
  }

  // The words the next frame draws in the window named `window`, spaces
  // left out (see tessan::test::drawnText): what a card draws as shapes and
  // text never reaches frameText.
  std::string wordsDrawnIn(const char* window) {
    wordsOf = window;
    drawnWords.clear();
    runUntil([this] { return wordsOf == nullptr; });
    return drawnWords;
  }

  // A picture of the whole window as the next frame draws it.
  void screenshot(const std::string& name) {
    pictureName = name;
    shell->drawNextFrame();
    frames(1);
  }

  // Boots to Applesoft: a IIe without a disk waits at its boot prompt until
  // Control-Reset.
  bool toApplesoft() {
    focusScreen = true;
    if (!runMachine(1.0)) return false;
    key(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL);
    key(SDL_SCANCODE_F12, true, KMOD_LCTRL);
    frames(2);
    key(SDL_SCANCODE_F12, false, KMOD_LCTRL);
    key(SDL_SCANCODE_LCTRL, false);
    return runUntil([this] { return hasPrompt(screenText()); });
  }

  // The main window as the user sees it: its own picture with the windows the
  // interface opened for its tool windows laid over it where they stand.
  std::vector<uint8_t> windowPicture() {
    SDL_Window* window = shell->window();
    SDL_GLContext context = SDL_GL_GetCurrentContext();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    pictureWidth = w;
    pictureHeight = h;
    std::vector<uint8_t> picture = readBack(w, h);
    const ImGuiPlatformIO& io = ImGui::GetPlatformIO();
    const ImVec2 origin = ImGui::GetMainViewport()->Pos;
    for (ImGuiViewport* viewport : io.Viewports) {
      if (viewport == ImGui::GetMainViewport() || viewport->PlatformWindowCreated == false ||
          (viewport->Flags & ImGuiViewportFlags_IsMinimized) != 0)
        continue;
      io.Platform_RenderWindow(viewport, nullptr);
      io.Renderer_RenderWindow(viewport, nullptr);
      const int vw = static_cast<int>(viewport->Size.x), vh = static_cast<int>(viewport->Size.y);
      const std::vector<uint8_t> part = readBack(vw, vh);
      const int left = static_cast<int>(viewport->Pos.x - origin.x), top = static_cast<int>(viewport->Pos.y - origin.y);
      for (int y = 0; y < vh; ++y) {
        if (top + y < 0 || top + y >= h) continue;
        for (int x = 0; x < vw; ++x) {
          if (left + x < 0 || left + x >= w) continue;
          std::copy_n(&part[(static_cast<size_t>(y) * vw + x) * 4], 4,
                      &picture[(static_cast<size_t>(top + y) * w + left + x) * 4]);
        }
      }
    }
    SDL_GL_MakeCurrent(window, context);
    return picture;
  }
  // The current context's back buffer, top row first.
  static std::vector<uint8_t> readBack(int w, int h) {
    std::vector<uint8_t> rgba;
    glReadBuffer(GL_BACK);
    readWindowPixels(w, h, rgba);
    return rgba;
  }

  std::unique_ptr<App> app;
  std::unique_ptr<Shell> shell;
  bool opened = false;
  std::vector<uint8_t> picture;  // the last screenshot's
  int pictureWidth = 0, pictureHeight = 0;
  bool focusScreen = false;
  // Frames run but nothing is drawn, as when the picture has not changed.
  bool holdPictures = false;
  // A frame began with the GL context current on another window than the main one.
  bool contextAway = false;
  // Run at the end of each frame.
  std::function<void()> inFrame;
  // Run as each frame is drawn on the screen, before its picture is shown.
  std::function<void()> whenDrawn;
  // Where the frame's end moves this window, taking it out of the main one.
  std::string moveWindow;
  ImVec2 moveTo;
  std::string pictureName;
  // The next frame's text is logged into loggedText.
  bool logText = false;
  std::string loggedText;
  // The next frame's words drawn in this window go to drawnWords.
  const char* wordsOf = nullptr;
  std::string drawnWords;
};

// Keeps `program` drawing until the `child` process it started has ended;
// the child's exit status (or 128 + the signal that ended it), or -1 when the
// program ended first. A child the program's end leaves running is let
// finish all the same (xdotool lets go of the keys it pressed: killed, it
// would leave them held on the display for the tests after), unless it
// hangs.
int runWhileChildRuns(Program& program, pid_t child) {
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + tessan::test::HANG_GUARD;
  bool ended = false;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) kill(child, SIGKILL);
    if (ended || !program.frames(1)) {
      ended = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the installed program as the desktop starts it, in `folder`, while
// `program` keeps drawing; its exit status (or 128 + the signal that ended
// it), with what it wrote to standard error in `errors`.
int startAgain(Program& program, const fs::path& folder, std::vector<std::string> arguments, std::string& errors) {
  arguments.insert(arguments.begin(), TESSAN_PROGRAM);
  const fs::path errorFile = folder / "second-start-errors.txt";
  const pid_t child = tessan::test::startWithErrorsIn(arguments, errorFile, folder);
  if (child < 0) return -1;
  const int status = runWhileChildRuns(program, child);
  errors = tessan::test::textOf(errorFile);
  return status;
}


}  // namespace

TEST(Program, StartsAIIeAndControlResetReachesApplesoft) {
  const fs::path dir = freshFolder("start");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.run(2.0));
  ASSERT_NE(program.app->currentProfile, nullptr);
  EXPECT_STREQ(program.app->currentProfile->key, "apple2e");
  EXPECT_TRUE(program.app->emulation.powered.load());
  EXPECT_FALSE(hasPrompt(program.screenText()));
  ASSERT_TRUE(program.toApplesoft());
  program.screenshot("program-applesoft-prompt");
  EXPECT_TRUE(hasPrompt(program.screenText())) << program.screenText();
}

// A first start: the screen fills the main window's dock space and the
// 5.25-inch drives, open by default, float above it.
TEST(Program, FirstLaunchDocksTheScreenAndHidesNoWindowBehindIt) {
  const fs::path dir = freshFolder("first");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.runUntil([] {
    const ImGuiWindow* drives = ImGui::FindWindowByName("5.25\" Drives###Disk Drives");
    return tessan::test::isDocked("Screen") && drives != nullptr && drives->Active;
  }));
  ASSERT_TRUE(program.settle());
  program.screenshot("program-first-launch");
  EXPECT_TRUE(tessan::test::isDocked("Screen"));
  const ImGuiWindow* drives = ImGui::FindWindowByName("5.25\" Drives###Disk Drives");
  ASSERT_NE(drives, nullptr);
  EXPECT_TRUE(drives->Active);
  EXPECT_FALSE(drives->DockIsActive);
  const ImGuiWindow* screen = ImGui::FindWindowByName("Screen");
  ASSERT_NE(screen, nullptr);
  // Drawn after the screen, on top of it, whether in the main window or in one of its own.
  EXPECT_GT(drives->RootWindow->BeginOrderWithinContext, screen->RootWindowDockTree->BeginOrderWithinContext);
}

// Paused at the Applesoft prompt the workbench is still: the frames it makes
// for its periodic work draw nothing. The key that lets the machine go on
// wakes it, and the first frame it draws shows the machine running: the
// prompt and its line, and the toolbar offering Pause.
TEST(Program, AStillWorkbenchDrawsNothingAndWakesToTheRightPicture) {
  const fs::path dir = freshFolder("still");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.toApplesoft());
  program.type("PRINT 4321\n");
  ASSERT_TRUE(program.runUntilShown("\n4321")) << program.screenText();
  const auto pressF5 = [&] {
    program.key(SDL_SCANCODE_F5, true);
    program.frames(2);
    program.key(SDL_SCANCODE_F5, false);
    program.frames(2);
  };
  pressF5();
  ASSERT_TRUE(program.app->workbench->debuggerPaused());
  // Until three frames in a row draw nothing new.
  for (int turns = 0, still = 0; still < 3; ++turns) {
    ASSERT_LT(turns, 500) << "the workbench never stood still";
    const uint64_t shown = program.shell->framesShown();
    ASSERT_TRUE(program.frames(1));
    still = program.shell->framesShown() == shown ? still + 1 : 0;
  }
  const uint64_t shown = program.shell->framesShown(), made = program.shell->framesMade();
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(program.shell->framesShown(), shown) << "a still workbench drew";
  EXPECT_EQ(program.shell->framesMade(), made + 3);

  // Woken by the key: the first frame drawn is taken as the user sees it.
  program.pictureName = "program-woken-from-still";
  program.key(SDL_SCANCODE_F5, true);
  for (int i = 0; i < 20 && !program.pictureName.empty(); ++i) ASSERT_TRUE(program.frames(1));
  EXPECT_TRUE(program.pictureName.empty()) << "no frame was drawn after the key";
  EXPECT_FALSE(program.app->workbench->debuggerPaused());
  program.key(SDL_SCANCODE_F5, false);
  ASSERT_TRUE(program.frames(2));
  EXPECT_NE(program.screenText().find("\n4321"), std::string::npos) << program.screenText();
}

// With Window Docking on, the CPU debugger dragged to the screen's right and
// the memory viewer under it stay there, across a model switch and a restart.
TEST(Program, ADockedWorkbenchLayoutIsKeptAcrossSwitchesAndRestarts) {
  const fs::path dir = freshFolder("docked");
  {
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    App& app = *program.app;
    app.settings.windowDocking = true;
    app.settings.showCpuDebugger = true;
    app.settings.showDiskDrives = false;  // out of the way of the drag
    ASSERT_TRUE(program.settle());
    const ImVec2 mainSize = ImGui::GetMainViewport()->Size;
    // Alone in the dock space, the screen's content has the machine's shape.
    const ImGuiWindow* alone = ImGui::FindWindowByName("Screen");
    EXPECT_NEAR(alone->Size.x / alone->Size.y, 560.0f / 384.0f, 0.005f);
    program.drag(Program::titleOf("CPU Debugger"), Program::dockTarget("Screen", ImGuiDir_Right, true));
    ASSERT_TRUE(tessan::test::isDocked("CPU Debugger"));
    app.settings.showMemoryViewer = true;
    ASSERT_TRUE(program.settle());
    program.drag(Program::titleOf("Memory Viewer"), Program::dockTarget("CPU Debugger", ImGuiDir_Down));
    ASSERT_TRUE(tessan::test::isDocked("Memory Viewer"));
    ASSERT_TRUE(program.settle());
    program.screenshot("program-docked-debugger");
    const ImGuiWindow* screen = ImGui::FindWindowByName("Screen");
    const ImGuiWindow* debugger = ImGui::FindWindowByName("CPU Debugger");
    const ImGuiWindow* memory = ImGui::FindWindowByName("Memory Viewer");
    EXPECT_LT(screen->Pos.x + screen->Size.x, debugger->Pos.x + 1.0f);
    EXPECT_LT(debugger->Pos.y + debugger->Size.y, memory->Pos.y + 1.0f);
    // The main window keeps its size beside them.
    ASSERT_TRUE(program.settle());
    EXPECT_EQ(ImGui::GetMainViewport()->Size.x, mainSize.x);
    EXPECT_EQ(ImGui::GetMainViewport()->Size.y, mainSize.y);

    ASSERT_TRUE(app.switchMachine(MachineId::AppleIIPlus));
    EXPECT_TRUE(program.runUntil(
        [] { return tessan::test::isDocked("CPU Debugger") && tessan::test::isDocked("Memory Viewer"); }));
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
  // The docking layout, Dear ImGui's own sections and the program's are read
  // back whole.
  const auto written = k7m::native::readFile((dir / "layout.ini").string());
  ASSERT_TRUE(written);
  const std::string text(written->begin(), written->end());
  EXPECT_NE(text.find("[Docking][Data]"), std::string::npos);
  EXPECT_EQ(k7m::native::firstDamagedSettingsLine(text), 0u) << text;
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  EXPECT_EQ(program.app->dialogs.settingsErrorText, "");
  EXPECT_TRUE(program.runUntil([] {
    return tessan::test::isDocked("Screen") && tessan::test::isDocked("CPU Debugger") &&
           tessan::test::isDocked("Memory Viewer");
  }));
  program.screenshot("program-docked-after-restart");
  // Docking off: the tool windows leave the dock space, the screen stays.
  program.app->settings.windowDocking = false;
  ASSERT_TRUE(program.frames(3));
  EXPECT_FALSE(tessan::test::isDocked("CPU Debugger"));
  EXPECT_FALSE(tessan::test::isDocked("Memory Viewer"));
  EXPECT_TRUE(tessan::test::isDocked("Screen"));
}

TEST(Program, TypedKeysReachTheMachineAndAltIsOpenApple) {
  const fs::path dir = freshFolder("keys");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.toApplesoft());
  program.type("PRINT 12+30\n");
  EXPECT_TRUE(program.runUntilShown("\n42")) << program.screenText();

  // The left Alt key is the Open Apple key: $C061 reads 128 or more while it is down.
  program.type("PRINT PEEK(49249)\n");
  program.type("PRINT PEEK(49249)");
  program.key(SDL_SCANCODE_LALT, true, KMOD_LALT);
  program.frames(3);
  program.key(SDL_SCANCODE_RETURN, true, KMOD_LALT);
  program.frames(3);
  program.key(SDL_SCANCODE_RETURN, false, KMOD_LALT);
  // Held until Applesoft has run the line, however slowly the machine runs here:
  // the second answer is the line after the second PEEK.
  auto answered = [&program] {
    const std::string text = program.screenText();
    const size_t at = text.rfind("PEEK(49249)");
    if (at == std::string::npos || text.find("PEEK(49249)") == at) return false;
    const size_t line = text.find('\n', at);
    return line != std::string::npos && line + 1 < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[line + 1]));
  };
  program.runUntil(answered);
  program.key(SDL_SCANCODE_LALT, false);
  ASSERT_TRUE(program.run(0.5));
  program.screenshot("program-typed-keys");
  const std::string text = program.screenText();
  std::vector<int> answers;
  for (size_t at = text.find("PEEK(49249)"); at != std::string::npos; at = text.find("PEEK(49249)", at + 1)) {
    const size_t line = text.find('\n', at);
    ASSERT_NE(line, std::string::npos) << text;
    answers.push_back(std::atoi(text.c_str() + line + 1));
  }
  ASSERT_EQ(answers.size(), 2u) << text;
  EXPECT_LT(answers[0], 128) << text;
  EXPECT_GE(answers[1], 128) << text;
}

TEST(Program, ControlEscapeLeavesTheFullPageWithoutReachingTheMachine) {
  const fs::path dir = freshFolder("fullpage");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.toApplesoft());
  program.app->screen.fullPage = true;
  program.app->screen.focusFullPage = true;
  program.focusScreen = true;
  ASSERT_TRUE(program.frames(3));
  program.key(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL);
  program.frames(2);
  program.key(SDL_SCANCODE_ESCAPE, true, KMOD_LCTRL);
  program.frames(1);
  EXPECT_FALSE(program.app->screen.fullPage);
  EXPECT_EQ(program.app->input.heldKeys.count(ImGuiKey_Escape), 0u);
  program.key(SDL_SCANCODE_ESCAPE, false, KMOD_LCTRL);
  program.key(SDL_SCANCODE_LCTRL, false);
  program.frames(2);
}

// Super-Control-F, while the screen has the keyboard and no window manager
// runs, enters full screen and leaves it again, typed quickly or slowly; the
// window then has its earlier frame back.
TEST(Program, FullScreenCoversTheDisplayAndLeavingItBringsTheWindowBack) {
  const fs::path dir = freshFolder("fullscreen");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.run(1.0));
  program.app->platform.resizeContent(900.0f, 700.0f);
  ASSERT_TRUE(program.settle());
  SDL_Window* window = program.shell->window();
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(window, &x, &y);
  SDL_GetWindowSize(window, &w, &h);
  ASSERT_LT(w, 1000);
  program.focusScreen = true;
  // Held a while, as a hand holds the keys; or quickly, as a tool types the
  // chord: each modifier comes in a frame of its own, and F with the
  // modifiers' release after it in the next.
  const auto chord = [&program](bool quick) {
    program.key(SDL_SCANCODE_LGUI, true, KMOD_LGUI);
    if (quick) program.frames(1);
    program.key(SDL_SCANCODE_LCTRL, true, KMOD_LGUI | KMOD_LCTRL);
    program.frames(quick ? 1 : 2);
    program.key(SDL_SCANCODE_F, true, KMOD_LGUI | KMOD_LCTRL);
    if (!quick) program.frames(2);
    program.key(SDL_SCANCODE_LCTRL, false, KMOD_LGUI);
    program.key(SDL_SCANCODE_LGUI, false);
    program.key(SDL_SCANCODE_F, false);
    program.frames(2);
  };
  chord(true);
  ASSERT_TRUE(program.run(0.5));
  ASSERT_TRUE(program.settle());
  EXPECT_TRUE(program.app->platform.isFullScreen());
  SDL_Rect display{};
  ASSERT_EQ(SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &display), 0);
  const ImGuiViewport* main = ImGui::GetMainViewport();
  EXPECT_EQ(main->Size.x, static_cast<float>(display.w));
  EXPECT_EQ(main->Size.y, static_cast<float>(display.h));
  EXPECT_EQ(main->Pos.y, static_cast<float>(display.y));
  program.screenshot("program-full-screen");
  // Drawn over the whole display: the menu bar at the top, the status bar's
  // right end at the bottom (an X window left at its old size shows black there).
  ASSERT_EQ(program.pictureWidth, display.w);
  ASSERT_EQ(program.pictureHeight, display.h);
  const auto lit = [&program](int px, int py) {
    const uint8_t* rgb = &program.picture[(static_cast<size_t>(py) * program.pictureWidth + px) * 4];
    return rgb[0] + rgb[1] + rgb[2] > 300;
  };
  EXPECT_TRUE(lit(display.w / 2, 4));
  EXPECT_TRUE(lit(display.w - 4, display.h - 4));
  // No key of the chord reached the machine.
  EXPECT_EQ(program.app->input.heldKeys.count(ImGuiKey_F), 0u);

  chord(false);
  ASSERT_TRUE(program.run(0.5));
  ASSERT_TRUE(program.settle());
  EXPECT_FALSE(program.app->platform.isFullScreen());
  int nx = 0, ny = 0, nw = 0, nh = 0;
  SDL_GetWindowPosition(window, &nx, &ny);
  SDL_GetWindowSize(window, &nw, &nh);
  EXPECT_EQ(nw, w);
  EXPECT_EQ(nh, h);
  EXPECT_EQ(nx, x);
  EXPECT_EQ(ny, y);
}

// Over a tool window Control stands in for the Command key, but an entry
// that asks for Command and Control takes both keys, as its label says:
// Control-R there does not reboot the machine, Control-F does not fill the
// display and Control-Y does not pause; Super-Control-R reboots.
TEST(Program, ControlAloneOverAToolWindowLeavesTheMachineRunning) {
  Program program(freshFolder("control-alone"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.toApplesoft());
  program.type("10 PRINT 42\n");
  App& app = *program.app;
  // The drives window, open at a first start, takes the keyboard.
  const auto focusDrives = [&program] {
    const ImVec2 title = Program::titleOf("5.25\" Drives###Disk Drives");
    ASSERT_GE(title.x, 0.0f);
    program.mouse(title, -1);
    ASSERT_TRUE(program.frames(2));
    program.mouse(title, 1);
    ASSERT_TRUE(program.frames(2));
    program.mouse(title, 0);
    ASSERT_TRUE(program.frames(3));
    ASSERT_FALSE(program.app->input.keyboardToMachine);
  };
  focusDrives();
  for (const SDL_Scancode letter : {SDL_SCANCODE_R, SDL_SCANCODE_F, SDL_SCANCODE_Y}) {
    program.key(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL);
    ASSERT_TRUE(program.frames(2));
    program.key(letter, true, KMOD_LCTRL);
    ASSERT_TRUE(program.frames(2));
    program.key(letter, false, KMOD_LCTRL);
    program.key(SDL_SCANCODE_LCTRL, false);
    ASSERT_TRUE(program.frames(3));
  }
  ASSERT_TRUE(program.frames(5));
  EXPECT_FALSE(app.platform.isFullScreen());
  EXPECT_FALSE(app.emulation.withMachine([](k7m::host::MachineHost& host) { return host.isPaused(); }));
  // The program typed at the prompt is still there.
  program.focusScreen = true;
  ASSERT_TRUE(program.frames(3));
  program.type("LIST\n");
  EXPECT_TRUE(program.runUntilShown("10  PRINT 42")) << program.screenText();

  focusDrives();
  program.key(SDL_SCANCODE_LGUI, true, KMOD_LGUI);
  program.key(SDL_SCANCODE_LCTRL, true, KMOD_LGUI | KMOD_LCTRL);
  ASSERT_TRUE(program.frames(2));
  program.key(SDL_SCANCODE_R, true, KMOD_LGUI | KMOD_LCTRL);
  ASSERT_TRUE(program.frames(2));
  program.key(SDL_SCANCODE_R, false, KMOD_LGUI | KMOD_LCTRL);
  program.key(SDL_SCANCODE_LCTRL, false, KMOD_LGUI);
  program.key(SDL_SCANCODE_LGUI, false);
  EXPECT_TRUE(program.runUntil([&program] {
    const std::string text = program.screenText();
    return text.find("Apple //e") != std::string::npos && !hasPrompt(text);
  })) << program.screenText();
}

// A line typed faster than the frames come, as a fast typist, a paste tool
// or a remote desktop types it: Shift let go in the frame its letter came
// in, or the whole line in one frame. Every key reaches the machine with
// the Shift it was typed with, and Applesoft runs the line as typed.
TEST(Program, KeysTypedFasterThanTheFramesKeepTheirShift) {
  const std::string line = "PRINT \"HeLLo\"\n";
  for (const bool oneFrame : {false, true}) {
    SCOPED_TRACE(oneFrame ? "the whole line in one frame" : "Shift let go in its letter's frame");
    Program program(freshFolder("fast-shift"));
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(program.toApplesoft());
    program.focusScreen = true;
    ASSERT_TRUE(program.frames(3));
    ImGui::GetIO().ConfigInputTrickleEventQueue = !oneFrame;
    bool first = true;
    for (const char c : line) {
      const bool shifted = (c >= 'A' && c <= 'Z') || c == '"';
      SDL_Scancode code = c == ' '    ? SDL_SCANCODE_SPACE
                          : c == '"'  ? SDL_SCANCODE_APOSTROPHE
                          : c == '\n' ? SDL_SCANCODE_RETURN
                                      : static_cast<SDL_Scancode>(SDL_SCANCODE_A + (std::toupper(c) - 'A'));
      if (shifted) program.key(SDL_SCANCODE_LSHIFT, true, KMOD_LSHIFT);
      // The frame comes between the first Shift and its letter.
      if (first && !oneFrame) {
        ASSERT_TRUE(program.frames(1));
      }
      first = false;
      program.key(code, true, shifted ? KMOD_LSHIFT : KMOD_NONE);
      if (shifted) program.key(SDL_SCANCODE_LSHIFT, false);
      program.key(code, false);
    }
    ASSERT_TRUE(program.frames(1));
    ImGui::GetIO().ConfigInputTrickleEventQueue = true;
    EXPECT_TRUE(program.runUntilShown("]PRINT \"HeLLo\"\nHeLLo")) << program.screenText();
    if (oneFrame) program.screenshot("program-fast-shifted-line");
  }
}

// A letter typed twice at a paste tool's pace, or by a remote desktop that
// delivers the keys together, reaches SDL as a release and a press of the
// same key within a millisecond or two; SDL over X takes that pair for the
// desktop's auto-repeat, drops the release and marks the press as a repeat.
// A repeat that soon after the key went down is a second press, and the
// letter is typed twice; one as late as a desktop repeats a held key is the
// key still held, typed once (the program's own repeat held off meanwhile).
TEST(Program, ALetterTypedTwiceFasterThanAutoRepeatIsTypedTwice) {
  struct Case {
    const char* what;
    bool oneFrame;
    std::string word;
    Uint32 pace;  // milliseconds from one key's press to the next's
    Uint32 hold;  // more before a doubled letter's second press
    std::string shown;
  };
  const Case cases[] = {
      {"a paste tool at 5 ms a key, frame by frame", false, "HELLO", 5, 0, "HELLO"},
      {"a remote desktop's keys in one frame and one millisecond", true, "APPLE", 0, 0, "APPLE"},
      {"a key held until the desktop repeats it", false, "COOL", 5, 660, "COL"},
  };
  Program program(freshFolder("fast-doubled"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.toApplesoft());
  program.focusScreen = true;
  ASSERT_TRUE(program.frames(3));
  ImGuiIO& io = ImGui::GetIO();
  const float repeatDelay = io.KeyRepeatDelay;
  io.KeyRepeatDelay = 3600.0f;
  Uint32 now = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    io.ConfigInputTrickleEventQueue = !c.oneFrame;
    program.typeAtPace("PRINT \"" + c.word + "\"\n", now, c.pace, c.hold);
    ASSERT_TRUE(program.frames(1));
    EXPECT_TRUE(program.runUntilShown("]PRINT \"" + c.shown + "\"\n" + c.shown + "\n")) << program.screenText();
  }
  io.ConfigInputTrickleEventQueue = true;
  io.KeyRepeatDelay = repeatDelay;
}

// A key held down: the desktop repeats it half a second or more after the
// press and then some thirty times a second, and SDL marks each as a repeat.
// They are the key still held, never presses of their own: with the program's
// own repeat held off the letter is typed once however long the desktop goes
// on, and with it on the letter repeats while held, as it always did.
TEST(Program, AHeldKeyRepeatsAsBefore) {
  Program program(freshFolder("held-key"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.toApplesoft());
  program.focusScreen = true;
  ASSERT_TRUE(program.frames(3));
  ImGuiIO& io = ImGui::GetIO();
  const float repeatDelay = io.KeyRepeatDelay;
  const float repeatRate = io.KeyRepeatRate;
  Uint32 now = 1000;
  // Holds K (k without Shift) with the desktop's repeats coming, one a frame,
  // until `done`.
  const auto holdK = [&](const std::function<bool()>& done) {
    program.key(SDL_SCANCODE_K, true, KMOD_NONE, now);
    now += 500;
    const bool reached = program.runUntil([&] {
      program.key(SDL_SCANCODE_K, true, KMOD_NONE, now += 33, true);
      return done();
    });
    program.key(SDL_SCANCODE_K, false, KMOD_NONE, now += 10);
    return reached;
  };

  io.KeyRepeatDelay = 3600.0f;
  program.typeAtPace("PRINT \"", now, 5, 0);
  int repeats = 0;
  ASSERT_TRUE(holdK([&] { return ++repeats > 30; }));
  program.typeAtPace("\"\n", now, 5, 0);
  EXPECT_TRUE(program.runUntilShown("]PRINT \"k\"\nk\n")) << program.screenText();

  io.KeyRepeatDelay = 0.05f;
  io.KeyRepeatRate = 0.05f;
  program.typeAtPace("PRINT \"", now, 5, 0);
  EXPECT_TRUE(holdK([&] { return program.screenText().find("]PRINT \"kkkk") != std::string::npos; }))
      << program.screenText();
  io.KeyRepeatDelay = repeatDelay;
  io.KeyRepeatRate = repeatRate;
}

// The BASIC window's editor takes letters by their characters, which SDL
// gives for a press it marks as a repeat too, and its editing keys by their
// presses: at a paste tool's pace a doubled letter is typed twice, not
// four times, and a doubled Backspace deletes twice.
TEST(Program, TheEditorTakesDoubledKeysTypedFasterThanAutoRepeat) {
  Program program(freshFolder("fast-doubled-editor"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.frames(3));
  const k7m::native::CodeEditor* code = program.openBasicEditor();
  ASSERT_NE(code, nullptr);
  ASSERT_TRUE(code->text().empty()) << code->text();
  Uint32 now = 1000;
  program.typeAtPace("10 PRINT \"HELLO\"XX\b\b", now, 5, 0);
  ASSERT_TRUE(program.keysTaken());
  EXPECT_EQ(code->text(), "10 PRINT \"HELLO\"");
}

// A tool window the user dragged partly out of the main window, closed and
// opened again, gets its desktop window back even on a frame the program does
// not draw; the GL context stays with the main window, so its next picture is
// drawn there and not into the new window.
TEST(Program, AWindowTakenOutOnAFrameNotDrawnLeavesTheContextWithTheMainWindow) {
  Program program(freshFolder("viewport-skipped"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  ASSERT_TRUE(program.frames(3));
  program.app->menuChosen("debug.profiler");
  ASSERT_TRUE(program.runUntil([] {
    const ImGuiWindow* window = ImGui::FindWindowByName("Profiler");
    return window != nullptr && window->Active;
  }));
  const ImGuiViewport* main = ImGui::GetMainViewport();
  program.moveWindow = "Profiler";
  program.moveTo = ImVec2(main->Pos.x + 40.0f, main->Pos.y + 80.0f);
  ASSERT_TRUE(program.runUntil([] {
    return ImGui::FindWindowByName("Profiler")->Viewport == ImGui::GetMainViewport() &&
           ImGui::GetPlatformIO().Viewports.Size == 1;
  }));
  const size_t viewports = ImGui::GetPlatformIO().Viewports.Size;
  // Dragged by its title bar partly out, as only the user takes a window out,
  // and closed.
  const ImGuiWindow* profiler = ImGui::FindWindowByName("Profiler");
  const ImVec2 grip = profiler->Pos + ImVec2(90.0f, profiler->TitleBarHeight * 0.5f);
  program.drag(grip, grip + ImVec2(main->Pos.x + main->Size.x - 120.0f - profiler->Pos.x, 0.0f));
  ASSERT_TRUE(program.runUntil([] {
    const ImGuiWindow* window = ImGui::FindWindowByName("Profiler");
    return window->Viewport != ImGui::GetMainViewport() && window->Viewport->PlatformWindowCreated;
  }));
  program.app->settings.showProfiler = false;
  ASSERT_TRUE(program.runUntil([&] { return static_cast<size_t>(ImGui::GetPlatformIO().Viewports.Size) == viewports; }));

  // Frames the desktop's own events force are drawn all the same: they pass first.
  program.holdPictures = true;
  uint64_t shown = 0;
  for (int still = 0, tries = 0; still < 5; ++tries) {
    ASSERT_LT(tries, 600) << "frames kept being forced";
    shown = program.shell->framesShown();
    ASSERT_TRUE(program.frames(1));
    still = program.shell->framesShown() == shown ? still + 1 : 0;
  }
  program.contextAway = false;
  program.app->settings.showProfiler = true;
  ASSERT_TRUE(program.runUntil([&] {
    return static_cast<size_t>(ImGui::GetPlatformIO().Viewports.Size) > viewports &&
           ImGui::FindWindowByName("Profiler")->Viewport->PlatformWindowCreated;
  }));
  EXPECT_EQ(program.shell->framesShown(), shown);
  ASSERT_TRUE(program.frames(3));
  EXPECT_FALSE(program.contextAway);
  EXPECT_EQ(SDL_GL_GetCurrentWindow(), program.shell->window());

  // The main window's next picture is whole: its menu bar and screen drawn.
  program.holdPictures = false;
  program.pictureName = "program-window-taken-out";
  program.shell->drawNextFrame();
  ASSERT_TRUE(program.runUntil([&] { return program.pictureName.empty(); }));
  ASSERT_GT(program.pictureWidth, 0);
  const auto lit = [&program](int px, int py) {
    const uint8_t* rgb = &program.picture[(static_cast<size_t>(py) * program.pictureWidth + px) * 4];
    return rgb[0] + rgb[1] + rgb[2] > 300;
  };
  EXPECT_TRUE(lit(program.pictureWidth / 2, 4));
}

TEST(Program, ADos33DiskOnTheCommandLineOrDroppedBoots) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  {
    const fs::path dir = freshFolder("boot-args");
    const fs::path copy = dir / "master.dsk";
    fs::copy_file(master, copy);
    Program program(dir, {copy.string()});
    ASSERT_TRUE(program.opened) << program.shell->error();
    // While the disk boots its lamp in the status bar is lit.
    EXPECT_TRUE(program.runUntil([&] {
      const k7m::native::StatusFacts facts = program.app->statusFacts();
      return facts.lamps.size() >= 2 && facts.lamps[0].present && facts.lamps[0].active && !facts.lamps[0].writing;
    }));
    program.screenshot("program-drive-reading");
    program.app->settings.speed = 8;
    program.app->applySpeed();
    EXPECT_TRUE(program.runUntilShown("DOS VERSION 3.3")) << program.screenText();
    program.screenshot("program-dos33-booted");
    EXPECT_NE(program.screenText().find("DOS VERSION 3.3"), std::string::npos) << program.screenText();
    EXPECT_EQ(program.app->media.diskDrives->shownName(0), "master.dsk");
  }
  {
    const fs::path dir = freshFolder("boot-drop");
    const fs::path copy = dir / "dropped.dsk";
    fs::copy_file(master, copy);
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    program.app->settings.speed = 8;
    program.app->applySpeed();
    ASSERT_TRUE(program.run(0.5));
    SDL_Event event{};
    event.type = SDL_DROPBEGIN;
    SDL_PushEvent(&event);
    event.type = SDL_DROPFILE;
    event.drop.file = SDL_strdup(copy.c_str());
    SDL_PushEvent(&event);
    event.type = SDL_DROPCOMPLETE;
    event.drop.file = nullptr;
    SDL_PushEvent(&event);
    ASSERT_TRUE(program.frames(2));
    EXPECT_EQ(program.app->dialogs.noticeText, "dropped.dsk is in Drive 1");
    program.screenshot("program-dropped-notice");
    EXPECT_TRUE(program.runUntilShown("DOS VERSION 3.3")) << program.screenText();
  }
}

// Opening a disk from the file manager while the program runs starts it a
// second time on the same settings folder: that start hands the disk to the
// running program, which puts it in a drive, and ends without a window of its
// own. A relative path is the second start's, from its own folder.
TEST(Program, ASecondStartHandsItsDiskToTheRunningProgramAndEnds) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("second-start");
  fs::create_directories(dir / "downloads");
  fs::copy_file(master, dir / "downloads" / "Second.dsk");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.frames(5));
  // The installed program, started as the desktop starts it, in the
  // downloads folder; the running one keeps drawing meanwhile.
  std::string errors;
  const auto start = [&](std::vector<std::string> arguments) {
    return startAgain(program, dir / "downloads", std::move(arguments), errors);
  };
  EXPECT_EQ(start({"Second.dsk"}), 0);
  ASSERT_TRUE(program.runUntil([&] { return !program.app->media.diskDrives->shownName(0).empty(); }));
  EXPECT_EQ(program.app->media.diskDrives->shownName(0), "Second.dsk");
  EXPECT_EQ(program.app->dialogs.noticeText, "Second.dsk is in Drive 1");
  program.screenshot("program-second-start");
  // Without paths the second start only brings the window forward.
  EXPECT_EQ(start({}), 0);
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(program.app->media.diskDrives->shownName(0), "Second.dsk");
  EXPECT_TRUE(program.app->media.diskDrives->shownName(1).empty());
}

// A settings file written on a 1920 by 1200 display, read on a 1280 by 800
// one (these run on such a display of their own and skip on any other): the
// main window, remembered taller than the display with its title bar above
// it, comes back whole on the display; so do the Display Settings, opened
// low, a window dragged partly below the display, and one left on the part
// of the desktop that is gone.
TEST(SmallDisplay, TheRestoredLayoutFitsTheDisplay) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
  SDL_Rect bounds{};
  SDL_GetDisplayBounds(0, &bounds);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (bounds.w != 1280 || bounds.h != 800) GTEST_SKIP() << "runs on a 1280 by 800 display";
  const fs::path dir = freshFolder("small-display");
  std::ofstream(dir / "layout.ini") << "[Window][Display Settings]\nPos=700,380\nSize=400,520\nCollapsed=0\n\n"
                                       "[Window][Save States]\nPos=200,620\nSize=744,560\nCollapsed=0\n\n"
                                       "[Window][CPU Debugger]\nPos=1500,150\nSize=640,700\nCollapsed=0\n\n"
                                       "[Tessan][Settings]\nShowDisplaySettings=1\nShowSaveStates=1\n"
                                       "ShowCpuDebugger=1\nShowDiskDrives=0\nMainWindow=300,-10,1600,1100\n"
                                       "MainWindowMaximised=0\n";
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.settle());
  ASSERT_TRUE(program.frames(5));
  SDL_Window* window = program.shell->window();
  int x = 0, y = 0, w = 0, h = 0, top = 0, left = 0, bottom = 0, right = 0;
  SDL_GetWindowPosition(window, &x, &y);
  SDL_GetWindowSize(window, &w, &h);
  SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right);
  EXPECT_GE(x - left, 0);
  EXPECT_GE(y - top, 0);
  EXPECT_LE(x + w + right, 1280);
  EXPECT_LE(y + h + bottom, 800);
  const ImRect display(0, 0, 1280, 800);
  for (const char* name : {"Display Settings", "Save States", "CPU Debugger"}) {
    const ImGuiWindow* tool = ImGui::FindWindowByName(name);
    ASSERT_NE(tool, nullptr) << name;
    ASSERT_TRUE(tool->Active) << name;
    const ImRect rect(tool->Pos, tool->Pos + tool->Size);
    EXPECT_TRUE(display.Contains(rect)) << name << " at " << rect.Min.x << "," << rect.Min.y << " to " << rect.Max.x
                                        << "," << rect.Max.y;
  }
  program.screenshot("program-restored-1280x800");
}

TEST(Program, TheDrivesWindowWithItsInspectorStaysAboveTheStatusBar) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("inspector");
  const fs::path copy = dir / "master.dsk";
  fs::copy_file(master, copy);
  Program program(dir, {copy.string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  program.app->settings.showDiskDrives = true;
  ASSERT_TRUE(program.settle());
  const ImGuiWindow* drives = ImGui::FindWindowByName("5.25\" Drives###Disk Drives");
  ASSERT_NE(drives, nullptr);
  // The Inspector switch leads the window's first row.
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 inspector = drives->Pos + ImVec2(style.WindowPadding.x + 12.0f,
                                                drives->TitleBarHeight + style.WindowPadding.y + ImGui::GetFrameHeight() / 2);
  program.mouse(inspector, 1);
  ASSERT_TRUE(program.frames(2));
  program.mouse(inspector, 0);
  ASSERT_TRUE(program.runUntil([&] { return program.app->media.diskDrives->showInspector; }));
  ASSERT_TRUE(program.settle());
  drives = ImGui::FindWindowByName("5.25\" Drives###Disk Drives");
  // Grown by the inspector, it moves up to end over the status bar.
  const ImGuiViewport* main = ImGui::GetMainViewport();
  EXPECT_GE(drives->Pos.y, main->WorkPos.y);
  EXPECT_LE(drives->Pos.y + drives->Size.y, main->WorkPos.y + main->WorkSize.y);
  program.screenshot("program-drive-inspector");
  // In a main window lower than the inspector, it stays inside and scrolls.
  // The window is made low in the screen's shape, which the program keeps;
  // the X server tells of the new size when it has made it.
  program.app->platform.resizeContent(930.0f, 720.0f);
  ASSERT_TRUE(program.runUntil([] { return ImGui::GetMainViewport()->Size.y <= 800.0f; }));
  ASSERT_TRUE(program.settle());
  ASSERT_TRUE(program.frames(4));
  drives = ImGui::FindWindowByName("5.25\" Drives###Disk Drives");
  EXPECT_LT(main->Size.y, 800.0f);
  EXPECT_GE(drives->Pos.y, main->WorkPos.y);
  EXPECT_LE(drives->Pos.y + drives->Size.y, main->WorkPos.y + main->WorkSize.y);
  EXPECT_GT(drives->ScrollMax.y, 0.0f);
  program.screenshot("program-drive-inspector-low-window");
}

TEST(Program, TheFileDialogOpensWhereItWasLastAfterARestart) {
  const fs::path dir = freshFolder("file-folder");
  const fs::path disks = dir / "my disks";
  fs::create_directories(disks);
  {
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    program.app->platform.openPanel("Insert a disk", {"dsk"}, [](const std::string&) {});
    program.app->fileDialog.enter(disks.string());
    ASSERT_TRUE(program.frames(2));
    program.app->fileDialog.cancel();
    ASSERT_TRUE(program.frames(2));
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.frames(2));
  program.app->platform.openPanel("Insert a disk", {"dsk"}, [](const std::string&) {});
  EXPECT_EQ(fs::path(program.app->fileDialog.folder), fs::weakly_canonical(disks));
  ASSERT_TRUE(program.frames(2));
  program.screenshot("program-file-dialog-last-folder");
  program.app->fileDialog.cancel();
  // A folder that has gone since opens the documents or home folder instead.
  fs::remove_all(disks);
  program.app->platform.openPanel("Insert a disk", {"dsk"}, [](const std::string&) {});
  EXPECT_EQ(program.app->fileDialog.folder, k7m::native::FileDialog::startFolder());
}

TEST(Program, OversizedAndForeignDropsAreRefusedWithANotice) {
  const fs::path dir = freshFolder("refuse");
  const fs::path huge = dir / "huge.po";
  { std::ofstream(huge) << "x"; }
  fs::resize_file(huge, k7m::native::MAX_OPENED_FILE_BYTES + 1);  // sparse: nothing is written
  const fs::path text = dir / "notes.txt";
  { std::ofstream(text) << "hello"; }
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.frames(2));
  program.app->filesDropped({huge.string()}, std::nullopt);
  EXPECT_EQ(program.app->dialogs.noticeText,
            "huge.po is too large to be a disk image: the largest the program opens is 32 MB");
  EXPECT_TRUE(program.app->dialogs.noticeIsError);
  EXPECT_FALSE(program.app->media.diskDrives->hasDisk(0));
  program.app->openFiles({text.string()});
  EXPECT_EQ(program.app->dialogs.noticeText, "notes.txt is not a disk image");
  program.app->openFiles({(dir / "gone.dsk").string()});
  EXPECT_EQ(program.app->dialogs.noticeText, "gone.dsk does not exist");
  EXPECT_TRUE(program.app->dialogs.noticeIsError);
  // A volume image goes to the SmartPort, and says so when there is none.
  const fs::path volume = dir / "volume.po";
  { std::ofstream(volume) << "x"; }
  fs::resize_file(volume, 819200);
  EXPECT_TRUE(program.app->dragHover(ImVec2(1, 1), {volume.string()}));
  const bool smartPort = program.app->media.hardDrives->smartPortPresent;
  program.app->media.hardDrives->smartPortPresent = true;
  EXPECT_EQ(program.app->dropLabel(), "Drop to insert into SmartPort device 1");
  program.app->media.hardDrives->smartPortPresent = false;
  EXPECT_EQ(program.app->dropLabel(), "There is no SmartPort to take this image");
  program.app->media.hardDrives->smartPortPresent = smartPort;
  program.app->dragHover(std::nullopt, {});
  ASSERT_TRUE(program.frames(2));
  program.screenshot("program-refused-notice");
}

TEST(Program, SwitchesModelAndRestoresItsSettingsAfterARestart) {
  const fs::path dir = freshFolder("restart");
  {
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(program.run(0.5));
    // The status bar names the host keys that are the Apple keys while the
    // screen has the keyboard.
    const auto keysHint = [&] {
      k7m::native::StatusFacts facts = program.app->statusFacts();
      facts.keyboardToMachine = true;
      return k7m::native::statusTexts(facts).keys;
    };
    EXPECT_NE(keysHint().find("Open Apple"), std::string::npos) << keysHint();
    ASSERT_TRUE(program.app->switchMachine(MachineId::AppleIIPlus));
    EXPECT_STREQ(program.app->currentProfile->key, "apple2plus");
    // The II Plus has no Apple keys to name.
    EXPECT_EQ(keysHint().find("Apple"), std::string::npos) << keysHint();
    program.app->settings.showDiskDrives = false;
    program.app->settings.showEqualizer = true;
    ASSERT_TRUE(program.run(2.0));
    EXPECT_FALSE(program.screenText().empty());
    program.screenshot("program-ii-plus");
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));  // nothing unsaved: it quits at once
  }
  {
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(program.frames(3));
    EXPECT_STREQ(program.app->currentProfile->key, "apple2plus");
    EXPECT_FALSE(program.app->settings.showDiskDrives);
    EXPECT_TRUE(program.app->settings.showEqualizer);
  }
  std::ifstream ini(dir / "layout.ini");
  const std::string contents((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  EXPECT_NE(contents.find("[Window][Screen]"), std::string::npos);
  EXPECT_NE(contents.find("Machine=apple2plus"), std::string::npos);
}

TEST(Program, QuittingWithADiskThatCannotBeWrittenAsks) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("quit");
  const fs::path copy = dir / "work.dsk";
  fs::copy_file(master, copy);
  fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);  // the shared copy is read-only
  Program program(dir, {copy.string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  program.app->settings.speed = 8;
  program.app->applySpeed();
  ASSERT_TRUE(program.runUntilShown("DOS VERSION 3.3")) << program.screenText();
  ASSERT_TRUE(program.runUntil([&] { return hasPrompt(program.screenText()); })) << program.screenText();
  program.focusScreen = true;
  ASSERT_TRUE(program.frames(3));
  // The image's file is gone and a folder stands in its place: it cannot be
  // written, so the write-back a second after the drive stops fails.
  fs::remove(copy);
  fs::create_directory(copy);
  program.type("10 PRINT\nSAVE T\n");
  ASSERT_TRUE(program.runUntil([&] { return program.app->media.diskDrives->drives[0].writeFailed; }))
      << program.screenText();
  program.shell->requestQuit();
  ASSERT_TRUE(program.frames(3));  // still running: the question is up
  EXPECT_EQ(program.app->dialogs.quitUnsaved, std::vector<std::string>{"work.dsk"});
  program.screenshot("program-quit-question");
  program.shell->requestQuit();  // asks again, the list fresh
  ASSERT_TRUE(program.frames(1));
  EXPECT_EQ(program.app->dialogs.quitUnsaved, std::vector<std::string>{"work.dsk"});
  fs::remove(copy);
  program.app->dialogs.quitApproved = true;
  program.shell->requestQuit();
  EXPECT_FALSE(program.frames(1));
}

// The model switch the Machine menu asks for: the IIgs is built in place of
// the IIe and its start-up screen reaches the window.
TEST(Program, SwitchesToTheIIgsAndShowsItsStartUpScreen) {
  if (!k7m::isMachineRunnable(MachineId::AppleIIgs))
    GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2gs-rom01.rom").string();
  const fs::path dir = freshFolder("iigs");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.run(1.0));
  ASSERT_TRUE(program.app->switchMachine(MachineId::AppleIIgs));
  EXPECT_EQ(program.app->currentProfile->id, MachineId::AppleIIgs);
  EXPECT_TRUE(program.app->emulation.withMachine([](k7m::host::MachineHost& host) { return host.iigs != nullptr; }));
  EXPECT_TRUE(program.runUntilShown("Check startup device")) << program.screenText();
  program.frames(10);
  program.screenshot("program-iigs-startup");
}

// A disk changed in each kind of drive of the IIgs, none with a file of its
// own: before the machine is switched the question names all three, and
// Escape leaves everything as it was.
TEST(Program, TheSwitchQuestionNamesEveryDiskWithUnsavedChanges) {
  if (!k7m::isMachineRunnable(MachineId::AppleIIgs))
    GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2gs-rom01.rom").string();
  const fs::path floppy = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  const fs::path volume = tessan::test::testdataPath("disks/prodos-2.4.3.po");
  const fs::path disk35 = tessan::test::testdataPath("disks/blank-800k.po");
  for (const fs::path& p : {floppy, volume, disk35}) TESSAN_REQUIRE_FILE(p);
  const fs::path dir = freshFolder("switch");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.run(0.5));
  ASSERT_TRUE(program.app->switchMachine(MachineId::AppleIIgs));
  ASSERT_TRUE(program.frames(3));
  App& app = *program.app;
  app.media.diskDrives->insertImage(0, "Floppy.dsk", *tessan::test::readBytes(floppy), true, "");
  app.media.hardDrives->insertImage(0, "Volume.hdv", *tessan::test::readBytes(volume), true, "");
  const auto blank = *tessan::test::readBytes(disk35);
  app.media.disk35Drives->insertImage(0, "Disk.po", blank, true, "");
  ASSERT_TRUE(app.emulation.withMachine([&](k7m::host::MachineHost& host) {
    std::vector<uint8_t> data(512, 0xA5);
    std::vector<uint8_t> blocks = blank;
    std::fill_n(blocks.begin() + 512 * 40, 512, 0xA5);
    k7m::SonyDrive* sony = host.sonyDrive(0);
    const bool changed = host.diskController()->getMutableDiskImage(0)->writeSectorData(4096 * 20, data.data(), 256) &&
                         host.smartPort()->units[0].writeBlock(40, data.data()) &&
                         sony->decodeBlockImage(blocks.data(), blocks.size());
    if (changed) sony->image->markModified();
    return changed;
  }));
  app.dialogs.switchTarget = MachineId::AppleIIe;
  app.dialogs.switchQuestion = true;
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(app.dialogs.switchUnsaved, (std::vector<std::string>{"Floppy.dsk", "Volume.hdv", "Disk.po"}));
  program.screenshot("program-switch-question");
  program.key(SDL_SCANCODE_ESCAPE, true);
  ASSERT_TRUE(program.frames(2));
  program.key(SDL_SCANCODE_ESCAPE, false);
  ASSERT_TRUE(program.frames(2));
  EXPECT_FALSE(app.dialogs.switchQuestion);
  EXPECT_EQ(app.currentProfile->id, MachineId::AppleIIgs);
  EXPECT_TRUE(app.media.diskDrives->hasDisk(0) && app.media.hardDrives->hasImage(0) && app.media.disk35Drives->hasDisk(0));
  EXPECT_EQ(app.unsavedMedia().size(), 3u);
  app.dialogs.quitApproved = true;
}

namespace {

// The modal windows open now, by their titles.
std::vector<std::string> popupsShown() {
  std::vector<std::string> titles;
  for (const ImGuiPopupData& popup : ImGui::GetCurrentContext()->OpenPopupStack)
    if (popup.Window != nullptr) {
      const char* name = popup.Window->Name;
      titles.emplace_back(name, ImGui::FindRenderedTextEnd(name));
    }
  return titles;
}

// A change the guest made to the disk in drive 1, in track 17.
bool guestWritesDrive1(App& app) {
  return app.emulation.withMachine([](k7m::host::MachineHost& host) {
    std::vector<uint8_t> data(256, 0xA5);
    return host.diskController()->getMutableDiskImage(0)->writeSectorData(17 * 4096, data.data(), 256);
  });
}

}  // namespace

// The settings folder is full (the file helper's seam stops every write): the
// settings' own save, five seconds after a change, says so at once, and the
// quit question lists what the quit could not write before the program ends.
TEST(Program, WritesThatFailAreToldWhileTheyCanBeShown) {
  const fs::path dir = freshFolder("full");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.run(1.0));
  const std::string before = [&] {
    std::ifstream in(dir / "layout.ini");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  k7m::native::limitWritesForTesting(512);
  program.app->settings.speed = 2;
  ImGui::MarkIniSettingsDirty();
  ASSERT_TRUE(program.runUntil([&] { return program.app->dialogs.settingsUnsaved; }));
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(popupsShown(), std::vector<std::string>{"Settings Error"});
  k7m::native::limitWritesForTesting(std::nullopt);  // the picture is written through the same helper
  program.screenshot("program-settings-error");
  k7m::native::limitWritesForTesting(512);
  program.key(SDL_SCANCODE_RETURN, true);
  ASSERT_TRUE(program.frames(2));
  program.key(SDL_SCANCODE_RETURN, false);
  ASSERT_TRUE(program.frames(2));
  std::ifstream in(dir / "layout.ini");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), before);

  program.shell->requestQuit();
  ASSERT_TRUE(program.frames(3));                   // still running: the question is up
  EXPECT_EQ(program.app->dialogs.quitFailures.size(), 2u);  // the resume state and the settings
  k7m::native::limitWritesForTesting(std::nullopt);
  program.screenshot("program-quit-failures");
  // Cancel: the program goes on, and no state is left to resume from.
  program.key(SDL_SCANCODE_ESCAPE, true);
  ASSERT_TRUE(program.frames(2));
  program.key(SDL_SCANCODE_ESCAPE, false);
  ASSERT_TRUE(program.frames(2));
  EXPECT_FALSE(fs::exists(dir / "States/resume.a2state"));
  program.shell->requestQuit();
  EXPECT_FALSE(program.frames(1));
  program.shell.reset();
  EXPECT_TRUE(fs::exists(dir / "States/resume.a2state"));
  Program again(dir);
  ASSERT_TRUE(again.opened) << again.shell->error();
  ASSERT_TRUE(again.frames(3));
  EXPECT_EQ(again.app->settings.speed, 2);
}

// The disk's file was changed by another program while it was in the drive:
// the write-back asks instead of writing over it.
TEST(Program, AFileChangedElsewhereIsNotWrittenOver) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("elsewhere");
  const fs::path copy = dir / "Work.dsk";
  fs::copy_file(master, copy);
  fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);  // the shared copy is read-only
  Program program(dir, {copy.string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.runUntil([&] { return program.app->media.diskDrives->hasDisk(0); }));
  ASSERT_TRUE(program.runUntilNoticeGone());  // the notice of the insertion
  ASSERT_TRUE(program.app->media.diskDrives->hasDisk(0));
  {
    std::fstream file(copy, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(1000);
    file.put('\x77');
  }
  const struct timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 2, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, copy.c_str(), later, 0), 0);
  const auto outside = tessan::test::readBytes(copy);
  ASSERT_TRUE(guestWritesDrive1(*program.app));
  program.app->writeBackMedia();
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(popupsShown(), std::vector<std::string>{"Changed by Another Program"});
  program.screenshot("program-changed-elsewhere");
  EXPECT_EQ(tessan::test::readBytes(copy), outside);
  program.app->dialogs.quitApproved = true;
}

// A file of the user's named as the disk's file with ".tmp" after it is the
// user's: neither the next start nor the write-back of the disk removes or
// writes it.
TEST(Program, AFileOfTheUsersNamedAsATemporaryIsKept) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("users-tmp");
  const fs::path copy = writableCopy(master, dir / "Game.dsk");
  {
    Program program(dir, {copy.string()});
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(program.runUntil([&] { return program.app->media.diskDrives->hasDisk(0); }));
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
  const std::string notes = "My notes on the game.\n";
  std::ofstream(dir / "Game.dsk.tmp") << notes;
  const auto kept = [&] {
    const auto bytes = tessan::test::readBytes(dir / "Game.dsk.tmp");
    return bytes && std::string(bytes->begin(), bytes->end()) == notes;
  };
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.runUntil([&] { return program.app->media.diskDrives->hasDisk(0); }));
  ASSERT_TRUE(program.frames(3));
  EXPECT_TRUE(kept()) << "removed at the start";
  ASSERT_TRUE(guestWritesDrive1(*program.app));
  program.app->writeBackMedia();
  ASSERT_TRUE(program.frames(3));
  EXPECT_FALSE(program.app->media.diskDrives->drives[0].writeFailed);
  EXPECT_EQ((*tessan::test::readBytes(copy))[17 * 4096], 0xA5) << "the change did not reach the disk's file";
  EXPECT_TRUE(kept()) << "removed or written by the write-back";
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".tmp") left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"Game.dsk.tmp"});
  program.shell->requestQuit();
  EXPECT_FALSE(program.frames(1));
  EXPECT_TRUE(kept());
}

// A write-back that fails says why: on a full disk (the file helper's seam
// stops the write as one does) the system's reason; a file in a folder the
// user may not write (as another user than root, who writes anywhere) is not
// called a read-only file.
TEST(Program, AWriteBackThatFailsSaysWhy) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("write-back-why");
  fs::create_directories(dir / "shut");
  const fs::path work = dir / "Work.dsk", other = dir / "shut" / "Other.dsk";
  for (const fs::path& p : {work, other}) {
    fs::copy_file(master, p);
    fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::add);
  }
  Program program(dir, {work.string(), other.string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  ASSERT_TRUE(program.runUntil([&] { return app.media.diskDrives->hasDisk(0) && app.media.diskDrives->hasDisk(1); }));
  ASSERT_TRUE(program.frames(3));
  const auto guestWrites = [&app](int drive) {
    return app.emulation.withMachine([drive](k7m::host::MachineHost& host) {
      std::vector<uint8_t> data(256, 0xA5);
      return host.diskController()->getMutableDiskImage(drive)->writeSectorData(17 * 4096, data.data(), 256);
    });
  };

  ASSERT_TRUE(guestWrites(0));
  k7m::native::limitWritesForTesting(1000);
  app.writeBackMedia();
  k7m::native::limitWritesForTesting(std::nullopt);
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(app.media.diskDrives->errorText,
            "Could not write Work.dsk back to " + work.string() + ": the file system holding " + dir.string() +
                " is full. Its changes stay in drive 1, and the program keeps trying to write them back.");
  EXPECT_EQ(popupsShown(), std::vector<std::string>{"Disk Error"});
  program.screenshot("program-write-back-disk-full");
  program.dismiss();
  EXPECT_TRUE(popupsShown().empty());

  ASSERT_TRUE(guestWrites(1));
  ASSERT_EQ(chmod((dir / "shut").c_str(), 0555), 0);
  const int before = setfsuid(65534);
  app.writeBackMedia();
  setfsuid(before);
  chmod((dir / "shut").c_str(), 0755);
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(app.media.diskDrives->errorText,
            "Other.dsk cannot go back to its file: the folder " + (dir / "shut").string() +
                " cannot be written: you do not have permission, so its changes stay in drive 2. Eject the disk to save them as a new file.");
  EXPECT_EQ(popupsShown(), std::vector<std::string>{"Disk Error"});
  program.screenshot("program-write-back-read-only-folder");
  program.dismiss();
  // With room made and the folder writable again, both are written once
  // their drives rest (DOS may still be starting): by the tries again of the
  // frames since, or by the quit's write-back.
  const k7m::native::DiskDrives& drives = *app.media.diskDrives;
  ASSERT_TRUE(program.runUntil([&] { return drives.drives[0].resting && drives.drives[1].resting; }));
  EXPECT_TRUE(program.runUntil([&] { return app.unsavedMedia().empty(); }));
  app.dialogs.quitApproved = true;
}

// One file is in one drive at most, whatever the way it comes, the kind of
// drive, or the name it is reached by: named twice at start, taken from the
// other drive's Recent list, dropped through a link, or given to the
// SmartPort while a 5.25-inch drive holds it. Each refusal names the drive
// that holds the file, and what that drive writes back reaches the file.
TEST(Program, AFileGoesIntoOneDriveOnly) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  const fs::path prodos = tessan::test::testdataPath("disks/prodos-2.4.3.po");
  for (const fs::path& p : {master, prodos}) TESSAN_REQUIRE_FILE(p);
  const fs::path dir = freshFolder("one-drive");
  std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=apple2e\n\n[TessanSlots][apple2e]\nSlot7=smartport\n\n";
  const fs::path disk = writableCopy(master, dir / "C.dsk"), volume = writableCopy(prodos, dir / "Tools.po");
  fs::create_symlink("C.dsk", dir / "Link.dsk");
  Program program(dir, {disk.string(), disk.string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  k7m::native::DiskDrives& drives = *app.media.diskDrives;
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(drives.shownName(0), "C.dsk");
  EXPECT_FALSE(drives.hasDisk(1));
  // Named at start, the refusal is told with what else the start refused,
  // not by the drive's own message.
  EXPECT_EQ(app.dialogs.openRefusals, std::vector<std::string>{"C.dsk is already in drive 1."});
  EXPECT_EQ(drives.errorText, "");
  EXPECT_EQ(popupsShown(), std::vector<std::string>{"Could Not Open"});
  program.screenshot("program-one-file-named-twice");
  program.dismiss();

  // Drive 2 had the file once, so its Recent list offers it. The drives
  // rest for the ejects, which wait for a drive in use: the boot firmware
  // keeps drive 1 turning.
  const auto drivesAtRest = [&drives](bool still) {
    drives.emulation.withMachine([still](k7m::host::MachineHost& host) {
      host.setPaused(still);
      if (still) host.diskController()->stopMotor();
      return 0;
    });
  };
  drivesAtRest(true);
  drives.requestEject(0);
  drives.insertFile(1, disk.string());
  drives.requestEject(1);
  drivesAtRest(false);
  drives.insertFile(0, disk.string());
  ASSERT_EQ(drives.shownName(0), "C.dsk");
  const std::vector<std::string> recent = drives.recentNames(1);
  const auto entry = std::find(recent.begin(), recent.end(), "C.dsk");
  ASSERT_NE(entry, recent.end());
  drives.errorPending = false;
  drives.insertRecent(1, static_cast<size_t>(entry - recent.begin()));
  EXPECT_FALSE(drives.hasDisk(1));
  EXPECT_EQ(drives.errorText, "C.dsk is already in drive 1.");

  drives.errorPending = false;
  app.filesDropped({(dir / "Link.dsk").string()}, std::nullopt);
  EXPECT_FALSE(drives.hasDisk(1));
  EXPECT_EQ(drives.errorText, "Link.dsk is already in drive 1, as C.dsk.");
  ASSERT_TRUE(program.frames(3));
  program.dismiss();

  // Another kind of drive: the volume in a 5.25-inch drive is not given to the SmartPort.
  drives.insertFile(1, volume.string());
  ASSERT_EQ(drives.shownName(1), "Tools.po");
  app.media.hardDrives->insertFile(0, volume.string());
  EXPECT_FALSE(app.media.hardDrives->hasImage(0));
  EXPECT_EQ(app.media.hardDrives->errorText, "Tools.po is already in drive 2.");
  ASSERT_TRUE(program.frames(3));
  program.screenshot("program-one-file-other-kind");
  program.dismiss();

  // What drive 1 writes goes to the file.
  ASSERT_TRUE(guestWritesDrive1(app));
  app.writeBackMedia();
  EXPECT_EQ((*tessan::test::readBytes(disk))[17 * 4096], 0xA5);
  EXPECT_TRUE(app.unsavedMedia().empty());
  program.shell->requestQuit();
  EXPECT_FALSE(program.frames(1));
  program.shell.reset();

  // Named at the next start while drive 1 keeps it from this one, the file
  // is where it was named to go, and no error is told.
  Program again(dir, {disk.string()});
  ASSERT_TRUE(again.opened) << again.shell->error();
  ASSERT_TRUE(again.frames(3));
  EXPECT_EQ(again.app->media.diskDrives->shownName(0), "C.dsk");
  EXPECT_FALSE(again.app->media.diskDrives->errorPending) << again.app->media.diskDrives->errorText;
  EXPECT_TRUE(popupsShown().empty());
}

// A disk and a project named by paths relative to the folder the program
// was started in are kept whole: a start from another folder puts the disk
// back, with no error, and what the machine writes reaches the same file.
TEST(Program, FilesNamedFromTheStartingFolderComeBackFromAnother) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("relative");
  const fs::path disk = writableCopy(master, dir / "relx.dsk");
  std::ofstream(dir / "relx.tessan") << "{\"output\": \"relx.bin\"}";
  std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=apple2e\n\n";
  // The test's own folder comes back however the test ends.
  struct Back {
    fs::path folder = fs::current_path();
    ~Back() { fs::current_path(folder); }
  } back;
  fs::current_path(dir);
  {
    Program program(dir, {"relx.dsk", "relx.tessan"});
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(program.frames(5));
    fs::current_path("/");
    EXPECT_EQ(program.app->media.diskDrives->filePath(0), disk.string());
    EXPECT_EQ(program.app->settings.devProject, (dir / "relx.tessan").string());
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
  Program again(dir);
  ASSERT_TRUE(again.opened) << again.shell->error();
  ASSERT_TRUE(again.frames(5));
  App& app = *again.app;
  EXPECT_EQ(app.media.diskDrives->shownName(0), "relx.dsk");
  EXPECT_EQ(app.media.diskDrives->filePath(0), disk.string());
  EXPECT_FALSE(app.media.diskDrives->errorPending) << app.media.diskDrives->errorText;
  ASSERT_FALSE(app.media.diskDrives->recentNames(0).empty());
  EXPECT_EQ(app.media.diskDrives->recentNames(0).front(), "relx.dsk");
  ASSERT_TRUE(guestWritesDrive1(app));
  app.writeBackMedia();
  EXPECT_EQ((*tessan::test::readBytes(disk))[17 * 4096], 0xA5);
  EXPECT_TRUE(app.unsavedMedia().empty());
}

// Every extension the README and the installed file types say Tessan opens
// opens a file of that kind, given to the program as the file manager gives
// it: a disk goes into a drive, a state loads, a project opens.
TEST(Program, EveryExtensionItClaimsOpens) {
  const auto text = [](const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  std::set<std::string> claimed;
  const std::string readme = text(fs::path(TESSAN_SOURCE_DIR) / "README.md");
  const size_t from = readme.find("file types: ");
  const size_t to = readme.find("open in it from the file manager", from);
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
  const std::string list = readme.substr(from, to - from);
  for (size_t at = list.find("`."); at != std::string::npos; at = list.find("`.", at + 1))
    claimed.insert(list.substr(at + 2, list.find('`', at + 1) - at - 2));
  const std::string types = text(fs::path(TESSAN_SOURCE_DIR) / "desktop" / "tessan.xml");
  std::set<std::string> globbed;
  for (size_t at = types.find("<glob pattern=\"*."); at != std::string::npos;
       at = types.find("<glob pattern=\"*.", at + 1)) {
    const size_t start = at + std::strlen("<glob pattern=\"*.");
    globbed.insert(types.substr(start, types.find('"', start) - start));
  }
  EXPECT_EQ(claimed, globbed);
  // The program's own list says the same.
  const std::vector<std::string> own = k7m::native::claimedExtensions();
  EXPECT_EQ(claimed, std::set<std::string>(own.begin(), own.end()));
  claimed.insert(globbed.begin(), globbed.end());
  ASSERT_GE(claimed.size(), 8u);

  const fs::path dir = freshFolder("claims");
  std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=apple2e\n\n[TessanSlots][apple2e]\nSlot7=smartport\n\n";
  // A file of each kind, from the shared disks where there is one.
  const std::map<std::string, std::string> shared = {
      {"dsk", "disks/dos33-system-master.dsk"}, {"do", "disks/dos33-system-master.dsk"},
      {"po", "disks/prodos-2.4.3.po"},          {"hdv", "disks/prodos-2.4.3.po"},
      {"woz", "disks/dos33-master-woz2.woz"},  {"2mg", "disks/prodos-disk.2mg"}};
  for (const auto& [extension, from] : shared) TESSAN_REQUIRE_FILE(tessan::test::testdataPath(from));
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.runUntil([&] { return program.app->started; }));
  App& app = *program.app;
  app.settings.speed = 8;
  app.applySpeed();
  // Every disk extension claimed is one a drive's open panel offers.
  std::set<std::string> offered = {"a2state", "tessan"};
  for (const k7m::native::DrivePanelCore* panel : app.media.list())
    for (const std::string& extension : panel->fileExtensions()) offered.insert(extension);
  for (const std::string& extension : claimed) EXPECT_TRUE(offered.count(extension)) << extension;
  for (const std::string& extension : claimed) {
    SCOPED_TRACE("." + extension);
    const fs::path sample = dir / ("sample." + extension);
    if (const auto known = shared.find(extension); known != shared.end()) {
      writableCopy(tessan::test::testdataPath(known->second), sample);
    } else if (extension == "a2state") {
      const std::vector<uint8_t> state = app.emulation.withMachine([](k7m::host::MachineHost& host) {
        size_t count = 0;
        const uint8_t* data = host.exportState(&count);
        return std::vector<uint8_t>(data, data + count);
      });
      ASSERT_TRUE(k7m::native::writeFile(sample.string(), state.data(), state.size()));
    } else if (extension == "tessan") {
      std::ofstream(sample) << "{\"output\": \"sample.bin\"}";
    } else {
      // A kind the test does not know how to make: a file of nibbles as one
      // is laid out, 35 tracks of 6,656 bytes.
      std::ofstream(sample, std::ios::binary) << std::string(35 * 6656, '\xFF');
    }
    std::optional<std::vector<std::string>> refusals;
    app.openFiles({sample.string()}, [&refusals](const std::vector<std::string>& told) { refusals = told; });
    ASSERT_TRUE(program.frames(2));
    ASSERT_TRUE(refusals);
    EXPECT_EQ(*refusals, std::vector<std::string>{});
    if (extension == "tessan") {
      const auto* windows = dynamic_cast<const k7m::native::WindowSet*>(app.workbench.get());
      ASSERT_NE(windows, nullptr);
      EXPECT_EQ(windows->develop.projectPath, sample.string());
    } else if (extension != "a2state") {
      // A drive the machine reads (booting the disk before) takes it once it stops.
      EXPECT_TRUE(program.runUntil([&] {
        const std::vector<std::string> in = app.media.insertedPaths();
        return std::find(in.begin(), in.end(), sample.string()) != in.end();
      }));
    }
  }
}

// A project named at start wins over the one the settings remember, as a
// named disk does: a good one opens and is remembered in its place; a bad one
// stays named in the Build window with its error, and the settings keep theirs.
TEST(Program, AProjectNamedAtStartWinsOverTheRememberedOne) {
  const fs::path dir = freshFolder("named-project");
  std::ofstream(dir / "old.tessan") << "{\"output\": \"old.bin\"}";
  std::ofstream(dir / "new.tessan") << "{\"output\": \"new.bin\"}";
  std::ofstream(dir / "bad.tessan") << "{\"output\": ";
  const std::string settings = "[Tessan][Settings]\nMachine=apple2e\nDevProject=" + (dir / "old.tessan").string() + "\n";
  for (const char* named : {"new.tessan", "bad.tessan"}) {
    SCOPED_TRACE(named);
    std::ofstream(dir / "layout.ini") << settings;
    const std::string path = (dir / named).string();
    Program program(dir, {path});
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(program.frames(5));
    const auto* windows = dynamic_cast<const k7m::native::WindowSet*>(program.app->workbench.get());
    ASSERT_NE(windows, nullptr);
    EXPECT_EQ(windows->develop.projectPath, path);
    const bool good = std::string(named) == "new.tessan";
    EXPECT_EQ(windows->develop.project.has_value(), good);
    EXPECT_EQ(program.app->settings.devProject, good ? path : (dir / "old.tessan").string());
    EXPECT_TRUE(program.app->settings.showBuild);
    if (!good) program.screenshot("program-named-bad-project");
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
}

namespace {

// What the program writes to standard error while it lives.
class StandardErrorCapture {
 public:
  explicit StandardErrorCapture(const fs::path& file) : path(file) {
    std::fflush(stderr);
    saved = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StandardErrorCapture() { release(); }
  std::string text() {
    release();
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  void release() {
    if (saved < 0) return;
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    saved = -1;
  }
  fs::path path;
  int saved = -1;
};

}  // namespace

// What the user named at start and the program refused is told until the
// user dismisses it, and on standard error: a missing file, a folder named as
// a disk, a file of no known kind, a disk a drive refuses, a file the
// SmartPort refuses.
TEST(Program, ARefusedStartIsToldUntilDismissedAndOnStandardError) {
  const fs::path dir = freshFolder("refused-start");
  fs::create_directory(dir / "x.dsk");
  std::ofstream(dir / "notes.txt") << "Not a disk.\n";
  std::ofstream(dir / "short.dsk") << std::string(1000, 'x');
  std::ofstream(dir / "notes.2mg") << "Not a hard disk.\n";
  StandardErrorCapture errors(dir / "errors.txt");
  Program program(dir, {(dir / "gone.dsk").string(), (dir / "x.dsk").string(), (dir / "notes.txt").string(),
                        (dir / "short.dsk").string(), (dir / "notes.2mg").string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.frames(5));
  App& app = *program.app;
  const std::vector<std::string> told = {"gone.dsk does not exist", "x.dsk is a folder, not a disk image",
                                         "notes.txt is not a disk image"};
  ASSERT_EQ(app.dialogs.openRefusals.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(app.dialogs.openRefusals.begin(), app.dialogs.openRefusals.begin() + 3), told);
  EXPECT_EQ(app.dialogs.openRefusals[3].rfind("Could not load the disk image short.dsk", 0), 0u)
      << app.dialogs.openRefusals[3];
  EXPECT_NE(app.dialogs.openRefusals[4].find("notes.2mg"), std::string::npos) << app.dialogs.openRefusals[4];
  const std::string written = errors.text();
  for (const std::string& line : told) EXPECT_NE(written.find("Tessan: " + line + "\n"), std::string::npos) << written;
  EXPECT_NE(written.find("Tessan: Could not load the disk image short.dsk"), std::string::npos) << written;
  // All of them in one message, which stays until it is dismissed; the
  // drive does not tell its own again.
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(popupsShown(), std::vector<std::string>{"Could Not Open"});
  program.screenshot("program-refused-start");
  program.dismiss();
  ASSERT_TRUE(program.frames(3));
  EXPECT_TRUE(popupsShown().empty());
  EXPECT_FALSE(app.media.diskDrives->errorPending);
}

// Disk images whose bytes are damaged, named at start before a sound disk
// and opened again later, one at a time, through the road every file takes:
// a WOZ whose map sends every track to entries past its table of tracks (its
// checksum made to match), a 2IMG whose header gives a format no 2IMG has,
// and one whose header claims more bytes than come before its data. Each is
// told as damaged in its drive's own words, no drive takes it, and the
// machine starts from the sound disk and goes on reading it.
TEST(Program, DamagedDiskImagesAreRefusedAsDamaged) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  const fs::path woz = tessan::test::testdataPath("disks/dos33-master-woz2.woz");
  const fs::path dos2mg = tessan::test::testdataPath("disks/dos33-disk.2mg");
  const fs::path prodos2mg = tessan::test::testdataPath("disks/prodos-disk.2mg");
  for (const fs::path& p : {master, woz, dos2mg, prodos2mg}) TESSAN_REQUIRE_FILE(p);
  const fs::path dir = freshFolder("damaged-disks");
  std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=apple2e\n\n[TessanSlots][apple2e]\nSlot7=smartport\n\n";
  const fs::path disk = writableCopy(master, dir / "C.dsk");

  std::vector<uint8_t> lostMap = *tessan::test::readBytes(woz);
  const size_t tmap = disktest::findChunk(lostMap, "TMAP");
  ASSERT_NE(tmap, 0u);
  for (size_t q = tmap + 8; q < tmap + 8 + 160; ++q)
    if (lostMap[q] != 0xFF) lostMap[q] = 0xFE;
  disktest::fixCrc(lostMap);
  // A 2IMG of a 5.25-inch disk, which drive 1 would take but for its header.
  std::vector<uint8_t> format7 = *tessan::test::readBytes(dos2mg);
  ASSERT_EQ(format7[12], 0);
  format7[12] = 7;
  std::vector<uint8_t> longHeader = *tessan::test::readBytes(prodos2mg);
  ASSERT_EQ(disktest::get16(longHeader, 8), 64u);
  longHeader[8] = longHeader[9] = 0xFF;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string told;
  } cases[] = {
      {"map.woz", lostMap, "Could not load the disk image map.woz: the WOZ file is damaged or cut short."},
      {"format7.2mg", format7, "Could not load the SmartPort image format7.2mg: its 2IMG header is damaged."},
      {"header.2mg", longHeader, "Could not load the SmartPort image header.2mg: its 2IMG header is damaged."},
  };
  std::vector<std::string> named, told;
  for (const auto& c : cases) {
    std::ofstream(dir / c.name, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    named.push_back((dir / c.name).string());
    told.push_back(c.told);
  }
  named.push_back(disk.string());

  Program program(dir, named);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  const k7m::native::DiskDrives& drives = *app.media.diskDrives;
  const k7m::native::HardDrives& devices = *app.media.hardDrives;
  // What the machine itself holds: the disk in each 5.25-inch drive and the
  // image in each SmartPort device.
  const auto held = [&app] {
    return app.emulation.withMachine([](k7m::host::MachineHost& host) {
      std::vector<std::string> in;
      for (int drive = 0; drive < 2; ++drive)
        in.push_back(host.isDiskInserted(drive) ? std::string(host.diskFilename(drive)) : std::string("-"));
      for (int unit = 0; unit < 2; ++unit)
        in.push_back(host.isBlockImageInserted(unit) ? host.blockImageFilename(unit) : std::string("-"));
      return in;
    });
  };
  const std::vector<std::string> onlyTheSoundDisk = {"C.dsk", "-", "-", "-"};
  const auto onlyTheSoundDiskIsShown = [&] {
    EXPECT_EQ(drives.shownName(0), "C.dsk");
    EXPECT_FALSE(drives.hasDisk(1));
    EXPECT_FALSE(devices.hasDisk(0));
    EXPECT_FALSE(devices.hasDisk(1));
    EXPECT_EQ(held(), onlyTheSoundDisk);
  };
  const auto couldNotOpenIsUp = [] { return popupsShown() == std::vector<std::string>{"Could Not Open"}; };
  ASSERT_TRUE(program.runUntil(couldNotOpenIsUp));
  ASSERT_TRUE(devices.smartPortPresent);
  // Each damaged file is told once, in the one message of what the start
  // refused; the sound disk named after them takes drive 1.
  EXPECT_EQ(app.dialogs.openRefusals, told);
  onlyTheSoundDiskIsShown();
  program.screenshot("program-damaged-disks-at-start");
  program.dismiss();
  ASSERT_TRUE(program.runUntil([] { return popupsShown().empty(); }));
  app.settings.speed = 8;
  app.applySpeed();
  ASSERT_TRUE(program.runUntilShown("DOS VERSION 3.3")) << program.screenText();
  ASSERT_TRUE(program.runUntil([&] { return hasPrompt(program.screenText()) && !drives.drives[0].spinning; }))
      << program.screenText();

  // Opened later, each alone, it would go to the drive a drop would choose:
  // it is refused there in the same words, and the machine runs on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> refusals;
    EXPECT_FALSE(app.placeFiles({(dir / c.name).string()}, false, true, refusals));
    EXPECT_EQ(refusals, std::vector<std::string>{c.told});
    EXPECT_EQ(app.dialogs.openRefusals, std::vector<std::string>{c.told});
    ASSERT_TRUE(program.runUntil(couldNotOpenIsUp));
    onlyTheSoundDiskIsShown();
    EXPECT_EQ(drives.errorText, "");
    EXPECT_EQ(devices.errorText, "");
    program.dismiss();
    ASSERT_TRUE(program.runUntil([] { return popupsShown().empty(); }));
  }
  // DOS still reads the sound disk in drive 1.
  program.paste("CATALOG\r");
  EXPECT_TRUE(program.runUntilShown(" HELLO")) << program.screenText();
  EXPECT_EQ(held(), onlyTheSoundDisk);
}

// A settings file of random bytes (the start of a file a crash filled with
// the wrong blocks) starts the program with its defaults and a message that
// says so and where the file is kept, answered with Return; the file kept
// holds every byte, the settings written at the quit take its place, and the
// next start says nothing.
TEST(Program, ADamagedSettingsFileIsToldOnceAndKept) {
  const fs::path dir = freshFolder("damaged-settings");
  std::string damaged(5000, '\0');
  uint32_t seed = 12345;
  for (char& c : damaged) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  std::ofstream(dir / "layout.ini", std::ios::binary) << damaged;
  const auto contents = [](const fs::path& path) {
    const auto bytes = k7m::native::readFile(path.string());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<unreadable>");
  };
  {
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(program.runUntil([] { return popupsShown() == std::vector<std::string>{"Settings Error"}; }));
    const std::string& told = program.app->dialogs.settingsErrorText;
    EXPECT_NE(told.find(" of the settings in " + (dir / "layout.ini").string() + " could not be read"), std::string::npos)
        << told;
    EXPECT_NE(told.find("kept in " + (dir / "layout-damaged.ini").string()), std::string::npos) << told;
    program.screenshot("program-damaged-settings");
    program.dismiss();
    ASSERT_TRUE(program.runUntil([] { return popupsShown().empty(); }));
    program.app->settings.showDiskDrives = true;
    program.app->settings.speed = 2;
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
  EXPECT_EQ(contents(dir / "layout-damaged.ini"), damaged);
  EXPECT_EQ(k7m::native::firstDamagedSettingsLine(contents(dir / "layout.ini")), 0u);
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.frames(10));
  EXPECT_TRUE(popupsShown().empty());
  EXPECT_EQ(program.app->dialogs.settingsErrorText, "");
  EXPECT_EQ(program.app->settings.speed, 2);
}

// A second start whose files the running program refuses ends with a failure
// status and the reasons on its standard error; the running program shows them.
TEST(Program, ASecondStartWhoseFilesAreRefusedFails) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("second-refused");
  writableCopy(master, dir / "C.dsk");
  Program program(dir, {(dir / "C.dsk").string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.frames(5));
  std::string errors;
  EXPECT_EQ(startAgain(program, dir, {"gone.dsk"}, errors), 1);
  EXPECT_NE(errors.find("Tessan: gone.dsk does not exist"), std::string::npos) << errors;
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(popupsShown(), std::vector<std::string>{"Could Not Open"});
  EXPECT_EQ(startAgain(program, dir, {"C.dsk"}, errors), 1);
  EXPECT_NE(errors.find("Tessan: C.dsk is already in drive 1."), std::string::npos) << errors;
  // What it takes, it takes quietly.
  fs::copy_file(master, dir / "D.dsk");
  EXPECT_EQ(startAgain(program, dir, {"D.dsk"}, errors), 0);
  EXPECT_EQ(errors.find("Tessan:"), std::string::npos) << errors;
  EXPECT_EQ(program.app->media.diskDrives->shownName(1), "D.dsk");
}

namespace {

SDL_Window* sdlWindowOf(const ImGuiViewport* viewport) {
  return SDL_GetWindowFromID(static_cast<Uint32>(reinterpret_cast<intptr_t>(viewport->PlatformHandle)));
}

// The pointer moved on the X display to a point of the desktop, and a click
// there: it reaches whichever of the program's windows the X server finds on
// top under the pointer, as a person's click does. That window, or null.
SDL_Window* clickOnTheDesktop(Program& program, ImVec2 point) {
  SDL_WarpMouseGlobal(static_cast<int>(point.x), static_cast<int>(point.y));
  program.frames(3);
  SDL_Window* window = SDL_GetMouseFocus();
  if (window == nullptr) return nullptr;
  int x = 0, y = 0;
  SDL_GetWindowPosition(window, &x, &y);
  for (const bool down : {true, false}) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = SDL_GetWindowID(window);
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = static_cast<int>(point.x) - x;
    event.button.y = static_cast<int>(point.y) - y;
    SDL_PushEvent(&event);
    program.frames(2);
  }
  return window;
}

// The middle of a question's button, counted from the left along its last
// line of buttons, each `width` points wide.
ImVec2 questionButton(const ImGuiWindow* question, int index, float width = 120.0f) {
  const ImGuiStyle& style = ImGui::GetStyle();
  return ImVec2(question->Pos.x + style.WindowPadding.x + (width + style.ItemSpacing.x) * static_cast<float>(index) +
                    width * 0.5f,
                question->Pos.y + question->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() * 0.5f);
}

// The whole X display as a person sees it, its windows stacked as the X
// server (and the window manager, when there is one) stacks them.
bool saveDisplayPicture(const std::string& name) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  bool saved = false;
  if (image != nullptr) {
    std::vector<uint8_t> rgba(static_cast<size_t>(attributes.width) * attributes.height * 4);
    for (int y = 0; y < attributes.height; ++y)
      for (int x = 0; x < attributes.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        uint8_t* out = &rgba[(static_cast<size_t>(y) * attributes.width + x) * 4];
        out[0] = static_cast<uint8_t>((pixel & image->red_mask) >> 16);
        out[1] = static_cast<uint8_t>((pixel & image->green_mask) >> 8);
        out[2] = static_cast<uint8_t>(pixel & image->blue_mask);
        out[3] = 255;
      }
    saved = k7m::native::savePngFile(screenshotPath(name + ".png"), rgba, attributes.width, attributes.height);
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return saved;
}

// Characters as the keyboard's text reaches the focused field, and Return
// for a line's end.
void typeText(Program& program, const std::string& text) {
  for (const char c : text) {
    if (c == '\n') {
      program.dismiss();
      continue;
    }
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.windowID = SDL_GetWindowID(program.shell->window());
    event.text.text[0] = c;
    SDL_PushEvent(&event);
    program.frames(1);
  }
}

void pressEscape(Program& program) {
  program.key(SDL_SCANCODE_ESCAPE, true);
  program.frames(2);
  program.key(SDL_SCANCODE_ESCAPE, false);
  program.frames(2);
}

const ImGuiWindow* drawnWindow(const char* name) {
  const ImGuiWindow* w = ImGui::FindWindowByName(name);
  return w != nullptr && w->Active ? w : nullptr;
}

// Drags a tool window by its title bar, as a person does, so that its
// top-left corner moves by `by`.
void dragWindow(Program& program, const char* name, ImVec2 by) {
  const ImGuiWindow* w = drawnWindow(name);
  ASSERT_NE(w, nullptr) << name;
  const ImVec2 grip(w->Pos.x + 90.0f, w->Pos.y + w->TitleBarHeight * 0.5f);
  program.drag(grip, grip + by);
}

// A tool window, shown, dragged by the user to a place given from the main
// window's, out past the main window's edge, where it stands in a desktop
// window of its own and stays; that window's viewport, or null.
const ImGuiViewport* toolWindowOut(Program& program, const char* name,
                                   const std::function<ImVec2(const ImGuiViewport* main)>& to) {
  if (!program.runUntil([&] { return drawnWindow(name) != nullptr; }) || !program.settle()) return nullptr;
  dragWindow(program, name, to(ImGui::GetMainViewport()) - drawnWindow(name)->Pos);
  const auto out = [name] {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window->Viewport != ImGui::GetMainViewport() && window->Viewport->PlatformWindowCreated;
  };
  if (!program.runUntil(out)) return nullptr;
  program.frames(10);
  return out() ? ImGui::FindWindowByName(name)->Viewport : nullptr;
}

// The colour of a point of the X display, as a person sees it there.
ImU32 displayPixel(ImVec2 point) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  XImage* image = XGetImage(display, DefaultRootWindow(display), static_cast<int>(point.x), static_cast<int>(point.y),
                            1, 1, AllPlanes, ZPixmap);
  ImU32 colour = 0;
  if (image != nullptr) {
    const unsigned long pixel = XGetPixel(image, 0, 0);
    colour = IM_COL32((pixel & image->red_mask) >> 16, (pixel & image->green_mask) >> 8, pixel & image->blue_mask, 255);
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return colour;
}

bool nearColour(ImU32 a, ImU32 b) {
  for (int shift : {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 12) return false;
  return true;
}

// The question on top, once it is up in a desktop window of its own with the
// keyboard (where a window manager hands it over), as a person meets it:
// apart from the main window and from the tool windows' desktop windows, with
// Dear ImGui's keyboard too, and first under a click at its corner, inside its
// padding. A picture of the display under that name, when one is given. Null
// when it never came up.
ImGuiWindow* questionInFront(Program& program, const std::vector<const ImGuiViewport*>& tools, const std::string& name,
                             const std::string& picture = {}) {
  const bool windowManager = std::getenv("TESSAN_WINDOW_MANAGER") != nullptr;
  ImGuiWindow* question = nullptr;
  const bool up = program.runUntil([&] {
    question = ImGui::GetTopMostPopupModal();
    if (question == nullptr || !question->Viewport->PlatformWindowCreated) return false;
    return !windowManager || SDL_GetKeyboardFocus() == sdlWindowOf(question->Viewport);
  });
  EXPECT_TRUE(up) << name << " never came up with the keyboard";
  if (!up) return nullptr;
  program.frames(5);
  question = ImGui::GetTopMostPopupModal();
  if (question == nullptr) return nullptr;
  EXPECT_EQ(std::string(question->Name).rfind(name, 0), 0u) << question->Name;
  EXPECT_NE(question->Viewport, ImGui::GetMainViewport()) << name << " is drawn into the main window";
  for (const ImGuiViewport* tool : tools) EXPECT_NE(question->Viewport, tool) << name << " is inside a tool window";
  EXPECT_EQ(ImGui::GetCurrentContext()->NavWindow, question);
  if (windowManager) {
    EXPECT_EQ(SDL_GetKeyboardFocus(), sdlWindowOf(question->Viewport));
  }
  if (!picture.empty()) {
    EXPECT_TRUE(saveDisplayPicture(picture));
  }
  EXPECT_EQ(clickOnTheDesktop(program, question->Pos + ImVec2(5, 5)), sdlWindowOf(question->Viewport))
      << "a window of the program lies over " << name;
  return question;
}

}  // namespace

// The 5.25-inch drives reach past the main window's edge, as on a small
// display, and so stand in a desktop window of their own over the main
// window. The quit question still comes up in front of them, with the
// keyboard, and is answered by its buttons, clicked where the person sees
// them: Cancel keeps the program, Quit Anyway ends it.
TEST(Program, TheQuitQuestionComesInFrontOfAToolWindowOfItsOwn) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  Program program(freshFolder("question-in-front"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  App& app = *program.app;
  app.settings.showDiskDrives = true;
  const ImGuiViewport* drives = toolWindowOut(program, "5.25\" Drives###Disk Drives", [](const ImGuiViewport* in) {
    return in->Pos + ImVec2(in->Size.x - 700.0f, in->Size.y * 0.3f);
  });
  ASSERT_NE(drives, nullptr);
  app.media.diskDrives->insertImage(0, "Library.dsk", *tessan::test::readBytes(master), true, "");
  ASSERT_TRUE(guestWritesDrive1(app));

  for (const char* answer : {"Cancel", "Quit Anyway"}) {
    SCOPED_TRACE(answer);
    program.shell->requestQuit();
    ImGuiWindow* question = questionInFront(program, {drives}, "Quit Tessan?",
                                            std::string(answer) == "Cancel" ? "program-quit-question-over-drives" : "");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(popupsShown(), std::vector<std::string>{"Quit Tessan?"});
    const ImVec2 button = questionButton(question, std::string(answer) == "Cancel" ? 1 : 0);
    SDL_Window* questionWindow = sdlWindowOf(question->Viewport);
    SDL_Window* clicked = clickOnTheDesktop(program, button);
    EXPECT_EQ(clicked, questionWindow) << "the click at the question's button reached another window";
    if (std::string(answer) == "Cancel") {
      ASSERT_TRUE(program.frames(3));
      EXPECT_TRUE(popupsShown().empty());
      EXPECT_FALSE(app.dialogs.quitRequested);
    }
  }
  EXPECT_TRUE(app.dialogs.quitRequested);
  EXPECT_FALSE(program.frames(3)) << "Quit Anyway did not end the program";
}

// Where the pointer, moved on the X display, comes to rest over the item
// `id` in `area`, scanned `step` apart (in rows of 8 and 16 across unless
// the item is larger), two frames at each point; or (-1, -1).
ImVec2 pointOnTheDesktop(Program& program, const ImRect& area, ImGuiID id, ImVec2 step = ImVec2(16, 8)) {
  for (float y = area.Min.y + 4; y < area.Max.y; y += step.y)
    for (float x = area.Min.x + 4; x < area.Max.x; x += step.x) {
      SDL_WarpMouseGlobal(static_cast<int>(x), static_cast<int>(y));
      program.frames(2);
      if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
    }
  return ImVec2(-1, -1);
}

// The same among the first `rows` points of `window`.
ImVec2 pointOnTheDesktop(Program& program, const ImGuiWindow* window, ImGuiID id, float rows) {
  if (window == nullptr) return ImVec2(-1, -1);
  const ImRect area = window->Rect();
  return pointOnTheDesktop(program, ImRect(area.Min, ImVec2(area.Max.x, std::min(area.Max.y, area.Min.y + rows))), id);
}

// The CPU debugger reaches past the main window's edge and so stands in a
// desktop window of its own over the main window. Its rule builder, opened from a breakpoint's "Rules…",
// comes up in front of it every time it opens, and its buttons take the
// clicks a person gives where they are seen: Cancel the first time; Clear
// and Apply the second, which empties the breakpoint's condition.
TEST(Program, TheRuleBuilderComesInFrontOfTheDebuggerEachTimeItOpens) {
  Program program(freshFolder("rule-builder-in-front"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  App& app = *program.app;
  auto* windows = dynamic_cast<k7m::native::WindowSet*>(app.workbench.get());
  ASSERT_NE(windows, nullptr);
  app.settings.showDiskDrives = false;
  app.settings.showCpuDebugger = true;
  ASSERT_TRUE(program.runUntil([] {
    const ImGuiWindow* debugger = ImGui::FindWindowByName("CPU Debugger");
    return debugger != nullptr && debugger->Active;
  }));
  const ImGuiViewport* main = ImGui::GetMainViewport();
  ASSERT_TRUE(program.frames(5));
  // Dragged past the main window's right edge, a little: still on the display.
  const ImGuiWindow* shown = ImGui::FindWindowByName("CPU Debugger");
  dragWindow(program, "CPU Debugger",
             ImVec2(main->Pos.x + main->Size.x - shown->Size.x + 40.0f, main->Pos.y + 60.0f) - shown->Pos);
  ASSERT_TRUE(program.runUntil([&] {
    const ImGuiWindow* debugger = ImGui::FindWindowByName("CPU Debugger");
    return debugger->Viewport != main && debugger->Viewport->PlatformWindowCreated;
  }));
  k7m::native::Breakpoint breakpoint;
  breakpoint.start = breakpoint.end = 0x2000;
  breakpoint.condition = "A==1";
  ASSERT_TRUE(windows->cpu.breakpoints.add(breakpoint));
  const uint32_t id = windows->cpu.breakpoints.items.back().id;
  ASSERT_TRUE(program.frames(10));

  const ImGuiStyle& style = ImGui::GetStyle();
  for (const bool apply : {false, true}) {
    SCOPED_TRACE(apply ? "Clear and Apply" : "Cancel");
    const ImGuiWindow* list = nullptr;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      if (w->Active && std::strstr(w->Name, "CPU Debugger/") == w->Name && std::strstr(w->Name, "/##bplist_"))
        list = w;
    }
    ASSERT_NE(list, nullptr);
    // An inactive window shows no hover: the debugger is brought forward first.
    clickOnTheDesktop(program, Program::titleOf("CPU Debugger"));
    const int key = static_cast<int>(id);
    const ImVec2 rules =
        pointOnTheDesktop(program, list, ImHashStr("Rules\xE2\x80\xA6", 0, ImHashData(&key, sizeof key, list->ID)), 40);
    ASSERT_GE(rules.x, 0.0f) << "no Rules… button under the pointer";
    clickOnTheDesktop(program, rules);
    ImGuiWindow* builder = nullptr;
    ASSERT_TRUE(program.runUntil([&] {
      builder = ImGui::GetTopMostPopupModal();
      return builder != nullptr && builder->Viewport->PlatformWindowCreated;
    }));
    ASSERT_TRUE(program.frames(5));
    builder = ImGui::GetTopMostPopupModal();
    ASSERT_NE(builder, nullptr);
    EXPECT_NE(builder->Viewport, main) << "drawn in the main window, under the debugger";
    if (apply) {
      EXPECT_TRUE(saveDisplayPicture("program-rule-builder-over-debugger"));
    }
    // The buttons on its last line: Clear at the left, Cancel and Apply at the right.
    const float y = builder->Pos.y + builder->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() * 0.5f;
    const float right = builder->Pos.x + builder->Size.x - style.WindowPadding.x;
    const ImVec2 clear(builder->Pos.x + style.WindowPadding.x + 45.0f, y), cancel(right - 141.0f, y);
    SDL_Window* builderWindow = sdlWindowOf(builder->Viewport);
    if (apply) {
      EXPECT_EQ(clickOnTheDesktop(program, clear), builderWindow) << "the click at Clear reached another window";
      // With no rules left the builder is shorter: Apply is sought where it now stands.
      ASSERT_TRUE(program.frames(3));
      builder = ImGui::GetTopMostPopupModal();
      ASSERT_NE(builder, nullptr);
      const ImVec2 applyNow(builder->Pos.x + builder->Size.x - style.WindowPadding.x - 45.0f,
                            builder->Pos.y + builder->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() * 0.5f);
      EXPECT_EQ(clickOnTheDesktop(program, applyNow), builderWindow) << "the click at Apply reached another window";
    } else {
      EXPECT_EQ(clickOnTheDesktop(program, cancel), builderWindow) << "the click at Cancel reached another window";
    }
    ASSERT_TRUE(program.frames(3));
    EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr) << "the rule builder is still open";
    if (ImGui::GetTopMostPopupModal() != nullptr) {
      program.key(SDL_SCANCODE_ESCAPE, true);
      program.frames(2);
      program.key(SDL_SCANCODE_ESCAPE, false);
      program.frames(2);
    }
    EXPECT_EQ(windows->cpu.breakpoints.find(id)->condition, apply ? "" : "A==1");
  }
}

// The CPU debugger's trace tab, found by a click on its tab; its Copy puts
// the trace on the desktop's clipboard and its Save… writes it to the file
// the program's own file panel names: the text as the tab shows it, a line
// to each instruction, oldest first, in the tab's columns. A save the file
// system refuses says why.
TEST(Program, TheTraceIsCopiedAndSavedAsTheTabShowsIt) {
  const fs::path dir = freshFolder("trace-copy-save");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  auto* windows = dynamic_cast<k7m::native::WindowSet*>(app.workbench.get());
  ASSERT_NE(windows, nullptr);
  k7m::native::CpuDebugger& cpu = windows->cpu;
  app.settings.showDiskDrives = false;
  app.settings.showCpuDebugger = true;
  ASSERT_TRUE(program.runUntil([] { return drawnWindow("CPU Debugger") != nullptr; }));
  ASSERT_TRUE(program.runMachine(0.3));
  ASSERT_TRUE(program.settle());
  // $0300 LDX #$02 / DEX / BNE $0302 / LDA $0390 / LDX #$60 / LDA $C08C,X,
  // stepped through with the trace recording, from registers set by hand:
  // a name longer than its column, and the disk card's register that the
  // slot in X reaches.
  const uint8_t code[] = {0xA2, 0x02, 0xCA, 0xD0, 0xFD, 0xAD, 0x90, 0x03, 0xA2, 0x60, 0xBD, 0x8C, 0xC0};
  cpu.symbols.setLabel(0x0390, "THE_COUNT_OF_THE_PASSES");
  app.emulation.withMachine([&](k7m::host::MachineHost& host) {
    host.setPaused(true);
    for (size_t i = 0; i < sizeof code; ++i) host.pokeSpace(host.memorySpaces()[0], 0x0300 + uint32_t(i), code[i]);
    host.pokeSpace(host.memorySpaces()[0], 0x0390, 0x42);
    using R = k7m::host::CpuRegister;
    for (const auto& [r, value] : {std::pair{R::A, 0x11u}, {R::X, 0x00u}, {R::Y, 0x22u}, {R::S, 0xF0u},
                                   {R::P, 0x31u}, {R::PC, 0x0300u}})
      host.setRegister(r, value);
    k7m::MachineDebug& debug = *host.debug();
    debug.traceNext = debug.traceCount = 0;
    debug.tracing = true;
    for (int i = 0; i < 8; ++i) host.stepInstruction();
    debug.tracing = false;
    return 0;
  });
  ASSERT_TRUE(program.frames(3));

  // The panel's body, and the strip of tabs above it.
  const auto body = [] {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && std::strstr(w->Name, "CPU Debugger/") == w->Name && std::strstr(w->Name, "/##panelbody"))
        return w;
    return static_cast<ImGuiWindow*>(nullptr);
  };
  ASSERT_NE(body(), nullptr);
  clickOnTheDesktop(program, Program::titleOf("CPU Debugger"));
  {
    const ImGuiWindow* panel = body();
    const ImGuiID tab = ImHashStr("##tab", 0, ImHashStr("Trace", 0, panel->ParentWindow->ID));
    const float strip = ImGui::GetFrameHeight() + 30.0f;
    const ImVec2 at = pointOnTheDesktop(
        program, ImRect(ImVec2(panel->Pos.x - 12.0f, panel->Pos.y - strip), ImVec2(panel->Pos.x + panel->Size.x, panel->Pos.y)),
        tab, ImVec2(12, 6));
    ASSERT_GE(at.x, 0.0f) << "no Trace tab under the pointer";
    clickOnTheDesktop(program, at);
    ASSERT_TRUE(program.frames(2));
    ASSERT_EQ(cpu.panelTab, 3);
  }
  const auto button = [&](const char* label) {
    const ImGuiWindow* panel = body();
    return pointOnTheDesktop(program, panel, ImHashStr(label, 0, panel->ID), ImGui::GetFrameHeight() + 4.0f);
  };
  // What the tab shows: the cycle stamps apart by each instruction's
  // cycles, and after them the columns.
  const std::vector<std::string> rows = {
      "0300  LDX  #$02                A=11 X=00 Y=22 SP=F0  nv-BdizC",
      "0302  DEX                      A=11 X=02 Y=22 SP=F0  nv-BdizC",
      "0303  BNE  $0302               A=11 X=01 Y=22 SP=F0  nv-BdizC",
      "0302  DEX                      A=11 X=01 Y=22 SP=F0  nv-BdizC",
      "0303  BNE  $0302               A=11 X=00 Y=22 SP=F0  nv-BdiZC",
      "0305  LDA  THE_COUNT_OF_THE_PASSES A=11 X=00 Y=22 SP=F0  nv-BdiZC",
      "0308  LDX  #$60                A=42 X=00 Y=22 SP=F0  nv-BdizC",
      "030A  LDA  Q6L,X               A=42 X=60 Y=22 SP=F0  nv-BdizC",
  };
  const auto expectTheTrace = [&rows](const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), rows.size()) << text;
    EXPECT_EQ(text.back(), '\n');
    const unsigned cycles[] = {2, 2, 3, 2, 2, 4, 2};
    for (size_t i = 0; i < lines.size(); ++i) {
      ASSERT_GT(lines[i].size(), 12u) << lines[i];
      EXPECT_EQ(lines[i].substr(12), rows[i]) << "line " << i;
      EXPECT_EQ(lines[i].substr(10, 2), "  ") << lines[i];
      if (i > 0) {
        EXPECT_EQ(std::stoul(lines[i].substr(0, 10)) - std::stoul(lines[i - 1].substr(0, 10)), cycles[i - 1])
            << "line " << i;
      }
    }
  };

  SDL_SetClipboardText("");
  const ImVec2 copy = button("Copy");
  ASSERT_GE(copy.x, 0.0f) << "no Copy button under the pointer";
  clickOnTheDesktop(program, copy);
  char* clipboard = SDL_GetClipboardText();
  ASSERT_NE(clipboard, nullptr);
  const std::string copied = clipboard;
  SDL_free(clipboard);
  expectTheTrace(copied);
  EXPECT_EQ(cpu.traceMessage, "Copied 8 instructions");

  const ImVec2 save = button("Save\xE2\x80\xA6");
  ASSERT_GE(save.x, 0.0f) << "no Save… button under the pointer";
  const auto saveAs = [&](const std::string& name) {
    clickOnTheDesktop(program, save);
    if (!program.runUntil([&] { return app.fileDialog.showing(); })) return false;
    program.screenshot("program-trace-save-panel");
    app.fileDialog.enter(dir.string());
    app.fileDialog.name = name;
    const bool chosen = app.fileDialog.confirmName();
    program.frames(2);
    return chosen;
  };
  ASSERT_TRUE(saveAs("run.txt"));
  std::ifstream file(dir / "run.txt", std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, copied);
  EXPECT_EQ(cpu.traceMessage, "Saved 8 instructions");

  fs::create_directory(dir / "Taken.txt");
  ASSERT_TRUE(saveAs("Taken.txt"));
  EXPECT_EQ(cpu.traceMessage, "Could not write the file: it is a folder");
  program.screenshot("program-trace-tab");
  // Clear empties the trace and what was said of it; with nothing to copy,
  // a click on Copy does nothing.
  const ImVec2 clear = button("Clear");
  ASSERT_GE(clear.x, 0.0f) << "no Clear button under the pointer";
  clickOnTheDesktop(program, clear);
  EXPECT_EQ(cpu.traceMessage, "");
  EXPECT_EQ(app.emulation.withMachine([](k7m::host::MachineHost& host) { return host.debug()->traceCount; }), 0u);
  SDL_SetClipboardText("kept");
  clickOnTheDesktop(program, copy);
  clipboard = SDL_GetClipboardText();
  ASSERT_NE(clipboard, nullptr);
  EXPECT_STREQ(clipboard, "kept");
  SDL_free(clipboard);
  EXPECT_EQ(cpu.traceMessage, "");
}

// Every kind of question comes up in a desktop window of its own in front of
// the main window and of the tool windows that stand in desktop windows of
// their own, and takes the keyboard: a drive panel's question and the save
// panel it leads to, a question the console asks from its own desktop window,
// and one of the main window's while a tool window is in front of it. A click
// where the person sees each question reaches it.
TEST(Program, EveryQuestionComesInFrontWithTheKeyboard) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  Program program(freshFolder("questions-in-front"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  App& app = *program.app;
  const ImGuiViewport* main = ImGui::GetMainViewport();
  std::vector<const ImGuiViewport*> tools;

  // The drives reach past the main window's right edge.
  app.settings.showDiskDrives = true;
  const ImGuiViewport* drives = toolWindowOut(program, "5.25\" Drives###Disk Drives", [](const ImGuiViewport* in) {
    return in->Pos + ImVec2(in->Size.x - 700.0f, in->Size.y * 0.3f);
  });
  ASSERT_NE(drives, nullptr);
  tools.push_back(drives);
  app.media.diskDrives->insertImage(0, "Library.dsk", *tessan::test::readBytes(master), true, "");
  ASSERT_TRUE(guestWritesDrive1(app));
  // The drive at rest, which the boot firmware would turn to read the disk:
  // an eject waits for a drive in use.
  const auto driveAtRest = [&app](bool still) {
    app.emulation.withMachine([still](k7m::host::MachineHost& host) {
      host.setPaused(still);
      if (still) host.diskController()->stopMotor();
      return 0;
    });
  };
  driveAtRest(true);
  // The drive's own question, as its Eject button asks it, and the save
  // panel its Save button opens.
  app.media.diskDrives->requestEject(0);
  questionInFront(program, tools, "Save Disk", "program-eject-question-in-front");
  const ImGuiWindow* eject = ImGui::GetTopMostPopupModal();
  ASSERT_NE(eject, nullptr);
  clickOnTheDesktop(program, questionButton(eject, 0, 110.0f));
  questionInFront(program, tools, "Save the disk", "program-save-panel-in-front");
  pressEscape(program);
  ASSERT_TRUE(program.frames(3));
  EXPECT_TRUE(popupsShown().empty());
  driveAtRest(false);

  // The console, over the middle of the main window, where a question
  // comes up, and out past its right edge, asks about a breakpoint's
  // condition.
  app.menuChosen("debug.console");
  ASSERT_TRUE(program.frames(3));
  ImGui::SetWindowSize("Console", ImVec2(main->Size.x * 0.75f, 420.0f));
  const ImGuiViewport* console = toolWindowOut(
      program, "Console", [](const ImGuiViewport* in) { return in->GetCenter() - ImVec2(200.0f, 210.0f); });
  ASSERT_NE(console, nullptr);
  tools.push_back(console);
  // Its command line, at the foot of the window, clicked for the keyboard.
  const ImGuiWindow* consoleWindow = ImGui::FindWindowByName("Console");
  clickOnTheDesktop(program, consoleWindow->Pos + ImVec2(consoleWindow->Size.x * 0.5f,
                                                         consoleWindow->Size.y - ImGui::GetFrameHeight()));
  typeText(program, "bp 300 if X==2\n");
  typeText(program, "bp 300 if A==1\n");
  EXPECT_TRUE(saveDisplayPicture("program-console-typed"));
  questionInFront(program, tools, "##replacecondition", "program-console-question-in-front");
  pressEscape(program);
  ASSERT_TRUE(program.frames(3));
  EXPECT_TRUE(popupsShown().empty());

  // The console's window is clicked to the front, over the main window; the
  // settings' save fails meanwhile.
  EXPECT_EQ(clickOnTheDesktop(program, Program::titleOf("Console")), sdlWindowOf(consoleWindow->Viewport));
  k7m::native::limitWritesForTesting(0);
  EXPECT_FALSE(app.saveSettings());
  k7m::native::limitWritesForTesting(std::nullopt);
  questionInFront(program, tools, "Settings Error", "program-settings-error-over-console");
  program.dismiss();
  EXPECT_TRUE(popupsShown().empty());
}

// The notice of a disk put in a drive shows over the middle of the screen,
// in front of the drives that stand there in a desktop window of their own,
// rather than under them, and leaves the keyboard where it was.
TEST(Program, TheNoticeShowsInFrontOfAToolWindowOverTheScreen) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("notice-in-front");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  App& app = *program.app;
  const ImGuiViewport* main = ImGui::GetMainViewport();
  app.settings.showDiskDrives = true;
  // Over the middle of the main window and out past its right edge.
  const ImGuiViewport* drives = toolWindowOut(program, "5.25\" Drives###Disk Drives", [](const ImGuiViewport* in) {
    return in->GetCenter() - ImVec2(150.0f, 120.0f);
  });
  ASSERT_NE(drives, nullptr);
  const ImGuiWindow* drivesWindow = ImGui::FindWindowByName("5.25\" Drives###Disk Drives");
  SDL_Window* keyboard = SDL_GetKeyboardFocus();
  // Opened as the file manager opens it.
  app.openFiles({writableCopy(master, dir / "Library.dsk").string()}, nullptr);
  ImGuiWindow* notice = nullptr;
  ASSERT_TRUE(program.runUntil([&] {
    notice = ImGui::FindWindowByName("##Notice");
    return notice != nullptr && notice->Active && notice->Viewport->PlatformWindowCreated;
  })) << "no notice came up in a window of its own";
  ASSERT_TRUE(program.frames(5));
  EXPECT_NE(app.dialogs.noticeText.find("Library.dsk is in Drive"), std::string::npos) << app.dialogs.noticeText;
  EXPECT_NE(notice->Viewport, main);
  EXPECT_NE(notice->Viewport, drives);
  EXPECT_TRUE(ImRect(drivesWindow->Pos, drivesWindow->Pos + drivesWindow->Size).Overlaps(notice->Rect()))
      << "the drives do not stand where the notice shows";
  // Where a window manager hands the focus out; with none, SDL gives every
  // window it shows the focus itself.
  if (std::getenv("TESSAN_WINDOW_MANAGER") != nullptr) {
    EXPECT_EQ(SDL_GetKeyboardFocus(), keyboard) << "the notice took the keyboard";
  }
  EXPECT_TRUE(saveDisplayPicture("program-notice-over-drives"));
  ImVec4 accent = ImGui::GetStyle().Colors[ImGuiCol_CheckMark];
  accent.w = 1.0f;
  const ImU32 seen = displayPixel(notice->Pos + ImVec2(3, 3));
  EXPECT_TRUE(nearColour(seen, ImGui::ColorConvertFloat4ToU32(accent)))
      << "the notice's corner shows " << std::hex << seen << ", not its colour";
}

// A DOS 3.3 program saving file after file until a key is pressed, and a
// disk handed over by a second start for its drive meanwhile: the disk goes
// in once the drive has stopped, every save ends whole on the disk it began
// on, and the disk handed over is not written to. Kept waiting two seconds
// (on the panel's clock), the user is asked, in words that say the machine
// writes; Wait leaves the disk to go in when the drive next rests, as the notice
// says.
TEST(Program, ADiskHandedOverWhileTheDriveWritesGoesInOnceItStops) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("drive-in-use");
  const fs::path work = writableCopy(master, dir / "Work.dsk");
  for (const char* name : {"Spare.dsk", "Other.dsk", "Third.dsk"}) writableCopy(master, dir / name);
  const std::vector<uint8_t> original = *tessan::test::readBytes(master);
  // Both drives full: a disk handed over goes to drive 1.
  Program program(dir, {work.string(), (dir / "Spare.dsk").string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  k7m::native::DiskDrives& drives = *app.media.diskDrives;
  double clock = 0.0;
  drives.clock = [&clock] { return clock; };
  app.settings.speed = 8;
  app.applySpeed();
  ASSERT_TRUE(program.runUntilShown("DOS VERSION 3.3")) << program.screenText();
  ASSERT_TRUE(program.runUntil([&] { return hasPrompt(program.screenText()); })) << program.screenText();
  program.paste("10 FOR I = 1 TO 12: PRINT CHR$(4);\"SAVE F\";I: NEXT: IF PEEK(-16384) < 128 THEN 10\r");
  const auto keepSaving = [&] {
    program.paste("RUN\r");
    return program.runUntil([&] { return drives.drives[0].spinning && drives.drives[0].writing; });
  };
  const auto stopSaving = [&] {
    program.paste("\r");
    return program.runUntil([&] { return hasPrompt(program.screenText()) && !drives.drives[0].spinning; });
  };
  const auto wholeAndSaved = [&] {
    const std::vector<uint8_t> bytes = *tessan::test::readBytes(work);
    EXPECT_EQ(tessan::test::dos33Fault(bytes), "");
    const std::vector<std::string> names = tessan::test::dos33Names(bytes);
    for (int i = 1; i <= 12; ++i)
      EXPECT_NE(std::find(names.begin(), names.end(), std::string("F") + std::to_string(i)), names.end()) << i;
    EXPECT_NE(std::find(names.begin(), names.end(), "HELLO"), names.end());
  };
  std::string errors;

  ASSERT_TRUE(keepSaving());
  EXPECT_EQ(startAgain(program, dir, {"Other.dsk"}, errors), 0) << errors;
  EXPECT_EQ(app.dialogs.noticeText, "Other.dsk goes into Drive 1 when the drive next rests");
  ASSERT_TRUE(program.frames(20));
  EXPECT_EQ(drives.shownName(0), "Work.dsk");
  ASSERT_TRUE(stopSaving()) << program.screenText();
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(drives.shownName(0), "Other.dsk");
  EXPECT_EQ(app.dialogs.noticeText, "Other.dsk is in Drive 1");
  wholeAndSaved();
  EXPECT_EQ(*tessan::test::readBytes(dir / "Other.dsk"), original);

  // Work.dsk back in drive 1, saving again; a disk handed over that has
  // waited two seconds brings the question, and Wait leaves it waiting.
  drives.insertFile(0, work.string());
  ASSERT_EQ(drives.shownName(0), "Work.dsk");
  ASSERT_TRUE(keepSaving());
  EXPECT_EQ(startAgain(program, dir, {"Third.dsk"}, errors), 0) << errors;
  ASSERT_TRUE(program.frames(3));
  EXPECT_TRUE(popupsShown().empty());
  // The question says writing once a write has landed since the hand-over;
  // how soon one lands after it depends on where the loop was.
  ASSERT_TRUE(program.runUntil([&] { return drives.writtenWhileWaiting(0); }));
  clock += 2.0;
  ASSERT_TRUE(program.runUntil([] { return !popupsShown().empty(); }));
  ASSERT_EQ(popupsShown(), std::vector<std::string>{"Drive In Use"});
  EXPECT_TRUE(drives.drives[0].spinning);
  EXPECT_EQ(drives.inUseWords(0).question, "The Apple II is writing to drive 1. Replace its disk now?");
  program.screenshot("program-drive-in-use");
  const ImGuiWindow* question = ImGui::GetTopMostPopupModal();
  ASSERT_NE(question, nullptr);
  clickOnTheDesktop(program, questionButton(question, 1, 110.0f));
  ASSERT_TRUE(program.frames(3));
  EXPECT_TRUE(popupsShown().empty());
  EXPECT_TRUE(drives.waitsFor(0)) << "Wait threw the disk away";
  EXPECT_EQ(app.dialogs.noticeText, "Third.dsk goes into Drive 1 when the drive next rests");
  ASSERT_TRUE(stopSaving()) << program.screenText();
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(drives.shownName(0), "Third.dsk");
  EXPECT_EQ(app.dialogs.noticeText, "Third.dsk is in Drive 1");
  wholeAndSaved();
  EXPECT_EQ(*tessan::test::readBytes(dir / "Third.dsk"), original);
}

// The question about a disk waiting for a drive the machine keeps reading
// says it reads: Escape and Return wait as Wait does, the disk going in once
// the drive stops; a question left open closes itself once the drive stops
// and the disk has gone in; Replace Now puts the disk in at once, the drive
// still turning. The machine only reads, so every disk stays as it was.
TEST(Program, TheDriveInUseQuestionIsAnsweredEveryWayAndClosesWhenTheDriveStops) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("drive-in-use-answers");
  const fs::path work = writableCopy(master, dir / "Work.dsk");
  for (const char* name : {"Spare.dsk", "A.dsk", "B.dsk", "C.dsk"}) writableCopy(master, dir / name);
  // Another disk of the same name as the one in drive 1.
  fs::create_directory(dir / "other");
  writableCopy(master, dir / "other/Work.dsk");
  const std::vector<uint8_t> original = *tessan::test::readBytes(master);
  // Both drives full: a disk handed over goes to drive 1.
  Program program(dir, {work.string(), (dir / "Spare.dsk").string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  k7m::native::DiskDrives& drives = *app.media.diskDrives;
  double clock = 0.0;
  drives.clock = [&clock] { return clock; };
  app.settings.speed = 8;
  app.applySpeed();
  ASSERT_TRUE(program.runUntilShown("DOS VERSION 3.3")) << program.screenText();
  ASSERT_TRUE(program.runUntil([&] { return hasPrompt(program.screenText()); })) << program.screenText();
  program.paste("10 PRINT CHR$(4);\"VERIFY HELLO\": IF PEEK(-16384) < 128 THEN 10\r");
  // The line typed in full, and the drive come to rest after the start: what
  // turns it next is the program.
  ASSERT_TRUE(program.runUntil([&] {
    return program.screenText().find("128 THEN 10") != std::string::npos && !drives.drives[0].spinning;
  })) << program.screenText();
  const auto keepReading = [&] {
    program.paste("RUN\r");
    return program.runUntil([&] { return drives.drives[0].spinning; });
  };
  const auto stopReading = [&] {
    program.paste("\r");
    return program.runUntil([&] { return hasPrompt(program.screenText()) && !drives.drives[0].spinning; });
  };
  std::string errors;
  // A disk handed over by a second start, and the question two seconds on.
  const auto handOver = [&](const char* name) {
    EXPECT_EQ(startAgain(program, dir, {name}, errors), 0) << errors;
    EXPECT_TRUE(program.frames(3));
    EXPECT_TRUE(popupsShown().empty());
    EXPECT_TRUE(drives.waitsFor(0));
    clock += 2.0;
    return program.runUntil([] { return popupsShown() == std::vector<std::string>{"Drive In Use"}; });
  };

  const struct {
    const char* key;
    const char* name;
    std::function<void()> press;
    fs::path goesIn;
  } waits[] = {
      {"Escape", "other/Work.dsk", [&] { pressEscape(program); }, dir / "other/Work.dsk"},
      {"Return", "A.dsk", [&] { program.dismiss(); }, dir / "A.dsk"},
  };
  for (const auto& wait : waits) {
    SCOPED_TRACE(wait.key);
    if (drives.filePath(0) != work.string()) drives.insertFile(0, work.string());
    ASSERT_EQ(drives.filePath(0), work.string());
    ASSERT_TRUE(keepReading());
    ASSERT_TRUE(handOver(wait.name)) << program.screenText();
    EXPECT_EQ(drives.inUseWords(0).question, "The Apple II is reading drive 1. Replace its disk now?");
    EXPECT_EQ(app.dialogs.noticeText,
              fs::path(wait.name).filename().string() + " goes into Drive 1 when the drive next rests");
    wait.press();
    EXPECT_TRUE(popupsShown().empty());
    // Waiting, or in once the drive stopped (the key may end the program).
    EXPECT_TRUE(drives.waitsFor(0) || drives.filePath(0) == wait.goesIn.string()) << "the disk was thrown away";
    ASSERT_TRUE(stopReading()) << program.screenText();
    ASSERT_TRUE(program.frames(3));
    EXPECT_EQ(drives.filePath(0), wait.goesIn.string());
  }
  drives.insertFile(0, work.string());

  ASSERT_TRUE(keepReading());
  ASSERT_TRUE(handOver("B.dsk"));
  ASSERT_TRUE(stopReading()) << program.screenText();
  ASSERT_TRUE(program.runUntil([] { return popupsShown().empty(); })) << "the question stayed";
  EXPECT_EQ(drives.shownName(0), "B.dsk");
  EXPECT_EQ(app.dialogs.noticeText, "B.dsk is in Drive 1");

  drives.insertFile(0, work.string());
  ASSERT_EQ(drives.shownName(0), "Work.dsk");
  ASSERT_TRUE(keepReading());
  ASSERT_TRUE(handOver("C.dsk"));
  // Where the question stands once it has settled.
  ASSERT_TRUE(program.frames(10));
  const ImGuiWindow* question = ImGui::GetTopMostPopupModal();
  ASSERT_NE(question, nullptr);
  clickOnTheDesktop(program, questionButton(question, 0, 110.0f));
  ASSERT_TRUE(program.frames(3));
  EXPECT_TRUE(popupsShown().empty());
  EXPECT_EQ(drives.shownName(0), "C.dsk");
  EXPECT_TRUE(drives.drives[0].spinning);
  ASSERT_TRUE(stopReading()) << program.screenText();
  for (const char* name : {"Work.dsk", "other/Work.dsk", "A.dsk", "B.dsk", "C.dsk"})
    EXPECT_EQ(*tessan::test::readBytes(dir / name), original) << name;
}

// ProDOS, started from SmartPort device 1, keeps its volume's state in
// memory however long the device is quiet. A hard-disk image handed over by a
// second start goes to a device the system has not used (device 2, whose
// image it has not read); for a device it uses the question comes at once,
// with the warning. Return waits: the image goes in once the machine is
// reset, and quitting meanwhile names it.
TEST(Program, AHardDiskImageForADeviceProDOSUsesAsksFirstOrGoesToAFreeDevice) {
  const fs::path prodos = tessan::test::testdataPath("disks/prodos-2.4.3.po");
  TESSAN_REQUIRE_FILE(prodos);
  const fs::path dir = freshFolder("smartport-in-use");
  std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=apple2e\n\n[TessanSlots][apple2e]\nSlot7=smartport\n\n";
  for (const char* name : {"Boot.hdv", "Other.hdv", "Third.hdv", "Fourth.hdv"}) writableCopy(prodos, dir / name);
  const std::vector<uint8_t> original = *tessan::test::readBytes(prodos);
  Program program(dir, {(dir / "Boot.hdv").string(), (dir / "Other.hdv").string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  k7m::native::HardDrives& devices = *app.media.hardDrives;
  ASSERT_TRUE(program.runUntilShown("BITSY  BYE")) << program.screenText();
  ASSERT_TRUE(program.frames(10));
  ASSERT_TRUE(devices.usedByMachine(0));
  ASSERT_FALSE(devices.usedByMachine(1));
  std::string errors;

  // Device 2 holds an image the system has not read: the image handed over
  // goes there at once, and device 1 keeps the boot volume.
  EXPECT_EQ(startAgain(program, dir, {"Third.hdv"}, errors), 0) << errors;
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(devices.shownName(0), "Boot.hdv");
  EXPECT_EQ(devices.shownName(1), "Third.hdv");
  EXPECT_TRUE(popupsShown().empty());
  EXPECT_EQ(app.dialogs.noticeText, "Third.hdv is in SmartPort device 2");
  // BASIC.SYSTEM, chosen in Bitsy Bye, catalogues device 2.
  const auto key = [&](int code) {
    app.emulation.withMachine([code](k7m::host::MachineHost& host) {
      host.handleRawKeyDown(code, false, false, false, false, false, 0);
      host.handleRawKeyUp(code, false, false, false, false, 0);
      return 0;
    });
    return program.runMachine(0.25);
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(key(40));  // down to BASIC.SYSTEM
  ASSERT_TRUE(key(13));
  ASSERT_TRUE(program.runUntil([&] { return hasPrompt(program.screenText()); })) << program.screenText();
  EXPECT_FALSE(devices.usedByMachine(1));
  program.paste("CAT ,S7,D2\r");
  ASSERT_TRUE(program.runUntil([&] { return devices.usedByMachine(1); })) << program.screenText();

  // Both in use: the question comes at once, and nothing goes in.
  EXPECT_EQ(startAgain(program, dir, {"Fourth.hdv"}, errors), 0) << errors;
  ASSERT_TRUE(program.runUntil([] { return popupsShown() == std::vector<std::string>{"Drive In Use"}; }));
  ASSERT_TRUE(program.frames(5));
  EXPECT_EQ(devices.shownName(0), "Boot.hdv");
  EXPECT_TRUE(devices.waitsFor(0));
  const auto words = devices.inUseWords(0);
  EXPECT_NE(words.question.find("has used SmartPort device 1"), std::string::npos) << words.question;
  EXPECT_NE(words.answers.find("may be damaged"), std::string::npos) << words.answers;
  program.screenshot("program-smartport-in-use");
  program.dismiss();
  ASSERT_TRUE(program.frames(3));
  EXPECT_TRUE(popupsShown().empty());
  EXPECT_TRUE(devices.waitsFor(0)) << "Return threw the image away";
  EXPECT_EQ(app.dialogs.noticeText,
            "Fourth.hdv goes into SmartPort device 1 once the Apple II is reset or switched off");
  program.runMachine(2.0);
  EXPECT_EQ(devices.shownName(0), "Boot.hdv");

  // Quitting now would leave it out: the quit question says so.
  program.shell->requestQuit();
  ASSERT_TRUE(program.frames(3));
  ASSERT_EQ(popupsShown(), std::vector<std::string>{"Quit Tessan?"});
  EXPECT_EQ(app.dialogs.quitWaiting,
            std::vector<std::string>{
                "Fourth.hdv, waiting to go into SmartPort device 1 once the Apple II is reset or switched off"});
  program.screenshot("program-quit-with-a-disk-waiting");
  pressEscape(program);
  EXPECT_TRUE(popupsShown().empty());

  // Control-Reset ends the system's use of its volumes: the image goes in,
  // and the one taken out is as ProDOS left it.
  app.menuChosen("machine.ctrlreset");
  ASSERT_TRUE(program.runUntil([&] { return devices.shownName(0) == "Fourth.hdv"; }));
  EXPECT_FALSE(devices.waitsFor(0));
  EXPECT_EQ(app.dialogs.noticeText, "Fourth.hdv is in SmartPort device 1");
  app.writeBackMedia();
  for (const char* name : {"Boot.hdv", "Other.hdv", "Fourth.hdv"}) {
    const std::vector<uint8_t> bytes = *tessan::test::readBytes(dir / name);
    EXPECT_EQ(k7m::native::summariseVolume(bytes.data(), bytes.size(), 0).fileCount, 17) << name;
  }
  EXPECT_EQ(*tessan::test::readBytes(dir / "Fourth.hdv"), original);
}

// Two disks handed over together for two drives whose disks have changes in
// no file: the question about drive 1's disk comes first, and the one about
// drive 2's once it is answered, each bringing its own disk in.
TEST(Program, TwoDisksHandedOverForTwoChangedDisksAskAboutEachInTurn) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("two-save-questions");
  for (const char* name : {"A.dsk", "B.dsk"}) writableCopy(master, dir / name);
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.frames(5));
  App& app = *program.app;
  k7m::native::DiskDrives& drives = *app.media.diskDrives;
  const std::vector<uint8_t> bytes = *tessan::test::readBytes(master);
  for (int drive = 0; drive < 2; ++drive) drives.insertImage(drive, drive == 0 ? "One.dsk" : "Two.dsk", bytes, true, "");
  // Started from drive 1, and come to rest: the disks handed over are asked
  // about at once, drive 1's first.
  app.settings.speed = 8;
  app.applySpeed();
  ASSERT_TRUE(program.runUntilShown("DOS VERSION 3.3")) << program.screenText();
  ASSERT_TRUE(program.runUntil([&] { return hasPrompt(program.screenText()) && !drives.drives[0].spinning; }));
  for (int drive = 0; drive < 2; ++drive) {
    ASSERT_TRUE(app.emulation.withMachine([drive](k7m::host::MachineHost& host) {
      std::vector<uint8_t> data(256, 0xA5);
      return host.diskController()->getMutableDiskImage(drive)->writeSectorData(17 * 4096, data.data(), 256);
    }));
  }
  std::string errors;
  EXPECT_EQ(startAgain(program, dir, {"A.dsk", "B.dsk"}, errors), 0) << errors;
  for (int drive = 0; drive < 2; ++drive) {
    SCOPED_TRACE(drive);
    ASSERT_TRUE(program.runUntil([] { return popupsShown() == std::vector<std::string>{"Save Disk"}; }));
    ASSERT_TRUE(program.frames(5));
    EXPECT_EQ(drives.promptDrive, drive);
    EXPECT_TRUE(drives.pendingInsert != nullptr);
    if (drive == 1) program.screenshot("program-second-save-question");
    const ImGuiWindow* question = ImGui::GetTopMostPopupModal();
    ASSERT_NE(question, nullptr);
    clickOnTheDesktop(program, questionButton(question, 1, 110.0f));  // Don't Save
    ASSERT_TRUE(program.frames(3));
    EXPECT_EQ(drives.shownName(drive), drive == 0 ? "A.dsk" : "B.dsk");
  }
  EXPECT_TRUE(popupsShown().empty());
  EXPECT_EQ(drives.shownName(0), "A.dsk");
  EXPECT_EQ(drives.shownName(1), "B.dsk");
}

// A disk named with another for the drive that already holds it is in its
// place, whether named at start or handed over later: the other goes to the
// next drive, and nothing is refused.
TEST(Program, ADiskNamedForTheDriveThatHoldsItIsInPlaceAtStartAndLater) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  for (const bool atStart : {true, false}) {
    SCOPED_TRACE(atStart ? "at start" : "handed over");
    const fs::path dir = freshFolder(atStart ? "in-place-at-start" : "in-place-handed-over");
    for (const char* name : {"C.dsk", "D.dsk"}) writableCopy(master, dir / name);
    {
      Program first(dir, {(dir / "C.dsk").string()});
      ASSERT_TRUE(first.opened) << first.shell->error();
      ASSERT_TRUE(first.frames(3));
      ASSERT_EQ(first.app->media.diskDrives->shownName(0), "C.dsk");
      if (!atStart) {
        std::string errors;
        EXPECT_EQ(startAgain(first, dir, {"C.dsk", "D.dsk"}, errors), 0) << errors;
        ASSERT_TRUE(first.frames(3));
        EXPECT_EQ(first.app->media.diskDrives->shownName(0), "C.dsk");
        EXPECT_EQ(first.app->media.diskDrives->shownName(1), "D.dsk");
        EXPECT_TRUE(first.app->dialogs.openRefusals.empty())
            << ::testing::PrintToString(first.app->dialogs.openRefusals);
        EXPECT_TRUE(popupsShown().empty());
        continue;
      }
      first.shell->requestQuit();
      EXPECT_FALSE(first.frames(1));
    }
    Program again(dir, {(dir / "C.dsk").string(), (dir / "D.dsk").string()});
    ASSERT_TRUE(again.opened) << again.shell->error();
    ASSERT_TRUE(again.frames(3));
    EXPECT_EQ(again.app->media.diskDrives->shownName(0), "C.dsk");
    EXPECT_EQ(again.app->media.diskDrives->shownName(1), "D.dsk");
    EXPECT_TRUE(again.app->dialogs.openRefusals.empty()) << ::testing::PrintToString(again.app->dialogs.openRefusals);
  }
}

// Named at start, a disk takes the first drive of its kind from the one the
// last session left there, which stays within reach in the drive's Recent
// list (though the list was cleared meanwhile); a save state named at start
// is loaded once the machine is on, and runs as it was saved.
TEST(Program, WhatANamedStartReplacesStaysInRecentAndANamedStateRuns) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("named-start-recent");
  for (const char* name : {"Kept.dsk", "Named.dsk"}) writableCopy(master, dir / name);
  const fs::path state = dir / "Saved.a2state";
  {
    Program program(dir, {(dir / "Kept.dsk").string()});
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(program.frames(3));
    ASSERT_EQ(program.app->media.diskDrives->shownName(0), "Kept.dsk");
    program.app->media.diskDrives->clearRecent(0);
    ASSERT_TRUE(program.app->media.diskDrives->recentNames(0).empty());
    program.app->settings.speed = 8;
    program.app->applySpeed();
    ASSERT_TRUE(program.runUntil([&] { return hasPrompt(program.screenText()); })) << program.screenText();
    program.paste("PRINT 6 * 7 * 291\r");
    ASSERT_TRUE(program.runUntilShown("12222")) << program.screenText();
    const std::vector<uint8_t> bytes = program.app->emulation.withMachine([](k7m::host::MachineHost& host) {
      size_t count = 0;
      const uint8_t* data = host.exportState(&count);
      return std::vector<uint8_t>(data, data + count);
    });
    ASSERT_TRUE(k7m::native::writeFile(state.string(), bytes.data(), bytes.size()));
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
  Program program(dir, {(dir / "Named.dsk").string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.frames(3));
  k7m::native::DiskDrives& drives = *program.app->media.diskDrives;
  EXPECT_EQ(drives.shownName(0), "Named.dsk");
  EXPECT_EQ(drives.recentNames(0), (std::vector<std::string>{"Named.dsk", "Kept.dsk"}));
  program.shell->requestQuit();
  EXPECT_FALSE(program.frames(1));
  program.shell.reset();

  Program loaded(dir, {state.string()});
  ASSERT_TRUE(loaded.opened) << loaded.shell->error();
  ASSERT_TRUE(loaded.frames(5));
  EXPECT_NE(loaded.screenText().find("12222"), std::string::npos) << loaded.screenText();
}

// Each kind of drive is named in the drop frame as its window names it, the
// file dropped goes into a drive of that kind, and the next drop over the
// window, both of its drives full, would replace the disk in the first.
TEST(Program, EachKindOfDiskIsDroppedIntoItsOwnDrives) {
  if (!k7m::isMachineRunnable(MachineId::AppleIIgs))
    GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2gs-rom01.rom").string();
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  const fs::path blank = tessan::test::testdataPath("disks/blank-800k.po");
  const fs::path prodos = tessan::test::testdataPath("disks/prodos-2.4.3.po");
  for (const fs::path& p : {master, blank, prodos}) TESSAN_REQUIRE_FILE(p);
  const fs::path dir = freshFolder("drop-each-kind");
  std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=apple2gs\n\n";
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.frames(5));
  App& app = *program.app;
  ASSERT_EQ(app.currentProfile->id, MachineId::AppleIIgs);
  const struct {
    const char* extension;
    fs::path from;
    k7m::native::DrivePanelCore* panel;
    const char* first;
    const char* second;
    const char* replace;
  } kinds[] = {
      {"dsk", master, app.media.diskDrives.get(), "Drop to insert into Drive 1", "Drop to insert into Drive 2",
       "Drop to replace the disk in Drive 1"},
      {"po", blank, app.media.disk35Drives.get(), "Drop to insert into 3.5\" drive 1",
       "Drop to insert into 3.5\" drive 2", "Drop to replace the disk in 3.5\" drive 1"},
      {"hdv", prodos, app.media.hardDrives.get(), "Drop to insert into SmartPort device 1",
       "Drop to insert into SmartPort device 2", "Drop to replace the image in SmartPort device 1"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.extension);
    const auto drop = [&](const char* expected, int into) {
      const fs::path file = writableCopy(kind.from, dir / ("Drop" + std::to_string(into) + "." + kind.extension));
      EXPECT_TRUE(app.dragHover(ImVec2(1, 1), {file.string()}));
      EXPECT_EQ(app.dropLabel(), expected);
      app.dragHover(std::nullopt, {});
      app.filesDropped({file.string()}, std::nullopt);
      EXPECT_EQ(kind.panel->shownName(into), file.filename().string());
    };
    drop(kind.first, 0);
    drop(kind.second, 1);
    const fs::path third = writableCopy(kind.from, dir / (std::string("Third.") + kind.extension));
    EXPECT_TRUE(app.dragHover(ImVec2(1, 1), {third.string()}));
    EXPECT_EQ(app.dropLabel(), kind.replace);
    app.dragHover(std::nullopt, {});
    ASSERT_TRUE(program.frames(2));
  }
}

// The same failure to write a disk back is called the same in every kind
// of drive: a full disk under the 5.25-inch, the 3.5-inch and the SmartPort
// disks of a IIgs each bring up "Disk Error".
TEST(Program, AWriteBackThatFailsHasOneTitleInEveryKindOfDrive) {
  if (!k7m::isMachineRunnable(MachineId::AppleIIgs))
    GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2gs-rom01.rom").string();
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  const fs::path blank = tessan::test::testdataPath("disks/blank-800k.po");
  const fs::path prodos = tessan::test::testdataPath("disks/prodos-2.4.3.po");
  for (const fs::path& p : {master, blank, prodos}) TESSAN_REQUIRE_FILE(p);
  const fs::path dir = freshFolder("one-title");
  std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=apple2gs\n\n";
  writableCopy(master, dir / "Five.dsk");
  writableCopy(blank, dir / "Three.po");
  writableCopy(prodos, dir / "Hard.hdv");
  Program program(dir, {(dir / "Five.dsk").string(), (dir / "Three.po").string(), (dir / "Hard.hdv").string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  ASSERT_TRUE(program.frames(5));
  ASSERT_EQ(app.currentProfile->id, MachineId::AppleIIgs);
  ASSERT_EQ(app.media.diskDrives->shownName(0), "Five.dsk");
  ASSERT_EQ(app.media.disk35Drives->shownName(0), "Three.po");
  ASSERT_EQ(app.media.hardDrives->shownName(0), "Hard.hdv");
  const std::vector<uint8_t> threeBytes = *tessan::test::readBytes(blank);
  ASSERT_TRUE(app.emulation.withMachine([&threeBytes](k7m::host::MachineHost& host) {
    std::vector<uint8_t> data(512, 0xA5);
    bool changed = host.diskController()->getMutableDiskImage(0)->writeSectorData(17 * 4096, data.data(), 256);
    changed = host.smartPort()->units[0].writeBlock(7, data.data()) && changed;
    std::vector<uint8_t> blocks = threeBytes;
    std::fill_n(blocks.begin() + 7 * 512, 512, 0xA5);
    k7m::SonyDrive* sony = host.sonyDrive(0);
    if (sony == nullptr || !sony->decodeBlockImage(blocks.data(), blocks.size())) return false;
    sony->image->markModified();
    return changed;
  }));
  k7m::native::limitWritesForTesting(1000);
  app.writeBackMedia();
  k7m::native::limitWritesForTesting(std::nullopt);
  std::vector<std::string> titles;
  for (int shown = 0; shown < 3; ++shown) {
    ASSERT_TRUE(program.runUntil([] { return !popupsShown().empty(); })) << shown;
    ASSERT_TRUE(program.frames(3));
    const std::vector<std::string> up = popupsShown();
    ASSERT_EQ(up.size(), 1u);
    titles.push_back(up.front());
    if (shown == 1) program.screenshot("program-write-back-fails-3.5");
    program.dismiss();
  }
  EXPECT_EQ(titles, std::vector<std::string>(3, "Disk Error"));
  for (const k7m::native::DrivePanelCore* panel : app.media.list())
    EXPECT_NE(panel->lastError.find(" is full."), std::string::npos) << panel->lastError;
  app.writeBackMedia();
  EXPECT_TRUE(app.unsavedMedia().empty());
}

// A disk handed over by a second start while the quit question is up is
// refused with the reason, rather than taken and then lost with the session
// at Quit Anyway; at Cancel the running program tells it too, and takes the
// next hand-over as ever.
TEST(Program, ADiskHandedOverWhileTheQuitQuestionIsUpIsRefused) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("quit-hand-over");
  writableCopy(master, dir / "Other.dsk");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.frames(5));
  k7m::native::DiskDrives& drives = *program.app->media.diskDrives;
  drives.insertImage(0, "Library.dsk", *tessan::test::readBytes(master), true, "");
  ASSERT_TRUE(guestWritesDrive1(*program.app));
  program.shell->requestQuit();
  ASSERT_TRUE(program.frames(3));
  ASSERT_EQ(popupsShown(), std::vector<std::string>{"Quit Tessan?"});
  std::string errors;
  EXPECT_EQ(startAgain(program, dir, {"Other.dsk"}, errors), 1);
  EXPECT_NE(errors.find("Tessan: Other.dsk was not opened while Tessan asked whether to quit; open it again."),
            std::string::npos)
      << errors;
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(drives.shownName(0), "Library.dsk");
  EXPECT_FALSE(drives.hasDisk(1));
  EXPECT_EQ(popupsShown(), std::vector<std::string>{"Quit Tessan?"});
  const ImGuiWindow* question = ImGui::GetTopMostPopupModal();
  ASSERT_NE(question, nullptr);
  clickOnTheDesktop(program, questionButton(question, 1));
  ASSERT_TRUE(program.runUntil([] { return popupsShown() == std::vector<std::string>{"Could Not Open"}; }));
  program.dismiss();
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(startAgain(program, dir, {"Other.dsk"}, errors), 0) << errors;
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(drives.shownName(1), "Other.dsk");
}

// Several disks handed over by one second start fill the drives in order,
// as the same disks named at start do, whatever the drives held; a disk for
// which no drive is left is told, by the second start and in the window.
TEST(Program, DisksHandedOverTogetherFillTheDrivesInOrder) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("hand-over-several");
  for (const char* name : {"Old1.dsk", "Old2.dsk", "A.dsk", "B.dsk", "C.dsk"}) writableCopy(master, dir / name);
  const std::string told = "C.dsk was not put in a drive: both drives took disks opened with it.";
  {
    Program program(dir, {(dir / "Old1.dsk").string(), (dir / "Old2.dsk").string()});
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(program.frames(5));
    k7m::native::DiskDrives& drives = *program.app->media.diskDrives;
    ASSERT_EQ(drives.shownName(0), "Old1.dsk");
    ASSERT_EQ(drives.shownName(1), "Old2.dsk");
    // Drive 1 has booted and stopped: a disk goes in at once.
    program.app->settings.speed = 8;
    program.app->applySpeed();
    ASSERT_TRUE(program.runUntilShown("DOS VERSION 3.3")) << program.screenText();
    ASSERT_TRUE(program.runUntil([&] { return !drives.drives[0].spinning; }));
    std::string errors;
    EXPECT_EQ(startAgain(program, dir, {"A.dsk", "B.dsk", "C.dsk"}, errors), 1);
    EXPECT_NE(errors.find("Tessan: " + told), std::string::npos) << errors;
    ASSERT_TRUE(program.frames(3));
    EXPECT_EQ(drives.shownName(0), "A.dsk");
    EXPECT_EQ(drives.shownName(1), "B.dsk");
    EXPECT_EQ(popupsShown(), std::vector<std::string>{"Could Not Open"});
    EXPECT_EQ(program.app->dialogs.openRefusals, std::vector<std::string>{told});
    program.dismiss();
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
  Program again(dir, {(dir / "A.dsk").string(), (dir / "B.dsk").string(), (dir / "C.dsk").string()});
  ASSERT_TRUE(again.opened) << again.shell->error();
  ASSERT_TRUE(again.frames(5));
  EXPECT_EQ(again.app->media.diskDrives->shownName(0), "A.dsk");
  EXPECT_EQ(again.app->media.diskDrives->shownName(1), "B.dsk");
  EXPECT_EQ(again.app->dialogs.openRefusals, std::vector<std::string>{told});
}

// Disks opened together, named at start or handed over to the running
// program, fill the drives of each kind in order, each kind counted apart; a
// file refused takes no drive, and one more of a kind than it has drives is
// told.
TEST(Program, DisksOpenedTogetherFillEachKindsDrivesInOrder) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  const fs::path prodos = tessan::test::testdataPath("disks/prodos-2.4.3.po");
  for (const fs::path& p : {master, prodos}) TESSAN_REQUIRE_FILE(p);
  for (const bool atStart : {true, false}) {
    SCOPED_TRACE(atStart ? "named at start" : "handed over");
    const fs::path dir = freshFolder(atStart ? "together-at-start" : "together-handed-over");
    std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=apple2e\n\n[TessanSlots][apple2e]\nSlot7=smartport\n\n";
    for (const char* name : {"A.dsk", "B.dsk", "C.dsk"}) writableCopy(master, dir / name);
    for (const char* name : {"X.hdv", "Y.hdv", "Z.hdv"}) writableCopy(prodos, dir / name);
    std::ofstream(dir / "short.dsk") << std::string(1000, 'x');
    std::vector<std::string> named;
    for (const char* name : {"A.dsk", "short.dsk", "X.hdv", "B.dsk", "Y.hdv", "C.dsk", "Z.hdv"})
      named.push_back((dir / name).string());
    Program program(dir, atStart ? named : std::vector<std::string>{});
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(program.frames(3));
    App& app = *program.app;
    if (!atStart) {
      app.openFiles(named, [](const std::vector<std::string>&) {});
      ASSERT_TRUE(program.frames(3));
    }
    EXPECT_EQ(app.media.diskDrives->shownName(0), "A.dsk");
    EXPECT_EQ(app.media.diskDrives->shownName(1), "B.dsk");
    EXPECT_EQ(app.media.hardDrives->shownName(0), "X.hdv");
    EXPECT_EQ(app.media.hardDrives->shownName(1), "Y.hdv");
    const std::vector<std::string>& told = app.dialogs.openRefusals;
    ASSERT_EQ(told.size(), 3u) << ::testing::PrintToString(told);
    EXPECT_NE(told[0].find("short.dsk"), std::string::npos) << told[0];
    EXPECT_EQ(told[1], "C.dsk was not put in a drive: both drives took disks opened with it.");
    EXPECT_EQ(told[2], "Z.hdv was not put in a drive: both SmartPort devices took disks opened with it.");
  }
}

// SIGTERM, as a logout sends it, ends the program even while the quit
// question waits for an answer nobody may give: the shutdown still saves, and
// the changed disk with no file of its own is kept in Recent.
TEST(Program, TerminationEndsTheProgramWhileTheQuitQuestionIsOpen) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("term");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.run(1.0));
  program.app->media.diskDrives->insertImage(0, "Library.dsk", *tessan::test::readBytes(master), true, "");
  ASSERT_TRUE(guestWritesDrive1(*program.app));
  program.shell->requestQuit();
  ASSERT_TRUE(program.frames(3));
  ASSERT_EQ(popupsShown(), std::vector<std::string>{"Quit Tessan?"});
  std::raise(SIGTERM);
  EXPECT_FALSE(program.frames(1));
  program.shell.reset();
  EXPECT_TRUE(fs::exists(dir / "layout.ini"));
  EXPECT_TRUE(fs::exists(dir / "States/resume.a2state"));
  k7m::native::MediaStore store((dir / "Media").string(), "floppy");
  const auto recent = store.recent(0);
  ASSERT_FALSE(recent.empty());
  const auto kept = store.loadRecent(0, recent.front());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->bytes[17 * 4096], 0xA5);
}

namespace {

// The DOS 3.3 master with its HELLO alone on it, that program (so that DOS
// finds the file it saves over at once and writes soon after a save
// begins), and F: 4 KB that are not what the machine's memory holds at
// $2000, so that every BSAVE of it changes the disk.
std::optional<std::vector<uint8_t>> dosDiskRunning(const fs::path& master, const char* program) {
  auto disk = tessan::test::readBytes(master);
  if (!disk) return std::nullopt;
  const uint8_t* vtoc = k7m::DOS33::readSector(disk->data(), disk->size(), 17, 0);
  for (int t = vtoc[1], s = vtoc[2], guard = 0; t != 0 && guard < 16; ++guard) {
    uint8_t* catalog = k7m::DOS33::writeableSector(disk->data(), disk->size(), t, s);
    if (catalog == nullptr) return std::nullopt;
    for (int e = 0; e < 7; ++e) {
      uint8_t* entry = catalog + 0x0B + e * 35;
      if (entry[0] == 0x00 || entry[0] == 0xFF) continue;
      if (std::memcmp(entry + 3, "\xC8\xC5\xCC\xCC\xCF\xA0", 6) == 0) {
        entry[2] &= 0x7F;  // HELLO, unlocked to be replaced
      } else {
        entry[0x20] = entry[0];
        entry[0] = 0xFF;
      }
    }
    t = catalog[1];
    s = catalog[2];
  }
  const k7m::BasicProgramImage hello = k7m::tokenizeBasicProgram(program, 0x0801);
  std::vector<uint8_t> file = {uint8_t(hello.bytes.size()), uint8_t(hello.bytes.size() >> 8)};
  file.insert(file.end(), hello.bytes.begin(), hello.bytes.end());
  if (k7m::DOS33::writeFile(disk->data(), disk->size(), "HELLO", 0x02, file.data(), file.size()) != k7m::DOS33::OK)
    return std::nullopt;
  const std::vector<uint8_t> memory(4096, 0xA5);
  if (k7m::DOS33::writeBinaryFile(disk->data(), disk->size(), "F", 0x2000, memory.data(), memory.size()) !=
      k7m::DOS33::OK)
    return std::nullopt;
  return disk;
}

// Settings for a fast machine with the drives shown in `dir`, and at `work`
// the master whose HELLO BSAVEs F over and over until a key is pressed,
// then POKEs 42 at 768.
bool savingUntilAKey(const fs::path& dir, const fs::path& work) {
  const std::optional<std::vector<uint8_t>> disk = dosDiskRunning(
      tessan::test::testdataPath("disks/dos33-system-master.dsk"),
      "10 D$ = CHR$(4)\n20 PRINT D$;\"BSAVE F,A$2000,L$400\": IF PEEK(-16384) < 128 THEN 20\n30 POKE 768,42\n");
  if (!disk) return false;
  std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nSpeed=8\nShowDiskDrives=1\n";
  return k7m::native::writeFile(work.string(), disk->data(), disk->size());
}

}  // namespace

// The real program ended from outside while a DOS 3.3 program saves a 4 KB
// file over and over to drive 1 without a pause, but for one small save to
// drive 2, in which drive 1 rests and goes to its file. Drive 2's disk goes
// back to its file once the machine has left that drive alone a moment, by
// when drive 1 is at its next save: the signal comes then. SIGTERM gives
// drive 1 a moment; as it writes on, its file stays as it last rested, and
// when the machine has written to it since, a line says so, or else the
// file holds the disk as the machine kept for the next start has it. kill
// -9 leaves each file as its last write-back made it. Either way both files
// are whole disks.
TEST(Program, ASessionEndedFromOutsideMidSaveLeavesWholeDisks) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const std::optional<std::vector<uint8_t>> running = dosDiskRunning(
      master,
      "10 D$ = CHR$(4)\n"
      "20 FOR I = 1 TO 99: PRINT D$;\"BSAVE F,A$2000,L$1000,D1\": IF I = 2 THEN PRINT D$;\"SAVE M,D2\"\n"
      "30 NEXT\n");
  ASSERT_TRUE(running);
  const std::vector<uint8_t> disk = *running;
  ASSERT_EQ(tessan::test::dos33Fault(disk), "");
  const auto holds = [](const std::vector<uint8_t>& image, const std::string& name) {
    const std::vector<std::string> names = tessan::test::dos33Names(image);
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "kill -9");
    const fs::path dir = freshFolder("ended-mid-save");
    fs::create_directory(dir / "Settings");
    // At the fastest speed, so that drive 1 writes well within the second a
    // machine slowed by a loaded host leaves it.
    std::ofstream(dir / "Settings/layout.ini") << "[Tessan][Settings]\nSpeed=8\n";
    const fs::path one = dir / "One.dsk", two = dir / "Two.dsk";
    ASSERT_TRUE(k7m::native::writeFile(one.string(), disk.data(), disk.size()));
    ASSERT_TRUE(k7m::native::writeFile(two.string(), disk.data(), disk.size()));
    setenv("TESSAN_SETTINGS_DIR", (dir / "Settings").c_str(), 1);
    const fs::path errorFile = dir / "errors.txt";
    const pid_t child = tessan::test::startWithErrorsIn({TESSAN_PROGRAM, one.string(), two.string()}, errorFile);
    ASSERT_GT(child, 0);
    int status = 0;
    bool marked = false;
    tessan::test::eventually([&] {
      marked = holds(*tessan::test::readBytes(two), "M");
      return marked || waitpid(child, &status, WNOHANG) != 0;
    });
    const bool ended = tessan::test::endChild(child, marked ? signal : SIGKILL, status);
    const std::string errors = tessan::test::textOf(errorFile);
    ASSERT_TRUE(marked) << "drive 2 was never written back; " << errors;
    ASSERT_TRUE(ended);
    // Drive 1 rested once, in the save to drive 2.
    const std::vector<uint8_t> rested = *tessan::test::readBytes(one);
    EXPECT_EQ(tessan::test::dos33Fault(rested), "");
    EXPECT_NE(rested, disk);
    if (signal == SIGTERM) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errors;
      const auto state = tessan::test::readBytes(dir / "Settings/States/resume.a2state");
      ASSERT_TRUE(state);
      auto machine = std::make_unique<k7m::Emulator>(MachineId::AppleIIe, k7m::VideoStandard::NTSC);
      machine->init();
      ASSERT_TRUE(machine->importState(state->data(), state->size()));
      std::vector<uint8_t> kept;
      ASSERT_TRUE(k7m::DiskConverter::convert(*machine->diskController()->drives[0], k7m::DiskSaveFormat::DosOrder,
                                              kept));
      const std::string told = "Tessan: One.dsk in Drive 1 was being written to without a pause, so its file holds "
                               "the disk as it was ";
      const size_t at = errors.find(told);
      if (at == std::string::npos) {
        EXPECT_EQ(rested, kept) << "the file lacks what the machine wrote, and nothing says so: " << errors;
      } else {
        EXPECT_NE(rested, kept);
        EXPECT_EQ(errors.substr(errors.find(" seconds before", at), 67),
                  " seconds before: what was written to it since is not in the file\n")
            << errors;
      }
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    const std::vector<uint8_t> saved = *tessan::test::readBytes(two);
    EXPECT_EQ(tessan::test::dos33Fault(saved), "");
    EXPECT_TRUE(holds(saved, "M"));
  }
}

// A BASIC program runs in the BASIC window, renumbered while it runs, with a
// breakpoint on a statement memory holds under another number; the session
// ends, the program started again resumes it and is ended from outside at a
// moment chosen at random (TESSAN_SESSION_SEED, else a fixed seed), by
// kill -9 or SIGTERM. Started once more, the machine stops on that statement
// and no other, and the window marks the editor's line of it.
TEST(Program, ABasicBreakpointOnARenumberedLineStaysOnItsStatementAcrossSessionsEnded) {
  const char* seeded = std::getenv("TESSAN_SESSION_SEED");
  const unsigned seed = seeded != nullptr ? unsigned(std::strtoul(seeded, nullptr, 10)) : 110u;
  std::mt19937 random(seed);
  for (const int signal : {SIGKILL, SIGTERM}) {
    const int afterMs = std::uniform_int_distribution<int>(0, 1500)(random);
    SCOPED_TRACE(std::string(signal == SIGTERM ? "SIGTERM " : "kill -9 ") + std::to_string(afterMs) +
                 " ms after the window showed, seed " + std::to_string(seed));
    const fs::path dir = freshFolder(std::string("basic-session-") + (signal == SIGTERM ? "term" : "kill"));
    std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nShowDiskDrives=0\n";
    {
      Program program(dir);
      ASSERT_TRUE(program.opened) << program.shell->error();
      ASSERT_TRUE(program.toApplesoft());
      auto* windows = dynamic_cast<k7m::native::WindowSet*>(program.app->workbench.get());
      ASSERT_NE(windows, nullptr);
      k7m::native::BasicWindow& basic = windows->basic;
      program.app->menuChosen("debug.basic");
      ASSERT_TRUE(program.runUntil([] { return drawnWindow("Applesoft BASIC") != nullptr; }));
      basic.editor.setText("10 I = I + 1\n100 Y = I * 2\n200 X = I\n300 GOTO 10");
      ASSERT_TRUE(basic.write()) << basic.messageText;
      basic.startRun();
      ASSERT_TRUE(program.runUntil([&] { return basic.snapshot.running; }));
      basic.renumberNow();
      ASSERT_EQ(basic.editor.text(), "10 I = I + 1\n20 Y = I * 2\n30 X = I\n40 GOTO 10");
      basic.toggleBreakpoint(30, -1);
      basic.ruleTarget = 0;
      basic.applyRuleResult("BV(73,0)/64*64==BV(73,0)");
      ASSERT_EQ(basic.entryLabel(basic.breakpoints[0]), "Line 30 (200 in memory)");
      program.shell->requestQuit();
      EXPECT_FALSE(program.frames(3));
    }
    {
      const fs::path errorFile = dir / "errors.txt";
      const pid_t child = tessan::test::startWithErrorsIn({TESSAN_PROGRAM}, errorFile);
      ASSERT_GT(child, 0);
      const std::string shown = "xdotool search --sync --onlyvisible --pid " + std::to_string(child) + " >/dev/null";
      const bool up = std::system(shown.c_str()) == 0;
      if (up) std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
      int status = 0;
      tessan::test::endChild(child, up ? signal : SIGKILL, status);
      const std::string errors = tessan::test::textOf(errorFile);
      ASSERT_TRUE(up) << "the program's window never showed (xdotool, which scripts/setup.sh installs): " << errors;
      if (signal == SIGTERM) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errors;
      }
    }
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    auto* windows = dynamic_cast<k7m::native::WindowSet*>(program.app->workbench.get());
    ASSERT_NE(windows, nullptr);
    k7m::native::BasicWindow& basic = windows->basic;
    ASSERT_TRUE(program.frames(3));
    ASSERT_EQ(basic.breakpoints.size(), 1u);
    EXPECT_EQ(basic.entryLabel(basic.breakpoints[0]), "Line 30 (200 in memory)");
    const auto stopped = [&] { return basic.snapshot.running && basic.snapshot.paused; };
    // Where the machine stands at the last session's stop, it goes on to the
    // next: one of this session's, counted.
    if (program.runUntil([&] { return basic.snapshot.running; }) && stopped()) basic.run();
    ASSERT_TRUE(program.runUntil([&] { return stopped() && basic.breakpoints[0].hits > 0; })) << "never stopped";
    EXPECT_EQ(basic.snapshot.hitLine, 200) << "stopped on another statement";
    const auto value = [&](const char* expression) {
      return program.app->emulation.withMachine([expression](k7m::host::MachineHost& host) {
        return k7m::ConditionEvaluator::evaluateNumeric(expression, *host.emulator);
      });
    };
    EXPECT_EQ(value("BV(88,0)"), value("BV(73,0)") - 1);
    ASSERT_TRUE(basic.shownLine);
    EXPECT_EQ(basic.rowForMemoryLine(*basic.shownLine), 2) << "the arrow is not on the editor's 30 X = I";
    EXPECT_EQ(basic.stateText(), "Breakpoint at 30 (200 in memory)");
  }
}

// A disk handed over while the program saves to the drive waits for the
// drive's first rest, and the drive's card says so meanwhile.
TEST(Program, TheCardSaysADiskWaitsForItsDrive) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const std::optional<std::vector<uint8_t>> disk = dosDiskRunning(
      master, "10 D$ = CHR$(4)\n20 PRINT D$;\"BSAVE F,A$2000,L$1000\": GOTO 20\n");
  ASSERT_TRUE(disk);
  const fs::path dir = freshFolder("card-waiting");
  std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nShowDiskDrives=1\n";
  const fs::path work = dir / "Work.dsk", other = dir / "Other.dsk";
  ASSERT_TRUE(k7m::native::writeFile(work.string(), disk->data(), disk->size()));
  ASSERT_TRUE(k7m::native::writeFile(other.string(), disk->data(), disk->size()));
  Program program(dir, {work.string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  k7m::native::DiskDrives& drives = *program.app->media.diskDrives;
  ASSERT_TRUE(program.runUntil([&] { return drives.drives[0].modified && drives.drives[0].spinning; }));
  drives.insertFile(0, other.string());
  ASSERT_TRUE(drives.waitsFor(0));
  const std::string words = program.wordsDrawnIn("5.25\" Drives###Disk Drives");
  if (drives.waitsFor(0)) {
    EXPECT_TRUE(tessan::test::drawnLine(words, "Reading, Other.dsk waiting") ||
                tessan::test::drawnLine(words, "Writing, Other.dsk waiting"))
        << words;
  }
  program.screenshot("program-card-disk-waiting");
  EXPECT_TRUE(drives.waitsFor(0));
}

// A disk handed to a 3.5-inch drive the IIgs reads as it starts, or an image
// to a SmartPort device ProDOS has used, waits, and the card says what waits
// in the same words as a 5.25-inch drive's card. The machine is held still
// once the disk waits, so that the drive does not come to rest meanwhile.
TEST(Program, EachDrivesCardSaysWhatWaitsForIt) {
  const fs::path system35 = tessan::test::testdataPath("disks/iigs-system-35.woz");
  const fs::path blank = tessan::test::testdataPath("disks/blank-800k.po");
  const fs::path prodos = tessan::test::testdataPath("disks/prodos-2.4.3.po");
  for (const fs::path& p : {system35, blank, prodos}) TESSAN_REQUIRE_FILE(p);
  using Started = std::function<bool(Program&)>;
  const struct {
    const char* name;
    MachineId model;
    std::string settings;
    fs::path first, other;
    std::string firstName, otherName;
    const char* window;
    Started started;
    std::string line;  // the card's line that says what waits
  } cases[] = {
      {"IIgs, 3.5-inch", MachineId::AppleIIgs, "Machine=apple2gs\nShowDisk35Drives=1\n", system35, blank,
       "System.woz", "Other.po", "3.5\" Drives",
       [](Program& program) {
         return program.runUntil([&program] {
           return program.app->emulation.withMachine([](k7m::host::MachineHost& host) { return host.is35MotorOn(0); });
         });
       },
       "Turning, Other.po waiting"},
      {"IIe, SmartPort", MachineId::AppleIIe,
       "Machine=apple2e\nShowHardDrives=1\n\n[TessanSlots][apple2e]\nSlot7=smartport\n", prodos, prodos,
       "Boot.hdv", "Other.hdv", "SmartPort Drives",
       [](Program& program) { return program.runUntilShown("BITSY  BYE"); }, "Other.hdv waiting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!k7m::isMachineRunnable(c.model)) continue;
    const fs::path dir = freshFolder("card-says-waiting");
    std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\n" << c.settings << "\n";
    writableCopy(c.first, dir / c.firstName);
    writableCopy(c.other, dir / c.otherName);
    Program program(dir, {(dir / c.firstName).string()});
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(c.started(program)) << program.screenText();
    k7m::native::DrivePanelCore& panel =
        c.model == MachineId::AppleIIgs ? static_cast<k7m::native::DrivePanelCore&>(*program.app->media.disk35Drives)
                                        : static_cast<k7m::native::DrivePanelCore&>(*program.app->media.hardDrives);
    ASSERT_EQ(panel.shownName(0), c.firstName);
    panel.insertFile(0, (dir / c.otherName).string());
    ASSERT_TRUE(panel.waitsFor(0)) << "went in at once";
    program.app->emulation.withMachine([](k7m::host::MachineHost& host) {
      host.setPaused(true);
      return 0;
    });
    // The question a device the system uses brings at once: Wait.
    ASSERT_TRUE(program.frames(3));
    if (!popupsShown().empty()) program.dismiss();
    ASSERT_TRUE(program.frames(3));
    const std::string words = program.wordsDrawnIn(c.window);
    ASSERT_TRUE(panel.waitsFor(0));
    EXPECT_TRUE(tessan::test::drawnLine(words, c.line)) << words;
    program.screenshot(std::string("program-card-waiting-") + (c.model == MachineId::AppleIIgs ? "35" : "smartport"));
  }
}

// Quit with the machine paused while its program writes to a disk without a
// pause: a paused machine's drive never comes to rest, so the question says
// the Apple II is paused in the middle of the write and to resume it. Cancelled,
// resumed with the key that paused it, the program finishes and its drive
// rests: the next quit puts the disk in its file and ends without a question.
TEST(Program, AQuitWithTheMachinePausedMidWriteSaysToResumeIt) {
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  const fs::path dir = freshFolder("paused-mid-write");
  const fs::path work = dir / "Work.dsk";
  ASSERT_TRUE(savingUntilAKey(dir, work));
  const std::optional<std::vector<uint8_t>> disk = tessan::test::readBytes(work);
  ASSERT_TRUE(disk);
  Program program(dir, {work.string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  const k7m::native::DiskDrives& drives = *program.app->media.diskDrives;
  const auto pressF5 = [&] {
    program.key(SDL_SCANCODE_F5, true);
    program.frames(2);
    program.key(SDL_SCANCODE_F5, false);
    program.frames(2);
  };
  const auto paused = [&] {
    return program.app->emulation.withMachine([](k7m::host::MachineHost& host) { return host.isPaused(); });
  };
  ASSERT_TRUE(program.runUntil([&] { return drives.drives[0].modified && drives.drives[0].spinning; }));
  pressF5();
  ASSERT_TRUE(paused());
  program.shell->requestQuit();
  ASSERT_TRUE(program.frames(3));
  ASSERT_EQ(popupsShown(), std::vector<std::string>{"Quit Tessan?"});
  ASSERT_EQ(program.app->dialogs.quitWriting.size(), 1u);
  const std::string shown = program.frameText();
  EXPECT_NE(shown.find("The Apple II is paused in the middle of writing to this disk:"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Resume the Apple II and let the program finish"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("still writing"), std::string::npos) << shown;
  program.screenshot("program-quit-paused-while-writing");
  const ImGuiWindow* question = ImGui::GetTopMostPopupModal();
  ASSERT_NE(question, nullptr);
  clickOnTheDesktop(program, questionButton(question, 1));
  ASSERT_TRUE(program.frames(3));
  ASSERT_TRUE(popupsShown().empty()) << ::testing::PrintToString(popupsShown());
  // As the advice says: resumed, the program is let finish.
  pressF5();
  ASSERT_FALSE(paused());
  program.paste("\r");
  ASSERT_TRUE(program.runUntil([&] {
    return program.app->emulation.withMachine([](k7m::host::MachineHost& host) { return host.peek(768) == 42; }) &&
           drives.drives[0].resting;
  })) << program.screenText();
  program.shell->requestQuit();
  EXPECT_FALSE(program.frames(3)) << ::testing::PrintToString(popupsShown());
  const std::vector<uint8_t> left = *tessan::test::readBytes(work);
  EXPECT_NE(left, *disk);
  EXPECT_EQ(tessan::test::dos33Fault(left), "");
}

// A session quit while its program writes to a disk without a pause: the
// quit question says what the disk's file lacks, and Quit Anyway keeps the
// machine to resume from. The next start resumes it: the disk, ahead of its
// file, is held back, its card says the file is behind, and a question
// asks at once. The program goes on until a key stops it and the drive
// comes to rest, and still nothing goes to the file until Write Back is
// clicked; then the file takes the disk, whole, as the machine has it.
TEST(Program, AResumedDiskAheadOfItsFileIsHeldBackUntilTheUserLetsItGo) {
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/dos33-system-master.dsk"));
  const fs::path dir = freshFolder("held-back");
  const fs::path work = dir / "Work.dsk";
  ASSERT_TRUE(savingUntilAKey(dir, work));
  {
    Program program(dir, {work.string()});
    ASSERT_TRUE(program.opened) << program.shell->error();
    const k7m::native::DiskDrives& drives = *program.app->media.diskDrives;
    ASSERT_TRUE(program.runUntil([&] { return drives.drives[0].modified && drives.drives[0].spinning; }));
    program.shell->requestQuit();
    ASSERT_TRUE(program.frames(3));
    ASSERT_EQ(popupsShown(), std::vector<std::string>{"Quit Tessan?"});
    ASSERT_EQ(program.app->dialogs.quitWriting.size(), 1u);
    EXPECT_EQ(program.app->dialogs.quitWriting[0].rfind("Work.dsk in Drive 1 was being written to without a pause", 0),
              0u)
        << program.app->dialogs.quitWriting[0];
    // The question shows that line under its heading, for the user to read.
    const std::string shown = program.frameText();
    EXPECT_NE(shown.find("The Apple II is still writing to this disk:"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Work.dsk in Drive 1 was being written to without a pause"), std::string::npos) << shown;
    program.screenshot("program-quit-while-writing");
    const ImGuiWindow* question = ImGui::GetTopMostPopupModal();
    ASSERT_NE(question, nullptr);
    clickOnTheDesktop(program, questionButton(question, 0));
    EXPECT_FALSE(program.frames(2));
  }
  const std::vector<uint8_t> left = *tessan::test::readBytes(work);
  ASSERT_EQ(tessan::test::dos33Fault(left), "");

  Program again(dir);
  ASSERT_TRUE(again.opened) << again.shell->error();
  const k7m::native::DiskDrives& drives = *again.app->media.diskDrives;
  ASSERT_TRUE(again.runUntil([] { return popupsShown() == std::vector<std::string>{"Disk Not in Its File"}; }))
      << ::testing::PrintToString(popupsShown());
  EXPECT_EQ(drives.filePath(0), work.string());
  EXPECT_TRUE(drives.heldBack(0));
  ASSERT_TRUE(again.frames(5));
  again.screenshot("program-held-back-question");
  // Stopped by a key, the program leaves the drive to rest.
  again.paste("\r");
  ASSERT_TRUE(again.runUntil([&] {
    return again.app->emulation.withMachine([](k7m::host::MachineHost& host) { return host.peek(768) == 42; }) &&
           drives.drives[0].resting;
  })) << again.screenText();
  ASSERT_TRUE(again.frames(3));
  EXPECT_EQ(*tessan::test::readBytes(work), left);
  EXPECT_TRUE(drives.fileBehind(0, ImGui::GetTime()));
  const ImGuiWindow* question = ImGui::GetTopMostPopupModal();
  ASSERT_NE(question, nullptr);
  clickOnTheDesktop(again, questionButton(question, 0, 110.0f));
  ASSERT_TRUE(again.runUntil([&] { return *tessan::test::readBytes(work) != left; }));
  EXPECT_TRUE(popupsShown().empty());
  EXPECT_FALSE(drives.heldBack(0));
  const std::vector<uint8_t> written = *tessan::test::readBytes(work);
  EXPECT_EQ(tessan::test::dos33Fault(written), "");
  EXPECT_EQ(written, again.app->emulation.withMachine([](k7m::host::MachineHost& host) {
    size_t size = 0;
    const uint8_t* data = host.exportDiskAs(0, k7m::DiskSaveFormat::DosOrder, &size);
    return std::vector<uint8_t>(data, data + size);
  }));
}

// A session that saved to a disk whose file system is full, quit anyway:
// the next start holds the disk back and says why its file lacks it, with
// the file system's reason, not that the machine was writing.
TEST(Program, AResumedDiskItsFullFileSystemRefusedSaysWhy) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const std::optional<std::vector<uint8_t>> disk =
      dosDiskRunning(master, "10 D$ = CHR$(4)\n20 PRINT D$;\"BSAVE F,A$2000,L$400\"\n30 POKE 768,42\n");
  ASSERT_TRUE(disk);
  const fs::path dir = freshFolder("held-back-full");
  std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nSpeed=8\nShowDiskDrives=1\n";
  const fs::path disks = dir / "Disks";
  fs::create_directory(disks);
  const fs::path work = disks / "Work.dsk";
  ASSERT_TRUE(k7m::native::writeFile(work.string(), disk->data(), disk->size()));
  {
    Program program(dir, {work.string()});
    ASSERT_TRUE(program.opened) << program.shell->error();
    k7m::native::limitWritesForTesting(0, disks.string());
    const k7m::native::DiskDrives& drives = *program.app->media.diskDrives;
    ASSERT_TRUE(program.runUntil([&] {
      return program.app->emulation.withMachine([](k7m::host::MachineHost& host) { return host.peek(768) == 42; }) &&
             drives.drives[0].resting;
    })) << program.screenText();
    // The write-back at the rest is refused, and told.
    ASSERT_TRUE(program.runUntil([] { return popupsShown() == std::vector<std::string>{"Disk Error"}; }))
        << ::testing::PrintToString(popupsShown());
    program.key(SDL_SCANCODE_ESCAPE, true);
    ASSERT_TRUE(program.frames(2));
    program.key(SDL_SCANCODE_ESCAPE, false);
    ASSERT_TRUE(program.runUntil([] { return popupsShown().empty(); })) << ::testing::PrintToString(popupsShown());
    program.shell->requestQuit();
    ASSERT_TRUE(program.frames(3));
    ASSERT_EQ(popupsShown(), std::vector<std::string>{"Quit Tessan?"});
    const ImGuiWindow* question = ImGui::GetTopMostPopupModal();
    ASSERT_NE(question, nullptr);
    clickOnTheDesktop(program, questionButton(question, 0));
    EXPECT_FALSE(program.frames(2));
  }
  // The session's end, which the program's end runs, found it full too.
  k7m::native::limitWritesForTesting(std::nullopt);
  EXPECT_EQ(*tessan::test::readBytes(work), *disk);

  Program again(dir);
  ASSERT_TRUE(again.opened) << again.shell->error();
  ASSERT_TRUE(again.runUntil([] { return popupsShown() == std::vector<std::string>{"Disk Not in Its File"}; }))
      << ::testing::PrintToString(popupsShown());
  ASSERT_TRUE(again.frames(5));
  again.screenshot("program-held-back-full");
  const std::string shown = again.frameText();
  EXPECT_NE(shown.find("could not write this disk back to its file"), std::string::npos) << shown;
  EXPECT_NE(shown.find("the file system holding " + disks.string() + " is full"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("while the machine was writing"), std::string::npos) << shown;
}

// A disk file the user keeps read-only (as the shared test disks are) goes in
// locked: the card says so, and the machine cannot change the file.
TEST(Program, AReadOnlyDiskFileGoesInLocked) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("locked");
  const fs::path copy = dir / "Locked.dsk";
  fs::copy_file(master, copy);
  fs::permissions(copy, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Program program(dir, {copy.string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  program.app->settings.showDiskDrives = true;
  ASSERT_TRUE(program.runUntil([&] { return program.app->media.diskDrives->hasDisk(0); }));
  ASSERT_TRUE(program.runUntilNoticeGone());  // the notice of the insertion
  EXPECT_TRUE(program.app->media.diskDrives->drives[0].locked);
  EXPECT_TRUE(program.app->media.diskDrives->drives[0].readOnly);
  ImGui::SetWindowFocus("5.25\" Drives###Disk Drives");  // in front of the screen
  ASSERT_TRUE(program.frames(2));
  program.screenshot("program-read-only-locked");
}

// The Ensoniq window, wider than a small main window, opens inside it, with
// its oscillator list and without: its panels keep their width and the
// window scrolls sideways to them.
TEST(Program, TheEnsoniqWindowOpensInsideASmallMainWindow) {
  if (!k7m::isMachineRunnable(MachineId::AppleIIgs))
    GTEST_SKIP() << "missing firmware in " << tessan::test::romDir().string();
  for (const bool list : {false, true}) {
    SCOPED_TRACE(list ? "with the list" : "without the list");
    const fs::path dir = freshFolder(list ? "ensoniq-list" : "ensoniq-chip");
    std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=apple2gs\nMainWindow=40,60,900,700\n"
                                         "MainWindowMaximised=0\nShowEnsoniq=1\nEnsoniqOscillators="
                                      << (list ? "1" : "0") << "\n";
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(program.settle());
    ASSERT_TRUE(program.runUntil([] { return drawnWindow("Ensoniq") != nullptr; }));
    ASSERT_TRUE(program.frames(5));
    const ImGuiWindow* window = drawnWindow("Ensoniq");
    ASSERT_NE(window, nullptr);
    const ImGuiViewport* main = ImGui::GetMainViewport();
    ASSERT_LT(main->WorkSize.x, 1000.0f);
    program.screenshot(list ? "program-ensoniq-small-main-window-list" : "program-ensoniq-small-main-window");
    EXPECT_EQ(window->Viewport, main) << "the window opened outside the main window";
    EXPECT_GE(window->Pos.x, main->WorkPos.x);
    EXPECT_LE(window->Pos.x + window->Size.x, main->WorkPos.x + main->WorkSize.x)
        << "cut off: " << window->Pos.x << " + " << window->Size.x << " in " << main->WorkPos.x << " + "
        << main->WorkSize.x;
    ASSERT_GT(window->ScrollMax.x, 0.0f);
    EXPECT_TRUE(window->ScrollbarX) << "the panels are cut off, with no scroll bar to reach them";
  }
}

// A resume state that does not load, with the Save States window remembered
// where no monitor shows it: the question still comes up on the screen, and
// the state is kept aside under the name the question gives.
TEST(Program, AResumeStateThatFailsAsksInSightAndIsKept) {
  const fs::path dir = freshFolder("resume-fails");
  fs::create_directories(dir / "States");
  const std::string damaged = std::string("KM7S\x09\0\0\0\0\0\0\0", 12) + std::string(1000, 'x');
  std::ofstream(dir / "States" / "resume.a2state", std::ios::binary) << damaged;
  const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  std::ofstream(dir / "States" / "resume.meta") << "machine=apple2e\nsavedAt=" << now << "\n";
  std::ofstream(dir / "layout.ini") << "[Window][Save States]\nPos=1500,300\nSize=744,760\nCollapsed=0\n\n"
                                       "[Tessan][Settings]\nShowSaveStates=1\n";
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.frames(5));
  program.screenshot("program-resume-fails");
  ImGuiWindow* question = ImGui::FindWindowByName("Save State Error");
  ASSERT_NE(question, nullptr);
  ASSERT_TRUE(question->Active);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  EXPECT_GE(question->Pos.x, 0.0f);
  EXPECT_GE(question->Pos.y, 0.0f);
  EXPECT_LE(question->Pos.x + question->Size.x, display.x);
  EXPECT_LE(question->Pos.y + question->Size.y, display.y);

  const fs::path kept = dir / "States" / ("resume-not-loaded-" + std::to_string(now) + ".a2state");
  ASSERT_TRUE(fs::exists(kept));
  EXPECT_EQ(fs::file_size(kept), damaged.size());
  EXPECT_FALSE(fs::exists(dir / "States" / "resume.a2state"));
  EXPECT_NE(program.app->saveStates->errorText.find(kept.filename().string()), std::string::npos)
      << program.app->saveStates->errorText;
  // Escape answers it and the program goes on.
  program.key(SDL_SCANCODE_ESCAPE, true);
  ASSERT_TRUE(program.frames(2));
  program.key(SDL_SCANCODE_ESCAPE, false);
  ASSERT_TRUE(program.frames(2));
  EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr);
}

// Started with a disk after a run that ended on the IIgs: the IIgs starts
// afresh and boots the disk; the session kept at quit waits as its autosave.
TEST(Program, ADiskNamedAtStartBootsInsteadOfTheLastSession) {
  if (!k7m::isMachineRunnable(MachineId::AppleIIgs))
    GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2gs-rom01.rom").string();
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  TESSAN_REQUIRE_FILE(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
  const fs::path dir = freshFolder("disk-over-resume");
  {
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(program.run(0.5));
    ASSERT_TRUE(program.app->switchMachine(MachineId::AppleIIgs));
    // ProDOS from the SmartPort, at its selector: no disk put in later boots.
    const auto prodos = tessan::test::readBytes(tessan::test::testdataPath("disks/prodos-2.4.3.po"));
    ASSERT_TRUE(prodos);
    program.app->media.hardDrives->insertImage(0, "ProDOS.po", *prodos, true, "");
    program.app->emulation.withMachine([](k7m::host::MachineHost& host) {
      host.reset();
      return 0;
    });
    ASSERT_TRUE(program.runUntilShown("BITSY  BYE")) << program.screenText();
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
  const fs::path resume = dir / "States" / "resume.a2state";
  ASSERT_TRUE(fs::exists(resume));
  const auto session = tessan::test::readBytes(resume);
  ASSERT_TRUE(session);

  const fs::path copy = dir / "master.dsk";
  fs::copy_file(master, copy);
  Program program(dir, {copy.string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  EXPECT_TRUE(program.runUntilShown("DOS VERSION 3.3")) << program.screenText();
  EXPECT_EQ(program.app->currentProfile->id, MachineId::AppleIIgs);
  EXPECT_EQ(program.app->media.diskDrives->shownName(0), "master.dsk");
  program.screenshot("program-disk-over-resume");
  EXPECT_FALSE(fs::exists(resume));
  EXPECT_EQ(tessan::test::readBytes(dir / "States" / "autosave-apple2gs.a2state"), session);
}

// The first line typed after a state is loaded runs like any other: nothing
// of the keyboard from before the load reaches the input line.
TEST(Program, TheFirstLineTypedAfterALoadRuns) {
  const fs::path dir = freshFolder("typed-after-load");
  {
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(program.toApplesoft());
    program.type("PRINT 7\n");
    ASSERT_TRUE(program.runUntilShown("\n7")) << program.screenText();
    ASSERT_TRUE(program.app->saveStates->saveTo("slot-1", false));
    program.type("PRINT 5\n");
    ASSERT_TRUE(program.runUntilShown("\n5")) << program.screenText();

    const auto bytes = program.app->saveStates->store.load("slot-1");
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(program.app->saveStates->loadBytes(*bytes, "slot 1"));
    program.focusScreen = true;
    ASSERT_TRUE(program.frames(3));
    program.type("PRINT 42\n");
    EXPECT_TRUE(program.runUntilShown("\n42")) << program.screenText();
    program.screenshot("program-typed-after-load");
    EXPECT_EQ(program.screenText().find("ERROR"), std::string::npos) << program.screenText();
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
  // And after the session resumes at the next start.
  ASSERT_TRUE(fs::exists(dir / "States" / "resume.a2state"));
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.runUntilShown("\n42")) << program.screenText();
  program.focusScreen = true;
  ASSERT_TRUE(program.frames(3));
  program.type("PRINT 99\n");
  EXPECT_TRUE(program.runUntilShown("\n99")) << program.screenText();
  EXPECT_EQ(program.screenText().find("ERROR"), std::string::npos) << program.screenText();
}

// Each file the drives refuse says why, in a message a person can read: a
// folder with a disk's name, a text file named as a 2IMG, a file the user
// may not read, and a sector image of the wrong size (whose number stays
// whole on its line).
TEST(Program, RefusedFilesSayWhy) {
  const fs::path dir = freshFolder("refusals");
  std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=apple2e\n\n[TessanSlots][apple2e]\nSlot7=smartport\n\n";
  fs::create_directory(dir / "x.dsk");
  std::ofstream(dir / "text.2mg") << "These are notes, not a disk.\n";
  std::ofstream(dir / "short.dsk") << std::string(1000, 'x');
  { std::ofstream(dir / "noread.dsk") << std::string(143360, '\0'); }
  fs::permissions(dir / "noread.dsk", fs::perms::none);
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.run(1.0));
  App& app = *program.app;

  app.openFiles({(dir / "text.2mg").string()});
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(app.media.hardDrives->errorText,
            "Could not load the SmartPort image text.2mg: it does not start with a 2IMG header.");
  EXPECT_EQ(popupsShown(), std::vector<std::string>{"SmartPort"});
  program.screenshot("program-refused-text-2mg");
  program.dismiss();

  // Read as a user other than root, who may read anything.
  const int before = setfsuid(65534);
  app.openFiles({(dir / "noread.dsk").string()});
  setfsuid(before);
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(app.media.diskDrives->errorText, "Could not read " + (dir / "noread.dsk").string() + ": permission denied.");
  EXPECT_EQ(popupsShown(), std::vector<std::string>{"Disk Error"});
  program.screenshot("program-refused-unreadable");
  program.dismiss();

  app.openFiles({(dir / "short.dsk").string()});
  ASSERT_TRUE(program.frames(3));
  EXPECT_NE(app.media.diskDrives->errorText.find("143,360 bytes (35 tracks of 16 sectors), and this file holds 1,000."),
            std::string::npos)
      << app.media.diskDrives->errorText;
  EXPECT_EQ(popupsShown(), std::vector<std::string>{"5.25\" Drives"});
  program.screenshot("program-refused-sector-image");
  program.dismiss();

  for (const std::string& named : {(dir / "x.dsk").string(), (dir / "x.dsk").string() + "/"}) {
    app.dialogs.noticeText.clear();
    app.openFiles({named});
    EXPECT_EQ(app.dialogs.noticeText, "x.dsk is a folder, not a disk image") << named;
    EXPECT_TRUE(app.dialogs.noticeIsError);
  }
  program.screenshot("program-refused-folder");
  EXPECT_FALSE(app.media.diskDrives->hasDisk(0));
  EXPECT_FALSE(app.media.hardDrives->hasImage(0));
}

// Return, keypad Enter or Escape pressed in the frame "Could Not Open" comes
// up was meant for what stood there before: the message stays up, and the
// key pressed once it is up dismisses it.
TEST(Program, TheKeyPressedAsCouldNotOpenComesUpLeavesItUp) {
  Program program(freshFolder("refusal-keys"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.settle());
  App& app = *program.app;
  for (const SDL_Scancode key : {SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_ESCAPE}) {
    SCOPED_TRACE(SDL_GetScancodeName(key));
    app.dialogs.openRefusals = {"Notes.txt is not a disk image"};
    app.dialogs.openRefusalsPending = true;
    program.key(key, true);
    ASSERT_TRUE(program.frames(1));
    ASSERT_FALSE(app.dialogs.openRefusalsPending) << "the message did not come up with the key";
    program.key(key, false);
    ASSERT_TRUE(program.frames(3));
    EXPECT_EQ(popupsShown(), std::vector<std::string>{"Could Not Open"}) << "dismissed unseen";
    program.key(key, true);
    ASSERT_TRUE(program.frames(2));
    program.key(key, false);
    ASSERT_TRUE(program.frames(2));
    EXPECT_TRUE(popupsShown().empty());
  }
}

namespace {

// Clicks Lock (or Unlock) on a 5.25-inch drive's card, found as the pointer finds it.
bool clickLockButton(Program& program, int drive) {
  const char* title = "5.25\" Drives###Disk Drives";
  const bool wasLocked = program.app->media.diskDrives->drives[drive].locked;
  // A click the interface did not take (a window that moved under the
  // pointer on a loaded machine) is given again, as a person would.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ImGui::SetWindowFocus(title);  // in front of the other drive windows
    program.frames(2);
    const ImGuiWindow* window = ImGui::FindWindowByName(title);
    if (window == nullptr) return false;
    // Where the main window came out narrower than the panel reaches, the
    // panel is moved into sight first, as a person would.
    const ImGuiViewport* main = ImGui::GetMainViewport();
    const float right = main->Pos.x + main->Size.x;
    if (window->Pos.x + window->Size.x > right) {
      ImGui::SetWindowPos(title, ImVec2(std::max(main->Pos.x, right - window->Size.x), window->Pos.y));
      program.frames(2);
    }
    const auto& card = program.app->media.diskDrives->cardRects[drive];
    const float y = card[1].y - 14.0f - ImGui::GetFrameHeight() * 0.5f;
    bool clicked = false;
    for (const char* label : {"Lock", "Unlock"}) {
      const ImGuiID id = ImHashStr(label, 0, ImHashData(&drive, sizeof drive, window->ID));
      for (float x = card[0].x + 124.0f; x < card[1].x && !clicked; x += 6.0f) {
        program.mouse(ImVec2(x, y), -1);
        program.frames(1);
        if (ImGui::GetCurrentContext()->HoveredId != id) continue;
        program.mouse(ImVec2(x, y), 1);
        program.frames(2);
        program.mouse(ImVec2(x, y), 0);
        program.frames(2);
        clicked = true;
      }
    }
    if (clicked && program.app->media.diskDrives->drives[drive].locked != wasLocked) return true;
  }
  return false;
}

}  // namespace

// A disk goes back into its drive at the next start with the lock it had,
// whether the user gave it or its read-only file did, in every kind of
// drive that has locks, and whether or not the last session resumes.
TEST(Program, LockedDisksComeBackLocked) {
  if (!k7m::isMachineRunnable(MachineId::AppleIIgs))
    GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2gs-rom01.rom").string();
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  const fs::path prodos = tessan::test::testdataPath("disks/prodos-2.4.3.po");
  const fs::path blank = tessan::test::testdataPath("disks/blank-800k.po");
  for (const fs::path& p : {master, prodos, blank}) TESSAN_REQUIRE_FILE(p);
  const fs::path dir = freshFolder("locks");
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms writable = readOnly | fs::perms::owner_write;
  const struct {
    fs::path file;
    fs::path from;
    fs::perms perms;
  } files[] = {{dir / "Master.dsk", master, readOnly},
               {dir / "Work.dsk", master, writable},
               {dir / "Volume.hdv", prodos, readOnly},
               {dir / "Blank.po", blank, readOnly}};
  for (const auto& f : files) {
    fs::copy_file(f.from, f.file);
    fs::permissions(f.file, f.perms);
  }
  std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=apple2gs\n";
  // Where each disk is, and whether the panel and the machine both have it locked.
  const auto locks = [](App& app) {
    const auto machine = app.emulation.withMachine([](k7m::host::MachineHost& host) {
      return std::vector<bool>{host.isDiskWriteProtected(0), host.isDiskWriteProtected(1),
                               host.smartPort()->units[0].locked, host.sonyDrive(0)->writeProtected};
    });
    const auto& m = app.media;
    return std::vector<std::string>{
        m.diskDrives->shownName(0) + (m.diskDrives->drives[0].locked && machine[0] ? " locked" : ""),
        m.diskDrives->shownName(1) + (m.diskDrives->drives[1].locked && machine[1] ? " locked" : ""),
        m.hardDrives->shownName(0) + (m.hardDrives->devices[0].locked && machine[2] ? " locked" : ""),
        m.disk35Drives->shownName(0) + (m.disk35Drives->drives[0].locked && machine[3] ? " locked" : "")};
  };
  const std::vector<std::string> allLocked = {"Master.dsk locked", "Work.dsk locked", "Volume.hdv locked",
                                              "Blank.po locked"};
  {
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(program.run(1.0));
    for (const auto& f : files) program.app->openFiles({f.file.string()});
    const auto& m = program.app->media;
    ASSERT_TRUE(program.runUntil([&] {
      return m.diskDrives->hasDisk(0) && m.diskDrives->hasDisk(1) && m.hardDrives->hasDisk(0) &&
             m.disk35Drives->hasDisk(0);
    }));
    ASSERT_TRUE(program.frames(3));
    ASSERT_TRUE(clickLockButton(program, 1));
    ASSERT_TRUE(program.run(0.5));
    EXPECT_EQ(locks(*program.app), allLocked);
    program.screenshot("program-locks-given");
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
  ASSERT_TRUE(fs::exists(dir / "States" / "resume.a2state"));
  {
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(program.run(1.0));
    EXPECT_EQ(program.app->saveStates->noticeText, "Loaded the last session.");
    EXPECT_EQ(locks(*program.app), allLocked) << "after the last session resumed";
    program.app->settings.showDiskDrives = true;
    ImGui::SetWindowFocus("5.25\" Drives###Disk Drives");
    ASSERT_TRUE(program.frames(3));
    program.screenshot("program-locks-resumed");
    program.app->settings.resumeOnLaunch = false;
    program.app->saveStates->resumeOnLaunch = false;
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.run(1.0));
  EXPECT_EQ(locks(*program.app), allLocked) << "after a fresh start";
  // Unlocked by the user, the writable disk stays unlocked.
  ASSERT_TRUE(clickLockButton(program, 1));
  EXPECT_FALSE(program.app->media.diskDrives->drives[1].locked);
  program.shell->requestQuit();
  EXPECT_FALSE(program.frames(1));
  program.shell.reset();
  Program again(dir);
  ASSERT_TRUE(again.opened) << again.shell->error();
  ASSERT_TRUE(again.run(0.5));
  EXPECT_EQ(locks(*again.app)[1], "Work.dsk");
}

// A disk named at start goes into the first drive of its kind, even while
// that drive remembers the disk of the last session, which moves out and
// stays in the drive's Recent list; the machine starts from the named disk.
TEST(Program, ADiskNamedAtStartTakesTheFirstDriveOfItsKind) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  const fs::path prodos = tessan::test::testdataPath("disks/prodos-2.4.3.po");
  const fs::path blank = tessan::test::testdataPath("disks/blank-800k.po");
  const fs::path system35 = tessan::test::testdataPath("disks/iigs-system-35.woz");
  for (const fs::path& p : {master, prodos, blank, system35}) TESSAN_REQUIRE_FILE(p);
  using Started = std::function<bool(Program&)>;
  const struct {
    const char* name;
    MachineId model;
    std::string settings;
    fs::path remembered, named;
    std::string rememberedName, namedName;
    int kind;
    Started started;
  } cases[] = {
      {"IIe, 5.25-inch", MachineId::AppleIIe, "[Tessan][Settings]\nMachine=apple2e\nSpeed=8\n", prodos, master,
       "ProDOS.po", "Master.dsk", 1,
       [](Program& program) { return program.runUntilShown("DOS VERSION 3.3"); }},
      {"IIgs, 3.5-inch", MachineId::AppleIIgs, "[Tessan][Settings]\nMachine=apple2gs\n", blank, system35,
       "Blank.po", "System.woz", 3,
       [](Program& program) {
         return program.runUntil([&program] {
           return program.app->emulation.withMachine([](k7m::host::MachineHost& host) { return host.is35MotorOn(0); });
         });
       }},
      {"IIe, SmartPort", MachineId::AppleIIe,
       "[Tessan][Settings]\nMachine=apple2e\n\n[TessanSlots][apple2e]\nSlot7=smartport\n\n", prodos, prodos,
       "Old.hdv", "New.hdv", 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!k7m::isMachineRunnable(c.model)) continue;
    const fs::path dir = freshFolder("named-over-remembered");
    std::ofstream(dir / "layout.ini") << c.settings;
    fs::copy_file(c.remembered, dir / c.rememberedName);
    fs::copy_file(c.named, dir / c.namedName);
    for (const std::string& name : {c.rememberedName, c.namedName})
      fs::permissions(dir / name, fs::perms::owner_write, fs::perm_options::add);
    {
      Program program(dir);
      ASSERT_TRUE(program.opened) << program.shell->error();
      ASSERT_TRUE(program.frames(3));
      program.app->openFiles({(dir / c.rememberedName).string()});
      ASSERT_TRUE(program.frames(3));
      program.shell->requestQuit();
      EXPECT_FALSE(program.frames(1));
    }
    Program program(dir, {(dir / c.namedName).string()});
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(program.frames(3));
    const k7m::native::DrivePanelCore& panel =
        c.kind == 1   ? static_cast<const k7m::native::DrivePanelCore&>(*program.app->media.diskDrives)
        : c.kind == 2 ? static_cast<const k7m::native::DrivePanelCore&>(*program.app->media.hardDrives)
                      : static_cast<const k7m::native::DrivePanelCore&>(*program.app->media.disk35Drives);
    EXPECT_EQ(panel.shownName(0), c.namedName);
    EXPECT_FALSE(panel.hasDisk(1));
    const std::vector<std::string> recent = panel.recentNames(0);
    EXPECT_NE(std::find(recent.begin(), recent.end(), c.rememberedName), recent.end()) << c.rememberedName;
    if (c.started) {
      EXPECT_TRUE(c.started(program)) << program.screenText();
    }
    program.screenshot(std::string("program-named-first-drive-") + (c.kind == 1 ? "525" : c.kind == 2 ? "smartport" : "35"));
  }
}

// A file named at start that cannot be opened costs nothing: the session
// kept at the last quit resumes, and the refusal is told.
TEST(Program, ANamedFileThatCannotBeOpenedKeepsTheLastSession) {
  const fs::path dir = freshFolder("named-fails");
  {
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(program.toApplesoft());
    program.type("PRINT 40+2\n");
    ASSERT_TRUE(program.runUntilShown("\n42")) << program.screenText();
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
  std::ofstream(dir / "notes.txt") << "Not a disk.\n";
  std::ofstream(dir / "short.dsk") << std::string(1000, 'x');
  std::ofstream(dir / "broken.a2state") << "Not a state.\n";
  const struct {
    const char* file;
    std::function<std::string(App&)> told;
    std::string expected;
  } cases[] = {
      {"gone.dsk", [](App& app) { return app.dialogs.openRefusals.at(0); }, "gone.dsk does not exist"},
      {"notes.txt", [](App& app) { return app.dialogs.openRefusals.at(0); }, "notes.txt is not a disk image"},
      {"short.dsk", [](App& app) { return app.dialogs.openRefusals.at(0).substr(0, 44); },
       "Could not load the disk image short.dsk: a s"},
      {"broken.a2state", [](App& app) { return app.saveStates->errorText; }, "That is not a Tessan save state."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(fs::exists(dir / "States" / "resume.a2state"));
    Program program(dir, {(dir / c.file).string()});
    ASSERT_TRUE(program.opened) << program.shell->error();
    ASSERT_TRUE(program.frames(3));
    EXPECT_EQ(c.told(*program.app), c.expected);
    EXPECT_TRUE(program.runUntilShown("\n42")) << program.screenText();
    if (std::string(c.file) == "short.dsk") program.screenshot("program-named-fails-session-kept");
    EXPECT_FALSE(program.app->media.diskDrives->hasDisk(0));
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
}

// The combinations the firmware reads at reset, typed on the host keyboard:
// Control and the Apple keys held while F12 is pressed reach the machine's
// reset, with the mouse captured or not; letting the keys of the chord go
// does not release a captured mouse.
TEST(Program, TheResetChordsReachTheFirmware) {
  struct Key {
    SDL_Scancode code;
    Uint16 mod;
  };
  const Key ctrl{SDL_SCANCODE_LCTRL, KMOD_LCTRL}, super{SDL_SCANCODE_LGUI, KMOD_LGUI},
      leftAlt{SDL_SCANCODE_LALT, KMOD_LALT}, rightAlt{SDL_SCANCODE_RALT, KMOD_RALT};
  const struct {
    const char* name;
    MachineId model;
    std::string settings;
    std::vector<Key> held;      // pressed in this order before F12
    std::vector<Key> letGo;     // let go in this order after it
    bool captured;
  } cases[] = {
      {"IIgs self-test: Control, Super (Open Apple), Right Alt (Option)", MachineId::AppleIIgs,
       "Machine=apple2gs\n", {ctrl, super, rightAlt}, {rightAlt, super, ctrl}, false},
      {"IIgs self-test, mouse captured, Super let go first", MachineId::AppleIIgs, "Machine=apple2gs\n",
       {ctrl, super, rightAlt}, {super, rightAlt, ctrl}, true},
      {"IIgs self-test with Alt as Open Apple: Control and both Alts, mouse captured", MachineId::AppleIIgs,
       "Machine=apple2gs\nCommandIsOpenApple.apple2gs=0\n", {ctrl, leftAlt, rightAlt}, {rightAlt, leftAlt, ctrl},
       true},
      {"IIe Control-Open Apple-Reset", MachineId::AppleIIe, "Machine=apple2e\n", {ctrl, leftAlt}, {leftAlt, ctrl},
       false},
      {"IIe Control-Open Apple-Reset, mouse captured", MachineId::AppleIIe,
       "Machine=apple2e\n\n[TessanSlots][apple2e]\nSlot4=mouse\n", {ctrl, leftAlt}, {ctrl, leftAlt}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!k7m::isMachineRunnable(c.model)) continue;
    const bool iigs = c.model == MachineId::AppleIIgs;
    const fs::path dir = freshFolder("reset-chords");
    std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nShowDiskDrives=0\n" << c.settings;
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    App& app = *program.app;
    const auto border = [&app] {
      return app.emulation.withMachine([](k7m::host::MachineHost& host) { return host.iigs->memory->borderColour; });
    };
    if (iigs) {
      ASSERT_TRUE(program.runUntilShown("Check startup device")) << program.screenText();
    } else {
      ASSERT_TRUE(program.toApplesoft());
      ASSERT_TRUE(hasPrompt(program.screenText())) << program.screenText();
    }
    program.focusScreen = true;
    ASSERT_TRUE(program.frames(3));
    if (c.captured) {
      const ImGuiWindow* screen = ImGui::FindWindowByName(app.screen.windowName);
      ASSERT_NE(screen, nullptr);
      const ImVec2 middle = screen->Rect().GetCenter();
      program.mouse(middle, -1);
      ASSERT_TRUE(program.frames(3));
      program.mouse(middle, 1);
      ASSERT_TRUE(program.frames(2));
      program.mouse(middle, 0);
      ASSERT_TRUE(program.frames(3));
      ASSERT_TRUE(app.input.mouseCaptured);
    }
    const uint8_t borderBefore = iigs ? border() : 0;
    // The firmware's answer to the keys it found held at reset: the IIgs
    // tests itself, the IIe starts again from the disk.
    const auto answered = [&] {
      if (iigs) return border() != borderBefore;
      const std::string text = program.screenText();
      return text.find("Apple //e") != std::string::npos && !hasPrompt(text);
    };

    Uint16 mods = 0;
    for (const Key& key : c.held) {
      mods |= key.mod;
      program.key(key.code, true, mods);
      ASSERT_TRUE(program.frames(2));
    }
    program.key(SDL_SCANCODE_F12, true, mods);
    ASSERT_TRUE(program.frames(2));
    program.key(SDL_SCANCODE_F12, false, mods);
    // The keys stay down until the firmware has looked at them, however
    // slowly the machine runs here.
    EXPECT_TRUE(program.runUntil(answered)) << program.screenText();
    program.screenshot(std::string("program-reset-chord-") + (iigs ? "iigs" : "iie") + (c.captured ? "-captured" : ""));
    for (const Key& key : c.letGo) {
      mods &= static_cast<Uint16>(~key.mod);
      program.key(key.code, false, mods);
      ASSERT_TRUE(program.frames(2));
    }
    ASSERT_TRUE(program.frames(3));
    EXPECT_EQ(app.input.mouseCaptured, c.captured) << "letting the chord go changed the capture";
    EXPECT_TRUE(app.input.heldKeys.empty());
  }
}

// Copy Screen Text on the IIgs at its BASIC prompt, in 80 columns, with an
// error on the screen: the clipboard holds the screen as it reads.
TEST(Program, CopyScreenTextOnTheIIgsTakesTheTextScreen) {
  if (!k7m::isMachineRunnable(MachineId::AppleIIgs))
    GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2gs-rom01.rom").string();
  const fs::path dir = freshFolder("iigs-copy");
  std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=apple2gs\nShowDiskDrives=0\n";
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.runUntilShown("Check startup device")) << program.screenText();
  program.focusScreen = true;
  ASSERT_TRUE(program.frames(3));
  program.key(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL);
  program.key(SDL_SCANCODE_F12, true, KMOD_LCTRL);
  ASSERT_TRUE(program.frames(2));
  program.key(SDL_SCANCODE_F12, false, KMOD_LCTRL);
  program.key(SDL_SCANCODE_LCTRL, false);
  ASSERT_TRUE(program.runUntilShown("]")) << program.screenText();
  program.type("PR#3\n");
  program.type("XYZ\n");
  ASSERT_TRUE(program.runUntilShown("?SYNTAX ERROR")) << program.screenText();
  ImGui::SetClipboardText("");
  program.app->menuChosen("edit.copyscreen");
  ASSERT_TRUE(program.frames(3));
  const char* copied = ImGui::GetClipboardText();
  ASSERT_NE(copied, nullptr);
  const std::string text = copied;
  EXPECT_NE(text.find("]XYZ\n\n?SYNTAX ERROR"), std::string::npos) << text;
  program.screenshot("program-iigs-copy-screen-text");
}

// File ▸ Save Screenshot opens where the user keeps pictures, not in the
// folder the last disk came from, which the next disk's panel still opens in:
// the folder user-dirs.dirs names, or ~/Pictures without that file.
TEST(Program, TheScreenshotPanelOpensInThePicturesFolder) {
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named by user-dirs.dirs" : "no user-dirs.dirs");
    const fs::path dir = freshFolder(named ? "pictures-named" : "pictures-default");
    const fs::path me = dir / "me", disks = dir / "disks";
    const fs::path pictures = me / (named ? "Bilder" : "Pictures");
    fs::create_directories(me / ".config");
    fs::create_directories(pictures);
    fs::create_directories(disks);
    if (named) std::ofstream(me / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    const char* home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    ::setenv("HOME", me.c_str(), 1);
    {
      Program program(dir);
      ASSERT_TRUE(program.opened) << program.shell->error();
      ASSERT_TRUE(program.run(1.0));
      App& app = *program.app;
      app.platform.openPanel("Insert a disk", {"dsk"}, [](const std::string&) {});
      app.fileDialog.enter(disks.string());
      ASSERT_TRUE(program.frames(2));
      app.fileDialog.cancel();
      ASSERT_TRUE(program.frames(2));
      app.menuChosen("file.screenshot");
      ASSERT_TRUE(program.frames(3));
      ASSERT_TRUE(app.fileDialog.showing());
      EXPECT_EQ(fs::path(app.fileDialog.folder), fs::weakly_canonical(pictures));
      if (named) program.screenshot("program-screenshot-panel");
      EXPECT_EQ(fs::path(app.settings.fileFolder), fs::weakly_canonical(disks));
      EXPECT_TRUE(app.fileDialog.confirmName());
      ASSERT_TRUE(program.frames(2));
      EXPECT_TRUE(fs::exists(pictures / (std::string(app.currentProfile->shortName) + " Screenshot.png")));
      app.platform.openPanel("Insert a disk", {"dsk"}, [](const std::string&) {});
      EXPECT_EQ(fs::path(app.fileDialog.folder), fs::weakly_canonical(disks));
      app.fileDialog.cancel();
    }
    if (home != nullptr)
      ::setenv("HOME", savedHome.c_str(), 1);
    else
      ::unsetenv("HOME");
  }
}

// A screenshot that cannot be written says why: a folder has the name chosen.
TEST(Program, AScreenshotThatCannotBeWrittenSaysWhy) {
  const fs::path dir = freshFolder("screenshot-fails");
  fs::create_directory(dir / "Taken.png");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.run(1.0));
  App& app = *program.app;
  app.menuChosen("file.screenshot");
  ASSERT_TRUE(program.frames(3));
  ASSERT_TRUE(app.fileDialog.showing());
  app.fileDialog.enter(dir.string());
  app.fileDialog.name = "Taken.png";
  EXPECT_TRUE(app.fileDialog.confirmName());
  ASSERT_TRUE(program.frames(2));
  EXPECT_EQ(app.dialogs.noticeText, "Could not save the screenshot: it is a folder");
  EXPECT_TRUE(app.dialogs.noticeIsError);
}

// The program on a desktop: a window manager frames the main window with a
// title bar and borders (its frame extents) on a 1024 by 768 display.
#include <SDL_syswm.h>

#include "app/platform/window_placement.h"
#include "support/window_manager.h"  // last: Xlib's macros

namespace {

using k7m::native::FrameBorders;
using k7m::native::ScreenRect;
using tessan::test::WindowManager;

// Skips unless the display is the small one the test is for; else starts the
// window manager, which the program's windows then meet as on a desktop.
#define REQUIRE_SMALL_DISPLAY_WITH_WINDOW_MANAGER(wm)                                                \
  do {                                                                                               \
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);                                                 \
    SDL_Rect bounds{};                                                                               \
    SDL_GetDisplayBounds(0, &bounds);                                                                \
    SDL_QuitSubSystem(SDL_INIT_VIDEO);                                                               \
    if (bounds.w != 1024 || bounds.h != 768) GTEST_SKIP() << "runs on a 1024 by 768 display";        \
    wm = std::make_unique<WindowManager>();                                                          \
    ASSERT_TRUE(wm->running()) << wm->error();                                                       \
  } while (false)

ScreenRect contentOf(SDL_Window* window) {
  ScreenRect r;
  SDL_GetWindowPosition(window, &r.x, &r.y);
  SDL_GetWindowSize(window, &r.width, &r.height);
  return r;
}

FrameBorders bordersOf(SDL_Window* window) {
  FrameBorders b;
  SDL_GetWindowBordersSize(window, &b.top, &b.left, &b.bottom, &b.right);
  return b;
}

// The part of the display windows may use.
ScreenRect usableOf(SDL_Window* window) {
  SDL_Rect u{};
  SDL_GetDisplayUsableBounds(std::max(0, SDL_GetWindowDisplayIndex(window)), &u);
  return {u.x, u.y, u.w, u.h};
}

// The whole window as the desktop shows it: its content and the window
// manager's frame around it.
ScreenRect frameOf(SDL_Window* window) {
  const ScreenRect c = contentOf(window);
  const FrameBorders b = bordersOf(window);
  return {c.x - b.left, c.y - b.top, c.width + b.left + b.right, c.height + b.top + b.bottom};
}

bool inside(const ScreenRect& inner, const ScreenRect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

std::string text(const ScreenRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

bool maximised(SDL_Window* window) { return (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0; }

unsigned long xWindowOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

std::string settingsText(const fs::path& dir) {
  std::ifstream in(dir / "layout.ini");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The value of a line of the program's settings section, or "" when absent.
std::string setting(const fs::path& dir, const std::string& key) {
  const std::string all = settingsText(dir);
  const size_t at = all.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return all.substr(from, all.find('\n', from) - from);
}

void writeSettings(const fs::path& dir, const std::string& lines) {
  std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\n" << lines;
}

// The desktop as a person sees it, the window manager's frame included.
void desktopScreenshot(WindowManager& wm, const std::string& name) {
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(wm.desktopPicture(rgba, w, h));
  EXPECT_TRUE(k7m::native::savePngFile(screenshotPath(name + ".png"), rgba, w, h));
}

// The program has drawn its picture of the window as it now stands.
bool drawnAsItStands(Program& program) {
  program.shell->drawNextFrame();
  return program.settle() && program.frames(2);
}

}  // namespace

// Moved on the desktop, the window comes back exactly there at each start:
// the rectangle the program keeps is the one it restores, whatever frame the
// window manager puts around it. A settings file of an earlier version (which
// kept the same rectangle) starts there too.
TEST(WindowManager, AMovedWindowComesBackWhereItWasAtEveryStart) {
  std::unique_ptr<WindowManager> wm;
  REQUIRE_SMALL_DISPLAY_WITH_WINDOW_MANAGER(wm);
  const fs::path dir = freshFolder("wm-moved");
  writeSettings(dir, "MainWindow=201,120,700,520\nMainWindowMaximised=0\n");
  ScreenRect kept;
  {
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    SDL_Window* window = program.shell->window();
    ASSERT_TRUE(program.settle());
    EXPECT_EQ(contentOf(window).x, 201);
    EXPECT_EQ(contentOf(window).y, 120);
    // The user drags the title bar: the window manager moves the frame.
    wm->move(xWindowOf(window), 150, 60);
    ASSERT_TRUE(program.runUntil([&] { return frameOf(window).x == 150 && frameOf(window).y == 60; }))
        << text(frameOf(window));
    ASSERT_TRUE(program.settle());
    kept = contentOf(window);
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
  EXPECT_EQ(setting(dir, "MainWindow"), text(kept));
  for (int start = 0; start < 3; ++start) {
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    SDL_Window* window = program.shell->window();
    ASSERT_TRUE(program.settle());
    EXPECT_EQ(text(contentOf(window)), text(kept)) << "start " << start;
    EXPECT_TRUE(inside(frameOf(window), usableOf(window))) << text(frameOf(window));
    if (start == 0) {
      ASSERT_TRUE(drawnAsItStands(program));
      desktopScreenshot(*wm, "wm-restored-1024x768");
    }
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
}

// A message the program brings up as it starts (its settings could not all
// be read) stands over the middle of the main window, and stays there when
// the window manager moves the main window under it, as it places the
// window at a start, or when the user does.
TEST(WindowManager, AMessageAtStartStaysOverTheMainWindowAsItMoves) {
  std::unique_ptr<WindowManager> wm;
  REQUIRE_SMALL_DISPLAY_WITH_WINDOW_MANAGER(wm);
  const fs::path dir = freshFolder("wm-message-at-start");
  writeSettings(dir, "MainWindow=300,200,700,520\nMainWindowMaximised=0\n\x01\x02\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  SDL_Window* window = program.shell->window();
  ASSERT_TRUE(program.runUntil([] { return popupsShown() == std::vector<std::string>{"Settings Error"}; }));
  ASSERT_TRUE(program.settle());
  // The middle of the message against the middle of the main window.
  const auto offCentre = [] {
    const ImGuiWindow* question = ImGui::GetTopMostPopupModal();
    if (question == nullptr) return ImVec2(9999, 9999);
    const ImGuiViewport* main = ImGui::GetMainViewport();
    return question->Rect().GetCenter() - main->GetWorkCenter();
  };
  const auto centred = [&] {
    const ImVec2 off = offCentre();
    return std::abs(off.x) <= 2.0f && std::abs(off.y) <= 40.0f;
  };
  EXPECT_TRUE(centred()) << offCentre().x << ", " << offCentre().y;
  for (const auto& [left, top] : {std::pair{20, 30}, std::pair{260, 150}}) {
    SCOPED_TRACE(std::to_string(left) + ", " + std::to_string(top));
    wm->move(xWindowOf(window), left, top);
    ASSERT_TRUE(program.runUntil([&] { return frameOf(window).x == left && frameOf(window).y == top; }))
        << text(frameOf(window));
    ASSERT_TRUE(program.settle());
    ASSERT_TRUE(program.frames(5));
    EXPECT_EQ(popupsShown(), std::vector<std::string>{"Settings Error"});
    EXPECT_TRUE(centred()) << offCentre().x << ", " << offCentre().y;
  }
  ASSERT_TRUE(drawnAsItStands(program));
  desktopScreenshot(*wm, "wm-message-at-start-moved");
  program.dismiss();
}

// Maximised by the Window menu's Zoom or by the title bar, the window fills
// the work area, status bar in sight, and is maximised again at the next
// start; made normal again, by either, it returns to the frame it had.
TEST(WindowManager, MaximiseFillsTheWorkAreaAndIsKeptAcrossARestart) {
  std::unique_ptr<WindowManager> wm;
  REQUIRE_SMALL_DISPLAY_WITH_WINDOW_MANAGER(wm);
  const fs::path dir = freshFolder("wm-maximise");
  writeSettings(dir, "MainWindow=150,100,700,520\nMainWindowMaximised=0\n");
  ScreenRect normal;
  const auto fills = [](SDL_Window* window) {
    return maximised(window) && frameOf(window) == usableOf(window);
  };
  {
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    SDL_Window* window = program.shell->window();
    ASSERT_TRUE(program.settle());
    normal = contentOf(window);
    program.chooseFromMenu("Window", "Zoom");
    ASSERT_TRUE(program.runUntil([&] { return fills(window); })) << text(frameOf(window));
    ASSERT_TRUE(program.settle());
    EXPECT_EQ(text(frameOf(window)), text(usableOf(window)));
    ASSERT_TRUE(program.app->settings.mainWindow.has_value());
    EXPECT_TRUE(program.app->settings.mainWindow->maximised);
    ASSERT_TRUE(drawnAsItStands(program));
    desktopScreenshot(*wm, "wm-maximised-1024x768");
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
  EXPECT_EQ(setting(dir, "MainWindowMaximised"), "1");
  EXPECT_EQ(setting(dir, "MainWindowNormal"), text(normal));
  {
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    SDL_Window* window = program.shell->window();
    ASSERT_TRUE(program.runUntil([&] { return fills(window); })) << text(frameOf(window));
    ASSERT_TRUE(program.settle());
    EXPECT_TRUE(fills(window)) << text(frameOf(window));
    // The title bar's button makes it normal, and maximises it again.
    wm->maximise(xWindowOf(window), false);
    ASSERT_TRUE(program.runUntil([&] { return !maximised(window) && contentOf(window) == normal; }))
        << text(contentOf(window));
    wm->maximise(xWindowOf(window), true);
    ASSERT_TRUE(program.runUntil([&] { return fills(window); })) << text(frameOf(window));
    ASSERT_TRUE(program.settle());
    EXPECT_TRUE(program.app->settings.mainWindow->maximised);
    // The menu's Zoom makes it normal.
    program.chooseFromMenu("Window", "Zoom");
    ASSERT_TRUE(program.runUntil([&] { return !maximised(window) && contentOf(window) == normal; }))
        << text(contentOf(window));
    ASSERT_TRUE(program.settle());
    EXPECT_EQ(text(contentOf(window)), text(normal));
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
  EXPECT_EQ(setting(dir, "MainWindowMaximised"), "0");
  EXPECT_EQ(setting(dir, "MainWindow"), text(normal));
}

// The settings of a larger display: the window, title bar and status bar
// included, is brought wholly onto this one, maximised or not.
TEST(WindowManager, AFrameKeptOnALargerDisplayComesWhollyOntoThisOne) {
  std::unique_ptr<WindowManager> wm;
  REQUIRE_SMALL_DISPLAY_WITH_WINDOW_MANAGER(wm);
  struct Case {
    const char* name;
    const char* lines;
    bool maximised;
  };
  const Case cases[] = {
      {"normal", "MainWindow=300,200,1400,950\nMainWindowMaximised=0\n", false},
      {"maximised", "MainWindow=0,20,1920,1040\nMainWindowMaximised=1\nMainWindowNormal=500,300,1300,900\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = freshFolder(std::string("wm-larger-") + c.name);
    writeSettings(dir, c.lines);
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    SDL_Window* window = program.shell->window();
    ASSERT_TRUE(program.runUntil([&] { return maximised(window) == c.maximised; }));
    ASSERT_TRUE(program.settle());
    EXPECT_TRUE(inside(frameOf(window), usableOf(window))) << text(frameOf(window));
    if (c.maximised) {
      EXPECT_EQ(text(frameOf(window)), text(usableOf(window)));
      program.chooseFromMenu("Window", "Zoom");
      ASSERT_TRUE(program.runUntil([&] { return !maximised(window); }));
      ASSERT_TRUE(program.settle());
      EXPECT_TRUE(inside(frameOf(window), usableOf(window))) << text(frameOf(window));
    }
    ASSERT_TRUE(drawnAsItStands(program));
    desktopScreenshot(*wm, std::string("wm-from-larger-display-") + c.name);
  }
}

namespace {

// The window has a desktop window of its own, out of the main window.
bool ownDesktopWindow(const char* name) {
  const ImGuiWindow* w = drawnWindow(name);
  return w != nullptr && !w->DockIsActive && w->Viewport != ImGui::GetMainViewport() &&
         w->Viewport->PlatformWindowCreated;
}

// The window lies wholly in the main window's work area, drawn there.
bool insideMainWindow(const char* name) {
  const ImGuiWindow* w = drawnWindow(name);
  const ImGuiViewport* main = ImGui::GetMainViewport();
  return w != nullptr && w->Viewport == main &&
         ImRect(main->WorkPos, main->WorkPos + main->WorkSize).Contains(ImRect(w->Pos, w->Pos + w->Size));
}

}  // namespace

// A tool window dragged out of the main window into a desktop window of its
// own stays out, where it was, when the main window is maximised over it,
// across a restart and across a switch of the model.
TEST(WindowManager, AWindowTakenOutStaysOutAcrossARestartAndAModelSwitch) {
  if (!k7m::isMachineRunnable(MachineId::AppleIIgs))
    GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2gs-rom01.rom").string();
  std::unique_ptr<WindowManager> wm;
  REQUIRE_SMALL_DISPLAY_WITH_WINDOW_MANAGER(wm);
  const fs::path dir = freshFolder("wm-taken-out");
  const char* name = "Display Settings";
  writeSettings(dir, "MainWindow=10,30,480,360\nMainWindowMaximised=0\nShowDisplaySettings=1\nShowDiskDrives=0\n");
  ImVec2 outAt;
  {
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
    SDL_Window* window = program.shell->window();
    ASSERT_TRUE(program.runUntil([&] { return drawnWindow(name) != nullptr; }));
    ASSERT_TRUE(program.settle());
    // Out past the main window's right edge, wholly on the display.
    const ImGuiViewport* main = ImGui::GetMainViewport();
    const ImGuiWindow* tool = drawnWindow(name);
    const ImVec2 to(main->Pos.x + main->Size.x + 30.0f, main->Pos.y + 20.0f);
    ASSERT_LE(to.x + tool->Size.x, 1024.0f);
    ASSERT_LE(to.y + tool->Size.y, 768.0f);
    dragWindow(program, name, to - tool->Pos);
    ASSERT_TRUE(program.runUntil([&] { return ownDesktopWindow(name); }));
    outAt = drawnWindow(name)->Pos;
    // The main window maximised by its title bar lies under it now.
    wm->maximise(xWindowOf(window), true);
    ASSERT_TRUE(program.runUntil([&] { return maximised(window) && frameOf(window) == usableOf(window); }));
    ASSERT_TRUE(program.settle());
    EXPECT_TRUE(ownDesktopWindow(name));
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  SDL_Window* window = program.shell->window();
  ASSERT_TRUE(program.runUntil([&] { return maximised(window) && drawnWindow(name) != nullptr; }));
  ASSERT_TRUE(program.settle());
  EXPECT_TRUE(ownDesktopWindow(name));
  EXPECT_EQ(drawnWindow(name)->Pos.x, outAt.x);
  EXPECT_EQ(drawnWindow(name)->Pos.y, outAt.y);
  ASSERT_TRUE(program.app->switchMachine(MachineId::AppleIIgs));
  ASSERT_TRUE(program.runMachine(0.5));
  ASSERT_TRUE(program.settle());
  EXPECT_TRUE(ownDesktopWindow(name));
  EXPECT_EQ(drawnWindow(name)->Pos.x, outAt.x);
  EXPECT_EQ(drawnWindow(name)->Pos.y, outAt.y);
  ASSERT_TRUE(drawnAsItStands(program));
  desktopScreenshot(*wm, "wm-taken-out-over-maximised-iigs");
  // Dragged back over the main window, it goes back into it.
  dragWindow(program, name, ImVec2(-300.0f, 0.0f));
  EXPECT_TRUE(program.runUntil([&] { return drawnWindow(name)->Viewport == ImGui::GetMainViewport(); }));
}

// A tool window inside the main window stays inside it when the main window
// narrows, as it does for the IIgs's taller picture.
TEST(WindowManager, AWindowInsideStaysInsideWhenTheMainWindowNarrows) {
  if (!k7m::isMachineRunnable(MachineId::AppleIIgs))
    GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2gs-rom01.rom").string();
  std::unique_ptr<WindowManager> wm;
  REQUIRE_SMALL_DISPLAY_WITH_WINDOW_MANAGER(wm);
  const fs::path dir = freshFolder("wm-inside");
  // As tall as the display allows.
  writeSettings(dir, "MainWindow=40,40,980,720\nMainWindowMaximised=0\n");
  const char* drives = "5.25\" Drives###Disk Drives";
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.runUntil([&] { return drawnWindow(drives) != nullptr; }));
  ASSERT_TRUE(program.settle());
  // To the main window's right edge, inside it.
  const ImGuiViewport* main = ImGui::GetMainViewport();
  const ImGuiWindow* deck = drawnWindow(drives);
  dragWindow(program, drives, ImVec2(main->Pos.x + main->Size.x - 4.0f - (deck->Pos.x + deck->Size.x), 0.0f));
  ASSERT_TRUE(program.settle());
  ASSERT_TRUE(insideMainWindow(drives));
  const float wide = main->Size.x;
  ASSERT_TRUE(program.app->switchMachine(MachineId::AppleIIgs));
  ASSERT_TRUE(program.runUntil([&] { return ImGui::GetMainViewport()->Size.x < wide - 20.0f; }));
  ASSERT_TRUE(program.settle());
  EXPECT_TRUE(insideMainWindow(drives));
  ASSERT_TRUE(drawnAsItStands(program));
  desktopScreenshot(*wm, "wm-inside-after-iigs-narrows");
}

// The window's title names the model running, in the title bar the window
// manager draws and in the desktop's lists of windows; choosing another model
// in the Machine menu and answering the question renames it.
TEST(WindowManager, TheTitleNamesTheModelRunning) {
  std::unique_ptr<WindowManager> wm;
  REQUIRE_SMALL_DISPLAY_WITH_WINDOW_MANAGER(wm);
  const fs::path dir = freshFolder("wm-title");
  // Tall enough to hold the Machine menu.
  writeSettings(dir, "MainWindow=40,40,980,720\nMainWindowMaximised=0\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  const unsigned long window = xWindowOf(program.shell->window());
  EXPECT_TRUE(program.runUntil([&] { return wm->title(window) == "Tessan - Apple IIe Enhanced"; }))
      << wm->title(window);
  ASSERT_TRUE(program.settle());
  program.chooseFromMenu("Machine", "machine.select.apple2plus");
  ASSERT_TRUE(program.app->dialogs.switchQuestion);
  ASSERT_TRUE(program.runUntil([] {
    const ImGuiWindow* question = ImGui::FindWindowByName("Switch Machine?");
    return question != nullptr && question->Active && question->HiddenFramesCannotSkipItems == 0;
  }));
  // The question's prominent "Switch", the first of its two buttons.
  const ImVec2 switchButton = program.measure([] {
    const ImGuiWindow* question = ImGui::FindWindowByName("Switch Machine?");
    if (question == nullptr || !question->Active) return ImVec2(-1, -1);
    const ImGuiStyle& style = ImGui::GetStyle();
    return ImVec2(question->Pos.x + style.WindowPadding.x + 60.0f,
                  question->Pos.y + question->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() * 0.5f);
  });
  ASSERT_GT(switchButton.x, 0.0f);
  program.click(switchButton);
  ASSERT_STREQ(program.app->currentProfile->key, "apple2plus");
  EXPECT_TRUE(program.runUntil([&] { return wm->title(window) == "Tessan - Apple II Plus"; })) << wm->title(window);
  ASSERT_TRUE(drawnAsItStands(program));
  desktopScreenshot(*wm, "wm-title-ii-plus");
}

// Types `text` into the main window as a paste tool does, through the X
// server at 2 ms a key (xdotool, which scripts/setup.sh installs), and then
// Return if asked, while the program keeps drawing; 0 when xdotool did, else
// its exit status or -1 when it could not run.
int typeThroughX(Program& program, const std::string& text, bool thenReturn = false) {
  const std::string window = std::to_string(xWindowOf(program.shell->window()));
  std::vector<std::vector<std::string>> commands = {
      {"xdotool", "windowfocus", "--sync", window, "type", "--delay", "2", text}};
  // Everything after `type` is typed: Return is a command of its own.
  if (thenReturn) commands.push_back({"xdotool", "windowfocus", "--sync", window, "key", "Return"});
  for (std::vector<std::string>& arguments : commands) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    if (const int status = runWhileChildRuns(program, child); status != 0) return status;
  }
  return 0;
}

// At a paste tool's pace a doubled key's release and its second press reach
// the X server a millisecond or so apart, and SDL takes the pair for the
// desktop's auto-repeat of a held key. Typed so, doubled letters, digits and
// Backspaces all reach the emulated screen and the BASIC window's editor.
TEST(WindowManager, EveryKeyAPasteToolTypesArrives) {
  std::unique_ptr<WindowManager> wm;
  REQUIRE_SMALL_DISPLAY_WITH_WINDOW_MANAGER(wm);
  Program program(freshFolder("wm-paste-tool"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.settle());
  ASSERT_TRUE(program.toApplesoft());
  ASSERT_EQ(typeThroughX(program, "PRINT \"hello bookkeeper 1100 xx\b\b\b\"", true), 0)
      << "xdotool could not type (scripts/setup.sh installs it)";
  EXPECT_TRUE(program.runUntilShown("]PRINT \"hello bookkeeper 1100\"\nhello bookkeeper 1100\n"))
      << program.screenText();

  const k7m::native::CodeEditor* code = program.openBasicEditor();
  ASSERT_NE(code, nullptr);
  ASSERT_TRUE(code->text().empty()) << code->text();
  ASSERT_EQ(typeThroughX(program, "10 rem bookkeeper 1100 xx\b\b\b"), 0);
  ASSERT_TRUE(program.keysTaken());
  EXPECT_EQ(code->text(), "10 rem bookkeeper 1100");
  ASSERT_TRUE(drawnAsItStands(program));
  desktopScreenshot(*wm, "wm-paste-tool-editor");
}

// Menus and questions in front of the tool windows that stand in desktop
// windows of their own, as the X server stacks and shows them under a window
// manager; the pointer is moved and clicked through the X server (xdotool).
namespace {

// Runs xdotool with `arguments` through the X server. `drawing`: the program
// makes frames meanwhile, as it does while a person's hand moves; else it
// makes none until xdotool has done, and everything xdotool did waits for its
// next frame together. 0 when xdotool did, else its exit status or -1.
int xdotool(Program& program, std::vector<std::string> arguments, bool drawing = true) {
  arguments.insert(arguments.begin(), "xdotool");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  if (drawing) return runWhileChildRuns(program, child);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The pointer moved there and, when asked, the left button pressed and let
// go, as a hand does it: the pointer comes to rest before the press, and the
// button is held until the program has seen it.
int pointerThroughX(Program& program, ImVec2 at, bool click = false) {
  int status = xdotool(program, {"mousemove", std::to_string(static_cast<int>(at.x)),
                                 std::to_string(static_cast<int>(at.y))});
  // SDL learns of the pointer's move when it is next pumped; the program
  // reads where it is from SDL.
  SDL_WarpMouseGlobal(static_cast<int>(at.x), static_cast<int>(at.y));
  const auto resting = [&] {
    const ImVec2 seen = ImGui::GetIO().MousePos;
    return std::abs(seen.x - static_cast<int>(at.x)) < 1.5f && std::abs(seen.y - static_cast<int>(at.y)) < 1.5f;
  };
  if (status != 0 || !program.runUntil(resting) || !program.frames(3)) return status != 0 ? status : -1;
  if (!click) return 0;
  for (const char* change : {"mousedown", "mouseup"}) {
    const bool down = std::string(change) == "mousedown";
    if ((status = xdotool(program, {change, "1"})) != 0) return status;
    if (!program.runUntil([down] { return ImGui::GetIO().MouseDown[0] == down; }) || !program.frames(2)) return -1;
  }
  return 0;
}

// Where the desktop window that holds an X window stands among the root
// window's children, the bottom one first (the window manager's frame around
// it counts); -1 when it is not there.
int stackingPlace(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return -1;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window top = window;
  int place = -1;
  for (;;) {
    if (XQueryTree(display, top, &root, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    children = nullptr;
    if (parent == root) {
      if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i)
          if (children[i] == top) place = static_cast<int>(i);
        if (children != nullptr) XFree(children);
      }
      break;
    }
    top = parent;
  }
  XCloseDisplay(display);
  return place;
}

bool viewable(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XWindowAttributes attributes{};
  const bool shown = XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
  XCloseDisplay(display);
  return shown;
}

unsigned long xWindowOfViewport(const ImGuiViewport* viewport) {
  SDL_Window* window = sdlWindowOf(viewport);
  if (window == nullptr) return 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

const char* const kDrives = "5.25\" Drives###Disk Drives";

// The Drives window shown and dragged out into a desktop window of its own,
// over the upper middle of the main window.
const ImGuiViewport* drivesOutOverTheTop(Program& program) {
  program.app->settings.showDiskDrives = true;
  return toolWindowOut(program, kDrives, [](const ImGuiViewport* in) {
    return in->Pos + ImVec2(in->Size.x * 0.5f, in->Size.y * 0.2f);
  });
}

}  // namespace

// Return that answers a question is let go wherever it went down: the next
// text field is not filled with Returns, and the machine holds no key. The
// key is pressed and let go through the X server, the question in a desktop
// window of its own; "Switch Machine?" takes long to answer, and its window
// is gone before the release comes.
TEST(WindowManager, ReturnThatAnswersAQuestionIsLetGo) {
  std::unique_ptr<WindowManager> wm;
  REQUIRE_SMALL_DISPLAY_WITH_WINDOW_MANAGER(wm);
  struct Case {
    const char* question;
    std::function<void(Program&)> ask;
    const char* model;  // the model running once it is answered
  };
  const Case CASES[] = {
      {"Switch Machine?", [](Program& p) { p.chooseFromMenu("Machine", "machine.select.apple2plus"); }, "apple2plus"},
      {"Switch Machine?", [](Program& p) { p.chooseFromMenu("Machine", "machine.select.apple2gs"); }, "apple2gs"},
      {"Reset battery RAM?", [](Program& p) { p.chooseFromMenu("Machine", "machine.resetbatteryram"); }, "apple2gs"},
      {"Switch Machine?", [](Program& p) { p.chooseFromMenu("Machine", "machine.select.apple2e"); }, "apple2e"},
  };
  const fs::path dir = freshFolder("wm-return-let-go");
  writeSettings(dir, "MainWindow=40,40,980,720\nMainWindowMaximised=0\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.settle());
  for (const Case& c : CASES) {
    if (std::string(c.model) == "apple2gs" && !k7m::isMachineRunnable(MachineId::AppleIIgs)) continue;
    SCOPED_TRACE(std::string(c.question) + " to " + c.model);
    c.ask(program);
    ASSERT_TRUE(program.runUntil([&] {
      const ImGuiWindow* question = ImGui::FindWindowByName(c.question);
      return question != nullptr && question->Active && question->HiddenFramesCannotSkipItems == 0;
    }));
    ASSERT_TRUE(program.frames(3));
    // Held as a hand holds it: let go once the question has gone.
    ASSERT_EQ(xdotool(program, {"keydown", "Return"}), 0) << "xdotool could not press Return";
    ASSERT_TRUE(program.runUntil([&] {
      const ImGuiWindow* question = ImGui::FindWindowByName(c.question);
      return question == nullptr || !question->WasActive;
    }));
    ASSERT_TRUE(program.frames(5));
    ASSERT_EQ(xdotool(program, {"keyup", "Return"}), 0) << "xdotool could not let Return go";
    ASSERT_TRUE(program.keysTaken());
    ASSERT_TRUE(program.frames(5));
    EXPECT_STREQ(program.app->currentProfile->key, c.model);
    EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_Enter)) << "Dear ImGui still holds Return";
    EXPECT_TRUE(program.app->input.heldKeys.empty()) << "the key routing still holds a key";
    const bool machineHolds = program.app->emulation.withMachine(
        [](k7m::host::MachineHost& host) { return host.emulator != nullptr && host.emulator->keyboard().anyKeyDown(); });
    EXPECT_FALSE(machineHolds) << "the machine still holds a key";
  }
  // The next text field takes what is typed, and no Return of its own.
  const k7m::native::CodeEditor* code = program.openBasicEditor();
  ASSERT_NE(code, nullptr);
  ASSERT_TRUE(program.frames(10));
  ASSERT_EQ(typeThroughX(program, "10 rem after"), 0) << "xdotool could not type";
  ASSERT_TRUE(program.keysTaken());
  EXPECT_EQ(code->text(), "10 rem after");
}

// A message raised as the program starts (a file named on the command line
// that cannot be opened) stands above the drives, taken out into a desktop
// window of their own the session before, at every start: twenty starts.
TEST(InFront, AQuestionAtStartIsAboveAToolWindowAtEveryStart) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "needs a window manager";
  const fs::path dir = freshFolder("question-at-start");
  const fs::path missing = dir / "Missing.dsk";
  {
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
    ASSERT_NE(drivesOutOverTheTop(program), nullptr);
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(1));
  }
  int inFront = 0;
  constexpr int kStarts = 20;
  for (int start = 0; start < kStarts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start + 1));
    Program program(dir, {missing.string()});
    ASSERT_TRUE(program.opened) << program.shell->error();
    const ImGuiWindow* question = nullptr;
    const ImGuiWindow* drivesWindow = nullptr;
    ASSERT_TRUE(program.runUntil([&] {
      question = ImGui::GetTopMostPopupModal();
      drivesWindow = drawnWindow(kDrives);
      return question != nullptr && drivesWindow != nullptr && question->Viewport->PlatformWindowCreated &&
             drivesWindow->Viewport != ImGui::GetMainViewport() && drivesWindow->Viewport->PlatformWindowCreated &&
             viewable(xWindowOfViewport(question->Viewport)) && viewable(xWindowOfViewport(drivesWindow->Viewport));
    })) << "the question or the drives never came up in windows of their own";
    ASSERT_TRUE(program.frames(10));
    question = ImGui::GetTopMostPopupModal();
    ASSERT_NE(question, nullptr);
    EXPECT_STREQ(question->Name, "Could Not Open");
    const int questionPlace = stackingPlace(xWindowOfViewport(question->Viewport));
    const int drivesPlace = stackingPlace(xWindowOfViewport(drawnWindow(kDrives)->Viewport));
    if (questionPlace > drivesPlace) ++inFront;
    if (start == 0 || questionPlace <= drivesPlace) {
      EXPECT_TRUE(saveDisplayPicture("infront-question-at-start-" + std::to_string(start + 1)));
    }
    program.dismiss();
    program.shell->requestQuit();
    program.frames(2);
  }
  EXPECT_EQ(inFront, kStarts) << "the question stood above the drives at " << inFront << " starts of " << kStarts;
}

// A start with a disk that opens and one that cannot: the drive's notice and
// the message of what could not be opened would both stand over the middle of
// the screen. While the message is up, longer than the notice's time, the
// notice is never drawn where it would hide the message or be hidden by it;
// once the message is answered the notice shows, for its whole time, seen on
// the display.
TEST(InFront, TheNoticeAtStartWaitsForTheMessageOfWhatCouldNotBeOpened) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("notice-and-message");
  const fs::path good = writableCopy(master, dir / "C.dsk");
  Program program(dir, {good.string(), (dir / "Missing.dsk").string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  int overlaps = 0;
  program.inFrame = [&] {
    const ImGuiWindow* message = ImGui::GetTopMostPopupModal();
    const ImGuiWindow* notice = drawnWindow("##Notice");
    if (message != nullptr && notice != nullptr && message->Rect().Overlaps(notice->Rect())) ++overlaps;
  };
  ASSERT_TRUE(program.runUntil([] {
    const ImGuiWindow* message = ImGui::GetTopMostPopupModal();
    return message != nullptr &&
           (message->Viewport == ImGui::GetMainViewport() ||
            (message->Viewport->PlatformWindowCreated && viewable(xWindowOfViewport(message->Viewport))));
  })) << "the message never came up";
  EXPECT_STREQ(ImGui::GetTopMostPopupModal()->Name, "Could Not Open");
  EXPECT_EQ(app.dialogs.noticeText, "C.dsk is in Drive 1");
  const double upAt = ImGui::GetTime();
  ASSERT_TRUE(program.runUntil([&] { return ImGui::GetTime() > upAt + 1.0; }));
  EXPECT_TRUE(saveDisplayPicture("infront-message-at-start-beside-a-notice"));
  ASSERT_TRUE(program.runUntil([&] { return ImGui::GetTime() > upAt + 3.5; }));
  EXPECT_EQ(overlaps, 0) << "the notice stood over the message for " << overlaps << " frames";
  program.inFrame = nullptr;

  program.dismiss();
  ASSERT_EQ(ImGui::GetTopMostPopupModal(), nullptr) << "Return left the message up";
  const ImGuiWindow* notice = nullptr;
  ASSERT_TRUE(program.runUntil([&] {
    notice = drawnWindow("##Notice");
    return notice != nullptr && (notice->Viewport == ImGui::GetMainViewport() ||
                                 (notice->Viewport->PlatformWindowCreated && viewable(xWindowOfViewport(notice->Viewport))));
  })) << "the notice never showed once the message was answered";
  EXPECT_GT(app.dialogs.noticeUntil - ImGui::GetTime(), 2.0) << "the notice's time ran out under the message";
  ASSERT_TRUE(program.frames(5));
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("infront-notice-after-the-message"));
  notice = drawnWindow("##Notice");
  ASSERT_NE(notice, nullptr);
  ImVec4 accent = ImGui::GetStyle().Colors[ImGuiCol_CheckMark];
  accent.w = 1.0f;
  EXPECT_TRUE(nearColour(displayPixel(notice->Pos + ImVec2(3, 3)), ImGui::ColorConvertFloat4ToU32(accent)))
      << "the notice is not seen";
}

// The drives stand inside the main window, near its top, and the Inspector
// is turned on by a click through the X server: the window grows down, and
// moves up no more than the main window's work area makes it, once, staying
// inside the main window at every frame; nothing of it is drawn twice.
TEST(InFront, TheInspectorTurnedOnLeavesTheDrivesInTheMainWindow) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "needs a window manager";
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("inspector-stays");
  Program program(dir, {writableCopy(master, dir / "Library.dsk").string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  program.app->settings.showDiskDrives = true;
  ASSERT_TRUE(program.runUntil([] { return drawnWindow(kDrives) != nullptr; }));
  ASSERT_TRUE(program.settle());
  const ImGuiViewport* main = ImGui::GetMainViewport();
  program.moveWindow = "5.25\" Drives###Disk Drives";
  program.moveTo = ImVec2(main->WorkPos.x + 40.0f, main->WorkPos.y + 60.0f);
  ASSERT_TRUE(program.frames(4));
  const ImGuiWindow* drives = drawnWindow(kDrives);
  ASSERT_NE(drives, nullptr);
  ASSERT_EQ(drives->Viewport, main);
  const float before = drives->Pos.y;
  std::vector<float> tops;
  bool alwaysInside = true;
  int platformWindows = 0;
  program.inFrame = [&] {
    const ImGuiWindow* w = ImGui::FindWindowByName(kDrives);
    if (w == nullptr || !w->Active) return;
    alwaysInside = alwaysInside && w->Viewport == ImGui::GetMainViewport();
    if (tops.empty() || tops.back() != w->Pos.y) tops.push_back(w->Pos.y);
    int count = 0;
    for (ImGuiViewport* v : ImGui::GetPlatformIO().Viewports)
      count += static_cast<ImGuiViewportP*>(v)->Window != nullptr && static_cast<ImGuiViewportP*>(v)->Window->RootWindow == w;
    platformWindows = std::max(platformWindows, count);
  };
  // The Inspector switch leads the window's first row.
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 inspector =
      drives->Pos + ImVec2(style.WindowPadding.x + 12.0f, drives->TitleBarHeight + style.WindowPadding.y +
                                                              ImGui::GetFrameHeight() / 2);
  ASSERT_EQ(pointerThroughX(program, inspector, true), 0) << "xdotool could not click";
  ASSERT_TRUE(program.runUntil([&] { return program.app->media.diskDrives->showInspector; }));
  ASSERT_TRUE(program.frames(30));
  program.inFrame = nullptr;
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("infront-drives-inspector"));
  drives = drawnWindow(kDrives);
  EXPECT_TRUE(alwaysInside) << "the drives left the main window by themselves";
  EXPECT_EQ(platformWindows, 0) << "a desktop window was made for them";
  ASSERT_FALSE(tops.empty());
  EXPECT_LE(tops.size(), 2u) << "the drives moved back and forth";
  EXPECT_LE(tops.back(), before);
  EXPECT_GE(drives->Pos.y, main->WorkPos.y);
  EXPECT_LE(drives->Pos.y + drives->Size.y, main->WorkPos.y + main->WorkSize.y + 0.5f);
}

// The drives, taken out into a desktop window of their own, stand where the
// Machine menu drops down. The menu, opened by a click through the X server,
// is seen above them on the display, and its entry clicked there runs.
TEST(InFront, AMenuOverATakenOutWindowIsAboveItAndItsEntryRuns) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "needs a window manager";
  const fs::path dir = freshFolder("menu-above");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  ASSERT_NE(drivesOutOverTheTop(program), nullptr);
  const ImVec2 title = program.measure([&] { return tessan::test::menuTitlePlace(program.app->menus, "Machine"); });
  ASSERT_GE(title.x, 0.0f);
  const ImGuiViewport* main = ImGui::GetMainViewport();
  program.moveWindow = "5.25\" Drives###Disk Drives";
  program.moveTo = ImVec2(title.x + 20.0f, main->WorkPos.y + 4.0f);
  ASSERT_TRUE(program.frames(10));
  const ImGuiWindow* drives = drawnWindow(kDrives);
  ASSERT_NE(drives, nullptr);
  ASSERT_NE(drives->Viewport, main) << "the drives went back into the main window";
  ASSERT_TRUE(program.app->emulation.powered.load());
  ASSERT_TRUE(drawnAsItStands(program));
  const ImVec2 drivesPoint(title.x + 20.0f + 150.0f, main->WorkPos.y + 4.0f + drives->Size.y * 0.5f);
  const ImU32 drivesColour = displayPixel(drivesPoint);

  ASSERT_EQ(pointerThroughX(program, title, true), 0) << "xdotool could not click";
  const ImGuiWindow* menu = nullptr;
  ASSERT_TRUE(program.runUntil([&] {
    menu = drawnWindow("###Menu_00");
    return menu != nullptr && menu->HiddenFramesCannotSkipItems == 0 && menu->Size.y > 40.0f;
  })) << "the click opened no menu";
  // A menu of its own desktop window is waited for until it is mapped; one
  // drawn in the main window is as it will stay.
  for (int frame = 0; frame < 60; ++frame) {
    menu = drawnWindow("###Menu_00");
    if (menu == nullptr || menu->Viewport == main ||
        (menu->Viewport->PlatformWindowCreated && viewable(xWindowOfViewport(menu->Viewport))))
      break;
    ASSERT_TRUE(program.frames(1));
  }
  ASSERT_TRUE(program.frames(6));
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("infront-menu-over-drives"));
  menu = drawnWindow("###Menu_00");
  ASSERT_NE(menu, nullptr);
  drives = drawnWindow(kDrives);
  // A point of the menu's right padding that lies over the drives.
  const ImVec2 probe(menu->Pos.x + menu->Size.x - 3.0f, drives->Pos.y + drives->Size.y * 0.5f);
  ASSERT_TRUE(ImRect(drives->Pos, drives->Pos + drives->Size).Contains(probe) &&
              ImRect(menu->Pos, menu->Pos + menu->Size).Contains(probe))
      << "the menu does not reach the drives";
  const ImU32 menuColour = ImGui::GetColorU32(ImGuiCol_PopupBg, 1.0f) | IM_COL32_A_MASK;
  ASSERT_FALSE(nearColour(drivesColour, menuColour)) << "the drives and the menu look alike";
  EXPECT_TRUE(nearColour(displayPixel(probe), menuColour)) << "the menu is drawn under the drives";

  ImVec2 power(-1, -1);
  ASSERT_TRUE(program.runUntil([&] {
    power = program.measure([&] { return tessan::test::menuEntryPlace(program.app->menus, "Machine", "machine.power"); });
    return power.x >= 0.0f;
  }));
  ASSERT_EQ(pointerThroughX(program, power, true), 0) << "xdotool could not click";
  EXPECT_TRUE(program.runUntil([&] { return !program.app->emulation.powered.load(); })) << "Power did not run";
}

namespace {

// The Memory Viewer shown and the program settled; its window set, or null.
k7m::native::WindowSet* memoryViewerShown(Program& program) {
  auto* windows = dynamic_cast<k7m::native::WindowSet*>(program.app->workbench.get());
  if (windows == nullptr) return nullptr;
  program.app->settings.showMemoryViewer = true;
  if (!program.runUntil([] { return drawnWindow("Memory Viewer") != nullptr; }) || !program.settle()) return nullptr;
  return windows;
}

}  // namespace

// The Memory Viewer in the main window grows at 32 bytes to a row, chosen
// with a click through the X server on "32" of its "8 | 16 | 32": it stays
// inside the main window at every frame, wholly on the display, and goes back
// to the width it had when "16" is clicked.
TEST(InFront, TheMemoryViewerAt32ColumnsStaysInSightAndShrinksBack) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "needs a window manager";
  const fs::path dir = freshFolder("memory-columns");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  k7m::native::WindowSet* windows = memoryViewerShown(program);
  ASSERT_NE(windows, nullptr);
  const ImGuiViewport* main = ImGui::GetMainViewport();
  // As narrow as it goes, at the main window's left.
  bool placed = false;
  program.inFrame = [&] {
    if (placed) return;
    ImGui::SetWindowPos("Memory Viewer", main->WorkPos);
    ImGui::SetWindowSize("Memory Viewer", ImVec2(200.0f, 600.0f));
    placed = true;
  };
  ASSERT_TRUE(program.frames(8));
  const ImGuiWindow* viewer = drawnWindow("Memory Viewer");
  ASSERT_NE(viewer, nullptr);
  ASSERT_EQ(viewer->Viewport, main);
  const float before = viewer->Size.x;
  const bool room = before < main->WorkSize.x - 8.0f;
  bool alwaysInside = true;
  float right = 0.0f;
  program.inFrame = [&] {
    const ImGuiWindow* w = ImGui::FindWindowByName("Memory Viewer");
    if (w == nullptr || !w->Active) return;
    alwaysInside = alwaysInside && w->Viewport == ImGui::GetMainViewport();
    right = std::max(right, w->Pos.x + w->Size.x);
  };
  // The title clicked, so the window has the pointer, then "32" of the
  // segmented control "8 | 16 | 32".
  ASSERT_EQ(pointerThroughX(program, viewer->Pos + ImVec2(viewer->Size.x * 0.5f, viewer->TitleBarHeight * 0.5f), true), 0)
      << "xdotool could not click";
  // Its segments are some 36 points wide, on one of the toolbar's rows, the
  // one it was last found on looked along first.
  ImVec2 found(-1, -1);
  const auto segment = [&](int index) {
    const ImGuiWindow* w = drawnWindow("Memory Viewer");
    const ImGuiID id = ImHashData(&index, sizeof index, ImHashStr("##columns", 0, w->ID));
    if (found.x >= 0.0f) {
      const ImVec2 at = pointOnTheDesktop(program, ImRect(ImVec2(found.x - 120, found.y - 4), ImVec2(found.x + 120, found.y + 1)), id);
      if (at.x >= 0.0f) return at;
    }
    const ImVec2 top = w->Pos + ImVec2(0.0f, w->TitleBarHeight);
    found = pointOnTheDesktop(program, ImRect(top, top + ImVec2(w->Size.x, ImGui::GetFrameHeight() * 4.0f)), id,
                              ImVec2(32, 24));
    return found;
  };
  const ImVec2 at32 = segment(2);
  ASSERT_GE(at32.x, 0.0f) << "no \"32\" under the pointer";
  ASSERT_EQ(pointerThroughX(program, at32, true), 0) << "xdotool could not click";
  ASSERT_TRUE(program.runUntil([&] { return windows->memory.bytesPerRow == 32; })) << "the click chose no 32";
  ASSERT_TRUE(program.frames(20));
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("infront-memory-32-columns"));
  viewer = drawnWindow("Memory Viewer");
  ASSERT_NE(viewer, nullptr);
  if (room) {
    EXPECT_GT(viewer->Size.x, before) << "the window did not grow";
  }
  EXPECT_TRUE(alwaysInside) << "the Memory Viewer left the main window by itself";
  EXPECT_LE(right, main->WorkPos.x + main->WorkSize.x + 0.5f) << "it reached past the main window";
  const ImVec2 at16 = segment(1);
  ASSERT_GE(at16.x, 0.0f) << "no \"16\" under the pointer";
  ASSERT_EQ(pointerThroughX(program, at16, true), 0) << "xdotool could not click";
  ASSERT_TRUE(program.runUntil([&] { return windows->memory.bytesPerRow == 16; })) << "the click chose no 16";
  ASSERT_TRUE(program.frames(20));
  program.inFrame = nullptr;
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("infront-memory-16-columns"));
  viewer = drawnWindow("Memory Viewer");
  ASSERT_NE(viewer, nullptr);
  EXPECT_NEAR(viewer->Size.x, before, 1.5f) << "it stayed wide";
  EXPECT_TRUE(alwaysInside);
}

// The Memory Viewer, opened from the Debug menu through the X server, stays
// in the main window at every frame while its Fill… is clicked and cancelled, clicked
// and done, and its Save… clicked and cancelled: a window leaves the main
// window only when the user drags it out.
TEST(InFront, TheMemoryViewerStaysInTheMainWindowThroughFillAndSave) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "needs a window manager";
  Program program(freshFolder("memory-fill-save"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  ASSERT_TRUE(program.settle());
  const ImGuiViewport* main = ImGui::GetMainViewport();
  // Debug, then Memory Viewer, clicked in the menu bar.
  const ImVec2 debug = program.measure([&] { return tessan::test::menuTitlePlace(program.app->menus, "Debug"); });
  ASSERT_EQ(pointerThroughX(program, debug, true), 0) << "xdotool could not click";
  ImVec2 entry(-1, -1);
  ASSERT_TRUE(program.runUntil([&] {
    entry = program.measure([&] { return tessan::test::menuEntryPlace(program.app->menus, "Debug", "debug.memory"); });
    return entry.x >= 0.0f;
  })) << "the click opened no Debug menu";
  ASSERT_EQ(pointerThroughX(program, entry, true), 0) << "xdotool could not click";
  ASSERT_TRUE(program.runUntil([] { return drawnWindow("Memory Viewer") != nullptr; })) << "the menu opened nothing";
  ASSERT_TRUE(program.settle());
  ASSERT_TRUE(program.frames(10));
  const ImGuiWindow* viewer = drawnWindow("Memory Viewer");
  ASSERT_NE(viewer, nullptr);
  ASSERT_EQ(viewer->Viewport, main) << "it opened in a desktop window of its own";
  bool alwaysInside = true;
  program.inFrame = [&] {
    const ImGuiWindow* w = ImGui::FindWindowByName("Memory Viewer");
    if (w != nullptr && w->Active) alwaysInside = alwaysInside && w->Viewport == ImGui::GetMainViewport();
  };
  ASSERT_EQ(pointerThroughX(program, viewer->Pos + ImVec2(viewer->Size.x * 0.5f, viewer->TitleBarHeight * 0.5f), true), 0)
      << "xdotool could not click";
  // The pop-up or question on top, once drawn.
  const auto popup = [] {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiWindow* w = g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    return w != nullptr && w->Active && w->HiddenFramesCannotSkipItems == 0 ? w : nullptr;
  };
  // The buttons of the selection's card, found as the pointer finds them:
  // Fill… in the sidebar, Save… on its row.
  const ImGuiWindow* side = nullptr;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::strstr(w->Name, "Memory Viewer/##side") == w->Name) side = w;
  ASSERT_NE(side, nullptr);
  const ImVec2 fill = pointOnTheDesktop(program, side->Rect(), ImHashStr("Fill…", 0, side->ID), ImVec2(30, 16));
  ASSERT_GE(fill.x, 0.0f) << "no Fill… under the pointer";
  const ImVec2 save = pointOnTheDesktop(program, ImRect(ImVec2(fill.x, fill.y - 4), ImVec2(side->Rect().Max.x, fill.y + 1)),
                                        ImHashStr("Save…", 0, side->ID));
  ASSERT_GE(save.x, 0.0f) << "no Save… under the pointer";
  // Clicks a button of the pop-up on top.
  const auto clickPopup = [&](const char* label) {
    const ImGuiWindow* w = popup();
    if (w == nullptr) return false;
    const ImVec2 at = pointOnTheDesktop(program, w->Rect(), ImHashStr(label, 0, w->ID), ImVec2(30, 12));
    return at.x >= 0.0f && pointerThroughX(program, at, true) == 0;
  };
  const auto stillInside = [&](const std::string& when) {
    ASSERT_TRUE(program.runUntil([&] { return popup() == nullptr; })) << when << ": it stayed open";
    ASSERT_TRUE(program.frames(10));
    EXPECT_TRUE(alwaysInside) << when << ": the Memory Viewer left the main window by itself";
    EXPECT_FALSE(ownDesktopWindow("Memory Viewer")) << when;
    EXPECT_EQ(drawnWindow("Memory Viewer")->Viewport, ImGui::GetMainViewport()) << when;
  };
  for (const char* answer : {"Cancel", "Fill"}) {
    SCOPED_TRACE(std::string("Fill…, then ") + answer);
    ASSERT_EQ(pointerThroughX(program, fill, true), 0) << "xdotool could not click";
    ASSERT_TRUE(program.runUntil([&] { return popup() != nullptr; })) << "Fill… opened nothing";
    ASSERT_TRUE(program.frames(5));
    if (std::string(answer) == "Cancel") {
      EXPECT_TRUE(saveDisplayPicture("infront-memory-fill"));
    }
    EXPECT_TRUE(alwaysInside) << "the Memory Viewer left the main window as Fill… opened";
    ASSERT_TRUE(clickPopup(answer)) << "no " << answer << " under the pointer";
    stillInside(std::string("Fill…, ") + answer);
  }
  ASSERT_EQ(pointerThroughX(program, save, true), 0) << "xdotool could not click";
  ASSERT_TRUE(program.runUntil([] {
    const ImGuiWindow* question = ImGui::GetTopMostPopupModal();
    return question != nullptr && std::strstr(question->Name, "###fileDialog") != nullptr &&
           question->Viewport->PlatformWindowCreated;
  })) << "Save… opened no panel";
  ASSERT_TRUE(program.frames(10));
  EXPECT_TRUE(saveDisplayPicture("infront-memory-save"));
  EXPECT_TRUE(alwaysInside) << "the Memory Viewer left the main window as Save… opened";
  ASSERT_EQ(xdotool(program, {"key", "Escape"}), 0);
  stillInside("Save…, cancelled");
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("infront-memory-after-fill-and-save"));
}

namespace {

// Watches a tool window at every frame the program draws: whether it stayed
// in the main window (drawn there, wholly inside it), and whether a desktop
// window was made for it.
struct StaysInside {
  explicit StaysInside(Program& p, const char* watched) : program(p), name(watched) {
    program.inFrame = [this] {
      const ImGuiWindow* w = ImGui::FindWindowByName(name);
      if (w == nullptr || !w->Active || w->HiddenFramesCannotSkipItems > 0) return;
      const ImGuiViewport* main = ImGui::GetMainViewport();
      const bool in = w->Viewport == main &&
                      ImRect(main->Pos, main->Pos + main->Size).Contains(ImRect(w->Pos, w->Pos + w->Size));
      if (!in && inside) left = ImRect(w->Pos, w->Pos + w->Size);
      inside = inside && in;
      for (ImGuiViewport* v : ImGui::GetPlatformIO().Viewports)
        ownWindow = ownWindow || (v != main && static_cast<ImGuiViewportP*>(v)->Window == w);
    };
  }
  ~StaysInside() { program.inFrame = nullptr; }
  StaysInside(const StaysInside&) = delete;
  StaysInside& operator=(const StaysInside&) = delete;
  std::string where() const {
    return "it stood at " + std::to_string(left.Min.x) + "," + std::to_string(left.Min.y) + " to " +
           std::to_string(left.Max.x) + "," + std::to_string(left.Max.y);
  }
  Program& program;
  const char* name;
  bool inside = true;
  bool ownWindow = false;
  ImRect left;
};

}  // namespace

// The drives where they first open, the Inspector turned on and off by a
// click through the X server: the window grows and shrinks, staying in the
// main window at every frame (moving or narrowing within it, scrolling what
// it cannot show), and no desktop window is made for it.
TEST(InFront, TheDrivesStayInTheMainWindowAsTheInspectorComesAndGoes) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "needs a window manager";
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("inspector-first-place");
  Program program(dir, {writableCopy(master, dir / "Library.dsk").string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  program.app->settings.showDiskDrives = true;
  ASSERT_TRUE(program.runUntil([] { return drawnWindow(kDrives) != nullptr; }));
  ASSERT_TRUE(program.settle());
  ASSERT_TRUE(program.frames(10));
  ASSERT_EQ(drawnWindow(kDrives)->Viewport, ImGui::GetMainViewport()) << "the drives opened out of the main window";
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "Inspector on" : "Inspector off");
    const ImGuiWindow* drives = drawnWindow(kDrives);
    StaysInside watch(program, kDrives);
    // The Inspector switch leads the window's first row.
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 inspector =
        drives->Pos + ImVec2(style.WindowPadding.x + 12.0f,
                             drives->TitleBarHeight + style.WindowPadding.y + ImGui::GetFrameHeight() / 2);
    ASSERT_EQ(pointerThroughX(program, inspector, true), 0) << "xdotool could not click";
    ASSERT_TRUE(program.runUntil([&] { return program.app->media.diskDrives->showInspector == on; }));
    ASSERT_TRUE(program.frames(30));
    ASSERT_TRUE(drawnAsItStands(program));
    EXPECT_TRUE(saveDisplayPicture(on ? "infront-drives-inspector-first-place" : "infront-drives-inspector-off"));
    EXPECT_TRUE(watch.inside) << "the drives left the main window by themselves: " << watch.where();
    EXPECT_FALSE(watch.ownWindow) << "a desktop window was made for them";
  }
}

// A tool window opened by its key equivalent from the console's command line
// (clicked through the X server, the console in the main window and then
// taken out into a desktop window of its own) opens in the main window, as
// from the menu, and stays there at every frame.
TEST(InFront, AWindowOpenedByItsKeyFromTheConsoleOpensInTheMainWindow) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "needs a window manager";
  const fs::path dir = freshFolder("key-from-console");
  writeSettings(dir, "ShowDiskDrives=0\nShowConsole=1\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  App& app = *program.app;
  ASSERT_TRUE(program.runUntil([] { return drawnWindow("Console") != nullptr; }));
  ASSERT_TRUE(program.settle());
  struct Case {
    const char* name;
    bool k7m::native::Settings::*open;
    const char* key;
  };
  const Case cases[] = {{"Memory Viewer", &k7m::native::Settings::showMemoryViewer, "ctrl+shift+m"},
                        {"Save States", &k7m::native::Settings::showSaveStates, "ctrl+shift+s"},
                        {"CPU Debugger", &k7m::native::Settings::showCpuDebugger, "ctrl+shift+d"}};
  for (const bool out : {false, true}) {
    SCOPED_TRACE(out ? "console taken out" : "console in the main window");
    if (out) {
      ASSERT_NE(toolWindowOut(program, "Console",
                              [](const ImGuiViewport* in) { return in->Pos + ImVec2(in->Size.x - 160.0f, 80.0f); }),
                nullptr);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const ImGuiWindow* console = drawnWindow("Console");
      ASSERT_NE(console, nullptr);
      const ImVec2 line = console->Pos + ImVec2(std::min(console->Size.x * 0.5f, 120.0f), console->Size.y - ImGui::GetFrameHeight());
      ASSERT_EQ(pointerThroughX(program, line, true), 0) << "xdotool could not click";
      ASSERT_TRUE(program.runUntil([] { return ImGui::GetIO().WantTextInput; })) << "the console took no keyboard";
      StaysInside watch(program, c.name);
      ASSERT_EQ(xdotool(program, {"key", c.key}), 0);
      ASSERT_TRUE(program.runUntil([&] { return app.settings.*c.open && drawnWindow(c.name) != nullptr; }))
          << c.key << " opened nothing";
      ASSERT_TRUE(program.frames(20));
      if (out) {
        ASSERT_TRUE(drawnAsItStands(program));
        EXPECT_TRUE(saveDisplayPicture(std::string("infront-key-from-console-") + c.name));
      }
      EXPECT_TRUE(watch.inside) << "it opened out of the main window: " << watch.where();
      EXPECT_FALSE(watch.ownWindow) << "a desktop window was made for it";
      app.settings.*c.open = false;
      ASSERT_TRUE(program.frames(5));
    }
  }
}

namespace {

// The pop-up (or list) open on top, once drawn.
ImGuiWindow* popupOnTop() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiWindow* w = g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
  return w != nullptr && w->Active && w->HiddenFramesCannotSkipItems == 0 ? w : nullptr;
}

// Waits until a window of the interface has a desktop window the X server
// shows, when it has one of its own; then a few frames more.
bool mappedIfItsOwn(Program& program, const std::function<ImGuiWindow*()>& find) {
  for (int frame = 0; frame < 60; ++frame) {
    const ImGuiWindow* w = find();
    if (w == nullptr || w->Viewport == ImGui::GetMainViewport() ||
        (w->Viewport->PlatformWindowCreated && viewable(xWindowOfViewport(w->Viewport))))
      break;
    if (!program.frames(1)) return false;
  }
  return program.frames(6);
}

}  // namespace

// The drives, taken out into a desktop window of their own, stand under the
// toolbar's machine pop-up. The pointer rests on the pop-up (through the X
// server) and its tooltip is seen above them; a click opens its list, seen
// above them too.
TEST(InFront, TheToolbarsMachinePopUpIsAboveATakenOutWindow) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "needs a window manager";
  Program program(freshFolder("machine-popup-above"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  ASSERT_NE(drivesOutOverTheTop(program), nullptr);
  const ImGuiWindow* bar = drawnWindow("##Toolbar");
  ASSERT_NE(bar, nullptr);
  const ImVec2 machine = pointOnTheDesktop(program, bar->Rect(), ImHashStr("##machine", 0, bar->ID), ImVec2(24, 8));
  ASSERT_GE(machine.x, 0.0f) << "no machine pop-up under the pointer";
  const ImGuiViewport* main = ImGui::GetMainViewport();
  program.moveWindow = kDrives;
  program.moveTo = ImVec2(machine.x - 60.0f, main->WorkPos.y + 4.0f);
  ASSERT_TRUE(program.frames(10));
  const ImGuiWindow* drives = drawnWindow(kDrives);
  ASSERT_NE(drives->Viewport, main) << "the drives went back into the main window";
  ASSERT_TRUE(drawnAsItStands(program));
  const int drivesPlace = stackingPlace(xWindowOfViewport(drives->Viewport));
  const ImU32 popupColour = ImGui::GetColorU32(ImGuiCol_PopupBg, 1.0f) | IM_COL32_A_MASK;
  // Over the drives, it is drawn in its own desktop window above theirs, and
  // its padding's colour is seen there.
  const auto above = [&](const ImGuiWindow* w, const char* what, ImVec2 probe) {
    ASSERT_NE(w, nullptr) << what;
    ASSERT_TRUE(ImRect(drives->Pos, drives->Pos + drives->Size).Contains(probe) &&
                ImRect(w->Pos, w->Pos + w->Size).Contains(probe))
        << "the " << what << " does not reach the drives";
    ASSERT_NE(w->Viewport, main) << "the " << what << " is drawn in the main window, under the drives";
    EXPECT_GT(stackingPlace(xWindowOfViewport(w->Viewport)), drivesPlace) << "the " << what << " stands under the drives";
    EXPECT_TRUE(nearColour(displayPixel(probe), popupColour)) << "the " << what << " is not seen over the drives";
  };

  ASSERT_EQ(pointerThroughX(program, machine + ImVec2(0, 4)), 0) << "xdotool could not move the pointer";
  const auto tooltip = [] {
    ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
    return w != nullptr && w->Active && w->HiddenFramesCannotSkipItems == 0 ? w : nullptr;
  };
  ASSERT_TRUE(program.runUntil([&] { return tooltip() != nullptr; })) << "no tooltip came";
  ASSERT_TRUE(mappedIfItsOwn(program, tooltip));
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("infront-machine-tooltip-over-drives"));
  if (const ImGuiWindow* tip = tooltip()) {
    above(tip, "tooltip", ImVec2(tip->Pos.x + tip->Size.x - 3.0f, tip->Pos.y + tip->Size.y - 3.0f));
  }

  ASSERT_EQ(pointerThroughX(program, machine, true), 0) << "xdotool could not click";
  ASSERT_TRUE(program.runUntil([] { return popupOnTop() != nullptr; })) << "the click opened no list";
  ASSERT_TRUE(mappedIfItsOwn(program, popupOnTop));
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("infront-machine-popup-over-drives"));
  const ImGuiWindow* list = popupOnTop();
  ASSERT_NE(list, nullptr);
  above(list, "machine list", ImVec2(list->Pos.x + list->Size.x - 3.0f, drives->Pos.y + 40.0f));
}

namespace {

// The tooltip shown, once drawn.
ImGuiWindow* tooltipShown() {
  ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
  return w != nullptr && w->Active && w->HiddenFramesCannotSkipItems == 0 ? w : nullptr;
}

// A pop-up or tooltip `w` reaching over the taken-out window `under` is drawn
// in a desktop window of its own stacked above that one's, and its padding's
// colour is seen where both stand, at the corner they share.
void expectSeenAbove(const ImGuiWindow* w, const ImGuiWindow* under, const char* what) {
  ASSERT_NE(w, nullptr) << what;
  ImRect both = w->Rect();
  both.ClipWithFull(under->Rect());
  ASSERT_TRUE(both.GetWidth() > 8.0f && both.GetHeight() > 8.0f) << "the " << what << " does not reach the window";
  ASSERT_NE(w->Viewport, ImGui::GetMainViewport()) << "the " << what << " is drawn in the main window, under the other";
  EXPECT_GT(stackingPlace(xWindowOfViewport(w->Viewport)), stackingPlace(xWindowOfViewport(under->Viewport)))
      << "the " << what << " stands under the other window";
  const ImU32 padding = ImGui::GetColorU32(ImGuiCol_PopupBg, 1.0f) | IM_COL32_A_MASK;
  EXPECT_TRUE(nearColour(displayPixel(both.Max - ImVec2(3, 3)), padding)) << "the " << what << " is not seen over the other";
}

}  // namespace

// The memory viewer stands in the main window, the drives taken out into a
// desktop window of their own just under its Space pop-up. With the pointer
// resting on the pop-up (through the X server), its tooltip is seen above the
// drives; a click opens its list, which drops over them and is seen above
// them too.
TEST(InFront, AListAndATooltipInTheMainWindowAreAboveATakenOutWindow) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "needs a window manager";
  Program program(freshFolder("list-above"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  ASSERT_NE(drivesOutOverTheTop(program), nullptr);
  const ImGuiViewport* main = ImGui::GetMainViewport();
  program.app->settings.showMemoryViewer = true;
  ASSERT_TRUE(program.runUntil([] { return drawnWindow("Memory Viewer") != nullptr; }));
  program.moveWindow = "Memory Viewer";
  program.moveTo = main->WorkPos + ImVec2(16, 16);
  ASSERT_TRUE(program.frames(10));
  const ImGuiWindow* viewer = drawnWindow("Memory Viewer");
  ASSERT_NE(viewer, nullptr);
  ASSERT_EQ(viewer->Viewport, main) << "the memory viewer left the main window";
  const ImVec2 space = pointOnTheDesktop(program, viewer, ImHashStr("##space", 0, viewer->ID), 120.0f);
  ASSERT_GE(space.x, 0.0f) << "no Space pop-up under the pointer";
  program.moveWindow = kDrives;
  program.moveTo = ImVec2(space.x - 40.0f, space.y + 36.0f);
  SDL_WarpMouseGlobal(static_cast<int>(main->Pos.x + 4), static_cast<int>(main->Pos.y + main->Size.y - 4));
  ASSERT_TRUE(program.frames(10));
  const ImGuiWindow* drives = drawnWindow(kDrives);
  ASSERT_NE(drives, nullptr);
  ASSERT_NE(drives->Viewport, main) << "the drives went back into the main window";

  ASSERT_EQ(pointerThroughX(program, space), 0) << "xdotool could not move the pointer";
  ASSERT_TRUE(program.runUntil([] { return tooltipShown() != nullptr; })) << "no tooltip came";
  ASSERT_TRUE(mappedIfItsOwn(program, tooltipShown));
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("infront-space-tooltip-over-drives"));
  expectSeenAbove(tooltipShown(), drives, "tooltip");

  ASSERT_EQ(pointerThroughX(program, space, true), 0) << "xdotool could not click";
  ASSERT_TRUE(program.runUntil([] { return popupOnTop() != nullptr; })) << "the click opened no list";
  ASSERT_TRUE(mappedIfItsOwn(program, popupOnTop));
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("infront-space-list-over-drives"));
  expectSeenAbove(popupOnTop(), drives, "Space list");
}

// The Applesoft BASIC window stands in the main window, the drives taken out
// into a desktop window of their own just under its Format button. No tooltip
// shows while the pointer is elsewhere; with the pointer resting on Format
// (through the X server) its tooltip is seen above the drives, the main window
// keeping its size at every frame (it would draw nothing otherwise), and it
// goes once the pointer leaves.
TEST(InFront, AButtonsTooltipShowsOnlyUnderThePointerAboveATakenOutWindow) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "needs a window manager";
  Program program(freshFolder("item-tooltip-above"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  ASSERT_NE(drivesOutOverTheTop(program), nullptr);
  const ImGuiViewport* main = ImGui::GetMainViewport();
  program.app->settings.showBasic = true;
  ASSERT_TRUE(program.runUntil([] { return drawnWindow("Applesoft BASIC") != nullptr; }));
  program.moveWindow = "Applesoft BASIC";
  program.moveTo = main->WorkPos + ImVec2(16, 16);
  const ImVec2 away(main->Pos.x + 4, main->Pos.y + main->Size.y - 4);
  ASSERT_EQ(pointerThroughX(program, away), 0) << "xdotool could not move the pointer";
  ASSERT_TRUE(program.frames(10));
  const ImGuiWindow* basic = drawnWindow("Applesoft BASIC");
  ASSERT_NE(basic, nullptr);
  ASSERT_EQ(basic->Viewport, main) << "the BASIC window left the main window";
  EXPECT_EQ(tooltipShown(), nullptr) << "a tooltip shows with the pointer on nothing";

  const ImVec2 format = pointOnTheDesktop(program, basic, ImHashStr("Format", 0, basic->ID), 120.0f);
  ASSERT_GE(format.x, 0.0f) << "no Format button under the pointer";
  program.moveWindow = kDrives;
  program.moveTo = ImVec2(format.x - 40.0f, format.y + 30.0f);
  SDL_WarpMouseGlobal(static_cast<int>(away.x), static_cast<int>(away.y));
  ASSERT_TRUE(program.frames(10));
  const ImGuiWindow* drives = drawnWindow(kDrives);
  ASSERT_NE(drives, nullptr);
  ASSERT_NE(drives->Viewport, main) << "the drives went back into the main window";
  EXPECT_EQ(tooltipShown(), nullptr) << "a tooltip shows with the pointer on nothing";

  const float width = main->Size.x;
  float narrowest = width;
  program.inFrame = [&] { narrowest = std::min(narrowest, ImGui::GetMainViewport()->Size.x); };
  ASSERT_EQ(pointerThroughX(program, format), 0) << "xdotool could not move the pointer";
  ASSERT_TRUE(program.runUntil([] { return tooltipShown() != nullptr; })) << "no tooltip came";
  ASSERT_TRUE(mappedIfItsOwn(program, tooltipShown));
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("infront-format-tooltip-over-drives"));
  expectSeenAbove(tooltipShown(), drives, "tooltip");
  program.inFrame = nullptr;
  EXPECT_EQ(narrowest, width) << "the main window lost its size while the tooltip showed";

  ASSERT_EQ(pointerThroughX(program, away), 0) << "xdotool could not move the pointer";
  EXPECT_TRUE(program.runUntil([] { return tooltipShown() == nullptr; })) << "the tooltip stayed";
}

namespace {

std::string pixel(float v) { return std::to_string(static_cast<int>(std::lround(v))); }

// How the pointer reaches a point before the click there.
enum class Reach {
  Jump,  // one move and the click at once, with no frame of the program's between
  Hand,  // 30 moves 16 ms apart and the click 0.2 s after the last, as a person's hand
};

// Moves the pointer to `to` (desktop coordinates) and clicks there; 0 when
// xdotool did.
int clickThroughX(Program& program, ImVec2 to, Reach reach) {
  if (reach == Reach::Jump)
    return xdotool(program, {"mousemove", pixel(to.x), pixel(to.y), "click", "1"}, false);
  int x = 0, y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  const ImVec2 from(static_cast<float>(x), static_cast<float>(y));
  std::vector<std::string> arguments;
  for (int step = 1; step <= 30; ++step) {
    const ImVec2 at = from + (to - from) * (static_cast<float>(step) / 30.0f);
    arguments.insert(arguments.end(), {"mousemove", pixel(at.x), pixel(at.y), "sleep", step < 30 ? "0.016" : "0.2"});
  }
  arguments.insert(arguments.end(), {"click", "1"});
  return xdotool(program, arguments, true);
}

// A click through the X server on the item `id` among the BASIC window's
// first rows.
void clickInBasicWindow(Program& program, ImGuiID id, const char* name) {
  const ImVec2 at = pointOnTheDesktop(program, drawnWindow("Applesoft BASIC"), id, 90.0f);
  ASSERT_GE(at.x, 0.0f) << "no " << name << " under the pointer";
  ASSERT_EQ(clickThroughX(program, at, Reach::Hand), 0) << "xdotool could not click " << name;
}

const char* reachName(Reach reach) { return reach == Reach::Jump ? "jump" : "hand"; }

}  // namespace

// Clicks aimed through the X server, under a window manager, at buttons in a
// tool window taken out into a desktop window of its own (the save states'
// slots) and at one inside the main window (the profiler's Record): each
// presses the button aimed at and no other, whether the pointer jumped there
// with no frame between the move and the click or was carried there by hand.
TEST(Aimed, AClickPressesTheButtonUnderThePointerAndNoOther) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  for (const Reach reach : {Reach::Jump, Reach::Hand}) {
    SCOPED_TRACE(reachName(reach));
    const fs::path dir = freshFolder(std::string("aimed-click-") + reachName(reach));
    writeSettings(dir,
                  "MainWindow=20,40,840,720\nMainWindowMaximised=0\nShowDiskDrives=0\nShowProfiler=1\n"
                  "ShowSaveStates=1\n");
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
    App& app = *program.app;
    auto* windows = dynamic_cast<k7m::native::WindowSet*>(app.workbench.get());
    ASSERT_NE(windows, nullptr);
    ASSERT_TRUE(program.runUntil([] { return drawnWindow("Profiler") && drawnWindow("Save States"); }));
    ASSERT_TRUE(program.settle());
    const ImGuiViewport* main = ImGui::GetMainViewport();
    // The profiler in the lower part of the main window; the save states
    // over its upper part and out past its right edge.
    program.inFrame = [main] {
      ImGui::SetWindowSize("Profiler", ImVec2(780.0f, 470.0f));
      ImGui::SetWindowPos("Profiler", main->Pos + ImVec2(10.0f, main->Size.y - 480.0f));
    };
    ASSERT_TRUE(program.frames(3));
    program.inFrame = nullptr;
    dragWindow(program, "Save States", main->Pos + ImVec2(460.0f, 30.0f) - drawnWindow("Save States")->Pos);
    ASSERT_TRUE(program.runUntil([] {
      const ImGuiWindow* states = drawnWindow("Save States");
      return states != nullptr && states->Viewport != ImGui::GetMainViewport() &&
             states->Viewport->PlatformWindowCreated;
    }));
    ASSERT_TRUE(program.settle());
    ASSERT_TRUE(program.frames(10));
    const ImGuiWindow* profiler = drawnWindow("Profiler");
    ASSERT_NE(profiler, nullptr);
    ASSERT_EQ(profiler->Viewport, main);
    const ImVec2 record = profiler->DC.CursorStartPos + ImVec2(20.0f, ImGui::GetFrameHeight() * 0.5f);
    const ImGuiWindow* slots = nullptr;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && std::strstr(w->Name, "Save States/##slots") == w->Name) slots = w;
    ASSERT_NE(slots, nullptr);
    const float card = 2 * ImGui::GetTextLineHeight() + 178.0f;
    const auto slot = [&](int n) { return slots->Pos + ImVec2(static_cast<float>(n - 1) * 244.0f + 116.0f, card * 0.5f); };
    ASSERT_FALSE(drawnWindow("Save States")->Rect().Contains(record));
    ASSERT_LE(slot(3).x, 1270.0f);

    bool recording = windows->profiler.recording;
    const auto saved = [&] {
      std::vector<int> filled;
      for (int n = 1; n <= 10; ++n)
        if (windows->saveStates.rows["slot-" + std::to_string(n)].record) filled.push_back(n);
      return filled;
    };
    std::vector<int> expected;
    struct Aim {
      const char* name;
      int slot;  // 0: Record
    };
    for (const Aim& aim : {Aim{"Record", 0}, Aim{"Slot 2", 2}, Aim{"Slot 3", 3}, Aim{"Slot 1", 1}, Aim{"Record", 0}}) {
      SCOPED_TRACE(aim.name);
      const ImVec2 at = aim.slot == 0 ? record : slot(aim.slot);
      const std::vector<int> before = saved();
      const bool wasRecording = windows->profiler.recording;
      ASSERT_EQ(clickThroughX(program, at, reach), 0) << "xdotool could not click (scripts/setup.sh installs it)";
      EXPECT_TRUE(program.runUntil([&] { return saved() != before || windows->profiler.recording != wasRecording; }))
          << "the click pressed nothing";
      ASSERT_TRUE(program.frames(5));
      if (aim.slot == 0) {
        recording = !recording;
      } else {
        expected.push_back(aim.slot);
        std::sort(expected.begin(), expected.end());
      }
      EXPECT_EQ(windows->profiler.recording, recording);
      EXPECT_EQ(saved(), expected);
    }
    if (reach == Reach::Jump) {
      EXPECT_TRUE(saveDisplayPicture("aimed-click-slots-saved"));
    }
  }
}

// The console, taken out into a desktop window of its own while the screen
// has the keyboard, is clicked once on its command line, the pointer carried
// there by hand: what is typed then
// through the X server reaches the console, not the machine, and a key
// equivalent pressed there runs its menu entry (Ctrl+Shift+M opens the
// memory viewer), as it does from any window.
TEST(Aimed, KeysTypedAfterOneClickInATakenOutConsoleReachIt) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-console");
  writeSettings(dir, "MainWindow=20,40,700,560\nMainWindowMaximised=0\nShowDiskDrives=0\nShowConsole=1\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  App& app = *program.app;
  auto* windows = dynamic_cast<k7m::native::WindowSet*>(app.workbench.get());
  ASSERT_NE(windows, nullptr);
  ASSERT_TRUE(program.runUntil([] { return drawnWindow("Console") != nullptr; }));
  ASSERT_TRUE(program.settle());
  const ImGuiViewport* main = ImGui::GetMainViewport();
  ASSERT_TRUE(program.place("Console", ImVec2(480.0f, 360.0f), ImVec2(20.0f, 20.0f)));
  dragWindow(program, "Console", main->Pos + ImVec2(main->Size.x - 120.0f, 60.0f) - drawnWindow("Console")->Pos);
  ASSERT_TRUE(program.runUntil([] {
    const ImGuiWindow* console = drawnWindow("Console");
    return console != nullptr && console->Viewport != ImGui::GetMainViewport() &&
           console->Viewport->PlatformWindowCreated;
  }));
  program.inFrame = nullptr;
  ASSERT_TRUE(program.toApplesoft());
  ASSERT_TRUE(program.frames(5));
  ASSERT_TRUE(app.input.keyboardToMachine) << "the screen does not have the keyboard";
  const ImGuiWindow* console = drawnWindow("Console");
  const ImVec2 line = console->Pos + ImVec2(console->Size.x * 0.5f, console->Size.y - ImGui::GetFrameHeight());
  ASSERT_EQ(clickThroughX(program, line, Reach::Hand), 0) << "xdotool could not click (scripts/setup.sh installs it)";
  ASSERT_EQ(xdotool(program, {"type", "--delay", "20", "help"}, true), 0);
  ASSERT_EQ(xdotool(program, {"key", "Return"}, true), 0);
  ASSERT_TRUE(program.keysTaken());
  EXPECT_TRUE(program.runUntil([&] { return !windows->console.history.empty(); }));
  ASSERT_FALSE(windows->console.history.empty());
  EXPECT_EQ(windows->console.history.back(), "help");
  EXPECT_EQ(program.screenText().find("SYNTAX ERROR"), std::string::npos) << program.screenText();
  EXPECT_TRUE(saveDisplayPicture("aimed-console-typed"));

  ASSERT_FALSE(app.settings.showMemoryViewer);
  ASSERT_EQ(xdotool(program, {"key", "ctrl+shift+m"}, true), 0);
  EXPECT_TRUE(program.runUntil([&] { return app.settings.showMemoryViewer; }))
      << "Ctrl+Shift+M in the console opened nothing";
}

// A BASIC program typed into the BASIC window and run by a click on Run,
// with a breakpoint on its loop's body whose condition is never true; the
// main window is then minimised through the window manager and draws no
// frame. The program runs its 600 passes to the end all the same, the
// machine never stopping; brought back, the window and the status bar tell
// a machine that ran.
TEST(Aimed, ABasicLineConditionRunsOnWithTheMainWindowMinimised) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-basic-minimised");
  writeSettings(dir, "MainWindow=20,40,1100,720\nMainWindowMaximised=0\nShowDiskDrives=0\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  auto* windows = dynamic_cast<k7m::native::WindowSet*>(app.workbench.get());
  ASSERT_NE(windows, nullptr);
  ASSERT_TRUE(program.settle());
  ASSERT_TRUE(program.toApplesoft());
  const k7m::native::CodeEditor* code = program.openBasicEditor();
  ASSERT_NE(code, nullptr);
  for (const char* line : {"10 FOR I = 1 TO 600", "X = X + I", "NEXT"})
    ASSERT_EQ(typeThroughX(program, line, true), 0) << "xdotool could not type (scripts/setup.sh installs it)";
  ASSERT_EQ(typeThroughX(program, "POKE 768,42"), 0);
  ASSERT_TRUE(program.keysTaken());
  ASSERT_EQ(code->text(), "10 FOR I = 1 TO 600\n20   X = X + I\n30 NEXT\n40 POKE 768,42");
  k7m::native::BasicWindow& basic = windows->basic;
  basic.toggleBreakpoint(20, -1);
  basic.ruleTarget = 0;
  basic.applyRuleResult("BV(73,0)==601");

  const ImGuiWindow* window = drawnWindow("Applesoft BASIC");
  ASSERT_NE(window, nullptr);
  const ImVec2 run = pointOnTheDesktop(program, window, ImHashStr("##run", 0, ImHashStr("toolbar", 0, window->ID)), 80.0f);
  ASSERT_GE(run.x, 0.0f) << "no Run button under the pointer";
  const uint64_t resumes = program.onMachine([](k7m::Emulator& m) { return m.debug().runCount; });
  ASSERT_EQ(clickThroughX(program, run, Reach::Hand), 0) << "xdotool could not click";
  ASSERT_TRUE(program.runUntil([&] { return program.onMachine([](k7m::Emulator& m) { return m.basicRunArmed; }); }))
      << "Run did not start the program";

  const std::string main = std::to_string(xWindowOf(program.shell->window()));
  ASSERT_EQ(xdotool(program, {"windowminimize", "--sync", main}, false), 0) << "xdotool could not minimise";
  // No frame from here until the window is back: the machine runs on alone,
  // to the program's end or to a stop nothing would let go.
  ASSERT_TRUE(tessan::test::eventually(
      [&] { return program.onMachine([](k7m::Emulator& m) { return m.peekMemory(768) == 42 || m.isPaused(); }); }));
  EXPECT_FALSE(program.onMachine([](k7m::Emulator& m) { return m.isPaused(); }));
  EXPECT_EQ(program.onMachine([](k7m::Emulator& m) { return k7m::ConditionEvaluator::evaluateNumeric("BV(88,0)", m); }),
            600 * 601 / 2);
  EXPECT_EQ(program.onMachine([](k7m::Emulator& m) { return m.debug().runCount; }), resumes) << "stopped and let go";

  ASSERT_EQ(xdotool(program, {"windowactivate", "--sync", main}, false), 0) << "xdotool could not bring it back";
  ASSERT_TRUE(program.runUntil([&] { return (SDL_GetWindowFlags(program.shell->window()) & SDL_WINDOW_MINIMIZED) == 0; }));
  ASSERT_TRUE(program.runUntil([&] { return !basic.snapshot.running && basic.snapshot.atPrompt; }));
  EXPECT_FALSE(app.emulation.machinePaused.load());
  EXPECT_EQ(basic.breakpoints[0].hits, 0u);
  EXPECT_NE(basic.statusText, "Breakpoint");
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("aimed-basic-ran-minimised"));
}

// A BASIC program that never waits for a key, renumbered while it runs, with
// a breakpoint on a statement memory holds under another number; the main
// window minimised through the window manager draws no frame. The breakpoint's
// condition comes true then: the machine stops on that statement with no
// frame, and the window, brought back, shows the stop on the editor's line of
// it, counted once.
TEST(Aimed, ABasicBreakpointStandsWithTheMainWindowMinimisedAndIsShownWhenItIsBack) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-basic-stop-minimised");
  writeSettings(dir, "MainWindow=20,40,1100,720\nMainWindowMaximised=0\nShowDiskDrives=0\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  k7m::native::BasicWindow* shown = program.basicWindowHolding("10 I = I + 1\n100 Y = I * 2\n200 X = I\n300 GOTO 10");
  ASSERT_NE(shown, nullptr);
  k7m::native::BasicWindow& basic = *shown;
  const ImGuiWindow* window = drawnWindow("Applesoft BASIC");
  clickInBasicWindow(program, ImHashStr("##run", 0, ImHashStr("toolbar", 0, window->ID)), "Run");
  ASSERT_TRUE(program.runUntil([&] { return basic.snapshot.running; })) << basic.messageText;
  clickInBasicWindow(program, ImHashStr("Renum", 0, window->ID), "Renum");
  ASSERT_TRUE(program.runUntil([&] { return basic.textLineFor(40) == 3; })) << basic.editor.text();
  basic.toggleBreakpoint(30, -1);
  basic.ruleTarget = 0;
  basic.applyRuleResult("PEEK(768)==1");
  ASSERT_TRUE(program.frames(10));
  ASSERT_FALSE(basic.snapshot.paused);

  const std::string main = std::to_string(xWindowOf(program.shell->window()));
  ASSERT_EQ(xdotool(program, {"windowminimize", "--sync", main}, false), 0) << "xdotool could not minimise";
  const uint64_t shownBefore = program.shell->framesShown();
  program.onMachine([](k7m::Emulator& m) {
    m.writeMemory(768, 1);
    return 0;
  });
  // No frame from here until the window is back.
  ASSERT_TRUE(
      tessan::test::eventually([&] { return program.onMachine([](k7m::Emulator& m) { return m.isPaused(); }); }));
  EXPECT_EQ(program.onMachine([](k7m::Emulator& m) { return int(m.basicHitLine); }), 200)
      << "stopped on another statement";
  EXPECT_EQ(
      program.onMachine([](k7m::Emulator& m) { return k7m::ConditionEvaluator::evaluateNumeric("BV(88,0)", m); }),
      program.onMachine([](k7m::Emulator& m) { return k7m::ConditionEvaluator::evaluateNumeric("BV(73,0)", m); }) - 1);

  ASSERT_EQ(xdotool(program, {"windowactivate", "--sync", main}, false), 0) << "xdotool could not bring it back";
  ASSERT_TRUE(program.runUntil([&] { return (SDL_GetWindowFlags(program.shell->window()) & SDL_WINDOW_MINIMIZED) == 0; }));
  ASSERT_TRUE(program.runUntil([&] { return basic.snapshot.paused && basic.stoppedAtBreakpoint; }));
  EXPECT_GT(program.shell->framesShown(), shownBefore);
  EXPECT_EQ(basic.statusText, "Breakpoint");
  EXPECT_EQ(basic.hitIndex, 0);
  EXPECT_EQ(basic.breakpoints[0].hits, 1u);
  ASSERT_TRUE(basic.shownLine);
  EXPECT_EQ(basic.rowForMemoryLine(*basic.shownLine), 2) << "the arrow is not on the editor's 30 X = I";
  const std::string words = program.wordsDrawnIn("Applesoft BASIC");
  EXPECT_TRUE(tessan::test::drawnLine(words, "Breakpoint at 30 (200 in memory)")) << words;
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("aimed-basic-stop-minimised"));
  basic.stop();
}

// A text that is not the program in memory (a file opened while another
// program runs), with a breakpoint on a line memory holds as it reads; Renum
// clicked through the X server moves the editor's lines and the breakpoint's
// dot with them, and the machine goes on checking the statement it was on.
// Its stop is named as memory's line, which the editor's text does not hold.
TEST(Aimed, RenumClickedOnATextNotInMemoryLeavesWhatTheMachineChecks) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-basic-renum-not-in-memory");
  writeSettings(dir, "MainWindow=20,40,1100,720\nMainWindowMaximised=0\nShowDiskDrives=0\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  k7m::native::BasicWindow* shown = program.basicWindowHolding("10 I = I + 1\n20 Y = I * 2\n30 X = I\n40 GOTO 10");
  ASSERT_NE(shown, nullptr);
  k7m::native::BasicWindow& basic = *shown;
  const ImGuiWindow* window = drawnWindow("Applesoft BASIC");
  clickInBasicWindow(program, ImHashStr("##run", 0, ImHashStr("toolbar", 0, window->ID)), "Run");
  ASSERT_TRUE(program.runUntil([&] { return basic.snapshot.running; })) << basic.messageText;
  basic.openText((dir / "edited.bas").string(), "10 I = I + 1\n15 PRINT I;\n20 Y = I * 2\n30 X = I\n40 GOTO 10\n");
  basic.toggleBreakpoint(20, -1);
  basic.ruleTarget = 0;
  basic.applyRuleResult("PEEK(768)==1");
  ASSERT_EQ(basic.entryLabel(basic.breakpoints[0]), "Line 20");

  clickInBasicWindow(program, ImHashStr("Renum", 0, window->ID), "Renum");
  ASSERT_TRUE(program.runUntil([&] { return basic.textLineFor(50) == 4; })) << basic.editor.text();
  EXPECT_EQ(basic.breakpoints[0].line, 30) << "the dot stayed on the editor's 20 PRINT I;";
  EXPECT_EQ(program.onMachine([](k7m::Emulator& m) {
    std::string lines;
    for (const auto& b : m.basicBreakpoints) lines += std::to_string(b.line) + " ";
    return lines;
  }),
            "20 ");
  program.onMachine([](k7m::Emulator& m) {
    m.writeMemory(768, 1);
    return 0;
  });
  ASSERT_TRUE(program.runUntil([&] { return basic.snapshot.paused && basic.stoppedAtBreakpoint; }));
  EXPECT_EQ(program.onMachine([](k7m::Emulator& m) { return int(m.basicHitLine); }), 20)
      << "stopped on another statement";
  EXPECT_EQ(basic.hitIndex, 0);
  EXPECT_EQ(basic.rowForMemoryLine(20), -1) << "the arrow is on the editor's 20 PRINT I;";
  ASSERT_TRUE(program.frames(3));
  const std::string words = program.wordsDrawnIn("Applesoft BASIC");
  EXPECT_TRUE(tessan::test::drawnLine(words, "Breakpoint at 20 in memory")) << words;
  // The breakpoints list at its usual width tells the entry whole, short,
  // beside its condition and hits; its tooltip says it in the pill's words.
  EXPECT_NE(words.find("Line30\u219220"), std::string::npos) << words;
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("aimed-basic-renum-not-in-memory"));
  const ImGuiWindow* list = nullptr;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::strstr(w->Name, "Applesoft BASIC/") == w->Name && std::strstr(w->Name, "/##bplist_")) list = w;
  ASSERT_NE(list, nullptr);
  const ImVec2 label = list->DC.CursorStartPos + ImVec2(60, (ImGui::GetFrameHeight() + 4) / 2);
  ASSERT_EQ(pointerThroughX(program, label), 0) << "xdotool could not move the pointer";
  ASSERT_TRUE(program.runUntil([] { return tooltipShown() != nullptr; })) << "no tooltip came";
  const std::string tip = program.frameText();
  EXPECT_NE(tip.find("Line 30 (20 in memory): the program stops on line 20"), std::string::npos) << tip;
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("aimed-basic-renum-not-in-memory-tooltip"));
  basic.stop();
}

// Heat clicked on and the program run, then Renum clicked while it runs and
// a line put under a number the renumbering left free: the heat is drawn
// where the editor shows memory's statements, and the lines whose numbers
// are not memory's say so.
TEST(Aimed, HeatAfterARenumClickedIsDrawnOnMemorysStatements) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-basic-renum-heat");
  writeSettings(dir, "MainWindow=20,40,1100,720\nMainWindowMaximised=0\nShowDiskDrives=0\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  auto* windows = dynamic_cast<k7m::native::WindowSet*>(app.workbench.get());
  ASSERT_NE(windows, nullptr);
  ASSERT_TRUE(program.settle());
  ASSERT_TRUE(program.toApplesoft());
  ASSERT_NE(program.openBasicEditor(), nullptr);
  k7m::native::BasicWindow& basic = windows->basic;
  basic.editor.setText("5 FOR I = 1 TO 30000\n7 X = X + 1\n9 NEXT I");
  basic.formattedVersion = basic.editor.version;
  const ImGuiWindow* window = drawnWindow("Applesoft BASIC");
  ASSERT_NE(window, nullptr);
  const ImGuiID toolbar = ImHashStr("toolbar", 0, window->ID);
  const auto click = [&](ImGuiID id, const char* name) {
    const ImVec2 at = pointOnTheDesktop(program, drawnWindow("Applesoft BASIC"), id, 90.0f);
    ASSERT_GE(at.x, 0.0f) << "no " << name << " under the pointer";
    ASSERT_EQ(clickThroughX(program, at, Reach::Hand), 0) << "xdotool could not click " << name;
  };
  click(ImHashStr("Heat", 0, toolbar), "Heat");
  ASSERT_TRUE(program.runUntil([&] { return basic.heat; })) << "the click did not reach Heat";
  click(ImHashStr("##run", 0, toolbar), "Run");
  ASSERT_TRUE(program.runUntil([&] { return basic.snapshot.running && basic.heatMap.size() == 3; }))
      << basic.messageText;
  click(ImHashStr("Renum", 0, window->ID), "Renum");
  ASSERT_TRUE(program.runUntil([&] { return basic.textLineFor(30) == 2; })) << basic.editor.text();
  basic.editor.setText(basic.editor.text() + "\n7 PRINT");
  basic.formatNow(false);
  ASSERT_TRUE(basic.textLineFor(7) == 0 && basic.textLineFor(30) == 3) << basic.editor.text();
  EXPECT_EQ(basic.memoryLineAtRow(0), -1) << "the editor's 7 is not memory's";
  EXPECT_EQ(basic.memoryLineAtRow(2), 7);
  ASSERT_TRUE(program.frames(3));
  const std::string words = program.wordsDrawnIn("Applesoft BASIC");
  EXPECT_TRUE(tessan::test::drawnLine(words, "not in memory")) << words;
  EXPECT_TRUE(tessan::test::drawnLine(words, "5 in memory")) << words;
  EXPECT_TRUE(tessan::test::drawnLine(words, "7 in memory")) << words;
  EXPECT_TRUE(tessan::test::drawnLine(words, "9 in memory")) << words;
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("aimed-basic-renum-heat"));
  basic.stop();
}

// A DOS 3.3 program BSAVEs F1, F2, ... with a pause of about half a second
// between two, its drive never stopping. With the main window minimised or
// hidden (xdotool through the window manager) the program makes no frame,
// and with the interface held busy (this test makes no pass meanwhile) none
// either; the machine's own clock sees the drive rest all the same, and the
// saves reach the file: whole at a moment chosen at random from a seed, as
// kill -9 would leave it, with every save done up to a few seconds before.
TEST(Aimed, SavesReachTheFileWhileTheWindowIsMinimisedHiddenOrStarved) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const std::optional<std::vector<uint8_t>> disk = dosDiskRunning(
      master, "10 D$ = CHR$(4)\n20 FOR I = 1 TO 99: PRINT D$;\"BSAVE F\";I;\",A$2000,L$100\": POKE 768,I: "
              "FOR D = 1 TO 400: NEXT: NEXT\n");
  ASSERT_TRUE(disk);
  const auto savesIn = [](const std::vector<uint8_t>& image) {
    if (!tessan::test::dos33Fault(image).empty()) return -1;
    const std::vector<std::string> names = tessan::test::dos33Names(image);
    int held = 0;
    const auto has = [&names](int n) {
      std::string name = "F";
      name += std::to_string(n);
      return std::find(names.begin(), names.end(), name) != names.end();
    };
    while (has(held + 1)) ++held;
    return held;
  };
  const char* seeded = std::getenv("TESSAN_SESSION_SEED");
  const unsigned seed = seeded != nullptr ? unsigned(std::strtoul(seeded, nullptr, 10)) : 109u;
  std::mt19937 random(seed);
  enum Mode { Minimised, Hidden, Starved };
  for (const Mode mode : {Minimised, Hidden, Starved}) {
    const int moment = std::uniform_int_distribution<int>(4, 9)(random);
    SCOPED_TRACE(std::string(mode == Minimised ? "minimised" : mode == Hidden ? "hidden" : "starved") +
                 ", looked at after save " + std::to_string(moment) + ", seed " + std::to_string(seed));
    const fs::path dir = freshFolder(std::string("rests-") + char('0' + mode));
    writeSettings(dir, "MainWindow=20,40,900,640\nMainWindowMaximised=0\nShowDiskDrives=1\nSpeed=8\n");
    const fs::path work = dir / "Work.dsk";
    ASSERT_TRUE(k7m::native::writeFile(work.string(), disk->data(), disk->size()));
    Program program(dir, {work.string()});
    ASSERT_TRUE(program.opened) << program.shell->error();
    App& app = *program.app;
    const auto savesDone = [&app] {
      return app.emulation.withMachine([](k7m::host::MachineHost& host) { return int(host.peek(768)); });
    };
    const auto writing = [&app] {
      return app.emulation.withMachine([](k7m::host::MachineHost& host) {
        const k7m::DiskController* controller = host.diskController();
        return controller != nullptr && controller->isFiveInchMotorOn() && controller->q7;
      });
    };
    ASSERT_TRUE(program.runUntil([&] { return savesDone() >= 1; }));
    const std::string main = std::to_string(xWindowOf(program.shell->window()));
    if (mode == Minimised) {
      ASSERT_EQ(xdotool(program, {"windowminimize", "--sync", main}, false), 0) << "xdotool could not minimise";
      ASSERT_TRUE(program.runUntil([&] { return (SDL_GetWindowFlags(program.shell->window()) & SDL_WINDOW_MINIMIZED) != 0; }));
    } else if (mode == Hidden) {
      ASSERT_EQ(xdotool(program, {"windowunmap", "--sync", main}, false), 0) << "xdotool could not hide";
      ASSERT_TRUE(program.runUntil([&] { return (SDL_GetWindowFlags(program.shell->window()) & SDL_WINDOW_HIDDEN) != 0; }));
    }
    const uint64_t shownBefore = program.shell->framesShown();
    int done = 0;
    if (mode == Starved) {
      // No pass until the program is in the middle of a save, after the
      // moment's: then one.
      ASSERT_TRUE(tessan::test::eventually([&] { return savesDone() >= moment && writing(); }));
      done = savesDone();
      ASSERT_TRUE(program.frames(1));
      EXPECT_TRUE(tessan::test::eventually([&] { return savesIn(*tessan::test::readBytes(work)) >= done - 1; }))
          << "the file holds " << savesIn(*tessan::test::readBytes(work)) << " of " << done;
    } else {
      ASSERT_TRUE(program.runUntil([&] { return savesDone() >= moment; }));
      // The next save is written within the spacing and a rest of its end.
      done = savesDone();
      ASSERT_TRUE(program.runUntil([&] { return savesIn(*tessan::test::readBytes(work)) >= done; }));
      EXPECT_EQ(program.shell->framesShown(), shownBefore) << "a window out of sight drew";
    }
    const int held = savesIn(*tessan::test::readBytes(work));
    EXPECT_GE(held, done - 1);
    EXPECT_LE(held, savesDone());
    if (mode != Starved) {
      ASSERT_EQ(xdotool(program, {mode == Hidden ? "windowmap" : "windowactivate", "--sync", main}, false), 0);
      ASSERT_TRUE(program.runUntil(
          [&] { return (SDL_GetWindowFlags(program.shell->window()) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) == 0; }));
    }
    ASSERT_TRUE(program.runUntil([&] { return program.shell->framesShown() > shownBefore; }));
  }
}

// Ctrl+Shift+K, pressed through the X server, opens the console from
// another tool window and closes it from the console itself; in the console, Return
// answers its question about a breakpoint's condition with its default,
// Replace, in the main window and taken out into a desktop window of its own.
TEST(Aimed, ConsoleKeyAndReturnForItsQuestion) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-console-key");
  writeSettings(dir, "MainWindow=20,40,760,600\nMainWindowMaximised=0\nShowDiskDrives=0\nShowMemoryViewer=1\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  auto* windows = dynamic_cast<k7m::native::WindowSet*>(app.workbench.get());
  ASSERT_NE(windows, nullptr);
  ASSERT_TRUE(program.runUntil([] { return drawnWindow("Memory Viewer") != nullptr; }));
  ASSERT_TRUE(program.settle());
  ASSERT_TRUE(program.toApplesoft());
  ASSERT_FALSE(app.settings.showConsole);
  // From another tool window, which has the keyboard once clicked.
  const ImGuiWindow* memory = drawnWindow("Memory Viewer");
  ASSERT_EQ(clickThroughX(program, memory->Pos + ImVec2(memory->Size.x * 0.5f, memory->Size.y * 0.6f), Reach::Hand),
            0);
  ASSERT_FALSE(app.input.keyboardToMachine) << "the screen kept the keyboard";
  ASSERT_EQ(xdotool(program, {"key", "ctrl+shift+k"}, true), 0) << "xdotool could not press";
  EXPECT_TRUE(program.runUntil([&] { return app.settings.showConsole; })) << "Ctrl+Shift+K opened no console";
  ASSERT_TRUE(program.runUntil([] { return drawnWindow("Console") != nullptr; }));
  ASSERT_TRUE(program.settle());

  for (const bool out : {false, true}) {
    SCOPED_TRACE(out ? "taken out" : "in the main window");
    if (out && (ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) break;
    if (out) {
      ASSERT_NE(toolWindowOut(program, "Console",
                              [](const ImGuiViewport* in) { return in->Pos + ImVec2(in->Size.x - 120.0f, 60.0f); }),
                nullptr);
    }
    const ImGuiWindow* console = drawnWindow("Console");
    ASSERT_NE(console, nullptr);
    const ImVec2 line = console->Pos + ImVec2(console->Size.x * 0.5f, console->Size.y - ImGui::GetFrameHeight());
    ASSERT_EQ(clickThroughX(program, line, Reach::Hand), 0) << "xdotool could not click";
    const std::string first = out ? "bp 320 if X==2" : "bp 310 if X==2";
    const uint32_t address = out ? 0x320 : 0x310;
    for (const std::string& typed : {first, first.substr(0, 7) + "if A==1"}) {
      ASSERT_EQ(xdotool(program, {"type", "--delay", "20", typed}, true), 0);
      ASSERT_EQ(xdotool(program, {"key", "Return"}, true), 0);
      ASSERT_TRUE(program.keysTaken());
    }
    ImGuiWindow* question = nullptr;
    ASSERT_TRUE(program.runUntil([&] {
      question = ImGui::GetTopMostPopupModal();
      return question != nullptr && std::string(question->Name).find("##replacecondition") != std::string::npos &&
             (!question->Viewport->PlatformWindowCreated || SDL_GetKeyboardFocus() == sdlWindowOf(question->Viewport));
    })) << "the question never came up with the keyboard";
    ASSERT_TRUE(program.frames(5));
    ASSERT_EQ(xdotool(program, {"key", "Return"}, true), 0);
    EXPECT_TRUE(program.runUntil([] { return ImGui::GetTopMostPopupModal() == nullptr; })) << "Return did not answer";
    const auto& items = windows->cpu.breakpoints.items;
    const auto at = std::find_if(items.begin(), items.end(), [&](const auto& b) { return b.start == address; });
    ASSERT_NE(at, items.end());
    EXPECT_EQ(at->condition, "A==1");
  }
  // The question gone, the keyboard comes back to the console that asked it,
  // as the user sees before pressing its key; a busy window manager may take
  // a moment to hand its window the focus again.
  ASSERT_TRUE(program.runUntil([&] {
    const ImGuiWindow* console = drawnWindow("Console");
    const ImGuiWindow* nav = ImGui::GetCurrentContext()->NavWindow;
    return console != nullptr && nav != nullptr && nav->RootWindow == console->RootWindow &&
           (!console->Viewport->PlatformWindowCreated || SDL_GetKeyboardFocus() == sdlWindowOf(console->Viewport));
  })) << "the keyboard did not come back to the console after its question";
  ASSERT_EQ(xdotool(program, {"key", "ctrl+shift+k"}, true), 0);
  EXPECT_TRUE(program.runUntil([&] { return !app.settings.showConsole; })) << "Ctrl+Shift+K in the console kept it";
}

// Super+Shift+K, pressed through the X server while the screen has the
// keyboard, opens the console and types nothing, neither into its command
// line nor into the machine: what is typed next is the command.
TEST(Aimed, TheConsoleKeyFromTheScreenTypesNothing) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-console-from-screen");
  writeSettings(dir, "MainWindow=20,40,760,600\nMainWindowMaximised=0\nShowDiskDrives=0\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  auto* windows = dynamic_cast<k7m::native::WindowSet*>(app.workbench.get());
  ASSERT_NE(windows, nullptr);
  ASSERT_TRUE(program.settle());
  ASSERT_TRUE(program.toApplesoft());
  ASSERT_TRUE(program.frames(5));
  ASSERT_TRUE(app.input.keyboardToMachine) << "the screen does not have the keyboard";
  ASSERT_FALSE(app.settings.showConsole);
  const auto letters = [&program] {
    const std::string text = program.screenText();
    return std::count(text.begin(), text.end(), 'K');
  };
  const auto before = letters();
  ASSERT_EQ(xdotool(program, {"key", "super+shift+k"}, true), 0) << "xdotool could not press";
  ASSERT_TRUE(program.runUntil([&] { return app.settings.showConsole && drawnWindow("Console") != nullptr; }))
      << "Super+Shift+K opened no console";
  ASSERT_TRUE(program.keysTaken());
  ASSERT_TRUE(program.frames(10));
  EXPECT_STREQ(windows->console.input, "") << "the key's letter was typed into the console";
  EXPECT_EQ(letters(), before) << "the key's letter reached the machine";
  ASSERT_EQ(xdotool(program, {"type", "--delay", "20", "help"}, true), 0);
  ASSERT_EQ(xdotool(program, {"key", "Return"}, true), 0);
  ASSERT_TRUE(program.keysTaken());
  ASSERT_TRUE(program.runUntil([&] { return !windows->console.history.empty(); }));
  EXPECT_EQ(windows->console.history.back(), "help");
}

// A setting changed by a key pressed through the X server (the console
// opened from the screen), and then no pass of the interface after the one
// that took the key, as when the window is blocked: the settings file holds
// it all the same, a few seconds on.
TEST(Aimed, ASettingChangedByAKeyReachesItsFileThoughNoPassFollows) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-setting-no-pass");
  writeSettings(dir, "MainWindow=20,40,760,600\nMainWindowMaximised=0\nShowDiskDrives=0\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  ASSERT_TRUE(program.settle());
  ASSERT_TRUE(program.toApplesoft());
  ASSERT_TRUE(program.frames(5));
  ASSERT_TRUE(app.input.keyboardToMachine) << "the screen does not have the keyboard";
  ASSERT_FALSE(app.settings.showConsole);
  ASSERT_NE(setting(dir, "ShowConsole"), "1");
  ASSERT_EQ(xdotool(program, {"key", "super+shift+k"}, true), 0) << "xdotool could not press";
  // The last pass is the one that opens the console.
  ASSERT_TRUE(program.runUntil([&] { return app.settings.showConsole; })) << "Super+Shift+K opened no console";
  EXPECT_TRUE(tessan::test::eventually([&] { return setting(dir, "ShowConsole") == "1"; }))
      << "the settings file does not hold the console open: " << settingsText(dir);
}

// Ctrl+Shift+K, pressed through the X server while the console stands open
// behind another tool window that has the keyboard, brings it to the front
// with the keyboard; pressed again there, it closes it.
TEST(Aimed, TheConsoleKeyBringsAHiddenConsoleToTheFront) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-console-hidden");
  writeSettings(dir,
                "MainWindow=20,40,760,600\nMainWindowMaximised=0\nShowDiskDrives=0\nShowConsole=1\n"
                "ShowMemoryViewer=1\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  ASSERT_TRUE(program.runUntil([] { return drawnWindow("Console") && drawnWindow("Memory Viewer"); }));
  ASSERT_TRUE(program.settle());
  const ImGuiViewport* main = ImGui::GetMainViewport();
  // The console under the memory viewer, which covers it.
  program.inFrame = [main] {
    ImGui::SetWindowSize("Console", ImVec2(420.0f, 300.0f));
    ImGui::SetWindowPos("Console", main->WorkPos + ImVec2(30.0f, 30.0f));
    ImGui::SetWindowPos("Memory Viewer", main->WorkPos);
  };
  ASSERT_TRUE(program.frames(3));
  program.inFrame = nullptr;
  const ImGuiWindow* memory = drawnWindow("Memory Viewer");
  ASSERT_NE(memory, nullptr);
  // A click on its part beside the console.
  ASSERT_EQ(clickThroughX(program, memory->Pos + ImVec2(memory->Size.x * 0.8f, memory->Size.y * 0.9f), Reach::Hand),
            0) << "xdotool could not click";
  ASSERT_TRUE(program.frames(5));
  const auto order = [](const char* name) {
    const ImVector<ImGuiWindow*>& all = ImGui::GetCurrentContext()->Windows;
    for (int i = 0; i < all.Size; ++i)
      if (std::strcmp(all[i]->Name, name) == 0) return i;
    return -1;
  };
  const auto keyboardIn = [](const char* name) {
    const ImGuiWindow* nav = ImGui::GetCurrentContext()->NavWindow;
    return nav != nullptr && std::strcmp(nav->RootWindow->Name, name) == 0;
  };
  ASSERT_GT(order("Memory Viewer"), order("Console")) << "the console is not behind";
  ASSERT_TRUE(drawnWindow("Memory Viewer")->Rect().Contains(drawnWindow("Console")->Rect()));
  ASSERT_TRUE(keyboardIn("Memory Viewer"));
  EXPECT_TRUE(saveDisplayPicture("aimed-console-hidden"));
  ASSERT_EQ(xdotool(program, {"key", "ctrl+shift+k"}, true), 0) << "xdotool could not press";
  ASSERT_TRUE(program.frames(10));
  EXPECT_TRUE(app.settings.showConsole) << "Ctrl+Shift+K closed the console it could not see";
  EXPECT_TRUE(program.runUntil([&] { return keyboardIn("Console") && order("Console") > order("Memory Viewer"); }))
      << "the console did not come to the front";
  EXPECT_TRUE(saveDisplayPicture("aimed-console-brought-forward"));
  ASSERT_EQ(xdotool(program, {"key", "ctrl+shift+k"}, true), 0);
  EXPECT_TRUE(program.runUntil([&] { return !app.settings.showConsole; })) << "Ctrl+Shift+K in front kept it";
}

// The same with the memory viewer out in a desktop window of its own over
// the console left in the main window: the tool window's desktop window
// stands above the main window's, so the console is out of sight there too.
TEST(Aimed, TheConsoleKeyBringsAConsoleUnderAToolWindowOfItsOwnToTheFront) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-console-under-tool");
  writeSettings(dir,
                "MainWindow=20,40,760,600\nMainWindowMaximised=0\nShowDiskDrives=0\nShowConsole=1\n"
                "ShowMemoryViewer=1\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  App& app = *program.app;
  ASSERT_TRUE(program.runUntil([] { return drawnWindow("Console") && drawnWindow("Memory Viewer"); }));
  ASSERT_TRUE(program.settle());
  const ImGuiViewport* main = ImGui::GetMainViewport();
  ASSERT_TRUE(program.place("Console", ImVec2(420.0f, 300.0f), ImVec2(30.0f, 30.0f)));
  // Dragged by its title bar over the console and out past the main
  // window's right edge.
  const ImGuiWindow* shown = drawnWindow("Memory Viewer");
  dragWindow(program, "Memory Viewer", main->WorkPos + ImVec2(250.0f, 60.0f) - shown->Pos);
  ASSERT_TRUE(program.runUntil([&] {
    const ImGuiWindow* memory = drawnWindow("Memory Viewer");
    return memory->Viewport != main && memory->Viewport->PlatformWindowCreated;
  })) << "the memory viewer has no desktop window of its own";
  const ImGuiWindow* memory = drawnWindow("Memory Viewer");
  const ImGuiWindow* console = drawnWindow("Console");
  ASSERT_EQ(console->Viewport, main);
  ASSERT_TRUE(memory->Rect().Overlaps(console->Rect()));
  const auto keyboardIn = [](const char* name) {
    const ImGuiWindow* nav = ImGui::GetCurrentContext()->NavWindow;
    return nav != nullptr && std::strcmp(nav->RootWindow->Name, name) == 0;
  };
  ASSERT_EQ(clickThroughX(program, memory->Pos + ImVec2(memory->Size.x * 0.8f, memory->Size.y * 0.5f), Reach::Hand),
            0) << "xdotool could not click";
  ASSERT_TRUE(program.runUntil([&] { return keyboardIn("Memory Viewer"); }));
  EXPECT_TRUE(saveDisplayPicture("aimed-console-under-tool"));
  ASSERT_EQ(xdotool(program, {"key", "ctrl+shift+k"}, true), 0) << "xdotool could not press";
  ASSERT_TRUE(program.frames(10));
  ASSERT_TRUE(app.settings.showConsole) << "Ctrl+Shift+K closed the console under the tool window";
  EXPECT_TRUE(program.runUntil([&] { return keyboardIn("Console"); })) << "the console did not come to the front";
}

// A question takes Return (or keypad Enter) for its default button, pressed
// through the X server in the desktop window it stands in: "Switch Machine?"
// switches, there and back.
TEST(Aimed, ReturnAnswersAQuestion) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  Program program(freshFolder("aimed-return"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  ASSERT_TRUE(program.settle());
  struct Case {
    const char* key;
    MachineId target;
    const char* model;
  };
  for (const Case& c : {Case{"Return", MachineId::AppleIIPlus, "apple2plus"},
                        Case{"KP_Enter", MachineId::AppleIIe, "apple2e"}}) {
    SCOPED_TRACE(c.key);
    app.dialogs.switchTarget = c.target;
    app.dialogs.switchQuestion = true;
    ImGuiWindow* question = nullptr;
    ASSERT_TRUE(program.runUntil([&] {
      question = ImGui::GetTopMostPopupModal();
      return question != nullptr && std::string(question->Name).rfind("Switch Machine?", 0) == 0 &&
             (!question->Viewport->PlatformWindowCreated || SDL_GetKeyboardFocus() == sdlWindowOf(question->Viewport));
    })) << "the question never came up with the keyboard";
    ASSERT_TRUE(program.frames(5));
    if (c.target == MachineId::AppleIIPlus) {
      EXPECT_TRUE(saveDisplayPicture("aimed-switch-question"));
    }
    ASSERT_EQ(xdotool(program, {"key", c.key}, true), 0) << "xdotool could not press (scripts/setup.sh installs it)";
    EXPECT_TRUE(program.runUntil([] { return ImGui::GetTopMostPopupModal() == nullptr; }));
    EXPECT_STREQ(app.currentProfile->key, c.model);
  }
}

// The modal question on top, up with the keyboard (in a desktop window of
// its own, where the window manager hands it over), or null.
ImGuiWindow* questionWithTheKeyboard(Program& program) {
  ImGuiWindow* question = nullptr;
  const bool up = program.runUntil([&] {
    question = ImGui::GetTopMostPopupModal();
    return question != nullptr &&
           (!question->Viewport->PlatformWindowCreated || SDL_GetKeyboardFocus() == sdlWindowOf(question->Viewport));
  });
  return up && program.frames(5) ? ImGui::GetTopMostPopupModal() : nullptr;
}

// A hard-disk image handed to a SmartPort device ProDOS uses brings up
// "Drive In Use" at once; Return or Escape, pressed through the X server in
// the question's window, gives its default answer, Wait: the image waits for
// the machine to be reset rather than being thrown away.
TEST(Aimed, ReturnAndEscapeWaitInDriveInUse) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path prodos = tessan::test::testdataPath("disks/prodos-2.4.3.po");
  TESSAN_REQUIRE_FILE(prodos);
  const fs::path dir = freshFolder("aimed-in-use");
  writeSettings(dir, "Machine=apple2e\n\n[TessanSlots][apple2e]\nSlot7=smartport\n");
  for (const char* name : {"Boot.hdv", "Return.hdv", "Escape.hdv"}) writableCopy(prodos, dir / name);
  Program program(dir, {(dir / "Boot.hdv").string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  k7m::native::HardDrives& devices = *program.app->media.hardDrives;
  ASSERT_TRUE(program.settle());
  ASSERT_TRUE(program.runUntilShown("BITSY  BYE")) << program.screenText();
  for (const char* key : {"Return", "Escape"}) {
    SCOPED_TRACE(key);
    devices.insertFile(0, (dir / (std::string(key) + ".hdv")).string());
    ImGuiWindow* question = questionWithTheKeyboard(program);
    ASSERT_NE(question, nullptr) << "the question never came up with the keyboard";
    EXPECT_EQ(std::string(question->Name).rfind("Drive In Use", 0), 0u) << question->Name;
    if (std::string(key) == "Return") {
      EXPECT_TRUE(saveDisplayPicture("aimed-drive-in-use"));
    }
    ASSERT_EQ(xdotool(program, {"key", key}, true), 0) << "xdotool could not press (scripts/setup.sh installs it)";
    EXPECT_TRUE(program.runUntil([] { return ImGui::GetTopMostPopupModal() == nullptr; }));
    EXPECT_TRUE(devices.waitsFor(0));
    EXPECT_EQ(devices.waitingName(0), std::string(key) + ".hdv");
    EXPECT_EQ(devices.shownName(0), "Boot.hdv");
  }
}

namespace {

// A DOS 3.3 program saves F1 to F12 to drive 1's Work.dsk, over and over
// until a key is pressed; Eject, at `at` on drive 1's card, is clicked
// through the X server while the drive writes. The disk stays in, waiting
// for the drive to stop rather than taken in the middle of a save, and the
// card says so.
void clickEjectWhileDOSSaves(Program& program, k7m::native::DiskDrives& drives, ImVec2 at) {
  program.paste(
      "10 FOR I = 1 TO 12: PRINT CHR$(4);\"BSAVE F\";I;\",A$800,L$400\": NEXT: IF PEEK(-16384) < 128 THEN 10\r");
  program.paste("RUN\r");
  ASSERT_TRUE(program.runUntil([&] { return drives.drives[0].spinning && drives.drives[0].writing; }));
  ASSERT_EQ(pointerThroughX(program, at, true), 0) << "xdotool could not click (scripts/setup.sh installs it)";
  ASSERT_TRUE(program.frames(3));
  EXPECT_EQ(drives.shownName(0), "Work.dsk") << "taken in the middle of a save";
  EXPECT_TRUE(drives.waitsFor(0)) << "the click reached no Eject";
  EXPECT_TRUE(drives.drives[0].spinning);
  const std::string words = program.wordsDrawnIn(kDrives);
  if (drives.waitsFor(0)) {
    EXPECT_TRUE(tessan::test::drawnLine(words, "Writing, eject waiting") ||
                tessan::test::drawnLine(words, "Reading, eject waiting"))
        << words;
  }
}

// A key that answers "Switch Machine?" is spent there. Held on after the
// question has gone, for a moment or for long enough that the desktop repeats
// it, it types nothing into the field the keyboard goes to next: the BASIC
// editor, the console's command line in the main window or taken out with the
// pointer over it, the BASIC breakpoints' line entry. What is typed there
// then is kept whole, its Return is taken, and the next question takes its
// answering key. Every key goes down and up through the X server.
TEST(Aimed, AKeyThatAnswersAQuestionTypesNothingAfterIt) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-answer-spent");
  writeSettings(dir, "MainWindow=20,40,1100,720\nMainWindowMaximised=0\nShowDiskDrives=0\nShowConsole=1\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  auto* windows = dynamic_cast<k7m::native::WindowSet*>(app.workbench.get());
  ASSERT_NE(windows, nullptr);
  ASSERT_TRUE(program.runUntil([] { return drawnWindow("Console") != nullptr; }));
  ASSERT_TRUE(program.settle());
  ASSERT_NE(program.openBasicEditor(), nullptr);
  ASSERT_TRUE(program.place("Applesoft BASIC", ImVec2(660.0f, 600.0f), ImVec2(10.0f, 10.0f)));
  ASSERT_TRUE(program.place("Console", ImVec2(400.0f, 360.0f), ImVec2(690.0f, 10.0f)));
  k7m::native::BasicWindow& basic = windows->basic;
  k7m::native::ConsoleWindow& console = windows->console;
  // The desktop's repeats of a held key, as SDL hands them on.
  int repeats = 0;
  const SDL_EventFilter countRepeats = [](void* count, SDL_Event* event) {
    if (event->type == SDL_KEYDOWN && event->key.repeat != 0) ++*static_cast<int*>(count);
    return 1;
  };
  SDL_AddEventWatch(countRepeats, &repeats);
  struct Removed {
    SDL_EventFilter filter;
    void* data;
    ~Removed() { SDL_DelEventWatch(filter, data); }
  } removed{countRepeats, &repeats};

  enum Field { Editor, Console, LineEntry };
  const auto clickInto = [&](Field field) {
    const ImGuiWindow* at = nullptr;
    ImVec2 point(-1, -1);
    if (field == Console) {
      at = drawnWindow("Console");
      if (at != nullptr) point = at->Pos + ImVec2(at->Size.x * 0.5f, at->Size.y - ImGui::GetFrameHeight());
    } else {
      for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::string(w->Name).rfind("Applesoft BASIC/##basiceditor", 0) == 0) at = w;
      if (at != nullptr && field == Editor) point = at->Pos + ImVec2(std::min(200.0f, at->Size.x * 0.5f), 20.0f);
      if (field == LineEntry) {
        // The entry at the top of the breakpoints' panel, over their list.
        const ImGuiWindow* list = nullptr;
        for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
          if (w->Active && std::string(w->Name).rfind("Applesoft BASIC/##bplist", 0) == 0) list = w;
        if (list != nullptr)
          point = list->Pos + ImVec2(36.0f, -4.0f - ImGui::GetStyle().ItemSpacing.y - ImGui::GetFrameHeight() * 0.5f);
      }
    }
    if (point.x < 0) return false;
    return clickThroughX(program, point, Reach::Hand) == 0 && program.frames(5);
  };
  struct Case {
    Field field;
    const char* key;
    bool heldUntilRepeated;  // held until the desktop repeats it, else let go a few frames on
    bool taken;              // in a desktop window of its own, the pointer over it
  };
  const Case CASES[] = {
      {Editor, "Return", false, false},   {Editor, "Return", true, false},    {Console, "KP_Enter", true, false},
      {LineEntry, "Return", true, false}, {LineEntry, "Escape", true, false}, {Editor, "Escape", true, false},
      {Console, "Return", true, true},    {Console, "Escape", true, true},
  };
  MachineId target = MachineId::AppleIIPlus;
  int typed = 0;
  for (const Case& c : CASES) {
    const char* names[] = {"the BASIC editor", "the console", "the breakpoints' line entry"};
    SCOPED_TRACE(std::string(c.key) + (c.heldUntilRepeated ? " held until repeated" : " let go") + " before " +
                 names[c.field] + (c.taken ? " taken out" : ""));
    if (c.taken && drawnWindow("Console")->Viewport == ImGui::GetMainViewport()) {
      ASSERT_NE(toolWindowOut(program, "Console",
                              [](const ImGuiViewport* in) { return in->Pos + ImVec2(in->Size.x - 120.0f, 60.0f); }),
                nullptr);
    }
    ASSERT_TRUE(clickInto(c.field)) << "no field under the pointer";
    basic.editor.setText("");
    const size_t commands = console.history.size();
    const auto commandsEchoed = [&] {
      return std::count_if(console.lines.begin(), console.lines.end(),
                           [](const auto& l) { return l.style == k7m::native::ConsoleWindow::Line::Input; });
    };
    const auto echoed = commandsEchoed();
    const size_t lines = basic.breakpoints.size();
    const bool answers = std::string(c.key) != "Escape";
    const char* const model = answers ? (target == MachineId::AppleIIPlus ? "apple2plus" : "apple2e")
                                      : app.currentProfile->key;
    app.askSwitchMachine(target, nullptr);
    ASSERT_NE(questionWithTheKeyboard(program), nullptr) << "the question never came up with the keyboard";
    ASSERT_EQ(xdotool(program, {"keydown", c.key}), 0) << "xdotool could not press";
    ASSERT_TRUE(program.runUntil([] { return ImGui::GetTopMostPopupModal() == nullptr; })) << "the key did not answer";
    const int repeatsBefore = repeats;
    if (c.heldUntilRepeated) {
      ASSERT_TRUE(program.runUntil([&] { return repeats >= repeatsBefore + 6; })) << "the desktop never repeated it";
    } else {
      ASSERT_TRUE(program.frames(5));
    }
    ASSERT_EQ(xdotool(program, {"keyup", c.key}), 0) << "xdotool could not let go";
    ASSERT_TRUE(program.keysTaken());
    ASSERT_TRUE(program.frames(5));
    EXPECT_STREQ(app.currentProfile->key, model);
    if (answers) target = target == MachineId::AppleIIPlus ? MachineId::AppleIIe : MachineId::AppleIIPlus;
    EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_Enter) || ImGui::IsKeyDown(ImGuiKey_KeypadEnter) ||
                 ImGui::IsKeyDown(ImGuiKey_Escape))
        << "Dear ImGui still holds the key";
    EXPECT_TRUE(app.input.heldKeys.empty()) << "the key routing still holds a key";
    EXPECT_EQ(basic.editor.text(), "") << "the editor took the key";
    EXPECT_EQ(console.history.size(), commands) << "the console took the key";
    EXPECT_EQ(commandsEchoed(), echoed) << "the console took the key";
    EXPECT_EQ(basic.breakpoints.size(), lines) << "the line entry took the key";
    EXPECT_FALSE(basic.newLineError) << "the line entry took the key";

    // Typed there next, through the X server, and ended with Return.
    ASSERT_TRUE(clickInto(c.field)) << "no field under the pointer";
    const std::string line = std::to_string(11 + typed++);
    const bool editor = c.field == Editor;
    ASSERT_EQ(xdotool(program, {"type", "--delay", "20", line + (editor ? " REM" : "")}), 0);
    ASSERT_EQ(xdotool(program, {"key", "Return"}), 0);
    ASSERT_TRUE(program.keysTaken());
    if (c.field == Editor) {
      EXPECT_EQ(basic.editor.text().substr(0, line.size() + 4), line + " REM") << basic.editor.text();
    } else if (c.field == Console) {
      ASSERT_TRUE(program.runUntil([&] { return console.history.size() > commands; }));
      EXPECT_EQ(console.history.back(), line);
    } else {
      EXPECT_TRUE(std::any_of(basic.breakpoints.begin(), basic.breakpoints.end(),
                              [&](const auto& b) { return b.line == std::stoi(line); }))
          << "no breakpoint on " << line;
    }
  }
}

// A loop that never pauses, a breakpoint on it whose condition is never true,
// and the console taken out into a desktop window of its own (which the
// window manager minimises with the main window). The condition replaced
// there, typed and answered through the X server, the main window minimised
// before another frame, decides the next stop: the first stop it makes
// stands, none is let go, and the window brought back shows it.
TEST(Aimed, AConditionReplacedInATakenOutConsoleStopsTheLoopWithTheMainWindowMinimised) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-condition-minimised");
  writeSettings(dir, "MainWindow=20,40,760,600\nMainWindowMaximised=0\nShowDiskDrives=0\nShowConsole=1\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  App& app = *program.app;
  auto* windows = dynamic_cast<k7m::native::WindowSet*>(app.workbench.get());
  ASSERT_NE(windows, nullptr);
  ASSERT_TRUE(program.runUntil([] { return drawnWindow("Console") != nullptr; }));
  ASSERT_TRUE(program.settle());
  ASSERT_TRUE(program.toApplesoft());
  const auto machine = [&](auto read) {
    return app.emulation.withMachine([&](k7m::host::MachineHost& host) { return read(host); });
  };
  // LDA #0, LDX #0; then INX and on through $310 for ever.
  machine([](k7m::host::MachineHost& host) {
    const uint8_t loop[] = {0xA9, 0x00, 0xA2, 0x00, 0xE8, 0x4C, 0x10, 0x03};
    const uint8_t back[] = {0xEA, 0x4C, 0x04, 0x03};
    for (size_t i = 0; i < sizeof loop; ++i) host.emulator->writeMemory(static_cast<uint16_t>(0x300 + i), loop[i]);
    for (size_t i = 0; i < sizeof back; ++i) host.emulator->writeMemory(static_cast<uint16_t>(0x310 + i), back[i]);
    return 0;
  });
  program.paste("CALL 768\r");
  ASSERT_TRUE(program.runMachine(0.2));
  const ImGuiViewport* out = toolWindowOut(
      program, "Console", [](const ImGuiViewport* in) { return in->Pos + ImVec2(in->Size.x - 120.0f, 60.0f); });
  ASSERT_NE(out, nullptr);
  const ImGuiWindow* console = drawnWindow("Console");
  const ImVec2 line = console->Pos + ImVec2(console->Size.x * 0.5f, console->Size.y - ImGui::GetFrameHeight());
  ASSERT_EQ(clickThroughX(program, line, Reach::Hand), 0) << "xdotool could not click";
  ASSERT_EQ(xdotool(program, {"type", "--delay", "20", "bp 310 if A==99"}), 0);
  ASSERT_EQ(xdotool(program, {"key", "Return"}), 0);
  ASSERT_TRUE(program.keysTaken());
  ASSERT_TRUE(program.runMachine(0.2));
  ASSERT_FALSE(machine([](k7m::host::MachineHost& host) { return host.isPaused(); }));

  const uint64_t resumes = machine([](k7m::host::MachineHost& host) { return host.debug()->runCount; });
  ASSERT_EQ(xdotool(program, {"type", "--delay", "20", "bp 310 if X==5"}), 0);
  ASSERT_EQ(xdotool(program, {"key", "Return"}), 0);
  ASSERT_TRUE(program.keysTaken());
  ASSERT_NE(questionWithTheKeyboard(program), nullptr) << "the question never came up with the keyboard";
  EXPECT_FALSE(machine([](k7m::host::MachineHost& host) { return host.isPaused(); }));
  // Answered, and the main window minimised, before the next frame: the
  // machine stops, or lets a stop go, with no frame after the answer's.
  ASSERT_EQ(xdotool(program, {"key", "Return"}, false), 0);
  ASSERT_TRUE(program.runUntil([] { return ImGui::GetTopMostPopupModal() == nullptr; })) << "Return did not answer";
  const std::string main = std::to_string(xWindowOf(program.shell->window()));
  ASSERT_EQ(xdotool(program, {"windowminimize", "--sync", main}, false), 0) << "xdotool could not minimise";
  ASSERT_TRUE(tessan::test::eventually([&] { return machine([](k7m::host::MachineHost& host) { return host.isPaused(); }); }));
  const k7m::host::CpuState cpu = machine([](k7m::host::MachineHost& host) { return host.cpuState(); });
  EXPECT_EQ(cpu.pc, 0x310u);
  EXPECT_EQ(cpu.x, 5u);
  EXPECT_EQ(machine([](k7m::host::MachineHost& host) { return host.debug()->runCount; }), resumes)
      << "a stop of the new condition was let go";
  ASSERT_EQ(xdotool(program, {"windowactivate", "--sync", main}, false), 0) << "xdotool could not bring it back";
  ASSERT_TRUE(program.runUntil([&] { return (SDL_GetWindowFlags(program.shell->window()) & SDL_WINDOW_MINIMIZED) == 0; }));
  EXPECT_TRUE(program.runUntil([&] { return windows->cpu.snap.paused; }));
}


// A key stops the saving program: the disk comes out once drive 1 stops,
// and nothing is asked.
void stopSavingAndSeeTheDiskOut(Program& program, k7m::native::DiskDrives& drives) {
  program.paste("\r");
  ASSERT_TRUE(program.runUntil([&] { return hasPrompt(program.screenText()) && !drives.drives[0].spinning; }))
      << program.screenText();
  ASSERT_TRUE(program.runUntil([&] { return !drives.hasDisk(0) || !popupsShown().empty(); }));
  EXPECT_FALSE(drives.hasDisk(0));
  EXPECT_TRUE(popupsShown().empty());
}

}  // namespace

// A click on the drive card's Eject, through the X server, while a DOS 3.3
// program saves file after file to the disk: the disk stays in until the
// drive stops, rather than being taken in the middle of a save, and then
// comes out with every save whole in its file.
TEST(Aimed, EjectClickedWhileDOSSavesTakesTheDiskOnceTheDriveStops) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("aimed-eject-saving");
  writeSettings(dir, "Machine=apple2e\nShowDiskDrives=1\n");
  const fs::path work = writableCopy(master, dir / "Work.dsk");
  Program program(dir, {work.string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  k7m::native::DiskDrives& drives = *app.media.diskDrives;
  // The panel's clock stands still: the question a wait brings after two
  // seconds does not come up, however slowly the machine runs here.
  drives.clock = [] { return 0.0; };
  app.settings.speed = 8;
  app.applySpeed();
  ASSERT_TRUE(program.settle());
  ASSERT_TRUE(program.runUntilShown("DOS VERSION 3.3")) << program.screenText();
  ASSERT_TRUE(program.runUntil([&] { return hasPrompt(program.screenText()); })) << program.screenText();
  // The drives in front, over the screen.
  ImGui::SetWindowFocus(kDrives);
  ASSERT_TRUE(program.frames(3));
  const ImGuiWindow* window = drawnWindow(kDrives);
  ASSERT_NE(window, nullptr);
  // Where the pointer finds Eject along the foot of drive 1's card.
  const int first = 0;
  const ImGuiID eject = ImHashStr("Eject", 0, ImHashData(&first, sizeof first, window->ID));
  const ImVec2 cardMin = drives.cardRects[0][0], cardMax = drives.cardRects[0][1];
  ImVec2 at(-1, -1);
  for (float x = cardMin.x + 124.0f; x < cardMax.x && at.x < 0.0f; x += 4.0f) {
    const ImVec2 point(x, cardMax.y - 14.0f - ImGui::GetFrameHeight() * 0.5f);
    program.mouse(point, -1);
    ASSERT_TRUE(program.frames(1));
    if (ImGui::GetCurrentContext()->HoveredId == eject) at = point;
  }
  ASSERT_GE(at.x, 0.0f) << "no Eject on the card";

  ASSERT_NO_FATAL_FAILURE(clickEjectWhileDOSSaves(program, drives, at));
  EXPECT_EQ(tessan::test::dos33Fault(*tessan::test::readBytes(work)), "");
  EXPECT_TRUE(saveDisplayPicture("aimed-eject-while-saving"));

  ASSERT_NO_FATAL_FAILURE(stopSavingAndSeeTheDiskOut(program, drives));
  const std::vector<uint8_t> saved = *tessan::test::readBytes(work);
  EXPECT_EQ(tessan::test::dos33Fault(saved), "");
  const std::vector<std::string> names = tessan::test::dos33Names(saved);
  for (int i = 1; i <= 12; ++i)
    EXPECT_NE(std::find(names.begin(), names.end(), "F" + std::to_string(i)), names.end()) << i;
  EXPECT_EQ(program.screenText().find("ERR"), std::string::npos) << program.screenText();
}

// The 5.25-inch drives taken out into a desktop window of their own, past
// the main window's edge: Eject, clicked there through the X server while
// DOS saves, waits, and the card in that window says so; the disk comes out
// once the drive stops.
TEST(Aimed, EjectClickedOnDrivesTakenOutWaitsAndTheCardThereSaysSo) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("aimed-eject-drives-out");
  writeSettings(dir, "Machine=apple2e\nMainWindow=20,40,560,520\nMainWindowMaximised=0\nShowDiskDrives=1\n");
  const fs::path work = writableCopy(master, dir / "Work.dsk");
  Program program(dir, {work.string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  App& app = *program.app;
  k7m::native::DiskDrives& drives = *app.media.diskDrives;
  // The panel's clock stands still: no question comes up after a wait.
  drives.clock = [] { return 0.0; };
  app.settings.speed = 8;
  app.applySpeed();
  ASSERT_TRUE(program.settle());
  const ImGuiViewport* out =
      toolWindowOut(program, kDrives, [](const ImGuiViewport* in) { return in->Pos + ImVec2(in->Size.x - 200.0f, 60.0f); });
  ASSERT_NE(out, nullptr) << "the drives stayed in the main window";
  ASSERT_TRUE(program.runUntil([&] { return hasPrompt(program.screenText()); })) << program.screenText();
  ASSERT_EQ(clickThroughX(program, Program::titleOf(kDrives), Reach::Hand), 0) << "xdotool could not click";
  ASSERT_TRUE(program.frames(5));
  const ImGuiWindow* window = drawnWindow(kDrives);
  ASSERT_EQ(window->Viewport, out);
  const int first = 0;
  const ImGuiID eject = ImHashStr("Eject", 0, ImHashData(&first, sizeof first, window->ID));
  const ImVec2 cardMin = drives.cardRects[0][0], cardMax = drives.cardRects[0][1];
  const ImVec2 at = pointOnTheDesktop(
      program, ImRect(ImVec2(cardMin.x + 120.0f, cardMax.y - 14.0f - ImGui::GetFrameHeight()), ImVec2(cardMax.x, cardMax.y - 14.0f)),
      eject, ImVec2(4, 4));
  ASSERT_GE(at.x, 0.0f) << "no Eject on the card";

  ASSERT_NO_FATAL_FAILURE(clickEjectWhileDOSSaves(program, drives, at));
  EXPECT_TRUE(saveDisplayPicture("aimed-eject-drives-out"));

  ASSERT_NO_FATAL_FAILURE(stopSavingAndSeeTheDiskOut(program, drives));
  EXPECT_EQ(tessan::test::dos33Fault(*tessan::test::readBytes(work)), "");
}

// The save panel's name field has the keyboard; chords typed there through
// the X server, some with frames drawn between their keys and some with all
// their keys reaching one frame, are taken whole: Ctrl+A selects the name
// every time, so the name typed next replaces it, and Super+A types no "a".
TEST(Aimed, ChordsInTheSavePanelsNameFieldAreTakenWhole) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-name-field");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  ASSERT_TRUE(program.settle());
  int replaced = 0;
  constexpr int kTurns = 6;
  for (int turn = 0; turn < kTurns; ++turn) {
    SCOPED_TRACE("turn " + std::to_string(turn + 1));
    app.fileDialog.save("Save State", "apple2e-autosave.a2state", {"a2state"}, [](const std::string&) {}, dir.string());
    const ImGuiWindow* panel = questionWithTheKeyboard(program);
    ASSERT_NE(panel, nullptr) << "the save panel never came up with the keyboard";
    // The name field, clicked, near the panel's foot.
    const ImRect foot(ImVec2(panel->Pos.x, panel->Pos.y + panel->Size.y - 120.0f), panel->Pos + panel->Size);
    const ImVec2 field = pointOnTheDesktop(program, foot, ImHashStr("##name", 0, panel->ID), ImVec2(60, 6));
    ASSERT_GE(field.x, 0.0f) << "no name field under the pointer";
    ASSERT_EQ(pointerThroughX(program, field, true), 0) << "xdotool could not click";
    ASSERT_TRUE(program.runUntil([] { return ImGui::GetIO().WantTextInput; })) << "the name field took no keyboard";
    ASSERT_EQ(app.fileDialog.name, "apple2e-autosave.a2state");
    if (turn == 0) {
      ASSERT_EQ(xdotool(program, {"key", "super+a"}), 0) << "xdotool could not press (scripts/setup.sh installs it)";
      ASSERT_TRUE(program.keysTaken());
      EXPECT_EQ(app.fileDialog.name, "apple2e-autosave.a2state") << "Super+A typed into the field";
    }
    ASSERT_EQ(xdotool(program, {"key", "--delay", "0", "ctrl+a"}, turn % 2 == 0), 0);
    ASSERT_TRUE(program.keysTaken());
    ASSERT_EQ(xdotool(program, {"type", "--delay", "5", "test"}), 0);
    ASSERT_TRUE(program.keysTaken());
    if (app.fileDialog.name == "test") ++replaced;
    EXPECT_EQ(app.fileDialog.name, "test");
    if (turn == 0) {
      EXPECT_TRUE(saveDisplayPicture("aimed-name-field-typed"));
    }
    app.fileDialog.cancel();
    ASSERT_TRUE(program.runUntil([] { return ImGui::GetTopMostPopupModal() == nullptr; }));
    ASSERT_TRUE(program.frames(3));
  }
  EXPECT_EQ(replaced, kTurns) << "Ctrl+A selected the name " << replaced << " times of " << kTurns;
}

// A chord whose keys reach the program within one frame, pressed through the
// X server into the save panel's name field while no frame is drawn: the key
// a modifier held goes with the modifier though the modifier is let go in the
// same frame (Ctrl+A selects the name, so the name typed next replaces it),
// and a modifier pressed after a key in the same frame does not go with it
// (Left and then Shift moves the cursor and selects nothing).
TEST(Aimed, AModifierChangedInTheFrameOfAKeyChangesNotTheKey) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-one-frame-chord");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  ASSERT_TRUE(program.settle());
  struct Case {
    const char* what;
    std::vector<std::string> before;  // pressed while frames are drawn
    std::vector<std::string> within;  // reaching the program together
    const char* expected;
  };
  const Case cases[] = {
      {"Control held, then A down, Control up, A up", {"keydown", "Control_L"},
       {"keydown", "a", "keyup", "Control_L", "keyup", "a"}, "test"},
      {"Left down, then Shift down, Left up, Shift up", {},
       {"keydown", "Left", "keydown", "Shift_L", "keyup", "Left", "keyup", "Shift_L"}, "apple2e-autosave.a2statteste"},
      // The same chords with the right hand.
      {"right Control held, then A down, right Control up, A up", {"keydown", "Control_R"},
       {"keydown", "a", "keyup", "Control_R", "keyup", "a"}, "test"},
      {"right Control held, then A down, A up, right Control up", {"keydown", "Control_R"},
       {"keydown", "a", "keyup", "a", "keyup", "Control_R"}, "test"},
      {"Left down, then right Shift down, Left up, right Shift up", {},
       {"keydown", "Left", "keydown", "Shift_R", "keyup", "Left", "keyup", "Shift_R"}, "apple2e-autosave.a2statteste"},
      {"right Shift held, then Left down, Left up, right Shift up", {"keydown", "Shift_R"},
       {"keydown", "Left", "keyup", "Left", "keyup", "Shift_R"}, "apple2e-autosave.a2stattest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app.fileDialog.save("Save State", "apple2e-autosave.a2state", {"a2state"}, [](const std::string&) {}, dir.string());
    const ImGuiWindow* panel = questionWithTheKeyboard(program);
    ASSERT_NE(panel, nullptr) << "the save panel never came up with the keyboard";
    const ImRect foot(ImVec2(panel->Pos.x, panel->Pos.y + panel->Size.y - 120.0f), panel->Pos + panel->Size);
    const ImVec2 field = pointOnTheDesktop(program, foot, ImHashStr("##name", 0, panel->ID), ImVec2(60, 6));
    ASSERT_GE(field.x, 0.0f) << "no name field under the pointer";
    ASSERT_EQ(pointerThroughX(program, field, true), 0) << "xdotool could not click";
    ASSERT_TRUE(program.runUntil([] { return ImGui::GetIO().WantTextInput; })) << "the name field took no keyboard";
    ASSERT_EQ(xdotool(program, {"key", "End"}, true), 0) << "xdotool could not press (scripts/setup.sh installs it)";
    ASSERT_TRUE(program.keysTaken());
    if (!c.before.empty()) {
      ASSERT_EQ(xdotool(program, c.before, true), 0);
      ASSERT_TRUE(program.keysTaken());
    }
    ASSERT_EQ(xdotool(program, c.within, false), 0);
    ASSERT_TRUE(program.keysTaken());
    // Every key is up: the interface holds no modifier either.
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl) << "Control left held";
    EXPECT_FALSE(ImGui::GetIO().KeyShift) << "Shift left held";
    ASSERT_EQ(xdotool(program, {"type", "--delay", "5", "test"}), 0);
    ASSERT_TRUE(program.keysTaken());
    EXPECT_EQ(app.fileDialog.name, c.expected);
    app.fileDialog.cancel();
    ASSERT_TRUE(program.runUntil([] { return ImGui::GetTopMostPopupModal() == nullptr; }));
    ASSERT_TRUE(program.frames(3));
  }
}

// How many keys the X server has held down.
int keysHeldOnTheDisplay() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return -1;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  XCloseDisplay(display);
  int held = 0;
  for (const char byte : keys) held += std::popcount(static_cast<unsigned char>(byte));
  return held;
}

// A menu opened with the pointer (through the X server) names the chord
// that works where the keyboard goes back to once the menu closes: over the
// screen, which keeps Control for the machine, Super; over a tool window,
// Control. Escape closes the menu, and the chord the menu named opens the
// Save States window. On the IIgs, whose Open Apple key Super is, the menu
// names Control, which works while it is open.
TEST(Aimed, AMenuNamesTheChordThatWorksWhereTheKeyboardGoes) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const struct {
    const char* what;
    const char* model;
    const char* focused;  // the window clicked before the menu opens
    bool toMachine;
    const char* label;
    const char* chord;  // pressed with the keyboard back where it was; none: nothing of the menus takes it there
  } cases[] = {{"the screen has the keyboard", "apple2e", "Screen", true, "Super+Shift+S", "super+shift+s"},
               {"the drives have it", "apple2e", kDrives, false, "Ctrl+Shift+S", "ctrl+shift+s"},
               {"the IIgs's screen has it", "apple2gs", "Screen", true, "Ctrl+Shift+S", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!k7m::isMachineRunnable(std::string(c.model) == "apple2gs" ? MachineId::AppleIIgs : MachineId::AppleIIe)) continue;
    const fs::path dir =
        freshFolder(std::string("aimed-menu-chord-") + c.model + (c.toMachine ? "-screen" : "-drives"));
    std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=" << c.model << "\n";
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    App& app = *program.app;
    app.settings.showDiskDrives = true;
    ASSERT_TRUE(program.runUntil([] { return drawnWindow(kDrives) != nullptr; }));
    ASSERT_TRUE(program.settle());
    const ImGuiWindow* target = drawnWindow(c.focused);
    ASSERT_NE(target, nullptr);
    // The screen's picture, above the drives; the drives' title bar.
    const ImVec2 at = c.toMachine ? ImVec2(target->Pos.x + target->Size.x * 0.5f, target->Pos.y + 60.0f)
                                  : target->Pos + ImVec2(90.0f, target->TitleBarHeight * 0.5f);
    if (std::string(c.model) == "apple2gs") {
      // A click there would give the IIgs's mouse the pointer.
      program.focusScreen = true;
    } else {
      ASSERT_EQ(pointerThroughX(program, at, true), 0) << "xdotool could not click";
    }
    ASSERT_TRUE(program.frames(3));
    ASSERT_EQ(app.input.keyboardToMachine, c.toMachine);
    const ImVec2 title = program.measure([&] { return tessan::test::menuTitlePlace(app.menus, "Window"); });
    ASSERT_EQ(pointerThroughX(program, title, true), 0);
    ASSERT_TRUE(program.runUntil([] { return ImGui::GetCurrentContext()->OpenPopupStack.Size > 0; }));
    std::string label;
    program.inFrame = [&] { label = k7m::native::shortcutLabel("s", k7m::native::COMMAND | k7m::native::SHIFT); };
    ASSERT_TRUE(program.frames(3));
    program.inFrame = nullptr;
    EXPECT_EQ(label, c.label) << "the Save States entry names another chord";
    EXPECT_TRUE(saveDisplayPicture(std::string("aimed-menu-chord-") + c.model + (c.toMachine ? "-screen" : "-drives")));
    ASSERT_EQ(xdotool(program, {"key", "Escape"}), 0);
    ASSERT_TRUE(program.runUntil([] { return ImGui::GetCurrentContext()->OpenPopupStack.Size == 0; }));
    ASSERT_TRUE(program.frames(3));
    EXPECT_EQ(app.input.keyboardToMachine, c.toMachine);
    ASSERT_FALSE(app.settings.showSaveStates);
    if (c.chord == nullptr) continue;
    ASSERT_EQ(xdotool(program, {"key", "--delay", "100", c.chord}), 0);
    EXPECT_TRUE(program.runUntil([&] { return app.settings.showSaveStates; })) << c.chord << " did not open Save States";
    EXPECT_EQ(keysHeldOnTheDisplay(), 0);
  }
}

// A message raised as the program starts (a file named that cannot be
// opened) is up with the keyboard: Super+Q, pressed through the X server,
// quits all the same, as the menu's Quit does.
TEST(Aimed, SuperQQuitsWhileAMessageIsUp) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-quit-over-message");
  Program program(dir, {(dir / "Missing.dsk").string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  const ImGuiWindow* message = questionWithTheKeyboard(program);
  ASSERT_NE(message, nullptr) << "the message never came up with the keyboard";
  EXPECT_STREQ(message->Name, "Could Not Open");
  EXPECT_TRUE(saveDisplayPicture("aimed-quit-over-message"));
  // Held a tenth of a second, as a hand holds it: the program ends while the
  // keys are down.
  const int status = xdotool(program, {"key", "--delay", "100", "super+q"});
  EXPECT_TRUE(status == -1 || (status == 0 && !program.frames(30))) << "Super+Q did not quit";
  EXPECT_EQ(keysHeldOnTheDisplay(), 0) << "the chord was left held for the tests after";
}

// The quit question, up because a disk has changes that are not saved, takes
// Return (pressed through the X server) for its default button, Cancel: the
// program goes on. Return in a question's text field (the open panel's
// folder, mistyped) is the field's own and answers nothing: the panel says
// there is no such folder and opens no file, though one is chosen.
TEST(Aimed, ReturnAnswersTheQuitQuestionAndNotFromAField) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("aimed-return-default");
  writableCopy(master, dir / "Library.dsk");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  ASSERT_TRUE(program.settle());
  // A disk of no file: its changes cannot be written back.
  app.media.diskDrives->insertImage(0, "Library.dsk", *tessan::test::readBytes(master), true, "");
  ASSERT_TRUE(guestWritesDrive1(app));
  program.shell->requestQuit();
  ImGuiWindow* question = questionWithTheKeyboard(program);
  ASSERT_NE(question, nullptr) << "the quit question never came up with the keyboard";
  ASSERT_EQ(std::string(question->Name).rfind("Quit Tessan?", 0), 0u) << question->Name;
  EXPECT_TRUE(saveDisplayPicture("aimed-quit-question"));
  ASSERT_EQ(xdotool(program, {"key", "Return"}), 0) << "xdotool could not press (scripts/setup.sh installs it)";
  EXPECT_TRUE(program.runUntil([] { return ImGui::GetTopMostPopupModal() == nullptr; })) << "Return left it up";
  ASSERT_TRUE(program.frames(5)) << "Return quit";
  EXPECT_FALSE(app.dialogs.quitRequested);

  std::string opened = "(none)";
  app.platform.openPanel("Insert a disk", {"dsk"}, [&](const std::string& path) { opened = path; });
  app.fileDialog.enter(dir.string());
  question = questionWithTheKeyboard(program);
  ASSERT_NE(question, nullptr) << "the open panel never came up with the keyboard";
  ASSERT_TRUE(program.frames(3));
  // The disk chosen in the list, as a click on it leaves it.
  for (size_t i = 0; i < app.fileDialog.entries.size(); ++i)
    if (app.fileDialog.entries[i].name == "Library.dsk") app.fileDialog.selected = static_cast<int>(i);
  ASSERT_GE(app.fileDialog.selected, 0) << "the disk is not listed";
  const ImVec2 field = pointOnTheDesktop(program, question->Rect(), ImHashStr("##folder", 0, question->ID), ImVec2(40, 8));
  ASSERT_GE(field.x, 0.0f) << "no folder field under the pointer";
  ASSERT_EQ(pointerThroughX(program, field, true), 0) << "xdotool could not click";
  ASSERT_TRUE(program.runUntil([] { return ImGui::GetIO().WantTextInput; })) << "the folder field took no keyboard";
  ASSERT_EQ(xdotool(program, {"key", "ctrl+a"}), 0);
  // A folder mistyped: the panel says so and keeps the disk chosen.
  ASSERT_EQ(xdotool(program, {"type", "--delay", "5", (dir / "inenr").string()}), 0);
  ASSERT_EQ(xdotool(program, {"key", "Return"}), 0);
  ASSERT_TRUE(program.keysTaken());
  ASSERT_TRUE(program.frames(5));
  EXPECT_EQ(opened, "(none)") << "Return in the folder field opened the disk chosen";
  EXPECT_TRUE(app.fileDialog.showing()) << "Return in the folder field answered the panel";
  EXPECT_FALSE(app.fileDialog.message.empty()) << "the mistyped folder was not told";
  EXPECT_TRUE(saveDisplayPicture("aimed-folder-mistyped"));
  app.fileDialog.cancel();
}

namespace {

// Where the X server has the pointer on the desktop.
ImVec2 displayPointer() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return ImVec2(-1, -1);
  Window root = 0, child = 0;
  int x = -1, y = -1, inX = 0, inY = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &inX, &inY, &mask);
  XCloseDisplay(display);
  return ImVec2(static_cast<float>(x), static_cast<float>(y));
}

// Where an X window's content stands on the desktop.
ImVec2 displayPlace(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return ImVec2(-1, -1);
  Window child = 0;
  int x = -1, y = -1;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  XCloseDisplay(display);
  return ImVec2(static_cast<float>(x), static_cast<float>(y));
}

// How the hand carries the pointer with the button held.
enum class Pace {
  Hand,  // 12 moves 8 ms apart
  Fast,  // 4 moves with no pause between
};

const char* paceName(Pace pace) { return pace == Pace::Hand ? "hand" : "fast"; }

// Carries the pointer from where it is to `to` (desktop coordinates) while
// the program draws; 0 when xdotool did.
int carryThroughX(Program& program, ImVec2 to, Pace pace) {
  const ImVec2 from = displayPointer();
  const int steps = pace == Pace::Hand ? 12 : 4;
  std::vector<std::string> arguments;
  for (int step = 1; step <= steps; ++step) {
    const ImVec2 at = from + (to - from) * (static_cast<float>(step) / static_cast<float>(steps));
    arguments.insert(arguments.end(), {"mousemove", pixel(at.x), pixel(at.y)});
    if (pace == Pace::Hand && step < steps) arguments.insert(arguments.end(), {"sleep", "0.008"});
  }
  return xdotool(program, arguments, true);
}

// Runs until the program sees the pointer where the X server has it, and a
// few frames more.
bool pointerAtRest(Program& program) {
  const ImVec2 at = displayPointer();
  return program.runUntil([&] {
    const ImVec2 seen = ImGui::GetIO().MousePos;
    return std::abs(seen.x - at.x) < 1.5f && std::abs(seen.y - at.y) < 1.5f;
  }) && program.frames(4);
}

}  // namespace

// The Drives window is dragged by its title bar through the X server, inside
// the main window and taken out into a desktop window of its own, by a hand
// (moves a few milliseconds apart) and fast: past the foot of the area that
// shows it, up over the top, and back. The point of the title bar that was
// grabbed stays under the pointer at every frame of the drag, where the
// program has it, and where the X server has it once the hand rests, held
// and let go; a taken-out window's desktop window stands there too.
TEST(Dragged, TheDrivesStayUnderThePointer) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  for (const bool out : {false, true}) {
    for (const Pace pace : {Pace::Hand, Pace::Fast}) {
      const std::string name = std::string(out ? "out-" : "inside-") + paceName(pace);
      SCOPED_TRACE(name);
      const fs::path dir = freshFolder("dragged-" + name);
      Program program(dir);
      ASSERT_TRUE(program.opened) << program.shell->error();
      if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
      const ImGuiViewport* main = ImGui::GetMainViewport();
      if (out) {
        ASSERT_NE(drivesOutOverTheTop(program), nullptr);
      } else {
        program.app->settings.showDiskDrives = true;
        ASSERT_TRUE(program.runUntil([] { return drawnWindow(kDrives) != nullptr; }));
        ASSERT_TRUE(program.settle());
        program.moveWindow = kDrives;
        program.moveTo = main->WorkPos + ImVec2(20.0f, 40.0f);
        ASSERT_TRUE(program.frames(4));
      }
      const ImGuiWindow* drives = drawnWindow(kDrives);
      ASSERT_NE(drives, nullptr);
      ASSERT_EQ(drives->Viewport == main, !out);
      // The area the drag crosses: the main window's work area, or the display.
      SDL_Rect display{};
      SDL_GetDisplayBounds(0, &display);
      const ImRect area = out ? ImRect(ImVec2(0, 0), ImVec2(static_cast<float>(display.w), static_cast<float>(display.h)))
                              : ImRect(main->WorkPos, main->WorkPos + main->WorkSize);
      const ImVec2 grab(120.0f, drives->TitleBarHeight * 0.5f);
      ASSERT_EQ(pointerThroughX(program, drives->Pos + grab), 0) << "xdotool could not move the pointer";
      EXPECT_TRUE(saveDisplayPicture("dragged-" + name + "-before"));

      float farthest = 0.0f;
      program.inFrame = [&] {
        const ImGuiWindow* w = ImGui::FindWindowByName(kDrives);
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        if (w == nullptr || !w->Active || g.MovingWindow == nullptr || g.MovingWindow->RootWindow != w) return;
        const ImVec2 off = w->Pos + grab - ImGui::GetIO().MousePos;
        farthest = std::max(farthest, std::max(std::abs(off.x), std::abs(off.y)));
      };
      const auto underThePointer = [&](const std::string& when) {
        const ImGuiWindow* w = drawnWindow(kDrives);
        ASSERT_NE(w, nullptr) << when;
        const ImVec2 pointer = displayPointer();
        const ImVec2 grabbed = w->Pos + grab;
        EXPECT_NEAR(grabbed.x, pointer.x, 3.0f) << when;
        EXPECT_NEAR(grabbed.y, pointer.y, 3.0f) << when;
        if (w->Viewport != ImGui::GetMainViewport() && w->Viewport->PlatformWindowCreated) {
          const ImVec2 shown = displayPlace(xWindowOfViewport(w->Viewport)) + (w->Pos - w->Viewport->Pos) + grab;
          EXPECT_NEAR(shown.x, pointer.x, 3.0f) << when << ": its desktop window";
          EXPECT_NEAR(shown.y, pointer.y, 3.0f) << when << ": its desktop window";
        }
      };
      ASSERT_EQ(xdotool(program, {"mousedown", "1"}), 0);
      ASSERT_TRUE(program.runUntil([] { return ImGui::GetIO().MouseDown[0]; }));
      ASSERT_TRUE(program.frames(3));
      // Past the foot, up over the top, and back to the middle.
      const std::vector<std::pair<const char*, ImVec2>> legs = {
          {"past the foot", ImVec2(area.Min.x + area.GetWidth() * 0.45f, area.Max.y - 40.0f)},
          {"over the top", ImVec2(area.Min.x + area.GetWidth() * 0.3f, area.Min.y + 10.0f)},
          {"back in the middle", ImVec2(area.Min.x + area.GetWidth() * 0.35f, area.Min.y + area.GetHeight() * 0.4f)},
      };
      for (size_t i = 0; i < legs.size(); ++i) {
        const auto& [leg, to] = legs[i];
        ASSERT_EQ(carryThroughX(program, to, pace), 0) << leg;
        ASSERT_TRUE(pointerAtRest(program)) << leg << ": the program never saw the pointer there";
        underThePointer(std::string("held, ") + leg);
        if (i == 0) {
          EXPECT_TRUE(saveDisplayPicture("dragged-" + name + "-past-the-foot"));
        }
      }
      ASSERT_EQ(xdotool(program, {"mouseup", "1"}), 0);
      ASSERT_TRUE(program.runUntil([] { return !ImGui::GetIO().MouseDown[0]; }));
      ASSERT_TRUE(program.frames(10));
      program.inFrame = nullptr;
      underThePointer("let go");
      EXPECT_LE(farthest, 3.0f) << "the window left the pointer during the drag";
      EXPECT_TRUE(saveDisplayPicture("dragged-" + name + "-after"));
    }
  }
}

// The drives, inside the main window, are dragged by their title bar through
// the X server until their foot lies over the status bar, and let go there:
// where the user let go they stay, frame after frame; they are moved up only
// when they grow.
TEST(Dragged, TheDrivesStayWhereTheyAreLetGo) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  Program program(freshFolder("dragged-let-go"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  program.app->settings.showDiskDrives = true;
  ASSERT_TRUE(program.runUntil([] { return drawnWindow(kDrives) != nullptr; }));
  ASSERT_TRUE(program.settle());
  const ImGuiViewport* main = ImGui::GetMainViewport();
  program.moveWindow = kDrives;
  program.moveTo = main->WorkPos + ImVec2(20.0f, 40.0f);
  ASSERT_TRUE(program.frames(4));
  const ImGuiWindow* drives = drawnWindow(kDrives);
  ASSERT_NE(drives, nullptr);
  ASSERT_EQ(drives->Viewport, main);
  const float statusBar = main->Pos.y + main->Size.y - (main->WorkPos.y + main->WorkSize.y);
  ASSERT_GE(statusBar, 12.0f) << "no status bar to let the drives go over";
  const ImVec2 grab(120.0f, drives->TitleBarHeight * 0.5f);
  ASSERT_EQ(pointerThroughX(program, drives->Pos + grab), 0) << "xdotool could not move the pointer";
  ASSERT_EQ(xdotool(program, {"mousedown", "1"}), 0);
  ASSERT_TRUE(program.runUntil([] { return ImGui::GetIO().MouseDown[0]; }));
  ASSERT_TRUE(program.frames(3));
  const float top = main->WorkPos.y + main->WorkSize.y - drives->Size.y + statusBar * 0.5f;
  ASSERT_EQ(carryThroughX(program, ImVec2(drives->Pos.x + grab.x + 10.0f, top + grab.y), Pace::Hand), 0);
  ASSERT_TRUE(pointerAtRest(program));
  ASSERT_EQ(xdotool(program, {"mouseup", "1"}), 0);
  ASSERT_TRUE(program.runUntil([] { return !ImGui::GetIO().MouseDown[0]; }));
  ASSERT_TRUE(program.frames(2));
  const ImVec2 letGo = drawnWindow(kDrives)->Pos;
  ASSERT_GT(letGo.y + drives->Size.y, main->WorkPos.y + main->WorkSize.y) << "the drag did not reach the status bar";
  float farthest = 0.0f;
  program.inFrame = [&] {
    const ImGuiWindow* w = ImGui::FindWindowByName(kDrives);
    if (w != nullptr && w->Active) farthest = std::max({farthest, std::abs(w->Pos.x - letGo.x), std::abs(w->Pos.y - letGo.y)});
  };
  ASSERT_TRUE(program.frames(30));
  program.inFrame = nullptr;
  EXPECT_TRUE(saveDisplayPicture("dragged-let-go-over-the-status-bar"));
  EXPECT_LE(farthest, 0.5f) << "the drives moved after they were let go";
  EXPECT_EQ(drawnWindow(kDrives)->Viewport, main);
}

// The Memory Viewer, narrow at the main window's right edge, is held by its
// title bar (pressed through the X server, the pointer still) while it comes
// to want 32 bytes to a row: held, it does not move from under the pointer;
// let go, it grows within the main window.
TEST(Dragged, AWindowHeldByItsTitleStaysUnderThePointerAsItWantsToGrow) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  Program program(freshFolder("dragged-held-grows"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  k7m::native::WindowSet* windows = memoryViewerShown(program);
  ASSERT_NE(windows, nullptr);
  const ImGuiViewport* main = ImGui::GetMainViewport();
  // As narrow as it goes, at 8 bytes to a row, at the main window's right
  // edge.
  windows->memory.bytesPerRow = 8;
  bool placed = false;
  program.inFrame = [&] {
    if (placed) return;
    ImGui::SetWindowSize("Memory Viewer", ImVec2(200.0f, 560.0f));
    placed = true;
  };
  ASSERT_TRUE(program.frames(4));
  const float width = drawnWindow("Memory Viewer")->Size.x;
  placed = false;
  program.inFrame = [&] {
    if (placed) return;
    ImGui::SetWindowPos("Memory Viewer", ImVec2(main->WorkPos.x + main->WorkSize.x - width - 2.0f, main->WorkPos.y + 10.0f));
    placed = true;
  };
  ASSERT_TRUE(program.frames(8));
  program.inFrame = nullptr;
  const ImGuiWindow* viewer = drawnWindow("Memory Viewer");
  ASSERT_EQ(viewer->Viewport, main);
  const ImVec2 held = viewer->Pos;
  const ImVec2 grab(viewer->Size.x * 0.5f, viewer->TitleBarHeight * 0.5f);
  ASSERT_EQ(pointerThroughX(program, held + grab), 0) << "xdotool could not move the pointer";
  ASSERT_EQ(xdotool(program, {"mousedown", "1"}), 0);
  ASSERT_TRUE(program.runUntil([] { return ImGui::GetIO().MouseDown[0]; }));
  ASSERT_TRUE(program.frames(3));
  float farthest = 0.0f;
  program.inFrame = [&] {
    const ImGuiWindow* w = ImGui::FindWindowByName("Memory Viewer");
    if (w != nullptr && w->Active) farthest = std::max({farthest, std::abs(w->Pos.x - held.x), std::abs(w->Pos.y - held.y)});
  };
  windows->memory.bytesPerRow = 32;
  ASSERT_TRUE(program.frames(20));
  program.inFrame = nullptr;
  EXPECT_TRUE(saveDisplayPicture("dragged-held-wants-to-grow"));
  EXPECT_LE(farthest, 1.0f) << "the window moved from under the pointer while held";
  ASSERT_EQ(xdotool(program, {"mouseup", "1"}), 0);
  ASSERT_TRUE(program.runUntil([] { return !ImGui::GetIO().MouseDown[0]; }));
  ASSERT_TRUE(program.frames(20));
  viewer = drawnWindow("Memory Viewer");
  EXPECT_GT(viewer->Size.x, width + 10.0f) << "it did not grow once let go";
  EXPECT_TRUE(saveDisplayPicture("dragged-held-let-go"));
}

// The Memory Viewer, dragged out of the main window into a desktop window of
// its own at 8 bytes to a row, comes to want 16 and grows to its least
// width for them (or to the display's width, where that is less). Standing
// at the display's right edge, it moves back as it grows, so that the
// display shows it whole at every frame; at the left edge it grows to the
// right, staying where it stood while the display has room for it. Back at 8
// bytes to a row, it takes its narrow width again.
TEST(Dragged, AWindowTakenOutGrowsWhereTheDisplayShowsItWhole) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  Program program(freshFolder("dragged-out-grows"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  program.app->settings.showDiskDrives = false;
  k7m::native::WindowSet* windows = memoryViewerShown(program);
  ASSERT_NE(windows, nullptr);
  // As narrow as it goes.
  windows->memory.bytesPerRow = 8;
  bool sized = false;
  program.inFrame = [&] {
    if (sized) return;
    ImGui::SetWindowSize("Memory Viewer", ImVec2(200.0f, 500.0f));
    sized = true;
  };
  ASSERT_TRUE(program.frames(4));
  program.inFrame = nullptr;
  ASSERT_NE(toolWindowOut(program, "Memory Viewer",
                          [](const ImGuiViewport* in) { return in->Pos + ImVec2(in->Size.x - 120.0f, 60.0f); }),
            nullptr)
      << "the window did not leave the main window";
  // Its width in this frame, or none while it is not drawn.
  const auto width = [] {
    const ImGuiWindow* w = drawnWindow("Memory Viewer");
    return w != nullptr ? w->Size.x : -1.0f;
  };
  const ImGuiPlatformMonitor* monitor =
      ImGui::GetViewportPlatformMonitor(ImGui::FindWindowByName("Memory Viewer")->Viewport);
  ASSERT_NE(monitor, nullptr);
  const ImRect display(monitor->WorkPos, monitor->WorkPos + monitor->WorkSize);
  const float narrow = width();
  ASSERT_LT(narrow + 100.0f, display.GetWidth());
  const struct {
    const char* where;
    float left;
  } cases[] = {
      {"at the display's right edge", display.Max.x - narrow - 2.0f},
      {"at the display's left edge", display.Min.x + 2.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    program.moveWindow = "Memory Viewer";
    program.moveTo = ImVec2(c.left, display.Min.y + 40.0f);
    ASSERT_TRUE(program.runUntil([&] {
      const ImGuiWindow* w = drawnWindow("Memory Viewer");
      return w != nullptr && std::abs(w->Pos.x - c.left) <= 0.5f;
    }));
    ASSERT_TRUE(program.frames(8));
    const ImGuiWindow* viewer = drawnWindow("Memory Viewer");
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(viewer->Viewport, ImGui::GetMainViewport()) << "it went back into the main window";
    ASSERT_NEAR(viewer->Size.x, narrow, 0.5f);
    // Its farthest right edge, and its least and greatest left edges, in
    // any frame from here on.
    float right = 0.0f, leftmost = c.left, rightmost = c.left;
    program.inFrame = [&] {
      const ImGuiWindow* w = ImGui::FindWindowByName("Memory Viewer");
      if (w == nullptr || !w->Active) return;
      right = std::max(right, w->Pos.x + w->Size.x);
      leftmost = std::min(leftmost, w->Pos.x);
      rightmost = std::max(rightmost, w->Pos.x);
    };
    windows->memory.bytesPerRow = 16;
    ASSERT_TRUE(program.runUntil([&] { return width() > narrow + 100.0f; })) << "it did not grow";
    ASSERT_TRUE(program.frames(20));
    program.inFrame = nullptr;
    ASSERT_TRUE(drawnAsItStands(program));
    EXPECT_TRUE(saveDisplayPicture(std::string("dragged-out-grows-") + (c.left > display.Min.x + 10.0f ? "right" : "left")));
    viewer = drawnWindow("Memory Viewer");
    ASSERT_NE(viewer, nullptr);
    EXPECT_NE(viewer->Viewport, ImGui::GetMainViewport()) << "it went back into the main window";
    EXPECT_LE(viewer->Size.x, display.GetWidth() + 0.5f);
    EXPECT_LE(right, display.Max.x + 0.5f) << "it reached past the display's edge";
    // Where it stood, or as far back as its width needs (to the pixel: its
    // least width need not be whole).
    const float kept = std::max(display.Min.x, std::min(c.left, display.Max.x - viewer->Size.x));
    EXPECT_NEAR(viewer->Pos.x, kept, 1.0f);
    EXPECT_GE(leftmost, kept - 1.0f) << "it moved back further than it had to";
    EXPECT_LE(rightmost, c.left + 0.5f) << "it moved to the right";
    windows->memory.bytesPerRow = 8;
    EXPECT_TRUE(program.runUntil([&] { return std::abs(width() - narrow) <= 0.5f; })) << "it stayed wide";
  }
}


namespace {

// Chooses a menu's entry with the pointer through the X server: a click on
// the menu's title, then one on the entry. False when either is not found.
bool chooseThroughX(Program& program, const std::string& menu, const std::string& entry) {
  const ImVec2 title = program.measure([&] { return tessan::test::menuTitlePlace(program.app->menus, menu); });
  if (title.x < 0.0f || pointerThroughX(program, title, true) != 0) return false;
  ImVec2 at(-1, -1);
  if (!program.runUntil([&] {
        at = program.measure([&] { return tessan::test::menuEntryPlace(program.app->menus, menu, entry); });
        return at.x >= 0.0f;
      }))
    return false;
  return pointerThroughX(program, at, true) == 0;
}

}  // namespace

// The IIgs's three drive windows, opened one after another from the Window
// menu (through the X server), each the first time: each opens where the
// title bars of those open before it stay in sight, where the pointer finds
// them, and all in the main window.
TEST(InFront, DriveWindowsOpenedOneAfterAnotherLeaveEachTitleBarInSight) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  if (!k7m::isMachineRunnable(MachineId::AppleIIgs))
    GTEST_SKIP() << "missing firmware: " << tessan::test::romPath("apple2gs-rom01.rom").string();
  const fs::path dir = freshFolder("drive-windows-in-turn");
  std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=apple2gs\nShowDiskDrives=0\n";
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.settle());
  const struct {
    const char* entry;
    const char* name;
  } windows[] = {{"window.drives", kDrives}, {"window.disk35", "3.5\" Drives"}, {"window.harddrives", "SmartPort Drives"}};
  for (size_t opened = 0; opened < std::size(windows); ++opened) {
    SCOPED_TRACE(windows[opened].name);
    ASSERT_TRUE(chooseThroughX(program, "Window", windows[opened].entry)) << "xdotool could not choose the entry";
    ASSERT_TRUE(program.runUntil([&] { return drawnWindow(windows[opened].name) != nullptr; }));
    ASSERT_TRUE(program.frames(10));
    for (size_t earlier = 0; earlier < opened; ++earlier) {
      SCOPED_TRACE(std::string("the title bar of ") + windows[earlier].name);
      const ImGuiWindow* under = drawnWindow(windows[earlier].name);
      ASSERT_NE(under, nullptr);
      EXPECT_EQ(under->Viewport, ImGui::GetMainViewport());
      // The left end of its title bar, buttons and a hand's room.
      const ImRect bar(under->Pos, under->Pos + ImVec2(std::min(under->Size.x, 160.0f), under->TitleBarHeight));
      for (size_t later = earlier + 1; later <= opened; ++later) {
        const ImGuiWindow* over = drawnWindow(windows[later].name);
        ASSERT_NE(over, nullptr);
        EXPECT_FALSE(over->Rect().Overlaps(bar)) << windows[later].name << " covers it";
      }
    }
  }
  EXPECT_TRUE(saveDisplayPicture("drive-windows-in-turn"));
  // A click on each title bar, where the hand finds it, brings that window
  // to the front: the last opened first, as each opened over the ones before.
  for (size_t earlier = std::size(windows); earlier-- > 0;) {
    const ImGuiWindow* under = drawnWindow(windows[earlier].name);
    ASSERT_NE(under, nullptr);
    const ImRect before = under->Rect();
    ASSERT_EQ(pointerThroughX(program, under->Pos + ImVec2(90.0f, under->TitleBarHeight * 0.5f), true), 0);
    ASSERT_TRUE(program.frames(3));
    const ImGuiWindow* focused = ImGui::GetCurrentContext()->NavWindow;
    EXPECT_TRUE(focused != nullptr && focused->RootWindow == under)
        << windows[earlier].name << ": the click went to " << (focused != nullptr ? focused->RootWindow->Name : "nothing");
    EXPECT_TRUE(under->Rect().Min == before.Min && under->Rect().Max == before.Max) << windows[earlier].name << " changed";
  }
}

// A drag at a window's bottom-right corner through the X server, out past
// the main window's corner: a window the user sizes (the console) widens,
// no wider than the main window, and stays in it; one its content sizes (the
// drives) neither moves nor leaves the main window.
TEST(Dragged, ADragAtACornerSizesTheWindowOrLeavesItWhereItIs) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const struct {
    const char* name;
    bool Settings::*open;
    bool sized;
  } cases[] = {{"Console", &Settings::showConsole, true}, {kDrives, &Settings::showDiskDrives, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(freshFolder(std::string("dragged-corner-") + (c.sized ? "sized" : "fixed")));
    ASSERT_TRUE(program.opened) << program.shell->error();
    if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
    program.app->settings.showDiskDrives = false;
    program.app->settings.*c.open = true;
    ASSERT_TRUE(program.runUntil([&] { return drawnWindow(c.name) != nullptr; }));
    ASSERT_TRUE(program.settle());
    const ImGuiViewport* main = ImGui::GetMainViewport();
    const ImRect area(main->WorkPos, main->WorkPos + main->WorkSize);
    program.moveWindow = c.name;
    program.moveTo = area.Min + ImVec2(40.0f, 40.0f);
    ASSERT_TRUE(program.frames(4));
    ImGui::SetWindowFocus(c.name);
    ASSERT_TRUE(program.frames(3));
    const ImGuiWindow* window = drawnWindow(c.name);
    ASSERT_NE(window, nullptr);
    const ImRect before = window->Rect();
    const ImVec2 corner = before.Max - ImVec2(3.0f, 3.0f);
    ASSERT_EQ(pointerThroughX(program, corner), 0) << "xdotool could not move the pointer";
    ASSERT_EQ(xdotool(program, {"mousedown", "1"}), 0);
    ASSERT_TRUE(program.runUntil([] { return ImGui::GetIO().MouseDown[0]; }));
    ASSERT_TRUE(program.frames(3));
    ASSERT_EQ(carryThroughX(program, ImVec2(area.Max.x + 120.0f, area.Max.y - 10.0f), Pace::Hand), 0);
    ASSERT_TRUE(pointerAtRest(program));
    EXPECT_TRUE(saveDisplayPicture(std::string("dragged-corner-") + (c.sized ? "sized" : "fixed") + "-held"));
    ASSERT_EQ(xdotool(program, {"mouseup", "1"}), 0);
    ASSERT_TRUE(program.runUntil([] { return !ImGui::GetIO().MouseDown[0]; }));
    ASSERT_TRUE(program.frames(10));
    window = drawnWindow(c.name);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Viewport, main) << "it left the main window";
    EXPECT_LE(window->Size.x, area.GetWidth() + 0.5f);
    EXPECT_LE(window->Pos.x + window->Size.x, area.Max.x + 0.5f);
    if (c.sized) {
      EXPECT_GT(window->Size.x, before.GetWidth() + 40.0f) << "it did not widen";
    } else {
      EXPECT_EQ(window->Pos.x, before.Min.x) << "it moved";
      EXPECT_EQ(window->Pos.y, before.Min.y) << "it moved";
    }
    EXPECT_TRUE(saveDisplayPicture(std::string("dragged-corner-") + (c.sized ? "sized" : "fixed") + "-let-go"));
  }
}

// A window its caller keeps centred in the main window (as a question is)
// and that grows past the main window's edge from where it stood stays
// centred, held in the main window: the place it had is not the one kept.
TEST(InFront, AWindowKeptCentredStaysCentredAsItGrows) {
  Program program(freshFolder("centred-grows"));
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  program.app->settings.showDiskDrives = false;
  ASSERT_TRUE(program.settle());
  const ImGuiViewport* main = ImGui::GetMainViewport();
  float width = 300.0f;
  // How far from the centre it stood in any frame since it began to grow.
  float farthest = -1.0f;
  program.inFrame = [&] {
    ImGui::SetNextWindowPos(main->GetWorkCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    k7m::native::ui::BeginWindow("Centred", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::Dummy(ImVec2(width, 100.0f));
    const ImVec2 off = ImGui::GetWindowPos() + ImGui::GetWindowSize() * 0.5f - main->GetWorkCenter();
    if (farthest >= 0.0f) farthest = std::max({farthest, std::abs(off.x), std::abs(off.y)});
    ImGui::End();
  };
  ASSERT_TRUE(program.frames(10));
  const ImGuiWindow* centred = drawnWindow("Centred");
  ASSERT_NE(centred, nullptr);
  ASSERT_NEAR(centred->Pos.x + centred->Size.x * 0.5f, main->GetWorkCenter().x, 1.0f);
  // From its place now it would reach past the main window's right edge.
  width = main->WorkSize.x * 0.8f;
  ASSERT_GT(centred->Pos.x + width, main->WorkPos.x + main->WorkSize.x);
  farthest = 0.0f;
  ASSERT_TRUE(program.frames(10));
  EXPECT_LE(farthest, 1.0f) << "it left the centre as it grew";
  centred = drawnWindow("Centred");
  ASSERT_NE(centred, nullptr);
  EXPECT_EQ(centred->Viewport, main);
  EXPECT_GT(centred->Size.x, width);
  EXPECT_NEAR(centred->Pos.x + centred->Size.x * 0.5f, main->GetWorkCenter().x, 1.0f) << "it left the centre";
  EXPECT_NEAR(centred->Pos.y + centred->Size.y * 0.5f, main->GetWorkCenter().y, 1.0f) << "it left the centre";
  program.inFrame = nullptr;
}

namespace {

// Whether the pointer, moved on the X display to `at`, rests over the item
// `id` (two frames, as pointOnTheDesktop gives it).
bool pointerOver(Program& program, ImVec2 at, ImGuiID id) {
  SDL_WarpMouseGlobal(static_cast<int>(at.x), static_cast<int>(at.y));
  program.frames(2);
  return ImGui::GetCurrentContext()->HoveredId == id;
}

// How far the item `id`, under the pointer at `at`, reaches to each side of
// it along its row as the pointer finds it, within `reach` points: its left
// and right ends, found by halving.
std::pair<float, float> widthUnderThePointer(Program& program, ImVec2 at, ImGuiID id, float reach = 100.0f) {
  const auto end = [&](float direction) {
    float inside = 0.0f, outside = reach;  // distances from `at`
    if (pointerOver(program, ImVec2(at.x + direction * outside, at.y), id)) return at.x + direction * outside;
    while (outside - inside > 1.0f) {
      const float middle = std::floor((inside + outside) * 0.5f);
      (pointerOver(program, ImVec2(at.x + direction * middle, at.y), id) ? inside : outside) = middle;
    }
    return at.x + direction * inside;
  };
  return {end(-1.0f), end(1.0f)};
}

// The child window `name` ("##panelbody") of the tool window `parent`, drawn
// this frame; or null.
const ImGuiWindow* drawnChild(const char* parent, const char* name) {
  const std::string prefix = std::string(parent) + "/" + name;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::string(w->Name).rfind(prefix, 0) == 0) return w;
  return nullptr;
}

// Whether the keyboard is in the tool window `name` (or a child of it).
bool keyboardIn(const char* name) {
  const ImGuiWindow* nav = ImGui::GetCurrentContext()->NavWindow;
  return nav != nullptr && nav->RootWindow != nullptr && std::strcmp(nav->RootWindow->Name, name) == 0;
}

// A tool window opened from the Debug menu with clicks through the X server,
// once it is drawn and the main window stands still; null when it never
// came.
const ImGuiWindow* openedThroughX(Program& program, const char* entry, const char* name) {
  if (!chooseThroughX(program, "Debug", entry)) return nullptr;
  if (!program.runUntil([name] { return drawnWindow(name) != nullptr; }) || !program.settle()) return nullptr;
  return drawnWindow(name);
}

// The middle of a tool window's title bar, clear of its tabs and buttons.
ImVec2 titleBarOf(const ImGuiWindow* window) {
  return window->Pos + ImVec2(std::min(160.0f, window->Size.x * 0.4f), window->TitleBarHeight * 0.5f);
}

}  // namespace

// The machine switched off from the Machine menu, once while it runs and
// once while it is paused (F5): F11, F10 and Shift+F11, pressed through the
// X server with the CPU Debugger clicked to the front, step nothing and the
// debugger's pill says why; while the machine is off the pill never says
// Running nor pulses, and once it is switched on again the refusal is gone.
TEST(Aimed, TheStepKeysOnAMachineThatIsOffSayWhyTheyAreRefused) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-step-while-off");
  writeSettings(dir, "MainWindow=20,40,1100,720\nMainWindowMaximised=0\nShowDiskDrives=0\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  auto* windows = dynamic_cast<k7m::native::WindowSet*>(app.workbench.get());
  ASSERT_NE(windows, nullptr);
  ASSERT_TRUE(program.settle());
  ASSERT_NE(openedThroughX(program, "debug.cpu", "CPU Debugger"), nullptr)
      << "no CPU Debugger from the Debug menu (xdotool: scripts/setup.sh installs it)";
  k7m::native::CpuDebugger& cpu = windows->cpu;
  using Pill = k7m::native::CpuDebugger::StatusPill;
  const auto pc = [&app] {
    return app.emulation.withMachine([](k7m::host::MachineHost& host) { return host.cpuState().pc; });
  };
  const auto toTheDebugger = [&program] {
    const ImGuiWindow* debugger = drawnWindow("CPU Debugger");
    return debugger != nullptr && pointerThroughX(program, titleBarOf(debugger), true) == 0 &&
           program.runUntil([] { return keyboardIn("CPU Debugger"); });
  };
  struct Step {
    const char* what;
    const char* chord;
    ImGuiKey key;
  };
  const Step steps[] = {
      {"F11", "F11", ImGuiKey_F11}, {"F10", "F10", ImGuiKey_F10}, {"Shift F11", "shift+F11", ImGuiKey_F11}};
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused before" : "running before");
    ASSERT_TRUE(app.emulation.powered.load());
    ASSERT_TRUE(toTheDebugger()) << "the click on its title bar left the keyboard elsewhere";
    if (paused) {
      ASSERT_EQ(xdotool(program, {"key", "F5"}), 0);
      ASSERT_TRUE(program.runUntil([&] { return app.emulation.machinePaused.load(); })) << "F5 did not pause";
    }
    ASSERT_TRUE(chooseThroughX(program, "Machine", "machine.power"));
    ASSERT_TRUE(program.runUntil([&] { return !app.emulation.powered.load(); })) << "Power left the machine on";
    ASSERT_TRUE(program.runUntil([&] { return cpu.status == k7m::native::CpuDebugger::MACHINE_OFF; })) << cpu.status;
    Pill pill = cpu.statusPill();
    EXPECT_NE(pill.text, "Running");
    EXPECT_EQ(static_cast<int>(pill.colour), static_cast<int>(Pill::Off)) << "the pill is not grey";
    EXPECT_FALSE(pill.pulses) << "the pill's dot pulses as for a machine that runs";
    ASSERT_TRUE(toTheDebugger()) << "the click on its title bar left the keyboard elsewhere";
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      // Each key's refusal told afresh, as for the first.
      cpu.status = k7m::native::CpuDebugger::MACHINE_OFF;
      const uint32_t before = pc();
      bool pressed = false;
      program.inFrame = [&] { pressed = pressed || ImGui::IsKeyPressed(step.key, false); };
      ASSERT_EQ(xdotool(program, {"key", step.chord}), 0) << "xdotool could not press";
      const bool reached = program.runUntil([&] { return pressed; });
      program.inFrame = nullptr;
      ASSERT_TRUE(reached) << "the key never reached the program";
      ASSERT_TRUE(program.keysTaken());
      EXPECT_EQ(cpu.status, k7m::native::CpuDebugger::STEP_WHILE_OFF) << "the key was answered by another";
      EXPECT_EQ(pc(), before) << "a step ran on a machine that is off";
      EXPECT_FALSE(app.emulation.powered.load());
      pill = cpu.statusPill();
      EXPECT_EQ(pill.text, k7m::native::CpuDebugger::STEP_WHILE_OFF);
      EXPECT_NE(static_cast<int>(pill.colour), static_cast<int>(Pill::Running)) << "the pill is green";
      EXPECT_FALSE(pill.pulses);
    }
    if (paused) {
      ASSERT_TRUE(drawnAsItStands(program));
      EXPECT_TRUE(saveDisplayPicture("aimed-step-refused-while-off"));
    }
    ASSERT_TRUE(chooseThroughX(program, "Machine", "machine.power"));
    ASSERT_TRUE(program.runUntil([&] { return app.emulation.powered.load(); })) << "Power left the machine off";
    ASSERT_TRUE(program.frames(3));
    EXPECT_NE(cpu.status, k7m::native::CpuDebugger::STEP_WHILE_OFF) << "still told once the machine is on";
    EXPECT_NE(cpu.status, k7m::native::CpuDebugger::MACHINE_OFF) << "still off once the machine is on";
  }
}

// The CPU Debugger in a main window 924 points wide, no wider than it: its
// Beam tab and each of the beam modes clicked through the X server. In every
// mode, Line + Col's two fields included, the Add button is whole where the
// pointer finds it (beside the modes or on the line under them), and a click
// on it adds a beam breakpoint of that mode.
TEST(Aimed, TheBeamTabsAddButtonIsWholeAndAddsInEveryModeInANarrowMainWindow) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-beam-add");
  writeSettings(dir, "MainWindow=20,40,924,700\nMainWindowMaximised=0\nShowDiskDrives=0\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  auto* windows = dynamic_cast<k7m::native::WindowSet*>(app.workbench.get());
  ASSERT_NE(windows, nullptr);
  ASSERT_TRUE(program.settle());
  const ImGuiViewport* main = ImGui::GetMainViewport();
  ASSERT_NEAR(main->Size.x, 924.0f, 0.5f) << "the main window is not 924 points wide";
  const ImGuiWindow* w = openedThroughX(program, "debug.cpu", "CPU Debugger");
  ASSERT_NE(w, nullptr) << "no CPU Debugger from the Debug menu (xdotool: scripts/setup.sh installs it)";
  ASSERT_LE(w->Pos.x + w->Size.x, main->Pos.x + main->Size.x + 0.5f) << "the debugger reaches past the main window";
  k7m::native::CpuDebugger& cpu = windows->cpu;
  ASSERT_NE(cpu.panelTab, 2);
  const ImGuiWindow* body = drawnChild("CPU Debugger", "##panelbody");
  ASSERT_NE(body, nullptr) << "no panel under the listing";
  // The tabs stand in a strip above the panel's body.
  const float strip = ImGui::GetFrameHeight() + 26.0f;
  const ImRect tabs(ImVec2(body->Pos.x - 8.0f, body->Pos.y - strip),
                    ImVec2(body->Pos.x + body->Size.x, body->Pos.y - 12.0f));
  const ImVec2 tab =
      pointOnTheDesktop(program, tabs, ImHashStr("##tab", 0, ImHashStr("Beam", 0, w->ID)), ImVec2(16, 6));
  ASSERT_GE(tab.x, 0.0f) << "no Beam tab under the pointer";
  // Each click through pointerThroughX has reached the program once it is back.
  ASSERT_EQ(pointerThroughX(program, tab, true), 0) << "xdotool could not click";
  ASSERT_EQ(cpu.panelTab, 2) << "the click did not open the Beam tab";
  ASSERT_TRUE(program.frames(3));
  const float row = ImGui::GetFrameHeightWithSpacing();
  const auto& items = windows->breakpoints.items;
  for (int mode = 0; mode < k7m::native::BEAM_MODE_COUNT; ++mode) {
    SCOPED_TRACE(k7m::native::BEAM_LABELS[mode]);
    body = drawnChild("CPU Debugger", "##panelbody");
    ASSERT_NE(body, nullptr);
    const ImGuiID segmentId = ImHashData(&mode, sizeof mode, ImHashStr("##beammode", 0, body->ID));
    const ImRect modes(body->Pos, body->Pos + ImVec2(std::min(body->Size.x, 340.0f), ImGui::GetFrameHeight()));
    const ImVec2 segment = pointOnTheDesktop(program, modes, segmentId, ImVec2(12, 8));
    ASSERT_GE(segment.x, 0.0f) << "no segment for the mode under the pointer";
    ASSERT_EQ(pointerThroughX(program, segment, true), 0) << "xdotool could not click";
    ASSERT_EQ(static_cast<int>(cpu.beamMode), mode) << "the click chose another mode";
    ASSERT_TRUE(program.frames(3));
    // Add, on the modes' line past them or on the line under them.
    const ImGuiID add = ImHashStr("Add", 0, body->ID);
    ImVec2 at = pointOnTheDesktop(
        program, ImRect(ImVec2(segment.x, segment.y - 4.0f), ImVec2(body->Pos.x + body->Size.x, segment.y + 4.0f)),
        add);
    if (at.x < 0.0f)
      at = pointOnTheDesktop(program,
                             ImRect(ImVec2(body->Pos.x, segment.y + row - 4.0f),
                                    ImVec2(body->Pos.x + body->Size.x, segment.y + row + 4.0f)),
                             add);
    ASSERT_GE(at.x, 0.0f) << "no Add button under the pointer";
    EXPECT_LE(at.y - segment.y, row * 1.5f) << "the fields and Add went apart";
    const auto [left, right] = widthUnderThePointer(program, at, add);
    EXPECT_GE(right - left, 66.0f) << "the Add button is cut: " << right - left << " points of it under the pointer";
    const size_t before = items.size();
    ASSERT_EQ(pointerThroughX(program, ImVec2(std::floor((left + right) * 0.5f), at.y), true), 0);
    ASSERT_EQ(items.size(), before + 1) << "the click added no beam breakpoint";
    EXPECT_EQ(items.back().kind, k7m::native::Breakpoint::Beam);
    EXPECT_EQ(static_cast<int>(items.back().beamMode), mode);
    if (mode == k7m::native::BEAM_MODE_COUNT - 1) {
      ASSERT_TRUE(drawnAsItStands(program));
      EXPECT_TRUE(saveDisplayPicture("aimed-beam-line-and-column"));
    }
  }
}

// The Memory Viewer's Follow pop-up, clicked through the X server, and its
// Expression entry; a pointer typed into the field beside it: the caret
// goes to the byte the expression points at, selecting nothing, and the
// status line tells that byte; when the pointer in memory changes, the caret
// goes on with it.
TEST(Aimed, TheCaretGoesWithTheExpressionFollowedFromThePopUp) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-follow-expression");
  writeSettings(dir, "MainWindow=20,40,1100,720\nMainWindowMaximised=0\nShowDiskDrives=0\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  auto* windows = dynamic_cast<k7m::native::WindowSet*>(app.workbench.get());
  ASSERT_NE(windows, nullptr);
  ASSERT_TRUE(program.settle());
  // A pointer in the zero page, as a program keeps one.
  const auto pointer = [&app](uint16_t to) {
    app.emulation.withMachine([to](k7m::host::MachineHost& host) {
      const k7m::host::MemorySpace cpu = host.memorySpaces()[0];
      host.pokeSpace(cpu, 0x06, static_cast<uint8_t>(to));
      host.pokeSpace(cpu, 0x07, static_cast<uint8_t>(to >> 8));
      return 0;
    });
  };
  pointer(0x2345);
  const ImGuiWindow* w = openedThroughX(program, "debug.memory", "Memory Viewer");
  ASSERT_NE(w, nullptr) << "no Memory Viewer from the Debug menu (xdotool: scripts/setup.sh installs it)";
  k7m::native::MemoryViewer& viewer = windows->memory;
  viewer.goTo(0x0300, true);
  ASSERT_TRUE(program.frames(3));
  ASSERT_EQ(viewer.follow, k7m::native::MemoryViewer::FollowOff);
  // The pop-up among the tools under the title bar.
  const ImRect tools(
      ImVec2(w->Pos.x, w->Pos.y + w->TitleBarHeight),
      ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->TitleBarHeight + 3.0f * ImGui::GetFrameHeightWithSpacing()));
  const ImVec2 follow = pointOnTheDesktop(program, tools, ImHashStr("##follow", 0, w->ID), ImVec2(40, 10));
  ASSERT_GE(follow.x, 0.0f) << "no Follow pop-up under the pointer";
  ASSERT_EQ(pointerThroughX(program, follow, true), 0) << "xdotool could not click";
  ImGuiWindow* popup = nullptr;
  ASSERT_TRUE(program.runUntil([&] {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    popup = g.OpenPopupStack.Size > 0 ? g.OpenPopupStack.back().Window : nullptr;
    return popup != nullptr && popup->Active && popup->WasActive;
  })) << "the click opened no pop-up";
  ASSERT_TRUE(program.frames(3));
  const ImVec2 entry = pointOnTheDesktop(program, popup->Rect(), ImHashStr("Expression", 0, popup->ID), ImVec2(16, 6));
  ASSERT_GE(entry.x, 0.0f) << "no Expression in the pop-up under the pointer";
  ASSERT_EQ(pointerThroughX(program, entry, true), 0);
  ASSERT_EQ(viewer.follow, k7m::native::MemoryViewer::FollowExpression) << "the click on Expression chose another";
  ASSERT_TRUE(program.runUntil([] { return ImGui::GetCurrentContext()->OpenPopupStack.Size == 0; }));
  ASSERT_TRUE(program.frames(3));
  // The expression's field, beside the pop-up or on the line under it.
  const ImGuiID fieldId = ImHashStr("##followexpr", 0, w->ID);
  ImVec2 field = pointOnTheDesktop(
      program, ImRect(ImVec2(follow.x, follow.y - 4.0f), ImVec2(w->Pos.x + w->Size.x, follow.y + 4.0f)), fieldId,
      ImVec2(24, 8));
  if (field.x < 0.0f) field = pointOnTheDesktop(program, tools, fieldId, ImVec2(24, 8));
  ASSERT_GE(field.x, 0.0f) << "no expression field under the pointer";
  ASSERT_EQ(pointerThroughX(program, field, true), 0);
  ASSERT_TRUE(program.runUntil([] { return ImGui::GetIO().WantTextInput; })) << "the field took no keyboard";
  ASSERT_EQ(xdotool(program, {"type", "--delay", "20", "DEEK($06)"}), 0) << "xdotool could not type";
  ASSERT_TRUE(program.keysTaken());
  ASSERT_EQ(viewer.followExpression, "DEEK($06)");
  // The viewer has read where the expression points (and so keeps that byte
  // in view) once its snapshot holds the place.
  const auto followed = [&](uint32_t target) {
    return program.runUntil([&] { return viewer.snapshot.followValid && viewer.snapshot.followTarget == target; }) &&
           program.frames(2);
  };
  ASSERT_TRUE(followed(0x2345)) << "the expression was never followed";
  EXPECT_EQ(viewer.caret, 0x2345u) << "the caret stayed at $" << std::hex << viewer.caret;
  EXPECT_EQ(viewer.anchor, viewer.caret) << "following selects bytes";
  pointer(0x4567);
  ASSERT_TRUE(followed(0x4567)) << "the pointer's change was never followed";
  EXPECT_EQ(viewer.caret, 0x4567u) << "the caret stayed at $" << std::hex << viewer.caret;
  EXPECT_EQ(viewer.anchor, viewer.caret) << "following selects bytes";
  const std::string text = program.frameText();
  EXPECT_NE(text.find("4567"), std::string::npos) << "the status line tells another byte:\n" << text;
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("aimed-follow-expression"));
}

// A condition typed through the X server into a breakpoint's field in the
// CPU debugger's Breakpoints panel: one comparing an Applesoft string with a
// number is refused as the console refuses it, the field telling why and the
// machine not given the breakpoint; one on a number is armed; the string's
// again takes it back out.
TEST(Aimed, TheBreakpointsPanelRefusesARuleOnAStringAsTheConsoleDoes) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-string-rule");
  writeSettings(dir, "MainWindow=20,40,1220,740\nMainWindowMaximised=0\nShowDiskDrives=0\nShowCpuDebugger=1\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  auto* windows = dynamic_cast<k7m::native::WindowSet*>(app.workbench.get());
  ASSERT_NE(windows, nullptr);
  ASSERT_TRUE(program.runUntil([] { return drawnWindow("CPU Debugger") != nullptr; }));
  ASSERT_TRUE(program.settle());
  ASSERT_TRUE(program.place("CPU Debugger", ImVec2(1100.0f, 640.0f), ImVec2(20.0f, 20.0f)));
  k7m::native::Breakpoint breakpoint;
  breakpoint.start = breakpoint.end = 0x0300;
  ASSERT_TRUE(windows->cpu.breakpoints.add(breakpoint));
  const uint32_t id = windows->cpu.breakpoints.items.back().id;
  ASSERT_TRUE(program.frames(10));
  const ImGuiWindow* list = nullptr;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::strstr(w->Name, "CPU Debugger/") == w->Name && std::strstr(w->Name, "/##bplist_")) list = w;
  ASSERT_NE(list, nullptr);
  // An inactive window shows no hover: the debugger is brought forward first.
  ASSERT_EQ(clickThroughX(program, Program::titleOf("CPU Debugger"), Reach::Hand), 0) << "xdotool could not click";
  ASSERT_TRUE(program.frames(5));
  EXPECT_TRUE(saveDisplayPicture("aimed-string-rule-panel"));
  const int key = static_cast<int>(id);
  const ImVec2 field = pointOnTheDesktop(program, list, ImHashStr("##cond", 0, ImHashData(&key, sizeof key, list->ID)), 40);
  ASSERT_GE(field.x, 0.0f) << "no condition field under the pointer";
  const auto inMachine = [&] {
    return app.emulation.withMachine(
        [](k7m::host::MachineHost& host) { return host.debug() != nullptr && host.debug()->breakpoints.count(0x0300) > 0; });
  };
  ASSERT_TRUE(program.runUntil(inMachine));
  struct Case {
    const char* typed;
    bool armed;
  };
  const char* const REASON = "\"A$\" is a string: a rule compares numbers only";
  for (const Case& c : {Case{"BV(65,128) > 5", false}, Case{"BV(73,0) > 5", true}, Case{"BV(65,128) > 5", false}}) {
    SCOPED_TRACE(c.typed);
    ASSERT_EQ(clickThroughX(program, field, Reach::Hand), 0) << "xdotool could not click";
    ASSERT_EQ(xdotool(program, {"key", "ctrl+a"}, true), 0);
    ASSERT_EQ(xdotool(program, {"type", "--delay", "20", c.typed}, true), 0) << "xdotool could not type";
    ASSERT_TRUE(program.keysTaken());
    ASSERT_TRUE(program.frames(5));
    const k7m::native::Breakpoint* b = windows->cpu.breakpoints.find(id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->condition, c.typed);
    EXPECT_EQ(b->armed(), c.armed);
    EXPECT_TRUE(program.runUntil([&] { return inMachine() == c.armed; })) << "the machine has it: " << inMachine();
    // The pointer rests on the field: its tooltip tells why.
    ASSERT_TRUE(program.runUntil([] { return tooltipShown() != nullptr; })) << "no tooltip came";
    const std::string text = program.frameText();
    EXPECT_EQ(text.find(REASON) != std::string::npos, !c.armed) << text;
    if (!c.armed) {
      EXPECT_TRUE(saveDisplayPicture("aimed-string-rule-refused"));
    }
  }
}

// The CPU debugger taken out into a desktop window of its own, reaching past
// the main window's edge: the trace tab's Copy and Save…, clicked there
// through the X server, copy and save the trace the tab holds; a condition
// on an Applesoft string typed there into the Breakpoints panel's field is
// refused, its tooltip under the pointer saying why, and one on a number is
// armed.
TEST(Aimed, TheTraceAndBreakpointsOfADebuggerTakenOutTakeTheClicksAndKeysGivenThere) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-debugger-out");
  writeSettings(dir, "MainWindow=20,40,480,560\nMainWindowMaximised=0\nShowDiskDrives=0\nShowCpuDebugger=1\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  App& app = *program.app;
  auto* windows = dynamic_cast<k7m::native::WindowSet*>(app.workbench.get());
  ASSERT_NE(windows, nullptr);
  k7m::native::CpuDebugger& cpu = windows->cpu;
  ASSERT_TRUE(program.runUntil([] { return drawnWindow("CPU Debugger") != nullptr; }));
  ASSERT_TRUE(program.settle());
  const ImGuiViewport* main = ImGui::GetMainViewport();
  program.inFrame = [main] {
    ImGui::SetWindowSize("CPU Debugger", ImVec2(1000.0f, 640.0f));
    ImGui::SetWindowPos("CPU Debugger", main->WorkPos + ImVec2(20.0f, 20.0f));
  };
  ASSERT_TRUE(program.frames(3));
  program.inFrame = nullptr;
  const ImGuiViewport* out =
      toolWindowOut(program, "CPU Debugger", [](const ImGuiViewport* in) { return in->Pos + ImVec2(240.0f, 40.0f); });
  ASSERT_NE(out, nullptr) << "the debugger stayed in the main window";
  ASSERT_TRUE(program.runMachine(0.3));

  // LDX #$02 / DEX / BNE / LDA $0390, stepped with the trace recording.
  const uint8_t code[] = {0xA2, 0x02, 0xCA, 0xD0, 0xFD, 0xAD, 0x90, 0x03};
  app.emulation.withMachine([&](k7m::host::MachineHost& host) {
    host.setPaused(true);
    for (size_t i = 0; i < sizeof code; ++i) host.pokeSpace(host.memorySpaces()[0], 0x0300 + uint32_t(i), code[i]);
    host.setRegister(k7m::host::CpuRegister::PC, 0x0300);
    k7m::MachineDebug& debug = *host.debug();
    debug.traceNext = debug.traceCount = 0;
    debug.tracing = true;
    for (int i = 0; i < 6; ++i) host.stepInstruction();
    debug.tracing = false;
    return 0;
  });
  ASSERT_TRUE(program.frames(3));
  ASSERT_EQ(clickThroughX(program, Program::titleOf("CPU Debugger"), Reach::Hand), 0) << "xdotool could not click";
  ASSERT_TRUE(program.frames(5));
  ASSERT_EQ(drawnWindow("CPU Debugger")->Viewport, out);
  const auto body = [] {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && std::strstr(w->Name, "CPU Debugger/") == w->Name && std::strstr(w->Name, "/##panelbody"))
        return w;
    return static_cast<ImGuiWindow*>(nullptr);
  };
  ASSERT_NE(body(), nullptr);
  // A tab of the panel below the listing, clicked through the X server.
  const auto openTab = [&](const char* name, int index) {
    const ImGuiWindow* panel = body();
    const ImGuiID tab = ImHashStr("##tab", 0, ImHashStr(name, 0, panel->ParentWindow->ID));
    const float strip = ImGui::GetFrameHeight() + 30.0f;
    const ImVec2 at = pointOnTheDesktop(
        program, ImRect(ImVec2(panel->Pos.x - 12.0f, panel->Pos.y - strip), ImVec2(panel->Pos.x + panel->Size.x, panel->Pos.y)),
        tab, ImVec2(12, 6));
    ASSERT_GE(at.x, 0.0f) << "no " << name << " tab under the pointer";
    ASSERT_EQ(clickThroughX(program, at, Reach::Hand), 0);
    ASSERT_TRUE(program.runUntil([&] { return cpu.panelTab == index; })) << "the click did not open " << name;
  };
  openTab("Trace", 3);
  const auto button = [&](const char* label) {
    const ImGuiWindow* panel = body();
    return pointOnTheDesktop(program, panel, ImHashStr(label, 0, panel->ID), ImGui::GetFrameHeight() + 4.0f);
  };
  SDL_SetClipboardText("");
  const ImVec2 copy = button("Copy");
  ASSERT_GE(copy.x, 0.0f) << "no Copy button under the pointer";
  ASSERT_EQ(clickThroughX(program, copy, Reach::Hand), 0);
  ASSERT_TRUE(program.runUntil([&] { return cpu.traceMessage == "Copied 6 instructions"; })) << cpu.traceMessage;
  char* clipboard = SDL_GetClipboardText();
  ASSERT_NE(clipboard, nullptr);
  const std::string copied = clipboard;
  SDL_free(clipboard);
  EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 6) << copied;
  EXPECT_NE(copied.find("0305  LDA  $0390"), std::string::npos) << copied;

  const ImVec2 save = button("Save\xE2\x80\xA6");
  ASSERT_GE(save.x, 0.0f) << "no Save… button under the pointer";
  ASSERT_EQ(clickThroughX(program, save, Reach::Hand), 0);
  ASSERT_TRUE(program.runUntil([&] { return app.fileDialog.showing(); })) << "no save panel came";
  app.fileDialog.enter(dir.string());
  app.fileDialog.name = "run.txt";
  ASSERT_TRUE(app.fileDialog.confirmName());
  ASSERT_TRUE(program.frames(2));
  std::ifstream file(dir / "run.txt", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()), copied);
  EXPECT_EQ(cpu.traceMessage, "Saved 6 instructions");
  EXPECT_TRUE(saveDisplayPicture("aimed-debugger-out-trace"));

  // The Breakpoints panel's field, in the same desktop window.
  k7m::native::Breakpoint breakpoint;
  breakpoint.start = breakpoint.end = 0x0300;
  ASSERT_TRUE(cpu.breakpoints.add(breakpoint));
  const uint32_t id = cpu.breakpoints.items.back().id;
  openTab("Breakpoints", 0);
  ASSERT_TRUE(program.frames(10));
  const ImGuiWindow* list = nullptr;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::strstr(w->Name, "CPU Debugger/") == w->Name && std::strstr(w->Name, "/##bplist_")) list = w;
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Viewport, out);
  const int key = static_cast<int>(id);
  const ImVec2 field = pointOnTheDesktop(program, list, ImHashStr("##cond", 0, ImHashData(&key, sizeof key, list->ID)), 40);
  ASSERT_GE(field.x, 0.0f) << "no condition field under the pointer";
  const auto inMachine = [&] {
    return app.emulation.withMachine(
        [](k7m::host::MachineHost& host) { return host.debug() != nullptr && host.debug()->breakpoints.count(0x0300) > 0; });
  };
  const char* const REASON = "\"A$\" is a string: a rule compares numbers only";
  for (const auto& [typed, armed] : {std::pair{"BV(65,128) > 5", false}, std::pair{"BV(73,0) > 5", true}}) {
    SCOPED_TRACE(typed);
    ASSERT_EQ(clickThroughX(program, field, Reach::Hand), 0) << "xdotool could not click";
    ASSERT_EQ(xdotool(program, {"key", "ctrl+a"}, true), 0);
    ASSERT_EQ(xdotool(program, {"type", "--delay", "20", typed}, true), 0) << "xdotool could not type";
    ASSERT_TRUE(program.keysTaken());
    ASSERT_TRUE(program.frames(5));
    const k7m::native::Breakpoint* b = cpu.breakpoints.find(id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->condition, typed);
    EXPECT_EQ(b->armed(), armed);
    EXPECT_TRUE(program.runUntil([&] { return inMachine() == armed; })) << "the machine has it: " << inMachine();
    ASSERT_TRUE(program.runUntil([] { return tooltipShown() != nullptr; })) << "no tooltip came";
    const std::string text = program.frameText();
    EXPECT_EQ(text.find(REASON) != std::string::npos, !armed) << text;
    if (!armed) {
      ASSERT_TRUE(mappedIfItsOwn(program, tooltipShown));
      ASSERT_TRUE(drawnAsItStands(program));
      EXPECT_TRUE(saveDisplayPicture("aimed-debugger-out-string-rule"));
      // Over the debugger's own desktop window, in it or in one of its own
      // above it, and seen there.
      const ImGuiWindow* tip = tooltipShown();
      ASSERT_NE(tip, nullptr);
      EXPECT_NE(tip->Viewport, ImGui::GetMainViewport()) << "the tooltip is drawn in the main window, under the debugger";
      const ImU32 padding = ImGui::GetColorU32(ImGuiCol_PopupBg, 1.0f) | IM_COL32_A_MASK;
      EXPECT_TRUE(nearColour(displayPixel(ImVec2(tip->Pos.x + 3.0f, tip->Pos.y + tip->Size.y * 0.5f)), padding))
          << "the tooltip is not seen";
    }
  }
}

// A name longer than the trace's operand column ends in an ellipsis short
// of the registers' column, which keeps its place; the pointer resting on
// it, moved there through the X server, is told the whole operand.
TEST(Program, ALongNameInTheTraceGivesWayToTheRegisters) {
  const fs::path dir = freshFolder("trace-long-name");
  writeSettings(dir, "MainWindow=20,40,1100,720\nMainWindowMaximised=0\nShowDiskDrives=0\nShowCpuDebugger=1\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  auto* windows = dynamic_cast<k7m::native::WindowSet*>(app.workbench.get());
  ASSERT_NE(windows, nullptr);
  k7m::native::CpuDebugger& cpu = windows->cpu;
  ASSERT_TRUE(program.runUntil([] { return drawnWindow("CPU Debugger") != nullptr; }));
  ASSERT_TRUE(program.runMachine(0.3));
  ASSERT_TRUE(program.settle());
  // $0300 LDA THE_COUNT_OF_THE_PASSES,X / LDA $0390, stepped with the trace
  // recording.
  const uint8_t code[] = {0xBD, 0x90, 0x03, 0xAD, 0x90, 0x03};
  const std::string name = "THE_COUNT_OF_THE_PASSES";
  cpu.symbols.setLabel(0x0390, name);
  app.emulation.withMachine([&](k7m::host::MachineHost& host) {
    host.setPaused(true);
    for (size_t i = 0; i < sizeof code; ++i) host.pokeSpace(host.memorySpaces()[0], 0x0300 + uint32_t(i), code[i]);
    host.setRegister(k7m::host::CpuRegister::X, 0);
    host.setRegister(k7m::host::CpuRegister::PC, 0x0300);
    k7m::MachineDebug& debug = *host.debug();
    debug.traceNext = debug.traceCount = 0;
    debug.tracing = true;
    for (int i = 0; i < 2; ++i) host.stepInstruction();
    debug.tracing = false;
    return 0;
  });
  cpu.panelTab = 3;
  ASSERT_TRUE(program.frames(3));
  const ImGuiWindow* trace = nullptr;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::strstr(w->Name, "CPU Debugger/") == w->Name && std::strstr(w->Name, "/##trace")) trace = w;
  ASSERT_NE(trace, nullptr) << "no trace drawn";
  // The operand's column, 20 characters from the 24th, in the trace's font.
  const float c = k7m::native::ui::monoFont()->CalcTextSizeA(ImGui::GetStyle().FontSizeBase * 0.92f, FLT_MAX, 0.0f,
                                                              "0").x;
  // What the trace alone draws: the listing above names the place whole.
  const std::string traceName = trace->Name;
  const std::string words = program.wordsDrawnIn(traceName.c_str());
  const auto count = [&words](const std::string& part) {
    size_t found = 0;
    for (size_t at = words.find(part); at != std::string::npos; at = words.find(part, at + 1)) ++found;
    return found;
  };
  EXPECT_EQ(count(name), 0u) << "drawn whole:\n" << words;
  // (The first letter, cut by the column's clip at its left edge, reads as
  // no glyph.)
  EXPECT_EQ(count("HE_COUNT_OF_THE_P"), 2u) << words;
  EXPECT_EQ(count("\xE2\x80\xA6"), 2u) << "not cut short with an ellipsis:\n" << words;
  // The ellipsis ends short of the registers' column, where they start.
  EXPECT_EQ(count("\xE2\x80\xA6" "A=") + count("\xE2\x80\xA6\nA="), 2u) << words;
  EXPECT_EQ(count("X=00Y="), 2u) << words;
  ASSERT_TRUE(drawnAsItStands(program));
  program.screenshot("program-trace-long-name");
  // The first row's operand, under the pointer.
  const float row = ImGui::GetTextLineHeight();
  const ImVec2 over = trace->DC.CursorStartPos + ImVec2(4.0f + 23.0f * c + 6.0f * c, row * 0.5f);
  ASSERT_EQ(pointerThroughX(program, over), 0) << "xdotool could not move the pointer";
  ASSERT_TRUE(program.runUntil([] { return tooltipShown() != nullptr; })) << "no tooltip came";
  const std::string told = program.frameText();
  EXPECT_NE(told.find(name + ",X"), std::string::npos) << told;
  program.screenshot("program-trace-long-name-tooltip");
}

// The BASIC window taken out into a desktop window of its own, reaching past
// the main window's edge: its Run, Renum and Continue, clicked there through
// the X server, run, renumber and carry on; the state pill names the stop as
// the editor shows it, and an entry's label cut short in the narrowest
// sidebar tells itself whole in a tooltip under the pointer.
TEST(Aimed, TheBasicWindowTakenOutNamesItsStopAsTheEditorShowsIt) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-basic-out");
  writeSettings(dir, "MainWindow=20,40,520,600\nMainWindowMaximised=0\nShowDiskDrives=0\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) GTEST_SKIP() << "no desktop windows here";
  App& app = *program.app;
  auto* windows = dynamic_cast<k7m::native::WindowSet*>(app.workbench.get());
  ASSERT_NE(windows, nullptr);
  ASSERT_TRUE(program.settle());
  ASSERT_TRUE(program.toApplesoft());
  app.menuChosen("debug.basic");
  ASSERT_TRUE(program.runUntil([] { return drawnWindow("Applesoft BASIC") != nullptr; }));
  const ImGuiViewport* main = ImGui::GetMainViewport();
  program.inFrame = [main] {
    ImGui::SetWindowSize("Applesoft BASIC", ImVec2(980.0f, 640.0f));
    ImGui::SetWindowPos("Applesoft BASIC", main->WorkPos + ImVec2(20.0f, 20.0f));
  };
  ASSERT_TRUE(program.frames(3));
  program.inFrame = nullptr;
  const ImGuiViewport* out = toolWindowOut(program, "Applesoft BASIC",
                                           [](const ImGuiViewport* in) { return in->Pos + ImVec2(240.0f, 40.0f); });
  ASSERT_NE(out, nullptr) << "the BASIC window stayed in the main window";
  k7m::native::BasicWindow& basic = windows->basic;
  basic.editor.setText("10 FOR I = 1 TO 4\n15 Y = I * 2\n20 X = I: Z = Y\n30 NEXT I");
  basic.formattedVersion = basic.editor.version;
  basic.toggleBreakpoint(20, 1);
  basic.sidebarWidth = k7m::native::BasicWindow::SIDEBAR_MIN;
  ASSERT_TRUE(program.frames(3));
  ASSERT_EQ(clickThroughX(program, Program::titleOf("Applesoft BASIC"), Reach::Hand), 0) << "xdotool could not click";
  ASSERT_TRUE(program.frames(5));
  const ImGuiWindow* window = drawnWindow("Applesoft BASIC");
  ASSERT_EQ(window->Viewport, out);
  const ImGuiID toolbar = ImHashStr("toolbar", 0, window->ID);
  const auto stopped = [&] { return basic.snapshot.running && basic.snapshot.paused && basic.stoppedAtBreakpoint; };
  clickInBasicWindow(program, ImHashStr("##run", 0, toolbar), "Run");
  ASSERT_TRUE(program.runUntil(stopped)) << basic.messageText;
  clickInBasicWindow(program, ImHashStr("Renum", 0, window->ID), "Renum");
  ASSERT_TRUE(program.runUntil([&] { return basic.textLineFor(40) == 3; })) << basic.editor.text();
  clickInBasicWindow(program, ImHashStr("##run", 0, toolbar), "Continue");
  ASSERT_TRUE(program.runUntil([&] { return stopped() && basic.breakpoints[0].hits == 2; })) << basic.messageText;
  // Trace and Heat stay in the window beside the pill: Trace, clicked there,
  // turns following the line off.
  ASSERT_TRUE(basic.trace);
  clickInBasicWindow(program, ImHashStr("Trace", 0, toolbar), "Trace");
  EXPECT_TRUE(program.runUntil([&] { return !basic.trace; })) << "the click did not reach Trace";
  // The pill tells the stop whole: drawn so, or, cut short, in its tooltip
  // under the pointer, sought rightwards from Step Line.
  const std::string stop = "Breakpoint at 30 (20 in memory)";
  const std::string words = program.wordsDrawnIn("Applesoft BASIC");
  if (!tessan::test::drawnLine(words, stop)) {
    ImVec2 pill = pointOnTheDesktop(program, drawnWindow("Applesoft BASIC"), ImHashStr("##stepline", 0, toolbar), 90.0f);
    ASSERT_GE(pill.x, 0.0f) << "no Step Line under the pointer";
    const float edge = drawnWindow("Applesoft BASIC")->Rect().Max.x;
    const auto told = [&] {
      return tooltipShown() != nullptr && tessan::test::drawnLine(program.wordsDrawnIn("##Tooltip_00"), stop);
    };
    bool found = false;
    for (; pill.x < edge; pill.x += 8.0f) {
      SDL_WarpMouseGlobal(static_cast<int>(pill.x), static_cast<int>(pill.y));
      ASSERT_TRUE(program.frames(2));
      if ((found = told())) break;
    }
    ASSERT_TRUE(found) << "the pill is cut short and tells the stop nowhere: " << words;
    ASSERT_EQ(pointerThroughX(program, pill), 0) << "xdotool could not move the pointer";
    ASSERT_TRUE(program.runUntil([] { return tooltipShown() != nullptr; })) << "no tooltip came";
    EXPECT_TRUE(told()) << program.wordsDrawnIn("##Tooltip_00");
    ASSERT_TRUE(drawnAsItStands(program));
    EXPECT_TRUE(saveDisplayPicture("aimed-basic-out-pill"));
  }

  const ImGuiWindow* list = nullptr;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::strstr(w->Name, "Applesoft BASIC/") == w->Name && std::strstr(w->Name, "/##bplist_")) list = w;
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Viewport, out);
  const ImVec2 label = list->DC.CursorStartPos + ImVec2(60, (ImGui::GetFrameHeight() + 4) / 2);
  ASSERT_EQ(pointerThroughX(program, label), 0) << "xdotool could not move the pointer";
  ASSERT_TRUE(program.runUntil([] { return tooltipShown() != nullptr; })) << "no tooltip came";
  const std::string text = program.frameText();
  EXPECT_NE(text.find("Line 30 : 1 (20 in memory)"), std::string::npos) << text;
  ASSERT_TRUE(mappedIfItsOwn(program, tooltipShown));
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("aimed-basic-out-long-label"));
  expectSeenAbove(tooltipShown(), drawnWindow("Applesoft BASIC"), "tooltip");
  basic.stop();
}

// A BASIC program typed into the BASIC window's editor through the X
// server, Return after each line as one types it, which leaves the number
// Return put on a new last line with nothing after it; Run, clicked through
// the X server: the program runs, the window says only what it wrote, in the
// message's plain colour, and the empty numbered line is gone.
TEST(Aimed, RunClickedAfterReturnLeavesOutTheEmptyNumberedLine) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path dir = freshFolder("aimed-basic-run-after-return");
  writeSettings(dir, "MainWindow=20,40,1100,720\nMainWindowMaximised=0\nShowDiskDrives=0\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  auto* windows = dynamic_cast<k7m::native::WindowSet*>(app.workbench.get());
  ASSERT_NE(windows, nullptr);
  ASSERT_TRUE(program.settle());
  ASSERT_TRUE(program.toApplesoft());
  const ImGuiWindow* window = openedThroughX(program, "debug.basic", "Applesoft BASIC");
  ASSERT_NE(window, nullptr) << "no BASIC window from the Debug menu (xdotool: scripts/setup.sh installs it)";
  const ImGuiWindow* editor = drawnChild("Applesoft BASIC", "##basiceditor");
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(pointerThroughX(program, editor->Pos + ImVec2(std::min(200.0f, editor->Size.x * 0.5f), 20.0f), true), 0)
      << "xdotool could not click";
  ASSERT_TRUE(program.runUntil([] { return keyboardIn("Applesoft BASIC"); }));
  k7m::native::BasicWindow& basic = windows->basic;
  for (const char* line : {"10 X = 6 * 7", "PRINT \"DONE \" X"})
    ASSERT_EQ(typeThroughX(program, line, true), 0) << "xdotool could not type";
  ASSERT_TRUE(program.keysTaken());
  ASSERT_EQ(basic.editor.text(), "10 X = 6 * 7\n20 PRINT \"DONE \" X\n30 ");
  const ImVec2 run =
      pointOnTheDesktop(program, window, ImHashStr("##run", 0, ImHashStr("toolbar", 0, window->ID)), 80.0f);
  ASSERT_GE(run.x, 0.0f) << "no Run button under the pointer";
  ASSERT_EQ(pointerThroughX(program, run, true), 0) << "xdotool could not click";
  // The program is written as the click is taken.
  EXPECT_EQ(basic.editor.text(), "10 X = 6 * 7\n20 PRINT \"DONE \" X");
  EXPECT_EQ(basic.messageText, "Wrote 2 lines into memory");
  ASSERT_FALSE(basic.messageIsError) << basic.messageText;
  EXPECT_TRUE(program.runUntilShown("\nDONE 42\n")) << program.screenText();
  ASSERT_TRUE(drawnAsItStands(program));
  EXPECT_TRUE(saveDisplayPicture("aimed-basic-run-after-return"));
}

// The debugger's names as a programmer rebuilds a cc65 program again and
// again, each build moving its routines and variables, under a window
// manager with keys and clicks through the X server.
namespace {

bool haveCl65() { return std::system("command -v cl65 >/dev/null 2>&1") == 0; }

// A C program whose routines and variables each build lays out anew:
// `steps` statements in the routine before sum(), and `pad` bytes of
// constant data before the variables. `leaf` names the routine sum() calls.
void writeRebuiltProgram(const fs::path& folder, int steps, int pad, const std::string& leaf = "leaf") {
  std::string waste;
  for (int i = 0; i < steps; ++i) waste += " ++passes;";
  std::ofstream(folder / "prog.c") << "unsigned total;\nunsigned char i;\nunsigned passes;\nunsigned char guard;\n"
                                   << "const unsigned char pad[" << pad << "] = {1};\n"
                                   << "void waste(void) {" << waste << " }\n"
                                   << "void " << leaf << "(void) { total += i; }\n"
                                   << "void sum(void) { total = 0; for (i = 0; i < 10; ++i) " << leaf << "(); }\n"
                                   << "int main(void) { for (;;) { waste(); sum(); ++passes; "
                                      "guard = (unsigned char)passes; } return 0; }\n";
  std::ofstream(folder / "prog.tessan")
      << "{\"build\": \"cl65 -t apple2 -O -g -Wl --dbgfile,prog.dbg -o prog prog.c\", \"output\": \"prog\", "
         "\"symbols\": \"prog.dbg\", \"start\": \"memory\"}";
}

// The program with the project open and the console and the CPU Debugger
// side by side in the main window, at Applesoft's prompt.
struct RebuiltWorkbench {
  explicit RebuiltWorkbench(const std::string& name) : dir(freshFolder(name)), project(dir / "prog") {
    fs::create_directories(project);
  }
  // False, with the test's failure told, when the program did not come up.
  bool open(const std::string& windowsShown) {
    writeSettings(dir, "MainWindowMaximised=1\nShowDiskDrives=0\nShowBuild=0\n" + windowsShown +
                           "DevProject=" + (project / "prog.tessan").string() + "\n");
    program = std::make_unique<Program>(dir);
    if (!program->opened) {
      ADD_FAILURE() << program->shell->error();
      return false;
    }
    windows = dynamic_cast<k7m::native::WindowSet*>(program->app->workbench.get());
    const bool up = windows != nullptr && program->runUntil([this] {
      return windows->develop.project.has_value();
    }) && program->settle();
    if (!up) {
      ADD_FAILURE() << "the workbench did not come up";
      return false;
    }
    // The tool windows side by side over the main window; the Build window,
    // which each Build and Run shows, kept closed.
    const ImGuiViewport* main = ImGui::GetMainViewport();
    k7m::native::App* app = program->app.get();
    program->inFrame = [main, app] {
      const ImVec2 size = main->WorkSize - ImVec2(20, 20);
      for (const char* name : {"CPU Debugger", "Profiler"}) {
        ImGui::SetWindowPos(name, main->WorkPos + ImVec2(10, 10));
        ImGui::SetWindowSize(name, size);
      }
      // Over the CPU Debugger's registers, clear of its listing and panel.
      ImGui::SetWindowPos("Console", main->WorkPos + ImVec2(10, 10));
      ImGui::SetWindowSize("Console", ImVec2(330, size.y));
      app->settings.showBuild = false;
    };
    if (!program->frames(3) || !program->toApplesoft()) {
      ADD_FAILURE() << "no Applesoft prompt";
      return false;
    }
    return true;
  }
  // A click on the console's command line, through the X server.
  void clickConsole() {
    const ImGuiWindow* console = drawnWindow("Console");
    ASSERT_NE(console, nullptr);
    const ImVec2 line = console->Pos + ImVec2(console->Size.x * 0.5f, console->Size.y - ImGui::GetFrameHeight());
    ASSERT_EQ(clickThroughX(*program, line, Reach::Hand), 0) << "xdotool could not click (scripts/setup.sh installs it)";
    ASSERT_TRUE(program->runUntil([] { return ImGui::GetIO().WantTextInput; })) << "the console's line took no keys";
  }
  // `text` typed where the keyboard is, and Return.
  void typeLine(const std::string& text) {
    ASSERT_EQ(xdotool(*program, {"type", "--delay", "20", text}, true), 0);
    ASSERT_EQ(xdotool(*program, {"key", "Return"}, true), 0);
    ASSERT_TRUE(program->keysTaken());
  }
  // A key pressed through the X server where the keyboard is.
  bool press(const char* key) { return xdotool(*program, {"key", key}, true) == 0 && program->keysTaken(); }
  // Build and Run, by its key pressed in a tool window (its title bar
  // clicked first): false when the program did not start.
  bool buildAndRun(const char* in) {
    const ImGuiWindow* window = drawnWindow(in);
    if (window == nullptr || clickThroughX(*program, window->Pos + ImVec2(window->Size.x * 0.5f, 8.0f), Reach::Jump) != 0)
      return false;
    const double before = windows->develop.lastRun ? windows->develop.lastRun->time : -1.0;
    if (!program->runUntil([] { return !ImGui::GetIO().WantTextInput; }) || !press("ctrl+b")) return false;
    return program->runUntil([&] {
      return windows->develop.lastRun && windows->develop.lastRun->time != before &&
             windows->develop.status == k7m::native::Develop::Running;
    });
  }
  uint32_t address(const char* name) const { return windows->cpu.symbols.resolve(name, 0xFFFF).value_or(0); }
  // Slot 1's card in the Save States window, opened by its keys and
  // brought in front by a click on its title; none when it would not open.
  std::optional<ImVec2> slotCard() {
    if (drawnWindow("Save States") == nullptr &&
        (!press("ctrl+shift+s") || !program->runUntil([] { return drawnWindow("Save States") != nullptr; })))
      return std::nullopt;
    const ImGuiWindow* window = drawnWindow("Save States");
    if (clickThroughX(*program, window->Pos + ImVec2(window->Size.x * 0.5f, window->TitleBarHeight * 0.5f),
                      Reach::Jump) != 0 ||
        !program->frames(3))
      return std::nullopt;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && std::strstr(w->Name, "Save States/##slots") == w->Name) return w->DC.CursorStartPos;
    return std::nullopt;
  }
  // The stops the console told, in order.
  std::vector<std::string> stops() const {
    std::vector<std::string> told;
    for (const auto& line : windows->console.lines)
      if (line.text.rfind("Stopped: ", 0) == 0) told.push_back(line.text.substr(9));
    return told;
  }
  // The next stop the console tells after `seen` of them; empty when none.
  std::string stopAfter(size_t seen) {
    if (!program->runUntil([&] { return stops().size() > seen; })) return "(none) " + told();
    return stops()[seen];
  }
  // What the console said last, for a failure's message.
  std::string told() const {
    std::string text;
    const auto& lines = windows->console.lines;
    for (size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i) text += lines[i].text + "\n";
    return text;
  }

  fs::path dir, project;
  std::unique_ptr<Program> program;
  k7m::native::WindowSet* windows = nullptr;
};

std::string hex4(uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", unsigned(value & 0xFFFF));
  return text;
}

// What the profiler's report names wrong, taking `ran`'s names as right:
// each routine's, and each hot line's that `ran` names; and whether the
// three routines main calls were recorded.
std::string misnamedIn(Program& program, k7m::native::ProfilerWindow& profiler, const k7m::native::DebugSymbols& ran) {
  profiler.dirty = true;
  std::string wrong;
  if (!program.frames(3)) return std::string("no frames");
  size_t named = 0;
  for (const auto& function : profiler.model.functions) {
    if (function.address == k7m::native::ProfileModel::NONE) continue;
    const std::string place = ran.placeName(function.address);
    const std::string right = place.empty() ? profiler.formatAddress(function.address) : place;
    if (profiler.name(function.address) != right) wrong += profiler.name(function.address) + " for " + right + "; ";
    for (const char* routine : {"_sum", "_leaf", "_waste"})
      if (right == routine) ++named;
  }
  for (const auto& line : profiler.hotLines) {
    const std::string right = ran.placeName(line.address);
    if (!right.empty() && line.name != right) wrong += "hot " + line.name + " for " + right + "; ";
  }
  if (named != 3) wrong += std::to_string(named) + " of the three routines main calls recorded; ";
  return wrong;
}

}  // namespace

// `bp w _guard` and `bp _sum` typed in the console, and _main typed in the
// CPU Debugger's Breakpoints panel, each cover the one place their name has
// after every build, whether the build moved it down or up: the program
// stops at the new _main, then at sum(), then at the write to _guard, each
// told as its own, each counted afresh; nothing stops it at the old places,
// or at the other variables the old and the new place of a name enclose.
TEST(Rebuilt, BreakpointsTypedWithNamesCoverWhatTheNamesCoverAfterEachBuild) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  if (!haveCl65()) GTEST_SKIP() << "cl65 (Debian's cc65) is not installed";
  RebuiltWorkbench bench("rebuilt-breakpoints");
  writeRebuiltProgram(bench.project, 4, 48);
  ASSERT_TRUE(bench.open("ShowConsole=1\nShowCpuDebugger=1\n"));
  ASSERT_TRUE(bench.buildAndRun("Console")) << bench.windows->develop.message << "\n" << bench.windows->develop.output;
  const auto& items = bench.windows->breakpoints.items;

  bench.clickConsole();
  bench.typeLine("bp w _guard");
  ASSERT_EQ(bench.stopAfter(0).rfind("Write " + hex4(bench.address("_guard")), 0), 0u) << bench.stopAfter(0);
  bench.typeLine("bp _sum");
  // The panel's field, reached through the X server, takes _main.
  bench.windows->cpu.panelTab = 0;
  ASSERT_TRUE(bench.program->frames(3));
  const ImGuiWindow* panel = nullptr;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::strstr(w->Name, "CPU Debugger/##panelbody") == w->Name &&
        std::strchr(w->Name + std::strlen("CPU Debugger/"), '/') == nullptr)
      panel = w;
  ASSERT_NE(panel, nullptr);
  // The field stands after the kinds' segmented control, 260 points wide.
  const ImVec2 field = panel->DC.CursorStartPos + ImVec2(260.0f + 8.0f + 40.0f, ImGui::GetFrameHeight() * 0.5f);
  ASSERT_EQ(clickThroughX(*bench.program, field, Reach::Hand), 0);
  ASSERT_TRUE(bench.program->runUntil([&] { return ImGui::GetActiveID() == ImHashStr("##address", 0, panel->ID); }))
      << "the panel's field took no keys";
  bench.typeLine("_main");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].startName, "_main");

  struct Build {
    const char* what;
    int steps, pad;
  };
  uint32_t guard = bench.address("_guard"), sum = bench.address("_sum"), main = bench.address("_main");
  for (const Build& build : {Build{"moved down", 0, 2}, Build{"moved up", 8, 96}}) {
    SCOPED_TRACE(build.what);
    writeRebuiltProgram(bench.project, build.steps, build.pad);
    const size_t seen = bench.stops().size();
    ASSERT_TRUE(bench.buildAndRun("CPU Debugger"))
        << bench.windows->develop.message << "\n" << bench.windows->develop.output;
    const uint32_t newGuard = bench.address("_guard"), newSum = bench.address("_sum"), newMain = bench.address("_main");
    if (std::string(build.what) == "moved down") {
      ASSERT_LT(newGuard, guard);
      ASSERT_LT(newSum, sum);
      ASSERT_LT(newMain, main);
    } else {
      ASSERT_GT(newGuard, guard);
      ASSERT_GT(newSum, sum);
      ASSERT_GT(newMain, main);
    }
    guard = newGuard, sum = newSum, main = newMain;
    ASSERT_EQ(items.size(), 3u);
    const uint32_t places[3] = {guard, sum, main};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(items[i].start, places[i]) << i;
      EXPECT_EQ(items[i].end, places[i]) << i;
      EXPECT_FALSE(items[i].nameLost) << i;
    }
    // The start-up clears the variables, calls main, which calls sum and
    // then sets guard; each stop counted on the breakpoint it names, from
    // nothing. Continue is pressed by its key.
    struct Stop {
      std::string told;
      uint32_t hits[3];
    };
    const Stop expected[] = {
        {"Write " + hex4(guard) + " \xE2\x86\x90 $00", {1, 0, 0}},
        {"Breakpoint at " + hex4(main), {1, 0, 1}},
        {"Breakpoint at " + hex4(sum), {1, 1, 1}},
        {"Write " + hex4(guard) + " \xE2\x86\x90 $", {2, 1, 1}},
    };
    for (size_t n = 0; n < std::size(expected); ++n) {
      if (n > 0) {
        ASSERT_TRUE(bench.press("F5"));
      }
      const std::string told = bench.stopAfter(seen + n);
      EXPECT_EQ(told.substr(0, expected[n].told.size()), expected[n].told) << n;
      for (size_t i = 0; i < 3; ++i) EXPECT_EQ(items[i].hits, expected[n].hits[i]) << "stop " << n << ", breakpoint " << i;
    }
    if (std::string(build.what) == "moved down") {
      EXPECT_TRUE(saveDisplayPicture("rebuilt-breakpoints-moved-down"));
    }
  }
}

// A state saved while one build runs keeps that build's names: loaded after
// a rebuild that moved them down, and after one that moved them up, `bp _sum`
// typed in the console stops at the saved build's sum(), not at the bytes
// the latest build's name gives; the Save States window says whose names are
// in use, and the Build window says an earlier build runs, not that the
// program has not started. The next Build and Run puts the latest names
// back. The slot, its Load and the keys go through the X server.
TEST(Rebuilt, AStateKeepsTheNamesOfTheBuildItWasSavedWith) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  if (!haveCl65()) GTEST_SKIP() << "cl65 (Debian's cc65) is not installed";
  RebuiltWorkbench bench("rebuilt-state");
  writeRebuiltProgram(bench.project, 4, 48);
  ASSERT_TRUE(bench.open("ShowConsole=1\nShowCpuDebugger=1\n"));
  // The save states right of the console, over the CPU Debugger.
  const ImGuiViewport* main = ImGui::GetMainViewport();
  const auto placed = bench.program->inFrame;
  bool buildShown = false;
  k7m::native::App* app = bench.program->app.get();
  bench.program->inFrame = [placed, main, app, &buildShown] {
    placed();
    // The CPU Debugger, which a stop brings in front, below the save states'
    // title bar.
    ImGui::SetWindowPos("CPU Debugger", main->WorkPos + ImVec2(10, 60));
    ImGui::SetWindowSize("CPU Debugger", main->WorkSize - ImVec2(20, 70));
    ImGui::SetWindowPos("Save States", main->WorkPos + ImVec2(std::max(360.0f, main->WorkSize.x - 780.0f), 10));
    if (buildShown) app->settings.showBuild = true;
  };
  ASSERT_TRUE(bench.buildAndRun("Console")) << bench.windows->develop.message << "\n" << bench.windows->develop.output;
  k7m::native::SaveStates& states = *bench.program->app->saveStates;
  const k7m::native::Develop& develop = bench.windows->develop;
  const auto& items = bench.windows->breakpoints.items;
  const uint32_t saved = bench.address("_sum");
  ASSERT_NE(saved, 0u);
  // The Save States window, opened by its keys and brought in front by a
  // click on its title: slot 1's card.
  const auto slot = [&bench] { return bench.slotCard(); };
  std::optional<ImVec2> card = slot();
  ASSERT_TRUE(card) << "no Save States window";
  ASSERT_EQ(clickThroughX(*bench.program, *card + ImVec2(116.0f, 90.0f), Reach::Jump), 0);
  ASSERT_TRUE(bench.program->runUntil([&] { return states.store.info("slot-1").has_value(); })) << "nothing saved";
  // Typed after the save: the state has no stop of its own.
  bench.clickConsole();
  bench.typeLine("bp _sum");
  EXPECT_EQ(bench.stopAfter(0).rfind("Breakpoint at " + hex4(saved), 0), 0u) << bench.told();

  struct Build {
    const char* what;
    int steps, pad;
  };
  for (const Build& build : {Build{"moved down", 0, 2}, Build{"moved up", 8, 96}}) {
    SCOPED_TRACE(build.what);
    writeRebuiltProgram(bench.project, build.steps, build.pad);
    const size_t before = bench.stops().size();
    ASSERT_TRUE(bench.buildAndRun("Console")) << develop.message << "\n" << develop.output;
    const uint32_t latest = bench.address("_sum");
    if (std::string(build.what) == "moved down") {
      ASSERT_LT(latest, saved);
    } else {
      ASSERT_GT(latest, saved);
    }
    ASSERT_EQ(items.size(), 1u);
    // The latest build stops at its own sum().
    EXPECT_EQ(bench.stopAfter(before).rfind("Breakpoint at " + hex4(latest), 0), 0u) << bench.told();

    card = slot();
    ASSERT_TRUE(card) << "no Save States window";
    const float frame = ImGui::GetFrameHeight();
    ASSERT_EQ(clickThroughX(*bench.program, *card + ImVec2(116.0f, 78.0f - frame * 0.5f), Reach::Hand), 0);
    ASSERT_TRUE(bench.program->runUntil([&] { return states.noticeText.rfind("Loaded Slot 1", 0) == 0; }))
        << "Load did nothing";
    EXPECT_EQ(states.noticeText, "Loaded Slot 1, with the names of the build it was saved with.");
    if (std::string(build.what) == "moved down") {
      EXPECT_TRUE(saveDisplayPicture("rebuilt-state-loaded"));
    }
    EXPECT_EQ(bench.address("_sum"), saved);
    EXPECT_EQ(items[0].start, saved);
    EXPECT_FALSE(items[0].nameLost);
    const size_t seen = bench.stops().size();
    if (bench.windows->cpu.snap.paused) {
      ASSERT_TRUE(bench.press("F5"));
    }
    EXPECT_EQ(bench.stopAfter(seen).rfind("Breakpoint at " + hex4(saved), 0), 0u) << bench.told();
    ASSERT_TRUE(bench.program->frames(3));
    EXPECT_EQ(develop.status, k7m::native::Develop::Running) << develop.message;
    EXPECT_EQ(develop.message, "Running an earlier build of prog, from Slot 1: Build and Run runs the latest.");
    if (std::string(build.what) == "moved up") {
      buildShown = true;
      ASSERT_TRUE(bench.program->frames(5));
      EXPECT_TRUE(saveDisplayPicture("rebuilt-state-earlier-build"));
      buildShown = false;
      ASSERT_TRUE(bench.program->frames(2));
    }
  }
  // Build and Run brings the latest names back, and its sum() stops.
  const size_t before = bench.stops().size();
  ASSERT_TRUE(bench.buildAndRun("Console")) << develop.message << "\n" << develop.output;
  const uint32_t latest = bench.address("_sum");
  EXPECT_GT(latest, saved);
  EXPECT_EQ(items[0].start, latest);
  EXPECT_EQ(bench.stopAfter(before).rfind("Breakpoint at " + hex4(latest), 0), 0u) << bench.told();
}

// A recording of one build keeps its names when the next builds put other
// routines at its addresses: Routines, Hot Lines and the routine's code,
// through two builds; Record pressed through the X server.
TEST(Rebuilt, ARecordingKeepsTheNamesOfTheBuildItRecorded) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  if (!haveCl65()) GTEST_SKIP() << "cl65 (Debian's cc65) is not installed";
  RebuiltWorkbench bench("rebuilt-recording");
  writeRebuiltProgram(bench.project, 4, 48, "leaf");
  ASSERT_TRUE(bench.open("ShowProfiler=1\n"));
  ASSERT_TRUE(bench.buildAndRun("Profiler")) << bench.windows->develop.message << "\n" << bench.windows->develop.output;
  const uint32_t leaf = bench.address("_leaf");
  ASSERT_NE(leaf, 0u);
  k7m::native::ProfilerWindow& profiler = bench.windows->profiler;
  const ImGuiWindow* window = drawnWindow("Profiler");
  ASSERT_NE(window, nullptr);
  const ImVec2 record = window->DC.CursorStartPos + ImVec2(20.0f, ImGui::GetFrameHeight() * 0.5f);
  for (const bool on : {true, false}) {
    if (!on) {
      ASSERT_TRUE(bench.program->runMachine(0.5));
    }
    ASSERT_EQ(clickThroughX(*bench.program, record, Reach::Jump), 0);
    ASSERT_TRUE(bench.program->runUntil([&] { return profiler.recording == on; })) << "Record did nothing";
  }
  profiler.select(leaf);
  ASSERT_TRUE(bench.program->runUntil([&] { return profiler.codeLines.size() > 1 && !profiler.hotLines.empty(); }));
  // leaf's name, its second line's in Hot Lines, and its code's length.
  const uint32_t second = profiler.codeLines[1].address;
  const auto shown = [&] {
    std::string hot = "(not hot)";
    for (const auto& line : profiler.hotLines)
      if (line.address == second) hot = line.name;
    return profiler.name(leaf) + " " + hot + " " + std::to_string(profiler.codeLines.size());
  };
  const std::string recorded = shown();
  EXPECT_EQ(recorded.rfind("_leaf _leaf+", 0), 0u) << recorded;
  for (const char* next : {"rec", "third"}) {
    SCOPED_TRACE(next);
    writeRebuiltProgram(bench.project, 4, 48, next);
    ASSERT_TRUE(bench.buildAndRun("Profiler")) << bench.windows->develop.message << "\n" << bench.windows->develop.output;
    ASSERT_EQ(bench.address((std::string("_") + next).c_str()), leaf) << "the next build's routine is where leaf was";
    ASSERT_TRUE(bench.program->frames(10));
    profiler.dirty = true;
    ASSERT_TRUE(bench.program->frames(3));
    EXPECT_EQ(shown(), recorded);
  }
  EXPECT_TRUE(saveDisplayPicture("rebuilt-recording-keeps-its-names"));
}

// A recording going on when a state saved by an earlier build is loaded
// names what it recorded by the names of the build that ran: stopped at the
// load, it keeps the latest build's names, and the next recording is named
// by the state's; still going at the Build and Run that brings the latest
// back, it keeps the state's. Every routine and hot line is named as the
// build that ran names it, none as an offset into another build's. Record,
// Save, Load and Build and Run go through the X server.
TEST(Rebuilt, ARecordingAcrossAStateLoadNamesEachBuildByItsOwnNames) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  if (!haveCl65()) GTEST_SKIP() << "cl65 (Debian's cc65) is not installed";
  RebuiltWorkbench bench("rebuilt-recording-state");
  writeRebuiltProgram(bench.project, 4, 48);
  ASSERT_TRUE(bench.open("ShowProfiler=1\n"));
  const ImGuiViewport* main = ImGui::GetMainViewport();
  const auto placed = bench.program->inFrame;
  bench.program->inFrame = [placed, main] {
    placed();
    ImGui::SetWindowPos("Save States", main->WorkPos + ImVec2(std::max(360.0f, main->WorkSize.x - 780.0f), 10));
  };
  const k7m::native::Develop& develop = bench.windows->develop;
  k7m::native::SaveStates& states = *bench.program->app->saveStates;
  k7m::native::ProfilerWindow& profiler = bench.windows->profiler;
  ASSERT_TRUE(bench.buildAndRun("Profiler")) << develop.message << "\n" << develop.output;
  const k7m::native::DebugSymbols saved = bench.windows->cpu.symbols;
  std::optional<ImVec2> card = bench.slotCard();
  ASSERT_TRUE(card) << "no Save States window";
  ASSERT_EQ(clickThroughX(*bench.program, *card + ImVec2(116.0f, 90.0f), Reach::Jump), 0);
  ASSERT_TRUE(bench.program->runUntil([&] { return states.store.info("slot-1").has_value(); })) << "nothing saved";

  // The latest build moves every routine after waste() down.
  writeRebuiltProgram(bench.project, 0, 2);
  ASSERT_TRUE(bench.buildAndRun("Profiler")) << develop.message << "\n" << develop.output;
  const k7m::native::DebugSymbols latest = bench.windows->cpu.symbols;
  for (const char* routine : {"_main", "_sum", "_leaf"})
    ASSERT_LT(latest.resolve(routine, 0xFFFF).value_or(0), saved.resolve(routine, 0xFFFF).value_or(0)) << routine;

  // Record, on the Profiler's header, with the Save States window closed
  // by its keys.
  const auto closeStates = [&] {
    return drawnWindow("Save States") == nullptr ||
           (bench.press("ctrl+shift+s") && bench.program->runUntil([] { return drawnWindow("Save States") == nullptr; }));
  };
  const auto record = [&](bool on) {
    if (!closeStates()) return false;
    const ImGuiWindow* window = drawnWindow("Profiler");
    if (window == nullptr) return false;
    const ImVec2 button = window->DC.CursorStartPos + ImVec2(20.0f, ImGui::GetFrameHeight() * 0.5f);
    return clickThroughX(*bench.program, button, Reach::Jump) == 0 &&
           bench.program->runUntil([&] { return profiler.recording == on; });
  };
  const auto misnamed = [&](const k7m::native::DebugSymbols& ran) {
    return misnamedIn(*bench.program, profiler, ran);
  };

  ASSERT_TRUE(record(true)) << "Record did nothing";
  ASSERT_TRUE(bench.program->runMachine(0.5));
  card = bench.slotCard();
  ASSERT_TRUE(card) << "no Save States window";
  const float frame = ImGui::GetFrameHeight();
  ASSERT_EQ(clickThroughX(*bench.program, *card + ImVec2(116.0f, 78.0f - frame * 0.5f), Reach::Hand), 0);
  ASSERT_TRUE(bench.program->runUntil([&] { return states.noticeText.rfind("Loaded Slot 1", 0) == 0; }))
      << "Load did nothing";
  ASSERT_EQ(states.noticeText, "Loaded Slot 1, with the names of the build it was saved with.");
  ASSERT_EQ(bench.address("_sum"), saved.resolve("_sum", 0xFFFF).value_or(0));
  ASSERT_TRUE(bench.program->runMachine(0.5));
  EXPECT_EQ(misnamed(latest), "") << "recorded before the load";
  EXPECT_FALSE(profiler.recording);
  EXPECT_TRUE(profiler.stoppedAtLoad);
  const double cycles = profiler.recordedCycles;
  ASSERT_TRUE(bench.program->runMachine(0.2));
  profiler.dirty = true;
  ASSERT_TRUE(bench.program->frames(3));
  EXPECT_EQ(profiler.recordedCycles, cycles) << "the state's build is not recorded with the latest's";
  ASSERT_TRUE(closeStates());
  ASSERT_TRUE(bench.program->frames(3));
  EXPECT_TRUE(saveDisplayPicture("rebuilt-recording-stopped-at-the-load"));

  // The next recording, of the state's build, by its names; still going at
  // the Build and Run that brings the latest back.
  ASSERT_TRUE(record(true)) << "Record did nothing";
  EXPECT_FALSE(profiler.stoppedAtLoad);
  ASSERT_TRUE(bench.program->runMachine(0.5));
  EXPECT_EQ(misnamed(saved), "") << "recorded after the load";
  ASSERT_TRUE(bench.buildAndRun("Profiler")) << develop.message << "\n" << develop.output;
  ASSERT_EQ(bench.address("_sum"), latest.resolve("_sum", 0xFFFF).value_or(0));
  ASSERT_TRUE(bench.program->runMachine(0.5));
  EXPECT_FALSE(profiler.recording);
  EXPECT_EQ(misnamed(saved), "") << "recorded until the latest build came back";
}

// A recording going on when a state that kept no names is loaded (saved at
// Applesoft's prompt before any build) stops at the load's hold and keeps
// the names of the build it recorded; the profiler says so, and its tooltip
// why. The names imported are set aside: `bp _sum` typed before is kept
// but not armed, no address of the state's program goes by the build's
// names, and the next recording names routines by their addresses alone,
// until Build and Run brings the names back. Save, Load, Record, the
// pointer over the words, the console's lines and Build and Run go through
// the X server.
TEST(Rebuilt, ARecordingStopsWhereAStateThatKeptNoNamesLoads) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  if (!haveCl65()) GTEST_SKIP() << "cl65 (Debian's cc65) is not installed";
  RebuiltWorkbench bench("rebuilt-unnamed-state");
  writeRebuiltProgram(bench.project, 4, 48);
  ASSERT_TRUE(bench.open("ShowProfiler=1\nShowConsole=1\n"));
  const ImGuiViewport* main = ImGui::GetMainViewport();
  k7m::native::App* app = bench.program->app.get();
  bench.program->inFrame = [main, app] {
    ImGui::SetWindowPos("Console", main->WorkPos + ImVec2(10, 10));
    ImGui::SetWindowSize("Console", ImVec2(330, main->WorkSize.y - 20));
    ImGui::SetWindowPos("Save States", main->WorkPos + ImVec2(std::max(360.0f, main->WorkSize.x - 780.0f), 10));
    // At its least width against the main window's right edge, where it
    // stays put; the CPU Debugger, which the stop opens, below it.
    const float right = std::max(10.0f, main->WorkSize.x - 770.0f);
    ImGui::SetWindowPos("Profiler", main->WorkPos + ImVec2(right, 60));
    ImGui::SetWindowSize("Profiler", ImVec2(760, main->WorkSize.y - 180));
    ImGui::SetWindowPos("CPU Debugger", main->WorkPos + ImVec2(right, main->WorkSize.y - 110));
    ImGui::SetWindowSize("CPU Debugger", ImVec2(760, 100));
    app->settings.showBuild = false;
  };
  ASSERT_TRUE(bench.program->frames(3));
  const k7m::native::Develop& develop = bench.windows->develop;
  k7m::native::SaveStates& states = *app->saveStates;
  k7m::native::ProfilerWindow& profiler = bench.windows->profiler;
  const auto& items = bench.windows->breakpoints.items;
  // Saved at the prompt, no build's names imported; the keys are the
  // workbench's once the console's title is clicked.
  ASSERT_TRUE(bench.windows->cpu.symbols.importedMark.empty());
  const ImGuiWindow* console = drawnWindow("Console");
  ASSERT_NE(console, nullptr);
  ASSERT_EQ(clickThroughX(*bench.program, console->Pos + ImVec2(console->Size.x * 0.5f, 8.0f), Reach::Jump), 0);
  ASSERT_TRUE(bench.program->frames(3));
  std::optional<ImVec2> card = bench.slotCard();
  ASSERT_TRUE(card) << "no Save States window";
  ASSERT_EQ(clickThroughX(*bench.program, *card + ImVec2(116.0f, 90.0f), Reach::Jump), 0);
  ASSERT_TRUE(bench.program->runUntil([&] { return states.store.info("slot-1").has_value(); })) << "nothing saved";
  ASSERT_TRUE(bench.press("ctrl+shift+s"));
  ASSERT_TRUE(bench.program->runUntil([] { return drawnWindow("Save States") == nullptr; }));

  ASSERT_TRUE(bench.buildAndRun("Console")) << develop.message << "\n" << develop.output;
  const k7m::native::DebugSymbols built = bench.windows->cpu.symbols;
  const uint32_t sum = bench.address("_sum");
  ASSERT_NE(sum, 0u);
  bench.clickConsole();
  bench.typeLine("bp _sum");
  ASSERT_EQ(bench.stopAfter(0).rfind("Breakpoint at " + hex4(sum), 0), 0u) << bench.told();
  bench.typeLine("bx 1");
  bench.typeLine("g");
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(bench.program->runUntil([&] { return !bench.windows->cpu.snap.paused; }));

  // Record, on the Profiler's header, its title clicked first.
  const auto record = [&](bool on) {
    const ImGuiWindow* window = drawnWindow("Profiler");
    if (window == nullptr ||
        clickThroughX(*bench.program, window->Pos + ImVec2(window->Size.x * 0.5f, 8.0f), Reach::Jump) != 0 ||
        !bench.program->runUntil([] { return !ImGui::GetIO().WantTextInput; }) || !bench.program->frames(2))
      return false;
    const ImVec2 button = window->DC.CursorStartPos + ImVec2(20.0f, ImGui::GetFrameHeight() * 0.5f);
    return clickThroughX(*bench.program, button, Reach::Jump) == 0 &&
           bench.program->runUntil([&] { return profiler.recording == on; });
  };
  ASSERT_TRUE(record(true)) << "Record did nothing";
  ASSERT_TRUE(bench.program->runMachine(0.5));

  card = bench.slotCard();
  ASSERT_TRUE(card) << "no Save States window";
  const float frame = ImGui::GetFrameHeight();
  ASSERT_EQ(clickThroughX(*bench.program, *card + ImVec2(116.0f, 78.0f - frame * 0.5f), Reach::Hand), 0);
  ASSERT_TRUE(bench.program->runUntil([&] { return states.noticeText.rfind("Loaded Slot 1", 0) == 0; }))
      << "Load did nothing";
  EXPECT_EQ(states.noticeText,
            "Loaded Slot 1, which kept no names: the latest build's are set aside until the next Build and Run.");
  ASSERT_TRUE(bench.program->runMachine(0.3));
  // The recording stopped at the load, named as the build it recorded names it.
  EXPECT_FALSE(profiler.recording);
  EXPECT_TRUE(profiler.stoppedAtLoad);
  EXPECT_EQ(misnamedIn(*bench.program, profiler, built), "") << "recorded before the load";
  const double cycles = profiler.recordedCycles;
  ASSERT_TRUE(bench.program->runMachine(0.2));
  profiler.dirty = true;
  ASSERT_TRUE(bench.program->frames(3));
  EXPECT_EQ(profiler.recordedCycles, cycles) << "the state's program is recorded with the build's";
  // Nothing of the state's program goes by the build's names.
  EXPECT_FALSE(bench.windows->cpu.symbols.resolve("_sum", 0xFFFF).has_value());
  EXPECT_EQ(bench.windows->cpu.symbols.placeName(sum), "");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].nameLost);
  EXPECT_EQ(develop.status, k7m::native::Develop::Idle);
  EXPECT_EQ(develop.message, "The machine runs Slot 1, saved with no build's names: Build and Run runs prog.");

  // The words, and their tooltip under the pointer, moved there through the
  // X server: sought rightwards along the header from Record.
  ASSERT_TRUE(bench.press("ctrl+shift+s"));
  ASSERT_TRUE(bench.program->runUntil([] { return drawnWindow("Save States") == nullptr; }));
  const ImGuiWindow* window = drawnWindow("Profiler");
  ASSERT_NE(window, nullptr);
  // The words as drawn, without the spaces between them.
  EXPECT_NE(bench.program->wordsDrawnIn("Profiler").find("Stoppedatthestate'sload"), std::string::npos)
      << bench.program->wordsDrawnIn("Profiler");
  const std::string why = "thestatekeptnone,soarecordingofitnamesitsroutinesbytheiraddresses";
  const auto told = [&] {
    return tooltipShown() != nullptr && bench.program->wordsDrawnIn("##Tooltip_00").find(why) != std::string::npos;
  };
  ImVec2 words = window->DC.CursorStartPos + ImVec2(60.0f, ImGui::GetFrameHeight() * 0.5f);
  bool found = false;
  for (; words.x < window->Rect().Max.x && !found; words.x += 12.0f) {
    SDL_WarpMouseGlobal(static_cast<int>(words.x), static_cast<int>(words.y));
    ASSERT_TRUE(bench.program->frames(2));
    found = told();
  }
  ASSERT_TRUE(found) << "no tooltip says why";
  ASSERT_EQ(pointerThroughX(*bench.program, words - ImVec2(12.0f, 0.0f)), 0) << "xdotool could not move the pointer";
  ASSERT_TRUE(bench.program->runUntil([] { return tooltipShown() != nullptr; })) << "no tooltip came";
  EXPECT_TRUE(told()) << bench.program->wordsDrawnIn("##Tooltip_00");
  ASSERT_TRUE(drawnAsItStands(*bench.program));
  EXPECT_TRUE(saveDisplayPicture("rebuilt-recording-stopped-at-an-unnamed-load"));

  // The next recording, of the state's program: by addresses alone.
  ASSERT_TRUE(record(true)) << "Record did nothing";
  EXPECT_FALSE(profiler.stoppedAtLoad);
  ASSERT_TRUE(bench.program->runMachine(0.5));
  profiler.dirty = true;
  ASSERT_TRUE(bench.program->frames(3));
  std::string named;
  for (const auto& function : profiler.model.functions)
    if (profiler.name(function.address).rfind('_', 0) == 0) named += profiler.name(function.address) + " ";
  for (const auto& line : profiler.hotLines)
    if (line.name.rfind('_', 0) == 0) named += "hot " + line.name + " ";
  EXPECT_EQ(named, "") << "the build's names given to the state's program";

  // Build and Run brings the names back, and the breakpoint on them.
  ASSERT_TRUE(bench.buildAndRun("Console")) << develop.message << "\n" << develop.output;
  EXPECT_EQ(bench.address("_sum"), sum);
  EXPECT_FALSE(items[0].nameLost);
  EXPECT_EQ(items[0].start, sum);
  EXPECT_EQ(develop.status, k7m::native::Develop::Running) << develop.message;
}

// A request the display server refuses, as one for a window another program
// has just dropped (a drag's source gone before the answer to it), is
// logged, and the program goes on; Xlib by itself would end it.
TEST(Program, ARequestTheDisplayServerRefusesIsLoggedAndTheProgramGoesOn) {
  const fs::path dir = freshFolder("x-error");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  ASSERT_TRUE(program.frames(3));
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(program.shell->window(), &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    GTEST_SKIP() << "not on X";
  Display* x = info.info.x11.display;
  const Window gone = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(x, gone);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = gone;
  event.xclient.message_type = XInternAtom(x, "XdndStatus", False);
  event.xclient.format = 32;
  ::testing::internal::CaptureStderr();
  XSendEvent(x, gone, False, NoEventMask, &event);
  XFlush(x);
  // The refusal comes back while the program reads its events.
  const bool ran = program.frames(5);
  XSync(x, False);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ran);
  EXPECT_NE(logged.find("Tessan: the display server refused a request (BadWindow"), std::string::npos) << logged;
  EXPECT_NE(logged.find("X_SendEvent"), std::string::npos) << logged;
  EXPECT_TRUE(program.frames(3));
}

namespace {

// A file manager's drag, through the X server as the XDND protocol has it:
// the source holds the pointer while a hand carries it over the window,
// tells the window where the pointer is, drops, and hands the files over
// through its selection once the window asks for them.
class XdndSource {
 public:
  XdndSource() {
    x = XOpenDisplay(nullptr);
    if (x == nullptr) return;
    root = DefaultRootWindow(x);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    source = XCreateWindow(x, root, 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, CWOverrideRedirect,
                           &attributes);
    XMapWindow(x, source);
    for (const char* name : {"XdndSelection", "XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop", "XdndFinished",
                             "XdndActionCopy", "text/uri-list"})
      atoms[name] = XInternAtom(x, name, False);
    XSync(x, False);
  }
  ~XdndSource() {
    if (x == nullptr) return;
    XUngrabPointer(x, CurrentTime);
    XDestroyWindow(x, source);
    XCloseDisplay(x);
  }
  XdndSource(const XdndSource&) = delete;
  XdndSource& operator=(const XdndSource&) = delete;

  // Drags `paths` from where the pointer stands to `at` on the desktop and
  // drops them on the X window `target`; why not, when it could not.
  std::string drop(Program& program, unsigned long target, ImVec2 at, const std::vector<fs::path>& paths) {
    if (x == nullptr) return "no X display";
    list.clear();
    for (const fs::path& path : paths) list += "file://" + path.string() + "\r\n";
    accepted = finished = statusSeen = false;
    if (XGrabPointer(x, source, False, ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync, None,
                     None, CurrentTime) != GrabSuccess)
      return "the pointer could not be held";
    XSetSelectionOwner(x, atoms["XdndSelection"], source, CurrentTime);
    XSync(x, False);
    if (xdotool(program, {"mousemove", pixel(at.x), pixel(at.y)}) != 0) return "xdotool could not move the pointer";
    send(target, "XdndEnter", {static_cast<long>(source), 5L << 24, static_cast<long>(atoms["text/uri-list"]), 0, 0});
    const long where = (std::lround(at.x) << 16) | std::lround(at.y);
    send(target, "XdndPosition",
         {static_cast<long>(source), 0, where, CurrentTime, static_cast<long>(atoms["XdndActionCopy"])});
    if (!program.runUntil([this] { return serve(), statusSeen; })) return "the window did not answer where it was";
    if (!accepted) return "the window turned the drag down";
    send(target, "XdndDrop", {static_cast<long>(source), 0, CurrentTime, 0, 0});
    if (!program.runUntil([this] { return serve(), finished; })) return "the window did not finish the drop";
    XUngrabPointer(x, CurrentTime);
    XSync(x, False);
    return {};
  }

 private:
  void send(unsigned long target, const char* type, std::vector<long> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = atoms[type];
    event.xclient.format = 32;
    for (size_t i = 0; i < data.size() && i < 5; ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(x, target, False, NoEventMask, &event);
    XFlush(x);
  }
  // Answers what the window asked of the source.
  void serve() {
    while (XPending(x) > 0) {
      XEvent event;
      XNextEvent(x, &event);
      if (event.type == ClientMessage && event.xclient.message_type == atoms["XdndStatus"]) {
        statusSeen = true;
        accepted = (event.xclient.data.l[1] & 1) != 0;
      } else if (event.type == ClientMessage && event.xclient.message_type == atoms["XdndFinished"]) {
        finished = true;
      } else if (event.type == SelectionRequest) {
        const XSelectionRequestEvent& asked = event.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = asked.requestor;
        reply.xselection.selection = asked.selection;
        reply.xselection.target = asked.target;
        reply.xselection.time = asked.time;
        reply.xselection.property = None;
        if (asked.target == atoms["text/uri-list"]) {
          XChangeProperty(x, asked.requestor, asked.property, asked.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
          reply.xselection.property = asked.property;
        }
        XSendEvent(x, asked.requestor, False, NoEventMask, &reply);
        XFlush(x);
      }
    }
  }

  Display* x = nullptr;
  Window root = None, source = None;
  std::map<std::string, Atom> atoms;
  std::string list;
  bool statusSeen = false, accepted = false, finished = false;
};

}  // namespace

// Files dragged from a file manager through the X server and dropped on the
// main window: the disk goes into the drive whose card is under the pointer
// (the pointer, held by the drag, came from outside the window), disks of
// one kind dropped together fill both drives from the one aimed at, and what
// no drive takes is told.
TEST(Aimed, FilesDroppedThroughTheXServerGoWhereAimed) {
  if (std::getenv("TESSAN_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "made for a display with a window manager";
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("aimed-xdnd");
  for (const char* name : {"One.dsk", "Two.dsk", "Three.dsk"}) {
    fs::copy_file(master, dir / name);
    fs::permissions(dir / name, fs::perms::owner_write, fs::perm_options::add);
  }
  { std::ofstream(dir / "Notes.txt") << "hello"; }
  writeSettings(dir, "MainWindow=20,40,840,720\nMainWindowMaximised=0\nShowDiskDrives=1\n");
  Program program(dir);
  ASSERT_TRUE(program.opened) << program.shell->error();
  App& app = *program.app;
  k7m::native::DiskDrives& drives = *app.media.diskDrives;
  ASSERT_TRUE(program.settle());
  ASSERT_TRUE(program.runUntil([&] { return drives.driveAt(drives.cardRects[1][0] + ImVec2(4, 4)) == 1; }))
      << "the drive cards were not drawn";
  const unsigned long target = xWindowOf(program.shell->window());
  ASSERT_NE(target, 0u) << "not on X";
  const auto middle = [&](int card) { return (drives.cardRects[card][0] + drives.cardRects[card][1]) * 0.5f; };
  const ImGuiViewport* main = ImGui::GetMainViewport();
  const ImVec2 outside = main->Pos + main->Size + ImVec2(60, 30);
  const auto emptyDrives = [&] {
    for (int unit = 0; unit < 2; ++unit)
      if (drives.hasDisk(unit)) drives.eject(unit);
    return program.frames(3);
  };

  struct Case {
    std::vector<fs::path> paths;
    int aimedAt;
    std::string drive1, drive2;
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {{dir / "One.dsk"}, 1, "", "One.dsk", {}},
      {{dir / "One.dsk"}, 0, "One.dsk", "", {}},
      {{dir / "One.dsk", dir / "Two.dsk"}, 1, "Two.dsk", "One.dsk", {}},
      {{dir / "Notes.txt", dir / "One.dsk", dir / "Two.dsk", dir / "Three.dsk"},
       0,
       "One.dsk",
       "Two.dsk",
       {"Notes.txt is not a disk image", "Three.dsk was not put in a drive: both drives took disks opened with it."}},
  };
  XdndSource source;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths.size() == 1 ? c.paths[0].filename().string() + " on drive " + std::to_string(c.aimedAt + 1)
                                     : std::to_string(c.paths.size()) + " files");
    ASSERT_TRUE(emptyDrives());
    app.dialogs.openRefusals.clear();
    // The drag starts away from the program's windows, in a file manager.
    ASSERT_EQ(xdotool(program, {"mousemove", pixel(outside.x), pixel(outside.y)}), 0)
        << "xdotool could not move the pointer (scripts/setup.sh installs it)";
    ASSERT_TRUE(program.frames(3));
    const std::string failed = source.drop(program, target, middle(c.aimedAt), c.paths);
    ASSERT_EQ(failed, "");
    EXPECT_TRUE(program.runUntil([&] {
      return drives.shownName(0) == c.drive1 && drives.shownName(1) == c.drive2 &&
             app.dialogs.openRefusals.size() == c.told.size();
    })) << "drive 1 holds \"" << drives.shownName(0) << "\", drive 2 \"" << drives.shownName(1) << "\"; told "
        << ::testing::PrintToString(app.dialogs.openRefusals);
    EXPECT_EQ(app.dialogs.openRefusals, c.told);
    ASSERT_TRUE(program.frames(5));
    if (!c.told.empty()) {
      program.screenshot("aimed-xdnd-told");
      program.dismiss();
    }
  }
}

// WOZ disks in every kind of drive the IIgs has, one marked write-protected
// in its file, one left alone in drive 2: quit and start again, and the
// resumed session asks nothing, every file as it was.
TEST(Program, QuitAndStartAgainWithWozDisksAsksNothing) {
  if (!k7m::isMachineRunnable(MachineId::AppleIIgs)) GTEST_SKIP() << "missing IIgs firmware";
  const fs::path dir = freshFolder("woz-resume");
  std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=apple2gs\nShowDiskDrives=1\n";
  std::vector<std::string> files;
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"disks/dos33-master-woz2.woz", "One.woz"},
           {"disks/prodos-flux-woz21.woz", "Two.woz"},
           {"disks/iigs-system-35.woz", "System.woz"}}) {
    const fs::path source = tessan::test::testdataPath(from);
    TESSAN_REQUIRE_FILE(source);
    files.push_back(writableCopy(source, dir / to).string());
  }
  // The second marked write-protected in its INFO chunk, its checksum
  // cleared as writers that keep none leave it.
  std::vector<uint8_t> marked = *tessan::test::readBytes(files[1]);
  marked[22] = 1;
  std::fill_n(marked.begin() + 8, 4, uint8_t{0});
  ASSERT_TRUE(k7m::native::writeFile(files[1], marked.data(), marked.size()));
  {
    Program program(dir, files);
    ASSERT_TRUE(program.opened) << program.shell->error();
    auto& media = program.app->media;
    ASSERT_TRUE(program.runUntil([&] {
      return media.diskDrives->filePath(0) && media.diskDrives->filePath(1) && media.disk35Drives->filePath(0);
    }));
    EXPECT_EQ(*media.diskDrives->filePath(1), files[1]);
    EXPECT_TRUE(media.diskDrives->drives[1].locked);
    ASSERT_TRUE(program.runMachine(2.0));
    program.shell->requestQuit();
    EXPECT_FALSE(program.frames(3)) << ::testing::PrintToString(popupsShown());
  }
  std::vector<std::vector<uint8_t>> left;
  for (const std::string& file : files) left.push_back(*tessan::test::readBytes(file));
  EXPECT_EQ(left[1], marked);
  Program again(dir);
  ASSERT_TRUE(again.opened) << again.shell->error();
  auto& media = again.app->media;
  ASSERT_TRUE(again.runUntil([&] { return media.diskDrives->filePath(0) && media.disk35Drives->filePath(0); }))
      << media.diskDrives->errorText << media.disk35Drives->errorText;
  EXPECT_EQ(media.diskDrives->filePath(0), files[0]);
  EXPECT_EQ(media.diskDrives->filePath(1), files[1]);
  EXPECT_EQ(media.disk35Drives->filePath(0), files[2]);
  ASSERT_TRUE(again.runMachine(1.0));
  ASSERT_TRUE(again.frames(5));
  EXPECT_TRUE(popupsShown().empty()) << ::testing::PrintToString(popupsShown());
  for (int drive = 0; drive < 2; ++drive) {
    EXPECT_FALSE(media.diskDrives->heldBack(drive));
    EXPECT_FALSE(media.diskDrives->fileBehind(drive, ImGui::GetTime()));
  }
  EXPECT_FALSE(media.disk35Drives->heldBack(0));
  again.screenshot("program-woz-resumed");
  again.shell->requestQuit();
  EXPECT_FALSE(again.frames(3)) << ::testing::PrintToString(popupsShown());
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(*tessan::test::readBytes(files[i]), left[i]) << files[i];
}

// While the program was not running, another program renamed another disk
// over the disk's file, or wrote into the file, or removed it. The resumed
// session asks as it asks when that happens while it runs, and the file is
// left as the other program left it.
TEST(Program, AResumeAfterAnotherProgramChangedTheDiskFileAsksAboutIt) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  enum class Change { RenamedOver, WrittenInto, Removed };
  for (const Change change : {Change::RenamedOver, Change::WrittenInto, Change::Removed}) {
    SCOPED_TRACE(int(change));
    const fs::path dir = freshFolder("changed-away-" + std::to_string(int(change)));
    std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=apple2e\nShowDiskDrives=1\n";
    const fs::path work = writableCopy(master, dir / "Work.dsk");
    {
      Program program(dir, {work.string()});
      ASSERT_TRUE(program.opened) << program.shell->error();
      ASSERT_TRUE(program.runUntil([&] { return program.app->media.diskDrives->filePath(0).has_value(); }));
      ASSERT_TRUE(program.runMachine(1.0));
      program.shell->requestQuit();
      EXPECT_FALSE(program.frames(3)) << ::testing::PrintToString(popupsShown());
    }
    std::vector<uint8_t> other = *tessan::test::readBytes(work);
    std::fill_n(other.begin() + 4096 * 30, 256, uint8_t{0x6B});
    // Dated before the session was kept, as a copy keeping its time is.
    const auto earlier = fs::last_write_time(work) - std::chrono::hours(1);
    switch (change) {
      case Change::RenamedOver:
        ASSERT_TRUE(k7m::native::writeFile((dir / "other").string(), other.data(), other.size()));
        fs::last_write_time(dir / "other", earlier);
        fs::rename(dir / "other", work);
        break;
      case Change::WrittenInto: {
        std::fstream file(work, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(4096 * 30);
        file.write(reinterpret_cast<const char*>(other.data() + 4096 * 30), 256);
        file.close();
        fs::last_write_time(work, earlier);
        break;
      }
      case Change::Removed:
        fs::remove(work);
        break;
    }
    Program again(dir);
    ASSERT_TRUE(again.opened) << again.shell->error();
    const std::string title = change == Change::Removed ? "File No Longer There" : "Changed by Another Program";
    ASSERT_TRUE(again.runUntil([&] { return popupsShown() == std::vector<std::string>{title}; }))
        << ::testing::PrintToString(popupsShown()) << " " << again.app->media.diskDrives->errorText;
    EXPECT_EQ(again.app->media.diskDrives->filePath(0), work.string());
    EXPECT_FALSE(again.app->media.diskDrives->heldBack(0));
    ASSERT_TRUE(again.runMachine(1.0));
    ASSERT_TRUE(again.frames(3));
    EXPECT_EQ(popupsShown(), std::vector<std::string>{title});
    if (change == Change::Removed) {
      EXPECT_FALSE(fs::exists(work));
    } else {
      EXPECT_EQ(*tessan::test::readBytes(work), other);
    }
    again.screenshot(change == Change::Removed ? "program-resumed-file-gone" : "program-resumed-file-changed");
    // Escape leaves the disk in the drive; the quit then names it.
    again.key(SDL_SCANCODE_ESCAPE, true);
    again.key(SDL_SCANCODE_ESCAPE, false);
    ASSERT_TRUE(again.frames(3));
    EXPECT_TRUE(popupsShown().empty());
    again.shell->requestQuit();
    ASSERT_TRUE(again.frames(3));
    EXPECT_EQ(again.app->dialogs.quitUnsaved, std::vector<std::string>{"Work.dsk"});
  }
}

// The first picture the main window shows is a whole one: the menus in their
// bar and the machine's screen in its place (when it is shown), never the
// frames the program makes before it has laid them out.
TEST(Program, TheFirstPictureShownIsWhole) {
  for (const bool screenShown : {true, false}) {
    SCOPED_TRACE(screenShown ? "the screen shown" : "the screen switched off");
    const fs::path dir = freshFolder(std::string("first-picture-") + (screenShown ? "screen" : "no-screen"));
    std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=apple2e\nShowScreen=" << int(screenShown)
                                      << "\n";
    Program program(dir);
    ASSERT_TRUE(program.opened) << program.shell->error();
    struct Drawn {
      uint64_t frame = 0;
      bool screen = false;
      std::string text;
    };
    std::optional<Drawn> first;
    program.whenDrawn = [&] {
      if (first) return;
      first = Drawn{program.shell->framesMade(), false, program.loggedText};
      const char* name = program.app->screen.windowName;
      const ImGuiWindow* window = name != nullptr ? ImGui::FindWindowByName(name) : nullptr;
      first->screen = window != nullptr && window->Active && !window->Hidden && window->Size.y > 100;
    };
    program.pictureName = screenShown ? "program-first-picture" : "program-first-picture-no-screen";
    ASSERT_TRUE(program.runUntil([&] {
      program.logText = true;
      return first.has_value();
    }));
    EXPECT_EQ(first->screen, screenShown) << "frame " << first->frame;
    for (const char* shown : {"[ File ]", "[ Help ]"})
      EXPECT_NE(first->text.find(shown), std::string::npos) << "frame " << first->frame << " lacks " << shown
                                                            << ":\n" << first->text;
  }
}

// Both drives' files changed while the program was not running: each disk
// is asked about in turn, and each click answers for its own disk only.
TEST(Program, AResumeAsksAboutEachDiskWhoseFileAnotherProgramChanged) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  enum Answer { Overwrite = 0, Reload = 2 };
  struct Case {
    bool oneRemoved;
    Answer one, two;
  };
  for (const Case c : {Case{false, Reload, Overwrite}, Case{true, Overwrite, Reload}}) {
    SCOPED_TRACE(c.oneRemoved ? "drive 1's file removed" : "drive 1's file written into");
    const fs::path dir = freshFolder(std::string("changed-away-both-") + (c.oneRemoved ? "gone" : "written"));
    std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=apple2e\nShowDiskDrives=1\n";
    const std::vector<fs::path> files{writableCopy(master, dir / "One.dsk"), writableCopy(master, dir / "Two.dsk")};
    {
      Program program(dir, {files[0].string(), files[1].string()});
      ASSERT_TRUE(program.opened) << program.shell->error();
      auto& drives = *program.app->media.diskDrives;
      ASSERT_TRUE(program.runUntil([&] { return drives.filePath(0) && drives.filePath(1); }));
      // Booted and still, so that no answer waits for the drive.
      ASSERT_TRUE(program.runUntilShown("DOS VERSION 3.3")) << program.screenText();
      ASSERT_TRUE(program.runMachine(2.0));
      program.shell->requestQuit();
      EXPECT_FALSE(program.frames(3)) << ::testing::PrintToString(popupsShown());
    }
    const std::vector<uint8_t> kept = *tessan::test::readBytes(files[1]);
    std::vector<std::vector<uint8_t>> other(2);
    for (int drive = 0; drive < 2; ++drive) {
      other[drive] = kept;
      std::fill_n(other[drive].begin() + 4096 * 30, 256, uint8_t(0x6B + drive));
      if (drive == 0 && c.oneRemoved) {
        fs::remove(files[0]);
        continue;
      }
      const auto earlier = fs::last_write_time(files[drive]) - std::chrono::hours(1);
      ASSERT_TRUE(k7m::native::writeFile(files[drive].string(), other[drive].data(), other[drive].size()));
      fs::last_write_time(files[drive], earlier);
    }
    Program again(dir);
    ASSERT_TRUE(again.opened) << again.shell->error();
    auto& drives = *again.app->media.diskDrives;
    for (int drive = 0; drive < 2; ++drive) {
      SCOPED_TRACE("question about drive " + std::to_string(drive + 1));
      const std::string title =
          drive == 0 && c.oneRemoved ? "File No Longer There" : "Changed by Another Program";
      ASSERT_TRUE(again.runUntil([&] { return popupsShown() == std::vector<std::string>{title}; }))
          << ::testing::PrintToString(popupsShown()) << " " << drives.errorText;
      ASSERT_TRUE(again.frames(3));
      const std::string name = files[drive].filename().string();
      const std::string shown = again.frameText();
      EXPECT_NE(shown.find(name + ", the disk in drive " + std::to_string(drive + 1)), std::string::npos) << shown;
      if (drive == 1) again.screenshot(std::string("program-resumed-second-") + (c.oneRemoved ? "after-gone" : "changed"));
      const ImGuiWindow* question = ImGui::GetTopMostPopupModal();
      ASSERT_NE(question, nullptr);
      clickOnTheDesktop(again, questionButton(question, drive == 0 ? c.one : c.two));
    }
    ASSERT_TRUE(again.runUntil([&] {
      return popupsShown().empty() && !drives.drives[0].changedOutside && !drives.drives[1].changedOutside;
    })) << ::testing::PrintToString(popupsShown());
    // Reload keeps the other program's file; Overwrite, or Write It Back for
    // a file removed, puts back the disk the drive holds.
    for (int drive = 0; drive < 2; ++drive)
      EXPECT_TRUE(tessan::test::readBytes(files[drive]) ==
                  ((drive == 0 ? c.one : c.two) == Reload ? other[drive] : kept))
          << files[drive];
    again.shell->requestQuit();
    EXPECT_FALSE(again.frames(3)) << ::testing::PrintToString(popupsShown());
  }
}

// Two disks held back at a resume: Write Back, clicked, lets both go to
// their files.
TEST(Program, WriteBackLetsEveryHeldBackDiskGo) {
  const fs::path master = tessan::test::testdataPath("disks/dos33-system-master.dsk");
  TESSAN_REQUIRE_FILE(master);
  const fs::path dir = freshFolder("held-back-two");
  std::ofstream(dir / "layout.ini") << "[Tessan][Settings]\nMachine=apple2e\nShowDiskDrives=1\n";
  const fs::path one = writableCopy(master, dir / "One.dsk");
  const fs::path two = writableCopy(master, dir / "Two.dsk");
  Program program(dir, {one.string(), two.string()});
  ASSERT_TRUE(program.opened) << program.shell->error();
  k7m::native::DiskDrives& drives = *program.app->media.diskDrives;
  ASSERT_TRUE(program.runUntil([&] { return drives.filePath(0) && drives.filePath(1); }));
  // As a resume leaves two disks whose files lack the last writes.
  for (int drive = 0; drive < 2; ++drive) {
    ASSERT_TRUE(program.app->emulation.withMachine([drive](k7m::host::MachineHost& host) {
      const std::vector<uint8_t> sector(256, uint8_t(0x40 + drive));
      return host.diskController()->getMutableDiskImage(drive)->writeSectorData(4096 * 20, sector.data(), 256);
    }));
    drives.drives[drive].heldBack = true;
  }
  // Quit lists them apart: the next start resumes with them.
  program.shell->requestQuit();
  ASSERT_TRUE(program.frames(3));
  ASSERT_EQ(popupsShown(), std::vector<std::string>{"Quit Tessan?"});
  EXPECT_TRUE(program.app->dialogs.quitUnsaved.empty());
  EXPECT_EQ(program.app->dialogs.quitHeldBack, (std::vector<std::string>{"One.dsk", "Two.dsk"}));
  const std::string shown = program.frameText();
  EXPECT_NE(shown.find("These disks are ahead of their files:"), std::string::npos) << shown;
  EXPECT_NE(shown.find("The next start resumes with them as the machine has them."), std::string::npos) << shown;
  EXPECT_EQ(shown.find("loses"), std::string::npos) << shown;
  program.screenshot("program-quit-held-back");
  program.key(SDL_SCANCODE_ESCAPE, true);
  program.key(SDL_SCANCODE_ESCAPE, false);
  ASSERT_TRUE(program.frames(3));
  ASSERT_TRUE(popupsShown().empty());
  drives.heldBackPending = true;
  ASSERT_TRUE(program.runUntil([] { return popupsShown() == std::vector<std::string>{"Disk Not in Its File"}; }));
  ASSERT_TRUE(program.frames(3));
  const ImGuiWindow* question = ImGui::GetTopMostPopupModal();
  ASSERT_NE(question, nullptr);
  clickOnTheDesktop(program, questionButton(question, 0, 110.0f));
  const std::vector<uint8_t> before = *tessan::test::readBytes(master);
  ASSERT_TRUE(program.runUntil([&] {
    return *tessan::test::readBytes(one) != before && *tessan::test::readBytes(two) != before;
  }));
  EXPECT_FALSE(drives.heldBack(0));
  EXPECT_FALSE(drives.heldBack(1));
}
