#include "core/cards/mockingboard_card.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/machine_profile.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

// When nobody drains the buffer (no audio device, a headless run) it must
// not grow without end: past this many frames the oldest half is dropped.
constexpr size_t MAX_BUFFERED_FRAMES = 65536;

constexpr float DC_KEEP = 0.9999f;
constexpr float DC_TAKE = 1.0f - DC_KEEP;

// Every value bit for bit +0 (a -0 or anything else says no).
bool allPlusZero(const float* values, size_t count) {
  uint32_t bits = 0;
  for (size_t i = 0; i < count; ++i) bits |= std::bit_cast<uint32_t>(values[i]);
  return bits == 0;
}

}  // namespace

VIA6522::Hooks soundChipBus(AY8910& chip) {
  return {[&chip](uint8_t reg) { chip.setRegisterAddress(reg); }, [&chip](uint8_t value) { chip.writeRegister(value); },
          [&chip] { return chip.readRegister(); }, [&chip] { chip.reset(); }};
}

MockingboardCard::MockingboardCard() {
  for (int i = 0; i < 2; ++i) {
    via[i].setViaId(i + 1);
    psg[i].setPsgId(i + 1);
    via[i].setHooks(soundChipBus(psg[i]));
    via[i].setIRQCallback([this] {
      if (!quietSync_ && irqCallback_) irqCallback_();
    });
  }
  samples.reserve(4 * 8192);
  reset();
}

uint8_t MockingboardCard::readIO(uint8_t) { return 0xFF; }
void MockingboardCard::writeIO(uint8_t, uint8_t) {}
uint8_t MockingboardCard::peekIO(uint8_t) const { return 0xFF; }
uint8_t MockingboardCard::readExpansionROM(uint16_t) { return 0xFF; }

uint8_t MockingboardCard::readROM(uint8_t offset) {
  if (!enabled) return 0xFF;
  applyPendingCycles();
  syncVIAs();
  const uint8_t value = via[(offset >> 7) & 1].read(offset & 0x0F);
  scheduleVIAEvent();
  reportDue();
  return value;
}

// The debugger's view: a register read would clear timer flags and sample
// the sound chip's bus, so a peek asks the VIA for its side-effect-free value.
uint8_t MockingboardCard::peekROM(uint8_t offset) {
  if (!enabled) return 0xFF;
  syncVIAsQuietly();
  return via[(offset >> 7) & 1].peek(offset & 0x0F);
}

void MockingboardCard::writeROM(uint8_t offset, uint8_t value) {
  if (!enabled) return;
  syncToCycle();
  syncVIAs();
  const bool wasActive = viaLineActive();
  via[(offset >> 7) & 1].write(offset & 0x0F, value);
  // Raised by the write itself (an enable bit): the output asserts as the
  // write cycle ends.
  if (!wasActive && viaLineActive()) irqSeenFrom_ = viaCycle_ + 1 + POLL_DELAY;
  scheduleVIAEvent();
  reportDue();
}

// The VIAs follow the processor to the cycle of each register access, so a
// timer loaded by the last cycle of an instruction starts counting there.
void MockingboardCard::syncVIAs() {
  if (cycleCallback) syncVIAsTo(cycleCallback());
}

void MockingboardCard::syncVIAsTo(uint64_t now) {
  if (viaCycleValid_ && now > viaCycle_) {
    const bool wasActive = viaLineActive();
    // A longer gap (a card parked in its slot) only needs the timers'
    // phase, which the VIA keeps modulo its periods.
    const int cycles = static_cast<int>(std::min<uint64_t>(now - viaCycle_, 1u << 30));
    via[0].update(cycles);
    via[1].update(cycles);
    if (!wasActive && viaLineActive()) {
      int32_t offset = cycles;
      for (const VIA6522& v : via) {
        if (v.isIRQActive()) offset = std::min(offset, v.riseOffset());
      }
      irqSeenFrom_ = viaCycle_ + static_cast<uint64_t>(offset) + POLL_DELAY;
    }
  }
  viaCycle_ = now;
  viaCycleValid_ = true;
  scheduleVIAEvent();
}

// A poll or a peek may find the VIAs behind: bring them to the present
// without signalling an edge the poll is about to report itself.
void MockingboardCard::syncVIAsQuietly() {
  if (!cycleCallback) return;
  const uint64_t now = cycleCallback();
  if (now < viaEventCycle_) return;
  quietSync_ = true;
  syncVIAsTo(now);
  quietSync_ = false;
}

