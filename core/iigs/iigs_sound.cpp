/*
 * Emulates the wavetable sound chip: GLU accesses become register or RAM accesses, elapsed cycles
 * become scans, and each scan mixes the running oscillators into one ring frame that
 * generateSamples later resamples for the host. Whatever changes what a scan would read first
 * calls catchUp, so that banked cycles are spent on the old state. It then marks the affected wave
 * ends stale and calls refreshLaziness, which works out how long cycles may be banked again.
 * outputWritten is both the ring's write count and the scan number by which those ends are kept.
 */
#include "core/iigs/iigs_sound.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace k7m::iigs {

namespace {

// 1 MHz machine cycles to the 7.16 MHz master clock; each oscillator slot
// takes 8 master clocks, and every scan spends two extra slots refreshing.
constexpr uint64_t MASTER_CLOCKS = 7;
constexpr double MASTER_CLOCKS_PER_CYCLE = MASTER_CLOCKS;
constexpr int CLOCKS_PER_SLOT = 8;
constexpr int REFRESH_SLOTS = 2;

constexpr double OUTPUT_GAIN = 4.25;
constexpr double FULL_SCALE = 32640.0;  // 128 x 255
// With this weight on the last scanned oscillator and 1 on the others, the weights add up to
// enabledCount + REFRESH_SLOTS, the divisor scan uses.
constexpr int LAST_OSCILLATOR_WEIGHT = 3;

// Masking replaces a modulo, so RING_FRAMES has to stay a power of two.
constexpr size_t RING_MASK = IIgsSound::RING_FRAMES - 1;
constexpr double RATE_TRIM = 0.005;
constexpr double BACKLOG_SECONDS = 0.004;

constexpr uint8_t REG_INTERRUPT = 0xE0;
constexpr uint8_t REG_ENABLE = 0xE1;
constexpr uint32_t BANK_BIT = 0x10000;
constexpr uint32_t TABLE_BASE_BITS = 0x1FF00;

int modeOf(uint8_t control) { return (control >> 1) & 3; }
// Ranges from 2 (resolution 0, size 7) to 16 (resolution 7, size 0). A whole wave spans 2^(17 +
// resolution) accumulator steps whatever its size, at most 2^24, which leaves ample room in 32
// bits.
int shiftOf(const IIgsSound::Oscillator& o) { return o.resolution - o.tableSize + 9; }
uint32_t lengthOf(const IIgsSound::Oscillator& o) { return 256u << o.tableSize; }

uint8_t sizeRegister(const IIgsSound::Oscillator& o) {
  return static_cast<uint8_t>(((o.tableBase & BANK_BIT) ? 0x40 : 0) | (o.tableSize << 3) | o.resolution);
}

// Takes off the span up to the last sample rather than clearing, so a wave that ran past its end
// keeps the overshoot and its pitch. With size 0 and resolution 0 the span is 255 << 9 = 130560,
// so 130600 becomes 40.
void wrapAccumulator(IIgsSound::Oscillator& o) { o.accumulator -= (lengthOf(o) - 1) << shiftOf(o); }

}  // namespace

IIgsSound::IIgsSound() : soundRam(SOUND_RAM_SIZE), output(2 * RING_FRAMES) { reset(); }

void IIgsSound::resetOutput() {
  std::fill(output.begin(), output.end(), 0.0f);
  outputWritten = 0;
  // Zero bits are 0.0f, the value just filled in, so the run of equal samples starts out true of
  // the whole ring.
  sameFrom_ = 0;
  sameBits_ = 0;
  readPosition = 0.0;
  lastLeft = lastRight = 0.0f;
  // The ends are kept by the scan count, which starts again.
  forgetAllEnds();
}

