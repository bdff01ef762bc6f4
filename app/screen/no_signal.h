#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace k7m::native {

// The picture shown while the machine is off: "NO SIGNAL" and an invitation to
// switch the machine on, in a 5 x 7 dot font on black. RGBA, top row first,
// width * height * 4 bytes.
std::vector<uint8_t> buildNoSignalFrame(int width, int height, const std::string& machineName);

// "Apple IIe Enhanced" becomes "IIE ENHANCED"; an empty result becomes "IIE".
std::string noSignalMachineName(const std::string& displayName);

}  // namespace k7m::native
