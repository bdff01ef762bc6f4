#include "core/cards/ay8910.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/cards/resampler.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

std::atomic<DebugLogSink> logSink{nullptr};

const char* const REGISTER_NAMES[16] = {
    "ToneA_Fine", "ToneA_Coarse", "ToneB_Fine", "ToneB_Coarse", "ToneC_Fine", "ToneC_Coarse", "NoisePeriod", "Mixer",
    "AmpA",       "AmpB",         "AmpC",       "EnvFine",      "EnvCoarse",  "EnvShape",     "IOPortA",     "IOPortB"};

const char* registerName(int reg) { return (reg >= 0 && reg < 16) ? REGISTER_NAMES[reg] : "Unknown"; }

constexpr double OUTPUT_TICK_DIVISOR = 384000.0;  // 48,000 Hz x 8 clocks per tick

}  // namespace

// Written by the front end, read by the emulation thread on every write.
// Process-wide like the sink it feeds: logging is a switch of the program,
// not of one machine.
static std::atomic<bool> debugLogging_{false};

void setDebugLogSink(DebugLogSink sink) { logSink.store(sink, std::memory_order_relaxed); }

bool hasDebugLogSink() { return logSink.load(std::memory_order_relaxed) != nullptr; }

void debugLog(const char* format, ...) {
  DebugLogSink sink = logSink.load(std::memory_order_relaxed);
  if (!sink || !format) return;
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  sink(buffer);
}

// Measured output levels of the AY-3-8910: 16 steps, each used for two of the
// 32 envelope positions.
const float AY8910::ayLevels_[32] = {0.0f,    0.0f,    0.0137f, 0.0137f, 0.0205f, 0.0205f, 0.0291f, 0.0291f,
                                     0.0423f, 0.0423f, 0.0618f, 0.0618f, 0.0847f, 0.0847f, 0.1369f, 0.1369f,
                                     0.1691f, 0.1691f, 0.2647f, 0.2647f, 0.3527f, 0.3527f, 0.4499f, 0.4499f,
                                     0.5704f, 0.5704f, 0.6873f, 0.6873f, 0.8482f, 0.8482f, 1.0f,    1.0f};

// The YM2149F's true 32-step envelope: 1.5 dB apart, 2^((i - 31) / 4).
const float AY8910::ymLevels_[32] = {0.0f,      0.005524f, 0.006570f, 0.007812f, 0.009291f, 0.011049f, 0.013139f,
                                     0.015625f, 0.018581f, 0.022097f, 0.026278f, 0.031250f, 0.037163f, 0.044194f,
                                     0.052556f, 0.062500f, 0.074325f, 0.088388f, 0.105112f, 0.125000f, 0.148651f,
                                     0.176777f, 0.210224f, 0.250000f, 0.297302f, 0.353553f, 0.420448f, 0.500000f,
                                     0.594604f, 0.707107f, 0.840896f, 1.0f};


AY8910::AY8910() {
  channelMute[0] = channelMute[1] = channelMute[2] = false;
  clockHz = 1023000.0;
  ticksPerSample = clockHz / OUTPUT_TICK_DIVISOR;
  std::fill(std::begin(history), std::end(history), 0.0f);
  historyIndex = 0;
  zeroRun = HISTORY_SIZE;
  writeCount = 0;
  lastRegister = 0;
  lastValue = 0;
  psgId = 1;
  reset();
}

void AY8910::reset() {
  std::memset(registers, 0, sizeof registers);
  selectedRegister = 0;
  for (int ch = 0; ch < 3; ++ch) {
    toneCounter[ch] = 0;
    toneOutput[ch] = false;
  }
  noiseCounter = 0;
  noiseShift = 1;
  reservedFlag = false;
  tickPhase = 0.0;
  envelopeCounter = 0;
  envelopeLevel = 0;
  envelopeHolding = false;
  envelopeContinue = false;
  envelopeAttack = false;
  envelopeAlternate = false;
  envelopeHold = false;
}

