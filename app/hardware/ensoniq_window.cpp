/*
 * Brings the state of the IIgs's sound chip out of the emulated machine and turns it into values
 * the window can draw. update writes the mute mask into the chip and records whether there is a
 * chip at all; take fills the snapshot through readChip and decodeOscillator, so the drawing code
 * works on copies. The free functions do the arithmetic for pitches, note names and zoomable
 * views.
 */
#include "app/hardware/ensoniq_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/iigs/iigs_machine.h"
#include "core/iigs/iigs_sound.h"

namespace k7m::native {

namespace {

constexpr const char* NOTE_NAMES[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

}  // namespace

// The pointer's low bits are dropped so that a table starts on a multiple of its own size: pointer
// $47 with size 2 makes a table of 1,024 bytes, four pages, starting at page $44, address $4400.
EnsoniqWindow::OscillatorSnapshot decodeOscillator(uint64_t first, uint64_t second) {
  EnsoniqWindow::OscillatorSnapshot o;
  o.frequency = static_cast<uint16_t>(first);
  o.volume = static_cast<uint8_t>(first >> 16);
  o.pointer = static_cast<uint8_t>(first >> 24);
  o.control = static_cast<uint8_t>(first >> 32);
  o.sizeRegister = static_cast<uint8_t>(first >> 40);
  o.accumulator = static_cast<uint32_t>(second);
  o.data = static_cast<uint8_t>(second >> 32);
  o.interruptQueued = ((second >> 40) & 1) != 0;
  const uint32_t size = (o.sizeRegister >> 3) & 7;
  o.resolution = o.sizeRegister & 7;
  o.tableSize = 256u << size;
  const uint32_t pages = o.tableSize / 256;
  const uint32_t page = size == 7 ? (o.pointer & 0x80u) : (o.pointer & ~(pages - 1) & 0xFFu);
  o.tableStart = page * 256;
  o.position = (o.accumulator >> ((9 + o.resolution - size) % 32)) & (o.tableSize - 1);
  return o;
}

// A pass ends when the accumulator has gained 2^(17 + resolution), whatever the table size,
// because decodeOscillator shifts one bit less for each doubling of the table. A rate of 32,768 Hz
// with frequency 512 and resolution 0 gives 128 passes a second.
double oscillatorPitch(double sampleRate, uint16_t frequency, uint32_t resolution) {
  return sampleRate * frequency / std::ldexp(1.0, static_cast<int>(resolution) + 17);
}

// Counts semitones with 440 Hz as 69: 69 % 12 picks "A" and 69 / 12 - 1 gives octave 4. The
// negated range test also turns away a NaN.
std::string ensoniqNote(double pitch, uint16_t frequency) {
  if (frequency == 0 || !(pitch >= 16.0 && pitch <= 20000.0)) return "--";
  const long n = std::lround(12.0 * std::log2(pitch / 440.0) + 69.0);
  char text[32];
  std::snprintf(text, sizeof text, "%s%ld", NOTE_NAMES[((n % 12) + 12) % 12], n / 12 - 1);
  return text;
}

std::string pitchText(double pitch) {
  char text[32];
  std::snprintf(text, sizeof text, pitch >= 1000.0 ? "%.0f Hz" : pitch >= 10.0 ? "%.1f Hz" : "%.2f Hz", pitch);
  return text;
}

const char* tableSizeName(uint32_t size) {
  switch (size) {
    case 256:
      return "256";
    case 512:
      return "512";
    case 1024:
      return "1K";
    case 2048:
      return "2K";
    case 4096:
      return "4K";
    case 8192:
      return "8K";
    case 16384:
      return "16K";
    case 32768:
      return "32K";
    default:
      return "";
  }
}

void clampView(EnsoniqWindow::WaveView& view, double whole, double minimum) {
  if (view.span <= 0.0) view.span = whole;
  // The smaller of minimum and whole keeps the clamp's bounds in order when the range is shorter
  // than the minimum. The offset comes second because its limit depends on the span.
  view.span = std::clamp(view.span, std::min(minimum, whole), whole);
  view.offset = std::clamp(view.offset, 0.0, whole - view.span);
}

void zoomView(EnsoniqWindow::WaveView& view, double whole, double minimum, double factor) {
  clampView(view, whole, minimum);
  zoomViewAround(view, whole, minimum, factor, view.offset + view.span * 0.5);
  // Zooming by the buttons keeps the centre.
}

void zoomViewAround(EnsoniqWindow::WaveView& view, double whole, double minimum, double factor, double anchor) {
  // Clamping first replaces a span of 0, which the next line would divide by.
  clampView(view, whole, minimum);
  const double fraction = (anchor - view.offset) / view.span;
  view.span = std::clamp(view.span * factor, std::min(minimum, whole), whole);
  view.offset = anchor - fraction * view.span;
  view.offset = std::clamp(view.offset, 0.0, whole - view.span);
}

int tickSpacing(double span) {
  int best = 1;
  for (int spacing = 1; spacing <= 8192; spacing *= 2)
    if (span / spacing >= 6.0) best = spacing;
  return best;
}

iigs::IIgsSound* iigsSoundOf(host::MachineHost& host) {
  return host.iigs && host.iigs->memory ? &host.iigs->memory->sound : nullptr;
}

EnsoniqWindow::EnsoniqWindow(Emulation& emulation) : chipOf(iigsSoundOf), emulation(emulation) {}

void EnsoniqWindow::update() {
  const uint32_t mask = muteMask;
  emulation.readEveryFrame(updateRead, [&](host::MachineHost& host) {
    iigs::IIgsSound* sound = chipOf ? chipOf(host) : nullptr;
    isIIgs = sound != nullptr;
    if (!sound) return;
    for (int i = 0; i < DOC_OSCILLATORS; ++i) {
      const bool bit = (mask >> i) & 1;
      // Writes only the differences, so a chip that has just appeared picks up the whole mask
      // here.
      if (sound->oscillatorMuted(i) != bit) sound->setOscillatorMuted(i, bit);
    }
  });
}

void EnsoniqWindow::setMute(int index, bool muted) {
  if (index < 0 || index >= DOC_OSCILLATORS) return;
  muteMask = muted ? (muteMask | (1u << index)) : (muteMask & ~(1u << index));
  // Each click carries its own oscillator and state, so several clicks in
  // one frame reach the chip in order and none is lost.
  emulation.post([chip = chipOf, index, muted](host::MachineHost& host) {
    if (iigs::IIgsSound* sound = chip ? chip(host) : nullptr) sound->setOscillatorMuted(index, muted);
  });
}

void EnsoniqWindow::readChip(const iigs::IIgsSound& sound) {
  scanned = std::clamp(sound.enabledCount, 1, DOC_OSCILLATORS);
  sampleRate = sound.sampleRate();
  irqPending = sound.interruptPending();
  interruptRegister = sound.docRegister(0xE0);
  gluControl = sound.gluControl;
  gluAddress = sound.gluAddress;
  for (int i = 0; i < DOC_OSCILLATORS; ++i) {
    const auto words = sound.oscillator(i);
    oscillators[i] = decodeOscillator(words[0], words[1]);
  }
  // The drawing code accepts only a full 65,536 bytes, so a shorter source is padded with zeros.
  soundRam.assign(iigs::IIgsSound::SOUND_RAM_SIZE, 0);
  std::copy_n(sound.soundRam.begin(), std::min(sound.soundRam.size(), soundRam.size()), soundRam.begin());
}

void EnsoniqWindow::take() {
  emulation.readEveryFrame(takeRead, [&](host::MachineHost& host) {
    if (const iigs::IIgsSound* sound = chipOf ? chipOf(host) : nullptr) readChip(*sound);
  });
}

}  // namespace k7m::native