void MockingboardCard::scheduleVIAEvent() {
  if (!viaCycleValid_) {
    viaEventCycle_ = 0;
    return;
  }
  const int64_t next = std::min(via[0].cyclesToNextEvent(), via[1].cyclesToNextEvent());
  viaEventCycle_ = viaCycle_ + static_cast<uint64_t>(std::max<int64_t>(next, 1));
}

uint64_t MockingboardCard::viaDue() const {
  constexpr uint8_t TIMER_INTERRUPTS = 0x60;
  if (!viaCycleValid_ || !((via[0].getIER() | via[1].getIER()) & TIMER_INTERRUPTS)) return UINT64_MAX;
  return viaEventCycle_;
}

void MockingboardCard::reportDue() const {
  const uint64_t due = viaDue();
  if (due != UINT64_MAX && hooks_.dueBy) hooks_.dueBy(due);
}

void MockingboardCard::reset() {
  bringUpToDate();
  syncVIAs();
  for (int i = 0; i < 2; ++i) {
    via[i].reset();
    psg[i].reset();
    dcState[i] = 0.0f;
  }
  scheduleVIAEvent();
  frameCycles = 0.0;
  samples.clear();
  readPos = 0;
}

void MockingboardCard::clearBuffer() {
  samples.clear();
  readPos = 0;
  frameCycles = 0.0;
}

void MockingboardCard::setMachine(const MachineProfile& profile) {
  bringUpToDate();
  const double clockHz = profile.timing.clockHz;
  if (!(clockHz > 0.0)) return;
  psg[0].setClock(clockHz);
  psg[1].setClock(clockHz);
  const double newBase = clockHz / outputSampleRate;
  if (newBase == baseCyclesPerFrame) return;
  const double factor = cyclesPerFrame / baseCyclesPerFrame;
  baseCyclesPerFrame = newBase;
  if (newBase * factor != cyclesPerFrame) {
    cyclesPerFrame = newBase * factor;
    clearBuffer();
  }
}

void MockingboardCard::setSpeedMultiplier(int multiplier) {
  bringUpToDate();
  const double next = baseCyclesPerFrame * (multiplier < 2 ? 1 : multiplier);
  if (next == cyclesPerFrame) return;
  cyclesPerFrame = next;
  clearBuffer();
}

// Frames are emitted at the requested rate while the generators keep their
// pitch: the tick rate per processor cycle does not depend on the frame rate.
void MockingboardCard::setSound(const Sound& sound) {
  // The model decides which levels are silent.
  applyPendingCycles();
  sound_ = sound;
  for (AY8910& chip : psg) chip.setModel(sound.model);
}

void MockingboardCard::setOutputSampleRate(double rate) {
  bringUpToDate();
  if (!(rate > 0.0) || rate == outputSampleRate) return;
  const double factor = cyclesPerFrame / baseCyclesPerFrame;
  outputSampleRate = rate;
  baseCyclesPerFrame = psg[0].getClock() / rate;
  cyclesPerFrame = baseCyclesPerFrame * factor;
  clearBuffer();
}

void MockingboardCard::setIRQCallback(IRQCallback callback) { irqCallback_ = std::move(callback); }

void MockingboardCard::setCycleCallback(CycleCallback callback) {
  applyPendingCycles();
  cycleCallback = std::move(callback);
  viaCycleValid_ = false;
  viaEventCycle_ = 0;
}

// Asked between instructions, when the processor polls: a line that rose in
// the last cycle of the instruction just run is seen one instruction later.
// The VIAs may lag behind the processor while no timer can fire: the poll
// brings them up only once one could have.
bool MockingboardCard::isIRQActive() const {
  if (!enabled) return false;
  if (!cycleCallback) return viaLineActive();
  const uint64_t now = cycleCallback();
  if (now >= viaEventCycle_) const_cast<MockingboardCard*>(this)->syncVIAsQuietly();
  return viaLineActive() && now >= irqSeenFrom_;
}

void MockingboardCard::update(int cycles) {
  if (!enabled) return;
  if (!cycleCallback) {
    via[0].update(cycles);
    via[1].update(cycles);
    applyPendingCycles();
    if (cycles > 0) advanceCycles(cycles);
    return;
  }
  catchUp(cycleCallback());
}

