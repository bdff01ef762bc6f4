#include "app/platform/shell.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "app/platform/file_helpers.h"
#include "app/platform/resource_folder.h"
#include "app/platform/settings_directory.h"
#include "app/platform/termination.h"
#include "app/screen/gl_screen_renderer.h"

namespace k7m::native {

namespace {

constexpr int WINDOW_WIDTH = 1280;
constexpr int WINDOW_HEIGHT = 860;

// The modifier bits a key stands for; none for a key that is no modifier.
uint16_t modifierOf(SDL_Scancode key) {
  switch (key) {
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
      return KMOD_SHIFT;
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
      return KMOD_CTRL;
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
      return KMOD_ALT;
    case SDL_SCANCODE_LGUI:
    case SDL_SCANCODE_RGUI:
      return KMOD_GUI;
    default:
      return 0;
  }
}

std::string resourceFolder() {
  std::string base;
  if (char* path = SDL_GetBasePath()) {
    base = path;
    SDL_free(path);
  }
  return resourceFolderFor(base);
}

// The windows the interface opens for its own windows (a tool window dragged
// out of the main one) stay above the main window, as a desktop keeps a
// program's palettes above its document.
SDL_Window* viewportParent = nullptr;
void (*createViewportWindow)(ImGuiViewport*) = nullptr;

// Menus, lists, tooltips and questions stand in front of every other window
// of the program, whatever the window manager did with the tool windows' own
// (made or mapped later, or brought forward by a click): they are kept in the
// desktop's layer above ordinary windows for as long as they are up.
void createViewportWindowAbove(ImGuiViewport* viewport) {
  createViewportWindow(viewport);
  SDL_Window* window = SDL_GetWindowFromID(static_cast<Uint32>(reinterpret_cast<intptr_t>(viewport->PlatformHandle)));
  if (window == nullptr) return;
  if (viewportParent != nullptr) SDL_SetWindowModalFor(window, viewportParent);
  const ImGuiWindow* owner = static_cast<ImGuiViewportP*>(viewport)->Window;
  if (owner != nullptr && (owner->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0)
    SDL_SetWindowAlwaysOnTop(window, SDL_TRUE);
}

void keepViewportWindowsAbove(SDL_Window* parent) {
  ImGuiPlatformIO& io = ImGui::GetPlatformIO();
  viewportParent = parent;
  if (io.Platform_CreateWindow == nullptr || io.Platform_CreateWindow == createViewportWindowAbove) return;
  createViewportWindow = io.Platform_CreateWindow;
  io.Platform_CreateWindow = createViewportWindowAbove;
}

// Letting Control go after Control-Tab focuses the window it picked, even one
// that closed meanwhile and whose window of the desktop's own is gone; the
// interface then gives the focus to the window on top instead.
void (*focusViewportWindow)(ImGuiViewport*) = nullptr;

void focusViewportWindowThatIsThere(ImGuiViewport* viewport) {
  if (viewport == nullptr || viewport->PlatformUserData == nullptr) return;
  focusViewportWindow(viewport);
}

void focusOnlyViewportWindowsThatAreThere() {
  ImGuiPlatformIO& io = ImGui::GetPlatformIO();
  if (io.Platform_SetWindowFocus == nullptr || io.Platform_SetWindowFocus == focusViewportWindowThatIsThere) return;
  focusViewportWindow = io.Platform_SetWindowFocus;
  io.Platform_SetWindowFocus = focusViewportWindowThatIsThere;
}

// What the user named and the program could not open is told where the
// command line that named it shows it, besides the program's own window.
void tellOnStandardError(const std::vector<std::string>& refusals) {
  for (const std::string& refusal : refusals) std::fprintf(stderr, "Tessan: %s\n", refusal.c_str());
}

// The part of each display windows may use (without panels and docks), the
// first display first.
std::vector<ScreenRect> usableDisplayAreas() {
  std::vector<ScreenRect> areas;
  const int count = SDL_GetNumVideoDisplays();
  for (int display = 0; display < count; ++display) {
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0 && usable.h > 0)
      areas.push_back({usable.x, usable.y, usable.w, usable.h});
  }
  return areas;
}

}  // namespace

Shell::Shell(Hooks h) : hooks(std::move(h)) {}

Shell::~Shell() { close(); }

bool Shell::open() {
  // One program per settings folder: a later start hands its paths to the one
  // that runs, before it opens anything of its own.
  const std::string settingsDir = appSupportDirectory();
  // SDL would turn these signals into a quit event, which the quit question
  // can hold up; the loop ends on them itself. They are watched before the
  // settings folder is claimed, so a logout that comes as soon as the lock
  // names this program still ends it by the loop, saving as it goes.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  watchTerminationSignals();
  instance = std::make_unique<SingleInstance>(settingsDir);
  if (!instance->claim()) {
    // The owner listens only once its window, its picture and its machine
    // are up, which on a busy machine with a software renderer takes many
    // seconds; while its lock is held it is waited for (and should it end
    // meanwhile, the folder is this start's).
    passedOn = instance->handOver(early, std::chrono::seconds(60));
    if (!instance->owns()) {
      // The running program refused some of them: the reasons are this
      // start's failure.
      for (const std::string& refusal : instance->refusals())
        failure += (failure.empty() ? "Tessan: " : "\nTessan: ") + refusal;
      if (!passedOn && failure.empty())
        failure = "Tessan is already running with the settings folder " + settingsDir + ", but " + instance->error() + ".";
      instance.reset();
      return false;
    }
  }
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    failure = std::string("SDL could not start: ") + SDL_GetError();
    return false;
  }
  keepDisplayErrorsFromEnding();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // The display server's own key events tell the modifiers held with each key.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  // Hidden until it has the frame it had last.
  sdlWindow = SDL_CreateWindow("Tessan", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, WINDOW_WIDTH, WINDOW_HEIGHT,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  if (sdlWindow == nullptr) {
    failure = std::string("The window could not be opened: ") + SDL_GetError();
    return false;
  }
  glContext = SDL_GL_CreateContext(sdlWindow);
  if (glContext == nullptr) {
    failure = std::string("OpenGL 3.3 is not supported on this machine: ") + SDL_GetError();
    return false;
  }
  SDL_GL_MakeCurrent(sdlWindow, glContext);
  SDL_GL_SetSwapInterval(1);
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  SDL_GetWindowSize(sdlWindow, &shownWidth, &shownHeight);
  wakeEvent = SDL_RegisterEvents(1);

  // The version and data layout of the Dear ImGui this program was built with.
  if (!IMGUI_CHECKVERSION()) {
    failure = "Dear ImGui does not match the version the program was built with";
    return false;
  }
  ImGui::CreateContext();
  imguiReady = true;
  ImGuiIO& io = ImGui::GetIO();
  // A tool window dragged out of the main window becomes a window of its
  // own. One over the main window is drawn in it: the desktop's windows
  // have no tie that would keep a separate one above it.
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_DockingEnable |
                    ImGuiConfigFlags_ViewportsEnable;
  io.ConfigViewportsNoAutoMerge = false;
  // The controller reads and writes the settings file itself.
  io.IniFilename = nullptr;

  mouse = std::make_unique<MouseWatcher>(sdlWindow);
  Platform platform;
  platform.resourcePath = resourceFolder();
  // An install that lost part of its data still starts; the terminal it was
  // started from says what is missing and where it was looked for.
  for (const std::string& name : missingResources(platform.resourcePath))
    std::fprintf(stderr, "Tessan: %s is missing from %s\n", name.c_str(), platform.resourcePath.c_str());
  platform.renderer = makeGlScreenRenderer(platform.resourcePath + "/crt.glsl");
  fillHostServices(platform, sdlWindow, *mouse, tasks);
  platform.showHelp = [guide = platform.resourcePath + "/help/index.html"] {
    return showUserGuide(guide, std::chrono::seconds(1));
  };
  const uint32_t wakeType = wakeEvent;
  platform.wake = [wakeType] {
    if (wakeType == static_cast<uint32_t>(-1)) return;
    SDL_Event event{};
    event.type = wakeType;
    SDL_PushEvent(&event);
  };
  tasks.wake = platform.wake;
  platform.toggleFullScreen = [this] { toggleFullScreen(); };
  platform.zoom = [this] { zoom(); };
  // The program's own resizing is not the user's.
  if (auto resize = platform.resizeContent) {
    platform.resizeContent = [this, resize](float width, float height) {
      askedWidth = static_cast<int>(std::lround(width));
      askedHeight = static_cast<int>(std::lround(height));
      resize(width, height);
    };
  }

  ImGui_ImplSDL2_InitForOpenGL(sdlWindow, glContext);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  // Where SDL cannot make windows for the interface's own (as under Wayland),
  // every window stays inside the main one.
  if ((io.BackendFlags & ImGuiBackendFlags_PlatformHasViewports) == 0)
    io.ConfigFlags &= ~ImGuiConfigFlags_ViewportsEnable;
  keepViewportWindowsAbove(sdlWindow);
  focusOnlyViewportWindowsThatAreThere();

  if (hooks.start) hooks.start(settingsDir, std::move(platform));
  appReady = true;
  // The window is placed knowing the frame the window manager puts around
  // it, so that the whole window, title bar to bottom edge, lies on the
  // display, and its content stands exactly where it stood.
  const std::optional<MainWindowState> saved = hooks.savedWindow ? hooks.savedWindow() : std::nullopt;
  const bool told = windowManagerTellsFrames(sdlWindow);
  const bool framed = told && requestFrameExtents(sdlWindow) && waitForFrameExtents();
  placeMainWindow(saved);
  SDL_ShowWindow(sdlWindow);
  // A window manager that tells the frame only once the window is shown:
  // placed again now that it is known.
  if (told && !framed && waitForFrameExtents() && (SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_MAXIMIZED) == 0)
    placeMainWindow(saved);
  if (!early.empty() && hooks.openFiles) {
    hooks.openFiles(early, tellOnStandardError);
    early.clear();
  }
  const bool serving = instance->serve([this](std::vector<std::string> paths, SingleInstance::Answer answer) {
    tasks.post([this, paths = std::move(paths), answer = std::move(answer)]() mutable {
      takeHandOver(std::move(paths), std::move(answer));
    });
  });
  if (!serving) std::fprintf(stderr, "Tessan: later starts cannot hand their files over: %s\n", instance->error().c_str());
  running = true;
  return true;
}

void Shell::takeHandOver(std::vector<std::string> paths, SingleInstance::Answer answer) {
  if ((SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_MINIMIZED) != 0) SDL_RestoreWindow(sdlWindow);
  SDL_RaiseWindow(sdlWindow);
  if (paths.empty() || !hooks.openFiles) {
    answer({});
    return;
  }
  hooks.openFiles(paths, std::move(answer));
}

void Shell::openLater(std::vector<std::string> paths) {
  // Named from the folder the program was started in; kept whole, as the
  // drives, the Recent lists and the next start keep them.
  for (std::string& path : paths) path = wholePath(path);
  if (appReady && hooks.openFiles) {
    hooks.openFiles(paths, tellOnStandardError);
    return;
  }
  early.insert(early.end(), paths.begin(), paths.end());
}

void Shell::requestQuit() {
  if (!hooks.mayQuit || hooks.mayQuit()) running = false;
}

namespace {

// The main window or one of the interface's own desktop windows.
bool oneOfOurs(SDL_Window* sdlWindow, SDL_Window* over) {
  return over != nullptr &&
         (over == sdlWindow || ImGui::FindViewportByPlatformHandle(reinterpret_cast<void*>(
                                   static_cast<intptr_t>(SDL_GetWindowID(over)))) != nullptr);
}

}  // namespace

std::optional<ImVec2> Shell::pointerInImGui() const {
  // Over one of the program's windows, in Dear ImGui's coordinates: the
  // desktop's while the interface has windows of its own, else the main
  // window's.
  SDL_Window* over = SDL_GetMouseFocus();
  if (!oneOfOurs(sdlWindow, over)) return std::nullopt;
  int x = 0, y = 0;
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) != 0) {
    SDL_GetGlobalMouseState(&x, &y);
  } else {
    if (over != sdlWindow) return std::nullopt;
    SDL_GetMouseState(&x, &y);
  }
  return ImVec2(static_cast<float>(x), static_cast<float>(y));
}

