/*
 * Turns the keyboard input Dear ImGui took into the key codes and modifier states of the emulated
 * machine. frameInputs replays a frame's events in order and gives each the modifiers held at that
 * moment; browserKeyFor and browserKeyForCharacter give the code of a key or a typed character,
 * and coreKeyEvent decides what the machine sees of it. The two code tables must agree on each
 * character's key. Functions that take macBehaviours undo Dear ImGui's swap of Command and
 * Control, so later steps deal in physical keys.
 */
#include "app/ui/host_keys.h"

#include <imgui_internal.h>

namespace k7m::native {

namespace {

bool inRange(ImGuiKey key, ImGuiKey first, ImGuiKey last) { return key >= first && key <= last; }

}  // namespace

// Digits, letters, F1 to F12 and keypad digits are worked out by offset, which relies on Dear
// ImGui numbering each run without gaps: ImGuiKey_C gives 65 + 2 = 67, keypad 7 gives 96 + 7 = 103
// at location 3. A key with no entry, F13 for one, gives nothing.
std::optional<HostKey> browserKeyFor(ImGuiKey key, bool macBehaviours, bool backspaceIsDelete) {
  if (inRange(key, ImGuiKey_0, ImGuiKey_9)) return HostKey{48 + (key - ImGuiKey_0), 0};
  if (inRange(key, ImGuiKey_A, ImGuiKey_Z)) return HostKey{65 + (key - ImGuiKey_A), 0};
  if (inRange(key, ImGuiKey_F1, ImGuiKey_F12)) return HostKey{112 + (key - ImGuiKey_F1), 0};
  if (inRange(key, ImGuiKey_Keypad0, ImGuiKey_Keypad9)) return HostKey{96 + (key - ImGuiKey_Keypad0), 3};
  switch (key) {
    case ImGuiKey_Tab:
      return HostKey{9, 0};
    case ImGuiKey_LeftArrow:
      return HostKey{37, 0};
    case ImGuiKey_UpArrow:
      return HostKey{38, 0};
    case ImGuiKey_RightArrow:
      return HostKey{39, 0};
    case ImGuiKey_DownArrow:
      return HostKey{40, 0};
    case ImGuiKey_PageUp:
      return HostKey{33, 0};
    case ImGuiKey_PageDown:
      return HostKey{34, 0};
    case ImGuiKey_Home:
      return HostKey{36, 0};
    case ImGuiKey_End:
      return HostKey{35, 0};
    case ImGuiKey_Insert:
      return HostKey{45, 0};
    case ImGuiKey_Delete:
      return HostKey{46, 0};
    case ImGuiKey_Backspace:
      return HostKey{backspaceIsDelete ? 46 : 8, 0};
    case ImGuiKey_Space:
      return HostKey{32, 0};
    case ImGuiKey_Enter:
      return HostKey{13, 0};
    case ImGuiKey_Escape:
      return HostKey{27, 0};
    case ImGuiKey_LeftShift:
      return HostKey{16, 1};
    case ImGuiKey_RightShift:
      return HostKey{16, 2};
    case ImGuiKey_LeftAlt:
      return HostKey{18, 1};
    case ImGuiKey_RightAlt:
      return HostKey{18, 2};
    // With macBehaviours on, Dear ImGui's Ctrl is the physical Command key and its Super the
    // physical Control key, so the codes of the two pairs change places. The side stays: left is
    // location 1, right is 2.
    case ImGuiKey_LeftCtrl:
      return macBehaviours ? HostKey{91, 1} : HostKey{17, 1};
    case ImGuiKey_RightCtrl:
      return macBehaviours ? HostKey{93, 2} : HostKey{17, 2};
    case ImGuiKey_LeftSuper:
      return macBehaviours ? HostKey{17, 1} : HostKey{91, 1};
    case ImGuiKey_RightSuper:
      return macBehaviours ? HostKey{17, 2} : HostKey{93, 2};
    case ImGuiKey_Apostrophe:
      return HostKey{222, 0};
    case ImGuiKey_Comma:
      return HostKey{188, 0};
    case ImGuiKey_Minus:
      return HostKey{189, 0};
    case ImGuiKey_Period:
      return HostKey{190, 0};
    case ImGuiKey_Slash:
      return HostKey{191, 0};
    case ImGuiKey_Semicolon:
      return HostKey{186, 0};
    case ImGuiKey_Equal:
      return HostKey{187, 0};
    case ImGuiKey_LeftBracket:
      return HostKey{219, 0};
    case ImGuiKey_Backslash:
      return HostKey{220, 0};
    case ImGuiKey_RightBracket:
      return HostKey{221, 0};
    case ImGuiKey_GraveAccent:
      return HostKey{192, 0};
    case ImGuiKey_CapsLock:
      return HostKey{20, 0};
    case ImGuiKey_Pause:
      return HostKey{19, 0};
    case ImGuiKey_KeypadDecimal:
      return HostKey{110, 3};
    case ImGuiKey_KeypadDivide:
      return HostKey{111, 3};
    case ImGuiKey_KeypadMultiply:
      return HostKey{106, 3};
    case ImGuiKey_KeypadSubtract:
      return HostKey{109, 3};
    case ImGuiKey_KeypadAdd:
      return HostKey{107, 3};
    case ImGuiKey_KeypadEnter:
      return HostKey{13, 3};
    case ImGuiKey_KeypadEqual:
      return HostKey{187, 3};
    default:
      return std::nullopt;
  }
}

namespace {

// Dear ImGui's four modifier states, Control, Shift, Alt and Super, as the
// physical keys: on a Mac its Control is the Command key.
HeldModifiers physicalModifiers(const bool (&mods)[4], bool macBehaviours) {
  // The indexes follow the order of MODIFIER_KEYS, and an array passed in must keep it. Shift and
  // Alt are not swapped on a Mac.
  HeldModifiers held;
  held.shift = mods[1];
  held.option = mods[2];
  held.command = macBehaviours ? mods[0] : mods[3];
  held.control = macBehaviours ? mods[3] : mods[0];
  return held;
}

constexpr ImGuiKey MODIFIER_KEYS[4] = {ImGuiMod_Ctrl, ImGuiMod_Shift, ImGuiMod_Alt, ImGuiMod_Super};

}  // namespace

// Reads the state as it stands now, after the frame's events. For the modifiers a particular key
// was pressed with, use frameInputs.
HeldModifiers heldModifiers(bool macBehaviours) {
  const ImGuiIO& io = ImGui::GetIO();
  const bool mods[4] = {io.KeyCtrl, io.KeyShift, io.KeyAlt, io.KeySuper};
  return physicalModifiers(mods, macBehaviours);
}

std::vector<FrameInput> frameInputs(bool macBehaviours) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // The modifiers as the frame began. Dear ImGui queues a key's event only
  // when it changes the key, so a modifier's first event this frame tells
  // what it was before; one that did not change is as it is now.
  bool mods[4];
  // Work back to the state before the first event. If a frame carries Shift down, A down, Shift
  // up, Shift reads as up now and its first event is a press, so it began up; the replay below
  // then gives A with Shift held. Without the break a later event would overwrite that answer with
  // a state from mid-frame.
  for (int m = 0; m < 4; ++m) {
    mods[m] = ImGui::IsKeyDown(MODIFIER_KEYS[m]);
    for (const ImGuiInputEvent& e : g.InputEventsTrail) {
      if (e.Type == ImGuiInputEventType_Key && e.Key.Key == MODIFIER_KEYS[m]) {
        mods[m] = !e.Key.Down;
        break;
      }
    }
  }
  std::vector<FrameInput> inputs;
  for (const ImGuiInputEvent& e : g.InputEventsTrail) {
    // A character's key stays ImGuiKey_None, so isCharacter has to be looked at before key.
    if (e.Type == ImGuiInputEventType_Text) {
      FrameInput input;
      input.isCharacter = true;
      input.character = e.Text.Char;
      input.held = physicalModifiers(mods, macBehaviours);
      inputs.push_back(input);
      continue;
    }
    if (e.Type != ImGuiInputEventType_Key) continue;
    bool modifier = false;
    for (int m = 0; m < 4; ++m) {
      if (e.Key.Key != MODIFIER_KEYS[m]) continue;
      mods[m] = e.Key.Down;
      modifier = true;
    }
    // ImGuiMod events only update the running state. The physical Shift, Ctrl, Alt and Super keys
    // are named keys of their own, so their presses and releases do come through as inputs.
    if (modifier || e.Key.Key < ImGuiKey_NamedKey_BEGIN || e.Key.Key >= ImGuiKey_NamedKey_END) continue;
    FrameInput input;
    input.key = e.Key.Key;
    input.down = e.Key.Down;
    input.held = physicalModifiers(mods, macBehaviours);
    inputs.push_back(input);
  }
  return inputs;
}

