#include "app/platform/host_services.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_syswm.h>
#include <png.h>
#include <zlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <utility>

#include "app/platform/file_helpers.h"
#include "app/platform/settings_directory.h"

extern char** environ;

namespace k7m::native {

namespace {

SDL_Scancode scancodeOfLayoutKey(ImGuiKey key) {
  if (key >= ImGuiKey_A && key <= ImGuiKey_Z) return static_cast<SDL_Scancode>(SDL_SCANCODE_A + (key - ImGuiKey_A));
  switch (key) {
    case ImGuiKey_Apostrophe:
      return SDL_SCANCODE_APOSTROPHE;
    case ImGuiKey_Comma:
      return SDL_SCANCODE_COMMA;
    case ImGuiKey_Minus:
      return SDL_SCANCODE_MINUS;
    case ImGuiKey_Period:
      return SDL_SCANCODE_PERIOD;
    case ImGuiKey_Slash:
      return SDL_SCANCODE_SLASH;
    case ImGuiKey_Semicolon:
      return SDL_SCANCODE_SEMICOLON;
    case ImGuiKey_Equal:
      return SDL_SCANCODE_EQUALS;
    case ImGuiKey_LeftBracket:
      return SDL_SCANCODE_LEFTBRACKET;
    case ImGuiKey_Backslash:
      return SDL_SCANCODE_BACKSLASH;
    case ImGuiKey_RightBracket:
      return SDL_SCANCODE_RIGHTBRACKET;
    case ImGuiKey_GraveAccent:
      return SDL_SCANCODE_GRAVE;
    default:
      return SDL_SCANCODE_UNKNOWN;
  }
}

float axis(SDL_GameController* controller, SDL_GameControllerAxis which) {
  return std::clamp(static_cast<float>(SDL_GameControllerGetAxis(controller, which)) / 32767.0f, -1.0f, 1.0f);
}

bool button(SDL_GameController* controller, SDL_GameControllerButton which) {
  return SDL_GameControllerGetButton(controller, which) != 0;
}

void appendPngBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void flushNothing(png_structp) {}

// The part of the window's display that windows may use (without panels and
// docks), and the window's frame around its content.
bool usableArea(SDL_Window* window, SDL_Rect& usable, int& top, int& left, int& bottom, int& right) {
  const int display = SDL_GetWindowDisplayIndex(window);
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0) return false;
  top = left = bottom = right = 0;
  SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right);
  return true;
}

}  // namespace

char32_t layoutCharacter(ImGuiKey key) {
  const SDL_Scancode scancode = scancodeOfLayoutKey(key);
  if (scancode == SDL_SCANCODE_UNKNOWN) return 0;
  const SDL_Keycode keycode = SDL_GetKeyFromScancode(scancode);
  // Keys that type a character have that character's code point as their
  // key code; the others carry the scancode flag.
  if (keycode <= 0 || (keycode & SDLK_SCANCODE_MASK) != 0 || keycode < 0x20 || keycode == 0x7F) return 0;
  return static_cast<char32_t>(keycode);
}

bool capsLockOn() { return (SDL_GetModState() & KMOD_CAPS) != 0; }

namespace {

// Starts a program with exactly these arguments; its process, or nothing
// when it could not be started.
std::optional<pid_t> spawnProgram(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.front().empty()) return std::nullopt;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  return child;
}

