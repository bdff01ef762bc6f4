#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <SDL_events.h>
#include <imgui.h>

#include "app/platform/host_services.h"
#include "app/platform/platform.h"
#include "app/platform/single_instance.h"
#include "app/platform/window_placement.h"

struct SDL_Window;
typedef void* SDL_GLContext;

namespace k7m::native {

// The desktop side of the program: the main window with its OpenGL context,
// Dear ImGui with its SDL2 and OpenGL backends, the host services and the
// event loop at the display's rate. What the program does inside a frame
// reaches it through these hooks.
class Shell {
 public:
  struct Hooks {
    // Builds the controller once the Dear ImGui context exists, before the
    // first frame; the controller reads its settings file then.
    std::function<void(std::string settingsDir, Platform platform)> start;
    std::function<void()> frame;  // between the start of a Dear ImGui frame and its rendering
    std::function<bool()> mayQuit;
    std::function<bool()> quitRequested;
    std::function<void()> releaseKeys;
    // Opens paths the user named (on the command line, or through a later
    // start); `answered` is told what could not be opened, once the paths
    // have been tried.
    std::function<void(const std::vector<std::string>& paths, SingleInstance::Answer answered)> openFiles;
    std::function<bool(std::optional<ImVec2> point, const std::vector<std::string>& paths)> dragHover;
    std::function<void(const std::vector<std::string>& paths, std::optional<ImVec2> point)> filesDropped;
    std::function<void()> shutdown;  // the controller's quit sequence, its settings file last
    std::function<void()> destroy;
    // The window's picture is complete and not yet shown; the main window's
    // context is current and the other viewports' windows exist.
    std::function<void()> drawn;
    // Seconds until the next frame is due (0 or less: now; infinity: only
    // an event brings one), told whether events arrived since it last asked
    // and whether the window is hidden or minimised; absent, every turn makes
    // a frame.
    std::function<double(bool input, bool hidden)> untilDraw;
    // After a frame is rendered into Dear ImGui's draw data: whether it is to
    // be drawn on the screen, which keeps its picture otherwise. `forced`
    // when the window needs its picture drawn whatever it holds. Absent,
    // every frame is drawn.
    std::function<bool(bool forced)> show;
    // After a frame is rendered: whether it is a whole picture. The window's
    // first picture waits for one (a few frames at most), the frames that
    // lay the window out before it made one after the other and not drawn.
    // Absent, every frame is whole.
    std::function<bool()> pictureWhole;
    // The user resizes or zooms the main window: the content size the
    // program wants instead of the one given, or false to keep it.
    std::function<bool(float proposedWidth, float proposedHeight, float currentWidth, float currentHeight,
                       float& width, float& height)>
        contentSizeFor;
    std::function<void(bool byWidth)> beginLiveResize;
    std::function<void()> endLiveResize;
    // The main window's frame as the program keeps it: asked once its
    // settings are read, before the window shows; told whenever the window
    // moves, is resized or maximised, and last before the program shuts down.
    std::function<std::optional<MainWindowState>()> savedWindow;
    std::function<void(const MainWindowState& state)> windowChanged;
  };

  explicit Shell(Hooks hooks);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Takes the settings folder, opens the window and builds everything; false
  // with error() when the window or its graphics context cannot be made. When
  // another program already runs on the settings folder, the paths given to
  // openLater are handed to it instead and open() answers false with
  // handedOver() true (or error() when it did not take them).
  bool open();
  bool handedOver() const { return passedOn; }
  // Handles events, sleeping while nothing is due, until one frame has been
  // made (and drawn, when it shows anything new). False once the program is
  // to end.
  bool step();
  // The next frame is drawn whatever it shows (a test's screenshot).
  void drawNextFrame() { forceShow = true; }
  // Frames made and frames drawn on the screen so far.
  uint64_t framesMade() const { return made; }
  uint64_t framesShown() const { return shown; }
  // Runs until the user quits; then shuts down.
  int run();
  void close();

  // Paths given before the first frame (the command line); what cannot be
  // opened is also told on standard error.
  void openLater(std::vector<std::string> paths);
  void requestQuit();  // as the window's close button does
  const std::string& error() const { return failure; }
  SDL_Window* window() const { return sdlWindow; }

