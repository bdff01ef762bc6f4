/*
 * Emulates the register side and the microcontroller side of a mouse card, so that firmware can
 * exchange command bytes with it through two parallel ports. Port B writes that toggle a strobe
 * line step a shared byte buffer: the first byte selects a command and sets the transfer's length,
 * and later strobes supply its arguments or fetch its answer. Host movement and button changes
 * only update fields; they become interrupts when the beam is next seen entering vertical
 * blanking, if the mode byte asks for them. That edge is found by comparing successive calls, so
 * the card must be served in both the visible and the blanking part of a frame.
 */
#include "core/cards/mouse_card.h"

#include <algorithm>
#include <cstring>

#include "core/roms/roms.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

constexpr uint8_t CR_DATA_SELECT = 0x04;
constexpr uint8_t CR_IRQ_FLAGS = 0xC0;
constexpr uint8_t CR_IRQ1 = 0x80;

// Port B lines between the firmware and the microcontroller.
constexpr uint8_t PB_MCU_LINES = 0x3E;
constexpr uint8_t PB_WRITE_STROBE = 0x20;
constexpr uint8_t PB_READ_STROBE = 0x10;
// The two handshake answers lie outside PB_MCU_LINES, so a port B write from the firmware cannot
// alter them directly.
constexpr uint8_t PB_READ_ACK = 0x40;
constexpr uint8_t PB_WRITE_READY = 0x80;

// Keeps the low 16 bits and reads them as signed: 0xFFFF becomes -1.
int16_t toInt16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

}  // namespace

MouseCard::MouseCard() : MouseCard(roms::ROM_MOUSE) {}

MouseCard::MouseCard(std::span<const uint8_t> rom) : timing_(APPLE_IIE_PROFILE.timing), rom_(rom) { reset(); }

// The slot number, timing, ROM image and callbacks survive a reset. Port B restarts with the read
// acknowledge high and ROM bank 0 selected.
void MouseCard::reset() {
  ddra_ = ddrb_ = ora_ = orb_ = 0;
  ira_ = 0;
  irb_ = 0x40;
  cra_ = crb_ = 0;
  x_ = y_ = 0;
  button_ = prevButton_ = false;
  moved_ = false;
  buttonChanged_ = false;
  mode_ = 0;
  minX_ = minY_ = 0;
  maxX_ = maxY_ = 1023;
  irqActive_ = false;
  vblPending_ = movePending_ = buttonPending_ = false;
  wasInVbl_ = false;
  reservedByte_ = 0;
  std::memset(mcuBuffer_, 0, sizeof mcuBuffer_);
  mcuPos_ = 0;
  mcuLength_ = 1;
  portBState_ = 0x40;
  lastCommand_ = 0;
  lastX_ = lastY_ = 0;
}

void MouseCard::setMachine(const MachineProfile& profile) { timing_ = profile.timing; }

// ---- PIA ----

uint8_t MouseCard::peekIO(uint8_t reg) const {
  switch (reg & 3) {
    case 0:
      return (cra_ & CR_DATA_SELECT) ? portA() : ddra_;
    case 1:
      return cra_;
    case 2:
      return (crb_ & CR_DATA_SELECT) ? portB() : ddrb_;
    default:
      return crb_;
  }
}

uint8_t MouseCard::readIO(uint8_t reg) {
  // The value is taken before the flags are cleared, so reading a data port does not disturb the
  // byte returned.
  uint8_t value = peekIO(reg);
  switch (reg & 3) {
    case 0:
      if (cra_ & CR_DATA_SELECT) {
        // Reading a data port acknowledges that port's interrupt flags.
        cra_ &= static_cast<uint8_t>(~CR_IRQ_FLAGS);
        // Both ports share one interrupt line, which drops only when the other port holds no IRQ1
        // flag either.
        if (!(crb_ & CR_IRQ1)) irqActive_ = false;
      }
      break;
    case 2:
      if (crb_ & CR_DATA_SELECT) {
        crb_ &= static_cast<uint8_t>(~CR_IRQ_FLAGS);
        if (!(cra_ & CR_IRQ1)) irqActive_ = false;
      }
      break;
    default:
      break;
  }
  return value;
}

