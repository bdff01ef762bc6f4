#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/develop/project.h"

namespace k7m::native::dev {

// A built program ready to start: its bytes, where they go, where it starts
// and the ProDOS type it would carry on a disk.
struct Program {
  std::vector<uint8_t> bytes;
  uint16_t load = 0;
  uint16_t entry = 0;
  uint8_t fileType = 0x06;
  uint16_t auxType = 0;
  bool fromAppleSingle = false;
};

// Reads a build's output: an AppleSingle file (what cc65 makes for the Apple
// II) or a raw binary placed by the project, the linker's debug file or a
// four-byte binary-file header. On failure `error` says why.
std::optional<Program> readProgram(const std::vector<uint8_t>& bytes, const Project& project,
                                   const std::string& dbgText, std::string& error);

// The lowest start of the segments an ld65 debug file says were written to
// an output file.
std::optional<uint16_t> loadAddressFromDbg(const std::string& text);

}  // namespace k7m::native::dev