namespace {

// Where the pointer is, in Dear ImGui's coordinates, as a drop lands on the
// window `windowId`. The dragging program holds the pointer until the drop,
// so no window of ours was told it came in: the window is the one the drop
// names, and where the pointer stands is asked of the display server now.
std::optional<ImVec2> pointerAtDrop(SDL_Window* sdlWindow, uint32_t windowId) {
  SDL_Window* over = SDL_GetWindowFromID(windowId);
  if (!oneOfOurs(sdlWindow, over)) return std::nullopt;
  int x = 0, y = 0;
  if (!desktopPointer(sdlWindow, x, y)) SDL_GetGlobalMouseState(&x, &y);
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) == 0) {
    if (over != sdlWindow) return std::nullopt;
    int left = 0, top = 0;
    SDL_GetWindowPosition(sdlWindow, &left, &top);
    x -= left;
    y -= top;
  }
  return ImVec2(static_cast<float>(x), static_cast<float>(y));
}

}  // namespace

bool Shell::handleEvent(const SDL_Event& event) {
  if (event.type == wakeEvent) return false;
  mouse->handleEvent(event);
  switch (event.type) {
    case SDL_QUIT:
      requestQuit();
      return true;
    case SDL_WINDOWEVENT:
      // A window shown, uncovered or resized may have lost its picture.
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SHOWN ||
          event.window.event == SDL_WINDOWEVENT_RESTORED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        forceShow = true;
      if (event.window.windowID != SDL_GetWindowID(sdlWindow)) break;
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          requestQuit();
          return true;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          if (hooks.releaseKeys) hooks.releaseKeys();
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          windowResized(event.window.data1, event.window.data2);
          reportFrame();
          break;
        case SDL_WINDOWEVENT_MOVED:
          reportFrame();
          break;
        case SDL_WINDOWEVENT_MAXIMIZED:
          // Maximised by the window manager (its title bar), and kept so.
          shownMaximised = true;
          reportFrame();
          break;
        case SDL_WINDOWEVENT_RESTORED:
          // Back from maximised, the window manager brings the normal frame
          // back; its size is not the user's resize.
          if (shownMaximised && normalFrame) {
            askedWidth = normalFrame->width;
            askedHeight = normalFrame->height;
          }
          shownMaximised = false;
          break;
        default:
          break;
      }
      break;
    case SDL_DISPLAYEVENT:
      // A display came, went or moved: the window stays on one that exists.
      keepOnDisplay();
      break;
    case SDL_DROPBEGIN:
      dropping.clear();
      return true;
    case SDL_DROPFILE:
      if (event.drop.file != nullptr) {
        dropping.emplace_back(event.drop.file);
        SDL_free(event.drop.file);
      }
      return true;
    case SDL_SYSWMEVENT:
      // Told ahead of the key event SDL makes of it.
      if (const std::optional<uint16_t> mods = keyEventModifiers(event)) {
        displayModifiers = mods;
        displayTellsKeys = true;
      }
      // The server repeats a held key with presses alone, or with a release
      // and a press of the same moment.
      if (const std::optional<DisplayKey> key = displayKeyEvent(event)) {
        if (key->down) {
          displayRepeat = !displayKeysDown.insert(key->code).second ||
                          (displayReleased && displayReleased->code == key->code && displayReleased->time == key->time);
        } else {
          displayKeysDown.erase(key->code);
          displayReleased = key;
          displayRepeat = false;
        }
      }
      return false;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      passKey(event);
      return true;
    case SDL_TEXTINPUT:
      // Super is the Command key: with it held a key is a key equivalent,
      // and its letter is never typed into a field.
      if ((pressedWith & KMOD_GUI) != 0 && ImGui::GetIO().WantTextInput) return true;
      // The desktop's repeat of a key spent on a question's answer types nothing.
      if (event.text.text[0] != 0 && event.text.text[1] == 0) {
        const SDL_Scancode typedBy = SDL_GetScancodeFromKey(std::tolower(static_cast<unsigned char>(event.text.text[0])));
        if (spentKeys.count(typedBy) != 0) return true;
      }
      break;
    case SDL_DROPCOMPLETE: {
      std::vector<std::string> paths = std::move(dropping);
      dropping.clear();
      for (std::string& path : paths) path = wholePath(path);
      if (hooks.dragHover) hooks.dragHover(std::nullopt, {});
      if (!paths.empty() && hooks.filesDropped) hooks.filesDropped(paths, pointerAtDrop(sdlWindow, event.drop.windowID));
      return true;
    }
    default:
      break;
  }
  // While the pointer is captured its clicks and motion belong to the machine.
  if (mouse->captured() && (event.type == SDL_MOUSEMOTION || event.type == SDL_MOUSEBUTTONDOWN ||
                            event.type == SDL_MOUSEBUTTONUP || event.type == SDL_MOUSEWHEEL))
    return true;
  ImGui_ImplSDL2_ProcessEvent(&event);
  return true;
}

