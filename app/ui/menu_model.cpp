/*
 * Builds the menu tree, finds entries in it and matches key presses to their key equivalents. item
 * puts the action in the map and only its id in the entry, so an id found in the tree leads back
 * to the action. shortcutTarget walks the tree and asks shortcutMatches about each candidate,
 * which gets the physical key from shortcutKeyFor. shortcutLabel writes the same key and modifiers
 * as text, so a change to the matching rules usually needs one there too.
 */
#include "app/ui/menu_model.h"

#include <cctype>
#include <cstdlib>

namespace k7m::native {

const IIgsMemorySize IIGS_MEMORY_SIZES[6] = {
    {256, "256K (as shipped)"}, {512, "512K"}, {1024, "1M"}, {2048, "2M"}, {4096, "4M"}, {8192, "8M"},
};

const char* iigsMemoryLabel(int kilobytes) {
  for (const IIgsMemorySize& size : IIGS_MEMORY_SIZES)
    if (size.kilobytes == kilobytes) return size.label;
  return "";
}

MenuItem item(ActionMap& actions, const std::string& id, const std::string& title, std::function<void()> action,
              const std::string& key, uint32_t modifiers, bool checked, bool enabled) {
  MenuItem entry;
  entry.title = title;
  entry.id = id;
  entry.key = key;
  entry.modifiers = modifiers;
  entry.checked = checked;
  entry.enabled = enabled;
  actions[id] = std::move(action);
  return entry;
}

MenuItem menuSeparator() {
  MenuItem entry;
  entry.separator = true;
  return entry;
}

MenuItem submenu(const std::string& title, std::vector<MenuItem> children, bool enabled) {
  MenuItem entry;
  entry.title = title;
  entry.children = std::move(children);
  entry.enabled = enabled;
  return entry;
}

// Searches depth first, an entry before its children. Entries without an id are passed over, so
// asking for an empty id gives null. The pointer leads into the given tree and is good only while
// that tree is unchanged.
const MenuItem* findMenuItem(const std::vector<MenuItem>& menus, const std::string& id) {
  for (const MenuItem& entry : menus) {
    if (!entry.id.empty() && entry.id == id) return &entry;
    if (const MenuItem* found = findMenuItem(entry.children, id)) return found;
  }
  return nullptr;
}

namespace {

// "F" and 1 to 35; 0 otherwise.
int functionKeyNumber(const std::string& key) {
  // At most two digits can follow the F, so the number cannot overflow. "F12" runs 1, then 1 * 10
  // + 2 = 12; "F0" and "F36" fall outside the range and give 0.
  if (key.size() < 2 || key.size() > 3 || key[0] != 'F') return 0;
  int number = 0;
  for (size_t i = 1; i < key.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(key[i]))) return 0;
    number = number * 10 + (key[i] - '0');
  }
  return number >= 1 && number <= 35 ? number : 0;
}

// Labels are drawn on the user-interface thread only.
bool commandLabelIsSuper = false;

}  // namespace

void labelCommandAsSuper(bool super) { commandLabelIsSuper = super; }

std::string shortcutLabel(const std::string& key, uint32_t modifiers) {
  if (key.empty()) return "";
  std::string label;
  // Command with Control is tested first, since either later branch would write only one of the
  // two keys. Option and Shift with "F5" give "Alt+Shift+F5".
  if ((modifiers & COMMAND) != 0 && (modifiers & CONTROL) != 0)
    label += "Super+Ctrl+";
  else if ((modifiers & COMMAND) != 0 && commandLabelIsSuper)
    label += "Super+";
  else if ((modifiers & (COMMAND | CONTROL)) != 0)
    label += "Ctrl+";
  if ((modifiers & OPTION) != 0) label += "Alt+";
  if ((modifiers & SHIFT) != 0) label += "Shift+";
  if (key == "Escape")
    label += "Esc";
  else if (key.size() == 1)
    label += static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  else
    label += key;
  return label;
}