void AY8910::setClock(double hz) {
  if (!(hz > 0.0)) return;
  clockHz = hz;
  ticksPerSample = hz / OUTPUT_TICK_DIVISOR;
}

void AY8910::setRegisterAddress(uint8_t address) { selectedRegister = address & 0x0F; }

void AY8910::writeRegister(uint8_t value) {
  applyRegisterWrite(selectedRegister, value);
  ++writeCount;
  lastRegister = selectedRegister;
  lastValue = value;
  if (debugLogging_.load(std::memory_order_relaxed))
    debugLog("PSG%d: R%d (%s) = $%02X (%d)", psgId, selectedRegister, registerName(selectedRegister), value, value);
}

void AY8910::applyRegisterWrite(uint8_t reg, uint8_t value) {
  reg &= 0x0F;
  switch (reg) {
    case 1:
    case 3:
    case 5:
      registers[reg] = value & 0x0F;
      break;
    case 6:
    case 8:
    case 9:
    case 10:
      registers[reg] = value & 0x1F;
      break;
    case 13:
      registers[reg] = value & 0x0F;
      restartEnvelope();
      break;
    default:
      registers[reg] = value;
      break;
  }
}

// Any store to the shape register restarts the envelope, even an unchanged one:
// drivers rely on it to retrigger a note.
void AY8910::restartEnvelope() {
  const uint8_t shape = registers[13];
  envelopeCounter = 0;
  envelopeHolding = false;
  envelopeContinue = (shape & 0x08) != 0;
  envelopeAttack = (shape & 0x04) != 0;
  envelopeAlternate = (shape & 0x02) != 0;
  envelopeHold = (shape & 0x01) != 0;
  envelopeLevel = envelopeAttack ? 0 : 31;
}

uint8_t AY8910::readRegister() const {
  // The I/O ports read as pulled-up inputs unless the mixer makes them outputs.
  if (selectedRegister == 14 && !(registers[7] & 0x40)) return 0xFF;
  if (selectedRegister == 15 && !(registers[7] & 0x80)) return 0xFF;
  return registers[selectedRegister];
}

int AY8910::getTonePeriod(int ch) const {
  if (ch < 0 || ch > 2) return 0;
  return ((registers[2 * ch + 1] & 0x0F) << 8) | registers[2 * ch];
}

int AY8910::getEnvPeriod() const { return registers[11] | (registers[12] << 8); }

void AY8910::updateNoiseGenerator() {
  // The noise clock runs at half the tone clock; periods 0 and 1 coincide.
  const uint32_t limit = (registers[6] & 0x1E) ? 2u * (registers[6] & 0x1F) : 2u;
  if (++noiseCounter >= limit) {
    noiseCounter = 0;
    noiseShift = (noiseShift >> 1) | (((noiseShift ^ (noiseShift >> 3)) & 1u) << 16);
  }
}

void AY8910::updateEnvelopeGenerator() {
  if (envelopeHolding) return;
  const uint32_t period = static_cast<uint32_t>(std::max(getEnvPeriod(), 1));
  if (++envelopeCounter < period) return;
  envelopeCounter = 0;
  if (envelopeAttack) {
    if (envelopeLevel <= 30)
      ++envelopeLevel;
    else
      handleEnvelopeCycleEnd();
  } else {
    if (envelopeLevel > 0)
      --envelopeLevel;
    else
      handleEnvelopeCycleEnd();
  }
}

void AY8910::handleEnvelopeCycleEnd() {
  if (!envelopeContinue) {
    envelopeLevel = 0;
    envelopeHolding = true;
  } else if (envelopeHold) {
    if (envelopeAlternate) envelopeLevel = envelopeAttack ? 0 : 31;
    envelopeHolding = true;
  } else if (envelopeAlternate) {
    envelopeAttack = !envelopeAttack;
  } else {
    envelopeLevel = envelopeAttack ? 0 : 31;
  }
}

