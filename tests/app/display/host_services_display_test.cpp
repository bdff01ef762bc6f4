// ctest-labels: display
// The host services that need a display: the keyboard layout's characters,
// the captured mouse and textures.
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include "app/platform/host_services.h"
#include "support/gl_window.h"

// Last: Xlib's macros would clash with the names above.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace k7m::native;

namespace {

class OnDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { openGlWindow(200, 100, window, context); }
  static void TearDownTestSuite() { closeGlWindow(window, context); }
  static SDL_Window* window;
  static SDL_GLContext context;
};

SDL_Window* OnDisplay::window = nullptr;
SDL_GLContext OnDisplay::context = nullptr;

TEST_F(OnDisplay, LayoutKeysGiveTheCharacterOfTheUsLayout) {
  // The virtual X server runs the US layout.
  EXPECT_EQ(layoutCharacter(ImGuiKey_A), U'a');
  EXPECT_EQ(layoutCharacter(ImGuiKey_Q), U'q');
  EXPECT_EQ(layoutCharacter(ImGuiKey_Z), U'z');
  EXPECT_EQ(layoutCharacter(ImGuiKey_Semicolon), U';');
  EXPECT_EQ(layoutCharacter(ImGuiKey_Apostrophe), U'\'');
  EXPECT_EQ(layoutCharacter(ImGuiKey_GraveAccent), U'`');
  EXPECT_EQ(layoutCharacter(ImGuiKey_LeftBracket), U'[');
  for (ImGuiKey other : {ImGuiKey_1, ImGuiKey_F1, ImGuiKey_Keypad5, ImGuiKey_Enter, ImGuiKey_LeftShift})
    EXPECT_EQ(layoutCharacter(other), 0u) << int(other);
  EXPECT_FALSE(capsLockOn());
}

SDL_Event motion(int dx, int dy) {
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.xrel = dx;
  event.motion.yrel = dy;
  return event;
}

SDL_Event buttonEvent(bool down, Uint8 which = SDL_BUTTON_LEFT) {
  SDL_Event event{};
  event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  event.button.button = which;
  return event;
}

TEST_F(OnDisplay, TheMouseWatcherGathersMovementAndClicksWhileCaptured) {
  MouseWatcher watcher(window);
  watcher.handleEvent(motion(5, 5));  // not captured: ignored
  watcher.setCaptured(true);
  watcher.handleEvent(motion(3, -2));
  watcher.handleEvent(motion(4, 7));
  watcher.handleEvent(buttonEvent(true));
  watcher.handleEvent(buttonEvent(true, SDL_BUTTON_RIGHT));
  watcher.handleEvent(buttonEvent(false));
  Platform::MouseInput input = watcher.poll();
  EXPECT_EQ(input.dx, 7.0f);
  EXPECT_EQ(input.dy, 5.0f);
  EXPECT_EQ(input.buttons, (std::vector<bool>{true, false}));
  EXPECT_FALSE(input.released);
  input = watcher.poll();  // everything was reset
  EXPECT_EQ(input.dx, 0.0f);
  EXPECT_TRUE(input.buttons.empty());

  SDL_Event focusLost{};
  focusLost.type = SDL_WINDOWEVENT;
  focusLost.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  watcher.handleEvent(focusLost);
  EXPECT_FALSE(watcher.captured());
  EXPECT_TRUE(watcher.poll().released);

  // Ctrl and Alt pressed together and let go give the pointer back; a new
  // capture starts clean.
  watcher.setCaptured(true);
  auto key = [&watcher](Uint32 type, SDL_Keycode code, Uint16 mods) {
    SDL_Event keys{};
    keys.type = type;
    keys.key.keysym.sym = code;
    keys.key.keysym.mod = mods;
    watcher.handleEvent(keys);
  };
  key(SDL_KEYDOWN, SDLK_LCTRL, KMOD_LCTRL);
  key(SDL_KEYDOWN, SDLK_LALT, KMOD_LCTRL | KMOD_LALT);
  EXPECT_TRUE(watcher.captured());
  key(SDL_KEYUP, SDLK_LALT, KMOD_LCTRL);
  key(SDL_KEYUP, SDLK_LCTRL, 0);
  EXPECT_FALSE(watcher.captured());
  watcher.setCaptured(true);
  EXPECT_FALSE(watcher.poll().released);
  watcher.setCaptured(false);
}