// The cleared oscillators are not halted, but wave RAM is all zeros, so the first scan halts
// oscillator 0 on its first sample. muteMask is left alone and survives a reset.
void IIgsSound::reset() {
  oscillators.fill(Oscillator{});
  enabledCount = 1;
  enableRegister = 0;
  interruptStatus = 0xFF;
  interruptQueue.fill(0);
  interruptQueueLength = 0;
  std::fill(soundRam.begin(), soundRam.end(), 0);
  gluAddress = 0;
  gluControl = 0;
  gluData = 0;
  clockAccumulator = 0.0;
  pendingCycles_ = 0;
  // A limit of 0 makes the next lazy step run at once and foresee the ends afresh.
  lazyLimit_ = 0;
  resetOutput();
}

void IIgsSound::writeControl(uint8_t value) {
  gluControl = value & 0x7F;
  // Register numbers have eight bits, so leaving RAM mode drops the high address byte;
  // writeAddressHigh keeps it at 0 in that mode.
  if (!(value & GLU_RAM)) gluAddress &= 0x00FF;
}

void IIgsSound::writeAddressHigh(uint8_t value) {
  const uint8_t high = (gluControl & GLU_RAM) ? value : 0;
  gluAddress = static_cast<uint16_t>((gluAddress & 0x00FF) | (high << 8));
}

void IIgsSound::writeData(uint8_t value) {
  // The banked scans must still read the old byte, so they run before the store.
  catchUp();
  gluData = value;
  if (gluControl & GLU_RAM) {
    soundRam[gluAddress] = value;
    // A new zero may end a wave sooner; any other sample only makes an
    // end come later than foreseen, which is still safe.
    if (value == 0) {
      forgetAllEnds();
      refreshLaziness();
    }
  } else {
    // Auto-increment can carry the address from 0x00FF to 0x0100 in register mode; the cast turns
    // that back into register 0. In RAM mode the 16-bit address wraps by itself and stays inside
    // wave RAM.
    writeDocRegister(static_cast<uint8_t>(gluAddress), value);
  }
  if (gluControl & GLU_AUTO_INCREMENT) ++gluAddress;
}

uint8_t IIgsSound::readData() {
  // The GLU hands back the latch of the previous access and fetches anew.
  catchUp();
  const uint8_t previous = gluData;
  // The fetch has the side effects of the register it reads: fetching 0xE0 takes an interrupt off
  // the queue now, though the processor gets the value only with its next read.
  gluData = (gluControl & GLU_RAM) ? soundRam[gluAddress] : readDocRegister(static_cast<uint8_t>(gluAddress));
  if (gluControl & GLU_AUTO_INCREMENT) ++gluAddress;
  return previous;
}

void IIgsSound::queueInterrupt(int index) {
  Oscillator& o = oscillators[index];
  // The queued flag lets an oscillator wait once at most, so the queue cannot outgrow its 32
  // entries. A second end before the first is read adds nothing.
  if (o.queued || interruptQueueLength >= OSCILLATORS) return;
  interruptQueue[interruptQueueLength++] = static_cast<uint8_t>(index);
  o.queued = true;
}

