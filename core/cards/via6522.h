#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

namespace k7m {

class StateReader;
class StateWriter;

// MOS 6522 Versatile Interface Adapter as the Mockingboard wires it: port A is
// a sound generator's data bus, port B bits 0-2 its bus control and reset
// lines. Timers and interrupt registers are modelled; the shift register,
// PB7 output, pulse counting and the control lines are not.
class VIA6522 {
 public:
  using IRQCallback = std::function<void()>;

  // The sound generator's bus as port A and port B drive it. With no hook
  // set nothing is attached and the bus lines go nowhere. A copy of the VIA
  // keeps the hooks and so drives the same chip.
  struct Hooks {
    std::function<void(uint8_t)> selectRegister;  // latch address
    std::function<void(uint8_t)> writeRegister;   // write data
    std::function<uint8_t()> readRegister;        // the chip drives port A
    std::function<void()> resetChip;              // reset line fell
  };

  static constexpr int STATE_SIZE = 32;

  VIA6522();

  void reset();
  uint8_t read(uint8_t reg);
  // What read() would return, without clearing flags or sampling the bus.
  uint8_t peek(uint8_t reg) const;
  void write(uint8_t reg, uint8_t value);
  // Runs after every instruction: the common case, timer 1 not reaching
  // zero, stays inline.
  void update(int cycles) {
    if (cycles <= 0) return;
    if (t1Counter >= cycles)
      t1Counter -= cycles;
    else
      updateTimer1(cycles);
    // Timer 2 counting down without reaching its interrupt (ACR bit 5
    // clear: not counting pulses).
    if (!(acr & 0x20) && (cycles <= t2Counter || !t2Armed || t2Fired))
      t2Counter = static_cast<uint16_t>(t2Counter - cycles);
    else
      updateTimer2(cycles);
  }

  // The fewest cycles an update() needs to run before it can raise a flag:
  // until then the chip only counts down, and may be brought up to date late.
  // A timer that can raise none (never loaded, run out in one-shot mode, or
  // timer 2 counting pulses) counts on quietly until it is written.
  static constexpr int64_t NO_EVENT = int64_t{1} << 40;
  int64_t cyclesToNextEvent() const {
    int64_t next = NO_EVENT;
    if (t1Armed && (!t1Fired || (acr & 0x40))) next = t1Counter >= 0 ? static_cast<int64_t>(t1Counter) + 1 : 1;
    if (!(acr & 0x20) && t2Armed && !t2Fired) next = std::min<int64_t>(next, static_cast<int64_t>(t2Counter) + 1);
    return next;
  }

  void checkIRQ();
  void timer1Underflow();
  void updatePSG();

  // The 32-byte block; exportState and importState keep it in caller
  // memory.
  int exportState(uint8_t* out) const;
  void importState(const uint8_t* in);
  void serialize(StateWriter& out) const;
  bool deserialize(StateReader& in);

  void setHooks(Hooks portHooks) { hooks = std::move(portHooks); }
  void setIRQCallback(IRQCallback callback) { irqCallback = std::move(callback); }
  void setViaId(int id) { viaId = id; }

  bool isIRQActive() const { return (ifr & ier & 0x7F) != 0; }
  // How many cycles into the last update() the interrupt output rose: the
  // first state of the chip that shows it. Meaningful only when the
  // output was inactive before that update and is active after it.
  int32_t riseOffset() const { return riseOffset_; }

  // Read-outs for the inspector.
  uint8_t getORA() const { return ora; }
  uint8_t getORB() const { return orb; }
  uint8_t getDDRA() const { return ddra; }
  uint8_t getDDRB() const { return ddrb; }
  uint8_t getACR() const { return acr; }
  uint8_t getPCR() const { return pcr; }
  uint8_t getIFR() const { return ifr; }
  uint8_t getIER() const { return ier; }
  int32_t getT1Counter() const { return t1Counter; }
  uint16_t getT1Latch() const { return t1Latch; }
  uint16_t getT2Counter() const { return t2Counter; }
  bool isChipSelected() const { return chipSelected; }
  uint8_t getBusFunction() const { return busFunction; }
  // Timer 1 counts towards an interrupt; it fired in one-shot mode.
  bool isT1Armed() const { return t1Armed; }
  bool hasT1Fired() const { return t1Fired; }

  static void setDebugLogging(bool on);

 private:
  uint8_t ora, orb, ddra, ddrb;
  uint8_t portAInput;
  uint8_t portBInput;
  int32_t t1Counter;
  uint16_t t1Latch;
  bool t1Armed, t1Fired;
  uint16_t t2Counter;
  uint8_t t2LatchLow;
  bool t2Armed, t2Fired;
  uint8_t sr, acr, pcr, ifr, ier;
  Hooks hooks;
  IRQCallback irqCallback;
  uint8_t lastControl;
  uint8_t lastBusValue;
  bool chipSelected;
  uint8_t busFunction;
  bool readActive;
  bool irqState;
  int viaId = 1;
  // Where within an update the event being applied falls, and where the
  // output last rose (see riseOffset).
  int32_t eventOffset_ = 0;
  int32_t riseOffset_ = 0;

  void clearFlags(uint8_t bits);
  uint8_t portAValue(uint8_t input) const;
  uint8_t portAInputNow() const;
  void updateTimer1(int cycles);
  void updateTimer2(int cycles);
};

}  // namespace k7m
