/*
 * Feeds key codes to the guest through a single latch byte, either directly or by way of a queue
 * shared by pasted keys and typed keys that must wait. Clearing the strobe marks a queued key as
 * taken, starts the pause after it and tries the next. Nothing here keeps time itself: callers
 * pass the current cycle and must keep calling loadNextPasteKey while keys wait.
 */
#include "core/machine/keyboard_latch.h"

namespace k7m {

KeyboardLatch::KeyboardLatch(bool upperCaseOnly) { keyboard_.upperCaseOnly = upperCaseOnly; }

void KeyboardLatch::handleRawKeyDown(int keyCode, bool shift, bool control, bool alt, bool meta, bool capsLock,
                                     int location, uint64_t now) {
  // Asked before handleKeyDown takes the press in, or a first press could pass for a repeat.
  const bool repeat = keyboard_.isKeyDown(keyCode);
  const int code = keyboard_.handleKeyDown(keyCode, shift, control, alt, meta, capsLock, location);
  if (code >= 0) typeKey(code, repeat, now);
}

void KeyboardLatch::typeKey(int code, bool repeat, uint64_t now) {
  // A queue that is not empty holds back a new key even with the strobe clear, which keeps keys in
  // the order they came.
  const bool waiting = !pasteQueue_.empty() || (strobe() && now < latchedAt_ + TYPED_KEY_WAIT_CYCLES);
  if (!waiting) {
    latch(static_cast<uint8_t>(code), now);
    pasteKeyPending_ = false;
    anyKeyDown_ = keyboard_.anyKeyDown();
  } else if (!repeat) {
    pasteQueue_.push_back(QueuedKey{static_cast<uint8_t>(code & 0x7F), true});
  }
}

void KeyboardLatch::latch(uint8_t code, uint64_t now) {
  latch_ = static_cast<uint8_t>(code | 0x80);
  latchedAt_ = now;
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
  // Sampled before the bit goes, as the pause starts only when this access is the one that clears
  // the strobe.
  const bool strobeWasSet = strobe();
  latch_ &= 0x7F;
  if (pasteKeyPending_ && strobeWasSet) {
    pasteKeyPending_ = false;
    // Bit 7 is already off, so Return compares as 0x0D. Taken at cycle 1000000, it holds the next
    // pasted key until 1150000, any other key until 1015000.
    nextPasteCycle_ = now + (latch_ == 0x0D ? PASTE_RETURN_CYCLES : PASTE_KEY_CYCLES);
    anyKeyDown_ = keyboard_.anyKeyDown();
  }
  // A typed key at the front ignores the pause and goes in right here.
  loadNextPasteKey(now);
}

void KeyboardLatch::loadNextPasteKey(uint64_t now) {
  if (pasteQueue_.empty()) {
    // restore() can replace the latch without touching the pending flag, so the flag may outlive
    // its strobe.
    if (!strobe() && pasteKeyPending_) {
      pasteKeyPending_ = false;
      anyKeyDown_ = keyboard_.anyKeyDown();
    }
    return;
  }
  // A typed key replaces one the guest has left unread for too long; a
  // pasted key waits for it whatever the time.
  if (now < pasteDue()) return;
  latch(pasteQueue_.front().code, now);
  pasteQueue_.pop_front();
  pasteKeyPending_ = true;
  anyKeyDown_ = true;
}

void KeyboardLatch::pasteText(const char* utf8Text, uint64_t now) {
  if (!utf8Text) return;
  for (uint8_t key : textToAppleKeys(utf8Text)) pasteQueue_.push_back(QueuedKey{key, false});
  loadNextPasteKey(now);
}

void KeyboardLatch::pasteKey(int code, uint64_t now) {
  if (code < 0) return;
  pasteQueue_.push_back(QueuedKey{static_cast<uint8_t>(code & 0x7F), false});
  loadNextPasteKey(now);
}

// The latch itself stays, so a pasted key already there can still be read.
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
  latchedAt_ = 0;
  anyKeyDown_ = false;
  clearPaste();
}

}  // namespace k7m