void MouseCard::writeIO(uint8_t reg, uint8_t value) {
  switch (reg & 3) {
    case 0:
      if (cra_ & CR_DATA_SELECT) {
        ora_ = value;
      } else {
        ddra_ = value;
      }
      break;
    case 1:
      // The top two bits are status: a write keeps them as they were and replaces only the lower
      // six.
      cra_ = static_cast<uint8_t>((cra_ & CR_IRQ_FLAGS) | (value & 0x3F));
      if (!(cra_ & CR_IRQ1) && !(crb_ & CR_IRQ1)) irqActive_ = false;
      break;
    case 2:
      if (crb_ & CR_DATA_SELECT) {
        orb_ = value;
        mcuPortBWrite(value);
      } else {
        ddrb_ = value;
      }
      break;
    default:
      crb_ = static_cast<uint8_t>((crb_ & CR_IRQ_FLAGS) | (value & 0x3F));
      if (!(cra_ & CR_IRQ1) && !(crb_ & CR_IRQ1)) irqActive_ = false;
      break;
  }
}

uint8_t MouseCard::readROM(uint8_t offset) {
  // The bank comes from bits 1 to 3 of the port B state, giving eight pages of 256 bytes. Bank 3,
  // offset 0x10 reads index 784.
  size_t index = static_cast<size_t>(romBank()) * 256 + offset;
  if (index >= rom_.size()) return 0xFF;
  return rom_[index];
}

// ---- Microcontroller ----

void MouseCard::mcuPortBWrite(uint8_t value) {
  uint8_t old = portBState_;
  uint8_t changed = value ^ old;
  if (!(changed & PB_MCU_LINES)) return;
  // Bits 1 to 5 follow the firmware; bits 0, 6 and 7 keep their old values. A write that changes
  // only the bank bits therefore switches the ROM page without moving a transfer.
  portBState_ = static_cast<uint8_t>((old & 0xC1) | (value & PB_MCU_LINES));

  if (changed & PB_WRITE_STROBE) {
    if (value & PB_WRITE_STROBE) {
      portBState_ |= PB_WRITE_READY;
    } else {
      // A byte is taken from port A on the strobe's falling edge. The position is below MCU_BUFFER
      // here, because each step that reaches the limit returns it to zero.
      mcuBuffer_[mcuPos_] = ora_;
      mcuPos_ += 1;
      // This must run before the length test, since it sets mcuLength_. A one-byte command then
      // finishes at once, while command 0x4 waits for four more bytes.
      if (mcuPos_ == 1) interpretCommand();
      if (mcuPos_ >= MCU_BUFFER || mcuPos_ == mcuLength_) {
        completeWrite();
        mcuPos_ = 0;
      }
      portBState_ &= static_cast<uint8_t>(~PB_WRITE_READY);
    }
  }
  if (changed & PB_READ_STROBE) {
    if (value & PB_READ_STROBE) {
      portBState_ &= static_cast<uint8_t>(~PB_READ_ACK);
    } else {
      // The first answer byte is already on port A, so each falling edge moves on to the next one.
      // For the six-byte position report the position goes 2, 3, 4, 5 and then 6, which ends the
      // transfer.
      if (mcuPos_ != 0) mcuPos_ += 1;
      if (mcuPos_ >= MCU_BUFFER || mcuPos_ == mcuLength_) {
        mcuPos_ = 0;
      } else {
        ira_ = mcuBuffer_[mcuPos_];
      }
      portBState_ |= PB_READ_ACK;
    }
  }
  irb_ = portBState_;
}

void MouseCard::interpretCommand() {
  uint8_t command = mcuBuffer_[0];
  lastCommand_ = command;
  mcuLength_ = 1;
  switch (command >> 4) {
    case 0x0:
      mode_ = command & 0x0F;
      break;
    case 0x1: {
      mcuLength_ = 6;
      // The position is copied into the buffer, so movement during the transfer cannot mix old and
      // new bytes.
      lastX_ = x_;
      lastY_ = y_;
      uint16_t ux = static_cast<uint16_t>(x_);
      uint16_t uy = static_cast<uint16_t>(y_);
      mcuBuffer_[1] = static_cast<uint8_t>(ux & 0xFF);
      mcuBuffer_[2] = static_cast<uint8_t>(ux >> 8);
      mcuBuffer_[3] = static_cast<uint8_t>(uy & 0xFF);
      mcuBuffer_[4] = static_cast<uint8_t>(uy >> 8);
      // After a press without movement, two successive reports give 0x80 and then 0xC0, because
      // prevButton_ is updated once the byte is built.
      mcuBuffer_[5] = static_cast<uint8_t>((button_ ? 0x80 : 0) | (prevButton_ ? 0x40 : 0) | (moved_ ? 0x20 : 0));
      prevButton_ = button_;
      moved_ = false;
      break;
    }
    case 0x2:
      mcuLength_ = 2;
      // The answer is built before the pending flags are cleared; blanking and movement together
      // give 0x0A.
      mcuBuffer_[1] =
          static_cast<uint8_t>((vblPending_ ? 0x08 : 0) | (buttonPending_ ? 0x04 : 0) | (movePending_ ? 0x02 : 0));
      irqActive_ = false;
      vblPending_ = buttonPending_ = movePending_ = false;
      cra_ &= static_cast<uint8_t>(~CR_IRQ_FLAGS);
      break;
    case 0x3:
      // With the position at zero, the length test in mcuPortBWrite fails and completeWrite is not
      // called.
      mcuPos_ = 0;
      x_ = y_ = 0;
      lastX_ = lastY_ = 0;
      prevButton_ = false;
      moved_ = false;
      break;
    case 0x4:
      mcuLength_ = 5;
      break;
    case 0x5:
      mcuLength_ = 3;
      mcuBuffer_[1] = 0xFF;
      break;
    case 0x6:
      mcuLength_ = 5;
      break;
    case 0x7:
      x_ = y_ = 0;
      break;
    default:
      break;
  }
  ira_ = mcuBuffer_[1];
}