// SDL over X takes a key's release followed within two milliseconds by its
// press for the desktop's auto-repeat: it drops the release and marks the
// press as a repeat, and the interface goes on seeing the key held. A paste
// tool typing a doubled letter, or a remote desktop handing on a typist's,
// sends just such a pair. The desktop repeats a held key only well after it
// went down (X by itself after two thirds of a second, the desktops after half
// a second unless told otherwise), so a repeat sooner than a fifth of a second
// is the key pressed again: the interface is given the release it missed, and
// the letter is typed twice. Were a desktop set to repeat sooner still, its
// repeats would come as presses, which type the same. A modifier let go and
// held again at once changes nothing typed, and is left as SDL has it.
void Shell::passKey(const SDL_Event& given) {
  constexpr Uint32 SOONEST_AUTO_REPEAT = 200;
  SDL_Event event = given;
  const SDL_Scancode key = event.key.keysym.scancode;
  // SDL makes key events of its own as the keyboard goes from one window to
  // another: it lets go of the keys held in the one left and presses them
  // again in the one reached. The display server tells of each real one.
  const bool real = !displayTellsKeys || displayModifiers.has_value();
  const bool repeated = event.key.repeat != 0 || (displayModifiers.has_value() && displayRepeat);
  // A chord is taken with the modifiers the display server had with its key,
  // the modifier's own change made as it is pressed or let go (the server
  // tells the state before it); the backend hands them on ahead of the key.
  if (displayModifiers) {
    uint16_t mods = *displayModifiers | (event.key.keysym.mod & (KMOD_NUM | KMOD_CAPS | KMOD_MODE | KMOD_SCROLL));
    const uint16_t own = modifierOf(key);
    displayModifiers.reset();
    mods = event.type == SDL_KEYDOWN ? static_cast<uint16_t>(mods | own) : static_cast<uint16_t>(mods & ~own);
    event.key.keysym.mod = mods;
  }
  // A key that answered a question does nothing more until it is let go:
  // the desktop's repeats of it would type into whatever field the keyboard
  // went to next. The interface was told it went up as the question went.
  // A press that is no repeat is the key pressed again (its release went
  // to no window of the program's), and is taken.
  if (spentKeys.count(key) != 0) {
    const bool pressedAgain = event.type == SDL_KEYDOWN && !repeated && real;
    if (event.type == SDL_KEYUP && real) keyPressedAt.erase(key);
    if ((event.type == SDL_KEYUP && real) || pressedAgain) spentKeys.erase(key);
    if (!pressedAgain) return;
  }
  if (event.type == SDL_KEYDOWN) pressedWith = event.key.keysym.mod;
  if (event.type == SDL_KEYUP) {
    keyPressedAt.erase(key);
  } else if (event.key.repeat == 0) {
    keyPressedAt[key] = event.key.timestamp;
  } else if (key < SDL_SCANCODE_LCTRL || key > SDL_SCANCODE_RGUI) {
    const auto pressed = keyPressedAt.find(key);
    if (pressed != keyPressedAt.end() && event.key.timestamp - pressed->second < SOONEST_AUTO_REPEAT) {
      SDL_Event release = event;
      release.type = SDL_KEYUP;
      release.key.state = SDL_RELEASED;
      release.key.repeat = 0;
      ImGui_ImplSDL2_ProcessEvent(&release);
      pressed->second = event.key.timestamp;
    }
  }
  // A key let go in a window that has gone since it went down (the question
  // it answered, closed by it) is let go all the same: the backend takes
  // only the keys of windows it knows, and would hold it down for ever.
  if (event.type == SDL_KEYUP &&
      ImGui::FindViewportByPlatformHandle(reinterpret_cast<void*>(static_cast<intptr_t>(event.key.windowID))) == nullptr)
    event.key.windowID = SDL_GetWindowID(sdlWindow);
  ImGui_ImplSDL2_ProcessEvent(&event);
}

