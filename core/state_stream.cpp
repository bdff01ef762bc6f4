/*
 * Packs numbers, byte runs and strings into a little-endian byte vector, reads them back, and
 * checks the header that decides whether a state is accepted. Values are split and joined by
 * shifts, so the byte order of the host plays no part. Reads go through canTake before they touch
 * the data, which keeps position_ from passing size_.
 */
#include "core/state_stream.h"

#include <cstring>

namespace k7m {

void StateWriter::append(uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void StateWriter::bytes(const void* data, size_t length) {
  if (length == 0) return;
  auto* first = static_cast<const uint8_t*>(data);
  out_.insert(out_.end(), first, first + length);
}

void StateWriter::string(std::string_view text) {
  u32(static_cast<uint32_t>(text.size()));
  bytes(text.data(), text.size());
}

size_t StateWriter::beginBlock() {
  size_t marker = out_.size();
  u32(0);
  return marker;
}

void StateWriter::endBlock(size_t marker) {
  // A marker with fewer than four bytes after it is ignored, as there is no placeholder to fill
  // in.
  if (marker + 4 > out_.size()) return;
  // The placeholder itself is not counted: marker 10 and a size of 30 store 16.
  auto length = static_cast<uint32_t>(out_.size() - marker - 4);
  for (int i = 0; i < 4; ++i) out_[marker + i] = static_cast<uint8_t>(length >> (8 * i));
}

bool StateReader::canTake(size_t length) {
  // Comparing with what is left, instead of adding length to position_, keeps a huge length from
  // wrapping round and passing.
  if (failed_ || length > size_ - position_) {
    failed_ = true;
    return false;
  }
  return true;
}

uint64_t StateReader::take(int width) {
  if (!canTake(static_cast<size_t>(width))) return 0;
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(data_[position_ + i]) << (8 * i);
  position_ += static_cast<size_t>(width);
  return value;
}

std::span<const uint8_t> StateReader::bytes(size_t length) {
  if (!canTake(length) || length == 0) return {};
  std::span<const uint8_t> run(data_ + position_, length);
  position_ += length;
  return run;
}

bool StateReader::bytesInto(void* dest, size_t length) {
  if (!canTake(length)) return false;
  if (length != 0) std::memcpy(dest, data_ + position_, length);
  position_ += length;
  return true;
}

std::string StateReader::string() {
  uint32_t length = u32();
  if (failed_) return {};
  // The length is tested before the string is built, so a damaged one cannot ask for a huge
  // allocation.
  if (!canTake(length)) return {};
  std::string text(reinterpret_cast<const char*>(data_ + position_), length);
  position_ += length;
  return text;
}

void writeStateHeader(StateWriter& out, uint32_t version, uint32_t machine) {
  out.bytes(STATE_MAGIC, sizeof STATE_MAGIC);
  out.u32(version);
  out.u32(machine);
}

std::optional<StateHeader> readStateHeader(const uint8_t* data, size_t size) {
  if (data == nullptr || size < STATE_HEADER_SIZE || std::memcmp(data, STATE_MAGIC, sizeof STATE_MAGIC) != 0)
    return std::nullopt;
  return StateHeader{loadLE32(data + 4), loadLE32(data + 8)};
}

std::optional<uint32_t> acceptedStateVersion(const uint8_t* data, size_t size, uint32_t machine, uint32_t oldest,
                                             uint32_t current) {
  const std::optional<StateHeader> header = readStateHeader(data, size);
  if (!header || header->machine != machine || header->version < oldest || header->version > current)
    return std::nullopt;
  return header->version;
}

}  // namespace k7m