// The program runs on by itself; someone has to collect its exit status.
void collectWhenDone(pid_t child) {
  std::thread([child] {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

bool startProgram(const std::vector<std::string>& arguments) {
  const std::optional<pid_t> child = spawnProgram(arguments);
  if (!child) return false;
  collectWhenDone(*child);
  return true;
}

std::optional<std::string> showUserGuide(const std::string& guide, std::chrono::milliseconds patience) {
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(guide, error).string();
  if (error || !std::filesystem::is_regular_file(absolute, error))
    return "The help is not installed: " + guide + " is missing";
  const std::optional<pid_t> child = spawnProgram({"xdg-open", absolute});
  if (!child) return "No program could open the help (xdg-open is missing). It is at " + absolute;
  // The opener hands the page to a browser and ends at once; when it finds
  // none it says so by its exit status. A browser that keeps it waiting runs.
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    const pid_t done = waitpid(*child, &status, WNOHANG);
    if (done == *child) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
      return "No web browser opened the help. It is at " + absolute;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  collectWhenDone(*child);
  return std::nullopt;
}

bool looksLikeUrl(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; });
}

bool openUrlWithDesktop(const std::string& url) {
  if (!looksLikeUrl(url)) return false;
  return startProgram({"xdg-open", url});
}

std::optional<std::string> programOutput(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.front().empty()) return std::nullopt;
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (spawned != 0) {
    ::close(pipeEnds[0]);
    return std::nullopt;
  }
  constexpr size_t kMostOutput = 64 * 1024;
  std::string output;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(pipeEnds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (output.size() < kMostOutput)
      output.append(chunk, std::min(static_cast<size_t>(got), kMostOutput - output.size()));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

namespace {

std::string firstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Percent-encodes all but the characters a URL path may hold as they are.
std::string urlPath(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::strchr("/-._~:@!$&'()*+,;=", c) != nullptr) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return encoded;
}

}  // namespace

std::string picturesFolder() {
  std::error_code error;
  if (const std::optional<std::string> named = programOutput({"xdg-user-dir", "PICTURES"})) {
    const std::string folder = firstLine(*named);
    if (!folder.empty() && folder.front() == '/' && std::filesystem::is_directory(folder, error)) return folder;
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/' && std::filesystem::is_directory(home, error)) return home;
  return {};
}

EditorLaunch editorLaunchFor(const std::string& entry, const std::string& path, int line) {
  const std::string number = std::to_string(line);
  const std::string location = path + ":" + number;
  EditorLaunch launch;
  if (entry == "code.desktop") {
    launch.url = "vscode://file" + urlPath(location);
  } else if (entry == "code-insiders.desktop") {
    launch.url = "vscode-insiders://file" + urlPath(location);
  } else if (entry == "sublime_text.desktop") {
    launch.program = {"subl", location};
  } else if (entry.starts_with("dev.zed.Zed")) {
    launch.program = {"zed", location};
  } else if (entry == "org.gnome.gedit.desktop" || entry == "gedit.desktop") {
    launch.program = {"gedit", "+" + number, path};
  } else if (entry == "org.kde.kate.desktop") {
    launch.program = {"kate", "--line", number, path};
  }
  return launch;
}

bool openFileAtLine(const std::string& path, int line) {
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(path, error).string();
  if (error || absolute.empty()) return false;
  std::string entry;
  if (auto type = programOutput({"xdg-mime", "query", "filetype", absolute})) {
    const std::string mimeType = firstLine(*type);
    if (!mimeType.empty())
      if (auto chosen = programOutput({"xdg-mime", "query", "default", mimeType})) entry = firstLine(*chosen);
  }
  const EditorLaunch launch = editorLaunchFor(entry, absolute, line);
  if (!launch.url.empty() && openUrlWithDesktop(launch.url)) return true;
  if (!launch.program.empty() && startProgram(launch.program)) return true;
  return openPathWithDesktop(absolute);
}

void MainThreadTasks::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back(std::move(task));
  }
  if (wake) wake();
}

void MainThreadTasks::runPending() {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ready.swap(tasks);
  }
  for (auto& task : ready) task();
}

bool openPathWithDesktop(const std::string& path) {
  if (path.empty()) return false;
  // An absolute path can never be taken for an option of the opener.
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(path, error).string();
  if (error) return false;
  return startProgram({"xdg-open", absolute});
}

