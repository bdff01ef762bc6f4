/*
 * Draws the strip of icon buttons along the top of the main viewport and reports what was picked
 * by passing an action id to a callback. drawToolbar runs once per frame and lays out three
 * groups: the first three buttons on the left, the remaining ones on the right, and the machine
 * pop-up between them. The buttons come from a constant table, while the menus passed in decide
 * which of them are enabled, so toolbar and menus agree. Icons are drawn as lines and shapes that
 * scale with their size. No state is kept here between frames; Dear ImGui remembers which pop-up
 * is open.
 */
#include "app/ui/toolbar.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/ui/theme.h"
#include "app/ui/window_frame.h"

namespace k7m::native {

namespace {

constexpr float PI = 3.14159265358979f;
constexpr float BUTTON_SIZE = 30.0f;
constexpr float ICON_SIZE = 18.0f;
constexpr float GAP = 4.0f;
constexpr float MACHINE_WIDTH = 210.0f;

// A filled arrowhead with its tip at `tip`, pointing along `angle`.
void arrowhead(ImDrawList* draw, ImVec2 tip, float angle, float length, ImU32 colour) {
  // back runs from the tip to the base and side is perpendicular to it, making the base 1.2 times
  // as wide as the head is long. At angle 0 and length 10 the base corners lie at (-10, 6) and
  // (-10, -6) from the tip.
  const ImVec2 back(-std::cos(angle) * length, -std::sin(angle) * length);
  const ImVec2 side(-std::sin(angle) * length * 0.6f, std::cos(angle) * length * 0.6f);
  draw->AddTriangleFilled(tip, tip + back + side, tip + back - side, colour);
}

// An open arc from angle a to b (radians, clockwise on screen as y points down).
void arc(ImDrawList* draw, ImVec2 centre, float radius, float a, float b, ImU32 colour, float thickness) {
  // Stroking also empties the path, so nothing carries over into the next shape.
  draw->PathArcTo(centre, radius, a, b, 32);
  draw->PathStroke(colour, ImDrawFlags_None, thickness);
}

}  // namespace

const std::vector<ToolbarButton>& toolbarButtons() {
  // The order is part of the layout: drawToolbar puts the first three on the left and colours
  // entry 0 by the power state. The identifier picks the icon and serves as the ImGui id, so it
  // must be unique; the action must be the id of a menu item, or the button stays disabled.
  static const std::vector<ToolbarButton> buttons = {
      {"power", "Power", "machine.power", "Switch the machine on or off"},
      {"reset", "Reset", "machine.ctrlreset", "Control-Reset"},
      {"reboot", "Reboot", "machine.reboot", "Restart the machine from cold"},
      {"drives", "Disks", "window.drives", "5.25\" Drives"},
      {"harddrives", "SmartPort", "window.harddrives", "SmartPort Drives"},
      {"debugger", "Debugger", "debug.cpu", "CPU Debugger"},
      {"slots", "Slots", "window.slots", "Expansion Slots"},
      {"joystick", "Joystick", "window.joystick", "Joystick"},
      {"display", "Display", "window.display", "Display Settings"},
      {"states", "States", "window.states", "Save States"},
  };
  return buttons;
}

bool toolbarButtonEnabled(const ToolbarButton& button, const std::vector<MenuItem>& menus) {
  // An action that no menu item has counts as disabled.
  const MenuItem* entry = findMenuItem(menus, button.action);
  return entry != nullptr && entry->enabled;
}

std::string toolbarDrivesTip(bool disk35Present) { return disk35Present ? "5.25\" or 3.5\" Drives" : "5.25\" Drives"; }

// c is the centre, and offsets are fractions of the half size r, with negative y pointing up. An
// identifier without a branch here draws nothing.
void drawToolbarIcon(ImDrawList* draw, const std::string& id, ImVec2 c, float size, ImU32 colour) {
  const float r = size * 0.5f;
  // The stroke grows with the icon but does not go below 1.5 pixels: at size 18 it is about 1.64,
  // and under 16.5 the floor takes over.
  const float t = std::max(1.5f, size / 11.0f);
  if (id == "power") {
    // The arc leaves 0.65 radians free on either side of the top, where the upright line passes
    // through.
    arc(draw, c, r * 0.8f, -PI / 2 + 0.65f, 1.5f * PI - 0.65f, colour, t);
    draw->AddLine(c + ImVec2(0, -r), c + ImVec2(0, -r * 0.05f), colour, t);
  } else if (id == "reset") {
    draw->AddCircle(c, r, colour, 32, t * 0.8f);
    // A U-turn: along the top to the right, round, and back along the bottom
    // to an arrowhead pointing left.
    const float y0 = c.y - r * 0.3f, y1 = c.y + r * 0.3f;
    // The radius equals half the distance between the two lines, so the ends of the half circle
    // meet them.
    arc(draw, ImVec2(c.x + r * 0.15f, c.y), r * 0.3f, -PI / 2, PI / 2, colour, t);
    draw->AddLine(ImVec2(c.x - r * 0.3f, y0), ImVec2(c.x + r * 0.15f, y0), colour, t);
    draw->AddLine(ImVec2(c.x - r * 0.2f, y1), ImVec2(c.x + r * 0.15f, y1), colour, t);
    arrowhead(draw, ImVec2(c.x - r * 0.55f, y1), PI, r * 0.35f, colour);
  } else if (id == "reboot") {
    draw->AddCircle(c, r, colour, 32, t * 0.8f);
    const float a = r * 0.5f;
    arc(draw, c, a, -PI / 2 + 0.5f, 1.5f * PI - 0.3f, colour, t);
    // The head sits in the gap at the top. Its direction of 0.35 is the clockwise tangent at the
    // angle -PI / 2 + 0.35, a quarter turn further on.
    arrowhead(draw, c + ImVec2(std::cos(-PI / 2 + 0.35f) * a + r * 0.12f, std::sin(-PI / 2 + 0.35f) * a), 0.35f,
              r * 0.32f, colour);
  } else if (id == "drives") {
    draw->AddRect(c + ImVec2(-r, -r * 0.45f), c + ImVec2(r, r * 0.45f), colour, r * 0.15f, 0, t);
    draw->AddLine(c + ImVec2(-r * 0.6f, -r * 0.05f), c + ImVec2(r * 0.35f, -r * 0.05f), colour, t);
    draw->AddCircleFilled(c + ImVec2(r * 0.65f, r * 0.2f), t * 0.8f, colour);
  } else if (id == "harddrives") {
    draw->AddRect(c + ImVec2(-r * 0.9f, -r * 0.6f), c + ImVec2(r * 0.9f, r * 0.6f), colour, r * 0.2f, 0, t);
    draw->AddLine(c + ImVec2(-r * 0.9f, r * 0.15f), c + ImVec2(r * 0.9f, r * 0.15f), colour, t * 0.8f);
    draw->AddCircleFilled(c + ImVec2(r * 0.55f, r * 0.38f), t * 0.7f, colour);
  } else if (id == "slots") {
    // Half the side of the chip's body; the pins run from there out to r.
    const float h = r * 0.55f;
    draw->AddRect(c - ImVec2(h, h), c + ImVec2(h, h), colour, r * 0.1f, 0, t);
    // Three pins on each of the four sides, at -0.6, 0 and 0.6 of h from the middle. With r at 9,
    // h is 4.95 and the outer pins are 2.97 off centre.
    for (int i = -1; i <= 1; ++i) {
      const float o = static_cast<float>(i) * h * 0.6f;
      draw->AddLine(c + ImVec2(o, -h), c + ImVec2(o, -r), colour, t * 0.8f);
      draw->AddLine(c + ImVec2(o, h), c + ImVec2(o, r), colour, t * 0.8f);
      draw->AddLine(c + ImVec2(-h, o), c + ImVec2(-r, o), colour, t * 0.8f);
      draw->AddLine(c + ImVec2(h, o), c + ImVec2(r, o), colour, t * 0.8f);
    }
  } else if (id == "joystick") {
    draw->AddRect(c + ImVec2(-r, -r * 0.5f), c + ImVec2(r, r * 0.55f), colour, r * 0.5f, 0, t);
    // The cross is built around its own centre, so moving it means changing this one offset.
    const ImVec2 pad = c + ImVec2(-r * 0.45f, 0.0f);
    draw->AddLine(pad + ImVec2(-r * 0.25f, 0), pad + ImVec2(r * 0.25f, 0), colour, t);
    draw->AddLine(pad + ImVec2(0, -r * 0.25f), pad + ImVec2(0, r * 0.25f), colour, t);
    draw->AddCircleFilled(c + ImVec2(r * 0.35f, -r * 0.08f), t * 0.75f, colour);
    draw->AddCircleFilled(c + ImVec2(r * 0.58f, r * 0.14f), t * 0.75f, colour);
  } else if (id == "display") {
    draw->AddRect(c + ImVec2(-r, -r * 0.7f), c + ImVec2(r, r * 0.5f), colour, r * 0.15f, 0, t);
    draw->AddLine(c + ImVec2(-r * 0.45f, r * 0.85f), c + ImVec2(r * 0.45f, r * 0.85f), colour, t);
  } else if (id == "states") {
    const float a = r * 0.85f;
    // Nearly a full turn, with a gap of 0.15 PI at the left.
    arc(draw, c, a, -PI * 0.9f, PI * 0.95f, colour, t);
    // Placed where the arc starts; -0.4 PI is the clockwise tangent there, a quarter turn on from
    // -0.9 PI.
    arrowhead(draw, c + ImVec2(std::cos(-PI * 0.9f) * a, std::sin(-PI * 0.9f) * a - r * 0.05f), -PI * 0.4f,
              r * 0.35f, colour);
    draw->AddLine(c, c + ImVec2(0, -r * 0.45f), colour, t);
    draw->AddLine(c, c + ImVec2(r * 0.35f, r * 0.2f), colour, t);
  } else if (id == "debugger") {
    // The body is shifted down to make room for the head, which overlaps its upper edge slightly.
    const ImVec2 body = c + ImVec2(0, r * 0.18f);
    draw->AddCircle(body, r * 0.62f, colour, 32, t);
    draw->AddCircleFilled(c + ImVec2(0, -r * 0.62f), r * 0.25f, colour);
    draw->AddLine(body + ImVec2(0, -r * 0.62f), body + ImVec2(0, r * 0.62f), colour, t * 0.8f);
    // Runs for -1 and 1, mirroring three legs and two spots about the middle line.
    for (int side = -1; side <= 1; side += 2) {
      const float s = static_cast<float>(side);
      draw->AddLine(body + ImVec2(s * r * 0.6f, -r * 0.25f), body + ImVec2(s * r, -r * 0.45f), colour, t * 0.8f);
      draw->AddLine(body + ImVec2(s * r * 0.62f, r * 0.1f), body + ImVec2(s * r, r * 0.1f), colour, t * 0.8f);
      draw->AddLine(body + ImVec2(s * r * 0.5f, r * 0.4f), body + ImVec2(s * r * 0.9f, r * 0.65f), colour, t * 0.8f);
      draw->AddCircleFilled(body + ImVec2(s * r * 0.28f, 0.0f), t * 0.7f, colour);
      draw->AddCircleFilled(body + ImVec2(s * r * 0.25f, r * 0.35f), t * 0.6f, colour);
    }
  }
}

// The 8 is twice the vertical window padding of 4 that drawToolbar pushes, so the two must change
// together.
float toolbarHeight() { return BUTTON_SIZE + 8.0f; }

namespace {

// One square button with its icon; true when clicked.
bool iconButton(const ToolbarButton& button, const std::string& tip, bool enabled, ImU32 iconColour) {
  // The buttons share the label "##button", so the pushed identifier is what tells them apart.
  ImGui::PushID(button.identifier);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 size(BUTTON_SIZE, BUTTON_SIZE);
  // Covers the click area alone. The icon is drawn after the block ends, so a disabled one gets
  // the disabled text colour without being faded a second time.
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::InvisibleButton("##button", size);
  ImGui::EndDisabled();
  // Without the flag a disabled button would not count as hovered and would show no tooltip. This
  // asks about the last item, so it has to come before another item is added.
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Added to the draw list before the icon, so that it lies beneath it.
  if (enabled && (hovered || ImGui::IsItemActive()))
    draw->AddRectFilled(min, min + size,
                        ImGui::GetColorU32(ImGui::IsItemActive() ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered),
                        6.0f);
  const ImU32 colour = enabled ? iconColour : ImGui::GetColorU32(ImGuiCol_TextDisabled);
  drawToolbarIcon(draw, button.identifier, min + size * 0.5f, ICON_SIZE, colour);
  if (hovered && ui::BeginTooltipInFront()) {
    ImGui::TextUnformatted(tip.c_str());
    ImGui::EndTooltip();
  }
  ImGui::PopID();
  return clicked && enabled;
}

void choiceItems(const std::vector<MenuItem>& items, const std::function<void(const std::string&)>& chosen) {
  for (const MenuItem& entry : items) {
    ImGui::PushID(entry.id.c_str());
    // The callback runs while the loop is still going through items, so it must not change that
    // vector.
    if (ImGui::MenuItem(entry.title.c_str(), nullptr, entry.checked, entry.enabled)) chosen(entry.id);
    ImGui::PopID();
  }
}

}  // namespace

void drawToolbar(const ToolbarState& state, const std::vector<MenuItem>& menus,
                 const std::function<void(const std::string&)>& chosen) {
  // A window takes its padding and border when it begins, so they are pushed before that and
  // popped right after, leaving the pop-ups and tooltips with their own.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 4.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoNavFocus;
  // The bar takes its height off the main viewport's work area, so bars added afterwards are
  // placed below it.
  const bool open =
      ImGui::BeginViewportSideBar("##Toolbar", ImGui::GetMainViewport(), ImGuiDir_Up, toolbarHeight(), flags);
  ImGui::PopStyleVar(2);
  if (!open) {
    // End is owed even when the window reports that it is not open.
    ImGui::End();
    return;
  }
  // The buttons sit close together; the pop-up menus keep the usual spacing.
  const ImVec2 menuSpacing = ImGui::GetStyle().ItemSpacing;
  // The horizontal spacing must equal GAP, since the width of the right group is computed from it.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(GAP, 0.0f));
  const std::vector<ToolbarButton>& buttons = toolbarButtons();
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // The padding is read from the window because the pushed value is already gone from the style.
  // The result is the distance from the first button to the inner right edge.
  const float width =
      ImGui::GetWindowPos().x + ImGui::GetWindowWidth() - ImGui::GetCurrentWindow()->WindowPadding.x - origin.x;

  // Power, Reset, Reboot.
  for (size_t i = 0; i < 3; ++i) {
    const ToolbarButton& button = buttons[i];
    const ImU32 colour = i == 0 && state.powered ? ui::palette()[0] : text;
    if (iconButton(button, button.tip, toolbarButtonEnabled(button, menus), colour)) chosen(button.action);
    ImGui::SameLine();
  }
  // The last SameLine leaves the cursor one gap past the third button: 3 * (30 + 4) = 102 from the
  // origin.
  const float leftEnd = ImGui::GetCursorScreenPos().x;

  // The window buttons from the right edge.
  const float rightWidth = static_cast<float>(buttons.size() - 3) * (BUTTON_SIZE + GAP) - GAP;
  // Normally flush right: a width of 800 puts the start at 566. At 500 that would be 266, so the
  // other limit holds, 102 + 210 + 8 = 320, and the buttons run past the edge rather than over the
  // machine pop-up.
  const float rightStart = std::max(origin.x + width - rightWidth, leftEnd + MACHINE_WIDTH + 2 * GAP);

  // The machine pop-up between them.
  const float middle = (leftEnd + rightStart) * 0.5f;
  // Centred in the free space: between 102 and 566 the middle is 334 and the left edge 229.
  // Vertically the lower frame is centred on the buttons.
  ImGui::SetCursorScreenPos(ImVec2(std::max(leftEnd, middle - MACHINE_WIDTH * 0.5f),
                                   origin.y + (BUTTON_SIZE - ImGui::GetFrameHeight()) * 0.5f));
  {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 size(MACHINE_WIDTH, ImGui::GetFrameHeight());
    // The pop-up's id depends on the id stack, so it must be opened and begun at the same level.
    if (ImGui::InvisibleButton("##machine", size)) ImGui::OpenPopup("##MachineChoice");
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, min + size, ImGui::GetColorU32(hovered ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg),
                        ImGui::GetStyle().FrameRounding);
    const char* title = state.machineTitle.empty() ? "Machine" : state.machineTitle.c_str();
    const ImVec2 textSize = ImGui::CalcTextSize(title);
    draw->AddText(ImVec2(min.x + (size.x - textSize.x) * 0.5f, min.y + (size.y - textSize.y) * 0.5f), text, title);
    // The pop-up indicator.
    const ImVec2 chevron(min.x + size.x - 14.0f, min.y + size.y * 0.5f);
    draw->AddTriangleFilled(chevron + ImVec2(-4, -2), chevron + ImVec2(4, -2), chevron + ImVec2(0, 3), text);
    if (hovered && ui::BeginTooltipInFront()) {
      ImGui::TextUnformatted("Choose the machine");
      ImGui::EndTooltip();
    }
    // Applies to the next window that begins, so it comes after the tooltip, which would otherwise
    // take this position.
    ImGui::SetNextWindowPos(ImVec2(min.x, min.y + size.y + 2.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, menuSpacing);
    if (ui::BeginPopupInFront("##MachineChoice")) {
      choiceItems(state.machineItems, chosen);
      ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
  }

  // An absolute position, so the right group does not depend on where the machine pop-up left the
  // cursor.
  ImGui::SetCursorScreenPos(ImVec2(rightStart, origin.y));
  for (size_t i = 3; i < buttons.size(); ++i) {
    const ToolbarButton& button = buttons[i];
    const bool drives = std::string(button.identifier) == "drives";
    const std::string tip = drives ? toolbarDrivesTip(state.disk35Present) : button.tip;
    if (iconButton(button, tip, toolbarButtonEnabled(button, menus), text)) {
      // With two kinds of drive present the click opens a choice instead of sending the action.
      // iconButton has popped its id by now, so this and the begin below agree on the pop-up's id.
      if (drives && state.disk35Present)
        ImGui::OpenPopup("##DrivesChoice");
      else
        chosen(button.action);
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, menuSpacing);
    if (drives && ui::BeginPopupInFront("##DrivesChoice")) {
      // The two drive windows as the Window menu names them.
      for (const char* id : {"window.drives", "window.disk35"}) {
        // An id missing from the menus is left out of the pop-up.
        const MenuItem* entry = findMenuItem(menus, id);
        if (entry != nullptr && ImGui::MenuItem(entry->title.c_str(), nullptr, false, entry->enabled)) chosen(id);
      }
      ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
    ImGui::SameLine();
  }
  ImGui::PopStyleVar();
  ImGui::End();
}

}  // namespace k7m::native
