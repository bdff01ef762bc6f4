#pragma once

#include <optional>
#include <vector>

#include <imgui.h>

namespace k7m::native {

// A key as the emulated keyboards take it: the web's legacy key code with the
// key's location (0 standard, 1 left, 2 right, 3 numeric keypad).
struct HostKey {
  int code = 0;
  int location = 0;
};

// The physical modifier keys held. On Linux the Command role is the Super
// key's; Option is Alt.
struct HeldModifiers {
  bool shift = false;
  bool control = false;
  bool option = false;
  bool command = false;
};

// One key change as the machine receives it; command is never set.
struct CoreKeyEvent {
  int code = 0;
  int location = 0;
  bool shift = false;
  bool control = false;
  bool option = false;
  bool command = false;
};

// macBehaviours: Dear ImGui's swap of Command and Control is on, which is the
// case only on a Mac; Linux passes false.
std::optional<HostKey> browserKeyFor(ImGuiKey key, bool macBehaviours, bool backspaceIsDelete);
HeldModifiers heldModifiers(bool macBehaviours);

// One input of this frame as Dear ImGui took it, in the order it came: a
// named key going down or up, or a typed character, with the modifier keys
// held at that moment. A frame may carry several keys: the modifiers at its
// end are not those each key was typed with.
struct FrameInput {
  bool isCharacter = false;
  ImGuiKey key = ImGuiKey_None;
  bool down = false;
  char32_t character = 0;
  HeldModifiers held;
};
std::vector<FrameInput> frameInputs(bool macBehaviours);
bool followsLayout(ImGuiKey key);
std::optional<int> browserKeyForCharacter(char32_t character);
std::optional<CoreKeyEvent> coreKeyEvent(HostKey key, const HeldModifiers& held, bool commandIsOpenApple, bool release);

// Whether a menu shortcut's Command is held. While the emulated screen has the
// keyboard only the Command key itself (Super) counts, since Control belongs
// to the machine; elsewhere Control counts too, as Linux users expect.
bool shortcutCommandHeld(const HeldModifiers& held, bool screenHasKeyboard);

}  // namespace k7m::native
