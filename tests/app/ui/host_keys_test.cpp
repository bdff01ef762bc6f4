/*
 * Checks the path a key press takes from Dear ImGui to the machine. A key, or a typed character,
 * first becomes a browser key code with a location; coreKeyEvent then combines that pair with the
 * held modifiers and gives either an event for the machine or nothing. Two settings steer the
 * result: whether Ctrl and Super are swapped, and whether Command plays Open Apple. The functions
 * are called directly with plain values, so only the held modifiers test needs a Dear ImGui
 * context.
 */
#include "app/ui/host_keys.h"

#include <gtest/gtest.h>

#include <set>

using namespace k7m::native;

namespace {

// One row of the table. Location is 0 for an ordinary key, 1 for left, 2 for right and 3 for the
// keypad, and it is needed because codes repeat: Enter and keypad Enter are both 13, at 0 and 3.
struct KeyCase {
  ImGuiKey key;
  int code;
  int location;
};

TEST(HostKeys, EveryKeyOfTheTable) {
  const KeyCase cases[] = {
      {ImGuiKey_Tab, 9, 0},
      {ImGuiKey_LeftArrow, 37, 0},
      {ImGuiKey_UpArrow, 38, 0},
      {ImGuiKey_RightArrow, 39, 0},
      {ImGuiKey_DownArrow, 40, 0},
      {ImGuiKey_PageUp, 33, 0},
      {ImGuiKey_PageDown, 34, 0},
      {ImGuiKey_Home, 36, 0},
      {ImGuiKey_End, 35, 0},
      {ImGuiKey_Insert, 45, 0},
      {ImGuiKey_Delete, 46, 0},
      {ImGuiKey_Backspace, 8, 0},
      {ImGuiKey_Space, 32, 0},
      {ImGuiKey_Enter, 13, 0},
      {ImGuiKey_Escape, 27, 0},
      {ImGuiKey_LeftShift, 16, 1},
      {ImGuiKey_RightShift, 16, 2},
      {ImGuiKey_LeftAlt, 18, 1},
      {ImGuiKey_RightAlt, 18, 2},
      {ImGuiKey_0, 48, 0},
      {ImGuiKey_9, 57, 0},
      {ImGuiKey_A, 65, 0},
      {ImGuiKey_Q, 81, 0},
      {ImGuiKey_Z, 90, 0},
      {ImGuiKey_F1, 112, 0},
      {ImGuiKey_F12, 123, 0},
      {ImGuiKey_Apostrophe, 222, 0},
      {ImGuiKey_Comma, 188, 0},
      {ImGuiKey_Minus, 189, 0},
      {ImGuiKey_Period, 190, 0},
      {ImGuiKey_Slash, 191, 0},
      {ImGuiKey_Semicolon, 186, 0},
      {ImGuiKey_Equal, 187, 0},
      {ImGuiKey_LeftBracket, 219, 0},
      {ImGuiKey_Backslash, 220, 0},
      {ImGuiKey_RightBracket, 221, 0},
      {ImGuiKey_GraveAccent, 192, 0},
      {ImGuiKey_CapsLock, 20, 0},
      {ImGuiKey_Pause, 19, 0},
      {ImGuiKey_Keypad0, 96, 3},
      {ImGuiKey_Keypad9, 105, 3},
      {ImGuiKey_KeypadDecimal, 110, 3},
      {ImGuiKey_KeypadDivide, 111, 3},
      {ImGuiKey_KeypadMultiply, 106, 3},
      {ImGuiKey_KeypadSubtract, 109, 3},
      {ImGuiKey_KeypadAdd, 107, 3},
      {ImGuiKey_KeypadEnter, 13, 3},
      {ImGuiKey_KeypadEqual, 187, 3},
  };
  for (const KeyCase& c : cases) {
    // These rows must not change with the swap. Ctrl and Super do change, so they are left out of
    // the table and have their own test below.
    for (bool mac : {false, true}) {
      auto key = browserKeyFor(c.key, mac, false);
      // Stops the test here, since reading through an empty optional below would be undefined.
      ASSERT_TRUE(key.has_value()) << "key " << int(c.key);
      EXPECT_EQ(key->code, c.code) << "key " << int(c.key);
      EXPECT_EQ(key->location, c.location) << "key " << int(c.key);
    }
  }
  // Every letter and digit in between follows its neighbours.
  for (int i = 0; i < 26; ++i) EXPECT_EQ(browserKeyFor(ImGuiKey(ImGuiKey_A + i), false, false)->code, 65 + i);
  // Counts on Dear ImGui numbering F1 to F12 in a row: i = 11 is F12 and expects 112 + 11 = 123.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(browserKeyFor(ImGuiKey(ImGuiKey_F1 + i), false, false)->code, 112 + i);
}

TEST(HostKeys, KeysTheMachineDoesNotKnowGiveNothing) {
  for (ImGuiKey key : {ImGuiKey_F13, ImGuiKey_F24, ImGuiKey_Menu, ImGuiKey_ScrollLock, ImGuiKey_NumLock,
                       ImGuiKey_PrintScreen, ImGuiKey_GamepadFaceDown, ImGuiKey_MouseLeft, ImGuiKey_None})
    EXPECT_FALSE(browserKeyFor(key, false, false).has_value()) << "key " << int(key);
}

// The third argument turns Backspace from 8 into 46, the code of Delete; Delete gives 46 with it
// on or off.
TEST(HostKeys, BackspaceCanBeDeleteButDeleteIsAlwaysDelete) {
  EXPECT_EQ(browserKeyFor(ImGuiKey_Backspace, false, true)->code, 46);
  EXPECT_EQ(browserKeyFor(ImGuiKey_Delete, false, false)->code, 46);
  EXPECT_EQ(browserKeyFor(ImGuiKey_Delete, false, true)->code, 46);
}

TEST(HostKeys, CommandAndControlFollowTheSwapOnlyWhenItIsOn) {
  // On Linux (no swap) Super is the Command role and Ctrl is Control.
  EXPECT_EQ(browserKeyFor(ImGuiKey_LeftSuper, false, false)->code, 91);
  EXPECT_EQ(browserKeyFor(ImGuiKey_RightSuper, false, false)->code, 93);
  EXPECT_EQ(browserKeyFor(ImGuiKey_RightSuper, false, false)->location, 2);
  EXPECT_EQ(browserKeyFor(ImGuiKey_LeftCtrl, false, false)->code, 17);
  EXPECT_EQ(browserKeyFor(ImGuiKey_RightCtrl, false, false)->location, 2);
  // With the swap Dear ImGui's Ctrl is the physical Command key.
  EXPECT_EQ(browserKeyFor(ImGuiKey_LeftCtrl, true, false)->code, 91);
  EXPECT_EQ(browserKeyFor(ImGuiKey_LeftCtrl, true, false)->location, 1);
  EXPECT_EQ(browserKeyFor(ImGuiKey_RightCtrl, true, false)->code, 93);
  // The trade goes both ways and keeps the side: left Super gives 17, still at location 1.
  EXPECT_EQ(browserKeyFor(ImGuiKey_LeftSuper, true, false)->code, 17);
  EXPECT_EQ(browserKeyFor(ImGuiKey_LeftSuper, true, false)->location, 1);
}

TEST(HostKeys, HeldModifiersReadDearImGuisState) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // The flags are written by hand and no frame is run, because a new frame would recompute them
  // from the key events.
  io.KeyShift = true;
  io.KeyCtrl = true;
  io.KeyAlt = false;
  io.KeySuper = false;
  HeldModifiers plain = heldModifiers(false);
  EXPECT_TRUE(plain.shift);
  EXPECT_TRUE(plain.control);
  EXPECT_FALSE(plain.command);
  EXPECT_FALSE(plain.option);
  // The same held Ctrl, now read with the swap on, counts as Command and no longer as Control.
  HeldModifiers mac = heldModifiers(true);
  EXPECT_TRUE(mac.command);
  EXPECT_FALSE(mac.control);
  io.KeyCtrl = false;
  io.KeySuper = true;
  io.KeyAlt = true;
  plain = heldModifiers(false);
  EXPECT_TRUE(plain.command);
  EXPECT_FALSE(plain.control);
  EXPECT_TRUE(plain.option);
  ImGui::DestroyContext();
}