TEST_F(OnDisplay, TexturesHoldTheirPixels) {
  const uint8_t rgba[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint64_t texture = createRgbaTexture(rgba, 2, 2);
  ASSERT_NE(texture, 0u);
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  EXPECT_EQ(previous, 0);  // the caller's binding is left alone
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
  uint8_t back[16] = {};
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 16), std::vector<uint8_t>(rgba, rgba + 16));
  destroyRgbaTexture(texture);
  EXPECT_FALSE(glIsTexture(static_cast<GLuint>(texture)));
  destroyRgbaTexture(0);
  EXPECT_EQ(createRgbaTexture(nullptr, 2, 2), 0u);
  EXPECT_EQ(createRgbaTexture(rgba, 0, 2), 0u);
}

// Full screen where no window manager puts the window over the display: none
// runs, or one that quit left its mark on the root window (the window it
// names is gone). Where a manager runs that takes full screen, it is left to
// it.
TEST_F(OnDisplay, FullScreenCoversTheDisplayWhereNoWindowManagerDoesIt) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_EQ(SDL_GetWindowWMInfo(window, &info), SDL_TRUE);
  ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
  ::Display* x = info.info.x11.display;
  const Window root = DefaultRootWindow(x);
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  const Atom supported = XInternAtom(x, "_NET_SUPPORTED", False);
  const Atom fullScreen = XInternAtom(x, "_NET_WM_STATE_FULLSCREEN", False);
  SDL_Rect display{};
  ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0);
  const auto size = [&] {
    XSync(x, False);
    XWindowAttributes attributes{};
    XGetWindowAttributes(x, info.info.x11.window, &attributes);
    return std::vector<int>{attributes.x, attributes.y, attributes.width, attributes.height};
  };
  const auto enterAndLeave = [&] {
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    coverDisplayWithoutWindowManager(window);
    const std::vector<int> covered = size();
    SDL_SetWindowFullscreen(window, 0);
    XMoveResizeWindow(x, info.info.x11.window, 10, 10, 200, 100);
    size();
    return covered;
  };
  const std::vector<int> whole = {display.x, display.y, display.w, display.h};

  EXPECT_EQ(enterAndLeave(), whole) << "no window manager";

  const Window gone = XCreateSimpleWindow(x, root, 0, 0, 1, 1, 0, 0, 0);
  XChangeProperty(x, root, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&gone), 1);
  XChangeProperty(x, root, supported, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&fullScreen), 1);
  XDestroyWindow(x, gone);
  EXPECT_EQ(enterAndLeave(), whole) << "one that quit";

  // A manager that runs (its window names itself) and says it takes full
  // screen is trusted with it: the window is not moved by hand.
  const Window running = XCreateSimpleWindow(x, root, 0, 0, 1, 1, 0, 0, 0);
  XChangeProperty(x, running, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&running), 1);
  XChangeProperty(x, root, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&running), 1);
  EXPECT_NE(enterAndLeave(), whole) << "one that runs";
  // One that knows no full screen does not do it.
  const Atom other = XInternAtom(x, "_NET_WM_STATE_ABOVE", False);
  XChangeProperty(x, root, supported, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&other), 1);
  EXPECT_EQ(enterAndLeave(), whole) << "one without full screen";

  XDeleteProperty(x, root, check);
  XDeleteProperty(x, root, supported);
  XDestroyWindow(x, running);
  XSync(x, False);
}

}  // namespace
