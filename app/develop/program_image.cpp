/*
 * Turns the bytes a build produced into a program that knows its load address, entry point and
 * ProDOS type. A file with the AppleSingle signature is taken apart entry by entry; anything else
 * counts as a raw binary, whose address has to come from elsewhere. In both cases a load address
 * in the project wins over what the files say. The two paths meet again at the check against the
 * I/O space, and a refusal leaves its reason in `error`.
 */
#include "app/develop/program_image.h"

#include <cstdio>

namespace k7m::native::dev {

namespace {

// Reads four bytes without a bounds check; the caller makes sure that `at + 3` lies inside the
// vector.
uint32_t bigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

std::string lastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The hexadecimal number after `key` ("start=0x") in `line`; empty when
// absent or too long to be an address at all.
std::optional<uint64_t> hexAfter(const std::string& line, const char* key) {
  // The key carries the "0x" itself, so a field such as "addrsize=absolute" is not mistaken for
  // "size=0x".
  const size_t found = line.find(key);
  if (found == std::string::npos) return std::nullopt;
  size_t at = found + std::char_traits<char>::length(key);
  uint64_t value = 0;
  size_t digits = 0;
  for (; at < line.size(); ++at, ++digits) {
    const char c = line[at];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    // Anything beyond 16 digits cannot be a 6502 address; such a line is
    // skipped rather than wrapped into a plausible one.
    if (digits >= 16) return std::nullopt;
    value = value << 4 | uint64_t(digit);
  }
  if (digits == 0) return std::nullopt;
  return value;
}

}  // namespace

// Segments at $0803 and $2000 give $0803, since the output begins with the lowest one. Empty
// segments are passed over because they put no bytes in the file, and starts beyond 16 bits
// because the machine cannot address them.
std::optional<uint16_t> loadAddressFromDbg(const std::string& text) {
  std::optional<uint16_t> lowest;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.compare(0, 3, "seg") != 0 || line.find("oname=") == std::string::npos) continue;
    const std::optional<uint64_t> segStart = hexAfter(line, "start=0x");
    const std::optional<uint64_t> size = hexAfter(line, "size=0x");
    if (!segStart || !size || *size == 0 || *segStart >= 0x10000) continue;
    if (!lowest || *segStart < *lowest) lowest = uint16_t(*segStart);
  }
  return lowest;
}

std::optional<Program> readProgram(const std::vector<uint8_t>& bytes, const Project& project,
                                   const std::string& dbgText, std::string& error) {
  const std::string name = lastComponent(project.output);
  Program program;
  // The header is 26 bytes long, so this size check also covers the entry count read from bytes 24
  // and 25.
  const bool appleSingle = bytes.size() >= 26 && bytes[0] == 0x00 && bytes[1] == 0x05 && bytes[2] == 0x16 &&
                           bytes[3] == 0x00;
  if (appleSingle) {
    const size_t entries = size_t(bytes[24]) << 8 | bytes[25];
    if (entries == 0) {
      error = "The AppleSingle file has no data in it.";
      return std::nullopt;
    }
    bool haveData = false;
    bool haveInfo = false;
    for (size_t i = 0; i < entries; ++i) {
      // Descriptor i takes the 12 bytes from 26 + 12 * i, so it ends at 38 + 12 * i: 38 for the
      // first, 50 for the second. A count larger than the file can hold ends the loop here instead
      // of reading past the end.
      if (bytes.size() < 38 + 12 * i) break;
      const uint32_t id = bigEndian32(bytes, 26 + 12 * i);
      const uint64_t offset = bigEndian32(bytes, 30 + 12 * i);
      const uint64_t length = bigEndian32(bytes, 34 + 12 * i);
      // The sum is made in 64 bits, so two large 32-bit fields cannot wrap round and pass. An
      // entry reaching beyond the file is skipped; if it was the data, the missing data is
      // reported below.
      if (offset + length > bytes.size()) continue;
      if (id == 1) {
        program.bytes.assign(bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(offset + length));
        haveData = true;
      } else if (id == 11 && length >= 8) {
        // Entry 11 holds the ProDOS information: two bytes of access, two of file type and four of
        // auxiliary type, high byte first. The low byte of the type and the low half of the
        // auxiliary type are what a ProDOS directory keeps.
        program.fileType = bytes[offset + 3];
        program.auxType = uint16_t(bytes[offset + 6] << 8 | bytes[offset + 7]);
        haveInfo = true;
      }
    }
    if (!haveData) {
      error = "The AppleSingle file has no data in it.";
      return std::nullopt;
    }
    if (program.bytes.empty()) {
      error = name + " is empty.";
      return std::nullopt;
    }
    if (project.load) {
      program.load = *project.load;
    } else if (!haveInfo) {
      // Without its ProDOS entry the file does not say where it belongs;
      // starting it at $0000 would run whatever the zero page holds.
      error = "The AppleSingle file " + name + " does not say where it loads: give the project a \"load\" address.";
      return std::nullopt;
    } else if (program.fileType == 0xFF) {
      // ProDOS loads system files, type $FF, at $2000 whatever their auxiliary type says; for
      // other types the auxiliary type is taken as the address.
      program.load = 0x2000;
    } else {
      program.load = program.auxType;
    }
    program.fromAppleSingle = true;
  } else {
    // The order matters: an address from the project or the debug file keeps the bytes whole, and
    // only without either is a header looked for and cut off.
    if (project.load) {
      program.load = *project.load;
      program.bytes = bytes;
    } else if (const std::optional<uint16_t> fromDbg = loadAddressFromDbg(dbgText)) {
      program.load = *fromDbg;
      program.bytes = bytes;
    } else if (bytes.size() >= 5 && size_t(bytes[2] | bytes[3] << 8) == bytes.size() - 4) {
      // The header is the address and the length, low byte first. A file of 260 bytes starting 00
      // 20 00 01 states a length of 256, which is 260 - 4, so its remaining 256 bytes load at
      // $2000.
      program.load = uint16_t(bytes[0] | bytes[1] << 8);
      program.bytes.assign(bytes.begin() + 4, bytes.end());
    } else {
      error = "Nothing says where " + name + " loads: give the project a \"load\" address, or its \"symbols\" (the .dbg).";
      return std::nullopt;
    }
    if (program.bytes.empty()) {
      error = name + " is empty.";
      return std::nullopt;
    }
    program.fileType = 0x06;
    program.auxType = program.load;
    program.fromAppleSingle = false;
  }
  // The end is exclusive: from $2000 up to $A000 bytes fit, the last one at $BFFF. Adding as
  // size_t keeps the sum from wrapping at 16 bits.
  if (size_t(program.load) + program.bytes.size() > 0xC000) {
    char text[96];
    std::snprintf(text, sizeof text, "The program runs from $%04X past $BFFF, into the I/O space.", program.load);
    error = text;
    return std::nullopt;
  }
  program.entry = project.entry ? *project.entry : program.load;
  return program;
}

}  // namespace k7m::native::dev
