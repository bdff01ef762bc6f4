#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace k7m {

// Turns host key events into Apple II key codes. Keys arrive as browser-style
// key codes (65-90 letters, 37-40 arrows, ...) with their modifiers and the
// key's location (1 left, 2 right); the answer is the 7-bit Apple code the
// key types, or -1. The two Option keys stand for the Open Apple (left) and
// Closed Apple (right) keys.
class Keyboard {
 public:
  static constexpr int KEY_SHIFT = 16;
  static constexpr int KEY_CONTROL = 17;
  static constexpr int KEY_OPTION = 18;
  static constexpr int KEY_META_LEFT = 91;
  static constexpr int KEY_META_RIGHT = 93;
  static constexpr int LOCATION_RIGHT = 2;

  Keyboard() = default;

  // Called with the Apple code after every key-down that types one.
  std::function<void(int)> keyHook;

  // Set for models whose keyboard has no lower case (the II Plus).
  bool upperCaseOnly = false;

  int handleKeyDown(int keyCode, bool shift, bool ctrl, bool alt, bool meta, bool caps, int location);
  void handleKeyUp(int keyCode, bool shift, bool ctrl, bool alt, bool meta, int location);

  int translateKeycode(int keyCode) const;
  int applyShift(int keyCode, int code) const;
  int applyControl(int code) const;

  // Forgets every held key and both Apple keys (focus loss, reset).
  void releaseAllKeys();
  // Forgets the held keys that type, keeping the Apple keys: the firmware
  // reads those at Control-Reset while the hand still holds them.
  void releaseTypingKeys();

  int keysDownCount() const { return keysDown_; }
  bool anyKeyDown() const { return keysDown_ > 0; }
  bool isKeyDown(int keyCode) const { return keyCode >= 0 && keyCode < 256 && down_[keyCode]; }
  bool openApple() const { return leftOption_; }
  bool closedApple() const { return rightOption_; }

 private:
  bool down_[256] = {};
  int keysDown_ = 0;
  bool leftOption_ = false;
  bool rightOption_ = false;
};

// A key waiting for the guest to take the one before it. A pasted key waits
// until the guest has read that key and a pause has passed after it; a typed
// key only until the guest has read it, and at most TYPED_KEY_WAIT_CYCLES
// (about a second) from when it was latched, so typing runs ahead of a busy
// guest without being lost and a guest that never reads still gets its keys.
struct QueuedKey {
  uint8_t code = 0;
  bool typed = false;
};
inline constexpr uint64_t TYPED_KEY_WAIT_CYCLES = 1'000'000;

// The Apple code a pasted character types: 13 for CR and LF, 9 for TAB, the
// character itself for 32-126, -1 otherwise.
int charToAppleKey(int ch);

// The keys that type a UTF-8 text; characters without a key are dropped.
std::vector<uint8_t> textToAppleKeys(const char* utf8);

}  // namespace k7m
