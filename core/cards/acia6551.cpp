/*
 * Models the four registers of a serial interface chip and its interrupt line. Bytes from the host
 * go into the data register, or wait in a ring while it is full, and a guest read of that register
 * pulls in the next one. Guest writes to it leave through the transmit callback at once. status_
 * and command_ together decide the interrupt level, and irqState_ remembers the last one so that
 * updateIRQ reports only changes.
 */
#include "core/cards/acia6551.h"

#include <cstring>

#include "core/state_stream.h"

namespace k7m {

namespace {

constexpr uint8_t COMMAND_RX_IRQ_DISABLE = 0x02;
// Transmit interrupts need this two-bit field to be exactly 01, so it is compared as a whole and
// not tested bit by bit.
constexpr uint8_t COMMAND_TX_CONTROL = 0x0C;
constexpr uint8_t COMMAND_TX_IRQ_ENABLED = 0x04;

}  // namespace

ACIA6551::ACIA6551() { reset(); }

void ACIA6551::reset() {
  tdr_ = 0;
  rdr_ = 0;
  status_ = STATUS_TX_EMPTY;
  command_ = 0;
  control_ = 0;
  // The ring's bytes stay; a zero count puts them out of reach.
  rxWrite_ = rxRead_ = rxCount_ = 0;
  irqState_ = false;
  if (irqCallback_) irqCallback_(false);
}

bool ACIA6551::interruptCondition() const {
  bool rx = (status_ & STATUS_RX_FULL) && !(command_ & COMMAND_RX_IRQ_DISABLE);
  bool tx = (status_ & STATUS_TX_EMPTY) && (command_ & COMMAND_TX_CONTROL) == COMMAND_TX_IRQ_ENABLED;
  return rx || tx;
}

void ACIA6551::updateIRQ() {
  bool level = interruptCondition();
  if (level) {
    status_ |= STATUS_IRQ;
  } else {
    status_ &= static_cast<uint8_t>(~STATUS_IRQ);
  }
  if (level != irqState_) {
    irqState_ = level;
    if (irqCallback_) irqCallback_(level);
  }
}

uint8_t ACIA6551::receive() {
  // Saved first, since the refill below overwrites rdr_.
  uint8_t result = rdr_;
  // Reading the data register acknowledges the interrupt and clears the
  // receive-full and overrun bits.
  status_ &= 0x73;
  irqState_ = false;
  if (rxCount_ > 0) {
    rdr_ = rxQueue_[rxRead_];
    rxRead_ = (rxRead_ + 1) % RING_SIZE;
    rxCount_ -= 1;
    status_ |= STATUS_RX_FULL;
    // The next byte raises the line anew (a fresh edge for the machine),
    // even though the level was never seen to fall.
    if (interruptCondition()) {
      status_ |= STATUS_IRQ;
      irqState_ = true;
      if (irqCallback_) irqCallback_(true);
    }
  }
  return result;
}

uint8_t ACIA6551::read(int reg) {
  switch (reg & 3) {
    case 0:
      return receive();
    case 1:
      return status_;
    case 2:
      return command_;
    default:
      return control_;
  }
}

// Gives the same values as read(), but looking at register 0 neither acknowledges the interrupt
// nor advances the ring.
uint8_t ACIA6551::peek(int reg) const {
  switch (reg & 3) {
    case 0:
      return rdr_;
    case 1:
      return status_;
    case 2:
      return command_;
    default:
      return control_;
  }
}

void ACIA6551::write(int reg, uint8_t value) {
  switch (reg & 3) {
    case 0:
      tdr_ = value;
      if (txCallback_) txCallback_(value);
      status_ |= STATUS_TX_EMPTY;
      break;
    case 1:
      // Programmed reset: the host learns nothing of the dropped line.
      command_ &= 0xF3;
      // Keeps receive-full and transmit-empty, so a waiting byte survives; clears the interrupt,
      // overrun, framing and parity bits.
      status_ &= 0x78;
      irqState_ = false;
      break;
    case 2:
      command_ = value;
      updateIRQ();
      break;
    default:
      control_ = value;
      break;
  }
}

void ACIA6551::receiveData(uint8_t byte) {
  // The ring holds 256 bytes beyond the one in rdr_, so with no reads the 258th is dropped and
  // only marks the overrun.
  if (rxCount_ >= RING_SIZE) {
    status_ |= STATUS_OVERRUN;
    return;
  }
  if (!(status_ & STATUS_RX_FULL)) {
    rdr_ = byte;
    status_ |= STATUS_RX_FULL;
  } else {
    rxQueue_[rxWrite_] = byte;
    rxWrite_ = (rxWrite_ + 1) % RING_SIZE;
    rxCount_ += 1;
  }
  updateIRQ();
}

size_t ACIA6551::serialize(uint8_t* out, size_t size) const {
  return writeStateBlock(out, size, [this](StateWriter& w) { serialize(w); });
}

size_t ACIA6551::deserialize(const uint8_t* in, size_t size) {
  return readStateBlock(in, size, [this](StateReader& r) { return deserialize(r); });
}

void ACIA6551::serialize(StateWriter& out) const {
  out.u8(tdr_);
  out.u8(rdr_);
  out.u8(status_);
  out.u8(command_);
  out.u8(control_);
  out.u8(irqState_ ? 1 : 0);
  out.u16(static_cast<uint16_t>(rxWrite_));
  out.u16(static_cast<uint16_t>(rxRead_));
  out.u16(static_cast<uint16_t>(rxCount_));
  // Six single bytes and three words make 12; padding takes the header to 16, and 4 more bytes
  // after the ring give 276.
  for (int i = 12; i < 16; ++i) out.u8(0);
  out.bytes(rxQueue_, RING_SIZE);
  for (size_t i = 16 + RING_SIZE; i < STATE_SIZE; ++i) out.u8(0);
}

bool ACIA6551::deserialize(StateReader& in) {
  uint8_t head[16];
  if (!in.bytesInto(head, sizeof head)) return false;
  const std::span<const uint8_t> ring = in.bytes(RING_SIZE);
  in.bytes(STATE_SIZE - 16 - RING_SIZE);
  if (in.failed()) return false;
  const int write = loadLE16(head + 6);
  const int read = loadLE16(head + 8);
  const int count = loadLE16(head + 10);
  // A count of 256 is a full ring, but a position of 256 would index past its end. Members change
  // only after this test.
  if (write >= RING_SIZE || read >= RING_SIZE || count > RING_SIZE) return false;
  tdr_ = head[0];
  rdr_ = head[1];
  status_ = head[2];
  command_ = head[3];
  control_ = head[4];
  irqState_ = head[5] != 0;
  rxWrite_ = write;
  rxRead_ = read;
  rxCount_ = count;
  std::memcpy(rxQueue_, ring.data(), RING_SIZE);
  return true;
}

}  // namespace k7m
