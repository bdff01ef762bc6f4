#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/debugger/breakpoints.h"
#include "core/soft_switch_catalogue.h"
#include "host/emulation.h"

namespace k7m::native {

// The "Soft Switches" window: every switch of the running model, lit while
// on, with a menu that puts a switch breakpoint on it.
class SoftSwitchWindow {
 public:
  SoftSwitchWindow(Emulation& emulation, Breakpoints& breakpoints);

  void setMachine();
  void draw(bool* open);
  void writeSettings(std::string& out) const;
  bool readSetting(const char* line);

  static Breakpoint spec(const SoftSwitchInfo& info, bool equals, uint8_t value, uint8_t mask);
  // A value or mask field: blanks, an optional "$", then hex from 0 to 255.
  static std::optional<uint8_t> fieldValue(const char* text);
  // The breakpoint the value and mask fields describe, when both are valid.
  static std::optional<Breakpoint> valueBreakpoint(const SoftSwitchInfo& info, const char* value, const char* mask);
  // Whether a row's switch is on in the packed word (register rows always).
  bool isOn(const SoftSwitchInfo& info) const;

  // Called whenever something that is saved changed.
  std::function<void()> settingsChanged;

  Emulation& emulation;
  Breakpoints& breakpoints;
  Emulation::FrameRead frameRead;
  std::vector<SoftSwitchInfo> switches;
  uint64_t switchWord = 0;
  std::vector<uint8_t> values;
  bool paused = false;
  bool stoppedOnSwitch = false;
  int hitId = -1;
  std::string hitText;
  char valueText[3] = {};
  char maskText[3] = {'F', 'F', '\0'};

  void take();

 private:
  void markSettings();
  void drawBreakpoints();
  void drawMenu(const SoftSwitchInfo& info);
  void drawSwitch(const SoftSwitchInfo& info, float width);
};

}  // namespace k7m::native
