/*
 * Draws the menu model with Dear ImGui as the main menu bar and passes the id of a chosen entry to
 * the callback. drawMenuBar walks the top-level menus and places the standard entries around those
 * of the model; drawEntries draws the contents and calls itself for submenus. Both open menus
 * through beginMenu, and only a menu that opened may be closed with EndMenu.
 */
#include "app/ui/menu_bar.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/window_frame.h"

namespace k7m::native {

namespace {

// A menu drawn inside the main window would stand below a tool window's own
// desktop window over it: an open one is stacked above them all.
bool beginMenu(const char* title, bool enabled) {
  // The id is taken in the caller's ID scope, so that it matches the one BeginMenu makes from the
  // same title; no ID may be pushed or popped in between.
  return ui::BeginPopupInFront(ImGui::GetID(title), [&] { return ImGui::BeginMenu(title, enabled); });
}

// chosen runs in the middle of the loop, so it must not change the entries being drawn.
void drawEntries(const std::vector<MenuItem>& entries, const std::function<void(const std::string&)>& chosen) {
  int index = 0;
  for (const MenuItem& entry : entries) {
    // The index counts separators and hidden entries too, so hiding an entry leaves the ids of the
    // rest alone. It also keeps equal titles from clashing.
    ImGui::PushID(index++);
    if (entry.separator) {
      ImGui::Separator();
    } else if (entry.hidden) {
      // Only its key equivalent exists.
    } else if (!entry.children.empty()) {
      if (beginMenu(entry.title.c_str(), entry.enabled)) {
        drawEntries(entry.children, chosen);
        ImGui::EndMenu();
      }
    } else {
      const std::string shortcut = shortcutLabel(entry.key, entry.modifiers);
      if (ImGui::MenuItem(entry.title.c_str(), shortcut.empty() ? nullptr : shortcut.c_str(), entry.checked,
                          entry.enabled) &&
          !entry.id.empty())
        chosen(entry.id);
    }
    ImGui::PopID();
  }
}

}  // namespace

void drawMenuBar(const std::vector<MenuItem>& menus, const std::function<void(const std::string&)>& chosen,
                 const StandardMenuActions& standard) {
  if (!ImGui::BeginMainMenuBar()) return;
  // Calling an empty std::function throws, hence the test.
  const auto run = [](const std::function<void()>& action) {
    if (action) action();
  };
  bool applicationMenu = false;
  for (const MenuItem& menu : menus) applicationMenu = applicationMenu || menu.title == "Tessan";
  // A model without the application menu still offers About and Quit.
  if (!applicationMenu && beginMenu("Tessan", true)) {
    if (ImGui::MenuItem("About Tessan", nullptr, false, static_cast<bool>(standard.about))) run(standard.about);
    ImGui::Separator();
    if (ImGui::MenuItem("Quit Tessan", shortcutLabel("q", COMMAND).c_str(), false, static_cast<bool>(standard.quit))) run(standard.quit);
    ImGui::EndMenu();
  }
  for (const MenuItem& menu : menus) {
    const bool isApplication = menu.title == "Tessan";
    const bool isWindow = menu.title == "Window";
    if (!beginMenu(menu.title.c_str(), menu.enabled)) continue;
    if (isApplication) {
      if (ImGui::MenuItem("About Tessan", nullptr, false, static_cast<bool>(standard.about))) run(standard.about);
      ImGui::Separator();
    }
    if (isWindow) {
      if (ImGui::MenuItem("Minimise", nullptr, false, static_cast<bool>(standard.minimise))) run(standard.minimise);
      if (ImGui::MenuItem("Zoom", nullptr, false, static_cast<bool>(standard.zoom))) run(standard.zoom);
      if (!menu.children.empty()) ImGui::Separator();
    }
    drawEntries(menu.children, chosen);
    if (isApplication) {
      // The separator under About already stands, so a menu without entries of its own gets no
      // second one.
      if (!menu.children.empty()) ImGui::Separator();
      if (ImGui::MenuItem("Quit Tessan", shortcutLabel("q", COMMAND).c_str(), false, static_cast<bool>(standard.quit))) run(standard.quit);
    }
    ImGui::EndMenu();
  }
  ImGui::EndMainMenuBar();
}

}  // namespace k7m::native
