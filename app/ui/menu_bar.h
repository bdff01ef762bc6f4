#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/ui/menu_model.h"

namespace k7m::native {

// What the desktop's own entries of the menu bar do: the application
// menu's "About Tessan" and "Quit Tessan", the Window menu's "Minimise" and
// "Zoom" (the desktop's maximise). An empty one leaves its entry disabled.
struct StandardMenuActions {
  std::function<void()> about;
  std::function<void()> quit;
  std::function<void()> minimise;
  std::function<void()> zoom;
};

// Draws the menu model as the main window's menu bar. A chosen entry is
// reported by its id; hidden entries are not drawn (their keys still work,
// see App::takeShortcuts). The application menu "Tessan" begins with "About
// Tessan" and ends with "Quit Tessan"; the Window menu begins with "Minimise"
// and "Zoom", then a separator.
void drawMenuBar(const std::vector<MenuItem>& menus, const std::function<void(const std::string&)>& chosen,
                 const StandardMenuActions& standard);

}  // namespace k7m::native
