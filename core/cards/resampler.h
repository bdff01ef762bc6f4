#pragma once

#include <cstddef>

namespace k7m {

// Polyphase low-pass that turns the sound generator's tick-rate mixer stream
// into 48 kHz samples without aliasing. One kernel serves every chip.
struct ResampleKernel {
  static constexpr int TAPS = 64;
  static constexpr int PHASES = 512;
  // Phase-major: the TAPS taps of one phase are contiguous.
  float taps[PHASES][TAPS];
};

// Built on first use behind a one-time guard; read-only afterwards.
const ResampleKernel& resampleKernel();

// One output sample from a ring of the last 64 mixer values. historyIndex is
// the slot the next value will be written to, so the newest value sits just
// before it; tickPhase is the fraction of a tick already requested.
float resampleHistory(const float* history, int historyIndex, double tickPhase);

}  // namespace k7m
