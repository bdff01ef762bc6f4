#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/machine_profile.h"
#include "host/emulation.h"

namespace tessan::test {

// What tests most often want of an Emulation's machine, each taken under the
// machine lock as the program's own reads are.

inline const k7m::MachineProfile& profileOf(k7m::native::Emulation& emulation) {
  return emulation.withMachine(
      [](k7m::host::MachineHost& host) -> const k7m::MachineProfile& { return host.currentProfile(); });
}

inline std::string screenTextOf(k7m::native::Emulation& emulation) {
  return emulation.withMachine([](k7m::host::MachineHost& host) { return host.screenText(); });
}

inline std::string switchNoticeOf(k7m::native::Emulation& emulation) {
  return emulation.withMachine([](k7m::host::MachineHost& host) { return host.switchNotice(); });
}

// The machine's saved state, and that state loaded back, as the states
// menu saves and loads them.
inline std::vector<uint8_t> stateOf(k7m::native::Emulation& emulation) {
  return emulation.withMachine([](k7m::host::MachineHost& host) {
    size_t count = 0;
    const uint8_t* bytes = host.exportState(&count);
    return std::vector<uint8_t>(bytes, bytes + count);
  });
}

inline bool loadState(k7m::native::Emulation& emulation, const std::vector<uint8_t>& state) {
  return emulation.withMachine(
      [&](k7m::host::MachineHost& host) { return host.importState(state.data(), state.size()); });
}

// Runs the machine for `chunks` audio chunks of 800 frames on the caller's
// thread, for an emulation whose own thread is not running.
inline void runChunks(k7m::native::Emulation& emulation, int chunks) {
  std::vector<float> audio(1600);
  emulation.withMachine([&](k7m::host::MachineHost& host) {
    for (int i = 0; i < chunks; ++i) host.generateStereoAudioSamples(audio.data(), 800);
  });
}

}  // namespace tessan::test
