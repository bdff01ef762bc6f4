/*
 * Copies the state of the Mockingboard's two sound chips and two VIAs into plain snapshots, and
 * turns raw register values into numbers and text for the panels. update brings the chips' mutes
 * in line with muteMask and notes whether a card is present, while take fills chips, vias and the
 * scope traces. Both reach the machine through readEveryFrame, each with its own FrameRead, and
 * values they do not reach stay as they were.
 */
#include "app/hardware/mockingboard_window.h"

#include <cmath>
#include <cstdio>

#include "core/cards/mockingboard_card.h"

namespace k7m::native {

namespace {

constexpr const char* NOTE_NAMES[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

int slotOfMockingboard(const host::MachineHost& host) {
  for (int slot = 1; slot <= 7; ++slot)
    if (host.slotCard(slot) == "mockingboard") return slot;
  return 4;
}

}  // namespace

double channelFrequency(const uint8_t registers[16], int channel, double clock) {
  // The period has twelve bits. With R0=$FE, R1=$00 and a clock of 1023000 it is 254, giving
  // 1023000 / 4064, about 251.7 Hz.
  const int period = (registers[2 * channel + 1] & 0x0F) * 256 + registers[2 * channel];
  return clock / (16.0 * std::max(period, 1));
}

std::string frequencyText(double hz) {
  char text[32];
  std::snprintf(text, sizeof text, hz >= 1000.0 ? "%.0f Hz" : "%.1f Hz", hz);
  return text;
}

std::string noteName(double hz, double low, double high) {
  // The negated test also sends NaN to "--".
  if (!(hz >= low && hz <= high)) return "--";
  // Note 69 is A4, with twelve notes to the octave: 261.6 Hz rounds to 60, so the name index is 0
  // and the octave 60 / 12 - 1 = 4, "C4".
  const long n = std::lround(12.0 * std::log2(hz / 440.0) + 69.0);
  if (n < 0) return "--";
  char text[32];
  std::snprintf(text, sizeof text, "%s%ld", NOTE_NAMES[n % 12], n / 12 - 1);
  return text;
}

const char* busFunction(uint8_t orb, uint8_t ddrb) {
  static constexpr const char* NAMES[] = {"INACTIVE", "READ", "WRITE", "LATCH"};
  // Only bits that DDRB sets as outputs count: orb $07 with ddrb $06 is WRITE, with ddrb $07
  // LATCH.
  if ((ddrb & 0x04) != 0 && (orb & 0x04) == 0) return "RESET";
  return NAMES[orb & ddrb & 3];
}

double envelopeRampMs(const uint8_t registers[16], double clock) {
  const int period = registers[11] + 256 * registers[12];
  return std::max(period, 1) * 256.0 / clock * 1000.0;
}

double noiseHz(const uint8_t registers[16], double clock) {
  // Periods 0 and 1 both divide by 1, so bit 0 need not be tested.
  const int n = (registers[6] & 0x1E) != 0 ? (registers[6] & 0x1F) : 1;
  return clock / (16.0 * n);
}

std::string viaTitle(int chip, int slot, bool ym2149) {
  char text[64];
  std::snprintf(text, sizeof text, "%s  \xC2\xB7  VIA %d at $C%d%s", ym2149 ? "YM2149F" : "AY-3-8910", chip + 1, slot,
                chip == 0 ? "00" : "80");
  return text;
}

MockingboardWindow::MockingboardWindow(Emulation& emulation) : emulation(emulation) {}

void MockingboardWindow::update() {
  const uint32_t mask = muteMask;
  emulation.readEveryFrame(updateRead, [&](host::MachineHost& host) {
    MockingboardCard* card = host.mockingboard();
    hasCard = card != nullptr;
    if (!card) return;
    for (int chip = 0; chip < 2; ++chip) {
      AY8910& psg = card->getPSG(chip);
      for (int ch = 0; ch < 3; ++ch) {
        const bool bit = (mask >> (chip * 3 + ch)) & 1;
        // The mask decides, so a card fitted after a channel was muted is muted here too.
        if (psg.isChannelMuted(ch) != bit) psg.setChannelMute(ch, bit);
      }
    }
  });
}

void MockingboardWindow::setMute(int chip, int channel, bool muted) {
  // An unchecked channel 3 of chip 0 would hit bit 3, which belongs to channel 0 of chip 1.
  if (chip < 0 || chip > 1 || channel < 0 || channel > 2) return;
  const uint32_t bit = 1u << (chip * 3 + channel);
  muteMask = muted ? (muteMask | bit) : (muteMask & ~bit);
  emulation.withMachine([chip, channel, muted](host::MachineHost& host) {
    if (MockingboardCard* card = host.mockingboard()) card->getPSG(chip).setChannelMute(channel, muted);
    return 0;
  });
}

void MockingboardWindow::take() {
  bool found = false;
  AY8910 copies[2];
  emulation.readEveryFrame(takeRead, [&](host::MachineHost& host) {
    MockingboardCard* card = host.mockingboard();
    if (!card) return;
    found = true;
    slot = slotOfMockingboard(host);
    enabled = card->isEnabled();
    isYM2149 = card->getSound().model == AY8910::Model::YM2149F;
    for (int c = 0; c < 2; ++c) {
      const AY8910& psg = card->getPSG(c);
      ChipSnapshot& chip = chips[c];
      for (int r = 0; r < 16; ++r) chip.registers[r] = psg.getRegister(r);
      chip.clock = psg.getClock();
      chip.writes = static_cast<uint32_t>(psg.getWriteCount());
      chip.lastRegister = psg.getLastRegister();
      chip.lastValue = psg.getLastValue();
      copies[c] = psg;
      const VIA6522& via = card->getVIA(c);
      ViaSnapshot& v = vias[c];
      v.ora = via.getORA();
      v.orb = via.getORB();
      v.ddra = via.getDDRA();
      v.ddrb = via.getDDRB();
      v.acr = via.getACR();
      v.ifr = via.getIFR();
      v.ier = via.getIER();
      v.t1Counter = static_cast<uint16_t>(via.getT1Counter());
      v.t1Latch = via.getT1Latch();
      v.t1Running = via.isT1Armed();
      v.t1Fired = via.hasT1Fired();
      // Bit 7 is no interrupt source on a 6522, so it is masked out.
      v.irq = (v.ier & v.ifr & 0x7F) != 0;
    }
  });
  // Without a card the copies are default-built chips, whose output would overwrite the last
  // traces.
  if (!found) return;
  // The scopes come from private copies, so the real chips are not advanced.
  for (int c = 0; c < 2; ++c) {
    for (int ch = 0; ch < 3; ++ch) {
      // A fresh copy per channel starts all three traces from the same chip state.
      AY8910 copy = copies[c];
      copy.generateChannelSamples(chips[c].scopes[ch].data(), 256, 48000, ch);
    }
  }
}

}  // namespace k7m::native