void MouseCard::completeWrite() {
  uint8_t command = mcuBuffer_[0];
  switch (command >> 4) {
    case 0x4:
      x_ = clampTo(toInt16(loadLE16(mcuBuffer_ + 1)), minX_, maxX_);
      y_ = clampTo(toInt16(loadLE16(mcuBuffer_ + 3)), minY_, maxY_);
      break;
    case 0x5:
      minX_ = minY_ = 0;
      maxX_ = maxY_ = 1023;
      x_ = y_ = 0;
      lastX_ = lastY_ = 0;
      break;
    case 0x6: {
      // The bytes arrive as min low, max low, min high, max high.
      int16_t lo = toInt16(mcuBuffer_[1] | (mcuBuffer_[3] << 8));
      // For a window of 0 to 639 the bytes are 00 7F 00 02, giving hi = 0x7F + 0x200 = 639.
      // Command 0x60 sets the X window and 0x61 the Y window.
      int16_t hi = toInt16(mcuBuffer_[2] | (mcuBuffer_[4] << 8));
      if (command & 1) {
        minY_ = lo;
        maxY_ = hi;
        y_ = clampTo(y_, minY_, maxY_);
      } else {
        minX_ = lo;
        maxX_ = hi;
        x_ = clampTo(x_, minX_, maxX_);
      }
      break;
    }
    default:
      break;
  }
}

int16_t MouseCard::clampTo(int16_t v, int16_t lo, int16_t hi) {
  // Raised first, lowered second: an inverted window leaves the maximum.
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}

void MouseCard::update(int) {
  if (cycleCallback_) followBeam(cycleCallback_());
}

uint64_t MouseCard::catchUp(uint64_t now) {
  followBeam(now);
  if (timing_.cyclesPerLine <= 0 || timing_.linesPerFrame <= 0) return UINT64_MAX;
  const uint64_t perLine = static_cast<uint64_t>(timing_.cyclesPerLine);
  const uint64_t frame = perLine * static_cast<uint64_t>(timing_.linesPerFrame);
  const uint64_t blankingStart = perLine * static_cast<uint64_t>(std::max(timing_.firstVblLine, 0));
  const uint64_t position = now % frame;
  return position < blankingStart ? now + (blankingStart - position) : now + (frame - position);
}

void MouseCard::followBeam(uint64_t now) {
  uint64_t frame = static_cast<uint64_t>(timing_.cyclesPerLine) * static_cast<uint64_t>(timing_.linesPerFrame);
  if (timing_.cyclesPerLine <= 0 || frame == 0) return;
  uint64_t line = (now % frame) / static_cast<uint64_t>(timing_.cyclesPerLine);
  bool inVbl = line >= static_cast<uint64_t>(timing_.firstVblLine);
  if (inVbl && !wasInVbl_) {
    if (mode_ & MODE_IRQ_VBL) vblPending_ = true;
    // moved_ stays set here, so movement is requested again at each blanking until a command
    // clears it. A button change is used up by one request.
    if ((mode_ & MODE_IRQ_MOVE) && moved_) movePending_ = true;
    if ((mode_ & MODE_IRQ_BUTTON) && buttonChanged_) {
      buttonPending_ = true;
      buttonChanged_ = false;
    }
    // Without MODE_ON, requests are still recorded and wait in the pending flags. Until command
    // 0x2 clears them, each blanking start raises the interrupt again while the mode allows it.
    if ((mode_ & MODE_ON) && (vblPending_ || movePending_ || buttonPending_)) {
      irqActive_ = true;
      cra_ |= CR_IRQ1;
      if (irqCallback_) irqCallback_();
    }
  }
  wasInVbl_ = inVbl;
}

