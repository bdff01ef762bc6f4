#include "core/disk/block_device.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/disk/gcr.h"
#include "core/state_stream.h"

namespace k7m {

namespace {

struct Layout {
  uint16_t blockCount = 0;
  size_t dataOffset = 0;
  size_t dataEnd = 0;
  bool dosOrder = false;
  bool locked = false;
};

constexpr uint32_t TWO_IMG_FORMAT_DOS = 0;
constexpr uint32_t TWO_IMG_FORMAT_NIBBLE = 2;
constexpr uint32_t TWO_IMG_LOCKED = 0x80000000u;
constexpr size_t DOS_TRACK_BYTES = 4096;

// Where the blocks of a file lie, or nothing when the file cannot be used.
// A 2IMG header is believed only as far as the file bears it out: the data
// chunk lies after the header and inside the file, and every block the
// header announces lies inside the data chunk, so no block access can reach
// the header or the creator and comment chunks behind the data.
std::optional<Layout> parseLayout(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length <= BlockDevice::TWO_IMG_HEADER_SIZE) return std::nullopt;
  Layout layout;
  if (std::memcmp(bytes, "2IMG", 4) == 0) {
    const uint16_t headerLength = loadLE16(bytes + 8);
    const uint32_t format = loadLE32(bytes + 12);
    const uint32_t flags = loadLE32(bytes + 16);
    const uint32_t headerBlocks = loadLE32(bytes + 20);
    const uint64_t offset = loadLE32(bytes + 24);
    const uint64_t dataLength = loadLE32(bytes + 28);
    if (headerLength < BlockDevice::TWO_IMG_HEADER_SIZE) return std::nullopt;
    if (offset < BlockDevice::TWO_IMG_HEADER_SIZE || offset >= length) return std::nullopt;
    if (offset + dataLength > length) return std::nullopt;
    if (format == TWO_IMG_FORMAT_NIBBLE) return std::nullopt;
    const bool dos = format == TWO_IMG_FORMAT_DOS;
    if (dos && dataLength % DOS_TRACK_BYTES != 0) return std::nullopt;
    uint64_t blocks = headerBlocks;
    if (blocks == 0 && dataLength != 0) blocks = dataLength / BlockDevice::BLOCK_SIZE;
    blocks = std::min<uint64_t>(blocks, BlockDevice::MAX_BLOCKS);
    if (blocks * BlockDevice::BLOCK_SIZE > dataLength) return std::nullopt;
    layout.blockCount = static_cast<uint16_t>(blocks);
    layout.dataOffset = static_cast<size_t>(offset);
    layout.dataEnd = static_cast<size_t>(offset + dataLength);
    layout.dosOrder = dos;
    layout.locked = (flags & TWO_IMG_LOCKED) != 0;
    return layout;
  }
  if (length < BlockDevice::BLOCK_SIZE) return std::nullopt;
  layout.blockCount = static_cast<uint16_t>(std::min<size_t>(length / BlockDevice::BLOCK_SIZE, BlockDevice::MAX_BLOCKS));
  layout.dataOffset = 0;
  layout.dataEnd = length;
  return layout;
}

}  // namespace

bool BlockDevice::load(const uint8_t* bytes, size_t length, const std::string& name) {
  const std::optional<Layout> layout = parseLayout(bytes, length);
  if (!layout) return false;
  data.assign(bytes, bytes + length);
  blockCount = layout->blockCount;
  dataOffset = layout->dataOffset;
  dataEnd = layout->dataEnd;
  dosOrder = layout->dosOrder;
  locked = layout->locked;
  fileName = name;
  modified = false;
  return true;
}

void BlockDevice::clear() {
  data.clear();
  data.shrink_to_fit();
  blockCount = 0;
  locked = false;
  modified = false;
  fileName.clear();
  dataOffset = 0;
  dosOrder = false;
  dataEnd = 0;
}

std::pair<size_t, size_t> BlockDevice::halves(uint16_t block) const {
  if (!dosOrder) {
    const size_t first = dataOffset + static_cast<size_t>(block) * BLOCK_SIZE;
    return {first, first + 256};
  }
  const size_t track = block / 8u;
  const size_t pair = 2u * (block % 8u);
  const size_t base = dataOffset + track * DOS_TRACK_BYTES;
  return {base + GCR::PRODOS_TO_DOS_SECTOR[pair] * 256u, base + GCR::PRODOS_TO_DOS_SECTOR[pair + 1] * 256u};
}