void IIgsSound::writeDocRegister(uint8_t reg, uint8_t value) {
  catchUp();
  if (reg >= REG_INTERRUPT) {
    if (reg == REG_ENABLE) {
      enableRegister = value;
      // Bits 1 to 5 hold the count less one: 0x00 scans one oscillator, 0x3E scans 32.
      enabledCount = ((value >> 1) & 0x1F) + 1;
      // Oscillators left out of the scan stand still.
      forgetAllEnds();
      refreshLaziness();
    }
    return;
  }
  // The low five bits pick the oscillator and the top three the register group, so 0xA3 is the
  // control register of oscillator 3.
  const int index = reg & 0x1F;
  Oscillator& o = oscillators[index];
  forgetEnd(index);
  // The partner goes stale as well, because a control write can run the end handling, which may
  // start or restart it.
  forgetEnd(index ^ 1);
  switch (reg >> 5) {
    case 0:
      o.frequency = static_cast<uint16_t>((o.frequency & 0xFF00) | value);
      break;
    case 1:
      o.frequency = static_cast<uint16_t>((o.frequency & 0x00FF) | (value << 8));
      break;
    case 2:
      o.volume = value;
      break;
    case 3:
      break;
    case 4:
      o.tableBase = (o.tableBase & BANK_BIT) | (static_cast<uint32_t>(value) << 8);
      break;
    case 5: {
      const uint8_t old = o.control;
      // Going from halted to running starts the wave from its first sample and drops an interrupt
      // still held back from the previous run. A write that leaves the oscillator running keeps
      // its position.
      if (!(value & CTRL_HALT) && (old & CTRL_HALT)) {
        o.accumulator = 0;
        o.pendingWhileMasked = false;
      }
      // Halting a running oscillator in one-shot or swap mode counts as reaching its end, so a
      // swap partner starts. The end handling must see the old control value, hence the call
      // before the store.
      if ((value & 3) == 3 && !(old & CTRL_HALT)) haltOscillator(index, EndCause::End, value, true);
      // Overrides whatever halt bit haltOscillator left in this oscillator; its changes to the
      // partner stay.
      o.control = value;
      // An end that came while interrupts were off is delivered when the enable bit goes from 0 to
      // 1.
      if (!(old & CTRL_IRQ_ENABLE) && (value & CTRL_IRQ_ENABLE) && o.pendingWhileMasked) {
        o.pendingWhileMasked = false;
        queueInterrupt(index);
      }
      break;
    }
    case 6:
      // Only the bank bit changes here, and group 4 in turn keeps it. Sample addresses are cut to
      // 16 bits, so the bit matters for reading back and saved state, not for the sound. A value
      // of 0x5B means bank bit set, size 3 (2048 samples) and resolution 3.
      o.tableBase = (o.tableBase & ~BANK_BIT) | ((value & 0x40) ? BANK_BIT : 0);
      o.tableSize = (value >> 3) & 7;
      o.resolution = value & 7;
      break;
    default:
      break;
  }
  refreshLaziness();
}

uint8_t IIgsSound::docRegister(uint8_t reg) const {
  if (reg == REG_INTERRUPT) return interruptStatus | 0x41;
  if (reg == REG_ENABLE) return enableRegister;
  if (reg > REG_ENABLE) return 0;
  const Oscillator& o = oscillators[reg & 0x1F];
  switch (reg >> 5) {
    case 0:
      return static_cast<uint8_t>(o.frequency);
    case 1:
      return static_cast<uint8_t>(o.frequency >> 8);
    case 2:
      return o.volume;
    case 3:
      return o.data;
    case 4:
      return static_cast<uint8_t>(o.tableBase >> 8);
    case 5:
      return o.control;
    default:
      return sizeRegister(o);
  }
}

// Reads like docRegister except for 0xE0, where the oldest queued interrupt of a scanned
// oscillator is taken off.
uint8_t IIgsSound::readDocRegister(uint8_t reg) {
  catchUp();
  if (reg != REG_INTERRUPT) return docRegister(reg);
  // Oscillators that are not being scanned keep their place in the queue.
  for (int i = 0; i < interruptQueueLength; ++i) {
    const int n = interruptQueue[i];
    if (n >= enabledCount) continue;
    // The stored copy has bit 7 set and the returned one has it clear, which marks a fresh
    // interrupt. For oscillator 5 this read gives 0x4B; with nothing more queued, the next gives
    // 0xCB.
    interruptStatus = static_cast<uint8_t>((n << 1) | 0x80);
    oscillators[n].queued = false;
    // Closes the gap without reordering, so skipped entries before it and later ones after it keep
    // their turn.
    std::copy(interruptQueue.begin() + i + 1, interruptQueue.begin() + interruptQueueLength,
              interruptQueue.begin() + i);
    --interruptQueueLength;
    return static_cast<uint8_t>((n << 1) | 0x41);
  }
  return interruptStatus | 0x41;
}