// True for the letters and for the same punctuation that browserKeyForCharacter lists. Digits say
// no, although that table has codes for them.
bool followsLayout(ImGuiKey key) {
  if (inRange(key, ImGuiKey_A, ImGuiKey_Z)) return true;
  switch (key) {
    case ImGuiKey_Apostrophe:
    case ImGuiKey_Comma:
    case ImGuiKey_Minus:
    case ImGuiKey_Period:
    case ImGuiKey_Slash:
    case ImGuiKey_Semicolon:
    case ImGuiKey_Equal:
    case ImGuiKey_LeftBracket:
    case ImGuiKey_Backslash:
    case ImGuiKey_RightBracket:
    case ImGuiKey_GraveAccent:
      return true;
    default:
      return false;
  }
}

// Both cases of a letter share a code: q and Q give 65 + 16 = 81. Shifted symbols such as ? or !
// are not listed and give nothing.
std::optional<int> browserKeyForCharacter(char32_t c) {
  if (c >= U'0' && c <= U'9') return 48 + static_cast<int>(c - U'0');
  if (c >= U'A' && c <= U'Z') return 65 + static_cast<int>(c - U'A');
  if (c >= U'a' && c <= U'z') return 65 + static_cast<int>(c - U'a');
  switch (c) {
    case U'\'':
      return 222;
    case U',':
      return 188;
    case U'-':
      return 189;
    case U'.':
      return 190;
    case U'/':
      return 191;
    case U';':
      return 186;
    case U'=':
      return 187;
    case U'[':
      return 219;
    case U'\\':
      return 220;
    case U']':
      return 221;
    case U'`':
      return 192;
    default:
      return std::nullopt;
  }
}

