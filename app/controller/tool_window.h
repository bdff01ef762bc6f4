#pragma once

#include <functional>
#include <string>

#include "app/controller/settings.h"

namespace k7m::native {

// A window of the workbench that lives in a library above the application
// (the debugger, the memory viewer, the inspectors ...). The program installs
// each one into the controller at start; the controller draws it while its
// open flag is set and the menus offer it only once it is installed.
struct ToolWindow {
  // Dear ImGui's name of the window, "###" suffix included: the name that
  // decides which window has the keyboard focus.
  std::string name;
  // The window's open flag in the settings record.
  bool Settings::*open = nullptr;
  // Draws the window; clearing *open closes it.
  std::function<void(bool* open)> draw;
  // Optional work done every frame, open or not (collecting data, following
  // the machine).
  std::function<void()> everyFrame;
};

}  // namespace k7m::native
