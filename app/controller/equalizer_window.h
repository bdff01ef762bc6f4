#pragma once

#include <array>

#include "host/equalizer.h"

namespace k7m::native {

// The "Equalizer" window: the response curve, ten band sliders, the preamp, a
// preset pop-up and the "Enabled" switch. It edits a working copy and hands
// every change to the emulation's equalizer.
class EqualizerWindow {
 public:
  struct Preset {
    const char* name;
    std::array<float, Equalizer::BAND_COUNT> gains;
  };
  static const std::array<Preset, 6> PRESETS;
  static const std::array<const char*, Equalizer::BAND_COUNT> BAND_LABELS;

  explicit EqualizerWindow(Equalizer* equalizer) : equalizer(equalizer) {}

  void draw(bool* open);
  void apply();

  // The preset whose gains equal the working gains, or "Custom".
  const char* presetName() const;

  Equalizer::Settings settings;
  Equalizer* equalizer;
  bool changed = false;

 private:
  void drawResponse();
  void drawBands();
  void drawFooter(float width);
};

}  // namespace k7m::native
