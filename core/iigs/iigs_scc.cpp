/*
 * Runs two serial channels against machine cycles. A written byte waits in txData, moves to
 * txShift when the shifter is free, and goes to deliver() once its cycles run out; deliver() then
 * picks a receiver or the callback. Both channels share one bank of unspent cycles, pendingCycles,
 * and one horizon, untilEvent. Reads, writes and received bytes call catchUp() first, so banked
 * time is spent under the old settings and the next lazy step works out a new horizon. Events set
 * interrupt flags in the channels, which are merged for the status registers and the vector.
 */
#include "core/iigs/iigs_scc.h"

#include <algorithm>

namespace k7m::iigs {

namespace {

constexpr uint32_t SCC_CLOCK_HZ = 3686400;
constexpr uint32_t MACHINE_CLOCK_HZ = 1023000;
// With the generator stopped the transmit clock falls back to this rate.
constexpr uint32_t STOPPED_GENERATOR_HZ = 153600;
// Indexed by the top two bits of WR4: 0x44 >> 6 is 1, which divides by 16.
constexpr uint32_t CLOCK_DIVIDERS[4] = {1, 16, 32, 64};
// Fixed, whatever character format the registers ask for.
constexpr uint32_t BITS_PER_CHARACTER = 10;
constexpr int32_t MIN_CHARACTER_CYCLES = 8;

// Underrun, CTS, DCD and zero count: the bits that can be latched. Receive-available and
// transmit-empty are left out because statusRegister() adds them live.
constexpr uint8_t EXT_STATUS_BITS = 0x6A;

// WR1
constexpr uint8_t WR1_EXT_IE = 0x01;
constexpr uint8_t WR1_TX_IE = 0x02;
// WR9
constexpr uint8_t WR9_STATUS_HIGH = 0x10;
// WR14
constexpr uint8_t WR14_GENERATOR_ON = 0x01;
constexpr uint8_t WR14_ECHO_OR_LOOPBACK = 0x18;

uint32_t timeConstant(const IIgsSCC::Channel& c) { return c.wr[13] * 256u + c.wr[12]; }

// Swaps bits 0 and 2 and keeps bit 1: 6 (110) becomes 3 (011).
uint8_t reverse3(uint8_t code) { return static_cast<uint8_t>(((code & 1) << 2) | (code & 2) | ((code >> 2) & 1)); }

}  // namespace

// The masks keep some register bits, and WR2, WR9 and WR11 to WR14 are not touched. If WR14 still
// runs the generator, the zeroed countdown is reloaded with a full period on the next advance.
void IIgsSCC::channelReset(int index) {
  catchUp();
  Channel& c = channels[index & 1];
  c.registerPointer = 0;
  c.wr[0] = 0;
  c.wr[1] &= 0x24;
  c.wr[3] &= 0xFE;
  c.wr[4] |= 0x04;
  c.wr[5] &= 0x65;
  c.wr[15] = 0xF8;
  c.rxFifo.fill(0);
  c.rxErrors.fill(0);
  c.rxCount = 0;
  c.txBufferFull = false;
  c.txShifting = false;
  c.txCyclesLeft = 0;
  c.rxFirstArmed = true;
  c.txUnderrun = true;
  c.statusLatched = false;
  c.rxInterrupt = c.txInterrupt = c.extInterrupt = false;
  c.zeroCount = false;
  c.brgCountdown = 0;
  // Taken after the flags above are settled, so later changes are measured against the reset
  // state.
  c.latchedStatus = static_cast<uint8_t>(liveStatus(index & 1) | RR0_TX_UNDERRUN);
}

void IIgsSCC::hardwareReset() {
  channelReset(CHANNEL_A);
  channelReset(CHANNEL_B);
  for (Channel& c : channels) {
    c.wr[2] = 0;
    c.wr[9] = 0;
    c.wr[10] = 0;
    // The clock field (bits 3-4) becomes 1, so cyclesPerCharacter() starts from the chip clock and
    // not the generator, which the WR14 value below leaves stopped.
    c.wr[11] = 0x08;
    c.wr[14] = 0x30;
  }
}

uint8_t IIgsSCC::liveStatus(int channel) const {
  const Channel& c = channels[channel & 1];
  uint8_t bits = 0;
  if (c.txUnderrun) bits |= RR0_TX_UNDERRUN;
  // Without the cable both inputs read as asserted. With it, CTS follows the other channel and DCD
  // stays clear.
  if (!loopbackCable) {
    bits |= RR0_CTS | RR0_DCD;
  } else if (channels[(channel & 1) ^ 1].wr[5] & 0x80) {
    bits |= RR0_CTS;  // the other end's DTR
  }
  if (c.zeroCount) bits |= RR0_ZERO_COUNT;
  return bits;
}

// The first change in a bit enabled by WR15 freezes the status; further changes are ignored until
// WR0 command 2 releases it. The latch closes even when WR1 keeps the interrupt off.
void IIgsSCC::extStatusChanged(int channel) {
  Channel& c = channels[channel & 1];
  if (c.statusLatched) return;
  const uint8_t live = liveStatus(channel);
  // The reset value of WR15, 0xF8, excludes zero count (0x02), so software must enable that bit
  // before it can latch.
  if (((live ^ c.latchedStatus) & c.wr[15]) == 0) return;
  c.latchedStatus = live;
  c.statusLatched = true;
  if (c.wr[1] & WR1_EXT_IE) c.extInterrupt = true;
}

uint8_t IIgsSCC::statusRegister(int channel) const {
  const Channel& c = channels[channel & 1];
  uint8_t value = c.statusLatched ? c.latchedStatus : liveStatus(channel);
  value &= EXT_STATUS_BITS;
  if (c.rxCount > 0) value |= RR0_RX_AVAILABLE;
  if (!c.txBufferFull) value |= RR0_TX_EMPTY;
  return value;
}

// Tests the highest priority first: channel A receive, transmit, external, then the same for B.
// Code 3 also stands for nothing pending.
uint8_t IIgsSCC::modifiedVector() const {
  const uint8_t pending = pendingBits();
  uint8_t code = 3;
  if (pending & 0x20) {
    code = 6;
  } else if (pending & 0x10) {
    code = 4;
  } else if (pending & 0x08) {
    code = 5;
  } else if (pending & 0x04) {
    code = 2;
  } else if (pending & 0x02) {
    code = 0;
  } else if (pending & 0x01) {
    code = 1;
  }
  const uint8_t wr2 = channels[CHANNEL_A].wr[2];
  // The code replaces bits 4-6 in reversed order, or bits 1-3 as it is. With WR2 at 0 and code 6
  // the results are 0x30 and 0x0C.
  if (channels[CHANNEL_A].wr[9] & WR9_STATUS_HIGH) return static_cast<uint8_t>((wr2 & 0x8F) | (reverse3(code) << 4));
  return static_cast<uint8_t>((wr2 & 0xF1) | (code << 1));
}

uint8_t IIgsSCC::read(int offset) {
  catchUp();
  const int channel = (offset & 1) ? CHANNEL_A : CHANNEL_B;
  if (offset & 2) return readData(channel);
  Channel& c = channels[channel];
  const int reg = static_cast<int>(c.registerPointer & 15);
  // A selection lasts for one access; the next goes to register 0 again.
  c.registerPointer = 0;
  return readRegister(channel, reg);
}

void IIgsSCC::write(int offset, uint8_t value) {
  catchUp();
  const int channel = (offset & 1) ? CHANNEL_A : CHANNEL_B;
  if (offset & 2) {
    writeData(channel, value);
    return;
  }
  Channel& c = channels[channel];
  const int reg = static_cast<int>(c.registerPointer & 15);
  // Cleared before the write, because a write to WR0 sets a new pointer that must survive.
  c.registerPointer = 0;
  writeRegister(channel, reg, value);
}

// Has no side effects: banked cycles stay unspent, the pointer and FIFO stay put, and the command
// offsets show live status, not the latched one.
uint8_t IIgsSCC::peek(int offset) const {
  const int channel = (offset & 1) ? CHANNEL_A : CHANNEL_B;
  const Channel& c = channels[channel];
  if (offset & 2) return c.rxCount > 0 ? c.rxFifo[0] : 0;
  uint8_t value = liveStatus(channel) & EXT_STATUS_BITS;
  if (c.rxCount > 0) value |= RR0_RX_AVAILABLE;
  if (!c.txBufferFull) value |= RR0_TX_EMPTY;
  return value;
}

uint8_t IIgsSCC::readRegister(int channel, int reg) {
  catchUp();
  channel &= 1;
  const Channel& c = channels[channel];
  switch (reg & 15) {
    case 0:
    case 4:
      return statusRegister(channel);
    case 1:
    case 5: {
      uint8_t value = 0x06;
      // Set only when both the shifter and the buffer are empty.
      if (!c.txShifting && !c.txBufferFull) value |= 0x01;
      if (c.rxCount > 0) value |= c.rxErrors[0];
      return value;
    }
    case 2:
    case 6:
      return channel == CHANNEL_A ? c.wr[2] : modifiedVector();
    case 3:
    case 7:
      return channel == CHANNEL_A ? pendingBits() : 0;
    case 8:
      return readData(channel);
    case 9:
    case 13:
      return c.wr[13];
    case 11:
    case 15:
      return c.wr[15];
    case 12:
      return c.wr[12];
    default:
      return 0;
  }
}

void IIgsSCC::writeRegister(int channel, int reg, uint8_t value) {
  catchUp();
  channel &= 1;
  Channel& c = channels[channel];
  switch (reg & 15) {
    case 0: {
      c.wr[0] = value;
      // Command 1 adds 8 to the three-bit number: 0x0B gives 3 + 8 = 11.
      c.registerPointer = (value & 7u) | (((value >> 3) & 7) == 1 ? 8u : 0u);
      switch ((value >> 3) & 7) {
        case 2:
          c.extInterrupt = false;
          c.statusLatched = false;
          c.latchedStatus = liveStatus(channel);
          break;
        case 4:
          c.rxFirstArmed = true;
          break;
        case 5:
          c.txInterrupt = false;
          break;
        case 6:
          c.rxErrors.fill(0);
          break;
        default:
          break;
      }
      if ((value >> 6) == 3) {
        // Clearing the flag lets advanceNow() set it again, and report it, when the transmitter
        // next runs dry.
        c.txUnderrun = false;
        extStatusChanged(channel);
      }
      break;
    }
    case 2:
      for (Channel& each : channels) each.wr[2] = value;
      break;
    case 5:
      c.wr[5] = value;
      // Bit 7 of this register is the other end's CTS.
      if (loopbackCable) extStatusChanged(channel ^ 1);
      break;
    case 8:
      writeData(channel, value);
      break;
    case 9:
      // The top two bits are a reset command and are not stored. A full reset then clears WR9
      // again; a channel reset leaves it.
      for (Channel& each : channels) each.wr[9] = value & 0x3F;
      switch (value >> 6) {
        case 1:
          channelReset(CHANNEL_B);
          break;
        case 2:
          channelReset(CHANNEL_A);
          break;
        case 3:
          hardwareReset();
          break;
        default:
          break;
      }
      break;
    default:
      // New rate settings do not touch a character already shifting or a countdown under way; they
      // apply from the next one.
      c.wr[reg & 15] = value;
      break;
  }
}

uint8_t IIgsSCC::readData(int channel) {
  catchUp();
  Channel& c = channels[channel & 1];
  const uint8_t value = c.rxFifo[0];
  if (c.rxCount > 0) {
    for (int i = 0; i + 1 < FIFO_DEPTH; ++i) {
      c.rxFifo[i] = c.rxFifo[i + 1];
      c.rxErrors[i] = c.rxErrors[i + 1];
    }
    // Keeps an old overrun mark from sliding down onto a later byte.
    c.rxErrors[FIFO_DEPTH - 1] = 0;
    --c.rxCount;
    // In mode 2 the interrupt holds until the FIFO is empty; in the other modes one read clears
    // it.
    if (c.rxCount == 0 || ((c.wr[1] >> 3) & 3) != 2) c.rxInterrupt = false;
  }
  return value;
}

void IIgsSCC::startCharacter(Channel& c, bool carryOver, int32_t characterCycles) {
  c.txShift = c.txData;
  c.txBufferFull = false;
  c.txShifting = true;
  // When carrying over, txCyclesLeft is zero or negative, and adding it charges the overshoot to
  // the new character: -30 with 1065 cycles leaves 1035.
  c.txCyclesLeft = carryOver ? c.txCyclesLeft + characterCycles : characterCycles;
  if (c.wr[1] & WR1_TX_IE) c.txInterrupt = true;
}

void IIgsSCC::writeData(int channel, uint8_t value) {
  catchUp();
  Channel& c = channels[channel & 1];
  c.txData = value;
  c.txBufferFull = true;
  // Has to precede startCharacter(), which may raise the interrupt again as the buffer empties
  // into an idle shifter.
  c.txInterrupt = false;
  if (!c.txShifting) startCharacter(c, false, cyclesPerCharacter(channel));
}

// With the generator selected, a time constant of 10 and divider 16, 3686400 / 24 / 16 is 9600
// bits per second, so ten bits take 1065 cycles.
int32_t IIgsSCC::cyclesPerCharacter(int channel) const {
  const Channel& c = channels[channel & 1];
  uint32_t source = SCC_CLOCK_HZ;
  if (((c.wr[11] >> 3) & 3) == 2) {
    source = (c.wr[14] & WR14_GENERATOR_ON) ? SCC_CLOCK_HZ / (2 * timeConstant(c) + 4) : STOPPED_GENERATOR_HZ;
  }
  uint32_t bitRate = source / CLOCK_DIVIDERS[c.wr[4] >> 6];
  // Also catches a rate of 0, which would divide by zero below; the longest character is thus
  // 204600 cycles.
  if (bitRate < 51) bitRate = 50;
  const auto cycles = static_cast<int32_t>(MACHINE_CLOCK_HZ * BITS_PER_CHARACTER / bitRate);
  return std::max(cycles, MIN_CHARACTER_CYCLES);
}

int32_t IIgsSCC::cyclesPerZeroCount(int channel) const {
  const uint64_t tc = timeConstant(channels[channel & 1]);
  // The formula would give 0 here, and advanceGenerator() takes a remainder by the result.
  if (tc < 2) return 1;
  return static_cast<int32_t>((tc * MACHINE_CLOCK_HZ + 2 * MACHINE_CLOCK_HZ) / SCC_CLOCK_HZ);
}

void IIgsSCC::advanceGenerator(int channel, uint32_t cycles) {
  Channel& c = channels[channel & 1];
  if (!(c.wr[14] & WR14_GENERATOR_ON)) {
    c.zeroCount = false;
    c.brgCountdown = 0;
    return;
  }
  const int32_t period = cyclesPerZeroCount(channel);
  if (c.brgCountdown <= 0) c.brgCountdown = period;
  // Signed, since a long step overshoots. With period 10, countdown 3 and 25 cycles, left is -22
  // and the new countdown is 10 - 2 = 8.
  const int64_t left = int64_t{c.brgCountdown} - cycles;
  if (left > 0) {
    c.brgCountdown = static_cast<int32_t>(left);
    return;
  }
  // Several zero counts in one step latch no differently from one; keep the
  // phase.
  c.brgCountdown = static_cast<int32_t>(period + left % period);
  // The bit is up only for this call; the latch is what preserves it for software.
  c.zeroCount = true;
  extStatusChanged(channel);
  c.zeroCount = false;
}

// The channel's own loopback wins over the cable, and the cable over the callback. With none of
// them the byte is dropped.
void IIgsSCC::deliver(int channel, uint8_t byte) {
  if (channels[channel].wr[14] & WR14_ECHO_OR_LOOPBACK) {
    receiveByte(channel, byte);
  } else if (loopbackCable) {
    receiveByte(channel ^ 1, byte);
  } else if (txCallback) {
    txCallback(channel, byte);
  }
}

void IIgsSCC::catchUp() {
  if (pendingCycles != 0) {
    const uint64_t banked = pendingCycles;
    // Emptied before advancing, because delivery can reach receiveByte(), which calls catchUp()
    // again.
    pendingCycles = 0;
    advanceNow(static_cast<uint32_t>(std::min<uint64_t>(banked, UINT32_MAX)));
  }
  // Discards the horizon just computed, since the caller may be about to change what it rests on.
  untilEvent = 0;
}

void IIgsSCC::advance(uint32_t cycles) {
  catchUp();
  advanceNow(cycles);
}

void IIgsSCC::advanceNow(uint32_t cycles) {
  const int64_t elapsed = std::min<uint32_t>(cycles, INT32_MAX);
  for (int channel = CHANNEL_A; channel <= CHANNEL_B; ++channel) {
    advanceGenerator(channel, cycles);
    Channel& c = channels[channel];
    if (!c.txShifting) continue;
    int64_t left = c.txCyclesLeft - elapsed;
    c.txCyclesLeft = static_cast<int32_t>(std::max<int64_t>(left, INT32_MIN));
    // A long step finishes every character that fits in it.
    while (c.txShifting && c.txCyclesLeft <= 0) {
      deliver(channel, c.txShift);
      if (c.txBufferFull) {
        startCharacter(c, true, cyclesPerCharacter(channel));
      } else {
        c.txShifting = false;
        c.txCyclesLeft = 0;
        if (!c.txUnderrun) {
          c.txUnderrun = true;
          extStatusChanged(channel);
        }
      }
    }
  }
  // A zero count is due once the countdown is spent, a character once its
  // cycles are; both fire in the step that crosses them.
  uint64_t due = UINT64_MAX;
  // Computed after both channels have run. With nothing running the horizon stays at its maximum
  // and lazy steps only bank cycles.
  for (const Channel& c : channels) {
    if (c.wr[14] & WR14_GENERATOR_ON) due = std::min<uint64_t>(due, c.brgCountdown > 0 ? c.brgCountdown : 0);
    if (c.txShifting) due = std::min<uint64_t>(due, c.txCyclesLeft > 0 ? c.txCyclesLeft : 0);
  }
  untilEvent = due;
}

void IIgsSCC::receiveByte(int channel, uint8_t byte) {
  catchUp();
  Channel& c = channels[channel & 1];
  if (!(c.wr[3] & 0x01)) return;
  if (c.rxCount >= FIFO_DEPTH) {
    // The new byte is lost and the newest one held carries the error mark.
    c.rxErrors[FIFO_DEPTH - 1] |= RR1_OVERRUN;
  } else {
    c.rxFifo[c.rxCount] = byte;
    c.rxErrors[c.rxCount] = 0;
    ++c.rxCount;
  }
  switch ((c.wr[1] >> 3) & 3) {
    case 2:
      c.rxInterrupt = true;
      break;
    case 1:
      // Mode 1 interrupts once, then waits for WR0 command 4 or a reset to arm it again.
      if (c.rxFirstArmed) {
        c.rxInterrupt = true;
        c.rxFirstArmed = false;
      }
      break;
    default:
      break;
  }
}

void IIgsSCC::setLoopbackCable(bool connected) {
  catchUp();
  loopbackCable = connected;
  // Plugging or pulling the cable can change CTS and DCD at both ends.
  extStatusChanged(CHANNEL_A);
  extStatusChanged(CHANNEL_B);
}

void IIgsSCC::serialize(StateWriter& writer) const {
  // Banked cycles are saved as spent: nothing fell due inside them.
  const auto banked = static_cast<int32_t>(pendingCycles);
  for (const Channel& c : channels) {
    writer.bytes(c.wr.data(), c.wr.size());
    writer.u32(c.registerPointer);
    writer.bytes(c.rxFifo.data(), c.rxFifo.size());
    writer.bytes(c.rxErrors.data(), c.rxErrors.size());
    writer.u32(static_cast<uint32_t>(c.rxCount));
    writer.u8(c.txData);
    writer.u8(c.txBufferFull ? 1 : 0);
    writer.u8(c.txShifting ? 1 : 0);
    writer.u8(c.txShift);
    // An idle transmitter does not count down, so banked cycles come off only while shifting; the
    // generator below is treated likewise.
    writer.u32(static_cast<uint32_t>(c.txShifting ? c.txCyclesLeft - banked : c.txCyclesLeft));
    writer.u8(c.latchedStatus);
    for (bool flag : {c.statusLatched, c.rxInterrupt, c.txInterrupt, c.extInterrupt, c.rxFirstArmed, c.txUnderrun})
      writer.u8(flag ? 1 : 0);
    writer.u32(static_cast<uint32_t>(c.wr[14] & WR14_GENERATOR_ON ? c.brgCountdown - banked : c.brgCountdown));
    writer.u8(c.zeroCount ? 1 : 0);
  }
}

bool IIgsSCC::deserialize(StateReader& reader) {
  std::array<Channel, 2> loaded{};
  for (Channel& c : loaded) {
    reader.bytesInto(c.wr.data(), c.wr.size());
    c.registerPointer = reader.u32();
    reader.bytesInto(c.rxFifo.data(), c.rxFifo.size());
    reader.bytesInto(c.rxErrors.data(), c.rxErrors.size());
    c.rxCount = static_cast<int32_t>(reader.u32());
    c.txData = reader.u8();
    c.txBufferFull = reader.u8() != 0;
    c.txShifting = reader.u8() != 0;
    c.txShift = reader.u8();
    c.txCyclesLeft = static_cast<int32_t>(reader.u32());
    c.latchedStatus = reader.u8();
    c.statusLatched = reader.u8() != 0;
    c.rxInterrupt = reader.u8() != 0;
    c.txInterrupt = reader.u8() != 0;
    c.extInterrupt = reader.u8() != 0;
    c.rxFirstArmed = reader.u8() != 0;
    c.txUnderrun = reader.u8() != 0;
    c.brgCountdown = static_cast<int32_t>(reader.u32());
    c.zeroCount = reader.u8() != 0;
    // rxCount indexes the FIFO arrays, so a value out of range must not get into the live
    // channels.
    if (reader.failed() || c.registerPointer > 15 || c.rxCount < 0 || c.rxCount > FIFO_DEPTH) return false;
  }
  channels = loaded;
  // The saved counters already had banked cycles taken off; keeping the old bank would charge time
  // to the loaded state.
  pendingCycles = 0;
  untilEvent = 0;
  return true;
}

}  // namespace k7m::iigs
