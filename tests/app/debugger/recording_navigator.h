#pragma once

#include <cstdint>
#include <vector>

#include "app/debugger/navigator.h"

// The navigator of a window tested alone: it remembers what it was asked to show.
struct RecordingNavigator : k7m::native::Navigator {
  std::vector<uint32_t> shown;
  void showInDebugger(uint32_t address) override { shown.push_back(address); }
};
