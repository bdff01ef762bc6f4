#pragma once
// The pointer over the program's main window as a person moves and clicks
// it: the X pointer moved there and SDL's events for the window.
#include <SDL.h>
#include <imgui.h>

namespace tessan::test {

// `at` is in Dear ImGui's coordinates, the desktop's while the interface may
// open windows of its own; `down` 1 presses the left button, 0 lets it go,
// -1 only moves.
inline void pointerAt(SDL_Window* window, ImVec2 at, int down) {
  const ImVec2 origin = ImGui::GetMainViewport()->Pos;
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.windowID = SDL_GetWindowID(window);
  event.motion.x = static_cast<int>(at.x - origin.x);
  event.motion.y = static_cast<int>(at.y - origin.y);
  SDL_WarpMouseInWindow(window, event.motion.x, event.motion.y);
  SDL_PushEvent(&event);
  if (down < 0) return;
  SDL_Event button{};
  button.type = down != 0 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  button.button.windowID = event.motion.windowID;
  button.button.button = SDL_BUTTON_LEFT;
  button.button.state = down != 0 ? SDL_PRESSED : SDL_RELEASED;
  button.button.clicks = 1;
  button.button.x = event.motion.x;
  button.button.y = event.motion.y;
  SDL_PushEvent(&button);
}

// Moves there, presses and releases, with two frames (made by `frames`) for
// each step.
template <class Frames>
void clickAt(SDL_Window* window, ImVec2 at, Frames frames) {
  for (const int down : {-1, 1, 0}) {
    pointerAt(window, at, down);
    frames(2);
  }
}

}  // namespace tessan::test
