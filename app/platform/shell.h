#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/platform/host_services.h"
#include "app/platform/platform.h"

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
    std::function<void(const std::vector<std::string>& paths)> openFiles;
    std::function<bool(std::optional<ImVec2> point, const std::vector<std::string>& paths)> dragHover;
    std::function<void(const std::vector<std::string>& paths, std::optional<ImVec2> point)> filesDropped;
    std::function<void()> shutdown;  // the controller's quit sequence, its settings file last
    std::function<void()> destroy;
    std::function<void()> drawn;     // the window's picture is complete and not yet shown
  };

  explicit Shell(Hooks hooks);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Opens the window and builds everything; false with error() when the
  // window or its graphics context cannot be made.
  bool open();
  // One turn of the loop: events, one frame, rendering. False once the
  // program is to end.
  bool step();
  // Runs until the user quits; then shuts down.
  int run();
  void close();

  // Paths given before the first frame (the command line).
  void openLater(std::vector<std::string> paths);
  void requestQuit();  // as the window's close button does
  const std::string& error() const { return failure; }
  SDL_Window* window() const { return sdlWindow; }

 private:
  void handleEvent(const union SDL_Event& event);
  void renderFrame();
  std::optional<ImVec2> pointerInImGui() const;

  Hooks hooks;
  SDL_Window* sdlWindow = nullptr;
  SDL_GLContext glContext = nullptr;
  bool running = false;
  bool imguiReady = false;
  bool appReady = false;
  std::string failure;
  std::vector<std::string> early;
  std::vector<std::string> dropping;  // paths of the drop that is arriving
  std::unique_ptr<MouseWatcher> mouse;
  MainThreadTasks tasks;
};

}  // namespace k7m::native
