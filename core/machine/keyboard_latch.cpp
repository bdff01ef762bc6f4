#include "core/machine/keyboard_latch.h"

namespace k7m {

KeyboardLatch::KeyboardLatch(bool upperCaseOnly) {
  keyboard_.upperCaseOnly = upperCaseOnly;
  keyboard_.keyHook = [this](int code) { keyDown(code); };
}

void KeyboardLatch::handleRawKeyDown(int keyCode, bool shift, bool control, bool alt, bool meta, bool capsLock,
                                     int location) {
  keyboard_.handleKeyDown(keyCode, shift, control, alt, meta, capsLock, location);
}

void KeyboardLatch::handleRawKeyUp(int keyCode, bool shift, bool control, bool alt, bool meta, int location) {
  keyboard_.handleKeyUp(keyCode, shift, control, alt, meta, location);
  updateAnyKeyDown();
}

void KeyboardLatch::keyDown(int appleCode) {
  latch_ = static_cast<uint8_t>(appleCode | 0x80);
  pasteKeyPending_ = false;
  anyKeyDown_ = keyboard_.anyKeyDown();
}

void KeyboardLatch::updateAnyKeyDown() { anyKeyDown_ = pasteKeyPending_ || keyboard_.anyKeyDown(); }

void KeyboardLatch::releaseKeys() { keyboard_.releaseAllKeys(); }

void KeyboardLatch::clearStrobe(uint64_t now) {
  const bool strobeWasSet = strobe();
  latch_ &= 0x7F;
  if (pasteKeyPending_ && strobeWasSet) {
    pasteKeyPending_ = false;
    nextPasteCycle_ = now + (latch_ == 0x0D ? PASTE_RETURN_CYCLES : PASTE_KEY_CYCLES);
    anyKeyDown_ = keyboard_.anyKeyDown();
  }
  loadNextPasteKey(now);
}

void KeyboardLatch::loadNextPasteKey(uint64_t now) {
  if (strobe()) return;
  if (!pasteQueue_.empty()) {
    if (now < nextPasteCycle_) return;
    latch_ = static_cast<uint8_t>(pasteQueue_.front() | 0x80);
    pasteQueue_.pop_front();
    pasteKeyPending_ = true;
    anyKeyDown_ = true;
  } else if (pasteKeyPending_) {
    pasteKeyPending_ = false;
    anyKeyDown_ = keyboard_.anyKeyDown();
  }
}

void KeyboardLatch::pasteText(const char* utf8Text, uint64_t now) {
  if (!utf8Text) return;
  for (uint8_t key : textToAppleKeys(utf8Text)) pasteQueue_.push_back(key);
  loadNextPasteKey(now);
}

void KeyboardLatch::pasteKey(int code, uint64_t now) {
  if (code < 0) return;
  pasteQueue_.push_back(static_cast<uint8_t>(code & 0x7F));
  loadNextPasteKey(now);
}

void KeyboardLatch::clearPaste() {
  pasteQueue_.clear();
  nextPasteCycle_ = 0;
  if (pasteKeyPending_) {
    pasteKeyPending_ = false;
    updateAnyKeyDown();
  }
}

void KeyboardLatch::reset() {
  latch_ = 0;
  anyKeyDown_ = false;
  clearPaste();
}

}  // namespace k7m
