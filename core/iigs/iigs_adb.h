#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "core/roms/roms.h"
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
  static constexpr uint8_t STATUS_DATA_IRQ_ENABLE = 0x10;
  static constexpr uint8_t STATUS_KEY_IRQ_ENABLE = 0x08;
  static constexpr uint8_t STATUS_KEY_WAITING = 0x04;
  static constexpr uint8_t STATUS_Y_PENDING = 0x02;
  static constexpr uint8_t STATUS_ENABLES = STATUS_MOUSE_IRQ_ENABLE | STATUS_DATA_IRQ_ENABLE | STATUS_KEY_IRQ_ENABLE;

  // The status byte the controller posts on its own when it sees Control,
  // Open Apple and Escape together: the firmware's data interrupt then
  // calls the Desk Manager.
  static constexpr uint8_t EVENT_DESK_MANAGER = 0x20;

  // The microcontroller's program ROM, seen by the "read memory" command
  // from micro address $1400 up to $1FFF.
  static constexpr uint16_t MICRO_ROM_START = 0x1400;
  static constexpr uint16_t MICRO_ROM_END = 0x2000;

  IIgsADB() : IIgsADB(roms::ROM_ADB_MICRO) {}
  // With another program image (an empty one reads as zeros).
  explicit IIgsADB(roms::RomImage microRom) : microRom_(microRom) { reset(); }

  void reset();
  // The reset the keyboard's controller drives (Control-Reset) clears the
  // registers and what waits in them, not the controller: its memory and
  // modes stay, and so does what is held on the keyboard and the mouse, so
  // the firmware reads the keys pressed together with Reset and finds the
  // mark it left in the controller's memory at start-up.
  void warmReset();

  uint8_t readMouseData();
  uint8_t readData();
  void writeCommand(uint8_t value);
  uint8_t readStatus() const;
  void writeStatus(uint8_t value) { statusFlags = value & STATUS_ENABLES; }

  bool interruptPending() const {
    return ((statusFlags & STATUS_MOUSE_IRQ_ENABLE) && hasMouseData()) ||
           ((statusFlags & STATUS_DATA_IRQ_ENABLE) && !dataQueue.empty()) ||
           ((statusFlags & STATUS_KEY_IRQ_ENABLE) && !keyQueue.empty());
  }
  bool hasMouseData() const { return yPending || mouseDeltaX != 0 || mouseDeltaY != 0 || buttonChanged; }

  void queueMouse(int dx, int dy);
  void setMouseButton(bool down);
  void requestDeskManager() { dataQueue.push_back(EVENT_DESK_MANAGER); }

  void beginCommand(uint8_t value);
  void completeCommand();
  void answerTalk(uint8_t deviceAddress, uint8_t deviceRegister);
  void postBusResponse(const uint8_t* bytes, int count);
  // A byte of the microcontroller's memory: its 256 bytes of RAM, repeated
  // below $1000, and its program ROM at $1400-$1FFF; the rest reads 0.
  uint8_t readMicroMemory(uint16_t address) const;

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
  // The button as the last report gave it. A report after a change shows
  // the other state even when the button is back as it was, so a click
  // shorter than the firmware's polling is seen, its release in the report
  // after.
  bool reportedDown = false;
  bool anyKeyDown = false;
  uint8_t modes = 0;
  uint8_t statusFlags = 0;
  std::array<uint8_t, 3> config{};

 private:
  void flush();

  roms::RomImage microRom_;
};

}  // namespace k7m::iigs