// Every key but a modifier held as a question goes away is let go for the
// interface there and then, and spent: the key that answered it, held a while
// longer, is not held into the field or the machine the keyboard goes to next.
void Shell::spendHeldKeys() {
  for (const auto& [key, at] : keyPressedAt) {
    const SDL_Scancode scancode = static_cast<SDL_Scancode>(key);
    if (modifierOf(scancode) != 0) continue;
    SDL_Event release{};
    release.type = SDL_KEYUP;
    release.key.windowID = SDL_GetWindowID(sdlWindow);
    release.key.state = SDL_RELEASED;
    release.key.keysym.scancode = scancode;
    release.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    release.key.keysym.mod = static_cast<Uint16>(SDL_GetModState());
    ImGui_ImplSDL2_ProcessEvent(&release);
    spentKeys.insert(key);
  }
}

// SDL tells of a new size only once it happened, and the desktop's own
// resizing does not say where it starts or ends: a change the program did not
// ask for starts a resize by the user, which ends when the size has stood
// still for a moment. Then the program may correct the size it ended at.
void Shell::windowResized(int width, int height) {
  const int fromWidth = shownWidth, fromHeight = shownHeight;
  shownWidth = width;
  shownHeight = height;
  if (width == askedWidth && height == askedHeight) {
    askedWidth = askedHeight = -1;
    return;
  }
  if (width == fromWidth && height == fromHeight) return;
  if ((SDL_GetWindowFlags(sdlWindow) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED)) != 0) return;
  if (!userResizing) {
    userResizing = true;
    resizeFromWidth = fromWidth;
    resizeFromHeight = fromHeight;
    if (hooks.beginLiveResize) hooks.beginLiveResize(std::abs(width - fromWidth) >= std::abs(height - fromHeight));
  }
  lastResizeTicks = SDL_GetTicks64();
}

