#pragma once

namespace k7m::native {

// The signals by which the system or a terminal ends a session (SIGTERM,
// SIGINT, SIGHUP) end the program the way quitting does, but without the quit
// question, which nobody may be there to answer: the shell checks once a
// frame and shuts down, saving what can be saved.
void watchTerminationSignals();
bool terminationRequested();

}  // namespace k7m::native