// syncToCycle, holding the cycles back where that cannot change a bit. With
// exact arithmetic a late catch-up gives the same bits as one after every
// instruction, so the card asks to be served only now and then; otherwise
// after every instruction.
uint64_t MockingboardCard::catchUp(uint64_t now) {
  if (!enabled) return now + CATCH_UP_PERIOD;
  syncVIAsTo(now);
  if (lastCycleValid && lastCycle <= now && now - lastCycle <= MAX_CATCH_UP_CYCLES &&
      (pendingCycles != 0 || tickArithmeticIsExact())) {
    pendingCycles += now - lastCycle;
    lastCycle = now;
    if (pendingCycles >= PENDING_LIMIT && (pendingCycles >= SILENT_PENDING_LIMIT || !generatorsSilent()))
      applyPendingCycles();
    return std::min(now + CATCH_UP_PERIOD, viaDue());
  }
  applyPendingCycles();
  if (lastCycleValid && lastCycle <= now && now - lastCycle <= MAX_CATCH_UP_CYCLES)
    advanceCycles(static_cast<double>(now - lastCycle));
  lastCycle = now;
  lastCycleValid = true;
  return now;
}

void MockingboardCard::bringUpToDate() const {
  MockingboardCard* self = const_cast<MockingboardCard*>(this);
  if (enabled && cycleCallback && lastCycleValid) self->catchUp(cycleCallback());
  applyPendingCycles();
}

void MockingboardCard::applyPendingCycles() const {
  if (pendingCycles == 0) return;
  const uint64_t cycles = pendingCycles;
  pendingCycles = 0;
  MockingboardCard* self = const_cast<MockingboardCard*>(this);
  if (generatorsSilent())
    self->advanceSilently(cycles);
  else
    self->advanceCycles(static_cast<double>(cycles));
}

// advanceCycles for held cycles while both chips are silent: every frame is
// zero whenever it is taken, and with exact arithmetic one advance by the
// whole span leaves the chips as the advances frame by frame would.
void MockingboardCard::advanceSilently(uint64_t cycles) {
  refreshTickRates();
  // Frame by frame the position would go to zero at each frame's end; held
  // cycles come with exact arithmetic, so the frames and the position left
  // follow from the sum at once.
  const double end = frameCycles + static_cast<double>(cycles);
  double frames = std::floor(end / cyclesPerFrame);
  if (frames * cyclesPerFrame > end) frames -= 1.0;
  if ((frames + 1.0) * cyclesPerFrame <= end) frames += 1.0;
  frameCycles = end - frames * cyclesPerFrame;
  psg[0].advance(tickRates.rate[0] * static_cast<double>(cycles));
  psg[1].advance(tickRates.rate[1] * static_cast<double>(cycles));
  appendSilentFrames(static_cast<size_t>(frames));
}

// appendFrame `count` times while both chips are silent: every frame is +0.
void MockingboardCard::appendSilentFrames(size_t count) {
  while (count > 0) {
    if (samples.size() - readPos >= 2 * MAX_BUFFERED_FRAMES) {
      samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(readPos + MAX_BUFFERED_FRAMES));
      readPos = 0;
    }
    const size_t room = (2 * MAX_BUFFERED_FRAMES - (samples.size() - readPos) + 1) / 2;
    const size_t now = std::min(count, room);
    samples.insert(samples.end(), 2 * now, 0.0f);
    count -= now;
  }
}

namespace {

// A multiple of 1/scale below limit: sums and products of such values stay
// far inside the 53 bits of a double, so they round nowhere.
bool onGrid(double v, double scale, double limit) {
  if (!(v >= 0.0) || !(v < limit)) return false;
  const double scaled = v * scale;
  return scaled == std::floor(scaled);
}

}  // namespace

bool MockingboardCard::tickArithmeticIsExact() {
  refreshTickRates();
  // Rates, frame length and frame position on a 2^-8 grid below 2^12, held
  // cycles below 2^21 (2^12 while the generators sound): products on a
  // 2^-16 grid below 2^33. Tick phases on that grid stay on it.
  return tickRates.onGrid && onGrid(frameCycles, 256.0, 4096.0) && onGrid(psg[0].getTickPhase(), 65536.0, 2.0) &&
         onGrid(psg[1].getTickPhase(), 65536.0, 2.0);
}

void MockingboardCard::syncToCycle() {
  if (!cycleCallback) return;
  applyPendingCycles();
  const uint64_t now = cycleCallback();
  if (lastCycleValid && lastCycle <= now && now - lastCycle <= MAX_CATCH_UP_CYCLES)
    advanceCycles(static_cast<double>(now - lastCycle));
  lastCycle = now;
  lastCycleValid = true;
}