void Shell::finishUserResize() {
  constexpr uint64_t SETTLE_MILLISECONDS = 250;
  if (!userResizing || SDL_GetTicks64() - lastResizeTicks < SETTLE_MILLISECONDS) return;
  userResizing = false;
  float width = 0.0f, height = 0.0f;
  const bool answered =
      hooks.contentSizeFor &&
      hooks.contentSizeFor(static_cast<float>(shownWidth), static_cast<float>(shownHeight),
                           static_cast<float>(resizeFromWidth), static_cast<float>(resizeFromHeight), width, height);
  if (hooks.endLiveResize) hooks.endLiveResize();
  if (!answered) return;
  const int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
  if (std::abs(w - shownWidth) < 1 && std::abs(h - shownHeight) < 1) return;
  askedWidth = w;
  askedHeight = h;
  SDL_SetWindowSize(sdlWindow, w, h);
}

// Full screen covers the display; leaving it brings the window's earlier
// frame back, which X without a window manager does not do by itself.
// Neither change is a resize by the user.
void Shell::toggleFullScreen() {
  if ((SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_FULLSCREEN) == 0) {
    std::array<int, 4> frame{};
    SDL_GetWindowPosition(sdlWindow, &frame[0], &frame[1]);
    SDL_GetWindowSize(sdlWindow, &frame[2], &frame[3]);
    windowed = frame;
    fullScreenFromMaximised = (SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_MAXIMIZED) != 0;
    if (SDL_SetWindowFullscreen(sdlWindow, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0)
      coverDisplayWithoutWindowManager(sdlWindow);
    return;
  }
  SDL_SetWindowFullscreen(sdlWindow, 0);
  if (!windowed) return;
  const std::array<int, 4> frame = *windowed;
  windowed.reset();
  int w = 0, h = 0;
  SDL_GetWindowSize(sdlWindow, &w, &h);
  if (w != frame[2] || h != frame[3]) {
    askedWidth = frame[2];
    askedHeight = frame[3];
    SDL_SetWindowSize(sdlWindow, frame[2], frame[3]);
  }
  SDL_SetWindowPosition(sdlWindow, frame[0], frame[1]);
}

// Maximising is the desktop's: the window manager makes the window fill the
// usable area of its display, and brings the normal frame back. Without a
// window manager that maximises there is nothing to do.
void Shell::zoom() {
  const Uint32 flags = SDL_GetWindowFlags(sdlWindow);
  if ((flags & SDL_WINDOW_FULLSCREEN) != 0) return;
  if ((flags & SDL_WINDOW_MAXIMIZED) != 0) {
    if (normalFrame) {
      askedWidth = normalFrame->width;
      askedHeight = normalFrame->height;
    }
    shownMaximised = false;
    // The frame is told once the window manager has put it back.
    SDL_RestoreWindow(sdlWindow);
    return;
  }
  if (!windowManagerMaximises(sdlWindow)) return;
  SDL_MaximizeWindow(sdlWindow);
  shownMaximised = true;
  reportFrame();
}

bool Shell::waitForFrameExtents() {
  // The window manager answers at once; the limit only keeps one that never
  // does from holding the start up.
  constexpr uint64_t LONGEST_WAIT_MILLISECONDS = 2000;
  const uint64_t until = SDL_GetTicks64() + LONGEST_WAIT_MILLISECONDS;
  for (;;) {
    SDL_PumpEvents();
    if (frameExtentsKnown(sdlWindow)) {
      // SDL reads them when it handles the change of the window's property,
      // which arrived before the answer that found them.
      SDL_PumpEvents();
      return true;
    }
    if (SDL_GetTicks64() >= until) return false;
    SDL_Delay(1);
  }
}

ScreenRect Shell::contentFrame() const {
  ScreenRect frame;
  SDL_GetWindowPosition(sdlWindow, &frame.x, &frame.y);
  SDL_GetWindowSize(sdlWindow, &frame.width, &frame.height);
  return frame;
}

void Shell::placeMainWindow(const std::optional<MainWindowState>& saved) {
  FrameBorders borders;
  SDL_GetWindowBordersSize(sdlWindow, &borders.top, &borders.left, &borders.bottom, &borders.right);
  ScreenRect frame = contentFrame();
  if (saved) {
    // A maximised window's own frame is the one it returns to.
    const ScreenRect& kept = saved->maximised && saved->normal.width > 0 && saved->normal.height > 0 ? saved->normal
                                                                                                      : saved->frame;
    if (kept.width > 0 && kept.height > 0) frame = kept;
  }
  frame = placeOnDisplays(frame, borders, usableDisplayAreas());
  setFrame(frame);
  normalFrame = frame;
  if (saved && saved->maximised && windowManagerMaximises(sdlWindow)) {
    SDL_MaximizeWindow(sdlWindow);
    shownMaximised = true;
  }
}

void Shell::keepOnDisplay() {
  // A maximised window is the window manager's to keep on its display.
  if (sdlWindow == nullptr || (SDL_GetWindowFlags(sdlWindow) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED)) != 0)
    return;
  FrameBorders borders;
  SDL_GetWindowBordersSize(sdlWindow, &borders.top, &borders.left, &borders.bottom, &borders.right);
  const ScreenRect frame = contentFrame();
  const ScreenRect placed = placeOnDisplays(frame, borders, usableDisplayAreas());
  if (placed != frame) setFrame(placed);
}

