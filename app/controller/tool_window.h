#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <imgui.h>

#include "app/controller/settings.h"

namespace k7m::native {

// The menu that lists a window.
enum class WindowMenu { Window, Debug, Develop };

// One row of the program's window table: a window of the workbench with all
// that the menus, the toolbar, "Close Window", the settings and focus know of
// it. The program's assembly holds the table; nothing else names a window.
struct ToolWindow {
  // Dear ImGui's name of the window, "###" part included: the name that
  // decides which window has the keyboard focus.
  std::string name;
  // The window's open flag in the settings record.
  bool Settings::*open = nullptr;
  // Its entry: the menu, the action id, the title and the key equivalent.
  WindowMenu menu = WindowMenu::Window;
  std::string action;
  std::string title;
  std::string key;
  uint32_t modifiers = 0;
  // "Close Window" closes it while it has the focus.
  bool closable = true;
  // Whether the running model (and its cards) offers the window: its entry
  // is left out and the window hidden otherwise, its open flag kept.
  std::function<bool()> available = [] { return true; };
  // Where it first opens, from the top left of the main window's work area;
  // none while negative.
  ImVec2 firstPosition{-1.0f, -1.0f};
  // Its width then, where known: it opens inside the main window.
  float firstWidth = 0.0f;
  // Draws the window every frame; *open is false while it is closed or not
  // offered (a window may still show its questions then) and the window
  // clears it to close. Empty for the screen, which the controller draws.
  std::function<void(bool* open)> draw;
  // Work done every frame before drawing, open or not (collecting data,
  // following the machine).
  std::function<void()> everyFrame;
};

}  // namespace k7m::native