std::optional<ShortcutKey> shortcutKeyFor(const std::string& key) {
  if (key == "Escape") return ShortcutKey{ImGuiKey_Escape, false};
  if (const int f = functionKeyNumber(key); f != 0) {
    // Dear ImGui knows F1 to F24; the rest cannot be typed here.
    if (f > 24) return std::nullopt;
    return ShortcutKey{static_cast<ImGuiKey>(ImGuiKey_F1 + f - 1), false};
  }
  // Letters are expected in lower case: "O" finds no key, and Shift is asked for with the SHIFT
  // bit.
  if (key.size() != 1) return std::nullopt;
  const char c = key[0];
  if (c >= 'a' && c <= 'z') return ShortcutKey{static_cast<ImGuiKey>(ImGuiKey_A + (c - 'a')), false};
  if (c >= '0' && c <= '9') return ShortcutKey{static_cast<ImGuiKey>(ImGuiKey_0 + (c - '0')), false};
  switch (c) {
    case ',':
      return ShortcutKey{ImGuiKey_Comma, false};
    case '.':
      return ShortcutKey{ImGuiKey_Period, false};
    case '/':
      return ShortcutKey{ImGuiKey_Slash, false};
    case '?':
      return ShortcutKey{ImGuiKey_Slash, true};
    case '[':
      return ShortcutKey{ImGuiKey_LeftBracket, false};
    case ']':
      return ShortcutKey{ImGuiKey_RightBracket, false};
    case ';':
      return ShortcutKey{ImGuiKey_Semicolon, false};
    case '-':
      return ShortcutKey{ImGuiKey_Minus, false};
    case '=':
      return ShortcutKey{ImGuiKey_Equal, false};
    default:
      return std::nullopt;
  }
}

bool shortcutMatches(const std::string& key, uint32_t modifiers, ImGuiKey pressed, const HeldModifiers& held,
                     bool screenHasKeyboard) {
  const std::optional<ShortcutKey> wanted = shortcutKeyFor(key);
  if (!wanted || wanted->key != pressed) return false;
  const bool command = (modifiers & COMMAND) != 0;
  const bool control = (modifiers & CONTROL) != 0;
  const bool shift = (modifiers & SHIFT) != 0 || wanted->impliedShift;
  // The implied Shift counts like the SHIFT bit: "?" matches the slash key only with Shift held,
  // and a plain "/" only without it.
  if (held.shift != shift || held.option != ((modifiers & OPTION) != 0)) return false;
  // Command-Control takes both keys, Super and Control, as its label says:
  // Control alone must not reboot the machine or leave the window.
  if (command && control) return held.command && held.control;
  if (command) {
    if (!shortcutCommandHeld(held, screenHasKeyboard)) return false;
    // Control stands in for Command only when Super is not held.
    return !(held.command && held.control);
  }
  // An entry without Command never matches while Super is held. While the screen lacks the
  // keyboard, Control with R can match a Command entry and a Control entry alike; the first in
  // menu order then wins.
  return !held.command && held.control == control;
}

namespace {

const MenuItem* searchShortcut(const std::vector<MenuItem>& entries, ImGuiKey pressed, const HeldModifiers& held,
                               bool screenHasKeyboard, bool commandToWindow) {
  for (const MenuItem& entry : entries) {
    // A disabled submenu is skipped with everything in it, so the keys of its entries do nothing.
    // hidden is not tested here, which keeps the keys of hidden entries working.
    if (entry.separator || !entry.enabled) continue;
    if (!entry.children.empty()) {
      if (const MenuItem* found = searchShortcut(entry.children, pressed, held, screenHasKeyboard, commandToWindow))
        return found;
      continue;
    }
    if (entry.id.empty() || entry.key.empty()) continue;
    // Command-Control entries are left out as well, since they carry the COMMAND bit.
    if (commandToWindow && (entry.modifiers & COMMAND) != 0) continue;
    if (shortcutMatches(entry.key, entry.modifiers, pressed, held, screenHasKeyboard)) return &entry;
  }
  return nullptr;
}

}  // namespace

const MenuItem* shortcutTarget(const std::vector<MenuItem>& menus, ImGuiKey pressed, const HeldModifiers& held,
                               bool screenHasKeyboard, bool commandToWindow) {
  return searchShortcut(menus, pressed, held, screenHasKeyboard, commandToWindow);
}

}  // namespace k7m::native