void Shell::setFrame(const ScreenRect& frame) {
  int w = 0, h = 0;
  SDL_GetWindowSize(sdlWindow, &w, &h);
  if (w != frame.width || h != frame.height) {
    // The program's own resizing is not the user's.
    askedWidth = frame.width;
    askedHeight = frame.height;
    SDL_SetWindowSize(sdlWindow, frame.width, frame.height);
  }
  SDL_SetWindowPosition(sdlWindow, frame.x, frame.y);
}

void Shell::reportFrame() {
  if (!hooks.windowChanged || sdlWindow == nullptr) return;
  const Uint32 flags = SDL_GetWindowFlags(sdlWindow);
  // Full screen is left as it came; the frame kept is the one it returns to.
  if ((flags & SDL_WINDOW_FULLSCREEN) != 0 && !windowed) return;
  MainWindowState state;
  state.frame = windowed ? ScreenRect{(*windowed)[0], (*windowed)[1], (*windowed)[2], (*windowed)[3]} : contentFrame();
  if (state.frame.width <= 0 || state.frame.height <= 0) return;
  state.maximised = windowed ? fullScreenFromMaximised : (flags & SDL_WINDOW_MAXIMIZED) != 0;
  if (!state.maximised && !windowed && (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) == 0)
    normalFrame = state.frame;
  state.normal = normalFrame.value_or(state.frame);
  hooks.windowChanged(state);
}