// ---- Host input ----

void MouseCard::addDelta(int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  x_ = clampTo(toInt16(x_ + dx), minX_, maxX_);
  y_ = clampTo(toInt16(y_ + dy), minY_, maxY_);
  // Set even when the window's edge held the position still.
  moved_ = true;
}

void MouseCard::setMouseButton(bool down) {
  // A repeated report must not overwrite prevButton_ or count as a change.
  if (down == button_) return;
  prevButton_ = button_;
  button_ = down;
  buttonChanged_ = true;
}

// ---- State ----

size_t MouseCard::serialize(uint8_t* out, size_t size) const {
  return writeStateBlock(out, size, [this](StateWriter& w) { serialize(w); });
}

size_t MouseCard::deserialize(const uint8_t* in, size_t size) {
  return readStateBlock(in, size, [this](StateReader& r) { return deserialize(r); });
}

// The order is fixed by the offsets in deserialize: six 16-bit values start at byte 8, flags at
// 20, and the closing zero fills byte 35.
void MouseCard::serialize(StateWriter& out) const {
  out.u8(ddra_);
  out.u8(ddrb_);
  out.u8(ora_);
  out.u8(orb_);
  out.u8(ira_);
  out.u8(irb_);
  out.u8(cra_);
  out.u8(crb_);
  for (int v : {x_, y_, minX_, maxX_, minY_, maxY_}) out.u16(static_cast<uint16_t>(v));
  out.u8(static_cast<uint8_t>((button_ ? 1 : 0) | (prevButton_ ? 2 : 0) | (moved_ ? 4 : 0) | (buttonChanged_ ? 8 : 0)));
  out.u8(static_cast<uint8_t>((irqActive_ ? 1 : 0) | (vblPending_ ? 2 : 0) | (movePending_ ? 4 : 0) |
                              (buttonPending_ ? 8 : 0)));
  out.u8(lastCommand_);
  out.u8(mode_);
  out.u8(slotNumber_);
  out.u8(wasInVbl_ ? 1 : 0);
  out.u8(portBState_);
  out.u8(reservedByte_);
  out.u8(mcuPos_);
  out.u8(mcuLength_);
  // The bytes of a transfer in progress (the command itself is byte 22), so
  // a state taken halfway through one hands the firmware the rest.
  out.bytes(mcuBuffer_ + 1, 5);
  out.u8(0);
}

bool MouseCard::deserialize(StateReader& in) {
  uint8_t b[STATE_SIZE];
  // The whole block is read first, so a failed read leaves the card's fields untouched.
  if (!in.bytesInto(b, sizeof b)) return false;
  ddra_ = b[0];
  ddrb_ = b[1];
  ora_ = b[2];
  orb_ = b[3];
  ira_ = b[4];
  irb_ = b[5];
  cra_ = b[6];
  crb_ = b[7];
  x_ = toInt16(loadLE16(b + 8));
  y_ = toInt16(loadLE16(b + 10));
  minX_ = toInt16(loadLE16(b + 12));
  maxX_ = toInt16(loadLE16(b + 14));
  minY_ = toInt16(loadLE16(b + 16));
  maxY_ = toInt16(loadLE16(b + 18));
  button_ = b[20] & 1;
  prevButton_ = b[20] & 2;
  moved_ = b[20] & 4;
  buttonChanged_ = b[20] & 8;
  irqActive_ = b[21] & 1;
  vblPending_ = b[21] & 2;
  movePending_ = b[21] & 4;
  buttonPending_ = b[21] & 8;
  lastCommand_ = b[22];
  mode_ = b[23];
  slotNumber_ = b[24];
  wasInVbl_ = b[25] != 0;
  portBState_ = b[26];
  reservedByte_ = b[27];
  // The buffer position indexes an 8-byte buffer; a position a real card
  // can never hold starts the transfer over.
  mcuPos_ = b[28] < MCU_BUFFER ? b[28] : 0;
  // Any length is accepted, as a transfer also ends at the buffer limit.
  mcuLength_ = b[29];
  // completeWrite takes the command from byte 0, so a transfer resumed halfway needs it back.
  mcuBuffer_[0] = lastCommand_;
  std::memcpy(mcuBuffer_ + 1, b + 30, 5);
  lastX_ = x_;
  lastY_ = y_;
  return true;
}

}  // namespace k7m
