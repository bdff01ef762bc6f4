#pragma once

#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/ui/menu_model.h"

namespace k7m::native {

// One button of the toolbar: its identifier (which also names its icon), the
// action id it sends and its tool tip.
struct ToolbarButton {
  const char* identifier;
  const char* label;
  const char* action;
  const char* tip;
};

// Left to right: power, reset and reboot, then (after the machine pop-up)
// the window buttons.
const std::vector<ToolbarButton>& toolbarButtons();

// Whether the button is offered: its action must exist in the menus built
// last and be enabled there (so Reset and Reboot follow the power, SmartPort
// the card, Slots the model and every window button its window).
bool toolbarButtonEnabled(const ToolbarButton& button, const std::vector<MenuItem>& menus);

// The Disks button's tool tip: it offers the 3.5-inch drives too on a
// machine that has them.
std::string toolbarDrivesTip(bool disk35Present);

// The icon of a toolbar identifier, drawn into a square of side `size`
// around `centre`. Unknown identifiers draw nothing.
void drawToolbarIcon(ImDrawList* draw, const std::string& identifier, ImVec2 centre, float size, ImU32 colour);

// The toolbar's height in points.
float toolbarHeight();

// Draws the toolbar under the menu bar and reports a click by action id.
void drawToolbar(const ToolbarState& state, const std::vector<MenuItem>& menus,
                 const std::function<void(const std::string&)>& chosen);

}  // namespace k7m::native