bool Shell::layingOut() const {
  return shown == 0 && made < LONGEST_LAYOUT_FRAMES && hooks.pictureWhole && !hooks.pictureWhole();
}

void Shell::renderFrame() {
  ImGui::Render();
  const bool viewports = (ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) != 0;
  // The first picture waits for a whole one, drawn whatever it holds.
  const bool waiting = layingOut();
  const bool forced = forceShow && !waiting;
  if (!waiting) forceShow = false;
  const bool draw = !waiting && (!hooks.show || hooks.show(forced) || forced);
  if (!draw) {
    // The screen keeps its picture; the interface's own windows still follow
    // their viewports. A window made for one leaves the GL context current
    // on itself: it goes back to the main window, which the next frame draws.
    if (viewports) {
      ImGui::UpdatePlatformWindows();
      SDL_GL_MakeCurrent(sdlWindow, glContext);
    }
    return;
  }
  ++shown;
  int width = 0, height = 0;
  SDL_GL_GetDrawableSize(sdlWindow, &width, &height);
  glViewport(0, 0, width, height);
  const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(background.x, background.y, background.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  if (viewports) ImGui::UpdatePlatformWindows();
  if (hooks.drawn) hooks.drawn();
  if (viewports) {
    ImGui::RenderPlatformWindowsDefault();
    SDL_GL_MakeCurrent(sdlWindow, glContext);
  }
  SDL_GL_SwapWindow(sdlWindow);
}

// A press of a button waits for the frames that see what came before it:
// Dear ImGui finds what lies under the pointer from where the frame before
// saw it (an item others may overlap is pressed only when it was hovered
// then, a menu's title opens its menu once hovered). A motion of the pointer
// takes one frame to be seen. A window of the program given the focus comes
// to the front of Dear ImGui's windows in the next frame and the window
// under the pointer is known in the one after, so that takes two. False when
// the event waits.
//
// Dear ImGui takes a frame's key events in their order and judges a chord by
// the modifiers held at the frame's end: a key pressed with Control and the
// Control let go in the same frame (a quick hand on a busy machine, or a tool
// typing the chord) would be taken as the key alone. A modifier pressed or let
// go after another key went down waits for the next frame, and the events
// behind it with it.
bool Shell::takeEvent(const SDL_Event& event) {
  if (event.type == SDL_MOUSEBUTTONDOWN && framesBeforePress > 0) {
    heldPress = event;
    inputSinceFrame = true;
    return false;
  }
  if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
    const bool modifier = modifierOf(event.key.keysym.scancode) != 0;
    if (modifier && keyPressedSinceFrame) {
      heldModifier = event;
      inputSinceFrame = true;
      return false;
    }
    if (!modifier && event.type == SDL_KEYDOWN) keyPressedSinceFrame = true;
  }
  inputSinceFrame = handleEvent(event) || inputSinceFrame;
  if (event.type == SDL_MOUSEMOTION) {
    framesBeforePress = std::max(framesBeforePress, 1);
    // As the backend places it.
    int left = 0, top = 0;
    if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) != 0)
      SDL_GetWindowPosition(SDL_GetWindowFromID(event.motion.windowID), &left, &top);
    pointerSeen = ImVec2(static_cast<float>(left + event.motion.x), static_cast<float>(top + event.motion.y));
  }
  if (event.type == SDL_WINDOWEVENT &&
      (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED || event.window.event == SDL_WINDOWEVENT_ENTER))
    framesBeforePress = 2;
  return true;
}

