#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace k7m {

// Appends little-endian values to a byte vector owned by the caller.
class StateWriter {
 public:
  explicit StateWriter(std::vector<uint8_t>& out) : out_(out) {}

  void u8(uint8_t value) { out_.push_back(value); }
  void u16(uint16_t value) { append(value, 2); }
  void u32(uint32_t value) { append(value, 4); }
  void u64(uint64_t value) { append(value, 8); }
  void bytes(const void* data, size_t length);
  // A 32-bit length, then the bytes without a terminator.
  void string(std::string_view text);

  // A block whose length is known only once written: beginBlock appends a
  // 32-bit placeholder and returns its position; endBlock stores the length
  // of everything appended since.
  size_t beginBlock();
  void endBlock(size_t marker);

  size_t size() const { return out_.size(); }

 private:
  void append(uint64_t value, int width);

  std::vector<uint8_t>& out_;
};

// Reads little-endian values back off a byte range owned by the caller. A
// read that would pass the end fails without touching memory outside the
// range: it yields 0 (or an empty string or run), leaves the position where
// it was and sets a flag that makes every later read fail too. Callers test
// failed() after a group of reads and give up.
class StateReader {
 public:
  StateReader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
  explicit StateReader(std::span<const uint8_t> range) : StateReader(range.data(), range.size()) {}

  uint8_t u8() { return static_cast<uint8_t>(take(1)); }
  uint16_t u16() { return static_cast<uint16_t>(take(2)); }
  uint32_t u32() { return static_cast<uint32_t>(take(4)); }
  uint64_t u64() { return take(8); }
  // The run in place, or an empty span on failure.
  std::span<const uint8_t> bytes(size_t length);
  // Copies a run into dest; on failure dest is left as it was.
  bool bytesInto(void* dest, size_t length);
  std::string string();

  bool failed() const { return failed_; }
  size_t position() const { return position_; }
  size_t remaining() const { return size_ - position_; }

 private:
  bool canTake(size_t length);
  uint64_t take(int width);

  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  bool failed_ = false;
};

// Every machine state begins with this header: the magic, the version of the
// machine's layout and the MachineId of the model that wrote it.
inline constexpr char STATE_MAGIC[4] = {'K', 'M', '7', 'S'};
inline constexpr size_t STATE_HEADER_SIZE = 12;

struct StateHeader {
  uint32_t version = 0;
  uint32_t machine = 0;
};

void writeStateHeader(StateWriter& out, uint32_t version, uint32_t machine);
// The header, or nothing when the bytes are too short or lack the magic;
// neither the version nor the model is judged.
std::optional<StateHeader> readStateHeader(const uint8_t* data, size_t size);
// The one rule every machine loads by: the magic, the machine's own model,
// and a version from the oldest it still reads to the one it writes. The
// version, or nothing when the state is not one the machine takes.
std::optional<uint32_t> acceptedStateVersion(const uint8_t* data, size_t size, uint32_t machine, uint32_t oldest,
                                             uint32_t current);

// A device's fixed-size block kept in caller memory, written through a
// StateWriter: the bytes written, or 0 when they do not fit in capacity.
template <class Save>
size_t writeStateBlock(uint8_t* out, size_t capacity, Save&& save) {
  std::vector<uint8_t> block;
  StateWriter writer(block);
  save(writer);
  if (!out || capacity < block.size()) return 0;
  if (!block.empty()) std::memcpy(out, block.data(), block.size());
  return block.size();
}

// Reads a device's block from caller memory through a StateReader. load
// checks everything before it commits and returns false to refuse, in which
// case the device is unchanged. The bytes consumed, or 0 when refused.
template <class Load>
size_t readStateBlock(const uint8_t* data, size_t length, Load&& load) {
  if (!data) return 0;
  StateReader reader(data, length);
  if (!load(reader)) return 0;
  return reader.position();
}

// Little-endian fields at fixed offsets of a block of known size (a card's or
// a chip's own state block, a file header), where no stream is needed.
inline void storeLE16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

inline uint16_t loadLE16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

inline void storeLE32(uint8_t* at, uint32_t value) {
  storeLE16(at, static_cast<uint16_t>(value));
  storeLE16(at + 2, static_cast<uint16_t>(value >> 16));
}

inline uint32_t loadLE32(const uint8_t* at) { return loadLE16(at) | (static_cast<uint32_t>(loadLE16(at + 2)) << 16); }

}  // namespace k7m
