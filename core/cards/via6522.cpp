/*
 * Emulates an interface adapter whose port writes drive a sound generator and whose two timers
 * raise an interrupt. A write to either port or its direction register goes through updatePSG(),
 * which turns the pin levels into calls on the hooks. Time arrives through the inline update() of
 * the header, which hands the harder cases to updateTimer1() and updateTimer2(). Flags gather in
 * ifr, and checkIRQ() has to follow a change to ifr or ier, because it compares the new level with
 * irqState to find a rising edge.
 */
#include "core/cards/via6522.h"

#include <atomic>

#include "core/cards/ay8910.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

// Flags have the same positions in ifr and ier, so masking one with the other gives the active
// interrupts. Bit 7 is made up by peek() when either register is read.
constexpr uint8_t IFR_CA2 = 0x01;
constexpr uint8_t IFR_CA1 = 0x02;
constexpr uint8_t IFR_CB2 = 0x08;
constexpr uint8_t IFR_CB1 = 0x10;
constexpr uint8_t IFR_T2 = 0x20;
constexpr uint8_t IFR_T1 = 0x40;

constexpr uint8_t ACR_T1_FREE_RUN = 0x40;
constexpr uint8_t ACR_T2_PULSE_COUNT = 0x20;

// Port B lines into the sound generator.
constexpr uint8_t BUS_RESET_INACTIVE = 0x04;
enum BusFunction : uint8_t { BUS_INACTIVE = 0, BUS_READ = 1, BUS_WRITE = 2, BUS_LATCH = 3 };

}  // namespace

// Process-wide like the log sink; set by the front end while VIAs run.
static std::atomic<bool> viaDebugLogging_{false};

// The do/while makes the macro a single statement, so it can be the body of an if without braces.
// Its arguments are not evaluated while logging is off.
#define VIA_LOG(...)                                                             \
  do {                                                                           \
    if (viaDebugLogging_.load(std::memory_order_relaxed)) debugLog(__VA_ARGS__); \
  } while (0)

VIA6522::VIA6522() {
  // reset() leaves the counters and latches alone, so they get their first values here.
  t1Counter = 65535;
  t1Latch = 0xFFFF;
  t2Counter = 0xFFFF;
  t2LatchLow = 0xFF;
  reset();
}

// The chip's reset line clears the registers and the interrupt logic; the
// timer counters and latches are not touched and the counters keep running.
void VIA6522::reset() {
  ora = orb = ddra = ddrb = 0;
  portAInput = portBInput = 0xFF;
  t1Armed = t1Fired = false;
  t2Armed = t2Fired = false;
  sr = acr = pcr = ifr = ier = 0;
  lastControl = lastBusValue = 0;
  chipSelected = false;
  busFunction = BUS_INACTIVE;
  readActive = false;
  // The output drops without a callback, and the next enabled flag counts as a new rising edge.
  irqState = false;
}

void VIA6522::checkIRQ() {
  const bool active = (ifr & ier & 0x7F) != 0;
  // The timer code sets eventOffset_ just before it raises a flag, so this keeps the cycle within
  // the update at which the output rose.
  if (active && !irqState) riseOffset_ = eventOffset_;
  // Only the rising edge is signalled; the owner polls the level.
  if (active && !irqState && irqCallback) irqCallback();
  // Following the level down as well as up is what lets the next rise signal again.
  irqState = active;
}

void VIA6522::clearFlags(uint8_t bits) {
  ifr &= static_cast<uint8_t>(~bits);
  checkIRQ();
}

// Output pins read back ora, the others the input: with ddra $0F, ora $35 and input $A2 the result
// is $A5.
uint8_t VIA6522::portAValue(uint8_t input) const { return static_cast<uint8_t>((ora & ddra) | (input & ~ddra)); }

uint8_t VIA6522::portAInputNow() const {
  // Unless the sound generator is driving the bus, the input lines read high.
  if (!readActive) return 0xFF;
  return hooks.readRegister ? hooks.readRegister() : portAInput;
}

