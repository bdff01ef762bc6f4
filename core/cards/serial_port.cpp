#include "core/cards/serial_port.h"

#include <cstring>

#include "core/state_stream.h"

namespace k7m {

namespace {

constexpr uint8_t ACIA_SELECT = 0x08;
constexpr size_t ACIA_OFFSET = 4;

}  // namespace

SerialPort::SerialPort(int portNumber) : portNumber_(portNumber == 2 ? 2 : 1) {
  acia_.reset();
  // The machine's interrupt request is edge-triggered: only the rise of the
  // ACIA's line is passed on; the fall shows through isIRQActive.
  acia_.setIRQCallback([this](bool level) {
    if (level && irqCallback_) irqCallback_();
  });
  reset();
}

uint8_t SerialPort::readIO(uint8_t reg) { return (reg & ACIA_SELECT) ? acia_.read(reg & 3) : 0; }

uint8_t SerialPort::peekIO(uint8_t reg) const { return (reg & ACIA_SELECT) ? acia_.peek(reg & 3) : 0; }

void SerialPort::writeIO(uint8_t reg, uint8_t value) {
  if (reg & ACIA_SELECT) acia_.write(reg & 3, value);
}

void SerialPort::reset() { acia_.reset(); }

void SerialPort::setSerialTxCallback(TxCallback fn) { acia_.setTxCallback(std::move(fn)); }

const char* SerialPort::getName() const { return portNumber_ == 1 ? "Serial Port 1" : "Serial Port 2"; }

size_t SerialPort::serialize(uint8_t* out, size_t size) const {
  return writeStateBlock(out, size, [this](StateWriter& w) { serialize(w); });
}

size_t SerialPort::deserialize(const uint8_t* in, size_t size) {
  return readStateBlock(in, size, [this](StateReader& r) { return deserialize(r); });
}

void SerialPort::serialize(StateWriter& out) const {
  out.u8(portNumber_);
  for (size_t i = 1; i < ACIA_OFFSET; ++i) out.u8(0);
  acia_.serialize(out);
}

// The port number belongs to the slot the port is built for, not the state.
bool SerialPort::deserialize(StateReader& in) {
  in.bytes(ACIA_OFFSET);
  return !in.failed() && acia_.deserialize(in);
}

}  // namespace k7m
