#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/develop/program_image.h"

namespace k7m::native::dev {

// A fresh ProDOS volume "TESSAN" of `blocks` blocks that boots into the
// program: the boot blocks and PRODOS from `systemDisk`, then either the
// program as a .SYSTEM file, or BASIC.SYSTEM, a STARTUP program that runs
// it, and the program. On failure `error` says why.
std::optional<std::vector<uint8_t>> makeBootVolume(const std::vector<uint8_t>& systemDisk, const Program& program,
                                                   const std::string& fileName, int32_t blocks, std::string& error);

}  // namespace k7m::native::dev
