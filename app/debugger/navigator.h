#pragma once

#include <cstdint>

namespace k7m::native {

// Brings an address into view in the CPU debugger for the windows that point
// at code (the console's links, the memory viewer's "Disassemble Here", the
// profiler's routines and lines). The program's assembly provides the one
// navigator; it opens the debugger window and gives it the focus.
class Navigator {
 public:
  virtual ~Navigator() = default;
  virtual void showInDebugger(uint32_t address) = 0;
};

}  // namespace k7m::native