uint8_t VIA6522::read(uint8_t reg) {
  switch (reg & 0x0F) {
    case 0:
      clearFlags(IFR_CB1 | IFR_CB2);
      return static_cast<uint8_t>((orb & ddrb) | (portBInput & ~ddrb));
    case 1:
      clearFlags(IFR_CA1 | IFR_CA2);
      [[fallthrough]];
    // Register 15 reads the same port but leaves the CA1 and CA2 flags alone.
    case 15: {
      const uint8_t input = portAInputNow();
      if (readActive) portAInput = input;
      return portAValue(input);
    }
    case 4:
      clearFlags(IFR_T1);
      return static_cast<uint8_t>(t1Counter);
    case 8:
      clearFlags(IFR_T2);
      return static_cast<uint8_t>(t2Counter);
    default:
      return peek(reg);
  }
}

uint8_t VIA6522::peek(uint8_t reg) const {
  switch (reg & 0x0F) {
    case 0:
      return static_cast<uint8_t>((orb & ddrb) | (portBInput & ~ddrb));
    case 1:
    case 15:
      return portAValue(portAInputNow());
    case 2:
      return ddrb;
    case 3:
      return ddra;
    case 4:
      return static_cast<uint8_t>(t1Counter);
    case 5:
      return static_cast<uint8_t>(t1Counter >> 8);
    case 6:
      return static_cast<uint8_t>(t1Latch);
    case 7:
      return static_cast<uint8_t>(t1Latch >> 8);
    case 8:
      return static_cast<uint8_t>(t2Counter);
    case 9:
      return static_cast<uint8_t>(t2Counter >> 8);
    case 10:
      return sr;
    case 11:
      return acr;
    case 12:
      return pcr;
    case 13:
      // Bit 7 is set while an enabled flag is up: ifr $40 with ier $40 reads $C0.
      return static_cast<uint8_t>(ifr | ((ifr & ier & 0x7F) ? 0x80 : 0));
    default:
      return static_cast<uint8_t>(ier | 0x80);
  }
}

void VIA6522::write(uint8_t reg, uint8_t value) {
  switch (reg & 0x0F) {
    case 0:
      orb = value;
      clearFlags(IFR_CB1 | IFR_CB2);
      updatePSG();
      break;
    case 1:
      ora = value;
      clearFlags(IFR_CA1 | IFR_CA2);
      updatePSG();
      break;
    case 2:
      ddrb = value;
      updatePSG();
      break;
    case 3:
      ddra = value;
      updatePSG();
      break;
    case 4:
    case 6:
      t1Latch = static_cast<uint16_t>((t1Latch & 0xFF00) | value);
      break;
    case 5:
      t1Latch = static_cast<uint16_t>((t1Latch & 0x00FF) | (value << 8));
      // One more than the latch, so the first interrupt comes latch + 2 cycles after the load,
      // like the later ones: latch 10 loads 11, which passes zero on cycle 12.
      t1Counter = static_cast<int32_t>(t1Latch) + 1;
      t1Armed = true;
      t1Fired = false;
      clearFlags(IFR_T1);
      break;
    case 7:
      // Only the latch changes, so a running count finishes first and the new value serves from
      // the next reload.
      t1Latch = static_cast<uint16_t>((t1Latch & 0x00FF) | (value << 8));
      clearFlags(IFR_T1);
      break;
    case 8:
      t2LatchLow = value;
      break;
    case 9:
      // The high byte starts the timer with the low byte stored earlier, so register 8 has to be
      // written first.
      t2Counter = static_cast<uint16_t>(((value << 8) | t2LatchLow) + 1);
      t2Armed = true;
      t2Fired = false;
      clearFlags(IFR_T2);
      break;
    case 10:
      sr = value;
      break;
    case 11:
      acr = value;
      break;
    case 12:
      pcr = value;
      break;
    case 13:
      // A 1 clears its flag and a 0 leaves it: $40 drops timer 1 only.
      clearFlags(value & 0x7F);
      break;
    case 14:
      // Bit 7 picks the direction: $C0 enables timer 1, $40 disables it, and the other enable bits
      // stay.
      if (value & 0x80)
        ier |= value & 0x7F;
      else
        ier &= static_cast<uint8_t>(~value);
      // Enabling a flag that is already up raises the interrupt at once.
      checkIRQ();
      break;
    default:
      ora = value;
      updatePSG();
      break;
  }
}

