#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/ui/host_keys.h"

namespace k7m::native {

// Modifier bits of a key equivalent.
constexpr uint32_t COMMAND = 1;
constexpr uint32_t SHIFT = 2;
constexpr uint32_t OPTION = 4;
constexpr uint32_t CONTROL = 8;

// One entry of the menu model: an action entry (with an id), a submenu or
// top-level menu (with children), or a separator.
struct MenuItem {
  std::string title;
  std::string id;
  // Empty, one character as typed ("o", ",", "?"), "Escape" or "F1" to "F35".
  std::string key;
  uint32_t modifiers = 0;
  bool checked = false;
  bool enabled = true;
  bool separator = false;
  // Not shown; its key equivalent still works.
  bool hidden = false;
  std::vector<MenuItem> children;
};

using ActionMap = std::map<std::string, std::function<void()>>;

// What the toolbar mirrors; rebuilt with the menus every frame.
struct ToolbarState {
  bool powered = false;
  std::string machineTitle;
  std::vector<MenuItem> machineItems;
  bool smartPortPresent = false;
  bool disk35Present = false;
  bool slotsEditable = false;
};

// The IIgs memory sizes the Machine menu offers, in menu order.
struct IIgsMemorySize {
  int kilobytes;
  const char* label;
};
extern const IIgsMemorySize IIGS_MEMORY_SIZES[6];
// The label of a size of that table; empty for any other.
const char* iigsMemoryLabel(int kilobytes);

// Makes an action entry and registers its action under id, replacing one
// registered earlier under the same id.
MenuItem item(ActionMap& actions, const std::string& id, const std::string& title, std::function<void()> action,
              const std::string& key = "", uint32_t modifiers = 0, bool checked = false, bool enabled = true);
MenuItem menuSeparator();
MenuItem submenu(const std::string& title, std::vector<MenuItem> children, bool enabled = true);

// The entry with this id anywhere in the tree, or null.
const MenuItem* findMenuItem(const std::vector<MenuItem>& menus, const std::string& id);

// A key equivalent as Linux users read it: Command is written "Ctrl" (Super
// works as well), so Command-Shift-O reads "Ctrl+Shift+O"; Command-Control
// needs both keys and reads "Super+Ctrl+R". While the screen holds the
// keyboard Control goes to the machine, and Command is written "Super"
// (see labelCommandAsSuper). Empty for no key.
std::string shortcutLabel(const std::string& key, uint32_t modifiers);

// Whether the labels write Command as Super, from the next label on: the
// frame says so while the screen holds the keyboard and Super is not the
// machine's Open Apple key.
void labelCommandAsSuper(bool super);

// The physical key of a key equivalent, and whether typing its character
// takes Shift ("?" is Shift and the slash key). Nothing for an empty or
// unknown key.
struct ShortcutKey {
  ImGuiKey key = ImGuiKey_None;
  bool impliedShift = false;
};
std::optional<ShortcutKey> shortcutKeyFor(const std::string& key);

// Whether pressing `pressed` with `held` chooses an entry with this key
// equivalent. Command is Super, or Control while the screen does not have
// the keyboard (shortcutCommandHeld); Command-Control takes Super and Control
// both; every other modifier must match exactly.
bool shortcutMatches(const std::string& key, uint32_t modifiers, ImGuiKey pressed, const HeldModifiers& held,
                     bool screenHasKeyboard);

// The first enabled action entry (hidden ones included) whose key equivalent
// `pressed` chooses, searched in menu order; null when none. Entries with
// Command are skipped when commandToWindow is set.
const MenuItem* shortcutTarget(const std::vector<MenuItem>& menus, ImGuiKey pressed, const HeldModifiers& held,
                               bool screenHasKeyboard, bool commandToWindow);

}  // namespace k7m::native
