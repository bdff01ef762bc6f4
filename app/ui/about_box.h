#pragma once

namespace k7m::native {

// "About Tessan": the version, the machines this copy runs and the licences
// of what it is built with, as a modal question without a question: it opens
// when *open is set and clears it when closed.
void drawAboutBox(bool* open);

}  // namespace k7m::native