void MockingboardCard::advanceCycles(double cycles) {
  applyPendingCycles();
  if (!(cycles > 0.0)) return;
  // Ticks per processor cycle: 1/8 at speed 1, 1/(8m) at speed m, whatever
  // the output rate (cyclesPerFrame already carries it, ticksPerSample is
  // per 48 kHz sample).
  refreshTickRates();
  const double rate0 = tickRates.rate[0];
  const double rate1 = tickRates.rate[1];
  double n = cycles;
  while (n > 0.0) {
    const double need = cyclesPerFrame - frameCycles;
    if (n < need) {
      psg[0].advance(rate0 * n);
      psg[1].advance(rate1 * n);
      frameCycles += n;
      return;
    }
    psg[0].advance(rate0 * need);
    psg[1].advance(rate1 * need);
    frameCycles = 0.0;
    appendFrame();
    n -= need;
  }
}

void MockingboardCard::refreshTickRates() {
  TickRates& t = tickRates;
  if (t.ticksPerSample[0] != psg[0].getTicksPerSample() || t.ticksPerSample[1] != psg[1].getTicksPerSample() ||
      t.cyclesPerFrame != cyclesPerFrame || t.outputSampleRate != outputSampleRate) [[unlikely]] {
    const double rateScale = 48000.0 / outputSampleRate;
    t.ticksPerSample[0] = psg[0].getTicksPerSample();
    t.ticksPerSample[1] = psg[1].getTicksPerSample();
    t.cyclesPerFrame = cyclesPerFrame;
    t.outputSampleRate = outputSampleRate;
    t.rate[0] = t.ticksPerSample[0] / cyclesPerFrame * rateScale;
    t.rate[1] = t.ticksPerSample[1] / cyclesPerFrame * rateScale;
    t.onGrid =
        onGrid(t.rate[0], 256.0, 4096.0) && onGrid(t.rate[1], 256.0, 4096.0) && onGrid(cyclesPerFrame, 256.0, 4096.0);
  }
}

void MockingboardCard::appendFrame() {
  if (samples.size() - readPos >= 2 * MAX_BUFFERED_FRAMES) {
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(readPos + MAX_BUFFERED_FRAMES));
    readPos = 0;
  }
  float left;
  float right;
  emitFrame(&left, &right);
  samples.push_back(left);
  samples.push_back(right);
}

bool MockingboardCard::chipsMatch() const {
  applyPendingCycles();
  for (int r = 0; r < 14; ++r)
    if (psg[0].getRegister(r) != psg[1].getRegister(r)) return false;
  for (int ch = 0; ch < 3; ++ch)
    if (psg[0].isChannelMuted(ch) != psg[1].isChannelMuted(ch)) return false;
  return true;
}

void MockingboardCard::emitFrame(float* left, float* right) const {
  applyPendingCycles();
  if (psg[0].historyIsSilent() && psg[1].historyIsSilent()) {
    // Both chips sample to +0, and so do their mix and mean.
    *left = 0.0f;
    *right = 0.0f;
    return;
  }
  float l = psg[0].sampleNow();
  // Two chips playing the same notes drift in phase against each other and
  // comb-filter; locking them makes identical parts truly identical.
  float r = (sound_.phaseLock && chipsMatch()) ? l : psg[1].sampleNow();
  if (sound_.mono) {
    const float m = (l + r) * 0.5f;
    l = m;
    r = m;
  }
  *left = l;
  *right = r;
}

