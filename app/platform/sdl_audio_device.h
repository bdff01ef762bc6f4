#pragma once

#include <memory>

#include "host/audio_output.h"

namespace k7m::native {

// The default sound output through SDL's audio callback: float32 stereo,
// interleaved, at the rate asked for. Opening fails quietly on a machine
// without sound; a device the system removes reports itself disconnected.
std::unique_ptr<AudioDevice> makeSdlAudioDevice();

}  // namespace k7m::native
