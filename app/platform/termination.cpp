/*
 * A signal handler does nothing but set a flag, which the program polls through
 * terminationRequested() once watchTerminationSignals() has installed it.
 */
#include "app/platform/termination.h"

#include <csignal>
#include <initializer_list>

namespace k7m::native {

namespace {

volatile std::sig_atomic_t terminating = 0;

extern "C" void noteTermination(int) { terminating = 1; }

}  // namespace

void watchTerminationSignals() {
  terminating = 0;
  struct sigaction action {};
  action.sa_handler = noteTermination;
  sigemptyset(&action.sa_mask);
  // Lets restartable system calls resume after the handler instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool terminationRequested() { return terminating != 0; }

}  // namespace k7m::native