void VIA6522::timer1Underflow() {
  if (t1Armed) {
    if (acr & ACR_T1_FREE_RUN) {
      ifr |= IFR_T1;
    } else if (!t1Fired) {
      ifr |= IFR_T1;
      // Blocks further one-shot flags until register 5 loads the counter again.
      t1Fired = true;
    }
  }
  checkIRQ();
}

void VIA6522::updateTimer1(int n) {
  // Reaching zero raises nothing; the counter has to go past it.
  if (t1Counter >= 0 && t1Counter >= n) {
    t1Counter -= n;
    return;
  }
  int64_t remaining = n;
  if (t1Counter >= 0) {
    // Passing zero takes t1Counter + 1 cycles. With counter 5, latch 10 and n 20 the flag comes at
    // cycle 6 and 14 cycles remain.
    remaining = n - (static_cast<int64_t>(t1Counter) + 1);
    eventOffset_ = t1Counter + 1;
    timer1Underflow();
    if (remaining == 0) {
      t1Counter = -1;
      return;
    }
  }
  // In both modes the counter reloads from the latch one cycle after
  // passing zero and counts the latch value down again: a period of latch
  // + 2 cycles. Only free-running mode flags every pass.
  const int64_t period = static_cast<int64_t>(t1Latch) + 2;
  // Further passes in the same update merge into one flag, dated at the first of them: in the
  // example the period is 12, so the offset is 20 - 14 + 12 = 18.
  if (remaining >= period && t1Armed && (acr & ACR_T1_FREE_RUN)) {
    eventOffset_ = static_cast<int32_t>(n - remaining + period);
    ifr |= IFR_T1;
    checkIRQ();
  }
  remaining %= period;
  // One cycle past zero shows the latch itself. In the example 14 % 12 leaves 2, giving 10 - 2 + 1
  // = 9.
  t1Counter = remaining == 0 ? -1 : static_cast<int32_t>(t1Latch - remaining + 1);
}

void VIA6522::updateTimer2(int n) {
  if (acr & ACR_T2_PULSE_COUNT) return;  // pulse counting: no pulses arrive on PB6
  // Fires once per load, when the count goes past zero. There is no reload: the counter wraps and
  // runs on from $FFFF.
  if (n > t2Counter && t2Armed && !t2Fired) {
    eventOffset_ = t2Counter + 1;
    ifr |= IFR_T2;
    checkIRQ();
    t2Fired = true;
  }
  t2Counter = static_cast<uint16_t>(t2Counter - n);
}

void VIA6522::updatePSG() {
  if (!hooks.selectRegister && !hooks.writeRegister && !hooks.readRegister && !hooks.resetChip) return;
  // A line not set as an output counts as low, so clearing ddrb bit 2 also asserts the reset.
  const uint8_t control = orb & ddrb & 0x07;
  const uint8_t value = ora & ddra;
  const uint8_t previousControl = lastControl;
  const uint8_t previousValue = lastBusValue;
  lastControl = control;
  lastBusValue = value;

  if (!(control & BUS_RESET_INACTIVE)) {
    // The chip resets on the falling edge of its reset line, once.
    if (previousControl & BUS_RESET_INACTIVE) {
      if (hooks.resetChip) hooks.resetChip();
      VIA_LOG("VIA%d: PSG RESET asserted", viaId);
    }
    // The reset chip answers no data write until an address is latched.
    chipSelected = false;
    busFunction = BUS_INACTIVE;
    readActive = false;
    return;
  }
  // Repeated levels do nothing, but new data while the bus stays in write mode is written again.
  if (control == previousControl && value == previousValue) return;
  VIA_LOG("VIA%d: ctrl %d ORA=0x%X DDRA=0x%X", viaId, control, ora, ddra);
  switch (control & 0x03) {
    case BUS_LATCH:
      busFunction = BUS_LATCH;
      readActive = false;
      // Addresses 0-15 select the chip; a larger one deselects it, and data writes are dropped
      // until a valid address is latched.
      if (value <= 15) {
        if (hooks.selectRegister) hooks.selectRegister(value);
        chipSelected = true;
      } else {
        chipSelected = false;
        VIA_LOG("VIA: Deselected by address 0x%X", value);
      }
      break;
    case BUS_WRITE:
      busFunction = BUS_WRITE;
      readActive = false;
      if (!chipSelected)
        VIA_LOG("VIA: Write ignored - chip not selected, data=0x%X", value);
      else if (hooks.writeRegister)
        hooks.writeRegister(value);
      break;
    case BUS_READ:
      busFunction = BUS_READ;
      readActive = chipSelected;
      if (chipSelected && hooks.readRegister) portAInput = hooks.readRegister();
      break;
    default:
      busFunction = BUS_INACTIVE;
      readActive = false;
      break;
  }
}