// Handles a wave that ended, met a zero sample or was halted by a register write: decides whether
// the oscillator goes on, what happens to its partner, and whether an interrupt is queued. The
// ctrl argument is the control value in force, or the one about to be written.
void IIgsSound::haltOscillator(int index, EndCause cause, uint8_t ctrl, bool fromWrite) {
  Oscillator& o = oscillators[index];
  const int partner = index ^ 1;
  forgetEnd(index);
  forgetEnd(partner);
  int mode = modeOf(o.control);
  if (mode == SyncAM) {
    mode = FreeRun;
    // In sync mode an even oscillator pulls its odd partner back to the start; for itself it then
    // behaves as free running.
    if (!(index & 1)) oscillators[index + 1].accumulator = 0;
  }
  bool swapped = false;
  // Only a free-running wave that reached its end carries on. A zero sample halts it in this mode
  // too, and a swap oscillator hands over to its partner, which starts from sample 0.
  if (cause == EndCause::End && mode == FreeRun) {
    wrapAccumulator(o);
  } else {
    o.control |= CTRL_HALT;
    if (mode == Swap) {
      oscillators[partner].control &= static_cast<uint8_t>(~CTRL_HALT);
      oscillators[partner].accumulator = 0;
      swapped = true;
    }
  }
  // An even oscillator with an odd partner in swap mode is set running again, unless it has just
  // handed over to that partner.
  if (!swapped && !(index & 1) && modeOf(oscillators[partner].control) == Swap) {
    o.control &= static_cast<uint8_t>(~CTRL_HALT);
    wrapAccumulator(o);
  }
  // On a register write the enable bit has to be set both before and after it; from a scan the two
  // values agree.
  const bool enabled = (ctrl & CTRL_IRQ_ENABLE) && (o.control & CTRL_IRQ_ENABLE);
  if (enabled) {
    queueInterrupt(index);
  } else if (!fromWrite) {
    // Remembered until the enable bit is switched on. A halt that came from a register write is
    // not held back this way.
    o.pendingWhileMasked = true;
  }
}

// Runs one pass over the enabled oscillators in index order and appends one frame. The order
// matters: an odd oscillator in sync mode sets the volume of the next one before that one is
// mixed.
void IIgsSound::scan() {
  int32_t mix = 0;
  for (int i = 0; i < enabledCount; ++i) {
    Oscillator& o = oscillators[i];
    if (o.control & CTRL_HALT) continue;
    const int shift = shiftOf(o);
    const uint32_t length = lengthOf(o);
    const uint32_t position = o.accumulator >> shift;
    o.accumulator += o.frequency;
    // The table base is rounded down to a multiple of the wave length: with 1024 samples a base of
    // 0x1300 reads from 0x1000.
    const uint32_t address = ((o.tableBase & ~(length - 1)) + (position & (length - 1))) & 0xFFFF;
    o.data = soundRam[address];
    // A zero marks the end of the data and is never mixed; it stays in o.data, where the data
    // register shows it.
    if (o.data == 0) {
      haltOscillator(i, EndCause::Zero, o.control, false);
      continue;
    }
    if ((i & 1) && modeOf(o.control) == SyncAM) {
      // A modulating oscillator is not heard itself. Oscillator 31 has no successor, hence the
      // bound.
      if (i <= OSCILLATORS - 2 && !(oscillators[i + 1].control & CTRL_HALT)) oscillators[i + 1].volume = o.data;
    } else if (!((muteMask >> i) & 1)) {
      const int weight = (i == enabledCount - 1) ? LAST_OSCILLATOR_WEIGHT : 1;
      mix += (o.data - 128) * o.volume * weight;
    }
    // Tests the position before this scan's step, so the last sample of the wave has been played
    // by the time the end is handled.
    if (position >= length - 1) haltOscillator(i, EndCause::End, o.control, false);
  }
  // One enabled oscillator at volume 255 with sample 192 gives 64 x 255 x 3 = 48960, times 4.25,
  // over 3 x 32640: a sample of 2.125.
  const auto sample = static_cast<float>(mix * OUTPUT_GAIN / ((enabledCount + REFRESH_SLOTS) * FULL_SCALE));
  if (std::bit_cast<uint32_t>(sample) != sameBits_) [[unlikely]] {
    sameBits_ = std::bit_cast<uint32_t>(sample);
    // The run of equal samples starts again at the frame about to be written; generateSamples and
    // the silent path of advanceNow rely on it.
    sameFrom_ = outputWritten;
  }
  const size_t frame = outputWritten & RING_MASK;
  output[2 * frame] = sample;
  output[2 * frame + 1] = sample;
  ++outputWritten;
}

