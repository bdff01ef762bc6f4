#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace k7m::native {

// The whole file, or nothing when it cannot be opened or read to its end.
// An empty file gives an empty vector.
std::optional<std::vector<uint8_t>> readFile(const std::string& path);

// Replaces the file with exactly these bytes through a temporary sibling that
// is flushed to the disk before it is renamed over the old file, so the path
// holds either the old or the complete new contents. A symbolic link is
// followed and its target replaced; the target's permission bits are kept.
// False on any failure, with the old file untouched.
bool writeFile(const std::string& path, const uint8_t* data, size_t size);

// 32-bit FNV-1a of the bytes: tells whether a medium changed, nothing more.
uint32_t fingerprint(const uint8_t* data, size_t size);

// The text after the last '/', the whole path when it has none.
std::string baseName(const std::string& path);

}  // namespace k7m::native
