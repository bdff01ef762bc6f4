#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/emulation.h"

namespace k7m::native {

// The "Mockingboard" window: both sound chips with their channels, envelope
// and noise, and the 6522 in front of each; channels can be muted.
class MockingboardWindow {
 public:
  struct ChipSnapshot {
    uint8_t registers[16] = {};
    double clock = 1023000.0;
    uint32_t writes = 0;
    uint8_t lastRegister = 0;
    uint8_t lastValue = 0;
    std::array<std::array<float, 256>, 3> scopes{};
  };
  struct ViaSnapshot {
    uint8_t ora = 0, orb = 0, ddra = 0, ddrb = 0, acr = 0, ifr = 0, ier = 0;
    uint16_t t1Counter = 0;
    uint16_t t1Latch = 0;
    bool t1Running = false;
    bool t1Fired = false;
    bool irq = false;
  };

  explicit MockingboardWindow(Emulation& emulation);

  void update();
  void setMute(int chip, int channel, bool muted);
  void take();
  void draw(bool* open);

  void drawChip(int chip);
  void drawChannel(int chip, int channel, float width);
  void drawVia(int via, float width);

  uint32_t muteMask = 0;
  Emulation& emulation;
  Emulation::FrameRead updateRead;
  Emulation::FrameRead takeRead;
  bool hasCard = false;
  bool enabled = false;
  bool isYM2149 = false;
  // The slot the card sits in, named in the panel headers.
  int slot = 4;
  ChipSnapshot chips[2];
  ViaSnapshot vias[2];
};

// Channel pitch: tone period from R[2ch] and R[2ch+1], frequency
// clock / (16 × max(period, 1)).
double channelFrequency(const uint8_t registers[16], int channel, double clock);
// "%.0f Hz" from 1 kHz up, else "%.1f Hz".
std::string frequencyText(double hz);
// The nearest equal-tempered note ("A4"), "--" outside low..high.
std::string noteName(double hz, double low, double high);
// What the VIA's port B drives onto the chip's bus: INACTIVE, READ, WRITE,
// LATCH, or RESET while the reset line is held low.
const char* busFunction(uint8_t orb, uint8_t ddrb);
// The envelope's length of one ramp in milliseconds and the noise rate.
double envelopeRampMs(const uint8_t registers[16], double clock);
double noiseHz(const uint8_t registers[16], double clock);
// "VIA 1 at $C400" for the chip's VIA in the card's slot.
std::string viaTitle(int chip, int slot, bool ym2149);

}  // namespace k7m::native