bool savePngFile(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height) {
  if (width <= 0 || height <= 0 || width > 32768 || height > 32768) return false;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  if (rgba.size() < rowBytes * static_cast<size_t>(height)) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> encoded;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &encoded, appendPngBytes, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const uint8_t* source = rgba.data() + rowBytes * static_cast<size_t>(y);
    for (int x = 0; x < width; ++x) {
      row[static_cast<size_t>(x) * 3 + 0] = source[x * 4 + 0];
      row[static_cast<size_t>(x) * 3 + 1] = source[x * 4 + 1];
      row[static_cast<size_t>(x) * 3 + 2] = source[x * 4 + 2];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return writeFile(path, encoded.data(), encoded.size());
}

std::vector<Pad> readPads(bool inactive) {
  static std::map<SDL_JoystickID, SDL_GameController*> opened;
  std::vector<Pad> pads;
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) return pads;
  SDL_GameControllerUpdate();
  for (auto it = opened.begin(); it != opened.end();) {
    if (!SDL_GameControllerGetAttached(it->second)) {
      SDL_GameControllerClose(it->second);
      it = opened.erase(it);
    } else {
      ++it;
    }
  }
  const int count = SDL_NumJoysticks();
  for (int index = 0; index < count; ++index) {
    if (!SDL_IsGameController(index)) continue;
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
    SDL_GameController*& controller = opened[instance];
    if (controller == nullptr) controller = SDL_GameControllerOpen(index);
    if (controller == nullptr) {
      opened.erase(instance);
      continue;
    }
    Pad pad;
    const char* name = SDL_GameControllerName(controller);
    pad.name = name != nullptr && *name != '\0' ? name : "Gamepad";
    if (!inactive) {
      // SDL's y axes already grow downwards.
      pad.leftX = axis(controller, SDL_CONTROLLER_AXIS_LEFTX);
      pad.leftY = axis(controller, SDL_CONTROLLER_AXIS_LEFTY);
      pad.rightX = axis(controller, SDL_CONTROLLER_AXIS_RIGHTX);
      pad.rightY = axis(controller, SDL_CONTROLLER_AXIS_RIGHTY);
      pad.a = button(controller, SDL_CONTROLLER_BUTTON_A);
      pad.b = button(controller, SDL_CONTROLLER_BUTTON_B);
      pad.x = button(controller, SDL_CONTROLLER_BUTTON_X);
      pad.y = button(controller, SDL_CONTROLLER_BUTTON_Y);
      pad.up = button(controller, SDL_CONTROLLER_BUTTON_DPAD_UP);
      pad.down = button(controller, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
      pad.left = button(controller, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
      pad.right = button(controller, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    }
    pads.push_back(std::move(pad));
  }
  return pads;
}

uint64_t createRgbaTexture(const uint8_t* rgba, int width, int height) {
  if (rgba == nullptr || width <= 0 || height <= 0) return 0;
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (texture == 0) return 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  const bool failed = glGetError() != GL_NO_ERROR;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  if (failed) {
    glDeleteTextures(1, &texture);
    return 0;
  }
  return texture;
}

void sampleRgbaTextureNearest(uint64_t texture) {
  if (texture == 0) return;
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

void destroyRgbaTexture(uint64_t texture) {
  if (texture == 0 || texture > UINT_MAX) return;
  const GLuint name = static_cast<GLuint>(texture);
  glDeleteTextures(1, &name);
}

void MouseWatcher::setCaptured(bool captured) {
  if (captured) pending.released = false;
  capturing = captured;
  armed = false;
  SDL_SetRelativeMouseMode(captured ? SDL_TRUE : SDL_FALSE);
}

void MouseWatcher::handleEvent(const SDL_Event& event) {
  if (!capturing) return;
  switch (event.type) {
    case SDL_MOUSEMOTION:
      pending.dx += static_cast<float>(event.motion.xrel);
      pending.dy += static_cast<float>(event.motion.yrel);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (event.button.button == SDL_BUTTON_LEFT) pending.buttons.push_back(event.type == SDL_MOUSEBUTTONDOWN);
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        setCaptured(false);
        pending.released = true;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      // Ctrl and Alt pressed together and both let go, with no key between,
      // give the pointer back; Ctrl+Alt combinations still reach the machine.
      // Only pressing arms it: letting the keys of a chord such as
      // Control-Option-Reset go one by one passes through Ctrl and Alt alone.
      static constexpr std::pair<SDL_Keycode, Uint16> kModifierKeys[] = {
          {SDLK_LCTRL, KMOD_LCTRL},   {SDLK_RCTRL, KMOD_RCTRL}, {SDLK_LALT, KMOD_LALT}, {SDLK_RALT, KMOD_RALT},
          {SDLK_LSHIFT, KMOD_LSHIFT}, {SDLK_RSHIFT, KMOD_RSHIFT}, {SDLK_LGUI, KMOD_LGUI}, {SDLK_RGUI, KMOD_RGUI}};
      Uint16 side = 0;
      for (const auto& [key, flag] : kModifierKeys)
        if (event.key.keysym.sym == key) side = flag;
      const bool down = event.type == SDL_KEYDOWN;
      if (side == 0) {
        if (down) armed = false;
        break;
      }
      // The modifiers as they stand after this key, whatever the event's
      // own field says of the key itself.
      Uint16 mods = event.key.keysym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_SHIFT | KMOD_GUI);
      mods = down ? (mods | side) : (mods & ~side);
      if ((mods & (KMOD_SHIFT | KMOD_GUI)) != 0)
        armed = false;
      else if (down && (mods & KMOD_CTRL) != 0 && (mods & KMOD_ALT) != 0)
        armed = true;
      else if (mods == 0 && armed) {
        setCaptured(false);
        pending.released = true;
      }
      break;
    }
    default:
      break;
  }
}

Platform::MouseInput MouseWatcher::poll() {
  Platform::MouseInput result = std::move(pending);
  pending = Platform::MouseInput{};
  return result;
}

std::vector<Component> platformComponents() {
  const auto number = [](int major, int minor, int patch) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  };
  std::vector<Component> components = {
      {"SDL", number(SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_PATCHLEVEL), "zlib licence"},
      {"libpng", PNG_LIBPNG_VER_STRING, "PNG Reference Library licence"},
      {"zlib", ZLIB_VERSION, "zlib licence"},
  };
  if (!uiFontPath().empty() || !interfaceFontPath().empty())
    components.push_back({"DejaVu fonts", "from the system", "Bitstream Vera licence"});
  return components;
}

// SDL reports the display's size as soon as it has asked for full screen; on
// X without a window manager nobody answers that request, so the window is
// moved over the display here.
void coverDisplayWithoutWindowManager(SDL_Window* window) {
#if defined(TESSAN_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  Display* x = info.info.x11.display;
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", True);
  if (check != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool managed = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, AnyPropertyType, &type,
                                            &format, &count, &after, &data) == Success &&
                         count > 0;
    if (data != nullptr) XFree(data);
    if (managed) return;
  }
  SDL_Rect bounds{};
  if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &bounds) != 0) return;
  XMoveResizeWindow(x, info.info.x11.window, bounds.x, bounds.y, static_cast<unsigned>(bounds.w),
                    static_cast<unsigned>(bounds.h));
  XRaiseWindow(x, info.info.x11.window);
  XFlush(x);
