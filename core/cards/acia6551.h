#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace k7m {

class StateReader;
class StateWriter;

// Register model of a 6551 ACIA. There is no baud-rate timing: a transmitted
// byte leaves at once through the transmit callback, and bytes from the host
// side wait in a 256-byte ring behind the receive data register.
class ACIA6551 {
 public:
  using TxCallback = std::function<void(uint8_t)>;
  using IRQCallback = std::function<void(bool)>;

  static constexpr size_t STATE_SIZE = 276;
  static constexpr int RING_SIZE = 256;

  // Status register bits.
  static constexpr uint8_t STATUS_PARITY = 0x01;
  static constexpr uint8_t STATUS_FRAMING = 0x02;
  static constexpr uint8_t STATUS_OVERRUN = 0x04;
  static constexpr uint8_t STATUS_RX_FULL = 0x08;
  static constexpr uint8_t STATUS_TX_EMPTY = 0x10;
  static constexpr uint8_t STATUS_IRQ = 0x80;

  ACIA6551();

  void setTxCallback(TxCallback fn) { txCallback_ = std::move(fn); }
  void setIRQCallback(IRQCallback fn) { irqCallback_ = std::move(fn); }

  void reset();

  uint8_t read(int reg);
  void write(int reg, uint8_t value);
  uint8_t peek(int reg) const;

  // A byte arriving from the host side.
  void receiveData(uint8_t byte);

  // Recomputes status bit 7 and reports a change of level.
  void updateIRQ();

  bool irqState() const { return irqState_; }
  uint8_t status() const { return status_; }
  uint8_t command() const { return command_; }
  uint8_t control() const { return control_; }
  uint8_t lastTransmitted() const { return tdr_; }
  int queuedBytes() const { return rxCount_; }

  size_t serialize(uint8_t* out, size_t size) const;
  // Refuses (returns 0, state untouched) a block that is short or whose ring
  // positions or count lie outside the ring.
  size_t deserialize(const uint8_t* in, size_t size);
  void serialize(StateWriter& out) const;
  bool deserialize(StateReader& in);

 private:
  bool interruptCondition() const;
  uint8_t receive();

  uint8_t tdr_ = 0;
  uint8_t rdr_ = 0;
  uint8_t status_ = STATUS_TX_EMPTY;
  uint8_t command_ = 0;
  uint8_t control_ = 0;
  uint8_t rxQueue_[RING_SIZE] = {};
  int rxWrite_ = 0;
  int rxRead_ = 0;
  int rxCount_ = 0;
  bool irqState_ = false;
  TxCallback txCallback_;
  IRQCallback irqCallback_;
};

}  // namespace k7m
