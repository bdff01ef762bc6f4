#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

#include "host/emulation.h"

namespace k7m::iigs {
class IIgsSound;
}

namespace k7m::native {

// The "Ensoniq" window: the IIgs's 5503 DOC with its sound RAM, the 32
// oscillators and one oscillator in detail; oscillators can be muted.
class EnsoniqWindow {
 public:
  struct WaveView {
    double offset = 0.0;
    double span = 0.0;  // 0 or less: the whole range
  };

  struct OscillatorSnapshot {
    uint16_t frequency = 0;
    uint8_t volume = 0;
    uint8_t control = 0;
    uint8_t sizeRegister = 0;
    uint8_t data = 128;
    uint8_t pointer = 0;
    uint32_t accumulator = 0;
    uint32_t tableStart = 0;
    uint32_t tableSize = 256;
    uint32_t resolution = 0;
    uint32_t position = 0;
    bool interruptQueued = false;
  };

  static constexpr int DOC_OSCILLATORS = 32;

  explicit EnsoniqWindow(Emulation& emulation);

  void update();
  void setMute(int index, bool muted);
  void take();
  // The snapshot of one chip, as take makes it under the lock.
  void readChip(const iigs::IIgsSound& sound);
  void draw(bool* open);
  // The window's fixed width: the panels' 1000 points, its padding and a scroll bar.
  static float windowWidth();

  void drawChip(float width);
  void drawRam(float width);
  void drawOscillators(float width);
  void drawOscillator(int index, float width, float height);
  void drawOscillatorDetail(int index, float width);

  // The machine's sound chip, null while the host holds no IIgs; the host's
  // IIgs chip unless replaced.
  std::function<iigs::IIgsSound*(host::MachineHost&)> chipOf;

  uint32_t muteMask = 0;
  bool showOscillators = true;
  Emulation& emulation;
  Emulation::FrameRead updateRead;
  Emulation::FrameRead takeRead;
  bool isIIgs = false;
  std::array<OscillatorSnapshot, DOC_OSCILLATORS> oscillators{};
  std::vector<uint8_t> soundRam;
  int32_t scanned = 1;
  double sampleRate = 0.0;
  bool irqPending = false;
  uint8_t interruptRegister = 0xFF;
  uint8_t gluControl = 0;
  uint16_t gluAddress = 0;
  bool showAll = false;
  WaveView ramView;
  int32_t selected = -1;
  WaveView tableView;
  int32_t tableViewSize = 0;
  bool followPlayhead = false;
  float windowHeight = 0.0f;
  float topHeight = 0.0f;
  float savedHeight = 0.0f;
  bool listShownLastFrame = true;

 private:
  bool shownLastFrame = false;
  bool reshown = false;
};

// The IIgs's sound chip in the host, or null while the host holds none.
iigs::IIgsSound* iigsSoundOf(host::MachineHost& host);

// One oscillator from the chip's two packed words.
EnsoniqWindow::OscillatorSnapshot decodeOscillator(uint64_t first, uint64_t second);
// Times a second the table plays.
double oscillatorPitch(double sampleRate, uint16_t frequency, uint32_t resolution);
// The note of a pitch ("A4"), "--" for frequency 0 or a pitch outside
// 16 Hz..20 kHz.
std::string ensoniqNote(double pitch, uint16_t frequency);
std::string pitchText(double pitch);
// "256" ... "32K".
const char* tableSizeName(uint32_t size);

// Zoomable views of bytes: spans stay within minimum..whole and offsets
// inside the range.
void clampView(EnsoniqWindow::WaveView& view, double whole, double minimum);
void zoomView(EnsoniqWindow::WaveView& view, double whole, double minimum, double factor);
// Scales the span by factor keeping the byte at anchor in place.
void zoomViewAround(EnsoniqWindow::WaveView& view, double whole, double minimum, double factor, double anchor);
// The largest power of two from 1 to 8,192 giving at least six intervals
// over the span (1 when none does).
int tickSpacing(double span);

}  // namespace k7m::native