 private:
  // False for the events that only wake the loop.
  bool handleEvent(const union SDL_Event& event);
  bool takeEvent(const union SDL_Event& event);
  std::optional<ImVec2> pointerFromMotion() const;
  void passKey(const union SDL_Event& event);
  void spendHeldKeys();
  void windowResized(int width, int height);
  void finishUserResize();
  // The desktop's maximise, or back from it.
  void zoom();
  void toggleFullScreen();
  // Waits for the window manager to tell the main window its frame; false
  // when it did not within a moment.
  bool waitForFrameExtents();
  // Puts the main window where it was last (or where it first opens), on a
  // display that exists, and maximised when it was; keepOnDisplay does the
  // same for where it is now.
  void placeMainWindow(const std::optional<MainWindowState>& saved);
  void keepOnDisplay();
  ScreenRect contentFrame() const;
  void setFrame(const ScreenRect& frame);
  void reportFrame();
  // A later start's paths, on the main thread: the window comes to the front
  // and the paths open as the command line's do.
  void takeHandOver(std::vector<std::string> paths, SingleInstance::Answer answer);
  void renderFrame();
  // The window has not shown a picture yet, and this frame is not a whole
  // one. Enough frames for the program to lay the window out; a picture
  // still not whole after them is shown as it is.
  static constexpr uint64_t LONGEST_LAYOUT_FRAMES = 8;
  bool layingOut() const;
  std::optional<ImVec2> pointerInImGui() const;

  Hooks hooks;
  SDL_Window* sdlWindow = nullptr;
  SDL_GLContext glContext = nullptr;
  bool running = false;
  bool imguiReady = false;
  bool appReady = false;
  std::string failure;
  // The settings folder's lock and the socket later starts hand over to.
  std::unique_ptr<SingleInstance> instance;
  bool passedOn = false;
  std::vector<std::string> early;
  std::vector<std::string> dropping;  // paths of the drop that is arriving
  std::unique_ptr<MouseWatcher> mouse;
  MainThreadTasks tasks;
  uint32_t wakeEvent = 0;
  // When each key held went down, by SDL's clock.
  std::unordered_map<int, uint32_t> keyPressedAt;
  // Keys held as a question went away, spent on its answer until let go,
  // and whether a question stood at the end of the last frame.
  std::unordered_set<int> spentKeys;
  bool questionWasUp = false;
  // The modifier keys (SDL's) the display server told held with the key
  // event SDL is about to hand on, and those the last key pressed was
  // taken with.
  std::optional<uint16_t> displayModifiers;
  bool displayTellsKeys = false;  // the display server's own key events come to hand
  // The keys the display server holds down by its events, its last release,
  // and whether the key event SDL is about to hand on is the server's repeat.
  std::unordered_set<unsigned> displayKeysDown;
  std::optional<DisplayKey> displayReleased;
  bool displayRepeat = false;
  uint16_t pressedWith = 0;
  bool inputSinceFrame = true;
  // Frames to be made before a press of a button is handed on, and the
  // press that waits for them.
  int framesBeforePress = 0;
  std::optional<ImVec2> pointerSeen;
  std::optional<SDL_Event> heldPress;
  // A key other than a modifier went down since the last frame, and the
  // modifier's press or release that came after it in the same frame, which
  // waits for the next one.
  bool keyPressedSinceFrame = false;
  std::optional<SDL_Event> heldModifier;
  // The window lost its picture or is new: the next frame is drawn.
  bool forceShow = true;
  uint64_t made = 0;
  uint64_t shown = 0;
  // The main window's size as last seen, the size the program last asked
  // for (its own resize is not the user's), and a resize by the user in
  // progress: the size it started from and when it last moved.
  int shownWidth = 0, shownHeight = 0;
  int askedWidth = -1, askedHeight = -1;
  bool userResizing = false;
  int resizeFromWidth = 0, resizeFromHeight = 0;
  uint64_t lastResizeTicks = 0;
  // The frame the window has when neither maximised nor full screen: where
  // it returns from either. Every rectangle the shell keeps and hands on is
  // the window's content, without the window manager's frame, which is the
  // one SDL places and sizes.
  std::optional<ScreenRect> normalFrame;
  // The window was maximised when last seen: a restore that follows brings
  // the normal frame back, which is not a resize by the user.
  bool shownMaximised = false;
  // The window's rectangle before full screen, while full screen, and
  // whether it was maximised then.
  std::optional<std::array<int, 4>> windowed;
  bool fullScreenFromMaximised = false;
};

}  // namespace k7m::native
