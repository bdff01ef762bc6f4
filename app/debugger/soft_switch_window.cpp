/*
 * Keeps a copy of the machine's soft switch state for the window to draw, and turns what the user
 * picks into switch breakpoints. setMachine loads the switch list of the current model; take then
 * refreshes the packed word, the register values and the stop state, with values matched to
 * switches by position. The static helpers build breakpoints from their arguments alone and leave
 * the window's state untouched.
 */
#include "app/debugger/soft_switch_window.h"

#include <cstdlib>

#include "core/machine_debug.h"
#include "host/emulation.h"

namespace k7m::native {

SoftSwitchWindow::SoftSwitchWindow(Emulation& e, Breakpoints& b) : emulation(e), breakpoints(b) {}

void SoftSwitchWindow::setMachine() {
  switches = emulation.withMachine([](host::MachineHost& host) { return host.softSwitches(); });
  values.assign(switches.size(), 0);
}

void SoftSwitchWindow::markSettings() {
  if (settingsChanged) settingsChanged();
}

void SoftSwitchWindow::writeSettings(std::string&) const {}

bool SoftSwitchWindow::readSetting(const char* line) { return breakpoints.readSetting(line); }

Breakpoint SoftSwitchWindow::spec(const SoftSwitchInfo& info, bool equals, uint8_t value, uint8_t mask) {
  Breakpoint b;
  b.kind = Breakpoint::Switch;
  b.enabled = true;
  b.switchName = info.key;
  b.switchEquals = equals ? 1 : 0;
  b.switchValue = value;
  b.switchMask = mask;
  b.beamLine = -1;
  b.beamColumn = -1;
  b.beamMode = BeamMode::Line;
  b.coreId = -1;
  return b;
}

std::optional<uint8_t> SoftSwitchWindow::fieldValue(const char* text) {
  std::string s = text ? text : "";
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i < s.size() && s[i] == '$') ++i;
  s = s.substr(i);
  if (s.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : s) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + unsigned(digit);
    // Checking after each digit keeps the sum small however long the text is: "$1F" gives 1 * 16 +
    // 15 = 31, while "100" reaches 256 and is refused.
    if (value > 255) return std::nullopt;
  }
  return uint8_t(value);
}

std::optional<Breakpoint> SoftSwitchWindow::valueBreakpoint(const SoftSwitchInfo& info, const char* value,
                                                            const char* mask) {
  const std::optional<uint8_t> v = fieldValue(value);
  const std::optional<uint8_t> m = fieldValue(mask);
  if (!v || !m || *m == 0) return std::nullopt;
  // Value bits outside the mask are cleared, so $FF under mask $0F is stored as $0F. A zero mask
  // was refused above because it leaves no bit to compare.
  return spec(info, true, uint8_t(*v & *m), *m);
}

bool SoftSwitchWindow::isOn(const SoftSwitchInfo& info) const {
  // The & 63 keeps the shift inside the 64-bit word.
  return info.address != 0 || (switchWord >> (info.bit & 63) & 1) != 0;
}

void SoftSwitchWindow::take() {
  emulation.readEveryFrame(frameRead, [this](host::MachineHost& host) {
    if (!host.hasMachine()) return;
    switchWord = host.softSwitchValue(0);
    values.resize(switches.size(), 0);
    for (size_t i = 0; i < switches.size(); ++i) {
      if (switches[i].address != 0) values[i] = uint8_t(host.softSwitchValue(switches[i].address));
    }
    paused = host.isPaused();
    const MachineDebug* debug = host.debug();
    stoppedOnSwitch = paused && debug && debug->switchHit;
    // -1 means no hit, but spec also gives it to a new breakpoint as coreId, so test
    // stoppedOnSwitch before comparing ids.
    hitId = stoppedOnSwitch ? debug->switchHitId : -1;
    hitText = stoppedOnSwitch ? host.switchHitText() : std::string();
  });
}

}  // namespace k7m::native
