// The Equalizer window's state: its presets, and every change handed to the
// emulation's equalizer.
#include "app/controller/equalizer_window.h"

namespace k7m::native {

// Gains in dB, lowest band first as in BAND_LABELS. No two rows are alike, so a set of gains has
// at most one name.
const std::array<EqualizerWindow::Preset, 6> EqualizerWindow::PRESETS = {{
    {"Flat", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"Bass Boost", {6, 5, 4, 2, 0, 0, 0, 0, 0, 0}},
    {"Treble Boost", {0, 0, 0, 0, 0, 1, 2, 4, 5, 6}},
    {"Loudness", {5, 4, 2, 0, -1, -1, 0, 2, 4, 5}},
    {"Presence", {0, 0, 0, 0, 1, 3, 4, 3, 1, 0}},
    {"Small Speaker", {-12, -9, -4, 0, 2, 3, 2, -2, -6, -10}},
}};

const std::array<const char*, Equalizer::BAND_COUNT> EqualizerWindow::BAND_LABELS = {"31", "63", "125", "250", "500",
                                                                                     "1k", "2k", "4k",  "8k",  "16k"};

// The floats are compared exactly, so one band moved by a fraction already reads as "Custom". A
// match returns the preset's own pointer, which the footer relies on.
const char* EqualizerWindow::presetName() const {
  for (const Preset& preset : PRESETS)
    if (preset.gains == settings.gains) return preset.name;
  return "Custom";
}

// `changed` is set even when there is no equalizer to tell.
void EqualizerWindow::apply() {
  if (equalizer != nullptr) equalizer->set(settings);
  changed = true;
}

}  // namespace k7m::native
