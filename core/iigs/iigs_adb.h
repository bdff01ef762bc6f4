#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "core/state_stream.h"

namespace k7m::iigs {

// The ADB keyboard and mouse microcontroller as the firmware sees it through
// $C024-$C027. Commands are answered from a small set; the keyboard itself
// reaches the guest through the Mega II latch, which this object holds with
// the modifier register so that the owner can wire both to the key path.
class IIgsADB {
 public:
  // Modifier register ($C025) bits.
  static constexpr uint8_t MOD_OPEN_APPLE = 0x80;
  static constexpr uint8_t MOD_OPTION = 0x40;
  static constexpr uint8_t MOD_CHANGED = 0x20;
  static constexpr uint8_t MOD_KEYPAD = 0x10;
  static constexpr uint8_t MOD_CAPS_LOCK = 0x04;
  static constexpr uint8_t MOD_CONTROL = 0x02;
  static constexpr uint8_t MOD_SHIFT = 0x01;

  // Status register ($C027) bits.
  static constexpr uint8_t STATUS_MOUSE_DATA = 0x80;
  static constexpr uint8_t STATUS_MOUSE_IRQ_ENABLE = 0x40;
  static constexpr uint8_t STATUS_DATA_WAITING = 0x20;
  static constexpr uint8_t STATUS_COMMAND_INCOMPLETE = 0x10;
  static constexpr uint8_t STATUS_KEY_IRQ_ENABLE = 0x08;
  static constexpr uint8_t STATUS_KEY_WAITING = 0x04;
  static constexpr uint8_t STATUS_Y_PENDING = 0x02;

  IIgsADB() { reset(); }

  void reset();

  uint8_t readMouseData();
  uint8_t readData();
  void writeCommand(uint8_t value);
  uint8_t readStatus() const;
  void writeStatus(uint8_t value) { statusFlags = value & (STATUS_MOUSE_IRQ_ENABLE | STATUS_KEY_IRQ_ENABLE); }

  bool interruptPending() const {
    return ((statusFlags & STATUS_MOUSE_IRQ_ENABLE) && hasMouseData()) ||
           ((statusFlags & STATUS_KEY_IRQ_ENABLE) && !keyQueue.empty());
  }
  bool hasMouseData() const { return yPending || mouseDeltaX != 0 || mouseDeltaY != 0 || buttonChanged; }

  void queueMouse(int dx, int dy);
  void setMouseButton(bool down);

  void beginCommand(uint8_t value);
  void completeCommand();
  void answerTalk(uint8_t deviceAddress, uint8_t deviceRegister);
  void postBusResponse(const uint8_t* bytes, int count);

  void serialize(StateWriter& writer) const;
  // False, with nothing changed, when the section is short or its counts are
  // impossible (a queue longer than the bytes left, a command collecting
  // more data bytes than it has room for).
  bool deserialize(StateReader& reader);

  std::deque<uint8_t> dataQueue;
  std::deque<uint8_t> keyQueue;
  int32_t mouseDeltaX = 0;
  int32_t mouseDeltaY = 0;
  bool buttonChanged = false;
  bool yPending = false;
  uint8_t yByte = 0;
  std::array<uint8_t, 256> ram{};
  std::array<uint8_t, 8> commandData{};
  uint8_t command = 0;
  uint8_t expectedBytes = 0;
  uint8_t receivedBytes = 0;
  uint8_t modifiers = 0;
  uint8_t keyLatch = 0;
  bool mouseButton = false;
  bool anyKeyDown = false;
  uint8_t modes = 0;
  uint8_t statusFlags = 0;
  std::array<uint8_t, 3> config{};

 private:
  void flush();
};

}  // namespace k7m::iigs
