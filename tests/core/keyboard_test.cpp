#include "core/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/machine_profile.h"

namespace {

using k7m::Keyboard;

struct KeyCase {
  int keyCode;
  bool shift, ctrl, caps;
  int iie;     // enhanced IIe (lower-case keys)
  int iiPlus;  // II Plus (capitals only)
};

Keyboard keyboardFor(const k7m::MachineProfile& profile) {
  Keyboard k;
  k.upperCaseOnly = !profile.hasLowerCaseKeys;
  return k;
}

TEST(Keyboard, KeysWithModifiersGiveAppleCodesPerModel) {
  const KeyCase cases[] = {
      // letters: shift and caps lock cancel out; the II Plus has capitals only
      {65, false, false, false, 'a', 'A'},
      {65, true, false, false, 'A', 'A'},
      {65, false, false, true, 'A', 'A'},
      {65, true, false, true, 'a', 'A'},
      {90, false, true, false, 26, 26},
      {90, true, true, true, 26, 26},
      // shifted digits and punctuation of a US keyboard
      {50, true, false, false, '@', '@'},
      {50, true, true, false, 0, 0},
      {50, false, true, false, 0, 0},
      {54, false, true, false, 30, 30},
      {189, false, true, false, 31, 31},
      {219, false, true, false, 27, 27},
      {49, true, false, false, '!', '!'},
      {48, true, false, false, ')', ')'},
      {222, true, false, false, '"', '"'},
      {192, false, false, false, '`', '`'},
      {186, true, false, false, ':', ':'},
      {55, false, true, false, '7', '7'},  // Control leaves digits alone
      // keypad digits are never shifted
      {101, true, false, false, '5', '5'},
      {106, false, false, false, '*', '*'},
      // editing and arrow keys
      {8, false, false, false, 8, 8},
      {37, false, false, false, 8, 8},
      {38, false, false, false, 11, 11},
      {39, false, false, false, 21, 21},
      {40, false, false, false, 10, 10},
      {46, false, false, false, 127, 127},
      {13, true, false, false, 13, 13},
      {27, false, false, false, 27, 27},
      // keys without an Apple code
      {112, false, false, false, -1, -1},
      {-5, false, false, false, -1, -1},
      {300, false, false, false, -1, -1},
  };
  for (const KeyCase& c : cases) {
    Keyboard iie = keyboardFor(k7m::APPLE_IIE_PROFILE);
    Keyboard iiPlus = keyboardFor(k7m::APPLE_II_PLUS_PROFILE);
    EXPECT_EQ(iie.handleKeyDown(c.keyCode, c.shift, c.ctrl, false, false, c.caps, 0), c.iie)
        << "IIe key " << c.keyCode << " shift " << c.shift << " ctrl " << c.ctrl << " caps " << c.caps;
    EXPECT_EQ(iiPlus.handleKeyDown(c.keyCode, c.shift, c.ctrl, false, false, c.caps, 0), c.iiPlus)
        << "II Plus key " << c.keyCode << " shift " << c.shift << " ctrl " << c.ctrl << " caps " << c.caps;
    EXPECT_EQ(iie.keysDownCount(), c.iie < 0 ? 0 : 1) << "key " << c.keyCode;
  }
}

TEST(Keyboard, HeldKeysCountOnceAndModifiersTypeNothing) {
  Keyboard k;
  std::vector<int> typed;
  k.keyHook = [&](int code) { typed.push_back(code); };

  for (int modifier : {16, 17, 18, 91, 93}) {
    EXPECT_EQ(k.handleKeyDown(modifier, false, false, false, false, false, 1), -1);
  }
  EXPECT_EQ(k.keysDownCount(), 0);

  // Auto-repeat: the key types each time but is held once.
  EXPECT_EQ(k.handleKeyDown(65, false, false, false, false, false, 0), 'a');
  EXPECT_EQ(k.handleKeyDown(65, false, false, false, false, false, 0), 'a');
  EXPECT_EQ(k.handleKeyDown(66, true, false, false, false, false, 0), 'B');
  EXPECT_EQ(k.keysDownCount(), 2);
  EXPECT_TRUE(k.isKeyDown(65));
  k.handleKeyDown(112, false, false, false, false, false, 0);  // F1: no code, not held
  EXPECT_EQ(typed, (std::vector<int>{'a', 'a', 'B'}));

  k.handleKeyUp(65, false, false, false, false, 0);
  k.handleKeyUp(65, false, false, false, false, 0);
  EXPECT_EQ(k.keysDownCount(), 1);
  k.handleKeyUp(66, false, false, false, false, 0);
  k.handleKeyUp(-1, false, false, false, false, 0);
  k.handleKeyUp(999, false, false, false, false, 0);
  EXPECT_EQ(k.keysDownCount(), 0);
  EXPECT_FALSE(k.anyKeyDown());
}

TEST(Keyboard, OptionKeysAreTheAppleKeys) {
  Keyboard k;
  k.handleKeyDown(18, false, false, true, false, false, 2);
  EXPECT_TRUE(k.closedApple());
  EXPECT_FALSE(k.openApple());
  k.handleKeyDown(18, false, false, true, false, false, 1);
  EXPECT_TRUE(k.openApple());

  // Releasing one side while the other is still held keeps the other.
  k.handleKeyUp(18, false, false, true, false, 2);
  EXPECT_FALSE(k.closedApple());
  EXPECT_TRUE(k.openApple());

  // With no Option left held the event's alt flag is clear: both release,
  // whatever side the event names.
  k.handleKeyDown(18, false, false, true, false, false, 2);
  k.handleKeyUp(18, false, false, false, false, 2);
  EXPECT_FALSE(k.openApple());
  EXPECT_FALSE(k.closedApple());

  k.handleKeyDown(18, false, false, true, false, false, 0);
  k.handleKeyDown(70, false, false, true, false, false, 0);
  k.releaseAllKeys();
  EXPECT_FALSE(k.openApple());
  EXPECT_EQ(k.keysDownCount(), 0);
}

TEST(Keyboard, CharactersForPasting) {
  const std::pair<int, int> cases[] = {{13, 13},  {10, 13}, {9, 9},   {32, 32},  {'A', 'A'}, {126, 126},
                                       {127, -1}, {0, -1},  {31, -1}, {200, -1}, {-1, -1}};
  for (const auto& [ch, key] : cases) EXPECT_EQ(k7m::charToAppleKey(ch), key) << ch;
}

TEST(Keyboard, PastedTextBecomesKeys) {
  using Keys = std::vector<uint8_t>;
  EXPECT_EQ(k7m::textToAppleKeys("A\r\nB"), (Keys{65, 13, 13, 66}));
  EXPECT_EQ(k7m::textToAppleKeys("caf\xC3\xA9!"), (Keys{'c', 'a', 'f', '!'}));
  EXPECT_EQ(k7m::textToAppleKeys("\tX\x7F\x01"), (Keys{9, 'X'}));
  EXPECT_EQ(k7m::textToAppleKeys("\xE2\x82\xAC"
                                 "1\xF0\x9F\x8D\x8E"
                                 "2"),
            (Keys{'1', '2'}));
  // A stray continuation byte is skipped; a cut-off sequence ends early and
  // the byte that cut it off is read afresh.
  EXPECT_EQ(k7m::textToAppleKeys("\x80"
                                 "a\xE2\x82"
                                 "b\xC3"),
            (Keys{'a', 'b'}));
  EXPECT_TRUE(k7m::textToAppleKeys("").empty());
  EXPECT_TRUE(k7m::textToAppleKeys(nullptr).empty());
}

TEST(Keyboard, MalformedSequencesTypeNothing) {
  using Keys = std::vector<uint8_t>;
  // Overlong forms of a return and of a letter, and a cut-off three-byte
  // sequence whose bits would decode to '!', are not characters.
  EXPECT_EQ(k7m::textToAppleKeys("x\xC0\x8Dy"), (Keys{'x', 'y'}));
  EXPECT_EQ(k7m::textToAppleKeys("\xC1\x81"), Keys{});
  EXPECT_EQ(k7m::textToAppleKeys("\xE0\xA1"
                                 "B"),
            (Keys{'B'}));
}

}  // namespace