void IIgsSound::advance(uint32_t cycles) {
  catchUp();
  advanceNow(cycles);
  // What was foreseen counted from the last catch-up.
  lazyLimit_ = 0;
}

void IIgsSound::catchUp() {
  // With nothing banked the last foresight holds: every change it depends
  // on but time foresees again where it is made.
  if (pendingCycles_ == 0) return;
  // The bank has 64 bits and advanceNow takes 32, so a very long wait is spent in pieces.
  while (pendingCycles_ != 0) {
    const auto cycles = static_cast<uint32_t>(std::min<uint64_t>(pendingCycles_, UINT32_MAX));
    pendingCycles_ -= cycles;
    advanceNow(cycles);
  }
  refreshLaziness();
}

void IIgsSound::advanceNow(uint32_t cycles) {
  clockAccumulator += cycles * MASTER_CLOCKS_PER_CYCLE;
  // With 32 oscillators a scan takes 34 x 8 = 272 master clocks, nearly 39 cycles. Scans never
  // change enabledCount, so the period holds for the whole call.
  const double period = (enabledCount + REFRESH_SLOTS) * CLOCKS_PER_SLOT;
  bool silent = true;
  // A halted oscillator is restarted only by a register write or a running partner, so if all
  // scanned ones are halted they stay so throughout this call.
  for (int i = 0; i < enabledCount && silent; ++i) silent = (oscillators[i].control & CTRL_HALT) != 0;
  if (!silent) {
    while (clockAccumulator >= period) {
      clockAccumulator -= period;
      scan();
    }
    return;
  }
  // Every oscillator halted: each scan leaves a zero and nothing else. The
  // clock holds whole master clocks, so the scans are found by division.
  auto scans = static_cast<uint64_t>(clockAccumulator / period);
  while (clockAccumulator - static_cast<double>(scans) * period < 0.0) --scans;
  while (clockAccumulator - static_cast<double>(scans) * period >= period) ++scans;
  clockAccumulator -= static_cast<double>(scans) * period;
  if (scans == 0) return;
  if (sameBits_ != 0) {
    sameBits_ = 0;
    sameFrom_ = outputWritten;
  } else if (outputWritten - sameFrom_ >= RING_FRAMES) {
    // The whole ring holds zeros already.
    outputWritten += scans;
    return;
  }
  // The last RING_FRAMES of them at most, in two runs around the ring.
  const uint64_t kept = std::min<uint64_t>(scans, RING_FRAMES);
  // Starting at frame 32760 with 20 silent scans, 8 frames are cleared up to the ring's end and 12
  // from its beginning.
  const size_t first = (outputWritten + scans - kept) & RING_MASK;
  const size_t run = std::min<size_t>(kept, RING_FRAMES - first);
  std::fill_n(output.begin() + static_cast<std::ptrdiff_t>(2 * first), 2 * run, 0.0f);
  std::fill_n(output.begin(), 2 * (kept - run), 0.0f);
  outputWritten += scans;
}