TEST(HostKeys, LayoutKeysAndTheirCharacters) {
  std::set<int> layoutKeys;
  for (int key = ImGuiKey_NamedKey_BEGIN; key < ImGuiKey_NamedKey_END; ++key)
    if (followsLayout(ImGuiKey(key))) layoutKeys.insert(key);
  // The 26 letters and 11 punctuation keys, 37 in all. Only the number is compared, so the checks
  // below pin down single keys.
  EXPECT_EQ(layoutKeys.size(), 26u + 11u);
  EXPECT_FALSE(followsLayout(ImGuiKey_1));
  EXPECT_FALSE(followsLayout(ImGuiKey_Keypad1));
  EXPECT_TRUE(followsLayout(ImGuiKey_GraveAccent));

  const std::pair<char32_t, int> characters[] = {{U'\'', 222}, {U',', 188}, {U'-', 189}, {U'.', 190},  {U'/', 191},
                                                 {U';', 186},  {U'=', 187}, {U'[', 219}, {U'\\', 220}, {U']', 221},
                                                 {U'`', 192},  {U'0', 48},  {U'9', 57},  {U'A', 65},   {U'Z', 90},
                                                 {U'a', 65},   {U'q', 81},  {U'z', 90}};
  // Compares the optional itself with the code, so a character without a key fails the check
  // instead of being read. Both cases of a letter give one code: 'A' and 'a' are 65.
  for (auto [character, code] : characters) EXPECT_EQ(browserKeyForCharacter(character), code);
  // '!' is not traced back to the 1 key, and a space gives nothing here although the Space key has
  // code 32.
  for (char32_t other : {U'é', U'ß', U' ', U'!', U'§', U'\0'}) EXPECT_FALSE(browserKeyForCharacter(other).has_value());
}

