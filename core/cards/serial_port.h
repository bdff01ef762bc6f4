#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/cards/acia6551.h"
#include "core/expansion_card.h"

namespace k7m {

class StateReader;
class StateWriter;

// One of the IIc's two built-in serial ports. It has no firmware of its own:
// the IIc ROM drives the ACIA at $C0n8-$C0nF directly.
class SerialPort : public ExpansionCard {
 public:
  using TxCallback = std::function<void(uint8_t)>;
  static constexpr size_t STATE_SIZE = 280;

  explicit SerialPort(int portNumber);

  // The ACIA calls back into this object: it is neither copied nor moved.
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  uint8_t readIO(uint8_t reg) override;
  void writeIO(uint8_t reg, uint8_t value) override;
  uint8_t peekIO(uint8_t reg) const override;
  uint8_t readROM(uint8_t) override { return 0xFF; }
  bool hasROM() const override { return false; }
  void reset() override;

  void setIRQCallback(std::function<void()> fn) override { irqCallback_ = std::move(fn); }
  bool isIRQActive() const override { return acia_.irqState(); }

  void setSerialTxCallback(TxCallback fn);
  void serialReceive(uint8_t byte) { acia_.receiveData(byte); }

  size_t getStateSize() const override { return STATE_SIZE; }
  size_t serialize(uint8_t* out, size_t size) const override;
  size_t deserialize(const uint8_t* in, size_t size) override;
  void serialize(StateWriter& out) const;
  bool deserialize(StateReader& in);

  const char* getName() const override;
  int getPreferredSlot() const override { return portNumber_; }

  int portNumber() const { return portNumber_; }
  const ACIA6551& acia() const { return acia_; }

 private:
  ACIA6551 acia_;
  uint8_t portNumber_;
  std::function<void()> irqCallback_;
};

}  // namespace k7m