// The gated level of one channel: its amplitude (fixed or the envelope's)
// when both its tone and noise gates are open.
inline float AY8910::channelLevel(int ch, const float* levels) const {
  const uint8_t amp = registers[8 + ch];
  const int index = (amp & 0x10) ? (envelopeLevel & 31) : (amp & 0x0F) * 2 + 1;
  const uint8_t mixer = registers[7];
  const bool toneGate = (mixer & (1 << ch)) || toneOutput[ch];
  const bool noiseGate = (mixer & (8 << ch)) || (noiseShift & 1u);
  return (toneGate && noiseGate) ? levels[index] : 0.0f;
}

float AY8910::getChannelOutput(int ch) const {
  if (ch < 0 || ch > 2) return 0.0f;
  return channelLevel(ch, levelTable);
}

float AY8910::mixWith(const float* levels) const {
  float sum = 0.0f;
  for (int ch = 0; ch < 3; ++ch) {
    if (channelMute[ch]) continue;
    // A zero level adds +0 whatever the gates say: skip them.
    const uint8_t amp = registers[8 + ch];
    if (!(amp & 0x10) && levels[(amp & 0x0F) * 2 + 1] == 0.0f) continue;
    sum += channelLevel(ch, levels);
  }
  // A silent mix is +0 either way; the division is the slow part of a tick.
  return sum == 0.0f ? 0.0f : sum / 3.0f;
}

float AY8910::computeMixerOutput() const { return mixWith(levelTable); }

void AY8910::tick() {
  // Each tone counter flips its channel's square wave on reaching the
  // period (0 counts as 1).
  for (int ch = 0; ch < 3; ++ch) {
    const uint32_t period = ((registers[2 * ch + 1] & 0x0Fu) << 8) | registers[2 * ch];
    if (++toneCounter[ch] >= (period ? period : 1u)) {
      toneCounter[ch] = 0;
      toneOutput[ch] = !toneOutput[ch];
    }
  }
  updateNoiseGenerator();
  updateEnvelopeGenerator();
  const float value = computeMixerOutput();
  history[historyIndex] = value;
  historyIndex = (historyIndex + 1) & (HISTORY_SIZE - 1);
  if (value != 0.0f)
    zeroRun = 0;
  else if (zeroRun < HISTORY_SIZE)
    ++zeroRun;
}

bool AY8910::mixIsSilent() const {
  for (int ch = 0; ch < 3; ++ch) {
    if (channelMute[ch]) continue;
    const uint8_t amp = registers[8 + ch];
    if ((amp & 0x10) || levelTable[(amp & 0x0F) * 2 + 1] != 0.0f) return false;
  }
  return true;
}

namespace {

// A counter that wraps to 0 on reaching period (at least 1) after n steps
// of ++counter; returns how many times it wrapped.
uint64_t stepCounter(uint32_t& counter, uint32_t period, uint64_t n) {
  const uint64_t first = counter + 1u >= period ? 1 : period - counter;
  if (n < first) {
    counter += static_cast<uint32_t>(n);
    return 0;
  }
  const uint64_t rest = n - first;
  counter = static_cast<uint32_t>(rest % period);
  return 1 + rest / period;
}

}  // namespace

void AY8910::silentTicks(uint64_t n) {
  if (n == 0) return;
  for (int ch = 0; ch < 3; ++ch) {
    const uint32_t raw = ((registers[2 * ch + 1] & 0x0Fu) << 8) | registers[2 * ch];
    if (stepCounter(toneCounter[ch], raw ? raw : 1u, n) & 1) toneOutput[ch] = !toneOutput[ch];
  }
  const uint32_t noiseLimit = (registers[6] & 0x1E) ? 2u * (registers[6] & 0x1F) : 2u;
  uint64_t steps = stepCounter(noiseCounter, noiseLimit, n);
  // Up to 14 steps at once: the bit step i feeds in is bit i xor bit i+3 of
  // the register as it stood, so 14 of them come from the old value alone
  // (bits above the 17, from a restored state, are or-ed in as single steps do).
  for (; steps >= 14; steps -= 14) {
    noiseShift = (noiseShift >> 14) | (((noiseShift ^ (noiseShift >> 3)) & 0x3FFFu) << 3);
  }
  if (steps > 0) {
    const uint32_t k = static_cast<uint32_t>(steps);
    noiseShift = (noiseShift >> k) | (((noiseShift ^ (noiseShift >> 3)) & ((1u << k) - 1u)) << (17 - k));
  }
  // The envelope one step at a time: a step can end its cycle and hold it.
  const uint32_t envPeriod = static_cast<uint32_t>(std::max(getEnvPeriod(), 1));
  uint64_t left = n;
  while (left > 0 && !envelopeHolding) {
    const uint64_t toStep = envelopeCounter + 1u >= envPeriod ? 1 : envPeriod - envelopeCounter;
    if (left < toStep) {
      envelopeCounter += static_cast<uint32_t>(left);
      break;
    }
    left -= toStep;
    envelopeCounter = envPeriod - 1;
    updateEnvelopeGenerator();
  }
  // The history gets n more zeros; it held nothing else.
  historyIndex = static_cast<int>((static_cast<uint64_t>(historyIndex) + n) & (HISTORY_SIZE - 1));
}

