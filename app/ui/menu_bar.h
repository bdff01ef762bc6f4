#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/ui/menu_model.h"

namespace k7m::native {

// Draws the menu model as the main window's menu bar. A chosen entry is
// reported by its id; hidden entries are not drawn (their keys still work,
// see App::takeShortcuts). The application menu "Tessan" begins with the
// platform's "About Tessan", which calls about, and ends with its "Quit
// Tessan", which calls quit.
void drawMenuBar(const std::vector<MenuItem>& menus, const std::function<void(const std::string&)>& chosen,
                 const std::function<void()>& about, const std::function<void()>& quit);

}  // namespace k7m::native
