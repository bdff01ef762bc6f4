#pragma once

#include "host/emulation.h"

namespace tessan::test {

// An emulation switched on as the program switches it on at its start, with
// no thread of its own: the test runs the machine itself. A machine that is
// off refuses the debugger's steps.
struct SwitchedOnEmulation : k7m::native::Emulation {
  SwitchedOnEmulation() { setPowered(true); }
};

}  // namespace tessan::test