std::optional<CoreKeyEvent> coreKeyEvent(HostKey key, const HeldModifiers& held, bool commandIsOpenApple,
                                         bool release) {
  const bool isCommandKey = key.code == 91 || key.code == 93;
  CoreKeyEvent event;
  event.shift = held.shift;
  event.control = held.control;
  // In this mode every key passes, pressed or released, and release is not looked at. The side of
  // an Option or Command key is lost: a right Command key, {93, 2}, comes out as {18, 1}.
  if (commandIsOpenApple) {
    if (key.code == 18) {
      event.code = 18;
      event.location = 2;  // both Option keys are Closed Apple
    } else if (isCommandKey) {
      event.code = 18;
      event.location = 1;  // Command is Open Apple
    } else {
      event.code = key.code;
      event.location = key.location;
    }
    // One flag serves both Apple keys, so it stays set until neither Command nor Option is held.
    event.option = held.command || held.option;
    return event;
  }
  if (isCommandKey) return std::nullopt;
  // Command combinations belong to the host; releases still pass so that a
  // key pressed before Command went down is let go in the machine.
  if (!release && held.command) return std::nullopt;
  event.code = key.code;
  event.location = key.location;
  event.option = held.option;
  return event;
}

bool shortcutCommandHeld(const HeldModifiers& held, bool screenHasKeyboard) {
  return held.command || (!screenHasKeyboard && held.control);
}

}  // namespace k7m::native
