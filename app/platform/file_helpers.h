#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace k7m::native {

// Nothing the program reads whole comes near this: the largest is a
// SmartPort image of 65,535 blocks.
constexpr uint64_t kLargestReadableFile = 64ull * 1024 * 1024;

// Which file a path named, and how it stood, when it was last read or written:
// another program that changes or replaces the file changes its stamp.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// The whole file, or nothing when it cannot be opened, is no ordinary file
// (a folder, a pipe, a device), is larger than `largest` bytes or cannot be
// read to its end. An empty file gives an empty vector. Opening never waits
// for a writer. `stamp`, when given, receives the stamp of the file read;
// `error`, when given and nothing is read, why: the system's error number,
// EISDIR for a folder, ENODEV for another thing that is no ordinary file and
// EFBIG for a file over the limit.
std::optional<std::vector<uint8_t>> readFile(const std::string& path, uint64_t largest = kLargestReadableFile,
                                             FileStamp* stamp = nullptr, int* error = nullptr);

// Why a file could not be read, from readFile's error, in words that follow
// "Could not read <path>: ": "permission denied", "it is a folder".
std::string readFailure(int error);

// Replaces the file with exactly these bytes through a temporary sibling (the
// path followed by ".tmp") that is flushed to the disk before it is renamed
// over the old file, so the path holds either the old or the complete new
// contents. A symbolic link is followed and its target replaced; the target's
// permission bits are kept. False on any failure, with the old file untouched.
bool writeFile(const std::string& path, const uint8_t* data, size_t size);

// The stamp of the ordinary file at the path (links followed); nothing when
// there is none.
std::optional<FileStamp> fileStamp(const std::string& path);

// Whether the user lets the program replace this file: it is an ordinary file
// with a write permission bit set (honoured for every user, the superuser
// too), or none at all, the system grants writing it (which also rules out a
// read-only file system), and its folder takes the temporary sibling and the
// rename.
bool mayReplaceFile(const std::string& path);

// Removes the temporary sibling that an interrupted writeFile of this path
// left behind; only an ordinary file of that name is removed. True when one was.
bool removeStaleTemporary(const std::string& path);

// 32-bit FNV-1a of the bytes: tells whether a medium changed, nothing more.
uint32_t fingerprint(const uint8_t* data, size_t size);

// The text after the last '/', the whole path when it has none.
std::string baseName(const std::string& path);

// For tests: from now on writeFile's writes stop, as on a full disk, once
// `bytes` more bytes have gone out; std::nullopt lifts the limit.
void limitWritesForTesting(std::optional<uint64_t> bytes);

}  // namespace k7m::native