int MockingboardCard::consumeStereoSamples(float* out, int frames) {
  bringUpToDate();
  if (frames <= 0 || !out) return frames;
  if (!enabled) {
    std::fill(out, out + 2 * static_cast<size_t>(frames), 0.0f);
    return frames;
  }
  const size_t available = (samples.size() - readPos) / 2;
  const size_t copied = std::min(static_cast<size_t>(frames), available);
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(readPos),
            samples.begin() + static_cast<std::ptrdiff_t>(readPos + 2 * copied), out);
  readPos += 2 * copied;

  // Short of buffered frames: make the rest on the spot, one output period each.
  const double rateScale = 48000.0 / outputSampleRate;
  for (size_t f = copied; f < static_cast<size_t>(frames); ++f) {
    psg[0].advance(psg[0].getTicksPerSample() * rateScale);
    psg[1].advance(psg[1].getTicksPerSample() * rateScale);
    emitFrame(&out[2 * f], &out[2 * f + 1]);
  }

  // The generators never go negative; track and remove the offset per channel.
  // With no offset left and every value +0 the filter gives +0 throughout and
  // leaves a +0 offset: a silent card skips it.
  if (dcState[0] == 0.0f && dcState[1] == 0.0f && allPlusZero(out, 2 * static_cast<size_t>(frames))) {
    dcState[0] = 0.0f;
    dcState[1] = 0.0f;
  } else {
    for (int f = 0; f < frames; ++f) {
      for (int c = 0; c < 2; ++c) {
        float& v = out[2 * f + c];
        dcState[c] = std::fma(DC_KEEP, dcState[c], DC_TAKE * v);
        v -= dcState[c];
      }
    }
  }

  if (readPos != 0) {
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(readPos));
    readPos = 0;
  }
  return frames;
}

size_t MockingboardCard::serialize(uint8_t* out, size_t capacity) const {
  // A caller that makes room only for the registers gets them alone.
  const bool withRunState = capacity >= STATE_SIZE;
  return writeStateBlock(out, capacity, [&](StateWriter& w) {
    if (withRunState)
      serialize(w);
    else
      serializeRegisters(w);
  });
}

size_t MockingboardCard::deserialize(const uint8_t* data, size_t length) {
  return readStateBlock(data, length, [this](StateReader& r) { return deserialize(r); });
}

void MockingboardCard::serializeRegisters(StateWriter& out) const {
  bringUpToDate();
  out.u8(enabled ? 1 : 0);
  for (int i = 0; i < 2; ++i) {
    via[i].serialize(out);
    psg[i].serialize(out);
  }
}

void MockingboardCard::serialize(StateWriter& out) const {
  serializeRegisters(out);
  out.u8(RUN_STATE_VERSION);
  psg[0].serializeRunState(out);
  psg[1].serializeRunState(out);
  uint64_t frameBits;
  std::memcpy(&frameBits, &frameCycles, sizeof frameBits);
  out.u64(frameBits);
  for (float dc : dcState) {
    uint32_t bits;
    std::memcpy(&bits, &dc, sizeof bits);
    out.u32(bits);
  }
}

// The registers alone (161 bytes, as older states hold them) restore the
// chips with their tick phase, history and frame position as they are here;
// with the run state behind them the card continues exactly where it was
// saved. A run state of a later version is skipped.
bool MockingboardCard::deserialize(StateReader& in) {
  bringUpToDate();
  // Copies of the chips take the block, so a refused one leaves the card
  // as it was.
  VIA6522 vias[2] = {via[0], via[1]};
  AY8910 chips[2] = {psg[0], psg[1]};
  const uint8_t enabledByte = in.u8();
  for (int i = 0; i < 2; ++i) {
    if (!vias[i].deserialize(in)) return false;
    if (!chips[i].deserialize(in)) return false;
  }
  if (in.failed()) return false;
  double frame = 0.0;
  float dc[2] = {0.0f, 0.0f};
  const bool withRunState = in.remaining() > 0 && in.u8() == RUN_STATE_VERSION;
  if (withRunState) {
    if (!chips[0].deserializeRunState(in) || !chips[1].deserializeRunState(in)) return false;
    const uint64_t frameBits = in.u64();
    std::memcpy(&frame, &frameBits, sizeof frame);
    for (float& value : dc) {
      const uint32_t bits = in.u32();
      std::memcpy(&value, &bits, sizeof value);
    }
    if (in.failed()) return false;
    if (!(frame >= 0.0 && frame < MAX_FRAME_CYCLES)) return false;
    for (float value : dc)
      if (!(value >= -1.0f && value <= 1.0f)) return false;
  }

  enabled = enabledByte != 0;
  // The copies' port hooks are this card's own, wired to its generators.
  for (int i = 0; i < 2; ++i) {
    via[i] = vias[i];
    psg[i] = chips[i];
    dcState[i] = dc[i];
  }
  if (withRunState) frameCycles = frame < cyclesPerFrame ? frame : 0.0;
  viaCycleValid_ = false;
  viaEventCycle_ = 0;
  irqSeenFrom_ = 0;
  return true;
}

void MockingboardCard::setDebugLogging(bool on) {
  AY8910::setDebugLogging(on);
  VIA6522::setDebugLogging(on);
}

}  // namespace k7m
