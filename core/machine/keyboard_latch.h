#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "core/keyboard.h"

namespace k7m {

// The keyboard as the guest sees it: the latch read at $C000 with its strobe
// in bit 7, the any-key-down flag of $C010, the strobe clear, and pasted text
// typed into the latch at a pace the guest can follow. It owns the host-key
// translation. A typed key goes into the latch at once unless the guest has
// not yet read the key before it; then it waits its turn behind it (see
// QueuedKey), and a repeat of a held key is dropped rather than queued.
class KeyboardLatch {
 public:
  static constexpr uint64_t PASTE_KEY_CYCLES = 15000;
  static constexpr uint64_t PASTE_RETURN_CYCLES = 150000;

  explicit KeyboardLatch(bool upperCaseOnly);
  KeyboardLatch(const KeyboardLatch&) = delete;
  KeyboardLatch& operator=(const KeyboardLatch&) = delete;

  Keyboard& keyboard() { return keyboard_; }
  const Keyboard& keyboard() const { return keyboard_; }

  // Host keys, translated by the keyboard; a press that types a code latches
  // it, or queues it while the guest has not read the last key.
  void handleRawKeyDown(int keyCode, bool shift, bool control, bool alt, bool meta, bool capsLock, int location,
                        uint64_t now);
  void handleRawKeyUp(int keyCode, bool shift, bool control, bool alt, bool meta, int location);
  // An Apple code straight into the latch.
  void keyDown(int appleCode);
  void updateAnyKeyDown();
  void releaseKeys();

  uint8_t latch() const { return latch_; }
  // Where latch() reads from, for a memory map that reads it in place.
  const uint8_t* latchInPlace() const { return &latch_; }
  bool strobe() const { return (latch_ & 0x80) != 0; }
  bool anyKeyDown() const { return anyKeyDown_; }
  // $C010: the strobe clears, and a pasted key the guest has now read sets
  // the time from which the next one may come.
  void clearStrobe(uint64_t now);

  void pasteText(const char* utf8Text, uint64_t now);
  void pasteKey(int code, uint64_t now);
  void clearPaste();
  bool pasteWaiting() const { return !pasteQueue_.empty(); }
  // Before this cycle loadNextPasteKey does nothing: no key waits, or the
  // guest has not taken the last one, or the pause after it runs.
  uint64_t pasteDue() const {
    if (pasteQueue_.empty()) return UINT64_MAX;
    if (pasteQueue_.front().typed) return strobe() ? latchedAt_ + TYPED_KEY_WAIT_CYCLES : 0;
    return strobe() ? UINT64_MAX : nextPasteCycle_;
  }
  size_t pasteQueueSize() const { return pasteQueue_.size(); }
  void loadNextPasteKey(uint64_t now);

  // Power-on: the latch and the paste queue empty.
  void reset();
  // The latch and the any-key flag as a save state holds them.
  void restore(uint8_t latch, bool anyKeyDown) {
    latch_ = latch;
    anyKeyDown_ = anyKeyDown;
  }

 private:
  Keyboard keyboard_;
  uint8_t latch_ = 0;
  bool anyKeyDown_ = false;
  // A typed key while the guest has not read the last one waits; a repeat
  // of a held key is then dropped.
  void typeKey(int code, bool repeat, uint64_t now);
  void latch(uint8_t code, uint64_t now);

  std::deque<QueuedKey> pasteQueue_;
  bool pasteKeyPending_ = false;
  uint64_t nextPasteCycle_ = 0;
  // When the key now in the latch went in.
  uint64_t latchedAt_ = 0;
};

}  // namespace k7m
