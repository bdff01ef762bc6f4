#pragma once

#include <string>

namespace k7m::native {

// "About Tessan": the version, the machines this copy runs and the licences
// of what it is built with, as a modal question without a question: it opens
// when *open is set and clears it when closed.
void drawAboutBox(bool* open);

// When the program was built, in seconds since 1970.
long long buildTime();
// "Built 5 Mar 2025, 14:07": the time in the local time zone, the month's
// name in the user's language.
std::string builtLine(long long seconds);

}  // namespace k7m::native