// Where the last motion event put the pointer, in Dear ImGui's coordinates,
// while it is over one of the program's windows. SDL over X keeps the
// desktop's pointer position from the input extension's raw motion, which a
// pointer moved by another client (a remote desktop, a paste tool) need not
// bring, while the window under the pointer always has its motion events.
// While a button is held the window a motion came for may have moved since
// (the one dragged follows the pointer each frame), and its place now added
// to where the pointer stood in it then would throw the pointer, and the
// window dragged after it, away by that move: the display server is asked
// where the pointer stands instead. So it is too once a hand faster than the
// frames has carried the pointer off the window before the drag began: SDL
// then drops the motion, though the window still has the pointer until the
// button is let go.
std::optional<ImVec2> Shell::pointerFromMotion() const {
  if (!pointerSeen || mouse->captured()) return std::nullopt;
  int x = 0, y = 0;
  if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_ViewportsEnable) != 0 &&
      SDL_GetMouseState(nullptr, nullptr) != 0 && desktopPointer(sdlWindow, x, y))
    return ImVec2(static_cast<float>(x), static_cast<float>(y));
  SDL_Window* over = SDL_GetMouseFocus();
  if (over == nullptr) return std::nullopt;
  if (over != sdlWindow && ImGui::FindViewportByPlatformHandle(reinterpret_cast<void*>(
                               static_cast<intptr_t>(SDL_GetWindowID(over)))) == nullptr)
    return std::nullopt;
  return pointerSeen;
}

bool Shell::step() {
  SDL_Event event;
  for (;;) {
    if (!running) return false;
    if (heldModifier && !keyPressedSinceFrame) {
      const SDL_Event key = *heldModifier;
      heldModifier.reset();
      takeEvent(key);
    }
    if (heldPress && framesBeforePress == 0) {
      const SDL_Event press = *heldPress;
      heldPress.reset();
      takeEvent(press);
    }
    while (!heldPress && !heldModifier && SDL_PollEvent(&event)) takeEvent(event);
    // What a task did (files handed over, a panel's answer) is shown like input.
    if (tasks.runPending()) inputSinceFrame = true;
    if (terminationRequested()) running = false;
    if (!running) return false;
    finishUserResize();
    // A hidden or minimised window makes no frames while the machine runs on.
    const bool hidden = (SDL_GetWindowFlags(sdlWindow) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
    double wait = hooks.untilDraw ? hooks.untilDraw(inputSinceFrame, hidden)
                                  : (hidden ? std::numeric_limits<double>::infinity() : 0.0);
    if (userResizing) wait = std::min(wait, 0.05);
    // The frames before the first picture follow one another.
    const bool firstPictureDue = shown == 0 && made > 0 && made < LONGEST_LAYOUT_FRAMES;
    if (wait <= 0.0 || heldPress || heldModifier || firstPictureDue) break;
    // Any event ends the wait at once; a termination signal is seen within
    // the longest wait.
    constexpr double LONGEST_WAIT = 0.25;
    const int milliseconds = std::max(1, static_cast<int>(std::ceil(std::min(wait, LONGEST_WAIT) * 1000.0)));
    if (SDL_WaitEventTimeout(&event, milliseconds) != 0) takeEvent(event);
  }
  inputSinceFrame = false;
  keyPressedSinceFrame = false;
  framesBeforePress = std::max(framesBeforePress - 1, 0);
  ++made;
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  // The backend gives the desktop's pointer position as SDL keeps it, after
  // the motion events: the position the motion brought stands last.
  if (const std::optional<ImVec2> pointer = pointerFromMotion())
    ImGui::GetIO().AddMousePosEvent(pointer->x, pointer->y);
  ImGui::NewFrame();
  if (hooks.frame) hooks.frame();
  const bool questionUp = ImGui::GetTopMostPopupModal() != nullptr;
  if (questionWasUp && !questionUp) spendHeldKeys();
  questionWasUp = questionUp;
  renderFrame();
  if (hooks.quitRequested && hooks.quitRequested()) running = false;
  return running;
}

int Shell::run() {
  while (step()) {
  }
  close();
  return 0;
}

void Shell::close() {
  running = false;
  if (instance) instance->stopServing();
  tasks.wake = nullptr;
  if (appReady) {
    appReady = false;
    if (mouse) mouse->setCaptured(false);
    reportFrame();
    if (hooks.shutdown) hooks.shutdown();
    if (hooks.destroy) hooks.destroy();
  }
  if (imguiReady) {
    imguiReady = false;
    if (ImGui::GetIO().BackendRendererUserData != nullptr) ImGui_ImplOpenGL3_Shutdown();
    if (ImGui::GetIO().BackendPlatformUserData != nullptr) ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
  }
  if (glContext != nullptr) SDL_GL_DeleteContext(glContext);
  glContext = nullptr;
  if (sdlWindow != nullptr) SDL_DestroyWindow(sdlWindow);
  sdlWindow = nullptr;
  SDL_Quit();
  // Last, once everything the program keeps in the folder is written.
  instance.reset();
}

}  // namespace k7m::native
