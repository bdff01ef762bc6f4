#include "core/cards/acia6551.h"

#include <cstring>

#include "core/state_stream.h"

namespace k7m {

namespace {

constexpr uint8_t COMMAND_RX_IRQ_DISABLE = 0x02;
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
    rxWrite_ = rxRead_ = rxCount_ = 0;
    irqState_ = false;
    if (irqCallback_) irqCallback_(false);
}

bool ACIA6551::interruptCondition() const {
    bool rx = (status_ & STATUS_RX_FULL) && !(command_ & COMMAND_RX_IRQ_DISABLE);
    bool tx = (status_ & STATUS_TX_EMPTY) &&
              (command_ & COMMAND_TX_CONTROL) == COMMAND_TX_IRQ_ENABLED;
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
        case 0: return receive();
        case 1: return status_;
        case 2: return command_;
        default: return control_;
    }
}

uint8_t ACIA6551::peek(int reg) const {
    switch (reg & 3) {
        case 0: return rdr_;
        case 1: return status_;
        case 2: return command_;
        default: return control_;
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
    if (out == nullptr || size < STATE_SIZE) return 0;
    std::memset(out, 0, STATE_SIZE);
    out[0] = tdr_;
    out[1] = rdr_;
    out[2] = status_;
    out[3] = command_;
    out[4] = control_;
    out[5] = irqState_ ? 1 : 0;
    storeLE16(out + 6, static_cast<uint16_t>(rxWrite_));
    storeLE16(out + 8, static_cast<uint16_t>(rxRead_));
    storeLE16(out + 10, static_cast<uint16_t>(rxCount_));
    std::memcpy(out + 16, rxQueue_, RING_SIZE);
    return STATE_SIZE;
}

size_t ACIA6551::deserialize(const uint8_t* in, size_t size) {
    if (in == nullptr || size < STATE_SIZE) return 0;
    int write = loadLE16(in + 6);
    int read = loadLE16(in + 8);
    int count = loadLE16(in + 10);
    if (write >= RING_SIZE || read >= RING_SIZE || count > RING_SIZE) return 0;
    tdr_ = in[0];
    rdr_ = in[1];
    status_ = in[2];
    command_ = in[3];
    control_ = in[4];
    irqState_ = in[5] != 0;
    rxWrite_ = write;
    rxRead_ = read;
    rxCount_ = count;
    std::memcpy(rxQueue_, in + 16, RING_SIZE);
    return STATE_SIZE;
}

}  // namespace k7m