// The order is shift, control, option, command. Four bools in a row compile in any order, so a
// swapped pair would go unnoticed.
HeldModifiers held(bool shift, bool control, bool option, bool command) { return {shift, control, option, command}; }

// The third argument of coreKeyEvent says that Command is Open Apple, the fourth that the key is
// being released. In the result, code 18 at location 1 is Open Apple and at location 2 Closed
// Apple.
TEST(HostKeys, CommandIsOpenAppleWhenTheModelSaysSo) {
  // The right Command key (Super on Linux) is Open Apple.
  auto command = coreKeyEvent({93, 2}, held(false, false, false, true), true, false);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->code, 18);
  EXPECT_EQ(command->location, 1);
  EXPECT_TRUE(command->option);
  // Both Option (Alt) keys are Closed Apple then.
  for (int side : {1, 2}) {
    auto alt = coreKeyEvent({18, side}, held(false, false, true, false), true, false);
    ASSERT_TRUE(alt);
    EXPECT_EQ(alt->code, 18);
    EXPECT_EQ(alt->location, 2);
  }
  // Command combinations reach the machine, with the Apple key as Option.
  auto letter = coreKeyEvent({65, 0}, held(true, true, false, true), true, false);
  ASSERT_TRUE(letter);
  EXPECT_EQ(letter->code, 65);
  EXPECT_TRUE(letter->shift);
  EXPECT_TRUE(letter->control);
  EXPECT_TRUE(letter->option);
  EXPECT_FALSE(letter->command);
}

TEST(HostKeys, OtherwiseLeftAltIsOpenAppleAndCommandStaysWithTheHost) {
  auto left = coreKeyEvent({18, 1}, held(false, false, true, false), false, false);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->location, 1);  // Open Apple
  auto right = coreKeyEvent({18, 2}, held(false, false, true, false), false, false);
  ASSERT_TRUE(right);
  EXPECT_EQ(right->location, 2);  // Closed Apple
  EXPECT_TRUE(right->option);
  // The Command key itself is never sent, pressed or released.
  EXPECT_FALSE(coreKeyEvent({91, 1}, held(false, false, false, true), false, false));
  // No modifier is held here, so the refusal rests on the key code alone.
  EXPECT_FALSE(coreKeyEvent({93, 2}, held(false, false, false, false), false, true));
  // Command-A is the host's; releasing A with Command held still reaches the machine.
  EXPECT_FALSE(coreKeyEvent({65, 0}, held(false, false, false, true), false, false));
  // Without this release the machine would go on seeing A as held if Command went down after it.
  // The event goes out with the command flag cleared.
  auto release = coreKeyEvent({65, 0}, held(false, false, false, true), false, true);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->code, 65);
  EXPECT_FALSE(release->command);
  // Control is the Apple Control key.
  auto controlC = coreKeyEvent({67, 0}, held(false, true, false, false), false, false);
  ASSERT_TRUE(controlC);
  EXPECT_TRUE(controlC->control);
  EXPECT_FALSE(controlC->option);
}

// The second argument is true when the screen has the keyboard. Control then belongs to the
// machine and does not count, while Command counts either way.
TEST(HostKeys, CtrlActsAsCommandForShortcutsOnlyAwayFromTheScreen) {
  EXPECT_TRUE(shortcutCommandHeld(held(false, true, false, false), false));
  EXPECT_FALSE(shortcutCommandHeld(held(false, true, false, false), true));
  EXPECT_TRUE(shortcutCommandHeld(held(false, false, false, true), true));
  EXPECT_TRUE(shortcutCommandHeld(held(false, false, false, true), false));
  EXPECT_FALSE(shortcutCommandHeld(held(true, false, true, false), false));
}

}  // namespace