uint64_t IIgsSound::scansToEnd(const Oscillator& o) const {
  const int shift = shiftOf(o);
  const uint32_t length = lengthOf(o);
  const uint64_t end = uint64_t{length - 1} << shift;
  const uint64_t accumulator = o.accumulator;
  if (accumulator >= end) return 1;
  if (o.frequency == 0) return UINT64_MAX;
  // The scan that first reads a position at or past `from`.
  auto scanReaching = [&](uint64_t from) { return 1 + (from - accumulator + o.frequency - 1) / o.frequency; };
  // Scan n reads at accumulator + (n - 1) x frequency. From 0 with frequency 512 and an end at
  // 130560 that makes 1 + 255 = scan 256.
  uint64_t scans = scanReaching(end);
  // Until then the positions climb from here through length - 2 at most.
  const uint32_t position = static_cast<uint32_t>(accumulator >> shift);
  // The base is a multiple of the length, so the whole wave lies inside wave RAM and the search
  // below needs no wrap.
  const uint32_t base = (o.tableBase & ~(length - 1)) & 0xFFFF;
  const uint8_t* first = soundRam.data() + base + position;
  const void* zero = std::memchr(first, 0, length - 1 - position);
  if (zero != nullptr) {
    const auto at = static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - soundRam.data()) - base;
    // A zero at the current position is met by the very next scan. Its start may lie below the
    // accumulator, and scanReaching would underflow on it.
    scans = std::min(scans, at == position ? 1 : scanReaching(at << shift));
  }
  return scans;
}

void IIgsSound::refreshLaziness() {
  uint64_t next = UINT64_MAX;
  for (int i = 0; i < enabledCount; ++i) {
    const Oscillator& o = oscillators[i];
    if (o.control & CTRL_HALT) continue;
    // The partner's enable bit counts because this oscillator's end can start or restart the
    // partner, whose own end then matters.
    if (!((o.control | oscillators[i ^ 1].control) & CTRL_IRQ_ENABLE)) continue;
    // A foreseen end that passed without one (a zero stepped over) is
    // foreseen again from here.
    if (((staleEnds_ >> i) & 1) || endScan_[i] <= outputWritten) {
      const uint64_t scans = scansToEnd(o);
      endScan_[i] = scans == UINT64_MAX ? UINT64_MAX : outputWritten + scans;
      staleEnds_ &= ~(1u << i);
    }
    next = std::min(next, endScan_[i]);
  }
  // No running oscillator can lead to an interrupt, so cycles are banked until something else
  // calls catchUp.
  if (next == UINT64_MAX) {
    lazyLimit_ = UINT64_MAX;
    return;
  }
  // The cycles after which the master clock has run through that scan.
  const auto period = static_cast<uint64_t>((enabledCount + REFRESH_SLOTS) * CLOCKS_PER_SLOT);
  const auto clocks = static_cast<uint64_t>(clockAccumulator);
  const uint64_t needed = (next - outputWritten) * period;
  // Rounded up to whole cycles: one scan of 272 clocks from an empty accumulator needs 39 cycles,
  // or 273 clocks. A lowered oscillator count shortens the period, so the clocks already held may
  // cover the scan; then the limit is 0.
  lazyLimit_ = needed <= clocks ? 0 : (needed - clocks + MASTER_CLOCKS - 1) / MASTER_CLOCKS;
}