// Every product of a zero ring is a signed zero and the sum starts at +0, so
// the dot product would give +0 too.
float AY8910::sampleNow() const {
  if (zeroRun >= HISTORY_SIZE) return 0.0f;
  return resampleHistory(history, historyIndex, tickPhase);
}

float AY8910::nextSample(double ticks) {
  advance(ticks);
  return sampleNow();
}

void AY8910::generateSamples(float* out, int count, int sampleRate) {
  if (count < 1 || !out) return;
  if (sampleRate <= 0) {
    // No rate means no time passes; a zero rate would ask for endless ticks.
    std::fill(out, out + count, 0.0f);
    return;
  }
  const double ticks = clockHz / (static_cast<double>(sampleRate) * 8.0);
  for (int i = 0; i < count; ++i) out[i] = nextSample(ticks);
}

float AY8910::generateSingleSample() { return nextSample(ticksPerSample); }

void AY8910::generateChannelSamples(float* out, int count, int sampleRate, int ch) {
  if (count < 1 || !out) return;
  if (ch < 0 || ch > 2 || sampleRate <= 0) {
    std::fill(out, out + count, 0.0f);
    return;
  }
  const double ticks = clockHz / (static_cast<double>(sampleRate) * 8.0);
  for (int i = 0; i < count; ++i) {
    advance(ticks);
    out[i] = getChannelOutput(ch);
  }
}

void AY8910::setChannelMute(int ch, bool muted) {
  if (ch >= 0 && ch < 3) channelMute[ch] = muted;
}

bool AY8910::isChannelMuted(int ch) const { return ch >= 0 && ch < 3 && channelMute[ch]; }

int AY8910::exportState(uint8_t* out) const {
  return static_cast<int>(writeStateBlock(out, STATE_SIZE, [this](StateWriter& w) { serialize(w); }));
}

void AY8910::importState(const uint8_t* in) {
  readStateBlock(in, STATE_SIZE, [this](StateReader& r) { return deserialize(r); });
}

void AY8910::serialize(StateWriter& out) const {
  out.bytes(registers, 16);
  out.u8(selectedRegister);
  for (uint32_t counter : toneCounter) out.u32(counter);
  out.u8(static_cast<uint8_t>((toneOutput[0] ? 1 : 0) | (toneOutput[1] ? 2 : 0) | (toneOutput[2] ? 4 : 0)));
  out.u8(reservedFlag ? 1 : 0);
  out.u8(envelopeLevel);
  out.u32(noiseCounter);
  out.u32(noiseShift);
  out.u32(envelopeCounter);
  out.u8(static_cast<uint8_t>((envelopeHolding ? 1 : 0) | (envelopeAttack ? 2 : 0)));
  out.u8(1);  // 32-step envelope level
  out.u16(0);
}

