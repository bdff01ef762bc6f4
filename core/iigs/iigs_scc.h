#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

#include "core/state_stream.h"

namespace k7m::iigs {

// The Zilog 8530 serial controller behind $C038-$C03B: two asynchronous
// channels with their register files, baud-rate generators, three-character
// receive FIFOs, external/status latches and the interrupt daisy chain.
// Transmitted characters leave through txCallback, loop back into a
// receiver, or cross to the other channel over a loopback cable. Time
// reaches it through advance(), or through advanceLazily(), which only banks
// the cycles until the next baud-rate zero count or character end falls due;
// every access brings the chip up to date first.
class IIgsSCC {
 public:
  // Channel index 0 is A, 1 is B.
  using TxCallback = std::function<void(int channel, uint8_t byte)>;

  static constexpr int CHANNEL_A = 0;
  static constexpr int CHANNEL_B = 1;
  static constexpr int FIFO_DEPTH = 3;
  static constexpr size_t CHANNEL_STATE_SIZE = 50;
  static constexpr size_t STATE_SIZE = 2 * CHANNEL_STATE_SIZE;

  // RR0 bits.
  static constexpr uint8_t RR0_RX_AVAILABLE = 0x01;
  static constexpr uint8_t RR0_ZERO_COUNT = 0x02;
  static constexpr uint8_t RR0_TX_EMPTY = 0x04;
  static constexpr uint8_t RR0_DCD = 0x08;
  static constexpr uint8_t RR0_CTS = 0x20;
  static constexpr uint8_t RR0_TX_UNDERRUN = 0x40;
  static constexpr uint8_t RR1_OVERRUN = 0x20;
  static constexpr uint8_t WR9_MASTER_IE = 0x08;

  struct Channel {
    std::array<uint8_t, 16> wr{};
    uint32_t registerPointer = 0;
    std::array<uint8_t, FIFO_DEPTH> rxFifo{};
    std::array<uint8_t, FIFO_DEPTH> rxErrors{};
    int32_t rxCount = 0;
    uint8_t txData = 0;
    bool txBufferFull = false;
    bool txShifting = false;
    uint8_t txShift = 0;
    int32_t txCyclesLeft = 0;
    uint8_t latchedStatus = 0;
    bool statusLatched = false;
    bool rxInterrupt = false;
    bool txInterrupt = false;
    bool extInterrupt = false;
    bool rxFirstArmed = false;
    bool txUnderrun = false;
    int32_t brgCountdown = 0;
    bool zeroCount = false;
  };

  IIgsSCC() { reset(); }

  void reset() { hardwareReset(); }
  void hardwareReset();
  void channelReset(int index);

  // offset 0-3: command B, command A, data B, data A.
  uint8_t read(int offset);
  void write(int offset, uint8_t value);
  uint8_t peek(int offset) const;

  uint8_t readRegister(int channel, int reg);
  void writeRegister(int channel, int reg, uint8_t value);
  uint8_t readData(int channel);
  void writeData(int channel, uint8_t value);

  uint8_t statusRegister(int channel) const;
  uint8_t pendingBits() const {
    const Channel& a = channels[CHANNEL_A];
    const Channel& b = channels[CHANNEL_B];
    return static_cast<uint8_t>((b.extInterrupt ? 0x01 : 0) | (b.txInterrupt ? 0x02 : 0) | (b.rxInterrupt ? 0x04 : 0) |
                                (a.extInterrupt ? 0x08 : 0) | (a.txInterrupt ? 0x10 : 0) | (a.rxInterrupt ? 0x20 : 0));
  }
  uint8_t modifiedVector() const;
  bool interruptPending() const { return (channels[CHANNEL_A].wr[9] & WR9_MASTER_IE) && pendingBits() != 0; }

  void advance(uint32_t cycles);
  // Same outcome as advance() in the same step, but cheap while nothing is due.
  void advanceLazily(uint32_t cycles) {
    pendingCycles += cycles;
    if (pendingCycles < untilEvent) return;
    const uint64_t banked = pendingCycles;
    pendingCycles = 0;
    advanceNow(static_cast<uint32_t>(std::min<uint64_t>(banked, UINT32_MAX)));
  }
  // Spends the banked cycles; the next lazy step runs in full.
  void catchUp();
  // How many more cycles advanceLazily banks before it spends them.
  uint64_t cyclesUntilDue() const { return untilEvent > pendingCycles ? untilEvent - pendingCycles : 0; }
  void receiveByte(int channel, uint8_t byte);

  void extStatusChanged(int channel);
  void advanceGenerator(int channel, uint32_t cycles);
  int32_t cyclesPerCharacter(int channel) const;
  int32_t cyclesPerZeroCount(int channel) const;

  void setLoopbackCable(bool connected);
  void setTxCallback(TxCallback callback) { txCallback = std::move(callback); }

  void serialize(StateWriter& writer) const;
  // False, with nothing changed, when the section is short or a register
  // pointer or FIFO count lies outside the channel.
  bool deserialize(StateReader& reader);

  std::array<Channel, 2> channels{};
  bool loopbackCable = false;
  TxCallback txCallback;

 private:
  uint8_t liveStatus(int channel) const;
  void startCharacter(Channel& c, bool carryOver, int32_t characterCycles);
  void deliver(int channel, uint8_t byte);
  void advanceNow(uint32_t cycles);

  uint64_t pendingCycles = 0;
  // Cycles from the last full step to the first thing due.
  uint64_t untilEvent = 0;
};

}  // namespace k7m::iigs
