#include "app/platform/shell.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>

#include <cstdio>

#include "app/platform/settings_directory.h"
#include "app/platform/termination.h"
#include "app/screen/gl_screen_renderer.h"

namespace k7m::native {

namespace {

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 860;

std::string resourceFolder() {
  std::string base;
  if (char* path = SDL_GetBasePath()) {
    base = path;
    SDL_free(path);
  }
  return base + "resources";
}

}  // namespace

Shell::Shell(Hooks h) : hooks(std::move(h)) {}

Shell::~Shell() { close(); }

bool Shell::open() {
  // SDL would turn these signals into a quit event, which the quit question
  // can hold up; the loop ends on them itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  watchTerminationSignals();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    failure = std::string("SDL could not start: ") + SDL_GetError();
    return false;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  sdlWindow = SDL_CreateWindow("Tessan", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWindowWidth, kWindowHeight,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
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

  // The version and data layout of the Dear ImGui this program was built with.
  if (!IMGUI_CHECKVERSION()) {
    failure = "Dear ImGui does not match the version the program was built with";
    return false;
  }
  ImGui::CreateContext();
  imguiReady = true;
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // The controller reads and writes the settings file itself.
  ImGui::GetIO().IniFilename = nullptr;

  mouse = std::make_unique<MouseWatcher>(sdlWindow);
  Platform platform;
  platform.renderer = makeGlScreenRenderer(resourceFolder() + "/crt.glsl");
  fillHostServices(platform, sdlWindow, *mouse, tasks);
  platform.resourcePath = resourceFolder();

  ImGui_ImplSDL2_InitForOpenGL(sdlWindow, glContext);
  ImGui_ImplOpenGL3_Init("#version 330 core");

  if (hooks.start) hooks.start(appSupportDirectory(), std::move(platform));
  appReady = true;
  SDL_ShowWindow(sdlWindow);
  if (!early.empty() && hooks.openFiles) {
    hooks.openFiles(early);
    early.clear();
  }
  running = true;
  return true;
}

void Shell::openLater(std::vector<std::string> paths) {
  if (appReady && hooks.openFiles) {
    hooks.openFiles(paths);
    return;
  }
  early.insert(early.end(), paths.begin(), paths.end());
}

void Shell::requestQuit() {
  if (!hooks.mayQuit || hooks.mayQuit()) running = false;
}

std::optional<ImVec2> Shell::pointerInImGui() const {
  int x = 0, y = 0;
  SDL_GetMouseState(&x, &y);
  if (SDL_GetMouseFocus() != sdlWindow) return std::nullopt;
  return ImVec2(static_cast<float>(x), static_cast<float>(y));
}

void Shell::handleEvent(const SDL_Event& event) {
  mouse->handleEvent(event);
  switch (event.type) {
    case SDL_QUIT:
      requestQuit();
      return;
    case SDL_WINDOWEVENT:
      if (event.window.windowID != SDL_GetWindowID(sdlWindow)) break;
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        requestQuit();
        return;
      }
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST && hooks.releaseKeys) hooks.releaseKeys();
      break;
    case SDL_DROPBEGIN:
      dropping.clear();
      return;
    case SDL_DROPFILE:
      if (event.drop.file != nullptr) {
        dropping.emplace_back(event.drop.file);
        SDL_free(event.drop.file);
      }
      return;
    case SDL_DROPCOMPLETE: {
      std::vector<std::string> paths = std::move(dropping);
      dropping.clear();
      if (hooks.dragHover) hooks.dragHover(std::nullopt, {});
      if (!paths.empty() && hooks.filesDropped) hooks.filesDropped(paths, pointerInImGui());
      return;
    }
    default:
      break;
  }
  // While the pointer is captured its clicks and motion belong to the machine.
  if (mouse->captured() && (event.type == SDL_MOUSEMOTION || event.type == SDL_MOUSEBUTTONDOWN ||
                            event.type == SDL_MOUSEBUTTONUP || event.type == SDL_MOUSEWHEEL))
    return;
  ImGui_ImplSDL2_ProcessEvent(&event);
}

void Shell::renderFrame() {
  ImGui::Render();
  int width = 0, height = 0;
  SDL_GL_GetDrawableSize(sdlWindow, &width, &height);
  glViewport(0, 0, width, height);
  const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(background.x, background.y, background.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  if (hooks.drawn) hooks.drawn();
  SDL_GL_SwapWindow(sdlWindow);
}

bool Shell::step() {
  if (!running) return false;
  SDL_Event event;
  while (SDL_PollEvent(&event)) handleEvent(event);
  tasks.runPending();
  if (terminationRequested()) running = false;
  if (!running) return false;
  // A hidden or minimised window draws nothing while the machine runs on.
  if ((SDL_GetWindowFlags(sdlWindow) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0) {
    SDL_Delay(16);
    return true;
  }
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  if (hooks.frame) hooks.frame();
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
  if (appReady) {
    appReady = false;
    if (mouse) mouse->setCaptured(false);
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
}

}  // namespace k7m::native