// Reads the ring at a fractional position, mixing neighbouring frames, and steers the read speed
// so that the backlog stays near its target. When the ring runs dry it repeats the last pair.
bool IIgsSound::generateSamples(float* out, int frames, int hostRate) {
  if (!out || frames <= 0 || hostRate <= 0) return false;
  catchUp();
  const double rate = sampleRate();
  const double ratio = rate / hostRate;
  const double target = frames * ratio + rate * BACKLOG_SECONDS;
  const double written = static_cast<double>(outputWritten);
  const double error = std::clamp(((written - readPosition) - target) / target, -1.0, 1.0);
  // A backlog above target speeds reading up and one below slows it, by 0.5 percent at most. At
  // 44100 Hz, 735 frames and 32 oscillators the target is about 544 ring frames.
  const double step = ratio * (1.0 + RATE_TRIM * error);
  // A reader left too far behind would meet frames already overwritten, so it jumps to the oldest
  // ones kept.
  if (outputWritten > RING_FRAMES - 1 && readPosition < written - (RING_FRAMES - 1))
    readPosition = written - (RING_FRAMES - 1);
  // Held in locals: the output may be anywhere as far as the compiler knows.
  const float* ring = output.data();
  double position = readPosition;
  float left = lastLeft;
  float right = lastRight;
  if (position >= static_cast<double>(sameFrom_)) {
    // Every frame the reader can reach holds one sample: each mix of two
    // neighbours is that sample, and only the reader moves.
    const float same = std::bit_cast<float>(sameBits_);
    const float mixed = same + (same - same) * 0.0f;
    int f = 0;
    // Adds the step frame by frame, as the general loop does, so the position ends with the same
    // rounding.
    for (; f < frames && position + 1.0 < written; ++f) position += step;
    if (f > 0) left = right = mixed;
    std::fill_n(out, 2 * f, mixed);
    for (int g = f; g < frames; ++g) {
      out[2 * g] = left;
      out[2 * g + 1] = right;
    }
    readPosition = position;
    lastLeft = left;
    lastRight = right;
    return true;
  }
  for (int f = 0; f < frames; ++f) {
    // The mix needs the following frame too, so reading stops one short of the writer.
    if (position + 1.0 < written) {
      // Whole frames by truncation, which is the floor of a position at or
      // past zero.
      const double whole = position >= 0.0 ? static_cast<double>(static_cast<int64_t>(position)) : std::floor(position);
      const auto fraction = static_cast<float>(position - whole);
      const size_t a = static_cast<size_t>(whole) & RING_MASK;
      const size_t b = (a + 1) & RING_MASK;
      left = ring[2 * a] + (ring[2 * b] - ring[2 * a]) * fraction;
      right = ring[2 * a + 1] + (ring[2 * b + 1] - ring[2 * a + 1]) * fraction;
      position += step;
    }
    out[2 * f] = left;
    out[2 * f + 1] = right;
  }
  readPosition = position;
  lastLeft = left;
  lastRight = right;
  return false;
}

std::array<uint64_t, 2> IIgsSound::oscillator(int index) const {
  // An index out of range reads as an oscillator at rest, with the middle sample value 0x80.
  if (index < 0 || index >= OSCILLATORS) return {0, uint64_t{0x80} << 32};
  const Oscillator& o = oscillators[index];
  const uint64_t first = uint64_t{o.frequency} | (uint64_t{o.volume} << 16) |
                         (uint64_t{(o.tableBase >> 8) & 0xFF} << 24) | (uint64_t{o.control} << 32) |
                         (uint64_t{sizeRegister(o)} << 40);
  const uint64_t second = uint64_t{o.accumulator} | (uint64_t{o.data} << 32) | (uint64_t{o.queued ? 1u : 0u} << 40);
  return {first, second};
}

void IIgsSound::setOscillatorMuted(int index, bool muted) {
  if (index < 0 || index >= OSCILLATORS) return;
  // Scans already due are mixed with the old mask. Muting moves no wave end, so the lazy limit
  // needs no refresh.
  catchUp();
  if (muted) {
    muteMask |= 1u << index;
  } else {
    muteMask &= ~(1u << index);
  }
}

bool IIgsSound::oscillatorMuted(int index) const {
  return index >= 0 && index < OSCILLATORS && ((muteMask >> index) & 1);
}

bool IIgsSound::oscillatorHalted(int index) const {
  return index < 0 || index >= OSCILLATORS || (oscillators[index].control & CTRL_HALT);
}

// Writes 16 bytes for each oscillator, 512 in all, and 65554 for the rest, which makes STATE_SIZE;
// a change here has to be matched there and in deserialize. Banked cycles, the mute mask and the
// sample ring are not saved, and queue order and held-back interrupts go through
// serializeInterrupts.
void IIgsSound::serialize(StateWriter& writer) const {
  for (const Oscillator& o : oscillators) {
    writer.u16(o.frequency);
    writer.u8(o.volume);
    writer.u32(o.tableBase);
    writer.u8(o.control);
    writer.u8(o.tableSize);
    writer.u8(o.resolution);
    writer.u32(o.accumulator);
    writer.u8(o.data);
    writer.u8(o.queued ? 1 : 0);
  }
  writer.u32(static_cast<uint32_t>(enabledCount));
  writer.u8(enableRegister);
  writer.u8(interruptStatus);
  writer.bytes(soundRam.data(), soundRam.size());
  writer.u16(gluAddress);
  writer.u8(gluControl);
  writer.u8(gluData);
  writer.u64(std::bit_cast<uint64_t>(clockAccumulator));
}