#else
  (void)window;
#endif
}

void fillHostServices(Platform& platform, SDL_Window* window, MouseWatcher& mouse, MainThreadTasks& /*tasks*/) {
  // Open and save panels are the program's own (drawn by the controller).
  platform.capsLock = capsLockOn;
  platform.keyChar = layoutCharacter;
  platform.setTitle = [window](const std::string& title) { SDL_SetWindowTitle(window, title.c_str()); };
  platform.isFullScreen = [window] { return (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0; };
  platform.resizeContent = [window](float width, float height) {
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return;
    SDL_Rect usable{};
    int top = 0, left = 0, bottom = 0, right = 0;
    if (!usableArea(window, usable, top, left, bottom, right)) return;
    const int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
    int x = 0, y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    // Keep the top-left corner, but not past the usable area's right and bottom.
    if (x + w + right > usable.x + usable.w) x = std::max(usable.x + left, usable.x + usable.w - w - right);
    if (y + h + bottom > usable.y + usable.h) y = std::max(usable.y + top, usable.y + usable.h - h - bottom);
    SDL_SetWindowSize(window, w, h);
    SDL_SetWindowPosition(window, x, y);
  };
  platform.maxContentSize = [window] {
    SDL_Rect usable{};
    int top = 0, left = 0, bottom = 0, right = 0;
    if (!usableArea(window, usable, top, left, bottom, right)) return ImVec2(0, 0);
    return ImVec2(static_cast<float>(usable.w - left - right), static_cast<float>(usable.h - top - bottom));
  };
  platform.savePng = savePngFile;
  platform.setMouseCaptured = [&mouse](bool captured) { mouse.setCaptured(captured); };
  platform.pollMouse = [&mouse] { return mouse.poll(); };
  platform.openURL = [](const std::string& url) { openUrlWithDesktop(url); };
  platform.openPath = [](const std::string& path) { openPathWithDesktop(path); };
  platform.openAtLine = openFileAtLine;
  platform.picturesFolder = picturesFolder;
  platform.createTexture = createRgbaTexture;
  platform.destroyTexture = destroyRgbaTexture;
  platform.sampleNearest = sampleRgbaTextureNearest;
  platform.pads = [window] {
    return readPads((SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) == 0 && SDL_GetKeyboardFocus() == nullptr);
  };
}

}  // namespace k7m::native