bool AY8910::deserialize(StateReader& in) {
  uint8_t regs[16];
  if (!in.bytesInto(regs, sizeof regs)) return false;
  const uint8_t selected = in.u8();
  uint32_t tone[3];
  for (uint32_t& counter : tone) counter = in.u32();
  const uint8_t outputs = in.u8();
  const uint8_t reserved = in.u8();
  const uint8_t level = in.u8();
  const uint32_t noise = in.u32();
  const uint32_t shift = in.u32();
  const uint32_t envelope = in.u32();
  const uint8_t envelopeFlags = in.u8();
  const uint8_t form = in.u8();
  in.u16();
  if (in.failed()) return false;

  std::memcpy(registers, regs, sizeof regs);
  // Both indexes come from outside: keep them inside their tables.
  selectedRegister = selected & 0x0F;
  for (int ch = 0; ch < 3; ++ch) {
    toneCounter[ch] = tone[ch];
    toneOutput[ch] = (outputs & (1 << ch)) != 0;
  }
  reservedFlag = reserved != 0;
  envelopeLevel = std::min<uint8_t>(level, 31);
  noiseCounter = noise;
  noiseShift = shift;
  envelopeCounter = envelope;
  envelopeHolding = (envelopeFlags & 1) != 0;
  envelopeAttack = (envelopeFlags & 2) != 0;
  envelopeContinue = (registers[13] & 0x08) != 0;
  envelopeAlternate = (registers[13] & 0x02) != 0;
  envelopeHold = (registers[13] & 0x01) != 0;
  if (form != 1) {
    envelopeLevel = level;
    convertFourBitEnvelope();
  }
  return true;
}

// Where the chip stands between ticks and what it has just played: without
// them a restored chip runs out of phase with the one that was saved, and its
// first samples resample a history that is not its own.
void AY8910::serializeRunState(StateWriter& out) const {
  uint64_t phaseBits;
  std::memcpy(&phaseBits, &tickPhase, sizeof phaseBits);
  out.u64(phaseBits);
  out.u8(static_cast<uint8_t>(historyIndex));
  for (float value : history) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    out.u32(bits);
  }
}

bool AY8910::deserializeRunState(StateReader& in) {
  const uint64_t phaseBits = in.u64();
  const uint8_t index = in.u8();
  float values[HISTORY_SIZE];
  for (float& value : values) {
    const uint32_t bits = in.u32();
    std::memcpy(&value, &bits, sizeof value);
  }
  if (in.failed()) return false;
  double phase;
  std::memcpy(&phase, &phaseBits, sizeof phase);
  // A mixer value lies between 0 and 1; anything else (a NaN above all)
  // would reach every later sample.
  if (!(phase >= 0.0 && phase < 1.0) || index >= HISTORY_SIZE) return false;
  for (float value : values)
    if (!(value >= 0.0f && value <= 1.0f)) return false;

  tickPhase = phase;
  historyIndex = index;
  std::copy(std::begin(values), std::end(values), std::begin(history));
  zeroRun = 0;
  while (zeroRun < HISTORY_SIZE && history[(historyIndex - 1 - zeroRun) & (HISTORY_SIZE - 1)] == 0.0f) ++zeroRun;
  return true;
}

// Older states kept a 16-step level; place it on the matching step of the
// 32-step ramp so a restored note continues where it was.
void AY8910::convertFourBitEnvelope() {
  const uint8_t level = envelopeLevel & 0x0F;
  const uint8_t attack = envelopeAttack ? 1 : 0;
  if (envelopeHolding) {
    envelopeLevel = level == 0 ? 0 : static_cast<uint8_t>(2 * level + 1);
    return;
  }
  envelopeLevel = static_cast<uint8_t>((2 * level | attack) ^ 1);
  const uint32_t period = static_cast<uint32_t>(std::max(getEnvPeriod(), 1));
  if (envelopeCounter >= period) {
    envelopeCounter -= period;
    envelopeLevel = static_cast<uint8_t>(2 * level | attack);
  }
}

void AY8910::setDebugLogging(bool on) { debugLogging_.store(on, std::memory_order_relaxed); }

void AY8910::setModel(Model m) {
  model = m == Model::YM2149F ? Model::YM2149F : Model::AY38910;
  levelTable = model == Model::YM2149F ? ymLevels_ : ayLevels_;
}

}  // namespace k7m