bool BlockDevice::blockInside(uint16_t block) const {
  if (block >= blockCount) return false;
  const auto [first, second] = halves(block);
  const size_t end = std::min(dataEnd, data.size());
  return first + 256 <= end && second + 256 <= end;
}

bool BlockDevice::readBlock(uint16_t block, uint8_t* out) const {
  if (out == nullptr || !blockInside(block)) return false;
  const auto [first, second] = halves(block);
  std::memcpy(out, data.data() + first, 256);
  std::memcpy(out + 256, data.data() + second, 256);
  return true;
}

bool BlockDevice::writeBlock(uint16_t block, const uint8_t* in) {
  if (in == nullptr || locked || !blockInside(block)) return false;
  const auto [first, second] = halves(block);
  std::memcpy(data.data() + first, in, 256);
  std::memcpy(data.data() + second, in + 256, 256);
  modified = true;
  return true;
}

const uint8_t* BlockDevice::exportData(size_t* size) const {
  if (data.empty()) {
    if (size) *size = 0;
    return nullptr;
  }
  if (size) *size = data.size();
  return data.data();
}

const uint8_t* BlockDevice::getBlockData(size_t* size) const {
  if (data.empty() || dataOffset >= data.size()) {
    if (size) *size = 0;
    return nullptr;
  }
  if (size) *size = data.size() - dataOffset;
  return data.data() + dataOffset;
}

// ---------------------------------------------------------------------------
// Save state

size_t BlockDevice::getStateSize() const { return STATE_HEADER_SIZE + fileName.size() + data.size(); }

size_t BlockDevice::serialize(uint8_t* out, size_t capacity) const {
  const size_t size = getStateSize();
  if (out == nullptr || capacity < size || fileName.size() > 0xFFFF || data.size() > 0xFFFFFFFFu) return 0;
  uint8_t flags = 0;
  if (!data.empty()) flags |= 1;
  if (locked) flags |= 2;
  if (modified) flags |= 4;
  if (dosOrder) flags |= 8;
  out[0] = flags;
  storeLE16(out + 1, blockCount);
  storeLE32(out + 3, static_cast<uint32_t>(dataOffset));
  storeLE16(out + 7, static_cast<uint16_t>(fileName.size()));
  std::memcpy(out + 9, fileName.data(), fileName.size());
  uint8_t* p = out + 9 + fileName.size();
  storeLE32(p, static_cast<uint32_t>(data.size()));
  if (!data.empty()) std::memcpy(p + 4, data.data(), data.size());
  return size;
}

size_t BlockDevice::deserialize(const uint8_t* in, size_t length) {
  if (in == nullptr || length < STATE_HEADER_SIZE) return 0;
  const uint8_t flags = in[0];
  const uint16_t count = loadLE16(in + 1);
  const uint32_t offset = loadLE32(in + 3);
  const size_t nameLength = loadLE16(in + 7);
  if (length < STATE_HEADER_SIZE + nameLength) return 0;
  const uint8_t* p = in + 9 + nameLength;
  const size_t imageLength = loadLE32(p);
  const bool hasImage = (flags & 1) != 0 && imageLength > 0;
  if (hasImage && length - STATE_HEADER_SIZE - nameLength < imageLength) return 0;

  if (!hasImage) {
    clear();
    fileName.assign(reinterpret_cast<const char*>(in + 9), nameLength);
    return STATE_HEADER_SIZE + nameLength;
  }
  // A record from elsewhere is only as trustworthy as a file: the blocks it
  // names must lie inside the image's data area, or it is refused.
  const uint8_t* image = p + 4;
  const std::optional<Layout> layout = parseLayout(image, imageLength);
  if (!layout) return 0;
  const bool dos = (flags & 8) != 0;
  if (offset != layout->dataOffset || count > layout->blockCount || dos != layout->dosOrder) return 0;

  data.assign(image, image + imageLength);
  blockCount = count;
  dataOffset = offset;
  dataEnd = layout->dataEnd;
  dosOrder = dos;
  locked = (flags & 2) != 0;
  modified = (flags & 4) != 0;
  fileName.assign(reinterpret_cast<const char*>(in + 9), nameLength);
  return STATE_HEADER_SIZE + nameLength + imageLength;
}

}  // namespace k7m