bool IIgsSound::deserialize(StateReader& reader) {
  std::array<Oscillator, OSCILLATORS> loaded{};
  for (Oscillator& o : loaded) {
    o.frequency = reader.u16();
    o.volume = reader.u8();
    o.tableBase = reader.u32();
    o.control = reader.u8();
    o.tableSize = reader.u8();
    o.resolution = reader.u8();
    o.accumulator = reader.u32();
    o.data = reader.u8();
    o.queued = reader.u8() != 0;
    // Larger sizes or resolutions would push the shifts in shiftOf and lengthOf out of range.
    if ((o.tableBase & ~TABLE_BASE_BITS) != 0 || o.tableSize > 7 || o.resolution > 7) return false;
  }
  const uint32_t count = reader.u32();
  const uint8_t enable = reader.u8();
  const uint8_t status = reader.u8();
  const std::span<const uint8_t> ram = reader.bytes(SOUND_RAM_SIZE);
  const uint16_t address = reader.u16();
  const uint8_t control = reader.u8();
  const uint8_t data = reader.u8();
  const double clocks = std::bit_cast<double>(reader.u64());
  // No scan period is longer than 272 clocks, so a backlog of that much or more is refused.
  const double maxClocks = (OSCILLATORS + REFRESH_SLOTS) * CLOCKS_PER_SLOT;
  if (reader.failed() || count < 1 || count > OSCILLATORS || !std::isfinite(clocks) || clocks < 0.0 ||
      clocks >= maxClocks)
    return false;

  oscillators = loaded;
  enabledCount = static_cast<int32_t>(count);
  enableRegister = enable;
  interruptStatus = status;
  std::memcpy(soundRam.data(), ram.data(), SOUND_RAM_SIZE);
  gluAddress = address;
  gluControl = control & 0x7F;
  gluData = data;
  clockAccumulator = clocks;
  pendingCycles_ = 0;
  lazyLimit_ = 0;
  interruptQueueLength = 0;
  for (int i = 0; i < OSCILLATORS; ++i) {
    oscillators[i].pendingWhileMasked = false;
    // The queue is rebuilt in index order, since this section holds only flags.
    // deserializeInterrupts, called afterwards, restores the real order.
    if (oscillators[i].queued) interruptQueue[interruptQueueLength++] = static_cast<uint8_t>(i);
  }
  resetOutput();
  return true;
}

void IIgsSound::serializeInterrupts(StateWriter& writer) const {
  writer.u8(static_cast<uint8_t>(interruptQueueLength));
  for (int i = 0; i < interruptQueueLength; ++i) writer.u8(interruptQueue[i]);
  uint32_t pending = 0;
  for (int i = 0; i < OSCILLATORS; ++i)
    if (oscillators[i].pendingWhileMasked) pending |= 1u << i;
  writer.u32(pending);
}

bool IIgsSound::deserializeInterrupts(StateReader& reader) {
  const uint8_t count = reader.u8();
  if (reader.failed() || count > OSCILLATORS) return false;
  const std::span<const uint8_t> entries = reader.bytes(count);
  const uint32_t pending = reader.u32();
  if (reader.failed()) return false;
  // The flags must be cleared first, or queueInterrupt would refuse the entries being restored. It
  // also drops duplicates, and the mask below keeps each index inside the array.
  for (Oscillator& o : oscillators) o.queued = false;
  interruptQueueLength = 0;
  for (uint8_t entry : entries) queueInterrupt(entry & 0x1F);
  for (int i = 0; i < OSCILLATORS; ++i) oscillators[i].pendingWhileMasked = ((pending >> i) & 1) != 0;
  return true;
}

}  // namespace k7m::iigs