int VIA6522::exportState(uint8_t* out) const {
  return static_cast<int>(writeStateBlock(out, STATE_SIZE, [this](StateWriter& w) { serialize(w); }));
}

void VIA6522::importState(const uint8_t* in) {
  readStateBlock(in, STATE_SIZE, [this](StateReader& r) { return deserialize(r); });
}

void VIA6522::serialize(StateWriter& out) const {
  out.u8(ora);
  out.u8(orb);
  out.u8(ddra);
  out.u8(ddrb);
  out.u8(portAInput);
  out.u8(portBInput);
  out.u16(static_cast<uint16_t>(t1Counter));
  out.u16(t1Latch);
  out.u8(static_cast<uint8_t>((t1Armed ? 1 : 0) | (t1Fired ? 2 : 0)));
  out.u16(t2Counter);
  out.u8(t2LatchLow);
  out.u8(static_cast<uint8_t>((t2Armed ? 1 : 0) | (t2Fired ? 2 : 0)));
  out.u8(sr);
  out.u8(acr);
  out.u8(pcr);
  out.u8(ifr);
  out.u8(ier);
  out.u8(lastControl);
  out.u8(chipSelected ? 1 : 0);
  out.u8(busFunction);
  out.u8(readActive ? 1 : 0);
  out.u8(lastBusValue);
  // Bit 0: the counter has just passed zero. Bit 1: it holds 65,536 (a
  // latch of $FFFF just loaded), which the sixteen bits above cannot.
  out.u8(static_cast<uint8_t>((t1Counter < 0 ? 1 : 0) | (t1Counter > 0xFFFF ? 2 : 0)));
  // Pads the 26 bytes used up to STATE_SIZE.
  for (int i = 0; i < 6; ++i) out.u8(0);
}

bool VIA6522::deserialize(StateReader& in) {
  uint8_t b[STATE_SIZE];
  // The whole block is read before a field changes, so a failed read leaves the chip as it was.
  if (!in.bytesInto(b, sizeof b)) return false;
  ora = b[0];
  orb = b[1];
  ddra = b[2];
  ddrb = b[3];
  portAInput = b[4];
  portBInput = b[5];
  if (b[25] & 1)
    t1Counter = -1;
  else if (b[25] & 2)
    t1Counter = 0x10000;
  else
    t1Counter = loadLE16(b + 6);
  t1Latch = loadLE16(b + 8);
  t1Armed = (b[10] & 1) != 0;
  t1Fired = (b[10] & 2) != 0;
  t2Counter = loadLE16(b + 11);
  t2LatchLow = b[13];
  t2Armed = (b[14] & 1) != 0;
  t2Fired = (b[14] & 2) != 0;
  sr = b[15];
  acr = b[16];
  pcr = b[17];
  ifr = b[18];
  ier = b[19];
  // Set directly rather than through updatePSG(), so loading makes no calls on the sound
  // generator.
  lastControl = b[20];
  chipSelected = b[21] != 0;
  busFunction = b[22] & 3;
  readActive = b[23] != 0;
  lastBusValue = b[24];
  // Recomputed without the callback: a load with an interrupt pending signals no edge, and the
  // owner sees it by polling the level.
  irqState = (ier & ifr & 0x7F) != 0;
  return true;
}

void VIA6522::setDebugLogging(bool on) { viaDebugLogging_.store(on, std::memory_order_relaxed); }

}  // namespace k7m
